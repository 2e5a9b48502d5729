// Meshing speed: marching a 256^3 field of balls in 64^3 blocks and welding the blocks, in
// cubes per second beside VTK's vtkMarchingCubes and vtkFlyingEdges3D and scikit-image's
// marching_cubes on the same field (timed by marchingcubes_anchor.py, single-threaded); and
// simplifying a closed mesh of about a million triangles to a third beside OpenMesh's quadric
// decimater in the same binary.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>

#include "benchanchor.h"
#include "foundation/voxels/marchingcubes/marchingcubes.h"
#include "foundation/voxels/marchingcubes/meshsimplifier.h"
#include "foundation/voxels/raster.h"

namespace
{

// Edge is a whole multiple of Block, so the field splits into 4 x 4 x 4 = 64 blocks with nothing
// left over. The anchor script is given Edge too, so a change here reaches both sides.
constexpr int Edge = 256;
constexpr int Block = 64;

// Tests the voxel's centre against balls of radius 36 centred at 48, 128 and 208 on each axis, 27
// in all. Neighbouring centres are 80 apart, which leaves a gap of 8 between balls, and the
// outermost reach only 12 and 244, so each surface closes inside the field.
bool Inside(int x, int y, int z)
{
    const float px = float(x) + 0.5f, py = float(y) + 0.5f, pz = float(z) + 0.5f;
    for (int cz = 48; cz < Edge; cz += 80)
        for (int cy = 48; cy < Edge; cy += 80)
            for (int cx = 48; cx < Edge; cx += 80)
            {
                const float dx = px - float(cx), dy = py - float(cy), dz = pz - float(cz);
                if (dx * dx + dy * dy + dz * dz <= 36.0f * 36.0f)
                    return true;
            }
    return false;
}

// The blocks with their borders, made once.
const std::vector<std::pair<glm::ivec3, Raster>>& Blocks()
{
    static const std::vector<std::pair<glm::ivec3, Raster>> blocks = []
    {
        std::vector<std::pair<glm::ivec3, Raster>> list;
        for (int bz = 0; bz < Edge; bz += Block)
            for (int by = 0; by < Edge; by += Block)
                for (int bx = 0; bx < Edge; bx += Block)
                {
                    // 64 cubes along an axis need 65 samples. The extra layer repeats the first
                    // layer of the next block, so both blocks see the same values on their shared
                    // face and no cubes between them are lost.
                    Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(Block + 1));
                    for (int z = 0; z <= Block; ++z)
                        for (int y = 0; y <= Block; ++y)
                        {
                            uint8_t* row = raster.GetScanLinePtr(y, z);
                            for (int x = 0; x <= Block; ++x)
                            {
                                const int gx = bx + x, gy = by + y, gz = bz + z;
                                // The last blocks' border lies outside the field (192 + 64 = 256)
                                // and is written as 0.
                                row[x] = gx < Edge && gy < Edge && gz < Edge && Inside(gx, gy, gz) ? 1 : 0;
                            }
                        }
                    list.emplace_back(glm::ivec3(bx, by, bz), std::move(raster));
                }
        return list;
    }();
    return blocks;
}

// Runs the Python script and returns its figures by name. With LUMIVOX_BENCH_NO_VTK set, to
// whatever value, the map is empty and the benchmark reports no anchor counters.
std::map<std::string, double> AnchorRates()
{
    if (std::getenv("LUMIVOX_BENCH_NO_VTK"))
        return {};
    return Bench::AnchorFigures(std::string("/usr/bin/python3 ") + LUMIVOX_BENCH_DIR + "/marchingcubes_anchor.py " +
                                std::to_string(Edge));
}

void BM_MarchBlocksAndMerge(benchmark::State& state)
{
    // Fetched before the loop, so filling the rasters is not timed.
    const auto& blocks = Blocks();
    const int range[6] = {0, 0, 0, Block, Block, Block};
    uint64_t triangles = 0;
    for (auto _ : state)
    {
        // Fresh for each iteration, otherwise triangles of earlier iterations would pile up. All
        // 64 blocks add to it, and the offset puts each in its place in the field before the
        // merge.
        MarchingCubesResults results;
        for (const auto& [offset, raster] : blocks)
            MarchingCubes::MarchFlagRaster(raster, range, offset, glm::ivec3(Edge), results, 0);
        const auto mesh = MarchingCubes::MergeResults(results, false, 1);
        triangles = mesh->triangleCount;
        benchmark::DoNotOptimize(mesh->vertices.data());
    }
    // The border layer makes it 4 x 64 = 256 cubes per axis, not 255.
    const double cubes = double(Edge) * Edge * Edge;
    state.counters["cubes_per_s"] = benchmark::Counter(cubes * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = double(triangles);
    // Called after the timed loop, so the script's run time stays out of the measurement.
    const std::map<std::string, double> anchors = AnchorRates();
    for (const auto& [name, rate] : anchors)
        state.counters[name + "_cubes_per_s"] = rate;
}
BENCHMARK(BM_MarchBlocksAndMerge)->Unit(benchmark::kMillisecond)->Iterations(3);

// A closed torus of about a million triangles (rings x segments quads, two triangles each).
MarchingCubesMesh Torus(int rings, int segments)
{
    MarchingCubesMesh mesh;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            // u runs round the z axis and v round the tube. The distance r from the axis stays
            // between 24.5 and 55.5, so the surface never reaches the axis.
            const double u = 2.0 * M_PI * i / rings, v = 2.0 * M_PI * j / segments;
            const double r = 40.0 + (15.0 + 0.5 * std::sin(7.0 * u) * std::cos(5.0 * v)) * std::cos(v);
            MarchingCubesMesh::Vertex vertex;
            vertex.position = glm::vec3(float(r * std::cos(u)), float(r * std::sin(u)), float(15.0 * std::sin(v)));
            mesh.vertices.push_back(vertex);
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            // The remainders join the last ring and segment to the first, which closes the mesh.
            // With 1000 x 500, the quad at i = 999, j = 499 has a = 499999, b = 499, c = 0, d =
            // 499500. Both triangles share the diagonal a-c.
            const uint64_t a = uint64_t(i * segments + j), b = uint64_t(((i + 1) % rings) * segments + j),
                           c = uint64_t(((i + 1) % rings) * segments + (j + 1) % segments),
                           d = uint64_t(i * segments + (j + 1) % segments);
            mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
        }
    mesh.vertexCount = mesh.vertices.size();
    mesh.triangleCount = mesh.indices.size() / 3;
    return mesh;
}

const MarchingCubesMesh& BigMesh()
{
    // 1000 x 500 quads give 500,000 vertices and 1,000,000 triangles.
    static const MarchingCubesMesh mesh = Torus(1000, 500);
    return mesh;
}

void BM_SimplifyToAThird(benchmark::State& state)
{
    const MarchingCubesMesh& mesh = BigMesh();
    uint64_t left = 0;
    for (auto _ : state)
    {
        // Built anew from the unchanged mesh in each iteration, inside the timed part. The target
        // is 1,000,000 / 3 = 333,333 triangles.
        MeshSimplifier simplifier(mesh);
        simplifier.SimplifyMesh(int32_t(mesh.triangleCount) / 3, 7.0, false);
        left = simplifier.GetTriangleCount();
    }
    state.counters["triangles_in"] = double(mesh.triangleCount);
    state.counters["triangles_out"] = double(left);
}
BENCHMARK(BM_SimplifyToAThird)->Unit(benchmark::kMillisecond)->Iterations(2);

using OMesh = OpenMesh::TriMesh_ArrayKernelT<>;

// The anchor: OpenMesh's decimater with its quadric module on the same mesh and target.
void BM_OpenMeshQuadricToAThird(benchmark::State& state)
{
    const MarchingCubesMesh& mesh = BigMesh();
    size_t left = 0;
    for (auto _ : state)
    {
        // Decimating changes the mesh, so each iteration needs a new one; building it is kept out
        // of the time.
        state.PauseTiming();
        OMesh om;
        std::vector<OMesh::VertexHandle> handles;
        handles.reserve(mesh.vertexCount);
        for (const auto& v : mesh.vertices)
            handles.push_back(om.add_vertex(OMesh::Point(v.position.x, v.position.y, v.position.z)));
        for (uint64_t t = 0; t < mesh.triangleCount; ++t)
            om.add_face(handles[mesh.indices[3 * t]], handles[mesh.indices[3 * t + 1]], handles[mesh.indices[3 * t + 2]]);
        state.ResumeTiming();
        OpenMesh::Decimater::DecimaterT<OMesh> decimater(om);
        OpenMesh::Decimater::ModQuadricT<OMesh>::Handle quadric;
        decimater.add(quadric);
        decimater.initialize();
        // The 0 sets no vertex limit, so the face count is the target that ends the run.
        decimater.decimate_to_faces(0, mesh.triangleCount / 3);
        // Collapsed faces are only marked as deleted until this call, and n_faces would still
        // count them.
        om.garbage_collection();
        left = om.n_faces();
    }
    state.counters["triangles_out"] = double(left);
}
BENCHMARK(BM_OpenMeshQuadricToAThird)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
