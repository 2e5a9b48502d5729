// The volume readers, data providers, conversion and log exports seen from a client that calls
// them by name: volumes written by independent tools (tifffile, Pillow, pydicom, h5py) are
// opened, decorated and converted into projects through the exports alone, read back, and
// compared with what the tools wrote.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glm/vec3.hpp>

#include "csharpclient.h"
#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/raster.h"
#include "platform/dialogs.h"
#include "projectfileio/project.h"
#include "sbframework/sblog.h"

using namespace CSharpClient;
namespace fs = std::filesystem;

namespace {

// The sources: a volume of W x H x D voxels in several formats, and the bytes each reader must
// give, plane after plane ("<kind>.raw"), computed by the writing tools.
constexpr int W = 40, H = 30, D = 6;

// Each array follows a formula of the voxel's place. At x = 1, y = 2, z = 3, A is 64, B is 68 *
// 300 = 20400 and C is 1400. JPEG loses detail, so its raw file holds the planes as decoded again
// and not A itself. The sizes repeat W, H and D above and must be changed together with them.
const char* kWriter = R"PY(
import os, sys
import numpy as np
out, kinds = sys.argv[1], sys.argv[2:]
W, H, D = 40, 30, 6
z, y, x = np.meshgrid(np.arange(D), np.arange(H), np.arange(W), indexing="ij")
A = ((3 * x + 5 * y + 17 * z) % 251).astype(np.uint8)
B = (((7 * x + 11 * y + 13 * z) % 200) * 300).astype(np.uint16)
C = ((x + 2 * y + 3 * z) * 100).astype(np.uint16)
def folder(name):
    os.makedirs(os.path.join(out, name), exist_ok=True)
    return os.path.join(out, name)
if "tiff" in kinds:
    import tifffile
    tifffile.imwrite(os.path.join(out, "stack.tif"), A)
    for k in range(D):
        tifffile.imwrite(os.path.join(folder("tiffs"), "slice_%02d.tif" % k), A[k])
    A.tofile(os.path.join(out, "tiff.raw"))
if "png" in kinds:
    from PIL import Image
    for k in range(D):
        Image.fromarray(B[k], mode="I;16").save(os.path.join(folder("png"), "slice_%02d.png" % k))
    B.astype("<u2").tofile(os.path.join(out, "png.raw"))
if "jpeg" in kinds:
    from PIL import Image
    planes = []
    for k in range(D):
        path = os.path.join(folder("jpeg"), "slice_%02d.jpg" % k)
        Image.fromarray(A[k], mode="L").save(path, quality=95)
        planes.append(np.asarray(Image.open(path).convert("L")))
    np.stack(planes).tofile(os.path.join(out, "jpeg.raw"))
if "dicom" in kinds:
    from pydicom.dataset import FileDataset, FileMetaDataset
    from pydicom.uid import ExplicitVRLittleEndian, generate_uid
    for k in range(D):
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
        meta.MediaStorageSOPInstanceUID = generate_uid()
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        path = os.path.join(folder("dicom"), "slice_%02d.dcm" % k)
        ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.SOPClassUID = meta.MediaStorageSOPClassUID
        ds.Modality, ds.StudyDescription = "CT", "phantom"
        ds.SeriesNumber, ds.InstanceNumber = 2, k + 1
        ds.ImagePositionPatient = [0.0, 0.0, 2.0 * k]
        ds.SliceThickness, ds.SliceLocation = 2.0, 2.0 * k
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.Rows, ds.Columns = H, W
        ds.PixelSpacing = [0.5, 0.25]
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
        ds.PixelData = C[k].astype("<u2").tobytes()
        ds.save_as(path, write_like_original=False)
    C.astype("<u2").tofile(os.path.join(out, "dicom.raw"))
)PY";

// The process id in the name keeps test processes that run side by side apart. Creating a folder
// that exists already does nothing, so the function can be called wherever a path is needed.
fs::path Folder()
{
    const char* root = std::getenv("LUMIVOX_ROOT");
    auto folder = fs::path(root ? root : "/tmp") / ("csharp-readers-" + std::to_string(getpid()));
    fs::create_directories(folder);
    return folder;
}

// Writes the named kinds of source into the test's folder (once per kind and process).
void Write(const std::string& kinds)
{
    // Each call writes the script out and runs it again; sources with the same names are replaced
    // by ones with the same voxels.
    const fs::path script = Folder() / "write_sources.py";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the interpreter opens the script.
    std::ofstream(script) << kWriter;
    // The two paths are quoted so that spaces in them survive the shell. The kinds are left
    // unquoted on purpose: "tiff png" has to arrive as two arguments.
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + Folder().string() + "' " + kinds;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A file that cannot be opened gives an empty vector and no error. RawPlane does not check
// lengths, so its callers depend on Write having succeeded.
std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A list of texts made through the list exports; the caller deletes it.
void* Texts(const std::vector<std::string>& texts)
{
    void* list = Call<void*>("CSharp_new_StringList__SWIG_0");
    for (const auto& text : texts)
        Call<void>("CSharp_StringList_Add", list, text.c_str());
    return list;
}

// Names the files as the writing script does, in plane order, so element k holds plane k: element
// 3 of the DICOM series is slice_03.dcm. The lists handed to the readers depend on this order.
std::vector<std::string> Series(const std::string& folder, const std::string& extension)
{
    std::vector<std::string> files;
    for (int k = 0; k < D; ++k)
    {
        char name[32];
        std::snprintf(name, sizeof name, "slice_%02d.%s", k, extension.c_str());
        files.push_back((Folder() / folder / name).string());
    }
    return files;
}

// A vector handle made through the exports, owned by the holder.
struct Vec
{
    // The handle is deleted with the holder, so a holder is not to be copied: both copies would
    // delete the same vector. The handle stays good only as long as the holder lives.
    explicit Vec(int x, int y, int z) : handle(Call<void*>("CSharp_new_ivec3", x, y, z)) {}
    ~Vec() { Call<void>("CSharp_delete_ivec3", handle); }
    void* handle;
};

// Reads the vector without freeing it. A handle returned by a size getter still has to be deleted
// by whoever asked for it.
glm::ivec3 Value(void* ivec3Handle)
{
    return *static_cast<glm::ivec3*>(ivec3Handle);
}

// The bytes of plane z of a raster, rows packed.
std::vector<uint8_t> Plane(const Raster& raster, int z)
{
    Raster& r = const_cast<Raster&>(raster);
    // The scan line size is in bytes. Copying row by row gives a packed plane that can be compared
    // with the raw files, wherever the raster keeps its rows.
    const size_t row = r.GetScanLineSize();
    std::vector<uint8_t> bytes;
    for (int y = 0; y < r.GetSize().y; ++y)
    {
        const auto* line = static_cast<const uint8_t*>(r.GetScanLinePtr(y, z));
        bytes.insert(bytes.end(), line, line + row);
    }
    return bytes;
}

// Plane z of a raw file of W x H planes of `element` bytes per voxel.
std::vector<uint8_t> RawPlane(const std::vector<uint8_t>& raw, int z, int element)
{
    // A plane of 16-bit voxels is 40 * 30 * 2 = 2400 bytes, so plane 3 covers bytes 7200 to 9599.
    // The plane index must stay below D.
    const size_t plane = size_t(W) * H * element;
    return {raw.begin() + plane * z, raw.begin() + plane * (z + 1)};
}

// Plane z of a provider, read through its export; the raster handle is freed here.
std::vector<uint8_t> ProviderPlane(void* provider, int z)
{
    Vec offset(0, 0, z), size(W, H, 1);
    auto* raster = Call<Raster*>("CSharp_DataProvider_ReadBlock", provider, offset.handle, size.handle, 0);
    EXPECT_TRUE(raster && raster->Valid());
    // A null raster gives an empty plane, so the caller's comparison fails with a readable
    // difference instead of a crash.
    std::vector<uint8_t> plane = raster ? Plane(*raster, 0) : std::vector<uint8_t>();
    Call<void>("CSharp_delete_Raster", (void*)raster);
    return plane;
}

// Plane z of an opened project, read through the engine's facade behind the handle: the leaf
// block holding it, cut to the volume.
std::vector<uint8_t> ProjectPlane(ProjectIO::Project& project, int z)
{
    const glm::ivec3 block = project.GetBlockSize();
    const int height = project.GetPyramidHeight();
    int nodes = 0;
    // Adds up the nodes of the levels, each with eight times as many as the one above: 1 + 8 = 9
    // for height 1, 73 for height 2.
    for (int level = 0, count = 1; level <= height; ++level, count *= 8)
        nodes += count;
    PathTable table;
    // Maps each place in the finest grid to its block path. The grid has 2 to the power of the
    // height blocks on a side, 4 for height 2.
    FillTable(8, table, 0, 0, glm::ivec3(0), nodes, 1 << height);
    std::vector<uint8_t> plane;
    // The size of a voxel covers its channels: two 8-bit channels give 2 bytes, and the returned
    // plane then holds them side by side.
    const int bpv = int(Raster::GetBytesPerVoxel(ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount())));
    plane.resize(size_t(W) * H * bpv);
    // Only blocks that begin inside the volume are visited. With blocks 32 voxels wide, for
    // example, bx would take the values 0 and 1, and the second would add just the columns 32 to
    // 39.
    for (int by = 0; by * block.y < H; ++by)
        for (int bx = 0; bx * block.x < W; ++bx)
        {
            // The plane lies in the block layer z / block.z, and z % block.z is its slice within
            // that layer. A place outside the grid makes the lookup throw.
            const int path = table.at(glm::ivec3(bx, by, z / block.z));
            Raster raster = project.GetBlockSynchronous(0, path, project.GetReserver().Reserve(1 << 20), false);
            EXPECT_TRUE(raster.Valid());
            // An empty vector is returned after the recorded failure, so the caller's comparison
            // fails too and no invalid raster is read.
            if (!raster.Valid())
                return {};
            for (int y = by * block.y; y < std::min(H, (by + 1) * block.y); ++y)
            {
                const auto* line = static_cast<const uint8_t*>(raster.GetScanLinePtr(y - by * block.y, z % block.z));
                const int x0 = bx * block.x, x1 = std::min(W, (bx + 1) * block.x);
                // Copies only the part of the row that lies in the volume. Blocks reach past its
                // edges, and what they hold there is no part of the source.
                std::memcpy(&plane[(size_t(y) * W + x0) * bpv], line, size_t(x1 - x0) * bpv);
            }
        }
    return plane;
}

// Registers the hooks before each test and empties the record afterwards, so an exception raised
// in one test is not counted against the next.
class CSharpReaders : public ::testing::Test
{
protected:
    void SetUp() override { RegisterHooks(); }
    void TearDown() override { Recorded().Clear(); }
};

// ---------------------------------------------------------------------------------------
// Every export the front end calls for volumes is there.

TEST_F(CSharpReaders, EveryVolumeExportIsInTheLibrary)
{
    // A prefix and a list of method names parted by spaces. "TIFFReader_" with "GetChannelNames"
    // becomes CSharp_TIFFReader_GetChannelNames.
    struct Row
    {
        const char* prefix;
        const char* names;
    };
    // The calls that twelve reader classes have in common, kept apart so that their own rows list
    // just what is added. The loop further down joins them to each class.
    const std::string basics = "ReadBlock GetSize GetFrameCount GetDataType GetChannelsCount HasSupportOfArbitraryReads ";
    const std::vector<Row> rows = {
        {"BossDBReader_", "GetTotalSize GetVoxelDimensions GetVoxelUnit SetIncludedChannels GetChannelNames SWIGUpcast "
                          "GetCollections GetCollectionExperiments GetCollectionExperimentsChannels GetChannelBitDepth OpenExperiment"},
        {"CZIReader_", "GetVoxelDimensions GetChannelNames SWIGUpcast OpenFile IsTiled"},
        {"CombinedVolumeReader_", "GetSampleMagnitude SetSampleMagnitude SWIGUpcast"},
        {"DICOMReader_", "GetVoxelDimensions SWIGUpcast RegisterDecoderCodecs CleanupDecoderCodecs OpenFiles GetDICOMFileInfo"},
        {"Nd2Reader_", "GetVoxelDimensions OpenFile LastOpenFileSucceeded SWIGUpcast"},
        {"OlympusReader_", "SetIncludedChannels GetChannelNames OpenFile SWIGUpcast"},
        {"TIFFReader_", "SetIncludedChannels GetChannelNames"},
        {"ProjectExtractorReader_", "SetIncludedChannels CopyColorsToROIProject SWIGUpcast"},
        {"PNGReader_", "OpenFiles SWIGUpcast"},
        {"EmptyReader_", "SWIGUpcast"},
        {"JPEGReader_", "SWIGUpcast OpenFiles"},
        {"LIFReader_", "GetVoxelDimensions SWIGUpcast OpenFile"},
        {"ChannelCombiner2_", "ReadBlock GetChannelsCount"},
        {"ChannelCombiner3_", "ReadBlock GetChannelsCount"},
        {"ChannelCombiner4_", "ReadBlock GetChannelsCount"},
        {"ChannelExtracter_", "ReadBlock GetChannelsCount"},
        {"ConverterTo16Bit_", "ReadBlock GetDataType"},
        {"ConverterToFloat_", "ReadBlock GetDataType"},
        {"ConvertorTo8Bit_", "ReadBlock GetDataType"},
        {"ColorInverse_", "ReadBlock"},
        {"LinearTransform_", "ReadBlock"},
        {"DICOMFileInfo_", "GetData__SWIG_0 GetData__SWIG_1 GetJ2kData SetOffsetToData GetOffsetToData GetDataSize"},
        {"ConversionDriver_", "SetInput SetOutput AddImageFragment AddTimepoint SetRAMLimit GetRAMLimit GetFreeRAM "
                              "GetMinimalNeededRAM GetMaxBlockSize Start StartAsynchronous GetPercentage GetElapsedTime GetRemainingTime"},
        {"IReader_", "GetSize GetFrameCount GetDataType GetChannelsCount HasSupportOfArbitraryReads GetBytesPerVoxel "
                     "GetResolutionLayersCount GetDataSizeForBlock GetSampleMagnitude SetSampleMagnitude GetChannelNames "
                     "GetIncludedChannels SetIncludedChannels GetNativeHDF5Reader GetVoxelDimensions__SWIG_0 "
                     "GetVoxelDimensions__SWIG_1 ReadBlock__SWIG_0 ReadBlock__SWIG_1"},
        {"DataProvider_", "GetBytesPerVoxel GetChannelNames GetChannelsCount GetDataSizeForBlock GetDataType GetFrameCount "
                          "GetIncludedChannels GetNativeHDF5Reader GetResolutionLayersCount GetSampleMagnitude GetSize "
                          "HasSupportOfArbitraryReads ReadBlock SetIncludedChannels SetSampleMagnitude GetVoxelDimensions "
                          "ReadBlockAtResolution GetReader Valid"},
        {"HDF5Reader_", "GetChannelNames GetChannelsCount GetDataType GetFrameCount GetNativeHDF5Reader "
                        "GetResolutionLayersCount GetSize GetVoxelDimensions HasSupportOfArbitraryReads SetIncludedChannels "
                        "SWIGUpcast ReadBlock__SWIG_0 ReadBlock__SWIG_1 OpenFile ReadBlockOfChannel GetDataRangeUsage "
                        "GetUnits GetCounts GetSWCGraph"},
        {"DirectoryDescription_", "InspectByReferenceFile GetFileType GetKeyPosCount SetKeyPos GetFileList "
                                  "GetOnlyReferenceFile GetTemplateString"},
        {"", "ApplyTransform Combine2 Combine3 Combine4 ConvertTo8Bit ConvertTo16Bit ConvertToFloat ExtractChannel Invert "
             "GetBossDBDataProvider GetCombinedDataProvider GetProjectExtractorDataProvider DataTypeAndChannelToRasterType "
             "GetDataTypeAsString GetMaxValue OpenTIFF OpenTIFFs OpenHDF5 OpenLIF OpenOlympus OpenJPEGs OpenPNGs "
             "OpenDICOMs OpenCZI OpenNd2 OpenEmptyReader__SWIG_0 OpenEmptyReader__SWIG_1 OpenEmptyReader__SWIG_2 "
             "Print PrintFunc__SWIG_0 PrintFunc__SWIG_1 NotificationMessage new_Nd2Reader new_OlympusReader "
             "new_PNGReader new_ProjectExtractorReader"},
    };
    // Missing names are collected and reported together at the end, so one run shows the whole gap
    // and not just its first entry.
    std::vector<std::string> missing;
    int count = 0;
    auto check = [&](const std::string& name) {
        ++count;
        if (!Exports(name.c_str()))
            missing.push_back(name);
    };
    for (const auto& row : rows)
    {
        // The stream splits at white space. Neighbouring string literals are joined by the
        // compiler, so a literal that continues on the next line has to end with a space, or two
        // names would run into one.
        std::istringstream names(row.names);
        for (std::string name; names >> name;)
            check("CSharp_" + std::string(row.prefix) + name);
    }
    for (const char* reader : {"BossDBReader_", "CZIReader_", "CombinedVolumeReader_", "DICOMReader_", "Nd2Reader_",
                               "OlympusReader_", "TIFFReader_", "ProjectExtractorReader_", "PNGReader_", "EmptyReader_",
                               "JPEGReader_", "LIFReader_"})
    {
        std::istringstream names(basics);
        for (std::string name; names >> name;)
            check("CSharp_" + std::string(reader) + name);
    }
    // Each field stands for two exports, a getter and a setter, so a field that can only be read
    // is reported as well.
    for (const char* field : {"m_bSigned", "m_fBias", "m_fScale", "m_fWindowWidth", "m_fWindowCenter", "m_fSliceLocation",
                              "m_iComponentCount", "m_iSeries", "m_fvPatientPosition", "m_ivSize", "m_fvfAspect",
                              "m_iAllocated", "m_iStored", "m_iPlanarConfig", "m_bIsBigEndian", "m_bIsJPEGEncoded",
                              "m_isJ2K", "m_strAcquDate", "m_strAcquTime", "m_strModality", "m_strDesc", "m_strFileName",
                              "m_iImageIndex", "m_hasImageIndex", "m_iOffsetToData", "m_iDataSize"})
        for (const char* access : {"_get", "_set"})
            check(std::string("CSharp_DICOMFileInfo_") + field + access);
    for (const char* field : {"m_dataType", "m_channels", "m_width", "m_height", "m_depth", "m_bitDepth",
                              "m_colorchannels", "m_pData"})
        for (const char* access : {"_get", "_set"})
            check(std::string("CSharp_DICOMReader_Description_") + field + access);
    // Guards the test itself: if the lists were cut short or failed to split, nothing would be
    // missing and the check below would pass without meaning.
    EXPECT_GE(count, 300);
    EXPECT_TRUE(missing.empty()) << "missing: " << ::testing::PrintToString(missing);
    // The front end holds a provider as a value of its own, and decorators as classes of
    // their own: neither converts to a reader handle.
    EXPECT_FALSE(Exports("CSharp_DataProvider_SWIGUpcast"));
    EXPECT_FALSE(Exports("CSharp_ConvertorTo8Bit_SWIGUpcast"));
}

// ---------------------------------------------------------------------------------------
// Conversion through the exports alone: a TIFF stack and a 16-bit PNG series decorated into a
// two-channel 8-bit source, converted synchronously; a TIFF series converted asynchronously
// while its progress is polled; both projects opened and read back plane by plane.

TEST_F(CSharpReaders, ConvertsDecoratedSourcesIntoProjectsThatReadBack)
{
    Write("tiff png");
    // The stack and the single slices were written from the same array, so this one raw file is
    // the reference for both projects.
    const auto tiffRaw = FileBytes(Folder() / "tiff.raw");

    void* stack = Call<void*>("CSharp_OpenTIFF", (Folder() / "stack.tif").c_str());
    void* pngList = Texts(Series("png", "png"));
    void* pngs = Call<void*>("CSharp_OpenPNGs", pngList);
    void* tiffList = Texts(Series("tiffs", "tif"));
    void* tiffs = Call<void*>("CSharp_OpenTIFFs", tiffList, 0u);
    ASSERT_TRUE(stack && pngs && tiffs);
    // The PNG series is 16-bit, so the step to 8 bits below does real work on it.
    EXPECT_EQ(Call<int>("CSharp_DataProvider_GetDataType", pngs), ProjectIO::UINT16);

    void* pngs8 = Call<void*>("CSharp_ConvertTo8Bit", pngs);
    // The order of the arguments is the order of the channels: the TIFF stack becomes channel 0
    // and the reduced PNG series channel 1. Extracting channel 1 must therefore give the PNG
    // planes back.
    void* both = Call<void*>("CSharp_Combine2", stack, pngs8);
    void* second = Call<void*>("CSharp_ExtractChannel", both, 1);
    EXPECT_EQ(Call<int>("CSharp_DataProvider_GetDataType", pngs8), ProjectIO::UINT8);
    EXPECT_EQ(Call<int>("CSharp_DataProvider_GetChannelsCount", both), 2);
    EXPECT_EQ(Call<int>("CSharp_DataProvider_GetChannelsCount", second), 1);
    void* size = Call<void*>("CSharp_DataProvider_GetSize", both);
    EXPECT_EQ(Value(size), glm::ivec3(W, H, D));
    Call<void>("CSharp_delete_ivec3", size);
    // The first and the last plane are enough to show a shifted or reversed plane order. The
    // projects are compared plane by plane further down.
    for (int z : {0, D - 1})
    {
        EXPECT_EQ(ProviderPlane(stack, z), RawPlane(tiffRaw, z, 1)) << z;
        EXPECT_EQ(ProviderPlane(second, z), ProviderPlane(pngs8, z)) << z;
    }

    // Synchronous: the two-channel source.
    void* where = Call<void*>("CSharp_new_path", Folder().c_str());
    // The project is created empty and handed to the driver as its output; the driver fills it
    // from the input.
    void* created = Call<void*>("CSharp_CreateProject__SWIG_1", where, "combined");
    void* driver = Call<void*>("CSharp_new_ConversionDriver__SWIG_1");
    Call<void>("CSharp_ConversionDriver_SetInput", driver, both);
    Call<void>("CSharp_ConversionDriver_SetOutput", driver, created);
    // This call returns when the conversion is over, so the percentage is expected to be 100
    // straight away, without polling.
    Call<void>("CSharp_ConversionDriver_Start", driver);
    EXPECT_EQ(Call<float>("CSharp_ConversionDriver_GetPercentage", driver), 100.f);
    // A conversion that failed could also have stopped working, so the error text is read as well,
    // directly from the engine object behind the handle.
    EXPECT_EQ(static_cast<ConversionDriver*>(driver)->GetError(), "");
    // The driver goes before the project it was writing to. The project is deleted here so that
    // the one opened by name below is read from its folder and not shared with the writer.
    Call<void>("CSharp_delete_ConversionDriver", driver);
    Call<void>("CSharp_delete_Project", created);

    // Asynchronous: the TIFF series, progress polled until it reaches 100.
    void* createdSeries = Call<void*>("CSharp_CreateProject__SWIG_0", where, "series", 0u);
    // A second driver is used, so the asynchronous run starts with its own progress and not with
    // the 100 percent of the first.
    void* asyncDriver = Call<void*>("CSharp_new_ConversionDriver__SWIG_1");
    Call<void>("CSharp_ConversionDriver_SetInput", asyncDriver, tiffs);
    Call<void>("CSharp_ConversionDriver_SetOutput", asyncDriver, createdSeries);
    Call<void>("CSharp_ConversionDriver_StartAsynchronous", asyncDriver);
    float percentage = 0, last = 0;
    // A fixed limit of 60 seconds keeps a conversion that stalls from hanging the run; the check
    // after the loop then fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The percentage is fetched before the clock is looked at, so the value checked after the loop
    // is the last one read, even when the time ran out.
    while ((percentage = Call<float>("CSharp_ConversionDriver_GetPercentage", asyncDriver)) < 100.f &&
           std::chrono::steady_clock::now() < deadline)
    {
        // Progress may stand still between two readings but must not go back.
        EXPECT_GE(percentage, last);
        last = percentage;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(percentage, 100.f);
    EXPECT_EQ(Call<float>("CSharp_ConversionDriver_GetRemainingTime", asyncDriver), 0.f);
    Call<void>("CSharp_delete_ConversionDriver", asyncDriver);
    Call<void>("CSharp_delete_Project", createdSeries);
    EXPECT_TRUE(Recorded().raised.empty());

    struct Opened
    {
        const char* name;
        int channels;
    };
    for (const Opened& opened : {Opened{"combined", 2}, Opened{"series", 1}})
    {
        SCOPED_TRACE(opened.name);
        void* folder = Call<void*>("CSharp_new_path", (Folder() / opened.name).c_str());
        auto* project = Call<ProjectIO::Project*>("CSharp_OpenProject", folder);
        ASSERT_NE(project, nullptr);
        EXPECT_EQ(project->GetStatus(), ProjectIO::PS_VALID);
        EXPECT_EQ(int(project->GetChannelCount()), opened.channels);
        EXPECT_EQ(project->GetDataType(), ProjectIO::UINT8);
        // All planes are compared here, since a fault in one block layer may leave the first and
        // last plane whole.
        for (int z = 0; z < D; ++z)
        {
            const auto plane = ProjectPlane(*project, z);
            if (opened.channels == 1)
            {
                EXPECT_EQ(plane, RawPlane(tiffRaw, z, 1)) << z;
                continue;
            }
            // The PNG planes come from the 8-bit provider and not from a raw file, because the
            // reduction to 8 bits has no reference of its own. That is why the providers are kept
            // open until after this loop.
            const auto png = ProviderPlane(pngs8, z);
            const auto tiff = RawPlane(tiffRaw, z, 1);
            std::vector<uint8_t> interleaved;
            // The project stores the channels of a voxel next to each other, so byte 2i is the
            // TIFF value and byte 2i + 1 the PNG value.
            for (size_t i = 0; i < tiff.size(); ++i)
                interleaved.insert(interleaved.end(), {tiff[i], png[i]});
            EXPECT_EQ(plane, interleaved) << z;
        }
        Call<void>("CSharp_delete_Project", (void*)project);
        Call<void>("CSharp_delete_path", folder);
    }

    Call<void>("CSharp_delete_path", where);
    // Six handles, one for each provider made above. They are deleted separately, although the
    // combined one was built from others in the list.
    for (void* provider : {stack, pngs, tiffs, pngs8, both, second})
        Call<void>("CSharp_delete_DataProvider", provider);
    Call<void>("CSharp_delete_StringList", pngList);
    Call<void>("CSharp_delete_StringList", tiffList);
    EXPECT_TRUE(Recorded().raised.empty());
}

// ---------------------------------------------------------------------------------------
// Each reader class through the reader interface's exports (its virtual table) and through
// its own: the same geometry and the planes the writing tool made.

TEST_F(CSharpReaders, EachReaderClassAnswersThroughTheReaderInterface)
{
    // Opens five reader classes by their own exports and then questions each twice, through the
    // shared interface and through the class, expecting the same answers.
    Write("tiff png jpeg dicom");
    const fs::path ims = Folder() / "volume.ims";
    // The script that makes the HDF5 file is found from the resources folder, whose parent also
    // holds the tests.
    const fs::path makeIms = fs::path(LUMIVOX_RESOURCES_DIR).parent_path() / "tests" / "support" / "make_ims.py";
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + makeIms.string() + "' '" + ims.string() + "' thin u1").c_str()), 0);

    // One row tells how to open a reader and what it must answer. Opening is a function because
    // some classes take one file and others a list.
    struct Row
    {
        const char* cls;
        std::function<void*()> open;
        glm::ivec3 size;
        ProjectIO::DataType type;
        int element;
        const char* raw; // expected planes, or null for the HDF5 file's formula
    };
    const std::vector<Row> rows = {
        {"TIFFReader",
         [] {
             void* r = Call<void*>("CSharp_new_TIFFReader");
             Call<void>("CSharp_TIFFReader_OpenFile", r, (Folder() / "stack.tif").c_str());
             return r;
         },
         {W, H, D}, ProjectIO::UINT8, 1, "tiff.raw"},
        {"PNGReader",
         [] {
             void* r = Call<void*>("CSharp_new_PNGReader");
             void* list = Texts(Series("png", "png"));
             Call<void>("CSharp_PNGReader_OpenFiles", r, list);
             // The list is deleted right after opening, while the planes are read later. The
             // reader therefore has to keep the file names or contents it needs by itself.
             Call<void>("CSharp_delete_StringList", list);
             return r;
         },
         {W, H, D}, ProjectIO::UINT16, 2, "png.raw"},
        {"JPEGReader",
         [] {
             void* r = Call<void*>("CSharp_new_JPEGReader");
             void* list = Texts(Series("jpeg", "jpg"));
             Call<void>("CSharp_JPEGReader_OpenFiles", r, list);
             Call<void>("CSharp_delete_StringList", list);
             return r;
         },
         {W, H, D}, ProjectIO::UINT8, 1, "jpeg.raw"},
        {"DICOMReader",
         [] {
             void* r = Call<void*>("CSharp_new_DICOMReader");
             void* list = Texts(Series("dicom", "dcm"));
             Call<void>("CSharp_DICOMReader_OpenFiles", r, list);
             Call<void>("CSharp_delete_StringList", list);
             return r;
         },
         {W, H, D}, ProjectIO::UINT16, 2, "dicom.raw"},
        {"HDF5Reader",
         [&] {
             // The path is captured by reference, which holds because the rows are used up in the
             // same function that owns it.
             void* r = Call<void*>("CSharp_new_HDF5Reader");
             Call<void>("CSharp_HDF5Reader_OpenFile", r, ims.c_str());
             return r;
         },
         {64, 48, 4}, ProjectIO::UINT8, 1, nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.cls);
        const std::string own = std::string("CSharp_") + row.cls + "_";
        void* reader = row.open();
        ASSERT_NE(reader, nullptr);
        // The handle must keep its address when seen as the interface. The interface's exports are
        // called below with the same untyped pointer, and a shifted base would make them read the
        // wrong memory.
        EXPECT_EQ(Call<void*>((own + "SWIGUpcast").c_str(), reader), reader);

        // Each size is a new handle of the same value, through either export.
        void* first = Call<void*>("CSharp_IReader_GetSize", reader);
        void* again = Call<void*>((own + "GetSize").c_str(), reader);
        // Both handles are still alive at this point, so different addresses really mean two
        // separate vectors, each to be deleted.
        EXPECT_NE(first, again);
        EXPECT_EQ(Value(first), row.size);
        EXPECT_EQ(Value(again), row.size);
        Call<void>("CSharp_delete_ivec3", first);
        Call<void>("CSharp_delete_ivec3", again);
        EXPECT_EQ(Call<int>("CSharp_IReader_GetDataType", reader), row.type);
        EXPECT_EQ(Call<int>((own + "GetDataType").c_str(), reader), row.type);
        EXPECT_EQ(Call<int>("CSharp_IReader_GetChannelsCount", reader), 1);
        EXPECT_EQ(Call<int>("CSharp_IReader_GetFrameCount", reader), 1);
        EXPECT_EQ(Call<unsigned>("CSharp_IReader_GetBytesPerVoxel", reader), unsigned(row.element));
        Vec block(4, 4, 4);
        // 4 * 4 * 4 = 64 voxels, hence 64 bytes for 8-bit sources and 128 for 16-bit ones.
        EXPECT_EQ(Call<unsigned>("CSharp_IReader_GetDataSizeForBlock", reader, block.handle), 64u * row.element);
        EXPECT_EQ(Call<unsigned>("CSharp_IReader_HasSupportOfArbitraryReads", reader),
                  unsigned(static_cast<IReader*>(reader)->HasSupportOfArbitraryReads()));
        // Only the HDF5 reader names itself here; the others have none to give and answer null.
        EXPECT_EQ(Call<void*>("CSharp_IReader_GetNativeHDF5Reader", reader),
                  std::string(row.cls) == "HDF5Reader" ? reader : nullptr);

        const std::vector<uint8_t> raw = row.raw ? FileBytes(Folder() / row.raw) : std::vector<uint8_t>();
        for (int z : {0, row.size.z - 1})
        {
            Vec offset(0, 0, z), size(row.size.x, row.size.y, 1);
            auto* plane = Call<Raster*>("CSharp_IReader_ReadBlock__SWIG_0", reader, offset.handle, size.handle, 0);
            ASSERT_TRUE(plane && plane->Valid());
            std::vector<uint8_t> expected;
            // The HDF5 file has no raw file beside it, so its planes are worked out from the
            // voxel's place. At x = 10, y = 20, z = 3 the value is 10 + 60 + 21 = 91.
            if (row.raw)
                expected = RawPlane(raw, z, row.element);
            else
                for (int y = 0; y < row.size.y; ++y)
                    for (int x = 0; x < row.size.x; ++x)
                        expected.push_back(uint8_t((x + 3 * y + 7 * z) % 251));
            EXPECT_EQ(Plane(*plane, 0), expected) << z;
            Call<void>("CSharp_delete_Raster", (void*)plane);
        }
        // Each handle is deleted by the export of its own class, with the name built from the row.
        Call<void>((std::string("CSharp_delete_") + row.cls).c_str(), reader);
    }
    EXPECT_TRUE(Recorded().raised.empty());
}

// The HDF5 reader's levels: the level read of the reader interface and the reader's own.
TEST_F(CSharpReaders, HDF5ReaderReadsItsResolutionLevels)
{
    const fs::path ims = Folder() / "levels.ims";
    const fs::path makeIms = fs::path(LUMIVOX_RESOURCES_DIR).parent_path() / "tests" / "support" / "make_ims.py";
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + makeIms.string() + "' '" + ims.string() + "' main u1").c_str()), 0);
    void* reader = Call<void*>("CSharp_new_HDF5Reader");
    Call<void>("CSharp_HDF5Reader_OpenFile", reader, ims.c_str());
    // Three levels, two time points and two channels are needed for the reads below, which ask for
    // index 1 of each.
    EXPECT_EQ(Call<int>("CSharp_IReader_GetResolutionLayersCount", reader), 3);
    EXPECT_EQ(Call<int>("CSharp_HDF5Reader_GetFrameCount", reader), 2);
    EXPECT_EQ(Call<int>("CSharp_HDF5Reader_GetChannelsCount", reader), 2);
    Vec offset(0, 0, 1), size(9, 7, 1);
    // Level 1, time point 1, channel 1 through the channel read; the same voxels through the
    // interface's level read (both channels interleaved).
    auto* ofChannel = Call<Raster*>("CSharp_HDF5Reader_ReadBlockOfChannel", reader, offset.handle, size.handle, 1, 1, 1);
    // The interface's read takes no channel and returns both, while the reader's own read above
    // returns channel 1 alone. The voxels of that channel must agree.
    auto* level = Call<Raster*>("CSharp_IReader_ReadBlock__SWIG_1", reader, offset.handle, size.handle, 1, 1);
    ASSERT_TRUE(ofChannel && ofChannel->Valid() && level && level->Valid());
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
        {
            // Plane, time point, channel and level are all 1 here and add 7 + 11 + 13 + 17 = 48.
            // At x = 2, y = 3 the value is 2 + 9 + 48 = 59. Reading index 0 of any one of them
            // would lower it by that weight.
            const uint8_t want = uint8_t((x + 3 * y + 7 * 1 + 11 * 1 + 13 * 1 + 17 * 1) % 251);
            EXPECT_EQ(static_cast<const uint8_t*>(ofChannel->GetScanLinePtr(y, 0))[x], want);
            // The two channels alternate along the row, so the second one of column x stands at 2x
            // + 1.
            EXPECT_EQ(static_cast<const uint8_t*>(level->GetScanLinePtr(y, 0))[2 * x + 1], want);
        }
    Call<void>("CSharp_delete_Raster", (void*)ofChannel);
    Call<void>("CSharp_delete_Raster", (void*)level);
    Call<void>("CSharp_delete_HDF5Reader", reader);
}

// ---------------------------------------------------------------------------------------
// The DICOM header record: its fields against what pydicom wrote, its reads of the raw pixel
// bytes, and its 64-bit offset and size as the front end's 32-bit sizes.

TEST_F(CSharpReaders, DICOMFileInfoFieldsAndPixelReads)
{
    Write("dicom");
    // Element 3 is the fourth slice. The script numbers images from 1, so its image index is 4
    // while its pixels are plane 3 of the raw file.
    const std::string path = Series("dicom", "dcm")[3];
    const uint64_t fileSize = fs::file_size(path);
    const auto raw = FileBytes(Folder() / "dicom.raw");
    const auto pixels = RawPlane(raw, 3, 2);

    void* reader = Call<void*>("CSharp_new_DICOMReader");
    void* info = Call<void*>("CSharp_new_DICOMFileInfo__SWIG_0");
    ASSERT_EQ(Call<unsigned>("CSharp_DICOMReader_GetDICOMFileInfo", reader, path.c_str(), info), 1u);
    EXPECT_EQ(Value(Call<void*>("CSharp_DICOMFileInfo_m_ivSize_get", info)), glm::ivec3(W, H, 1));
    EXPECT_EQ(Call<int>("CSharp_DICOMFileInfo_m_iAllocated_get", info), 16);
    EXPECT_EQ(Call<int>("CSharp_DICOMFileInfo_m_iStored_get", info), 16);
    EXPECT_EQ(Call<int>("CSharp_DICOMFileInfo_m_iSeries_get", info), 2);
    EXPECT_EQ(Call<int>("CSharp_DICOMFileInfo_m_iImageIndex_get", info), 4);
    EXPECT_EQ(Call<unsigned>("CSharp_DICOMFileInfo_m_hasImageIndex_get", info), 1u);
    EXPECT_EQ(Call<unsigned>("CSharp_DICOMFileInfo_m_bSigned_get", info), 0u);
    auto* aspect = Call<glm::vec3*>("CSharp_DICOMFileInfo_m_fvfAspect_get", info);
    EXPECT_EQ(*aspect, glm::vec3(0.25f, 0.5f, 2.f)); // Pixel Spacing 0.5\0.25: rows 0.5 apart, columns 0.25
    EXPECT_EQ(Text(Call<const char*>("CSharp_DICOMFileInfo_m_strModality_get", info)), "CT");
    EXPECT_EQ(Text(Call<const char*>("CSharp_DICOMFileInfo_m_strFileName_get", info)), path);
    // 40 * 30 voxels of 2 bytes make 2400 bytes. The field and the method must give the same
    // number.
    EXPECT_EQ(Call<unsigned>("CSharp_DICOMFileInfo_m_iDataSize_get", info), unsigned(W * H * 2));
    EXPECT_EQ(Call<unsigned>("CSharp_DICOMFileInfo_GetDataSize", info), unsigned(W * H * 2));
    // The pixel data is the last element the script writes, so it fills the end of the file and
    // begins 2400 bytes before it. The offset thus follows from the file's size, however long the
    // header is.
    EXPECT_EQ(Call<unsigned>("CSharp_DICOMFileInfo_m_iOffsetToData_get", info), unsigned(fileSize - W * H * 2));
    EXPECT_EQ(Call<unsigned>("CSharp_DICOMFileInfo_GetOffsetToData", info), unsigned(fileSize - W * H * 2));

    std::vector<uint8_t> all;
    EXPECT_EQ(Call<unsigned>("CSharp_DICOMFileInfo_GetData__SWIG_0", info, (void*)&all), 1u);
    EXPECT_EQ(all, pixels);

    // A part into a vector shorter than the part: the vector grows to it.
    struct Part
    {
        unsigned length, offset;
        bool read;
    };
    const unsigned size = W * H * 2;
    // The parts probe the end of the 2400 bytes. Two bytes at 2398 just fit, and none at 2400 is
    // still a valid read. Four at 2398 would reach 2402 and are refused. For one byte at
    // 4294967295 a 32-bit sum of offset and length would wrap to 0 and look valid.
    for (const Part& part : {Part{6, 4, true}, Part{size, 0, true}, Part{2, size - 2, true}, Part{0, size, true},
                             Part{1, size, false}, Part{4, size - 2, false}, Part{1, size + 1, false},
                             Part{1, 0xFFFFFFFFu, false}})
    {
        SCOPED_TRACE(::testing::Message() << part.length << " at " << part.offset);
        // The two filler bytes make a refused read visible: afterwards the vector must have the
        // same length and the same content.
        std::vector<uint8_t> bytes(2, 0xEE);
        EXPECT_EQ(Call<unsigned>("CSharp_DICOMFileInfo_GetData__SWIG_1", info, (void*)&bytes, part.length, part.offset),
                  unsigned(part.read));
        if (part.read)
        {
            // The vector may be longer than the part, as with the part of length 0, so its size is
            // only required to be enough.
            ASSERT_GE(bytes.size(), part.length);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + part.length, pixels.begin() + part.offset));
        }
        else
            EXPECT_EQ(bytes, std::vector<uint8_t>(2, 0xEE));
    }

    // Null arguments raise and change nothing.
    Recorded().Clear();
    EXPECT_EQ(Call<unsigned>("CSharp_DICOMFileInfo_GetData__SWIG_1", info, (void*)nullptr, 1u, 0u), 0u);
    EXPECT_EQ(Recorded().Only().message, "std::vector< uint8_t > & type is null");
    Recorded().Clear();
    EXPECT_EQ(Call<unsigned>("CSharp_DICOMReader_GetDICOMFileInfo", reader, (const char*)nullptr, info), 0u);
    EXPECT_EQ(Recorded().Only().message, "null string");
    // The refused call must not have touched the record, which still carries the 2400 bytes read
    // earlier.
    EXPECT_EQ(Call<unsigned>("CSharp_DICOMFileInfo_m_iDataSize_get", info), size);
    Recorded().Clear();
    EXPECT_EQ(Call<unsigned>("CSharp_DICOMReader_GetDICOMFileInfo", reader, path.c_str(), (void*)nullptr), 0u);
    EXPECT_EQ(Recorded().Only().message, "DICOMFileInfo & type is null");
    Recorded().Clear();

    // An offset and size beyond 32 bits read as the largest 32-bit size, never as their low bits.
    auto* record = static_cast<DICOMFileInfo*>(info);
    // 6 GiB + 5 does not fit 32 bits. Its low bits alone would read as 2147483653, a believable
    // but wrong offset, so the largest 32-bit number is expected instead. The field is set through
    // the engine's type, since the 32-bit setter could not carry such a value.
    record->m_iOffsetToData = (6ull << 30) + 5;
    record->m_iDataSize = 6ull << 30;
    EXPECT_EQ(Call<unsigned>("CSharp_DICOMFileInfo_m_iOffsetToData_get", info), 4294967295u);
    EXPECT_EQ(Call<unsigned>("CSharp_DICOMFileInfo_GetOffsetToData", info), 4294967295u);
    EXPECT_EQ(Call<unsigned>("CSharp_DICOMFileInfo_m_iDataSize_get", info), 4294967295u);
    EXPECT_EQ(Call<unsigned>("CSharp_DICOMFileInfo_GetDataSize", info), 4294967295u);
    // The setter takes 32 bits and must replace the whole 64-bit field. If the old high bits
    // stayed, the engine would not see 77.
    Call<void>("CSharp_DICOMFileInfo_m_iDataSize_set", info, 77u);
    EXPECT_EQ(record->m_iDataSize, 77u);
    EXPECT_TRUE(Recorded().raised.empty());

    // The decoded-image record: its fields as set.
    void* description = Call<void*>("CSharp_new_DICOMReader_Description");
    Call<void>("CSharp_DICOMReader_Description_m_width_set", description, 40);
    Call<void>("CSharp_DICOMReader_Description_m_colorchannels_set", description, (unsigned short)3);
    // The record is given the address of bytes that the vector owns; the getter has to return that
    // same address.
    Call<void>("CSharp_DICOMReader_Description_m_pData_set", description, (void*)all.data());
    EXPECT_EQ(Call<int>("CSharp_DICOMReader_Description_m_width_get", description), 40);
    EXPECT_EQ(Call<unsigned short>("CSharp_DICOMReader_Description_m_colorchannels_get", description), 3);
    EXPECT_EQ(Call<void*>("CSharp_DICOMReader_Description_m_pData_get", description), (void*)all.data());
    // The pointer is taken out before the record is deleted, because the vector still owns the
    // bytes and frees them itself.
    Call<void>("CSharp_DICOMReader_Description_m_pData_set", description, (void*)nullptr);
    Call<void>("CSharp_delete_DICOMReader_Description", description);

    Call<void>("CSharp_delete_DICOMFileInfo", info);
    Call<void>("CSharp_delete_DICOMReader", reader);
}

// The folder of a series: its type, its files in key order, its template.
TEST_F(CSharpReaders, DirectoryDescriptionOfASeriesFolder)
{
    Write("png");
    const auto files = Series("png", "png");
    void* description = Call<void*>("CSharp_new_DirectoryDescription");
    // The series is described from one of its members. The third file is taken, so the list below
    // has to be found by looking in both directions.
    Call<void>("CSharp_DirectoryDescription_InspectByReferenceFile", description, files[2].c_str());
    EXPECT_EQ(Call<int>("CSharp_DirectoryDescription_GetFileType", description), 4);
    EXPECT_EQ(Call<int>("CSharp_DirectoryDescription_GetKeyPosCount", description), 1);
    // The number position is chosen before the list is asked for; it is the one by which the files
    // are put in order.
    Call<void>("CSharp_DirectoryDescription_SetKeyPos", description, 0);
    auto* list = Call<std::vector<std::string>*>("CSharp_DirectoryDescription_GetFileList", description);
    EXPECT_EQ(*list, files);
    // The returned list was made for the caller and goes back through the list export.
    Call<void>("CSharp_delete_StringList", (void*)list);
    // The reference is given as a bare file name, without its folder.
    EXPECT_EQ(Text(Call<const char*>("CSharp_DirectoryDescription_GetOnlyReferenceFile", description)), "slice_02.png");
    // The number in the name is replaced by its position in angle brackets, and the extension is
    // left out: slice_02.png gives slice_<0>.
    EXPECT_EQ(Text(Call<const char*>("CSharp_DirectoryDescription_GetTemplateString", description)), "slice_<0>");
    Call<void>("CSharp_delete_DirectoryDescription", description);
    EXPECT_TRUE(Recorded().raised.empty());
}

// ---------------------------------------------------------------------------------------
// Providers made in the binding, and what they answer.

TEST_F(CSharpReaders, EmptyReaderOverloadsAndProviderFactories)
{
    Vec size(12, 8, 5);
    void* withFrames = Call<void*>("CSharp_OpenEmptyReader__SWIG_1", size.handle, 2, int(ProjectIO::UINT16), 1);
    // This overload leaves out the last argument, the frame count. Both providers must answer 1,
    // so the default equals the value given to the first.
    void* defaulted = Call<void*>("CSharp_OpenEmptyReader__SWIG_2", size.handle, 2, int(ProjectIO::UINT16));
    void* plain = Call<void*>("CSharp_OpenEmptyReader__SWIG_0");
    for (void* provider : {withFrames, defaulted})
    {
        void* got = Call<void*>("CSharp_DataProvider_GetSize", provider);
        EXPECT_EQ(Value(got), glm::ivec3(12, 8, 5));
        Call<void>("CSharp_delete_ivec3", got);
        EXPECT_EQ(Call<int>("CSharp_DataProvider_GetFrameCount", provider), 1);
        EXPECT_EQ(Call<int>("CSharp_DataProvider_GetChannelsCount", provider), 2);
        EXPECT_EQ(Call<int>("CSharp_DataProvider_GetDataType", provider), int(ProjectIO::UINT16));
        // Two channels of 16 bits make 4 bytes per voxel.
        EXPECT_EQ(Call<unsigned>("CSharp_DataProvider_GetBytesPerVoxel", provider), 4u);
    }
    void* got = Call<void*>("CSharp_DataProvider_GetSize", plain);
    // Without arguments the provider has no extent but still reports one frame, as checked below.
    EXPECT_EQ(Value(got), glm::ivec3(0));
    Call<void>("CSharp_delete_ivec3", got);
    EXPECT_EQ(Call<int>("CSharp_DataProvider_GetFrameCount", plain), 1);

    // A block of 8 GiB is the largest 32-bit size, never its low bits (which are 0).
    Vec huge(65536, 65536, 1);
    // 65536 * 65536 voxels of 4 bytes are 2 to the power of 34 bytes. The low 32 bits of that are
    // 0, so a size that was simply cut would claim that the block needs no memory.
    EXPECT_EQ(Call<unsigned>("CSharp_DataProvider_GetDataSizeForBlock", withFrames, huge.handle), 4294967295u);
    EXPECT_EQ(Call<unsigned>("CSharp_IReader_GetDataSizeForBlock", withFrames, huge.handle), 4294967295u);

    // A provider over a channel shares the reader of the one it came from.
    void* channel = Call<void*>("CSharp_ExtractChannel", withFrames, 1);
    auto* reader = Call<std::shared_ptr<IReader>*>("CSharp_DataProvider_GetReader", withFrames);
    // At least three owners are expected: the provider itself, the channel provider built on it,
    // and the pointer just handed out. The count may be higher, so only the lower bound is
    // checked.
    EXPECT_GE(reader->use_count(), 3);
    Call<void>("CSharp_delete_IReaderPtr", (void*)reader);
    EXPECT_EQ(Call<unsigned>("CSharp_DataProvider_Valid", withFrames), 1u);
    EXPECT_EQ(Call<int>("CSharp_DataProvider_GetChannelsCount", channel), 1);

    // A provider holding no reader hands out an empty reader pointer, never a null handle.
    void* none = Call<void*>("CSharp_new_DataProvider__SWIG_0");
    auto* empty = Call<std::shared_ptr<IReader>*>("CSharp_DataProvider_GetReader", none);
    ASSERT_NE(empty, nullptr);
    // Two levels have to be told apart here: the handle exists and must be deleted, while the
    // pointer inside it is empty.
    EXPECT_EQ(empty->get(), nullptr);
    EXPECT_EQ(Call<unsigned>("CSharp_DataProvider_Valid", none), 0u);
    Call<void>("CSharp_delete_IReaderPtr", (void*)empty);

    // Formats the engine stands in for, and files that are not there: a provider all the
    // same, which tells by its size that nothing opened.
    const std::string missing = (Folder() / "missing.file").string();
    // Opening does not fail for the caller, so a front end must look at the size. The returned
    // provider is a real handle and has to be deleted all the same.
    for (const char* open : {"CSharp_OpenCZI", "CSharp_OpenNd2", "CSharp_OpenLIF", "CSharp_OpenOlympus"})
    {
        SCOPED_TRACE(open);
        void* provider = Call<void*>(open, missing.c_str());
        ASSERT_NE(provider, nullptr);
        void* opened = Call<void*>("CSharp_DataProvider_GetSize", provider);
        EXPECT_EQ(Value(opened), glm::ivec3(0));
        Call<void>("CSharp_delete_ivec3", opened);
        Call<void>("CSharp_delete_DataProvider", provider);
    }
    void* nd2 = Call<void*>("CSharp_new_Nd2Reader");
    Call<void>("CSharp_Nd2Reader_OpenFile", nd2, missing.c_str());
    // This class has a call of its own for the outcome, so a failed opening can be told without
    // looking at the size.
    EXPECT_EQ(Call<unsigned>("CSharp_Nd2Reader_LastOpenFileSucceeded", nd2), 0u);
    EXPECT_EQ(Call<void*>("CSharp_Nd2Reader_SWIGUpcast", nd2), nd2);
    Call<void>("CSharp_delete_Nd2Reader", nd2);
    void* olympus = Call<void*>("CSharp_new_OlympusReader");
    Call<void>("CSharp_OlympusReader_OpenFile", olympus, missing.c_str());
    // The number is not fixed here; the export only has to agree with what the engine's reader
    // says in the same state.
    EXPECT_EQ(Call<int>("CSharp_OlympusReader_GetFrameCount", olympus), static_cast<IReader*>(olympus)->GetFrameCount());
    Call<void>("CSharp_delete_OlympusReader", olympus);
    EXPECT_TRUE(Recorded().raised.empty());

    // Raster helpers.
    EXPECT_EQ(Text(Call<const char*>("CSharp_GetDataTypeAsString", 4)), "Float");
    // A number outside the named types gives an empty text, not null and not an exception.
    EXPECT_EQ(Text(Call<const char*>("CSharp_GetDataTypeAsString", 7)), "");
    EXPECT_EQ(Call<int>("CSharp_DataTypeAndChannelToRasterType", int(ProjectIO::UINT8), 2), int(Raster::RG8));
    Raster bytes = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 4, 2));
    // The larger value lies in slice 1 and the smaller in slice 0. The range that stops after
    // slice 0 must give 90, and only the range over both slices may give 200.
    static_cast<uint8_t*>(bytes.GetScanLinePtr(1, 1))[2] = 200;
    static_cast<uint8_t*>(bytes.GetScanLinePtr(3, 0))[3] = 90;
    Vec from(0, 0, 0), to(4, 4, 1), all(4, 4, 2);
    EXPECT_EQ(Call<uint8_t>("CSharp_GetMaxValue", (void*)&bytes, from.handle, to.handle), 90);
    EXPECT_EQ(Call<uint8_t>("CSharp_GetMaxValue", (void*)&bytes, from.handle, all.handle), 200);

    for (void* provider : {withFrames, defaulted, plain, channel, none})
        Call<void>("CSharp_delete_DataProvider", provider);
}

// The RAM figures of the conversion cross as the front end's 32-bit sizes.
TEST_F(CSharpReaders, ConversionMemoryFiguresSaturate)
{
    Vec size(64, 64, 64);
    void* provider = Call<void*>("CSharp_OpenEmptyReader__SWIG_2", size.handle, 1, int(ProjectIO::UINT8));
    void* driver = Call<void*>("CSharp_new_ConversionDriver__SWIG_1");
    Call<void>("CSharp_ConversionDriver_SetInput", driver, provider);
    auto* engine = static_cast<ConversionDriver*>(driver);
    // The limit is set through the engine's type, because the export takes 32 bits and could not
    // pass 6 GiB.
    engine->SetRAMLimit(6ull << 30);
    EXPECT_EQ(Call<unsigned>("CSharp_ConversionDriver_GetRAMLimit", driver), 4294967295u);
    // The largest 32-bit number is what the getter shows for any bigger limit. Written back it is
    // taken literally, as 4294967295 bytes, and does not bring the 6 GiB back.
    Call<void>("CSharp_ConversionDriver_SetRAMLimit", driver, 4294967295u);
    EXPECT_EQ(engine->GetRAMLimit(), 4294967295u);
    Call<void>("CSharp_ConversionDriver_SetRAMLimit", driver, 1u << 30);
    // A value that fits, 1 GiB, must come through exactly, so the limiting applies only beyond 32
    // bits.
    EXPECT_EQ(Call<unsigned>("CSharp_ConversionDriver_GetRAMLimit", driver), 1u << 30);
    const uint64_t free = engine->GetFreeRAM();
    // The expected figure follows the same rule: 8 GiB free would read as 4294967295, while 1 GiB
    // would read as 1073741824.
    EXPECT_EQ(Call<unsigned>("CSharp_ConversionDriver_GetFreeRAM", driver), unsigned(std::min<uint64_t>(free, 4294967295u)));
    EXPECT_EQ(Call<unsigned>("CSharp_ConversionDriver_GetMaxBlockSize", driver), unsigned(engine->GetMaxBlockSize()));
    EXPECT_EQ(Call<unsigned>("CSharp_ConversionDriver_GetMinimalNeededRAM", driver), unsigned(engine->GetMinimalNeededRAM()));
    Call<void>("CSharp_delete_ConversionDriver", driver);
    Call<void>("CSharp_delete_DataProvider", provider);
    EXPECT_TRUE(Recorded().raised.empty());
}

// Null arguments: the first null one raises its message and nothing else happens.
TEST_F(CSharpReaders, NullArgumentsRaiseAndReturnNull)
{
    Vec size(4, 4, 4);
    void* provider = Call<void*>("CSharp_OpenEmptyReader__SWIG_2", size.handle, 1, int(ProjectIO::UINT8));
    void* reader = Call<void*>("CSharp_new_EmptyReader__SWIG_0");
    void* noReader = Call<void*>("CSharp_new_IReaderPtr");
    // The decorator is built over an empty reader pointer. Its null size must be refused before
    // that reader is asked for anything.
    void* inverse = Call<void*>("CSharp_new_ColorInverse", noReader);
    // The pointer handle can go at once, since the decorator keeps a pointer of its own.
    Call<void>("CSharp_delete_IReaderPtr", noReader);
    // A row holds a call wrapped so that it returns a pointer, whatever the export returns, and
    // the message expected from it. One loop can then check them alike.
    struct Row
    {
        const char* what;
        std::function<void*()> call;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"Combine3 third", [&] { return Call<void*>("CSharp_Combine3", provider, provider, (void*)nullptr); },
         "Attempt to dereference null DataProvider"},
        {"ExtractChannel", [&] { return Call<void*>("CSharp_ExtractChannel", (void*)nullptr, 0); },
         "Attempt to dereference null DataProvider"},
        {"OpenDICOMs", [&] { return Call<void*>("CSharp_OpenDICOMs", (void*)nullptr); },
         "Attempt to dereference null std::vector< std::string >"},
        {"OpenTIFF", [&] { return Call<void*>("CSharp_OpenTIFF", (const char*)nullptr); }, "null string"},
        {"OpenCZI", [&] { return Call<void*>("CSharp_OpenCZI", (const char*)nullptr); }, "null string"},
        {"OpenNd2", [&] { return Call<void*>("CSharp_OpenNd2", (const char*)nullptr); }, "null string"},
        {"OpenEmptyReader size", [&] { return Call<void*>("CSharp_OpenEmptyReader__SWIG_2", (void*)nullptr, 1, 0); },
         "glm::ivec3 const & type is null"},
        {"ReadBlock offset", [&] { return Call<void*>("CSharp_IReader_ReadBlock__SWIG_0", reader, (void*)nullptr, (void*)nullptr, 0); },
         "Attempt to dereference null glm::ivec3"},
        {"ColorInverse size", [&] { return Call<void*>("CSharp_ColorInverse_ReadBlock", inverse, size.handle, (void*)nullptr, 0); },
         "Attempt to dereference null glm::ivec3"},
        {"GetBossDBDataProvider channel",
         [&] { return Call<void*>("CSharp_GetBossDBDataProvider", "c", "e", (const char*)nullptr, (void*)nullptr, (void*)nullptr); },
         "null string"},
        {"GetMaxValue raster", [&] { return (void*)(uintptr_t)Call<uint8_t>("CSharp_GetMaxValue", (void*)nullptr, size.handle, size.handle); },
         "Raster & type is null"},
        {"SetInput", [&] {
             // The export returns nothing, so the row makes its own driver, deletes it and answers
             // null by itself. What the row really tests is the recorded message.
             void* driver = Call<void*>("CSharp_new_ConversionDriver__SWIG_1");
             Call<void>("CSharp_ConversionDriver_SetInput", driver, (void*)nullptr);
             Call<void>("CSharp_delete_ConversionDriver", driver);
             return (void*)nullptr;
         },
         "Attempt to dereference null DataProvider"},
        {"CopyColorsToROIProject project",
         [&] {
             Call<void>("CSharp_ProjectExtractorReader_CopyColorsToROIProject", (void*)nullptr, (void*)nullptr, 0, (void*)nullptr);
             return (void*)nullptr;
         },
         "Attempt to dereference null ProjectIO::Project"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The record is emptied before each row, so the message read afterwards belongs to that
        // row's call.
        Recorded().Clear();
        EXPECT_EQ(row.call(), nullptr);
        const Raised raised = Recorded().Only();
        // The recorder keeps the kinds in one number range. Argument exceptions start at a base,
        // and the null kind is counted from there.
        EXPECT_EQ(raised.kind, int(ArgumentBase) + int(ArgumentNull));
        EXPECT_EQ(raised.message, row.message);
        EXPECT_EQ(raised.parameter, std::nullopt);
    }
    // The rows use these handles through references, so they are deleted only after the last row
    // has run.
    Call<void>("CSharp_delete_ColorInverse", inverse);
    Call<void>("CSharp_delete_EmptyReader", reader);
    Call<void>("CSharp_delete_DataProvider", provider);
}

// ---------------------------------------------------------------------------------------
// The log and notices: the front end's text arrives as it is, a null text does nothing.

std::string logged;
// Stands in for the log's output. The hook is a plain function pointer and cannot carry an object,
// so the text is gathered in a variable of the file. Lines are cut at 1023 characters, far above
// what the test sends.
void Record(const char* format, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    logged += line;
}

// Hands its own arguments to the list export as the front end hands a list.
void PrintList(const char* format, ...)
{
    // The list's address is handed over as an untyped pointer. Formatting uses a list up, so the
    // second call below gives the right text only if the export formats from a copy.
    va_list args;
    va_start(args, format);
    Call<void>("CSharp_PrintFunc__SWIG_1", format, (void*)&args);
    // The export worked on a copy: the list is still whole for a second call.
    Call<void>("CSharp_PrintFunc__SWIG_1", format, (void*)&args);
    va_end(args);
}

// Takes the place of the real dialogs: it keeps each text and answers 0 at once, so no window
// waits for a user during the run.
class RecordingDialogs : public SB::Platform::IDialogProvider
{
public:
    int Show(const SB::Platform::DialogRequest& request) override
    {
        texts.push_back(request.text);
        return 0;
    }
    std::vector<std::string> texts;
};

// Sends a text full of format marks through the log and the notice, then a real format with its
// list. The first must arrive letter for letter, the second filled in.
TEST_F(CSharpReaders, LogAndNoticeTextsAreNeverFormats)
{
    // The hook is shared by the whole process, so the one found here is kept and put back before
    // the test ends.
    const LoggingFuncPtr previous = LoggingFunc.load();
    LoggingFunc = &Record;
    logged.clear();
    // Taken as a format, this text would make the log read arguments that were not passed, and %n
    // would even write through one of them. It must therefore be handed on as plain text.
    const char* text = "100% of %s %d %n done";
    Call<void>("CSharp_Print", int(LOG_WARNING), text);
    // The levelled call puts a mark before the text and a line feed after it. The call checked
    // next adds neither.
    EXPECT_EQ(logged, std::string("W: ") + text + "\n");
    logged.clear();
    Call<void>("CSharp_PrintFunc__SWIG_0", text);
    EXPECT_EQ(logged, text);
    logged.clear();
    Call<void>("CSharp_Print", int(LOG_ERROR), (const char*)nullptr);
    Call<void>("CSharp_PrintFunc__SWIG_0", (const char*)nullptr);
    EXPECT_EQ(logged, "");

    PrintList("value %d of %s;", 42, "list");
    // The text appears twice because PrintList calls the export twice with the same list; two
    // equal halves show that the first call left it whole.
    EXPECT_EQ(logged, "value 42 of list;value 42 of list;");
    logged.clear();
    Call<void>("CSharp_PrintFunc__SWIG_1", "x", (void*)nullptr);
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null va_list");
    Recorded().Clear();
    EXPECT_EQ(logged, "");
    // Without a log hook the list is not looked at.
    LoggingFunc = nullptr;
    // With the hook taken away there is nowhere to write, so both calls must simply return without
    // raising anything.
    PrintList("value %d of %s;", 7, "nothing");
    LoggingFunc = previous;
    EXPECT_TRUE(Recorded().raised.empty());

    auto dialogs = std::make_shared<RecordingDialogs>();
    // Installing the recording provider returns the one that was active, which is put back as soon
    // as both notices are sent.
    auto before = SB::Platform::SetDialogProvider(dialogs);
    Call<void>("CSharp_NotificationMessage", text);
    Call<void>("CSharp_NotificationMessage", (const char*)nullptr);
    SB::Platform::SetDialogProvider(before);
    // The notice shows the text as one line.
    EXPECT_EQ(dialogs->texts, std::vector<std::string>{std::string(text) + "\n"});
    EXPECT_TRUE(Recorded().raised.empty());
}

} // namespace
