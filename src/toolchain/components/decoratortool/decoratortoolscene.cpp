/*
 * Keeps the look of a placement, meaning its start point, colour and thickness, and draws it each
 * frame while there is a project. The logic sets the start point and the flags, and the panel sets
 * the colour. Update then refreshes the pointer, draws, and advances the thickness wheel. The
 * logic reads colour and radius back when it stores a decoration, so the values here serve both
 * the preview and the result.
 */
#include "toolchain/components/decoratortool/decoratortoolscene.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbscene/scenenode.h"
#include "toolchain/components/cancelswipe.h"
#include "toolchain/components/drawcrosshair.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

struct Swatch
{
    int r, g, b;
};
// The drawn colours of the seven palette entries.
constexpr Swatch SWATCHES[7] = {{240, 0, 15},  {255, 127, 0}, {255, 240, 15}, {0, 240, 15},
                                {0, 255, 255}, {0, 0, 255},   {139, 0, 139}};

} // namespace

DecoratorToolScene::DecoratorToolScene(ToolchainTool* tool) : DefaultToolScene(tool)
{
    // These settings hold until Configure sets the wheel up for thickness and turns the
    // wrap-around off.
    m_wheel.m_inertia[0] = true;
    m_wheel.m_inertia[1] = true;
    m_wheel.m_wrapAround = true;
}

DecoratorToolScene::~DecoratorToolScene() = default;

bool DecoratorToolScene::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button == TOUCHPAD)
        m_hold.Touch(std::move(controller));
    return false;
}

bool DecoratorToolScene::OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button == TOUCHPAD)
        m_hold.Untouch(m_wheel);
    return false;
}

void DecoratorToolScene::Configure(const pugi::xml_node& element)
{
    DefaultToolScene::Configure(element);
    m_showArrowPreview = m_showBoxPreview = m_showPointerSphere = m_showSelectCross = false;
    // Step 25 gives a radius of 26 x 0.0004 = 0.0104. Without wrap-around the thinnest and
    // thickest steps do not meet.
    m_wheel.ConfigureSizeFace(THICKNESS_STEPS, THICKNESS_START);
    m_wheel.m_wrapAround = false;
    m_colorId = 0;
    m_color = glm::ivec4(240, 0, 15, 255);
    m_alternativeColor = glm::ivec4(240, 0, 15, 100);
}

void DecoratorToolScene::Initialise(bool right)
{
    DefaultToolScene::Initialise(right);
    // The nodes are looked up by name after the base has initialised. They are bare pointers into
    // the controller model, and stay null if it is missing.
    const std::shared_ptr<SB::SceneNode> root = GetControllerModel();
    m_trackpadNode = root != nullptr ? root->FindChild("trackpad") : nullptr;
    m_arrowNode = root != nullptr ? root->FindChild("arrow") : nullptr;
}

void DecoratorToolScene::PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                                             const SB::VR::IControllerPtr& controller)
{
    PoseWheelDial(m_wheel, m_trackpadNode, m_arrowNode);
    DefaultToolScene::PoseControllerModel(model, renderer, controller);
}

// The arrow and box flags exclude each other, so a change of kind during a placement replaces one
// preview with the other.
void DecoratorToolScene::SetArrowStart(const glm::vec4& p)
{
    m_startPoint = p;
    m_showArrowPreview = true;
    m_showBoxPreview = false;
}

void DecoratorToolScene::SetBoxStart(const glm::vec4& p)
{
    m_startPoint = p;
    m_showBoxPreview = true;
    m_showArrowPreview = false;
}

void DecoratorToolScene::ClearPreview()
{
    m_showArrowPreview = false;
    m_showBoxPreview = false;
}

void DecoratorToolScene::SetColor(int32_t id)
{
    // Selection must not overwrite the colour, because the panel reads the id back when placing
    // resumes.
    if (id == 7)
        return;
    m_colorId = id;
    // The id is kept, but the table has only entries 0 to 6, so any other id leaves the drawn
    // colours as they were.
    if (id < 0 || id > 6)
        return;
    const Swatch& swatch = SWATCHES[id];
    m_color = glm::ivec4(swatch.r, swatch.g, swatch.b, 255);
    m_alternativeColor = glm::ivec4(swatch.r, swatch.g, swatch.b, 100);
}

float DecoratorToolScene::GetSizeRadius() const
{
    return float(m_wheel.m_currentStep[1] + 1) * RADIUS_STEP;
}

void DecoratorToolScene::Update(float dt)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (project == nullptr || project->GetTransformation() == nullptr)
        return;
    m_pointer = glm::vec4(GetPointerPositionInProject(m_tool->m_controller), 1.0f);
    // Drawing comes before the wheel's update, so a turn of the wheel shows in the next frame's
    // preview.
    DrawPreview();

    m_hold.Update(dt, m_wheel, m_tool);
    m_wheel.Update(m_tool->m_controller, dt);
}

// Relies on Update having checked the tool, core, project and transformation; only the renderer
// and the sync may be missing here.
void DecoratorToolScene::DrawPreview()
{
    Core* core = m_tool->GetCore();
    VoxelProject* project = core->GetCurrentProject();
    GeometryRenderer* renderer = project->GetGrFront();
    if (renderer == nullptr)
        return;
    UserGeometrySync* sync = core->GetUserGeometrySync();
    ITransformation& transformation = *project->GetTransformation();
    const float s = transformation.GetScale();
    const float k = float(m_wheel.m_currentStep[1]);
    // The thickness follows the change of scale since the first point: step 24 with a start scale
    // of 2 and a current scale of 4 gives 0.01 / 2 x 4 = 0.02. A start scale of 0 gives 0 instead
    // of a division by zero.
    const float u = m_startScale != 0.0f ? (k + 1.0f) * RADIUS_STEP / m_startScale * s : 0.0f;
    const glm::vec3 pointer(m_pointer);
    const glm::vec3 start(m_startPoint);
    if (m_showArrowPreview)
    {
        renderer->DrawDashedLine(sync, pointer, start, transformation.WorldLengthToLocal(0.02f), 0.001f, m_color);
        // The tip is at the first point. With the start at 0 and the pointer at 3 the head ends at
        // 0.99, where two vertices at one place step the radius from 1.75 u down to the shaft's u.
        const glm::vec3 head = start + 0.33f * (pointer - start);
        const glm::ivec4& c = m_alternativeColor;
        renderer->AddVertex(start, s * 0.001f, c.r, c.g, c.b, c.a);
        renderer->AddVertex(head, 1.75f * u, c.r, c.g, c.b, c.a);
        renderer->AddVertex(head, u, c.r, c.g, c.b, c.a);
        renderer->AddVertex(pointer, u, c.r, c.g, c.b, c.a);
        if (sync != nullptr)
            sync->EndCylinders();
        renderer->EndCylinders();
    }
    else if (m_showBoxPreview)
        renderer->DrawWireBox(sync, pointer, start, glm::mat4(1.0f), transformation.WorldLengthToLocal(5.0f * u),
                              0.5f * u, m_alternativeColor);
    else if (m_showPointerSphere)
    {
        const glm::ivec4& c = m_alternativeColor;
        renderer->AddVertex(pointer, 0.003f, c.r, c.g, c.b, c.a);
        if (sync != nullptr)
            sync->EndSpheres();
        renderer->EndSWCSpheres();
    }
    else if (m_showSelectCross)
        DrawCrosshair(*renderer, sync, pointer, transformation.WorldLengthToLocal(0.01f), 0.001f,
                      glm::ivec4(255, 0, 0, 100));
}
