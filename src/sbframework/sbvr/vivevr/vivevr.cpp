/*
 * Drives one OpenVR headset: Init connects the runtime, CreateEyeTargets allocates the
 * framebuffers, and a frame then runs Update, BeginEye and EndEye per eye, and SubmitFrame. Update
 * fills m_poses, which the eye matrices, the head position and the tracked objects read, so a
 * frame's views rest on the poses of the last Update. ProcessEvents drains the runtime's queue
 * through HandleEvent, which forwards button events and lets ResolveControllers bring the device
 * list up to date when devices or hand roles change. m_poses and m_slots share one index, the
 * OpenVR device index, with the headset at 0. m_system is borrowed from m_runtime, so it must not
 * be used after the runtime shuts down.
 */
#include "sbframework/sbvr/vivevr/vivevr.h"

#include <cmath>

#include "sbframework/sbassert.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbvr/devicelistener.h"
#include "sbframework/sbvr/eyeview.h"
#include "sbframework/sbvr/screenbuffersizes.h"
#include "sbframework/sbvr/vivevr/vivecontroller.h"

namespace
{

// Whether the WindowsMR pad (axis 0) was last seen touched, across devices and events.
bool g_axis0TouchActive = false;

// OpenVR stores three rows of four, while glm indexes by column first, hence the swapped
// subscripts. The translation in m[0..2][3] lands in result[3], and the bottom row that OpenVR
// leaves out keeps the identity's 0 0 0 1.
glm::mat4 ToMatrix(const OpenVRMatrix34& m)
{
    glm::mat4 result(1.0f);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            result[column][row] = m.m[row][column];
    return result;
}

void LogLocation(int line)
{
    Print(LOG_WARNING, "File:%s\nline:%d\n", "vivevr", line);
}

} // namespace

// Both vectors get their full length here and keep it until the destructor, so a device index
// below DEVICE_SLOTS is valid in either. An empty slot is a null pointer.
ViveVR::ViveVR() : m_poses(size_t(DEVICE_SLOTS)), m_slots(size_t(DEVICE_SLOTS))
{
    Print(LOG_INFO, "Creating ViveVR");
}

ViveVR::~ViveVR()
{
    Print(LOG_INFO, "Exiting ViveVR");
    // A nonzero name means that CreateEyeTargets has run. Without targets no GL call is made, so a
    // device whose Init failed can be destroyed without a context.
    if (m_eyes[0].renderFramebuffer != 0)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        for (EyeFramebuffer& eye : m_eyes)
        {
            const GLuint framebuffers[2] = {eye.renderFramebuffer, eye.resolveFramebuffer};
            const GLuint textures[3] = {eye.depthTexture, eye.colorTexture, eye.resolveTexture};
            glDeleteFramebuffers(2, framebuffers);
            glDeleteTextures(3, textures);
            eye = EyeFramebuffer{};
        }
    }
    m_poses.clear();
    // The pointer came from the runtime, so it is dropped before Shutdown invalidates what it
    // refers to.
    m_system = nullptr;
    if (m_runtime != nullptr)
        m_runtime->Shutdown();
    // Controllers are shared pointers that others may hold beyond this object, so they are told
    // that the runtime is gone before the slots let go of them. The cast gives null for empty
    // slots and for devices that are not controllers, which skips both.
    for (const SB::VR::ITrackedDevicePtr& slot : m_slots)
        if (auto* controller = dynamic_cast<ViveController*>(slot.get()))
            controller->SetDetached();
    m_controllerA.reset();
    m_controllerB.reset();
    m_devices.clear();
    m_slots.clear();
}

bool ViveVR::Init(int width, int height)
{
    m_runtime = std::make_unique<OpenVRRuntime>();
    std::string error;
    if (!m_runtime->Init(error))
    {
        m_system = nullptr;
        Print(LOG_WARNING, "Unable to init VR runtime: %s", error.c_str());
        LogLocation(90);
        return false;
    }
    m_system = m_runtime->System();
    // m_system is already set on this path, which is why IsReady asks for the compositor as well.
    if (m_runtime->Compositor() == nullptr)
    {
        Print(LOG_WARNING, "Compositor initialization failed. See log file for details\n");
        LogLocation(99);
        return false;
    }
    // Devices that were connected before the start need no activation event of their own: the flag
    // makes the first event of any kind resolve the controllers before it is dispatched.
    m_devicesChanged = true;
    m_headsetType = GetHeadsetType();
    const OpenVRMatrix34 left = m_system->GetEyeToHeadTransform(0);
    const OpenVRMatrix34 right = m_system->GetEyeToHeadTransform(1);
    // Entry [0][3] is an eye's sideways offset from the head centre. Offsets of -0.032 and 0.032
    // give a distance of 0.064 metres.
    m_eyeDistance = right.m[0][3] - left.m[0][3];
    return true;
}

bool ViveVR::IsReady()
{
    return m_system != nullptr && m_runtime != nullptr && m_runtime->Compositor() != nullptr;
}

// Needs a successful Init, since the runtime recommends the size. That size is kept in
// m_renderWidth and m_renderHeight, which BeginEye, EndEye and SubmitFrame use for their viewports
// and copies.
void ViveVR::CreateEyeTargets()
{
    if (m_system == nullptr)
        return;
    m_system->GetRecommendedRenderTargetSize(&m_renderWidth, &m_renderHeight);
    const GLsizei width = GLsizei(m_renderWidth);
    const GLsizei height = GLsizei(m_renderHeight);
    for (EyeFramebuffer& eye : m_eyes)
    {
        glGenFramebuffers(1, &eye.renderFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, eye.renderFramebuffer);
        glGenTextures(1, &eye.depthTexture);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, eye.depthTexture);
        // Depth and colour must agree in sample count and in fixed sample locations (the final
        // GL_TRUE), or the framebuffer is incomplete.
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, SAMPLES, GL_DEPTH_COMPONENT, width, height, GL_TRUE);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D_MULTISAMPLE, eye.depthTexture, 0);
        glGenTextures(1, &eye.colorTexture);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, eye.colorTexture);
        // The sRGB format is what lets GL_FRAMEBUFFER_SRGB, switched on in BeginEye, encode the
        // shader's linear output as it is written.
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, SAMPLES, GL_SRGB8_ALPHA8, width, height, GL_TRUE);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, eye.colorTexture, 0);

        glGenFramebuffers(1, &eye.resolveFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, eye.resolveFramebuffer);
        glGenTextures(1, &eye.resolveTexture);
        glBindTexture(GL_TEXTURE_2D, eye.resolveTexture);
        // The default minifying filter expects mipmaps. With a single level the texture would
        // count as incomplete when sampled, so the filter is set to linear and the highest level
        // to 0.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, eye.resolveTexture, 0);

        const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        LVASSERT(status == GL_FRAMEBUFFER_COMPLETE, "status == GL_FRAMEBUFFER_COMPLETE");
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// An index outside the pose array gives the identity, which places the device at the tracking
// origin instead of reading past the end.
glm::mat4 ViveVR::PoseMatrix(uint32_t device) const
{
    return device < m_poses.size() ? ToMatrix(m_poses[device].deviceToAbsoluteTracking) : glm::mat4(1.0f);
}

// Binds the eye's framebuffer and fills view from the poses of the last Update. An eye other than
// 0 or 1, or a missing runtime, leaves both the GL state and view untouched.
void ViveVR::BeginEye(int eye, SB::VR::EyeView& view)
{
    if (eye < 0 || eye > 1 || m_system == nullptr)
        return;
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_MULTISAMPLE);
    glBindFramebuffer(GL_FRAMEBUFFER, m_eyes[size_t(eye)].renderFramebuffer);
    glViewport(0, 0, GLsizei(m_renderWidth), GLsizei(m_renderHeight));
    view.width = int32_t(m_renderWidth);
    view.height = int32_t(m_renderHeight);
    glm::mat4 eyeToHead(1.0f);
    // For Windows MR just a sideways shift of half the eye distance is applied, and the runtime's
    // own eye transform is left out. With 0.064 the left eye sits at -0.032 and the right at
    // 0.032.
    if (m_headsetType == HEADSET_WINDOWS_MR)
        eyeToHead[3][0] = m_eyeDistance * (eye == 0 ? -0.5f : 0.5f);
    else
        eyeToHead = ToMatrix(m_system->GetEyeToHeadTransform(eye));
    // Read from right to left: eye to head, head to tracking space, tracking space to scene.
    // Changing the order would apply the eye offset along the wrong axes once the head turns.
    glm::mat4 m = SB::VR::TrackingToScene() * PoseMatrix(0) * eyeToHead;
    // The position is handed over separately, so it must be read before the next line clears the
    // translation out of the matrix.
    view.eyePosition = glm::vec3(m[3]);
    m[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    view.eyeMatrix = m;
    float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
    m_system->GetProjectionRaw(eye, &left, &right, &top, &bottom);
    // The raw values are signed tangents of the half angles, and view wants magnitudes: -1.4 and
    // 1.2 become tanLeft 1.4 and tanRight 1.2. OpenVR's raw "bottom" bounds the upper edge of the
    // view and "top" the lower, hence the crossed pair.
    view.tanLeft = std::fabs(left);
    view.tanRight = std::fabs(right);
    view.tanUp = std::fabs(bottom);
    view.tanDown = std::fabs(top);
}

void ViveVR::EndEye(int eye)
{
    if (eye < 0 || eye > 1)
        return;
    // With sRGB handling off, the blit below copies the encoded colours as they are into the plain
    // RGBA8 texture.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_MULTISAMPLE);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_eyes[size_t(eye)].renderFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_eyes[size_t(eye)].resolveFramebuffer);
    const GLint width = GLint(m_renderWidth);
    const GLint height = GLint(m_renderHeight);
    // A blit from a multisampled framebuffer averages the samples and may not scale, so source and
    // destination use the same rectangle. Both textures were created at this size.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glEnable(GL_MULTISAMPLE);
}

// The texture is multisampled, so a shader has to read it through a multisample sampler. The
// result is 0 for an eye out of range or before the targets exist.
uint32_t ViveVR::GetEyeDepthTexture(int eye)
{
    return eye >= 0 && eye < 2 ? m_eyes[size_t(eye)].depthTexture : 0;
}

uint32_t ViveVR::GetResolveTexture(int eye) const
{
    return eye >= 0 && eye < 2 ? m_eyes[size_t(eye)].resolveTexture : 0;
}

glm::vec3 ViveVR::GetHeadPosition()
{
    return glm::vec3((SB::VR::TrackingToScene() * PoseMatrix(0))[3]);
}

void ViveVR::Update(float seconds)
{
    // The timer stops growing once it has passed the threshold. It advances before the compositor
    // check, so the debounce in HandleEvent runs on even when no poses can be fetched.
    if (m_eventTimer < DEBOUNCE_SECONDS)
        m_eventTimer += seconds;
    const OpenVRCompositorCalls* compositor = m_runtime != nullptr ? m_runtime->Compositor() : nullptr;
    if (compositor == nullptr)
        return;
    // Blocks until the compositor wants the next frame. The null and 0 decline the second,
    // predicted set of poses.
    compositor->WaitGetPoses(m_poses.data(), uint32_t(m_poses.size()), nullptr, 0);
    for (size_t i = 0; i < m_slots.size(); ++i)
    {
        const SB::VR::ITrackedDevicePtr& device = m_slots[i];
        if (device == nullptr)
            continue;
        // Same split as in BeginEye: the position goes out first, then the matrix without its
        // translation. The device's own Update comes last, so it already sees this frame's pose.
        glm::mat4 m = SB::VR::TrackingToScene() * PoseMatrix(uint32_t(i));
        device->SetPosition(glm::vec3(m[3]));
        m[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        device->SetOrientation(m);
        device->Update(seconds);
    }
}

// Call after EndEye has resolved both eyes, because the resolve textures are what is submitted and
// mirrored. The copy to the window also runs when there is no compositor.
void ViveVR::SubmitFrame(const SB::ScreenBufferSizes& sizes)
{
    if (const OpenVRCompositorCalls* compositor = m_runtime != nullptr ? m_runtime->Compositor() : nullptr)
    {
        for (int eye = 0; eye < 2; ++eye)
        {
            const OpenVRTexture texture{uintptr_t(m_eyes[size_t(eye)].resolveTexture), OPENVR_TEXTURE_OPENGL,
                                        OPENVR_COLOR_SPACE_LINEAR};
            compositor->Submit(eye, &texture, nullptr, 0);
        }
    }
    const GLint renderWidth = GLint(m_renderWidth);
    const GLint renderHeight = GLint(m_renderHeight);
    const GLint width = sizes.m_framebufferWidth;
    const GLint height = sizes.m_framebufferHeight;
    glDisable(GL_MULTISAMPLE);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_eyes[0].resolveFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_windowFramebuffer);
    // Split, a 1280 wide window shows the left eye in columns 0 to 640 and the right in 640 to
    // 1280. Otherwise the left eye is stretched beyond the window: at height 720 it spans -360 to
    // 1080, and clipping leaves the middle 720 of those 1440 rows.
    if (m_splitEye)
    {
        glBlitFramebuffer(0, 0, renderWidth, renderHeight, 0, 0, width / 2, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_eyes[1].resolveFramebuffer);
        glBlitFramebuffer(0, 0, renderWidth, renderHeight, width / 2, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    else
        glBlitFramebuffer(0, 0, renderWidth, renderHeight, 0, GLint(double(height) * -0.5), width,
                          GLint(double(height) * 1.5), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glEnable(GL_MULTISAMPLE);
}

void ViveVR::ProcessEvents(SB::VR::IDeviceListener& listener)
{
    if (m_system == nullptr)
        return;
    OpenVREvent event{};
    while (m_system->PollNextEvent(&event, sizeof(event)))
        HandleEvent(event, listener);
}

// Compares each slot with the connected flag from the last Update, and creates or drops tracked
// objects where the two differ. Devices that stay connected keep their object, so pointers held
// elsewhere remain the same.
void ViveVR::FollowConnectedDevices()
{
    for (uint32_t i = 0; i < uint32_t(m_slots.size()); ++i)
    {
        const bool connected = i < m_poses.size() && m_poses[i].deviceIsConnected != 0;
        SB::VR::ITrackedDevicePtr& slot = m_slots[i];
        if (!connected && slot != nullptr)
        {
            // The list entry is found by comparing with the slot, and the log needs its name, so
            // the slot is reset last.
            std::erase(m_devices, slot);
            Print(LOG_INFO, "Removed OpenVR device: %s", slot->GetName().c_str());
            slot.reset();
        }
        else if (connected && slot == nullptr)
        {
            slot = OpenVRDevices::Create(m_system, i);
            // Create may return null. The slot then stays empty, and the next call tries again.
            if (slot != nullptr)
            {
                m_devices.push_back(slot);
                Print(LOG_INFO, "Added OpenVR device: %s", slot->GetName().c_str());
            }
        }
    }
}

void ViveVR::ResolveControllers(SB::VR::IDeviceListener& listener)
{
    FollowConnectedDevices();
    // A role that nobody holds comes back as an index beyond the slots, which becomes -1 here.
    auto roleIndex = [this](int32_t role) {
        const uint32_t index = m_system->GetTrackedDeviceIndexForControllerRole(role);
        return index < uint32_t(DEVICE_SLOTS) ? int32_t(index) : -1;
    };
    const int32_t l = roleIndex(OPENVR_ROLE_LEFT_HAND);
    const int32_t r = roleIndex(OPENVR_ROLE_RIGHT_HAND);
    // Keeps A and B on their physical controllers. With A=1 and B=2, a role swap reports l=2 and
    // r=1; l matches B, so A takes r=1 and nothing moves. The tests for -1 stop an unheld role
    // from matching an unset index.
    if (l != -1 && l == m_indexB)
        m_indexA = r;
    else if (r != -1 && r == m_indexA)
        m_indexB = l;
    else
    {
        m_indexA = l;
        m_indexB = r;
    }
    if (m_indexA != -1)
        m_controllerA = std::dynamic_pointer_cast<SB::VR::IController>(m_slots[size_t(m_indexA)]);
    if (m_indexB != -1)
        m_controllerB = std::dynamic_pointer_cast<SB::VR::IController>(m_slots[size_t(m_indexB)]);
    listener.OnDevicesChanged(m_devices, m_controllerA, m_controllerB);
}

void ViveVR::HandleEvent(const OpenVREvent& event, SB::VR::IDeviceListener& listener)
{
    if (m_devicesChanged)
    {
        m_devicesChanged = false;
        ResolveControllers(listener);
    }
    const uint32_t index = event.trackedDeviceIndex;
    // Events may carry an index beyond the slots, which gives a null device. The listener gets the
    // sending controller first and the other one second; events from neither controller count as
    // A's.
    const SB::VR::ITrackedDevicePtr device = index < m_slots.size() ? m_slots[index] : nullptr;
    const bool isB = device != nullptr && device == std::static_pointer_cast<SB::VR::ITrackedDevice>(m_controllerB);
    const SB::VR::IControllerPtr first = isB ? m_controllerB : m_controllerA;
    const SB::VR::IControllerPtr second = isB ? m_controllerA : m_controllerB;

    const bool windowsMR = ViveController::IsWindowsMRController(GetDeviceModel(index));
    int button = 5;
    if (windowsMR)
    {
        button = ViveController::WindowsMRButtonIndex(event.data.button);
        // Button 2 counts for a Windows MR controller while the pad reads nonzero on both axes. A
        // press at (0.4, -0.2) sets the flag; the release may already read (0, 0), and the flag
        // lets it through as button 2 once. Later events at (0, 0) turn into 5, outside
        // IController's 0 to 4.
        if (button == 2)
        {
            OpenVRControllerState state{};
            m_system->GetControllerState(index, &state, sizeof(state));
            if (state.axis[0].x != 0.0f && state.axis[0].y != 0.0f)
                g_axis0TouchActive = true;
            else if (g_axis0TouchActive && event.eventType == OPENVR_EVENT_BUTTON_UNPRESS)
                g_axis0TouchActive = false;
            else
                button = 5;
        }
    }
    else
        button = ViveController::StandardButtonIndex(event.data.button);

    const bool release = event.eventType == OPENVR_EVENT_BUTTON_UNPRESS;
    // Drops a repeated release of these buttons within DEBOUNCE_SECONDS. Releases at 0.3, 0.4 and
    // 0.55 seconds pass, drop and pass, since a dropped one does not restart the timer. Time
    // advances in Update alone, so of two in one ProcessEvents call the second is dropped.
    if ((m_headsetType == HEADSET_OCULUS && release && button == 2) || (windowsMR && release && button == 3))
    {
        if (m_eventTimer < DEBOUNCE_SECONDS)
            return;
        m_eventTimer = 0.0f;
    }

    switch (event.eventType)
    {
    case OPENVR_EVENT_DEVICE_ACTIVATED:
        Print(LOG_INFO, "VREvent: Tracked device activated");
        ResolveControllers(listener);
        break;
    case OPENVR_EVENT_DEVICE_DEACTIVATED:
        Print(LOG_INFO, "VREvent: Tracked device deactivated");
        ResolveControllers(listener);
        break;
    case OPENVR_EVENT_DEVICE_ROLE_CHANGED:
        Print(LOG_INFO, "VREvent: Tracked device RoleChanged");
        ResolveControllers(listener);
        break;
    case OPENVR_EVENT_DEVICE_UPDATED:
        Print(LOG_INFO, "VREvent: TrackedDeviceUpdated");
        break;
    case OPENVR_EVENT_BUTTON_PRESS:
        Print(LOG_INFO, "VREvent: ButtonPress");
        listener.OnButtonPress(first, second, button);
        break;
    case OPENVR_EVENT_BUTTON_UNPRESS:
        Print(LOG_INFO, "VREvent: ButtonUnpress");
        listener.OnButtonUnpress(first, second, button);
        break;
    case OPENVR_EVENT_BUTTON_TOUCH:
        Print(LOG_INFO, "VREvent: ButtonTouch");
        listener.OnButtonTouch(first, second, button);
        break;
    case OPENVR_EVENT_BUTTON_UNTOUCH:
        Print(LOG_INFO, "VREvent: ButtonUntouch");
        listener.OnButtonUntouch(first, second, button);
        break;
    default:
        break;
    }
}

int ViveVR::GetTrackingOrigin()
{
    const OpenVRCompositorCalls* compositor = m_runtime != nullptr ? m_runtime->Compositor() : nullptr;
    if (m_system == nullptr || compositor == nullptr)
        return TRACKING_EYE_LEVEL;
    // OpenVR numbers seated 0 and standing 1, the reverse of the values returned here, so its
    // number cannot be passed on directly.
    switch (compositor->GetTrackingSpace())
    {
    case 1: return TRACKING_FLOOR_LEVEL;
    case 0: return TRACKING_EYE_LEVEL;
    default: return TRACKING_RAW;
    }
}

// Matches the manufacturer's name exactly, including case. Init caches the result in
// m_headsetType, which BeginEye and HandleEvent use to avoid reading the property again.
int ViveVR::GetHeadsetType()
{
    const std::string maker = OpenVRDevices::ReadStringProperty(m_system, 0, OPENVR_PROP_MANUFACTURER);
    if (maker == "HTC")
        return HEADSET_HTC;
    if (maker == "Oculus")
        return HEADSET_OCULUS;
    if (maker == "WindowsMR")
        return HEADSET_WINDOWS_MR;
    return HEADSET_OTHER;
}

std::string ViveVR::GetDeviceModel(uint32_t device)
{
    return OpenVRDevices::ReadStringProperty(m_system, device, OPENVR_PROP_MODEL_NUMBER);
}

std::string ViveVR::GetControllerModel(bool rightHand)
{
    // A and B stay with their physical controllers after a role swap, so this follows the first
    // assignment rather than the runtime's current roles. An unset index of -1 turns into
    // 4294967295, which no device slot has.
    const int32_t index = rightHand ? m_indexB : m_indexA;
    return GetDeviceModel(uint32_t(index));
}

bool ViveVR::IsHeadsetWorn()
{
    if (m_system == nullptr)
        return false;
    // Zeroed first, so if the call fills nothing in, the headset reads as not worn.
    OpenVRControllerState state{};
    m_system->GetControllerState(0, &state, sizeof(state));
    return (state.buttonPressed & (uint64_t(1) << 31)) != 0;
}
