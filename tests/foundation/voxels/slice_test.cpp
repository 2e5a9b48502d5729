// Slices of the streamed volume: an axis-plane slice against the CPU ray cast through the same
// slab, the three orthogonal patches (their corners, their images, written out as PNG, and the
// framebuffer bindings they leave), and the data slice renderer's queue and GL state.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "capture/saveimage.h"
#include "foundation/voxels/dataslicerenderer.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "octreetesthelpers.h"
#include "projects/usercoordinateframetransformation.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "volumereference.h"

namespace
{

// The fixture loads a cube of 32 voxels an edge through the driver and waits until its blocks have
// arrived. The tests then compare the driver's slices pixel by pixel with a CPU ray cast of the
// same values. SliceSize has to equal the pixel size of the driver's slice targets, because whole
// targets are read back with it and compared with references of that size.
constexpr int Edge = 32;
constexpr int SliceSize = 512;
constexpr float Scale = 0.05f;

// Each axis has its own weight, so a slice with swapped or mirrored axes gives other values. The
// result stays within 2000 and 61999, which fits 16 bits and is never zero. The modulo folds the
// ramp once: voxel (30, 0, 0) gives 60000 % 60000 + 2000 = 2000, while (29, 0, 0) gives 60000.
uint32_t Gradient(int x, int y, int z, int, int)
{
    return uint32_t(((x * 2000 + y * 700 + z * 300) % 60000) + 2000);
}

GLint Integer(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

class SliceTest : public OctreeTest::OctreeGLTest
{
protected:
    void SetUp() override
    {
        OctreeTest::OctreeGLTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for here
        // before anything is created.
        if (IsSkipped())
            return;
        m_volume.type = Raster::R16;
        m_volume.size = glm::ivec3(Edge);
        m_volume.value = Gradient;
        m_schemes = OpenSchemes();
        m_renderer = std::make_unique<DenseVoxelRenderer>();
        m_renderer->Init(100, 100);
        m_renderer->SetVoxelDistortion(false);
        // The box is as long as the volume has voxels, so one local unit is one voxel and the
        // centre voxel corner is the local origin. Reference uses the same box; the two must
        // change together.
        m_transformation.SetBoundingBox({glm::vec3(-Edge / 2.0f), glm::vec3(Edge / 2.0f)});
        m_transformation.SetUniformScale(Scale);
        m_transformation.SetPosition(glm::vec3(0.2f, 0.1f, 1.0f));
        m_driver = std::make_unique<OctreeDriver>();
        // The driver is handed plain pointers to the transformation, the schemes and the renderer,
        // so all three have to exist by now and must outlive it.
        m_driver->Init(OctreeTest::ConvertAndOpen(Parent(), "slices", m_volume, 4096), &m_transformation, m_schemes.get(),
                       m_renderer.get(), nullptr, false);
        // A fixed head position gives each update the same viewpoint, so the set of blocks wanted
        // can settle.
        m_driver->SetUseFakeHeadPosition(true);
        m_driver->SetFakeHeadPosition(glm::vec3(0.2f, -2.0f, 1.0f));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Three updates in a row without a missing block are needed, and one with a missing block
        // starts the count again. A single zero is not enough, as it could come before further
        // blocks are asked for. After 60 seconds the loop ends without failing, which is why a
        // test that depends on a complete volume checks the count itself.
        int quiet = 0;
        while (quiet < 3 && std::chrono::steady_clock::now() < deadline)
        {
            m_driver->Update(0.0f);
            quiet = m_driver->GetCountOfMissingBlock() == 0 ? quiet + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void TearDown() override
    {
        // The driver goes first because it was given pointers to the other two, and all three go
        // before the base fixture is taken down. After a skipped SetUp the pointers are null and
        // the resets do nothing.
        m_driver.reset();
        m_renderer.reset();
        m_schemes.reset();
        OctreeTest::OctreeGLTest::TearDown();
    }

    // The slice camera of a patch at p with axes q0, q1, q2 and size a (local units): x along
    // q0, y along -q2, a slab of +-0.01 a along q1.
    glm::mat4 SliceView(glm::vec3 p, glm::mat3 q, float a) const
    {
        // The frame's columns are the world images of the half edges and of the slab's half
        // thickness, with the centre as its origin. Its inverse therefore takes the slab straight
        // to the cube -1..1, and no projection is needed. For a = 32 the half edges are 16 voxels
        // and the slab reaches 0.32 voxels to either side. Subtracting the origin turns
        // transformed points into directions. Image y = -1 lies at p + a q2 / 2.
        const glm::mat4 w = m_transformation.GetCorrectedTransform();
        auto world = [&](const glm::vec3& v) { return glm::vec3(w * glm::vec4(v, 1.0f)); };
        const glm::vec3 origin = world(p);
        const glm::mat4 frame(glm::vec4(world(p + a * q[0] / 2.0f) - origin, 0.0f),
                              glm::vec4(world(p - a * q[2] / 2.0f) - origin, 0.0f),
                              glm::vec4(world(p + 0.01f * a * q[1]) - origin, 0.0f), glm::vec4(origin, 1.0f));
        return glm::inverse(frame);
    }

    LvTest::VolumeReferenceScene Reference(const glm::mat4& view)
    {
        LvTest::VolumeReferenceScene s;
        s.width = s.height = SliceSize;
        s.view = view;
        // The view already ends in the -1..1 cube, as in the RenderSlice call, so the projection
        // is the identity.
        s.projection = glm::mat4(1.0f);
        s.model = m_transformation.GetCorrectedTransform();
        s.boxMin = glm::vec3(-Edge / 2.0f);
        s.boxMax = glm::vec3(Edge / 2.0f);
        s.voxels = glm::ivec3(Edge);
        // Dividing by 65535 gives the value as a normalized 16-bit texture would: 2000 becomes
        // about 0.0305. The lambda holds this fixture, so the scene must not be used after it.
        s.value = [this](int x, int y, int z) { return float(m_volume.At(x, y, z, 0, 0)) / 65535.0f; };
        // The slice render draws the first visible sample of the slab, shaped by the current
        // render (here the same defaults).
        TakeRender(*m_schemes, *m_schemes->GetSliceRender(), s, 1.0f);
        s.firstVisibleOpaque = true;
        return s;
    }

    static std::vector<uint8_t> Read(SB::FBO& target)
    {
        return ReadPixels(target.GetFramebuffer(), SliceSize, SliceSize);
    }

    // Counts pixels, not channels: a pixel is wrong once when its worst channel is more than 2
    // steps off. A red of 10 against 12 passes, against 13 it counts. Both images must be RGBA of
    // equal size, since b is read at a's indices.
    static int Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        int wrong = 0;
        for (size_t i = 0; i < a.size(); i += 4)
        {
            int worst = 0;
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + c])));
            wrong += worst > 2 ? 1 : 0;
        }
        return wrong;
    }

    // Reference reads its voxels from here, so it has to stay as it was when the volume was
    // converted.
    ConversionTest::Volume m_volume;
    std::unique_ptr<RenderSchemes> m_schemes;
    std::unique_ptr<DenseVoxelRenderer> m_renderer;
    UserCoordinateFrameTransformation m_transformation;
    // Declared last and so destroyed first, before the transformation, renderer and schemes it
    // points to.
    std::unique_ptr<OctreeDriver> m_driver;
};

} // namespace

TEST_F(SliceTest, AnAxisPlaneSliceMatchesTheCpuSlice)
{
    // The reference knows the whole volume, so a block still missing would show up as a difference
    // in the image.
    ASSERT_EQ(m_driver->GetCountOfMissingBlock(), 0);
    // With identity axes and a = 32 the slice covers the cube's full cross-section at local y = 3,
    // with a slab from 2.68 to 3.32.
    const glm::mat4 view = SliceView(glm::vec3(0.0f, 3.0f, 0.0f), glm::mat3(1.0f), float(Edge));
    SB::FBO* target = m_driver->RenderSlice(view, glm::mat4(1.0f), false);
    ASSERT_NE(target, nullptr);
    const std::vector<uint8_t> got = Read(*target);
    const std::vector<uint8_t> want = LvTest::RenderVolumeReference(Reference(view));
    int covered = 0;
    for (size_t i = 3; i < want.size(); i += 4)
        covered += want[i] > 0 ? 1 : 0;
    // Guards against two empty images agreeing: more than half of the reference has to be covered.
    EXPECT_GT(covered, SliceSize * SliceSize / 2);
    // Allows 1310 of the 262144 pixels, half a percent, to differ between the GPU's and the CPU's
    // sampling.
    EXPECT_LE(Differing(got, want), SliceSize * SliceSize / 200);
    EXPECT_EQ(m_driver->GetDrawList().size(), 8u);
}

TEST_F(SliceTest, OrthogonalPatchesQueueThreeImagedPatchesAndRestoreTheBindings)
{
    DataSliceRenderer slices;
    slices.Init();
    m_driver->SetDataSliceRenderer(&slices);
    // Disabled: nothing happens.
    m_driver->RenderOrthogonalPatches();
    EXPECT_TRUE(slices.GetVertices().empty());

    // With a = 20 each patch reaches 10 voxels from p, which keeps all three inside the box of
    // -16..16.
    const glm::vec3 p(1.0f, -2.0f, 0.5f);
    const float a = 20.0f;
    m_driver->EnableOrthogonalPatches(true);
    m_driver->SetOrthogonalPatches(p, glm::mat4(1.0f), a);
    // Two different framebuffers are bound, one for drawing and one for reading, so restoring both
    // bindings from one saved value would be noticed.
    SB::FBO drawTarget, readTarget;
    ASSERT_EQ(drawTarget.Init(8, 8, false, false, true, false), 0);
    ASSERT_EQ(readTarget.Init(8, 8, false, false, true, false), 0);
    drawTarget.BindDraw();
    readTarget.BindRead();
    m_driver->RenderOrthogonalPatches();
    EXPECT_EQ(Integer(GL_DRAW_FRAMEBUFFER_BINDING), GLint(drawTarget.GetFramebuffer()));
    EXPECT_EQ(Integer(GL_READ_FRAMEBUFFER_BINDING), GLint(readTarget.GetFramebuffer()));

    // Three patches queue three corners each, and each corner has its own texture entry.
    ASSERT_EQ(slices.GetVertices().size(), 9u);
    ASSERT_EQ(slices.GetTextures().size(), 9u);
    // Patch 0 with the identity: p + (-a/2, 0, a/2), p + (a/2, 0, a/2), p - (a/2, 0, a/2), in
    // the world.
    const glm::vec3 local[3] = {p + glm::vec3(-a / 2, 0, a / 2), p + glm::vec3(a / 2, 0, a / 2),
                                p - glm::vec3(a / 2, 0, a / 2)};
    // With these numbers the local corners are (-9, -2, 10.5), (11, -2, 10.5) and (-9, -2, -9.5).
    for (int i = 0; i < 3; ++i)
    {
        const glm::vec3 want = m_transformation.LocalToWorld(local[i]);
        const float* got = slices.GetVertices()[size_t(i)].position;
        EXPECT_NEAR(got[0], want.x, 1e-5f);
        EXPECT_NEAR(got[1], want.y, 1e-5f);
        EXPECT_NEAR(got[2], want.z, 1e-5f);
    }
    // Corners 0 to 2 show slice target 0, 3 to 5 target 1 and 6 to 8 target 2.
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ(slices.GetTextures()[size_t(i)].index, i);
        EXPECT_EQ(slices.GetTextures()[size_t(i)].texture, m_driver->GetSliceTarget(i / 3)->GetColorTexture());
    }

    // Each patch's image is the slice through its plane: patch 1 is turned a quarter about z.
    const glm::mat3 turn(glm::vec3(0, 1, 0), glm::vec3(-1, 0, 0), glm::vec3(0, 0, 1));
    // The columns of turn put image x along local y and the slab along -x, so this is the plane x
    // = 1 with a slab from 0.8 to 1.2.
    const std::vector<uint8_t> patch1 = Read(*m_driver->GetSliceTarget(1));
    EXPECT_LE(Differing(patch1, LvTest::RenderVolumeReference(Reference(SliceView(p, turn, a)))),
              SliceSize * SliceSize / 200);

    // The three images as PNG files.
    for (int i = 0; i < 3; ++i)
    {
        const std::vector<uint8_t> rgba = Read(*m_driver->GetSliceTarget(i));
        Raster image = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(SliceSize, SliceSize, 1));
        std::copy(rgba.begin(), rgba.end(), image.GetData());
        const std::filesystem::path file = m_root.Path() / ("patch" + std::to_string(i) + ".png");
        ASSERT_TRUE(WritePngFile(image, file.string(), SB::Location::WorkingDir, false));
        // A PNG file has its name in bytes 1 to 3 of the signature. If fewer bytes can be read,
        // the zeroed buffer makes the comparison fail.
        std::ifstream png(file, std::ios::binary);
        char magic[4] = {};
        png.read(magic, 4);
        EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    }
}

TEST_F(SliceTest, TheDataSliceRendererPairsCornersWithTexturesAndLeavesItsState)
{
    DataSliceRenderer slices;
    slices.Init();
    SB::FBO frame;
    ASSERT_EQ(frame.Init(64, 64, true, false, true, false), 0);
    frame.Bind();
    glViewport(0, 0, 64, 64);
    // Culling is switched off first so that finding it on afterwards shows that Draw enabled it.
    glDisable(GL_CULL_FACE);
    SB::Camera camera;
    // Seen from y = -3 with z up, a patch in the plane y = 0 around the origin faces the camera
    // and covers the middle of the frame.
    camera.SetUp(glm::vec3(0, 0, 1));
    camera.SetPosition(glm::vec3(0, -3, 0));
    camera.LookAt(glm::vec3(0.0f));
    camera.UpdateProjection();
    // Nothing queued: the state is set all the same and culling is on again.
    slices.Draw(camera, glm::mat4(1.0f), nullptr);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));

    // One patch facing the camera, textured with an opaque red image.
    SB::TexturePtr red = SB::Texture::Create();
    red->Bind(0);
    const std::vector<uint8_t> texels(4 * 4 * 4, 0);
    std::vector<uint8_t> image = texels;
    for (size_t i = 0; i < image.size(); i += 4)
    {
        image[i] = 255;
        image[i + 3] = 255;
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    // The default minifying filter needs mipmaps; with only level 0 filled, the texture would be
    // incomplete and would not sample as red.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    slices.AddSlice(glm::vec3(-1, 0, 1), 0.0f, 0, 0, 0, 0);
    slices.AddSlice(glm::vec3(1, 0, 1), 0.0f, 0, 0, 0, 0);
    // 0x1FF does not fit a colour byte; the stored byte is expected to be 0xFF.
    slices.AddSlice(glm::vec3(-1, 0, -1), 0.0f, 0x1FF, 0, 0, 0);
    EXPECT_EQ(slices.GetVertices()[2].colour[0], 0xFF);
    slices.SetTexture(red);
    slices.AttachCurrentTexture();
    slices.AttachCurrentTexture(); // no new corners: nothing more
    EXPECT_EQ(slices.GetTextures().size(), 3u);
    // A trailing incomplete group is not drawn.
    slices.AddSlice(glm::vec3(5, 0, 5), 0.0f, 0, 0, 0, 0);
    // The fourth corner gets its texture too, so only its incomplete group of three keeps it from
    // being drawn.
    slices.AttachCurrentTexture();

    // Cleared to black, the frame can get its red only from the patch. Depth is cleared as well
    // because Draw leaves the depth test on.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    slices.Draw(camera, glm::mat4(1.0f), nullptr);
    const std::array<uint8_t, 4> centre = ReadPixel(frame.GetFramebuffer(), 32, 32);
    // 0 and 255 are fixed points of the sRGB encoding, and an opaque texel replaces the background
    // when blended, so the expected values are exact.
    EXPECT_EQ(centre[0], 255);
    EXPECT_EQ(centre[1], 0);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    slices.Reset();
    EXPECT_TRUE(slices.GetVertices().empty());
    EXPECT_TRUE(slices.GetTextures().empty());
    EXPECT_TRUE(DrainGLErrors().empty());
}
