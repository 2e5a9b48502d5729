#include <gtest/gtest.h>

#include <thread>

#include <hdf5.h>

#include "foundation/voxels/hdf5reader.h"
#include "foundation/voxels/readerfactory.h"
#include "imstesting.h"
#include "testsupport.h"

namespace
{

class HDF5ReaderTest : public ::testing::Test
{
protected:
    std::shared_ptr<HDF5Reader> Open(const std::string& kind, const std::string& type)
    {
        const std::filesystem::path path = m_dir / (kind + "-" + type + ".ims");
        EXPECT_TRUE(LvTest::MakeIms(path, kind, type));
        DataProvider provider = OpenHDF5(path.string());
        m_providers.push_back(provider);
        HDF5Reader* reader = provider.GetNativeHDF5Reader();
        EXPECT_NE(reader, nullptr);
        return std::shared_ptr<HDF5Reader>(provider.GetReader(), reader);
    }

    LvTest::TempDir m_dir;
    std::vector<DataProvider> m_providers;
};

const glm::ivec3 MainLevels[3] = {{37, 29, 11}, {18, 14, 5}, {9, 7, 2}};

TEST_F(HDF5ReaderTest, DescribesTheFile)
{
    auto reader = Open("main", "u2");
    EXPECT_EQ(reader->GetSize(), glm::ivec3(37, 29, 11));
    EXPECT_EQ(reader->GetFrameCount(), 2);
    EXPECT_EQ(reader->GetResolutionLayersCount(), 3);
    EXPECT_EQ(reader->GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::TwoChannels);
    EXPECT_TRUE(reader->HasSupportOfArbitraryReads());
    // ExtMin (-10, 0, 5), ExtMax (8.5, 7.25, 27) over 37 x 29 x 11 voxels.
    EXPECT_EQ(reader->GetVoxelDimensions(), glm::vec3(0.5f, 0.25f, 2.0f));
    EXPECT_EQ(reader->GetOriginOffset(), glm::vec3(10.0f, 0.0f, -5.0f));
    EXPECT_EQ(reader->GetUnits(), std::string("\xB5m"));
    // Label n is named after information group n - 1; the last one has no group.
    EXPECT_EQ(reader->GetChannelNames(), (std::vector<std::string>{"Channel 1: Red", "Channel 2: Green"}));
    // Highest used bin: 10 + 20 * 1 + 30 * 1 = 60.
    EXPECT_FLOAT_EQ(reader->GetDataRangeUsage(), 60.0f * 0.003921569f);
}

TEST_F(HDF5ReaderTest, BoxesOfEveryLevelAndTypeEqualTheSourceAndZeroOutside)
{
    struct Box
    {
        glm::ivec3 offset;
        glm::ivec3 size;
    };
    // Inside, across the far border (not a multiple of the brick), before the origin, and
    // wholly outside.
    const Box boxes[] = {{{0, 0, 0}, {8, 8, 4}}, {{32, 24, 8}, {8, 8, 4}}, {{-3, -2, -1}, {6, 5, 3}},
                         {{100, 0, 0}, {4, 4, 4}}};
    for (const std::string type : {"u1", "u2", "u4", "f4"})
    {
        auto reader = Open("main", type);
        for (int level = 0; level < 3; ++level)
            for (int t = 0; t < 2; ++t)
                for (const Box& box : boxes)
                {
                    const Raster raster = reader->ReadBlock(box.offset, box.size, t, level);
                    ASSERT_TRUE(raster.Valid());
                    EXPECT_EQ(raster.GetSize(), box.size);
                    EXPECT_EQ(LvTest::ImsMismatches(raster, type, box.offset, box.size, MainLevels[level], level, t, {0, 1}), 0)
                        << type << " level " << level << " t " << t << " offset " << box.offset.x;
                }
    }
}

TEST_F(HDF5ReaderTest, ChannelSelection)
{
    auto reader = Open("main", "u1");
    reader->SetIncludedChannels({1});
    EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::SingleChannel);
    Raster raster = reader->ReadBlock({0, 0, 0}, {5, 5, 5}, 1, 0);
    EXPECT_EQ(raster.GetDataType(), Raster::R8);
    EXPECT_EQ(LvTest::ImsMismatches(raster, "u1", {0, 0, 0}, {5, 5, 5}, MainLevels[0], 0, 1, {1}), 0);

    reader->SetIncludedChannels({1, 0});
    raster = reader->ReadBlock({1, 2, 3}, {5, 5, 5}, 0, 1);
    EXPECT_EQ(raster.GetDataType(), Raster::RG8);
    EXPECT_EQ(LvTest::ImsMismatches(raster, "u1", {1, 2, 3}, {5, 5, 5}, MainLevels[1], 1, 0, {1, 0}), 0);

    // An empty selection means every channel, not none.
    reader->SetIncludedChannels({});
    EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::TwoChannels);
    EXPECT_EQ(reader->ReadBlock({0, 0, 0}, {4, 4, 4}, 0, 0).GetDataType(), Raster::RG8);

    // A channel the file does not have reads as zero.
    reader->SetIncludedChannels({7});
    raster = reader->ReadBlock({0, 0, 0}, {4, 4, 4}, 0, 0);
    EXPECT_EQ(LvTest::ImsMismatches(raster, "u1", {100, 0, 0}, {4, 4, 4}, MainLevels[0], 0, 0, {0}), 0);
}

TEST_F(HDF5ReaderTest, MissingFramesAndLevelsReadAsZero)
{
    LvTest::ScopedDialogRecorder recorder;
    auto reader = Open("main", "u2");
    Raster raster = reader->ReadBlock({0, 0, 0}, {4, 4, 4}, 2, 0);
    ASSERT_TRUE(raster.Valid());
    EXPECT_EQ(LvTest::ImsMismatches(raster, "u2", {100, 0, 0}, {4, 4, 4}, MainLevels[0], 0, 0, {0, 1}), 0);
    EXPECT_EQ(recorder->AssertionCount(), 0u);

    raster = reader->ReadBlock({0, 0, 0}, {4, 4, 4}, 0, -1);
    EXPECT_EQ(recorder->CountAssertions("Wrong resolution layer"), 1u);
    EXPECT_EQ(LvTest::ImsMismatches(raster, "u2", {100, 0, 0}, {4, 4, 4}, MainLevels[0], 0, 0, {0, 1}), 0);
    reader->ReadBlock({0, 0, 0}, {4, 4, 4}, 0, 3);
    EXPECT_EQ(recorder->CountAssertions("Wrong resolution layer"), 2u);
}

TEST_F(HDF5ReaderTest, GapsEndTheLevelAndChannelProbesAndStringsOfAnyShapeAreRead)
{
    auto reader = Open("gaps", "u1");
    EXPECT_EQ(reader->GetResolutionLayersCount(), 2);
    EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::TwoChannels);
    // A variable-length scalar string, and no time-point attribute: the time points count.
    EXPECT_EQ(reader->GetUnits(), "nm");
    EXPECT_EQ(reader->GetFrameCount(), 1);
    EXPECT_EQ(reader->GetCounts().size(), 0u);
    EXPECT_TRUE(reader->GetSWCGraph().vertices.empty());
}

TEST_F(HDF5ReaderTest, SpotsAndFilaments)
{
    auto reader = Open("main", "f4");
    const auto counts = reader->GetCounts();
    ASSERT_EQ(counts.size(), 2u);
    ASSERT_EQ(counts[0].size(), 2u);
    // Spots relative to the minimum corner (-10, 0, 5).
    EXPECT_EQ(counts[0][0], glm::vec3(0, 0, 0));
    EXPECT_EQ(counts[0][1], glm::vec3(10, 1, 2));
    ASSERT_EQ(counts[1].size(), 1u);
    EXPECT_EQ(counts[1][0], glm::vec3(11, 2, -2));

    const SWCP::Graph graph = reader->GetSWCGraph();
    ASSERT_EQ(graph.vertices.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(graph.vertices[i].id, i);
    EXPECT_DOUBLE_EQ(graph.vertices[0].x, 0.0);
    EXPECT_DOUBLE_EQ(graph.vertices[4].x, 2.0);
    EXPECT_DOUBLE_EQ(graph.vertices[4].y, 1.0);
    EXPECT_FLOAT_EQ(graph.vertices[3].radius, 2.0f);
    // The second set's (0, 2) becomes (3, 5); its (2, 5) names no vertex of its own and is
    // dropped; the third set has a vertex table of the wrong width and is skipped whole.
    ASSERT_EQ(graph.edges.size(), 3u);
    EXPECT_EQ(graph.edges[0].idParent, 0);
    EXPECT_EQ(graph.edges[1].idChild, 2);
    EXPECT_EQ(graph.edges[2].idParent, 3);
    EXPECT_EQ(graph.edges[2].idChild, 5);
    EXPECT_TRUE(graph.rootIDs.empty());
}

TEST_F(HDF5ReaderTest, SceneTablesAnnouncingMoreThanTheyStoreAreSkipped)
{
    // Tables of 2^25 rows that were never written take a few bytes of the file; reading them
    // would allocate gigabytes of fill values.
    LvTest::ScopedLogCapture log;
    auto reader = Open("hollow", "u1");
    const auto counts = reader->GetCounts();
    ASSERT_EQ(counts.size(), 1u);
    ASSERT_EQ(counts[0].size(), 2u);
    EXPECT_EQ(counts[0][1], glm::vec3(15, 6, 2)); // relative to the minimum corner (-10, 0, 5)
    const SWCP::Graph graph = reader->GetSWCGraph();
    EXPECT_EQ(graph.vertices.size(), 3u);
    EXPECT_EQ(graph.edges.size(), 2u);
    EXPECT_NE(log.Text().find("CoordsXYZR announces 33554432 rows but stores only 0 bytes"), std::string::npos)
        << log.Text();
}

TEST_F(HDF5ReaderTest, AFileThatIsNotHDF5Throws)
{
    LvTest::ScopedDialogRecorder recorder;
    const std::filesystem::path path = m_dir / "plain.ims";
    LvTest::WriteWholeFile(path, "not an HDF5 file at all");
    EXPECT_THROW(OpenHDF5(path.string()), std::invalid_argument);
    EXPECT_EQ(recorder->CountAssertions("Can not open file!"), 1u);
}

// The message of the exception OpenHDF5 throws for the file, empty when it opens.
std::string Refusal(const std::filesystem::path& path)
{
    try
    {
        OpenHDF5(path.string());
    }
    catch (const std::invalid_argument& refusal)
    {
        return refusal.what();
    }
    return std::string();
}

TEST_F(HDF5ReaderTest, AFullResolutionDataSetThatDoesNotOpenRefusesTheFile)
{
    // Channel 0 of time point 0 has a damaged header; channel 1 holds 16-bit voxels that an
    // 8-bit guess would clip, and the damaged one would read as zeros.
    const std::filesystem::path path = m_dir / "damaged.ims";
    ASSERT_TRUE(LvTest::MakeIms(path, "damaged", "u2"));
    testing::internal::CaptureStderr();
    const std::string refusal = Refusal(path);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(refusal.find("the data set DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data does not open"),
              std::string::npos)
        << refusal;
    EXPECT_EQ(printed.find("HDF5-DIAG"), std::string::npos) << printed;
}

TEST_F(HDF5ReaderTest, ACoarseDataSetThatDoesNotOpenReadsAsZeroWithOneLineAndNoLibraryPrintingOnAnyThread)
{
    const std::filesystem::path path = m_dir / "damagedcoarse.ims";
    ASSERT_TRUE(LvTest::MakeIms(path, "damagedcoarse", "u2"));
    LvTest::ScopedLogCapture log;
    DataProvider provider = OpenHDF5(path.string());
    HDF5Reader* reader = provider.GetNativeHDF5Reader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetDataType(), ProjectIO::UINT16);
    testing::internal::CaptureStderr();
    // Workers of a conversion are threads the library has not seen: each must be quiet too.
    for (int i = 0; i < 3; ++i)
        std::thread([&]
                    {
                        const Raster raster = reader->ReadBlock({0, 0, 0}, {8, 8, 4}, 0, 1);
                        // Channel 0 equals the file; channel 1 is zero where the file holds no zero,
                        // so every one of its voxels differs.
                        EXPECT_EQ(LvTest::ImsMismatches(raster, "u2", {0, 0, 0}, {8, 8, 4}, MainLevels[1], 1, 0,
                                                        {0, 1}),
                                  8 * 8 * 4);
                    })
            .join();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("HDF5-DIAG"), std::string::npos) << printed;
    const std::string line = "DataSet/ResolutionLevel 1/TimePoint 0/Channel 1/Data does not open";
    const size_t first = log.Text().find(line);
    EXPECT_NE(first, std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find(line, first + 1), std::string::npos) << log.Text();
}

TEST_F(HDF5ReaderTest, AnHDF5FileThatIsNotAnImarisFileNamesWhatIsMissing)
{
    const std::filesystem::path path = m_dir / "volume.ims";
    ASSERT_TRUE(LvTest::MakeIms(path, "notims", "u2"));
    EXPECT_EQ(Refusal(path),
              "it is not an Imaris file: the attribute X of DataSetInfo/Image (the volume's size) is missing, and so "
              "is ImageSizeX of DataSet/ResolutionLevel 0/TimePoint 0/Channel 0");
}

TEST_F(HDF5ReaderTest, SignedVoxelsAreRefusedNamingThem)
{
    const std::filesystem::path path = m_dir / "signed.ims";
    ASSERT_TRUE(LvTest::MakeIms(path, "thin", "i2"));
    EXPECT_EQ(Refusal(path), "the data set DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data holds signed 16-bit "
                             "integers (unsigned integers and floats are read)");
}

TEST_F(HDF5ReaderTest, ChannelsOfDifferentVoxelTypesAreRefused)
{
    const std::filesystem::path path = m_dir / "mixed.ims";
    ASSERT_TRUE(LvTest::MakeIms(path, "mixed", "u2"));
    EXPECT_EQ(Refusal(path), "the data set DataSet/ResolutionLevel 0/TimePoint 0/Channel 1/Data holds another voxel "
                             "type than DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data");
}

// The vendor's minimal layout gives the size only in the channel group's ImageSizeX/Y/Z.
TEST_F(HDF5ReaderTest, TheSizeOfTheChannelGroupWhereTheImageGroupHasNone)
{
    auto reader = Open("minimal", "u2");
    EXPECT_EQ(reader->GetSize(), glm::ivec3(24, 16, 3));
    EXPECT_EQ(reader->GetVoxelDimensions(), glm::vec3(0.25f, 0.25f, 0.1f));
    EXPECT_EQ(reader->GetUnits(), "");
    const Raster raster = reader->ReadBlock({0, 0, 0}, {24, 16, 3}, 0, 0);
    EXPECT_EQ(LvTest::ImsMismatches(raster, "u2", {0, 0, 0}, {24, 16, 3}, {24, 16, 3}, 0, 0, {0}), 0);
}

// LZ4 data sets read through the filter plugin; without it (HDF5_PLUGIN_PATH naming an empty
// folder) the file is refused naming the filter.
TEST_F(HDF5ReaderTest, AFilterThatCannotBeLoadedRefusesTheFileNamingIt)
{
    auto reader = Open("lz4", "u2");
    const Raster raster = reader->ReadBlock({0, 0, 0}, {64, 48, 4}, 0, 0);
    EXPECT_EQ(LvTest::ImsMismatches(raster, "u2", {0, 0, 0}, {64, 48, 4}, {64, 48, 4}, 0, 0, {0}), 0);

    // Without the plugin: the filter unregistered and plugin loading off, as in a process
    // that finds no plugin folder.
    const std::filesystem::path path = m_dir / "lz4-u2.ims";
    unsigned state = 0;
    ASSERT_GE(H5PLget_loading_state(&state), 0);
    H5Zunregister(32004);
    ASSERT_GE(H5PLset_loading_state(0), 0);
    const std::string refusal = Refusal(path);
    H5PLset_loading_state(state);
    EXPECT_EQ(refusal, "the data set DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data is compressed with the "
                       "HDF5 filter 32004 (LZ4), which this HDF5 library cannot load (its plugin is not installed: "
                       "Debian's hdf5-filter-plugin holds LZ4 and bzip2; HDF5_PLUGIN_PATH names other folders)");
}

// A chunk that cannot be decompressed reads as an invalid block (a conversion fails), never as
// zeros; the other chunks still read.
TEST_F(HDF5ReaderTest, ABlockThatCannotBeReadIsInvalid)
{
    LvTest::ScopedLogCapture log;
    auto reader = Open("badchunk", "u2");
    EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {8, 8, 2}, 0, 0).Valid());
    EXPECT_NE(log.Text().find("A block of the Imaris data set DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data "
                              "could not be read."),
              std::string::npos)
        << log.Text();
    const Raster other = reader->ReadBlock({16, 16, 2}, {8, 8, 2}, 0, 0);
    EXPECT_EQ(LvTest::ImsMismatches(other, "u2", {16, 16, 2}, {8, 8, 2}, {64, 48, 4}, 0, 0, {0}), 0);
}

TEST_F(HDF5ReaderTest, ConcurrentReadsAgree)
{
    auto reader = Open("main", "u2");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&, i]
            {
                for (int n = 0; n < 20; ++n)
                {
                    const glm::ivec3 offset(i * 3, n % 7, n % 5);
                    const Raster raster = reader->ReadBlock(offset, {9, 8, 7}, n % 2, 0);
                    wrong += LvTest::ImsMismatches(raster, "u2", offset, {9, 8, 7}, MainLevels[0], 0, n % 2, {0, 1});
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
