/*
 * Lets the user wire volume channels to display colours by dragging end points onto colour rows.
 * Build finds the panel's elements and reads the colours from the project; Update then runs the
 * drag, drop and snap-back logic and feeds the wire shader. The array m_colorIds mirrors the
 * project's colours and decides where an end point rests, so code that changes a colour has to
 * write both. RestingPlace and RowAt are inverses and must be given the same top and row step.
 */
#include "menustates/colorswitchmenustate.h"

#include <algorithm>
#include <cmath>

#include <glm/vec3.hpp>

#include "configsettings/configmanager.h"
#include "menustates/menuelements.h"
#include "menustates/menustatemachine.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/draggable.h"
#include "sbframework/sbscene/materialinstance.h"

using namespace MenuElements;

namespace
{

constexpr const char* COLOR_BLIND_SETTING = "useColorBlindMode";
constexpr float ZONE_MARGIN = 0.1f;
using Colors = VoxelProject::Colors;

} // namespace

void ColorSwitchMenuState::Build()
{
    VoxelProject* project = GetCurrentProject();
    if (project == nullptr)
        return;
    LoadPanel("ColorSwitchMenu.xml");
    m_eventHandlers["colorSwitch_exit"] = [this](const SB::BasicEvents::GUIAction&) { m_menuStateMachine->PopState(); };
    m_eventHandlers["color_blind"] = [this](const SB::BasicEvents::GUIAction&) { OnColorBlind(); };
    m_eventHandlers["wrist_selection_action"] = [this](const SB::BasicEvents::GUIAction&) { RefreshChannels(); };
    m_eventHandlers["update_shader_settings"] = [this](const SB::BasicEvents::GUIAction&) { PlaceEndPoints(); };
    if (m_panel == nullptr)
        return;
    m_channelCount = project->GetChannelCount();
    FindChannelElements();
    m_colorsBlock = Find(m_panel.get(), "ColorsBlock");
    m_channelBlock = Find(m_panel.get(), "ChannelBlock");
    for (int i = 0; i < m_channelCount && i < 4; ++i)
        m_colorIds[size_t(i)] = int(project->GetColorIdForChannel(i));
    SetChecked(Find(m_panel.get(), "colorblind_checkbox"), ConfigManager::GetBoolVariable(COLOR_BLIND_SETTING));
}

// Relies on m_channelCount being current. Elements are numbered from 1, so channel 0 uses "wire1".
// Those beyond the channel count are hidden rather than skipped, and the others shown again, so
// the method also serves when the count changes while the menu is open.
void ColorSwitchMenuState::FindChannelElements()
{
    for (int i = 0; i < 4; ++i)
    {
        const std::string n = std::to_string(i + 1);
        const bool shown = i < m_channelCount;
        m_wires[size_t(i)] = Find(m_panel.get(), "wire" + n);
        m_channelLabels[size_t(i)] = Find(m_panel.get(), "Channel#" + n);
        m_endPoints[size_t(i)] = FindAs<SB::Draggable>(m_panel.get(), "EndPoint" + n);
        SetVisible(m_wires[size_t(i)], shown);
        SetVisible(m_channelLabels[size_t(i)], shown);
        SetVisible(Find(m_panel.get(), "Channel#" + n + "Background"), shown);
        SetVisible(m_endPoints[size_t(i)], shown);
    }
}

void ColorSwitchMenuState::OnColorBlind()
{
    VoxelProject* project = GetCurrentProject();
    if (project == nullptr)
        return;
    // Read before the setting is flipped: below, wasOn picks the set to go back to.
    const bool wasOn = ConfigManager::GetBoolVariable(COLOR_BLIND_SETTING);
    // SetBoolVariable saves the configuration.
    ConfigManager::SetBoolVariable(COLOR_BLIND_SETTING, !wasOn);
    static const std::array<int, 4> normal = {Colors::COLOR_RED, Colors::COLOR_GREEN, Colors::COLOR_BLUE,
                                              Colors::COLOR_VIOLET};
    static const std::array<int, 4> friendly = {Colors::COLOR_VIOLET, Colors::COLOR_YELLOW, Colors::COLOR_LIGHT_BLUE,
                                                Colors::COLOR_BLUE};
    if (project->GetChannelCount() > 1)
    {
        // Writes four entries whatever the channel count, with m_colorIds kept in step so that the
        // next Update moves the end points to their new rows.
        const std::array<int, 4>& set = wasOn ? normal : friendly;
        for (int i = 0; i < 4; ++i)
        {
            project->SetColorIdForChannel(i, Colors(set[size_t(i)]));
            m_colorIds[size_t(i)] = set[size_t(i)];
        }
    }
    else if (!wasOn)
    {
        // A single channel turns white when the mode is switched on; switching it off leaves its
        // colour as it is.
        project->SetColorIdForChannel(0, Colors::COLOR_WHITE);
        m_colorIds[0] = Colors::COLOR_WHITE;
    }
    RefreshWorldStateKeyFrame();
}

void ColorSwitchMenuState::RefreshChannels()
{
    VoxelProject* project = GetCurrentProject();
    if (project == nullptr || m_panel == nullptr)
        return;
    m_channelCount = project->GetChannelCount();
    for (int i = 0; i < m_channelCount && i < 4; ++i)
        m_colorIds[size_t(i)] = int(project->GetColorIdForChannel(i));
    FindChannelElements();
}

// Puts the end point's right edge against the left edge of the colour block. Rows are two steps
// apart and the first lies half a step below the top: with top 100 and step 5, colour 3 rests at
// 100 - 2.5 - 30 = 67.5.
glm::vec2 ColorSwitchMenuState::RestingPlace(int channel, int colorId, float rowStep) const
{
    const SB::Draggable* end = m_endPoints[size_t(channel)];
    if (m_colorsBlock == nullptr || m_channelBlock == nullptr || end == nullptr)
        return glm::vec2(0.0f);
    const float left = m_colorsBlock->m_center.x - m_colorsBlock->m_halfSize.x;
    const float top = m_channelBlock->m_center.y + m_colorsBlock->m_halfSize.y;
    return glm::vec2(left - end->m_halfSize.x, top - rowStep / 2.0f - 2.0f * rowStep * float(colorId));
}

void ColorSwitchMenuState::PlaceEndPoints()
{
    VoxelProject* project = GetCurrentProject();
    if (project == nullptr || m_colorsBlock == nullptr)
        return;
    const float step = 2.0f * m_colorsBlock->m_halfSize.y / 19.0f;
    for (int i = 0; i < m_channelCount && i < 4; ++i)
    {
        // Taken from the project again, so a colour changed outside this menu is picked up before
        // the end point is placed.
        m_colorIds[size_t(i)] = int(project->GetColorIdForChannel(i));
        if (SB::Draggable* end = m_endPoints[size_t(i)])
            end->SetPosition(RestingPlace(i, m_colorIds[size_t(i)], step));
    }
}

// Undoes RestingPlace's height: with top 100 and step 5, y = 67.5 gives (97.5 - 67.5) / 10 = 3. At
// y = 72.5, midway between rows 2 and 3, the 2.5 rounds to 3. A step of zero or less gives row 0
// instead of a division by zero.
int ColorSwitchMenuState::RowAt(float y, float top, float rowStep)
{
    if (rowStep <= 0.0f)
        return 0;
    // std::round takes halves away from zero.
    const float row = std::round((top - rowStep / 2.0f - y) / (2.0f * rowStep));
    return int(std::clamp(row, 0.0f, float(VoxelProject::COLOR_COUNT - 1)));
}

// The zone spans the gap between the channel block and the colour block. The margin widens it on
// three sides but narrows it next to the channel block: with edges at 20 and 60, x may run from
// 20.1 to 60.1.
bool ColorSwitchMenuState::InDropZone(const glm::vec2& p) const
{
    if (m_colorsBlock == nullptr || m_channelBlock == nullptr)
        return false;
    const float left = m_colorsBlock->m_center.x - m_colorsBlock->m_halfSize.x;
    const float channelRight = m_channelBlock->m_center.x + m_channelBlock->m_halfSize.x;
    const float top = m_colorsBlock->m_center.y + m_colorsBlock->m_halfSize.y;
    const float bottom = m_colorsBlock->m_center.y - m_colorsBlock->m_halfSize.y;
    return p.x - ZONE_MARGIN <= left && p.x >= channelRight + ZONE_MARGIN && p.y - ZONE_MARGIN <= top &&
           p.y + ZONE_MARGIN >= bottom;
}

void ColorSwitchMenuState::Update(float deltaSeconds)
{
    (void)deltaSeconds;
    if (m_panel == nullptr || m_colorsBlock == nullptr || m_channelBlock == nullptr || m_wires[0] == nullptr)
        return;
    // The first wire's rectangle is the frame for the shader parameters of all the channels; they
    // run from 0 to 1 across it, with vertical values counted from the top down.
    const SB::GUIElement* area = m_wires[0];
    const float areaLeft = area->m_center.x - area->m_halfSize.x;
    const float areaBottom = area->m_center.y - area->m_halfSize.y;
    const glm::vec2 areaSize = 2.0f * area->m_halfSize;
    if (areaSize.x <= 0.0f || areaSize.y <= 0.0f)
        return;
    const float step = 2.0f * m_colorsBlock->m_halfSize.y * 0.05f;
    const float top = m_channelBlock->m_center.y + m_colorsBlock->m_halfSize.y;
    for (int i = 0; i < m_channelCount && i < 4; ++i)
    {
        const size_t n = size_t(i);
        if (m_channelLabels[n] != nullptr)
            m_channelParams[n] = 1.0f - (m_channelLabels[n]->m_center.y - areaBottom) / areaSize.y;
        SB::Draggable* end = m_endPoints[n];
        if (end == nullptr)
            continue;
        const glm::vec2 p = end->m_center;
        // Has to come before the drag test: with m_dragging cleared, leaving the zone does not
        // count as a drop, and the branch below puts the end point back on its old row.
        if (!InDropZone(p))
        {
            end->StopDragging();
            m_dragging[n] = false;
        }
        if (end->IsDragging())
            m_dragging[n] = true;
        else
        {
            // Set by an earlier Update and no longer dragging now: the end point was released
            // inside the zone.
            if (m_dragging[n])
            {
                const int id = RowAt(p.y, top, step);
                m_colorIds[n] = id;
                if (VoxelProject* project = GetCurrentProject())
                    project->SetColorIdForChannel(i, Colors(id));
                m_dragging[n] = false;
                // A colour picked by hand no longer matches the colour-blind set, so the setting
                // and its box are cleared along with the drop.
                ConfigManager::SetBoolVariable(COLOR_BLIND_SETTING, false);
                SetChecked(Find(m_panel.get(), "colorblind_checkbox"), false);
                RefreshWorldStateKeyFrame();
            }
            end->SetPosition(RestingPlace(i, m_colorIds[n], step));
        }
        // Read again after the placement above, so the wire is computed from the end point's
        // present position and not from p.
        const glm::vec2 q = end->m_center;
        m_endPointParams[n] = glm::vec2((q.x - areaLeft) / areaSize.x, 1.0f - (q.y - areaBottom) / areaSize.y);
        if (m_wires[n] != nullptr && m_wires[n]->GetProxy().GetMaterialInstance() != nullptr)
            m_wires[n]->GetProxy().GetMaterialInstance()->SetVec3(
                "u_splineParam", glm::vec3(m_channelParams[n], m_endPointParams[n].y, m_endPointParams[n].x));
    }
}
