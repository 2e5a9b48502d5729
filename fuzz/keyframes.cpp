// Key-frame records as a project's store holds them, loaded as the key-frame manager loads a
// project's tracks and played back: the value at every key frame, inside its hold and half
// way to the next one (where two stored states are blended). First byte: bit 0 chooses the
// camera track over the world-state track; then the stored record.
#include <cstdint>
#include <iterator>
#include <map>
#include <string>

#include "fuzzstore.h"
#include "fuzzsupport.h"
#include "keyframes/cameratrack.h"
#include "keyframes/worldstatetrack.h"

namespace
{

template <typename Track> void Play(ProjectIO::DBAccessor& store, const char* key, const std::string& record)
{
    store.PutRaw(store.ScopedKey(key), record);
    Track track(nullptr);
    track.LoadFromDB(store);
    const std::map<int32_t, int32_t> frames = track.GetKeyFrames();
    int played = 0;
    for (auto frame = frames.begin(); frame != frames.end() && played < 8; ++frame, ++played)
    {
        const int64_t start = frame->first;
        const int64_t held = start + frame->second;
        const auto next = std::next(frame);
        const int64_t between = next != frames.end() ? held + (int64_t(next->first) - held) / 2 : held + 1;
        for (const int64_t time : {start, held, between})
            if (time >= 0 && time <= INT32_MAX)
                track.GetValueAt(int32_t(time));
    }
    track.GetEndTime();
}

} // namespace

int FuzzKeyFrames(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    if (size == 0)
        return 0;
    static ProjectIO::DBAccessor store = FuzzSupport::ScratchStore("keyframe-store");
    const std::string record(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        Play<CameraTrack>(store, "cameraValueTrack", record);
    else
        Play<WorldStateTrack>(store, "worldStateTrack", record);
    return 0;
}
