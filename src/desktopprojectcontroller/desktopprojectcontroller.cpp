/*
 * Turns mouse and key events into changes of the current project's placement or of an on-screen
 * cut plane. A right-button press aims the camera at the project and starts a drag; each move then
 * becomes a trackball vector, and ComputeRotation turns it and the previous one into a small
 * rotation, applied at once to the project or to the plane's normal. Wheel steps only change
 * stored state. Update, called once per frame, applies a waiting zoom step and, in plane mode,
 * draws the plane's arrow and hands the plane to the project.
 */
#include "desktopprojectcontroller/desktopprojectcontroller.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat3x3.hpp>

#include "core/core.h"
#include "foundation/meshset/meshset.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/vrworldtransform.h"

namespace
{

using namespace SB::BasicEvents;

// The factors are not exact inverses: one step in and one out leave 1.02 x 0.98 = 0.9996 of the
// scale.
constexpr float ZOOM_IN = 1.02f;
constexpr float ZOOM_OUT = 0.98f;
// A fraction of the plane's reach, so from the starting offset 0.6 about 20 steps lead to the
// limit 1.
constexpr float PLANE_STEP = 0.02f;
// The plane's reach over the project's largest half extent: a little over the half diagonal
// of a cube (sqrt 3).
constexpr float PLANE_REACH_FACTOR = 1.733f;

} // namespace

DesktopProjectController::DesktopProjectController(SB::Camera* camera) : m_camera(camera) {}

BaseProject* DesktopProjectController::CurrentProject() const
{
    return m_core != nullptr ? m_core->GetCurrentProject() : nullptr;
}

void DesktopProjectController::SetIsDisabled(bool disabled)
{
    // Plane mode has to end here because OnKey ignores the release of Shift while disabled, which
    // would leave the mode on.
    m_disabled = disabled;
    if (disabled)
        m_planeMode = false;
}

void DesktopProjectController::OnKey(const SB::BasicEvents::OnKeyEvent& event)
{
    // Tested before the disabled flag, so plane mode ends without a project even while the
    // controller is off.
    if (CurrentProject() == nullptr)
    {
        m_planeMode = false;
        return;
    }
    if (m_disabled || (event.action != KEY_ACTION_PRESS && event.action != KEY_ACTION_RELEASE))
        return;
    if (event.key == KEY_LEFT_SHIFT)
        m_planeMode = event.action == KEY_ACTION_PRESS;
    else if (event.key == KEY_SPACE && event.action == KEY_ACTION_PRESS && m_planeMode)
    {
        // Negating both keeps their product, and with it the plane's position; only the side it
        // faces changes. Normal (-1, 0, 0) with offset 0.6 becomes (1, 0, 0) with -0.6, which is
        // why the offset's range is symmetric about 0.
        m_planeNormal = -m_planeNormal;
        m_planeOffset = -m_planeOffset;
    }
}

void DesktopProjectController::OnScroll(const SB::BasicEvents::OnScrollEvent& event)
{
    if (m_disabled)
        return;
    // Adds up fine-grained wheels and touchpads: three events of 0.4 reach 1.2 and make one step,
    // and the extra 0.2 is dropped. Movements in opposite directions cancel out.
    m_wheelSum += event.offset;
    if (std::fabs(m_wheelSum) < 1.0f)
        return;
    // One step, in the direction of the event that completed it, however large it was.
    m_wheelSum = 0.0f;
    if (m_planeMode)
        m_planeOffset = std::clamp(m_planeOffset + (event.offset > 0.0f ? PLANE_STEP : -PLANE_STEP), -1.0f, 1.0f);
    else
    {
        // A flag, not a count: several steps before the next Update become one, in the direction
        // of the last.
        m_zoomPending = true;
        m_zoomIn = event.offset > 0.0f;
    }
}

void DesktopProjectController::OnMouseButton(const SB::BasicEvents::OnMouseButtonEvent& event)
{
    BaseProject* project = CurrentProject();
    if (m_disabled || project == nullptr)
    {
        m_dragging = false;
        return;
    }
    if (event.button != MOUSE_BUTTON_RIGHT)
        return;
    if (event.action == MOUSE_ACTION_PRESS)
    {
        m_dragging = true;
        if (m_camera == nullptr)
            return;
        // Read before LookAt changes the camera. Negated, it points from the target back to the
        // camera, and its x and y give the heading; a view straight along z has none, so the world
        // is then not turned.
        const glm::vec3 before = -m_camera->GetDirection();
        const glm::mat4 model = project->GetTransformation()->GetTransform();
        m_camera->SetTrackTarget(true);
        m_camera->LookAt(glm::vec3(model * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)));
        if (before.x != 0.0f || before.y != 0.0f)
        {
            // The world turns with the camera, so that the view keeps its heading.
            const glm::vec3 after = -m_camera->GetDirection();
            // For example, a heading that goes from (1, 0) to (0, 1) changes from 0 to pi/2, and
            // the world's rotation grows by pi/2.
            const float a0 = std::atan2(before.y, before.x);
            const float a1 = after.x == 0.0f && after.y == 0.0f ? 0.0f : std::atan2(after.y, after.x);
            if (m_core != nullptr)
                if (SB::VRWorldTransform* world = m_core->GetVRWorldTransform())
                    world->SetRotation(world->GetRotation() + (a1 - a0));
        }
    }
    else if (event.action == MOUSE_ACTION_RELEASE)
    {
        m_dragging = false;
        // Forgotten so that the next drag starts from its own first pointer position instead of
        // jumping from where this one ended.
        m_haveLastVector = false;
        if (m_camera != nullptr)
            m_camera->SetTrackTarget(false);
    }
}

glm::vec4 DesktopProjectController::BallVector(float x, float y, int width, int height)
{
    // At least 1, so a window without area does not cause a division by zero.
    const float w = float(std::max(width, 1));
    const float h = float(std::max(height, 1));
    float ny = 1.0f - 2.0f * y / h;
    float nx = 2.0f * x / w - 1.0f;
    if (w < h)
        ny = ny * h / w;
    else
        nx = nx * w / h;
    // The shorter side of the window spans -1 to 1, and the longer one is cut there. In an 800 by
    // 600 window the middle gives (0, 0, -1); the top left corner gives x = -1.333, cut to -1, and
    // y = 1, which lie outside the unit circle and are pulled back to (-0.707, 0.707, 0).
    nx = std::clamp(nx, -1.0f, 1.0f);
    ny = std::clamp(ny, -1.0f, 1.0f);
    const float r = nx * nx + ny * ny;
    float z = 0.0f;
    if (r > 1.0f)
    {
        const float length = std::sqrt(r);
        nx /= length;
        ny /= length;
    }
    else
        z = -std::sqrt(1.0f - r);
    return glm::vec4(nx, ny, z, 1.0f);
}

void DesktopProjectController::OnMouseMove(const SB::BasicEvents::OnMouseMoveEvent& event)
{
    BaseProject* project = CurrentProject();
    if (m_disabled || !m_dragging || project == nullptr)
        return;
    ITransformation* transformation = project->GetTransformation();
    const glm::mat4 model = transformation->GetTransform();
    const glm::vec4 ball = BallVector(event.x, event.y, event.windowWidth, event.windowHeight);
    // The first move of a drag has no predecessor and only stores its vector.
    if (m_haveLastVector)
    {
        const glm::mat4 rotation = ComputeRotation(m_lastBallVector, ball, model);
        // The rotation is expressed in the model's frame, and so is the normal, so the plane stays
        // fixed to the volume when the volume itself is turned later.
        if (m_planeMode)
            m_planeNormal = glm::vec3(rotation * glm::vec4(m_planeNormal, 1.0f));
        else
        {
            transformation->Rotate(rotation);
            project->SetTransformationChanged(true);
        }
    }
    else
        m_haveLastVector = true;
    m_lastBallVector = ball;
}

glm::mat4 DesktopProjectController::ComputeRotation(const glm::vec4& p, const glm::vec4& c, const glm::mat4& M) const
{
    if (m_camera == nullptr)
        return glm::mat4(1.0f);
    const glm::mat4 unproject = glm::inverse(m_camera->GetProjectionMatrix());
    glm::vec4 pv = unproject * p;
    glm::vec4 cv = unproject * c;
    pv /= pv.w;
    cv /= cv.w;
    // Keeping only the 3x3 part drops the translation, since directions are wanted here;
    // normalizing then removes the scale.
    const glm::mat3 toModel(glm::inverse(m_camera->GetViewMatrix() * M));
    const glm::vec3 a = glm::normalize(toModel * glm::vec3(pv));
    const glm::vec3 b = glm::normalize(toModel * glm::vec3(cv));
    // The order of the operands decides the sense of the turn. With a = (0, 0, -1) and b leaning
    // toward +x, the axis is +y, and a turn about it carries the side facing the viewer (+z)
    // toward +x, along with the pointer.
    const glm::vec3 axis = glm::cross(b, a);
    const float axisLength = glm::length(axis);
    // Equal or opposite directions (or a degenerate pointer) leave no axis to turn about.
    if (a == b || !(axisLength > 1e-7f) || !std::isfinite(axisLength))
        return glm::mat4(1.0f);
    // Rounding can lift the dot product of two unit vectors just above 1, where acos gives NaN.
    const float angle = std::acos(std::min(1.0f, glm::dot(a, b)));
    return glm::rotate(glm::mat4(1.0f), angle, axis / axisLength);
}

void DesktopProjectController::Update()
{
    BaseProject* project = CurrentProject();
    if (project == nullptr)
        return;
    // The plane comes before the zoom, so the arrow of this frame is drawn at the scale before the
    // step.
    if (m_planeMode)
        UpdateCutPlane(*project);
    if (m_zoomPending)
    {
        ITransformation* transformation = project->GetTransformation();
        transformation->SetUniformScale(transformation->GetScale() * (m_zoomIn ? ZOOM_IN : ZOOM_OUT));
        m_zoomPending = false;
        project->SetTransformationChanged(true);
    }
}

void DesktopProjectController::UpdateCutPlane(BaseProject& project)
{
    ITransformation* transformation = project.GetTransformation();
    const glm::mat4 rotation = transformation->GetRotation();
    const glm::mat4 model = transformation->GetTransform();
    // A volume keeps whether its on-screen plane was set up; other projects are set up
    // whenever the controller meets them anew.
    VoxelProject* volume = BaseProject::ToVoxelProject(&project);
    const bool setUp = volume != nullptr ? volume->HasOnScreenCutPlaneConfig() : m_planeProject == &project;
    if (!setUp)
    {
        // A project without a volume box (only meshes) reaches as far as its mesh set: the
        // longer of that box's corners, by its size on each axis (a lower corner is negative).
        glm::vec3 extent = transformation->GetBoundingBox().max;
        const std::shared_ptr<MeshSet> meshes = volume != nullptr ? volume->GetMeshSetPtr() : nullptr;
        if (extent == glm::vec3(0.0f) && meshes != nullptr)
        {
            const MeshBoundingBox box = meshes->ComputeBoundingBox();
            extent = glm::abs(glm::length(box.boundsMax) >= glm::length(box.boundsMin) ? box.boundsMax : box.boundsMin);
        }
        // With half extents (1, 1, 1) the reach is 1.733 and the farthest corner lies at 1.732, so
        // an offset of 1 or -1 puts the plane just outside the box.
        m_planeReach = PLANE_REACH_FACTOR * std::max({extent.x, extent.y, extent.z});
        m_planeNormal = glm::vec3(-1.0f, 0.0f, 0.0f);
        m_planeOffset = 0.6f;
        m_planeProject = &project;
        if (volume != nullptr)
            volume->SetHasOnScreenCutPlaneConfig(true);
    }
    // The point of the plane nearest the model's origin, moved into the world. With normal (-1, 0,
    // 0), offset 0.6 and reach 1.733 it is (1.04, 0, 0) in the model, where dot(normal, point) +
    // offset x reach is 0.
    const glm::vec3 centre = glm::vec3(model * glm::vec4(-m_planeOffset * m_planeReach * m_planeNormal, 1.0f));
    // Uses the rotation alone, so zooming the volume does not stretch the arrow's length of 0.15.
    // The tip lies on the side opposite to the normal.
    const glm::vec3 tip = centre - 0.15f * glm::vec3(rotation * glm::vec4(m_planeNormal, 1.0f));
    if (m_core != nullptr)
    {
        if (GeometryRenderer* geometry = m_core->GetGeometryRenderer())
        {
            // A shaft widening from 0.001 at the plane to 0.05 at the tip, closed by a ball of the
            // same 0.05.
            geometry->AddVertex(centre, 0.001f, 38, 77, 94, 255);
            geometry->AddVertex(tip, 0.05f, 38, 77, 94, 255);
            geometry->EndCylinders();
            geometry->AddVertex(tip, 0.05f, 76, 157, 189, 255);
            geometry->EndSWCSpheres();
        }
    }
    m_lastPlane = glm::vec4(m_planeNormal, m_planeOffset * m_planeReach);
    project.SetCutPlaneObject(m_lastPlane, true);
    if (volume != nullptr && m_core != nullptr)
    {
        // Sent on every Update in plane mode, whether or not the plane has moved, and only for a
        // volume, whose octree holds the list.
        if (MultiplayerClient* client = m_core->GetMultiplayerClient())
            client->UpdateCutplanes(volume->GetOctree()->GetCutPlaneList());
    }
}
