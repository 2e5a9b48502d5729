// The desktop project controller: a right-drag turns the project as an independent
// evaluation of the trackball says, the wheel zooms in steps, and with Shift held the same
// gestures move and flip the on-screen cut plane.

#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/quaternion.hpp>

#include "core/core.h"
#include "foundation/voxels/octreedriver.h"
#include "desktopprojectcontroller/desktopprojectcontroller.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"

namespace
{

using namespace SB::BasicEvents;

class DesktopProjectControllerTest : public ::testing::Test
{
protected:
    DesktopProjectControllerTest() : m_controller(&m_camera)
    {
        m_camera.SetNearFar(0.07f, 100.0f);
        m_camera.SetFieldOfView(60.0f, 800.0f / 600.0f);
        m_camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        m_camera.SetPosition(glm::vec3(0.3f, -2.0f, 1.6f));
        m_camera.SetDirection(glm::vec3(0.0f, 1.0f, -0.1f));
        m_camera.UpdateProjection();
        m_project = new VoxelProject();
        m_core.SetProject(m_project);
        m_controller.SetCore(&m_core);
        ITransformation* placement = m_project->GetTransformation();
        placement->SetPosition(glm::vec3(0.1f, 0.4f, 1.2f));
        placement->SetUniformScale(0.5f);
        placement->SetRotation(glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0.0f, 0.0f, 1.0f)));
    }

    void Key(int key, int action) { m_controller.OnKey(OnKeyEvent{key, 0, action}); }
    void Wheel(float offset)
    {
        OnScrollEvent event;
        event.offset = offset;
        m_controller.OnScroll(event);
    }
    void Button(int button, int action) { m_controller.OnMouseButton(OnMouseButtonEvent{button, action}); }
    void Move(float x, float y) { m_controller.OnMouseMove(OnMouseMoveEvent{x, y, 800, 600}); }

    // The trackball vector of a pointer, worked out here on its own: the window's shorter
    // side spans [-1, 1]; outside the unit circle the vector is pulled onto it.
    static glm::vec4 Ball(float x, float y)
    {
        glm::vec2 n((x - 400.0f) / 300.0f, (300.0f - y) / 300.0f);
        n = glm::clamp(n, glm::vec2(-1.0f), glm::vec2(1.0f));
        const float r = glm::dot(n, n);
        if (r > 1.0f)
            return glm::vec4(n / std::sqrt(r), 0.0f, 1.0f);
        return glm::vec4(n, -std::sqrt(1.0f - r), 1.0f);
    }

    // The rotation in the project's frame that carries the direction of the newer pointer
    // back to the older one, through the camera (clip space to eye space to the model).
    glm::mat4 ExpectedTurn(glm::vec4 older, glm::vec4 newer, const glm::mat4& model) const
    {
        auto direction = [&](glm::vec4 clip)
        {
            glm::vec4 eye = glm::inverse(m_camera.GetProjectionMatrix()) * clip;
            const glm::vec3 world = glm::mat3(m_camera.GetInverseViewMatrix()) * (glm::vec3(eye) / eye.w);
            return glm::normalize(glm::inverse(glm::mat3(model)) * world);
        };
        return glm::toMat4(glm::rotation(direction(newer), direction(older)));
    }

    SB::Camera m_camera;
    Core m_core;
    VoxelProject* m_project = nullptr;
    DesktopProjectController m_controller;
};

void ExpectNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << "column " << c << " row " << r;
}

} // namespace

TEST_F(DesktopProjectControllerTest, ARightDragTurnsTheProjectLikeATrackball)
{
    ITransformation* placement = m_project->GetTransformation();
    Button(1, 1);
    EXPECT_TRUE(m_controller.GetIsDragging());
    // The press aims the camera at the project's centre.
    const glm::vec3 centre(placement->GetTransform() * glm::vec4(0, 0, 0, 1));
    EXPECT_LT(glm::length(glm::normalize(centre - m_camera.GetPosition()) - m_camera.GetDirection()), 1e-4f);
    m_camera.UpdateProjection();

    const glm::mat4 start = placement->GetRotation();
    const glm::mat4 model = placement->GetTransform();
    m_project->SetTransformationChanged(false);
    // The first move only records where the drag starts.
    Move(420.0f, 310.0f);
    ExpectNear(placement->GetRotation(), start, 0.0f);
    EXPECT_FALSE(m_project->GetTransformationChanged());
    Move(470.0f, 280.0f);
    ExpectNear(placement->GetRotation(), start * ExpectedTurn(Ball(420, 310), Ball(470, 280), model), 1e-4f);
    EXPECT_TRUE(m_project->GetTransformationChanged());

    // A pointer outside the ball turns toward the ball's rim (z = 0).
    const glm::mat4 before = placement->GetRotation();
    const glm::mat4 model2 = placement->GetTransform();
    Move(790.0f, 20.0f);
    ExpectNear(placement->GetRotation(), before * ExpectedTurn(Ball(470, 280), Ball(790, 20), model2), 1e-4f);
    EXPECT_EQ(DesktopProjectController::BallVector(790.0f, 20.0f, 800, 600).z, 0.0f);

    // After the release, moves turn nothing; a new drag starts with a recording move again.
    Button(1, 2);
    EXPECT_FALSE(m_controller.GetIsDragging());
    const glm::mat4 released = placement->GetRotation();
    Move(100.0f, 100.0f);
    Button(1, 1);
    Move(200.0f, 200.0f);
    ExpectNear(placement->GetRotation(), released, 0.0f);
}

TEST_F(DesktopProjectControllerTest, EqualOrOppositeDirectionsTurnNothing)
{
    const glm::mat4 model = m_project->GetTransformation()->GetTransform();
    const glm::vec4 p(0.2f, 0.1f, -0.9f, 1.0f);
    ExpectNear(m_controller.ComputeRotation(p, p, model), glm::mat4(1.0f), 0.0f);
    // Opposite directions have no axis: the identity, never a NaN turn.
    const glm::mat4 opposite = m_controller.ComputeRotation(glm::vec4(0, 0, -1, 1), glm::vec4(0, 0, -1, -1), model);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            ASSERT_TRUE(std::isfinite(opposite[c][r]));
    ExpectNear(opposite, glm::mat4(1.0f), 0.0f);
}

TEST_F(DesktopProjectControllerTest, WheelStepsZoomOnceTheirOffsetsReachOne)
{
    ITransformation* placement = m_project->GetTransformation();
    const struct
    {
        std::vector<float> offsets;
        bool pending;
        float factor;
    } cases[] = {
        {{0.5f, 0.5f}, true, 1.02f},
        {{0.7f, -0.8f}, false, 1.0f},
        {{-3.5f}, true, 0.98f},
        {{0.6f, -1.7f}, true, 0.98f}, // the step takes the sign of the event that completed it
    };
    for (const auto& c : cases)
    {
        const float before = placement->GetScale();
        for (float offset : c.offsets)
            Wheel(offset);
        EXPECT_EQ(m_controller.GetIsZoomPending(), c.pending);
        m_project->SetTransformationChanged(false);
        m_controller.Update();
        EXPECT_FLOAT_EQ(placement->GetScale(), before * c.factor);
        EXPECT_EQ(m_project->GetTransformationChanged(), c.pending);
        EXPECT_FALSE(m_controller.GetIsZoomPending());
        // What did not reach a step is dropped by the next test case's full wheel turn.
        Wheel(c.pending ? 0.0f : 0.1f);
        m_controller.Update();
    }
}

TEST_F(DesktopProjectControllerTest, WithShiftTheGesturesMoveTurnAndFlipTheCutPlane)
{
    // Space without Shift does nothing.
    Key(31, 1);
    EXPECT_EQ(m_controller.GetPlaneNormal(), glm::vec3(-1, 0, 0));
    Key(30, 1);
    ASSERT_TRUE(m_controller.GetIsPlaneMode());
    m_controller.Update();
    // Reach: 1.733 times the box's largest half extent (1).
    EXPECT_FLOAT_EQ(m_controller.GetPlaneReach(), 1.733f);
    EXPECT_EQ(m_controller.GetLastPlane(), glm::vec4(-1.0f, 0.0f, 0.0f, 0.6f * 1.733f));
    // The volume takes the plane as its selected cut plane and remembers that it was set up.
    EXPECT_TRUE(m_project->HasOnScreenCutPlaneConfig());
    const std::vector<glm::vec4> planes = m_project->GetOctree()->GetCutPlaneList();
    ASSERT_FALSE(planes.empty());
    EXPECT_EQ(planes.front(), glm::vec4(-1.0f, 0.0f, 0.0f, 0.6f * 1.733f));

    // Wheel steps of 0.02, clamped at 1; the scale stays.
    const float scale = m_project->GetTransformation()->GetScale();
    for (int i = 0; i < 25; ++i)
        Wheel(1.0f);
    EXPECT_FLOAT_EQ(m_controller.GetPlaneOffset(), 1.0f);
    m_controller.Update();
    EXPECT_EQ(m_project->GetTransformation()->GetScale(), scale);
    Wheel(-1.0f);
    EXPECT_FLOAT_EQ(m_controller.GetPlaneOffset(), 0.98f);

    // Space flips normal and offset once per press; repeats are ignored.
    Key(31, 1);
    Key(31, 4);
    Key(31, 2);
    EXPECT_EQ(m_controller.GetPlaneNormal(), glm::vec3(1, 0, 0));
    EXPECT_FLOAT_EQ(m_controller.GetPlaneOffset(), -0.98f);

    // A drag turns the plane's normal, not the project.
    const glm::mat4 rotation = m_project->GetTransformation()->GetRotation();
    const glm::mat4 model = m_project->GetTransformation()->GetTransform();
    Button(1, 1);
    m_camera.UpdateProjection();
    const glm::mat4 model2 = m_project->GetTransformation()->GetTransform();
    Move(400.0f, 300.0f);
    Move(450.0f, 300.0f);
    ExpectNear(m_project->GetTransformation()->GetRotation(), rotation, 0.0f);
    const glm::vec3 turned(ExpectedTurn(Ball(400, 300), Ball(450, 300), model2) * glm::vec4(1, 0, 0, 1));
    EXPECT_LT(glm::length(m_controller.GetPlaneNormal() - turned), 1e-4f);
    (void)model;

    // Releasing Shift, or disabling the controller, ends plane mode.
    Key(30, 2);
    EXPECT_FALSE(m_controller.GetIsPlaneMode());
    Key(30, 1);
    m_controller.SetIsDisabled(true);
    EXPECT_FALSE(m_controller.GetIsPlaneMode());
    // Disabled: the wheel and the buttons do nothing.
    Wheel(5.0f);
    EXPECT_FALSE(m_controller.GetIsZoomPending());
    Button(1, 1);
    EXPECT_FALSE(m_controller.GetIsDragging());
}

TEST(DesktopProjectControllerNoProject, WithoutAProjectKeysEndPlaneModeAndUpdateDoesNothing)
{
    SB::Camera camera;
    Core core;
    DesktopProjectController controller(&camera);
    controller.SetCore(&core);
    controller.OnKey(SB::BasicEvents::OnKeyEvent{30, 0, 1});
    EXPECT_FALSE(controller.GetIsPlaneMode());
    controller.OnMouseButton(SB::BasicEvents::OnMouseButtonEvent{1, 1});
    EXPECT_FALSE(controller.GetIsDragging());
    SB::BasicEvents::OnScrollEvent wheel;
    wheel.offset = 2.0f;
    controller.OnScroll(wheel);
    EXPECT_TRUE(controller.GetIsZoomPending());
    controller.Update();
    // The step waits for a project.
    EXPECT_TRUE(controller.GetIsZoomPending());
}
