/*
 * Fetches, loads and draws the animated figures of 32 user slots and of the local user. On a
 * changed room state, Update scans the published addresses: a missing file is downloaded on the
 * pool, and a file already on disk is parsed there, after which a completion on the engine thread
 * stores the model and uploads it to GL. Models, buffers and textures are stored under a key made
 * from the file name, and a slot holds just that key, so slots with the same key share one copy.
 * Draw sets the current slot, placement, weights and GPU copies, which DrawScene, DrawNode and
 * DrawMesh then read, so those three depend on Draw having run first.
 */
#include "avatarmanager/avatarmanager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <tiny_gltf.h>

#include "avatarmanager/avatarmodel.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "online/urlconnectionpool.h"
#include "online/urlrequest.h"
#include "online/urlresponse.h"
#include "sbframework/camera.h"
#include "sbframework/framestats.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{

// The program-wide attribute names: the glTF attributes the manager feeds and the shader
// inputs they reach.
const std::pair<const char*, const char*> ATTRIBUTES[] = {
    {"POSITION", "a_pos"},       {"NORMAL", "a_normal"},      {"TEXCOORD_0", "a_uv"},     {"TARGET_0", "a_target0"},
    {"TARGET_1", "a_target1"},   {"TARGET_2", "a_target2"},   {"TARGET_3", "a_target3"},
};
// Entry i belongs to m_fedLocations[i], and the loops over it count to a literal 3, so a new entry
// needs the array and both loops changed with it.
const char* const FED_ATTRIBUTES[] = {"POSITION", "NORMAL", "TEXCOORD_0"};
// Entry i is fed from the morph target numbered m_targetIndices[i]; the order here therefore
// decides which target reaches which shader input.
const char* const TARGET_ATTRIBUTES[] = {"TARGET_0", "TARGET_1", "TARGET_2", "TARGET_3"};

// The base colour and normal textures use separate units because both stay bound during one draw
// call.
constexpr int32_t TEXTURE_UNIT = 10;
constexpr int32_t NORMAL_TEXTURE_UNIT = 11;
// A node walk deeper than this, or one visiting more nodes, stops: a graph shared by many
// paths would otherwise multiply the work of every frame.
constexpr int32_t MAX_NODE_DEPTH = 64;
// Depth alone does not bound the work: a chain of 20 nodes that each list the next one twice has
// over a million paths at a depth of only 20. This count stops such a walk after 4096 visits.
constexpr int32_t MAX_NODE_VISITS = 4096;

// The figure faces the other way and stands 0.648 lower than the head it is drawn at.
glm::mat4 FigureFrame()
{
    // Negating both x and z is a half turn about y and not a mirroring, so triangle winding is
    // kept. glm indexes by column first, so frame[3][1] is the y translation: a point (0.1, 1.0,
    // 0.2) becomes (-0.1, 0.352, -0.2).
    glm::mat4 frame(1.0f);
    frame[0][0] = -1.0f;
    frame[2][2] = -1.0f;
    frame[3][1] = -0.648f;
    return frame;
}

// Gives a node's local transform. A full 16-value matrix wins over the separate parts, and each
// part that is absent stays the identity, so a node with none of them leaves its parent's
// transform unchanged.
glm::mat4 NodeMatrix(const tinygltf::Node& node)
{
    if (node.matrix.size() == 16)
    {
        // The matrix starts uninitialised, which is fine only because the loop writes all 16
        // values. glTF and glm both store matrices by column, so the values are copied in order
        // without a transpose.
        glm::mat4 matrix;
        float* values = glm::value_ptr(matrix);
        for (size_t i = 0; i < 16; ++i)
            values[i] = float(node.matrix[i]);
        return matrix;
    }
    glm::mat4 t(1.0f), r(1.0f), s(1.0f);
    if (node.translation.size() == 3)
        t[3] = glm::vec4(float(node.translation[0]), float(node.translation[1]), float(node.translation[2]), 1.0f);
    // glTF stores a quaternion as x, y, z, w while this glm constructor takes w first, hence index
    // 3 in front. A stored [0, 1, 0, 0] becomes quat(0, 0, 1, 0), a half turn about y.
    if (node.rotation.size() == 4)
        r = glm::mat4_cast(glm::quat(float(node.rotation[3]), float(node.rotation[0]), float(node.rotation[1]),
                                     float(node.rotation[2])));
    if (node.scale.size() == 3)
    {
        s[0][0] = float(node.scale[0]);
        s[1][1] = float(node.scale[1]);
        s[2][2] = float(node.scale[2]);
    }
    // Scale applies first, then rotation, then translation. With a scale of 2 and a translation of
    // 1 along x, a vertex at x = 1 lands at 3; the reverse order would give 4.
    return t * r * s;
}

// One HTTP GET, bounded in size and time; the body on success.
bool Fetch(const std::string& address, std::string& body)
{
    // Polls a shared outcome until the callback reports or the deadline passes, so it blocks its
    // caller for up to MAX_DOWNLOAD_SECONDS. The caller's body is written only on success.
    URLConnectionPool* pool = URLConnectionPool::GetInstance();
    if (pool == nullptr)
        return false;
    // Shared between this function and the callback, so that a callback arriving after a timeout
    // still writes to live memory.
    struct Outcome
    {
        std::atomic<bool> done{false};
        bool succeeded = false;
        std::string body;
    };
    auto outcome = std::make_shared<Outcome>();
    std::shared_ptr<URLRequest> request = URLRequest::Create();
    request->SetURL(address);
    request->SetMethod(URLRequest::METHOD_GET);
    request->SetMaxBodyBytes(AvatarManager::MAX_DOWNLOAD_BYTES);
    request->SetCallback([outcome](std::shared_ptr<URLResponse> response) {
        if (response && response->Succeeded())
        {
            response->GetBodyAsString(outcome->body);
            outcome->succeeded = true;
        }
        // This store must come last: its release pairs with the acquire in the wait loop, which
        // makes the body and the succeeded flag visible to the waiting thread without a lock. It
        // is also reached for a failed or null response, so a failure ends the wait at once.
        outcome->done.store(true, std::memory_order_release);
    });
    pool->RunRequest(request);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(AvatarManager::MAX_DOWNLOAD_SECONDS);
    while (!outcome->done.load(std::memory_order_acquire))
    {
        // The steady clock is used so that a change of the system time can neither shorten nor
        // extend the limit.
        if (std::chrono::steady_clock::now() > deadline)
        {
            Print(0, "The avatar download from %s took too long.\n", address.c_str());
            pool->CancelRequest(request);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!outcome->succeeded)
        return false;
    body = std::move(outcome->body);
    return true;
}

} // namespace

AvatarManager::AvatarManager(Core* core) : m_core(core), m_pool(std::make_unique<TaskManager>())
{
    // The standard lets hardware_concurrency return 0 when the count is unknown, so
    // DefaultWorkerCount has to accept that value.
    m_pool->SetWorkerCount(TaskManager::DefaultWorkerCount(std::thread::hardware_concurrency()));
    m_program = SB::ShaderManager::GetInstance().GetShader("Avatar.fs", "Avatar.vs");
    // A program that did not link (its files missing) draws nothing and is asked nothing.
    GLint linked = GL_FALSE;
    if (m_program != nullptr && m_program->GetProgram() != 0 && m_program->GetProgram() != SB::Shader::NO_PROGRAM)
        glGetProgramiv(m_program->GetProgram(), GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE)
        m_program = nullptr;
    // Without a program every location becomes -1, the same value GL returns for an input the
    // program does not have, so the drawing code needs just one test for both cases.
    for (const auto& [gltfName, shaderName] : ATTRIBUTES)
        m_attributeLocations[gltfName] =
            m_program != nullptr ? int32_t(glGetAttribLocation(m_program->GetProgram(), shaderName)) : -1;
    for (size_t i = 0; i < 3; ++i)
        m_fedLocations[i] = m_attributeLocations[FED_ATTRIBUTES[i]];
    for (size_t i = 0; i < 4; ++i)
        m_targetLocations[i] = m_attributeLocations[TARGET_ATTRIBUTES[i]];
    if (m_program != nullptr)
    {
        m_uniforms.viewProjection = m_program->GetParameter("u_VP").location;
        m_uniforms.eyePosition = m_program->GetParameter("u_eyePosition").location;
        m_uniforms.world = m_program->GetParameter("u_W").location;
        m_uniforms.texture = m_program->GetParameter("u_texture").location;
        m_uniforms.normalTexture = m_program->GetParameter("u_normalTexture").location;
        m_uniforms.useNormalTexture = m_program->GetParameter("u_useNormalTexture").location;
        m_uniforms.weights = m_program->GetParameter("u_t").location;
    }
    // Sized once so that a slot checked against SLOT_COUNT can index it directly; an empty key
    // means the slot shows no figure.
    m_slotKeys.resize(SLOT_COUNT);
    // Only the local user's blink clock exists from the start. The clock of another slot is made
    // by the first Draw that shows it with a blinking expression.
    m_blinkTimers[-1] = NewBlinkTime();
}

AvatarManager::~AvatarManager()
{
    // Queued downloads and loads are dropped; a running one ends before its worker is joined.
    m_pool->Stop();
    // The pool goes before the GL names because its tasks and completions capture this manager and
    // use its members. The deletions below need the GL context to be current on this thread.
    m_pool.reset();
    for (auto& [key, views] : m_buffers)
        for (auto& [view, name] : views)
            glDeleteBuffers(1, &name);
    for (auto& [key, names] : m_textures)
        if (!names.empty())
            glDeleteTextures(GLsizei(names.size()), names.data());
}

float AvatarManager::NewBlinkTime()
{
    // A rand() of 0 gives 5 seconds and one of 32767 gives about 15, so figures whose clocks start
    // together soon blink apart.
    return 5.0f + float(std::rand()) * 0.00030518509f;
}

const std::string& AvatarManager::GetSlotKey(int32_t slot) const
{
    // Returning a reference needs an object that outlives the call, so every slot outside 0..31,
    // including -1, shares this one empty string.
    static const std::string none;
    return slot >= 0 && slot < SLOT_COUNT ? m_slotKeys[size_t(slot)] : none;
}

float AvatarManager::GetBlinkTimer(int32_t slot) const
{
    const auto found = m_blinkTimers.find(slot);
    // A clock that has just run out is also negative until the next Update renews it, so a
    // negative result does not by itself prove that the slot has no clock.
    return found == m_blinkTimers.end() ? -1.0f : found->second;
}

uint32_t AvatarManager::GetViewBuffer(int32_t slot, int32_t view) const
{
    // The own figure has no entry in m_slotKeys, so slot -1 is mapped to its fixed key here.
    const auto buffers = m_buffers.find(slot == -1 ? std::string(OWN_KEY) : GetSlotKey(slot));
    if (buffers == m_buffers.end())
        return 0;
    const auto name = buffers->second.find(view);
    return name != buffers->second.end() ? name->second : 0u;
}

bool AvatarManager::HasUserAvatar(int32_t slot) const
{
    // The own figure counts as present once a load has stored a model under OWN_KEY; a later
    // failed load does not remove it.
    if (slot == -1)
        return m_models.count(OWN_KEY) != 0;
    return slot >= 0 && slot < SLOT_COUNT && !m_slotKeys[size_t(slot)].empty();
}

struct AvatarManager::PendingLoad
{
    // The slot and name are constant after construction, so the worker and the engine thread can
    // both read them without a lock. Only claimed is contended, and it is atomic.
    PendingLoad(int32_t slot, std::string name) : slot(slot), name(std::move(name)) {}
    const int32_t slot;
    const std::string name;
    std::atomic<bool> claimed{false};
    // Set once the load's completion has run (engine thread only).
    bool finished = false;
};

// Belongs on the engine thread, since it runs completions and they make GL calls. It alternates
// between idling the pool and running completions because the three counters fall only in
// completions or in loads run here.
void AvatarManager::WaitForWork()
{
    RunUnclaimedLoads();
    while (m_downloading != 0 || m_loading != 0 || m_ownLoads != 0)
    {
        m_pool->WaitUntilIdle();
        m_pool->Update();
        // A download's completion may have queued a load.
        RunUnclaimedLoads();
    }
}

void AvatarManager::RunUnclaimedLoads()
{
    // A waiting caller would otherwise sleep while a worker is woken and scheduled for the
    // load, which on a busy machine takes longer than a small figure's parse. A load claimed
    // by a worker stops the run, so that the loads still complete in the order they were
    // queued.
    for (size_t i = 0; i < m_pendingLoads.size(); ++i)
    {
        const PendingLoadPtr load = m_pendingLoads[i];
        if (load->finished)
            continue;
        // The exchange both tests and takes the claim in one step, so exactly one of the two
        // threads parses the file. The worker's task for a load claimed here later finds it taken
        // and returns.
        if (load->claimed.exchange(true))
            break;
        const auto model = std::make_shared<tinygltf::Model>();
        bool parsed = false;
        std::string key;
        LoadAvatarModel(load->slot, load->name, model, parsed, key);
        FinishLoad(load->slot, key, model, parsed);
        load->finished = true;
    }
    // Erased after the loop and not inside it, as removing entries during the walk would shift the
    // indices it counts with.
    std::erase_if(m_pendingLoads, [](const PendingLoadPtr& load) { return load->finished; });
}

void AvatarManager::AddModel(int32_t slot, const std::string& name)
{
    // FinishLoad makes the same range test to undo this, and the two must stay alike or
    // WaitForWork would never see its counters reach zero. Own loads need a count instead of a bit
    // because several can be queued at once.
    if (slot >= 0 && slot < SLOT_COUNT)
        m_loading |= 1u << slot;
    else
        ++m_ownLoads;
    auto load = std::make_shared<PendingLoad>(slot, name);
    m_pendingLoads.push_back(load);
    // The task and m_pendingLoads share the load, so it stays alive whichever lets go first. The
    // list entry is added before the task is queued, so WaitForWork can find every load that has
    // not completed.
    m_pool->AddTask(std::make_unique<TaskManager::Task>([this, load](TaskManager::CompletionFunction& done) {
        // Run by WaitForWork already.
        if (load->claimed.exchange(true))
            return;
        auto model = std::make_shared<tinygltf::Model>();
        bool parsed = false;
        std::string key;
        LoadAvatarModel(load->slot, load->name, model, parsed, key);
        // Parsing ends on the worker; the rest is handed over because the stores and the GL
        // uploads belong to the engine thread. The model is held by shared pointer, so passing it
        // on copies no figure data.
        done = [this, load, key, model, parsed]
        {
            FinishLoad(load->slot, key, model, parsed);
            load->finished = true;
            std::erase(m_pendingLoads, load);
        };
    }));
}

// Runs on a worker or on the engine thread, so it touches no member data and reports only through
// its output arguments. The caller sets parsed to false beforehand, and each early return relies
// on that.
void AvatarManager::LoadAvatarModel(int32_t slot, const std::string& name, const ModelPtr& model, bool& parsed,
                                    std::string& key) const
{
    std::filesystem::path path;
    if (slot == -1)
    {
        path = SB::FileSystem::GetAbsolutePath(OWN_FILE, SB::Location::LocalAppData);
        key = OWN_KEY;
    }
    else
    {
        key = name;
        // The name is joined to the avatar folder below, so a name with path parts could lead out
        // of it. The key is already set at this point, which makes FinishLoad report the failure
        // as well.
        if (!SB::IsPlainFileName(name))
        {
            Print(0, "Err: %s is not a plain file name\n", name.c_str());
            return;
        }
        path = SB::FileSystem::GetAbsolutePath(std::filesystem::path(FOLDER) / name, SB::Location::LocalAppData);
    }
    // A user who never chose a figure has no file: nothing to load, nothing to report.
    if (slot == -1 && !std::filesystem::exists(path))
    {
        // An empty key tells FinishLoad that there was simply no file, so it keeps quiet instead
        // of printing a failure.
        key.clear();
        return;
    }
    tinygltf::TinyGLTF loader;
    // Has to be set before the file is parsed, because the loader calls it for the images it meets
    // while parsing.
    loader.SetImageLoader(&Avatar::LoadPlausibleImage, nullptr);
    const Avatar::ExternalFiles files(loader, path);
    std::string error, warning;
    parsed = Avatar::LoadBinaryGltfFile(loader, *model, path, error, warning);
    if (!warning.empty())
        Print(0, "Warn: %s\n", warning.c_str());
    if (!error.empty())
        Print(0, "Err: %s\n", error.c_str());
    // A file from a peer is drawn only once every index and range it uses has been checked.
    std::string problem;
    if (parsed && !Avatar::CheckAvatarModel(*model, problem))
    {
        Print(0, "Err: %s\n", problem.c_str());
        parsed = false;
    }
}

void AvatarManager::FinishLoad(int32_t slot, const std::string& key, const ModelPtr& model, bool parsed)
{
    // The in-flight mark is taken back before the result is looked at, so a failed load also frees
    // its slot for a later scan and lets WaitForWork end.
    if (slot >= 0 && slot < SLOT_COUNT)
        m_loading &= ~(1u << slot);
    else
        --m_ownLoads;
    if (!parsed)
    {
        if (!key.empty())
            Print(0, "Failed to load the avatar.\n");
        // Leaving before any store is touched keeps the figure that the slot or the local user
        // showed until now.
        return;
    }
    if (slot >= 0 && slot < SLOT_COUNT)
        m_slotKeys[size_t(slot)] = key;
    else
        ++m_ownLoadsSucceeded;
    // Replaces an earlier model under the same key, as happens for each reload of the own figure.
    // The two uploads follow in the same call, so no Draw can see the new model with the old
    // buffers.
    m_models[key] = model;
    UploadBuffers(key, *model);
    UploadTextures(key, *model);
}

void AvatarManager::UploadBuffers(const std::string& key, const tinygltf::Model& model)
{
    // A model that replaces another under the same key gives its GPU copies back first.
    if (auto old = m_buffers.find(key); old != m_buffers.end())
    {
        std::vector<GLuint> oldNames;
        oldNames.reserve(old->second.size());
        for (auto& [view, name] : old->second)
            oldNames.push_back(name);
        if (!oldNames.empty())
            glDeleteBuffers(GLsizei(oldNames.size()), oldNames.data());
    }
    // Maps a view's index to its buffer name. Every view gets an entry, so a lookup fails only for
    // an index the model does not have, such as the -1 of an accessor without a view.
    std::map<int32_t, uint32_t> views;
    std::vector<GLuint> names(model.bufferViews.size());
    if (!names.empty())
        glGenBuffers(GLsizei(names.size()), names.data());
    // Views that a sparse accessor writes over go up as ViewBytes makes them; the others
    // straight from the file's buffer, without a copy.
    std::vector<bool> sparse(model.bufferViews.size(), false);
    // Collects the views to patch in one pass over the accessors, since a view does not know which
    // accessors refer to it.
    for (const tinygltf::Accessor& accessor : model.accessors)
        if (accessor.sparse.isSparse && accessor.bufferView >= 0 && size_t(accessor.bufferView) < sparse.size())
            sparse[size_t(accessor.bufferView)] = true;
    for (size_t v = 0; v < model.bufferViews.size(); ++v)
    {
        const tinygltf::BufferView& view = model.bufferViews[v];
        // A view without a target still holds data the drawing binds as it needs.
        const GLenum target = view.target != 0 ? GLenum(view.target) : GL_ARRAY_BUFFER;
        glBindBuffer(target, names[v]);
        if (sparse[v])
        {
            const std::vector<uint8_t> bytes = Avatar::ViewBytes(model, int32_t(v));
            glBufferData(target, GLsizeiptr(bytes.size()), bytes.data(), GL_STATIC_DRAW);
        }
        else
            glBufferData(target, GLsizeiptr(view.byteLength),
                         model.buffers[size_t(view.buffer)].data.data() + view.byteOffset, GL_STATIC_DRAW);
        glBindBuffer(target, 0);
        // The indices arrive in ascending order, so the end of the map is always the right hint
        // and each insertion takes constant time.
        views.emplace_hint(views.end(), int32_t(v), names[v]);
    }
    m_buffers[key] = std::move(views);
}

void AvatarManager::UploadTextures(const std::string& key, const tinygltf::Model& model)
{
    // The list keeps one name per glTF texture in the same order, so a material's texture index is
    // also the index here. A reference is used so that a reload frees the old names and fills the
    // same entry.
    std::vector<uint32_t>& names = m_textures[key];
    if (!names.empty())
        glDeleteTextures(GLsizei(names.size()), names.data());
    names.assign(model.textures.size(), 0u);
    if (names.empty())
        return;
    glGenTextures(GLsizei(names.size()), names.data());
    glActiveTexture(GL_TEXTURE0 + TEXTURE_UNIT);
    // Rows of 1- and 3-channel images of odd width are not padded to four bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (size_t i = 0; i < model.textures.size(); ++i)
    {
        glBindTexture(GL_TEXTURE_2D, names[i]);
        // No mipmaps are uploaded, and GL's default minifying filter expects them; without this
        // line the texture would be incomplete and could not be sampled properly.
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        const int32_t source = model.textures[i].source;
        // A texture without an image keeps its generated name, so that the entries after it stay
        // at their own indices.
        if (source < 0)
            continue;
        const tinygltf::Image& image = model.images[size_t(source)];
        const GLenum format = image.component == 1   ? GL_RED
                              : image.component == 2 ? GL_RG
                              : image.component == 3 ? GL_RGB
                                                     : GL_RGBA;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, format,
                     image.bits == 16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, image.image.data());
    }
    // Four is GL's default, which other upload code may count on.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Blocks for the whole transfer. For another user it runs on a worker and returns right after
// writing the file, before it reaches the configuration or AddModel, whose lists belong to the
// engine thread.
bool AvatarManager::DownloadAvatar(const std::string& address, uint8_t version, int32_t slot, bool forAnotherUser)
{
    if (!Avatar::IsFetchableAddress(address))
    {
        Print(0, "The avatar address %s is not an http(s) address of a file.\n", address.c_str());
        return false;
    }
    std::string body;
    if (!Fetch(address, body))
        return false;
    const std::filesystem::path folder = SB::FileSystem::GetAbsolutePath(FOLDER, SB::Location::LocalAppData);
    if (!SB::FileSystem::IsDirectory(folder, SB::Location::LocalAppData))
        SB::FileSystem::MkDir(folder);
    // Written aside and renamed, so that a cut write never leaves a file that later scans
    // would take for a complete figure.
    if (forAnotherUser)
        return SB::WriteFileChecked(std::filesystem::path(FOLDER) / Avatar::GetFileName(address, version),
                                    SB::Location::LocalAppData, body, "avatar");
    if (!SB::WriteFileChecked(OWN_FILE, SB::Location::LocalAppData, body, "avatar"))
        return false;
    int32_t newVersion = 0;
    if (ConfigManager::GetStringVariable("avatarGlbURL") != address)
        ConfigManager::SetStringVariable("avatarGlbURL", address);
    else
        newVersion = (ConfigManager::GetIntVariable("avatarGlbVersion") + 1) % 256;
    ConfigManager::SetIntVariable("avatarGlbVersion", newVersion);
    AddModel(slot, "");
    return true;
}

void AvatarManager::Update(float seconds)
{
    // Runs first so that finished downloads and loads have cleared their bits before the scan
    // below tests them.
    m_pool->Update();
    for (auto& [slot, timer] : m_blinkTimers)
    {
        // A clock passes below zero for one frame and is renewed in the next: 0.01 less a step of
        // 0.016 leaves -0.006, and the following Update draws a new time.
        if (timer >= 0.0f)
            timer -= seconds;
        else
            timer = NewBlinkTime();
    }
    // Completions and blink clocks above still work without a core; only the scan of the room
    // needs one.
    if (m_core == nullptr)
        return;
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    StateSync::WorldState* world = m_core->GetWorldState();
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    if (client == nullptr || world == nullptr)
        return;
    const int32_t own = client->GetUserId();
    const int32_t narrationState = narration != nullptr ? narration->GetState() : NarrationPlayer::STATE_IDLE;
    // The scan runs for a connected user with an id of 1 or more, or while a narration is playing
    // or paused.
    if (!(own >= 1 || narrationState == NarrationPlayer::STATE_PLAYING ||
          narrationState == NarrationPlayer::STATE_PAUSED))
        return;
    if (!world->GetChanged())
        return;
    const uint32_t occupied = client->GetClientSlots();
    std::vector<std::string> addresses;
    world->GetSection(StateSync::WorldState::SECTION_USER_AVATAR_URLS, addresses);
    // The section may hold fewer entries than there are slots; the missing ones become empty
    // addresses, which the loop passes over.
    addresses.resize(SLOT_COUNT);
    if (addresses[0].empty())
        m_slotKeys[0].clear();
    for (int32_t i = 0; i < SLOT_COUNT; ++i)
    {
        const uint32_t bit = 1u << i;
        // Passes over the local user's own slot, slots without an address, slots with no client
        // and slots with work in flight. Slot 0 is exempt from the client test, so its address
        // alone decides.
        if ((own >= 1 && i == own) || addresses[size_t(i)].empty() || (i >= 1 && (occupied & bit) == 0) ||
            ((m_downloading | m_loading) & bit) != 0)
            continue;
        // Addresses come from peers: only http(s) files are fetched.
        const std::string& address = addresses[size_t(i)];
        if (!Avatar::IsFetchableAddress(address))
            continue;
        const uint8_t version =
            world->GetBlockValue<uint8_t>(StateSync::WorldState::StateBlock::USER_AVATAR_VERSIONS + uint32_t(i));
        const std::string name = Avatar::GetFileName(address, version);
        // The name carries both address and version, so an existing file is already the right one.
        // A download only writes the file; it is a later scan that comes through here and queues
        // the load.
        if (SB::FileSystem::IsFile(std::filesystem::path(FOLDER) / name, SB::Location::LocalAppData))
        {
            if (m_slotKeys[size_t(i)] == name)
                continue;
            // Another slot, or this one earlier, has loaded the same file, so the slot just points
            // at the stored model without parsing it again.
            if (m_models.count(name) != 0)
                m_slotKeys[size_t(i)] = name;
            else
                AddModel(i, name);
            continue;
        }
        // Set before the task is queued, so that a scan in the next frames does not start the same
        // download twice.
        m_downloading |= bit;
        m_pool->AddTask(std::make_unique<TaskManager::Task>([this, address, version, i, bit](TaskManager::CompletionFunction& done) {
            DownloadAvatar(address, version, i, true);
            // The bit is cleared whether or not the download succeeded. After a failure the file
            // is still missing, so the next scan tries again.
            done = [this, bit] { m_downloading &= ~bit; };
        }));
    }
}

const std::string& AvatarManager::CurrentKey() const
{
    static const std::string own = OWN_KEY;
    // Depends on m_currentSlot, so Draw has to set that before it asks for the key.
    return m_currentSlot < 0 ? own : GetSlotKey(m_currentSlot);
}

void AvatarManager::Draw(const SB::Camera& camera, int32_t slot, const glm::mat4& transform, float voiceLevel,
                         int32_t emotion)
{
    m_currentSlot = slot;
    m_placement = transform;
    // The finite test comes first because clamping would let NaN through to the shader. A level of
    // 0.3 gives 0.6, and 0.5 or more gives the full 1.
    m_voice = std::isfinite(voiceLevel) ? std::clamp(2.0f * voiceLevel, 0.0f, 1.0f) : 0.0f;
    if (m_program == nullptr)
        return;
    m_program->Use();
    // A location of -1 is ignored by GL, as a program without the input wants.
    const glm::mat4 viewProjection = camera.GetProjectionMatrix() * camera.GetViewMatrix();
    glUniformMatrix4fv(m_uniforms.viewProjection, 1, GL_FALSE, glm::value_ptr(viewProjection));
    glUniform3fv(m_uniforms.eyePosition, 1, glm::value_ptr(camera.GetPosition()));
    glUniform1i(m_uniforms.texture, TEXTURE_UNIT);
    glUniform1i(m_uniforms.normalTexture, NORMAL_TEXTURE_UNIT);
    const auto found = m_models.find(CurrentKey());
    if (CurrentKey().empty() || found == m_models.end())
        return;
    const auto buffers = m_buffers.find(CurrentKey());
    const auto textures = m_textures.find(CurrentKey());
    // Pointers into the maps stay valid while other figures are added, since neither map moves its
    // values on insertion. They are looked up again for each Draw, so they always belong to the
    // current slot.
    m_currentBuffers = buffers != m_buffers.end() ? &buffers->second : nullptr;
    m_currentTextures = textures != m_textures.end() ? &textures->second : nullptr;
    if (m_currentBuffers == nullptr)
        return;
    const Avatar::Expression expression = Avatar::GetExpression(emotion);
    m_targetIndices = expression.targets;
    m_weights = expression.weights;
    if (expression.blink)
    {
        // Only weight y follows the clock. A slot drawn for the first time gets a clock here and
        // keeps the expression's own y for this one draw.
        auto timer = m_blinkTimers.find(slot);
        if (timer == m_blinkTimers.end())
            m_blinkTimers[slot] = NewBlinkTime();
        else
            m_weights.y = Avatar::BlinkWeight(timer->second);
    }
    // The shader's output is written without the linear to sRGB conversion. The conversion is then
    // switched on, not put back to its former state, so the code that draws next finds it enabled.
    glDisable(GL_FRAMEBUFFER_SRGB);
    DrawScene(*found->second);
    glEnable(GL_FRAMEBUFFER_SRGB);
}

void AvatarManager::DrawScene(const tinygltf::Model& model)
{
    const tinygltf::Scene& scene = model.scenes[size_t(model.defaultScene < 0 ? 0 : model.defaultScene)];
    // Both are reset for each figure: a mesh left from the previous one would index the wrong
    // model, and the visit budget is shared by all root nodes of this draw.
    m_blendedMesh = -1;
    m_nodeBudget = MAX_NODE_VISITS;
    // The figure's own turn and drop apply first and the caller's placement second, so the drop
    // runs along the head's own y axis.
    const glm::mat4 base = m_placement * FigureFrame();
    for (int root : scene.nodes)
        DrawNode(model, root, base, 0);
    // Blending mixes with what is already in the framebuffer, so the mesh set aside by DrawNode is
    // drawn after the opaque ones.
    if (m_blendedMesh >= 0)
    {
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        DrawMesh(model, m_blendedMesh, m_blendedMatrix);
        glDisable(GL_BLEND);
    }
}

void AvatarManager::DrawNode(const tinygltf::Model& model, int32_t nodeIndex, const glm::mat4& parent, int32_t depth)
{
    // Roots have depth 0, so levels 0 to 64 are drawn. This test also ends the walk if a node
    // leads back to itself.
    if (depth > MAX_NODE_DEPTH || m_nodeBudget <= 0)
        return;
    --m_nodeBudget;
    const tinygltf::Node& node = model.nodes[size_t(nodeIndex)];
    const glm::mat4 world = parent * NodeMatrix(node);
    if (node.mesh >= 0)
    {
        const tinygltf::Mesh& mesh = model.meshes[size_t(node.mesh)];
        // The first primitive's material decides for the whole mesh, which fits DrawMesh, as that
        // draws just the first primitive.
        const int32_t material = mesh.primitives.empty() ? -1 : mesh.primitives.front().material;
        if (material >= 0 && model.materials[size_t(material)].alphaMode == "BLEND")
        {
            m_blendedMesh = node.mesh;
            m_blendedMatrix = world;
        }
        else
            DrawMesh(model, node.mesh, world);
    }
    for (int child : node.children)
        DrawNode(model, child, world, depth + 1);
}

// The location must not be negative, since it is cast to unsigned; both callers test it first.
// Each location switched on is added to the list, from which DrawMesh switches it off again.
void AvatarManager::FeedAttribute(const tinygltf::Model& model, int32_t accessorIndex, int32_t location,
                                  const std::map<int32_t, uint32_t>& buffers, std::vector<int32_t>& enabled) const
{
    const tinygltf::Accessor& accessor = model.accessors[size_t(accessorIndex)];
    const auto buffer = buffers.find(accessor.bufferView);
    // This also covers an accessor without a view: its index of -1 is not in the map, so the view
    // lookup below is never made with it.
    if (buffer == buffers.end())
        return;
    // Has to precede the pointer call, which records the buffer bound at that moment. The last
    // argument is then an offset into that buffer and not an address.
    glBindBuffer(GL_ARRAY_BUFFER, buffer->second);
    glVertexAttribPointer(GLuint(location), GLint(Avatar::ComponentCount(accessor.type)), GLenum(accessor.componentType),
                          accessor.normalized ? GL_TRUE : GL_FALSE,
                          accessor.ByteStride(model.bufferViews[size_t(accessor.bufferView)]),
                          reinterpret_cast<const void*>(uintptr_t(accessor.byteOffset)));
    glEnableVertexAttribArray(GLuint(location));
    enabled.push_back(location);
}

void AvatarManager::DrawMesh(const tinygltf::Model& model, int32_t meshIndex, const glm::mat4& world)
{
    const tinygltf::Mesh& mesh = model.meshes[size_t(meshIndex)];
    // A primitive without indices is passed over as well, because the draw call below reads its
    // vertices through an index buffer.
    if (mesh.name == "Wolf3D_Hands" || mesh.primitives.empty() || mesh.primitives.front().indices < 0)
        return;
    const tinygltf::Primitive& primitive = mesh.primitives.front();
    const std::map<int32_t, uint32_t>& buffers = *m_currentBuffers;
    std::vector<int32_t> enabled;
    for (size_t i = 0; i < 3; ++i)
    {
        const auto attribute = primitive.attributes.find(FED_ATTRIBUTES[i]);
        if (attribute != primitive.attributes.end() && m_fedLocations[i] >= 0)
            FeedAttribute(model, attribute->second, m_fedLocations[i], buffers, enabled);
    }
    const bool morphs = !primitive.targets.empty();
    if (morphs)
        for (size_t i = 0; i < 4; ++i)
        {
            // The input's constant value is set to zero before an array is fed, because GL uses
            // that constant whenever no array is enabled for the input. Otherwise a value left
            // from an earlier draw could move the vertices.
            const int32_t location = m_targetLocations[i];
            if (location < 0)
                continue;
            // A target the figure lacks moves nothing.
            glVertexAttrib3f(GLuint(location), 0.0f, 0.0f, 0.0f);
            const size_t target = size_t(m_targetIndices[i]);
            if (target >= primitive.targets.size())
                continue;
            const auto position = primitive.targets[target].find("POSITION");
            if (position != primitive.targets[target].end())
                FeedAttribute(model, position->second, location, buffers, enabled);
        }
    glUniformMatrix4fv(m_uniforms.world, 1, GL_FALSE, glm::value_ptr(world));
    // Only x is scaled by the voice: with a weight of 0.5 and a voice of 0.6 the shader gets 0.3,
    // and silence gives 0. A mesh without targets gets all zeros, so values left on its target
    // inputs have no effect.
    const glm::vec4 targetWeights =
        morphs ? glm::vec4(std::fabs(m_weights.x * m_voice), m_weights.y, m_weights.z, m_weights.w) : glm::vec4(0.0f);
    // Recorded for morphing meshes only, so a mesh drawn later without targets does not overwrite
    // it with zeros.
    if (morphs)
        m_lastTargetWeights = targetWeights;
    glUniform4fv(m_uniforms.weights, 1, glm::value_ptr(targetWeights));
    int32_t normalTexture = -1, baseTexture = -1;
    if (primitive.material >= 0)
    {
        const tinygltf::Material& material = model.materials[size_t(primitive.material)];
        normalTexture = material.normalTexture.index;
        baseTexture = material.pbrMetallicRoughness.baseColorTexture.index;
    }
    glUniform1i(m_uniforms.useNormalTexture, normalTexture >= 0 ? 1 : 0);
    const bool haveTextures = m_currentTextures != nullptr;
    if (normalTexture >= 0 && haveTextures)
    {
        glActiveTexture(GL_TEXTURE0 + NORMAL_TEXTURE_UNIT);
        glBindTexture(GL_TEXTURE_2D, (*m_currentTextures)[size_t(normalTexture)]);
    }
    // The base unit is made active last, since the first unbinding after the draw call acts on
    // whichever unit is active.
    glActiveTexture(GL_TEXTURE0 + TEXTURE_UNIT);
    if (baseTexture >= 0 && haveTextures)
        glBindTexture(GL_TEXTURE_2D, (*m_currentTextures)[size_t(baseTexture)]);
    const tinygltf::Accessor& indices = model.accessors[size_t(primitive.indices)];
    const auto indexBuffer = buffers.find(indices.bufferView);
    if (indexBuffer != buffers.end())
    {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer->second);
        // A negative mode means the file gave none, for which triangles are drawn.
        glDrawElements(primitive.mode < 0 ? GL_TRIANGLES : GLenum(primitive.mode), GLsizei(indices.count),
                       GLenum(indices.componentType), reinterpret_cast<const void*>(uintptr_t(indices.byteOffset)));
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    if (normalTexture >= 0 && haveTextures)
    {
        glActiveTexture(GL_TEXTURE0 + NORMAL_TEXTURE_UNIT);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // Enabled arrays stay on in GL after the draw call, so they are switched off here; the next
    // mesh may lack one of them and would otherwise read this mesh's buffer.
    for (int32_t location : enabled)
        glDisableVertexAttribArray(GLuint(location));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    SB::FrameStats::GetInstance().AddDrawCall();
    SB::FrameStats::GetInstance().AddTriangles(int32_t(indices.count / 3));
}
