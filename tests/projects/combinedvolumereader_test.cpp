// The combined volume of the main and the attached project: its description, every voxel of
// blocks against the source volumes sampled at the grid points by hand, frames past a
// project's end, float data, refused channel counts and sample magnitudes, and a conversion.

#include <bit>
#include <cmath>
#include <cstring>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "voxelprojecttesting.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/combinedvolumereader.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "projectfileio/projectio.h"

namespace
{

struct Source
{
    Raster::DataType type = Raster::R16;
    int frames = 1;
    ConversionTest::ValueFunction value = ConversionTest::Noise;
    // Placement: position and a turn about z in degrees (scale 1; the box is +-8 voxels of size 1).
    glm::vec3 position = glm::vec3(0.0f);
    float turnDegrees = 0.0f;
};

class CombinedVolumeReaderTest : public VoxelProjectTest
{
protected:
    // Converts and opens the sources as main and attached project (the Core owns them).
    void Place(const Source& main, const Source* attached)
    {
        m_sources.clear();
        m_sources.push_back(main);
        if (attached != nullptr)
            m_sources.push_back(*attached);
        for (size_t i = 0; i < m_sources.size(); ++i)
        {
            const Source& s = m_sources[i];
            const std::string path = Make("combined" + std::to_string(m_made++), s.type, s.frames, s.value);
            auto* project = new VoxelProject(m_core.get(), i == 1);
            project->Init();
            ASSERT_TRUE(project->OpenProjectFile(path, i == 1, false));
            project->GetTransformation()->SetUniformScale(1.0f);
            project->GetTransformation()->SetRotation(
                glm::rotate(glm::mat4(1.0f), glm::radians(s.turnDegrees), glm::vec3(0.0f, 0.0f, 1.0f)));
            project->GetTransformation()->SetPosition(s.position);
            if (i == 0)
                m_core->SetProject(project);
            else
                m_core->SetAttachedProject(project);
        }
    }

    // The value a source shows at a scene point: its voxel under the point ([0, 16) per axis),
    // or 0 outside, in the source's last frame when the frame is past its end.
    static double Expected(const Source& s, glm::dvec3 scene, int c, int frame)
    {
        const glm::dmat4 model = glm::translate(glm::dmat4(1.0), glm::dvec3(s.position)) *
                                 glm::rotate(glm::dmat4(1.0), glm::radians(double(s.turnDegrees)), glm::dvec3(0, 0, 1));
        const glm::dvec3 local(glm::inverse(model) * glm::dvec4(scene, 1.0));
        const glm::dvec3 p = local + 8.0;
        const glm::dvec3 rounded = glm::round(p);
        glm::ivec3 v;
        for (int a = 0; a < 3; ++a)
        {
            const double q = std::abs(p[a] - rounded[a]) < 1e-4 ? rounded[a] : p[a];
            v[a] = int(std::floor(q));
            if (v[a] < 0 || v[a] >= Edge)
                return 0.0;
        }
        ConversionTest::Volume volume;
        volume.type = s.type;
        volume.value = s.value;
        const uint32_t bits = volume.At(v.x, v.y, v.z, c, std::min(frame, s.frames - 1));
        if (s.type == Raster::RF)
            return double(std::bit_cast<float>(bits));
        return double(bits);
    }

    // Every voxel and channel of the block against the sources.
    void CheckBlock(CombinedVolumeReader& reader, glm::ivec3 offset, glm::ivec3 size, int frame)
    {
        const Raster block = reader.ReadBlock(offset, size, frame);
        ASSERT_TRUE(block.Valid());
        const int channels = int(reader.GetChannelsCount());
        const bool isFloat = reader.GetDataType() == ProjectIO::FLOAT;
        const int width = isFloat || reader.GetDataType() == ProjectIO::UINT32 ? 4
                          : reader.GetDataType() == ProjectIO::UINT16          ? 2
                                                                               : 1;
        int wrong = 0, nonZero = 0;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                {
                    const glm::dvec3 scene = glm::dvec3(reader.GetSceneMin()) +
                                             glm::dvec3(offset + glm::ivec3(x, y, z)) * glm::dvec3(reader.GetStep());
                    int channel = 0;
                    for (const Source& s : m_sources)
                    {
                        ConversionTest::Volume volume;
                        volume.type = s.type;
                        for (int c = 0; c < volume.Channels(); ++c, ++channel)
                        {
                            const uint8_t* e = block.GetScanLinePtr(y, z) + size_t(x * channels + channel) * width;
                            double got = 0.0;
                            if (isFloat)
                                got = double(std::bit_cast<float>(*reinterpret_cast<const uint32_t*>(e)));
                            else if (width == 4)
                                got = double(*reinterpret_cast<const uint32_t*>(e));
                            else
                                got = width == 2 ? double(*reinterpret_cast<const uint16_t*>(e)) : double(*e);
                            const double want = Expected(s, scene, c, frame);
                            nonZero += want != 0.0 ? 1 : 0;
                            if (got != want && ++wrong <= 5)
                                ADD_FAILURE() << "voxel " << x << "," << y << "," << z << " channel " << channel
                                              << " frame " << frame << ": " << got << " expected " << want;
                        }
                    }
                }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(nonZero, 0);
    }

    std::vector<Source> m_sources;
    int m_made = 0;
};

TEST_F(CombinedVolumeReaderTest, DescribesBothProjectsAndRepeatsTheShorterOnesLastFrame)
{
    Source main{Raster::RG8, 10};
    Source attached{Raster::R16, 4};
    Place(main, &attached);
    CombinedVolumeReader reader(m_core.get());
    EXPECT_EQ(reader.GetChannelsCount(), 3);
    EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(reader.GetFrameCount(), 10);
    EXPECT_FALSE(reader.HasSupportOfArbitraryReads());
    // Both boxes coincide: the grid is the volume's own, 16 points per axis one voxel apart,
    // the first plane on each axis on the box's lower face.
    EXPECT_EQ(reader.GetSize(), glm::ivec3(16));
    EXPECT_NEAR(reader.GetStep().x, 1.0f, 1e-5f);
    CheckBlock(reader, glm::ivec3(0), glm::ivec3(16), 2);
    // Frame 9 is past the attached project's end; a block of another size and place.
    CheckBlock(reader, glm::ivec3(3, 0, 5), glm::ivec3(7, 16, 4), 9);
}

TEST_F(CombinedVolumeReaderTest, SamplesTurnedAndMovedProjectsOnOneGrid)
{
    // The attached project turned 90 degrees and moved half out of the main one's box:
    // grid points outside either box read 0 in that project's channels only.
    Source main{Raster::R16, 1};
    Source attached{Raster::R8, 2, ConversionTest::Noise, glm::vec3(8.0f, 3.0f, -2.0f), 90.0f};
    Place(main, &attached);
    CombinedVolumeReader reader(m_core.get());
    EXPECT_EQ(reader.GetChannelsCount(), 2);
    EXPECT_EQ(reader.GetFrameCount(), 2);
    const glm::ivec3 size = reader.GetSize();
    ASSERT_GT(size.x, 16);
    CheckBlock(reader, glm::ivec3(0), size, 1);
    CheckBlock(reader, glm::ivec3(0), size, 0);

    // Twice the magnitude: half the step, twice the points (up to truncation).
    const float magnitude = reader.GetSampleMagnitude();
    const glm::vec3 step = reader.GetStep();
    reader.SetSampleMagnitude(2.0f * magnitude);
    EXPECT_NEAR(reader.GetStep().x, step.x / 2.0f, 1e-5f);
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(reader.GetSize()[a], 2 * size[a], 1);
    CheckBlock(reader, glm::ivec3(5, 7, 9), glm::ivec3(9, 6, 4), 0);

    // Magnitudes that would divide by zero or poison the grid are refused.
    for (const float bad : {0.0f, -3.0f, NAN, INFINITY})
    {
        reader.SetSampleMagnitude(bad);
        EXPECT_EQ(reader.GetSampleMagnitude(), 2.0f * magnitude) << bad;
    }
}

TEST_F(CombinedVolumeReaderTest, FloatProjectsKeepTheirValues)
{
    auto floats = [](float scale)
    {
        return [scale](int x, int y, int z, int, int f)
        { return std::bit_cast<uint32_t>(scale * (float(x) - 0.25f * float(y) + 1.5f * float(z)) + float(f)); };
    };
    Source main{Raster::RF, 1, floats(1.0f)};
    Source attached{Raster::RF, 1, floats(-0.5f), glm::vec3(0.0f, 0.0f, 4.0f)};
    Place(main, &attached);
    CombinedVolumeReader reader(m_core.get());
    EXPECT_EQ(reader.GetDataType(), ProjectIO::FLOAT);
    CheckBlock(reader, glm::ivec3(0), reader.GetSize(), 0);
}

TEST_F(CombinedVolumeReaderTest, IsEmptyWithoutTwoProjectsOrWithTooManyChannels)
{
    Source main{Raster::RGB16, 1};
    Place(main, nullptr);
    {
        CombinedVolumeReader reader(m_core.get());
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(4), 0).Valid());
    }
    Source attached{Raster::RG16, 1};
    Place(main, &attached);
    CombinedVolumeReader reader(m_core.get());
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(4), 0).Valid());
    EXPECT_FALSE(CombinedVolumeReader(nullptr).ReadBlock(glm::ivec3(0), glm::ivec3(4), 0).Valid());
}

TEST_F(CombinedVolumeReaderTest, ConvertsIntoAProjectOnTheConversionWorkers)
{
    Source main{Raster::R8, 2};
    Source attached{Raster::R16, 1, ConversionTest::Noise, glm::vec3(-5.0f, 0.0f, 0.0f), 90.0f};
    Place(main, &attached);
    DataProvider provider = GetCombinedDataProvider(m_core.get());
    const glm::ivec3 size = provider.GetSize();
    {
        ProjectIO::Project output = ProjectIO::CreateProject(Parent(), "joined");
        ConversionDriver driver;
        driver.SetMaxBlockSize(4096);
        driver.SetInput(provider);
        driver.SetOutput(output);
        ConversionTest::RunBounded(driver);
        ASSERT_EQ(driver.GetError(), "");
    }
    ProjectIO::Project joined = ProjectIO::OpenProject(Parent() / "joined");
    ASSERT_EQ(joined.GetChannelCount(), ProjectIO::TwoChannels);
    ASSERT_EQ(joined.GetFrameCount(), 2);
    auto* reader = static_cast<CombinedVolumeReader*>(provider.GetReader().get());
    for (int frame = 0; frame < 2; ++frame)
    {
        const Raster stored = GetCustomBlock(joined, frame, joined.GetPyramidHeight(), glm::vec3(0.0f),
                                             glm::vec3(size), true);
        const Raster direct = reader->ReadBlock(glm::ivec3(0), size, frame);
        ASSERT_TRUE(stored.Valid());
        ASSERT_EQ(stored.GetDataSize(), direct.GetDataSize());
        EXPECT_EQ(std::memcmp(stored.GetData(), direct.GetData(), direct.GetDataSize()), 0) << frame;
    }
    joined.Close();
}

} // namespace
