#pragma once
// The scripted state of the test headset runtime (fakeovr.cpp). A test reaches the state of
// the library the engine loaded by opening the same file (FakeRuntime in fakeruntime.h): the
// state is the library's, shared by both handles, and reset by fakeovr_Reset.
//
// Swap-chain, mirror and submitted images are GL textures made in the caller's current
// context. The mirror holds the committed eye images side by side (the left eye alone with
// mirror option 2), stored top row first as the runtime hands it out.

#include <stdint.h>

#include "libs/oculussdk/libovr/shim/ovrtypes.h"

struct FakeOvrVibration
{
    int32_t controllerType;
    float frequency;
    float amplitude;
};

struct FakeOvrState
{
    // Scripted answers.
    ovrResult initResult;   // of ovr_Initialize
    ovrResult createResult; // of ovr_Create
    ovrHmdDesc hmd;         // default: a headset with 90 Hz and a 1.0 tangent field of view
    ovrSizei recommended[2]; // default 320 x 288
    ovrPosef hmdToEye[2];
    ovrTrackingState tracking; // default: head at the eye-level origin looking 40
                               // degrees down, both hands tracked 0.4 m below
    ovrInputState input[2];    // 0 left touch, 1 right touch
    ovrSessionStatus status;
    int32_t chainLength;    // images per swap chain (default 3)
    int32_t failChains;     // refuse swap chains
    int32_t maxMirrorSize;  // mirrors wider or higher than this, or empty, are refused
    int32_t badCurrentIndex; // report this index as current when not -1
    // What the engine did.
    int32_t initCalls, shutdownCalls, createCalls, destroyCalls;
    uint32_t lastInitFlags, lastInitMinor;
    int32_t reportCalls;
    int32_t reportedClient[6];
    int32_t submitCount;
    uint32_t submittedTextures[2];
    ovrLayerEyeFov lastLayer;
    ovrViewScaleDesc lastViewScale;
    int32_t mirrorCreates, mirrorDestroys, mirrorOptions, mirrorWidth, mirrorHeight;
    uint32_t mirrorTexture;
    int32_t chainsAlive;
    int32_t vibrationCount;
    FakeOvrVibration vibrations[512];
};

extern "C" FakeOvrState* fakeovr_State();
extern "C" void fakeovr_Reset();
