#pragma once
// VoxelGrid is one block on the GPU: a GL 3-D texture, the voxel size of what it holds and the
// time frame of that block. The octree driver keeps one per node for the block data, the
// renderer keeps its mask volumes in them. A grid that holds no block holds a shared 4 x 4 x 4
// zero placeholder and reports itself not valid (also when a real 4 x 4 x 4 block was
// uploaded: the size is the marker).
//
// Texture formats follow the raster type (GetFormat): normalised unsigned integer, half or
// full float, one to four channels; one-channel data reads as (v, v, v, 0) and one to three
// channels always read alpha 0. 32-bit unsigned channels (R32, RG32, RGB32, RGBA32) are stored
// as normalised 16-bit, which GL converts on upload. Unknown types upload as R8.
//
// Every byte of texture storage that Upload specifies is reported to the platform's video
// memory figure (SB::Platform::AddHeldVideoMemory) and returned by Release or when the last
// copy lets go, so that the free-video-memory stand-in follows what the engine holds.
//
// Copies share the texture (and its size); the frame tag is each copy's own.
//
// Value ranges: Upload of a normalised integer raster (8 or 16 bits per channel) also keeps
// the range of the first channel (the one plain renders shape) over the whole block and per
// brick of RangeBrick^3 voxels, each brick's range taken over the brick and the one-voxel
// layer around it, so that a linearly filtered sample anywhere in the brick lies inside it. The ranges are in 16-bit units
// (an 8-bit value v counts as v x 257) and the per-brick ones live in a small RG16 3-D texture
// (nearest filtering) that the volume programs read to step over empty bricks. Float, 32-bit
// and byte uploads keep no range.
//
// Thread safety: none. Create, Upload, Release, Bind and destruction of the last copy run on
// the thread that owns the GL context.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"

class VoxelGrid
{
public:
    // The GL texture format of a raster type.
    struct Format
    {
        uint32_t internalFormat = 0;
        uint32_t pixelFormat = 0;
        uint32_t pixelType = 0;
        int32_t swizzle[4] = {0, 0, 0, 0};
        // Bytes of one texel in the internal format (what the storage holds).
        uint32_t texelBytes = 0;
    };
    static Format GetFormat(Raster::DataType type);

    // Edge of the bricks whose value ranges are kept, in voxels.
    static constexpr int RangeBrick = 8;
    // The per-brick ranges of the raster's first channel (min, max interleaved, x fastest, in
    // 16-bit units), each over the brick grown by one voxel, and the brick counts per axis. False (and
    // nothing written) for a type that keeps no range or an invalid raster.
    static bool ComputeBrickRanges(const Raster& raster, std::vector<uint16_t>& ranges, glm::ivec3& bricks);

    // A grid without a texture (Create gives it one).
    VoxelGrid() = default;

    // Makes a new texture holding the placeholder (replacing any texture this copy held).
    // REQUIRES: a current context.
    void Create();
    // Sets the size to the raster's and specifies the whole texture from its voxels (rows
    // padded to 4 bytes); filtering linear when "interpolateVoxels" is set, else nearest;
    // clamped to the edges. An invalid raster uploads the placeholder instead. The unpack
    // alignment is restored. A grid without a texture is created first.
    void Upload(Raster raster);
    // Like Upload, but the texels are the raster's raw bytes as R8 red texels (width = raster
    // width x bytes per voxel), nearest filtering, for programs that decode the bytes
    // themselves (marching cubes). GetSize stays the raster's size in voxels. The unpack
    // alignment is 4 afterwards.
    void UploadBytes(Raster raster);
    // Back to the placeholder: the storage is freed, the texture object stays.
    void Release();
    bool IsValid() const;
    glm::ivec3 GetSize() const;
    uint32_t GetTextureId() const;
    // Bytes of texture storage held for the current contents (0 for the placeholder).
    uint64_t GetHeldBytes() const;
    // Binds the 3-D texture to the unit (GL_TEXTURE0 + unit made active) / binds 0 there.
    void Bind(uint32_t unit) const;
    void Unbind() const;
    // Sets the minification and magnification filters (GL_NEAREST or GL_LINEAR).
    void SetFilter(uint32_t filter) const;

    // Whether the held block has value ranges (see above), and the whole block's range of the
    // first channel in 16-bit units.
    bool HasValueRange() const;
    uint16_t GetValueMin() const;
    uint16_t GetValueMax() const;
    // The per-brick ranges the range texture holds (low and high per brick, x fastest) and the
    // brick counts; empty (and no bricks) when the block has none.
    const std::vector<uint16_t>& GetBrickRanges(glm::ivec3& bricks) const;
    // Binds the per-brick range texture to the unit (0 when there is none).
    void BindBrickRanges(uint32_t unit) const;

    int GetFrame() const { return m_frame; }
    void SetFrame(int frame) { m_frame = frame; }

    // Installs the vendor free-memory query of the current context where it has one (the
    // NVX or ATI extension) into the platform's video memory figure.
    static void InstallVideoMemoryQuery();

private:
    struct Storage;
    void UploadAs(const Raster& raster, bool bytes);
    void Specify(const Raster& raster, bool placeholder, bool bytes = false);
    void SpecifyRanges(const Raster& raster);

    std::shared_ptr<Storage> m_storage;
    int m_frame = 0;
};
