#pragma once
// DefaultToolScene is the base of every tool scene: the component that shows the hand's
// controller as a 3-D model, follows the controller's pose, moves the model's buttons,
// trigger and touchpad with the input, lights the touchpad "pip" while the thumb rests on the
// touchpad, and can draw the controller body highlighted over everything. All scene classes
// share one role, so a tool has at most one scene. Tool scenes derive from it and call
// Configure, Initialise, Draw, DrawControllerModel and PoseControllerModel from their own
// versions.
//
// Life: Configure once with the tool's `component` element (reads the controller model
// description under "handlePrimary"); Initialise once per hand on the tool's first use
// (ToolchainTool::InitSceneIfNeeded, after SetMaterialFactory); Draw every frame in which
// the toolchain draws the tool. IsInactive answers false, so the toolchain draws it.
//
// Headset kind: the VR selector's device's kind; no selector or no device reads as kind 3
// (other), which shows the "viveModel" as kinds 0 and 3 do.
//
// Moving parts: a part whose node is not in the model, whose axis index lies outside 0..4 (or
// beyond the axes the controller reports), or whose "button" input names no known button
// stays at its rest matrix; the rest of the model works. A name to hide that the model lacks
// is skipped. A model file that cannot be read leaves an empty root (nothing drawn).
//
// Highlight pass: the body highlight node, queued by DrawControllerModel while the body
// highlight is on, is drawn twice with the "HighlightedSurface" program over everything drawn
// before (depth test always, culling off; both restored afterwards).
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Camera;
class IMaterialFactory;
class SceneNode;
class SceneRenderer;
class Shader;
} // namespace SB

class Core;

class DefaultToolScene : public ToolComponent
{
public:
    // One movable piece of the controller model, from a `part` element.
    struct MovingPart
    {
        std::string nodeName;
        SB::SceneNode* node = nullptr;
        float scale = 0.0f;
        glm::vec3 axisX{0.0f};
        glm::vec3 axisY{0.0f};
        // 0 rotate, 1 translate.
        int32_t transformType = 1;
        // 0 none, 1 axis, 2 button.
        int32_t inputKind = 0;
        int32_t button = 0;
        glm::mat4 restMatrix{1.0f};
        int32_t axisIndex = 0;
    };
    // Model paths, in the order of ControllerModel::paths.
    enum ModelPath
    {
        MODEL_VIVE = 0,
        MODEL_OCULUS_LEFT,
        MODEL_OCULUS_RIGHT,
        MODEL_WINDOWS_LEFT,
        MODEL_WINDOWS_RIGHT,
        MODEL_REVERB_LEFT,
        MODEL_REVERB_RIGHT,
        MODEL_PATH_COUNT,
    };
    // The model part of a scene.
    struct ControllerModel
    {
        std::shared_ptr<SB::SceneNode> root;
        SB::SceneNode* touchpadPip = nullptr;
        SB::SceneNode* bodyHighlight = nullptr;
        SB::SceneNode* indicator = nullptr;
        std::vector<MovingPart> parts;
        // "viveModel", "oculusModelLeft", "oculusModelRight", "windowsModelLeft",
        // "windowsModelRight", "reverbModelLeft", "reverbModelRight".
        std::string paths[MODEL_PATH_COUNT];
        std::string indicatorPath;
        std::vector<std::string> nodesToHide;
        bool touchHighlight = false;
        bool bodyHighlightOn = false;
    };
    // The parameter names of the seven model paths, in ModelPath order.
    static const char* const MODEL_PATH_NAMES[MODEL_PATH_COUNT];

    explicit DefaultToolScene(ToolchainTool* tool);
    ~DefaultToolScene() override;

    // --- Component operations ----------------------------------------------------------
    // Button 3: touch highlight on (off for the untouch). Never consumed.
    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Reads the model description under "handlePrimary" (appending: configuring twice adds
    // the parts and hidden nodes twice).
    void Configure(const pugi::xml_node& element) override;
    bool IsInactive() override;

    // --- Scene operations, in this order -----------------------------------------------
    // 1: loads the controller model of the hand.
    virtual void Initialise(bool right);
    // 2: DrawControllerModel, DrawHighlight, then the renderer's own draw.
    virtual void Draw(SB::SceneRenderer& renderer, SB::Camera* camera);
    // 3: the model root (null before loading).
    virtual std::shared_ptr<SB::SceneNode> GetControllerModel();
    // 4, 5
    virtual void SetBodyHighlight(bool on);
    virtual bool IsBodyHighlighted();
    // 6: the visibility the indicator node gets on every draw.
    virtual void SetIndicatorVisible(bool visible);
    // 7: poses the model and queues it; the camera is not used.
    virtual void DrawControllerModel(ControllerModel& model, const SB::VR::IControllerPtr& controller,
                                     SB::SceneRenderer& renderer, SB::Camera* camera);
    // 8: poses the root and the moving parts and adds the root to the renderer; nothing
    // without a controller or a model root.
    virtual void PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                                     const SB::VR::IControllerPtr& controller);
    // 9: touch highlight; the controller is not used.
    virtual void SetButtonHighlight(const SB::VR::IControllerPtr& controller, bool on);
    // 10: the highlight pass (only in frames where the body highlight was queued).
    virtual void DrawHighlight(SB::Camera* camera);

    // Given by ToolchainTool::InitSceneIfNeeded before Initialise.
    void SetMaterialFactory(SB::IMaterialFactory* factory) { m_materialFactory = factory; }
    SB::IMaterialFactory* GetMaterialFactory() const { return m_materialFactory; }

    // The headset kind the scene loads for: the device's kind, or 3 when the Core has no VR
    // selector or the selector no device.
    static int32_t HeadsetKindOf(Core* core);
    // The parameter name of the model path for a headset kind, hand and controller model
    // name (the device's name for that hand's controller).
    static const char* ModelPathName(int32_t headsetKind, bool right, const std::string& controllerModel);
    // The mixed-reality controllers with a thumbstick: "WindowsMR: 0x045E/0x066A/0/1" and ".../0/2".
    static bool IsReverbModel(const std::string& controllerModel);

    const ControllerModel& GetModel() const { return m_model; }
    // The model path Initialise chose last (empty before).
    const std::string& GetLoadedModelPath() const { return m_loadedModelPath; }
    bool GetIndicatorVisible() const { return m_indicatorVisible; }

protected:
    // Reads the model description from a "handlePrimary" element.
    void ReadControllerModel(const pugi::xml_node& handlePrimary);
    // Picks and loads the model of the hand.
    void LoadControllerModel(ControllerModel& model, bool right);

    SB::IMaterialFactory* m_materialFactory = nullptr;
    bool m_indicatorVisible = false;
    ControllerModel m_model;
    SB::Shader* m_highlightShader = nullptr;
    std::unique_ptr<SB::SceneRenderer> m_highlightRenderer;
    bool m_drawHighlight = false;
    std::string m_loadedModelPath;
    // Locations of "u_instanced", "u_highlightColor" and "u_mode" (-1: absent, skipped).
    glm::ivec3 m_highlightUniforms{-1};

    // --- Least form (the movement components' owner keeps its own version) ----------------
public:
    // The hold flag: a tool holds an object with this hand (the object mover then picks
    // nothing up).
    void SetHoldFlag(bool holding) { m_holdFlag = holding; }
    bool GetHoldFlag() const { return m_holdFlag; }

private:
    bool m_holdFlag = false;
};
