// The engine's volume readers as scripts see them: the abstract reader, the shared handle
// `IReaderPtr`, the shared-reader value `DataProvider` the conversion consumes, the format
// readers a script may build and open itself, the open functions of the reader registry, the
// functions that decorate a provider, and the folder description that finds the files of a
// slice series.

%{
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/hdf5reader.h"
#include "foundation/voxels/jpegreader.h"
#include "foundation/voxels/pngreader.h"
#include "foundation/voxels/readerdecorators.h"
#include "foundation/voxels/readerfactory.h"
%}

#ifdef SWIGPYTHON
// An empty file list would reach the reader's first name.
%define LV_NONEMPTY_PATHS
%typemap(check, noblock=1) std::vector< std::string > paths {
  if ($1.empty()) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', the file list is empty");
  }
}
%typemap(check, noblock=1) std::vector< std::string > const & paths {
  if ($1->empty()) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', the file list is empty");
  }
}
%enddef
LV_NONEMPTY_PATHS

// A resolution level is one of the reader's layers.
%typemap(check, noblock=1) int level {
  if ($1 < 0 || $1 >= arg1->GetResolutionLayersCount()) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', the level is not one of the reader's layers");
  }
}
#endif

class HDF5Reader;

#ifdef SWIGCSHARP
// Byte counts cross to the front end as its 32-bit sizes (saturating); scripts see the
// engine's 64-bit figures.
#define LV_BYTE_COUNT size_t
#else
#define LV_BYTE_COUNT uint64_t
#endif

// The overloads are declared in the order the dispatchers' messages list them.
class IReader {
public:
    virtual ~IReader();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) = 0;
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int level);
    virtual glm::ivec3 GetSize() const = 0;
    virtual int GetFrameCount() const = 0;
    virtual glm::vec3 GetVoxelDimensions();
    virtual glm::vec3 GetVoxelDimensions(std::string unit);
    virtual ProjectIO::DataType GetDataType() const = 0;
    virtual ProjectIO::Channels GetChannelsCount() const = 0;
    virtual bool HasSupportOfArbitraryReads() const;
    virtual LV_BYTE_COUNT GetBytesPerVoxel() const;
    virtual LV_BYTE_COUNT GetDataSizeForBlock(glm::ivec3 size) const;
    virtual int GetResolutionLayersCount() const;
    virtual float GetSampleMagnitude() const;
    virtual void SetSampleMagnitude(float magnitude);
    virtual std::vector< std::string > GetChannelNames();
    virtual std::vector< int > GetIncludedChannels() const;
    virtual void SetIncludedChannels(std::vector< int > const & channels);
    virtual HDF5Reader *GetNativeHDF5Reader();
};

// The shared handle on a reader: no methods, it only carries a reader from a provider to a
// new provider.
namespace std {
template <class T> class shared_ptr {
public:
    shared_ptr();
    ~shared_ptr();
};
}
%template(IReaderPtr) std::shared_ptr< IReader >;
typedef std::shared_ptr< IReader > IReaderPtr;

#ifdef SWIGCSHARP
// A decorator or provider built over a handle that holds no reader would call through null at
// its first read: an empty handle is refused as a null one is.
%typemap(check, canthrow=1) IReaderPtr %{
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "Attempt to dereference null IReaderPtr", 0);
    return $null;
  }
%}
#endif

#ifdef SWIGCSHARP
// The front end holds a provider as a value of its own, not as a kind of reader: it answers
// the reader's questions by forwarding them, and is handed to the conversion and decorators.
class DataProvider {
#else
class DataProvider : public IReader {
#endif
public:
    DataProvider();
    DataProvider(DataProvider const & other);
    DataProvider(IReaderPtr reader);
    ~DataProvider();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
    virtual LV_BYTE_COUNT GetBytesPerVoxel() const;
    virtual LV_BYTE_COUNT GetDataSizeForBlock(glm::ivec3 size) const;
    virtual int GetResolutionLayersCount() const;
    virtual float GetSampleMagnitude() const;
    virtual void SetSampleMagnitude(float magnitude);
    virtual std::vector< std::string > GetChannelNames();
    virtual std::vector< int > GetIncludedChannels() const;
    virtual void SetIncludedChannels(std::vector< int > const & channels);
    virtual HDF5Reader *GetNativeHDF5Reader();
    virtual Raster ReadBlockAtResolution(glm::ivec3 offset, glm::ivec3 size, int frame, int level);
    virtual glm::vec3 GetVoxelDimensions() const;
    IReaderPtr GetReader();
    bool Valid() const;
};

class TIFFReader : public IReader {
public:
    TIFFReader();
    ~TIFFReader();
    void OpenFile(std::string const & path);
    void OpenFiles(std::vector< std::string > const & paths, bool filesAreTimePoints);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
    virtual std::vector< std::string > GetChannelNames();
    virtual void SetIncludedChannels(std::vector< int > const & channels);
};

// The slice-series readers: one image file per plane.
%define LV_SERIES_READER(R)
class R : public IReader {
public:
    R();
    ~R();
    void OpenFiles(std::vector< std::string > const & paths);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
};
%enddef
LV_SERIES_READER(PNGReader)
LV_SERIES_READER(JPEGReader)

// The filament graph and the point lists of an HDF5 file have no proxy class: scripts hold
// and pass them on.
namespace SWCP { struct Graph; }

class HDF5Reader : public IReader {
public:
    HDF5Reader();
    ~HDF5Reader();
    void OpenFile(std::string path);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int level);
    Raster ReadBlockOfChannel(glm::ivec3 offset, glm::ivec3 size, int frame, int channel, int level);
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual glm::vec3 GetVoxelDimensions();
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
    virtual int GetResolutionLayersCount() const;
    virtual std::vector< std::string > GetChannelNames();
    virtual void SetIncludedChannels(std::vector< int > const & channels);
    virtual HDF5Reader *GetNativeHDF5Reader();
    float GetDataRangeUsage();
    std::vector< std::vector< glm::vec3 > > GetCounts();
    SWCP::Graph GetSWCGraph();
    std::string GetUnits() const;
};

%clear int level;

DataProvider OpenTIFF(std::string path);
DataProvider OpenTIFFs(std::vector< std::string > paths, bool filesAreTimePoints);
DataProvider OpenPNGs(std::vector< std::string > paths);
DataProvider OpenJPEGs(std::vector< std::string > paths);
DataProvider OpenDICOMs(std::vector< std::string > paths);
DataProvider OpenHDF5(std::string path);
DataProvider OpenOlympus(std::string path);

%clear std::vector< std::string > paths;
%clear std::vector< std::string > const & paths;

// Providers over a decorator of the given providers' readers; the result shares them.
DataProvider ConvertTo8Bit(DataProvider input);
DataProvider ConvertTo16Bit(DataProvider input);
DataProvider ConvertToFloat(DataProvider input);
DataProvider Invert(DataProvider input);
DataProvider ApplyTransform(DataProvider input, float scale, float offset);
DataProvider Combine2(DataProvider first, DataProvider second);
DataProvider Combine3(DataProvider first, DataProvider second, DataProvider third);
DataProvider Combine4(DataProvider first, DataProvider second, DataProvider third, DataProvider fourth);
DataProvider ExtractChannel(DataProvider input, int channel);

// The file-type enumerators are published with the other constants.
%ignore DirectoryDescription::Invalid;
class DirectoryDescription {
public:
    enum FileType { Invalid = 0 };
    DirectoryDescription();
    void InspectByReferenceFile(std::string path);
    DirectoryDescription::FileType GetFileType() const;
    std::vector< std::string > GetFileList();
    int GetKeyPosCount() const;
    void SetKeyPos(int position);
    std::string GetTemplateString() const;
    std::string GetOnlyReferenceFile() const;
};
