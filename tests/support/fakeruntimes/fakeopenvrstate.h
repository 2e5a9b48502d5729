#pragma once
// The scripted state of the test OpenVR runtime (fakeopenvr.cpp), reached by a test through
// FakeRuntime (fakeruntime.h) on the same library file the engine loads. By default: an
// "HTC" headset at index 0 (1.6 m up, looking 40 degrees down, eyes of 320 x 288) and two
// controllers (1 left hand, 2 right hand), connected, with one activation event each queued.

#include <stdint.h>

#include "sbframework/sbvr/vivevr/openvrapi.h"

struct FakeVrDevice
{
    int32_t deviceClass;
    uint8_t connected;
    char modelNumber[64];
    char manufacturer[64];
    char renderModel[64];
    OpenVRMatrix34 pose;
    OpenVRControllerState state;
};

struct FakeVrPulse
{
    uint32_t device;
    uint32_t axis;
    uint16_t microseconds;
};

struct FakeVrState
{
    // Scripted answers.
    int32_t initError;         // of VR_InitInternal2 (0: fine)
    int32_t compositorMissing; // no compositor interface
    int32_t trackingSpace;
    uint32_t renderWidth, renderHeight;
    float projection[2][4]; // left, right, top, bottom per eye
    OpenVRMatrix34 eyeToHead[2];
    FakeVrDevice devices[OPENVR_MAX_DEVICES];
    int32_t leftRole, rightRole; // device indices, -1 none
    OpenVREvent events[128];
    int32_t eventCount, eventRead;
    // What the engine did.
    int32_t initCalls, shutdownCalls, waitCalls;
    uint32_t submitted[2];
    int32_t submitCount;
    int32_t pulseCount;
    FakeVrPulse pulses[512];
};

extern "C" FakeVrState* fakevr_State();
extern "C" void fakevr_Reset();
// Queues an event for the engine's next ProcessEvents.
extern "C" void fakevr_Queue(uint32_t type, uint32_t device, uint32_t button);
