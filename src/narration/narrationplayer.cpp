#include "narration/narrationplayer.h"

#include "projectfileio/dbaccessor.h"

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
