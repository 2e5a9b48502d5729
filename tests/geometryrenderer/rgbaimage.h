#pragma once
// Pictures read back from framebuffers for the drawing tests: 8-bit RGBA, rows from the top,
// written to and read from PNG files so that a failing frame can be looked at.

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace LvTest
{

struct RGBAImage
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // width * height * 4, the top row first

    // The pixel at column x, row y from the top.
    std::array<uint8_t, 4> At(int x, int y) const;
};

// The colour buffer of a framebuffer, flipped so that the top row comes first.
RGBAImage ReadFramebuffer(uint32_t framebuffer, int width, int height);

bool WritePNG(const std::filesystem::path& path, const RGBAImage& image);
bool ReadPNG(const std::filesystem::path& path, RGBAImage& image);

} // namespace LvTest
