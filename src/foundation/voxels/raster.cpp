#include "foundation/voxels/raster.h"

#include <cstring>
#include <utility>

#include "foundation/voxels/rasterbuffer.h"

namespace
{

const uint8_t kBytesPerVoxel[20] = {1, 2, 4, 2, 4, 8, 3, 6, 12, 4, 8, 16, 4, 8, 12, 16, 2, 4, 6, 8};

} // namespace

Raster::Raster() = default;

Raster::Raster(const Raster& other) = default;

// Moves take the buffer over but share the reservation: a moved-from raster keeps a usable
// (if shared) reservation, and the budget's bytes return once the last holder is gone.
Raster::Raster(Raster&& other) noexcept
    : m_data(std::move(other.m_data)), m_dataSize(other.m_dataSize), m_memoryReservation(other.m_memoryReservation),
      m_fileMapped(other.m_fileMapped), m_size(other.m_size), m_dataType(other.m_dataType)
{
}

Raster& Raster::operator=(const Raster& other)
{
    // Sharing before releasing keeps self-assignment harmless.
    m_data = other.m_data;
    m_dataSize = other.m_dataSize;
    m_memoryReservation = other.m_memoryReservation;
    m_fileMapped = other.m_fileMapped;
    m_size = other.m_size;
    m_dataType = other.m_dataType;
    return *this;
}

Raster& Raster::operator=(Raster&& other) noexcept
{
    if (this != &other)
    {
        m_data = std::move(other.m_data);
        m_dataSize = other.m_dataSize;
        m_memoryReservation = other.m_memoryReservation;
        m_fileMapped = other.m_fileMapped;
        m_size = other.m_size;
        m_dataType = other.m_dataType;
    }
    return *this;
}

// Members go in reverse order of declaration: the reservation before the buffer.
Raster::~Raster() = default;

uint64_t Raster::GetBytesPerVoxel(DataType type)
{
    const uint32_t index = static_cast<uint32_t>(type);
    return index < 20 ? kBytesPerVoxel[index] : 0;
}

uint64_t Raster::GetScanLineSize() const
{
    return static_cast<uint64_t>(static_cast<uint32_t>(m_size.x)) * GetBytesPerVoxel();
}

uint64_t Raster::GetScanLineSizeAligned() const
{
    return (GetScanLineSize() + 3) & ~uint64_t(3);
}

uint64_t Raster::GetPaddedDataSize(DataType type, glm::ivec3 size)
{
    // The components count as unsigned 32-bit; the product of three of them and a stride
    // of at most 16 bytes per voxel needs more than 64 bits only for absurd sizes, which the
    // callers that take sizes from files reject before asking.
    const uint64_t stride =
        (static_cast<uint64_t>(static_cast<uint32_t>(size.x)) * GetBytesPerVoxel(type) + 3) & ~uint64_t(3);
    return stride * static_cast<uint32_t>(size.y) * static_cast<uint32_t>(size.z);
}

bool Raster::Valid() const
{
    return m_dataSize != 0 && m_dataSize == GetPaddedDataSize(m_dataType, m_size);
}

uint8_t* Raster::GetScanLinePtr(int y, int z, bool aligned)
{
    // A row outside the raster, or a raster without a buffer, has no address: computing one
    // would hand out a pointer into memory the raster does not own.
    if (!m_data || y < 0 || y >= m_size.y || z < 0 || z >= m_size.z)
        return nullptr;
    const uint64_t stride = aligned ? GetScanLineSizeAligned() : GetScanLineSize();
    return m_data.get() + stride * (static_cast<uint64_t>(z) * static_cast<uint32_t>(m_size.y) + y);
}

const uint8_t* Raster::GetScanLinePtr(int y, int z, bool aligned) const
{
    return const_cast<Raster*>(this)->GetScanLinePtr(y, z, aligned);
}

glm::ivec3 Raster::GetMask(int child)
{
    if (child < 0 || child > 7)
        return glm::ivec3(-1000);
    return glm::ivec3(child & 1, (child >> 1) & 1, (child >> 2) & 1);
}

Raster Raster::ConstructEmpty(DataType type, glm::ivec3 size)
{
    Raster raster;
    raster.m_size = size;
    raster.m_dataType = type;
    raster.m_dataSize = GetPaddedDataSize(type, size);
    raster.m_data = Voxels::AllocateZeroed(raster.m_dataSize);
    return raster;
}

Raster Raster::ConstructEmpty(const Raster& source)
{
    Raster raster(source);
    raster.m_dataSize = GetPaddedDataSize(raster.m_dataType, raster.m_size);
    raster.m_data = Voxels::AllocateZeroed(raster.m_dataSize);
    return raster;
}

Raster Raster::ConstructFromData(DataType type, glm::ivec3 size, std::shared_ptr<uint8_t[]> data)
{
    Raster raster;
    raster.m_size = size;
    raster.m_dataType = type;
    raster.m_dataSize = GetPaddedDataSize(type, size);
    raster.m_data = std::move(data);
    return raster;
}

void Raster::AssignMemoryReservation(MemoryReservation reservation)
{
    m_memoryReservation = reservation.SplitOff(m_dataSize);
}

void Raster::TrimWorkingSet(const uint8_t* begin, uint64_t length) const
{
    Voxels::TrimMappedBuffer(m_data, begin, length);
}
