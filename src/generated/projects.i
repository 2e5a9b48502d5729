// Projects and their conversion as scripts see them: the path value, the project handle with
// its volume data and properties, the functions that create and open projects, and the
// conversion driver that fills a project from a data provider.

%{
#include <stdexcept>
#include <string_view>

#include "foundation/voxels/conversiondriver.h"
#include "foundation/memorymanagement/memoryreserver.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projectimplinterface.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
namespace fs = std::filesystem;
namespace ProjectIO {
using ProjectImplInterfacePtr = std::shared_ptr<ProjectImplInterface>;
}

namespace LumivoxBindings
{
// A refusal of the store's that names its reason (a user's files in a project's place, a
// project another holder keeps open): the language's error about files.
struct Refusal : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// CreateProject with its refusal thrown, in the store's words: a name that is no plain file
// name is a wrong argument, anything else a refusal.
inline ProjectIO::Project CreateProject(const fs::path& path, const std::string& name, bool mask)
{
    std::string refusal;
    ProjectIO::Project project = ProjectIO::CreateProject(path, name, mask, &refusal);
    if (refusal.empty())
        return project;
    if (!SB::IsPlainFileName(name))
        throw std::invalid_argument(refusal);
    throw Refusal(refusal);
}

// Whether a method of the project class writes the project (its blocks, metadata or
// annotations), by its wrapper's name "Project_<Method>" (an overload's with "__SWIG_<n>"):
// refused while another process holds the project open. Choosing the experiment to read and
// the memory the cache may take change nothing of the project.
inline bool ProjectMethodWrites(std::string_view symname)
{
    constexpr std::string_view prefix = "Project_";
    if (!symname.starts_with(prefix))
        return false;
    const std::string_view method = symname.substr(prefix.size());
    for (std::string_view reads : {"SetExperiment", "SetMinCacheSize", "SetMaxCacheSize"})
        if (method == reads)
            return false;
    for (std::string_view writes : {"Set", "Add", "Delete", "Import", "Create", "Copy", "Rename", "Randomize", "Remove",
                                    "Init", "Finilize"})
        if (method.starts_with(writes))
            return true;
    return false;
}

// Why a write to a project another process holds open is refused.
inline std::string ReadOnlyRefusal(const ProjectIO::Project& project)
{
    return ProjectIO::ReadOnlyReason(const_cast<ProjectIO::Project&>(project)) +
           ": nothing is written to it until it is opened again once that process has closed it";
}

// The driver operations that reach their project, and those of them that write it.
inline bool DriverMethodUsesOutput(std::string_view symname)
{
    for (std::string_view name : {"ConversionDriver_Start", "ConversionDriver_StartAsynchronous",
                                  "ConversionDriver_AddTimepoint", "ConversionDriver_AddImageFragment",
                                  "ConversionDriver_SetRAMLimit", "ConversionDriver_GetRAMLimit"})
        if (symname == name)
            return true;
    return false;
}

inline bool DriverMethodWritesOutput(std::string_view symname)
{
    return DriverMethodUsesOutput(symname) && symname != "ConversionDriver_SetRAMLimit" &&
           symname != "ConversionDriver_GetRAMLimit";
}
}
%}

#ifdef SWIGCSHARP
%{
namespace LumivoxCSharp
{
namespace Paths
{
// Appends text with one '/' at the seam: an empty text changes nothing, an empty path takes
// the text as it is, and a separator on both sides of the seam is kept once. The text is
// always appended, even when it starts with '/', so a path never turns into another root.
inline void Append(std::filesystem::path& path, const std::string& text)
{
    if (text.empty())
        return;
    std::string joined = path.native();
    if (!joined.empty())
    {
        const bool pathEnds = joined.back() == '/';
        const bool textStarts = text.front() == '/';
        if (!pathEnds && !textStarts)
            joined += '/';
        else if (pathEnds && textStarts)
            joined.pop_back();
    }
    joined += text;
    path = std::move(joined);
}

// The lexical normal form without the trailing separator the standard form leaves where a
// final "." or ".." element was resolved ("a/b/.." is "a", as the front end expects).
inline void Normalize(std::filesystem::path& path)
{
    const std::filesystem::path last = path.filename();
    std::filesystem::path normal = path.lexically_normal();
    if (last == "." || last == "..")
    {
        std::string text = normal.native();
        if (text.size() > 1 && text.back() == '/')
        {
            text.pop_back();
            normal = std::move(text);
        }
    }
    path = std::move(normal);
}
}
}
%}
#endif

// The engine's path, with POSIX semantics.
namespace fs {
class path {
public:
    path(std::string const & text);
    ~path();
    std::string string() const;
};
}

#ifdef SWIGCSHARP

// The front end's view of a path: the text is UTF-8 with '/' the only separator; there are no
// root names, so "C:/data" is a relative path. Operations that change the path in place
// return the same handle; the others return new paths the front end frees.
%extend fs::path {
    fs::path* append(std::string const & text) { LumivoxCSharp::Paths::Append(*$self, text); return $self; }
    fs::path branch_path() const { return $self->parent_path(); }
    bool empty() const { return $self->empty(); }
    fs::path extension() const { return $self->extension(); }
    fs::path filename() const { return $self->filename(); }
    bool filename_is_dot() const { return $self->filename() == "."; }
    bool filename_is_dot_dot() const { return $self->filename() == ".."; }
    fs::path generic() const { return fs::path($self->generic_string()); }
    bool has_branch_path() const { return $self->has_parent_path(); }
    bool has_extension() const { return $self->has_extension(); }
    bool has_filename() const { return $self->has_filename(); }
    bool has_leaf() const { return $self->has_filename(); }
    bool has_parent_path() const { return $self->has_parent_path(); }
    bool has_relative_path() const { return $self->has_relative_path(); }
    bool has_root_directory() const { return $self->has_root_directory(); }
    bool has_root_name() const { return $self->has_root_name(); }
    bool has_root_path() const { return $self->has_root_path(); }
    bool has_stem() const { return $self->has_stem(); }
    bool is_absolute() const { return $self->is_absolute(); }
    bool is_complete() const { return $self->is_absolute(); }
    bool is_relative() const { return $self->is_relative(); }
    fs::path leaf() const { return $self->filename(); }
    fs::path* normalize() { LumivoxCSharp::Paths::Normalize(*$self); return $self; }
    fs::path parent_path() const { return $self->parent_path(); }
    fs::path relative_path() const { return $self->relative_path(); }
    fs::path* remove_leaf() { *$self = $self->parent_path(); return $self; }
    fs::path root_directory() const { return $self->root_directory(); }
    fs::path root_name() const { return $self->root_name(); }
    fs::path root_path() const { return $self->root_path(); }
    fs::path stem() const { return $self->stem(); }
}
#endif

#ifdef SWIGCSHARP
%{
#include <string_view>
#include "projectfileio/projectimplimaris.h"
#include "projectfileio/projectimplmouselight.h"
%}
// A closed project (closed through this handle or another that shares it, or made over an
// empty implementation pointer) is refused before any operation but closing and deleting
// reaches it, with the operation's default result; so is every write to a project that
// another process holds open (it is read-only here). Deleting a null handle does nothing, as
// for every class.
%define LV_PROJECT_OPEN_CHECK(TYPE)
%typemap(check, canthrow=1, noblock=1) TYPE *self {
  if (std::string_view("$symname") != "delete_Project" &&
      (!$1 || (std::string_view("$symname") != "Project_Close" && $1->IsClosed()))) {
    SWIG_CSharpSetPendingException(SWIG_CSharpInvalidOperationException, "the project is closed");
    return $null;
  }
  if (LumivoxBindings::ProjectMethodWrites("$symname") && $1->IsReadOnly()) {
    SWIG_CSharpSetPendingException(SWIG_CSharpInvalidOperationException, LumivoxBindings::ReadOnlyRefusal(*$1).c_str());
    return $null;
  }
}
%enddef
LV_PROJECT_OPEN_CHECK(ProjectIO::Project)
LV_PROJECT_OPEN_CHECK(ProjectIO::Project const)

// The project whose settings are copied must be open as well.
%typemap(check, canthrow=1, noblock=1) ProjectIO::Project & other {
  if ($1->IsClosed()) {
    SWIG_CSharpSetPendingException(SWIG_CSharpInvalidOperationException, "the project is closed");
    return $null;
  }
}
#endif

#ifdef SWIGPYTHON
%{
// Says that a project another process holds open was opened read-only here, as a Python
// warning; -1 when warnings are errors (the exception is set).
static int LumivoxWarnReadOnly(ProjectIO::Project& project)
{
    if (!project.IsReadOnly())
        return 0;
    const std::string text = ProjectIO::ReadOnlyReason(project) +
                             ": every change is refused until it is opened again once that process has closed it, "
                             "so that the changes made there are not lost";
    return PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 2);
}

// Refuses to hand out a project that was closed while another object of this process still
// holds it (a conversion driver it was given, for one): the same project would be opened
// again, closed. ValueError naming the project.
static void LumivoxRefuseClosedOpen(ProjectIO::Project& project)
{
    const std::string text = "in method 'OpenProject', " + project.GetPathToLvgFile().string() +
                             " was closed, and another object of this process still holds it (a conversion driver "
                             "it was given, for one): it opens again once that object is gone";
    PyErr_SetString(PyExc_ValueError, text.c_str());
}

// Refuses a write to a project another process holds open: PermissionError.
static void LumivoxRefuseReadOnly(const ProjectIO::Project& project, const char* symname)
{
    const std::string text = "in method '" + std::string(symname) + "', " + LumivoxBindings::ReadOnlyRefusal(project);
    PyErr_SetString(PyExc_PermissionError, text.c_str());
}
%}

// A closed project (closed through this object or another that shares it) is refused before
// any operation but closing and destroying reaches it (ValueError); so is every write to a
// project that another process holds open (PermissionError: it is read-only here).
%define LV_PROJECT_OPEN_CHECK(TYPE)
%typemap(check, noblock=1) TYPE *self {
  if (!$1) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
  if (std::string_view("$symname") != "Project_Close" && !LumivoxSelfMayBeNone("$symname") && $1->IsClosed()) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', the project is closed");
  }
  if (LumivoxBindings::ProjectMethodWrites("$symname") && $1->IsReadOnly()) {
    LumivoxRefuseReadOnly(*$1, "$symname");
    SWIG_fail;
  }
}
%enddef
LV_PROJECT_OPEN_CHECK(ProjectIO::Project)
LV_PROJECT_OPEN_CHECK(ProjectIO::Project const)

// The project another is copied from must be open as well.
%typemap(check, noblock=1) ProjectIO::Project & other {
  if ($1->IsClosed()) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', the project is closed");
  }
}

// A path that names nothing raises FileNotFoundError, as Python's own open does; a project
// closed while an object of this process still holds it raises ValueError; a project another
// process holds open opens read-only, with a RuntimeWarning that says so.
%exception ProjectIO::OpenProject {
    {
        const fs::path& lumivoxPath = arg1;
        std::error_code lumivoxError;
        if (!std::filesystem::exists(lumivoxPath, lumivoxError) && !lumivoxError) {
            errno = ENOENT;
            PyErr_SetFromErrnoWithFilename(PyExc_FileNotFoundError, lumivoxPath.c_str());
            SWIG_fail;
        }
    }
    try {
        $action
    }
    LV_PYTHON_CATCH_ALL
    if (result.IsClosed()) {
        LumivoxRefuseClosedOpen(result);
        SWIG_fail;
    }
    if (LumivoxWarnReadOnly(result) < 0)
        SWIG_fail;
}

// A refused creation raises the store's reason: ValueError for a name that is no plain file
// name, OSError for a project another holder keeps open or a folder of other files.
%define LV_CREATE_PROJECT_CHECKED(MASK)
    try {
        {
            SWIG_PYTHON_THREAD_BEGIN_ALLOW;
            result = LumivoxBindings::CreateProject(arg1, arg2, MASK);
            SWIG_PYTHON_THREAD_END_ALLOW;
        }
    }
    LV_PYTHON_CATCH_ALL
%enddef
#endif

#ifdef SWIGCSHARP
// A refused creation raises the store's reason: ArgumentException for a name that is no
// plain file name, IOException for a project another holder keeps open or a folder of other
// files.
%define LV_CREATE_PROJECT_CHECKED(MASK)
    try {
        result = LumivoxBindings::CreateProject(arg1, arg2, MASK);
    }
    LV_CSHARP_CATCH_ALL
%enddef
#endif
%exception ProjectIO::CreateProject(fs::path path, std::string projectName, bool mask) {
LV_CREATE_PROJECT_CHECKED(arg3)
}
%exception ProjectIO::CreateProject(fs::path path, std::string projectName) {
LV_CREATE_PROJECT_CHECKED(false)
}

// The record listings: mesh name to (vertex count, triangle count), mesh name to colour.
%include <std_pair.i>
%include <std_map.i>
%template(IntPair) std::pair< int, int >;

#ifdef SWIGPYTHON
%{
// Whether a position handed to a map's `erase` is one of this map's (its end only where
// allowed). The map is walked: positions of another map never match.
template <typename Map>
static bool LumivoxMapPositionWithin(const Map& map, const typename Map::iterator& position, bool endAllowed)
{
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it == typename Map::const_iterator(position))
            return true;
    return endAllowed && typename Map::const_iterator(position) == map.end();
}
%}

// Erasing at the end or at another map's position would free a node the map does not own;
// a range must run forwards within this map.
%define LV_MAP_POSITIONS(M)
%typemap(check, noblock=1) M::iterator position {
  if (!LumivoxMapPositionWithin(*arg1, $1, false)) {
    SWIG_exception_fail(SWIG_ValueError, "position is not within this map");
  }
}
%typemap(check, noblock=1) M::iterator last {
  if (!LumivoxMapPositionWithin(*arg1, arg2, true) || !LumivoxMapPositionWithin(*arg1, $1, true) ||
      std::distance(M::const_iterator(arg2), M::const_iterator(arg1->end())) < std::distance(M::const_iterator($1), M::const_iterator(arg1->end()))) {
    SWIG_exception_fail(SWIG_ValueError, "invalid range");
  }
}
LV_CLOSED_POSITIONS(%arg(M))
%enddef
LV_MAP_POSITIONS(%arg(std::map< std::string,int >))
LV_MAP_POSITIONS(%arg(std::map< std::string,std::pair< int,int > >))

%template(StringIntPairMap) std::map< std::string, std::pair< int, int > >;
%template(StringIntMap) std::map< std::string, int >;
#endif

// Values without a default constructor, held through a wrapper while a call converts them.
%feature("valuewrapper") MemoryReserver;
%feature("valuewrapper") MemoryReservation;
class MemoryReserver;
namespace glm { class mat4; }

// The status values are published with the other constants.
%ignore ProjectIO::PS_INVALID;
namespace ProjectIO {
enum ProjectStatus { PS_INVALID = 0 };
class CoordinateFrame;
class ProjectImplInterface;
typedef std::shared_ptr< ProjectIO::ProjectImplInterface > ProjectImplInterfacePtr;

// The accessor of a project's metadata store, as far as scripts read it.
class DBAccessor {
public:
    DBAccessor();
    ~DBAccessor();
    std::vector< std::string > GetDirectories();
};

class Project {
public:
    Project();
    Project(ProjectIO::ProjectImplInterfacePtr implementation);
    ~Project();
    static Project CreateTestProject();
    void Close();
    void Init(ProjectIO::DataType dataType, ProjectIO::Channels channels, glm::ivec3 blockSize, int frameCount, int pyramidHeight);
    bool AddBlock(Raster raster, int t, int p, MemoryReservation reservation, bool cache);
    Raster GetBlock(int t, int p, bool load);
    Raster GetBlockSynchronous(int t, int p, MemoryReservation reservation, bool cache);
    void FinilizeConversion();
    void Wait();
    std::string GetWriteError();
    MemoryReserver GetReserver();
    bool DoesBlockExist(int t, int p);
    glm::ivec3 GetBlockSize();
    fs::path GetPathToLvgFile();
    size_t GetCacheSize();
    size_t GetMaxCacheSize();
    void SetMinCacheSize(size_t bytes);
    void SetMaxCacheSize(size_t bytes);
    glm::mat4 GetSWCTransform();
    glm::vec3 GetVoxelSize();
    glm::vec3 GetProjectDimensions();
    glm::ivec3 GetProjectDimensionsInUnitVoxels();
    void SetVoxelSize(glm::vec3 voxelSize);
    std::string GetVoxelUnit();
    void SetVoxelUnit(std::string const & unit);
    std::string GetProjectCreationTime();
    void SetProjectCreationTime();
    ProjectIO::DBAccessor GetDBAccessor();
    void CreateBlockHash();
    std::vector< int > GetRoiIDList();
    void CopyShaderSettingsFromProject(ProjectIO::Project & other);
    float GetSampleWeight();
    void SetSampleWeight(float weight);
    uint64_t GetTotalGrayLevelEstimate(int channel);
    void DeleteExperiment(std::string const & name);
    void AddExperiment(std::string const & name);
    void SetExperiment(std::string const & name);
    bool CopyExperiment(std::string const & source, std::string const & target);
    std::string GetCurrentExperiment();
    void SetCoordinateFrame(ProjectIO::CoordinateFrame const & frame);
    int GetNumberOfCounts(std::string const & experiment);
    void DeleteCounts(std::string const & experiment);
    int GetNumberOfTraces(std::string const & experiment);
    void DeleteTraces(std::string const & experiment);
    int GetNumberOfMeasurements(std::string const & experiment);
    void DeleteMeasurements(std::string const & experiment);
    void DeleteSkeletons(std::string const & experiment);
    bool SetDVIDFields(std::string const & experiment, std::string const & server, std::string const & uuid, std::string const & dataTypeName);
    std::string GetDVIDServer(std::string const & experiment);
    std::string GetDVIDUUID(std::string const & experiment);
    std::string GetDVIDDataTypeName(std::string const & experiment);
    void SetCitation(std::string const & citation);
    std::string GetCitation();
    int GetNumberOfMVDPoints(std::string const & experiment);
    bool ImportMultivariateDataCSV(std::string const & experiment, std::string const & path);
    void DeleteMultivariateData(std::string const & experiment);
    std::map< std::string, std::pair< int, int > > GetMeshNamesAndSizes(std::string const & experiment);
    void DeleteMeshByName(std::string const & experiment, std::string const & name);
    void RenameMesh(std::string const & experiment, std::string const & oldName, std::string const & newName);
    void DeleteAllMeshes(std::string const & experiment);
    bool SetMeshColor(std::string const & experiment, std::string const & name, int color);
    bool RandomizeMeshColors(std::string const & experiment);
    std::map< std::string, int > GetMeshColors(std::string const & experiment);
    bool SetPDB(std::string const & experiment, std::string const & name, glm::mat4 const & transform);
    std::vector< std::string > GetPDBs(std::string const & experiment);
    bool DeletePDB(std::string const & experiment, std::string const & name);
    std::vector< std::string > GetTags(std::string const & experiment);
    bool CreateTag(std::string const & experiment, std::string const & tag);
    bool DeleteTag(std::string const & experiment, std::string const & tag);
    bool AddTagToMesh(std::string const & experiment, std::string const & tag, std::string const & mesh);
    bool RemoveTagFromMesh(std::string const & experiment, std::string const & tag, std::string const & mesh);
    std::vector< std::string > GetMeshTags(std::string const & experiment, std::string const & mesh);
    void SetTagOpacity(std::string const & experiment, std::string const & tag, float opacity);
    bool ExportMeshReviewJSON(std::string const & experiment, std::string const & path);
    bool ImportMeshReviewJSON(std::string const & experiment, std::string const & path);
    bool CreateLabel(std::string const & experiment, std::string const & text);
    bool DeleteLabel(std::string const & experiment, std::string const & text);
    std::vector< std::string > GetLabels(std::string const & experiment);
    glm::vec3 GetMinROIPoint(std::string const & experiment, int index);
    glm::vec3 GetMaxROIPoint(std::string const & experiment, int index);
#ifdef SWIGCSHARP
    Raster GetMaskRaster(std::string const & experiment, glm::ivec3 const & size, int index);
#else
    Raster GetMaskRaster(std::string const & experiment, glm::ivec3 size, int index);
#endif
    bool SetMaskRaster(Raster raster, int index, std::string const & experiment);
    void SetAcquisitionCoordinate(glm::vec3 const & coordinate);
    glm::vec3 GetAcquisitionCoordinate();
    std::string GetProjectName();
    std::string GetBlockHash();
    bool IsReadOnly() const;
    virtual void SetLiveAcquisitionDirectory(std::string const & folder);
    virtual std::string GetLiveAcquisitionDirectory();
    virtual void SetLiveFilesPerImage(int filesPerImage);
    virtual int GetLiveFilesPerImage();
};

// Queries that leave the project as it is take a constant project; the engine's facade
// declares them without const.
%extend Project {
    ProjectIO::ProjectStatus GetStatus() const { return const_cast<ProjectIO::Project*>($self)->GetStatus(); }
    int GetFrameCount() const { return const_cast<ProjectIO::Project*>($self)->GetFrameCount(); }
    int GetPyramidHeight() const { return const_cast<ProjectIO::Project*>($self)->GetPyramidHeight(); }
    int GetTreeK() const { return const_cast<ProjectIO::Project*>($self)->GetTreeK(); }
    ProjectIO::Channels GetChannelCount() const { return const_cast<ProjectIO::Project*>($self)->GetChannelCount(); }
    ProjectIO::DataType GetDataType() const { return const_cast<ProjectIO::Project*>($self)->GetDataType(); }
    std::string GetProjectHash() const { return const_cast<ProjectIO::Project*>($self)->GetProjectHash(); }
}

#ifdef SWIGCSHARP
// The factories of the other implementation kinds, not yet opened, and the facade's
// overloads with a default: region 1, the identity transform.
%extend Project {
    static ProjectIO::Project CreateImaris() { return ProjectIO::Project(ProjectIO::ProjectImplBrickCache::Create<ProjectIO::ProjectImplImaris>()); }
    static ProjectIO::Project CreateMouselight() { return ProjectIO::Project(ProjectIO::ProjectImplBrickCache::Create<ProjectIO::ProjectImplMouselight>()); }
    glm::vec3 GetMinROIPoint(std::string const & experiment) { return $self->GetMinROIPoint(experiment, 1); }
    glm::vec3 GetMaxROIPoint(std::string const & experiment) { return $self->GetMaxROIPoint(experiment, 1); }
    bool SetPDB(std::string const & experiment, std::string const & name) { return $self->SetPDB(experiment, name, glm::mat4(1.0f)); }
}
#endif

Project CreateProject(fs::path path, std::string projectName, bool mask);
Project CreateProject(fs::path path, std::string projectName);
Project OpenProject(fs::path path);
Project CreateTestProject();
bool IsAProjectFile(fs::path path);
bool IsAProjectFile(fs::path path, bool *isImaris);
bool WasProjectFileOpened(fs::path path);
}
ProjectIO::Project OpenMouselight(fs::path path);

%clear ProjectIO::Project *self;
%clear ProjectIO::Project const *self;
%clear ProjectIO::Project & other;

%{
namespace ProjectIO {
// The free form of the static factory.
static Project CreateTestProject()
{
    return Project::CreateTestProject();
}
}
%}

%include "conversion.i"

#ifdef SWIGCSHARP
// The annotation transfers, as scripts reach them.
%include "annotations.i"
#endif
