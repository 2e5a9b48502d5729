// The framework as the C# front end holds it: the application, its driver and Core, the
// About list, settings, zip archives with their records, SHA-256, in-memory files, memory
// reservations and the small stateless and value types that come with them.

%{
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "aboutjsonparser/aboutjsonparser.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "ddehandler/ddehandler.h"
#include "executiondriver/executiondriver.h"
#include "foundation/memorymanagement/imemoryreserverimpl.h"
#include "foundation/memorymanagement/memoryreservation.h"
#include "lvapplication/lvapplication.h"
#include "misc/sha256.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "sbframework/sbfilesystem/ziprecords.h"
#include "sbframework/sbfilesystem/zipwriter.h"
#include "sbframework/sbvr/screenbuffersizes.h"

namespace LumivoxCSharp
{
namespace Framework
{
// The engine's zip records start with their signatures and fixed block sizes filled in; the
// front end's fresh record reads 0 in every field, so its constructor clears each field the
// record's own field list names.
struct ZeroField
{
    template <class T> void operator()(T& value) const { value = 0; }
};

template <class Record> Record* NewZeroedRecord()
{
    Record* record = new Record();
    ZeroField zero;
    Record::VisitFields(*record, zero);
    return record;
}

// One archive entry as the front end lists it: name, position and local header. The
// reader's own entry record is private to it (and keeps 64-bit positions), so the front end
// gets a record of its own.
struct ZipFileEntry
{
    ZipFileEntry()
    {
        ZeroField zero;
        SB::ZIPFileHeader::VisitFields(header, zero);
    }

    std::string filename;
    uint32_t offset = 0;
    SB::ZIPFileHeader header;
};

// The parsed head of "licenses.json". The parser keeps its own copy private while it reads;
// the front end only creates and frees records of this shape.
struct AboutJSONParser_LicenseJson
{
    std::string version;
    std::string revisionDate;
    std::vector<AboutJSONParser::AboutLicenseEntry> LumivoxLibs;
    bool isValid = false;
};

// The signatures of the zip records, readable as constants of a class without state.
struct ZIP_ENUMS
{
    static constexpr int LOCAL_HEADER = SB::LOCAL_HEADER;
    static constexpr int CENTRAL_DIRECTORY_FILE_HEADER = SB::CENTRAL_DIRECTORY_FILE_HEADER;
    static constexpr int END_OF_CENTRAL_DIRECTORY_SIGN = SB::END_OF_CENTRAL_DIRECTORY_SIGN;
    static constexpr int END_OF_CENTRAL_DIRECTORY_64_SIGN = SB::END_OF_CENTRAL_DIRECTORY_64_SIGN;
    static constexpr int END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN = SB::END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN;
};

// Classes without state that the front end instantiates for their names only.
struct LogType
{
};

struct found_goal
{
};
} // namespace Framework
} // namespace LumivoxCSharp
%}

// ---------------------------------------------------------------------------------------
// Application, driver and Core.

// The classes of the objects Core hands out. Most are declared further on (scene, media);
// the others stay opaque to the front end. Either way a getter returns the object's address,
// borrowed: Core keeps the object.
class AudioRecorder;
class AudioScene;
class AvatarManager;
class BaseProject;
class CaptureManager;
class CardManager;
class ConfettiManager;
class ConfirmationPrompt;
class DataCoveRelay;
class DDEHandler;
class DrawingManager;
class DroneCamera;
class FlipMenu;
class GeometryRenderer;
class HUD;
class ImageArc;
class ImageRender;
class InputManager;
class KeyFrameManager;
class LabelTextureFactory;
class MaskOctreeRasterExtractor;
class MaskStatsCalculator;
class MenuStateMachine;
class MonitorLaser;
class MultiplayerClient;
class MultiplayerServer;
class NarrationLibrary;
class NarrationPlayer;
class NNGListener;
class ObjectScene;
class Podium;
class PresentationLibrary;
class PresentationManager;
class PresentationsDataSupplier;
class Preview;
class PrimativeMeshRenderer;
class PythonScriptLibrary;
class RoomManager;
class ScreenSaver;
class ServerSecretaryRelay;
class SupplementalFileManager;
class SupplementalLibrary;
class Tablet;
class Teleprompter;
class TeleprompterScriptLibrary;
class UserGeometrySync;
class VersionChecker;
class ViewDataSupplier;
class VirtualDisplay;
class VolumeLibrary;
class VoxelProject;
class VRSelector;
class Wristwatch;

namespace SB
{
class Camera;
class EventManager;
class IMaterialFactory;
class VRWorldTransform;
}

namespace StateSync
{
class WorldState;
}

namespace VoiceCmd
{
class VoiceCommandManager;
}

// Every getter returns null for an object this Core did not build (a Core without graphics
// builds only the content libraries and the card manager).
class Core
{
public:
    Core();
    Core(glm::ivec2 size, bool graphics = true);
    ~Core();

    VoxelProject* GetAttachedProject() const;
    VoxelProject* GetCurrentProject() const;
    VoxelProject* GetPreviousProject() const;
    BaseProject* GetProject() const;
    AudioRecorder* GetAudioRecorder() const;
    AudioScene* GetAudioScene() const;
    AvatarManager* GetAvatarManager() const;
    SB::Camera* GetCamera() const;
    CaptureManager* GetCaptureManager() const;
    CardManager* GetCardManager() const;
    ConfettiManager* GetConfettiManager() const;
    ConfirmationPrompt* GetConfirmationPrompt() const;
    DDEHandler* GetDDEHandler() const;
    DataCoveRelay* GetDataCoveRelay() const;
    DrawingManager* GetDrawingManager() const;
    DroneCamera* GetDroneCamera() const;
    SB::EventManager* GetEventManager() const;
    FlipMenu* GetFlipMenu() const;
    GeometryRenderer* GetGeometryRenderer() const;
    HUD* GetHUD() const;
    ImageArc* GetImageArc() const;
    ImageRender* GetImageRender() const;
    InputManager* GetInputManager() const;
    PrimativeMeshRenderer* GetInstancedMeshRenderer() const;
    KeyFrameManager* GetKeyFrameManager() const;
    LabelTextureFactory* GetLabelTextureFactory() const;
    MultiplayerServer* GetLocalServer() const;
    MaskOctreeRasterExtractor* GetMaskOctreeExtractor() const;
    MaskStatsCalculator* GetMaskStatsCalculator() const;
    SB::IMaterialFactory* GetMaterialFactory() const;
    MenuStateMachine* GetMenuStateMachine() const;
    MonitorLaser* GetMonitorLaser() const;
    MultiplayerClient* GetMultiplayerClient() const;
    NNGListener* GetNNGListener() const;
    NarrationLibrary* GetNarrationLibrary() const;
    NarrationPlayer* GetNarrationPlayer() const;
    ObjectScene* GetObjectScene() const;
    Podium* GetPodium() const;
    Preview* GetPreview() const;
    PresentationLibrary* GetPresentationLibrary() const;
    PresentationManager* GetPresentationManager() const;
    PresentationsDataSupplier* GetPresentationsDataSupplier() const;
    PythonScriptLibrary* GetPythonScriptLibrary() const;
    RoomManager* GetRoom() const;
    ScreenSaver* GetScreenSaver() const;
    ServerSecretaryRelay* GetServerSecretaryRelay() const;
    SupplementalFileManager* GetSupplementalFileManager() const;
    SupplementalLibrary* GetSupplementalLibrary() const;
    Tablet* GetTablet() const;
    Teleprompter* GetTeleprompter() const;
    TeleprompterScriptLibrary* GetTeleprompterScriptLibrary() const;
    UserGeometrySync* GetUserGeometrySync() const;
    VRSelector* GetVRSelector() const;
    SB::VRWorldTransform* GetVRWorldTransform() const;
    ViewDataSupplier* GetViewDataSupplier() const;
    VirtualDisplay* GetVirtualDisplay() const;
    VoiceCmd::VoiceCommandManager* GetVoiceCommandManager() const;
    VolumeLibrary* GetVolumeLibrary() const;
    StateSync::WorldState* GetWorldState() const;
    Wristwatch* GetWristwatch() const;

    int GetBuildNumber() const;
    void SetBuildNumber(int buildNumber);
    int GetVRamSizeGLint() const;
    void SetVRamSizeGLint(int value);

    // The projects handed over belong to Core from then on; each call deletes the project it
    // replaces.
    void SetProject(BaseProject* project);
    void SetAttachedProject(VoxelProject* project);
    // Core does not own the preview source.
    void SetPreview(Preview* preview);
    bool HasAttachedProject() const;
    bool HasBoundProject() const;
    void CloseProjects();
    void ResetProjectSelection() const;
    void LoadFontStyles();
};

// Launch links from other programs; keeps the Core pointer, which must outlive it.
class DDEHandler
{
public:
    DDEHandler(Core* core);
    ~DDEHandler();

    void SetDataCoveCheckEnabled(bool enabled);
    // Borrowed: the front end keeps the callback object alive while the handler holds it.
    void SetDataCoveLinkCallback(CSharpCallback* callback);
    void CheckForPrivateServerLaunch();
    void CheckForDataCoveLaunch();
};

// The launch-link service is one per process; the front end still reaches it through the
// handler it holds.
%extend DDEHandler {
    void Init() { (void)$self; DDEHandler::Init(); }
    void Free() { (void)$self; DDEHandler::Free(); }
}

// The About list; the parser has no constructor of its own and starts with an empty list.
class AboutJSONParser
{
public:
    AboutJSONParser();
    ~AboutJSONParser();

    struct AboutLicenseEntry
    {
        AboutLicenseEntry();
        ~AboutLicenseEntry();

        std::string name;
        std::string license;
        std::string website;
    };

    void ParseAboutInfo();
    // A copy the front end owns: changing it leaves the parser's list as it was.
    std::vector< AboutJSONParser::AboutLicenseEntry > GetLicenseList() const;
    // A copy of the first entry of that name, or an entry of empty texts.
    AboutJSONParser::AboutLicenseEntry GetLicenseEntry(std::string const & name) const;
};

// Settings: static operations only, on the user settings that "config.xml" holds. Every
// setter saves before it returns.
class ConfigManager
{
public:
    ConfigManager();
    ~ConfigManager();

    static int GetIntVariable(char const* name);
    static float GetFloatVariable(char const* name);
    static std::string GetStringVariable(char const* name);
    static void SetIntVariable(char const* name, int const & value);
    static void SetFloatVariable(char const* name, float const & value);
    static void SetStringVariable(char const* name, std::string const & value);
    static void LoadConfig();
    static void ResetConfig();
    static bool SaveConfig();
    static void ResetVariable(char const* name);
};

namespace SB
{
struct ScreenBufferSizes
{
    int m_framebufferWidth;
    int m_framebufferHeight;
    int m_windowWidth;
    int m_windowHeight;
};
}

%include <std_pair.i>
%template(BoolPair) std::pair<bool, bool>;

namespace LumivoxCSharp
{
namespace Framework
{
struct LogType
{
};

struct found_goal
{
};

struct AboutJSONParser_LicenseJson
{
    std::string version;
    std::string revisionDate;
    std::vector< AboutJSONParser::AboutLicenseEntry > LumivoxLibs;
    bool isValid;
};
}
}

// ---------------------------------------------------------------------------------------
// Zip archives. Each record field is reached through an accessor that returns the field's
// address inside the record, so the front end reads and writes it in place.

%define LV_ZIP_FIELD(Type, Field)
    Type* Field() { return &$self->Field; }
%enddef

namespace SB
{
struct ZIPFileHeader
{
};
struct ZIPCDFileHeader
{
};
struct ZIPEndOfCD
{
};
struct ZIP64EndOfCD
{
};
struct ZIP64EndOfCDLocator
{
};
struct ZIPFileExtendedInformationExtraField
{
};
struct ZIPFileCDExtendedInformationExtraField
{
};
}

%extend SB::ZIPFileHeader {
    ZIPFileHeader() { return LumivoxCSharp::Framework::NewZeroedRecord<SB::ZIPFileHeader>(); }
    LV_ZIP_FIELD(uint32_t, Sig)
    LV_ZIP_FIELD(uint16_t, VersionToExtract)
    LV_ZIP_FIELD(uint16_t, GeneralBitFlag)
    LV_ZIP_FIELD(uint16_t, CompressionMethod)
    LV_ZIP_FIELD(uint16_t, LastModFileTime)
    LV_ZIP_FIELD(uint16_t, LastModFileDate)
    LV_ZIP_FIELD(uint32_t, CRC32)
    LV_ZIP_FIELD(uint32_t, CompressedSize)
    LV_ZIP_FIELD(uint32_t, UncompressedSize)
    LV_ZIP_FIELD(uint16_t, FilenameLength)
    LV_ZIP_FIELD(uint16_t, ExtraFieldLength)
}

%extend SB::ZIPCDFileHeader {
    ZIPCDFileHeader() { return LumivoxCSharp::Framework::NewZeroedRecord<SB::ZIPCDFileHeader>(); }
    LV_ZIP_FIELD(uint32_t, Sig)
    LV_ZIP_FIELD(uint16_t, VersionMadeBy)
    LV_ZIP_FIELD(uint16_t, VersionToExtract)
    LV_ZIP_FIELD(uint16_t, GeneralBitFlag)
    LV_ZIP_FIELD(uint16_t, CompressionMethod)
    LV_ZIP_FIELD(uint16_t, LastModFileTime)
    LV_ZIP_FIELD(uint16_t, LastModFileDate)
    LV_ZIP_FIELD(uint32_t, CRC32)
    LV_ZIP_FIELD(uint32_t, CompressedSize)
    LV_ZIP_FIELD(uint32_t, UncompressedSize)
    LV_ZIP_FIELD(uint16_t, FilenameLength)
    LV_ZIP_FIELD(uint16_t, ExtraFieldLength)
    LV_ZIP_FIELD(uint16_t, FileCommentLength)
    LV_ZIP_FIELD(uint16_t, DiskNumberStart)
    LV_ZIP_FIELD(uint16_t, InternalFileAttributes)
    LV_ZIP_FIELD(uint32_t, ExternalFileAttributes)
    LV_ZIP_FIELD(uint32_t, Offset)
}

%extend SB::ZIPEndOfCD {
    ZIPEndOfCD() { return LumivoxCSharp::Framework::NewZeroedRecord<SB::ZIPEndOfCD>(); }
    LV_ZIP_FIELD(uint32_t, Sig)
    LV_ZIP_FIELD(uint16_t, DiskNumber)
    LV_ZIP_FIELD(uint16_t, DiskNumberCDStart)
    LV_ZIP_FIELD(uint16_t, NbRecordsOnThisDisk)
    LV_ZIP_FIELD(uint16_t, TotalNbRecords)
    LV_ZIP_FIELD(uint32_t, SizeOfCD)
    LV_ZIP_FIELD(uint32_t, OffsetOfStartCD)
    LV_ZIP_FIELD(uint16_t, FileCommentLength)
}

%extend SB::ZIP64EndOfCD {
    ZIP64EndOfCD() { return LumivoxCSharp::Framework::NewZeroedRecord<SB::ZIP64EndOfCD>(); }
    LV_ZIP_FIELD(uint32_t, Sig)
    LV_ZIP_FIELD(uint64_t, SizeOfEOCD)
    LV_ZIP_FIELD(uint16_t, VersionMadeBy)
    LV_ZIP_FIELD(uint16_t, VersionToExtract)
    LV_ZIP_FIELD(uint32_t, DiskNumber)
    LV_ZIP_FIELD(uint32_t, DiskNumberCDStart)
    LV_ZIP_FIELD(uint64_t, NbRecordsOnThisDisk)
    LV_ZIP_FIELD(uint64_t, TotalNbRecords)
    LV_ZIP_FIELD(uint64_t, SizeOfCD)
    LV_ZIP_FIELD(uint64_t, OffsetOfStartCD)
}

%extend SB::ZIP64EndOfCDLocator {
    ZIP64EndOfCDLocator() { return LumivoxCSharp::Framework::NewZeroedRecord<SB::ZIP64EndOfCDLocator>(); }
    LV_ZIP_FIELD(uint32_t, Sig)
    LV_ZIP_FIELD(uint32_t, DiskNumber)
    LV_ZIP_FIELD(uint64_t, OffsetOfEndCD)
    LV_ZIP_FIELD(uint32_t, TotalNbDisks)
}

%extend SB::ZIPFileExtendedInformationExtraField {
    ZIPFileExtendedInformationExtraField() {
        return LumivoxCSharp::Framework::NewZeroedRecord<SB::ZIPFileExtendedInformationExtraField>();
    }
    LV_ZIP_FIELD(uint16_t, HeaderID)
    LV_ZIP_FIELD(uint16_t, SizeOfExtraField)
    LV_ZIP_FIELD(uint64_t, UncompressedSize)
    LV_ZIP_FIELD(uint64_t, CompressedSize)
}

%extend SB::ZIPFileCDExtendedInformationExtraField {
    ZIPFileCDExtendedInformationExtraField() {
        return LumivoxCSharp::Framework::NewZeroedRecord<SB::ZIPFileCDExtendedInformationExtraField>();
    }
    LV_ZIP_FIELD(uint16_t, HeaderID)
    LV_ZIP_FIELD(uint16_t, SizeOfExtraField)
    LV_ZIP_FIELD(uint64_t, UncompressedSize)
    LV_ZIP_FIELD(uint64_t, CompressedSize)
    LV_ZIP_FIELD(uint64_t, Offset)
}

namespace LumivoxCSharp
{
namespace Framework
{
struct ZIP_ENUMS
{
    static const int LOCAL_HEADER;
    static const int CENTRAL_DIRECTORY_FILE_HEADER;
    static const int END_OF_CENTRAL_DIRECTORY_SIGN;
    static const int END_OF_CENTRAL_DIRECTORY_64_SIGN;
    static const int END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN;
};

struct ZipFileEntry
{
    std::string filename;
    uint32_t offset;
    SB::ZIPFileHeader header;
};
}
}

namespace SB
{
// The key pointer is handed on as given; the reader takes null as the empty key.
class ZipReader
{
public:
    ZipReader(SB::FileHandle const & file, char const* key = "");
    ~ZipReader();

    bool IsValid() const;
    bool FileExists(boost::filesystem::path const & path) const;
    bool DirExists(boost::filesystem::path const & path) const;
    SB::ZipReader::Directory const * GetDirectory(boost::filesystem::path const & path) const;
    boost::filesystem::path GetFilePath() const;
    SB::FileHandle OpenFile(char const* path);
    // The entry named by a text, as by characters: it keeps its place among the overloads.
    %extend {
        SB::FileHandle OpenFile(std::string const & path) { return $self->OpenFile(path.c_str()); }
    }
    SB::FileHandle OpenFile(boost::filesystem::path const & path);
    void UnzipTo(boost::filesystem::path const & folder);

    struct Directory
    {
        Directory();
        ~Directory();
        std::map< std::string, SB::ZipReader::Directory > m_subdirectories;
        std::map< std::string, int > m_files;
    };
};
}

// Deleting the writer completes the archive.
class ZipWriter
{
public:
    ZipWriter(SB::FileHandle const & file, char const* key = "");
    ~ZipWriter();
    void AddDirectory(char const* name, bool scramble = false);
    void AddFile(char const* name, SB::FileHandle file, int method, bool scramble = false);
    void AddFile(std::string const & name, SB::FileHandle file, int method, bool scramble = false);
    void AddFile(boost::filesystem::path const & name, SB::FileHandle file, int method, bool scramble = false);
};

// ---------------------------------------------------------------------------------------
// Hashing, in-memory files and memory reservations.

// Starts with all state zero; the hash begins at init.
class SHA256
{
public:
    SHA256();
    ~SHA256();
    static const unsigned int DIGEST_SIZE;
    void init();
    void update(unsigned char const* message, unsigned int length);
    void final(unsigned char* digest);
};

// Adopts a buffer from the C heap, which it grows and finally frees.
class MemoryFileAppenable : public SB::IFile
{
public:
    MemoryFileAppenable();
    MemoryFileAppenable(void* data, unsigned int size);
    virtual ~MemoryFileAppenable();
    virtual size_t GetSize() const;
    virtual bool Read(char *destination, size_t byteCount, uint64_t *countRead = 0) const;
    virtual void Seek(size_t position) const;
    virtual size_t Tell() const;
    virtual bool Valid() const;
    virtual bool Write(char const *source, size_t byteCount);
    virtual bool Write(wchar_t const *wideSource, size_t byteCount);
};
%extend MemoryFileAppenable {
    char const *GetPointer() { return LumivoxCSharp::TextOfFileData($self->GetPointer(), $self->GetSize()); }
    char const *GetPointerConst() const { return LumivoxCSharp::TextOfFileData($self->GetPointerConst(), $self->GetSize()); }
}

// Borrows the caller's buffer, which must outlive the file.
class MemoryFileNoCopy : public SB::IFile
{
public:
    MemoryFileNoCopy(void* data, unsigned int size);
    virtual ~MemoryFileNoCopy();
    virtual size_t GetSize() const;
    virtual bool Read(char *destination, size_t byteCount, uint64_t *countRead = 0) const;
    virtual void Seek(size_t position) const;
    virtual size_t Tell() const;
    virtual bool Valid() const;
    virtual bool Write(char const *source, size_t byteCount);
    virtual bool Write(wchar_t const *wideSource, size_t byteCount);
};
%extend MemoryFileNoCopy {
    char const *GetPointerConst() const { return LumivoxCSharp::TextOfFileData($self->GetPointerConst(), $self->GetSize()); }
}

// One share of a reservation; deleting the handle releases that share.
class MemoryReservation
{
public:
    MemoryReservation();
    ~MemoryReservation();
    MemoryReservation MakeAReservation(size_t size);
    MemoryReservation SplitOff(size_t size);
};

// Reached only through other exports; the front end may delete one it was given.
%nodefaultctor IMemoryReserverImpl;
class IMemoryReserverImpl
{
public:
    virtual ~IMemoryReserverImpl();
    virtual void Reset(std::function< void () > purge, std::function< void () > freeMemory);
    virtual void Reserve(size_t bytes);
    virtual void SetLimit(size_t bytes);
    virtual void Release(size_t bytes);
    virtual size_t GetLimit() const;
    virtual size_t GetUsed() const;
};
