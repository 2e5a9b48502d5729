// Image registration as the front end drives it: two tiny TIFF series, the second the first
// moved by a voxel, handed over as string lists, written by the engine's task and polled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include <glm/glm.hpp>

#include "capture/saveimage.h"
#include "csharpclient.h"
#include "foundation/voxels/imageprocessing/registration/elastixregistration.h"
#include "foundation/voxels/raster.h"
#include "sbframework/sbfilesystem/filesystem.h"

using namespace CSharpClient;

namespace
{

// Scratch folder for one test process. The process id in the name keeps test processes running at
// the same time apart, and the destructor removes the folder with everything written into it, also
// when the test returns early.
struct RegistrationTempFolder
{
    RegistrationTempFolder()
    {
        path = std::filesystem::temp_directory_path() / ("lv-csregister-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
    }
    ~RegistrationTempFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// A series of 12 slices of 24x24 with two soft blobs, moved by shiftX voxels; its file names.
void* WriteSeries(const std::filesystem::path& folder, const std::string& stem, float shiftX)
{
    constexpr int Edge = 24, Depth = 12;
    void* list = Call<void*>("CSharp_new_StringList__SWIG_0");
    for (int z = 0; z < Depth; ++z)
    {
        Raster slice = Raster::ConstructEmpty(Raster::R8, glm::ivec3(Edge, Edge, 1));
        // The raster has one 8-bit channel and depth 1, so a voxel lies at y * Edge + x with no
        // further stride.
        auto* data = static_cast<uint8_t*>(slice.GetData());
        for (int y = 0; y < Edge; ++y)
            for (int x = 0; x < Edge; ++x)
            {
                auto blob = [&](float cx, float cy, float cz, float r)
                {
                    // Subtracting shiftX moves the blob towards larger x: the centre given as 10
                    // lies at 10 for shift 0 and at 11 for shift 1.
                    const float dx = x - shiftX - cx, dy = y - cy, dz = z - cz;
                    return std::exp(-(dx * dx + dy * dy + dz * dz) / (2 * r * r));
                };
                // The weights add up to 1.7, so the sum is bounded only by 340. It is capped at
                // 255 before the cast, because converting a float outside the range of uint8_t is
                // undefined.
                data[y * Edge + x] = uint8_t(std::min(255.0f, 200.0f * (blob(10, 12, 6, 3.0f) + 0.7f * blob(15, 8, 5, 2.5f))));
            }
        // Counting from 100 gives every slice a three-digit number, 100 to 111, so the names sort
        // in slice order.
        const std::string name = (folder / (stem + "_" + std::to_string(100 + z) + ".tif")).string();
        EXPECT_TRUE(WriteTiffFile(slice, 1, name, false));
        Call<void>("CSharp_StringList_Add", list, name.c_str());
    }
    // The caller owns the list and hands it back through CSharp_delete_StringList.
    return list;
}

} // namespace

TEST(CSharpRegistration, TwoSeriesRegisteredAndWritten)
{
    RegisterHooks();
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_RESOURCES_DIR);
    RegistrationTempFolder folder;
    void* registration = Call<void*>("CSharp_new_ElastixRegistration");
    EXPECT_EQ(Call<float>("CSharp_ElastixRegistration_GetProgress", registration), 0.0f);

    // Null lists are refused by name.
    for (const char* name : {"CSharp_ElastixRegistration_AddImageSeries", "CSharp_ElastixRegistration_WriteRegisteredFiles"})
    {
        Recorded().Clear();
        EXPECT_FALSE(Call<bool>(name, registration, static_cast<void*>(nullptr)));
        EXPECT_EQ(Recorded().Only().message, "std::vector< std::string > const & type is null") << name;
    }

    void* reference = WriteSeries(folder.path, "reference", 0.0f);
    void* moving = WriteSeries(folder.path, "moving", 1.0f);
    EXPECT_TRUE(Call<bool>("CSharp_ElastixRegistration_AddImageSeries", registration, reference));
    EXPECT_TRUE(Call<bool>("CSharp_ElastixRegistration_AddImageSeries", registration, moving));

    // Fewer targets than series: refused, nothing started.
    void* targets = Call<void*>("CSharp_new_StringList__SWIG_0");
    // One target name for each added series; the second is held back at first to provoke the
    // refusal.
    const std::string first = (folder.path / "registered0.tif").string(), second = (folder.path / "registered1.tif").string();
    Call<void>("CSharp_StringList_Add", targets, first.c_str());
    EXPECT_FALSE(Call<bool>("CSharp_ElastixRegistration_WriteRegisteredFiles", registration, targets));
    EXPECT_EQ(Call<float>("CSharp_ElastixRegistration_GetProgress", registration), 0.0f);

    // The run goes to the engine's task pool; the front end polls the progress up to 1.
    Call<void>("CSharp_StringList_Add", targets, second.c_str());
    EXPECT_TRUE(Call<bool>("CSharp_ElastixRegistration_WriteRegisteredFiles", registration, targets));
    float progress = 0.0f;
    // The sleeps alone allow at least 120 seconds (60000 times 2 ms). The loop ends as soon as the
    // progress reaches 1, and the bound keeps a stalled run from hanging the test.
    for (int i = 0; i < 60000 && progress < 1.0f; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        progress = Call<float>("CSharp_ElastixRegistration_GetProgress", registration);
    }
    EXPECT_EQ(progress, 1.0f);
    // Finished is not the same as successful, so the failure flag and both output files are
    // checked besides the progress.
    EXPECT_FALSE(static_cast<ElastixRegistration*>(registration)->HasFailed());
    EXPECT_TRUE(std::filesystem::is_regular_file(first));
    EXPECT_TRUE(std::filesystem::is_regular_file(second));

    // The registration goes while the folder still exists; the folder's destructor runs only when
    // the test returns.
    Call<void>("CSharp_delete_ElastixRegistration", registration);
    for (void* list : {reference, moving, targets})
        Call<void>("CSharp_delete_StringList", list);
}
