#pragma once
// The data that marching cubes passes along: the vertex and block records of one marched
// block, the per-run store of block results (MarchingCubesResults), and the merged mesh that
// the mesh manager turns into surface meshes (MarchingCubesMesh).
//
// Thread safety: MarchingCubesResults::Add (through MarchingCubes::AddBlockResult) may be
// called from several workers at once; it holds the store's mutex. Everything else is plain
// data: reset, merged and read by one thread after the block jobs have ended.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include <glm/vec3.hpp>

// One vertex of a block result: its merged index (set by the merge) and its position in level
// voxel units (voxel i spans [i, i + 1)).
struct MarchingCubesVertex
{
    uint64_t index = 0;
    glm::vec3 position = glm::vec3(0.0f);
};

// One marched block: its vertices by edge key, and its triangles as triples of edge keys in
// emission order.
struct MarchingCubesBlockResult
{
    std::map<uint64_t, MarchingCubesVertex> vertices;
    std::vector<std::array<uint64_t, 3>> triangles;
};

// The block results of one meshing run, per output slot (flag mode: slot 1; label mode:
// label l in slot l, 1 to 65535). Within a slot the results are in the order the workers
// added them.
class MarchingCubesResults
{
public:
    static constexpr int LabelSlots = 65535;

    struct Slot
    {
        std::vector<std::vector<std::array<uint64_t, 3>>> triangles;
        std::vector<std::map<uint64_t, MarchingCubesVertex>> vertices;
        int32_t count = 0;
    };

    MarchingCubesResults() { Reset(false); }
    // Drops every result and sizes the slots for the mode.
    void Reset(bool labelMode);
    bool IsLabelMode() const { return m_labelMode; }
    // Appends one block result to the slot under the mutex; a slot the mode lacks drops it.
    void Add(uint16_t slot, MarchingCubesBlockResult&& block);
    // The slot's results (empty for a slot the mode lacks). Read only once the adds ended.
    const Slot& GetSlot(uint16_t slot) const;

private:
    std::mutex m_mutex;
    bool m_labelMode = false;
    // Index slot - 1.
    std::vector<Slot> m_slots;
};

// A merged mesh in the order its fields are filled by the merge.
struct MarchingCubesMesh
{
    struct Vertex
    {
        glm::vec3 position = glm::vec3(0.0f);
        // nx, ny, nz: floor(unit normal x 127) as signed bytes; the fourth byte 0.
        int8_t normal[4] = {0, 0, 0, 0};
    };

    uint64_t vertexCount = 0;
    std::vector<Vertex> vertices;
    uint64_t triangleCount = 0;
    // Three vertex indices per triangle.
    std::vector<uint64_t> indices;
    // Connected components kept by the merge (at least 100 vertices and 100 triangles each).
    uint64_t componentCount = 0;
    std::vector<uint64_t> componentRoots;
    // Per triangle, the representative vertex of its component (only when computed).
    std::vector<uint64_t> triangleComponents;
    glm::vec3 boundsMin = glm::vec3(1e12f);
    glm::vec3 boundsMax = glm::vec3(-1e24f);
    std::vector<uint64_t> componentVertexCounts;
    std::vector<uint64_t> componentTriangleCounts;
};
