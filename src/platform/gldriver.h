#pragma once
// Keeps the system's OpenGL client and driver libraries (Mesa's GLX client and its DRI
// driver) loaded for the rest of the process. GLFW unloads them when it terminates, and
// they are loaded again at the next start; the state they keep in their own globals is then
// stranded each time (a leak per engine start, which the leak checker reports from an
// unnamed module). Kept resident, they are unloaded with the process only.
//
// Thread safety: may be called from any thread; the work is done once.

namespace SB::Platform
{

// Loads the libraries with RTLD_NODELETE, once; nothing when they are absent. The DRI driver
// is looked for in $LIBGL_DRIVERS_PATH and then in the system's driver folder.
void KeepGLDriverResident();

} // namespace SB::Platform
