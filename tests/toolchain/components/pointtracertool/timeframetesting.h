#pragma once
// The time-frame tools' engine: the annotation tools' engine with a small time series (a
// bright ball that moves along x from frame to frame) opened as the main project, or a volume
// project that holds no frames at all.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "components/annotationtools/annotationtesting.h"
#include "core/core.h"
#include "taskmanager/taskmanager.h"
#include "toolchain/components/controllerscreen.h"

namespace TimeFrameTesting
{

using namespace AnnotationTesting;

constexpr int SeriesEdge = 32;

// A ball of radius 5 at x = 8 + 2f on a dark ground.
inline uint32_t MovingBall(int x, int y, int z, int, int f)
{
    const int dx = x - (8 + 2 * f), dy = y - 16, dz = z - 16;
    return dx * dx + dy * dy + dz * dz <= 25 ? 40000 : 500;
}

class TimeFrameToolTest : public AnnotationToolTest
{
protected:
    // frames: the time series' length (0: a volume project without frames); tool: the right
    // hand's tool.
    TimeFrameToolTest(int frames, std::string tool) : m_frames(frames), m_toolName(std::move(tool)) {}

    void SetUp() override
    {
        AnnotationToolTest::SetUp();
        if (IsSkipped())
            return;
        if (m_frames > 0)
            OpenSeries(m_frames);
        else
            OpenFrameless();
        SelectTool(true, m_toolName);
    }

    // Converts the moving ball with that many frames and opens it as the main project.
    VoxelProject* OpenSeries(int frames)
    {
        ConversionTest::Volume volume;
        volume.type = Raster::R16;
        volume.size = glm::ivec3(SeriesEdge);
        volume.frames = frames;
        volume.value = MovingBall;
        const std::string name = "series" + std::to_string(frames);
        ProjectIO::Project project = OctreeTest::ConvertAndOpen(m_temp.Path(), name, volume, 4096);
        m_path = project.GetPathToLvgFile().string();
        project.Close();
        VoxelProject* opened = Reopen();
        // A series starts playing when it opens; the tests step it themselves.
        opened->SetPlayState(false, false);
        opened->LoadFirstFrame();
        Settle();
        return opened;
    }
    // A volume project that opened nothing: it has no frames.
    void OpenFrameless()
    {
        auto* project = new VoxelProject(m_core.get(), false);
        project->Init();
        m_core->SetProject(project);
        Frame();
    }
    VoxelProject* Main() const { return BaseProject::ToVoxelProject(m_core->GetProject()); }
    // Streams the main volume until its requested frame is complete (bounded).
    void Settle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Main() != nullptr && Main()->IsBusy() && std::chrono::steady_clock::now() < deadline)
        {
            Main()->Update(0.0f);
            TaskManager::GetInstance().Update();
        }
    }
    // Runs the main volume's own frame update too (its managers follow grabbed handles).
    void FrameWithProject(float dt = 0.1f)
    {
        Frame(dt);
        if (Main() != nullptr)
            Main()->Update(dt);
    }
    // The right touchpad touched with the finger at an angle on its rim, then turned by step
    // radians per frame of dt for n frames (negative: clockwise), and lifted.
    void Dial(float step, int n, float dt, float start = 0.0f)
    {
        float angle = start;
        m_device->SetAxis(true, 0, glm::vec2(std::cos(angle), std::sin(angle)));
        Button(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH, dt);
        for (int i = 0; i < n; ++i)
        {
            angle += step;
            m_device->SetAxis(true, 0, glm::vec2(std::cos(angle), std::sin(angle)));
            Frame(dt);
        }
        Button(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH, dt);
    }
    // The texts of the screen's lines, joined by "|".
    static std::string Lines(const ControllerScreen& screen)
    {
        std::string texts;
        for (const ControllerScreen::Line& line : screen.GetLines())
            texts += (texts.empty() ? "" : "|") + line.text;
        return texts;
    }

    const int m_frames;
    const std::string m_toolName;
};

} // namespace TimeFrameTesting
