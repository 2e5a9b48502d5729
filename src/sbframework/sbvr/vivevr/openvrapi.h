#pragma once
// The OpenVR runtime as the engine reaches it, declared here from what the engine passes and
// reads; no header of the runtime is used. The library exports six functions (the imports
// below); the system interface "IVRSystem_019" and the compositor interface
// "IVRCompositor_022" that VR_GetGenericInterface hands out are tables of the nine and three
// calls the engine makes. Tracking space is y-up, metres; matrices are 3 rows of 4.
//
// OpenVRRuntime loads such a library by file name (the setting "openVRRuntimeLibrary",
// default "libopenvr_api.so", searched the dynamic linker's way), initialises it as a scene
// application and holds the two tables until Shutdown.
//
// Thread safety: render thread only. Plain C layouts (the test runtime includes this too).

#include <stdint.h>

#ifdef __cplusplus
#include <string>
#endif

#define OPENVR_SYSTEM_INTERFACE "IVRSystem_019"
#define OPENVR_COMPOSITOR_INTERFACE "IVRCompositor_022"
#define OPENVR_MAX_DEVICES 64
#define OPENVR_AXIS_COUNT 5

typedef struct OpenVRMatrix34 { float m[3][4]; } OpenVRMatrix34;

// One device's pose from the compositor's pose wait.
typedef struct OpenVRTrackedDevicePose
{
    OpenVRMatrix34 deviceToAbsoluteTracking;
    float velocity[3];
    float angularVelocity[3];
    int32_t trackingResult;
    uint8_t poseIsValid;
    uint8_t deviceIsConnected;
} OpenVRTrackedDevicePose;

typedef struct OpenVRControllerAxis { float x, y; } OpenVRControllerAxis;

// The controller state record (64 bytes): bit n of the masks is button id n.
typedef struct OpenVRControllerState
{
    uint32_t packetNum;
    uint64_t buttonPressed;
    uint64_t buttonTouched;
    OpenVRControllerAxis axis[OPENVR_AXIS_COUNT];
} OpenVRControllerState;

// The event record (48 bytes); button events carry their button id first in the data.
typedef struct OpenVREvent
{
    uint32_t eventType;
    uint32_t trackedDeviceIndex;
    float eventAgeSeconds;
    uint32_t reserved;
    union
    {
        uint32_t button;
        uint8_t raw[32];
    } data;
} OpenVREvent;

// A submitted eye image: a GL texture name (type 1) in linear colour space (2).
typedef struct OpenVRTexture
{
    uintptr_t handle;
    int32_t type;
    int32_t colorSpace;
} OpenVRTexture;

// The tables behind the two interfaces.
typedef struct OpenVRSystemCalls
{
    void (*GetRecommendedRenderTargetSize)(uint32_t* width, uint32_t* height);
    void (*GetProjectionRaw)(int32_t eye, float* left, float* right, float* top, float* bottom);
    OpenVRMatrix34 (*GetEyeToHeadTransform)(int32_t eye);
    uint32_t (*GetTrackedDeviceIndexForControllerRole)(int32_t role);
    int32_t (*GetTrackedDeviceClass)(uint32_t device);
    uint32_t (*GetStringTrackedDeviceProperty)(uint32_t device, int32_t property, char* value, uint32_t size,
                                               int32_t* error);
    uint8_t (*PollNextEvent)(OpenVREvent* event, uint32_t size);
    uint8_t (*GetControllerState)(uint32_t device, OpenVRControllerState* state, uint32_t size);
    void (*TriggerHapticPulse)(uint32_t device, uint32_t axis, uint16_t microseconds);
} OpenVRSystemCalls;

typedef struct OpenVRCompositorCalls
{
    int32_t (*GetTrackingSpace)(void);
    int32_t (*WaitGetPoses)(OpenVRTrackedDevicePose* renderPoses, uint32_t renderCount,
                            OpenVRTrackedDevicePose* gamePoses, uint32_t gameCount);
    int32_t (*Submit)(int32_t eye, const OpenVRTexture* texture, const void* bounds, int32_t flags);
} OpenVRCompositorCalls;

// Constants the engine uses.
enum
{
    OPENVR_APPLICATION_SCENE = 1,
    OPENVR_INVALID_DEVICE = 0xFFFFFFFF,
    OPENVR_ROLE_LEFT_HAND = 1,
    OPENVR_ROLE_RIGHT_HAND = 2,
    OPENVR_CLASS_HMD = 1,
    OPENVR_CLASS_CONTROLLER = 2,
    OPENVR_CLASS_TRACKING_REFERENCE = 4,
    OPENVR_PROP_MODEL_NUMBER = 1001,
    OPENVR_PROP_RENDER_MODEL_NAME = 1003,
    OPENVR_PROP_MANUFACTURER = 1005,
    OPENVR_EVENT_DEVICE_ACTIVATED = 100,
    OPENVR_EVENT_DEVICE_DEACTIVATED = 101,
    OPENVR_EVENT_DEVICE_UPDATED = 102,
    OPENVR_EVENT_DEVICE_ROLE_CHANGED = 108,
    OPENVR_EVENT_BUTTON_PRESS = 200,
    OPENVR_EVENT_BUTTON_UNPRESS = 201,
    OPENVR_EVENT_BUTTON_TOUCH = 202,
    OPENVR_EVENT_BUTTON_UNTOUCH = 203,
    OPENVR_TEXTURE_OPENGL = 1,
    OPENVR_COLOR_SPACE_LINEAR = 2,
};

// The library's imports.
typedef intptr_t (*OpenVRInitInternal2)(int32_t* error, int32_t applicationType, const char* startupInfo);
typedef uint8_t (*OpenVRIsInterfaceVersionValid)(const char* version);
typedef void* (*OpenVRGetGenericInterface)(const char* version, int32_t* error);
typedef uint32_t (*OpenVRGetInitToken)(void);
typedef void (*OpenVRShutdownInternal)(void);
typedef const char* (*OpenVRGetInitErrorDescription)(int32_t error);

#ifdef __cplusplus
static_assert(sizeof(OpenVRControllerState) == 64, "the controller state record is 64 bytes");
static_assert(sizeof(OpenVREvent) == 48, "the event record is 48 bytes");

class OpenVRRuntime
{
public:
    static constexpr const char* LIBRARY_SETTING = "openVRRuntimeLibrary";
    static constexpr const char* DEFAULT_LIBRARY = "libopenvr_api.so";

    OpenVRRuntime() = default;
    // Shuts down and unloads.
    ~OpenVRRuntime();
    OpenVRRuntime(const OpenVRRuntime&) = delete;
    OpenVRRuntime& operator=(const OpenVRRuntime&) = delete;

    // Loads the library (the setting's file, or library when given), initialises it as a
    // scene application and obtains the system interface. False with the reason in error
    // (the runtime's English description when the runtime answered).
    bool Init(std::string& error, const std::string& library = std::string());
    // The compositor's table, asked for once after Init; null when the runtime has none.
    const OpenVRCompositorCalls* Compositor();
    const OpenVRSystemCalls* System() const { return m_system; }
    // Shuts the runtime down and unloads the library; nothing when not loaded.
    void Shutdown();

private:
    void* m_library = nullptr;
    bool m_initialised = false;
    const OpenVRSystemCalls* m_system = nullptr;
    const OpenVRCompositorCalls* m_compositor = nullptr;
    OpenVRGetGenericInterface m_getInterface = nullptr;
    OpenVRShutdownInternal m_shutdown = nullptr;
};
#endif
