#pragma once
// The LabVIEW facade: plain exported functions through which an instrument-control host
// runs the engine on its own thread. They drive one process-wide execution driver in manual
// mode: LabViewFacade_Init starts it (decorated window, crash handler), the host calls
// LabViewFacade_Update once per frame and LabViewFacade_Terminate at the end, which frees the
// engine and its window so that LabViewFacade_Init can start it again.
//
// Thread safety: the host calls every function on one thread, the one that called
// LabViewFacade_Init (it owns the window and the OpenGL context). The window-state requests
// (foreground, background) and LabViewFacade_IsGoingToClose may come from any thread.

class ExecutionDriver;

extern "C"
{
    // Starts the engine once; a second call before LabViewFacade_Terminate does nothing.
    void LabViewFacade_Init();
    // One frame on the calling thread.
    void LabViewFacade_Update();
    // Ends the run (engine, window) and allows LabViewFacade_Init again.
    void LabViewFacade_Terminate();
    void LabViewFacade_ToForeground();
    void LabViewFacade_ToBackground();
    // The window is about to close (its close button was pressed, or the host asked).
    bool LabViewFacade_IsGoingToClose();
    // Opens the project file (as if a shared card named it): it is shown once the card
    // manager has restored it on a later frame. A path that is not a project file opens
    // nothing and adds no library entry.
    void LabViewFacade_OpenProject(const char* path);
    // The open volume's crosshair at voxel (x, y, z) of the finest level, shown or hidden.
    // Nothing without an open volume.
    void LabViewFacade_SetCrosshair(int x, int y, int z, bool visible);
    // The crosshair's voxel coordinates, truncated toward zero; 0 without an open volume.
    int LabViewFacade_GetCrosshairPositionX();
    int LabViewFacade_GetCrosshairPositionY();
    int LabViewFacade_GetCrosshairPositionZ();
    // The open volume's region-of-interest box between two voxels of the finest level.
    void LabViewFacade_SetROI(int x1, int y1, int z1, int x2, int y2, int z2);
}

// The process-wide driver the facade works on; it lives for the whole process.
ExecutionDriver& GetLabViewExecutionDriver();
