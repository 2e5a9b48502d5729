#include "toolchain/defaulttoolscene.h"

#include <cstdlib>

#include <pugixml.hpp>

#include "core/core.h"
#include "sbframework/camera.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbvr/device.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/toolfactory/toolparameter.h"
#include "vrwidgets/vrselector.h"

namespace
{

constexpr const char* REVERB_MODELS[] = {"WindowsMR: 0x045E/0x066A/0/1", "WindowsMR: 0x045E/0x066A/0/2"};

bool IsReverbModel(const std::string& model)
{
    for (const char* reverb : REVERB_MODELS)
        if (model == reverb)
            return true;
    return false;
}

} // namespace

const char* const DefaultToolScene::MODEL_PATH_NAMES[MODEL_PATH_COUNT] = {
    "viveModel",        "oculusModelLeft", "oculusModelRight", "windowsModelLeft", "windowsModelRight",
    "reverbModelLeft", "reverbModelRight"};

DefaultToolScene::DefaultToolScene(ToolchainTool* tool) : ToolComponent(tool)
{
}

DefaultToolScene::~DefaultToolScene() = default;

bool DefaultToolScene::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button == 3)
        SetButtonHighlight(controller, true);
    return false;
}

bool DefaultToolScene::OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button == 3)
        SetButtonHighlight(controller, false);
    return false;
}

void DefaultToolScene::Configure(const pugi::xml_node& element)
{
    ReadControllerModel(element.child("handlePrimary"));
}

bool DefaultToolScene::IsInactive()
{
    return false;
}

void DefaultToolScene::ReadControllerModel(const pugi::xml_node& handlePrimary)
{
    const ToolParameterList parameters(handlePrimary);
    for (int path = 0; path < MODEL_PATH_COUNT; ++path)
        m_model.paths[path] = parameters.Get(MODEL_PATH_NAMES[path]).GetString();
    if (parameters.Has("indicator"))
        m_model.indicatorPath = parameters.Get("indicator").GetString();
    for (const pugi::xml_node& partElement : handlePrimary.child("MovingParts").children("part"))
    {
        const ToolParameterList part(partElement);
        MovingPart moving;
        moving.nodeName = part.Get("node").GetString();
        moving.scale = part.Get("scale").GetFloat();
        moving.transformType = part.Get("transformType").GetString() == "rotate" ? 0 : 1;
        if (part.Has("axis"))
            moving.axisX = part.Get("axis").GetValue<glm::vec3>();
        else if (part.Has("axis_x"))
            moving.axisX = part.Get("axis_x").GetValue<glm::vec3>();
        if (part.Has("axis_y"))
            moving.axisY = part.Get("axis_y").GetValue<glm::vec3>();
        const std::string input = part.Get("input").GetString();
        if (input.rfind("axis", 0) == 0)
        {
            moving.inputKind = 1;
            moving.axisIndex = std::atoi(input.c_str() + 4);
        }
        else if (input.rfind("button", 0) == 0)
        {
            const std::string name = input.substr(6);
            moving.inputKind = 2;
            moving.button = name == "Menu" ? 0 : name == "Grip" ? 2 : name == "Touchpad" ? 3 : name == "Trigger" ? 4 : -1;
        }
        m_model.parts.push_back(moving);
    }
    for (const pugi::xml_node& hide : handlePrimary.children("node_to_hide"))
        m_model.nodesToHide.push_back(hide.attribute("name").as_string());
}

int32_t DefaultToolScene::HeadsetKindOf(Core* core)
{
    VRSelector* selector = core != nullptr ? core->GetVRSelector() : nullptr;
    const std::shared_ptr<SB::VR::IDevice> device = selector != nullptr ? selector->GetVR() : nullptr;
    return device != nullptr ? device->GetHeadsetType() : int32_t(SB::VR::IDevice::HEADSET_OTHER);
}

const char* DefaultToolScene::ModelPathName(int32_t headsetKind, bool right, const std::string& controllerModel)
{
    switch (headsetKind)
    {
    case SB::VR::IDevice::HEADSET_OCULUS:
        return right ? "oculusModelRight" : "oculusModelLeft";
    case SB::VR::IDevice::HEADSET_WINDOWS_MR:
        if (IsReverbModel(controllerModel))
            return right ? "reverbModelRight" : "reverbModelLeft";
        return right ? "windowsModelRight" : "windowsModelLeft";
    default:
        return "viveModel";
    }
}

void DefaultToolScene::Initialise(bool right)
{
    LoadControllerModel(m_model, right);
}

void DefaultToolScene::LoadControllerModel(ControllerModel& model, bool right)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    const int32_t kind = HeadsetKindOf(core);
    std::string controllerModel;
    if (kind == SB::VR::IDevice::HEADSET_WINDOWS_MR)
        controllerModel = core->GetVRSelector()->GetVR()->GetControllerModel(right);
    const std::string name = ModelPathName(kind, right, controllerModel);
    for (int path = 0; path < MODEL_PATH_COUNT; ++path)
        if (name == MODEL_PATH_NAMES[path])
            m_loadedModelPath = model.paths[path];
    // Least form: the model itself is loaded with the controller models.
    model.touchHighlight = false;
}

void DefaultToolScene::Draw(SB::SceneRenderer& renderer, SB::Camera* camera)
{
    DrawControllerModel(m_model, m_tool != nullptr ? m_tool->m_controller : nullptr, renderer, camera);
    DrawHighlight(camera);
    if (camera != nullptr)
        renderer.Draw(*camera);
}

std::shared_ptr<SB::SceneNode> DefaultToolScene::GetControllerModel()
{
    return m_model.root;
}

void DefaultToolScene::SetBodyHighlight(bool on)
{
    m_model.bodyHighlightOn = on;
}

bool DefaultToolScene::IsBodyHighlighted()
{
    return m_model.bodyHighlightOn;
}

void DefaultToolScene::SetIndicatorVisible(bool visible)
{
    m_indicatorVisible = visible;
}

void DefaultToolScene::DrawControllerModel(ControllerModel& model, const SB::VR::IControllerPtr& controller,
                                           SB::SceneRenderer& renderer, SB::Camera*)
{
    PoseControllerModel(model, renderer, controller);
    m_drawHighlight = false;
}

void DefaultToolScene::PoseControllerModel(ControllerModel& model, SB::SceneRenderer&,
                                           const SB::VR::IControllerPtr& controller)
{
    if (controller == nullptr || model.root == nullptr)
        return;
}

void DefaultToolScene::SetButtonHighlight(const SB::VR::IControllerPtr&, bool on)
{
    m_model.touchHighlight = on;
}

void DefaultToolScene::DrawHighlight(SB::Camera*)
{
    if (!m_drawHighlight)
        return;
}
