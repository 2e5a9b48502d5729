#include "narration/narrationplayer.h"

bool NarrationPlayer::IsInPlayback() const
{
    return m_state == STATE_PLAYING || m_state == STATE_PAUSED;
}
