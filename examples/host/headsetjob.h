#pragma once
// The host's headset job (--headset oculus|openvr): asks the start screen for that headset
// before the frames, as a user choosing it on the start screen does. With the headset's
// runtime the window shows the mirrored eyes (and --snapshot writes them); without one the
// start screen's prompt is printed and the engine runs on the desktop. --oculus-sha256 lists
// a headset runtime library as trusted and --openvr-library names the OpenVR runtime
// library, for this run only (the settings "oculusRuntimeSHA256" and "openVRRuntimeLibrary");
// --split-eye mirrors both eyes side by side (the start screen's split-eye box).
//
// Thread safety: the job runs on the engine thread (manual mode).

#include <string>

class lvApplication;

struct HeadsetOptions
{
    int state = -1; // the start screen's display state asked for; -1: none
    std::string oculusDigest;
    std::string openVRLibrary;
    bool splitEye = false; // both eyes side by side in the window
    bool Requested() const { return state >= 0; }
    bool Any() const { return Requested() || splitEye || !oculusDigest.empty() || !openVRLibrary.empty(); }
};

// Reads "--headset oculus|openvr", "--oculus-sha256 HEX", "--openvr-library FILE" or
// "--split-eye" at
// argv[i]. Returns the arguments used (0 when argv[i] is none of them), or -1 when the value
// is missing or wrong (reported).
int ParseHeadsetArgument(int argc, char** argv, int i, HeadsetOptions& options);
void PrintHeadsetUsage();
// Applies the two settings and switches to the headset; prints the display state reached and
// the start screen's prompt. False when the headset did not start (the engine then runs on
// the desktop).
bool StartHeadsetJob(const HeadsetOptions& options, lvApplication& app);
// Recentres the view on the headset, as the start screen's reset does once the headset is
// on: the volume stands in front of the user. Call after the first frame (the head is known).
void RecentreHeadsetView(lvApplication& app);
