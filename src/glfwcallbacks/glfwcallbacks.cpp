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
    static std::vector<HotKey> hotKeys;
    return hotKeys;
}

lvApplication* AppOf(GLFWwindow* window)
{
    if (window == nullptr)
        return nullptr;
    auto* driver = static_cast<ExecutionDriver*>(glfwGetWindowUserPointer(window));
    return driver != nullptr ? driver->GetApp() : nullptr;
}

} // namespace

void GlfwErrorCallback(int code, const char* description)
{
    Print(LOG_ERROR, "GLFW Error: %d, %s", code, description != nullptr ? description : "");
    if (code == GLFW_API_UNAVAILABLE)
        NotificationMessage("%s%s",
                            "Lumivox rendering is not supported by your graphics drivers. Make sure your drivers are "
                            "up-to-date and that you are using a compatible GPU.",
                            "\n\nYou may still create and manage projects, but rendering and VR will be disabled.");
}

int GlfwKeyToEngineKey(int glfwKey)
{
    switch (glfwKey)
    {
    case GLFW_KEY_SPACE:
        return 31;
    case GLFW_KEY_COMMA:
        return 39;
    case GLFW_KEY_PERIOD:
        return 40;
    case GLFW_KEY_A:
        return 4;
    case GLFW_KEY_B:
        return 26;
    case GLFW_KEY_C:
        return 24;
    case GLFW_KEY_D:
        return 6;
    case GLFW_KEY_E:
        return 8;
    case GLFW_KEY_F:
        return 16;
    case GLFW_KEY_G:
        return 17;
    case GLFW_KEY_H:
        return 18;
    case GLFW_KEY_I:
        return 13;
    case GLFW_KEY_J:
        return 19;
    case GLFW_KEY_K:
        return 20;
    case GLFW_KEY_L:
        return 21;
    case GLFW_KEY_M:
        return 28;
    case GLFW_KEY_N:
        return 27;
    case GLFW_KEY_O:
        return 14;
    case GLFW_KEY_P:
        return 15;
    case GLFW_KEY_Q:
        return 7;
    case GLFW_KEY_R:
        return 9;
    case GLFW_KEY_S:
        return 5;
    case GLFW_KEY_T:
        return 10;
    case GLFW_KEY_U:
        return 12;
    case GLFW_KEY_V:
        return 25;
    case GLFW_KEY_W:
        return 3;
    case GLFW_KEY_X:
        return 23;
    case GLFW_KEY_Y:
        return 11;
    case GLFW_KEY_Z:
        return 22;
    case GLFW_KEY_GRAVE_ACCENT:
        return 41;
    case GLFW_KEY_ESCAPE:
        return 38;
    case GLFW_KEY_BACKSPACE:
        return 29;
    case GLFW_KEY_RIGHT:
        return 33;
    case GLFW_KEY_LEFT:
        return 32;
    case GLFW_KEY_DOWN:
        return 35;
    case GLFW_KEY_UP:
        return 34;
    case GLFW_KEY_PAGE_UP:
        return 42;
    case GLFW_KEY_PAGE_DOWN:
        return 43;
    case GLFW_KEY_LEFT_SHIFT:
        return 30;
    case GLFW_KEY_LEFT_CONTROL:
        return 36;
    case GLFW_KEY_RIGHT_CONTROL:
        return 37;
    default:
        break;
    }
    if (glfwKey >= GLFW_KEY_F1 && glfwKey <= GLFW_KEY_F12)
        return 44 + (glfwKey - GLFW_KEY_F1);
    if (glfwKey >= GLFW_KEY_KP_1 && glfwKey <= GLFW_KEY_KP_9)
        return 56 + (glfwKey - GLFW_KEY_KP_1);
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
    glfwGetWindowSize(window, &event.windowWidth, &event.windowHeight);
    app->OnMouseMove(event);
}

void GlfwScrollCallback(GLFWwindow* window, double xoffset, double yoffset)
{
    lvApplication* app = AppOf(window);
    if (app == nullptr)
        return;
    SB::BasicEvents::OnScrollEvent event;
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
        driver->GetApp()->CloseOpenedProject();
        driver->BringBackground();
    }
    glfwSetWindowShouldClose(window, GLFW_FALSE);
}
