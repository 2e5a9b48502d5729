// Frame time of model drawing through SB::SceneRenderer on the headless context (Mesa's
// llvmpipe here, so the figures include the software rasteriser): N cubes as N proxies, one
// proxy drawing N instances, and, as the anchor, a bare glDrawElementsInstanced of the same
// buffers with the same program in the same run. Each iteration ends with glFinish, so the
// GPU work of the frame is inside the time; the target is small (64 x 64) to keep the fill
// cost low beside the per-draw cost.

#include <benchmark/benchmark.h>

#include "benchgl.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbscene/imesh.h"
#include "sbframework/sbscene/materialfactory.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbscene/scene.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"

namespace
{

constexpr int SIZE = 64;

// The context, the target, the camera and the cube model, made once for the program.
struct World
{
    SB::HeadlessGLContext context;
    std::unique_ptr<SB::FBO> target;
    SB::Camera camera;
    std::unique_ptr<MaterialFactory> factory;
    std::unique_ptr<SB::SceneNode> cube;
    bool ready = false;

    World()
    {
        if (!OpenBenchGL(context))
            return;
        target = std::make_unique<SB::FBO>();
        target->Init(SIZE, SIZE, true, false, true, true);
        camera.SetFieldOfView(60.0f, 1.0f);
        camera.SetNearFar(0.1f, 100.0f);
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera.SetPosition(glm::vec3(0.0f, -40.0f, 0.0f));
        camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        camera.UpdateProjection();
        factory = std::make_unique<MaterialFactory>();
        factory->LoadMaterialList();
        SB::Scene scene;
        scene.SetMaterialFactory(factory.get());
        cube.reset(scene.LoadModel("models/Shapes/Cube.bdae", false));
        cube->UploadMeshes(true);
        ready = cube->FindChild("Cube") != nullptr;
    }

    SB::SceneNode& CubeNode() { return *cube->FindChild("Cube"); }

    void BeginFrame()
    {
        target->Bind();
        glViewport(0, 0, SIZE, SIZE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
    }
};

// Pixels of the target that a frame covered (alpha above 0): reported beside each figure, so
// that every variant is seen to draw the same picture.
double CoveredPixels(World& world)
{
    std::vector<uint8_t> pixels(size_t(SIZE) * SIZE * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, world.target->GetFramebuffer());
    glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    int covered = 0;
    for (size_t i = 3; i < pixels.size(); i += 4)
        covered += pixels[i] > 0 ? 1 : 0;
    return double(covered);
}

World& GetWorld()
{
    static World world;
    return world;
}

// N places on a grid in front of the camera, small cubes.
std::vector<glm::mat4> Placements(int count)
{
    std::vector<glm::mat4> matrices;
    const int side = int(std::ceil(std::sqrt(double(count))));
    for (int i = 0; i < count; ++i)
    {
        const glm::vec3 at(float(i % side) - side * 0.5f, 0.0f, float(i / side) - side * 0.5f);
        matrices.push_back(glm::scale(glm::translate(glm::mat4(1.0f), at * 0.6f), glm::vec3(0.3f)));
    }
    return matrices;
}

void BM_ProxiesOneEach(benchmark::State& state)
{
    World& world = GetWorld();
    if (!world.ready)
    {
        state.SkipWithError("no headless context or cube model");
        return;
    }
    const int count = int(state.range(0));
    // One root with N children, each a copy of the cube's proxy at its own place.
    SB::SceneNode root("root", false);
    const SB::RenderProxy& proxy = world.CubeNode().GetProxies().at(0);
    const std::vector<glm::mat4> places = Placements(count);
    for (int i = 0; i < count; ++i)
    {
        auto* node = new SB::SceneNode("cube", &root);
        node->GetProxies().push_back(proxy);
        node->GetLocalMatrices().front() = places[size_t(i)];
        root.AddChild(node);
    }
    SB::SceneRenderer renderer;
    for (auto _ : state)
    {
        world.BeginFrame();
        renderer.AddNode(root).Draw(world.camera);
        glFinish();
    }
    state.counters["covered"] = CoveredPixels(world);
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_OneProxyManyInstances(benchmark::State& state)
{
    World& world = GetWorld();
    if (!world.ready)
    {
        state.SkipWithError("no headless context or cube model");
        return;
    }
    const int count = int(state.range(0));
    SB::SceneNode& node = world.CubeNode();
    const std::vector<glm::mat4> places = Placements(count);
    const std::vector<glm::vec4> colours(size_t(count), glm::vec4(0.8f, 0.5f, 0.2f, 1.0f));
    node.GetLocalMatrices().assign(size_t(count), glm::mat4(1.0f));
    SB::IMesh& mesh = *node.GetProxies().at(0).GetMesh();
    SB::SceneRenderer renderer;
    for (auto _ : state)
    {
        world.BeginFrame();
        // The owner respecifies its instances every frame.
        mesh.SetInstanceCount(count);
        mesh.SetInstanceMatrices(places.data());
        mesh.SetInstanceColors(colours.data());
        mesh.UploadInstanceColors();
        mesh.UploadInstanceMatrices();
        renderer.AddNode(node).Draw(world.camera);
        glFinish();
    }
    node.GetLocalMatrices().assign(1, glm::mat4(1.0f));
    state.counters["covered"] = CoveredPixels(world);
    state.SetItemsProcessed(state.iterations() * count);
}

// The anchor: the cube's buffers and program, instance data uploaded, one instanced draw.
void BM_BareInstancedDraw(benchmark::State& state)
{
    World& world = GetWorld();
    if (!world.ready)
    {
        state.SkipWithError("no headless context or cube model");
        return;
    }
    const int count = int(state.range(0));
    const SB::RenderProxy& proxy = world.CubeNode().GetProxies().at(0);
    auto* mesh = dynamic_cast<SB::Mesh*>(proxy.GetMesh().get());
    SB::Shader& shader = *proxy.GetMaterialInstance()->GetShader();
    const std::vector<glm::mat4> places = Placements(count);
    const std::vector<glm::vec4> colours(size_t(count), glm::vec4(0.8f, 0.5f, 0.2f, 1.0f));
    SB::GPUBuffer& buffer = mesh->GetGPUBuffer();
    const glm::mat4 viewProjection = world.camera.GetProjectionMatrix() * world.camera.GetViewMatrix();
    for (auto _ : state)
    {
        world.BeginFrame();
        DrawInstancesBare(shader, buffer, viewProjection, colours.data(), places.data(), count);
        glFinish();
    }
    SB::Shader::ResetCurrentProgram();
    state.counters["covered"] = CoveredPixels(world);
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_ProxiesOneEach)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneProxyManyInstances)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInstancedDraw)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
