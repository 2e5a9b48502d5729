/*
 * Fills the panel's two radio buttons from the DrawingManager's values for this hand, then keeps
 * both sides in step. A pick arrives as an event and is written to the manager; Update polls the
 * manager for brush changes made elsewhere and for a colour pick on the other hand's panel, and
 * reselects the matching option.
 */
#include "toolchain/components/drawingtool/drawingtoolmenuhandler.h"

#include <algorithm>

#include "core/core.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/radiobutton.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"

namespace
{

const glm::vec4 DRAWING_OPTION_COLOUR(0.298f, 0.616f, 0.741f, 1.0f);
// The colours the panel offers (the eraser, 7, is the grip's).
constexpr int32_t LAST_COLOUR = 6;

} // namespace

DrawingToolMenuHandler::DrawingToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool) {}

DrawingToolMenuHandler::~DrawingToolMenuHandler() = default;

DrawingManager* DrawingToolMenuHandler::Manager() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    return core != nullptr ? core->GetDrawingManager() : nullptr;
}

bool DrawingToolMenuHandler::Hand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

SB::GUIElement* DrawingToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("DrawingToolMenu.xml");
    if (m_menu == nullptr)
        return nullptr;
    const DrawingManager* manager = Manager();
    const int32_t palette = manager != nullptr ? manager->GetPaletteIndex(Hand()) : 0;
    const int32_t brush = manager != nullptr ? manager->GetBrushType(Hand()) : 0;
    // The clamp keeps the selection on an offered colour: an index of 7, held while erasing,
    // becomes 6.
    if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "count_color_radio_button")))
        radio->SetOptions(glm::ivec2(2, 4), std::clamp(palette, 0, LAST_COLOUR), GetColorNames(), GetColors());
    if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "brush_radio_button")))
        radio->SetOptions(glm::ivec2(2, 1), std::clamp(brush, 0, 1), {"Plane", "Cube"}, DRAWING_OPTION_COLOUR);
    return m_menu;
}

void DrawingToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    DrawingManager* manager = Manager();
    int32_t value = 0;
    if (manager == nullptr || !ToolPanel::ParseLeadingInt(event.argument, value))
        return;
    if (event.action == "select_count_color")
    {
        if (value < 0 || value > LAST_COLOUR)
            return;
        manager->StepPaletteIndex(value, Hand());
        // The count colour is what the drawing tool restores when the grip comes up, so it must
        // follow the pick or erasing would bring the old colour back.
        manager->SetCountColor(value, Hand());
        manager->SetFlags(Hand() ? RIGHT_CHOSE : LEFT_CHOSE);
    }
    else if (event.action == "select_brush_type")
    {
        if (value != 0 && value != 1)
            return;
        manager->SetBrushType(value, Hand());
        // Recording the value here keeps Update from selecting again what the user has just
        // pressed.
        m_shownBrushType = value;
    }
}

void DrawingToolMenuHandler::Update(float)
{
    DrawingManager* manager = Manager();
    if (manager == nullptr)
        return;
    const int32_t brush = manager->GetBrushType(Hand());
    if (brush != m_shownBrushType)
    {
        m_shownBrushType = brush;
        if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "brush_radio_button")))
            if (brush >= 0 && brush < radio->m_optionCount)
                radio->Select(brush);
    }
    const uint16_t flags = manager->GetFlags();
    // Each hand tests the other's bit: with flags at 0x0001 the right hand's panel goes on and the
    // left hand's returns.
    const bool otherChose = Hand() ? (flags & LEFT_CHOSE) != 0 : (flags & RIGHT_CHOSE) != 0;
    if (!otherChose)
        return;
    // Reads the count colour, not the palette index, because the index is 7 during erasing while
    // the count colour keeps the pen.
    const int32_t colour = manager->GetCountColor(Hand());
    if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "count_color_radio_button")))
        if (colour >= 0 && colour < radio->m_optionCount)
            radio->Select(colour);
}
