// The interpreter's side of the engine library's exports, loaded by the engine library on
// first use (so that the engine library itself links no Python). The interpreter's symbols
// come from the global scope: the process's own interpreter, or the shared one the engine
// library made global before loading this.

#include <Python.h>

#include "embedded_python/pylumivox.h"

extern "C" __attribute__((visibility("default"))) void lv_python_InitSkimage()
{
    if (!Py_IsInitialized())
        return;
    // The caller may be any thread of the front end: it holds the interpreter's lock for
    // the change to sys.path.
    const PyGILState_STATE state = PyGILState_Ensure();
    InitSkimage();
    PyGILState_Release(state);
}
