#pragma once
// ColorSwitchMenuState (menu id 4, "ColorSwitchMenu.xml") gives each channel of the current
// volume project one of the ten display colours (VoxelProject::Colors, rows of "ColorsBlock"
// from the top: red, orange, yellow, green, light blue, blue, violet, white, grey, black). A
// wire ("wire1".."wire4", its shader fed with "u_splineParam") runs from each channel label to
// a draggable end point ("EndPoint1".."EndPoint4") resting on the row of the channel's colour.
// Letting an end point go inside the drop zone gives the channel the nearest row's colour
// (0 to 9) and turns the colour-blind set off; taking it out of the zone ends the drag and it
// snaps back. The "colorblind_checkbox" switches the colour-blind-friendly set (setting
// "useColorBlindMode", saved at once).
//
// Without a current project nothing is built and only "colorSwitch_exit" does something.
//
// Thread safety: none; the engine thread only.

#include <array>

#include <glm/vec2.hpp>

#include "menustates/menustate.h"

namespace SB
{
class Draggable;
}

class ColorSwitchMenuState : public PanelMenuState
{
public:
    static constexpr int MENU_ID = 4;

    explicit ColorSwitchMenuState(MenuStateMachine* machine) : PanelMenuState(machine) {}

    void Build() override;
    void Update(float deltaSeconds) override;
    void Close() override { CloseByPopping(); }
    bool IsMenuOpen() const override { return true; }
    int GetMenuId() const override { return MENU_ID; }
    const char* GetName() const override { return "ColorSwitchMenuState"; }

    // The row (colour id 0 to 9) nearest to an end point's height; rows above the first or
    // below the last give 0 or 9.
    static int RowAt(float y, float top, float rowStep);
    // The resting place of an end point on a row.
    glm::vec2 RestingPlace(int channel, int colorId, float rowStep) const;
    // The drop zone test for an end point position.
    bool InDropZone(const glm::vec2& p) const;
    int GetColorId(int channel) const { return m_colorIds[size_t(channel)]; }
    SB::Draggable* GetEndPoint(int channel) const { return m_endPoints[size_t(channel)]; }
    glm::vec2 GetEndPointParams(int channel) const { return m_endPointParams[size_t(channel)]; }
    float GetChannelParam(int channel) const { return m_channelParams[size_t(channel)]; }

protected:
    const char* GetSourceFile() const override { return "menustates/colorswitchmenustate"; }

private:
    void OnColorBlind();
    void RefreshChannels();
    void PlaceEndPoints();
    void FindChannelElements();

    std::array<SB::GUIElement*, 4> m_wires{};
    std::array<SB::GUIElement*, 4> m_channelLabels{};
    std::array<SB::Draggable*, 4> m_endPoints{};
    SB::GUIElement* m_colorsBlock = nullptr;
    SB::GUIElement* m_channelBlock = nullptr;
    std::array<float, 4> m_channelParams{};
    std::array<int, 4> m_colorIds{0, 3, 5, 6};
    int m_channelCount = 0;
    std::array<bool, 4> m_dragging{};
    std::array<glm::vec2, 4> m_endPointParams{};
};
