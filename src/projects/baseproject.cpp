/*
 * Runs the parts every project shares: its placement, its annotation managers, its voice commands,
 * the fading bounding box and the frustum marker. Update drives a frame on the engine thread,
 * while skeletons and molecules are built on a worker into a back renderer that is swapped to the
 * front when done. The worker and the project share the ready flag, the geometry mutex and the
 * destroyed flag through pointers the task holds too, so a build may outlast the project. The box
 * and the frustum marker fade by one clock, m_fadeTimeMs. Without a Core there are no managers or
 * renderers, hence the null checks.
 */
#include "projects/baseproject.h"

#include <map>
#include <mutex>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "projects/projectserial.h"
#include "core/core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/labelmanager/labelmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/molecules/pdbmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/roimanager/raycaster.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/dvidgrabber.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "projects/cutplanemanager.h"
#include "projects/headslabmanager.h"
#include "sbframework/sbgui/guiloader.h"
#include "sphinxvoicecontroller/rulegroup.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"
#include "vrwidgets/roommanager.h"

namespace
{

// A fade lowers the alpha by this much per millisecond (255 to 0 in 5 s).
constexpr float FADE_ALPHA_PER_MS = 0.051f;
// Continuous rotation speed, radians per second.
constexpr float ROTATION_SPEED = 0.5f;
// Where an attached project without a default placement goes beside the main one.
const glm::vec3 ATTACHED_OFFSET(1.42f, 0.0f, 0.0f);
// The frustum marker's lines.
constexpr float FRUSTUM_LINE_SIZE = 0.001f;

// 255 faded by the clock; negative once the fade is over.
int FadedAlpha(int32_t fadeTimeMs)
{
    // The cast drops the fraction: 2510 ms gives 255 - 128 = 127. For the same reason the alpha
    // rests at 0 for a moment after 5 s and first turns negative at about 5020 ms, when the
    // product reaches 256.
    return 255 - static_cast<int>(FADE_ALPHA_PER_MS * float(fadeTimeMs));
}

} // namespace

namespace
{

// The serials of the live projects.
struct ProjectSerials
{
    std::mutex mutex;
    std::map<const BaseProject*, uint64_t> serials;
    // Raised before it is handed out, so the first project gets 1 and 0 is left to mean "not
    // live". A number is not given out again when its project goes.
    uint64_t last = 0;
};

ProjectSerials& Serials()
{
    // Built at the first call, so it is ready however early a project is made; the language makes
    // that first call thread safe.
    static ProjectSerials serials;
    return serials;
}

} // namespace

// The pointer is only compared as a key and never followed, so asking about a project already
// destroyed gives 0. A new project at the same address has another serial, which tells the two
// apart where the address cannot.
uint64_t GetProjectSerial(const BaseProject* project)
{
    ProjectSerials& serials = Serials();
    std::lock_guard<std::mutex> lock(serials.mutex);
    const auto found = serials.serials.find(project);
    return found != serials.serials.end() ? found->second : 0;
}

BaseProject::BaseProject(Core* core, bool attached) : m_core(core), m_isAttached(attached)
{
    {
        ProjectSerials& serials = Serials();
        std::lock_guard<std::mutex> lock(serials.mutex);
        serials.serials[this] = ++serials.last;
    }
    // Stored as the inverse, because RenderFrustum goes from the corners of clip space back to
    // camera space.
    m_projection = glm::inverse(glm::perspective(glm::radians(60.0f), 1.777f, 0.15f, 100.0f));
    // Without the engine the project keeps only its placement, frustum data and flags.
    if (m_core == nullptr)
        return;
    // The order matters from here: RegisterVoiceCommands hands out this rule and also the mesh
    // review manager, which CreateManagers makes.
    m_grammarRule = std::make_shared<VoiceCmd::RuleGroup>(VoiceCmd::RuleGroup::KIND_SEQUENCE, false);
    CreateManagers();
    RegisterVoiceCommands();
    CreateRenderers();
}

BaseProject::~BaseProject()
{
    {
        ProjectSerials& serials = Serials();
        std::lock_guard<std::mutex> lock(serials.mutex);
        serials.serials.erase(this);
    }
    // Skipped when the lock was taken earlier by an explicit call. Either way the mutex is held
    // from here to the unlock at the end, so no build is drawing while the project is taken down.
    if (!m_geometryLockedForDestruction)
        LockGeometryForDestruction();
    // Key frames belong to the main project: closing the attached one keeps them.
    KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
    if (keyFrames != nullptr && !m_isAttached)
        keyFrames->ResetUserKeyFrames();
    // Set while the mutex is still held: a task waiting for it finds the flag once it gets in and
    // leaves the managers alone. The flag and the mutex outlive the project through the task's own
    // pointers.
    m_isDestroyed->store(true);
    m_geometryMutex->unlock();
}

// Waits for a running build to end and keeps later ones out until the destructor unlocks. It must
// run on the thread that destroys the project, as a std::mutex has to be unlocked by the thread
// that locked it.
void BaseProject::LockGeometryForDestruction()
{
    // A second lock by the same thread would be undefined behaviour, so a repeated call does
    // nothing.
    if (m_geometryLockedForDestruction)
        return;
    m_geometryMutex->lock();
    m_geometryLockedForDestruction = true;
}

void BaseProject::CreateManagers()
{
    // All the managers are made together, so elsewhere a null test of one of them, as in
    // EventReceiver_OnEvent, answers for the others.
    m_swcManager = std::make_shared<SWCManager>();
    m_pointTraceManager = std::make_shared<PointTraceManager>();
    m_countingPointManager = std::make_shared<CountingPointManager>();
    m_countingPointManager->InjectCore(m_core);
    m_meshReviewPointManager = std::make_shared<MeshReviewPointManager>();
    m_countProofreader = std::make_shared<CountProofreader>();
    m_cutPlaneManager = std::make_shared<CutPlaneManager>(m_core);
    m_roiManager = std::make_shared<ROIManager>(m_core, m_isAttached);
    m_rayCaster = std::make_shared<RayCaster>(m_core);
    m_measuringToolManager = std::make_shared<MeasuringToolManager>();
    m_measuringToolManager->InjectCore(m_core);
    m_decoratorToolManager = std::make_shared<DecoratorToolManager>();
    m_decoratorToolManager->InjectCore(m_core);
    m_meshManager = std::make_shared<MeshManager>();
    m_meshManager->SetCore(m_core);
    MeshManager::ResetCreationSettings();
    m_headSlabManager = std::make_shared<HeadSlabManager>();
    m_onionTrackingManager = std::make_shared<OnionTrackingManager>();
    m_onionTrackingManager->InjectCore(m_core);
    m_labelManager = std::make_shared<LabelManager>();
    m_dvidGrabber = DVIDGrabber::Create();
    m_pdbManager = std::make_shared<PDBManager>(m_core);
}

void BaseProject::RegisterVoiceCommands()
{
    if (VoiceCmd::VoiceCommandManager* voice = m_core->GetVoiceCommandManager())
    {
        // The rule is entered under its id first, since UpdateVCmdGrammarRule applies it by that
        // id.
        voice->GetRuleRegistry().AddRule(VOICE_GRAMMAR_RULE_ID, m_grammarRule);
        UpdateVCmdGrammarRule();
    }
    if (SB::EventManager* events = m_core->GetEventManager())
    {
        events->AddReceiver<VoiceCmd::VoiceCommandEvent>(this, 0xFF);
        // The mesh review toggles its marker colours by voice.
        events->AddReceiver<VoiceCmd::VoiceCommandEvent>(m_meshReviewPointManager.get(), 0xFF);
    }
}

void BaseProject::CreateRenderers()
{
    // The renderers load their programs: only a Core with graphics has a GL context.
    if (m_core->GetGeometryRenderer() == nullptr)
        return;
    for (std::shared_ptr<GeometryRenderer>& renderer : m_renderers)
    {
        renderer = std::make_shared<GeometryRenderer>(RENDERER_CLIP_PLANES);
        renderer->Init();
    }
    // The two roles trade places at every swap, while m_renderers keeps both in fixed slots;
    // UpdateAlpha therefore reaches both whichever is in front.
    m_backRenderer = m_renderers[0];
    m_frontRenderer = m_renderers[1];
}

void BaseProject::UpdateVCmdGrammarRule()
{
    VoiceCmd::VoiceCommandManager* voice = m_core != nullptr ? m_core->GetVoiceCommandManager() : nullptr;
    if (voice == nullptr || m_grammarRule == nullptr)
        return;
    // Emptied first, so that a repeated call rebuilds the rule instead of adding the words a
    // second time. It must be filled again before it is applied and turned into the regular
    // expression below.
    m_grammarRule->Clear();
    auto words = std::make_shared<VoiceCmd::RuleGroup>(VoiceCmd::RuleGroup::KIND_ALTERNATIVES, true);
    words->AddWord("annotation").AddWord("room");
    m_grammarRule->AddRule(words);
    voice->ApplyGrammarRule(VOICE_GRAMMAR_RULE_ID);
    // The expression goes under the command id, the one EventReceiver_OnEvent compares with the
    // event's ruleId.
    voice->SetGrammarRule(VOICE_COMMAND_RULE_ID, m_grammarRule->ToRegex());
}

void BaseProject::EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event)
{
    // The command is the second word, so an event with fewer than two is dropped before words[1]
    // is read.
    if (event.ruleId != VOICE_COMMAND_RULE_ID || event.words.size() < 2 || m_swcManager == nullptr)
        return;
    const std::string& word = event.words[1];
    if (word == "annotation")
    {
        // Each manager flips its own state, they are not set to a common one: with skeletons shown
        // and points hidden, the command hides the skeletons and shows the points.
        m_swcManager->SetShowSWC(!m_swcManager->GetShowSWC());
        m_countingPointManager->SetShowCount(!m_countingPointManager->GetShowCount());
        m_pointTraceManager->SetShowPoints(!m_pointTraceManager->GetShowPoints());
    }
    else if (word == "room")
        ToggleRoom();
}

void BaseProject::ToggleRoom()
{
    if (RoomManager* room = m_core != nullptr ? m_core->GetRoom() : nullptr)
        room->SetRoomVisibleState(!room->GetRoomVisibilityState());
}

VoxelProject* BaseProject::ToVoxelProject(BaseProject* project)
{
    return project != nullptr ? project->AsVoxelProject() : nullptr;
}

VoxelProject* BaseProject::ToSparseVoxelProject(BaseProject* project)
{
    return project != nullptr ? project->AsSparseVoxelProject() : nullptr;
}

void BaseProject::SetProjectDefaultPosition(const glm::vec3& position)
{
    m_defaultPosition = position;
    // One flag serves position, rotation and scale: after any one of the setters,
    // ResetPositionInRoom applies all three stored values.
    m_hasDefaultTransform = true;
}

void BaseProject::SetProjectDefaultRotation(const glm::quat& rotation)
{
    m_defaultRotation = rotation;
    m_hasDefaultTransform = true;
}

void BaseProject::SetProjectDefaultScale(const glm::vec3& scale)
{
    m_defaultScale = scale;
    m_hasDefaultTransform = true;
}

bool BaseProject::IsMirrorModeEnabled() const
{
    const StateSync::WorldState* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    return world != nullptr && world->GetIsMirrorModeEnabled();
}

void BaseProject::ResetPositionInRoom()
{
    if (m_hasDefaultTransform)
    {
        m_transformation.SetPosition(m_defaultPosition);
        m_transformation.SetRotation(glm::mat4_cast(m_defaultRotation));
        // Only x of the default scale counts, as the placement takes one uniform factor: (2, 3, 4)
        // scales by 2.
        m_transformation.SetUniformScale(m_defaultScale.x);
    }
    else
    {
        m_transformation.Reset();
        if (m_isAttached)
            m_transformation.SetPosition(m_transformation.GetPosition() + ATTACHED_OFFSET);
    }
    // The placement set above is the starting point for both branches; in mirror mode the room
    // then moves it to the front of the chair. Mirror mode without a room takes the other branch.
    RoomManager* room = m_core != nullptr ? m_core->GetRoom() : nullptr;
    if (IsMirrorModeEnabled() && room != nullptr)
        room->MoveTransformToFrontOfChair(&m_transformation);
    else
        m_transformation.OnTransformReset(glm::mat4(1.0f));
    m_transformationChanged = true;
}

void BaseProject::SetFrustum(const glm::vec3& cameraPosition, const glm::mat4& matrix)
{
    m_hasFrustum = true;
    m_frustumPosition = cameraPosition;
    m_frustumMatrix = matrix;
}

const std::array<glm::vec3, 8>& BaseProject::GetFrustumCorners()
{
    // The index holds the signs as bits: bit 0 is x, bit 1 is y, bit 2 is z, so corner 5 (binary
    // 101) is (1, -1, 1). RenderFrustum's corner lists rely on this order, with 0 to 3 on the near
    // plane and 4 to 7 on the far one.
    static const std::array<glm::vec3, 8> corners = {
        glm::vec3(-1, -1, -1), glm::vec3(1, -1, -1), glm::vec3(-1, 1, -1), glm::vec3(1, 1, -1),
        glm::vec3(-1, -1, 1),  glm::vec3(1, -1, 1),  glm::vec3(-1, 1, 1),  glm::vec3(1, 1, 1),
    };
    return corners;
}

void BaseProject::FadeBoundingBox()
{
    ++m_boundingBoxFades;
    m_boundingBoxEnabled = true;
    m_boundingBoxFading = true;
    // Restarting the clock brings a box already fading back to full alpha. A frustum marker on
    // show reads the same clock and starts its fade again too.
    m_fadeTimeMs = 0;
}

void BaseProject::StopFadingBoundingBox()
{
    m_boundingBoxEnabled = false;
    m_boundingBoxFading = false;
}

void BaseProject::SetBoundingBoxEnabled(bool enabled, const glm::ivec4& colour)
{
    // During a fade a request to disable is ignored, its colour included, since the fade switches
    // the box off by itself. A request to enable ends the fade, and the box stays on in the given
    // colour, whose alpha replaces the faded one.
    if (m_boundingBoxFading)
    {
        if (!enabled)
            return;
        StopFadingBoundingBox();
    }
    m_boundingBoxEnabled = enabled;
    m_boundingBoxColor = colour;
}

void BaseProject::UpdateAlpha(float a)
{
    // The alpha is squared before it is set, so 0.5 becomes 0.25. The slots are null when there
    // are no graphics.
    for (const std::shared_ptr<GeometryRenderer>& renderer : m_renderers)
        if (renderer != nullptr)
            renderer->SetSWCAlpha(a * a);
}

void BaseProject::Update(float elapsedSeconds)
{
    // The clock moves first, as both fades read it later in the frame.
    m_fadeTimeMs += static_cast<int32_t>(elapsedSeconds * 1000.0f);
    if (m_dvidGrabber != nullptr)
        m_dvidGrabber->Update(elapsedSeconds);
    if (m_meshManager != nullptr)
        m_meshManager->Update();
    // The rotation comes before the background step, so that a build started there copies this
    // frame's placement. That step clears or swaps the front renderer, so whatever draws into it,
    // the box and the annotations, has to follow.
    UpdateRotation(elapsedSeconds);
    UpdateBackgroundGeometry(elapsedSeconds);
    UpdateBoundingBox();
    UpdateAnnotationManagers(elapsedSeconds);
    UpdateMirrorMode();
    RenderFrustum();
}

void BaseProject::UpdateRotation(float elapsedSeconds)
{
    const bool rotate[3] = {m_rotateX, m_rotateY, m_rotateZ};
    for (int axis = 0; axis < 3; ++axis)
    {
        if (!rotate[axis])
            continue;
        glm::vec3 direction(0.0f);
        direction[axis] = 1.0f;
        // Read again for each axis, so that several rotations build on one another in the order x,
        // y, z.
        glm::mat4 m = m_transformation.GetTransform();
        const glm::vec3 t(m[3]);
        // The translation is taken out and put back on the left after the turn, so the project
        // spins about its own origin instead of circling the room's. The turn multiplies from the
        // left, hence about the room's axes; a frame of 0.02 s turns it by -0.01 radians.
        m[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        m_transformation.SetTransform(glm::translate(glm::mat4(1.0f), t) *
                                      glm::rotate(glm::mat4(1.0f), -ROTATION_SPEED * elapsedSeconds, direction) * m);
        m_transformationChanged = true;
    }
}

void BaseProject::UpdateBackgroundGeometry(float elapsedSeconds)
{
    if (m_frontRenderer == nullptr)
        return;
    // While the flag is false the back renderer belongs to the worker and only the front one may
    // be touched. This also keeps a project to one build at a time.
    if (!m_geometryReady->load())
    {
        // The build still runs: last frame's annotations go, its skeletons stay.
        m_frontRenderer->Clear(true);
        return;
    }
    // Cleared before the task is queued: done afterwards, it could wipe out the true of a build
    // that had already finished, and no further build would start.
    m_geometryReady->store(false);
    // The finished build goes on screen, and the renderer that was there becomes the target the
    // task captures below.
    std::swap(m_backRenderer, m_frontRenderer);
    // The renderer leaving the screen may hold textured records: they are released here, on
    // the engine thread, not on the worker.
    m_backRenderer->Clear(false);
    // The placement and the cut planes are the engine thread's, changed while the build runs:
    // the build takes copies and never reads the project, which may be going meanwhile (a
    // destructor's first steps run before it takes the geometry mutex).
    auto task = std::make_unique<TaskManager::Task>(
        [back = m_backRenderer, swc = m_swcManager, pdb = m_pdbManager, ready = m_geometryReady,
         mutex = m_geometryMutex, destroyed = m_isDestroyed, clip = SWCManager::ClipPlanesOf(this),
         placement = PDBManager::PlacementOf(this), elapsedSeconds](TaskManager::CompletionFunction&)
        {
            // Held for the whole build, which is what makes LockGeometryForDestruction wait for
            // it.
            std::lock_guard<std::mutex> lock(*mutex);
            if (!destroyed->load())
            {
                back->Clear(false);
                swc->Update(back.get(), clip, elapsedSeconds);
                pdb->Update(back.get(), placement);
                // The front renderer's per-frame clears keep what the build drew.
                back->MarkPersistentSWC();
            }
            // Comes last, because the next Update to see true swaps this renderer to the front. It
            // is set even when the build was skipped.
            ready->store(true);
        });
    TaskManager::GetInstance().AddTask(std::move(task));
    UpdateAlpha(m_skeletonAlpha);
}

void BaseProject::UpdateBoundingBox()
{
    if (!m_boundingBoxEnabled || !ConfigManager::GetBoolVariable("showBoundingBox"))
        return;
    const KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
    if (keyFrames != nullptr && keyFrames->GetIsCapturing())
        return;
    if (m_boundingBoxFading)
    {
        // Only the alpha is overwritten; the fade keeps the box's colour. The clock also runs
        // while the box is hidden by the setting or a capture, so a fade may be found already over
        // here.
        m_boundingBoxColor.w = FadedAlpha(m_fadeTimeMs);
        if (m_boundingBoxColor.w < 0)
        {
            // The fade has ended, but this frame still draws the box below, so the alpha is held
            // at 0 and not passed on as a negative number.
            m_boundingBoxColor.w = 0;
            StopFadingBoundingBox();
        }
    }
    if (m_frontRenderer != nullptr)
        m_transformation.DrawBoundingBox(*m_frontRenderer, glm::vec4(m_boundingBoxColor));
}

void BaseProject::UpdateAnnotationManagers(float elapsedSeconds)
{
    if (m_pointTraceManager == nullptr)
        return;
    // The renderer, the room and the label factory may each be null, and they are passed on to the
    // managers as they are.
    GeometryRenderer* front = m_frontRenderer.get();
    RoomManager* room = m_core != nullptr ? m_core->GetRoom() : nullptr;
    LabelTextureFactory* labels = m_core != nullptr ? m_core->GetLabelTextureFactory() : nullptr;
    if (m_roiManager != nullptr)
        m_roiManager->Update(front, this);
    m_pointTraceManager->Update(front, this);
    m_countingPointManager->Update(elapsedSeconds, front, room, this);
    if (m_countingPointManager->GetState() == 1)
        m_countProofreader->UpdateStatistics(elapsedSeconds, front, room, this);
    m_meshReviewPointManager->Update(front, room, this);
    m_measuringToolManager->Update(front, this, labels);
    m_decoratorToolManager->Update(front, this, elapsedSeconds);
    m_onionTrackingManager->Update(this, front, labels);
    m_labelManager->Update(this, front, labels);
    m_rayCaster->Update();
    // The molecules' engine-thread part, drawn afresh into the front renderer each frame; their
    // other part is built by the worker in UpdateBackgroundGeometry.
    m_pdbManager->UpdateSynchronous(front, this);
}

void BaseProject::UpdateMirrorMode()
{
    const StateSync::WorldState* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    // Asked every frame, so a switch of the world's mirror mode takes effect at the next Update;
    // the placement counts as changed only when SetMirrorMode returns true.
    if (world != nullptr && m_transformation.SetMirrorMode(world->GetIsMirrorModeEnabled()))
        m_transformationChanged = true;
}

void BaseProject::RenderFrustum()
{
    if (!m_hasFrustum)
        return;
    const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
    glm::ivec4 colour(int(accent.r * 255.0f), int(accent.g * 255.0f), int(accent.b * 255.0f), FadedAlpha(m_fadeTimeMs));
    if (colour.a < 0)
    {
        // Drawn this once more.
        colour.a = 0;
        // Dropped before the renderer is looked up, so the marker also expires where nothing can
        // be drawn.
        m_hasFrustum = false;
    }
    // The marker goes into the Core's renderer, not the project's front one, so the swap and the
    // clears of the background build do not touch it.
    GeometryRenderer* renderer = m_core != nullptr ? m_core->GetGeometryRenderer() : nullptr;
    if (renderer == nullptr)
        return;
    const glm::mat4 world = glm::translate(glm::mat4(1.0f), m_frustumPosition) * m_frustumMatrix;
    std::array<glm::vec3, 8> p;
    for (size_t i = 0; i < p.size(); ++i)
    {
        // The inverse projection leaves a w other than 1, so the division is needed to get camera
        // space. Near corner 0 comes out at about (-0.154, -0.087, -0.15): 0.15 is the near
        // distance, 0.087 is 0.15 * tan(30°), and the width is 1.777 times that.
        const glm::vec4 clip = m_projection * glm::vec4(GetFrustumCorners()[i], 1.0f);
        p[i] = glm::vec3(world * glm::vec4(glm::vec3(clip) / clip.w, 1.0f));
    }
    auto add = [&](int corner)
    { renderer->AddVertex(p[size_t(corner)], FRUSTUM_LINE_SIZE, colour.r, colour.g, colour.b, colour.a); };
    // The near rectangle, then the four edges towards the far plane.
    for (int corner : {0, 1, 3, 2, 0})
        add(corner);
    // Ends the strip, so that the next edge is not joined to the rectangle. The corners ran 0, 1,
    // 3, 2 because 1 and 2 are diagonal neighbours; in counting order the lines would cross.
    renderer->EndLines();
    // Each pair differs by 4, the z bit: same x and y, near to far. The far rectangle itself is
    // not drawn.
    for (const auto& [a, b] : {std::pair{0, 4}, std::pair{1, 5}, std::pair{3, 7}, std::pair{2, 6}})
    {
        add(a);
        add(b);
        renderer->EndLines();
    }
}
