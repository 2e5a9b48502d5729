#pragma once
// KeyFrameCaptureReceiver is the video writer: an ICaptureReceiver that turns the pictures
// and sound of a recording into an MP4 file with one H.264 video stream (stream 0, YUV 4:2:0
// at the capture size, "captureFrameRate" frames a second, "captureBitRateMbps") and one AAC
// stream (stream 1, mono, 12000 Hz). Narration, presentation and key-frame videos install
// one in the CaptureManager; the file is complete once the last shared pointer to the writer
// is released (the destructor drains both encoders and writes the trailer).
//
// Its clock, GetCurrentTime, counts the frames it was handed (pictures and skipped frames)
// divided by the frame rate; the capture manager drives key-frame and narration time from it,
// so a video plays at real-time speed however slowly the scene was drawn. IsReady is false
// while the main or attached project still loads meshes or the presenter's avatar is
// announced but not loaded: no picture is taken and the clock stands still meanwhile.
//
// Sound arrives in blocks of 16-bit mono samples at 12000 Hz; it is encoded in whole encoder
// frames, a partial frame carried over to the next block (GetCarryBytes) and encoded, short,
// when the file is finalised. Audio is stamped in samples, so every encoder frame keeps its
// exact place in time.
//
// Failure: a writer that cannot open its encoders or its file, or fails to write, raises
// the assertion once, reports IsFailed, IsFinished turns true (the capture manager drops
// it), nothing more is encoded and no partial file is left behind. An encoder error on one
// picture loses that picture only.
//
// Thread safety: none; the engine thread makes every call (pictures from the drawing, sound
// from the audio scene's update).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/capturemanager.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

class KeyFrameCaptureReceiver : public ICaptureReceiver
{
public:
    // The duration that means no limit (narration and presentation videos, which end
    // through SetDuration(0)).
    static constexpr int NO_LIMIT_MS = 2147483647;
    static constexpr float NO_LIMIT_SECONDS = 2147483648.0f;
    static constexpr int SAMPLE_RATE = 12000;
    static constexpr int AUDIO_BIT_RATE = 192000;

    // Opens "<path>.mp4" (path without extension) and both encoders, and writes the header.
    // Makes the folder "Lumivox" in the user's Videos folder and the folder that holds path
    // when it is missing. durationMs: the length after which IsFinished turns true.
    KeyFrameCaptureReceiver(const std::string& path, glm::ivec2 captureSize, int durationMs, Core* core);
    // Finalises the file (see the header comment).
    ~KeyFrameCaptureReceiver() override;
    KeyFrameCaptureReceiver(const KeyFrameCaptureReceiver&) = delete;
    KeyFrameCaptureReceiver& operator=(const KeyFrameCaptureReceiver&) = delete;

    // An invalid raster counts a skipped frame; a picture must be RGB8 (or RGBA8) at the
    // capture size, rows bottom-up as read back from GL (others are refused and skipped).
    void OnFrame(Raster frame) override;
    void PushAudioBuffer(const uint8_t* bytes, int count) override;
    bool IsReady() override;
    bool IsFinished() override;
    bool UsesOffScreenRender() override { return true; }
    glm::ivec2 GetCaptureSize() override { return m_captureSize; }
    bool WantsAlpha() override { return false; }
    float GetCurrentTime() override;
    // Seconds; 0 ends an open-ended video at the next IsFinished.
    void SetDuration(int seconds) override { m_duration = float(seconds); }

    // The picture of a playback video: (R, R) in a stereo "videoCaptureMode", else
    // (R * 16 / 9, R) with the width taken down to an even number, R = "videoCaptureResolution".
    static glm::ivec2 VideoSize();
    // Prepares the video of the narration or presentation about to be played: stops the
    // key-frame sequence, installs an open-ended writer for "<name>.mp4" ("<name>2.mp4"... when
    // taken) in the user's videos, asks the key-frame manager to start capturing and opens
    // the room's progress bar with the caption. A name that is not a plain file name (empty,
    // "." or "..", a separator) is refused: logged, false, nothing installed.
    static bool RecordPlaybackVideo(Core& core, const std::string& name, const char* caption);
    // The bit rate that "captureBitRateMbps" gives: its whole megabits a second.
    static int64_t VideoBitRate(float megabitsPerSecond);

    bool IsFailed() const { return m_failed; }
    int GetEncodedFrames() const { return m_encodedFrames; }
    int GetSkippedFrames() const { return m_skippedFrames; }
    int64_t GetAudioSamples() const { return m_audioSamples; }
    int GetCarryBytes() const { return m_carryBytes; }
    // The audio encoder's frame size in samples (0 for a failed writer).
    int GetAudioFrameSize() const;
    // "<path>.mp4".
    const std::string& GetFileName() const { return m_fileName; }

private:
    bool Open(const std::string& path, int durationMs);
    bool OpenVideo(const struct AVCodec* codec);
    bool OpenAudio(const struct AVCodec* codec);
    // Sends one frame (null drains) and writes what the encoder has ready. False on a real
    // error (reported).
    bool Encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame, bool audio);
    bool EncodeAudio(const uint8_t* bytes, int sampleCount);
    // Marks the writer failed, once, and frees what it holds; with removeFile the output is
    // deleted.
    void Fail(bool removeFile);
    void Finalise();
    void Release();

    Core* m_core;
    AVFormatContext* m_avFormatContext = nullptr;
    AVStream* m_video_avstream = nullptr;
    AVStream* m_audio_avstream = nullptr;
    AVCodecContext* m_videoCodec = nullptr;
    AVCodecContext* m_audioCodec = nullptr;
    AVFrame* m_videoFrame = nullptr;
    AVFrame* m_audioFrame = nullptr;
    AVFrame* m_sampleFrame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_scaler = nullptr;
    SwrContext* m_resampler = nullptr;
    glm::ivec2 m_captureSize;
    int m_frameRate = 30;
    int m_encodedFrames = 0;
    int m_skippedFrames = 0;
    int64_t m_audioSamples = 0;
    float m_duration = NO_LIMIT_SECONDS;
    int64_t m_lastAudioDts;
    std::vector<uint8_t> m_carry;
    uint16_t m_carryBytes = 0;
    bool m_headerWritten = false;
    bool m_fileOpened = false;
    bool m_failed = false;
    std::string m_fileName;
};
