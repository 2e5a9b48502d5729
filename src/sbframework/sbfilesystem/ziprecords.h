#pragma once
// The on-disk records of a zip archive (the published ZIP format with its ZIP64 extensions)
// as SB::ZipReader reads them and ZipWriter writes them, plus the helpers both sides share:
// little-endian encoding, entry-name conversion between the engine's UTF-8 text and the
// archive's code page 437, and the error line of the zip code. docs/zip-archives.md
// describes which records and field values our archives use.
//
// Thread safety: plain values and stateless functions; any thread may use them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct z_stream_s;

namespace SB
{

// Record signatures.
enum ZIP_ENUMS : uint32_t
{
    LOCAL_HEADER = 0x04034B50,
    CENTRAL_DIRECTORY_FILE_HEADER = 0x02014B50,
    END_OF_CENTRAL_DIRECTORY_SIGN = 0x06054B50,
    END_OF_CENTRAL_DIRECTORY_64_SIGN = 0x06064B50,
    END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN = 0x07064B50,
};

namespace Zip
{

// Compression methods we read and write.
enum Method : uint16_t
{
    METHOD_STORED = 0,
    METHOD_DEFLATE = 8, // raw deflate, no zlib header
    METHOD_LZ4 = 30,    // one LZ4 block, no frame header
};

// General-purpose flag bits.
constexpr uint16_t FLAG_SCRAMBLED = 0x0001; // name and data XORed with the key's stream
constexpr uint16_t FLAG_UTF8_NAME = 0x0800; // the stored name is UTF-8, not code page 437

constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;
constexpr uint32_t SENTINEL32 = 0xFFFFFFFF; // "the value is in the ZIP64 block"
constexpr uint16_t SENTINEL16 = 0xFFFF;

// Appends little-endian values to a byte buffer.
class ByteWriter
{
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : m_out(out) {}
    void U16(uint16_t value);
    void U32(uint32_t value);
    void U64(uint64_t value);
    void Bytes(const void* data, size_t count);
    // Field visitors of the records below.
    void operator()(uint16_t value) { U16(value); }
    void operator()(uint32_t value) { U32(value); }
    void operator()(uint64_t value) { U64(value); }

private:
    std::vector<uint8_t>& m_out;
};

// Reads little-endian values from a byte span. Reading past the end yields zeros and
// clears Ok(); nothing is ever read outside the span.
class ByteReader
{
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint16_t U16();
    uint32_t U32();
    uint64_t U64();
    // The next count bytes, or null (and !Ok()) when fewer are left.
    const uint8_t* Take(size_t count);
    bool Ok() const { return m_ok; }
    // Field visitors of the records below.
    void operator()(uint16_t& value) { value = U16(); }
    void operator()(uint32_t& value) { value = U32(); }
    void operator()(uint64_t& value) { value = U64(); }
    size_t Position() const { return m_position; }
    size_t Left() const { return m_size - m_position; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
    bool m_ok = true;
};

} // namespace Zip

// Reading and writing of a record through its VisitFields, which names the fields in their
// on-disk order.
template <class Record> struct ZipRecord
{
    void Decode(Zip::ByteReader& in) { Record::VisitFields(static_cast<Record&>(*this), in); }
    void Encode(Zip::ByteWriter& out) const { Record::VisitFields(static_cast<const Record&>(*this), out); }
};

// Local file header; the name, the extra field and the entry's data follow it.
struct ZIPFileHeader : ZipRecord<ZIPFileHeader>
{
    static constexpr size_t SIZE = 30;
    uint32_t Sig = LOCAL_HEADER;
    uint16_t VersionToExtract = 0;
    uint16_t GeneralBitFlag = 0;
    uint16_t CompressionMethod = 0;
    uint16_t LastModFileTime = 0;
    uint16_t LastModFileDate = 0;
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t FilenameLength = 0;
    uint16_t ExtraFieldLength = 0;

    template <class Record, class Io> static void VisitFields(Record& record, Io& io)
    {
        io(record.Sig);
        io(record.VersionToExtract);
        io(record.GeneralBitFlag);
        io(record.CompressionMethod);
        io(record.LastModFileTime);
        io(record.LastModFileDate);
        io(record.CRC32);
        io(record.CompressedSize);
        io(record.UncompressedSize);
        io(record.FilenameLength);
        io(record.ExtraFieldLength);
    }
};

// ZIP64 block of a local header: both sizes.
struct ZIPFileExtendedInformationExtraField : ZipRecord<ZIPFileExtendedInformationExtraField>
{
    static constexpr size_t SIZE = 20;
    uint16_t HeaderID = Zip::ZIP64_EXTRA_ID;
    uint16_t SizeOfExtraField = 16;
    uint64_t UncompressedSize = 0;
    uint64_t CompressedSize = 0;

    template <class Record, class Io> static void VisitFields(Record& record, Io& io)
    {
        io(record.HeaderID);
        io(record.SizeOfExtraField);
        io(record.UncompressedSize);
        io(record.CompressedSize);
    }
};

// Central directory header; the name, the extra field and the comment follow it.
struct ZIPCDFileHeader : ZipRecord<ZIPCDFileHeader>
{
    static constexpr size_t SIZE = 46;
    uint32_t Sig = CENTRAL_DIRECTORY_FILE_HEADER;
    uint16_t VersionMadeBy = 0;
    uint16_t VersionToExtract = 0;
    uint16_t GeneralBitFlag = 0;
    uint16_t CompressionMethod = 0;
    uint16_t LastModFileTime = 0;
    uint16_t LastModFileDate = 0;
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t FilenameLength = 0;
    uint16_t ExtraFieldLength = 0;
    uint16_t FileCommentLength = 0;
    uint16_t DiskNumberStart = 0;
    uint16_t InternalFileAttributes = 0;
    uint32_t ExternalFileAttributes = 0;
    uint32_t Offset = 0;

    template <class Record, class Io> static void VisitFields(Record& record, Io& io)
    {
        io(record.Sig);
        io(record.VersionMadeBy);
        io(record.VersionToExtract);
        io(record.GeneralBitFlag);
        io(record.CompressionMethod);
        io(record.LastModFileTime);
        io(record.LastModFileDate);
        io(record.CRC32);
        io(record.CompressedSize);
        io(record.UncompressedSize);
        io(record.FilenameLength);
        io(record.ExtraFieldLength);
        io(record.FileCommentLength);
        io(record.DiskNumberStart);
        io(record.InternalFileAttributes);
        io(record.ExternalFileAttributes);
        io(record.Offset);
    }
};

// ZIP64 block of a central header as our writer lays it out: both sizes and the offset.
struct ZIPFileCDExtendedInformationExtraField : ZipRecord<ZIPFileCDExtendedInformationExtraField>
{
    static constexpr size_t SIZE = 28;
    uint16_t HeaderID = Zip::ZIP64_EXTRA_ID;
    uint16_t SizeOfExtraField = 24;
    uint64_t UncompressedSize = 0;
    uint64_t CompressedSize = 0;
    uint64_t Offset = 0;

    template <class Record, class Io> static void VisitFields(Record& record, Io& io)
    {
        io(record.HeaderID);
        io(record.SizeOfExtraField);
        io(record.UncompressedSize);
        io(record.CompressedSize);
        io(record.Offset);
    }
};

// End of central directory record; an archive comment may follow it.
struct ZIPEndOfCD : ZipRecord<ZIPEndOfCD>
{
    static constexpr size_t SIZE = 22;
    uint32_t Sig = END_OF_CENTRAL_DIRECTORY_SIGN;
    uint16_t DiskNumber = 0;
    uint16_t DiskNumberCDStart = 0;
    uint16_t NbRecordsOnThisDisk = 0;
    uint16_t TotalNbRecords = 0;
    uint32_t SizeOfCD = 0;
    uint32_t OffsetOfStartCD = 0;
    uint16_t FileCommentLength = 0;

    template <class Record, class Io> static void VisitFields(Record& record, Io& io)
    {
        io(record.Sig);
        io(record.DiskNumber);
        io(record.DiskNumberCDStart);
        io(record.NbRecordsOnThisDisk);
        io(record.TotalNbRecords);
        io(record.SizeOfCD);
        io(record.OffsetOfStartCD);
        io(record.FileCommentLength);
    }
};

// ZIP64 end of central directory locator, directly before ZIPEndOfCD.
struct ZIP64EndOfCDLocator : ZipRecord<ZIP64EndOfCDLocator>
{
    static constexpr size_t SIZE = 20;
    uint32_t Sig = END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN;
    uint32_t DiskNumber = 0;
    uint64_t OffsetOfEndCD = 0;
    uint32_t TotalNbDisks = 1;

    template <class Record, class Io> static void VisitFields(Record& record, Io& io)
    {
        io(record.Sig);
        io(record.DiskNumber);
        io(record.OffsetOfEndCD);
        io(record.TotalNbDisks);
    }
};

// ZIP64 end of central directory record.
struct ZIP64EndOfCD : ZipRecord<ZIP64EndOfCD>
{
    static constexpr size_t SIZE = 56;
    uint32_t Sig = END_OF_CENTRAL_DIRECTORY_64_SIGN;
    uint64_t SizeOfEOCD = 44;
    uint16_t VersionMadeBy = 0;
    uint16_t VersionToExtract = 0;
    uint32_t DiskNumber = 0;
    uint32_t DiskNumberCDStart = 0;
    uint64_t NbRecordsOnThisDisk = 0;
    uint64_t TotalNbRecords = 0;
    uint64_t SizeOfCD = 0;
    uint64_t OffsetOfStartCD = 0;

    template <class Record, class Io> static void VisitFields(Record& record, Io& io)
    {
        io(record.Sig);
        io(record.SizeOfEOCD);
        io(record.VersionMadeBy);
        io(record.VersionToExtract);
        io(record.DiskNumber);
        io(record.DiskNumberCDStart);
        io(record.NbRecordsOnThisDisk);
        io(record.TotalNbRecords);
        io(record.SizeOfCD);
        io(record.OffsetOfStartCD);
    }
};

namespace Zip
{

// An entry name as stored: code page 437 bytes, or UTF-8 with FLAG_UTF8_NAME.
struct StoredName
{
    std::string bytes;
    uint16_t flags = 0; // 0 or FLAG_UTF8_NAME
};

// The stored form of an engine name (UTF-8 text). Names whose characters all exist in
// ISO 8859-1 go to code page 437 (the format's default); any other name is stored as UTF-8
// and flagged, so no name is lost. Text that is not valid UTF-8 is taken as ISO 8859-1.
StoredName StoreName(const std::string& utf8Name);

// The engine's UTF-8 text of a stored name. A name flagged UTF-8 is returned as it is.
std::string LoadName(const std::string& storedName, uint16_t flags);

// Runs step (zlib's inflate or deflate) over inSize bytes at in, writing at most outSize
// bytes to out, in pieces that fit zlib's 32-bit counters so that any size works. The last
// piece of input goes with lastFlush. Returns step's last result (Z_STREAM_END when the
// stream ended); produced receives the bytes written.
int RunZlib(z_stream_s& stream, int (*step)(z_stream_s*, int), int lastFlush, const uint8_t* in, uint64_t inSize,
            uint8_t* out, uint64_t outSize, uint64_t& produced);

// Logs an error line followed by the location line naming the zip source file.
void LogError(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace Zip
} // namespace SB

#define LV_ZIP_ERROR(...) ::SB::Zip::LogError(__FILE_NAME__, __LINE__, __VA_ARGS__)
