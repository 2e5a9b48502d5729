// A frame of 10,000 queued spheres through PrimativeMeshRenderer (add, draw, clear) on the
// headless context (Mesa's llvmpipe, so the software rasteriser is inside the figures),
// beside the anchor: one glDrawElementsInstanced of the same sphere buffers with the same
// program and the same instance data, in the same run. Each iteration ends with glFinish.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "primativemeshrenderer/primativemeshrenderer.h"
#include "benchfixture.h"
#include "benchcore.h"
#include "benchgl.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbscene/gpubuffer.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"

namespace
{

// The target is square, which the aspect ratio of 1 given to the camera relies on.
constexpr int SIZE = 64;
constexpr int COUNT = 10000;

// Members are destroyed in reverse order, so the core and then the target go while the context
// still exists. Keep the context declared first.
struct World
{
    SB::HeadlessGLContext context;
    std::unique_ptr<SB::FBO> target;
    std::unique_ptr<Core> core;
    std::vector<glm::mat4> places;
    std::vector<glm::vec4> colours;
    bool ready = false;

    // Leaves ready false when the core cannot be opened or the sphere model is not there.
    World()
    {
        if (!OpenBenchCore(context, target, core, SIZE))
            return;
        SB::Camera& camera = *core->GetCamera();
        camera.SetFieldOfView(60.0f, 1.0f);
        camera.SetNearFar(0.1f, 200.0f);
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        // The camera looks along +y at the plane y = 0, 80 units away and inside the near and far
        // range. A 60 degree field shows about 80 * tan(30) = 46 units to each side, and the grid
        // reaches at most 40 from the centre, so the sphere centres are all in view.
        camera.SetPosition(glm::vec3(0.0f, -80.0f, 0.0f));
        camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        camera.UpdateProjection();
        // Rounding up keeps the grid big enough for a count that is not a perfect square; 10000
        // gives 100 per side.
        const int side = int(std::ceil(std::sqrt(double(COUNT))));
        for (int i = 0; i < COUNT; ++i)
        {
            const glm::vec3 at(float(i % side) - side * 0.5f, 0.0f, float(i / side) - side * 0.5f);
            // The scale stands to the right of the translation, so it shrinks the sphere and not
            // its position. Sphere 250 is at column 50, row 2: (0, 0, -48), which becomes (0, 0,
            // -38.4) after the factor 0.8.
            places.push_back(glm::scale(glm::translate(glm::mat4(1.0f), at * 0.8f), glm::vec3(0.3f)));
            colours.emplace_back(float(i % 7) / 7.0f, 0.5f, 0.2f, 1.0f);
        }
        PrimativeMeshRenderer* spheres = core->GetInstancedMeshRenderer();
        // BM_BareInstancedDraw follows this same chain of pointers without testing it again, so a
        // fixture that is ready must have passed all three checks.
        ready = spheres != nullptr && spheres->GetModel() != nullptr &&
                spheres->GetModel()->FindChild("Sphere") != nullptr;
    }

    // Both benchmarks call this in every iteration, so each frame starts from the same target,
    // viewport, depth and culling state whichever benchmark ran before.
    void BeginFrame()
    {
        target->Bind();
        glViewport(0, 0, SIZE, SIZE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
    }
};

void BM_QueuedSpheresFrame(benchmark::State& state)
{
    World* world = SharedFixture<World>(state, "no headless context or sphere model");
    if (world == nullptr)
        return;
    PrimativeMeshRenderer& spheres = *world->core->GetInstancedMeshRenderer();
    SB::SceneRenderer renderer;
    for (auto _ : state)
    {
        world->BeginFrame();
        // Queuing is part of the timed frame, 10000 calls each time, whereas the anchor hands over
        // its arrays whole.
        for (int i = 0; i < COUNT; ++i)
            spheres.AddSphere(world->places[size_t(i)], world->colours[size_t(i)]);
        spheres.Draw(renderer);
        spheres.Clear();
        // GL calls may return before the drawing is done; waiting here charges the rasterising to
        // the iteration that asked for it.
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}

// The anchor: the sphere's buffers and program, the instance data uploaded, one draw.
void BM_BareInstancedDraw(benchmark::State& state)
{
    World* world = SharedFixture<World>(state, "no headless context or sphere model");
    if (world == nullptr)
        return;
    const SB::RenderProxy& proxy = world->core->GetInstancedMeshRenderer()->GetModel()->FindChild("Sphere")->GetProxies().at(0);
    auto* mesh = dynamic_cast<SB::Mesh*>(proxy.GetMesh().get());
    SB::Shader& shader = *proxy.GetMaterialInstance()->GetShader();
    SB::GPUBuffer& buffer = mesh->GetGPUBuffer();
    const SB::Camera& camera = *world->core->GetCamera();
    // Computed once, as the camera does not move between frames.
    const glm::mat4 viewProjection = camera.GetProjectionMatrix() * camera.GetViewMatrix();
    for (auto _ : state)
    {
        world->BeginFrame();
        // The colours all have an alpha of 1, so this blend function yields the plain source
        // colour, but the blending work is still in the figure.
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        DrawInstancesBare(shader, buffer, viewProjection, world->colours.data(), world->places.data(), COUNT);
        glDisable(GL_BLEND);
        glFinish();
    }
    SB::Shader::ResetCurrentProgram();
    state.SetItemsProcessed(state.iterations() * COUNT);
}

BENCHMARK(BM_QueuedSpheresFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInstancedDraw)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
