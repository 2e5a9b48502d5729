// The image writers and the TIFF reader reached through liblumivox.so alone: this program
// links no component directly, so the reader factory must know TIFF without any static
// registration of the program's own.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "capture/saveimage.h"
#include "foundation/voxels/readerfactory.h"
#include "foundation/voxels/tiffreader.h"

TEST(EngineLibrary, WritesATiffAndOpensItThroughTheReaderFactory)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumivox-capture-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "plane.tif").string();

    Raster raster = Raster::ConstructEmpty(Raster::R16, {6, 4, 1});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
        {
            const uint16_t value = uint16_t(1000 * y + x);
            std::memcpy(raster.GetScanLinePtr(y, 0) + 2 * x, &value, 2);
        }
    ASSERT_TRUE(WriteTiffFile(raster, 1, path, false));

    EXPECT_TRUE(IsReaderFormatSupported(READER_FORMAT_TIFF, true));
    DataProvider provider = OpenTIFF(path);
    ASSERT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetSize(), glm::ivec3(6, 4, 1));
    EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
    const Raster plane = provider.ReadBlock({0, 0, 0}, {6, 4, 1}, 0);
    ASSERT_TRUE(plane.Valid());
    const Raster mirrored = raster.MirrorY();
    EXPECT_EQ(std::memcmp(plane.GetData(), mirrored.GetData(), mirrored.GetDataSize()), 0);
    EXPECT_THROW(OpenTIFF((folder / "missing.tif").string()), TIFFReader::TIFFException<TIFFReader::TIFF_ERROR_OPEN>);
    std::filesystem::remove_all(folder);
}
