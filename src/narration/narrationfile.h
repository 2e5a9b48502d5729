#pragma once
// NarrationFile is the record a narration file (".lvn") holds: a header, the projects and
// supplemental files the narration needs, its duration, the recorded stream and a thumbnail.
// docs/narration-file.md gives the byte layout. The recorded stream belongs to the narration
// player and is carried here as opaque bytes; the thumbnail is a serialised Raster, or empty.
//
// The record is a value: copies share the recording's and the preview's files (an
// SB::FileHandle shares its file), so a copy handed to a writer writes the same bytes.
//
// Reading trusts nothing in the file: every count, string length and blob length is checked
// against the bytes left before anything is allocated; a failed read is reported as "IO
// Error" by the serialisation, leaves the field as it was (a length counts as 0) and reading
// goes on, so a damaged file yields a partial record, never a crash or a huge allocation.
// Files are read through ReadNarrationFileBytes, which checks the whole record first
// (StoredRecordCheck) and refuses a damaged file, or one of a newer format, as a whole.
//
// Thread safety: none; one thread uses a record and its handles at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "sbframework/sbfilesystem/filehandle.h"

class NarrationFile
{
public:
    struct NarrationFileHeader
    {
        uint16_t formatVersion = 1;
        uint32_t minBuildNumber = 0;
    };
    struct Narration
    {
        // The recording is a new, empty growable in-memory file.
        Narration();
        int32_t narrationDurationSeconds = 0;
        SB::FileHandle recording;
    };

    // Empty lists; recording and preview are new, empty in-memory files.
    NarrationFile();
    ~NarrationFile();

    NarrationFileHeader header;
    std::vector<std::string> projectNames;
    std::vector<std::string> supplementaryFilePaths;
    Narration narration;
    SB::FileHandle preview;
};

namespace SB
{
// Writes the record at the handle's position.
void Serialise(FileHandle file, const NarrationFile& record);
// Reads a record at the handle's position into record (pass a freshly constructed one: its
// files are written from their start, never truncated).
void Deserialise(FileHandle file, NarrationFile& record);
} // namespace SB

// A new, empty growable in-memory file behind a handle with an empty path (the blobs of
// narration and presentation records).
SB::FileHandle NewMemoryFileHandle();
// The record's bytes, as a file holds them.
std::string NarrationFileBytes(const NarrationFile& record);
// The highest format version this program reads.
constexpr uint16_t NARRATION_FILE_VERSION = 1;
// Checks that the file, from its position to its end, holds exactly one record of a known
// version: every count and length fits in the bytes present, the preview is empty or one
// picture, nothing follows. Returns "" when it does, else the first fault; the position is
// left where it was. The bytes' form checks a record held in memory.
std::string CheckNarrationFile(SB::FileHandle file);
std::string CheckNarrationFileBytes(const std::string& bytes);
// Checks the bytes, then reads them into record (pass a freshly constructed one). False,
// record untouched and *error (when given) set, when the check fails.
bool ReadNarrationFileBytes(const std::string& bytes, NarrationFile& record, std::string* error = nullptr);
// Reads the file from its position to its end the same way; a refused file is logged at error
// level as "Refused narration file '<path>': <fault>".
bool ReadNarrationFile(SB::FileHandle file, NarrationFile& record);
// Checks a recorded stream (docs/narration-file.md) before it is played, from its start to its
// end: every record is whole (time, size and the items its size claims, none passing the end)
// and its time is a number of seconds from 0 up to the declared duration (written in whole
// seconds, cut down, so up to a second more); the declared duration is not negative. A time
// that is no number, or that never comes while the narration plays, would leave playback
// waiting for it for good. Returns "" when the stream passes, else the first fault, naming the
// record and its byte offset; the position is left where it was. An invalid handle passes (an
// absent stream is played as not found).
std::string CheckNarrationStream(SB::FileHandle stream, int32_t durationSeconds);
// A read-only file over the bytes (which must outlive it).
SB::FileHandle ViewOfBytes(const std::string& bytes);
