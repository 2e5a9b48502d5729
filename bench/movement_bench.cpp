// The shared tool components' per-frame work beside their anchors, in the same run:
// - both hands' DefaultToolScene::Draw with the body highlight on (pose, model, highlight pass
//   twice) beside drawing the same nodes with SB::SceneRenderer bare: the model once and the
//   highlight node twice with the highlight program. Goal: at most 1.2 times the anchor.
// - TeleportComponent::Update while aiming at the floor of the room (its walking area's grid,
//   the ray's dashes, the cross) beside adding the same vertices to the geometry renderer
//   bare. Goal: at most 1.2 times the anchor.
// The geometry renderer is emptied after each iteration in both halves of the second pair.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <pugixml.hpp>

#include "benchcore.h"
#include "geometryrenderer/geometryrenderer.h"
#include "sbframework/camera.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"
#include "sbframework/sbvr/posecontroller.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/defaulttoolscene.h"
#include "toolchain/teleportcomponent.h"
#include "toolchain/toolchaintool.h"
#include "vrwidgets/roommanager.h"

namespace
{

constexpr const char* MODEL = R"(<component class="DefaultToolScene"><handlePrimary>
  <parameter name="viveModel" type="string" value="models/Controllers/vive_controller.bdae"/>
  <MovingParts><part>
    <parameter name="node" type="string" value="trigger"/>
    <parameter name="scale" type="float" value="0.35"/>
    <parameter name="transformType" type="string" value="rotate"/>
    <parameter name="axis" type="vec3" value="1 0 0"/>
    <parameter name="input" type="string" value="axis1"/>
  </part></MovingParts></handlePrimary></component>)";

struct Hands
{
    SB::HeadlessGLContext context;
    std::unique_ptr<SB::FBO> target;
    std::unique_ptr<Core> core;
    std::unique_ptr<ToolchainTool> tools[2];
    DefaultToolScene* scenes[2] = {nullptr, nullptr};
    SB::Camera camera;
    bool ok = false;
    Hands()
    {
        ok = OpenBenchCore(context, target, core, 256);
        if (!ok)
            return;
        pugi::xml_document document;
        document.load_string(MODEL);
        for (int hand = 0; hand < 2; ++hand)
        {
            tools[hand] = std::make_unique<ToolchainTool>(core.get(), "bench");
            auto controller = std::make_shared<SB::VR::PoseController>();
            controller->SetPosition(glm::vec3(hand == 0 ? -0.2f : 0.2f, 0.3f, 1.0f));
            controller->SetRightHand(hand == 1);
            tools[hand]->m_controller = controller;
            scenes[hand] = tools[hand]->AddComponent<DefaultToolScene>();
            scenes[hand]->Configure(document.child("component"));
            scenes[hand]->SetMaterialFactory(core->GetMaterialFactory());
            scenes[hand]->Initialise(hand == 1);
            scenes[hand]->SetBodyHighlight(true);
        }
        camera.SetFieldOfView(60.0f, 1.0f);
        camera.SetNearFar(0.05f, 10.0f);
        camera.SetUp(glm::vec3(0, 0, 1));
        camera.SetPosition(glm::vec3(0.0f, -0.5f, 1.2f));
        camera.LookAt(glm::vec3(0.0f, 0.3f, 1.0f));
        camera.UpdateProjection();
        target->Bind();
        glViewport(0, 0, 256, 256);
        glEnable(GL_DEPTH_TEST);
    }
};

void BM_DefaultToolSceneDrawBothHands(benchmark::State& state)
{
    Hands hands;
    if (!hands.ok)
    {
        state.SkipWithError("no headless context");
        return;
    }
    SB::SceneRenderer renderer;
    // The first pass builds the highlight program; the anchor builds it before its loop too.
    for (DefaultToolScene* scene : hands.scenes)
        scene->Draw(renderer, &hands.camera);
    for (auto _ : state)
    {
        for (DefaultToolScene* scene : hands.scenes)
            scene->Draw(renderer, &hands.camera);
        glFinish();
    }
}
BENCHMARK(BM_DefaultToolSceneDrawBothHands)->Unit(benchmark::kMicrosecond);

void BM_DefaultToolSceneAnchorBareRenderer(benchmark::State& state)
{
    Hands hands;
    if (!hands.ok)
    {
        state.SkipWithError("no headless context");
        return;
    }
    SB::Shader* highlight = SB::ShaderManager::GetInstance().GetShader("HighlightedSurface.fs", "HighlightedSurface.vs");
    SB::SceneRenderer renderer;
    SB::SceneRenderer highlightRenderer;
    for (auto _ : state)
    {
        for (DefaultToolScene* scene : hands.scenes)
        {
            SB::SceneNode& root = *scene->GetControllerModel();
            highlightRenderer.AddNode(*root.FindChild("body_highlight"));
            highlight->Use();
            SB::SetUniform(highlight, "u_mode", 1.0f);
            highlightRenderer.DrawWithShader(hands.camera, *highlight, false);
            SB::SetUniform(highlight, "u_mode", 0.0f);
            highlightRenderer.DrawWithShader(hands.camera, *highlight, true);
            renderer.AddNode(root);
            renderer.Draw(hands.camera);
        }
        glFinish();
    }
}
BENCHMARK(BM_DefaultToolSceneAnchorBareRenderer)->Unit(benchmark::kMicrosecond);

struct Aim
{
    Hands hands;
    TeleportComponent* teleport = nullptr;
    bool ok = false;
    Aim()
    {
        if (!hands.ok)
            return;
        // The right hand points 45 degrees down at the floor ahead.
        auto& controller = static_cast<SB::VR::PoseController&>(*hands.tools[1]->m_controller);
        controller.SetOrientation(glm::rotate(glm::mat4(1.0f), glm::radians(-15.0f), glm::vec3(1, 0, 0)));
        teleport = hands.tools[1]->AddComponent<TeleportComponent>();
        teleport->Press();
        ok = true;
    }
};

void BM_TeleportUpdate(benchmark::State& state)
{
    Aim aim;
    if (!aim.ok)
    {
        state.SkipWithError("no headless context");
        return;
    }
    GeometryRenderer& geometry = *aim.hands.core->GetGeometryRenderer();
    for (auto _ : state)
    {
        aim.teleport->Update(0.0f);
        geometry.Clear(false);
    }
    const RoomManager& room = *aim.hands.core->GetRoom();
    const glm::vec3 area = room.GetMaxWalkingArea() - room.GetMinWalkingArea();
    state.counters["area_m2"] = double(area.x * area.y);
}
BENCHMARK(BM_TeleportUpdate);

void BM_TeleportAnchorBareVertices(benchmark::State& state)
{
    Aim aim;
    if (!aim.ok)
    {
        state.SkipWithError("no headless context");
        return;
    }
    GeometryRenderer& geometry = *aim.hands.core->GetGeometryRenderer();
    // The vertices one update adds, in their runs, recorded once.
    aim.teleport->Update(0.0f);
    const std::vector<GeometryRenderer::Vertex> vertices = geometry.GetVertices();
    const std::vector<int32_t> lines = geometry.GetLines();
    geometry.Clear(false);
    for (auto _ : state)
    {
        // Every line run is two vertices but the outline (five): add them two by two.
        for (size_t v = 0; v + 1 < vertices.size(); v += 2)
        {
            const GeometryRenderer::Vertex& a = vertices[v];
            const GeometryRenderer::Vertex& b = vertices[v + 1];
            geometry.AddVertex(a.position, a.size, a.color[0], a.color[1], a.color[2], a.color[3]);
            geometry.AddVertex(b.position, b.size, b.color[0], b.color[1], b.color[2], b.color[3]);
            geometry.EndLines();
        }
        geometry.Clear(false);
    }
    state.counters["vertices"] = double(vertices.size());
    benchmark::DoNotOptimize(lines.size());
}
BENCHMARK(BM_TeleportAnchorBareVertices);

} // namespace

BENCHMARK_MAIN();
