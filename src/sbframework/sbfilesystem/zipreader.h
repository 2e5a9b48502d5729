#pragma once
// SB::ZipReader gives read access to a zip archive held in an SB::FileHandle: the resource
// archive "data.sb", projects' metadata archives, imported slide shows. The constructor reads
// the archive's directory once into a tree of folders and files; afterwards the reader answers
// path questions and opens entries as independent in-memory files, decoded whole (stored,
// raw deflate or one LZ4 block, optionally scrambled with the reader's key).
//
// Entry names in the tree are the engine's UTF-8 text, compared byte by byte (case matters).
// Requested paths may separate their components with "/" or "\". Names that would leave the
// archive's folder (an absolute name, a ".." component, a drive) are refused when the
// directory is read, so no lookup or extraction ever reaches them.
//
// Thread safety: the tree and the entry list never change after construction, so lookups
// need no lock. OpenFile, OpenFileById and UnzipTo may be called from several threads at
// once: every positioned read of the shared archive file happens under the reader's mutex,
// decoding runs outside it. The archive's file must stay open as long as the reader lives,
// and no one else may move its position while a reader uses it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sbframework/sbfilesystem/filehandle.h"

namespace SB
{

struct ZIPEndOfCD;

class ZipReader
{
public:
    // One folder of the archive. Keys are UTF-8 names, ordered byte by byte.
    struct Directory
    {
        std::map<std::string, Directory> m_subdirectories;
        std::map<std::string, int> m_files; // name -> index into the entry list
    };

    // Keeps a share of the file and a copy of the key (null means the empty key) and reads
    // the archive's directory. A file that is empty or does not begin with a local header
    // gives an invalid reader silently; a damaged directory is logged and leaves the reader
    // invalid with whatever part of the tree could be read.
    explicit ZipReader(const FileHandle& file, const char* key = "");
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool IsValid() const { return m_valid; }

    // The entry at that path as a new in-memory file whose path is the entry's name; an
    // empty handle when there is no such file or it cannot be decoded.
    FileHandle OpenFile(const std::filesystem::path& path);
    FileHandle OpenFile(const char* path);
    // The same for entry number id of the entry list (directory order, files only).
    FileHandle OpenFileById(int id);

    // A file of that name is filed in the folder named by the path's parent.
    bool FileExists(const std::filesystem::path& path) const;
    bool DirExists(const std::filesystem::path& path) const;
    // The folder at that path (the root for an empty path), owned by the reader; null when
    // there is none or the path is absolute. A trailing separator or "." names the folder.
    const Directory* GetDirectory(const std::filesystem::path& path) const;

    // The archive's own path (the one stored in its handle).
    std::filesystem::path GetFilePath() const { return m_file.GetPath(); }

    // Writes every file of the archive below folder, creating it and the sub-folders,
    // replacing files of the same names. An entry that cannot be decoded or written is
    // logged and skipped. Returns whether every file was written.
    bool UnzipTo(const std::filesystem::path& folder);

    // Number of file entries in the entry list.
    int GetEntryCount() const;

private:
    struct ZipFileEntry; // one file entry: its name, where its data lies, its local header

    void ReadDirectory(uint64_t fileSize);
    bool FindEndRecord(uint64_t fileSize, uint64_t& endRecordPosition, ZIPEndOfCD& endRecord);
    // Reads the local header of one entry and files it in the tree.
    void ReadEntry(uint64_t localOffset, uint16_t expectedNameLength, uint64_t compressedSize,
                   uint64_t uncompressedSize, uint64_t fileSize);
    void FileEntry(ZipFileEntry entry, bool isFolder);
    // Index of the file at path, or -1.
    int FindFile(const std::filesystem::path& path) const;
    // Reads count bytes at position under the mutex.
    bool ReadAt(uint64_t position, void* buffer, uint64_t count) const;
    // The same through a read-ahead window; for the directory pass of the constructor.
    bool ReadAhead(uint64_t position, void* buffer, uint64_t count, uint64_t fileSize);
    bool UnzipFolder(const Directory& directory, const std::filesystem::path& folder);

    FileHandle m_file;
    std::string m_key;
    std::string m_archiveName; // the archive's path, for messages
    Directory m_root;
    std::vector<ZipFileEntry> m_entries;
    std::vector<uint8_t> m_window; // read-ahead of the directory pass, then released
    uint64_t m_windowStart = 0;
    mutable std::mutex m_mutex;
    bool m_valid = false;
};

using ZipReaderPtr = std::shared_ptr<ZipReader>;

} // namespace SB
