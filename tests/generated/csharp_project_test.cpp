// Projects, their metadata and files as the C# front end reaches them: reading and storing
// blocks under memory reservations, the facade's, the metadata layer's and the
// implementation's exports with their argument checks and default overloads, annotations
// moved out to files and back, a closed project refusing every export, and the engine's
// files, in-memory files and memory budget.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "csharpclient.h"
#include "foundation/memorymanagement/memoryreservation.h"
#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/project.h"
#include "projectfileio/projectimplinterface.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/memoryfile.h"

// POSIX leaves this declaration to the program. posix_spawn is handed the block as it stands at
// the call, so the child sees the LV_HOLD_PROJECT variable set just before it.
extern char** environ;

using namespace CSharpClient;
namespace fs = std::filesystem;

namespace {

// The kinds compared with Raised::kind for exceptions that are not argument exceptions. An
// argument exception is compared as ArgumentBase plus its own code, so its number is never written
// out like these two.
constexpr int kInvalidOperation = 5;
constexpr int kIO = 6;
// The largest 32-bit unsigned number, 2^32 - 1. A 64-bit size that does not fit is expected to
// come back from an export as this value.
constexpr unsigned kMaxUInt = 4294967295u;
// 5 * 2^30 = 5368709120 needs more than 32 bits. Cut to its low 32 bits it would read 1073741824,
// so a test with this size tells a saturated result from a truncated one.
constexpr uint64_t kFiveGiB = 5ull << 30;
// The experiment name handed to the exports. It is also the first part of the database keys the
// tests touch, such as "default::meshReview", so changing it means changing the key written out in
// the table test as well.
const char* const kExperiment = "default";

// The exports the front end calls for projects, blocks, masks, files and the memory budget.
const std::vector<std::string> kProjectMethods = {
    "AddBlock", "AddExperiment", "AddTagToMesh", "CancelMeshIO", "CopyAnnotations", "CopyExperiment",
    "CopyShaderSettingsFromProject", "CreateBlockHash", "CreateLabel", "CreateTag", "DeleteAllMeshes",
    "DeleteCounts", "DeleteExperiment", "DeleteLabel", "DeleteMeasurements", "DeleteMeshByName",
    "DeleteMultivariateData", "DeleteOnionSeries", "DeletePDB", "DeleteSkeletons", "DeleteTag", "DeleteTraces",
    "DoesBlockExist", "ExportAdjacencyListCSV", "ExportCountCSV", "ExportCountJSON", "ExportMeasurementCSV",
    "ExportMeasurementJSON", "ExportMeshOBJs", "ExportMeshReviewJSON", "ExportOnionSeriesCSV", "ExportSkeletonCSV",
    "ExportSkeletonHOC",
    "ExportSkeletonSWC", "ExportTraceCSV", "ExportTraceJSON", "FinilizeConversion", "GetAcquisitionCoordinate",
    "GetBlock", "GetBlockHash", "GetBlockSize", "GetBlockSynchronous", "GetCacheSize", "GetChannelCount",
    "GetCitation", "GetCurrentExperiment", "GetCutplanes", "GetDBAccessor", "GetDVIDDataTypeName",
    "GetDVIDServer", "GetDVIDUUID", "GetDataType", "GetFrameCount", "GetLabels", "GetLiveAcquisitionDirectory",
    "GetLiveFilesPerImage", "GetMaskRaster", "GetMaxCacheSize", "GetMaxROIPoint__SWIG_0",
    "GetMaxROIPoint__SWIG_1", "GetMeshColors", "GetMeshIOItemizedProgress", "GetMeshIOName",
    "GetMeshIOPercentage", "GetMeshNamesAndSizes", "GetMeshTags", "GetMinROIPoint__SWIG_0",
    "GetMinROIPoint__SWIG_1", "GetNumberOfCounts", "GetNumberOfMVDPoints", "GetNumberOfMeasurements",
    "GetNumberOfOnionSeries", "GetNumberOfSkeletonNodes", "GetNumberOfTraces", "GetPDBs", "GetPathToLvgFile",
    "GetProjectCreationTime", "GetProjectDimensions", "GetProjectDimensionsInUnitVoxels", "GetProjectHash",
    "GetProjectName", "GetPyramidHeight", "GetReserver", "GetRoiIDList", "GetSWCTransform", "GetSampleWeight",
    "GetStatus", "GetTags", "GetTotalGrayLevelEstimate", "GetTreeK", "GetVoxelSize", "GetVoxelUnit",
    "ImportCountCSV", "ImportCountCSVFromVaa3D", "ImportCountJSON", "ImportCountLists", "ImportMeasurementCSV",
    "ImportMeasurementJSON", "ImportMeshOBJs", "ImportMeshOBJsSync", "ImportMeshReviewJSON",
    "ImportMultivariateDataCSV", "ImportOnionSeriesCSV", "ImportSWCGraph", "ImportSkeletonHOC", "ImportSkeletonSWC",
    "ImportSkeletonSWCFromVaa3D", "ImportTraceCSV", "ImportTraceJSON", "Init", "IsReadOnly", "RandomizeMeshColors",
    "RemoveTagFromMesh", "RenameMesh", "SetAcquisitionCoordinate", "SetCitation", "SetCoordinateFrame",
    "SetDVIDFields", "SetExperiment", "SetLiveAcquisitionDirectory", "SetLiveFilesPerImage", "SetMaskRaster",
    "SetMaxCacheSize", "SetMeshColor", "SetMinCacheSize", "SetPDB__SWIG_0", "SetPDB__SWIG_1",
    "SetProjectCreationTime", "SetSampleWeight", "SetTagOpacity", "SetVoxelSize", "SetVoxelUnit", "Wait",
};
// Method names without their prefix; AllExportNames puts "CSharp_ProjectMeta_" in front. The list
// is close to the facade's but not equal to it: SetBlockHash, DeleteMeshReview and
// GetNumberOfReviewedMeshes are listed here alone, and SetPDB has one form here and two there.
const std::vector<std::string> kMetaMethods = {
    "AddExperiment", "AddTagToMesh", "CancelMeshIO", "CopyAnnotations", "CopyExperiment", "CreateLabel",
    "CreateTag", "DeleteAllMeshes", "DeleteCounts", "DeleteExperiment", "DeleteLabel", "DeleteMeasurements",
    "DeleteMeshByName", "DeleteMeshReview", "DeleteMultivariateData", "DeleteOnionSeries", "DeletePDB",
    "DeleteSkeletons", "DeleteTag", "DeleteTraces", "ExportAdjacencyListCSV", "ExportCountCSV",
    "ExportCountJSON", "ExportMeasurementCSV", "ExportMeasurementJSON", "ExportMeshOBJs", "ExportMeshReviewJSON",
    "ExportOnionSeriesCSV", "ExportSkeletonCSV", "ExportSkeletonHOC", "ExportSkeletonSWC", "ExportTraceCSV",
    "ExportTraceJSON", "GetAcquisitionCoordinate", "GetBlockHash", "GetCitation", "GetCurrentExperiment",
    "GetCutplanes", "GetDVIDDataTypeName", "GetDVIDServer", "GetDVIDUUID", "GetLabels",
    "GetLiveAcquisitionDirectory", "GetLiveFilesPerImage", "GetMaskRaster", "GetMaxROIPoint__SWIG_0",
    "GetMaxROIPoint__SWIG_1", "GetMeshColors", "GetMeshIOItemizedProgress", "GetMeshIOName",
    "GetMeshIOPercentage", "GetMeshNamesAndSizes", "GetMeshTags", "GetMinROIPoint__SWIG_0",
    "GetMinROIPoint__SWIG_1", "GetNumberOfCounts", "GetNumberOfMVDPoints", "GetNumberOfMeasurements",
    "GetNumberOfOnionSeries", "GetNumberOfReviewedMeshes", "GetNumberOfSkeletonNodes", "GetNumberOfTraces",
    "GetPDBs", "GetProjectName", "GetSampleWeight", "GetTags", "GetTotalGrayLevelEstimate", "ImportCountCSV",
    "ImportCountCSVFromVaa3D", "ImportCountJSON", "ImportCountLists", "ImportMeasurementCSV",
    "ImportMeasurementJSON", "ImportMeshOBJs", "ImportMeshOBJsSync", "ImportMeshReviewJSON",
    "ImportMultivariateDataCSV", "ImportOnionSeriesCSV", "ImportSWCGraph", "ImportSkeletonHOC", "ImportSkeletonSWC",
    "ImportSkeletonSWCFromVaa3D", "ImportTraceCSV", "ImportTraceJSON", "RandomizeMeshColors",
    "RemoveTagFromMesh", "RenameMesh", "SetAcquisitionCoordinate", "SetBlockHash", "SetCitation",
    "SetCoordinateFrame", "SetDVIDFields", "SetExperiment", "SetLiveAcquisitionDirectory",
    "SetLiveFilesPerImage", "SetMaskRaster", "SetMeshColor", "SetPDB", "SetSampleWeight", "SetTagOpacity",
};
// Spellings must match the symbols letter for letter: this layer has FinalizeConversion where the
// facade has FinilizeConversion. SWIGUpcast is the export that turns an implementation pointer
// into the metadata pointer the ProjectMeta exports take.
const std::vector<std::string> kImplementationMethods = {
    "AddBlock", "CreateIndex", "DoesBlockExist", "FinalizeConversion", "FreeBlock", "GetBlock",
    "GetBlockSize", "GetBlockSynchronous__SWIG_0", "GetBlockSynchronous__SWIG_1", "GetCacheSize",
    "GetChannelCount", "GetDBAccessor", "GetDataType", "GetFrameCount", "GetMaxCacheSize", "GetPathToLvgFile",
    "GetProjectDimensions", "GetProjectHash", "GetProjectName", "GetPyramidHeight", "GetReserver",
    "GetSWCTransform", "GetStatus", "GetTreeK", "GetVoxelSize", "Init", "InitDB", "InitMemoryReservation",
    "Lock", "SetMaxCacheSize", "SetMinCacheSize", "SetPointer", "SWIGUpcast", "Terminate", "UpdateCacheSize",
    "Wait",
};
// These are whole symbol names because they share no single class prefix. AllExportNames starts
// from a copy of this list and appends the prefixed ones.
const std::vector<std::string> kOtherExports = {
    "CSharp_Project_CreateImaris", "CSharp_Project_CreateMouselight", "CSharp_Project_CreateTestProject",
    "CSharp_Project_Close", "CSharp_CreateTestProject", "CSharp_GetBlockOffset", "CSharp_GetCustomBlock__SWIG_0",
    "CSharp_GetCustomBlock__SWIG_1", "CSharp_IsAProjectFile__SWIG_0", "CSharp_IsAProjectFile__SWIG_1",
    "CSharp_MaskOctreeReader_Init", "CSharp_MaskOctreeReader_GetBlock", "CSharp_MaskOctreeReader_GetBlockByPoint",
    "CSharp_MaskOctreeReader_GetBlockOffset", "CSharp_MaskOctreeReader_GetCustomBlock",
    "CSharp_MaskBlock_raster_get", "CSharp_MaskBlock_raster_set", "CSharp_MaskBlock_offset_get",
    "CSharp_MaskBlock_offset_set", "CSharp_LiveProjectBuilder_AddDataFrame", "CSharp_LiveProjectBuilder_Update",
    "CSharp_LiveProjectBuilder_GetLastFrameSeconds", "CSharp_LiveProjectBuilder_GetDroppedFramesCount",
    "CSharp_LiveProjectBuilder_DataFrame_data_get", "CSharp_LiveProjectBuilder_DataFrame_data_set",
    "CSharp_LiveProjectBuilder_DataFrame_dataSize_get", "CSharp_LiveProjectBuilder_DataFrame_dataSize_set",
    "CSharp_LiveProjectBuilder_DataFrame_timepointIndex_get",
    "CSharp_LiveProjectBuilder_DataFrame_timepointIndex_set", "CSharp_LiveProjectBuilder_DataFrame_channels_get",
    "CSharp_LiveProjectBuilder_DataFrame_channels_set", "CSharp_LZ4CompressBound",
    "CSharp_IMemoryReserverImpl_Reserve", "CSharp_IMemoryReserverImpl_Release",
    "CSharp_IMemoryReserverImpl_SetLimit", "CSharp_IMemoryReserverImpl_GetLimit",
    "CSharp_IMemoryReserverImpl_GetUsed", "CSharp_IMemoryReserverImpl_Reset",
    "CSharp_MemoryReservation_MakeAReservation", "CSharp_MemoryReservation_SplitOff",
};
// An overloaded method appears once per overload, with the number its symbol ends in. In this
// file's calls the SWIG_0 form of Read takes a further pointer for the number of bytes read, and
// the SWIG_1 form goes without it.
const std::vector<std::string> kFileHandleMethods = {
    "Valid", "Open", "GetPath", "GetSize", "Tell", "Seek", "Flush", "GetPointer", "GetPointerConst",
    "Read__SWIG_0", "Read__SWIG_1", "ReadCompressed__SWIG_0", "ReadCompressed__SWIG_1", "Write__SWIG_0",
    "Write__SWIG_1", "WriteCompressed", "WriteString", "ReadString", "ReadBool", "ReadByte", "ReadInt16",
    "ReadUInt16", "ReadInt", "ReadUInt", "ReadFloat", "ReadInt64", "ReadUInt64", "ReadDouble", "WriteBool",
    "WriteByte", "WriteInt16", "WriteUInt16", "WriteInt", "WriteUInt", "WriteFloat", "WriteInt64",
    "WriteUInt64", "WriteDouble",
};
// The interface's exports take an SB::IFile pointer. A memory file reaches them after a conversion
// to that base, by SWIGUpcast or a static_cast, and not by its own address as a bare void pointer.
const std::vector<std::string> kIFileMethods = {
    "Valid", "Open", "GetSize", "Tell", "Seek", "Flush", "GetPointer", "GetPointerConst",
    "Read__SWIG_0", "Read__SWIG_1", "Write__SWIG_0", "Write__SWIG_1",
};
// Shared by both memory file classes, which is why GetPointer is not in it: AllExportNames adds
// that one for MemoryFileAppenable alone.
const std::vector<std::string> kMemoryFileMethods = {
    "GetPointerConst", "GetSize", "Read__SWIG_0", "Read__SWIG_1", "Seek", "Tell", "Valid", "Write__SWIG_0",
    "Write__SWIG_1", "SWIGUpcast",
};
// The OpenFile suffixes jump from 2 to 6. In the calls below, 0 and 2 take the name as text, while
// 6 and 8 take a pointer to a path.
const std::vector<std::string> kFileSystemMethods = {
    "OpenFile__SWIG_0", "OpenFile__SWIG_1", "OpenFile__SWIG_2", "OpenFile__SWIG_6", "OpenFile__SWIG_7",
    "OpenFile__SWIG_8", "OpenFileAuto__SWIG_0", "OpenFileAuto__SWIG_1", "IsFile__SWIG_0", "IsFile__SWIG_1",
    "IsDirectory__SWIG_0", "IsDirectory__SWIG_1", "IsLocal__SWIG_0", "IsLocal__SWIG_1", "Copy__SWIG_0",
    "Copy__SWIG_1", "Delete", "Rename", "MkDir", "GetAbsolutePath", "GetInstallationPath", "GetPathFromBytes",
    "GetNativePathString", "GetNativeParentPathString", "GetFileList__SWIG_0", "GetFileList__SWIG_1",
    "GetTimes", "GrantAllUsersFilePermission", "AddResourcesSearchPath", "AddArchive", "DumpSystemPaths",
    "GenDateTimeSecStr",
};

// The facade's exports without a result.
const std::set<std::string> kVoidMethods = {
    "Init", "FinilizeConversion", "CreateBlockHash", "Wait", "SetVoxelSize", "SetVoxelUnit",
    "SetProjectCreationTime", "SetSampleWeight", "SetAcquisitionCoordinate", "SetCoordinateFrame", "SetCitation",
    "CopyShaderSettingsFromProject", "SetMaxCacheSize", "SetMinCacheSize", "SetExperiment", "AddExperiment",
    "DeleteExperiment", "DeleteCounts", "DeleteOnionSeries", "DeleteTraces", "DeleteMeasurements",
    "DeleteSkeletons", "DeleteMultivariateData", "CancelMeshIO", "DeleteMeshByName", "RenameMesh",
    "DeleteAllMeshes", "SetTagOpacity", "SetLiveAcquisitionDirectory", "SetLiveFilesPerImage",
};

// Builds the full symbol names to look for: the ready-made names first, then each class's list
// with its prefix. For example, "Project" with "Init" gives "CSharp_Project_Init". A name that is
// in none of the lists is not checked by the symbol test.
std::vector<std::string> AllExportNames()
{
    std::vector<std::string> names = kOtherExports;
    // Appends to the captured list, so the order of the calls below decides just the order in
    // which failures are printed.
    const auto add = [&](const char* prefix, const std::vector<std::string>& methods) {
        for (const auto& method : methods)
            names.push_back(std::string("CSharp_") + prefix + "_" + method);
    };
    add("Project", kProjectMethods);
    add("ProjectMeta", kMetaMethods);
    add("ProjectImplInterface", kImplementationMethods);
    add("FileHandle", kFileHandleMethods);
    add("IFile", kIFileMethods);
    add("MemoryFileNoCopy", kMemoryFileMethods);
    add("MemoryFileAppenable", kMemoryFileMethods);
    // The one method in which the two memory file classes differ, so it is added by its full name
    // after the shared list was used for both.
    names.push_back("CSharp_MemoryFileAppenable_GetPointer");
    add("FileSystem", kFileSystemMethods);
    return names;
}

// A folder of its own for one test, made on construction and removed with its contents on
// destruction. As a fixture member it lives until after TearDown, so projects are deleted while
// their files still exist.
struct TempFolder
{
    fs::path path;
    TempFolder()
    {
        // mkdtemp replaces the six X characters in place with a unique ending and creates the
        // folder, so the pattern has to be a writable string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "lumivox-csproject-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        // The overload that takes an error code reports a failed removal there instead of
        // throwing. An exception leaving a destructor would end the whole test program.
        std::error_code error;
        fs::remove_all(path, error);
    }
};

// Returns the file's bytes unchanged, since the stream is binary. A file that cannot be opened
// gives an empty string and no error, so a test that needs the file to exist has to check
// something beyond an empty text.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held before. The stream is a temporary, so it is flushed and closed at
// the end of the statement and an export called next sees the full text.
void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A block of 8^3 16-bit voxels, each voxel `value`.
Raster MakeBlock(uint16_t value)
{
    // 8 * 8 * 8 voxels of two bytes are 1024 bytes, the amount the tests later reserve to read one
    // block back.
    Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(8));
    auto* voxels = reinterpret_cast<uint16_t*>(block.GetData());
    // The data size is in bytes, so half of it is the number of 16-bit voxels: 1024 / 2 = 512.
    for (uint64_t i = 0; i < block.GetDataSize() / 2; ++i)
        voxels[i] = value;
    return block;
}

// Needs a raster that holds 16-bit data. One voxel is enough to recognise a block here, because
// MakeBlock gives all voxels of a block the same value.
uint16_t FirstVoxel(const Raster& raster)
{
    return reinterpret_cast<const uint16_t*>(raster.GetData())[0];
}

// The fixture keeps the native project handles a test makes and deletes them in TearDown through
// the export, closed ones included. A test that deletes a handle itself must keep it out of
// m_projects, or it would be deleted twice.
class CSharpProject : public ::testing::Test
{
protected:
    // The hooks have to be in place before a test body calls its first export, because the tests
    // read raised exceptions through the recorder.
    void SetUp() override { RegisterHooks(); }
    void TearDown() override
    {
        // A project closed by a test still has its handle to delete: closing drops the
        // implementation and leaves the facade object allocated.
        for (void* handle : m_projects)
            Call<void>("CSharp_delete_Project", handle);
    }

    // A new native project in the temporary folder, laid out through the export: one frame of
    // 8^3 blocks, pyramid height 1 (nine blocks), extent 16^3 voxels.
    void* NewProject(const std::string& name = "proj")
    {
        void* handle = new ProjectIO::Project(ProjectIO::CreateProject(m_folder.path, name));
        // The handle is listed before the layout call, so it is deleted even when that call goes
        // wrong.
        m_projects.push_back(handle);
        glm::ivec3 blockSize(8);
        // The two trailing ones are the frame count and the pyramid height. Height 1 means one
        // root block and its eight children, 1 + 8 = 9 blocks, and two 8-voxel blocks side by side
        // give the extent of 16.
        Call<void>("CSharp_Project_Init", handle, int(ProjectIO::UINT16), int(ProjectIO::SingleChannel), &blockSize,
                   1, 1);
        return handle;
    }
    // A project whose nine blocks (block p all voxels 100 + p) were stored through the export
    // under reservations of its budget, opened again: blocks are served once the conversion is
    // finished and the project reopened.
    void* NewFilledProject(const std::string& name = "filled")
    {
        void* project = NewProject(name);
        // Taken from the project itself, so the reservations below count against the same budget
        // the project uses for its blocks.
        MemoryReserver reserver = Facade(project).GetReserver();
        // Position p runs over the nine blocks of the height-1 pyramid. Block 3 is filled with
        // 103, for instance, so a block read back from the wrong position shows by its value.
        for (int p = 0; p < 9; ++p) {
            Raster block = MakeBlock(uint16_t(100 + p));
            // A new reservation for each block, as large as that block's data and scoped to one
            // pass of the loop.
            MemoryReservation reservation = reserver.Reserve(block.GetDataSize());
            EXPECT_EQ(Call<unsigned>("CSharp_Project_AddBlock", project, &block, 0, p, &reservation, 0u), 1u);
        }
        Call<void>("CSharp_Project_FinilizeConversion", project);
        Call<void>("CSharp_Project_Close", project);
        // This is a second handle for the same folder. The closed one stays in m_projects next to
        // it, and both are deleted in TearDown.
        void* opened = new ProjectIO::Project(ProjectIO::OpenProject(m_folder.path / name));
        m_projects.push_back(opened);
        return opened;
    }
    // The handle's facade (owned by the test).
    static ProjectIO::Project& Facade(void* handle) { return *static_cast<ProjectIO::Project*>(handle); }

    // TearDown runs before the members are destroyed, so the folder outlasts the projects that
    // have files in it.
    TempFolder m_folder;
    // Handles this fixture owns. Tests that open projects through the exports add theirs here when
    // they do not delete them themselves.
    std::vector<void*> m_projects;
    // The recorder is shared and not made anew here, so a test clears it right before the call
    // whose exception it wants to look at.
    Recorder& recorded = Recorded();
};

// Compares the listed names with what the built library really exports. The front end binds to
// exports by name at run time, so a symbol dropped from the library would not stop the C++ build.
TEST_F(CSharpProject, EveryExportIsInTheLibrarysDynamicSymbols)
{
    std::set<std::string> exported;
    // The library's path is a string literal from the build, joined to the command by the
    // compiler. With --defined-only, nm leaves out symbols the library merely imports, so a name
    // that is used but not defined does not count as exported.
    FILE* pipe = popen("nm -D --defined-only " LUMIVOX_LIBRARY, "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // A line reads "address kind name". One that yields fewer than three fields adds nothing
        // to the set.
        if (fields >> address >> kind >> name)
            exported.insert(name);
    }
    pclose(pipe);
    // A failed expectation does not stop the loop, so one run names all the exports that are not
    // there.
    for (const auto& name : AllExportNames())
        EXPECT_TRUE(exported.count(name)) << name;
}

// Follows blocks from storage to a waiting read, a cached read, a read of an absent position and
// the box helpers. The order counts: the non-waiting read of block 4 relies on the waiting reads
// before it.
TEST_F(CSharpProject, BlocksAreStoredAndReadUnderReservations)
{
    void* project = NewFilledProject();
    MemoryReserver reserver = Facade(project).GetReserver();
    EXPECT_EQ(Call<unsigned>("CSharp_Project_DoesBlockExist", project, 0, 3), 1u);

    // Reads the nine blocks back in the order they were stored. The last argument, 1, asks for the
    // block to be kept in the cache.
    for (int p = 0; p < 9; ++p) {
        MemoryReservation reservation = reserver.Reserve(1024);
        // The export returns a raster on the heap that belongs to the caller, so each one is
        // deleted through the matching export.
        auto* read = Call<Raster*>("CSharp_Project_GetBlockSynchronous", project, 0, p, &reservation, 1u);
        ASSERT_NE(read, nullptr);
        ASSERT_TRUE(read->Valid());
        EXPECT_EQ(read->GetSize(), glm::ivec3(8));
        // The value names the position: block 0 reads 100 and block 8 reads 108.
        EXPECT_EQ(FirstVoxel(*read), 100 + p);
        Call<void>("CSharp_delete_Raster", read);
    }
    // Kept in the cache by the synchronous read: the non-waiting read has it.
    auto* cached = Call<Raster*>("CSharp_Project_GetBlock", project, 0, 4, 0u);
    ASSERT_NE(cached, nullptr);
    EXPECT_TRUE(cached->Valid());
    Call<void>("CSharp_delete_Raster", cached);

    // A block the project does not hold: an owned invalid raster, never a null handle.
    auto* missing = Call<Raster*>("CSharp_Project_GetBlock", project, 0, 500, 0u);
    ASSERT_NE(missing, nullptr);
    // Position 500 lies far beyond the last block, 8. The caller has a handle to delete in this
    // case too.
    EXPECT_FALSE(missing->Valid());
    Call<void>("CSharp_delete_Raster", missing);
    // An absent block is an ordinary answer, so the hooks must have recorded no exception up to
    // this point.
    EXPECT_TRUE(recorded.raised.empty());

    // The box helpers: the flag's default is the non-waiting read; the frame does not move an offset.
    glm::vec3 origin(4.0f), size(8.0f);
    // The box runs from 4 to 12 along an axis, so it starts and ends inside blocks of 8 voxels.
    // The raster returned still has the size of the box, 8^3.
    auto* box = Call<Raster*>("CSharp_GetCustomBlock__SWIG_0", project, 0, 0, &origin, &size, 1u);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->Valid());
    EXPECT_EQ(box->GetSize(), glm::ivec3(8));
    Call<void>("CSharp_delete_Raster", box);
    auto* a = Call<glm::vec3*>("CSharp_GetBlockOffset", project, 0u, 1, 3);
    // The project has a single frame, so frame 77 does not exist. The offset is still answered,
    // equal to that of frame 0.
    auto* b = Call<glm::vec3*>("CSharp_GetBlockOffset", project, 77u, 1, 3);
    EXPECT_EQ(*a, *b);
    Call<void>("CSharp_delete_vec3", a);
    Call<void>("CSharp_delete_vec3", b);
}

// The native sizes have 64 bits and the exports carry 32. Going in, a value passes unchanged;
// coming out, one that does not fit is held at the maximum.
TEST_F(CSharpProject, CacheSizesCrossAsSaturatedSizes)
{
    void* project = NewProject();
    auto implementation = Facade(project).GetImplementation();
    Call<void>("CSharp_Project_SetMaxCacheSize", project, kMaxUInt);
    EXPECT_EQ(implementation->GetMaxCacheSize(), uint64_t(kMaxUInt));
    // The two bounds are set natively because 5 GiB cannot be passed through a 32-bit argument.
    // The minimum is raised as well, since the cache size read below follows it.
    implementation->SetMaxCacheSize(kFiveGiB);
    implementation->SetMinCacheSize(kFiveGiB);
    for (const char* name : {"CSharp_Project_GetMaxCacheSize", "CSharp_Project_GetCacheSize",
                             "CSharp_ProjectImplInterface_GetMaxCacheSize",
                             "CSharp_ProjectImplInterface_GetCacheSize"}) {
        // The exports take different objects: the facade's want the project handle, those with
        // "Impl" in their name the implementation itself. The shared pointer held by the test
        // keeps the latter alive for the loop.
        void* handle = std::string(name).find("Impl") != std::string::npos ? (void*)implementation.get() : project;
        EXPECT_EQ(Call<unsigned>(name, handle), kMaxUInt) << name;
    }
    // The two bounds are two operations.
    Call<void>("CSharp_ProjectImplInterface_SetMinCacheSize", implementation.get(), 1000u);
    Call<void>("CSharp_ProjectImplInterface_SetMaxCacheSize", implementation.get(), 2000u);
    EXPECT_EQ(implementation->GetMaxCacheSize(), 2000u);
    // A minimum of 3000 leaves the maximum at 2000 although it is larger, and the cache size then
    // reads 3000. Neither setter adjusts the other bound.
    Call<void>("CSharp_Project_SetMinCacheSize", project, 3000u);
    EXPECT_EQ(implementation->GetMaxCacheSize(), 2000u);
    EXPECT_EQ(Call<unsigned>("CSharp_Project_GetCacheSize", project), 3000u);
}

// Each row calls an export with one null argument; the first failing check raises.
struct NullRow
{
    // Printed with a failing row through SCOPED_TRACE, since the rows share the same expectations.
    const char* what;
    // The rows' lambdas capture the test's locals by reference, so a table has to be run while
    // those locals live. The tests do so by passing it straight to ExpectNullRows.
    std::function<void()> call;
    // Compared as a whole, not searched for, so a change in the wording of the export's message
    // fails the row.
    std::string message;
};

// Runs the rows one after the other and expects of each an argument-null exception with the row's
// message and no parameter name.
void ExpectNullRows(Recorder& recorded, const std::vector<NullRow>& rows)
{
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Without this the exception of the row before would still be recorded when the next one
        // is examined.
        recorded.Clear();
        row.call();
        const Raised raised = recorded.Only();
        // Argument exceptions are reported as a base plus their own code, so the two are added
        // before the comparison.
        EXPECT_EQ(raised.kind, int(ArgumentBase) + int(ArgumentNull));
        EXPECT_EQ(raised.message, row.message);
        EXPECT_EQ(raised.parameter, std::nullopt);
    }
}

// The project is open, so what is refused is the argument. Where two arguments are null, the
// message shows which one is checked first: AddBlock with neither block nor reservation complains
// about the raster.
TEST_F(CSharpProject, FacadeArgumentChecksInOrder)
{
    void* project = NewProject();
    void* none = nullptr;
    Raster block = MakeBlock(1);
    const char* e = kExperiment;
    // The wording tells how the native parameter is passed: "Attempt to dereference null" for one
    // taken by value, "type is null" for one taken by reference. The expectations inside some rows
    // add that a refused call returns 0 or a null handle.
    ExpectNullRows(recorded, {
        {"text", [&] { Call<void>("CSharp_Project_SetVoxelUnit", project, (const char*)nullptr); }, "null string"},
        {"block before reservation", [&] { EXPECT_EQ(Call<unsigned>("CSharp_Project_AddBlock", project, none, 0, 0, none, 1u), 0u); },
         "Attempt to dereference null Raster"},
        {"reservation", [&] { Call<unsigned>("CSharp_Project_AddBlock", project, &block, 0, 0, none, 1u); },
         "Attempt to dereference null MemoryReservation"},
        {"synchronous reservation",
         [&] { EXPECT_EQ(Call<void*>("CSharp_Project_GetBlockSynchronous", project, 0, 0, none, 1u), nullptr); },
         "Attempt to dereference null MemoryReservation"},
        {"block size", [&] { Call<void>("CSharp_Project_Init", project, 1, 1, none, 1, 1); },
         "Attempt to dereference null glm::ivec3"},
        {"voxel size", [&] { Call<void>("CSharp_Project_SetVoxelSize", project, none); },
         "Attempt to dereference null glm::vec3"},
        {"Vaa3D counts", [&] { Call<unsigned>("CSharp_Project_ImportCountCSVFromVaa3D", project, e, "a.csv", none); },
         "Attempt to dereference null glm::vec3 const"},
        {"Vaa3D skeleton", [&] { Call<unsigned>("CSharp_Project_ImportSkeletonSWCFromVaa3D", project, e, "a.swc", none); },
         "Attempt to dereference null glm::vec3 const"},
        {"coordinate", [&] { Call<void>("CSharp_Project_SetAcquisitionCoordinate", project, none); },
         "glm::vec3 const & type is null"},
        {"mask size", [&] { Call<void*>("CSharp_Project_GetMaskRaster", project, e, none, 1); },
         "glm::ivec3 const & type is null"},
        {"transform", [&] { Call<unsigned>("CSharp_Project_SetPDB__SWIG_0", project, e, "1abc", none); },
         "glm::mat4 const & type is null"},
        {"frame", [&] { Call<void>("CSharp_Project_SetCoordinateFrame", project, none); },
         "ProjectIO::CoordinateFrame const & type is null"},
        {"source project", [&] { Call<void>("CSharp_Project_CopyShaderSettingsFromProject", project, none); },
         "ProjectIO::Project & type is null"},
        {"count lists", [&] { Call<unsigned>("CSharp_Project_ImportCountLists", project, none); },
         "std::vector< std::vector< glm::vec3 > > const & type is null"},
        {"SWC files", [&] { Call<unsigned>("CSharp_Project_ImportSkeletonSWC", project, e, none); },
         "std::vector< std::string > const & type is null"},
        {"HOC files", [&] { Call<unsigned>("CSharp_Project_ImportSkeletonHOC", project, e, none); },
         "std::vector< std::string > const & type is null"},
        {"mesh files", [&] { Call<unsigned>("CSharp_Project_ImportMeshOBJsSync", project, e, none); },
         "std::vector< boost::filesystem::path > const & type is null"},
        {"graph", [&] { Call<unsigned>("CSharp_Project_ImportSWCGraph", project, none); }, "SWCP::Graph & type is null"},
        {"mask", [&] { EXPECT_EQ(Call<unsigned>("CSharp_Project_SetMaskRaster", project, none, 1, e), 0u); },
         "Attempt to dereference null Raster"},
    });
}

// The same checks one layer down. SetMaskRaster takes three arguments that can be null, and three
// rows supply them step by step, so the message moves from the raster to the text and then to the
// size.
TEST_F(CSharpProject, MetadataArgumentChecksInOrder)
{
    void* project = NewProject();
    // The ProjectMeta exports need a pointer to the metadata base, which may lie at another
    // address than the implementation, so it comes from the upcast export. The temporary shared
    // pointer ends with this line; the project's own share keeps the object alive.
    void* meta = Call<void*>("CSharp_ProjectImplInterface_SWIGUpcast", Facade(project).GetImplementation().get());
    void* none = nullptr;
    Raster mask = MakeBlock(1);
    const char* e = kExperiment;
    ExpectNullRows(recorded, {
        {"text", [&] { Call<void>("CSharp_ProjectMeta_SetCitation", meta, (const char*)nullptr); }, "null string"},
        {"mask first", [&] { EXPECT_EQ(Call<unsigned>("CSharp_ProjectMeta_SetMaskRaster", meta, none, 1, (const char*)nullptr, none), 0u); },
         "Attempt to dereference null Raster"},
        {"experiment second", [&] { Call<unsigned>("CSharp_ProjectMeta_SetMaskRaster", meta, &mask, 1, (const char*)nullptr, none); },
         "null string"},
        {"size last", [&] { EXPECT_EQ(Call<unsigned>("CSharp_ProjectMeta_SetMaskRaster", meta, &mask, 1, e, none), 0u); },
         "glm::ivec3 const & type is null"},
        {"mask size", [&] { EXPECT_EQ(Call<void*>("CSharp_ProjectMeta_GetMaskRaster", meta, e, none, 1), nullptr); },
         "glm::ivec3 const & type is null"},
        {"Vaa3D counts", [&] { Call<unsigned>("CSharp_ProjectMeta_ImportCountCSVFromVaa3D", meta, e, "a.csv", none); },
         "Attempt to dereference null glm::vec3 const"},
        {"coordinate", [&] { Call<void>("CSharp_ProjectMeta_SetAcquisitionCoordinate", meta, none); },
         "glm::vec3 const & type is null"},
        {"frame", [&] { Call<void>("CSharp_ProjectMeta_SetCoordinateFrame", meta, none); },
         "ProjectIO::CoordinateFrame const & type is null"},
        {"transform", [&] { Call<unsigned>("CSharp_ProjectMeta_SetPDB", meta, e, "1abc", none); },
         "glm::mat4 const & type is null"},
        {"count lists", [&] { Call<unsigned>("CSharp_ProjectMeta_ImportCountLists", meta, none); },
         "std::vector< std::vector< glm::vec3 > > const & type is null"},
        {"SWC files", [&] { Call<unsigned>("CSharp_ProjectMeta_ImportSkeletonSWC", meta, e, none); },
         "std::vector< std::string > const & type is null"},
        {"mesh files", [&] { Call<unsigned>("CSharp_ProjectMeta_ImportMeshOBJsSync", meta, e, none); },
         "std::vector< boost::filesystem::path > const & type is null"},
        {"graph", [&] { Call<unsigned>("CSharp_ProjectMeta_ImportSWCGraph", meta, none); },
         "SWCP::Graph const & type is null"},
    });
    // Nothing was stored by the refused mask calls.
    EXPECT_EQ(Facade(project).GetMaskRaster(e, glm::ivec3(8), 1).Valid(), false);
}

// Here the exports get the implementation itself. AddBlock again names the raster before the
// reservation when both are null, and InitDB answers 0 when its options are null.
TEST_F(CSharpProject, ImplementationArgumentChecksInOrder)
{
    void* project = NewProject();
    // Held for the whole test, because impl below is a bare pointer into the same object.
    auto implementation = Facade(project).GetImplementation();
    void* impl = implementation.get();
    void* none = nullptr;
    Raster block = MakeBlock(1);
    // The synchronous read appears twice: SWIG_0 has the flag for keeping the block, SWIG_1 does
    // without it. Both have to refuse a null reservation with the same message.
    ExpectNullRows(recorded, {
        {"block", [&] { EXPECT_EQ(Call<unsigned>("CSharp_ProjectImplInterface_AddBlock", impl, none, 0, 0, none, 1u), 0u); },
         "Attempt to dereference null Raster"},
        {"reservation", [&] { Call<unsigned>("CSharp_ProjectImplInterface_AddBlock", impl, &block, 0, 0, none, 1u); },
         "Attempt to dereference null MemoryReservation"},
        {"reservation, keep", [&] { Call<void*>("CSharp_ProjectImplInterface_GetBlockSynchronous__SWIG_0", impl, 0, 0, none, 1u); },
         "Attempt to dereference null MemoryReservation"},
        {"reservation, default keep", [&] { Call<void*>("CSharp_ProjectImplInterface_GetBlockSynchronous__SWIG_1", impl, 0, 0, none); },
         "Attempt to dereference null MemoryReservation"},
        {"block size", [&] { Call<void>("CSharp_ProjectImplInterface_Init", impl, 1, 1, none, 1, 1); },
         "Attempt to dereference null glm::ivec3"},
        {"voxel size", [&] { Call<void*>("CSharp_ProjectImplInterface_GetProjectDimensions", impl, none); },
         "Attempt to dereference null glm::vec3"},
        {"options", [&] { EXPECT_EQ(Call<unsigned>("CSharp_ProjectImplInterface_InitDB", impl, none), 0u); },
         "leveldb::Options & type is null"},
        {"owner", [&] { Call<void>("CSharp_ProjectImplInterface_SetPointer", impl, none); },
         "Attempt to dereference null ProjectIO::ProjectImplInterfacePtr"},
    });
    // The refused SetPointer left the back-pointer: Lock still makes an owner.
    EXPECT_EQ(implementation->Lock(), implementation);
}

// A short overload leaves out trailing arguments. Each is called beside the full form with the
// default written out, so a changed default shows up as a difference here.
TEST_F(CSharpProject, DefaultOverloadsEqualTheFullForms)
{
    void* project = NewProject();
    auto implementation = Facade(project).GetImplementation();
    void* meta = Call<void*>("CSharp_ProjectImplInterface_SWIGUpcast", implementation.get());
    for (const char* prefix : {"CSharp_Project_", "CSharp_ProjectMeta_"}) {
        // The two layers take different handles, so the prefix decides which one goes with the
        // name built from it, such as "CSharp_ProjectMeta_GetMinROIPoint__SWIG_1".
        void* self = std::string(prefix) == "CSharp_Project_" ? project : meta;
        for (const char* which : {"GetMinROIPoint", "GetMaxROIPoint"}) {
            SCOPED_TRACE(std::string(prefix) + which);
            // The trailing 1 is the value the short form is expected to fill in by itself.
            auto* full = Call<glm::vec3*>((std::string(prefix) + which + "__SWIG_0").c_str(), self, kExperiment, 1);
            auto* shortForm = Call<glm::vec3*>((std::string(prefix) + which + "__SWIG_1").c_str(), self, kExperiment);
            // Both pointers are tested before they are read through; a null one ends the test here
            // and does not crash the program.
            ASSERT_TRUE(full && shortForm);
            EXPECT_EQ(*full, *shortForm);
            Call<void>("CSharp_delete_vec3", full);
            Call<void>("CSharp_delete_vec3", shortForm);
        }
    }
    // SetPDB's short form stores the identity transform, as the full form with the identity.
    glm::mat4 identity(1.0f);
    EXPECT_EQ(Call<unsigned>("CSharp_Project_SetPDB__SWIG_1", project, kExperiment, "1abc"), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_Project_SetPDB__SWIG_0", project, kExperiment, "2abc", &identity), 1u);
    // Two different ids keep the two entries apart in the listing, so finding both shows that each
    // form stored one.
    EXPECT_EQ(Facade(project).GetPDBs(kExperiment), (std::vector<std::string>{"1abc", "2abc"}));

    // The implementation's synchronous read keeps the block by default.
    project = NewFilledProject();
    implementation = Facade(project).GetImplementation();
    // 1024 bytes are exactly one 8^3 block of 16-bit voxels.
    MemoryReservation readReservation = Facade(project).GetReserver().Reserve(1024);
    auto* read = Call<Raster*>("CSharp_ProjectImplInterface_GetBlockSynchronous__SWIG_1", implementation.get(), 0, 0,
                               &readReservation);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(FirstVoxel(*read), 100);
    Call<void>("CSharp_delete_Raster", read);
    // A non-waiting read gives a valid block when the block is already in memory, so this shows
    // that the short form kept it.
    EXPECT_TRUE(implementation->GetBlock(0, 0, false).Valid());

    // The box helper's short form is the non-waiting read.
    glm::vec3 origin(0.0f), size(4.0f);
    // The waiting read has to come first: it brings in the blocks the box needs, so the
    // non-waiting short form after it has the same data to deliver.
    auto* waited = Call<Raster*>("CSharp_GetCustomBlock__SWIG_0", project, 0, 0, &origin, &size, 0u);
    auto* shortBox = Call<Raster*>("CSharp_GetCustomBlock__SWIG_1", project, 0, 0, &origin, &size);
    ASSERT_TRUE(waited && shortBox);
    EXPECT_EQ(waited->GetSize(), shortBox->GetSize());
    // Compares the voxels byte by byte over the first raster's length, after the sizes were
    // compared.
    EXPECT_EQ(std::memcmp(waited->GetData(), shortBox->GetData(), waited->GetDataSize()), 0);
    Call<void>("CSharp_delete_Raster", waited);
    Call<void>("CSharp_delete_Raster", shortBox);
}

// Shows that the metadata layer, the implementation and the facade are views of one object: what
// is written through one export is read back through another.
TEST_F(CSharpProject, MetadataReachedThroughTheImplementationsUpcast)
{
    void* project = NewProject("metaproject");
    auto implementation = Facade(project).GetImplementation();
    void* meta = Call<void*>("CSharp_ProjectImplInterface_SWIGUpcast", implementation.get());
    // A static_cast applies whatever offset the base has inside the implementation, so the export
    // has to give the same address.
    EXPECT_EQ(meta, static_cast<ProjectMeta*>(implementation.get()));
    Call<void>("CSharp_ProjectMeta_SetBlockHash", meta, "abc123");
    EXPECT_EQ(Text(Call<const char*>("CSharp_ProjectMeta_GetBlockHash", meta)), "abc123");
    EXPECT_EQ(Text(Call<const char*>("CSharp_Project_GetBlockHash", project)), "abc123");
    EXPECT_EQ(Text(Call<const char*>("CSharp_ProjectMeta_GetProjectName", meta)), "metaproject");
    EXPECT_EQ(Text(Call<const char*>("CSharp_ProjectImplInterface_GetProjectName", implementation.get())), "metaproject");

    // Dimensions with a unit voxel are the extent in voxels.
    glm::vec3 unit(1.0f);
    // The dimensions are the voxel count times the voxel size, so 16 voxels of size 1 give 16
    // along each axis.
    auto* extent = Call<glm::vec3*>("CSharp_ProjectImplInterface_GetProjectDimensions", implementation.get(), &unit);
    auto* voxels = Call<glm::ivec3*>("CSharp_Project_GetProjectDimensionsInUnitVoxels", project);
    EXPECT_EQ(glm::ivec3(*extent), *voxels);
    EXPECT_EQ(*voxels, glm::ivec3(16));
    Call<void>("CSharp_delete_vec3", extent);
    Call<void>("CSharp_delete_ivec3", voxels);

    // Lock gives a further owner; one never set gives an owned empty pointer.
    auto* owner = Call<std::shared_ptr<ProjectIO::ProjectImplInterface>*>("CSharp_ProjectImplInterface_Lock",
                                                                          implementation.get());
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->get(), implementation.get());
    // Gives up this one share. The implementation lives on through the local shared pointer and
    // the project.
    delete owner;
}

// The facade and the metadata layer have the same signature here but treat the extent differently.
// The facade given 1000 writes the same counts as the metadata layer given 16, the project's real
// extent, so it does not use the value passed to it.
TEST_F(CSharpProject, Vaa3DCountsUseTheProjectsExtentOnlyThroughTheFacade)
{
    void* project = NewProject();
    void* meta = Call<void*>("CSharp_ProjectImplInterface_SWIGUpcast", Facade(project).GetImplementation().get());
    const fs::path markers = m_folder.path / "markers.csv";
    // Two marker rows under a header that starts with "##", which is where the count of 2 at the
    // end comes from.
    WriteText(markers, "##x,y,z,radius,shape,name,comment\n10,20,30,1,1,a,b\n2,4,6,1,1,c,d\n");
    // Runs one import on an empty set of counts and returns what a CSV export then writes. The
    // stored positions can so be compared as plain text.
    const auto exported = [&](const std::function<void()>& import, const std::string& name) {
        // Without this the counts of the import before could end up in the exported text and the
        // three results would not be comparable.
        Facade(project).DeleteCounts(kExperiment);
        import();
        const fs::path out = m_folder.path / name;
        EXPECT_TRUE(Facade(project).ExportCountCSV(kExperiment, out.string()));
        return ReadText(out);
    };
    // 16 is the extent the project has from its 8-voxel blocks at pyramid height 1; 1000 is
    // deliberately far from it.
    glm::vec3 own(16.0f), other(1000.0f);
    const std::string viaFacade = exported(
        [&] { EXPECT_EQ(Call<unsigned>("CSharp_Project_ImportCountCSVFromVaa3D", project, kExperiment, markers.c_str(), &other), 1u); },
        "facade.csv");
    const std::string viaMetaOwn = exported(
        [&] { EXPECT_EQ(Call<unsigned>("CSharp_ProjectMeta_ImportCountCSVFromVaa3D", meta, kExperiment, markers.c_str(), &own), 1u); },
        "own.csv");
    const std::string viaMetaOther = exported(
        [&] { EXPECT_EQ(Call<unsigned>("CSharp_ProjectMeta_ImportCountCSVFromVaa3D", meta, kExperiment, markers.c_str(), &other), 1u); },
        "other.csv");
    // Still two after three imports, because each began by deleting the earlier counts.
    EXPECT_EQ(Facade(project).GetNumberOfCounts(kExperiment), 2);
    EXPECT_EQ(viaFacade, viaMetaOwn);
    EXPECT_NE(viaFacade, viaMetaOther);
}

// Each kind of annotation is counted, exported, deleted and imported again, first through the
// facade and then through the metadata layer. The second pass works on what the first one
// imported, so a pass that loses data also fails the next one.
TEST_F(CSharpProject, AnnotationsExportedAndImportedAgainKeepTheirCounts)
{
    void* project = NewProject();
    void* meta = Call<void*>("CSharp_ProjectImplInterface_SWIGUpcast", Facade(project).GetImplementation().get());
    const fs::path& dir = m_folder.path;
    // Three counts in two colours, 0 and 1, matching the expected count of 3 in the table below.
    WriteText(dir / "points.csv", "color,x,y,z\n0,1.5,2,3\n1,4,5,6\n0,7,8,9\n");
    // The SWC columns are id, type, x, y, z, radius and parent, with -1 for the root. The four
    // nodes form a small branch: node 2 hangs on node 1, and nodes 3 and 4 both hang on node 2.
    WriteText(dir / "cell.swc", "# a small cell\n1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 1 0 1 2\n4 3 2 -1 0 1 2\n");
    std::vector<std::string> swc{(dir / "cell.swc").string()};
    // These two imports are asserted, because the counts checked later mean nothing when the
    // starting data is not there.
    ASSERT_EQ(Call<unsigned>("CSharp_Project_ImportCountCSV", project, kExperiment, (dir / "points.csv").c_str()), 1u);
    ASSERT_EQ(Call<unsigned>("CSharp_Project_ImportSkeletonSWC", project, kExperiment, &swc), 1u);

    // One round trip as data. The names have no prefix, so the same rows serve both layers.
    struct Kind
    {
        const char* count;
        const char* remove;
        const char* exportName;
        const char* importName;
        const char* file;
        // The number before export and after import. It also decides whether the import's result
        // is checked.
        int expected;
    };
    // Counts appear twice because they have two file formats. No traces or measurements are
    // created in this test, so their rows cover exporting and importing an empty set.
    const std::vector<Kind> kinds = {
        {"GetNumberOfCounts", "DeleteCounts", "ExportCountCSV", "ImportCountCSV", "counts.csv", 3},
        {"GetNumberOfCounts", "DeleteCounts", "ExportCountJSON", "ImportCountJSON", "counts.json", 3},
        {"GetNumberOfTraces", "DeleteTraces", "ExportTraceJSON", "ImportTraceJSON", "traces.json", 0},
        {"GetNumberOfMeasurements", "DeleteMeasurements", "ExportMeasurementJSON", "ImportMeasurementJSON",
         "measurements.json", 0},
    };
    for (const char* prefix : {"CSharp_Project_", "CSharp_ProjectMeta_"}) {
        void* self = std::string(prefix) == "CSharp_Project_" ? project : meta;
        const auto name = [&](const char* method) { return std::string(prefix) + method; };
        for (const auto& kind : kinds) {
            SCOPED_TRACE(name(kind.exportName));
            // The prefix is part of the file name, so the second layer cannot pass by reading a
            // file the first one wrote.
            const std::string file = (dir / (std::string(prefix) + kind.file)).string();
            const int before = Call<int>(name(kind.count).c_str(), self, kExperiment);
            EXPECT_EQ(before, kind.expected);
            EXPECT_EQ(Call<unsigned>(name(kind.exportName).c_str(), self, kExperiment, file.c_str()), 1u);
            // Deleting first is what gives the import something to prove; otherwise the old
            // annotations would still make up the count.
            Call<void>(name(kind.remove).c_str(), self, kExperiment);
            EXPECT_EQ(Call<int>(name(kind.count).c_str(), self, kExperiment), 0);
            if (kind.expected > 0) {
                EXPECT_EQ(Call<unsigned>(name(kind.importName).c_str(), self, kExperiment, file.c_str()), 1u);
            } else {
                // For an empty set the import is still called, but its result is left open. What
                // counts is that the number stays 0 afterwards.
                Call<unsigned>(name(kind.importName).c_str(), self, kExperiment, file.c_str());
            }
            EXPECT_EQ(Call<int>(name(kind.count).c_str(), self, kExperiment), before);
        }
        // Skeletons: the SWC export writes SWC files, the CSV export CSV; the SWC files come back.
        SCOPED_TRACE(name("ExportSkeletonSWC"));
        // The path handed to the export serves as the start of a name. The files really written
        // are looked up in the folder further down, not assumed to be at exactly this path.
        const fs::path swcOut = dir / (std::string(prefix) + "skeleton.swc");
        const fs::path csvOut = dir / (std::string(prefix) + "skeleton.csv");
        EXPECT_EQ(Call<int>(name("GetNumberOfSkeletonNodes").c_str(), self, kExperiment), 4);
        EXPECT_EQ(Call<unsigned>(name("ExportSkeletonSWC").c_str(), self, kExperiment, swcOut.c_str()), 1u);
        EXPECT_EQ(Call<unsigned>(name("ExportSkeletonCSV").c_str(), self, kExperiment, csvOut.c_str()), 1u);
        EXPECT_NE(ReadText(csvOut).find(','), std::string::npos);
        // Collects the SWC files whose name starts with this layer's prefix and "skel"; rfind from
        // position 0 is a starts-with test. The input file cell.swc lies in the same folder and is
        // left out by it, as are the other layer's files.
        std::vector<std::string> written;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().rfind(std::string(prefix) + "skel", 0) == 0 &&
                entry.path().extension() == ".swc")
                written.push_back(entry.path().string());
        // Has to stop the test when nothing was found, because the next line takes the first
        // element.
        ASSERT_FALSE(written.empty());
        // SWC separates its columns with spaces, so a comma would mean that the export had written
        // CSV under an SWC name.
        EXPECT_EQ(ReadText(written.front()).find(','), std::string::npos);
        Call<void>(name("DeleteSkeletons").c_str(), self, kExperiment);
        EXPECT_EQ(Call<int>(name("GetNumberOfSkeletonNodes").c_str(), self, kExperiment), 0);
        EXPECT_EQ(Call<unsigned>(name("ImportSkeletonSWC").c_str(), self, kExperiment, &written), 1u);
        // Four nodes again, which also sets up the metadata pass that starts by expecting four.
        EXPECT_EQ(Call<int>(name("GetNumberOfSkeletonNodes").c_str(), self, kExperiment), 4);
    }
    EXPECT_TRUE(recorded.raised.empty());
}

// A table without columns (an emptied file of the same name, or one of blank lines only) is
// refused through both exports, and the table stored under that name stays with its count.
TEST_F(CSharpProject, ATableWithoutColumnsIsRefusedAndTheStoredOneStays)
{
    void* project = NewProject();
    void* meta = Call<void*>("CSharp_ProjectImplInterface_SWIGUpcast", Facade(project).GetImplementation().get());
    const fs::path table = m_folder.path / "cells.csv";
    // Four columns and two rows, one of them with an empty cell and a number in exponent form. The
    // two rows are the count that must survive the refused imports.
    WriteText(table, "x,y,z,kind\n1,2,3,a\n4.5e-07,,6,b\n");
    ASSERT_EQ(Call<unsigned>("CSharp_Project_ImportMultivariateDataCSV", project, kExperiment, table.c_str()), 1u);
    for (const char* prefix : {"CSharp_Project_", "CSharp_ProjectMeta_"}) {
        void* self = std::string(prefix) == "CSharp_Project_" ? project : meta;
        // Two ways to have no columns: a file of zero length, and one whose lines hold nothing but
        // line ends and a space.
        for (const char* text : {"", "\n\r\n \n"}) {
            SCOPED_TRACE(std::string(prefix) + "ImportMultivariateDataCSV of \"" + text + "\"");
            // Written to the same path, because a table is stored under its file name. The refused
            // import therefore aims at the record that must stay.
            WriteText(table, text);
            EXPECT_EQ(Call<unsigned>((std::string(prefix) + "ImportMultivariateDataCSV").c_str(), self, kExperiment,
                                     table.c_str()),
                      0u);
            EXPECT_EQ(Call<int>((std::string(prefix) + "GetNumberOfMVDPoints").c_str(), self, kExperiment), 2);
            std::string record;
            // The key is made of the experiment, the kind and the file name. Reading the record
            // itself shows that the stored table is still there, beyond what the count says.
            EXPECT_TRUE(Facade(project).GetDBAccessor().GetRaw("default::multivariateData::cells.csv", record));
            // A lower limit on the size would catch a record overwritten by a nearly empty one.
            EXPECT_GT(record.size(), 100u);
        }
    }
}

// Reviews are exported, deleted and imported by each layer in turn. The second pass exports what
// the first one brought back.
TEST_F(CSharpProject, MeshReviewFilesRoundTripThroughBothExports)
{
    void* project = NewProject();
    void* meta = Call<void*>("CSharp_ProjectImplInterface_SWIGUpcast", Facade(project).GetImplementation().get());
    const fs::path none = m_folder.path / "none.json";
    // With no review stored, the export answers 0 and leaves no empty file behind.
    EXPECT_EQ(Call<unsigned>("CSharp_Project_ExportMeshReviewJSON", project, kExperiment, none.c_str()), 0u);
    EXPECT_FALSE(fs::exists(none));
    ProjectIO::DBAccessor db = Facade(project).GetDBAccessor();
    // Writes the record straight into the database under the key "default::meshReview". Its two
    // entries are the two reviewed meshes counted below.
    ASSERT_TRUE(db.SetValue(std::string(kExperiment) + "::meshReview",
                            std::string("{\"meshReview\":[{\"grade\":\"Good\",\"label\":\"a\"},"
                                        "{\"grade\":\"Bad\",\"label\":\"b\"}]}\n")));
    for (const char* prefix : {"CSharp_Project_", "CSharp_ProjectMeta_"}) {
        SCOPED_TRACE(prefix);
        void* self = std::string(prefix) == "CSharp_Project_" ? project : meta;
        const fs::path file = m_folder.path / (std::string(prefix) + "review.json");
        EXPECT_EQ(Call<unsigned>((std::string(prefix) + "ExportMeshReviewJSON").c_str(), self, kExperiment, file.c_str()), 1u);
        // The facade's list has no export to delete or count reviews, so both passes use the
        // metadata layer for these two steps.
        Call<void>("CSharp_ProjectMeta_DeleteMeshReview", meta, kExperiment);
        EXPECT_EQ(Call<int>("CSharp_ProjectMeta_GetNumberOfReviewedMeshes", meta, kExperiment), 0);
        EXPECT_EQ(Call<unsigned>((std::string(prefix) + "ImportMeshReviewJSON").c_str(), self, kExperiment, file.c_str()), 1u);
        EXPECT_EQ(Call<int>("CSharp_ProjectMeta_GetNumberOfReviewedMeshes", meta, kExperiment), 2);
    }
    EXPECT_TRUE(recorded.raised.empty());
}

// Two sorts of project without an implementation are tried, one that was closed and one built over
// an empty shared pointer. Each export in the facade's list has to refuse both with the same
// exception.
TEST_F(CSharpProject, EveryExportOnAClosedProjectIsRefused)
{
    void* open = NewProject();
    void* closed = NewProject("closed");
    Call<void>("CSharp_Project_Close", closed);
    // Closing takes away the implementation, while the handle itself stays usable for calls and
    // for deletion.
    EXPECT_EQ(Facade(closed).GetImplementation(), nullptr);
    std::shared_ptr<ProjectIO::ProjectImplInterface> empty;
    // A second way to get a project with nothing behind it, made without a call to Close.
    void* overEmpty = Call<void*>("CSharp_new_Project__SWIG_1", &empty);
    m_projects.push_back(overEmpty);

    // Every argument is a valid address of zeroed storage, so only the project is refused.
    alignas(64) static unsigned char zeroes[4096] = {};
    void* z = zeroes;
    for (void* project : {closed, overEmpty}) {
        for (const auto& method : kProjectMethods) {
            const std::string name = "CSharp_Project_" + method;
            SCOPED_TRACE(name);
            recorded.Clear();
            // The same arguments go to each export whatever its signature. Those beyond its
            // parameters are not read, and an integer parameter receives the low bits of the
            // address, which does no harm as the project is refused first.
            void* result = Call<void*>(name.c_str(), project, z, z, z, z, z, z);
            const Raised raised = recorded.Only();
            EXPECT_EQ(raised.kind, kInvalidOperation);
            EXPECT_EQ(raised.message, "the project is closed");
            // The default result: 0, false or a null handle (the low bits of the result register).
            if (!kVoidMethods.count(method))
            {
                // An int or unsigned result fills just the low 32 bits of the register, so the
                // upper half is masked away. Exports without a result are skipped, since the
                // register then holds nothing of meaning.
                EXPECT_EQ(reinterpret_cast<uintptr_t>(result) & 0xffffffffu, 0u);
            }
        }
    }
    // Settings are not copied from a closed project either.
    recorded.Clear();
    // Here the target is open and the source is closed, so the check has to cover the argument as
    // well as the project called on.
    Call<void>("CSharp_Project_CopyShaderSettingsFromProject", open, closed);
    EXPECT_EQ(recorded.Only().kind, kInvalidOperation);
    // Closing again and deleting still work.
    recorded.Clear();
    // Closing twice is allowed and raises nothing, unlike the calls above.
    Call<void>("CSharp_Project_Close", closed);
    EXPECT_TRUE(recorded.raised.empty());
}

// A driver is given no closed project, and one whose project was closed after it was given
// (through the handle given or another one of the project) refuses each operation that would
// reach it: no export writes into a closed project or crashes on one.
TEST_F(CSharpProject, ADriverOfAClosedProjectIsRefused)
{
    // Filled and closed first, so that a complete project lies on disk and the handles opened
    // below are the ones that matter.
    Call<void>("CSharp_Project_Close", NewFilledProject("driven"));
    const fs::path folder = m_folder.path / "driven";
    // The stored blocks before a driver touches the project. The same file is read once more at
    // the end to show that no refused operation wrote to it.
    const std::string blocks = ReadText(folder / "driven.lvg");
    alignas(64) static unsigned char zeroes[4096] = {};
    void* z = zeroes;
    const std::vector<std::string> operations = {"Start", "StartAsynchronous", "AddTimepoint", "AddImageFragment",
                                                 "SetRAMLimit", "GetRAMLimit"};
    // Covers both ways in which the project can be closed under the driver, for each of the six
    // operations.
    for (const bool throughAnother : {false, true}) {
        for (const auto& operation : operations) {
            const std::string name = "CSharp_ConversionDriver_" + operation;
            SCOPED_TRACE(name + (throughAnother ? ", closed through another handle" : ""));
            // A new driver for each operation, so that the state one refusal leaves behind cannot
            // influence the next.
            void* driver = Call<void*>("CSharp_new_ConversionDriver__SWIG_1");
            fs::path where = folder;
            void* closed = Call<void*>("CSharp_OpenProject", &where);
            Call<void>("CSharp_Project_Close", closed);
            recorded.Clear();
            // Giving a closed project is refused at once. The same driver is then given an open
            // one, so the refusal must leave it usable.
            Call<void>("CSharp_ConversionDriver_SetOutput", driver, closed);
            const Raised given = recorded.Only();
            EXPECT_EQ(given.kind, kInvalidOperation);
            EXPECT_EQ(given.message, "the project is closed");

            void* project = Call<void*>("CSharp_OpenProject", &where);
            Call<void>("CSharp_ConversionDriver_SetOutput", driver, project);
            if (throughAnother) {
                // Another handle opened on the same folder. Closing it closes the project for the
                // driver too, although the handle the driver was given is left alone.
                void* another = Call<void*>("CSharp_OpenProject", &where);
                Call<void>("CSharp_Project_Close", another);
                Call<void>("CSharp_delete_Project", another);
            } else {
                Call<void>("CSharp_Project_Close", project);
            }
            // Cleared so that what is examined next comes from the operation alone and not from
            // handing over or closing the project.
            recorded.Clear();
            Call<void*>(name.c_str(), driver, z, z, z);
            const Raised raised = recorded.Only();
            EXPECT_EQ(raised.kind, kInvalidOperation);
            EXPECT_EQ(raised.message, "the project is closed");
            // These handles were never added to m_projects, so they are deleted here, the driver
            // before the projects.
            Call<void>("CSharp_delete_ConversionDriver", driver);
            Call<void>("CSharp_delete_Project", closed);
            Call<void>("CSharp_delete_Project", project);
        }
    }
    // The file has to be identical byte for byte after all rounds.
    EXPECT_EQ(ReadText(folder / "driven.lvg"), blocks);
}

// A name given to CreateProject is a file name in the folder given: one that leads out of it
// raises an argument exception naming it, and what lies there is kept. A project this process
// holds open raises an IO exception with the store's reason. Neither returns a project.
TEST_F(CSharpProject, ARefusedCreationRaisesItsReason)
{
    // A file one level above the folder in which the projects are to be made. Both "../user" and
    // the absolute path lead to it, so a creation that followed them would overwrite it.
    WriteText(m_folder.path / "user.lvg", "the user's own blocks");
    const fs::path parent = m_folder.path / "projects";
    fs::create_directories(parent);
    const std::string absolute = (m_folder.path / "user").string();
    // Four names that are not plain file names: one that climbs out, one that is absolute, one
    // that goes into a sub-folder, and the parent folder itself.
    for (const std::string& name : {std::string("../user"), absolute, std::string("sub/user"), std::string("..")}) {
        SCOPED_TRACE(name);
        fs::path where = parent;
        recorded.Clear();
        EXPECT_EQ(Call<void*>("CSharp_CreateProject__SWIG_0", &where, name.c_str(), 0u), nullptr);
        const Raised raised = recorded.Only();
        EXPECT_EQ(raised.kind, int(ArgumentBase) + int(Argument));
        // The message is longer than the part looked for, so it is searched and not compared. It
        // has to quote the name as it was given.
        EXPECT_NE(raised.message.value_or("").find("\"" + name + "\" is no plain project name"), std::string::npos)
            << raised.message.value_or("");
        EXPECT_EQ(ReadText(m_folder.path / "user.lvg"), "the user's own blocks");
        // A refused creation leaves no half-made folder behind either.
        EXPECT_TRUE(fs::is_empty(parent));
    }

    // The returned handle is not needed here: the project stays open in m_projects until TearDown,
    // which is what makes the next creation fail.
    NewFilledProject("held");
    const std::string blocks = ReadText(m_folder.path / "held" / "held.lvg");
    fs::path where = m_folder.path;
    recorded.Clear();
    // The short form, without the trailing flag. It must refuse in the same way and return no
    // project.
    EXPECT_EQ(Call<void*>("CSharp_CreateProject__SWIG_1", &where, "held"), nullptr);
    const Raised raised = recorded.Only();
    EXPECT_EQ(raised.kind, kIO);
    // The reason names the process that has the project open, in this case the test's own.
    EXPECT_EQ(raised.message, "the project is open in process " + std::to_string(getpid()));
    EXPECT_EQ(ReadText(m_folder.path / "held" / "held.lvg"), blocks);
}

// Run by AProjectAnotherProcessHoldsIsReadOnlyForEveryWrite: holds the project open, as the
// host does, until told to let go.
TEST(CSharpProjectChild, HoldsTheProjectOpen)
{
    // The variable is set by the parent test alone. In an ordinary run it is absent and this test
    // skips itself.
    const char* lvg = std::getenv("LV_HOLD_PROJECT");
    if (!lvg)
        GTEST_SKIP() << "run by CSharpProject.AProjectAnotherProcessHoldsIsReadOnlyForEveryWrite";
    const fs::path folder = fs::path(lvg).parent_path();
    {
        // Lives in an inner scope, so the project is destroyed, and with it closed, before the
        // marker "closed" is written.
        ProjectIO::Project project = ProjectIO::OpenProject(lvg);
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        project.SetCitation("the holder's citation");
        // Tells the parent that the project is open and the citation is set. It comes after both,
        // so the parent never looks too early.
        WriteText(folder / "holding", "");
        // 6000 waits of 10 ms make about one minute. After that the child ends by itself, even
        // when the parent is gone and nobody writes "release".
        for (int i = 0; i < 6000 && !fs::exists(folder / "release"); ++i)
            usleep(10000);
    }
    WriteText(folder / "closed", "");
}

// A project another process holds open is read-only through the exports: it reads, says so
// (IsReadOnly), and each export that would write it (its metadata, annotations, masks, blocks,
// layout, a frame a driver adds) raises an InvalidOperationException with the reason, so that
// nothing reaches its files and the holder's change is what the project keeps.
TEST_F(CSharpProject, AProjectAnotherProcessHoldsIsReadOnlyForEveryWrite)
{
    // Closed here first, so the child can open it for writing and become the holder.
    Call<void>("CSharp_Project_Close", NewFilledProject("shared"));
    const fs::path folder = m_folder.path / "shared";
    const fs::path lvg = folder / "shared.lvg";
    pid_t child = 0;
    {
        // This link leads to the running program, so the child is the same test binary, narrowed
        // by the filter to the one holding test.
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=CSharpProjectChild.HoldsTheProjectOpen";
        // posix_spawn wants writable argument strings and a null pointer at the end, hence the two
        // local strings and not literals.
        char* argv[] = {self.data(), filter.data(), nullptr};
        // Set just around the spawn. The child keeps its copy of the environment, and removing it
        // here lets the holding test skip itself when this process runs it.
        setenv("LV_HOLD_PROJECT", lvg.c_str(), 1);
        ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
        unsetenv("LV_HOLD_PROJECT");
    }
    // Waits up to about a minute for the child's marker, since starting the program and opening
    // the project take an unknown time.
    for (int i = 0; i < 6000 && !fs::exists(folder / "holding"); ++i)
        usleep(10000);
    // The assertion below ends the test at once, so a child that never reported is stopped first
    // and not left running.
    if (!fs::exists(folder / "holding"))
        kill(child, SIGKILL);
    ASSERT_TRUE(fs::exists(folder / "holding")) << "the holder did not open the project";
    // Maps each file name in the folder to its content. Comparing two such maps finds a changed
    // file as well as one added or removed.
    const auto filesOf = [&folder] {
        std::map<std::string, std::string> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            files[entry.path().filename().string()] = ReadText(entry.path());
        return files;
    };
    // Taken after the marker appeared, because the holder's own opening and citation may change
    // files before that.
    const std::map<std::string, std::string> before = filesOf();

    // The path of the .lvg file, where the driver test gives the project's folder. The open call
    // accepts both.
    fs::path where = lvg;
    void* project = Call<void*>("CSharp_OpenProject", &where);
    m_projects.push_back(project);
    EXPECT_EQ(Call<int>("CSharp_Project_GetStatus", project), int(ProjectIO::PS_VALID));
    EXPECT_EQ(Call<unsigned>("CSharp_Project_IsReadOnly", project), 1u);
    // The whole text is compared, including the path and the child's process id, so the user is
    // told which process holds the project.
    const std::string reason = lvg.string() + " is open in process " + std::to_string(child) +
                               "; it is opened read-only here: nothing is written to it until it is opened again "
                               "once that process has closed it";
    alignas(64) static unsigned char zeroes[4096] = {};
    void* z = zeroes;
    const std::vector<std::string> writes = {
        "Project_AddBlock", "Project_AddExperiment", "Project_CopyExperiment", "Project_CreateBlockHash",
        "Project_CreateLabel", "Project_DeleteCounts", "Project_DeleteExperiment", "Project_FinilizeConversion",
        "Project_ImportCountCSV", "Project_Init", "Project_RenameMesh", "Project_SetCitation", "Project_SetMaskRaster",
        "Project_SetPDB__SWIG_0", "Project_SetProjectCreationTime", "Project_SetVoxelSize", "Project_SetVoxelUnit",
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write);
        recorded.Clear();
        // The arguments are zeroed storage. The read-only reason is what gets raised, so the check
        // comes before the arguments are looked at.
        Call<void*>(("CSharp_" + write).c_str(), project, z, z, z, z, z, z);
        const Raised raised = recorded.Only();
        EXPECT_EQ(raised.kind, kInvalidOperation);
        EXPECT_EQ(raised.message, reason);
    }
    void* driver = Call<void*>("CSharp_new_ConversionDriver__SWIG_1");
    // A read-only project may be given to a driver. The refusal comes with the first operation
    // that would write, here the added frame.
    Call<void>("CSharp_ConversionDriver_SetOutput", driver, project);
    recorded.Clear();
    Call<void>("CSharp_ConversionDriver_AddTimepoint", driver);
    EXPECT_EQ(recorded.Only().message, reason);
    Call<void>("CSharp_delete_ConversionDriver", driver);
    // What changes nothing of the project still answers.
    recorded.Clear();
    Call<void>("CSharp_Project_SetExperiment", project, kExperiment);
    // The holder has already set its citation, but this reader still sees none; the new text shows
    // once the holder has closed and the project is opened again.
    EXPECT_EQ(Facade(project).GetCitation(), "");
    EXPECT_TRUE(recorded.raised.empty());
    Call<void>("CSharp_Project_Close", project);
    // Compared after the close, so that something written while closing would be noticed too.
    EXPECT_EQ(filesOf(), before);

    // The holder may go on only after the comparison, because its own closing can change the
    // files.
    WriteText(folder / "release", "");
    int status = 0;
    // Waiting for the exit makes sure the project is free before it is opened again. The exit
    // status is 0 when the child's test passed.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    void* reopened = Call<void*>("CSharp_OpenProject", &where);
    m_projects.push_back(reopened);
    EXPECT_EQ(Call<unsigned>("CSharp_Project_IsReadOnly", reopened), 0u);
    EXPECT_EQ(Facade(reopened).GetCitation(), "the holder's citation");
    // The layout is still that of the filled project, with its one frame, so the refused Init and
    // the refused frame left no trace.
    EXPECT_EQ(Facade(reopened).GetFrameCount(), 1);
}

TEST_F(CSharpProject, FactoriesMakeNewImplementations)
{
    for (const char* name : {"CSharp_CreateTestProject", "CSharp_Project_CreateTestProject",
                             "CSharp_Project_CreateImaris", "CSharp_Project_CreateMouselight"}) {
        SCOPED_TRACE(name);
        void* a = Call<void*>(name);
        void* b = Call<void*>(name);
        ASSERT_TRUE(a && b);
        EXPECT_NE(Facade(a).GetImplementation(), nullptr);
        // Two calls must give separate projects. A shared implementation would let closing one
        // affect the other.
        EXPECT_NE(Facade(a).GetImplementation(), Facade(b).GetImplementation());
        Call<void>("CSharp_delete_Project", a);
        Call<void>("CSharp_delete_Project", b);
    }
}

// ---------------------------------------------------------------------------------------
// Files and the memory budget.

class CSharpFiles : public CSharpProject
{
protected:
    // Opens through the export that takes a path, a mode and a location. The tests pass absolute
    // paths and must delete the handle with the FileHandle export. The path is copied so that the
    // call has an object of its own to point to.
    SB::FileHandle* Open(const fs::path& path, SB::IFile::MODE mode)
    {
        fs::path argument = path;
        return Call<SB::FileHandle*>("CSharp_FileSystem_OpenFile__SWIG_6", &argument, int(mode),
                                     int(SB::Location::WorkingDir));
    }
};

// Writes one value of each type, looks at the bytes on disk and reads them back in the same order.
// The reads have no markers to go by, so a size that differs between a write and its read would
// shift what follows.
TEST_F(CSharpFiles, TypedValuesAreWrittenAndReadBack)
{
    const fs::path file = m_folder.path / "values.bin";
    SB::FileHandle* out = Open(file, SB::IFile::FILE_WRITE);
    ASSERT_TRUE(out && out->Valid());
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_WriteBool", out, 1u), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_WriteByte", out, (int8_t)-5), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_WriteInt16", out, (int16_t)-2), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_WriteUInt16", out, (uint16_t)0xfffe), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_WriteInt", out, -123456), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_WriteUInt", out, 4000000000u), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_WriteFloat", out, 1.5f), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_WriteInt64", out, (int64_t)-9000000000ll), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_WriteUInt64", out, (uint64_t)18000000000000000000ull), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_WriteDouble", out, 2.25), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_WriteString", out, "hello"), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_Write__SWIG_0", out, "raw!", 4u), 1u);
    // The numbers take 1+1+2+2+4+4+4+8+8+8 = 42 bytes, the string 5 and the raw text 4, together
    // 51. The string therefore has neither a length in front nor a zero byte after it.
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_Tell", out), 1u + 1 + 2 + 2 + 4 + 4 + 4 + 8 + 8 + 8 + 5 + 4);
    // The handle is deleted before the file is read by other means, so that nothing is left in its
    // buffer.
    Call<void>("CSharp_delete_FileHandle", out);

    // The bytes on disk, little-endian; the two 16-bit writes of the same bits are the same bytes.
    const std::string bytes = ReadText(file);
    ASSERT_EQ(bytes.size(), 51u);
    // True is stored as 01, and -5 as a signed byte is fb.
    EXPECT_EQ(bytes.substr(0, 2), std::string("\x01\xfb", 2));
    // Offsets 2 and 4 hold -2 and 0xfffe, which have the same 16 bits. Little-endian, they are
    // stored as fe ff.
    EXPECT_EQ(bytes.substr(2, 2), bytes.substr(4, 2));
    EXPECT_EQ(bytes.substr(2, 2), std::string("\xfe\xff", 2));
    // 42 is where the numbers end, so the text and the raw bytes follow without a gap.
    EXPECT_EQ(bytes.substr(42), "helloraw!");

    SB::FileHandle* in = Open(file, SB::IFile::FILE_READ);
    ASSERT_TRUE(in && in->Valid());
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_GetSize", in), 51u);
    bool flag = false;
    int8_t byte = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    float f = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    double d = 0;
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_ReadBool", in, &flag), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_ReadByte", in, &byte), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_ReadInt16", in, &i16), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_ReadUInt16", in, &u16), 1u);
    // A null out-parameter reads nothing: the position stays.
    recorded.Clear();
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_ReadInt", in, (void*)nullptr), 0u);
    EXPECT_EQ(recorded.Only().message, "int32_t & type is null");
    // Six bytes were read so far, 1+1+2+2. The refused call has not moved on, so the next read
    // still finds the integer at its place.
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_Tell", in), 6u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_ReadInt", in, &i32), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_ReadUInt", in, &u32), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_ReadFloat", in, &f), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_ReadInt64", in, &i64), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_ReadUInt64", in, &u64), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_ReadDouble", in, &d), 1u);
    EXPECT_TRUE(flag);
    EXPECT_EQ(byte, -5);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(u16, 0xfffe);
    EXPECT_EQ(i32, -123456);
    EXPECT_EQ(u32, 4000000000u);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(i64, -9000000000ll);
    EXPECT_EQ(u64, 18000000000000000000ull);
    EXPECT_EQ(d, 2.25);
    char rest[10] = {};
    uint64_t count = 0;
    // Twenty bytes are asked for and nine are left. The call reports 0, yet the nine bytes are
    // delivered and the count says so.
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_Read__SWIG_0", in, rest, 20u, &count), 0u);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(std::string(rest, 9), "helloraw!");
    // A disk file has no data pointer: a null text.
    recorded.Clear();
    EXPECT_EQ(Call<const char*>("CSharp_FileHandle_GetPointer", in), nullptr);
    Call<void>("CSharp_delete_FileHandle", in);

    // A handle that was never opened is a legal argument and simply answers that it is not valid.
    SB::FileHandle empty;
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_Valid", &empty), 0u);
}

// A null buffer with a count above zero is answered with 0 and no exception, unlike a null
// reference. Neither the position nor the content may change.
TEST_F(CSharpFiles, NullBuffersWithACountDoNothing)
{
    const fs::path file = m_folder.path / "buffers.bin";
    SB::FileHandle* out = Open(file, SB::IFile::FILE_WRITE);
    ASSERT_TRUE(out && out->Valid());
    ASSERT_EQ(Call<unsigned>("CSharp_FileHandle_Write__SWIG_0", out, "abcd", 4u), 1u);
    Call<void>("CSharp_FileHandle_Flush", out);
    MemoryFileAppenable appendable;
    ASSERT_TRUE(appendable.Write("xyz", 3));
    const char bytes[4] = {'m', 'n', 'o', 'p'};
    MemoryFileNoCopy borrowed(bytes, 4);
    // Converted to the base while the type is still known. The table below stores bare void
    // pointers, which would not be adjusted to the base any more.
    SB::IFile* asFile = &appendable;

    const char* none = nullptr;
    // The object must be stored as the exact pointer type the named export expects, since its type
    // is lost in the void pointer.
    struct Row
    {
        const char* name;
        void* self;
    };
    for (const Row& row : std::vector<Row>{{"CSharp_FileHandle_Write__SWIG_0", out},
                                           {"CSharp_FileHandle_Write__SWIG_1", out},
                                           {"CSharp_FileHandle_WriteCompressed", out},
                                           {"CSharp_IFile_Write__SWIG_0", asFile},
                                           {"CSharp_MemoryFileAppenable_Write__SWIG_0", &appendable},
                                           {"CSharp_MemoryFileNoCopy_Write__SWIG_0", &borrowed}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Call<unsigned>(row.name, row.self, none, 16u), 0u);
    }
    // Both still stand where the real writes left them, at 4 and 3 bytes.
    EXPECT_EQ(out->Tell(), 4u);
    EXPECT_EQ(appendable.GetSize(), 3u);
    Call<void>("CSharp_delete_FileHandle", out);

    SB::FileHandle* in = Open(file, SB::IFile::FILE_READ);
    ASSERT_TRUE(in && in->Valid());
    // A value that no read here could produce, so finding it unchanged shows that the count was
    // not written at all.
    uint64_t count = 99;
    for (const Row& row : std::vector<Row>{{"CSharp_FileHandle_Read__SWIG_1", in},
                                           {"CSharp_FileHandle_ReadCompressed__SWIG_1", in},
                                           {"CSharp_IFile_Read__SWIG_1", asFile},
                                           {"CSharp_MemoryFileAppenable_Read__SWIG_1", &appendable},
                                           {"CSharp_MemoryFileNoCopy_Read__SWIG_1", &borrowed}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Call<unsigned>(row.name, row.self, none, 4u), 0u);
    }
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_Read__SWIG_0", in, none, 4u, &count), 0u);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(in->Tell(), 0u);
    // A zero count with no buffer is an empty read.
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_Read__SWIG_1", in, none, 0u), in->Read(nullptr, 0) ? 1u : 0u);
    Call<void>("CSharp_delete_FileHandle", in);
    // Covers the writes and the reads above: all of them were refused by their result alone.
    EXPECT_TRUE(recorded.raised.empty());
}

TEST_F(CSharpFiles, MemoryFilesHandTheirDataAsBoundedText)
{
    // Data without a zero byte: the hook gets exactly the file's bytes, terminated.
    char bytes[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    // The file covers the first four of six characters. A text that ran past the file's end would
    // show the "ef" lying right behind it.
    MemoryFileNoCopy borrowed(bytes, 4);
    recorded.Clear();
    EXPECT_EQ(Text(Call<const char*>("CSharp_MemoryFileNoCopy_GetPointerConst", &borrowed)), "abcd");
    // The cast to the base happens before the pointer loses its type in the call; the text must be
    // the same through both classes.
    EXPECT_EQ(Text(Call<const char*>("CSharp_IFile_GetPointerConst", static_cast<SB::IFile*>(&borrowed))), "abcd");

    MemoryFileAppenable appendable;
    EXPECT_EQ(Call<unsigned>("CSharp_MemoryFileAppenable_Write__SWIG_0", &appendable, "hello", 5u), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_MemoryFileAppenable_GetSize", &appendable), 5u);
    EXPECT_EQ(Text(Call<const char*>("CSharp_MemoryFileAppenable_GetPointer", &appendable)), "hello");
    // Only the char form writes to an appendable file.
    const wchar_t wide[] = L"w";
    EXPECT_EQ(Call<unsigned>("CSharp_MemoryFileAppenable_Write__SWIG_1", &appendable, wide, 1u), 0u);
    // From position 1 of "hello", three bytes are "ell". The refused wide write has left the
    // content as it was.
    Call<void>("CSharp_MemoryFileAppenable_Seek", &appendable, 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_MemoryFileAppenable_Tell", &appendable), 1u);
    char read[4] = {};
    uint64_t count = 0;
    EXPECT_EQ(Call<unsigned>("CSharp_MemoryFileAppenable_Read__SWIG_0", &appendable, read, 3u, &count), 1u);
    EXPECT_EQ(std::string(read, 3), "ell");
    EXPECT_EQ(count, 3u);
    void* base = Call<void*>("CSharp_MemoryFileAppenable_SWIGUpcast", &appendable);
    // The export and the compiler's own conversion have to agree on the base address, and the
    // interface's export then accepts it.
    EXPECT_EQ(base, static_cast<SB::IFile*>(&appendable));
    EXPECT_EQ(Call<unsigned>("CSharp_IFile_Valid", base), 1u);

    // A zero byte inside the data ends the text there.
    char withZero[5] = {'x', 'y', 0, 'z', 'w'};
    // The file is five bytes long, but a C text ends at its first zero byte, so the front end
    // receives two characters.
    MemoryFileNoCopy zeroed(withZero, 5);
    EXPECT_EQ(Text(Call<const char*>("CSharp_MemoryFileNoCopy_GetPointerConst", &zeroed)), "xy");
}

TEST_F(CSharpFiles, SizesOfLargeFilesSaturate)
{
    const fs::path file = m_folder.path / "sparse.bin";
    { std::ofstream(file, std::ios::binary) << 'x'; }
    // Grows the one-byte file to 5 GiB by moving its end. On file systems with sparse files the
    // gap takes up no disk space.
    ASSERT_EQ(::truncate(file.c_str(), off_t(kFiveGiB)), 0);
    SB::FileHandle* handle = Open(file, SB::IFile::FILE_READ);
    ASSERT_TRUE(handle && handle->Valid());
    // The native size is exact; the export has 32 bits and gives its maximum instead of the 1 GiB
    // that would be left after truncation.
    EXPECT_EQ(handle->GetSize(), kFiveGiB);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_GetSize", handle), kMaxUInt);
    // Position 5368709119 is again beyond 32 bits, so the same limit is tested for Tell.
    handle->Seek(kFiveGiB - 1);
    EXPECT_EQ(Call<unsigned>("CSharp_FileHandle_Tell", handle), kMaxUInt);
    Call<void>("CSharp_delete_FileHandle", handle);
}

TEST_F(CSharpFiles, FileSystemDefaultsAndListings)
{
    const fs::path dir = m_folder.path;
    fs::create_directories(dir / "sub");
    // The two files differ in length, so a size of 3 further down can only mean a.txt.
    WriteText(dir / "a.txt", "abc");
    WriteText(dir / "sub" / "b.txt", "defg");

    // OpenFile's short forms: reading, in the resources (here a search folder).
    fs::path searchFolder = dir;
    // Makes the folder part of the places searched for resources, so the short forms can find
    // a.txt by its bare name.
    Call<void>("CSharp_FileSystem_AddResourcesSearchPath", &searchFolder);
    // Gives nothing but the name. The full form beside it spells out the two defaults, reading and
    // the resources, and the third form starts from a path.
    auto* shortest = Call<SB::FileHandle*>("CSharp_FileSystem_OpenFile__SWIG_2", "a.txt");
    auto* full = Call<SB::FileHandle*>("CSharp_FileSystem_OpenFile__SWIG_0", "a.txt", int(SB::IFile::FILE_READ),
                                       int(SB::Location::Resources));
    fs::path relative("a.txt");
    auto* byPath = Call<SB::FileHandle*>("CSharp_FileSystem_OpenFile__SWIG_8", &relative);
    for (auto* handle : {shortest, full, byPath}) {
        ASSERT_TRUE(handle && handle->Valid());
        EXPECT_EQ(handle->GetSize(), 3u);
        Call<void>("CSharp_delete_FileHandle", handle);
    }

    // Copy's short form copies into the working folder's location (an absolute destination).
    fs::path source = dir / "a.txt", destination = dir / "copy.txt";
    Call<void>("CSharp_FileSystem_Copy__SWIG_1", &source, int(SB::Location::WorkingDir), &destination);
    EXPECT_EQ(ReadText(destination), "abc");

    // The two-argument listing lists the folder itself, not its sub-folders' files.
    std::vector<std::string> list;
    EXPECT_EQ(Call<unsigned>("CSharp_FileSystem_GetFileList__SWIG_1", (dir / "*").c_str(), &list), 1u);
    EXPECT_NE(std::find(list.begin(), list.end(), "a.txt"), list.end());
    EXPECT_EQ(std::find(list.begin(), list.end(), "b.txt"), list.end());

    time_t created = 0, accessed = 0, written = 0;
    Call<void>("CSharp_FileSystem_GetTimes", &source, &created, &accessed, &written);
    EXPECT_GT(written, 0);
    recorded.Clear();
    // The second time is null here and the others are valid, so each output pointer is checked and
    // not just the first.
    Call<void>("CSharp_FileSystem_GetTimes", &source, &created, (void*)nullptr, &written);
    EXPECT_EQ(recorded.Only().message, "time_t & type is null");

    // LZ4's bound is size + size / 255 + 16 in whole numbers: 255 + 1 + 16 = 272, and 1000000 +
    // 3921 + 16 = 1003937. An empty input still needs 16.
    for (const auto& [size, bound] : std::vector<std::pair<unsigned, unsigned>>{{0u, 16u}, {255u, 272u},
                                                                                {1000000u, 1003937u}})
        EXPECT_EQ(Call<unsigned>("CSharp_LZ4CompressBound", size), bound) << size;
}

TEST_F(CSharpFiles, ReservationsSplitTheirShare)
{
    // Both callbacks are empty, as this test needs none of their effects.
    MemoryReserver reserver([] {}, [] {});
    // One mebibyte, far above the 1000 bytes used, so the limit plays no part in the result.
    reserver.SetLimit(1 << 20);
    MemoryReservation whole = reserver.Reserve(1000);
    ASSERT_EQ(whole.GetSize(), 1000u);
    // Splitting moves part of a reservation into a new one: 300 go over and 700 stay. The caller
    // owns the new object.
    auto* split = Call<MemoryReservation*>("CSharp_MemoryReservation_SplitOff", &whole, 300u);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->GetSize(), 300u);
    EXPECT_EQ(whole.GetSize(), 700u);
    auto* carved = Call<MemoryReservation*>("CSharp_MemoryReservation_MakeAReservation", &whole, 200u);
    ASSERT_NE(carved, nullptr);
    EXPECT_EQ(carved->GetSize(), 200u);
    // Neither call asked the budget for more, so the use is still the 1000 bytes first reserved.
    EXPECT_EQ(reserver.GetUsed(), 1000u);
    Call<void>("CSharp_delete_MemoryReservation", split);
    Call<void>("CSharp_delete_MemoryReservation", carved);
    // Deleting the split part gives its 300 bytes back. Deleting the 200 made by the other call
    // does not lower the use further, so 700 remain.
    EXPECT_EQ(reserver.GetUsed(), 1000u - 300u);
}

} // namespace
