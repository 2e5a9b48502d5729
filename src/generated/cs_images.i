// Images as the front end makes them: a raster encoded as JPEG or PNG bytes, written as a
// PNG, JPEG or TIFF file, scaled, a raster type taken apart into a project's element type
// and channel count, a colour as text, and the two entries of the embedded scripting.
// Every raster is taken by value: the copy shares the buffer, so a write queued on the task
// pool keeps the pixels alive after the front end has freed its raster.

%{
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "capture/saveimage.h"
#include "foundation/voxels/raster.h"
#include "lvapplication/lvapplication.h"
#include "projectfileio/projectiotypes.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace LumivoxCSharp
{
namespace Images
{
// The writers report nothing to the front end: a queued write has no answer yet, and a
// failed direct write is logged by the engine and leaves no file.
inline void WriteJpegFile(Raster r, std::string const& path, SB::Location::Type location, uint8_t quality)
{
    ::WriteJpegFile(std::move(r), path, location, quality);
}

inline void WritePngFile(Raster r, std::string const& path, SB::Location::Type location, bool task = true)
{
    ::WritePngFile(std::move(r), path, location, task);
}

inline void WriteTiffFile(Raster r, int channels, std::string const& path, bool task = true)
{
    ::WriteTiffFile(std::move(r), channels, path, task);
}

// The scripting entries run in the interpreter's companion library, so that this library
// links no Python. Without an interpreter they log it and give their empty answers.
inline std::string RunPythonScript(std::string const& script, std::vector<std::string> const& arguments)
{
    using Entry = bool (*)(const std::string*, const std::vector<std::string>*, std::string*);
    static const auto entry = reinterpret_cast<Entry>(LumivoxCSharp::PythonCompanionEntry("lv_python_RunPythonScript"));
    std::string result;
    if (entry == nullptr || !entry(&script, &arguments, &result))
        Print(LOG_ERROR, "RunPythonScript: the embedded interpreter is not available");
    return result;
}

inline Raster SLIC(Raster const& image, Raster const& mask, glm::vec3 const& spacing, float compactness, int segments)
{
    using Entry = bool (*)(const Raster*, const Raster*, const glm::vec3*, float, int, Raster*);
    static const auto entry = reinterpret_cast<Entry>(LumivoxCSharp::PythonCompanionEntry("lv_python_SLIC"));
    Raster result;
    if (entry == nullptr || !entry(&image, &mask, &spacing, compactness, segments, &result))
        Print(LOG_ERROR, "SLIC: the embedded interpreter is not available");
    return result;
}
}
}
%}

std::vector< uint8_t > Raster2JPEG(Raster r, uint8_t quality);
std::vector< uint8_t > Raster2PNG(Raster r);

namespace LumivoxCSharp
{
namespace Images
{
void WriteJpegFile(Raster r, std::string const & path, SB::Location::Type location, uint8_t quality);
void WritePngFile(Raster r, std::string const & path, SB::Location::Type location, bool task = true);
void WriteTiffFile(Raster r, int channels, std::string const & path, bool task = true);
}
}

Raster Resize(Raster r, glm::ivec2 size);

namespace ProjectIO {
void RasterTypeToDataTypeAndChannel(Raster::DataType type, ProjectIO::DataType & dataType, ProjectIO::Channels & channels);
}

std::string argbInt2rgbaHexStr(int argb);

namespace LumivoxCSharp
{
namespace Images
{
std::string RunPythonScript(std::string const & script, std::vector< std::string > const & arguments);
Raster SLIC(Raster const & image, Raster const & mask, glm::vec3 const & spacing, float compactness, int segments);
}
}
