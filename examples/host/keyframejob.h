#pragma once
// The host's key-frame options, run on the opened volume (manual mode):
//   --keyframe-demo     stores a two-key-frame sequence in the project: the scene as opened at
//                       0 ms, then at 2000 ms the volume turned 90 degrees about its centre
//                       with one whole spin about that pivot and a cut plane added; prints the
//                       key frames and leaves the scene at the second one;
//   --keyframe-time MS  shows the scene of the project's stored sequence at that time;
//   --play-keyframes    plays the stored sequence (looping) during --frames.
// The key-frame markers and the pivot widget are shown.
//
// Thread safety: the engine's thread.

class Core;

struct KeyFrameJobOptions
{
    bool demo = false;
    int time = -1;
    bool play = false;

    bool Requested() const { return demo || time >= 0 || play; }
};

// Reads one key-frame option at argv[i]. Returns the number of arguments used (0 when argv[i]
// is none of them), or -1 when its value is missing or malformed (reported).
int ParseKeyFrameArgument(int argc, char** argv, int i, KeyFrameJobOptions& options);
// The options' lines of --help.
void PrintKeyFrameUsage();
// Before the frames: stores the demo, sets the time or starts playing. False when there is no
// opened volume or no stored sequence to show (reported).
bool StartKeyFrameJob(const KeyFrameJobOptions& options, Core& core);
// Once per frame while the job runs: the shown time's scene stays applied.
void StepKeyFrameJob(const KeyFrameJobOptions& options, Core& core);
// After the frames: prints where the time line stands.
void FinishKeyFrameJob(const KeyFrameJobOptions& options, Core& core);
