// The region-of-interest source of the main project: its size, blocks against the source
// volume for the channel selections, the box taken at construction, the empty reader, and the
// colours copied into a region project and used by the engine when it opens that project.

#include <glm/glm.hpp>

#include "voxelprojecttesting.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/projectextractorreader.h"
#include "foundation/voxels/renderschemes/render.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projectio.h"

namespace
{

class ProjectExtractorReaderTest : public VoxelProjectTest
{
protected:
    // A three-channel 16-bit volume as the Core's main project, its region box between the
    // two model corners (the volume spans -8 to 8 on each axis).
    VoxelProject* OpenMain(glm::vec3 a, glm::vec3 b)
    {
        m_volume.type = Raster::RGB16;
        m_volume.value = ConversionTest::Noise;
        const std::string path = Make("source", m_volume.type, 2, m_volume.value);
        auto* project = new VoxelProject(m_core.get(), false);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path, false, false));
        m_core->SetProject(project);
        project->GetROIManager()->SetRoiBB(a, b, true);
        return project;
    }

    // Every voxel of the block against the source's channels, the box starting at `first`.
    void Check(const Raster& block, glm::ivec3 first, glm::ivec3 size, const std::vector<int>& channels, int frame)
    {
        ASSERT_TRUE(block.Valid());
        ASSERT_EQ(block.GetSize(), size);
        ASSERT_EQ(block.GetBytesPerVoxel(), 2 * channels.size());
        int wrong = 0;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                const auto* row = reinterpret_cast<const uint16_t*>(block.GetScanLinePtr(y, z));
                for (int x = 0; x < size.x; ++x)
                    for (size_t c = 0; c < channels.size(); ++c)
                    {
                        const glm::ivec3 v = first + glm::ivec3(x, y, z);
                        const uint32_t want = m_volume.At(v.x, v.y, v.z, channels[c], frame);
                        if (row[size_t(x) * channels.size() + c] != want && ++wrong <= 3)
                            ADD_FAILURE() << x << "," << y << "," << z << " channel " << c;
                    }
            }
        EXPECT_EQ(wrong, 0);
    }

    ConversionTest::Volume m_volume;
};

TEST_F(ProjectExtractorReaderTest, ServesTheBoxWithTheSelectedChannels)
{
    // x from voxel 2 over 10.5 units (11 voxels), y from 4 over exactly 10, z from 1 over 6.
    OpenMain(glm::vec3(-6.0f, -4.0f, -7.0f), glm::vec3(4.5f, 6.0f, -1.0f));
    ProjectExtractorReader reader(m_core.get());
    EXPECT_EQ(reader.GetSize(), glm::ivec3(11, 10, 6));
    EXPECT_EQ(reader.GetFrameCount(), 2);
    EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT16);
    EXPECT_TRUE(reader.HasSupportOfArbitraryReads());
    const glm::ivec3 first(2, 4, 1);

    struct Case
    {
        std::vector<int> selection;
        int reported;
        std::vector<int> expected; // the channels of the block, in order
    };
    const Case cases[] = {
        {{}, 3, {0, 1, 2}},                 // no selection: all channels as stored
        {{2, 1, 0}, 3, {0, 1, 2}},          // as long as the project's count: as stored
        {{1}, 1, {1}},
        {{2, 0}, 2, {2, 0}},
        {{0, 2, 1, 1, 0}, 4, {0, 2, 1, 1}}, // more than four: the first four, as reported
    };
    for (const Case& c : cases)
    {
        reader.SetIncludedChannels(c.selection);
        EXPECT_EQ(int(reader.GetChannelsCount()), c.reported);
        const Raster block = reader.ReadBlock(glm::ivec3(0), reader.GetSize(), 1);
        EXPECT_EQ(block.GetBytesPerVoxel(), 2u * uint64_t(c.reported));
        Check(block, first, reader.GetSize(), c.expected, 1);
        Check(reader.ReadBlock(glm::ivec3(3, 2, 1), glm::ivec3(5, 4, 3), 0), first + glm::ivec3(3, 2, 1),
              glm::ivec3(5, 4, 3), c.expected, 0);
    }
    // A channel the project does not have refuses the selection; the last one stays.
    reader.SetIncludedChannels({2, 3});
    EXPECT_EQ(reader.GetIncludedChannels(), (std::vector<int>{0, 2, 1, 1, 0}));
    reader.SetIncludedChannels({-1});
    EXPECT_EQ(int(reader.GetChannelsCount()), 4);
}

TEST_F(ProjectExtractorReaderTest, KeepsTheBoxOfItsConstructionAndIsEmptyWithoutProject)
{
    EXPECT_EQ(ProjectExtractorReader(m_core.get()).GetSize(), glm::ivec3(0));
    EXPECT_FALSE(ProjectExtractorReader(m_core.get()).ReadBlock(glm::ivec3(0), glm::ivec3(2), 0).Valid());

    VoxelProject* project = OpenMain(glm::vec3(-8.0f), glm::vec3(-4.0f, -5.0f, -6.0f));
    DataProvider provider = GetProjectExtractorDataProvider(m_core.get());
    provider.SetIncludedChannels({1});
    project->GetROIManager()->SetRoiBB(glm::vec3(0.0f), glm::vec3(8.0f), true);
    EXPECT_EQ(provider.GetSize(), glm::ivec3(4, 3, 2));
    Check(provider.ReadBlock(glm::ivec3(0), glm::ivec3(4, 3, 2), 0), glm::ivec3(0), glm::ivec3(4, 3, 2), {1}, 0);
    // Closing the projects leaves the reader its own facade of the file.
    m_core->CloseProjects();
    EXPECT_EQ(provider.GetSize(), glm::ivec3(4, 3, 2));
    provider.ReadBlock(glm::ivec3(0), glm::ivec3(4, 3, 2), 0);
}

TEST_F(ProjectExtractorReaderTest, CopiesColoursToARegionProjectThatTheEngineShows)
{
    VoxelProject* source = OpenMain(glm::vec3(-8.0f), glm::vec3(0.0f));
    RenderSchemes::Render* render = source->GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    render->SetValuesByUniform("u_contrast_rgba", {0.5f, 1.5f, 2.5f, 3.5f});
    render->SetValuesByUniform("u_intensity_rgb", {0.25f, 0.75f, 1.25f});
    render->SetValuesByUniform("u_intensity_alpha", {2.0f});
    ProjectIO::DBAccessor sourceStore = source->GetProjectFile().GetDBAccessor();
    sourceStore.SetValue(sourceStore.ScopedKey(VoxelProject::ColorSwitchKey(0)), std::vector<int32_t>{4, 5, 6});
    sourceStore.SetValue(sourceStore.ScopedKey(VoxelProject::ColorSwitchKey(2)), std::vector<int32_t>{7, 8, 9});

    // The region converted into a project of its own, channels [2, 0].
    DataProvider provider = GetProjectExtractorDataProvider(m_core.get());
    provider.SetIncludedChannels({2, 0});
    {
        ProjectIO::Project output = ProjectIO::CreateProject(Parent(), "region");
        ConversionDriver driver;
        driver.SetInput(provider);
        driver.SetOutput(output);
        ConversionTest::RunBounded(driver);
        ASSERT_EQ(driver.GetError(), "");
    }
    ProjectIO::Project region = ProjectIO::OpenProject(Parent() / "region");
    ASSERT_EQ(region.GetChannelCount(), ProjectIO::TwoChannels);
    std::vector<int> channels{2, 0};
    ProjectExtractorReader::CopyColorsToROIProject(source, region, 0, channels);
    ProjectExtractorReader::CopyColorsToROIProject(source, region, 2, channels);
    ProjectIO::DBAccessor store = region.GetDBAccessor();
    const std::string experiment = store.GetExperiment();
    auto text = [&](const std::string& key) { return store.GetValue(experiment + "::" + key, std::string("(none)")); };
    EXPECT_EQ(store.GetValue(experiment + "::colorSwitch::", std::vector<int32_t>()), (std::vector<int32_t>{6, 4}));
    EXPECT_EQ(store.GetValue(experiment + "::lorSwitch::", std::vector<int32_t>()), (std::vector<int32_t>{9, 7}));
    const std::string name = render->GetName();
    for (const std::string prefix : {"renders::", "renders2::"})
    {
        EXPECT_EQ(text(prefix + name + "::u_contrast_rgba"), "2.50000 0.50000 2.50000 3.50000") << prefix;
        EXPECT_EQ(text(prefix + name + "::u_intensity_rgb"), "1.25000 0.25000 1.25000") << prefix;
        // Values of other sizes are not copied.
        EXPECT_EQ(text(prefix + name + "::u_intensity_alpha"), "(none)") << prefix;
    }

    // One channel: the plain intensity from its component, the fourth from the alpha value.
    for (const auto& [channel, expected] : {std::pair<int, std::string>{1, "0.75000"}, {3, "2.00000"}})
    {
        std::vector<int> one{channel};
        ProjectExtractorReader::CopyColorsToROIProject(source, region, 1, one);
        EXPECT_EQ(text("renders1::" + name + "::u_intensity"), expected) << channel;
    }
    // The source stores no switch of preset 1: the region stores none either, not an empty list.
    const std::vector<int32_t> absent{-1};
    EXPECT_EQ(store.GetValue(store.ScopedKey(VoxelProject::ColorSwitchKey(1)), absent), absent);
    // Outside the limits: what cannot be mapped is skipped, nothing breaks.
    std::vector<int> beyond{5, 0};
    ProjectExtractorReader::CopyColorsToROIProject(source, region, 0, beyond);
    EXPECT_EQ(text("renders::" + name + "::u_contrast_rgba"), "2.50000 0.50000 2.50000 3.50000");
    EXPECT_EQ(store.GetValue(experiment + "::colorSwitch::", std::vector<int32_t>()), (std::vector<int32_t>{4}));
    std::vector<int> none;
    ProjectExtractorReader::CopyColorsToROIProject(source, region, 0, none);
    ProjectExtractorReader::CopyColorsToROIProject(source, region, 12, channels);
    region.Close();

    // The engine opens the region project with the copied values.
    m_core->CloseProjects();
    VoxelProject* opened = Open((Parent() / "region").string());
    RenderSchemes::Render* shown = opened->GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetName(), name);
    EXPECT_EQ(shown->ToMap()["u_contrast_rgba"], "2.50000 0.50000 2.50000 3.50000");
}

} // namespace
