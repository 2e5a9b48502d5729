#pragma once
// The timeline rules both key-frame tracks share, over an ordered map from start time to a
// key frame value that carries its `hold` (int32 ms): which key frame covers a time, which
// two frame a time for interpolation, the overwrite rule of adding, moving and deleting.
// Internal to the tracks.
//
// Thread safety: none; the caller's map.

#include <cstdint>
#include <iterator>
#include <map>
#include <utility>

namespace KeyFrameTimeline
{

// The first key frame (in start order) covering the time: its start, or start < t <
// start + hold. end() when none does.
template <typename Map> typename Map::const_iterator Covering(const Map& frames, int32_t time)
{
    for (auto it = frames.begin(); it != frames.end() && it->first <= time; ++it)
        if (it->first == time || (int64_t(it->first) < time && int64_t(time) < int64_t(it->first) + it->second.hold))
            return it;
    return frames.end();
}

template <typename Map> std::pair<int32_t, int32_t> KeyFrameTime(const Map& frames, int32_t time)
{
    const auto it = Covering(frames, time);
    return it == frames.end() ? std::pair<int32_t, int32_t>(-1, -1) : std::pair<int32_t, int32_t>(it->first, it->second.hold);
}

template <typename Map> std::map<int32_t, int32_t> Holds(const Map& frames)
{
    std::map<int32_t, int32_t> holds;
    for (const auto& [start, frame] : frames)
        holds.emplace_hint(holds.end(), start, frame.hold);
    return holds;
}

template <typename Map> int32_t EndTime(const Map& frames)
{
    return frames.empty() ? 0 : int32_t(int64_t(frames.rbegin()->first) + frames.rbegin()->second.hold);
}

// Where a time falls: `previous` alone (hold or jump), or `previous` and `next` with the
// linear fraction u in [0, 1) when the time lies in an interpolated gap.
template <typename Map> struct Bracket
{
    typename Map::const_iterator previous;
    typename Map::const_iterator next;
    bool interpolate = false;
    int32_t from = 0; // end of previous's hold
    int32_t to = 0;   // next's start
    double u = 0.0;
};

// REQUIRES: frames not empty.
template <typename Map> Bracket<Map> Find(const Map& frames, int32_t time)
{
    Bracket<Map> b;
    b.next = frames.upper_bound(time);
    if (b.next == frames.end())
    {
        b.previous = std::prev(frames.end());
        return b;
    }
    if (b.next == frames.begin())
    {
        b.previous = b.next;
        return b;
    }
    b.previous = std::prev(b.next);
    const int64_t f = int64_t(b.previous->first) + b.previous->second.hold;
    const int64_t h = b.next->first;
    // A gap of 100 ms or less is a cut: the value jumps at the next start.
    if (f != h && time >= f && f + 100 < h)
    {
        b.interpolate = true;
        b.from = int32_t(f);
        b.to = int32_t(h);
        b.u = double(time - f) / double(h - f);
    }
    return b;
}

// The key frame a new one (time, hold) overwrites: one starting at the time, or an earlier
// one the new key frame would end inside. end() when the new one is to be inserted.
template <typename Map> typename Map::iterator Overwritten(Map& frames, int32_t time, int32_t hold)
{
    auto at = frames.find(time);
    if (at != frames.end())
        return at;
    for (auto it = frames.begin(); it != frames.end() && it->first < time; ++it)
        if (int64_t(time) + hold < int64_t(it->first) + it->second.hold)
            return it;
    return frames.end();
}

// Adds the value by the overwrite rule: an overwritten key frame keeps its start and hold.
template <typename Map, typename Value> void Add(Map& frames, int32_t time, int32_t hold, Value value)
{
    auto it = Overwritten(frames, time, hold);
    if (it != frames.end())
    {
        const int32_t keep = it->second.hold;
        it->second = std::move(value);
        it->second.hold = keep;
        return;
    }
    value.hold = hold;
    frames.emplace(time, std::move(value));
}

// Moves the key frame covering fromTime to toTime with the new hold; false (nothing changed)
// when toTime < 0, nothing covers fromTime, or the move would reach into the previous key
// frame's hold or onto its start, or reach the next key frame's start.
template <typename Map> bool Move(Map& frames, int32_t fromTime, int32_t toTime, int32_t hold)
{
    if (toTime < 0)
        return false;
    const auto covering = Covering(frames, fromTime);
    if (covering == frames.end())
        return false;
    auto moving = frames.find(covering->first);
    if (moving != frames.begin())
    {
        const auto previous = std::prev(moving);
        if (int64_t(toTime) < int64_t(previous->first) + previous->second.hold || toTime == previous->first)
            return false;
    }
    const auto next = std::next(moving);
    if (next != frames.end() && (int64_t(next->first) < int64_t(toTime) + hold || next->first == toTime))
        return false;
    if (toTime == moving->first)
    {
        moving->second.hold = hold;
        return true;
    }
    auto value = std::move(moving->second);
    value.hold = hold;
    frames.erase(moving);
    frames.insert_or_assign(toTime, std::move(value));
    return true;
}

template <typename Map> bool Delete(Map& frames, int32_t time)
{
    const auto covering = Covering(frames, time);
    if (covering == frames.end())
        return false;
    frames.erase(covering);
    return true;
}

} // namespace KeyFrameTimeline
