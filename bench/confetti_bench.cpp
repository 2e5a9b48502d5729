// CPU cost of one frame of confetti with 200 live emitters (4,000 pieces): each emitter
// recomputes its 20 pieces from its age (five gravity steps each) and adds them as points to
// the geometry renderer, which is then cleared as every frame. Drawing is GPU work and not
// measured. The anchor computes the same 4,000 positions in one plain loop into one reserved
// vertex array. Goal: at most 1.5 x the anchor's time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "geometryrenderer/geometryrenderer.h"
#include "vrwidgets/confettimanager.h"

namespace
{

constexpr int EMITTERS = 200;

std::vector<ConfettiParticle> MakeEmitters()
{
    std::vector<ConfettiParticle> emitters(EMITTERS);
    for (int i = 0; i < EMITTERS; ++i)
    {
        emitters[size_t(i)].Init(glm::vec3(float(i % 7) * 0.5f, float(i / 7) * 0.3f, 0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
        emitters[size_t(i)].m_age = 0.001f * float(i); // spread over their lives
    }
    return emitters;
}

void BM_ConfettiFrame(benchmark::State& state)
{
    std::vector<ConfettiParticle> emitters = MakeEmitters();
    GeometryRenderer renderer(0);
    for (auto _ : state)
    {
        for (ConfettiParticle& emitter : emitters)
        {
            benchmark::DoNotOptimize(emitter.Update(&renderer, 0.0f));
        }
        benchmark::DoNotOptimize(renderer.GetVertices().data());
        renderer.Clear(false);
    }
    state.SetItemsProcessed(state.iterations() * EMITTERS * ConfettiParticle::PIECES);
}

void BM_AnchorPlainLoop(benchmark::State& state)
{
    const std::vector<ConfettiParticle> emitters = MakeEmitters();
    std::vector<GeometryRenderer::Vertex> vertices;
    vertices.reserve(EMITTERS * ConfettiParticle::PIECES);
    for (auto _ : state)
    {
        vertices.clear();
        for (const ConfettiParticle& emitter : emitters)
        {
            const float speed = std::pow(100.0f, 1.0f - 2.0f * emitter.m_age) + 10.0f;
            const float step = 0.2f * emitter.m_age;
            for (int j = 0; j < ConfettiParticle::PIECES; ++j)
            {
                glm::vec3 velocity = (emitter.m_offsets[size_t(j)] + emitter.m_direction) * speed;
                glm::vec3 position = emitter.m_origin;
                for (int s = 0; s < 5; ++s)
                {
                    velocity.z += -49.0f * step;
                    position += velocity * step;
                }
                vertices.push_back({position, 0.005f, {255, 128, 64, 255}});
            }
        }
        benchmark::DoNotOptimize(vertices.data());
    }
    state.SetItemsProcessed(state.iterations() * EMITTERS * ConfettiParticle::PIECES);
}

} // namespace

BENCHMARK(BM_ConfettiFrame);
BENCHMARK(BM_AnchorPlainLoop);
BENCHMARK_MAIN();
