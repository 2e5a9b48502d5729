#pragma once
// SB::BasicEvents: the input records that the application sends through the event manager
// for every window or host input (keys, typed characters, pointer moves, mouse buttons,
// wheel, joystick), with the codes their receivers read. Plain structures passed by
// reference; the window sends them on all channels (255).

#include <cstdint>
#include <string>

namespace SB::BasicEvents
{

// The engine's own key codes (not the window system's).
enum KeyCode : int32_t
{
    // 0: a key the engine does not know.
    KEY_W = 3,
    KEY_A = 4,
    KEY_S = 5,
    KEY_D = 6,
    KEY_Q = 7,
    KEY_E = 8,
    KEY_R = 9,
    KEY_T = 10,
    KEY_Y = 11,
    KEY_U = 12,
    KEY_I = 13,
    KEY_O = 14,
    KEY_P = 15,
    KEY_F = 16,
    KEY_G = 17,
    KEY_H = 18,
    KEY_J = 19,
    KEY_K = 20,
    KEY_L = 21,
    KEY_Z = 22,
    KEY_X = 23,
    KEY_C = 24,
    KEY_V = 25,
    KEY_B = 26,
    KEY_N = 27,
    KEY_M = 28,
    KEY_BACKSPACE = 29,
    KEY_LEFT_SHIFT = 30,
    KEY_SPACE = 31,
    KEY_LEFT = 32,
    KEY_RIGHT = 33,
    KEY_UP = 34,
    KEY_DOWN = 35,
    KEY_LEFT_CONTROL = 36,
    KEY_RIGHT_CONTROL = 37,
    KEY_ESCAPE = 38,
    KEY_COMMA = 39,
    KEY_PERIOD = 40,
    KEY_GRAVE_ACCENT = 41,
    KEY_PAGE_UP = 42,
    KEY_PAGE_DOWN = 43,
    KEY_F1 = 44,
    KEY_F2 = 45,
    KEY_F3 = 46,
    KEY_F4 = 47,
    KEY_F5 = 48,
    KEY_F6 = 49,
    KEY_F7 = 50,
    KEY_F8 = 51,
    KEY_F9 = 52,
    KEY_F10 = 53,
    KEY_F11 = 54,
    KEY_F12 = 55,
    KEY_NUMPAD_1 = 56,
    KEY_NUMPAD_2 = 57,
    KEY_NUMPAD_3 = 58,
    KEY_NUMPAD_4 = 59,
    KEY_NUMPAD_5 = 60,
    KEY_NUMPAD_6 = 61,
    KEY_NUMPAD_7 = 62,
    KEY_NUMPAD_8 = 63,
    KEY_NUMPAD_9 = 64,
    // Sent only by the host (the window's key mapping never produces them): fly up, down.
    KEY_HOST_UP = 69,
    KEY_HOST_DOWN = 70,
};

enum KeyAction : int32_t
{
    KEY_ACTION_PRESS = 1,
    KEY_ACTION_RELEASE = 2,
    KEY_ACTION_REPEAT = 4,
};

enum MouseButton : int32_t
{
    MOUSE_BUTTON_OTHER = -1,
    MOUSE_BUTTON_LEFT = 0,
    MOUSE_BUTTON_RIGHT = 1,
    MOUSE_BUTTON_MIDDLE = 2,
};

enum MouseAction : int32_t
{
    MOUSE_ACTION_OTHER = -1,
    MOUSE_ACTION_PRESS = 1,
    MOUSE_ACTION_RELEASE = 2,
};

struct OnKeyEvent
{
    int32_t key = 0;       // KeyCode
    int32_t nativeKey = 0; // the window system's key code
    int32_t action = 0;    // KeyAction
    // Meaning belongs to the layers that produce and consume them; 0 from the window.
    int32_t param0 = 0;
    int32_t param1 = 0;
    int32_t param2 = 0;
};

struct OnCharEvent
{
    uint32_t codePoint = 0; // Unicode
};

struct OnMouseMoveEvent
{
    float x = 0.0f; // window pixels, origin top left
    float y = 0.0f;
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
};

struct OnMouseButtonEvent
{
    int32_t button = MOUSE_BUTTON_OTHER; // MouseButton
    int32_t action = MOUSE_ACTION_OTHER; // MouseAction
};

struct OnScrollEvent
{
    float offset = 0.0f; // vertical wheel offset
    // flag: only elements hovered by pointer `param` react (the desktop sets it, pointer 0).
    bool flag = true;
    int32_t param = 0;
};

struct OnJoystickMoveEvent
{
    float axis0 = 0.0f;
    float axis1 = 0.0f;
    float axis2 = 0.0f;
    float axis3 = 0.0f;
};

// GUI pointer position in GUI world units (y up; a panel laid out with half height 1 spans
// -1 to +1 vertically). Pointer 0 is the desktop mouse, 1 a second pointer (a VR ray); GUI
// elements ignore any other index.
struct OnPointerMoveEvent
{
    float x = 0.0f;
    float y = 0.0f;
    int32_t pointer = 0;
};

// GUI pointer button. A receiver that consumes the press sets handled; receivers later in
// the manager's order see it set (the record is shared, so the flag is mutable).
struct OnPointerButtonEvent
{
    bool pressed = false;
    mutable bool handled = false;
    int32_t pointer = 0;
};

// What a GUI element did; each widget states what it puts in the fields.
struct GUIAction
{
    std::string action;
    std::string argument;
    bool checked = false;
    float x = 0.0f;
    float y = 0.0f;
    bool flag = true;
    int32_t pointer = 0;
};

// A pointer came over a button (entered true) or left it.
struct GUIHover
{
    std::string argument;
    int32_t pointer = 0;
    bool entered = false;
};

// A pointer button went down over a button.
struct GUIPress
{
    std::string action;
    std::string argument;
    int32_t pointer = 0;
};

} // namespace SB::BasicEvents
