/*
 * Translates between the check boxes of the wrist menu and the channels and projects of the core.
 * An action enters through OnEvent, which parses its parameter and passes it to ToggleChannel or
 * ToggleSelection; these change the render or the projects first and publish the result
 * afterwards, so receivers read the new state. SetPanel, Refresh and SetChannelChecked work in the
 * other direction and bring the boxes up to date. The panel may be null at any time, and each
 * method that uses it tests for that.
 */
#include "menustates/wristchannelcheckboxes.h"

#include <charconv>
#include <string>

#include "core/core.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "menustates/menustate.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guievents.h"

namespace
{

constexpr uint8_t WRIST_CHANNEL = 32;
constexpr int MAX_CHANNELS = 4;
// Compared with == on purpose: -999 has an exact float form and is passed on without arithmetic.
constexpr float ECHO = -999.0f;
constexpr float HIDDEN_VALUE = -19.0f;

// The whole text as a decimal int; false for anything else (sign allowed, nothing after).
bool ParseDecimal(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    // The number must use up the whole text: "12" passes, "12a" stops early and fails. A minus is
    // accepted but a plus or a leading blank is not, and a number too large for int is reported
    // through error.
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && ptr == end && !text.empty();
}

// Uses the current project, which can be the attached one, and gives null as soon as one link of
// the chain is absent.
RenderSchemes::Render* CurrentRender(Core* core)
{
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    RenderSchemes* schemes = project != nullptr ? project->GetRenderSchemes() : nullptr;
    return schemes != nullptr ? schemes->GetRender(schemes->GetCurrentRenderID()) : nullptr;
}

} // namespace

WristChannelCheckboxes::WristChannelCheckboxes(Core* core) : m_core(core)
{
    if (SB::EventManager* events = core != nullptr ? core->GetEventManager() : nullptr)
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, WRIST_CHANNEL);
}

WristChannelCheckboxes::~WristChannelCheckboxes() = default;

void WristChannelCheckboxes::SetPanel(SB::GUIElement* panel)
{
    m_panel = panel;
    if (m_panel != nullptr)
        Refresh();
}

void WristChannelCheckboxes::Refresh()
{
    if (m_panel == nullptr || m_core == nullptr || m_core->HasAttachedProject())
        return;
    const VoxelProject* project = BaseProject::ToVoxelProject(m_core->GetProject());
    if (project == nullptr)
        return;
    // The panel is served for four channels at most; a volume with six gets colours for the first
    // four.
    const int channels = std::min(project->GetChannelCount(), MAX_CHANNELS);
    for (int i = 0; i < channels; ++i)
        if (SB::GUIElement* box = m_panel->FindChild("Checkbox" + std::to_string(i)))
            box->GetProxy().SetColor(glm::vec4(project->GetColorForChannel(i), 1.0f));
}

void WristChannelCheckboxes::SetChannelChecked(int channel, bool hidden)
{
    if (m_core == nullptr || m_core->HasAttachedProject() || channel < 0 || channel >= MAX_CHANNELS || m_panel == nullptr)
        return;
    auto* box = dynamic_cast<SB::CheckBox*>(m_panel->FindChild("Checkbox" + std::to_string(channel)));
    if (box == nullptr)
        return;
    // Only hiding touches the slider. Showing a channel again ticks the box and leaves the slider
    // at the value it has.
    if (hidden)
        if (RenderSchemes::Render* render = CurrentRender(m_core))
            render->SetSliderValue(channel, 3.0f);
    box->SetChecked(!hidden);
}

void WristChannelCheckboxes::OnEvent(const SB::BasicEvents::GUIAction& action)
{
    int value = 0;
    if (!ParseDecimal(action.argument, value))
        return;
    if (action.action == "ToggleChn")
        ToggleChannel(action, value);
    else if (action.action == "ToggleSelection")
        ToggleSelection(action, value);
}

void WristChannelCheckboxes::ToggleChannel(const SB::BasicEvents::GUIAction& action, int channel)
{
    // An echo sets the box and publishes nothing. Answering it would send the same change back and
    // forth between the two menus.
    if (action.x == ECHO)
    {
        if (m_panel != nullptr)
            if (auto* box = dynamic_cast<SB::CheckBox*>(m_panel->FindChild("Checkbox" + action.argument)))
                box->SetChecked(action.checked);
        return;
    }
    if (m_panel == nullptr)
        return;
    RenderSchemes::Render* render = CurrentRender(m_core);
    // The slider values hold four channels; others have no intensity to change.
    if (render == nullptr || channel < 0 || channel >= MAX_CHANNELS)
        return;
    // Saved before the toggle, while the slider still holds the intensity of the visible channel.
    if (!action.checked)
        render->SaveSliderValue(channel);
    render->ToggleIntensityByChannel(channel, action.checked, m_core);
    // The key frame is stored after the toggle, so that it records the new state.
    StoreWorldStateKeyFrame(m_core);
    // Read after the toggle: a channel shown with its slider at 0.6 reports 0.6, a hidden one -19.
    const float value = action.checked ? render->GetSliderValues()[channel] : HIDDEN_VALUE;
    SB::PublishGUIEvent(m_eventManager,
                        SB::MakeGUIAction("checkbox_channel_select", action.argument, action.checked, value, ECHO, false,
                                          action.pointer),
                        WRIST_CHANNEL);
}

void WristChannelCheckboxes::ToggleSelection(const SB::BasicEvents::GUIAction& action, int selection)
{
    if (m_core == nullptr)
        return;
    VoxelProject* main = BaseProject::ToVoxelProject(m_core->GetProject());
    VoxelProject* attached = m_core->GetAttachedProject();
    // Done for both projects before the selection is examined, so it applies to each choice.
    for (VoxelProject* project : {main, attached})
        if (project != nullptr)
            project->DilateMasks(false);
    // Switches one project off before the other on; either may be null, as when nothing is
    // attached.
    const auto select = [](VoxelProject* on, VoxelProject* off) {
        if (off != nullptr)
        {
            off->SetIsCurrent(false);
            off->SetMoveMeshOnly(false);
            off->StopFadingBoundingBox();
        }
        if (on != nullptr)
        {
            on->SetIsCurrent(true);
            on->FadeBoundingBox();
        }
    };
    if (selection == 0 || selection == 1)
    {
        select(selection == 0 ? main : attached, selection == 0 ? attached : main);
        VoxelProject* histogramOf = selection == 0 ? main : attached;
        if (histogramOf != nullptr)
        {
            histogramOf->CreateHistogram();
            histogramOf->CalculateColoc();
        }
    }
    else if (selection == 2)
    {
        m_core->ResetProjectSelection();
        if (main != nullptr)
        {
            main->CreateHistogram();
            main->CalculateColoc();
            main->FadeBoundingBox();
        }
        if (attached != nullptr)
            attached->FadeBoundingBox();
    }
    // Published for other numbers too, with the selection then unchanged. The volume action menu
    // answers by reading the current project again.
    SB::PublishGUIEvent(m_eventManager,
                        SB::MakeGUIAction("wrist_selection_action", action.argument, false, 0.0f, 0.0f, true, action.pointer),
                        WRIST_CHANNEL);
}
