/*
 * Reduces a triangle mesh by repeatedly merging the two ends of cheap edges. The constructor
 * copies corners and positions into working arrays, SimplifyMesh runs the passes, and ExportMesh
 * writes the result back. UpdateMesh must run before collapses, because it fills the quadrics,
 * edge errors and the m_refs lists through which a vertex finds its triangles. Between rebuilds,
 * collapses only mark triangles as deleted and append new lists to m_refs, so triangle ids stay
 * valid. CompactMesh finally renumbers everything and leaves only corners and positions
 * meaningful.
 */
#include "foundation/voxels/marchingcubes/meshsimplifier.h"

#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>

#include "foundation/voxels/marchingcubes/marchingcubesmesh.h"

MeshSimplifier::MeshSimplifier(const MarchingCubesMesh& mesh)
{
    m_triangles.resize(mesh.triangleCount);
    // Triangles beyond the end of the index array keep corners 0, 0, 0. Each index must be below
    // vertexCount, since later steps use the corners as unchecked subscripts of m_vertices.
    for (uint64_t t = 0; t < mesh.triangleCount && 3 * t + 2 < mesh.indices.size(); ++t)
        for (int j = 0; j < 3; ++j)
            m_triangles[t].v[j] = int32_t(uint32_t(mesh.indices[3 * t + uint64_t(j)]));
    m_vertices.resize(mesh.vertexCount);
    for (uint64_t i = 0; i < mesh.vertexCount && i < mesh.vertices.size(); ++i)
        m_vertices[i].p = mesh.vertices[i].position;
}

void MeshSimplifier::SimplifyMesh(int32_t target, double aggressiveness, bool verbose)
{
    for (Triangle& t : m_triangles)
        t.deleted = 0;
    int deletedTriangles = 0;
    const int64_t triangleCount = int64_t(m_triangles.size());
    std::vector<int> deleted0, deleted1;
    for (int32_t iteration = 0; iteration < 100; ++iteration)
    {
        // triangleCount stays the starting count and deletedTriangles keeps adding up, so the
        // difference is the live count even after UpdateMesh has shrunk the array. If the target
        // is already met on entry, no pass runs and only CompactMesh does its work.
        if (triangleCount - deletedTriangles <= target)
            break;
        if (iteration % 5 == 0)
            UpdateMesh(iteration);
        for (Triangle& t : m_triangles)
            t.dirty = 0;
        // With aggressiveness 7 the first pass allows errors up to 1e-9 x 3^7, about 2.2e-6, and
        // the eleventh up to 1e-9 x 13^7, about 0.063.
        const double threshold = 0.000000001 * std::pow(double(iteration + 3), aggressiveness);
        if (verbose && iteration % 5 == 0)
            std::printf("iteration %d - triangles %d threshold %g\n", iteration, int(triangleCount - deletedTriangles),
                        threshold);
        for (size_t ti = 0; ti < m_triangles.size(); ++ti)
        {
            // A triangle touched by a collapse in this pass is dirty and waits for the next one,
            // so the merging spreads over the mesh instead of eating outwards from one spot.
            if (m_triangles[ti].err[3] > threshold || m_triangles[ti].deleted || m_triangles[ti].dirty)
                continue;
            for (int j = 0; j < 3; ++j)
            {
                const Triangle& t = m_triangles[ti];
                if (t.err[j] >= threshold)
                    continue;
                const int32_t i0 = t.v[j];
                const int32_t i1 = t.v[(j + 1) % 3];
                Vertex& v0 = m_vertices[size_t(i0)];
                const Vertex& v1 = m_vertices[size_t(i1)];
                if (v0.border != v1.border)
                    continue;
                glm::vec3 p;
                CalculateError(i0, i1, p);
                // One flag per entry of each vertex's reference list. Flipped fills them and
                // UpdateTriangles reads them by the same position, so neither list may change
                // between the two calls.
                deleted0.assign(size_t(v0.tcount), 0);
                deleted1.assign(size_t(v1.tcount), 0);
                if (Flipped(p, i0, i1, deleted0) || Flipped(p, i1, i0, deleted1))
                    continue;
                // Position and quadric must be set before UpdateTriangles, which recomputes the
                // edge errors from them. The old tstart and tcount have to survive until both
                // calls and the fit test below are done.
                v0.p = p;
                v0.q = v1.q + v0.q;
                const int32_t tstart = int32_t(m_refs.size());
                const Vertex v1Copy = v1;
                UpdateTriangles(i0, m_vertices[size_t(i0)], deleted0, deletedTriangles);
                UpdateTriangles(i0, v1Copy, deleted1, deletedTriangles);
                Vertex& merged = m_vertices[size_t(i0)];
                const int32_t tcount = int32_t(m_refs.size()) - tstart;
                // Surviving references were appended at tstart. Two vertices with 6 triangles each
                // that share 2 leave 4 + 4 = 8, more than the old 6, so the list stays at the end;
                // with 7 and 4 triangles, 5 + 2 = 7 fits and is copied back.
                if (tcount <= merged.tcount)
                {
                    // Fits in the old range: reuse it.
                    if (tcount > 0)
                        std::copy(m_refs.begin() + tstart, m_refs.end(), m_refs.begin() + merged.tstart);
                }
                else
                    merged.tstart = tstart;
                merged.tcount = tcount;
                break;
            }
            // Checked after each triangle to limit the overshoot: an edge shared by two triangles
            // removes both, so 101 live triangles with a target of 100 end at 99.
            if (triangleCount - deletedTriangles <= target)
                break;
        }
    }
    CompactMesh();
}

// Tests whether moving vertex a to p spoils a triangle around it, and flags those that contain b
// too, as they vanish in the collapse. The flags are complete only when the result is false.
bool MeshSimplifier::Flipped(const glm::vec3& p, int32_t a, int32_t b, std::vector<int>& deleted) const
{
    const Vertex& v = m_vertices[size_t(a)];
    for (int32_t k = 0; k < v.tcount; ++k)
    {
        const Ref& r = m_refs[size_t(v.tstart + k)];
        const Triangle& t = m_triangles[size_t(r.tid)];
        if (t.deleted)
            continue;
        const int s = r.tvertex;
        const int32_t id1 = t.v[(s + 1) % 3];
        const int32_t id2 = t.v[(s + 2) % 3];
        if (id1 == b || id2 == b)
        {
            deleted[size_t(k)] = 1;
            continue;
        }
        const glm::vec3 d1 = glm::normalize(m_vertices[size_t(id1)].p - p);
        const glm::vec3 d2 = glm::normalize(m_vertices[size_t(id2)].p - p);
        // Directions within about 2.6 degrees of parallel or opposite would leave a sliver.
        if (std::fabs(glm::dot(d1, d2)) > 0.999f)
            return true;
        deleted[size_t(k)] = 0;
        // t.n is the normal from the first pass and is not refreshed, so many small turns cannot
        // add up to a flip. The limit 0.2 allows a turn of about 78 degrees; the negated test also
        // refuses a NaN, which arises when p falls on a neighbour.
        const float facing = glm::dot(glm::normalize(glm::cross(d1, d2)), t.n);
        if (!(facing >= 0.2f))
            return true;
    }
    return false;
}

void MeshSimplifier::UpdateTriangles(int32_t i0, const Vertex& v, const std::vector<int>& deleted,
                                     int& deletedTriangles)
{
    glm::vec3 p;
    for (int32_t k = 0; k < v.tcount; ++k)
    {
        // Copied by value, because the push_back below may reallocate m_refs.
        const Ref r = m_refs[size_t(v.tstart + k)];
        Triangle& t = m_triangles[size_t(r.tid)];
        // A triangle holding both merged vertices is in both lists. The first call deletes it and
        // the second skips it here, so it is counted once.
        if (t.deleted)
            continue;
        if (deleted[size_t(k)])
        {
            t.deleted = 1;
            ++deletedTriangles;
            continue;
        }
        t.v[r.tvertex] = i0;
        t.dirty = 1;
        t.err[0] = CalculateError(t.v[0], t.v[1], p);
        t.err[1] = CalculateError(t.v[1], t.v[2], p);
        t.err[2] = CalculateError(t.v[2], t.v[0], p);
        t.err[3] = std::min(t.err[0], std::min(t.err[1], t.err[2]));
        m_refs.push_back(r);
    }
}

void MeshSimplifier::UpdateMesh(int32_t iteration)
{
    if (iteration > 0)
    {
        // Moving triangles changes their ids, which makes m_refs stale until it is rebuilt below.
        size_t dst = 0;
        for (size_t i = 0; i < m_triangles.size(); ++i)
            if (!m_triangles[i].deleted)
                m_triangles[dst++] = m_triangles[i];
        m_triangles.resize(dst);
    }
    if (iteration == 0)
    {
        for (Vertex& v : m_vertices)
            v.q = SymmetricMatrix();
        for (Triangle& t : m_triangles)
        {
            const glm::vec3 p0 = m_vertices[size_t(t.v[0])].p;
            const glm::vec3 n = glm::normalize(glm::cross(m_vertices[size_t(t.v[1])].p - p0, m_vertices[size_t(t.v[2])].p - p0));
            t.n = n;
            // Example: the plane z = 2 has n = (0, 0, 1) and d = -2, and the error at z = 5 is 25
            // - 20 + 4 = 9, the squared distance.
            const SymmetricMatrix plane(n.x, n.y, n.z, -double(glm::dot(n, p0)));
            for (int j = 0; j < 3; ++j)
                m_vertices[size_t(t.v[j])].q = m_vertices[size_t(t.v[j])].q + plane;
        }
        // A separate loop, since an edge error needs the finished quadric sums of both ends.
        glm::vec3 p;
        for (Triangle& t : m_triangles)
        {
            for (int j = 0; j < 3; ++j)
                t.err[j] = CalculateError(t.v[j], t.v[(j + 1) % 3], p);
            t.err[3] = std::min(t.err[0], std::min(t.err[1], t.err[2]));
        }
    }
    // References: each vertex's triangles, grouped by vertex.
    for (Vertex& v : m_vertices)
    {
        v.tstart = 0;
        v.tcount = 0;
    }
    for (const Triangle& t : m_triangles)
        for (int j = 0; j < 3; ++j)
            ++m_vertices[size_t(t.v[j])].tcount;
    // Turns counts into start offsets: 2, 0, 3 become 0, 2, 2. tcount restarts at zero and serves
    // as the fill position in the next loop.
    int32_t tstart = 0;
    for (Vertex& v : m_vertices)
    {
        v.tstart = tstart;
        tstart += v.tcount;
        v.tcount = 0;
    }
    m_refs.assign(m_triangles.size() * 3, Ref());
    for (size_t i = 0; i < m_triangles.size(); ++i)
        for (int j = 0; j < 3; ++j)
        {
            Vertex& v = m_vertices[size_t(m_triangles[i].v[j])];
            m_refs[size_t(v.tstart + v.tcount)] = Ref{int32_t(i), j};
            ++v.tcount;
        }
    if (iteration == 0)
    {
        // A vertex on an open edge: some neighbour shares only one of its triangles.
        for (Vertex& v : m_vertices)
            v.border = 0;
        // Counts how often each vertex occurs in the triangles around v. Across an inner edge the
        // neighbour occurs twice, across an open edge once. This needs the references, hence its
        // place after the rebuild.
        std::vector<int32_t> counts, ids;
        for (Vertex& v : m_vertices)
        {
            counts.clear();
            ids.clear();
            for (int32_t k = 0; k < v.tcount; ++k)
            {
                const Triangle& t = m_triangles[size_t(m_refs[size_t(v.tstart + k)].tid)];
                for (int j = 0; j < 3; ++j)
                {
                    size_t o = 0;
                    while (o < ids.size() && ids[o] != t.v[j])
                        ++o;
                    if (o == ids.size())
                    {
                        ids.push_back(t.v[j]);
                        counts.push_back(1);
                    }
                    else
                        ++counts[o];
                }
            }
            for (size_t o = 0; o < ids.size(); ++o)
                if (counts[o] == 1)
                    m_vertices[size_t(ids[o])].border = 1;
        }
    }
}

double MeshSimplifier::CalculateError(int32_t a, int32_t b, glm::vec3& position) const
{
    const SymmetricMatrix q = m_vertices[size_t(a)].q + m_vertices[size_t(b)].q;
    const bool border = m_vertices[size_t(a)].border && m_vertices[size_t(b)].border;
    const double det = q.Det(0, 1, 2, 1, 4, 5, 2, 5, 7);
    // A non-zero determinant gives one point of least error, found by Cramer's rule. It is zero
    // where the planes meet in no single point, as on a flat area. Border edges skip the solve so
    // that the new point stays on the edge.
    if (det != 0 && !border)
    {
        position.x = float(-1 / det * q.Det(1, 2, 3, 4, 5, 6, 5, 7, 8));
        position.y = float(1 / det * q.Det(0, 2, 3, 1, 5, 6, 2, 7, 8));
        position.z = float(-1 / det * q.Det(0, 1, 3, 1, 4, 6, 2, 5, 8));
        return VertexError(q, position);
    }
    const glm::vec3 p1 = m_vertices[size_t(a)].p;
    const glm::vec3 p2 = m_vertices[size_t(b)].p;
    const glm::vec3 p3 = (p1 + p2) / 2.0f;
    const double e1 = VertexError(q, p1), e2 = VertexError(q, p2), e3 = VertexError(q, p3);
    const double error = std::min(e1, std::min(e2, e3));
    // The last match wins, so a tie goes to the midpoint: on a flat area with ends at x = 0 and x
    // = 2, all three errors are 0 and the result is x = 1.
    if (e1 == error)
        position = p1;
    if (e2 == error)
        position = p2;
    if (e3 == error)
        position = p3;
    return error;
}

// From here on tcount is a "used" mark and tstart the new vertex number, so the references are no
// longer usable.
void MeshSimplifier::CompactMesh()
{
    for (Vertex& v : m_vertices)
        v.tcount = 0;
    size_t dst = 0;
    for (size_t i = 0; i < m_triangles.size(); ++i)
        if (!m_triangles[i].deleted)
        {
            const Triangle& t = m_triangles[i];
            m_triangles[dst++] = t;
            for (int j = 0; j < 3; ++j)
                m_vertices[size_t(t.v[j])].tcount = 1;
        }
    m_triangles.resize(dst);
    dst = 0;
    for (Vertex& v : m_vertices)
        if (v.tcount)
        {
            v.tstart = int32_t(dst);
            // Only the position moves. Copying the whole vertex would overwrite the tstart of the
            // slot's old owner, which the corners still need: with vertex 0 unused, vertex 1 maps
            // to 0, and vertex 2 writes into slot 1.
            m_vertices[dst].p = v.p;
            ++dst;
        }
    // Must come before the resize, as corners still hold old numbers that may lie past the new
    // end.
    for (Triangle& t : m_triangles)
        for (int j = 0; j < 3; ++j)
            t.v[j] = m_vertices[size_t(t.v[j])].tstart;
    m_vertices.resize(dst);
}

void MeshSimplifier::ExportMesh(MarchingCubesMesh& mesh) const
{
    for (size_t t = 0; t < m_triangles.size() && 3 * t + 2 < mesh.indices.size(); ++t)
        for (int j = 0; j < 3; ++j)
            mesh.indices[3 * t + size_t(j)] = uint64_t(m_triangles[t].v[j]);
    // Normals and the other mesh fields keep what they held.
    for (size_t i = 0; i < m_vertices.size() && i < mesh.vertices.size(); ++i)
        mesh.vertices[i].position = m_vertices[i].p;
}
