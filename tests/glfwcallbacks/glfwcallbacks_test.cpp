// The window callbacks: GLFW keys, buttons and wheel to engine records, the hot key, and
// the close callbacks, on a real window whose driver delivers to the Core's receivers.

#include <gtest/gtest.h>

#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "core/core.h"
#include "driverfixture.h"
#include "executiondriver/executiondriver.h"
#include "glfwcallbacks/glfwcallbacks.h"
#include "lvapplication/lvapplication.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"

namespace
{

// Records every input record the Core's event manager delivers.
class InputRecorder : public SB::EventReceiver<SB::BasicEvents::OnKeyEvent>,
                      public SB::EventReceiver<SB::BasicEvents::OnMouseButtonEvent>,
                      public SB::EventReceiver<SB::BasicEvents::OnScrollEvent>,
                      public SB::EventReceiver<SB::BasicEvents::OnCharEvent>,
                      public SB::EventReceiver<SB::BasicEvents::OnMouseMoveEvent>
{
public:
    // One object registers once per event type, because each type has its own receiver base and
    // its own list to join.
    explicit InputRecorder(SB::EventManager& events)
    {
        events.AddReceiver<SB::BasicEvents::OnKeyEvent>(this);
        events.AddReceiver<SB::BasicEvents::OnMouseButtonEvent>(this);
        events.AddReceiver<SB::BasicEvents::OnScrollEvent>(this);
        events.AddReceiver<SB::BasicEvents::OnCharEvent>(this);
        events.AddReceiver<SB::BasicEvents::OnMouseMoveEvent>(this);
    }
    // The overloads differ only in event type. Each appends a copy, so a vector holds its records
    // in the order of delivery and stays readable after the callback has returned.
    void EventReceiver_OnEvent(const SB::BasicEvents::OnKeyEvent& event) override { keys.push_back(event); }
    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event) override { buttons.push_back(event); }
    void EventReceiver_OnEvent(const SB::BasicEvents::OnScrollEvent& event) override { scrolls.push_back(event); }
    void EventReceiver_OnEvent(const SB::BasicEvents::OnCharEvent& event) override { chars.push_back(event); }
    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseMoveEvent& event) override { moves.push_back(event); }

    std::vector<SB::BasicEvents::OnKeyEvent> keys;
    std::vector<SB::BasicEvents::OnMouseButtonEvent> buttons;
    std::vector<SB::BasicEvents::OnScrollEvent> scrolls;
    std::vector<SB::BasicEvents::OnCharEvent> chars;
    std::vector<SB::BasicEvents::OnMouseMoveEvent> moves;
};

// Starts a real driver for each test and hooks a recorder to its Core's event manager. The tests
// call the callbacks themselves with m_window, so no real keyboard or mouse input is needed, and
// whatever passes through the driver shows up in the recorder.
class GlfwCallbacksTest : public LvTest::DriverTest
{
protected:
    void SetUp() override
    {
        // A failed assertion here makes GoogleTest skip the test body but still run TearDown,
        // which therefore has to cope with a null recorder.
        ASSERT_EQ(m_driver.Initialize(false), 0);
        m_window = m_driver.GetWindow();
        ASSERT_NE(m_window, nullptr);
        // The event manager is reached through the driver's app, so the recorder can only be
        // created after Initialize.
        m_recorder = std::make_unique<InputRecorder>(*m_driver.GetApp()->GetCorePointer()->GetEventManager());
    }
    void TearDown() override
    {
        // The recorder goes before the driver shuts down, so that it is not left registered with
        // an engine that is being taken apart.
        m_recorder.reset();
        m_driver.Terminate();
    }

    ExecutionDriver m_driver;
    GLFWwindow* m_window = nullptr;
    // Declared after m_driver and so destroyed before it, the same order that TearDown keeps.
    std::unique_ptr<InputRecorder> m_recorder;
};

} // namespace

TEST(GlfwKeyTableTest, EveryMappedKeyAndTheIgnoredOnes)
{
    // Pairs of GLFW key and expected engine key, where 0 means that the key is ignored. The
    // engine's letters do not follow the alphabet (A is 4, B is 26, C is 24), so they cannot be
    // derived by an offset from the GLFW code. The function keys and the keypad digits do run on:
    // F1 is 44 and F12 is 44 + 11 = 55, keypad 1 is 56 and keypad 9 is 64.
    const std::pair<int, int> table[] = {
        {GLFW_KEY_SPACE, 31},
        {GLFW_KEY_COMMA, 39},
        {GLFW_KEY_PERIOD, 40},
        {GLFW_KEY_A, 4},
        {GLFW_KEY_B, 26},
        {GLFW_KEY_C, 24},
        {GLFW_KEY_D, 6},
        {GLFW_KEY_E, 8},
        {GLFW_KEY_F, 16},
        {GLFW_KEY_G, 17},
        {GLFW_KEY_H, 18},
        {GLFW_KEY_I, 13},
        {GLFW_KEY_J, 19},
        {GLFW_KEY_K, 20},
        {GLFW_KEY_L, 21},
        {GLFW_KEY_M, 28},
        {GLFW_KEY_N, 27},
        {GLFW_KEY_O, 14},
        {GLFW_KEY_P, 15},
        {GLFW_KEY_Q, 7},
        {GLFW_KEY_R, 9},
        {GLFW_KEY_S, 5},
        {GLFW_KEY_T, 10},
        {GLFW_KEY_U, 12},
        {GLFW_KEY_V, 25},
        {GLFW_KEY_W, 3},
        {GLFW_KEY_X, 23},
        {GLFW_KEY_Y, 11},
        {GLFW_KEY_Z, 22},
        {GLFW_KEY_GRAVE_ACCENT, 41},
        {GLFW_KEY_ESCAPE, 38},
        {GLFW_KEY_BACKSPACE, 29},
        {GLFW_KEY_RIGHT, 33},
        {GLFW_KEY_LEFT, 32},
        {GLFW_KEY_DOWN, 35},
        {GLFW_KEY_UP, 34},
        {GLFW_KEY_PAGE_UP, 42},
        {GLFW_KEY_PAGE_DOWN, 43},
        {GLFW_KEY_F1, 44},
        {GLFW_KEY_F6, 49},
        {GLFW_KEY_F12, 55},
        {GLFW_KEY_KP_1, 56},
        {GLFW_KEY_KP_9, 64},
        {GLFW_KEY_LEFT_SHIFT, 30},
        {GLFW_KEY_LEFT_CONTROL, 36},
        {GLFW_KEY_RIGHT_CONTROL, 37},
        // Ignored: digits, keypad 0, Enter, Tab, Alt, right Shift, F13, unknown.
        {GLFW_KEY_1, 0},
        {GLFW_KEY_KP_0, 0},
        {GLFW_KEY_ENTER, 0},
        {GLFW_KEY_TAB, 0},
        {GLFW_KEY_LEFT_ALT, 0},
        {GLFW_KEY_RIGHT_SHIFT, 0},
        {GLFW_KEY_F13, 0},
        {GLFW_KEY_UNKNOWN, 0},
    };
    // All rows share one expectation, so the GLFW code in the message is what identifies the
    // failing row.
    for (const auto& [glfwKey, engineKey] : table)
        EXPECT_EQ(GlfwKeyToEngineKey(glfwKey), engineKey) << glfwKey;

    EXPECT_EQ(GlfwKeyActionToEngine(GLFW_PRESS), 1);
    EXPECT_EQ(GlfwKeyActionToEngine(GLFW_RELEASE), 2);
    EXPECT_EQ(GlfwKeyActionToEngine(GLFW_REPEAT), 4);
    EXPECT_EQ(GlfwMouseButtonToEngine(GLFW_MOUSE_BUTTON_LEFT), 0);
    EXPECT_EQ(GlfwMouseButtonToEngine(GLFW_MOUSE_BUTTON_MIDDLE), 2);
    // An unmapped mouse button gives -1, not the 0 used for keys, because 0 is already the left
    // button.
    EXPECT_EQ(GlfwMouseButtonToEngine(GLFW_MOUSE_BUTTON_4), -1);
    EXPECT_EQ(GlfwMouseActionToEngine(GLFW_PRESS), 1);
    EXPECT_EQ(GlfwMouseActionToEngine(GLFW_RELEASE), 2);
    // Mouse buttons have no repeat, so that action is unknown here although it is valid for keys.
    EXPECT_EQ(GlfwMouseActionToEngine(GLFW_REPEAT), -1);
}

TEST(GlfwHotKeyTest, MatchesTheKeyWithExactlyItsModifiers)
{
    // Made-up addresses that serve only as identities. No window stands behind them, so
    // registering and finding must work without touching the window itself.
    auto* window = reinterpret_cast<GLFWwindow*>(0x1000);
    auto* other = reinterpret_cast<GLFWwindow*>(0x2000);
    EXPECT_EQ(FindGlobalHotKey(window, GLFW_KEY_P, GLFW_MOD_ALT), -1);
    RegisterGlobalHotKey(window, 100, GLFW_MOD_ALT, GLFW_KEY_P);
    EXPECT_EQ(FindGlobalHotKey(window, GLFW_KEY_P, GLFW_MOD_ALT), 100);
    // Caps Lock and Num Lock are left out of the comparison, so a lock that happens to be on does
    // not disable the hot key. Shift in the next check does count and prevents the match.
    EXPECT_EQ(FindGlobalHotKey(window, GLFW_KEY_P, GLFW_MOD_ALT | GLFW_MOD_CAPS_LOCK | GLFW_MOD_NUM_LOCK), 100);
    EXPECT_EQ(FindGlobalHotKey(window, GLFW_KEY_P, GLFW_MOD_ALT | GLFW_MOD_SHIFT), -1);
    EXPECT_EQ(FindGlobalHotKey(window, GLFW_KEY_P, 0), -1);
    EXPECT_EQ(FindGlobalHotKey(window, GLFW_KEY_O, GLFW_MOD_ALT), -1);
    EXPECT_EQ(FindGlobalHotKey(other, GLFW_KEY_P, GLFW_MOD_ALT), -1);
    // The registrations belong to no object of this test, so they are removed here; the lookup
    // afterwards shows that the entry is gone.
    UnregisterGlobalHotKeys(window);
    EXPECT_EQ(FindGlobalHotKey(window, GLFW_KEY_P, GLFW_MOD_ALT), -1);
}

// Callbacks for no window reach no engine: not the running one beside them (its window's
// context is current on this thread), and nothing is logged or raised.
TEST_F(GlfwCallbacksTest, CallbacksWithoutAWindowDoNothing)
{
    LvTest::ScopedLogCapture log;
    const int windowState = m_driver.GetWindowState();
    GlfwKeyCallback(nullptr, GLFW_KEY_W, 0, GLFW_PRESS, 0);
    GlfwCharCallback(nullptr, 'a');
    GlfwMouseButtonCallback(nullptr, 0, GLFW_PRESS, 0);
    GlfwCursorPosCallback(nullptr, 1.0, 2.0);
    GlfwScrollCallback(nullptr, 0.0, 1.0);
    GlfwIconifyCallback(nullptr, 1);
    DockWindowOnClose(nullptr);
    CloseToBackgroundOnClose(nullptr);
    EXPECT_TRUE(m_recorder->keys.empty());
    EXPECT_TRUE(m_recorder->chars.empty());
    EXPECT_TRUE(m_recorder->buttons.empty());
    EXPECT_TRUE(m_recorder->moves.empty());
    EXPECT_TRUE(m_recorder->scrolls.empty());
    // The iconify and close callbacks produce no input record, so any effect of theirs is looked
    // for in the driver's state.
    EXPECT_EQ(m_driver.GetWindowState(), windowState);
    EXPECT_FALSE(m_driver.IsGoingToEnterBackground());
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(m_dialogs->AssertionCount(), 0u);
}

TEST_F(GlfwCallbacksTest, KeysBecomeEngineKeyRecords)
{
    GlfwKeyCallback(m_window, GLFW_KEY_W, 17, GLFW_PRESS, GLFW_MOD_SHIFT);
    GlfwKeyCallback(m_window, GLFW_KEY_W, 17, GLFW_REPEAT, 0);
    GlfwKeyCallback(m_window, GLFW_KEY_W, 17, GLFW_RELEASE, 0);
    // These three keys map to 0 and are dropped before delivery, which leaves three records from
    // six calls.
    GlfwKeyCallback(m_window, GLFW_KEY_1, 10, GLFW_PRESS, 0);
    GlfwKeyCallback(m_window, GLFW_KEY_ENTER, 36, GLFW_PRESS, 0);
    GlfwKeyCallback(m_window, GLFW_KEY_UNKNOWN, 200, GLFW_PRESS, 0);
    ASSERT_EQ(m_recorder->keys.size(), 3u);
    const int actions[] = {1, 4, 2};
    for (size_t i = 0; i < 3; ++i)
    {
        const SB::BasicEvents::OnKeyEvent& key = m_recorder->keys[i];
        EXPECT_EQ(key.key, 3);
        // The native key is the GLFW key code, not the scan code 17 that was passed in.
        EXPECT_EQ(key.nativeKey, GLFW_KEY_W);
        EXPECT_EQ(key.action, actions[i]);
        // The OR is 0 only if all three parameters are 0. That includes the first record, so the
        // Shift modifier is not handed on in any of them.
        EXPECT_EQ(key.param0 | key.param1 | key.param2, 0);
    }
}

TEST_F(GlfwCallbacksTest, ButtonsWheelCharactersAndPointer)
{
    GlfwMouseButtonCallback(m_window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    // Unlike an unmapped key, an unmapped button is still delivered, with -1 as its number.
    GlfwMouseButtonCallback(m_window, GLFW_MOUSE_BUTTON_4, GLFW_RELEASE, 0);
    ASSERT_EQ(m_recorder->buttons.size(), 2u);
    EXPECT_EQ(m_recorder->buttons[0].button, 1);
    EXPECT_EQ(m_recorder->buttons[0].action, 1);
    EXPECT_EQ(m_recorder->buttons[1].button, -1);
    EXPECT_EQ(m_recorder->buttons[1].action, 2);

    // A horizontal-only wheel movement reports offset 0.
    GlfwScrollCallback(m_window, 3.0, 0.0);
    // Only the vertical offset is carried over. The horizontal movement above still creates a
    // record, so two are expected.
    GlfwScrollCallback(m_window, 0.0, -2.0);
    ASSERT_EQ(m_recorder->scrolls.size(), 2u);
    EXPECT_EQ(m_recorder->scrolls[0].offset, 0.0f);
    EXPECT_EQ(m_recorder->scrolls[1].offset, -2.0f);
    EXPECT_TRUE(m_recorder->scrolls[1].flag);
    EXPECT_EQ(m_recorder->scrolls[1].param, 0);

    // A code point above 0xFFFF must arrive whole, as one record, not cut to 16 bits or split into
    // a surrogate pair.
    GlfwCharCallback(m_window, 0x1F600);
    ASSERT_EQ(m_recorder->chars.size(), 1u);
    EXPECT_EQ(m_recorder->chars[0].codePoint, 0x1F600u);

    GlfwCursorPosCallback(m_window, 10.5, 20.25);
    ASSERT_EQ(m_recorder->moves.size(), 1u);
    int width = 0;
    int height = 0;
    // The record carries the window size, which can differ from the framebuffer size on scaled
    // displays. The coordinates used above are exact in float, so plain equality is enough.
    glfwGetWindowSize(m_window, &width, &height);
    EXPECT_EQ(m_recorder->moves[0].x, 10.5f);
    EXPECT_EQ(m_recorder->moves[0].y, 20.25f);
    EXPECT_EQ(m_recorder->moves[0].windowWidth, width);
    EXPECT_EQ(m_recorder->moves[0].windowHeight, height);
}

TEST_F(GlfwCallbacksTest, AltPIsAHotKeyOnlyOnceTheWindowWasShown)
{
    // Before the first showing nothing is registered: Alt+P is the key P.
    GlfwKeyCallback(m_window, GLFW_KEY_P, 33, GLFW_PRESS, GLFW_MOD_ALT);
    ASSERT_EQ(m_recorder->keys.size(), 1u);
    EXPECT_EQ(m_recorder->keys[0].key, 15);

    m_driver.BringForeground();
    m_driver.Update();
    // Drops the Alt+P record from before the showing, so the counts below start at zero.
    m_recorder->keys.clear();
    EXPECT_EQ(FindGlobalHotKey(m_window, GLFW_KEY_P, GLFW_MOD_ALT), ExecutionDriver::HOT_KEY_ID);
    // Press and repeats go to the hot-key handler, not to the key receivers; plain P still
    // is a key, also while the window is hidden again.
    GlfwKeyCallback(m_window, GLFW_KEY_P, 33, GLFW_PRESS, GLFW_MOD_ALT);
    GlfwKeyCallback(m_window, GLFW_KEY_P, 33, GLFW_REPEAT, GLFW_MOD_ALT);
    EXPECT_TRUE(m_recorder->keys.empty());
    GlfwKeyCallback(m_window, GLFW_KEY_P, 33, GLFW_PRESS, 0);
    EXPECT_EQ(m_recorder->keys.size(), 1u);
    m_driver.BringBackground();
    m_driver.Update();
    GlfwKeyCallback(m_window, GLFW_KEY_P, 33, GLFW_PRESS, GLFW_MOD_ALT);
    // Still 1, the plain P from above: hiding the window does not unregister the hot key.
    EXPECT_EQ(m_recorder->keys.size(), 1u);
}

TEST_F(GlfwCallbacksTest, CloseToBackgroundHidesTheWindowAtTheNextFrame)
{
    m_driver.BringForeground();
    m_driver.Update();
    m_driver.SetCloseToBackground(true);
    // GLFW sets this flag before it calls a close callback; the test does the same by hand, so
    // that the callback has a close to cancel.
    glfwSetWindowShouldClose(m_window, GLFW_TRUE);
    CloseToBackgroundOnClose(m_window);
    EXPECT_FALSE(glfwWindowShouldClose(m_window));
    // The callback only files the request. The window is hidden by the next Update, so the state
    // is checked on both sides of it.
    EXPECT_TRUE(m_driver.IsGoingToEnterBackground());
    m_driver.Update();
    EXPECT_TRUE(m_driver.IsRunningBringBackground());
    EXPECT_EQ(glfwGetWindowAttrib(m_window, GLFW_VISIBLE), GLFW_FALSE);
}

TEST_F(GlfwCallbacksTest, DockOnCloseCancelsTheCloseAndKeepsTheState)
{
    m_driver.BringForeground();
    m_driver.Update();
    glfwSetWindowShouldClose(m_window, GLFW_TRUE);
    DockWindowOnClose(m_window);
    EXPECT_FALSE(glfwWindowShouldClose(m_window));
    // One frame is run before the check, because a wrongly filed background request would only
    // take effect there.
    m_driver.Update();
    EXPECT_TRUE(m_driver.IsRunningForeground());
}

TEST_F(GlfwCallbacksTest, IconifyStopsTheViewsButNotTheFrames)
{
    // A volume that counts the views it is drawn into.
    struct ViewCounter : VoxelProject
    {
        using VoxelProject::VoxelProject;
        // Replaces the volume's own drawing with a count, so the test needs no voxel data.
        void OnNonUIRender(uint32_t, bool, SB::Camera*) override { ++views; }
        int views = 0;
    };
    Core* core = m_driver.GetApp()->GetCorePointer();
    auto* project = new ViewCounter(core, false);
    core->SetProject(project);
    m_driver.BringForeground();
    m_driver.Update();
    // Without this check a project that never draws would also pass the comparison made while
    // iconified.
    ASSERT_GT(project->views, 0) << "a shown window draws its views";

    GlfwIconifyCallback(m_window, GLFW_TRUE);
    // Asks for the foreground while iconified, to show that the running state and the drawing of
    // views are separate: the driver counts as foreground, yet the view count stands still.
    m_driver.BringForeground();
    // Both counters are read after the iconify call, so only the two updates below are measured,
    // one frame each.
    const uint64_t frames = m_driver.GetFrameCount();
    const int views = project->views;
    m_driver.Update();
    m_driver.Update();
    EXPECT_TRUE(m_driver.IsRunningForeground());
    EXPECT_EQ(m_driver.GetFrameCount(), frames + 2) << "frames go on while iconified";
    EXPECT_EQ(project->views, views) << "no view is drawn while iconified";

    GlfwIconifyCallback(m_window, GLFW_FALSE);
    m_driver.Update();
    EXPECT_GT(project->views, views);
    // Closed only after the last read of the view counter through the raw project pointer.
    core->CloseProjects();
}

TEST(GlfwErrorCallbackTest, LogsAndTellsTheUserWhenOpenGLIsUnavailable)
{
    LvTest::ScopedLogCapture log;
    LvTest::ScopedDialogRecorder dialogs;
    GlfwErrorCallback(GLFW_INVALID_VALUE, "bad value");
    // The code is logged in decimal: GLFW_INVALID_VALUE is 0x10004, which is 65540. Such an
    // ordinary error is logged without a dialog.
    EXPECT_NE(log.Text().find("GLFW Error: 65540, bad value"), std::string::npos);
    EXPECT_TRUE(dialogs->Requests().empty());
    GlfwErrorCallback(GLFW_API_UNAVAILABLE, "no GL");
    // Exactly one dialog in total, so it comes from the second error alone.
    ASSERT_EQ(dialogs->Requests().size(), 1u);
    EXPECT_NE(dialogs->Requests()[0].text.find("rendering and VR will be disabled."), std::string::npos);
}
