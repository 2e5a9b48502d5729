#pragma once
// MultiplayerClient is the engine's end of a shared room. It finds room servers on the local
// network (DiscoverLocalServers, answers in GetLocalServerList), joins one (Connect), keeps
// the room's world state from the complete states and binary deltas the server sends, sends
// the local user's changes as numbered update datagrams (large items as fragment groups, the
// supplemental image over the TCP side channel), records the same stream of items for a
// narration instead of sending it (Record), and notices a lost server. The Core owns one,
// built over the engine's shared StateSync::WorldState (not owned).
//
// Life cycle: Init creates the UDP and TCP packet managers (state 1, initialised); Connect
// joins a room (state 2); Pause (4) and Unpause (2); Record (3); Disconnect leaves (state 0)
// and Deinit releases the managers. Six seconds without a datagram from the server in
// states 2 and 4 end the session: state 0, managers released, "C: Lost connection with %s
// (%s)" logged. Operations that need the managers (Update's network steps, discovery,
// Disconnect's closing) do nothing without them.
//
// Publishing: every feature reports a change through one Update<Item> operation. By the
// operation's rule, the session state and the narration-playing flag the item is appended
// to the pending update datagram (small items), sent as a fragment group of its own (items
// that can grow), streamed over TCP (the supplemental image), written straight into the
// shared world state (not connected or paused; such writes leave the changed flag as it
// was), or dropped. While a datagram waits for its acknowledgement, its first item is
// applied to the shared world state again every frame (unless the item is one the room
// echoes per user), so that the user sees the change before the room confirms it.
// docs/multiplayer-session.md describes datagrams, records and rules.
//
// Every received datagram is bounds-checked: datagrams longer than the protocol's 1400 bytes,
// fragment groups of unknown items or impossible sizes, world states whose block is not
// 8044 bytes or whose delta or section table cannot be read are dropped and not
// acknowledged.
//
// Thread safety: the client has no lock of its own; its operations, Update included, are
// called one at a time on the engine thread. The packet managers' workers are the only other
// threads; the client reaches them through Send, Receive and Close. The TCP connection that a
// new slot needs (opened when the room's join answer names the slot and its token, the first
// bytes written on it) is made on a helper thread so that the frame never waits for it. Exception:
// UpdateSupplementalImage and GetSupplementalImage may also be called from task-pool workers
// outside a session (state 0 or 4): the world state's image is written and read under the
// client's own lock.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/voxels/maskstroke.h"
#include "multiplayer/serverinfo.h"
#include "network/datagram.h"
#include "network/packet.h"
#include "network/tcpmessage.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "vrwidgets/whiteboardstroke.h"

class Raster;

namespace StateSync
{
class WorldState;
}

namespace Network
{
class UDPPacketManager;
class TCPPacketManager;
} // namespace Network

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
    // The room server's UDP port, and the first of its per-slot TCP ports (27028 + slot).
    static constexpr uint16_t SERVER_UDP_PORT = 80;
    static constexpr uint16_t SERVER_TCP_BASE_PORT = 27028;
    // The local TCP ports the side channel binds from.
    static constexpr uint16_t CLIENT_TCP_LOWEST_PORT = 27017;
    static constexpr uint16_t CLIENT_TCP_HIGHEST_PORT = 27027;
    // Sent datagrams kept for acknowledgement, received sequences and kept world states.
    static constexpr size_t HISTORY_LENGTH = 33;
    // The largest joined world-state message.
    static constexpr size_t STREAM_BUFFER_SIZE = size_t(8) << 20;
    // Seconds of silence after which the server counts as lost (whole seconds above it).
    static constexpr int64_t LOST_SERVER_SECONDS = 5;
    // The key of the voice scrambling.
    static constexpr const char* VOICE_KEY = "Hv5Nq8Kr2Wd6Zt!x#B*E-PbMcLsGyTj9";

    // worldState (may be null) is the shared state the client keeps; not owned.
    explicit MultiplayerClient(StateSync::WorldState* worldState = nullptr);
    MultiplayerClient(const MultiplayerClient&) = delete;
    MultiplayerClient& operator=(const MultiplayerClient&) = delete;
    // Releases the UDP manager first (joining its workers), the TCP manager last; sends
    // nothing.
    virtual ~MultiplayerClient();

    // --- Session -----------------------------------------------------------------------
    // Creates and starts the managers (UDP on the configuration integer "localUDP", 0 lets
    // the system choose; TCP binding from 27017 to 27027), empties every queue, table and
    // history, resets the shared world state: state 1, slot -1, clock 0. Does nothing while
    // the UDP manager exists.
    void Init();
    // Releases the UDP manager, then the TCP manager. The state does not change.
    void Deinit();
    // Joins the server: state 2, sequences and acknowledgements start afresh. Refused (only
    // the address is logged, nothing changes but the menus-dirty and muted flags) when the
    // server has an access code and accessCode differs.
    void Connect(const ServerInfo& server, const std::string& accessCode);
    // Leaves: state 0, slot -1, the managers closed (not released: call Deinit).
    void Disconnect();
    // Broadcasts a discovery datagram to 255.255.255.255, port 80. Answers arrive in later
    // Updates. REQUIRES: Init (without it nothing is sent).
    void DiscoverLocalServers();
    // The servers that answered the last discovery, by ascending address.
    std::vector<ServerInfo> GetLocalServerList() const;
    // The per-frame step: the clock advances by elapsedSeconds; received datagrams and TCP
    // messages are applied; this frame's datagrams are sent or recorded; a silent server is
    // noticed. In state 0 only the clock advances.
    virtual void Update(float elapsedSeconds);
    void Pause() { m_state = STATE_PAUSED; }
    virtual void Unpause() { m_state = STATE_CONNECTED; }
    // State 3: from now on the items become time-stamped records of stream (owned by the
    // caller) instead of datagrams; the slot is 0 and the recorded project names empty.
    void Record(const SB::FileHandle& stream);

    // One of State.
    int32_t GetState() const { return m_state; }
    // Connected or recording.
    bool IsActiveState() const { return m_state == STATE_CONNECTED || m_state == STATE_RECORDING; }
    // The local user's slot: -1 until the server assigns one, 0 while recording.
    int32_t GetUserId() const { return m_userId; }
    // Bit i set: slot i is occupied (from the last accepted datagram's header).
    uint32_t GetClientSlots() const { return m_clientSlots; }
    // The joined room (a default record when none).
    const ServerInfo& GetCurrentServer() const { return m_currentServer; }
    // While a narration plays back most operations publish nothing (see the rules).
    void SetIsNarrationPlaying(bool playing) { m_narrationPlaying = playing; }
    bool GetIsNarrationPlaying() const { return m_narrationPlaying; }
    // The session clock in seconds (Init sets 0; Update adds each step).
    double GetTime() const { return m_time; }
    void SetTime(double seconds) { m_time = seconds; }
    // Set by joining and leaving; the menus rebuild and clear them.
    std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
    void SetAreMenusDirty(const std::pair<bool, bool>& dirty) { m_menusDirty = dirty; }
    // Set when the TCP side channel could not be opened; the frame shows a warning once and
    // clears it.
    bool GetShowTCPWarning() const { return m_showTCPWarning.load(); }
    void SetShowTCPWarning(bool show) { m_showTCPWarning = show; }
    // The local microphone is muted.
    bool GetIsMuted() const { return m_isMuted; }
    void SetIsMuted(bool muted) { m_isMuted = muted; }
    // The session sets these as it learns them; tests and the narration player set them too.
    void SetState(int32_t state) { m_state = state; }
    void SetUserId(int32_t userId) { m_userId = userId; }
    void SetClientSlots(uint32_t slots) { m_clientSlots = slots; }
    // The world-state version last applied from the room.
    uint32_t GetAppliedVersion() const { return m_last.version; }
    // Project names announced while recording.
    std::vector<std::string> GetRecordedProjects() const
    {
        return std::vector<std::string>(m_recordedProjects.begin(), m_recordedProjects.end());
    }

    // --- Sending -----------------------------------------------------------------------
    // Appends a copy of the packet, addressed to the current server's port 80, to the send
    // queue (narration playback replays recorded datagrams this way).
    void PushUpdatePacket(const Network::Packet& packet);
    // Cuts one state item into fragment datagrams and queues them, or in state 3 writes it as
    // one record. source holds the item, preceded by magic and header unless payloadOnly.
    void WritePendingPacketFragments(SB::FileHandle source, bool payloadOnly);
    // The state items published and not yet sent (queued datagrams and the pending update
    // datagram, fragment groups joined), in order. TakePendingUpdate also drops them.
    std::string GetPendingUpdate() const;
    std::string TakePendingUpdate();
    // Datagrams waiting for this frame's send step, and those sent and not acknowledged.
    size_t GetSendQueueSize() const { return m_sendQueue.size(); }
    const std::deque<Network::Packet>& GetSendQueue() const { return m_sendQueue; }
    const std::deque<Network::Packet>& GetUnacknowledged() const { return m_unacknowledged; }
    // The size field that opens a message on the TCP channel (it counts the whole message).
    static Network::TCPPacketHeader NewTCPPacketHeader(uint64_t size);

    // --- Publishing (one operation per shared item) ------------------------------------
    void UpdateProjectTransform(const glm::mat4& transform);
    void UpdateAttachedProjectTransform(const glm::mat4& transform);
    // "\n" stands for no project. While recording other names are noted (GetRecordedProjects).
    void UpdateOpenedProject(const std::string& name);
    void UpdateAttachedProject(const std::string& name);
    // Always ten planes go out (fewer are padded with zero planes); the local write copies
    // the first ten at most and leaves the others.
    void UpdateCutplanes(const std::vector<glm::vec4>& planes);
    void UpdateHeadTransform(const glm::mat4& transform);
    void UpdateHandleTransforms(const glm::mat4& first, const glm::mat4& second);
    void UpdateToolNames(const std::string& first, const std::string& second);
    void UpdateUserGeometry(const std::string& text);
    // One voice block: samples of length bytes (at most 2708 kept), its capture time.
    virtual void UpdateAudioBuffer(const int16_t* samples, uint64_t length, double time);
    void UpdateCountingPointUniqueID(int id);
    // The region-of-interest box (minimum, maximum) with its locked and overlapping flags.
    void UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlapping);
    void UpdateShaderVariant(int variant);
    void UpdateShaderUniforms(const std::string& text);
    void UpdateShaderRenderID(int index);
    void UpdateColorMatrix(const glm::ivec4& ids);
    void UpdateColorPalette(int index);
    void UpdateNewColorPalette(const std::string& id);
    void UpdateAttachedShaderVariant(int variant);
    void UpdateAttachedShaderUniforms(const std::string& text);
    void UpdateAttachedShaderRenderID(int index);
    void UpdateAttachedColorMatrix(const glm::ivec4& ids);
    void UpdateAttachedColorPalette(int index);
    void UpdateNewAttachedColorPalette(const std::string& id);
    void UpdateRasterPalette(const Raster& raster);
    void UpdateAttachedRasterPalette(const Raster& raster);
    void UpdateCountingPoints(const std::vector<CountingPointManager::ColorPoint>& points);
    void UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& colors);
    void UpdateArrowDecorations(const std::vector<DecoratorToolManager::Arrow>& arrows);
    void UpdateBoxDecorations(const std::vector<DecoratorToolManager::Box>& boxes);
    void UpdateUserName(const std::string& name);
    void UpdateUserAffiliation(const std::string& affiliation);
    void UpdateUserColor(int argb);
    void UpdateMeshTransform(const glm::mat4& transform);
    void UpdateAttachedMeshTransform(const glm::mat4& transform);
    void UpdateWhiteboardStrokes(const WhiteboardStroke& stroke);
    void UpdateShouldClearWhiteboard(bool clear);
    // The given mask with the local user's bit (31 while no slot) set or cleared.
    void UpdateAreMenusOpen(uint32_t mask, bool open);
    // The supplemental item shown on the room's screen: a name (empty: nothing shown) and
    // the bytes of the handle's file (no bytes while recording). Streamed over TCP in a
    // session, written into the world state outside one.
    void UpdateSupplementalImage(const std::string& name, const SB::FileHandle& image);
    // The world state's supplemental item, read under the same lock.
    void GetSupplementalImage(std::string& name, SB::FileHandle& image) const;
    void UpdateAngleMeasurements(const std::vector<MeasuringToolManager::AngleAnchor>& angles);
    void UpdateLengthMeasurements(const std::vector<std::vector<MeasuringToolManager::Anchor>>& lengths);
    void UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities);
    void UpdateSurfaceGlobalOpacity(float opacity);
    void UpdateTransferFunctionColors(const std::vector<std::pair<float, glm::vec3>>& points);
    void UpdateTransferFunctionOpacity(const std::vector<std::pair<float, float>>& points);
    void UpdateAvatarEmotion(uint8_t emotion);
    void UpdateConfetti(const std::pair<double, bool>& confetti);
    void UpdateIsRoomOn(bool on);
    void UpdateConferenceTableID(uint8_t id);
    void UpdateChairCount(uint8_t count);
    void UpdateSkyboxID(int id);
    void UpdateNarrationState(uint8_t state);
    void UpdateNarrationMenuState(uint16_t state);
    void UpdateNarrationMenuTransform(const glm::mat4& transform);
    // Publishes the client's own mute flag (nothing while no slot is assigned).
    void UpdateIsMuted();
    void UpdatePartyMode(double time);
    void UpdateRoomBrightnessValue(float brightness);
    void UpdateAutoBrightness(bool automatic);
    void UpdateRoiMask(const MaskStroke& stroke);
    // One mesh's own transformation; the identity removes the mesh's entry.
    void UpdateMeshTransforms(const std::string& name, const glm::mat4& transform);
    void UpdateNarrationViewerPosition(const glm::vec3& position);
    void UpdateNarrationViewerLookDirection(const glm::vec3& direction);
    // The shown multivariate plot (an MVD::DataSource), its placement and its axis mapping.
    void UpdateMVDTransform(const glm::mat4& transform);
    void UpdateMVDAxisIndex(const glm::ivec4& axes);
    void UpdateMVDSource(uint8_t source);
    void UpdateAreLeftRadialMenusOpen(bool open);
    void UpdateAreRightRadialMenusOpen(bool open);
    void UpdateRightRadialSelection(uint8_t selection);
    void UpdateLeftRadialSelection(uint8_t selection);
    void UpdateCutMeshes(bool cut);
    void UpdateMeshCutDistance(float distance);
    void UpdateTimepointID(int frame);
    void UpdateAttachedTimepointID(int frame);
    void UpdateIsMoviePlaying(bool playing);
    void UpdateIsAttachedMoviePlaying(bool playing);
    void UpdateFrameHz(uint8_t index);
    void UpdateAttachedFrameHz(uint8_t index);
    void UpdateMultiTrackingSeries(const std::map<int32_t, OnionTrackingManager::OnionPointSeries>& series);
    // A SHA-256 digest as 64 hexadecimal characters (longer texts are cut, shorter padded
    // with zeros).
    void UpdateMultiTrackingHash(const std::string& hash);
    // The avatar's address and version; asSlotZero publishes them for slot 0 (a recorded
    // user) whatever the own slot.
    void UpdateUserAvatarInfo(const std::string& url, uint8_t version, bool asSlotZero);
    void UpdateDrawingPoints(const DrawingManager::DrawingNode& node);
    // Mirror mode: the projects face the user's chair.
    void UpdateIsMirrorModeEnabled(bool enabled);
    void UpdateRayCasterTransform(const glm::mat4& transform);
    void UpdateIsRayCasterSaved(bool saved);
    void UpdateDroneCameraTransform(const glm::mat4& transform);
    void UpdateShowHideMasks(int showing);
    // Spins the room's project about z (non-zero) or stops it (0).
    void UpdateSpinData(int spin);
    // Never published: local fields of the pivot, written outside a session.
    void UpdateRotationCount(int count);
    void UpdateRotationDirection(const glm::vec3& direction);
    void UpdateRotationPoint(const glm::vec3& point);

protected:
    // What an operation does now.
    enum class Action
    {
        NOTHING,
        PUBLISH,
        LOCAL,
    };
    // How an item reaches the room: appended to the pending update datagram (falling back to
    // a group of its own when it cannot fit an empty one), or a fragment group of its own.
    enum class Path
    {
        SMALL,
        OWN,
    };
    Action Decide(int rule) const;
    // A growable file holding the item's u32 type id.
    static SB::FileHandle NewItem(uint32_t type);
    // Sends the item (a file from NewItem with its value appended) by its path.
    void Publish(const SB::FileHandle& item, Path path);
    // Applies the item to the shared world state through its processor, leaving the changed
    // and updated flags as they were: the one place where a local write happens.
    void WriteLocally(const SB::FileHandle& item);
    // The common form of most operations: the item is built with the slot (per-user items)
    // for publishing, with localSlot for the local write.
    template <typename... Values>
    void Share(int rule, Path path, uint32_t type, bool perUser, const Values&... values);
    // A room-wide list kept whole in a section of the world state (rule 1, its own fragment
    // group): outside a session the value is written into the section directly, as the
    // item's processor would, without encoding the item and reading it back.
    template <typename T> void ShareSection(uint32_t type, int section, const T& value);

    // Sending machinery.
    Network::UDPPacketHeader NewUDPPacketHeader(uint8_t type);
    void CheckUpdatePacketSize(uint64_t bytes);
    void StartPendingPacket();
    void PushPendingPacket();
    Network::Packet AddressedToServer(const uint8_t* bytes, size_t size) const;
    void SendStep();
    void RecordStep();
    void WriteRecord(const void* bytes, uint64_t size);
    void TrimAndReapply();
    void SendHeaderOnly(uint8_t type, uint32_t address, bool broadcast);

    // Reception.
    void ProcessUDPPacket(const Network::Packet& packet);
    void ProcessTCPPacket(const Network::Packet& packet);
    void ProcessStateUpdate(const Network::UDPPacketHeader& header, const uint8_t* payload, size_t size);
    // Handles a 'g' datagram's payload after the slot; whether it counts as received.
    bool ProcessWorldState(const Network::UDPPacketHeader& header, const uint8_t* payload, size_t size);
    bool ApplyWorldState(uint32_t version, const uint8_t* message, size_t size);
    void PublishReceivedState();
    // The empty state of version 0 that a first complete state follows.
    void ResetReceivedState();
    // Opens the side channel to address:port; token is written first on every connection.
    void StartTCPConnection(uint32_t address, uint16_t port, const std::string& token);
    // Handles a join answer ('i'): opens the side channel for a slot or token not yet held.
    void ProcessJoinAnswer(const uint8_t* payload, size_t size);
    void FinishTCPConnection();
    void AcknowledgeSent(const Network::UDPPacketHeader& header);

    std::shared_ptr<Network::UDPPacketManager> m_udp;
    std::shared_ptr<Network::TCPPacketManager> m_tcp;
    StateSync::WorldState* m_worldState;
    int32_t m_state = STATE_NOT_CONNECTED;
    int32_t m_userId = -1;
    uint32_t m_clientSlots = 0;
    bool m_narrationPlaying = false;
    double m_time = 0.0;
    // Seconds since 1970 of the last datagram accepted from the server (or of Connect).
    int64_t m_lastReceived = 0;
    bool m_firstDatagramOfUpdate = false;
    std::map<uint32_t, ServerInfo> m_discovered;
    ServerInfo m_currentServer;
    std::pair<bool, bool> m_menusDirty{false, false};
    bool m_isMuted = false;
    std::atomic<bool> m_showTCPWarning{false};
    std::set<std::string> m_recordedProjects;

    // Sending.
    std::vector<uint8_t> m_packetBuffer;
    SB::FileHandle m_pending;
    uint32_t m_localSequence = 0;
    Network::AckTracker m_received;
    std::deque<Network::Packet> m_sendQueue;
    std::deque<Network::Packet> m_unacknowledged;
    SB::FileHandle m_recordStream;

    // Reception.
    Network::FragmentJoiner m_stateFragments{true};
    Network::FragmentJoiner m_worldStateFragments{false};
    Network::TCPMessageAssembler m_tcpMessages;
    // An applied world state with its section table's stored form (the base of later deltas).
    struct KeptState
    {
        uint32_t version = 0;
        std::unique_ptr<StateSync::WorldState> state;
        std::string table;
    };
    KeptState m_last;
    std::deque<KeptState> m_history;

    // The side channel's connection attempt, running beside the frame.
    std::thread m_tcpConnector;
    std::atomic<bool> m_tcpConnecting{false};
    // The slot and token the side channel was last opened with (-1: none).
    int32_t m_tcpSlot = -1;
    std::string m_tcpToken;

    mutable std::mutex m_supplementalMutex;

};
