/*
 * Fills and runs the panel of the ray caster tool. Nothing shown is cached here: a refresh reads
 * the current project's RayCaster, and for the box width and lock mode the sibling logic, then
 * writes the values into controls found by name under m_menu. User input takes the opposite way,
 * through EventReceiver_OnEvent into those same objects. The two hands' panels meet only in the
 * RayCaster's update flags and in the stored launch setting, so Update has to run for a panel to
 * pick up what the other one changed.
 */
#include "toolchain/components/raycastertool/raycastertoolmenuhandler.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/roimanager/raycaster.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/doubleslider.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/histogram.h"
#include "sbframework/sbgui/radiobutton.h"
#include "toolchain/components/raycastertool/raycastertoollogic.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"

namespace
{

// The position in the list is the mode number: the chosen option's index goes to SetLockMode
// unchanged, so the order has to match LockMode in the logic's header.
const std::vector<std::string> LOCK_MODE_LABELS = {"Unlocked", "Axial", "Sagittal", "Coronal"};
// Indexes here are the RayCaster's map modes, and the list must keep MAP_MODE_COUNT entries
// because clamping and parsing use that constant.
const std::vector<std::string> MAP_MODE_LABELS = {"Thickness", "Porosity", "Gray Level", "Off"};

// The format must take one double and then one string, in that order, since both are passed
// whatever it says.
std::string Format(const char* format, double value, const std::string& unit)
{
    char text[160];
    // snprintf cuts the text at 159 characters plus the terminator, so a very long unit shortens
    // the label instead of overrunning the buffer.
    std::snprintf(text, sizeof(text), format, value, unit.c_str());
    return text;
}

} // namespace

RayCasterToolMenuHandler::RayCasterToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool) {}

RayCasterToolMenuHandler::~RayCasterToolMenuHandler() = default;

VoxelProject* RayCasterToolMenuHandler::CurrentProject() const
{
    // A handler may have no tool, a tool no Core and a Core no open project; each of these gives
    // null, which callers have to check.
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    return core != nullptr ? core->GetCurrentProject() : nullptr;
}

RayCaster* RayCasterToolMenuHandler::CurrentRayCaster() const
{
    VoxelProject* project = CurrentProject();
    return project != nullptr ? project->GetRayCaster() : nullptr;
}

RayCasterToolLogic* RayCasterToolMenuHandler::Logic() const
{
    return GetSibling<RayCasterToolLogic>();
}

bool RayCasterToolMenuHandler::RightHand() const
{
    // Without a tool the panel counts as the left hand's.
    return m_tool != nullptr && m_tool->m_isRightHand;
}

void RayCasterToolMenuHandler::RefreshOtherHand(RayCaster& caster)
{
    const bool right = RightHand();
    // Index 0 is the right panel's flag and index 1 the left's. A change made on the right panel
    // therefore writes {0, 1}, and one made on the left writes {1, 0}.
    caster.SetUpdateFlags({uint8_t(!right), uint8_t(right)});
}

std::string RayCasterToolMenuHandler::UnitOf(const VoxelProject& project)
{
    // "??" is what the project's store answers when it holds no unit.
    const std::string unit = project.GetProjectUnit();
    return unit.empty() || unit == "??" ? "units" : unit;
}

std::string RayCasterToolMenuHandler::FaceAreaText(float halfWidth, const VoxelProject& project)
{
    const glm::vec3 stack = project.GetStackSize();
    const double largest = std::max({stack.x, stack.y, stack.z});
    const double d = halfWidth;
    // This is the square of the full width 2 d L. With a half width of 0.015 and a largest side of
    // 10 the full width is 0.3, and the text reads 0.09 followed by the unit and a 2.
    return Format("%.2f %s2", d * d * largest * largest * 4.0, UnitOf(project));
}

// --- Panel ------------------------------------------------------------------------------------------

SB::GUIElement* RayCasterToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("RayCasterToolMenu.xml");
    if (m_menu == nullptr)
        return nullptr;
    // The refreshes look their controls up through m_menu, so they can run only after the panel is
    // loaded and stored there.
    RefreshThresholdsSlider();
    RefreshThicknessAndVolume();
    RefreshHistogram();
    RefreshLockModes();
    RefreshCheckBoxes();
    RefreshBoxScale();
    if (auto* map = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "ray_map_radio_button")))
    {
        const RayCaster* caster = CurrentRayCaster();
        // The clamp keeps the selected index within the four labels whatever mode the RayCaster
        // reports; without a RayCaster the first option is selected.
        const int32_t mode = caster != nullptr ? std::clamp(caster->GetMapMode(), 0, MAP_MODE_COUNT - 1) : 0;
        map->SetOptions(glm::ivec2(2, 2), mode, MAP_MODE_LABELS, GUILoader::GetInstance().GetColorVariable("AccentSolid"));
    }
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "auto_ray_cast_checkbox"),
                          ConfigManager::GetBoolVariable("rayCastOnLaunch"));
    return m_menu;
}

void RayCasterToolMenuHandler::RefreshBoxScale()
{
    const VoxelProject* project = CurrentProject();
    const RayCasterToolLogic* logic = Logic();
    if (m_menu == nullptr || project == nullptr || logic == nullptr)
        return;
    // The width is read back from the logic, so the panel shows the quantised value that the box
    // really has.
    const float width = logic->GetBoxScale();
    ToolPanel::SetText(ToolPanel::Find(m_menu, "boxScaleValue"), FaceAreaText(width, *project));
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "boxScaleSlider"), width);
}

void RayCasterToolMenuHandler::RefreshCheckBoxes()
{
    const RayCaster* caster = CurrentRayCaster();
    if (m_menu == nullptr || caster == nullptr)
        return;
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "show_ray_checkbox"), caster->GetShowRays() != 0);
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "skip_preview_checkbox"), caster->GetSkipPreview() != 0);
}

void RayCasterToolMenuHandler::RefreshHistogram()
{
    const RayCaster* caster = CurrentRayCaster();
    auto* histogram = dynamic_cast<SB::Histogram*>(ToolPanel::Find(m_menu, "IntensityVsDisHistogram"));
    if (caster == nullptr || histogram == nullptr)
        return;
    histogram->SetHistogram(caster->GetIntensityVsDistance());
    histogram->SetXThresholds(caster->GetDistanceThresholds());
}

void RayCasterToolMenuHandler::RefreshLockModes()
{
    const RayCasterToolLogic* logic = Logic();
    auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "ray_lock_radio_button"));
    if (radio == nullptr)
        return;
    // The options are set even when there is no sibling logic; "Unlocked" is then selected.
    radio->SetOptions(glm::ivec2(2, 2), logic != nullptr ? logic->GetLockMode() : 0, LOCK_MODE_LABELS,
                      GUILoader::GetInstance().GetColorVariable("AccentSolid"));
}

void RayCasterToolMenuHandler::RefreshThresholdsSlider()
{
    const RayCaster* caster = CurrentRayCaster();
    auto* slider = dynamic_cast<SB::DoubleSlider*>(ToolPanel::Find(m_menu, "RayThresholdsSlider"));
    if (caster == nullptr || slider == nullptr)
        return;
    const glm::vec2 window = caster->GetDistanceThresholds();
    slider->SetLow(window.x);
    slider->SetHigh(window.y);
}

void RayCasterToolMenuHandler::RefreshThicknessAndVolume()
{
    const VoxelProject* project = CurrentProject();
    const RayCaster* caster = project != nullptr ? project->GetRayCaster() : nullptr;
    if (m_menu == nullptr || caster == nullptr)
        return;
    const glm::vec2 window = caster->GetDistanceThresholds();
    const glm::vec3 extents = caster->GetBoxExtents();
    // The window is applied as a fraction of the box's y extent. A window of 0.25 to 0.75 on
    // extents (1, 2, 3) gives a thickness of 1, and the volume below becomes 3 x 1 x 1 = 3.
    const double thickness = double(window.y - window.x) * extents.y;
    const std::string unit = UnitOf(*project);
    ToolPanel::SetText(ToolPanel::Find(m_menu, "ThicknessText"), Format("Thickness: %.2f %s", thickness, unit));
    ToolPanel::SetText(ToolPanel::Find(m_menu, "VolumeText"),
                       Format("Volume: %.2f cubic %s", double(extents.z) * extents.x * thickness, unit));
}

// --- Per frame and actions ---------------------------------------------------------------------------

void RayCasterToolMenuHandler::Update(float)
{
    RayCaster* caster = CurrentRayCaster();
    if (caster == nullptr)
        return;
    std::array<uint8_t, 2> flags = caster->GetUpdateFlags();
    const size_t own = RightHand() ? 0 : 1;
    if (flags[own] != 0)
    {
        flags[own] = 0;
        // The whole pair is written back with just this hand's entry cleared. From {1, 1} the
        // right panel leaves {0, 1}, so the left one still gets its refresh.
        caster->SetUpdateFlags(flags);
        RefreshHistogram();
        RefreshThresholdsSlider();
        RefreshThicknessAndVolume();
        RefreshCheckBoxes();
    }
    // The launch setting lives in the configuration and its action sets no update flag, so polling
    // it here is how a change made on the other hand's panel arrives.
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "auto_ray_cast_checkbox"),
                          ConfigManager::GetBoolVariable("rayCastOnLaunch"));
}

void RayCasterToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    const std::string& action = event.action;
    if (action == "select_ray_lock_mode")
    {
        const int32_t mode = ToolPanel::ParseIndex(event.argument, RayCasterToolLogic::LOCK_MODE_COUNT);
        if (RayCasterToolLogic* logic = Logic(); logic != nullptr && mode >= 0)
            logic->SetLockMode(mode);
        return;
    }
    if (action == "cast_ray_on_launching")
    {
        ConfigManager::SetBoolVariable("rayCastOnLaunch", event.checked);
        return;
    }
    // From here on the actions need a RayCaster; the two above are handled first because they work
    // without a project.
    VoxelProject* project = CurrentProject();
    RayCaster* caster = project != nullptr ? project->GetRayCaster() : nullptr;
    if (caster == nullptr)
        return;
    if (action == "ray_distance_thresholds")
    {
        // The two ends may arrive in either order, and (0.8, 0.2) is stored as (0.2, 0.8). Storing
        // comes before the refreshes because they read the window back from the RayCaster.
        caster->SetDistanceThresholds(glm::vec2(std::min(event.x, event.y), std::max(event.x, event.y)));
        RefreshHistogram();
        RefreshOtherHand(*caster);
        RefreshThicknessAndVolume();
    }
    else if (action == "select_ray_map_mode")
    {
        const int32_t mode = ToolPanel::ParseIndex(event.argument, MAP_MODE_COUNT);
        if (mode < 0)
            return;
        caster->SetMapMode(mode);
        RefreshOtherHand(*caster);
    }
    else if (action == "export")
        caster->RequestExport();
    else if (action == "deleteSavedSites")
    {
        caster->DeleteSavedSites();
        caster->ClearSiteLabels();
    }
    else if (action == "show_rays")
    {
        caster->SetShowRays(event.checked);
        RefreshOtherHand(*caster);
    }
    else if (action == "skip_preview")
    {
        caster->SetSkipPreview(event.checked);
        RefreshOtherHand(*caster);
    }
    else if (action == "boxScale")
    {
        // The text follows the slider's own value at once, before the logic rounds the width to
        // whole voxel steps.
        ToolPanel::SetText(ToolPanel::Find(m_menu, "boxScaleValue"), FaceAreaText(event.x, *project));
        if (RayCasterToolLogic* logic = Logic())
            logic->SetBoxScale(event.x);
    }
}
