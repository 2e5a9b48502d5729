// The format readers the front end builds and opens itself, beside the shared ones.

%{
#include "foundation/voxels/bossdbreader.h"
#include "foundation/voxels/combinedvolumereader.h"
#include "foundation/voxels/czireader.h"
#include "foundation/voxels/emptyreader.h"
#include "foundation/voxels/lifreader.h"
#include "foundation/voxels/nd2reader.h"
#include "foundation/voxels/olympusreader.h"
#include "foundation/voxels/projectextractorreader.h"
%}

// ---------------------------------------------------------------------------------------
// Format readers. Each is deleted through the reader interface's virtual destructor, and the
// front end hands them on as IReader handles.

// The readers implement every operation of the reader interface; only their constructors
// are declared here.
%feature("notabstract") EmptyReader;
%feature("notabstract") CZIReader;
%feature("notabstract") LIFReader;
%feature("notabstract") BossDBReader;
%feature("notabstract") Nd2Reader;
%feature("notabstract") OlympusReader;
%feature("notabstract") CombinedVolumeReader;
%feature("notabstract") ProjectExtractorReader;

// The reader interface's operations each class answers itself; calls run through the
// reader's virtual table, so an export behaves as the object's real class does.
%define LV_READER_BASICS
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
%enddef

class EmptyReader : public IReader {
public:
    EmptyReader();
    EmptyReader(glm::ivec3 const & size, ProjectIO::Channels channels, ProjectIO::DataType dataType, int frames);
    virtual ~EmptyReader();
    LV_READER_BASICS
};

class CZIReader : public IReader {
public:
    CZIReader();
    virtual ~CZIReader();
    bool OpenFile(std::string const & path);
    bool IsTiled() const;
    LV_READER_BASICS
    virtual glm::vec3 GetVoxelDimensions();
    virtual std::vector< std::string > GetChannelNames();
};

class LIFReader : public IReader {
public:
    LIFReader();
    virtual ~LIFReader();
    void OpenFile(std::string const & path);
    LV_READER_BASICS
    virtual glm::vec3 GetVoxelDimensions();
};

// The remote service's reader: its catalogue (collections, their experiments and channels)
// and the box of one channel it then reads.
class BossDBReader : public IReader {
public:
    BossDBReader();
    virtual ~BossDBReader();
    std::vector< std::string > GetCollections();
    std::vector< std::string > GetCollectionExperiments(std::string collection);
    std::vector< std::string > GetCollectionExperimentsChannels(std::string collection, std::string experiment);
    int GetChannelBitDepth(std::string const & collection, std::string const & experiment, std::string const & channel);
    void OpenExperiment(std::string const & collection, std::string const & experiment, std::string const & channel, glm::ivec3 offset, glm::ivec3 size);
    LV_READER_BASICS
    virtual glm::vec3 GetVoxelDimensions();
    virtual std::vector< std::string > GetChannelNames();
    virtual void SetIncludedChannels(std::vector< int > const & channels);
    virtual glm::ivec3 GetTotalSize() const;
    virtual std::string GetVoxelUnit() const;
};

// Whether a file opened is asked of the reader afterwards (its open reports nothing).
class Nd2Reader : public IReader {
public:
    Nd2Reader();
    virtual ~Nd2Reader();
    LV_READER_BASICS
    virtual glm::vec3 GetVoxelDimensions();
    virtual void OpenFile(std::string const & path);
    bool LastOpenFileSucceeded() const;
};

// The open's outcome shows in the reader's size and frames, as for every reader.
class OlympusReader : public IReader {
public:
    OlympusReader();
    virtual ~OlympusReader();
    void OpenFile(std::string const & path);
    LV_READER_BASICS
    virtual std::vector< std::string > GetChannelNames();
    virtual void SetIncludedChannels(std::vector< int > const & channels);
};

// Over the Core's open projects; the reader keeps the pointer, it does not own the Core.
class CombinedVolumeReader : public IReader {
public:
    CombinedVolumeReader(Core* core);
    virtual ~CombinedVolumeReader();
    LV_READER_BASICS
    virtual float GetSampleMagnitude() const;
    virtual void SetSampleMagnitude(float magnitude);
};

// Over the Core's main project; the reader keeps the pointer, it does not own the Core.
class ProjectExtractorReader : public IReader {
public:
    ProjectExtractorReader(Core* core);
    virtual ~ProjectExtractorReader();
    LV_READER_BASICS
    virtual void SetIncludedChannels(std::vector< int > const & channels);
};

// The channel list is the front end's own: the engine works on a copy of it.
%extend ProjectExtractorReader {
    static void CopyColorsToROIProject(VoxelProject* source, ProjectIO::Project roiProject, int preset, std::vector< int > const & channels) {
        std::vector<int> copy = channels;
        ProjectExtractorReader::CopyColorsToROIProject(source, std::move(roiProject), preset, copy);
    }
}

// ---------------------------------------------------------------------------------------
// Opening volumes as providers. The open functions the scripts share are in readers.i; these
// are the front end's own. Each returns a provider whatever its open reported: the front end
// asks the provider (its size, its frames) whether the source opened.

%{
#include "foundation/voxels/blockaccess.h"
#include "projectfileio/projectio.h"
#include "projectfileio/projectiotypes.h"

namespace LumivoxCSharpReaders
{
// A provider over a new reader of that kind, opened on the path.
template <typename Reader>
static DataProvider OpenedProvider(const std::string& path)
{
    auto reader = std::make_shared<Reader>();
    reader->OpenFile(path);
    return DataProvider(IReaderPtr(std::move(reader)));
}
}
%}

DataProvider OpenLIF(std::string path);
DataProvider GetBossDBDataProvider(std::string collection, std::string experiment, std::string channel, glm::ivec3 offset, glm::ivec3 size);

%inline %{
namespace LumivoxCSharpReaders
{
DataProvider OpenCZI(std::string path)
{
    return OpenedProvider<CZIReader>(path);
}

DataProvider OpenNd2(std::string path)
{
    return OpenedProvider<Nd2Reader>(path);
}

DataProvider OpenEmptyReader()
{
    return ::OpenEmptyReader();
}

DataProvider OpenEmptyReader(glm::ivec3 const & size, ProjectIO::Channels channels, ProjectIO::DataType dataType, int frames = 1)
{
    return ::OpenEmptyReader(size, channels, dataType, frames);
}

// Readers over what the Core shows: the main and attached projects combined, or the main
// project with its render settings applied. The Core is kept, not owned.
DataProvider GetCombinedDataProvider(Core* core)
{
    return DataProvider(IReaderPtr(std::make_shared<CombinedVolumeReader>(core)));
}

DataProvider GetProjectExtractorDataProvider(Core* core)
{
    return DataProvider(IReaderPtr(std::make_shared<ProjectExtractorReader>(core)));
}
}
%}

// Raster helpers: the raster type of an element type and channel count, an element type's
// name, and the largest byte in a box of a raster.
namespace ProjectIO {
Raster::DataType DataTypeAndChannelToRasterType(ProjectIO::DataType dataType, ProjectIO::Channels channels);
}
std::string GetDataTypeAsString(ProjectIO::DataType dataType);
uint8_t GetMaxValue(Raster & raster, glm::ivec3 const & from, glm::ivec3 const & to);

// ---------------------------------------------------------------------------------------
// The engine's log and notices. The front end hands plain text: it is logged or shown as it
// is, never read as a format (a '%' in a file name must not pull arguments that were never
// given), and a null text logs or shows nothing.

%typemap(in, canthrow=1) va_list *arguments %{ $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "Attempt to dereference null va_list", 0);
    return $null;
  } %}

%{
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"
%}

%inline %{
namespace LumivoxCSharpLog
{
void Print(int level, char const * text)
{
    if (text)
        ::Print(level, "%s", text);
}

void PrintFunc(char const * text)
{
    if (text)
        ::PrintFunc("%s", text);
}

// The front end's own format with its argument list, for the log hook as it stands. The hook
// consumes the list it is given: it gets a copy, so the caller's list stays as it was.
void PrintFunc(char const * format, va_list *arguments)
{
    LoggingFuncPtr hook = LoggingFunc.load(std::memory_order_acquire);
    if (!hook || !format)
        return;
    va_list copy;
    va_copy(copy, *arguments);
    hook(format, copy);
    va_end(copy);
}

void NotificationMessage(char const * text)
{
    if (text)
        ::NotificationMessage("%s", text);
}
}
%}

%clear va_list *arguments;

// The registration driver over its default backend.
class ElastixRegistration {
public:
    ElastixRegistration();
    ~ElastixRegistration();

    bool AddImageSeries(std::vector< std::string > const & fileNames);
    bool WriteRegisteredFiles(std::vector< std::string > const & targetPaths);
    float GetProgress() const;
};

