#include "narration/narrationplayer.h"

#include <ctime>

#include "narration/narrationfile.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sblog.h"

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

// ---- Least form of the player's controls.

bool NarrationPlayer::RequireState(int32_t state, const char* message) const
{
    if (m_state == state)
        return true;
    Print(LOG_WARNING, "%s", message);
    return false;
}

void NarrationPlayer::Play(const std::string& name)
{
    if (!RequireState(STATE_IDLE, "NarrationPlayer is in wrong state for playing."))
        return;
    m_currentName = name;
    m_state = STATE_PLAYING;
}

void NarrationPlayer::PausePlaying()
{
    if (RequireState(STATE_PLAYING, "NarrationPlayer is in wrong state for pausing."))
        m_state = STATE_PAUSED;
}

void NarrationPlayer::ResumePlaying()
{
    if (RequireState(STATE_PAUSED, "NarrationPlayer is in wrong state for resuming."))
        m_state = STATE_PLAYING;
}

void NarrationPlayer::StopPlaying()
{
    if (!IsInPlayback())
    {
        Print(LOG_WARNING, "NarrationPlayer is in wrong state to stop playing.");
        return;
    }
    m_state = STATE_IDLE;
}

void NarrationPlayer::RecordWithCountdown(const std::string& name)
{
    if (!RequireState(STATE_IDLE, "NarrationPlayer is in wrong state for recording."))
        return;
    m_currentName = name;
    m_state = STATE_RECORDING;
}

bool NarrationPlayer::StopRecording()
{
    if (!RequireState(STATE_RECORDING, "NarrationPlayer is in wrong state to stop recording."))
        return false;
    m_state = STATE_TAKE_PENDING;
    return true;
}

void NarrationPlayer::SaveRecording()
{
    if (!RequireState(STATE_TAKE_PENDING, "NarrationPlayer is in wrong state to save a recording."))
        return;
    ++m_savedTakes;
    m_state = STATE_IDLE;
}

void NarrationPlayer::DiscardRecording()
{
    if (RequireState(STATE_TAKE_PENDING, "NarrationPlayer is in wrong state to discard a recording."))
        m_state = STATE_IDLE;
}

std::string NarrationPlayer::GetTimeStampFilename()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}
