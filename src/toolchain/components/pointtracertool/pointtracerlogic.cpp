/*
 * Places and erases trace points at the pointer tip and previews what a trigger release would do.
 * The press only claims the trigger; the release reads the scene's colour and either inserts a
 * point at the current frame or erases the nearest one in reach. DrawPreview runs the same
 * project, frame and reach tests each update, so what it shows matches the release. Positions are
 * stored in project coordinates and drawn in scene coordinates, so each crossing goes through
 * ToProject or ToScene.
 */
#include "toolchain/components/pointtracertool/pointtracerlogic.h"

#include <algorithm>

#include <glm/geometric.hpp>

#include "configsettings/configmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustate.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "toolchain/components/drawcrosshair.h"
#include "toolchain/components/pointtracertool/pointtracertoolscene.h"
#include "toolchain/components/pointtracertool/timeframetool.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

constexpr float PLACE_PULSE = 1.0f;
// The trigger reads pulled beyond this (the controller's second axis).
constexpr float PULLED = 0.01f;

// The main project when it has its trace manager and its volume, else null.
BaseProject* TracedProject(const ToolchainTool* tool)
{
    // Callers use the trace manager and the volume of a returned project without testing them
    // again.
    BaseProject* project = TimeFrameTool::MainProject(tool);
    if (project == nullptr || project->GetPointTraceManager() == nullptr ||
        BaseProject::ToVoxelProject(project) == nullptr)
        return nullptr;
    return project;
}

bool TriggerPulled(const SB::VR::IControllerPtr& controller)
{
    if (!controller)
        return false;
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    // A controller that reports fewer than two axes counts as not pulled, and the size test keeps
    // the index in range.
    return axes.size() > 1 && axes[1].x > PULLED;
}

// The nearest stored point when it lies within the eraser's reach of p (project coordinates).
bool NearestWithinReach(const PointTraceManager& traces, BaseProject& project, const glm::vec3& p,
                        PointTraceManager::NearestPoint& nearest)
{
    // A negative frame means no point was found, so its position is not measured. The reach is in
    // scene units and is divided by the scale to compare in project units: at scale 2 the limit is
    // 0.005. A point exactly at the limit is out of reach.
    nearest = traces.GetNearestPoint(p);
    return nearest.frame >= 0 &&
           glm::distance(nearest.position, p) < PointTracerLogic::ERASE_REACH / TimeFrameTool::ProjectScale(project);
}

} // namespace

PointTracerLogic::PointTracerLogic(ToolchainTool* tool) : ToolComponent(tool) {}

PointTracerLogic::~PointTracerLogic() = default;

PointTracerToolScene* PointTracerLogic::Scene() const
{
    return GetSibling<PointTracerToolScene>();
}

bool PointTracerLogic::IsUnavailable()
{
    return TimeFrameTool::SingleFrame(m_tool);
}

void PointTracerLogic::Configure(const pugi::xml_node&)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    // The icons are kept as members because ToggleEraser and the show/hide button need them again
    // long after this call.
    m_eraseIcon = textures.GetTexture("erase.pvr", false);
    m_newIcon = textures.GetTexture("new.pvr", false);
    m_showIcon = textures.GetTexture("show.pvr", false);
    m_hideIcon = textures.GetTexture("hide.pvr", false);
    m_nextIcon = textures.GetTexture("next_icon.pvr", false);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", false);
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    if (radial == nullptr)
        return;
    TimeFrameTool::InstallFrameButtons(*radial, m_tool, m_nextIcon, m_previousIcon);
    radial->SetButtonIcon(RadialMenuComponent::SECTION_DOWN, m_eraseIcon);
    radial->SetButtonLabel(RadialMenuComponent::SECTION_DOWN, "Erase Mode");
    // The callback holds a bare this pointer, so the radial menu must not call it once this
    // component is destroyed.
    radial->SetButtonCallback(RadialMenuComponent::SECTION_DOWN, RadialMenuComponent::ON_SELECT,
                              [this] { ToggleEraser(); });
}

void PointTracerLogic::ToggleEraser()
{
    PointTracerToolScene* scene = Scene();
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    if (scene == nullptr || TimeFrameTool::MainProject(m_tool) == nullptr)
        return;
    // The eraser is recognised by its name here and by its id elsewhere; changing the name that
    // belongs to colour 7 would leave this switch unable to turn the eraser off.
    const bool erasing = scene->GetColorName() == "Eraser";
    if (erasing)
        scene->RestoreColor();
    else
        scene->SetColor(PointTracerToolScene::ERASER);
    // The button names the mode it switches to.
    if (radial != nullptr)
    {
        // The flag was read before the switch and so holds the old mode: if the hand was erasing,
        // it now draws and the button offers "Erase Mode" again.
        radial->SetButtonIcon(RadialMenuComponent::SECTION_DOWN, erasing ? m_eraseIcon : m_newIcon);
        radial->SetButtonLabel(RadialMenuComponent::SECTION_DOWN, erasing ? "Erase Mode" : "Draw Mode");
    }
}

bool PointTracerLogic::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    // The trigger is claimed at the press although nothing is placed yet; the work waits for the
    // release, so the user can aim with the dashed lines showing.
    if (button == TRIGGER)
        return true;
    // The show/hide button is installed anew at each touchpad press, and the press is then left
    // unclaimed by returning false.
    if (button == TOUCHPAD)
        if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
            TimeFrameTool::InstallShowHideButton(*radial, m_tool, &BaseProject::GetPointTraceManager, m_showIcon,
                                                 m_hideIcon);
    return false;
}

bool PointTracerLogic::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button != TRIGGER)
        return false;
    BaseProject* project = TracedProject(m_tool);
    PointTracerToolScene* scene = Scene();
    // Without a project or scene the release is not claimed and no key frame is stored.
    if (project == nullptr || scene == nullptr)
        return false;
    PointTraceManager& traces = *project->GetPointTraceManager();
    const VoxelProject* volume = BaseProject::ToVoxelProject(project);
    const glm::vec3 p = TimeFrameTool::ToProject(*project, GetPointerPosition(m_tool->m_controller));
    const int32_t colour = scene->GetColorId();
    if (colour == PointTracerToolScene::ERASER)
    {
        PointTraceManager::NearestPoint nearest;
        // The point found carries its own colour and frame, which may differ from the scene's
        // colour and the frame on show; both are needed to name the point to erase.
        if (NearestWithinReach(traces, *project, p, nearest))
            traces.ErasePoint(nearest.color, uint32_t(nearest.frame));
    }
    else
    {
        // A volume that has not shown a frame yet (-1) has only frame 0.
        const int32_t frame = std::max(volume->GetCurrentFrameId(), 0);
        traces.InsertPoint(colour, uint32_t(frame), p);
        if (controller)
            controller->Vibrate(PLACE_PULSE, 0);
    }
    // Stored after the change, so the key frame follows the new state. An eraser release with
    // nothing in reach also gets here.
    StoreWorldStateKeyFrame(m_tool->GetCore());
    return true;
}

void PointTracerLogic::Update(float)
{
    DrawPreview();
}

void PointTracerLogic::DrawPreview()
{
    BaseProject* project = TracedProject(m_tool);
    PointTracerToolScene* scene = Scene();
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    // Everything the drawing below dereferences is tested at once; only the sync object may still
    // be null.
    if (project == nullptr || scene == nullptr || renderer == nullptr || project->GetCountingPointManager() == nullptr)
        return;
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const PointTraceManager& traces = *project->GetPointTraceManager();
    const float r0 = traces.GetDefaultPointRadius();
    const glm::vec3 q = GetPointerPosition(m_tool->m_controller);
    const int32_t colour = scene->GetColorId();
    if (colour == PointTracerToolScene::ERASER)
    {
        renderer->AddVertex(q, r0, 255, 0, 0, 255);
        renderer->EndPoints();
        PointTraceManager::NearestPoint nearest;
        // The tip goes to project coordinates for the search and the point found comes back to
        // scene coordinates for drawing. Because the release uses the same reach test, the cross
        // marks the point it would take.
        if (NearestWithinReach(traces, *project, TimeFrameTool::ToProject(*project, q), nearest))
            DrawCrosshair(*renderer, sync, TimeFrameTool::ToScene(*project, nearest.position), 5.0f * r0, r0,
                          glm::ivec4(255, 0, 0, 255));
        return;
    }
    const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    // While a video is captured, neither the tip's point nor the dashed lines are drawn.
    if (keyFrames != nullptr && keyFrames->GetIsCapturing())
        return;
    const glm::ivec3 rgb = traces.GetColorByID(colour);
    if (TriggerPulled(m_tool->m_controller))
    {
        const VoxelProject* volume = BaseProject::ToVoxelProject(project);
        // The frame is bounded as in the release, so the lines lead to the neighbours of the frame
        // the new point will get.
        const uint32_t frame = uint32_t(std::max(volume->GetCurrentFrameId(), 0));
        // With points at frames 2 and 9 and frame 5 on show, lines run from both to the tip. At
        // either end of a trace one answer has a false first member and its line is left out.
        for (const PointTraceManager::PositionAnswer& neighbour :
             {traces.GetPositionLowerBoundAtFrame(colour, frame), traces.GetPositionUpperBoundAtFrame(colour, frame)})
            if (neighbour.first)
                renderer->DrawDashedLine(sync, TimeFrameTool::ToScene(*project, neighbour.second), q, 0.02f, 0.5f * r0,
                                         glm::ivec4(rgb, 100));
    }
    renderer->AddVertex(q, r0 * ConfigManager::GetFloatVariable("radiusMultiplier"), rgb.r, rgb.g, rgb.b, 255);
    if (sync != nullptr)
        sync->EndPoints();
    renderer->EndPoints();
}
