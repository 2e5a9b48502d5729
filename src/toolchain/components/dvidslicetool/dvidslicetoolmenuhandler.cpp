/*
 * Links two sliders to the slice size and cut distance settings of the hand holding the tool.
 * CreateMenu uses Show to copy the stored numbers into the panel, and slider actions go through
 * Store, which writes the setting and its label. The panel never calls the slice logic; the two
 * meet only in the configuration.
 */
#include "toolchain/components/dvidslicetool/dvidslicetoolmenuhandler.h"

#include <cmath>
#include <cstdio>

#include "configsettings/configmanager.h"
#include "sbframework/sbgui/guiloader.h"
#include "toolchain/components/cutplanetool/cutplane.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"

DVIDSliceToolMenuHandler::DVIDSliceToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool) {}

DVIDSliceToolMenuHandler::~DVIDSliceToolMenuHandler() = default;

std::string DVIDSliceToolMenuHandler::FormatValue(int32_t value)
{
    char text[32];
    // The number gets a space on each side, so 256 becomes " 256 ".
    std::snprintf(text, sizeof(text), " %d ", int(value));
    return text;
}

std::string DVIDSliceToolMenuHandler::HandKey(const char* name) const
{
    return CutPlane::HandKey(name, CutPlane::ControllerHandOf(m_tool));
}

// Shows the number as stored, without limiting it to the slider's range.
void DVIDSliceToolMenuHandler::Show(const char* setting, const char* slider, const char* value)
{
    const int32_t number = ConfigManager::GetIntVariable(HandKey(setting).c_str());
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, slider), float(number));
    ToolPanel::SetText(ToolPanel::Find(m_menu, value), FormatValue(number));
}

void DVIDSliceToolMenuHandler::Store(const char* setting, const char* value, float number)
{
    // Truncation of a non-finite float has no defined result.
    if (!std::isfinite(number) || std::fabs(number) > 1e9f)
        return;
    // Drops the fraction, so 128.9 is stored and shown as 128.
    const int32_t whole = int32_t(number);
    ConfigManager::SetIntVariable(HandKey(setting).c_str(), whole);
    ToolPanel::SetText(ToolPanel::Find(m_menu, value), FormatValue(whole));
}

SB::GUIElement* DVIDSliceToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("DvidSliceToolMenu.xml");
    // The keys depend on the controller's hand, so without a controller the panel keeps the values
    // from its document.
    if (m_menu != nullptr && m_tool != nullptr && m_tool->m_controller)
    {
        Show("sliceSize", "slice_size_slider", "slice_size_value");
        Show("sliceDist", "slice_cutplane_dist", "slice_dist_value");
    }
    return m_menu;
}

void DVIDSliceToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    if (event.action == "slice_size")
        Store("sliceSize", "slice_size_value", event.x);
    else if (event.action == "slice_dist")
        Store("sliceDist", "slice_dist_value", event.x);
}
