#pragma once
// NarrationPlayer records and plays narrations: the presenter's voice and the stream of
// scene changes. So far it offers its state, which the shared user geometry reads to replay
// the presenter's geometry while a narration plays, the restoring flag of the card restore
// and the opened project's store; recording and playback are built with the narration
// subsystem, which drives the state. A new player is idle.
//
// It also writes the narration files the narration library keeps (BuildNarrationFile,
// WriteNarrationFile): each file is written aside and renamed over the old one, so a failed
// write never costs a stored narration. And it notes the supplemental files a recording
// shows (RequireSupplementalFile), which the narration file lists.
//
// Thread safety: none; used on the engine thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sbframework/sbfilesystem/filehandle.h"

class NarrationFile;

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
        // Recorded, waiting to be saved or deleted.
        STATE_TAKE_PENDING = 4,
    };

    NarrationPlayer();
    virtual ~NarrationPlayer();
    NarrationPlayer(const NarrationPlayer&) = delete;
    NarrationPlayer& operator=(const NarrationPlayer&) = delete;

    // The opened project's store (recorded narrations restore their scene from it).
    void InjectDB(const ProjectIO::DBAccessor& accessor);
    bool HasDB() const { return m_accessor != nullptr; }

    // One of State.
    int32_t GetState() const { return m_state; }
    // Playing or paused: a narration is being replayed.
    bool IsInPlayback() const;
    // Set by playback and cleared by the card restore, which then hands the scene back to
    // the world state's playback (the player is restoring the scene from before playback).
    bool GetIsRestoringState() const { return m_isRestoringState; }
    void SetIsRestoringState(bool restoring) { m_isRestoringState = restoring; }
    // Set by recording and playback as they start, pause and end.
    void SetState(int32_t state) { m_state = state; }
    // Starts recording. The main project's counting points (a CountingPointManager; null when
    // there is none) are published first, so that the recorded stream begins with their whole
    // list. A template, so that the player does not link the annotation managers.
    template <typename CountingPoints> void StartRecording(CountingPoints* countingPoints)
    {
        if (countingPoints != nullptr)
            countingPoints->SyncCountingPoints();
        m_state = STATE_RECORDING;
    }

    // Notes a supplemental file (a file name) the recording shows; empty names are ignored.
    void RequireSupplementalFile(const std::string& name);
    const std::set<std::string>& GetRequiredSupplementalFiles() const { return m_requiredSupplementalFiles; }

    // Writes a narration file of format version 1 with the values (the two handles are
    // shared, not copied) to "narration/<name>.lvn" in ProgramData. Returns whether the file
    // was written; a name that is not a plain file name is refused.
    static bool BuildNarrationFile(uint32_t minBuildNumber, const std::string& name, SB::FileHandle recording,
                                   int32_t narrationDurationSeconds, const std::vector<std::string>& projectNames,
                                   const std::vector<std::string>& supplementaryFilePaths, SB::FileHandle preview);
    // Writes the record to the path (relative to ProgramData), replacing the file only once
    // the whole record is on disk. Returns whether it was written.
    static bool WriteNarrationFile(NarrationFile record, const std::filesystem::path& libraryPath);

    // ---- Least form of the player's controls (the podium's buttons drive them). Each request
    // in the wrong state logs and changes nothing. Playback and recording themselves, the
    // countdown (a recording starts at once here) and the save-or-delete prompt come with the
    // narration subsystem.
    // Idle -> playing the named narration.
    void Play(const std::string& name);
    void PausePlaying();
    void ResumePlaying();
    // Playing or paused -> idle.
    void StopPlaying();
    // Idle -> recording under the name.
    void RecordWithCountdown(const std::string& name);
    // Recording -> take pending; false (logged) in any other state.
    bool StopRecording();
    // Take pending -> idle, keeping or dropping the take.
    void SaveRecording();
    void DiscardRecording();
    // The local time as "%Y-%m-%d_%H-%M-%S".
    static std::string GetTimeStampFilename();
    // Recording with the setting that hides the interfaces.
    bool InterfacesShouldHide() const { return m_state == STATE_RECORDING && m_hideInterfaces; }
    void SetHideInterfaces(bool hide) { m_hideInterfaces = hide; }
    void SetHidePrompt(bool first, bool second)
    {
        m_hidePrompt[0] = first;
        m_hidePrompt[1] = second;
    }
    bool GetHidePrompt(int which) const { return m_hidePrompt[which != 0 ? 1 : 0]; }
    // The next update advances by the factor while pressed, then both fall back.
    void SetNextTimeMultiplier(float factor) { m_nextTimeMultiplier = factor; }
    void SetFastForwardPressed(bool pressed) { m_fastForwardPressed = pressed; }
    float GetNextTimeMultiplier() const { return m_nextTimeMultiplier; }
    bool GetFastForwardPressed() const { return m_fastForwardPressed; }
    // The name the last Play or RecordWithCountdown took; the takes saved so far.
    const std::string& GetCurrentName() const { return m_currentName; }
    int GetSavedTakeCount() const { return m_savedTakes; }

protected:
    bool RequireState(int32_t state, const char* message) const;
    std::string m_currentName;
    bool m_hideInterfaces = false;
    bool m_hidePrompt[2] = {false, false};
    float m_nextTimeMultiplier = 1.0f;
    bool m_fastForwardPressed = false;
    int m_savedTakes = 0;
    // ---- End of the least form.

    int32_t m_state = STATE_IDLE;
    bool m_isRestoringState = false;
    std::unique_ptr<ProjectIO::DBAccessor> m_accessor;
    std::set<std::string> m_requiredSupplementalFiles;
};
