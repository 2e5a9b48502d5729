#include "foundation/voxels/marchingcubes/marchingcubes.h"

#include <array>
#include <unordered_map>
#include <utility>

#include <glm/geometric.hpp>

namespace MarchingCubes
{

namespace
{

// The six tetrahedra of a cell around its diagonal from corner 0 to corner 7 (corner bits:
// 1 x, 2 y, 4 z): one per order in which the axes are stepped.
constexpr std::array<std::array<int, 4>, 6> TETRAHEDRA = {{
    {0, 1, 1 | 2, 7},
    {0, 1, 1 | 4, 7},
    {0, 2, 2 | 1, 7},
    {0, 2, 2 | 4, 7},
    {0, 4, 4 | 1, 7},
    {0, 4, 4 | 2, 7},
}};

class Builder
{
public:
    Builder(const std::vector<uint8_t>& inside, const glm::ivec3& size)
        : m_inside(inside), m_size(size), m_padded(size + 2)
    {
    }

    Surface Run()
    {
        // Cells span the padded grid, whose outer layer is outside.
        for (int z = -1; z < m_size.z; ++z)
            for (int y = -1; y < m_size.y; ++y)
                for (int x = -1; x < m_size.x; ++x)
                    Cell(glm::ivec3(x, y, z));
        for (glm::vec3& n : m_surface.normals)
        {
            const float length = glm::length(n);
            n = length > 0.0f ? n / length : glm::vec3(0.0f, 0.0f, 1.0f);
        }
        return std::move(m_surface);
    }

private:
    bool Inside(const glm::ivec3& p) const
    {
        if (p.x < 0 || p.y < 0 || p.z < 0 || p.x >= m_size.x || p.y >= m_size.y || p.z >= m_size.z)
            return false;
        return m_inside[(size_t(p.z) * size_t(m_size.y) + size_t(p.y)) * size_t(m_size.x) + size_t(p.x)] != 0;
    }

    uint64_t PointIndex(const glm::ivec3& p) const
    {
        const glm::ivec3 q = p + 1;
        return (uint64_t(q.z) * uint64_t(m_padded.y) + uint64_t(q.y)) * uint64_t(m_padded.x) + uint64_t(q.x);
    }

    static glm::vec3 Centre(const glm::ivec3& p) { return glm::vec3(p) + 0.5f; }

    // The vertex halfway between two voxel centres, made once per grid edge.
    uint32_t EdgeVertex(const glm::ivec3& a, const glm::ivec3& b)
    {
        uint64_t ia = PointIndex(a), ib = PointIndex(b);
        if (ia > ib)
            std::swap(ia, ib);
        const uint64_t points = uint64_t(m_padded.x) * uint64_t(m_padded.y) * uint64_t(m_padded.z);
        const auto [entry, added] = m_edges.emplace(ia * points + ib, uint32_t(m_surface.vertices.size()));
        if (added)
        {
            m_surface.vertices.push_back(0.5f * (Centre(a) + Centre(b)));
            m_surface.normals.emplace_back(0.0f);
        }
        return entry->second;
    }

    void Triangle(uint32_t a, uint32_t b, uint32_t c, const glm::vec3& outward)
    {
        const std::vector<glm::vec3>& v = m_surface.vertices;
        glm::vec3 n = glm::cross(v[b] - v[a], v[c] - v[a]);
        if (glm::dot(n, outward) < 0.0f)
        {
            std::swap(b, c);
            n = -n;
        }
        m_surface.indices.insert(m_surface.indices.end(), {a, b, c});
        for (uint32_t i : {a, b, c})
            m_surface.normals[i] += n;
    }

    void Cell(const glm::ivec3& origin)
    {
        std::array<glm::ivec3, 8> corner;
        std::array<bool, 8> in;
        int count = 0;
        for (int i = 0; i < 8; ++i)
        {
            corner[size_t(i)] = origin + glm::ivec3(i & 1, (i >> 1) & 1, (i >> 2) & 1);
            in[size_t(i)] = Inside(corner[size_t(i)]);
            count += in[size_t(i)];
        }
        if (count == 0 || count == 8)
            return;
        for (const std::array<int, 4>& tetrahedron : TETRAHEDRA)
            Tetrahedron(corner, in, tetrahedron);
    }

    void Tetrahedron(const std::array<glm::ivec3, 8>& corner, const std::array<bool, 8>& in,
                     const std::array<int, 4>& t)
    {
        std::array<glm::ivec3, 4> inner, outer;
        int inside = 0, outside = 0;
        glm::vec3 innerSum(0.0f), outerSum(0.0f);
        for (int i : t)
        {
            const glm::ivec3& p = corner[size_t(i)];
            if (in[size_t(i)])
            {
                inner[size_t(inside++)] = p;
                innerSum += Centre(p);
            }
            else
            {
                outer[size_t(outside++)] = p;
                outerSum += Centre(p);
            }
        }
        if (inside == 0 || outside == 0)
            return;
        const glm::vec3 outward = outerSum / float(outside) - innerSum / float(inside);
        if (inside == 1)
            Triangle(EdgeVertex(inner[0], outer[0]), EdgeVertex(inner[0], outer[1]), EdgeVertex(inner[0], outer[2]),
                     outward);
        else if (outside == 1)
            Triangle(EdgeVertex(inner[0], outer[0]), EdgeVertex(inner[1], outer[0]), EdgeVertex(inner[2], outer[0]),
                     outward);
        else
        {
            // Two inside, two outside: the four crossed edges form a quad, in cycle order.
            const uint32_t a = EdgeVertex(inner[0], outer[0]);
            const uint32_t b = EdgeVertex(inner[0], outer[1]);
            const uint32_t c = EdgeVertex(inner[1], outer[1]);
            const uint32_t d = EdgeVertex(inner[1], outer[0]);
            Triangle(a, b, c, outward);
            Triangle(a, c, d, outward);
        }
    }

    const std::vector<uint8_t>& m_inside;
    glm::ivec3 m_size;
    glm::ivec3 m_padded;
    std::unordered_map<uint64_t, uint32_t> m_edges;
    Surface m_surface;
};

} // namespace

Surface PolygoniseInside(const std::vector<uint8_t>& inside, const glm::ivec3& size)
{
    if (size.x < 1 || size.y < 1 || size.z < 1 ||
        inside.size() < size_t(size.x) * size_t(size.y) * size_t(size.z))
        return {};
    return Builder(inside, size).Run();
}

int64_t NodeAt(const glm::ivec3& cell, int level)
{
    int64_t node = 0;
    for (int bit = level - 1; bit >= 0; --bit)
    {
        const int child = ((cell.x >> bit) & 1) | (((cell.y >> bit) & 1) << 1) | (((cell.z >> bit) & 1) << 2);
        node = node * 8 + 1 + child;
    }
    return node;
}

} // namespace MarchingCubes
