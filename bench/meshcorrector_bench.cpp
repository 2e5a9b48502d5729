// The mesh corrector's geometry: SplitMesh of a million-triangle mesh, with VTK's
// vtkClipPolyData cutting the same mesh by the same plane in the same run as its anchor
// (meshcorrector_anchor.py, single-threaded); and MergeMeshes of two half-million-triangle
// meshes, with a plain memcpy of the same vertex and index arrays as its anchor.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "foundation/meshset/surfacemesh.h"
#include "toolchain/components/meshcorrectortool/meshsplitmerge.h"

namespace
{

// A closed, wavy torus of rings x segments quads (two triangles each), stride 4.
std::shared_ptr<SurfaceMesh> Torus(int rings, int segments, float shift)
{
    // Each grid point is stored once, with no repeated seam row or column, so 1000 rings of 500
    // segments give 500,000 vertices, or 2,000,000 floats with the padding fourth one.
    std::vector<float> vertices;
    vertices.reserve(size_t(rings) * size_t(segments) * 4);
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            const double u = 2.0 * M_PI * i / rings, v = 2.0 * M_PI * j / segments;
            // The ripple moves the tube radius between 14.5 and 15.5, so r stays at or below 55.5
            // and inside the box of 56 set by hand at the end. A larger ripple or radius needs a
            // larger box.
            const double r = 40.0 + (15.0 + 0.5 * std::sin(7.0 * u) * std::cos(5.0 * v)) * std::cos(v);
            vertices.insert(vertices.end(), {float(r * std::cos(u)) + shift, float(r * std::sin(u)),
                                             float(15.0 * std::sin(v)), 0.0f});
        }
    std::vector<uint32_t> indices;
    indices.reserve(size_t(rings) * size_t(segments) * 6);
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            // The modulo joins the last ring and segment back to the first, which closes the
            // surface. With 1000 x 500, the quad at i = 999, j = 499 gets a = 499999, b = 499, c =
            // 0 and d = 499500.
            const uint32_t a = uint32_t(i * segments + j), b = uint32_t(((i + 1) % rings) * segments + j),
                           c = uint32_t(((i + 1) % rings) * segments + (j + 1) % segments),
                           d = uint32_t(i * segments + (j + 1) % segments);
            // Both triangles share the diagonal a-c and run the same way round, so the winding is
            // consistent over the whole surface.
            indices.insert(indices.end(), {a, b, c, a, c, d});
        }
    auto mesh = std::make_shared<SurfaceMesh>("torus.obj");
    mesh->SetVertices(std::move(vertices), 4);
    mesh->SetIndices32(std::move(indices));
    mesh->SetBoundingBox(glm::vec3(-56.0f + shift, -56.0f, -15.0f), glm::vec3(56.0f + shift, 56.0f, 15.0f));
    return mesh;
}

const MeshCutPlane PLANE{glm::vec3(3.0f, -2.0f, 1.0f), glm::vec3(0.3f, 1.0f, 0.2f)};

// Hands the mesh and PLANE to the Python script through a temporary binary file and reads back one
// name and one rate. A file that can't be opened or output that doesn't parse gives 0, so the
// benchmark still reports its own figures.
double AnchorRate(const SurfaceMesh& mesh)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("meshcorrector_bench_" + std::to_string(getpid()) + ".bin");
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr)
            return 0.0;
        const int32_t counts[2] = {mesh.GetVertexCount(), mesh.GetIndexCount()};
        std::fwrite(counts, 4, 2, out);
        // Only x, y and z are written, so the script gets tightly packed triples rather than the
        // stride of 4.
        for (int v = 0; v < mesh.GetVertexCount(); ++v)
            std::fwrite(&mesh.GetVertices()[size_t(v) * 4], 4, 3, out);
        std::fwrite(mesh.GetIndices32().data(), 4, mesh.GetIndices32().size(), out);
        const float plane[6] = {PLANE.point.x, PLANE.point.y, PLANE.point.z, PLANE.normal.x, PLANE.normal.y, PLANE.normal.z};
        std::fwrite(plane, 4, 6, out);
        // Closing flushes the buffered writes, so it has to come before the script is started on
        // the file.
        std::fclose(out);
    }
    const std::string command = "/usr/bin/python3 " LUMIVOX_BENCH_DIR "/meshcorrector_anchor.py " + path.string();
    double rate = 0.0;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char name[64];
        if (std::fscanf(pipe, "%63s %lf", name, &rate) != 2)
            rate = 0.0;
        pclose(pipe);
    }
    // pclose has waited for the script to end, so the file is no longer being read.
    std::filesystem::remove(path);
    return rate;
}

void BM_SplitMillionTriangles(benchmark::State& state)
{
    // Static, so the mesh is built once and before the timed loop.
    static const std::shared_ptr<SurfaceMesh> source = Torus(1000, 500, 0.0f);
    const double triangles = double(source->GetIndexCount() / 3);
    for (auto _ : state)
    {
        // Fresh targets in each pass keep earlier capacity from being reused; their allocation and
        // release are timed too.
        SurfaceMesh positive("p"), negative("n");
        SplitMesh(*source, PLANE, positive, negative);
        benchmark::DoNotOptimize(positive.GetVertices().data());
        benchmark::DoNotOptimize(negative.GetVertices().data());
    }
    // kIsRate divides by the measured time, so the total over all passes goes in: 5 passes of
    // 1,000,000 triangles in 2 s would show 2,500,000.
    state.counters["triangles_per_s"] = benchmark::Counter(triangles * double(state.iterations()), benchmark::Counter::kIsRate);
    const double anchor = AnchorRate(*source);
    state.counters["vtkClipPolyData_triangles_per_s"] = anchor;
}
// A fixed count also stops the library from calling the function again to find one, which would
// start the script each time.
BENCHMARK(BM_SplitMillionTriangles)->Unit(benchmark::kMillisecond)->Iterations(5);

// k must be 0 or 1. The shift of 150 keeps the two apart in x: the first box ends at 56 and the
// second begins at 94.
const std::shared_ptr<SurfaceMesh>& MergeSource(int k)
{
    static const std::shared_ptr<SurfaceMesh> meshes[2] = {Torus(500, 500, 0.0f), Torus(500, 500, 150.0f)};
    return meshes[k];
}

// Both meshes' arrays copied as they are into a joined buffer: the bound of any join.
void BM_MemcpyAnchor(benchmark::State& state)
{
    const SurfaceMesh& a = *MergeSource(0);
    const SurfaceMesh& b = *MergeSource(1);
    for (auto _ : state)
    {
        // Allocation and zero filling are timed along with the copies, which move 20 MB per pass:
        // 4 MB of vertices and 6 MB of indices from each mesh.
        std::vector<float> vertices(a.GetVertices().size() + b.GetVertices().size());
        std::vector<uint32_t> indices(a.GetIndices32().size() + b.GetIndices32().size());
        std::memcpy(vertices.data(), a.GetVertices().data(), a.GetVertices().size() * 4);
        // The destination offset counts elements, while the size passed to memcpy counts bytes,
        // hence the factor 4 on the size alone.
        std::memcpy(vertices.data() + a.GetVertices().size(), b.GetVertices().data(), b.GetVertices().size() * 4);
        std::memcpy(indices.data(), a.GetIndices32().data(), a.GetIndices32().size() * 4);
        std::memcpy(indices.data() + a.GetIndices32().size(), b.GetIndices32().data(), b.GetIndices32().size() * 4);
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
    }
}
BENCHMARK(BM_MemcpyAnchor)->Unit(benchmark::kMillisecond);

// The join: arrays, offsets and box (the triangle query is the merge task's next step).
void BM_MergeHalfMillionTrianglesEach(benchmark::State& state)
{
    const SurfaceMesh& a = *MergeSource(0);
    const SurfaceMesh& b = *MergeSource(1);
    for (auto _ : state)
    {
        // Made anew in each pass, so the merge starts from an empty target and its release is
        // timed, as the anchor's buffers are.
        SurfaceMesh merged("m");
        MergeMeshes(merged, a, b);
        benchmark::DoNotOptimize(merged.GetVertices().data());
    }
}
BENCHMARK(BM_MergeHalfMillionTrianglesEach)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
