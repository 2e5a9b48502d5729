/*
 * Loads label texts, colours and offsets from XML into three maps keyed by concatenated strings,
 * then uses them to draw the labels beside a controller's buttons. LoadFromText fills the maps and
 * measures each text, so it has to run before drawing finds anything. ApplyButtonLabels decides
 * which labels the hand shows and calls ApplyDeviceOffsets for each, which rebuilds the same keys,
 * places the label in tracking space and carries it into the scene as a billboard. Each label that
 * gets that far is also appended to m_drawn, which grows until ClearDrawnLabels is called.
 */
#include "toolchain/toolfactory/controllerconstants.h"

#include <pugixml.hpp>

#include <glm/mat4x4.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbparameterreader.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbvr/device.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/defaulttoolscene.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/toolfactory/xmltext.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/screensaver.h"
#include "vrwidgets/vrselector.h"

namespace
{

// Billboard height per label pixel, scene units; the line to the reference point.
constexpr float LABEL_SIZE_PER_PIXEL = 0.00065f;
constexpr float LINE_WIDTH = 0.0005f;
constexpr int RIGHT_RADIAL_VIEW = 5;
constexpr int LEFT_RADIAL_VIEW = 4;

// Starts from zero, so a component the reader does not write stays 0.
glm::vec4 ReadVec4(const std::string& text)
{
    glm::vec4 value(0.0f);
    SB::ParameterReader(text).ReadVec4(value);
    return value;
}

// Drops the fraction without rounding or clamping: 254.9 becomes 254.
glm::ivec4 Truncated(const glm::vec4& colour)
{
    return glm::ivec4(int(colour.r), int(colour.g), int(colour.b), int(colour.a));
}

} // namespace

ControllerConstants::ControllerConstants() : m_fontStyle(TextEngine::GetInstance().GetFontStyle("ControllerLabel"))
{
}

void ControllerConstants::Load()
{
    // When the file cannot be opened the maps keep what they held before.
    const SB::FileHandle file = SB::FileSystem::OpenFile(CONSTANTS_FILE, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
        return;
    LoadFromText(file.ReadWholeFile());
}

void ControllerConstants::LoadFromText(const std::string& text)
{
    // The document lives only for this call; names and values are copied into strings before it
    // goes. A missing element gives an empty child range in pugixml, so an absent section just
    // adds nothing.
    pugi::xml_document document;
    ParseXmlText(document, text, CONSTANTS_FILE);
    const pugi::xml_node constants = document.child("constants");
    for (const pugi::xml_node& vector : constants.child("colors").children("vec4"))
        m_vectors[vector.attribute("name").as_string()] = ReadVec4(vector.attribute("value").as_string());
    // Owner name and vector name are joined without a separator, so together they must spell the
    // key built in ApplyDeviceOffsets: owner "vive" with vector "_grip_offset" gives
    // "vive_grip_offset". Colours share this map, and a later equal key replaces the earlier
    // value.
    const pugi::xml_node offsets = constants.child("offsets");
    for (const char* group : {"device", "component"})
        for (const pugi::xml_node& owner : offsets.children(group))
            for (const pugi::xml_node& vector : owner.children("vec4"))
                m_vectors[std::string(owner.attribute("name").as_string()) + vector.attribute("name").as_string()] =
                    ReadVec4(vector.attribute("value").as_string());
    TextEngine& engine = TextEngine::GetInstance();
    // Read after the colours loop above, because the measuring below needs "font_color" already in
    // m_vectors.
    const glm::ivec4 fontColour = Truncated(GetVector("font_color"));
    for (const pugi::xml_node& tool : constants.child("strings").children("tool"))
        for (const pugi::xml_node& label : tool.children("string"))
        {
            // A label without a state belongs to state 0, the state in which the menu and grip
            // labels are looked up.
            std::string state = label.attribute("state").as_string();
            if (state.empty())
                state = "0";
            // No "_str" is added here, whereas LabelKey adds it, so the label's name in the file
            // has to end in it.
            const std::string key =
                std::string(tool.attribute("name").as_string()) + label.attribute("name").as_string() + state;
            const std::string value = label.attribute("value").as_string();
            m_labelTexts[key] = value;
            // Measured once at load, so drawing a button label only needs a lookup. Text and size
            // are stored under the same key and must stay in step.
            m_labelSizes[key] = engine.MeasureText(value, fontColour, m_fontStyle);
        }
}

// Tool "Brush", suffix "_menu" and state 0 give "Brush_menu_str0". A change here must match the
// keys stored by LoadFromText, or every button label disappears.
std::string ControllerConstants::LabelKey(const std::string& toolName, const std::string& suffix, int32_t state)
{
    return toolName + suffix + "_str" + std::to_string(state);
}

glm::vec4 ControllerConstants::GetVector(const std::string& key) const
{
    // Uses find rather than the index operator, which would insert an entry for each missing key.
    const auto found = m_vectors.find(key);
    return found != m_vectors.end() ? found->second : glm::vec4(0.0f);
}

std::string ControllerConstants::GetLabelText(const std::string& key) const
{
    const auto found = m_labelTexts.find(key);
    return found != m_labelTexts.end() ? found->second : std::string();
}

glm::ivec2 ControllerConstants::GetLabelSize(const std::string& key) const
{
    const auto found = m_labelSizes.find(key);
    return found != m_labelSizes.end() ? found->second : glm::ivec2(0);
}

std::string ControllerConstants::DeviceName(Core* core, const SB::VR::IControllerPtr& controller)
{
    switch (DefaultToolScene::HeadsetKindOf(core))
    {
    case SB::VR::IDevice::HEADSET_OCULUS:
        return "oculus";
    case SB::VR::IDevice::HEADSET_WINDOWS_MR:
    {
        // A null controller counts as the left hand. Using core unchecked below relies on
        // HeadsetKindOf reporting this kind only when there is a VR selector with a device.
        const bool right = controller != nullptr && controller->IsRightHand();
        const std::string model = core->GetVRSelector()->GetVR()->GetControllerModel(right);
        const std::string path = DefaultToolScene::ModelPathName(SB::VR::IDevice::HEADSET_WINDOWS_MR, right, model);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        return path.rfind("reverb", 0) == 0 ? "reverb" : "win";
    }
    default:
        return "vive";
    }
}

void ControllerConstants::ApplyButtonLabels(const SB::VR::IControllerPtr& controller, ToolchainTool& tool)
{
    if (controller == nullptr || !ConfigManager::GetBoolVariable("showButtonLabels"))
        return;
    Core* core = tool.GetCore();
    const KeyFrameManager* keyFrames = core != nullptr ? core->GetKeyFrameManager() : nullptr;
    if (keyFrames != nullptr && keyFrames->GetIsCapturing())
        return;
    const VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr;
    const int radialView = controller->IsRightHand() ? RIGHT_RADIAL_VIEW : LEFT_RADIAL_VIEW;
    // The radial labels replace the button labels instead of joining them. The state passed here
    // has no effect, since a radial section takes both its text and its size from elsewhere.
    if (display != nullptr && display->IsViewVisible(radialView))
    {
        for (const std::string& suffix : RadialSectionSuffixes)
            ApplyDeviceOffsets(controller, tool, suffix, false, 0);
        return;
    }
    // Menu and grip keep one text, while trigger and dial follow the tool's label state. A state
    // that has no text in the file leaves that button without a label.
    ApplyDeviceOffsets(controller, tool, "_menu", true, 0);
    ApplyDeviceOffsets(controller, tool, "_grip", true, 0);
    ApplyDeviceOffsets(controller, tool, "_trigger", true, tool.m_labelState);
    ApplyDeviceOffsets(controller, tool, "_dial", true, tool.m_labelState);
}

void ControllerConstants::ApplyDeviceOffsets(const SB::VR::IControllerPtr& controller, ToolchainTool& tool,
                                             const std::string& suffix, bool withLine, int32_t state)
{
    if (controller == nullptr)
        return;
    Core* core = tool.GetCore();
    const std::string labelKey = LabelKey(tool.m_name, suffix, state);
    std::string text = GetLabelText(labelKey);
    std::string device = DeviceName(core, controller);
    const int32_t section = RadialMenuComponent::GetSectionIndex(suffix);
    // Indices below SECTION_NONE are real radial sections; button suffixes such as "_grip" are
    // expected to fall outside that range.
    const bool radial = section < RadialMenuComponent::SECTION_NONE;
    if (radial)
    {
        // The radial menu has its own offsets, shared by both hands because this name gets no hand
        // suffix below. Its text comes from the tool's menu component, and a tool without one
        // draws nothing.
        device = "radialMenu";
        const RadialMenuComponent* menu = tool.GetComponent<RadialMenuComponent>();
        text = menu != nullptr ? menu->GetButtonLabel(section) : std::string();
    }
    const ScreenSaver* saver = core != nullptr ? core->GetScreenSaver() : nullptr;
    // One of the three conditions is enough. The check looks at the displayed text,
    // case-sensitively, so a label worded without "Teleport" stays visible.
    const bool hideTeleport = (saver != nullptr && saver->GetIsExhibitMode()) ||
                              ConfigManager::GetBoolVariable("demoMode") ||
                              !ConfigManager::GetBoolVariable("enableTeleport");
    if (text.empty() || (hideTeleport && text.find("Teleport") != std::string::npos))
        return;

    // Only these devices have separate offsets per hand: the right oculus grip uses
    // "oculus_r_grip_offset", while both vive hands use "vive_grip_offset".
    std::string prefix = device;
    if (device == "oculus" || device == "reverb" || device == "win")
        prefix += controller->IsRightHand() ? "_r" : "_l";
    const std::string offsetKey = prefix + suffix + "_offset";
    const std::string referenceKey = prefix + suffix + "_ref_offset";
    TextEngine& textEngine = TextEngine::GetInstance();
    const glm::ivec4 fontColour = Truncated(GetVector("font_color"));
    glm::ivec2 size = GetLabelSize(labelKey);
    // Radial texts are not in the constants file, so no size was stored for them and they are
    // measured here. The DPI belongs to the shared text engine, so it is saved first and put back
    // afterwards; otherwise later text would be measured with 0, 0.
    if (radial)
    {
        const glm::ivec2 dpi = textEngine.GetDPI();
        textEngine.SetDPI(0, 0);
        size = textEngine.MeasureText(text, fontColour, m_fontStyle);
        textEngine.SetDPI(dpi.x, dpi.y);
    }

    const SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    // Positions below stay in tracking space and pass through this only when they become vertices;
    // without a world transform they are used as they are.
    auto toScene = [world](const glm::vec3& p) { return world != nullptr ? world->TransformPoint(p) : p; };
    glm::vec3 position = controller->GetPosition();
    glm::mat4 frame = controller->GetPose();
    if (radial)
    {
        const VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr;
        // The radial transform is in scene coordinates, so it is taken back into tracking space
        // for toScene to carry forward again. Its translation moves into position and is cleared
        // from frame, so the centre cannot be added twice.
        const glm::mat4 radialTransform =
            display != nullptr ? display->GetRadialTransform(controller->IsRightHand()) : glm::mat4(1.0f);
        const glm::vec3 centre(radialTransform[3]);
        position = world != nullptr ? world->InverseTransformPoint(centre) : centre;
        frame = world != nullptr ? world->InverseTransformMatrix(radialTransform) : radialTransform;
        frame[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    }
    // The offset's w scales the frame's translation column: with w 0 the offset is only turned
    // (and scaled) by the frame, then added to position.
    const glm::vec3 label = position + glm::vec3(frame * GetVector(offsetKey));

    LabelTextureFactory* labels = core != nullptr ? core->GetLabelTextureFactory() : nullptr;
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    // Recorded before the check below, so the list is filled even when there is no label factory
    // or renderer.
    m_drawn.push_back(DrawnLabel{text, offsetKey, controller->IsRightHand()});
    if (labels == nullptr || renderer == nullptr)
        return;
    const SB::TexturePtr texture =
        labels->GetLabel(text, GetVector("font_color"), GetVector("bg_color"), m_fontStyle, size, true);
    // The billboard's height follows the label's pixel height, so every label has one scale;
    // the billboards multiply the texture by the vertex colour, so it is white.
    renderer->AddVertex(toScene(label), LABEL_SIZE_PER_PIXEL * float(size.y), 255, 255, 255, 255);
    // For a label of 200 by 40 pixels the billboard above is 40 x 0.00065 = 0.026 high and the
    // last argument is (100, 20); integer division drops an odd pixel.
    renderer->SetTexture(texture, size, size / 2);
    renderer->EndBillboards();
    // A radial label gets no line even if the caller asks for one.
    if (!withLine || radial)
        return;
    // If the reference offset is missing it reads as zero, and the line then ends at the
    // controller's own position.
    const glm::vec3 reference = position + glm::vec3(frame * GetVector(referenceKey));
    renderer->AddVertex(toScene(label), LINE_WIDTH, 255, 255, 255, 10);
    renderer->AddVertex(toScene(reference), LINE_WIDTH, 255, 255, 255, 10);
    renderer->EndLines();
}
