#pragma once
// The engine's side of the embedded Python interpreter: rasters to and from numpy arrays,
// the program's "python" folder on the module search path, the two script entry points
// this build leaves empty, and the `logger` module that can stand in for the
// interpreter's standard output and error streams.
//
// These functions are compiled into the Python extension module `_pylumivox` (and into
// programs that embed the interpreter), never into liblumivox.so, which does not depend on
// Python. They need the symbols of an interpreter in the process: the one that loaded the
// module, or the one a host linked.
//
// Threads: every function must be called with the interpreter lock held when the
// interpreter runs (Python callers always hold it). A numpy conversion called before any
// interpreter runs starts one on the calling thread and keeps it until the process exits,
// so the arrays it hands out stay usable.
//
// Failures are Python exceptions: the function sets one and returns null (arrays) or an
// empty raster (rasters), so a caller checks PyErr_Occurred.

#include <string>
#include <vector>

#include <glm/vec3.hpp>

struct _object;
typedef _object PyObject;

class Raster;

namespace Pylumivox
{
// A new numpy array holding a copy of the raster's voxels, C-ordered and writeable, with
// the shape (depth, height, width, channels) when channelsAsAxis is set and (depth,
// height, width) otherwise. Rows are copied one by one: the array has no row padding.
// Element types: uint8, uint16, uint32, float32 and float16 by the raster type.
// numpy that cannot be imported: ImportError, null.
PyObject* GetRasterAsNumpyArray(const Raster& raster, bool channelsAsAxis = true);

// Does nothing in this build and returns the empty string.
std::string RunPythonScript(const std::string& script, const std::vector<std::string>& arguments);
} // namespace Pylumivox

// A new raster holding a copy of the array's elements. The array must be a numpy array
// (else TypeError) of 3 dimensions (z, y, x) or 4 (z, y, x, channels with 1 to 4
// channels), else ValueError; of element type uint8, uint16, uint32, float32 or float16,
// else TypeError. Arrays that are not C-contiguous, aligned or in native byte order are
// converted first. Failures return an empty raster with the exception set.
Raster GetRasterFromNumpyArray(PyObject* array);

// Appends the absolute path of the "python" folder of the installation to sys.path.
// Without a running interpreter it does nothing.
void InitSkimage();

// Does nothing in this build and returns an empty raster.
Raster SLIC(const Raster& image, const Raster& mask, const glm::vec3& spacing, float compactness, int segments);

// The initialiser of the `logger` module (exported; the interpreter's extension loader finds
// it in the module's file). Makes the module and sets sys.stdout and sys.stderr to it: what
// scripts print then goes to the capture buffer. Its `write` takes one str.
extern "C" PyObject* PyInit_logger();

// The bytes the `logger` module has received (only for the hosts and tests that look).
const std::string& GetPythonCaptureBuffer();
