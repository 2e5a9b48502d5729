#pragma once
// SB::VR::VRScript is a parsed script for the scripted VR device: one command a line, '#'
// starts a comment, blank lines are skipped. Every command acts from the frame named by the
// last "frame N" line before it (frame 0 until the first one); frames never go back.
//
//   frame N                                    what follows acts from frame N
//   headset oculus|openvr|htc|wmr              the headset kind (display state 2 or 3)
//   mounted 0|1                                the headset is worn
//   head|left|right X Y Z [YAW PITCH ROLL] [over N]
//                                              a pose in tracking space (metres, degrees;
//                                              y up, yaw about y, pitch about x, roll about
//                                              z), eased across N frames when "over N"
//   left|right press|release|touch|untouch B   button B, 0 to 4 (as IController numbers them)
//   left|right axis I X Y                      analog axis I (0 to 4) of a hand
//   mouse X Y                                  the mouse moves to window pixels (X, Y)
//   mouse down|up                              the left mouse button
//   snapshot FILE                              a picture of the window after the frame
//
// Parse refuses the whole script at its first bad line with "FILE:LINE: reason".
//
// Thread safety: a plain value.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace SB::VR
{

struct VRScriptCommand
{
    enum Kind
    {
        HEADSET,
        MOUNTED,
        POSE,
        BUTTON,
        AXIS,
        MOUSE_MOVE,
        MOUSE_BUTTON,
        SNAPSHOT,
    };
    // Targets of poses, buttons and axes.
    enum Target
    {
        TARGET_HEAD = 0,
        TARGET_LEFT = 1,
        TARGET_RIGHT = 2,
    };
    // Button actions.
    enum ButtonAction
    {
        PRESS = 0,
        RELEASE = 1,
        TOUCH = 2,
        UNTOUCH = 3,
    };

    Kind kind = HEADSET;
    int frame = 0;
    int line = 0;
    int target = TARGET_HEAD;
    // HEADSET: the headset type (IDevice::HeadsetType); MOUNTED, MOUSE_BUTTON: 0 or 1 (down);
    // BUTTON: the ButtonAction; AXIS: the axis index.
    int value = 0;
    // BUTTON: the button index.
    int button = 0;
    // POSE: position (metres) and yaw, pitch, roll (degrees); AXIS: the two values in x, y;
    // MOUSE_MOVE: window pixels in x, y.
    glm::vec3 position{0.0f};
    glm::vec3 angles{0.0f};
    bool hasAngles = false;
    // POSE: frames to ease across; 0 or 1 sets at once.
    int over = 0;
    // SNAPSHOT: the file.
    std::string file;
};

class VRScript
{
public:
    // Parses the text; name is how errors refer to it. On failure, error is "NAME:LINE:
    // reason", the script is left empty and false is returned.
    bool Parse(const std::string& text, const std::string& name, std::string& error);
    // Reads and parses a file; a file that cannot be read is an error too.
    bool Load(const std::string& path, std::string& error);

    const std::vector<VRScriptCommand>& GetCommands() const { return m_commands; }
    // The last frame any command acts in (-1 for an empty script).
    int GetLastFrame() const;
    // The display state the script's first headset line asks for (2 for an Oculus headset, 3
    // for the others), or -1 when it names none.
    int GetFirstHeadsetState() const;

    // The display state of a headset type: 2 for HEADSET_OCULUS, 3 for the others.
    static int StateOfHeadset(int headsetType);

private:
    std::vector<VRScriptCommand> m_commands;
};

} // namespace SB::VR
