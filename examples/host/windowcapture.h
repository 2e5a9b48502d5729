#pragma once
// What an X11 window shows on the screen, read back from the X server: the host's
// screenshot of the engine's window, independent of the thread that owns its OpenGL context.
//
// Thread safety: each call opens a connection of its own; any thread.

#include <cstdint>
#include <string>
#include <vector>

struct WindowPicture
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // top row first, 4 bytes per pixel
};

// Reads the part of the window that lies on its screen. False, with a reason, when there is
// no X display, the window is not shown or the server refuses the read.
bool CaptureWindow(unsigned long window, WindowPicture& picture, std::string& error);

// Writes the picture as an RGBA PNG file. False, with a reason, when it cannot be written.
bool WritePNG(const std::string& path, const WindowPicture& picture, std::string& error);
