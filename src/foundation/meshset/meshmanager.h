#pragma once
// MeshManager looks after the surface meshes of one project:
// - Loading: InjectDB reads the mesh tags and their opacities; LoadMeshIndex announces every
//   stored mesh to the project's MeshSet (with its stored box) and LoadMeshColorsAndMeta
//   queues one load per announced mesh on the manager's own worker pool. A load decodes the
//   stored geometry on a worker; its completion (in Update, on the engine thread) makes the
//   material texture, sets the stored transformation, uploads the mesh and hands it to the set.
// - Creation (CreateMeshesFromVolume): marching cubes over the region of interest as a chain
//   of pool tasks; each mesh made is uploaded in Update and appended to the set's tail.
// - Keeping (QueueSaveNewMeshes) stores the appended meshes with their palette colours on
//   the pool; discarding is MeshSet::PopAppendedMeshes.
// - Tags, tag and global opacities (shared with the room), per-hand selection, highlight,
//   label texture, the mesh records' writers and deleters.
// - Import (readers per extension, registered by the importers) and OBJ export on one thread
//   of its own, with progress, a result and cancel.
// HasPendingTasks counts mesh work in flight (creation, uploads, saves, a discard); tools and
// the volume project refuse new mesh work while it is not 0.
//
// Mesh creation: the octree blocks of one resolution level that the region of interest
// (SetMarchingCubesRoi) touches are read on workers, each with a one-voxel border from its
// positive neighbours; the mask raster pass of the "Mask" program (engine thread, in Update)
// decides per voxel what is inside: the voxels of the meshed channel within the program's
// "u_nativeThreshold", or per label (the painted mask ids, or the voxel values under
// "mcSegmentation"); each block is marched on a worker; the last one merges into one mesh per
// label (or, under "mcConnectedComponents", one per connected component of at least 100
// vertices and 100 triangles), simplified to a third under "mcSimpl", smoothed
// SetMarchingCubesSmoothness times, given normals and scaled into the set's coordinates (the
// volume's physical extent, the origin at its lower corner). Meshes are named
// "<project>_<date-time>_<id>.obj" and coloured with the palette entry of their id.
//
// Thread safety: HasPendingTasks, AddPendingTasks, the progress getters, CancelMeshIO and the
// colour, meta and tag lookups may be called from any thread (the tables and the import name
// share one mutex; the pending count has its own). Everything else runs on the engine thread.
// The destructor raises the cancel flag (an import or export in flight ends, a STEP read too),
// joins the import/export thread and stops the pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "foundation/meshset/meshrecords.h"

class Core;
class MeshSet;
class SurfaceMesh;
class VoxelGrid;
class TaskManager;
struct MarchingCubesMesh;
namespace ProjectIO
{
class DBAccessor;
class Project;
} // namespace ProjectIO
namespace SB
{
class Shader;
class Texture;
} // namespace SB

class MeshManager
{
public:
    // A mesh file reader: reads the file at path into the scratch mesh and stores every mesh
    // it reads through the mesh writers into db. False when it failed (it reports why).
    using MeshFileReader =
        std::function<bool(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db)>;
    // A reader that also ends its read, failing, once cancel is raised (the import's cancel
    // or the manager's shutdown) while it waits on something that may never come.
    using CancellableMeshFileReader = std::function<bool(SurfaceMesh& scratch, const std::filesystem::path& path,
                                                         ProjectIO::DBAccessor& db, const std::atomic<bool>& cancel)>;
    // A cancellable reader that also tells its progress through the file, 0 to 1 (a STEP file's
    // parts meshed): the import's percentage moves within the file.
    using ProgressMeshFileReader =
        std::function<bool(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db,
                           const std::atomic<bool>& cancel, const std::function<void(float)>& progress)>;
    // The readers by lower-case extension (".fbx", ".obj", ".ng", ".stp", ".step", ".glb"),
    // process-wide; the importers register theirs. Without one a known extension is skipped
    // with a warning.
    static void RegisterMeshReader(const std::string& extension, MeshFileReader reader);
    static void RegisterMeshReader(const std::string& extension, CancellableMeshFileReader reader);
    static void RegisterMeshReader(const std::string& extension, ProgressMeshFileReader reader);

    MeshManager();
    ~MeshManager();
    MeshManager(const MeshManager&) = delete;
    MeshManager& operator=(const MeshManager&) = delete;

    void SetCore(Core* core) { m_core = core; }
    Core* GetCore() const { return m_core; }
    // The creation settings "mcConnectedComponents", "mcSimpl", "mcSegmentation",
    // "mcHighestRes" (false) and "mcDepth", "mcSmoothness" (0), saved once. The project's own
    // manager calls it when the project is made; private managers leave them alone.
    static void ResetCreationSettings();

    // --- Store ------------------------------------------------------------------------------
    // Keeps a copy of the project's store and reads the tags ("meshTags"), each tag's opacity
    // ("tagOpacities::<tag>", 1 when missing) and a review record per tag.
    void InjectDB(const ProjectIO::DBAccessor& accessor);
    bool HasDB() const { return m_db != nullptr; }
    // The set transformation ("meshTransform") into the set, then every stored mesh
    // announced: by its box ("meshBoundingBoxes::"), or without boxes by its geometry key.
    void LoadMeshIndex(const std::shared_ptr<MeshSet>& set);
    // Colours and sizes of the stored meshes, then one load task per pending name of the set.
    void LoadMeshColorsAndMeta(const std::shared_ptr<MeshSet>& set, const std::string& experiment);
    // Per-frame step (engine thread): completions of the pool; opacities from the room when
    // the world state changed; both hands' selections cleared.
    void Update();
    // Blocks until the pool has nothing queued or running, running its completions (and the
    // raster passes of a creation) on this thread meanwhile. For teardown, hosts and tests.
    void WaitForWorkers();

    // Mesh records (engine thread or workers).
    void DeleteMeshRecords(const std::string& name);
    void SaveMeshTransformation(const glm::mat4& matrix, const std::string& name);
    void SaveMeshSetTransformation(const glm::mat4& matrix);
    // Copies the source's material record to every target (a split mesh's parts).
    void SaveMeshMaterials(const std::string& source, const std::vector<std::string>& targets);

    // --- Colours, opacities, tags -------------------------------------------------------------
    // The stored colour, else the colour of a mesh created since the last save, else 204 grey
    // (also remembered for the name); 0 to 255 per component.
    glm::vec3 GetMeshColor(const std::shared_ptr<SurfaceMesh>& mesh);
    // The global opacity limited by the mesh's tags (their lowest, or with
    // "useHighestMeshTagOpacity" their highest), at most 1.
    float GetMeshOpacity(const std::shared_ptr<SurfaceMesh>& mesh);
    // The mesh's tags as stored ("meshSpecificTags::<mesh>").
    std::vector<std::string> GetMeshTags(const std::shared_ptr<SurfaceMesh>& mesh) const;
    std::map<std::string, float> GetTagOpacities() const;
    void SetTagOpacity(const std::string& tag, float opacity, bool save);
    float GetGlobalOpacity() const { return m_globalOpacity; }
    void SetGlobalOpacity(float opacity);
    std::vector<std::string> GetTags() const;
    // The review record of every tag (a copy of the map; the records are shared).
    std::map<std::string, std::shared_ptr<MeshTagRecord>> GetMeshMap() const;
    // The record of a tag, made when missing (review tables read before the tags).
    std::shared_ptr<MeshTagRecord> AddMeshRecord(const std::string& tag);
    void ClearNewMeshColors();
    // (vertex count, triangle count) of a stored mesh by name; (0, 0) when unknown.
    std::pair<int32_t, int32_t> GetMeshMeta(const std::string& name) const;

    // --- Selection and highlight (engine thread) ----------------------------------------------
    std::shared_ptr<SurfaceMesh> GetSelectedMesh(bool hand) const { return m_selectedMesh[hand ? 0 : 1]; }
    void SetSelectedMesh(const std::shared_ptr<SurfaceMesh>& mesh, bool hand);
    std::shared_ptr<SurfaceMesh> GetHighlightedMesh() const { return m_highlightedMesh; }
    void SetHighlightedMesh(const std::shared_ptr<SurfaceMesh>& mesh);
    std::shared_ptr<SB::Texture> GetLabelTexture() const { return m_labelTexture; }
    void SetLabelTexture(std::shared_ptr<SB::Texture> texture) { m_labelTexture = std::move(texture); }
    std::pair<int32_t, int32_t> GetLabelSize() const { return m_labelSize; }
    void SetLabelSize(int32_t width, int32_t height) { m_labelSize = {width, height}; }
    // Low byte: the menu of the hand flag set; high byte: the other.
    uint16_t GetMenuRefreshFlags() const;
    void SetMenuRefreshFlags(uint16_t flags);

    // --- Import and export ------------------------------------------------------------------
    // Joins a previous run, then starts ImportMeshes / ExportOBJ on the manager's thread.
    void StartMeshImport(const std::vector<std::filesystem::path>& paths);
    void StartNamedMeshImport(const std::vector<std::string>& names, const std::vector<std::filesystem::path>& paths);
    // Reads each file with the reader of its extension into the store, as a mesh named like
    // the file, or "<file name> (2)", "(3)" ... when the project holds a mesh of that name
    // (FreeMeshName). Progress 0 to 100 (100 also for an empty list); a cancel before or during
    // a file ends at 100 with false.
    bool ImportMeshes(const std::vector<std::filesystem::path>& paths);
    // The name, or the first of "<name> (2)", "<name> (3)" ... that no stored mesh holds.
    // REQUIRES: a store (InjectDB).
    std::string FreeMeshName(const std::string& name) const;
    // Writes stored mesh i to path i as Wavefront OBJ (the OBJ_MARK line, "v x y z" lines with
    // nine significant digits, so that each float reads back as it was, then "f a b c" from
    // 1), the path's extension replaced by ".obj". Each file replaces what is at its path as a
    // careful saver does (SB::ReplacingFile): whole or not at all, through a link, keeping the
    // file's mode, owner and links. Progress counts lines and ends at 100 on every path; false
    // (GetMeshIOSucceeded) for unequal lists, two paths that name one file once their
    // extensions are replaced, a file that cannot be opened or written (the reason is
    // logged), a mesh without geometry, or a cancel (which leaves the file that was there).
    bool ExportOBJ(const std::vector<std::string>& names, const std::vector<std::filesystem::path>& paths);
    // The triangles of the stored mesh of that name, as its record holds them: three floats per
    // vertex (its position) and three corner indices per triangle. False, both empty, when the
    // project holds no such mesh or its geometry does not decode. Reads the store only.
    bool ReadStoredTriangles(const std::string& name, std::vector<float>& positions,
                             std::vector<uint32_t>& indices) const;
    // The first line of every OBJ file the engine writes: what marks a file as the engine's own
    // where the engine chooses the names (IsOwnOBJ).
    static constexpr const char* OBJ_MARK = "# Wavefront OBJ written by Lumivox";
    static bool IsOwnOBJ(const std::filesystem::path& path);
    void CancelMeshIO() { m_cancelIO = true; }
    float GetMeshIOPercentage() const { return m_ioPercentage; }
    std::string GetMeshIOName() const;
    std::pair<int32_t, int32_t> GetMeshIOItemizedProgress() const { return {m_ioFilesStarted, m_ioFileCount}; }
    // The outcome of the last finished import or export.
    bool GetMeshIOSucceeded() const { return m_ioSucceeded; }
    // Waits for the import/export thread.
    void JoinMeshIO();

    // --- Creation and keeping ---------------------------------------------------------------
    bool HasPendingTasks() const;
    void AddPendingTasks(int delta);
    int GetPendingTasks() const;
    // Plans a creation from the project's blocks of the time point (see above) and returns at
    // once. maskIds: the mask ids or intensity values meshed one surface each in per-mask mode
    // ("positiveMask" or segmentation, not "mcConnectedComponents"). maskGridOf gives the
    // painted masks of a node (the mask octree's block when maskCompute Suspended, else the
    // dense mask grid). Refused while mesh work is pending, for a project without volume or
    // a time point it lacks, and with an error when the program is not built; nothing when
    // maskIds is empty under "positiveMask".
    void CreateMeshesFromVolume(const std::shared_ptr<MeshSet>& set, const ProjectIO::Project& project,
                                SB::Shader* program, const std::vector<uint16_t>& maskIds, int frame,
                                std::function<VoxelGrid(int64_t)> maskGridOf = {}, bool maskComputeSuspended = false);
    // The outcome of the last creation: meshes made, or why none was.
    std::string GetLastCreationMessage() const;
    // Worker: a mesh of that name from a creation result.
    std::shared_ptr<SurfaceMesh> MakeSurfaceMesh(const MarchingCubesMesh& result, const std::string& name);
    // Announces the mesh to the set and queues its upload (counted by the caller).
    void QueueNewMesh(const std::shared_ptr<MeshSet>& set, const std::string& name,
                      const std::shared_ptr<SurfaceMesh>& mesh, int colorIndex);
    // Stores the set's appended meshes (the user keeps them) on the pool.
    void QueueSaveNewMeshes(const std::shared_ptr<MeshSet>& set);
    // Runs work on the manager's pool (any thread); the completion the work leaves in its
    // argument runs in Update on the engine thread. The mesh tools' own work goes here, so that
    // it stops with the manager: when the manager goes, work not yet completed is dropped.
    void PostTask(std::function<void(std::function<void()>&)> work);

    void SetUseSegmentation(bool on) { m_useSegmentation = on; }
    bool GetUseSegmentation() const { return m_useSegmentation; }
    void SetMeshCreationRequested(bool requested) { m_meshCreationRequested = requested; }
    bool GetMeshCreationRequested() const { return m_meshCreationRequested; }
    // The normalised box (min x, y, z, max x, y, z) that limits marching cubes.
    void SetMarchingCubesRoi(float minX, float minY, float minZ, float maxX, float maxY, float maxZ);
    std::pair<glm::vec3, glm::vec3> GetMarchingCubesRoi() const { return {m_roiMin, m_roiMax}; }
    int GetMeshChannel() const { return m_channel; }
    void SetMeshChannel(int channel) { m_channel = channel; }
    int GetMarchingCubesChannel() const { return m_channel; }
    // Levels below the region's start node (replaced by the level chosen), and smoothing
    // passes, set by the region tool before each creation.
    void SetMarchingCubesDepth(int depth) { m_depth = depth; }
    int GetMarchingCubesDepth() const { return m_depth; }
    void SetMarchingCubesSmoothness(int passes) { m_smoothness = passes; }
    // The pinned octree level a creation under a suspended mask compute meshes (-1: none).
    void SetPinnedLevel(int level) { m_pinnedLevel = level; }
    // How long a creation waits for a block that does not arrive before it fails (60 s).
    void SetBlockWait(std::chrono::milliseconds wait) { m_blockWait = wait; }

private:
    struct Creation;
    // Worker: decodes one stored mesh from db (the store it was queued from: a later InjectDB
    // replaces m_db while loads may still run); the completion that adds it to the set, or none.
    std::function<void()> LoadMesh(const std::shared_ptr<ProjectIO::DBAccessor>& db, const std::shared_ptr<MeshSet>& set,
                                   const std::string& name);
    void FinishMeshLoad(const std::shared_ptr<MeshSet>& set, const std::shared_ptr<SurfaceMesh>& mesh,
                        const std::string& name, const MeshMaterialRecord& material);
    void UploadNewMeshes(const std::shared_ptr<MeshSet>& set, const std::string& name,
                         const std::shared_ptr<SurfaceMesh>& mesh, int colorIndex);
    // Each queued new mesh's completion uploads the oldest one still queued, so that meshes
    // join the set in the order they were queued whichever worker finishes first (a split's
    // halves keep their order in the list).
    void UploadOldestNewMesh();
    void SaveNewMeshes(const std::shared_ptr<MeshSet>& set, const std::shared_ptr<SurfaceMesh>& mesh);
    // What follows the last save of a batch: no appended meshes left, their colours forgotten.
    void FinishSavingNewMeshes(const std::shared_ptr<MeshSet>& set);
    // Creation stages.
    void RenderBlock(const std::shared_ptr<Creation>& creation, size_t index, const std::shared_ptr<class Raster>& raster);
    void PolygoniseDone(const std::shared_ptr<Creation>& creation);
    void SetLastCreationMessage(const std::string& message);
    void StartIOThread(std::function<void()> run);
    bool ExportOne(const std::string& name, const std::filesystem::path& path, uint64_t expected, uint64_t& written);

    // Shared with the loads queued from it, which keep it while they run.
    std::shared_ptr<ProjectIO::DBAccessor> m_db;
    Core* m_core = nullptr;
    std::atomic<float> m_ioPercentage{0.0f};
    std::string m_ioName; // under m_tableMutex
    std::atomic<int32_t> m_ioFileCount{0};
    std::atomic<int32_t> m_ioFilesStarted{0};
    std::atomic<bool> m_cancelIO{false};
    std::atomic<bool> m_ioSucceeded{true};
    std::unique_ptr<std::thread> m_ioThread;
    // The tables below, and m_ioName, under m_tableMutex: workers, the import thread and the
    // facade read them while the engine thread refills them.
    mutable std::mutex m_tableMutex;
    struct QueuedNewMesh
    {
        std::shared_ptr<MeshSet> set;
        std::string name;
        std::shared_ptr<SurfaceMesh> mesh;
        int colorIndex = 0;
    };
    std::mutex m_newMeshQueueMutex;
    std::deque<QueuedNewMesh> m_newMeshQueue; // guarded by m_newMeshQueueMutex
    std::vector<std::string> m_tags;
    std::map<std::string, float> m_tagOpacities;
    std::map<std::string, std::shared_ptr<MeshTagRecord>> m_tagRecords;
    std::unordered_map<std::string, glm::vec3> m_meshColors;
    std::unordered_map<std::string, glm::vec3> m_newMeshColors;
    std::unordered_map<std::string, std::pair<int32_t, int32_t>> m_meshMeta;
    float m_globalOpacity = 1.0f;
    std::shared_ptr<SurfaceMesh> m_selectedMesh[2];
    std::shared_ptr<SurfaceMesh> m_highlightedMesh;
    std::shared_ptr<SB::Texture> m_labelTexture;
    std::pair<int32_t, int32_t> m_labelSize{0, 0};
    bool m_menuRefresh[2] = {true, true};
    std::atomic<bool> m_cancelLoads{false};
    mutable std::mutex m_mutex; // m_pendingTasks
    int m_pendingTasks = 0;
    // Creation settings.
    bool m_useSegmentation = false;
    bool m_meshCreationRequested = false;
    glm::vec3 m_roiMin = glm::vec3(0.0f);
    glm::vec3 m_roiMax = glm::vec3(1.0f);
    int m_channel = 0;
    int m_depth = 0;
    int m_smoothness = 0;
    int m_pinnedLevel = -1;
    std::chrono::milliseconds m_blockWait{60000};
    std::string m_lastMessage; // under m_tableMutex
    std::shared_ptr<Creation> m_creation;
    // The workers of the loads, saves and builds, made by Pool on the first task (from any
    // thread): opening a project that holds no meshes starts none. m_pool is the same pool,
    // null until then, for the main thread's per-frame look without taking the once flag.
    TaskManager& Pool();
    std::once_flag m_poolMade;
    std::atomic<TaskManager*> m_pool{nullptr};
    // Last, so that it goes first: no worker outlives what it reports to.
    std::unique_ptr<TaskManager> m_taskPool;

    // --- Least form (the meshes' owner keeps its own version) ---------------------------------
public:
    // Two per-hand bytes (low byte the right hand, high byte the left) asking the
    // transformation panels to show "enableTeleport" again; read and written as one value.
    uint16_t GetTeleportRefreshFlags() const { return m_teleportRefreshFlags; }
    void SetTeleportRefreshFlags(uint16_t flags) { m_teleportRefreshFlags = flags; }

private:
    uint16_t m_teleportRefreshFlags = 0;
};
