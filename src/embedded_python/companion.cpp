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

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"

namespace
{
// A front end without an interpreter of its own gets one here, kept until the process exits
// (the arrays handed out live in it). The starting thread gives the interpreter's lock back,
// so that every call, from whichever thread, takes it the same way.
bool StartInterpreter()
{
    if (!Py_IsInitialized())
    {
        Py_InitializeEx(0);
        if (!Py_IsInitialized())
            return false;
        PyEval_SaveThread();
    }
    return true;
}

// The text of the pending Python exception, which is cleared.
std::string TakeError()
{
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    std::string text = "the interpreter refused the conversion";
    if (PyObject* shown = value != nullptr ? PyObject_Str(value) : nullptr)
    {
        if (const char* utf8 = PyUnicode_AsUTF8(shown))
            text = utf8;
        Py_DECREF(shown);
    }
    PyErr_Clear();
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return text;
}
} // namespace

// A new numpy array of the raster's voxels (a new reference for the caller), or null with
// the reason in *error. False when no interpreter could be started.
extern "C" __attribute__((visibility("default"))) bool lv_python_GetRasterAsNumpyArray(const Raster* raster,
                                                                                      bool channelsAsAxis,
                                                                                      PyObject** array,
                                                                                      std::string* error)
{
    *array = nullptr;
    if (!StartInterpreter())
        return false;
    const PyGILState_STATE state = PyGILState_Ensure();
    *array = Pylumivox::GetRasterAsNumpyArray(*raster, channelsAsAxis);
    if (*array == nullptr)
        *error = TakeError();
    PyGILState_Release(state);
    return true;
}

// The raster built from the array into *raster, or the reason in *error. A null array is
// refused like any object that is not an array. False when no interpreter could be started.
extern "C" __attribute__((visibility("default"))) bool lv_python_GetRasterFromNumpyArray(PyObject* array,
                                                                                        Raster* raster,
                                                                                        std::string* error)
{
    if (!StartInterpreter())
        return false;
    const PyGILState_STATE state = PyGILState_Ensure();
    *raster = GetRasterFromNumpyArray(array);
    if (PyErr_Occurred())
        *error = TakeError();
    PyGILState_Release(state);
    return true;
}

// The script's answer into *result. False when no interpreter could be started.
extern "C" __attribute__((visibility("default"))) bool lv_python_RunPythonScript(const std::string* script,
                                                                                const std::vector<std::string>* arguments,
                                                                                std::string* result)
{
    if (!StartInterpreter())
        return false;
    const PyGILState_STATE state = PyGILState_Ensure();
    *result = Pylumivox::RunPythonScript(*script, *arguments);
    PyGILState_Release(state);
    return true;
}

// The segment labels into *result. False when no interpreter could be started.
extern "C" __attribute__((visibility("default"))) bool lv_python_SLIC(const Raster* image, const Raster* mask,
                                                                     const glm::vec3* spacing, float compactness,
                                                                     int segments, Raster* result)
{
    if (!StartInterpreter())
        return false;
    const PyGILState_STATE state = PyGILState_Ensure();
    *result = SLIC(*image, *mask, *spacing, compactness, segments);
    PyGILState_Release(state);
    return true;
}
