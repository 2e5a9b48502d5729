#pragma once
// DroneCamera is the studio camera of the room: a camera body that floats at a position,
// always looks at a focus point (the presenter's head in focus mode 0, the current project's
// centre in mode 1) and, while it is on, films the scene: it installs its capture receiver in
// the capture manager, aims the Core's camera (which the off-screen capture renders with),
// shows the last captured frame as a preview picture (image layer kind 2) hanging at the
// camera, and draws the presenter's head marker so that the camera sees them. While a
// narration records, the camera holds its position and focus.
//
// The camera frame for a position p and focus q: forward f = normalize(q - p), side
// s = normalize(-f.y, f.x, 0), up u = normalize(f x s); the transform has the columns s, u,
// f and p. A focus at the camera or straight above or below it has no frame: the camera
// then keeps its last frame.
//
// The Core builds one camera (after the image render); the application calls Update once per
// frame and SetCaptureSize whenever the window's size changes. The podium switches it and
// moves it with its handle (the teleprompter keeps its distance and bearing to the camera).
// Neighbours (each checked): the capture manager, key-frame manager, narration player, session
// client and world state, VR world transform, image render, geometry renderer, teleprompter
// and the current project's octree.
//
// Thread safety: none; engine thread with the GL context current.

#include <memory>
#include <utility>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "sbframework/sbvr/screenbuffersizes.h"

class Core;
class DroneCaptureReceiver;
class ImageLayer;

namespace SB
{
class FBO;
class SceneNode;
} // namespace SB

#include <glm/vec3.hpp>

class DroneCamera
{
public:
    static constexpr int DEFAULT_CAPTURE_WIDTH = 870;
    static constexpr int DEFAULT_CAPTURE_HEIGHT = 546;
    static constexpr float HEAD_PROXIMITY = 0.4f;

    // Off, focus mode 0, position from "lastDronePosition"; loads the model and adds the
    // preview layer to the image render. core may be null (no neighbours, no model).
    explicit DroneCamera(Core* core = nullptr);
    // Saves "lastDronePosition".
    ~DroneCamera();
    DroneCamera(const DroneCamera&) = delete;
    DroneCamera& operator=(const DroneCamera&) = delete;

    void Update();
    bool GetIsDroneEnabled() const { return m_enabled; }
    // On: a new receiver of the stored size is installed (refused while a key-frame video is
    // captured); off: the capture manager gets none (the receiver stays stored).
    void SetDroneEnabled(bool enabled);
    // Switches on at the next Update.
    void SetShouldEnableDrone() { m_enableRequested = true; }
    const glm::vec3& GetDronePosition() const { return m_position; }
    // Moves the camera; the teleprompter keeps its distance and bearing to the camera.
    void SetDronePosition(const glm::vec3& position);
    const glm::vec3& GetFocusPoint() const { return m_focusPoint; }
    void SetFocusPoint(const glm::vec3& point) { m_focusPoint = point; }
    int GetFocusMode() const { return m_focusMode; }
    void SetFocusMode(int mode);
    void SetCaptureSize(const SB::ScreenBufferSizes& sizes);
    const SB::ScreenBufferSizes& GetCaptureSize() const { return m_captureSize; }
    std::shared_ptr<DroneCaptureReceiver> GetCaptureReceiver() const { return m_receiver; }
    // The camera transform of the current position and focus point (the last valid one when
    // they give no frame).
    glm::mat4 GetTransform() const;
    bool GetShouldDrawAvatarMesh() const { return m_drawAvatarMesh; }
    float GetAvatarMouthOpen() const { return m_avatarMouthOpen; }
    // Where the presenter stands this frame (the figure's or the marker's transform).
    const glm::mat4& GetAvatarPose() const { return m_avatarPose; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
    void SetAreMenusDirty(const std::pair<bool, bool>& dirty) { m_menusDirty = dirty; }
    SB::SceneNode* GetNode() const { return m_model.get(); }
    bool GetIsHeadTooClose() const { return m_headTooClose; }
    // The preview layer (the first image layer of kind 2), or null.
    std::shared_ptr<ImageLayer> GetPreviewLayer() const;

    // The camera frame (side, up, forward) for a position and a focus point; false, with the
    // frame untouched, when the focus lies on the vertical through the position.
    static bool ComputeFrame(const glm::vec3& position, const glm::vec3& focus, glm::vec3& side, glm::vec3& up,
                             glm::vec3& forward);

private:
    void SwitchOn();
    void UpdatePreview(const glm::vec3& side, const glm::vec3& up, const glm::vec3& forward, bool recording);
    void DrawPresenter(bool playing, bool recording, bool connected, bool capturing, const glm::mat4& recordedHead);

    Core* m_core;
    glm::vec3 m_position{0.0f};
    glm::vec3 m_focusPoint{0.0f, 0.0f, 2.0f};
    glm::vec3 m_heldFocusPoint{0.0f, 0.0f, 2.0f};
    glm::vec3 m_heldPosition{0.0f};
    int m_focusMode = 0;
    bool m_enabled = false;
    float m_avatarMouthOpen = 0.0f;
    bool m_captureSizeChanged = false;
    bool m_headTooClose = false;
    bool m_enableRequested = false;
    bool m_drawAvatarMesh = false;
    glm::mat4 m_avatarPose{1.0f};
    std::pair<bool, bool> m_menusDirty{true, true};
    SB::ScreenBufferSizes m_captureSize{0, 0, 0, 0};
    std::shared_ptr<DroneCaptureReceiver> m_receiver;
    std::unique_ptr<SB::FBO> m_previewFrameBuffer;
    std::unique_ptr<SB::SceneNode> m_model;
    // The last frame that was defined.
    glm::vec3 m_side{1.0f, 0.0f, 0.0f};
    glm::vec3 m_up{0.0f, 0.0f, 1.0f};
    glm::vec3 m_forward{0.0f, 1.0f, 0.0f};
};
