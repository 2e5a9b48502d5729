#pragma once
// Podium is the presenter's station in the headset: a half-ring stand that floats in front of
// the user at the configured offset ("podiumOffset": x ahead along the gaze, y height from
// the head), turns lazily after the gaze once it strays more than 60 degrees, and carries a
// ring of buttons (PodiumButton) that record and play narrations, step through projects,
// slides and teleprompter scripts and switch the teleprompter, the studio camera and the
// slide preview. Three grab handles belong to it: "Move Podium" (pulling it sets the offset;
// with "toggleFixedLocation" the stand follows the handle instead) and two joysticks that
// drive the teleprompter and the studio camera (a handle pulled d from its rest moves its
// target by d per second). While a narration is paused a "Resume" button floats at the
// second hand.
//
// Ring frame M: columns side, facing, up = normalize(side x facing), position; a ring point
// at angle a (degrees), radius r and height h is position - 0.6 facing + h up +
// r rotate(side, a, up): angle 90 on radius 0.6 is the stand's position.
//
// Modes: 1 Recorder (project thumbnails, recording and script controls; at construction) and
// 0 Viewer (slide thumbnails, playback controls; forced while a narration plays). Hidden (not
// shown, recording with hidden interfaces, or no headset) every button and handle is
// disabled. Local to this engine; nothing is shared with the room.
//
// The Core builds one podium; the application calls Update every frame and NonGUIDraw in
// every view while a headset is in use and the podium is shown; the tool chain feeds the
// hand poses. Neighbours, each checked: the VR selector, VR world transform, camera,
// narration player and library, teleprompter, studio camera, image render and arc, flip
// menu, preview sources, session client, key-frame manager, HUD and configuration.
//
// Thread safety: none; engine thread with the GL context current.

#include <memory>
#include <string>
#include <unordered_map>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

class Core;
class InteractivePoint;
class PodiumButton;
class Preview;
class StaticInteractivePoint;

namespace SB
{
class SceneNode;
class SceneRenderer;
class Texture;
} // namespace SB

class Podium
{
public:
    static constexpr int MODE_VIEWER = 0;
    static constexpr int MODE_RECORDER = 1;
    static constexpr float TURN_LIMIT_DEGREES = 60.0f;
    static constexpr const char* SAVE_OR_DELETE_PROMPT = "Select \"Save\" or \"Delete\"";

    explicit Podium(Core* core);
    // Saves "podiumOffset".
    ~Podium();
    Podium(const Podium&) = delete;
    Podium& operator=(const Podium&) = delete;

    void Update(float seconds);
    // Draws the stand and the buttons (one instanced draw per button part).
    void NonGUIDraw(SB::SceneRenderer& renderer);
    void SetMode(int mode);
    int GetMode() const { return m_mode; }
    bool GetIsVisible() const { return m_shown; }
    void SetIsVisible(bool shown) { m_shown = shown; }
    // The resume button's model.
    SB::SceneNode* GetNode() const { return m_resumeModel.get(); }
    // The project-thumbnail source the Core held at construction.
    Preview* GetPresentationThumbnailSource() const { return m_projectThumbnails; }
    void SetFirstHandPosition(const glm::vec3& position) { m_firstHandPosition = position; }
    void SetSecondHandPosition(const glm::vec3& position) { m_secondHandPosition = position; }
    void SetFirstHandTransform(const glm::mat4& transform) { m_firstHandTransform = transform; }
    void SetSecondHandTransform(const glm::mat4& transform) { m_secondHandTransform = transform; }
    const glm::vec3& GetFirstHandPosition() const { return m_firstHandPosition; }
    const glm::vec3& GetSecondHandPosition() const { return m_secondHandPosition; }
    void HideAll();

    // For the host and tests: the buttons by name (null for an unknown one), the handles and
    // the placement of this frame.
    PodiumButton* GetButton(const std::string& name) const;
    const std::shared_ptr<InteractivePoint>& GetPodiumHandle() const { return m_podiumHandle; }
    const std::shared_ptr<InteractivePoint>& GetTeleprompterHandle() const { return m_teleprompterHandle; }
    const std::shared_ptr<InteractivePoint>& GetCameraHandle() const { return m_cameraHandle; }
    const std::shared_ptr<StaticInteractivePoint>& GetResumeControl() const { return m_resumeControl; }
    const glm::vec3& GetPosition() const { return m_position; }
    const glm::vec3& GetFacing() const { return m_facing; }
    const glm::vec2& GetOffset() const { return m_offset; }
    bool GetPreviewShown() const { return m_previewShown; }
    SB::SceneNode* GetStand() const { return m_stand.get(); }
    // The rest point of a joystick handle at ring angle (degrees) for this frame's frame.
    glm::vec3 GetJoystickRest(float angleDegrees) const;

private:
    void CreateButtons();
    void ApplyModeButtons();
    void ApplyStateButtons(int narrationState);
    void Place(float seconds);
    void DrawRingIcon(const std::shared_ptr<SB::Texture>& texture, float angle, float radius);
    void DrawRingLabel(const std::shared_ptr<SB::Texture>& texture, float angle, float radius, float height,
                       const glm::ivec2& size);
    void DrawBillboard(const glm::vec3& at, float size, const std::shared_ptr<SB::Texture>& texture,
                       const glm::ivec2& pixels);
    void DrawHandle(const glm::vec3& at);
    // A joystick handle at ring angle moves its target by the handle's pull per second.
    template <class Get, class Set>
    void UpdateJoystick(InteractivePoint& handle, float angle, float seconds, Get get, Set set);
    void Press(const std::string& name);
    Preview* CurrentPreview() const;

    std::unique_ptr<SB::SceneNode> m_buttonModel;
    Core* m_core;
    std::unordered_map<std::string, std::unique_ptr<PodiumButton>> m_buttons;
    std::shared_ptr<InteractivePoint> m_podiumHandle;
    std::shared_ptr<InteractivePoint> m_teleprompterHandle;
    std::shared_ptr<InteractivePoint> m_cameraHandle;
    std::shared_ptr<StaticInteractivePoint> m_resumeControl;
    glm::vec3 m_facing{0.0f};
    glm::vec3 m_side{0.0f};
    glm::vec3 m_position{0.0f};
    glm::vec3 m_secondHandPosition{0.0f};
    glm::mat4 m_secondHandTransform{1.0f};
    glm::vec3 m_firstHandPosition{0.0f};
    glm::mat4 m_firstHandTransform{1.0f};
    // Labels "Scripts", "Slides", "Move Teleprompter", "Move Studio Camera", "Move Podium",
    // "Resume" and their sizes.
    std::shared_ptr<SB::Texture> m_labels[6];
    glm::ivec2 m_labelSizes[6];
    std::shared_ptr<SB::Texture> m_previousIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    bool m_previewShown = false;
    std::unique_ptr<SB::SceneNode> m_stand;
    std::unique_ptr<SB::SceneNode> m_resumeModel;
    glm::vec2 m_offset{0.0f};
    int m_mode = MODE_RECORDER;
    Preview* m_projectThumbnails = nullptr;
    Preview* m_slideThumbnails = nullptr;
    bool m_shown = false;
    // This frame's ring frame (translation removed after placement).
    glm::mat4 m_frame{1.0f};
};
