/*
 * Writes narration files and reads them back, checking the whole layout before any field is
 * filled. Both readers go through ReadChecked, which runs CheckNarrationFile, deserialises from
 * the same position and rewinds the two embedded files. The checks return an empty text for a
 * sound record and otherwise describe the fault. CheckNarrationStream looks inside a recording's
 * own stream and is not part of reading, so whoever needs it calls it separately.
 */
#include "narration/narrationfile.h"

#include <cmath>
#include <cstdio>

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
    // The view points into the caller's string, which must stay alive and unchanged while the
    // handle or a copy of it is in use.
    return SB::FileHandle(new MemoryFileNoCopy(static_cast<const void*>(bytes.data()), bytes.size()),
                          std::filesystem::path());
}

std::string CheckNarrationFile(SB::FileHandle file)
{
    // The position is restored at the end, because ReadChecked deserialises from the same handle
    // afterwards.
    const uint64_t start = file.Tell();
    StoredRecordCheck check(file);
    const uint16_t version = check.U16("format version");
    // Tested only after a successful read, so that a file too short for its version is reported as
    // such.
    if (check.Ok() && version > NARRATION_FILE_VERSION)
        check.Fail("format version " + std::to_string(version) + " is newer than this program reads");
    // These steps follow the field order of Serialise and Deserialise below; a field added there
    // needs its step here, or sound files are refused.
    check.U32("build number");
    check.StringList("project names");
    check.StringList("supplementary file names");
    check.I32("duration");
    check.Blob("recording");
    check.RasterBlob("preview");
    // The record must reach exactly to the end of the file; even one extra byte is a fault.
    if (check.Ok() && check.Left() != 0)
        check.Fail(std::to_string(check.Left()) + " bytes follow the record");
    file.Seek(start);
    return check.GetError();
}

std::string CheckNarrationFileBytes(const std::string& bytes)
{
    return CheckNarrationFile(ViewOfBytes(bytes));
}

std::string CheckNarrationStream(SB::FileHandle stream, int32_t durationSeconds)
{
    // No stream at all counts as no fault.
    if (!stream.Valid())
        return "";
    if (durationSeconds < 0)
        return "the declared duration of " + std::to_string(durationSeconds) + " s is negative";
    // The recorder keeps whole seconds of its clock: the last records may come up to a second
    // after the declared duration.
    const double latest = double(durationSeconds) + 1.0;
    // The check covers the stream from byte 0 whatever the caller's position, which is put back
    // afterwards.
    const uint64_t start = stream.Tell();
    stream.Seek(0);
    char fault[256] = {};
    // Stops at the first fault, since later record positions depend on the sizes before them. An
    // empty stream passes.
    for (uint64_t index = 0; fault[0] == '\0' && stream.Tell() < stream.GetSize(); ++index)
    {
        // A record is an 8-byte time, a 4-byte size and that many bytes: with size 20 it takes 32
        // bytes, and the next one starts 32 further on.
        const unsigned long long at = stream.Tell();
        double time = 0.0;
        uint32_t size = 0;
        if (stream.BytesLeft() < sizeof(time) + sizeof(size) || !stream.ReadDouble(time) || !stream.ReadUInt(size))
            std::snprintf(fault, sizeof(fault), "record %llu at byte %llu is cut short", (unsigned long long)index, at);
        else if (!std::isfinite(time))
            std::snprintf(fault, sizeof(fault), "record %llu at byte %llu has no finite time (%g)",
                          (unsigned long long)index, at, time);
        else if (time < 0.0)
            std::snprintf(fault, sizeof(fault), "record %llu at byte %llu has a negative time (%g s)",
                          (unsigned long long)index, at, time);
        else if (time > latest)
            std::snprintf(fault, sizeof(fault), "record %llu at byte %llu comes at %g s, after the declared duration of %d s",
                          (unsigned long long)index, at, time, durationSeconds);
        else if (size > stream.BytesLeft())
            std::snprintf(fault, sizeof(fault), "record %llu at byte %llu holds %u bytes, more than the %llu left in the stream",
                          (unsigned long long)index, at, size, (unsigned long long)stream.BytesLeft());
        else
            stream.Seek(stream.Tell() + size);
    }
    stream.Seek(start);
    return fault;
}

namespace
{

// Checks the file whole, then reads it from its position into record.
bool ReadChecked(SB::FileHandle file, NarrationFile& record, std::string& error)
{
    // On a fault the record is left untouched.
    error = CheckNarrationFile(file);
    if (!error.empty())
        return false;
    SB::Deserialise(file, record);
    // Deserialising need not leave the embedded files at their start, where callers expect to
    // begin reading.
    record.narration.recording.Seek(0);
    record.preview.Seek(0);
    return true;
}

} // namespace

bool ReadNarrationFileBytes(const std::string& bytes, NarrationFile& record, std::string* error)
{
    std::string fault;
    const bool read = ReadChecked(ViewOfBytes(bytes), record, fault);
    // Written on success too, so an earlier message in the caller's string is cleared.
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
    // This order is the file format: Deserialise reads the same sequence, and no field carries a
    // tag that would reveal a mismatch.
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
