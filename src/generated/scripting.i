// Free functions of the module: data-type codes, the numpy conversions and the embedded
// scripting entry points.
#ifdef SWIGCSHARP
// The numpy conversions of the front end. The interpreter's side is in the companion library
// (the one the interpreter's preparation loads); the front end passes the interpreter's object
// pointers through. Without an interpreter a conversion logs it and gives its empty result; a
// refused array is raised with the interpreter's reason.
%{
#include <stdexcept>

#ifndef Py_PYTHON_H
struct _object;
typedef struct _object PyObject;
#endif
%}

%rename(GetRasterAsNumpyArray) lv_cs_GetRasterAsNumpyArray;
%rename(GetRasterFromNumpyArray) lv_cs_GetRasterFromNumpyArray;

%inline %{
PyObject* lv_cs_GetRasterAsNumpyArray(Raster const & raster, bool channelsAsAxis = true)
{
    using Entry = bool (*)(const Raster*, bool, PyObject**, std::string*);
    static const auto entry =
        reinterpret_cast<Entry>(LumivoxCSharp::PythonCompanionEntry("lv_python_GetRasterAsNumpyArray"));
    PyObject* array = nullptr;
    std::string error;
    if (entry == nullptr || !entry(&raster, channelsAsAxis, &array, &error))
    {
        Print(LOG_ERROR, "GetRasterAsNumpyArray: the embedded interpreter is not available");
        return nullptr;
    }
    if (array == nullptr)
        throw std::runtime_error("GetRasterAsNumpyArray: " + error);
    return array;
}

Raster lv_cs_GetRasterFromNumpyArray(PyObject* array)
{
    using Entry = bool (*)(PyObject*, Raster*, std::string*);
    static const auto entry =
        reinterpret_cast<Entry>(LumivoxCSharp::PythonCompanionEntry("lv_python_GetRasterFromNumpyArray"));
    Raster raster;
    std::string error;
    if (entry == nullptr || !entry(array, &raster, &error))
    {
        Print(LOG_ERROR, "GetRasterFromNumpyArray: the embedded interpreter is not available");
        return Raster();
    }
    if (!error.empty())
        throw std::runtime_error("GetRasterFromNumpyArray: " + error);
    return raster;
}
%}
#else
%include "projecttypes.i"
namespace ProjectIO {
Raster::DataType DataTypeAndChannelToRasterType(ProjectIO::DataType dataType, ProjectIO::Channels channels);
void RasterTypeToDataTypeAndChannel(Raster::DataType type, ProjectIO::DataType & dataType, ProjectIO::Channels & channels);
}
std::string GetDataTypeAsString(ProjectIO::DataType dataType);

namespace Pylumivox {
PyObject *GetRasterAsNumpyArray(Raster const & raster, bool channelsAsAxis = true);
std::string RunPythonScript(std::string const & script, std::vector< std::string,std::allocator< std::string > > const & arguments);
}
// The conversion reports a refused array by a pending Python exception.
%exception GetRasterFromNumpyArray {
    try {
        $action
    } catch (const std::bad_alloc& e) {
        SWIG_exception_fail(SWIG_MemoryError, e.what());
    }
    if (PyErr_Occurred()) SWIG_fail;
}
Raster GetRasterFromNumpyArray(PyObject *array);
void InitSkimage();
Raster SLIC(Raster const & image, Raster const & mask, glm::vec3 const & spacing, float compactness, int segments);
#endif
