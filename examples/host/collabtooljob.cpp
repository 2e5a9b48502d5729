/*
 * Replays a scripted user: a text file is parsed into steps, each tied to a frame, and the job
 * carries them out through the menus, tools and events of the running application. Start must come
 * before the frames, as it notes which narrations and media files exist; BeforeFrame then runs the
 * steps of the frame it is given, and Finish reports what is new since Start. Without requested
 * options Start leaves the job without a script, and the other calls do nothing.
 */
#include "collabtooljob.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "audio/audiorecorder.h"
#include "console.h"
#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/narrationlibrary.h"
#include "interactiveobject/interactiveobject.h"
#include "lvapplication/lvapplication.h"
#include "menustates/menustatemachine.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbtextscan.h"
#include "taskmanager/taskmanager.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/toolmenuhandler.h"
#include "vrwidgets/confirmationprompt.h"
#include "vrwidgets/dronecamera.h"

namespace
{

// The position in this array is the section index handed to the radial menu, so the order must
// match the menu's: "left" is 2.
const char* const SECTIONS[] = {"up", "down", "left", "right"};

// Splits one line, already freed of its comment, into a step. On failure the reason is set and the
// step may be half filled, so the caller must drop it.
bool ParseLine(const std::string& line, CollabToolOptions::Step& step, std::string& reason)
{
    std::istringstream in(line);
    std::string hand;
    if (!(in >> step.frame) || step.frame < 0)
    {
        reason = "expected a frame number";
        return false;
    }
    in >> hand;
    // A prompt belongs to no hand, so the word stands where the hand would and the step's kind is
    // set here.
    if (hand == "prompt")
    {
        step.kind = "prompt";
        in >> step.value;
        if (step.value != "first" && step.value != "second" && step.value != "third")
        {
            reason = "prompt takes first, second or third";
            return false;
        }
        return true;
    }
    if (hand != "left" && hand != "right")
    {
        reason = "expected left, right or prompt";
        return false;
    }
    step.right = hand == "right";
    in >> step.kind >> step.value;
    if (step.kind == "radial" &&
        std::find(std::begin(SECTIONS), std::end(SECTIONS), step.value) == std::end(SECTIONS))
    {
        reason = "radial takes up, down, left or right";
        return false;
    }
    // A line that ends early leaves the kind or the value empty and is caught here too.
    if ((step.kind != "tool" && step.kind != "radial" && step.kind != "panel" && step.kind != "tick" &&
         step.kind != "slide") ||
        step.value.empty())
    {
        reason = "expected tool NAME, radial SECTION, panel ACTION, tick ACTION or slide ACTION VALUE";
        return false;
    }
    // The rest of the line is the argument, so it may hold spaces, while the value before it is a
    // single word.
    std::getline(in >> std::ws, step.argument);
    if (step.kind == "slide")
    {
        char* end = nullptr;
        // The whole argument must be the number: "0.5" passes, "0.5x" stops at the x and is
        // refused. The finite check is needed because strtof also accepts "inf" and "nan".
        step.number = std::strtof(step.argument.c_str(), &end);
        if (step.argument.empty() || end == nullptr || *end != '\0' || !std::isfinite(step.number))
        {
            reason = "slide takes a number";
            return false;
        }
        // The number now holds the value; clearing the text keeps it from being sent as the
        // event's argument as well.
        step.argument.clear();
    }
    return true;
}

} // namespace

// Reading stops at the first bad line. The steps before it have been appended by then, so the
// options are not to be used after a false.
bool ReadCollabToolSteps(const std::string& path, CollabToolOptions& options)
{
    options.path = path;
    // Read as every text file the engine reads is (a byte-order mark skipped, UTF-16 decoded).
    SB::TextFile file;
    if (!file.Read(options.path))
    {
        std::fprintf(stderr, "lumivox-host: --tool-steps: %s %s\n", options.path.c_str(), file.Error().c_str());
        return false;
    }
    SB::LineReader lines(file.View());
    std::string line;
    for (std::string_view view; lines.Next(view);)
    {
        const size_t number = lines.Number();
        line = view;
        const size_t comment = line.find('#');
        // A '#' starts a comment anywhere in the line, so no argument can contain one.
        if (comment != std::string::npos)
            line.erase(comment);
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        CollabToolOptions::Step step;
        std::string reason;
        if (!ParseLine(line, step, reason))
        {
            std::fprintf(stderr, "%s:%zu: %s\n", options.path.c_str(), number, reason.c_str());
            return false;
        }
        options.steps.push_back(step);
    }
    return true;
}

// The steps file sits beside the script under the same name: "demo/run.txt" gives
// "demo/run.steps". The result is empty when there is no such regular file; the error code keeps a
// failed lookup from throwing.
std::string CompanionToolSteps(const std::string& scriptPath)
{
    std::filesystem::path steps(scriptPath);
    steps.replace_extension(".steps");
    std::error_code error;
    return std::filesystem::is_regular_file(steps, error) ? steps.string() : std::string();
}

int ParseCollabToolArgument(int argc, char** argv, int i, CollabToolOptions& options)
{
    if (std::string(argv[i]) != "--tool-steps")
        return 0;
    if (i + 1 >= argc)
    {
        std::fprintf(stderr, "lumivox-host: --tool-steps needs a file\n");
        return -1;
    }
    return ReadCollabToolSteps(argv[i + 1], options) ? 2 : -1;
}

void PrintCollabToolUsage()
{
    std::printf("  --tool-steps FILE          with --vr-script: what a user does with the room, narrator and voice\n"
                "                             recorder tools, one step a line: 'FRAME left|right tool NAME',\n"
                "                             'FRAME left|right radial up|down|left|right', 'FRAME left|right panel\n"
                "                             ACTION [ARGUMENT]', 'FRAME left|right tick ACTION [ARGUMENT]', 'FRAME\n"
                "                             left|right slide ACTION VALUE', 'FRAME prompt first|second|third'; also\n"
                "                             the camera, key-frame and studio camera tools; names the voice notes,\n"
                "                             narrations, pictures and videos written\n");
}

void CollabToolJob::Start(const CollabToolOptions& options, lvApplication& app)
{
    if (!options.Requested())
        return;
    // Only the address is kept, so the options must outlive the job's use of them, up to the end
    // of Finish.
    m_options = &options;
    m_app = &app;
    if (NarrationLibrary* library = app.GetCorePointer()->GetNarrationLibrary())
        for (const auto& path : library->GetFiles())
            m_narrationsBefore.push_back(path.generic_string());
    // The list comes back sorted, which the binary search in Finish relies on.
    m_mediaBefore = MediaFiles();
}

std::vector<std::string> CollabToolJob::MediaFiles()
{
    // The pictures and videos the presentation tools write.
    std::vector<std::string> files;
    for (const SB::Location::Type location : {SB::Location::UserPictures, SB::Location::UserVideos})
    {
        const std::filesystem::path folder = SB::FileSystem::GetAbsolutePath("", location);
        std::error_code error;
        // A folder that does not exist yet is passed over: before the first picture or video that
        // is the normal case.
        if (!std::filesystem::is_directory(folder, error))
            continue;
        // The error code overloads keep an unreadable folder from throwing; an error ends the walk
        // of that folder, and the files found so far stay in the list.
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->is_regular_file(error))
                files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The count leaves one frame after the last step for its effect to show: a step at frame 10 asks
// for 12 frames, 0 to 11. The steps need not be in order, as the largest one decides.
int CollabToolJob::FramesNeeded() const
{
    int frames = 0;
    if (m_options != nullptr)
        for (const CollabToolOptions::Step& step : m_options->steps)
            frames = std::max(frames, step.frame + 2);
    return frames;
}

// The whole list is scanned at every frame, so the file may name frames in any order; steps of the
// same frame run in the order of their lines. A step that cannot be carried out is reported and
// skipped, and the run goes on.
void CollabToolJob::BeforeFrame(int frame)
{
    if (m_options == nullptr)
        return;
    Core* core = m_app->GetCorePointer();
    const std::shared_ptr<Toolchain> toolchain = m_app->GetToolchain();
    for (const CollabToolOptions::Step& step : m_options->steps)
    {
        if (step.frame != frame)
            continue;
        const char* hand = step.right ? "right" : "left";
        if (step.kind == "prompt")
        {
            ConfirmationPrompt* prompt = core->GetConfirmationPrompt();
            if (prompt == nullptr || !prompt->GetIsOpen())
            {
                HostLine("frame %d: no question is open", frame);
                continue;
            }
            const int option = step.value == "first" ? 0 : step.value == "second" ? 1 : 2;
            if (option == 2 && !prompt->GetHasThreeOptions())
            {
                HostLine("frame %d: the question has no third option", frame);
                continue;
            }
            // Printed before the callback runs, so that the line shows the answer's text as it
            // stood when chosen.
            HostLine("frame %d: prompt answered \"%s\"", frame, prompt->GetText(option).c_str());
            // The button's release callback is called directly, with no pointer aimed at the
            // prompt.
            prompt->GetButton(option).m_onRelease();
            continue;
        }
        if (step.kind == "tool")
        {
            if (core->GetMenuStateMachine() != nullptr)
                core->GetMenuStateMachine()->SelectTool(step.right, step.value);
            // The name is read back from the toolchain, not copied from the step, so the line
            // shows what the hand really holds after the selection.
            HostLine("frame %d: %s hand holds %s", frame, hand,
                     toolchain != nullptr ? (step.right ? toolchain->GetRightHandToolName()
                                                        : toolchain->GetLeftHandToolName()).c_str() : "(none)");
            continue;
        }
        // The hand leads to its controller and the controller to its tool; a gap anywhere in that
        // chain ends in the "holds no tool" line below.
        const SB::VR::IControllerPtr controller =
            toolchain != nullptr ? (step.right ? toolchain->GetRightController() : toolchain->GetLeftController())
                                 : nullptr;
        const std::shared_ptr<ToolchainTool> tool =
            controller != nullptr ? toolchain->GetDeviceTool(controller) : nullptr;
        if (tool == nullptr)
        {
            HostLine("frame %d: the %s hand holds no tool", frame, hand);
            continue;
        }
        if (step.kind == "radial")
        {
            RadialMenuComponent* radial = tool->GetComponent<RadialMenuComponent>();
            // The parser has checked the name, so the search finds it and the index lies between 0
            // and 3.
            const int section = int(std::find(std::begin(SECTIONS), std::end(SECTIONS), step.value) - std::begin(SECTIONS));
            const std::string label = radial != nullptr ? radial->GetButtonLabel(section) : "";
            const bool ran = radial != nullptr && radial->RunButtonCallback(section, RadialMenuComponent::ON_SELECT);
            HostLine("frame %d: %s radial %s \"%s\"%s", frame, hand, step.value.c_str(), label.c_str(),
                     ran ? "" : " (no action)");
        }
        else if (core->GetEventManager() != nullptr)
        {
            // panel: a button; tick: a check box ticked; slide: a slider moved to the value.
            SB::BasicEvents::GUIAction action;
            action.action = step.value;
            action.argument = step.argument;
            // The pointer number and the channel below both depend on the hand and have to agree:
            // 0 goes with the right hand, 1 with the left.
            action.pointer = step.right ? 0 : 1;
            action.flag = false;
            // One event serves all three kinds: only a tick sets the check mark, and only a slide
            // has parsed a number for x.
            action.checked = step.kind == "tick";
            action.x = step.number;
            core->GetEventManager()->Send(action, step.right ? ToolMenuHandler::RIGHT_HAND_CHANNEL
                                                             : ToolMenuHandler::LEFT_HAND_CHANNEL);
            HostLine("frame %d: %s %s %s%s%s", frame, hand, step.kind.c_str(), step.value.c_str(),
                     step.argument.empty() ? "" : " ", step.argument.c_str());
        }
    }
}

void CollabToolJob::Finish()
{
    if (m_options == nullptr)
        return;
    Core* core = m_app->GetCorePointer();
    if (AudioRecorder* recorder = core->GetAudioRecorder(); recorder != nullptr && !recorder->GetRecordingFolder().empty())
    {
        // A recording still running is stopped before the file names are listed.
        if (recorder->GetState() == AudioRecorder::STATE_RECORDING)
            recorder->StopRecording();
        for (const std::string& name : recorder->GetRecordingFileNames())
            HostLine("voice note written: %s/%s", recorder->GetRecordingFolder().c_str(), name.c_str());
    }
    // This list was not sorted at the start, hence the linear search. Paths are compared in their
    // generic form, as Start stored them.
    if (NarrationLibrary* library = core->GetNarrationLibrary())
        for (const auto& path : library->GetFiles())
            if (std::find(m_narrationsBefore.begin(), m_narrationsBefore.end(), path.generic_string()) ==
                m_narrationsBefore.end())
                HostLine("narration saved: %s",
                         SB::FileSystem::GetAbsolutePath(path, SB::Location::ProgramData).string().c_str());
    if (DroneCamera* camera = core->GetDroneCamera(); camera != nullptr && camera->GetIsDroneEnabled())
    {
        const glm::vec3 at = camera->GetDronePosition();
        HostLine("studio camera on at %.3f %.3f %.3f, focus on the %s", at.x, at.y, at.z,
                 camera->GetFocusMode() == 1 ? "data" : "user");
    }
    // Pictures and cards are written on the task pool: wait for them first.
    if (CardManager* cards = core->GetCardManager())
        cards->WaitForPendingSaves();
    TaskManager::GetInstance().WaitUntilIdle();
    // Only paths are compared, so a file that existed at the start and was overwritten is not
    // named.
    for (const std::string& file : MediaFiles())
        if (!std::binary_search(m_mediaBefore.begin(), m_mediaBefore.end(), file))
            HostLine("%s written: %s", file.size() > 4 && file.compare(file.size() - 4, 4, ".mp4") == 0 ? "video" : "picture",
                     file.c_str());
    // The job is over: later calls, a second Finish included, find no options and do nothing.
    m_options = nullptr;
}
