// Every object the front end can own: each constructor export makes an object that its
// class's delete export destroys whole (the sanitizer build's leak checker watches), deletes
// through a base class destroy the derived object, and a deleted archive writer leaves an
// archive an independent tool accepts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "configsettings/configmanager.h"
#include "csharpclient.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "foundation/voxels/emptyreader.h"
#include "interactiveobject/interactiveobject.h"
#include "projectfileio/project.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/zipwriter.h"
#include "statesync/worldstate.h"
#include "environmentskip.h"

using namespace CSharpClient;

namespace {

// Drives the exports by name from two tables, so a test can walk all listed constructors or delete
// exports in a loop. Construct picks the arguments a constructor name needs, taking handles from
// an Arguments object, and DeleteFor turns the same name into the delete export that ends the
// object. The fixture registers the hooks and makes a GL context before each test, and
// Recorded().raised shows whether a call raised anything. Objects built over an Arguments member
// have to be deleted before that Arguments goes out of scope. A new constructor needs an entry
// here, a new expected count and, if it takes arguments, a branch in Construct.
const std::vector<std::string> kConstructors = {
    "CSharp_new_AboutJSONParser", "CSharp_new_AboutJSONParser_AboutLicenseEntry",
    "CSharp_new_AboutJSONParser_LicenseJson", "CSharp_new_AboutLicenseList__SWIG_0",
    "CSharp_new_AboutLicenseList__SWIG_1", "CSharp_new_AboutLicenseList__SWIG_2",
    "CSharp_new_ArrowList__SWIG_0", "CSharp_new_ArrowList__SWIG_1", "CSharp_new_ArrowList__SWIG_2",
    "CSharp_new_AudioDeviceSelector", "CSharp_new_AudioScene", "CSharp_new_AudioScene_AudioBuffer",
    "CSharp_new_AvatarManager", "CSharp_new_Block", "CSharp_new_BoolPair__SWIG_0",
    "CSharp_new_BoolPair__SWIG_1", "CSharp_new_BoolPair__SWIG_2", "CSharp_new_BossDBReader",
    "CSharp_new_BoxList__SWIG_0", "CSharp_new_BoxList__SWIG_1", "CSharp_new_BoxList__SWIG_2",
    "CSharp_new_CSharpCallback", "CSharp_new_CZIReader", "CSharp_new_CaptureManager",
    "CSharp_new_CardManager__SWIG_0", "CSharp_new_CardManager__SWIG_1", "CSharp_new_CardRecord",
    "CSharp_new_ChannelCombiner2", "CSharp_new_ChannelCombiner3", "CSharp_new_ChannelCombiner4",
    "CSharp_new_ChannelExtracter", "CSharp_new_ColorInverse", "CSharp_new_CombinedVolumeReader",
    "CSharp_new_ConfigManager", "CSharp_new_ConversionDriver__SWIG_0", "CSharp_new_ConversionDriver__SWIG_1",
    "CSharp_new_ConversionDriver__SWIG_2", "CSharp_new_ConversionDriver__SWIG_3",
    "CSharp_new_ConverterTo16Bit", "CSharp_new_ConverterToFloat", "CSharp_new_ConvertorTo8Bit",
    "CSharp_new_CoordinateFrame__SWIG_0", "CSharp_new_CoordinateFrame__SWIG_1", "CSharp_new_Core__SWIG_0",
    "CSharp_new_Core__SWIG_1", "CSharp_new_Core__SWIG_2", "CSharp_new_CountVector__SWIG_0",
    "CSharp_new_CountVector__SWIG_1", "CSharp_new_CountVector__SWIG_2", "CSharp_new_CountingPointManager",
    "CSharp_new_CountingPointManager_ColorPoint", "CSharp_new_DBAccessor", "CSharp_new_DDEHandler",
    "CSharp_new_DICOMFileInfo__SWIG_0", "CSharp_new_DICOMFileInfo__SWIG_1", "CSharp_new_DICOMReader",
    "CSharp_new_DICOMReader_Description", "CSharp_new_DataCoveRelay", "CSharp_new_DataProvider__SWIG_0",
    "CSharp_new_DataProvider__SWIG_1", "CSharp_new_DataProvider__SWIG_2", "CSharp_new_DecoratorToolManager",
    "CSharp_new_DecoratorToolManager_Arrow", "CSharp_new_DecoratorToolManager_Box",
    "CSharp_new_DirectoryDescription", "CSharp_new_DroneCamera", "CSharp_new_Edge__SWIG_0",
    "CSharp_new_Edge__SWIG_1", "CSharp_new_ElastixRegistration", "CSharp_new_EmptyReader__SWIG_0",
    "CSharp_new_EmptyReader__SWIG_1", "CSharp_new_ExecutionDriver", "CSharp_new_FileHandleList__SWIG_0",
    "CSharp_new_FileHandleList__SWIG_1", "CSharp_new_FileHandleList__SWIG_2", "CSharp_new_FileHandle__SWIG_0",
    "CSharp_new_FileHandle__SWIG_1", "CSharp_new_FileSystem", "CSharp_new_FloatStringDict__SWIG_0",
    "CSharp_new_FloatStringDict__SWIG_1", "CSharp_new_Generator", "CSharp_new_Graph", "CSharp_new_HDF5Reader",
    "CSharp_new_IReaderPtr", "CSharp_new_IndexedPathsMap__SWIG_0", "CSharp_new_IndexedPathsMap__SWIG_1",
    "CSharp_new_IntList__SWIG_0", "CSharp_new_IntList__SWIG_1", "CSharp_new_IntList__SWIG_2",
    "CSharp_new_IntPair__SWIG_0", "CSharp_new_IntPair__SWIG_1", "CSharp_new_IntPair__SWIG_2",
    "CSharp_new_JPEGReader", "CSharp_new_KeyFrameManager", "CSharp_new_LIFReader",
    "CSharp_new_LinearTransform", "CSharp_new_LiveProjectBuilder", "CSharp_new_LiveProjectBuilder_DataFrame",
    "CSharp_new_Location", "CSharp_new_LogType", "CSharp_new_MaskBlock",
    "CSharp_new_MaskOctreeRasterExtractor", "CSharp_new_MaskOctreeReader", "CSharp_new_MaskStat",
    "CSharp_new_MaskStatsCalculator", "CSharp_new_MemoryFileAppenable__SWIG_0",
    "CSharp_new_MemoryFileAppenable__SWIG_1", "CSharp_new_MemoryFileNoCopy", "CSharp_new_MemoryReservation",
    "CSharp_new_MenuViewIntersection", "CSharp_new_MolecularDownloader",
    "CSharp_new_MultiTrackingPoints__SWIG_0", "CSharp_new_MultiTrackingPoints__SWIG_1",
    "CSharp_new_MultiplayerClient", "CSharp_new_MultiplayerServer", "CSharp_new_MultiplayerServer_ClientInfo",
    "CSharp_new_NarrationFile", "CSharp_new_NarrationFile_Narration",
    "CSharp_new_NarrationFile_NarrationFileHeader", "CSharp_new_NarrationLibrary",
    "CSharp_new_NarrationPlayer", "CSharp_new_NarrationProjectList__SWIG_0",
    "CSharp_new_NarrationProjectList__SWIG_1", "CSharp_new_NarrationProjectList__SWIG_2",
    "CSharp_new_NarrationsList__SWIG_0", "CSharp_new_NarrationsList__SWIG_1",
    "CSharp_new_NarrationsList__SWIG_2", "CSharp_new_Nd2Reader", "CSharp_new_OctreeDriver",
    "CSharp_new_OlympusReader", "CSharp_new_OnionTrackingManager",
    "CSharp_new_OnionTrackingManager_OnionPointSeries__SWIG_0",
    "CSharp_new_OnionTrackingManager_OnionPointSeries__SWIG_1", "CSharp_new_PDBManager",
    "CSharp_new_PNGReader", "CSharp_new_Parser", "CSharp_new_PathList__SWIG_0", "CSharp_new_PathList__SWIG_1",
    "CSharp_new_PathList__SWIG_2", "CSharp_new_PointTraceManager", "CSharp_new_PointTraceManager_Trace",
    "CSharp_new_PresentationEntry", "CSharp_new_PresentationEntryList__SWIG_0",
    "CSharp_new_PresentationEntryList__SWIG_1", "CSharp_new_PresentationEntryList__SWIG_2",
    "CSharp_new_PresentationFile", "CSharp_new_PresentationFile_Narration",
    "CSharp_new_PresentationFile_NarrationProject", "CSharp_new_PresentationFile_PresentationFileHeader",
    "CSharp_new_PresentationFile_SupplementaryFile", "CSharp_new_PresentationLibrary",
    "CSharp_new_PresentationManager", "CSharp_new_PresentationsDataSupplier", "CSharp_new_PrivateRoomInfo",
    "CSharp_new_ProjectCards__SWIG_0", "CSharp_new_ProjectCards__SWIG_1", "CSharp_new_ProjectExtractorReader",
    "CSharp_new_Project__SWIG_0", "CSharp_new_Project__SWIG_1", "CSharp_new_PythonScriptLibrary",
    "CSharp_new_ROIManager", "CSharp_new_ROIManager_RoiMeta", "CSharp_new_Raster",
    "CSharp_new_RasterList__SWIG_0", "CSharp_new_RasterList__SWIG_1", "CSharp_new_RasterList__SWIG_2",
    "CSharp_new_RenderSchemes", "CSharp_new_RenderSchemes_Render_Option",
    "CSharp_new_RenderSchemes_Render_Rule", "CSharp_new_RenderSchemes_Render_Variant",
    "CSharp_new_RenderSchemes_Render__SWIG_0", "CSharp_new_RenderSchemes_Render__SWIG_1",
    "CSharp_new_RoiMetaList__SWIG_0", "CSharp_new_RoiMetaList__SWIG_1", "CSharp_new_RoiMetaList__SWIG_2",
    "CSharp_new_RoomInfoList__SWIG_0", "CSharp_new_RoomInfoList__SWIG_1", "CSharp_new_RoomInfoList__SWIG_2",
    "CSharp_new_RoomManager", "CSharp_new_SHA256", "CSharp_new_SWCManager",
    "CSharp_new_SWCManager_ContractedNode", "CSharp_new_ScreenBufferSizes", "CSharp_new_ScreenSaver",
    "CSharp_new_ServerInfo", "CSharp_new_ServerInfoList__SWIG_0", "CSharp_new_ServerInfoList__SWIG_1",
    "CSharp_new_ServerInfoList__SWIG_2", "CSharp_new_ServerSecretaryRelay",
    "CSharp_new_StateProcessorRegister", "CSharp_new_StringList__SWIG_0", "CSharp_new_StringList__SWIG_1",
    "CSharp_new_StringList__SWIG_2", "CSharp_new_StringToIntMap__SWIG_0", "CSharp_new_StringToIntMap__SWIG_1",
    "CSharp_new_StringToIntPairMap__SWIG_0", "CSharp_new_StringToIntPairMap__SWIG_1",
    "CSharp_new_SupplementalFileManager", "CSharp_new_SupplementalFileMap__SWIG_0",
    "CSharp_new_SupplementalFileMap__SWIG_1", "CSharp_new_SupplementalLibrary",
    "CSharp_new_SupplementalLibrary_SupplementalFileEntry", "CSharp_new_SupplementaryFileList__SWIG_0",
    "CSharp_new_SupplementaryFileList__SWIG_1", "CSharp_new_SupplementaryFileList__SWIG_2",
    "CSharp_new_TCPPacketHeader", "CSharp_new_TIFFReader", "CSharp_new_TeleprompterScriptLibrary",
    "CSharp_new_UDPPacketHeader", "CSharp_new_UsageReporter", "CSharp_new_UsageReporter_Session",
    "CSharp_new_VRSelector", "CSharp_new_Vec4List__SWIG_0", "CSharp_new_Vec4List__SWIG_1",
    "CSharp_new_Vec4List__SWIG_2", "CSharp_new_VersionChecker", "CSharp_new_Vertex__SWIG_0",
    "CSharp_new_Vertex__SWIG_1", "CSharp_new_ViewDataSupplier", "CSharp_new_ViewProject",
    "CSharp_new_ViewProjectList__SWIG_0", "CSharp_new_ViewProjectList__SWIG_1",
    "CSharp_new_ViewProjectList__SWIG_2", "CSharp_new_VirtualDisplay", "CSharp_new_VolumeLibrary",
    "CSharp_new_VolumeLibraryList__SWIG_0", "CSharp_new_VolumeLibraryList__SWIG_1",
    "CSharp_new_VolumeLibraryList__SWIG_2", "CSharp_new_VolumeLibrary_LibraryEntry",
    "CSharp_new_VoxelProject", "CSharp_new_ZIP64EndOfCD", "CSharp_new_ZIP64EndOfCDLocator",
    "CSharp_new_ZIPCDFileHeader", "CSharp_new_ZIPEndOfCD",
    "CSharp_new_ZIPFileCDExtendedInformationExtraField", "CSharp_new_ZIPFileExtendedInformationExtraField",
    "CSharp_new_ZIPFileHeader", "CSharp_new_ZIP_ENUMS", "CSharp_new_ZipFileEntry",
    "CSharp_new_ZipReader_Directory", "CSharp_new_ZipReader__SWIG_0", "CSharp_new_ZipReader__SWIG_1",
    "CSharp_new_ZipWriter__SWIG_0", "CSharp_new_ZipWriter__SWIG_1", "CSharp_new_comparator",
    "CSharp_new_found_goal", "CSharp_new_ivec2", "CSharp_new_ivec3", "CSharp_new_lvApplication",
    "CSharp_new_path", "CSharp_new_vec2", "CSharp_new_vec3",
};

// One entry per class rather than per overload: the three IntList constructors share
// CSharp_delete_IntList. The table also holds classes that have no constructor in the list above,
// such as BaseProject, IFile, IReader and ProjectMeta, which are reached only through a derived
// object or a null handle.
const std::vector<std::string> kDestructors = {
    "CSharp_delete_AboutJSONParser", "CSharp_delete_AboutJSONParser_AboutLicenseEntry",
    "CSharp_delete_AboutJSONParser_LicenseJson", "CSharp_delete_AboutLicenseList", "CSharp_delete_ArrowList",
    "CSharp_delete_AudioDeviceSelector", "CSharp_delete_AudioScene", "CSharp_delete_AudioScene_AudioBuffer",
    "CSharp_delete_AvatarManager", "CSharp_delete_BaseProject", "CSharp_delete_Block",
    "CSharp_delete_BoolPair", "CSharp_delete_BossDBReader", "CSharp_delete_BoxList",
    "CSharp_delete_CSharpCallback", "CSharp_delete_CZIReader", "CSharp_delete_CaptureManager",
    "CSharp_delete_CaptureReciever", "CSharp_delete_CardManager", "CSharp_delete_CardRecord",
    "CSharp_delete_ChannelCombiner2", "CSharp_delete_ChannelCombiner3", "CSharp_delete_ChannelCombiner4",
    "CSharp_delete_ChannelExtracter", "CSharp_delete_ColorInverse", "CSharp_delete_CombinedVolumeReader",
    "CSharp_delete_ConfigManager", "CSharp_delete_ConversionDriver", "CSharp_delete_ConverterTo16Bit",
    "CSharp_delete_ConverterToFloat", "CSharp_delete_ConvertorTo8Bit", "CSharp_delete_CoordinateFrame",
    "CSharp_delete_Core", "CSharp_delete_CountVector", "CSharp_delete_CountingPointManager",
    "CSharp_delete_CountingPointManager_ColorPoint", "CSharp_delete_DBAccessor", "CSharp_delete_DDEHandler",
    "CSharp_delete_DICOMFileInfo", "CSharp_delete_DICOMReader", "CSharp_delete_DICOMReader_Description",
    "CSharp_delete_DataCoveRelay", "CSharp_delete_DataProvider", "CSharp_delete_DecoratorToolManager",
    "CSharp_delete_DecoratorToolManager_Arrow", "CSharp_delete_DecoratorToolManager_Box",
    "CSharp_delete_DirectoryDescription", "CSharp_delete_DroneCamera", "CSharp_delete_Edge",
    "CSharp_delete_ElastixRegistration", "CSharp_delete_EmptyReader", "CSharp_delete_ExecutionDriver",
    "CSharp_delete_FileHandle", "CSharp_delete_FileHandleList", "CSharp_delete_FileSystem",
    "CSharp_delete_FloatStringDict", "CSharp_delete_Generator", "CSharp_delete_Graph",
    "CSharp_delete_HDF5Reader", "CSharp_delete_IFile", "CSharp_delete_IMemoryReserverImpl",
    "CSharp_delete_IReader", "CSharp_delete_IReaderPtr", "CSharp_delete_IStateProcessor",
    "CSharp_delete_IStateProcessorGlobal", "CSharp_delete_IStateProcessorUser",
    "CSharp_delete_IndexedPathsMap", "CSharp_delete_IntList", "CSharp_delete_IntPair",
    "CSharp_delete_JPEGReader", "CSharp_delete_KeyFrameManager", "CSharp_delete_LIFReader",
    "CSharp_delete_LinearTransform", "CSharp_delete_LiveProjectBuilder",
    "CSharp_delete_LiveProjectBuilder_DataFrame", "CSharp_delete_Location", "CSharp_delete_LogType",
    "CSharp_delete_MaskBlock", "CSharp_delete_MaskOctreeRasterExtractor", "CSharp_delete_MaskOctreeReader",
    "CSharp_delete_MaskStat", "CSharp_delete_MaskStatsCalculator", "CSharp_delete_MemoryFileAppenable",
    "CSharp_delete_MemoryFileNoCopy", "CSharp_delete_MemoryReservation", "CSharp_delete_MenuViewIntersection",
    "CSharp_delete_MolecularDownloader", "CSharp_delete_MultiTrackingPoints",
    "CSharp_delete_MultiplayerClient", "CSharp_delete_MultiplayerServer",
    "CSharp_delete_MultiplayerServer_ClientInfo", "CSharp_delete_NarrationFile",
    "CSharp_delete_NarrationFile_Narration", "CSharp_delete_NarrationFile_NarrationFileHeader",
    "CSharp_delete_NarrationLibrary", "CSharp_delete_NarrationPlayer", "CSharp_delete_NarrationProjectList",
    "CSharp_delete_NarrationsList", "CSharp_delete_Nd2Reader", "CSharp_delete_OctreeDriver",
    "CSharp_delete_OlympusReader", "CSharp_delete_OnionTrackingManager",
    "CSharp_delete_OnionTrackingManager_OnionPointSeries", "CSharp_delete_PDBManager",
    "CSharp_delete_PNGReader", "CSharp_delete_Parser", "CSharp_delete_PathList",
    "CSharp_delete_PointTraceManager", "CSharp_delete_PointTraceManager_Trace",
    "CSharp_delete_PresentationEntry", "CSharp_delete_PresentationEntryList",
    "CSharp_delete_PresentationFile", "CSharp_delete_PresentationFile_Narration",
    "CSharp_delete_PresentationFile_NarrationProject",
    "CSharp_delete_PresentationFile_PresentationFileHeader",
    "CSharp_delete_PresentationFile_SupplementaryFile", "CSharp_delete_PresentationLibrary",
    "CSharp_delete_PresentationManager", "CSharp_delete_PresentationsDataSupplier",
    "CSharp_delete_PrivateRoomInfo", "CSharp_delete_Project", "CSharp_delete_ProjectCards",
    "CSharp_delete_ProjectExtractorReader", "CSharp_delete_ProjectImplInterface", "CSharp_delete_ProjectMeta",
    "CSharp_delete_PythonScriptLibrary", "CSharp_delete_ROIManager", "CSharp_delete_ROIManager_RoiMeta",
    "CSharp_delete_Raster", "CSharp_delete_RasterList", "CSharp_delete_RenderSchemes",
    "CSharp_delete_RenderSchemes_Render", "CSharp_delete_RenderSchemes_Render_Option",
    "CSharp_delete_RenderSchemes_Render_Rule", "CSharp_delete_RenderSchemes_Render_Variant",
    "CSharp_delete_RoiMetaList", "CSharp_delete_RoomInfoList", "CSharp_delete_RoomManager",
    "CSharp_delete_SHA256", "CSharp_delete_SWCManager", "CSharp_delete_SWCManager_ContractedNode",
    "CSharp_delete_ScreenBufferSizes", "CSharp_delete_ScreenSaver", "CSharp_delete_ServerInfo",
    "CSharp_delete_ServerInfoList", "CSharp_delete_ServerSecretaryRelay",
    "CSharp_delete_StateProcessorRegister", "CSharp_delete_StringList", "CSharp_delete_StringToIntMap",
    "CSharp_delete_StringToIntPairMap", "CSharp_delete_SupplementalFileManager",
    "CSharp_delete_SupplementalFileMap", "CSharp_delete_SupplementalLibrary",
    "CSharp_delete_SupplementalLibrary_SupplementalFileEntry", "CSharp_delete_SupplementaryFileList",
    "CSharp_delete_TCPPacketHeader", "CSharp_delete_TIFFReader", "CSharp_delete_TeleprompterScriptLibrary",
    "CSharp_delete_UDPPacketHeader", "CSharp_delete_UsageReporter", "CSharp_delete_UsageReporter_Session",
    "CSharp_delete_VRSelector", "CSharp_delete_Vec4List", "CSharp_delete_VersionChecker",
    "CSharp_delete_Vertex", "CSharp_delete_ViewDataSupplier", "CSharp_delete_ViewProject",
    "CSharp_delete_ViewProjectList", "CSharp_delete_VirtualDisplay", "CSharp_delete_VolumeLibrary",
    "CSharp_delete_VolumeLibraryList", "CSharp_delete_VolumeLibrary_LibraryEntry",
    "CSharp_delete_VoxelProject", "CSharp_delete_ZIP64EndOfCD", "CSharp_delete_ZIP64EndOfCDLocator",
    "CSharp_delete_ZIPCDFileHeader", "CSharp_delete_ZIPEndOfCD",
    "CSharp_delete_ZIPFileCDExtendedInformationExtraField",
    "CSharp_delete_ZIPFileExtendedInformationExtraField", "CSharp_delete_ZIPFileHeader",
    "CSharp_delete_ZIP_ENUMS", "CSharp_delete_ZipFileEntry", "CSharp_delete_ZipReader",
    "CSharp_delete_ZipReader_Directory", "CSharp_delete_ZipWriter", "CSharp_delete_comparator",
    "CSharp_delete_found_goal", "CSharp_delete_ivec2", "CSharp_delete_ivec3", "CSharp_delete_lvApplication",
    "CSharp_delete_path", "CSharp_delete_vec2", "CSharp_delete_vec3",
};

// The delete export of the class a constructor export makes.
std::string DeleteFor(const std::string& constructor)
{
    // The lazy \w+? leaves an overload suffix to the second group, where a greedy match would
    // swallow it. CSharp_new_IntList__SWIG_2 gives IntList and so CSharp_delete_IntList, while
    // CSharp_new_Block, with no suffix, gives Block. Underscores inside a name survive:
    // CSharp_new_ZipReader_Directory gives ZipReader_Directory.
    static const std::regex form("CSharp_new_(\\w+?)(__SWIG_\\d+)?");
    std::smatch match;
    // A name that doesn't fit the form is reported but doesn't stop the function. It then returns
    // the bare prefix CSharp_delete_, because the first group is empty.
    EXPECT_TRUE(std::regex_match(constructor, match, form)) << constructor;
    return "CSharp_delete_" + match[1].str();
}

// The process id in the name keeps test processes that run at the same time out of each other's
// files. Calls within one process return the same folder, and creating it again when it exists is
// no error. The caller removes it.
std::filesystem::path LifecycleTempFolder()
{
    const char* root = std::getenv("LUMIVOX_ROOT");
    auto folder = std::filesystem::path(root ? root : "/tmp") / ("csharp-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

// The values constructors take, each made through the exports where one makes it, and freed
// after the objects built over them.
class Arguments
{
public:
    // Builds the shared values in a fixed order that the destructor undoes backwards. Anything
    // added here needs its release at the mirrored place there.
    Arguments()
    {
        core = Call<void*>("CSharp_new_Core__SWIG_0");
        auto empty = std::make_shared<EmptyReader>(glm::ivec3(8, 8, 8), ProjectIO::SingleChannel, ProjectIO::UINT8, 1);
        // The loop variable is a reference to the pointer, so each new shared_ptr lands in the
        // array itself. The four handles are separate heap objects that share one 8x8x8
        // EmptyReader, which lets each be deleted on its own while the reader lives until its last
        // owner goes.
        for (auto*& reader : readers)
            reader = new std::shared_ptr<IReader>(empty);
        // The cast hands the export a plain void*, as the front end would, rather than a pointer
        // to a shared_ptr type. The same cast appears wherever a typed member is passed to Call.
        provider = Call<void*>("CSharp_new_DataProvider__SWIG_2", (void*)readers[0]);
        driver = Call<void*>("CSharp_new_ConversionDriver__SWIG_1");
        project = Call<void*>("CSharp_new_Project__SWIG_0");
        // The handle comes back as void*, so the static_cast must name exactly the type the export
        // made. The heap shared_ptr gives CSharp_new_Project__SWIG_1 a handle of the form it
        // takes, and this class deletes it directly.
        implementation = new std::shared_ptr<ProjectIO::ProjectImplInterface>(static_cast<ProjectIO::Project*>(project)->GetImplementation());
        worldState = new StateSync::WorldState();
        // This shared_ptr is itself a valid heap object but holds no InteractivePoint, so the
        // OnionPointSeries constructor gets a good handle to an empty pointer.
        point = new std::shared_ptr<InteractivePoint>();
        size2 = Call<void*>("CSharp_new_ivec2", 64, 48);
        size3 = Call<void*>("CSharp_new_ivec3", 1, 2, 3);
        vector3 = Call<void*>("CSharp_new_vec3", 1.f, 2.f, 3.f);
        path = Call<void*>("CSharp_new_path", "a/b");
        intPair = Call<void*>("CSharp_new_IntPair__SWIG_1", 1, 2);
        // SWIG's C# exports carry a bool as an unsigned int, hence 1u and 0u instead of true and
        // false. The same holds for the other unsigned flags passed in Construct.
        boolPair = Call<void*>("CSharp_new_BoolPair__SWIG_1", 1u, 0u);
        fileHandle = Call<void*>("CSharp_new_FileHandle__SWIG_0");
    }
    // Releases the containers first and then the constructor's values in exact reverse order of
    // creation, so the core, made first, goes last. Values made by an export go back through the
    // matching delete export, while those made here with new are deleted here, except the readers,
    // whose handles the front end's IReaderPtr delete export takes.
    ~Arguments()
    {
        // The map's key is the constructor name that made the container, so DeleteFor can find its
        // delete export without a second table. CSharp_new_IntList__SWIG_0, for example, leads to
        // CSharp_delete_IntList.
        for (auto& [name, handle] : containers)
            Call<void>(DeleteFor(name).c_str(), handle);
        Call<void>("CSharp_delete_FileHandle", fileHandle);
        Call<void>("CSharp_delete_BoolPair", boolPair);
        Call<void>("CSharp_delete_IntPair", intPair);
        Call<void>("CSharp_delete_path", path);
        Call<void>("CSharp_delete_vec3", vector3);
        Call<void>("CSharp_delete_ivec3", size3);
        Call<void>("CSharp_delete_ivec2", size2);
        delete point;
        delete worldState;
        delete implementation;
        Call<void>("CSharp_delete_Project", project);
        Call<void>("CSharp_delete_ConversionDriver", driver);
        Call<void>("CSharp_delete_DataProvider", provider);
        for (auto* reader : readers)
            Call<void>("CSharp_delete_IReaderPtr", (void*)reader);
        Call<void>("CSharp_delete_Core", core);
    }

    // Another container of the same class as the constructor export makes.
    void* Container(const std::string& constructor)
    {
        // The copying overload needs a source of its own class, which the __SWIG_0 overload makes
        // without arguments. CSharp_new_IntList__SWIG_1 becomes CSharp_new_IntList__SWIG_0. This
        // relies on overload 0 being the empty one, which holds for the containers but not for
        // classes such as Vertex or Edge.
        const std::string empty = std::regex_replace(constructor, std::regex("__SWIG_\\d+$"), "__SWIG_0");
        // operator[] adds a null entry for a name not seen before, and the reference lets the
        // assignment below fill that entry in place. Later calls for the same class get the same
        // handle, and the destructor frees it once, so callers must not delete it.
        auto& handle = containers[empty];
        if (!handle)
            handle = Call<void*>(empty.c_str());
        return handle;
    }

    // The void* members are handles made by exports and are owned here. Construct lends them to
    // the objects it makes, so those objects must be gone before this one is destroyed.
    void* core;
    // Four handles because ChannelCombiner4 takes four readers. The smaller combiners use the
    // first two or three, and the converters use the first.
    std::shared_ptr<IReader>* readers[4];
    void* provider;
    void* driver;
    void* project;
    // The typed pointers are made with new in the constructor. They need a (void*) cast when
    // passed to an export.
    std::shared_ptr<ProjectIO::ProjectImplInterface>* implementation;
    StateSync::WorldState* worldState;
    std::shared_ptr<InteractivePoint>* point;
    void* size2;
    void* size3;
    void* vector3;
    void* path;
    void* intPair;
    void* boolPair;
    void* fileHandle;
    // Filled on demand by Container and keyed by the name of the overload 0 export that made each
    // entry, so a class has at most one container here.
    std::map<std::string, void*> containers;
};

// Calls the named constructor export with arguments that fit its signature and returns the new
// object, which the caller must delete through DeleteFor. Exact names are tested first, then the
// suffix rules for containers, and a name that nothing matches is called without arguments.
// Because the export is chosen by a runtime string, the compiler can't compare these arguments
// with its parameters: the literal's type counts as much as its value, as in 0u, 2.f, 1.0 or
// int64_t(7).
void* Construct(const std::string& name, Arguments& a)
{
    const char* n = name.c_str();
    // Constructors whose only argument is the core. Those that take more after it, such as
    // ROIManager and VoxelProject, have their own branch below.
    static const std::vector<std::string> overCore = {
        "CSharp_new_AudioScene", "CSharp_new_AvatarManager", "CSharp_new_CaptureManager", "CSharp_new_CardManager__SWIG_0",
        "CSharp_new_CombinedVolumeReader", "CSharp_new_DDEHandler", "CSharp_new_DroneCamera", "CSharp_new_KeyFrameManager",
        "CSharp_new_MaskOctreeRasterExtractor", "CSharp_new_NarrationPlayer", "CSharp_new_PDBManager",
        "CSharp_new_PresentationManager", "CSharp_new_ProjectExtractorReader", "CSharp_new_ScreenSaver",
        "CSharp_new_SupplementalFileManager", "CSharp_new_VRSelector"};
    if (std::find(overCore.begin(), overCore.end(), name) != overCore.end())
        return Call<void*>(n, a.core);
    if (name == "CSharp_new_ROIManager" || name == "CSharp_new_VoxelProject")
        return Call<void*>(n, a.core, 0u);
    if (name == "CSharp_new_MultiplayerClient")
        return Call<void*>(n, (void*)a.worldState);
    if (name == "CSharp_new_Core__SWIG_1")
        return Call<void*>(n, a.size2, 0u);
    if (name == "CSharp_new_Core__SWIG_2")
        return Call<void*>(n, a.size2);
    if (name == "CSharp_new_ConversionDriver__SWIG_0")
        return Call<void*>(n, 1u);
    if (name == "CSharp_new_ConversionDriver__SWIG_2")
        return Call<void*>(n, a.driver, 0u);
    // Both are overloads that take one object of their own class. Only the first name contains
    // "Driver", so the search picks the driver for ConversionDriver and the provider for
    // DataProvider.
    if (name == "CSharp_new_ConversionDriver__SWIG_3" || name == "CSharp_new_DataProvider__SWIG_1")
        return Call<void*>(n, name.find("Driver") != std::string::npos ? a.driver : a.provider);
    if (name == "CSharp_new_CoordinateFrame__SWIG_1")
        return Call<void*>(n, a.vector3, a.vector3);
    if (name == "CSharp_new_ChannelCombiner2")
        return Call<void*>(n, (void*)a.readers[0], (void*)a.readers[1]);
    if (name == "CSharp_new_ChannelCombiner3")
        return Call<void*>(n, (void*)a.readers[0], (void*)a.readers[1], (void*)a.readers[2]);
    if (name == "CSharp_new_ChannelCombiner4")
        return Call<void*>(n, (void*)a.readers[0], (void*)a.readers[1], (void*)a.readers[2], (void*)a.readers[3]);
    if (name == "CSharp_new_ChannelExtracter")
        return Call<void*>(n, (void*)a.readers[0], 0);
    if (name == "CSharp_new_LinearTransform")
        return Call<void*>(n, (void*)a.readers[0], 2.f, 1.f);
    if (name == "CSharp_new_ColorInverse" || name == "CSharp_new_ConverterTo16Bit" || name == "CSharp_new_ConverterToFloat" ||
        name == "CSharp_new_ConvertorTo8Bit" || name == "CSharp_new_DataProvider__SWIG_2")
        return Call<void*>(n, (void*)a.readers[0]);
    if (name == "CSharp_new_DICOMFileInfo__SWIG_1")
        return Call<void*>(n, "missing.dcm");
    if (name == "CSharp_new_EmptyReader__SWIG_1")
        return Call<void*>(n, a.size3, 1, 0, 2);
    // The memory file is made on the spot and its handle isn't kept here, so freeing it falls to
    // the FileHandle built over it. The path, by contrast, stays with Arguments.
    if (name == "CSharp_new_FileHandle__SWIG_1")
        return Call<void*>(n, Call<void*>("CSharp_new_MemoryFileAppenable__SWIG_0"), a.path);
    if (name == "CSharp_new_LiveProjectBuilder")
        return Call<void*>(n, a.project, (void*)nullptr);
    // The 16 bytes come from malloc and no pointer to them is kept, so their release is left to
    // the object that receives them. A static or stack buffer would not do here.
    if (name == "CSharp_new_MemoryFileAppenable__SWIG_1")
        return Call<void*>(n, std::malloc(16), 16u);
    if (name == "CSharp_new_MemoryFileNoCopy") {
        // Static storage keeps the bytes in place after this function returns, for as long as the
        // object may point at them. Nothing has to free them, unlike the malloc block above. The
        // text takes 11 characters and the other 5 bytes are zero, so the size of 16 covers the
        // whole array.
        static char buffer[16] = "fixed bytes";
        return Call<void*>(n, (void*)buffer, 16u);
    }
    if (name == "CSharp_new_OnionTrackingManager_OnionPointSeries__SWIG_1")
        return Call<void*>(n, 1, a.vector3, a.size3, (void*)a.point);
    if (name == "CSharp_new_Project__SWIG_1")
        return Call<void*>(n, (void*)a.implementation);
    if (name == "CSharp_new_RenderSchemes_Render__SWIG_1")
        return Call<void*>(n, "a", "b", "c", "d");
    if (name == "CSharp_new_UsageReporter" || name == "CSharp_new_VersionChecker")
        return Call<void*>(n, "a", "b");
    if (name == "CSharp_new_Vertex__SWIG_0")
        return Call<void*>(n, int64_t(7), 1, 1.0, 2.0, 3.0, 0.5f);
    if (name == "CSharp_new_Edge__SWIG_0")
        return Call<void*>(n, int64_t(1), int64_t(2));
    // The reader and writer overloads all borrow the one FileHandle made without arguments.
    // Construct builds them over it one after another, and Arguments deletes it later.
    if (name == "CSharp_new_ZipReader__SWIG_0" || name == "CSharp_new_ZipWriter__SWIG_0")
        return Call<void*>(n, a.fileHandle, "");
    if (name == "CSharp_new_ZipReader__SWIG_1" || name == "CSharp_new_ZipWriter__SWIG_1")
        return Call<void*>(n, a.fileHandle);
    if (name == "CSharp_new_IntPair__SWIG_1" || name == "CSharp_new_ivec2")
        return Call<void*>(n, 1, 2);
    if (name == "CSharp_new_IntPair__SWIG_2")
        return Call<void*>(n, a.intPair);
    if (name == "CSharp_new_BoolPair__SWIG_1")
        return Call<void*>(n, 1u, 1u);
    if (name == "CSharp_new_BoolPair__SWIG_2")
        return Call<void*>(n, a.boolPair);
    if (name == "CSharp_new_ivec3")
        return Call<void*>(n, 1, 2, 3);
    if (name == "CSharp_new_vec2")
        return Call<void*>(n, 1.f, 2.f);
    if (name == "CSharp_new_vec3")
        return Call<void*>(n, 1.f, 2.f, 3.f);
    if (name == "CSharp_new_path")
        return Call<void*>(n, "a/b");
    // In a container class overload 1 copies another container. The name parts keep out other
    // classes that have an overload 1: Edge and Vertex contain none of them, and CardManager
    // doesn't contain "Cards", so all three go on to the call without arguments. A container class
    // whose name has none of these parts needs adding here.
    if (name.ends_with("__SWIG_1") && (name.find("List") != std::string::npos || name.find("Vector") != std::string::npos ||
                                       name.find("Map") != std::string::npos || name.find("Dict") != std::string::npos ||
                                       name.find("Cards") != std::string::npos || name.find("TrackingPoints") != std::string::npos))
        return Call<void*>(n, a.Container(name));
    // In list and vector classes overload 2 takes an int, here 4, as CSharp_new_IntList__SWIG_2
    // does. Maps and dictionaries aren't tested for, since the table lists only overloads 0 and 1
    // for them. Pairs end in the same suffix but have been handled by exact name above.
    if (name.ends_with("__SWIG_2") && (name.find("List") != std::string::npos || name.find("Vector") != std::string::npos))
        return Call<void*>(n, 4);
    // Default constructors end up here, including some with a suffix, such as
    // ConversionDriver__SWIG_1 and Edge__SWIG_1. The overload number alone therefore doesn't tell
    // whether arguments are needed.
    return Call<void*>(n);
}

// Objects that draw load their programs and textures when they are made: a headless context
// of the test's own, with the engine's resource folders, stands in for the application's.
class CSharpLifecycle : public ::testing::Test
{
protected:
    // Runs before each test body, on a fresh fixture, so every test has its own context. The hooks
    // are registered first, before any export is called, and the resources are set up only after
    // the context has been found valid.
    void SetUp() override
    {
        RegisterHooks();
        m_context = std::make_unique<GLContext>();
        if (!m_context->Valid())
            LVTEST_SKIP_WITHOUT_ENVIRONMENT("no OpenGL context");
        UseEngineResources();
    }

private:
    // A member rather than a local of SetUp, because it must outlive the test body. GoogleTest
    // destroys the fixture after the body has returned, so objects and Arguments local to a test
    // are deleted while their context still exists.
    std::unique_ptr<GLContext> m_context;
};

// Looks up each name without calling it, so a missing export is reported by name here. EXPECT lets
// the loops go on and list all missing names in one run.
TEST_F(CSharpLifecycle, EveryConstructorAndDestructorIsExported)
{
    for (const auto& name : kConstructors)
        EXPECT_TRUE(Exports(name.c_str())) << name;
    for (const auto& name : kDestructors)
        EXPECT_TRUE(Exports(name.c_str())) << name;
    // The expected sizes catch an entry dropped from a table, which the loops above couldn't
    // notice. They must change together with the tables. Constructors outnumber delete exports
    // because overloads share one.
    EXPECT_EQ(kConstructors.size(), 252u);
    EXPECT_EQ(kDestructors.size(), 193u);
}

// Makes and deletes one object at a time, so that each is gone before the next is built and before
// the arguments it may refer to are released. Running the exports is only half of the check: leaks
// and wrong deletes show up through the sanitizer build.
TEST_F(CSharpLifecycle, EveryObjectIsMadeAndDestroyedWhole)
{
    Arguments arguments;
    for (const auto& name : kConstructors) {
        // Adds the constructor's name to a failure message from this pass of the loop, including
        // one raised inside DeleteFor.
        SCOPED_TRACE(name);
        // Clearing first means that whatever is in raised after Construct came from this pass, not
        // from an earlier constructor.
        Recorded().Clear();
        void* object = Construct(name, arguments);
        EXPECT_TRUE(Recorded().raised.empty());
        // ASSERT leaves the whole test, not just this pass, since there is no object to go on
        // with. The check on raised stands before it so that an error behind a null result is
        // still reported.
        ASSERT_NE(object, nullptr);
        Call<void>(DeleteFor(name).c_str(), object);
    }
}

TEST_F(CSharpLifecycle, DeletingANullHandleDoesNothing)
{
    // Covers the delete exports of base classes too, which the loop over constructors never
    // reaches. The cast gives the argument the type void*, which a bare nullptr doesn't have.
    for (const auto& name : kDestructors)
        Call<void>(name.c_str(), (void*)nullptr);
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpLifecycle, DeletesThroughABaseDestroyTheWholeObject)
{
    Arguments arguments;
    // The sanitizer build reports a delete of the wrong size or a leaked member here.
    Call<void>("CSharp_delete_BaseProject", Call<void*>("CSharp_new_VoxelProject", arguments.core, 0u));
    // The export is given the derived object's address as a void* and treats it as an IReader.
    // This works only while the base has a virtual destructor and begins at the same address as
    // the derived object, as no pointer adjustment can happen through void*.
    Call<void>("CSharp_delete_IReader", Call<void*>("CSharp_new_TIFFReader"));
    Call<void>("CSharp_delete_IReader", Call<void*>("CSharp_new_EmptyReader__SWIG_1", arguments.size3, 2, 1, 1));
    Call<void>("CSharp_delete_IFile", Call<void*>("CSharp_new_MemoryFileAppenable__SWIG_0"));
    // The converter is built over a reader that Arguments also owns. Deleting it must give up its
    // own share only, since readers[0] is released again at the end of the test.
    Call<void>("CSharp_delete_IReader", Call<void*>("CSharp_new_ConvertorTo8Bit", (void*)arguments.readers[0]));
    // A further owner of a reader keeps it alive after the front end's own handle is gone.
    auto* own = new std::shared_ptr<IReader>(
        std::make_shared<EmptyReader>(glm::ivec3(4, 4, 4), ProjectIO::SingleChannel, ProjectIO::UINT8, 1));
    // A weak_ptr watches the reader without keeping it alive. The reader is made separately for
    // this check, because the one in Arguments has four other owners and would never expire here.
    std::weak_ptr<IReader> reader = *own;
    // From here the decorator must hold its own share of the reader. The handle in own is a
    // separate heap shared_ptr, and the next line deletes it.
    void* decorator = Call<void*>("CSharp_new_ColorInverse", (void*)own);
    Call<void>("CSharp_delete_IReaderPtr", (void*)own);
    // The front end's share is gone, so the reader can be alive only through the decorator.
    // Deleting the decorator then removes the last owner, and the weak_ptr has to report the
    // reader as expired.
    EXPECT_FALSE(reader.expired());
    Call<void>("CSharp_delete_ColorInverse", decorator);
    EXPECT_TRUE(reader.expired());
    EXPECT_TRUE(Recorded().raised.empty());
}

// Writes a text file, adds it to an archive through a writer made by the exports, and deletes the
// writer without any closing call. What the archive still lacks at that point has to be written by
// the destructor.
TEST_F(CSharpLifecycle, ADeletedZipWriterLeavesACompleteArchive)
{
    const auto folder = LifecycleTempFolder();
    const auto archive = folder / "written.zip";
    SB::FileHandle content = SB::FileSystem::OpenFile(folder / "content.txt", SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    ASSERT_TRUE(content.Valid());
    const std::string text = "written through the front end's exports\n";
    content.Write(text.data(), text.size());
    // Opens the same file again for reading. The assignment replaces the handle that was open for
    // writing, so AddFile gets a readable one.
    content = SB::FileSystem::OpenFile(folder / "content.txt", SB::IFile::FILE_READ, SB::Location::WorkingDir);

    void* path = Call<void*>("CSharp_new_path", archive.string().c_str());
    // The enum values are converted to int because that is how SWIG's exports take enums. Without
    // the conversion the argument would have the enum's own type.
    void* file = Call<void*>("CSharp_FileSystem_OpenFile__SWIG_6", path, int(SB::IFile::FILE_WRITE),
                             int(SB::Location::WorkingDir));
    ASSERT_TRUE(Call<unsigned>("CSharp_FileHandle_Valid", file));
    void* writer = Call<void*>("CSharp_new_ZipWriter__SWIG_1", file);
    // Adding the entry goes straight to the C++ class, so the void* is cast back to the type the
    // constructor export made. The ASSERT matters because an archive without the entry would say
    // nothing about the text.
    ASSERT_TRUE(static_cast<ZipWriter*>(writer)->AddFile("content.txt", content, 8));
    // A zip archive ends with its central directory, which can be written only when all entries
    // are known. The writer goes before the file handle it was built over, so it still has its
    // output while it finishes.
    Call<void>("CSharp_delete_ZipWriter", writer);
    Call<void>("CSharp_delete_FileHandle", file);
    Call<void>("CSharp_delete_path", path);
    // Assigning an empty handle gives up the one on content.txt before the folder is removed.
    content = SB::FileHandle();

    // With -t unzip unpacks the entries in memory and compares their checksums, without writing
    // files, and -q keeps it quiet. An archive with no usable central directory makes it return a
    // nonzero status, and so does a machine without unzip. The single quotes keep a path with
    // spaces in one piece.
    const std::string command = "unzip -tq '" + archive.string() + "' > /dev/null";
    // EXPECT rather than ASSERT, so the folder is still removed when the archive is rejected.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove_all(folder);
}

} // namespace
