/*
 * Turns GLFW window reports into engine event records and hands them to the application reached
 * through the window's user pointer. A key report is first matched against the shared hot-key
 * table; when nothing matches, it is translated to an engine key code and sent on as a key event.
 * Mouse, character, scroll and iconify reports skip that table and go to the application directly.
 * The two close callbacks clear GLFW's close flag, so the window survives the user's close
 * request.
 */
#include "glfwcallbacks/glfwcallbacks.h"

#include <algorithm>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "executiondriver/executiondriver.h"
#include "lvapplication/lvapplication.h"
#include "sbframework/basicevents.h"
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"

namespace
{

// One registered key combination of one window. The key is kept as a GLFW code because matching
// happens before the translation to engine codes.
struct HotKey
{
    GLFWwindow* window;
    int id;
    int mods;
    int key;
};

// Engine thread only, like every callback.
std::vector<HotKey>& HotKeys()
{
    // Function-local, so the table exists from the first call whatever the initialisation order of
    // other files. Callers get a reference and edit this one shared table.
    static std::vector<HotKey> hotKeys;
    return hotKeys;
}

lvApplication* AppOf(GLFWwindow* window)
{
    if (window == nullptr)
        return nullptr;
    // The cast from the untyped user pointer is unchecked: whoever sets it must store exactly an
    // ExecutionDriver pointer, since a pointer to another type would be undefined behaviour here.
    auto* driver = static_cast<ExecutionDriver*>(glfwGetWindowUserPointer(window));
    return driver != nullptr ? driver->GetApp() : nullptr;
}

} // namespace

void GlfwErrorCallback(int code, const char* description)
{
    // Passing null to %s is undefined, hence the empty string in its place.
    Print(LOG_ERROR, "GLFW Error: %d, %s", code, description != nullptr ? description : "");
    if (code == GLFW_API_UNAVAILABLE)
        NotificationMessage("%s%s",
                            "Lumivox rendering is not supported by your graphics drivers. Make sure your drivers are "
                            "up-to-date and that you are using a compatible GPU.",
                            "\n\nYou may still create and manage projects, but rendering and VR will be disabled.");
}

// Keys with no case and outside the two ranges at the end, such as Enter, Tab, the top-row digits
// and right Shift, give 0, and GlfwKeyCallback then drops them.
int GlfwKeyToEngineKey(int glfwKey)
{
    switch (glfwKey)
    {
    case GLFW_KEY_SPACE:
        return SB::BasicEvents::KEY_SPACE;
    case GLFW_KEY_COMMA:
        return SB::BasicEvents::KEY_COMMA;
    case GLFW_KEY_PERIOD:
        return SB::BasicEvents::KEY_PERIOD;
    case GLFW_KEY_A:
        return SB::BasicEvents::KEY_A;
    case GLFW_KEY_B:
        return SB::BasicEvents::KEY_B;
    case GLFW_KEY_C:
        return SB::BasicEvents::KEY_C;
    case GLFW_KEY_D:
        return SB::BasicEvents::KEY_D;
    case GLFW_KEY_E:
        return SB::BasicEvents::KEY_E;
    case GLFW_KEY_F:
        return SB::BasicEvents::KEY_F;
    case GLFW_KEY_G:
        return SB::BasicEvents::KEY_G;
    case GLFW_KEY_H:
        return SB::BasicEvents::KEY_H;
    case GLFW_KEY_I:
        return SB::BasicEvents::KEY_I;
    case GLFW_KEY_J:
        return SB::BasicEvents::KEY_J;
    case GLFW_KEY_K:
        return SB::BasicEvents::KEY_K;
    case GLFW_KEY_L:
        return SB::BasicEvents::KEY_L;
    case GLFW_KEY_M:
        return SB::BasicEvents::KEY_M;
    case GLFW_KEY_N:
        return SB::BasicEvents::KEY_N;
    case GLFW_KEY_O:
        return SB::BasicEvents::KEY_O;
    case GLFW_KEY_P:
        return SB::BasicEvents::KEY_P;
    case GLFW_KEY_Q:
        return SB::BasicEvents::KEY_Q;
    case GLFW_KEY_R:
        return SB::BasicEvents::KEY_R;
    case GLFW_KEY_S:
        return SB::BasicEvents::KEY_S;
    case GLFW_KEY_T:
        return SB::BasicEvents::KEY_T;
    case GLFW_KEY_U:
        return SB::BasicEvents::KEY_U;
    case GLFW_KEY_V:
        return SB::BasicEvents::KEY_V;
    case GLFW_KEY_W:
        return SB::BasicEvents::KEY_W;
    case GLFW_KEY_X:
        return SB::BasicEvents::KEY_X;
    case GLFW_KEY_Y:
        return SB::BasicEvents::KEY_Y;
    case GLFW_KEY_Z:
        return SB::BasicEvents::KEY_Z;
    case GLFW_KEY_GRAVE_ACCENT:
        return SB::BasicEvents::KEY_GRAVE_ACCENT;
    case GLFW_KEY_ESCAPE:
        return SB::BasicEvents::KEY_ESCAPE;
    case GLFW_KEY_BACKSPACE:
        return SB::BasicEvents::KEY_BACKSPACE;
    case GLFW_KEY_RIGHT:
        return SB::BasicEvents::KEY_RIGHT;
    case GLFW_KEY_LEFT:
        return SB::BasicEvents::KEY_LEFT;
    case GLFW_KEY_DOWN:
        return SB::BasicEvents::KEY_DOWN;
    case GLFW_KEY_UP:
        return SB::BasicEvents::KEY_UP;
    case GLFW_KEY_PAGE_UP:
        return SB::BasicEvents::KEY_PAGE_UP;
    case GLFW_KEY_PAGE_DOWN:
        return SB::BasicEvents::KEY_PAGE_DOWN;
    case GLFW_KEY_LEFT_SHIFT:
        return SB::BasicEvents::KEY_LEFT_SHIFT;
    case GLFW_KEY_LEFT_CONTROL:
        return SB::BasicEvents::KEY_LEFT_CONTROL;
    case GLFW_KEY_RIGHT_CONTROL:
        return SB::BasicEvents::KEY_RIGHT_CONTROL;
    default:
        break;
    }
    // GLFW numbers F1 to F12 consecutively, and the engine's codes must do the same for this
    // offset to hold: F5 lies 4 above F1 and becomes KEY_F1 + 4.
    if (glfwKey >= GLFW_KEY_F1 && glfwKey <= GLFW_KEY_F12)
        return SB::BasicEvents::KEY_F1 + (glfwKey - GLFW_KEY_F1);
    // The same arithmetic for the keypad, where 7 becomes KEY_NUMPAD_1 + 6. Keypad 0 lies just
    // below the range and ends up as 0.
    if (glfwKey >= GLFW_KEY_KP_1 && glfwKey <= GLFW_KEY_KP_9)
        return SB::BasicEvents::KEY_NUMPAD_1 + (glfwKey - GLFW_KEY_KP_1);
    return 0;
}

int GlfwKeyActionToEngine(int glfwAction)
{
    switch (glfwAction)
    {
    case GLFW_RELEASE:
        return SB::BasicEvents::KEY_ACTION_RELEASE;
    case GLFW_PRESS:
        return SB::BasicEvents::KEY_ACTION_PRESS;
    case GLFW_REPEAT:
        return SB::BasicEvents::KEY_ACTION_REPEAT;
    default:
        return -1;
    }
}

int GlfwMouseButtonToEngine(int glfwButton)
{
    // Left, right and middle are 0, 1 and 2 in GLFW and pass unchanged; a side button such as 3 is
    // outside the range.
    return glfwButton >= GLFW_MOUSE_BUTTON_1 && glfwButton <= GLFW_MOUSE_BUTTON_3 ? glfwButton
                                                                                  : SB::BasicEvents::MOUSE_BUTTON_OTHER;
}

int GlfwMouseActionToEngine(int glfwAction)
{
    switch (glfwAction)
    {
    case GLFW_RELEASE:
        return SB::BasicEvents::MOUSE_ACTION_RELEASE;
    case GLFW_PRESS:
        return SB::BasicEvents::MOUSE_ACTION_PRESS;
    default:
        return SB::BasicEvents::MOUSE_ACTION_OTHER;
    }
}

// Window and id together identify an entry, so two windows may use the same id. Two ids of one
// window may share a combination; FindGlobalHotKey then returns the one registered first.
void RegisterGlobalHotKey(GLFWwindow* window, int id, int mods, int key)
{
    std::vector<HotKey>& hotKeys = HotKeys();
    for (HotKey& hotKey : hotKeys)
    {
        if (hotKey.window == window && hotKey.id == id)
        {
            hotKey.mods = mods;
            hotKey.key = key;
            return;
        }
    }
    hotKeys.push_back(HotKey{window, id, mods, key});
}

// Entries hold the raw window pointer, which is compared but never dereferenced. Left behind after
// the window is destroyed, they could match a later window created at the same address.
void UnregisterGlobalHotKeys(GLFWwindow* window)
{
    std::vector<HotKey>& hotKeys = HotKeys();
    hotKeys.erase(std::remove_if(hotKeys.begin(), hotKeys.end(),
                                 [window](const HotKey& hotKey) { return hotKey.window == window; }),
                  hotKeys.end());
}

int FindGlobalHotKey(GLFWwindow* window, int key, int mods)
{
    // Lock-key states (Caps Lock, Num Lock) are not part of a hot key's modifiers.
    const int relevant = mods & (GLFW_MOD_SHIFT | GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER);
    // Alt+P with Caps Lock on arrives with modifiers 0x14 and is masked to 0x04, which equals a
    // registration for Alt alone; Alt+Shift+P gives 0x05 and does not match.
    for (const HotKey& hotKey : HotKeys())
    {
        if (hotKey.window == window && hotKey.key == key && hotKey.mods == relevant)
            return hotKey.id;
    }
    return -1;
}

void GlfwKeyCallback(GLFWwindow* window, int key, int scancode, int action, int mods)
{
    lvApplication* app = AppOf(window);
    if (app == nullptr)
        return;
    // A release is not looked up, so letting go of a hot key still reaches the application as an
    // ordinary key release if the key has an engine code.
    const int hotKey = action != GLFW_RELEASE ? FindGlobalHotKey(window, key, mods) : -1;
    if (hotKey >= 0)
    {
        // Delivered once per press, as a hot key and not as a key; repeats are swallowed.
        if (action == GLFW_PRESS)
            app->OnHotKey(hotKey);
        return;
    }
    const int engineKey = GlfwKeyToEngineKey(key);
    if (engineKey == 0)
        return;
    SB::BasicEvents::OnKeyEvent event;
    event.key = engineKey;
    event.nativeKey = key;
    event.action = GlfwKeyActionToEngine(action);
    app->OnKeyPressed(event);
}

void GlfwCharCallback(GLFWwindow* window, unsigned int codepoint)
{
    lvApplication* app = AppOf(window);
    if (app == nullptr)
        return;
    SB::BasicEvents::OnCharEvent event;
    event.codePoint = codepoint;
    app->OnCharEvent(event);
}

void GlfwMouseButtonCallback(GLFWwindow* window, int button, int action, int mods)
{
    lvApplication* app = AppOf(window);
    if (app == nullptr)
        return;
    SB::BasicEvents::OnMouseButtonEvent event;
    event.button = GlfwMouseButtonToEngine(button);
    event.action = GlfwMouseActionToEngine(action);
    app->OnMousePressed(event);
}

void GlfwCursorPosCallback(GLFWwindow* window, double x, double y)
{
    lvApplication* app = AppOf(window);
    if (app == nullptr)
        return;
    SB::BasicEvents::OnMouseMoveEvent event;
    event.x = float(x);
    event.y = float(y);
    // GLFW gives the cursor in screen coordinates relative to the content area, the same units as
    // the window size. The framebuffer size can differ on scaled displays and would not fit these
    // positions.
    glfwGetWindowSize(window, &event.windowWidth, &event.windowHeight);
    app->OnMouseMove(event);
}

void GlfwScrollCallback(GLFWwindow* window, double xoffset, double yoffset)
{
    lvApplication* app = AppOf(window);
    if (app == nullptr)
        return;
    SB::BasicEvents::OnScrollEvent event;
    // Only vertical scrolling is passed on; the horizontal offset is dropped.
    event.offset = float(yoffset);
    event.flag = true;
    event.param = 0;
    app->OnScrollEvent(event);
}

void GlfwIconifyCallback(GLFWwindow* window, int iconified)
{
    lvApplication* app = AppOf(window);
    if (app == nullptr)
        return;
    app->OnIconifyEvent(iconified == GLFW_TRUE);
}

void DockWindowOnClose(GLFWwindow* window)
{
    if (window == nullptr)
        return;
    // No host window to dock into on this platform: the window stays where it is, and the
    // close is cancelled so the frame goes on as before.
    glfwSetWindowShouldClose(window, GLFW_FALSE);
}

void CloseToBackgroundOnClose(GLFWwindow* window)
{
    if (window == nullptr)
        return;
    auto* driver = static_cast<ExecutionDriver*>(glfwGetWindowUserPointer(window));
    if (driver != nullptr)
    {
        // The project is closed before the driver goes to the background, and the close flag is
        // cleared last, with or without a driver.
        driver->GetApp()->CloseOpenedProject();
        driver->BringBackground();
    }
    glfwSetWindowShouldClose(window, GLFW_FALSE);
}
