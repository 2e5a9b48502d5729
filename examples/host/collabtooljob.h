#pragma once
// The host's steps for the collaboration and presentation tools (--tool-steps FILE), played beside a
// --vr-script: what a user does with the room, narrator and voice recorder tools, one step a
// line, each acting before the engine frame it names:
//
//   FRAME left|right tool NAME                  selects the tool NAME ("VoiceRecorderTool",
//                                               "NarratorTool", "MultiplayerTool") on the hand
//   FRAME left|right radial up|down|left|right  chooses that section of the hand's radial menu
//   FRAME left|right panel ACTION [ARGUMENT]    a control of the hand's tool panel raises ACTION
//   FRAME left|right tick ACTION [ARGUMENT]     a check box of the panel ticked raises ACTION
//   FRAME left|right slide ACTION VALUE         a slider of the panel moved to VALUE
//   FRAME prompt first|second|third             answers the room's confirmation prompt
//
// The tools include the presentation tools ("cameraTool", "keyFrameTool",
// "droneDirectorTool"); the trigger and touchpad come from the --vr-script. '#' starts a
// comment; blank lines are skipped. At the end the host names the voice notes, the
// narrations, and the pictures and videos written during the run.
//
// Thread safety: the engine thread (manual mode).

#include <string>
#include <vector>

class lvApplication;

struct CollabToolOptions
{
    struct Step
    {
        int frame = 0;
        bool right = true;
        std::string kind;     // "tool", "radial", "panel", "prompt"
        std::string value;    // tool name, section, action, "first"/"second"
        std::string argument; // the panel action's argument
        float number = 0.0f;  // the slider's value
    };
    std::string path;
    std::vector<Step> steps;
    bool Requested() const { return !path.empty(); }
};

// Reads "--tool-steps FILE" at argv[i] and parses the file. Returns the arguments used (0 when
// argv[i] is not that option), or -1 when the value is missing or a line is bad (reported as
// "FILE:LINE: reason").
int ParseCollabToolArgument(int argc, char** argv, int i, CollabToolOptions& options);
// Reads a steps file into options (false, reported as "FILE:LINE: reason", when a line is bad
// or the file cannot be read).
bool ReadCollabToolSteps(const std::string& path, CollabToolOptions& options);
// The steps file that goes with a VR script: the script's path with ".steps" for its
// extension, when that file exists; "" otherwise.
std::string CompanionToolSteps(const std::string& scriptPath);
void PrintCollabToolUsage();

class CollabToolJob
{
public:
    // Notes the narrations present before the run.
    void Start(const CollabToolOptions& options, lvApplication& app);
    // Runs the steps of this frame (before it). A step whose hand has no controller or tool
    // is reported and skipped.
    void BeforeFrame(int frame);
    // The frames the steps need.
    int FramesNeeded() const;
    // Names the voice notes and the narrations written during the run.
    void Finish();

private:
    const CollabToolOptions* m_options = nullptr;
    lvApplication* m_app = nullptr;
    // The files below the user's Pictures and Videos folders, sorted.
    static std::vector<std::string> MediaFiles();

    std::vector<std::string> m_narrationsBefore;
    std::vector<std::string> m_mediaBefore;
};
