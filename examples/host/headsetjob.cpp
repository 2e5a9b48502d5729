/*
 * Takes the headset options from the command line, turns them into engine settings and asks the
 * start screen's selector for a display state. Parsing only fills HeadsetOptions; nothing reaches
 * the engine until StartHeadsetJob copies the values into ConfigManager and then calls the
 * selector. RecentreHeadsetView stands apart and resets the camera transformation through the
 * key-frame manager.
 */
#include "headsetjob.h"

#include <cstdio>
#include <cstring>

#include "configsettings/configmanager.h"
#include "console.h"
#include "core/core.h"
#include "keyframes/keyframemanager.h"
#include "lvapplication/lvapplication.h"
#include "vrscriptjob.h"
#include "vrwidgets/vrselector.h"

// The flag without a value is settled first and uses one argument; the other three share the check
// for a missing or empty value and use two.
int ParseHeadsetArgument(int argc, char** argv, int i, HeadsetOptions& options)
{
    const char* argument = argv[i];
    if (std::strcmp(argument, "--split-eye") == 0)
    {
        options.splitEye = true;
        return 1;
    }
    const bool headset = std::strcmp(argument, "--headset") == 0;
    const bool digest = std::strcmp(argument, "--oculus-sha256") == 0;
    const bool library = std::strcmp(argument, "--openvr-library") == 0;
    if (!headset && !digest && !library)
        return 0;
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr || *value == '\0')
    {
        std::fprintf(stderr, "lumivox-host: %s needs a value\n", argument);
        return -1;
    }
    // Once the first two tests fail only --headset is left, so the value must be one of the two
    // known names; another name leaves options unchanged.
    if (digest)
        options.oculusDigest = value;
    else if (library)
        options.openVRLibrary = value;
    else if (std::strcmp(value, "oculus") == 0)
        options.state = VRSelector::STATE_OCULUS;
    else if (std::strcmp(value, "openvr") == 0)
        options.state = VRSelector::STATE_OPENVR;
    else
    {
        std::fprintf(stderr, "lumivox-host: --headset takes oculus or openvr\n");
        return -1;
    }
    return 2;
}

void PrintHeadsetUsage()
{
    std::printf("  --headset oculus|openvr\n"
                "              start on that headset through its runtime: the window shows the mirrored eyes;\n"
                "              without the runtime the start screen's prompt is printed and the desktop is used\n"
                "              (manual mode)\n"
                "  --oculus-sha256 HEX\n"
                "              trust the headset runtime library (libOVRRT64_1.so, found in LIBOVR_DLL_DIR or the\n"
                "              library path) with that SHA-256 for this run\n"
                "  --openvr-library FILE\n"
                "              load the OpenVR runtime from FILE for this run (default libopenvr_api.so)\n"
                "  --split-eye mirror both eyes side by side in the window (the start screen's split-eye box)\n");
}

// Settings are applied even when no headset was asked for, so --split-eye alone still takes effect
// although the result is then false. A missing core or selector also gives false.
bool StartHeadsetJob(const HeadsetOptions& options, lvApplication& app)
{
    // The settings go in before TrySetState, so that they are in place when the switch happens. An
    // empty option leaves the configured value alone.
    if (!options.oculusDigest.empty())
        ConfigManager::m_variables.SetStringVariable("oculusRuntimeSHA256", options.oculusDigest);
    if (!options.openVRLibrary.empty())
        ConfigManager::m_variables.SetStringVariable("openVRRuntimeLibrary", options.openVRLibrary);
    if (options.splitEye)
        ConfigManager::m_variables.SetBoolVariable("splitEyeDisplay", true);
    Core* core = app.GetCorePointer();
    VRSelector* selector = core != nullptr ? core->GetVRSelector() : nullptr;
    if (!options.Requested() || selector == nullptr)
        return false;
    const bool started = selector->TrySetState(options.state);
    // Read back from the selector, because after a failed switch the state reached need not be the
    // one requested.
    const int state = selector->GetCurrentState();
    const std::string& prompt = selector->GetPromptText();
    HostLine("headset: display state %d (%s)%s%s", state, DisplayStateName(state), prompt.empty() ? "" : ": ",
             prompt.c_str());
    return started;
}

void RecentreHeadsetView(lvApplication& app)
{
    Core* core = app.GetCorePointer();
    if (core != nullptr && core->GetKeyFrameManager() != nullptr)
        core->GetKeyFrameManager()->ResetCameraTransformation();
}
