// The test OpenVR runtime: its six imports and the two interface tables, answering from
// FakeVrState.
#include <cstring>

#include "fakeopenvrstate.h"

namespace
{

// Answers a VR client from one scripted state block and records what the client did in the same
// block. The state is filled when the library loads and again on each reset. A client first
// initialises, which lets the interface lookup hand out the system and compositor function tables.
// Calls through those tables read the scripted devices, poses and events, or store pulses and
// submitted textures for a test to inspect. Shutdown closes the lookup again but leaves the
// recorded state in place.
FakeVrState g_state;

OpenVRMatrix34 Translation(float x, float y, float z)
{
    // The braces zero all twelve entries, so only the diagonal and the last column need setting.
    OpenVRMatrix34 m{};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
    m.m[0][3] = x;
    m.m[1][3] = y;
    m.m[2][3] = z;
    return m;
}

// Expects a zeroed slot: each copy stops one byte short of its array, and the zero already in the
// last byte ends a name that fills it.
void Device(int index, int32_t deviceClass, const char* model, const char* maker, const char* renderModel, OpenVRMatrix34 pose)
{
    FakeVrDevice& device = g_state.devices[index];
    device.deviceClass = deviceClass;
    device.connected = 1;
    std::strncpy(device.modelNumber, model, sizeof(device.modelNumber) - 1);
    std::strncpy(device.manufacturer, maker, sizeof(device.manufacturer) - 1);
    std::strncpy(device.renderModel, renderModel, sizeof(device.renderModel) - 1);
    device.pose = pose;
}

void Defaults()
{
    // The clearing comes first because the rest relies on it: unlisted devices stay disconnected,
    // and the event queue starts empty for the three events added at the end.
    std::memset(&g_state, 0, sizeof(g_state));
    g_state.trackingSpace = 1;
    g_state.renderWidth = 320;
    g_state.renderHeight = 288;
    for (int eye = 0; eye < 2; ++eye)
    {
        g_state.projection[eye][0] = -1.0f;
        g_state.projection[eye][1] = 1.0f;
        g_state.projection[eye][2] = -1.0f;
        g_state.projection[eye][3] = 1.0f;
        g_state.eyeToHead[eye] = Translation(eye == 0 ? -0.032f : 0.032f, 0.0f, 0.0f);
    }
    // The headset at 1.6 m looking 40 degrees down, at the table in front.
    OpenVRMatrix34 head = Translation(0.0f, 1.6f, 0.0f);
    // A turn of 40 degrees about x, with cos 40 = 0.76604 and sin 40 = 0.64279. The forward
    // direction (0, 0, -1) becomes (0, -0.64279, -0.76604), which points ahead and down.
    head.m[1][1] = head.m[2][2] = 0.76604f;
    head.m[1][2] = 0.64279f;
    head.m[2][1] = -0.64279f;
    Device(0, OPENVR_CLASS_HMD, "Vive", "HTC", "headset_model", head);
    Device(1, OPENVR_CLASS_CONTROLLER, "Vive Controller", "HTC", "controller_left", Translation(-0.2f, 1.2f, -0.3f));
    Device(2, OPENVR_CLASS_CONTROLLER, "Vive Controller", "HTC", "controller_right", Translation(0.2f, 1.2f, -0.3f));
    g_state.leftRole = 1;
    g_state.rightRole = 2;
    for (uint32_t i = 0; i < 3; ++i)
        fakevr_Queue(OPENVR_EVENT_DEVICE_ACTIVATED, i, 0);
}

struct Init
{
    // Runs while the library is being loaded, so the defaults are there before a client or test
    // can call in.
    Init() { Defaults(); }
} g_init;

bool Valid(uint32_t device)
{
    return device < OPENVR_MAX_DEVICES;
}

void GetRecommendedRenderTargetSize(uint32_t* width, uint32_t* height)
{
    *width = g_state.renderWidth;
    *height = g_state.renderHeight;
}

void GetProjectionRaw(int32_t eye, float* left, float* right, float* top, float* bottom)
{
    const float* p = g_state.projection[eye == 0 ? 0 : 1];
    *left = p[0];
    *right = p[1];
    *top = p[2];
    *bottom = p[3];
}

OpenVRMatrix34 GetEyeToHeadTransform(int32_t eye)
{
    return g_state.eyeToHead[eye == 0 ? 0 : 1];
}

uint32_t GetTrackedDeviceIndexForControllerRole(int32_t role)
{
    // A role other than the two hands gives -1, as does a hand scripted as absent, and the next
    // line turns a negative index into the invalid-device value.
    const int32_t index = role == OPENVR_ROLE_LEFT_HAND ? g_state.leftRole : role == OPENVR_ROLE_RIGHT_HAND ? g_state.rightRole : -1;
    return index < 0 ? uint32_t(OPENVR_INVALID_DEVICE) : uint32_t(index);
}

int32_t GetTrackedDeviceClass(uint32_t device)
{
    // A disconnected device reports class 0 even though its slot may still hold a class, so a test
    // can unplug it by clearing connected alone.
    return Valid(device) && g_state.devices[device].connected ? g_state.devices[device].deviceClass : 0;
}

// Returns the size needed including the terminator, or 0 for a bad index, an unknown property or
// an empty text. A caller can pass a null buffer to ask for the size first.
uint32_t GetStringTrackedDeviceProperty(uint32_t device, int32_t property, char* value, uint32_t size, int32_t* error)
{
    if (!Valid(device))
        return 0;
    const FakeVrDevice& d = g_state.devices[device];
    const char* text = property == OPENVR_PROP_MODEL_NUMBER    ? d.modelNumber
                       : property == OPENVR_PROP_MANUFACTURER  ? d.manufacturer
                       : property == OPENVR_PROP_RENDER_MODEL_NAME ? d.renderModel
                                                                   : "";
    const uint32_t length = uint32_t(std::strlen(text));
    if (length == 0)
        return 0;
    if (value != nullptr && size >= length + 1)
        std::memcpy(value, text, length + 1);
    else if (value != nullptr && size > 0)
    {
        // Too small a buffer gets a cut but terminated text: "Vive" with size 3 stores "Vi" and
        // still returns 5, which tells the caller how much room it needs.
        std::memcpy(value, text, size - 1);
        value[size - 1] = '\0';
    }
    return length + 1;
}

uint8_t PollNextEvent(OpenVREvent* event, uint32_t size)
{
    // A size that differs from this build's event struct is refused before anything is written, so
    // a mismatched layout can't be overrun.
    if (size != sizeof(OpenVREvent) || g_state.eventRead >= g_state.eventCount)
        return 0;
    *event = g_state.events[g_state.eventRead++];
    // Reading the last event rewinds both counters, which makes the whole array usable again. With
    // the three default events, eventRead reaches 3, equals eventCount, and both return to 0.
    if (g_state.eventRead == g_state.eventCount)
        g_state.eventRead = g_state.eventCount = 0;
    return 1;
}

uint8_t GetControllerState(uint32_t device, OpenVRControllerState* state, uint32_t size)
{
    if (!Valid(device) || size != sizeof(OpenVRControllerState))
        return 0;
    *state = g_state.devices[device].state;
    return 1;
}

void TriggerHapticPulse(uint32_t device, uint32_t axis, uint16_t microseconds)
{
    // Pulses beyond the array's capacity are dropped, so pulseCount is also the number of valid
    // entries.
    if (g_state.pulseCount < int32_t(sizeof(g_state.pulses) / sizeof(g_state.pulses[0])))
        g_state.pulses[g_state.pulseCount++] = FakeVrPulse{device, axis, microseconds};
}

int32_t GetTrackingSpace()
{
    return g_state.trackingSpace;
}

int32_t WaitGetPoses(OpenVRTrackedDevicePose* poses, uint32_t count, OpenVRTrackedDevicePose*, uint32_t)
{
    // Returns at once instead of waiting for a frame; the counter lets a test see how often the
    // client asked.
    ++g_state.waitCalls;
    for (uint32_t i = 0; i < count && i < OPENVR_MAX_DEVICES; ++i)
    {
        poses[i] = OpenVRTrackedDevicePose{};
        poses[i].deviceToAbsoluteTracking = g_state.devices[i].pose;
        poses[i].deviceIsConnected = g_state.devices[i].connected;
        poses[i].poseIsValid = g_state.devices[i].connected;
    }
    return 0;
}

int32_t Submit(int32_t eye, const OpenVRTexture* texture, const void*, int32_t)
{
    if (texture == nullptr || texture->type != OPENVR_TEXTURE_OPENGL)
        return 1;
    // Eye 0 uses the first slot and other values the second. The count goes up per accepted eye,
    // so a frame that submits both adds 2.
    g_state.submitted[eye == 0 ? 0 : 1] = uint32_t(texture->handle);
    ++g_state.submitCount;
    return 0;
}

// The entries are matched to the table's fields by position, so their order must follow the
// declaration of OpenVRSystemCalls.
const OpenVRSystemCalls g_system = {GetRecommendedRenderTargetSize, GetProjectionRaw, GetEyeToHeadTransform,
                                    GetTrackedDeviceIndexForControllerRole, GetTrackedDeviceClass,
                                    GetStringTrackedDeviceProperty, PollNextEvent, GetControllerState,
                                    TriggerHapticPulse};
const OpenVRCompositorCalls g_compositor = {GetTrackingSpace, WaitGetPoses, Submit};
bool g_initialised = false;

} // namespace

extern "C" {

FakeVrState* fakevr_State()
{
    return &g_state;
}

void fakevr_Reset()
{
    Defaults();
}

void fakevr_Queue(uint32_t type, uint32_t device, uint32_t button)
{
    // A full array drops the event. Slots already read are not reused until the queue has been
    // read to its end, so after a reset 125 more events fit beside the three defaults.
    if (g_state.eventCount >= int32_t(sizeof(g_state.events) / sizeof(g_state.events[0])))
        return;
    OpenVREvent& event = g_state.events[g_state.eventCount++];
    event = OpenVREvent{};
    event.eventType = type;
    event.trackedDeviceIndex = device;
    event.data.button = button;
}

// Counts failed attempts too. A non-scene application gets error 1 whatever initError says;
// otherwise initError decides, and only 0 opens the interface lookup and returns a non-zero token.
intptr_t VR_InitInternal2(int32_t* error, int32_t applicationType, const char*)
{
    ++g_state.initCalls;
    *error = applicationType == OPENVR_APPLICATION_SCENE ? g_state.initError : 1;
    g_initialised = *error == 0;
    return g_initialised ? 1 : 0;
}

uint8_t VR_IsInterfaceVersionValid(const char* version)
{
    return std::strcmp(version, OPENVR_SYSTEM_INTERFACE) == 0 || std::strcmp(version, OPENVR_COMPOSITOR_INTERFACE) == 0;
}

// Gives out a table only between a successful initialisation and shutdown. The compositor can be
// withheld on its own through compositorMissing, while VR_IsInterfaceVersionValid still accepts
// its version.
void* VR_GetGenericInterface(const char* version, int32_t* error)
{
    *error = 0;
    if (g_initialised && std::strcmp(version, OPENVR_SYSTEM_INTERFACE) == 0)
        return const_cast<OpenVRSystemCalls*>(&g_system);
    if (g_initialised && !g_state.compositorMissing && std::strcmp(version, OPENVR_COMPOSITOR_INTERFACE) == 0)
        return const_cast<OpenVRCompositorCalls*>(&g_compositor);
    *error = 105;
    return nullptr;
}

uint32_t VR_GetInitToken()
{
    return 1;
}

void VR_ShutdownInternal()
{
    ++g_state.shutdownCalls;
    g_initialised = false;
}

const char* VR_GetVRInitErrorAsEnglishDescription(int32_t error)
{
    switch (error)
    {
    case 0: return "No error";
    case 126: return "No headset found";
    default: return "The test runtime refused to start";
    }
}

} // extern "C"
