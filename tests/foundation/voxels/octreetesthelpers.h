#pragma once
// Helpers of the octree driver tests: the GL fixture with the engine's resources and the
// driver's settings, projects converted from a synthetic stack, and a gated project whose
// blocks arrive only when the test releases them (and some of which the project does not have
// at all), so that streaming can be watched step by step.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glm/trigonometric.hpp>
#include <glm/vec3.hpp>

#include "configsettings/configmanager.h"
#include "conversiontesthelpers.h"
#include "foundation/memorymanagement/memoryreservation.h"
#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "foundation/voxels/voxelgrid.h"
#include "glcontext.h"
#include "platform/videomemory.h"
#include "projectfileio/project.h"
#include "projectfileio/projectimplinterface.h"
#include "projectfileio/projectio.h"
#include "projects/usercoordinateframetransformation.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "scopedenv.h"
#include "testsupport.h"
#include "volumereference.h"

namespace OctreeTest
{

// The settings every driver test starts from: no level limit, always refine, nearest voxels,
// no foveation, the given video-memory budget.
inline void UseDriverSettings(int budgetMegabytes = 1024)
{
    ConfigManager::m_variables.SetIntVariable("maxLevel", 0);
    ConfigManager::m_variables.SetFloatVariable("blockStop", 1.0e9f);
    ConfigManager::m_variables.SetBoolVariable("interpolateVoxels", false);
    ConfigManager::m_variables.SetBoolVariable("showSubBoundBoxs", false);
    ConfigManager::m_variables.SetBoolVariable("distanceFade", false);
    ConfigManager::m_variables.SetFloatVariable("voxelDistortionCoeff", 1.0f);
    ConfigManager::m_variables.SetFloatVariable("headClippingRadius", 0.0f);
    ConfigManager::m_variables.SetIntVariable("videoMemoryBudgetMB", budgetMegabytes);
}

class OctreeGLTest : public LvTest::GLTest
{
protected:
    void SetUp() override
    {
        LvTest::GLTest::SetUp();
        if (IsSkipped())
            return;
        AddResourceFolder(LUMIVOX_RESOURCES_DIR);
        AddResourceFolder(LUMIVOX_GENERATED_RESOURCES_DIR);
        SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
        SB::TextureManager::GetInstance().SetTexturePath("Textures/");
        SB::Shader::ResetCurrentProgram();
        UseDriverSettings();
    }

    void TearDown() override
    {
        // The scheme list and the cached programs belong to this test's context.
        if (m_schemesOpen)
            RenderSchemes::Free();
        SB::ShaderManager::GetInstance().Clear();
        SB::Shader::ResetCurrentProgram();
        LvTest::GLTest::TearDown();
    }

    std::filesystem::path Parent() const { return m_root.Path() / "projects"; }

    // Reads the engine's scheme file (every variant compiled in this context) and makes a
    // render state with a ramp transfer function current: colour and opacity rise from 0 at
    // value 0 to 1 at value 1.
    std::unique_ptr<RenderSchemes> OpenSchemes()
    {
        RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        m_schemesOpen = true;
        auto schemes = std::make_unique<RenderSchemes>();
        *schemes->GetTransferFunction() =
            TransferFunction({{0.0f, glm::vec3(0.0f)}, {1.0f, glm::vec3(1.0f)}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
        schemes->SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
        return schemes;
    }

    // The reference's look from a render: its shaping sliders, stride and opacity, and the
    // transfer function's image; the jitter from the noise texture.
    static void TakeRender(RenderSchemes& schemes, RenderSchemes::Render& render, LvTest::VolumeReferenceScene& s,
                           float finestVoxel)
    {
        const float stride = render.FindFloatParameter("Stride")->GetValue();
        const float opacity = render.FindFloatParameter("Opacity")->GetValue();
        s.step = std::max(stride, 0.05f) * finestVoxel;
        s.opacityExponent = std::max(stride, 0.05f) * opacity;
        s.thresholdLow = render.FindVec2Parameter("Threshold")->GetValue().x;
        s.thresholdHigh = render.FindVec2Parameter("Threshold")->GetValue().y;
        s.windowLow = render.FindVec2Parameter("Window")->GetValue().x;
        s.windowHigh = render.FindVec2Parameter("Window")->GetValue().y;
        s.contrast = render.FindFloatParameter("Contrast")->GetValue() *
                     render.FindVec4Parameter("Contrast")->GetValue().x;
        s.intensity = render.FindFloatParameter("Intensity")->GetValue();
        const Raster image = schemes.GetTransferFunction()->GetRaster();
        s.transfer.clear();
        for (int r = 0; r < image.GetSize().y; ++r)
        {
            const uint8_t* texel = image.GetScanLinePtr(r, 0);
            s.transfer.push_back(glm::vec4(texel[0], texel[1], texel[2], texel[3]) / 255.0f);
        }
        SB::TexturePtr noise = SB::TextureManager::GetInstance().GetTexture("noise.pvr", false);
        noise->Bind(2);
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        std::vector<uint8_t> texels(size_t(w) * h * 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        s.noiseWidth = w;
        s.noiseHeight = h;
        s.noise.clear();
        for (size_t i = 0; i < texels.size(); i += 4)
            s.noise.push_back(texels[i]);
    }

    bool m_schemesOpen = false;
    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_recorder;
};

// Pixels of two RGBA pictures where a channel differs by more than the tolerance, and the
// largest difference.
inline std::pair<int, int> ComparePictures(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                           int tolerance)
{
    int wrong = 0, largest = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
    {
        int worst = 0;
        for (size_t c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + c])));
        largest = std::max(largest, worst);
        wrong += worst > tolerance ? 1 : 0;
    }
    return {wrong, largest};
}

// A square view from eye towards target, z up, near 0.05 and far 10, over pixels x pixels.
inline void AimCamera(SB::Camera& camera, glm::vec3 eye, glm::vec3 target, float fovDegrees, int pixels)
{
    camera.SetFieldOfView(fovDegrees, 1.0f);
    camera.SetNearFar(0.05f, 10.0f);
    camera.SetUp(glm::vec3(0, 0, 1));
    camera.SetPosition(eye);
    camera.LookAt(target);
    camera.UpdateProjection();
    camera.SetPixelsPerRadian(float(pixels) / glm::radians(fovDegrees));
}

// The 16-bit texels of a mask grid (x fastest), read back from the GPU.
inline std::vector<uint16_t> ReadMaskTexels(const VoxelGrid& grid)
{
    const glm::ivec3 size = grid.GetSize();
    std::vector<uint16_t> texels(size_t(size.x) * size_t(size.y) * size_t(size.z));
    glBindTexture(GL_TEXTURE_3D, grid.GetTextureId());
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_3D, 0);
    return texels;
}

// Converts the volume into a new project whose blocks hold at most maxBlockVoxels voxels and
// opens it.
inline ProjectIO::Project ConvertAndOpen(const std::filesystem::path& parent, const std::string& name,
                                         const ConversionTest::Volume& volume, uint64_t maxBlockVoxels)
{
    {
        ProjectIO::Project project = ProjectIO::CreateProject(parent, name);
        ConversionDriver driver;
        driver.SetMaxBlockSize(maxBlockVoxels);
        driver.SetInput(DataProvider(std::make_shared<ConversionTest::SyntheticReader>(volume, true)));
        driver.SetOutput(project);
        ConversionTest::RunBounded(driver);
        EXPECT_EQ(driver.GetError(), "") << name;
    }
    return ProjectIO::OpenProject(parent / name);
}

// A project over blocks held in memory. A block is served only once the test released it;
// every request with loading is recorded; absent paths report that the project does not have
// them. The still-wanted callback of a request is kept and can be asked later.
class GatedProjectImpl : public ProjectIO::ProjectImplInterface
{
public:
    GatedProjectImpl(glm::ivec3 blockSize, int height, int frames)
        : m_blockSize(blockSize), m_height(height), m_frames(frames)
    {
    }

    // Makes block (t, p) available from now on.
    void Release(int t, int p, Raster raster)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks[{t, p}] = std::move(raster);
    }
    void Withdraw(int t, int p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.erase({t, p});
    }
    void MarkAbsent(int p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_absent.insert(p);
    }
    int Requests(int t, int p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_requests.find({t, p});
        return it == m_requests.end() ? 0 : it->second;
    }
    void ClearRequests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.clear();
        m_callbacks.clear();
    }
    // Asks every kept callback (as a reader would before reading) and returns how many said
    // the block is still wanted.
    int AskCallbacks()
    {
        std::vector<std::function<bool()>> callbacks;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            callbacks.swap(m_callbacks);
        }
        int wanted = 0;
        for (auto& callback : callbacks)
            wanted += callback() ? 1 : 0;
        return wanted;
    }

    std::string GetProjectName() override { return "gated"; }
    void InitMemoryReservation() override {}
    void Init(ProjectIO::DataType, ProjectIO::Channels, glm::ivec3, int, int) override {}
    void Terminate() override {}
    void Wait() override {}
    bool AddBlock(Raster, int, int, MemoryReservation, bool) override { return false; }
    using ProjectIO::ProjectImplInterface::GetBlock;
    Raster GetBlock(int t, int p, bool load, std::function<bool()> stillWanted) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_blocks.find({t, p});
        if (it != m_blocks.end())
            return it->second;
        if (load)
        {
            ++m_requests[{t, p}];
            if (stillWanted)
                m_callbacks.push_back(std::move(stillWanted));
        }
        return Raster();
    }
    Raster GetBlockSynchronous(int t, int p, MemoryReservation, bool) override { return GetBlock(t, p, false, {}); }
    void FinalizeConversion() override {}
    void FreeBlock() override {}
    void UpdateCacheSize() override {}
    ProjectIO::ProjectStatus GetStatus() override { return ProjectIO::PS_VALID; }
    MemoryReserver GetReserver() override { return m_reserver; }
    int GetFrameCount() override { return m_frames; }
    int GetPyramidHeight() override { return m_height; }
    int GetTreeK() override { return 8; }
    glm::ivec3 GetBlockSize() override { return m_blockSize; }
    ProjectIO::Channels GetChannelCount() override { return ProjectIO::SingleChannel; }
    ProjectIO::DataType GetDataType() override { return ProjectIO::UINT16; }
    std::filesystem::path GetPathToLvgFile() override { return "gated.lvg"; }
    uint64_t GetCacheSize() override { return 1 << 30; }
    void SetMinCacheSize(uint64_t) override {}
    void SetMaxCacheSize(uint64_t) override {}
    uint64_t GetMaxCacheSize() override { return 1 << 30; }
    glm::mat4 GetSWCTransform() override { return glm::mat4(1.0f); }
    glm::vec3 GetVoxelSize() override { return glm::vec3(1.0f); }
    void CreateIndex() override {}
    bool DoesBlockExist(int p) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_absent.count(p) == 0;
    }

private:
    glm::ivec3 m_blockSize;
    int m_height;
    int m_frames;
    MemoryReserver m_reserver{{}, {}};
    std::mutex m_mutex;
    std::map<std::pair<int, int>, Raster> m_blocks;
    std::map<std::pair<int, int>, int> m_requests;
    std::set<int> m_absent;
    std::vector<std::function<bool()>> m_callbacks;
};

// A block of the given size whose every voxel is `value`.
inline Raster FilledBlock(glm::ivec3 size, uint16_t value)
{
    Raster raster = Raster::ConstructEmpty(Raster::R16, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                ConversionTest::Store(raster.GetScanLinePtr(y, z) + 2 * x, value, 2);
    return raster;
}

// A 32^3 volume converted into a project, drawn by a driver with a renderer into a small
// frame: the fixture of the analysis and mask-octree tests.
class DrawnVolumeTest : public OctreeGLTest
{
protected:
    void SetUp() override
    {
        OctreeGLTest::SetUp();
        if (IsSkipped())
            return;
        m_frame = std::make_unique<SB::FBO>();
        ASSERT_EQ(m_frame->Init(Size, Size, true, false, true, false), 0);
        m_schemes = OpenSchemes();
        m_renderer = std::make_unique<DenseVoxelRenderer>();
        m_renderer->Init(10, 10);
        m_renderer->SetVoxelDistortion(false);
        m_transformation.SetBoundingBox({glm::vec3(-Edge / 2.0f), glm::vec3(Edge / 2.0f)});
        m_transformation.SetUniformScale(Scale);
        AimCamera(m_camera, m_eye, glm::vec3(0.0f), 60.0f, Size);
    }

    void TearDown() override
    {
        m_driver.reset();
        m_project = ProjectIO::Project();
        m_renderer.reset();
        m_schemes.reset();
        m_frame.reset();
        OctreeGLTest::TearDown();
    }

public:
    static constexpr int Size = 64;
    static constexpr int Edge = 32;

    static ConversionTest::Volume MakeVolume(Raster::DataType type, ConversionTest::ValueFunction value)
    {
        ConversionTest::Volume volume;
        volume.type = type;
        volume.size = glm::ivec3(Edge);
        volume.value = std::move(value);
        return volume;
    }

protected:
    // Converts the volume into blocks of blockEdge^3 voxels, opens it and streams every block.
    void Open(const ConversionTest::Volume& volume, int blockEdge, const char* name)
    {
        m_driver = std::make_unique<OctreeDriver>();
        m_project = ConvertAndOpen(Parent(), name, volume, uint64_t(blockEdge) * blockEdge * blockEdge);
        m_driver->Init(m_project, &m_transformation, m_schemes.get(), m_renderer.get(), nullptr, false);
        m_driver->SetUseFakeHeadPosition(true);
        m_driver->SetFakeHeadPosition(m_eye);
        m_driver->SetROIManager(&m_roi);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int quiet = 0;
        while (quiet < 3 && std::chrono::steady_clock::now() < deadline)
        {
            m_driver->Update(0.0f);
            DrawOnce();
            quiet = m_driver->GetCountOfMissingBlock() == 0 ? quiet + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(m_driver->GetCountOfMissingBlock(), 0);
    }

    void DrawOnce()
    {
        m_frame->Bind();
        glViewport(0, 0, Size, Size);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_driver->Draw(m_frame->GetDepthTexture()->GetName(), false, m_camera);
    }

    // The current render's effective threshold and intensity (what the passes send).
    glm::vec2 Threshold() { return m_schemes->GetCurrentRender()->FindVec2Parameter("Threshold")->GetValue(); }

    static constexpr float Scale = 0.05f;
    glm::vec3 m_eye = glm::vec3(40.0f, -50.0f, 30.0f) * Scale;
    std::unique_ptr<SB::FBO> m_frame;
    std::unique_ptr<RenderSchemes> m_schemes;
    std::unique_ptr<DenseVoxelRenderer> m_renderer;
    std::unique_ptr<OctreeDriver> m_driver;
    ProjectIO::Project m_project;
    UserCoordinateFrameTransformation m_transformation;
    SB::Camera m_camera;
    ROIManager m_roi;
};

} // namespace OctreeTest
