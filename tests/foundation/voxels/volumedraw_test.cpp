// The drawn volume under EGL: a synthetic stack converted into 1, 8 and 64 finest blocks,
// streamed and drawn at 256 x 256, against a CPU ray cast of the same volume, view, step,
// jitter and ramp transfer function (tests/support/volumereference.h); an empty volume, a
// centre cut plane and an occluding scene depth; the draw list while blocks stream in and
// after a frame change.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/transferfunction.h"
#include "octreetesthelpers.h"
#include "projects/usercoordinateframetransformation.h"
#include "sbframework/camera.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "volumereference.h"

namespace
{

constexpr int Size = 256;
constexpr int DrawEdge = 32;

// A ball of rising brightness with a gradient across it, zero outside.
uint32_t Ball(int x, int y, int z, int, int)
{
    const glm::vec3 p = glm::vec3(x, y, z) + 0.5f - glm::vec3(DrawEdge / 2.0f);
    const float r = glm::length(p);
    if (r > 14.0f)
        return 0;
    const float v = 0.2f + 0.6f * (1.0f - r / 14.0f) + 0.15f * float(x) / DrawEdge;
    return uint32_t(std::min(1.0f, v) * 65535.0f);
}

ConversionTest::Volume MakeVolume(ConversionTest::ValueFunction value)
{
    ConversionTest::Volume volume;
    volume.type = Raster::R16;
    volume.size = glm::ivec3(DrawEdge);
    volume.value = std::move(value);
    return volume;
}

class VolumeDrawTest : public OctreeTest::OctreeGLTest
{
protected:
    void SetUp() override
    {
        OctreeTest::OctreeGLTest::SetUp();
        if (IsSkipped())
            return;
        m_frame = std::make_unique<SB::FBO>();
        ASSERT_EQ(m_frame->Init(Size, Size, true, false, true, false), 0);
        m_schemes = OpenSchemes();
        m_renderer = std::make_unique<DenseVoxelRenderer>();
        m_renderer->Init(100, 100);
        m_renderer->SetVoxelDistortion(false);
        // The volume is 1.6 m wide in the room (the drawing reaches 7 m from the head).
        m_transformation.SetBoundingBox({glm::vec3(-DrawEdge / 2.0f), glm::vec3(DrawEdge / 2.0f)});
        m_transformation.SetUniformScale(Scale);

        OctreeTest::AimCamera(m_camera, m_eye, glm::vec3(0.5f, -0.3f, 0.2f) * Scale, 50.0f, Size);
    }

    void TearDown() override
    {
        m_driver.reset();
        m_renderer.reset();
        m_schemes.reset();
        m_frame.reset();
        OctreeTest::OctreeGLTest::TearDown();
    }

    void Bind(ProjectIO::Project project)
    {
        m_driver = std::make_unique<OctreeDriver>();
        m_driver->Init(project, &m_transformation, m_schemes.get(), m_renderer.get(), nullptr, false);
        m_driver->SetUseFakeHeadPosition(true);
        m_driver->SetFakeHeadPosition(m_eye);
    }

    void ClearFrame(float depth = 1.0f)
    {
        m_frame->Bind();
        glViewport(0, 0, Size, Size);
        glClearColor(0, 0, 0, 0);
        glClearDepth(depth);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    void DrawOnce()
    {
        m_frame->Bind();
        glViewport(0, 0, Size, Size);
        m_driver->Draw(m_frame->GetDepthTexture()->GetName(), false, m_camera);
    }

    // Updates and draws until nothing is missing (bounded).
    void Stream()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int quiet = 0;
        while (quiet < 3 && std::chrono::steady_clock::now() < deadline)
        {
            m_driver->Update(0.0f);
            ClearFrame();
            DrawOnce();
            quiet = m_driver->GetCountOfMissingBlock() == 0 ? quiet + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(m_driver->GetCountOfMissingBlock(), 0);
    }

    std::vector<uint8_t> ReadFrame() { return ReadPixels(m_frame->GetFramebuffer(), Size, Size); }

    LvTest::VolumeReferenceScene ReferenceScene(const ConversionTest::Volume& volume)
    {
        LvTest::VolumeReferenceScene s;
        s.width = s.height = Size;
        s.view = m_camera.GetViewMatrix();
        s.projection = m_camera.GetProjectionMatrix();
        s.model = m_transformation.GetCorrectedTransform();
        s.boxMin = glm::vec3(-DrawEdge / 2.0f);
        s.boxMax = glm::vec3(DrawEdge / 2.0f);
        s.voxels = glm::ivec3(DrawEdge);
        s.value = [volume](int x, int y, int z) { return float(volume.At(x, y, z, 0, 0)) / 65535.0f; };
        TakeRender(*m_schemes, *m_schemes->GetCurrentRender(), s, 1.0f);
        return s;
    }

    void ExpectMatches(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, const std::string& label)
    {
        const auto [wrong, largest] = OctreeTest::ComparePictures(got, want, 2);
        if (const char* dump = std::getenv("LUMIVOX_DUMP_PICTURES"))
        {
            for (int which = 0; which < 2; ++which)
            {
                const std::vector<uint8_t>& picture = which == 0 ? got : want;
                FILE* f = std::fopen((std::string(dump) + "/" + std::to_string(m_dumps) + (which ? "want" : "got") + ".rgba").c_str(), "wb");
                std::fwrite(picture.data(), 1, picture.size(), f);
                std::fclose(f);
            }
            ++m_dumps;
        }
        // Block seams and silhouette pixels may fall either side of a sample; a few may differ.
        EXPECT_LE(wrong, Size * Size / 200) << label << " (largest difference " << largest << ")";
    }

    int m_dumps = 0;
    static constexpr float Scale = 0.05f;
    glm::vec3 m_eye = glm::vec3(38.0f, -52.0f, 30.0f) * Scale;
    SB::Camera m_camera;
    std::unique_ptr<SB::FBO> m_frame;
    std::unique_ptr<RenderSchemes> m_schemes;
    std::unique_ptr<DenseVoxelRenderer> m_renderer;
    UserCoordinateFrameTransformation m_transformation;
    std::unique_ptr<OctreeDriver> m_driver;
};

int NonTransparent(const std::vector<uint8_t>& rgba)
{
    int count = 0;
    for (size_t i = 3; i < rgba.size(); i += 4)
        count += rgba[i] != 0 ? 1 : 0;
    return count;
}

} // namespace

TEST_F(VolumeDrawTest, OneEightAndSixtyFourBlocksMatchTheCpuReference)
{
    const ConversionTest::Volume volume = MakeVolume(Ball);
    std::vector<std::vector<uint8_t>> pictures;
    const struct
    {
        uint64_t maxBlock;
        int height;
    } cases[] = {{32768, 0}, {4096, 1}, {512, 2}};
    std::vector<uint8_t> reference;
    for (const auto& c : cases)
    {
        const std::string label = std::to_string(1 << (3 * c.height)) + " finest blocks";
        ProjectIO::Project project = OctreeTest::ConvertAndOpen(Parent(), "ball" + std::to_string(c.height), volume,
                                                                c.maxBlock);
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID) << label;
        ASSERT_EQ(project.GetPyramidHeight(), c.height) << label;
        Bind(project);
        Stream();
        // Every finest block is drawn.
        EXPECT_EQ(m_driver->GetDrawList().size(), size_t(1) << (3 * c.height)) << label;
        ClearFrame();
        DrawOnce();
        pictures.push_back(ReadFrame());
        if (reference.empty())
            reference = LvTest::RenderVolumeReference(ReferenceScene(volume));
        EXPECT_GT(NonTransparent(reference), Size * Size / 10);
        ExpectMatches(pictures.back(), reference, label);
        m_driver.reset();
    }
    ExpectMatches(pictures[1], pictures[0], "8 against 1 block");
    ExpectMatches(pictures[2], pictures[0], "64 against 1 block");
}

TEST_F(VolumeDrawTest, BlocksThatTheTransferFunctionMakesTransparentAreSkippedAndThePictureHolds)
{
    // Opacity 0 up to 0.6 of the range: only the ball's bright core shows.
    *m_schemes->GetTransferFunction() =
        TransferFunction({{0.0f, glm::vec3(0.2f, 0.4f, 1.0f)}, {1.0f, glm::vec3(1.0f, 0.9f, 0.3f)}},
                         {{0.0f, 0.0f}, {0.6f, 0.0f}, {1.0f, 1.0f}});
    m_schemes->SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
    const ConversionTest::Volume volume = MakeVolume(Ball);
    Bind(OctreeTest::ConvertAndOpen(Parent(), "transparent", volume, 512));
    Stream();
    ASSERT_EQ(m_driver->GetDrawList().size(), 64u);
    ClearFrame();
    DrawOnce();
    const std::vector<uint8_t> got = ReadFrame();

    // The blocks (8^3 voxels) whose values, with a voxel's margin, all stay clearly below 0.6
    // must be skipped; those holding a value clearly above it must be drawn.
    int transparent = 0, showing = 0;
    for (int b = 0; b < 64; ++b)
    {
        const glm::ivec3 first = glm::ivec3(b % 4, (b / 4) % 4, b / 16) * 8;
        float inner = 0.0f, outer = 0.0f;
        for (int z = first.z - 1; z <= first.z + 8; ++z)
            for (int y = first.y - 1; y <= first.y + 8; ++y)
                for (int x = first.x - 1; x <= first.x + 8; ++x)
                {
                    if (x < 0 || y < 0 || z < 0 || x >= DrawEdge || y >= DrawEdge || z >= DrawEdge)
                        continue;
                    const float v = float(volume.At(x, y, z, 0, 0)) / 65535.0f;
                    outer = std::max(outer, v);
                    if (glm::all(glm::greaterThanEqual(glm::ivec3(x, y, z), first)) &&
                        glm::all(glm::lessThan(glm::ivec3(x, y, z), first + 8)))
                        inner = std::max(inner, v);
                }
        transparent += outer < 0.55f ? 1 : 0;
        showing += inner > 0.65f ? 1 : 0;
    }
    ASSERT_GT(transparent, 32) << "most blocks are transparent";
    EXPECT_GE(m_renderer->GetSkippedBlockCount(), transparent);
    EXPECT_LE(m_renderer->GetSkippedBlockCount(), 64 - showing);

    const std::vector<uint8_t> want = LvTest::RenderVolumeReference(ReferenceScene(volume));
    EXPECT_GT(NonTransparent(want), 500) << "the core shows";
    ExpectMatches(got, want, "transparent blocks skipped");
}

TEST_F(VolumeDrawTest, RaysStepOverLargeEmptySpaceAndEveryBrightSpotStillShows)
{
    // Three small spots of different brightness in one block of otherwise empty space: most
    // bricks lie two or three bricks from the nearest spot, so rays leave whole cubes of
    // bricks in one step. The spots sit near corners and in the middle, so that rays arrive
    // from every distance. The transfer functions in turn show the brightest spot only, all
    // spots, and the brightest only again: which bricks are empty follows the function in use.
    const struct
    {
        glm::vec3 centre;
        uint32_t value;
    } spots[] = {{{4.5f, 5.5f, 26.5f}, 60000}, {{16.0f, 16.0f, 16.0f}, 30000}, {{27.5f, 3.5f, 4.5f}, 45000}};
    const ConversionTest::Volume volume = MakeVolume(
        [&spots](int x, int y, int z, int, int) -> uint32_t
        {
            for (const auto& spot : spots)
                if (glm::length(glm::vec3(x, y, z) + 0.5f - spot.centre) < 2.5f)
                    return spot.value;
            return 0;
        });
    const TransferFunction ramp({{0.0f, glm::vec3(0.0f)}, {1.0f, glm::vec3(1.0f)}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
    const TransferFunction brightest({{0.0f, glm::vec3(0.0f)}, {1.0f, glm::vec3(1.0f)}},
                                     {{0.0f, 0.0f}, {0.8f, 0.0f}, {1.0f, 1.0f}});
    *m_schemes->GetTransferFunction() = brightest;
    m_schemes->SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
    Bind(OctreeTest::ConvertAndOpen(Parent(), "spots", volume, 32768));
    Stream();
    ASSERT_EQ(m_driver->GetDrawList().size(), 1u);
    const struct
    {
        const TransferFunction* function;
        const char* label;
    } cases[] = {{&brightest, "the brightest spot"}, {&ramp, "every spot"}, {&brightest, "the brightest spot again"}};
    std::vector<int> shown;
    for (const auto& c : cases)
    {
        *m_schemes->GetTransferFunction() = *c.function;
        m_schemes->SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
        ClearFrame();
        DrawOnce();
        const std::vector<uint8_t> got = ReadFrame();
        const std::vector<uint8_t> want = LvTest::RenderVolumeReference(ReferenceScene(volume));
        shown.push_back(NonTransparent(want));
        ExpectMatches(got, want, c.label);
        // A spot's silhouette is small beside the pictures' tolerance: the covered pixels count.
        EXPECT_NEAR(NonTransparent(got), shown.back(), 12) << c.label;
    }
    EXPECT_GT(shown[0], 20) << "the brightest spot shows alone";
    EXPECT_GT(shown[1], shown[0] + 20) << "the dimmer spots show with the ramp";
    EXPECT_EQ(shown[2], shown[0]);
}

TEST_F(VolumeDrawTest, EachFrameHasTheBytesOfAFirstFrameWithTheSameLook)
{
    // One renderer draws frame after frame while the look changes between some of them (the
    // transfer function, a slider) and stays between others. Each frame must be byte for byte
    // the first frame of a new renderer and driver given the same look: nothing the renderer
    // keeps from frame to frame may outlive the look it was made for.
    const TransferFunction ramp({{0.0f, glm::vec3(0.0f)}, {1.0f, glm::vec3(1.0f)}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
    const TransferFunction core({{0.0f, glm::vec3(0.2f, 0.4f, 1.0f)}, {1.0f, glm::vec3(1.0f, 0.9f, 0.3f)}},
                                {{0.0f, 0.0f}, {0.6f, 0.0f}, {1.0f, 1.0f}});
    const struct
    {
        const TransferFunction* function;
        float contrast;
        const char* label;
    } looks[] = {{&ramp, 1.0f, "the ramp"},
                 {&ramp, 1.0f, "the ramp again"},
                 {&core, 1.0f, "the bright core"},
                 {&core, 2.5f, "the bright core with more contrast"},
                 {&ramp, 1.0f, "the ramp once more"}};
    ProjectIO::Project project = OctreeTest::ConvertAndOpen(Parent(), "looks", MakeVolume(Ball), 4096);
    Bind(project);
    Stream();
    ASSERT_EQ(m_driver->GetDrawList().size(), 8u);
    auto applyLook = [this](const TransferFunction& function, float contrast)
    {
        *m_schemes->GetTransferFunction() = function;
        m_schemes->SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
        m_schemes->GetCurrentRender()->SetValuesByUniform("u_contrast", {contrast});
    };
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& look : looks)
    {
        // The first frame of a new renderer and driver with this look.
        std::unique_ptr<OctreeDriver> kept = std::move(m_driver);
        std::unique_ptr<DenseVoxelRenderer> keptRenderer = std::move(m_renderer);
        m_renderer = std::make_unique<DenseVoxelRenderer>();
        m_renderer->Init(100, 100);
        m_renderer->SetVoxelDistortion(false);
        applyLook(*look.function, look.contrast);
        Bind(project);
        Stream();
        ClearFrame();
        DrawOnce();
        const std::vector<uint8_t> want = ReadFrame();
        m_driver.reset();
        m_renderer = std::move(keptRenderer);
        m_driver = std::move(kept);

        ClearFrame();
        DrawOnce();
        frames.push_back(ReadFrame());
        const std::vector<uint8_t>& got = frames.back();
        ASSERT_EQ(got.size(), want.size());
        size_t differing = 0;
        for (size_t i = 0; i < got.size(); ++i)
            differing += got[i] != want[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << look.label << ": bytes that differ from a new renderer's";
    }
    // The looks show differently, and the same look the same.
    EXPECT_GT(OctreeTest::ComparePictures(frames[2], frames[0], 16).first, 100);
    EXPECT_GT(OctreeTest::ComparePictures(frames[3], frames[2], 16).first, 100);
    EXPECT_EQ(frames[1], frames[0]);
    EXPECT_EQ(frames[4], frames[0]);
}

TEST_F(VolumeDrawTest, FoveatedBlocksCoverWhatOneBlockCovers)
{
    // The foveated pass draws into a 512 x 512 target through the distorted grid; each block
    // is bounded there by the distorted image of its box. Eight and 64 blocks must leave the
    // picture one block leaves.
    const float coefficient = ConfigManager::m_variables.GetFloatVariable("voxelDistortionCoeff");
    ConfigManager::m_variables.SetFloatVariable("voxelDistortionCoeff", 2.0f);
    m_renderer->SetVoxelDistortion(true);
    const ConversionTest::Volume volume = MakeVolume(Ball);
    std::vector<std::vector<uint8_t>> pictures;
    for (const auto& [maxBlock, blocks] : {std::pair<uint64_t, size_t>{32768, 1}, {4096, 8}, {512, 64}})
    {
        Bind(OctreeTest::ConvertAndOpen(Parent(), "foveated" + std::to_string(blocks), volume, maxBlock));
        Stream();
        EXPECT_EQ(m_driver->GetDrawList().size(), blocks);
        ClearFrame();
        DrawOnce();
        pictures.push_back(ReadFrame());
        m_driver.reset();
    }
    m_renderer->SetVoxelDistortion(false);
    ConfigManager::m_variables.SetFloatVariable("voxelDistortionCoeff", coefficient);
    EXPECT_GT(NonTransparent(pictures[0]), Size * Size / 10);
    // Each pixel's ray is its own view position, whatever the target's distortion: the
    // resampled picture stays near the plain reference (a ray cast through the wrong view
    // position warps the ball by many pixels).
    const auto [wrong, largest] =
        OctreeTest::ComparePictures(pictures[0], LvTest::RenderVolumeReference(ReferenceScene(volume)), 16);
    EXPECT_LE(wrong, Size * Size / 100);
    EXPECT_LE(largest, 64);
    ExpectMatches(pictures[1], pictures[0], "8 against 1 block, foveated");
    ExpectMatches(pictures[2], pictures[0], "64 against 1 block, foveated");
}

TEST_F(VolumeDrawTest, APaintedDenseMaskIsTintedWhenSelectedAndFilled)
{
    const ConversionTest::Volume volume = MakeVolume(Ball);
    Bind(OctreeTest::ConvertAndOpen(Parent(), "masked", volume, 4096));
    Stream();
    // A dense mask over the whole volume, one voxel per data voxel; ids 2 (selected) and 5.
    m_renderer->SetMaskSize(glm::ivec3(DrawEdge));
    m_renderer->SetMaskEnabled(true);
    DrawOnce(); // allocates the mask
    m_renderer->SetCurrentMaskID(2);
    m_renderer->PaintMask(glm::vec3(-4.3f, 2.2f, 3.1f), 7.3f, false, 0);
    DrawOnce();
    m_renderer->SetCurrentMaskID(5);
    m_renderer->PaintMask(glm::vec3(6.1f, -5.2f, -4.4f), 5.1f, false, 0);
    DrawOnce();
    m_renderer->SetSelectedMaskID(2);
    m_renderer->SetTime(0.0f); // u_time 0.5: the pulse is at 0.75

    const std::vector<uint16_t> mask = OctreeTest::ReadMaskTexels(m_renderer->GetMaskGrid());
    ASSERT_NE(std::count(mask.begin(), mask.end(), uint16_t(2)), 0);
    ASSERT_NE(std::count(mask.begin(), mask.end(), uint16_t(5)), 0);

    ClearFrame();
    DrawOnce();
    const std::vector<uint8_t> got = ReadFrame();
    LvTest::VolumeReferenceScene scene = ReferenceScene(volume);
    const std::vector<uint8_t> plain = LvTest::RenderVolumeReference(scene);
    scene.mask = [&](int x, int y, int z) { return uint32_t(mask[(size_t(z) * DrawEdge + y) * DrawEdge + x]); };
    scene.selectedMaskId = 2;
    scene.overlapMaskId = 5; // the current id, used only in overlapping mode
    scene.fillCarved = m_renderer->GetFillCarved() != 0;
    ExpectMatches(got, LvTest::RenderVolumeReference(scene), "dense mask");
    EXPECT_GT(OctreeTest::ComparePictures(got, plain, 16).first, 100) << "the mask shows";
}

TEST_F(VolumeDrawTest, PerBlockMasksAreShownFromEachBlocksOwnMask)
{
    const ConversionTest::Volume volume = MakeVolume(Ball);
    Bind(OctreeTest::ConvertAndOpen(Parent(), "blockmasks", volume, 4096));
    Stream();
    ASSERT_EQ(m_driver->GetDrawList().size(), 8u);
    ConfigManager::m_variables.SetBoolVariable("maskBlank", true);
    m_renderer->SetMaskOctreeMode(true);
    m_driver->OnDrawFinish();
    m_renderer->SetCurrentMaskID(2);
    m_renderer->PaintMask(glm::vec3(-3.3f, 2.2f, 3.1f), 8.3f, false, 0);
    ClearFrame();
    DrawOnce();
    m_driver->OnDrawFinish();
    m_renderer->SetSelectedMaskID(2);

    // The mask of finest voxel (x, y, z) is in the leaf of its octant.
    const int half = DrawEdge / 2;
    std::map<int, std::vector<uint16_t>> leaves;
    for (int node = 1; node <= 8; ++node)
    {
        leaves[node] = OctreeTest::ReadMaskTexels(m_driver->GetMaskOctreeVoxelGrid(node));
        ASSERT_EQ(leaves[node].size(), size_t(half) * half * half) << "node " << node;
    }
    ClearFrame();
    DrawOnce();
    const std::vector<uint8_t> got = ReadFrame();
    LvTest::VolumeReferenceScene scene = ReferenceScene(volume);
    const std::vector<uint8_t> plain = LvTest::RenderVolumeReference(scene);
    scene.mask = [&](int x, int y, int z)
    {
        const int node = 1 + (x >= half) + 2 * (y >= half) + 4 * (z >= half);
        return uint32_t(leaves[node][(size_t(z % half) * half + y % half) * half + x % half]);
    };
    scene.selectedMaskId = 2;
    scene.fillCarved = m_renderer->GetFillCarved() != 0;
    ExpectMatches(got, LvTest::RenderVolumeReference(scene), "per-block masks");
    EXPECT_GT(OctreeTest::ComparePictures(got, plain, 16).first, 100) << "the mask shows";
    ConfigManager::m_variables.SetBoolVariable("maskBlank", false);
}

TEST_F(VolumeDrawTest, AnEmptyVolumeDrawsNothing)
{
    ProjectIO::Project project = OctreeTest::ConvertAndOpen(
        Parent(), "empty", MakeVolume([](int, int, int, int, int) { return 0u; }), 4096);
    Bind(project);
    Stream();
    ClearFrame();
    DrawOnce();
    EXPECT_EQ(NonTransparent(ReadFrame()), 0);
}

TEST_F(VolumeDrawTest, ACentreCutPlaneBlanksHalfTheVolume)
{
    const ConversionTest::Volume volume = MakeVolume(Ball);
    Bind(OctreeTest::ConvertAndOpen(Parent(), "cut", volume, 4096));
    // A normal of length 2 must cut where a unit one does.
    m_driver->SetCutPlaneObject(glm::vec4(2.0f, 0.0f, 0.0f, 0.0f));
    Stream();
    ClearFrame();
    DrawOnce();
    const std::vector<uint8_t> got = ReadFrame();
    LvTest::VolumeReferenceScene scene = ReferenceScene(volume);
    const std::vector<uint8_t> whole = LvTest::RenderVolumeReference(scene);
    scene.cutPlanes = {glm::vec4(1.0f, 0.0f, 0.0f, 0.0f)};
    const std::vector<uint8_t> half = LvTest::RenderVolumeReference(scene);
    ExpectMatches(got, half, "cut at x = 0");
    // The cut shows: the picture is not the whole volume's.
    EXPECT_GT(OctreeTest::ComparePictures(got, whole, 16).first, Size * Size / 50);
}

TEST_F(VolumeDrawTest, SceneDepthOccludesTheVolumeBehindIt)
{
    const ConversionTest::Volume volume = MakeVolume(Ball);
    Bind(OctreeTest::ConvertAndOpen(Parent(), "occluded", volume, 4096));
    Stream();
    // The left half of the view has a surface at the depth of the volume's centre.
    const glm::vec4 centre = m_camera.GetProjectionMatrix() * m_camera.GetViewMatrix() * m_transformation.GetCorrectedTransform() * glm::vec4(0, 0, 0, 1);
    const float depth = centre.z / centre.w * 0.5f + 0.5f;
    ClearFrame();
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, Size / 2, Size);
    glClearDepth(depth);
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    DrawOnce();
    const std::vector<uint8_t> got = ReadFrame();

    LvTest::VolumeReferenceScene scene = ReferenceScene(volume);
    const glm::mat4 inverseProjection = glm::inverse(m_camera.GetProjectionMatrix());
    scene.sceneDistance.assign(Size * Size, 1.0e30f);
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size / 2; ++x)
        {
            const glm::vec2 ndc((x + 0.5f) / Size * 2 - 1, (y + 0.5f) / Size * 2 - 1);
            const glm::vec4 nearPoint = inverseProjection * glm::vec4(ndc, -1, 1);
            const glm::vec4 surface = inverseProjection * glm::vec4(ndc, depth * 2 - 1, 1);
            // Metres in view space, local units in the volume.
            scene.sceneDistance[size_t(y) * Size + x] =
                glm::length(glm::vec3(surface) / surface.w - glm::vec3(nearPoint) / nearPoint.w) / Scale;
        }
    ExpectMatches(got, LvTest::RenderVolumeReference(scene), "occluded left half");
    // Without the surface the left half shows more of the volume.
    scene.sceneDistance.clear();
    const std::vector<uint8_t> free = LvTest::RenderVolumeReference(scene);
    int dimmer = 0;
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size / 2; ++x)
            dimmer += got[(size_t(y) * Size + x) * 4 + 3] + 8 < free[(size_t(y) * Size + x) * 4 + 3] ? 1 : 0;
    EXPECT_GT(dimmer, 100);
}

TEST_F(VolumeDrawTest, TheDrawListFallsBackToCoarseNodesUntilTheirChildrenArrive)
{
    auto gated = std::make_shared<OctreeTest::GatedProjectImpl>(glm::ivec3(16), 1, 2);
    gated->SetPointer(gated);
    Bind(ProjectIO::Project(gated));
    auto drawn = [&]
    {
        m_driver->Update(0.0f);
        ClearFrame();
        DrawOnce();
        std::vector<int> nodes;
        for (const auto& entry : m_driver->GetDrawList())
            nodes.push_back(entry.node);
        return nodes;
    };
    // Nothing has arrived: the root is listed, but there is nothing to draw.
    EXPECT_EQ(drawn(), std::vector<int>{0});
    EXPECT_EQ(NonTransparent(ReadFrame()), 0);
    gated->Release(0, 0, OctreeTest::FilledBlock(glm::ivec3(16), 30000));
    EXPECT_EQ(drawn(), std::vector<int>{0});
    EXPECT_GT(NonTransparent(ReadFrame()), 0);
    for (int p = 1; p < 9; ++p)
        gated->Release(0, p, OctreeTest::FilledBlock(glm::ivec3(16), 30000));
    std::vector<int> nodes = drawn();
    EXPECT_EQ(nodes.size(), 8u);
    // Nearest first: the first child drawn is the one nearest to the eye (x upper, y lower,
    // z upper: child index 5, node 6).
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes.front(), 6);

    // A new frame: its root arrives first; the children still hold the old frame's blocks and
    // must not be drawn with it.
    m_driver->SetFrame(1);
    gated->Release(1, 0, OctreeTest::FilledBlock(glm::ivec3(16), 10000));
    EXPECT_EQ(drawn(), std::vector<int>{0});
    for (int p = 1; p < 9; ++p)
        gated->Release(1, p, OctreeTest::FilledBlock(glm::ivec3(16), 10000));
    EXPECT_EQ(drawn().size(), 8u);
}

TEST_F(VolumeDrawTest, ACutPlaneSwitchesTheRenderOptionAndTellsPeersUnderTheProjectsOwnItem)
{
    Core core(glm::ivec2(96, 96), true);
    m_schemes->ActivateRender(3); // the slice render has the "CUT_PLANE" option
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    ASSERT_FALSE(render->IsOptionEnabled("CUT_PLANE"));
    auto gated = std::make_shared<OctreeTest::GatedProjectImpl>(glm::ivec3(8), 0, 1);
    gated->SetPointer(gated);
    m_driver = std::make_unique<OctreeDriver>();
    m_driver->Init(ProjectIO::Project(gated), &m_transformation, m_schemes.get(), m_renderer.get(), &core, true);

    m_driver->SetCutPlaneObject(glm::vec4(1, 0, 0, 0));
    EXPECT_TRUE(render->IsOptionEnabled("CUT_PLANE"));
    // The attached project's driver publishes under the attached item only.
    EXPECT_EQ(core.GetWorldState()->GetAttachedShaderVariant(), render->GetActiveVariant());
    EXPECT_EQ(core.GetWorldState()->GetShaderVariant(), -1);

    // A reset without broadcasting leaves the option; with it, the option goes and peers hear.
    m_driver->ResetCutplane(false);
    EXPECT_TRUE(render->IsOptionEnabled("CUT_PLANE"));
    m_driver->ResetCutplane(true);
    EXPECT_FALSE(render->IsOptionEnabled("CUT_PLANE"));
    EXPECT_EQ(core.GetWorldState()->GetAttachedShaderVariant(), render->GetActiveVariant());
    EXPECT_EQ(core.GetWorldState()->GetShaderVariant(), -1);
    m_driver.reset();
}

TEST_F(VolumeDrawTest, TheForcedFinestDrawEndsWhenABlockIsAbsent)
{
    auto gated = std::make_shared<OctreeTest::GatedProjectImpl>(glm::ivec3(16), 1, 1);
    gated->SetPointer(gated);
    gated->MarkAbsent(3);
    for (int p = 0; p < 9; ++p)
        if (p != 3)
            gated->Release(0, p, OctreeTest::FilledBlock(glm::ivec3(16), 20000));
    Bind(ProjectIO::Project(gated));
    m_driver->Update(0.0f);
    m_driver->SetForceHighRes(true);
    const auto start = std::chrono::steady_clock::now();
    m_driver->Update(0.0f);
    ClearFrame();
    DrawOnce();
    // The finest level near the head was drawn in this one call; the absent block did not
    // hold it up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(m_driver->IsMissing(3));
    for (int p = 1; p < 9; ++p)
        EXPECT_EQ(m_driver->IsLoaded(p), p != 3) << p;
    EXPECT_GT(NonTransparent(ReadFrame()), 0);
}

TEST_F(VolumeDrawTest, ACoarserLevelIsSampledWithTheFinestStep)
{
    const ConversionTest::Volume volume = MakeVolume(Ball);
    Bind(OctreeTest::ConvertAndOpen(Parent(), "coarse", volume, 512));
    // Two levels at most: the root and its eight children (16^3 voxels over the volume).
    ConfigManager::m_variables.SetIntVariable("maxLevel", 2);
    Stream();
    ASSERT_EQ(m_driver->GetDrawList().size(), 8u);
    for (const auto& entry : m_driver->GetDrawList())
        EXPECT_EQ(OctreeDriver::Depth(entry.node, 8), 1);
    ClearFrame();
    DrawOnce();
    const std::vector<ConversionTest::Level> pyramid =
        ConversionTest::ReferencePyramid(volume, 0, glm::ivec3(8), 2, false);
    LvTest::VolumeReferenceScene scene = ReferenceScene(volume);
    const ConversionTest::Level& level = pyramid[1];
    scene.voxels = level.size;
    scene.value = [&level](int x, int y, int z) { return float(level.At(x, y, z, 0)) / 65535.0f; };
    ExpectMatches(ReadFrame(), LvTest::RenderVolumeReference(scene), "level 1 with the finest step");
}

TEST_F(VolumeDrawTest, TwoChannelsAreColouredByTheColourMatrix)
{
    ConversionTest::Volume volume = MakeVolume(Ball);
    volume.type = Raster::RG16;
    // Channel 1: the ball shifted along x.
    volume.value = [](int x, int y, int z, int c, int f) { return c == 0 ? Ball(x, y, z, c, f) : Ball(x + 6, y, z, 0, f); };
    Bind(OctreeTest::ConvertAndOpen(Parent(), "twochannels", volume, 4096));
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    render->EnableOption("COLORRGB", true, false);
    ASSERT_TRUE(render->IsOptionEnabled("COLORRGB"));
    // Channel 0 orange, channel 1 blue-green.
    const glm::mat4 colours(glm::vec4(1.0f, 0.5f, 0.0f, 0.0f), glm::vec4(0.0f, 0.5f, 1.0f, 0.0f), glm::vec4(0.0f),
                            glm::vec4(0.0f));
    m_renderer->SetColorMatrix(colours);
    Stream();
    ClearFrame();
    DrawOnce();
    LvTest::VolumeReferenceScene scene = ReferenceScene(volume);
    scene.channels = [&volume](int x, int y, int z)
    {
        return glm::vec4(float(volume.At(x, y, z, 0, 0)), float(volume.At(x, y, z, 1, 0)), 0.0f, 0.0f) / 65535.0f;
    };
    scene.colorMatrix = colours;
    // The per-channel sliders are at their neutral values, as the plain ones.
    EXPECT_EQ(render->FindVec4Parameter("Contrast")->GetValue(), glm::vec4(1.0f));
    ExpectMatches(ReadFrame(), LvTest::RenderVolumeReference(scene), "two channels");
}

TEST_F(VolumeDrawTest, HeadClippingRemovesASphereAroundTheTrackedHead)
{
    const ConversionTest::Volume volume = MakeVolume(Ball);
    Core core(glm::ivec2(96, 96), true);
    // The eye is the camera; the tracked head sits inside the volume, 4 voxels off its centre.
    const glm::vec3 headLocal(4.0f, 0.0f, 0.0f);
    core.GetVRWorldTransform()->SetEyePosition(m_eye);
    core.GetVRWorldTransform()->SetHeadPosition(m_transformation.LocalToWorld(headLocal));
    ConfigManager::m_variables.SetFloatVariable("headClippingRadius", 0.4f); // metres: 8 voxels
    m_driver = std::make_unique<OctreeDriver>();
    m_driver->Init(OctreeTest::ConvertAndOpen(Parent(), "headclip", volume, 4096), &m_transformation, m_schemes.get(),
                   m_renderer.get(), &core, false);
    Stream();
    ClearFrame();
    DrawOnce();
    const std::vector<uint8_t> got = ReadFrame();
    LvTest::VolumeReferenceScene scene = ReferenceScene(volume);
    const std::vector<uint8_t> whole = LvTest::RenderVolumeReference(scene);
    scene.headCentre = headLocal;
    scene.headRadius = 0.4f / Scale;
    ExpectMatches(got, LvTest::RenderVolumeReference(scene), "head clipping");
    EXPECT_GT(OctreeTest::ComparePictures(got, whole, 16).first, Size * Size / 100);
    m_driver->SetUseHeadClipping(false);
    ClearFrame();
    DrawOnce();
    ExpectMatches(ReadFrame(), whole, "head clipping off");
    m_driver.reset();
}
