#pragma once
// Decorators: volume sources that sit on one to four other sources and change their blocks as
// they are read: merge channels (ChannelCombiner2/3/4), keep one channel (ChannelExtracter),
// invert (ColorInverse), convert the element type (ConverterTo16Bit, ConverterToFloat,
// ConvertorTo8Bit) or apply scale and offset (LinearTransform). Each read is the matching
// Raster operation on the input's block; nothing is precomputed, and nothing is validated
// when a decorator is built: mismatched inputs or a channel outside the input show up as the
// Raster operation's assertion and an invalid block when read.
//
// A decorator reports the first input's size, frames and arbitrary-read support, its own
// type and channel count, one resolution level (a level read reads full resolution) and the
// interface's voxel dimensions (1, 1, 1), whatever its inputs report.
//
// The free functions build a decorator over the readers that the given providers hold and
// return a provider of it; chains are built by passing one's result to the next. A factory
// given a provider that holds no reader returns a provider that is not Valid.
//
// Thread safety: decorators have no lock and no mutable state; concurrent reads are as safe
// as concurrent reads of their inputs.

#include "foundation/voxels/ireader.h"

class DataProvider;

class ReaderDecorator : public IReader
{
public:
    explicit ReaderDecorator(IReaderPtr input);
    ~ReaderDecorator() override;

    using IReader::ReadBlock;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    int GetResolutionLayersCount() const override;

protected:
    IReaderPtr m_input;
};

class ChannelCombiner2 : public ReaderDecorator
{
public:
    ChannelCombiner2(IReaderPtr first, IReaderPtr second);
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    ProjectIO::Channels GetChannelsCount() const override;

private:
    IReaderPtr m_second;
};

class ChannelCombiner3 : public ReaderDecorator
{
public:
    ChannelCombiner3(IReaderPtr first, IReaderPtr second, IReaderPtr third);
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    ProjectIO::Channels GetChannelsCount() const override;

private:
    IReaderPtr m_second;
    IReaderPtr m_third;
};

class ChannelCombiner4 : public ReaderDecorator
{
public:
    ChannelCombiner4(IReaderPtr first, IReaderPtr second, IReaderPtr third, IReaderPtr fourth);
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    ProjectIO::Channels GetChannelsCount() const override;

private:
    IReaderPtr m_second;
    IReaderPtr m_third;
    IReaderPtr m_fourth;
};

class ChannelExtracter : public ReaderDecorator
{
public:
    ChannelExtracter(IReaderPtr input, int channel);
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    ProjectIO::Channels GetChannelsCount() const override;

private:
    int32_t m_channel;
};

class ColorInverse : public ReaderDecorator
{
public:
    explicit ColorInverse(IReaderPtr input);
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
};

class ConverterTo16Bit : public ReaderDecorator
{
public:
    explicit ConverterTo16Bit(IReaderPtr input);
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    ProjectIO::DataType GetDataType() const override;
};

class ConverterToFloat : public ReaderDecorator
{
public:
    explicit ConverterToFloat(IReaderPtr input);
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    ProjectIO::DataType GetDataType() const override;
};

class ConvertorTo8Bit : public ReaderDecorator
{
public:
    explicit ConvertorTo8Bit(IReaderPtr input);
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    ProjectIO::DataType GetDataType() const override;
};

class LinearTransform : public ReaderDecorator
{
public:
    LinearTransform(IReaderPtr input, float scale, float offset);
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;

private:
    float m_scale;
    float m_offset;
};

DataProvider Combine2(DataProvider first, DataProvider second);
DataProvider Combine3(DataProvider first, DataProvider second, DataProvider third);
DataProvider Combine4(DataProvider first, DataProvider second, DataProvider third, DataProvider fourth);
DataProvider ExtractChannel(DataProvider input, int channel);
DataProvider Invert(DataProvider input);
DataProvider ConvertTo16Bit(DataProvider input);
DataProvider ConvertToFloat(DataProvider input);
DataProvider ConvertTo8Bit(DataProvider input);
DataProvider ApplyTransform(DataProvider input, float scale, float offset);
