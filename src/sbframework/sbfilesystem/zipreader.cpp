#include "sbframework/sbfilesystem/zipreader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include <lz4.h>
#include <zlib.h>

#include "misc/scrambler.h"
#include "sbframework/sbfilesystem/ziprecords.h"
#include "sbframework/sbfilesystem/diskfile.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/memoryfile.h"

namespace fs = std::filesystem;

namespace SB
{
namespace
{

// Raw deflate never expands more than about 1032 times; LZ4 blocks about 255 times. A
// declared size beyond what the stored bytes can produce is refused before allocating.
constexpr uint64_t MAX_DEFLATE_RATIO = 1032;
constexpr uint64_t MAX_LZ4_RATIO = 255;

// Splits an archive path into its components. "/" and "\" both separate; empty and "."
// components are skipped. Returns false for an absolute path or one that starts with a
// drive ("C:"). endsWithFolder is set when the text names a folder rather than a file: it
// is empty, or ends with a separator or a "." component.
bool SplitZipPath(std::string text, std::vector<std::string>& parts, bool& endsWithFolder)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    parts.clear();
    endsWithFolder = true;
    if (!text.empty() && text.front() == '/')
        return false;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        endsWithFolder = part.empty() || part == ".";
        if (!endsWithFolder)
        {
            if (parts.empty() && part.size() == 2 && part[1] == ':' &&
                std::isalpha(static_cast<unsigned char>(part[0])))
                return false;
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    return true;
}

// A single, ordinary name that stays inside the folder it is joined to.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Takes the 64-bit values whose 32-bit fields hold the sentinel from the ZIP64 block of a
// central header's extra field. A block of at least 24 bytes holds both sizes and the offset
// in that order (the layout of our writer, also for folders whose sizes are not flagged);
// a shorter one holds only the flagged values, in the format's order. False when a flagged
// value is missing or the extra field is malformed.
bool ReadZip64Values(const uint8_t* extra, size_t length, const ZIPCDFileHeader& central, uint64_t& uncompressed,
                     uint64_t& compressed, uint64_t& offset)
{
    const bool needUncompressed = central.UncompressedSize == Zip::SENTINEL32;
    const bool needCompressed = central.CompressedSize == Zip::SENTINEL32;
    const bool needOffset = central.Offset == Zip::SENTINEL32;
    if (!needUncompressed && !needCompressed && !needOffset)
        return true;

    Zip::ByteReader fields(extra, length);
    while (fields.Left() >= 4)
    {
        const uint16_t id = fields.U16();
        const uint16_t size = fields.U16();
        const uint8_t* data = fields.Take(size);
        if (!data)
            return false;
        if (id != Zip::ZIP64_EXTRA_ID)
            continue;
        Zip::ByteReader block(data, size);
        if (size >= 24)
        {
            const uint64_t u = block.U64();
            const uint64_t c = block.U64();
            const uint64_t o = block.U64();
            uncompressed = needUncompressed ? u : uncompressed;
            compressed = needCompressed ? c : compressed;
            offset = needOffset ? o : offset;
            return true;
        }
        if (needUncompressed)
            uncompressed = block.U64();
        if (needCompressed)
            compressed = block.U64();
        if (needOffset)
            offset = block.U64();
        return block.Ok();
    }
    return false;
}

// Inflates raw deflate data into exactly outSize bytes.
bool InflateRaw(const uint8_t* in, uint64_t inSize, uint8_t* out, uint64_t outSize)
{
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    uint64_t produced = 0;
    const int result = Zip::RunZlib(stream, &inflate, Z_NO_FLUSH, in, inSize, out, outSize, produced);
    inflateEnd(&stream);
    // A stream that ends early or would go on past the declared size is damaged.
    return result == Z_STREAM_END && produced == outSize;
}

} // namespace

struct ZipReader::ZipFileEntry
{
    std::string filename; // full path in the archive, UTF-8
    uint64_t offset = 0;  // absolute position of the entry's data
    ZIPFileHeader header; // the local header as read
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
};

ZipReader::ZipReader(const FileHandle& file, const char* key)
    : m_file(file), m_key(key ? key : ""), m_archiveName(file.GetPath().string())
{
    const uint64_t size = m_file.GetSize();
    if (size == 0)
        return;
    uint8_t signature[4];
    if (!ReadAt(0, signature, sizeof(signature)))
        return;
    Zip::ByteReader in(signature, sizeof(signature));
    if (in.U32() != LOCAL_HEADER)
        return;
    m_valid = true;
    ReadDirectory(size);
    m_window = std::vector<uint8_t>();
}

ZipReader::~ZipReader() = default;

int ZipReader::GetEntryCount() const
{
    return static_cast<int>(m_entries.size());
}

bool ZipReader::ReadAt(uint64_t position, void* buffer, uint64_t count) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file.Seek(position);
    return m_file.Read(buffer, count);
}

bool ZipReader::ReadAhead(uint64_t position, void* buffer, uint64_t count, uint64_t fileSize)
{
    // Local headers follow each other through the file: reading a window at a time spares
    // most of the seeks and reads of archives with many small entries.
    constexpr uint64_t WINDOW = 64 * 1024;
    if (count > WINDOW)
        return ReadAt(position, buffer, count);
    if (position < m_windowStart || position + count > m_windowStart + m_window.size())
    {
        m_window.resize(std::min(WINDOW, fileSize - position));
        m_windowStart = position;
        if (m_window.size() < count || !ReadAt(position, m_window.data(), m_window.size()))
        {
            m_window.clear();
            return false;
        }
    }
    std::memcpy(buffer, m_window.data() + (position - m_windowStart), count);
    return true;
}

bool ZipReader::FindEndRecord(uint64_t fileSize, uint64_t& endRecordPosition, ZIPEndOfCD& endRecord)
{
    if (fileSize < ZIPEndOfCD::SIZE)
        return false;
    // The record is normally the last 22 bytes; an archive comment of up to 65535 bytes may
    // follow it, so look back that far for a record whose comment ends exactly at the end.
    const uint64_t tailSize = std::min<uint64_t>(fileSize, ZIPEndOfCD::SIZE + 0xFFFF);
    std::vector<uint8_t> tail(tailSize);
    if (!ReadAt(fileSize - tailSize, tail.data(), tailSize))
        return false;
    for (size_t i = tailSize - ZIPEndOfCD::SIZE + 1; i-- > 0;)
    {
        if (tail[i] != 0x50 || tail[i + 1] != 0x4B || tail[i + 2] != 0x05 || tail[i + 3] != 0x06)
            continue;
        Zip::ByteReader in(tail.data() + i, ZIPEndOfCD::SIZE);
        endRecord.Decode(in);
        if (endRecord.FileCommentLength == tailSize - i - ZIPEndOfCD::SIZE)
        {
            endRecordPosition = fileSize - tailSize + i;
            return true;
        }
    }
    return false;
}

void ZipReader::ReadDirectory(uint64_t fileSize)
{
    const char* archive = m_archiveName.c_str();
    uint64_t endPosition = 0;
    ZIPEndOfCD end;
    if (!FindEndRecord(fileSize, endPosition, end))
    {
        LV_ZIP_ERROR("Zip file %s missing end of central directory sign.", archive);
        m_valid = false;
        return;
    }

    uint64_t count = end.TotalNbRecords;
    uint64_t directoryStart = end.OffsetOfStartCD;
    uint64_t directoryEnd = endPosition;
    bool zip64 = false;
    if (endPosition >= ZIP64EndOfCDLocator::SIZE + ZIP64EndOfCD::SIZE)
    {
        uint8_t bytes[ZIP64EndOfCD::SIZE];
        ZIP64EndOfCDLocator locator;
        locator.Sig = 0;
        if (ReadAt(endPosition - ZIP64EndOfCDLocator::SIZE, bytes, ZIP64EndOfCDLocator::SIZE))
        {
            Zip::ByteReader in(bytes, ZIP64EndOfCDLocator::SIZE);
            locator.Decode(in);
        }
        if (locator.Sig == END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN &&
            locator.OffsetOfEndCD <= endPosition - ZIP64EndOfCDLocator::SIZE - ZIP64EndOfCD::SIZE &&
            ReadAt(locator.OffsetOfEndCD, bytes, ZIP64EndOfCD::SIZE))
        {
            Zip::ByteReader in(bytes, ZIP64EndOfCD::SIZE);
            ZIP64EndOfCD end64;
            end64.Decode(in);
            if (end64.Sig == END_OF_CENTRAL_DIRECTORY_64_SIGN)
            {
                zip64 = true;
                count = end64.TotalNbRecords;
                directoryStart = end64.OffsetOfStartCD;
                directoryEnd = locator.OffsetOfEndCD;
            }
        }
    }
    if (!zip64 && end.OffsetOfStartCD == Zip::SENTINEL32)
    {
        LV_ZIP_ERROR("Zip file %s missing ZIP64 end of central directory record.", archive);
        m_valid = false;
        return;
    }
    // Every count and offset must fit the bytes that are there before anything is allocated.
    if (directoryStart > directoryEnd)
    {
        LV_ZIP_ERROR("Zip file %s has its central directory outside the file.", archive);
        m_valid = false;
        return;
    }
    if (count > (directoryEnd - directoryStart) / ZIPCDFileHeader::SIZE || count > INT_MAX)
    {
        LV_ZIP_ERROR("Zip file %s lists %llu entries, more than its central directory holds.", archive,
                     static_cast<unsigned long long>(count));
        m_valid = false;
        return;
    }
    if (count == 0)
        return;

    std::vector<uint8_t> directory(directoryEnd - directoryStart);
    if (!ReadAt(directoryStart, directory.data(), directory.size()))
    {
        LV_ZIP_ERROR("Zip file %s missing central directory file header.", archive);
        m_valid = false;
        return;
    }

    Zip::ByteReader walk(directory.data(), directory.size());
    m_entries.reserve(count);
    for (uint64_t i = 0; i < count; ++i)
    {
        ZIPCDFileHeader central;
        central.Decode(walk);
        walk.Take(central.FilenameLength);
        const uint8_t* extra = walk.Take(central.ExtraFieldLength);
        walk.Take(central.FileCommentLength);
        if (!walk.Ok())
        {
            // The directory ends inside this header: nothing after it can be read.
            LV_ZIP_ERROR("Zip file %s missing central directory file header.", archive);
            m_valid = false;
            return;
        }
        if (central.Sig != CENTRAL_DIRECTORY_FILE_HEADER)
        {
            LV_ZIP_ERROR("Zip file %s missing central directory file header.", archive);
            m_valid = false;
            continue;
        }
        uint64_t uncompressed = central.UncompressedSize;
        uint64_t compressed = central.CompressedSize;
        uint64_t offset = central.Offset;
        if (!ReadZip64Values(extra, central.ExtraFieldLength, central, uncompressed, compressed, offset))
        {
            LV_ZIP_ERROR("Zip file %s has a damaged ZIP64 block in entry %llu.", archive,
                         static_cast<unsigned long long>(i));
            m_valid = false;
            continue;
        }
        ReadEntry(offset, central.FilenameLength, compressed, uncompressed, fileSize);
    }
}

void ZipReader::ReadEntry(uint64_t localOffset, uint16_t expectedNameLength, uint64_t compressedSize,
                          uint64_t uncompressedSize, uint64_t fileSize)
{
    const char* archive = m_archiveName.c_str();
    // The local name normally has the central name's length: one read takes header and name.
    std::vector<uint8_t> raw;
    ZIPFileHeader header;
    header.Sig = 0;
    if (localOffset <= fileSize && fileSize - localOffset >= ZIPFileHeader::SIZE)
    {
        raw.resize(std::min<uint64_t>(ZIPFileHeader::SIZE + expectedNameLength, fileSize - localOffset));
        if (ReadAhead(localOffset, raw.data(), raw.size(), fileSize))
        {
            Zip::ByteReader in(raw.data(), ZIPFileHeader::SIZE);
            header.Decode(in);
        }
    }
    if (header.Sig != LOCAL_HEADER)
    {
        LV_ZIP_ERROR("Zip file %s missing local header.", archive);
        m_valid = false;
        return;
    }
    const int nameLength = static_cast<int16_t>(header.FilenameLength);
    if (nameLength <= 0)
    {
        LV_ZIP_ERROR("Zip file %s has a header with filename of length %d.", archive, nameLength);
        m_valid = false;
        return;
    }
    // The extra field (the ZIP64 block in our archives) lies between the name and the data.
    const uint64_t nameOffset = localOffset + ZIPFileHeader::SIZE;
    const uint64_t dataOffset = nameOffset + nameLength + header.ExtraFieldLength;
    std::string stored(nameLength, '\0');
    bool nameRead = false;
    if (raw.size() == ZIPFileHeader::SIZE + nameLength)
    {
        std::copy(raw.begin() + ZIPFileHeader::SIZE, raw.end(), stored.begin());
        nameRead = true;
    }
    else if (dataOffset <= fileSize)
    {
        nameRead = ReadAt(nameOffset, stored.data(), stored.size());
    }
    if (dataOffset > fileSize || !nameRead)
    {
        LV_ZIP_ERROR("Zip file %s has an entry that runs past the end of the file.", archive);
        m_valid = false;
        return;
    }
    if (header.GeneralBitFlag & Zip::FLAG_SCRAMBLED)
        ScrambleBuffer(stored.data(), stored.size(), m_key.c_str());
    const bool isFolder = stored.back() == '/' || stored.back() == '\\';
    if (isFolder)
        stored.pop_back();
    if (!isFolder && compressedSize > fileSize - dataOffset)
    {
        LV_ZIP_ERROR("Zip file %s has an entry that runs past the end of the file.", archive);
        m_valid = false;
        return;
    }
    if (stored.find('\0') != std::string::npos)
    {
        LV_ZIP_ERROR("Zip file %s has an entry with an unsafe name.", archive);
        return;
    }

    ZipFileEntry entry;
    entry.filename = Zip::LoadName(stored, header.GeneralBitFlag);
    entry.offset = dataOffset;
    entry.header = header;
    entry.compressedSize = compressedSize;
    entry.uncompressedSize = uncompressedSize;
    FileEntry(std::move(entry), isFolder);
}

void ZipReader::FileEntry(ZipFileEntry entry, bool isFolder)
{
    std::vector<std::string> parts;
    bool endsWithFolder = false;
    const bool safe = SplitZipPath(entry.filename, parts, endsWithFolder) &&
                      std::find(parts.begin(), parts.end(), "..") == parts.end() && (isFolder || !parts.empty());
    if (!safe)
    {
        // An absolute name or one with ".." would lead extraction out of its folder.
        LV_ZIP_ERROR("Zip file %s has an entry with an unsafe name: %s", m_archiveName.c_str(), entry.filename.c_str());
        return;
    }
    // Folders missing from the directory are made on the way (many tools list none), and a
    // folder listed again keeps what was filed under it.
    Directory* folder = &m_root;
    const size_t folderParts = isFolder ? parts.size() : parts.size() - 1;
    for (size_t i = 0; i < folderParts; ++i)
        folder = &folder->m_subdirectories[parts[i]];
    if (isFolder)
        return;
    // A later entry of the same path replaces the earlier one in the tree.
    folder->m_files[parts.back()] = static_cast<int>(m_entries.size());
    m_entries.push_back(std::move(entry));
}

const ZipReader::Directory* ZipReader::GetDirectory(const fs::path& path) const
{
    std::vector<std::string> parts;
    bool endsWithFolder = false;
    if (!SplitZipPath(path.string(), parts, endsWithFolder))
        return nullptr;
    const Directory* folder = &m_root;
    for (const std::string& part : parts)
    {
        const auto found = folder->m_subdirectories.find(part);
        if (found == folder->m_subdirectories.end())
            return nullptr;
        folder = &found->second;
    }
    return folder;
}

bool ZipReader::DirExists(const fs::path& path) const
{
    return GetDirectory(path) != nullptr;
}

bool ZipReader::FileExists(const fs::path& path) const
{
    return FindFile(path) >= 0;
}

int ZipReader::FindFile(const fs::path& path) const
{
    std::vector<std::string> parts;
    bool endsWithFolder = false;
    if (!SplitZipPath(path.string(), parts, endsWithFolder) || endsWithFolder)
        return -1;
    const Directory* folder = &m_root;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
    {
        const auto found = folder->m_subdirectories.find(parts[i]);
        if (found == folder->m_subdirectories.end())
            return -1;
        folder = &found->second;
    }
    const auto file = folder->m_files.find(parts.back());
    return file == folder->m_files.end() ? -1 : file->second;
}

FileHandle ZipReader::OpenFile(const fs::path& path)
{
    const int id = FindFile(path);
    return id < 0 ? FileHandle() : OpenFileById(id);
}

FileHandle ZipReader::OpenFile(const char* path)
{
    return OpenFile(fs::path(path ? path : ""));
}

FileHandle ZipReader::OpenFileById(int id)
{
    if (id < 0 || static_cast<size_t>(id) >= m_entries.size())
    {
        LV_ZIP_ERROR("Zip file %s has no ID %d to open.", m_archiveName.c_str(), id);
        return FileHandle();
    }
    const ZipFileEntry& entry = m_entries[id];
    const char* name = entry.filename.c_str();
    const uint16_t method = entry.header.CompressionMethod;
    const bool scrambled = entry.header.GeneralBitFlag & Zip::FLAG_SCRAMBLED;
    const uint64_t compressedSize = entry.compressedSize;
    const uint64_t size = entry.uncompressedSize;

    bool plausible = false;
    switch (method)
    {
    case Zip::METHOD_STORED:
        plausible = compressedSize == size;
        break;
    case Zip::METHOD_DEFLATE:
        plausible = size / MAX_DEFLATE_RATIO <= compressedSize;
        break;
    case Zip::METHOD_LZ4:
        if (size > INT_MAX)
        {
            LV_ZIP_ERROR("Passing maximum LZ4 compression size while unzipping %s", name);
            return FileHandle();
        }
        plausible = size == 0 || (compressedSize <= INT_MAX && size / MAX_LZ4_RATIO <= compressedSize);
        break;
    default:
        LV_ZIP_ERROR("file has unsupported compression method. %s", name);
        return FileHandle();
    }
    if (!plausible)
    {
        LV_ZIP_ERROR("Error decompressing %s", name);
        return FileHandle();
    }

    FileHandle result(new MemoryFileCopy(nullptr, size), fs::path(entry.filename));
    if (!result.Valid())
    {
        LV_ZIP_ERROR("Error decompressing %s", name);
        return FileHandle();
    }
    auto* content = static_cast<uint8_t*>(result.GetPointer());
    if (size == 0 && method == Zip::METHOD_LZ4)
        return result;

    if (method == Zip::METHOD_STORED)
    {
        if (!ReadAt(entry.offset, content, size))
        {
            LV_ZIP_ERROR("Error decompressing %s", name);
            return FileHandle();
        }
        if (scrambled)
            ScrambleBuffer(content, size, m_key.c_str());
        return result;
    }

    // Within the file's size, checked when the directory was read; left uninitialised, as
    // the read fills it.
    const std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[compressedSize > 0 ? compressedSize : 1]);
    if (!packed || !ReadAt(entry.offset, packed.get(), compressedSize))
    {
        LV_ZIP_ERROR("Error decompressing %s", name);
        return FileHandle();
    }
    // The writer scrambles after compressing, so unscramble first.
    if (scrambled)
        ScrambleBuffer(packed.get(), compressedSize, m_key.c_str());
    const bool decoded =
        method == Zip::METHOD_DEFLATE
            ? InflateRaw(packed.get(), compressedSize, content, size)
            : LZ4_decompress_safe(reinterpret_cast<const char*>(packed.get()), reinterpret_cast<char*>(content),
                                  static_cast<int>(compressedSize), static_cast<int>(size)) == static_cast<int>(size);
    if (!decoded)
    {
        LV_ZIP_ERROR("Error decompressing %s", name);
        return FileHandle();
    }
    return result;
}

bool ZipReader::UnzipTo(const fs::path& folder)
{
    return UnzipFolder(m_root, folder);
}

bool ZipReader::UnzipFolder(const Directory& directory, const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder, error))
    {
        LV_ZIP_ERROR("Zip file %s cannot create the folder %s", m_archiveName.c_str(), folder.c_str());
        return false;
    }
    bool complete = true;
    for (const auto& [name, id] : directory.m_files)
    {
        // The tree holds no such names; checked again because this writes to disk.
        if (!IsPlainName(name))
        {
            complete = false;
            continue;
        }
        const FileHandle entry = OpenFileById(id);
        if (!entry.Valid())
        {
            complete = false;
            continue;
        }
        const fs::path target = folder / fs::path(name);
        std::string failure;
        if (!FileSystem::ReplaceWhole(target, Location::WorkingDir, entry.GetPointerConst(), size_t(entry.GetSize()),
                                      &failure))
        {
            LV_ZIP_ERROR("Zip file %s cannot write %s: %s", m_archiveName.c_str(), target.c_str(), failure.c_str());
            complete = false;
        }
    }
    for (const auto& [name, subdirectory] : directory.m_subdirectories)
    {
        if (!IsPlainName(name))
        {
            complete = false;
            continue;
        }
        complete = UnzipFolder(subdirectory, folder / fs::path(name)) && complete;
    }
    return complete;
}

} // namespace SB
