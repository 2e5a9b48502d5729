// The annotation side of the scene as the front end calls it: the octree driver (also one bound
// to nothing), the region and mask manager, and the skeleton manager over a real project store,
// each in a headless context of the test's own with a Core.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "csharpclient.h"
#include "capture/saveimage.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "interactiveobject/interactiveobject.h"
#include "projects/voxelproject/voxelproject.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/swcgraph.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/voxelgrid.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/projectio.h"
#include "sbframework/camera.h"

using namespace CSharpClient;

namespace
{

// A null with a pointer type. A bare nullptr handed to the Call template would be deduced as
// std::nullptr_t instead of a pointer argument.
const char* const k_null = nullptr;

// A folder of the test's own that lives as long as the object. It must not be copied, since the
// destructor of each copy would remove the same folder with all that is in it.
struct TempFolder
{
    TempFolder()
    {
        // The process id keeps test processes running side by side apart, and the counter keeps
        // folders within one process apart: process 1234 gets lv-csannot-1234-0, then
        // lv-csannot-1234-1.
        path = std::filesystem::temp_directory_path() / ("lv-csannot-" + std::to_string(getpid()) + "-" +
                                                         std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
    static inline int counter = 0;
};

// A headless context, the engine's resources and a Core, as the application has them.
class CSharpAnnotations : public ::testing::Test
{
protected:
    // Order matters here: the hooks are in place before the first export is called, and the
    // context exists before the resources and the Core that need it. A skip leaves this method
    // early with m_core still null, and the test body is then not run.
    void SetUp() override
    {
        RegisterHooks();
        m_context = std::make_unique<GLContext>();
        if (!m_context->Valid())
            GTEST_SKIP() << "no OpenGL context";
        UseEngineResources();
        m_core = Call<void*>("CSharp_new_Core__SWIG_0");
        // Whatever was recorded while the Core was made is dropped, so a test starts with an empty
        // record.
        Recorded().Clear();
    }
    // Runs after a skipped set-up too, hence the null check. The Core goes here and not in a
    // destructor of a member, so that the context, which is a member, is still alive when it is
    // deleted.
    void TearDown() override
    {
        if (m_core != nullptr)
            Call<void>("CSharp_delete_Core", m_core);
    }

    // A new native project in the test's folder (one frame of 8^3 blocks, nine blocks), with
    // its metadata store: what the managers store their records in.
    ProjectIO::Project& NewProject(const std::string& name = "annotated")
    {
        // The projects are held through pointers, so a reference handed out earlier stays good
        // when the vector grows and moves its elements.
        m_projects.push_back(std::make_unique<ProjectIO::Project>(ProjectIO::CreateProject(m_folder.path, name)));
        m_projects.back()->Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(8), 1, 1);
        return *m_projects.back();
    }

    // A TIFF series of the size converted through the exports into a project of the name in
    // the test's folder; its ".lvg" file.
    std::string ConvertedProject(const std::string& name, glm::ivec3 size)
    {
        // The list, path, source, project and driver made below are raw handles owned by this
        // method, and each is deleted through its own export before the return.
        void* list = Call<void*>("CSharp_new_StringList__SWIG_0");
        for (int z = 0; z < size.z; ++z)
        {
            Raster slice = Raster::ConstructEmpty(Raster::R8, glm::ivec3(size.x, size.y, 1));
            // The grey value runs through 20 to 219, so it fits a byte and is never zero, and each
            // slice is shifted by 7 against the one before. For i = 195 in slice 1: (195 + 7) %
            // 200 + 20 = 22.
            for (int i = 0; i < size.x * size.y; ++i)
                static_cast<uint8_t*>(slice.GetData())[i] = uint8_t((i + z * 7) % 200 + 20);
            // Starting at 100 keeps the number at three digits for up to 900 slices, so the names
            // sort in slice order. Plain numbers would put "_10" before "_2".
            const std::string slicePath = (m_folder.path / (name + "_" + std::to_string(100 + z) + ".tif")).string();
            // EXPECT and not ASSERT: the fatal form returns without a value, which a method
            // returning a string does not allow. A failed write therefore shows up again in the
            // steps that follow.
            EXPECT_TRUE(WriteTiffFile(slice, 1, slicePath, false));
            Call<void>("CSharp_StringList_Add", list, slicePath.c_str());
        }
        void* source = Call<void*>("CSharp_OpenTIFFs", list, 0u);
        EXPECT_NE(source, nullptr);
        void* where = Call<void*>("CSharp_new_path", m_folder.path.c_str());
        void* created = Call<void*>("CSharp_CreateProject__SWIG_1", where, name.c_str());
        void* conversion = Call<void*>("CSharp_new_ConversionDriver__SWIG_1");
        Call<void>("CSharp_ConversionDriver_SetInput", conversion, source);
        Call<void>("CSharp_ConversionDriver_SetOutput", conversion, created);
        Call<void>("CSharp_ConversionDriver_Start", conversion);
        // There is no wait between Start and this check: the conversion is expected to be complete
        // when Start returns, and the deletions below rely on that.
        EXPECT_EQ(Call<float>("CSharp_ConversionDriver_GetPercentage", conversion), 100.f);
        // The driver goes first, before the project and the source that it was given as output and
        // input.
        Call<void>("CSharp_delete_ConversionDriver", conversion);
        Call<void>("CSharp_delete_Project", created);
        Call<void>("CSharp_delete_DataProvider", source);
        Call<void>("CSharp_delete_StringList", list);
        Call<void>("CSharp_delete_path", where);
        // The project is opened again from disk, as the handle it was created through is already
        // deleted; this also shows that the converted project can be opened.
        return ProjectIO::OpenProject(m_folder.path / name).GetPathToLvgFile().string();
    }

    // Members are destroyed in reverse order of declaration: first the projects, then the folder
    // their files are in, and the context last. Reordering them could remove the folder under an
    // open project.
    std::unique_ptr<GLContext> m_context;
    // Stays null when no context could be made, which TearDown checks for.
    void* m_core = nullptr;
    TempFolder m_folder;
    std::vector<std::unique_ptr<ProjectIO::Project>> m_projects;
};

// Takes over an object that an export returned for the caller to delete. T has to be the type that
// was allocated, since the void pointer no longer tells it and the delete goes by T. Handles to
// objects that belong to something else, such as a project's managers, must not be wrapped, or
// they would be deleted twice.
template <typename T>
std::unique_ptr<T> Owned(void* handle)
{
    return std::unique_ptr<T>(static_cast<T*>(handle));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Octree driver.

// A driver the front end makes is bound to nothing: every export answers with empty values or
// does nothing, and none reaches an absent project, renderer or GL object.
TEST_F(CSharpAnnotations, EveryOctreeDriverExportOnAnUnboundDriverAnswersEmpty)
{
    // The handle is a raw pointer owned by the test until the delete export at the end.
    void* d = Call<void*>("CSharp_new_OctreeDriver");
    ASSERT_NE(d, nullptr);
    const glm::vec3 v(1.0f);
    const glm::vec2 p(0.1f, 0.2f);
    const glm::vec4 plane(0.0f, 0.0f, 1.0f, 0.0f);
    const glm::mat4 m(1.0f);
    // The exports take objects as void pointers, so the addresses of these locals serve as
    // handles. They must outlive the tables below, whose lambdas capture them by reference.
    SB::Camera camera;
    std::set<uint64_t> keep = {0, 1};
    std::unordered_set<int> blocks = {1, 9, 100};

    // Each row is one call on the same driver, so a row also runs with whatever the rows above it
    // have set. Flags go across as the unsigned values 0 and 1. The histogram request stands last,
    // so no later row can take it back before the ready check that follows the loop.
    const struct
    {
        const char* name;
        // A std::function lets lambdas of different types stand in one array.
        std::function<void()> call;
    } operations[] = {
        {"AppendMaskBlock", [&] { Call<void>("CSharp_OctreeDriver_AppendMaskBlock", d, 0); }},
        {"ClearBlockIDsForDownSample", [&] { Call<void>("CSharp_OctreeDriver_ClearBlockIDsForDownSample", d); }},
        {"ClearCache", [&] { Call<void>("CSharp_OctreeDriver_ClearCache", d); }},
        {"ClearMaskNodes", [&] { Call<void>("CSharp_OctreeDriver_ClearMaskNodes", d); }},
        {"DownSampleMaskBlocks", [&] { Call<void>("CSharp_OctreeDriver_DownSampleMaskBlocks", d, &blocks, 0u); }},
        {"Draw", [&] { Call<void>("CSharp_OctreeDriver_Draw", d, 0, 0u, &camera); }},
        {"Draw without a camera", [&] { Call<void>("CSharp_OctreeDriver_Draw", d, 0, 0u, static_cast<void*>(nullptr)); }},
        {"EnableOrthogonalPatches", [&] { Call<void>("CSharp_OctreeDriver_EnableOrthogonalPatches", d, 1u); }},
        {"NextCutplane", [&] { Call<void>("CSharp_OctreeDriver_NextCutplane", d); }},
        {"OnDrawFinish", [&] { Call<void>("CSharp_OctreeDriver_OnDrawFinish", d); }},
        {"PreviousCutplane", [&] { Call<void>("CSharp_OctreeDriver_PreviousCutplane", d); }},
        {"ReduceCacheByIDs", [&] { Call<void>("CSharp_OctreeDriver_ReduceCacheByIDs", d, &keep); }},
        {"RemoveCutplane", [&] { Call<void>("CSharp_OctreeDriver_RemoveCutplane", d, 0); }},
        {"RenderOrthogonalPatches", [&] { Call<void>("CSharp_OctreeDriver_RenderOrthogonalPatches", d); }},
        {"RenderSlice", [&] { EXPECT_EQ(Call<void*>("CSharp_OctreeDriver_RenderSlice", d, &m, &m, 1u), nullptr); }},
        {"ResetCutplane__SWIG_0", [&] { Call<void>("CSharp_OctreeDriver_ResetCutplane__SWIG_0", d, 0u); }},
        {"ResetCutplane__SWIG_1", [&] { Call<void>("CSharp_OctreeDriver_ResetCutplane__SWIG_1", d); }},
        {"ResetHistogram", [&] { Call<void>("CSharp_OctreeDriver_ResetHistogram", d); }},
        {"ResetMaskRasterUpdated", [&] { Call<void>("CSharp_OctreeDriver_ResetMaskRasterUpdated", d, 1u); }},
        {"ResetMaskedVolume", [&] { Call<void>("CSharp_OctreeDriver_ResetMaskedVolume", d); }},
        {"SaveUpdatedMaskBlocks", [&] { Call<void>("CSharp_OctreeDriver_SaveUpdatedMaskBlocks", d); }},
        {"SelectCutplaneIndex", [&] { Call<void>("CSharp_OctreeDriver_SelectCutplaneIndex", d, 3); }},
        {"SetAutoWindowSaturatedPercentage", [&] { Call<void>("CSharp_OctreeDriver_SetAutoWindowSaturatedPercentage", d, &p); }},
        {"SetCalculateColoc", [&] { Call<void>("CSharp_OctreeDriver_SetCalculateColoc", d, 0u); }},
        {"SetCountVolume", [&] { Call<void>("CSharp_OctreeDriver_SetCountVolume", d, 0u); }},
        {"SetCullMask", [&] { Call<void>("CSharp_OctreeDriver_SetCullMask", d, 0u); }},
        {"SetCutPlaneObject__SWIG_0", [&] { Call<void>("CSharp_OctreeDriver_SetCutPlaneObject__SWIG_0", d, &plane, 1u); }},
        {"SetCutPlaneObject__SWIG_1", [&] { Call<void>("CSharp_OctreeDriver_SetCutPlaneObject__SWIG_1", d, &plane); }},
        {"SetFakeHeadPosition", [&] { Call<void>("CSharp_OctreeDriver_SetFakeHeadPosition", d, &v); }},
        {"SetForceHighRes", [&] { Call<void>("CSharp_OctreeDriver_SetForceHighRes", d, 1u); }},
        {"SetFrame", [&] { Call<void>("CSharp_OctreeDriver_SetFrame", d, 2); }},
        {"SetGetIntenVsDis", [&] { Call<void>("CSharp_OctreeDriver_SetGetIntenVsDis", d, 0u); }},
        {"SetIsSavingMaskBlock", [&] { Call<void>("CSharp_OctreeDriver_SetIsSavingMaskBlock", d, 0u); }},
        {"SetMaskID", [&] { Call<void>("CSharp_OctreeDriver_SetMaskID", d, uint16_t(7)); }},
        {"SetOrthogonalPatches", [&] { Call<void>("CSharp_OctreeDriver_SetOrthogonalPatches", d, &v, &m, 0.5f); }},
        {"SetResolutionMode", [&] { Call<void>("CSharp_OctreeDriver_SetResolutionMode", d, 0); }},
        {"SetRoi", [&] { Call<void>("CSharp_OctreeDriver_SetRoi", d, &v, &v); }},
        {"SetUseFakeHeadPosition", [&] { Call<void>("CSharp_OctreeDriver_SetUseFakeHeadPosition", d, 0u); }},
        {"SetUseHeadClipping", [&] { Call<void>("CSharp_OctreeDriver_SetUseHeadClipping", d, 1u); }},
        {"Update", [&] { Call<void>("CSharp_OctreeDriver_Update", d); }},
        {"SetCreateHistogram__SWIG_0", [&] { Call<void>("CSharp_OctreeDriver_SetCreateHistogram__SWIG_0", d, 1u, 0, 0u); }},
    };
    for (const auto& operation : operations)
    {
        SCOPED_TRACE(operation.name);
        // Emptied before each call, so a raised exception is put down to the row named in the
        // trace and not to an earlier one.
        Recorded().Clear();
        operation.call();
        EXPECT_TRUE(Recorded().raised.empty());
    }
    // The one flag whose answer on an unbound driver is true; the ready flags read below are
    // false.
    EXPECT_TRUE(Call<bool>("CSharp_OctreeDriver_CanKeyFramingProceed", d));
    // The pass was asked for, but nothing draws it on an unbound driver.
    EXPECT_FALSE(Call<bool>("CSharp_OctreeDriver_GetIsHistogramReady", d));
    EXPECT_EQ(Call<int>("CSharp_OctreeDriver_GetCountOfMissingBlock", d), 0);

    // The getters' values: nothing resident, nothing counted, no mask file.
    const struct
    {
        const char* name;
        // Tells whether the getter gave its value for "nothing there", which is not zero in each
        // case: the histogram still has 256 entries, the next mask block is -1 because 0 is a
        // block id, and the colour matrix is the identity. Results the caller owns are wrapped
        // inside the lambda, so they are freed as soon as they have been compared.
        std::function<bool()> empty;
    } getters[] = {
        {"GetBlockIDsForDownSample", [&] { return Owned<std::unordered_set<int>>(Call<void*>("CSharp_OctreeDriver_GetBlockIDsForDownSample", d))->empty(); }},
        {"GetUpdatedMaskIDs", [&] { return Owned<std::unordered_set<int>>(Call<void*>("CSharp_OctreeDriver_GetUpdatedMaskIDs", d))->empty(); }},
        {"GetHistogram", [&] { return Owned<std::vector<glm::vec4>>(Call<void*>("CSharp_OctreeDriver_GetHistogram", d))->size() == 256; }},
        {"GetIntensityList", [&] { return Owned<std::vector<uint16_t>>(Call<void*>("CSharp_OctreeDriver_GetIntensityList", d))->empty(); }},
        {"GetMaskedTags", [&] { return Owned<std::vector<uint16_t>>(Call<void*>("CSharp_OctreeDriver_GetMaskedTags", d))->empty(); }},
        {"GetMaskBlockFromFile", [&] { return !Owned<VoxelGrid>(Call<void*>("CSharp_OctreeDriver_GetMaskBlockFromFile", d, 0))->IsValid(); }},
        {"GetMaskOctreeVoxelGrid", [&] { return !Owned<VoxelGrid>(Call<void*>("CSharp_OctreeDriver_GetMaskOctreeVoxelGrid", d, 0))->IsValid(); }},
        {"GetMaskOctreePath", [&] { return Owned<std::filesystem::path>(Call<void*>("CSharp_OctreeDriver_GetMaskOctreePath", d))->empty(); }},
        {"GetNodeByID", [&] { return Call<void*>("CSharp_OctreeDriver_GetNodeByID", d, 0) == nullptr; }},
        {"GetOctreeBlockOffsetByID", [&] { return Call<uint64_t>("CSharp_OctreeDriver_GetOctreeBlockOffsetByID", d, 0) == 0; }},
        {"GetMaxCachedBlockCount", [&] { return Call<uint32_t>("CSharp_OctreeDriver_GetMaxCachedBlockCount", d) == 0; }},
        {"GetNextMaskBlockToSave", [&] { return Call<int>("CSharp_OctreeDriver_GetNextMaskBlockToSave", d, 1u) == -1; }},
        {"GetMaskedVolumeByID", [&] { return Call<float>("CSharp_OctreeDriver_GetMaskedVolumeByID", d, uint16_t(65535)) == 0.0f; }},
        {"GetValueAtPosition", [&] { return Call<uint32_t>("CSharp_OctreeDriver_GetValueAtPosition", d, 0, 0, &v) == 0; }},
        {"GetColorMatrix", [&] { return *Owned<glm::mat4>(Call<void*>("CSharp_OctreeDriver_GetColorMatrix", d)) == glm::mat4(1.0f); }},
        {"GetColocCoeff", [&] { return *Owned<glm::vec2>(Call<void*>("CSharp_OctreeDriver_GetColocCoeff", d)) == glm::vec2(0.0f); }},
        {"GetPorosity", [&] { return Call<float>("CSharp_OctreeDriver_GetPorosity", d) == 0.0f; }},
        {"GetIsColocReady", [&] { return !Call<bool>("CSharp_OctreeDriver_GetIsColocReady", d); }},
        {"GetIsIntensityListReady", [&] { return !Call<bool>("CSharp_OctreeDriver_GetIsIntensityListReady", d); }},
        {"GetIsLevelFixed", [&] { return !Call<bool>("CSharp_OctreeDriver_GetIsLevelFixed", d); }},
        {"GetFixedLevel", [&] { return Call<int>("CSharp_OctreeDriver_GetFixedLevel", d) == 0; }},
    };
    // EXPECT lets the loop go on after a failure, so one run names each getter that answers
    // wrongly.
    for (const auto& getter : getters)
        EXPECT_TRUE(getter.empty()) << getter.name;
    Call<void>("CSharp_delete_OctreeDriver", d);
}

TEST_F(CSharpAnnotations, OctreeDriverShortFormsFlagsCopiesAndNullArguments)
{
    void* d = Call<void*>("CSharp_new_OctreeDriver");
    // The same object seen natively: calls go in through the handle, and the result is read from
    // the driver without passing through another export.
    auto* driver = static_cast<OctreeDriver*>(d);

    // The histogram request's short forms are the long form with mode 0 and no option; once
    // asked for, a further request waits for the pass.
    Call<void>("CSharp_OctreeDriver_SetCreateHistogram__SWIG_2", d, 1u);
    EXPECT_TRUE(driver->GetCreateHistogram());
    // A second driver takes the long form natively and gives the value to compare with, so the
    // test does not rest on the short form alone.
    OctreeDriver reference;
    reference.SetCreateHistogram(true, 0, false);
    EXPECT_EQ(driver->GetCreateHistogram(), reference.GetCreateHistogram());

    // The ready flags read what was written last.
    for (const char* flag : {"Histogram", "Coloc", "IntensityList"})
        for (unsigned value : {1u, 0u})
        {
            // The export's name is put together from the flag: "Coloc" gives SetIsColocReady.
            // Writing 1 and then 0 shows that the flag can be cleared as well as set, and leaves
            // it false. The temporary string lives until the call has returned, so its c_str() is
            // good for that long.
            Call<void>((std::string("CSharp_OctreeDriver_SetIs") + flag + "Ready").c_str(), d, value);
            EXPECT_EQ(Call<bool>((std::string("CSharp_OctreeDriver_GetIs") + flag + "Ready").c_str(), d), value != 0)
                << flag;
        }

    // The cut-plane list is the caller's copy.
    const glm::vec4 plane(0.0f, 1.0f, 0.0f, 0.25f);
    // The short form, without the flag argument, has to add one plane to a driver that had none.
    Call<void>("CSharp_OctreeDriver_SetCutPlaneObject__SWIG_1", d, &plane);
    EXPECT_EQ(Call<int>("CSharp_OctreeDriver_GetCutPlaneCount", d), 1);
    auto first = Owned<std::vector<glm::vec4>>(Call<void*>("CSharp_OctreeDriver_GetCutPlaneList", d));
    // Fatal on purpose: the next lines index element 0, which an empty list does not have.
    ASSERT_FALSE(first->empty());
    EXPECT_EQ((*first)[0], plane);
    (*first)[0] = glm::vec4(9.0f);
    // Read again after the first list's entry was overwritten with nines. A list shared with the
    // driver would now give those nines instead of the plane.
    auto second = Owned<std::vector<glm::vec4>>(Call<void*>("CSharp_OctreeDriver_GetCutPlaneList", d));
    EXPECT_EQ((*second)[0], plane);
    Call<void>("CSharp_OctreeDriver_ResetCutplane__SWIG_1", d);
    EXPECT_EQ(Call<int>("CSharp_OctreeDriver_GetCutPlaneCount", d), 0);

    // Null arguments: the message of the declared type, the driver not called.
    const glm::mat4 m(1.0f);
    const glm::vec3 v(2.0f);
    // Each row passes one or more null handles and names the message expected. The wording depends
    // on how the parameter is declared: one taken by reference gives "type is null", one taken by
    // value "Attempt to dereference null". Where several arguments are null, as in the first
    // SetOrthogonalPatches row and in Init, the expected message belongs to the earliest checked.
    // RenderSlice has a row for each matrix, since both give the same text.
    const struct
    {
        const char* name;
        std::function<void()> call;
        const char* message;
    } nulls[] = {
        {"RenderSlice's second matrix",
         [&] { EXPECT_EQ(Call<void*>("CSharp_OctreeDriver_RenderSlice", d, &m, static_cast<void*>(nullptr), 0u), nullptr); },
         "glm::mat4 const & type is null"},
        {"RenderSlice's first matrix",
         [&] { EXPECT_EQ(Call<void*>("CSharp_OctreeDriver_RenderSlice", d, static_cast<void*>(nullptr), &m, 0u), nullptr); },
         "glm::mat4 const & type is null"},
        {"SetRoi's maximum", [&] { Call<void>("CSharp_OctreeDriver_SetRoi", d, &v, static_cast<void*>(nullptr)); },
         "Attempt to dereference null glm::vec3"},
        {"DownSampleMaskBlocks' set",
         [&] { Call<void>("CSharp_OctreeDriver_DownSampleMaskBlocks", d, static_cast<void*>(nullptr), 1u); },
         "Attempt to dereference null std::unordered_set< int >"},
        {"SetOrthogonalPatches' position",
         [&] { Call<void>("CSharp_OctreeDriver_SetOrthogonalPatches", d, static_cast<void*>(nullptr), static_cast<void*>(nullptr), 1.0f); },
         "glm::vec3 const & type is null"},
        {"SetOrthogonalPatches' transform",
         [&] { Call<void>("CSharp_OctreeDriver_SetOrthogonalPatches", d, &v, static_cast<void*>(nullptr), 1.0f); },
         "glm::mat4 const & type is null"},
        {"GetValueAtPosition's position",
         [&] { EXPECT_EQ(Call<uint32_t>("CSharp_OctreeDriver_GetValueAtPosition", d, 0, 0, static_cast<void*>(nullptr)), 0u); },
         "Attempt to dereference null glm::vec3"},
        {"Init's project",
         [&] { Call<void>("CSharp_OctreeDriver_Init", d, static_cast<void*>(nullptr), static_cast<void*>(nullptr), static_cast<void*>(nullptr), static_cast<void*>(nullptr), static_cast<void*>(nullptr), 0u); },
         "Attempt to dereference null ProjectIO::Project"},
        {"ReduceCacheByIDs' set", [&] { Call<void>("CSharp_OctreeDriver_ReduceCacheByIDs", d, static_cast<void*>(nullptr)); },
         "std::set< uint64_t > const & type is null"},
    };
    for (const auto& c : nulls)
    {
        SCOPED_TRACE(c.name);
        // Only() is asked after each call, so the record has to hold nothing from the row before.
        Recorded().Clear();
        c.call();
        const Raised raised = Recorded().Only();
        // The recorded kind is the base number of the argument exceptions plus the particular one,
        // which keeps a null argument apart from other kinds of exception.
        EXPECT_EQ(raised.kind, int(ArgumentBase) + int(ArgumentNull));
        // The text is compared whole, spaces included, so renaming a declared type in the bindings
        // shows up here.
        EXPECT_EQ(raised.message, c.message);
    }
    EXPECT_EQ(driver->GetFakeHeadPosition(), glm::vec3(0.0f));
    Call<void>("CSharp_delete_OctreeDriver", d);
}

// ---------------------------------------------------------------------------------------------
// Regions and masks.

TEST_F(CSharpAnnotations, RegionManagerShortFormsRecordsAndUndoPairs)
{
    void* rois = Call<void*>("CSharp_new_ROIManager", m_core, 0u);
    // The native view of the same manager. The checks below mostly compare an export's result with
    // the native call's on this one object.
    auto* manager = static_cast<ROIManager*>(rois);

    // The box's short form shows it, as the long form with true does.
    const glm::vec3 a(-1.0f, -2.0f, -3.0f), b(1.0f, 2.0f, 3.0f);
    // The box is first set hidden. Otherwise the flag that the short form is expected to raise
    // could already have been true.
    Call<void>("CSharp_ROIManager_SetRoiBB__SWIG_0", rois, &a, &b, 0u);
    EXPECT_FALSE(Call<bool>("CSharp_ROIManager_GetShowRoi", rois));
    Call<void>("CSharp_ROIManager_SetRoiBB__SWIG_1", rois, &a, &b);
    EXPECT_TRUE(Call<bool>("CSharp_ROIManager_GetShowRoi", rois));
    // These copies are compared at once and kept: the minimum is read again at the end of the test
    // to show that a refused box changed nothing.
    auto min = Owned<glm::vec3>(Call<void*>("CSharp_ROIManager_GetMin", rois));
    auto max = Owned<glm::vec3>(Call<void*>("CSharp_ROIManager_GetMax", rois));
    // Compared with the manager's own answer and not with the corners passed in, so the test
    // claims no more than that the export and the native getter agree.
    EXPECT_EQ(*min, manager->GetMin());
    EXPECT_EQ(*max, manager->GetMax());
    auto corners = Owned<std::vector<glm::vec3>>(Call<void*>("CSharp_ROIManager_GetRoiCorners", rois));
    EXPECT_EQ(*corners, manager->GetRoiCorners());
    auto edges = Owned<std::vector<std::pair<glm::vec3, glm::vec3>>>(Call<void*>("CSharp_ROIManager_GetRoiEdges", rois));
    // For the edges just the number is compared, not their end points.
    EXPECT_EQ(edges->size(), manager->GetRoiEdges().size());

    // The mask-saving short form is the long form with false; a region-less manager has nothing
    // to save either way, and says so without raising.
    Recorded().Clear();
    Call<void>("CSharp_ROIManager_SaveRoiMask__SWIG_1", rois);
    Call<void>("CSharp_ROIManager_SaveRoiMask__SWIG_0", rois, 0u);
    Call<void>("CSharp_ROIManager_SaveRoiMeta__SWIG_1", rois);
    EXPECT_TRUE(Recorded().raised.empty());

    // The menu flags and undo pairs round trip; the pair results are copies.
    std::pair<bool, bool> dirty(true, false);
    // The two flags differ, so an export that swapped them or copied one into both would be
    // caught.
    Call<void>("CSharp_ROIManager_SetAreMenusDirty", rois, &dirty);
    auto read = Owned<std::pair<bool, bool>>(Call<void*>("CSharp_ROIManager_GetAreMenusDirty", rois));
    EXPECT_EQ(*read, dirty);
    const glm::uvec2 undo(4, 9);
    Call<void>("CSharp_ROIManager_PushUndoIdPair", rois, &undo);
    // The count of one shows that the pair reached the manager, before the pop takes it off again.
    EXPECT_EQ(manager->GetUndoIdPairCount(), 1u);
    auto popped = Owned<glm::uvec2>(Call<void*>("CSharp_ROIManager_PopUndoIdPair", rois));
    EXPECT_EQ(*popped, undo);

    // Plain forwards read what was written.
    Call<void>("CSharp_ROIManager_SetMaskID", rois, uint16_t(65535));
    // 65535 is the largest 16-bit value; an id treated as signed on the way would come back as -1.
    EXPECT_EQ(Call<uint16_t>("CSharp_ROIManager_GetMaskID", rois), 65535);
    Call<void>("CSharp_ROIManager_SetMaskEditMode", rois, 2);
    EXPECT_EQ(Call<int>("CSharp_ROIManager_GetMaskEditMode", rois), 2);
    Call<void>("CSharp_ROIManager_SetNeedRunCountShader", rois);
    // The export returns the flag and clears it in the same call: the first call sees the request
    // made above, the second finds it gone.
    EXPECT_TRUE(Call<bool>("CSharp_ROIManager_ResetNeedRunCountShader", rois));
    EXPECT_FALSE(Call<bool>("CSharp_ROIManager_ResetNeedRunCountShader", rois));
    Call<void>("CSharp_ROIManager_HighlightCorner", rois, 5);
    EXPECT_EQ(Call<int>("CSharp_ROIManager_GetHighlightedCornerIndex", rois), 5);
    // The cast comes before the shift, so it is done in 64 bits: 3 << 30 is 3221225472, which is
    // more than a signed 32-bit integer can hold.
    EXPECT_EQ(*Text(Call<const char*>("CSharp_ROIManager_ConvertROIDataSizeToString", uint64_t(3) << 30)),
              ROIManager::ConvertROIDataSizeToString(uint64_t(3) << 30));
    auto regions = Owned<std::vector<ROIManager::RoiMeta>>(Call<void*>("CSharp_ROIManager_GetRoiList", rois));
    EXPECT_EQ(regions->size(), manager->GetRoiList().size());

    // A mask block id outside the tree's range is refused before the manager sees it.
    Recorded().Clear();
    // Both ends of the range are tried. Cut down to 32 bits, 1 << 40 would be 0, which is a valid
    // block id, so the refusal has to look at the whole 64-bit value. It is silent: no exception
    // is recorded.
    for (long long node : {-1LL, (1LL << 40)})
        Call<void>("CSharp_ROIManager_SaveMaskBlock", rois, node, 0u);
    EXPECT_TRUE(Recorded().raised.empty());

    // Null arguments, in the order of the checks.
    const glm::mat4 m(1.0f);
    // Serves as both box arguments of MeshToMask.
    std::pair<glm::vec3, glm::vec3> box(a, b);
    // The three MeshToMask rows supply one more valid argument each time, so the next check in
    // line is the one that fails: second box, matrix, renderer. In the last of them both trailing
    // handles are null and the renderer is the one reported. ThresholdMask is called without a
    // manager handle.
    const struct
    {
        const char* name;
        std::function<void()> call;
        const char* message;
    } nulls[] = {
        {"DragCorner", [&] { Call<void>("CSharp_ROIManager_DragCorner", rois, static_cast<void*>(nullptr)); },
         "Attempt to dereference null glm::vec3"},
        {"DragEdge", [&] { Call<void>("CSharp_ROIManager_DragEdge", rois, static_cast<void*>(nullptr)); },
         "Attempt to dereference null glm::vec3"},
        {"InjectDB", [&] { Call<void>("CSharp_ROIManager_InjectDB", rois, static_cast<void*>(nullptr)); },
         "Attempt to dereference null ProjectIO::DBAccessor"},
        {"MeshToMask's second box",
         [&] { Call<void>("CSharp_ROIManager_MeshToMask", rois, &box, static_cast<void*>(nullptr), &m, static_cast<void*>(nullptr), static_cast<void*>(nullptr)); },
         "Attempt to dereference null ROIManager::aabbf"},
        {"MeshToMask's matrix",
         [&] { Call<void>("CSharp_ROIManager_MeshToMask", rois, &box, &box, static_cast<void*>(nullptr), static_cast<void*>(nullptr), static_cast<void*>(nullptr)); },
         "Attempt to dereference null glm::mat4"},
        {"MeshToMask's renderer",
         [&] { Call<void>("CSharp_ROIManager_MeshToMask", rois, &box, &box, &m, static_cast<void*>(nullptr), static_cast<void*>(nullptr)); },
         "Attempt to dereference null ROIManager::dvrPtr"},
        {"PushUndoIdPair", [&] { Call<void>("CSharp_ROIManager_PushUndoIdPair", rois, static_cast<void*>(nullptr)); },
         "glm::uvec2 const & type is null"},
        {"SetAreMenusDirty", [&] { Call<void>("CSharp_ROIManager_SetAreMenusDirty", rois, static_cast<void*>(nullptr)); },
         "Attempt to dereference null std::pair< bool,bool >"},
        {"SetRoiBB__SWIG_1's second corner",
         [&] { Call<void>("CSharp_ROIManager_SetRoiBB__SWIG_1", rois, &a, static_cast<void*>(nullptr)); },
         "glm::vec3 const & type is null"},
        {"ThresholdMask's image",
         [&] { EXPECT_EQ(Call<void*>("CSharp_ROIManager_ThresholdMask", static_cast<void*>(nullptr), static_cast<void*>(nullptr), static_cast<void*>(nullptr)), nullptr); },
         "Attempt to dereference null Raster"},
    };
    for (const auto& c : nulls)
    {
        SCOPED_TRACE(c.name);
        Recorded().Clear();
        c.call();
        const Raised raised = Recorded().Only();
        EXPECT_EQ(raised.kind, int(ArgumentBase) + int(ArgumentNull));
        EXPECT_EQ(raised.message, c.message);
    }
    // The refused box left the region as it was.
    EXPECT_EQ(manager->GetMin(), *min);
    // The manager is deleted inside the test body, so the Core it was given, which goes in
    // TearDown, outlives it.
    Call<void>("CSharp_delete_ROIManager", rois);
}

// ---------------------------------------------------------------------------------------------
// Skeletons.

TEST_F(CSharpAnnotations, SkeletonsIngestedDumpedAndReadThroughTheExports)
{
    // The fixture keeps the project, so it outlives the accessor and the manager used here.
    ProjectIO::Project& project = NewProject();
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    void* swc = Call<void*>("CSharp_new_SWCManager");
    auto* manager = static_cast<SWCManager*>(swc);
    // The store has to be in place before the ingest, which writes the skeleton into it.
    Call<void>("CSharp_SWCManager_InjectDB", swc, &db);

    // A small tree in a file, ingested and read back.
    const auto file = m_folder.path / "tree.swc";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the ingest reads the file. A row holds id, type, x, y, z, radius and parent, with parent -1
    // for a root: the three rows form the chain 1, 2, 3.
    std::ofstream(file) << "# a small tree\n1 1 0 0 0 1.5 -1\n2 3 1 0 0 1 1\n3 3 2 1 0 0.5 2\n";
    std::vector<std::filesystem::path> files = {file};
    // A default frame, used for the ingest and again for the dump, so both directions are handled
    // alike.
    ProjectIO::CoordinateFrame frame;
    // Fatal on failure, as the checks that follow need the three nodes in the store.
    ASSERT_TRUE(Call<bool>("CSharp_SWCManager_IngestSWCs", swc, &files, "default", &frame));
    // The ingest replaces the stored skeleton; the manager shows it once loaded from the store.
    Call<void>("CSharp_SWCManager_InjectDB", swc, &db);
    ASSERT_EQ(manager->GetGraph().vertices.size(), 3u);

    // The vertex query's short form reads from the skeleton, as the long form with true does.
    for (int64_t id : {int64_t(1), int64_t(2), int64_t(3)})
    {
        // The cast matters: int64_t is a long on some platforms, and Call takes its argument types
        // from what it is given, while the export expects a long long.
        auto shortForm = Owned<SkeletonPoint>(Call<void*>("CSharp_SWCManager_GetVertex__SWIG_1", swc, (long long)id));
        auto longForm = Owned<SkeletonPoint>(Call<void*>("CSharp_SWCManager_GetVertex__SWIG_0", swc, (long long)id, 1u));
        EXPECT_EQ(shortForm->radius, longForm->radius) << id;
        EXPECT_EQ(shortForm->position, longForm->position) << id;
    }
    // In the file's coordinates this point is 0.1 from node 2 and 0.9 from node 1, so there is no
    // tie. Just the agreement of the two forms is checked, not which node they find.
    const glm::vec3 near(0.9f, 0.0f, 0.0f);
    auto nearest = Owned<NearestNode>(Call<void*>("CSharp_SWCManager_GetNearestPoint__SWIG_1", swc, &near));
    auto nearestLong = Owned<NearestNode>(Call<void*>("CSharp_SWCManager_GetNearestPoint__SWIG_0", swc, &near, 1u));
    EXPECT_EQ(nearest->id, nearestLong->id);

    // A node inserted through the export gets a new 64-bit id and is counted.
    const glm::vec3 where(5.0f, 5.0f, 5.0f);
    const long long added = Call<long long>("CSharp_SWCManager_InsertPoint", swc, &where, 0.5f, 3);
    // The ingested ids end at 3, so a greater one cannot clash with them.
    EXPECT_GT(added, 3);
    EXPECT_EQ(manager->GetGraph().vertices.size(), 4u);
    // Deleting by the id just returned brings the graph back to three nodes, the number that the
    // dump and the walk below count on.
    Call<void>("CSharp_SWCManager_DeletePoint", swc, added);
    EXPECT_EQ(manager->GetGraph().vertices.size(), 3u);

    // Dumped as SWC and read again by the parser export.
    const auto dumped = m_folder.path / "out.swc";
    // Fatal on failure, since there would be no file to search for below.
    ASSERT_TRUE(Call<bool>("CSharp_SWCManager_DumpSWC", swc, &dumped, &frame, "default"));
    bool found = false;
    // The dump is looked up by its extension and not by the path passed in, so the test does not
    // depend on the exact file name written. The ingested file is left out, or it would be taken
    // for the dump. The iterator does not go down into the project's own folder.
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.path))
        if (entry.path().extension() == ".swc" && entry.path() != file)
        {
            // A fresh parser and graph for each file, so the three vertices counted can come from
            // that file alone.
            void* parser = Call<void*>("CSharp_new_Parser");
            void* graph = Call<void*>("CSharp_new_Graph");
            EXPECT_TRUE(Call<bool>("CSharp_Parser_ReadSWCFromFile", parser, entry.path().c_str(), graph));
            EXPECT_EQ(static_cast<SWCP::Graph*>(graph)->vertices.size(), 3u);
            Call<void>("CSharp_delete_Graph", graph);
            Call<void>("CSharp_delete_Parser", parser);
            found = true;
        }
    // Without this check the loop would pass unnoticed when no dump was written.
    EXPECT_TRUE(found);

    // The walk's visited marks cross as an ordered map and come back filled in.
    SWCP::Vertex root = manager->GetGraph().vertices.front();
    std::map<int64_t, bool> visited;
    // The walk starts at the root with -1 as the node it came from, the value the file gives for
    // "no parent". From there it has to reach the whole chain, so the map ends up with one entry
    // per node.
    Call<void>("CSharp_SWCManager_Dfs", swc, &root, &visited, (long long)-1);
    EXPECT_EQ(visited.size(), 3u);

    // The proofreading record's 64-bit fields and the vertex record's fields.
    void* vertex = Call<void*>("CSharp_new_Vertex__SWIG_1");
    Call<void>("CSharp_Vertex_id_set", vertex, (long long)(int64_t(1) << 40) + 3);
    // The value is larger than 32 bits hold: cut to its low half, (1 << 40) + 3 would come back as
    // 3.
    EXPECT_EQ(Call<long long>("CSharp_Vertex_id_get", vertex), (long long)(int64_t(1) << 40) + 3);
    // Any non-zero value has to count as true. The 2 shows this, since its lowest bit is 0.
    Call<void>("CSharp_Vertex_visited_set", vertex, 2u);
    EXPECT_TRUE(Call<bool>("CSharp_Vertex_visited_get", vertex));
    // A null record with a good value: the setter has to return without writing, and the test then
    // carries on.
    Call<void>("CSharp_Vertex_id_set", static_cast<void*>(nullptr), 5LL);
    Call<void>("CSharp_delete_Vertex", vertex);
    void* contracted = Call<void*>("CSharp_new_SWCManager_ContractedNode");
    Call<void>("CSharp_SWCManager_ContractedNode_parentNode_set", contracted, (long long)(int64_t(1) << 50));
    // Another value beyond 32 bits; its low half is 0, so a narrowed parent id would read as node
    // 0.
    EXPECT_EQ(Call<long long>("CSharp_SWCManager_ContractedNode_parentNode_get", contracted), (long long)(int64_t(1) << 50));
    Call<void>("CSharp_delete_SWCManager_ContractedNode", contracted);

    // The transform crosses as copies both ways.
    glm::mat4 transform(2.0f);
    // The local matrix is overwritten right after the call. The manager must still give the first
    // one, with 2 on its diagonal, which shows that it kept a copy and not the pointer.
    Call<void>("CSharp_SWCManager_SetTransform", swc, &transform);
    transform = glm::mat4(3.0f);
    auto stored = Owned<glm::mat4>(Call<void*>("CSharp_SWCManager_GetTransform", swc));
    EXPECT_EQ(*stored, glm::mat4(2.0f));

    // Null arguments: only the first failing check speaks, the manager is not called.
    const std::vector<std::string> texts = {file.string()};
    std::vector<int64_t> picks;
    // The rows for one export walk through its checks: DumpSWC with everything null reports the
    // path, with a path the frame, and with both the name. The expected texts say
    // boost::filesystem::path though the handles passed are std::filesystem::path objects; the
    // comparison is by exact text, so the wording has to stay as the exports give it.
    const struct
    {
        const char* name;
        std::function<void()> call;
        const char* message;
    } nulls[] = {
        {"DumpSWC's path",
         [&] { EXPECT_FALSE(Call<bool>("CSharp_SWCManager_DumpSWC", swc, static_cast<void*>(nullptr), static_cast<void*>(nullptr), k_null)); },
         "boost::filesystem::path const & type is null"},
        {"DumpSWC's frame",
         [&] { EXPECT_FALSE(Call<bool>("CSharp_SWCManager_DumpSWC", swc, &dumped, static_cast<void*>(nullptr), k_null)); },
         "ProjectIO::CoordinateFrame const & type is null"},
        {"DumpSWC's name", [&] { EXPECT_FALSE(Call<bool>("CSharp_SWCManager_DumpSWC", swc, &dumped, &frame, k_null)); },
         "null string"},
        {"IngestSWCs' frame",
         [&] { EXPECT_FALSE(Call<bool>("CSharp_SWCManager_IngestSWCs", swc, &files, "default", static_cast<void*>(nullptr))); },
         "ProjectIO::CoordinateFrame const & type is null"},
        {"IngestSWCs' list",
         [&] { EXPECT_FALSE(Call<bool>("CSharp_SWCManager_IngestSWCs", swc, static_cast<void*>(nullptr), k_null, static_cast<void*>(nullptr))); },
         "std::vector< boost::filesystem::path > const & type is null"},
        {"IngestHOCs' name",
         [&] { EXPECT_FALSE(Call<bool>("CSharp_SWCManager_IngestHOCs", swc, &texts, k_null, &frame)); }, "null string"},
        {"IngestSWCFromVaa3D's extent",
         [&] { EXPECT_FALSE(Call<bool>("CSharp_SWCManager_IngestSWCFromVaa3D", swc, &dumped, static_cast<void*>(nullptr), "x")); },
         "Attempt to dereference null glm::vec3 const"},
        {"IngestSWCGraph's graph",
         [&] { EXPECT_FALSE(Call<bool>("CSharp_SWCManager_IngestSWCGraph", swc, static_cast<void*>(nullptr), &frame)); },
         "SWCP::Graph const & type is null"},
        {"Dfs' vertex",
         [&] { Call<void>("CSharp_SWCManager_Dfs", swc, static_cast<void*>(nullptr), &visited, 0LL); },
         "Attempt to dereference null SWCP::Vertex"},
        {"Dfs' marks", [&] { Call<void>("CSharp_SWCManager_Dfs", swc, &root, static_cast<void*>(nullptr), 0LL); },
         "std::map< int64_t,bool,std::less< int64_t > > & type is null"},
        {"ComputeShortestPath' picks",
         [&] { EXPECT_FALSE(Call<bool>("CSharp_SWCManager_ComputeShortestPath", swc, static_cast<void*>(nullptr), 0u, static_cast<void*>(nullptr))); },
         "std::vector< int64_t > const & type is null"},
        {"GetHelperNodeIndex' point",
         [&] { Call<long long>("CSharp_SWCManager_GetHelperNodeIndex", swc, static_cast<void*>(nullptr)); },
         "Attempt to dereference null point_t"},
        {"SetHelperNodes' list", [&] { Call<void>("CSharp_SWCManager_SetHelperNodes", swc, static_cast<void*>(nullptr)); },
         "pointVec & type is null"},
        {"InsertPoint's position",
         [&] { EXPECT_EQ(Call<long long>("CSharp_SWCManager_InsertPoint", swc, static_cast<void*>(nullptr), 1.0f, 0), 0); },
         "Attempt to dereference null glm::vec3"},
        {"SetTransform's matrix", [&] { Call<void>("CSharp_SWCManager_SetTransform", swc, static_cast<void*>(nullptr)); },
         "Attempt to dereference null glm::mat4 const"},
        {"InjectDB's accessor", [&] { Call<void>("CSharp_SWCManager_InjectDB", swc, static_cast<void*>(nullptr)); },
         "Attempt to dereference null ProjectIO::DBAccessor"},
        {"ImportDragAndDroppedMouseLightJSON's name",
         [&] { EXPECT_FALSE(Call<bool>("CSharp_SWCManager_ImportDragAndDroppedMouseLightJSON", swc, k_null)); },
         "null string"},
    };
    for (const auto& c : nulls)
    {
        SCOPED_TRACE(c.name);
        // As in the tests above, the record is cleared so that the message read back belongs to
        // this row.
        Recorded().Clear();
        c.call();
        const Raised raised = Recorded().Only();
        EXPECT_EQ(raised.kind, int(ArgumentBase) + int(ArgumentNull));
        EXPECT_EQ(raised.message, c.message);
    }
    // The refused InsertPoint and SetTransform calls left both the graph and the stored matrix as
    // they were.
    EXPECT_EQ(manager->GetGraph().vertices.size(), 3u);
    EXPECT_EQ(manager->GetTransform(), glm::mat4(2.0f));
    Call<void>("CSharp_delete_SWCManager", swc);
}

// ---------------------------------------------------------------------------------------------
// Counting points.

TEST_F(CSharpAnnotations, CountingPointsInsertedDumpedAndIngestedAgain)
{
    ProjectIO::Project& project = NewProject();
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    void* counts = Call<void*>("CSharp_new_CountingPointManager");
    // The Core and the store are both handed over before the first point is inserted.
    Call<void>("CSharp_CountingPointManager_InjectCore", counts, m_core);
    Call<void>("CSharp_CountingPointManager_InjectDB", counts, &db);

    // Colour 2 is used twice and colour 5 once, so the expected totals are 2, 1 and 3 altogether;
    // a mix-up of colours would change the count map.
    const struct
    {
        glm::vec3 position;
        int color;
    } points[] = {{{1, 2, 3}, 2}, {{4, 5, 6}, 5}, {{7, 8, 9}, 2}};
    for (const auto& point : points)
        Call<void>("CSharp_CountingPointManager_InsertPoint", counts, &point.position, point.color);
    EXPECT_EQ(Call<int>("CSharp_CountingPointManager_GetTotalCount", counts), 3);
    // The map is the caller's copy. Looking up a colour that is missing adds a zero to this copy
    // and leaves the manager alone, so the check fails on the number and does not disturb the
    // rest.
    auto map = Owned<std::map<int, int>>(Call<void*>("CSharp_CountingPointManager_GetCountMap", counts));
    EXPECT_EQ((*map)[2], 2);
    EXPECT_EQ((*map)[5], 1);
    auto list = Owned<std::vector<CountingPointManager::ColorPoint>>(
        Call<void*>("CSharp_CountingPointManager_GetCountPointList", counts));
    ASSERT_EQ(list->size(), 3u);
    // The probe is 0.1 from (4, 5, 6). That is the one point of colour 5, so the colour is enough
    // to tell which point was found.
    const glm::vec3 probe(4.1f, 5.0f, 6.0f);
    auto nearest = Owned<CountingPointManager::ColorPoint>(Call<void*>("CSharp_CountingPointManager_GetNearestPoint", counts, &probe));
    EXPECT_EQ(nearest->color, 5);

    // Dumped as CSV and JSON, erased, ingested again: the same counts per colour.
    ProjectIO::CoordinateFrame frame;
    const auto csv = m_folder.path / "points.csv";
    const auto json = m_folder.path / "points.json";
    // Both files are written before the first erase. A dump made later would hold points that had
    // already been through an ingest.
    ASSERT_TRUE(Call<bool>("CSharp_CountingPointManager_DumpCSV", counts, &csv, &frame));
    ASSERT_TRUE(Call<bool>("CSharp_CountingPointManager_DumpJSON", counts, &json, &frame));
    // Each round starts from no points. The total of 3 afterwards therefore comes from the file;
    // points left over would make it 6.
    for (const auto* file : {&csv, &json})
    {
        SCOPED_TRACE(file->string());
        Call<void>("CSharp_CountingPointManager_EraseAllPoints", counts);
        EXPECT_EQ(Call<int>("CSharp_CountingPointManager_GetTotalCount", counts), 0);
        // The pointer says which of the two files this is, and that picks the matching ingest
        // export.
        const char* ingest = file == &csv ? "CSharp_CountingPointManager_IngestCSV" : "CSharp_CountingPointManager_IngestJSON";
        // Fatal on failure: the counts below mean nothing if the file was not taken in.
        ASSERT_TRUE(Call<bool>(ingest, counts, file, &frame));
        EXPECT_EQ(Call<int>("CSharp_CountingPointManager_GetTotalCount", counts), 3);
        auto again = Owned<std::map<int, int>>(Call<void*>("CSharp_CountingPointManager_GetCountMap", counts));
        EXPECT_EQ((*again)[2], 2);
        EXPECT_EQ((*again)[5], 1);
    }

    // The menu flags' short forms mark both menus dirty, as the long form with (true, true).
    std::pair<bool, bool> clean(false, false), both(true, true);
    // Both setters have the same pair of forms, so one loop builds the four export names:
    // "SetShowCount" with "__SWIG_1" is the short form, with "__SWIG_0" the long one.
    for (const char* name : {"SetShowCount", "SetShowOutsideROI"})
    {
        SCOPED_TRACE(name);
        Call<void>("CSharp_CountingPointManager_SetAreMenusDirty", counts, &clean);
        Call<void>((std::string("CSharp_CountingPointManager_") + name + "__SWIG_1").c_str(), counts, 1u);
        auto shortForm = Owned<std::pair<bool, bool>>(Call<void*>("CSharp_CountingPointManager_GetAreMenusDirty", counts));
        // Cleared again between the two forms. Otherwise the flags raised by the short form would
        // still be up, and the long form would pass without doing anything.
        Call<void>("CSharp_CountingPointManager_SetAreMenusDirty", counts, &clean);
        Call<void>((std::string("CSharp_CountingPointManager_") + name + "__SWIG_0").c_str(), counts, 1u, &both);
        auto longForm = Owned<std::pair<bool, bool>>(Call<void*>("CSharp_CountingPointManager_GetAreMenusDirty", counts));
        EXPECT_EQ(*shortForm, *longForm);
        // The comparison above would also hold if neither form had touched the flags; this one
        // rules that out.
        EXPECT_EQ(*shortForm, both);
    }
    EXPECT_TRUE(Call<bool>("CSharp_CountingPointManager_GetShowCount", counts));

    // Erasing a proofread point says whether one went.
    glm::vec3 temp(3.0f, 3.0f, 3.0f);
    // The same position is erased twice below: the first call removes the point and gives true,
    // the second finds none and gives false.
    Call<void>("CSharp_CountingPointManager_AddTempPoint", counts, &temp);
    EXPECT_EQ(Call<uint32_t>("CSharp_CountingPointManager_GetTempPointCount", counts), 1u);
    EXPECT_TRUE(Call<bool>("CSharp_CountingPointManager_EraseProofPoint", counts, &temp, -1));
    EXPECT_FALSE(Call<bool>("CSharp_CountingPointManager_EraseProofPoint", counts, &temp, -1));

    // Null arguments.
    CountingPointManager::ColorPoint point;
    const struct
    {
        const char* name;
        std::function<void()> call;
        const char* message;
    } nulls[] = {
        {"InsertPoint", [&] { Call<void>("CSharp_CountingPointManager_InsertPoint", counts, static_cast<void*>(nullptr), 1); },
         "Attempt to dereference null glm::vec3"},
        {"AddTempPoint", [&] { Call<void>("CSharp_CountingPointManager_AddTempPoint", counts, static_cast<void*>(nullptr)); },
         "glm::vec3 & type is null"},
        {"ErasePoint", [&] { Call<void>("CSharp_CountingPointManager_ErasePoint", counts, static_cast<void*>(nullptr)); },
         "Attempt to dereference null CountingPointManager::ColorPoint"},
        {"ColorPointCompare's second",
         [&] { EXPECT_FALSE(Call<bool>("CSharp_CountingPointManager_ColorPointCompare", &point, static_cast<void*>(nullptr))); },
         "Attempt to dereference null CountingPointManager::ColorPoint"},
        {"DumpCSV's path",
         [&] { EXPECT_FALSE(Call<bool>("CSharp_CountingPointManager_DumpCSV", counts, static_cast<void*>(nullptr), static_cast<void*>(nullptr))); },
         "boost::filesystem::path const & type is null"},
        {"IngestJSON's frame",
         [&] { EXPECT_FALSE(Call<bool>("CSharp_CountingPointManager_IngestJSON", counts, &json, static_cast<void*>(nullptr))); },
         "ProjectIO::CoordinateFrame const & type is null"},
        {"IngestCSVFromVaa3D's size",
         [&] { EXPECT_FALSE(Call<bool>("CSharp_CountingPointManager_IngestCSVFromVaa3D", counts, &csv, static_cast<void*>(nullptr))); },
         "Attempt to dereference null glm::vec3 const"},
        {"InsertTempPoints' box",
         [&] {
             // An empty but valid list, so that the check on the first argument passes and the one
             // on the box is reached.
             std::vector<glm::vec3> none;
             Call<void>("CSharp_CountingPointManager_InsertTempPoints", counts, &none, static_cast<void*>(nullptr));
         },
         "std::pair< glm::vec3,glm::vec3 > const & type is null"},
        {"InjectDB", [&] { Call<void>("CSharp_CountingPointManager_InjectDB", counts, static_cast<void*>(nullptr)); },
         "Attempt to dereference null ProjectIO::DBAccessor"},
        {"SetShowCount's pair",
         [&] { Call<void>("CSharp_CountingPointManager_SetShowCount__SWIG_0", counts, 0u, static_cast<void*>(nullptr)); },
         "Attempt to dereference null std::pair< bool,bool >"},
    };
    for (const auto& c : nulls)
    {
        SCOPED_TRACE(c.name);
        Recorded().Clear();
        c.call();
        const Raised raised = Recorded().Only();
        EXPECT_EQ(raised.kind, int(ArgumentBase) + int(ArgumentNull));
        EXPECT_EQ(raised.message, c.message);
    }
    // Still the three points ingested last: the refused insert added none and the refused erase
    // removed none.
    EXPECT_EQ(Call<int>("CSharp_CountingPointManager_GetTotalCount", counts), 3);
    Call<void>("CSharp_delete_CountingPointManager", counts);
}

// The order of two points is the order of their colours alone; the colour names need no manager.
TEST_F(CSharpAnnotations, ColourPointOrderAndNamesNeedNoManager)
{
    // Equal colours must give false both ways, as sorting and ordered containers need a strict
    // order. The pair (-1, 0) shows that the comparison is signed: taken as unsigned, -1 would be
    // the largest value.
    const struct
    {
        int first, second;
        bool less;
    } cases[] = {{2, 5, true}, {5, 2, false}, {4, 4, false}, {-1, 0, true}};
    for (const auto& c : cases)
    {
        CountingPointManager::ColorPoint a, b;
        a.color = c.first;
        // Position and id are made larger in the first point for each case. An order that looked
        // at them would say "not less" for the colours 2 and 5, where true is expected.
        a.position = glm::vec3(9.0f);
        a.uniqueID = 100;
        b.color = c.second;
        b.uniqueID = 1;
        EXPECT_EQ(Call<bool>("CSharp_CountingPointManager_ColorPointCompare", &a, &b), c.less)
            << c.first << " " << c.second;
    }
    // The names are compared with the native table and not spelled out, so changing a name there
    // does not break this test.
    for (int id : {0, 1, 5})
        EXPECT_EQ(*Text(Call<const char*>("CSharp_CountingPointManager_GetColorNameByID", id)),
                  CountingPointManager::GetColorNameByID(id))
            << id;
}

// ---------------------------------------------------------------------------------------------
// Mask statistics.

// The short form is the long form with region 0; the status reads 0 before and after Clear,
// and polling it, the counts and Stop from another thread while the calculation runs is safe.
TEST_F(CSharpAnnotations, MaskStatisticsShortFormStatusAndConcurrentPolling)
{
    ProjectIO::Project& project = NewProject();
    void* stats = Call<void*>("CSharp_new_MaskStatsCalculator");
    // Status 0 is the idle state, read here before any project has been set.
    EXPECT_EQ(Call<int>("CSharp_MaskStatsCalculator_GetMaskStatisticsStatus", stats), 0);
    Call<void>("CSharp_MaskStatsCalculator_SetProject", stats, &project);

    // Whether the run succeeds on this new project is not asserted. The result and the status
    // after it are kept and compared with those of the long form.
    const bool shortForm = Call<bool>("CSharp_MaskStatsCalculator_Calculate__SWIG_1", stats, "default", 0u);
    const int shortStatus = Call<int>("CSharp_MaskStatsCalculator_GetMaskStatisticsStatus", stats);
    // Clear brings the calculator back to idle; without it the second calculation would be refused
    // for that reason and the two forms could not be compared.
    Call<void>("CSharp_MaskStatsCalculator_Clear", stats);
    EXPECT_EQ(Call<int>("CSharp_MaskStatsCalculator_GetMaskStatisticsStatus", stats), 0);
    const bool longForm = Call<bool>("CSharp_MaskStatsCalculator_Calculate__SWIG_0", stats, "default", 0u, 0);
    EXPECT_EQ(shortForm, longForm);
    EXPECT_EQ(shortStatus, Call<int>("CSharp_MaskStatsCalculator_GetMaskStatisticsStatus", stats));
    // Not idle: a second calculation is refused until Clear.
    if (shortStatus != 0)
    {
        EXPECT_FALSE(Call<bool>("CSharp_MaskStatsCalculator_Calculate__SWIG_1", stats, "default", 0u));
    }

    const auto csv = m_folder.path / "stats.csv";
    // The result is ignored, since the run above may have been refused and left nothing to export.
    // The call still has to return normally.
    Call<bool>("CSharp_MaskStatsCalculator_ExportResultsToCSV", stats, csv.c_str());
    Recorded().Clear();
    EXPECT_FALSE(Call<bool>("CSharp_MaskStatsCalculator_ExportResultsToCSV", stats, k_null));
    EXPECT_EQ(Recorded().Only().message, "null string");
    Recorded().Clear();
    // The refused call does not reach the calculator, so the project set earlier stays in use for
    // the loop below.
    Call<void>("CSharp_MaskStatsCalculator_SetProject", stats, static_cast<void*>(nullptr));
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null ProjectIO::Project");

    // One thread calculates again and again; another polls and stops.
    std::atomic<bool> done{false};
    // Runs beside the calculating loop until the flag is raised. The failures inside are EXPECTs:
    // an ASSERT would merely leave the lambda, while the main thread went on.
    std::thread poller([&] {
        while (!done.load())
        {
            const int status = Call<int>("CSharp_MaskStatsCalculator_GetMaskStatisticsStatus", stats);
            EXPECT_GE(status, 0);
            EXPECT_LE(status, 3);
            EXPECT_LE(Call<uint64_t>("CSharp_MaskStatsCalculator_GetNumVoxelsProcessed", stats),
                      std::max<uint64_t>(Call<uint64_t>("CSharp_MaskStatsCalculator_GetTotalVoxelCount", stats),
                                         Call<uint64_t>("CSharp_MaskStatsCalculator_GetNumVoxelsProcessed", stats)));
            // Called on each round with no look at the status, so a stop may arrive while the
            // calculator is idle, running or done.
            Call<void>("CSharp_MaskStatsCalculator_Stop", stats);
        }
    });
    for (int i = 0; i < 50; ++i)
    {
        // A calculation is refused unless the calculator is idle. Without Clear in each round, at
        // most the first of the fifty could run.
        Call<void>("CSharp_MaskStatsCalculator_Clear", stats);
        Call<bool>("CSharp_MaskStatsCalculator_Calculate__SWIG_1", stats, "default", 0u);
    }
    done.store(true);
    // The poller uses the handle up to its last round, so it has to be finished before the
    // calculator is deleted. Destroying a thread that was not joined would also end the process.
    poller.join();
    Call<void>("CSharp_delete_MaskStatsCalculator", stats);
}

// The mask statistics record's vector field crosses as a value: a null one is refused even
// without a record.
TEST_F(CSharpAnnotations, MaskStatRecordFields)
{
    void* stat = Call<void*>("CSharp_new_MaskStat");
    // A count beyond 32 bits; its low half is 0, so a narrowed field would come back as 0.
    Call<void>("CSharp_MaskStat_voxelCount_set", stat, uint64_t(1) << 40);
    EXPECT_EQ(Call<uint64_t>("CSharp_MaskStat_voxelCount_get", stat), uint64_t(1) << 40);
    Call<void>("CSharp_MaskStat_varianceA_set", stat, 2.5);
    // 2.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(Call<double>("CSharp_MaskStat_varianceA_get", stat), 2.5);
    const glm::dvec3 sum(1.0, 2.0, 3.0);
    Call<void>("CSharp_MaskStat_voxelPositionsFromCenterSum_set", stat, &sum);
    auto copy = Owned<glm::dvec3>(Call<void*>("CSharp_MaskStat_voxelPositionsFromCenterSum_get", stat));
    EXPECT_EQ(*copy, sum);
    *copy = glm::dvec3(0.0);
    // Read a second time after the first result was set to zero. The record still holds the sum,
    // so the getter hands out a copy.
    auto again = Owned<glm::dvec3>(Call<void*>("CSharp_MaskStat_voxelPositionsFromCenterSum_get", stat));
    EXPECT_EQ(*again, sum);
    Recorded().Clear();
    // Both handles are null, and the message names the vector: the value is checked before the
    // record.
    Call<void>("CSharp_MaskStat_voxelPositionsFromCenterSum_set", static_cast<void*>(nullptr), static_cast<void*>(nullptr));
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null glm::dvec3");
    Call<void>("CSharp_delete_MaskStat", stat);
}

// ---------------------------------------------------------------------------------------------
// Traces and onion series.

TEST_F(CSharpAnnotations, TracesAndOnionSeriesAnswerEmptyAndShareTheirGrabHandle)
{
    void* traces = Call<void*>("CSharp_new_PointTraceManager");
    const glm::vec3 origin(0.0f);
    // With no traces, the nearest point is still an object that the caller owns, marked by frame
    // -1 and colour 7 in place of a real match.
    auto nearest = Owned<PointTraceManager::NearestPoint>(Call<void*>("CSharp_PointTraceManager_GetNearestPoint", traces, &origin));
    EXPECT_EQ(nearest->frame, -1);
    EXPECT_EQ(nearest->color, 7);
    // The frame crosses as a handle of the native integer.
    PointTraceManager::Trace::PointMap::key_type frame = 3;
    const glm::vec3 where(1.0f, 2.0f, 3.0f);
    Call<void>("CSharp_PointTraceManager_InsertPoint", traces, 2, &frame, &where);
    // The first member says whether the trace of that colour has a point in that frame; the
    // position is of use when it is true.
    auto at = Owned<std::pair<bool, glm::vec3>>(Call<void*>("CSharp_PointTraceManager_GetPositionAtFrame", traces, 2, &frame));
    EXPECT_TRUE(at->first);
    EXPECT_EQ(at->second, where);
    // Traces are indexed by colour, so the point inserted with colour 2 is looked for in entry 2,
    // through the native manager.
    EXPECT_EQ(static_cast<PointTraceManager*>(traces)->GetTraces()[2].pointMap.size(), 1u);
    // This export gives the manager's own array and no copy. It must not be wrapped in Owned, and
    // it goes away with the manager.
    EXPECT_EQ(Call<const void*>("CSharp_PointTraceManager_GetTraces", traces),
              static_cast<const void*>(static_cast<PointTraceManager*>(traces)->GetTraces().data()));
    Recorded().Clear();
    // Frame and position are both null; the frame comes first in the checks and is the one
    // reported.
    Call<void>("CSharp_PointTraceManager_InsertPoint", traces, 2, static_cast<void*>(nullptr), static_cast<void*>(nullptr));
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null PointTraceManager::Trace::PointMap::key_type");
    Call<void>("CSharp_delete_PointTraceManager", traces);

    // A series' grab handle read twice is one object with two more owners.
    auto handle = std::make_shared<InteractivePoint>();
    // The series is given a handle through the address of this pointer, so it has to be a real
    // shared pointer and not the bare object.
    std::shared_ptr<InteractivePoint> point = handle;
    const glm::vec3 position(0.5f);
    const glm::ivec3 colour(255, 0, 0);
    void* series = Call<void*>("CSharp_new_OnionTrackingManager_OnionPointSeries__SWIG_1", 4, &position, &colour, &point);
    // What the getter allocates is a shared pointer, not the object itself. Deleting the wrapper
    // therefore gives up one share of the object and does not destroy it.
    auto first = Owned<InteractiveObjectPtr>(Call<void*>("CSharp_OnionTrackingManager_OnionPointSeries_m_grabHandle_get", series));
    auto second = Owned<InteractiveObjectPtr>(Call<void*>("CSharp_OnionTrackingManager_OnionPointSeries_m_grabHandle_get", series));
    EXPECT_EQ(first->get(), second->get());
    // The comparison is made on the base type, because a pointer to a base part need not equal the
    // pointer to the whole object.
    EXPECT_EQ(first->get(), static_cast<InteractiveObject*>(handle.get()));
    Recorded().Clear();
    Call<void>("CSharp_OnionTrackingManager_OnionPointSeries_m_grabHandle_set", static_cast<void*>(nullptr), static_cast<void*>(nullptr));
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null InteractiveObjectPtr");
    // With a good handle and a null series, the setter has nothing to write to and has to return
    // quietly.
    Call<void>("CSharp_OnionTrackingManager_OnionPointSeries_m_grabHandle_set", static_cast<void*>(nullptr), first.get());
    Call<void>("CSharp_delete_OnionTrackingManager_OnionPointSeries", series);
    // The series is gone, but the share held here keeps the object alive.
    EXPECT_NE(first->get(), nullptr);

    // The onion colour table: unknown names and ids give 8 and the empty text.
    EXPECT_EQ(Call<int>("CSharp_GetOnionColorByName", "no such colour"), 8);
    // An id outside the table gives an empty text and not a null pointer: Text is dereferenced
    // here without a check.
    EXPECT_EQ(*Text(Call<const char*>("CSharp_GetOnionColorName", 1000)), "");
    EXPECT_EQ(Call<float>("CSharp_GetOnionPointRadius"), GetOnionPointRadius());
    // The value of colour 0 is looked up by value again and must lead back to 0, so the two
    // lookups undo each other for that entry.
    auto value = Owned<glm::ivec3>(Call<void*>("CSharp_GetOnionColorValue", 0));
    EXPECT_EQ(Call<int>("CSharp_GetOnionColorByValue", value.get()), 0);
}

// ---------------------------------------------------------------------------------------------
// A converted project: a tiny TIFF series converted through the exports and opened as the
// volume project of a Core, its managers reached from the project.

TEST_F(CSharpAnnotations, AConvertedProjectsManagersThroughTheExports)
{
    // The conversion runs through the exports as well, so the project opened below has gone the
    // whole way from image files to stored blocks.
    const std::string lvg = ConvertedProject("demo", glm::ivec3(16));

    void* project = Call<void*>("CSharp_new_VoxelProject", m_core, 0u);
    // The project is initialised first and opens its file after that.
    Call<void>("CSharp_VoxelProject_Init", project);
    Call<void>("CSharp_VoxelProject_OpenProjectFile__SWIG_0", project, lvg.c_str(), 0u, 0u);
    // Fatal on failure, since the rest of the test reaches into the managers and the octree of the
    // opened project.
    ASSERT_TRUE(static_cast<VoxelProject*>(project)->GetIsInitialised());

    // A counting point added and read back through the project's own manager.
    void* counts = Call<void*>("CSharp_BaseProject_GetCountingPointManager", project);
    ASSERT_NE(counts, nullptr);
    const glm::vec3 point(0.1f, 0.2f, 0.3f);
    // The managers reached from here on belong to the project. They are used through their handles
    // but neither wrapped in Owned nor deleted.
    Call<void>("CSharp_CountingPointManager_InsertPoint", counts, &point, 3);
    EXPECT_EQ(Call<int>("CSharp_CountingPointManager_GetTotalCount", counts), 1);
    auto list2 = Owned<std::vector<CountingPointManager::ColorPoint>>(Call<void*>("CSharp_CountingPointManager_GetCountPointList", counts));
    ASSERT_EQ(list2->size(), 1u);
    EXPECT_EQ((*list2)[0].color, 3);

    // The managers the project owns are the project's.
    auto* owner = static_cast<BaseProject*>(project);
    // Compared as pointers: the export has to hand out the very manager that the project owns, not
    // a new one or a copy.
    EXPECT_EQ(Call<void*>("CSharp_BaseProject_GetROIManager", project), owner->GetROIManager());
    EXPECT_EQ(Call<void*>("CSharp_BaseProject_GetSWCManager", project), owner->GetSWCManager());
    EXPECT_EQ(Call<void*>("CSharp_BaseProject_GetPointTraceManager", project), owner->GetPointTraceManager());

    // The project's driver: bound now, a histogram requested through the short form.
    void* octree = Call<void*>("CSharp_VoxelProject_GetOctree", project);
    ASSERT_NE(octree, nullptr);
    // Node 0 exists once the driver is bound. On the unbound driver in the first test the same
    // call gives null.
    EXPECT_NE(Call<void*>("CSharp_OctreeDriver_GetNodeByID", octree, 0), nullptr);
    Call<void>("CSharp_OctreeDriver_SetCreateHistogram__SWIG_2", octree, 1u);
    EXPECT_TRUE(static_cast<OctreeDriver*>(octree)->GetCreateHistogram());

    // Mask statistics over the project's file: idle, then a finished or refused run.
    void* stats = Call<void*>("CSharp_new_MaskStatsCalculator");
    ProjectIO::Project file = static_cast<VoxelProject*>(project)->GetProjectFile();
    // The calculator works on the file of the project that is still open, and it is deleted before
    // that project is.
    Call<void>("CSharp_MaskStatsCalculator_SetProject", stats, &file);
    EXPECT_EQ(Call<int>("CSharp_MaskStatsCalculator_GetMaskStatisticsStatus", stats), 0);
    Call<bool>("CSharp_MaskStatsCalculator_Calculate__SWIG_1", stats, "default", 0u);
    // Calculate does its work on the calling thread, so the running state, 1, must be over when it
    // returns. Whether the run was finished or refused is left open, as a project without masks
    // may give either.
    EXPECT_NE(Call<int>("CSharp_MaskStatsCalculator_GetMaskStatisticsStatus", stats), 1);
    Call<void>("CSharp_delete_MaskStatsCalculator", stats);

    // Deleting the project takes its managers and its octree with it, so the handles obtained
    // above are no longer valid. The Core follows in TearDown.
    Call<void>("CSharp_delete_VoxelProject", project);
}

// The front end's use of the calculator: a worker thread calculates over the whole volume
// while the front end polls the status and the counts, stops the run at some moment, and
// deletes the calculator once the worker has returned. Whenever the stop lands (before the
// walk begins, during it, or after it), the calculator ends stopped, and a run that says true
// has visited every voxel.
TEST_F(CSharpAnnotations, MaskStatisticsStartPollStopAndDeleteWhileTheWorkerRuns)
{
    // 64 along each axis makes 262144 voxels, which gives the run a chance to be caught part way
    // by the polling thread.
    const glm::ivec3 size(64);
    ConvertedProject("stress", size);
    ProjectIO::Project file = ProjectIO::OpenProject(m_folder.path / "stress");
    const uint64_t total = uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z);
    enum StopAt { Never, AtOnce, OnProgress };
    // The two stopping modes come up three times each because the moment at which a stop lands
    // depends on thread scheduling. Each round uses a calculator of its own, so nothing carries
    // over from a stopped run.
    for (StopAt when : {Never, AtOnce, OnProgress, AtOnce, OnProgress, AtOnce, OnProgress})
    {
        SCOPED_TRACE(int(when));
        void* stats = Call<void*>("CSharp_new_MaskStatsCalculator");
        Call<void>("CSharp_MaskStatsCalculator_SetProject", stats, &file);
        // -1 means that the worker has not returned yet; afterwards it holds 0 or 1. It is atomic
        // because the worker writes it while this thread polls.
        std::atomic<int> result{-1};
        // The lambda uses the handle and the result by reference, so neither may go away before
        // the join below.
        std::thread worker([&] { result = Call<bool>("CSharp_MaskStatsCalculator_Calculate__SWIG_0", stats, "", 1u, 0); });
        // For AtOnce the stop is sent right after the thread is created, so it may well arrive
        // before Calculate has been entered. It has to count even then.
        bool stopped = when == AtOnce;
        if (stopped)
            Call<void>("CSharp_MaskStatsCalculator_Stop", stats);
        uint64_t seen = 0;
        while (result.load() < 0)
        {
            const int status = Call<int>("CSharp_MaskStatsCalculator_GetMaskStatisticsStatus", stats);
            EXPECT_GE(status, 0);
            EXPECT_LE(status, 3);
            const uint64_t processed = Call<uint64_t>("CSharp_MaskStatsCalculator_GetNumVoxelsProcessed", stats);
            // No Clear happens during a round, so the count of one run can only grow; each reading
            // is held against the one before.
            EXPECT_GE(processed, seen) << "progress never goes back";
            EXPECT_LE(processed, total);
            seen = processed;
            // Sent at most once, and not before a poll has seen some progress, so that the stop
            // falls inside the walk when the timing allows.
            if (when == OnProgress && processed > 0 && !stopped)
            {
                Call<void>("CSharp_MaskStatsCalculator_Stop", stats);
                stopped = true;
            }
            // Gives up the processor between polls, so this busy loop does not hold back the
            // worker on a machine with few cores.
            std::this_thread::yield();
        }
        // After the join the worker no longer changes the counts or the status, so the values read
        // next are final.
        worker.join();
        const uint64_t processed = Call<uint64_t>("CSharp_MaskStatsCalculator_GetNumVoxelsProcessed", stats);
        const int status = Call<int>("CSharp_MaskStatsCalculator_GetMaskStatisticsStatus", stats);
        // (A poll that saw no progress before the run ended did not stop it.)
        if (!stopped)
        {
            // A run left alone has to succeed, end in state 2 and have the whole 262144 voxels as
            // its total.
            EXPECT_EQ(result.load(), 1);
            EXPECT_EQ(status, 2);
            EXPECT_EQ(Call<uint64_t>("CSharp_MaskStatsCalculator_GetTotalVoxelCount", stats), total);
        }
        else
            EXPECT_EQ(status, 3) << "a stop is never lost";
        // Result and status are judged apart. A stop that lands after the last voxel gives status
        // 3 with a result of true, and then the count must be full; a result of false must go with
        // an incomplete count.
        if (result.load() == 1)
            EXPECT_EQ(processed, total);
        else
            EXPECT_LT(processed, total);
        // Safe at this point because the worker has been joined; earlier, it could still have been
        // inside Calculate.
        Call<void>("CSharp_delete_MaskStatsCalculator", stats);
    }
}

// ---------------------------------------------------------------------------------------------
// Decorations.

TEST_F(CSharpAnnotations, DecorationsPushedSelectedAndDeleted)
{
    void* decorations = Call<void*>("CSharp_new_DecoratorToolManager");
    auto* manager = static_cast<DecoratorToolManager*>(decorations);
    const glm::vec4 tail(0, 0, 0, 1), head(1, 0, 0, 1);
    const glm::ivec4 colour(10, 20, 30, 255);
    Call<void>("CSharp_DecoratorToolManager_PushArrow", decorations, &tail, &head, 0.1f, &colour);
    Call<void>("CSharp_DecoratorToolManager_PushBox", decorations, &tail, &head, 0.05f, &colour);
    // A copy of the list, taken while the arrow exists. It outlives the deletion further down and
    // supplies the arrow record for the field checks.
    auto arrows = Owned<std::vector<DecoratorToolManager::Arrow>>(Call<void*>("CSharp_DecoratorToolManager_GetArrowContainer", decorations));
    ASSERT_EQ(arrows->size(), 1u);
    EXPECT_EQ(manager->GetBoxContainer().size(), 1u);

    // A point on the shaft selects the arrow; the selected arrows go, the box stays.
    const glm::vec4 onShaft(0.5f, 0.0f, 0.0f, 1.0f);
    // The point is half way between the tail at x = 0 and the head at x = 1, clear of both ends.
    Call<void>("CSharp_DecoratorToolManager_SelectArrow", decorations, &onShaft);
    // Read from the manager, because the list copied earlier does not follow later changes.
    EXPECT_TRUE(manager->GetArrowContainer()[0].isSelected);
    Call<void>("CSharp_DecoratorToolManager_DeleteSelectedArrows", decorations);
    EXPECT_TRUE(manager->GetArrowContainer().empty());
    // Deleting arrows must leave the other kinds of decoration alone, which is why a box was
    // pushed as well.
    EXPECT_EQ(manager->GetBoxContainer().size(), 1u);

    // The record's colour is a copy, its threshold pair the record's own.
    void* arrow = &(*arrows)[0];
    auto copy = Owned<glm::ivec4>(Call<void*>("CSharp_DecoratorToolManager_Arrow_color_get", arrow));
    *copy = glm::ivec4(0);
    EXPECT_EQ((*arrows)[0].color, colour);
    // This getter points into the record itself, so the write on the next line changes the arrow.
    // The pointer belongs to the record and must not be freed, unlike the colour's copy above.
    auto* along = Call<glm::vec2*>("CSharp_DecoratorToolManager_Arrow_threshold_along_get", arrow);
    along->y = 0.5f;
    EXPECT_EQ((*arrows)[0].threshold_along.y, 0.5f);

    // A null head is refused before the colour is looked at; nothing is added.
    Recorded().Clear();
    Call<void>("CSharp_DecoratorToolManager_PushArrow", decorations, &tail, static_cast<void*>(nullptr), 0.1f, static_cast<void*>(nullptr));
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null glm::vec4");
    Recorded().Clear();
    // With a good head the next check is reached, and the message now names the colour's type.
    Call<void>("CSharp_DecoratorToolManager_PushArrow", decorations, &tail, &head, 0.1f, static_cast<void*>(nullptr));
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null glm::ivec4");
    // The one arrow was deleted earlier, so an empty container shows that neither refused push
    // added anything.
    EXPECT_TRUE(manager->GetArrowContainer().empty());
    Call<void>("CSharp_delete_DecoratorToolManager", decorations);
}

// The decorations' corner and end vectors are values: a read is a copy the caller owns, a write
// copies the given vector in, and a null vector is refused before the record is looked at.
TEST_F(CSharpAnnotations, DecorationVectorsCrossAsCopies)
{
    // The braces set the members to zero, so a value found later was put there by a setter.
    DecoratorToolManager::Arrow arrow{};
    DecoratorToolManager::Box box{};
    // Ties an export's name stem to the record passed as its handle and to the native member it
    // should touch, so each field goes through the same checks.
    struct Field
    {
        const char* name;
        void* record;
        glm::vec4* member;
    };
    const Field fields[] = {{"DecoratorToolManager_Arrow_a", &arrow, &arrow.a},
                            {"DecoratorToolManager_Arrow_b", &arrow, &arrow.b},
                            {"DecoratorToolManager_Box_min", &box, &box.min},
                            {"DecoratorToolManager_Box_max", &box, &box.max}};
    float n = 1.0f;
    for (const Field& f : fields)
    {
        // The stem is completed for each direction: "DecoratorToolManager_Box_min" becomes
        // CSharp_DecoratorToolManager_Box_min_get and its _set counterpart.
        const std::string get = std::string("CSharp_") + f.name + "_get", set = std::string("CSharp_") + f.name + "_set";
        // Each field gets four numbers of its own: 1 to 4 for the first, 5 to 8 for the second, up
        // to 16. A setter that wrote the wrong member, or mixed up the components, would not
        // match.
        const glm::vec4 value(n, n + 1, n + 2, n + 3);
        n += 4.0f;
        Call<void>(set.c_str(), f.record, &value);
        EXPECT_EQ(*f.member, value) << f.name;
        auto copy = Owned<glm::vec4>(Call<void*>(get.c_str(), f.record));
        // Different storage shows that the getter made a copy; the change to that copy below must
        // then leave the record as it was.
        EXPECT_NE(static_cast<void*>(copy.get()), static_cast<void*>(f.member)) << f.name;
        EXPECT_EQ(*copy, value) << f.name;
        *copy = glm::vec4(-1.0f);
        EXPECT_EQ(*f.member, value) << f.name;
        Recorded().Clear();
        // With both handles null the vector is the one reported, so it is checked ahead of the
        // record.
        Call<void>(set.c_str(), static_cast<void*>(nullptr), static_cast<void*>(nullptr));
        EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null glm::vec4") << f.name;
        Recorded().Clear();
        // Now the record is good and just the vector is null. The refusal must not have cleared or
        // half written the field, which the last check of the loop looks at.
        Call<void>(set.c_str(), f.record, static_cast<void*>(nullptr));
        EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null glm::vec4") << f.name;
        EXPECT_EQ(*f.member, value) << f.name;
    }
}

// ---------------------------------------------------------------------------------------------
// The project's own exports: flags, placement, bounding box, the conversions and the virtual
// operations reached through the plain project's names.

TEST_F(CSharpAnnotations, ProjectFlagsPlacementAndConversions)
{
    // The project is made but no file is opened: the flags, names and placement tested here do not
    // need one.
    void* project = Call<void*>("CSharp_new_VoxelProject", m_core, 0u);
    // The cast goes by way of VoxelProject, so the compiler can adjust the pointer to the base
    // part. A void pointer cast straight to the base would keep its value unadjusted.
    auto* base = static_cast<BaseProject*>(static_cast<VoxelProject*>(project));
    // The BaseProject exports are given this handle, while the delete export at the end gets the
    // original one.
    void* asBase = base;

    // Conversions: null for null, the volume project itself, and no sparse form.
    EXPECT_EQ(Call<void*>("CSharp_BaseProject_ToVoxelProject", static_cast<void*>(nullptr)), nullptr);
    EXPECT_EQ(Call<void*>("CSharp_BaseProject_ToSparseVoxelProject", static_cast<void*>(nullptr)), nullptr);
    EXPECT_EQ(Call<void*>("CSharp_BaseProject_ToVoxelProject", asBase), project);
    // The expected value is taken from the native conversion of the same project.
    EXPECT_EQ(Call<void*>("CSharp_BaseProject_ToSparseVoxelProject", asBase), BaseProject::ToSparseVoxelProject(base));
    EXPECT_EQ(Call<bool>("CSharp_BaseProject_GetIsAttached", asBase), base->GetIsAttached());

    // The virtual operations answer as the volume project does.
    EXPECT_EQ(Call<int>("CSharp_BaseProject_GetType", asBase), int(BaseProject::TYPE_VOXEL));
    EXPECT_EQ(*Text(Call<const char*>("CSharp_BaseProject_GetProjectUnit", asBase)), base->GetProjectUnit());

    // Flags set and read back.
    struct Flag
    {
        const char* set;
        const char* get;
        // Reads the flag natively. Without it, a setter and a getter that were wrong in the same
        // way would cancel out and pass.
        std::function<bool()> engine;
    };
    const Flag flags[] = {
        {"CSharp_BaseProject_SetMoveMeshOnly", "CSharp_BaseProject_GetMoveMeshOnly", [&] { return base->GetMoveMeshOnly(); }},
        {"CSharp_BaseProject_SetRotateZ", "CSharp_BaseProject_GetRotateZ", [&] { return base->GetRotateZ(); }},
        {"CSharp_BaseProject_SetIsTransformationDirty", "CSharp_BaseProject_GetIsTransformationDirty",
         [&] { return base->GetTransformationChanged(); }},
    };
    for (const Flag& f : flags)
        for (bool on : {true, false})
        {
            Call<void>(f.set, asBase, unsigned(on));
            EXPECT_EQ(f.engine(), on) << f.set;
            EXPECT_EQ(Call<bool>(f.get, asBase), on) << f.get;
        }
    Call<void>("CSharp_BaseProject_SetRotateX", asBase, 1u);
    Call<void>("CSharp_BaseProject_SetRotateY", asBase, 1u);
    EXPECT_TRUE(base->GetRotateX() && base->GetRotateY());

    Call<void>("CSharp_BaseProject_SetProjectName", asBase, "renamed");
    EXPECT_EQ(*Text(Call<const char*>("CSharp_BaseProject_GetProjectName", asBase)), "renamed");

    // The default placement: a uniform scale is three equal factors, a per-axis one is kept.
    Call<void>("CSharp_BaseProject_SetProjectDefaultScale__SWIG_0", asBase, 2.0f);
    EXPECT_EQ(base->GetProjectDefaultScale(), glm::vec3(2.0f));
    // The three factors differ, so a scale that was averaged or had its axes swapped would show
    // up.
    const glm::vec3 scale(1.0f, 2.0f, 3.0f), position(0.5f, 0.25f, 0.0f);
    Call<void>("CSharp_BaseProject_SetProjectDefaultScale__SWIG_1", asBase, &scale);
    EXPECT_EQ(base->GetProjectDefaultScale(), scale);
    Call<void>("CSharp_BaseProject_SetProjectDefaultPosition", asBase, &position);
    EXPECT_EQ(base->GetProjectDefaultPosition(), position);
    const glm::quat rotation = glm::angleAxis(0.5f, glm::vec3(0.0f, 1.0f, 0.0f));
    Call<void>("CSharp_BaseProject_SetProjectDefaultRotation", asBase, &rotation);
    // Exact equality is fair here: the quaternion is expected to be stored as given, not computed
    // anew.
    EXPECT_EQ(base->GetProjectDefaultRotation(), rotation);

    // The frustum and the projection (a copy).
    const glm::mat4 orientation = glm::mat4(2.0f);
    Call<void>("CSharp_BaseProject_SetFrustum", asBase, &position, &orientation);
    EXPECT_TRUE(base->HasFrustum());
    // The matrix is not a real orientation but has 2 on its diagonal, which makes it easy to tell
    // from an identity default.
    EXPECT_EQ(base->GetFrustumMatrix(), orientation);
    auto projection = Owned<glm::mat4>(Call<void*>("CSharp_BaseProject_GetProjection", asBase));
    EXPECT_EQ(*projection, base->GetProjection());
    // Equal content in different storage: the front end gets a projection of its own, which it can
    // free without touching the project's.
    EXPECT_NE(static_cast<const void*>(projection.get()), static_cast<const void*>(&base->GetProjection()));

    // The short bounding-box form shows the box in the resting colour.
    Call<void>("CSharp_BaseProject_SetBoundingBoxEnabled__SWIG_1", asBase, 1u);
    EXPECT_TRUE(base->GetBoundingBoxEnabled());
    EXPECT_EQ(base->GetBoundingBoxColor(), glm::ivec4(76, 157, 189, 100));
    const glm::ivec4 red(255, 0, 0, 255);
    Call<void>("CSharp_BaseProject_SetBoundingBoxEnabled__SWIG_0", asBase, 1u, &red);
    // The long form replaces the resting colour. This red is also the value that the refused call
    // further down must leave in place.
    EXPECT_EQ(base->GetBoundingBoxColor(), red);
    Call<void>("CSharp_BaseProject_FadeBoundingBox", asBase);
    EXPECT_TRUE(base->GetBoundingBoxFading());
    Call<void>("CSharp_BaseProject_StopFadingBoundingBox", asBase);
    EXPECT_FALSE(base->GetBoundingBoxFading());

    // Null arguments: the message of each, and nothing changed.
    const glm::vec4 plane(0.0f, 0.0f, 1.0f, 0.0f);
    // The rows have no names, so when one fails, the two messages printed are what there is to
    // find it by.
    struct Null
    {
        std::function<void()> call;
        const char* message;
    };
    // k_null stands for any missing handle here, whatever type the parameter has. For calls with
    // two object arguments, such as SetFrustum, there is a row for each, with the other one valid.
    const Null nulls[] = {
        {[&] { Call<void>("CSharp_BaseProject_SetFrustum", asBase, k_null, &orientation); }, "glm::vec3 const & type is null"},
        {[&] { Call<void>("CSharp_BaseProject_SetFrustum", asBase, &position, k_null); }, "glm::mat4 const & type is null"},
        {[&] { Call<void>("CSharp_BaseProject_SetProjectDefaultPosition", asBase, k_null); }, "glm::vec3 const & type is null"},
        {[&] { Call<void>("CSharp_BaseProject_SetProjectDefaultScale__SWIG_1", asBase, k_null); }, "glm::vec3 const & type is null"},
        {[&] { Call<void>("CSharp_BaseProject_SetProjectDefaultRotation", asBase, k_null); }, "glm::quat const & type is null"},
        {[&] { Call<void>("CSharp_BaseProject_SetBoundingBoxEnabled__SWIG_0", asBase, 1u, k_null); },
         "Attempt to dereference null glm::ivec4"},
        {[&] { Call<void>("CSharp_BaseProject_SetCutPlaneObject__SWIG_0", asBase, k_null, 1u); }, "glm::vec4 const & type is null"},
        {[&] { Call<void>("CSharp_BaseProject_SetCutPlaneObject__SWIG_1", asBase, k_null); }, "glm::vec4 const & type is null"},
        {[&] { Call<void>("CSharp_BaseProject_SetSlab__SWIG_0", asBase, k_null, &plane, 1u); }, "glm::vec4 const & type is null"},
        {[&] { Call<void>("CSharp_BaseProject_SetSlab__SWIG_1", asBase, &plane, k_null); }, "glm::vec4 const & type is null"},
        {[&] { Call<void>("CSharp_BaseProject_SetProjectName", asBase, k_null); }, "null string"},
    };
    for (const Null& n : nulls)
    {
        Recorded().Clear();
        n.call();
        EXPECT_EQ(Recorded().Only().message, n.message);
    }
    // The values set earlier are read natively once more. None of them is a default, so a refused
    // setter that had reset its field would be noticed.
    EXPECT_EQ(base->GetProjectDefaultScale(), scale);
    EXPECT_EQ(base->GetProjectDefaultPosition(), position);
    EXPECT_EQ(base->GetBoundingBoxColor(), red);
    EXPECT_EQ(base->GetProjectName(), "renamed");
    Call<void>("CSharp_delete_VoxelProject", project);
}

// ---------------------------------------------------------------------------------------------
// The palette tables, the onion series' menu flags and a trace's point map.

TEST_F(CSharpAnnotations, PaletteTablesAreTheProcessWideOnes)
{
    // Pairs an export with the native table it should expose. The engine's getters return
    // references, so their addresses can be compared with the handles.
    struct Table
    {
        const char* name;
        const void* engine;
    };
    const Table tables[] = {{"CSharp_GetPalettes", &RenderSchemes::GetPalettes()},
                            {"CSharp_GetOldPalettes", &RenderSchemes::GetOldPalettes()},
                            {"CSharp_GetPaletteRaster", &RenderSchemes::GetPaletteRaster()}};
    for (const Table& t : tables)
    {
        EXPECT_EQ(Call<const void*>(t.name), t.engine) << t.name;
        // Two calls in a row give the same pointer: nothing is allocated per call, and the caller
        // has nothing to free.
        EXPECT_EQ(Call<const void*>(t.name), Call<const void*>(t.name)) << t.name;
    }
    // An entry made through the engine is seen through the handle.
    RenderSchemes::GetOldPalettes()[4242] = "testing";
    auto* old = Call<std::map<int, std::string>*>("CSharp_GetOldPalettes");
    // Uses at() and not the index operator, which would add an empty entry to the shared table
    // when the key is missing.
    EXPECT_EQ(old->at(4242), "testing");
    // The table lasts as long as the process, so the test entry has to be taken out again or later
    // tests would see it.
    RenderSchemes::GetOldPalettes().erase(4242);
}

TEST_F(CSharpAnnotations, OnionMenuFlagsAndTracePointMaps)
{
    void* onion = Call<void*>("CSharp_new_OnionTrackingManager");
    // The first two pairs have differing members, which would expose a swap. The last one leaves
    // both flags down, the state that the refused call below is checked against.
    for (const std::pair<bool, bool>& flags : {std::pair<bool, bool>{false, true}, {true, false}, {false, false}})
    {
        Call<void>("CSharp_OnionTrackingManager_SetAreMenusDirty", onion, &flags);
        auto read = Owned<std::pair<bool, bool>>(Call<void*>("CSharp_OnionTrackingManager_GetAreMenusDirty", onion));
        EXPECT_EQ(*read, flags);
    }
    Recorded().Clear();
    Call<void>("CSharp_OnionTrackingManager_SetAreMenusDirty", onion, k_null);
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null std::pair< bool,bool >");
    EXPECT_EQ(static_cast<OnionTrackingManager*>(onion)->GetAreMenusDirty(), (std::pair<bool, bool>{false, false}));
    Call<void>("CSharp_delete_OnionTrackingManager", onion);

    // A trace's map: replaced by a copy, unchanged when given itself or a null trace.
    void* trace = Call<void*>("CSharp_new_PointTraceManager_Trace");
    auto* record = static_cast<PointTraceManager::Trace*>(trace);
    // Two entries with different frames and positions, so the comparison after the set covers keys
    // as well as values.
    PointTraceManager::Trace::PointMap given{{1, glm::vec3(1.0f)}, {5, glm::vec3(5.0f)}};
    Call<void>("CSharp_PointTraceManager_Trace_pointMap_set", trace, &given);
    EXPECT_EQ(record->pointMap, given);
    given.clear();
    // The source map was emptied after the call; the trace still has its two entries, so it holds
    // a copy.
    EXPECT_EQ(record->pointMap.size(), 2u);
    // The map is assigned to itself. A setter that emptied the target before copying would lose
    // both entries here.
    Call<void>("CSharp_PointTraceManager_Trace_pointMap_set", trace, &record->pointMap);
    EXPECT_EQ(record->pointMap.size(), 2u);
    // A null trace has nowhere to store the map, so the call has to return without effect.
    Call<void>("CSharp_PointTraceManager_Trace_pointMap_set", static_cast<void*>(nullptr), &given);
    // The getter hands out the trace's own map and no copy, so the pointer is not wrapped in Owned
    // and is good for as long as the trace is.
    EXPECT_EQ(Call<void*>("CSharp_PointTraceManager_Trace_pointMap_get", trace), static_cast<void*>(&record->pointMap));
    Call<void>("CSharp_delete_PointTraceManager_Trace", trace);
}
