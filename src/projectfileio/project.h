#pragma once
// ProjectIO::Project is the value through which the engine, the conversion driver, the
// live-acquisition builder, the mask reader and the bindings use one opened project. It is a
// small copyable handle: every copy shares one ProjectIO::ProjectImplInterface (the native,
// Imaris or MouseLight implementation). Copying shares the implementation, moving transfers
// it, assignment replaces it. The implementation is destroyed, and a native project closed
// (its metadata store packed into the ".lvm" archive), when the last facade and the last task
// holding it let go.
//
// Almost every operation forwards to the implementation operation of the same name; the few
// with logic of their own are commented below. Keys without an experiment prefix
// ("voxelSize", "voxelUnit", "creationTimestamp") are whole keys of the metadata store.
//
// Thread safety: copies of one facade may be used from several threads at once; the
// implementation guards its own state. After Close the facade holds nothing and calling any
// operation through it is outside the contract.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "projectfileio/projectiotypes.h"
#include "projectfileio/projectstatus.h"

class MemoryReservation;
class MemoryReserver;
namespace SWCP
{
struct Graph;
}

namespace ProjectIO
{

class CoordinateFrame;
class DBAccessor;
class ProjectImplInterface;

class Project
{
public:
    // A new native implementation without a file (status PS_INVALID), set up with its self
    // reference and memory budget. Init, or the open sequence, gives it a file.
    Project();
    // Shares the given implementation.
    explicit Project(std::shared_ptr<ProjectImplInterface> implementation);
    Project(const Project& other);
    Project(Project&& other) noexcept;
    Project& operator=(const Project& other);
    Project& operator=(Project&& other) noexcept;
    ~Project();

    // The same as Project().
    static Project CreateTestProject();

    // --- Life cycle and blocks ------------------------------------------------------------------

    // Stops the implementation's workers (for every copy), then lets go of this facade's
    // share: the facade is empty afterwards.
    void Close();
    // Whether the project is closed: this facade was closed (it holds nothing), or another
    // facade that shares its implementation closed it (its workers stopped for every copy).
    bool IsClosed() const;
    // Whether the project file was held open by another process when this process opened
    // it: the project may be read here, but writing it would overwrite the holder's work
    // (OpenProject); holder is that process, 0 when it could not be found. False for a
    // closed facade.
    bool IsReadOnly(int* holder = nullptr) const;
    void Init(DataType dataType, Channels channels, glm::ivec3 blockSize, int frameCount, int pyramidHeight);
    bool AddBlock(Raster raster, int t, int p, MemoryReservation reservation, bool cache);
    // Stores block (t, p) as all zeros without the caller making one. The native project
    // writes the record a zero block encodes to, encoded once for all its empty blocks; other
    // kinds are handed a zero raster through AddBlock.
    bool AddEmptyBlock(int t, int p);
    Raster GetBlock(int t, int p, bool load, std::function<bool()> stillWanted);
    // GetBlock with a still-wanted callback that always answers true.
    Raster GetBlock(int t, int p, bool load);
    Raster GetBlockSynchronous(int t, int p, MemoryReservation reservation, bool cache = true);
    // Ends the conversion (the implementation's FinalizeConversion).
    void FinilizeConversion();
    void Wait();
    ProjectStatus GetStatus();
    // Why blocks handed to AddBlock did not all reach the project's file (a failed write);
    // empty while they did. A conversion checks it before it reports success.
    std::string GetWriteError();
    MemoryReserver GetReserver();
    // Only the path reaches the implementation; t is not used.
    bool DoesBlockExist(int t, int p);

    // --- Geometry and cache -----------------------------------------------------------------------

    int GetFrameCount();
    int GetPyramidHeight();
    int GetTreeK();
    glm::ivec3 GetBlockSize();
    std::string GetProjectHash();
    Channels GetChannelCount();
    DataType GetDataType();
    std::filesystem::path GetPathToLvgFile();
    uint64_t GetCacheSize();
    uint64_t GetMaxCacheSize();
    // Lower and upper bound of the cache budget.
    void SetMinCacheSize(uint64_t bytes);
    void SetMaxCacheSize(uint64_t bytes);
    glm::mat4 GetSWCTransform();
    glm::vec3 GetVoxelSize();
    // The implementation's extent with GetVoxelSize().
    glm::vec3 GetProjectDimensions();
    // The implementation's extent with a voxel size of (1, 1, 1), each axis truncated.
    glm::ivec3 GetProjectDimensionsInUnitVoxels();

    // --- Project-wide settings ----------------------------------------------------------------------

    // Stores the voxel size under "voxelSize" (three 32-bit floats).
    void SetVoxelSize(glm::vec3 voxelSize);
    // The text under "voxelUnit", "??" when missing; the two Latin-1 bytes of "µm" (B5 6D)
    // come back as UTF-8 (CE BC 6D, Greek mu and "m").
    std::string GetVoxelUnit();
    void SetVoxelUnit(const std::string& unit);
    // What the stored values mean where a source of several scales was stored on one (a DICOM
    // series whose planes carry several Rescale Slopes): real value = slope x stored value +
    // intercept, under "valueSlope" and "valueIntercept" (64-bit floats). False when none is
    // stored: the values are the source's own.
    bool GetValueMap(double& slope, double& intercept);
    void SetValueMap(double slope, double intercept);
    // The unit of those real values (a PET series' "BQML", a CT's "HU") under "valueUnit"; empty
    // when none is stored.
    std::string GetValueUnit();
    void SetValueUnit(const std::string& unit);
    // The text under "creationTimestamp"; empty when missing or when the store is not open.
    std::string GetProjectCreationTime();
    // Stores the current time in UTC as "%Y-%m-%dT%TZ" (2021-03-04T05:06:07Z).
    void SetProjectCreationTime();
    // A copy of the implementation's accessor, sharing its store and current experiment.
    DBAccessor GetDBAccessor() const;

    // Stores the SHA-256 of the root block of time point 0 (its whole data buffer, padded rows
    // included) as 64 lower-case hexadecimal digits with SetBlockHash. A project without blocks
    // (block size (0, 0, 0)) stores nothing. The block is requested and then polled until it
    // arrives, for at most timeoutMilliseconds; when it cannot arrive (a project that serves
    // no blocks in its status, a record that cannot be read, the time is up) nothing is stored
    // and the failure is reported through the assertion facility. Returns whether the hash was
    // stored.
    bool CreateBlockHash(int timeoutMilliseconds = 30000);
    // The region ids of the records under "<experiment>::roiMeta::", ascending.
    std::vector<int> GetRoiIDList();
    // The corners of the region stored under "<experiment>::roiMeta::<index>", in voxel units
    // with the origin at the volume's centre; (0, 0, 0) when none is stored (a short record
    // included). An unregistered experiment is reported. (ProjectMeta.)
    glm::vec3 GetMinROIPoint(const std::string& experiment, int index);
    glm::vec3 GetMaxROIPoint(const std::string& experiment, int index);
    // The region's stored mask as a 16-bit raster resized to the size by nearest-neighbour
    // sampling; a raster without data when none is stored or the size is empty.
    Raster GetMaskRaster(const std::string& experiment, glm::ivec3 size, int index);
    // Stores the mask resized to the project's block size (ProjectMeta::SetMaskRaster).
    bool SetMaskRaster(Raster raster, int index, const std::string& experiment);
    // The mesh, structure, tag and label records (ProjectMeta).
    std::map<std::string, std::pair<int, int>> GetMeshNamesAndSizes(const std::string& experiment);
    void DeleteMeshByName(const std::string& experiment, const std::string& name);
    void RenameMesh(const std::string& experiment, const std::string& oldName, const std::string& newName);
    void DeleteAllMeshes(const std::string& experiment);
    // Mesh transfers (ProjectMeta): one import or OBJ export at a time, held by the project
    // until GetMeshIOPercentage reads 100 or more. ImportMeshOBJs and ExportMeshOBJs take
    // lists as one text of lines and return once the transfer has started; ImportMeshOBJsSync
    // imports mesh files (FBX, GLB, OBJ, STEP, ngmesh) on the calling thread, one stored mesh
    // per readable file, named like the file (or "<name> (2)", "(3)" ... when a mesh of that name
    // is stored already), and is true when it ran through the list.
    bool ImportMeshOBJs(const std::string& experiment, const std::string& paths);
    bool ImportMeshOBJsSync(const std::string& experiment, const std::vector<std::string>& paths);
    bool ExportMeshOBJs(const std::string& experiment, const std::string& names, const std::string& paths);
    void CancelMeshIO();
    float GetMeshIOPercentage();
    std::string GetMeshIOName();
    // (items begun, items), (0, 0) without a transfer.
    std::pair<int, int> GetMeshIOItemizedProgress();
    bool SetMeshColor(const std::string& experiment, const std::string& name, int color);
    bool RandomizeMeshColors(const std::string& experiment);
    std::map<std::string, int> GetMeshColors(const std::string& experiment);
    bool SetPDB(const std::string& experiment, const std::string& name, const glm::mat4& transform);
    std::vector<std::string> GetPDBs(const std::string& experiment);
    bool DeletePDB(const std::string& experiment, const std::string& name);
    std::vector<std::string> GetTags(const std::string& experiment);
    bool CreateTag(const std::string& experiment, const std::string& tag);
    bool DeleteTag(const std::string& experiment, const std::string& tag);
    bool AddTagToMesh(const std::string& experiment, const std::string& tag, const std::string& mesh);
    bool RemoveTagFromMesh(const std::string& experiment, const std::string& tag, const std::string& mesh);
    std::vector<std::string> GetMeshTags(const std::string& experiment, const std::string& mesh);
    void SetTagOpacity(const std::string& experiment, const std::string& tag, float opacity);
    // The mesh review table to and from a JSON file (ProjectMeta).
    bool ExportMeshReviewJSON(const std::string& experiment, const std::string& path);
    bool ImportMeshReviewJSON(const std::string& experiment, const std::string& path);
    bool CreateLabel(const std::string& experiment, const std::string& text);
    bool DeleteLabel(const std::string& experiment, const std::string& text);
    std::vector<std::string> GetLabels(const std::string& experiment);
    // Takes another project's render settings into the current experiment: the text under
    // "<experiment>::activeRenderer", the first four bytes under "<experiment>::palette" (0
    // when missing) and the "renders" records of the experiment named by "currentExp".
    void CopyShaderSettingsFromProject(const Project& other);

    float GetSampleWeight();
    void SetSampleWeight(float weight);
    uint64_t GetTotalGrayLevelEstimate(int channel);

    // --- Metadata operations, forwarded (see ProjectMeta) ----------------------------------------------

    void DeleteExperiment(const std::string& name);
    void AddExperiment(const std::string& name);
    void SetExperiment(const std::string& name);
    bool CopyAnnotations(const std::string& prefix, const std::string& source, const std::string& target);
    bool CopyExperiment(const std::string& source, const std::string& target);
    std::string GetCurrentExperiment();
    std::vector<glm::vec4> GetCutplanes(const std::string& experiment);
    void SetCoordinateFrame(const CoordinateFrame& frame);
    int GetNumberOfCounts(const std::string& experiment);
    void DeleteCounts(const std::string& experiment);
    int GetNumberOfOnionSeries(const std::string& experiment);
    void DeleteOnionSeries(const std::string& experiment);
    int GetNumberOfTraces(const std::string& experiment);
    void DeleteTraces(const std::string& experiment);
    int GetNumberOfMeasurements(const std::string& experiment);
    void DeleteMeasurements(const std::string& experiment);
    int GetNumberOfSkeletonNodes(const std::string& experiment);
    void DeleteSkeletons(const std::string& experiment);
    bool ExportSkeletonHOC(const std::string& experiment, const std::string& path);
    bool ExportSkeletonSWC(const std::string& experiment, const std::string& path);
    bool ExportSkeletonCSV(const std::string& experiment, const std::string& path);
    bool ExportAdjacencyListCSV(const std::string& experiment, const std::string& path);
    bool ImportSkeletonSWC(const std::string& experiment, const std::vector<std::string>& paths);
    bool ImportSkeletonSWCFromVaa3D(const std::string& experiment, const std::string& path, const glm::vec3& extent);
    bool ImportSkeletonHOC(const std::string& experiment, const std::vector<std::string>& paths);
    bool ImportSWCGraph(const SWCP::Graph& graph);
    bool ExportMeasurementCSV(const std::string& experiment, const std::string& path);
    bool ExportMeasurementJSON(const std::string& experiment, const std::string& path);
    bool ImportMeasurementCSV(const std::string& experiment, const std::string& path);
    bool ImportMeasurementJSON(const std::string& experiment, const std::string& path);
    // Counting point files (ProjectMeta): CSV and JSON exports and imports, marker CSV import.
    bool ExportCountCSV(const std::string& experiment, const std::string& path);
    bool ExportCountJSON(const std::string& experiment, const std::string& path);
    bool ImportCountCSV(const std::string& experiment, const std::string& path);
    bool ImportCountCSVFromVaa3D(const std::string& experiment, const std::string& path, const glm::vec3& extent);
    bool ImportCountJSON(const std::string& experiment, const std::string& path);
    // One list of points per counting series, into the current experiment (ProjectMeta).
    bool ImportCountLists(const std::vector<std::vector<glm::vec3>>& lists);
    // Onion series and point trace files (ProjectMeta).
    bool ExportOnionSeriesCSV(const std::string& experiment, const std::string& path);
    bool ImportOnionSeriesCSV(const std::string& experiment, const std::string& path);
    bool ExportTraceJSON(const std::string& experiment, const std::string& path);
    bool ExportTraceCSV(const std::string& experiment, const std::string& path);
    bool ImportTraceJSON(const std::string& experiment, const std::string& path);
    bool ImportTraceCSV(const std::string& experiment, const std::string& path);
    bool SetDVIDFields(const std::string& experiment, const std::string& server, const std::string& uuid,
                       const std::string& dataTypeName);
    std::string GetDVIDServer(const std::string& experiment);
    std::string GetDVIDUUID(const std::string& experiment);
    std::string GetDVIDDataTypeName(const std::string& experiment);
    void SetCitation(const std::string& citation);
    std::string GetCitation();
    int GetNumberOfMVDPoints(const std::string& experiment);
    bool ImportMultivariateDataCSV(const std::string& experiment, const std::string& path);
    void DeleteMultivariateData(const std::string& experiment);
    void SetAcquisitionCoordinate(glm::vec3 coordinate);
    glm::vec3 GetAcquisitionCoordinate();
    std::string GetProjectName();
    std::string GetBlockHash();

    // The live-acquisition settings; virtual so that a host may observe them.
    virtual void SetLiveAcquisitionDirectory(const std::string& folder);
    virtual std::string GetLiveAcquisitionDirectory();
    virtual void SetLiveFilesPerImage(int filesPerImage);
    virtual int GetLiveFilesPerImage();

    // The shared implementation, for operations of one kind that the facade does not forward
    // (a live builder grows a native project through it).
    std::shared_ptr<ProjectImplInterface> GetImplementation() const;

private:
    std::shared_ptr<ProjectImplInterface> m_impl;
};

} // namespace ProjectIO
