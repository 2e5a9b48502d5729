#include "narration/storedrecordcheck.h"

#include <cstring>

#include "foundation/voxels/raster.h"

void StoredRecordCheck::Fail(const std::string& error)
{
    if (m_error.empty())
        m_error = error;
}

uint16_t StoredRecordCheck::U16(const char* what)
{
    const uint16_t value = m_reader.U16();
    if (!m_reader.Ok())
        Fail(std::string(what) + " passes the end");
    return value;
}

uint32_t StoredRecordCheck::U32(const char* what)
{
    const uint32_t value = m_reader.U32();
    if (!m_reader.Ok())
        Fail(std::string(what) + " passes the end");
    return value;
}

bool StoredRecordCheck::String(const char* what)
{
    const int32_t length = I32(what);
    if (!Ok())
        return false;
    if (length < 0 || uint64_t(length) > m_reader.Left())
    {
        Fail(std::string(what) + " has a length of " + std::to_string(length) + " bytes, more than the file holds");
        return false;
    }
    m_reader.Take(size_t(length));
    return true;
}

int32_t StoredRecordCheck::Count(const char* what, uint64_t minBytesEach)
{
    const int32_t count = I32(what);
    if (!Ok())
        return -1;
    if (count < 0 || uint64_t(count) > m_reader.Left() / (minBytesEach == 0 ? 1 : minBytesEach))
    {
        Fail(std::string(what) + " count " + std::to_string(count) + " does not fit in the file");
        return -1;
    }
    return count;
}

bool StoredRecordCheck::StringList(const char* what)
{
    const int32_t count = Count(what, 4);
    for (int32_t i = 0; i < count && Ok(); ++i)
        String(what);
    return Ok();
}

bool StoredRecordCheck::Blob(const char* what, const uint8_t** bytes, uint64_t* size)
{
    const uint64_t length = m_reader.U64();
    if (!m_reader.Ok())
    {
        Fail(std::string(what) + " passes the end");
        return false;
    }
    if (length > m_reader.Left())
    {
        Fail(std::string(what) + " has a length of " + std::to_string(length) + " bytes, more than the file holds");
        return false;
    }
    const uint8_t* data = m_reader.Take(size_t(length));
    if (bytes != nullptr)
        *bytes = data;
    if (size != nullptr)
        *size = length;
    return true;
}

bool StoredRecordCheck::RasterBlob(const char* what)
{
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    if (!Blob(what, &bytes, &size))
        return false;
    if (size != 0 && !IsRasterBlob(bytes, size))
    {
        Fail(std::string(what) + " is not one picture");
        return false;
    }
    return true;
}

bool StoredRecordCheck::IsRasterBlob(const uint8_t* bytes, uint64_t size)
{
    if (size < 16)
        return false;
    int32_t header[4];
    std::memcpy(header, bytes, 16);
    const int32_t type = header[0];
    if (type < 0 || type > Raster::RGBAHF || header[1] < 0 || header[2] < 0 || header[3] < 0)
        return false;
    const uint64_t data = size - 16;
    // A zero component means no bytes; otherwise the padded size, computed without overflow:
    // each factor is checked against the bytes present before multiplying.
    if (header[1] == 0 || header[2] == 0 || header[3] == 0)
        return data == 0;
    const uint64_t stride = (uint64_t(header[1]) * Raster::GetBytesPerVoxel(Raster::DataType(type)) + 3) & ~uint64_t(3);
    if (stride > data || uint64_t(header[2]) > data / stride)
        return false;
    const uint64_t slice = stride * uint64_t(header[2]);
    if (uint64_t(header[3]) > data / slice)
        return false;
    return slice * uint64_t(header[3]) == data;
}
