#pragma once
// The splash window: a borderless, per-pixel-transparent window showing a premultiplied
// picture while the engine starts. This platform has no such window yet: the functions keep
// the handle's bookkeeping and show nothing, so the splash screen's own logic (decoding,
// premultiplying, when it is shown and destroyed) runs and is testable everywhere.
//
// Thread safety: the thread that creates a splash window uses it and destroys it.

#include <cstdint>

namespace SB::Platform
{

// A splash window of the picture (rows top first, BGRA or BGR, each row starting at a
// multiple of 4 bytes), centred on the primary monitor's work area; null when it cannot be
// made. The pixels are copied.
void* CreateSplashWindow(const uint8_t* pixels, int width, int height, int bytesPerPixel, int rowStride);
void ShowSplashWindow(void* window);
// Destroys the window; a null window is ignored.
void DestroySplashWindow(void* window);
// Splash windows made and not yet destroyed in this process.
int GetLiveSplashWindowCount();

} // namespace SB::Platform
