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

#include <algorithm>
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

protected:
    int32_t m_state = STATE_IDLE;
    bool m_isRestoringState = false;
    std::unique_ptr<ProjectIO::DBAccessor> m_accessor;
    std::set<std::string> m_requiredSupplementalFiles;

    // --- Least form for the audio scene until re-dubbing lands: whether the player re-dubs
    // a narration, and its microphone sink, which keeps the latest block and its time.
public:
    bool GetIsRedubbingAudio() const { return m_isRedubbingAudio; }
    void SetIsRedubbingAudio(bool redubbing) { m_isRedubbingAudio = redubbing; }
    virtual void UpdateAudioBuffer(const int16_t* samples, uint64_t length, double time)
    {
        const uint64_t kept = samples != nullptr ? std::min<uint64_t>(length, sizeof(m_audioBlock)) : 0;
        for (uint64_t i = 0; i < kept / 2; ++i)
            m_audioBlock[i] = samples[i];
        if (time != m_audioBlockTime)
        {
            m_audioBlockTime = time;
            m_isAudioBlockReady = true;
        }
    }
    double GetAudioBlockTime() const { return m_audioBlockTime; }

protected:
    bool m_isRedubbingAudio = false;
    int16_t m_audioBlock[1354] = {};
    double m_audioBlockTime = 0.0;
    bool m_isAudioBlockReady = false;
};
