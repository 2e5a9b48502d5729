#pragma once
// Small operations on the controls of a tool's panel and on the drawings next to a
// controller, shared by the collaboration tools (voice recorder, narrator, room tool). Every
// panel operation looks its element up by name below a root and does nothing when the root
// or the element is missing or of another class, so a panel layout without one of the
// optional controls still works.
//
// Thread safety: none; engine thread only (GUI elements and the geometry renderer are the
// engine thread's).

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbvr/controller.h"

class Core;
namespace SB
{
class SceneNode;
}
class GeometryRenderer;
namespace SB
{
class SceneNode;
}

namespace ToolPanel
{

// The descendant named name, or null (root may be null).
SB::GUIElement* Find(SB::GUIElement* root, const std::string& name);
// The element's colour becomes the GUI colour variable's.
void SetColour(SB::GUIElement* element, const char* variable);
void SetVisible(SB::GUIElement* element, bool visible);
// The text of a label.
void SetText(SB::GUIElement* element, const std::string& text);
// The text of the label named name below root, and its font style when fontStyle >= 0.
void SetLabel(SB::GUIElement* root, const char* name, const std::string& text, int fontStyle = -1);
// One number in a printf format ("%.1f", "%.0f%%").
std::string FormatNumber(const char* format, double value);
// Whether the controller's trigger reads pressed (false for a null controller).
bool TriggerPressed(const SB::VR::IControllerPtr& controller);
void SetEnabled(SB::GUIElement* element, bool enabled);
// The checked state of a check box (publishes nothing).
void SetChecked(SB::GUIElement* element, bool checked);
// Whether a check box is checked (false for anything else).
bool IsChecked(SB::GUIElement* element);
// The value of a slider (publishes nothing).
void SetSliderValue(SB::GUIElement* element, float value);
// The action and argument of a button or a slider.
void SetAction(SB::GUIElement* element, const std::string& action, const std::string& argument);
void SetArgument(SB::GUIElement* element, const std::string& argument);
// Replaces the element's anchors by the given ones.
void SetAnchors(SB::GUIElement* element, std::initializer_list<SB::GUIAnchor> anchors);
// Deletes the child of that name (the first found below root).
void RemoveChild(SB::GUIElement* root, const std::string& name);
// A gain as the panels show it: one decimal and "x" ("1.0x").
std::string FormatGain(float gain);
// A menu action's value read as a decimal integer from the start of the text (leading
// blanks and a sign allowed, trailing text ignored). False, value untouched, for a text
// without digits or a number beyond the int32 range.
bool ParseLeadingInt(const std::string& text, int32_t& value);
// The hand's GUI channel: 8 right, 16 left.
uint8_t HandChannel(bool right);
// An option index sent as a control's argument: its decimal value when the whole text is a
// number 0 .. count - 1, else -1 (panels change nothing for -1).
int32_t ParseIndex(const std::string& text, int32_t count);

} // namespace ToolPanel

namespace ControllerDisplay
{

// The controller's pose carried into the scene by the Core's world transform (the tracking
// pose when there is none). controller must not be null.
glm::mat4 ScenePose(Core* core, const SB::VR::IControllerPtr& controller);
// Sets the first local matrix of a controller-model node (adding one when it has none) and
// marks it for recomputation; nothing for a null node.
void SetNodeLocal(SB::SceneNode* node, const glm::mat4& matrix);
// The microphone level meter: five bars side by side along x from the pointer tip P, each
// running along minus z by min(max(level, 1) x weight + 0.001, 0.1), weights 0.000005,
// 0.00003, 0.00005, 0.00004, 0.00001; near and far are the colours of the two ends (0..255).
void DrawLevelMeter(GeometryRenderer& renderer, const glm::vec3& tip, const glm::vec3& x, const glm::vec3& z,
                    int32_t level, const glm::ivec4& nearColour, const glm::ivec4& farColour);
// The length of bar i (0..4) for a level.
float LevelBarLength(int32_t level, int bar);
// The recording light: one point of size 0.01 at P - 0.1 x - 0.005 z in (red, 0, 0, 255).
void DrawRecordingLight(GeometryRenderer& renderer, const glm::vec3& tip, const glm::vec3& x, const glm::vec3& z,
                        int red);

// Steps the podium's preview images: switches the podium to the project previews (mode 1)
// when it shows something else, then the current preview selects its next or previous entry.
void StepPodiumPreview(Core* core, bool next);

} // namespace ControllerDisplay
