// Keys typed into the engine's window by the X server's test extension (xdotool) reach the
// input manager's bindings through the window callbacks: release only, press and release,
// repeat, a disabled binding, registration order, and the wheel's steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "core/core.h"
#include "driverfixture.h"
#include "executiondriver/executiondriver.h"
#include "glfwcallbacks/glfwcallbacks.h"
#include "inputmanager/inputmanager.h"
#include "lvapplication/lvapplication.h"

namespace
{

class KeyBindingsTest : public LvTest::DriverTest
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_driver.Initialize(false), 0);
        m_window = m_driver.GetWindow();
        ASSERT_NE(m_window, nullptr);
        m_input = m_driver.GetApp()->GetCorePointer()->GetInputManager();
        ASSERT_NE(m_input, nullptr);
        m_driver.BringForeground();
        m_driver.Update();
        m_windowId = std::to_string(reinterpret_cast<uintptr_t>(m_driver.GetHWND()));
        // Keys go to the window that has the input focus.
        ASSERT_EQ(Xdotool("windowfocus --sync " + m_windowId), 0);
    }
    void TearDown() override { m_driver.Terminate(); }

    void Bind(int key, int flags, const std::string& name, bool enabled = true)
    {
        m_input->AddBinding(key, flags,
                            new MemberKeyBinding<KeyBindingsTest>(flags, this, [this, name] { m_journal.push_back(name); },
                                                                  enabled));
    }
    static int Xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()); }
    // Runs frames (each polls the window's events) until the journal holds count entries or
    // two seconds have passed.
    void RunFramesUntil(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        do
        {
            m_driver.Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (m_journal.size() < count && std::chrono::steady_clock::now() < deadline);
        // A few more frames, so that anything extra would show.
        for (int i = 0; i < 5; ++i)
            m_driver.Update();
    }

    ExecutionDriver m_driver;
    GLFWwindow* m_window = nullptr;
    InputManager* m_input = nullptr;
    std::string m_windowId;
    std::vector<std::string> m_journal;
};

} // namespace

TEST_F(KeyBindingsTest, TypedKeysRunTheirBindings)
{
    Bind(27, 2, "N released");          // N
    Bind(28, 3, "M pressed or released"); // M
    Bind(25, 3, "V disabled", false);   // V
    Bind(24, 1, "C first");             // C: two bindings in registration order
    Bind(24, 1, "C second");
    ASSERT_EQ(Xdotool("key n m v c"), 0);
    RunFramesUntil(5);
    EXPECT_EQ(m_journal, (std::vector<std::string>{"N released", "M pressed or released", "M pressed or released",
                                                   "C first", "C second"}));
}

TEST_F(KeyBindingsTest, AHeldKeyRepeats)
{
    Bind(26, 4, "B repeated"); // B
    Bind(26, 1, "B pressed");
    ASSERT_EQ(Xdotool("keydown b sleep 1.2 keyup b"), 0);
    RunFramesUntil(3);
    ASSERT_FALSE(m_journal.empty());
    EXPECT_EQ(m_journal.front(), "B pressed");
    // The X server repeats a held key after its delay (660 ms by default).
    EXPECT_GE(m_journal.size(), 2u);
    EXPECT_EQ(std::count(m_journal.begin(), m_journal.end(), "B pressed"), 1);
}

TEST_F(KeyBindingsTest, TheWheelStepsThroughTheWindowCallbacks)
{
    Bind(InputManager::KEY_WHEEL, 8, "up");
    Bind(InputManager::KEY_WHEEL, 16, "down");
    // A notch of the wheel is one step each way.
    ASSERT_EQ(Xdotool("mousemove --window " + m_windowId + " 50 50 click 4 click 5"), 0);
    RunFramesUntil(2);
    EXPECT_EQ(m_journal, (std::vector<std::string>{"up", "down"}));

    // Finer offsets accumulate: 0.4 three times is one step, 3.5 is one step.
    m_journal.clear();
    for (double offset : {0.4, 0.4, 0.4, 3.5})
        GlfwScrollCallback(m_window, 0.0, offset);
    EXPECT_EQ(m_journal, (std::vector<std::string>{"up", "up"}));
    EXPECT_EQ(m_input->GetScrollAccumulator(), 0.0f);
}
