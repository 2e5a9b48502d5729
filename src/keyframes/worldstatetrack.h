#pragma once
// WorldStateTrack holds whole snapshots of the shared scene state (StateSync::WorldState) on
// the key-frame timeline: what users record with the key-frame tool, play back and capture to
// video. Between key frames InterpolateWorldState blends the states. Its stored form is the
// blob under "<experiment>::worldStateTrack" (docs/key-frames.md), rewritten after every
// change while its store is open; before a project is open changes stay in memory.
//
// The key frames' states are independent clones: none shares its block with the engine's
// live state.
//
// Thread safety: none; engine thread.

#include <string>
#include <vector>

#include "keyframes/itrack.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "statesync/worldstate.h"

class WorldStateTrack : public ITrack
{
public:
    struct KeyFrame
    {
        StateSync::WorldState state;
        int32_t hold = 0;
    };

    explicit WorldStateTrack(Core* core);

    // Loads "<experiment>::worldStateTrack" (empty when absent; empty with a logged error when
    // the bytes do not parse).
    void LoadFromDB(const ProjectIO::DBAccessor& accessor) override;
    using ITrack::AddKeyFrame;
    // Snapshots the engine's shared world state. Without recordViewer the viewpoint stays that
    // of the key frame beginning at or before the time; with the manager's use-previous-camera
    // flag it is taken from the last key frame beginning before the time (when there is none,
    // an empty track or a time at or before the first key frame, nothing is added). Overwrites by the timeline's rule and stores the track.
    void AddKeyFrame(int32_t time, int32_t hold, bool recordViewer) override;
    bool MoveKeyFrame(int32_t fromTime, int32_t toTime, int32_t hold) override;
    void Clear() override;
    // Empties the track and lets go of its store without touching the stored form (the
    // project closing keeps its key frames).
    void Forget();
    void DeleteKeyFrame(int32_t time) override;
    // White numbered markers ("1", "2", ...) at the key frames' viewpoints, a red one at the
    // viewpoint at the time; the poses are cached until the time or the track changes.
    void DrawIndicators(int32_t time) override;
    // Replaces the engine's shared world state with the value at the time (marked changed),
    // places the capture camera while capturing and the current project's head position.
    void ApplyAt(int32_t time) override;
    int32_t GetEndTime() const override;
    std::pair<int32_t, int32_t> GetKeyFrameTime(int32_t time) const override;
    std::map<int32_t, int32_t> GetKeyFrames() const override;

    // Whether the state at the time spins the project (rotation count > 0).
    bool HasContentAt(int32_t time) const;
    // The value at a time: a clone of the held state, a blend, or (empty track) a
    // default-constructed state without a block.
    StateSync::WorldState GetValueAt(int32_t time) const;
    const std::map<int32_t, KeyFrame>& GetFrames() const { return m_frames; }

    // The stored form. Decode refuses (false, frames emptied) bytes that do not parse; after a
    // state stored by a newer version (more than 28 sections) it stops, keeping the key frames
    // before it.
    static std::string Encode(const std::map<int32_t, KeyFrame>& frames);
    static bool Decode(const std::string& bytes, std::map<int32_t, KeyFrame>& frames);

private:
    void Store();
    void Invalidate() { m_cacheTime = -1; }
    // The stored form in a memory file made room for expectedBytes at once; with timesAt, the
    // positions of each key frame's start and hold in it, in time order.
    static SB::FileHandle EncodeFile(const std::map<int32_t, KeyFrame>& frames, uint64_t expectedBytes,
                                     std::vector<std::pair<uint64_t, uint64_t>>* timesAt = nullptr);
    // Forgets the stored form kept for the next store: the key frames' states changed.
    void DropEncoding() { m_encoding = SB::FileHandle(); }

    std::map<int32_t, KeyFrame> m_frames;
    // The size of the last stored form: the next one is about as large.
    uint64_t m_storedBytes = 0;
    // The stored form of the key frames as they are (invalid until encoded, and again after a
    // change of states), with where each key frame's start and hold lie in it. A move changes
    // only those two numbers of one key frame and never the order, so it rewrites them in place
    // instead of encoding every state (megabytes for a long track) again.
    SB::FileHandle m_encoding;
    std::vector<std::pair<uint64_t, uint64_t>> m_timesAt;
    std::vector<glm::mat4> m_cachedPoses;
    glm::mat4 m_cachedCurrent{1.0f};
    int32_t m_cacheTime = -1;
};
