#pragma once
// The host's report of the cut-plane tool after a --vr-script run: where the current volume's
// centre lies in the headset's tracking space (for writing scripts that hold a controller in
// the volume) and the cut planes in use, in project coordinates, with the selected slot.
//
// Thread safety: the engine thread (manual mode), after the script's last frame.

class lvApplication;

void ReportCutPlanes(lvApplication& app);
