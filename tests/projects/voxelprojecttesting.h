#pragma once
// The volume project's test fixtures: projects converted from small synthetic volumes and
// opened in a Core with graphics under EGL, and pictures drawn through a project's own hook.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "octreetesthelpers.h"
#include "core/core.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texture.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{

using Colors = VoxelProject::Colors;
constexpr int Edge = 16;

// Channel 0 bright in the lower x half, channel 1 in the upper x half; zero elsewhere.
uint32_t Halves(int x, int y, int z, int c, int)
{
    const bool lower = x < Edge / 2;
    return (c == 0) == lower ? 60000u : 0u;
}

class VoxelProjectTest : public OctreeTest::OctreeGLTest
{
protected:
    void SetUp() override
    {
        OctreeTest::OctreeGLTest::SetUp();
        if (IsSkipped())
            return;
        RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        m_schemesOpen = true;
#ifdef LUMIVOX_DATA_ARCHIVE
        // Labels draw text: the Core loads its fonts as it starts (they live only in the built
        // archive; mounted, they stay for the rest of the process), and the text program is
        // the application's to give, as here.
        if (m_withText)
            MountDataArchiveOnce(LUMIVOX_DATA_ARCHIVE);
#endif
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
        if (m_withText)
            TextEngine::GetInstance().SetProgram(
                SB::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
        TaskManager::GetInstance().Update();
    }
    void TearDown() override
    {
        if (m_withText)
            TextEngine::GetInstance().SetProgram(nullptr);
        m_projects.clear();
        m_core.reset();
        OctreeTest::OctreeGLTest::TearDown();
    }

    // Converts a volume (type, frames, value) into a project and returns its blocks file.
    std::string Make(const std::string& name, Raster::DataType type, int frames,
                     ConversionTest::ValueFunction value = Halves)
    {
        ConversionTest::Volume volume;
        volume.type = type;
        volume.size = glm::ivec3(Edge);
        volume.frames = frames;
        volume.value = std::move(value);
        ProjectIO::Project project = OctreeTest::ConvertAndOpen(Parent(), name, volume, 4096);
        const std::string path = project.GetPathToLvgFile().string();
        project.Close();
        return path;
    }

    VoxelProject* Open(const std::string& path, bool share = false, bool attached = false)
    {
        m_projects.push_back(std::make_unique<VoxelProject>(m_core.get(), attached));
        VoxelProject* project = m_projects.back().get();
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path, attached, share));
        return project;
    }

    // Opens a converted volume as the Core's main project (the Core owns it from then on);
    // null when the file does not open.
    VoxelProject* OpenAsMain(const std::string& path)
    {
        VoxelProject* project = new VoxelProject(m_core.get(), false);
        project->Init();
        const bool opened = project->OpenProjectFile(path, false, false);
        m_core->SetProject(project);
        return opened ? project : nullptr;
    }

    // Updates until the requested frame is complete (bounded).
    static void Settle(VoxelProject& project)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (project.IsBusy() && std::chrono::steady_clock::now() < deadline)
            project.Update(0.0f);
        EXPECT_FALSE(project.IsBusy()) << "the frame did not complete";
    }

    StateSync::WorldState& World() { return *m_core->GetWorldState(); }

    std::unique_ptr<Core> m_core;
    std::vector<std::unique_ptr<VoxelProject>> m_projects;
    // Set by a fixture's constructor: the test draws text (the fonts of the built archive, in
    // test programs that name it).
    bool m_withText = false;
};

// Pictures of a project drawn through its own hook: the volume (one unit wide after the
// placement's reset) seen from 1.5 units along -y, so that the volume's x runs left to right.
class VoxelProjectPictureTest : public VoxelProjectTest
{
protected:
    static constexpr int Size = 96;

    void SetUp() override
    {
        VoxelProjectTest::SetUp();
        if (IsSkipped())
            return;
        m_frame = std::make_unique<SB::FBO>();
        ASSERT_EQ(m_frame->Init(Size, Size, true, false, true, false), 0);
        OctreeTest::AimCamera(m_camera, m_eye, glm::vec3(0.0f, 0.0f, 1.2f), 45.0f, Size);
    }
    void TearDown() override
    {
        m_frame.reset();
        VoxelProjectTest::TearDown();
    }

    // share: the project publishes its settings as it opens; either way it is placed.
    VoxelProject* OpenPlaced(const std::string& path, bool share = true)
    {
        VoxelProject* project = Open(path, share);
        project->ResetPositionInRoom();
        project->GetOctree()->SetUseFakeHeadPosition(true);
        project->GetOctree()->SetFakeHeadPosition(m_eye);
        project->LoadFirstFrame();
        return project;
    }

    // The project as the Core's main project (the menus and the driver's reports reach the
    // current project through the Core).
    VoxelProject* OpenMain(const std::string& path)
    {
        auto* project = new VoxelProject(m_core.get(), false);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path, false, false));
        m_core->SetProject(project);
        project->ResetPositionInRoom();
        project->GetOctree()->SetUseFakeHeadPosition(true);
        project->GetOctree()->SetFakeHeadPosition(m_eye);
        project->LoadFirstFrame();
        return project;
    }

    // Binds the view and clears it to the colour (depth to far).
    void ClearView(const glm::vec4& colour = glm::vec4(0.0f))
    {
        m_frame->Bind();
        glViewport(0, 0, Size, Size);
        glClearColor(colour.r, colour.g, colour.b, colour.a);
        glClearDepth(1.0);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    void Draw(VoxelProject& project)
    {
        ClearView();
        project.OnNonUIRender(m_frame->GetDepthTexture()->GetName(), false, &m_camera);
        project.ResetDataSliceRenderer();
    }

    // Streams until the shown frame is complete, then returns the drawn picture (RGBA rows).
    std::vector<uint8_t> Picture(VoxelProject& project)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int quiet = 0;
        while (quiet < 3 && std::chrono::steady_clock::now() < deadline)
        {
            project.Update(0.0f);
            Draw(project);
            quiet = project.IsBusy() ? 0 : quiet + 1;
        }
        EXPECT_FALSE(project.IsBusy());
        return ReadPicture();
    }

    // The last drawn picture (RGBA rows).
    std::vector<uint8_t> ReadPicture() { return ReadPixels(m_frame->GetFramebuffer(), Size, Size); }

    // Mean red, green and blue of the columns [x0, x1) (fractions of the width).
    static glm::vec3 Mean(const std::vector<uint8_t>& rgba, float x0, float x1)
    {
        glm::dvec3 sum(0.0);
        int n = 0;
        for (int y = 0; y < Size; ++y)
            for (int x = int(x0 * Size); x < int(x1 * Size); ++x, ++n)
                for (int c = 0; c < 3; ++c)
                    sum[c] += rgba[size_t(y * Size + x) * 4 + size_t(c)];
        return glm::vec3(sum / double(std::max(n, 1)));
    }
    static int Lit(const std::vector<uint8_t>& rgba)
    {
        int count = 0;
        for (size_t i = 0; i < rgba.size(); i += 4)
            count += (rgba[i] + rgba[i + 1] + rgba[i + 2]) > 12 ? 1 : 0;
        return count;
    }

    // Aims the view at a point of the room from `distance` along -y, near enough to read a
    // label of a few centimetres.
    void LookAt(const glm::vec3& target, float distance)
    {
        m_eye = target - glm::vec3(0.0f, distance, 0.0f);
        OctreeTest::AimCamera(m_camera, m_eye, target, 45.0f, Size);
    }

    // What a text label adds to a picture drawn without it: its glyphs (bright pixels that were
    // not bright), the rectangle around them, and its fill (the rest of that rectangle). Text
    // that reads has glyphs several rows tall with fill between them; a dark box has no
    // glyphs, a speck no rows, a bright block no fill.
    struct LabelPixels
    {
        int glyphs = 0;
        int rows = 0;
        int fill = 0;
    };
    static LabelPixels CountLabel(const std::vector<uint8_t>& with, const std::vector<uint8_t>& without)
    {
        auto bright = [](const std::vector<uint8_t>& rgba, size_t i)
        { return std::min({rgba[i], rgba[i + 1], rgba[i + 2]}) > 150; };
        LabelPixels label;
        glm::ivec2 low(Size), high(-1);
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; ++x)
            {
                const size_t i = size_t(y * Size + x) * 4;
                if (!bright(with, i) || bright(without, i))
                    continue;
                ++label.glyphs;
                low = glm::min(low, glm::ivec2(x, y));
                high = glm::max(high, glm::ivec2(x, y));
            }
        if (label.glyphs == 0)
            return label;
        label.rows = high.y - low.y + 1;
        label.fill = (high.x - low.x + 1) * label.rows - label.glyphs;
        return label;
    }

    // Text that reads: glyphs at least six rows tall, at least `glyphs` of them, and fill
    // between them (at least half as many pixels).
    static void ExpectReadable(const LabelPixels& label, int glyphs)
    {
        EXPECT_GE(label.rows, 6) << "a label some pixels tall";
        EXPECT_GE(label.glyphs, glyphs);
        EXPECT_GE(label.fill, label.glyphs / 2) << "fill between the glyphs, not a white block";
    }

    glm::vec3 m_eye = glm::vec3(0.0f, -2.2f, 1.2f);
    SB::Camera m_camera;
    std::unique_ptr<SB::FBO> m_frame;
};

} // namespace
