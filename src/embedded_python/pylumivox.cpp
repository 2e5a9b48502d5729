/*
 * Copies voxels between Raster and numpy arrays, puts the program's "python" folder on sys.path
 * and provides the logger module that gathers script output. Both conversions first make sure that
 * an interpreter runs and that numpy's C table is loaded, then translate between raster types and
 * numpy element types and copy row by row, since raster rows may be padded and array rows are not.
 * Failures are left as pending Python exceptions beside a null or empty result. Logger output ends
 * in one process-wide string, which GetPythonCaptureBuffer exposes.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

// These macros act only if they are defined before numpy's header is included.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
// Names the pointer to numpy's function table. NO_IMPORT_ARRAY is not defined here, so this file
// owns the pointer that _import_array fills.
#define PY_ARRAY_UNIQUE_SYMBOL LUMIVOX_NUMPY_ARRAY_API
#include <numpy/arrayobject.h>

#include "embedded_python/pylumivox.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/voxels/raster.h"
#include "sbframework/sbfilesystem/filesystem.h"

namespace
{
// numpy's C interface is imported once per process; a failed import is not retried, and
// every later conversion reports it again instead of calling into a missing table.
bool ImportNumpy()
{
    // The static needs no lock of its own as long as callers hold the interpreter lock.
    static int state = 0; // 0 not tried, 1 imported, -1 failed
    if (state == 0)
    {
        // Marked as failed before the attempt, so only a successful import changes it to 1.
        state = -1;
        // The function is called directly because numpy's import_array macro contains its own
        // return statement, which would bypass the handling here.
        if (_import_array() >= 0)
            state = 1;
        else
            PyErr_Print();
    }
    if (state < 0)
    {
        // PyErr_Print has cleared the original exception, so a new one is set for the caller, on
        // the first failure as on later ones.
        PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
        return false;
    }
    return true;
}

// A conversion may be the first thing that needs Python in a host that embeds it. The
// interpreter it starts stays until the process exits: the arrays handed out live in it.
void EnsureInterpreter()
{
    if (!Py_IsInitialized())
        Py_Initialize();
}

// Types not listed count as one channel, which covers R8, R16, R32, RF and RHF.
int ChannelCount(Raster::DataType type)
{
    switch (type)
    {
    case Raster::RG8: case Raster::RG16: case Raster::RG32: case Raster::RGF: case Raster::RGHF:
        return 2;
    case Raster::RGB8: case Raster::RGB16: case Raster::RGB32: case Raster::RGBF: case Raster::RGBHF:
        return 3;
    case Raster::RGBA8: case Raster::RGBA16: case Raster::RGBA32: case Raster::RGBAF: case Raster::RGBAHF:
        return 4;
    default:
        return 1;
    }
}

// Channels play no part here: RG16 and RGBA16 both give NPY_UINT16. The 8-bit types take the
// default.
int NumpyElementType(Raster::DataType type)
{
    switch (type)
    {
    case Raster::R16: case Raster::RG16: case Raster::RGB16: case Raster::RGBA16:
        return NPY_UINT16;
    case Raster::R32: case Raster::RG32: case Raster::RGB32: case Raster::RGBA32:
        return NPY_UINT32;
    case Raster::RF: case Raster::RGF: case Raster::RGBF: case Raster::RGBAF:
        return NPY_FLOAT32;
    case Raster::RHF: case Raster::RGHF: case Raster::RGBHF: case Raster::RGBAHF:
        return NPY_HALF;
    default:
        return NPY_UINT8;
    }
}

// The raster type of a numpy element kind and size and a channel count (1 to 4), or -1.
int RasterTypeOf(char kind, int elementSize, int channels)
{
    int first = -1; // the one-channel type; the others follow it in steps of 3
    if (kind == 'u' && elementSize == 1)
        first = Raster::R8;
    else if (kind == 'u' && elementSize == 2)
        first = Raster::R16;
    else if (kind == 'u' && elementSize == 4)
        first = Raster::R32;
    // Relies on the order of the enum. Two-byte unsigned elements with 3 channels give R16 + 6,
    // which has to be RGB16.
    if (first >= 0)
        return first + 3 * (channels - 1);
    // The float types are instead consecutive by channel count: 4 channels give RF + 3, which has
    // to be RGBAF.
    if (kind == 'f' && elementSize == 4)
        return Raster::RF + channels - 1;
    if (kind == 'f' && elementSize == 2)
        return Raster::RHF + channels - 1;
    // Signed integers, booleans and float64 end here, so they are refused rather than converted.
    return -1;
}

// A function-local static, built on first use, so it is ready however early the logger module is
// loaded.
std::string& CaptureBuffer()
{
    static std::string buffer;
    return buffer;
}

PyObject* LoggerWrite(PyObject*, PyObject* args)
{
    const char* text = nullptr;
    // The "s" format accepts one str without embedded null characters and yields UTF-8 owned by
    // that object. On a mismatch the exception is already set, and returning null passes it on.
    if (!PyArg_ParseTuple(args, "s", &text))
        return nullptr;
    CaptureBuffer().append(text);
    Py_RETURN_NONE;
}

PyObject* LoggerFlush(PyObject*, PyObject*)
{
    Py_RETURN_NONE;
}

PyMethodDef loggerMethods[] = {
    {"write", LoggerWrite, METH_VARARGS, "doc for write"},
    {"flush", LoggerFlush, METH_VARARGS, "doc for flush"},
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 says that the module keeps its state in globals, here the capture buffer, and
// does not support sub-interpreters.
PyModuleDef loggerModule = {
    PyModuleDef_HEAD_INIT, "logger", "doc for logger", -1, loggerMethods, nullptr, nullptr, nullptr, nullptr,
};
} // namespace

PyObject* Pylumivox::GetRasterAsNumpyArray(const Raster& raster, bool channelsAsAxis)
{
    EnsureInterpreter();
    if (!ImportNumpy())
        return nullptr;
    const Raster::DataType type = raster.GetDataType();
    const glm::ivec3 size = raster.GetSize();
    // Slowest axis first, so x runs fastest within a channel group, as in the raster. The fourth
    // extent is ignored when only 3 dimensions are requested.
    npy_intp dims[4] = {size.z, size.y, size.x, ChannelCount(type)};
    for (int i = 0; i < 3; ++i)
        if (dims[i] < 0)
            dims[i] = 0;
    // The memory comes uninitialised, hence the zero fill below. On failure numpy has set the
    // exception.
    PyObject* array = PyArray_SimpleNew(channelsAsAxis ? 4 : 3, dims, NumpyElementType(type));
    if (!array)
        return nullptr;
    const uint64_t row = raster.GetScanLineSize();
    const uint64_t stride = raster.GetScanLineSizeAligned();
    const uint64_t rows = uint64_t(dims[0]) * uint64_t(dims[1]);
    auto* destination = static_cast<uint8_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
    const uint64_t arrayBytes = uint64_t(PyArray_NBYTES(reinterpret_cast<PyArrayObject*>(array)));
    // Rows are copied one by one: the array has no row padding. Without the channel axis
    // the array of a multi-channel raster holds the first depth * height * width elements
    // of the voxel stream. A raster whose buffer does not hold all its rows (a retyped one)
    // gives zeros.
    std::memset(destination, 0, arrayBytes);
    // The last row needs no padding behind it: 2 rows of 15 bytes at a stride of 16 need 31 bytes,
    // not 32. Testing rows > 0 first keeps the unsigned rows - 1 from wrapping.
    if (raster.GetData() && rows > 0 && raster.GetDataSize() >= stride * (rows - 1) + row)
    {
        const uint8_t* source = raster.GetData();
        uint64_t copied = 0;
        for (uint64_t r = 0; r < rows && copied < arrayBytes; ++r)
        {
            // Cuts the last row when the channel axis is missing. An RGB8 raster of 5 x 2 x 1 has
            // rows of 15 bytes: with the axis the array takes 30 bytes in two copies, without it
            // 10 bytes, all from the first row.
            const uint64_t n = std::min(row, arrayBytes - copied);
            std::memcpy(destination + copied, source + r * stride, n);
            copied += n;
        }
    }
    return array;
}

std::string Pylumivox::RunPythonScript(const std::string&, const std::vector<std::string>&)
{
    return std::string();
}

Raster GetRasterFromNumpyArray(PyObject* object)
{
    EnsureInterpreter();
    if (!ImportNumpy())
        return Raster();
    // Null is tested first because PyArray_Check reads the object's type.
    if (!object || !PyArray_Check(object))
    {
        PyErr_SetString(PyExc_TypeError, "GetRasterFromNumpyArray needs a numpy array");
        return Raster();
    }
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    const int ndim = PyArray_NDIM(array);
    if (ndim != 3 && ndim != 4)
    {
        PyErr_Format(PyExc_ValueError, "GetRasterFromNumpyArray needs 3 or 4 dimensions, not %d", ndim);
        return Raster();
    }
    const npy_intp* dims = PyArray_DIMS(array);
    const npy_intp channels = ndim == 4 ? dims[3] : 1;
    if (channels < 1 || channels > 4)
    {
        PyErr_Format(PyExc_ValueError, "GetRasterFromNumpyArray needs 1 to 4 channels, not %zd", Py_ssize_t(channels));
        return Raster();
    }
    // The extents are narrowed to int for the raster's size further down.
    for (int i = 0; i < 3; ++i)
        if (dims[i] > INT_MAX)
        {
            PyErr_SetString(PyExc_ValueError, "GetRasterFromNumpyArray: an extent exceeds 2147483647");
            return Raster();
        }
    PyArray_Descr* descr = PyArray_DESCR(array);
    const int type = RasterTypeOf(descr->kind, int(descr->elsize), int(channels));
    if (type < 0)
    {
        PyErr_SetString(PyExc_TypeError,
                        "GetRasterFromNumpyArray needs elements of uint8, uint16, uint32, float32 or float16");
        return Raster();
    }
    // One C-contiguous, aligned, native-order copy when the array is not so already.
    PyArrayObject* contiguous = reinterpret_cast<PyArrayObject*>(
        PyArray_FROM_OTF(object, NumpyElementType(Raster::DataType(type)), NPY_ARRAY_IN_ARRAY));
    if (!contiguous)
        return Raster();
    // The axes are reversed: a uint8 array of shape (1, 2, 5, 3) becomes an RGB8 raster of 5 x 2 x
    // 1.
    const glm::ivec3 size{static_cast<int>(dims[2]), static_cast<int>(dims[1]), static_cast<int>(dims[0])};
    Raster raster = Raster::ConstructEmpty(Raster::DataType(type), size);
    const uint64_t row = raster.GetScanLineSize();
    const uint64_t stride = raster.GetScanLineSizeAligned();
    const uint64_t rows = uint64_t(size.y) * uint64_t(size.z);
    const auto* source = static_cast<const uint8_t*>(PyArray_DATA(contiguous));
    // The source advances by the tight row and the destination by the padded stride; using one
    // step for both would shear the image.
    if (raster.GetData())
        for (uint64_t r = 0; r < rows; ++r)
            std::memcpy(raster.GetData() + r * stride, source + r * row, row);
    // PyArray_FROM_OTF returns a new reference even when it hands back the same array, so it is
    // released in either case.
    Py_DECREF(contiguous);
    return raster;
}

// Must be called with the interpreter lock held, as lv_python_InitSkimage does.
void InitSkimage()
{
    if (!Py_IsInitialized())
        return;
    PyObject* path = PySys_GetObject("path"); // borrowed
    if (!path || !PyList_Check(path))
        return;
    const std::string folder =
        SB::FileSystem::GetNativePathString(SB::FileSystem::GetAbsolutePath("python", SB::Location::ProgramFiles));
    // Decodes with the file system encoding, so a folder name that is not plain ASCII still
    // becomes a usable path entry.
    PyObject* text = PyUnicode_DecodeFSDefault(folder.c_str());
    if (!text)
    {
        // The function reports nothing, so a leftover exception would surface in unrelated Python
        // code.
        PyErr_Clear();
        return;
    }
    // The list takes its own reference, so ours is dropped afterwards.
    PyList_Append(path, text);
    Py_DECREF(text);
}

// Takes the spacing by reference, which makes it another overload than the one in slic.cpp, which
// takes it by value. A file that includes both headers would find calls ambiguous.
Raster SLIC(const Raster&, const Raster&, const glm::vec3&, float, int)
{
    return Raster();
}

// The reference is to the live string, so it changes as scripts print.
const std::string& GetPythonCaptureBuffer()
{
    return CaptureBuffer();
}

PyMODINIT_FUNC PyInit_logger()
{
    PyObject* module = PyModule_Create(&loggerModule);
    if (!module)
        return nullptr;
    // Python looks up write and flush as attributes of the stream object, and a module with those
    // functions satisfies that. Importing the module is thus enough to redirect both streams.
    PySys_SetObject("stdout", module);
    PySys_SetObject("stderr", module);
    return module;
}
