// The engine's volume readers as scripts see them: the abstract reader, the shared-reader
// value `DataProvider` the conversion consumes, the open functions of the reader registry
// and the folder description that finds the files of a slice series.

%{
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/readerfactory.h"
%}

// An empty file list would reach the reader's first name.
%typemap(check, noblock=1) std::vector< std::string > paths {
  if ($1.empty()) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', the file list is empty");
  }
}

// A resolution level is one of the reader's layers.
%typemap(check, noblock=1) int level {
  if ($1 < 0 || $1 >= arg1->GetResolutionLayersCount()) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', the level is not one of the reader's layers");
  }
}

class IReader {
public:
    virtual ~IReader();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int level);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) = 0;
    virtual glm::ivec3 GetSize() const = 0;
    virtual int GetFrameCount() const = 0;
    virtual glm::vec3 GetVoxelDimensions(std::string unit);
    virtual glm::vec3 GetVoxelDimensions();
    virtual ProjectIO::DataType GetDataType() const = 0;
    virtual ProjectIO::Channels GetChannelsCount() const = 0;
    virtual bool HasSupportOfArbitraryReads() const;
    virtual uint64_t GetBytesPerVoxel() const;
    virtual uint64_t GetDataSizeForBlock(glm::ivec3 size) const;
    virtual int GetResolutionLayersCount() const;
    virtual float GetSampleMagnitude() const;
    virtual void SetSampleMagnitude(float magnitude);
    virtual std::vector< std::string > GetChannelNames();
    virtual std::vector< int > GetIncludedChannels() const;
    virtual void SetIncludedChannels(std::vector< int > const & channels);
};

class DataProvider : public IReader {
public:
    DataProvider();
    DataProvider(DataProvider const & other);
    ~DataProvider();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual Raster ReadBlockAtResolution(glm::ivec3 offset, glm::ivec3 size, int frame, int level);
    bool Valid() const;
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
