/*
 * Offers the trace colours in a radio button and keeps it in step with the scene in both
 * directions. CreateMenu reads the scene's colour to preselect an option, a chosen option goes to
 * the scene's SetColor, and the scene calls SelectColor when its colour changes.
 */
#include "toolchain/components/pointtracertool/pointtracertoolmenuhandler.h"

#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/radiobutton.h"
#include "toolchain/components/pointtracertool/pointtracertoolscene.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"

namespace
{

constexpr const char* COLOR_RADIO = "tracer_color_radio_button";

} // namespace

PointTracerToolMenuHandler::PointTracerToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool) {}

PointTracerToolMenuHandler::~PointTracerToolMenuHandler() = default;

SB::GUIElement* PointTracerToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("PointTracerToolMenu.xml");
    if (m_menu == nullptr)
        return nullptr;
    const PointTracerToolScene* scene = GetSibling<PointTracerToolScene>();
    if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, COLOR_RADIO)))
    {
        const int32_t colour = scene != nullptr ? scene->GetColorId() : 0;
        // The eraser has no option: the colour it returns to is shown.
        const int32_t shown = colour >= 0 && colour < 7 ? colour : (scene != nullptr ? scene->GetSavedColorId() : 0);
        // With the eraser on and colour 4 saved, option 4 is shown; a saved value that is itself
        // outside 0 to 6 falls back to option 0.
        radio->SetOptions(glm::ivec2(2, 4), shown >= 0 && shown < 7 ? shown : 0, GetColorNames(), GetColors());
    }
    return m_menu;
}

void PointTracerToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    if (event.action != "select_tracer_color")
        return;
    int32_t value = 0;
    if (!ToolPanel::ParseLeadingInt(event.argument, value) || value < 0 || value > 6)
        return;
    if (PointTracerToolScene* scene = GetSibling<PointTracerToolScene>())
        scene->SetColor(value);
}

void PointTracerToolMenuHandler::SelectColor(int32_t index)
{
    auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, COLOR_RADIO));
    // The scene passes the eraser's id here too. With seven options, index 7 fails this test and
    // the radio keeps its last colour.
    if (radio != nullptr && index >= 0 && index < radio->m_optionCount)
        radio->Select(index);
}
