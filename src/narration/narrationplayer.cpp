/*
 * Records the shared scene as a stream of timed records, plays such streams back, and keeps
 * finished takes in library files. m_state links it all: a countdown leads to recording, stopping
 * leaves a pending take, and saving or discarding returns to idle. Update drives each frame: it
 * runs the countdown, follows a connected session's state, and lets PlaybackStep advance the clock
 * and apply the records that are due. m_recording is shared by both sides, holding the take or the
 * stream being played, so a pending take is moved to m_heldTake while something else plays.
 */
#include "narration/narrationplayer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "capture/capturemanager.h"
#include "capture/keyframecapturereceiver.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/narrationlibrary.h"
#include "datalibraries/supplementalfilemanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "generated/csharpcallback.h"
#include "hud/hud.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "network/datagram.h"
#include "network/packet.h"
#include "presentations/presentationmanager.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sblog.h"
#include "sbframework/sbserialise.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/vrselector.h"

// An error with the line that raised it.
#define FAIL(...) Fail(__LINE__, __VA_ARGS__)

namespace
{

using WS = StateSync::WorldState;
using WSBlock = StateSync::WorldState::StateBlock;

constexpr float COUNTDOWN_SECONDS = 3.0f;
// Length of each half of the slide transition. The frame closes during the first second and stays
// closed for the next; the second half holds it closed for a second and then opens it.
constexpr float SLIDE_FADE_SECONDS = 2.0f;
// A frame longer than this is a stall: playback does not advance.
constexpr float LONGEST_STEP = 0.5f;
// The packet a connected playback sends a small record in: magic, header, the items.
constexpr size_t RECORD_PACKET_OVERHEAD = Network::kPayloadOffset;

void Call(CSharpCallback* callback)
{
    // A callback that has not been set is skipped.
    if (callback != nullptr)
        callback->PerformVoidCallback();
}

} // namespace

// The block gets its full size here and keeps it: UpdateAudioBuffer copies up to AUDIO_BLOCK_BYTES
// into it and RedubAudioBuffer writes out exactly that many.
NarrationPlayer::NarrationPlayer(Core* core) : m_core(core), m_audioBlock(AUDIO_BLOCK_BYTES, 0) {}

NarrationPlayer::~NarrationPlayer() = default;

void NarrationPlayer::Fail(int line, const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    char text[1024];
    // Longer messages are cut to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Print(LOG_ERROR, "%s", text);
    PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, line);
}

void NarrationPlayer::InjectDB(const ProjectIO::DBAccessor& accessor)
{
    m_accessor = std::make_unique<ProjectIO::DBAccessor>(accessor);
}

bool NarrationPlayer::IsInPlayback() const
{
    // A paused narration still counts as playback, since its stream and clock are kept for
    // resuming.
    return m_state == STATE_PLAYING || m_state == STATE_PAUSED;
}

void NarrationPlayer::RequireSupplementalFile(const std::string& name)
{
    // PublishScene passes an empty name when there is no image to name; that is not a file and
    // must not enter the list saved with the take.
    if (!name.empty())
        m_requiredSupplementalFiles.insert(name);
}

// --- Files -------------------------------------------------------------------------------

bool NarrationPlayer::BuildNarrationFile(uint32_t minBuildNumber, const std::string& name, SB::FileHandle recording,
                                         int32_t narrationDurationSeconds,
                                         const std::vector<std::string>& projectNames,
                                         const std::vector<std::string>& supplementaryFilePaths,
                                         SB::FileHandle preview)
{
    // The name becomes one file name inside the narration folder, never a path.
    if (!SB::IsPlainFileName(name))
        return false;
    NarrationFile record;
    // This must not pass NARRATION_FILE_VERSION, or ReadNarrationFileBytes would refuse the file
    // written here.
    record.header.formatVersion = 1;
    record.header.minBuildNumber = minBuildNumber;
    record.projectNames = projectNames;
    record.supplementaryFilePaths = supplementaryFilePaths;
    record.narration.narrationDurationSeconds = narrationDurationSeconds;
    record.narration.recording = recording;
    record.preview = preview;
    return WriteNarrationFile(record, std::filesystem::path("narration") / (name + ".lvn"));
}

bool NarrationPlayer::WriteNarrationFile(NarrationFile record, const std::filesystem::path& libraryPath)
{
    return SB::WriteFileChecked(libraryPath, SB::Location::ProgramData, NarrationFileBytes(record), "narration file");
}

// Takes the name without ".lvn". Each failure is logged and gives a new, empty record, so a caller
// recognises it by a recording of size 0, and the GetRecording... queries answer with empty lists
// or 0.
NarrationFile NarrationPlayer::ReadNarrationFile(const std::string& name) const
{
    NarrationFile record;
    const std::string fileName = name + ".lvn";
    const NarrationLibrary* library = m_core != nullptr ? m_core->GetNarrationLibrary() : nullptr;
    if (!SB::IsPlainFileName(fileName) || library == nullptr || !library->HasFile(fileName))
    {
        FAIL("Narration Library does not contain file '%s'", fileName.c_str());
        return record;
    }
    SB::FileHandle file = SB::FileSystem::OpenFile(library->GetPathFromFilename(fileName), SB::IFile::FILE_READ,
                                                   SB::Location::ProgramData);
    if (!file.Valid())
    {
        FAIL("Failed to open selected lvn file");
        return record;
    }
    NarrationFile read;
    // The leading :: is needed because the member function of the same name hides the free one.
    // The free function logs the refusal itself, so nothing is added here.
    if (!::ReadNarrationFile(file, read))
        return record;
    // Both the stream check and the player expect to begin at the first record, so the recording
    // is handed out rewound.
    read.narration.recording.Seek(0);
    return read;
}

// Adds the check of the recorded stream to the check of the file. The queries for names and
// duration use ReadNarrationFile directly, so they still answer for a file whose stream is refused
// here. A file that was not found arrives as an empty record, which has no records to fault and is
// passed on as it is.
NarrationFile NarrationPlayer::ReadPlayableNarrationFile(const std::string& name) const
{
    NarrationFile read = ReadNarrationFile(name);
    const std::string fault = CheckNarrationStream(read.narration.recording, read.narration.narrationDurationSeconds);
    if (fault.empty())
        return read;
    // ReadNarrationFile found the file, so the library knows its path.
    const std::filesystem::path path = SB::FileSystem::GetAbsolutePath(
        m_core->GetNarrationLibrary()->GetPathFromFilename(name + ".lvn"), SB::Location::ProgramData);
    FAIL("Refused narration file '%s': %s", path.string().c_str(), fault.c_str());
    return NarrationFile();
}

// --- Recording ---------------------------------------------------------------------------

void NarrationPlayer::RecordWithCountdown(const std::string& name)
{
    // Zero means that no countdown runs. A second request during a countdown is dropped and the
    // first name stays.
    if (m_countdown != 0.0f)
        return;
    // The name becomes "narration/<name>.lvn" when the take is saved.
    if (!SB::IsPlainFileName(name))
    {
        FAIL("A narration cannot be recorded under the name '%s'.", name.c_str());
        return;
    }
    m_countdown = COUNTDOWN_SECONDS;
    m_pendingRecordingName = name;
}

// Counts down to StartRecording, which is called once, in the frame that reaches zero.
void NarrationPlayer::UpdateCountdown(float dt)
{
    if (m_countdown <= 0.0f)
        return;
    HUD* hud = m_core != nullptr ? m_core->GetHUD() : nullptr;
    // Shows a number when the countdown passes below it: going from 3.0 to 2.9 shows 3, and from
    // 2.05 to 1.95 shows 2. The test against 1.0 keeps the last crossing, from 0.05 to below zero,
    // from showing a 0.
    if (m_countdown >= 1.0f && std::floor(m_countdown) != std::floor(m_countdown - dt) && hud != nullptr)
        hud->ShowMessage(" " + std::to_string(int(std::floor(m_countdown))) + " ", 1000);
    // The clamp makes the end exactly 0, which the test below and the one in RecordWithCountdown
    // rely on.
    m_countdown = std::max(m_countdown - dt, 0.0f);
    if (m_countdown == 0.0f)
        StartRecording();
}

// Starts a take from the idle state alone, so a pending take has to be saved or discarded first.
// The countdown has already ended when this refuses, and a new one can be requested.
bool NarrationPlayer::StartRecording()
{
    if (m_state != STATE_IDLE)
    {
        FAIL("NarrationPlayer is in wrong state for recording.");
        return false;
    }
    // The take's name travels as the path of its handle. GetCurrentRecordingName reads it back
    // from there, also after the take has been set aside for a playback and returned.
    m_recording = SB::FileHandle(new MemoryFileAppenable(), m_pendingRecordingName);
    // Has to come before PublishScene, which adds the image on display to this list.
    m_requiredSupplementalFiles.clear();
    // Until the capture delivers a frame the thumbnail is an empty file, which a narration file
    // accepts as its preview.
    m_thumbnail = NewMemoryFileHandle();
    m_state = STATE_RECORDING;
    PublishScene();

    // The receiver's function holds a plain pointer to this player, so the player must still exist
    // when the frame arrives.
    if (CaptureManager* capture = m_core != nullptr ? m_core->GetCaptureManager() : nullptr)
        capture->SetReciever(std::make_shared<FunctionCaptureReceiver>(
            glm::ivec2(THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT), false, [this](const Raster& frame) { OnThumbnailCaptured(frame); }));
    // Counted down once per Update: the next call makes it 1 and the one after makes it 0.
    m_hideInterfaces = 2;
    return true;
}

// Publishes the whole scene through the recording client, so that the first record rebuilds
// it. Values kept in the shared world state are read before the client's start resets it.
void NarrationPlayer::PublishScene()
{
    if (m_core == nullptr)
        return;
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    WS* world = m_core->GetWorldState();
    const uint8_t mvdSource = world != nullptr ? world->GetMVDSource() : 0;
    const glm::mat4 mvdTransform = world != nullptr ? world->GetMVDTransform() : glm::mat4(1.0f);
    const glm::ivec4 mvdAxes = world != nullptr ? world->GetMVDAxisIndex() : glm::ivec4(0);
    if (client == nullptr)
        return;
    // The client has to be recording before the updates below are sent, because those updates make
    // up the start of the stream.
    client->Init();
    client->Record(m_recording);

    SupplementalFileManager* supplemental = m_core->GetSupplementalFileManager();
    const std::string image = supplemental != nullptr ? supplemental->GetDisplayImageName() : std::string();
    // The image is part of the scene from the first record, so the saved file must list it even if
    // it is never changed during the take.
    RequireSupplementalFile(image);
    client->UpdateSupplementalImage(image, SB::FileHandle());
    client->UpdateAvatarEmotion(uint8_t(ConfigManager::GetIntVariable("avatarEmotion")));
    client->UpdateUserColor(ConfigManager::GetIntVariable("avatarColorARGB"));
    const RoomManager* room = m_core->GetRoom();
    client->UpdateIsRoomOn(room != nullptr && room->GetRoomVisibilityState());
    // The flag for keeping the TV and floor travels in the ID as the bit of value 8: ID 2 is sent
    // as 10 when it is set. XOR flips that bit, so this reading holds for IDs below 8.
    client->UpdateSkyboxID(ConfigManager::GetIntVariable("skyboxID") ^ (room != nullptr && room->GetKeepTVandFloor() ? 8 : 0));
    const MenuStateMachine* menus = m_core->GetMenuStateMachine();
    const MenuState* top = menus != nullptr ? menus->GetTopState() : nullptr;
    // Without an open menu the ID is 0, the value StopPlaying also uses to clear the mirrored
    // menu.
    client->UpdateNarrationMenuState(uint16_t(top != nullptr ? top->GetMenuId() : 0));
    client->UpdateRoomBrightnessValue(ConfigManager::GetFloatVariable("roomBrightness"));
    client->UpdateAutoBrightness(ConfigManager::GetBoolVariable("useAutoRoomBrightness"));
    client->UpdateConferenceTableID(room != nullptr ? room->GetTableMode() : 0);
    client->UpdateChairCount(uint8_t(room != nullptr ? room->GetChairCount() : 0));
    client->UpdateUserAvatarInfo(ConfigManager::GetStringVariable("avatarGlbURL"),
                                 uint8_t(ConfigManager::GetIntVariable("avatarGlbVersion") & 0xff), true);
    const float cutDistance = ConfigManager::GetFloatVariable("surfaceCutOffset");
    const bool cutMeshes = ConfigManager::GetBoolVariable("cutMesh");
    client->UpdateMeshCutDistance(cutDistance);
    client->UpdateCutMeshes(cutMeshes);
    // The cut settings also go straight into the local world state, which the client's start has
    // just reset.
    if (world != nullptr)
    {
        world->SetBlockValue<float>(WSBlock::MESH_CUT_DISTANCE, cutDistance);
        world->SetBlockValue<uint8_t>(WSBlock::CUT_MESHES, cutMeshes ? 1 : 0);
    }

    if (BaseProject* project = m_core->GetProject())
    {
        client->UpdateOpenedProject(project->GetProjectName());
        client->UpdateProjectTransform(project->GetTransformation()->GetTransform());
        VoxelProject* volume = BaseProject::ToVoxelProject(project);
        const std::shared_ptr<MeshSet> meshes = volume != nullptr ? volume->GetMeshSetPtr() : nullptr;
        if (meshes != nullptr)
        {
            client->UpdateMeshTransform(meshes->GetTransformation());
            meshes->BroadcastMeshTransforms();
        }
        if (const DecoratorToolManager* decorations = project->GetDecoratorToolManager())
        {
            client->UpdateArrowDecorations(decorations->GetArrowContainer());
            client->UpdateBoxDecorations(decorations->GetBoxContainer());
        }
        // Source 0 skips both values. The ones sent are the copies taken before Init, as the world
        // state no longer holds them here.
        if (mvdSource != 0)
        {
            client->UpdateMVDTransform(mvdTransform);
            client->UpdateMVDAxisIndex(mvdAxes);
        }
        if (volume != nullptr && volume->GetRenderSchemes() != nullptr)
            client->UpdateRasterPalette(volume->GetRenderSchemes()->GetRaster());
        if (OnionTrackingManager* onions = project->GetOnionTrackingManager())
            onions->UpdateWorldState();
        if (volume != nullptr)
        {
            client->UpdateTimepointID(volume->GetCurrentFrameId());
            client->UpdateIsMoviePlaying(volume->IsPlaying());
            client->UpdateFrameHz(uint8_t(volume->GetFrameHzIndex()));
        }
        if (CountingPointManager* points = project->GetCountingPointManager())
            points->SyncCountingPoints();
        client->UpdateSpinData(project->GetRotateZ() ? 1 : 0);
    }
    else
    {
        // A lone line break is the name for "no project". StopPlaying compares with the same value
        // when it decides whether a restore is complete.
        client->UpdateOpenedProject("\n");
    }

    if (VoxelProject* attached = m_core->GetAttachedProject())
    {
        client->UpdateAttachedProject(attached->GetProjectName());
        client->UpdateAttachedProjectTransform(attached->GetTransformation()->GetTransform());
        if (const std::shared_ptr<MeshSet> meshes = attached->GetMeshSetPtr())
        {
            client->UpdateMeshTransform(meshes->GetTransformation());
            meshes->BroadcastMeshTransforms();
        }
        if (attached->GetRenderSchemes() != nullptr)
            client->UpdateAttachedRasterPalette(attached->GetRenderSchemes()->GetRaster());
        client->UpdateAttachedTimepointID(attached->GetCurrentFrameId());
        client->UpdateIsAttachedMoviePlaying(attached->IsPlaying());
        client->UpdateFrameHz(uint8_t(attached->GetFrameHzIndex()));
    }

    // The recorded viewpoint is the drone camera when it is on, otherwise the user's head.
    // PlaceViewer later compares this position with the recorded head to tell a third-person
    // narration.
    const DroneCamera* drone = m_core->GetDroneCamera();
    if (drone != nullptr && drone->GetIsDroneEnabled())
    {
        const glm::vec3 position = drone->GetDronePosition();
        const glm::vec3 toFocus = drone->GetFocusPoint() - position;
        client->UpdateNarrationViewerPosition(position);
        // Normalising a zero vector would divide by zero and put NaN into the stream, so a focus
        // point at the drone's own position is sent as the zero vector.
        client->UpdateNarrationViewerLookDirection(glm::length(toFocus) > 0.0f ? glm::normalize(toFocus) : toFocus);
    }
    else
    {
        const SB::VRWorldTransform* transform = m_core->GetVRWorldTransform();
        const SB::Camera* camera = m_core->GetCamera();
        client->UpdateNarrationViewerPosition(transform != nullptr ? transform->GetWorldHeadPosition() : glm::vec3(0.0f));
        client->UpdateNarrationViewerLookDirection(camera != nullptr ? camera->GetDirection() : glm::vec3(0, 0, -1));
    }
}

void NarrationPlayer::OnThumbnailCaptured(const Raster& frame)
{
    // A new file for each frame keeps a later, smaller picture from leaving the tail of an earlier
    // one behind it.
    m_thumbnail = NewMemoryFileHandle();
    SB::Serialise(m_thumbnail, frame.MirrorY());
    m_thumbnail.Seek(0);
}

// Keeps the latest audio block for re-dubbing. A null pointer or a short count leaves the rest of
// the block zero, and bytes past AUDIO_BLOCK_BYTES are dropped.
void NarrationPlayer::UpdateAudioBuffer(const uint8_t* bytes, uint64_t count, double time)
{
    std::fill(m_audioBlock.begin(), m_audioBlock.end(), uint8_t(0));
    if (bytes != nullptr)
        std::memcpy(m_audioBlock.data(), bytes, size_t(std::min<uint64_t>(count, AUDIO_BLOCK_BYTES)));
    // The time identifies a block: the same block handed over again in a later frame is not marked
    // ready again, so RedubAudioBuffer does not write it twice.
    if (time != m_audioBlockTime)
    {
        m_audioBlockTime = time;
        m_audioBlockReady = true;
    }
}

// Ends the take but keeps it in memory as pending; SaveRecording or DiscardRecording decides what
// becomes of it.
bool NarrationPlayer::StopRecording()
{
    if (m_state != STATE_RECORDING)
    {
        FAIL("NarrationPlayer is in wrong state to stop recording.");
        return false;
    }
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    m_requiredProjects.clear();
    m_recordedDuration = 0;
    if (client != nullptr)
    {
        // The project list and the time are taken from the client before it is disconnected and
        // shut down.
        m_requiredProjects = client->GetRecordedProjects();
        // Whole seconds, cut down: a take of 12.9 s is stored as 12. CheckNarrationStream allows
        // for this by accepting record times up to a second past the declared duration.
        m_recordedDuration = int32_t(client->GetTime());
        client->Disconnect();
        client->Deinit();
    }
    if (HUD* hud = m_core != nullptr ? m_core->GetHUD() : nullptr)
        hud->ShowMessage("Select \"Save\" or \"Delete\"", 2000);
    m_state = STATE_TAKE_PENDING;
    return true;
}

bool NarrationPlayer::SaveRecording()
{
    // Saving in another state would hand a take that is still being recorded (or none) to the
    // library and drop it.
    if (m_state != STATE_TAKE_PENDING)
    {
        FAIL("NarrationPlayer has no recording to save.");
        return false;
    }
    NarrationLibrary* library = m_core != nullptr ? m_core->GetNarrationLibrary() : nullptr;
    const std::vector<std::string> supplemental(m_requiredSupplementalFiles.begin(), m_requiredSupplementalFiles.end());
    if (!m_thumbnail.Valid())
        m_thumbnail = NewMemoryFileHandle();
    // The library answers with an empty result when it could not create the file. A missing
    // library is tested first and counts as the same failure.
    if (library == nullptr || library->CreateNarrationFile(m_core->GetBuildNumber(), GetCurrentRecordingName(), m_recording,
                                                           m_recordedDuration, m_requiredProjects, supplemental,
                                                           m_thumbnail)
                                  .empty())
    {
        // The take stays pending: the user may try again or delete it.
        FAIL("The recording '%s' could not be saved.", GetCurrentRecordingName().c_str());
        return false;
    }
    // The handles are released after the library has accepted the take, never before, so a failed
    // save loses nothing.
    m_recording = SB::FileHandle();
    m_thumbnail = SB::FileHandle();
    m_state = STATE_IDLE;
    m_menusDirty = {true, true};
    // In a connected session FollowSession copies the shared state over m_state, so the return to
    // idle has to be published too.
    if (MultiplayerClient* client = m_core->GetMultiplayerClient())
        client->UpdateNarrationState(0);
    return true;
}

bool NarrationPlayer::DiscardRecording()
{
    if (m_state != STATE_TAKE_PENDING)
    {
        FAIL("NarrationPlayer has no recording to delete.");
        return false;
    }
    // The take exists in memory alone until it is saved, so letting go of its handles is all that
    // deleting it requires.
    m_recording = SB::FileHandle();
    m_thumbnail = SB::FileHandle();
    m_state = STATE_IDLE;
    if (MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateNarrationState(0);
    return true;
}

// --- Playback ----------------------------------------------------------------------------

bool NarrationPlayer::CanStartPlayback() const
{
    // A paused narration may be replaced by another. One that is playing has to be paused or
    // stopped first, and a running recording blocks playback altogether.
    if (m_state == STATE_IDLE || m_state == STATE_PAUSED || m_state == STATE_TAKE_PENDING)
        return true;
    FAIL("NarrationPlayer is in wrong state for playing.");
    return false;
}

// Everything that can refuse happens before the first member is changed, so a failed call leaves a
// paused narration or a pending take as it was.
bool NarrationPlayer::Play(const std::string& name)
{
    if (!CanStartPlayback())
        return false;
    NarrationFile file = ReadPlayableNarrationFile(name);
    // ReadPlayableNarrationFile returns an empty record for a missing file and for a refused one,
    // so both end here; the exact reason has already been logged.
    if (!file.narration.recording.Valid() || file.narration.recording.GetSize() == 0)
    {
        FAIL("Recording named '%s' not found. Not playing.", name.c_str());
        return false;
    }
    // A pending take waits aside until this playback stops.
    if (m_state == STATE_TAKE_PENDING)
        m_heldTake = m_recording;
    // The whole record is kept, not just its stream, because trimming and re-dubbing write it back
    // to the library with a new recording inside.
    m_narrationFile = file;
    m_recording = file.narration.recording;
    m_recording.Seek(0);
    m_playingNarrationName = name;
    m_playingFromLibrary = true;
    BeginPlayback(true);
    Call(m_playCallback);
    return true;
}

// Plays a slide's narration straight from the presentation's own record. It sets no library
// record, and m_playingFromLibrary being false is what makes trimming and re-dubbing refuse it.
bool NarrationPlayer::PlayPresentation(const PresentationFile::Narration& slide)
{
    if (!CanStartPlayback())
        return false;
    if (!slide.narrationRecording.Valid() || slide.narrationRecording.GetSize() == 0)
    {
        FAIL("Recording named '%s' not found. Not playing.", slide.narrationName.c_str());
        return false;
    }
    // The stream did not come through ReadPlayableNarrationFile, so its record times and sizes are
    // checked here, before the first one is used.
    const std::string fault = CheckNarrationStream(slide.narrationRecording, slide.narrationDurationSeconds);
    if (!fault.empty())
    {
        FAIL("Refused presentation narration '%s': %s", slide.narrationName.c_str(), fault.c_str());
        return false;
    }
    if (m_state == STATE_TAKE_PENDING)
        m_heldTake = m_recording;
    m_recording = slide.narrationRecording;
    // A slide may be played more than once, so each start goes back to the first record.
    m_recording.Seek(0);
    m_playingNarrationName = slide.narrationName;
    m_playingFromLibrary = false;
    // The closing half of the transition runs first, with the clock standing still; PlaybackStep
    // starts the opening half when it is done.
    m_slideFadeIn = SLIDE_FADE_SECONDS;
    m_slideFadeOut = 0.0f;
    BeginPlayback(false);
    return true;
}

// Common start of library and slide playback. The caller has already set m_recording and rewound
// it.
void NarrationPlayer::BeginPlayback(bool resetMultiplier)
{
    MenuStateMachine* menus = m_core != nullptr ? m_core->GetMenuStateMachine() : nullptr;
    // The depth is tested again after each pop, so the loop leaves at least one menu and stops
    // early once IsDepthThree holds.
    while (menus != nullptr && menus->GetDepth() > 1 && !menus->IsDepthThree())
        menus->PopState();
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    if (client != nullptr)
        client->SetIsNarrationPlaying(true);
    m_elapsedSeconds = 0.0f;
    m_recordsApplied = 0;
    // A library narration starts at normal speed; a slide keeps the multiplier in force when it
    // starts.
    if (resetMultiplier)
        m_nextTimeMultiplier = 1.0f;
    m_state = STATE_PLAYING;
    if (client != nullptr)
        client->UpdateNarrationState(STATE_PLAYING);
    // Alone, the recording rebuilds the scene from a clean state.
    const bool connected = client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    // In a connected session the state is shared with the other users and is therefore left alone.
    if (!connected && m_core != nullptr && m_core->GetWorldState() != nullptr)
        m_core->GetWorldState()->Reset();
    // Together these arm PlaceViewer for one run: it is called when the recorded viewer position
    // first differs from this zero vector.
    m_hasAppliedViewerPosition = false;
    m_lastViewerPosition = glm::vec3(0.0f);
}

// A restore is a playback cut short. Once the due records have given a viewer position,
// PlaceViewer sets up the view, drone and tools and stops the playback. StopPlaying clears the
// flag when the open projects match the recorded ones.
bool NarrationPlayer::RestoreState(const std::string& name)
{
    m_isRestoringState = true;
    return Play(name);
}

// Changes between playing and paused without touching the stream or the clock, so resuming
// continues at the same record. Any state other than the expected one is refused and nothing is
// published.
bool NarrationPlayer::SwitchPlayback(int32_t from, int32_t to, const char* refusal)
{
    if (m_state != from)
    {
        FAIL("%s", refusal);
        return false;
    }
    m_state = to;
    if (MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateNarrationState(uint8_t(to));
    return true;
}

bool NarrationPlayer::PausePlaying()
{
    return SwitchPlayback(STATE_PLAYING, STATE_PAUSED, "Must be playing to pause. Not pausing.");
}

bool NarrationPlayer::ResumePlaying()
{
    return SwitchPlayback(STATE_PAUSED, STATE_PLAYING, "Must be paused to resume. Not resuming.");
}

bool NarrationPlayer::RecordVideo()
{
    return m_core != nullptr &&
           KeyFrameCaptureReceiver::RecordPlaybackVideo(*m_core, m_playingNarrationName, "Recording Narration Video");
}

// Ends a playback and puts back what was there before it: a pending take if one was set aside,
// otherwise the idle state. The mirrored menu is cleared ahead of the state check, so that happens
// even when the call is refused.
bool NarrationPlayer::StopPlaying()
{
    MenuStateMachine* menus = m_core != nullptr ? m_core->GetMenuStateMachine() : nullptr;
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    if (menus != nullptr)
        menus->SetMirroredMenu(0);
    if (client != nullptr)
        client->UpdateNarrationMenuState(0);
    if (m_state != STATE_PLAYING && m_state != STATE_PAUSED)
    {
        FAIL("NarrationPlayer is in wrong state to stop playing.");
        return false;
    }
    if (m_isRedubbingAudio)
    {
        m_isRedubbingAudio = false;
        // A slide's name comes from its presentation file: rewriting the library narration
        // of that name would replace an unrelated recording.
        if (!m_playingFromLibrary)
            FAIL("Only library narrations can be re-dubbed; '%s' is a presentation slide. Not saved.",
                 m_playingNarrationName.c_str());
        else if (m_redubStream.Valid())
        {
            // Has to run before the name and record are cleared below, as both are needed for the
            // write. The rest of the record, with its project list, duration and preview, is
            // written back unchanged.
            m_redubStream.Seek(0);
            m_recording = m_redubStream;
            m_narrationFile.narration.recording = m_redubStream;
            NarrationLibrary* library = m_core != nullptr ? m_core->GetNarrationLibrary() : nullptr;
            if (library == nullptr || !library->UpdateNarrationFile(m_narrationFile, m_playingNarrationName))
                FAIL("The re-dubbed narration '%s' could not be saved.", m_playingNarrationName.c_str());
        }
    }
    m_playingNarrationName.clear();
    m_slideFadeIn = 0.0f;
    m_slideFadeOut = 0.0f;
    m_narrationFile = NarrationFile();
    m_recording = SB::FileHandle();
    m_isPlayingAll = false;
    m_hasAppliedViewerPosition = false;
    m_isThirdPerson = false;
    m_playingFromLibrary = false;
    m_state = STATE_IDLE;
    // The handle still carries the take's name as its path, so the take can be saved after the
    // playback as if nothing had come between.
    if (m_heldTake.Valid())
    {
        m_recording = m_heldTake;
        m_heldTake = SB::FileHandle();
        m_state = STATE_TAKE_PENDING;
    }
    if (client != nullptr)
    {
        client->UpdateNarrationState(0);
        client->SetIsNarrationPlaying(false);
        client->UpdateUserAvatarInfo("", 0, true);
    }

    SupplementalFileManager* supplemental = m_core != nullptr ? m_core->GetSupplementalFileManager() : nullptr;
    // Outside a restore the slide index is reset, except while a presentation is playing, which
    // still needs it.
    if (!m_isRestoringState)
    {
        const PresentationManager* presentations = m_core != nullptr ? m_core->GetPresentationManager() : nullptr;
        const bool presenting = presentations != nullptr && presentations->GetState() == PresentationManager::STATE_PLAYING;
        if (!presenting && supplemental != nullptr)
            supplemental->SetSlideIndex(-1);
        Call(m_stopCallback);
        return true;
    }

    // Restore mode: the restore is complete once the recorded projects are the open ones.
    const WS* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    // Starts as "no project", so a missing world state compares like a recorded scene without
    // projects.
    std::string opened = "\n";
    std::string attached = "\n";
    if (world != nullptr)
    {
        world->GetSection(WS::SECTION_OPENED_PROJECT, opened);
        world->GetSection(WS::SECTION_ATTACHED_PROJECT, attached);
        if (supplemental != nullptr)
            supplemental->SetDisplayImage(std::filesystem::path("supplemental") / world->GetSupplementalImageName());
    }
    const BaseProject* project = m_core != nullptr ? m_core->GetProject() : nullptr;
    const VoxelProject* attachedProject = m_core != nullptr ? m_core->GetAttachedProject() : nullptr;
    // A section never written holds the empty name, which means no project as "\n" does.
    const auto none = [](const std::string& name) { return name.empty() || name == "\n"; };
    // An open project has to bear the recorded name, and with none open the recording must name
    // none. With "A" open and "B" recorded the restore is not complete and the flag stays set.
    const bool mainDone = project != nullptr ? opened == project->GetProjectName() : none(opened);
    const bool attachedDone = attachedProject != nullptr ? attached == attachedProject->GetProjectName() : none(attached);
    if (mainDone && attachedDone)
        m_isRestoringState = false;
    Call(m_stopCallback);
    return true;
}

// Cuts a paused library narration at its current position and saves it under the same name. The
// playback ends either way; the result tells whether the file was written.
bool NarrationPlayer::TrimRemaining()
{
    if (m_state != STATE_PAUSED)
    {
        FAIL("Must be paused to trim narration. Not trimming.");
        return false;
    }
    if (!m_playingFromLibrary)
    {
        FAIL("Only library narrations can be trimmed; '%s' is a presentation slide. Not trimming.",
             m_playingNarrationName.c_str());
        return false;
    }
    // ApplyDueRecords leaves the position at the start of the first record not yet due, so the
    // bytes before it are whole records. With records at 0, 1 and 2.5 s and the clock at 2.2 s,
    // the first two are kept.
    const uint64_t kept = m_recording.Tell();
    SB::FileHandle trimmed(new MemoryFileAppenable(), m_playingNarrationName);
    std::string bytes(size_t(kept), '\0');
    m_recording.Seek(0);
    // With nothing applied yet there are no bytes to read, and the trimmed stream stays empty.
    if (kept != 0)
        m_recording.Read(bytes.data(), kept);
    trimmed.Write(bytes.data(), bytes.size());
    trimmed.Seek(0);
    m_recording = trimmed;
    m_narrationFile.narration.recording = trimmed;
    // Cut down to whole seconds, so 2.2 s is stored as 2. The kept records are at most at 2.2 s,
    // within the extra second CheckNarrationStream allows.
    m_narrationFile.narration.narrationDurationSeconds = int32_t(m_elapsedSeconds);
    NarrationLibrary* library = m_core != nullptr ? m_core->GetNarrationLibrary() : nullptr;
    const bool written = library != nullptr && library->UpdateNarrationFile(m_narrationFile, m_playingNarrationName);
    if (!written)
        FAIL("The trimmed narration '%s' could not be saved.", m_playingNarrationName.c_str());
    // Must follow the write, because it clears both the record and the name used there.
    StopPlaying();
    m_menusDirty = {true, true};
    return written;
}

// Switching on starts a new, empty stream, and ApplyDueRecords copies the records applied from
// then on into it. StopPlaying saves the stream if the flag is still set; switching off before
// that keeps the library file unchanged.
void NarrationPlayer::SetIsRedubbingAudio(bool redubbing)
{
    if (redubbing)
        m_redubStream = SB::FileHandle(new MemoryFileAppenable(), m_pendingRecordingName);
    m_isRedubbingAudio = redubbing;
}

// Copies one record into the re-dub stream without its audio items, then adds the latest block
// from UpdateAudioBuffer as a record of its own. An item's length is found by letting its
// processor read it, so this also applies the items to the world state.
void NarrationPlayer::RedubAudioBuffer(SB::FileHandle items, SB::FileHandle stream, double time, int32_t size)
{
    WS* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    bool headerWritten = false;
    while (items.Tell() < items.GetSize())
    {
        const uint64_t start = items.Tell();
        uint32_t type = 0;
        if (!items.ReadUInt(type))
            break;
        // The processor reads the type itself, so the position goes back to the start of the item.
        items.Seek(start);
        if (!StateProcessorRegister::IsRegistered(type) || !StateProcessorRegister::ProcessState(world, items, false))
            break; // the rest of the record cannot be told apart (the update logs it)
        if (type == AUDIO_ITEM_TYPE)
            continue;
        // The header waits for the first item that is kept, so a record holding nothing but audio
        // adds no header.
        if (!headerWritten)
        {
            SB::Serialise(stream, time);
            SB::Serialise(stream, uint32_t(size));
            headerWritten = true;
        }
        // The processor has left the position just past the item, so start and end enclose its
        // bytes, which are copied exactly as recorded.
        const uint64_t end = items.Tell();
        std::string bytes(size_t(end - start), '\0');
        items.Seek(start);
        items.Read(bytes.data(), bytes.size());
        stream.Write(bytes.data(), bytes.size());
    }
    // The caller passes the same handle on to ApplyItems, which reads from the current position.
    items.Seek(0);
    if (m_audioBlockReady)
    {
        SB::Serialise(stream, time);
        // AUDIO_RECORD_SIZE must equal the bytes written after it: the type, a zero, the time, the
        // block's length and the block. A change to these fields needs the same change to the
        // constant.
        SB::Serialise(stream, AUDIO_RECORD_SIZE);
        SB::Serialise(stream, AUDIO_ITEM_TYPE);
        SB::Serialise(stream, int32_t(0));
        SB::Serialise(stream, time);
        SB::Serialise(stream, int32_t(AUDIO_BLOCK_BYTES));
        stream.Write(m_audioBlock.data(), AUDIO_BLOCK_BYTES);
        // Each block is written once; the flag rises again when a block with a new time arrives.
        m_audioBlockReady = false;
    }
}

// --- The per-frame step --------------------------------------------------------------------

void NarrationPlayer::Update(float dt)
{
    if (m_hideInterfaces > 0)
        --m_hideInterfaces;
    UpdateCountdown(dt);
    // Comes before the playback step, so a pause or stop shared by the session takes effect in the
    // same frame.
    FollowSession();
    // PlaybackStep replaces this while playing. When paused it stays dt, so a spinning project
    // goes on turning.
    float step = dt;
    // A false result ends the frame here, without spinning, mirroring the menu or calling the
    // playing callback.
    if ((m_state == STATE_PLAYING || m_state == STATE_PAUSED) && m_recording.Valid() && !PlaybackStep(dt, step))
        return;
    Spin(step);
    if ((m_state == STATE_PLAYING || m_state == STATE_PAUSED) && m_core != nullptr && m_core->GetWorldState() != nullptr)
        if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
            menus->SetMirroredMenu(m_core->GetWorldState()->GetBlockValue<uint16_t>(WSBlock::NARRATION_MENU_STATE));
    Call(m_playingCallback);
}

void NarrationPlayer::FollowSession()
{
    const MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    const int32_t session = client != nullptr ? client->GetState() : MultiplayerClient::STATE_NOT_CONNECTED;
    // A user who joins or leaves a session needs both menus rebuilt, whether or not a narration is
    // running.
    if (session != m_lastSessionState)
    {
        m_menusDirty = {true, true};
        m_lastSessionState = session;
    }
    const WS* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    // Without a connected session the player's own state stands and the shared value is ignored.
    if (session != MultiplayerClient::STATE_CONNECTED || world == nullptr)
        return;
    // Every user's player follows the presenter's.
    const int32_t shared = world->GetBlockValue<uint8_t>(WSBlock::NARRATION_STATE);
    if (shared == m_state)
        return;
    m_state = shared;
    m_menusDirty = {true, true};
    // The follower does not go through StopPlaying here, so the mirrored menu has to be cleared
    // separately.
    if (shared == STATE_IDLE)
        if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
            menus->SetMirroredMenu(0);
}

bool NarrationPlayer::EndOfStream()
{
    // An empty stream has nothing to play: it ends at once.
    const uint64_t size = m_recording.GetSize();
    // The test for 0 is needed because 0/0 gives NaN, which is not >= 1: an empty stream would
    // then never end.
    return size == 0 || float(m_recording.Tell()) / float(size) >= 1.0f;
}

// Chooses what follows the last record: the next library narration when playing all, otherwise the
// end of the playback.
void NarrationPlayer::OnEndOfStream()
{
    if (m_isPlayingAll)
    {
        const std::vector<std::string> names = GetRecordingNames();
        const auto found = std::find(names.begin(), names.end(), m_playingNarrationName);
        // The order matters: the name after the current one may be looked at once it is known that
        // the current one was found and is not the last.
        if (found != names.end() && found + 1 != names.end() && !(found + 1)->empty())
        {
            const NarrationFile next = ReadPlayableNarrationFile(*(found + 1));
            // A next narration that cannot be read ends the run; it is not skipped in favour of
            // the one after it.
            if (next.narration.recording.Valid() && next.narration.recording.GetSize() != 0)
            {
                m_recording = next.narration.recording;
                m_recording.Seek(0);
                m_playingNarrationName = *(found + 1);
                // Record times count from the start of their own stream, so the clock restarts.
                // The state stays as it was, and neither the stop callback nor a reset of the
                // scene comes between the two.
                m_elapsedSeconds = 0.0f;
                return;
            }
        }
        StopPlaying();
        return;
    }
    PresentationManager* presentations = m_core != nullptr ? m_core->GetPresentationManager() : nullptr;
    const bool presenting = presentations != nullptr && presentations->GetState() == PresentationManager::STATE_PLAYING;
    // Adds the finished slide to the presentation's clock: after 40 s, a slide of 12.5 s brings it
    // to 52.5 s.
    if (presenting)
        presentations->SetElapsedSeconds(presentations->GetElapsedSeconds() + m_elapsedSeconds);
    const KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
    if (keyFrames != nullptr && keyFrames->GetIsCapturing() && !presenting)
    {
        if (CaptureManager* capture = m_core->GetCaptureManager())
            if (const std::shared_ptr<ICaptureReceiver> receiver = capture->GetCaptureReceiver())
                receiver->SetDuration(0);
        if (SupplementalFileManager* supplemental = m_core->GetSupplementalFileManager())
            supplemental->SetDisplayImage(std::filesystem::path());
    }
    StopPlaying();
}

// Advances the clock by one frame and applies what has become due. A false result tells Update to
// skip the rest of its frame; step comes back as the time the spin should use.
bool NarrationPlayer::PlaybackStep(float dt, float& step)
{
    if (EndOfStream())
    {
        OnEndOfStream();
        return true;
    }
    if (m_state == STATE_PLAYING)
    {
        // The spin receives this value as well, so a stall holds the turning project still along
        // with the clock.
        step = dt > LONGEST_STEP ? 0.0f : dt;
        const KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
        HUD* hud = m_core != nullptr ? m_core->GetHUD() : nullptr;
        // While a video is being captured the transition is not run, so a slide's records start at
        // once.
        if (keyFrames == nullptr || !keyFrames->GetIsCapturing())
        {
            if (m_slideFadeIn > 0.0f)
            {
                m_slideFadeIn = std::max(m_slideFadeIn - step, 0.0f);
                // With 1.5 s left the value is 0.5, and from 1.0 s left it stays at 1, the closed
                // frame.
                if (hud != nullptr)
                    hud->DrawViewFrame(std::min(SLIDE_FADE_SECONDS - m_slideFadeIn, 1.0f));
                // Returning before the clock is advanced keeps the slide's first records waiting
                // until the old projects are closed.
                if (m_slideFadeIn > 0.0f)
                    return false;
                // Behind the closed frame the slide's own projects replace the open ones.
                if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
                    menus->PopAll();
                m_core->CloseProjects();
                m_slideFadeOut = SLIDE_FADE_SECONDS;
                return false;
            }
            if (m_slideFadeOut > 0.0f)
            {
                // Unlike the closing half, this runs alongside the playback: the slide's first
                // records are applied while the frame is still closed.
                m_slideFadeOut = std::max(m_slideFadeOut - step, 0.0f);
                if (hud != nullptr)
                    hud->DrawViewFrame(std::min(m_slideFadeOut, 1.0f));
            }
        }
        // At a multiplier of 4, a frame of 0.02 s moves the clock by 0.08 s. A paused playback
        // does not get here, so no further records become due.
        m_elapsedSeconds += step * m_nextTimeMultiplier;
    }
    return ApplyDueRecords();
}

// A record is a time (double), a size (32 bits) and that many bytes of items. The records up to
// the clock are applied in order: at 1.0 s with records at 0.2, 0.9 and 1.4, the first two are
// applied and the third is left for later.
bool NarrationPlayer::ApplyDueRecords()
{
    if (m_recording.Tell() >= m_recording.GetSize())
        return false;
    double time = 0.0;
    if (!m_recording.ReadDouble(time))
    {
        FAIL("Narration '%s' ends inside a record. Not playing further.", m_playingNarrationName.c_str());
        StopPlaying();
        return false;
    }
    const MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    const bool connected = client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    while (time <= double(m_elapsedSeconds))
    {
        uint32_t size = 0;
        // The size is compared with the bytes left before the buffer grows, so a wrong value
        // cannot cause a huge allocation.
        if (!m_recording.ReadUInt(size) || size > m_recording.BytesLeft())
        {
            FAIL("Narration '%s' has a record at %.3f s that passes the end of its stream. Not playing further.",
                 m_playingNarrationName.c_str(), time);
            StopPlaying();
            return false;
        }
        m_packetBuffer.resize(size);
        if (size != 0)
            m_recording.Read(m_packetBuffer.data(), size);
        // The view refers to m_packetBuffer itself, so it is made anew for each record and must
        // not be used after the next resize.
        SB::FileHandle items = WS::ViewOf(m_packetBuffer.data(), size);
        if (m_isRedubbingAudio && m_redubStream.Valid())
            RedubAudioBuffer(items, m_redubStream, time, int32_t(size));
        // In a session the record is sent as an update instead of being applied here.
        if (connected)
            SendRecord(size);
        else
            ApplyItems(items, time);
        ++m_recordsApplied;
        if (m_recording.Tell() >= m_recording.GetSize())
            return false;
        if (!m_recording.ReadDouble(time))
        {
            FAIL("Narration '%s' ends inside a record. Not playing further.", m_playingNarrationName.c_str());
            StopPlaying();
            return false;
        }
    }
    // The time just read belongs to a record that is not due, so the position goes back over its 8
    // bytes. This keeps it at the start of a record between frames, which TrimRemaining and the
    // next call depend on.
    m_recording.Seek(m_recording.Tell() - sizeof(double));
    // The raised multiplier has already moved the clock of this pass, and the records it made due
    // are applied, so normal speed returns.
    if (m_fastForwardPressed)
    {
        m_nextTimeMultiplier = 1.0f;
        m_fastForwardPressed = false;
    }
    const WS* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    if (!m_hasAppliedViewerPosition && world != nullptr &&
        world->GetBlockValue<glm::vec3>(WSBlock::NARRATION_VIEWER_POSITION) != m_lastViewerPosition)
    {
        PlaceViewer();
        // PlaceViewer has run a nested Update, so the outer frame must not do the remaining work a
        // second time.
        return false;
    }
    return true;
}

void NarrationPlayer::SendRecord(uint32_t size)
{
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    // Header and items together have to fit in one packet. A larger record goes out in fragments,
    // and one that passes this test fits the fixed buffer below.
    if (size + RECORD_PACKET_OVERHEAD > Network::s_maxPacketSize)
    {
        client->WritePendingPacketFragments(WS::ViewOf(m_packetBuffer.data(), size), true);
        return;
    }
    if (size == 0)
        return;
    uint8_t buffer[Network::s_maxPacketSize] = {};
    Network::UDPPacketHeader header;
    header.type = Network::StateUpdate;
    SB::FileHandle body = Network::ConstructPacketBody(buffer, sizeof(buffer), header);
    body.Write(m_packetBuffer.data(), size);
    client->PushUpdatePacket(Network::Packet(buffer, uint16_t(body.Tell())));
}

// Applies a record's items one after another to the world state. Items before an unknown or
// failing one keep their effect, and the state is marked as changed even then.
void NarrationPlayer::ApplyItems(SB::FileHandle items, double time)
{
    WS* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    if (world == nullptr)
        return;
    while (items.Tell() < items.GetSize())
    {
        const uint64_t start = items.Tell();
        uint32_t type = 0;
        if (!items.ReadUInt(type))
            break;
        items.Seek(start);
        // An item's length is known only to its processor: after an unknown type the rest
        // of the record cannot be read.
        if (!StateProcessorRegister::IsRegistered(type))
        {
            FAIL("Narration '%s' has an item of unknown type %u at %.3f s; the rest of its record is skipped.",
                 m_playingNarrationName.c_str(), type, time);
            break;
        }
        if (!StateProcessorRegister::ProcessState(world, items, false))
            break;
    }
    world->SetChanged(true);
    world->SetIsUpdated(true);
}

// Moves the user once to the recorded viewpoint and, in a restore, also brings back the drone and
// the selected tools before stopping the playback. In a connected session the user's own view
// stays where it is.
void NarrationPlayer::PlaceViewer()
{
    const WS* world = m_core->GetWorldState();
    glm::vec3 position = world->GetBlockValue<glm::vec3>(WSBlock::NARRATION_VIEWER_POSITION);
    glm::vec3 look = world->GetBlockValue<glm::vec3>(WSBlock::NARRATION_VIEWER_LOOK_DIRECTION);
    const glm::mat4 head = world->GetBlockValue<glm::mat4>(WSBlock::HEAD_TRANSFORMS);
    if (m_isRestoringState)
    {
        // A restore returns to where the user stood, not to the narration's viewpoint: column 3 of
        // the head matrix is its position, and the negated column 2 is the direction it faces.
        position = glm::vec3(head[3]);
        look = -glm::vec3(head[2]);
    }
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const bool connected = client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    SB::VRWorldTransform* transform = m_core->GetVRWorldTransform();
    SB::Camera* camera = m_core->GetCamera();
    if (!connected && transform != nullptr)
    {
        const VRSelector* selector = m_core->GetVRSelector();
        if (selector != nullptr && selector->ShouldUseVirtualDisplay())
        {
            const glm::vec4 forward = transform->GetWorldEyeMatrix() * glm::vec4(0, 0, -1, 0);
            glm::vec2 e(forward.x, forward.y);
            // Just the horizontal parts are compared, so the wearer's up and down tilt stays their
            // own. A vertical direction has no horizontal part and stays zero, which gives an
            // angle of 0.
            glm::vec2 l(look.x, look.y);
            if (glm::length(e) > 0.0f)
                e = glm::normalize(e);
            if (glm::length(l) > 0.0f)
                l = glm::normalize(l);
            // The cross product gives the sine of the turn, and asin covers -90 to 90 degrees; the
            // clamp absorbs rounding past 1. A negative dot product means a turn of more than 90:
            // from (0, 1) to (-0.6, -0.8) the sine is 0.6, so 36.9 becomes 143.1 degrees.
            float angle = std::asin(std::clamp(e.x * l.y - e.y * l.x, -1.0f, 1.0f));
            if (glm::dot(e, l) < 0.0f)
                angle = float(M_PI) - angle;
            transform->SetRotation(angle);
            // Shifts the origin by the distance from head to target, keeping the wearer's offset
            // from it: with the origin at 1, the head at 1.5 and the target at 4, the origin goes
            // to 3.5. The head is read after the rotation is set.
            transform->SetPosition(position - transform->GetWorldHeadPosition() + transform->GetPosition());
            if (camera != nullptr)
            {
                const glm::mat4 eye = transform->GetWorldEyeMatrix();
                camera->SetPosition(transform->GetWorldEyePosition());
                camera->SetUp(glm::vec3(eye * glm::vec4(0, 1, 0, 0)));
                camera->SetDirection(glm::vec3(eye * glm::vec4(0, 0, -1, 0)));
            }
        }
        else
        {
            // Without a headset the camera carries the look direction, so the world transform is
            // left unrotated.
            transform->SetRotation(0.0f);
            if (camera != nullptr)
                camera->SetDirection(look);
            transform->SetPosition(position);
            if (camera != nullptr)
                camera->SetPosition(transform->GetWorldEyePosition());
        }
        if (camera != nullptr)
            camera->Update();
    }
    // Must be set before the Update at the end, which can reach ApplyDueRecords again and would
    // otherwise call this method without end.
    m_hasAppliedViewerPosition = true;
    m_lastViewerPosition = world->GetBlockValue<glm::vec3>(WSBlock::NARRATION_VIEWER_POSITION);
    // When the recorded head is more than 0.05 units from the viewpoint, the narration was seen
    // from outside the user's head.
    m_isThirdPerson = glm::length(glm::vec3(head[3]) - m_lastViewerPosition) > 0.05f;
    if (m_isRestoringState)
    {
        if (DroneCamera* drone = m_core->GetDroneCamera())
        {
            if (m_isThirdPerson)
                drone->SetDronePosition(m_lastViewerPosition);
            drone->SetDroneEnabled(m_isThirdPerson);
        }
        if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
        {
            std::vector<std::string> right;
            std::vector<std::string> left;
            world->GetSection(WS::SECTION_SECOND_TOOL_NAMES, right);
            world->GetSection(WS::SECTION_FIRST_TOOL_NAMES, left);
            // A list may be empty or start with an empty name; in both cases that hand keeps its
            // present tool.
            if (!right.empty() && !right[0].empty())
                menus->SelectTool(true, right[0]);
            if (!left.empty() && !left[0].empty())
                menus->SelectTool(false, left[0]);
        }
        // Comes last because the world state and members read above belong to the running
        // playback; stopping also decides whether the restore is complete.
        StopPlaying();
    }
    // Finishes the frame with the new view and no time passed. After a restore the recording is
    // already released, so no playback step runs in it.
    Update(0.0f);
}

// Turns the open project about its own vertical axis by 0.5 radians a second, so a step of 0.02 s
// gives 0.01 and a full turn takes about 12.6 s. It runs in any state while the spin value is set.
void NarrationPlayer::Spin(float step)
{
    WS* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    if (world == nullptr || world->GetBlockValue<uint8_t>(WSBlock::SPIN_DATA) == 0)
        return;
    const glm::mat4 m = world->GetProjectTransform(false);
    glm::mat4 m0 = m;
    // The translation is taken out before the rotation and put back after it; otherwise the
    // project would circle the world's origin instead of turning in place.
    m0[3] = glm::vec4(0, 0, 0, 1);
    const glm::mat4 t = glm::translate(glm::mat4(1.0f), glm::vec3(m[3]));
    const glm::mat4 r = glm::rotate(glm::mat4(1.0f), -0.5f * step, glm::vec3(0, 0, 1));
    world->SetProjectTransform(false, t * r * m0);
}

// --- Queries ---------------------------------------------------------------------------------

float NarrationPlayer::GetPlaybackPercentage() const
{
    if (!m_recording.Valid() || m_recording.GetSize() == 0)
        return 0.0f;
    // This is the share of the stream's bytes, not of its time, so it moves unevenly where records
    // are large.
    return float(m_recording.Tell()) / float(m_recording.GetSize());
}

// The name is the path of the current handle, as set in StartRecording; a released handle has no
// take to name.
std::string NarrationPlayer::GetCurrentRecordingName() const
{
    return m_recording.GetPath().string();
}

std::string NarrationPlayer::GetTimeStampFilename()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[100] = {};
    // Gives 19 characters in local time, with no colon or slash, so the result can serve as a
    // plain file name. Two calls within the same second give the same text.
    std::strftime(text, sizeof(text), "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

std::vector<std::string> NarrationPlayer::GetRecordingNames() const
{
    std::vector<std::string> names;
    if (const NarrationLibrary* library = m_core != nullptr ? m_core->GetNarrationLibrary() : nullptr)
        for (const std::filesystem::path& path : library->GetFiles())
            names.push_back(path.stem().string());
    return names;
}

// This and the next two queries read and check the whole file on each call, so a caller that needs
// several answers pays for several reads.
std::vector<std::string> NarrationPlayer::GetRecordingRequiredProjects(const std::string& name) const
{
    return ReadNarrationFile(name).projectNames;
}

std::vector<std::string> NarrationPlayer::GetRecordingRequiredSupplementalFiles(const std::string& name) const
{
    return ReadNarrationFile(name).supplementaryFilePaths;
}

int32_t NarrationPlayer::GetRecordingDurationSeconds(const std::string& name) const
{
    return ReadNarrationFile(name).narration.narrationDurationSeconds;
}

// A list takes 4 bytes for its count plus the size of each string: "ab" and "cde" need 4 + 6 + 7 =
// 17.
uint64_t NarrationPlayer::GetSerializedSize(const std::vector<std::string>& strings)
{
    uint64_t size = 4;
    for (const std::string& text : strings)
        size += GetSerializedSize(text);
    return size;
}

uint64_t NarrationPlayer::GetSerializedSize(const std::string& text)
{
    // A length of 4 bytes and the characters, with no terminator; an empty string still takes 4.
    return 4 + text.size();
}

void NarrationPlayer::PerformVolumeCallback()
{
    Call(m_volumeCallback);
}
