#pragma once
// The embedded interpreter of the benchmarks that time scripts: started with the build tree's
// module folder first on its search path, and a script run once into the namespace of
// `__main__`, whose functions the timed loops then call. Errors of the script are printed.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

// Starts the interpreter; REQUIRES: LUMIVOX_PYTHON_DIR names the module folder.
inline void StartInterpreterWithModule()
{
    Py_Initialize();
    PyObject* path = PySys_GetObject("path");
    PyObject* folder = PyUnicode_FromString(LUMIVOX_PYTHON_DIR);
    PyList_Insert(path, 0, folder);
    Py_DECREF(folder);
}

// Sets the int variable `name` to value in `__main__`, runs the script there; the namespace.
inline PyObject* RunScriptInMain(const char* script, const char* name, long value)
{
    PyObject* dict = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject* number = PyLong_FromLong(value);
    PyDict_SetItemString(dict, name, number);
    Py_DECREF(number);
    PyObject* result = PyRun_String(script, Py_file_input, dict, dict);
    if (!result)
        PyErr_Print();
    Py_XDECREF(result);
    return dict;
}

// Calls the function `name` of the namespace with one argument, or none when argument is null;
// the int it returns, or -1 (the error printed) when it is missing or raises.
inline long long CallScriptFunction(PyObject* globals, const char* name, PyObject* argument = nullptr)
{
    PyObject* function = PyDict_GetItemString(globals, name);
    PyObject* result = nullptr;
    if (function != nullptr)
        result = argument != nullptr ? PyObject_CallOneArg(function, argument) : PyObject_CallNoArgs(function);
    if (!result)
    {
        PyErr_Print();
        return -1;
    }
    const long long value = PyLong_AsLongLong(result);
    Py_DECREF(result);
    return value;
}
