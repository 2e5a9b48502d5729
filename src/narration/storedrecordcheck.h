#pragma once
// StoredRecordCheck walks a stored narration or presentation record in its file before any of
// it is read into memory, so that a damaged file (or one from another machine) is refused as a
// whole instead of being read into a partial record. It follows the framework's binary layout:
// a string is an i32 byte count and the bytes, a list an i32 count and its elements, a blob a
// u64 byte count and the bytes. Every count and length is compared with the bytes actually
// left; strings and blobs are skipped by seeking, nothing is allocated. The first fault is kept
// as a short text (GetError). The file's position moves along; the caller seeks back.
//
// Thread safety: none; one check belongs to one caller.

#include <cstdint>
#include <string>
#include <utility>

#include "sbframework/sbfilesystem/filehandle.h"

class StoredRecordCheck
{
public:
    // Walks file from its position to its end.
    explicit StoredRecordCheck(SB::FileHandle file) : m_file(std::move(file)) {}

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
    // A blob, skipped; its size is returned. False (and failed) when it passes the end.
    bool Blob(const char* what, uint64_t* size = nullptr);
    // A blob that is empty or holds exactly one serialised Raster (see IsRasterBlob).
    bool RasterBlob(const char* what);

    bool Ok() const { return m_error.empty(); }
    // Bytes after the record (a well-formed file has none).
    uint64_t Left() const { return m_file.BytesLeft(); }
    const std::string& GetError() const { return m_error; }
    void Fail(const std::string& error);

    // A serialised Raster filling all of size bytes (header holds its first 16): i32 type (0 to
    // 19), i32 width, height and depth (none negative), then exactly the padded data bytes of
    // that type and size.
    static bool IsRasterBlob(const int32_t header[4], uint64_t size);

private:
    // Skips count bytes; false (and failed) when fewer are left.
    bool Skip(const char* what, uint64_t count);

    SB::FileHandle m_file;
    std::string m_error;
};
