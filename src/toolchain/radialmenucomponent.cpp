/*
 * Runs a hand's menu from button events and a per-frame update. A touchpad press fixes the menu's
 * centre and frame at the hand and shows the view; from then on Update tests the hand against the
 * four spheres, turns a change of section into leave and enter callbacks, draws the guide lines
 * and publishes the state. The release handlers run the select callback and hide the view. Whether
 * the menu is open is read back from the virtual display each time, so the handlers and Update
 * share that one answer.
 */
#include "toolchain/radialmenucomponent.h"

#include <cmath>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/materiallibrary.h"
#include "sbframework/sbscene/sbmaterial.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/swipecontrolcomponent.h"
#include "toolchain/toolchaintool.h"
#include "virtualdisplay/virtualdisplay.h"
#include "toolchain/components/controllerbuttons.h"

// The position in this array is the section number that GetSectionIndex returns, so the order must
// match SECTION_UP to SECTION_CENTER.
const std::array<std::string, 5> RadialSectionSuffixes = {"_up", "_down", "_left", "_right", "_center"};

namespace
{

// One phase for every dashed line of the process: it advances once per call.
float s_dashPhase = 0.0f;

constexpr const char* FALLBACK_ICON = "blank.pvr";
constexpr const char* ICON_VERTEX = "SpriteTexturedUndoGamma.vs";
constexpr const char* ICON_FRAGMENT = "SpriteTexturedUndoGamma.fs";
constexpr const char* ICON_MATERIAL = "Radial Icon Material";

} // namespace

// The pattern repeats every 0.06 units, a dash and a gap, and the phase is how far it has slid
// from `from`. Above 0.03 the front of the line also shows the tail of the dash still ahead of the
// gap. With a phase of 0.04 that tail covers 0 to 0.01, and full dashes follow at 0.04 to 0.07,
// 0.10 to 0.13 and so on.
void DrawMarchingDashedLine(GeometryRenderer& renderer, const glm::vec3& from, const glm::vec3& to, float width,
                            const glm::ivec4& colour, float dt, bool fade)
{
    const float length = glm::length(to - from);
    // Must come before the division, which would give a NaN direction for two equal points. The
    // phase does not advance on this path.
    if (!(length > 0.0f) || !std::isfinite(length))
        return;
    const glm::vec3 dir = (to - from) / length;
    const glm::vec3 step = 0.03f * dir;
    s_dashPhase += 0.01f * dt;
    auto alpha = [&](const glm::vec3& v) { return fade ? int(255.0f * glm::length(v - to) * length) : colour.a; };
    glm::vec3 start;
    if (s_dashPhase > 0.06f)
    {
        // A full period has passed, so starting again at zero continues the same picture.
        s_dashPhase = 0.0f;
        start = from;
    }
    else if (s_dashPhase > 0.03f)
    {
        const glm::vec3 end = from + (s_dashPhase - 0.03f) * dir;
        renderer.AddVertex(from, width, colour.r, colour.g, colour.b, alpha(from));
        renderer.AddVertex(end, width, colour.r, colour.g, colour.b, alpha(end));
        renderer.EndLines();
        start = from + s_dashPhase * dir;
    }
    else
        start = from + s_dashPhase * dir;
    // For a point on the segment the distances to both ends add up to the length; past the end
    // they add up to more. With a length of 0.10, a point at 0.12 gives 0.12 + 0.02 = 0.14 and
    // counts as off.
    auto offSegment = [&](const glm::vec3& p) {
        return std::fabs(length - (glm::length(p - from) + glm::length(p - to))) > 1.1920929e-7f;
    };
    // Fifty periods of 0.06 cover 3 units: this bounds the vertex count, and a longer line is
    // drawn only over about its first 3 units.
    for (int dash = 0; dash < 50; ++dash)
    {
        const glm::vec3 s = start;
        const glm::vec3 e = s + step;
        if (offSegment(s))
            break;
        // The last dash is cut at `to`, so that it does not stick out beyond the end.
        const glm::vec3 clamped = offSegment(e) ? to : e;
        renderer.AddVertex(s, width, colour.r, colour.g, colour.b, alpha(s));
        renderer.AddVertex(clamped, width, colour.r, colour.g, colour.b, alpha(clamped));
        renderer.EndLines();
        start = s + 2.0f * step;
    }
}

// The spheres live in a scene of their own, so the hit test in Update meets nothing but the
// sections. Without a tool, core, menus or template the panel stays null, and the members that use
// it test for that.
RadialMenuComponent::RadialMenuComponent(ToolchainTool* tool)
    : ToolComponent(tool), m_sphereScene(std::make_unique<ObjectScene>())
{
    for (std::shared_ptr<InteractivePoint>& sphere : m_spheres)
    {
        sphere = std::make_shared<InteractivePoint>();
        sphere->SetRadius(SPHERE_RADIUS);
        sphere->m_isEnabled = false;
        m_sphereScene->AddObject(sphere, "Default");
    }
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    const MenuStateMachine* menus = core != nullptr ? core->GetMenuStateMachine() : nullptr;
    if (const SB::GUIElement* panel = menus != nullptr ? menus->GetRadialMenuTemplate() : nullptr)
        m_panel.reset(panel->Clone());
}

// Defined here because the unique_ptr members point to types the header only declares, and
// deleting them needs the full types.
RadialMenuComponent::~RadialMenuComponent() = default;

// The held controller decides the hand; the tool's own setting counts only without one, and a
// missing tool reads as left. View, and through it IsOpen and Hide, depend on this answer.
bool RadialMenuComponent::Right() const
{
    if (m_tool == nullptr)
        return false;
    return m_tool->m_controller != nullptr ? m_tool->m_controller->IsRightHand() : m_tool->m_isRightHand;
}

bool RadialMenuComponent::IsOpen() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    const VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr;
    return display != nullptr && display->IsViewVisible(View());
}

// Only the view changes. The current section and the two press marks stay as they are, so each
// caller resets what it must, and no leave callback runs here.
void RadialMenuComponent::Hide()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr)
        display->SetViewVisible(View(), false);
}

// The menus receive a raw pointer; the component goes on owning the panel.
void RadialMenuComponent::RegisterPanel(bool right)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    MenuStateMachine* menus = core != nullptr ? core->GetMenuStateMachine() : nullptr;
    if (menus != nullptr && m_panel != nullptr)
        menus->SetRadialMenuGui(m_panel.get(), right);
}

// A section without an entry does nothing. The kind indexes the array unchecked, so callers must
// pass 0 to 3.
void RadialMenuComponent::RunCallback(int32_t section, int32_t kind)
{
    const auto found = m_callbacks[kind].find(section);
    if (found == m_callbacks[kind].end())
        return;
    const Callback callback = found->second; // the callback may replace itself
    callback();
}

void RadialMenuComponent::CancelSwipe()
{
    if (SwipeControlComponent* swipe = m_tool != nullptr ? m_tool->GetComponent<SwipeControlComponent>() : nullptr)
        swipe->CancelSwipe();
}

// Takes centre and frame from the present hand and head positions. Update does not call it, so the
// menu stays put while the hand moves and the distance between them can be measured.
void RadialMenuComponent::Place()
{
    // The old values are noted as the applied ones before anything changes, so a new placement
    // shows up as a mismatch in Update, which then moves the spheres.
    m_appliedFrame = m_frame;
    m_appliedCentre = m_centre;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    const SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    const SB::VR::IControllerPtr& controller = m_tool != nullptr ? m_tool->m_controller : nullptr;
    if (world == nullptr || controller == nullptr)
        return;
    m_centre = world->TransformPoint(controller->GetPosition());
    // The two-component vector drops the height and leaves the direction across the floor.
    const glm::vec2 flat(world->GetWorldHeadPosition() - m_centre);
    const float length = glm::length(flat);
    // With the head straight above the hand there is no horizontal direction to face: the
    // menu keeps the frame it had.
    if (length > 0.0f && std::isfinite(length))
    {
        // Example: a head at (1, 0, 1.7) and a hand at (0, 0, 1) give h = (1, 0), so X is (0, 1,
        // 0), Y is (0, 0, 1) and Z is (1, 0, 0). Seen from the head, X points to the right, which
        // is why SECTION_RIGHT lies at +X.
        const glm::vec2 h = flat / length;
        m_frame = glm::mat4(glm::vec4(-h.y, h.x, 0.0f, 0.0f), glm::vec4(0.0f, 0.0f, 1.0f, 0.0f),
                            glm::vec4(h.x, h.y, 0.0f, 0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    }
    // core needs no test here, because a non-null world came from it.
    if (VirtualDisplay* display = core->GetVirtualDisplay())
    {
        glm::mat4 placed = m_frame;
        placed[3] = glm::vec4(m_centre, 1.0f);
        display->SetRadialTransform(placed, Right());
    }
}

// A touchpad press opens the menu or, if it is open already, marks the press so that the release
// closes it. Only a trigger press on an open menu returns true.
bool RadialMenuComponent::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return false;
    if (button == TOUCHPAD)
    {
        RegisterPanel(controller != nullptr ? controller->IsRightHand() : Right());
        if (IsOpen())
        {
            m_rePressed = true;
            return false;
        }
        // The call also hands the fresh mask to the display, before the view is shown.
        if (!ComputeActiveSections())
            return false;
        Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
        VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr;
        if (display == nullptr)
            return false;
        // Placed before the view is shown, so the display already has the new transform when the
        // menu appears.
        Place();
        display->SetViewVisible(View(), true);
        display->StartScaleTimer(Right());
        // Closing by distance leaves the section set, so a leave callback can still run here;
        // after a release the section is SECTION_NONE.
        RunCallback(m_currentSection, ON_LEAVE);
        m_currentSection = SECTION_NONE;
        CancelSwipe();
        return false;
    }
    if (button == TRIGGER && IsOpen())
    {
        // The release selects only if this press came while the menu was open; a trigger already
        // held when it opened does not count.
        m_triggerArmed = true;
        return true;
    }
    return false;
}

// Both selecting paths run the callback before they reset the section, so GetCurrentSection still
// names the selected section inside it. An armed trigger release closes the menu even if the
// section has no select callback; a touchpad release closes it only with one, or after a second
// press.
bool RadialMenuComponent::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button == TRIGGER)
    {
        Place();
        if (!IsOpen() || !m_triggerArmed)
            return false;
        if (controller != nullptr)
            controller->Vibrate(1.0f, 0);
        RunCallback(m_currentSection, ON_SELECT);
        SetSelectedSection(SECTION_CENTER, Right());
        m_currentSection = SECTION_NONE;
        Hide();
        m_triggerArmed = false;
        return true;
    }
    if (button != TOUCHPAD)
        return false;
    RegisterPanel(controller != nullptr ? controller->IsRightHand() : Right());
    if (IsOpen())
    {
        if (controller != nullptr)
            controller->Vibrate(1.0f, 0);
        if (m_callbacks[ON_SELECT].count(m_currentSection) != 0)
        {
            RunCallback(m_currentSection, ON_SELECT);
            Hide();
        }
        if (m_rePressed)
            Hide();
        SetSelectedSection(SECTION_CENTER, Right());
        m_currentSection = SECTION_NONE;
        // Disarmed here too, so a trigger still held down selects nothing when it is let go later.
        m_triggerArmed = false;
    }
    // Cleared even if the menu is closed by now, for example by the trigger during a second
    // touchpad press, so the mark cannot carry over to the next opening.
    m_rePressed = false;
    return true;
}

// Lifting the thumb runs the leave callback but keeps the section current, so Update goes on
// treating it as such while the menu is open.
bool RadialMenuComponent::OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button == TOUCHPAD && IsOpen())
        RunCallback(m_currentSection, ON_LEAVE);
    return false;
}

void RadialMenuComponent::Update(float dt)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    const SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    const SB::VR::IControllerPtr controller = m_tool != nullptr ? m_tool->m_controller : nullptr;
    const bool right = Right();
    // A visible view without a world transform or controller is handled as closed; the code below
    // and DrawGuides rely on both.
    const bool open = IsOpen() && world != nullptr && controller != nullptr;
    if (open)
    {
        // Repeated each frame so that callbacks set or erased while the menu is open change the
        // available sections.
        ComputeActiveSections();
        if (m_centre != m_appliedCentre || m_frame != m_appliedFrame)
        {
            const glm::vec3 x(m_frame[0]);
            const glm::vec3 y(m_frame[1]);
            // In section order. Along its axis each sphere spans 0.025 to 0.175 from the centre,
            // so the centre itself lies in none of them.
            const glm::vec3 offsets[4] = {SECTION_OFFSET * y, -SECTION_OFFSET * y, -SECTION_OFFSET * x, SECTION_OFFSET * x};
            for (int section = 0; section < 4; ++section)
                m_spheres[section]->SetTransform(m_centre + offsets[section], glm::mat4(1.0f));
            m_appliedFrame = m_frame;
            m_appliedCentre = m_centre;
        }
        const glm::vec3 tip = world->TransformPoint(controller->GetPosition());
        // The return skips publishing, so the closed state goes out with the next Update.
        if (glm::distance(m_centre, tip) > CLOSE_DISTANCE)
        {
            Hide();
            m_rePressed = false;
            m_triggerArmed = false;
            return;
        }
        const std::shared_ptr<InteractiveObject> found = m_sphereScene->GetClosestObject(tip, 0.0f);
        // No hit, or a sphere whose section has no callback, counts as the centre.
        if (found == nullptr || !found->m_isEnabled)
            m_currentSection = SECTION_CENTER;
        else if (found != m_hovered)
        {
            controller->Vibrate(1.0f, 0);
            for (int section = 0; section < 4; ++section)
                if (found == m_spheres[section])
                    m_currentSection = section;
        }
        // Remembering the hit gives one pulse and one choice per entry. If a release resets the
        // section while the hand stays in its sphere, the section is not chosen again until the
        // hand has left it.
        m_hovered = found;
        // m_previousSection is not reset on closing: after a selection has closed the menu, that
        // section's leave callback runs here once the menu is open again and the section differs.
        if (m_previousSection != m_currentSection)
        {
            RunCallback(m_previousSection, ON_LEAVE);
            SetSelectedSection(m_currentSection, right);
            m_previousSection = m_currentSection;
            RegisterPanel(right);
            RunCallback(m_currentSection, ON_ENTER);
        }
        RunCallback(m_currentSection, WHILE_CURRENT);
        const uint32_t mask = m_activeSections[right ? 1 : 0];
        // Set after the hit test, so a change counts from the next Update. Closed updates disable
        // all four, so the first open one after them starts in the centre.
        for (int section = 0; section < 4; ++section)
            m_spheres[section]->m_isEnabled = (mask & (1u << section)) != 0;
        DrawGuides(tip, dt);
    }
    else
        for (const std::shared_ptr<InteractivePoint>& sphere : m_spheres)
            sphere->m_isEnabled = false;
    // Called while closed too, so that the client also learns of the closing.
    Publish(open);
    // Repeated every open frame because a cancel does not last: a new touch clears it in the
    // touchpad mode, and a stick at rest arms the stick mode again.
    if (open)
        CancelSwipe();
}

// Update calls this only with the menu open, which is why the tool and the core are used untested.
void RadialMenuComponent::DrawGuides(const glm::vec3& tip, float dt)
{
    Core* core = m_tool->GetCore();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    const uint32_t mask = m_activeSections[Right() ? 1 : 0];
    if (renderer == nullptr || mask == 0)
        return;
    const glm::ivec4 grey(120, 120, 120, 120);
    DrawMarchingDashedLine(*renderer, tip, m_centre, 0.0015f, grey, dt, false);
    const glm::vec3 x(m_frame[0]);
    const glm::vec3 y(m_frame[1]);
    const glm::vec3 z(m_frame[2]);
    const glm::vec3 directions[4] = {y, -y, -x, x};
    // Each arm is 0.05 long and set back 0.05 along -Z, away from the head. Each line advances the
    // shared phase, so with three active sections a frame moves it by up to 0.04 dt.
    for (int section = 0; section < 4; ++section)
        if ((mask & (1u << section)) != 0)
            DrawMarchingDashedLine(*renderer, m_centre - 0.05f * z, m_centre + 0.05f * directions[section] - 0.05f * z,
                                   0.0015f, grey, dt, false);
}

void RadialMenuComponent::Publish(bool open)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    const NarrationPlayer* narration = core != nullptr ? core->GetNarrationPlayer() : nullptr;
    // The client is needed even when only a narration records, since both updates go through it.
    if (client == nullptr ||
        !(client->IsActiveState() || (narration != nullptr && narration->GetState() == NarrationPlayer::STATE_RECORDING)))
        return;
    const uint8_t section = uint8_t(m_currentSection);
    if (Right())
    {
        client->UpdateAreRightRadialMenusOpen(open);
        client->UpdateRightRadialSelection(section);
    }
    else
    {
        client->UpdateAreLeftRadialMenusOpen(open);
        client->UpdateLeftRadialSelection(section);
    }
}

void RadialMenuComponent::SetButtonCallback(int32_t section, int32_t kind, Callback callback)
{
    if (kind < 0 || kind > 3)
        return;
    // Erasing instead of storing an empty function lets the presence of an entry mean a callable
    // one. The section mask, the touchpad release and RunCallback rely on that.
    if (callback)
        m_callbacks[kind][section] = std::move(callback);
    else
        m_callbacks[kind].erase(section);
}

void RadialMenuComponent::SetButtonIcon(int32_t section, std::shared_ptr<SB::Texture> icon)
{
    // Stored before the fallback is put in, so GetButtonIcon still returns null for a section
    // without an icon.
    m_icons[section] = icon;
    if (m_panel != nullptr && section >= 0 && size_t(section) < m_panel->GetChildren().size())
    {
        if (icon == nullptr)
        {
            if (m_fallbackIcon == nullptr)
                m_fallbackIcon = SB::TextureManager::GetInstance().GetTexture(FALLBACK_ICON, true);
            icon = m_fallbackIcon;
        }
        SB::Shader* program = SB::ShaderManager::GetInstance().GetShader(ICON_FRAGMENT, ICON_VERTEX);
        const std::shared_ptr<SB::Material> material = SB::MaterialLibrary::GetInstance().CreateMaterial(ICON_MATERIAL, program);
        const std::shared_ptr<SB::MaterialInstance> instance = material->CreateInstance(ICON_MATERIAL);
        instance->m_textures.push_back(icon);
        // The icon goes on the elements below the section's own element, which is the one
        // SetSelectedSection colours.
        for (SB::GUIElement* child : m_panel->GetChildren()[size_t(section)]->GetChildren())
        {
            SB::RenderProxy proxy = child->GetProxy();
            proxy.SetMaterialInstance(instance);
            child->SetProxy(proxy);
        }
    }
    RefreshMenu(m_tool != nullptr && m_tool->m_isRightHand);
}

void RadialMenuComponent::SetButtonLabel(int32_t section, const std::string& text)
{
    m_labels[section] = text;
}

void RadialMenuComponent::RefreshMenu(bool right)
{
    RegisterPanel(right);
}

int32_t RadialMenuComponent::GetSectionIndex(const std::string& suffix)
{
    for (size_t section = 0; section < RadialSectionSuffixes.size(); ++section)
        if (suffix == RadialSectionSuffixes[section])
            return int32_t(section);
    return SECTION_NONE;
}

std::string RadialMenuComponent::GetButtonLabel(int32_t section) const
{
    const auto found = m_labels.find(section);
    return found != m_labels.end() ? found->second : std::string();
}

std::shared_ptr<SB::Texture> RadialMenuComponent::GetButtonIcon(int32_t section) const
{
    const auto found = m_icons.find(section);
    return found != m_icons.end() ? found->second : nullptr;
}

// Callbacks on up (0) and right (3) give 1 + 8 = 9. The loop stops before the centre, so a
// callback there alone does not open the menu.
bool RadialMenuComponent::ComputeActiveSections()
{
    uint32_t mask = 0;
    for (int32_t section = 0; section < 4; ++section)
        for (const std::map<int32_t, Callback>& kind : m_callbacks)
            if (kind.count(section) != 0)
                mask |= 1u << section;
    const bool right = Right();
    m_activeSections[right ? 1 : 0] = mask;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr)
        display->SetActiveRadialSections(right, int(mask));
    return mask != 0;
}

void RadialMenuComponent::SetSelectedSection(int32_t section, bool right)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr)
        display->SetSelectedRadial(section, right);
    if (m_panel == nullptr)
        return;
    const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
    const glm::vec4 grey(0.15686275f, 0.15686275f, 0.15686275f, 1.0f);
    const std::vector<SB::GUIElement*>& children = m_panel->GetChildren();
    // The child's index is compared with the section number, so the panel's first children must
    // follow the section order.
    for (size_t child = 0; child < children.size(); ++child)
        children[child]->GetProxy().SetColor(int32_t(child) == section ? accent : grey);
}
