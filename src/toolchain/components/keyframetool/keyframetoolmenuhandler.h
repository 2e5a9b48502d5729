#pragma once
// KeyFrameToolMenuHandler is the key-frame tool's panel ("KeyFrameToolMenu.xml"): a timeline
// of the world-state track (track 1) of the KeyFrameManager with a cursor at the current time,
// one numbered marker per key frame ("keyframe_event_<time>", as wide as its hold, labelled
// " n ") and a bar over each transition into a rotation key frame
// ("keyframe_rotation_<start>", a clone of "RotationKeyframeTemplate.xml"); play and pause,
// capture to video, jumps to the previous and next key frame, the logic's move mode, delete
// the key frame under the cursor, delete all by holding the trigger 2 s on the button, the
// hold of the key frame under the cursor (whole 100 ms), rotation key frames about an axis,
// and the zoom ("timelineZoomR" / "timelineZoomL", saved at once).
//
// Lazy rebuild: a change sets the manager's menus-dirty pair (entry 0 right, 1 left), the
// timeline's tick change or the time; RefreshTimeline (every frame, and after each change the
// logic and scene make) rebuilds the markers once. The scroll window follows the cursor by
// 0.02 per call while it is outside 0.3..0.7 of the window.
//
// Video: "keyframe_capture" ticked with key frames installs a KeyFrameCaptureReceiver of the
// playback video size (KeyFrameCaptureReceiver::VideoSize) and of the track's end time at
// UserVideos/<project>/<local time stamp>.mp4, the project's name made one safe folder name
// and a second video in the same second named "_2"; it asks the manager to start capturing
// and opens the room's progress bar "Recording Keyframe Video". Unticked it removes the
// receiver and ends the capture.
//
// "360" (argument: the axis, "x_pos" ... "z_neg"; empty: the pivot widget's axis; flag clear:
// no rotation) sets the rotation items of the shared world state and adds a key frame at the
// current time that keeps the viewpoint of the key frame at or before it. A direction is read
// only from the argument's own characters: an argument shorter than three characters sets no
// direction.
//
// Neighbours through the Core, all optional: the KeyFrameManager (absent: the panel shows
// nothing), CaptureManager, RoomManager, MultiplayerClient, WorldState, the main project; the
// siblings KeyFrameToolLogic and DefaultToolDevices.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "toolchain/toolmenuhandler.h"

namespace SB
{
class GUIElement;
class MaterialInstance;
} // namespace SB
class KeyFrameManager;

class KeyFrameToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float DELETE_HOLD_SECONDS = 2.0f;
    static const char* const CAPTURE_CAPTION;

    explicit KeyFrameToolMenuHandler(ToolchainTool* tool);
    ~KeyFrameToolMenuHandler() override;

    void Update(float dt) override;
    // Builds the panel (see BuildPanel in the header comment) into m_menu and returns it.
    SB::GUIElement* CreateMenu() override;
    // The panel's controls.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    // A press on "delete_all_keyframes" arms the hold-to-delete-all (with a main project).
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIPress& event) override;

    void RefreshTimeline();
    void RebuildTimeline(int32_t totalTime, bool force);
    void SetZoom(float zoom, bool right);
    void ResetDeleteHold();

    bool IsDeleteAllArmed() const { return m_deleteArmed; }
    float GetHoldTime() const { return m_holdTime; }
    bool IsBuilt() const { return m_built; }

    // A hold slider's seconds as stored: whole hundreds of milliseconds, truncated.
    static int32_t HoldMilliseconds(float seconds);
    // The direction a "360" argument names; false (direction unchanged) when it names none.
    static bool RotationDirection(const std::string& argument, glm::vec3& direction);
    // The rotation button a direction ticks: "x_pos" ... "z_neg", "" for none, "custom".
    static std::string RotationButtonName(const glm::vec3& direction);
    // The video's path without extension, relative to UserVideos: the project's name as one
    // safe folder (none without a project) and the time stamp, "_2"... when taken.
    static std::string VideoPath(const std::string& projectName, const std::string& timeStamp);

private:
    KeyFrameManager* Manager() const;
    bool IsRightHand() const;
    void AddKeyFrameMarker(SB::GUIElement* timeline, int32_t time, int32_t hold, int number);
    void AddRotationBar(SB::GUIElement* timeline, int32_t start, int32_t end);
    void AddRotationKeyFrame(const SB::BasicEvents::GUIAction& event);
    void StartVideoCapture();
    void SetHold(float seconds);
    void UpdateHoldToDelete(float dt);
    void SetDeleteProgress(float percent);

    bool m_built = false;
    std::shared_ptr<SB::MaterialInstance> m_markerMaterial;
    SB::GUIElement* m_rotationTemplate = nullptr; // owned
    SB::GUIElement* m_rotationTemplateDocument = nullptr; // owned
    float m_holdTime = 0.0f;
    bool m_deleteArmed = false;
    int32_t m_deleteController = 0;
};
