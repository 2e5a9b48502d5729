#pragma once
// The host's sound and voice options, run in the window (manual mode):
//   --audio-devices      lists the output and microphone devices, the open and the default ones;
//   --microphone FILE    a 16-bit WAV file stands in for the microphone of the audio scene;
//   --record-mp3         records the microphone into an MP3 take during the run and prints
//                        the take's path (with --microphone: until the file is used up);
//   --voice FILE         the speech recogniser hears the 16-bit WAV file (paced as a
//                        microphone, from its first sample once push-to-talk (U) has taken
//                        effect) while push-to-talk is held through it, in the opened
//                        volume's recognition state; prints each phrase and the command it
//                        ran (a spoken colour switches that channel).
//
// Thread safety: the engine's thread.

#include <string>

class Core;

struct VoiceJobOptions
{
    bool listDevices = false;
    std::string microphone;
    bool recordMp3 = false;
    std::string voice;

    bool Requested() const { return listDevices || !microphone.empty() || recordMp3 || !voice.empty(); }
};

// Reads one of the options at argv[i]. Returns the number of arguments used (0 when argv[i]
// is none of them), or -1 when its value is missing (reported).
int ParseVoiceArgument(int argc, char** argv, int i, VoiceJobOptions& options);
void PrintVoiceUsage();
// Before the frames: lists devices, installs the microphone file, starts the take, installs
// the recogniser's file and presses push-to-talk. False when a file cannot be used (reported).
bool StartVoiceJob(const VoiceJobOptions& options, Core& core);
// Once per frame: starts the voice file once the recogniser listens, and prints the phrase
// the recogniser heard in the frame.
void StepVoiceJob(const VoiceJobOptions& options, Core& core);
// After the frames: runs frames until the microphone file and the voice file are used up
// and every phrase heard is taken (bounded), releases push-to-talk, ends the take and prints
// what came of it. False when the take or the recognition failed (reported).
bool FinishVoiceJob(const VoiceJobOptions& options, Core& core);
