#pragma once
// CameraTrack holds camera poses on the key-frame timeline: the intro fly-through that the
// application fills from the room model's camera nodes. Between key frames the pose moves
// linearly (position, scale) and spherically (rotation). Its stored form is the blob under
// "<experiment>::cameraValueTrack" (docs/key-frames.md); it is written only after LoadFromDB
// gave the track a store.
//
// Thread safety: none; engine thread.

#include "keyframes/itrack.h"

class RoomManager;

class CameraTrack : public ITrack
{
public:
    // The value of a camera key frame: the pose (applied) and a second transform that is
    // stored and interpolated but never applied.
    struct KeyFrame
    {
        KeyFrameTransform first;
        KeyFrameTransform second;
        int32_t hold = 0;
    };
    // Bytes of one stored key frame (start, two transforms, hold).
    static constexpr size_t ENTRY_BYTES = 72;

    explicit CameraTrack(Core* core);

    // Deletes the older key "cameraTrack", loads "cameraValueTrack" and writes from now on.
    void LoadFromDB(const ProjectIO::DBAccessor& accessor) override;
    using ITrack::AddKeyFrame;
    // Position from the pose's translation, rotation from its upper 3 x 3, scale 1, identity
    // second transform; overwrites by the timeline's rule.
    void AddKeyFrame(int32_t time, int32_t hold, const glm::mat4& pose) override;
    bool MoveKeyFrame(int32_t fromTime, int32_t toTime, int32_t hold) override;
    void Clear() override;
    void DeleteKeyFrame(int32_t time) override;
    // White numbered markers (" 1 ", " 2 ", ...) at the key frames, a red one at the time.
    void DrawIndicators(int32_t time) override;
    // Turns the view and moves the viewer (or, with the screen saver on, the camera) to the
    // pose at the time; a view straight up or down keeps the world's current heading. The main
    // volume's fake head goes to the pose. An empty track moves nothing: the fake head goes to
    // the camera's place.
    void ApplyAt(int32_t time) override;
    int32_t GetEndTime() const override;
    std::pair<int32_t, int32_t> GetKeyFrameTime(int32_t time) const override;
    std::map<int32_t, int32_t> GetKeyFrames() const override;

    // Adds the room's intro fly-through: the world poses of its nodes "Camera_000" to
    // "Camera_008" at 0, 3000, 6000, 6001, 9000, 9001, 15000, 15001 and 19000 ms, hold 0 (the
    // pairs 1 ms apart are cuts). Nodes the model lacks are left out; returns how many were
    // added.
    int AddIntroKeyFrames(const RoomManager& room);

    // The value at a time: held, interpolated or, for an empty track, the identity.
    KeyFrame GetValueAt(int32_t time) const;

    // The stored form of a map of key frames, and its reader. The reader refuses (false,
    // frames emptied) a count that is negative or whose entries exceed the bytes present.
    static std::string Encode(const std::map<int32_t, KeyFrame>& frames);
    static bool Decode(const std::string& bytes, std::map<int32_t, KeyFrame>& frames);

private:
    void Store();

    bool m_hasDB = false;
    std::map<int32_t, KeyFrame> m_frames;
};
