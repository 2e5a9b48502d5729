#pragma once
// The host's presenter options, shown in a headset state (with --vr-script naming a headset;
// manual mode):
//   --display-panel XML  puts the GUI panel XML (from resources/Menus/) on top of the menu
//                        stack, so it floats before the viewer on the curved display like
//                        any menu; controller rays and triggers operate it, and
//                        each GUI action it sends is printed ("gui action NAME ARGUMENT
//                        checked N");
//   --podium             shows the podium;
//   --teleprompter FILE  shows the text file on the teleprompter board, one unit before the
//                        eyes;
//   --studio-camera      switches the studio camera on.
// At the end the host prints what each shows.
//
// Thread safety: the engine's thread.

#include <memory>
#include <string>

class Core;

struct StudioJobOptions
{
    std::string panel;
    bool podium = false;
    std::string teleprompter;
    bool studioCamera = false;

    bool Requested() const { return !panel.empty() || podium || !teleprompter.empty() || studioCamera; }
};

// Reads one option at argv[i]. Returns the arguments used (0 when argv[i] is none of them), or
// -1 when a value is missing or unreadable (reported).
int ParseStudioArgument(int argc, char** argv, int i, StudioJobOptions& options);
void PrintStudioUsage();

class StudioJob
{
public:
    StudioJob();
    ~StudioJob();
    // Before the frames. False when the panel or the text file cannot be read (reported).
    bool Start(const StudioJobOptions& options, Core& core);
    // Before each frame: the board is placed before the eyes once the eyes are known.
    void BeforeFrame(int frame);
    // After the frames, before the engine ends: prints the podium's, the board's and the
    // camera's state. Once only; later calls do nothing.
    void Finish();

private:
    StudioJobOptions m_options;
    Core* m_core = nullptr;
    std::string m_text;
};
