/*
 * Loads a presentation into m_currentPresentation and steps through its slides. The play methods
 * read and check the file, test its build requirement and start one slide; from then on Update
 * polls the narration player and moves m_narrationIndex on whenever the player is idle. The const
 * queries either sum over the current presentation or read a file afresh without disturbing
 * playback. Update must be called regularly, since nothing else here advances to the next slide.
 */
#include "presentations/presentationmanager.h"

#include <algorithm>

#include "capture/capturemanager.h"
#include "capture/keyframecapturereceiver.h"
#include "core/core.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/supplementalfilemanager.h"
#include "datalibraries/volumelibrary.h"
#include "generated/csharpcallback.h"
#include "hud/hud.h"
#include "keyframes/keyframemanager.h"
#include "narration/narrationfile.h"
#include "narration/narrationplayer.h"
#include "presentations/preview.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sblog.h"
#include "vrwidgets/podium.h"

namespace
{

constexpr int32_t WARNING_MILLISECONDS = 3000;

// Callbacks are optional; one that was not set is skipped.
void Call(CSharpCallback* callback)
{
    if (callback != nullptr)
        callback->PerformVoidCallback();
}

uint32_t SumOfDurations(const PresentationFile& presentation)
{
    uint32_t seconds = 0;
    for (const PresentationFile::Narration& slide : presentation.narrations)
        seconds += uint32_t(slide.narrationDurationSeconds);
    return seconds;
}

} // namespace

PresentationManager::PresentationManager(Core* core) : m_core(core) {}

// Returns one of two records: read, once every check has passed, or the untouched default. A
// caller therefore sees a failure as a record with no slides and a minimum build of 0, which
// AcceptsBuild lets through and StartSlide then refuses for having no slide at the index.
PresentationFile PresentationManager::ReadPresentationFile(const std::filesystem::path& path, SB::Location::Type location) const
{
    PresentationFile record;
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, location);
    if (!file.Valid())
    {
        Print(LOG_ERROR, "Failed to open selected lvp file");
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        return record;
    }
    PresentationFile read;
    if (!read.Read(file))
        return record;
    // A slide whose stream could not be played to its end makes the whole file damaged.
    for (size_t slide = 0; slide < read.narrations.size(); ++slide)
    {
        const PresentationFile::Narration& narration = read.narrations[slide];
        // The stored duration is passed along with the recording. An empty string means no fault,
        // and the first faulty slide ends the loop and rejects the file.
        const std::string fault = CheckNarrationStream(narration.narrationRecording, narration.narrationDurationSeconds);
        if (fault.empty())
            continue;
        Print(LOG_ERROR, "Refused presentation file '%s': slide %zu '%s': %s",
              SB::FileSystem::GetAbsolutePath(path, location).string().c_str(), slide, narration.narrationName.c_str(),
              fault.c_str());
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        return record;
    }
    return read;
}

// Compares the name without folder or extension, and the first match in library order wins. An
// empty path stands for both a missing library and an unknown name.
std::filesystem::path PresentationManager::FindInLibrary(const std::string& name) const
{
    const PresentationLibrary* library = m_core != nullptr ? m_core->GetPresentationLibrary() : nullptr;
    if (library == nullptr)
        return {};
    for (const std::filesystem::path& path : library->GetFiles())
        if (path.stem().string() == name)
            return path;
    return {};
}

// Judges m_currentPresentation, so the file must be loaded into it first. With build 120, a file
// needing 120 passes and one needing 121 is refused.
bool PresentationManager::AcceptsBuild() const
{
    const int build = m_core != nullptr ? m_core->GetBuildNumber() : 0;
    if (build == 0 || uint32_t(build) >= m_currentPresentation.header.minBuildNumber)
        return true;
    // m_core needs no test here: without a core the build is 0 and the method has already
    // returned.
    if (HUD* hud = m_core->GetHUD())
        hud->ShowWarning("Update Required", WARNING_MILLISECONDS);
    return false;
}

// Neither m_narrationIndex nor m_state changes here; the callers set both around the call. A
// missing player fails quietly, while an index outside the slides is logged.
bool PresentationManager::StartSlide(int32_t index)
{
    NarrationPlayer* player = m_core != nullptr ? m_core->GetNarrationPlayer() : nullptr;
    // The slide count leaves the result open outside the slides: such a request is refused.
    if (player == nullptr || index < 0 || index >= GetCurrentNarrationsSize())
    {
        if (index < 0 || index >= GetCurrentNarrationsSize())
        {
            Print(LOG_ERROR, "Presentation '%s' has no slide %d.", m_currentPresentation.header.title.c_str(), index);
            PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        }
        return false;
    }
    return player->PlayPresentation(m_currentPresentation.narrations[size_t(index)]);
}

bool PresentationManager::PlayPresentation(const std::string& name, int32_t index)
{
    // The slides become the image arc's pictures, rebuilt on the next refresh.
    if (Podium* podium = m_core != nullptr ? m_core->GetPodium() : nullptr)
        podium->SetMode(Podium::MODE_VIEWER);
    if (Preview* preview = m_core != nullptr ? m_core->GetPreview() : nullptr)
        preview->SetRepopulate(true);
    const std::filesystem::path path = FindInLibrary(name);
    if (path.empty())
    {
        m_elapsedSeconds = 0.0f;
        Call(m_playCallback);
        return false;
    }
    // This assignment has to come before AcceptsBuild and StartSlide, as both work on the member
    // rather than on a parameter.
    m_currentPresentation = ReadPresentationFile(path, SB::Location::ProgramData);
    m_currentPath = path;
    if (!AcceptsBuild())
        return false;
    m_narrationIndex = index;
    const bool result = StartSlide(index);
    m_state = result ? STATE_PLAYING : STATE_IDLE;
    m_elapsedSeconds = 0.0f;
    // The callback comes last so that its receiver sees the final state, index and elapsed time.
    // It also runs when the slide could not start.
    Call(m_playCallback);
    return result;
}

bool PresentationManager::PlayPresentation(const std::filesystem::path& path)
{
    if (!SB::FileSystem::IsFile(path, SB::Location::Resources))
        return false;
    m_currentPresentation = ReadPresentationFile(path, SB::Location::Resources);
    m_currentPath = path;
    if (!AcceptsBuild())
        return false;
    m_narrationIndex = 0;
    const bool result = StartSlide(0);
    m_state = result ? STATE_PLAYING : STATE_IDLE;
    return result;
}

// The title comes from the current presentation, so one must already be loaded.
bool PresentationManager::RecordVideo()
{
    return m_core != nullptr && KeyFrameCaptureReceiver::RecordPlaybackVideo(*m_core, m_currentPresentation.header.title,
                                                                             "Recording Presentation Video");
}

// The presentation and its path stay loaded, so its title, slides and duration can still be
// queried after a stop. When a presentation runs out in Update, the record is cleared instead.
void PresentationManager::StopPlaying()
{
    m_state = STATE_IDLE;
    m_narrationIndex = 0;
    if (SupplementalFileManager* supplemental = m_core != nullptr ? m_core->GetSupplementalFileManager() : nullptr)
        supplemental->SetSlideIndex(-1);
    Call(m_stopCallback);
}

// An idle player while the state is playing means that the current slide has finished or never
// started. Either way the index moves on by one per call, so a run of slides that cannot start is
// passed over one update at a time.
void PresentationManager::Update(float /*dt*/)
{
    const NarrationPlayer* player = m_core != nullptr ? m_core->GetNarrationPlayer() : nullptr;
    // A non-null player implies a non-null core, which is why m_core is used below without another
    // test.
    if (m_state != STATE_PLAYING || player == nullptr || player->GetState() != NarrationPlayer::STATE_IDLE)
        return;
    ++m_narrationIndex;
    if (m_narrationIndex >= 0 && m_narrationIndex < GetCurrentNarrationsSize())
    {
        // A slide that cannot start is passed over on the next update.
        StartSlide(m_narrationIndex);
    }
    else
    {
        // Clearing the record drops the slide count to 0, while m_narrationIndex keeps the value
        // that ran past the end.
        m_currentPresentation = PresentationFile();
        m_state = STATE_IDLE;
        const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
        // A capture in progress is given duration 0 so that the video ends together with the
        // presentation.
        if (keyFrames != nullptr && keyFrames->GetIsCapturing())
            if (CaptureManager* capture = m_core->GetCaptureManager())
                if (const std::shared_ptr<ICaptureReceiver> receiver = capture->GetCaptureReceiver())
                    receiver->SetDuration(0);
        if (SupplementalFileManager* supplemental = m_core->GetSupplementalFileManager())
            supplemental->SetDisplayImage(std::filesystem::path());
    }
    // Runs on each advance, including the step that ends the presentation, so the receiver can
    // also remove its last highlight.
    Call(m_highlightCallback);
}

// Stores one less than the wanted slide because Update increments before it starts one. With 5
// slides, 3 is stored as 2 and plays slide 3; -1 is stored as 4, which becomes 5 and ends; 5 is
// stored as -1, which becomes 0 and restarts.
void PresentationManager::SetNarrationIndex(int32_t i)
{
    const int32_t n = GetCurrentNarrationsSize();
    if (n == 0)
        return;
    if (i < 0)
        m_narrationIndex = n - 1;
    else if (i >= n)
        m_narrationIndex = -1;
    else
        m_narrationIndex = i - 1;
}

std::vector<std::string> PresentationManager::CheckProjects(const std::string& name) const
{
    std::vector<std::string> missing;
    const std::filesystem::path path = FindInLibrary(name);
    if (path.empty())
        return missing;
    const PresentationFile presentation = ReadPresentationFile(path, SB::Location::ProgramData);
    // A path was found, so the core exists. Without a project library, every project counts as
    // missing.
    const VolumeLibrary* projects = m_core->GetVolumeLibrary();
    // Projects are matched by hash, so a renamed project is still found; the stored name serves
    // only for the returned list.
    for (const PresentationFile::NarrationProject& project : presentation.projects)
        if (projects == nullptr || projects->GetProjectByHash(project.hash).path.empty())
            missing.push_back(project.name);
    if (!missing.empty())
        if (HUD* hud = m_core->GetHUD())
            hud->ShowWarning("You are missing projects \nshown in this presentation", WARNING_MILLISECONDS);
    return missing;
}

uint32_t PresentationManager::GetPresentationDuration(const std::string& name) const
{
    // The name becomes one file name in the presentation folder, joined as a path.
    if (!SB::IsPlainFileName(name + ".lvp"))
        return 0;
    // Reads and checks the whole file on each call. A refused file gives an empty record, whose
    // sum is 0.
    return SumOfDurations(ReadPresentationFile(std::filesystem::path("presentation") / (name + ".lvp"),
                                               SB::Location::ProgramData));
}

uint32_t PresentationManager::GetCurrentPlayingPresentationDuration() const
{
    return SumOfDurations(m_currentPresentation);
}

// Adds up whole slides and stops before the named one: with slides of 10, 20 and 30 seconds, the
// third one's name gives 30. Progress within a slide is not included.
float PresentationManager::GetElapsedPresentationTime(const std::string& narrationName) const
{
    double seconds = 0.0;
    for (const PresentationFile::Narration& slide : m_currentPresentation.narrations)
    {
        if (slide.narrationName == narrationName)
            break;
        seconds += slide.narrationDurationSeconds;
    }
    return float(seconds);
}
