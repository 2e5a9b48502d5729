#pragma once
// SB::ScreenBufferSizes is the application's record of the desktop view's sizes in pixels:
// the off-screen framebuffer the view is rendered into and the window it is mirrored to.
// The application passes it to a display device's Resize and SubmitFrame.
//
// Thread safety: a plain value.

#include <cstdint>

namespace SB
{

struct ScreenBufferSizes
{
    int32_t m_framebufferWidth = 0;
    int32_t m_framebufferHeight = 0;
    int32_t m_windowWidth = 0;
    int32_t m_windowHeight = 0;
};

} // namespace SB
