/*
 * Turns a presentation record into bytes and back, field by field in one fixed order. Reading
 * takes two passes over the same bytes: Check walks the record without storing anything and puts
 * the position back, then ReadFields fills the members. Write produces the same layout, and Save
 * builds a fresh record and passes its bytes to a checked file write. Check, ReadFields and Write
 * each spell out the field order, so a change to the layout has to be made in all three.
 */
#include "presentations/presentationfile.h"

#include <ctime>
#include <filesystem>

#include "narration/narrationfile.h"
#include "narration/storedrecordcheck.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sblog.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbserialise.h"

namespace
{

// The fewest bytes one list element takes on disk, to bound a stored count.
constexpr uint64_t kMinProjectBytes = 12;
// An empty name still takes its 4-byte length, the format takes 4 bytes and an empty blob its
// 8-byte length.
constexpr uint64_t kMinFileBytes = 4 + 4 + 8;
constexpr uint64_t kMinNarrationBytes = 4 + 4 + 8;

// Reads a stored count, then lets readOne fill that many elements in place. When the count is
// refused, the list keeps its old contents. Clearing before resizing makes every element newly
// constructed, so file handles come from the element's constructor and no old value survives.
template <typename T, typename ReadOne> void ReadList(SB::FileHandle& file, std::vector<T>& list, uint64_t minBytes,
                                                      ReadOne readOne)
{
    int32_t count = 0;
    if (!SB::Detail::ReadCount(file, count, minBytes))
        return;
    list.clear();
    list.resize(size_t(count));
    for (T& element : list)
        readOne(element);
}

} // namespace

std::string PresentationFile::CurrentDateString()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the caller's own struct, unlike gmtime, whose shared static result another
    // thread could overwrite.
    gmtime_r(&now, &utc);
    char text[64] = {};
    // A four-digit year gives 20 characters, well inside the 64-byte buffer.
    std::strftime(text, sizeof(text), "%Y-%m-%dT%TZ", &utc);
    return text;
}

// Each element starts with its own in-memory file, because deserialising a blob writes into a
// handle that already exists.
PresentationFile::SupplementaryFile::SupplementaryFile() : file(NewMemoryFileHandle()) {}

PresentationFile::Narration::Narration()
    : narrationRecording(NewMemoryFileHandle()), narrationThumbnail(NewMemoryFileHandle())
{
}

PresentationFile::PresentationFile() : preview(NewMemoryFileHandle()) {}

std::string PresentationFile::CheckBytes(const std::string& bytes)
{
    return Check(ViewOfBytes(bytes));
}

// Walks the record in stored order, keeping only the values that steer the walk: the version and
// the three counts. The loops test Ok() so that a fault ends them at once instead of running
// through the rest of a large count.
std::string PresentationFile::Check(SB::FileHandle file)
{
    const uint64_t start = file.Tell();
    StoredRecordCheck check(file);
    const uint16_t version = check.U16("format version");
    check.U32("build number");
    for (const char* field : {"title", "author", "creation date", "description"})
        check.String(field);
    check.StringList("tags");
    check.RasterBlob("preview");
    const int32_t projectCount = check.Count("projects", kMinProjectBytes);
    for (int32_t i = 0; i < projectCount && check.Ok(); ++i)
        for (const char* field : {"project name", "project hash", "project address"})
            check.String(field);
    const int32_t fileCount = check.Count("files", kMinFileBytes);
    for (int32_t i = 0; i < fileCount && check.Ok(); ++i)
    {
        check.String("file name");
        check.I32("file format");
        check.Blob("file");
    }
    // Any version from 2 upwards is taken to carry thumbnails, the same test that ReadFields and
    // Write make.
    const bool thumbnails = version >= 2;
    // The thumbnail's length adds 8 bytes, so a narration takes at least 24 bytes from version 2
    // and 16 before it.
    const int32_t narrationCount = check.Count("narrations", kMinNarrationBytes + (thumbnails ? 8 : 0));
    for (int32_t i = 0; i < narrationCount && check.Ok(); ++i)
    {
        check.String("narration name");
        check.I32("narration duration");
        check.Blob("narration recording");
        if (thumbnails)
            check.RasterBlob("narration thumbnail");
    }
    // Leftover bytes count as a fault only when nothing failed earlier, so the first fault is the
    // one reported.
    if (check.Ok() && check.Left() != 0)
        check.Fail(std::to_string(check.Left()) + " bytes follow the record");
    // Read parses from this same handle next, so the position must return to the start of the
    // record, after a fault as well.
    file.Seek(start);
    return check.GetError();
}

bool PresentationFile::Read(SB::FileHandle file)
{
    // The full check runs before any member is touched; this is what leaves the record unchanged
    // on refusal.
    const std::string fault = Check(file);
    if (!fault.empty())
    {
        Print(LOG_ERROR, "Refused presentation file '%s': %s", file.GetPath().string().c_str(), fault.c_str());
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        return false;
    }
    ReadFields(file);
    return true;
}

// Expects a record that Check has accepted, with the handle at its start. The version is read
// first because it decides whether the narrations further on have thumbnails.
void PresentationFile::ReadFields(SB::FileHandle file)
{
    SB::Deserialise(file, header.formatVersion);
    SB::Deserialise(file, header.minBuildNumber);
    SB::Deserialise(file, header.title);
    SB::Deserialise(file, header.author);
    SB::Deserialise(file, header.creationDateString);
    SB::Deserialise(file, header.description);
    SB::Deserialise(file, tags);
    SB::Deserialise(file, preview);
    ReadList(file, projects, kMinProjectBytes, [&](NarrationProject& project) {
        SB::Deserialise(file, project.name);
        SB::Deserialise(file, project.hash);
        SB::Deserialise(file, project.url);
    });
    ReadList(file, files, kMinFileBytes, [&](SupplementaryFile& supplementary) {
        SB::Deserialise(file, supplementary.name);
        SB::Deserialise(file, supplementary.format);
        SB::Deserialise(file, supplementary.file);
    });
    const bool thumbnails = header.formatVersion >= 2;
    // The smaller bound without the thumbnail serves both versions here, since Check has already
    // applied the stricter one.
    ReadList(file, narrations, kMinNarrationBytes, [&](Narration& narration) {
        SB::Deserialise(file, narration.narrationName);
        SB::Deserialise(file, narration.narrationDurationSeconds);
        SB::Deserialise(file, narration.narrationRecording);
        if (thumbnails)
            SB::Deserialise(file, narration.narrationThumbnail);
    });
}

// The header's own version selects the layout. A default record has version 0, so its thumbnails
// are left out unless the caller sets version 2 or later first.
void PresentationFile::Write(SB::FileHandle file) const
{
    SB::Serialise(file, header.formatVersion);
    SB::Serialise(file, header.minBuildNumber);
    SB::Serialise(file, header.title);
    SB::Serialise(file, header.author);
    SB::Serialise(file, header.creationDateString);
    SB::Serialise(file, header.description);
    SB::Serialise(file, tags);
    SB::Serialise(file, preview);
    SB::Detail::WriteCount(file, projects.size());
    for (const NarrationProject& project : projects)
    {
        SB::Serialise(file, project.name);
        SB::Serialise(file, project.hash);
        SB::Serialise(file, project.url);
    }
    SB::Detail::WriteCount(file, files.size());
    for (const SupplementaryFile& supplementary : files)
    {
        SB::Serialise(file, supplementary.name);
        SB::Serialise(file, supplementary.format);
        SB::Serialise(file, supplementary.file);
    }
    SB::Detail::WriteCount(file, narrations.size());
    for (const Narration& narration : narrations)
    {
        SB::Serialise(file, narration.narrationName);
        SB::Serialise(file, narration.narrationDurationSeconds);
        SB::Serialise(file, narration.narrationRecording);
        if (header.formatVersion >= 2)
            SB::Serialise(file, narration.narrationThumbnail);
    }
}

std::string PresentationFile::ToBytes() const
{
    SB::FileHandle memory = NewMemoryFileHandle();
    Write(memory);
    return memory.ReadWholeFile();
}

// Tags and preview are not among the parameters, so a saved file has an empty tag list and an
// empty preview.
bool PresentationFile::Save(const std::string& title, const std::string& author, const std::string& description,
                            uint32_t minBuildNumber, const std::vector<NarrationProject>& projects,
                            const std::vector<SupplementaryFile>& files, const std::vector<Narration>& narrations)
{
    // The title becomes one file name inside the presentation folder, never a path.
    if (!SB::IsPlainFileName(title))
        return false;
    PresentationFile record;
    // Version 2 must be set before ToBytes runs, or Write would drop the thumbnails.
    record.header.formatVersion = 2;
    record.header.minBuildNumber = minBuildNumber;
    record.header.title = title;
    record.header.author = author;
    record.header.description = description;
    record.header.creationDateString = CurrentDateString();
    record.projects = projects;
    record.files = files;
    record.narrations = narrations;
    return SB::WriteFileChecked(std::filesystem::path("presentation") / (title + ".lvp"), SB::Location::ProgramData,
                                record.ToBytes(), "presentation file");
}
