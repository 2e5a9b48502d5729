#pragma once
// DataProvider is the value through which every volume source is held: it shares ownership
// of one IReader and forwards to it. Every open function returns one, the decorators take
// and return them, conversion consumes one, and the bindings hand them to scripts. Copies
// share the same reader, so a setting made through one copy (the included channels, the
// sample magnitude) is seen through all of them.
//
// A provider that holds no reader (default-constructed, or returned by a factory that could
// not open its source) is not Valid; it answers every question with a neutral value (size
// zero, no frames, no channels) and every read with an invalid Raster.
//
// Thread safety: as the wrapped reader's. Copying and destroying providers on any thread is
// safe (the reader's reference count is atomic).

#include "foundation/voxels/ireader.h"

class DataProvider : public IReader
{
public:
    // Holds no reader; Valid is false.
    DataProvider();
    // Shares ownership of the reader (which may be null).
    DataProvider(IReaderPtr reader);
    DataProvider(const DataProvider& other);
    // Shares the other's reader (the previous one is released) and copies the base's
    // channel list.
    DataProvider& operator=(const DataProvider& other);
    ~DataProvider() override;

    // Forwarded to the wrapped reader. The level-aware ReadBlock and GetVoxelDimensions of
    // IReader are deliberately not forwarded: through the IReader interface a provider
    // answers with IReader's defaults; use ReadBlockAtResolution and the provider's own
    // const GetVoxelDimensions to reach the reader's.
    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    uint64_t GetBytesPerVoxel() const override;
    uint64_t GetDataSizeForBlock(glm::ivec3 size) const override;
    int GetResolutionLayersCount() const override;
    float GetSampleMagnitude() const override;
    void SetSampleMagnitude(float magnitude) override;
    std::vector<std::string> GetChannelNames() override;
    std::vector<int> GetIncludedChannels() const override;
    void SetIncludedChannels(const std::vector<int>& channels) override;
    HDF5Reader* GetNativeHDF5Reader() override;

    // The wrapped reader's level-aware read.
    virtual Raster ReadBlockAtResolution(glm::ivec3 offset, glm::ivec3 size, int frame, int level);
    // The wrapped reader's GetVoxelDimensions () (a const overload of the provider's own).
    virtual glm::vec3 GetVoxelDimensions() const;

    // A shared copy of the wrapped reader pointer (null when none is held).
    IReaderPtr GetReader();
    bool Valid() const;

private:
    IReaderPtr m_reader;
};
