// Volume data as the front end holds it: the format readers it builds itself, the project
// implementation it is handed, the mask blocks and their readers, mask statistics, the live
// acquisition builder, registration and the octree driver.

%{
#include <algorithm>
#include <functional>
#include <set>
#include <unordered_set>

#include "sbframework/sblog.h"

#include "foundation/maskoctreerasterextractor/maskoctreerasterextractor.h"
#include "foundation/maskstatscalculator/maskstatscalculator.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/bossdbreader.h"
#include "foundation/voxels/combinedvolumereader.h"
#include "foundation/voxels/czireader.h"
#include "foundation/voxels/emptyreader.h"
#include "foundation/voxels/imageprocessing/registration/elastixregistration.h"
#include "foundation/voxels/lifreader.h"
#include "foundation/voxels/liveprojectbuilder.h"
#include "foundation/voxels/nd2reader.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/olympusreader.h"
#include "foundation/voxels/projectextractorreader.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/maskoctreereader.h"
#include "projectfileio/project.h"
#include "projectfileio/projectimplinterface.h"
#include "projectfileio/projectmeta.h"
%}

// ---------------------------------------------------------------------------------------
// Projects. The metadata base and the implementation interface reach the front end only
// from other exports; deleting an implementation goes through its virtual destructor.

namespace ProjectIO {
class CoordinateFrame {
public:
    CoordinateFrame();
    CoordinateFrame(glm::vec3 const & voxelSize, glm::vec3 const & extent);
    ~CoordinateFrame();
    void SetOrigin(int originMode);
    void SetUnits(int units);
};
}

// Points cross as new vectors of their own (the front end frees each); lengths as floats.
%extend ProjectIO::CoordinateFrame {
    glm::vec3 ToCustomFrame(glm::vec3 const & point, int originMode, int units) const { return $self->ToCustomFrame(point, originMode, units); }
    float ToCustomFrame(float length, int units) const { return $self->ToCustomFrame(length, units); }
    glm::vec3 FromCustomFrame(glm::vec3 const & point, int originMode, int units) const { return $self->FromCustomFrame(point, originMode, units); }
    float FromCustomFrame(float length, int units) const { return $self->FromCustomFrame(length, units); }
}

namespace leveldb { struct Options; }

// The metadata half of every implementation: each call runs the version of the
// implementation the handle belongs to.
%nodefaultctor ProjectMeta;
class ProjectMeta {
public:
    virtual ~ProjectMeta();
    virtual void DeleteExperiment(std::string const & name);
    virtual void AddExperiment(std::string const & name);
    virtual void SetExperiment(std::string const & name);
    virtual bool CopyAnnotations(std::string const & prefix, std::string const & source, std::string const & target);
    virtual bool CopyExperiment(std::string const & source, std::string const & target);
    virtual std::string GetCurrentExperiment();
    virtual std::vector< glm::vec4 > GetCutplanes(std::string const & experiment);
    virtual void SetCoordinateFrame(ProjectIO::CoordinateFrame const & frame);
    virtual int GetNumberOfCounts(std::string const & experiment);
    virtual void DeleteCounts(std::string const & experiment);
    bool ExportCountJSON(std::string const & experiment, std::string const & path);
    bool ExportCountCSV(std::string const & experiment, std::string const & path);
    bool ImportCountJSON(std::string const & experiment, std::string const & path);
    bool ImportCountCSV(std::string const & experiment, std::string const & path);
    bool ImportCountCSVFromVaa3D(std::string const & experiment, std::string const & path, glm::vec3 const extent);
    bool ImportCountLists(std::vector< std::vector< glm::vec3 > > const & lists);
    virtual int GetNumberOfOnionSeries(std::string const & experiment);
    virtual void DeleteOnionSeries(std::string const & experiment);
    bool ExportOnionSeriesCSV(std::string const & experiment, std::string const & path);
    bool ImportOnionSeriesCSV(std::string const & experiment, std::string const & path);
    virtual int GetNumberOfTraces(std::string const & experiment);
    virtual void DeleteTraces(std::string const & experiment);
    bool ExportTraceJSON(std::string const & experiment, std::string const & path);
    bool ExportTraceCSV(std::string const & experiment, std::string const & path);
    bool ImportTraceJSON(std::string const & experiment, std::string const & path);
    bool ImportTraceCSV(std::string const & experiment, std::string const & path);
    virtual int GetNumberOfMeasurements(std::string const & experiment);
    virtual void DeleteMeasurements(std::string const & experiment);
    bool ExportMeasurementJSON(std::string const & experiment, std::string const & path);
    bool ExportMeasurementCSV(std::string const & experiment, std::string const & path);
    bool ImportMeasurementJSON(std::string const & experiment, std::string const & path);
    bool ImportMeasurementCSV(std::string const & experiment, std::string const & path);
    virtual int GetNumberOfSkeletonNodes(std::string const & experiment);
    virtual void DeleteSkeletons(std::string const & experiment);
    bool ExportSkeletonHOC(std::string const & experiment, std::string const & path);
    bool ExportSkeletonSWC(std::string const & experiment, std::string const & path);
    bool ExportSkeletonCSV(std::string const & experiment, std::string const & path);
    bool ExportAdjacencyListCSV(std::string const & experiment, std::string const & path);
    bool ImportSkeletonSWC(std::string const & experiment, std::vector< std::string > const & paths);
    bool ImportSkeletonSWCFromVaa3D(std::string const & experiment, std::string const & path, glm::vec3 const extent);
    bool ImportSkeletonHOC(std::string const & experiment, std::vector< std::string > const & paths);
    bool ImportSWCGraph(SWCP::Graph const & graph);
    bool ImportMeshOBJs(std::string const & experiment, std::string const & paths);
    bool ExportMeshOBJs(std::string const & experiment, std::string const & names, std::string const & paths);
    void CancelMeshIO();
    float GetMeshIOPercentage();
    std::string GetMeshIOName();
    std::pair< int, int > GetMeshIOItemizedProgress();
    virtual std::map< std::string, std::pair< int, int > > GetMeshNamesAndSizes(std::string const & experiment);
    virtual void DeleteMeshByName(std::string const & experiment, std::string const & name);
    virtual void RenameMesh(std::string const & experiment, std::string const & oldName, std::string const & newName);
    virtual void DeleteAllMeshes(std::string const & experiment);
    virtual bool SetMeshColor(std::string const & experiment, std::string const & name, int const & color);
    virtual bool RandomizeMeshColors(std::string const & experiment);
    virtual std::map< std::string, int > GetMeshColors(std::string const & experiment);
    virtual bool SetPDB(std::string const & experiment, std::string const & name, glm::mat4 const & transform);
    virtual std::vector< std::string > GetPDBs(std::string const & experiment);
    virtual bool DeletePDB(std::string const & experiment, std::string const & name);
    virtual std::vector< std::string > GetTags(std::string const & experiment);
    virtual bool CreateTag(std::string const & experiment, std::string const & tag);
    virtual bool DeleteTag(std::string const & experiment, std::string const & tag);
    virtual bool AddTagToMesh(std::string const & experiment, std::string const & tag, std::string const & mesh);
    virtual bool RemoveTagFromMesh(std::string const & experiment, std::string const & tag, std::string const & mesh);
    virtual std::vector< std::string > GetMeshTags(std::string const & experiment, std::string const & mesh);
    virtual void SetTagOpacity(std::string const & experiment, std::string const & tag, float opacity);
    virtual int GetNumberOfReviewedMeshes(std::string const & experiment);
    virtual void DeleteMeshReview(std::string const & experiment);
    virtual bool ExportMeshReviewJSON(std::string const & experiment, std::string const & path);
    virtual bool ImportMeshReviewJSON(std::string const & experiment, std::string const & path);
    virtual bool SetDVIDFields(std::string const & experiment, std::string const & server, std::string const & uuid, std::string const & dataTypeName);
    virtual std::string GetDVIDServer(std::string const & experiment);
    virtual std::string GetDVIDUUID(std::string const & experiment);
    virtual std::string GetDVIDDataTypeName(std::string const & experiment);
    virtual bool CreateLabel(std::string const & experiment, std::string const & text);
    virtual bool DeleteLabel(std::string const & experiment, std::string const & text);
    virtual std::vector< std::string > GetLabels(std::string const & experiment);
    virtual void SetCitation(std::string const & citation);
    virtual std::string GetCitation();
    virtual int GetNumberOfMVDPoints(std::string const & experiment);
    virtual bool ImportMultivariateDataCSV(std::string const & experiment, std::string const & path);
    virtual void DeleteMultivariateData(std::string const & experiment);
    virtual glm::vec3 GetMinROIPoint(std::string const & experiment, int id);
    virtual glm::vec3 GetMaxROIPoint(std::string const & experiment, int id);
    virtual void SetAcquisitionCoordinate(glm::vec3 const & coordinate);
    virtual glm::vec3 GetAcquisitionCoordinate();
    virtual std::string GetProjectName() = 0;
    virtual Raster GetMaskRaster(std::string const & experiment, glm::ivec3 const & size, int id);
    virtual void SetLiveAcquisitionDirectory(std::string const & folder);
    virtual std::string GetLiveAcquisitionDirectory();
    virtual void SetLiveFilesPerImage(int filesPerImage);
    virtual int GetLiveFilesPerImage();
    virtual std::string GetBlockHash();
    virtual void SetBlockHash(std::string const & hash);
    float GetSampleWeight();
    void SetSampleWeight(float weight);
    uint64_t GetTotalGrayLevelEstimate(int channel);
    bool SetMaskRaster(Raster raster, int id, std::string const & experiment, glm::ivec3 const & size);
};

// The overloads with a default region (1), and the mesh import over file paths, which the
// metadata layer takes as texts.
%extend ProjectMeta {
    glm::vec3 GetMinROIPoint(std::string const & experiment) { return $self->GetMinROIPoint(experiment, 1); }
    glm::vec3 GetMaxROIPoint(std::string const & experiment) { return $self->GetMaxROIPoint(experiment, 1); }
    bool ImportMeshOBJsSync(std::string const & experiment, std::vector< boost::filesystem::path > const & paths) {
        std::vector<std::string> texts;
        for (const auto& path : paths)
            texts.push_back(path.string());
        return $self->ImportMeshOBJsSync(experiment, texts);
    }
}

// The block store, the cache and its budget, the header values and the database set-up of
// one implementation kind. Cache sizes cross as sizes, so one beyond 32 bits saturates.
%nodefaultctor ProjectIO::ProjectImplInterface;
namespace ProjectIO {
class ProjectImplInterface : public ProjectMeta {
public:
    virtual ~ProjectImplInterface();
    virtual void InitMemoryReservation();
    virtual void Init(ProjectIO::DataType dataType, ProjectIO::Channels channels, glm::ivec3 blockSize, int frameCount, int pyramidHeight);
    virtual void Terminate();
    virtual void Wait();
    virtual bool AddBlock(Raster raster, int t, int p, MemoryReservation reservation, bool cache);
    virtual Raster GetBlock(int t, int p, bool load);
    virtual Raster GetBlockSynchronous(int t, int p, MemoryReservation reservation, bool cache = true);
    virtual void FinalizeConversion();
    virtual void FreeBlock();
    virtual void UpdateCacheSize();
    virtual ProjectIO::ProjectStatus GetStatus();
    virtual MemoryReserver GetReserver();
    virtual int GetFrameCount();
    virtual int GetPyramidHeight();
    virtual int GetTreeK();
    virtual glm::ivec3 GetBlockSize();
    virtual std::string GetProjectHash();
    virtual std::string GetProjectName();
    virtual ProjectIO::Channels GetChannelCount();
    virtual ProjectIO::DataType GetDataType();
    virtual fs::path GetPathToLvgFile();
    virtual size_t GetCacheSize();
    virtual void SetMinCacheSize(size_t bytes);
    virtual void SetMaxCacheSize(size_t bytes);
    virtual size_t GetMaxCacheSize();
    virtual glm::mat4 GetSWCTransform();
    virtual glm::vec3 GetVoxelSize();
    virtual void CreateIndex();
    virtual glm::vec3 GetProjectDimensions(glm::vec3 voxelSize);
    bool InitDB(leveldb::Options & options);
    ProjectIO::ProjectImplInterfacePtr Lock();
    void SetPointer(ProjectIO::ProjectImplInterfacePtr self);
    ProjectIO::DBAccessor GetDBAccessor() const;
};
}

// The facade's two coordinates: only the pyramid path reaches the implementation.
%extend ProjectIO::ProjectImplInterface {
    bool DoesBlockExist(int t, int p) { (void)t; return $self->DoesBlockExist(p); }
}

// ---------------------------------------------------------------------------------------
// Masks. A located volume block and a mask block are the same pair (an empty raster at
// offset zero when made here); the engine's default member values give that state.

struct Block {
    Raster raster;
};

// As a mask block's: the engine keeps the offset in whole voxels in a float vector, so the
// integral offset crosses as a copy and a given one is copied into the block.
%extend Block {
    glm::ivec3 offset_get() { return $self != nullptr ? glm::ivec3($self->offset) : glm::ivec3(0); }
    void offset_set(glm::ivec3 offset) { if ($self != nullptr) $self->offset = glm::vec3(offset); }
}

struct MaskBlock {
    Raster raster;
};

// The engine keeps a block's offset, whole voxels, in a float vector; the front end's offset
// is integral. It crosses as its own copy, and a given offset is copied into the block.
%extend MaskBlock {
    glm::ivec3 offset_get() { return $self != nullptr ? glm::ivec3($self->offset) : glm::ivec3(0); }
    void offset_set(glm::ivec3 offset) { if ($self != nullptr) $self->offset = glm::vec3(offset); }
}

class MaskOctreeReader {
public:
    MaskOctreeReader();
    virtual ~MaskOctreeReader();
    void Init(ProjectIO::Project project, int dataType, int channels, glm::ivec3 blockSize, int frameCount, int pyramidHeight);
    virtual Raster GetBlock(unsigned int t, unsigned int path, MemoryReservation reservation);
    MaskBlock GetBlockByPoint(unsigned int t, int level, glm::vec3 const & point);
    Raster GetCustomBlock(int t, int level, glm::vec3 const & origin, glm::vec3 const & size);
};

// The frame does not select the offset; it is taken for the front end's uniform call.
%extend MaskOctreeReader {
    glm::vec3 GetBlockOffset(unsigned int frame, int level, int path) { (void)frame; return $self->GetBlockOffset(level, path); }
}

// Block helpers over an opened project.
glm::vec3 GetBlockOffset(ProjectIO::Project project, unsigned int frame, int level, int index);
Raster GetCustomBlock(ProjectIO::Project project, int frame, int level, glm::vec3 const & position, glm::vec3 const & size, bool synchronous = false);

// The octree lookup tables: leaf grid positions to pyramid paths, then node numbers to node
// grid positions and levels. The second table's filler lives in the project layer; the
// adapter gives both the one name the front end calls.
%{
#include "projectfileio/blocksfile.h"
%}
void FillTable(int childCount, std::map< glm::ivec3,int,comparator > & table, int path, int depth, glm::ivec3 position, int nodeCount, int gridSize);
%rename(FillTable) lv_cs_FillNodeTable;
%inline %{
void lv_cs_FillNodeTable(int childCount, std::map< int,glm::ivec4,std::less< int > > & table, int node, int level, glm::ivec3 position, int limit)
{
    ProjectIO::FillTable(childCount, table, node, level, position, limit);
}
%}

// The Core is kept for the progress bar, not owned.
class MaskOctreeRasterExtractor {
public:
    MaskOctreeRasterExtractor(Core* core);
    ~MaskOctreeRasterExtractor();

    void SetProject(ProjectIO::Project project);
    Raster GetCustomBlock(ProjectIO::Project project, int32_t t, int32_t level, glm::vec3 const & offset, glm::vec3 const & size);
};

// The slices go to the folder's "Image" and "Mask" sub-folders; the folder name arrives as a
// raw pointer, and a null one is refused with an error line, nothing written.
%extend MaskOctreeRasterExtractor {
    void ExportTiffFile(char const * folder)
    {
        if (folder == nullptr)
        {
            Print(LOG_ERROR, "Exporting slices refused: no folder");
            return;
        }
        $self->ExportTiffFile(std::string(folder));
    }
}

// All counters and sums start at zero (the engine's default member values).
struct MaskStat {
    int32_t maskId;
    uint64_t voxelCount;
    double voxelVolumes;
    double minR; double maxR; double sumR; double meanR; double sumSqrsR; double varianceR;
    double minG; double maxG; double sumG; double meanG; double sumSqrsG; double varianceG;
    double minB; double maxB; double sumB; double meanB; double sumSqrsB; double varianceB;
    double minA; double maxA; double sumA; double meanA; double sumSqrsA; double varianceA;
    double centroidX; double centroidY; double centroidZ;
    int32_t numChannels;
    glm::dvec3 voxelPositionsFromCenterSum;
};

// The calculation runs on the caller's thread; Stop, the status and the counts may be read
// from another meanwhile (the calculator keeps them atomic).
class MaskStatsCalculator {
public:
    MaskStatsCalculator();
    ~MaskStatsCalculator();

    bool Calculate(std::string const & experiment, bool useMaskOctree, int roiIndex = 0);
    void SetProject(ProjectIO::Project project);
    void Stop();
    void Clear();
    bool ExportResultsToCSV(std::string const & path);
    uint64_t GetTotalVoxelCount() const;
    uint64_t GetNumVoxelsProcessed() const;
};

%extend MaskStatsCalculator {
    int GetMaskStatisticsStatus() const { return static_cast<int>($self->GetMaskStatisticsStatus()); }
}

// ---------------------------------------------------------------------------------------
// Live acquisition and the octree driver.

// A driver the front end makes is bound to nothing until Init: its lists are empty, its flags
// false, and the operations that draw or read blocks do nothing (the driver checks its binding).
class OctreeDriver {
public:
    OctreeDriver();
    ~OctreeDriver();

    void AppendMaskBlock(int node);
    bool CanKeyFramingProceed() const;
    void ClearBlockIDsForDownSample();
    void ClearCache();
    void ClearMaskNodes();
    void EnableOrthogonalPatches(bool on);
    glm::vec4 GetAverageIntensities() const;
    std::unordered_set< int > GetBlockIDsForDownSample() const;
    bool GetCalculateColoc() const;
    glm::vec2 GetColocCoeff() const;
    glm::mat4 GetColorMatrix() const;
    int GetCountOfMissingBlock() const;
    int GetCutPlaneCount() const;
    std::vector< glm::vec4 > GetCutPlaneList() const;
    int GetCutplaneIndex() const;
    int GetFixedLevel() const;
    bool GetGetIntenVsDis() const;
    std::vector< glm::vec4 > GetHistogram() const;
    std::vector< uint16_t > GetIntensityList() const;
    bool GetIsColocReady() const;
    bool GetIsHistogramReady() const;
    bool GetIsIntensityListReady() const;
    bool GetIsLevelFixed() const;
    bool GetIsOrthogonalPatchesEnabled() const;
    VoxelGrid GetMaskBlockFromFile(int node);
    VoxelGrid GetMaskOctreeVoxelGrid(int node) const;
    std::vector< uint16_t > GetMaskedTags() const;
    float GetMaskedVolumeByID(unsigned short id) const;
    int GetNextMaskBlockToSave(bool ignoreSavingFlag);
    uint64_t GetOctreeBlockOffsetByID(int node);
    float GetPorosity() const;
    std::unordered_set< int > GetUpdatedMaskIDs() const;
    bool GetUseHeadClipping() const;
    void Init(ProjectIO::Project project, ITransformation* transformation, RenderSchemes* renderSchemes, DenseVoxelRenderer* renderer, Core* core, bool isAttached);
    void NextCutplane();
    void OnDrawFinish();
    void PreviousCutplane();
    void ReduceCacheByIDs(std::set< uint64_t > const & keep);
    void RemoveCutplane(int index);
    void RenderOrthogonalPatches();
    SB::FBO* RenderSlice(glm::mat4 const & view, glm::mat4 const & projection, bool useIntensity);
    void ResetCutplane(bool broadcast = true);
    void ResetHistogram();
    void ResetMaskRasterUpdated(bool value);
    void ResetMaskedVolume();
    void SaveUpdatedMaskBlocks();
    void SelectCutplaneIndex(int index);
    void SetCalculateColoc(bool on);
    void SetCountVolume(bool on);
    void SetCreateHistogram(bool request, int mode = 0, bool option = false);
    void SetCullMask(bool on);
    void SetCutPlaneObject(glm::vec4 const & plane, bool broadcast = true);
    void SetFakeHeadPosition(glm::vec3 const & position);
    void SetForceHighRes(bool on);
    void SetFrame(int frame);
    void SetGetIntenVsDis(bool on);
    void SetIsColocReady(bool ready);
    void SetIsHistogramReady(bool ready);
    void SetIsIntensityListReady(bool ready);
    void SetIsSavingMaskBlock(bool saving);
    void SetMaskID(unsigned short id);
    void SetOrthogonalPatches(glm::vec3 const & position, glm::mat4 const & transform, float scale);
    void SetResolutionMode(int mode);
    void SetUseFakeHeadPosition(bool on);
    void SetUseHeadClipping(bool on);
};

// Forms the front end calls differently from the engine: the set of blocks and the corners by
// value, a camera by address (a null one draws nothing), the cache size as a size, a voxel
// value unsigned, the saturation pair by reference, and an update without its unused time.
%extend OctreeDriver {
    void DownSampleMaskBlocks(std::unordered_set< int > nodes, bool saveThroughRoiManager) { $self->DownSampleMaskBlocks(nodes, saveThroughRoiManager); }
    void Draw(int depthTexture, bool multisampledDepth, SB::Camera* camera)
    {
        if (camera == nullptr)
        {
            Print(LOG_ERROR, "Drawing the volume refused: no camera");
            return;
        }
        $self->Draw(static_cast<uint32_t>(depthTexture), multisampledDepth, *camera);
    }
    boost::filesystem::path GetMaskOctreePath() const { return $self->GetMaskOctreePath(); }
    size_t GetMaxCachedBlockCount() const { return static_cast<size_t>(std::max($self->GetMaxCachedBlockCount(), 0)); }
    // The engine's node look-up does not check the id; one outside the tree (every id before
    // Init) has no grid.
    VoxelGrid* GetNodeByID(int id) { return id >= 0 && id < $self->GetNodeCount() ? $self->GetNodeByID(id) : nullptr; }
    uint32_t GetValueAtPosition(int frame, int channel, glm::vec3 position) { return static_cast<uint32_t>($self->GetValueAtPosition(frame, channel, position)); }
    void SetAutoWindowSaturatedPercentage(glm::vec2 const & percentages) { $self->SetAutoWindowSaturatedPercentage(percentages); }
    void SetRoi(glm::vec3 minimum, glm::vec3 maximum) { $self->SetRoi(minimum, maximum); }
    void Update() { $self->Update(0.0f); }
}

// A pushed frame starts with no data, the identity transformation and the other fields zero
// or empty (the engine's default member values).
class LiveProjectBuilder {
public:
    struct DataFrame {
        uint8_t const *data;
        glm::ivec3 dataSize;
        int timepointIndex;
        std::vector< int > channels;
    };
    ~LiveProjectBuilder();
    // The flag turns true on the builder's worker once the frame is stored; the front end
    // keeps it and the frame's bytes alive until then.
    void AddDataFrame(LiveProjectBuilder::DataFrame const & frame, bool *done);
    void Update();
    float GetLastFrameSeconds() const;
    int GetDroppedFramesCount() const;
};

// The frame's placement crosses as a value: the front end gets its own copy of the sixteen
// values (a later change of the record does not reach it) and hands a matrix in to be
// copied. A matrix handle must be given; a null record is left alone.
%extend LiveProjectBuilder::DataFrame {
    glm::mat4 transformation_get() { return $self != nullptr ? $self->transformation : glm::mat4(1.0f); }
    void transformation_set(glm::mat4 transformation) { if ($self != nullptr) $self->transformation = transformation; }
}

// The builder clears the view's block cache after each pushed frame; the front end names the
// octree whose cache that is. The builder keeps the pointer, it does not own the driver, and a
// null driver means there is no cache to clear.
%extend LiveProjectBuilder {
    LiveProjectBuilder(ProjectIO::Project project, OctreeDriver* octree) {
        std::function<void()> clearCache;
        if (octree)
            clearCache = [octree] { octree->ClearCache(); };
        return new LiveProjectBuilder(project, std::move(clearCache));
    }
}
