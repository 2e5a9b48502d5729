#pragma once
// The host's report of the mesh review and mesh selector tools after a --vr-script run on an
// opened volume with stored meshes: whether the review runs, the meshes graded Good and Bad,
// the review markers per mesh, and the meshes highlighted and hidden. Each line only when
// there is something to tell.
//
// Thread safety: the engine thread (manual mode), after the script's last frame.

class lvApplication;

void ReportMeshTools(lvApplication& app);
