// Media, rooms and services as the front end reaches them: audio, capture, picture cards,
// narrations, presentations and the content libraries, the shared room with its multiplayer
// protocol and state processors, and the web services. The records cross field by field.

%{
#include "audio/audiodeviceselector.h"
#include "audio/audioscene.h"
#include "avatarmanager/avatarmanager.h"
#include "capture/capturemanager.h"
#include "datacove/datacoverelay.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/cardrecord.h"
#include "datalibraries/libraryfiles.h"
#include "datalibraries/narrationlibrary.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/scriptlibraries.h"
#include "datalibraries/supplementalfilemanager.h"
#include "datalibraries/supplementallibrary.h"
#include "foundation/voxels/raster.h"
#include "generated/csharpcallback.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "multiplayer/serverinfo.h"
#include "multiplayer/serversecretaryrelay.h"
#include "narration/narrationfile.h"
#include "narration/narrationplayer.h"
#include "network/datagram.h"
#include "network/tcpmessage.h"
#include "presentations/presentationfile.h"
#include "presentations/presentationmanager.h"
#include "publishing/presentationsdatasupplier.h"
#include "publishing/viewdatasupplier.h"
#include "statesync/istateprocessor.h"
#include "statesync/stateprocessorregister.h"
#include "usagereporter/usagereporter.h"
#include "versionchecker/versionchecker.h"
#include "vrwidgets/roommanager.h"

#include <cstddef>
#include <cstring>
#include <set>

#include <json/json.h>

// The front end knows the TCP header without its namespace.
using TCPPacketHeader = Network::TCPPacketHeader;

namespace LumivoxCSharp
{
// The UDP header as the front end holds it: the 30 bytes exactly as they follow the magic in
// a datagram (little-endian, no padding), while the engine's own header is an aligned struct
// written field by field. Conversions meet at ConstructPacketBody.
#pragma pack(push, 1)
struct UDPPacketHeaderRecord
{
    uint32_t sequence;
    uint32_t ack;
    uint32_t ackBitfield;
    uint8_t type;
    uint8_t retries;
    uint64_t time;
    uint32_t clientSlots;
    uint16_t groupID;
    uint16_t groupSize;
};
#pragma pack(pop)
static_assert(sizeof(UDPPacketHeaderRecord) == Network::kHeaderSize);
static_assert(offsetof(UDPPacketHeaderRecord, time) == 14 && offsetof(UDPPacketHeaderRecord, groupSize) == 28);

inline Network::UDPPacketHeader ToEngineHeader(const UDPPacketHeaderRecord& record)
{
    Network::UDPPacketHeader header;
    header.sequence = record.sequence;
    header.ack = record.ack;
    header.ackBitfield = record.ackBitfield;
    header.type = record.type;
    header.retries = record.retries;
    header.time = record.time;
    header.clientSlots = record.clientSlots;
    header.groupID = record.groupID;
    header.groupSize = record.groupSize;
    return header;
}
}

using UDPPacketHeader = LumivoxCSharp::UDPPacketHeaderRecord;
%}

// ---------------------------------------------------------------------------------------
// Audio and capture.

class AudioDeviceSelector
{
public:
    AudioDeviceSelector();
    ~AudioDeviceSelector();

    std::vector< std::string > GetAvailableInputDeviceNames() const;
    std::vector< std::string > GetAvailableOutputDeviceNames() const;
    std::string GetCurrentInputDeviceName() const;
    std::string GetCurrentOutputDeviceName() const;
    std::string GetDefaultInputDeviceName() const;
    std::string GetDefaultOutputDeviceName() const;
    bool SetInputDevice(std::string const & name);
    bool SetOutputDevice(std::string const & name);
    void* GetCurrentInputDevice() const;
    void* GetCurrentOutputContext() const;
    bool GetIsContextDirty() const;
    void SetIsContextDirty(bool dirty);
};

// A block's samples are copied only between a record and samples that exist: a null record or
// a null sample pointer leaves everything as it was.
%typemap(memberin) int16_t buffer[ANY] %{
  if (arg1 && $input)
    std::memcpy($1, $input, sizeof(int16_t) * $1_dim0);
%}

class AudioScene
{
public:
    // One block of microphone audio. The export's `new AudioBuffer()` value-initialises it:
    // every sample and the time stamp start at 0.
    struct AudioBuffer
    {
        int16_t buffer[1354];
        double timestamp;
    };
%clear int16_t buffer[ANY];

    AudioScene(Core* core);
    ~AudioScene();

    AudioDeviceSelector* GetDeviceSelector() const;
    int32_t GetCaptureAmplitude() const;
    int32_t GetUserAmplitude(int32_t slot) const;
    float GetUserGain(int32_t slot) const;
    void SetUserGain(int32_t slot, float gain);
    void SetListenerPosition(glm::vec3 const & position);
    void SetListenerOrientation(glm::vec3 const & forward, glm::vec3 const & up);
    void SetUseSpatialAudio(bool spatial);
    void QueueTone(int32_t leaving);
    void Update(float dt);
};

class AvatarManager
{
public:
    AvatarManager(Core* core);
    ~AvatarManager();

    void AddModel(int32_t slot, std::string const & name = "");
    bool DownloadAvatar(std::string const & address, uint8_t version = 0, int32_t slot = -1, bool asOwn = false);
    bool HasUserAvatar(int32_t slot) const;
    void Update(float seconds);
};

// The matrix and the emotion cross by value: copies are handed on.
%extend AvatarManager {
    void Draw(SB::Camera const & camera, int32_t slot, glm::mat4 transform, float voiceLevel, Avatar::Emotion emotion)
    {
        $self->Draw(camera, slot, transform, voiceLevel, int32_t(emotion));
    }
}

// The receiver the capture manager holds by shared pointer. The front end only ever gets a
// share from the engine; its handle is a heap shared pointer whose delete releases that share.
// The shared-pointer template may already be declared for the reader handle; the library's
// own declaration of it then adds nothing.
%warnfilter(SWIGWARN_PARSE_REDEFINED) std::shared_ptr;
%include <std_shared_ptr.i>
%shared_ptr(ICaptureReceiver)
%rename(CaptureReciever) ICaptureReceiver;
%nodefaultctor ICaptureReceiver;
%rename(PushFrame) ICaptureReceiver::OnFrame;
%rename(IsFrameNeeded) ICaptureReceiver::IsReady;
%rename(IsDone) ICaptureReceiver::IsFinished;
%rename(IsOffscreen) ICaptureReceiver::UsesOffScreenRender;
%rename(GetSize) ICaptureReceiver::GetCaptureSize;
%rename(IsAlphaNeeded) ICaptureReceiver::WantsAlpha;
%rename(GetNextFrameTime) ICaptureReceiver::GetCurrentTime;
%rename(SetEndTime) ICaptureReceiver::SetDuration;
class ICaptureReceiver
{
public:
    virtual ~ICaptureReceiver();

    virtual void Update(float dt);
    virtual void OnFrame(Raster frame) = 0;
    virtual void PushAudioBuffer(uint8_t const * bytes, int count);
    virtual bool IsReady() = 0;
    virtual bool IsFinished() = 0;
    virtual bool UsesOffScreenRender() = 0;
    virtual glm::ivec2 GetCaptureSize() = 0;
    virtual bool WantsAlpha() = 0;
    virtual float GetCurrentTime() = 0;
    virtual void SetDuration(int seconds);
};

class CaptureManager
{
public:
    CaptureManager(Core* core);
    ~CaptureManager();

    void SetReciever(std::shared_ptr< ICaptureReceiver > receiver);
    std::shared_ptr< ICaptureReceiver > GetCaptureReceiver() const;
    Raster GetLastRaster() const;
    void PushAudioBuffer(uint8_t const * bytes, int count);
    bool GetIsThumbnailCapture() const;
    void SetIsThumbnailCapture(bool thumbnail);
    void Update(float dt);
};

// The front end hands the application itself as the renderer of the off-screen frames.
%extend CaptureManager {
    void DoOffScreenRender(lvApplication* application) { $self->DoOffScreenRender(application); }
    void OnScreenRenderDone(lvApplication* application) { $self->OnScreenRenderDone(application); }
}

// ---------------------------------------------------------------------------------------
// Picture cards.

class CardRecord
{
public:
    CardRecord();

    glm::vec3 m_user_position;
    glm::quat m_user_rotation;
    glm::vec3 m_scene_position;
    glm::quat m_scene_rotation;
    glm::vec3 m_scene_scale;
    glm::vec3 m_position_2;
    glm::quat m_rotation_2;
    glm::vec3 m_scale_2;
    std::string m_title;
    std::string m_description;
    std::string m_projectName;
    std::string m_projectName_2;
    std::string m_shaderSettings;
    std::string m_shaderSettings_2;
    std::string m_imageFilename;
    std::string m_imageDataFull;
    std::string m_imageDataThumbnail;
    int32_t m_currentFrame;
    bool m_hasPose;
    bool m_has_2;

    Json::Value ToJson() const;
    void FromJson(Json::Value value);
    bool PoseFromJson(Json::Value value);
    void ScenePoseFromJson(Json::Value value);
};

// The store's key of a card is the project text, "::", then the card's own key text.
class CardManager
{
public:
    CardManager(Core* core);
    CardManager();
    ~CardManager();

    CardRecord CreateCard();
    CardRecord GetCard(std::string const & projectName, std::string const & cardKey);
    bool DeleteCard(std::string const & projectName, std::string const & cardKey);
    bool SaveCardToDB(std::string const & projectName, std::string const & cardKey, CardRecord const & card);
    std::map< std::string,CardRecord > GetProjectCards(std::string const & projectName);
    void SaveCard(CardRecord card, Raster picture);
    void RestoreState(CardRecord card, bool isSharedCard, bool followSharedState);
    void RestoreState(CardRecord card, bool isSharedCard);
    void RestoreState(CardRecord card);
    void RestoreState(CardRecord card, std::string const & attachedProjectName);
    std::pair< bool,CardRecord > GetIsRestoringSharedCard() const;
    void SetIsRestoringSharedCard(bool flag);
    void RefreshProjectTreeView();
    // The callbacks are borrowed: the front end keeps each alive while it is set.
    void SetCardSavedCallback(CSharpCallback* callback);
    void SetRefreshProjectInfoCallback(CSharpCallback* callback);
    void SetRefreshProjectTreeViewCallback(CSharpCallback* callback);
    void CreateTest();
};

// The front end names card files by path; the engine's file operations take its text.
%extend CardManager {
    static CardRecord GetSupplementalCard(boost::filesystem::path const & file)
    {
        return CardManager::GetSupplementalCard(file.string());
    }
    static bool SaveCardToFile(CardRecord const & card, boost::filesystem::path const & file)
    {
        return CardManager::SaveCardToFile(card, file.string());
    }
}

// ---------------------------------------------------------------------------------------
// Narrations.

class NarrationFile
{
public:
    struct NarrationFileHeader
    {
        uint16_t formatVersion;
        uint32_t minBuildNumber;
    };
    struct Narration
    {
        Narration();
        int32_t narrationDurationSeconds;
        SB::FileHandle recording;
    };

    ~NarrationFile();

    NarrationFileHeader header;
    std::vector<std::string> projectNames;
    std::vector<std::string> supplementaryFilePaths;
    Narration narration;
    SB::FileHandle preview;
};

// A record made by the front end starts with its header all 0; the engine's own records
// are stamped with the current format version where they are written.
%extend NarrationFile::NarrationFileHeader {
    NarrationFileHeader()
    {
        auto* header = new NarrationFile::NarrationFileHeader();
        header->formatVersion = 0;
        header->minBuildNumber = 0;
        return header;
    }
}
%extend NarrationFile {
    NarrationFile()
    {
        auto* record = new NarrationFile();
        record->header.formatVersion = 0;
        record->header.minBuildNumber = 0;
        return record;
    }
}

class NarrationLibrary
{
public:
    NarrationLibrary();
    ~NarrationLibrary();

    void CreateFolder(boost::filesystem::path const & folder);
    void ExportNarration(boost::filesystem::path const & source, boost::filesystem::path const & destination);
    std::vector< std::string > GetFileNames() const;
    std::vector< boost::filesystem::path > GetFiles() const;
    std::vector< boost::filesystem::path > GetFolders() const;
    int GetIndexByPath(boost::filesystem::path const & path);
    boost::filesystem::path GetPathFromFilename(std::string const & fileName) const;
    bool HasCollision(std::string const & name) const;
    bool HasFile(std::string const & fileName) const;
    void ImportFile(boost::filesystem::path const & source);
    void MoveFilePath(boost::filesystem::path const & oldPath, boost::filesystem::path const & newPath, int newIndex);
    void NarrationDeletedFromVR();
    void ReloadLibrary();
    bool RemoveFile(boost::filesystem::path const & path);
    void RenameFile(boost::filesystem::path const & oldPath, boost::filesystem::path const & newPath);
    // The callbacks are borrowed: the front end keeps each alive while it is set.
    void SetNarrationSavedCallback(CSharpCallback* callback);
    void SetNarrationStrSavedCallback(CSharpCallback* callback);
    void SetNarrationVRDeleteCallback(CSharpCallback* callback);
    void UpdateIndex(int newIndex, int oldIndex, boost::filesystem::path const & path);
};

// The front end hands the new narration's name as one of its string objects, the records
// and lists by value; the library's own results (the new path, success flags) are told
// through the saved callbacks and the library's lists instead.
%extend NarrationLibrary {
    void CreateNarrationFile(int minBuildNumber, std::string & name, SB::FileHandle recording, int narrationDurationSeconds,
                             std::vector< std::string > projectNames, std::vector< std::string > supplementaryFilePaths,
                             SB::FileHandle preview)
    {
        $self->CreateNarrationFile(minBuildNumber, name, recording, narrationDurationSeconds, projectNames,
                                   supplementaryFilePaths, preview);
    }
    Raster GetThumbnailImage(boost::filesystem::path & path)
    {
        return $self->GetThumbnailImage(path);
    }
    void SetThumbnailImage(boost::filesystem::path & path, Raster image)
    {
        $self->SetThumbnailImage(path, image);
    }
    void UpdateNarrationFile(NarrationFile record, std::string const & name)
    {
        $self->UpdateNarrationFile(record, name);
    }
}

// ---------------------------------------------------------------------------------------
// Presentations and the content libraries.

class PresentationFile
{
public:
    struct PresentationFileHeader
    {
        uint16_t formatVersion;
        uint32_t minBuildNumber;
        std::string title;
        std::string author;
        std::string creationDateString;
        std::string description;
    };
    struct NarrationProject
    {
        std::string name;
        std::string hash;
        std::string url;
    };
    struct SupplementaryFile
    {
        SupplementaryFile();
        std::string name;
        int32_t format;
        SB::FileHandle file;
    };
    struct Narration
    {
        Narration();
        std::string narrationName;
        int32_t narrationDurationSeconds;
        SB::FileHandle narrationRecording;
        SB::FileHandle narrationThumbnail;
    };

    PresentationFile();
    ~PresentationFile();

    PresentationFileHeader header;
    std::vector<std::string> tags;
    SB::FileHandle preview;
    std::vector<NarrationProject> projects;
    std::vector<SupplementaryFile> files;
    std::vector<Narration> narrations;
};

// A slide's thumbnail is stored as a serialised raster; the front end reads it as one.
%extend PresentationFile::Narration {
    Raster GetRaster()
    {
        SB::FileHandle thumbnail = $self->narrationThumbnail;
        return LibraryFiles::ReadPreview(thumbnail);
    }
}

class NarrationPlayer
{
public:
    NarrationPlayer(Core* core);
    ~NarrationPlayer();

    bool GetHasAppliedViewerPosition() const;
    std::string GetCurrentRecordingName() const;
    double GetElapsedSeconds() const;
    bool GetIsRedubbingAudio() const;
    bool GetIsRestoringState() const;
    bool GetIsThirdPerson() const;
    glm::vec3 GetLastViewerPosition() const;
    float GetNextTimeMultiplier() const;
    float GetPlaybackPercentage() const;
    std::string GetPlayingNarrationName() const;
    int GetRecordingDurationSeconds(std::string const & name) const;
    std::vector< std::string > GetRecordingNames() const;
    std::vector< std::string > GetRecordingRequiredProjects(std::string const & name) const;
    std::vector< std::string > GetRecordingRequiredSupplementalFiles(std::string const & name) const;
    int GetState() const;
    bool InterfacesShouldHide() const;
    bool PausePlaying();
    void PerformVolumeCallback();
    bool Play(std::string const & name);
    bool PlayPresentation(PresentationFile::Narration const & slide);
    NarrationFile ReadNarrationFile(std::string const & name) const;
    void RecordWithCountdown(std::string const & name);
    void RedubAudioBuffer(SB::FileHandle items, SB::FileHandle stream, double time, int size);
    void RequireSupplementalFile(std::string const & name);
    bool RestoreState(std::string const & name);
    bool ResumePlaying();
    void SetAreMenusDirty(std::pair< bool,bool > const & dirty);
    void SetFastForwardPressed(bool pressed);
    void SetHidePrompt(std::pair< bool,bool > const & hide);
    void SetIsPlayingAll(bool playingAll);
    void SetIsRedubbingAudio(bool redubbing);
    void SetIsRestoringState(bool restoring);
    // The callbacks are borrowed: the front end keeps each alive while it is set.
    void SetNarrationPlayCallback(CSharpCallback* callback);
    void SetNarrationPlayingCallback(CSharpCallback* callback);
    void SetNarrationStopCallback(CSharpCallback* callback);
    void SetNextTimeMultiplier(float multiplier);
    void SetVolumeCallback(CSharpCallback* callback);
    bool StopPlaying();
    bool StopRecording();
    bool TrimRemaining();
    void Update(float dt);
};

// The front end's forms of the player: the take's outcome is told through the library's
// saved callbacks and the player's state, so saving, discarding and the video start answer
// nothing; the accessor is the player's own (null before a project's store was given); the
// slider flags arrive as two values; the microphone block arrives as 16-bit samples whose
// byte count is passed on unchanged.
%extend NarrationPlayer {
    void DiscardRecording() { $self->DiscardRecording(); }
    std::pair< bool,bool > GetAreMenusDirty() const { return $self->GetAreMenusDirty(); }
    ProjectIO::DBAccessor* GetCurrentDBAccessor() const
    {
        return const_cast<ProjectIO::DBAccessor*>($self->GetCurrentDBAccessor());
    }
    std::pair< bool,bool > GetHidePrompt() const { return $self->GetHidePrompt(); }
    // Sizes of the framework's binary form: an int32 count or length before each list or
    // text. Worked out here from the argument alone; the player is not consulted.
    size_t GetSerializedSize(std::vector< std::string > const & strings) const
    {
        uint64_t size = 4;
        for (const std::string& text : strings)
            size += 4 + uint64_t(text.size());
        return size_t(size);
    }
    size_t GetSerializedSize(std::string const & text) const
    {
        return size_t(uint64_t(text.size()) + 4);
    }
    std::pair< bool,bool > GetShouldUpdateVolumeSlider() const { return $self->GetShouldUpdateVolumeSlider(); }
    std::string GetTimeStampFilename() const { return NarrationPlayer::GetTimeStampFilename(); }
    void InjectDB(ProjectIO::DBAccessor accessor) { $self->InjectDB(accessor); }
    void RecordVideo() { $self->RecordVideo(); }
    void SaveRecording() { $self->SaveRecording(); }
    void SetShouldUpdateVolumeSlider(bool left, bool right)
    {
        $self->SetShouldUpdateVolumeSlider(std::make_pair(left, right));
    }
    void UpdateAudioBuffer(short const * samples, size_t length, double time)
    {
        $self->UpdateAudioBuffer(reinterpret_cast<const uint8_t*>(samples), uint64_t(length), time);
    }
}

// A new library of any of the three kinds below holds empty lists until it is loaded.
class PresentationLibrary
{
public:
    ~PresentationLibrary();

    std::vector< boost::filesystem::path > GetFiles() const;
    PresentationFile GetPresentationFile(std::string const & name) const;
    bool HasFile(std::string const & name) const;
    void ReloadLibrary();
    void RemoveFile(boost::filesystem::path const & path);
};

// The library's own outcomes (a file written, copied or imported) show in its list; the
// front end's forms answer nothing. The format is asked of the library's handle like every
// member, with the path by value.
%extend PresentationLibrary {
    void CreatePresentationFile(std::string const & title, std::string const & author, std::string const & description,
                                int minBuildNumber,
                                std::vector< PresentationFile::NarrationProject > const & projects,
                                std::vector< PresentationFile::SupplementaryFile > const & files,
                                std::vector< PresentationFile::Narration > const & narrations)
    {
        $self->CreatePresentationFile(title, author, description, int32_t(minBuildNumber), projects, files, narrations);
    }
    void ExportPresentation(boost::filesystem::path const & source, boost::filesystem::path const & destination)
    {
        $self->ExportPresentation(source, destination);
    }
    int GetFileFormat(boost::filesystem::path path) const { return PresentationLibrary::GetFileFormat(path); }
    Raster GetThumbnailImage(boost::filesystem::path & path) { return $self->GetThumbnailImage(path); }
    void ImportFile(boost::filesystem::path const & source) { $self->ImportFile(source); }
    void SetThumbnailImage(boost::filesystem::path & path, Raster image) { $self->SetThumbnailImage(path, image); }
}

class PythonScriptLibrary
{
public:
    PythonScriptLibrary();
    ~PythonScriptLibrary();

    bool AddScript(std::string const & name, std::string const & path);
    void DecreasePosition(std::string const & name);
    bool GetIsDirty() const;
    std::vector< boost::filesystem::path > GetScriptNames() const;
    bool HasScript(std::string const & name) const;
    void IncreasePosition(std::string const & name);
    void ReloadLibrary();
    void RemoveScript(std::string const & name);
    void SetIsDirty(bool dirty);
};

class TeleprompterScriptLibrary
{
public:
    TeleprompterScriptLibrary();
    ~TeleprompterScriptLibrary();

    void DecreasePosition(std::string const & name);
    bool GetIsDirty() const;
    std::string GetScript(std::string const & name) const;
    std::vector< boost::filesystem::path > GetScriptNames() const;
    bool HasScript(std::string const & name) const;
    void IncreasePosition(std::string const & name);
    void ReloadLibrary();
    void RemoveScript(std::string const & name);
    void SetIsDirty(bool dirty);
};

// The script text arrives as plain characters. A missing text writes no script: creating
// answers false and replacing leaves the stored text as it was.
%extend TeleprompterScriptLibrary {
    bool CreateScript(std::string const & name, char const * text)
    {
        if (text == nullptr)
            return false;
        return $self->CreateScript(name, std::string(text));
    }
    void RenameScript(std::string const & oldName, std::string const & newName)
    {
        $self->RenameScript(oldName, newName);
    }
    void ReplaceScriptText(std::string const & name, char const * text)
    {
        if (text != nullptr)
            $self->ReplaceScriptText(name, std::string(text));
    }
}

class PresentationManager
{
public:
    PresentationManager(Core* core);
    ~PresentationManager();

    std::vector< std::string > CheckProjects(std::string const & name) const;
    size_t GetCurrentNarrationsSize() const;
    int GetCurrentPlayingPresentationDuration() const;
    PresentationFile GetCurrentPresentation() const;
    boost::filesystem::path GetCurrentPresentationFilePath() const;
    float GetElapsedPresentationTime(std::string const & narrationName) const;
    float GetElapsedSeconds() const;
    int GetNarrationIndex() const;
    int GetPresentationDuration(std::string const & name) const;
    int GetState() const;
    bool PlayPresentation(std::string const & name, int index);
    bool PlayPresentation(std::string const & name);
    bool PlayPresentation(boost::filesystem::path & path);
    void SetElapsedSeconds(float seconds);
    void SetNarrationIndex(int index);
    // The callbacks are borrowed: the front end keeps each alive while it is set.
    void SetPlayPresentationCallback(CSharpCallback* callback);
    void SetStopPresentationCallback(CSharpCallback* callback);
    void SetUpdateHighlightedNarrationCallback(CSharpCallback* callback);
    void StopPlaying();
    void Update(float dt);
};

// The location arrives as its number; without one the path is opened among the resources.
// Whether the video could start shows in the progress bar, so the front end's form answers
// nothing.
%extend PresentationManager {
    PresentationFile ReadPresentationFile(boost::filesystem::path & path, int location) const
    {
        return $self->ReadPresentationFile(path, SB::Location::Type(location));
    }
    PresentationFile ReadPresentationFile(boost::filesystem::path & path) const
    {
        return $self->ReadPresentationFile(path, SB::Location::Resources);
    }
    void RecordVideo() { $self->RecordVideo(); }
}

class SupplementalFileManager
{
public:
    SupplementalFileManager(Core* core);
    ~SupplementalFileManager();

    std::string GetDisplayImageName() const;
    int GetSlideIndex() const;
    void LaunchLVC(boost::filesystem::path const & item);
    void SetDisplayImage(boost::filesystem::path const & image);
    void SetSlideIndex(int index);
    void Update(float seconds);
};

// The format map's list argument is named with the map's own type in its null message.
%typemap(in, canthrow=1) std::vector< boost::filesystem::path > const & x, std::vector< boost::filesystem::path > const & value %{ $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "std::map< enum SupplementalLibrary::SupplementalFileFormat,std::vector< boost::filesystem::path > >::mapped_type const & type is null", 0);
    return $null;
  } %}

class SupplementalLibrary
{
public:
    enum SupplementalFileFormat
    {
        SFF_OTHER = 0,
        SFF_PNG = 1,
        SFF_LVC = 2,
        SFF_FOLDER = 3
    };
    struct SupplementalFileEntry
    {
        boost::filesystem::path path;
        int index;
    };

    SupplementalLibrary();
    ~SupplementalLibrary();

    void AddFile(boost::filesystem::path const & source);
    void AddFolder(boost::filesystem::path const & folder);
    void AddPath(boost::filesystem::path const & entry);
    void ExportSlideShow(boost::filesystem::path const & source, boost::filesystem::path const & destination);
    std::vector< boost::filesystem::path > GetActiveFilesList() const;
    boost::filesystem::path GetActivePath() const;
    static SupplementalLibrary::SupplementalFileFormat GetFileFormat(boost::filesystem::path const & path);
    std::map< SupplementalLibrary::SupplementalFileFormat,std::vector< boost::filesystem::path > > GetFiles() const;
    std::vector< boost::filesystem::path > GetFolders() const;
    int GetIndexByPath(boost::filesystem::path const & entry);
    std::map< boost::filesystem::path,int > GetIndexMap() const;
    bool GetIsActiveDirectoryDirty() const;
    std::string GetPath(std::string const & name) const;
    bool HasFile(std::string const & name) const;
    std::vector< boost::filesystem::path > ImportSlideShow(boost::filesystem::path const & archive);
    void MoveFilePath(boost::filesystem::path const & oldPath, boost::filesystem::path const & newPath, int newIndex);
    void ReloadLibrary();
    void RemoveFile(boost::filesystem::path const & entry);
    void RenameFile(boost::filesystem::path const & oldPath, boost::filesystem::path const & newPath);
    void SetActiveFilesList(boost::filesystem::path const & folder);
    void SetIsActiveDirectoryDirty(bool dirty);
    void UpdateIndex(int newIndex, int oldIndex, boost::filesystem::path const & entry);
};

// ---------------------------------------------------------------------------------------
// Publishing and the web services.

struct PresentationEntry
{
    int32_t id;
    std::string title;
    std::string author;
    std::string creationDateString;
    std::string description;
    std::string dataURL;
    std::string thumbnailURL;
    bool published;
    float dataSizeMB;
};

class PresentationsDataSupplier
{
public:
    PresentationsDataSupplier();
    ~PresentationsDataSupplier();

    bool CreateEntry(std::string const & dataLink, std::string const & title, std::string const & author,
                     std::string const & description, std::string const & contact, std::string const & thumbnailLink);
    bool DeleteEntry(int32_t id);
    int32_t GetDownloadPercentage() const;
    PresentationEntry GetPresentation(int32_t id);
    std::string GetThumbnail(std::string const & thumbnailLink);
    bool SetPublished(int32_t id, bool published);
};

// The front end names the download's destination by path.
%extend PresentationsDataSupplier {
    bool DownloadPresentation(std::string const & dataLink, boost::filesystem::path const & destination)
    {
        return $self->DownloadPresentation(dataLink, destination.string());
    }
}

struct ViewProject
{
    int32_t id;
    std::string projectName;
    std::string dataURL;
    std::string thumbnailURL;
    std::string thumbnailData;
    std::string citation;
    float dataSizeMB;
    bool published;
};

class ViewDataSupplier
{
public:
    ViewDataSupplier();
    ~ViewDataSupplier();

    bool CreateEntry(std::string const & dataLink, std::string const & title, std::string const & author,
                     std::string const & description, std::string const & contact, std::string const & thumbnailLink);
    bool DeleteEntry(int32_t id);
    int32_t GetDownloadPercentage() const;
    std::string GetThumbnail(std::string const & thumbnailLink);
    ViewProject GetViewProject(int32_t id);
    bool SetPublished(int32_t id, bool published);
};

// The front end names the download's destination by path.
%extend ViewDataSupplier {
    bool DownloadProject(std::string const & dataLink, boost::filesystem::path const & destination)
    {
        return $self->DownloadProject(dataLink, destination.string());
    }
}

class DataCoveRelay
{
public:
    DataCoveRelay();
    ~DataCoveRelay();

    void SetRoomManager(RoomManager* room);
};

%extend DataCoveRelay {
    // Blocks until both transfers ended (each wait bounded by the web-service timeout); the
    // link is moved out of the engine's text rather than copied before it crosses.
    std::string HandleUpload(std::string const & folder, std::string const & name, std::string const & thumbnail,
                             bool thumbnailIsFile, bool zipProject, std::string const & filePath,
                             std::string const & notes)
    {
        std::string link = $self->HandleUpload(folder, name, thumbnail, thumbnailIsFile, zipProject, filePath, notes);
        return link;
    }
}

class UsageReporter
{
public:
    struct Session
    {
        int32_t buildNumber;
        float runTime;
        std::string startTimeStamp;
        std::map<std::string, float> logTimes;
        std::map<std::string, int32_t> events;
    };

    ~UsageReporter();

    void LogEvent(std::string const & name);
    void Update(float seconds);
    void UpdateLogTime(std::string const & name, float seconds);
};

// The front end passes a second text beside the build text; the engine's reporter reads
// its web address from the settings, so the second text has no use here.
%extend UsageReporter {
    UsageReporter(std::string const & buildNumber, std::string const & text)
    {
        (void)text;
        return new UsageReporter(buildNumber);
    }
}

class VersionChecker
{
public:
    ~VersionChecker();

    int AskShouldUpdate();
    void CheckForUpdate();
    int GetBuildNumber() const;
    std::string GetUpdateInstallerName() const;
    bool IsLocalBuild() const;
    int IsUpdateAvailable() const;
};

// As for the usage reporter: the second text has no use in the engine's checker.
%extend VersionChecker {
    VersionChecker(std::string const & buildNumber, std::string const & text)
    {
        (void)text;
        return new VersionChecker(buildNumber);
    }
}

// ---------------------------------------------------------------------------------------
// The shared room and its protocol.

class RoomManager
{
public:
    RoomManager();
    ~RoomManager();

    void Init(Core* core);
    virtual void Update(float elapsedSeconds);
    SB::SceneNode* GetNode() const;
    SB::SceneNode* GetTable() const;
    SB::SceneNode* GetRoundTable() const;
    SB::SceneNode* GetChair() const;
    int GetChairCount() const;
    void SetChairCount(int count);
    std::vector< glm::mat4 > GetChairTransforms() const;
    void SetHighlightedChair(bool on, glm::mat4 const & chair);
    void SetSelectedChairTransform(glm::mat4 chair);
    void MoveTransformToFrontOfChair(ITransformation* transformation);
    glm::vec3 GetMinWalkingArea() const;
    glm::vec3 GetMaxWalkingArea() const;
    void SetRoomVisibleState(bool visible);
    bool GetRoomVisibilityState() const;
    bool GetKeepTVandFloor() const;
    void KeepFloorAndTV(bool keep);
    void HideWindows(bool noSky);
    void SetBrightness(float brightness);
    void DisplayRaster(Raster raster, bool keep = false);
    void DisplaySlideRaster();
    void DisplayOffscreenCapture(Raster raster, float progress = -1.0f);
    void SetDisplayState(int state);
    void UpdateDisplayContent();
    void ClearFrameBuffer();
    void SetProgressBarCallback(CSharpCallback* callback);
    void SetUpdateProgressBarCallback(CSharpCallback* callback);
    void SetCloseProgressBarCallback(CSharpCallback* callback);
    bool HasProgressBar() const;
    void OpenProgressBar(std::string const & caption);
    void UpdateProgressBar(float fraction);
    void CloseProgressBar();
};

// The table mode is the low 8 bits of the value given.
%extend RoomManager {
    void SetTableSeating(int mode) { $self->SetTableSeating(uint8_t(mode)); }
    int GetTableMode() const { return $self->GetTableMode(); }
    void RenderNodes(SB::SceneRenderer* renderer) { if (renderer) $self->RenderNodes(*renderer); }
    // The line is shown as given: it goes through "%s", never as a format of its own, so a
    // "%n" or "%s" in it is text and reads nothing.
    void PushTextline(char const* text) { if (text) $self->PushTextline("%s", text); }
}

struct ServerInfo
{
    uint32_t address;
    std::string accessCode;
    std::string name;
    std::string region;
    std::string procHash;
    int32_t userCount;
    double pingTime;
};

struct PrivateRoomInfo
{
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    double duration;
    std::string accessCode;
};

class ServerSecretaryRelay
{
public:
    ServerSecretaryRelay();
    ~ServerSecretaryRelay();

    static bool DeleteScheduledRoom(std::string const & key);
    static void DeleteTokenPath();
    static ServerInfo FindPrivateRoom(std::string const & accessCode);
    std::string GetAccessCode() const;
    std::vector< PrivateRoomInfo > GetPrivateRooms() const;
    static std::vector< ServerInfo > GetServerInfos();
    bool SchedulePrivateInstance(PrivateRoomInfo const & room) const;
    static bool checkValidRoomHash(std::string const & hash);
};

struct TCPPacketHeader
{
    uint64_t dataSize;
};

// The record's fields are packed: no reference may bind to them, so each is assigned as it
// is. A narrower field keeps the low bits of the value it is given.
// A plain record: an argument of this type is copied where it is, not into a heap cell.
%feature("novaluewrapper") UDPPacketHeader;
%typemap(memberin) uint32_t sequence, uint32_t ack, uint32_t ackBitfield, uint8_t type, uint8_t retries,
    uint64_t time, uint32_t clientSlots, uint16_t groupID, uint16_t groupSize %{ if (arg1) $1 = $input; %}
struct UDPPacketHeader
{
    uint32_t sequence;
    uint32_t ack;
    uint32_t ackBitfield;
    uint8_t type;
    uint8_t retries;
    uint64_t time;
    uint32_t clientSlots;
    uint16_t groupID;
    uint16_t groupSize;
};
%clear uint32_t sequence, uint32_t ack, uint32_t ackBitfield, uint8_t type, uint8_t retries, uint64_t time,
    uint32_t clientSlots, uint16_t groupID, uint16_t groupSize;

// A header the front end makes starts with every byte 0, as it reads from a zeroed buffer.
%extend UDPPacketHeader {
    UDPPacketHeader()
    {
        return new UDPPacketHeader();
    }
}

class MultiplayerClient
{
public:
    MultiplayerClient(StateSync::WorldState* worldState);
    virtual ~MultiplayerClient();

    // Session control.
    void Init();
    void Deinit();
    void Connect(ServerInfo server, std::string const & accessCode);
    void Disconnect();
    void DiscoverLocalServers();
    std::vector< ServerInfo > GetLocalServerList() const;
    virtual void Update(float elapsedSeconds);
    void Pause();
    virtual void Unpause();
    void Record(SB::FileHandle stream);
    int32_t GetState() const;
    bool IsActiveState() const;
    int32_t GetUserId() const;
    uint32_t GetClientSlots() const;
    void SetIsNarrationPlaying(bool playing);
    double GetTime() const;
    std::pair< bool,bool > GetAreMenusDirty() const;
    void SetAreMenusDirty(std::pair< bool,bool > const & dirty);
    bool GetShowTCPWarning() const;
    void SetShowTCPWarning(bool show);
    bool GetIsMuted() const;
    void SetIsMuted(bool muted);
    void PushUpdatePacket(Network::Packet & packet);
    void WritePendingPacketFragments(SB::FileHandle & source, bool payloadOnly);

    // Publishers: each hands one shared-state item to the client.
    void UpdateProjectTransform(glm::mat4 const & transform);
    void UpdateAttachedProjectTransform(glm::mat4 const & transform);
    void UpdateOpenedProject(std::string const & name);
    void UpdateAttachedProject(std::string const & name);
    void UpdateCutplanes(std::vector< glm::vec4 > & planes);
    void UpdateHeadTransform(glm::mat4 const & transform);
    void UpdateHandleTransforms(glm::mat4 const & first, glm::mat4 const & second);
    void UpdateToolNames(std::string const & first, std::string const & second);
    void UpdateUserGeometry(std::string const & text);
    void UpdateCountingPointUniqueID(int id);
    void UpdateROI(std::pair< glm::vec3,glm::vec3 > const & box, bool locked, bool overlapping);
    void UpdateShaderVariant(int variant);
    void UpdateShaderUniforms(std::string const & text);
    void UpdateShaderRenderID(int index);
    void UpdateColorMatrix(glm::ivec4 const & ids);
    void UpdateColorPalette(int index);
    void UpdateNewColorPalette(std::string & id);
    void UpdateAttachedShaderVariant(int variant);
    void UpdateAttachedShaderUniforms(std::string const & text);
    void UpdateAttachedShaderRenderID(int index);
    void UpdateAttachedColorMatrix(glm::ivec4 const & ids);
    void UpdateAttachedColorPalette(int index);
    void UpdateNewAttachedColorPalette(std::string & id);
    void UpdateRasterPalette(Raster raster);
    void UpdateAttachedRasterPalette(Raster raster);
    void UpdateCountingPoints(std::vector< CountingPointManager::ColorPoint > const & points);
    void UpdateCountingPointColorMap(std::map< int,int,std::less< int > > const & colors);
    void UpdateArrowDecorations(std::vector< DecoratorToolManager::Arrow > const & arrows);
    void UpdateBoxDecorations(std::vector< DecoratorToolManager::Box > const & boxes);
    void UpdateUserName(std::string const & name);
    void UpdateUserAffiliation(std::string const & affiliation);
    void UpdateUserColor(int argb);
    void UpdateMeshTransform(glm::mat4 const & transform);
    void UpdateAttachedMeshTransform(glm::mat4 const & transform);
    void UpdateWhiteboardStrokes(WhiteboardStroke const & stroke);
    void UpdateShouldClearWhiteboard(bool clear);
    void UpdateAreMenusOpen(uint32_t mask, bool open);
    void UpdateSupplementalImage(std::string const & name, SB::FileHandle image);
    void UpdateAngleMeasurements(std::vector< MeasuringToolManager::AngleAnchor > const & angles);
    void UpdateLengthMeasurements(std::vector< std::vector< MeasuringToolManager::Anchor > > const & lengths);
    void UpdateSurfaceTagOpacities(std::map< std::string,float,std::less< std::string > > const & opacities);
    void UpdateSurfaceGlobalOpacity(float opacity);
    void UpdateTransferFunctionColors(std::vector< std::pair< float,glm::vec3 > > const & points);
    void UpdateTransferFunctionOpacity(std::vector< std::pair< float,float > > const & points);
    void UpdateAvatarEmotion(uint8_t emotion);
    void UpdateConfetti(std::pair< double,bool > const & confetti);
    void UpdateIsRoomOn(bool on);
    void UpdateConferenceTableID(uint8_t id);
    void UpdateChairCount(uint8_t count);
    void UpdateSkyboxID(int id);
    void UpdateNarrationState(uint8_t state);
    void UpdateNarrationMenuState(uint16_t state);
    void UpdateNarrationMenuTransform(glm::mat4 const & transform);
    void UpdateIsMuted();
    void UpdatePartyMode(double time);
    void UpdateRoomBrightnessValue(float const & brightness);
    void UpdateAutoBrightness(bool const & automatic);
    void UpdateRoiMask(MaskStroke const & stroke);
    void UpdateMeshTransforms(std::string const & name, glm::mat4 const & transform);
    void UpdateNarrationViewerPosition(glm::vec3 const & position);
    void UpdateNarrationViewerLookDirection(glm::vec3 const & direction);
    void UpdateMVDTransform(glm::mat4 const & transform);
    void UpdateMVDAxisIndex(glm::ivec4 const & axes);
    void UpdateMVDSource(uint8_t source);
    void UpdateAreLeftRadialMenusOpen(bool const & open);
    void UpdateAreRightRadialMenusOpen(bool const & open);
    void UpdateRightRadialSelection(uint8_t selection);
    void UpdateLeftRadialSelection(uint8_t selection);
    void UpdateCutMeshes(bool cut);
    void UpdateMeshCutDistance(float distance);
    void UpdateTimepointID(uint32_t frame);
    void UpdateAttachedTimepointID(uint32_t frame);
    void UpdateIsMoviePlaying(bool playing);
    void UpdateIsAttachedMoviePlaying(bool playing);
    void UpdateFrameHz(uint8_t index);
    void UpdateAttachedFrameHz(uint8_t index);
    void UpdateMultiTrackingSeries(std::map< int,OnionTrackingManager::OnionPointSeries,std::less< int > > const & series);
    void UpdateMultiTrackingHash(std::string const & hash);
    void UpdateUserAvatarInfo(std::string const & url, uint8_t version, bool asSlotZero);
    void UpdateDrawingPoints(DrawingManager::DrawingNode const & node);
    void UpdateIsMirrorModeEnabled(bool enabled);
    void UpdateRayCasterTransform(glm::mat4 const & transform);
    void UpdateIsRayCasterSaved(bool saved);
    void UpdateDroneCameraTransform(glm::mat4 const & transform);
    void UpdateShowHideMasks(int showing);
    void UpdateSpinData(bool spin);
    void UpdateRotationCount(int count);
    void UpdateRotationDirection(glm::vec3 const & direction);
    void UpdateRotationPoint(glm::vec3 const & point);
};

// The project names the recorded stream refers to, as a set; the samples of the voice block
// are handed on unchecked, their count widened.
%extend MultiplayerClient {
    // The short forms pass false for the flag left out.
    void WritePendingPacketFragments(SB::FileHandle & source) { $self->WritePendingPacketFragments(source, false); }
    void UpdateUserAvatarInfo(std::string const & url, uint8_t version) { $self->UpdateUserAvatarInfo(url, version, false); }
    std::set< std::string > GetRecordedProjects() const
    {
        const std::vector<std::string> names = $self->GetRecordedProjects();
        return std::set<std::string>(names.begin(), names.end());
    }
    void UpdateAudioBuffer(int16_t const * samples, uint32_t count, double time)
    {
        $self->UpdateAudioBuffer(samples, uint64_t(count), time);
    }
}

class MultiplayerServer
{
public:
    struct ClientInfo
    {
        uint32_t ip;
        int port;
        int loss;
        std::string name;
    };

    MultiplayerServer();
    ~MultiplayerServer();

    bool Run();
    bool Run(std::string const & name);
    void Stop();
    bool IsRunning() const;
    std::string GetAccessCode() const;
    void SetAccessCode(std::string const & code);
    void SetUpdateSecretary(bool enabled);
    // A copy of the name, taken under the server's lock.
    std::string GetServerName() const;
};

// One list for the whole process: each call rewrites it from the server's client table, the
// whole rewrite under the server's lock, and hands out its address.
%extend MultiplayerServer {
    std::vector< MultiplayerServer::ClientInfo > * GetClientInfo() const
    {
        static std::vector<MultiplayerServer::ClientInfo> list;
        $self->FillClientInfo(list);
        return &list;
    }
}

// The constructor registers every state processor into the process-wide registry.
class StateProcessorRegister
{
public:
    StateProcessorRegister();
    ~StateProcessorRegister();

    static std::string GetProcessorHash();
    static void ProcessState(StateSync::WorldState* state, SB::FileHandle item, bool redirect);
};

// Processors come only from the registry; the front end may free one it was handed.
%nodefaultctor IStateProcessor;
%nodefaultctor IStateProcessorGlobal;
%nodefaultctor IStateProcessorUser;
class IStateProcessor
{
public:
    virtual ~IStateProcessor();

    virtual void UpdateState(StateSync::WorldState* state, SB::FileHandle item) const = 0;
    virtual bool IsGlobalState() const = 0;
};

class IStateProcessorGlobal : public IStateProcessor
{
public:
    virtual ~IStateProcessorGlobal();
};

class IStateProcessorUser : public IStateProcessor
{
public:
    virtual ~IStateProcessorUser();
};
