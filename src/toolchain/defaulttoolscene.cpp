/*
 * Shows the hand's controller as a posed 3-D model and can overlay its highlighted body. Configure
 * fills m_model with paths, moving parts and names to hide; Initialise then picks one path by
 * headset kind and hand, loads it and resolves those names into raw node pointers inside the
 * loaded tree. On each Draw the controller's axes and buttons are turned into node matrices, the
 * root is queued on the caller's renderer, and the highlight node goes to a separate renderer with
 * its own shader. Configure has to come before Initialise, because the part nodes are looked up
 * only while loading.
 */
#include "toolchain/defaulttoolscene.h"

#include <cstdlib>

#include <pugixml.hpp>

#include <glm/gtc/matrix_transform.hpp>

#include "core/core.h"
#include "sbframework/camera.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/scene.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"
#include "sbframework/vrworldtransform.h"
#include "sbframework/sbvr/device.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/toolfactory/toolparameter.h"
#include "vrwidgets/vrselector.h"

namespace
{

constexpr const char* HIGHLIGHT_VERTEX = "HighlightedSurface.vs";
constexpr const char* HIGHLIGHT_FRAGMENT = "HighlightedSurface.fs";
// Orange, drawn over everything.
const glm::vec4 HIGHLIGHT_COLOUR(1.0f, 0.6f, 0.02f, 1.0f);

constexpr const char* REVERB_MODELS[] = {"WindowsMR: 0x045E/0x066A/0/1", "WindowsMR: 0x045E/0x066A/0/2"};

} // namespace

// ModelPathName must return strings spelled exactly like these: LoadControllerModel compares them
// to find the index into ControllerModel::paths, and a name without a match would leave
// m_loadedModelPath as it was.
const char* const DefaultToolScene::MODEL_PATH_NAMES[MODEL_PATH_COUNT] = {
    "viveModel",        "oculusModelLeft", "oculusModelRight", "windowsModelLeft", "windowsModelRight",
    "reverbModelLeft", "reverbModelRight"};

DefaultToolScene::DefaultToolScene(ToolchainTool* tool) : ToolComponent(tool)
{
}

// Defined here, where SB::SceneRenderer is a complete type; the header only forward-declares it,
// and the unique_ptr member needs the full type to delete it.
DefaultToolScene::~DefaultToolScene() = default;

bool DefaultToolScene::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    // Button 3 is the number ReadControllerModel gives to "Touchpad". The touch only sets a flag
    // through the virtual SetButtonHighlight; the pip node itself changes at the next
    // PoseControllerModel.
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
    // Without a "handlePrimary" child pugixml returns a null node, and the loops over its children
    // then run zero times.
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
        // Any value other than "rotate" means translate.
        moving.transformType = part.Get("transformType").GetString() == "rotate" ? 0 : 1;
        // "axis" wins over "axis_x" when both are given; with neither, axisX stays zero and
        // PoseControllerModel leaves a rotating part unturned.
        if (part.Has("axis"))
            moving.axisX = part.Get("axis").GetValue<glm::vec3>();
        else if (part.Has("axis_x"))
            moving.axisX = part.Get("axis_x").GetValue<glm::vec3>();
        if (part.Has("axis_y"))
            moving.axisY = part.Get("axis_y").GetValue<glm::vec3>();
        const std::string input = part.Get("input").GetString();
        // rfind with position 0 is a prefix test. "axis1" gives atoi("1"), so axisIndex 1; a bare
        // "axis" gives 0.
        if (input.rfind("axis", 0) == 0)
        {
            moving.inputKind = 1;
            moving.axisIndex = std::atoi(input.c_str() + 4);
        }
        else if (input.rfind("button", 0) == 0)
        {
            // The text after the six letters of "button" selects the index into the controller's
            // button states: "buttonGrip" gives "Grip" and so 2. An unknown name gives -1, which
            // PoseControllerModel skips.
            const std::string name = input.substr(6);
            moving.inputKind = 2;
            moving.button = name == "Menu" ? 0 : name == "Grip" ? 2 : name == "Touchpad" ? 3 : name == "Trigger" ? 4 : -1;
        }
        m_model.parts.push_back(moving);
    }
    for (const pugi::xml_node& hide : handlePrimary.children("node_to_hide"))
        m_model.nodesToHide.push_back(hide.attribute("name").as_string());
}

// The match is exact and case-sensitive, so an empty or slightly different name counts as an
// ordinary Windows controller in ModelPathName.
bool DefaultToolScene::IsReverbModel(const std::string& model)
{
    for (const char* reverb : REVERB_MODELS)
        if (model == reverb)
            return true;
    return false;
}

int32_t DefaultToolScene::HeadsetKindOf(Core* core)
{
    VRSelector* selector = core != nullptr ? core->GetVRSelector() : nullptr;
    const std::shared_ptr<SB::VR::IDevice> device = selector != nullptr ? selector->GetVR() : nullptr;
    return device != nullptr ? device->GetHeadsetType() : int32_t(SB::VR::IDevice::HEADSET_OTHER);
}

// Only the Windows kind looks at controllerModel: for the right hand, "WindowsMR:
// 0x045E/0x066A/0/2" gives "reverbModelRight" and any unlisted name "windowsModelRight". The
// default case ignores the hand as well.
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

namespace
{

// The root of a model file with its meshes on the GPU; an unreadable file gives an empty root.
SB::SceneNode* LoadModelFile(SB::IMaterialFactory* materials, const std::string& path)
{
    // The scene serves only as a loader and ends with this function; the root is handed to the
    // caller, which puts it under a shared_ptr or a parent node.
    SB::Scene scene;
    scene.SetMaterialFactory(materials);
    SB::SceneNode* root = scene.LoadModel(path, false);
    root->PropagateRenderFlag(true);
    root->UploadMeshes(true);
    return root;
}

} // namespace

void DefaultToolScene::LoadControllerModel(ControllerModel& model, bool right)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    const int32_t kind = HeadsetKindOf(core);
    std::string controllerModel;
    // HeadsetKindOf reports this kind only after reaching a device through the core and its
    // selector, so all three exist here.
    if (kind == SB::VR::IDevice::HEADSET_WINDOWS_MR)
        controllerModel = core->GetVRSelector()->GetVR()->GetControllerModel(right);
    const std::string name = ModelPathName(kind, right, controllerModel);
    for (int path = 0; path < MODEL_PATH_COUNT; ++path)
        if (name == MODEL_PATH_NAMES[path])
            m_loadedModelPath = model.paths[path];
    model.touchHighlight = false;
    // Without a material factory there is no context to put meshes on: the path is chosen,
    // nothing is loaded.
    if (m_materialFactory == nullptr)
        return;
    // Replacing the root drops this scene's hold on the previous tree. The raw node pointers in
    // the model refer into that tree, so every one of them is looked up again below.
    model.root.reset(LoadModelFile(m_materialFactory, m_loadedModelPath));
    if (!model.indicatorPath.empty())
    {
        // The indicator's own root goes under a node of that name, so it is found and
        // switched like a node of the model.
        auto* indicator = new SB::SceneNode("indicator", false);
        indicator->AddChild(LoadModelFile(m_materialFactory, model.indicatorPath));
        model.root->AddChild(indicator);
    }
    for (MovingPart& part : model.parts)
    {
        // The rest matrix is captured once, before any pose is written, and each frame's pose
        // starts from it. A part whose node is not found keeps a null pointer and is skipped when
        // posing.
        part.node = model.root->FindChild(part.nodeName);
        part.restMatrix = part.node != nullptr ? part.node->GetLocalMatrices().front() : glm::mat4(1.0f);
    }
    for (const std::string& hidden : model.nodesToHide)
        if (SB::SceneNode* node = model.root->FindChild(hidden))
            node->SetVisible(false);
    // The lookup is by name, so it finds the wrapper node added above as well as a node called
    // "indicator" in the model file itself.
    model.indicator = model.root->FindChild("indicator");
    model.touchpadPip = model.root->FindChild("track_pip_group1");
    model.bodyHighlight = model.root->FindChild("body_highlight");
    if (model.touchpadPip != nullptr)
        model.touchpadPip->SetVisible(false);
    // The highlight node is hidden within the model; DrawControllerModel queues it on a renderer
    // of its own instead.
    if (model.bodyHighlight != nullptr)
        model.bodyHighlight->SetVisible(false);
}

void DefaultToolScene::Draw(SB::SceneRenderer& renderer, SB::Camera* camera)
{
    // DrawControllerModel must run first, since it decides m_drawHighlight and queues the node
    // that DrawHighlight draws. Without a tool the controller is null, so neither the model nor
    // the highlight is queued.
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
    if (model.indicator != nullptr)
        model.indicator->SetVisible(m_indicatorVisible);
    PoseControllerModel(model, renderer, controller);
    // Worked out anew on every call, so a highlight switched off or a lost controller stops the
    // pass in the same frame.
    m_drawHighlight = model.bodyHighlightOn && model.bodyHighlight != nullptr && controller != nullptr;
    if (m_drawHighlight)
    {
        // Created at the first highlighted frame and kept for later ones.
        if (m_highlightRenderer == nullptr)
            m_highlightRenderer = std::make_unique<SB::SceneRenderer>();
        m_highlightRenderer->AddNode(*model.bodyHighlight);
    }
}

void DefaultToolScene::PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                                           const SB::VR::IControllerPtr& controller)
{
    // Returning here also skips AddNode, so a hand without a controller shows no model.
    if (controller == nullptr || model.root == nullptr)
        return;
    model.root->GetLocalMatrices().front() = GetControllerPose(controller);
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    const std::vector<int32_t>& buttons = controller->GetButtonStates();
    for (MovingPart& part : model.parts)
    {
        if (part.node == nullptr)
            continue;
        float a = 0.0f;
        float b = 0.0f;
        if (part.inputKind == 1)
        {
            // An input that cannot be read leaves the node's matrix untouched: the rest matrix if
            // the part was never moved, otherwise its last pose.
            if (part.axisIndex < 0 || part.axisIndex > 4 || size_t(part.axisIndex) >= axes.size())
                continue;
            a = axes[size_t(part.axisIndex)].x;
            b = axes[size_t(part.axisIndex)].y;
        }
        else if (part.inputKind == 2)
        {
            if (part.button < 0 || size_t(part.button) >= buttons.size())
                continue;
            // A button is all or nothing, 1 or 0, and leaves b at 0, so a translating part driven
            // by a button moves along axisX only.
            a = (buttons[size_t(part.button)] & SB::VR::IController::BUTTON_PRESSED) != 0 ? 1.0f : 0.0f;
        }
        // Starting from the rest matrix keeps movement from adding up over frames; releasing the
        // input brings the part back.
        glm::mat4 local = part.restMatrix;
        if (part.transformType == 0)
        {
            // glm::rotate normalises the axis, and a zero axis would fill the matrix with NaN. The
            // scale is the angle in radians at full input: scale 0.3 with an axis value of 0.5
            // turns the part by 0.15.
            if (glm::length(part.axisX) > 0.0f)
                local = glm::rotate(local, part.scale * a, part.axisX);
        }
        else
            local = glm::translate(glm::translate(local, part.scale * a * part.axisX), part.scale * b * part.axisY);
        part.node->GetLocalMatrices().front() = local;
    }
    model.root->MarkDirty();
    if (model.touchpadPip != nullptr)
        model.touchpadPip->SetVisible(model.touchHighlight);
    renderer.AddNode(*model.root);
}

void DefaultToolScene::SetButtonHighlight(const SB::VR::IControllerPtr&, bool on)
{
    m_model.touchHighlight = on;
}

void DefaultToolScene::DrawHighlight(SB::Camera* camera)
{
    if (!m_drawHighlight || m_highlightRenderer == nullptr)
        return;
    if (camera == nullptr)
    {
        // Drops the node queued for this frame, so it does not carry over into a later pass.
        m_highlightRenderer->ClearProxies();
        return;
    }
    // The program is built at the first pass that needs it (the tool list is read before a
    // context exists in some hosts).
    if (m_highlightShader == nullptr)
    {
        // A null result is asked for again at the next pass; once a shader is found, it and its
        // uniform locations are kept.
        m_highlightShader = SB::ShaderManager::GetInstance().GetShader(HIGHLIGHT_FRAGMENT, HIGHLIGHT_VERTEX, "");
        if (m_highlightShader != nullptr)
            m_highlightUniforms = glm::ivec3(m_highlightShader->GetParameter("u_instanced").location,
                                             m_highlightShader->GetParameter("u_highlightColor").location,
                                             m_highlightShader->GetParameter("u_mode").location);
    }
    if (m_highlightShader == nullptr || m_highlightShader->GetProgram() == 0 ||
        m_highlightShader->GetProgram() == SB::Shader::NO_PROGRAM)
    {
        m_highlightRenderer->ClearProxies();
        return;
    }
    GLint depthFunction = GL_LESS;
    // Saved so that the caller's depth function can be put back after the pass.
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    glDisable(GL_CULL_FACE);
    // GL_ALWAYS lets the highlight cover nearer surfaces while depth is still written; disabling
    // the depth test would stop those writes too.
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    m_highlightShader->Use();
    // A uniform the program lacks is skipped.
    SB::SetUniform(m_highlightUniforms.x, 1.0f);
    SB::SetUniform(m_highlightUniforms.y, HIGHLIGHT_COLOUR);
    SB::SetUniform(m_highlightUniforms.z, 1.0f);
    m_highlightRenderer->DrawWithShader(*camera, *m_highlightShader, false);
    // The same queued node is drawn a second time, now with u_mode 0 instead of 1.
    SB::SetUniform(m_highlightUniforms.z, 0.0f);
    m_highlightRenderer->DrawWithShader(*camera, *m_highlightShader, true);
    glEnable(GL_CULL_FACE);
    glDepthFunc(GLenum(depthFunction));
}
