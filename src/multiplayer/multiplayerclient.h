#pragma once
// MultiplayerClient is the session client through which every feature publishes shared
// state to the other users of a room, and through which it learns the session's state,
// the local user's slot and the occupied slots.
//
// So far it offers what the shared user geometry and the card restore need; the session
// itself (connecting, packets, the room server) is built with the multiplayer subsystem,
// which sets the state, slot and slot mask. Without a session the state is not connected,
// the slot 0 and no slot occupied.
//
// Publishing (Update<Item>): in the states initialised, connected and recording the item's
// u32 state type id and its value are appended to the pending update bytes, which the
// session sends as one state-update packet (GetPendingUpdate); not connected or paused,
// the value is written into the local world state instead.
//
// Thread safety: none; used on the engine thread, except the supplemental image
// (UpdateSupplementalImage, GetSupplementalImage), which task-pool workers publish too: its
// world-state section is written and read under the client's own lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"

class Raster;

namespace SB
{
class FileHandle;
}

namespace StateSync
{
class WorldState;
}

namespace Network
{
struct TCPPacketHeader;
}

class MultiplayerClient
{
public:
    enum State
    {
        STATE_NOT_CONNECTED = 0,
        STATE_INITIALISED = 1,
        STATE_CONNECTED = 2,
        STATE_RECORDING = 3,
        STATE_PAUSED = 4,
    };
    // The shared-state item type of a user's geometry text.
    static constexpr int32_t STATE_TYPE_USER_GEOMETRY = 505;

    // worldState (may be null) receives what is stored outside a session.
    explicit MultiplayerClient(StateSync::WorldState* worldState = nullptr) : m_worldState(worldState) {}
    virtual ~MultiplayerClient() = default;

    // One of State.
    int32_t GetState() const { return m_state; }
    // Connected or recording.
    bool IsActiveState() const { return m_state == STATE_CONNECTED || m_state == STATE_RECORDING; }
    // The local user's slot, 0 to 31.
    int32_t GetUserId() const { return m_userId; }
    // Bit i set: slot i is occupied.
    uint32_t GetClientSlots() const { return m_clientSlots; }

    // Publishes the text as the local user's UserGeometry item. Outside a session it is
    // stored as entry 0 of the world state's user-geometry list instead; in a session, until
    // the transport exists, it lands in the local world state under the user's own slot, as
    // the room would hand it back.
    void UpdateUserGeometry(const std::string& text);
    // Publishes one render's values (JSON text) of the main or of the attached project. Until
    // the transport exists the text lands in the local world state's item.
    void UpdateShaderUniforms(const std::string& text);
    void UpdateAttachedShaderUniforms(const std::string& text);
    // Publishes the active variant of the current render of the main or of the attached
    // project (a cut plane switches its option on). Until the transport exists the number
    // lands in the local world state's item.
    void UpdateShaderVariant(int variant);
    void UpdateAttachedShaderVariant(int variant);

    // The volume projects' items (main, then the attached project's twin). Until the
    // transport exists they land in the local world state's items, as outside a session.
    void UpdateShaderRenderID(int index);
    void UpdateAttachedShaderRenderID(int index);
    void UpdateColorMatrix(const glm::ivec4& ids);
    void UpdateAttachedColorMatrix(const glm::ivec4& ids);
    void UpdateNewColorPalette(const std::string& id);
    void UpdateNewAttachedColorPalette(const std::string& id);
    void UpdateRasterPalette(const Raster& raster);
    void UpdateTimepointID(int frame);
    void UpdateAttachedTimepointID(int frame);
    void UpdateIsMoviePlaying(bool playing);
    // Spins the room's project about z (1) or stops it (0).
    void UpdateSpinData(int spin);
    // Mirror mode: the projects face the user's chair.
    void UpdateIsMirrorModeEnabled(bool enabled);
    void UpdateIsAttachedMoviePlaying(bool playing);
    void UpdateFrameHz(uint8_t index);
    void UpdateAttachedFrameHz(uint8_t index);
    // The shown multivariate plot (an MVD::DataSource), its placement and its axis mapping.
    void UpdateMVDSource(uint8_t source);
    void UpdateMVDTransform(const glm::mat4& transform);
    void UpdateMVDAxisIndex(const glm::ivec4& axes);
    // Publishes the supplemental item shown on the room's screen: a name (empty: nothing
    // shown) and the bytes of the handle's file; no bytes while recording. Until the transport
    // exists the item lands in the world state, as the room would hand it back. Callable from
    // the engine thread and from task-pool workers.
    void UpdateSupplementalImage(const std::string& name, const SB::FileHandle& image);
    // The world state's supplemental item, read under the same lock.
    void GetSupplementalImage(std::string& name, SB::FileHandle& image) const;
    // The ten cut planes (fewer are padded with empty planes, more are cut).
    void UpdateCutplanes(const std::vector<glm::vec4>& planes);
    void UpdateTransferFunctionColors(const std::vector<std::pair<float, glm::vec3>>& points);
    void UpdateTransferFunctionOpacity(const std::vector<std::pair<float, float>>& points);

    // Announce the opened or the attached project's library name ("\n" for none). While
    // recording, a name other than "\n" is also noted for the recording (GetRecordedProjects).
    void UpdateOpenedProject(const std::string& name);
    void UpdateAttachedProject(const std::string& name);

    // Publish the main and attached project's and mesh set's transformations, and the local
    // user's head transform (in the world state's slot of the user).
    void UpdateProjectTransform(const glm::mat4& transform);
    void UpdateAttachedProjectTransform(const glm::mat4& transform);
    void UpdateMeshTransform(const glm::mat4& transform);
    // One mesh's own transformation, kept by name beside the other meshes' in the world state;
    // the identity removes the mesh's entry.
    void UpdateMeshTransforms(const std::string& name, const glm::mat4& transform);
    // The mesh opacities: per tag (the whole map replaces the shared one) and of all surfaces.
    void UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities);
    void UpdateSurfaceGlobalOpacity(float opacity);
    void UpdateAttachedMeshTransform(const glm::mat4& transform);
    void UpdateHeadTransform(const glm::mat4& transform);
    // One freehand-drawing event of the local user, kept in the user's entry of the world
    // state's drawing list (entry 0 outside a session), as the room would hand it back.
    void UpdateDrawingPoints(const DrawingManager::DrawingNode& node);
    // The region-of-interest box (minimum, maximum) with its locked and overlapping-masks
    // flags: items ROI (six float32), RoiLocked and OverlapMasks (one byte each) while
    // publishing, else written into the local world state.
    void UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlapping);

    // Counting points: the whole list (item CountingPoints, world-state section 7), the
    // per-colour counts (CountingPointColorMap, section 8) and the next point id
    // (CountingPointUniqueID, the state block's value). Publishing appends the item; not
    // connected or paused, the value is written into the local world state instead.
    void UpdateCountingPoints(const std::vector<CountingPointManager::ColorPoint>& points);
    void UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& counts);
    void UpdateCountingPointUniqueID(int32_t id);

    // The per-frame work of the session (nothing until the session exists).
    virtual void Update(float elapsedSeconds) { (void)elapsedSeconds; }
    // Set when the session finds its TCP port blocked; the frame shows a warning once and
    // clears it.
    bool GetShowTCPWarning() const { return m_showTCPWarning; }
    void SetShowTCPWarning(bool show) { m_showTCPWarning = show; }
    // The local microphone is muted.
    bool GetIsMuted() const { return m_isMuted; }
    void SetIsMuted(bool muted) { m_isMuted = muted; }
    // Set by the session as it learns the local slot and the occupied slots.
    void SetUserId(int32_t userId) { m_userId = userId; }
    void SetClientSlots(uint32_t slots) { m_clientSlots = slots; }

    // The size field that opens a message on the TCP channel; size counts the whole message,
    // the field's own eight bytes included.
    static Network::TCPPacketHeader NewTCPPacketHeader(uint64_t size);

    // The items published since the session last sent them, back to back.
    const std::string& GetPendingUpdate() const { return m_pendingUpdate; }
    // Hands the pending bytes over to the sender and empties them.
    std::string TakePendingUpdate();
    // Project names announced while recording, in order.
    const std::vector<std::string>& GetRecordedProjects() const { return m_recordedProjects; }

    // Set by the session as it connects, records, pauses and leaves.
    void SetState(int32_t state) { m_state = state; }

protected:
    // Whether items are appended to the pending bytes (else written locally).
    bool IsPublishing() const;
    void UpdateProjectName(uint32_t type, int section, const std::string& name);
    // A state-block matrix item: appended to the pending bytes while publishing, and always
    // written into the local world state at the offset.
    void UpdateMatrix(uint32_t type, uint32_t offset, const glm::mat4& transform);

    std::string m_pendingUpdate;
    std::vector<std::string> m_recordedProjects;
    StateSync::WorldState* m_worldState;
    int32_t m_state = STATE_NOT_CONNECTED;
    int32_t m_userId = 0;
    uint32_t m_clientSlots = 0;
    bool m_showTCPWarning = false;
    bool m_isMuted = false;
    mutable std::mutex m_supplementalMutex;
};
