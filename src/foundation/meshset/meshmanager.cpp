// The mesh manager's store side, loading, colours, opacities, tags, selection, keeping
// created meshes, import and OBJ export. Mesh creation is in meshcreation.cpp.

#include "foundation/meshset/meshmanager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/swcmanager/componentcolors.h"
#include "foundation/voxels/marchingcubes/marchingcubesmesh.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sblog.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{

// Both the mutex and the map behind Readers() are function-local statics, made on their first use,
// so a reader can be registered from another unit's static initialiser whatever the order those
// run in.
std::mutex& ReaderMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A reader that tells no progress within a file: the percentage moves between its files.
MeshManager::ProgressMeshFileReader Silent(MeshManager::CancellableMeshFileReader reader)
{
    return [reader = std::move(reader)](SurfaceMesh& scratch, const std::filesystem::path& path,
                                        ProjectIO::DBAccessor& db, const std::atomic<bool>& cancel,
                                        const std::function<void(float)>&) { return reader(scratch, path, db, cancel); };
}

// A reader that never waits long: the cancel is seen between its files.
MeshManager::ProgressMeshFileReader Uncancellable(MeshManager::MeshFileReader reader)
{
    return Silent([reader = std::move(reader)](SurfaceMesh& scratch, const std::filesystem::path& path,
                                               ProjectIO::DBAccessor& db, const std::atomic<bool>&)
                  { return reader(scratch, path, db); });
}

// Callers hold ReaderMutex() while they use the returned reference. Keys are lower case and keep
// the dot, because ImportMeshes looks a file up by its lower-cased extension: a reader registered
// under ".STP" would not be found.
std::map<std::string, MeshManager::ProgressMeshFileReader>& Readers()
{
    static std::map<std::string, MeshManager::ProgressMeshFileReader> readers = {
        {".fbx", Uncancellable(MeshImporters::ReadFBXMeshes)},
        {".glb", Uncancellable(MeshImporters::ReadGLTFMeshes)},
        {".ng", Uncancellable(MeshImporters::ReadNgmeshMeshes)},
        {".obj", Uncancellable(MeshImporters::ReadOBJMeshes)},
        {".stp", MeshImporters::ReadCancellableSTEPMeshes},
        {".step", MeshImporters::ReadCancellableSTEPMeshes}};
    return readers;
}

// The extensions the import reads; a reader not registered yet skips its files.
const char* const KNOWN_EXTENSIONS[] = {".fbx", ".obj", ".ng", ".stp", ".step", ".glb"};

// A colour that the manager has never been given: light grey on the 0 to 255 scale.
constexpr float FALLBACK_GREY = 204.0f;

} // namespace

// The three overloads end in one map of the widest signature. Uncancellable already returns a
// progress reader, so this call goes straight to the last overload; the adapters drop the
// arguments the narrower reader does not take.
void MeshManager::RegisterMeshReader(const std::string& extension, MeshFileReader reader)
{
    RegisterMeshReader(extension, Uncancellable(std::move(reader)));
}

void MeshManager::RegisterMeshReader(const std::string& extension, CancellableMeshFileReader reader)
{
    RegisterMeshReader(extension, Silent(std::move(reader)));
}

// A second registration for an extension replaces the first, built-in readers included. An import
// that is already reading keeps its own copy of the old one. ImportMeshes tests KNOWN_EXTENSIONS
// before it looks here, so a new format needs an entry there too.
void MeshManager::RegisterMeshReader(const std::string& extension, ProgressMeshFileReader reader)
{
    std::lock_guard<std::mutex> lock(ReaderMutex());
    Readers()[extension] = std::move(reader);
}

MeshManager::MeshManager() = default;

MeshManager::~MeshManager()
{
    // A reader waiting on a file that never ends must not hold the manager's owner for good.
    m_cancelIO = true;
    // The I/O thread works on this object and its store, so it is joined while every member still
    // exists. The flag raised above is the same one handed to the reader by reference, which lets
    // a long read end early.
    JoinMeshIO();
    // Raised before the pool is stopped: LoadMesh looks at this flag between its steps and gives
    // up without a completion, so a worker in the middle of a mesh has less left to do.
    m_cancelLoads = true;
    if (m_taskPool != nullptr)
        m_taskPool->Stop();
    // Update and WaitForWorkers reach the pool through this pointer, so it goes null before the
    // pool it points to is destroyed.
    m_pool.store(nullptr);
    m_taskPool.reset();
}

// The pool is made by the first task queued, and call_once makes two threads arriving together
// share one. m_pool publishes it to Update and WaitForWorkers, which must be able to see that
// there is no pool without creating one.
TaskManager& MeshManager::Pool()
{
    std::call_once(m_poolMade,
                   [this]
                   {
                       m_taskPool = std::make_unique<TaskManager>();
                       m_pool.store(m_taskPool.get());
                   });
    return *m_taskPool;
}

void MeshManager::ResetCreationSettings()
{
    // Every project comes here as it is made: the settings file is written (and flushed to the
    // disk) only when a setting changes.
    VariableConfigurations& settings = ConfigManager::m_variables;
    bool changed = false;
    // Each value is read before it is written, so a project opened with settings that are already
    // reset leaves changed false and costs no disk write.
    for (const char* name : {"mcConnectedComponents", "mcSimpl", "mcSegmentation", "mcHighestRes"})
        if (settings.GetBoolVariable(name))
        {
            settings.SetBoolVariable(name, false);
            changed = true;
        }
    for (const char* name : {"mcDepth", "mcSmoothness"})
        if (settings.GetFloatVariable(name) != 0.0f)
        {
            settings.SetFloatVariable(name, 0.0f);
            changed = true;
        }
    if (changed)
        ConfigManager::SaveConfig();
}

// --- Store ----------------------------------------------------------------------------------

void MeshManager::InjectDB(const ProjectIO::DBAccessor& accessor)
{
    // The manager keeps its own copy behind a shared pointer. Load tasks capture that pointer, so
    // the store they read from stays alive even if another one is injected meanwhile.
    m_db = std::make_shared<ProjectIO::DBAccessor>(accessor);
    const std::vector<std::string> tags =
        m_db->GetValue<std::vector<std::string>>(m_db->ScopedKey(MeshRecords::TAG_LIST), {});
    std::vector<std::pair<std::string, float>> opacities;
    // The opacities are gathered before m_tableMutex is taken, so no store read happens under the
    // lock. A tag without a stored opacity counts as fully opaque, 1.0.
    for (const std::string& tag : tags)
        opacities.emplace_back(tag, m_db->GetValue<float>(m_db->ScopedKey(MeshRecords::TAG_OPACITY + tag), 1.0f));
    std::lock_guard<std::mutex> lock(m_tableMutex);
    m_tags = tags;
    for (const auto& [tag, opacity] : opacities)
    {
        m_tagOpacities[tag] = opacity;
        // These are the shared records LoadMesh hangs on the meshes that carry the tag, so
        // InjectDB has to run before meshes are loaded: a tag missing from this table is left off
        // the mesh.
        m_tagRecords[tag] = std::make_shared<MeshTagRecord>(MeshTagRecord{tag, 0, 0.0f});
    }
}

// Tells the set which meshes the project holds without reading their geometry: names and boxes
// become pending entries, which LoadMeshColorsAndMeta then turns into load tasks. The set gets its
// manager and its own transformation first.
void MeshManager::LoadMeshIndex(const std::shared_ptr<MeshSet>& set)
{
    if (m_db == nullptr || set == nullptr)
        return;
    set->SetManager(this);
    set->SetTransformation(m_db->GetValue<glm::mat4>(m_db->ScopedKey(MeshRecords::SET_TRANSFORM), glm::mat4(1.0f)));
    const std::string boxPrefix = m_db->ScopedKey(MeshRecords::BOX);
    std::vector<std::pair<std::string, MeshBoundingBox>> boxes;
    m_db->GetValuesWithPrefix(boxPrefix, boxes);
    // Keys come back with the scoped prefix; the set knows meshes by bare name, so the prefix is
    // cut off in place.
    for (auto& [key, box] : boxes)
        key = MeshRecords::NameAfterPrefix(key, boxPrefix);
    if (!boxes.empty())
    {
        // One stored box is enough to take this path, and the geometry records are then not
        // visited. A mesh that has geometry but no box is therefore listed only in a store with no
        // boxes at all.
        set->AddPendingBoxes(boxes);
        return;
    }
    // A store without boxes still lists its meshes by their geometry records.
    const std::string geometryPrefix = m_db->ScopedKey(MeshRecords::GEOMETRY);
    m_db->VisitPrefix(geometryPrefix, [&set, &geometryPrefix](const std::string& key, SB::FileHandle)
                      { set->AddPendingName(MeshRecords::NameAfterPrefix(key, geometryPrefix)); });
}

// Must follow LoadMeshIndex on the same set, since the pending names it left there decide what is
// loaded. The colour and size tables are filled before the first task is queued, because LoadMesh
// takes a missing size entry to mean that the store has none.
void MeshManager::LoadMeshColorsAndMeta(const std::shared_ptr<MeshSet>& set, const std::string&)
{
    if (m_db == nullptr || set == nullptr)
        return;
    const std::string colorPrefix = m_db->ScopedKey(MeshRecords::COLOR);
    std::vector<std::pair<std::string, glm::vec3>> colours;
    m_db->GetValuesWithPrefix(colorPrefix, colours);
    const std::string metaPrefix = m_db->ScopedKey(MeshRecords::META);
    std::vector<std::pair<std::string, std::pair<int32_t, int32_t>>> sizes;
    m_db->GetValuesWithPrefix(metaPrefix, sizes);
    // Taken as a copy before any task is queued: FinishMeshLoad removes names from the set as
    // meshes arrive, and the loops below need the full list.
    const std::vector<std::string> pending = set->GetPendingNames();
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        for (const auto& [key, colour] : colours)
            m_meshColors[MeshRecords::NameAfterPrefix(key, colorPrefix)] = colour;
        for (const auto& [key, size] : sizes)
            m_meshMeta[MeshRecords::NameAfterPrefix(key, metaPrefix)] = size;
        // emplace leaves an existing entry alone, so this grey reaches only the meshes whose
        // colour was neither stored nor already in the table.
        for (const std::string& name : pending)
            m_meshColors.emplace(name, glm::vec3(220.0f));
    }
    // One task per mesh. The lambda holds the set and the store by shared pointer, so both outlive
    // the caller for as long as the load runs.
    for (const std::string& name : pending)
        Pool().AddTask(std::make_unique<TaskManager::Task>(
            [this, db = m_db, set, name](TaskManager::CompletionFunction& completion)
            { completion = LoadMesh(db, set, name); }));
}

// The worker half of a load: it reads and builds what needs no OpenGL and returns FinishMeshLoad
// as the completion for the rest. An empty completion means the mesh was cancelled, missing or
// refused; nothing is added to the set then, and the name stays pending there.
TaskManager::CompletionFunction MeshManager::LoadMesh(const std::shared_ptr<ProjectIO::DBAccessor>& db,
                                                      const std::shared_ptr<MeshSet>& set, const std::string& name)
{
    if (m_cancelLoads || db == nullptr)
        return {};
    MeshGeometryRecord record;
    if (!db->GetValue(db->ScopedKey(MeshRecords::GEOMETRY + name), record) || record.indexWidth < 0)
        return {};
    // Box and counts are copied out here because the record is moved into the SurfaceMesh below
    // and must not be read after that.
    const MeshBoundingBox storedBox{record.boundsMin, record.boundsMax};
    // The stride counts floats of four bytes: 1200 bytes at stride 3 are 1200 / 3 / 4 = 100
    // vertices. A zero stride gives 0 instead of a division by zero.
    const int32_t vertexCount = record.vertexStride > 0 ? record.vertexBytes / record.vertexStride / 4 : 0;
    // The index width is in bytes: 600 bytes of 2-byte indices are 600 / 2 / 3 = 100 triangles.
    const int32_t triangleCount = record.indexWidth > 0 ? record.indexBytes / record.indexWidth / 3 : 0;
    // The collision tree stored beside the geometry saves building it; a project saved before
    // trees were kept (or a tree that is refused) builds it once and keeps it from then on.
    const std::string collisionKey = db->ScopedKey(MeshRecords::COLLISION + name);
    // Stays empty when the project has no collision record for this mesh, which leaves the
    // constructor to build the tree.
    std::string collision;
    db->GetRaw(collisionKey, collision);
    auto mesh = std::make_shared<SurfaceMesh>(std::move(record), name, m_cancelLoads, collision);
    // Tested again right after the constructor, which is given the same flag and may have stopped
    // half way; nothing of such a mesh may be written back to the store below.
    if (m_cancelLoads)
        return {};
    if (!mesh->IsComplete())
        return {};
    // A tree that came from the store is not written again. A rebuilt one is stored under the same
    // key, so the next load can restore it, and an empty record is not stored.
    if (!mesh->IsTriangleQueryRestored())
        if (const std::string rebuilt = mesh->GetCollisionRecord(); !rebuilt.empty())
            db->PutRaw(collisionKey, rebuilt);
    const std::vector<std::string> tags =
        db->GetValue<std::vector<std::string>>(db->ScopedKey(MeshRecords::TAGS + name), {});
    std::vector<std::shared_ptr<MeshTagRecord>> records = mesh->GetTagRecords();
    bool hasMeta = false;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        // Tags are matched to the shared records of the table, so meshes with the same tag point
        // to one record. A tag name the project's list does not hold is skipped.
        for (const std::string& tag : tags)
            if (const auto found = m_tagRecords.find(tag); found != m_tagRecords.end())
                records.push_back(found->second);
        // The test and the insertion share one critical section. The store is written further
        // down, after the lock is released, with hasMeta remembering the outcome.
        hasMeta = m_meshMeta.count(name) != 0;
        if (!hasMeta)
            m_meshMeta[name] = {vertexCount, triangleCount};
    }
    mesh->SetTagRecords(std::move(records));
    if (m_cancelLoads)
        return {};
    // A project without sizes for this mesh gets them now, counted from the geometry, along with
    // the box. The next opening then finds both, and LoadMeshIndex can work from boxes.
    if (!hasMeta)
    {
        db->SetValue(db->ScopedKey(MeshRecords::META + name), std::pair<int32_t, int32_t>(vertexCount, triangleCount));
        db->Delete(MeshRecords::BOX + name);
        db->SetValue(db->ScopedKey(MeshRecords::BOX + name), storedBox);
    }
    // Read on the worker, because image data can be large. For a mesh without a texture the record
    // stays empty and FinishMeshLoad does not look at it.
    MeshMaterialRecord material;
    if (mesh->HasTexture())
    {
        Print(LOG_INFO, "loading texture image for %s", name.c_str());
        material = db->GetValue<MeshMaterialRecord>(db->ScopedKey(MeshRecords::MATERIAL + name), MeshMaterialRecord());
    }
    if (m_cancelLoads)
        return {};
    // Everything is captured by value, so the set, the mesh and the material live until the
    // completion has run.
    return [this, set, mesh, name, material] { FinishMeshLoad(set, mesh, name, material); };
}

// The second half of a load, which makes the texture and uploads the mesh. The transformation is
// set before the mesh enters the set, so the set does not receive it out of place.
void MeshManager::FinishMeshLoad(const std::shared_ptr<MeshSet>& set, const std::shared_ptr<SurfaceMesh>& mesh,
                                 const std::string& name, const MeshMaterialRecord& material)
{
    if (mesh->HasTexture())
        mesh->CreateMaterialTexture(material);
    mesh->SetTransformation(
        m_db->GetValue<glm::mat4>(m_db->ScopedKey(MeshRecords::TRANSFORM + mesh->GetName()), glm::mat4(1.0f)));
    mesh->Upload(true);
    // Added first and taken off the pending names afterwards: in between the name is known twice,
    // but at no moment is it missing from both.
    set->AddMesh(mesh);
    set->RemovePendingName(name, false);
}

// Drives the manager from outside: it lets the pool deliver its completions, takes over opacities
// shared through the world state, and drops the selection of both hands.
void MeshManager::Update()
{
    // Reads the pointer instead of calling Pool(), so a manager that has queued no work does not
    // start a pool just by being updated.
    if (TaskManager* pool = m_pool.load())
        pool->Update();
    if (m_core != nullptr && m_core->GetProject() != nullptr && m_core->GetWorldState() != nullptr &&
        m_core->GetWorldState()->GetChanged())
    {
        const StateSync::WorldState& world = *m_core->GetWorldState();
        std::map<std::string, float> shared;
        world.GetSection(StateSync::WorldState::SECTION_SURFACE_TAG_OPACITIES, shared);
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(m_tableMutex);
            // The whole tables are compared and the shared one replaces the local one, so a tag
            // the world state does not hold loses its entry here; GetMeshOpacity gives it 1.0
            // again when it meets it.
            if (shared != m_tagOpacities)
            {
                m_tagOpacities = shared;
                changed = true;
            }
        }
        const float global = world.GetBlockValue<float>(StateSync::WorldState::StateBlock::SURFACE_GLOBAL_OPACITY);
        if (global != m_globalOpacity)
        {
            m_globalOpacity = global;
            changed = true;
        }
        VoxelProject* volume = BaseProject::ToVoxelProject(m_core->GetProject());
        // Done after m_tableMutex is released, because GetMeshOpacity locks it itself and a
        // std::mutex cannot be locked twice by one thread. The project may be of another kind, in
        // which case there is no set to refresh.
        if (changed && volume != nullptr && volume->GetMeshSetPtr() != nullptr)
            volume->GetMeshSetPtr()->RefreshMeshOpacities();
    }
    // A selection lasts until the next Update: whoever points at a mesh has to select it again
    // after each one, and a mesh no longer pointed at loses its highlight without further calls.
    SetSelectedMesh(nullptr, false);
    SetSelectedMesh(nullptr, true);
}

// Waits for queued mesh work and calls the pool's Update itself, so completions are delivered even
// though the caller is blocked here and nobody else is updating the manager.
void MeshManager::WaitForWorkers()
{
    // Without a pool no work was ever queued.
    TaskManager* pool = m_pool.load();
    if (pool == nullptr)
        return;
    // Bounded: mesh work that never ends (a count gone wrong) must not hang a host or a test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < deadline)
    {
        pool->WaitUntilIdle();
        pool->Update();
        // Completions may queue more work (raster passes, uploads); stop when none did.
        pool->WaitUntilIdle();
        bool pending = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // This counter covers created meshes and saves. Loads queued by LoadMeshColorsAndMeta
            // are not in it; waiting for the pool to be idle covers those.
            pending = m_pendingTasks != 0;
        }
        if (!pending)
        {
            // The count may have reached zero in a task whose completion has not been delivered
            // yet, so one more round delivers it, along with whatever that completion queued.
            pool->Update();
            pool->WaitUntilIdle();
            pool->Update();
            return;
        }
    }
    Print(LOG_WARNING, "Mesh work still pending after five minutes: %d task(s)", GetPendingTasks());
}

// Drops the stored records of one mesh; the colour and size tables in memory are left as they are.
// A new kind of per-mesh record has to join this list or it outlives its mesh. With the META
// record gone, FreeMeshName may hand the name out again.
void MeshManager::DeleteMeshRecords(const std::string& name)
{
    if (name.empty() || m_db == nullptr)
        return;
    for (const char* prefix : {MeshRecords::GEOMETRY, MeshRecords::BOX, MeshRecords::META, MeshRecords::COLOR,
                               MeshRecords::TAGS, MeshRecords::MATERIAL, MeshRecords::TRANSFORM, MeshRecords::COLLISION})
        m_db->Delete(prefix + name);
}

// FinishMeshLoad reads this back; a mesh without the record is placed by the identity matrix.
void MeshManager::SaveMeshTransformation(const glm::mat4& matrix, const std::string& name)
{
    if (m_db != nullptr)
        m_db->SetValue(m_db->ScopedKey(MeshRecords::TRANSFORM + name), matrix);
}

// Kept apart from the matrices of the single meshes and read back by LoadMeshIndex.
void MeshManager::SaveMeshSetTransformation(const glm::mat4& matrix)
{
    if (m_db != nullptr)
        m_db->SetValue(m_db->ScopedKey(MeshRecords::SET_TRANSFORM), matrix);
}

// Copies the stored material of one mesh to others, so that meshes made from a textured one find a
// texture record under their own names when they are loaded.
void MeshManager::SaveMeshMaterials(const std::string& source, const std::vector<std::string>& targets)
{
    if (m_cancelLoads || m_db == nullptr)
        return;
    const MeshMaterialRecord record =
        m_db->GetValue<MeshMaterialRecord>(m_db->ScopedKey(MeshRecords::MATERIAL + source), MeshMaterialRecord());
    // A source without image data changes nothing: the targets keep the material records they
    // have.
    if (record.textureData.empty())
        return;
    for (const std::string& target : targets)
    {
        m_db->Delete(MeshRecords::MATERIAL + target);
        m_db->SetValue(m_db->ScopedKey(MeshRecords::MATERIAL + target), record);
    }
}

// --- Colours, opacities, tags -----------------------------------------------------------------

glm::vec3 MeshManager::GetMeshColor(const std::shared_ptr<SurfaceMesh>& mesh)
{
    const std::string name = mesh->GetName();
    std::lock_guard<std::mutex> lock(m_tableMutex);
    // Saved colours come before those of new meshes. QueueSaveNewMeshes copies a new mesh's colour
    // into the first table, so the answer stays the same before, during and after saving.
    if (const auto found = m_meshColors.find(name); found != m_meshColors.end())
        return found->second;
    if (const auto found = m_newMeshColors.find(name); found != m_newMeshColors.end())
        return found->second;
    // The fallback is remembered, so later calls for this name end at the first lookup.
    return m_meshColors[name] = glm::vec3(FALLBACK_GREY);
}

// Combines the global opacity with those of the mesh's tags. Normally the lowest wins, with the
// setting on the highest: global 0.8 with tags at 0.5 and 0.9 gives 0.5, or 0.9 with the setting.
float MeshManager::GetMeshOpacity(const std::shared_ptr<SurfaceMesh>& mesh)
{
    const bool highest = ConfigManager::m_variables.GetBoolVariable("useHighestMeshTagOpacity");
    float x = m_globalOpacity;
    std::lock_guard<std::mutex> lock(m_tableMutex);
    for (const std::string& tag : mesh->GetTagNames())
    {
        // A tag without an entry is added at 1.0. That cannot lower the result, but with the
        // highest-wins setting it lifts the mesh to fully opaque.
        const float t = m_tagOpacities.emplace(tag, 1.0f).first->second;
        if (highest ? t > x : t < x)
            x = t;
    }
    return std::min(x, 1.0f);
}

// Read from the store on each call, so it also works for a mesh whose tag records are not attached
// yet and gives tags that the project's list does not hold.
std::vector<std::string> MeshManager::GetMeshTags(const std::shared_ptr<SurfaceMesh>& mesh) const
{
    if (m_db == nullptr)
        return {};
    return m_db->GetValue<std::vector<std::string>>(m_db->ScopedKey(MeshRecords::TAGS + mesh->GetName()), {});
}

std::map<std::string, float> MeshManager::GetTagOpacities() const
{
    std::lock_guard<std::mutex> lock(m_tableMutex);
    return m_tagOpacities;
}

// Changes one tag but sends the whole table to the multiplayer client. With save false, as suits a
// slider still moving, the stored opacity stays as it was.
void MeshManager::SetTagOpacity(const std::string& tag, float opacity, bool save)
{
    // Copied under the lock and sent after it is released, so other threads are not held up by the
    // client and the table sent is consistent.
    std::map<std::string, float> copy;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        m_tagOpacities[tag] = opacity;
        copy = m_tagOpacities;
    }
    if (save && m_db != nullptr)
        m_db->SetValue(m_db->ScopedKey(MeshRecords::TAG_OPACITY + tag), opacity);
    if (MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateSurfaceTagOpacities(copy);
}

// Unlike a tag's opacity, the global one is not written to the project store; it is kept in memory
// and shared with the client.
void MeshManager::SetGlobalOpacity(float opacity)
{
    m_globalOpacity = opacity;
    if (MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateSurfaceGlobalOpacity(opacity);
}

std::vector<std::string> MeshManager::GetTags() const
{
    std::lock_guard<std::mutex> lock(m_tableMutex);
    return m_tags;
}

// The map is a copy but the records are shared: a change made through one of them is seen by the
// meshes that carry the tag.
std::map<std::string, std::shared_ptr<MeshTagRecord>> MeshManager::GetMeshMap() const
{
    std::lock_guard<std::mutex> lock(m_tableMutex);
    return m_tagRecords;
}

// Returns the record the tag already has, or makes an empty one, so callers share one record per
// tag. The tag list given by GetTags is not changed by this.
std::shared_ptr<MeshTagRecord> MeshManager::AddMeshRecord(const std::string& tag)
{
    std::lock_guard<std::mutex> lock(m_tableMutex);
    std::shared_ptr<MeshTagRecord>& record = m_tagRecords[tag];
    if (record == nullptr)
        record = std::make_shared<MeshTagRecord>(MeshTagRecord{tag, 0, 0.0f});
    return record;
}

void MeshManager::ClearNewMeshColors()
{
    std::lock_guard<std::mutex> lock(m_tableMutex);
    m_newMeshColors.clear();
}

// An unknown mesh gives (0, 0), which a caller cannot tell from a stored size of zero.
std::pair<int32_t, int32_t> MeshManager::GetMeshMeta(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_tableMutex);
    const auto found = m_meshMeta.find(name);
    return found != m_meshMeta.end() ? found->second : std::pair<int32_t, int32_t>(0, 0);
}

// --- Selection and highlight --------------------------------------------------------------------

void MeshManager::SetSelectedMesh(const std::shared_ptr<SurfaceMesh>& mesh, bool hand)
{
    // One slot for each value of hand: true is slot 0, false is slot 1.
    std::shared_ptr<SurfaceMesh>& slot = m_selectedMesh[hand ? 0 : 1];
    // The mesh set by SetHighlightedMesh keeps its highlight when a hand lets go of it, since that
    // highlight does not belong to the selection.
    if (slot != nullptr && slot != m_highlightedMesh)
        slot->SetHighlighted(false);
    if (mesh != nullptr && !mesh->IsHighlighted())
        mesh->SetHighlighted(true);
    slot = mesh;
}

// The old mesh is switched off before the new one is switched on, so passing the same mesh again
// leaves it highlighted.
void MeshManager::SetHighlightedMesh(const std::shared_ptr<SurfaceMesh>& mesh)
{
    if (m_highlightedMesh != nullptr)
        m_highlightedMesh->SetHighlighted(false);
    if (mesh != nullptr)
        mesh->SetHighlighted(true);
    m_highlightedMesh = mesh;
}

uint16_t MeshManager::GetMenuRefreshFlags() const
{
    // One flag per byte: the first gives 0x001, the second 0x100, both together 0x101.
    return uint16_t((m_menuRefresh[0] ? 1 : 0) | (m_menuRefresh[1] ? 0x100 : 0));
}

// Any non-zero byte counts as set, so 0x0200 clears the first flag and sets the second.
void MeshManager::SetMenuRefreshFlags(uint16_t flags)
{
    m_menuRefresh[0] = (flags & 0xFF) != 0;
    m_menuRefresh[1] = (flags >> 8) != 0;
}

// --- Pending work -------------------------------------------------------------------------------

bool MeshManager::HasPendingTasks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pendingTasks != 0;
}

// Work is counted before it is queued and taken off when it ends. Code that must know whether it
// was the last lowers the counter itself under m_mutex and reads the result there, because a
// separate call to GetPendingTasks could see another thread's change.
void MeshManager::AddPendingTasks(int delta)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingTasks += delta;
}

int MeshManager::GetPendingTasks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pendingTasks;
}

// --- New meshes ---------------------------------------------------------------------------------

std::shared_ptr<SurfaceMesh> MeshManager::MakeSurfaceMesh(const MarchingCubesMesh& result, const std::string& name)
{
    // m_cancelLoads goes along so that destroying the manager can break off the building of a
    // large mesh.
    auto mesh = std::make_shared<SurfaceMesh>(name);
    mesh->SetGeometry(result, m_cancelLoads);
    return mesh;
}

// Shows the mesh as pending, with its box, until it is uploaded. The caller must already have
// counted it with AddPendingTasks: UploadNewMeshes takes one off for each mesh, and nothing here
// adds it.
void MeshManager::QueueNewMesh(const std::shared_ptr<MeshSet>& set, const std::string& name,
                               const std::shared_ptr<SurfaceMesh>& mesh, int colorIndex)
{
    set->AddPendingMesh(name, mesh->GetBoundingBox());
    {
        std::lock_guard<std::mutex> lock(m_newMeshQueueMutex);
        m_newMeshQueue.push_back(QueuedNewMesh{set, name, mesh, colorIndex});
    }
    // The task does no work of its own but hands back the upload as its completion. It names no
    // mesh: each completion takes the oldest one, so meshes are uploaded in the order they were
    // queued even when the tasks finish in another.
    Pool().AddTask(std::make_unique<TaskManager::Task>(
        [this](TaskManager::CompletionFunction& completion) { completion = [this] { UploadOldestNewMesh(); }; }));
}

// The lock covers just the removal from the queue; the upload runs without it, so workers can go
// on queueing meshes.
void MeshManager::UploadOldestNewMesh()
{
    QueuedNewMesh next;
    {
        std::lock_guard<std::mutex> lock(m_newMeshQueueMutex);
        if (m_newMeshQueue.empty())
            return;
        next = std::move(m_newMeshQueue.front());
        m_newMeshQueue.pop_front();
    }
    UploadNewMeshes(next.set, next.name, next.mesh, next.colorIndex);
}

void MeshManager::UploadNewMeshes(const std::shared_ptr<MeshSet>& set, const std::string& name,
                                  const std::shared_ptr<SurfaceMesh>& mesh, int colorIndex)
{
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        // Entered before the mesh joins the set, so a colour lookup for the new mesh finds this
        // value instead of storing the fallback grey under its name.
        m_newMeshColors[name] = GetComponentColor(colorIndex);
    }
    mesh->Upload(false);
    set->AddMesh(mesh);
    set->RemovePendingName(name, true);
    int left = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Lowered and read in one critical section, so of several pieces of work ending together
        // exactly one sees zero.
        left = --m_pendingTasks;
    }
    Print(LOG_INFO, "A new mesh is pushed to video memory.");
    if (left == 0)
        Print(LOG_INFO, "All new meshes loaded.");
}

// Saves the newly appended meshes of a set, one pool task for each, with a batch task that hands
// them out. Whichever finds the count at zero, the batch or the last save, calls
// FinishSavingNewMeshes.
void MeshManager::QueueSaveNewMeshes(const std::shared_ptr<MeshSet>& set)
{
    if (set == nullptr)
        return;
    // The batch counts as a task of its own before it is queued, so the counter cannot reach zero
    // while it is still handing out saves.
    AddPendingTasks(1);
    // The list and the count are taken now, on the calling thread: meshes created after this call
    // wait for the next save.
    const std::vector<std::shared_ptr<SurfaceMesh>> meshes = set->GetNewMeshes();
    const uint64_t appended = set->GetAppendedCount();
    Pool().AddTask(std::make_unique<TaskManager::Task>(
        [this, set, meshes, appended](TaskManager::CompletionFunction&)
        {
            const size_t n = size_t(std::min<uint64_t>(appended, meshes.size()));
            // All n are added before the first save is queued; otherwise a quick save could bring
            // the counter to zero with others still to come.
            AddPendingTasks(int(n));
            size_t queued = 0;
            // The appended meshes are the last of the list: with 5 new meshes and an appended
            // count of 2 this visits indices 3 and 4. The minimum above keeps the start from going
            // below zero.
            for (size_t k = meshes.size() - n; k < meshes.size(); ++k)
            {
                const std::shared_ptr<SurfaceMesh>& mesh = meshes[k];
                // A mesh already handed to a save, or without its vertices in main memory, has
                // nothing to store here, so the count taken for it is given back.
                if (!mesh->IsAppended() || !mesh->HasCpuVertices())
                {
                    AddPendingTasks(-1);
                    continue;
                }
                ++queued;
                // Cleared before the save is queued, so a second batch started meanwhile passes
                // this mesh over instead of storing it twice.
                mesh->SetAppended(false);
                {
                    std::lock_guard<std::mutex> lock(m_tableMutex);
                    const auto found = m_newMeshColors.find(mesh->GetName());
                    // The colour moves to the lasting table now, because SaveNewMeshes reads it
                    // there and FinishSavingNewMeshes empties the other one. A mesh with no colour
                    // entry is stored black.
                    m_meshColors[mesh->GetName()] = found != m_newMeshColors.end() ? found->second : glm::vec3(0.0f);
                }
                Pool().AddTask(std::make_unique<TaskManager::Task>(
                    [this, set, mesh](TaskManager::CompletionFunction&) { SaveNewMeshes(set, mesh); }));
            }
            // The batch itself; when it is the last outstanding task the saves are all done.
            // The saves run on other workers and may all end before this, so the batch then
            // finishes them.
            bool last = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                last = --m_pendingTasks == 0;
            }
            if (last && n == 0)
                Print(LOG_INFO, "No new meshes to save.");
            else if (last && queued > 0)
                FinishSavingNewMeshes(set);
        }));
}

// Lets other code use the mesh pool. The work may fill in the function it is given, which then
// serves as its completion, as in the tasks of this class.
void MeshManager::PostTask(std::function<void(std::function<void()>&)> work)
{
    Pool().AddTask(std::make_unique<TaskManager::Task>(std::move(work)));
}

// Runs on a worker for one mesh of the batch. Colour and sizes are settled under the table lock,
// and the store is written without it. A new mesh is stored with the identity as its
// transformation.
void MeshManager::SaveNewMeshes(const std::shared_ptr<MeshSet>& set, const std::shared_ptr<SurfaceMesh>& mesh)
{
    glm::vec3 colour;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        colour = m_meshColors[mesh->GetName()];
        m_meshMeta[mesh->GetName()] = {mesh->GetVertexCount(), mesh->GetIndexCount() / 3};
    }
    if (m_db != nullptr)
        mesh->SaveToDB(*m_db, colour, glm::mat4(1.0f));
    // Each saved mesh leaves the appended ones itself: other mesh work (a load of the same
    // project) may still be pending when the last save ends.
    set->DecrementAppendedCount();
    // Whether this was the last outstanding mesh task is decided in the same critical section
    // as the decrement, so two saves finishing together cannot both miss it.
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        last = --m_pendingTasks == 0;
    }
    if (last)
        FinishSavingNewMeshes(set);
}

// Called when the pending count has reached zero. The colours of the saved meshes are in
// m_meshColors by then, so the table of new colours can be emptied without changing how they look.
void MeshManager::FinishSavingNewMeshes(const std::shared_ptr<MeshSet>& set)
{
    set->SetAppendedCount(0);
    ClearNewMeshColors();
    Print(LOG_INFO, "New meshes have been saved.");
}

// --- Import and export --------------------------------------------------------------------------

std::string MeshManager::GetMeshIOName() const
{
    std::lock_guard<std::mutex> lock(m_tableMutex);
    return m_ioName;
}

// Waits for the import or export to end by itself; a caller who wants it to end sooner raises
// m_cancelIO first, as the destructor does.
void MeshManager::JoinMeshIO()
{
    if (m_ioThread != nullptr && m_ioThread->joinable())
        m_ioThread->join();
    m_ioThread.reset();
}

// Imports and exports share one thread, so a new run waits here, on the caller's thread, for the
// one before. The wait is also needed because destroying a std::thread that is still joinable ends
// the program.
void MeshManager::StartIOThread(std::function<void()> run)
{
    JoinMeshIO();
    m_ioThread = std::make_unique<std::thread>(std::move(run));
}

void MeshManager::StartMeshImport(const std::vector<std::filesystem::path>& paths)
{
    StartIOThread([this, paths] { ImportMeshes(paths); });
}

// Starts an export, in spite of its name: names are stored meshes and paths their OBJ files,
// matched by position. The lists are copied into the thread, which outlives this call.
void MeshManager::StartNamedMeshImport(const std::vector<std::string>& names,
                                       const std::vector<std::filesystem::path>& paths)
{
    StartIOThread([this, names, paths] { ExportOBJ(names, paths); });
}

// Needs an injected store, which ImportMeshes checks before calling. A name counts as taken when
// it has a META record.
std::string MeshManager::FreeMeshName(const std::string& name) const
{
    // A mesh is known by its name alone: a second file of a name the project holds (a.glb
    // from two folders, the same file again) would replace the first one's records.
    const auto taken = [this](const std::string& candidate)
    {
        std::pair<int32_t, int32_t> meta;
        return m_db->GetValue(m_db->ScopedKey(MeshRecords::META + candidate), meta);
    };
    std::string free = name;
    // Numbers start at 2: with "a.glb" stored the next one becomes "a.glb (2)", then "a.glb (3)".
    // The number is put after the original name each time, so suffixes do not pile up.
    for (int n = 2; taken(free); ++n)
        free = name + " (" + std::to_string(n) + ")";
    return free;
}

// Reads the files one after another on the I/O thread. A file that is unknown or refused is logged
// and passed over, and the run still counts as succeeded; a cancel is what makes it return false.
bool MeshManager::ImportMeshes(const std::vector<std::filesystem::path>& paths)
{
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        m_ioName.clear();
    }
    m_ioPercentage = 0.0f;
    m_ioFileCount = int32_t(paths.size());
    m_ioFilesStarted = 0;
    // A cancel ends the run at 100 with false. It is looked at before each file and after it
    // (a reader may have ended on it), so that none raised during the last file is left for
    // the next run.
    const auto cancelled = [this]
    {
        // exchange reads and clears the flag in one step, so a cancel raised at that moment is
        // either seen now or kept for the next look.
        if (!m_cancelIO.exchange(false))
            return false;
        // Set before the percentage, since a thread waiting for 100 may read the result as soon as
        // it sees it.
        m_ioSucceeded = false;
        m_ioPercentage = 100.0f;
        return true;
    };
    for (size_t i = 0; i < paths.size(); ++i)
    {
        if (cancelled())
            return false;
        const std::filesystem::path& path = paths[i];
        {
            // The name is a string read by GetMeshIOName from other threads, hence the lock; the
            // counters beside it are changed without it.
            std::lock_guard<std::mutex> lock(m_tableMutex);
            m_ioName = path.filename().string();
        }
        ++m_ioFilesStarted;
        Print(LOG_INFO, "%s", path.string().c_str());
        std::string extension = path.extension().string();
        // Lets "PART.STEP" find the reader of ".step". The character passes as unsigned char
        // because tolower is undefined for negative values.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        const bool known = std::find_if(std::begin(KNOWN_EXTENSIONS), std::end(KNOWN_EXTENSIONS),
                                        [&extension](const char* e) { return extension == e; }) !=
                           std::end(KNOWN_EXTENSIONS);
        if (!known)
            Print(LOG_WARNING,
                  "Mesh import: %s is not read: \"%s\" is a format the import does not read (it reads FBX .fbx, "
                  "binary glTF .glb, Wavefront OBJ .obj, STEP .stp and .step, ngmesh .ng)",
                  path.string().c_str(), extension.c_str());
        else if (m_db != nullptr)
        {
            ProgressMeshFileReader reader;
            {
                // The reader is copied out, so the lock is not held while a file is read, which
                // may take minutes, and registering a reader does not have to wait for it.
                std::lock_guard<std::mutex> lock(ReaderMutex());
                const auto found = Readers().find(extension);
                if (found != Readers().end())
                    reader = found->second;
            }
            if (reader)
            {
                // The scratch mesh carries the free name to the reader, which stores its records
                // under it. It lasts for this one file.
                SurfaceMesh scratch(0, FreeMeshName(path.filename().string()), 0);
                // Within the file as the reader tells it, never back nor past the file's end.
                const auto within = [this, i, count = paths.size()](float done)
                {
                    // The files share the range equally: half way through the second of four files
                    // this gives (1 + 0.5) / 4 * 100 = 37.5.
                    const float percentage =
                        float((double(i) + std::clamp(double(done), 0.0, 1.0)) / double(count) * 100.0);
                    // Reaching 100 is left to the code after the reader, because a watcher takes
                    // 100 as the end of the run.
                    if (percentage > m_ioPercentage && percentage < 100.0f)
                        m_ioPercentage = percentage;
                };
                reader(scratch, path, *m_db, m_cancelIO, within);
            }
            else
                Print(LOG_WARNING, "No reader for %s files yet: %s skipped", extension.c_str(), path.string().c_str());
        }
        if (cancelled())
            return false;
        m_ioPercentage = float(double(i + 1) / double(paths.size()) * 100.0);
    }
    // An empty list is a finished run too: the facade waits for 100 to let its manager go.
    m_ioPercentage = 100.0f;
    m_ioSucceeded = true;
    return true;
}

// Unpacks the stored geometry into bare positions and 32-bit indices, whatever its vertex layout
// and index width. On failure it returns false with both outputs empty.
bool MeshManager::ReadStoredTriangles(const std::string& name, std::vector<float>& positions,
                                      std::vector<uint32_t>& indices) const
{
    positions.clear();
    indices.clear();
    if (m_db == nullptr)
        return false;
    const MeshGeometryRecord record =
        m_db->GetValue<MeshGeometryRecord>(m_db->ScopedKey(MeshRecords::GEOMETRY + name), MeshGeometryRecord());
    std::string error;
    std::vector<uint8_t> vertexBytes, indexBytes;
    // The check has to come first: the code below divides by the stride and the index width, which
    // it must have accepted.
    if (!MeshRecords::CheckGeometry(record, error) ||
        !MeshRecords::DecodeBlock(record.vertexData, record.vertexBytes, vertexBytes) ||
        !MeshRecords::DecodeBlock(record.indexData, record.indexBytes, indexBytes))
        return false;
    const size_t stride = size_t(record.vertexStride);
    const size_t vertexCount = vertexBytes.size() / (stride * 4);
    positions.resize(vertexCount * 3);
    // The position is the first three floats, 12 bytes, of each vertex and the rest is skipped. At
    // a stride of 8 floats, vertex 2 is read from byte 64. Copying bytes avoids reading a float
    // through a byte pointer.
    for (size_t v = 0; v < vertexCount; ++v)
        std::memcpy(&positions[v * 3], &vertexBytes[v * stride * 4], 12);
    // Rounded down to whole triangles: 20 bytes of 2-byte indices are 10 indices, of which 9 are
    // kept.
    const size_t indexCount = indexBytes.size() / size_t(record.indexWidth) / 3 * 3;
    indices.resize(indexCount);
    for (size_t i = 0; i < indexCount; ++i)
    {
        if (record.indexWidth == 2)
        {
            uint16_t narrow;
            std::memcpy(&narrow, &indexBytes[i * 2], 2);
            indices[i] = narrow;
        }
        else
            std::memcpy(&indices[i], &indexBytes[i * 4], 4);
    }
    return true;
}

// Writes one stored mesh as OBJ text. written runs on over the files of one export and is compared
// with expected, the lines of them all, so the percentage does not start again with each mesh.
bool MeshManager::ExportOne(const std::string& name, const std::filesystem::path& given, uint64_t expected,
                            uint64_t& written)
{
    std::filesystem::path path = given;
    // "part.stp" becomes "part.obj", while a path without an extension is used as it is. ExportOBJ
    // applies the same rule when it looks for clashing targets, so the two must be changed
    // together.
    if (path.has_extension())
        path.replace_extension(".obj");
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    if (!ReadStoredTriangles(name, positions, indices))
    {
        Print(LOG_ERROR, "Mesh %s has no readable geometry: not exported", name.c_str());
        return false;
    }
    // The file replaces what is at the path only once it is whole, as a careful saver does.
    SB::ReplacingFile file(path);
    const size_t vertexCount = positions.size() / 3;
    const size_t indexCount = indices.size();
    bool cancelled = false;
    auto progress = [&]()
    {
        ++written;
        // The stored sizes may be lower than the real counts, hence the cap at 100; the maximum
        // with 1 keeps an expected count of 0 from dividing by zero.
        m_ioPercentage = std::min(100.0f, float(100.0 * double(written) / double(std::max<uint64_t>(expected, 1))));
        // Once seen, the cancel is remembered locally, so both loops and the clean-up below agree
        // on it.
        cancelled = cancelled || m_cancelIO;
        return !cancelled;
    };
    // Lines are gathered and handed over in pieces.
    std::string text = std::string(OBJ_MARK) + "\n";
    // Hands text over from 65536 characters on, or whatever is left when last is true. It returns
    // the state of the file, so the loops stop at the first failed write instead of formatting the
    // rest.
    const auto flush = [&](bool last)
    {
        if ((last || text.size() >= (size_t(1) << 16)) && file.Good())
        {
            file.Write(text.data(), text.size());
            text.clear();
        }
        return file.Good();
    };
    // Long enough for either kind of line: three floats of nine digits with sign and exponent take
    // up to 15 characters each, about 50 in a vertex line, and a face line is shorter.
    char line[160];
    for (size_t v = 0; v < vertexCount && flush(false); ++v)
    {
        const float* p = &positions[v * 3];
        // Nine significant digits give each float back as it was (a micrometre-sized mesh in
        // metres keeps its shape).
        const int length =
            std::snprintf(line, sizeof(line), "v %.9g %.9g %.9g\n", double(p[0]), double(p[1]), double(p[2]));
        text.append(line, size_t(length));
        if (!progress())
            break;
    }
    for (size_t t = 0; t + 2 < indexCount && !cancelled && flush(false); t += 3)
    {
        const uint32_t* corner = &indices[t];
        // OBJ counts vertices from 1, so the stored triangle 0, 1, 2 is written as "f 1 2 3".
        const int length = std::snprintf(line, sizeof(line), "f %u %u %u\n", corner[0] + 1, corner[1] + 1, corner[2] + 1);
        text.append(line, size_t(length));
        if (!progress())
            break;
    }
    // A cancelled export leaves what was at the path as it was; the cancel is used up.
    if (cancelled)
    {
        m_cancelIO = false;
        file.Abandon();
        return false;
    }
    std::error_code replaced;
    // The order matters: the remaining text is written, the file is finished, and then it takes
    // the place of the old one. A failure at any step skips the later ones, so an incomplete file
    // is not put at the path.
    if (flush(true) && file.Finish() && file.Replace(replaced))
        return true;
    Print(LOG_ERROR, "%s", file.Describe().c_str());
    return false;
}

// Recognises an earlier export by its first line, the mark that ExportOne writes. A file that
// cannot be opened or is shorter than the mark is not one. Binary mode keeps the line end as it is
// on disk.
bool MeshManager::IsOwnOBJ(const std::filesystem::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    const std::string mark = std::string(OBJ_MARK) + "\n";
    std::string head(mark.size(), '\0');
    const bool own = std::fread(head.data(), 1, head.size(), file) == head.size() && head == mark;
    std::fclose(file);
    return own;
}

// Checks the whole request before it writes anything, then exports mesh after mesh. The first
// failure or cancel ends the run, and files finished before that stay where they are.
bool MeshManager::ExportOBJ(const std::vector<std::string>& names, const std::vector<std::filesystem::path>& paths)
{
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        m_ioName.clear();
    }
    m_ioPercentage = 0.0f;
    m_ioFileCount = int32_t(paths.size());
    m_ioFilesStarted = 0;
    // Every way out passes through here, so a watcher waiting for 100 is released on a refusal too
    // and finds the result already set.
    auto finish = [this](bool succeeded)
    {
        m_ioSucceeded = succeeded;
        m_ioPercentage = 100.0f;
        return succeeded;
    };
    if (names.size() != paths.size())
    {
        Print(LOG_ERROR, "OBJ export refused: %zu mesh names for %zu paths", names.size(), paths.size());
        return finish(false);
    }
    if (m_db == nullptr && !names.empty())
        return finish(false);
    // Two meshes whose paths differ only by their extension would share one file, the second
    // written over the first: refused before anything is written.
    std::map<std::filesystem::path, size_t> targets;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        std::filesystem::path target = paths[i];
        if (target.has_extension())
            target.replace_extension(".obj");
        const auto [at, added] = targets.emplace(target, i);
        if (!added)
        {
            Print(LOG_ERROR, "OBJ export refused: meshes %s and %s would both be written to %s",
                  names[at->second].c_str(), names[i].c_str(), target.string().c_str());
            return finish(false);
        }
    }
    // Lines expected: the stored sizes, else the geometry's own counts.
    uint64_t expected = 0;
    for (const std::string& name : names)
    {
        // Starts at -1 so that a missing or negative record is told from a stored size of zero,
        // and the geometry is asked instead.
        std::pair<int32_t, int32_t> meta(-1, -1);
        if (!m_db->GetValue(m_db->ScopedKey(MeshRecords::META + name), meta) || meta.first < 0 || meta.second < 0)
        {
            const MeshGeometryRecord record =
                m_db->GetValue<MeshGeometryRecord>(m_db->ScopedKey(MeshRecords::GEOMETRY + name), MeshGeometryRecord());
            std::string error;
            // The counts are computed after CheckGeometry has accepted the record, since they
            // divide by its stride and index width. Unreadable geometry adds no lines here, and
            // ExportOne reports it when its turn comes.
            meta = MeshRecords::CheckGeometry(record, error)
                       ? std::pair<int32_t, int32_t>(record.vertexBytes / record.vertexStride / 4,
                                                     record.indexBytes / record.indexWidth / 3)
                       : std::pair<int32_t, int32_t>(0, 0);
        }
        // One line per vertex and one per triangle, as ExportOne counts them: 8 vertices and 12
        // triangles add 20.
        expected += uint64_t(meta.first) + uint64_t(meta.second);
    }
    uint64_t written = 0;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        ++m_ioFilesStarted;
        {
            std::lock_guard<std::mutex> lock(m_tableMutex);
            m_ioName = paths[i].filename().string();
        }
        if (!ExportOne(names[i], paths[i], expected, written))
            return finish(false);
        // Catches a cancel raised after the last line was counted, when the file was already being
        // finished. That file stays, but the run ends as cancelled and the flag is not left for
        // the next one.
        if (m_cancelIO.exchange(false))
            return finish(false);
    }
    return finish(true);
}

void MeshManager::SetMarchingCubesRoi(float minX, float minY, float minZ, float maxX, float maxY, float maxZ)
{
    m_roiMin = glm::vec3(minX, minY, minZ);
    m_roiMax = glm::vec3(maxX, maxY, maxZ);
}
