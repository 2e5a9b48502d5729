// What the host does so that a person sees the opened volume (see viewjob.h).

#include "viewjob.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <GLFW/glfw3.h>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "console.h"
#include "core/core.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "keyframes/keyframemanager.h"
#include "projectfileio/project.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/vrselector.h"

namespace
{

// Frames the automatic window may take: the pass runs in a frame's drawing once the request
// is seen; a few hundred frames cover a volume that is still streaming.
constexpr int AutoWindowFrameLimit = 300;

// The window parameter holds ln(e^-4 (1 - f) + f) of the fraction f of the type's range.
double FractionOfSlider(float value)
{
    // Inverts that formula: -4 gives 0, 0 gives 1, and -2 gives (0.1353 - 0.0183) / 0.9817, about
    // 0.119.
    const double floor = std::exp(-4.0);
    return (std::exp(double(value)) - floor) / (1.0 - floor);
}

// Accepts the text only if all of it is one finite number: null, an empty string, "12m", "inf" and
// "nan" all fail. The value is written even on failure, so use it only after true.
bool ParseFloat(const char* text, float& value)
{
    char* end = nullptr;
    value = text != nullptr ? std::strtof(text, &end) : 0.0f;
    return text != nullptr && end != text && *end == '\0' && std::isfinite(value);
}

} // namespace

int ParseViewArgument(int argc, char** argv, int i, ViewOptions& options)
{
    const char* argument = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(argument, "--no-auto-window") == 0)
    {
        options.autoWindow = false;
        return 1;
    }
    if (std::strcmp(argument, "--window") == 0)
    {
        int width = 0, height = 0;
        // Catches text after the size: "800x600" fills two fields and passes, "800x600p" fills a
        // third and is refused, and "800" fills only one.
        char tail = 0;
        if (value == nullptr || std::sscanf(value, "%dx%d%c", &width, &height, &tail) != 2 || width < 64 ||
            height < 64 || width > 8192 || height > 8192)
        {
            std::fprintf(stderr, "lumivox-host: --window takes WxH, each 64 to 8192 pixels\n");
            return -1;
        }
        options.window = glm::ivec2(width, height);
        return 2;
    }
    if (std::strcmp(argument, "--view") == 0)
    {
        float values[3] = {};
        // Missing arguments are passed on as null, which ParseFloat refuses, so a short command
        // line and a malformed number end in the same message.
        for (int k = 0; k < 3; ++k)
            if (!ParseFloat(i + 1 + k < argc ? argv[i + 1 + k] : nullptr, values[k]))
            {
                std::fprintf(stderr, "lumivox-host: --view takes AZIMUTH ELEVATION (degrees) and DISTANCE (metres)\n");
                return -1;
            }
        if (!(values[2] > 0.0f) || std::fabs(values[1]) > 90.0f)
        {
            std::fprintf(stderr, "lumivox-host: --view: the elevation lies within -90 to 90 degrees and the "
                                 "distance is positive\n");
            return -1;
        }
        // Options are stored only after all three numbers have passed, so a refused --view leaves
        // them as they were.
        options.view = true;
        options.azimuth = values[0];
        options.elevation = values[1];
        options.distance = values[2];
        return 4;
    }
    return 0;
}

void PrintViewUsage()
{
    std::printf("the view (manual mode):\n"
                "  --window WxH        the window's size in pixels (default: the engine's, 1200 x 800 at 96 DPI)\n"
                "  --no-auto-window    keep the stored look's window; by default a project with no stored\n"
                "                      look gets an automatic window of its intensities once its blocks\n"
                "                      are in (printed)\n"
                "  --view AZIMUTH ELEVATION DISTANCE\n"
                "                      look at the volume from that side: turned AZIMUTH degrees about the\n"
                "                      vertical, ELEVATION degrees from above, its centre DISTANCE metres\n"
                "                      in front of the eye\n"
                "  --hud               show the head-up display's demonstration (a message and the\n"
                "                      progress bar at 50 %%) in front of the view\n");
}

// A width of 0 or less means that no size was asked for, and the window keeps the one it has.
void ApplyWindowSize(GLFWwindow* window, const ViewOptions& options)
{
    if (window == nullptr || options.window.x <= 0)
        return;
    glfwSetWindowSize(window, options.window.x, options.window.y);
}

// Requests the window, draws frames until the octree's histogram request is cleared, then reads
// the result back for printing. False is returned only when the frame limit runs out; a stored
// look, a switched-off option or a look without a window parameter counts as success.
bool RunAutoWindow(const ViewOptions& options, VoxelProject& volume, const std::function<void()>& runFrame)
{
    if (!options.autoWindow)
        return true;
    if (volume.HasShaderPreset(0))
    {
        HostLine("the project stores its look: no automatic window");
        return true;
    }
    OctreeDriver* octree = volume.GetOctree();
    volume.AutoWindow();
    int frames = 0;
    for (; frames < AutoWindowFrameLimit && octree->GetCreateHistogram(); ++frames)
        runFrame();
    // The request is tested again rather than the frame count, because the histogram may have been
    // finished by the very last frame allowed.
    if (octree->GetCreateHistogram())
    {
        std::fprintf(stderr, "lumivox-host: the automatic window was not computed within %d frames\n",
                     AutoWindowFrameLimit);
        return false;
    }
    // One more frame draws with the new window.
    runFrame();
    RenderSchemes* schemes = volume.GetRenderSchemes();
    RenderSchemes::Render* render = schemes != nullptr ? schemes->GetCurrentRender() : nullptr;
    auto* window = render != nullptr ? render->FindVec2Parameter("Window") : nullptr;
    if (window == nullptr)
    {
        HostLine("automatic window: the volume's look has no window to set");
        return true;
    }
    // The parameter holds slider values, so both ends are turned back into fractions before
    // scaling. A low end of -2 is about 0.119, printed as 30 for 8-bit data and as 7812 for 16-bit
    // data.
    const double low = FractionOfSlider(window->value.x), high = FractionOfSlider(window->value.y);
    const ProjectIO::DataType type = volume.GetProjectFile().GetDataType();
    // A top of 0 stands for the other data types, for which the fractions themselves are printed.
    const double top = type == ProjectIO::UINT8 ? 255.0 : type == ProjectIO::UINT16 ? 65535.0 : 0.0;
    if (top > 0.0)
        HostLine("automatic window: values %.0f to %.0f shown black to white (of 0 to %.0f)", low * top, high * top,
                 top);
    else
        HostLine("automatic window: %.4f to %.4f of the type's range shown black to white", low, high);
    return true;
}

// Checks the main and the attached volume and skips whichever is null, so with no volume open the
// answer is true. A volume that is not playing must also have stopped being busy; an octree, where
// there is one, must agree in either case.
bool AreViewBlocksIn(Core& core)
{
    // A playing series asks for its next frame as soon as one is complete, and in the long
    // frames of a settling view that is every frame: its load state then never reads done, and
    // its octree alone tells whether the frame it draws is whole.
    for (VoxelProject* volume : {BaseProject::ToVoxelProject(core.GetProject()), core.GetAttachedProject()})
        if (volume != nullptr && ((volume->IsBusy() && !volume->IsPlaying()) ||
                                  (volume->GetOctree() != nullptr && !volume->GetOctree()->CanKeyFramingProceed())))
            return false;
    return true;
}

// Adds to the loaded blocks what else still changes the picture: the room's dimming or brightening
// and the title's fading. A missing room counts as bright and a missing selector as showing no
// title, so neither can hold up a caller that waits for true.
bool IsViewComplete(Core& core)
{
    if (!AreViewBlocksIn(core))
        return false;
    const RoomManager* room = core.GetRoom();
    const int brightness = room != nullptr ? room->GetBrightnessState() : RoomManager::BRIGHT;
    if (brightness == RoomManager::DIMMING || brightness == RoomManager::BRIGHTENING)
        return false;
    // A fly-through (the intro, the screen saver) holds the name up while it plays.
    const VRSelector* selector = core.GetVRSelector();
    const KeyFrameManager* keyFrames = core.GetKeyFrameManager();
    // The title must have faded to an alpha of exactly 0. During a fly-through it is not waited
    // for, since it would not fade before the sequence ends.
    return selector == nullptr || VRSelector::TitleAlpha(selector->GetTitleTime()) == 0 ||
           (keyFrames != nullptr && keyFrames->GetPlayIntroSequence());
}

// Moves the volume and leaves the camera where it is. The turn is added to the rotation the volume
// already has, so a second call turns it further instead of starting afresh.
void PlaceView(const ViewOptions& options, Core& core, VoxelProject& volume)
{
    SB::Camera* camera = core.GetCamera();
    if (!options.view || camera == nullptr)
        return;
    const glm::vec3 eye = camera->GetPosition();
    const glm::vec3 forward = glm::normalize(camera->GetDirection());
    const glm::vec3 up = glm::normalize(camera->GetUp());
    // The cross product needs forward and up not to be parallel; otherwise its length is 0 and
    // normalising it gives no usable axis.
    const glm::vec3 right = glm::normalize(glm::cross(forward, up));
    // The camera going round the volume is the volume turning the other way before the eye.
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(options.elevation), right) *
                           glm::rotate(glm::mat4(1.0f), glm::radians(-options.azimuth), up);
    ITransformation* transformation = volume.GetTransformation();
    // Multiplying from the left turns about the eye's axes, not the volume's own. The azimuth acts
    // first and the elevation then tips the top towards the eye: azimuth 90 brings the volume's
    // right side to the front, elevation 90 its top.
    transformation->SetRotation(turn * transformation->GetRotation());
    // The position is set outright from the eye, so unlike the rotation it does not depend on
    // where the volume was before.
    transformation->SetPosition(eye + forward * options.distance);
    volume.SetTransformationChanged(true);
    HostLine("view: azimuth %g, elevation %g degrees, the volume's centre %g m in front of the eye", options.azimuth,
             options.elevation, options.distance);
}
