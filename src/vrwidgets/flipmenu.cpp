/*
 * Runs a wrist menu of four toggles, each a model inside a pressable sphere. Update works out from
 * the hand transform whether the menu faces the eye, keeps the answer in m_flipped and places the
 * items; NonGUIDraw relies on that flag and on the matrices Update left in the items, so Update
 * has to run first. Pressing a sphere calls a Toggle method, which changes the setting where it
 * lives (configuration, podium or multiplayer client) and then copies the resulting value into the
 * item's state and colour.
 */
#include "vrwidgets/flipmenu.h"

#include <algorithm>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "multiplayer/multiplayerclient.h"
#include "primativemeshrenderer/primativemeshrenderer.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/modelnodes.h"
#include "vrwidgets/podium.h"
#include "vrwidgets/vrselector.h"
#include "vrwidgets/widgetlabel.h"

namespace
{

const glm::vec3 ON_COLOUR(0.87f, 0.70f, 0.34f);
const glm::vec3 OFF_COLOUR(0.235f, 0.235f, 0.235f);
const glm::vec3 MUTED_COLOUR(1.0f, 0.0f, 0.0f);

// The name is the key into m_items, and the methods below look items up by the same literals, so a
// renamed row needs those lookups changed too.
struct ItemRecord
{
    const char* name;
    const char* model;
    // Measured along the axes of the hand frame from the item's anchor, not along world axes.
    glm::vec3 offset;
    const char* label;
};

// Neighbouring offsets are about 0.141 apart (0.1 on each of two axes), more than two sphere radii
// (0.09), so the spheres do not overlap.
const ItemRecord ITEMS[4] = {
    {"GrabMove", "models/FlipMenu/Hand.bdae", {0.0f, 0.0f, -0.1f}, "Grab-To-Move"},
    {"Podium", "models/FlipMenu/Podium.bdae", {0.0f, 0.0f, 0.1f}, "Podium"},
    {"CutSurfaces", "models/FlipMenu/Cut.bdae", {0.1f, 0.0f, 0.0f}, "Cut Surfaces"},
    {"Mute", "models/Microphone/Microphone.bdae", {-0.1f, 0.0f, 0.0f}, "Mute/Unmute"},
};

// Accepts a null model and a child that is not found, so callers can pass m_model.get() unchecked
// even when the menu was built without a core.
void SetNodeVisible(SB::SceneNode* model, const char* name, bool visible)
{
    if (SB::SceneNode* node = model != nullptr ? model->FindChild(name) : nullptr)
        node->SetVisible(visible);
}

} // namespace

FlipMenuItem::FlipMenuItem(Core* core, const std::string& modelPath) : m_core(core)
{
    if (core != nullptr)
        m_model = ModelNodes::Load(core, modelPath);
    // Created even without a core, because FlipMenu dereferences m_sphere unchecked when it
    // attaches handlers and in Update.
    m_sphere = std::make_shared<StaticInteractivePoint>();
    m_sphere->SetRadius(SPHERE_RADIUS);
    // Not pressable until FlipMenu::Update finds the menu flipped and enabled.
    m_sphere->m_isEnabled = false;
    if (ObjectScene* scene = core != nullptr ? core->GetObjectScene() : nullptr)
        scene->AddObject(m_sphere, "Default");
}

// Defined here because unique_ptr needs the complete SB::SceneNode to delete it, and the header
// only declares that class.
FlipMenuItem::~FlipMenuItem() = default;

// Overwrites m_colour as well, so a caller that wants another colour, such as the muted red, must
// set it after this call.
void FlipMenuItem::SetState(bool state)
{
    m_state = state;
    m_colour = state ? ON_COLOUR : OFF_COLOUR;
}

void FlipMenuItem::SetLabel(const std::string& text)
{
    m_labelText = text;
    m_labelTexture = WidgetLabel::Render(m_core, text, "ControllerLabel", m_labelSize);
}

void FlipMenuItem::Draw(SB::SceneRenderer* renderer)
{
    if (m_core == nullptr)
        return;
    // The growth scale leaves the translation column alone, so the label stays at its final
    // distance while the symbol is still growing.
    const glm::vec3 position(m_modelMatrix[3]);
    const glm::vec3 f1(m_handFrame[1]), f2(m_handFrame[2]);
    GeometryRenderer* geometry = m_core->GetGeometryRenderer();
    if (!m_labelText.empty() && geometry != nullptr)
    {
        geometry->AddVertex(position + 0.04f * f1 - 0.02f * f2, 0.0005f, 255, 255, 255, 255);
        geometry->SetTexture(m_labelTexture, m_labelSize, m_labelSize / 2);
        geometry->EndBillboards();
    }
    if (m_model != nullptr && renderer != nullptr && m_core->GetCamera() != nullptr)
    {
        // The root matrix is overwritten in place through the accessor, so the node is marked
        // dirty by hand before it is drawn.
        m_model->GetLocalMatrices()[0] = m_modelMatrix;
        m_model->MarkDirty();
        for (size_t i = 0; i < m_model->GetChildCount(); ++i)
            ModelNodes::SetColor(m_model->GetChild(i), 0.5f, 0.5f, 0.5f, 1.0f);
        renderer->AddNode(*m_model);
        renderer->Draw(*m_core->GetCamera());
    }
    if (PrimativeMeshRenderer* spheres = m_core->GetInstancedMeshRenderer())
    {
        // Hover by either hand brightens a local copy and leaves m_colour alone: grey 0.235
        // becomes about 0.35, and amber's red 0.87 becomes about 1.3.
        const bool hovered = m_sphere->m_isHoveredFirstHand || m_sphere->m_isHoveredSecondHand;
        const glm::vec3 colour = hovered ? m_colour * 1.5f : m_colour;
        // The sphere model has radius 1: scaled to the sphere that is hit-tested.
        spheres->AddSphere(glm::scale(m_modelMatrix, glm::vec3(SPHERE_RADIUS)), glm::vec4(colour, 0.275f));
    }
}

FlipMenu::FlipMenu(Core* core) : m_core(core)
{
    // All items must exist before the lookups below: operator[] on a missing name would insert a
    // null pointer that is then dereferenced.
    for (const ItemRecord& record : ITEMS)
        m_items[record.name] = std::make_unique<FlipMenuItem>(core, record.model);
    for (const ItemRecord& record : ITEMS)
        m_items[record.name]->m_offset = record.offset;
    const Podium* podium = core != nullptr ? core->GetPodium() : nullptr;
    m_items["GrabMove"]->SetState(ConfigManager::GetBoolVariable("grabMove"));
    m_items["Podium"]->SetState(podium != nullptr && podium->GetIsVisible());
    m_items["CutSurfaces"]->SetState(ConfigManager::GetBoolVariable("cutMesh"));
    // A muted microphone gets the amber "on" colour here, but Update sets red before the first
    // draw, since only Update can make m_flipped true.
    m_items["Mute"]->SetState(IsMuted());
    for (const ItemRecord& record : ITEMS)
        m_items[record.name]->SetLabel(record.label);
    // The handlers capture this, so the menu must stay alive for as long as the spheres can call
    // them.
    m_items["GrabMove"]->m_sphere->SetOnGrab([this] { ToggleGrabMove(); });
    m_items["Podium"]->m_sphere->SetOnGrab([this] { TogglePodium(); });
    m_items["CutSurfaces"]->m_sphere->SetOnGrab([this] { ToggleCutSurfaces(); });
    m_items["Mute"]->m_sphere->SetOnGrab([this] { ToggleMute(); });
}

FlipMenu::~FlipMenu() = default;

// Without a core or a client the microphone counts as not muted.
bool FlipMenu::IsMuted() const
{
    const MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    return client != nullptr && client->GetIsMuted();
}

// The constructor set only the state and colour of this item; this also brings the model's "Open"
// and "Closed" nodes in line with the setting.
void FlipMenu::Init()
{
    RefreshGrabMove();
}

// Reads the setting itself instead of taking a parameter, and shows exactly one of the two hand
// nodes: "Closed" when on, "Open" when off.
void FlipMenu::RefreshGrabMove()
{
    FlipMenuItem& item = *m_items.at("GrabMove");
    const bool grabMove = ConfigManager::GetBoolVariable("grabMove");
    item.SetState(grabMove);
    SetNodeVisible(item.m_model.get(), "Open", !grabMove);
    SetNodeVisible(item.m_model.get(), "Closed", grabMove);
}

void FlipMenu::ToggleGrabMove()
{
    // The setter saves the configuration.
    ConfigManager::SetBoolVariable("grabMove", !ConfigManager::GetBoolVariable("grabMove"));
    RefreshGrabMove();
}

void FlipMenu::TogglePodium()
{
    Podium* podium = m_core != nullptr ? m_core->GetPodium() : nullptr;
    if (podium == nullptr)
        return;
    podium->SetIsVisible(!podium->GetIsVisible());
    // Read back from the podium, so the item shows what the podium holds and not what was
    // requested.
    m_items.at("Podium")->SetState(podium->GetIsVisible());
}

void FlipMenu::ToggleCutSurfaces()
{
    ConfigManager::SetBoolVariable("cutMesh", !ConfigManager::GetBoolVariable("cutMesh"));
    m_items.at("CutSurfaces")->SetState(ConfigManager::GetBoolVariable("cutMesh"));
}

void FlipMenu::ToggleMute()
{
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    // In demo mode or without a client the press changes nothing, neither the client nor the item.
    if (ConfigManager::GetBoolVariable("demoMode") || client == nullptr)
        return;
    client->SetIsMuted(!client->GetIsMuted());
    FlipMenuItem& item = *m_items.at("Mute");
    item.SetState(client->GetIsMuted());
    // Must follow SetState, which has just written amber for the muted state.
    item.m_colour = client->GetIsMuted() ? MUTED_COLOUR : OFF_COLOUR;
}

void FlipMenu::SetItemState(const std::string& name, bool state)
{
    // Only the four items exist; any other name has nothing to set.
    if (FlipMenuItem* item = GetItem(name))
        item->SetState(state);
}

// Uses find, not operator[], so an unknown name gives null and adds no entry. The menu keeps
// ownership of the item.
FlipMenuItem* FlipMenu::GetItem(const std::string& name) const
{
    const auto found = m_items.find(name);
    return found != m_items.end() ? found->second.get() : nullptr;
}

void FlipMenu::Update(float seconds)
{
    // Polled on each call so that a mute changed elsewhere shows up; only the colour is refreshed,
    // not the item's state.
    m_items.at("Mute")->m_colour = IsMuted() ? MUTED_COLOUR : OFF_COLOUR;
    m_items.at("CutSurfaces")->SetState(ConfigManager::GetBoolVariable("cutMesh"));
    // m_flipped still holds the previous call's result here, so the spheres' enabled flags follow
    // the flip one Update later.
    for (auto& [name, item] : m_items)
        item->m_sphere->m_isEnabled = m_flipped && m_enabled;

    const VRSelector* selector = m_core != nullptr ? m_core->GetVRSelector() : nullptr;
    const SB::VRWorldTransform* world = m_core != nullptr ? m_core->GetVRWorldTransform() : nullptr;
    // Leaving here closes the menu but keeps m_flipValue at its last measured value.
    if (!m_enabled || selector == nullptr || !selector->ShouldUseVirtualDisplay() || world == nullptr)
    {
        m_flipped = false;
        return;
    }
    glm::mat4 frame = m_handTransform;
    // Only the orientation is wanted; the hand's position comes back in through the anchor.
    frame[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    // glm::rotate multiplies on the right, so both turns are about the frame's own axes. An
    // identity hand ends with the axes -y, -x, -z, which makes u the hand's negative x axis.
    frame = glm::rotate(frame, 1.5707964f, glm::vec3(0.0f, 0.0f, 1.0f));
    frame = glm::rotate(frame, 3.1415927f, glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::vec3 u = glm::normalize(glm::vec3(frame[1]));
    const glm::vec3 v = glm::normalize(glm::vec3(world->GetWorldEyeMatrix()[2]));
    // Both vectors have unit length, so d is the cosine of the angle between them; the limit of
    // 0.8 is about 37 degrees.
    const float d = glm::dot(u, v);
    m_flipValue = d;
    m_flipped = d > FLIP_LIMIT;
    const glm::vec3 anchor = glm::vec3(m_handTransform[3]) + 0.031f * u;
    for (auto& [name, item] : m_items)
    {
        item->m_anchor = anchor;
        item->m_handFrame = frame;
        UpdateItemTransform(*item, seconds, d);
    }
}

void FlipMenu::UpdateItemTransform(FlipMenuItem& item, float seconds, float d)
{
    (void)seconds;
    const glm::mat4& f = item.m_handFrame;
    // When called from Update, f[3] adds nothing, because the frame's translation was cleared
    // there.
    const glm::vec3 position = item.m_anchor + glm::vec3(f[3]) + item.m_offset.x * glm::vec3(f[0]) +
                               item.m_offset.y * glm::vec3(f[1]) + item.m_offset.z * glm::vec3(f[2]);
    item.m_sphere->SetTransform(position, f);
    // The size grows linearly above the limit: d = 0.85 gives 0.5, and from 0.9 on it stays at 1.
    // Below the limit k is negative, but NonGUIDraw then draws nothing. The sphere used for hits
    // is not scaled.
    const float k = std::min((d - FLIP_LIMIT) * 10.0f, 1.0f);
    glm::mat4 model(f[0], f[1], f[2], glm::vec4(position, 1.0f));
    item.m_modelMatrix = model * glm::mat4(glm::vec4(k, 0, 0, 0), glm::vec4(0, k, 0, 0), glm::vec4(0, 0, k, 0),
                                           glm::vec4(0, 0, 0, 1));
}

void FlipMenu::NonGUIDraw(SB::SceneRenderer* renderer)
{
    if (!m_flipped || !m_enabled)
        return;
    SetNodeVisible(m_items.at("Mute")->m_model.get(), "MicSign", IsMuted());
    for (auto& [name, item] : m_items)
        item->Draw(renderer);
}
