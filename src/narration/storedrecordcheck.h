#pragma once
// StoredRecordCheck walks the bytes of a stored narration or presentation record before any of
// it is read into memory, so that a damaged file (or one from another machine) is refused as a
// whole instead of being read into a partial record. It follows the framework's binary layout:
// a string is an i32 byte count and the bytes, a list an i32 count and its elements, a blob a
// u64 byte count and the bytes. Every count and length is compared with the bytes actually
// left; nothing is allocated. The first fault is kept as a short text (GetError).
//
// Thread safety: none; one check belongs to one caller.

#include <cstdint>
#include <string>

#include "sbframework/sbfilesystem/ziprecords.h"

class StoredRecordCheck
{
public:
    StoredRecordCheck(const uint8_t* data, size_t size) : m_reader(data, size) {}

    uint16_t U16(const char* what);
    uint32_t U32(const char* what);
    int32_t I32(const char* what) { return int32_t(U32(what)); }
    // A string; false (and failed) when its length is negative or passes the end.
    bool String(const char* what);
    // A list count whose elements take at least minBytesEach bytes each; -1 (and failed) when
    // the count is negative or that many elements cannot fit in the bytes left.
    int32_t Count(const char* what, uint64_t minBytesEach);
    // i32 count, then that many strings.
    bool StringList(const char* what);
    // A blob; its bytes and size are returned. False (and failed) when it passes the end.
    bool Blob(const char* what, const uint8_t** bytes = nullptr, uint64_t* size = nullptr);
    // A blob that is empty or holds exactly one serialised Raster (see IsRasterBlob).
    bool RasterBlob(const char* what);

    bool Ok() const { return m_error.empty(); }
    // Bytes after the record (a well-formed file has none).
    size_t Left() const { return m_reader.Left(); }
    const std::string& GetError() const { return m_error; }
    void Fail(const std::string& error);

    // A serialised Raster filling all of size bytes: i32 type (0 to 19), i32 width, height and
    // depth (none negative), then exactly the padded data bytes of that type and size.
    static bool IsRasterBlob(const uint8_t* bytes, uint64_t size);

private:
    SB::Zip::ByteReader m_reader;
    std::string m_error;
};
