// The host's video options (see videojob.h).

#include "videojob.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "capture/capturemanager.h"
#include "capture/keyframecapturereceiver.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "keyframes/keyframemanager.h"
#include "labviewfacade/labviewfacade.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "console.h"

namespace fs = std::filesystem;

int ParseVideoArgument(int argc, char** argv, int i, VideoJobOptions& options)
{
    const bool record = std::strcmp(argv[i], "--record-video") == 0;
    const bool stereo = std::strcmp(argv[i], "--stereo") == 0;
    const bool height = std::strcmp(argv[i], "--video-height") == 0;
    if (!record && !stereo && !height)
        return 0;
    if (i + 1 >= argc)
    {
        std::fprintf(stderr, "lumivox-host: %s needs a value\n", argv[i]);
        return -1;
    }
    const std::string value = argv[i + 1];
    if (record)
    {
        // Five characters at least, because ".mp4" alone has no name in front; Start relies on
        // this when it cuts off the last four.
        if (value.size() < 5 || value.substr(value.size() - 4) != ".mp4")
        {
            std::fprintf(stderr, "lumivox-host: --record-video needs a file name ending in .mp4\n");
            return -1;
        }
        options.output = value;
    }
    else if (stereo)
    {
        if (value != "pc" && value != "phone")
        {
            std::fprintf(stderr, "lumivox-host: --stereo takes pc or phone\n");
            return -1;
        }
        options.stereo = value;
    }
    else
    {
        char* end = nullptr;
        // strtol stops at the first character that does not belong to the number, so "720p" leaves
        // end on the p and is refused, while end still at the start means there was no number at
        // all.
        const long h = std::strtol(value.c_str(), &end, 10);
        // H.264 pictures have even sides.
        if (end == value.c_str() || *end != '\0' || h < 16 || h > 8192 || h % 2 != 0)
        {
            std::fprintf(stderr, "lumivox-host: --video-height needs an even height from 16 to 8192\n");
            return -1;
        }
        options.height = int(h);
    }
    return 2;
}

void PrintVideoUsage()
{
    std::printf("  --record-video OUT.mp4\n"
                "              record an MP4 video (H.264, AAC) of --frames frames of the view, the opened\n"
                "              project's key frames playing; with --narration or --presentation record\n"
                "              that playback to its end instead (manual mode)\n"
                "  --stereo pc|phone\n"
                "              record the square stereo panorama (\"Stereo for PC\" or \"Stereo for Phone\")\n"
                "  --video-height H\n"
                "              the video's height in pixels (even; mono pictures are 16:9)\n");
}

namespace
{

// The user's own capture settings while the run's are in force.
struct SavedSettings
{
    // Set by ApplyVideoSettings and cleared by RestoreSettings; while it is false there is nothing
    // to put back.
    bool saved = false;
    std::string mode;
    int height = 0;
};

// One static copy shared by the free function that saves the settings and the class that restores
// them.
SavedSettings& Saved()
{
    static SavedSettings saved;
    return saved;
}

} // namespace

// Both settings are saved even when only one is overridden, because RestoreSettings writes both
// back. Call it once per run: a second call before the restore would save the run's values as the
// user's own.
void ApplyVideoSettings(const VideoJobOptions& options)
{
    if (options.stereo.empty() && options.height <= 0)
        return;
    Saved() = {true, ConfigManager::GetStringVariable("videoCaptureMode"),
               ConfigManager::GetIntVariable("videoCaptureResolution")};
    // ParseVideoArgument accepts no value but pc and phone, so whatever is not pc means phone
    // here.
    if (!options.stereo.empty())
        ConfigManager::SetStringVariable("videoCaptureMode",
                                         options.stereo == "pc" ? "Stereo for PC" : "Stereo for Phone");
    if (options.height > 0)
        ConfigManager::SetIntVariable("videoCaptureResolution", options.height);
}

// Reached from Finish and again from the destructor. Clearing the flag turns the second call into
// a no-op, so settings changed in between are kept.
void VideoJob::RestoreSettings()
{
    if (!Saved().saved)
        return;
    ConfigManager::SetStringVariable("videoCaptureMode", Saved().mode);
    ConfigManager::SetIntVariable("videoCaptureResolution", Saved().height);
    Saved().saved = false;
}

// The receiver comes from the presentation manager, from the narration player or, for a plain
// key-frame video, from this method; a presentation wins when both playbacks are asked for. In
// each case the writer is then fetched back from the capture manager, so the later steps need not
// know which way was taken.
bool VideoJob::Start(const VideoJobOptions& options, Core& core, bool narration, bool presentation, int frames)
{
    m_core = &core;
    m_output = options.output;
    m_frames = frames;
    m_playback = narration || presentation;
    CaptureManager* capture = core.GetCaptureManager();
    KeyFrameManager* keyFrames = core.GetKeyFrameManager();
    if (capture == nullptr || keyFrames == nullptr)
        return false;
    bool started = false;
    if (presentation)
        started = core.GetPresentationManager() != nullptr && core.GetPresentationManager()->RecordVideo();
    else if (narration)
        started = core.GetNarrationPlayer() != nullptr && core.GetNarrationPlayer()->RecordVideo();
    else
    {
        // Open-ended: AfterFrame ends it after the asked frames.
        const std::string base = m_output.substr(0, m_output.size() - 4);
        // The receiver gets the path without its extension: "clip.mp4" gives "clip". Finish asks
        // the writer for the name it really used.
        capture->SetReciever(std::make_shared<KeyFrameCaptureReceiver>(
            base, KeyFrameCaptureReceiver::VideoSize(), KeyFrameCaptureReceiver::NO_LIMIT_MS, &core));
        keyFrames->SetShouldStartCapture(true);
        started = true;
    }
    // The cast gives null when no receiver or one of another kind is installed. The shared pointer
    // keeps the writer alive after the manager drops it, so Finish can still read its counts.
    m_writer = std::dynamic_pointer_cast<KeyFrameCaptureReceiver>(capture->GetCaptureReceiver());
    if (!started || m_writer == nullptr || m_writer->IsFailed())
    {
        std::fprintf(stderr, "lumivox-host: the video %s cannot be recorded\n", m_output.c_str());
        return false;
    }
    const glm::ivec2 size = m_writer->GetCaptureSize();
    HostLine("recording video %s (%d x %d, %s)", m_output.c_str(), size.x, size.y,
             ConfigManager::GetStringVariable("videoCaptureMode").c_str());
    return true;
}

// Skipped frames count as well, or the video would outrun the asked length: with 300 asked, 290
// encoded and 10 skipped end it. A playback is left alone because it runs to its own end.
void VideoJob::AfterFrame()
{
    if (m_writer != nullptr && !m_playback && m_writer->GetEncodedFrames() + m_writer->GetSkippedFrames() >= m_frames)
        m_writer->SetDuration(0);
}

bool VideoJob::Finish()
{
    if (m_finished)
        return m_written;
    // Set before any work, so that a repeated call after a failure returns the false still held in
    // m_written.
    m_finished = true;
    if (m_writer == nullptr || m_core == nullptr)
        return false;
    // The capture manager drops the writer once it reports itself finished (bounded).
    CaptureManager* capture = m_core->GetCaptureManager();
    // A steady clock does not jump when the system time is changed, so the limit really is ten
    // minutes of waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (capture->GetCaptureReceiver() == m_writer && !LabViewFacade_IsGoingToClose() &&
           std::chrono::steady_clock::now() < deadline)
    {
        // Checked here too, since a key-frame video may still lack frames when this loop begins
        // and would otherwise not be told to end.
        AfterFrame();
        LabViewFacade_Update();
    }
    // After a timeout or a closing window the manager still holds its reference. It has to let go
    // first, or the reset below would not release the last one.
    if (capture->GetCaptureReceiver() == m_writer)
        capture->SetReciever(nullptr);
    // These values are copied out now because the writer no longer exists after the reset.
    const int encoded = m_writer->GetEncodedFrames();
    const int skipped = m_writer->GetSkippedFrames();
    const float seconds = m_writer->GetCurrentTime();
    const std::string written = m_writer->GetFileName();
    const bool failed = m_writer->IsFailed();
    m_writer.reset(); // the last owner: the file is finalised here
    RestoreSettings();
    if (failed || !fs::is_regular_file(written))
    {
        std::fprintf(stderr, "lumivox-host: the video %s could not be written\n", m_output.c_str());
        return false;
    }
    std::error_code error;
    if (fs::absolute(written, error) != fs::absolute(m_output, error))
    {
        // A rename cannot cross file systems; in that case the file is copied over the target and
        // the source removed.
        fs::rename(written, m_output, error);
        if (error)
        {
            fs::copy_file(written, m_output, fs::copy_options::overwrite_existing, error);
            fs::remove(written, error);
        }
    }
    HostLine("video %s: %d frames written, %d without picture, %.2f s", m_output.c_str(), encoded, skipped, seconds);
    m_written = fs::is_regular_file(m_output);
    return m_written;
}
