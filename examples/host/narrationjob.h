#pragma once
// The host's narration and presentation options:
//   --record-narration NAME  records a narration in the opened project (manual mode): after
//                            the 3 s countdown, for --frames frames the host turns the project,
//                            steps its frames and speaks a tone into the recording; then the
//                            take is saved as "narration/NAME.lvn" (or NAME2...) in the library;
//   --narration NAME|FILE    plays a library narration, or a ".lvn" file imported into the
//                            library first, to its end; prints the records applied, the
//                            duration and the engine frames it took (the snapshot shows the
//                            replayed scene);
//   --make-presentation OUT.lvp NAME...
//                            packs library narrations, one slide each, into a presentation
//                            file (no window needed);
//   --presentation FILE.lvp  imports the presentation and plays it slide by slide to its end.
// Playback takes frames of over half a second for stalls and does not advance during them; on a
// machine that draws that slowly the host steps the player 0.45 s after each such frame, unless
// the run has a fixed frame time (--frame-time), which every frame advances playback by.
//
// Thread safety: the engine's thread.

#include <string>
#include <vector>

class Core;

struct NarrationJobOptions
{
    std::string record;
    std::string play;
    std::string packOutput;
    std::vector<std::string> packNames;
    std::string presentation;

    // Options that run in the engine's window.
    bool EngineRequested() const { return !record.empty() || !play.empty() || !presentation.empty(); }
    bool PackRequested() const { return !packOutput.empty(); }
};

// Reads one option at argv[i]. Returns the number of arguments used (0 when argv[i] is none of
// them), or -1 when a value is missing (reported).
int ParseNarrationArgument(int argc, char** argv, int i, NarrationJobOptions& options);
// The options' lines of --help.
void PrintNarrationUsage();
// --make-presentation, before any window: 0 on success, else the exit code (reported).
int RunPackJob(const NarrationJobOptions& options);
// Before the frames: arms the recording (and runs the countdown) or starts playing. False when
// that cannot start (reported).
bool StartNarrationJob(const NarrationJobOptions& options, Core& core);
// Once per frame while the frames run: the recording's scripted changes and voice.
void StepNarrationJob(const NarrationJobOptions& options, Core& core, int frame);
// After the frames: saves the take, or plays on until the narration or presentation ends
// (bounded), and prints what happened. False on failure (reported).
bool FinishNarrationJob(const NarrationJobOptions& options, Core& core);
