#include "foundation/swcmanager/swcmanager.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <glm/glm.hpp>

#include "configsettings/configmanager.h"
#include "foundation/swcmanager/componentcolors.h"
#include "foundation/swcmanager/swcrecords.h"
#include "sbframework/sbfilesystem/memoryfile.h"

namespace
{

// The number after the last ':' of a key; keys the store holds always end in one.
int64_t KeyNumber(std::string_view key)
{
    const size_t colon = key.rfind(':');
    const std::string tail(key.substr(colon == std::string_view::npos ? 0 : colon + 1));
    return std::strtoll(tail.c_str(), nullptr, 10);
}

// One stored record: its exact bytes decoded directly, any other length read field by field
// as every stored value is (what a short record does not hold keeps its default).
template <typename Record, typename Decode>
Record ReadRecord(std::string_view bytes, Decode decode)
{
    Record record{};
    if (!decode(bytes, record))
        SB::Deserialise(SB::FileHandle(new MemoryFileNoCopy(bytes.data(), bytes.size()), std::filesystem::path()),
                        record);
    return record;
}

float RadiusScale(const glm::vec3& voxelSize)
{
    return (voxelSize.x + voxelSize.y + voxelSize.z) * 0.33333334f;
}

// Items ordered by their numbers, keeping the order of equal numbers. Numbers that are each of
// a range once (as a file numbers its nodes) give every item its place directly; any others
// are sorted.
template <typename Item>
std::vector<Item> InNumberOrder(std::vector<Item>&& items, const std::vector<int64_t>& numbers)
{
    const size_t count = items.size();
    std::vector<size_t> place(count);
    bool placed = false;
    if (count > 0)
    {
        const auto [low, high] = std::minmax_element(numbers.begin(), numbers.end());
        // The span taken without overflow: high is not below low.
        if (uint64_t(*high) - uint64_t(*low) == uint64_t(count - 1))
        {
            std::vector<char> taken(count, 0);
            placed = true;
            for (size_t i = 0; i < count && placed; ++i)
            {
                place[i] = size_t(uint64_t(numbers[i]) - uint64_t(*low));
                placed = taken[place[i]] == 0;
                taken[place[i]] = 1;
            }
        }
    }
    if (!placed)
    {
        std::vector<size_t> order(count);
        for (size_t i = 0; i < count; ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&numbers](size_t a, size_t b) { return numbers[a] < numbers[b]; });
        for (size_t k = 0; k < count; ++k)
            place[order[k]] = k;
    }
    // Copied out rather than moved along the cycles of the permutation in place: the copies
    // are independent of each other, where each step of a cycle waits for the one before.
    std::vector<Item> ordered(count);
    for (size_t i = 0; i < count; ++i)
        ordered[place[i]] = std::move(items[i]);
    return ordered;
}

using Adjacency = SWCManager::NodeTable<std::vector<int64_t>>;

// The walk of a recursive depth-first pre-order descent over the adjacency, with its frames on
// the heap so that a chain of millions of nodes needs no deep stack. Each frame takes its node's
// neighbours in list order, passes over the id it skips, and offers every other neighbour to
// enter(neighbour, frame tag), which returns the tag of the neighbour's own frame to descend
// into it, or nothing to pass it over. A frame skips its parent's skip id, or with skipSelf
// its own node's id.
template <typename Enter>
void WalkDepthFirst(const Adjacency& adjacency, int64_t start, int64_t skip, int64_t tag, bool skipSelf, Enter enter)
{
    struct Frame
    {
        const std::vector<int64_t>* neighbours;
        size_t next;
        int64_t skip;
        int64_t tag;
    };
    static const std::vector<int64_t> none;
    auto neighboursOf = [&adjacency](int64_t id)
    {
        auto it = adjacency.find(id);
        return it != adjacency.end() ? &it->second : &none;
    };
    std::vector<Frame> stack{{neighboursOf(start), 0, skip, tag}};
    while (!stack.empty())
    {
        Frame& frame = stack.back();
        if (frame.next >= frame.neighbours->size())
        {
            stack.pop_back();
            continue;
        }
        const int64_t n = (*frame.neighbours)[frame.next++];
        if (n == frame.skip)
            continue;
        const int64_t childSkip = skipSelf ? n : frame.skip;
        const std::optional<int64_t> childTag = enter(n, frame.tag);
        if (childTag)
            stack.push_back(Frame{neighboursOf(n), 0, childSkip, *childTag});
    }
}

} // namespace

// A whole skeleton's nodes by rank, the place of their id among the sorted ids, and each
// node's neighbours as ranks in neighbour-list order: the flat form the walks over a whole
// skeleton (a million nodes when a project opens) take, looking nothing up in a tree or a hash.
struct SWCManager::RankedNodes
{
    std::vector<int64_t> ids;
    // The neighbours of rank r are neighbours[offsets[r]] up to neighbours[offsets[r + 1]].
    std::vector<size_t> offsets;
    std::vector<size_t> neighbours;
    // The rank of each vertex, in vertex-list order.
    std::vector<size_t> vertexRanks;
};

SWCManager::SWCManager()
    : m_loopControl(ConfigManager::GetBoolVariable("loopControl")),
      m_componentColoring(ConfigManager::GetBoolVariable("componentColoring"))
{
}

bool SWCManager::CanWrite() const
{
    return m_db.IsOpen() && !ConfigManager::GetBoolVariable("demoMode");
}

glm::vec3 SWCManager::VoxelSize() const
{
    if (!m_db.IsOpen())
        return glm::vec3(1.0f);
    return m_db.GetValue<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

void SWCManager::WriteVertex(const SWCP::Vertex& stored)
{
    m_db.SetValue(m_db.ScopedKey(SkeletonRecords::VertexKey(stored.id)), stored);
}

void SWCManager::WriteEdge(const SWCP::Edge& edge)
{
    m_db.SetValue(m_db.ScopedKey(SkeletonRecords::EdgeKey(edge)), edge);
}

void SWCManager::StoreNode(const SWCP::Vertex& node)
{
    const glm::vec3 voxelSize = VoxelSize();
    SWCP::Vertex stored = node;
    stored.x = double(float(node.x) / voxelSize.x);
    stored.y = double(float(node.y) / voxelSize.y);
    stored.z = double(float(node.z) / voxelSize.z);
    stored.radius = node.radius / RadiusScale(voxelSize);
    WriteVertex(stored);
}

void SWCManager::DeleteSectionMappings(int64_t id)
{
    m_db.DeletePrefix(SkeletonRecords::SectionMappingPrefix(id));
}

void SWCManager::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    m_hasDB = true;
    std::vector<SWCP::Vertex> vertices;
    std::vector<SWCP::Edge> edges;
    std::map<int64_t, int32_t> sections;
    if (m_db.IsOpen())
    {
        const glm::vec3 voxelSize = VoxelSize();
        const float radiusScale = RadiusScale(voxelSize);

        // Older projects kept skeleton-space records under "vertex::": convert them once.
        std::vector<SWCP::Vertex> old;
        m_db.VisitPrefix(m_db.ScopedKey("vertex::"),
                         [&old](const std::string&, SB::FileHandle value)
                         {
                             SWCP::Vertex v;
                             SB::Deserialise(value, v);
                             old.push_back(v);
                         });
        if (!old.empty())
        {
            for (SWCP::Vertex v : old)
            {
                v.x = double(float(v.x) / voxelSize.x);
                v.y = double(float(v.y) / voxelSize.y);
                v.z = double(float(v.z) / voxelSize.z);
                v.radius /= radiusScale;
                WriteVertex(v);
            }
            m_db.DeletePrefix("vertex::");
        }

        std::vector<int64_t> numbers;
        // A project can hold millions of these small records: they are decoded from the
        // store's bytes, with no file object per record.
        m_db.VisitPrefixBytes(m_db.ScopedKey("swcVertices::"),
                              [&numbers, &vertices](std::string_view key, std::string_view value)
                              {
                                  numbers.push_back(KeyNumber(key));
                                  vertices.push_back(ReadRecord<SWCP::Vertex>(value, SkeletonRecords::DecodeVertex));
                              });
        // Keys sort as text ("10" before "2"); nodes load in the order of their numbers.
        vertices = InNumberOrder(std::move(vertices), numbers);
        for (SWCP::Vertex& v : vertices)
        {
            v.visited = false;
            v.x *= double(voxelSize.x);
            v.y *= double(voxelSize.y);
            v.z *= double(voxelSize.z);
            v.radius *= radiusScale;
        }
        m_db.VisitPrefixBytes(m_db.ScopedKey("edge::"),
                              [&edges](std::string_view, std::string_view value)
                              { edges.push_back(ReadRecord<SWCP::Edge>(value, SkeletonRecords::DecodeEdge)); });
        // Edges load in the order of their children's numbers, as an import of a file puts them
        // (a row's edge after the rows before it): by their keys' text, a node's children came
        // "14" before "2", and every export walked a node's branches in that order.
        std::vector<int64_t> children;
        children.reserve(edges.size());
        for (const SWCP::Edge& edge : edges)
            children.push_back(edge.idChild);
        edges = InNumberOrder(std::move(edges), children);
        m_db.VisitPrefixBytes(m_db.ScopedKey("sectionMapping::"),
                              [&sections](std::string_view, std::string_view value)
                              {
                                  const auto mapping = ReadRecord<SkeletonRecords::SectionMapping>(
                                      value, SkeletonRecords::DecodeSectionMapping);
                                  sections[mapping.node] = mapping.section;
                              });
    }
    {
        std::lock_guard<std::mutex> lock(m_graphMutex);
        m_graph.vertices = std::move(vertices);
        m_graph.edges = std::move(edges);
        m_sectionMapping = std::move(sections);
        RankedNodes ranked;
        BuildTables(ranked);
        PaintComponents(ranked);
    }
    if (GetProofreadingMode())
        BuildContractedNodes();
}

void SWCManager::RebuildGraph()
{
    RankedNodes ranked;
    BuildTables(ranked);
}

void SWCManager::BuildTables(RankedNodes& ranked)
{
    // The maps are filled in key order from sorted lists (each insertion at the end then costs
    // no search), not by a search per node and two per edge: opening a project with a skeleton
    // of a million nodes spent most of its time here.
    const std::vector<SWCP::Vertex>& vertices = m_graph.vertices;
    // Each id once, with its vertex's position; of two vertices with one id the later counts.
    std::vector<std::pair<int64_t, int32_t>> ids(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i)
        ids[i] = {vertices[i].id, int32_t(i)};
    const auto byId = [](const auto& a, const auto& b) { return a.first < b.first; };
    // A load hands the vertices over in id order already.
    if (!std::is_sorted(ids.begin(), ids.end(), byId))
        std::stable_sort(ids.begin(), ids.end(), byId);
    ranked.vertexRanks.resize(vertices.size());
    size_t kept = 0;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        const std::pair<int64_t, int32_t> entry = ids[i];
        if (kept > 0 && ids[kept - 1].first == entry.first)
            ids[kept - 1].second = entry.second;
        else
            ids[kept++] = entry;
        ranked.vertexRanks[size_t(entry.second)] = kept - 1;
    }
    ids.resize(kept);
    // Ids numbered without gaps (as SWC files number their nodes) give a node's rank directly.
    const bool dense = !ids.empty() && ids.back().first - ids.front().first == int64_t(ids.size()) - 1;
    const auto rankOf = [&ids, dense](int64_t id) -> int64_t
    {
        if (dense)
            return id >= ids.front().first && id <= ids.back().first ? id - ids.front().first : -1;
        const auto found = std::lower_bound(ids.begin(), ids.end(), id,
                                            [](const std::pair<int64_t, int32_t>& entry, int64_t key)
                                            { return entry.first < key; });
        return found != ids.end() && found->first == id ? int64_t(found - ids.begin()) : -1;
    };

    m_vertexIndex.clear();
    m_adjacency.clear();
    m_graphArena.release();
    ranked.ids.resize(ids.size());
    for (size_t r = 0; r < ids.size(); ++r)
    {
        m_vertexIndex.emplace_hint(m_vertexIndex.end(), ids[r].first, ids[r].second);
        ranked.ids[r] = ids[r].first;
    }

    // Each node's neighbours in the order of the edges (a child's parent, then the parent's
    // child), gathered by counting: the node's rank among the ids places its list.
    // The counts go one place up, so that placing the lists leaves every offset at its start.
    m_edgeVertexPairs.clear();
    m_edgeVertexPairs.reserve(m_graph.edges.size());
    std::vector<size_t>& offsets = ranked.offsets;
    offsets.assign(ids.size() + 1, 0);
    for (const SWCP::Edge& edge : m_graph.edges)
    {
        const int64_t parent = rankOf(edge.idParent);
        const int64_t child = rankOf(edge.idChild);
        if (parent < 0 || child < 0)
            continue;
        m_edgeVertexPairs.emplace_back(ids[size_t(parent)].second, ids[size_t(child)].second);
        ++offsets[size_t(child) + 1];
        ++offsets[size_t(parent) + 1];
    }
    size_t total = 0;
    for (size_t r = 1; r < offsets.size(); ++r)
        total += std::exchange(offsets[r], total);
    std::vector<size_t>& neighbours = ranked.neighbours;
    neighbours.resize(total);
    // The drawn edges hold the positions of the ends kept, whose ranks are at hand.
    for (const auto& [parentPosition, childPosition] : m_edgeVertexPairs)
    {
        const size_t parent = ranked.vertexRanks[size_t(parentPosition)];
        const size_t child = ranked.vertexRanks[size_t(childPosition)];
        neighbours[offsets[child + 1]++] = parent;
        neighbours[offsets[parent + 1]++] = child;
    }
    std::vector<int64_t> list;
    for (size_t r = 0; r < ids.size(); ++r)
        if (offsets[r + 1] > offsets[r])
        {
            list.clear();
            for (size_t k = offsets[r]; k < offsets[r + 1]; ++k)
                list.push_back(ids[neighbours[k]].first);
            m_adjacency.emplace_hint(m_adjacency.end(), ids[r].first, list);
        }
}

int64_t SWCManager::InsertPoint(glm::vec3& position, float radius, int type)
{
    SWCP::Vertex node;
    {
        std::lock_guard<std::mutex> lock(m_graphMutex);
        position = glm::vec3(glm::inverse(m_transform) * glm::vec4(position, 1.0f));
        const int64_t id = m_vertexIndex.empty() ? 0 : m_vertexIndex.rbegin()->first + 1;
        node = SWCP::Vertex(id, type, position.x, position.y, position.z, radius);
        node.visited = true;
        m_graph.vertices.push_back(node);
        m_vertexIndex[id] = int32_t(m_graph.vertices.size() - 1);
    }
    if (CanWrite())
        StoreNode(node);
    return node.id;
}

void SWCManager::InsertEdge(int64_t child, int64_t parent)
{
    {
        std::lock_guard<std::mutex> lock(m_graphMutex);
        auto childIndex = m_vertexIndex.find(child);
        auto parentIndex = m_vertexIndex.find(parent);
        if (child == parent || childIndex == m_vertexIndex.end() || parentIndex == m_vertexIndex.end())
            return;
        const int64_t c = m_componentOf[child];
        const int64_t p = m_componentOf[parent];
        if (c != 0 && p != 0 && c != p)
        {
            std::vector<int64_t>& childList = m_componentNodes[c];
            std::vector<int64_t>& parentList = m_componentNodes[p];
            // The larger component absorbs the smaller; on a tie the child's joins the parent's.
            const bool childAbsorbs = childList.size() > parentList.size();
            const int64_t into = childAbsorbs ? c : p;
            std::vector<int64_t>& absorbing = childAbsorbs ? childList : parentList;
            std::vector<int64_t>& absorbed = childAbsorbs ? parentList : childList;
            for (int64_t member : absorbed)
            {
                m_componentOf[member] = into;
                absorbing.push_back(member);
            }
            absorbed.clear();
        }
        else if (c != 0 && c == p)
        {
            if (m_loopControl)
                return;
        }
        else if (c != 0)
        {
            m_componentOf[parent] = c;
            m_componentNodes[c].push_back(parent);
        }
        else if (p != 0)
        {
            m_componentOf[child] = p;
            m_componentNodes[p].push_back(child);
        }
        else
        {
            const int64_t fresh = ++m_componentCount;
            m_componentOf[parent] = fresh;
            m_componentOf[child] = fresh;
            m_componentNodes[fresh].push_back(parent);
            m_componentNodes[fresh].push_back(child);
        }
        m_graph.edges.emplace_back(parent, child);
        m_edgeVertexPairs.emplace_back(parentIndex->second, childIndex->second);
        m_adjacency[child].push_back(parent);
        m_adjacency[parent].push_back(child);
    }
    if (CanWrite())
        WriteEdge(SWCP::Edge(parent, child));
}

void SWCManager::DeletePoint(int64_t id)
{
    std::lock_guard<std::mutex> lock(m_graphMutex);
    auto found = m_vertexIndex.find(id);
    if (found == m_vertexIndex.end())
        return;
    const bool write = CanWrite();
    const std::vector<int64_t> neighbours = m_adjacency.count(id) != 0 ? m_adjacency[id] : std::vector<int64_t>();

    const int32_t position = found->second;
    m_graph.vertices[size_t(position)] = m_graph.vertices.back();
    m_graph.vertices.pop_back();
    if (size_t(position) < m_graph.vertices.size())
        m_vertexIndex[m_graph.vertices[size_t(position)].id] = position;
    // The drawn edges by position: the node's own go, the moved last node's follow it. Kept in
    // step here, as the index and the adjacency are: rebuilding them all would cost a pass
    // over the whole skeleton for every node deleted.
    const int64_t moved = int64_t(m_graph.vertices.size());
    m_edgeVertexPairs.erase(std::remove_if(m_edgeVertexPairs.begin(), m_edgeVertexPairs.end(),
                                           [position](const std::pair<int64_t, int64_t>& pair)
                                           { return pair.first == position || pair.second == position; }),
                            m_edgeVertexPairs.end());
    for (auto& [a, b] : m_edgeVertexPairs)
    {
        a = a == moved ? position : a;
        b = b == moved ? position : b;
    }
    if (write)
    {
        m_db.Delete(SkeletonRecords::VertexKey(id));
        // A later node given this id must not inherit the section of this one.
        DeleteSectionMappings(id);
    }
    m_sectionMapping.erase(id);

    for (size_t i = 0; i < m_graph.edges.size();)
    {
        const SWCP::Edge edge = m_graph.edges[i];
        if (edge.idChild != id && edge.idParent != id)
        {
            ++i;
            continue;
        }
        m_graph.edges[i] = m_graph.edges.back();
        m_graph.edges.pop_back();
        if (write)
            m_db.Delete(SkeletonRecords::EdgeKey(edge));
    }

    for (int64_t n : neighbours)
    {
        auto list = m_adjacency.find(n);
        if (list == m_adjacency.end())
            continue;
        list->second.erase(std::remove(list->second.begin(), list->second.end(), id), list->second.end());
        if (list->second.empty())
            m_adjacency.erase(list);
    }
    m_adjacency.erase(id);
    m_vertexIndex.erase(id);

    const int64_t old = GetComponentOf(id);
    if (old != 0)
    {
        std::vector<int64_t>& members = m_componentNodes[old];
        auto at = std::find(members.begin(), members.end(), id);
        if (at != members.end())
            members.erase(at);
    }
    m_componentOf[id] = 0;

    if (neighbours.size() >= 2)
    {
        for (size_t k = 0; k + 1 < neighbours.size(); ++k)
        {
            const int64_t n = neighbours[k];
            auto index = m_vertexIndex.find(n);
            if (index == m_vertexIndex.end())
                continue;
            VisitedMap visited{{id, true}, {n, true}};
            const int64_t previous = GetComponentOf(n);
            if (previous != 0)
            {
                std::vector<int64_t>& members = m_componentNodes[previous];
                auto at = std::find(members.begin(), members.end(), n);
                if (at != members.end())
                    members.erase(at);
            }
            const int64_t fresh = ++m_componentCount;
            m_componentOf[n] = fresh;
            m_componentNodes[fresh] = {n};
            DfsComponentPainter(m_graph.vertices[size_t(index->second)], visited, fresh, id);
        }
    }
}

void SWCManager::UpdatePosition(int64_t id, glm::vec3& position)
{
    SWCP::Vertex node;
    {
        std::lock_guard<std::mutex> lock(m_graphMutex);
        auto found = m_vertexIndex.find(id);
        if (found == m_vertexIndex.end())
            return;
        position = glm::vec3(glm::inverse(m_transform) * glm::vec4(position, 1.0f));
        SWCP::Vertex& v = m_graph.vertices[size_t(found->second)];
        v.x = position.x;
        v.y = position.y;
        v.z = position.z;
        node = v;
    }
    if (CanWrite())
        StoreNode(node);
}

void SWCManager::UpdateType(int64_t id, int type)
{
    SWCP::Vertex node;
    {
        std::lock_guard<std::mutex> lock(m_graphMutex);
        auto found = m_vertexIndex.find(id);
        if (found == m_vertexIndex.end())
            return;
        m_graph.vertices[size_t(found->second)].type = type;
        node = m_graph.vertices[size_t(found->second)];
    }
    if (CanWrite())
        StoreNode(node);
}

void SWCManager::CollectSubtree(const SWCP::Vertex& v, VisitedMap& visited, int64_t skip,
                                std::vector<SWCP::Vertex>& out, int64_t parentPosition,
                                std::map<int64_t, int64_t>& parentPositions) const
{
    // Below the start every node skips itself: an edge from a node to itself leads nowhere.
    WalkDepthFirst(m_adjacency, v.id, skip, parentPosition, true,
                   [&](int64_t n, int64_t from) -> std::optional<int64_t>
                   {
                       auto index = m_vertexIndex.find(n);
                       if (index == m_vertexIndex.end())
                           return std::nullopt;
                       bool& seen = visited[n];
                       if (seen)
                           return std::nullopt;
                       seen = true;
                       out.push_back(m_graph.vertices[size_t(index->second)]);
                       parentPositions[n] = from;
                       return int64_t(out.size());
                   });
}

void SWCManager::PaintAllComponents()
{
    std::lock_guard<std::mutex> lock(m_graphMutex);
    // The ids of the vertices and the adjacency's keys, sorted once (both are usually in order
    // already); a neighbour that is neither (a dangling edge) is added after them.
    RankedNodes ranked;
    std::vector<int64_t>& ids = ranked.ids;
    ids.reserve(m_graph.vertices.size());
    for (const SWCP::Vertex& v : m_graph.vertices)
        ids.push_back(v.id);
    if (!std::is_sorted(ids.begin(), ids.end()))
        std::sort(ids.begin(), ids.end());
    {
        std::vector<int64_t> keys;
        keys.reserve(m_adjacency.size());
        for (const auto& entry : m_adjacency)
            keys.push_back(entry.first);
        std::vector<int64_t> both;
        both.reserve(ids.size() + keys.size());
        std::set_union(ids.begin(), ids.end(), keys.begin(), keys.end(), std::back_inserter(both));
        both.erase(std::unique(both.begin(), both.end()), both.end());
        ids = std::move(both);
    }
    std::unordered_map<int64_t, size_t> rankTable;
    bool dense = false;
    const auto index = [&]()
    {
        // Ids numbered without gaps (as SWC files number their nodes) give a rank directly.
        dense = !ids.empty() && ids.back() - ids.front() == int64_t(ids.size()) - 1;
        rankTable.clear();
        if (!dense)
        {
            rankTable.reserve(ids.size());
            for (size_t r = 0; r < ids.size(); ++r)
                rankTable.emplace(ids[r], r);
        }
    };
    const auto find = [&](int64_t id) -> std::optional<size_t>
    {
        if (dense)
        {
            if (id < ids.front() || id > ids.back())
                return std::nullopt;
            return size_t(id - ids.front());
        }
        const auto it = rankTable.find(id);
        return it != rankTable.end() ? std::optional<size_t>(it->second) : std::nullopt;
    };
    index();
    {
        std::vector<int64_t> dangling;
        for (const auto& entry : m_adjacency)
            for (const int64_t n : entry.second)
                if (!find(n))
                    dangling.push_back(n);
        if (!dangling.empty())
        {
            std::sort(dangling.begin(), dangling.end());
            std::vector<int64_t> all;
            all.reserve(ids.size() + dangling.size());
            std::set_union(ids.begin(), ids.end(), dangling.begin(), dangling.end(), std::back_inserter(all));
            all.erase(std::unique(all.begin(), all.end()), all.end());
            ids = std::move(all);
            index();
        }
    }
    const auto rankOf = [&find](int64_t id) { return *find(id); };
    std::vector<size_t>& offsets = ranked.offsets;
    std::vector<size_t>& neighbourRanks = ranked.neighbours;
    offsets.assign(ids.size() + 1, 0);
    {
        size_t r = 0;
        for (const auto& [id, neighbours] : m_adjacency)
        {
            while (ids[r] != id)
                offsets[++r] = neighbourRanks.size();
            for (const int64_t n : neighbours)
                neighbourRanks.push_back(rankOf(n));
            offsets[++r] = neighbourRanks.size();
        }
        while (r < ids.size())
            offsets[++r] = neighbourRanks.size();
    }
    ranked.vertexRanks.reserve(m_graph.vertices.size());
    for (const SWCP::Vertex& v : m_graph.vertices)
        ranked.vertexRanks.push_back(rankOf(v.id));
    PaintComponents(ranked);
}

void SWCManager::PaintComponents(const RankedNodes& ranked)
{
    // The walk is the same depth-first pre-order as everywhere else, in neighbour list order,
    // so components and their member order are as the id-keyed walk makes them.
    m_componentCount = 0;
    m_componentOf.clear();
    m_componentNodes.clear();
    m_componentArena.release();
    const std::vector<int64_t>& ids = ranked.ids;
    const std::vector<size_t>& offsets = ranked.offsets;
    struct Frame
    {
        size_t next;
        size_t end;
    };
    std::vector<char> visited(ids.size(), 0);
    std::vector<int64_t> componentOf(ids.size(), 0);
    std::vector<Frame> stack;
    for (size_t i = 0; i < ranked.vertexRanks.size(); ++i)
    {
        const size_t root = ranked.vertexRanks[i];
        if (visited[root])
            continue;
        visited[root] = 1;
        const int64_t c = ++m_componentCount;
        componentOf[root] = c;
        std::vector<int64_t>& members =
            m_componentNodes.emplace_hint(m_componentNodes.end(), c, std::vector<int64_t>{ids[root]})->second;
        stack.assign(1, Frame{offsets[root], offsets[root + 1]});
        while (!stack.empty())
        {
            Frame& frame = stack.back();
            if (frame.next >= frame.end)
            {
                stack.pop_back();
                continue;
            }
            const size_t n = ranked.neighbours[frame.next++];
            if (visited[n])
                continue;
            visited[n] = 1;
            componentOf[n] = c;
            members.push_back(ids[n]);
            stack.push_back(Frame{offsets[n], offsets[n + 1]});
        }
    }
    for (size_t r = 0; r < ids.size(); ++r)
        if (visited[r])
            m_componentOf.emplace_hint(m_componentOf.end(), ids[r], componentOf[r]);
}

void SWCManager::DfsComponentPainter(const SWCP::Vertex& v, VisitedMap& visited, int64_t c, int64_t skip)
{
    // Members leave their old lists in one pass per list at the end: removing each from the
    // front of a long list as it is reached would cost a pass per node.
    std::map<int64_t, size_t> leftLists;
    std::vector<int64_t>& target = m_componentNodes[c];
    WalkDepthFirst(m_adjacency, v.id, skip, 0, false,
                   [&](int64_t n, int64_t) -> std::optional<int64_t>
                   {
                       bool& seen = visited[n];
                       if (seen)
                           return std::nullopt;
                       seen = true;
                       int64_t& component = m_componentOf[n];
                       if (component != 0 && component != c)
                           ++leftLists[component];
                       component = c;
                       target.push_back(n);
                       return 0;
                   });
    for (const auto& [old, count] : leftLists)
    {
        std::vector<int64_t>& members = m_componentNodes[old];
        members.erase(std::remove_if(members.begin(), members.end(),
                                     [this, old = old](int64_t id) { return GetComponentOf(id) != old; }),
                      members.end());
    }
}

void SWCManager::Dfs(const SWCP::Vertex& v, VisitedMap& visited, int64_t skip) const
{
    WalkDepthFirst(m_adjacency, v.id, skip, 0, false,
                   [&](int64_t n, int64_t) -> std::optional<int64_t>
                   {
                       bool& seen = visited[n];
                       if (seen)
                           return std::nullopt;
                       seen = true;
                       return 0;
                   });
}

int64_t SWCManager::GetComponentOf(int64_t id) const
{
    auto it = m_componentOf.find(id);
    return it != m_componentOf.end() ? it->second : 0;
}

glm::vec3 SWCManager::GetColorByComponent(int64_t id) const
{
    return GetComponentColor(int(GetComponentOf(id) % 255));
}

std::vector<int64_t> SWCManager::NonEmptyComponents() const
{
    std::vector<int64_t> components;
    for (const auto& [c, members] : m_componentNodes)
        if (!members.empty())
            components.push_back(c);
    return components;
}

std::vector<int64_t> SWCManager::ExportStarts(const std::vector<int64_t>& components) const
{
    // A node that an edge from another node reaches has a parent; a file's walk must start at
    // one that has none, or the edges above the start would be written the wrong way round.
    std::unordered_set<int64_t> children;
    children.reserve(m_graph.edges.size());
    for (const SWCP::Edge& edge : m_graph.edges)
        if (edge.idParent != edge.idChild && m_vertexIndex.count(edge.idParent) != 0)
            children.insert(edge.idChild);
    std::vector<int64_t> starts;
    starts.reserve(components.size());
    for (const int64_t c : components)
    {
        const std::vector<int64_t>& members = m_componentNodes.at(c);
        const auto root =
            std::find_if(members.begin(), members.end(), [&](int64_t id) { return children.count(id) == 0; });
        starts.push_back(root != members.end() ? *root : members.front());
    }
    return starts;
}

void SWCManager::ExportRows(int64_t startId, std::vector<SWCP::Vertex>& rows, std::vector<int64_t>& parents) const
{
    rows.clear();
    parents.clear();
    auto index = m_vertexIndex.find(startId);
    if (index == m_vertexIndex.end())
        return;
    const SWCP::Vertex& start = m_graph.vertices[size_t(index->second)];
    VisitedMap visited{{start.id, true}};
    std::map<int64_t, int64_t> parentPositions;
    rows.push_back(start);
    CollectSubtree(start, visited, start.id, rows, 1, parentPositions);
    parents.reserve(rows.size());
    parents.push_back(-1);
    for (size_t i = 1; i < rows.size(); ++i)
        parents.push_back(parentPositions[rows[i].id]);
    // Where every parent's id is below its child's, as in the files NEURON reads (which it reads
    // in the order of their ids), the rows are in the order of the ids: a file goes out as its
    // rows came in, also one that goes back from a branch's tip to an earlier branch point, and
    // NEURON's import of the export cuts the same sections as its import of the file.
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[size_t(parents[i] - 1)].id >= rows[i].id)
            return;
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    if (std::is_sorted(order.begin(), order.end(), [&rows](size_t a, size_t b) { return rows[a].id < rows[b].id; }))
        return;
    std::sort(order.begin(), order.end(), [&rows](size_t a, size_t b) { return rows[a].id < rows[b].id; });
    std::vector<int64_t> place(rows.size());
    for (size_t k = 0; k < order.size(); ++k)
        place[order[k]] = int64_t(k) + 1;
    std::vector<SWCP::Vertex> sortedRows;
    std::vector<int64_t> sortedParents;
    sortedRows.reserve(rows.size());
    sortedParents.reserve(rows.size());
    for (const size_t i : order)
    {
        sortedRows.push_back(rows[i]);
        sortedParents.push_back(parents[i] < 0 ? -1 : place[size_t(parents[i] - 1)]);
    }
    rows.swap(sortedRows);
    parents.swap(sortedParents);
}

SkeletonPoint SWCManager::GetVertex(int64_t id, bool fromSkeleton) const
{
    SkeletonPoint point;
    if (!fromSkeleton)
    {
        if (id >= 0 && size_t(id) < m_helperNodes.size() && m_helperNodes[size_t(id)].size() >= 3)
        {
            const std::vector<double>& h = m_helperNodes[size_t(id)];
            point.radius = 1.0f;
            point.position = glm::vec3(float(h[0]), float(h[1]), float(h[2]));
        }
        return point;
    }
    auto found = m_vertexIndex.find(id);
    if (found == m_vertexIndex.end() || size_t(found->second) >= m_graph.vertices.size())
    {
        point.radius = 0.000001f;
        return point;
    }
    const SWCP::Vertex& v = m_graph.vertices[size_t(found->second)];
    point.radius = v.radius;
    point.position = glm::vec3(m_transform * glm::vec4(float(v.x), float(v.y), float(v.z), 1.0f));
    return point;
}

bool SWCManager::IsLeaf(int64_t id) const
{
    auto it = m_adjacency.find(id);
    return it != m_adjacency.end() && it->second.size() == 1;
}

bool SWCManager::IsReady(int64_t id) const
{
    auto it = m_contractedNodes.find(id);
    return it != m_contractedNodes.end() && it->second.isReady;
}
