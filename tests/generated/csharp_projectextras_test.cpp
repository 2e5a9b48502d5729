// The front end's rasters through the embedded interpreter (the test process runs none of its
// own: the exports bring one up), the octree lookup tables, the live builder's frame record,
// and point traces and measurements written by the engine's own writers, imported, exported
// and imported again through the project's exports.

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <glm/glm.hpp>

#include "csharpclient.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/memorymanagement/memoryreservation.h"
#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/liveprojectbuilder.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/blocksfile.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"

using namespace CSharpClient;
namespace fs = std::filesystem;

namespace {
// Every trace and measurement call below names this one experiment. Removing, importing and
// counting must agree on it, or the counts would be taken from a different set than the one just
// filled.
const char* const kExtrasExperiment = "default";

// Owns one uniquely named folder for the length of a test. The tests declare it before the
// projects they put inside it, so C++ destroys those projects first and the folder goes last.
struct ExtrasTempFolder
{
    fs::path path;
    ExtrasTempFolder()
    {
        // The name is held in a string because mkdtemp writes the unique characters over the six
        // X's in place. A string literal could not be passed here.
        std::string pattern = (fs::temp_directory_path() / "lumivox-csextras-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~ExtrasTempFolder()
    {
        // The overload with an error code reports a failed removal instead of throwing. An
        // exception leaving a destructor would end the whole test process.
        std::error_code error;
        fs::remove_all(path, error);
    }
};

// A raster of the type whose bytes count up from `first`, so that any moved or dropped byte shows.
Raster CountingRaster(Raster::DataType type, glm::ivec3 size, uint8_t first)
{
    // Each byte is first + b + 7y + 13z, cut to 8 bits. With first 40, byte 3 of row 1 in slice 2
    // is 40 + 3 + 7 + 26 = 76. The factors 7 and 13 differ, so swapping rows with slices changes
    // the bytes.
    Raster raster = Raster::ConstructEmpty(type, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            // Rows are addressed as bytes whatever the voxel type, so one loop fills 8-bit,
            // 16-bit, colour and float rasters alike. Asking for each row's pointer avoids
            // assuming that rows lie back to back.
            uint8_t* row = raster.GetScanLinePtr(y, z);
            for (uint64_t b = 0; b < raster.GetScanLineSize(); ++b)
                row[b] = static_cast<uint8_t>(first + b + 7 * y + 13 * z);
        }
    return raster;
}

// Float rasters filled by CountingRaster hold arbitrary bit patterns, so the comparison is made on
// bytes and not on float values, where a NaN would differ from itself.
void ExpectSameVoxels(const Raster& expected, const Raster& actual)
{
    // Type and size are asserted first so that memcmp cannot run past the rows of a smaller
    // raster. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(actual.GetDataType(), expected.GetDataType());
    ASSERT_EQ(actual.GetSize(), expected.GetSize());
    const glm::ivec3 size = expected.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            ASSERT_EQ(std::memcmp(expected.GetScanLinePtr(y, z), actual.GetScanLinePtr(y, z),
                                  expected.GetScanLineSize()),
                      0)
                << "row " << y << " of slice " << z;
}

// Gives an array back to the interpreter the exports brought up (its symbols are global).
void ReleaseArray(void* array)
{
    using Ensure = int (*)();
    using Release = void (*)(int);
    using DecRef = void (*)(void*);
    // The three functions are looked up by name at run time, so the test needs neither the Python
    // headers nor a link to the interpreter. This works only once an export has brought the
    // interpreter up.
    auto ensure = reinterpret_cast<Ensure>(dlsym(RTLD_DEFAULT, "PyGILState_Ensure"));
    auto release = reinterpret_cast<Release>(dlsym(RTLD_DEFAULT, "PyGILState_Release"));
    auto decref = reinterpret_cast<DecRef>(dlsym(RTLD_DEFAULT, "Py_DecRef"));
    ASSERT_TRUE(ensure && release && decref);
    // A reference count may be changed only while holding the interpreter's lock, which this
    // thread may not have. The returned state has to go back to the matching release call.
    const int state = ensure();
    decref(array);
    release(state);
}

// A block of 8^3 16-bit voxels, each voxel `value`.
Raster UniformBlock(uint16_t value)
{
    Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(8));
    // The raster has 8 * 8 * 8 = 512 voxels of 2 bytes, 1024 bytes in all. The loop therefore
    // halves the data size to count voxels and not bytes.
    auto* voxels = reinterpret_cast<uint16_t*>(block.GetData());
    for (uint64_t i = 0; i < block.GetDataSize() / 2; ++i)
        voxels[i] = value;
    return block;
}

// The column is counted in 16-bit steps, so the answer is right only for one-channel 16-bit
// rasters. Nothing checks the coordinates; the caller keeps them inside the raster.
uint16_t VoxelAt(const Raster& raster, int x, int y, int z)
{
    return reinterpret_cast<const uint16_t*>(raster.GetScanLinePtr(y, z))[x];
}

// A finished one-frame project <folder>/<name> of 16^3 16-bit voxels in 8^3 blocks, pyramid
// height 1: block p (0 the coarse one, 1 to 8 the finest) holds 100 + p everywhere. Written
// by the engine, returned opened again.
ProjectIO::Project FinishedProject(const fs::path& folder, const std::string& name)
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder, name);
    // A pyramid of height 1 has 1 + 8 = 9 nodes, which is the loop's bound below. Its eight finest
    // blocks of 8 voxels a side make up the 16^3 volume.
    project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(8), 1, 1);
    // EXPECT is used because this function returns a project, and gtest's ASSERT can only return
    // from a void function. Block 3, for example, is filled with 103, so a voxel's value tells
    // which block it came from.
    for (int p = 0; p < 9; ++p)
        EXPECT_TRUE(project.AddBlock(UniformBlock(uint16_t(100 + p)), 0, p, MemoryReservation(), false));
    // The conversion is finished after the last block is added, and the project is closed before
    // it is opened again. Callers thus get a project opened from the folder and not the object
    // that wrote it.
    project.FinilizeConversion();
    project.Close();
    return ProjectIO::OpenProject(folder / name);
}

// Gives each test registered hooks and an empty record of raised exceptions. The recorder is
// reached by reference and outlives the fixture object, so what one test raised would otherwise
// still be there for the next.
class CSharpExtras : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterHooks();
        recorded.Clear();
    }
    Recorder& recorded = Recorded();
};

// Sends four voxel types to the interpreter and back, through both forms of the export. Each
// raster is compared by type, size and bytes, so a lost channel or a reordered axis fails.
TEST_F(CSharpExtras, RastersCrossTheInterpreterAndComeBackEqual)
{
    struct Case
    {
        Raster::DataType type;
        glm::ivec3 size;
    };
    // The sizes 5, 3, 2 and 2, 3, 4 differ on every axis, so any exchange of axes changes the
    // shape. The colour case has rows of 3 * 3 = 9 bytes, an odd length that shows up a wrong
    // stride.
    const std::vector<Case> cases = {
        {Raster::R8, {5, 3, 2}}, {Raster::R16, {4, 4, 3}}, {Raster::RGB8, {3, 2, 2}}, {Raster::RF, {2, 3, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        // The pattern starts at the type's own enum value, so rasters of different types do not
        // begin with the same byte.
        const Raster raster = CountingRaster(c.type, c.size, uint8_t(c.type));
        // With the channel axis, and the short form that means the same.
        for (int form = 0; form < 2; ++form) {
            void* array = form == 0 ? Call<void*>("CSharp_GetRasterAsNumpyArray__SWIG_0", &raster, 1u)
                                    : Call<void*>("CSharp_GetRasterAsNumpyArray__SWIG_1", &raster);
            ASSERT_NE(array, nullptr);
            auto* back = Call<Raster*>("CSharp_GetRasterFromNumpyArray", array);
            ASSERT_NE(back, nullptr);
            ExpectSameVoxels(raster, *back);
            // The raster that comes back belongs to the caller and is deleted here, while the
            // array is given up through the interpreter's own reference count. The two must not be
            // exchanged.
            delete back;
            ReleaseArray(array);
        }
    }
    // Without the channel axis a one-channel raster comes back as it was.
    const Raster single = CountingRaster(Raster::R16, {6, 2, 3}, 40);
    // The trailing 0 asks for an array without the channel axis. Only a one-channel raster is sent
    // this way, since the axis then carries no information.
    void* flat = Call<void*>("CSharp_GetRasterAsNumpyArray__SWIG_0", &single, 0u);
    ASSERT_NE(flat, nullptr);
    auto* back = Call<Raster*>("CSharp_GetRasterFromNumpyArray", flat);
    ExpectSameVoxels(single, *back);
    delete back;
    ReleaseArray(flat);
    EXPECT_TRUE(recorded.raised.empty());
}

// Covers the two refusals: a null raster on the way out and a null object on the way in. Both
// return null and leave a message with the recorder.
TEST_F(CSharpExtras, RefusedArraysAndNullRastersAreReported)
{
    EXPECT_EQ(Call<void*>("CSharp_GetRasterAsNumpyArray__SWIG_1", nullptr), nullptr);
    EXPECT_EQ(recorded.Only().message, "Raster const & type is null");
    // The first message is cleared so that the next check reads what the second call raised and
    // not what is left over.
    recorded.Clear();
    // A null object is refused like any object that is not an array, with the interpreter's reason.
    EXPECT_EQ(Call<Raster*>("CSharp_GetRasterFromNumpyArray", nullptr), nullptr);
    const Raised raised = recorded.Only();
    EXPECT_EQ(raised.kind, Application);
    ASSERT_TRUE(raised.message.has_value());
    // Only a fragment is looked for, so the wording around it may change without breaking the
    // test.
    EXPECT_NE(raised.message->find("needs a numpy array"), std::string::npos);
}

TEST_F(CSharpExtras, OctreeTablesEqualTheEnginesOwn)
{
    // A pyramid of height 2: 1 + 8 + 64 nodes, a finest grid of 4 blocks per axis.
    glm::ivec3 origin(0);
    // The vector type has no ordering of its own, so the map needs the engine's comparator. The
    // expected map must use the same one, or the two could not be compared as equal types.
    std::map<glm::ivec3, int, comparator> paths;
    std::map<glm::ivec3, int, comparator> expectedPaths;
    // 73 is the node count 1 + 8 + 64 and 4 is the finest grid's side. The engine's function gets
    // the same numbers below, so any difference comes from the crossing.
    Call<void>("CSharp_FillTable__SWIG_0", 8, &paths, 0, 0, &origin, 73, 4);
    FillTable(8, expectedPaths, 0, 0, glm::ivec3(0), 73, 4);
    // 4 * 4 * 4 = 64 finest blocks give 64 entries. Without this check two empty tables would also
    // compare equal.
    EXPECT_EQ(paths.size(), 64u);
    EXPECT_EQ(paths, expectedPaths);

    std::map<int, glm::ivec4> nodes;
    std::map<int, glm::ivec4> expectedNodes;
    Call<void>("CSharp_FillTable__SWIG_1", 8, &nodes, 0, 0, &origin, 73);
    ProjectIO::FillTable(8, expectedNodes, 0, 0, glm::ivec3(0), 73);
    EXPECT_FALSE(nodes.empty());
    EXPECT_EQ(nodes, expectedNodes);
    EXPECT_TRUE(recorded.raised.empty());

    // Each row nulls exactly one argument, so the message must name that one.
    struct NullRow
    {
        const char* name;
        void* table;
        void* position;
        const char* message;
    };
    const std::vector<NullRow> rows = {
        {"CSharp_FillTable__SWIG_0", nullptr, &origin, "std::map< glm::ivec3,int,comparator > & type is null"},
        {"CSharp_FillTable__SWIG_0", &paths, nullptr, "Attempt to dereference null glm::ivec3"},
        {"CSharp_FillTable__SWIG_1", nullptr, &origin, "std::map< int,glm::ivec4,std::less< int > > & type is null"},
        {"CSharp_FillTable__SWIG_1", &nodes, nullptr, "Attempt to dereference null glm::ivec3"},
    };
    for (const NullRow& row : rows) {
        SCOPED_TRACE(row.message);
        recorded.Clear();
        // The two exports take different argument lists: the first ends with the grid side 4 and
        // the second does not. The branch keeps each call in step with its export.
        if (std::string(row.name) == "CSharp_FillTable__SWIG_0")
            Call<void>(row.name, 8, row.table, 0, 0, row.position, 73, 4);
        else
            Call<void>(row.name, 8, row.table, 0, 0, row.position, 73);
        EXPECT_EQ(recorded.Only().message, row.message);
    }
}

// Checks that reading a frame's matrix hands out a new copy each time, that writing it changes the
// record alone, and that null arguments change nothing.
TEST_F(CSharpExtras, AFramesPlacementCrossesAsItsOwnCopy)
{
    void* frame = Call<void*>("CSharp_new_LiveProjectBuilder_DataFrame");
    auto* first = Call<glm::mat4*>("CSharp_LiveProjectBuilder_DataFrame_transformation_get", frame);
    auto* second = Call<glm::mat4*>("CSharp_LiveProjectBuilder_DataFrame_transformation_get", frame);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(*first, glm::mat4(1.0f));
    EXPECT_EQ(*first, *second);

    glm::mat4 moved(1.0f);
    // glm stores matrices by column, so index 3 is the last column, the one that carries the
    // translation: 2, 1 and 4 along x, y and z.
    moved[3] = glm::vec4(2, 1, 4, 1);
    Call<void>("CSharp_LiveProjectBuilder_DataFrame_transformation_set", frame, &moved);
    EXPECT_EQ(*first, glm::mat4(1.0f)); // the copies handed out keep their values
    auto* third = Call<glm::mat4*>("CSharp_LiveProjectBuilder_DataFrame_transformation_get", frame);
    EXPECT_EQ(*third, moved);
    // The handle is the engine's own record, so casting it shows the stored field directly,
    // without going through the getter under test.
    EXPECT_EQ(static_cast<LiveProjectBuilder::DataFrame*>(frame)->transformation, moved);
    EXPECT_TRUE(recorded.raised.empty());

    // A null matrix is refused and the record keeps its placement; a null record is left alone.
    Call<void>("CSharp_LiveProjectBuilder_DataFrame_transformation_set", frame, nullptr);
    EXPECT_EQ(recorded.Only().message, "Attempt to dereference null glm::mat4");
    EXPECT_EQ(static_cast<LiveProjectBuilder::DataFrame*>(frame)->transformation, moved);
    recorded.Clear();
    Call<void>("CSharp_LiveProjectBuilder_DataFrame_transformation_set", nullptr, &moved);
    EXPECT_TRUE(recorded.raised.empty());

    // The three matrices were made for the caller and are deleted one by one. The record itself
    // goes back through its own export.
    delete first;
    delete second;
    delete third;
    Call<void>("CSharp_delete_LiveProjectBuilder_DataFrame", frame);
}

// A located block's voxels are its own member; its integral offset crosses as a copy, and a
// given offset lands in the block's whole-voxel position.
TEST_F(CSharpExtras, ABlocksRasterAndOffsetCrossAsTheRecordsFields)
{
    void* block = Call<void*>("CSharp_new_Block");
    Raster voxels = CountingRaster(Raster::R16, glm::ivec3(4, 3, 2), 7);
    Call<void>("CSharp_Block_raster_set", block, &voxels);
    // This getter hands out the address of the block's own member, so the pointer must not be
    // deleted and is of no use once the block is gone.
    auto* raster = Call<Raster*>("CSharp_Block_raster_get", block);
    ASSERT_EQ(raster, &static_cast<Block*>(block)->raster);
    EXPECT_EQ(raster->GetData(), voxels.GetData()); // assignment shares the voxels

    glm::ivec3 moved(16, 8, 4);
    Call<void>("CSharp_Block_offset_set", block, &moved);
    // The block stores its offset as floats while the exports speak in integers; 16, 8 and 4 must
    // arrive unchanged in the float field.
    EXPECT_EQ(static_cast<Block*>(block)->offset, glm::vec3(16, 8, 4));
    auto* offset = Call<glm::ivec3*>("CSharp_Block_offset_get", block);
    EXPECT_EQ(*offset, moved);
    Call<void>("CSharp_Block_offset_set", block, nullptr);
    EXPECT_EQ(recorded.Only().message, "Attempt to dereference null glm::ivec3");
    EXPECT_EQ(static_cast<Block*>(block)->offset, glm::vec3(16, 8, 4));
    delete offset;
    Call<void>("CSharp_delete_Block", block);
}

// A coordinate frame's conversions give what the engine's frame gives, points as new vectors.
TEST_F(CSharpExtras, ACoordinateFrameConvertsAsTheEnginesFrame)
{
    // The depth step differs from the other two, and the extents and the point's coordinates
    // differ on each axis, so a conversion that mixes up axes gives a visibly different vector.
    glm::vec3 voxelSize(0.5f, 0.5f, 2.0f);
    glm::vec3 extent(100, 80, 20);
    void* frame = Call<void*>("CSharp_new_CoordinateFrame__SWIG_1", &voxelSize, &extent);
    // The engine's frame is built from the same two vectors and serves as the reference. The
    // results are compared exactly, since nothing but the handing over should lie between them.
    ProjectIO::CoordinateFrame engine(voxelSize, extent);
    glm::vec3 point(10, 20, 5);
    for (int origin : {0, 1})
        for (int units : {0, 1}) {
            auto* first = Call<glm::vec3*>("CSharp_CoordinateFrame_ToCustomFrame__SWIG_0", frame, &point, origin, units);
            auto* second = Call<glm::vec3*>("CSharp_CoordinateFrame_ToCustomFrame__SWIG_0", frame, &point, origin, units);
            EXPECT_NE(first, second); // a new vector on every call
            EXPECT_EQ(*first, engine.ToCustomFrame(point, origin, units));
            auto* back = Call<glm::vec3*>("CSharp_CoordinateFrame_FromCustomFrame__SWIG_0", frame, &point, origin, units);
            EXPECT_EQ(*back, engine.FromCustomFrame(point, origin, units));
            // The scalar overload takes units but no origin: a length has no position to shift.
            EXPECT_EQ(Call<float>("CSharp_CoordinateFrame_ToCustomFrame__SWIG_1", frame, 3.0f, units),
                      engine.ToCustomFrame(3.0f, units));
            EXPECT_EQ(Call<float>("CSharp_CoordinateFrame_FromCustomFrame__SWIG_1", frame, 3.0f, units),
                      engine.FromCustomFrame(3.0f, units));
            delete first;
            delete second;
            delete back;
        }
    EXPECT_TRUE(recorded.raised.empty());

    // Origin and units set on the frame change what its conversions give, as the engine's.
    Call<void>("CSharp_CoordinateFrame_SetOrigin", frame, 1);
    Call<void>("CSharp_CoordinateFrame_SetUnits", frame, 0);
    engine.SetOrigin(1);
    engine.SetUnits(0);
    // The call asks for origin 0 and units 1 while the frame was just set to origin 1 and units 0.
    // Setting and argument thus differ, and mistaking one for the other would change the result.
    auto* moved = Call<glm::vec3*>("CSharp_CoordinateFrame_ToCustomFrame__SWIG_0", frame, &point, 0, 1);
    EXPECT_EQ(*moved, engine.ToCustomFrame(point, 0, 1));
    delete moved;

    EXPECT_EQ(Call<void*>("CSharp_CoordinateFrame_ToCustomFrame__SWIG_0", frame, nullptr, 0, 0), nullptr);
    EXPECT_EQ(recorded.Only().message, "glm::vec3 const & type is null");
    // Both null calls raise the same text, so without clearing here the second check could pass on
    // the first call's message.
    recorded.Clear();
    EXPECT_EQ(Call<void*>("CSharp_CoordinateFrame_FromCustomFrame__SWIG_0", frame, nullptr, 0, 0), nullptr);
    EXPECT_EQ(recorded.Only().message, "glm::vec3 const & type is null");
    recorded.Clear();
    Call<void>("CSharp_delete_CoordinateFrame", frame);
}

// The engine writes four files; each is then imported, exported again, deleted from the project
// and imported from the new export. The counts must hold through the whole circle.
TEST_F(CSharpExtras, TracesAndMeasurementsFromTheEnginesWritersKeepTheirCounts)
{
    ExtrasTempFolder folder;
    ProjectIO::Project project = ProjectIO::CreateProject(folder.path, "annotated");
    glm::ivec3 blockSize(8);
    Call<void>("CSharp_Project_Init", &project, int(ProjectIO::UINT16), int(ProjectIO::SingleChannel), &blockSize, 1,
               1);
    const ProjectIO::CoordinateFrame frame;

    // Three trace points in two colours; two distance anchors' measurement and one angle.
    PointTraceManager traces;
    traces.InsertPoint(0, 0, glm::vec3(1, 2, 3));
    traces.InsertPoint(0, 1, glm::vec3(2, 2, 3));
    traces.InsertPoint(3, 0, glm::vec3(5, 6, 7));
    ASSERT_TRUE(traces.DumpJSON(folder.path / "engine_traces.json", frame));
    ASSERT_TRUE(traces.DumpCSV(folder.path / "engine_traces.csv", frame));
    MeasuringToolManager measurements;
    // The listed distances match the points: 3, 4, 0 lies 5 from the origin, and 3, 4, 12 lies 12
    // beyond that. Together with the angle added next this makes the two measurements expected
    // from the JSON form.
    measurements.SaveDistanceMeasurement({glm::vec3(0), glm::vec3(3, 4, 0), glm::vec3(3, 4, 12)}, {0, 5, 12});
    measurements.AddAngleMeasurement(glm::vec3(1, 0, 0), glm::vec3(0), glm::vec3(0, 1, 0));
    ASSERT_TRUE(measurements.DumpJSON(folder.path / "engine_measurements.json", frame));
    ASSERT_TRUE(measurements.DumpCSV(folder.path / "engine_measurements.csv", frame));

    // One row binds the four method names of a format to the engine's file and the count expected
    // from it, so the loop can treat the formats alike.
    struct Kind
    {
        const char* count;
        const char* remove;
        const char* exportName;
        const char* importName;
        const char* engineFile;
        int expected;
    };
    const std::vector<Kind> kinds = {
        {"GetNumberOfTraces", "DeleteTraces", "ExportTraceJSON", "ImportTraceJSON", "engine_traces.json", 3},
        {"GetNumberOfTraces", "DeleteTraces", "ExportTraceCSV", "ImportTraceCSV", "engine_traces.csv", 3},
        {"GetNumberOfMeasurements", "DeleteMeasurements", "ExportMeasurementJSON", "ImportMeasurementJSON",
         "engine_measurements.json", 2},
        // The CSV form holds the distances only; the store counts the empty row after the file's
        // last line feed as a measurement of its own, which loading the store drops.
        {"GetNumberOfMeasurements", "DeleteMeasurements", "ExportMeasurementCSV", "ImportMeasurementCSV",
         "engine_measurements.csv", 2},
    };
    const auto name = [](const char* method) { return std::string("CSharp_Project_") + method; };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.importName);
        // The rows share one project and one experiment. Emptying it first keeps what the JSON row
        // left behind out of the CSV row's count.
        Call<void>(name(kind.remove).c_str(), &project, kExtrasExperiment);
        const std::string engineFile = (folder.path / kind.engineFile).string();
        ASSERT_EQ(Call<unsigned>(name(kind.importName).c_str(), &project, kExtrasExperiment, engineFile.c_str()), 1u);
        EXPECT_EQ(Call<int>(name(kind.count).c_str(), &project, kExtrasExperiment), kind.expected);

        const std::string ours = (folder.path / (std::string("ours_") + kind.engineFile)).string();
        ASSERT_EQ(Call<unsigned>(name(kind.exportName).c_str(), &project, kExtrasExperiment, ours.c_str()), 1u);
        Call<void>(name(kind.remove).c_str(), &project, kExtrasExperiment);
        // Seeing zero here proves that the next count comes from the file just exported and not
        // from entries that were still in the project.
        EXPECT_EQ(Call<int>(name(kind.count).c_str(), &project, kExtrasExperiment), 0);
        ASSERT_EQ(Call<unsigned>(name(kind.importName).c_str(), &project, kExtrasExperiment, ours.c_str()), 1u);
        EXPECT_EQ(Call<int>(name(kind.count).c_str(), &project, kExtrasExperiment), kind.expected);
    }
    EXPECT_TRUE(recorded.raised.empty());
}
// Paints two blocks of a mask and reads them back by point, by path and by box. An unpainted block
// must read as zero.
TEST_F(CSharpExtras, AMaskWrittenByTheEngineIsReadThroughTheReader)
{
    ExtrasTempFolder folder;
    ProjectIO::Project project = FinishedProject(folder.path, "masked");
    {
        // The mask beside the blocks file: finest blocks 2 and 5 painted (20 + p), the rest unpainted.
        ProjectIO::Project mask = ProjectIO::CreateProject(folder.path / "masked", "masked.lvk", true);
        // Type, channels, block size and height repeat those of the masked project, so that path p
        // means the same block in both. The inner scope ends the writer before the reader below is
        // set up.
        mask.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(8), 1, 1);
        for (int p : {2, 5})
            EXPECT_TRUE(mask.AddBlock(UniformBlock(uint16_t(20 + p)), 0, p, MemoryReservation(), false));
        mask.FinilizeConversion();
    }
    void* reader = Call<void*>("CSharp_new_MaskOctreeReader");
    glm::ivec3 blockSize(8);
    Call<void>("CSharp_MaskOctreeReader_Init", reader, &project, int(ProjectIO::UINT16),
               int(ProjectIO::SingleChannel), &blockSize, 1, 1);
    ASSERT_TRUE(recorded.raised.empty());

    // The block under a point, with its offset; then the same block by its path.
    glm::vec3 point(9, 1, 1); // finest grid (1, 0, 0): path 2
    void* block = Call<void*>("CSharp_MaskOctreeReader_GetBlockByPoint", reader, 0u, 1, &point);
    ASSERT_NE(block, nullptr);
    auto* raster = Call<Raster*>("CSharp_MaskBlock_raster_get", block);
    ASSERT_TRUE(raster != nullptr && raster->GetData() != nullptr);
    // Block 2 was painted with 20 + 2 = 22. The block's offset is its grid place times the block
    // side, 1 * 8 = 8 along x.
    EXPECT_EQ(VoxelAt(*raster, 0, 0, 0), 22);
    auto* offset = Call<glm::ivec3*>("CSharp_MaskBlock_offset_get", block);
    EXPECT_EQ(*offset, glm::ivec3(8, 0, 0));
    glm::ivec3 moved(16, 8, 0);
    Call<void>("CSharp_MaskBlock_offset_set", block, &moved);
    auto* movedBack = Call<glm::ivec3*>("CSharp_MaskBlock_offset_get", block);
    EXPECT_EQ(*movedBack, moved);
    EXPECT_EQ(*offset, glm::ivec3(8, 0, 0)); // the copy handed out earlier keeps its value

    // One block takes 8 * 8 * 8 * 2 = 1024 bytes; the reservation holds four of them.
    MemoryReservation reservation = project.GetReserver().Reserve(8 * 8 * 8 * 2 * 4);
    auto* byPath = Call<Raster*>("CSharp_MaskOctreeReader_GetBlock", reader, 0u, 5u, &reservation);
    ASSERT_TRUE(byPath != nullptr && byPath->GetData() != nullptr);
    EXPECT_EQ(VoxelAt(*byPath, 7, 7, 7), 25);

    // A box across blocks 1 (unpainted) and 2: zero, then the painted value.
    glm::vec3 origin(4, 0, 0);
    glm::vec3 size(8, 2, 2);
    auto* box = Call<Raster*>("CSharp_MaskOctreeReader_GetCustomBlock", reader, 0, 1, &origin, &size);
    ASSERT_TRUE(box != nullptr);
    EXPECT_EQ(box->GetSize(), glm::ivec3(8, 2, 2));
    // The box starts at x = 4 and block 2 at x = 8, so box columns 0 to 3 are unpainted and 4 to 7
    // painted. Columns 3 and 4 are the two sides of that border.
    EXPECT_EQ(VoxelAt(*box, 3, 1, 1), 0);
    EXPECT_EQ(VoxelAt(*box, 4, 1, 1), 22);
    EXPECT_TRUE(recorded.raised.empty());

    delete box;
    delete byPath;
    delete offset;
    delete movedBack;
    Call<void>("CSharp_delete_MaskBlock", block);
    Call<void>("CSharp_delete_MaskOctreeReader", reader);
}

// Pushes two small frames through the builder's exports, waits for its workers, and reads the
// finest level back to see both the new voxels and the old ones around them.
TEST_F(CSharpExtras, ALiveBuilderPlacesTwoPushedFrames)
{
    ExtrasTempFolder folder;
    ProjectIO::Project project = FinishedProject(folder.path, "live");
    void* builder = Call<void*>("CSharp_new_LiveProjectBuilder", &project, nullptr);
    ASSERT_NE(builder, nullptr);

    // Two 2 x 2 x 1 frames of time point 0, placed by their transformations in blocks 1 and 8.
    std::vector<uint16_t> firstVoxels{500, 501, 502, 503};
    std::vector<uint16_t> secondVoxels{600, 601, 602, 603};
    // The builder is given the addresses of these flags and works on other threads, so the flags
    // must stay alive until it has finished. The same holds for the voxel buffers.
    bool done[2] = {false, false};
    const glm::vec4 places[2] = {glm::vec4(1, 1, 1, 1), glm::vec4(9, 10, 11, 1)};
    std::vector<uint16_t>* buffers[2] = {&firstVoxels, &secondVoxels};
    for (int n = 0; n < 2; ++n) {
        void* frame = Call<void*>("CSharp_new_LiveProjectBuilder_DataFrame");
        Call<void>("CSharp_LiveProjectBuilder_DataFrame_data_set", frame, buffers[n]->data());
        glm::ivec3 frameSize(2, 2, 1);
        Call<void>("CSharp_LiveProjectBuilder_DataFrame_dataSize_set", frame, &frameSize);
        Call<void>("CSharp_LiveProjectBuilder_DataFrame_timepointIndex_set", frame, 0);
        std::vector<int> channels{0};
        Call<void>("CSharp_LiveProjectBuilder_DataFrame_channels_set", frame, &channels);
        glm::mat4 placement(1.0f);
        placement[3] = places[n];
        Call<void>("CSharp_LiveProjectBuilder_DataFrame_transformation_set", frame, &placement);
        Call<void>("CSharp_LiveProjectBuilder_AddDataFrame", builder, frame, &done[n]);
        // The frame record is deleted as soon as it is added, while the storing may still be under
        // way. The voxel buffers it points to are kept by the test.
        Call<void>("CSharp_delete_LiveProjectBuilder_DataFrame", frame);
    }
    ASSERT_TRUE(recorded.raised.empty());
    // The frames are stored on the builder's workers: wait for them (bounded, not timed).
    auto* engineBuilder = static_cast<LiveProjectBuilder*>(builder);
    // At most 4000 waits of 5 ms, about 20 seconds, so a stuck builder fails the assertion below
    // instead of hanging the run.
    for (int i = 0; i < 4000 && engineBuilder->IsBusy(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(engineBuilder->IsBusy());
    EXPECT_TRUE(done[0]);
    EXPECT_TRUE(done[1]);
    EXPECT_GE(Call<float>("CSharp_LiveProjectBuilder_GetLastFrameSeconds", builder), 0.0f);
    EXPECT_EQ(Call<int>("CSharp_LiveProjectBuilder_GetDroppedFramesCount", builder), 0);

    // The finest level read back: each frame at its place, the blocks around them as they were.
    glm::vec3 origin(0);
    glm::vec3 size(16);
    // Level 1 is the finest of this pyramid, so a box of 16 voxels a side from the origin covers
    // the whole volume.
    auto* volume = Call<Raster*>("CSharp_GetCustomBlock__SWIG_0", &project, 0, 1, &origin, &size, 1u);
    ASSERT_TRUE(volume != nullptr && volume->GetData() != nullptr);
    for (int n = 0; n < 2; ++n) {
        const glm::ivec3 at(places[n]);
        // Buffer entries run along x first: 0 and 1 are the first row, 2 and 3 the second. For the
        // second frame, 602 must therefore stand at x = 9, y = 11, z = 11.
        EXPECT_EQ(VoxelAt(*volume, at.x, at.y, at.z), (*buffers[n])[0]);
        EXPECT_EQ(VoxelAt(*volume, at.x + 1, at.y, at.z), (*buffers[n])[1]);
        EXPECT_EQ(VoxelAt(*volume, at.x, at.y + 1, at.z), (*buffers[n])[2]);
        EXPECT_EQ(VoxelAt(*volume, at.x + 1, at.y + 1, at.z), (*buffers[n])[3]);
    }
    // The corners lie in the same two blocks as the frames but outside them, so they must still
    // hold 101 and 108. A frame that replaced its whole block would fail here.
    EXPECT_EQ(VoxelAt(*volume, 0, 0, 0), 101);
    EXPECT_EQ(VoxelAt(*volume, 15, 15, 15), 108);
    EXPECT_TRUE(recorded.raised.empty());
    delete volume;
    Call<void>("CSharp_delete_LiveProjectBuilder", builder);
}
} // namespace
