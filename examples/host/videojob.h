#pragma once
// The host's video options (manual mode):
//   --record-video OUT.mp4   records an MP4 video (H.264 and AAC) of the view: --frames video
//                            frames at "captureFrameRate", the opened project's key-frame
//                            sequence playing from the video's own clock; with --narration or
//                            --presentation it exports that playback instead, to its end;
//                            prints the frames written and the file;
//   --stereo pc|phone        records the stereo panorama ("Stereo for PC" or "Stereo for
//                            Phone"), square, for this run;
//   --video-height H         the picture's height in pixels for this run (mono: 16:9).
// The video's clock drives the animation, so the file plays at real-time speed however slowly
// the frames were drawn.
//
// Thread safety: the engine's thread.

#include <memory>
#include <string>

class Core;
class KeyFrameCaptureReceiver;

struct VideoJobOptions
{
    std::string output;
    std::string stereo;
    int height = 0;

    bool Requested() const { return !output.empty(); }
};

// Reads one option at argv[i]. Returns the number of arguments used (0 when argv[i] is none of
// them), or -1 when a value is missing or malformed (reported).
int ParseVideoArgument(int argc, char** argv, int i, VideoJobOptions& options);
// The options' lines of --help.
void PrintVideoUsage();
// Sets the capture mode and height for the run (before the engine draws); VideoJob::Finish
// puts the user's own values back, so they are not saved with the configuration.
void ApplyVideoSettings(const VideoJobOptions& options);

class VideoJob
{
public:
    ~VideoJob() { RestoreSettings(); }
    // After the narration job started its playback: installs the video writer. playback:
    // a narration or presentation plays (its own export is recorded). False when the video
    // cannot be started (reported).
    bool Start(const VideoJobOptions& options, Core& core, bool narration, bool presentation, int frames);
    // Once per frame: ends a key-frame video after its frames.
    void AfterFrame();
    // After the frames (and the playback): lets the capture end, finalises the file, moves it
    // to the asked path and prints it. False on failure (reported). Once finished, a call
    // again only answers as the first did.
    bool Finish();
    // Whether the video records a narration's or presentation's playback (to its end) rather
    // than the --frames frames of the view.
    bool RecordsPlayback() const { return m_playback; }

private:
    static void RestoreSettings();

    Core* m_core = nullptr;
    std::shared_ptr<KeyFrameCaptureReceiver> m_writer;
    std::string m_output;
    int m_frames = 0;
    bool m_playback = false;
    bool m_finished = false;
    bool m_written = false;
};
