#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <gtest/gtest.h>

#include <cstring>

#include "embedded_python/pylumivox.h"
#include "foundation/voxels/raster.h"

// The interpreter a conversion starts lives until the process exits, by design: what it, numpy
// and the interpreter's OpenSSL keep then is left out of the sanitizer build's leak reports by
// the suppressions every sanitized program carries (cmake/asandefaults.cpp).

namespace
{
// A new reference to the result of a Python expression over `array`.
PyObject* Evaluate(const char* expression, PyObject* array)
{
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals, "array", array);
    PyObject* result = PyRun_String(expression, Py_eval_input, globals, globals);
    Py_DECREF(globals);
    return result;
}

long EvaluateLong(const char* expression, PyObject* array)
{
    PyObject* result = Evaluate(expression, array);
    EXPECT_NE(result, nullptr) << expression;
    if (!result)
    {
        PyErr_Print();
        return -1;
    }
    const long value = PyLong_AsLong(result);
    Py_DECREF(result);
    return value;
}
} // namespace

// The first conversion starts the interpreter; the array it returns must stay usable, and the
// interpreter with it, until the process ends. (The tests of this program share that one
// interpreter, whichever runs first.)
TEST(EmbeddedPythonTest, ConversionStartsAnInterpreterThatOutlivesTheCall)
{
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(5, 2, 3));
    // Voxel (x, y, z) channel c holds x + 10 y + 30 z + c, written row by row (rows are 16
    // bytes apart, 15 bytes used).
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 5; ++x)
                for (int c = 0; c < 3; ++c)
                    raster.GetScanLinePtr(y, z)[x * 3 + c] = uint8_t(x + 10 * y + 30 * z + c);

    PyObject* array = Pylumivox::GetRasterAsNumpyArray(raster);
    ASSERT_NE(array, nullptr);
    ASSERT_TRUE(Py_IsInitialized());
    EXPECT_EQ(EvaluateLong("array.ndim", array), 4);
    EXPECT_EQ(EvaluateLong("int(array[2, 1, 4, 2])", array), 4 + 10 + 60 + 2);
    EXPECT_EQ(EvaluateLong("int(array[1, 0, 3, 0])", array), 3 + 30);
    // Sums over the 90 voxel-channels, by hand: x 18 * 10, y 45 * 10 * 1, z 30 * 30 * 3, c 30 * 3.
    EXPECT_EQ(EvaluateLong("int(array.astype('int64').sum())", array), 180 + 450 + 2700 + 90);

    Raster back = GetRasterFromNumpyArray(array);
    ASSERT_EQ(PyErr_Occurred(), nullptr);
    EXPECT_EQ(back.GetDataType(), Raster::RGB8);
    EXPECT_EQ(back.GetSize(), glm::ivec3(5, 2, 3));
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 2; ++y)
            EXPECT_EQ(std::memcmp(back.GetScanLinePtr(y, z), raster.GetScanLinePtr(y, z), 15), 0);
    Py_DECREF(array);
}

TEST(EmbeddedPythonTest, RefusedArrayLeavesAnExceptionAndAnEmptyRaster)
{
    PyObject* notAnArray = PyLong_FromLong(3);
    Raster raster = GetRasterFromNumpyArray(notAnArray);
    EXPECT_NE(PyErr_Occurred(), nullptr);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
    PyErr_Clear();
    EXPECT_EQ(raster.GetDataSize(), 0u);
    Py_DECREF(notAnArray);
}

TEST(EmbeddedPythonTest, LoggerCapturesWhatScriptsWrite)
{
    if (!Py_IsInitialized())
        Py_Initialize();
    PyObject* savedOut = PySys_GetObject("stdout");
    PyObject* savedErr = PySys_GetObject("stderr");
    Py_XINCREF(savedOut);
    Py_XINCREF(savedErr);
    PyObject* logger = PyInit_logger();
    ASSERT_NE(logger, nullptr);
    const size_t before = GetPythonCaptureBuffer().size();
    ASSERT_EQ(PyRun_SimpleString("import sys\nassert sys.stdout.write('abc') is None\n"), 0);
    EXPECT_EQ(GetPythonCaptureBuffer().substr(before), "abc");
    PySys_SetObject("stdout", savedOut);
    PySys_SetObject("stderr", savedErr);
    Py_XDECREF(savedOut);
    Py_XDECREF(savedErr);
    Py_DECREF(logger);
}

TEST(EmbeddedPythonTest, EmptyEntryPoints)
{
    EXPECT_EQ(Pylumivox::RunPythonScript("print(1)", {"a"}), "");
    const Raster empty = SLIC(Raster(), Raster(), glm::vec3(1.0f), 1.0f, 4);
    EXPECT_EQ(empty.GetDataSize(), 0u);
    EXPECT_EQ(empty.GetSize(), glm::ivec3(0));
}
