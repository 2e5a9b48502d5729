#pragma once
// The window layer's side of input and window management: the GLFW error callback, the
// input callbacks that turn GLFW's reports into the engine's input records (key codes of
// the engine's own numbering) and hand them to the application, the iconify notice, the two
// window-close callbacks, and the global hot key.
//
// Every callback but the error callback takes the execution driver from the window's user
// pointer and the application from it; a callback without a window, or whose window has no
// driver, does nothing.
//
// Hot keys: the engine registers Alt+P (identifier 100) when its window is first shown. The
// window system offers no desktop-wide key here, so the registration is kept per window and
// the key callback reports a matching press to the application's hot-key handler instead of
// as a key; it works while the engine's window has the keyboard focus. Repeats of a
// registered key are swallowed. GLFW's "unknown key" code (-1) is an ordinary unmapped key
// and calls nothing.
//
// Docking: the window is never re-parented into a host window on this platform; the
// dock-on-close callback only cancels the close.
//
// Thread safety: callbacks run on the engine thread inside glfwPollEvents (the error
// callback on whichever thread made the failing GLFW call, which is the engine thread).
// The hot-key table belongs to the engine thread.

struct GLFWwindow;

// Logs "GLFW Error: %d, %s"; for GLFW's API-unavailable error (no usable OpenGL) also tells
// the user that rendering and VR are disabled.
void GlfwErrorCallback(int code, const char* description);
void GlfwKeyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
void GlfwCharCallback(GLFWwindow* window, unsigned int codepoint);
void GlfwMouseButtonCallback(GLFWwindow* window, int button, int action, int mods);
void GlfwCursorPosCallback(GLFWwindow* window, double x, double y);
void GlfwScrollCallback(GLFWwindow* window, double xoffset, double yoffset);
void GlfwIconifyCallback(GLFWwindow* window, int iconified);
// Window-close callbacks installed by the execution driver.
void DockWindowOnClose(GLFWwindow* window);
void CloseToBackgroundOnClose(GLFWwindow* window);

// The engine key code of a GLFW key, or 0 for a key the engine ignores.
int GlfwKeyToEngineKey(int glfwKey);
// GLFW press, release and repeat as the engine's actions 1, 2 and 4 (-1 for anything else).
int GlfwKeyActionToEngine(int glfwAction);
// GLFW mouse buttons 0 to 2 keep their numbers, any other becomes -1.
int GlfwMouseButtonToEngine(int glfwButton);
// GLFW mouse press and release as 1 and 2, anything else -1.
int GlfwMouseActionToEngine(int glfwAction);

// Registers the GLFW key with exactly the modifier bits as the window's hot key id (a second
// registration of the same id replaces the first).
void RegisterGlobalHotKey(GLFWwindow* window, int id, int mods, int key);
// Forgets the window's hot keys (when it is destroyed).
void UnregisterGlobalHotKeys(GLFWwindow* window);
// The id of the hot key that a key report of the window matches (key and exact modifier
// bits), or -1.
int FindGlobalHotKey(GLFWwindow* window, int key, int mods);
