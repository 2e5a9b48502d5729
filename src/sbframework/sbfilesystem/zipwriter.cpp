/*
 * Builds a zip archive in one forward pass, so nothing already written is ever revisited.
 * AddDirectory and AddFile first ask CanAdd, prepare the whole entry in memory, send it through
 * WriteBytes, and then let QueueEntry record it before m_offset moves past it. Finish turns the
 * queued records into the central directory, which starts where m_offset ended up, and appends the
 * end records. m_failed latches on the first failed write and m_finished on the first Finish;
 * either one blocks further entries.
 */
#include "sbframework/sbfilesystem/zipwriter.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

#include "misc/scrambler.h"

using namespace SB;

namespace
{

// Written by format version 6.2 on MS-DOS (high byte 0). The version needed to extract is
// 4.5, the version that brought the ZIP64 records: other zip tools refuse entries that ask
// for more than they implement, and our entries need nothing newer.
constexpr uint16_t VERSION_MADE_BY = 62;
constexpr uint16_t VERSION_TO_EXTRACT = 45;
constexpr int DEFLATE_LEVEL = 9;
// The highest level zlib accepts: it spends more memory on internal state in return for speed and
// compression.
constexpr int DEFLATE_MEMORY_LEVEL = 9;
constexpr int LZ4_LEVEL = 9;
// The reader takes a name length as a signed 16-bit number.
constexpr size_t MAX_NAME_LENGTH = 0x7FFF;

// Returns null instead of throwing when memory runs out, so callers can refuse one entry and go
// on. A size of 0 still yields one byte, which leaves null with a single meaning: failure. The
// bytes are uninitialised.
std::unique_ptr<uint8_t[]> Allocate(uint64_t size)
{
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
}

// Raw deflate (no zlib header) of the whole input. Returns the compressed size, or 0 on
// failure (a raw deflate stream is never empty).
uint64_t DeflateRaw(const uint8_t* in, uint64_t inSize, std::unique_ptr<uint8_t[]>& out)
{
    z_stream stream{};
    // Negative window bits tell zlib to leave out its header and checksum, as zip entries require;
    // the magnitude keeps the full 32 KB window.
    if (deflateInit2(&stream, DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, DEFLATE_MEMORY_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
        return 0;
    // Asked after deflateInit2 because the bound depends on the stream's settings. A buffer of
    // this size lets Z_FINISH complete without growing the output.
    const uint64_t bound = deflateBound(&stream, inSize);
    out = Allocate(bound);
    uint64_t produced = 0;
    // A failed allocation becomes an error code rather than an early return, so deflateEnd below
    // still releases the stream.
    const int result =
        out ? Zip::RunZlib(stream, &deflate, Z_FINISH, in, inSize, out.get(), bound, produced) : Z_MEM_ERROR;
    deflateEnd(&stream);
    return result == Z_STREAM_END ? produced : 0;
}

} // namespace

// m_offset starts at the file's current position, so recorded offsets count from the start of the
// file. The key is copied because it is used again for each scrambled entry.
ZipWriter::ZipWriter(const FileHandle& file, const char* key)
    : m_file(file), m_key(key ? key : ""), m_archiveName(file.GetPath().string()), m_offset(file.Tell())
{
}

// The result of Finish is lost here. A caller that must know whether the archive is complete calls
// Finish itself first.
ZipWriter::~ZipWriter()
{
    if (!m_finished)
        Finish();
}

// The latch in m_failed also means the failure is logged once, since later calls return before
// writing. m_offset is left to the callers, which move it after the entire entry has gone out.
bool ZipWriter::WriteBytes(const void* data, uint64_t count)
{
    if (m_failed)
        return false;
    if (!m_file.Write(data, count))
    {
        LV_ZIP_ERROR("Zip file %s could not be written; the archive is incomplete.", m_archiveName.c_str());
        m_failed = true;
    }
    return !m_failed;
}

// Runs before any work on an entry, so a refusal here writes nothing. A null name is replaced in
// the messages because %s needs a real string.
bool ZipWriter::CanAdd(const char* name)
{
    if (m_finished || m_failed)
    {
        LV_ZIP_ERROR("Zip file %s is %s; %s was not added.", m_archiveName.c_str(),
                     m_finished ? "finished" : "incomplete", name ? name : "");
        return false;
    }
    if (m_headers.size() >= INT_MAX)
    {
        LV_ZIP_ERROR("Zip file %s is full; %s was not added.", m_archiveName.c_str(), name ? name : "");
        return false;
    }
    return true;
}

// Call this after the entry's bytes are written and before m_offset advances, because the block
// takes the local header's position from it. The three vectors grow together: index i in each
// describes the same entry. The returned reference lasts only until the next entry is queued,
// which may reallocate m_headers.
ZIPCDFileHeader& ZipWriter::QueueEntry(const ZIPFileHeader& local, const std::string& storedName,
                                       uint64_t uncompressedSize, uint64_t compressedSize)
{
    ZIPCDFileHeader central;
    central.VersionMadeBy = VERSION_MADE_BY;
    central.VersionToExtract = VERSION_TO_EXTRACT;
    central.GeneralBitFlag = local.GeneralBitFlag;
    central.CompressionMethod = local.CompressionMethod;
    central.CRC32 = local.CRC32;
    // Both sizes and the offset live in the ZIP64 block; the format reads the block's
    // fields only for the 32-bit fields that say so, so all three say so.
    central.CompressedSize = Zip::SENTINEL32;
    central.UncompressedSize = Zip::SENTINEL32;
    central.FilenameLength = local.FilenameLength;
    central.ExtraFieldLength = ZIPFileCDExtendedInformationExtraField::SIZE;
    central.Offset = Zip::SENTINEL32;
    m_headers.push_back(central);

    ZIPFileCDExtendedInformationExtraField block;
    block.UncompressedSize = uncompressedSize;
    block.CompressedSize = compressedSize;
    block.Offset = m_offset;
    m_blocks.push_back(block);
    m_names.push_back(storedName);
    // Must match byte for byte what Finish emits for this entry, as the end records use the sum as
    // the directory's size and to locate the ZIP64 record.
    m_directorySize += ZIPCDFileHeader::SIZE + ZIPFileCDExtendedInformationExtraField::SIZE + storedName.size();
    return m_headers.back();
}

// The trailing slash is what marks a zip entry as a folder: "a/b" becomes "a/b/", and a null or
// empty name becomes "/". The entry has no data, so the local header needs no ZIP64 block.
bool ZipWriter::AddDirectory(const char* name, bool scramble)
{
    if (!CanAdd(name))
        return false;
    std::string folder = name ? name : "";
    if (folder.empty() || folder.back() != '/')
        folder.push_back('/');
    Zip::StoredName stored = Zip::StoreName(folder);
    // The limit applies to the encoded bytes, not to the name as passed in, because those are what
    // FilenameLength counts.
    if (stored.bytes.size() > MAX_NAME_LENGTH)
    {
        LV_ZIP_ERROR("Zip file %s: the name %s is too long.", m_archiveName.c_str(), folder.c_str());
        return false;
    }
    if (scramble)
        ScrambleBuffer(stored.bytes.data(), stored.bytes.size(), m_key.c_str());

    ZIPFileHeader local;
    local.VersionToExtract = VERSION_TO_EXTRACT;
    local.GeneralBitFlag = stored.flags | (scramble ? Zip::FLAG_SCRAMBLED : 0);
    local.CompressionMethod = Zip::METHOD_STORED;
    local.FilenameLength = static_cast<uint16_t>(stored.bytes.size());

    std::vector<uint8_t> bytes;
    Zip::ByteWriter out(bytes);
    local.Encode(out);
    out.Bytes(stored.bytes.data(), stored.bytes.size());
    // Header and name go out in one write. On failure the entry is not queued and m_offset stays
    // put.
    if (!WriteBytes(bytes.data(), bytes.size()))
        return false;
    QueueEntry(local, stored.bytes, 0, 0);
    m_offset += bytes.size();
    return true;
}

bool ZipWriter::AddFile(const std::string& name, FileHandle file, int method, bool scramble)
{
    return AddFile(name.c_str(), std::move(file), method, scramble);
}

// generic_string gives "/" separators on every platform, as zip names need. The temporary string
// lives until the call returns.
bool ZipWriter::AddFile(const std::filesystem::path& name, FileHandle file, int method, bool scramble)
{
    return AddFile(name.generic_string().c_str(), std::move(file), method, scramble);
}

// Everything that can refuse the entry (name, method, reading, compressing, memory) happens before
// the first write, so a refusal leaves the archive as it was. The CRC covers the original content,
// while the compressed size counts the bytes actually stored.
bool ZipWriter::AddFile(const char* name, FileHandle file, int method, bool scramble)
{
    if (!CanAdd(name))
        return false;
    const std::string plainName = name ? name : "";
    const char* archive = m_archiveName.c_str();
    if (method != Zip::METHOD_STORED && method != Zip::METHOD_DEFLATE && method != Zip::METHOD_LZ4)
    {
        LV_ZIP_ERROR("Zip file %s: unsupported compression method %d for %s.", archive, method, plainName.c_str());
        return false;
    }
    Zip::StoredName stored = Zip::StoreName(plainName);
    // A trailing slash would make readers take the entry for a folder, so file names ending in one
    // are refused.
    if (stored.bytes.empty() || stored.bytes.size() > MAX_NAME_LENGTH || stored.bytes.back() == '/')
    {
        LV_ZIP_ERROR("Zip file %s: %s is not a valid entry name.", archive, plainName.c_str());
        return false;
    }

    // The source, whole. An in-memory file at its start is used in place.
    const uint64_t size = file.GetSize();
    std::unique_ptr<uint8_t[]> copy;
    const uint8_t* source = nullptr;
    // A handle without a memory pointer, or one not at its start, takes the copying branch. The
    // pointer is used unadjusted, which is right only at position 0.
    if (file.GetPointerConst() && file.Tell() == 0)
    {
        source = static_cast<const uint8_t*>(file.GetPointerConst());
    }
    else
    {
        copy = Allocate(size);
        if (!copy || !file.Read(copy.get(), size))
        {
            LV_ZIP_ERROR("Zip file %s: cannot read the content of %s.", archive, plainName.c_str());
            return false;
        }
        source = copy.get();
    }

    std::unique_ptr<uint8_t[]> packed;
    uint64_t packedSize = size;
    if (method == Zip::METHOD_LZ4)
    {
        // This check also keeps the casts to int below exact, since LZ4's limit is below INT_MAX.
        if (size > LZ4_MAX_INPUT_SIZE)
        {
            LV_ZIP_ERROR("Passing maximum LZ4 compression size while zipping %s", stored.bytes.c_str());
            return false;
        }
        // LZ4's worst case is size + size / 255 + 16: 1000 input bytes need room for 1000 + 3 + 16
        // = 1019.
        const int bound = LZ4_compressBound(static_cast<int>(size));
        packed = Allocate(bound);
        packedSize = 0;
        // Empty input skips the compressor and is stored as 0 bytes, so a packed size of 0 is an
        // error only when size is above 0.
        if (packed && size > 0)
        {
            const int result =
                LZ4_compress_HC(reinterpret_cast<const char*>(source), reinterpret_cast<char*>(packed.get()),
                                static_cast<int>(size), bound, LZ4_LEVEL);
            packedSize = result > 0 ? static_cast<uint64_t>(result) : 0;
        }
        if (!packed || (size > 0 && packedSize == 0))
        {
            LV_ZIP_ERROR("Zip file %s: cannot compress %s.", archive, plainName.c_str());
            return false;
        }
    }
    else if (method == Zip::METHOD_DEFLATE)
    {
        // Here 0 always means failure: even empty input gives a short, non-empty deflate stream. A
        // stored entry enters neither branch and keeps packed null and packedSize equal to size.
        packedSize = DeflateRaw(source, size, packed);
        if (packedSize == 0)
        {
            LV_ZIP_ERROR("Zip file %s: cannot compress %s.", archive, plainName.c_str());
            return false;
        }
    }

    // The zip format's CRC-32, by zlib, which works through many bytes a step: the store of a
    // large project passes here on every close.
    const uint32_t crc = uint32_t(crc32_z(crc32_z(0, Z_NULL, 0), source, size_t(size)));

    // The data as stored; scrambled after compression, so a stored source is copied first
    // when it is the caller's memory.
    uint8_t* data = packed ? packed.get() : const_cast<uint8_t*>(source);
    // The bytes behind data are modified only in this branch, and only once data points to a
    // buffer owned by this call. Without scrambling, data is merely read, so the cast above never
    // alters the caller's memory.
    if (scramble)
    {
        if (!packed && !copy)
        {
            copy = Allocate(size);
            if (!copy)
            {
                LV_ZIP_ERROR("Zip file %s: cannot read the content of %s.", archive, plainName.c_str());
                return false;
            }
            std::copy(source, source + size, copy.get());
            data = copy.get();
        }
        // From here on stored.bytes is no longer readable text; messages use plainName. The local
        // header and the directory both get this scrambled form.
        ScrambleBuffer(stored.bytes.data(), stored.bytes.size(), m_key.c_str());
        ScrambleBuffer(data, packedSize, m_key.c_str());
    }

    ZIPFileHeader local;
    local.VersionToExtract = VERSION_TO_EXTRACT;
    local.GeneralBitFlag = stored.flags | (scramble ? Zip::FLAG_SCRAMBLED : 0);
    local.CompressionMethod = static_cast<uint16_t>(method);
    local.CRC32 = crc;
    // The sentinels send readers to the ZIP64 block after the name, which carries the real 64-bit
    // sizes.
    local.CompressedSize = Zip::SENTINEL32;
    local.UncompressedSize = Zip::SENTINEL32;
    local.FilenameLength = static_cast<uint16_t>(stored.bytes.size());
    local.ExtraFieldLength = ZIPFileExtendedInformationExtraField::SIZE;
    ZIPFileExtendedInformationExtraField block;
    block.UncompressedSize = size;
    block.CompressedSize = packedSize;

    std::vector<uint8_t> head;
    Zip::ByteWriter out(head);
    local.Encode(out);
    out.Bytes(stored.bytes.data(), stored.bytes.size());
    block.Encode(out);
    // The data is written separately to avoid copying it behind the header. If only the first
    // write succeeds, the partial entry stays in the file but is never queued.
    if (!WriteBytes(head.data(), head.size()) || !WriteBytes(data, packedSize))
        return false;
    QueueEntry(local, stored.bytes, size, packedSize);
    // With a 60-byte head and 1000 data bytes, an entry at offset 0 puts the next one at 1060.
    m_offset += head.size() + packedSize;
    return true;
}

// A repeated call writes nothing and reports the first outcome. m_finished is set before any work,
// so the destructor does not retry after a failure.
bool ZipWriter::Finish()
{
    if (m_finished)
        return !m_failed;
    m_finished = true;
    if (m_failed)
        return false;

    std::vector<uint8_t> bytes;
    bytes.reserve(m_directorySize + ZIP64EndOfCD::SIZE + ZIP64EndOfCDLocator::SIZE + ZIPEndOfCD::SIZE);
    Zip::ByteWriter out(bytes);
    // The format fixes the order within a record: header, name, extra block.
    for (size_t i = 0; i < m_headers.size(); ++i)
    {
        m_headers[i].Encode(out);
        out.Bytes(m_names[i].data(), m_names[i].size());
        m_blocks[i].Encode(out);
    }

    const uint64_t count = m_headers.size();
    ZIP64EndOfCD end64;
    end64.VersionMadeBy = VERSION_MADE_BY;
    end64.VersionToExtract = VERSION_TO_EXTRACT;
    end64.NbRecordsOnThisDisk = count;
    end64.TotalNbRecords = count;
    end64.SizeOfCD = m_directorySize;
    end64.OffsetOfStartCD = m_offset;
    end64.Encode(out);

    ZIP64EndOfCDLocator locator;
    // The ZIP64 end record directly follows the directory: a directory of 300 bytes at 5000 puts
    // it at 5300.
    locator.OffsetOfEndCD = m_offset + m_directorySize;
    locator.Encode(out);

    // Counts that do not fit 16 bits say "see the ZIP64 record", as the format asks.
    ZIPEndOfCD end;
    // 12 entries are written as 12, while 70000 are capped at 65535.
    end.NbRecordsOnThisDisk = static_cast<uint16_t>(std::min<uint64_t>(count, Zip::SENTINEL16));
    end.TotalNbRecords = end.NbRecordsOnThisDisk;
    end.SizeOfCD = Zip::SENTINEL32;
    end.OffsetOfStartCD = Zip::SENTINEL32;
    end.Encode(out);

    if (!WriteBytes(bytes.data(), bytes.size()))
        return false;
    // A buffered disk file reports a full disk only when it flushes, and Flush reports
    // nothing: the file's size shows whether every byte arrived.
    m_file.Flush();
    // An absolute file position, because m_offset began at the file's own position; it can be
    // compared directly with the file size.
    const uint64_t archiveEnd =
        locator.OffsetOfEndCD + ZIP64EndOfCD::SIZE + ZIP64EndOfCDLocator::SIZE + ZIPEndOfCD::SIZE;
    if (m_file.GetSize() < archiveEnd)
    {
        LV_ZIP_ERROR("Zip file %s could not be written; the archive is incomplete.", m_archiveName.c_str());
        m_failed = true;
    }
    return !m_failed;
}
