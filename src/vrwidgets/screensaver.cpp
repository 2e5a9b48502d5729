/*
 * Runs a slideshow for an unattended headset: once the head has stayed nearly still long enough,
 * it plays the intro sequence and opens library projects in turn until the head moves. Update
 * drives this from elapsed seconds, with an idle branch that counts toward TurnOn and a running
 * branch that counts toward the next project or ends in TurnOff. Both branches measure movement
 * from one stored head position, which each switch refreshes. OpenNextExhibitProject picks the
 * project by passing the library's entries and the configured keywords to ChooseNextProject.
 */
#include "vrwidgets/screensaver.h"

#include <algorithm>

#include <glm/geometric.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/volumelibrary.h"
#include "keyframes/keyframemanager.h"
#include "projectfileio/projectio.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbvr/device.h"
#include "toolchain/toolchain.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/vrselector.h"

namespace
{

std::string Trim(const std::string& text)
{
    const char* space = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(space);
    // Text that is empty or all whitespace ends here, so the find_last_not_of below always finds a
    // character.
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

} // namespace

ScreenSaver::ScreenSaver(Core* core) : m_core(core)
{
}

// Switching on also resets the tools and hides two views; switching off changes the flag alone.
void ScreenSaver::SetIsExhibitMode(bool on)
{
    m_exhibitMode = on;
    if (!on)
        return;
    if (m_toolchain != nullptr)
        m_toolchain->ResetToDefaultTools();
    // Visitors see the volume and the main panel only: the toolbar and the tool menu go.
    if (VirtualDisplay* display = m_core != nullptr ? m_core->GetVirtualDisplay() : nullptr)
    {
        display->SetViewVisible(1, false);
        display->SetViewVisible(2, false);
    }
}

glm::vec3 ScreenSaver::CurrentHeadPosition() const
{
    const VRSelector* selector = m_core != nullptr ? m_core->GetVRSelector() : nullptr;
    const auto device = selector != nullptr ? selector->GetVR() : nullptr;
    // Without a device the stored position is returned, so GetHeadMovement gives 0: a missing
    // headset counts as a still head and cannot wake the screen saver.
    return device != nullptr ? device->GetHeadPosition() : m_headPosition;
}

float ScreenSaver::GetHeadMovement() const
{
    return glm::length(m_headPosition - CurrentHeadPosition());
}

bool ScreenSaver::ProjectOpen() const
{
    return m_core != nullptr && m_core->GetProject() != nullptr;
}

// Needs a non-null core, which Update checks first. Storing the head position here makes idle
// detection start from where the user is now, and both timers start again from zero.
void ScreenSaver::TurnOff()
{
    m_headPosition = CurrentHeadPosition();
    if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
        keyFrames->SetPlayIntroSequence(false);
    m_exhibitTimer = 0.0f;
    m_idleTimer = 0.0f;
    m_on = false;
    if (VoxelProject* volume = BaseProject::ToVoxelProject(m_core->GetProject()))
        volume->SetFoveated(true);
}

// Needs a non-null core, like TurnOff. The stored head position becomes the reference for the wake
// test, and foveation stays off until TurnOff sets it again.
void ScreenSaver::TurnOn()
{
    m_headPosition = CurrentHeadPosition();
    if (DroneCamera* camera = m_core->GetDroneCamera())
        camera->SetDroneEnabled(false);
    if (BaseProject* project = m_core->GetProject())
        project->ResetPositionInRoom();
    if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
        keyFrames->SetPlayIntroSequence(true);
    m_exhibitTimer = 0.0f;
    m_on = true;
    if (VoxelProject* volume = BaseProject::ToVoxelProject(m_core->GetProject()))
        volume->SetFoveated(false);
}

void ScreenSaver::Update(float seconds)
{
    if (m_core == nullptr)
        return;
    const VRSelector* selector = m_core->GetVRSelector();
    const auto device = selector != nullptr ? selector->GetVR() : nullptr;
    const bool worn = device != nullptr && device->IsHeadsetWorn();
    // Acts only on the change from not worn to worn, so the camera is reset once per putting on,
    // whether or not the screen saver runs.
    if (worn && !m_headsetWorn)
        if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
            keyFrames->ResetCameraTransformation();
    m_headsetWorn = worn;

    if (m_on)
    {
        if (GetHeadMovement() > WAKE_MOVEMENT)
        {
            TurnOff();
            return;
        }
        m_exhibitTimer += seconds;
        if (ProjectOpen())
            m_awaitingProject = false;
        // With no project open the next one is requested at once, without waiting for
        // PROJECT_TIME. The awaiting flag then holds back further requests on the following
        // frames; if still nothing has opened, the timer allows another try after PROJECT_TIME.
        if (m_exhibitTimer >= PROJECT_TIME || (!ProjectOpen() && !m_awaitingProject))
        {
            m_exhibitTimer = 0.0f;
            m_awaitingProject = !ProjectOpen();
            OpenNextExhibitProject();
        }
        return;
    }
    if (selector == nullptr || !selector->ShouldUseVirtualDisplay())
        return;
    // Smaller movements leave the reference position alone, so a slow drift adds up over frames
    // and still restarts the idle time once it exceeds the limit.
    if (GetHeadMovement() > IDLE_MOVEMENT)
    {
        m_headPosition = CurrentHeadPosition();
        m_idleTimer = 0.0f;
        return;
    }
    m_idleTimer += seconds;
    if (m_idleTimer >= IDLE_TIME)
        TurnOn();
}

// Splits at commas and trims each part; a run of commas counts as one, so "a,, b" gives "a" and
// "b". The result is never empty: blank text gives one empty keyword, which ChooseNextProject
// matches with every entry.
std::vector<std::string> ScreenSaver::SplitKeywords(const std::string& value)
{
    std::vector<std::string> keywords;
    std::string token;
    bool lastWasSeparator = false;
    for (char c : value)
    {
        if (c == ',')
        {
            if (!lastWasSeparator)
                keywords.push_back(Trim(token));
            token.clear();
            lastWasSeparator = true;
            continue;
        }
        token += c;
        lastWasSeparator = false;
    }
    if (!lastWasSeparator || keywords.empty())
        keywords.push_back(Trim(token));
    return keywords;
}

// Returns the next matching project file after the open one in library order, wrapping at the end,
// or an empty string if there is none. Keyword order has no influence, since the scan follows the
// entries and uses the candidates only as a filter.
std::string ScreenSaver::ChooseNextProject(const std::vector<Entry>& entries, const std::string& current,
                                           bool projectOpen, const std::vector<std::string>& keywords,
                                           const std::function<bool(const std::string&)>& isProjectFile)
{
    std::vector<std::string> candidates;
    for (const std::string& keyword : keywords)
        for (const Entry& entry : entries)
            if (std::find(candidates.begin(), candidates.end(), entry.name) == candidates.end() &&
                (keyword.empty() || entry.notes.find(keyword) != std::string::npos))
                candidates.push_back(entry.name);
    if (entries.empty() || (candidates.empty() && !projectOpen))
        return std::string();
    // An open project that the library does not list counts as none: the scan starts at once.
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == current; });
    bool passed = !projectOpen || !listed;
    const size_t count = entries.size();
    size_t c = 0;
    // Two rounds suffice even if the open project is last. With A, B, C and C open, step 2 passes
    // C, steps 3 and 4 test A and B, and step 5 meets C again and gives up.
    for (size_t step = 0; step < 2 * count; ++step, c = (c + 1) % count)
    {
        const Entry& entry = entries[c];
        if (projectOpen && entry.name == current)
        {
            if (passed)
                return std::string(); // back at the open project
            passed = true;
            continue;
        }
        if (passed && std::find(candidates.begin(), candidates.end(), entry.name) != candidates.end() &&
            isProjectFile(entry.path))
            return entry.name;
    }
    return std::string();
}

void ScreenSaver::OpenNextExhibitProject()
{
    VolumeLibrary* library = m_core != nullptr ? m_core->GetVolumeLibrary() : nullptr;
    if (library == nullptr)
        return;
    std::vector<Entry> entries;
    for (const VolumeLibrary::LibraryEntry& entry : library->GetLibraryEntries())
        entries.push_back({entry.name, entry.path, entry.notes});
    const BaseProject* project = m_core->GetProject();
    const std::string chosen =
        ChooseNextProject(entries, project != nullptr ? project->GetProjectName() : std::string(), project != nullptr,
                          SplitKeywords(ConfigManager::GetStringVariable("exhibitModeKeywords")),
                          [](const std::string& path) { return ProjectIO::IsAProjectFile(path); });
    if (chosen.empty())
        return;
    // The request is recorded and counted even when there is no card manager to carry it out.
    m_lastRequested = chosen;
    ++m_requests;
    if (CardManager* cards = m_core->GetCardManager())
    {
        CardRecord card;
        card.m_projectName = chosen;
        cards->RestoreState(card, false, false);
    }
    // The project is fetched again because the pointer taken above dates from before RestoreState.
    if (BaseProject* open = m_core->GetProject())
        open->ResetPositionInRoom();
    if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
        keyFrames->SetPlayIntroSequence(true);
}
