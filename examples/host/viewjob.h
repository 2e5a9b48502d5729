#pragma once
// What the host does so that a person sees the opened volume: the window's size (--window),
// an automatic window of the volume's intensities once its blocks are in, when the project
// stores no look of its own (--no-auto-window keeps the stored defaults), and the view placed
// around the volume before the snapshot (--view AZIMUTH ELEVATION DISTANCE).
//
// Thread safety: the engine's thread (manual mode), between frames.

#include <functional>

#include <glm/vec2.hpp>

class Core;
class VoxelProject;
struct GLFWwindow;

struct ViewOptions
{
    // Ask for the automatic window when the project stores no look.
    bool autoWindow = true;
    // The window's size in pixels (--window WxH); zero: the engine's own.
    glm::ivec2 window = glm::ivec2(0);
    // --view was given: the camera placed around the volume.
    bool view = false;
    float azimuth = 0.0f;
    float elevation = 0.0f;
    float distance = 1.0f;
};

// Reads the view option at argv[i]. Returns the arguments used (0: not a view option), or -1
// for a bad value (reported).
int ParseViewArgument(int argc, char** argv, int i, ViewOptions& options);
void PrintViewUsage();

// Resizes the engine's window to the option's size (nothing without one).
void ApplyWindowSize(GLFWwindow* window, const ViewOptions& options);

// When the volume stores no look and the option allows it: asks for the automatic window and
// runs frames (runFrame, at most a few hundred) until the pass has set it, then prints the
// window. False when the pass did not complete (said on the console).
bool RunAutoWindow(const ViewOptions& options, VoxelProject& volume, const std::function<void()>& runFrame);

// Whether each opened volume has every block its view needs (none missing at the last update,
// or as many as its memory holds), and a stopped one has finished loading the frame it shows.
bool AreViewBlocksIn(Core& core);
// Whether the window shows a finished picture: the view's blocks are in, the room is not
// dimming or brightening (it dims over 3 s once a project is open) and the opened project's
// name, shown over the window as the engine starts, has faded (unless a fly-through holds it
// up), so that a snapshot does not depend on how fast the frames ran.
bool IsViewComplete(Core& core);

// Places the camera around the volume as --view asks: turned by the azimuth about the
// vertical and by the elevation above the horizontal, the volume's centre at the distance
// (metres) in front of the eye.
void PlaceView(const ViewOptions& options, Core& core, VoxelProject& volume);
