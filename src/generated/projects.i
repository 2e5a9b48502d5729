// Projects and their conversion as scripts see them: the path value, the project handle with
// its volume data and properties, the functions that create and open projects, and the
// conversion driver that fills a project from a data provider.

%{
#include "foundation/voxels/conversiondriver.h"
#include "projectfileio/projectio.h"
namespace fs = std::filesystem;
%}

// The engine's path, with POSIX semantics.
namespace fs {
class path {
public:
    path(std::string const & text);
    ~path();
    std::string string() const;
};
}

// A closed or default project has no implementation behind it: every operation but closing
// and destroying is refused before it reaches one.
%typemap(check, noblock=1) ProjectIO::Project *self {
  if (!$1) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
  if (std::string_view("$symname") != "Project_Close" && !LumivoxSelfMayBeNone("$symname") && !$1->GetImplementation()) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', the project is closed");
  }
}

// The status values are published with the other constants.
%ignore ProjectIO::PS_INVALID;
namespace ProjectIO {
enum ProjectStatus { PS_INVALID = 0 };
class Project {
public:
    Project();
    Project(Project const & other);
    ~Project();
    void Close();
    Raster GetBlock(int t, int p, bool load);
    void Wait();
    ProjectStatus GetStatus();
    std::string GetWriteError();
    bool DoesBlockExist(int t, int p);
    int GetFrameCount();
    int GetPyramidHeight();
    int GetTreeK();
    glm::ivec3 GetBlockSize();
    ProjectIO::Channels GetChannelCount();
    ProjectIO::DataType GetDataType();
    fs::path GetPathToLvgFile();
    uint64_t GetCacheSize();
    uint64_t GetMaxCacheSize();
    void SetMinCacheSize(uint64_t bytes);
    void SetMaxCacheSize(uint64_t bytes);
    glm::vec3 GetVoxelSize();
    void SetVoxelSize(glm::vec3 voxelSize);
    std::string GetVoxelUnit();
    void SetVoxelUnit(std::string const & unit);
    glm::vec3 GetProjectDimensions();
    glm::ivec3 GetProjectDimensionsInUnitVoxels();
    std::string GetProjectName();
};

Project CreateProject(fs::path path, std::string const & projectName, bool mask = false);
Project OpenProject(fs::path path);
bool IsAProjectFile(fs::path path, bool *isImaris);
bool WasProjectFileOpened(fs::path path);
}

%clear ProjectIO::Project *self;

class ConversionDriver {
public:
    ConversionDriver(bool majority = false);
    ConversionDriver(ConversionDriver const & other);
    ConversionDriver(ConversionDriver const & other, bool majority);
    ~ConversionDriver();
    void SetInput(DataProvider input);
    void SetOutput(ProjectIO::Project output);
    void Start();
    void StartAsynchronous();
    void AddTimepoint();
    float GetPercentage() const;
    float GetElapsedTime() const;
    float GetRemainingTime() const;
    std::string GetError() const;
    uint64_t GetMinimalNeededRAM() const;
    uint64_t GetMaxBlockSize() const;
    void SetMaxBlockSize(uint64_t voxels);
    uint64_t GetFreeRAM() const;
    uint64_t GetRAMLimit() const;
    void SetRAMLimit(uint64_t bytes);
};
