#pragma once
// NarrationPlayer records narrations and plays them back. A narration is the stream of shared
// scene changes that the multiplayer client would send to a room, written with time stamps into
// an in-memory file instead (the client's recording state), together with the presenter's
// voice, which travels in the same stream as audio items. docs/narration-file.md gives the
// stream's and the file's layout.
//
// States: 0 idle, 1 recording, 2 playing, 3 paused, 4 take pending (recorded, waiting for
// SaveRecording or DiscardRecording). 0, 2 and 3 are also the narration state shared with a
// room. Recording: RecordWithCountdown arms a three-second countdown shown on the head-up
// display; Update starts the recording when it ends (StartRecording publishes the whole scene
// first, so the stream's first record rebuilds it); StopRecording leaves the take pending.
// Playback (Play, PlayPresentation, RestoreState) applies every record whose time has come
// through the state processors, or, while the user is connected to a room, sends it to the
// peers instead; Update advances the clock. A take that is pending when playback starts is
// kept apart and is pending again when that playback stops.
//
// Damaged streams never crash or hang playback: a stream is checked whole before it plays
// (CheckNarrationStream: whole records, finite times within the declared duration) and a
// damaged one is refused, logged with its path or slide name; an item of an unknown type ends
// its record (logged, the rest of the record skipped), and an empty stream ends at once. Names become file names ("narration/
// <name>.lvn"): names with separators or ".." are refused. Trimming and re-dubbing rewrite
// the library narration being played, so they are refused for presentation slides.
//
// Neighbours, all reached through the Core and all optional (absent ones are skipped): the
// multiplayer client and the shared world state (recording and applying), the narration
// library (files), the head-up display (countdown, prompts, slide fades), the menu state
// machine, the room, the supplemental file manager, the capture manager (the thumbnail), the
// key-frame manager, the studio camera, the VR world transform and camera (viewer placement)
// and the presentation manager. Voice: the audio scene hands each microphone block to
// UpdateAudioBuffer (only a re-dub consumes it) and to the multiplayer client (which records
// it while recording); played voice items land in the world state's audio records, which the
// audio scene plays.
//
// Every error is logged at error level followed by the source-position line.
//
// Thread safety: none; every call, UpdateAudioBuffer included, comes from the engine thread.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "narration/narrationfile.h"
#include "presentations/presentationfile.h"
#include "sbframework/sbfilesystem/filehandle.h"

class Core;
class CSharpCallback;
class Raster;

namespace ProjectIO
{
class DBAccessor;
}

class NarrationPlayer
{
public:
    enum State
    {
        STATE_IDLE = 0,
        STATE_RECORDING = 1,
        STATE_PLAYING = 2,
        STATE_PAUSED = 3,
        STATE_TAKE_PENDING = 4,
    };
    // The voice item of a stream: u32 type 400, i32 user id, f64 time, i32 byte count, samples.
    static constexpr uint32_t AUDIO_ITEM_TYPE = 400;
    // One microphone block: 1354 signed 16-bit mono samples at 12000 Hz.
    static constexpr uint32_t AUDIO_BLOCK_BYTES = 2708;
    // A record holding one block's item alone.
    static constexpr uint32_t AUDIO_RECORD_SIZE = 4 + 4 + 8 + 4 + AUDIO_BLOCK_BYTES;
    // The take's preview picture.
    static constexpr int THUMBNAIL_WIDTH = 160;
    static constexpr int THUMBNAIL_HEIGHT = 90;

    // core (not owned, may be null) reaches the neighbours.
    explicit NarrationPlayer(Core* core = nullptr);
    virtual ~NarrationPlayer();
    NarrationPlayer(const NarrationPlayer&) = delete;
    NarrationPlayer& operator=(const NarrationPlayer&) = delete;

    // --- Recording -----------------------------------------------------------------------
    // Arms a recording named name (a plain file name): the countdown starts at 3 s. Nothing
    // while a countdown runs (the first name stays); a name that is no plain file name is
    // refused (logged).
    void RecordWithCountdown(const std::string& name);
    // From state 0: records into a new in-memory stream named after the pending name through
    // the multiplayer client, publishes the whole scene and asks the capture manager for the
    // 160 x 90 thumbnail. State 1. Otherwise logs "NarrationPlayer is in wrong state for
    // recording." and returns false.
    bool StartRecording();
    // From state 1: the take's projects and whole seconds are kept, the client leaves the
    // recording, the "Save"/"Delete" prompt shows; state 4. Otherwise logged, false.
    bool StopRecording();
    // From state 4: hands the take to the narration library, which writes "<name>.lvn" (or
    // "<name>2.lvn"...). State 0. Refused (logged, false) in other states; a take the library
    // could not write stays pending.
    bool SaveRecording();
    // From state 4: drops the take; state 0. Refused (logged, false) in other states.
    bool DiscardRecording();
    // The microphone sink: keeps the latest block (AUDIO_BLOCK_BYTES; shorter blocks are
    // padded with silence) and marks it ready when its time is new.
    void UpdateAudioBuffer(const uint8_t* bytes, uint64_t count, double time);
    // Notes a supplemental file (a file name) the recording shows; empty names are ignored.
    void RequireSupplementalFile(const std::string& name);
    const std::set<std::string>& GetRequiredSupplementalFiles() const { return m_requiredSupplementalFiles; }
    // The thumbnail capture's callback: the frame, mirrored vertically, becomes the preview.
    void OnThumbnailCaptured(const Raster& frame);

    // --- Playback ------------------------------------------------------------------------
    // Plays the library narration "<name>.lvn" (states 0, 3, 4). False, logged: wrong state,
    // a name that is no plain file name, a narration not found, or one whose file or stream is
    // damaged ("Refused narration file '<path>': <fault>").
    bool Play(const std::string& name);
    // Plays one presentation slide (states 0, 3, 4) after a 2 s fade-in. False, logged: wrong
    // state, an empty stream, or a damaged one ("Refused presentation narration '<name>': ...").
    bool PlayPresentation(const PresentationFile::Narration& slide);
    // Restore mode: plays the narration's first state, places the viewer, and stops.
    bool RestoreState(const std::string& name);
    bool PausePlaying();
    bool ResumePlaying();
    // From 2 or 3: ends playback (a re-dub is written first); state 0, or 4 when a take was
    // pending when playback started.
    bool StopPlaying();
    // Prepares the MP4 export of the playing narration (call after Play, before the next
    // frame): "<name>.mp4" (or "<name>2.mp4"...) in the user's videos at the configured
    // capture size, the progress bar "Recording Narration Video"; the end of the stream ends
    // the video. False (logged) for a name that is no plain file name or without a capture.
    bool RecordVideo();
    // From 3, for a library narration: cuts the stream after the records applied so far and
    // rewrites the narration, then stops.
    bool TrimRemaining();
    // true: a new re-dub stream; the voice records of the narration played next are replaced
    // by the microphone blocks that arrive (written when playback stops). false clears it.
    void SetIsRedubbingAudio(bool redubbing);
    // Copies one due record into stream without its voice items (applying every item), then
    // appends the ready microphone block as a voice record stamped time.
    void RedubAudioBuffer(SB::FileHandle items, SB::FileHandle stream, double time, int32_t size);
    // The per-frame step (see the class comment); dt in seconds.
    void Update(float dt);

    // --- Files ---------------------------------------------------------------------------
    // Writes a narration file of format version 1 with the values (the two handles are
    // shared, not copied) to "narration/<name>.lvn" in ProgramData. Returns whether the file
    // was written; a name that is not a plain file name is refused.
    static bool BuildNarrationFile(uint32_t minBuildNumber, const std::string& name, SB::FileHandle recording,
                                   int32_t narrationDurationSeconds, const std::vector<std::string>& projectNames,
                                   const std::vector<std::string>& supplementaryFilePaths, SB::FileHandle preview);
    // Writes the record to the path (relative to ProgramData), replacing the file only once
    // the whole record is on disk. Returns whether it was written.
    static bool WriteNarrationFile(NarrationFile record, const std::filesystem::path& libraryPath);
    // The library narration "<name>.lvn", checked whole; an empty record (logged) when the
    // library lacks it or the file is refused.
    NarrationFile ReadNarrationFile(const std::string& name) const;

    // --- Queries and flags ---------------------------------------------------------------
    int32_t GetState() const { return m_state; }
    // Playing or paused.
    bool IsInPlayback() const;
    // Tests and the application's neighbours set it directly.
    void SetState(int32_t state) { m_state = state; }
    double GetElapsedSeconds() const { return double(m_elapsedSeconds); }
    // The stream's read position over its size (0 for an empty or missing stream).
    float GetPlaybackPercentage() const;
    std::string GetPlayingNarrationName() const { return m_playingNarrationName; }
    std::string GetCurrentRecordingName() const;
    float GetNextTimeMultiplier() const { return m_nextTimeMultiplier; }
    void SetNextTimeMultiplier(float multiplier) { m_nextTimeMultiplier = multiplier; }
    void SetFastForwardPressed(bool pressed) { m_fastForwardPressed = pressed; }
    bool GetFastForwardPressed() const { return m_fastForwardPressed; }
    void SetIsPlayingAll(bool playingAll) { m_isPlayingAll = playingAll; }
    bool GetIsPlayingAll() const { return m_isPlayingAll; }
    bool GetIsRedubbingAudio() const { return m_isRedubbingAudio; }
    // The time stamp of the latest microphone block a re-dub received.
    double GetAudioBlockTime() const { return m_audioBlockTime; }
    // Set by RestoreState; the card restore and the application clear it once the recorded
    // projects are open.
    bool GetIsRestoringState() const { return m_isRestoringState; }
    void SetIsRestoringState(bool restoring) { m_isRestoringState = restoring; }
    bool GetIsThirdPerson() const { return m_isThirdPerson; }
    bool GetHasAppliedViewerPosition() const { return m_hasAppliedViewerPosition; }
    glm::vec3 GetLastViewerPosition() const { return m_lastViewerPosition; }
    // The opened project's store (recorded narrations restore their scene from it).
    void InjectDB(const ProjectIO::DBAccessor& accessor);
    bool HasDB() const { return m_accessor != nullptr; }
    const ProjectIO::DBAccessor* GetCurrentDBAccessor() const { return m_accessor.get(); }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
    void SetAreMenusDirty(const std::pair<bool, bool>& dirty) { m_menusDirty = dirty; }
    std::pair<bool, bool> GetHidePrompt() const { return m_hidePrompt; }
    void SetHidePrompt(const std::pair<bool, bool>& hide) { m_hidePrompt = hide; }
    std::pair<bool, bool> GetShouldUpdateVolumeSlider() const { return m_shouldUpdateVolumeSlider; }
    void SetShouldUpdateVolumeSlider(const std::pair<bool, bool>& update) { m_shouldUpdateVolumeSlider = update; }
    // While recording, during the updates that capture the thumbnail.
    bool InterfacesShouldHide() const { return m_state == STATE_RECORDING && m_hideInterfaces > 0; }
    // Seconds left of the countdown (0: none runs).
    float GetCountdown() const { return m_countdown; }
    // The pending take: its stream, whole seconds, projects and thumbnail (a serialised
    // Raster, empty until captured).
    const SB::FileHandle& GetRecording() const { return m_recording; }
    int32_t GetRecordedDuration() const { return m_recordedDuration; }
    const std::vector<std::string>& GetRecordedProjects() const { return m_requiredProjects; }
    const SB::FileHandle& GetThumbnail() const { return m_thumbnail; }
    // Seconds left of the slide fades.
    float GetSlideFadeIn() const { return m_slideFadeIn; }
    float GetSlideFadeOut() const { return m_slideFadeOut; }
    // Records applied (or sent to the room) since playback started.
    uint64_t GetRecordsApplied() const { return m_recordsApplied; }

    // The local time as "%Y-%m-%d_%H-%M-%S", the default recording name.
    static std::string GetTimeStampFilename();
    // The file names without extension of the library's narrations, in library order.
    std::vector<std::string> GetRecordingNames() const;
    std::vector<std::string> GetRecordingRequiredProjects(const std::string& name) const;
    std::vector<std::string> GetRecordingRequiredSupplementalFiles(const std::string& name) const;
    int32_t GetRecordingDurationSeconds(const std::string& name) const;
    // The stored size of a list of strings (4 + per string 4 + length) and of a string.
    static uint64_t GetSerializedSize(const std::vector<std::string>& strings);
    static uint64_t GetSerializedSize(const std::string& text);

    // Front-end callbacks (not owned; null: none).
    void SetNarrationPlayCallback(CSharpCallback* callback) { m_playCallback = callback; }
    void SetNarrationPlayingCallback(CSharpCallback* callback) { m_playingCallback = callback; }
    void SetNarrationStopCallback(CSharpCallback* callback) { m_stopCallback = callback; }
    void SetVolumeCallback(CSharpCallback* callback) { m_volumeCallback = callback; }
    void PerformVolumeCallback();

private:
    bool CanStartPlayback() const;
    // The library narration, its stream checked (CheckNarrationStream) as well: a stream that
    // could not be played to its end is refused like a damaged file, logged with its path, and
    // an empty record returned.
    NarrationFile ReadPlayableNarrationFile(const std::string& name) const;
    // Steps 3 to 5 of starting playback, shared by Play and PlayPresentation.
    void BeginPlayback(bool resetMultiplier);
    // Pause and resume: from one state to the other, published to the room.
    bool SwitchPlayback(int32_t from, int32_t to, const char* refusal);
    void PublishScene();
    void UpdateCountdown(float dt);
    void FollowSession();
    // Returns false when the update ends inside playback.
    bool PlaybackStep(float dt, float& step);
    bool EndOfStream();
    void OnEndOfStream();
    // Reads and applies the due records; false when the update ends.
    bool ApplyDueRecords();
    void SendRecord(uint32_t size);
    // Applies items until their end; an unknown type skips the rest (logged).
    void ApplyItems(SB::FileHandle items, double time);
    void PlaceViewer();
    void Spin(float step);
    // Logs the error at error level, then the source position (line) that raised it.
    void Fail(int line, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    Core* m_core;
    int32_t m_state = STATE_IDLE;
    std::unique_ptr<ProjectIO::DBAccessor> m_accessor;
    SB::FileHandle m_recording;
    // A pending take kept apart while another narration plays.
    SB::FileHandle m_heldTake;
    float m_nextTimeMultiplier = 1.0f;
    std::pair<bool, bool> m_menusDirty{false, false};
    std::pair<bool, bool> m_hidePrompt{false, false};
    std::pair<bool, bool> m_shouldUpdateVolumeSlider{false, false};
    bool m_isPlayingAll = false;
    bool m_isRedubbingAudio = false;
    // The narration played is a library narration (not a presentation slide).
    bool m_playingFromLibrary = false;
    std::string m_playingNarrationName;
    std::string m_pendingRecordingName;
    SB::FileHandle m_redubStream;
    std::set<std::string> m_requiredSupplementalFiles;
    std::vector<uint8_t> m_audioBlock;
    std::vector<uint8_t> m_packetBuffer;
    float m_elapsedSeconds = 0.0f;
    float m_slideFadeIn = 0.0f;
    float m_slideFadeOut = 0.0f;
    float m_countdown = 0.0f;
    bool m_audioBlockReady = false;
    double m_audioBlockTime = -1.0;
    NarrationFile m_narrationFile;
    int32_t m_lastSessionState = 0;
    int32_t m_recordedDuration = 0;
    std::vector<std::string> m_requiredProjects;
    bool m_hasAppliedViewerPosition = false;
    bool m_isThirdPerson = false;
    glm::vec3 m_lastViewerPosition{0.0f};
    CSharpCallback* m_playingCallback = nullptr;
    CSharpCallback* m_playCallback = nullptr;
    CSharpCallback* m_stopCallback = nullptr;
    CSharpCallback* m_volumeCallback = nullptr;
    bool m_fastForwardPressed = false;
    bool m_isRestoringState = false;
    SB::FileHandle m_thumbnail;
    int32_t m_hideInterfaces = 0;
    uint64_t m_recordsApplied = 0;
};
