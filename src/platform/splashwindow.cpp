/*
 * Keeps the bookkeeping of splash windows without showing one: creation allocates a handle and
 * raises a process-wide atomic count, and destruction frees the handle and lowers the count, so
 * each handle must be destroyed exactly once.
 */
#include "platform/splashwindow.h"

#include <atomic>

namespace SB::Platform
{
namespace
{
std::atomic<int> liveWindows{0};
// A distinct non-null handle per window.
struct SplashHandle
{
    int width;
    int height;
};
} // namespace

void* CreateSplashWindow(const uint8_t* pixels, int width, int height, int bytesPerPixel, int rowStride)
{
    // Refusing before the count rises means a null result needs no destroy call.
    if (pixels == nullptr || width <= 0 || height <= 0)
        return nullptr;
    ++liveWindows;
    return new SplashHandle{width, height};
}

void ShowSplashWindow(void* window) {}

void DestroySplashWindow(void* window)
{
    if (window == nullptr)
        return;
    delete static_cast<SplashHandle*>(window);
    --liveWindows;
}

int GetLiveSplashWindowCount()
{
    return liveWindows.load();
}

} // namespace SB::Platform
