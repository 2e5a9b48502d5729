/*
 * Carries 8-bit RGBA pictures between OpenGL framebuffers, memory and PNG files, the files through
 * libpng's simplified API. Every function relies on one layout: four bytes per pixel, no padding
 * between rows, top row first.
 */
#include "rgbaimage.h"

#include <png.h>

#include <cstring>

#include "sbframework/sbgl/gl.h"

namespace LvTest
{

// There is no bounds check, so x and y must lie inside the picture. At width 10, At(3, 2) starts
// at byte (2 * 10 + 3) * 4 = 92.
std::array<uint8_t, 4> RGBAImage::At(int x, int y) const
{
    const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

RGBAImage ReadFramebuffer(uint32_t framebuffer, int width, int height)
{
    RGBAImage image;
    image.width = width;
    image.height = height;
    std::vector<uint8_t> bottomUp(size_t(width) * size_t(height) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    image.pixels.resize(bottomUp.size());
    const size_t row = size_t(width) * 4;
    // OpenGL returns the bottom row first; at height 3, output row 0 is copied from row 2.
    for (int y = 0; y < height; ++y)
        std::memcpy(&image.pixels[size_t(y) * row], &bottomUp[size_t(height - 1 - y) * row], row);
    return image;
}

bool WritePNG(const std::filesystem::path& path, const RGBAImage& image)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) != 0;
}

bool ReadPNG(const std::filesystem::path& path, RGBAImage& image)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0)
        return false;
    png.format = PNG_FORMAT_RGBA;
    image.width = int(png.width);
    image.height = int(png.height);
    // PNG_IMAGE_SIZE depends on the format, so that must be set beforehand.
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) != 0;
}

} // namespace LvTest
