/*
 * Gives a tool scene its screen and touchpad overlay: Initialise looks up the model's nodes,
 * Update has the derived class fill the screen while a project is open, and the draw and pose
 * calls wrap those of the base.
 */
#include "toolchain/components/screentoolscene.h"

#include <glm/mat4x4.hpp>

#include "core/core.h"
#include "sbframework/sbscene/scenenode.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"

ScreenToolScene::~ScreenToolScene() = default;

void ScreenToolScene::Configure(const pugi::xml_node& element)
{
    DefaultToolScene::Configure(element);
    m_screen.Configure();
}

void ScreenToolScene::Update(float)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core != nullptr && core->GetCurrentProject() != nullptr)
        RenderScreen();
}

void ScreenToolScene::Initialise(bool right)
{
    DefaultToolScene::Initialise(right);
    const std::shared_ptr<SB::SceneNode> root = GetControllerModel();
    // Looked up after the base Initialise and again on each later one. Without a model both
    // pointers are null, and PoseTouchpad hands them on as they are.
    m_trackpadNode = root != nullptr ? root->FindChild("trackpad") : nullptr;
    m_arrowNode = root != nullptr ? root->FindChild("arrow") : nullptr;
    m_screen.FindDisplayNode(*this);
}

void ScreenToolScene::Draw(SB::SceneRenderer& renderer, SB::Camera* camera)
{
    m_screen.Draw(*this, renderer, camera);
}

void ScreenToolScene::PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                                          const SB::VR::IControllerPtr& controller)
{
    // Runs first so that the overlay nodes already have their local matrices when the base poses
    // the model.
    PoseTouchpad();
    DefaultToolScene::PoseControllerModel(model, renderer, controller);
}

void ScreenToolScene::PoseTouchpad()
{
    ControllerDisplay::SetNodeLocal(m_trackpadNode, glm::mat4(1.0f));
    ControllerDisplay::SetNodeLocal(m_arrowNode, glm::mat4(1.0f));
}
