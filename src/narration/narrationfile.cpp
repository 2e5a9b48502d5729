#include "narration/narrationfile.h"

#include "sbframework/sbfilesystem/memoryfile.h"
#include "narration/storedrecordcheck.h"
#include "sbframework/sblog.h"
#include "sbframework/sbserialise.h"

SB::FileHandle NewMemoryFileHandle()
{
    return SB::FileHandle(new MemoryFileAppenable(), std::filesystem::path());
}

NarrationFile::Narration::Narration() : recording(NewMemoryFileHandle()) {}

NarrationFile::NarrationFile() : preview(NewMemoryFileHandle()) {}

NarrationFile::~NarrationFile() = default;

std::string NarrationFileBytes(const NarrationFile& record)
{
    SB::FileHandle memory = NewMemoryFileHandle();
    SB::Serialise(memory, record);
    return memory.ReadWholeFile();
}

SB::FileHandle ViewOfBytes(const std::string& bytes)
{
    return SB::FileHandle(new MemoryFileNoCopy(static_cast<const void*>(bytes.data()), bytes.size()),
                          std::filesystem::path());
}

std::string CheckNarrationFile(SB::FileHandle file)
{
    const uint64_t start = file.Tell();
    StoredRecordCheck check(file);
    const uint16_t version = check.U16("format version");
    if (check.Ok() && version > NARRATION_FILE_VERSION)
        check.Fail("format version " + std::to_string(version) + " is newer than this program reads");
    check.U32("build number");
    check.StringList("project names");
    check.StringList("supplementary file names");
    check.I32("duration");
    check.Blob("recording");
    check.RasterBlob("preview");
    if (check.Ok() && check.Left() != 0)
        check.Fail(std::to_string(check.Left()) + " bytes follow the record");
    file.Seek(start);
    return check.GetError();
}

std::string CheckNarrationFileBytes(const std::string& bytes)
{
    return CheckNarrationFile(ViewOfBytes(bytes));
}

namespace
{

// Checks the file whole, then reads it from its position into record.
bool ReadChecked(SB::FileHandle file, NarrationFile& record, std::string& error)
{
    error = CheckNarrationFile(file);
    if (!error.empty())
        return false;
    SB::Deserialise(file, record);
    record.narration.recording.Seek(0);
    record.preview.Seek(0);
    return true;
}

} // namespace

bool ReadNarrationFileBytes(const std::string& bytes, NarrationFile& record, std::string* error)
{
    std::string fault;
    const bool read = ReadChecked(ViewOfBytes(bytes), record, fault);
    if (error != nullptr)
        *error = fault;
    return read;
}

bool ReadNarrationFile(SB::FileHandle file, NarrationFile& record)
{
    std::string error;
    if (ReadChecked(file, record, error))
        return true;
    Print(LOG_ERROR, "Refused narration file '%s': %s", file.GetPath().string().c_str(), error.c_str());
    PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
    return false;
}

namespace SB
{

void Serialise(FileHandle file, const NarrationFile& record)
{
    Serialise(file, record.header.formatVersion);
    Serialise(file, record.header.minBuildNumber);
    Serialise(file, record.projectNames);
    Serialise(file, record.supplementaryFilePaths);
    Serialise(file, record.narration.narrationDurationSeconds);
    Serialise(file, record.narration.recording);
    Serialise(file, record.preview);
}

void Deserialise(FileHandle file, NarrationFile& record)
{
    Deserialise(file, record.header.formatVersion);
    Deserialise(file, record.header.minBuildNumber);
    Deserialise(file, record.projectNames);
    Deserialise(file, record.supplementaryFilePaths);
    Deserialise(file, record.narration.narrationDurationSeconds);
    Deserialise(file, record.narration.recording);
    Deserialise(file, record.preview);
}

} // namespace SB
