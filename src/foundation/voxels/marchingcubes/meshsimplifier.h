#pragma once
// MeshSimplifier reduces a merged marching-cubes mesh by quadric-error edge collapses (plane
// quadrics summed per vertex). It is filled from a MarchingCubesMesh, simplified once in
// place and exported back. Cheap collapses go first without sorting: each pass collapses the
// edges whose error lies below a threshold that grows with the pass number. An edge between
// a border vertex (one on an open edge) and an inner one never collapses, and a collapse that
// would flip or flatten a neighbouring triangle is refused, so a closed mesh stays closed.
//
// Thread safety: one object per thread; no shared state.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

struct MarchingCubesMesh;

class MeshSimplifier
{
public:
    // The ten distinct entries of a symmetric 4x4 matrix: rows (m0 m1 m2 m3), (m1 m4 m5 m6),
    // (m2 m5 m7 m8), (m3 m6 m8 m9).
    struct SymmetricMatrix
    {
        double m[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

        SymmetricMatrix() = default;
        // The quadric of the plane a x + b y + c z + d = 0.
        SymmetricMatrix(double a, double b, double c, double d)
            : m{a * a, a * b, a * c, a * d, b * b, b * c, b * d, c * c, c * d, d * d}
        {
        }
        SymmetricMatrix operator+(const SymmetricMatrix& o) const
        {
            SymmetricMatrix r;
            for (int i = 0; i < 10; ++i)
                r.m[i] = m[i] + o.m[i];
            return r;
        }
        // The determinant of the 3x3 matrix with rows (m[a] m[b] m[c]), (m[d] m[e] m[f]),
        // (m[g] m[h] m[i]).
        double Det(int a, int b, int c, int d, int e, int f, int g, int h, int i) const
        {
            return m[a] * m[e] * m[i] + m[c] * m[d] * m[h] + m[b] * m[f] * m[g] - m[c] * m[e] * m[g] -
                   m[a] * m[f] * m[h] - m[b] * m[d] * m[i];
        }
        // The error of the point.
        double Error(double x, double y, double z) const
        {
            return m[0] * x * x + 2 * m[1] * x * y + 2 * m[2] * x * z + 2 * m[3] * x + m[4] * y * y +
                   2 * m[5] * y * z + 2 * m[6] * y + m[7] * z * z + 2 * m[8] * z + m[9];
        }
    };

    struct Triangle
    {
        int32_t v[3] = {0, 0, 0};
        // Errors of the edges 0-1, 1-2, 2-0 and their minimum.
        double err[4] = {0, 0, 0, 0};
        int32_t deleted = 0;
        int32_t dirty = 0;
        glm::vec3 n = glm::vec3(0.0f);
    };
    struct Vertex
    {
        glm::vec3 p = glm::vec3(0.0f);
        int32_t tstart = 0;
        int32_t tcount = 0;
        SymmetricMatrix q;
        int32_t border = 0;
    };
    struct Ref
    {
        int32_t tid = 0;
        int32_t tvertex = 0;
    };

    // One triangle per mesh triangle (the low 32 bits of its indices), one vertex per vertex.
    explicit MeshSimplifier(const MarchingCubesMesh& mesh);

    // Collapses edges until at most target triangles remain or 100 passes have run; verbose
    // prints the progress every fifth pass. Then drops the deleted triangles and the unused
    // vertices, renumbering the others in their old order.
    void SimplifyMesh(int32_t target, double aggressiveness, bool verbose);
    // Every fifth pass: drops deleted triangles (after the first), at the first pass sets the
    // quadrics, normals and edge errors, rebuilds the references and, at the first pass,
    // marks the border vertices.
    void UpdateMesh(int32_t iteration);
    // The error of collapsing the edge a-b and the position it collapses to.
    double CalculateError(int32_t a, int32_t b, glm::vec3& position) const;
    void CompactMesh();
    // Writes the corners and positions into the mesh, whose counts and arrays the caller has
    // set to this simplifier's.
    void ExportMesh(MarchingCubesMesh& mesh) const;

    uint64_t GetVertexCount() const { return m_vertices.size(); }
    uint64_t GetTriangleCount() const { return m_triangles.size(); }
    const std::vector<Triangle>& GetTriangles() const { return m_triangles; }
    const std::vector<Vertex>& GetVertices() const { return m_vertices; }

private:
    double VertexError(const SymmetricMatrix& q, const glm::vec3& p) const { return q.Error(p.x, p.y, p.z); }
    bool Flipped(const glm::vec3& p, int32_t a, int32_t b, std::vector<int>& deleted) const;
    void UpdateTriangles(int32_t i0, const Vertex& v, const std::vector<int>& deleted, int& deletedTriangles);

    std::vector<Triangle> m_triangles;
    std::vector<Vertex> m_vertices;
    std::vector<Ref> m_refs;
};
