// The tool framework's hot paths beside their anchors, in the same run:
// - one press through ToolchainTool::DispatchInput of a tool of eight components (three
//   "always", five "queue", none consuming) beside a bare loop making the same eight virtual
//   calls. Goal: at most 1.5 times the anchor's time.
// - ToolchainTool::GetComponent<T> beside reading a plain vector at an index. Goal: 2 times.
// - a frame's Toolchain::Update and NonGUIDraw with 32 other users' hands in the shared world
//   state (headless context, scripted-free: the fake controller poses each remote tool) beside
//   the plain drawing of the same: their 64 matrices and names read from the world state and
//   the same hand models (the remote tools' loaded nodes, meshes and materials) drawn at those
//   poses with a bare SB::SceneRenderer, one draw per hand, no tool framework. Goal: 1.5 times
//   that anchor. The old anchor, reading the matrices and names alone, stays as a counter of
//   scale (most of either frame is the driver's work for the draws).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "benchcore.h"
#include "geometryrenderer/geometryrenderer.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/camera.h"
#include "sbframework/framestats.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "statesync/worldstate.h"
#include "toolchain/defaulttoolscene.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolchaintool.h"

namespace
{

template <int N> class Counting : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    bool OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button) override
    {
        count += button;
        return false;
    }
    int64_t count = 0;
};

struct EightTool
{
    ToolchainTool tool{nullptr, "bench"};
    std::vector<ToolComponent*> plain;
    EightTool()
    {
        Add(tool.AddComponent<Counting<0>>(), ToolComponent::IM_ALWAYS, 0);
        Add(tool.AddComponent<Counting<1>>(), ToolComponent::IM_ALWAYS, 0);
        Add(tool.AddComponent<Counting<2>>(), ToolComponent::IM_ALWAYS, 0);
        Add(tool.AddComponent<Counting<3>>(), ToolComponent::IM_QUEUE, 5);
        Add(tool.AddComponent<Counting<4>>(), ToolComponent::IM_QUEUE, 4);
        Add(tool.AddComponent<Counting<5>>(), ToolComponent::IM_QUEUE, 3);
        Add(tool.AddComponent<Counting<6>>(), ToolComponent::IM_QUEUE, 2);
        Add(tool.AddComponent<Counting<7>>(), ToolComponent::IM_QUEUE, 1);
        tool.RebuildDispatchList();
    }
    void Add(ToolComponent* component, ToolComponent::InputMode mode, int priority)
    {
        component->m_inputMode = mode;
        component->m_priority = priority;
        plain.push_back(component);
    }
};

void BM_DispatchInput(benchmark::State& state)
{
    EightTool eight;
    const SB::VR::IControllerPtr controller;
    for (auto _ : state)
    {
        // As the toolchain builds it: a function that keeps the event's values.
        const bool consumed = eight.tool.DispatchInput(
            [controller, other = controller, button = 4](ToolComponent& component) {
                return component.OnButtonPress(controller, other, button);
            });
        benchmark::DoNotOptimize(consumed);
    }
}
BENCHMARK(BM_DispatchInput);

void BM_DispatchAnchorBareLoop(benchmark::State& state)
{
    EightTool eight;
    const SB::VR::IControllerPtr controller;
    for (auto _ : state)
    {
        bool consumed = false;
        for (ToolComponent* component : eight.plain)
            consumed = component->OnButtonPress(controller, controller, 4) || consumed;
        benchmark::DoNotOptimize(consumed);
    }
}
BENCHMARK(BM_DispatchAnchorBareLoop);

void BM_GetComponent(benchmark::State& state)
{
    EightTool eight;
    for (auto _ : state)
        benchmark::DoNotOptimize(eight.tool.GetComponent<Counting<5>>());
}
BENCHMARK(BM_GetComponent);

void BM_GetComponentAnchorVectorIndex(benchmark::State& state)
{
    EightTool eight;
    const size_t index = size_t(ToolComponent::GetRoleId<Counting<5>>());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(index);
        benchmark::DoNotOptimize(eight.tool.m_components[index].get());
    }
}
BENCHMARK(BM_GetComponentAnchorVectorIndex);

struct Room
{
    SB::HeadlessGLContext context;
    std::unique_ptr<SB::FBO> target;
    std::unique_ptr<Core> core;
    std::shared_ptr<Toolchain> toolchain;
    bool ok = false;
    Room()
    {
        ok = OpenBenchCore(context, target, core, 256);
        if (!ok)
            return;
        toolchain = std::make_shared<Toolchain>(core.get());
        toolchain->Init();
        using WS = StateSync::WorldState;
        WS& world = *core->GetWorldState();
        std::vector<std::string> names(WS::USER_SLOT_COUNT, "transformTool");
        world.SetSection(WS::SECTION_FIRST_TOOL_NAMES, names);
        world.SetSection(WS::SECTION_SECOND_TOOL_NAMES, names);
        for (uint32_t slot = 0; slot < uint32_t(WS::USER_SLOT_COUNT); ++slot)
        {
            const glm::mat4 hand = glm::translate(glm::mat4(1.0f), glm::vec3(0.1f * float(slot), 1.0f, 1.0f));
            world.SetBlockValue(WS::StateBlock::FIRST_HAND_TRANSFORMS + 64u * slot, hand);
            world.SetBlockValue(WS::StateBlock::SECOND_HAND_TRANSFORMS + 64u * slot, hand);
            world.SetBlockValue(WS::StateBlock::HEAD_TRANSFORMS + 64u * slot,
                                glm::translate(glm::mat4(1.0f), glm::vec3(0.1f * float(slot), 5.0f, 1.6f)));
        }
        MultiplayerClient& client = *core->GetMultiplayerClient();
        client.SetState(MultiplayerClient::STATE_PAUSED); // drawn, nothing published
        client.SetUserId(40);
        client.SetClientSlots(0xffffffffu);
    }
    // False, the benchmark skipped, where this machine cannot make the context.
    bool Ready(benchmark::State& state)
    {
        if (!ok)
            state.SkipWithError("no headless context");
        return ok;
    }
};

// The GL draw calls of one more frame, counted beside the time so the two drawing loops can be
// seen to draw the same.
template <class Frame> double DrawCallsOf(Frame&& frame)
{
    SB::FrameStats& stats = SB::FrameStats::GetInstance();
    stats.EndFrame(0.016f);
    frame();
    stats.EndFrame(0.016f);
    return double(stats.GetDrawCalls());
}

void BM_RemoteHandsFrame(benchmark::State& state)
{
    Room room;
    if (!room.Ready(state))
        return;
    const auto frame = [&room] {
        room.toolchain->Update(0.016f);
        room.toolchain->NonGUIDraw(room.core->GetCamera());
        // The frame empties the line and cylinder batches the hands' overlays add.
        room.core->GetGeometryRenderer()->Clear(false);
        glFinish();
    };
    for (auto _ : state)
        frame();
    state.counters["hands"] = double(room.toolchain->GetDrawnRemoteHands().size());
    state.counters["draws"] = DrawCallsOf(frame);
}
BENCHMARK(BM_RemoteHandsFrame);

// The same hands drawn the plain way: each pose read from the world state is put on the root of
// the hand's model (the nodes the remote tool loaded, with their hidden parts) and the model is
// queued and drawn with a renderer of its own. "draws" counts the GL draw calls of a frame in
// both loops.
void BM_RemoteHandsAnchorPlainDraw(benchmark::State& state)
{
    Room room;
    if (!room.Ready(state))
        return;
    using WS = StateSync::WorldState;
    const WS& world = *room.core->GetWorldState();
    std::shared_ptr<SB::SceneNode> models[2];
    for (int hand = 0; hand < 2; ++hand)
    {
        const std::shared_ptr<ToolchainTool> tool =
            room.toolchain->GetToolFactory().GetRemoteTool(Toolchain::DEFAULT_TOOL, hand == 1);
        const DefaultToolScene* scene = tool != nullptr ? tool->GetComponent<DefaultToolScene>() : nullptr;
        models[hand] = scene != nullptr ? scene->GetModel().root : nullptr;
        if (models[hand] == nullptr)
        {
            state.SkipWithError("no remote hand model");
            return;
        }
        // As the frame shows another user's hand: without the tool's indicator.
        if (scene->GetModel().indicator != nullptr)
            scene->GetModel().indicator->SetVisible(false);
    }
    const uint32_t handOffsets[2] = {WS::StateBlock::FIRST_HAND_TRANSFORMS, WS::StateBlock::SECOND_HAND_TRANSFORMS};
    const SB::Camera& camera = *room.core->GetCamera();
    SB::SceneRenderer renderer;
    size_t drawn = 0;
    const auto frame = [&] {
        std::vector<std::string> names[2];
        world.GetSection(WS::SECTION_FIRST_TOOL_NAMES, names[0]);
        world.GetSection(WS::SECTION_SECOND_TOOL_NAMES, names[1]);
        drawn = 0;
        for (uint32_t slot = 0; slot < uint32_t(WS::USER_SLOT_COUNT); ++slot)
            for (int hand = 0; hand < 2; ++hand)
            {
                if (names[hand][slot].empty())
                    continue;
                SB::SceneNode& root = *models[hand];
                root.GetLocalMatrices().front() = world.GetBlockValue<glm::mat4>(handOffsets[hand] + 64u * slot);
                root.MarkDirty();
                renderer.AddNode(root);
                renderer.Draw(camera);
                ++drawn;
            }
        glFinish();
    };
    for (auto _ : state)
        frame();
    state.counters["hands"] = double(drawn);
    state.counters["draws"] = DrawCallsOf(frame);
}
BENCHMARK(BM_RemoteHandsAnchorPlainDraw);

void BM_RemoteHandsAnchorReadWorldState(benchmark::State& state)
{
    Room room;
    if (!room.Ready(state))
        return;
    using WS = StateSync::WorldState;
    const WS& world = *room.core->GetWorldState();
    for (auto _ : state)
    {
        std::vector<std::string> first, second;
        world.GetSection(WS::SECTION_FIRST_TOOL_NAMES, first);
        world.GetSection(WS::SECTION_SECOND_TOOL_NAMES, second);
        glm::mat4 sum(0.0f);
        for (uint32_t slot = 0; slot < uint32_t(WS::USER_SLOT_COUNT); ++slot)
        {
            sum += world.GetBlockValue<glm::mat4>(WS::StateBlock::FIRST_HAND_TRANSFORMS + 64u * slot);
            sum += world.GetBlockValue<glm::mat4>(WS::StateBlock::SECOND_HAND_TRANSFORMS + 64u * slot);
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(first.size() + second.size());
    }
}
BENCHMARK(BM_RemoteHandsAnchorReadWorldState);

} // namespace

BENCHMARK_MAIN();
