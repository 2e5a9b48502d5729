// The annotation tools' per-frame searches beside their anchors, in the same run:
// - a frame of the counting tool with the eraser on (the crosshair at the tip, the search for
//   the point a trigger would erase, the read-out's redraw is the scene's and not included)
//   over 100 000 counting points, beside one bare CountingPointManager::GetNearestPoint on the
//   same points. Goal: at most 1.2 times the anchor's time.
// - a frame of the drawing tool erasing (the tip away from every stroke, so every node is
//   looked at) over 200 strokes of 500 nodes, beside a plain loop over the same positions
//   testing the same squared distance. Goal: at most 1.5 times.
// Nothing here asserts a time.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "benchtool.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "toolchain/components/countingtool/countingtoollogic.h"
#include "toolchain/components/countingtool/countingtoolscene.h"
#include "toolchain/components/drawingtool/drawingtoollogic.h"
#include "toolchain/toolchaintool.h"

namespace
{

constexpr int Points = 100000;
constexpr int Strokes = 200;
constexpr int Nodes = 500;

// The tool world (a volume project, the scripted right hand), the hand's trigger and grip
// held down, and one tool of each kind on that hand.
struct Fixture
{
    BenchToolWorld world;
    std::unique_ptr<ToolchainTool> counting;
    std::unique_ptr<ToolchainTool> drawing;
    bool ready = false;

    Fixture()
    {
        if (!world.Open())
            return;
        Core* core = world.core.get();
        world.device->SetButton(true, 2, SB::VR::VRScriptCommand::PRESS);
        world.device->SetButton(true, 4, SB::VR::VRScriptCommand::PRESS);
        const SB::VR::IControllerPtr hand = world.Hand();
        if (hand == nullptr || world.project->GetCountingPointManager() == nullptr ||
            core->GetDrawingManager() == nullptr)
            return;

        counting = std::make_unique<ToolchainTool>(core, "CountingTool");
        counting->AddComponent<CountingToolScene>()->SetColor(CountingToolScene::ERASER);
        counting->AddComponent<CountingToolLogic>();
        counting->m_controller = hand;
        // Committed in one go, as an automatic count's result is (one insertion each would
        // publish the whole list every time).
        CountingPointManager& points = *world.project->GetCountingPointManager();
        std::vector<glm::vec3> positions;
        for (int i = 0; i < Points; ++i)
            positions.emplace_back(float(i % 97) - 48.0f, float(i % 89) - 44.0f, float(i % 83) - 41.0f);
        points.InsertTempPoints(positions, {glm::vec3(-64.0f), glm::vec3(64.0f)});
        points.SetDrawTempPoints(true);
        points.ClearTempPoints(true);
        if (points.GetCountPointList().size() != size_t(Points))
            return;

        drawing = std::make_unique<ToolchainTool>(core, "DrawingTool");
        drawing->m_isRightHand = true;
        DrawingToolLogic* brush = drawing->AddComponent<DrawingToolLogic>();
        drawing->m_controller = hand;
        brush->OnButtonPress(hand, nullptr, 2);
        brush->OnButtonPress(hand, nullptr, 4);
        std::vector<DrawingManager::Stroke>& strokes = core->GetDrawingManager()->GetUserStrokes();
        strokes.clear();
        for (int s = 0; s < Strokes; ++s)
        {
            DrawingManager::Stroke stroke(Nodes);
            for (int n = 0; n < Nodes; ++n)
                stroke[size_t(n)].position = glm::vec3(1000.0f + float(s), float(n) * 0.1f, 0.0f);
            strokes.push_back(std::move(stroke));
        }
        ready = true;
    }
};

constexpr const char* NOT_READY = "no GL context or project";

void BM_CountingEraserFrame(benchmark::State& state)
{
    Fixture* f = SharedFixture<Fixture>(state, NOT_READY);
    if (f == nullptr)
        return;
    CountingToolLogic* logic = f->counting->GetComponent<CountingToolLogic>();
    GeometryRenderer* renderer = f->world.core->GetGeometryRenderer();
    for (auto _ : state)
    {
        logic->Update(0.011f);
        renderer->Clear(false);
    }
    state.SetItemsProcessed(state.iterations() * Points);
}
BENCHMARK(BM_CountingEraserFrame)->Unit(benchmark::kMicrosecond);

void BM_CountingAnchorNearestPoint(benchmark::State& state)
{
    Fixture* f = SharedFixture<Fixture>(state, NOT_READY);
    if (f == nullptr)
        return;
    const CountingPointManager& points = *f->world.project->GetCountingPointManager();
    const glm::vec3 p = f->counting->GetComponent<CountingToolLogic>()->GetPointerPositionInProject(f->counting->m_controller);
    for (auto _ : state)
        benchmark::DoNotOptimize(points.GetNearestPoint(p));
    state.SetItemsProcessed(state.iterations() * Points);
}
BENCHMARK(BM_CountingAnchorNearestPoint)->Unit(benchmark::kMicrosecond);

void BM_DrawingEraserFrame(benchmark::State& state)
{
    Fixture* f = SharedFixture<Fixture>(state, NOT_READY);
    if (f == nullptr)
        return;
    DrawingToolLogic* logic = f->drawing->GetComponent<DrawingToolLogic>();
    GeometryRenderer* renderer = f->world.core->GetGeometryRenderer();
    for (auto _ : state)
    {
        logic->Update(0.011f);
        renderer->Clear(false);
    }
    state.SetItemsProcessed(state.iterations() * Strokes * Nodes);
}
BENCHMARK(BM_DrawingEraserFrame)->Unit(benchmark::kMicrosecond);

void BM_DrawingAnchorPlainLoop(benchmark::State& state)
{
    Fixture* f = SharedFixture<Fixture>(state, NOT_READY);
    if (f == nullptr)
        return;
    const std::vector<DrawingManager::Stroke>& strokes = f->world.core->GetDrawingManager()->GetUserStrokes();
    const glm::vec3 tip = f->drawing->GetComponent<DrawingToolLogic>()->GetPointerPositionInProject(f->drawing->m_controller);
    const float reach = 0.05f / f->world.project->GetTransformation()->GetScale();
    for (auto _ : state)
    {
        int touched = 0;
        for (const DrawingManager::Stroke& stroke : strokes)
            for (const DrawingManager::DrawingNode& node : stroke)
            {
                const glm::vec3 d = node.position - tip;
                touched += glm::dot(d, d) < reach * reach ? 1 : 0;
            }
        benchmark::DoNotOptimize(touched);
    }
    state.SetItemsProcessed(state.iterations() * Strokes * Nodes);
}
BENCHMARK(BM_DrawingAnchorPlainLoop)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
