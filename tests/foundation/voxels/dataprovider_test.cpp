/*
 * Checks how voxel data is reached: through the defaults a bare IReader gives, through a
 * DataProvider that passes calls on to a shared reader, and through the factory functions that
 * open files with the openers registered for a format. Two in-memory readers take the place of
 * files: FakeReader returns values from which a test can tell which voxel and level were read,
 * while PlainReader leaves as much as it can to the base class. The factory's openers outlive a
 * test, so the one that replaces the PNG and TIFF entries has to put the built-in ones back before
 * it ends.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/voxels/pngreader.h"
#include "foundation/voxels/readerfactory.h"
#include "foundation/voxels/tiffreader.h"
#include "rastertesthelpers.h"
#include "testsupport.h"

namespace
{

// A small in-memory volume: voxel value = x + 10 * y + 100 * z + level, one channel per
// included entry.
class FakeReader : public IReader
{
public:
    FakeReader(ProjectIO::DataType type, ProjectIO::Channels channels) : m_type(type), m_channels(channels) {}

    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int level) override
    {
        lastLevel = level;
        Raster raster = Raster::ConstructEmpty(Raster::R8, size);
        // The sum must fit a byte. The far corner (3, 2, 1) at level 2 gives 3 + 20 + 100 + 2 =
        // 125, so the cast loses nothing inside this volume. The frame plays no part in the value.
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                    raster.GetScanLinePtr(y, z)[x] =
                        static_cast<uint8_t>(offset.x + x + 10 * (offset.y + y) + 100 * (offset.z + z) + level);
        return raster;
    }
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override
    {
        // Passing level 0 also overwrites lastLevel, which lets a test see that a read arrived
        // without its level.
        return ReadBlock(offset, size, frame, 0);
    }
    glm::ivec3 GetSize() const override { return {4, 3, 2}; }
    int GetFrameCount() const override { return 5; }
    glm::vec3 GetVoxelDimensions() override { return {0.5f, 0.5f, 2.0f}; }
    ProjectIO::DataType GetDataType() const override { return m_type; }
    ProjectIO::Channels GetChannelsCount() const override
    {
        // No selection means all channels. Otherwise the count itself is cast to the enum, so {0,
        // 2} reads as TwoChannels.
        return m_includedChannels.empty() ? m_channels : static_cast<ProjectIO::Channels>(m_includedChannels.size());
    }
    int GetResolutionLayersCount() const override { return 3; }

    // Starts at a value that is no level, so level 0 is recorded only after a read.
    int lastLevel = -1;

private:
    ProjectIO::DataType m_type;
    ProjectIO::Channels m_channels;
};

// A reader that keeps every default of IReader.
class PlainReader : public IReader
{
public:
    Raster ReadBlock(glm::ivec3, glm::ivec3, int) override { return Raster(); }
    glm::ivec3 GetSize() const override { return glm::ivec3(1); }
    int GetFrameCount() const override { return 1; }
    // Two bytes for each of three channels make the 6 bytes per voxel that the defaults test
    // expects.
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::ThreeChannels; }
};

} // namespace

TEST(IReader, Defaults)
{
    LvTest::ScopedDialogRecorder recorder;
    PlainReader reader;
    EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"Channel 1", "Channel 2", "Channel 3"}));
    EXPECT_EQ(reader.GetBytesPerVoxel(), 6u);
    // The first extent counts as 8 instead of 5 and the other two as they are: 6 * 8 * 3 * 2 = 288
    // bytes, where the bare block would take 180.
    EXPECT_EQ(reader.GetDataSizeForBlock({5, 2, 3}), 6u * 8 * 3 * 2);
    EXPECT_EQ(reader.GetResolutionLayersCount(), 1);
    EXPECT_FALSE(reader.HasSupportOfArbitraryReads());
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(1.0f));
    // Asking with a unit gives zero by default, while asking without one gives a size of 1.
    EXPECT_EQ(reader.GetVoxelDimensions("um"), glm::vec3(0.0f));
    EXPECT_EQ(reader.GetNativeHDF5Reader(), nullptr);
    EXPECT_TRUE(reader.GetIncludedChannels().empty());

    EXPECT_EQ(reader.GetSampleMagnitude(), 0.0f);
    reader.SetSampleMagnitude(2.0f);
    // The getter and the setter each raise the assertion once, hence two.
    EXPECT_EQ(recorder->CountAssertions("Sampling not supported for this reader."), 2u);
}

TEST(DataProvider, ForwardsToTheSharedReader)
{
    // The test keeps its own pointer to the reader so that it can look at lastLevel after reading
    // through the provider.
    auto reader = std::make_shared<FakeReader>(ProjectIO::UINT8, ProjectIO::ThreeChannels);
    DataProvider provider(reader);
    EXPECT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetReader(), reader);
    EXPECT_EQ(provider.GetSize(), glm::ivec3(4, 3, 2));
    EXPECT_EQ(provider.GetFrameCount(), 5);
    EXPECT_EQ(provider.GetResolutionLayersCount(), 3);
    EXPECT_EQ(provider.GetBytesPerVoxel(), 3u);

    // Channel selection lives in the reader: every copy sees it.
    DataProvider copy = provider;
    // Default construction followed by assignment covers the assignment operator; the line above
    // covers the copy constructor. The channels are selected after both, so the others can see the
    // selection only through the shared reader.
    DataProvider assigned;
    assigned = provider;
    copy.SetIncludedChannels({0, 2});
    EXPECT_EQ(provider.GetIncludedChannels(), (std::vector<int>{0, 2}));
    EXPECT_EQ(assigned.GetChannelsCount(), ProjectIO::TwoChannels);
    EXPECT_EQ(assigned.GetChannelNames().size(), 2u);

    // The provider's own voxel dimensions and level read reach the reader; the IReader
    // interface of a provider answers with the defaults.
    EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(0.5f, 0.5f, 2.0f));
    // It is the same object, but the static type decides the answer: the provider's function does
    // not override the virtual one of IReader.
    IReader& asReader = provider;
    EXPECT_EQ(asReader.GetVoxelDimensions(), glm::vec3(1.0f));
    EXPECT_EQ(asReader.GetVoxelDimensions("um"), glm::vec3(0.0f));

    // The level shows in the value: voxel (1, 1, 1) is 111 at level 0 and 113 at level 2.
    const Raster level2 = provider.ReadBlockAtResolution({1, 1, 1}, {1, 1, 1}, 0, 2);
    EXPECT_EQ(reader->lastLevel, 2);
    EXPECT_EQ(level2.GetData()[0], 1 + 10 + 100 + 2);
    // The same request made through the base interface loses its level: the reader sees level 0
    // and returns 111.
    const Raster level0 = asReader.ReadBlock({1, 1, 1}, {1, 1, 1}, 0, 2);
    EXPECT_EQ(reader->lastLevel, 0);
    EXPECT_EQ(level0.GetData()[0], 111);
}

TEST(DataProvider, EmptyProviderAnswersNeutrally)
{
    LvTest::ScopedDialogRecorder recorder;
    DataProvider empty;
    EXPECT_FALSE(empty.Valid());
    EXPECT_EQ(empty.GetReader(), nullptr);
    EXPECT_FALSE(empty.ReadBlock({0, 0, 0}, {4, 4, 4}, 0).Valid());
    EXPECT_FALSE(empty.ReadBlockAtResolution({0, 0, 0}, {4, 4, 4}, 0, 1).Valid());
    EXPECT_EQ(empty.GetSize(), glm::ivec3(0));
    EXPECT_EQ(empty.GetFrameCount(), 0);
    EXPECT_EQ(static_cast<int>(empty.GetChannelsCount()), 0);
    EXPECT_EQ(empty.GetBytesPerVoxel(), 0u);
    EXPECT_EQ(empty.GetDataSizeForBlock({4, 4, 4}), 0u);
    EXPECT_FALSE(empty.HasSupportOfArbitraryReads());
    EXPECT_TRUE(empty.GetChannelNames().empty());
    EXPECT_EQ(empty.GetNativeHDF5Reader(), nullptr);
    EXPECT_EQ(empty.GetSampleMagnitude(), 0.0f);
    // With no reader to hold it, the selection is dropped without an assertion.
    empty.SetIncludedChannels({1});
    EXPECT_TRUE(empty.GetIncludedChannels().empty());
    EXPECT_EQ(empty.GetVoxelDimensions(), glm::vec3(1.0f));
    // Unlike PlainReader, whose default sample magnitude raises an assertion, an empty provider
    // answers silently.
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

TEST(ReaderFactory, FormatsWithoutAReaderAreReportedUnsupported)
{
    // Has to exist before the open call, whose message it collects.
    LvTest::ScopedLogCapture log;
    // TIFF, PNG, JPEG, DICOM and HDF5 are built into this component (their reader tests cover
    // opening).
    const DataProvider providers[] = {OpenOlympus("a.oir")};
    for (const DataProvider& provider : providers)
        EXPECT_FALSE(provider.Valid());
    const std::string text = log.Text();
    for (const char* name : {"Olympus"})
        EXPECT_NE(text.find(std::string("the ") + name + " format is not supported"), std::string::npos) << name;
}

TEST(ReaderFactory, RegisteredReadersAreOpened)
{
    std::vector<std::string> seen;
    bool seenFlag = false;
    // The pair holds the opener for a single file first and the one for a series second; PNG gets
    // just the series opener here. The lambda refers to local variables, so it must be
    // unregistered before this test returns.
    RegisterReaderFormat(READER_FORMAT_PNG, {nullptr, [&](const std::vector<std::string>& paths, bool flag)
                                             {
                                                 seen = paths;
                                                 seenFlag = flag;
                                                 return IReaderPtr(std::make_shared<PlainReader>());
                                             }});
    // The reverse of the PNG entry: a single-file opener that throws, and no series opener.
    RegisterReaderFormat(
        READER_FORMAT_TIFF,
        {[](const std::string& path) -> IReaderPtr { throw std::runtime_error("malformed " + path); }, nullptr});

    const DataProvider png = OpenPNGs({"1.png", "2.png"});
    EXPECT_TRUE(png.Valid());
    EXPECT_EQ(seen, (std::vector<std::string>{"1.png", "2.png"}));
    EXPECT_FALSE(seenFlag);
    // The flag picks the opener asked about: false for a series, true for a single file.
    EXPECT_TRUE(IsReaderFormatSupported(READER_FORMAT_PNG, false));
    EXPECT_FALSE(IsReaderFormatSupported(READER_FORMAT_PNG, true));

    // A reader's exception passes to the caller; a format without a series opener says so.
    EXPECT_THROW(OpenTIFF("bad.tif"), std::runtime_error);
    // A missing opener gives an invalid provider, not an exception.
    EXPECT_FALSE(OpenTIFFs({"a.tif"}, false).Valid());

    // An entry with both openers empty makes the format unsupported again.
    RegisterReaderFormat(READER_FORMAT_PNG, {});
    RegisterReaderFormat(READER_FORMAT_TIFF, {});
    EXPECT_FALSE(IsReaderFormatSupported(READER_FORMAT_PNG, false));
    EXPECT_FALSE(IsReaderFormatSupported(READER_FORMAT_TIFF, true));
    RegisterReaderFormat(READER_FORMAT_TIFF, TIFFReaderOpeners()); // the built-in readers back
    RegisterReaderFormat(READER_FORMAT_PNG, PNGReaderOpeners());
}
