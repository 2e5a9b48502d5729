#pragma once
// SB::PVRReader fills a texture from a PVR file (PowerVR texture container, version 3): a
// 2D texture or a cube map with its mip levels, from 8-bit RGBA texels or DXT1/DXT5 blocks.
// The file is untrusted: its header is checked and every level must lie within the bytes
// the file holds; anything else is refused with the warning "Error reading texture" and
// leaves the texture without an image.
//
// Layout (little-endian): a 52-byte header (version 0x03525650 "PVR\3", flags, pixel format
// low and high words, colour space, channel type, height, width, depth, surface count, face
// count, mip level count, metadata size), the metadata, then the images level by level from
// the largest and, within a level, face by face (+X, -X, +Y, -Y, +Z, -Z).
//
// Thread safety: none; call on the thread that owns the OpenGL context.

#include <cstdint>

namespace SB
{

class FileHandle;
class Texture;

class PVRReader
{
public:
    static constexpr uint32_t VERSION = 0x03525650u;
    static constexpr uint32_t HEADER_SIZE = 52;
    // Pixel format low words of the compressed formats (high word 0).
    static constexpr uint32_t FORMAT_DXT1 = 7;
    static constexpr uint32_t FORMAT_DXT5 = 11;
    // The uncompressed format accepted: channels "rgba", 8 bits each.
    static constexpr uint32_t FORMAT_RGBA8_LOW = 0x61626772u;
    static constexpr uint32_t FORMAT_RGBA8_HIGH = 0x08080808u;

    // Reads the whole file from its start and uploads every level into the texture: internal
    // formats GL_SRGB8_ALPHA8 or GL_COMPRESSED_SRGB*_S3TC_* when sRGB is set, else GL_RGBA8 or
    // GL_COMPRESSED_RGB*_S3TC_*. A texture one texel wide gets one level. 2D textures get
    // linear magnification and linear-mipmap-linear minification when they have several
    // levels (else linear); cube maps get linear filters and clamp-to-edge in S, T and R.
    // Files from memory (archive entries) are uploaded without a copy. Returns whether an
    // image was uploaded; a handle without a valid file leaves the texture untouched.
    // REQUIRES: a current context with the entry points loaded.
    static bool Load(Texture& texture, const FileHandle& file, bool sRGB);
};

} // namespace SB
