#include "narration/narrationfile.h"

#include "sbframework/sbfilesystem/memoryfile.h"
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
