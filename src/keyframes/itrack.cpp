/*
 * Base versions of the two key-frame additions; both log an error and add nothing, so a track can
 * override just one form.
 */
#include "keyframes/itrack.h"

#include "sbframework/sblog.h"

ITrack::~ITrack() = default;

void ITrack::AddKeyFrame(int32_t, int32_t, const glm::mat4&)
{
    Print(LOG_ERROR, "Attempt to use not implemented keyframe addition.");
    PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
}

void ITrack::AddKeyFrame(int32_t, int32_t, bool)
{
    Print(LOG_ERROR, "Attempt to use not implemented keyframe addition.");
    PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
}
