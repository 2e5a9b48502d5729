/*
 * Copies a window's visible pixels from the X server into an RGBA buffer and encodes such a buffer
 * as PNG. CaptureWindow clips the window to its screen, fetches that rectangle and uses MaskShape
 * and Channel to turn the server's pixel layout into 8-bit channels. The picture is filled only
 * after every check has passed, so a failed capture leaves the caller's picture as it was.
 * WritePNG needs width * height * 4 bytes in rgba, which CaptureWindow provides.
 */
#include "windowcapture.h"

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include "sbframework/sbfilesystem/filesystem.h"

namespace
{

// Where a colour channel's mask starts and how wide it is.
void MaskShape(unsigned long mask, int& shift, int& bits)
{
    // For a green mask of 0x07E0 this gives shift 5 and bits 6. An empty mask must return early,
    // as the first loop would never meet a set bit.
    shift = 0;
    bits = 0;
    if (mask == 0)
        return;
    while ((mask & 1ul) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    while ((mask & 1ul) != 0)
    {
        mask >>= 1;
        ++bits;
    }
}

uint8_t Channel(unsigned long pixel, int shift, int bits)
{
    if (bits == 0)
        return 0;
    // Scales the channel's full range to 0..255, rounding down: a 6-bit 63 becomes 255 and 32
    // becomes 129. With zero bits the divisor would be 0, hence the early return.
    const unsigned long value = (pixel >> shift) & ((1ul << bits) - 1ul);
    return uint8_t(value * 255ul / ((1ul << bits) - 1ul));
}

} // namespace

bool CaptureWindow(unsigned long window, WindowPicture& picture, std::string& error)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        error = "no X display";
        return false;
    }
    // Everything the other connections sent (the swapped frame) is on the screen first.
    XSync(display, False);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
    {
        error = "the window is not shown";
        XCloseDisplay(display);
        return false;
    }
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, attributes.root, 0, 0, &rootX, &rootY, &child);
    const int screenWidth = WidthOfScreen(attributes.screen);
    const int screenHeight = HeightOfScreen(attributes.screen);
    // Only the part on the screen can be read.
    const int left = std::max(0, -rootX);
    const int top = std::max(0, -rootY);
    // Bounds are in window coordinates. An 800-wide window at x = -100 on a 1920-wide screen gives
    // left 100 and right 800; at x = 1500 it gives 0 and 420. XGetImage raises a BadMatch error
    // for a rectangle reaching off the screen.
    const int right = std::min(attributes.width, screenWidth - rootX);
    const int bottom = std::min(attributes.height, screenHeight - rootY);
    if (right <= left || bottom <= top)
    {
        error = "the window lies off the screen";
        XCloseDisplay(display);
        return false;
    }
    XImage* image =
        XGetImage(display, window, left, top, unsigned(right - left), unsigned(bottom - top), AllPlanes, ZPixmap);
    if (image == nullptr)
    {
        error = "the X server refused to read the window";
        XCloseDisplay(display);
        return false;
    }
    int redShift = 0, redBits = 0, greenShift = 0, greenBits = 0, blueShift = 0, blueBits = 0;
    MaskShape(image->red_mask, redShift, redBits);
    MaskShape(image->green_mask, greenShift, greenBits);
    MaskShape(image->blue_mask, blueShift, blueBits);
    picture.width = image->width;
    picture.height = image->height;
    picture.rgba.resize(size_t(picture.width) * size_t(picture.height) * 4);
    for (int y = 0; y < picture.height; ++y)
    {
        for (int x = 0; x < picture.width; ++x)
        {
            // XGetPixel hides the image's byte order and row padding, so the masks apply to its
            // result directly.
            const unsigned long pixel = XGetPixel(image, x, y);
            uint8_t* out = &picture.rgba[(size_t(y) * size_t(picture.width) + size_t(x)) * 4];
            out[0] = Channel(pixel, redShift, redBits);
            out[1] = Channel(pixel, greenShift, greenBits);
            out[2] = Channel(pixel, blueShift, blueBits);
            out[3] = 255;
        }
    }
    XDestroyImage(image);
    XCloseDisplay(display);
    return true;
}

bool WritePNG(const std::string& path, const WindowPicture& picture, std::string& error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(picture.width);
    image.height = png_uint_32(picture.height);
    image.format = PNG_FORMAT_RGBA;
    // Encoded in memory and saved whole: a failed write (a full disk) leaves the file that was
    // there, and a link stays a link.
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed; the second call below encodes into a
    // buffer of that size. The row stride of 0 means tightly packed rows.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgba.data(), 0, nullptr) == 0 || size == 0)
    {
        error = image.message;
        return false;
    }
    std::vector<uint8_t> bytes(size);
    if (png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.rgba.data(), 0, nullptr) == 0)
    {
        error = image.message;
        return false;
    }
    return SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, bytes.data(), size, &error);
}
