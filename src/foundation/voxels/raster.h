#pragma once
// Raster is the engine's one container of voxel data: a dense block of voxels of one
// Raster::DataType, three-dimensional in general and a 2-D image when its depth is 1.
// Readers return blocks as rasters, projects store and hand out their bricks as rasters,
// conversion assembles and down-samples them, renderers upload them and capture returns
// frames as rasters.
//
// A raster is a small value: copying one copies its description (size, type, byte size,
// file-mapped flag) and shares its voxel bytes and its memory reservation. Operations that
// return a raster build a new buffer and leave the source untouched; Clear, Place and
// PlaceResized write into the shared buffer, so every copy sees the change.
//
// Layout: channels interleaved in the order R, G, B, A, each little-endian; rows of `width`
// voxels padded to a multiple of 4 bytes, rows by y, slices by z, no further padding. Voxel
// (x, y, z) starts at x * bytesPerVoxel + (z * height + y) * rowStride.
//
// Thread safety: a raster has no lock. The reference counts of the buffer and of the
// reservation are atomic, so copies may be made, passed and destroyed on any thread.
// Concurrent writes into one shared buffer, or a write concurrent with a read, are for the
// callers to avoid.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/memorymanagement/memoryreservation.h"

class Raster
{
public:
    // The layout of one voxel. The values are stored in files and published to scripts.
    enum DataType : int32_t
    {
        R8 = 0,
        R16 = 1,
        R32 = 2,
        RG8 = 3,
        RG16 = 4,
        RG32 = 5,
        RGB8 = 6,
        RGB16 = 7,
        RGB32 = 8,
        RGBA8 = 9,
        RGBA16 = 10,
        RGBA32 = 11,
        RF = 12,
        RGF = 13,
        RGBF = 14,
        RGBAF = 15,
        RHF = 16,
        RGHF = 17,
        RGBHF = 18,
        RGBAHF = 19,
    };

    // An empty raster: no buffer, byte size 0, an empty reservation, size (0, 0, 0), R8.
    // It is not valid.
    Raster();
    Raster(const Raster& other);
    Raster(Raster&& other) noexcept;
    Raster& operator=(const Raster& other);
    Raster& operator=(Raster&& other) noexcept;
    // Releases this copy's share of the reservation, then of the buffer.
    ~Raster();

    // --- Construction -------------------------------------------------------------------

    // A raster of that type and size with a new zero-filled heap buffer of
    // rowStride * height * depth bytes, an empty reservation, not file-mapped. Any zero
    // component gives byte size 0 (not valid).
    static Raster ConstructEmpty(DataType type, glm::ivec3 size);
    // A copy of the raster (same size, type and file-mapped flag, sharing its reservation)
    // whose buffer is replaced by a new zero-filled heap buffer of the padded size.
    static Raster ConstructEmpty(const Raster& raster);
    // Adopts the caller's buffer without copying it; the byte size is the padded size.
    // REQUIRES: data holds at least rowStride * height * depth bytes.
    static Raster ConstructFromData(DataType type, glm::ivec3 size, std::shared_ptr<uint8_t[]> data);
    // A raster whose buffer is a shared read-write view of the scratch file at the path
    // (created when missing, held exclusively, deleted when the last copy goes). With an
    // empty path a file of a unique name is made in the temporary folder. The bytes live in
    // the file, not in the RAM budget, so the raster carries no reservation. A file that
    // cannot be mapped raises an assertion and gives an invalid raster flagged file-mapped.
    static Raster ConstructEmptyFileMapped(DataType type, glm::ivec3 size, const std::string& path);

    // --- Description ----------------------------------------------------------------------

    DataType GetDataType() const { return m_dataType; }
    // Replaces the type only: buffer and byte size stay, so the caller keeps them consistent.
    void SetDataType(DataType type) { m_dataType = type; }
    glm::ivec3 GetSize() const { return m_size; }
    uint64_t GetDataSize() const { return m_dataSize; }
    // The byte size plus 16 (the figure the caches charge for a raster).
    uint64_t size() const { return m_dataSize + 16; }
    bool IsFileMapped() const { return m_fileMapped; }
    // Bytes per voxel of the type; 0 for any value outside 0 to 19.
    static uint64_t GetBytesPerVoxel(DataType type);
    uint64_t GetBytesPerVoxel() const { return GetBytesPerVoxel(m_dataType); }
    // width * bytesPerVoxel, unpadded.
    uint64_t GetScanLineSize() const;
    // The padded row stride: (width * bytesPerVoxel + 3) & ~3.
    uint64_t GetScanLineSizeAligned() const;
    // rowStride * height * depth for a type and size: the byte size of a well-formed raster.
    static uint64_t GetPaddedDataSize(DataType type, glm::ivec3 size);
    // The byte size is not 0 and equals the padded size of the size and type. Looks only at
    // the counts, not at the buffer.
    bool Valid() const;

    // --- Bytes ----------------------------------------------------------------------------

    uint8_t* GetData() { return m_data.get(); }
    const uint8_t* GetData() const { return m_data.get(); }
    // The shared buffer itself, for callers that keep the bytes alive on their own.
    const std::shared_ptr<uint8_t[]>& GetSharedData() const { return m_data; }
    // First byte of row (y, z): buffer + stride * (z * height + y), the stride padded when
    // aligned is set and width * bytesPerVoxel otherwise; null for a row outside the raster or no buffer.
    uint8_t* GetScanLinePtr(int y, int z, bool aligned = true);
    const uint8_t* GetScanLinePtr(int y, int z, bool aligned = true) const;
    // The offset of corner i (0 to 7) of a 2x2x2 cell: (bit 0, bit 1, bit 2) of i; any other
    // i gives (-1000, -1000, -1000).
    static glm::ivec3 GetMask(int child);

    // --- Memory budget --------------------------------------------------------------------

    // Splits exactly the byte size off the given reservation (which shrinks, as its copies
    // see) and makes it this raster's own, releasing the one held before. An empty
    // reservation raises the reservation's "Uninitialized MemoryReservation was used!".
    void AssignMemoryReservation(MemoryReservation reservation);
    const MemoryReservation& GetMemoryReservation() const { return m_memoryReservation; }

    // --- Value conversions (new raster; HALF_FLOAT is refused with an assertion) -----------

    Raster ConvertTo8Bit() const;
    Raster ConvertTo16Bit() const;
    Raster ConvertToFloat() const;
    // The given channel alone as R16. REQUIRES: channel < the channel count.
    Raster ConvertToR16Bit(int channel) const;
    Raster Inverse() const;
    // float(v) * scale + offset, clamped for 8- and 16-bit, wrapped for 32-bit.
    Raster LinearTransform(float scale, float offset) const;
    // Channels of a, then b (then c, then d); equal element types and sizes, at most four
    // channels in all.
    static Raster Combine(Raster a, Raster b);
    static Raster Combine(Raster a, Raster b, Raster c);
    static Raster Combine(Raster a, Raster b, Raster c, Raster d);
    // The list's rasters in order: one is returned as it is, two to four are combined; an
    // empty list or more than four give an invalid raster.
    static Raster Combine(const std::vector<Raster>& rasters);
    // The given channel alone, in the source's element type.
    Raster ExtractChannel(int channel) const;

    // --- Geometry (boxes are a position and a size in voxels) -----------------------------

    // Zeroes the box in place; a box that does not fit raises an assertion and clears nothing.
    void Clear(glm::ivec3 position, glm::ivec3 size);
    // The box as a new raster; a box that does not fit raises an assertion and gives an
    // invalid raster.
    Raster Crop(glm::ivec3 position, glm::ivec3 size) const;
    // Copies r into this raster with r's first voxel at the position. Equal types and a
    // fitting box are required (assertions; nothing is placed otherwise).
    void Place(Raster r, glm::ivec3 position);
    // Resamples r (nearest neighbour) to the box and copies it in at the position.
    void PlaceResized(Raster r, glm::ivec3 position, glm::ivec3 size);
    // Nearest-neighbour resampled copy; with aligned cleared both sides use unpadded rows.
    Raster Resize(glm::ivec3 size, bool aligned = true) const;
    // A copy flipped along y.
    Raster MirrorY() const;
    // Halved along every axis (odd extents lose their last column, row or slice). Positions
    // at or beyond `result extent - edge` on an axis take only the even sample there. Each
    // channel is the mean of the eight samples: whole numbers rounded (halves up), floats with
    // their fraction, half floats averaged in single precision. With majority the most
    // frequent 16-bit value of the eight samples wins (label rasters).
    Raster DownSample2X(glm::ivec3 edge = glm::ivec3(0), bool majority = false) const;
    // Writes what DownSample2X(edge, majority) gives into the target's box at the position,
    // without a raster of its own; the target's other voxels keep their values. Equal types
    // and a fitting box are required (assertions; nothing is written otherwise).
    void DownSample2XInto(Raster& target, glm::ivec3 position, glm::ivec3 edge, bool majority) const;

    // --- Files ----------------------------------------------------------------------------

    // Writes the raster file (five 32-bit words and one compressed block) through a temporary
    // of its own beside the path, then replaces the path with it in one rename. Returns false,
    // with a warning logged and the old file (if any) untouched, when anything fails.
    bool Export(const std::string& path) const;
    // Replaces this raster's description and buffer with the file's contents. The file is
    // checked (type, byte size, block length, decoded size) before anything changes; on any
    // failure the raster is left as it was and false is returned. The reservation and the
    // file-mapped flag are kept.
    bool Import(const std::string& path);

private:
    // Drops pages of [begin, begin + length) from resident memory when the buffer is a file
    // mapping; a no-op for heap buffers.
    void TrimWorkingSet(const uint8_t* begin, uint64_t length) const;

    std::shared_ptr<uint8_t[]> m_data;
    uint64_t m_dataSize = 0;
    MemoryReservation m_memoryReservation;
    bool m_fileMapped = false;
    glm::ivec3 m_size = glm::ivec3(0);
    DataType m_dataType = R8;
};

namespace SB
{
class FileHandle;

// The serialised form: int32 data type, int32 size x, y, z, then the padded data bytes (the
// project store's "raster" value and the shared world state's raster items). The empty
// raster is type 0, size 0, 0, 0 and no bytes.
void Serialise(FileHandle file, const Raster& raster);
// Refused (reported as "IO Error", the raster unchanged, only the 16 header bytes consumed):
// an unknown data type, a negative size, or more data bytes than the stream holds. A size
// with a zero component reads as a raster of that type and size without bytes.
void Deserialise(FileHandle file, Raster& raster);
} // namespace SB
