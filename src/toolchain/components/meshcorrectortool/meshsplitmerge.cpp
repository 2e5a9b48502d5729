/*
 * Cuts a triangle mesh by a plane into two meshes, joins two meshes into one and derives names for
 * the results. For a cut, Splitter first sorts the vertices into two Half buffers and records
 * their new indices, then walks the triangles, which need those records: whole ones are copied to
 * their half, crossing ones are divided with new vertices cached per edge. SplitMesh then moves
 * both halves into the target meshes. Joining checks both sources before it allocates anything in
 * the target, then copies vertices, shifted indices and the box.
 */
#include "toolchain/components/meshcorrectortool/meshsplitmerge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <glm/common.hpp>

#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/surfacemesh.h"

namespace
{

// The boxes start empty: any vertex grows them.
const glm::vec3 EMPTY_MIN(1.0e12f);
const glm::vec3 EMPTY_MAX(-1.0e24f);

// One half of a split while it is built.
struct Half
{
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    // Number of vertices stored so far, which is also the index the next one gets; vertices holds
    // this many times the stride in floats.
    uint32_t count = 0;
    glm::vec3 low = EMPTY_MIN;
    glm::vec3 high = EMPTY_MAX;
};

// Stores the indices at the width the rule allows for this many vertices.
void StoreIndices(SurfaceMesh& mesh, std::vector<uint32_t>&& indices, int64_t vertexCount)
{
    if (MeshRecords::IndexWidth(int64_t(indices.size()), vertexCount) == 4)
    {
        mesh.SetIndices32(std::move(indices));
        return;
    }
    // Narrowing loses nothing here, because 16 bits are chosen only when every vertex of the half
    // can be named by them.
    std::vector<uint16_t> narrow(indices.begin(), indices.end());
    mesh.SetIndices16(std::move(narrow));
}

// Works in two passes over one source and collects the result in m_halves. It keeps a reference to
// the source's vertex array, so the source must outlive it unchanged. The passes append and clear
// nothing, so an object serves for one Run.
class Splitter
{
public:
    Splitter(const SurfaceMesh& source, const MeshCutPlane& plane)
        : m_vertices(source.GetVertices()), m_stride(size_t(std::max(source.GetFloatsPerVertex(), 0))),
          m_plane(plane), m_scratch(m_stride)
    {
    }

    void Run(const SurfaceMesh& source)
    {
        const size_t n = size_t(std::max(source.GetVertexCount(), 0));
        // The plane test reads three floats per vertex, and both passes index the array without
        // further checks, so a short array ends the run here with two empty halves.
        if (m_stride < 3 || m_vertices.size() < n * m_stride)
            return;
        Classify(n);
        const size_t count = size_t(std::max(source.GetIndexCount(), 0));
        const std::vector<uint16_t>& narrow = source.GetIndices16();
        const std::vector<uint32_t>& wide = source.GetIndices32();
        // The 16-bit array is used when it holds the full index count, otherwise the 32-bit one.
        // If neither is long enough, the vertices have been sorted but no triangles follow.
        if (!narrow.empty() && narrow.size() >= count)
            Triangles(narrow.data(), count, n);
        else if (wide.size() >= count)
            Triangles(wide.data(), count, n);
    }

    Half m_halves[2]; // 0 positive, 1 negative

private:
    void Classify(size_t n)
    {
        m_newIndex.resize(n);
        m_positive.resize(n);
        const glm::vec3& p = m_plane.point;
        const glm::vec3& normal = m_plane.normal;
        for (Half& half : m_halves)
            half.vertices.reserve(n * m_stride / 2 + 64);
        for (size_t i = 0; i < n; ++i)
        {
            const float* v = &m_vertices[i * m_stride];
            // The distance is scaled by the normal's length, which does not matter because only
            // its sign is used. With point (0,0,1) and normal (0,0,2), a vertex at z = 3 gives 4
            // and is positive, while one at z = 1 gives 0 and is negative.
            const float d = (v[0] - p.x) * normal.x + (v[1] - p.y) * normal.y + (v[2] - p.z) * normal.z;
            const bool positive = d > 0.0f;
            Half& half = m_halves[positive ? 0 : 1];
            m_positive[i] = positive;
            // Each half numbers its own vertices from 0: sides positive, negative, positive give
            // the new indices 0, 0, 1. m_positive tells which half such a number belongs to.
            m_newIndex[i] = half.count++;
            const glm::vec3 position(v[0], v[1], v[2]);
            half.low = glm::min(half.low, position);
            half.high = glm::max(half.high, position);
            half.vertices.insert(half.vertices.end(), v, v + m_stride);
        }
    }

    template <class Index> void Triangles(const Index* indices, size_t count, size_t n)
    {
        for (Half& half : m_halves)
            half.indices.reserve(count / 2 + 64);
        // Indices left over after the last full triple are ignored: a count of 7 gives two
        // triangles.
        for (size_t t = 0; t + 3 <= count; t += 3)
        {
            const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
            // m_positive and m_newIndex have n entries, so a larger index would read past their
            // ends; the whole triangle is dropped.
            if (a >= n || b >= n || c >= n)
                continue;
            const bool sa = m_positive[a], sb = m_positive[b], sc = m_positive[c];
            if (sa == sb && sb == sc)
            {
                std::vector<uint32_t>& out = m_halves[sa ? 0 : 1].indices;
                out.insert(out.end(), {m_newIndex[a], m_newIndex[b], m_newIndex[c]});
                continue;
            }
            // The vertex alone on its side comes last; the rotation keeps the winding.
            if (sa == sb)
                Cut(a, b, c);
            else if (sb == sc)
                Cut(b, c, a);
            else
                Cut(c, a, b);
        }
    }

    // C alone on its side, A and B on the other.
    void Cut(uint32_t A, uint32_t B, uint32_t C)
    {
        // Both crossings are asked for from the pair's side, so in each result first belongs to
        // the pair's half and second to the lone vertex's half.
        const int pair = m_positive[A] ? 0 : 1;
        const int lone = 1 - pair;
        const std::pair<uint32_t, uint32_t> ac = Crossing(A, C, pair);
        const std::pair<uint32_t, uint32_t> bc = Crossing(B, C, pair);
        std::vector<uint32_t>& pairOut = m_halves[pair].indices;
        // What remains on the pair's side is the four-cornered A, B, bc, ac, stored as the
        // triangles (A, B, ac) and (ac, B, bc), which both turn the same way as (A, B, C).
        pairOut.insert(pairOut.end(), {m_newIndex[A], m_newIndex[B], ac.first, ac.first, m_newIndex[B], bc.first});
        std::vector<uint32_t>& loneOut = m_halves[lone].indices;
        loneOut.insert(loneOut.end(), {ac.second, bc.second, m_newIndex[C]});
    }

    // The crossing vertex of the edge from `from` (on the pair side) to `to`: its index on
    // the pair side and on the lone side, made by the first triangle of the edge.
    std::pair<uint32_t, uint32_t> Crossing(uint32_t from, uint32_t to, int pair)
    {
        // The smaller index goes in the upper 32 bits, so neighbouring triangles that run along
        // the edge in opposite directions, 3 to 7 and 7 to 3, find the same entry.
        const uint64_t key = (uint64_t(std::min(from, to)) << 32) | uint64_t(std::max(from, to));
        const auto [found, added] = m_edges.try_emplace(key);
        // The entry is kept as (positive, negative) whichever triangle made it, so it is swapped
        // when this caller's pair lies on the negative side.
        if (!added)
            return pair == 0 ? found->second : std::make_pair(found->second.second, found->second.first);
        const float* a = &m_vertices[size_t(from) * m_stride];
        const float* c = &m_vertices[size_t(to) * m_stride];
        const glm::vec3& p = m_plane.point;
        const glm::vec3& normal = m_plane.normal;
        // A and C lie on different sides, so the denominator is not 0.
        const double numerator =
            double(p.x - a[0]) * normal.x + double(p.y - a[1]) * normal.y + double(p.z - a[2]) * normal.z;
        const double denominator =
            double(c[0] - a[0]) * normal.x + double(c[1] - a[1]) * normal.y + double(c[2] - a[2]) * normal.z;
        // The fraction of the way from a to c, in which the normal's length cancels out. For
        // distances 2 at a and -1 at c, it is -2 / -3, about 0.667. If c lies exactly on the
        // plane, t is 1 and the new vertex falls on c.
        const float t = denominator != 0.0 ? float(numerator / denominator) : 0.0f;
        float* out = m_scratch.data();
        // Float 3 is not blended but taken from the pair side's vertex of the triangle that first
        // met this edge; later triangles reuse that value.
        for (size_t k = 0; k < m_stride; ++k)
            out[k] = k == 3 ? a[3] : a[k] + t * (c[k] - a[k]);
        uint32_t made[2];
        for (int side = 0; side < 2; ++side)
        {
            // Both halves get the same floats, each under its own next index, so the two cut
            // borders match exactly.
            Half& half = m_halves[side];
            half.vertices.insert(half.vertices.end(), out, out + m_stride);
            made[side] = half.count++;
        }
        // Stored as (positive side, negative side).
        found->second = {made[0], made[1]};
        return pair == 0 ? std::make_pair(made[0], made[1]) : std::make_pair(made[1], made[0]);
    }

    const std::vector<float>& m_vertices;
    const size_t m_stride;
    const MeshCutPlane m_plane;
    std::vector<uint32_t> m_newIndex;
    std::vector<bool> m_positive;
    std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> m_edges;
    std::vector<float> m_scratch;
};

// Copies the first four floats of each vertex.
void CopyFourFloats(float* out, const SurfaceMesh& mesh)
{
    const size_t count = size_t(std::max(mesh.GetVertexCount(), 0));
    const size_t stride = size_t(mesh.GetFloatsPerVertex());
    const float* in = mesh.GetVertices().data();
    if (stride == 4)
    {
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (count != 0)
            std::memcpy(out, in, count * 4 * sizeof(float));
        return;
    }
    // Drops the floats after the fourth: with a stride of 7, vertex 2 is read from float 14 and
    // written to float 8. The stride must be at least 4, which HasWholeArrays has checked.
    for (size_t v = 0; v < count; ++v)
        std::memcpy(out + v * 4, in + v * stride, 4 * sizeof(float));
}

// Copies the mesh's indices, each plus offset.
template <class Out> void CopyIndices(Out* out, const SurfaceMesh& mesh, uint32_t offset)
{
    // The cast to Out cuts off high bits silently, so a caller with 16-bit output must first make
    // sure that the largest index plus offset fits.
    const size_t count = size_t(std::max(mesh.GetIndexCount(), 0));
    const std::vector<uint16_t>& narrow = mesh.GetIndices16();
    if (!narrow.empty())
        for (size_t i = 0; i < count; ++i)
            out[i] = Out(narrow[i] + offset);
    else
    {
        const uint32_t* wide = mesh.GetIndices32().data();
        for (size_t i = 0; i < count; ++i)
            out[i] = Out(wide[i] + offset);
    }
}

// Whether the mesh holds its CPU arrays for every vertex and index it counts. (Index values
// were checked against the vertex count when the mesh was decoded or built.)
bool HasWholeArrays(const SurfaceMesh& mesh)
{
    const size_t vertices = size_t(std::max(mesh.GetVertexCount(), 0));
    const size_t indices = size_t(std::max(mesh.GetIndexCount(), 0));
    if (mesh.GetFloatsPerVertex() < 4 || mesh.GetVertices().size() < vertices * size_t(mesh.GetFloatsPerVertex()))
        return false;
    const std::vector<uint16_t>& narrow = mesh.GetIndices16();
    // Picks the array by the same test as CopyIndices, so the one checked here is the one copied
    // later.
    return narrow.empty() ? mesh.GetIndices32().size() >= indices : narrow.size() >= indices;
}

} // namespace

void SplitMesh(const SurfaceMesh& source, const MeshCutPlane& plane, SurfaceMesh& positive, SurfaceMesh& negative)
{
    Splitter splitter(source, plane);
    splitter.Run(source);
    SurfaceMesh* targets[2] = {&positive, &negative};
    for (int side = 0; side < 2; ++side)
    {
        Half& half = splitter.m_halves[side];
        SurfaceMesh& mesh = *targets[side];
        // Both targets are written even if one half is empty; a half that got no vertex passes on
        // the starting values, with low above high.
        mesh.SetBoundingBox(half.low, half.high);
        StoreIndices(mesh, std::move(half.indices), int64_t(half.count));
        mesh.SetVertices(std::move(half.vertices), source.GetFloatsPerVertex());
    }
}

bool MergeMeshes(SurfaceMesh& target, const SurfaceMesh& first, const SurfaceMesh& second)
{
    // Tested before the first allocation, because the copies below read the sources without bounds
    // checks.
    if (!HasWholeArrays(first) || !HasWholeArrays(second))
        return false;
    const int32_t cF = first.GetIndexCount(), cS = second.GetIndexCount();
    const int32_t vF = first.GetVertexCount(), vS = second.GetVertexCount();
    float* vertices = target.AllocateVertices(vF + vS);
    CopyFourFloats(vertices, first);
    CopyFourFloats(vertices + size_t(vF) * 4, second);
    // Decided from the sums, since two meshes that each fit 16 bits may not do so together: 40000
    // and 40000 vertices make 80000.
    if (MeshRecords::IndexWidth(int64_t(cF) + cS, int64_t(vF) + vS) == 4)
    {
        uint32_t* indices = target.AllocateIndices32(cF + cS);
        CopyIndices(indices, first, 0);
        // Second's vertices follow first's in the target, so with 100 vertices in first, second's
        // index 5 becomes 105.
        CopyIndices(indices + cF, second, uint32_t(vF));
    }
    else
    {
        uint16_t* indices = target.AllocateIndices16(cF + cS);
        CopyIndices(indices, first, 0);
        CopyIndices(indices + cF, second, uint32_t(vF));
    }
    glm::vec3 low = EMPTY_MIN, high = EMPTY_MAX;
    for (const SurfaceMesh* mesh : {&first, &second})
    {
        const MeshBoundingBox box = mesh->GetBoundingBox();
        for (const glm::vec3& corner : {box.boundsMin, box.boundsMax})
        {
            low = glm::min(low, corner);
            high = glm::max(high, corner);
        }
    }
    target.SetBoundingBox(low, high);
    return true;
}

namespace
{

// (directory-free stem, extension from the last '.') of a mesh name read as a path.
std::pair<std::string, std::string> StemAndExtension(const std::string& name)
{
    // The directory goes first, so a dot in it is not taken for an extension: "v1.2/cell" gives
    // "cell" and no extension.
    const size_t slash = name.find_last_of('/');
    const std::string element = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = element.find_last_of('.');
    if (dot == std::string::npos)
        return {element, ""};
    return {element.substr(0, dot), element.substr(dot)};
}

} // namespace

std::string MakeDerivedMeshName(const std::string& name, const std::string& suffix)
{
    // The empty function stands for no test at all, so the first candidate is returned unchanged.
    return MakeFreeMeshName(name, suffix, {});
}

std::string MakeFreeMeshName(const std::string& name, const std::string& suffix,
                             const std::function<bool(const std::string&)>& taken)
{
    const auto [stem, extension] = StemAndExtension(name);
    std::string candidate = stem + suffix + extension;
    // Ends only when taken answers false, so it must do so for some number. The name is tested but
    // not reserved; the caller has to register it before asking for another.
    for (int number = 2; taken && taken(candidate); ++number)
        candidate = stem + suffix + std::to_string(number) + extension;
    return candidate;
}
