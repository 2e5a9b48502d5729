#pragma once
// AvatarManager shows the people of a shared room as animated figures: glTF 2.0 binary files
// kept in "avatars" below LocalAppData. The local user's own figure is "avatars/avatar.glb",
// replaced by DownloadAvatar from an address of the user's choice (the address and a version
// byte travel to the room through the configuration); every other user's figure is fetched
// once per published address and version, under a file name that carries both, and drawn at
// that user's head. A figure opens its mouth with the voice level, blinks at random and
// shows one of five expressions, all through four morph targets fed per draw.
//
// Figures come from peers, so every file is untrusted: addresses other than http(s) are not
// fetched, downloads are bounded in size and time, and a model whose indices, ranges, counts
// or images do not hold together (CheckAvatarModel) is refused before anything reaches GL.
//
// Thread safety: Update, Draw, HasUserAvatar and AddModel belong to the engine thread, as do
// every store and GL call. Downloads for other users and parsing run on the manager's private
// pool; their completions run in Update. DownloadAvatar for the local user blocks its caller
// until the transfer ends.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

class Core;
class TaskManager;

namespace SB
{
class Camera;
class Shader;
} // namespace SB

namespace tinygltf
{
class Model;
}

namespace Avatar
{

// The expression of a figure, as the room shares it; Draw also takes INACTIVE.
enum Emotion : int32_t
{
    NEUTRAL = 0,
    HAPPY = 1,
    SAD = 2,
    ANGRY = 3,
    PARTY = 4,
    INACTIVE = 5,
};

// The four morph targets of a draw and their weights; blink says whether weight y follows
// the blink clock.
struct Expression
{
    std::array<int32_t, 4> targets;
    glm::vec4 weights;
    bool blink;
};

// The expression of an emotion; values not listed draw like NEUTRAL.
Expression GetExpression(int32_t emotion);
// Weight y of a blinking figure whose blink clock shows `timer` seconds: the eyes close
// while it runs from 0.4 to 0.2 s and open again until 0.
float BlinkWeight(float timer);
// The x weight that reaches the shader: |x times the voice|, the voice being twice the level
// clamped to 0..1.
float VoiceWeight(float x, float level);

// The file name of another user's figure: the address's last segment up to and including
// its last dot (or whole, without one), then the version in decimal, then ".glb".
std::string GetFileName(const std::string& address, uint8_t version);
// Whether a peer's address may be fetched: http or https, short enough, no control bytes,
// and a file name that stays inside the avatar folder.
bool IsFetchableAddress(const std::string& address);

// Whether the model can be drawn without reading outside any of its arrays, buffers or
// images: every index, range and count the drawing path uses is checked. On failure,
// `problem` says what is wrong.
bool CheckAvatarModel(const tinygltf::Model& model, std::string& problem);

} // namespace Avatar

class AvatarManager
{
public:
    // The folder below LocalAppData, and the local user's own figure in it.
    static constexpr const char* FOLDER = "avatars";
    static constexpr const char* OWN_FILE = "avatars/avatar.glb";
    static constexpr const char* OWN_KEY = "avatar";
    // Limits of one download.
    static constexpr uint64_t MAX_DOWNLOAD_BYTES = 64ull << 20;
    static constexpr int MAX_DOWNLOAD_SECONDS = 120;
    static constexpr int SLOT_COUNT = 32;

    // REQUIRES: a current GL context (the program is built here). core may be null in tools
    // that only load and draw figures.
    explicit AvatarManager(Core* core);
    ~AvatarManager();
    AvatarManager(const AvatarManager&) = delete;
    AvatarManager& operator=(const AvatarManager&) = delete;

    // Queues loading a figure: slot -1 the local user's own file, any other slot the named
    // file in the avatar folder. The slot's figure changes once the load has completed.
    void AddModel(int32_t slot, const std::string& name = "");
    // Fetches a figure and stores it; true when the download succeeded and was stored. For
    // the local user (forAnotherUser false) the address and a new version go to the
    // configuration and the figure is loaded; for another user only the file is written.
    bool DownloadAvatar(const std::string& address, uint8_t version = 0, int32_t slot = -1,
                        bool forAnotherUser = false);
    // Draws one figure (slot -1 the local user's own) at the transform.
    void Draw(const SB::Camera& camera, int32_t slot, const glm::mat4& transform, float voiceLevel,
              int32_t emotion);
    // Slot -1: the own figure is loaded; 0..31: the slot shows a figure.
    bool HasUserAvatar(int32_t slot) const;
    // The per-frame step: completions, blink clocks, and on changed room states the scan
    // that fetches and loads the figures of the room's users.
    void Update(float seconds);

    // What the drawing path sees, for tests and tools.
    const std::string& GetSlotKey(int32_t slot) const;
    uint32_t GetDownloadingMask() const { return m_downloading; }
    uint32_t GetLoadingMask() const { return m_loading; }
    // The blink clock of a slot, or a negative value when it has none.
    float GetBlinkTimer(int32_t slot) const;
    void SetBlinkTimer(int32_t slot, float seconds) { m_blinkTimers[slot] = seconds; }
    // The target indices and "u_t" of the last mesh drawn with morph targets.
    const std::array<int32_t, 4>& GetTargetIndices() const { return m_targetIndices; }
    const glm::vec4& GetLastTargetWeights() const { return m_lastTargetWeights; }
    // The GL buffer holding a buffer view of a slot's figure (slot -1 the own one), or 0.
    uint32_t GetViewBuffer(int32_t slot, int32_t view) const;
    // How many loads of the own figure have succeeded (a failed one keeps the earlier figure).
    uint32_t GetOwnLoadsSucceeded() const { return m_ownLoadsSucceeded; }
    // Waits until every queued download and load has run its completion (tests, tools).
    // Loads no worker has started yet, queued after none that one has, run on the calling
    // thread instead of waiting for a worker to wake up for them.
    void WaitForWork();

private:
    using ModelPtr = std::shared_ptr<tinygltf::Model>;
    // A queued load: run once, by the worker or by WaitForWork, whichever claims it first.
    struct PendingLoad;
    using PendingLoadPtr = std::shared_ptr<PendingLoad>;

    static float NewBlinkTime();
    void LoadAvatarModel(int32_t slot, const std::string& name, const ModelPtr& model, bool& parsed,
                         std::string& key) const;
    void FinishLoad(int32_t slot, const std::string& key, const ModelPtr& model, bool parsed);
    // Runs the loads no worker has claimed, in their order, on this thread, up to the first
    // one a worker has; drops the finished ones from the list.
    void RunUnclaimedLoads();
    void UploadBuffers(const std::string& key, const tinygltf::Model& model);
    void UploadTextures(const std::string& key, const tinygltf::Model& model);
    void DrawScene(const tinygltf::Model& model);
    void DrawNode(const tinygltf::Model& model, int32_t node, const glm::mat4& parent, int32_t depth);
    void DrawMesh(const tinygltf::Model& model, int32_t mesh, const glm::mat4& world);
    void FeedAttribute(const tinygltf::Model& model, int32_t accessor, int32_t location,
                       const std::map<int32_t, uint32_t>& buffers, std::vector<int32_t>& enabled) const;
    const std::string& CurrentKey() const;

    Core* m_core = nullptr;
    std::unique_ptr<TaskManager> m_pool;
    std::map<std::string, std::map<int32_t, uint32_t>> m_buffers;
    std::map<std::string, int32_t> m_attributeLocations;
    SB::Shader* m_program = nullptr;
    // Looked up once: the fed attributes' and the targets' locations and the uniforms'.
    std::array<int32_t, 3> m_fedLocations{-1, -1, -1};
    std::array<int32_t, 4> m_targetLocations{-1, -1, -1, -1};
    struct Uniforms
    {
        int32_t viewProjection = -1;
        int32_t eyePosition = -1;
        int32_t world = -1;
        int32_t texture = -1;
        int32_t normalTexture = -1;
        int32_t useNormalTexture = -1;
        int32_t weights = -1;
    } m_uniforms;
    std::array<int32_t, 4> m_targetIndices{0, 2, 0, 0};
    std::vector<std::string> m_slotKeys;
    std::unordered_map<std::string, std::vector<uint32_t>> m_textures;
    std::unordered_map<std::string, ModelPtr> m_models;
    std::unordered_map<int32_t, float> m_blinkTimers;
    // The loads queued and not completed yet, in their order.
    std::vector<PendingLoadPtr> m_pendingLoads;
    uint32_t m_downloading = 0;
    uint32_t m_loading = 0;
    // Loads of the own figure in flight (it has no slot bit).
    int32_t m_ownLoads = 0;
    uint32_t m_ownLoadsSucceeded = 0;
    // Node visits left in the current draw.
    int32_t m_nodeBudget = 0;
    int32_t m_currentSlot = -1;
    // The GPU copies of the figure being drawn (null when it has none).
    const std::map<int32_t, uint32_t>* m_currentBuffers = nullptr;
    const std::vector<uint32_t>* m_currentTextures = nullptr;
    int32_t m_blendedMesh = -1;
    glm::mat4 m_blendedMatrix{1.0f};
    glm::mat4 m_placement{1.0f};
    glm::vec4 m_weights{0.0f};
    float m_voice = 0.0f;
    glm::vec4 m_lastTargetWeights{0.0f};
};
