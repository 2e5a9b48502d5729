// A frame of the virtual display in the room (mode 0): the main panel, tool bar, tool menu,
// wrist menu and both radial panels with their section markers, on the headless context
// (Mesa's llvmpipe, so the software rasteriser is inside the figures), beside the anchor: the
// same six grids with the same textures drawn by glDrawElements with the same curved program
// and nothing else, in the same run. Each iteration ends with glFinish. Goal: the display's
// rate at least 0.7 of the anchor's.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "benchfixture.h"
#include "benchcore.h"
#include "benchgl.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "primativemeshrenderer/primativemeshrenderer.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbshader/uniform.h"
#include "sbframework/sbvr/posecontroller.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{

// Edge in pixels of the square target; it matches the aspect ratio of 1 given to the camera and
// the viewport set in BeginFrame.
constexpr int SIZE = 256;

// The context is declared first and so destroyed last, after the target and core that hold GL
// objects.
struct World
{
    SB::HeadlessGLContext context;
    std::unique_ptr<SB::FBO> target;
    std::unique_ptr<Core> core;
    std::shared_ptr<SB::VR::PoseController> first = std::make_shared<SB::VR::PoseController>();
    std::shared_ptr<SB::VR::PoseController> second = std::make_shared<SB::VR::PoseController>();
    GLuint vertices = 0;
    GLuint indices = 0;
    GLsizei indexCount = 0;
    // Set as the constructor's last step, so it stays false after an early return.
    bool ready = false;

    World()
    {
        if (!OpenBenchCore(context, target, core, SIZE))
            return;
        SB::Camera& camera = *core->GetCamera();
        // With 90 degrees and aspect 1, the view reaches as far sideways as it is deep: the
        // controller at x 0.2, z -0.5 lands at 0.2 / 0.5 = 0.4 of the half width, well inside the
        // picture.
        camera.SetFieldOfView(90.0f, 1.0f);
        camera.SetNearFar(0.05f, 50.0f);
        camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        camera.SetPosition(glm::vec3(0.0f));
        camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        camera.UpdateProjection();
        VirtualDisplay& display = *core->GetVirtualDisplay();
        display.SetMode(VirtualDisplay::MODE_SCENE);
        first->SetPosition(glm::vec3(0.2f, -0.2f, -0.5f));
        second->SetPosition(glm::vec3(-0.2f, -0.2f, -0.5f));
        display.SetControllers(first, second);
        // The true hand gets the panel at x 0.2, on the side of the first controller, and the
        // false hand the one at -0.2, beside the second.
        for (bool hand : {true, false})
        {
            display.SetActiveRadialSections(hand, 15);
            display.SetRadialTransform(glm::translate(glm::mat4(1.0f), glm::vec3(hand ? 0.2f : -0.2f, -0.2f, -0.6f)),
                                       hand);
        }
        for (int view = 3; view < 6; ++view)
            display.SetViewVisible(view, true);
        std::vector<float> grid;
        std::vector<uint32_t> gridIndices;
        // The anchor's own mesh: two floats per vertex and 32-bit indices, which the attribute
        // pointer and the GL_UNSIGNED_INT draw below depend on.
        VirtualDisplay::BuildGrid(30, 2, grid, gridIndices);
        indexCount = GLsizei(gridIndices.size());
        glGenBuffers(1, &vertices);
        glGenBuffers(1, &indices);
        glBindBuffer(GL_ARRAY_BUFFER, vertices);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(grid.size() * sizeof(float)), grid.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(gridIndices.size() * sizeof(uint32_t)), gridIndices.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        ready = true;
    }

    ~World()
    {
        // Both names are generated together, so one test covers both; it fails when the
        // constructor returned early. The context is still alive here because members are
        // destroyed after this body.
        if (vertices != 0)
        {
            glDeleteBuffers(1, &vertices);
            glDeleteBuffers(1, &indices);
        }
        // Core goes while the target, the context and both controllers still exist.
        core.reset();
    }

    // Both benchmarks start each frame here, so binding and clearing cost the same on either side
    // of the ratio.
    void BeginFrame()
    {
        target->Bind();
        glViewport(0, 0, SIZE, SIZE);
        glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
};

void BM_VirtualDisplayDraw(benchmark::State& state)
{
    World* world = SharedFixture<World>(state, "no headless GL context");
    if (world == nullptr)
        return;
    VirtualDisplay& display = *world->core->GetVirtualDisplay();
    for (auto _ : state)
    {
        world->BeginFrame();
        display.Draw(world->core->GetCamera(), true);
        world->core->GetInstancedMeshRenderer()->Clear();
        // Waits until the drawing is done; without it the time would cover little more than
        // handing over the commands.
        glFinish();
    }
    // One item is one frame, so items per second is the frame rate: 700 here against 1000 for the
    // anchor would be the ratio 0.7.
    state.SetItemsProcessed(state.iterations());
}

// The six grids alone: one program, one buffer pair, the views' textures.
void BM_PlainGridsAnchor(benchmark::State& state)
{
    World* world = SharedFixture<World>(state, "no headless GL context");
    if (world == nullptr)
        return;
    VirtualDisplay& display = *world->core->GetVirtualDisplay();
    SB::Shader* program = SB::ShaderManager::GetInstance().GetShader("VirtualDisplay.fs", "VirtualDisplayCurved.vs");
    const SB::Camera& camera = *world->core->GetCamera();
    // The camera stands still, so this product and the two locations below are worked out once,
    // outside the timed loop.
    const glm::mat4 viewProjection = camera.GetProjectionMatrix() * camera.GetViewMatrix();
    const GLint size = program->GetParameter("u_size").location;
    const GLint angle = program->GetParameter("u_angle").location;
    for (auto _ : state)
    {
        world->BeginFrame();
        SB::Shader::ResetCurrentProgram();
        program->Use();
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBindBuffer(GL_ARRAY_BUFFER, world->vertices);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, world->indices);
        glEnableVertexAttribArray(GLuint(program->a_uv.location));
        // The stride of 8 bytes is two packed floats, and the null pointer means offset 0 in the
        // bound array buffer, so the bind must come first.
        glVertexAttribPointer(GLuint(program->a_uv.location), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        SB::SetUniform(program->u_color.location, glm::vec4(1.0f));
        SB::SetUniform(program->u_texture.location, 0);
        for (int view = 0; view < 6; ++view)
        {
            // Views 4 and 5 share transform 4 but keep their own textures: view 5 is drawn with
            // transform 4 and frame buffer 5.
            SB::SetUniform(program->u_WVP.location, viewProjection * display.GetLocalTransform(view < 4 ? view : 4));
            SB::SetUniform(size, glm::vec2(1.175f, 0.4f));
            SB::SetUniform(angle, 0.5f);
            display.GetFrameBuffer(view)->BindColorTexture(0);
            glDrawElements(GL_TRIANGLES, world->indexCount, GL_UNSIGNED_INT, nullptr);
        }
        // Undoes the vertex setup, so that the next user of this context does not inherit the
        // anchor's buffers.
        glDisableVertexAttribArray(GLuint(program->a_uv.location));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Registered in one program, so both rows come from the same run and can be divided.
BENCHMARK(BM_VirtualDisplayDraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainGridsAnchor)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
