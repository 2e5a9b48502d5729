/*
 * Keeps one block of voxels as a 3-D OpenGL texture, and beside it a small texture holding the
 * lowest and highest value of each brick. An upload goes through UploadAs, which makes the storage
 * on first use, has Specify fill the voxel texture and then, unless the voxels go up as raw bytes,
 * has SpecifyRanges measure the bricks. The textures, sizes, ranges and byte count live together
 * in one Storage, which the getters and bind calls read. An empty grid still has a texture, a
 * 4x4x4 block of zeros, so shaders can sample it. The code needs a current GL context, and uploads
 * use texture unit 0.
 */
#include "foundation/voxels/voxelgrid.h"

#include <algorithm>
#include <utility>

#include "configsettings/configmanager.h"
#include "platform/videomemory.h"
#include "sbframework/sbfbo/gldiagnostics.h"
#include "sbframework/sbgl/gl.h"

// Owns both textures through a shared pointer, so they are deleted when the last holder lets go.
struct VoxelGrid::Storage
{
    GLuint name = 0;
    // Equal to the placeholder's size, which is how IsValid tells an empty grid.
    glm::ivec3 size = glm::ivec3(4);
    uint64_t heldBytes = 0;
    // Per-brick value ranges of the held block (RG16), and the whole block's range.
    GLuint rangeName = 0;
    bool hasRange = false;
    // The same ranges as the texture holds them, for empty-space maps made on the processor.
    std::vector<uint16_t> ranges;
    glm::ivec3 bricks = glm::ivec3(0);
    uint16_t rangeMin = 0;
    uint16_t rangeMax = 0;

    // Reports only the change to the process-wide total, so a repeated call replaces the earlier
    // amount instead of adding to it: going from 1000 to 400 bytes adds -600. The operands are
    // made signed first because an unsigned difference would wrap.
    void SetHeld(uint64_t bytes)
    {
        SB::Platform::AddHeldVideoMemory(static_cast<int64_t>(bytes) - static_cast<int64_t>(heldBytes));
        heldBytes = bytes;
    }

    ~Storage()
    {
        // The bytes are given back even when the GL functions below are not loaded and nothing can
        // be deleted.
        SetHeld(0);
        if (name != 0 && glDeleteTextures != nullptr)
            glDeleteTextures(1, &name);
        if (rangeName != 0 && glDeleteTextures != nullptr)
            glDeleteTextures(1, &rangeName);
    }
};

namespace
{

// The zero block every empty grid holds.
const Raster& Placeholder()
{
    // Built on first use and kept, since it is uploaded again at each Create, Release or invalid
    // upload.
    static const Raster placeholder = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(4));
    return placeholder;
}

constexpr GLint R = GL_RED, G = GL_GREEN, B = GL_BLUE, A = GL_ALPHA, Z = GL_ZERO;

constexpr GLenum GpuMemoryInfoCurrentAvailableNVX = 0x9049;
constexpr GLenum TextureFreeMemoryATI = 0x87FC;

bool QueryNVX(int64_t& kilobytes)
{
    // Stays zero if GL rejects the query, so this function should be installed only where the
    // extension is present.
    GLint values[4] = {0, 0, 0, 0};
    glGetIntegerv(GpuMemoryInfoCurrentAvailableNVX, values);
    kilobytes = values[0];
    return true;
}

bool QueryATI(int64_t& kilobytes)
{
    // The ATI query writes four integers, so a shorter array would be overrun; the first is the
    // total free memory in kilobytes.
    GLint values[4] = {0, 0, 0, 0};
    glGetIntegerv(TextureFreeMemoryATI, values);
    kilobytes = values[0];
    return true;
}

} // namespace

// Pairs the layout of the raster's words with the layout GL keeps. The swizzle spreads a single
// channel over red, green and blue, and makes alpha read as zero where the raster has none. The
// byte count is that of the kept texel, not the source voxel: RGBA32 comes in at 16 bytes and is
// held at 8.
VoxelGrid::Format VoxelGrid::GetFormat(Raster::DataType type)
{
    auto make = [](GLenum internal, GLenum pixel, GLenum element, GLint r, GLint g, GLint b, GLint a, uint32_t bytes)
    {
        Format f;
        f.internalFormat = internal;
        f.pixelFormat = pixel;
        f.pixelType = element;
        f.swizzle[0] = r;
        f.swizzle[1] = g;
        f.swizzle[2] = b;
        f.swizzle[3] = a;
        f.texelBytes = bytes;
        return f;
    };
    switch (type)
    {
    case Raster::R8: return make(GL_R8, GL_RED, GL_UNSIGNED_BYTE, R, R, R, Z, 1);
    case Raster::R16: return make(GL_R16, GL_RED, GL_UNSIGNED_SHORT, R, R, R, Z, 2);
    // 32-bit unsigned channels are kept as normalised 16 bits; GL converts the words.
    case Raster::R32: return make(GL_R16, GL_RED, GL_UNSIGNED_INT, R, R, R, Z, 2);
    case Raster::RG8: return make(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, R, G, Z, Z, 2);
    case Raster::RG16: return make(GL_RG16, GL_RG, GL_UNSIGNED_SHORT, R, G, Z, Z, 4);
    case Raster::RG32: return make(GL_RG16, GL_RG, GL_UNSIGNED_INT, R, G, Z, Z, 4);
    case Raster::RGB8: return make(GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, R, G, B, Z, 3);
    case Raster::RGB16: return make(GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT, R, G, B, Z, 6);
    case Raster::RGB32: return make(GL_RGB16, GL_RGB, GL_UNSIGNED_INT, R, G, B, Z, 6);
    case Raster::RGBA8: return make(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, R, G, B, A, 4);
    case Raster::RGBA16: return make(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, R, G, B, A, 8);
    case Raster::RGBA32: return make(GL_RGBA16, GL_RGBA, GL_UNSIGNED_INT, R, G, B, A, 8);
    case Raster::RF: return make(GL_R32F, GL_RED, GL_FLOAT, R, R, R, Z, 4);
    case Raster::RGF: return make(GL_RG32F, GL_RG, GL_FLOAT, R, G, Z, Z, 8);
    case Raster::RGBF: return make(GL_RGB32F, GL_RGB, GL_FLOAT, R, G, B, Z, 12);
    case Raster::RGBAF: return make(GL_RGBA32F, GL_RGBA, GL_FLOAT, R, G, B, A, 16);
    case Raster::RHF: return make(GL_R16F, GL_RED, GL_HALF_FLOAT, R, R, R, Z, 2);
    case Raster::RGHF: return make(GL_RG16F, GL_RG, GL_HALF_FLOAT, R, G, Z, Z, 4);
    case Raster::RGBHF: return make(GL_RGB16F, GL_RGB, GL_HALF_FLOAT, R, G, B, Z, 6);
    case Raster::RGBAHF: return make(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, R, G, B, A, 8);
    default: return make(GL_R8, GL_RED, GL_UNSIGNED_BYTE, R, R, R, Z, 1);
    }
}

// Finds each brick's lowest and highest value in three passes, each working on the previous one's
// result, so the overlapping layers are not read again voxel by voxel. Only the first channel is
// measured. Floating-point and 32-bit rasters return false, and the outputs are then left
// untouched.
bool VoxelGrid::ComputeBrickRanges(const Raster& raster, std::vector<uint16_t>& ranges, glm::ivec3& bricks)
{
    if (!raster.Valid() || raster.GetData() == nullptr)
        return false;
    int channels = 0;
    bool wide = false;
    switch (raster.GetDataType())
    {
    case Raster::R8: channels = 1; break;
    case Raster::R16: channels = 1, wide = true; break;
    case Raster::RG8: channels = 2; break;
    case Raster::RG16: channels = 2, wide = true; break;
    case Raster::RGB8: channels = 3; break;
    case Raster::RGB16: channels = 3, wide = true; break;
    case Raster::RGBA8: channels = 4; break;
    case Raster::RGBA16: channels = 4, wide = true; break;
    default: return false;
    }
    const glm::ivec3 size = raster.GetSize();
    // Rounds up so a partial brick at the far edge counts: with bricks of 8, 17 voxels give (17 +
    // 7) / 8 = 3.
    const glm::ivec3 n = (size + RangeBrick - 1) / RangeBrick;
    const size_t count = size_t(n.x) * size_t(n.y) * size_t(n.z);
    // A brick's range covers its voxels and the one-voxel layer around it, which a linearly
    // filtered sample inside the brick may read. Taken axis by axis: x within each row, then
    // the rows of y, then the planes of z.
    auto span = [](int brick, int extent)
    { return std::pair<int, int>(std::max(0, brick * RangeBrick - 1), std::min(extent, (brick + 1) * RangeBrick + 1)); };
    const size_t rows = size_t(size.y) * size_t(size.z);
    std::vector<uint16_t> rowLow(rows * size_t(n.x)), rowHigh(rows * size_t(n.x));
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* row = raster.GetScanLinePtr(y, z);
            const size_t base = (size_t(z) * size_t(size.y) + size_t(y)) * size_t(n.x);
            for (int bx = 0; bx < n.x; ++bx)
            {
                // A half-open interval clamped to the volume. With bricks of 8 and 20 voxels,
                // brick 0 reads 0 to 8, brick 1 reads 7 to 16 and brick 2 reads 15 to 19.
                const auto [from, to] = span(bx, size.x);
                uint16_t lo = 0xFFFF, hi = 0;
                if (wide)
                    for (int x = from; x < to; ++x)
                    {
                        const uint16_t v = reinterpret_cast<const uint16_t*>(row)[size_t(x) * size_t(channels)];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                else
                    for (int x = from; x < to; ++x)
                    {
                        // Brings 8-bit values to the 16-bit scale without changing their
                        // normalised value: 255 becomes 65535 and 128 becomes 32896, so both
                        // depths share one range format.
                        const uint16_t v = uint16_t(row[size_t(x) * size_t(channels)] * 257u);
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                rowLow[base + size_t(bx)] = lo;
                rowHigh[base + size_t(bx)] = hi;
            }
        }
    // Lows start at the top and highs at zero, so the first value met replaces both.
    std::vector<uint16_t> planeLow(size_t(size.z) * size_t(n.y) * size_t(n.x), 0xFFFF);
    std::vector<uint16_t> planeHigh(planeLow.size(), 0);
    for (int z = 0; z < size.z; ++z)
        for (int by = 0; by < n.y; ++by)
        {
            const auto [from, to] = span(by, size.y);
            const size_t out = (size_t(z) * size_t(n.y) + size_t(by)) * size_t(n.x);
            for (int y = from; y < to; ++y)
            {
                const size_t in = (size_t(z) * size_t(size.y) + size_t(y)) * size_t(n.x);
                for (int bx = 0; bx < n.x; ++bx)
                {
                    planeLow[out + size_t(bx)] = std::min(planeLow[out + size_t(bx)], rowLow[in + size_t(bx)]);
                    planeHigh[out + size_t(bx)] = std::max(planeHigh[out + size_t(bx)], rowHigh[in + size_t(bx)]);
                }
            }
        }
    std::vector<uint16_t> low(count, 0xFFFF), high(count, 0);
    for (int bz = 0; bz < n.z; ++bz)
    {
        // Neighbouring bricks overlap in z as well, so a plane at a border is folded into both.
        const auto [from, to] = span(bz, size.z);
        for (int z = from; z < to; ++z)
            for (size_t i = 0; i < size_t(n.y) * size_t(n.x); ++i)
            {
                const size_t out = size_t(bz) * size_t(n.y) * size_t(n.x) + i;
                const size_t in = size_t(z) * size_t(n.y) * size_t(n.x) + i;
                low[out] = std::min(low[out], planeLow[in]);
                high[out] = std::max(high[out], planeHigh[in]);
            }
    }
    // Low and high alternate, which is the red and green order of the RG16 texture; bricks run
    // along x first, then y, then z.
    ranges.resize(2 * count);
    for (size_t i = 0; i < count; ++i)
    {
        ranges[2 * i] = low[i];
        ranges[2 * i + 1] = high[i];
    }
    bricks = n;
    return true;
}

void VoxelGrid::Create()
{
    // A fresh Storage replaces the pointer only, so another holder of the former one keeps its
    // textures.
    m_storage = std::make_shared<Storage>();
    glGenTextures(1, &m_storage->name);
    Specify(Placeholder(), true);
}

void VoxelGrid::Upload(Raster raster)
{
    UploadAs(raster, false);
}

void VoxelGrid::UploadBytes(Raster raster)
{
    UploadAs(raster, true);
}

// Specify must come first because it clears the range state; the other way round, the new ranges
// would be lost at once.
void VoxelGrid::UploadAs(const Raster& raster, bool bytes)
{
    if (!m_storage)
        Create();
    if (!raster.Valid())
    {
        Specify(Placeholder(), true);
        return;
    }
    Specify(raster, false, bytes);
    if (!bytes)
        SpecifyRanges(raster);
}

// Relies on Specify having cleared hasRange: when the raster type has no ranges, the early return
// leaves the grid without any, even if an older range texture still exists.
void VoxelGrid::SpecifyRanges(const Raster& raster)
{
    std::vector<uint16_t> ranges;
    glm::ivec3 bricks(0);
    if (!ComputeBrickRanges(raster, ranges, bricks))
        return;
    if (m_storage->rangeName == 0)
        glGenTextures(1, &m_storage->rangeName);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, m_storage->rangeName);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // A brick's pair is made of 16-bit words, so rows are tightly packed at this alignment. The
    // caller's setting is put back after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RG16, bricks.x, bricks.y, bricks.z, 0, GL_RG, GL_UNSIGNED_SHORT,
                 ranges.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    // Blending neighbouring bricks would give a range that is true of neither. The default
    // minifying filter would also need mipmaps, which this texture lacks.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_3D, 0);
    uint16_t low = 0xFFFF, high = 0;
    for (size_t i = 0; i < ranges.size(); i += 2)
    {
        low = std::min(low, ranges[i]);
        high = std::max(high, ranges[i + 1]);
    }
    m_storage->rangeMin = low;
    m_storage->rangeMax = high;
    m_storage->ranges = std::move(ranges);
    m_storage->bricks = bricks;
    // The getters and BindBrickRanges look at this flag before using any of the values above.
    m_storage->hasRange = true;
}

// Shrinks the texture to the placeholder instead of deleting it, so its id stays usable and the
// held bytes drop to zero. Anything sharing the Storage sees the empty block too.
void VoxelGrid::Release()
{
    if (!m_storage)
        return;
    Specify(Placeholder(), true);
}

void VoxelGrid::Specify(const Raster& raster, bool placeholder, bool bytes)
{
    // As bytes, every byte of a voxel is an R8 texel of its own (the texture is wider).
    const Format format = GetFormat(bytes ? Raster::R8 : raster.GetDataType());
    // Ten RGBA8 voxels across become 40 texels; the row length in bytes, and so its padding, stays
    // the same.
    const glm::ivec3 size = bytes ? glm::ivec3(raster.GetSize().x * int(raster.GetBytesPerVoxel()),
                                               raster.GetSize().y, raster.GetSize().z)
                                  : raster.GetSize();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, m_storage->name);
    glTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_RGBA, format.swizzle);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Raster rows are padded to 4 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Specifying the image again replaces the old block under the same texture name, whatever its
    // size or format.
    glTexImage3D(GL_TEXTURE_3D, 0, static_cast<GLint>(format.internalFormat), size.x, size.y, size.z, 0,
                 format.pixelFormat, format.pixelType, raster.GetData());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    // Bytes are never interpolated, since adjacent texels may be parts of one voxel. The setting
    // is read at upload, so a later change does not reach this texture by itself.
    const bool linear = !placeholder && !bytes && ConfigManager::m_variables.GetBoolVariable("interpolateVoxels");
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_3D, 0);
    // Kept in voxels even for a byte upload, where the texture is wider.
    m_storage->size = raster.GetSize();
    // The old ranges describe the replaced block. The range texture's name is kept for the next
    // SpecifyRanges.
    m_storage->hasRange = false;
    m_storage->ranges.clear();
    m_storage->bricks = glm::ivec3(0);
    // Widened before multiplying, as large volumes overflow 32 bits. A 256x256x64 R16 block counts
    // 2 x 4194304 = 8388608 bytes; the placeholder counts as nothing, and the range texture is not
    // included.
    m_storage->SetHeld(placeholder ? 0
                                   : uint64_t(format.texelBytes) * uint64_t(size.x) * uint64_t(size.y) *
                                         uint64_t(size.z));
}

// Goes by size alone: 4x4x4 stands for empty, which also covers a grid that has no storage yet.
bool VoxelGrid::IsValid() const
{
    return GetSize() != glm::ivec3(4);
}

glm::ivec3 VoxelGrid::GetSize() const
{
    return m_storage ? m_storage->size : glm::ivec3(4);
}

uint32_t VoxelGrid::GetTextureId() const
{
    return m_storage ? m_storage->name : 0;
}

uint64_t VoxelGrid::GetHeldBytes() const
{
    return m_storage ? m_storage->heldBytes : 0;
}

bool VoxelGrid::HasValueRange() const
{
    return m_storage && m_storage->hasRange;
}

uint16_t VoxelGrid::GetValueMin() const
{
    return HasValueRange() ? m_storage->rangeMin : 0;
}

uint16_t VoxelGrid::GetValueMax() const
{
    // With no known range, 0 to 0xFFFF is reported, so a caller that skips by value skips nothing.
    return HasValueRange() ? m_storage->rangeMax : 0xFFFF;
}

// The reference points into the Storage, so the next upload or release changes what it shows; copy
// the ranges to keep them.
const std::vector<uint16_t>& VoxelGrid::GetBrickRanges(glm::ivec3& bricks) const
{
    static const std::vector<uint16_t> none;
    bricks = HasValueRange() ? m_storage->bricks : glm::ivec3(0);
    return HasValueRange() ? m_storage->ranges : none;
}

void VoxelGrid::BindBrickRanges(uint32_t unit) const
{
    glActiveTexture(GL_TEXTURE0 + unit);
    // Binds no texture when the ranges are unknown, so stale ones from an earlier block cannot be
    // sampled.
    glBindTexture(GL_TEXTURE_3D, HasValueRange() ? m_storage->rangeName : 0);
}

void VoxelGrid::Bind(uint32_t unit) const
{
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_3D, GetTextureId());
}

// Acts on whichever unit is active, which is the one Bind chose only if nothing has switched units
// since.
void VoxelGrid::Unbind() const
{
    glBindTexture(GL_TEXTURE_3D, 0);
}

// Leaves the texture bound on the active unit. The choice lasts until the next upload, which sets
// the filter anew.
void VoxelGrid::SetFilter(uint32_t filter) const
{
    glBindTexture(GL_TEXTURE_3D, GetTextureId());
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
}

// Picks the query by the extension the driver offers, NVX first; passing null clears any query set
// earlier.
void VoxelGrid::InstallVideoMemoryQuery()
{
    if (CheckExtension("GL_NVX_gpu_memory_info"))
        SB::Platform::SetVendorVideoMemoryQuery(&QueryNVX);
    else if (CheckExtension("GL_ATI_meminfo"))
        SB::Platform::SetVendorVideoMemoryQuery(&QueryATI);
    else
        SB::Platform::SetVendorVideoMemoryQuery(nullptr);
}
