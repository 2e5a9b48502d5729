// SWCManager: proofreading. The skeleton is contracted to its roots, branch points and leaves;
// the user checks it segment by segment, and the visited contracted nodes are kept in a small
// JSON file per project.

#include <algorithm>
#include <atomic>
#include <cmath>

#include <glm/glm.hpp>
#include <json/json.h>

#include "foundation/swcmanager/swcmanager.h"
#include "misc/jsontext.h"
#include "sbframework/sblog.h"
#include "projects/baseproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbtextscan.h"

#ifndef LUMIVOX_PROOFREADING_MODE
#define LUMIVOX_PROOFREADING_MODE 0
#endif

namespace
{

std::atomic<bool> g_proofreadingMode{LUMIVOX_PROOFREADING_MODE != 0};

// The project's name alone picks the file: a project called brain uses brain_proofread.json. The
// project must not be null, which WriteJSON and ReadJSON check first.
std::filesystem::path ProofreadPath(BaseProject* project)
{
    return SB::FileSystem::GetLocationPath(SB::Location::LocalAppData) /
           (project->GetProjectName() + "_proofread.json");
}

} // namespace

bool SWCManager::GetProofreadingMode()
{
    return g_proofreadingMode;
}

void SWCManager::SetProofreadingMode(bool on)
{
    g_proofreadingMode = on;
}

std::vector<int64_t> SWCManager::NeighboursOf(int64_t id) const
{
    auto it = m_adjacency.find(id);
    return it != m_adjacency.end() ? it->second : std::vector<int64_t>();
}

bool SWCManager::IsVisited(int64_t id) const
{
    auto index = m_vertexIndex.find(id);
    return index != m_vertexIndex.end() && m_graph.vertices[size_t(index->second)].visited;
}

// Sets the mark on the graph vertex, which is separate from ContractedNode::isVisited and also
// covers the plain nodes along a segment. An unknown id is ignored.
void SWCManager::SetNodeVisited(int64_t id, bool visited)
{
    auto index = m_vertexIndex.find(id);
    if (index != m_vertexIndex.end())
        m_graph.vertices[size_t(index->second)].visited = visited;
}

// Starts the proof-reading over: one root is chosen per component and AssignParents hangs that
// component's contracted nodes below it. Earlier visits are put back through SetVisited, as
// ReadJSON does.
void SWCManager::BuildContractedNodes()
{
    m_contractedNodes.clear();
    m_proofreadStack.clear();
    m_visitHistory.clear();
    m_visitedCount = 0;
    m_graph.rootIDs.clear();
    for (const auto& [c, members] : m_componentNodes)
    {
        // The root is the first member with exactly one neighbour. A component without such an
        // end, such as a lone node or a closed ring, gets no contracted nodes.
        auto root = std::find_if(members.begin(), members.end(),
                                 [this](int64_t id) { return NeighboursOf(id).size() == 1; });
        if (root == members.end())
            continue;
        m_graph.rootIDs.push_back(*root);
        AssignParents(*root);
        for (auto& [id, node] : m_contractedNodes)
            if (node.parentNode == *root)
                node.isReady = true;
    }
}

// Each contracted node learns parentVertex, its neighbour on the way up, and parentNode, the next
// contracted node up. In a chain 1-2-3-4 with root 1, nodes 2 and 3 have two neighbours and are
// left out, while 4 gets parentVertex 3 and parentNode 1.
void SWCManager::AssignParents(int64_t root)
{
    // The depth-first walk keeps its frames on the heap: a long chain must not exhaust the
    // thread's stack. Each frame is a node, the node it was reached from and the nearest
    // contracted node at or above it; neighbours are taken in list order and tested when
    // reached, as a recursive descent would.
    struct Frame
    {
        int64_t node;
        int64_t parent;
        int64_t contracted;
        std::vector<int64_t> neighbours;
        size_t next;
    };
    // The root is not entered here: it has a single neighbour, and from there it is the frame's
    // parent, which the walk skips anyway.
    VisitedMap visited;
    auto enter = [this](int64_t v, int64_t p, int64_t a) -> Frame
    {
        std::vector<int64_t> neighbours = NeighboursOf(v);
        const size_t n = neighbours.size();
        bool contracted = false;
        bool isVisited = false;
        // Only the root comes in with -1. It counts as visited from the start and gives
        // NextProofreadNode its first place to go.
        if (a == -1)
        {
            contracted = true;
            isVisited = true;
            m_proofreadStack.push_back(v);
            ++m_visitedCount;
        }
        else
            contracted = n == 1 || n >= 3;
        if (contracted)
        {
            ContractedNode node;
            node.parentVertex = p;
            node.parentNode = a;
            node.isVisited = isVisited;
            auto parent = m_contractedNodes.find(a);
            node.isReady = a != -1 && parent != m_contractedNodes.end() && parent->second.isVisited;
            m_contractedNodes[v] = node;
            a = v;
        }
        return Frame{v, p, a, std::move(neighbours), 0};
    };
    std::vector<Frame> stack;
    stack.push_back(enter(root, root, -1));
    while (!stack.empty())
    {
        Frame& frame = stack.back();
        if (frame.next >= frame.neighbours.size())
        {
            stack.pop_back();
            continue;
        }
        const int64_t u = frame.neighbours[frame.next++];
        if (u == frame.parent || visited[u])
            continue;
        visited[u] = true;
        const int64_t v = frame.node;
        const int64_t a = frame.contracted;
        stack.push_back(enter(u, v, a));
    }
}

// Marks x as checked along with the segment up to its parent, and makes the contracted nodes below
// it ready. An id that is not contracted changes nothing.
int64_t SWCManager::SetVisited(int64_t x)
{
    auto entry = m_contractedNodes.find(x);
    if (entry == m_contractedNodes.end())
        return x;
    ContractedNode& node = entry->second;
    if (!node.isVisited)
        ++m_visitedCount;
    node.isVisited = true;
    node.isReady = false;

    int64_t g = node.parentNode;
    int64_t c = x;
    // Inside a segment a node has two neighbours, one just marked, so the first that is unvisited
    // or g itself leads on. In a chain 1-2-3-4 with root 1, a visit to 4 marks 4, 3 and 2 here and
    // 1 after the loop. A root has g = -1 and skips the walk.
    while (c != g && g != -1)
    {
        SetNodeVisited(c, true);
        if (c == x)
        {
            c = node.parentVertex;
            continue;
        }
        const std::vector<int64_t> neighbours = NeighboursOf(c);
        bool moved = false;
        for (int64_t u : neighbours)
        {
            if (!IsVisited(u) || u == g)
            {
                c = u;
                moved = true;
                break;
            }
            if (neighbours.size() == 1)
                g = -1;
        }
        if (!moved)
            break;
    }
    SetNodeVisited(c, true);

    for (auto& [id, other] : m_contractedNodes)
        if (other.parentNode == x && !other.isVisited)
            other.isReady = true;
    // Only branch points go on the stack, as a leaf has no further segment to offer.
    if (NeighboursOf(x).size() > 2)
        m_proofreadStack.push_back(x);
    m_visitHistory.push_back(x);
    return x;
}

// Looks at the latest branch point first and drops those whose neighbours are all visited. The
// node returned stays on the stack, so a repeated call gives the same one until its neighbours are
// done; -1 means the stack ran out.
int64_t SWCManager::NextProofreadNode()
{
    while (!m_proofreadStack.empty())
    {
        const int64_t t = m_proofreadStack.back();
        for (int64_t u : NeighboursOf(t))
            if (!IsVisited(u))
                return t;
        m_proofreadStack.pop_back();
    }
    return -1;
}

// The unit direction, after both transforms, from x towards its first unvisited neighbour; zero
// when there is none or both lie at one place.
glm::vec3 SWCManager::ComputeNodePose(int64_t x, BaseProject* project) const
{
    auto position = [this](int64_t id)
    {
        auto index = m_vertexIndex.find(id);
        if (index == m_vertexIndex.end())
            return glm::vec3(0.0f);
        const SWCP::Vertex& v = m_graph.vertices[size_t(index->second)];
        return glm::vec3(float(v.x), float(v.y), float(v.z));
    };
    const glm::mat4 model = (project ? project->GetTransformation()->GetTransform() : glm::mat4(1.0f)) * m_transform;
    for (int64_t u : NeighboursOf(x))
        if (!IsVisited(u))
        {
            const glm::vec3 d = glm::vec3(model * glm::vec4(position(u), 1.0f)) -
                                glm::vec3(model * glm::vec4(position(x), 1.0f));
            const float length = glm::length(d);
            return length > 0.0f ? d / length : glm::vec3(0.0f);
        }
    return glm::vec3(0.0f);
}

// Both arguments are normalized in place, so the caller's vectors change. A zero or NaN length
// gives the identity rotation.
glm::quat SWCManager::RotationBetweenVectors(glm::vec3& from, glm::vec3& to)
{
    const float fromLength = glm::length(from);
    const float toLength = glm::length(to);
    if (!(fromLength > 0.0f) || !(toLength > 0.0f))
        return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    from /= fromLength;
    to /= toLength;
    const float dot = glm::dot(from, to);
    // Opposite vectors have no unique half-way axis: turn half a circle about any axis
    // perpendicular to them.
    if (dot <= -1.0f + 1e-6f)
    {
        glm::vec3 axis = glm::cross(from, glm::vec3(1.0f, 0.0f, 0.0f));
        if (glm::length(axis) < 1e-3f)
            axis = glm::cross(from, glm::vec3(0.0f, 1.0f, 0.0f));
        axis = glm::normalize(axis);
        return glm::quat(0.0f, axis.x, axis.y, axis.z);
    }
    // s is twice the cosine of half the angle, so s / 2 is the quaternion's w. At a right angle
    // dot is 0, s is about 1.414 and w about 0.707.
    const float s = std::sqrt(2.0f + 2.0f * dot);
    const glm::vec3 axis = glm::cross(from, to) / s;
    return glm::quat(s * 0.5f, axis.x, axis.y, axis.z);
}

void SWCManager::TeleportToNextNode(BaseProject* project, const SB::Camera& camera, const glm::vec3& head)
{
    if (!project)
        return;
    const int64_t t = NextProofreadNode();
    if (t == -1)
        return;
    ITransformation* placement = project->GetTransformation();
    glm::vec3 d = ComputeNodePose(t, project);
    if (d != glm::vec3(0.0f))
    {
        glm::vec3 up = camera.GetUp();
        const glm::mat4 r = glm::mat4_cast(RotationBetweenVectors(d, up));
        // Multiplied from the left, so the turn is applied after the rotation already there.
        placement->SetRotation(r * placement->GetRotation());
    }
    auto index = m_vertexIndex.find(t);
    if (index == m_vertexIndex.end())
        return;
    const SWCP::Vertex& v = m_graph.vertices[size_t(index->second)];
    // Read after the rotation is set, since turning the project moves the node too.
    const glm::mat4 model = placement->GetTransform() * m_transform;
    const glm::vec3 p = glm::vec3(model * glm::vec4(float(v.x), float(v.y), float(v.z), 1.0f));
    // head - p brings the node to the head, and the last term shifts it 0.25 along the view. With
    // p (1,0,0), head (0,0,0) and direction (0,0,-1) the project moves by (-1,0,-0.25).
    placement->SetPosition(head - p + placement->GetPosition() + 0.25f * camera.GetDirection());
}

NearestNode SWCManager::GetNearestNode(glm::vec3& position) const
{
    // The caller's position is overwritten with the skeleton's own coordinates, in which distances
    // are measured; the result is mapped back through m_transform.
    position = glm::vec3(glm::inverse(m_transform) * glm::vec4(position, 1.0f));
    NearestNode nearest;
    nearest.position = glm::vec3(m_transform * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    float best = 3.4028235e38f;
    for (const auto& [id, node] : m_contractedNodes)
    {
        auto index = m_vertexIndex.find(id);
        if (index == m_vertexIndex.end())
            continue;
        const SWCP::Vertex& v = m_graph.vertices[size_t(index->second)];
        const glm::vec3 p(float(v.x), float(v.y), float(v.z));
        const float d = glm::distance(p, position);
        if (d < best)
        {
            best = d;
            nearest.id = id;
            nearest.radius = v.radius;
            nearest.position = glm::vec3(m_transform * glm::vec4(p, 1.0f));
        }
    }
    return nearest;
}

// Takes back the latest visit. A root at the top of the history is refused, since it counts as
// visited from the start; a refusal leaves the history as it was.
bool SWCManager::UndoLastVisit(BaseProject* project)
{
    if (m_visitHistory.empty())
        return false;
    const int64_t x = m_visitHistory.back();
    if (std::find(m_graph.rootIDs.begin(), m_graph.rootIDs.end(), x) != m_graph.rootIDs.end())
        return false;
    auto entry = m_contractedNodes.find(x);
    if (entry == m_contractedNodes.end())
        return false;
    m_visitHistory.pop_back();
    m_proofreadStack.push_back(x);
    ContractedNode& node = entry->second;
    node.isReady = true;
    node.isVisited = false;
    --m_visitedCount;
    // The file holds contracted nodes only, so it can be written before the vertex marks are
    // cleared below.
    if (project)
        WriteJSON(project);

    const int64_t b = node.parentNode;
    int64_t c = x;
    // The walk of SetVisited with the test turned round: the node just left is now unmarked, so
    // the first visited neighbour leads on. It stops at b without unmarking it.
    while (c != b)
    {
        SetNodeVisited(c, false);
        if (c == x)
        {
            c = node.parentVertex;
            continue;
        }
        bool moved = false;
        for (int64_t u : NeighboursOf(c))
            if (IsVisited(u) || u == b)
            {
                c = u;
                moved = true;
                break;
            }
        if (!moved)
            break;
    }
    for (auto& [id, other] : m_contractedNodes)
        if (other.isReady && other.parentNode == x)
            other.isReady = false;
    return true;
}

void SWCManager::WriteJSON(BaseProject* project) const
{
    if (!project)
        return;
    Json::Value root(Json::objectValue);
    Json::Value& list = root["visitedNodes"];
    list = Json::Value(Json::arrayValue);
    for (const auto& [id, node] : m_contractedNodes)
        if (node.isVisited)
        {
            Json::Value item(Json::objectValue);
            item["id"] = Json::Int64(id);
            list.append(item);
        }
    const std::filesystem::path path = ProofreadPath(project);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // Replaced whole: a save that fails part-way keeps the proof-reading saved before.
    const std::string text = Json::StyledWriter().write(root);
    if (!SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, text.data(), text.size()))
        Print(LOG_ERROR, "Cannot write the proof-reading state %s", path.c_str());
}

// False means no project, or a file that cannot be read or parsed; valid JSON of another shape
// counts as read and restores nothing. BuildContractedNodes has to run first, because SetVisited
// passes over ids that are not contracted.
bool SWCManager::ReadJSON(BaseProject* project)
{
    if (!project)
        return false;
    SB::TextFile file;
    if (!file.Read(ProofreadPath(project)))
        return false;
    const std::string_view text = file.View();
    Json::Value root;
    std::string errors;
    if (!ParseJsonText(text.data(), text.data() + text.size(), root, &errors))
        return false;
    if (!root.isObject())
        return true;
    const Json::Value& list = root["visitedNodes"];
    if (list.isNull())
        return true;
    Print(0, "loading: visitedNodes");
    if (!list.isArray())
        return true;
    for (const Json::Value& item : list)
    {
        // An id that is no integer would make the reader throw: such an entry is passed over.
        if (!item.isObject() || !item["id"].isIntegral())
            continue;
        // Replaying the visit restores the vertex marks and ready flags, which the file does not
        // store, and enters it in the history so that it can be undone.
        SetVisited(item["id"].asInt64());
    }
    return true;
}
