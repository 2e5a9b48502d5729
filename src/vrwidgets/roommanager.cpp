/*
 * Keeps the meeting room: its model, tables, chairs, light level and the picture on its
 * televisions. Init loads the models and must run first; after that Update settles brightness,
 * then the text board, then the seating, and RenderNodes draws the tables and chairs from that
 * result. The room model itself is handed out by GetNode. In a connected session or while a
 * narration is playing or paused, settings come from the shared world state, otherwise mostly from
 * the configuration. Televisions show either the text board (display state 0) or a raster picture,
 * both through one framebuffer texture.
 */
#include "vrwidgets/roommanager.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/raster.h"
#include "generated/csharpcallback.h"
#include "hud/hud.h"
#include "keyframes/keyframemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/itransformation.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/scene.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texture.h"
#include "statesync/worldstate.h"

namespace
{

using WSBlock = StateSync::WorldState::StateBlock;

constexpr const char* ROOM_MODEL = "models/room/room_0_windows.bdae";
constexpr const char* CONFERENCE_TABLE_MODEL = "models/ConferenceTable/ConferenceTable.bdae";
constexpr const char* ROUND_TABLE_MODEL = "models/RoundTable/RoundTable.bdae";
constexpr const char* CHAIR_MODEL = "models/OfficeChair/OfficeChair.bdae";
// The floor and television pieces kept when the room is hidden with "keep".
constexpr const char* KEPT_PIECES[] = {"Box001", "Box002", "Box003", "Plane014", "Plane007"};
constexpr const char* FULLY_LIT_PIECES[] = {"Object004", "Object006", "Object007", "Object008",
                                            "Object009", "Object010", "Object011"};

glm::mat4 RotationZ(float degrees)
{
    return glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0.0f, 0.0f, 1.0f));
}

// Visits the node before its children, depth first; a null node ends the branch, so a room that
// failed to load is simply skipped.
void ForEachNode(SB::SceneNode* node, const std::function<void(SB::SceneNode&)>& function)
{
    if (node == nullptr)
        return;
    function(*node);
    for (size_t i = 0; i < node->GetChildCount(); ++i)
        ForEachNode(node->GetChild(i), function);
}

// The seat and its yaw toward the focus point, for a user seen by the own user.
bool SeatAndYaw(int user, int ownUser, const RoomManager& room, glm::vec3& seatPosition, float& yaw)
{
    // The own user takes up no seat among the others, so higher numbers move down by one: seen by
    // user 2, users 0, 1, 3 and 4 get seats 0, 1, 2 and 3.
    const int seat = user > ownUser ? user - 1 : user;
    seatPosition = GetUserSeatPosition(seat, room);
    const glm::vec3 focus = GetSeatFocusPoint();
    const float dx = focus.x - seatPosition.x;
    const float dy = focus.y - seatPosition.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // c is the x part of the unit direction to the focus point, with 0 used when the seat lies
    // exactly on it. Seat 0 in a ten-chair conference layout is at x = 0, so c is 0 and the yaw is
    // pi; seat 1 at (1, 1) gives c of about -0.47 and a yaw of about 2.59.
    const float c = length > 0.0f ? dx / length : 0.0f;
    yaw = (seat <= 5 ? 3.14159265f : 0.0f) + c * (seat <= 4 ? 1.1780972f : -1.4137167f);
    return true;
}

} // namespace

RoomManager::RoomManager() = default;

// The four models are owned here. m_televisions only points into the room model, so its entries
// are not deleted separately.
RoomManager::~RoomManager()
{
    delete m_room;
    delete m_conferenceTable;
    delete m_roundTable;
    delete m_chair;
}

void RoomManager::Init(Core* core)
{
    m_core = core;
    if (core == nullptr)
        return;
    SB::Scene scene;
    scene.SetMaterialFactory(core->GetMaterialFactory());
    // Checks that the file exists before loading it, so an absent model gives a null pointer.
    // Tables and chairs are optional, and later code tests each pointer before use.
    const auto load = [&scene](const char* path, bool flag) {
        const bool present = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::Resources).Valid();
        SB::SceneNode* node = present ? scene.LoadModel(path, flag) : nullptr;
        if (node != nullptr)
        {
            node->PropagateRenderFlag(true);
            node->UploadMeshes(true);
        }
        return node;
    };
    m_room = load(ROOM_MODEL, false);
    m_conferenceTable = load(CONFERENCE_TABLE_MODEL, false);
    m_roundTable = load(ROUND_TABLE_MODEL, false);
    m_chair = load(CHAIR_MODEL, true);
    m_highlightProgram = SB::ShaderManager::GetInstance().GetShader("HighlightedSurface.fs", "HighlightedSurface.vs");
    // Without the room model the rest of the setup is skipped: no televisions are collected and
    // m_screen stays null, which the display methods check for.
    if (m_room == nullptr)
    {
        Print(LOG_WARNING, "The room model %s is not there: the room is not drawn", ROOM_MODEL);
        return;
    }
    // A negative skyboxID means there is no sky to look out at, so the wall without windows is
    // chosen.
    HideWindows(ConfigManager::GetIntVariable("skyboxID") < 0);
    if (m_conferenceTable != nullptr)
    {
        // Tables and chairs start hidden; LayOutChairs shows the ones that belong to the table
        // mode.
        m_conferenceTable->GetLocalMatrices()[0] = glm::scale(glm::mat4(1.0f), glm::vec3(0.8f));
        m_conferenceTable->SetVisible(false);
    }
    if (m_roundTable != nullptr)
    {
        m_roundTable->GetLocalMatrices()[0] = glm::scale(glm::mat4(1.0f), glm::vec3(1.1f));
        m_roundTable->SetVisible(false);
    }
    if (m_chair != nullptr)
        m_chair->SetVisible(false);
    for (const char* name : FULLY_LIT_PIECES)
        if (SB::SceneNode* node = m_room->FindChild(name); node != nullptr && !node->GetProxies().empty())
            node->GetProxies()[0].SetFullyLit(true);
    // Gives a marker node's origin in world space, or the zero vector if the model has no such
    // node.
    const auto worldPosition = [this](const char* name) {
        SB::SceneNode* node = m_room->FindChild(name);
        return node != nullptr ? glm::vec3(node->GetWorldMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)) : glm::vec3(0.0f);
    };
    m_walkingMax = worldPosition("WalkingDummyMax");
    m_walkingMin = worldPosition("WalkingDummyMin");
    for (const char* name : {"TV", "TV001", "TV002"})
        if (SB::SceneNode* node = m_room->FindChild(name))
            m_televisions.push_back(node);
    m_screenFontStyle = TextEngine::GetInstance().GetFontStyle("Regular");
    m_screen = std::make_unique<SB::FBO>();
    m_screen->Init(SCREEN_WIDTH, SCREEN_HEIGHT, false, true, false, true);
    m_brightnessState = BRIGHT;
    m_displayState = 0;
    m_brightness = 1.0f;
    m_brightnessTimer = 0.0f;
    m_chairCount = 0;
}

// Formats one line for the text board, printf style. It waits in m_pending and reaches the board
// at the next Update, which also drops the previous lines, so a line that should stay must be
// pushed again each frame. Text beyond LINE_BUFFER - 1 characters is cut off.
void RoomManager::PushTextline(const char* format, ...)
{
    if (format == nullptr)
        return;
    char buffer[LINE_BUFFER];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // A formatting error returns a negative length and leaves the buffer unreliable, so an empty
    // line is stored instead.
    m_pending.emplace_back(length > 0 ? buffer : "");
}

// Each line is preceded by a line break, so the lines A and B give a text that starts with an
// empty row, then A, then B.
std::string RoomManager::GetScreenText() const
{
    std::string text;
    for (const std::string& line : m_board)
        text += "\n" + line;
    return text;
}

// A true result implies that m_core is not null; callers rely on this and use m_core without
// testing it again.
bool RoomManager::IsShared() const
{
    if (m_core == nullptr)
        return false;
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const int narrationState = narration != nullptr ? narration->GetState() : 0;
    return (client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED) ||
           narrationState == NarrationPlayer::STATE_PLAYING || narrationState == NarrationPlayer::STATE_PAUSED;
}

bool RoomManager::HasProject() const
{
    return m_core != nullptr && m_core->GetProject() != nullptr;
}

// The shared number packs the sky in its remainder by 8 and the keep flag in the quotient: 11
// gives sky 3 with keep set. C++ division truncates toward zero, so -2 stays sky -2 with keep
// clear.
void RoomManager::DecodeSkybox(int32_t shared, int& skyId, bool& keep)
{
    skyId = shared % 8;
    keep = shared / 8 != 0;
}

int RoomManager::SkyId() const
{
    if (IsShared() && m_core->GetWorldState() != nullptr)
    {
        int sky = 0;
        bool keep = false;
        DecodeSkybox(m_core->GetWorldState()->GetBlockValue<int32_t>(WSBlock::SKYBOX_ID), sky, keep);
        return sky;
    }
    return ConfigManager::GetIntVariable("skyboxID");
}

// Runs the light as a state machine: bright without a project, dim with one, and a timed fade
// between them. The timer runs on in every state, and each fade derives its level from it. In a
// shared session the table mode and chair count are fetched here too, which LayOutChairs uses
// later in the same Update.
void RoomManager::UpdateBrightness(float seconds)
{
    m_brightnessTimer += seconds;
    const StateSync::WorldState* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    const bool shared = IsShared() && world != nullptr;
    bool automatic = false;
    if (shared)
    {
        automatic = world->GetBlockValue<uint8_t>(WSBlock::USE_AUTO_BRIGHTNESS) != 0;
        m_tableMode = world->GetBlockValue<uint8_t>(WSBlock::FURNITURE_SETTING_ID);
        m_chairCount = world->GetBlockValue<uint8_t>(WSBlock::CHAIR_COUNT);
    }
    else
        automatic = ConfigManager::GetBoolVariable("useAutoRoomBrightness");
    const bool project = HasProject();
    if (!automatic)
    {
        m_brightnessState = MANUAL;
        m_manualLastFrame = true;
    }
    else if (m_manualLastFrame)
    {
        // Coming back from manual control, the state is set to the opposite of what the project
        // calls for, so that the switch below starts the right fade in this same frame.
        m_brightnessState = project ? BRIGHT : DIM;
        m_manualLastFrame = false;
    }
    // A reversed transition continues from the equivalent point.
    const auto restart = [this] { m_brightnessTimer = std::max(DIM_SECONDS - m_brightnessTimer, 0.0f); };
    // Fades in numbers: a quarter of the way into dimming, the level is 0.75 + 0.25 DIM_LEVEL. If
    // the project closes then, the timer becomes three quarters of DIM_SECONDS, where brightening
    // yields the same level, so there is no jump. After a long rest the timer has run past
    // DIM_SECONDS and restart clamps it to 0, a full fade.
    switch (m_brightnessState)
    {
    case BRIGHT:
        if (project)
        {
            m_brightnessState = DIMMING;
            restart();
        }
        break;
    case DIMMING:
    {
        const float level = m_brightnessTimer > DIM_SECONDS
                                ? DIM_LEVEL
                                : 1.0f + (m_brightnessTimer / DIM_SECONDS) * (DIM_LEVEL - 1.0f);
        if (m_brightnessTimer > DIM_SECONDS)
            m_brightnessState = DIM;
        SetBrightness(level);
        // Tested after the end of the fade, so a project closed in the very frame the fade
        // finishes still turns it around.
        if (!project)
        {
            m_brightnessState = BRIGHTENING;
            restart();
        }
        break;
    }
    case DIM:
        if (!project)
        {
            m_brightnessState = BRIGHTENING;
            restart();
        }
        break;
    case BRIGHTENING:
    {
        const float level = m_brightnessTimer > DIM_SECONDS
                                ? 1.0f
                                : DIM_LEVEL + (m_brightnessTimer / DIM_SECONDS) * (1.0f - DIM_LEVEL);
        if (m_brightnessTimer > DIM_SECONDS)
            m_brightnessState = BRIGHT;
        SetBrightness(level);
        if (project)
        {
            m_brightnessState = DIMMING;
            restart();
        }
        break;
    }
    case MANUAL:
    {
        const float target = shared ? world->GetBlockValue<float>(WSBlock::ROOM_BRIGHTNESS)
                                    : ConfigManager::GetFloatVariable("roomBrightness");
        // SetBrightness walks the entire room model, so it is called only when the wanted level
        // has changed.
        if (target != m_brightness)
            SetBrightness(target);
        break;
    }
    default:
        break;
    }
}

// Brightness goes first because it may refresh the table mode and chair count that the seating
// needs.
void RoomManager::Update(float elapsedSeconds)
{
    UpdateBrightness(elapsedSeconds);
    // The board takes the lines pushed since the last Update, and the old board is emptied to
    // collect the next ones.
    m_board.swap(m_pending);
    m_pending.clear();
    if (m_displayState == 0 && m_screen != nullptr)
    {
        int width = 0;
        int height = 0;
        m_screen->GetSize(width, height);
        // A raster may have resized the screen to its own dimensions, so the text board restores
        // its size before drawing.
        if (width != SCREEN_WIDTH || height != SCREEN_HEIGHT)
            m_screen->Resize(SCREEN_WIDTH, SCREEN_HEIGHT);
        UpdateDisplayContent();
    }
    LayOutChairs();
}

void RoomManager::AddChair(const glm::mat4& chair)
{
    m_chairTransforms.push_back(chair);
}

// Rebuilds the chair list from the table mode and count. An unlisted table mode leaves both the
// earlier chairs and their visibility untouched. The order of the list matters:
// GetUserSeatPosition picks chairs by index.
void RoomManager::LayOutChairs()
{
    if (m_tableMode != TABLE_CONFERENCE && m_tableMode != TABLE_ROUND && m_tableMode != TABLE_TWO_CHAIRS)
        return;
    m_chairTransforms.clear();
    const int n = std::max(m_chairCount, 0);
    switch (m_tableMode)
    {
    case TABLE_CONFERENCE:
    {
        m_conferenceVisible = true;
        m_roundVisible = false;
        m_chairVisible = n != 0;
        // The first row gets the odd chair: five chairs put three at y = -1 (x = -2, -1, 0) and
        // two at y = 1 (x = -2, -1). Ten chairs fill x = -2 to 2 on both sides.
        const int first = (n + 1) / 2;
        for (int i = 0; i < first; ++i)
            AddChair(glm::translate(glm::mat4(1.0f), glm::vec3(float(i) - 2.0f, -1.0f, 0.0f)) * RotationZ(-90.0f));
        for (int i = 0; i < n / 2; ++i)
            AddChair(glm::translate(glm::mat4(1.0f), glm::vec3(float(i) - 2.0f, 1.0f, 0.0f)) * RotationZ(90.0f));
        break;
    }
    case TABLE_ROUND:
        m_roundVisible = true;
        m_conferenceVisible = false;
        m_chairVisible = n != 0;
        for (int i = 0; i < n; ++i)
        {
            // Chairs stand 30 degrees apart on a circle of radius 1.3, so twelve fill it. Chair 0
            // is at (0, -1.3) and chair 3 at (1.3, 0). d points to the table's centre and becomes
            // the second axis of the chair's frame.
            const glm::vec4 p = RotationZ(float(i) * 30.0f) * glm::vec4(0.0f, -1.3f, 0.0f, 1.0f);
            const glm::vec3 d = glm::normalize(-glm::vec3(p));
            const glm::mat4 m(glm::vec4(d.y, -d.x, 0.0f, 0.0f), glm::vec4(d.x, d.y, d.z, 0.0f),
                              glm::vec4(0.0f, 0.0f, 1.0f, 0.0f), p);
            AddChair(m * RotationZ(-90.0f));
        }
        break;
    // Two chairs face each other without a table, whatever the chair count says.
    default:
        m_conferenceVisible = false;
        m_roundVisible = false;
        m_chairVisible = true;
        AddChair(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -1.0f, 0.0f)) * RotationZ(-90.0f));
        AddChair(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.0f, 0.0f)) * RotationZ(90.0f));
        break;
    }
    if (m_conferenceTable != nullptr)
        m_conferenceTable->SetVisible(m_conferenceVisible);
    if (m_roundTable != nullptr)
        m_roundTable->SetVisible(m_roundVisible);
    if (m_chair != nullptr)
    {
        m_chair->SetVisible(m_chairVisible);
        m_chair->MarkDirty();
    }
}

void RoomManager::SetHighlightedChair(bool on, const glm::mat4& chair)
{
    // A pointer resting on a chair asks for it every frame: the list holds each chair once.
    if (on && std::find(m_highlightedChairs.begin(), m_highlightedChairs.end(), chair) == m_highlightedChairs.end())
        m_highlightedChairs.push_back(chair);
    else if (!on)
        m_highlightedChairs.clear();
    m_highlight = on;
}

// Returns the room model when it is to be drawn, else null. While key frames are captured, the
// local visibility alone is enough and shared settings are not consulted. With the floor and
// televisions kept, the model must be returned even for a hidden room, since KeepFloorAndTV has
// already switched off its other pieces.
SB::SceneNode* RoomManager::GetNode() const
{
    if (m_room == nullptr)
        return nullptr;
    const KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
    if (m_visible && keyFrames != nullptr && keyFrames->GetIsCapturing())
        return m_room;
    bool roomOn = m_visible;
    int sky = ConfigManager::GetIntVariable("skyboxID");
    if (IsShared() && m_core->GetWorldState() != nullptr)
    {
        roomOn = m_core->GetWorldState()->GetBlockValue<uint8_t>(WSBlock::IS_ROOM_ON) != 0;
        sky = m_core->GetWorldState()->GetBlockValue<int32_t>(WSBlock::SKYBOX_ID);
    }
    // Sky -2 hides the room. The undecoded shared value will do for this test, as -2 decodes to
    // itself.
    if (m_keepTVAndFloor || (roomOn && sky != -2))
        return m_room;
    return nullptr;
}

void RoomManager::RenderNodes(SB::SceneRenderer& renderer)
{
    const SB::Camera* camera = m_core != nullptr ? m_core->GetCamera() : nullptr;
    if (camera == nullptr)
        return;
    for (SB::SceneNode* table : {m_conferenceTable, m_roundTable})
        if (table != nullptr && table->IsVisible())
        {
            renderer.AddNode(*table);
            renderer.Draw(*camera);
        }
    if (m_chair == nullptr || !m_chairVisible || m_chairTransforms.empty())
        return;
    // The highlight pass has to come first: it loads its own matrices into the same chair meshes,
    // and the full set replaces them for the normal draw. Its shapes are also meant to be covered
    // by the chairs drawn afterwards.
    if (m_highlight && !m_highlightedChairs.empty())
        DrawHighlightedChairs(renderer, *camera);
    // Every mesh once for all chairs laid out: as many instances as there are seats.
    SetChairInstances(m_chairTransforms);
    renderer.AddNode(*m_chair).Draw(*camera);
}

void RoomManager::SetChairInstances(const std::vector<glm::mat4>& chairs)
{
    // Walks down the chair model with one matrix per chair, multiplying each node's first local
    // matrix onto those of its parent. Every mesh thus ends up with as many instances as there are
    // chairs. A std::function is used so that the lambda can call itself; m_chair must not be
    // null.
    const std::function<void(SB::SceneNode&, const std::vector<glm::mat4>&)> place =
        [&place](SB::SceneNode& node, const std::vector<glm::mat4>& parents) {
            const glm::mat4 local = node.GetLocalMatrices().empty() ? glm::mat4(1.0f) : node.GetLocalMatrices()[0];
            std::vector<glm::mat4> matrices(parents.size());
            for (size_t i = 0; i < parents.size(); ++i)
                matrices[i] = parents[i] * local;
            for (SB::RenderProxy& proxy : node.GetProxies())
                proxy.SetInstanceMatrices(matrices);
            for (size_t i = 0; i < node.GetChildCount(); ++i)
                place(*node.GetChild(i), matrices);
        };
    place(*m_chair, chairs);
}

// Draws the highlighted chairs in two passes, first the outline and then the plain shape. The
// depth function is saved and put back; blending and face culling are left at fixed settings, off
// and on.
void RoomManager::DrawHighlightedChairs(SB::SceneRenderer& renderer, const SB::Camera& camera)
{
    SB::Shader* program = m_highlightProgram;
    if (program == nullptr || program->GetProgram() == SB::Shader::NO_PROGRAM)
        return;
    GLint depthFunction = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    GLint viewport[4] = {0, 0, 1, 1};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    // With the depth test always passing, the outline shows through objects in front, and the
    // second pass can overwrite their depth with the far plane.
    glDepthFunc(GL_ALWAYS);
    // The uniforms below are set by location alone, so this program has to be current before them.
    program->Use();
    const auto location = [program](const char* name) { return program->GetParameter(name).location; };
    const bool colourBlind = ConfigManager::GetBoolVariable("useColorBlindMode");
    SB::SetUniform(location("u_highlightColor"),
                   GUILoader::GetInstance().GetColorVariable(colourBlind ? "Accent" : "GreenTeleport"));
    SB::SetUniform(location("u_instanced"), 2.0f);
    SB::SetUniform(location("u_model_matrix_tbo"), 1);
    // One pixel in clip space, which spans 2 units: a viewport 2000 wide gives 0.001. The lower
    // bound of 1 avoids a division by zero.
    SB::SetUniform(location("u_pixelSize"),
                   glm::vec2(2.0f / float(std::max(viewport[2], 1)), 2.0f / float(std::max(viewport[3], 1))));
    SetChairInstances(m_highlightedChairs);
    renderer.AddNode(*m_chair);
    // The outline over everything in front of the chair.
    SB::SetUniform(location("u_mode"), 1.0f);
    renderer.DrawWithShader(camera, *program, false);
    // The chair's own shape at the far plane: the chairs drawn next cover it there, also
    // where something in front hid the chair.
    glDepthRange(1.0, 1.0);
    SB::SetUniform(location("u_mode"), 0.0f);
    renderer.DrawWithShader(camera, *program, true);
    glDepthRange(0.0, 1.0);
    glDepthFunc(GLenum(depthFunction));
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
}

// Does nothing without a selected chair. For the conference chair at (0, -1, 0), turned by -90
// degrees, the first axis is (0, -1, 0), so facing is (0, 1, 0) and the object lands at the
// origin; the extra 90 degrees cancel the chair's turn.
void RoomManager::MoveTransformToFrontOfChair(ITransformation* transformation)
{
    if (transformation == nullptr || !m_selectedChair)
        return;
    // One unit along the chair's facing direction (minus its first axis), turned to face it.
    const glm::mat4& chair = *m_selectedChair;
    const glm::vec3 facing = -glm::vec3(chair[0]);
    const glm::vec3 seat = glm::vec3(chair[3]);
    // A zero axis cannot be normalized, so the object then stays at the seat itself.
    const glm::vec3 step = glm::length(facing) > 0.0f ? glm::normalize(facing) : glm::vec3(0.0f);
    transformation->SetPosition(seat + step);
    glm::mat4 rotation = chair;
    rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    transformation->SetRotation(glm::rotate(rotation, glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f)));
    ++m_frontOfChairMoves;
}

// Acts on a change only. In a shared session the keep flag comes from the shared sky value,
// otherwise the last one used applies.
void RoomManager::SetRoomVisibleState(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    bool keep = m_keepTVAndFloor;
    if (IsShared() && m_core->GetWorldState() != nullptr)
    {
        int sky = 0;
        DecodeSkybox(m_core->GetWorldState()->GetBlockValue<int32_t>(WSBlock::SKYBOX_ID), sky, keep);
    }
    KeepFloorAndTV(keep);
}

// Cuts a hidden room down to KEPT_PIECES when keep is set. In every other case all direct children
// are switched on, and hiding the whole room is left to GetNode.
void RoomManager::KeepFloorAndTV(bool keep)
{
    const int sky = SkyId();
    const bool hidden = !m_visible || sky == -2;
    if (m_room != nullptr)
        for (size_t i = 0; i < m_room->GetChildCount(); ++i)
        {
            SB::SceneNode* child = m_room->GetChild(i);
            bool show = !hidden || !keep;
            if (!show)
                for (const char* name : KEPT_PIECES)
                    show = show || child->GetName() == name;
            child->SetVisible(show);
        }
    // The loop has just shown every direct child, so the choice between the wall with windows and
    // the one without has to be made again.
    if (!hidden || !keep)
        HideWindows(sky < 0);
    m_keepTVAndFloor = keep;
}

void RoomManager::HideWindows(bool noSky)
{
    if (m_room == nullptr)
        return;
    SB::SceneNode* withWindows = m_room->FindChild("wall_px002");
    SB::SceneNode* withoutWindows = m_room->FindChild("wall_px001");
    // If neither wall is visible the room has been cut down to its kept pieces, and switching one
    // on would bring a wall back.
    if (!((withWindows != nullptr && withWindows->IsVisible()) || (withoutWindows != nullptr && withoutWindows->IsVisible())))
        return;
    if (withoutWindows != nullptr)
        withoutWindows->SetVisible(noSky);
    if (withWindows != nullptr)
        withWindows->SetVisible(!noSky);
}

// Puts the framebuffer's colour texture in the first texture slot of each television's material; a
// television without a mesh or material is passed over.
void RoomManager::ShowScreenTexture()
{
    const SB::TexturePtr colour = m_screen != nullptr ? m_screen->GetColorTexture() : nullptr;
    if (colour == nullptr)
        return;
    for (SB::SceneNode* television : m_televisions)
    {
        if (television->GetProxies().empty() || television->GetProxies()[0].GetMaterialInstance() == nullptr)
            continue;
        std::vector<SB::TexturePtr>& textures = television->GetProxies()[0].GetMaterialInstance()->m_textures;
        if (textures.empty())
            textures.push_back(colour);
        else
            textures[0] = colour;
    }
}

void RoomManager::SetTelevisionLit(bool lit)
{
    for (SB::SceneNode* television : m_televisions)
        if (!television->GetProxies().empty())
            television->GetProxies()[0].SetFullyLit(lit);
}

// Tints every mesh of the room grey by the level, while the television nodes stay at full
// brightness so that their picture does not dim.
void RoomManager::SetBrightness(float brightness)
{
    m_brightness = brightness;
    ForEachNode(m_room, [this, brightness](SB::SceneNode& node) {
        const bool television = std::find(m_televisions.begin(), m_televisions.end(), &node) != m_televisions.end();
        const float level = television ? 1.0f : brightness;
        for (SB::RenderProxy& proxy : node.GetProxies())
            proxy.SetColor(glm::vec4(level, level, level, 1.0f));
    });
}

void RoomManager::ShowOnScreen(const Raster& raster)
{
    // The picture is copied before the screen is checked, so DisplayRaster can keep it as the
    // slide even when there is nothing to show it on.
    m_displayRaster = std::make_shared<const Raster>(raster);
    if (m_screen == nullptr || m_televisions.empty())
        return;
    const glm::ivec3 size = raster.GetSize();
    m_screen->Resize(size.x, size.y);
    // Single-channel grey is spread over three equal channels, because the upload below knows only
    // RGB and RGBA.
    const Raster rgb = raster.GetDataType() == Raster::R8 ? Raster::Combine(raster, raster, raster) : raster;
    const SB::TexturePtr colour = m_screen->GetColorTexture();
    if (colour == nullptr)
        return;
    glBindTexture(GL_TEXTURE_2D, colour->GetName());
    // A raster's rows are padded to 4 bytes, which is GL's default unpack alignment.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.x, size.y, rgb.GetDataType() == Raster::RGBA8 ? GL_RGBA : GL_RGB,
                    GL_UNSIGNED_BYTE, rgb.GetData());
    glBindTexture(GL_TEXTURE_2D, 0);
    ShowScreenTexture();
    SetTelevisionLit(true);
}

// Shows a picture and leaves the text board by setting display state 1. With keep set, the slide
// shares the copy just made, so DisplaySlideRaster can show it again later. An unsupported raster
// changes nothing.
bool RoomManager::DisplayRaster(const Raster& raster, bool keep)
{
    const Raster::DataType type = raster.GetDataType();
    if (!raster.Valid() || (type != Raster::R8 && type != Raster::RGB8 && type != Raster::RGBA8))
    {
        Print(LOG_WARNING, "The room's screen shows only 8-bit grey, RGB and RGBA pictures (type %d)", int(type));
        return false;
    }
    ShowOnScreen(raster);
    m_displayState = 1;
    if (keep)
        m_slideRaster = m_displayRaster;
    return true;
}

// Brings the kept slide back, for instance after capture frames have replaced it, but not while
// the text board is on. Passing false leaves m_slideRaster in place while its raster is being
// read.
void RoomManager::DisplaySlideRaster()
{
    if (m_slideRaster != nullptr && m_slideRaster->Valid() && m_displayState == 1)
        DisplayRaster(*m_slideRaster, false);
}

// Reports progress and shows the captured frame without changing the display mode. A fraction of
// 0.25 reaches the callback as 25 and the HUD as 0.25; values of 1 or more, or not finite, are not
// reported.
void RoomManager::DisplayOffscreenCapture(const Raster& raster, float progress)
{
    if (m_updateCallback != nullptr && std::isfinite(progress) && progress < 1.0f)
    {
        m_updateCallback->PerformVoidCallbackFloatArg(progress * 100.0f);
        if (HUD* hud = m_core != nullptr ? m_core->GetHUD() : nullptr)
            hud->SetProgress(progress);
    }
    // Before a capture's first frame there is nothing to show: the screen stays as it is.
    if (!raster.Valid())
        return;
    // DisplayRaster switches to state 1, so the earlier state is put back. If that was the text
    // board, the televisions lose their full lighting again and the next Update draws the text
    // over the frame.
    const int state = m_displayState;
    if (DisplayRaster(raster, false))
    {
        m_displayState = state;
        if (state == 0)
            SetTelevisionLit(false);
    }
}

void RoomManager::SetDisplayState(int state)
{
    m_displayState = state;
    if (state == 0)
        SetTelevisionLit(false);
}

// Draws the board's text into the screen texture. It runs amid other rendering, so the
// framebuffer, viewport and text engine settings are saved first and restored after; blending and
// depth testing are left on regardless of their earlier state.
void RoomManager::UpdateDisplayContent()
{
    if (m_screen == nullptr || m_televisions.empty())
        return;
    TextEngine& text = TextEngine::GetInstance();
    GLint saved = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const glm::ivec2 dpi = text.GetDPI();
    const glm::ivec2 textViewport = text.GetViewportSize();
    m_screen->Bind();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
    if (text.IsInitialised())
    {
        text.SetDPI(72, 72);
        text.SetViewportSize(SCREEN_WIDTH, SCREEN_HEIGHT);
        text.DrawText(GetScreenText(), glm::ivec4(255, 255, 255, 255), m_screenFontStyle, glm::vec2(30.0f, 10.0f), 0,
                      false);
        // Flushed while the screen is still bound and the 72 DPI settings hold, so that queued
        // text does not end up in the caller's framebuffer.
        text.Flush();
        text.SetDPI(dpi.x, dpi.y);
        text.SetViewportSize(textViewport.x, textViewport.y);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saved));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glEnable(GL_DEPTH_TEST);
    ShowScreenTexture();
}

// Blacks out the televisions' texture and rebinds the framebuffer that was active before.
void RoomManager::ClearFrameBuffer()
{
    if (m_screen == nullptr)
        return;
    GLint saved = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
    m_screen->Bind();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saved));
}

// Without an open callback nothing happens at all, not even in the HUD, and the caption is not
// stored.
void RoomManager::OpenProgressBar(const std::string& caption)
{
    if (m_openCallback == nullptr)
        return;
    m_openCallback->PerformVoidCallbackStringArg(caption);
    m_progressCaption = caption;
    m_progressPercent = 0.0f;
    m_hasProgressBar = true;
    if (HUD* hud = m_core != nullptr ? m_core->GetHUD() : nullptr)
        hud->ShowProgressBar();
}

// Takes a fraction and stores it as a percentage. A value of 1 or more is ignored, so the end is
// signalled by CloseProgressBar and not by a final 100.
void RoomManager::UpdateProgressBar(float fraction)
{
    if (m_updateCallback == nullptr || !std::isfinite(fraction) || fraction >= 1.0f)
        return;
    m_progressPercent = fraction * 100.0f;
    m_updateCallback->PerformVoidCallbackFloatArg(m_progressPercent);
    if (HUD* hud = m_core != nullptr ? m_core->GetHUD() : nullptr)
        hud->SetProgress(fraction);
}

void RoomManager::CloseProgressBar()
{
    if (m_closeCallback == nullptr)
        return;
    m_closeCallback->PerformVoidCallback();
    m_hasProgressBar = false;
    if (HUD* hud = m_core != nullptr ? m_core->GetHUD() : nullptr)
        hud->HideProgressBar();
}

// Seats are defined only for a layout of exactly ten chairs; any other count gives the origin. In
// the conference layout seat 1 maps to chair 8 at (1, 1, 0), so the result is (1, 1, 1.1). A seat
// outside 0 to 9 uses chair 2.
glm::vec3 GetUserSeatPosition(int seat, const RoomManager& room)
{
    const std::vector<glm::mat4> chairs = room.GetChairTransforms();
    if (chairs.size() != 10)
        return glm::vec3(0.0f);
    static const int CHAIR_OF_SEAT[10] = {2, 8, 6, 9, 5, 7, 4, 0, 3, 1};
    const int chair = seat >= 0 && seat < 10 ? CHAIR_OF_SEAT[seat] : 2;
    return glm::vec3(chairs[size_t(chair)][3]) + glm::vec3(0.0f, 0.0f, 1.1f);
}

glm::vec3 GetSeatFocusPoint()
{
    return glm::vec3(0.0f, -0.9f, 1.3f);
}

// Turns m by the seat's yaw and then replaces its translation with the seat, so any earlier offset
// in m is lost.
void GetUserSeatTransform(glm::mat4& m, int user, int ownUser, const RoomManager& room)
{
    glm::vec3 seat;
    float yaw = 0.0f;
    SeatAndYaw(user, ownUser, room, seat, yaw);
    m = glm::rotate(glm::mat4(1.0f), yaw, glm::vec3(0.0f, 0.0f, 1.0f)) * m;
    m[3] = glm::vec4(seat, 1.0f);
}

// Unlike GetUserSeatTransform, this keeps m's translation as an offset from the seat, turned by
// the yaw: an offset of (1, 0, 0) at seat 0 with yaw pi ends up 1 to the negative x side of the
// seat.
void ApplyUserSeatTransform(glm::mat4& m, int user, int ownUser, const RoomManager& room)
{
    glm::vec3 seat;
    float yaw = 0.0f;
    SeatAndYaw(user, ownUser, room, seat, yaw);
    m = glm::translate(glm::mat4(1.0f), seat) * glm::rotate(glm::mat4(1.0f), yaw, glm::vec3(0.0f, 0.0f, 1.0f)) * m;
}
