#include "narration/narrationplayer.h"

#include "narration/narrationfile.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbfilesystem/checkedwrite.h"

NarrationPlayer::NarrationPlayer() = default;
NarrationPlayer::~NarrationPlayer() = default;

void NarrationPlayer::InjectDB(const ProjectIO::DBAccessor& accessor)
{
    m_accessor = std::make_unique<ProjectIO::DBAccessor>(accessor);
}

bool NarrationPlayer::IsInPlayback() const
{
    return m_state == STATE_PLAYING || m_state == STATE_PAUSED;
}

void NarrationPlayer::RequireSupplementalFile(const std::string& name)
{
    if (!name.empty())
        m_requiredSupplementalFiles.insert(name);
}

bool NarrationPlayer::BuildNarrationFile(uint32_t minBuildNumber, const std::string& name, SB::FileHandle recording,
                                         int32_t narrationDurationSeconds,
                                         const std::vector<std::string>& projectNames,
                                         const std::vector<std::string>& supplementaryFilePaths,
                                         SB::FileHandle preview)
{
    // The name becomes one file name inside the narration folder, never a path.
    if (!SB::IsPlainFileName(name))
        return false;
    NarrationFile record;
    record.header.formatVersion = 1;
    record.header.minBuildNumber = minBuildNumber;
    record.projectNames = projectNames;
    record.supplementaryFilePaths = supplementaryFilePaths;
    record.narration.narrationDurationSeconds = narrationDurationSeconds;
    record.narration.recording = recording;
    record.preview = preview;
    return WriteNarrationFile(record, std::filesystem::path("narration") / (name + ".lvn"));
}

bool NarrationPlayer::WriteNarrationFile(NarrationFile record, const std::filesystem::path& libraryPath)
{
    return SB::WriteFileChecked(libraryPath, SB::Location::ProgramData, NarrationFileBytes(record), "narration file");
}
