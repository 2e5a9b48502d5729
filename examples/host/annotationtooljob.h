#pragma once
// The host's report of the annotation tools after a --vr-script run on an opened volume: the
// counting points per colour (as --count-csv prints them), the arrows and boxes, the placed
// labels and the freehand strokes of the current project, each line only when there is
// something to tell (the counting line also whenever a hand holds the counting tool).
//
// Thread safety: the engine thread (manual mode), after the script's last frame.

class lvApplication;

void ReportAnnotationTools(lvApplication& app);
