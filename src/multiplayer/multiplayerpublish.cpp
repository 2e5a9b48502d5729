// The publishing operations: one per shared item. Each knows its item's type id, whether the
// item carries the user slot, how it travels (small items in the pending update datagram,
// growing ones in a fragment group of their own) and its rule, which with the session state
// and the narration-playing flag decides between publishing, a local write and nothing.

#include <algorithm>
#include <cstring>

#include "foundation/voxels/raster.h"
#include "misc/scrambler.h"
#include "multiplayer/multiplayerclient.h"
#include "network/tcppacketmanager.h"
#include "sbframework/sbserialise.h"
#include "statesync/istateprocessor.h"
#include "statesync/sectionvalues.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"

namespace
{

using WS = StateSync::WorldState;
using Block = WS::StateBlock;
using T = IStateProcessor;

// Named values for the perUser argument of Share: kUser puts a slot number between the type id and
// the values, kRoom leaves it out. A call that passes kRoom can still carry a slot as its first
// ordinary value, as the avatar and radial selection items do.
constexpr bool kRoom = false;
constexpr bool kUser = true;
// The supplemental image goes out in chunks that fit a packet's 16-bit length.
constexpr uint64_t kTCPChunk = 32768;

} // namespace

// Turns one of seven rule numbers into an action, from the session state and the narration flag
// alone. It changes nothing, so a caller may ask first and let Share ask again with the same rule,
// as long as the state has not changed in between.
MultiplayerClient::Action MultiplayerClient::Decide(int rule) const
{
    // These two sets need not cover every state. Rules 1, 2 and 6 treat whatever is not sending as
    // local, while rule 7 insists on one of the two states in the second set.
    const bool sending = m_state == STATE_INITIALISED || m_state == STATE_CONNECTED || m_state == STATE_RECORDING;
    const bool local = m_state == STATE_NOT_CONNECTED || m_state == STATE_PAUSED;
    const bool playing = m_narrationPlaying;
    switch (rule)
    {
    // Shared content: while a narration plays it is neither sent nor written, so a local edit
    // cannot mix with what is being played. Otherwise a recording publishes and a paused session
    // writes locally.
    case 1:
        return playing ? Action::NOTHING : sending ? Action::PUBLISH : Action::LOCAL;
    // Mostly the user's own presence. Without narration it equals rule 1; during narration it
    // still publishes when connected and writes locally when paused, but a recording or a merely
    // initialised session gets nothing.
    case 2:
        if (!playing)
            return sending ? Action::PUBLISH : Action::LOCAL;
        return m_state == STATE_CONNECTED ? Action::PUBLISH : m_state == STATE_PAUSED ? Action::LOCAL : Action::NOTHING;
    // Publishes outside narration and has no local case, so offline the value is dropped.
    case 3:
        return !playing && sending ? Action::PUBLISH : Action::NOTHING;
    // Like rule 3, but a connected session keeps publishing while a narration plays. Recording
    // during playback still yields nothing.
    case 4:
        return (!playing && sending) || (playing && m_state == STATE_CONNECTED) ? Action::PUBLISH : Action::NOTHING;
    // Ignores narration altogether, and drops the value when not sending.
    case 5:
        return sending ? Action::PUBLISH : Action::NOTHING;
    // Ignores narration too, but falls back to a local write, so this rule never yields NOTHING.
    case 6:
        return sending ? Action::PUBLISH : Action::LOCAL;
    // The only rule that can never publish.
    case 7:
        return !playing && local ? Action::LOCAL : Action::NOTHING;
    // An unknown rule number silently shares nothing, so a new rule needs a case here before any
    // operation uses it.
    default:
        return Action::NOTHING;
    }
}

// Starts an item with its type id, which has to come first because the reader picks the processor
// by it. The write position is left behind the id, so callers simply append the slot and the
// values.
SB::FileHandle MultiplayerClient::NewItem(uint32_t type)
{
    SB::FileHandle item = WS::NewMemoryFile();
    SB::Serialise(item, type);
    return item;
}

// Sends a finished item, type id included. The path is a wish: SMALL holds only while the whole
// item fits one payload, so a map or text that outgrows it takes the fragment route without the
// caller noticing.
void MultiplayerClient::Publish(const SB::FileHandle& item, Path path)
{
    const uint64_t size = item.GetSize();
    // A small item too large for an empty update datagram travels as a group of its own,
    // never as a lone type id.
    if (path == Path::SMALL && size <= Network::kMaxPayloadSize)
    {
        // Room has to be settled before the append, since the item must lie whole in one datagram
        // and m_pending is written without any further test.
        CheckUpdatePacketSize(size);
        m_pending.Write(item.GetPointerConst(), size);
        return;
    }
    // The size asked for is one more than a full packet, so it can never fit beside what is
    // pending, however little that is. This comes before the header bytes are copied out of
    // m_packetBuffer below.
    CheckUpdatePacketSize(Network::s_maxPacketSize + 1);
    SB::FileHandle source = WS::NewMemoryFile();
    // The fragment source begins with the bytes in front of the payload, then the item, giving it
    // the same layout as an ordinary packet.
    source.Write(m_packetBuffer.data(), Network::kPayloadOffset);
    source.Write(item.GetPointerConst(), size);
    WritePendingPacketFragments(source, false);
}

// Applies an item to the own world state through the same processor registry that reads items, so
// a local write and a received one are decoded alike. Without a world state the item is dropped.
void MultiplayerClient::WriteLocally(const SB::FileHandle& item)
{
    if (m_worldState == nullptr)
        return;
    // Processing may set these two flags. They are saved and put back so that a local write leaves
    // them as they were and is not taken for an update from elsewhere.
    const bool changed = m_worldState->GetChanged();
    const bool updated = m_worldState->GetIsUpdated();
    // The item has just been written, so its position is at the end; without the rewind the
    // processor would find nothing to read.
    item.Seek(0);
    StateProcessorRegister::ProcessState(m_worldState, item, false);
    m_worldState->SetChanged(changed);
    m_worldState->SetIsUpdated(updated);
}

// The common route of nearly all operations: decide, build, then write or send. The comma fold
// serialises the values from left to right, so the argument order is the order in the item and
// must match its processor. For user 3, a published head transform is type id, 3, matrix; written
// locally it is type id, 0, matrix.
template <typename... Values>
void MultiplayerClient::Share(int rule, Path path, uint32_t type, bool perUser, const Values&... values)
{
    const Action action = Decide(rule);
    if (action == Action::NOTHING)
        return;
    SB::FileHandle item = NewItem(type);
    // Outside a session per-user values belong to slot 0.
    if (perUser)
        SB::Serialise(item, uint32_t(action == Action::LOCAL ? 0 : m_userId));
    (SB::Serialise(item, values), ...);
    if (action == Action::LOCAL)
        WriteLocally(item);
    else
        Publish(item, path);
}

// Shortcut for whole lists under rule 1: a local write hands the value straight to its section
// instead of encoding it. By the count given below, 100 edits that each add a record would
// otherwise process about 5000 records. The template parameter T hides the file's alias T here, so
// the type id has to come in as an argument.
template <typename T> void MultiplayerClient::ShareSection(uint32_t type, int section, const T& value)
{
    // The same bytes as the item's processor writes, at a third of the work: an annotation
    // manager shares its whole list after every edit, so n edits would encode, decode and
    // encode again n^2 / 2 records.
    if (Decide(1) == Action::LOCAL && m_worldState != nullptr)
        return m_worldState->SetSection(section, value);
    // Reached when publishing or doing nothing, and also for a local write without a world state,
    // which WriteLocally then drops.
    Share(1, Path::OWN, type, kRoom, value);
}

// --- Transformations -------------------------------------------------------------------

void MultiplayerClient::UpdateProjectTransform(const glm::mat4& transform)
{
    // The item's processor ignores an all-zero matrix; the local write keeps what is given.
    if (Decide(1) == Action::LOCAL && m_worldState != nullptr)
        return m_worldState->SetBlockValue(Block::PROJECT_TRANSFORMATION, transform);
    Share(1, Path::SMALL, T::ProjectTransformation, kRoom, transform);
}

// Takes the same direct route into the state block as the main project's matrix, so a local write
// does not pass through the item's processor.
void MultiplayerClient::UpdateAttachedProjectTransform(const glm::mat4& transform)
{
    if (Decide(1) == Action::LOCAL && m_worldState != nullptr)
        return m_worldState->SetBlockValue(Block::ATTACHED_PROJECT_TRANSFORMATION, transform);
    Share(1, Path::SMALL, T::AttachedProjectTransformation, kRoom, transform);
}

// Unlike the two project matrices, this one has no direct write, so even a local change goes
// through the item's processor and follows its checks.
void MultiplayerClient::UpdateMeshTransform(const glm::mat4& transform)
{
    Share(1, Path::SMALL, T::MeshTransformation, kRoom, transform);
}

void MultiplayerClient::UpdateAttachedMeshTransform(const glm::mat4& transform)
{
    Share(1, Path::SMALL, T::AttachedMeshTransformation, kRoom, transform);
}

// Under rule 2 a connected user's head keeps moving for the others while a narration plays.
void MultiplayerClient::UpdateHeadTransform(const glm::mat4& transform)
{
    Share(2, Path::SMALL, T::HeadTransform, kUser, transform);
}

// Both matrices travel in one item, so a receiver never sees one handle moved without the other.
void MultiplayerClient::UpdateHandleTransforms(const glm::mat4& first, const glm::mat4& second)
{
    Share(2, Path::SMALL, T::HandleTransforms, kUser, first, second);
}

// Names the mesh in the item instead of a user slot. The name has no length limit here, so the
// item takes a fragment group.
void MultiplayerClient::UpdateMeshTransforms(const std::string& name, const glm::mat4& transform)
{
    Share(2, Path::OWN, T::IndependentMeshTransforms, kRoom, name, transform);
}

void MultiplayerClient::UpdateMVDTransform(const glm::mat4& transform)
{
    Share(1, Path::SMALL, T::MVDTransformation, kRoom, transform);
}

void MultiplayerClient::UpdateRayCasterTransform(const glm::mat4& transform)
{
    Share(1, Path::SMALL, T::RayCasterTransform, kRoom, transform);
}

void MultiplayerClient::UpdateDroneCameraTransform(const glm::mat4& transform)
{
    Share(1, Path::SMALL, T::DroneCameraTransform, kRoom, transform);
}

// Rule 3 has no local case, so outside a session this leaves the world state untouched.
void MultiplayerClient::UpdateNarrationMenuTransform(const glm::mat4& transform)
{
    Share(3, Path::SMALL, T::NarrationMenuTransform, kRoom, transform);
}

// --- Projects and rendering ------------------------------------------------------------

void MultiplayerClient::UpdateOpenedProject(const std::string& name)
{
    // The test matches the case in which rule 1 publishes into a recording, so the set holds just
    // the names that the recording itself mentions. A lone newline is not collected as a project,
    // yet it is still shared below.
    if (m_state == STATE_RECORDING && !m_narrationPlaying && name != "\n")
        m_recordedProjects.insert(name);
    Share(1, Path::SMALL, T::OpenedProject, kRoom, name);
}

void MultiplayerClient::UpdateAttachedProject(const std::string& name)
{
    if (m_state == STATE_RECORDING && !m_narrationPlaying && name != "\n")
        m_recordedProjects.insert(name);
    Share(1, Path::SMALL, T::AttachedProject, kRoom, name);
}

// Handles ten planes at most and ignores further ones. The two routes differ for short lists:
// given three planes, a local write replaces the first three and keeps the other seven, whereas
// publishing sends three planes followed by seven zero vectors.
void MultiplayerClient::UpdateCutplanes(const std::vector<glm::vec4>& planes)
{
    constexpr size_t kPlanes = 10;
    const Action action = Decide(1);
    if (action == Action::LOCAL && m_worldState != nullptr)
    {
        // Only the planes given change; the field keeps the others.
        for (size_t i = 0; i < std::min(planes.size(), kPlanes); ++i)
            m_worldState->SetBlockValue(Block::CUT_PLANES + uint32_t(16 * i), planes[i]);
        return;
    }
    // The published list has a fixed length of ten whatever was given, cut or padded with zeros.
    std::vector<glm::vec4> ten(planes.begin(), planes.begin() + std::min(planes.size(), kPlanes));
    ten.resize(kPlanes, glm::vec4(0.0f));
    Share(1, Path::SMALL, T::Cutplanes, kRoom, ten);
}

// The cast fixes the width of the serialised value at 32 bits, whatever the size of int; the other
// int parameters are handled the same way.
void MultiplayerClient::UpdateShaderVariant(int variant)
{
    Share(1, Path::SMALL, T::ShaderVariant, kRoom, int32_t(variant));
}

void MultiplayerClient::UpdateAttachedShaderVariant(int variant)
{
    Share(1, Path::SMALL, T::AttachedShaderVariant, kRoom, int32_t(variant));
}

// The text may be of any length, so it goes in a fragment group instead of crowding the pending
// datagram.
void MultiplayerClient::UpdateShaderUniforms(const std::string& text)
{
    Share(1, Path::OWN, T::ShaderUniforms, kRoom, text);
}

void MultiplayerClient::UpdateAttachedShaderUniforms(const std::string& text)
{
    Share(1, Path::OWN, T::AttachedShaderUniforms, kRoom, text);
}

void MultiplayerClient::UpdateShaderRenderID(int index)
{
    Share(1, Path::SMALL, T::ShaderRenderID, kRoom, int32_t(index));
}

void MultiplayerClient::UpdateAttachedShaderRenderID(int index)
{
    Share(1, Path::SMALL, T::AttachedShaderRenderID, kRoom, int32_t(index));
}

void MultiplayerClient::UpdateColorMatrix(const glm::ivec4& ids)
{
    Share(1, Path::SMALL, T::ColorMatrix, kRoom, ids);
}

void MultiplayerClient::UpdateAttachedColorMatrix(const glm::ivec4& ids)
{
    Share(1, Path::SMALL, T::AttachedColorMatrix, kRoom, ids);
}

void MultiplayerClient::UpdateColorPalette(int index)
{
    Share(1, Path::SMALL, T::ColorPalette, kRoom, int32_t(index));
}

void MultiplayerClient::UpdateAttachedColorPalette(int index)
{
    Share(1, Path::SMALL, T::AttachedColorPalette, kRoom, int32_t(index));
}

void MultiplayerClient::UpdateNewColorPalette(const std::string& id)
{
    Share(1, Path::OWN, T::PaletteHash, kRoom, id);
}

void MultiplayerClient::UpdateNewAttachedColorPalette(const std::string& id)
{
    Share(1, Path::OWN, T::AttachedPaletteHash, kRoom, id);
}

void MultiplayerClient::UpdateRasterPalette(const Raster& raster)
{
    Share(1, Path::OWN, T::PaletteRaster, kRoom, raster);
}

void MultiplayerClient::UpdateAttachedRasterPalette(const Raster& raster)
{
    Share(1, Path::OWN, T::AttachedPaletteRaster, kRoom, raster);
}

// Sends the complete list of control points each time, not the difference, so an update does not
// depend on an earlier one having arrived.
void MultiplayerClient::UpdateTransferFunctionColors(const std::vector<std::pair<float, glm::vec3>>& points)
{
    Share(1, Path::OWN, T::TransferFunctionColors, kRoom, points);
}

void MultiplayerClient::UpdateTransferFunctionOpacity(const std::vector<std::pair<float, float>>& points)
{
    Share(1, Path::OWN, T::TransferFunctionOpacity, kRoom, points);
}

void MultiplayerClient::UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities)
{
    Share(1, Path::OWN, T::SurfaceTagOpacities, kRoom, opacities);
}

void MultiplayerClient::UpdateSurfaceGlobalOpacity(float opacity)
{
    Share(1, Path::SMALL, T::SurfaceGlobalOpacity, kRoom, opacity);
}

void MultiplayerClient::UpdateCutMeshes(bool cut)
{
    Share(1, Path::SMALL, T::CutMeshes, kRoom, cut);
}

void MultiplayerClient::UpdateMeshCutDistance(float distance)
{
    Share(1, Path::SMALL, T::MeshCutDistance, kRoom, distance);
}

// The frame is serialised as unsigned, so a negative one would arrive as a huge number: -1 becomes
// 4294967295.
void MultiplayerClient::UpdateTimepointID(int frame)
{
    Share(1, Path::SMALL, T::TimepointID, kRoom, uint32_t(frame));
}

void MultiplayerClient::UpdateAttachedTimepointID(int frame)
{
    Share(1, Path::SMALL, T::AttachedTimepointID, kRoom, uint32_t(frame));
}

void MultiplayerClient::UpdateIsMoviePlaying(bool playing)
{
    Share(1, Path::SMALL, T::IsMoviePlaying, kRoom, playing);
}

void MultiplayerClient::UpdateIsAttachedMoviePlaying(bool playing)
{
    Share(1, Path::SMALL, T::IsAttachedMoviePlaying, kRoom, playing);
}

void MultiplayerClient::UpdateFrameHz(uint8_t index)
{
    Share(1, Path::SMALL, T::FrameHz, kRoom, index);
}

void MultiplayerClient::UpdateAttachedFrameHz(uint8_t index)
{
    Share(1, Path::SMALL, T::AttachedFrameHz, kRoom, index);
}

void MultiplayerClient::UpdateMVDAxisIndex(const glm::ivec4& axes)
{
    Share(1, Path::SMALL, T::MVDAxisIndex, kRoom, axes);
}

void MultiplayerClient::UpdateMVDSource(uint8_t source)
{
    Share(1, Path::SMALL, T::MVDSource, kRoom, source);
}

void MultiplayerClient::UpdateShowHideMasks(int showing)
{
    Share(1, Path::SMALL, T::IsShowingMasks, kRoom, int32_t(showing));
}

// Only zero or not zero is shared: 3 and -1 both travel as true.
void MultiplayerClient::UpdateSpinData(int spin)
{
    Share(1, Path::SMALL, T::SpinData, kRoom, spin != 0);
}

void MultiplayerClient::UpdateIsMirrorModeEnabled(bool enabled)
{
    Share(1, Path::SMALL, T::IsMirrorModeEnabled, kRoom, enabled);
}

void MultiplayerClient::UpdateMultiTrackingSeries(const std::map<int32_t, OnionTrackingManager::OnionPointSeries>& series)
{
    Share(1, Path::OWN, T::MultiTrackingSeries, kRoom, series);
}

// Builds its item by hand because the hash is written as a raw block of fixed size, not serialised
// as a string. Decision and routing otherwise repeat what Share does.
void MultiplayerClient::UpdateMultiTrackingHash(const std::string& hash)
{
    const Action action = Decide(1);
    if (action == Action::NOTHING)
        return;
    // Exactly 64 characters and a terminating zero.
    char text[65] = {};
    // The array starts as zeros and at most 64 bytes are copied, so the last byte stays zero. A
    // hash of 40 characters is followed by 25 zeros, and a longer one is cut at 64.
    std::memcpy(text, hash.data(), std::min<size_t>(hash.size(), 64));
    SB::FileHandle item = NewItem(T::MultiTrackingHash);
    item.Write(text, sizeof(text));
    if (action == Action::LOCAL)
        WriteLocally(item);
    else
        Publish(item, Path::SMALL);
}

// --- Annotations and measurements ------------------------------------------------------

void MultiplayerClient::UpdateCountingPointUniqueID(int id)
{
    Share(1, Path::SMALL, T::CountingPointUniqueID, kRoom, int32_t(id));
}

void MultiplayerClient::UpdateCountingPoints(const std::vector<CountingPointManager::ColorPoint>& points)
{
    ShareSection(T::CountingPoints, WS::SECTION_COUNTING_POINTS, points);
}

// The map can grow, but it is expected to stay short; should it exceed one payload, Publish moves
// it to a fragment group.
void MultiplayerClient::UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& colors)
{
    Share(1, Path::SMALL, T::CountingPointColorMap, kRoom, colors);
}

void MultiplayerClient::UpdateArrowDecorations(const std::vector<DecoratorToolManager::Arrow>& arrows)
{
    ShareSection(T::ArrowDecorations, WS::SECTION_ARROWS, arrows);
}

void MultiplayerClient::UpdateBoxDecorations(const std::vector<DecoratorToolManager::Box>& boxes)
{
    ShareSection(T::BoxDecorations, WS::SECTION_BOXES, boxes);
}

void MultiplayerClient::UpdateAngleMeasurements(const std::vector<MeasuringToolManager::AngleAnchor>& angles)
{
    ShareSection(T::AngleMeasurements, WS::SECTION_ANGLE_MEASUREMENTS, angles);
}

void MultiplayerClient::UpdateLengthMeasurements(const std::vector<std::vector<MeasuringToolManager::Anchor>>& lengths)
{
    ShareSection(T::LengthMeasurements, WS::SECTION_LENGTH_MEASUREMENTS, lengths);
}

// Sends three separate items, each with its own decision, in the order box, lock, overlap.
void MultiplayerClient::UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlapping)
{
    Share(1, Path::SMALL, T::ROI, kRoom, box.first, box.second);
    Share(1, Path::SMALL, T::RoiLocked, kRoom, locked);
    Share(1, Path::SMALL, T::OverlapMasks, kRoom, overlapping);
}

// Passes on a single stroke, not the whole mask, and has no local case, so offline strokes do not
// reach the world state from here.
void MultiplayerClient::UpdateRoiMask(const MaskStroke& stroke)
{
    Share(4, Path::SMALL, T::MaskStrokes, kRoom, stroke);
}

void MultiplayerClient::UpdateWhiteboardStrokes(const WhiteboardStroke& stroke)
{
    Share(4, Path::SMALL, T::WhiteboardStrokes, kRoom, stroke);
}

// Uses the same rule as the strokes, so whenever strokes are let through, the clearing is too.
void MultiplayerClient::UpdateShouldClearWhiteboard(bool clear)
{
    Share(4, Path::SMALL, T::ShouldClearWhiteboard, kRoom, clear);
}

// As rule 3 never writes locally, the slot in this item is always m_userId and not the 0 of local
// writes.
void MultiplayerClient::UpdateDrawingPoints(const DrawingManager::DrawingNode& node)
{
    // A room-wide item that names its drawer.
    Share(3, Path::SMALL, T::DrawingPoints, kUser, node);
}

// --- The user --------------------------------------------------------------------------

void MultiplayerClient::UpdateToolNames(const std::string& first, const std::string& second)
{
    const Action action = Decide(2);
    if (action == Action::LOCAL && m_worldState != nullptr)
    {
        // The local user's names alone: the other entries are cleared.
        std::vector<std::string> names(WS::USER_SLOT_COUNT);
        names[0] = first;
        m_worldState->SetSection(WS::SECTION_FIRST_TOOL_NAMES, names);
        names[0] = second;
        m_worldState->SetSection(WS::SECTION_SECOND_TOOL_NAMES, names);
        return;
    }
    Share(2, Path::SMALL, T::ToolNames, kUser, first, second);
}

void MultiplayerClient::UpdateUserGeometry(const std::string& text)
{
    const Action action = Decide(2);
    if (action == Action::LOCAL && m_worldState != nullptr)
    {
        // Follows the pattern of the tool names: entry 0 gets the text, and all other slots become
        // empty.
        std::vector<std::string> texts(WS::USER_SLOT_COUNT);
        texts[0] = text;
        m_worldState->SetUserGeometry(texts);
        return;
    }
    Share(2, Path::OWN, T::UserGeometry, kUser, text);
}

void MultiplayerClient::UpdateUserName(const std::string& name)
{
    Share(4, Path::SMALL, T::UserNames, kUser, name);
}

void MultiplayerClient::UpdateUserAffiliation(const std::string& affiliation)
{
    Share(4, Path::SMALL, T::UserAffiliations, kUser, affiliation);
}

void MultiplayerClient::UpdateUserColor(int argb)
{
    Share(4, Path::SMALL, T::UserColors, kUser, int32_t(argb));
}

// One mask holds a bit for each user, so the item is room-wide and the caller passes in the
// current mask. User 3 opening a menu turns mask 1 into 9, and closing it gives 1 again; the other
// users' bits are kept.
void MultiplayerClient::UpdateAreMenusOpen(uint32_t mask, bool open)
{
    // An id outside the slots uses bit 31, which also keeps the shift count valid when the id is
    // negative.
    const uint32_t bit = 1u << (m_userId >= 0 && m_userId < WS::USER_SLOT_COUNT ? m_userId : 31);
    Share(4, Path::SMALL, T::AreMenusOpen, kRoom, open ? (mask | bit) : (mask & ~bit));
}

void MultiplayerClient::UpdateIsMuted()
{
    // Without an assigned id there is no slot to name; a negative id cast to unsigned would turn
    // into a huge slot number.
    if (m_userId < 0)
        return;
    Share(4, Path::SMALL, T::MutedUsers, kUser, m_isMuted);
}

void MultiplayerClient::UpdateAvatarEmotion(uint8_t emotion)
{
    Share(2, Path::SMALL, T::UserEmotions, kUser, emotion);
}

void MultiplayerClient::UpdateConfetti(const std::pair<double, bool>& confetti)
{
    Share(2, Path::SMALL, T::ConfettiBuffer, kUser, confetti);
}

void MultiplayerClient::UpdatePartyMode(double time)
{
    Share(2, Path::SMALL, T::PartyMode, kRoom, time);
}

// Sends address and version as two items for the same slot. The slot is written as an ordinary
// value with kRoom, because kUser would insert m_userId and make slot 0 unreachable for the other
// users.
void MultiplayerClient::UpdateUserAvatarInfo(const std::string& url, uint8_t version, bool asSlotZero)
{
    if (Decide(4) != Action::PUBLISH)
        return;
    const uint32_t slot = asSlotZero ? 0u : uint32_t(m_userId);
    Share(4, Path::SMALL, T::UserAvatarURLs, kRoom, slot, url);
    Share(4, Path::SMALL, T::UserAvatarVersions, kRoom, slot, version);
}

// Rule 5 keeps this going during narration, in recordings as well, and writes nothing offline.
void MultiplayerClient::UpdateAreLeftRadialMenusOpen(bool open)
{
    Share(5, Path::SMALL, T::AreLeftRadialMenusOpen, kUser, open);
}

void MultiplayerClient::UpdateAreRightRadialMenusOpen(bool open)
{
    Share(5, Path::SMALL, T::AreRightRadialMenusOpen, kUser, open);
}

void MultiplayerClient::UpdateRightRadialSelection(uint8_t selection)
{
    // The selection stays in the own slot's entry, also when written locally.
    if (Decide(6) != Action::NOTHING)
        Share(6, Path::SMALL, T::RightRadialMenuSelection, kRoom, uint32_t(m_userId), selection);
}

// The slot is passed as a value for the same reason as on the right side: kUser would redirect a
// local write to slot 0.
void MultiplayerClient::UpdateLeftRadialSelection(uint8_t selection)
{
    if (Decide(6) != Action::NOTHING)
        Share(6, Path::SMALL, T::LeftRadialMenuSelection, kRoom, uint32_t(m_userId), selection);
}

// Produces two items from one block of 16-bit samples: the sound with its time, and its mean
// loudness. The length is in bytes, and null samples count as an empty block, which still sends
// both items.
void MultiplayerClient::UpdateAudioBuffer(const int16_t* samples, uint64_t length, double time)
{
    const Action action = Decide(2);
    if (action == Action::NOTHING)
        return;
    // One block is 1354 samples; more is not kept, fewer are averaged as given.
    const uint64_t kept = std::min<uint64_t>(samples != nullptr ? length : 0, WS::AUDIO_SAMPLE_BYTES) & ~uint64_t(1);
    const uint64_t count = kept / 2;
    int64_t sum = 0;
    for (uint64_t i = 0; i < count; ++i)
        sum += samples[i] < 0 ? -int64_t(samples[i]) : int64_t(samples[i]);
    const int32_t mean = count != 0 ? int32_t(sum / int64_t(count)) : 0;
    // The buffer starts as silence and is filled only when not muted, so a muted block keeps its
    // length and timing. The mean comes from the given samples either way.
    std::vector<uint8_t> buffer(size_t(kept), 0);
    if (!m_isMuted && kept != 0)
        std::memcpy(buffer.data(), samples, size_t(kept));

    // The slot choice of Share is repeated here because both items are built by hand and must name
    // the same slot.
    const uint32_t slot = action == Action::LOCAL ? 0u : uint32_t(m_userId);
    SB::FileHandle item = NewItem(T::UserAudioBuffer);
    SB::Serialise(item, slot);
    SB::Serialise(item, time);
    SB::Serialise(item, uint32_t(kept));
    // Scrambling works in place and must come after the copy and before the write. Local writes
    // and recordings keep the samples as they are, so whoever reads those must not unscramble
    // them.
    if (action == Action::PUBLISH && m_state != STATE_RECORDING && kept != 0)
        ScrambleBuffer(buffer.data(), kept, VOICE_KEY);
    if (kept != 0)
        item.Write(buffer.data(), kept);
    SB::FileHandle means = NewItem(T::UserAudioBufferMeans);
    SB::Serialise(means, slot);
    SB::Serialise(means, mean);
    if (action == Action::LOCAL)
    {
        WriteLocally(item);
        WriteLocally(means);
        return;
    }
    Publish(item, Path::OWN);
    Publish(means, Path::SMALL);
}

// --- The room ---------------------------------------------------------------------------

void MultiplayerClient::UpdateIsRoomOn(bool on)
{
    Share(3, Path::SMALL, T::IsRoomOn, kRoom, on);
}

void MultiplayerClient::UpdateConferenceTableID(uint8_t id)
{
    Share(3, Path::SMALL, T::FurnitureSettingID, kRoom, id);
}

void MultiplayerClient::UpdateChairCount(uint8_t count)
{
    Share(3, Path::SMALL, T::ChairCount, kRoom, count);
}

void MultiplayerClient::UpdateSkyboxID(int id)
{
    Share(3, Path::SMALL, T::SkyboxID, kRoom, int32_t(id));
}

// State and menu state use rule 4, so a connected session goes on sharing them during playback,
// while the viewer position and direction below stop under rule 3.
void MultiplayerClient::UpdateNarrationState(uint8_t state)
{
    Share(4, Path::SMALL, T::NarrationState, kRoom, state);
}

void MultiplayerClient::UpdateNarrationMenuState(uint16_t state)
{
    Share(4, Path::SMALL, T::NarrationMenuState, kRoom, state);
}

void MultiplayerClient::UpdateNarrationViewerPosition(const glm::vec3& position)
{
    Share(3, Path::SMALL, T::NarrationViewerPosition, kRoom, position);
}

void MultiplayerClient::UpdateNarrationViewerLookDirection(const glm::vec3& direction)
{
    Share(3, Path::SMALL, T::NarrationViewerLookDirection, kRoom, direction);
}

// This and the next two items follow rule 1, so unlike the other room settings they are also kept
// locally outside a session.
void MultiplayerClient::UpdateRoomBrightnessValue(float brightness)
{
    Share(1, Path::SMALL, T::RoomBrightness, kRoom, brightness);
}

void MultiplayerClient::UpdateAutoBrightness(bool automatic)
{
    Share(1, Path::SMALL, T::UseAutoBrightness, kRoom, automatic);
}

void MultiplayerClient::UpdateIsRayCasterSaved(bool saved)
{
    Share(1, Path::SMALL, T::IsRayCasterSaved, kRoom, saved);
}

// --- Local-only pivot fields -----------------------------------------------------------

void MultiplayerClient::UpdateRotationCount(int count)
{
    if (Decide(7) == Action::LOCAL && m_worldState != nullptr)
        m_worldState->SetBlockValue(Block::ROTATION_COUNT, int32_t(count));
}

void MultiplayerClient::UpdateRotationDirection(const glm::vec3& direction)
{
    if (Decide(7) == Action::LOCAL && m_worldState != nullptr)
        m_worldState->SetBlockValue(Block::ROTATION_DIRECTION, direction);
}

void MultiplayerClient::UpdateRotationPoint(const glm::vec3& point)
{
    if (Decide(7) == Action::LOCAL && m_worldState != nullptr)
        m_worldState->SetBlockValue(Block::ROTATION_POINT, point);
}

// --- The supplemental image -------------------------------------------------------------

void MultiplayerClient::UpdateSupplementalImage(const std::string& name, const SB::FileHandle& image)
{
    const Action action = Decide(1);
    if (action == Action::NOTHING)
        return;
    if (action == Action::LOCAL)
    {
        // The same mutex guards GetSupplementalImage, so a reader cannot meet a new name with the
        // old image.
        std::lock_guard<std::mutex> lock(m_supplementalMutex);
        if (m_worldState != nullptr)
            m_worldState->SetSupplementalImage(name, image);
        return;
    }
    const bool valid = image.Valid();
    const uint64_t imageSize = valid ? image.GetSize() : 0;
    SB::FileHandle message = WS::NewMemoryFile();
    SB::Serialise(message, uint64_t(imageSize + name.size() + 24));
    SB::Serialise(message, uint32_t(T::SupplementalImage));
    SB::Serialise(message, name);
    // A recording keeps only the name, followed by an image size of zero. An invalid handle is
    // sent the same way, which lets an empty image be shared.
    if (m_state == STATE_RECORDING || !valid)
        SB::Serialise(message, uint64_t(0));
    else
        SB::Serialise(message, image);
    const uint8_t* bytes = static_cast<const uint8_t*>(message.GetPointerConst());
    const uint64_t size = message.GetSize();
    if (m_state == STATE_RECORDING)
    {
        CheckUpdatePacketSize(Network::s_maxPacketSize + 1);
        // The record starts after the TCP header bytes, which only the stream needs.
        WriteRecord(bytes + Network::kTCPHeaderSize, size - Network::kTCPHeaderSize);
        return;
    }
    if (m_tcp == nullptr)
        return;
    // A message may span several packets, so keep-alives are held back until the last chunk is
    // handed over; one in between would land inside the message.
    m_tcp->SetKeepAliveSuppressed(true);
    // The last chunk is whatever remains: 70000 bytes go out as 32768, 32768 and 4464. No chunk
    // exceeds 65535, so the cast to 16 bits loses nothing.
    for (uint64_t position = 0; position < size; position += kTCPChunk)
        m_tcp->Send(Network::Packet(bytes + position, uint16_t(std::min(kTCPChunk, size - position))));
    m_tcp->SetKeepAliveSuppressed(false);
}

// Reads name and image under one lock, so the two belong together. Without a world state both
// outputs are reset, and the caller does not keep old values.
void MultiplayerClient::GetSupplementalImage(std::string& name, SB::FileHandle& image) const
{
    std::lock_guard<std::mutex> lock(m_supplementalMutex);
    if (m_worldState == nullptr)
    {
        name.clear();
        image = SB::FileHandle();
        return;
    }
    name = m_worldState->GetSupplementalImageName();
    image = m_worldState->GetSupplementalImage();
}
