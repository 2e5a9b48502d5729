// Raster files (Export, Import) and file-mapped rasters.
//
// A raster file is five little-endian 32-bit words (data type, width, height, depth, byte
// size) followed by the voxel buffer as one framework compressed block (a signed 32-bit
// length and an LZ4 block, or -1 and the raw bytes). The buffer keeps its padded rows.

#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterbuffer.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/diskfile.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sblog.h"

namespace
{

constexpr uint64_t kHeaderBytes = 20;
// The framework's compressed blocks take less than LZ4's maximum input.
constexpr uint64_t kMaxBlockBytes = 0x7E000000;
// No LZ4 block expands to more than 255 times its length (plus a little): a header that
// claims more bytes than its block could hold is refused before anything is allocated.
constexpr uint64_t kMaxExpansion = 255;

} // namespace

bool Raster::Export(const std::string& path) const
{
    if (m_dataSize >= kMaxBlockBytes || (m_dataSize != 0 && !m_data))
    {
        Print(LOG_WARNING, "Raster of %llu bytes cannot be exported to %s.",
              static_cast<unsigned long long>(m_dataSize), path.c_str());
        return false;
    }
    // Encoded whole in memory, then written as a careful saver writes (FileSystem::
    // ReplaceWhole): a reader sees the old raster or the new one, never a mixture, and a
    // failure leaves the old one in place.
    SB::FileHandle file(new MemoryFileAppenable(), std::filesystem::path(path));
    bool ok = file.WriteInt(static_cast<int32_t>(m_dataType)) && file.WriteUInt(static_cast<uint32_t>(m_size.x)) &&
              file.WriteUInt(static_cast<uint32_t>(m_size.y)) && file.WriteUInt(static_cast<uint32_t>(m_size.z)) &&
              file.WriteUInt(static_cast<uint32_t>(m_dataSize)) && file.WriteCompressed(m_data.get(), m_dataSize);
    std::string failure;
    ok = ok && SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, file.GetPointerConst(),
                                            size_t(file.GetSize()), &failure);
    if (!ok)
        Print(LOG_WARNING, "Could not export raster to %s.%s%s", path.c_str(), failure.empty() ? "" : " ",
              failure.c_str());
    return ok;
}

bool Raster::Import(const std::string& path)
{
    SB::FileHandle file(new SB::DiskFile(path, SB::IFile::FILE_READ), path);
    if (!file.Valid())
        return false;

    int32_t type = 0;
    uint32_t width = 0, height = 0, depth = 0, byteSize = 0;
    if (file.BytesLeft() < kHeaderBytes + 4 || !file.ReadInt(type) || !file.ReadUInt(width) || !file.ReadUInt(height) ||
        !file.ReadUInt(depth) || !file.ReadUInt(byteSize))
    {
        Print(LOG_WARNING, "Raster file %s is truncated.", path.c_str());
        return false;
    }

    // The description must be one this program writes: a known type, extents that fit a
    // signed 32-bit size, and a byte size equal to the padded size they give.
    const DataType dataType = static_cast<DataType>(type);
    const uint64_t bytesPerVoxel = GetBytesPerVoxel(dataType);
    const uint32_t maxExtent = 0x7FFFFFFF;
    uint64_t expected = 0;
    bool ok = bytesPerVoxel != 0 && width <= maxExtent && height <= maxExtent && depth <= maxExtent;
    if (ok)
    {
        const uint64_t stride = (static_cast<uint64_t>(width) * bytesPerVoxel + 3) & ~uint64_t(3);
        ok = !__builtin_mul_overflow(stride, static_cast<uint64_t>(height), &expected) &&
             !__builtin_mul_overflow(expected, static_cast<uint64_t>(depth), &expected) && expected == byteSize &&
             expected < kMaxBlockBytes;
    }
    if (!ok)
    {
        Print(LOG_WARNING, "Raster file %s has an invalid header.", path.c_str());
        return false;
    }

    // The block must be present in full before its buffer is allocated.
    const uint64_t blockStart = file.Tell();
    int32_t stored = 0;
    file.ReadInt(stored);
    const uint64_t left = file.BytesLeft();
    const bool raw = stored <= 0;
    if ((raw && left < expected) ||
        (!raw && (static_cast<uint64_t>(stored) > left ||
                  expected > static_cast<uint64_t>(stored) * kMaxExpansion + kMaxExpansion)))
    {
        Print(LOG_WARNING, "Raster file %s is truncated.", path.c_str());
        return false;
    }
    file.Seek(blockStart);

    std::shared_ptr<uint8_t[]> buffer = Voxels::AllocateUninitialised(expected);
    if (!file.ReadCompressed(buffer.get(), expected))
    {
        Print(LOG_WARNING, "Raster file %s does not decode to %llu bytes.", path.c_str(),
              static_cast<unsigned long long>(expected));
        return false;
    }

    // Only now does the raster change; its reservation and file-mapped flag stay.
    m_dataType = dataType;
    m_size = glm::ivec3(static_cast<int>(width), static_cast<int>(height), static_cast<int>(depth));
    m_dataSize = expected;
    m_data = std::move(buffer);
    return true;
}

Raster Raster::ConstructEmptyFileMapped(DataType type, glm::ivec3 size, const std::string& path)
{
    Raster raster;
    raster.m_size = size;
    raster.m_dataType = type;
    raster.m_fileMapped = true;
    const uint64_t bytes = GetPaddedDataSize(type, size);

    SB::Platform::FileMappingError error;
    raster.m_data = Voxels::MapScratchFile(path, bytes, &error);
    const bool fileMapped = raster.m_data || error.step != SB::Platform::FileMappingError::STEP_FILE;
    LVASSERT(fileMapped, "Could not create file mapping object (%d).\n", error.code);
    const bool viewMapped = raster.m_data || error.step != SB::Platform::FileMappingError::STEP_VIEW;
    LVASSERT(viewMapped, "Could not map view of file (%d).\n", error.code);
    // Without a view the raster holds no bytes and must not claim any: it stays invalid.
    raster.m_dataSize = raster.m_data ? bytes : 0;
    return raster;
}
