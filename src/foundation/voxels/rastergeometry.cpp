// The geometric operations of Raster: clearing, cropping, placing (as is or resampled),
// resizing, mirroring and halving. Every operation checks that it stays inside the buffers
// it touches, also after the user continues past one of its assertions.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <glm/gtc/packing.hpp>
#include <glm/vector_relational.hpp>

#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterbuffer.h"
#include "projectfileio/projectiotypes.h"
#include "sbframework/sbassert.h"

namespace
{

bool BoxFits(glm::ivec3 position, glm::ivec3 size, glm::ivec3 extent)
{
    return glm::all(glm::greaterThanEqual(position, glm::ivec3(0))) &&
           glm::all(glm::greaterThanEqual(size, glm::ivec3(0))) &&
           glm::all(glm::lessThanEqual(size + position, extent));
}

// The buffer holds every padded row of the raster's size and type.
bool HasPaddedRows(const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    return size.x > 0 && size.y > 0 && size.z > 0 && raster.GetData() != nullptr &&
           raster.GetDataSize() >= Raster::GetPaddedDataSize(raster.GetDataType(), size);
}

// The row stride that Place reads a raster's rows with: a byte size that does not divide
// into rows of a multiple of 4 bytes shows unpadded rows.
uint64_t PlaceStride(const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    const uint64_t perRow = raster.GetDataSize() / static_cast<uint32_t>(size.y) / static_cast<uint32_t>(size.z);
    return perRow % 4 != 0 ? raster.GetScanLineSize() : raster.GetScanLineSizeAligned();
}

// Nearest source index at the centre of a target position; truncated like the float formula
// and held inside the source against rounding.
int SourceIndex(float ratio, int position, int sourceExtent)
{
    const int index = static_cast<int>(ratio * (static_cast<float>(position) + 0.5f));
    return index < sourceExtent ? index : sourceExtent - 1;
}

} // namespace

void Raster::Clear(glm::ivec3 pos, glm::ivec3 size)
{
    LVASSERT(glm::all(glm::lessThanEqual(size + pos, GetSize())), "Can not clear region, out of bounds!");
    if (!BoxFits(pos, size, m_size) || !HasPaddedRows(*this))
        return;
    const uint64_t bpv = GetBytesPerVoxel();
    const uint64_t length = static_cast<uint64_t>(size.x) * bpv;
    Voxels::MappedWritePacer pacer(m_data);
    for (int z = 0; z < size.z; ++z)
    {
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* row = GetScanLinePtr(pos.y + y, pos.z + z) + pos.x * bpv;
            std::memset(row, 0, length);
            pacer.Written(row, length);
        }
    }
}

Raster Raster::Crop(glm::ivec3 pos, glm::ivec3 size) const
{
    LVASSERT(glm::all(glm::lessThanEqual(size + pos, GetSize())), "Can not crop, out of bounds!");
    if (!BoxFits(pos, size, m_size))
        return Raster();
    Raster result = Raster::ConstructEmpty(m_dataType, size);
    if (!result.Valid() || !HasPaddedRows(*this))
        return result;
    if (pos == glm::ivec3(0) && size == m_size)
    {
        std::memcpy(result.GetData(), GetData(), result.GetDataSize());
    }
    else
    {
        const uint64_t bpv = GetBytesPerVoxel();
        const uint64_t length = static_cast<uint64_t>(size.x) * bpv;
        for (int z = 0; z < size.z; ++z)
        {
            for (int y = 0; y < size.y; ++y)
                std::memcpy(result.GetScanLinePtr(y, z), GetScanLinePtr(pos.y + y, pos.z + z) + pos.x * bpv, length);
        }
    }
    if (m_fileMapped)
        TrimWorkingSet(GetData(), m_dataSize);
    return result;
}

void Raster::Place(Raster r, glm::ivec3 pos)
{
    LVASSERT(r.m_dataType == m_dataType, "Different datatypes!");
    LVASSERT(glm::all(glm::lessThanEqual(r.GetSize() + pos, GetSize())), "Can not place, out of bounds!");
    if (r.m_dataSize == 0 || r.m_dataType != m_dataType || !r.GetData() || !GetData())
        return;
    if (pos == glm::ivec3(0) && r.m_size == m_size)
    {
        std::memcpy(GetData(), r.GetData(), std::min(r.m_dataSize, m_dataSize));
        return;
    }
    if (!BoxFits(pos, r.m_size, m_size) || r.m_size.y <= 0 || r.m_size.z <= 0)
        return;

    const uint64_t bpv = GetBytesPerVoxel();
    const uint64_t sourceStride = PlaceStride(r);
    const uint64_t targetStride = PlaceStride(*this);
    const uint64_t length = static_cast<uint64_t>(r.m_size.x) * bpv;
    // Both buffers must hold every row at the strides their byte sizes show.
    const uint64_t sourceRows = static_cast<uint64_t>(r.m_size.y) * static_cast<uint64_t>(r.m_size.z);
    const uint64_t targetRows = static_cast<uint64_t>(m_size.y) * static_cast<uint64_t>(m_size.z);
    if (length > sourceStride || sourceStride * sourceRows > r.m_dataSize || targetStride * targetRows > m_dataSize)
        return;

    Voxels::MappedWritePacer pacer(m_data);
    for (int z = 0; z < r.m_size.z; ++z)
    {
        for (int y = 0; y < r.m_size.y; ++y)
        {
            const uint8_t* in = r.GetData() + sourceStride * (static_cast<uint64_t>(z) * r.m_size.y + y);
            uint8_t* out =
                GetData() + targetStride * (static_cast<uint64_t>(pos.z + z) * m_size.y + pos.y + y) + pos.x * bpv;
            std::memcpy(out, in, length);
            pacer.Written(out, length);
        }
    }
}

void Raster::PlaceResized(Raster r, glm::ivec3 pos, glm::ivec3 size)
{
    LVASSERT(r.m_dataType == m_dataType, "Different datatypes!");
    LVASSERT(glm::all(glm::lessThanEqual(size + pos, GetSize())), "Can not place, out of bounds!");
    if (r.m_dataType != m_dataType || !BoxFits(pos, size, m_size) || !HasPaddedRows(*this) || !HasPaddedRows(r))
        return;
    if (pos == glm::ivec3(0) && r.m_size == size && size == m_size)
    {
        std::memcpy(GetData(), r.GetData(), std::min(r.m_dataSize, m_dataSize));
        return;
    }

    const uint64_t bpv = GetBytesPerVoxel();
    const glm::vec3 ratio = glm::vec3(r.m_size) / glm::vec3(size);
    Voxels::MappedWritePacer pacer(m_data);
    for (int z = 0; z < size.z; ++z)
    {
        const int sz = SourceIndex(ratio.z, z, r.m_size.z);
        for (int y = 0; y < size.y; ++y)
        {
            const int sy = SourceIndex(ratio.y, y, r.m_size.y);
            const uint8_t* in = r.GetScanLinePtr(sy, sz);
            uint8_t* out = GetScanLinePtr(pos.y + y, pos.z + z) + pos.x * bpv;
            for (int x = 0; x < size.x; ++x)
                std::memcpy(out + x * bpv, in + SourceIndex(ratio.x, x, r.m_size.x) * bpv, bpv);
            pacer.Written(out, static_cast<uint64_t>(size.x) * bpv);
        }
    }
}

Raster Raster::Resize(glm::ivec3 size, bool aligned) const
{
    if (size.z <= 0)
        return Raster::ConstructEmpty(m_dataType, size);
    Raster result = Raster::ConstructEmpty(m_dataType, size);
    if (!result.Valid() || !HasPaddedRows(*this))
        return result;

    const uint64_t bpv = GetBytesPerVoxel();
    const glm::vec3 ratio = glm::vec3(m_size) / glm::vec3(size);
    for (int z = 0; z < size.z; ++z)
    {
        const int sz = SourceIndex(ratio.z, z, m_size.z);
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* in = GetScanLinePtr(SourceIndex(ratio.y, y, m_size.y), sz, aligned);
            uint8_t* out = result.GetScanLinePtr(y, z, aligned);
            for (int x = 0; x < size.x; ++x)
                std::memcpy(out + x * bpv, in + SourceIndex(ratio.x, x, m_size.x) * bpv, bpv);
        }
    }
    return result;
}

Raster Raster::MirrorY() const
{
    Raster result = Raster::ConstructEmpty(*this);
    if (!HasPaddedRows(*this))
        return result;
    const uint64_t stride = GetScanLineSizeAligned();
    for (int z = 0; z < m_size.z; ++z)
    {
        for (int y = 0; y < m_size.y; ++y)
            std::memcpy(result.GetScanLinePtr(m_size.y - 1 - y, z), GetScanLinePtr(y, z), stride);
    }
    return result;
}

namespace
{

// The eight samples of one result voxel, in the order of Raster::GetMask: x fastest, then
// y, then z.
struct SampleRows
{
    const uint8_t* rows[4]; // (y0, z0), (y1, z0), (y0, z1), (y1, z1)
};

template <typename T> T LoadValue(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// How one element type is read into the sum and how the eighth of the sum is written back.
// Whole numbers round the eighth to the nearest whole number, halves up; floats keep the
// fraction (a volume scaled to 0..1 must not turn into zeros and ones when zoomed out); half
// floats are averaged in single precision and stored as the nearest half.
template <typename T, typename Sum> struct Averaging
{
    static Sum Load(const uint8_t* p) { return static_cast<Sum>(LoadValue<T>(p)); }
    static void Store(Sum sum, uint8_t* p)
    {
        T value;
        if constexpr (std::is_floating_point_v<T>)
            value = sum * 0.125f;
        else // An eighth of a whole sum, halves rounded up: exactly round(sum * 0.125).
            value = static_cast<T>((static_cast<uint64_t>(sum) + 4) >> 3);
        std::memcpy(p, &value, sizeof(T));
    }
};

struct HalfAveraging
{
    static float Load(const uint8_t* p) { return glm::unpackHalf1x16(LoadValue<uint16_t>(p)); }
    static void Store(float sum, uint8_t* p)
    {
        const uint16_t value = glm::packHalf1x16(sum * 0.125f);
        std::memcpy(p, &value, sizeof(value));
    }
};

// Averages every channel over the eight samples, summing in sample order.
template <typename Element, typename Rule>
void AverageRow(const SampleRows& samples, uint8_t* out, int width, int limitX, uint64_t bpv, uint64_t channels)
{
    for (int x = 0; x < width; ++x)
    {
        const uint64_t x0 = static_cast<uint64_t>(2 * x) * bpv;
        const uint64_t x1 = x < limitX ? x0 + bpv : x0;
        for (uint64_t c = 0; c < channels; ++c)
        {
            const uint64_t offset = c * sizeof(Element);
            decltype(Rule::Load(nullptr)) sum = 0;
            for (const uint8_t* row : samples.rows)
            {
                sum += Rule::Load(row + x0 + offset);
                sum += Rule::Load(row + x1 + offset);
            }
            Rule::Store(sum, out + static_cast<uint64_t>(x) * bpv + offset);
        }
    }
}

// The most frequent of the eight 16-bit values (the first two bytes of each sample); on a
// tie the value that first reached the winning count stays. Voxels narrower than two bytes
// use their one byte.
void MajorityRow(const SampleRows& samples, uint8_t* out, int width, int limitX, uint64_t bpv)
{
    const uint64_t bytes = bpv < 2 ? bpv : 2;
    for (int x = 0; x < width; ++x)
    {
        const uint64_t x0 = static_cast<uint64_t>(2 * x) * bpv;
        const uint64_t x1 = x < limitX ? x0 + bpv : x0;
        uint16_t values[8];
        int n = 0;
        for (const uint8_t* row : samples.rows)
        {
            for (const uint64_t xs : {x0, x1})
            {
                uint16_t value = 0;
                std::memcpy(&value, row + xs, bytes);
                values[n++] = value;
            }
        }
        uint16_t winner = values[0];
        int winnerCount = 0;
        for (int i = 0; i < 8; ++i)
        {
            int count = 0;
            for (int j = 0; j <= i; ++j)
                count += values[j] == values[i] ? 1 : 0;
            if (count > winnerCount)
            {
                winner = values[i];
                winnerCount = count;
            }
        }
        std::memcpy(out + static_cast<uint64_t>(x) * bpv, &winner, bytes);
    }
}

} // namespace

Raster Raster::DownSample2X(glm::ivec3 edge, bool majority) const
{
    Raster result = Raster::ConstructEmpty(m_dataType, m_size / 2);
    if (result.Valid())
        DownSample2XInto(result, glm::ivec3(0), edge, majority);
    return result;
}

void Raster::DownSample2XInto(Raster& target, glm::ivec3 position, glm::ivec3 edge, bool majority) const
{
    const glm::ivec3 half = m_size / 2;
    LVASSERT(target.m_dataType == m_dataType, "Different datatypes!");
    LVASSERT(BoxFits(position, half, target.m_size), "Can not place, out of bounds!");
    if (target.m_dataType != m_dataType || !BoxFits(position, half, target.m_size) || !HasPaddedRows(target) ||
        !HasPaddedRows(*this) || half.x <= 0 || half.y <= 0 || half.z <= 0)
        return;

    ProjectIO::DataType element;
    ProjectIO::Channels channelCount;
    ProjectIO::RasterTypeToDataTypeAndChannel(m_dataType, element, channelCount);
    const uint64_t channels = static_cast<uint64_t>(channelCount);
    const glm::ivec3 limit = half - edge;
    const uint64_t bpv = GetBytesPerVoxel();
    for (int z = 0; z < half.z; ++z)
    {
        const int z0 = 2 * z;
        const int z1 = z < limit.z ? z0 + 1 : z0;
        for (int y = 0; y < half.y; ++y)
        {
            const int y0 = 2 * y;
            const int y1 = y < limit.y ? y0 + 1 : y0;
            const SampleRows samples = {
                {GetScanLinePtr(y0, z0), GetScanLinePtr(y1, z0), GetScanLinePtr(y0, z1), GetScanLinePtr(y1, z1)}};
            uint8_t* out =
                target.GetScanLinePtr(position.y + y, position.z + z) + static_cast<uint64_t>(position.x) * bpv;
            if (majority)
            {
                MajorityRow(samples, out, half.x, limit.x, bpv);
                continue;
            }
            switch (element)
            {
            case ProjectIO::UINT8:
                AverageRow<uint8_t, Averaging<uint8_t, uint32_t>>(samples, out, half.x, limit.x, bpv, channels);
                break;
            case ProjectIO::UINT16:
                AverageRow<uint16_t, Averaging<uint16_t, uint32_t>>(samples, out, half.x, limit.x, bpv, channels);
                break;
            case ProjectIO::UINT32:
                AverageRow<uint32_t, Averaging<uint32_t, uint64_t>>(samples, out, half.x, limit.x, bpv, channels);
                break;
            case ProjectIO::FLOAT:
                AverageRow<float, Averaging<float, float>>(samples, out, half.x, limit.x, bpv, channels);
                break;
            case ProjectIO::HALF_FLOAT:
                AverageRow<uint16_t, HalfAveraging>(samples, out, half.x, limit.x, bpv, channels);
                break;
            default:
                break;
            }
        }
    }
}
