#pragma once
// The host's report of the VR hand tools after a --vr-script run: each hand's active and
// previous tool, the button labels the last frame drew, and the haptic pulses the scripted
// device was given.
//
// Thread safety: the engine thread (manual mode), after the script's last frame.

#include <vector>

#include "sbframework/sbvr/scripteddevice.h"

class lvApplication;

void ReportTools(lvApplication& app, const std::vector<ScriptedDevice::HapticPulse>& pulses);
