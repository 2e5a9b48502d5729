/*
 * Edits a skeleton with one hand's controller as a state machine. Button events and Update both
 * switch m_mode, and Update then hovers, draws the preview and does the held-trigger work of the
 * mode. A press uses the radius and assisted position that the previous frame's preview left
 * behind. Linking adds two kinds of background work, one worker that builds the helper graph and
 * asynchronous searches for path previews; m_computing holds back mode changes during the first,
 * and WaitForSearches must precede steps that commit or replace what the second uses.
 */
#include "toolchain/components/swctool/swctoollogic.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/swcmanager/componentcolors.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/dataslicerenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "hud/hud.h"
#include "keyframes/keyframemanager.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/components/cutplanetool/cutplane.h"
#include "toolchain/components/drawcrosshair.h"
#include "toolchain/components/swctool/structureestimate.h"
#include "toolchain/components/swctool/swctoolmenuhandler.h"
#include "toolchain/components/swctool/swctoolscene.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

constexpr int32_t PRESSED_BIT = 2;

// Tests the state as a bit field, so 2 and 3 are pressed and 1 is not. No controller, or a state
// list too short for the button, counts as not pressed.
bool Pressed(const SB::VR::IControllerPtr& controller, int32_t button)
{
    if (!controller)
        return false;
    const std::vector<int32_t>& states = controller->GetButtonStates();
    return size_t(button) < states.size() && (states[size_t(button)] & PRESSED_BIT) != 0;
}

bool Contains(const std::vector<int64_t>& list, int64_t value)
{
    for (int64_t v : list)
        if (v == value)
            return true;
    return false;
}

// Splits at a separator, keeping empty pieces.
std::vector<std::string> Split(const std::string& text, char separator)
{
    // "a;;b" gives "a", "" and "b". An empty text gives one empty piece, so the result has at
    // least one element, and callers index [0] without a test.
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true)
    {
        const size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return pieces;
        start = end + 1;
    }
}

// The whole text as a decimal integer (blanks around allowed).
bool ParseInteger(const std::string& text, int32_t& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    const long parsed = std::strtol(begin, &end, 10);
    // The explicit range test matters where long has 64 bits: 3000000000 parses there without an
    // error but does not fit the result.
    if (end == begin || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    while (*end == ' ')
        ++end;
    // Anything left after the blanks rejects the text: "12 " gives 12, "12a" fails and leaves
    // value untouched.
    if (*end != '\0')
        return false;
    value = int32_t(parsed);
    return true;
}

// The scratch of the estimate: shared by both hands, engine thread only.
StructureScratch& Scratch()
{
    // Static so that the table keeps its capacity from one frame to the next.
    static StructureScratch scratch;
    return scratch;
}
std::vector<uint8_t>& ReadBack()
{
    // Holds pixels only within one AssistedPlacement call; the next call, from either hand,
    // overwrites them.
    static std::vector<uint8_t> buffer;
    return buffer;
}

} // namespace

SWCToolLogic::SWCToolLogic(ToolchainTool* tool) : ToolComponent(tool), m_type(FirstType()) {}

SWCToolLogic::~SWCToolLogic()
{
    // Searches and worker both capture this and write its members, so they must end before the
    // members go. Destroying a std::thread that is still joinable would also terminate the
    // program.
    WaitForSearches();
    if (m_helperWorker.joinable())
        m_helperWorker.join();
}

// --- Settings and neighbours ------------------------------------------------------------------

std::vector<std::pair<int32_t, std::string>> SWCToolLogic::ParseTypes(const std::string& text)
{
    // Entries without a leading integer are skipped and a missing name becomes empty: "1:a;x:b;3"
    // gives (1, "a") and (3, "").
    std::vector<std::pair<int32_t, std::string>> types;
    if (text.empty())
        return types;
    for (const std::string& entry : Split(text, ';'))
    {
        const std::vector<std::string> fields = Split(entry, ':');
        int32_t id = 0;
        if (!ParseInteger(fields[0], id))
            continue;
        types.emplace_back(id, fields.size() > 1 ? fields[1] : std::string());
    }
    return types;
}

// Looks at the first entry alone, unlike ParseTypes: "x:a;3:b" gives 0, not 3.
int32_t SWCToolLogic::FirstType()
{
    const std::string text = ConfigManager::GetStringVariable("swcTypes");
    const std::vector<std::string> entries = Split(text, ';');
    int32_t id = 0;
    if (!ParseInteger(Split(entries[0], ':')[0], id))
        return 0;
    return id;
}

// Transforms a diagonal of length 1; its w of 0 drops the translation. A uniform scale comes back
// as it is, while axis scales of 1, 1 and 2 give their root mean square, about 1.41.
float SWCToolLogic::SkeletonScale(const SWCManager& manager)
{
    return glm::length(glm::vec3(manager.GetTransform() * glm::vec4(0.57735026f, 0.57735026f, 0.57735026f, 0.0f)));
}

// Channel 1 and any number outside 2 to 4 read red. Channel 0 means that assistance is off, and
// DrawPreview does not get as far as this call with it.
uint32_t SWCToolLogic::ChannelFormat(int32_t channel)
{
    switch (channel)
    {
    case 2:
        return GL_GREEN;
    case 3:
        return GL_BLUE;
    case 4:
        return GL_ALPHA;
    default:
        return GL_RED;
    }
}

// Snaps to the nearest multiple of the interval: with 10, a distance of 34 gives 30, 35 gives 40
// and 4 gives 0. ShollStep does not store a result of 0.
int32_t SWCToolLogic::ShollRadius(float distance, int32_t interval)
{
    if (interval <= 0 || !std::isfinite(distance))
        return 0;
    const float multiple = std::round(distance / float(interval));
    return int32_t(float(interval) * multiple);
}

VoxelProject* SWCToolLogic::CurrentProject() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    return core != nullptr ? core->GetCurrentProject() : nullptr;
}

SWCManager* SWCToolLogic::Manager() const
{
    VoxelProject* project = CurrentProject();
    return project != nullptr ? project->GetSWCManager() : nullptr;
}

std::shared_ptr<SWCManager> SWCToolLogic::SharedManager() const
{
    VoxelProject* project = CurrentProject();
    return project != nullptr ? project->GetSharedSWCManager() : nullptr;
}

bool SWCToolLogic::RightHand() const
{
    if (m_tool == nullptr)
        return true;
    // The live controller decides; the tool's own flag serves only while no controller is
    // attached.
    return m_tool->m_controller ? m_tool->m_controller->IsRightHand() : m_tool->m_isRightHand;
}

// Builds the name of a per-hand setting: "lockRadius" becomes "lockRadiusR" or "lockRadiusL".
std::string SWCToolLogic::HandKey(const char* base) const
{
    return std::string(base) + (RightHand() ? "R" : "L");
}

// Falls back to 1 without a project or transformation, so lengths multiplied or divided by it pass
// through unchanged.
float SWCToolLogic::ProjectScale() const
{
    VoxelProject* project = CurrentProject();
    return project != nullptr && project->GetTransformation() != nullptr ? project->GetTransformation()->GetScale()
                                                                         : 1.0f;
}

void SWCToolLogic::Pulse()
{
    if (m_tool != nullptr && m_tool->m_controller)
        m_tool->m_controller->Vibrate(1.0f, 0);
}

// --- Configuration and modes --------------------------------------------------------------

void SWCToolLogic::Configure(const pugi::xml_node&)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_showIcon = textures.GetTexture("show.pvr", false);
    m_hideIcon = textures.GetTexture("hide.pvr", false);
    m_nextIcon = textures.GetTexture("next_icon.pvr", false);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", false);
    m_checkIcon = textures.GetTexture("checkMark.pvr", false);
    m_xIcon = textures.GetTexture("x.pvr", false);
    m_spinIcon = textures.GetTexture("spin.pvr", false);
    m_blankIcon = textures.GetTexture("blank.pvr", false);
    m_arrowIcon = textures.GetTexture("Decorator_Arrow.pvr", false);
    m_arrowXIcon = textures.GetTexture("Decorator_ArrowX.pvr", false);
    // Set once here, because LayOutRadialMenu touches only the four outer sections.
    if (RadialMenuComponent* radial = m_tool != nullptr ? m_tool->GetComponent<RadialMenuComponent>() : nullptr)
        radial->SetButtonLabel(RadialMenuComponent::SECTION_CENTER, "Cancel");
    // Comes last, since it lays out the radial menu with the textures loaded above.
    SetMode(MODE_PLACE);
}

// A null action still installs an empty callback. Without it, a section blanked for the new mode
// would go on running the action of the old one.
void SWCToolLogic::SetSection(RadialMenuComponent& radial, int32_t section, const std::shared_ptr<SB::Texture>& icon,
                              const std::string& label, void (SWCToolLogic::*action)())
{
    radial.SetButtonIcon(section, icon);
    if (action != nullptr)
        radial.SetButtonCallback(section, RadialMenuComponent::ON_SELECT, [this, action]() { (this->*action)(); });
    else
        radial.SetButtonCallback(section, RadialMenuComponent::ON_SELECT, []() {});
    radial.SetButtonLabel(section, label);
}

// Each branch sets all four outer sections, so nothing of the previous mode's menu is left. A new
// mode has to do the same or fall to the default layout.
void SWCToolLogic::LayOutRadialMenu(int32_t mode)
{
    RadialMenuComponent* radial = m_tool != nullptr ? m_tool->GetComponent<RadialMenuComponent>() : nullptr;
    if (radial == nullptr)
        return;
    using R = RadialMenuComponent;
    SWCManager* manager = Manager();
    const auto blank = [&](int32_t section) { SetSection(*radial, section, m_blankIcon, "", nullptr); };
    switch (mode)
    {
    case MODE_DELETE:
        for (int32_t section : {R::SECTION_LEFT, R::SECTION_RIGHT, R::SECTION_UP, R::SECTION_DOWN})
            blank(section);
        break;
    case MODE_HIDDEN:
        blank(R::SECTION_LEFT);
        blank(R::SECTION_RIGHT);
        SetSection(*radial, R::SECTION_UP, m_showIcon, "Show SWCs", &SWCToolLogic::ToggleShowSWCs);
        blank(R::SECTION_DOWN);
        break;
    case MODE_LINKING:
    {
        const bool all = manager != nullptr && manager->GetVisualizeAllHelperGraphEdges();
        SetSection(*radial, R::SECTION_LEFT, m_nextIcon, "Disable Linking Mode", &SWCToolLogic::ToggleLinkingMode);
        blank(R::SECTION_RIGHT);
        // Icon and label name what a press will do, not the present state: a visible graph offers
        // "Hide Graph". ToggleGraph repeats this choice and must stay in step with it.
        SetSection(*radial, R::SECTION_UP, all ? m_hideIcon : m_showIcon, all ? "Hide Graph" : "Show Graph",
                   &SWCToolLogic::ToggleGraph);
        blank(R::SECTION_DOWN);
        break;
    }
    case MODE_LINKING_TRACE:
    {
        const bool direct = manager != nullptr && manager->GetIsDirectLinkingEnabled();
        SetSection(*radial, R::SECTION_LEFT, m_xIcon, "Delete Current Trace ", &SWCToolLogic::DeleteTrace);
        SetSection(*radial, R::SECTION_RIGHT, m_checkIcon, "Accept Current Trace", &SWCToolLogic::AcceptTrace);
        SetSection(*radial, R::SECTION_UP, direct ? m_arrowXIcon : m_arrowIcon,
                   direct ? "Disable Direct Linking" : "Enable Direct Linking", &SWCToolLogic::ToggleDirectLinking);
        SetSection(*radial, R::SECTION_DOWN, m_spinIcon, "Undo Trace Step", &SWCToolLogic::UndoTraceStep);
        break;
    }
    // Shared by the modes without a case of their own, such as MODE_PLACE, MODE_SELECT and
    // MODE_EXTEND.
    default:
        SetSection(*radial, R::SECTION_LEFT, m_nextIcon, "Enable Linking Mode", &SWCToolLogic::ToggleLinkingMode);
        SetSection(*radial, R::SECTION_RIGHT, m_checkIcon, "Finish Current Segment", &SWCToolLogic::FinishSegment);
        SetSection(*radial, R::SECTION_UP, m_hideIcon, "Hide SWCs", &SWCToolLogic::ToggleShowSWCs);
        blank(R::SECTION_DOWN);
        break;
    }
}

void SWCToolLogic::SetMode(int32_t mode)
{
    // While the helper graph is computed the mode and the radial menu stay as they are.
    if (m_computing)
        return;
    // The worker holds this mutex for its whole computation, so waiting here would freeze the
    // frame. If the lock is taken, the request is dropped, not queued, and the caller is not told.
    std::unique_lock<std::mutex> lock(m_toolMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    LayOutRadialMenu(mode);
    switch (mode)
    {
    case MODE_LINKING:
        m_linking = true;
        // Released while the graph is started, because the new worker takes the same mutex.
        lock.unlock();
        StartHelperGraph();
        lock.lock();
        break;
    case MODE_LINKING_TRACE:
        m_linking = true;
        break;
    case MODE_DELETE:
        // An open trace is committed before nodes can be deleted. Setting m_mode to MODE_LINKING
        // makes that the mode saved below, so letting go of the grip returns to linking and not to
        // a closed trace. Otherwise FinishSegment prepares the mode to return to: from MODE_EXTEND
        // it becomes MODE_SELECT.
        if (m_mode == MODE_LINKING_TRACE)
        {
            if (SWCManager* manager = Manager())
                CommitTrace(*manager);
            m_mode = MODE_LINKING;
        }
        else
            FinishSegment();
        break;
    case MODE_HIDDEN:
        break;
    default:
        m_linking = false;
        break;
    }
    m_startNode = -1;
    // Saved after the switch, because the delete case may have rewritten m_mode.
    m_previousMode = m_mode;
    m_mode = mode;
    if (SWCToolMenuHandler* menu = GetSibling<SWCToolMenuHandler>())
        menu->SyncCheckBoxes();
}

// Keeps a request that SetMode would drop during the computation; Update carries it out
// afterwards. There is one slot, so a later request replaces an earlier one.
void SWCToolLogic::SetModeWhenReady(int32_t mode)
{
    if (m_computing)
        m_pendingMode = mode;
    else
        SetMode(mode);
}

// --- Radial actions -------------------------------------------------------------------------

void SWCToolLogic::ToggleShowSWCs()
{
    SWCManager* manager = Manager();
    if (manager == nullptr)
        return;
    const bool shown = manager->GetShowSWC();
    manager->SetShowSWC(!shown);
    Core* core = m_tool->GetCore();
    // An attached project follows the same flag, so both skeletons appear and vanish together.
    if (core->HasBoundProject() && core->GetAttachedProject() != nullptr)
        if (SWCManager* attached = core->GetAttachedProject()->GetSWCManager())
            attached->SetShowSWC(!shown);
    if (shown)
    {
        // SetMode commits a trace only on the way to MODE_DELETE, so hiding has to do it here.
        // m_linking is left alone and later tells whether showing returns to linking or to
        // placing.
        if (m_mode == MODE_LINKING_TRACE)
            CommitTrace(*manager);
        SetMode(MODE_HIDDEN);
    }
    else
        SetMode(m_linking ? MODE_LINKING : MODE_PLACE);
    m_currentNode = -1;
}

void SWCToolLogic::ToggleLinkingMode()
{
    SetMode(m_mode == MODE_LINKING ? MODE_PLACE : MODE_LINKING);
}

// Ends the chain of connected points: with no current node, the next point starts without an edge.
// It also clears the Sholl radius, and it does so on the core's main project, not on the current
// one.
void SWCToolLogic::FinishSegment()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    BaseProject* main = core != nullptr ? core->GetProject() : nullptr;
    if (main == nullptr)
        return;
    if (SWCManager* manager = main->GetSWCManager())
        manager->SetShollRadius(0.0f);
    m_currentNode = -1;
    // Assigned directly because SetMode calls this method with m_toolMutex held, and a second
    // try_lock from the same thread would be undefined. Update moves on to MODE_PLACE when no node
    // is hovered and the trigger is free.
    if (m_mode != MODE_RETYPE && m_mode != MODE_SHOLL && m_mode != MODE_LINKING)
        m_mode = MODE_SELECT;
}

void SWCToolLogic::ToggleGraph()
{
    SWCManager* manager = Manager();
    bool all = false;
    if (manager != nullptr)
    {
        all = !manager->GetVisualizeAllHelperGraphEdges();
        manager->SetVisualizeAllHelperGraphEdges(all);
    }
    // Only the upper section changes, so it is redone alone and the mode stays as it is. Without a
    // manager it offers "Show Graph".
    if (RadialMenuComponent* radial = m_tool != nullptr ? m_tool->GetComponent<RadialMenuComponent>() : nullptr)
        SetSection(*radial, RadialMenuComponent::SECTION_UP, all ? m_hideIcon : m_showIcon,
                   all ? "Hide Graph" : "Show Graph", &SWCToolLogic::ToggleGraph);
}

void SWCToolLogic::ToggleDirectLinking()
{
    SWCManager* manager = Manager();
    if (manager == nullptr)
        return;
    const bool direct = !manager->GetIsDirectLinkingEnabled();
    manager->SetIsDirectLinkingEnabled(direct);
    if (RadialMenuComponent* radial = m_tool->GetComponent<RadialMenuComponent>())
        SetSection(*radial, RadialMenuComponent::SECTION_UP, direct ? m_arrowXIcon : m_arrowIcon,
                   direct ? "Disable Direct Linking" : "Enable Direct Linking", &SWCToolLogic::ToggleDirectLinking);
}

void SWCToolLogic::DeleteTrace()
{
    SWCManager* manager = Manager();
    if (manager == nullptr)
        return;
    // A preview still running works on the same manager, so it has to end before the trace is
    // cleared.
    WaitForSearches();
    manager->ClearTempTrace();
    SetMode(MODE_LINKING);
}

void SWCToolLogic::AcceptTrace()
{
    SWCManager* manager = Manager();
    if (manager == nullptr)
        return;
    CommitTrace(*manager);
    SetMode(MODE_LINKING);
}

// Takes the last step off the manager's trace and the last node off the selection together, so
// later searches run over the nodes that remain. When the trace is empty, the tool returns to
// choosing a start node.
void SWCToolLogic::UndoTraceStep()
{
    SWCManager* manager = Manager();
    if (manager == nullptr)
        return;
    manager->UndoTempTrace();
    if (!m_linkingSelection.empty())
        m_linkingSelection.pop_back();
    if (manager->IsTempTraceEmpty())
        SetMode(MODE_LINKING);
}

// Turns the temporary trace into skeleton points of the current type, after the previews have
// ended. The mode is left to the callers, which all leave MODE_LINKING_TRACE next.
void SWCToolLogic::CommitTrace(SWCManager& manager)
{
    WaitForSearches();
    manager.TempTracingToSWC(m_type);
}

// --- Linking --------------------------------------------------------------------------------

void SWCToolLogic::ResetLinking()
{
    if (m_computing)
        return;
    // Without this, StartHelperGraph would return early on the next entry to linking and the
    // cleared graph would not be rebuilt.
    m_helperGraphStarted = false;
    SetMode(MODE_PLACE);
    if (SWCManager* manager = Manager())
    {
        WaitForSearches();
        manager->ClearHelperGraph();
        manager->SetVisualizeAllHelperGraphEdges(false);
    }
    m_linkingSelection.clear();
}

void SWCToolLogic::StartHelperGraph()
{
    // The graph is built once and then kept through mode changes until ResetLinking. An attempt
    // without a project leaves the flag unset, so the next entry to linking tries again.
    if (m_helperGraphStarted || m_computing)
        return;
    VoxelProject* project = CurrentProject();
    std::shared_ptr<SWCManager> manager = SharedManager();
    if (project == nullptr || !manager)
        return;
    // Assigning to a std::thread that is still joinable terminates the program, even if its
    // function has long returned.
    if (m_helperWorker.joinable())
        m_helperWorker.join();
    // The points are copied here, on the engine thread that edits them.
    std::vector<std::vector<double>> nodes;
    if (CountingPointManager* points = project->GetCountingPointManager())
        for (const CountingPointManager::ColorPoint& point : points->GetCountPointList())
            nodes.push_back({double(point.position.x), double(point.position.y), double(point.position.z)});
    // Previews read the helper graph that is about to be replaced.
    WaitForSearches();
    m_helperNodeCount = int64_t(nodes.size());
    m_connectionsFound = 0;
    // Set before the thread starts; set afterwards, it could overwrite the false of a worker that
    // had already finished and block mode changes for good.
    m_computing = true;
    m_workerManager = manager;
    // The worker owns its copy of the points and a share of the manager, so closing the project
    // does not pull either away. It uses this as well, which is why the destructor joins it.
    m_helperWorker = std::thread(
        [this, manager, nodes = std::move(nodes)]()
        {
            // Held to the end of the computation; SetMode sees it through its try_lock.
            std::lock_guard<std::mutex> lock(m_toolMutex);
            manager->SetHelperNodes(nodes);
            // Each linked pair is one entry from either end.
            m_connectionsFound = manager->RecalculateHelperGraph() / 2;
            // Cleared last, because the engine thread takes it as the sign that the graph and
            // m_connectionsFound are ready.
            m_computing = false;
        });
    manager->SetVisualizeHelperGraph(true);
    manager->SetVisualizeAllHelperGraphEdges(true);
    m_helperGraphStarted = true;
}

// Only joins. m_workerManager stays set, so ShowHelperGraphProgress still takes the bar down and
// reports the result.
void SWCToolLogic::WaitForHelperGraph()
{
    if (m_helperWorker.joinable())
        m_helperWorker.join();
}

void SWCToolLogic::WaitForSearches()
{
    for (std::future<void>& search : m_pathSearchFutures)
        if (search.valid())
            search.wait();
    m_pathSearchFutures.clear();
}

// Shows the path that a release on the hovered node would add. Update calls it when the hovered
// node changes, not every frame, and the old preview goes first even if no new one follows.
void SWCToolLogic::LaunchPreviewSearch(SWCManager& manager)
{
    manager.ClearOnTheFlyTrace();
    m_pathNotFound = false;
    if (m_hoveredNode < 0)
        return;
    m_currentNode = m_hoveredNode;
    // A path needs a selected node to start from, and a node already in the selection would add no
    // step.
    if (m_linkingSelection.empty() || Contains(m_linkingSelection, m_hoveredNode))
        return;
    // Destroying a future from std::async blocks until its task ends, so only finished ones are
    // removed here and the frame does not stall.
    m_pathSearchFutures.remove_if(
        [](std::future<void>& search)
        { return !search.valid() || search.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // A copy, because the engine thread may change m_linkingSelection while the search runs.
    std::vector<int64_t> nodes = m_linkingSelection;
    nodes.push_back(m_hoveredNode);
    std::shared_ptr<SWCManager> shared = SharedManager();
    if (!shared)
        return;
    m_pathSearchFutures.push_back(std::async(std::launch::async,
                                             [this, shared, nodes = std::move(nodes)]()
                                             {
                                                 const bool found = shared->ComputeShortestPath(nodes, true);
                                                 // With direct linking on, a failed search is not
                                                 // reported as missing.
                                                 m_pathNotFound = !(found || shared->GetIsDirectLinkingEnabled());
                                             }));
}

// A release off the nodes commits the trace, a release on a new node extends it, and a release on
// a selected node commits it if there are at least two. Example: press and release on A leaves {A}
// open, a release on B makes {A, B} and computes the path, and a second release on B commits.
void SWCToolLogic::ReleaseInTrace(SWCManager& manager)
{
    if (m_hoveredNode < 0)
    {
        CommitTrace(manager);
        SetMode(MODE_LINKING);
        return;
    }
    Pulse();
    m_currentNode = m_hoveredNode;
    if (!Contains(m_linkingSelection, m_hoveredNode))
    {
        m_linkingSelection.push_back(m_hoveredNode);
        if (m_linkingSelection.size() >= 2)
        {
            // The previews write the on-the-fly trace under the same lock; the appended step
            // must not be overtaken by one of them.
            WaitForSearches();
            manager.ComputeShortestPath(m_linkingSelection, false);
        }
    }
    else if (m_linkingSelection.size() > 1)
    {
        CommitTrace(manager);
        SetMode(MODE_LINKING);
    }
}

// --- Input ------------------------------------------------------------------------------------

void SWCToolLogic::AdoptRadius()
{
    if (ConfigManager::GetBoolVariable(HandKey("lockRadius").c_str()))
        return;
    SWCManager* manager = Manager();
    SWCToolScene* scene = GetSibling<SWCToolScene>();
    if (manager == nullptr || scene == nullptr)
        return;
    const float rho = manager->GetVertex(m_currentNode, true).radius;
    // Goes from skeleton units to scene size, the opposite of the division in OnButtonPress, and
    // then cuts to a whole step: a scene radius of 0.01 gives 3. Update turns the step back into
    // m_radius.
    scene->SetRadiusStep(int32_t(ProjectScale() * rho * SkeletonScale(*manager) * 333.33334f));
}

bool SWCToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    SWCManager* manager = Manager();
    // Without a manager any press is reported as consumed; with one, this method returns false for
    // every button, the trigger included.
    if (manager == nullptr)
        return true;
    if (button != TRIGGER)
        return false;
    m_triggerHeld = true;
    m_holdTime = 0.0f;
    glm::vec3 p = GetPointerPositionInProject(controller);
    // With assistance on, the point goes where the last frame's AssistedPlacement found the
    // structure, not to the pointer.
    if (ConfigManager::GetIntVariable(HandKey("assistedTracingCh.").c_str()) != 0)
        p = m_assistedPosition;
    // Turns the scene radius into skeleton units: 0.01 with scales of 0.5 and 0.1 gives 0.2. A
    // scale of zero gives infinity or NaN, which is why points are inserted only if the result is
    // finite.
    const float r = m_radius / (ProjectScale() * SkeletonScale(*manager));
    const bool finite = std::isfinite(r);
    switch (m_mode)
    {
    case MODE_PLACE:
        if (finite)
        {
            m_currentNode = manager->InsertPoint(p, r, m_type);
            SetMode(MODE_EXTEND);
        }
        break;
    case MODE_SELECT:
        if (m_hoveredNode >= 0)
        {
            m_currentNode = m_hoveredNode;
            SetMode(MODE_EXTEND);
            AdoptRadius();
        }
        break;
    case MODE_EXTEND:
        // A hovered node is joined by an edge and no point is added, which lets a branch close
        // onto existing nodes. Otherwise a new point is linked to the current one. Either way the
        // chain continues from the node just reached.
        if (m_hoveredNode >= 0)
        {
            manager->InsertEdge(m_hoveredNode, m_currentNode);
            m_currentNode = m_hoveredNode;
            AdoptRadius();
        }
        else if (finite)
        {
            const int64_t node = manager->InsertPoint(p, r, m_type);
            manager->InsertEdge(node, m_currentNode);
            m_currentNode = node;
        }
        break;
    case MODE_MOVE:
        SetMode(MODE_SELECT);
        break;
    case MODE_HIDDEN:
        manager->SetShowSWC(true);
        m_currentNode = -1;
        SetMode(m_linking ? MODE_LINKING : MODE_PLACE);
        break;
    case MODE_SHOLL:
        if (m_hoveredNode >= 0)
            manager->SetShollOrigin(m_hoveredNode);
        break;
    case MODE_LINKING:
        // Hovered ids are helper nodes here, and the worker is replacing those while m_computing
        // is set.
        if (finite && m_hoveredNode >= 0 && !m_computing)
        {
            Pulse();
            m_currentNode = m_hoveredNode;
            m_linkingSelection = {m_hoveredNode};
            SetMode(MODE_LINKING_TRACE);
            // Set after SetMode, which resets it to -1 on each change.
            m_startNode = m_hoveredNode;
        }
        break;
    default:
        break;
    }
    return false;
}

bool SWCToolLogic::OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    VoxelProject* project = CurrentProject();
    SWCManager* manager = Manager();
    if (manager == nullptr || button != TRIGGER)
        return false;
    m_triggerHeld = false;
    m_holdTime = 0.0f;
    switch (m_mode)
    {
    case MODE_MOVE:
        // If the pointer still touches the node, the next update goes on to MODE_SELECT.
        SetMode(MODE_PLACE);
        break;
    case MODE_SHOLL:
    {
        Core* core = m_tool->GetCore();
        // The analysis runs once, on release, with the radius that ShollStep stored while the
        // trigger was held. The project is not null here, because the manager came from it.
        manager->ComputeShollAnalysis(project->GetProjectFile().GetVoxelUnit(), core->GetCaptureManager());
        break;
    }
    case MODE_LINKING_TRACE:
        ReleaseInTrace(*manager);
        break;
    default:
        break;
    }
    return true;
}

// Only notes the thumb: while it rests on the pad, Hover finds no node. Returning false leaves the
// touch to the other components.
bool SWCToolLogic::OnButtonTouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button == TOUCHPAD)
        m_touchpadTouched = true;
    return false;
}

bool SWCToolLogic::OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button == TOUCHPAD)
        m_touchpadTouched = false;
    return false;
}

// --- Per frame ----------------------------------------------------------------------------------

void SWCToolLogic::Hover(SWCManager& manager, const glm::vec3& tip)
{
    // In the two linking modes ids refer to helper nodes, in the others to skeleton points. The
    // same flag must go into each lookup of such an id.
    const bool helperNodes = m_mode == MODE_LINKING || m_mode == MODE_LINKING_TRACE;
    bool hovered = false;
    NearestNode nearest;
    // The worker replaces the helper nodes meanwhile: nothing to hover until it is done.
    if (!(helperNodes && m_computing) && !m_touchpadTouched)
    {
        glm::vec3 query = tip;
        nearest = manager.GetNearestPoint(query, !helperNodes);
        // Distance to the node's surface in scene units: 5 from the centre with radius 2 and scale
        // 0.001 gives 0.003. It is negative inside a node, which therefore counts as hovered
        // however large it is.
        const float d = (glm::distance(nearest.position, tip) - nearest.radius) * ProjectScale();
        hovered = nearest.id >= 0 && d < HOVER_DISTANCE;
    }
    if (!hovered)
    {
        // Clears the preview only in the frame in which the pointer leaves a node.
        if (m_hoveredNode >= 0)
            manager.ClearOnTheFlyTrace();
        m_hoveredNode = -1;
        manager.SetHoveredNode(false, glm::vec3(0.0f));
        m_pathNotFound = false;
        return;
    }
    m_hoveredNode = nearest.id;
    manager.SetHoveredNode(true, nearest.position);
    // One pulse per node entered, since Update copies the id to m_previouslyHovered at its end.
    if (m_mode == MODE_LINKING && m_hoveredNode != m_previouslyHovered)
        Pulse();
}

void SWCToolLogic::Update(float dt)
{
    const SB::VR::IControllerPtr controller = m_tool != nullptr ? m_tool->m_controller : nullptr;
    const bool grip = Pressed(controller, GRIP);
    // Checked every frame, so a change that SetMode dropped is tried again as long as the grip
    // disagrees with the mode.
    if (grip && m_mode != MODE_DELETE)
        SetMode(MODE_DELETE);
    else if (!grip && m_mode == MODE_DELETE)
        SetMode(m_previousMode);
    if (m_triggerHeld)
        m_holdTime += dt;
    SyncPanelControls();
    if (m_pendingMode >= 0 && !m_computing)
    {
        // The slot is emptied before the call, so a request is tried once.
        const int32_t pending = m_pendingMode;
        m_pendingMode = -1;
        SetMode(pending);
    }
    SWCManager* manager = Manager();
    if (manager == nullptr)
        return;
    // Read from the wheel each frame before the preview, which may replace it by the estimated
    // radius. In the other order the estimate would be lost before a press could use it.
    if (SWCToolScene* scene = GetSibling<SWCToolScene>())
        m_radius = float(scene->GetRadiusStep()) * RADIUS_STEP;
    const glm::vec3 p = GetPointerPositionInProject(controller);
    // Comes before the preview and the switch, which both rely on this frame's m_hoveredNode.
    Hover(*manager, p);
    DrawPreview(p);
    switch (m_mode)
    {
    case MODE_PLACE:
        // MODE_PLACE and MODE_SELECT swap by themselves as the pointer enters and leaves nodes,
        // but not while the trigger is held.
        if (!m_triggerHeld && m_hoveredNode >= 0)
            SetMode(MODE_SELECT);
        break;
    case MODE_SELECT:
        if (m_triggerHeld)
        {
            if (m_holdTime >= HOLD_SECONDS)
                SetMode(MODE_MOVE);
        }
        else if (m_hoveredNode < 0)
            SetMode(MODE_PLACE);
        break;
    case MODE_DELETE:
        if (m_triggerHeld && m_hoveredNode >= 0)
        {
            manager->DeletePoint(m_hoveredNode);
            // The id is gone, so it must not reach m_previouslyHovered or the next frame's tests.
            m_hoveredNode = -1;
        }
        break;
    case MODE_EXTEND:
        // The way from pressing a node to moving it leads through here: the press enters
        // MODE_EXTEND, a hold of HOLD_SECONDS falls back to MODE_SELECT, and the next update, with
        // m_holdTime still running, goes on to MODE_MOVE.
        if (m_holdTime >= HOLD_SECONDS)
        {
            m_currentNode = -1;
            SetMode(MODE_SELECT);
        }
        break;
    case MODE_MOVE:
        if (m_triggerHeld && m_hoveredNode >= 0)
        {
            glm::vec3 position = p;
            manager->UpdatePosition(m_hoveredNode, position);
        }
        break;
    case MODE_RETYPE:
        if (m_triggerHeld && m_hoveredNode >= 0)
            manager->UpdateType(m_hoveredNode, m_type);
        break;
    case MODE_SHOLL:
        ShollStep(*manager, p);
        break;
    case MODE_LINKING_TRACE:
        if (m_hoveredNode != m_previouslyHovered && std::isfinite(m_radius))
            LaunchPreviewSearch(*manager);
        break;
    default:
        break;
    }
    // Must follow Hover and the switch, which compare against the node of the frame before.
    m_previouslyHovered = m_hoveredNode;
    if (ConfigManager::GetBoolVariable(HandKey("swcCut").c_str()))
        TraceCut();
}

// Greys the panel out while the graph is computed, telling the menu only when the state changes.
// Update calls it ahead of its manager test, so the panel recovers even if the project has closed.
void SWCToolLogic::SyncPanelControls()
{
    const bool enabled = !m_computing;
    if (enabled == m_controlsShownEnabled)
        return;
    m_controlsShownEnabled = enabled;
    if (SWCToolMenuHandler* menu = GetSibling<SWCToolMenuHandler>())
        menu->SetControlsEnabled(enabled);
}

void SWCToolLogic::ShollStep(SWCManager& manager, const glm::vec3& tip)
{
    const SWCP::Vertex origin = manager.GetShollOrigin();
    // A radius of zero is taken to mean that no origin has been chosen.
    if (origin.radius == 0.0f)
        return;
    if (!Pressed(m_tool->m_controller, TRIGGER) || !m_triggerHeld)
        return;
    const int32_t interval = ConfigManager::GetIntVariable("shollRadiusInterval");
    const float distance = glm::distance(glm::vec3(float(origin.x), float(origin.y), float(origin.z)), tip);
    const int32_t radius = ShollRadius(distance, interval);
    // Near the origin the distance snaps to 0, and the manager then keeps its previous radius,
    // although the label below shows 0.
    if (radius > 0)
        manager.SetShollRadius(float(radius));

    Core* core = m_tool->GetCore();
    VoxelProject* project = CurrentProject();
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    GeometryRenderer* front = project->GetGrFront();
    if (labels == nullptr || front == nullptr)
        return;
    std::string unit = project->GetProjectFile().GetVoxelUnit();
    if (unit.empty())
        unit = "units";
    char text[128];
    std::snprintf(text, sizeof(text), "%d %s", radius, unit.c_str());
    TextEngine& engine = TextEngine::GetInstance();
    engine.SetDPI(92, 92);
    const int32_t style = engine.GetFontStyle("Large");
    const glm::ivec2 size = engine.MeasureText(text, glm::ivec4(255), style);
    const SB::TexturePtr label = labels->GetLabel(text, glm::vec4(255.0f), glm::vec4(0.0f), style, size, true);
    front->AddVertex(tip, 2.5e-4f, 0, 0, 0, 255);
    front->SetTexture(label, size, size / 2);
    front->EndBillboards();
}

void SWCToolLogic::TraceCut()
{
    Core* core = m_tool->GetCore();
    const SB::VR::IControllerPtr& controller = m_tool->m_controller;
    VoxelProject* project = CurrentProject();
    if (!controller || project == nullptr || project->GetTransformation() == nullptr)
        return;
    glm::mat4 pose = controller->GetPose();
    // Drops the translation so that the matrix carries directions only; the controller's position
    // is transformed by itself as the centre.
    pose[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::mat4 axes = world != nullptr ? world->TransformMatrix(pose) : pose;
    const glm::vec3 normal = -glm::vec3(axes[2]);
    const glm::vec3 centre =
        world != nullptr ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
    project->SetCutPlaneObject(CutPlane::ScenePlaneToProject(*project->GetTransformation(), centre, normal, false),
                               false);
    // The attached project gets the same plane, converted with its own transformation, so both are
    // cut at one place in the scene.
    if (core->HasBoundProject())
        if (VoxelProject* attached = core->GetAttachedProject(); attached != nullptr && attached->GetTransformation())
            attached->SetCutPlaneObject(
                CutPlane::ScenePlaneToProject(*attached->GetTransformation(), centre, normal, false), false);
}

// --- Drawing ------------------------------------------------------------------------------------

void SWCToolLogic::DrawSphere(GeometryRenderer& renderer, const glm::vec3& projectPosition, float size,
                              const glm::ivec4& colour)
{
    // Does not test the project or its transformation; DrawPreview does so before any sphere is
    // drawn.
    VoxelProject* project = CurrentProject();
    const glm::vec3 scene(project->GetTransformation()->GetTransform() * glm::vec4(projectPosition, 1.0f));
    renderer.AddVertex(scene, size, colour.r, colour.g, colour.b, colour.a);
    renderer.EndSWCSpheres();
}

void SWCToolLogic::DrawPreview(const glm::vec3& tip)
{
    Core* core = m_tool->GetCore();
    // Leaving here during a capture also skips assisted placement and the progress report, which
    // are both run from this method.
    if (core->GetKeyFrameManager() != nullptr && core->GetKeyFrameManager()->GetIsCapturing())
        return;
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    SWCManager* manager = Manager();
    VoxelProject* project = CurrentProject();
    if (renderer == nullptr || manager == nullptr || project->GetTransformation() == nullptr)
        return;
    const float S = ProjectScale();
    const float w = SkeletonScale(*manager);
    const bool helperNodes = m_mode == MODE_LINKING || m_mode == MODE_LINKING_TRACE;
    const glm::ivec4 highlight(9, 255, 0, 200);
    for (int64_t node : {m_hoveredNode, m_startNode})
    {
        if (node < 0 || (helperNodes && m_computing))
            continue;
        const SkeletonPoint point = manager->GetVertex(node, !helperNodes);
        // Drawn at twice the node's radius so that it encloses the node, and at least 0.002 so
        // that it stays visible: a scene radius of 0.0005 would give 0.001 and is raised.
        DrawSphere(*renderer, point.position, std::max(S * 2.0f * point.radius * w, 0.002f), highlight);
    }
    // Turns red while the thumb is on the pad, which is when hovering is off.
    const glm::ivec4 pointer = m_touchpadTouched ? glm::ivec4(100, 0, 0, 200) : glm::ivec4(0, 0, 255, 200);
    const glm::vec3 tipScene(project->GetTransformation()->GetTransform() * glm::vec4(tip, 1.0f));
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const int32_t channel = ConfigManager::GetIntVariable(HandKey("assistedTracingCh.").c_str());
    const auto nodePreview = [&]()
    {
        if (channel != 0)
        {
            // Takes the place of the plain sphere: it works out m_assistedPosition and m_radius
            // and draws its own marker.
            AssistedPlacement(tip, channel);
            return;
        }
        renderer->AddVertex(tipScene, m_radius, pointer.r, pointer.g, pointer.b, pointer.a);
        if (sync != nullptr)
            sync->EndSpheres();
        // The vertex added above is either the first end of the cylinder or, in the other branch,
        // the sphere itself.
        if (ConfigManager::GetBoolVariable("cylinderPreviewSWC") && m_tool->m_controller)
        {
            const SB::VRWorldTransform* world = core->GetVRWorldTransform();
            const glm::vec3 ahead(m_tool->m_controller->GetPose() * glm::vec4(0.0f, 0.01f, 0.0f, 0.0f));
            renderer->AddVertex(tipScene + (world != nullptr ? world->TransformPoint(ahead) : ahead), m_radius,
                                pointer.r, pointer.g, pointer.b, pointer.a);
            renderer->EndCylinders();
        }
        else
            renderer->EndSWCSpheres();
    };
    switch (m_mode)
    {
    case MODE_DELETE:
        DrawCrosshair(*renderer, sync, tipScene, 0.01f, 0.001f, glm::ivec4(255, 0, 0, 127));
        break;
    case MODE_EXTEND:
    {
        if (m_currentNode >= 0)
        {
            const SkeletonPoint current = manager->GetVertex(m_currentNode, true);
            // The line is drawn before nodePreview runs, so with assistance on it ends at the
            // position found in the previous frame.
            const glm::vec3 to = channel != 0 ? m_assistedPosition : tip;
            const glm::mat4 model = project->GetTransformation()->GetTransform();
            renderer->AddVertex(glm::vec3(model * glm::vec4(current.position, 1.0f)), 0.001f, pointer.r, pointer.g,
                                pointer.b, pointer.a);
            renderer->AddVertex(glm::vec3(model * glm::vec4(to, 1.0f)), 0.001f, pointer.r, pointer.g, pointer.b,
                                pointer.a);
            renderer->EndLines();
        }
        nodePreview();
        break;
    }
    case MODE_PLACE:
        nodePreview();
        break;
    case MODE_RETYPE:
    {
        const glm::vec4 colour = GetComponentColorRGBA(m_type);
        renderer->AddVertex(tipScene, 0.01f, int(colour.r), int(colour.g), int(colour.b), int(colour.a));
        renderer->EndSWCSpheres();
        break;
    }
    case MODE_SHOLL:
        // While the trigger is held, ShollStep draws the radius label at the tip instead.
        if (!Pressed(m_tool->m_controller, TRIGGER))
        {
            renderer->AddVertex(tipScene, 0.0025f, 50, 50, 120, 127);
            renderer->EndSWCSpheres();
        }
        break;
    case MODE_LINKING:
        DrawCrosshair(*renderer, sync, tipScene, 0.01f, 0.001f, glm::ivec4(0, 0, 255, 127));
        break;
    case MODE_LINKING_TRACE:
        if (m_pathNotFound)
            if (HUD* hud = core->GetHUD())
                hud->ShowScaledMessage("Path not found", 200, 1e-4f);
        DrawCrosshair(*renderer, sync, tipScene, 0.01f, 0.001f, glm::ivec4(0, 255, 0, 127));
        break;
    default:
        break;
    }
    ShowHelperGraphProgress();
}

// Uses m_workerManager as the mark of a computation not yet reported: StartHelperGraph sets it and
// the first call after the end resets it, so the closing steps run once per graph.
void SWCToolLogic::ShowHelperGraphProgress()
{
    HUD* hud = m_tool->GetCore()->GetHUD();
    if (hud == nullptr)
        return;
    if (m_computing)
    {
        const int64_t total = m_helperNodeCount;
        const int64_t done = m_workerManager ? m_workerManager->GetNumberOfNodesCalculated() : 0;
        hud->ShowProgressBar();
        // 30 of 120 nodes gives 0.25; an empty point list gives 0 rather than a division by zero.
        hud->SetProgress(total > 0 ? float(uint64_t(done)) / float(uint64_t(total)) : 0.0f);
        return;
    }
    if (m_workerManager == nullptr)
        return;
    // The computation has ended (also without any connection): the bar goes.
    m_workerManager.reset();
    // m_computing is already false, so the worker has only to return and the wait is short.
    if (m_helperWorker.joinable())
        m_helperWorker.join();
    hud->HideProgressBar();
    const int64_t found = m_connectionsFound.exchange(0);
    if (found == 0)
        return;
    hud->ShowScaledMessage("Calculation complete. Found " + std::to_string(found) + " connections between " +
                               std::to_string(m_helperNodeCount.load()) + " nodes.",
                           5000, 1.6e-4f);
    Pulse();
}

// Renders a slice of the volume in front of the controller, reads one channel back and lets
// EstimateStructure find the bright structure. It leaves the result in m_assistedPosition, in
// project space, and m_radius, in scene units, for the next trigger press.
void SWCToolLogic::AssistedPlacement(const glm::vec3& tip, int32_t channel)
{
    Core* core = m_tool->GetCore();
    VoxelProject* project = CurrentProject();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    const SB::VR::IControllerPtr& controller = m_tool->m_controller;
    if (project == nullptr || renderer == nullptr || !controller || project->GetOctree() == nullptr)
        return;
    const ITransformation& transformation = *project->GetTransformation();
    const glm::mat4 M = transformation.GetTransform();
    const glm::mat4 inverseM = transformation.GetInverseTransform();
    glm::mat4 pose = controller->GetPose();
    pose[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    // Takes controller directions to project space, so the columns of C are the controller's axes
    // there.
    const glm::mat4 C = inverseM * (world != nullptr ? world->TransformMatrix(pose) : pose);
    const glm::vec3 x(C[0]), y(C[1]), z(C[2]);
    // E is half the patch setting. The patch reaches E / 2 to either side of the tip along x and E
    // away from it along -z.
    const float E = ConfigManager::GetFloatVariable(HandKey("patchSize").c_str()) / 2.0f;
    const auto scene = [&](const glm::vec3& local) { return glm::vec3(M * glm::vec4(local, 1.0f)); };

    DataSliceRenderer* slices = project->GetDataSliceRenderer();
    if (slices != nullptr)
        for (const glm::vec3& corner : {tip - (E / 2.0f) * x, tip + (E / 2.0f) * x, tip - (E / 2.0f) * x - E * z})
            slices->AddSlice(scene(corner), 0.0f, 255, 255, 255, 255);

    const glm::vec3 c = tip - (E / 2.0f) * z;
    const glm::vec3 K = scene(c);
    const glm::vec3 A = scene(tip + (E / 2.0f) * x - (E / 2.0f) * z);
    const glm::vec3 B = scene(tip - E * z);
    const glm::vec3 D = scene(c + 0.01f * E * y);
    // The columns are half the width, half the depth, a thin step along the normal and the centre.
    // The frame thus maps coordinates from -1 to 1 onto the patch, and its inverse, passed to
    // RenderSlice, leads from the scene back to them.
    const glm::mat4 frame(glm::vec4(A - K, 0.0f), glm::vec4(B - K, 0.0f), glm::vec4(D - K, 0.0f), glm::vec4(K, 1.0f));

    GLint drawBinding = 0;
    GLint readBinding = 0;
    // Rendering the slice and blitting change both bindings, and the frame being drawn needs them
    // back.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBinding);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
    if (!m_patch)
    {
        m_patch = std::make_unique<SB::FBO>();
        m_patch->Init(PATCH_SIZE, PATCH_SIZE, false, true, true, false);
    }
    SB::FBO* slice = project->GetOctree()->RenderSlice(glm::inverse(frame), glm::mat4(1.0f), true);
    // Without a slice the patch keeps its earlier content, and the estimate runs on that.
    if (slice != nullptr)
    {
        slice->BindRead();
        m_patch->BindDraw();
        glBlitFramebuffer(0, 0, PATCH_SIZE, PATCH_SIZE, 0, 0, PATCH_SIZE, PATCH_SIZE, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(drawBinding));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readBinding));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawBinding));
    if (slices != nullptr)
    {
        slices->SetTexture(m_patch->GetColorTexture());
        slices->AttachCurrentTexture();
    }

    m_patch->BindColorTexture(0);
    GLint width = 0;
    GLint height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    std::vector<uint8_t>& image = ReadBack();
    // Rows are padded to a multiple of 4 bytes to match the pack alignment set below: a width of
    // 510 takes 512. The estimate gets the padded width too, or its rows would drift.
    image.resize(size_t((width + 3) / 4 * 4) * size_t(std::max(height, 0)));
    if (image.empty())
        return;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GLenum(ChannelFormat(channel)), GL_UNSIGNED_BYTE, image.data());
    const StructureEstimate estimate = EstimateStructure(image.data(), (width + 3) / 4 * 4, height, Scratch());

    // Column 0 gives -0.5 and the middle column 0; row 0, at the tip, gives 0 and the far edge -1.
    // These fractions of the patch are scaled by E and turned by C.
    const float u = float(estimate.centreX) / float(PATCH_SIZE) - 0.5f;
    const float t = -float(estimate.centreY) / float(PATCH_SIZE);
    m_assistedPosition = tip + E * glm::vec3(C * glm::vec4(u, 0.0f, t, 0.0f));
    // A structure without a ring level (saturated data) keeps the wheel's radius.
    if (estimate.finite)
    {
        const float n = float(estimate.radius) / float(PATCH_SIZE);
        const glm::vec3 v(M * C * glm::vec4(n, n, n, 0.0f));
        // Averages the squared scale over the three axes. For a uniform scale s the vector's
        // squared length is 3 s^2 n^2, so the radius comes out as s n E.
        m_radius = std::sqrt((v.x * v.x + v.y * v.y + v.z * v.z) / 3.0f * E * E);
    }
    DrawSphere(*renderer, m_assistedPosition, m_radius, glm::ivec4(255, 0, 0, 200));
}
