#pragma once
// The headset runtime's records and handles as the engine exchanges them with the runtime
// library, declared here from what the engine passes and reads; no header of the runtime is
// used. Plain C layouts (the test runtimes include this header too). Tracking space is y-up,
// metres; quaternions are (x, y, z, w).
//
// Thread safety: plain values.

#include <stdint.h>

typedef int32_t ovrResult;
typedef char ovrBool;

// Result codes the loader itself produces (the runtime answers others of its own).
enum
{
    ovrSuccess = 0,
    ovrError_NotInitialized = -1004,
    ovrError_LibSignCheck = -3000,
    ovrError_LibLoad = -3001,
    ovrError_LibVersion = -3002,
    ovrError_LibVerification = -3021,
    ovrError_LibPath = -3022,
    ovrError_LibSymbols = -3023,
};

// Opaque handles owned by the runtime.
struct ovrHmdStruct;
typedef struct ovrHmdStruct* ovrSession;
struct ovrTextureSwapChainData;
typedef struct ovrTextureSwapChainData* ovrTextureSwapChain;
struct ovrMirrorTextureData;
typedef struct ovrMirrorTextureData* ovrMirrorTexture;

typedef struct ovrVector2i { int32_t x, y; } ovrVector2i;
typedef struct ovrSizei { int32_t w, h; } ovrSizei;
typedef struct ovrRecti { ovrVector2i Pos; ovrSizei Size; } ovrRecti;
typedef struct ovrVector2f { float x, y; } ovrVector2f;
typedef struct ovrVector3f { float x, y, z; } ovrVector3f;
typedef struct ovrQuatf { float x, y, z, w; } ovrQuatf;
typedef struct ovrPosef { ovrQuatf Orientation; ovrVector3f Position; } ovrPosef;

typedef struct ovrPoseStatef
{
    ovrPosef ThePose;
    ovrVector3f AngularVelocity;
    ovrVector3f LinearVelocity;
    ovrVector3f AngularAcceleration;
    ovrVector3f LinearAcceleration;
    double TimeInSeconds;
} ovrPoseStatef;

// Half-angle tangents of a field of view, each positive towards its own side.
typedef struct ovrFovPort { float UpTan, DownTan, LeftTan, RightTan; } ovrFovPort;

// Type 0 means no headset is connected.
typedef struct ovrHmdDesc
{
    int32_t Type;
    char ProductName[64];
    char Manufacturer[64];
    int16_t VendorId;
    int16_t ProductId;
    char SerialNumber[24];
    int16_t FirmwareMajor;
    int16_t FirmwareMinor;
    uint32_t AvailableHmdCaps;
    uint32_t DefaultHmdCaps;
    uint32_t AvailableTrackingCaps;
    uint32_t DefaultTrackingCaps;
    ovrFovPort DefaultEyeFov[2];
    ovrFovPort MaxEyeFov[2];
    ovrSizei Resolution;
    float DisplayRefreshRate;
} ovrHmdDesc;

// Hand status bit 0: the orientation is tracked. Index 0 is the left hand, 1 the right.
enum { ovrStatus_OrientationTracked = 0x1, ovrStatus_PositionTracked = 0x2 };
typedef struct ovrTrackingState
{
    ovrPoseStatef HeadPose;
    uint32_t StatusFlags;
    ovrPoseStatef HandPoses[2];
    uint32_t HandStatusFlags[2];
    ovrPosef CalibratedOrigin;
} ovrTrackingState;

typedef struct ovrEyeRenderDesc
{
    int32_t Eye;
    ovrFovPort Fov;
    ovrRecti DistortedViewport;
    ovrVector2f PixelsPerTanAngleAtCenter;
    ovrPosef HmdToEyePose;
} ovrEyeRenderDesc;

// Controller types asked for input: 1 the left hand, 2 the right hand.
enum { ovrControllerType_LTouch = 1, ovrControllerType_RTouch = 2 };
// Button and touch bits of the input record.
enum
{
    ovrButton_A = 0x1, ovrButton_B = 0x2, ovrButton_RThumb = 0x4,
    ovrButton_X = 0x100, ovrButton_Y = 0x200, ovrButton_LThumb = 0x400,
    ovrTouch_RIndexTrigger = 0x10, ovrTouch_LIndexTrigger = 0x1000,
};
typedef struct ovrInputState
{
    double TimeInSeconds;
    uint32_t Buttons;
    uint32_t Touches;
    float IndexTrigger[2];
    float HandTrigger[2];
    ovrVector2f Thumbstick[2];
    int32_t ControllerType;
    float IndexTriggerNoDeadzone[2];
    float HandTriggerNoDeadzone[2];
    ovrVector2f ThumbstickNoDeadzone[2];
    float IndexTriggerRaw[2];
    float HandTriggerRaw[2];
    ovrVector2f ThumbstickRaw[2];
} ovrInputState;

typedef struct ovrSessionStatus
{
    ovrBool IsVisible;
    ovrBool HmdPresent;
    ovrBool HmdMounted;
    ovrBool DisplayLost;
    ovrBool ShouldQuit;
    ovrBool ShouldRecenter;
    ovrBool HasInputFocus;
    ovrBool OverlayPresent;
    ovrBool DepthRequested;
} ovrSessionStatus;

// Format 5: 8-bit RGBA, sRGB.
enum { ovrTexture_2D = 0, ovrFormat_R8G8B8A8_UNORM_SRGB = 5 };
typedef struct ovrTextureSwapChainDesc
{
    int32_t Type;
    int32_t Format;
    int32_t ArraySize;
    int32_t Width;
    int32_t Height;
    int32_t MipLevels;
    int32_t SampleCount;
    ovrBool StaticImage;
    uint32_t MiscFlags;
    uint32_t BindFlags;
} ovrTextureSwapChainDesc;

// Mirror options: 0 both eyes side by side, 2 the left eye only.
enum { ovrMirrorOption_Default = 0, ovrMirrorOption_LeftEyeOnly = 2 };
typedef struct ovrMirrorTextureDesc
{
    int32_t Format;
    int32_t Width;
    int32_t Height;
    uint32_t MiscFlags;
    uint32_t MirrorOptions;
} ovrMirrorTextureDesc;

// Layer type 1: one image per eye with its field of view. Flags: 1 high quality, 2 texture
// origin at the bottom left.
enum { ovrLayerType_EyeFov = 1, ovrLayerFlag_HighQuality = 1, ovrLayerFlag_TextureOriginAtBottomLeft = 2 };
typedef struct ovrLayerHeader { int32_t Type; uint32_t Flags; } ovrLayerHeader;
typedef struct ovrLayerEyeFov
{
    ovrLayerHeader Header;
    ovrTextureSwapChain ColorTexture[2];
    ovrRecti Viewport[2];
    ovrFovPort Fov[2];
    ovrPosef RenderPose[2];
    double SensorSampleTime;
} ovrLayerEyeFov;

typedef struct ovrViewScaleDesc
{
    ovrPosef HmdToEyePose[2];
    float HmdSpaceToWorldScaleInMeters;
} ovrViewScaleDesc;

typedef struct ovrErrorInfo
{
    ovrResult Result;
    char ErrorString[512];
} ovrErrorInfo;

typedef void (*ovrLogCallback)(uintptr_t userData, int level, const char* message);
// Flag 4: the requested minor version is given.
enum { ovrInit_RequestVersion = 0x4 };
typedef struct ovrInitParams
{
    uint32_t Flags;
    uint32_t RequestedMinorVersion;
    ovrLogCallback LogCallback;
    uintptr_t UserData;
    uint32_t ConnectionTimeoutMS;
} ovrInitParams;

typedef struct ovrGraphicsLuid { char Reserved[8]; } ovrGraphicsLuid;
