/*
 * Turns a PVR file into GL texture images in two passes over its levels. Load reads the header,
 * has it checked, then sums the bytes of every image with 64-bit overflow checks and compares the
 * sum with what the file holds. Only then does it fill in the texture's fields and upload, walking
 * one pointer through the data. Both passes take their sizes from ImageSize, so the bytes checked
 * are the bytes uploaded. A refusal logs a warning and returns false.
 */
#include "sbframework/sbtexture/pvrreader.h"

#include <algorithm>
#include <vector>

#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtexture/texture.h"

namespace SB
{

namespace
{

// The header words, filled one by one by ReadHeader. The order in the file is set by the list
// there, not by this struct's layout.
struct Header
{
    uint32_t version = 0;
    uint32_t flags = 0;
    uint32_t formatLow = 0;
    uint32_t formatHigh = 0;
    uint32_t colourSpace = 0;
    uint32_t channelType = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t depth = 0;
    uint32_t surfaces = 0;
    uint32_t faces = 0;
    uint32_t mipLevels = 0;
    uint32_t metadataSize = 0;
};

// The only nonzero flags value HeaderAccepted lets through; the texels are uploaded as stored
// either way.
constexpr uint32_t FLAG_PREMULTIPLIED = 2;

// Logs the refusal the way the engine reports an unreadable texture.
#define LV_PVR_REFUSE()                                                                                                \
    do                                                                                                                 \
    {                                                                                                                  \
        Print(LOG_WARNING, "Error reading texture\n");                                                                 \
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);                                                      \
        return false;                                                                                                  \
    } while (0)

// Reads the 13 words in file order, height before width. It leaves the file position just past the
// header, where Load measures the metadata and the data offset from. False when a word cannot be
// read.
bool ReadHeader(const FileHandle& file, Header& header)
{
    file.Seek(0);
    uint32_t* fields[] = {&header.version,     &header.flags,       &header.formatLow, &header.formatHigh,
                          &header.colourSpace, &header.channelType, &header.height,    &header.width,
                          &header.depth,       &header.surfaces,    &header.faces,     &header.mipLevels,
                          &header.metadataSize};
    for (uint32_t* field : fields)
    {
        if (!file.ReadUInt(*field))
            return false;
    }
    return true;
}

bool IsCompressed(const Header& header)
{
    return header.formatHigh == 0;
}

// Bytes of one image of a level of w x h texels; false when the size overflows 64 bits.
bool ImageSize(const Header& header, uint64_t w, uint64_t h, uint64_t& size)
{
    // The size is meaningful only when true is returned, since the overflow built-ins store a
    // wrapped product otherwise.
    if (!IsCompressed(header))
        return !__builtin_mul_overflow(w, h, &size) && !__builtin_mul_overflow(size, uint64_t(4), &size);
    // Blocks of 4 x 4 texels of 8 (DXT1) or 16 (DXT5) bytes.
    const uint64_t blockBytes = header.formatLow == PVRReader::FORMAT_DXT1 ? 8 : 16;
    // Partial blocks count as whole ones: a 5 x 5 DXT1 image has 2 x 2 blocks, 32 bytes, and a 1 x
    // 1 level still takes 8.
    return !__builtin_mul_overflow((w + 3) / 4, (h + 3) / 4, &size) && !__builtin_mul_overflow(size, blockBytes, &size);
}

// The number of levels from the given size down to 1 x 1, halving the larger side and rounding
// down: 256 x 64 gives 9, 5 x 3 gives 3 (5, 2, 1).
uint32_t FullChainLength(uint32_t width, uint32_t height)
{
    uint32_t levels = 1;
    for (uint32_t size = std::max(width, height); size > 1; size /= 2)
        ++levels;
    return levels;
}

// The later steps lean on these checks: ImageSize and InternalFormat take any compressed format
// other than DXT1 for DXT5, and the level loops raise a side of 0 to 1, so zero sizes must be
// stopped here.
bool HeaderAccepted(const Header& header)
{
    if (header.flags != 0 && header.flags != FLAG_PREMULTIPLIED)
        return false;
    if (header.colourSpace > 1 || header.channelType != 0 || header.depth != 1 || header.surfaces != 1)
        return false;
    if (header.faces != 1 && header.faces != 6)
        return false;
    if (header.width == 0 || header.height == 0 || header.mipLevels == 0)
        return false;
    // GL wants square cube faces.
    if (header.faces == 6 && header.width != header.height)
        return false;
    if (IsCompressed(header))
        return header.formatLow == PVRReader::FORMAT_DXT1 || header.formatLow == PVRReader::FORMAT_DXT5;
    return header.formatLow == PVRReader::FORMAT_RGBA8_LOW && header.formatHigh == PVRReader::FORMAT_RGBA8_HIGH;
}

// The caller's sRGB choice decides the format; the header's colour space is only recorded in the
// texture. DXT1 maps to the formats without alpha.
GLenum InternalFormat(const Header& header, bool sRGB)
{
    if (!IsCompressed(header))
        return sRGB ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    if (header.formatLow == PVRReader::FORMAT_DXT1)
        return sRGB ? GL_COMPRESSED_SRGB_S3TC_DXT1_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    return sRGB ? GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
}

} // namespace

bool PVRReader::Load(Texture& texture, const FileHandle& file, bool sRGB)
{
    // An invalid handle returns without the warning that the refusals below log.
    if (!file.Valid())
        return false;

    Header header;
    if (!ReadHeader(file, header) || header.version != VERSION)
        LV_PVR_REFUSE();
    if (!HeaderAccepted(header))
        LV_PVR_REFUSE();

    // A texture one texel wide (a gradient or palette strip) is used without mip levels.
    uint32_t levels = header.width == 1 ? 1 : header.mipLevels;
    // This bound also keeps level at 31 or less, so that the shifts of the 32-bit sizes below are
    // defined.
    if (levels > FullChainLength(header.width, header.height))
        LV_PVR_REFUSE();

    // Every image must lie within the bytes present after the metadata.
    if (header.metadataSize > file.BytesLeft())
        LV_PVR_REFUSE();
    const uint64_t dataOffset = file.Tell() + header.metadataSize;
    const uint64_t fileSize = file.GetSize();
    const uint64_t available = fileSize > dataOffset ? fileSize - dataOffset : 0;
    // Sums all levels and faces: a 4 x 4 DXT1 cube map with 3 levels needs 3 x 8 x 6 = 144 bytes.
    // Bytes beyond the sum are ignored.
    uint64_t needed = 0;
    for (uint32_t level = 0; level < levels; ++level)
    {
        const uint64_t w = std::max<uint64_t>(1, header.width >> level);
        const uint64_t h = std::max<uint64_t>(1, header.height >> level);
        uint64_t size = 0;
        if (!ImageSize(header, w, h, size) || __builtin_mul_overflow(size, uint64_t(header.faces), &size) ||
            __builtin_add_overflow(needed, size, &needed))
            LV_PVR_REFUSE();
        if (needed > available)
            LV_PVR_REFUSE();
    }

    // The texture is unchanged up to here. SetCube must come before Bind, which picks its target
    // by that flag.
    texture.SetPixelFormat(header.formatLow, header.formatHigh, header.colourSpace);
    texture.SetSize(header.width, header.height);
    texture.SetMipLevelCount(levels);
    texture.SetCube(header.faces == 6);

    file.Seek(dataOffset);
    const uint8_t* data = nullptr;
    std::vector<uint8_t> buffer;
    // The pointer is to the start of the file's bytes, hence the offset; the seek above serves the
    // Read branch. The buffer has to outlive the upload loop, as data points into it.
    if (const void* memory = file.GetPointerConst(); memory != nullptr)
    {
        data = static_cast<const uint8_t*>(memory) + dataOffset;
    }
    else
    {
        buffer.resize(needed);
        if (!file.Read(buffer.data(), needed))
            LV_PVR_REFUSE();
        data = buffer.data();
    }

    texture.Bind(0);
    const GLenum internalFormat = InternalFormat(header, sRGB);
    const bool cube = texture.IsCube();
    for (uint32_t level = 0; level < levels; ++level)
    {
        const GLsizei w = GLsizei(std::max<uint32_t>(1, header.width >> level));
        const GLsizei h = GLsizei(std::max<uint32_t>(1, header.height >> level));
        uint64_t size = 0;
        ImageSize(header, uint64_t(w), uint64_t(h), size); // checked above
        for (uint32_t face = 0; face < header.faces; ++face)
        {
            // GL numbers the six face targets consecutively from +X, in the order the file stores
            // them.
            const GLenum target = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
            if (IsCompressed(header))
                glCompressedTexImage2D(target, GLint(level), internalFormat, w, h, 0, GLsizei(size), data);
            else
                glTexImage2D(target, GLint(level), GLint(internalFormat), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
            // Images follow each other without padding. RGBA rows are multiples of 4 bytes, which
            // suits GL's default unpack alignment.
            data += size;
        }
    }

    // Linear minification samples level 0 only, so a cube map needs no full mip chain to be
    // complete.
    if (cube)
    {
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    }
    else
    {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
        // A file whose chain stops before 1x1 would otherwise leave the texture incomplete
        // under mipmapped minification (it would sample black).
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
    }
    // Unbind relies on the unit and cube flag that Bind used, so neither may change in between.
    texture.Unbind();
    return true;
}

} // namespace SB
