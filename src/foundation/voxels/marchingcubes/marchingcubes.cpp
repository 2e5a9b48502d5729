/*
 * Turns voxel blocks into triangle meshes in two stages. In the first, a block's cubes are marched
 * into triangles that name their corners by grid-wide edge keys, and the block's result is moved
 * into a mutex-guarded store, so several threads can fill it at once. In the second, the blocks of
 * one slot are welded through those keys into an indexed mesh, which can then be simplified, split
 * into components, smoothed, given normals and transformed. The store must be reset before
 * marching, and merging has to wait for the last block, because GetSlot reads without the mutex.
 */
#include "foundation/voxels/marchingcubes/marchingcubes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include "configsettings/configmanager.h"
#include "foundation/voxels/marchingcubes/meshsimplifier.h"
#include "foundation/voxels/raster.h"

// --- The results store ---------------------------------------------------------------------

void MarchingCubesResults::Reset(bool labelMode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_labelMode = labelMode;
    // Clearing first drops the old blocks; resize alone would keep the contents of slots that
    // exist in both the old and the new mode.
    m_slots.clear();
    m_slots.resize(labelMode ? size_t(LabelSlots) : 1u);
}

void MarchingCubesResults::Add(uint16_t slot, MarchingCubesBlockResult&& block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Slots are 1-based, so 0 and numbers past the end are ignored and the block is not stored.
    // Outside label mode just slot 1 exists.
    if (slot == 0 || slot > m_slots.size())
        return;
    Slot& s = m_slots[slot - 1u];
    // The two lists run in parallel: entry i of both comes from the same block, and count has to
    // stay equal to their length because Weld loops up to it.
    s.triangles.push_back(std::move(block.triangles));
    s.vertices.push_back(std::move(block.vertices));
    ++s.count;
}

// Takes no lock and returns a reference into the store. The reference must not be used across a
// Reset, nor while another thread may still Add, since a push_back can move the lists being read.
const MarchingCubesResults::Slot& MarchingCubesResults::GetSlot(uint16_t slot) const
{
    // A function-wide empty slot lets an out-of-range number return a valid reference.
    static const Slot empty;
    if (slot == 0 || slot > m_slots.size())
        return empty;
    return m_slots[slot - 1u];
}

namespace MarchingCubes
{

int64_t NodeAt(const glm::ivec3& cell, int level)
{
    int64_t node = 0;
    // Walks from the highest cell bit to the lowest, which is from the root downwards. Cell (2, 1,
    // 0) at level 2 takes child 1 to node 2, then child 2 to node 2 * 8 + 1 + 2 = 19. Level 0
    // skips the loop and gives the root.
    for (int bit = level - 1; bit >= 0; --bit)
    {
        const int child = ((cell.x >> bit) & 1) | (((cell.y >> bit) & 1) << 1) | (((cell.z >> bit) & 1) << 2);
        node = node * 8 + 1 + child;
    }
    return node;
}

// --- Block geometry ------------------------------------------------------------------------

Box SplitBox(const Box& box, int child)
{
    const glm::vec3 centre = (box.min + box.max) * 0.5f;
    Box out;
    for (int a = 0; a < 3; ++a)
    {
        // Child 5 (binary 101) of the unit box is upper in x and z and lower in y: (0.5, 0, 0.5)
        // to (1, 0.5, 1).
        const bool upper = ((child >> a) & 1) != 0;
        out.min[a] = upper ? centre[a] : box.min[a];
        out.max[a] = upper ? box.max[a] : centre[a];
    }
    return out;
}

Box FindEnclosingNode(const Box& region, int maxDepth, uint32_t& node, int32_t& depth)
{
    // The descent starts from a default Box, the unit volume. A region that reaches outside the
    // volume fits no child, so the result is the root at depth 0 although the root does not
    // contain it either.
    Box current;
    node = 0;
    depth = 0;
    for (int d = 0; d < maxDepth; ++d)
    {
        bool found = false;
        for (int c = 0; c < 8 && !found; ++c)
        {
            const Box child = SplitBox(current, c);
            // The comparisons are inclusive, so a region ending exactly on the centre plane still
            // fits the lower half. When a region fits several children, the lowest child number
            // wins.
            if (glm::all(glm::lessThanEqual(child.min, region.min)) && glm::all(glm::greaterThanEqual(child.max, region.max)))
            {
                current = child;
                // Same numbering as NodeAt, but held in 32 bits, which is enough for nodes down to
                // depth 10.
                node = 8u * node + 1u + uint32_t(c);
                depth = d + 1;
                found = true;
            }
        }
        if (!found)
            break;
    }
    return current;
}

bool BoxesOverlap(const Box& a, const Box& b)
{
    // One axis with a gap is enough to separate the boxes; the strict comparisons make touching
    // faces count as overlap.
    for (int i = 0; i < 3; ++i)
        if (a.min[i] > b.max[i] || a.max[i] < b.min[i])
            return false;
    return true;
}

Box ClipRoiToNode(const Box& region, const Box& node, float nodeSize, bool faces[6])
{
    const bool watertight = ConfigManager::GetBoolVariable("watertight");
    Box local;
    for (int i = 0; i < 3; ++i)
    {
        // Tests the unclamped region, since after clamping a face outside the node would look as
        // if it lay on the node's border. A region face exactly between two nodes is flagged for
        // both.
        faces[i] = watertight && node.min[i] <= region.min[i] && region.min[i] <= node.max[i];
        faces[3 + i] = watertight && node.min[i] <= region.max[i] && region.max[i] <= node.max[i];
        // One nodeSize serves the three axes, so nodes are cubes in normalised coordinates. With a
        // node from 0.5 of size 0.5, a region from 0.625 to 0.9 becomes 0.25 to 0.8.
        local.min[i] = std::clamp((region.min[i] - node.min[i]) / nodeSize, 0.0f, 1.0f);
        local.max[i] = std::clamp((region.max[i] - node.min[i]) / nodeSize, 0.0f, 1.0f);
    }
    return local;
}

namespace
{

// The axis bits of each direction, and the direction of each set of axis bits.
constexpr int DIRECTION_AXES[7] = {1, 2, 4, 1 | 2, 1 | 4, 2 | 4, 7};
// The inverse of DIRECTION_AXES, indexed by axis bits: 5 (x and z) gives direction 4. Entry 0 is
// -1 because no axis means no direction.
constexpr int AXES_DIRECTION[8] = {-1, 0, 1, 3, 2, 4, 5, 6};

} // namespace

// Climbs towards the root until the step stays inside one parent, then builds the child number on
// the way back. For node 10 (child 1 of node 1) and direction 0, the x bit is already set, so the
// parent's neighbour, node 2, is found first and the result is its child 0, node 17.
int64_t GetNeighborNode(int64_t node, int direction)
{
    if (node <= 0 || direction < 0 || direction > 6)
        return -1;
    const int mask = DIRECTION_AXES[direction];
    const int c = int((node - 1) % 8);
    const int64_t parent = (node - 1) / 8;
    // The axes on which the node already sits in the upper half, so that a step along them leaves
    // the parent. If there are none, adding mask sets clear bits without a carry and reaches a
    // sibling.
    const int set = c & mask;
    if (set == 0)
        return node + mask;
    // Some or all of the direction's bits are set: the neighbour lies under the parent's
    // neighbour along those axes, with those bits cleared and the others of the direction set.
    const int64_t across = GetNeighborNode(parent, AXES_DIRECTION[set]);
    // The parent has no neighbour there, so the step leaves the volume; the -1 passes up through
    // each level of the recursion.
    if (across < 0)
        return -1;
    // For node 10 and direction 3 (+x+y), set is 1 and across is 2: x wraps to the lower half, y
    // moves to the upper half, and the result is 16 + 1 + 2 = 19.
    return 8 * across + 1 + ((c & ~set) | (mask & ~set));
}

Slab GetBorderSlab(const glm::ivec3& b, int direction)
{
    // A slab is one voxel thick on the axes it steps along and is placed at the block size there.
    // Together the seven fill the block up to one more voxel per axis, which the last cubes need
    // for their far corners. For a block of 32 per axis, direction 3 is 1 x 1 x 32 at (32, 32, 0).
    switch (direction)
    {
    case 0: return {{1, b.y, b.z}, {b.x, 0, 0}};
    case 1: return {{b.x, 1, b.z}, {0, b.y, 0}};
    case 2: return {{b.x, b.y, 1}, {0, 0, b.z}};
    case 3: return {{1, 1, b.z}, {b.x, b.y, 0}};
    case 4: return {{1, b.y, 1}, {b.x, 0, b.z}};
    case 5: return {{b.x, 1, 1}, {0, b.y, b.z}};
    case 6: return {{1, 1, 1}, {b.x, b.y, b.z}};
    default: return {};
    }
}

void CubeRange(const glm::ivec3& blockSize, const Box& local, int range[6])
{
    for (int i = 0; i < 3; ++i)
    {
        // For 32 voxels and local 0.25 to 0.8 the range is 8 to 25, so cubes 8 to 24 are marched.
        // A region thinner than a voxel can give an end that is not above its start, which
        // MarchRange treats as empty.
        range[i] = int(std::ceil(float(blockSize[i]) * local.min[i]));
        range[3 + i] = int(float(blockSize[i]) * local.max[i]);
    }
}

// --- Marching ------------------------------------------------------------------------------

uint64_t EdgeKey(uint32_t px, uint32_t py, uint32_t pz, int axis, int dimX, int dimY)
{
    // Points run from 0 to dim inclusive: the strides are dim + 1, or the far face's edges
    // (px = dimX) would share keys with the next row's.
    const uint64_t sx = uint64_t(uint32_t(dimX)) + 1u;
    const uint64_t sy = uint64_t(uint32_t(dimY)) + 1u;
    // The factor 3 leaves room for the axis. In a 4 x 4 grid, point (4, 0, 0) along x has key 12
    // and point (0, 1, 0) has key 15; with a stride of 4 both would be 12. z is the most
    // significant part, so its dimension is not needed.
    return 3u * (uint64_t(px) + sx * (uint64_t(py) + sy * uint64_t(pz))) + uint64_t(axis);
}

glm::vec3 EdgeMidpoint(uint32_t px, uint32_t py, uint32_t pz, int axis)
{
    // Voxel centres sit at +0.5, and half a step along the axis lands between two of them: the x
    // edge from (2, 3, 4) gives (3, 3.5, 4.5).
    glm::vec3 p(float(px) + 0.5f, float(py) + 0.5f, float(pz) + 0.5f);
    p[axis] += 0.5f;
    return p;
}

namespace
{

uint64_t CubeEdgeKey(const glm::uvec3& cube, int edge, const glm::ivec3& grid)
{
    // Built from the edge's own start point rather than from the cube, so cubes that share an
    // edge, even in different blocks, compute the same key.
    return EdgeKey(cube.x + uint32_t(EdgeStart[edge][0]), cube.y + uint32_t(EdgeStart[edge][1]),
                   cube.z + uint32_t(EdgeStart[edge][2]), EdgeAxis[edge], grid.x, grid.y);
}

} // namespace

void TriangulateCube(MarchingCubesBlockResult& block, int cubeIndex, const glm::uvec3& cube,
                     const glm::ivec3& gridSize, const glm::uvec3& rangeEnd)
{
    const int edges = EdgeTable[cubeIndex & 255];
    if (edges == 0)
        return;
    // The last cube on an axis has no successor in this block to emit the edges on its far face,
    // so it must emit them itself. rangeEnd therefore has to be the end of the range really
    // marched, or triangles would name keys without a vertex.
    const bool lastX = cube.x + 1 == rangeEnd.x;
    const bool lastY = cube.y + 1 == rangeEnd.y;
    const bool lastZ = cube.z + 1 == rangeEnd.z;
    auto emit = [&](int edge)
    {
        if ((edges & (1 << edge)) == 0)
            return;
        const uint64_t key = CubeEdgeKey(cube, edge, gridSize);
        // An edge already present keeps its vertex; the position would be the same, as it depends
        // on the edge alone.
        if (block.vertices.count(key) != 0)
            return;
        MarchingCubesVertex vertex;
        vertex.position = EdgeMidpoint(cube.x + uint32_t(EdgeStart[edge][0]), cube.y + uint32_t(EdgeStart[edge][1]),
                                       cube.z + uint32_t(EdgeStart[edge][2]), EdgeAxis[edge]);
        block.vertices.emplace(key, vertex);
    };
    // These three edges start at the cube's lowest corner. The others belong to the next cubes
    // along the axes, which see them as their own 3, 0 or 8.
    for (int edge : {3, 0, 8})
        emit(edge);
    if (lastX)
        for (int edge : {2, 11})
            emit(edge);
    if (lastY)
        for (int edge : {1, 9})
            emit(edge);
    if (lastZ)
        for (int edge : {4, 7})
            emit(edge);
    // Edges where two far faces meet start at a corner beyond both, so neither single-face case
    // above covers them.
    if (lastX && lastY)
        emit(10);
    if (lastX && lastZ)
        emit(6);
    if (lastY && lastZ)
        emit(5);
    // Triangles store keys rather than indices, because a corner's vertex may come from a cube
    // that is marched later. The order of the table row is kept, and with it the winding.
    const int* row = TriangleTable[cubeIndex & 255];
    for (int i = 0; row[i] != -1; i += 3)
        block.triangles.push_back({CubeEdgeKey(cube, row[i], gridSize), CubeEdgeKey(cube, row[i + 1], gridSize),
                                   CubeEdgeKey(cube, row[i + 2], gridSize)});
}

namespace
{

// Marches the range, a voxel inside when inside(pointer to its first byte) says so. Nothing
// is read beyond the raster's bytes: a range reaching past the raster is cut to it.
template <class Inside>
void MarchRange(const Raster& raster, const int range[6], const glm::ivec3& offset, const glm::ivec3& grid,
                size_t byteOffset, size_t valueBytes, Inside inside, MarchingCubesBlockResult& block)
{
    const glm::ivec3 size = raster.GetSize();
    const size_t b = size_t(raster.GetBytesPerVoxel());
    const size_t r = size_t(raster.GetScanLineSizeAligned());
    const size_t s = r * size_t(size.y);
    const uint8_t* data = raster.GetData();
    // Leaves the block empty when there is no data or when the tested value would reach past the
    // voxel's bytes.
    if (data == nullptr || b == 0 || byteOffset + valueBytes > b)
        return;
    glm::ivec3 from(range[0], range[1], range[2]);
    glm::ivec3 to(range[3], range[4], range[5]);
    from = glm::max(from, glm::ivec3(0));
    // A cube reads the voxels at +1 on each axis, so the last usable origin is size - 2: a raster
    // 33 voxels wide gives cubes 0 to 31.
    to = glm::min(to, size - 1);
    if (glm::any(glm::greaterThanEqual(from, to)) || raster.GetDataSize() < s * size_t(size.z))
        return;
    // Taken from the cut range, not the requested one, so the far-face edges are emitted by the
    // last cubes that are actually visited.
    const glm::uvec3 end = glm::uvec3(to + offset);
    auto at = [&](int x, int y, int z) { return inside(data + size_t(x) * b + size_t(y) * r + size_t(z) * s + byteOffset); };
    for (int z = from.z; z < to.z; ++z)
        for (int y = from.y; y < to.y; ++y)
            for (int x = from.x; x < to.x; ++x)
            {
                // Bit n is set when corner n is inside; corner >> 2 moves corners 4 to 7 to the
                // next slice. If just corners 0 and 3 are inside, the index is 1 + 8 = 9.
                int index = 0;
                for (int corner = 0; corner < 8; ++corner)
                {
                    // Corner order: 0 (0,0,0), 1 (0,1,0), 2 (1,1,0), 3 (1,0,0), then at z + 1.
                    static constexpr int CX[8] = {0, 0, 1, 1, 0, 0, 1, 1};
                    static constexpr int CY[8] = {0, 1, 1, 0, 0, 1, 1, 0};
                    if (at(x + CX[corner], y + CY[corner], z + (corner >> 2)))
                        index |= 1 << corner;
                }
                // With no corner or all eight inside, no surface crosses the cube. The offset
                // turns block coordinates into grid coordinates, which the keys need to match
                // between blocks.
                if (index != 0 && index != 255)
                    TriangulateCube(block, index, glm::uvec3(glm::ivec3(x, y, z) + offset), grid, end);
            }
}

} // namespace

void MarchFlagRaster(const Raster& raster, const int range[6], const glm::ivec3& offset, const glm::ivec3& gridSize,
                     MarchingCubesResults& results, int channelByteOffset)
{
    MarchingCubesBlockResult block;
    // A negative channel offset is read as 0.
    MarchRange(raster, range, offset, gridSize, size_t(std::max(channelByteOffset, 0)), 1,
               [](const uint8_t* p) { return *p != 0; }, block);
    if (!block.triangles.empty())
        AddBlockResult(results, std::move(block), 1);
}

void MarchLabelRaster(const Raster& raster, const int range[6], const glm::ivec3& offset, const glm::ivec3& gridSize,
                      const std::vector<uint16_t>& labels, MarchingCubesResults& results)
{
    // Each label gets its own full pass in which the other labels count as outside, so two
    // touching labels each get a surface along their border. The labels should be distinct: a
    // repeated one would add its triangles to the slot twice.
    for (uint16_t label : labels)
    {
        if (label == 0)
            continue;
        MarchingCubesBlockResult block;
        MarchRange(raster, range, offset, gridSize, 0, 2,
                   [label](const uint8_t* p)
                   {
                       // Copying the two bytes avoids a 16-bit read through a byte pointer that
                       // may not be aligned.
                       uint16_t v;
                       std::memcpy(&v, p, 2);
                       return v == label;
                   },
                   block);
        if (!block.triangles.empty())
            AddBlockResult(results, std::move(block), label);
    }
}

void AddBlockResult(MarchingCubesResults& results, MarchingCubesBlockResult&& block, uint16_t slot)
{
    results.Add(slot, std::move(block));
}

// --- Merging -------------------------------------------------------------------------------

namespace
{

// Union-find over vertex indices with path halving and size counts.
struct Components
{
    // A vertex is a root when it is its own parent. The size entry is up to date for roots only.
    std::vector<uint64_t> parent;
    std::vector<uint64_t> size;

    explicit Components(uint64_t n) : parent(n), size(n, 1)
    {
        for (uint64_t i = 0; i < n; ++i)
            parent[i] = i;
    }
    uint64_t Find(uint64_t i)
    {
        while (parent[i] != i)
        {
            // Points the vertex at its grandparent, which shortens the path for later calls. A
            // root is its own parent, so the step cannot overshoot.
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    }
    void Unite(uint64_t a, uint64_t b)
    {
        a = Find(a);
        b = Find(b);
        if (a == b)
            return;
        // The second root always goes under the first, whatever their sizes; the sizes serve as
        // vertex counts, not for balancing.
        parent[b] = a;
        size[a] += size[b];
    }
};

// A component is kept with more than 99 vertices and more than 99 triangles.
constexpr uint64_t SMALLEST_KEPT = 100;

// Unites along every triangle, finds the roots and lists the kept components.
void FindComponents(MarchingCubesMesh& mesh)
{
    // The component lists and their count are appended to and not cleared here, so this expects a
    // mesh whose components have not been listed yet.
    Components sets(mesh.vertexCount);
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        const uint64_t* v = &mesh.indices[3 * t];
        sets.Unite(v[0], v[1]);
        sets.Unite(v[1], v[2]);
        sets.Unite(v[2], v[0]);
    }
    // Roots in the order the vertices first meet them.
    std::vector<uint64_t> roots;
    std::unordered_map<uint64_t, uint64_t> triangleCounts;
    for (uint64_t i = 0; i < mesh.vertexCount; ++i)
    {
        const uint64_t root = sets.Find(i);
        // The map also serves as the set of roots already seen. The separate roots vector fixes
        // the output order, which an unordered map would not.
        if (triangleCounts.emplace(root, 0).second)
            roots.push_back(root);
    }
    mesh.triangleComponents.assign(mesh.triangleCount, 0);
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        // One corner is enough, because the loop above has united all three.
        const uint64_t root = sets.Find(mesh.indices[3 * t]);
        mesh.triangleComponents[t] = root;
        ++triangleCounts[root];
    }
    for (uint64_t root : roots)
    {
        const uint64_t triangles = triangleCounts[root];
        // Both limits must hold. A closed surface without holes has 2V - 4 triangles, so one with
        // 60 vertices and 116 triangles is left out on its vertex count. Its geometry stays in the
        // mesh and its triangles keep their root; it is just not listed.
        if (sets.size[root] >= SMALLEST_KEPT && triangles >= SMALLEST_KEPT)
        {
            mesh.componentVertexCounts.push_back(sets.size[root]);
            mesh.componentTriangleCounts.push_back(triangles);
            mesh.componentRoots.push_back(root);
            ++mesh.componentCount;
        }
    }
}

// Steps 1 to 5 of the merge: the slot's blocks welded by edge key, without components.
std::shared_ptr<MarchingCubesMesh> Weld(const MarchingCubesResults& results, uint16_t slot)
{
    const MarchingCubesResults::Slot& s = results.GetSlot(slot);
    std::map<uint64_t, MarchingCubesVertex> merged;
    size_t triangleTotal = 0;
    for (int32_t i = 0; i < s.count; ++i)
        triangleTotal += s.triangles[size_t(i)].size();
    // Neighbouring blocks both emit the vertices on their common face. Equal keys mean equal
    // positions, so it does not matter which copy stays.
    for (int32_t i = 0; i < s.count; ++i)
        for (const auto& [key, vertex] : s.vertices[size_t(i)])
            merged.insert_or_assign(key, vertex);
    // Numbering waits until every block is merged, since a later block may bring a lower key. The
    // ordered map makes the result independent of the order in which blocks arrived.
    uint64_t next = 0;
    for (auto& [key, vertex] : merged)
        vertex.index = next++;

    auto mesh = std::make_shared<MarchingCubesMesh>();
    mesh->vertexCount = merged.size();
    mesh->vertices.resize(merged.size());
    mesh->triangleCount = triangleTotal;
    mesh->indices.reserve(3 * triangleTotal);
    for (int32_t i = 0; i < s.count; ++i)
        for (const std::array<uint64_t, 3>& t : s.triangles[size_t(i)])
            for (uint64_t key : t)
            {
                const auto found = merged.find(key);
                // Every key a block's triangle uses is among its own vertices.
                mesh->indices.push_back(found != merged.end() ? found->second.index : 0);
            }
    for (const auto& [key, vertex] : merged)
        mesh->vertices[vertex.index].position = vertex.position;
    return mesh;
}

} // namespace

std::shared_ptr<MarchingCubesMesh> MergeResults(const MarchingCubesResults& results, bool components, uint16_t slot)
{
    std::shared_ptr<MarchingCubesMesh> mesh = Weld(results, slot);
    if (components)
        FindComponents(*mesh);
    return mesh;
}

std::shared_ptr<MarchingCubesMesh> MergeAndSimplifyResults(const MarchingCubesResults& results, bool components,
                                                          uint16_t slot)
{
    std::shared_ptr<MarchingCubesMesh> mesh = Weld(results, slot);
    MeshSimplifier simplifier(*mesh);
    // The target is a third of the welded triangles, for example 10000 out of 30000.
    simplifier.SimplifyMesh(int32_t(mesh->triangleCount) / 3, 7.0, false);
    // The counts are taken over and the arrays resized before ExportMesh is handed the mesh.
    mesh->vertexCount = simplifier.GetVertexCount();
    mesh->triangleCount = simplifier.GetTriangleCount();
    mesh->vertices.resize(mesh->vertexCount);
    mesh->indices.resize(3 * mesh->triangleCount);
    simplifier.ExportMesh(*mesh);
    // Components are found on the simplified mesh, as they refer to its vertex numbers. The
    // minimum of 100 vertices and triangles therefore applies to the reduced counts.
    if (components)
        FindComponents(*mesh);
    return mesh;
}

std::vector<std::shared_ptr<MarchingCubesMesh>> SplitComponents(const MarchingCubesMesh& mesh)
{
    std::vector<std::shared_ptr<MarchingCubesMesh>> parts;
    std::unordered_map<uint64_t, size_t> number;
    // One map per part from the old vertex index to the new one.
    std::vector<std::unordered_map<uint64_t, uint64_t>> renumber(mesh.componentRoots.size());
    for (size_t c = 0; c < mesh.componentRoots.size(); ++c)
    {
        auto part = std::make_shared<MarchingCubesMesh>();
        // The arrays are sized ahead from the listed counts, while the part's own counters grow as
        // triangles are copied.
        part->vertices.resize(mesh.componentVertexCounts[c]);
        part->indices.resize(3 * mesh.componentTriangleCounts[c]);
        parts.push_back(std::move(part));
        number[mesh.componentRoots[c]] = c;
    }
    // Bounded by triangleComponents as well, so a mesh without component data has no triangle
    // copied.
    for (uint64_t t = 0; t < mesh.triangleCount && t < mesh.triangleComponents.size(); ++t)
    {
        const auto found = number.find(mesh.triangleComponents[t]);
        // Triangles of components too small to be listed are skipped.
        if (found == number.end())
            continue;
        MarchingCubesMesh& part = *parts[found->second];
        std::unordered_map<uint64_t, uint64_t>& map = renumber[found->second];
        uint64_t corners[3];
        for (int j = 0; j < 3; ++j)
        {
            const uint64_t old = mesh.indices[3 * t + uint64_t(j)];
            // A vertex gets the next free number on first use and keeps it. If a part starts with
            // triangles (7, 9, 12) and (9, 12, 20), they become (0, 1, 2) and (1, 2, 3).
            auto [entry, added] = map.emplace(old, part.vertexCount);
            if (added)
            {
                if (part.vertexCount >= part.vertices.size())
                    part.vertices.resize(part.vertexCount + 1);
                part.vertices[part.vertexCount] = mesh.vertices[old];
                // The bounds need to grow only when a vertex is first added to the part.
                part.boundsMin = glm::min(part.boundsMin, mesh.vertices[old].position);
                part.boundsMax = glm::max(part.boundsMax, mesh.vertices[old].position);
                ++part.vertexCount;
            }
            corners[j] = entry->second;
        }
        if (3 * part.triangleCount + 3 > part.indices.size())
            part.indices.resize(3 * part.triangleCount + 3);
        for (int j = 0; j < 3; ++j)
            part.indices[3 * part.triangleCount + uint64_t(j)] = corners[j];
        ++part.triangleCount;
    }
    return parts;
}

std::vector<std::set<uint64_t>> BuildVertexNeighbors(const MarchingCubesMesh& mesh)
{
    std::vector<std::set<uint64_t>> neighbours(mesh.vertexCount);
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        const uint64_t a = mesh.indices[3 * t], b = mesh.indices[3 * t + 1], c = mesh.indices[3 * t + 2];
        // The sets absorb repeats: two triangles sharing an edge both name its end points.
        // SmoothMesh relies on this to weigh each neighbour once.
        neighbours[a].insert({b, c});
        neighbours[b].insert({a, c});
        neighbours[c].insert({a, b});
    }
    return neighbours;
}

void SmoothMesh(MarchingCubesMesh& mesh, int passes)
{
    if (passes <= 0 || mesh.vertexCount == 0)
        return;
    // Built once for all passes, because smoothing moves vertices but leaves the triangles alone.
    const std::vector<std::set<uint64_t>> neighbours = BuildVertexNeighbors(mesh);
    std::vector<glm::vec3> current(mesh.vertexCount), next(mesh.vertexCount);
    for (uint64_t i = 0; i < mesh.vertexCount; ++i)
        current[i] = mesh.vertices[i].position;
    for (int pass = 0; pass < passes; ++pass)
    {
        for (uint64_t i = 0; i < mesh.vertexCount; ++i)
        {
            // The vertex itself weighs as much as one neighbour: at 0 with four neighbours at 1 it
            // moves to 4 / 5 = 0.8. A vertex without neighbours stays where it is.
            glm::vec3 sum = current[i];
            for (uint64_t n : neighbours[i])
                sum += current[n];
            next[i] = sum / float(neighbours[i].size() + 1);
        }
        // Each pass reads the previous positions and writes to the other buffer, so the result
        // does not depend on vertex order. After the swap, current holds the newest positions.
        std::swap(current, next);
    }
    // Neither bounds nor normals are updated here, so normals have to be computed after smoothing.
    for (uint64_t i = 0; i < mesh.vertexCount; ++i)
        mesh.vertices[i].position = current[i];
}

void ComputeNormals(MarchingCubesMesh& mesh)
{
    std::vector<glm::vec3> sums(mesh.vertexCount, glm::vec3(0.0f));
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        const uint64_t i0 = mesh.indices[3 * t], i1 = mesh.indices[3 * t + 1], i2 = mesh.indices[3 * t + 2];
        const glm::vec3 p2 = mesh.vertices[i2].position;
        // The cross product's length is twice the triangle's area, so summing it without
        // normalising gives larger triangles more weight.
        const glm::vec3 n = glm::cross(mesh.vertices[i0].position - p2, mesh.vertices[i1].position - p2);
        sums[i0] += n;
        sums[i1] += n;
        sums[i2] += n;
    }
    for (uint64_t i = 0; i < mesh.vertexCount; ++i)
    {
        const float length = glm::length(sums[i]);
        // Scales to the signed byte range. floor rounds downwards, so 0.5 becomes 63 and -0.5
        // becomes -64. A vertex without triangles, or whose sums cancel out, gets a zero normal
        // instead of a division by zero.
        const glm::vec3 n = length > 0.0f ? glm::floor(sums[i] / length * 127.0f) : glm::vec3(0.0f);
        for (int a = 0; a < 3; ++a)
            mesh.vertices[i].normal[a] = int8_t(n[a]);
        mesh.vertices[i].normal[3] = 0;
    }
}

void TransformMesh(MarchingCubesMesh& mesh, const glm::mat4& matrix, bool updateBounds)
{
    for (MarchingCubesMesh::Vertex& v : mesh.vertices)
    {
        // w = 1 lets the translation take effect. The resulting w is dropped without a division,
        // so the matrix is expected to be affine. The stored normals are not transformed.
        v.position = glm::vec3(matrix * glm::vec4(v.position, 1.0f));
        if (updateBounds)
        {
            // The bounds grow from their current values, so anything they already enclosed stays
            // inside, including positions from before the transform.
            mesh.boundsMin = glm::min(mesh.boundsMin, v.position);
            mesh.boundsMax = glm::max(mesh.boundsMax, v.position);
        }
    }
}

} // namespace MarchingCubes
