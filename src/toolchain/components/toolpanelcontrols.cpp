/*
 * Gives the tool panels tolerant access to their GUI elements, and the controllers a few shared
 * drawing steps. In ToolPanel, Find returns null for a missing element and the setters ignore null
 * or an element of the wrong kind, so callers can pass a lookup straight into a setter without
 * testing it. The parsers there report bad text through their result instead of throwing.
 * ControllerDisplay works out controller poses and queues lines and points on the geometry
 * renderer.
 */
#include "toolchain/components/toolpanelcontrols.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <glm/gtc/matrix_transform.hpp>

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "presentations/preview.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/slider.h"
#include "sbframework/sbgui/sliderbase.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/podium.h"

namespace ToolPanel
{

// Accepts a number only if it fills the text to its end and lies in 0 to count - 1. With a count
// of 5, "3" gives 3, while "5", "-1" and "3a" give -1.
int32_t ParseIndex(const std::string& text, int32_t count)
{
    if (text.empty())
        return -1;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno != 0)
        return -1;
    return value >= 0 && value < long(count) ? int32_t(value) : -1;
}

SB::GUIElement* Find(SB::GUIElement* root, const std::string& name)
{
    return root != nullptr ? root->FindChild(name) : nullptr;
}

void SetColour(SB::GUIElement* element, const char* variable)
{
    if (element != nullptr)
        element->GetProxy().SetColor(GUILoader::GetInstance().GetColorVariable(variable));
}

// A negative fontStyle keeps the label's present style.
void SetLabel(SB::GUIElement* root, const char* name, const std::string& text, int fontStyle)
{
    auto* label = dynamic_cast<SB::Label*>(Find(root, name));
    if (label == nullptr)
        return;
    label->m_text = text;
    if (fontStyle >= 0)
        label->m_fontStyle = fontStyle;
}

// The format must hold exactly one conversion, for a double. Longer results are cut to 63
// characters.
std::string FormatNumber(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

bool TriggerPressed(const SB::VR::IControllerPtr& controller)
{
    constexpr size_t TRIGGER = 4;
    if (controller == nullptr)
        return false;
    const std::vector<int32_t>& states = controller->GetButtonStates();
    // The size test comes first, so a controller with fewer buttons reads as not pressed.
    return states.size() > TRIGGER && (states[TRIGGER] & SB::VR::IController::BUTTON_PRESSED) != 0;
}

void SetVisible(SB::GUIElement* element, bool visible)
{
    if (element != nullptr)
        element->m_visible = visible;
}

void SetText(SB::GUIElement* element, const std::string& text)
{
    if (auto* label = dynamic_cast<SB::Label*>(element))
        label->m_text = text;
}

void SetEnabled(SB::GUIElement* element, bool enabled)
{
    if (element != nullptr)
        element->SetEnabled(enabled);
}

void SetChecked(SB::GUIElement* element, bool checked)
{
    if (auto* box = dynamic_cast<SB::CheckBox*>(element))
        box->SetChecked(checked);
}

// A missing element, or one that is not a check box, reads as unchecked.
bool IsChecked(SB::GUIElement* element)
{
    const auto* box = dynamic_cast<SB::CheckBox*>(element);
    return box != nullptr && box->IsChecked();
}

void SetSliderValue(SB::GUIElement* element, float value)
{
    if (auto* slider = dynamic_cast<SB::Slider*>(element))
        slider->SetValue(value);
}

void SetAction(SB::GUIElement* element, const std::string& action, const std::string& argument)
{
    if (auto* button = dynamic_cast<SB::Button*>(element))
    {
        button->SetAction(action);
        button->SetArgument(argument);
    }
    else if (auto* slider = dynamic_cast<SB::SliderBase*>(element))
    {
        slider->SetAction(action);
        slider->SetArgument(argument);
    }
}

// Leaves the action as it is, unlike SetAction, which replaces both.
void SetArgument(SB::GUIElement* element, const std::string& argument)
{
    if (auto* button = dynamic_cast<SB::Button*>(element))
        button->SetArgument(argument);
    else if (auto* slider = dynamic_cast<SB::SliderBase*>(element))
        slider->SetArgument(argument);
}

// Replaces the element's anchors instead of adding to them; an empty list leaves it with none.
void SetAnchors(SB::GUIElement* element, std::initializer_list<SB::GUIAnchor> anchors)
{
    if (element == nullptr)
        return;
    element->ClearAnchors();
    for (const SB::GUIAnchor& anchor : anchors)
        element->AddAnchor(anchor.kind, anchor.unit, anchor.value);
}

// Removes and deletes one element of that name, so pointers to it or to what it owns must not be
// used afterwards.
void RemoveChild(SB::GUIElement* root, const std::string& name)
{
    SB::GUIElement* child = Find(root, name);
    if (child == nullptr)
        return;
    // FindChild searches the whole tree: remove the child from its own parent.
    std::vector<SB::GUIElement*> pending{root};
    while (!pending.empty())
    {
        SB::GUIElement* parent = pending.back();
        pending.pop_back();
        for (SB::GUIElement* candidate : parent->GetChildren())
        {
            if (candidate == child)
            {
                // The return must follow at once: the child list this loop walks has just changed.
                delete parent->RemoveChild(child);
                return;
            }
            pending.push_back(candidate);
        }
    }
}

// Rounds to one decimal: 1.26 becomes "1.3x".
std::string FormatGain(float gain)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1fx", double(gain));
    return text;
}

// Unlike ParseIndex it allows text after the number: "12 axon" gives 12. On failure value is left
// as it was. Parsing as long long lets the range test catch 3000000000 even where long has 32
// bits.
bool ParseLeadingInt(const std::string& text, int32_t& value)
{
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = int32_t(parsed);
    return true;
}

// The two values are separate bits, so they stay distinct when combined in a mask.
uint8_t HandChannel(bool right)
{
    return right ? 8 : 16;
}

} // namespace ToolPanel

namespace ControllerDisplay
{

namespace
{
constexpr float BAR_WEIGHTS[5] = {0.000005f, 0.00003f, 0.00005f, 0.00004f, 0.00001f};
}

// The controller must not be null. Without a world transform the pose is applied first and the
// controller's position is added after it.
glm::mat4 ScenePose(Core* core, const SB::VR::IControllerPtr& controller)
{
    const SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    return world != nullptr ? world->TransformPose(controller->GetPose(), controller->GetPosition())
                            : glm::translate(glm::mat4(1.0f), controller->GetPosition()) * controller->GetPose();
}

// Replaces the first local matrix, or adds it if there is none; further matrices stay. The node is
// marked dirty because writing through the reference does not tell it of the change.
void SetNodeLocal(SB::SceneNode* node, const glm::mat4& matrix)
{
    if (node == nullptr)
        return;
    std::vector<glm::mat4>& matrices = node->GetLocalMatrices();
    if (matrices.empty())
        matrices.push_back(matrix);
    else
        matrices[0] = matrix;
    node->MarkDirty();
}

// Grows linearly from 0.001 and stops at 0.1. For the middle bar, a level of 1000 gives 1000 *
// 0.00005 + 0.001 = 0.051, and the limit is reached at 1980. Levels below 1 count as 1, and a bar
// number outside 0 to 4 uses the nearest weight.
float LevelBarLength(int32_t level, int bar)
{
    const float weight = BAR_WEIGHTS[std::clamp(bar, 0, 4)];
    return std::min(float(std::max(level, 1)) * weight + 0.001f, 0.1f);
}

void DrawLevelMeter(GeometryRenderer& renderer, const glm::vec3& tip, const glm::vec3& x, const glm::vec3& z,
                    int32_t level, const glm::ivec4& nearColour, const glm::ivec4& farColour)
{
    for (int bar = 0; bar < 5; ++bar)
    {
        // Centres the five bars on the tip, at -0.05, -0.025, 0, 0.025 and 0.05 along x.
        const glm::vec3 base = tip + 0.025f * float(bar - 2) * x;
        const glm::vec3 end = base - LevelBarLength(level, bar) * z;
        renderer.AddVertex(base, 0.01f, nearColour.r, nearColour.g, nearColour.b, nearColour.a);
        renderer.AddVertex(end, 0.01f, farColour.r, farColour.g, farColour.b, farColour.a);
        // Ends the line inside the loop, so that one bar is not joined to the next.
        renderer.EndLines();
    }
}

void DrawRecordingLight(GeometryRenderer& renderer, const glm::vec3& tip, const glm::vec3& x, const glm::vec3& z,
                        int red)
{
    // Lies at -0.1 along x, beyond the meter's outermost bar at -0.05, so the two do not overlap
    // when drawn from the same tip and axes.
    renderer.AddVertex(tip - 0.1f * x - 0.005f * z, 0.01f, red, 0, 0, 255);
    renderer.EndPoints();
}

void StepPodiumPreview(Core* core, bool next)
{
    if (core == nullptr)
        return;
    // The podium is put into mode 1 before the preview moves, and is left alone if already there.
    // Without a podium the preview still steps.
    if (Podium* podium = core->GetPodium(); podium != nullptr && podium->GetMode() != 1)
        podium->SetMode(1);
    if (Preview* preview = core->GetPreview())
    {
        if (next)
            preview->SelectNext();
        else
            preview->SelectPrevious();
    }
}

} // namespace ControllerDisplay
