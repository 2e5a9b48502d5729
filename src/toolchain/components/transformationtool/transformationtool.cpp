// The transformation tool's grab: shared state, neighbours, grab start and end, the per-frame
// placements of one and two hands, and the feedback. Point pairs, the radial menu and the
// drawing are in the neighbouring source files.
#include "toolchain/components/transformationtool/transformationtool.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "keyframes/itrack.h"
#include "keyframes/keyframemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbnumbertext.h"
#include "sbframework/sbscene/collisionmesh.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/components/transformationtool/transformationtoolstate.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/defaulttoolscene.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolchaintool.h"
#include "vrwidgets/screensaver.h"
#include "vrwidgets/vrselector.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

glm::mat4 Translate(const glm::vec3& v)
{
    return glm::translate(glm::mat4(1.0f), v);
}

// A null project gives a null set, so callers need one null check for both cases. The shared
// pointer also keeps the set alive for as long as the caller works on it.
std::shared_ptr<MeshSet> SetOf(VoxelProject* project)
{
    return project != nullptr ? project->GetMeshSetPtr() : nullptr;
}

// The start matrix when a whole mesh set is grabbed. Without a set the identity comes back, which
// keeps the inverse stored beside the start matrix valid.
glm::mat4 SetMatrix(VoxelProject* project)
{
    const std::shared_ptr<MeshSet> set = SetOf(project);
    return set != nullptr ? set->GetTransformation() : glm::mat4(1.0f);
}

// The set's matrix times the highlighted mesh's (the set's alone when the set has no
// highlighted mesh in memory).
glm::mat4 HighlightMatrix(VoxelProject* project)
{
    const std::shared_ptr<MeshSet> set = SetOf(project);
    const std::shared_ptr<SurfaceMesh> mesh = set != nullptr ? set->GetFirstHighlightedMesh() : nullptr;
    return mesh != nullptr ? set->GetTransformation() * mesh->GetTransformation() : SetMatrix(project);
}

// The frame the placement is expressed in: the model matrix is this frame times the placement
// (an offset in mirror mode, else the identity).
glm::mat4 OuterFrame(const ITransformation& t)
{
    // With the model matrix T = O L and the placement L, T times the inverse of L leaves O. The
    // placement must be invertible; one with zero scale gives a non-finite frame.
    return t.GetTransform() * glm::inverse(t.GetLocalTransform());
}

// Takes a scene point into the frame that the placement matrices are written in. The placement
// itself is divided out, so the result does not shift while a grab changes the placement, and hand
// points from different frames stay comparable.
glm::vec3 SceneToFrame(const ITransformation& t, const glm::vec3& p)
{
    return glm::vec3(glm::inverse(OuterFrame(t)) * glm::vec4(p, 1.0f));
}

// The rotation part of the outer frame (no translation).
glm::mat4 OuterRotation(const ITransformation& t)
{
    return glm::mat4(glm::mat3(OuterFrame(t)));
}

// The rotation the model matrix applies (the scene rotation of the project's coordinates).
glm::mat4 ModelRotation(const ITransformation& t)
{
    // Dividing by the scale leaves a pure rotation when the model matrix is a rotation with
    // uniform scale. ControllerFrame depends on that, because it uses the transpose as the
    // inverse.
    return glm::mat4(glm::mat3(t.GetTransform()) / t.GetScale());
}

glm::mat4 ObjectMatrix(BaseProject* project)
{
    return project != nullptr ? project->GetTransformation()->GetLocalTransform() : glm::mat4(1.0f);
}

// The rotation halfway from q = normalise(1 + u.v, u x v) to the identity, along the great
// arc (no flip to the shorter one): half the angle of q.
glm::mat4 HalfwayRotation(const glm::vec3& u, const glm::vec3& v)
{
    // The vectors enter at their given length, and the lengths affect the angle. Perpendicular
    // unit vectors give (1, sine part 1), a turn of 90 degrees, of which half, 45, is returned. At
    // length 0.5 each the parts are 1 and 0.25, a turn of about 28 degrees, returned as 14.
    glm::quat q(1.0f + glm::dot(u, v), glm::cross(u, v));
    const float length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    // Opposed unit vectors such as (1, 0, 0) and (-1, 0, 0) make all four parts zero, and a
    // non-finite hand point makes the length non-finite. Both fall back to the identity instead of
    // dividing.
    q = length > 0.0f && std::isfinite(length) ? glm::quat(q.w / length, q.x / length, q.y / length, q.z / length)
                                               : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    const glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
    const float cosine = q.w;
    glm::quat r;
    // Close to the identity the arc's sine goes to zero and the weights below would be a quotient
    // of two tiny numbers. The normalised average of q and the identity is the same rotation to
    // float precision.
    if (cosine > 0.9999999f)
        r = glm::normalize(glm::quat(0.5f * (q.w + 1.0f), 0.5f * q.x, 0.5f * q.y, 0.5f * q.z));
    else
    {
        // Rounding can leave w just below -1, where acos gives NaN. The upper side needs no clamp,
        // since values near 1 took the branch above.
        const float angle = std::acos(std::max(-1.0f, cosine));
        const float sine = std::sin(angle);
        // cosine = -1 (u and v opposed) has no defined arc: stay unrotated.
        if (!(sine > 1e-6f))
            return glm::mat4(1.0f);
        // The two weights of a spherical interpolation are equal at the middle, and the identity
        // adds only to w. For a 90 degree turn w is 0.7071, the arc 45 degrees and a = 0.3827 /
        // 0.7071 = 0.5412; the new w is 0.5412 x 1.7071 = 0.9239, the cosine of 22.5 degrees, so a
        // turn of 45.
        const float a = std::sin(0.5f * angle) / sine;
        r = glm::quat(a * q.w + a, a * q.x, a * q.y, a * q.z);
    }
    return glm::mat4_cast(r);
}

} // namespace

// --- Shared state ---------------------------------------------------------------------------

void TransformationToolState::SetMainStart(const glm::mat4& m)
{
    // Matrix and inverse are written together so that they cannot disagree; the two-hand step uses
    // both in one product. Change the start through this setter, not by assigning the field. The
    // matrix must be invertible.
    mainStart = m;
    mainStartInverse = glm::inverse(m);
}

void TransformationToolState::SetAttachedStart(const glm::mat4& m)
{
    attachedStart = m;
    attachedStartInverse = glm::inverse(m);
}

// One object for all instances of the tool, created on the first call. The hands learn of each
// other's grabs through its flags and start matrices, so a write by one hand is seen by the other
// in its next step.
TransformationToolState& SharedTransformationState()
{
    static TransformationToolState state;
    return state;
}

// The apply functions test with this before they store a matrix. A NaN or infinity from inverting
// a singular start or frame then costs one update, and the last good placement stays.
bool IsFiniteMatrix(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}

// Reading through a double keeps the range test exact, since a double holds every 32-bit integer.
// 3.0 passes and 3.5 does not; NaN fails because it never equals its own floor, and infinity fails
// the range. On failure value is left as it was.
bool ParseWholeNumber(const std::string& text, int32_t& value)
{
    double number = 0.0;
    if (!SB::ParseDouble(text, number) || number != std::floor(number) || number < -2147483648.0 || number > 2147483647.0)
        return false;
    value = int32_t(number);
    return true;
}

bool IsPressed(const SB::VR::IControllerPtr& controller, int button)
{
    if (controller == nullptr)
        return false;
    // The state is a set of bits, so the pressed bit is masked out instead of comparing the whole
    // value. A button index beyond the reported states, or a negative one (huge after the cast),
    // reads as not pressed.
    const std::vector<int32_t>& states = controller->GetButtonStates();
    return size_t(button) < states.size() && (states[size_t(button)] & SB::VR::IController::BUTTON_PRESSED) != 0;
}

// --- Life -------------------------------------------------------------------------------------

TransformationTool::TransformationTool(ToolchainTool* tool) : ToolComponent(tool)
{
    // These flags and the point pairs belong to both hands, so creating a tool for one hand also
    // drops the grab flags the other hand had set and unlocks the projects.
    TransformationToolState& s = SharedTransformationState();
    s.mainGrabbed = false;
    s.attachedGrabbed = false;
    s.projectLock = false;
    ClearPointPairs();
}

TransformationTool::~TransformationTool() = default;

// The owning tool's m_pointSet mirrors whether a point mode is on. Setting m_mode directly would
// leave the two out of step.
void TransformationTool::SetMode(int32_t mode)
{
    m_mode = mode;
    if (m_tool != nullptr)
        m_tool->m_pointSet = mode != MODE_TRANSFORM;
}

void TransformationTool::SetProjectLock(bool on)
{
    // While the lock is on, StartGrab and EndGrab skip their box tests, so a grab of two whole
    // projects takes both together wherever the pointer is.
    SharedTransformationState().projectLock = on;
}

bool TransformationTool::GetProjectLock()
{
    return SharedTransformationState().projectLock;
}

// --- Neighbours -------------------------------------------------------------------------------

Core* TransformationTool::GetCore() const
{
    return m_tool != nullptr ? m_tool->GetCore() : nullptr;
}

BaseProject* TransformationTool::MainProject() const
{
    Core* core = GetCore();
    return core != nullptr ? core->GetProject() : nullptr;
}

VoxelProject* TransformationTool::MainVolume() const
{
    return BaseProject::ToVoxelProject(MainProject());
}

VoxelProject* TransformationTool::AttachedProject() const
{
    Core* core = GetCore();
    return core != nullptr ? core->GetAttachedProject() : nullptr;
}

SB::VR::IControllerPtr TransformationTool::OwnController() const
{
    // The tool's own controller wins over the one the devices component reports; the component is
    // asked only when the tool has none.
    if (m_tool != nullptr && m_tool->m_controller != nullptr)
        return m_tool->m_controller;
    const DefaultToolDevices* devices = GetSibling<DefaultToolDevices>();
    return devices != nullptr ? devices->GetOwnController() : nullptr;
}

SB::VR::IControllerPtr TransformationTool::OtherControllerOf(const SB::VR::IControllerPtr& controller) const
{
    const DefaultToolDevices* devices = GetSibling<DefaultToolDevices>();
    if (devices == nullptr)
        return nullptr;
    const SB::VR::IControllerPtr own = devices->GetOwnController();
    // For the devices' own controller the partner is the other one; for any other argument it is
    // the own one. The last line makes sure a controller is never returned as its own partner,
    // which would turn a one-hand grab into a two-hand one.
    SB::VR::IControllerPtr other = controller == own ? devices->GetOtherController() : own;
    return other != controller ? other : nullptr;
}

TransformationTool* TransformationTool::OtherInstance(const SB::VR::IControllerPtr& otherController) const
{
    if (otherController == nullptr || m_tool == nullptr)
        return nullptr;
    const std::shared_ptr<Toolchain> toolchain = m_tool->GetToolchain();
    const std::shared_ptr<ToolchainTool> tool = toolchain != nullptr ? toolchain->GetDeviceTool(otherController) : nullptr;
    TransformationTool* other = tool != nullptr ? tool->GetComponent<TransformationTool>() : nullptr;
    // The toolchain could answer with this very tool. Returning null then keeps Update from
    // pairing an instance with itself.
    return other != this ? other : nullptr;
}

bool TransformationTool::NarrationPlaying() const
{
    Core* core = GetCore();
    const NarrationPlayer* player = core != nullptr ? core->GetNarrationPlayer() : nullptr;
    return player != nullptr && player->GetState() == NarrationPlayer::STATE_PLAYING;
}

bool TransformationTool::MoveMeshes() const
{
    // One project in mesh mode is enough to switch the shared decisions for both. ControllerFrame
    // and the GrabScene flags ask each project separately, so the two answers can differ while
    // only one project is in mesh mode.
    const BaseProject* main = MainProject();
    const VoxelProject* attached = AttachedProject();
    return (main != nullptr && main->GetMoveMeshOnly()) || (attached != nullptr && attached->GetMoveMeshOnly());
}

glm::vec3 TransformationTool::SceneOf(const glm::vec3& trackingPoint) const
{
    Core* core = GetCore();
    // Without a world transform, tracking coordinates serve as scene coordinates unchanged.
    const SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    return world != nullptr ? world->TransformPoint(trackingPoint) : trackingPoint;
}

glm::mat4 TransformationTool::SceneOf(const glm::mat4& trackingPose) const
{
    Core* core = GetCore();
    const SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    return world != nullptr ? world->TransformMatrix(trackingPose) : trackingPose;
}

glm::mat4 TransformationTool::ControllerFrame(BaseProject& project, const SB::VR::IControllerPtr& controller) const
{
    if (controller == nullptr)
        return glm::mat4(1.0f);
    ITransformation& t = *project.GetTransformation();
    const bool meshes = project.GetMoveMeshOnly();
    // In mesh mode the position goes into the project's local coordinates, where the set matrices
    // live; otherwise into the outer frame, where the placement lives. The result must match the
    // kind of start matrix that ComputeOneHandTargets multiplies it with.
    const glm::vec3 c = SceneOf(controller->GetPosition());
    const glm::vec3 local = meshes ? t.WorldToLocal(c) : SceneToFrame(t, c);
    const glm::mat4 frame = meshes ? ModelRotation(t) : OuterRotation(t);
    // The transpose equals the inverse only for a pure rotation. ModelRotation divides the scale
    // out for this; OuterRotation takes its frame as it is, so the outer frame must not carry a
    // scale.
    return Translate(local) * glm::transpose(frame) * SceneOf(controller->GetPose());
}

void TransformationTool::Pulse(const SB::VR::IControllerPtr& controller, float strength) const
{
    // A strength of 1 is a pulse of 1000 microseconds.
    if (controller != nullptr)
        controller->Vibrate(strength, 0);
}

bool TransformationTool::IsPointInProjectBox(const glm::vec3& scenePoint, ITransformation& transformation, float margin)
{
    // The test runs in the project's local axes, so a turned project is tested against its turned
    // box. The margin is given in scene units and divided by the scale: 0.1 at a scale of 0.01
    // becomes 10 local units.
    const glm::vec3 q = transformation.WorldToLocal(scenePoint);
    const float e = margin / transformation.GetScale();
    const ITransformation::Box box = transformation.GetBoundingBox();
    for (int i = 0; i < 3; ++i)
        if (!(box.min[i] < q[i] + e) || box.max[i] <= q[i] - e)
            return false;
    return true;
}

// --- Hand points and frames ------------------------------------------------------------------------

std::pair<glm::vec3, glm::vec3> TransformationTool::ComputeHandPoints(bool useAttached) const
{
    BaseProject* project = useAttached ? static_cast<BaseProject*>(AttachedProject()) : MainProject();
    if (project == nullptr)
        return {glm::vec3(0.0f), glm::vec3(0.0f)};
    ITransformation& t = *project->GetTransformation();
    const bool meshes = MoveMeshes();
    // Each hand's point is its pointer tip, in the frame the grabbed matrices live in.
    const auto point = [&](const SB::VR::IControllerPtr& controller) {
        const glm::vec3 tip = GetPointerPosition(controller);
        return meshes ? t.WorldToLocal(tip) : SceneToFrame(t, tip);
    };
    // The own hand comes first and the other second, an order RecordStartVectors and
    // ApplyTwoHandStep need to tell right from left. With a single controller both points are the
    // same, so the direction between them is zero and the midpoint is that hand.
    const SB::VR::IControllerPtr own = OwnController();
    const SB::VR::IControllerPtr other = OtherControllerOf(own);
    const SB::VR::IControllerPtr first = own != nullptr ? own : other;
    if (first == nullptr)
        return {glm::vec3(0.0f), glm::vec3(0.0f)};
    const glm::vec3 h0 = point(first);
    return {h0, other != nullptr && own != nullptr ? point(other) : h0};
}

void TransformationTool::RecordGrabFrames(TransformationTool& target, const SB::VR::IControllerPtr& controller) const
{
    if (controller == nullptr)
        return;
    // The projects come from this instance but the frames are stored in target, which may be the
    // other hand's tool. The controller passed must be the one that belongs to target.
    BaseProject* main = MainProject();
    VoxelProject* attached = AttachedProject();
    target.m_mainGrabFrame = main != nullptr ? ControllerFrame(*main, controller) : glm::mat4(1.0f);
    target.m_attachedGrabFrame = attached != nullptr
                                     ? ControllerFrame(*attached, controller)
                                     : Translate(SceneOf(controller->GetPosition())) * SceneOf(controller->GetPose());
}

void TransformationTool::RecordStartVectors(const std::pair<glm::vec3, glm::vec3>& hands, bool ownIsRight)
{
    TransformationToolState& s = SharedTransformationState();
    // Always right hand minus left hand, so that whichever instance applies a two-hand step
    // measures the turn against the same direction.
    const glm::vec3 d = ownIsRight ? hands.first - hands.second : hands.second - hands.first;
    // The midpoint has w = 1 and so takes part in the inverse's translation, while the direction
    // goes through the 3 x 3 part only. Both are kept in the start frame of the grabbed matrix,
    // where the two-hand step compares them with the current hands.
    const glm::vec4 mid((hands.first + hands.second) * 0.5f, 1.0f);
    s.mainStartDirection = glm::mat3(s.mainStartInverse) * d;
    s.mainStartMidpoint = glm::vec3(s.mainStartInverse * mid);
    s.attachedStartDirection = glm::mat3(s.attachedStartInverse) * d;
    s.attachedStartMidpoint = glm::vec3(s.attachedStartInverse * mid);
}

// Called whenever a press or release has stored new start matrices. A hand that still holds the
// same project must have its grab frame taken again at that moment; with the old frame its
// movement so far would be applied a second time on top of the new start.
void TransformationTool::HandOver(int32_t target)
{
    const SB::VR::IControllerPtr otherController = OtherControllerOf(OwnController());
    TransformationTool* other = OtherInstance(otherController);
    if (other == nullptr)
        return;
    const int32_t o = other->m_grabTarget;
    // Left out are the cases where the other hand's start was not renewed: it holds the main
    // project while this grab takes the attached one or the reverse, or it holds something and the
    // target is nothing. Its old frame still fits its old start there.
    const bool single = target == GRAB_MAIN || target == GRAB_ATTACHED;
    if (o == GRAB_NOTHING || o == target || (o == GRAB_BOTH && single) ||
        ((o == GRAB_MAIN || o == GRAB_ATTACHED) && target == GRAB_BOTH))
        RecordGrabFrames(*other, otherController);
}

bool TransformationTool::PickMeshAtPointer(bool useAttached, const SB::VR::IControllerPtr& controller)
{
    VoxelProject* project = useAttached ? AttachedProject() : MainVolume();
    const std::shared_ptr<MeshSet> set = SetOf(project);
    if (set == nullptr)
        return false;
    const glm::vec3 tip = GetPointerPosition(controller);
    // The first hit in list order wins, not the nearest mesh. Meshes without a triangle query are
    // passed over.
    for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshList())
    {
        const SB::CollisionMesh* query = mesh != nullptr ? mesh->GetTriangleQuery() : nullptr;
        if (query == nullptr)
            continue;
        const glm::vec3 local = glm::vec3(glm::inverse(set->GetMeshWorldTransformation(mesh)) * glm::vec4(tip, 1.0f));
        float distance = 0.0f;
        int32_t crossings = 0;
        // Counts the crossings of a ray along x from the tip. An odd number means the tip is
        // inside a closed surface: one crossing from within, two when the ray goes right through.
        // No hit counts as zero, hence outside.
        if (!query->RayCastWithHitCount(local, glm::vec3(1.0f, 0.0f, 0.0f), distance, crossings))
            crossings = 0;
        // A tip outside the surface still picks the mesh when the sphere around it touches. The
        // radius is in the mesh's own units, because the tip was taken into them first.
        if (!query->SphereQuery(local, 0.05f) && crossings % 2 == 0)
            continue;
        // The start matrix is the whole set's, not the mesh's: the touched mesh only decides which
        // project is grabbed. A miss leaves both flags alone, so a flag set by the other hand
        // survives.
        TransformationToolState& s = SharedTransformationState();
        if (useAttached)
        {
            s.SetAttachedStart(set->GetTransformation());
            s.attachedGrabbed = true;
        }
        else
        {
            s.SetMainStart(set->GetTransformation());
            s.mainGrabbed = true;
        }
        return true;
    }
    return false;
}

// --- Grab start and end -------------------------------------------------------------------------

TransformationTool::GrabScene TransformationTool::Scene() const
{
    GrabScene g;
    g.main = MainProject();
    g.mainVolume = MainVolume();
    g.attached = AttachedProject();
    g.mainMeshes = g.main != nullptr && g.main->GetMoveMeshOnly();
    g.attachedMeshes = g.attached != nullptr && g.attached->GetMoveMeshOnly();
    // The main highlight counts only in mesh mode, the attached one in either mode. Code that
    // reads attachedHighlight must look at attachedMeshes itself where the mode matters.
    g.mainHighlight = g.mainMeshes && HasHighlightedMesh(g.mainVolume);
    g.attachedHighlight = HasHighlightedMesh(g.attached);
    return g;
}

// Returns true only when no project is attached, which settles the grab. With an attached project
// a highlighted main mesh still stores its start and sets the target, but the result is false so
// that the caller can choose the attached project instead.
bool TransformationTool::StartMainAlone(const GrabScene& g, int32_t& target)
{
    TransformationToolState& s = SharedTransformationState();
    if (g.mainMeshes && g.mainHighlight)
    {
        s.SetMainStart(HighlightMatrix(g.mainVolume));
        target = GRAB_MAIN;
        return g.attached == nullptr;
    }
    if (g.attached != nullptr)
        return false;
    s.SetMainStart(g.mainMeshes ? SetMatrix(g.mainVolume) : ObjectMatrix(g.main));
    target = GRAB_MAIN;
    return true;
}

// Needs a main project, which OnButtonPress has checked. The start matrices are chosen first, and
// the start vectors are derived from their inverses afterwards. Even a press that grabs nothing is
// answered with true.
bool TransformationTool::StartGrab(const SB::VR::IControllerPtr& controller, const SB::VR::IControllerPtr&)
{
    TransformationToolState& s = SharedTransformationState();
    const GrabScene g = Scene();
    BaseProject* main = g.main;
    VoxelProject* mainVolume = g.mainVolume;
    VoxelProject* attached = g.attached;
    const bool mainMeshes = g.mainMeshes;
    const bool attachedMeshes = g.attachedMeshes;
    const bool mainHighlight = g.mainHighlight;
    s.lastScale = 1.0f;

    // The hand points must be in the frame of the project that will be moved. They are the main
    // project's unless the attached one is in mesh mode and either is highlighted or is the only
    // one in that mode.
    std::pair<glm::vec3, glm::vec3> hands = ComputeHandPoints(false);
    if (attached != nullptr && attachedMeshes && (!mainMeshes || g.attachedHighlight))
        hands = ComputeHandPoints(true);
    RecordGrabFrames(*this, controller);
    const glm::vec3 p = GetPointerPosition(controller);

    int32_t target = GRAB_NOTHING;
    const bool done = StartMainAlone(g, target);
    if (!done && mainMeshes && !mainHighlight && !g.attachedHighlight && PickMeshAtPointer(false, controller))
        target = GRAB_MAIN;
    if (!done && attached != nullptr)
    {
        if (attachedMeshes)
        {
            if (g.attachedHighlight)
            {
                s.SetAttachedStart(HighlightMatrix(attached));
                target = GRAB_ATTACHED;
            }
            else if (mainMeshes && !mainHighlight)
            {
                if (PickMeshAtPointer(true, controller))
                    target = GRAB_ATTACHED;
                // Both flags may come from two picks of this press, or from one here and an
                // earlier one by the other hand. The picks have stored their start matrices
                // already, so nothing is overwritten and the target stays as picked.
                if (s.attachedGrabbed && s.mainGrabbed)
                {
                }
                else if (s.attachedGrabbed)
                {
                    // The flag may have been set by the other hand. This hand then joins the same
                    // project even when its own tip touches no mesh, which makes the grab
                    // two-handed.
                    s.SetAttachedStart(SetMatrix(attached));
                    target = GRAB_ATTACHED;
                }
                else if (s.mainGrabbed)
                {
                    s.SetMainStart(SetMatrix(mainVolume));
                    target = GRAB_MAIN;
                }
                else
                {
                    // No mesh touched by either hand: both sets are taken and move together.
                    s.SetMainStart(SetMatrix(mainVolume));
                    s.SetAttachedStart(SetMatrix(attached));
                    target = GRAB_BOTH;
                }
            }
            else if (!mainMeshes)
            {
                s.SetAttachedStart(SetMatrix(attached));
                target = GRAB_ATTACHED;
            }
        }
        else if (mainMeshes && !mainHighlight)
        {
            s.SetMainStart(SetMatrix(mainVolume));
            target = GRAB_MAIN;
        }
        else if (!mainMeshes)
        {
            // The main project is tested first, so it wins where the two boxes overlap. A pointer
            // outside both boxes, or the project lock, leads to the last branch, which takes both
            // projects.
            if (!s.projectLock && IsPointInProjectBox(p, *main->GetTransformation(), 0.0f))
            {
                s.SetMainStart(ObjectMatrix(main));
                target = GRAB_MAIN;
                s.mainGrabbed = true;
            }
            else if (!s.projectLock && IsPointInProjectBox(p, *attached->GetTransformation(), 0.0f))
            {
                s.SetAttachedStart(ObjectMatrix(attached));
                target = GRAB_ATTACHED;
                s.attachedGrabbed = true;
            }
            else
            {
                s.SetMainStart(ObjectMatrix(main));
                s.SetAttachedStart(ObjectMatrix(attached));
                target = GRAB_BOTH;
            }
        }
    }
    HandOver(target);
    const SB::VR::IControllerPtr own = OwnController();
    // Must follow the choice above, because the vectors are expressed through the inverses of the
    // start matrices just stored.
    RecordStartVectors(hands, own != nullptr && own->IsRightHand());
    Core* core = GetCore();
    NarrationPlayer* player = core != nullptr ? core->GetNarrationPlayer() : nullptr;
    if (player != nullptr && player->GetState() == NarrationPlayer::STATE_PLAYING)
        player->PausePlaying();
    m_grabTarget = target;
    return true;
}

bool TransformationTool::EndGrab(const SB::VR::IControllerPtr& controller, const SB::VR::IControllerPtr& other)
{
    // A release stores the current placement as the new start, so that a hand still holding goes
    // on from there. The target found here says which project was renewed and is passed to
    // HandOver; this hand itself ends with GRAB_NOTHING.
    TransformationToolState& s = SharedTransformationState();
    const GrabScene g = Scene();
    BaseProject* main = g.main;
    VoxelProject* mainVolume = g.mainVolume;
    VoxelProject* attached = g.attached;
    const bool mainMeshes = g.mainMeshes;
    const bool attachedMeshes = g.attachedMeshes;
    const bool mainHighlight = g.mainHighlight;
    const glm::vec3 p = GetPointerPosition(controller);
    const glm::vec3 otherTip = GetPointerPosition(other);
    const bool otherPressed = IsPressed(other, TRIGGER);
    // The other hand's tip counts only when there is another hand.
    const auto otherIn = [&](BaseProject& project) {
        return other != nullptr && IsPointInProjectBox(otherTip, *project.GetTransformation(), 0.0f);
    };

    int32_t target = GRAB_NOTHING;
    const bool done = StartMainAlone(g, target);
    if (!done && attached != nullptr)
    {
        if (attachedMeshes)
        {
            if (g.attachedHighlight)
            {
                s.SetAttachedStart(HighlightMatrix(attached));
                target = GRAB_ATTACHED;
            }
            else if (mainMeshes && !mainHighlight)
            {
                // What the other hand holds decides which flag survives. If its trigger is down,
                // its project stays grabbed and is given a new start; otherwise both flags are
                // cleared.
                const TransformationTool* otherTool = OtherInstance(other);
                const int32_t d = otherTool != nullptr ? otherTool->m_grabTarget : GRAB_NOTHING;
                if (otherTool != nullptr && d == GRAB_ATTACHED && otherPressed)
                {
                    s.attachedGrabbed = true;
                    s.mainGrabbed = false;
                    s.SetAttachedStart(SetMatrix(attached));
                    target = GRAB_ATTACHED;
                }
                else if (otherTool != nullptr && d == GRAB_MAIN && otherPressed)
                {
                    s.attachedGrabbed = false;
                    s.mainGrabbed = true;
                    s.SetMainStart(SetMatrix(mainVolume));
                    target = GRAB_MAIN;
                }
                else
                {
                    s.attachedGrabbed = false;
                    s.mainGrabbed = false;
                    if (otherTool != nullptr)
                    {
                        s.SetMainStart(SetMatrix(mainVolume));
                        s.SetAttachedStart(SetMatrix(attached));
                        target = GRAB_BOTH;
                    }
                }
            }
            else
            {
                s.SetAttachedStart(SetMatrix(attached));
                target = GRAB_ATTACHED;
            }
        }
        else if (mainMeshes && !mainHighlight)
        {
            s.SetMainStart(SetMatrix(mainVolume));
            target = GRAB_MAIN;
        }
        else if (!mainMeshes)
        {
            const bool inMain = !s.projectLock && IsPointInProjectBox(p, *main->GetTransformation(), 0.0f);
            const bool inAttached = !s.projectLock && IsPointInProjectBox(p, *attached->GetTransformation(), 0.0f);
            if (!inMain && !inAttached)
            {
                s.SetMainStart(ObjectMatrix(main));
                s.SetAttachedStart(ObjectMatrix(attached));
                target = GRAB_BOTH;
                // The flags stay only while the other hand has its trigger down with its tip in
                // one of the boxes. The two branches below apply the same rule to the single
                // project this hand was in.
                if ((!otherIn(*main) && !otherIn(*attached)) || !otherPressed)
                    s.mainGrabbed = s.attachedGrabbed = false;
            }
            else if (!inMain)
            {
                s.SetAttachedStart(ObjectMatrix(attached));
                target = GRAB_ATTACHED;
                if (!(otherIn(*attached) && otherPressed))
                    s.attachedGrabbed = false;
            }
            else
            {
                s.SetMainStart(ObjectMatrix(main));
                target = GRAB_MAIN;
                if (!(otherIn(*main) && otherPressed))
                    s.mainGrabbed = false;
            }
        }
    }
    HandOver(target);
    if (target != GRAB_NOTHING)
        m_mainGrabFrame = glm::mat4(1.0f);
    m_grabTarget = GRAB_NOTHING;

    // The key frame at the current time takes the new placement.
    Core* core = GetCore();
    if (KeyFrameManager* keys = core != nullptr ? core->GetKeyFrameManager() : nullptr)
    {
        // A time of (-1, -1) or a missing track means there is no key frame to update.
        const std::pair<int32_t, int32_t> time = keys->GetKeyFrameTime(1);
        const std::shared_ptr<ITrack> track = keys->GetKeyFrameTrack(1);
        if (time != std::make_pair(-1, -1) && track != nullptr)
            track->AddKeyFrame(time.first, time.second, false);
    }
    GiveFeedback();
    return true;
}

// --- Input ------------------------------------------------------------------------------------------

bool TransformationTool::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button)
{
    if (MainProject() == nullptr)
        return false;
    if (button == TOUCHPAD)
    {
        // While teleport is off the tool keeps the touchpad from it; so it does in exhibit mode
        // and while a narration's key frames are captured.
        if (!ConfigManager::GetBoolVariable("enableTeleport"))
            return true;
        Core* core = GetCore();
        const ScreenSaver* saver = core != nullptr ? core->GetScreenSaver() : nullptr;
        const KeyFrameManager* keys = core != nullptr ? core->GetKeyFrameManager() : nullptr;
        const NarrationPlayer* player = core != nullptr ? core->GetNarrationPlayer() : nullptr;
        return (saver != nullptr && saver->GetIsExhibitMode()) ||
               (keys != nullptr && keys->GetIsCapturing() && player != nullptr &&
                player->GetState() == NarrationPlayer::STATE_PLAYING);
    }
    if (button != GRIP && button != TRIGGER)
        return false;
    // In transform mode grip and trigger both grab. In the point modes the trigger places a point,
    // and the grip is left to others by returning false.
    if (m_mode == MODE_TRANSFORM)
        return StartGrab(controller, other);
    if (button == TRIGGER)
    {
        PlacePoint(controller);
        return true;
    }
    return false;
}

bool TransformationTool::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button)
{
    if (MainProject() == nullptr)
        return false;
    // In the point modes there is no grab to end. The release of any button clears the hover mark
    // and is consumed.
    if (m_mode != MODE_TRANSFORM)
    {
        m_pointHovered = false;
        return true;
    }
    if (button != GRIP && button != TRIGGER)
        return false;
    return EndGrab(controller, other);
}

// --- Per frame --------------------------------------------------------------------------------------

bool TransformationTool::ComputeOneHandTargets()
{
    const SB::VR::IControllerPtr controller = OwnController();
    BaseProject* main = MainProject();
    if (controller == nullptr || main == nullptr || m_grabTarget == GRAB_NOTHING)
        return false;
    const glm::vec3 c = SceneOf(controller->GetPosition());
    // Pulses are spaced by distance travelled, not by time: a hand held still stays quiet, and the
    // next pulse is measured from where the last was given.
    if (glm::distance(c, m_lastPulsePosition) > TICK_DISTANCE)
    {
        m_lastPulsePosition = c;
        Pulse(controller, 0.5f);
    }
    VoxelProject* attached = AttachedProject();
    const TransformationToolState& s = SharedTransformationState();
    const glm::mat4 cm = ControllerFrame(*main, controller);
    const glm::mat4 ca = attached != nullptr ? ControllerFrame(*attached, controller) : cm;
    // The change of the controller's frame since the grab, applied to the start matrix. With pure
    // shifts, a hand going from z = 1 to z = 1.2 takes an object from z = 5 to 5.2. Working from
    // the start in each update, not from the last result, keeps rounding from adding up.
    m_mainTarget = cm * glm::inverse(m_mainGrabFrame) * s.mainStart;
    m_attachedTarget = ca * glm::inverse(m_attachedGrabFrame) * s.attachedStart;
    return true;
}

void TransformationTool::ApplyToHighlightedMesh(VoxelProject& project, const glm::mat4& matrix)
{
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    const std::shared_ptr<SurfaceMesh> mesh = set != nullptr ? set->GetFirstHighlightedMesh() : nullptr;
    if (mesh == nullptr)
        return;
    // The matrix passed in is set times mesh, as HighlightMatrix stored it at the grab, so the
    // set's part is divided out before the mesh gets it. A set matrix that cannot be inverted
    // shows up as a non-finite result and is dropped below.
    const glm::mat4 meshMatrix = glm::inverse(set->GetTransformation()) * matrix;
    if (!IsFiniteMatrix(meshMatrix))
        return;
    mesh->SetTransformation(meshMatrix);
    set->SetTransformDirty(true);
    // Saving and sending happen on each call, so once per update while a highlighted mesh is
    // dragged, with the mesh's own matrix and not the combined one.
    set->SaveMeshTransformation(meshMatrix, mesh->GetName());
    Core* core = GetCore();
    if (MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr)
        client->UpdateMeshTransforms(mesh->GetName(), meshMatrix);
}

void TransformationTool::ApplyToMeshSet(VoxelProject& project, const glm::mat4& matrix)
{
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    if (set == nullptr || !IsFiniteMatrix(matrix))
        return;
    set->SetTransformation(matrix);
    set->SetTransformDirty(true);
}

void TransformationTool::ApplyToObject(BaseProject& project, const glm::mat4& matrix)
{
    if (!IsFiniteMatrix(matrix))
        return;
    project.GetTransformation()->SetLocalTransform(matrix);
    // The placement is set in either case, but while a narration plays the project is not marked
    // as changed.
    if (!NarrationPlaying())
        project.SetTransformationChanged(true);
}

void TransformationTool::ApplyTargetToMeshSet(bool useAttached)
{
    Core* core = GetCore();
    // The main target goes to the Core's current project and not to MainProject, unlike the other
    // apply paths here.
    VoxelProject* project = useAttached ? AttachedProject() : core != nullptr ? core->GetCurrentProject() : nullptr;
    if (project != nullptr)
        ApplyToMeshSet(*project, useAttached ? m_attachedTarget : m_mainTarget);
}

void TransformationTool::ApplyTwoHandStep(int32_t target)
{
    TransformationToolState& s = SharedTransformationState();
    const SB::VR::IControllerPtr own = OwnController();
    const SB::VR::IControllerPtr otherController = OtherControllerOf(own);
    TransformationTool* other = OtherInstance(otherController);
    BaseProject* main = MainProject();
    VoxelProject* attached = AttachedProject();
    if (other == nullptr || own == nullptr || main == nullptr)
        return;
    const bool moveMeshes = MoveMeshes();
    const std::pair<glm::vec3, glm::vec3> hands = ComputeHandPoints(target == GRAB_ATTACHED);

    const bool attachedFrame = target == GRAB_ATTACHED;
    // The hands' distance at the grab, read from the translation columns of the two grab frames.
    // Both frames must therefore belong to the same project, the attached one or the main one.
    const float start = glm::distance(glm::vec3((attachedFrame ? m_attachedGrabFrame : m_mainGrabFrame)[3]),
                                      glm::vec3((attachedFrame ? other->m_attachedGrabFrame : other->m_mainGrabFrame)[3]));
    BaseProject* frameProject = attachedFrame && attached != nullptr ? attached : main;
    const glm::vec3 c0 = own->GetPosition();
    const glm::vec3 c1 = otherController->GetPosition();
    const float now = moveMeshes ? glm::distance(frameProject->GetTransformation()->WorldToLocal(c0),
                                                 frameProject->GetTransformation()->WorldToLocal(c1))
                                 : glm::distance(c0, c1);
    // Coinciding start points give no ratio: the last finite scale holds.
    float scale = now / start;
    // The negated comparison also catches NaN. StartGrab sets lastScale to 1, so hands that start
    // at the same point keep the size. Otherwise 0.4 at the start and 0.6 now give 1.5.
    if (!(start > 0.0f) || !std::isfinite(scale) || !(scale > 0.0f))
        scale = s.lastScale;
    else
        s.lastScale = scale;

    // Right minus left, exactly as RecordStartVectors stored it. The opposite order in one of the
    // two places would read as a half turn.
    const glm::vec3 d = own->IsRightHand() ? hands.first - hands.second : hands.second - hands.first;
    const glm::vec4 mid((hands.first + hands.second) * 0.5f, 1.0f);
    const auto step = [&](const glm::mat4& startMatrix, const glm::mat4& startInverse, const glm::vec3& u,
                          const glm::vec3& startMid) {
        const glm::vec3 v = glm::mat3(startInverse) * d;
        const glm::vec3 m = glm::vec3(startInverse * mid);
        // Read from the right: the start midpoint goes to the origin, is scaled and turned there,
        // and goes to the current midpoint. Since m is the inverse start times mid, the start
        // matrix brings it back to mid, so the point first held between the hands stays between
        // them.
        return startMatrix * Translate(m) * HalfwayRotation(u, v) * glm::scale(glm::mat4(1.0f), glm::vec3(scale)) *
               Translate(-startMid);
    };
    const glm::mat4 newMain = step(s.mainStart, s.mainStartInverse, s.mainStartDirection, s.mainStartMidpoint);
    const glm::mat4 newAttached =
        step(s.attachedStart, s.attachedStartInverse, s.attachedStartDirection, s.attachedStartMidpoint);

    const auto apply = [&](BaseProject* project, const glm::mat4& matrix, bool highlight) {
        VoxelProject* volume = BaseProject::ToVoxelProject(project);
        if (project == nullptr)
            return;
        if (moveMeshes && highlight && HasHighlightedMesh(volume))
            ApplyToHighlightedMesh(*volume, matrix);
        else if (moveMeshes && volume != nullptr)
            ApplyToMeshSet(*volume, matrix);
        else if (!moveMeshes)
            ApplyToObject(*project, matrix);
    };
    if (target == GRAB_MAIN)
        apply(main, newMain, true);
    else if (target == GRAB_ATTACHED)
        apply(attached, newAttached, true);
    else if (target == GRAB_BOTH)
    {
        // With both projects held a highlighted mesh is not singled out: in mesh mode the whole
        // sets move, otherwise the placements.
        apply(main, newMain, false);
        apply(attached, newAttached, false);
    }
}

void TransformationTool::ApplySplitStep(TransformationTool& other)
{
    const TransformationToolState& s = SharedTransformationState();
    BaseProject* main = MainProject();
    VoxelProject* mainVolume = MainVolume();
    VoxelProject* attached = AttachedProject();
    if (main == nullptr || attached == nullptr)
        return;
    // Each hand carries its own project. The other instance's target is the one from its latest
    // Update, so that project can trail by one update until the other instance applies its own
    // newer value.
    const bool holdsMain = m_grabTarget == GRAB_MAIN;
    const glm::mat4 mainMatrix = holdsMain ? m_mainTarget : other.m_mainTarget;
    const glm::mat4 attachedMatrix = holdsMain ? other.m_attachedTarget : m_attachedTarget;
    if (!MoveMeshes())
    {
        if (IsFiniteMatrix(mainMatrix))
            main->GetTransformation()->SetLocalTransform(mainMatrix);
        if (IsFiniteMatrix(attachedMatrix))
            attached->GetTransformation()->SetLocalTransform(attachedMatrix);
    }
    else
    {
        // In mesh mode an instance moves only the project it holds and leaves the other to its
        // partner. A whole set moves only when neither project has a highlighted mesh and its
        // grabbed flag is set.
        VoxelProject* own = holdsMain ? mainVolume : attached;
        VoxelProject* second = holdsMain ? static_cast<VoxelProject*>(attached) : mainVolume;
        const glm::mat4& matrix = holdsMain ? m_mainTarget : m_attachedTarget;
        const bool chosen = holdsMain ? s.mainGrabbed : s.attachedGrabbed;
        if (own != nullptr && HasHighlightedMesh(own))
            ApplyToHighlightedMesh(*own, matrix);
        else if (own != nullptr && second != nullptr && !HasHighlightedMesh(second) && chosen)
            ApplyToMeshSet(*own, matrix);
    }
    if (!NarrationPlaying())
    {
        main->SetTransformationChanged(true);
        attached->SetTransformationChanged(true);
    }
}

void TransformationTool::ApplyOneHand()
{
    const TransformationToolState& s = SharedTransformationState();
    BaseProject* main = MainProject();
    VoxelProject* mainVolume = MainVolume();
    VoxelProject* attached = AttachedProject();
    if (main == nullptr)
        return;
    if (MoveMeshes())
    {
        // A highlighted mesh goes before whole sets: if either project has one, no whole set moves
        // while a project is attached. With no highlight the grabbed flags choose the set, and
        // with no flag either both sets move.
        const bool mainHighlight = HasHighlightedMesh(mainVolume);
        if (mainHighlight)
            ApplyToHighlightedMesh(*mainVolume, m_mainTarget);
        else if (attached == nullptr)
        {
            ApplyTargetToMeshSet(false);
            return;
        }
        else if (!HasHighlightedMesh(attached) && s.mainGrabbed && mainVolume != nullptr)
            ApplyToMeshSet(*mainVolume, m_mainTarget);
        if (attached == nullptr)
            return;
        if (HasHighlightedMesh(attached))
            ApplyToHighlightedMesh(*attached, m_attachedTarget);
        else if (!mainHighlight && s.attachedGrabbed)
            ApplyToMeshSet(*attached, m_attachedTarget);
        else if (!s.mainGrabbed && !s.attachedGrabbed && !mainHighlight)
        {
            ApplyTargetToMeshSet(false);
            ApplyTargetToMeshSet(true);
        }
        return;
    }
    if (attached == nullptr)
    {
        ApplyToObject(*main, m_mainTarget);
        return;
    }
    // No flag is set when the grab began outside both boxes or under the project lock. The hand
    // then moves both projects together.
    const bool neither = !s.mainGrabbed && !s.attachedGrabbed;
    if (s.mainGrabbed || neither)
        ApplyToObject(*main, m_mainTarget);
    if (s.attachedGrabbed || neither)
        ApplyToObject(*attached, m_attachedTarget);
}

void TransformationTool::GiveFeedback()
{
    const TransformationToolState& s = SharedTransformationState();
    BaseProject* main = MainProject();
    VoxelProject* attached = AttachedProject();
    if (main == nullptr)
        return;
    // There are two alternative displays. With the setting on, grabs show as box colours and the
    // hold flag is not touched; with it off, only the hold flag is used.
    if (ConfigManager::GetBoolVariable("showBoundingBox"))
    {
        const bool shown = !MoveMeshes() && m_mode != MODE_PROJECT_PAIRS;
        const glm::ivec4 held(222, 180, 87, 255);
        const glm::ivec4 idle(76, 157, 189, 100);
        main->SetBoundingBoxEnabled(shown, s.mainGrabbed ? held : idle);
        if (attached != nullptr)
            attached->SetBoundingBoxEnabled(shown, s.attachedGrabbed ? held : idle);
        return;
    }
    DefaultToolScene* scene = GetSibling<DefaultToolScene>();
    const bool pressed = IsPressed(OwnController(), TRIGGER);
    // Trigger down with nothing grabbed leaves the hold flag as it is; it is cleared when the
    // trigger comes up.
    if (pressed && (s.mainGrabbed || (attached != nullptr && s.attachedGrabbed)))
    {
        if (scene != nullptr)
            scene->SetHoldFlag(true);
    }
    else if (!pressed && scene != nullptr)
        scene->SetHoldFlag(false);
}

void TransformationTool::Update(float)
{
    if (m_pointerOn)
        DrawLaser();
    Core* core = GetCore();
    const MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    // Outside a connected session the drawing gets -1 as the user id.
    const int32_t localUser =
        client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED ? client->GetUserId() : -1;
    DefaultToolScene* scene = GetSibling<DefaultToolScene>();
    if (MainProject() == nullptr)
    {
        DrawOverlay(localUser);
        if (scene != nullptr)
            scene->SetIndicatorVisible(false);
        return;
    }
    if (scene != nullptr)
        scene->SetIndicatorVisible(MoveMeshes());
    // The targets must be ready before the branches below, since ApplySplitStep and ApplyOneHand
    // read them. This also gives the movement pulses while two hands hold.
    const bool proposed = ComputeOneHandTargets();

    const SB::VR::IControllerPtr own = OwnController();
    const SB::VR::IControllerPtr otherController = OtherControllerOf(own);
    TransformationTool* other = OtherInstance(otherController);
    bool twoHanded = false;
    if (other != nullptr)
    {
        const int32_t n = m_grabTarget;
        const int32_t o = other->m_grabTarget;
        if (n == GRAB_NOTHING || o == GRAB_NOTHING)
            twoHanded = false;
        else if (n == o)
        {
            twoHanded = true;
            // True in both instances of a left and right pair, so both apply the step. Repeating
            // it gives the same placement, because it starts from the shared start matrices and
            // not from the last result.
            if ((own != nullptr && own->IsRightHand()) || otherController->IsRightHand())
                ApplyTwoHandStep(n);
        }
        else if ((n == GRAB_MAIN && o == GRAB_ATTACHED) || (n == GRAB_ATTACHED && o == GRAB_MAIN))
        {
            twoHanded = true;
            ApplySplitStep(*other);
        }
        else
        {
            // One hand holds both projects and the other a single one. The hand with both takes
            // over the single target, so the next update finds equal targets and runs the two-hand
            // step; in this update nothing moves.
            twoHanded = true;
            if (o != GRAB_BOTH)
                m_grabTarget = o;
        }
    }
    if (proposed && !twoHanded)
        ApplyOneHand();
    GiveFeedback();

    // Release events may be lost in the display states that show the virtual display: a grab
    // that neither the trigger nor the grip holds any more ends here.
    const VRSelector* selector = core != nullptr ? core->GetVRSelector() : nullptr;
    if (selector != nullptr && selector->ShouldUseVirtualDisplay() && m_grabTarget != GRAB_NOTHING &&
        own != nullptr && !IsPressed(own, TRIGGER) && !IsPressed(own, GRIP))
        OnButtonUnpress(own, otherController, TRIGGER);

    if (m_mode != MODE_TRANSFORM && (m_mode != MODE_PROJECT_PAIRS || AttachedProject() != nullptr))
        DrawPointPairs();
    DrawOverlay(localUser);
}
