#pragma once
// PresentationFile is the record a presentation file (".lvp") holds: a header (format
// version, build number, title, author, creation date, description), tags, a preview picture
// (a serialised Raster, or empty), the projects it shows, the supplementary files it carries
// (bytes in memory) and its narrations (recording and, from format version 2, thumbnail).
// docs/presentation-file.md gives the byte layout.
//
// Reading trusts nothing in the file (presentations come from other machines): Read first
// walks the whole record (StoredRecordCheck), comparing every count, string length and blob
// length with the bytes present and checking that the preview and thumbnails are empty or
// one picture each; a damaged file is refused as a whole and logged with its path.
//
// Thread safety: none; one thread uses a record and its handles at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "sbframework/sbfilesystem/filehandle.h"

class PresentationFile
{
public:
    struct PresentationFileHeader
    {
        uint16_t formatVersion = 0;
        uint32_t minBuildNumber = 0;
        std::string title;
        std::string author;
        std::string creationDateString;
        std::string description;
    };
    struct NarrationProject
    {
        std::string name;
        std::string hash;
        std::string url;
    };
    struct SupplementaryFile
    {
        SupplementaryFile();
        std::string name;
        int32_t format = 0;
        SB::FileHandle file;
    };
    struct Narration
    {
        Narration();
        std::string narrationName;
        int32_t narrationDurationSeconds = 0;
        SB::FileHandle narrationRecording;
        SB::FileHandle narrationThumbnail;
    };

    // Empty strings and lists; the preview is a new, empty in-memory file; version 0.
    PresentationFile();

    // Reads every field from the handle's position to the end of its file (see the layout);
    // the preview is written into the existing preview file from its start (a zero length
    // leaves it as it was). A damaged file is refused: false, the record unchanged, and
    // "Refused presentation file '<path>': <fault>" logged at error level.
    bool Read(SB::FileHandle file);
    // Checks that the file, from its position to its end, holds exactly one record; "" when it
    // does, else the first fault. The position is left where it was.
    static std::string Check(SB::FileHandle file);
    static std::string CheckBytes(const std::string& bytes);
    // Writes every field; thumbnails only from format version 2.
    void Write(SB::FileHandle file) const;
    // Builds a version-2 record of the values, dated now (UTC), and writes it to
    // "presentation/<title>.lvp" in ProgramData. Returns whether it was written; a title that
    // is not a plain file name is refused.
    static bool Save(const std::string& title, const std::string& author, const std::string& description,
                     uint32_t minBuildNumber, const std::vector<NarrationProject>& projects,
                     const std::vector<SupplementaryFile>& files, const std::vector<Narration>& narrations);
    // The record's bytes, as a file holds them.
    std::string ToBytes() const;
    // The current time in UTC as a creation date, "%Y-%m-%dT%TZ".
    static std::string CurrentDateString();

    PresentationFileHeader header;
    std::vector<std::string> tags;
    SB::FileHandle preview;
    std::vector<NarrationProject> projects;
    std::vector<SupplementaryFile> files;
    std::vector<Narration> narrations;

private:
    void ReadFields(SB::FileHandle file);
};
