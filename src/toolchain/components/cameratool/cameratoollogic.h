#pragma once
// CameraToolLogic is the photo camera in a hand: while the trigger is held it draws the
// picture's frustum from the user's eyes; releasing the trigger takes a 2560 x 1440 picture
// through the capture manager's off-screen render; the picture is then shown in front of the
// eyes (a flash icon for the first frames) while the room's confirmation prompt asks "Save"
// (a picture card of the open project, or a PNG file in UserPictures without one),
// "Discard" or "Show on TV" (the room's TV shows it and the room's other users get it as the
// supplemental image "TVImage.png"; the prompt then asks again).
//
// One picture at a time for the whole process: while one hand's picture waits for Save or
// Discard, a trigger press on either hand shows "Picture already taken with other camera
// hand" for 2 s. A grip release closes the prompt for a moment; it opens again at the next
// update while the picture waits. In a display state with the virtual display, a trigger that
// stops reading as pressed while the tool aims takes the picture even when no release event
// arrives.
//
// Pictures: the tool reviews only the picture its own capture request delivered. Until that
// picture arrives (the window may not be drawing) nothing is reviewed or saved; a skipped
// (empty) picture makes the tool ask again at its next update, and a picture from an earlier
// request that arrives late is ignored. Two pictures saved within one second get two files
// (the second "_2").
//
// States: Idle (ready) -> Aiming (trigger held) -> Requested (released) -> Capturing (the
// request is installed) -> Reviewing (picture shown, prompt open every frame) -> Idle by Save
// or Discard.
//
// Neighbours, through the tool's Core, all optional (absent: that step does nothing): the
// ConfirmationPrompt, HUD, CaptureManager, CardManager, RoomManager, MultiplayerClient,
// VRSelector, VRWorldTransform and GeometryRenderer; the sibling DefaultToolDevices.
//
// Thread safety: none; engine thread only. The PNG file and the card are written on the task
// pool, each from its own copy of the picture.

#include <array>
#include <cstdint>
#include <memory>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "datalibraries/cardrecord.h"
#include "foundation/voxels/raster.h"
#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}

class CameraToolLogic : public ToolComponent
{
public:
    static constexpr int PICTURE_WIDTH = 2560;
    static constexpr int PICTURE_HEIGHT = 1440;
    static constexpr int32_t REFUSAL_MILLISECONDS = 2000;
    static const char* const REFUSAL_TEXT;
    // What the last review frame drew.
    enum ReviewDrawing : int32_t
    {
        DREW_NOTHING = 0,
        DREW_FLASH = 1,
        DREW_PICTURE = 2,
    };

    explicit CameraToolLogic(ToolchainTool* tool);
    ~CameraToolLogic() override;

    // Trigger press: starts aiming (prompt closed, no picture pending), or shows the refusal
    // (another picture pending); not consumed while the prompt is open.
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Trigger release: takes the picture; grip release with the prompt open: closes it.
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Ignores the element; loads the icons, builds the picture projection, becomes ready.
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }
    bool IsUnavailable() override { return false; }

    // The prompt's three answers.
    void Save();
    void Discard();
    void ShowOnTV();

    // --- State, for the panels and the tests ---------------------------------------------
    bool IsAiming() const { return m_aiming; }
    bool IsReady() const { return m_ready; }
    bool IsPictureShown() const { return m_pictureShown; }
    bool IsCaptureRequested() const { return m_captureRequested; }
    // Whether a capture request of this tool is waiting for its picture.
    bool IsWaitingForPicture() const;
    const Raster& GetPicture() const { return m_picture; }
    const std::shared_ptr<SB::Texture>& GetPictureTexture() const { return m_pictureTexture; }
    float GetWaitingTime() const { return m_waitingTime; }
    ReviewDrawing GetLastReviewDrawing() const { return m_lastDrawing; }
    // The process-wide picture-pending flag.
    static bool IsPicturePending();
    // The inverse of the picture's projection (60 degrees vertical, aspect 1.6, near 0.07,
    // far 100).
    static glm::mat4 InversePictureProjection();
    // A new 2-D texture of an RGB8 picture: sRGB with an opaque alpha, nearest filtering,
    // clamped on every axis.
    // REQUIRES: a current context; picture valid, RGB8, one slice.
    static std::shared_ptr<SB::Texture> MakePictureTexture(const Raster& picture);
    // The eight frustum corners in the scene for the current head and eye (near 0..3, far
    // 4..7), as Update draws them.
    std::array<glm::vec3, 8> FrustumCorners() const;

private:
    // What a capture request of this tool receives: the picture, once.
    struct Delivery
    {
        Raster picture;
        bool arrived = false;
    };

    void Release();
    void RequestCapture();
    bool TakeDeliveredPicture();
    void UploadPicture();
    void SetUpPrompt();
    void DrawFrustum();
    void DrawReview(float dt);

    std::array<glm::vec3, 8> m_cubeCorners{};
    glm::mat4 m_inverseProjection{1.0f};
    bool m_shutterReleased = false;
    bool m_aiming = false;
    bool m_captureRequested = false;
    bool m_pictureShown = false;
    bool m_ready = false;
    float m_waitingTime = 0.0f;
    Raster m_picture;
    CardRecord m_card;
    std::shared_ptr<SB::Texture> m_pictureTexture;
    std::shared_ptr<SB::Texture> m_flashIcon;
    std::shared_ptr<SB::Texture> m_tvIcon;
    std::shared_ptr<Delivery> m_delivery;
    ReviewDrawing m_lastDrawing = DREW_NOTHING;
};
