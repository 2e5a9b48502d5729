// The Python module `_pylumivox` and its proxy module `pylumivox`. SWIG reads the
// declarations below (written for it, in the order and spelling the module's messages and
// prototype lists show) and generates the wrappers at build time; the compiled code calls
// the engine's real classes.
%module pylumivox

%{
#include <filesystem>
#include <ios>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <glm/glm.hpp>

#include "embedded_python/pylumivox.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/tiffreader.h"
#include "projectfileio/projectio.h"
#include "projectfileio/projectiotypes.h"

// The path type is one class under both of its spellings.
namespace boost::filesystem {
using path = std::filesystem::path;
}

// Member setters and the destructors take None as their object (a setter then stores
// nothing, a destructor destroys nothing); every other method refuses it, but for the
// comparator's call, below.
static constexpr bool LumivoxSelfMayBeNone(std::string_view name)
{
    return name.starts_with("delete_") || name.ends_with("_set");
}
%}

%include <stdint.i>
%include <std_string.i>

// An engine exception must not unwind through the interpreter: it becomes the Python
// exception of its kind, with its text (a refusal of the store's, with its reason, OSError).
%define LV_PYTHON_CATCH_ALL
    catch (const std::bad_alloc& e) {
        SWIG_exception_fail(SWIG_MemoryError, e.what());
    } catch (const std::out_of_range& e) {
        SWIG_exception_fail(SWIG_IndexError, e.what());
    } catch (const std::invalid_argument& e) {
        SWIG_exception_fail(SWIG_ValueError, e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        SWIG_exception_fail(SWIG_IOError, e.what());
    } catch (const std::ios_base::failure& e) {
        SWIG_exception_fail(SWIG_IOError, e.what());
    } catch (const TIFFReader::TIFFException<TIFFReader::TIFF_ERROR_OPEN>& e) {
        SWIG_exception_fail(SWIG_IOError, e.what());
    } catch (const TIFFReader::TIFFException<TIFFReader::TIFF_ERROR_INTERNAL>& e) {
        SWIG_exception_fail(SWIG_IOError, e.what());
    } catch (const TIFFReader::TIFFException<TIFFReader::TIFF_ERROR_MISSING_TAG>& e) {
        SWIG_exception_fail(SWIG_IOError, e.what());
    } catch (const TIFFReader::TIFFException<TIFFReader::TIFF_ERROR_COMPRESSION>& e) {
        SWIG_exception_fail(SWIG_IOError, e.what());
    } catch (const TIFFReader::TIFFException<TIFFReader::TIFF_ERROR_FORMAT>& e) {
        SWIG_exception_fail(SWIG_IOError, e.what());
    } catch (const LumivoxBindings::Refusal& e) {
        SWIG_exception_fail(SWIG_IOError, e.what());
    } catch (const std::exception& e) {
        SWIG_exception_fail(SWIG_RuntimeError, e.what());
    } catch (...) {
        SWIG_exception_fail(SWIG_RuntimeError, "unknown exception");
    }
%enddef

%exception {
    try {
        $action
    }
    LV_PYTHON_CATCH_ALL
}

// None as the object of a method would reach the engine as a null pointer.
%typemap(check, noblock=1) SWIGTYPE *self {
  if (!$1 && !LumivoxSelfMayBeNone("$symname")) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
}

// The comparator has no state: None as its object calls a comparator of the module's own
// (calling the operator through a null pointer would be undefined).
%typemap(check, noblock=1) comparator const *self {
  if (!$1) {
    static comparator stateless;
    $1 = &stateless;
  }
}

// Long calls run in C++ without the interpreter lock, so that other Python threads go on
// meanwhile: a conversion, block reads and writes, opening and creating a project, the block
// hash. Every other call keeps the lock (the numpy conversions and the scripting entry points
// use the interpreter; short calls gain nothing). The module is generated with thread support
// (-threads); the lock comes back before any result or exception reaches Python.
%nothread;
%thread ConversionDriver::Start;
%thread ConversionDriver::AddImageFragment;
%thread ReadBlock;
%thread ReadBlockAtResolution;
%thread ReadBlockOfChannel;
%thread ProjectIO::Project::AddBlock;
%thread ProjectIO::Project::GetBlock;
%thread ProjectIO::Project::GetBlockSynchronous;
%thread ProjectIO::Project::CreateBlockHash;
%thread ProjectIO::OpenProject;
%thread ProjectIO::CreateProject;
%thread OpenMouselight;
%thread ProjectIO::Project::ImportMeshOBJsSync;

%include "lists.i"
%include "values.i"
%include "constants.i"
%include "raster.i"
%include "constants_after_raster.i"
%include "scripting.i"
%include "readers.i"
%include "projects.i"
%include "valuelists.i"
%include "dicom.i"
%include "library.i"
%include "decorators.i"
%include "filesystem.i"
%include "annotations.i"
