#pragma once
// AudioRecorder records the microphone into MP3 files (12000 Hz mono, 192 kbit/s), one file
// per take. The audio scene hands it every microphone block while a take runs; the
// voice-recorder tool starts and stops takes and lists the files. All takes of one run go
// into one folder named after the local date and time of the first take
// ("YYYY-MM-DD_hh-mm-ss"), inside the folder "Lumivox" of the user's Music folder; each take
// is named by the time it started, and a take started within the same second as an earlier
// one gets "_2", "_3"... before ".mp3" so that no take overwrites another.
//
// Blocks need not match the encoder's frame size: samples left over from a block wait for
// the next one, and StopRecording encodes the last short frame and drains the encoder before
// the trailer, so a take holds every sample given to it. Time stamps count samples (time base
// 1/12000) and start at 0 in every take.
//
// A failure raises the assertion facility with its reason; a take that fails to start or to
// encode is closed (what was written stays a valid file where the format allows) and the
// state returns to idle.
//
// Thread safety: none; engine thread.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class AudioRecorder
{
public:
    enum State
    {
        STATE_IDLE = 0,
        STATE_RECORDING = 1,
    };
    static constexpr int SAMPLE_RATE = 12000;
    static constexpr int BIT_RATE = 192000;

    AudioRecorder();
    // Finishes a running take.
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Opens a new take. False (state idle) when it cannot be opened. A running take is
    // finished first.
    bool StartRecording();
    // Encodes 16-bit mono samples at 12000 Hz (byteCount / 2 of them). Nothing while idle.
    void WriteAudio(const int16_t* samples, int byteCount);
    // Finishes the take: the last samples, the encoder's delayed frames, the trailer.
    void StopRecording();

    int32_t GetState() const { return m_state; }
    // This run's take folder (absolute), empty before the first take.
    const std::string& GetRecordingFolder() const { return m_recordingFolder; }
    // The path of the running or last take; empty before the first.
    const std::string& GetCurrentFileName() const { return m_currentFile; }
    // The names in this run's take folder; empty before the first take.
    std::vector<std::string> GetRecordingFileNames() const;
    // The two voice-recorder menus' refresh flags as one 16-bit value (one byte each).
    uint16_t GetAreMenusDirty() const;
    void SetAreMenusDirty(uint16_t flags);
    // The same two flags as a pair: first the right hand's voice-recorder panel, then the
    // left hand's. A stop sets both; each panel clears its own after rebuilding its list.
    std::pair<bool, bool> GetAreListsDirty() const { return {m_menusDirty[0], m_menusDirty[1]}; }
    void SetAreListsDirty(const std::pair<bool, bool>& dirty)
    {
        m_menusDirty[0] = dirty.first;
        m_menusDirty[1] = dirty.second;
    }

private:
    struct Encoder;
    bool OpenTake(const std::string& path);
    bool EncodeFrame(const int16_t* samples, int count);
    bool Drain();
    void CloseTake(bool writeTrailer);

    std::unique_ptr<Encoder> m_encoder;
    int64_t m_audioSamples = 0;
    int64_t m_lastAudioDts = -1;
    int32_t m_state = STATE_IDLE;
    std::string m_recordingFolder;
    std::string m_currentFile;
    bool m_menusDirty[2] = {false, false};
};
