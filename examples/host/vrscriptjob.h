#pragma once
// The host's VR script job (--vr-script FILE): plays a script for the scripted VR device
// (format in sbframework/sbvr/vrscript.h and docs/vr.md) in the engine's window. The device
// stands in for the headset the script names ("headset oculus" is display state 2, the others
// 3), is driven one frame per engine frame, sends the script's mouse commands into the
// application's mouse input and writes its snapshots after their frame. The host prints the
// display state at the start, at every change and at the end, and with --verbose every
// haptic pulse (hand, axis, microseconds, frame). A bad script line stops the host with
// "FILE:LINE: reason" before the engine starts.
//
// Thread safety: the job runs on the engine thread (manual mode).

#include <functional>
#include <memory>
#include <string>

#include "sbframework/sbvr/vrscript.h"

class Core;
class lvApplication;
class ScriptedDevice;

// The start screen's display state as the host prints it ("desktop", "Oculus headset", ...).
const char* DisplayStateName(int state);

// Installs the host's progress-bar callbacks on the room (as the front end does): a job's
// progress bar shows as the console's progress line. Removed again with a null core.
void InstallRoomProgress(Core* core);

struct VRScriptOptions
{
    std::string path; // empty: no script
    SB::VR::VRScript script;
    // --room-table MODE CHAIRS: the room's table mode (0 none, 1 conference table, 2 round
    // table, 3 two chairs) and chair count (0 to 255); -1 keeps the room's own.
    int tableMode = -1;
    int chairCount = 0;
    bool Requested() const { return !path.empty(); }
};

// Reads "--vr-script FILE" at argv[i] and parses the file, or "--room-table MODE CHAIRS". Returns the arguments used (0
// when argv[i] is not that option), or -1 when the value is missing or the script is bad
// (reported).
int ParseVRScriptArgument(int argc, char** argv, int i, VRScriptOptions& options);
void PrintVRScriptUsage();

class VRScriptJob
{
public:
    // The time each frame of a script lasts for the engine, whatever the machine's speed:
    // a script is written in frames, so a click within one frame stays a click and a hold
    // over many frames stays a hold on a slow machine too.
    static constexpr float FRAME_SECONDS = 1.0f / 60.0f;

    VRScriptJob();
    ~VRScriptJob();

    // Lays out the room's table and chairs when asked; installs the device for the headset
    // states, connects the mouse and starts the script (switching to the first headset it
    // names). False when no script is requested.
    bool Start(const VRScriptOptions& options, lvApplication& app, bool verbose);
    // After each engine frame: plays a frame the engine did not (desktop states), writes the
    // frame's snapshots through snapshot, follows headset changes, prints what changed.
    // False when a snapshot failed.
    bool AfterFrame(const std::function<bool(const std::string&)>& snapshot);
    // The frames the script needs (0 without a script).
    int FramesNeeded() const { return m_framesNeeded; }
    // Prints the final display state and removes the device from the start screen.
    void Finish();
    // The scripted device while the script runs (null before Start and after Finish).
    const std::shared_ptr<ScriptedDevice>& GetDevice() const { return m_device; }

private:
    void PrintState();

    lvApplication* m_app = nullptr;
    std::shared_ptr<ScriptedDevice> m_device;
    bool m_verbose = false;
    int m_framesNeeded = 0;
    int m_lastState = -1;
    size_t m_printedPulses = 0;
};
