/*
 * Turns trigger, grip and panel input into arrow and box decorations, steered by one mode number.
 * Presses move the mode from idle to started, and the release of a second short press stores the
 * decoration and returns to idle. Update does what depends on time or polling: the hold that
 * cancels, a pending change of kind, a grip found up and selection at the pointer. The sibling
 * scene draws only what its flags say, so the handlers here tell it when a preview starts or ends.
 */
#include "toolchain/components/decoratortool/decoratortoollogic.h"

#include "core/core.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "menustates/menustate.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/decoratortool/decoratortoolmenuhandler.h"
#include "toolchain/components/decoratortool/decoratortoolscene.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"

namespace
{

// Haptic strengths of a cancelled placement and of a changed kind.
constexpr float CANCEL_PULSE = 2.0f;
constexpr float KIND_PULSE = 1.0f;

} // namespace

DecoratorToolLogic::DecoratorToolLogic(ToolchainTool* tool) : ToolComponent(tool) {}

DecoratorToolLogic::~DecoratorToolLogic() = default;

// A project without a transformation counts as no project, which is why the handlers read its
// scale unchecked. A non-null result also proves that the tool and its core exist.
VoxelProject* DecoratorToolLogic::CurrentProject() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    return project != nullptr && project->GetTransformation() != nullptr ? project : nullptr;
}

DecoratorToolManager* DecoratorToolLogic::Manager() const
{
    VoxelProject* project = CurrentProject();
    return project != nullptr ? project->GetDecoratorToolManager() : nullptr;
}

DecoratorToolScene* DecoratorToolLogic::Scene() const
{
    return GetSibling<DecoratorToolScene>();
}

// The left section starts as "Box Mode" because the initial mode places arrows. The upper section
// is not filled here, since its text depends on the project; a touchpad press fills it.
void DecoratorToolLogic::Configure(const pugi::xml_node&)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_showIcon = textures.GetTexture("show.pvr", false);
    m_hideIcon = textures.GetTexture("hide.pvr", false);
    m_arrowIcon = textures.GetTexture("Decorator_Arrow.pvr", false);
    m_boxIcon = textures.GetTexture("Decorator_Box.pvr", false);
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    if (radial == nullptr)
        return;
    radial->SetButtonLabel(RadialMenuComponent::SECTION_CENTER, "Cancel");
    radial->SetButtonIcon(RadialMenuComponent::SECTION_LEFT, m_boxIcon);
    radial->SetButtonCallback(RadialMenuComponent::SECTION_LEFT, RadialMenuComponent::ON_SELECT,
                              [this] { ToggleModeFromRadial(); });
    radial->SetButtonLabel(RadialMenuComponent::SECTION_LEFT, "Box Mode");
}

void DecoratorToolLogic::SetMenuBoxChoice(bool box)
{
    m_modeTogglePending = box != m_menuBoxChoice;
    m_menuBoxChoice = box;
}

// Entering keeps the kind but not the progress: DM_BOX_STARTED (3) becomes DM_SELECT_BOX (5), and
// leaving gives DM_BOX (2), so the first point has to be placed again.
void DecoratorToolLogic::ToggleSelectionMode()
{
    DecoratorToolScene* scene = Scene();
    // The comparison in the first group relies on the arrow placing modes having the lowest
    // numbers, 0 and 1. Renumbering the modes would send a kind to the wrong selection mode.
    switch (m_mode)
    {
    case DM_ARROW:
    case DM_ARROW_STARTED:
    case DM_BOX:
    case DM_BOX_STARTED:
        // A first point placed is dropped.
        m_mode = m_mode <= DM_ARROW_STARTED ? DM_SELECT_ARROW : DM_SELECT_BOX;
        m_longPressRunning = false;
        m_placedThisPress = false;
        m_pressTimer = 0.0f;
        if (scene != nullptr)
        {
            scene->SetShowSelectCross(true);
            scene->ClearPreview();
        }
        break;
    case DM_SELECT_ARROW:
    case DM_SELECT_BOX:
        m_mode = m_mode == DM_SELECT_ARROW ? DM_ARROW : DM_BOX;
        if (scene != nullptr)
            scene->SetShowSelectCross(false);
        break;
    default:
        break;
    }
    if (m_tool != nullptr)
        m_tool->m_labelState = IsSelecting() ? 1 : 0;
}

bool DecoratorToolLogic::GripToggles(int32_t button, bool pressed)
{
    // The press enters selection and the release leaves it. A release that comes after an
    // update already left selection (the grip found up) must not enter it again.
    if (button != GRIP)
        return false;
    if (pressed != IsSelecting())
        ToggleSelectionMode();
    return true;
}

// Selection survives a reset, because leaving it is the job of ToggleSelectionMode, which also
// hides the cross. The scene's preview is not touched here, so callers clear it themselves.
void DecoratorToolLogic::ResetPlacement()
{
    if (!IsSelecting())
    {
        m_mode = DM_ARROW;
        m_menuBoxChoice = false;
    }
    m_longPressRunning = false;
    m_placedThisPress = false;
    m_modeTogglePending = false;
    m_pressTimer = 0.0f;
}

void DecoratorToolLogic::Reset()
{
    ResetPlacement();
}

void DecoratorToolLogic::SyncMenu()
{
    if (DecoratorToolMenuHandler* handler = GetSibling<DecoratorToolMenuHandler>())
        handler->SyncToMode(m_mode);
}

void DecoratorToolLogic::ToggleModeFromRadial()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr || core->GetProject() == nullptr || IsSelecting())
        return;
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    const bool toBox = m_mode == DM_ARROW || m_mode == DM_ARROW_STARTED;
    if (toBox)
        m_mode = DM_BOX;
    else
        m_mode = m_mode == DM_BOX ? DM_ARROW : DM_ARROW_STARTED;
    // The button always offers the other kind.
    if (radial != nullptr)
    {
        radial->SetButtonIcon(RadialMenuComponent::SECTION_LEFT, toBox ? m_arrowIcon : m_boxIcon);
        radial->SetButtonLabel(RadialMenuComponent::SECTION_LEFT, toBox ? "Arrow Mode" : "Box Mode");
    }
    SyncMenu();
}

void DecoratorToolLogic::FillShowHideButton()
{
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    VoxelProject* project = CurrentProject();
    DecoratorToolManager* manager = Manager();
    if (radial == nullptr || manager == nullptr)
        return;
    const bool shown = manager->GetIsShowingDecorations();
    Core* core = m_tool->GetCore();
    radial->SetButtonIcon(RadialMenuComponent::SECTION_UP, shown ? m_hideIcon : m_showIcon);
    radial->SetButtonLabel(RadialMenuComponent::SECTION_UP, shown ? "Hide Decorations" : "Show Decorations");
    // The wanted state is fixed when the button is filled, so both projects end up equal even if
    // they differed before. Core and project are captured as bare pointers and must still exist
    // when the entry is selected.
    radial->SetButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT, [core, project, shown] {
        if (core->HasBoundProject())
            if (VoxelProject* attached = core->GetAttachedProject())
                if (DecoratorToolManager* other = attached->GetDecoratorToolManager())
                    other->SetIsShowingDecorations(!shown);
        if (DecoratorToolManager* own = project->GetDecoratorToolManager())
            own->SetIsShowingDecorations(!shown);
    });
}

bool DecoratorToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    VoxelProject* project = CurrentProject();
    if (project == nullptr || button == TOUCHPAD)
    {
        if (project != nullptr)
            FillShowHideButton();
        return false;
    }
    if (button != TRIGGER)
        return GripToggles(button, true);
    // The point is in project coordinates, so it keeps its place in the project if that is moved
    // or scaled between the two presses.
    const glm::vec4 p(GetPointerPositionInProject(m_tool->m_controller ? m_tool->m_controller : controller), 1.0f);
    DecoratorToolScene* scene = Scene();
    switch (m_mode)
    {
    case DM_ARROW:
    case DM_BOX:
        m_firstPoint = p;
        if (scene != nullptr)
        {
            if (m_mode == DM_ARROW)
                scene->SetArrowStart(p);
            else
                scene->SetBoxStart(p);
            // The scene compares this scale with the current one to size the preview. Setting the
            // pointer as well makes the preview start with no length.
            scene->SetStartScale(project->GetTransformation()->GetScale());
            scene->SetPointer(p);
        }
        m_mode = m_mode == DM_ARROW ? DM_ARROW_STARTED : DM_BOX_STARTED;
        // Without this mark the release of the same press would find a started mode and a timer of
        // 0, and would place the second point at once.
        m_placedThisPress = true;
        break;
    case DM_ARROW_STARTED:
    case DM_BOX_STARTED:
        m_longPressRunning = true;
        m_pressTimer = 0.0f;
        break;
    default:
        if (DecoratorToolManager* manager = Manager())
        {
            manager->DeleteSelectedArrows();
            manager->DeleteSelectedBoxes();
        }
        break;
    }
    StoreWorldStateKeyFrame(m_tool->GetCore());
    return true;
}

bool DecoratorToolLogic::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    VoxelProject* project = CurrentProject();
    if (project == nullptr)
        return false;
    if (button != TRIGGER)
        return GripToggles(button, false);
    if (m_placedThisPress)
    {
        // The press that placed the first point ends here.
        m_placedThisPress = false;
        return false;
    }
    // After a cancelled hold Update has already returned to DM_ARROW or DM_BOX, so the late
    // release stores nothing, even with the timer at exactly 0.75.
    if (m_pressTimer <= LONG_PRESS && (m_mode == DM_ARROW_STARTED || m_mode == DM_BOX_STARTED))
    {
        DecoratorToolScene* scene = Scene();
        DecoratorToolManager* manager = Manager();
        const glm::vec4 p(GetPointerPositionInProject(m_tool->m_controller ? m_tool->m_controller : controller), 1.0f);
        const float scale = project->GetTransformation()->GetScale();
        if (scene != nullptr)
            scene->ClearPreview();
        // Dividing by the project scale turns the wheel's radius into project units: 0.01 at scale
        // 2 is stored as 0.005. Without a scene, or with a scale of 0 or less, the radius is 0.
        const float radius = scene != nullptr && scale > 0.0f ? scene->GetSizeRadius() / scale : 0.0f;
        const glm::ivec4 colour = scene != nullptr ? scene->GetColor() : glm::ivec4(240, 0, 15, 255);
        if (m_mode == DM_ARROW_STARTED)
        {
            if (manager != nullptr)
                manager->PushArrow(m_firstPoint, p, radius, colour);
            m_mode = DM_ARROW;
        }
        else
        {
            if (manager != nullptr)
                manager->PushBox(m_firstPoint, p, radius, colour);
            m_mode = DM_BOX;
        }
        StoreWorldStateKeyFrame(m_tool->GetCore());
    }
    m_pressTimer = 0.0f;
    m_longPressRunning = false;
    return false;
}

void DecoratorToolLogic::Update(float dt)
{
    if (m_tool == nullptr)
        return;
    // Polling catches a release that the event handler did not act on, such as one made without a
    // current project, where OnButtonUnpress returns early.
    if (!ControllerButtonPressed(m_tool->m_controller, GRIP) && IsSelecting())
        ToggleSelectionMode();
    DecoratorToolScene* scene = Scene();
    if (CurrentProject() == nullptr)
    {
        ResetPlacement();
        if (scene != nullptr)
            scene->ClearPreview();
        return;
    }
    if (m_longPressRunning)
    {
        m_pressTimer += dt;
        // With frames of 0.25 s the third one reaches the limit. The kind is kept, so the next
        // press places a new first point.
        if (m_pressTimer >= LONG_PRESS)
        {
            m_longPressRunning = false;
            if (scene != nullptr)
                scene->ClearPreview();
            if (m_tool->m_controller)
                m_tool->m_controller->Vibrate(CANCEL_PULSE, 0);
            if (m_mode == DM_ARROW_STARTED)
                m_mode = DM_ARROW;
            else if (m_mode == DM_BOX_STARTED)
                m_mode = DM_BOX;
        }
    }
    // A change of kind during a placement keeps the first point: DM_ARROW_STARTED becomes
    // DM_BOX_STARTED and the scene starts a box there. The hold was handled above, so a cancel in
    // the same frame first gives DM_ARROW and then DM_BOX.
    if (m_modeTogglePending)
    {
        if (m_tool->m_controller)
            m_tool->m_controller->Vibrate(KIND_PULSE, 0);
        m_modeTogglePending = false;
        switch (m_mode)
        {
        case DM_ARROW:
            m_mode = DM_BOX;
            break;
        case DM_ARROW_STARTED:
            m_mode = DM_BOX_STARTED;
            if (scene != nullptr)
                scene->SetBoxStart(m_firstPoint);
            break;
        case DM_BOX:
            m_mode = DM_ARROW;
            break;
        case DM_BOX_STARTED:
            m_mode = DM_ARROW_STARTED;
            if (scene != nullptr)
                scene->SetArrowStart(m_firstPoint);
            break;
        case DM_SELECT_ARROW:
            m_mode = DM_SELECT_BOX;
            break;
        case DM_SELECT_BOX:
            m_mode = DM_SELECT_ARROW;
            break;
        default:
            break;
        }
        SyncMenu();
    }
    else if (IsSelecting())
    {
        // Arrows and boxes are both tested at the tip, whichever kind the selecting mode carries,
        // since a trigger press deletes the selected ones of both.
        if (DecoratorToolManager* manager = Manager())
        {
            const glm::vec4 tip(GetPointerPositionInProject(m_tool->m_controller), 1.0f);
            manager->SelectArrow(tip);
            manager->SelectBox(tip);
        }
    }
    if (scene != nullptr)
        scene->SetShowPointerSphere(m_mode == DM_ARROW || m_mode == DM_BOX);
}
