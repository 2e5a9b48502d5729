/*
 * Drives a headset through the LibOVR runtime. Init opens the session that everything else uses,
 * and CreateEyeTargets then builds two eye buffers and the window mirror. Each Update samples
 * tracking once and stores the eye poses, controllers and button states; BeginEye renders from
 * those poses, and SubmitFrame sends the same ones back with the images. ProcessEvents compares
 * the last two button samples, so it belongs after each Update, exactly once.
 */
#include "sbframework/sbvr/oculusvr/oculusvr.h"

#include <cmath>
#include <limits>

#include <glm/gtc/quaternion.hpp>

#include "libs/oculussdk/libovr/shim/ovr_capishim.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbvr/devicelistener.h"
#include "sbframework/sbvr/eyeview.h"
#include "sbframework/sbvr/oculusvr/oculuscontroller.h"
#include "sbframework/sbvr/oculusvr/texturebuffer.h"
#include "sbframework/sbvr/screenbuffersizes.h"

namespace
{

// Indices into m_buttonStates: each hand has the sample of the latest Update and the one before
// it.
enum ButtonList
{
    LEFT_CURRENT = 0,
    RIGHT_CURRENT = 1,
    LEFT_PREVIOUS = 2,
    RIGHT_PREVIOUS = 3,
};

glm::mat4 RotationOf(const ovrQuatf& q)
{
    // glm's quaternion constructor takes w first, unlike the x, y, z, w order of the runtime's
    // struct.
    return glm::mat4_cast(glm::quat(q.w, q.x, q.y, q.z));
}

glm::vec3 ToScene(const ovrVector3f& p)
{
    return glm::vec3(SB::VR::TrackingToScene() * glm::vec4(p.x, p.y, p.z, 1.0f));
}

} // namespace

// For double, min() is the smallest positive normal value, practically 0, so the first SubmitFrame
// waits only if the runtime's clock reads less than one frame interval.
OculusVR::OculusVR() : m_lastSubmitTime(std::numeric_limits<double>::min())
{
    Print(LOG_INFO, "Creating OculusVR");
}

OculusVR::~OculusVR()
{
    Print(LOG_INFO, "Exiting OculusVR");
    // The mirror and the eye buffers were created from the session, so they are released before
    // ovr_Destroy. The GL calls also need the context to be current here.
    if (m_mirrorTexture != nullptr)
        DestroyMirror();
    if (m_mirrorFramebuffer != 0)
        glDeleteFramebuffers(1, &m_mirrorFramebuffer);
    for (std::unique_ptr<SB::TextureBuffer>& buffer : m_eyeBuffers)
        buffer.reset();
    m_left.reset();
    m_right.reset();
    m_devices.clear();
    // The session and the runtime end with the device: the next switch to the headset binds
    // the runtime again and opens a new session.
    if (m_session != nullptr)
        ovr_Destroy(m_session);
    m_session = nullptr;
    ovr_Shutdown();
}

bool OculusVR::Init(int width, int height)
{
    ovr_Initialize();
    ovrGraphicsLuid adapter{};
    if (ovr_Create(&m_session, &adapter) < 0)
    {
        // A null session tells the destructor that there is nothing to destroy.
        m_session = nullptr;
        ovr_Shutdown();
        return false;
    }
    m_hmdDesc = ovr_GetHmdDesc(m_session);
    // The names are fixed-size arrays filled by the runtime; ending them here keeps the %s prints
    // inside the array.
    m_hmdDesc.ProductName[sizeof(m_hmdDesc.ProductName) - 1] = '\0';
    m_hmdDesc.Manufacturer[sizeof(m_hmdDesc.Manufacturer) - 1] = '\0';
    Print(LOG_INFO, "VR Product name: %s", m_hmdDesc.ProductName);
    Print(LOG_INFO, "VR Manufacturer: %s", m_hmdDesc.Manufacturer);
    m_mirrorSize = glm::ivec2(width, height);
    m_splitEye = true;
    return true;
}

bool OculusVR::IsReady()
{
    // Passing no session asks about the headset itself, so this works before Init.
    return ovr_GetHmdDesc(nullptr).Type != 0;
}

void OculusVR::CreateEyeTargets()
{
    for (int eye = 0; eye < 2; ++eye)
    {
        const ovrSizei size = ovr_GetFovTextureSize(m_session, eye, m_hmdDesc.DefaultEyeFov[eye], 1.0f);
        // Twice the recommended width and height means four times the pixels: 1000 x 1200 becomes
        // 2000 x 2400. SubmitFrame uses the full buffer size as viewport, so the two stay in step.
        m_eyeBuffers[size_t(eye)] = std::make_unique<SB::TextureBuffer>(m_session, glm::ivec2(2 * size.w, 2 * size.h));
        m_eyeRenderDesc[size_t(eye)] = ovr_GetRenderDesc2(m_session, eye, m_hmdDesc.DefaultEyeFov[eye]);
    }
    if (m_mirrorFramebuffer == 0)
        glGenFramebuffers(1, &m_mirrorFramebuffer);
    CreateMirror();
    glEnable(GL_FRAMEBUFFER_SRGB);
}

// Needs m_mirrorFramebuffer to exist. When creation fails after DestroyMirror, m_mirrorTexture
// stays null: SubmitFrame still feeds the headset but skips the window copy, and tries again only
// when the mirror size next differs from the window's.
void OculusVR::CreateMirror()
{
    ovrMirrorTextureDesc desc{};
    desc.Format = ovrFormat_R8G8B8A8_UNORM_SRGB;
    desc.Width = m_mirrorSize.x;
    desc.Height = m_mirrorSize.y;
    desc.MiscFlags = 0;
    desc.MirrorOptions = m_splitEye ? ovrMirrorOption_Default : ovrMirrorOption_LeftEyeOnly;
    ovrMirrorTexture mirror = nullptr;
    if (ovr_CreateMirrorTextureWithOptionsGL(m_session, &desc, &mirror) < 0)
    {
        ovrErrorInfo error{};
        ovr_GetLastErrorInfo(&error);
        error.ErrorString[sizeof(error.ErrorString) - 1] = '\0';
        Print(LOG_INFO, "ERROR: Failed to create mirror texture: %s", error.ErrorString);
        return;
    }
    m_mirrorTexture = mirror;
    unsigned int texture = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, m_mirrorFramebuffer);
    ovr_GetMirrorTextureBufferGL(m_session, m_mirrorTexture, &texture);
    // The texture belongs to the runtime; the framebuffer only refers to it so that SubmitFrame
    // can read from it.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Detaches the texture before the runtime destroys it. The framebuffer object is kept for the next
// CreateMirror, and a mirror that was never created is tolerated.
void OculusVR::DestroyMirror()
{
    glBindFramebuffer(GL_FRAMEBUFFER, m_mirrorFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (m_mirrorTexture != nullptr)
        ovr_DestroyMirrorTexture(m_session, m_mirrorTexture);
    m_mirrorTexture = nullptr;
}

// Null for an index other than 0 or 1, and for an eye whose buffer is not built yet; callers check
// for it.
SB::TextureBuffer* OculusVR::GetEyeBuffer(int eye) const
{
    return eye >= 0 && eye < 2 ? m_eyeBuffers[size_t(eye)].get() : nullptr;
}

void OculusVR::BeginEye(int eye, SB::VR::EyeView& view)
{
    SB::TextureBuffer* buffer = GetEyeBuffer(eye);
    if (buffer == nullptr)
        return;
    // The scene pass clears the whole eye as it starts; a clear here would be a second pass
    // over every pixel of the eye for nothing.
    buffer->SetRenderSurface();
    view.width = buffer->GetSize().x;
    view.height = buffer->GetSize().y;
    // This pose dates from the last Update, which therefore has to run before the first eye of the
    // frame.
    const ovrPosef& pose = m_eyeRenderPose[size_t(eye)];
    view.eyeMatrix = SB::VR::TrackingToScene() * RotationOf(pose.Orientation);
    view.eyePosition = ToScene(pose.Position);
    const ovrFovPort& fov = m_hmdDesc.DefaultEyeFov[eye];
    view.tanLeft = fov.LeftTan;
    view.tanRight = fov.RightTan;
    view.tanUp = fov.UpTan;
    view.tanDown = fov.DownTan;
}

void OculusVR::EndEye(int eye)
{
    if (SB::TextureBuffer* buffer = GetEyeBuffer(eye))
        buffer->Commit();
}

uint32_t OculusVR::GetEyeDepthTexture(int eye)
{
    SB::TextureBuffer* buffer = GetEyeBuffer(eye);
    return buffer != nullptr ? buffer->GetCurrentDepthTexture() : 0;
}

glm::vec3 OculusVR::GetHeadPosition()
{
    // No separate head pose is kept; the midpoint of the eyes serves instead. Eyes at x = 0.97 and
    // 1.03 give a head at 1.0.
    return 0.5f * (ToScene(m_eyeRenderPose[0].Position) + ToScene(m_eyeRenderPose[1].Position));
}

void OculusVR::SetControllerPose(SB::VR::IController& controller, const ovrPosef& pose)
{
    // Uses the same conversion as BeginEye, so that hands and eyes share one set of scene axes.
    controller.SetPosition(ToScene(pose.Position));
    controller.SetOrientation(SB::VR::TrackingToScene() * RotationOf(pose.Orientation));
}

// Brings m_devices, m_left and m_right in line with the hands tracked now. Only the orientation
// flag counts, so a hand whose position alone is lost keeps its controller. The changed flag is
// reset on each call and thus describes a single Update.
void OculusVR::MaintainControllers(const ovrTrackingState& tracking)
{
    m_devicesChanged = false;
    const bool leftTracked = (tracking.HandStatusFlags[0] & ovrStatus_OrientationTracked) != 0;
    const bool rightTracked = (tracking.HandStatusFlags[1] & ovrStatus_OrientationTracked) != 0;
    // Both hands present or both absent needs no work. With one hand tracked the loop below runs
    // every frame and normally finds nothing to change.
    if ((leftTracked && rightTracked && m_devices.size() == 2) || (!leftTracked && !rightTracked && m_devices.empty()))
        return;
    bool foundLeft = false;
    bool foundRight = false;
    for (size_t i = 0; i < m_devices.size();)
    {
        // A copy of the pointer, not a reference: std::erase below shifts the vector's elements
        // while it still compares against this value.
        const SB::VR::ITrackedDevicePtr device = m_devices[i];
        if (device == nullptr || device->GetType() != SB::VR::ITrackedDevice::TYPE_CONTROLLER)
        {
            ++i;
            continue;
        }
        const auto controller = std::static_pointer_cast<SB::VR::IController>(device);
        // A new controller counts as left until the listener has set its flag in OnDevicesChanged.
        // ProcessEvents must therefore run before the next Update, or a lone right controller
        // would be taken for an untracked left one and removed.
        const bool right = controller->IsRightHand();
        (right ? foundRight : foundLeft) = true;
        if ((right && !rightTracked) || (!right && !leftTracked))
        {
            std::erase(m_devices, device);
            (right ? m_right : m_left).reset();
            // A lost hand's last states would otherwise differ for ever and be reported
            // every frame without a controller.
            m_buttonStates[right ? RIGHT_CURRENT : LEFT_CURRENT].clear();
            m_buttonStates[right ? RIGHT_PREVIOUS : LEFT_PREVIOUS].clear();
            m_devicesChanged = true;
            // The index stays put because the erase moved the next device into this slot.
            continue;
        }
        ++i;
    }
    if (!foundRight && rightTracked)
    {
        m_right = std::make_shared<OculusController>("right_controller", m_session);
        m_devices.push_back(m_right);
        m_devicesChanged = true;
    }
    if (!foundLeft && leftTracked)
    {
        m_left = std::make_shared<OculusController>("left_controller", m_session);
        m_devices.push_back(m_left);
        m_devicesChanged = true;
    }
    LVASSERT(m_devices.size() < 3, "Something went very wrong, more than 2 devices present for Oculus");
}

void OculusVR::Update(float seconds)
{
    for (int i = 0; i < 2; ++i)
        m_headToEyePose[size_t(i)] = m_eyeRenderDesc[size_t(i)].HmdToEyePose;
    // Poses are requested for the moment the frame is expected to be displayed, not for now, so
    // that the image fits the head's position when it is seen.
    const double displayTime = ovr_GetPredictedDisplayTime(m_session, 0);
    m_sensorSampleTime = ovr_GetTimeInSeconds();
    const ovrTrackingState tracking = ovr_GetTrackingState(m_session, displayTime, 1);
    ComputeEyeRenderPoses(tracking.HeadPose.ThePose, m_headToEyePose.data(), m_eyeRenderPose.data());
    MaintainControllers(tracking);
    // Taken after MaintainControllers, which may just have created or dropped either controller.
    const SB::VR::IControllerPtr controllers[2] = {m_left, m_right};
    for (size_t hand = 0; hand < 2; ++hand)
    {
        const SB::VR::IControllerPtr& controller = controllers[hand];
        if (controller == nullptr)
            continue;
        SetControllerPose(*controller, tracking.HandPoses[hand].ThePose);
        ovrInputState input{};
        ovr_GetInputState(m_session, hand == 0 ? ovrControllerType_LTouch : ovrControllerType_RTouch, &input);
        // The cast holds because MaintainControllers puts nothing but OculusController objects
        // into m_left and m_right.
        auto* touch = static_cast<OculusController*>(controller.get());
        touch->SetInputState(input);
        std::vector<int32_t>& current = m_buttonStates[hand == 0 ? LEFT_CURRENT : RIGHT_CURRENT];
        // The old sample has to move to the previous slot before the next line overwrites it. Both
        // assignments copy, since GetButtonStates returns the controller's own reused vector.
        m_buttonStates[hand == 0 ? LEFT_PREVIOUS : RIGHT_PREVIOUS] = current;
        current = touch->GetButtonStates();
        touch->Update(seconds);
    }
}

// Seconds per frame: 90 Hz gives about 0.0111. A zero, negative, NaN or infinite rate gives 0,
// which turns off the wait in SubmitFrame.
double OculusVR::FrameInterval(float refreshRate)
{
    if (!(refreshRate > 0.0f) || !std::isfinite(refreshRate))
        return 0.0;
    return 1.0 / double(refreshRate);
}

void OculusVR::SubmitFrame(const SB::ScreenBufferSizes& sizes)
{
    // Also true after SetSplitEyeDisplay, which sets the width to -1 to force a rebuild with the
    // new option.
    if (sizes.m_windowWidth != m_mirrorSize.x || sizes.m_windowHeight != m_mirrorSize.y)
    {
        DestroyMirror();
        m_mirrorSize = glm::ivec2(sizes.m_windowWidth, sizes.m_windowHeight);
        CreateMirror();
    }

    ovrLayerEyeFov layer{};
    layer.Header.Type = ovrLayerType_EyeFov;
    layer.Header.Flags = ovrLayerFlag_HighQuality | ovrLayerFlag_TextureOriginAtBottomLeft;
    for (int eye = 0; eye < 2; ++eye)
    {
        SB::TextureBuffer* buffer = GetEyeBuffer(eye);
        layer.ColorTexture[eye] = buffer != nullptr ? buffer->GetChain() : nullptr;
        layer.Viewport[eye].Pos = ovrVector2i{0, 0};
        const glm::ivec2 size = buffer != nullptr ? buffer->GetSize() : glm::ivec2(0);
        layer.Viewport[eye].Size = ovrSizei{size.x, size.y};
        layer.Fov[eye] = m_hmdDesc.DefaultEyeFov[eye];
        // The runtime corrects for head movement since this pose, so it has to be the one the eye
        // was drawn with; an Update between BeginEye and here would break that.
        layer.RenderPose[eye] = m_eyeRenderPose[size_t(eye)];
    }
    layer.SensorSampleTime = m_sensorSampleTime;
    ovrViewScaleDesc viewScale{};
    viewScale.HmdToEyePose[0] = m_headToEyePose[0];
    viewScale.HmdToEyePose[1] = m_headToEyePose[1];
    viewScale.HmdSpaceToWorldScaleInMeters = 500.0f;

    const double interval = FrameInterval(m_hmdDesc.DisplayRefreshRate);
    double now = ovr_GetTimeInSeconds();
    // Spins on the render thread until a full interval has passed since the last submit. At 90 Hz,
    // a frame arriving after 8 ms waits about 3.1 ms more.
    if (interval > 0.0)
        while (now - m_lastSubmitTime < interval)
            now = ovr_GetTimeInSeconds();
    m_lastSubmitTime = now;

    const ovrLayerHeader* layers[1] = {&layer.Header};
    ovr_SubmitFrame2(m_session, 0, &viewScale, layers, 1);

    // The mirror is copied byte for byte: sRGB writes would encode the stored sRGB bytes a
    // second time on the way to the window.
    const GLboolean sRGB = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_mirrorFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_windowFramebuffer);
    // The source rectangle runs from the top row down to 0, which flips the picture: the mirror's
    // origin is at the top left, GL's at the bottom left. Sizes already match, so nearest
    // filtering loses nothing.
    if (m_mirrorTexture != nullptr)
        glBlitFramebuffer(0, m_mirrorSize.y, m_mirrorSize.x, 0, 0, 0, sizes.m_windowWidth, sizes.m_windowHeight,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (sRGB)
        glEnable(GL_FRAMEBUFFER_SRGB);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Reports the differences between the two stored samples. Nothing is consumed, so a second call
// without an Update would send the same events again.
void OculusVR::ProcessEvents(SB::VR::IDeviceListener& listener)
{
    if (m_left != nullptr || m_right != nullptr)
    {
        for (size_t hand = 0; hand < 2; ++hand)
        {
            const SB::VR::IControllerPtr& controller = hand == 0 ? m_left : m_right;
            const SB::VR::IControllerPtr& other = hand == 0 ? m_right : m_left;
            const std::vector<int32_t>& current = m_buttonStates[hand == 0 ? LEFT_CURRENT : RIGHT_CURRENT];
            const std::vector<int32_t>& previous = m_buttonStates[hand == 0 ? LEFT_PREVIOUS : RIGHT_PREVIOUS];
            // A new controller has an empty previous sample in its first frame, so its button
            // events start one Update later, after OnDevicesChanged has announced it. A button
            // already held at that time produces no press event.
            if (current.size() != 5 || previous.size() != 5)
                continue;
            for (int j = 0; j < 5; ++j)
            {
                const int32_t now = current[size_t(j)];
                const int32_t before = previous[size_t(j)];
                // XOR leaves the bits that changed. From 1 to 3 it gives 2, a press only; from 0
                // to 3 it gives 3, a touch followed by a press.
                if ((now ^ before) & SB::VR::IController::BUTTON_TOUCHED)
                {
                    const bool touched = (now & SB::VR::IController::BUTTON_TOUCHED) != 0;
                    Print(LOG_INFO, touched ? "VREvent: ButtonTouch" : "VREvent: ButtonUntouch");
                    if (touched)
                        listener.OnButtonTouch(controller, other, j);
                    else
                        listener.OnButtonUntouch(controller, other, j);
                }
                if ((now ^ before) & SB::VR::IController::BUTTON_PRESSED)
                {
                    const bool pressed = (now & SB::VR::IController::BUTTON_PRESSED) != 0;
                    Print(LOG_INFO, pressed ? "VREvent: ButtonPress" : "VREvent: ButtonUnpress");
                    if (pressed)
                        listener.OnButtonPress(controller, other, j);
                    else
                        listener.OnButtonUnpress(controller, other, j);
                }
            }
        }
    }
    if (m_devicesChanged)
        listener.OnDevicesChanged(m_devices, m_left, m_right);
}

void OculusVR::SetSplitEyeDisplay(bool split)
{
    m_splitEye = split;
    // No window has this width, so the next SubmitFrame rebuilds the mirror; the option only takes
    // effect when the mirror is created.
    m_mirrorSize.x = -1;
}

bool OculusVR::IsHeadsetWorn()
{
    // Zeroed first, so a status the runtime does not fill in reads as not worn.
    ovrSessionStatus status{};
    ovr_GetSessionStatus(m_session, &status);
    return status.HmdMounted != 0;
}
