/*
 * Prints the state of the hand tools, the drawn button labels and the haptic pulses after a
 * scripted run. ReportTools reads the first two from the application's Toolchain and takes the
 * pulses from its caller; without a toolchain it prints nothing, not even the pulses.
 */
#include "tooljob.h"

#include <string>

#include "console.h"
#include "lvapplication/lvapplication.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolfactory/controllerconstants.h"

namespace
{

// The pointer returned may point into the argument, so it is valid just as long as that string:
// use it within the same call expression.
const char* OrNone(const std::string& name)
{
    return name.empty() ? "(none)" : name.c_str();
}

} // namespace

void ReportTools(lvApplication& app, const std::vector<ScriptedDevice::HapticPulse>& pulses)
{
    const std::shared_ptr<Toolchain> toolchain = app.GetToolchain();
    if (toolchain == nullptr)
        return;
    // GetPreviousToolName takes true for the right hand and false for the left.
    HostLine("tools: left hand %s (previous %s), right hand %s (previous %s)",
             OrNone(toolchain->GetLeftHandToolName()), OrNone(toolchain->GetPreviousToolName(false)),
             OrNone(toolchain->GetRightHandToolName()), OrNone(toolchain->GetPreviousToolName(true)));
    if (const ControllerConstants* constants = toolchain->GetControllerConstants())
    {
        std::string labels;
        // Joins the labels with commas and marks the hand, as in "L Draw, R Undo".
        for (const ControllerConstants::DrawnLabel& label : constants->GetDrawnLabels())
            labels += (labels.empty() ? "" : ", ") + std::string(label.rightHand ? "R " : "L ") + label.text;
        HostLine("button labels: %s", labels.empty() ? "(none)" : labels.c_str());
    }
    HostLine("haptic pulses: %zu", pulses.size());
    for (const ScriptedDevice::HapticPulse& pulse : pulses)
        HostLine("  %s hand, axis %d, %d us, frame %d", pulse.rightHand ? "right" : "left", pulse.axis,
                 pulse.microseconds, pulse.frame);
}
