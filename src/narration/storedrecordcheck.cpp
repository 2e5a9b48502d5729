/*
 * Steps over a record field by field, moving the file position along while keeping only a few
 * numbers in memory. Every check reports through Fail, and once an error text is set the readers
 * leave the file alone and return 0, -1 or false. A caller can therefore chain calls in the
 * record's order and ask Ok() at the end.
 */
#include "narration/storedrecordcheck.h"

#include "foundation/voxels/raster.h"

void StoredRecordCheck::Fail(const std::string& error)
{
    if (m_error.empty())
        m_error = error;
}

bool StoredRecordCheck::Skip(const char* what, uint64_t count)
{
    if (!Ok())
        return false;
    // Tested before the addition below, so a huge stored count cannot wrap the new position round
    // to an earlier one.
    if (count > m_file.BytesLeft())
    {
        Fail(std::string(what) + " has a length of " + std::to_string(count) + " bytes, more than the file holds");
        return false;
    }
    m_file.Seek(m_file.Tell() + count);
    return true;
}

uint16_t StoredRecordCheck::U16(const char* what)
{
    uint16_t value = 0;
    if (Ok() && !m_file.ReadUInt16(value))
        Fail(std::string(what) + " passes the end");
    return value;
}

uint32_t StoredRecordCheck::U32(const char* what)
{
    uint32_t value = 0;
    if (Ok() && !m_file.ReadUInt(value))
        Fail(std::string(what) + " passes the end");
    return value;
}

bool StoredRecordCheck::String(const char* what)
{
    const int32_t length = I32(what);
    if (Ok() && length < 0)
        Fail(std::string(what) + " has a negative length");
    // A negative length has already failed, so Skip returns false; the 0 only keeps the cast from
    // producing a huge count.
    return Skip(what, uint64_t(length < 0 ? 0 : length));
}

int32_t StoredRecordCheck::Count(const char* what, uint64_t minBytesEach)
{
    const int32_t count = I32(what);
    if (!Ok())
        return -1;
    // Dividing the bytes left avoids an overflowing product: with 10 bytes left and 4 per element,
    // a count of 2 passes and 3 fails.
    if (count < 0 || uint64_t(count) > m_file.BytesLeft() / (minBytesEach == 0 ? 1 : minBytesEach))
    {
        Fail(std::string(what) + " count " + std::to_string(count) + " does not fit in the file");
        return -1;
    }
    return count;
}

bool StoredRecordCheck::StringList(const char* what)
{
    // Even an empty string takes the 4 bytes of its own length.
    const int32_t count = Count(what, 4);
    for (int32_t i = 0; i < count && Ok(); ++i)
        String(what);
    return Ok();
}

bool StoredRecordCheck::Blob(const char* what, uint64_t* size)
{
    uint64_t length = 0;
    if (Ok() && !m_file.ReadUInt64(length))
        Fail(std::string(what) + " passes the end");
    if (size != nullptr)
        *size = length;
    return Skip(what, length);
}

bool StoredRecordCheck::RasterBlob(const char* what)
{
    uint64_t length = 0;
    if (Ok() && !m_file.ReadUInt64(length))
        Fail(std::string(what) + " passes the end");
    if (!Ok() || length == 0)
        return Ok();
    const uint64_t start = m_file.Tell();
    int32_t header[4] = {};
    const bool fits = length >= 16 && length <= m_file.BytesLeft() && m_file.Read(header, 16);
    // Back to the blob's first byte, because Skip counts the whole length from there.
    m_file.Seek(start);
    if (fits && !IsRasterBlob(header, length))
    {
        Fail(std::string(what) + " is not one picture");
        return false;
    }
    // Reached by lengths of 1 to 15 or a failed header read; a length past the end goes on to
    // Skip, which words that error.
    if (!fits && length <= m_file.BytesLeft())
    {
        Fail(std::string(what) + " is not one picture");
        return false;
    }
    return Skip(what, length);
}

bool StoredRecordCheck::IsRasterBlob(const int32_t header[4], uint64_t size)
{
    if (size < 16)
        return false;
    const int32_t type = header[0];
    if (type < 0 || type > Raster::RGBAHF || header[1] < 0 || header[2] < 0 || header[3] < 0)
        return false;
    const uint64_t data = size - 16;
    // A zero component means no bytes; otherwise the padded size, computed without overflow:
    // each factor is checked against the bytes present before multiplying.
    if (header[1] == 0 || header[2] == 0 || header[3] == 0)
        return data == 0;
    // Rows are padded to multiples of 4: 3 voxels of 3 bytes make 9, stored as 12, so two such
    // rows in one slice need exactly 24 data bytes.
    const uint64_t stride = (uint64_t(header[1]) * Raster::GetBytesPerVoxel(Raster::DataType(type)) + 3) & ~uint64_t(3);
    if (stride > data || uint64_t(header[2]) > data / stride)
        return false;
    const uint64_t slice = stride * uint64_t(header[2]);
    if (uint64_t(header[3]) > data / slice)
        return false;
    return slice * uint64_t(header[3]) == data;
}
