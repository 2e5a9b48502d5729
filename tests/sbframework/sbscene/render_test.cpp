// The scene drawn off-screen on a real context, as the demonstration of this layer: a sky,
// lit and textured models loaded from the model writer's files, two instanced sets in one
// queue. Pixels at known points are compared with a CPU evaluation of the materials'
// lighting, each instance in its own colour and place; the picture is saved as PNG. Then the
// FXAA pass over the same picture changes only pixels near edges; the sky's special ids; the
// textured quad.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "rgbaimage.h"
#include "scenegltest.h"
#include "sbframework/camera.h"
#include "sbframework/framestats.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/materialfactory.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/postprocessing.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbscene/scene.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbscene/texturedquad.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"
#include "testsupport.h"

namespace
{

using LvTest::RGBAImage;

constexpr int WIDTH = 256;
constexpr int HEIGHT = 192;
// The lighting every model proxy draws with.
const glm::vec3 SUN_DIRECTION = glm::normalize(glm::vec3(1.0f, 0.0f, 1.0f));
constexpr float SUN_LUMINANCE = 0.8f;
constexpr float SKY_LUMINANCE = 0.3f;

float EncodeSRGB(float linear)
{
    linear = std::clamp(linear, 0.0f, 1.0f);
    return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

float DecodeSRGB(float encoded)
{
    return encoded <= 0.04045f ? encoded / 12.92f : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

// The linear colour of a cell of the panel texture (tools/makechecker.py: 8 x 8 cells of the
// sRGB colours orange and cream).
glm::vec3 CheckerCell(int cellX, int cellY)
{
    const glm::vec3 texel = (cellX + cellY) % 2 == 0 ? glm::vec3(230, 120, 40) : glm::vec3(240, 235, 220);
    return glm::vec3(DecodeSRGB(texel.r / 255.0f), DecodeSRGB(texel.g / 255.0f), DecodeSRGB(texel.b / 255.0f));
}

// The lit materials' light on a world normal, written out from the material description:
// sun as a directional light, sky as a hemisphere brightest at +z.
float Light(const glm::vec3& normal)
{
    const glm::vec3 n = glm::normalize(normal);
    return SUN_LUMINANCE * std::max(glm::dot(n, SUN_DIRECTION), 0.0f) + SKY_LUMINANCE * (0.5f + 0.5f * n.z);
}

glm::ivec3 Expected(const glm::vec3& linearColour, float light)
{
    const glm::vec3 lit = linearColour * light;
    return glm::ivec3(std::lround(EncodeSRGB(lit.r) * 255.0f), std::lround(EncodeSRGB(lit.g) * 255.0f),
                      std::lround(EncodeSRGB(lit.b) * 255.0f));
}

void ExpectPixel(const RGBAImage& image, const glm::ivec2& at, const glm::ivec3& expected, int tolerance,
                 const std::string& what)
{
    const std::array<uint8_t, 4> pixel = image.At(at.x, at.y);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(int(pixel[c]), expected[c], tolerance)
            << what << " at (" << at.x << ", " << at.y << ") channel " << c << ": got " << int(pixel[0]) << " "
            << int(pixel[1]) << " " << int(pixel[2]) << ", expected " << expected.r << " " << expected.g << " "
            << expected.b;
}

std::filesystem::path ImageFolder()
{
    LvTest::TempDir probe;
    const std::filesystem::path folder = probe.Path().parent_path() / "sbscene";
    std::filesystem::create_directories(folder);
    return folder;
}

class RenderTest : public LvTest::SceneGLTest
{
protected:
    void SetUp() override
    {
        LvTest::SceneGLTest::SetUp();
        if (IsSkipped())
            return;
        m_camera.SetFieldOfView(50.0f, float(WIDTH) / float(HEIGHT));
        m_camera.SetNearFar(0.07f, 100.0f);
        m_camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        m_camera.SetPosition(glm::vec3(0.0f, -10.0f, 0.0f));
        m_camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.UpdateProjection();
        ASSERT_EQ(m_target.Init(WIDTH, HEIGHT, true, false, true, true), 0);
        m_factory.LoadMaterialList();
    }

    void TearDown() override
    {
        m_models.clear();
        LvTest::SceneGLTest::TearDown();
    }

    // Binds the target and sets the state of a view pass.
    void BeginView()
    {
        m_target.Bind();
        glViewport(0, 0, WIDTH, HEIGHT);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_FRAMEBUFFER_SRGB);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
    }

    SB::SceneNode* Load(const std::string& path)
    {
        SB::Scene scene;
        scene.SetMaterialFactory(&m_factory);
        m_models.emplace_back(scene.LoadModel(path, false));
        m_models.back()->UploadMeshes(true);
        return m_models.back().get();
    }

    // The pixel (column, row from the top) a world point projects to.
    glm::ivec2 Project(const glm::vec3& point) const
    {
        const glm::vec4 clip = m_camera.GetProjectionMatrix() * m_camera.GetViewMatrix() * glm::vec4(point, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        const int x = int(std::floor((ndc.x + 1.0f) * 0.5f * WIDTH));
        const int y = int(std::floor((ndc.y + 1.0f) * 0.5f * HEIGHT));
        return glm::ivec2(x, HEIGHT - 1 - y);
    }

    // The linear colour the sky of id 1 shows at a pixel, from the generator's face images:
    // the ray from the sky's eye (the viewer moved to a fortieth of its distance from the
    // cube's centre) meets the cube; the scene's z-up turns to the cube map's y-up; the
    // OpenGL cube-map rules pick the face and texel, bilinearly filtered.
    glm::vec3 SkyColour(const glm::ivec2& pixel) const
    {
        glm::mat4 skyView = m_camera.GetViewMatrix();
        skyView[3] = glm::vec4(glm::vec3(skyView[3]) * 0.025f, 1.0f);
        const glm::mat4 inverse = glm::inverse(m_camera.GetProjectionMatrix() * skyView);
        const glm::vec2 ndc((pixel.x + 0.5f) / WIDTH * 2.0f - 1.0f, 1.0f - (pixel.y + 0.5f) / HEIGHT * 2.0f);
        const glm::vec4 farPoint = inverse * glm::vec4(ndc, 1.0f, 1.0f);
        const glm::vec3 eye = glm::vec3(glm::inverse(skyView)[3]);
        const glm::vec3 direction = glm::normalize(glm::vec3(farPoint) / farPoint.w - eye);
        float t = 1e30f;
        for (int axis = 0; axis < 3; ++axis)
            if (direction[axis] != 0.0f)
                t = std::min(t, ((direction[axis] > 0.0f ? 1.0f : -1.0f) - eye[axis]) / direction[axis]);
        const glm::vec3 hit = eye + direction * t;
        const glm::vec3 r(hit.x, hit.z, -hit.y);
        const glm::vec3 a = glm::abs(r);
        std::string face;
        float sc = 0.0f, tc = 0.0f, ma = 0.0f;
        if (a.x >= a.y && a.x >= a.z)
        {
            face = r.x > 0 ? "px" : "nx";
            sc = r.x > 0 ? -r.z : r.z;
            tc = -r.y;
            ma = a.x;
        }
        else if (a.y >= a.z)
        {
            face = r.y > 0 ? "py" : "ny";
            sc = r.x;
            tc = r.y > 0 ? r.z : -r.z;
            ma = a.y;
        }
        else
        {
            face = r.z > 0 ? "pz" : "nz";
            sc = r.z > 0 ? r.x : -r.x;
            tc = -r.y;
            ma = a.z;
        }
        RGBAImage image;
        EXPECT_TRUE(LvTest::ReadPNG(
            std::filesystem::path(LUMIVOX_GENERATED_RESOURCES_DIR).parent_path() / "skies" / ("sky1_" + face + ".png"),
            image));
        const float x = (sc / ma + 1.0f) * 0.5f * image.width - 0.5f;
        const float y = (tc / ma + 1.0f) * 0.5f * image.height - 0.5f;
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        glm::vec3 colour(0.0f);
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
            {
                const float weight = (dx ? x - x0 : 1.0f - (x - x0)) * (dy ? y - y0 : 1.0f - (y - y0));
                const auto texel = image.At(std::clamp(x0 + dx, 0, image.width - 1), std::clamp(y0 + dy, 0, image.height - 1));
                for (int c = 0; c < 3; ++c)
                    colour[c] += weight * DecodeSRGB(texel[c] / 255.0f);
            }
        return colour;
    }

    SB::Camera m_camera;
    SB::FBO m_target;
    MaterialFactory m_factory;
    std::vector<std::unique_ptr<SB::SceneNode>> m_models;
};

// The demonstration's content, kept for the checks.
struct Demo
{
    std::vector<glm::mat4> cubeMatrices;
    std::vector<glm::vec4> cubeColours;
    std::vector<glm::mat4> sphereMatrices;
    std::vector<glm::vec4> sphereColours;
    std::vector<glm::vec3> cubeCentres{{-4.0f, 0.0f, 2.0f}, {-1.5f, 0.0f, 2.0f}};
    std::vector<glm::vec3> sphereCentres{{-3.5f, 0.0f, -2.0f}, {0.0f, 0.0f, -2.0f}, {3.5f, 0.0f, -2.0f}};
    glm::mat4 panelMatrix{1.0f};
    glm::mat4 cubeRotation = glm::rotate(glm::mat4(1.0f), glm::radians(45.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    float cubeHalf = 0.75f;
    float sphereRadius = 0.8f;
};

// An owner's instance set: its matrices and colours uploaded to the mesh, and a node that
// holds one local matrix per instance, so that its queued proxies keep the mesh's data.
void UploadInstances(SB::SceneNode& node, const std::vector<glm::mat4>& matrices, const std::vector<glm::vec4>& colours)
{
    SB::IMesh& mesh = *node.GetProxies().at(0).GetMesh();
    mesh.SetInstanceCount(int32_t(matrices.size()));
    mesh.SetInstanceMatrices(matrices.data());
    mesh.SetInstanceColors(colours.data());
    mesh.UploadInstanceColors();
    mesh.UploadInstanceMatrices();
    node.GetLocalMatrices().assign(matrices.size(), glm::mat4(1.0f));
}

TEST_F(RenderTest, DemonstrationMatchesTheLightingAndPlacesEveryInstance)
{
    SB::SceneNode* cubes = Load("models/Shapes/Cube.bdae");
    SB::SceneNode* spheres = Load("models/FlipMenu/Sphere.bdae");
    SB::SceneNode* panel = Load("models/Shapes/Panel.bdae");
    SB::SceneNode* cube = cubes->FindChild("Cube");
    SB::SceneNode* sphere = spheres->FindChild("Sphere");
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(sphere, nullptr);
    ASSERT_NE(panel->FindChild("Panel"), nullptr);
    ASSERT_NE(cube->GetProxies().at(0).GetMaterialInstance(), nullptr);
    EXPECT_EQ(cube->GetProxies().at(0).GetMaterialInstance()->m_name, "MaterialFactoryLitColor");
    EXPECT_EQ(panel->FindChild("Panel")->GetProxies().at(0).GetMaterialInstance()->m_name, "MaterialFactoryLitTexture");

    Demo demo;
    for (size_t i = 0; i < demo.cubeCentres.size(); ++i)
        demo.cubeMatrices.push_back(glm::translate(glm::mat4(1.0f), demo.cubeCentres[i]) * demo.cubeRotation *
                                    glm::scale(glm::mat4(1.0f), glm::vec3(2.0f * demo.cubeHalf)));
    demo.cubeColours = {{0.9f, 0.3f, 0.05f, 1.0f}, {0.5f, 0.1f, 0.8f, 1.0f}};
    for (const glm::vec3& centre : demo.sphereCentres)
        demo.sphereMatrices.push_back(glm::translate(glm::mat4(1.0f), centre) *
                                      glm::scale(glm::mat4(1.0f), glm::vec3(demo.sphereRadius)));
    demo.sphereColours = {{1.0f, 0.05f, 0.05f, 1.0f}, {0.05f, 1.0f, 0.05f, 1.0f}, {0.1f, 0.2f, 1.0f, 1.0f}};
    // The spheres upload last, so that the cubes drawn first must bind their own instances.
    UploadInstances(*cube, demo.cubeMatrices, demo.cubeColours);
    UploadInstances(*sphere, demo.sphereMatrices, demo.sphereColours);
    demo.panelMatrix = glm::translate(glm::mat4(1.0f), glm::vec3(2.5f, 0.0f, 2.0f)) *
                       glm::rotate(glm::mat4(1.0f), glm::radians(45.0f), glm::vec3(0.0f, 0.0f, 1.0f)) *
                       glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    panel->GetLocalMatrices().front() = demo.panelMatrix;
    panel->MarkDirty();

    SB::SceneRenderer renderer;
    renderer.InitSkybox(true, 1);
    BeginView();
    renderer.DrawSkybox(m_camera, 1);
    renderer.AddNode(*cubes).AddNode(*spheres).AddNode(*panel);
    EXPECT_EQ(renderer.GetQueue().size(), 3u);
    SB::FrameStats& stats = SB::FrameStats::GetInstance();
    stats.EndFrame(0.016f);
    renderer.Draw(m_camera);
    stats.EndFrame(0.016f);
    EXPECT_TRUE(renderer.GetQueue().empty());
    EXPECT_EQ(stats.GetDrawCalls(), 3); // two instanced sets and the panel: one call each
    EXPECT_EQ(DrainGLErrors(), std::vector<uint32_t>{});

    const RGBAImage image = LvTest::ReadFramebuffer(m_target.GetFramebuffer(), WIDTH, HEIGHT);
    ASSERT_TRUE(LvTest::WritePNG(ImageFolder() / "scene_demo.png", image));

    // Cubes: the two visible side faces, turned 45 degrees, one towards the sun.
    for (size_t i = 0; i < demo.cubeCentres.size(); ++i)
    {
        const glm::vec3 colour(demo.cubeColours[i]);
        for (const glm::vec3& local : {glm::vec3(0.0f, -1.0f, 0.0f), glm::vec3(-1.0f, 0.0f, 0.0f)})
        {
            const glm::vec3 normal = glm::vec3(demo.cubeRotation * glm::vec4(local, 0.0f));
            const glm::vec3 faceCentre = demo.cubeCentres[i] + normal * demo.cubeHalf;
            ExpectPixel(image, Project(faceCentre), Expected(colour, Light(normal)), 3,
                        "cube " + std::to_string(i));
        }
    }
    // Spheres: the point nearest the viewer, whose normal points at it (lighting interpolated
    // between vertices, hence the wider tolerance).
    for (size_t i = 0; i < demo.sphereCentres.size(); ++i)
    {
        const glm::vec3 normal = glm::normalize(m_camera.GetPosition() - demo.sphereCentres[i]);
        ExpectPixel(image, Project(demo.sphereCentres[i]), Expected(glm::vec3(demo.sphereColours[i]), Light(normal)),
                    8, "sphere " + std::to_string(i));
    }
    // The panel: checker cells of the texture (sRGB orange and cream) under the light of its
    // normal, the panel's -y turned 45 degrees.
    const glm::vec3 panelNormal = glm::vec3(demo.panelMatrix * glm::vec4(0.0f, -1.0f, 0.0f, 0.0f));
    for (int cellX = 2; cellX < 6; ++cellX)
    {
        for (int cellY = 2; cellY < 6; ++cellY)
        {
            const float u = (cellX + 0.5f) / 8.0f;
            const float v = (cellY + 0.5f) / 8.0f;
            const glm::vec3 point = glm::vec3(demo.panelMatrix * glm::vec4(u - 0.5f, 0.0f, 0.5f - v, 1.0f));
            ExpectPixel(image, Project(point), Expected(CheckerCell(cellX, cellY), Light(panelNormal)), 6,
                        "panel cell " + std::to_string(cellX) + "," + std::to_string(cellY));
        }
    }

    // The sky, above the horizon and at a corner, against the generator's face images.
    for (const glm::ivec2& at : {glm::ivec2(WIDTH / 2, HEIGHT / 4), glm::ivec2(8, 8), glm::ivec2(WIDTH - 8, 20)})
        ExpectPixel(image, at, Expected(SkyColour(at), 1.0f), 3, "sky");
}

TEST_F(RenderTest, FxaaChangesOnlyPixelsNearEdges)
{
    SB::SceneNode* cubes = Load("models/Shapes/Cube.bdae");
    SB::SceneNode* cube = cubes->FindChild("Cube");
    const std::vector<glm::mat4> matrices = {
        glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 0.0f)) *
        glm::rotate(glm::mat4(1.0f), 0.3f, glm::normalize(glm::vec3(1.0f, 0.5f, 0.2f))) *
        glm::scale(glm::mat4(1.0f), glm::vec3(4.0f))};
    const std::vector<glm::vec4> colours = {{1.0f, 0.9f, 0.2f, 1.0f}};
    UploadInstances(*cube, matrices, colours);
    cube->GetLocalMatrices().push_back(glm::mat4(1.0f));

    SB::SceneRenderer renderer;
    BeginView();
    renderer.AddNode(*cubes).Draw(m_camera);
    const RGBAImage before = LvTest::ReadFramebuffer(m_target.GetFramebuffer(), WIDTH, HEIGHT);

    PostProcessing post;
    post.Init();
    EXPECT_EQ(post.GetPassCount(), 1u);
    EXPECT_FALSE(post.HasEnabledPass());
    ConfigManager::m_variables.SetBoolVariable("FXAA", true);
    post.UpdateSettings();
    ASSERT_TRUE(post.HasEnabledPass());

    // As the application does it: copy the view, bind the copy on unit 0, draw back over it.
    SB::FBO copy;
    ASSERT_EQ(copy.Init(WIDTH, HEIGHT, true, true, true, true), 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_target.GetFramebuffer());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, copy.GetFramebuffer());
    glBlitFramebuffer(0, 0, WIDTH, HEIGHT, 0, 0, WIDTH, HEIGHT, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    m_target.Bind();
    copy.BindColorTexture(0);
    post.SetSize(glm::vec2(WIDTH, HEIGHT));
    post.Apply();
    GLboolean depthWrites = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    EXPECT_TRUE(depthWrites);
    EXPECT_EQ(DrainGLErrors(), std::vector<uint32_t>{});
    const RGBAImage after = LvTest::ReadFramebuffer(m_target.GetFramebuffer(), WIDTH, HEIGHT);
    ASSERT_TRUE(LvTest::WritePNG(ImageFolder() / "scene_fxaa_before.png", before));
    ASSERT_TRUE(LvTest::WritePNG(ImageFolder() / "scene_fxaa_after.png", after));

    // Luma contrast of a pixel's 3x3 neighbourhood in the picture before.
    auto contrast = [&before](int x, int y) {
        int low = 255 * 3, high = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
            {
                const auto p = before.At(std::clamp(x + dx, 0, WIDTH - 1), std::clamp(y + dy, 0, HEIGHT - 1));
                const int sum = p[0] + p[1] + p[2];
                low = std::min(low, sum);
                high = std::max(high, sum);
            }
        return high - low;
    };
    int changedNearEdges = 0;
    for (int y = 0; y < HEIGHT; ++y)
    {
        for (int x = 0; x < WIDTH; ++x)
        {
            int change = 0;
            for (int c = 0; c < 3; ++c)
                change = std::max(change, std::abs(int(after.At(x, y)[c]) - int(before.At(x, y)[c])));
            if (contrast(x, y) == 0)
                ASSERT_LE(change, 1) << "flat pixel (" << x << ", " << y << ") changed";
            else if (change > 2)
                ++changedNearEdges;
        }
    }
    EXPECT_GT(changedNearEdges, 50);
}

TEST_F(RenderTest, PostProcessingUniformsAndDepthWrites)
{
    PostProcessing post;
    post.Init();
    SB::FrameStats& stats = SB::FrameStats::GetInstance();
    BeginView();
    // Before the first UpdateSettings nothing is drawn.
    stats.EndFrame(0.016f);
    post.Apply();
    stats.EndFrame(0.016f);
    EXPECT_EQ(stats.GetDrawCalls(), 0);

    post.SetEnabled(PostProcessing::PASS_FXAA, true);
    post.SetSize(glm::vec2(1920.0f, 1080.0f));
    for (const bool writes : {false, true})
    {
        glDepthMask(writes ? GL_TRUE : GL_FALSE);
        post.Apply();
        GLboolean after = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &after);
        EXPECT_EQ(bool(after), writes);
        EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    }
    const GLuint program = SB::Shader::GetCurrentProgram();
    float inverse[3] = {};
    glGetUniformfv(program, glGetUniformLocation(program, "u_inverseFilterTextureSize"), inverse);
    EXPECT_FLOAT_EQ(inverse[0], 0.00052083336f);
    EXPECT_FLOAT_EQ(inverse[1], 0.00092592591f);
    EXPECT_EQ(inverse[2], 0.0f);
    float span = 0.0f;
    glGetUniformfv(program, glGetUniformLocation(program, "u_fxaaReduceMin"), &span);
    EXPECT_FLOAT_EQ(span, 0.083333336f);
    EXPECT_EQ(DrainGLErrors(), std::vector<uint32_t>{});
}

TEST_F(RenderTest, SkyIdsGreenScreenNoneAndNoGeometry)
{
    ConfigManager::m_variables.SetIntVariable("greenScreenColorARGB", int(0xFF204080u));
    SB::SceneRenderer renderer;
    const glm::ivec2 centre(WIDTH / 2, HEIGHT / 2);

    // No sky geometry yet: a sky id loads its texture but nothing is drawn.
    BeginView();
    renderer.DrawSkybox(m_camera, 0);
    EXPECT_EQ(renderer.GetSkyboxId(), 0);
    EXPECT_NE(renderer.GetSkyTexture(), nullptr);
    EXPECT_EQ(ReadPixel(m_target.GetFramebuffer(), centre.x, centre.y), (std::array<uint8_t, 4>{0, 0, 0, 0}));

    renderer.InitSkybox(true, 0);
    // -1: untouched; -2: the configured colour, written as it is (no sRGB encoding).
    BeginView();
    renderer.DrawSkybox(m_camera, -1);
    EXPECT_EQ(ReadPixel(m_target.GetFramebuffer(), centre.x, centre.y), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    renderer.DrawSkybox(m_camera, -2);
    EXPECT_EQ(ReadPixel(m_target.GetFramebuffer(), centre.x, centre.y), (std::array<uint8_t, 4>{0x20, 0x40, 0x80, 255}));
    EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));

    // With unit 1 active (as an instance upload leaves it) the sky still samples its cube map.
    BeginView();
    glActiveTexture(GL_TEXTURE1);
    renderer.DrawSkybox(m_camera, 2);
    const std::array<uint8_t, 4> sky = ReadPixel(m_target.GetFramebuffer(), centre.x, centre.y);
    EXPECT_GT(int(sky[0]) + sky[1] + sky[2], 60);
    EXPECT_EQ(DrainGLErrors(), std::vector<uint32_t>{});
}

// A sub-mesh bound to a material gets its instance from the factory; an unbound one gets
// none, and a proxy without a material instance or a mesh is passed over when drawn.
TEST_F(RenderTest, ProxiesWithoutMaterialOrMeshAreNotDrawn)
{
    static const bool added = (AddResourceFolder(LUMIVOX_TEST_MODELS_DIR), true);
    (void)added;
    SB::SceneNode* root = Load("testmodels/Hierarchy.bdae");
    SB::SceneNode* arm = root->FindChild("Arm");
    ASSERT_NE(arm, nullptr);
    ASSERT_EQ(arm->GetProxies().size(), 2u);
    ASSERT_NE(arm->GetProxies()[0].GetMaterialInstance(), nullptr);
    EXPECT_EQ(arm->GetProxies()[0].GetMaterialInstance()->m_name, "MaterialFactoryLitColor");
    EXPECT_EQ(arm->GetProxies()[1].GetMaterialInstance(), nullptr);
    arm->GetProxies().emplace_back(); // neither mesh nor material

    SB::SceneRenderer renderer;
    BeginView();
    renderer.AddNode(*root);
    EXPECT_EQ(renderer.GetQueue().size(), 3u);
    SB::FrameStats& stats = SB::FrameStats::GetInstance();
    stats.EndFrame(0.016f);
    renderer.Draw(m_camera);
    stats.EndFrame(0.016f);
    EXPECT_EQ(stats.GetDrawCalls(), 1);
    EXPECT_EQ(DrainGLErrors(), std::vector<uint32_t>{});
}

// The two textured materials the demonstration does not show: a texture without lighting, and
// a texture under its light map (here the same checker, so each texel is lit by itself).
TEST_F(RenderTest, UnlitAndLightmappedTextures)
{
    static const bool added = (AddResourceFolder(LUMIVOX_TEST_MODELS_DIR), true);
    (void)added;
    SB::SceneNode* root = Load("testmodels/TexturedPanels.bdae");
    SB::SceneNode* unlit = root->FindChild("Unlit");
    SB::SceneNode* lightmapped = root->FindChild("Lightmapped");
    ASSERT_NE(unlit, nullptr);
    ASSERT_NE(lightmapped, nullptr);
    EXPECT_EQ(unlit->GetProxies().at(0).GetMaterialInstance()->m_name, "MaterialFactoryUnlitTexture");
    ASSERT_EQ(lightmapped->GetProxies().at(0).GetMaterialInstance()->m_name, "MaterialFactoryLitTextureLightmap");
    EXPECT_EQ(lightmapped->GetProxies().at(0).GetMaterialInstance()->m_textures.size(), 2u);

    SB::SceneRenderer renderer;
    BeginView();
    renderer.AddNode(*root).Draw(m_camera);
    EXPECT_EQ(DrainGLErrors(), std::vector<uint32_t>{});
    const RGBAImage image = LvTest::ReadFramebuffer(m_target.GetFramebuffer(), WIDTH, HEIGHT);
    ASSERT_TRUE(LvTest::WritePNG(ImageFolder() / "scene_textured_panels.png", image));

    for (const auto& [node, squared] : {std::pair{unlit, false}, std::pair{lightmapped, true}})
    {
        const glm::mat4 world = node->GetWorldMatrix();
        for (int cellX = 2; cellX < 6; ++cellX)
        {
            for (int cellY = 2; cellY < 6; ++cellY)
            {
                const float u = (cellX + 0.5f) / 8.0f;
                const float v = (cellY + 0.5f) / 8.0f;
                const glm::vec3 point = glm::vec3(world * glm::vec4(u - 0.5f, 0.0f, 0.5f - v, 1.0f));
                const glm::vec3 linear = CheckerCell(cellX, cellY);
                ExpectPixel(image, Project(point), Expected(squared ? linear * linear : linear, 1.0f), 6,
                            node->GetName() + " cell " + std::to_string(cellX) + "," + std::to_string(cellY));
            }
        }
    }
}

TEST_F(RenderTest, TexturedQuadVerticesAndAttributes)
{
    SB::TexturedQuad quad;
    EXPECT_EQ(quad.GetTextureTransform(), glm::vec4(0.0f));
    quad.Init(glm::vec2(0.0f), glm::vec2(1.0f));
    EXPECT_EQ(quad.GetTextureTransform(), glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));
    float vertices[16] = {};
    const_cast<SB::GPUBuffer&>(quad.GetGPUBuffer()).ReadVertices(vertices, 4, 4);
    // Vertex 0 at (-1, -1) has (0, 1); vertex 2 at (1, 1) has (1, 0).
    EXPECT_EQ(glm::vec4(vertices[0], vertices[1], vertices[2], vertices[3]), glm::vec4(-1.0f, -1.0f, 0.0f, 1.0f));
    EXPECT_EQ(glm::vec4(vertices[8], vertices[9], vertices[10], vertices[11]), glm::vec4(1.0f, 1.0f, 1.0f, 0.0f));
    int32_t count = 0;
    std::unique_ptr<float[]> offsetVertices(SB::TexturedQuad::CreateVertices(glm::vec2(0.25f, 0.5f), glm::vec2(0.5f, 0.25f), count));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(glm::vec2(offsetVertices[2], offsetVertices[3]), glm::vec2(0.25f, 0.75f));
    EXPECT_EQ(glm::vec2(offsetVertices[10], offsetVertices[11]), glm::vec2(0.75f, 0.5f));

    // A program without a_uv and without u_textureTransform: positions only, still drawn.
    SB::Shader shader;
    shader.LoadFromSources("", "quad", "#version 330 core\nin vec2 a_pos;\nvoid main() { gl_Position = vec4(a_pos, 0.0, 1.0); }\n",
                           "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0, 0.0, 0.0, 1.0); }\n");
    ASSERT_EQ(shader.a_uv.location, -1);
    BeginView();
    shader.Use();
    SB::FrameStats& stats = SB::FrameStats::GetInstance();
    stats.EndFrame(0.016f);
    quad.Draw(shader);
    stats.EndFrame(0.016f);
    EXPECT_EQ(stats.GetDrawCalls(), 1);
    EXPECT_EQ(stats.GetTriangles(), 2);
    EXPECT_EQ(ReadPixel(m_target.GetFramebuffer(), 5, 5), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(DrainGLErrors(), std::vector<uint32_t>{});
}

} // namespace

// A proxy's instance list draws one copy per matrix, coloured in order (white past its colours);
// without a list, one world matrix draws one copy, also through a caller's program: the mesh's
// earlier instances are not drawn again.
TEST_F(RenderTest, InstanceListsAndSingleMatricesWithOrWithoutTheMaterial)
{
    SB::SceneNode* cubes = Load("models/Shapes/Cube.bdae");
    SB::SceneNode* cube = cubes->FindChild("Cube");
    ASSERT_NE(cube, nullptr);
    SB::RenderProxy& proxy = cube->GetProxies().at(0);
    const std::vector<glm::vec3> centres{{-2.5f, 0.0f, 0.0f}, {2.5f, 0.0f, 0.0f}};
    std::vector<glm::mat4> places;
    for (const glm::vec3& centre : centres)
        places.push_back(glm::translate(glm::mat4(1.0f), centre) * glm::scale(glm::mat4(1.0f), glm::vec3(1.5f)));
    proxy.SetInstanceMatrices(places);
    proxy.SetColor(glm::vec4(0.9f, 0.2f, 0.1f, 1.0f));
    const glm::vec3 face(0.0f, -1.0f, 0.0f);

    SB::SceneRenderer renderer;
    BeginView();
    renderer.AddNode(*cube).Draw(m_camera);
    RGBAImage image = LvTest::ReadFramebuffer(m_target.GetFramebuffer(), WIDTH, HEIGHT);
    ExpectPixel(image, Project(centres[0] + 0.75f * face), Expected(glm::vec3(proxy.GetColor()), Light(face)), 3,
                "the first copy");
    ExpectPixel(image, Project(centres[1] + 0.75f * face), Expected(glm::vec3(1.0f), Light(face)), 3,
                "the second copy, white");

    proxy.SetInstanceMatrices({});
    cube->GetLocalMatrices().front() = glm::scale(glm::mat4(1.0f), glm::vec3(1.5f));
    cube->MarkDirty();
    SB::Shader* program = SB::ShaderManager::GetInstance().GetShader("LitColor.fs", "ModelInstanced.vs");
    ASSERT_NE(program, nullptr);
    BeginView();
    program->Use();
    SB::SetUniform(program->GetParameter("u_color_tbo").location, 0);
    SB::SetUniform(program->GetParameter("u_model_matrix_tbo").location, 1);
    renderer.AddNode(*cube).DrawWithShader(m_camera, *program, true);
    image = LvTest::ReadFramebuffer(m_target.GetFramebuffer(), WIDTH, HEIGHT);
    const glm::ivec2 middle = Project(0.75f * face);
    const std::array<uint8_t, 4> shown = image.At(middle.x, middle.y);
    EXPECT_GT(int(shown[0]) + shown[1] + shown[2], 0) << "the one copy";
    for (const glm::vec3& centre : centres)
        ExpectPixel(image, Project(centre + 0.75f * face), glm::ivec3(0), 0, "no earlier instance");
    EXPECT_EQ(DrainGLErrors(), std::vector<uint32_t>{});
}

TEST_F(RenderTest, OneMeshAtSeveralPlacesInOnePassAndAgain)
{
    // Copies of one proxy share the mesh's instance buffers: each draw sends its own matrix
    // while the draws before it may still be pending, and a draw whose matrix and colour the
    // buffers hold already sends nothing.
    SB::SceneNode* cubes = Load("models/Shapes/Cube.bdae");
    SB::SceneNode* cube = cubes->FindChild("Cube");
    ASSERT_NE(cube, nullptr);
    cube->GetProxies().at(0).SetColor(glm::vec4(0.2f, 0.8f, 0.3f, 1.0f));
    const glm::vec3 colour(cube->GetProxies().at(0).GetColor());
    const glm::vec3 face(0.0f, -1.0f, 0.0f);
    const std::vector<glm::vec3> centres{{-3.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f}};
    SB::SceneRenderer renderer;
    // The places drawn in each pass, in their order.
    const std::vector<size_t> passes[] = {{0, 1, 2}, {2}, {2, 2}, {0}, {1, 0}};
    for (const std::vector<size_t>& drawn : passes)
    {
        BeginView();
        for (size_t index : drawn)
        {
            cube->GetLocalMatrices().front() =
                glm::translate(glm::mat4(1.0f), centres[index]) * glm::scale(glm::mat4(1.0f), glm::vec3(1.5f));
            cube->MarkDirty();
            renderer.AddNode(*cube).Draw(m_camera);
        }
        const RGBAImage image = LvTest::ReadFramebuffer(m_target.GetFramebuffer(), WIDTH, HEIGHT);
        for (size_t index = 0; index < centres.size(); ++index)
        {
            const bool shown = std::find(drawn.begin(), drawn.end(), index) != drawn.end();
            ExpectPixel(image, Project(centres[index] + 0.75f * face),
                        shown ? Expected(colour, Light(face)) : glm::ivec3(0), shown ? 3 : 0,
                        "place " + std::to_string(index) + " in a pass of " + std::to_string(drawn.size()));
        }
    }
    EXPECT_EQ(DrainGLErrors(), std::vector<uint32_t>{});
}
