// Off-screen pictures on a real (headless) context: renders of odd and even sizes with and
// without multisampling, the read-back of a texture larger or smaller than asked, the stereo
// panorama's assembly from its faces (through an override that says which face and pixel each
// copied byte came from, and where each eye put the volumes' head) and on real faces, the
// studio camera's single-sampled render, and the cube-map files showing the room.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "capture/capturemanager.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "keyframes/keyframemanager.h"
#include "narration/narrationplayer.h"
#include "statesync/worldstate.h"
#include "foundation/voxels/raster.h"
#include "enginefixture.h"
#include "lvapplication/lvapplication.h"
#include "projects/voxelproject/voxelproject.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/roommanager.h"
#include "sbframework/camera.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/vrworldtransform.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace
{

class OffScreenTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        // The sunny sky: bright above, dark below, so that up and down tell apart.
        ConfigManager::SetIntVariable("skyboxID", 1);
        ConfigManager::SetIntVariable("videoCaptureResolution", 0);
    }

    // Points the camera along direction from position, as the desktop view does.
    static void Aim(lvApplication& app, glm::vec3 position, glm::vec3 direction)
    {
        SB::Camera* camera = app.GetCore().GetCamera();
        camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera->SetPosition(position);
        camera->SetDirection(direction);
    }

    static std::array<int, 3> Pixel(const Raster& raster, int x, int y)
    {
        const uint8_t* p = raster.GetScanLinePtr(y, 0) + size_t(x) * raster.GetBytesPerVoxel();
        return {p[0], p[1], p[2]};
    }

    static int Distance(std::array<int, 3> a, std::array<int, 3> b)
    {
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    }

    LvTest::ScopedLumivoxRoot m_root;
};

} // namespace

TEST_F(OffScreenTest, RendersOfOddAndEvenSizesWithAndWithoutMultisampling)
{
    lvApplication app;
    app.SetHasGlfw(true);
    ASSERT_EQ(app.Init(), 0);
    Aim(app, glm::vec3(0.0f, 0.0f, 1.5f), glm::vec3(0.0f, 1.0f, 0.2f));

    const struct
    {
        glm::ivec2 size;
        bool alpha;
    } cases[] = {{{320, 180}, true}, {{321, 181}, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.size.x << "x" << c.size.y);
        ConfigManager::SetBoolVariable("useMSAA", false);
        const Raster plain = app.OffScreenRender(c.size, c.alpha, 60.0f);
        ConfigManager::SetBoolVariable("useMSAA", true);
        const Raster smooth = app.OffScreenRender(c.size, c.alpha, 60.0f);
        for (const Raster* raster : {&plain, &smooth})
        {
            ASSERT_TRUE(raster->Valid());
            EXPECT_EQ(raster->GetSize(), glm::ivec3(c.size.x, c.size.y, 1));
            EXPECT_EQ(raster->GetDataType(), c.alpha ? Raster::RGBA8 : Raster::RGB8);
        }
        // The same view either way: the resolve covers the whole picture.
        int largest = 0;
        for (const glm::ivec2 at : {glm::ivec2(0, 0), glm::ivec2(c.size.x - 1, c.size.y - 1), c.size / 2,
                                    glm::ivec2(c.size.x - 1, 0), glm::ivec2(0, c.size.y - 1)})
            largest = std::max(largest, Distance(Pixel(plain, at.x, at.y), Pixel(smooth, at.x, at.y)));
        EXPECT_LE(largest, 12);
        // Bottom row first: the view looks slightly upward into a sky that brightens upward.
        const auto bottom = Pixel(plain, c.size.x / 2, 0);
        const auto top = Pixel(plain, c.size.x / 2, c.size.y - 1);
        EXPECT_NE(bottom, top);
    }
    EXPECT_TRUE(DrainGLErrors().empty());
    app.Free();
}

TEST_F(OffScreenTest, GrabScreenReadsExactlyTheAskedSize)
{
    // A 64 x 32 texture whose texel (x, y) is (x, y, 7, 255).
    std::vector<uint8_t> texels(64 * 32 * 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
        {
            uint8_t* t = &texels[size_t(y * 64 + x) * 4];
            t[0] = uint8_t(x);
            t[1] = uint8_t(y);
            t[2] = 7;
            t[3] = 255;
        }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());

    lvApplication app;
    const struct
    {
        glm::ivec2 size;
        bool alpha;
    } cases[] = {{{13, 5}, false}, {{16, 8}, true}, {{64, 32}, true}, {{64, 32}, false}, {{70, 40}, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.size.x << "x" << c.size.y);
        glBindTexture(GL_TEXTURE_2D, texture);
        const Raster raster = app.GrabScreen(c.size, c.alpha);
        ASSERT_EQ(raster.GetSize(), glm::ivec3(c.size.x, c.size.y, 1));
        for (int y = 0; y < c.size.y; ++y)
            for (int x = 0; x < c.size.x; ++x)
            {
                const uint8_t* p = raster.GetScanLinePtr(y, 0) + size_t(x) * raster.GetBytesPerVoxel();
                const bool inside = x < 64 && y < 32;
                ASSERT_EQ(p[0], inside ? x : 0) << x << "," << y;
                ASSERT_EQ(p[1], inside ? y : 0) << x << "," << y;
                ASSERT_EQ(p[2], inside ? 7 : 0) << x << "," << y;
                if (c.alpha)
                {
                    ASSERT_EQ(p[3], inside ? 255 : 0);
                }
            }
    }
    glDeleteTextures(1, &texture);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(OffScreenTest, GrabScreenClearsTheRowPaddingOfAReusedBuffer)
{
    // Rows of 1001 RGB pixels are padded by one byte, and the picture is large enough for a
    // buffer released before to be handed out again: every byte of it must be written.
    constexpr int WIDTH = 1001, HEIGHT = 400;
    std::vector<uint8_t> texels(size_t(WIDTH) * HEIGHT * 4);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = uint8_t(i * 7 + i / 4093);
    lvApplication app;
    for (const GLenum internalFormat : {GLenum(GL_RGBA8), GLenum(GL_RGB8)})
    {
        SCOPED_TRACE(internalFormat == GL_RGBA8 ? "RGBA8" : "RGB8");
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), WIDTH, HEIGHT, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        {
            Raster dirty = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(WIDTH, HEIGHT, 1));
            std::memset(dirty.GetData(), 0xAB, size_t(dirty.GetDataSize()));
        }
        const Raster raster = app.GrabScreen(glm::ivec2(WIDTH, HEIGHT), false);
        ASSERT_EQ(raster.GetSize(), glm::ivec3(WIDTH, HEIGHT, 1));
        for (int y = 0; y < HEIGHT; ++y)
        {
            const uint8_t* row = raster.GetScanLinePtr(y, 0);
            for (int x = 0; x < WIDTH; ++x)
                ASSERT_EQ(std::memcmp(row + size_t(x) * 3, &texels[(size_t(y) * WIDTH + size_t(x)) * 4], 3), 0)
                    << x << "," << y;
            ASSERT_EQ(row[WIDTH * 3], 0) << "the padding of row " << y;
        }
        glDeleteTextures(1, &texture);
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}

namespace
{

// Hands out faces whose pixel (u, v) holds (call number, u, v), and records each call with
// the camera it was made for.
class FaceCodingApplication : public lvApplication
{
public:
    struct Call
    {
        glm::ivec2 size;
        bool alpha;
        float fieldOfView;
        glm::vec3 position;
        glm::vec3 direction;
        // The fake head positions of the main and the attached volume's octree drivers (zero
        // without the volume).
        glm::vec3 fakeHeads[2];
    };

    Raster OffScreenRender(glm::ivec2 size, bool withAlpha, float fieldOfView) override
    {
        const SB::Camera* camera = GetCore().GetCamera();
        Call call{size, withAlpha, fieldOfView, camera->GetPosition(), camera->GetDirection(), {}};
        VoxelProject* volumes[2] = {BaseProject::ToVoxelProject(GetCore().GetProject()), GetCore().GetAttachedProject()};
        for (int v = 0; v < 2; ++v)
            if (volumes[v] != nullptr)
                call.fakeHeads[v] = volumes[v]->GetOctree()->GetFakeHeadPosition();
        calls.push_back(call);
        Raster face = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(size.x, size.y, 1));
        for (int v = 0; v < size.y; ++v)
            for (int u = 0; u < size.x; ++u)
            {
                uint8_t* p = face.GetScanLinePtr(v, 0) + size_t(u) * 3;
                p[0] = uint8_t(calls.size() - 1);
                p[1] = uint8_t(u);
                p[2] = uint8_t(v);
            }
        return face;
    }

    std::vector<Call> calls;
};

} // namespace

TEST_F(OffScreenTest, ThePanoramaCopiesEachPixelFromTheFaceItsDirectionMeets)
{
    for (const bool phone : {false, true})
    {
        SCOPED_TRACE(phone ? "phone" : "full");
        ConfigManager::SetStringVariable("videoCaptureMode", phone ? "Stereo for Phone" : "Stereo");
        FaceCodingApplication app;
        app.SetHasGlfw(true);
        ASSERT_EQ(app.Init(), 0);
        Core* core = app.GetCorePointer();
        core->SetProject(new VoxelProject(core, false));
        core->SetAttachedProject(new VoxelProject(core, true));
        const glm::vec3 eye(0.5f, -0.25f, 1.5f);
        // Forward along +y, right along +x.
        Aim(app, eye, glm::vec3(0.0f, 1.0f, 0.0f));
        app.GetCore().GetVRWorldTransform()->SetRotation(1.5707964f);
        const int N = 256;
        const int n = phone ? N / 2 : N / 4;
        const Raster panorama = app.OffScreenRenderStereoVR(glm::ivec2(N, 1), false);
        ASSERT_EQ(panorama.GetSize(), glm::ivec3(N, N, 1));
        ASSERT_EQ(panorama.GetDataType(), Raster::RGB8);

        ASSERT_EQ(app.calls.size(), 12u);
        const glm::vec3 f(0, 1, 0);
        const glm::vec3 r(1, 0, 0);
        const glm::vec3 up(0, 0, 1);
        int faceOfCall[12];
        for (int call = 0; call < 12; ++call)
        {
            const FaceCodingApplication::Call& c = app.calls[size_t(call)];
            EXPECT_EQ(c.size, glm::ivec2(n, n));
            EXPECT_FALSE(c.alpha);
            EXPECT_EQ(c.fieldOfView, 90.0f);
            // Eye 0 sits 16 mm to the viewer's right, eye 1 as far to the left.
            const glm::vec3 expected = eye + (call < 6 ? 0.016f : -0.016f) * r;
            EXPECT_LT(glm::length(c.position - expected), 1e-5f) << call;
            // Both volumes choose and clip their bricks from that eye.
            for (const glm::vec3& head : c.fakeHeads)
                EXPECT_LT(glm::length(head - expected), 1e-5f) << call;
            // The face is where the camera looked: 0 down, 1 left, 2 ahead, 3 right, 4 behind, 5 up.
            const glm::vec3 d = glm::normalize(c.direction);
            const float along[6] = {-glm::dot(d, up), -glm::dot(d, r), glm::dot(d, f),
                                    glm::dot(d, r),   -glm::dot(d, f), glm::dot(d, up)};
            faceOfCall[call] = int(std::max_element(along, along + 6) - along);
            EXPECT_GT(along[faceOfCall[call]], 0.99f) << call;
        }

        // Each eye's picture holds the pixels of its own faces, and every pixel's face is the
        // one the direction of its column and row points into (where that is clear).
        const int eyeRows = phone ? n : 2 * n;
        const double pi = 3.14159265358979323846;
        for (int eyeIndex = 0; eyeIndex < 2; ++eyeIndex)
        {
            for (int k = 0; k < eyeRows; ++k)
            {
                for (int j = 0; j < N; ++j)
                {
                    const auto p = Pixel(panorama, j, eyeIndex * eyeRows + k);
                    const int call = p[0];
                    ASSERT_GE(call, eyeIndex * 6);
                    ASSERT_LT(call, eyeIndex * 6 + 6);
                    ASSERT_LT(p[1], n);
                    ASSERT_LT(p[2], n);
                    // The whole latitude range over the eye's rows, the longitudes over its columns.
                    const double longitude = (2.0 * j / N - 1.0) * (phone ? pi / 2.0 : pi);
                    const double latitude = (2.0 * k / eyeRows - 1.0) * pi / 2.0;
                    const glm::dvec3 d = std::cos(latitude) * std::cos(longitude) * glm::dvec3(f) +
                                         std::cos(latitude) * std::sin(longitude) * glm::dvec3(r) +
                                         std::sin(latitude) * glm::dvec3(up);
                    const double along[6] = {-d.z, -d.x, d.y, d.x, -d.y, d.z};
                    const int best = int(std::max_element(along, along + 6) - along);
                    double second = -2.0;
                    for (int face = 0; face < 6; ++face)
                        if (face != best)
                            second = std::max(second, along[face]);
                    if (along[best] - second > 0.05)
                    {
                        ASSERT_EQ(faceOfCall[call], best) << "eye " << eyeIndex << " column " << j << " row " << k;
                    }
                }
            }
        }
        // The camera rests at its fixed place afterwards.
        EXPECT_EQ(app.GetCore().GetCamera()->GetPosition(), glm::vec3(0.0f, 1.0f, 2.0f));
        core->CloseProjects();
        app.Free();
    }
}

// A key-frame capture of a playing narration films the panorama from the presenter's head (user
// slot 0 of the world state), not from the local camera; outside a narration from the camera.
TEST_F(OffScreenTest, ThePanoramaOfANarrationCaptureStandsAtThePresentersHead)
{
    FaceCodingApplication app;
    app.SetHasGlfw(true);
    ASSERT_EQ(app.Init(), 0);
    Core& core = *app.GetCorePointer();
    const glm::vec3 camera(0.5f, -0.25f, 1.5f), presenter(-1.0f, 2.0f, 1.7f);
    Aim(app, camera, glm::vec3(0.0f, 1.0f, 0.0f));
    // The presenter looks along +x (the head's third column points backwards).
    glm::mat4 head(1.0f);
    head[0] = glm::vec4(0.0f, -1.0f, 0.0f, 0.0f);
    head[1] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
    head[2] = glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f);
    head[3] = glm::vec4(presenter, 1.0f);
    core.GetWorldState()->SetBlockValue<glm::mat4>(StateSync::WorldState::StateBlock::HEAD_TRANSFORMS, head);

    const struct
    {
        bool capturing;
        int narrationState;
        glm::vec3 eye, right;
    } cases[] = {{true, 2, presenter, glm::vec3(0, -1, 0)},
                 {false, 2, camera, glm::vec3(1, 0, 0)},
                 {true, 0, camera, glm::vec3(1, 0, 0)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "capturing " << c.capturing << ", narration state " << c.narrationState);
        Aim(app, camera, glm::vec3(0.0f, 1.0f, 0.0f));
        core.GetKeyFrameManager()->SetIsCapturing(c.capturing);
        core.GetNarrationPlayer()->SetState(c.narrationState);
        app.calls.clear();
        app.OffScreenRenderStereoVR(glm::ivec2(64, 1), false);
        core.GetNarrationPlayer()->SetState(0);
        core.GetKeyFrameManager()->SetIsCapturing(false);
        ASSERT_EQ(app.calls.size(), 12u);
        // Eye 0 sits 16 mm to the viewer's right, eye 1 as far to the left.
        EXPECT_LT(glm::length(app.calls[0].position - (c.eye + 0.016f * c.right)), 1e-5f);
        EXPECT_LT(glm::length(app.calls[6].position - (c.eye - 0.016f * c.right)), 1e-5f);
    }
    app.Free();
}

TEST_F(OffScreenTest, TheStudioCameraRendersSingleSampledAndGivesTheHeadClippingBack)
{
    lvApplication app;
    app.SetHasGlfw(true);
    ASSERT_EQ(app.Init(), 0);
    Core* core = app.GetCorePointer();
    auto* volume = new VoxelProject(core, false);
    core->SetProject(volume);
    Aim(app, glm::vec3(0.0f, 0.0f, 1.5f), glm::vec3(0.3f, 1.0f, 0.1f));
    const glm::ivec2 size(96, 64);
    ConfigManager::SetBoolVariable("useMSAA", false);
    const Raster plain = app.OffScreenRender(size, false, 60.0f);
    // Multisampling is asked for, but the studio camera's picture is drawn once, straight into
    // the off-screen target.
    ConfigManager::SetBoolVariable("useMSAA", true);
    core->GetDroneCamera()->SetDroneEnabled(true);
    const Raster studio = app.OffScreenRender(size, false, 60.0f);
    core->GetDroneCamera()->SetDroneEnabled(false);
    ConfigManager::SetBoolVariable("useMSAA", false);
    ASSERT_TRUE(studio.Valid());
    ASSERT_EQ(studio.GetSize(), plain.GetSize());
    int largest = 0;
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
            largest = std::max(largest, Distance(Pixel(plain, x, y), Pixel(studio, x, y)));
    EXPECT_LE(largest, 3);
    EXPECT_TRUE(volume->GetOctree()->GetUseHeadClipping());
    EXPECT_TRUE(DrainGLErrors().empty());
    core->CloseProjects();
    app.Free();
}

TEST_F(OffScreenTest, TheCubeMapShowsTheRoomAndItsSkyWhenTheRoomIsOff)
{
    lvApplication app;
    app.SetHasGlfw(true);
    ASSERT_EQ(app.Init(), 0);
    LvTest::TempDir folder;
    LvTest::ScopedCurrentDirectory workingDir(folder.Path());
    RoomManager& room = *app.GetCore().GetRoom();
    ASSERT_NE(room.GetNode(), nullptr);
    // Each face as drawn with the room on and with the room off (the sky alone).
    std::map<std::string, std::string> faces[2];
    for (const bool roomOn : {true, false})
    {
        room.SetRoomVisibleState(roomOn);
        app.GenerateCubeMap();
        for (const char* name : {"xp.tga", "xn.tga", "yp.tga", "yn.tga", "zp.tga", "zn.tga"})
            faces[roomOn][name] = LvTest::ReadWholeFile(folder / name);
    }
    // The room's walls, floor and ceiling stand between the viewer and the sky on every side
    // (the light ceiling is close to the bright sky above: a smaller share of its bytes moves).
    for (const auto& [name, withRoom] : faces[1])
    {
        ASSERT_EQ(withRoom.size(), 786450u) << name;
        size_t differing = 0;
        for (size_t i = 18; i < withRoom.size(); ++i)
            differing += std::abs(int(uint8_t(withRoom[i])) - int(uint8_t(faces[0][name][i]))) > 8;
        EXPECT_GT(differing, withRoom.size() / (name == "zp.tga" ? 20 : 4)) << name << " " << differing;
    }
    room.SetRoomVisibleState(true);
    EXPECT_TRUE(DrainGLErrors().empty());
    app.Free();
}

TEST_F(OffScreenTest, ASmallPanoramaOnRealFacesMatchesViewsAheadAndAbove)
{
    lvApplication app;
    app.SetHasGlfw(true);
    ASSERT_EQ(app.Init(), 0);
    ConfigManager::SetBoolVariable("useMSAA", false);
    const glm::vec3 eye(0.0f, 0.0f, 1.5f);
    Aim(app, eye, glm::vec3(0.0f, 1.0f, 0.0f));
    app.GetCore().GetVRWorldTransform()->SetRotation(1.5707964f);
    const int N = 64;
    const Raster panorama = app.OffScreenRenderStereoVR(glm::ivec2(N, N), false);
    ASSERT_EQ(panorama.GetSize(), glm::ivec3(N, N, 1));

    // The view straight ahead, and the views straight up and down, from the same place.
    Aim(app, eye, glm::vec3(0.0f, 1.0f, 0.0f));
    const Raster ahead = app.OffScreenRender(glm::ivec2(16, 16), false, 90.0f);
    Aim(app, eye, glm::vec3(0.0f, 1e-4f, 1.0f));
    const Raster above = app.OffScreenRender(glm::ivec2(16, 16), false, 90.0f);
    Aim(app, eye, glm::vec3(0.0f, 1e-4f, -1.0f));
    const Raster below = app.OffScreenRender(glm::ivec2(16, 16), false, 90.0f);
    ASSERT_GT(Distance(Pixel(above, 8, 8), Pixel(below, 8, 8)), 30) << "the sky's top and bottom differ";

    const int eyeRows = N / 2;
    for (int eyeIndex = 0; eyeIndex < 2; ++eyeIndex)
    {
        SCOPED_TRACE(eyeIndex);
        const int base = eyeIndex * eyeRows;
        // Centre column, middle row: ahead; last row: up; first row: down.
        EXPECT_LE(Distance(Pixel(panorama, N / 2, base + eyeRows / 2), Pixel(ahead, 8, 8)), 24);
        EXPECT_LE(Distance(Pixel(panorama, N / 2, base + eyeRows - 1), Pixel(above, 8, 8)), 24);
        EXPECT_LE(Distance(Pixel(panorama, N / 2, base + 1), Pixel(below, 8, 8)), 24);
    }
    EXPECT_TRUE(DrainGLErrors().empty());
    app.Free();
}

TEST_F(OffScreenTest, TheCubeMapIsSixTgaFilesAndAnUnwritableOneIsLogged)
{
    lvApplication app;
    app.SetHasGlfw(true);
    ASSERT_EQ(app.Init(), 0);
    LvTest::TempDir folder;
    LvTest::ScopedCurrentDirectory workingDir(folder.Path());
    // A folder where one file should go: that face cannot be written.
    std::filesystem::create_directory(folder / "yn.tga");
    LvTest::ScopedLogCapture log;
    app.GenerateCubeMap();
    EXPECT_NE(log.Text().find("could not write 'yn.tga'"), std::string::npos) << log.Text();
    for (const char* name : {"xp.tga", "xn.tga", "yp.tga", "zp.tga", "zn.tga"})
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(std::filesystem::file_size(folder / name), 786450u);
        // An independent reader agrees on the picture's size and depth.
        const std::string command = "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" +
                                    (folder / name).string() +
                                    "'); raise SystemExit(0 if im.size == (512, 512) and im.mode == 'RGB' else 1)\"";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    // The header: uncompressed true colour, 512 x 512, 24 bits, bottom-left origin.
    const std::string bytes = LvTest::ReadWholeFile(folder / "xp.tga");
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(uint8_t(bytes[12]) | (uint8_t(bytes[13]) << 8), 512);
    EXPECT_EQ(uint8_t(bytes[14]) | (uint8_t(bytes[15]) << 8), 512);
    EXPECT_EQ(bytes[16], 24);
    EXPECT_EQ(bytes[17], 0);
    EXPECT_TRUE(DrainGLErrors().empty());
    app.Free();
}

namespace
{

// A receiver that notes the pictures it gets; ready and off-screen as the test sets them.
class NotingReceiver : public ICaptureReceiver
{
public:
    void OnFrame(Raster frame) override { pictures.push_back(frame); }
    bool IsReady() override { return ready; }
    bool IsFinished() override { return false; }
    bool UsesOffScreenRender() override { return offScreen; }
    glm::ivec2 GetCaptureSize() override { return glm::ivec2(24, 16); }
    bool WantsAlpha() override { return true; }
    float GetCurrentTime() override { return -1.0f; }

    bool ready = false;
    bool offScreen = true;
    std::vector<Raster> pictures;
};

} // namespace

TEST_F(OffScreenTest, TheCaptureManagerServesAReadyReceiverOncePerDrawnFrame)
{
    lvApplication app;
    app.SetHasGlfw(true);
    ASSERT_EQ(app.Init(), 0);
    app.SetScreenViewportSize(SB::ScreenBufferSizes{64, 48, 64, 48});
    CaptureManager* capture = app.GetCore().GetCaptureManager();
    ASSERT_NE(capture, nullptr);
    auto receiver = std::make_shared<NotingReceiver>();
    capture->SetReciever(receiver);
    // Not ready: no picture.
    app.DrawAll();
    EXPECT_TRUE(receiver->pictures.empty());
    // Ready: one off-screen picture per frame, of the size and format asked for.
    receiver->ready = true;
    app.DrawAll();
    app.DrawAll();
    ASSERT_EQ(receiver->pictures.size(), 2u);
    EXPECT_EQ(receiver->pictures[0].GetSize(), glm::ivec3(24, 16, 1));
    EXPECT_EQ(receiver->pictures[0].GetDataType(), Raster::RGBA8);
    EXPECT_EQ(capture->GetLastRaster().GetSize(), glm::ivec3(24, 16, 1));
    // A receiver of the drawn frame is served after the views.
    receiver->offScreen = false;
    app.DrawAll();
    ASSERT_EQ(receiver->pictures.size(), 3u);
    EXPECT_EQ(receiver->pictures[2].GetSize(), glm::ivec3(24, 16, 1));

    // A one-shot receiver gets exactly one picture and is dropped by the next update.
    int calls = 0;
    capture->SetReciever(std::make_shared<FunctionCaptureReceiver>(glm::ivec2(8, 8), false,
                                                                   [&calls](const Raster&) { ++calls; }));
    app.DrawAll();
    app.DrawAll();
    EXPECT_EQ(calls, 1);
    app.Update(0.016f);
    EXPECT_EQ(capture->GetCaptureReceiver(), nullptr);
    app.Free();
}
