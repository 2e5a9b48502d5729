/*
 * Places, recolours, moves and erases counting points with the controller, and leads the user
 * through the questions that follow an automatic count. Button presses act at once on the current
 * project's point manager, whose state 1 means proofreading and switches both the trigger's edits
 * and the radial menu's content. Update runs each frame: it matches the eraser to the grip, draws
 * the pointer and lets PromptSteps open or close the questions. The tool scene holds the selected
 * colour, with the eraser as one of its values, while the two prompt flags here record which
 * question is open. Picking is done in project coordinates and drawing in scene coordinates.
 */
#include "toolchain/components/countingtool/countingtoollogic.h"

#include <glm/geometric.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "hud/hud.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustate.h"
#include "menustates/menustatemachine.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/countingtool/countingtoolmenuhandler.h"
#include "toolchain/components/countingtool/countingtoolscene.h"
#include "toolchain/components/drawcrosshair.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "vrwidgets/confettimanager.h"
#include "vrwidgets/confirmationprompt.h"

namespace
{

// Erase mode has no flag of its own: it is on when the scene's colour equals this value.
constexpr int32_t ERASER = CountingToolScene::ERASER;
// Id of a temporary point among the proof points.
constexpr int32_t TEMPORARY_POINT = -2;
const glm::ivec3 ERASER_RED(255, 0, 0);

// Takes a scene position into the project's own coordinates, in which points are stored and
// compared. The project must have a transformation; CurrentProject returns only projects that do.
glm::vec3 CountingToProject(VoxelProject& project, const glm::vec3& scene)
{
    return glm::vec3(project.GetTransformation()->GetInverseTransform() * glm::vec4(scene, 1.0f));
}

// Whether the manager's answer to "the nearest point" is a point. A new project's first point
// carries the id -1 that the answer also gives when there is no point, so the id cannot tell:
// with any point at all the nearest one is a point.
bool IsPoint(const CountingPointManager& manager, const CountingPointManager::ColorPoint&)
{
    return manager.GetTotalCount() > 0;
}

// The way back, needed to draw a stored point's marker where the user sees the point.
glm::vec3 CountingToScene(VoxelProject& project, const glm::vec3& local)
{
    return glm::vec3(project.GetTransformation()->GetTransform() * glm::vec4(local, 1.0f));
}

} // namespace

CountingToolLogic::CountingToolLogic(ToolchainTool* tool) : ToolComponent(tool) {}

CountingToolLogic::~CountingToolLogic() = default;

// Answers null for a project without a transformation too, so callers that get a project can use
// its transformation without another test.
VoxelProject* CountingToolLogic::CurrentProject() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    return project != nullptr && project->GetTransformation() != nullptr ? project : nullptr;
}

CountingPointManager* CountingToolLogic::Manager() const
{
    VoxelProject* project = CurrentProject();
    return project != nullptr ? project->GetCountingPointManager() : nullptr;
}

CountingToolScene* CountingToolLogic::Scene() const
{
    return GetSibling<CountingToolScene>();
}

// Converts the fixed picking distance from scene to project units, so the reach feels the same at
// any zoom: at scale 2 it is half of PICK_DISTANCE, at scale 0.5 twice. A scale of zero or less
// gives 0, and since callers test with "<", nothing is then near.
float CountingToolLogic::PickDistance(VoxelProject& project)
{
    const float scale = project.GetTransformation()->GetScale();
    return scale > 0.0f ? PICK_DISTANCE / scale : 0.0f;
}

// The icons are looked up once here; the menu fills only pass the stored pointers on.
void CountingToolLogic::Configure(const pugi::xml_node&)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_showIcon = textures.GetTexture("show.pvr", false);
    m_hideIcon = textures.GetTexture("hide.pvr", false);
    m_showOutsideIcon = textures.GetTexture("Counting_SHOWOutsideROI.pvr", false);
    m_hideOutsideIcon = textures.GetTexture("Counting_HIDEOutsideROI.pvr", false);
    m_nextIcon = textures.GetTexture("next_icon.pvr", false);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", false);
    m_cyanCheckIcon = textures.GetTexture("checkMarkCyan.pvr", false);
    m_magentaCheckIcon = textures.GetTexture("checkMarkMagenta.pvr", false);
}

// Only the trigger edits points and returns true. Grip and touchpad change the colour or the
// menu's content and return false, as does any press without a project or point manager.
bool CountingToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    VoxelProject* project = CurrentProject();
    CountingPointManager* manager = Manager();
    if (project == nullptr || manager == nullptr)
        return false;
    // A question of the prompt waits: only the prompt's own buttons act.
    if ((m_colorPromptShown || m_savePromptShown) && manager->GetState() == 0)
        return false;
    CountingToolScene* scene = Scene();
    const int32_t colour = scene != nullptr ? scene->GetColor() : 0;
    if (button == GRIP)
    {
        // FollowGrip makes the same test, so whichever runs first selects the eraser and the other
        // leaves it alone.
        if (scene != nullptr && colour != ERASER)
            scene->SetColor(ERASER);
        return false;
    }
    if (button == TOUCHPAD)
    {
        // The menu is refilled on each press because its labels and callbacks depend on the
        // manager's state and switches at that moment.
        if (manager->GetState() == 1)
            FillProofreadingRadialMenu();
        else
            FillRadialMenu();
        return false;
    }
    if (button != TRIGGER)
        return false;

    // From here on, tip, reach and point positions are all in project units and can be compared
    // directly.
    const glm::vec3 p = CountingToProject(*project, GetPointerPosition(controller));
    m_triggerPosition = p;
    const float reach = PickDistance(*project);
    if (manager->GetState() == 1)
        EditProofPoints(*manager, controller, p, reach);
    else
    {
        const CountingPointManager::ColorPoint nearest = manager->GetNearestPoint(p);
        // A point exactly at the reach is not near. With no points at all the first test fails, so
        // the position in the answer is not used.
        const bool near = IsPoint(*manager, nearest) && glm::distance(nearest.position, p) < reach;
        // Example with colour 2 selected and a point of colour 1 within reach: the trigger alone
        // turns that point into colour 2 where it stands, while with the thumb on the pad a new
        // point of colour 2 appears at the tip. If the near point already has colour 2, a further
        // point is added at the tip.
        if (colour == ERASER)
        {
            if (near)
                manager->ErasePoint(nearest);
        }
        else if (!near || nearest.color == colour)
            manager->InsertPoint(p, colour);
        else if (ControllerButtonState(controller, TOUCHPAD) != 0)
            manager->InsertPoint(p, colour); // the thumb on the pad: beside the other point
        else
        {
            // Recolour in place.
            manager->InsertPoint(nearest.position, colour);
            // The erased record is the copy taken before the insert, so it still carries the old
            // colour although both points now share one position.
            manager->ErasePoint(nearest);
        }
    }
    // Stored after the edit so that the key frame can hold its result. This runs on each handled
    // trigger press, even when the eraser found nothing in reach.
    StoreWorldStateKeyFrame(m_tool->GetCore());
    return true;
}

// The trigger's edit while proofreading. The nearest proof point may be a temporary point or a
// counting point, told apart by the id in the pair's first half; the second half is its position.
// The selected colour matters only as the eraser, because new points are temporary and moved
// points keep their colour.
void CountingToolLogic::EditProofPoints(CountingPointManager& manager, const SB::VR::IControllerPtr& controller,
                                        glm::vec3 p, float reach)
{
    CountingToolScene* scene = Scene();
    const int32_t colour = scene != nullptr ? scene->GetColor() : 0;
    std::pair<int, glm::vec3> proof = manager.GetNearestProofPoint(p);
    // With both lists empty the answer is a temporary point at the origin: never near unless
    // a point is there.
    const bool near = (manager.GetTempPointCount() > 0 || manager.GetTotalCount() > 0) &&
                      glm::distance(proof.second, p) < reach;
    if (colour == ERASER)
    {
        // Position and id go together, since temporary points share one id and cannot be told
        // apart by it.
        if (near)
            manager.EraseProofPoint(proof.second, proof.first);
        return;
    }
    // Holding the thumb on the pad forces a new point even beside an existing one, as it does
    // outside proofreading.
    if (!near || ControllerButtonState(controller, TOUCHPAD) != 0)
    {
        manager.AddTempPoint(p);
        return;
    }
    // A near temporary point is dragged to the tip instead of being duplicated.
    if (proof.first == TEMPORARY_POINT)
    {
        manager.MoveProofPoint(proof.second, p);
        return;
    }
    // A counting point moves to the tip with its colour.
    const CountingPointManager::ColorPoint nearest = manager.GetNearestPoint(p);
    // The old point must be looked up before this insert: afterwards the new point at p would
    // itself be the nearest and the erase would hit it.
    manager.InsertPoint(p, nearest.color);
    manager.ErasePoint(nearest);
}

// The edit was already made on the press, so releasing the trigger only reports the event as
// handled.
bool CountingToolLogic::OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (CurrentProject() == nullptr)
        return false;
    if (button == TRIGGER)
        return true;
    // Without a project this is not reached; FollowGrip then restores the colour on a later
    // Update.
    if (button == GRIP)
        if (CountingToolScene* scene = Scene())
            scene->RestoreColor();
    return false;
}

// Fills the menu used outside proofreading with two switches, for showing points and for showing
// those outside the region of interest. Each callback captures the switch value read now and sets
// its opposite, which keeps label and effect in step: if points are shown, the label is "Hide
// Points" and selecting it sets false.
void CountingToolLogic::FillRadialMenu()
{
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    CountingPointManager* manager = Manager();
    if (radial == nullptr || manager == nullptr)
        return;
    const bool show = manager->GetShowCount();
    const bool outside = manager->GetShowOutsideROI();
    Core* core = m_tool->GetCore();
    radial->SetButtonIcon(RadialMenuComponent::SECTION_DOWN, nullptr);
    radial->SetButtonCallback(RadialMenuComponent::SECTION_DOWN, RadialMenuComponent::ON_SELECT, nullptr);
    radial->SetButtonLabel(RadialMenuComponent::SECTION_DOWN, "");

    // The bound project's points follow the current project's switches.
    const auto bound = [core]() -> CountingPointManager* {
        // This runs when an entry is selected, so a project bound after the menu was filled is
        // still followed.
        if (core == nullptr || !core->HasBoundProject() || core->GetProject() == nullptr)
            return nullptr;
        return core->GetProject()->GetCountingPointManager();
    };
    radial->SetButtonIcon(RadialMenuComponent::SECTION_UP, show ? m_hideIcon : m_showIcon);
    radial->SetButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT,
                              [manager, show, bound] {
                                  // The comparison with the manager avoids setting the switch
                                  // twice when the current project is also the main one.
                                  manager->SetShowCount(!show, {true, true});
                                  if (CountingPointManager* other = bound(); other != nullptr && other != manager)
                                      other->SetShowCount(!show, {true, true});
                              });
    radial->SetButtonLabel(RadialMenuComponent::SECTION_UP, show ? "Hide Points" : "Show Points");

    radial->SetButtonIcon(RadialMenuComponent::SECTION_LEFT, outside ? m_hideOutsideIcon : m_showOutsideIcon);
    radial->SetButtonCallback(RadialMenuComponent::SECTION_LEFT, RadialMenuComponent::ON_SELECT,
                              [manager, outside, bound] {
                                  manager->SetShowOutsideROI(!outside, {true, true});
                                  if (CountingPointManager* other = bound(); other != nullptr && other != manager)
                                      other->SetShowOutsideROI(!outside, {true, true});
                              });
    radial->SetButtonLabel(RadialMenuComponent::SECTION_LEFT,
                           outside ? "Hide Points Outside ROI" : "Show Points Outside ROI");
}

// Fills the menu used while proofreading: right goes to the next region and left to the previous
// one.
void CountingToolLogic::FillProofreadingRadialMenu()
{
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    if (radial == nullptr)
        return;
    Core* core = m_tool->GetCore();
    // The callbacks look the project up when they run: it may have changed since.
    const auto proofreader = [core]() -> CountProofreader* {
        VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
        return project != nullptr ? project->GetCountProofreader() : nullptr;
    };
    radial->SetButtonIcon(RadialMenuComponent::SECTION_RIGHT, m_nextIcon);
    radial->SetButtonCallback(RadialMenuComponent::SECTION_RIGHT, RadialMenuComponent::ON_SELECT,
                              [core, proofreader] {
                                  CountProofreader* reader = proofreader();
                                  // NextRegion returning false means there is no further region,
                                  // and only then do the message and confetti follow. A missing
                                  // proofreader ends the callback quietly.
                                  if (reader == nullptr || reader->NextRegion())
                                      return;
                                  if (HUD* hud = core->GetHUD())
                                      hud->ShowMessage("Finished! Use menu to save.", 3000);
                                  if (ConfettiManager* confetti = core->GetConfettiManager())
                                      confetti->Spawn();
                              });
    radial->SetButtonLabel(RadialMenuComponent::SECTION_RIGHT, "Next Region");
    radial->SetButtonIcon(RadialMenuComponent::SECTION_LEFT, m_previousIcon);
    radial->SetButtonCallback(RadialMenuComponent::SECTION_LEFT, RadialMenuComponent::ON_SELECT, [proofreader] {
        if (CountProofreader* reader = proofreader())
            reader->PreviousRegion();
    });
    radial->SetButtonLabel(RadialMenuComponent::SECTION_LEFT, "Previous Region");
    // The up section may still hold the show/hide switch from FillRadialMenu, so it is emptied
    // along with the down section.
    for (int32_t section : {RadialMenuComponent::SECTION_UP, RadialMenuComponent::SECTION_DOWN})
    {
        radial->SetButtonIcon(section, nullptr);
        radial->SetButtonCallback(section, RadialMenuComponent::ON_SELECT, nullptr);
        radial->SetButtonLabel(section, "");
    }
}

// Compares the grip's actual state with the selected colour each frame. This corrects the eraser
// when a press or release did not take effect in the button handlers, for instance because no
// project was loaded or a prompt was waiting.
void CountingToolLogic::FollowGrip()
{
    CountingToolScene* scene = Scene();
    if (scene == nullptr)
        return;
    const bool pressed = ControllerButtonPressed(m_tool->m_controller, GRIP);
    if (pressed && scene->GetColor() != ERASER)
        scene->SetColor(ERASER);
    else if (!pressed && scene->GetColor() == ERASER)
        scene->RestoreColor();
}

// The order matters: the grip is followed even without a project, the prompt flags are cleared
// before anything reads them, and the questions come last. An early return skips all later steps.
void CountingToolLogic::Update(float)
{
    if (m_tool == nullptr)
        return;
    FollowGrip();
    CountingPointManager* manager = Manager();
    // Only the flags are reset here. If a later project still has a question pending, PromptSteps
    // sees the flag down and opens the prompt again.
    if (CurrentProject() == nullptr)
    {
        m_colorPromptShown = false;
        m_savePromptShown = false;
        return;
    }
    if (manager == nullptr)
        return;
    // Proofreading suspends the questions; one that is still pending afterwards is asked anew.
    if (manager->GetState() == 1)
    {
        m_colorPromptShown = false;
        m_savePromptShown = false;
    }
    Core* core = m_tool->GetCore();
    // During a capture neither the pointer marks nor the prompts and their messages may get into
    // the video, so both are skipped.
    if (KeyFrameManager* keyFrames = core->GetKeyFrameManager(); keyFrames != nullptr && keyFrames->GetIsCapturing())
        return;
    CountingToolScene* scene = Scene();
    if (scene != nullptr && scene->GetColor() == ERASER)
    {
        DrawEraserCrosshairs();
        m_tool->m_labelState = 1;
    }
    else
    {
        DrawPointerPreview();
        m_tool->m_labelState = 0;
    }
    PromptSteps();
}

// Gathers what the two drawing methods need, all or nothing: if project, manager or renderer is
// missing, an empty Pen is returned, so callers test just the renderer. The sync may still be null
// and has to be checked separately.
CountingToolLogic::Pen CountingToolLogic::PenAtTip() const
{
    Pen pen;
    pen.project = CurrentProject();
    pen.manager = Manager();
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    pen.renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    if (pen.project == nullptr || pen.manager == nullptr || pen.renderer == nullptr)
        return Pen();
    pen.sync = core->GetUserGeometrySync();
    pen.tip = GetPointerPosition(m_tool->m_controller);
    return pen;
}

// Shows at the tip what the tool would act with, in the selected colour: a sphere of the automatic
// counter's kernel size while the menu is open on its automated tab, otherwise a point of the size
// set for counting points.
void CountingToolLogic::DrawPointerPreview()
{
    const Pen pen = PenAtTip();
    if (pen.renderer == nullptr)
        return;
    VoxelProject* project = pen.project;
    CountingPointManager* manager = pen.manager;
    GeometryRenderer* renderer = pen.renderer;
    UserGeometrySync* sync = pen.sync;
    const glm::vec3 tip = pen.tip;
    Core* core = m_tool->GetCore();
    CountingToolScene* scene = Scene();
    const glm::ivec3 colour = CountingPointManager::GetColorByID(scene != nullptr ? scene->GetColor() : 0);
    const MenuStateMachine* menus = core->GetMenuStateMachine();
    const CountingToolMenuHandler* handler = GetSibling<CountingToolMenuHandler>();
    if (menus != nullptr && menus->IsMenuOpen() && handler != nullptr &&
        handler->GetCurrentTab() == CountingToolMenuHandler::TAB_AUTOMATED)
    {
        // The size of the automatic counter's kernel.
        const float radius =
            project->GetTransformation()->GetScale() * ConfigManager::GetFloatVariable("autoCountKernel") * 0.5f;
        // The radius is half the kernel size brought to scene scale: a kernel of 10 at scale 0.01
        // gives 0.05.
        renderer->AddVertex(tip, radius, colour.r, colour.g, colour.b, 255);
        if (sync != nullptr)
            sync->EndPoints();
        // The same kind of vertex becomes a sphere or a point depending on which End call closes
        // the batch.
        renderer->EndSWCSpheres();
        return;
    }
    const float size = manager->GetDefaultPointRadius() * ConfigManager::GetFloatVariable("radiusMultiplier");
    renderer->AddVertex(tip, size, colour.r, colour.g, colour.b, 255);
    if (sync != nullptr)
        sync->EndPoints();
    renderer->EndPoints();
}

// Draws one crosshair at the tip and a second on the point that a trigger press would erase. The
// lookup and reach repeat those of OnButtonPress and EditProofPoints; a change to one must be made
// in the others, or the mark would show the wrong point.
void CountingToolLogic::DrawEraserCrosshairs()
{
    const Pen pen = PenAtTip();
    if (pen.renderer == nullptr)
        return;
    VoxelProject* project = pen.project;
    CountingPointManager* manager = pen.manager;
    const glm::vec3 tip = pen.tip;
    DrawCrosshair(*pen.renderer, pen.sync, tip, 0.01f, 0.001f, ERASER_RED);
    glm::vec3 p = CountingToProject(*project, tip);
    const float reach = PickDistance(*project);
    bool found = false;
    glm::vec3 candidate(0.0f);
    if (manager->GetState() == 1)
    {
        found = manager->GetTempPointCount() > 0 || manager->GetTotalCount() > 0;
        if (found)
            candidate = manager->GetNearestProofPoint(p).second;
    }
    else
    {
        const CountingPointManager::ColorPoint nearest = manager->GetNearestPoint(p);
        found = IsPoint(*manager, nearest);
        candidate = nearest.position;
    }
    // The distance is compared in project units, but the crosshair is drawn in the scene, hence
    // the conversion back.
    if (found && glm::distance(candidate, p) < reach)
        DrawCrosshair(*pen.renderer, pen.sync, CountingToScene(*project, candidate), 0.01f, 0.001f, ERASER_RED);
}

// Asks which of two temporary point lists to keep. The buttons leave m_colorPromptShown alone;
// PromptSteps lowers it once the manager no longer reports the choice as pending.
void CountingToolLogic::ShowColorChoicePrompt(bool open)
{
    ConfirmationPrompt* prompt = PromptFor(open, m_colorPromptShown);
    if (prompt == nullptr)
        return;
    Core* core = m_tool->GetCore();
    // Project and manager are looked up when a button is pressed, and a press after the choice has
    // ended does nothing.
    const auto choose = [core](bool keepNewest) {
        VoxelProject* project = core->GetCurrentProject();
        CountingPointManager* manager = project != nullptr ? project->GetCountingPointManager() : nullptr;
        if (manager != nullptr && manager->GetDrawLastTempPoints())
            manager->ChooseTempPointsList(keepNewest);
    };
    // Magenta stands for the newest list (true), cyan for the other one (false). Text, icon and
    // argument must stay matched.
    prompt->BindFirstButton([choose] { choose(true); });
    prompt->SetFirstIcon(m_magentaCheckIcon);
    prompt->SetFirstText("Magenta Points");
    prompt->BindSecondButton([choose] { choose(false); });
    prompt->SetSecondIcon(m_cyanCheckIcon);
    prompt->SetSecondText("Cyan Points");
    prompt->Show(true);
}

// Asks whether to keep the temporary points. As with the colour question, the flag is lowered by
// PromptSteps and not by the buttons.
void CountingToolLogic::ShowSavePrompt(bool open)
{
    ConfirmationPrompt* prompt = PromptFor(open, m_savePromptShown);
    if (prompt == nullptr)
        return;
    Core* core = m_tool->GetCore();
    const auto finish = [core](bool commit) {
        VoxelProject* project = core->GetCurrentProject();
        CountingPointManager* manager = project != nullptr ? project->GetCountingPointManager() : nullptr;
        if (manager == nullptr || !manager->GetDrawTempPoints())
            return;
        // True saves the points and false drops them; the automatic counter is reset in both
        // cases.
        manager->ClearTempPoints(commit);
        project->ResetAutoCounter();
    };
    prompt->BindFirstButton([finish] { finish(true); });
    prompt->SetFirstText("Save Points");
    prompt->BindSecondButton([finish] { finish(false); });
    prompt->SetSecondText("Discard Points");
    prompt->Show(false);
}

// Common start of both prompts. It records the new state in the caller's flag first, even if no
// prompt object exists, so PromptSteps does not try to open it again each frame. Closing yields
// null, which makes the caller stop before binding any buttons.
ConfirmationPrompt* CountingToolLogic::PromptFor(bool open, bool& shown)
{
    shown = open;
    if (!open)
    {
        CloseRadialMenu();
        return nullptr;
    }
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    return core != nullptr ? core->GetConfirmationPrompt() : nullptr;
}

// Sends the release straight to the radial menu, so this class's own button handler takes no part.
// Without a controller nothing is sent.
void CountingToolLogic::CloseRadialMenu()
{
    // The radial menu that a touchpad press opened under the prompt is closed by a release.
    if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>(); radial != nullptr && m_tool->m_controller)
        radial->OnButtonUnpress(m_tool->m_controller, nullptr, TOUCHPAD);
}

// Moves the questions on by comparing what the manager reports with the two flags. The colour
// question goes first, and the save question is reached only once it is settled. Example: a
// pending choice opens the colour prompt in one frame and repeats its message in the following
// ones; when the choice ends, that flag is lowered and, if temporary points are still drawn, the
// save prompt opens in the same call.
void CountingToolLogic::PromptSteps()
{
    CountingPointManager* manager = Manager();
    if (manager == nullptr)
        return;
    HUD* hud = m_tool->GetCore()->GetHUD();
    const bool last = manager->GetDrawLastTempPoints();
    const bool temporary = manager->GetDrawTempPoints();
    const bool counting = manager->GetState() != 1;
    const size_t count = manager->GetTempPointCount();
    if (last && m_colorPromptShown && counting)
    {
        if (hud != nullptr)
            hud->ShowFrameMessage("Which color looks better?");
        return;
    }
    if (last && !m_colorPromptShown && counting)
    {
        ShowColorChoicePrompt(true);
        return;
    }
    // There is no return after this close, so the save question can follow without waiting a
    // frame.
    if (!last && m_colorPromptShown)
        ShowColorChoicePrompt(false);
    if (m_colorPromptShown)
        return;
    if (temporary && m_savePromptShown && counting)
    {
        // With no points found there is nothing to save, so the question is not shown; the hint
        // given on opening stands in for it.
        if (count > 0 && hud != nullptr)
            hud->ShowFrameMessage("Would you like to save these points?");
        return;
    }
    if (temporary && !m_savePromptShown && counting)
    {
        ShowSavePrompt(true);
        // The prompt opens for an empty result as well, with a three-second hint in place of the
        // question.
        if (count == 0 && hud != nullptr)
            hud->ShowMessage("Please adjust shader settings and try again.", 3000);
        return;
    }
    // Reached once the temporary points are gone, whether saved, discarded or removed in some
    // other way.
    if (!temporary && m_savePromptShown)
        ShowSavePrompt(false);
}
