// The transformation tool's radial menu (spin, laser, surface reset, surfaces only), the
// menus' project selection, the laser and the six-arrow cursor.
#include <cstdint>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/molecules/pdbmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "hud/hud.h"
#include "keyframes/keyframemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/components/transformationtool/transformationtoolstate.h"
#include "toolchain/linepointercomponent.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/toolmenuhandler.h"

namespace
{

// The values index both ICON_FILES and m_icons, so an icon must keep the same position in this
// enum and in the file list.
enum Icon : size_t
{
    ICON_TELEPORT = 0,
    ICON_RESET_MESH,
    ICON_LASER,
    ICON_SURFACES_ON,
    ICON_SURFACES_OFF,
    ICON_ROTATE,
};
const char* const ICON_FILES[] = {"Transformation_Teleport.pvr",       "Transformation_ResetMesh.pvr",
                                  "Transformation_LaserPointer.pvr",   "Transformation_SurfaceOnly_ON.pvr",
                                  "Transformation_SurfaceOnly_OFF.pvr", "RotateData.pvr"};

constexpr int SECTION_UP = 0;
constexpr int SECTION_DOWN = 1;
constexpr int SECTION_LEFT = 2;
constexpr int SECTION_RIGHT = 3;
constexpr int SECTION_CENTRE = 4;
constexpr int ON_SELECT = 2;

// Scales by 255 and truncates rather than rounds, so 0.5 becomes 127 and 1.0 becomes 255. Alpha is
// dropped, and nothing clamps a component outside 0 to 1.
glm::ivec3 Rgb255(const glm::vec4& colour)
{
    return glm::ivec3(int(colour.r * 255.0f), int(colour.g * 255.0f), int(colour.b * 255.0f));
}

// Takes the red, green and blue bytes and drops the alpha in the top one: 0xFF336699 gives (51,
// 102, 153). With a high alpha the int is negative, hence the change to unsigned before the
// shifts.
glm::ivec3 FromArgb(int32_t argb)
{
    const uint32_t v = uint32_t(argb);
    return glm::ivec3(int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff));
}

// Whether a project's surfaces-only switch may go on: it shows surfaces or structures and is
// not surfaces-only now.
bool SurfacesOnlyTurnsOn(VoxelProject* project)
{
    if (project == nullptr)
        return false;
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    const PDBManager* structures = project->GetPDBManager();
    // The callers store the result directly as the new switch value, so it acts as a toggle: a
    // project that is surfaces-only now gives false, whatever it contains, and so does one with
    // neither surfaces nor structures.
    return ((set != nullptr && set->HasMeshes()) || (structures != nullptr && structures->HasPDBs())) &&
           !project->GetMoveMeshOnly();
}

} // namespace

// Loads the icons and then fills the five sections of the sibling radial menu; without that menu
// only the icons are loaded. The callbacks hold a plain this pointer, so the menu must not run
// them after this component is gone. The right section starts with its "turn on" look without
// asking the project; ToggleSurfacesOnly corrects it from then on.
void TransformationTool::Configure(const pugi::xml_node&)
{
    // The loop is bounded by m_icons, so ICON_FILES needs at least as many entries as m_icons has.
    for (size_t i = 0; i < m_icons.size(); ++i)
        m_icons[i] = SB::TextureManager::GetInstance().GetTexture(ICON_FILES[i], true);
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    if (radial == nullptr)
        return;
    radial->SetButtonLabel(SECTION_CENTRE, "Cancel");
    radial->SetButtonIcon(SECTION_LEFT, m_icons[ICON_RESET_MESH]);
    radial->SetButtonCallback(SECTION_LEFT, ON_SELECT, [this] { ResetSurfaces(); });
    radial->SetButtonLabel(SECTION_LEFT, "Reset Surfaces");
    radial->SetButtonIcon(SECTION_RIGHT, m_icons[ICON_SURFACES_ON]);
    radial->SetButtonCallback(SECTION_RIGHT, ON_SELECT, [this] { ToggleSurfacesOnly(); });
    radial->SetButtonLabel(SECTION_RIGHT, "Transform Surfaces Only");
    radial->SetButtonIcon(SECTION_DOWN, m_icons[ICON_LASER]);
    radial->SetButtonCallback(SECTION_DOWN, ON_SELECT, [this] { TogglePointer(); });
    radial->SetButtonLabel(SECTION_DOWN, m_pointerOn ? "Turn Off Pointer" : "Turn On Pointer");
    radial->SetButtonIcon(SECTION_UP, m_icons[ICON_ROTATE]);
    radial->SetButtonCallback(SECTION_UP, ON_SELECT, [this] { ToggleRotation(); });
    radial->SetButtonLabel(SECTION_UP, "Rotate Data");
}

// The argument describes the next press, not the present state: true shows "Transform Surfaces
// Only", false shows "Transform All Objects". A caller that has just turned the switch on
// therefore passes false.
void TransformationTool::SetSurfacesOnlySection(bool nextTurnsOn)
{
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    if (radial == nullptr)
        return;
    radial->SetButtonIcon(SECTION_RIGHT, m_icons[nextTurnsOn ? ICON_SURFACES_ON : ICON_SURFACES_OFF]);
    radial->SetButtonLabel(SECTION_RIGHT, nextTurnsOn ? "Transform Surfaces Only" : "Transform All Objects");
}

// Flips the main project's spin. Outside an active room the project is written directly; inside
// one the wanted value goes out through the client.
void TransformationTool::ToggleRotation()
{
    BaseProject* main = MainProject();
    if (main == nullptr)
        return;
    Core* core = GetCore();
    MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    // The wanted value is worked out once, before anything is sent. Reading the project's flag
    // again after the update could give the opposite value if the flag had changed by then.
    const bool spin = !main->GetRotateZ();
    if (client == nullptr || !client->IsActiveState())
    {
        main->SetRotateZ(spin);
        return;
    }
    // In a room the shared spin flag decides; the state update applies it here as well. A
    // recording client applies its own change at once.
    client->UpdateSpinData(spin ? 1 : 0);
    if (client->GetState() == MultiplayerClient::STATE_RECORDING)
        main->SetRotateZ(spin);
}

// Only flips the flag and renames the section. DrawLaser does not look at m_pointerOn itself, so
// whoever calls it has to check the flag.
void TransformationTool::TogglePointer()
{
    m_pointerOn = !m_pointerOn;
    if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
        radial->SetButtonLabel(SECTION_DOWN, m_pointerOn ? "Turn Off Pointer" : "Turn On Pointer");
}

// Puts the surfaces of the main and the attached volume back to the identity. The matrix is
// written at two levels, the mesh set and each mesh in it, and at both it is handed to the
// matching save call as well, so the live and the saved values stay equal.
void TransformationTool::ResetSurfaces()
{
    if (MainProject() == nullptr)
        return;
    Core* core = GetCore();
    MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    // Either entry may be null, and a volume may have no mesh set; both cases are skipped, so a
    // missing attached project does not stop the main one from being reset.
    for (VoxelProject* project : {MainVolume(), AttachedProject()})
    {
        const std::shared_ptr<MeshSet> set = project != nullptr ? project->GetMeshSetPtr() : nullptr;
        if (set == nullptr)
            continue;
        set->SetTransformation(glm::mat4(1.0f));
        if (HasHighlightedMesh(project))
            if (const std::shared_ptr<SurfaceMesh> mesh = set->GetFirstHighlightedMesh())
                mesh->SetTransformation(glm::mat4(1.0f));
        set->SetTransformDirty(true);
        if (MeshManager* manager = project->GetMeshManager())
            manager->SaveMeshSetTransformation(glm::mat4(1.0f));
        // Each mesh carries a matrix of its own besides the set's. Resetting the set alone would
        // leave a mesh that was moved separately out of place.
        for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshList())
        {
            mesh->SetTransformation(glm::mat4(1.0f));
            set->SaveMeshTransformation(glm::mat4(1.0f), mesh->GetName());
            // Meshes are identified to the client by name, the same key that the saved
            // transformation uses.
            if (client != nullptr)
                client->UpdateMeshTransforms(mesh->GetName(), glm::mat4(1.0f));
        }
    }
}

bool TransformationTool::HasHighlightedMesh(VoxelProject* project)
{
    MeshManager* manager = project != nullptr ? project->GetMeshManager() : nullptr;
    return manager != nullptr && manager->GetHighlightedMesh() != nullptr;
}

// Flips surfaces-only for the main project and, if the main volume has meshes, for the attached
// one too. In that case both hands lose their grabs and get the new section look, because both
// menus stand for the same switch.
void TransformationTool::ToggleSurfacesOnly()
{
    BaseProject* main = MainProject();
    VoxelProject* mainVolume = MainVolume();
    if (main == nullptr)
        return;
    // The new value is judged from the main volume but stored in the main project. If the main
    // project is no volume, SurfacesOnlyTurnsOn gets null and the switch goes off.
    main->SetMoveMeshOnly(SurfacesOnlyTurnsOn(mainVolume));
    const std::shared_ptr<MeshSet> set = mainVolume != nullptr ? mainVolume->GetMeshSetPtr() : nullptr;
    if (set != nullptr && set->HasMeshes())
    {
        // The attached project is judged by its own content and its own switch, so one with
        // nothing to show stays off while the main project goes on.
        if (VoxelProject* attached = AttachedProject())
            attached->SetMoveMeshOnly(SurfacesOnlyTurnsOn(attached));
        // The section shows what its next use does.
        const bool nextTurnsOn = !main->GetMoveMeshOnly();
        if (TransformationTool* other = OtherInstance(OtherControllerOf(OwnController())))
        {
            // A grab begun under the old setting is ended rather than carried over into the new
            // one.
            other->DropGrab();
            other->SetSurfacesOnlySection(nextTurnsOn);
        }
        DropGrab();
        SetSurfacesOnlySection(nextTurnsOn);
    }
    else if (!main->GetMoveMeshOnly())
    {
        // Reached when the main volume has no meshes and the switch is off after the press, for
        // instance with neither surfaces nor structures loaded.
        Core* core = GetCore();
        if (HUD* hud = core != nullptr ? core->GetHUD() : nullptr)
            hud->ShowMessage("Project doesn't contain Meshes", 1000);
    }
}

// Ends a grab of this hand first, before the text is even parsed, so a grab is released also by a
// value that is then ignored.
void TransformationTool::OnWristSelection(const std::string& value)
{
    const SB::VR::IControllerPtr own = OwnController();
    if (m_grabTarget != GRAB_NOTHING && own != nullptr)
        OnButtonUnpress(own, OtherControllerOf(own), 4);
    // The menus send a decimal selection; any other text changes nothing.
    int32_t selection = 0;
    if (!ParseWholeNumber(value, selection))
        return;
    // Selections below 2, negative ones included, restore the "turn on" look: "1" and "-1" do, "2"
    // leaves the section as it is.
    if (selection < 2)
        SetSurfacesOnlySection(true);
}

void TransformationTool::ResetToTransformMode()
{
    ClearPointPairs();
    SetMode(MODE_TRANSFORM);
    SetSurfacesOnlySection(true);
}

// Draws with the interface's accent colour, or with the user's avatar colour while the client is
// in a room state.
void TransformationTool::DrawLaser()
{
    LinePointerComponent* pointer = GetSibling<LinePointerComponent>();
    if (pointer == nullptr)
        return;
    glm::ivec3 colour = Rgb255(GUILoader::GetInstance().GetColorVariable("Accent"));
    Core* core = GetCore();
    const MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    const int32_t state = client != nullptr ? client->GetState() : MultiplayerClient::STATE_NOT_CONNECTED;
    // The range test relies on the order of the state constants: a state added between
    // STATE_CONNECTED and STATE_PAUSED would get the avatar colour too. A missing client counts as
    // not connected.
    if (state >= MultiplayerClient::STATE_CONNECTED && state <= MultiplayerClient::STATE_PAUSED)
        colour = FromArgb(ConfigManager::GetIntVariable("avatarColorARGB"));
    pointer->DrawLaser(OwnController(), 0.5f, 0.002f, colour, true);
}

// Picks the colour by precedence: the own avatar colour while a narration is recorded, then the
// user's colour from the world state in a room or a replay, else the accent colour, in its bright
// variant during a grab.
glm::ivec3 TransformationTool::CursorColour(int32_t userId) const
{
    glm::ivec3 colour = Rgb255(
        GUILoader::GetInstance().GetColorVariable(m_grabTarget != GRAB_NOTHING ? "AccentBrightSolid" : "AccentSolid"));
    Core* core = GetCore();
    const NarrationPlayer* player = core != nullptr ? core->GetNarrationPlayer() : nullptr;
    const MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    const int32_t narration = player != nullptr ? player->GetState() : NarrationPlayer::STATE_IDLE;
    if (narration == NarrationPlayer::STATE_RECORDING)
        return FromArgb(ConfigManager::GetIntVariable("avatarColorARGB"));
    const bool connected = client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    const bool replaying =
        (narration == NarrationPlayer::STATE_PLAYING || narration == NarrationPlayer::STATE_PAUSED) && userId != -1;
    const StateSync::WorldState* world = core != nullptr ? core->GetWorldState() : nullptr;
    // The slot check keeps the read inside the colour table; -1 and other ids outside it keep the
    // accent colour. Entries are four bytes each, so user 3 is read at USER_COLORS + 12.
    if ((connected || replaying) && world != nullptr && userId >= 0 && userId < StateSync::WorldState::USER_SLOT_COUNT)
        colour = FromArgb(world->GetBlockValue<int32_t>(StateSync::WorldState::StateBlock::USER_COLORS + 4u * uint32_t(userId)));
    return colour;
}

// Draws the cursor only in transform mode. While key frames are captured it is left out for user
// id -1 but still drawn for other ids.
void TransformationTool::DrawOverlay(int32_t userId)
{
    const SB::VR::IControllerPtr controller = OwnController();
    Core* core = GetCore();
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    const KeyFrameManager* keys = core != nullptr ? core->GetKeyFrameManager() : nullptr;
    if (controller == nullptr || renderer == nullptr || m_mode != MODE_TRANSFORM ||
        (userId == -1 && keys != nullptr && keys->GetIsCapturing()))
        return;
    const glm::vec3 p = GetPointerPosition(controller);
    const glm::mat4 axes = SceneOf(controller->GetPose());
    const glm::vec3 x(axes[0]);
    const glm::vec3 y(axes[1]);
    const glm::vec3 z(axes[2]);
    // The factor is 1/√2: for perpendicular unit axes y + z has length √2, so the scaled sums have
    // length 1. The three directions are then perpendicular to each other, a cross turned by 45
    // degrees about the controller's x axis.
    const glm::vec3 directions[3] = {-(y + z) * 0.70710677f, x, (y - z) * 0.70710677f};
    const glm::ivec3 c = CursorColour(userId);
    const float width = m_grabTarget != GRAB_NOTHING ? 0.002f : 0.001f;
    for (const glm::vec3& a : directions)
    {
        // Vertices collect until an End call turns them into a shape, so each pair must be closed
        // before the next one starts. Per direction this gives a line from -0.02 to +0.02 and, at
        // both ends, a cylinder narrowing from 0.005 to 0 at distance 0.05, which looks like an
        // arrowhead; three directions make six arrows.
        renderer->AddVertex(p - 0.02f * a, width, c.r, c.g, c.b);
        renderer->AddVertex(p + 0.02f * a, width, c.r, c.g, c.b);
        renderer->EndLines();
        renderer->AddVertex(p - 0.05f * a, 0.0f, c.r, c.g, c.b);
        renderer->AddVertex(p - 0.02f * a, 0.005f, c.r, c.g, c.b);
        renderer->EndCylinders();
        renderer->AddVertex(p + 0.05f * a, 0.0f, c.r, c.g, c.b);
        renderer->AddVertex(p + 0.02f * a, 0.005f, c.r, c.g, c.b);
        renderer->EndCylinders();
    }
}
