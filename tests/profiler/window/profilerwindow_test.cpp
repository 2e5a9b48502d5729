// The profiler's window under a private X server: the engine thread opens it, draws it each
// frame and closes it, and the engine's own context stays current through all of it.

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <filesystem>

#include "platform/gldriver.h"
#include "profiler/profiler.h"
#include "profiler/profilerlog.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/glloader.h"
#include "testsupport.h"

namespace
{

class ProfilerWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The window's layout file lives in LocalAppData, which the suite's other processes
        // share (the driver's Alt+P test opens this window too): a folder of this process's own.
        const char* root = std::getenv("LUMIVOX_ROOT");
        m_previousRoot = root != nullptr ? root : "";
        m_root = std::filesystem::absolute(m_previousRoot.empty() ? std::filesystem::temp_directory_path()
                                                                   : std::filesystem::path(m_previousRoot)) /
                 ("profilerwindow-" + std::to_string(getpid()));
        setenv("LUMIVOX_ROOT", m_root.c_str(), 1);
        // Mesa's GLX client keeps process-wide state in its own globals: kept loaded, as the
        // engine keeps it, that state stays reachable for the leak checker.
        SB::Platform::KeepGLDriverResident();
        ASSERT_EQ(glfwInit(), GLFW_TRUE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        m_engineWindow = glfwCreateWindow(64, 64, "engine", nullptr, nullptr);
        ASSERT_NE(m_engineWindow, nullptr);
        glfwMakeContextCurrent(m_engineWindow);
        ASSERT_EQ(LoadGLFunctions(), 0);
    }
    void TearDown() override
    {
        Profiler::Instance().Close();
        if (m_engineWindow != nullptr)
            glfwDestroyWindow(m_engineWindow);
        glfwTerminate();
        std::error_code error;
        std::filesystem::remove_all(m_root, error);
        if (m_previousRoot.empty())
            unsetenv("LUMIVOX_ROOT");
        else
            setenv("LUMIVOX_ROOT", m_previousRoot.c_str(), 1);
    }

    GLFWwindow* m_engineWindow = nullptr;
    std::string m_previousRoot;
    std::filesystem::path m_root;
};

} // namespace

TEST_F(ProfilerWindowTest, OpensDrawsReopensAndClosesOnTheEngineThread)
{
    Profiler& profiler = Profiler::Instance();
    EXPECT_FALSE(profiler.IsWindowOpen());
    profiler.RegisterThreadPool("Project IO", {11, 12, 13, 14, 15});
    profiler.SetThreadState(12, Profiler::THREAD_WORKING);
    ProfilerLog::Instance().AddLogF("a line for the log window\n");

    profiler.Open();
    ASSERT_TRUE(profiler.IsWindowOpen());
    GLFWwindow* first = profiler.GetWindow();
    EXPECT_EQ(glfwGetCurrentContext(), m_engineWindow);
    int width = 0;
    int height = 0;
    glfwGetWindowSize(first, &width, &height);
    EXPECT_EQ(width, 1800);
    EXPECT_EQ(height, 950);
    for (int frame = 0; frame < 3; ++frame)
    {
        glfwPollEvents();
        profiler.UpdateWindow();
        EXPECT_EQ(glfwGetCurrentContext(), m_engineWindow);
    }

    // The layout file: the default layout first, so that saved sections override it.
    const std::filesystem::path ini = SB::FileSystem::GetAbsolutePath("imgui.ini", SB::Location::LocalAppData);
    const std::string layout = LvTest::ReadWholeFile(ini);
    EXPECT_EQ(layout.find("\n[Window][Debug##Default]\nPos=60,60\nSize=400,400\nCollapsed=0\n"), 0u) << layout;
    EXPECT_NE(layout.find("[Window][Threadpool ConversionDriver ]\nPos=25,594\nSize=300,298\n"), std::string::npos);

    // Open again: the first window goes, a new one comes.
    profiler.Open();
    ASSERT_TRUE(profiler.IsWindowOpen());
    profiler.UpdateWindow();
    EXPECT_EQ(glfwGetCurrentContext(), m_engineWindow);

    // Its close button: the next frame closes it.
    glfwSetWindowShouldClose(profiler.GetWindow(), GLFW_TRUE);
    profiler.UpdateWindow();
    EXPECT_FALSE(profiler.IsWindowOpen());
    EXPECT_EQ(glfwGetCurrentContext(), m_engineWindow);
    profiler.UpdateWindow();
    profiler.Close();

    // Closing saved the layout; the next window puts the defaults before it.
    const std::string saved = LvTest::ReadWholeFile(ini);
    EXPECT_NE(saved.find("[Window][Stats]"), std::string::npos);
    profiler.Open();
    const std::string again = LvTest::ReadWholeFile(ini);
    EXPECT_EQ(again.find("\n[Window][Debug##Default]"), 0u);
    EXPECT_NE(again.find(saved), std::string::npos);
    profiler.UpdateWindow();
    profiler.Close();
}
