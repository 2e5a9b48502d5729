// The decoration and measurement managers' add and draw paths in a whole engine (a volume
// project's own managers, their records stored in a metadata store, the room's lists written
// locally as outside a session), each beside a bare loop doing the same work in the same
// iteration; "ratio" is the manager's time over the loop's:
// - adding 1 000 arrows and 1 000 boxes (DecoratorToolManager::PushArrow, PushBox) and the
//   manager's next frame without drawing (which publishes what the additions left waiting),
//   beside the same records and counters written to a second store by DBAccessor::SetValue;
// - adding 1 000 distance measurements of three anchors and 200 angles
//   (MeasuringToolManager::SaveDistanceMeasurement, AddAngleMeasurement) and the next frame,
//   beside the same writes;
// - a frame of each manager (Update into the engine's geometry renderer, then its GL draw on
//   the engine's camera and glFinish), beside the same renderer calls from a plain loop over
//   the same lists (one ready label texture for every label) and the same draw.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "benchfixture.h"
#include "benchanchor.h"
#include "benchfolder.h"
#include "benchstore.h"
#include "benchtool.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int Arrows = 1000;
constexpr int Boxes = 1000;
constexpr int Distances = 1000;
constexpr int Angles = 200;

// A repeatable scatter of points within 0.15 of the origin. For i = 40 the remainders are 9, 11
// and 17, giving (-0.06, -0.03, 0.06). Since 31, 29 and 23 share no factor, a point recurs only
// after 20,677 steps, so Spot(i) and Spot(i + 7) never coincide and no arrow has zero length.
glm::vec3 Spot(int i)
{
    return glm::vec3(float(i % 31) - 15.0f, float(i % 29) - 14.0f, float(i % 23) - 11.0f) * 0.01f;
}

// The decorations and measurements every benchmark here adds.
void AddDecorations(DecoratorToolManager& manager)
{
    for (int i = 0; i < Arrows; ++i)
        manager.PushArrow(glm::vec4(Spot(i), 1.0f), glm::vec4(Spot(i + 7), 1.0f), 0.002f, glm::ivec4(200, 40, 40, 255));
    // The scalar is added to each component, so max lies 0.02 beyond min on all three axes and no
    // box is flat or inverted.
    for (int i = 0; i < Boxes; ++i)
        manager.PushBox(glm::vec4(Spot(i), 1.0f), glm::vec4(Spot(i) + 0.02f, 1.0f), 0.001f, glm::ivec4(40, 200, 40, 255));
}

// BM_AddMeasurements writes the same points and distances by hand in its bare loop, so a change to
// the offsets or values here must be repeated there.
void AddMeasurements(MeasuringToolManager& manager)
{
    for (int i = 0; i < Distances; ++i)
        manager.SaveDistanceMeasurement({Spot(i), Spot(i + 3), Spot(i + 5)}, {0.0f, 0.01f, 0.02f});
    for (int i = 0; i < Angles; ++i)
        manager.AddAngleMeasurement(Spot(i), Spot(i + 4), Spot(i + 9));
}

// The engine world and the two stores that the benchmarks share. Members are destroyed in reverse
// order, so the stores are let go before the folder that holds their files.
struct Fixture
{
    Bench::TempFolder folder{"lumivox-decorations-bench-", false};
    BenchToolWorld world;
    ProjectIO::DBAccessor store;
    ProjectIO::DBAccessor anchorStore;
    // Stays false unless the world opened and both managers, the renderer and the camera exist, so
    // the benchmarks dereference those pointers without testing them again.
    bool ready = false;

    Fixture()
    {
        if (!world.Open())
            return;
        // Two separate stores, so that the manager's writes and the bare loop's writes never meet
        // in one set of keys.
        store = Bench::OpenStore(folder.path / "meta");
        anchorStore = Bench::OpenStore(folder.path / "anchor");
        ready = world.project->GetDecoratorToolManager() != nullptr &&
                world.project->GetMeasuringToolManager() != nullptr && world.core->GetGeometryRenderer() != nullptr &&
                world.core->GetCamera() != nullptr;
    }
    // Releases the core first, while the stores and the folder still exist, because the member
    // destructors run only after this body.
    ~Fixture() { world.core.reset(); }
};

// A macro rather than a function, because its return has to leave the benchmark that uses it. It
// also declares the pointer under the name given.
#define REQUIRE_FIXTURE(f)                                                                                             \
    Fixture* f = SharedFixture<Fixture>(state, "no GL context or project");                                            \
    if (f == nullptr)                                                                                                  \
        return;

// Records are written (the bench world shows a demonstration, which stores nothing) for the
// length of one benchmark.
struct StoreWrites
{
    StoreWrites() { ConfigManager::m_variables.SetBoolVariable("demoMode", false); }
    // Sets the flag to true rather than to a remembered value, so this relies on the world having
    // been in demonstration mode before. As a destructor it also runs on an early return.
    ~StoreWrites() { ConfigManager::m_variables.SetBoolVariable("demoMode", true); }
};

void BM_AddDecorations(benchmark::State& state)
{
    REQUIRE_FIXTURE(f);
    StoreWrites writes;
    DecoratorToolManager& manager = *f->world.project->GetDecoratorToolManager();
    // Points the manager at the fixture's own store, beside which the bare loop's anchorStore is
    // measured.
    manager.InjectDB(f->store);
    ProjectIO::DBAccessor& bare = f->anchorStore;
    double managerSeconds = 0, bareSeconds = 0;
    for (auto _ : state)
    {
        // Cleared before the clock starts, so each iteration adds to empty lists and the cost of
        // removal is not counted.
        manager.ClearArrows();
        manager.ClearBoxes();
        auto start = Clock::now();
        AddDecorations(manager);
        // The null renderer and project keep drawing out of the figure. The call stays inside the
        // timed span because the additions leave part of their work to it.
        manager.Update(nullptr, nullptr, 0.0f);
        managerSeconds += Bench::Seconds(Clock::now() - start);

        start = Clock::now();
        // Each arrow costs three writes: the record, the count and the next id. With the boxes,
        // that makes 6,000 SetValue calls per iteration. The keys are the same every time, so
        // later iterations overwrite the records of the first.
        for (int i = 0; i < Arrows; ++i)
        {
            DecoratorToolManager::Arrow arrow;
            arrow.id = i;
            arrow.a = glm::vec4(Spot(i), 1.0f);
            arrow.b = glm::vec4(Spot(i + 7), 1.0f);
            arrow.length = glm::distance(Spot(i), Spot(i + 7));
            bare.SetValue(bare.ScopedKey("arrowDecorations::" + std::to_string(i)), arrow);
            // Ids start at 0, so after arrow i both the count and the next free id are i + 1:
            // arrow 0 writes 1 twice.
            bare.SetValue(bare.ScopedKey("m_arrow_count"), i + 1);
            bare.SetValue(bare.ScopedKey("m_next_arrow_id"), i + 1);
        }
        for (int i = 0; i < Boxes; ++i)
        {
            DecoratorToolManager::Box box;
            box.id = i;
            box.min = glm::vec4(Spot(i), 1.0f);
            box.max = glm::vec4(Spot(i) + 0.02f, 1.0f);
            bare.SetValue(bare.ScopedKey("boxDecorations::" + std::to_string(i)), box);
            bare.SetValue(bare.ScopedKey("m_box_count"), i + 1);
            bare.SetValue(bare.ScopedKey("m_next_box_id"), i + 1);
        }
        bareSeconds += Bench::Seconds(Clock::now() - start);
    }
    // The fixture is shared, so the lists are emptied for whichever benchmark runs next.
    // StoreWrites is still in force here, as it ends with the function.
    manager.ClearArrows();
    manager.ClearBoxes();
    Bench::ReportRatio(state, "manager", managerSeconds, "bare", bareSeconds);
}
BENCHMARK(BM_AddDecorations)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_AddMeasurements(benchmark::State& state)
{
    REQUIRE_FIXTURE(f);
    StoreWrites writes;
    MeasuringToolManager& manager = *f->world.project->GetMeasuringToolManager();
    manager.InjectDB(f->store);
    ProjectIO::DBAccessor& bare = f->anchorStore;
    double managerSeconds = 0, bareSeconds = 0;
    for (auto _ : state)
    {
        // Both lists are emptied outside the timed span, so that every iteration starts from the
        // same state.
        manager.ClearDistanceMeasurements();
        manager.ClearAngleMeasurements();
        auto start = Clock::now();
        AddMeasurements(manager);
        manager.Update(nullptr, nullptr, nullptr);
        managerSeconds += Bench::Seconds(Clock::now() - start);

        start = Clock::now();
        for (int i = 0; i < Distances; ++i)
        {
            const glm::vec3 points[3] = {Spot(i), Spot(i + 3), Spot(i + 5)};
            float total = 0.0f;
            for (int a = 0; a < 3; ++a)
            {
                // The running total sums the per-anchor distances 0, 0.01 and 0.02, so the three
                // anchors store totals of 0, 0.01 and 0.03.
                total += 0.01f * float(a);
                // Measurements and anchors are both numbered from 1, so the keys run from
                // "distanceMeasurements::1::1" to "distanceMeasurements::1000::3".
                bare.SetValue(bare.ScopedKey("distanceMeasurements::" + std::to_string(i + 1) + "::" + std::to_string(a + 1)),
                              MeasuringToolManager::Anchor{points[a], 0.01f * float(a), total});
            }
            // Written once per measurement, after its anchors. That makes four writes for each
            // distance and, with two for each angle below, 4,400 per iteration.
            bare.SetValue(bare.ScopedKey("numberOfMeasurements"), int32_t(i + 1));
        }
        for (int i = 0; i < Angles; ++i)
        {
            const glm::vec3 a = Spot(i), b = Spot(i + 4), c = Spot(i + 9);
            // The middle point b comes first in the record, while ComputeAngle takes the points in
            // the order they were added. The angle is worked out inside the timed span, so the
            // bare side pays for it too.
            bare.SetValue(bare.ScopedKey("angleMeasurements::" + std::to_string(i + 1)),
                          MeasuringToolManager::AngleAnchor{b, a, c, MeasuringToolManager::ComputeAngle(a, b, c)});
            bare.SetValue(bare.ScopedKey("numberOfAngles"), int32_t(i + 1));
        }
        bareSeconds += Bench::Seconds(Clock::now() - start);
    }
    // The measurements of the last iteration stay in the manager; BM_DrawMeasurements clears them
    // before adding its own.
    Bench::ReportRatio(state, "manager", managerSeconds, "bare", bareSeconds);
}
BENCHMARK(BM_AddMeasurements)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Ends a frame for either side. glFinish waits until the GPU is done, so drawing time is charged
// to the side that caused it. Clearing afterwards lets the other side start with an empty renderer
// instead of drawing the previous geometry again.
void DrawAndClear(Fixture& f)
{
    GeometryRenderer& renderer = *f.world.core->GetGeometryRenderer();
    renderer.Draw(*f.world.core->GetCamera());
    glFinish();
    renderer.Clear(false);
}

void BM_DrawDecorations(benchmark::State& state)
{
    REQUIRE_FIXTURE(f);
    VoxelProject* project = f->world.project;
    DecoratorToolManager& manager = *project->GetDecoratorToolManager();
    // No StoreWrites here: the additions are only set-up, so the world stays in demonstration mode
    // and they are not stored.
    manager.ClearArrows();
    manager.ClearBoxes();
    AddDecorations(manager);
    // The frame after the additions publishes them; the frames measured draw.
    manager.Update(nullptr, nullptr, 0.0f);
    // Copies taken once, so the bare loop walks plain vectors and does not call the manager while
    // it is timed.
    const std::vector<DecoratorToolManager::Arrow> arrows = manager.GetArrowContainer();
    const std::vector<DecoratorToolManager::Box> boxes = manager.GetBoxContainer();
    GeometryRenderer& renderer = *f->world.core->GetGeometryRenderer();
    // Drops anything an earlier user left in the renderer, which would otherwise be drawn in the
    // manager's first timed frame.
    renderer.Clear(false);
    double managerSeconds = 0, bareSeconds = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        manager.Update(&renderer, project, 0.016f);
        DrawAndClear(*f);
        managerSeconds += Bench::Seconds(Clock::now() - start);

        start = Clock::now();
        for (const DecoratorToolManager::Arrow& arrow : arrows)
        {
            const glm::vec3 a(arrow.a), b(arrow.b);
            // The head's base lies a third of the way from a to b, so the tip is at a: with a at 0
            // and b at 0.1 along an axis, the base is at 0.033.
            const glm::vec3 head = a + 0.33f * (b - a);
            const glm::ivec4 c = arrow.color;
            renderer.AddVertex(a, arrow.aRadius, c.r, c.g, c.b, c.a);
            // Two vertices share the head's base with different radii. The first ends the head at
            // 1.75 times the shaft's radius and the second drops straight to the shaft, giving the
            // step between them.
            renderer.AddVertex(head, 1.75f * arrow.bRadius, c.r, c.g, c.b, c.a);
            renderer.AddVertex(head, arrow.bRadius, c.r, c.g, c.b, c.a);
            renderer.AddVertex(b, arrow.bRadius, c.r, c.g, c.b, c.a);
            // Closes this arrow's run of vertices, so that the next arrow is not joined to its
            // end.
            renderer.EndCylinders();
        }
        // A new sync object each frame, so nothing carries over from the boxes of the previous
        // iteration.
        UserGeometrySync local;
        for (const DecoratorToolManager::Box& box : boxes)
            renderer.DrawWireBox(&local, glm::vec3(box.min), glm::vec3(box.max), glm::mat4(1.0f), -1.0f,
                                 box.edgeRadius * 0.5f, box.color);
        DrawAndClear(*f);
        bareSeconds += Bench::Seconds(Clock::now() - start);
    }
    manager.ClearArrows();
    manager.ClearBoxes();
    Bench::ReportRatio(state, "manager", managerSeconds, "bare", bareSeconds);
}
BENCHMARK(BM_DrawDecorations)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_DrawMeasurements(benchmark::State& state)
{
    REQUIRE_FIXTURE(f);
    VoxelProject* project = f->world.project;
    MeasuringToolManager& manager = *project->GetMeasuringToolManager();
    LabelTextureFactory* labels = f->world.core->GetLabelTextureFactory();
    // Removes whatever BM_AddMeasurements left behind, so the lists hold exactly the 1,000
    // distances and 200 angles added below.
    manager.ClearDistanceMeasurements();
    manager.ClearAngleMeasurements();
    AddMeasurements(manager);
    manager.SetVisible(true);
    // The bare loop draws no scale bar, so the manager must not draw one either. The setting is
    // not put back afterwards.
    ConfigManager::m_variables.SetBoolVariable("scaleBar", false);
    const std::vector<MeasuringToolManager::Measurement> distances = manager.GetDistanceMeasurements();
    const std::vector<MeasuringToolManager::AngleAnchor> angles = manager.GetAngleMeasurements();
    GeometryRenderer& renderer = *f->world.core->GetGeometryRenderer();
    renderer.Clear(false);
    // The first frame makes the labels; the frames measured find them made.
    manager.Update(&renderer, project, labels);
    // Discards the geometry of the label-making frame, so that the first measured frame does not
    // draw it a second time.
    renderer.Clear(false);
    // One label is made before the clock starts and reused throughout, so the bare loop pays for
    // setting textures but not for making them. Without a label factory it is null.
    const SB::TexturePtr label = labels != nullptr ? labels->GetLabel("1.00 um", glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 255.0f), 0,
                                                                      glm::ivec2(75, 15), false)
                                                   : nullptr;
    const float dash = 0.024f, width = 0.001f;
    double managerSeconds = 0, bareSeconds = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        manager.Update(&renderer, project, labels);
        DrawAndClear(*f);
        managerSeconds += Bench::Seconds(Clock::now() - start);

        start = Clock::now();
        // Each angle takes three points, two dashed lines running from the outer points to the
        // middle one, and a label at the middle: 600 points, 400 lines and 200 labels per frame.
        for (const MeasuringToolManager::AngleAnchor& angle : angles)
        {
            for (const glm::vec3& p : {angle.position, angle.ref1, angle.ref2})
                renderer.AddVertex(p, 0.004f, 200, 200, 40, 255);
            renderer.EndPoints();
            renderer.DrawDashedLine(nullptr, angle.ref1, angle.position, dash, width, glm::ivec4(200, 200, 40, 255));
            renderer.DrawDashedLine(nullptr, angle.ref2, angle.position, dash, width, glm::ivec4(200, 200, 40, 255));
            renderer.AddVertex(angle.position, 0.06f, 0, 0, 0, 255);
            // The texture is set between the label's vertex and the call that ends the billboard,
            // so it applies to this label. The second pair is half the first in whole numbers: 49
            // / 2 = 24 and 15 / 2 = 7.
            renderer.SetTexture(label, glm::ivec2(49, 15), glm::ivec2(24, 7));
            renderer.EndBillboards();
        }
        for (const MeasuringToolManager::Measurement& measurement : distances)
        {
            for (const MeasuringToolManager::Anchor& anchor : measurement)
                renderer.AddVertex(anchor.position, 0.004f, 200, 200, 40, 255);
            renderer.EndPoints();
            // Starts at 1 because each line joins an anchor to the one before it, so three anchors
            // give two lines.
            for (size_t a = 1; a < measurement.size(); ++a)
                renderer.DrawDashedLine(nullptr, measurement[a - 1].position, measurement[a].position, dash, width,
                                        glm::ivec4(200, 200, 40, 255));
            // The label sits at the last anchor. back() needs a measurement that is not empty,
            // which holds because AddMeasurements gives each one three anchors.
            renderer.AddVertex(measurement.back().position, 0.09f, 0, 0, 0, 255);
            renderer.SetTexture(label, glm::ivec2(75, 15), glm::ivec2(37, 7));
            renderer.EndBillboards();
        }
        DrawAndClear(*f);
        bareSeconds += Bench::Seconds(Clock::now() - start);
    }
    // Leaves the shared manager without measurements once the timing is over.
    manager.ClearDistanceMeasurements();
    manager.ClearAngleMeasurements();
    Bench::ReportRatio(state, "manager", managerSeconds, "bare", bareSeconds);
}
BENCHMARK(BM_DrawMeasurements)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

BENCHMARK_MAIN();
