#pragma once
// ITrack is one track of the key-frame timeline (0 the camera track, 1 the world-state
// track): a list of key frames, each a start and a length in milliseconds. The key-frame
// subsystem implements the tracks; the managers only record a snapshot into the key frame
// under the cursor.
//
// Thread safety: engine thread.

#include <cstdint>

class ITrack
{
public:
    virtual ~ITrack() = default;
    // Stores the current state as the key frame (start, length) and saves the track.
    virtual void AddKeyFrame(int32_t start, int32_t length, bool flag) = 0;
};
