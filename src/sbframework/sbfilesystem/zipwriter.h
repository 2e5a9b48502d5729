#pragma once
// ZipWriter writes a zip archive front to back into an SB::FileHandle opened for writing on
// a new, empty file: projects' metadata archives, exported slide shows, upload packages and
// the resource archive built by lumivox-packresources. Each entry is written at once (local
// header, name, data); its central header waits in memory until Finish (or the destructor)
// writes the central directory and the ZIP64 and classic end records. Every archive uses the
// ZIP64 records whatever its size; SB::ZipReader reads exactly this layout, and so do other
// zip tools for stored and deflated entries. docs/zip-archives.md describes the layout.
//
// Failure: each Add* and Finish report whether their bytes reached the file. After the first
// failed write the writer stops writing, so the archive has no central directory and every
// reader refuses it instead of taking a truncated archive for a complete one. An entry that
// is refused before anything is written (unknown method, unreadable source, name too long)
// leaves the archive intact.
//
// Thread safety: none; one thread uses a writer at a time.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/ziprecords.h"

class ZipWriter
{
public:
    // Keeps a share of the file and a copy of the key (null means the empty key); writes
    // nothing yet. REQUIRES: file is open for writing and positioned at its (empty) start.
    explicit ZipWriter(const SB::FileHandle& file, const char* key = "");
    // Finishes the archive unless Finish ran already, then lets the file go.
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Writes a folder entry. name is the folder's path in the archive (UTF-8); a trailing
    // "/" is added when missing. Add a folder after the folders that contain it.
    bool AddDirectory(const char* name, bool scramble = false);

    // Writes a file entry holding the whole content of file, read from its current position
    // (pass handles positioned at their start). name is the entry's full path in the archive
    // with "/" separators, UTF-8. method is 0 (stored), 8 (raw deflate, level 9) or 30 (one
    // LZ4 block, high compression level 9; at most LZ4_MAX_INPUT_SIZE bytes). With scramble
    // the stored name and data are XORed with the key's stream (data after compression).
    bool AddFile(const char* name, SB::FileHandle file, int method, bool scramble = false);
    bool AddFile(const std::string& name, SB::FileHandle file, int method, bool scramble = false);
    bool AddFile(const std::filesystem::path& name, SB::FileHandle file, int method, bool scramble = false);

    // Writes the central directory and the end records and flushes the file. Returns whether
    // every byte of the archive was written. Later Add* calls fail.
    bool Finish();

    // No write has failed so far.
    bool IsGood() const { return !m_failed; }
    size_t GetEntryCount() const { return m_headers.size(); }

private:
    bool CanAdd(const char* name);
    // Builds the central header of an entry whose local header starts at the running offset.
    SB::ZIPCDFileHeader& QueueEntry(const SB::ZIPFileHeader& local, const std::string& storedName,
                                    uint64_t uncompressedSize, uint64_t compressedSize);
    // Writes count bytes; the first failure is logged and stops all later writing.
    bool WriteBytes(const void* data, uint64_t count);

    SB::FileHandle m_file;
    std::string m_key;
    std::string m_archiveName; // for messages
    uint64_t m_offset = 0;     // position of the next local header, later of the directory
    uint64_t m_directorySize = 0;
    std::vector<SB::ZIPCDFileHeader> m_headers;
    std::vector<SB::ZIPFileCDExtendedInformationExtraField> m_blocks;
    std::vector<std::string> m_names; // as stored (scrambled where the entry is)
    bool m_failed = false;
    bool m_finished = false;
};
