// Free functions of the module: data-type codes, the numpy conversions and the embedded
// scripting entry points.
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
