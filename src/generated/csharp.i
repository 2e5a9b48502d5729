// The C# front end's exports, `CSharp_<Class>_<Method>` in liblumivox.so, and the proxy
// classes the front end compiles against them. SWIG reads the frame (how every export
// behaves), the containers of plain values, the class declarations shared with the Python
// module, the classes only the front end reaches, and last the containers of engine classes,
// and generates both at build time.
%module(directors="1") libLumivox

%{
#include <glm/glm.hpp>

#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/tiffreader.h"
#include "projectfileio/projectio.h"
#include "projectfileio/projectiotypes.h"

// The path type is one class under both of its spellings.
namespace boost::filesystem {
using path = std::filesystem::path;
}
%}

%include "csharp_frame.i"
%include "csharp_containers_frame.i"
%include "csharp_containers_early.i"
%include "csharp_callback.i"
%include "csharp_globals.i"

// A project crosses by value often: held through a wrapper, so no throwaway project is made
// before the real one is assigned.
%feature("valuewrapper") ProjectIO::Project;

// Declarations shared with the Python module.
%include "values.i"
%include "projecttypes.i"
%include "raster.i"
%include "readers.i"
%include "projects.i"
%include "dicom.i"
%include "library.i"
%include "decorators.i"
%include "filesystem.i"

// Classes only the front end reaches, one file per area.
%include "cs_framework.i"
%include "cs_services.i"
%include "cs_utility.i"
%include "cs_application.i"
%include "cs_process.i"
%include "cs_images.i"
%include "cs_readers.i"
%include "cs_data.i"
%include "scripting.i"
%include "cs_scene.i"
%include "cs_media.i"
%include "cs_multiplayer.i"

%include "csharp_containers.i"
