// The value operations of Raster: element-type conversions, channel extraction, inversion,
// linear transforms and the merging of rasters into one multi-channel raster.

#include <algorithm>
#include <cstring>

#include "foundation/voxels/raster.h"
#include "projectfileio/projectiotypes.h"
#include "sbframework/sbassert.h"

namespace
{

using ProjectIO::DataType;

// A raster type split into its two independent parts. The switches below choose a conversion by
// element alone, while the channel count serves only to build result types and voxel offsets.
struct Layout
{
    DataType element;
    int channels;
};

// Inverse of TypeOf. The lookup fills both locals through its output arguments, and the channel
// enum's numeric value is used as the count.
Layout LayoutOf(Raster::DataType type)
{
    DataType element;
    ProjectIO::Channels channels;
    ProjectIO::RasterTypeToDataTypeAndChannel(type, element, channels);
    return {element, static_cast<int>(channels)};
}

Raster::DataType TypeOf(DataType element, int channels)
{
    return ProjectIO::DataTypeAndChannelToRasterType(element, static_cast<ProjectIO::Channels>(channels));
}

// Truncation toward zero to a signed 32-bit integer; values outside that range, and NaN,
// give 0 (the stored low bits then wrap as the target type does).
int32_t TruncateToInt32(float value)
{
    // Written as a negated range test so that NaN, for which both comparisons are false, also ends
    // up at 0. The cast below is undefined for values that do not fit, so the test must stay ahead
    // of it. Both limits are powers of two and therefore exact as floats.
    if (!(value > -2147483648.0f && value < 2147483648.0f))
        return 0;
    return static_cast<int32_t>(value);
}

int64_t TruncateToInt64(float value)
{
    // The same guard for 64 bits. LinearTransform uses this wider form for 32-bit voxels, whose
    // results can exceed a signed 32-bit integer and must keep their low 32 bits.
    if (!(value > -9223372036854775808.0f && value < 9223372036854775808.0f))
        return 0;
    return static_cast<int64_t>(value);
}

template <typename T> T Load(const uint8_t* p)
{
    // Rows are plain bytes, so values are copied in and out rather than read through a cast
    // pointer. This keeps the access free of alignment and aliasing rules.
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <typename T> void Store(uint8_t* p, T value)
{
    std::memcpy(p, &value, sizeof(T));
}

// Converts every value of the source, row by row, with the padded strides of both sides.
// `convert` maps one source element (as a pointer) to the destination element's bytes.
template <typename Src, typename Dst, typename Convert>
void ConvertRows(const Raster& source, Raster& result, Convert convert)
{
    const glm::ivec3 size = source.GetSize();
    // Elements per row, not voxels: an RGB16 row of width 5 has 5 * (6 / 2) = 15. Src must
    // therefore be the source's real element type. The padding is not converted, so it stays zero
    // in the new result.
    const uint64_t values = static_cast<uint64_t>(static_cast<uint32_t>(size.x)) *
                            static_cast<uint64_t>(source.GetBytesPerVoxel() / sizeof(Src));
    for (int z = 0; z < size.z; ++z)
    {
        for (int y = 0; y < size.y; ++y)
        {
            // Source and result never share a buffer; saying so lets the loop vectorise.
            const uint8_t* __restrict in = source.GetScanLinePtr(y, z);
            // Row starts are looked up per row on each side because the strides differ. The 15
            // values above take 30 bytes padded to 32 as 16-bit, but 15 padded to 16 as 8-bit.
            uint8_t* __restrict out = result.GetScanLinePtr(y, z);
            for (uint64_t i = 0; i < values; ++i)
                Store<Dst>(out + i * sizeof(Dst), convert(Load<Src>(in + i * sizeof(Src))));
        }
    }
}

// The result of a conversion that keeps the source's size, file-mapped flag and a share of
// its reservation.
Raster MakeResultLike(const Raster& source, Raster::DataType resultType)
{
    // The copy shares the source's buffer but has its own description, so retyping it leaves the
    // source alone. The type must be set before ConstructEmpty, which sizes the new zero-filled
    // buffer from it.
    Raster model(source);
    model.SetDataType(resultType);
    return Raster::ConstructEmpty(model);
}

// The raster has voxels and a buffer large enough for its padded rows (a raster whose type
// was changed under its buffer may not).
bool HasRows(const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    // The extents are tested first, so the padded size is computed only for positive ones.
    // Example: a 4x4x1 R8 raster holds 16 bytes; retyped to R16 it would need 8 * 4 = 32 and fails
    // here.
    return size.x > 0 && size.y > 0 && size.z > 0 && raster.GetData() != nullptr &&
           raster.GetDataSize() >= Raster::GetPaddedDataSize(raster.GetDataType(), size);
}

// Shared ending of the conversion switches for element types they do not handle. The result
// already allocated by the caller is dropped and an invalid raster returned instead.
Raster Refuse()
{
    LVASSERT(false, "Data type not supported");
    return Raster();
}

} // namespace

// Integers keep their top 8 bits, so 0x12FF becomes 0x12 without rounding. Floats are scaled by
// 255 and truncated: 0.5 gives 127. They wrap instead of clamping, so 1.5 gives 382, stored as
// 126.
Raster Raster::ConvertTo8Bit() const
{
    const Layout layout = LayoutOf(m_dataType);
    Raster result = MakeResultLike(*this, TypeOf(ProjectIO::UINT8, layout.channels));
    // A source without usable rows returns the zero-filled result here, before the element type is
    // looked at. An empty half-float raster is therefore not refused.
    if (!HasRows(*this))
        return result;
    switch (layout.element)
    {
    case ProjectIO::UINT8:
        // Same type and size mean the same padded layout, so one copy covers all rows. The source
        // buffer may be larger than its rows need; the minimum keeps the copy inside the result.
        std::memcpy(result.GetData(), GetData(), std::min(result.GetDataSize(), m_dataSize));
        break;
    case ProjectIO::UINT16:
        ConvertRows<uint16_t, uint8_t>(*this, result, [](uint16_t v) { return uint8_t(v >> 8); });
        break;
    case ProjectIO::UINT32:
        ConvertRows<uint32_t, uint8_t>(*this, result, [](uint32_t v) { return uint8_t(v >> 24); });
        break;
    case ProjectIO::FLOAT:
        ConvertRows<float, uint8_t>(*this, result, [](float v) { return uint8_t(TruncateToInt32(v * 255.0f)); });
        break;
    default:
        return Refuse();
    }
    return result;
}

Raster Raster::ConvertTo16Bit() const
{
    const Layout layout = LayoutOf(m_dataType);
    Raster result = MakeResultLike(*this, TypeOf(ProjectIO::UINT16, layout.channels));
    if (!HasRows(*this))
        return result;
    switch (layout.element)
    {
    case ProjectIO::UINT8:
        // The value moves to the high byte and the low byte is 0, so 255 becomes 65280, not 65535.
        // ConvertTo8Bit shifts it back to exactly the old value.
        ConvertRows<uint8_t, uint16_t>(*this, result, [](uint8_t v) { return uint16_t(v << 8); });
        break;
    case ProjectIO::UINT16:
        std::memcpy(result.GetData(), GetData(), std::min(result.GetDataSize(), m_dataSize));
        break;
    case ProjectIO::UINT32:
        ConvertRows<uint32_t, uint16_t>(*this, result, [](uint32_t v) { return uint16_t(v >> 16); });
        break;
    case ProjectIO::FLOAT:
        ConvertRows<float, uint16_t>(*this, result, [](float v) { return uint16_t(TruncateToInt32(v * 65535.0f)); });
        break;
    default:
        return Refuse();
    }
    return result;
}

Raster Raster::ConvertToFloat() const
{
    const Layout layout = LayoutOf(m_dataType);
    Raster result = MakeResultLike(*this, TypeOf(ProjectIO::FLOAT, layout.channels));
    if (!HasRows(*this))
        return result;
    switch (layout.element)
    {
    case ProjectIO::UINT8:
        // The factor is about 1/255, and the one for 16 bits about 1/65535, so the largest stored
        // value lands at about 1.
        ConvertRows<uint8_t, float>(*this, result, [](uint8_t v) { return float(v) * 0.003921569f; });
        break;
    case ProjectIO::UINT16:
        ConvertRows<uint16_t, float>(*this, result, [](uint16_t v) { return float(v) * 1.5259022e-05f; });
        break;
    case ProjectIO::UINT32:
        // Conversion to float rounds the largest value, 4294967295, up to 2^32, so it maps to
        // exactly 1.
        ConvertRows<uint32_t, float>(*this, result, [](uint32_t v) { return float(v) * 0x1p-32f; });
        break;
    case ProjectIO::FLOAT:
        std::memcpy(result.GetData(), GetData(), std::min(result.GetDataSize(), m_dataSize));
        break;
    default:
        return Refuse();
    }
    return result;
}

Raster Raster::ConvertToR16Bit(int channel) const
{
    LVASSERT(m_dataType != Raster::R16 && m_dataType != Raster::RHF, "This conversion is redundant.");
    const Layout layout = LayoutOf(m_dataType);
    if (layout.element == ProjectIO::HALF_FLOAT || layout.channels == 0)
    {
        LVASSERT(false, "Wrong data type for conversion.");
        return Raster();
    }
    // Built from type and size alone, so unlike the whole-raster conversions the result has an
    // empty reservation and is not file-mapped.
    Raster result = Raster::ConstructEmpty(Raster::R16, m_size);
    // The channel is the caller's to get right; one outside the voxel would read past rows.
    if (!HasRows(*this) || channel < 0 || channel >= layout.channels)
        return result;

    const uint64_t width = static_cast<uint32_t>(m_size.x);
    const uint64_t channels = static_cast<uint64_t>(layout.channels);
    for (int z = 0; z < m_size.z; ++z)
    {
        for (int y = 0; y < m_size.y; ++y)
        {
            const uint8_t* in = GetScanLinePtr(y, z);
            uint8_t* out = result.GetScanLinePtr(y, z);
            for (uint64_t k = 0; k < width; ++k)
            {
                // Counts elements, not bytes; the cases below multiply by the element size.
                // Channel 2 of voxel 3 in an RGB16 row is element 2 + 3 * 3 = 11, at byte 22.
                const uint64_t index = channel + k * channels;
                uint16_t value = 0;
                switch (layout.element)
                {
                case ProjectIO::UINT8:
                    // Each case follows the same rule as ConvertTo16Bit, so a channel has the same
                    // values whichever way it is converted.
                    value = uint16_t(in[index] << 8);
                    break;
                case ProjectIO::UINT16:
                    value = Load<uint16_t>(in + index * 2);
                    break;
                case ProjectIO::UINT32:
                    value = uint16_t(Load<uint32_t>(in + index * 4) >> 16);
                    break;
                case ProjectIO::FLOAT:
                    value = uint16_t(TruncateToInt32(Load<float>(in + index * 4) * 65535.0f));
                    break;
                default:
                    break;
                }
                Store<uint16_t>(out + k * 2, value);
            }
        }
    }
    return result;
}

// For integers the bit complement equals the maximum minus the value: 200 becomes 55 in 8 bits.
// Floats are mirrored around 0.5 without clamping, so 1.5 becomes -0.5.
Raster Raster::Inverse() const
{
    const Layout layout = LayoutOf(m_dataType);
    Raster result = MakeResultLike(*this, m_dataType);
    if (!HasRows(*this))
        return result;
    switch (layout.element)
    {
    case ProjectIO::UINT8:
        ConvertRows<uint8_t, uint8_t>(*this, result, [](uint8_t v) { return uint8_t(~v); });
        break;
    case ProjectIO::UINT16:
        ConvertRows<uint16_t, uint16_t>(*this, result, [](uint16_t v) { return uint16_t(~v); });
        break;
    case ProjectIO::UINT32:
        ConvertRows<uint32_t, uint32_t>(*this, result, [](uint32_t v) { return ~v; });
        break;
    case ProjectIO::FLOAT:
        ConvertRows<float, float>(*this, result, [](float v) { return 1.0f - v; });
        break;
    default:
        return Refuse();
    }
    return result;
}

Raster Raster::LinearTransform(float scale, float offset) const
{
    const Layout layout = LayoutOf(m_dataType);
    Raster result = MakeResultLike(*this, m_dataType);
    if (!HasRows(*this))
        return result;
    // Works on the already truncated integer. With scale 2 and offset 10 an 8-bit 200 gives 410
    // and is stored as 255; a result of -10 is stored as 0.
    auto clamp = [](int32_t v, int32_t high) { return v < 0 ? 0 : (v > high ? high : v); };
    switch (layout.element)
    {
    case ProjectIO::UINT8:
        ConvertRows<uint8_t, uint8_t>(
            *this, result, [&](uint8_t v) { return uint8_t(clamp(TruncateToInt32(float(v) * scale + offset), 255)); });
        break;
    case ProjectIO::UINT16:
        ConvertRows<uint16_t, uint16_t>(*this, result,
                                        [&](uint16_t v)
                                        { return uint16_t(clamp(TruncateToInt32(float(v) * scale + offset), 65535)); });
        break;
    case ProjectIO::UINT32:
        ConvertRows<uint32_t, uint32_t>(
            *this, result,
            [&](uint32_t v) { return uint32_t(static_cast<uint64_t>(TruncateToInt64(float(v) * scale + offset))); });
        break;
    case ProjectIO::FLOAT:
        ConvertRows<float, float>(*this, result, [&](float v) { return v * scale + offset; });
        break;
    default:
        return Refuse();
    }
    return result;
}

namespace
{

// Merges two to four rasters voxel by voxel (c and d may be absent). The inputs are tested
// first: all element types, then all sizes, then the channel total. After a failed test
// nothing is merged and the result is invalid.
Raster CombineRasters(const Raster& a, const Raster& b, const Raster* cp, const Raster* dp)
{
    // An absent input is replaced by a, so the comparisons below hold trivially for it and need no
    // null checks.
    const Raster& c = cp ? *cp : a;
    const Raster& d = dp ? *dp : a;
    const int ad = LayoutOf(a.GetDataType()).element;
    const int bd = LayoutOf(b.GetDataType()).element;
    const int cd = LayoutOf(c.GetDataType()).element;
    const int dd = LayoutOf(d.GetDataType()).element;
    // Collects the outcome of the tests alongside the assertions, so that a mismatch still leads
    // to the invalid raster below if execution continues past them.
    bool ok = ad == bd && ad == cd && ad == dd;
    LVASSERT(ad == bd, "Different datatypes!");
    if (cp)
        LVASSERT(ad == cd, "Different datatypes!");
    if (dp)
        LVASSERT(ad == dd, "Different datatypes!");
    ok = ok && a.GetSize() == b.GetSize() && a.GetSize() == c.GetSize() && a.GetSize() == d.GetSize();
    LVASSERT(a.GetSize() == b.GetSize(), "Different size!");
    if (cp)
        LVASSERT(a.GetSize() == c.GetSize(), "Different size!");
    if (dp)
        LVASSERT(a.GetSize() == d.GetSize(), "Different size!");

    const Raster* inputs[] = {&a, &b, cp, dp};
    // Relies on d being passed only together with c, as the Combine overloads do; otherwise the
    // loops would reach a null entry.
    const int count = dp ? 4 : (cp ? 3 : 2);
    int channels = 0;
    for (int i = 0; i < count; ++i)
    {
        const int inputChannels = LayoutOf(inputs[i]->GetDataType()).channels;
        ok = ok && inputChannels > 0;
        channels += inputChannels;
    }
    // RGB8 with R8 makes 4 channels and passes; RGB8 with RG8 makes 5 and is refused.
    LVASSERT(channels < 5, "Too many channels. 4 is maximum!");
    if (!ok || channels >= 5)
        return Raster();

    const glm::ivec3 size = a.GetSize();
    Raster result = Raster::ConstructEmpty(TypeOf(static_cast<DataType>(ad), channels), size);
    for (int i = 0; i < count; ++i)
    {
        // One input without usable rows is enough to return the result still zero-filled, before
        // anything is merged.
        if (!HasRows(*inputs[i]))
            return result;
    }
    const uint64_t outBpv = result.GetBytesPerVoxel();
    for (int z = 0; z < size.z; ++z)
    {
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* out = result.GetScanLinePtr(y, z);
            // Byte position of the current input's channels inside the output voxel. For RG8 plus
            // R8 the first input writes 2 bytes at offset 0 and the second 1 byte at offset 2, so
            // voxel 4 fills bytes 12 to 14.
            uint64_t offset = 0;
            for (int i = 0; i < count; ++i)
            {
                const uint8_t* in = inputs[i]->GetScanLinePtr(y, z);
                const uint64_t bpv = inputs[i]->GetBytesPerVoxel();
                for (int x = 0; x < size.x; ++x)
                    std::memcpy(out + x * outBpv + offset, in + x * bpv, bpv);
                offset += bpv;
            }
        }
    }
    return result;
}

} // namespace

Raster Raster::Combine(Raster a, Raster b)
{
    return CombineRasters(a, b, nullptr, nullptr);
}

Raster Raster::Combine(Raster a, Raster b, Raster c)
{
    return CombineRasters(a, b, &c, nullptr);
}

Raster Raster::Combine(Raster a, Raster b, Raster c, Raster d)
{
    return CombineRasters(a, b, &c, &d);
}

Raster Raster::Combine(const std::vector<Raster>& rasters)
{
    switch (rasters.size())
    {
    case 1:
        // The returned copy shares its buffer and reservation with the list's raster, so an
        // in-place write to one shows in the other. Merged results have a buffer of their own.
        return rasters[0];
    case 2:
        return CombineRasters(rasters[0], rasters[1], nullptr, nullptr);
    case 3:
        return CombineRasters(rasters[0], rasters[1], &rasters[2], nullptr);
    case 4:
        return CombineRasters(rasters[0], rasters[1], &rasters[2], &rasters[3]);
    default:
        return Raster();
    }
}

Raster Raster::ExtractChannel(int channel) const
{
    const Layout layout = LayoutOf(m_dataType);
    LVASSERT(channel < (int)layout.channels, "Wrong channel to extract");
    // Also catches negative channels, which the assertion lets through. A bad channel gives an
    // invalid raster here, whereas ConvertToR16Bit returns a zero-filled one.
    if (channel < 0 || channel >= layout.channels)
        return Raster();
    Raster result = Raster::ConstructEmpty(TypeOf(layout.element, 1), m_size);
    if (!HasRows(*this))
        return result;
    const uint64_t outBpv = result.GetBytesPerVoxel();
    const uint64_t inBpv = GetBytesPerVoxel();
    // The result has a single channel, so its voxel size is the element size. For channel 2 of
    // RGBA16 the offset is 4, and voxel 3 is read at 3 * 8 + 4 = 28. Bytes are copied
    // uninterpreted, so half floats need no special case.
    const uint64_t channelOffset = static_cast<uint64_t>(channel) * outBpv;
    for (int z = 0; z < m_size.z; ++z)
    {
        for (int y = 0; y < m_size.y; ++y)
        {
            const uint8_t* in = GetScanLinePtr(y, z);
            uint8_t* out = result.GetScanLinePtr(y, z);
            for (int x = 0; x < m_size.x; ++x)
                std::memcpy(out + x * outBpv, in + x * inBpv + channelOffset, outBpv);
        }
    }
    return result;
}
