// lumivox-pvrwrite: writes a PVR texture (container version 3) from PNG images, as the
// engine's texture reader expects it: 8-bit RGBA or DXT1/DXT5 blocks, a 2D texture or a cube
// map (six images in the order +X, -X, +Y, -Y, +Z, -Z), with or without a mip chain. DXT
// blocks are made by libsquish; mip levels are 2x2 box averages (in linear light for sRGB).
//
// usage: lumivox-pvrwrite [--format rgba8|dxt1|dxt5] [--mips] [--srgb] [--cube]
//                         OUTPUT.pvr INPUT.png [INPUT.png ...]

#include <png.h>
#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// PutUInt writes the low byte first, so this value lands in the file as the bytes 'P', 'V', 'R',
// 3.
constexpr uint32_t PVR_VERSION = 0x03525650;
// Uncompressed formats name their channels and bits: "rgba" and 8, 8, 8, 8.
constexpr uint32_t PVR_RGBA8_LOW = 'r' | ('g' << 8) | ('b' << 16) | ('a' << 24);
// Upper half of the 64-bit pixel format: one bit count for each channel, in the same byte order as
// the names in the lower half.
constexpr uint32_t PVR_RGBA8_HIGH = 8 | (8 << 8) | (8 << 16) | (8 << 24);
// The DXT formats are plain numbers in the lower half. The upper half must then be 0, which is
// what marks the lower half as a number and not as channel names.
constexpr uint32_t PVR_DXT1 = 7;
constexpr uint32_t PVR_DXT5 = 11;

enum class Format
{
    RGBA8,
    DXT1,
    DXT5,
};

// Pixels are packed without row padding, four bytes each in the order R, G, B, A, so rgba holds
// width * height * 4 bytes. HalfSize and Encode index and read it on that basis.
struct Image
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// Uses libpng's simplified API in two steps: the first reads the header, the second decodes into a
// buffer sized in between. On false a message has been printed and image may be partly filled.
bool ReadPng(const std::string& path, Image& image)
{
    png_image png;
    // libpng requires a zeroed structure with its version set before the first call.
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
    {
        std::fprintf(stderr, "lumivox-pvrwrite: cannot read %s: %s\n", path.c_str(), png.message);
        return false;
    }
    // Asks libpng to convert whatever the PNG holds to 8-bit RGBA. It has to be set before
    // PNG_IMAGE_SIZE, which computes the buffer size from this format.
    png.format = PNG_FORMAT_RGBA;
    image.width = png.width;
    image.height = png.height;
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr))
    {
        std::fprintf(stderr, "lumivox-pvrwrite: cannot decode %s: %s\n", path.c_str(), png.message);
        png_image_free(&png);
        return false;
    }
    return true;
}

// The sRGB decoding curve, from a byte to 0..1: a short linear piece near black, a power curve
// above it.
float ToLinear(uint8_t value)
{
    const float c = value / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The inverse of ToLinear, rounded to the nearest byte. The mean of black and white, 0.5, gives
// 188, where averaging the bytes directly would give 128.
uint8_t FromLinear(float value)
{
    const float c = value <= 0.0031308f ? value * 12.92f : 1.055f * std::pow(value, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::clamp(std::lround(c * 255.0f), 0L, 255L));
}

// The next level: each texel the average of the (up to) 2x2 texels it covers.
Image HalfSize(const Image& source, bool srgb)
{
    Image result;
    // A side that has reached 1 stays at 1 while the other goes on shrinking: 8x1 gives 4x1, then
    // 2x1, then 1x1.
    result.width = std::max(1u, source.width / 2);
    result.height = std::max(1u, source.height / 2);
    result.rgba.resize(size_t(result.width) * result.height * 4);
    for (uint32_t y = 0; y < result.height; ++y)
    {
        for (uint32_t x = 0; x < result.width; ++x)
        {
            float sum[4] = {0, 0, 0, 0};
            int count = 0;
            // The min keeps the box inside the source when a side is 1; an 8x1 source then yields
            // two texels per box instead of four.
            for (uint32_t sy = y * 2; sy < std::min(source.height, y * 2 + 2); ++sy)
            {
                for (uint32_t sx = x * 2; sx < std::min(source.width, x * 2 + 2); ++sx)
                {
                    const uint8_t* texel = &source.rgba[(size_t(sy) * source.width + sx) * 4];
                    // Alpha is not gamma-coded, so it is summed as raw bytes even with --srgb.
                    // Linear colour sums are in 0..1 and the others in 0..255, so the conversion
                    // back must use the same condition.
                    for (int c = 0; c < 4; ++c)
                        sum[c] += (srgb && c < 3) ? ToLinear(texel[c]) : float(texel[c]);
                    ++count;
                }
            }
            uint8_t* out = &result.rgba[(size_t(y) * result.width + x) * 4];
            for (int c = 0; c < 4; ++c)
            {
                const float mean = sum[c] / float(count);
                out[c] = (srgb && c < 3) ? FromLinear(mean) : static_cast<uint8_t>(std::lround(mean));
            }
        }
    }
    return result;
}

std::vector<uint8_t> Encode(const Image& image, Format format)
{
    if (format == Format::RGBA8)
        return image.rgba;
    // The same flags go to the size query and to the compressor, since the block size depends on
    // them. Iterative cluster fit is squish's slow, high-quality mode.
    const int flags = (format == Format::DXT1 ? squish::kDxt1 : squish::kDxt5) | squish::kColourIterativeClusterFit;
    // Sizes round up to whole 4x4 blocks: a 1x1 level still takes 8 bytes in DXT1 and 16 in DXT5.
    std::vector<uint8_t> blocks(size_t(squish::GetStorageRequirements(int(image.width), int(image.height), flags)));
    squish::CompressImage(image.rgba.data(), int(image.width), int(image.height), blocks.data(), flags);
    return blocks;
}

// Shifts the bytes out lowest first, so the file is little-endian whatever the host's byte order.
void PutUInt(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Usage()
{
    std::fprintf(stderr, "usage: lumivox-pvrwrite [--format rgba8|dxt1|dxt5] [--mips] [--srgb] [--cube] "
                         "OUTPUT.pvr INPUT.png [INPUT.png ...]\n"
                         "  --cube takes six images: +X, -X, +Y, -Y, +Z, -Z\n");
}

} // namespace

// Returns 2 for bad usage and 1 when reading or writing fails. The whole texture is built in
// memory before the output is opened, so an unreadable input leaves an existing output untouched.
int main(int argc, char** argv)
{
    Format format = Format::RGBA8;
    bool mips = false;
    bool srgb = false;
    bool cube = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--format" && i + 1 < argc)
        {
            const std::string name = argv[++i];
            if (name == "rgba8")
                format = Format::RGBA8;
            else if (name == "dxt1")
                format = Format::DXT1;
            else if (name == "dxt5")
                format = Format::DXT5;
            else
            {
                std::fprintf(stderr, "lumivox-pvrwrite: unknown format '%s'\n", name.c_str());
                return 2;
            }
        }
        else if (argument == "--mips")
            mips = true;
        else if (argument == "--srgb")
            srgb = true;
        else if (argument == "--cube")
            cube = true;
        else if (argument == "--help")
        {
            Usage();
            return 0;
        }
        else if (argument.rfind("--", 0) == 0)
        {
            std::fprintf(stderr, "lumivox-pvrwrite: unknown option '%s'\n", argument.c_str());
            Usage();
            return 2;
        }
        else
            paths.push_back(argument);
    }
    const size_t faces = cube ? 6 : 1;
    // The first path is the output and the rest are images: seven paths with --cube, two without.
    if (paths.size() != faces + 1)
    {
        Usage();
        return 2;
    }

    std::vector<Image> images(faces);
    for (size_t face = 0; face < faces; ++face)
    {
        if (!ReadPng(paths[face + 1], images[face]))
            return 1;
        if (images[face].width != images[0].width || images[face].height != images[0].height)
        {
            std::fprintf(stderr, "lumivox-pvrwrite: the faces of a cube map must share one size\n");
            return 1;
        }
    }
    const uint32_t width = images[0].width;
    const uint32_t height = images[0].height;
    if (cube && width != height)
    {
        std::fprintf(stderr, "lumivox-pvrwrite: cube map faces must be square\n");
        return 1;
    }
    uint32_t levels = 1;
    if (mips)
    {
        // Counts halvings of the longer side down to 1, rounding down as HalfSize does: 256x64
        // gives 9 levels, the last one 1x1.
        for (uint32_t size = std::max(width, height); size > 1; size /= 2)
            ++levels;
    }

    std::vector<uint8_t> out;
    // The header is 13 words, 52 bytes, and readers find each field by its position, so the order
    // of these calls must not change. Height comes before width.
    PutUInt(out, PVR_VERSION);
    PutUInt(out, 0); // flags
    PutUInt(out, format == Format::RGBA8 ? PVR_RGBA8_LOW : (format == Format::DXT1 ? PVR_DXT1 : PVR_DXT5));
    PutUInt(out, format == Format::RGBA8 ? PVR_RGBA8_HIGH : 0);
    PutUInt(out, srgb ? 1 : 0); // colour space
    PutUInt(out, 0);            // channel type: unsigned byte, normalised
    PutUInt(out, height);
    PutUInt(out, width);
    PutUInt(out, 1); // depth
    PutUInt(out, 1); // surfaces
    PutUInt(out, uint32_t(faces));
    PutUInt(out, levels);
    PutUInt(out, 0); // metadata size

    // Level by level from the largest; within a level, face by face.
    for (uint32_t level = 0; level < levels; ++level)
    {
        for (size_t face = 0; face < faces; ++face)
        {
            // Replaces the face with its next smaller level before encoding. Each level is made
            // from the uncompressed pixels of the one above, so DXT losses don't build up down the
            // chain.
            if (level > 0)
                images[face] = HalfSize(images[face], srgb);
            const std::vector<uint8_t> data = Encode(images[face], format);
            out.insert(out.end(), data.begin(), data.end());
        }
    }

    std::FILE* file = std::fopen(paths[0].c_str(), "wb");
    if (file == nullptr)
    {
        std::fprintf(stderr, "lumivox-pvrwrite: cannot create %s\n", paths[0].c_str());
        return 1;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // Buffered data may reach the disk only here, so a full disk can show up as a failed close
    // after a successful fwrite. The close also runs after a short write.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
    {
        std::fprintf(stderr, "lumivox-pvrwrite: cannot write %s\n", paths[0].c_str());
        // Removes the incomplete file so that a later step can't pick up a truncated texture.
        std::remove(paths[0].c_str());
        return 1;
    }
    return 0;
}
