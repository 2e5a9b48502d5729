// CPU cost of one frame of immediate geometry: 100,000 mixed primitives (points, line and
// tube segments, skeleton spheres, billboards, planes, cubes) added, closed into their lists
// and cleared, as clients do every frame. Drawing is GPU work and not measured. The anchor
// is the floor of that work: the same vertices appended to a reserved array and one index
// per primitive, with nothing else.
//
// The shared user-geometry text is measured too: the local user's runs written as text and a
// peer's text parsed back, against printf-formatting the same records.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "sbframework/sbtexture/texture.h"

namespace
{

constexpr int PRIMITIVES = 100000;
constexpr int KINDS = 7;

glm::vec3 Position(int i)
{
    return glm::vec3(float(i % 97) * 0.01f, float(i % 89) * 0.02f, float(i % 83) * 0.03f);
}

// Vertices of primitive i: a plane takes three, a segment two, the others one.
int VerticesOf(int i)
{
    switch (i % KINDS)
    {
    case 1:
    case 2:
        return 2;
    case 5:
        return 3;
    default:
        return 1;
    }
}

void AddFrame(GeometryRenderer& renderer, const SB::TexturePtr& texture)
{
    renderer.SetTexture(texture, 0, 0, 16, 16);
    renderer.SetOrientation(glm::mat4(1.0f));
    for (int i = 0; i < PRIMITIVES; ++i)
    {
        for (int v = 0; v < VerticesOf(i); ++v)
            renderer.AddVertex(Position(i + v), 0.01f, i & 255, 128, 64, 255);
        switch (i % KINDS)
        {
        case 0:
            renderer.EndPoints();
            break;
        case 1:
            renderer.EndLines();
            break;
        case 2:
            renderer.EndCylinders();
            break;
        case 3:
            renderer.EndSWCSpheres();
            break;
        case 4:
            renderer.EndBillboards();
            break;
        case 5:
            renderer.EndLitTriangles();
            break;
        default:
            renderer.EndCubes();
            break;
        }
    }
}

void BM_MixedPrimitivesFrame(benchmark::State& state)
{
    GeometryRenderer renderer(GeometryRenderer::CORE_CLIP_PLANES);
    // Without a context the texture has no GL name, but it is shared like a real one.
    const SB::TexturePtr texture = SB::Texture::Create();
    AddFrame(renderer, texture); // the lists reach their size once, as in a running engine
    renderer.Clear(false);
    for (auto _ : state)
    {
        AddFrame(renderer, texture);
        benchmark::DoNotOptimize(renderer.GetVertices().data());
        renderer.Clear(false);
    }
    state.SetItemsProcessed(state.iterations() * PRIMITIVES);
    state.SetLabel("add, close and clear 100k mixed primitives per frame");
}

void BM_AppendVerticesAnchor(benchmark::State& state)
{
    std::vector<GeometryRenderer::Vertex> vertices;
    std::vector<int32_t> indices;
    vertices.reserve(size_t(PRIMITIVES) * 3);
    indices.reserve(PRIMITIVES);
    for (auto _ : state)
    {
        for (int i = 0; i < PRIMITIVES; ++i)
        {
            indices.push_back(int32_t(vertices.size()));
            for (int v = 0; v < VerticesOf(i); ++v)
                vertices.push_back({Position(i + v), 0.01f, {uint8_t(i & 255), 128, 64, 255}});
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
        vertices.clear();
        indices.clear();
    }
    state.SetItemsProcessed(state.iterations() * PRIMITIVES);
    state.SetLabel("anchor: append the same vertices and one index per primitive");
}

constexpr int TEXT_VERTICES = 10000;

void BM_UserGeometryTextRoundTrip(benchmark::State& state)
{
    GeometryRenderer local(GeometryRenderer::CORE_CLIP_PLANES);
    GeometryRenderer remote(GeometryRenderer::CORE_CLIP_PLANES);
    UserGeometrySync writer(&local, nullptr, nullptr, nullptr);
    UserGeometrySync reader(&remote, nullptr, nullptr, nullptr);
    int64_t bytes = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < TEXT_VERTICES; i += 2)
        {
            local.AddVertex(Position(i), 0.005f, 255, i & 255, 0, 255);
            local.AddVertex(Position(i + 1), 0.005f, 255, i & 255, 0, 255);
            writer.EndLines();
            local.EndLines();
        }
        reader.ParseGeometryString(writer.GetText());
        bytes += int64_t(writer.GetText().size());
        writer.Send(); // no client: only empties the text
        local.Clear(false);
        remote.Clear(false);
    }
    state.SetItemsProcessed(state.iterations() * TEXT_VERTICES);
    state.SetBytesProcessed(bytes);
    state.SetLabel("write 10k vertices as text and parse them back");
}

void BM_PrintfRecordsAnchor(benchmark::State& state)
{
    std::string text;
    int64_t bytes = 0;
    for (auto _ : state)
    {
        char record[256];
        for (int i = 0; i < TEXT_VERTICES; ++i)
        {
            const glm::vec3 p = Position(i);
            const int length = std::snprintf(record, sizeof(record), "%.3f,%.3f,%.3f,%.3f,%d,%d,%d,%d;", p.x, p.y, p.z,
                                             0.005, 255, i & 255, 0, 255);
            text.append(record, size_t(length));
        }
        bytes += int64_t(text.size());
        benchmark::DoNotOptimize(text.data());
        text.clear();
    }
    state.SetItemsProcessed(state.iterations() * TEXT_VERTICES);
    state.SetBytesProcessed(bytes);
    state.SetLabel("anchor: printf the same records (writing only)");
}

BENCHMARK(BM_MixedPrimitivesFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendVerticesAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UserGeometryTextRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintfRecordsAnchor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
