// Drawing with a real (headless) context through the desktop device: one frame with every
// kind of primitive, checked at known pixels and saved as PNG; geometry sent as text and
// parsed back draws the same picture; draw calls and GL state of a Draw.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "glcontext.h"
#include "rgbaimage.h"
#include "sbframework/camera.h"
#include "sbframework/framestats.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/pvrreader.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/sbvr/eyeview.h"
#include "sbframework/sbvr/nullvr.h"
#include "testsupport.h"

namespace
{

using LvTest::RGBAImage;
using Colour = std::array<uint8_t, 4>;

constexpr int WIDTH = 128;
constexpr int HEIGHT = 96;
// The demo's cells: four columns and three rows on the plane y = 5 in front of the camera.
constexpr float DEPTH = 5.0f;
constexpr float COLUMNS[4] = {-4.2f, -1.4f, 1.4f, 4.2f};
constexpr float ROWS[3] = {2.8f, 0.0f, -2.8f};

// A point of a cell, moved to another depth along the view ray through the cell's centre so
// that it projects onto the same pixel, then offset.
glm::vec3 Cell(int column, int row, float dx = 0.0f, float dz = 0.0f, float depth = DEPTH)
{
    const float scale = depth / DEPTH;
    return glm::vec3(COLUMNS[column] * scale + dx, depth, ROWS[row] * scale + dz);
}

// A square plane facing the camera: lower-left, upper-left, lower-right corners.
void AddSquare(GeometryRenderer& renderer, const glm::vec3& centre, float half, int r, int g, int b)
{
    renderer.AddVertex(centre + glm::vec3(-half, 0.0f, -half), 0.0f, r, g, b);
    renderer.AddVertex(centre + glm::vec3(-half, 0.0f, half), 0.0f, r, g, b);
    renderer.AddVertex(centre + glm::vec3(half, 0.0f, -half), 0.0f, r, g, b);
}

// 8x8 texels in four quadrants, by default red top-left, green top-right, blue bottom-left,
// white bottom-right (top: the first rows in memory).
SB::TexturePtr MakeQuadrantTexture(const std::array<Colour, 4>& quadrant = {Colour{255, 0, 0, 255},
                                                                           Colour{0, 255, 0, 255},
                                                                           Colour{0, 0, 255, 255},
                                                                           Colour{255, 255, 255, 255}})
{
    std::vector<uint8_t> texels;
    for (int y = 0; y < 8; ++y)
    {
        for (int x = 0; x < 8; ++x)
        {
            const Colour& c = quadrant[size_t((y / 4) * 2 + x / 4)];
            texels.insert(texels.end(), c.begin(), c.end());
        }
    }
    SB::TexturePtr texture = SB::Texture::Create();
    texture->Bind(0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    texture->Unbind();
    texture->SetSize(8, 8);
    return texture;
}

// A PVR file of one 4x4 level in one colour (the face of the user markers).
std::string SolidPVR(const Colour& colour)
{
    const uint32_t header[13] = {SB::PVRReader::VERSION,
                                 0,
                                 SB::PVRReader::FORMAT_RGBA8_LOW,
                                 SB::PVRReader::FORMAT_RGBA8_HIGH,
                                 0,
                                 0,
                                 4,
                                 4,
                                 1,
                                 1,
                                 1,
                                 1,
                                 0};
    std::string bytes(reinterpret_cast<const char*>(header), sizeof(header));
    for (int i = 0; i < 16; ++i)
        bytes.append(reinterpret_cast<const char*>(colour.data()), 4);
    return bytes;
}

uint8_t EncodeSRGB(int linearByte)
{
    const float c = float(linearByte) / 255.0f;
    const float encoded = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return uint8_t(std::lround(encoded * 255.0f));
}

int MaxChannel(const Colour& c)
{
    return std::max({c[0], c[1], c[2]});
}

// Lit surfaces change brightness across their shape; what they keep is the hue: channels
// marked 1 are near the brightest, channels marked 0 far below it.
::testing::AssertionResult HasHue(const Colour& c, const glm::ivec3& hue)
{
    const int top = MaxChannel(c);
    bool ok = top > 60;
    for (int i = 0; i < 3; ++i)
        ok = ok && (hue[i] ? c[i] > 0.6 * top : c[i] < 0.35 * top);
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << int(c[0]) << ", " << int(c[1]) << ", " << int(c[2])
                                         << ") lacks the hue (" << hue[0] << ", " << hue[1] << ", " << hue[2] << ")";
}

::testing::AssertionResult IsNear(const Colour& c, const Colour& expected, int tolerance)
{
    for (int i = 0; i < 3; ++i)
    {
        if (std::abs(int(c[i]) - int(expected[i])) > tolerance)
            return ::testing::AssertionFailure() << "pixel (" << int(c[0]) << ", " << int(c[1]) << ", " << int(c[2])
                                                 << ") is not within " << tolerance << " of (" << int(expected[0])
                                                 << ", " << int(expected[1]) << ", " << int(expected[2]) << ")";
    }
    return ::testing::AssertionSuccess();
}

bool IsBackground(const Colour& c)
{
    return MaxChannel(c) <= 10;
}

class GeometryDrawTest : public LvTest::GLTest
{
protected:
    void SetUp() override
    {
        LvTest::GLTest::SetUp();
        if (IsSkipped())
            return;
        AddResourceFolder(LUMIVOX_RESOURCES_DIR);
        SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
        SB::TextureManager::GetInstance().SetTexturePath("Textures/");
        SB::Shader::ResetCurrentProgram();
        ReloadPrograms();
        ConfigManager::m_variables.SetBoolVariable("MSAA", true);
    }

    // The shader cache keeps its programs for the process, but every test has a context of
    // its own: build the renderer's programs again, in place, in this one.
    static void ReloadPrograms()
    {
        for (const GeometryRenderer::ProgramFiles& files : GeometryRenderer::Programs)
        {
            SB::Shader* shader =
                SB::ShaderManager::GetInstance().GetShader(files.fragment, files.vertex, files.geometry);
            const std::string folder = "shaders/";
            shader->LoadFromFiles("", shader->GetLabel(), SB::FileSystem::OpenFile(folder + files.vertex),
                                  SB::FileSystem::OpenFile(folder + files.fragment),
                                  SB::FileSystem::OpenFile(folder + files.geometry));
        }
    }

    // One frame as the application draws it through the desktop device, mirrored into an
    // off-screen "window" whose picture is returned.
    RGBAImage Frame(const std::function<void(const SB::Camera&)>& draw)
    {
        NullVR device;
        device.Init(0, 0);
        SB::FBO window;
        EXPECT_EQ(window.Init(WIDTH, HEIGHT, false, false, true, true), 0);
        device.SetMirrorFramebuffer(window.GetFramebuffer());
        const SB::ScreenBufferSizes sizes{WIDTH, HEIGHT, WIDTH, HEIGHT};
        device.Resize(sizes);
        SB::VR::EyeView view;
        device.BeginEye(0, view);
        glViewport(0, 0, view.width, view.height);
        m_camera.SetFOV(view.tanLeft, view.tanRight, view.tanUp, view.tanDown);
        m_camera.SetNearFar(0.1f, 100.0f);
        m_camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        m_camera.SetPosition(view.eyePosition);
        m_camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.UpdateProjection();
        device.UpdateMSAA();
        device.GetEyeDepthTexture(0);
        device.BindFramebuffer();
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw(m_camera);
        device.EndEyeMultisampled(0, 16);
        device.SubmitFrame(sizes);
        return LvTest::ReadFramebuffer(window.GetFramebuffer(), WIDTH, HEIGHT);
    }

    // The pixel (column, row from the top) a scene point lands on.
    glm::ivec2 PixelOf(const glm::vec3& point) const
    {
        const glm::vec4 clip = m_camera.GetProjectionMatrix() * m_camera.GetViewMatrix() * glm::vec4(point, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2(int(std::floor((ndc.x + 1.0f) * 0.5f * WIDTH)),
                          int(std::floor((1.0f - ndc.y) * 0.5f * HEIGHT)));
    }

    Colour At(const RGBAImage& image, const glm::vec3& point) const
    {
        const glm::ivec2 p = PixelOf(point);
        return image.At(p.x, p.y);
    }

    // Pixels covered by a sphere seen from the camera at the origin: its apparent disc of
    // radius f r / L stretched away from the view axis by 1 / cos^3 of the angle off it.
    float ProjectedSphereArea(const glm::vec3& centre, float radius) const
    {
        const float pixelsPerTangent = 0.5f * HEIGHT / m_camera.GetUpTangent();
        const float distance = glm::length(centre);
        const float offAxis = centre.y / distance;
        const float disc = pixelsPerTangent * radius / distance;
        return 3.14159265f * disc * disc / (offAxis * offAxis * offAxis);
    }

    // Pixels that are not background within half a cell around a point.
    int Coverage(const RGBAImage& image, const glm::vec3& point) const
    {
        const glm::ivec2 centre = PixelOf(point);
        int count = 0;
        for (int y = centre.y - 14; y <= centre.y + 14; ++y)
            for (int x = centre.x - 14; x <= centre.x + 14; ++x)
                count += x >= 0 && y >= 0 && x < WIDTH && y < HEIGHT && !IsBackground(image.At(x, y));
        return count;
    }

    // Where the pictures of the tests are kept: beside the temporary folders of the tests.
    static std::filesystem::path ImageFolder()
    {
        LvTest::TempDir probe;
        const std::filesystem::path folder = probe.Path().parent_path() / "geometryrenderer";
        std::filesystem::create_directories(folder);
        return folder;
    }

    SB::Camera m_camera;
};

TEST_F(GeometryDrawTest, DesktopFrameWithEveryPrimitive)
{
    // The face texture of the user markers, from a resource folder of this test.
    LvTest::TempDir resources;
    std::filesystem::create_directories(resources / "Textures");
    LvTest::WriteWholeFile(resources.Path() / "Textures" / GeometryRenderer::FACE_TEXTURE,
                           SolidPVR({255, 230, 150, 255}));
    AddResourceFolder(resources.Path());

    GeometryRenderer core(GeometryRenderer::CORE_CLIP_PLANES);
    GeometryRenderer project(GeometryRenderer::PROJECT_CLIP_PLANES);
    core.Init();
    project.Init();
    for (const GeometryRenderer::ProgramFiles& files : GeometryRenderer::Programs)
    {
        const SB::Shader* shader =
            SB::ShaderManager::GetInstance().GetShader(files.fragment, files.vertex, files.geometry);
        ASSERT_NE(shader->GetProgram(), SB::Shader::NO_PROGRAM) << shader->GetLabel();
    }
    const SB::TexturePtr quadrants = MakeQuadrantTexture();

    // Top row: a point, a polyline, a tapered tube, a skeleton sphere.
    core.AddVertex(Cell(0, 0), 1.4f, 255, 0, 0);
    core.EndPoints();
    core.AddVertex(Cell(1, 0, -0.9f, -0.5f), 0.5f, 0, 255, 0);
    core.AddVertex(Cell(1, 0), 0.5f, 0, 255, 0);
    core.AddVertex(Cell(1, 0, 0.9f, -0.5f), 0.5f, 0, 255, 0);
    core.EndLines();
    core.AddVertex(Cell(2, 0, -0.9f), 0.35f, 0, 0, 255);
    core.AddVertex(Cell(2, 0, 0.9f), 0.2f, 0, 0, 255);
    core.EndCylinders();
    core.AddVertex(Cell(3, 0), 0.7f, 255, 255, 0);
    core.EndSWCSpheres();

    // Middle row: a skeleton cylinder cut by a project's clip plane (keeping z <= the row's
    // height), a billboard showing the green quadrant, a lit plane, a textured plane.
    project.AddVertex(Cell(0, 1, 0.0f, -1.0f), 0.35f, 255, 0, 255);
    project.AddVertex(Cell(0, 1, 0.0f, 1.0f), 0.35f, 255, 0, 255);
    project.EndSWCCylinders();
    project.AddVertex(Cell(0, 1), 0.5f, 255, 0, 255); // a sphere on the plane: its lower half stays
    project.EndSWCSpheres();
    project.SetClipPlanes({glm::vec4(0.0f, 0.0f, -1.0f, ROWS[1])}, 1);
    core.SetTexture(quadrants, 4, 0, 4, 4);
    core.AddVertex(Cell(1, 1), 1.6f, 255, 255, 255);
    core.EndBillboards();
    AddSquare(core, Cell(2, 1), 0.8f, 255, 160, 0);
    core.EndLitTriangles();
    core.SetTexture(quadrants, 0, 0, 0, 0);
    AddSquare(core, Cell(3, 1), 0.8f, 255, 255, 255);
    core.EndTexturedTriangles();

    // Bottom row: a grey plane in front of two depth-flag planes (the upper one ignores
    // depth), a turned cube, a user marker with its face, a small skeleton.
    AddSquare(core, Cell(0, 2, 0.0f, 0.0f, 4.0f), 0.8f, 128, 128, 128);
    core.EndLitTriangles();
    core.SetTexture(quadrants, 4, 4, 4, 4); // the white quadrant
    AddSquare(core, Cell(0, 2, 0.0f, 0.5f, 6.0f), 0.45f, 0, 0, 255);
    core.EndDepthFlagTriangles(true);
    AddSquare(core, Cell(0, 2, 0.0f, -0.5f, 6.0f), 0.45f, 0, 0, 255);
    core.EndDepthFlagTriangles(false);
    core.SetOrientation(glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0.0f, 0.0f, 1.0f)) *
                        glm::rotate(glm::mat4(1.0f), glm::radians(20.0f), glm::vec3(1.0f, 0.0f, 0.0f)));
    core.AddVertex(Cell(1, 2), 1.2f, 0, 255, 255);
    core.EndCubes();
    // Four times life size, facing the camera: A to the right, B up, C away.
    glm::mat4 pose(glm::vec4(4.0f, 0.0f, 0.0f, 0.0f), glm::vec4(0.0f, 0.0f, 4.0f, 0.0f),
                   glm::vec4(0.0f, 4.0f, 0.0f, 0.0f), glm::vec4(Cell(2, 2), 1.0f));
    core.DrawUserMarker(255, 255, 255, pose, 0.3f, true, 1);
    core.AddVertex(Cell(3, 2, -0.7f, 0.6f), 0.22f, 120, 200, 255);
    core.AddVertex(Cell(3, 2, 0.0f, -0.3f), 0.22f, 120, 200, 255);
    core.AddVertex(Cell(3, 2, 0.7f, 0.6f), 0.22f, 120, 200, 255);
    core.EndSWC();

    const RGBAImage image = Frame(
        [&](const SB::Camera& camera)
        {
            core.Draw(camera);
            project.Draw(camera);
        });
    EXPECT_TRUE(DrainGLErrors().empty());
    const std::filesystem::path png = ImageFolder() / "desktop_frame.png";
    ASSERT_TRUE(LvTest::WritePNG(png, image));
    RGBAImage reread;
    ASSERT_TRUE(LvTest::ReadPNG(png, reread));
    EXPECT_EQ(reread.pixels, image.pixels);

    // Colours at known pixels.
    EXPECT_TRUE(HasHue(At(image, Cell(0, 0)), {1, 0, 0})) << "point";
    EXPECT_TRUE(HasHue(At(image, Cell(1, 0)), {0, 1, 0})) << "line";
    EXPECT_TRUE(HasHue(At(image, Cell(2, 0, -0.4f)), {0, 0, 1})) << "cylinder";
    EXPECT_TRUE(HasHue(At(image, Cell(3, 0)), {1, 1, 0})) << "skeleton sphere";
    EXPECT_TRUE(HasHue(At(image, Cell(0, 1, 0.0f, -0.5f)), {1, 0, 1})) << "skeleton cylinder, kept half";
    EXPECT_TRUE(IsBackground(At(image, Cell(0, 1, 0.0f, 0.5f)))) << "skeleton cylinder, clipped half";
    EXPECT_TRUE(HasHue(At(image, Cell(0, 1, 0.4f, -0.25f)), {1, 0, 1})) << "skeleton sphere, kept half";
    EXPECT_TRUE(IsBackground(At(image, Cell(0, 1, 0.4f, 0.25f)))) << "skeleton sphere, clipped half";
    EXPECT_TRUE(IsNear(At(image, Cell(1, 1)), {0, 255, 0, 255}, 4)) << "billboard sub-rectangle";
    // Facing the camera, the lit plane gets sky light only: 0.3 of its linear colour.
    EXPECT_TRUE(IsNear(At(image, Cell(2, 1)), {149, 91, 0, 255}, 6)) << "lit plane";
    EXPECT_TRUE(IsNear(At(image, Cell(3, 1, -0.4f, 0.4f)), {255, 0, 0, 255}, 4)) << "texture, top left";
    EXPECT_TRUE(IsNear(At(image, Cell(3, 1, 0.4f, 0.4f)), {0, 255, 0, 255}, 4)) << "texture, top right";
    EXPECT_TRUE(IsNear(At(image, Cell(3, 1, -0.4f, -0.4f)), {0, 0, 255, 255}, 4)) << "texture, bottom left";
    EXPECT_TRUE(IsNear(At(image, Cell(3, 1, 0.4f, -0.4f)), {255, 255, 255, 255}, 4)) << "texture, bottom right";
    EXPECT_TRUE(IsNear(At(image, Cell(0, 2, 0.0f, 0.5f, 6.0f)), {0, 0, 255, 255}, 4)) << "plane ignoring depth";
    EXPECT_TRUE(IsNear(At(image, Cell(0, 2, 0.0f, -0.5f, 6.0f)), {72, 72, 72, 255}, 6)) << "hidden depth-flag plane";
    EXPECT_TRUE(HasHue(At(image, Cell(1, 2)), {0, 1, 1})) << "cube";
    // The face texture is loaded without sRGB decoding: its texels are drawn as linear values.
    EXPECT_TRUE(IsNear(At(image, Cell(2, 2, -0.48f, -0.32f)), {255, EncodeSRGB(230), EncodeSRGB(150), 255}, 4))
        << "marker face";
    const Colour skeleton = At(image, Cell(3, 2, 0.0f, -0.3f));
    EXPECT_TRUE(skeleton[2] > 100 && skeleton[2] > skeleton[1] && skeleton[1] > skeleton[0]) << "skeleton";

    // Coverage: the spheres cover the ellipses that perspective makes of them off the axis,
    // the other shapes fill part of their cell and stay in it.
    const float sphereArea = ProjectedSphereArea(Cell(0, 0), 0.7f);
    EXPECT_NEAR(Coverage(image, Cell(0, 0)), sphereArea, sphereArea * 0.15f) << "point";
    EXPECT_NEAR(Coverage(image, Cell(3, 0)), sphereArea, sphereArea * 0.15f) << "skeleton sphere";
    EXPECT_GT(Coverage(image, Cell(1, 0)), 100) << "line";
    EXPECT_GT(Coverage(image, Cell(1, 2)), 150) << "cube";
    for (int row = 0; row < 3; ++row)
    {
        for (float x : {-2.8f, 0.0f, 2.8f})
            EXPECT_TRUE(IsBackground(At(image, glm::vec3(x, DEPTH, ROWS[row])))) << "between cells";
    }
    EXPECT_TRUE(IsBackground(At(image, glm::vec3(COLUMNS[2], DEPTH, 1.4f)))) << "between rows";
}

TEST_F(GeometryDrawTest, BlendedQuadsShowTheirTextureWithItsAlphaOrTheirColour)
{
    // Memory order: the first rows hold red (opaque) and green (transparent), the last rows
    // blue (half transparent) and white (opaque).
    const SB::TexturePtr texture =
        MakeQuadrantTexture({Colour{255, 0, 0, 255}, Colour{0, 255, 0, 0}, Colour{0, 0, 255, 128}, Colour{255, 255, 255, 255}});

    GeometryRenderer renderer(GeometryRenderer::PROJECT_CLIP_PLANES);
    renderer.Init();
    // Behind: a bare yellow quad. In front: the texture, corner lower-left, then the corner
    // along the width, then the one along the height; the vertex colour is not applied.
    const float far = 7.0f;
    renderer.AddVertex(Cell(1, 1, -1.4f, -1.4f, far), 0.0f, 255, 255, 0);
    renderer.AddVertex(Cell(1, 1, 1.4f, -1.4f, far), 0.0f, 255, 255, 0);
    renderer.AddVertex(Cell(1, 1, -1.4f, 1.4f, far), 0.0f, 255, 255, 0);
    renderer.EndBillboardsAlpha();
    renderer.SetTexture(texture, glm::ivec2(18, 18), glm::ivec2(4, 4));
    renderer.AddVertex(Cell(1, 1, -0.5f, -0.5f), 0.0f, 0, 0, 0);
    renderer.AddVertex(Cell(1, 1, 0.5f, -0.5f), 0.0f, 0, 0, 0);
    renderer.AddVertex(Cell(1, 1, -0.5f, 0.5f), 0.0f, 0, 0, 0);
    renderer.EndBillboardsAlpha();
    // Seen from behind the same quad still shows (both faces are drawn).
    renderer.SetTexture(texture, glm::ivec2(8, 8), glm::ivec2(4, 4));
    renderer.AddVertex(Cell(2, 1, 0.8f, -0.8f), 0.0f, 255, 255, 255);
    renderer.AddVertex(Cell(2, 1, -0.8f, -0.8f), 0.0f, 255, 255, 255);
    renderer.AddVertex(Cell(2, 1, 0.8f, 0.8f), 0.0f, 255, 255, 255);
    renderer.EndBillboardsAlpha();
    ASSERT_EQ(renderer.GetDepthFlagTriangles().size(), 9u);
    EXPECT_EQ(renderer.GetDepthFlagTriangles()[3].flag, 0) << "depth-tested";

    const RGBAImage image = Frame([&](const SB::Camera& camera) { renderer.Draw(camera); });
    EXPECT_TRUE(DrainGLErrors().empty());
    EXPECT_TRUE(LvTest::WritePNG(ImageFolder() / "blended_quads.png", image));

    EXPECT_TRUE(IsNear(At(image, Cell(1, 1, -0.25f, -0.25f)), {255, 0, 0, 255}, 4)) << "first texel at the corner";
    EXPECT_TRUE(IsNear(At(image, Cell(1, 1, 0.25f, -0.25f)), {255, 255, 0, 255}, 4)) << "transparent: the quad behind";
    // Half of blue over yellow, blended in linear light.
    const uint8_t half = EncodeSRGB(127);
    EXPECT_TRUE(IsNear(At(image, Cell(1, 1, -0.25f, 0.25f)), {half, half, half, 255}, 8)) << "half transparent";
    EXPECT_TRUE(IsNear(At(image, Cell(1, 1, 0.25f, 0.25f)), {255, 255, 255, 255}, 4)) << "last row, last texel";
    EXPECT_TRUE(IsNear(At(image, Cell(1, 1, -1.05f, 0.0f, far)), {255, 255, 0, 255}, 4)) << "bare quad in its colour";
    EXPECT_TRUE(IsNear(At(image, Cell(2, 1, 0.4f, -0.4f)), {255, 0, 0, 255}, 4)) << "back face, mirrored";
    EXPECT_TRUE(IsNear(At(image, Cell(2, 1, -0.4f, 0.4f)), {255, 255, 255, 255}, 4)) << "back face, mirrored";
    EXPECT_TRUE(IsNear(At(image, Cell(2, 1, 0.4f, 0.4f)), {0, 0, EncodeSRGB(128), 255}, 8)) << "half over black";
    EXPECT_TRUE(IsBackground(At(image, Cell(2, 1, -0.4f, -0.4f)))) << "back face: transparent";
}

TEST_F(GeometryDrawTest, GeometrySentAsTextDrawsTheSamePicture)
{
    GeometryRenderer local(GeometryRenderer::CORE_CLIP_PLANES);
    local.Init();
    UserGeometrySync sync(&local, nullptr, nullptr, nullptr);
    std::mt19937 random(12345u);
    std::uniform_real_distribution<float> across(-3.0f, 3.0f);
    std::uniform_real_distribution<float> depth(4.0f, 9.0f);
    std::uniform_real_distribution<float> size(0.1f, 0.6f);
    std::uniform_int_distribution<int> channel(40, 255);
    for (int run = 0; run < 24; ++run)
    {
        const int count = 1 + run % 4;
        const int r = channel(random), g = channel(random), b = channel(random);
        for (int i = 0; i < count; ++i)
            local.AddVertex(glm::vec3(across(random), depth(random), across(random)), size(random), r, g, b);
        switch (run % 4)
        {
        case 0:
            sync.EndPoints();
            local.EndPoints();
            break;
        case 1:
            sync.EndLines();
            local.EndLines();
            break;
        case 2:
            sync.EndCylinders();
            local.EndCylinders();
            break;
        default:
            sync.EndSpheres();
            local.EndSWCSpheres();
            break;
        }
    }
    const RGBAImage drawn = Frame([&](const SB::Camera& camera) { local.Draw(camera); });

    GeometryRenderer remote(GeometryRenderer::CORE_CLIP_PLANES);
    remote.Init();
    UserGeometrySync reader(&remote, nullptr, nullptr, nullptr);
    reader.ParseGeometryString(sync.GetText());
    ASSERT_EQ(remote.GetVertices().size(), local.GetVertices().size());
    const RGBAImage parsed = Frame([&](const SB::Camera& camera) { remote.Draw(camera); });
    EXPECT_TRUE(DrainGLErrors().empty());
    EXPECT_TRUE(LvTest::WritePNG(ImageFolder() / "usergeometry_local.png", drawn));
    EXPECT_TRUE(LvTest::WritePNG(ImageFolder() / "usergeometry_parsed.png", parsed));

    // Positions and sizes travel with three decimals: edges may move by a fraction of a
    // pixel, nothing more.
    int covered = 0, differing = 0;
    for (int y = 0; y < HEIGHT; ++y)
    {
        for (int x = 0; x < WIDTH; ++x)
        {
            const Colour a = drawn.At(x, y), b = parsed.At(x, y);
            covered += !IsBackground(a);
            int difference = 0;
            for (int i = 0; i < 3; ++i)
                difference = std::max(difference, std::abs(int(a[i]) - int(b[i])));
            differing += difference > 24;
        }
    }
    EXPECT_GT(covered, WIDTH * HEIGHT / 10);
    EXPECT_LE(differing, WIDTH * HEIGHT / 200);
}

// Billboards show label textures, which are rendered into a frame buffer: their first rows
// in memory are the text's bottom, and must stay at the bottom of the quad (else every label
// reads upside down).
TEST_F(GeometryDrawTest, BillboardsKeepALabelTexturesFirstRowAtTheBottom)
{
    GeometryRenderer renderer(GeometryRenderer::CORE_CLIP_PLANES);
    renderer.Init();
    // First rows red and green, last rows blue and white.
    renderer.SetTexture(MakeQuadrantTexture(), 0, 0, 0, 0);
    renderer.AddVertex(Cell(1, 1), 1.6f, 255, 255, 255);
    renderer.EndBillboards();
    const RGBAImage image = Frame([&](const SB::Camera& camera) { renderer.Draw(camera); });
    EXPECT_TRUE(HasHue(At(image, Cell(1, 1, -0.4f, -0.4f)), {1, 0, 0})) << "first rows, bottom left";
    EXPECT_TRUE(HasHue(At(image, Cell(1, 1, 0.4f, -0.4f)), {0, 1, 0})) << "first rows, bottom right";
    EXPECT_TRUE(HasHue(At(image, Cell(1, 1, -0.4f, 0.4f)), {0, 0, 1})) << "last rows, top left";
}

// A label placed with an opaque black vertex (as measurement and region labels are) shows its
// texture as it is, not a black box; another colour still tints the texture.
TEST_F(GeometryDrawTest, BillboardsOfBlackVerticesShowTheirTextureUntinted)
{
    const struct
    {
        glm::ivec4 colour;
        glm::ivec3 bottomLeft, bottomRight; // red and green texels as drawn
    } cases[] = {{{0, 0, 0, 255}, {1, 0, 0}, {0, 1, 0}}, {{255, 0, 0, 255}, {1, 0, 0}, {0, 0, 0}}};
    for (const auto& c : cases)
    {
        GeometryRenderer renderer(GeometryRenderer::CORE_CLIP_PLANES);
        renderer.Init();
        renderer.SetTexture(MakeQuadrantTexture(), 0, 0, 0, 0);
        renderer.AddVertex(Cell(1, 1), 1.6f, c.colour.r, c.colour.g, c.colour.b, c.colour.a);
        renderer.EndBillboards();
        const RGBAImage image = Frame([&](const SB::Camera& camera) { renderer.Draw(camera); });
        const Colour left = At(image, Cell(1, 1, -0.4f, -0.4f));
        const Colour right = At(image, Cell(1, 1, 0.4f, -0.4f));
        EXPECT_TRUE(HasHue(left, c.bottomLeft)) << "vertex red " << c.colour.r;
        if (c.bottomRight == glm::ivec3(0))
        {
            EXPECT_LT(MaxChannel(right), 30) << "vertex red " << c.colour.r;
        }
        else
        {
            EXPECT_TRUE(HasHue(right, c.bottomRight)) << "vertex red " << c.colour.r;
        }
    }
}

// A small green sphere closed as enclosed inside an opaque red ball (drawn first, as a
// ball-and-stick model draws its joints before its balls) is left out while it cannot show:
// the picture is the ball's alone, pixel for pixel, and one sphere is drawn. A clip plane that
// cuts both open, a skeleton alpha below 1, or an eye inside the ball (which is then not drawn)
// draw it, and it shows.
TEST_F(GeometryDrawTest, EnclosedSpheresAreLeftOutOnlyWhileTheyCannotShow)
{
    struct Case
    {
        const char* name;
        glm::vec3 centre;
        float ball;
        float inner;
        bool cut;
        float alpha;
        int drawn;
    };
    const Case cases[] = {
        {"plain", Cell(1, 1), 0.7f, 0.3f, false, 1.0f, 1},
        {"cut open", Cell(1, 1), 0.7f, 0.3f, true, 1.0f, 2},
        {"blended", Cell(1, 1), 0.7f, 0.3f, false, 0.5f, 2},
        {"eye in the ball", glm::vec3(0.0f, 0.5f, 0.0f), 0.7f, 0.15f, false, 1.0f, 2},
    };
    SB::FrameStats& stats = SB::FrameStats::GetInstance();
    for (const Case& c : cases)
    {
        int drawn = 0;
        const auto picture = [&](bool withInner)
        {
            GeometryRenderer renderer(GeometryRenderer::PROJECT_CLIP_PLANES);
            renderer.Init();
            if (withInner)
            {
                renderer.AddVertex(c.centre, c.inner, 0, 255, 0);
                renderer.EndSWCEnclosed();
            }
            renderer.AddVertex(c.centre, c.ball, 255, 0, 0);
            renderer.EndSWCSpheres();
            // Keeps the far half: both spheres are cut open at their centre.
            if (c.cut)
                renderer.SetClipPlanes({glm::vec4(0.0f, 1.0f, 0.0f, -c.centre.y)}, 1);
            renderer.SetSWCAlpha(c.alpha);
            return Frame(
                [&](const SB::Camera& camera)
                {
                    stats.EndFrame(0.0f);
                    renderer.Draw(camera);
                    stats.EndFrame(0.0f);
                    drawn = stats.GetTriangles();
                });
        };
        const RGBAImage ballAlone = picture(false);
        const RGBAImage both = picture(true);
        EXPECT_EQ(drawn, c.drawn) << c.name;
        if (c.drawn == 1)
            EXPECT_TRUE(both.pixels == ballAlone.pixels) << c.name;
        else
        {
            const glm::vec3 inner = c.centre + glm::vec3(0.0f, 0.0f, 0.1f * c.inner);
            EXPECT_TRUE(HasHue(At(both, inner), glm::ivec3(0, 1, 0)) || c.alpha < 1.0f) << c.name;
            EXPECT_FALSE(both.pixels == ballAlone.pixels) << c.name;
        }
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}

// The spheres drawn follow one renderer's skeleton and view from frame to frame: the list
// without the enclosed spheres is kept between frames, and must change with the skeleton (a
// sphere added after the kept ones and cleared again, the skeleton replaced) and with the view
// (the eye moved into the ball).
TEST_F(GeometryDrawTest, TheSpheresLeftOutFollowTheSkeletonAndTheView)
{
    SB::FrameStats& stats = SB::FrameStats::GetInstance();
    GeometryRenderer renderer(GeometryRenderer::PROJECT_CLIP_PLANES);
    renderer.Init();
    const glm::vec3 centre = Cell(1, 1);
    const auto skeleton = [&](bool enclosed)
    {
        renderer.Clear(false);
        renderer.AddVertex(centre, 0.3f, 0, 255, 0);
        if (enclosed)
            renderer.EndSWCEnclosed();
        else
            renderer.EndSWCSpheres();
        renderer.AddVertex(centre, 0.7f, 255, 0, 0);
        renderer.EndSWCSpheres();
        renderer.MarkPersistentSWC();
    };
    const auto drawn = [&](const glm::mat4& model)
    {
        int triangles = 0;
        Frame(
            [&](const SB::Camera& camera)
            {
                stats.EndFrame(0.0f);
                renderer.Draw(camera, model);
                stats.EndFrame(0.0f);
                triangles = stats.GetTriangles();
            });
        return triangles;
    };
    const glm::mat4 still(1.0f);
    // The ball moved about the eye (at the origin).
    const glm::mat4 aroundEye = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.2f, 0.0f) - centre);
    skeleton(true);
    EXPECT_EQ(drawn(still), 1);
    EXPECT_EQ(drawn(still), 1);
    EXPECT_EQ(drawn(aroundEye), 2);
    EXPECT_EQ(drawn(still), 1);
    // A frame's own enclosed sphere beside the kept skeleton, then cleared with the frame.
    renderer.AddVertex(Cell(2, 1), 0.2f, 0, 0, 255);
    renderer.EndSWCEnclosed();
    EXPECT_EQ(drawn(still), 1);
    renderer.AddVertex(Cell(2, 1), 0.2f, 0, 0, 255);
    renderer.EndSWCSpheres();
    EXPECT_EQ(drawn(still), 2);
    renderer.Clear(true);
    EXPECT_EQ(drawn(still), 1);
    skeleton(false);
    EXPECT_EQ(drawn(still), 2);
    skeleton(true);
    EXPECT_EQ(drawn(still), 1);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(GeometryDrawTest, DrawMakesOneCallPerListOrRecordAndLeavesItsState)
{
    GeometryRenderer renderer(GeometryRenderer::PROJECT_CLIP_PLANES);
    renderer.Init();
    for (int i = 0; i < 3; ++i)
        renderer.AddVertex(Cell(1, 1, 0.3f * float(i)), 0.2f, 255, 255, 255);
    renderer.EndLines();
    renderer.AddVertex(Cell(1, 1), 0.5f, 255, 255, 255);
    renderer.EndBillboards(); // no texture set: nothing bound, no error
    for (int i = 0; i < 7; ++i)
        renderer.AddVertex(Cell(2, 1, 0.1f * float(i % 3), 0.1f * float(i / 3)), 0.0f, 200, 200, 200);
    renderer.EndLitTriangles(); // two planes and one record left over, which is not drawn
    for (int i = 0; i < 3; ++i)
        renderer.AddVertex(Cell(3, 1, 0.5f * float(i)), 0.3f, 0, 255, 255);
    renderer.SetOrientation(glm::mat4(1.0f));
    renderer.EndCubes();
    renderer.SetClipPlanes(std::vector<glm::vec4>(12, glm::vec4(0.0f, 0.0f, 1.0f, 100.0f)), 12);
    renderer.AddVertex(Cell(0, 1), 0.3f, 255, 0, 0);
    renderer.EndSWCSpheres();
    renderer.AddVertex(glm::vec3(0.0f), 0.3f, 255, 0, 0); // open: never drawn

    SB::FBO target;
    ASSERT_EQ(target.Init(WIDTH, HEIGHT, true, false, true, true), 0);
    target.Bind();
    glViewport(0, 0, WIDTH, HEIGHT);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    m_camera.SetFOV(1.0f, 1.0f, 0.75f, 0.75f);
    m_camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    m_camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    m_camera.UpdateProjection();

    SB::FrameStats& stats = SB::FrameStats::GetInstance();
    stats.EndFrame(0.0f);
    renderer.Draw(m_camera);
    stats.EndFrame(0.0f);
    // Skeleton spheres 1, lines 1, billboards 1, planes 2, cubes 3.
    EXPECT_EQ(stats.GetDrawCalls(), 8);
    EXPECT_EQ(stats.GetTriangles(), 1 + 2 + 2 + 2 * 2 + 3 * 12);

    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_CLIP_DISTANCE0));
    GLint depthFunction = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    EXPECT_EQ(depthFunction, GL_LEQUAL);
    SB::FBO::Unbind();
    glDisable(GL_FRAMEBUFFER_SRGB);
    EXPECT_TRUE(DrainGLErrors().empty());
}

} // namespace
