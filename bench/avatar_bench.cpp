// The room's figures on the headless context (Mesa's llvmpipe, so the software rasteriser is
// inside the figures), each beside an anchor measured in the same run:
// - a frame of 31 figures through AvatarManager::Draw (expression, blink, node walk, morph
//   targets) beside the same meshes drawn by plain glDrawElements with the same program and
//   buffers (goal: at least half the anchor's rate);
// - loading one figure (parse, checks, upload, on the manager's pool, waited for) beside
//   tinygltf's parse of the same file alone, both timed in every iteration (goal: at most
//   1.5 times the parse).
// The figure is the tests' generated one. Each drawing iteration ends with glFinish.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <tiny_gltf.h>
#include <unistd.h>

#include "avatarmanager/avatarmanager.h"
#include "benchanchor.h"
#include "benchfolder.h"
#include "benchfixture.h"
#include "benchgl.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"

namespace
{

constexpr int SIZE = 128;
constexpr int FIGURES = 31;

struct World
{
    SB::HeadlessGLContext context;
    std::filesystem::path folder;
    std::filesystem::path figure;
    std::unique_ptr<SB::FBO> target;
    std::unique_ptr<AvatarManager> avatars;
    SB::Camera camera;
    std::vector<glm::mat4> places;
    tinygltf::Model model;
    bool ready = false;

    World()
    {
        if (!OpenBenchGL(context))
            return;
        folder = std::filesystem::temp_directory_path() / ("lumivox-avatar-bench-" + std::to_string(getpid()));
        std::filesystem::remove_all(folder);
        setenv("LUMIVOX_ROOT", (folder / "root").c_str(), 1);
        const std::string command =
            std::string("/usr/bin/python3 ") + LUMIVOX_MAKE_FIGURES + " " + (folder / "figures").string();
        if (std::system(command.c_str()) != 0)
            return;
        figure = folder / "figures" / "figure.glb";
        const std::filesystem::path own =
            SB::FileSystem::GetAbsolutePath(AvatarManager::OWN_FILE, SB::Location::LocalAppData);
        std::filesystem::create_directories(own.parent_path());
        std::filesystem::copy_file(figure, own);
        target = std::make_unique<SB::FBO>();
        target->Init(SIZE, SIZE, true, false, true, false);
        camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        camera.SetPosition(glm::vec3(0.0f, 0.0f, -3.0f));
        camera.LookAt(glm::vec3(0.0f));
        camera.SetFieldOfView(60.0f, 1.0f);
        camera.SetNearFar(0.05f, 20.0f);
        camera.Update();
        for (int i = 0; i < FIGURES; ++i)
            places.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(float(i % 8) * 0.3f - 1.0f,
                                                                       float(i / 8) * 0.3f - 0.5f, 0.0f)));
        avatars = std::make_unique<AvatarManager>(nullptr);
        avatars->AddModel(-1, "");
        avatars->WaitForWork();
        tinygltf::TinyGLTF loader;
        std::string error, warning;
        ready = avatars->HasUserAvatar(-1) && loader.LoadBinaryFromFile(&model, &error, &warning, figure.string());
    }
    ~World()
    {
        avatars.reset();
        target.reset();
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }

    void BeginFrame()
    {
        target->Bind();
        glViewport(0, 0, SIZE, SIZE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
    }
};

void BM_AvatarFrame(benchmark::State& state)
{
    World* world = SharedFixture<World>(state, "no headless context or test figure");
    if (world == nullptr)
        return;
    for (auto _ : state)
    {
        world->BeginFrame();
        for (int i = 0; i < FIGURES; ++i)
            world->avatars->Draw(world->camera, -1, world->places[size_t(i)], 0.2f, Avatar::HAPPY);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * FIGURES);
}

// The anchor: the drawn meshes' buffers uploaded once, then per figure and mesh one plain
// glDrawElements with the attribute arrays and the world matrix set, no walk, no expression.
void BM_BareFigureDraws(benchmark::State& state)
{
    World* world = SharedFixture<World>(state, "no headless context or test figure");
    if (world == nullptr)
        return;
    const tinygltf::Model& model = world->model;
    std::vector<GLuint> buffers(model.bufferViews.size());
    glGenBuffers(GLsizei(buffers.size()), buffers.data());
    for (size_t v = 0; v < buffers.size(); ++v)
    {
        const tinygltf::BufferView& view = model.bufferViews[v];
        glBindBuffer(GL_ARRAY_BUFFER, buffers[v]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(view.byteLength), model.buffers[0].data.data() + view.byteOffset,
                     GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    SB::Shader& program = *SB::ShaderManager::GetInstance().GetShader("Avatar.fs", "Avatar.vs");
    const GLint position = glGetAttribLocation(program.GetProgram(), "a_pos");
    const GLint placement = program.GetParameter("u_W").location;
    const glm::mat4 viewProjection = world->camera.GetProjectionMatrix() * world->camera.GetViewMatrix();
    for (auto _ : state)
    {
        world->BeginFrame();
        glUseProgram(program.GetProgram());
        glUniformMatrix4fv(program.GetParameter("u_VP").location, 1, GL_FALSE, glm::value_ptr(viewProjection));
        for (int i = 0; i < FIGURES; ++i)
            for (size_t m = 0; m < 2; ++m) // the head and the hair; the hands are never drawn
            {
                const tinygltf::Primitive& primitive = model.meshes[m].primitives[0];
                const tinygltf::Accessor& vertices = model.accessors[size_t(primitive.attributes.at("POSITION"))];
                const tinygltf::Accessor& indices = model.accessors[size_t(primitive.indices)];
                glUniformMatrix4fv(placement, 1, GL_FALSE, glm::value_ptr(world->places[size_t(i)]));
                glBindBuffer(GL_ARRAY_BUFFER, buffers[size_t(vertices.bufferView)]);
                glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 0,
                                      reinterpret_cast<const void*>(uintptr_t(vertices.byteOffset)));
                glEnableVertexAttribArray(GLuint(position));
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[size_t(indices.bufferView)]);
                glDrawElements(GL_TRIANGLES, GLsizei(indices.count), GLenum(indices.componentType),
                               reinterpret_cast<const void*>(uintptr_t(indices.byteOffset)));
            }
        glDisableVertexAttribArray(GLuint(position));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glFinish();
    }
    glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
    SB::Shader::ResetCurrentProgram();
    state.SetItemsProcessed(state.iterations() * FIGURES);
}

// The anchor: tinygltf's parse of the same file alone.
bool ParseAlone(const World& world)
{
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    std::string error, warning;
    return loader.LoadBinaryFromFile(&model, &error, &warning, world.figure.string());
}

// The load and the anchor back to back in every iteration, so that both see the same load of
// the machine; the ratio is the figure.
void BM_AvatarLoad(benchmark::State& state)
{
    World* world = SharedFixture<World>(state, "no headless context or test figure");
    if (world == nullptr)
        return;
    double loadSeconds = 0, parseSeconds = 0;
    const uint32_t loadsBefore = world->avatars->GetOwnLoadsSucceeded();
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        world->avatars->AddModel(-1, "");
        world->avatars->WaitForWork();
        loadSeconds += Bench::Seconds(std::chrono::steady_clock::now() - start);

        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ParseAlone(*world));
        parseSeconds += Bench::Seconds(std::chrono::steady_clock::now() - start);
    }
    if (world->avatars->GetOwnLoadsSucceeded() - loadsBefore != uint32_t(state.iterations()))
        state.SkipWithError("not every load succeeded");
    Bench::ReportRatio(state, "load", loadSeconds, "tinygltf_parse", parseSeconds);
}

void BM_TinyGltfParse(benchmark::State& state)
{
    World* world = SharedFixture<World>(state, "no headless context or test figure");
    if (world == nullptr)
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseAlone(*world));
}

BENCHMARK(BM_AvatarFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareFigureDraws)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AvatarLoad)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_TinyGltfParse)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
