/*
 * Draws a two-faced wheel on the controller model and holds back its start until the thumb has
 * rested. A touch stores the controller, Update counts the rest time and hands the controller to
 * the wheel, and the untouch clears all of it. PoseControllerModel writes the wheel's angles into
 * the nodes that Initialise found, so before Initialise it leaves them alone.
 */
#include "toolchain/components/proofreadtool/proofreadtoolscene.h"

#include <glm/gtc/matrix_transform.hpp>

#include "sbframework/sbscene/scenenode.h"
#include "toolchain/toolchaintool.h"

ProofreadToolScene::ProofreadToolScene(ToolchainTool* tool) : DefaultToolScene(tool) {}

ProofreadToolScene::~ProofreadToolScene() = default;

bool ProofreadToolScene::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                       int32_t button)
{
    if (button == 3)
    {
        m_touchingController = controller;
        m_touchHoldTime = 0.0f;
        m_touchStarted = false;
    }
    return DefaultToolScene::OnButtonTouch(std::move(controller), std::move(other), button);
}

bool ProofreadToolScene::OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                         int32_t button)
{
    if (button == 3)
    {
        m_touchingController.reset();
        m_touchStarted = false;
        m_touchHoldTime = 0.0f;
        // Reached also by a touch too short to have started the wheel, so EndTouch can come
        // without a BeginTouch.
        m_wheel.EndTouch();
    }
    return DefaultToolScene::OnButtonUntouch(std::move(controller), std::move(other), button);
}

void ProofreadToolScene::Configure(const pugi::xml_node& element)
{
    DefaultToolScene::Configure(element);
    m_wheel.m_stepCount[0] = 4;
    m_wheel.m_inertia[0] = true;
    m_wheel.m_stepCount[1] = 50;
    m_wheel.m_inertia[1] = false;
    m_wheel.m_position[1] = 0.7853982f;
    m_wheel.m_wrapAround = false;
}

void ProofreadToolScene::Initialise(bool right)
{
    DefaultToolScene::Initialise(right);
    const std::shared_ptr<SB::SceneNode> root = GetControllerModel();
    m_trackpadNode = root != nullptr ? root->FindChild("trackpad") : nullptr;
    m_arrowNode = root != nullptr ? root->FindChild("arrow") : nullptr;
}

void ProofreadToolScene::Update(float dt)
{
    if (m_touchingController && !m_touchStarted)
    {
        m_touchHoldTime += dt;
        if (m_touchHoldTime > TOUCH_DELAY)
        {
            m_wheel.BeginTouch(m_touchingController);
            // Closes this branch until the next touch, so BeginTouch runs once per touch.
            m_touchStarted = true;
            m_touchHoldTime = 0.0f;
        }
    }
    m_wheel.Update(m_tool != nullptr ? m_tool->m_controller : nullptr, dt);
}

void ProofreadToolScene::PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                                             const SB::VR::IControllerPtr& controller)
{
    const glm::mat4 flip = glm::rotate(glm::mat4(1.0f), m_wheel.m_flipAngle, glm::vec3(1.0f, 0.0f, 0.0f));
    const int face = m_wheel.ActiveFace();
    // Face 1 is drawn against the sign of its position: its starting 0.785 becomes -0.785 radians.
    const float angle = face == 1 ? -m_wheel.m_position[1] : m_wheel.m_position[0];
    const auto place = [](SB::SceneNode* node, const glm::mat4& local) {
        // A node missing from the model, or one without local matrices, is left as it is.
        if (node == nullptr || node->GetLocalMatrices().empty())
            return;
        node->GetLocalMatrices()[0] = local;
        node->MarkDirty();
    };
    // The rightmost matrix acts first: the wheel spins about its own z axis, then the flip tips
    // the spun wheel about x.
    place(m_trackpadNode, flip * glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0.0f, 0.0f, 1.0f)));
    place(m_arrowNode, flip);
    DefaultToolScene::PoseControllerModel(model, renderer, controller);
}
