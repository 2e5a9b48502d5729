#pragma once
// ControllerConstants draws the small text labels that float beside the buttons of each VR
// controller and tell what each button does with the tool in that hand. It reads
// "ControllerConstants.xml" (resources) once: label texts per tool, button and state, the
// label colours, and label offsets per controller kind and per component
// (docs/tool-framework.md gives the grammar). Every frame the toolchain asks it to draw the
// labels of each present controller (ApplyButtonLabels): "_menu", "_grip", "_trigger" and
// "_dial" (the last two in the tool's label state), or, while that hand's radial view is
// visible, the five radial section labels placed around the radial menu.
//
// Keys are plain concatenations: a label text is found under tool name + button suffix +
// "_str" + state; offsets under device name [+ "_l"/"_r"] + suffix + "_offset" (and
// "_ref_offset" for the line's reference point). A missing key reads as an empty text (no
// label), a zero offset or a zero colour.
//
// Device names: headset kind 1 "oculus", kind 2 "reverb" for the two reverb controller
// models and "win" otherwise, every other kind "vive"; no VR selector or no device reads as
// kind 3. Labels mentioning "Teleport" are hidden in exhibit mode, in "demoMode" and while
// "enableTeleport" is off. Nothing is drawn while "showButtonLabels" is off or key frames are
// captured to video.
//
// Failures: a missing file is silent (no labels); a file that does not parse completely is
// used as far as it parsed, with a warning naming the parser's description and byte offset.
//
// Thread safety: none; engine thread only (loading and drawing).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbvr/controller.h"

class Core;
class ToolchainTool;

class ControllerConstants
{
public:
    static constexpr const char* CONSTANTS_FILE = "ControllerConstants.xml";

    // Looks the font style "ControllerLabel" up in the text engine.
    ControllerConstants();

    // Reads "ControllerConstants.xml" from the resources.
    void Load();
    // Reads the constants from text (Load's parsing step).
    void LoadFromText(const std::string& text);

    // Draws all labels of the controller for this frame (the tool held by that hand).
    void ApplyButtonLabels(const SB::VR::IControllerPtr& controller, ToolchainTool& tool);
    // Draws one label: button suffix, with a line to its reference point, in a state.
    void ApplyDeviceOffsets(const SB::VR::IControllerPtr& controller, ToolchainTool& tool, const std::string& suffix,
                            bool withLine, int32_t state);

    // The device name whose offsets the controller's labels use (see the header comment).
    static std::string DeviceName(Core* core, const SB::VR::IControllerPtr& controller);
    // The key of a label text.
    static std::string LabelKey(const std::string& toolName, const std::string& suffix, int32_t state);

    // The stored values (zero or empty when absent).
    glm::vec4 GetVector(const std::string& key) const;
    std::string GetLabelText(const std::string& key) const;
    glm::ivec2 GetLabelSize(const std::string& key) const;

    // The labels drawn since ClearDrawnLabels (the toolchain clears them at each frame's
    // Update): what the host reports and tests check.
    struct DrawnLabel
    {
        std::string text;
        std::string offsetKey;
        bool rightHand = false;
    };
    const std::vector<DrawnLabel>& GetDrawnLabels() const { return m_drawn; }
    void ClearDrawnLabels() { m_drawn.clear(); }

private:
    int32_t m_fontStyle = 0;
    std::map<std::string, glm::vec4> m_vectors;
    std::map<std::string, glm::ivec2> m_labelSizes;
    std::map<std::string, std::string> m_labelTexts;
    std::vector<DrawnLabel> m_drawn;
};
