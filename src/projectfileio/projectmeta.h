#pragma once
// ProjectMeta is the metadata half of every opened project and the first base of each
// project implementation (ProjectIO::ProjectImplInterface). It keeps the project's metadata
// store accessor and the coordinate frame of annotation files, and offers per annotation
// kind the counting and deleting of the records that the annotation managers keep in the
// store, the experiments, and a few single values of the project (citation, DVID source,
// acquisition coordinate, live-acquisition settings, block hash, sample weight, gray-level
// estimates). The project facade forwards its methods of the same names here.
//
// Its virtual operations come first in the implementation interface, in this order; the
// file imports and exports and the mesh, tag, label, structure and region operations take
// their places between them as those record kinds are built.
//
// Experiments. Every operation that takes an experiment name first selects it: when the
// name is registered the accessor's current experiment becomes that name for every holder of
// the accessor (the volume project, the annotation managers, the facade) and "currentExp" is
// rewritten; otherwise the assertion "Specified dbAccessor directory does not exist" is raised
// and the operation returns its failure value (0, false, an empty text or list, or nothing)
// without reading or writing anything else. The selection stays in force afterwards.
//
// Store keys are global ("currentExp", "citation", "blockHash", ...) or experiment-scoped
// ("<experiment>::<key>"); docs/metadata-archive.md lists those read and written here with
// their value layouts. Keys are built as texts of any length.
//
// Thread safety: no lock of its own; operations run on the caller's thread. Single store
// reads, writes and batches are atomic, sequences of them are not. Because selecting an
// experiment changes the experiment shared by all accessor copies, callers do not select one
// while another thread writes experiment-scoped keys.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "projectfileio/coordinateframe.h"
#include "projectfileio/dbaccessor.h"

class MeshManager;
class Raster;
namespace SWCP
{
struct Graph;
}

class ProjectMeta
{
public:
    ProjectMeta();
    ProjectMeta(const ProjectMeta&) = delete;
    ProjectMeta& operator=(const ProjectMeta&) = delete;

    // --- Experiments --------------------------------------------------------------------------

    // Deletes the registry entry and every key that begins with "<name>::". The current
    // experiment and "currentExp" are not changed, even when they name it.
    virtual void DeleteExperiment(const std::string& name);
    // Registers the name ("::dirs::<name>"); neither selects it nor checks for it.
    virtual void AddExperiment(const std::string& name);
    // Selects a registered experiment; a name that is not registered changes nothing, silently.
    virtual void SetExperiment(const std::string& name);
    // Replaces the target's keys under "<target>::<prefix>" by a copy of the source's, in one
    // batch. The prefix is literal ("countingPoints::", or "" for everything). No selection.
    virtual bool CopyAnnotations(const std::string& prefix, const std::string& source, const std::string& target);
    // Replaces every key of the target experiment by a copy of the source's keys, in one batch.
    // The target is not registered here (callers use AddExperiment). No selection.
    virtual bool CopyExperiment(const std::string& source, const std::string& target);
    // The name under "currentExp", "default" when missing.
    virtual std::string GetCurrentExperiment();

    // The volume project's cut planes ("cutPlaneList"); empty when missing or not selected.
    virtual std::vector<glm::vec4> GetCutplanes(const std::string& experiment);
    // Replaces the frame in which imported and exported positions are expressed; nothing is
    // stored.
    virtual void SetCoordinateFrame(const ProjectIO::CoordinateFrame& frame);

    // --- Counting and deleting, per annotation kind --------------------------------------------

    // Records under "countingPoints::".
    virtual int GetNumberOfCounts(const std::string& experiment);
    // Deletes "countingPoints::" and sets "countUniqueID" to 0; the other counting keys stay.
    virtual void DeleteCounts(const std::string& experiment);
    // Records under "multiTracking::".
    virtual int GetNumberOfOnionSeries(const std::string& experiment);
    virtual void DeleteOnionSeries(const std::string& experiment);
    // The number of trace points: the frames of every trace under "tracking::", added up. A
    // damaged record counts as no points (with a warning).
    virtual int GetNumberOfTraces(const std::string& experiment);
    virtual void DeleteTraces(const std::string& experiment);
    // "numberOfAngles" plus "numberOfMeasurements", each 0 when missing.
    virtual int GetNumberOfMeasurements(const std::string& experiment);
    // Deletes the distance, label-position and angle records, then sets both counts to 0.
    virtual void DeleteMeasurements(const std::string& experiment);
    // Records under "swcVertices::".
    virtual int GetNumberOfSkeletonNodes(const std::string& experiment);
    // Deletes "swcVertices::", "edge::" and "sectionMapping::".
    virtual void DeleteSkeletons(const std::string& experiment);
    // --- Mesh, structure and tag records ----------------------------------------------------
    // Edited directly in the store: the mesh manager, the structure manager and the label
    // manager of a project open in the scene load them again only when the store is re-read.
    // Names listed from keys are the text after the key's last ':' (a name ending in ':'
    // lists as ""). Colours as integers: bytes alpha, red, green, blue from the top.

    // Mesh name -> (vertex count, triangle count) of every "meshMeta::" record, in key order.
    virtual std::map<std::string, std::pair<int, int>> GetMeshNamesAndSizes(const std::string& experiment);
    // Deletes the mesh's geometry, sizes, tags, colour, box, material and transformation.
    virtual void DeleteMeshByName(const std::string& experiment, const std::string& name);
    // Moves a mesh's records to the new name (replacing any there); its colour only when it has
    // one. Nothing happens when the names are equal or the old mesh does not exist (it has
    // neither geometry nor sizes): a rename never loses or invents a mesh.
    virtual void RenameMesh(const std::string& experiment, const std::string& oldName, const std::string& newName);
    // Deletes every mesh's records except the transformations ("meshTransform::").
    virtual void DeleteAllMeshes(const std::string& experiment);
    // Stores the low 24 bits as red, green, blue (0 to 255); true once selected.
    virtual bool SetMeshColor(const std::string& experiment, const std::string& name, int color);
    // Gives the meshes (in key order) consecutive component-palette colours from a random
    // start (below 254) drawn from a generator of the store's own; true once selected.
    virtual bool RandomizeMeshColors(const std::string& experiment);
    // Mesh name -> colour with alpha 255.
    virtual std::map<std::string, int> GetMeshColors(const std::string& experiment);
    // Stores the placement of a molecular structure ("pdb::<name>"); true once selected.
    virtual bool SetPDB(const std::string& experiment, const std::string& name, const glm::mat4& transform);
    virtual std::vector<std::string> GetPDBs(const std::string& experiment);
    // The store's delete result.
    virtual bool DeletePDB(const std::string& experiment, const std::string& name);
    // The defined mesh tags ("meshTags"), in order.
    virtual std::vector<std::string> GetTags(const std::string& experiment);
    // Appends a tag not defined yet; false when it is.
    virtual bool CreateTag(const std::string& experiment, const std::string& tag);
    // Removes a defined tag and its opacity; the meshes' own tag lists keep it. False when it
    // is not defined.
    virtual bool DeleteTag(const std::string& experiment, const std::string& tag);
    // Adds a defined tag to the mesh's list (once); false for an undefined tag.
    virtual bool AddTagToMesh(const std::string& experiment, const std::string& tag, const std::string& mesh);
    // Removes the tag from the mesh's list; false when the mesh does not carry it.
    virtual bool RemoveTagFromMesh(const std::string& experiment, const std::string& tag, const std::string& mesh);
    virtual std::vector<std::string> GetMeshTags(const std::string& experiment, const std::string& mesh);
    // Stores the opacity under "tagOpacities::<tag>", defined tag or not.
    virtual void SetTagOpacity(const std::string& experiment, const std::string& tag, float opacity);

    // The meshes of the "meshReview" JSON graded exactly "Good" or "Bad".
    virtual int GetNumberOfReviewedMeshes(const std::string& experiment);
    virtual void DeleteMeshReview(const std::string& experiment);
    // Writes the stored review (the whole object holding "meshReview") to the path as indented
    // JSON. False, with no file made, when the experiment has no review; false also when the
    // file cannot be written, so that a caller never takes a missing file for a saved one.
    virtual bool ExportMeshReviewJSON(const std::string& experiment, const std::string& path);
    // Reads a JSON file (comments allowed) and, when it has a member "meshReview", stores it as
    // the experiment's review, replacing the one stored. True also when the member is missing
    // (nothing stored); false for an unreadable or unparsable file ("Error parsing json file").
    virtual bool ImportMeshReviewJSON(const std::string& experiment, const std::string& path);

    // --- Skeleton files ------------------------------------------------------------------------
    // Each runs one operation of a private SWCManager loaded from the experiment's records, with
    // the project's coordinate frame and name, and returns its result (false when the
    // experiment cannot be selected). The imports replace the stored skeletons, except
    // ImportSWCGraph, which adds the graph to the current experiment's.

    bool ExportSkeletonHOC(const std::string& experiment, const std::string& path);
    // One file per skeleton: the path without its last four characters, five digits, ".swc".
    bool ExportSkeletonSWC(const std::string& experiment, const std::string& path);
    // One file per skeleton: the path, then "<path without four characters> (k).csv".
    bool ExportSkeletonCSV(const std::string& experiment, const std::string& path);
    // "<folder>/<name>_adjacency.csv" and "<folder>/<name>_positions.csv" of the path; true when
    // both were written.
    bool ExportAdjacencyListCSV(const std::string& experiment, const std::string& path);
    bool ImportSkeletonSWC(const std::string& experiment, const std::vector<std::string>& paths);
    // extent: the volume's size in voxels, on which the file's positions are centred.
    bool ImportSkeletonSWCFromVaa3D(const std::string& experiment, const std::string& path, const glm::vec3& extent);
    bool ImportSkeletonHOC(const std::string& experiment, const std::vector<std::string>& paths);
    bool ImportSWCGraph(const SWCP::Graph& graph);

    // --- Measurement files ----------------------------------------------------------------------
    // Each runs one file operation of a private MeasuringToolManager loaded from the
    // experiment's records, in the project's coordinate frame, and returns its result (false
    // when the experiment cannot be selected). The imports replace the stored measurements
    // (CSV: the distances; JSON: distances and angles); a live project sees them at its next
    // load.
    bool ExportMeasurementCSV(const std::string& experiment, const std::string& path);
    bool ExportMeasurementJSON(const std::string& experiment, const std::string& path);
    bool ImportMeasurementCSV(const std::string& experiment, const std::string& path);
    bool ImportMeasurementJSON(const std::string& experiment, const std::string& path);

    // --- Counting point files --------------------------------------------------------------------
    // Each runs one file operation of a short-lived CountingPointManager given only the
    // experiment's store (no engine), with the project's coordinate frame, and returns its
    // result (false when the experiment cannot be selected). The imports replace the stored
    // points, or refuse a malformed file and leave them untouched.
    bool ExportCountCSV(const std::string& experiment, const std::string& path);
    bool ExportCountJSON(const std::string& experiment, const std::string& path);
    bool ImportCountCSV(const std::string& experiment, const std::string& path);
    // extent: the volume's size in voxels, on which the marker positions are centred.
    bool ImportCountCSVFromVaa3D(const std::string& experiment, const std::string& path, const glm::vec3& extent);
    bool ImportCountJSON(const std::string& experiment, const std::string& path);

    // --- Onion series and point trace files -----------------------------------------------------
    // Each runs one file operation of a short-lived OnionTrackingManager or PointTraceManager
    // given only the experiment's store, with the project's coordinate frame, and returns its
    // result (false when the experiment cannot be selected). The imports replace the stored
    // series or traces, or refuse a malformed file and leave them untouched.
    bool ExportOnionSeriesCSV(const std::string& experiment, const std::string& path);
    bool ImportOnionSeriesCSV(const std::string& experiment, const std::string& path);
    bool ExportTraceJSON(const std::string& experiment, const std::string& path);
    bool ExportTraceCSV(const std::string& experiment, const std::string& path);
    bool ImportTraceJSON(const std::string& experiment, const std::string& path);
    bool ImportTraceCSV(const std::string& experiment, const std::string& path);

    // --- Single values ---------------------------------------------------------------------------

    // Writes "dvid_server", "dvid_uuid" and "dvid_datatypename" of the experiment; true once
    // selected.
    virtual bool SetDVIDFields(const std::string& experiment, const std::string& server, const std::string& uuid,
                               const std::string& dataTypeName);
    virtual std::string GetDVIDServer(const std::string& experiment);
    virtual std::string GetDVIDUUID(const std::string& experiment);
    virtual std::string GetDVIDDataTypeName(const std::string& experiment);
    // 3-D text labels: the text under "labels:: <text>" (one space after the colons); an empty
    // text is refused. Deleting a definition removes the label's placed instances at the next
    // label load.
    virtual bool CreateLabel(const std::string& experiment, const std::string& text);
    // The store's delete result (true also for a label that did not exist).
    virtual bool DeleteLabel(const std::string& experiment, const std::string& text);
    // The texts of every label, in key order.
    virtual std::vector<std::string> GetLabels(const std::string& experiment);
    // The global "citation"; "" when missing.
    virtual void SetCitation(const std::string& citation);
    virtual std::string GetCitation();
    // "mvdCount", 0 when missing.
    virtual int GetNumberOfMVDPoints(const std::string& experiment);
    // Imports the CSV file as the experiment's multivariate table (MVD::Loader::IngestFromCSV,
    // the first line naming the columns) and, once it is stored, names it under "mvdName"
    // (the file name with its extension, the name the table is stored under). The loader's
    // result; false, with nothing written, when the experiment is not registered.
    virtual bool ImportMultivariateDataCSV(const std::string& experiment, const std::string& path);
    // Deletes "multivariateData::", then "mvdName" and "mvdCount".
    virtual void DeleteMultivariateData(const std::string& experiment);
    // The minimum and maximum corner of a stored region ("roiMeta::<id>", voxel units as the
    // region manager stores them); (0, 0, 0) when missing or short.
    virtual glm::vec3 GetMinROIPoint(const std::string& experiment, int id);
    virtual glm::vec3 GetMaxROIPoint(const std::string& experiment, int id);
    // The global "acquisitionCoordinate"; (0, 0, 0) when missing.
    virtual void SetAcquisitionCoordinate(glm::vec3 coordinate);
    virtual glm::vec3 GetAcquisitionCoordinate();
    // The name the project was opened or created with; each implementation supplies it.
    virtual std::string GetProjectName() = 0;
    // The region's mask ("roiMask::<id>") resampled (nearest neighbour) to the size, rows padded
    // to 4 bytes; a stored 8-bit mask is widened to 16 bits. An empty raster when there is no
    // mask or the size has no voxels.
    virtual Raster GetMaskRaster(const std::string& experiment, glm::ivec3 size, int id);
    // The global "liveDirectory" (the folder watched by live acquisition); "" when missing.
    virtual void SetLiveAcquisitionDirectory(const std::string& folder);
    virtual std::string GetLiveAcquisitionDirectory();
    // The global "liveFilesPerImage": the four bytes of the integer; 0 when missing.
    virtual void SetLiveFilesPerImage(int filesPerImage);
    virtual int GetLiveFilesPerImage();
    // The global "blockHash"; "" when missing.
    virtual std::string GetBlockHash();
    virtual void SetBlockHash(const std::string& hash);

    // Declared after the operations above so that it takes the interface's slot after them.
    virtual ~ProjectMeta();

    // The global "sampleWeight"; 0 when missing.
    float GetSampleWeight();
    void SetSampleWeight(float weight);
    // The global "estimatedGrayLevelCh<channel + 1>"; 0 when missing.
    uint64_t GetTotalGrayLevelEstimate(int channel);
    // Stores the mask resampled to the size as "roiMask::<id>", rows padded to 4 bytes as
    // every raster is (GetMaskRaster reads it back unchanged at that size). False, nothing
    // stored, when the experiment cannot be selected, the raster is not valid or the size has
    // no voxels.
    bool SetMaskRaster(Raster raster, int id, const std::string& experiment, glm::ivec3 size);

    // Stores the lists as the counting points of the current experiment, list i in colour i,
    // ids from 0 (points of those ids are replaced), each position taken through the
    // coordinate frame (FromCustomFrame with origin mode 0 and units 0); writes "m_uniqueID",
    // "m_count" and "m_countmap". A non-empty eighth list or later ends the import with a
    // notification (the points written stay). False for an empty list of lists.
    bool ImportCountLists(const std::vector<std::vector<glm::vec3>>& lists);

    // --- Mesh files ---------------------------------------------------------------------------
    // One import or OBJ export at a time runs on the thread of a private mesh manager over the
    // experiment's store, which is held until its progress reaches 100 (a new run replaces it,
    // waiting for the previous one). Lists are items separated by line breaks ("\r", "\n";
    // empty items kept); the i-th mesh name goes to the i-th path. True once started (false
    // when the experiment cannot be selected); the outcome shows in GetMeshIOSucceeded.
    // Closing the project cancels a run still going before the store closes (CloseStore): the
    // meshes it stored stay, each whole. Defined with the mesh manager (foundation/meshset).
    bool ImportMeshOBJs(const std::string& experiment, const std::string& paths);
    // The import on the caller's thread; its result.
    bool ImportMeshOBJsSync(const std::string& experiment, const std::vector<std::string>& paths);
    bool ExportMeshOBJs(const std::string& experiment, const std::string& names, const std::string& paths);
    void CancelMeshIO();
    // 0 without a run; 100 or more releases the held manager.
    float GetMeshIOPercentage();
    std::string GetMeshIOName();
    // (files begun, files), (0, 0) without a run.
    std::pair<int, int> GetMeshIOItemizedProgress();
    // The outcome of the last run that reached 100 (true before any).
    bool GetMeshIOSucceeded() const { return m_meshIOSucceeded; }

protected:
    // Selects the experiment for an operation (see the header comment); false after the
    // assertion when it is not registered.
    bool SelectExperiment(const std::string& experiment);
    // The text under "<experiment>::<key>" after selecting the experiment; "" when missing or
    // not selected.
    std::string GetScopedText(const std::string& experiment, const char* key);
    // The number of records (non-empty values) under "<current experiment>::<prefix>".
    int CountRecords(const std::string& prefix) const;
    // Closes the store once nothing of this project writes into it any more: the held mesh
    // manager goes first, its destructor cancelling and joining a run still going. Every
    // kind's close sequence closes the store through it.
    void CloseStore();

    ProjectIO::DBAccessor m_dbAccessor;
    ProjectIO::CoordinateFrame m_coordinateFrame;
    // The mesh manager of the running mesh import or export.
    std::shared_ptr<MeshManager> m_meshIO;
    bool m_meshIOSucceeded = true;
};
