/*
 * Puts one supplemental picture or card picture at a time on the room's screen and keeps it in
 * step with a session, a recording or a narration. SetDisplayImage is the entry for a local
 * choice: in a connected session it only queues a task that publishes the item, and Update shows
 * it once the shared name comes back from the client. Otherwise the item goes straight to
 * ShowImage or ShowCardImage, which look in a playing presentation, then in the library, then in
 * the shared bytes, and hand a file to ShowPicture. The engine thread and the sharing tasks share
 * only the pending-task count, guarded by m_tasksMutex.
 */
#include "datalibraries/supplementalfilemanager.h"

#include <memory>

#include "capture/saveimage.h"
#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/libraryfiles.h"
#include "datalibraries/supplementallibrary.h"
#include "foundation/voxels/raster.h"
#include "misc/base64.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationfile.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationfile.h"
#include "presentations/presentationmanager.h"
#include "presentations/preview.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "taskmanager/taskmanager.h"
#include "vrwidgets/podium.h"
#include "vrwidgets/roommanager.h"

namespace fs = std::filesystem;

namespace
{

const auto kSupplementalFilesProgramData = SB::Location::ProgramData;

// A missing core or client counts as not connected, so callers can compare the state without null
// checks of their own.
int ClientState(Core* core)
{
    MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    return client != nullptr ? client->GetState() : MultiplayerClient::STATE_NOT_CONNECTED;
}

// Writes bytes to a scratch file in the library root and returns its absolute path (empty
// when it could not be written).
fs::path WriteScratch(const char* name, const std::string& bytes)
{
    // The callers use fixed file names, so the returned file has to be read before the next
    // picture is written under the same name. ShowPicture does so right after it is given the
    // path.
    if (!SB::WriteFileChecked(name, kSupplementalFilesProgramData, bytes, "scratch picture"))
        return fs::path();
    return SB::FileSystem::GetAbsolutePath(name, kSupplementalFilesProgramData);
}

} // namespace

SupplementalFileManager::SupplementalFileManager(Core* core) : m_core(core)
{
    SupplementalLibrary* library = core != nullptr ? core->GetSupplementalLibrary() : nullptr;
    m_slideIndex = library != nullptr ? int(library->GetActiveFilesList().size()) : 0;
}

SupplementalFileManager::~SupplementalFileManager()
{
    // Queued tasks hold this object's pointer and reach the client through m_core, so both must
    // outlive them. The count covers tasks that have not started yet as well as running ones.
    std::unique_lock<std::mutex> lock(m_tasksMutex);
    m_tasksDone.wait(lock, [this] { return m_pendingTasks == 0; });
}

Raster SupplementalFileManager::MakeCanvas(const Raster& picture)
{
    const glm::ivec3 size = picture.GetSize();
    // Divided as floats: in integers 1920 / 1080 would give 1, and a wide picture would take the
    // wrong branch.
    const float ratio = float(size.x) / float(size.y);
    // The canvas only ever grows in one direction, so the picture is never cropped or scaled. 1920
    // x 1080 has a ratio of 1.78 and gets 1920 x 1280; 1000 x 1000 has a ratio of 1 and gets 1500
    // x 1000.
    const glm::ivec3 canvasSize = ratio >= 1.5f ? glm::ivec3(size.x, int(float(size.x) * 0.6666667f), size.z)
                                                : glm::ivec3(int(float(size.y) * 1.5f), size.y, size.z);
    Raster canvas = Raster::ConstructEmpty(picture.GetDataType(), canvasSize);
    // Half the spare space goes before the picture: 1920 x 1080 on 1920 x 1280 is placed at (0,
    // 100), and 1000 x 1000 on 1500 x 1000 at (250, 0).
    canvas.Place(picture, glm::ivec3((canvasSize.x - size.x) / 2, int(float(canvasSize.y - size.y) * 0.5f), 0));
    return canvas;
}

bool SupplementalFileManager::ResolveItem(const Path& image, Path& libraryPath)
{
    if (LibraryFiles::ToLibraryPath(image.string(), libraryPath) &&
        LibraryFiles::IsBelow(libraryPath, SupplementalLibrary::FOLDER))
        return true;
    Print(LOG_WARNING, "\"%s\" is not a supplemental item", image.string().c_str());
    return false;
}

void SupplementalFileManager::SetDisplayImage(const Path& image)
{
    if (m_core == nullptr)
        return;
    Path item;
    const bool resolved = !image.empty() && ResolveItem(image, item);
    // The player is told of each request, even one that ends up showing nothing. For an empty path
    // item was never filled, so the name passed is empty too.
    if (NarrationPlayer* player = m_core->GetNarrationPlayer())
        player->RequireSupplementalFile(item.filename().string());
    if (image.empty())
    {
        ClearDisplay();
        return;
    }
    if (!resolved)
        return;
    std::error_code error;
    // Only a file known to be absent stops here. When the check itself fails, error is set and the
    // item is still tried.
    if (!fs::exists(LibraryFiles::ToAbsolute(item), error) && !error)
        return;
    switch (SupplementalLibrary::GetFileFormat(item))
    {
    case SupplementalLibrary::SFF_PNG:
        SelectImage(item);
        break;
    case SupplementalLibrary::SFF_LVC:
        // m_displayImageName is left alone here. If it were set now, Update would find the shared
        // name equal to it and never draw the card.
        if (ClientState(m_core) == MultiplayerClient::STATE_CONNECTED)
        {
            QueueSharing(item, true);
            return;
        }
        m_displayImageName = item.filename().string();
        // The path goes on as the caller gave it, because ShowCardImage also publishes that text
        // in a recording; it works out the bare file name for its library search itself.
        ShowCardImage(image.string());
        break;
    default:
        ClearDisplay();
        break;
    }
}

void SupplementalFileManager::SelectImage(const Path& image)
{
    // In a connected session the screen shows what the shared item becomes (Update).
    if (ClientState(m_core) == MultiplayerClient::STATE_CONNECTED)
    {
        QueueSharing(image, false);
        return;
    }
    m_displayImageName = image.filename().string();
    if (!image.empty())
        ShowImage(m_displayImageName);
    else
        ClearDisplay();
}

void SupplementalFileManager::ClearDisplay()
{
    // The name is cleared before the neighbours are looked up, so it is empty even when there is
    // no room or client. An active client is then given an empty name without bytes, which Update
    // on a following side reads as a cleared screen.
    m_displayImageName.clear();
    if (RoomManager* room = m_core != nullptr ? m_core->GetRoom() : nullptr)
        room->SetDisplayState(0);
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    if (client != nullptr && client->IsActiveState())
        client->UpdateSupplementalImage(std::string(), SB::FileHandle());
}

// Bytes handed in win over the shared item, and the client is asked only when there are none. An
// empty file counts as no picture, so the caller gets an empty path and leaves the screen as it
// is.
SupplementalFileManager::Path SupplementalFileManager::BytesSource(const SB::FileHandle& carried)
{
    SB::FileHandle bytes = carried;
    if (!bytes.Valid())
    {
        MultiplayerClient* client = m_core->GetMultiplayerClient();
        if (client == nullptr)
            return Path();
        std::string name;
        client->GetSupplementalImage(name, bytes);
    }
    if (!bytes.Valid() || bytes.GetSize() == 0)
        return Path();
    return WriteScratch(SHARED_SCRATCH, bytes.ReadWholeFile());
}

// The result says whether a presentation is playing, not whether the file was found. True with an
// untouched handle therefore keeps the callers away from the library, and they fall back on the
// shared bytes.
bool SupplementalFileManager::PresentationFileNamed(const std::string& name, SB::FileHandle& file) const
{
    PresentationManager* presentations = m_core->GetPresentationManager();
    if (presentations == nullptr || presentations->GetState() != PresentationManager::STATE_PLAYING)
        return false;
    for (const PresentationFile::SupplementaryFile& carried : presentations->GetCurrentPresentation().files)
    {
        if (Path(carried.name) == Path(name))
        {
            file = carried.file;
            break;
        }
    }
    return true;
}

void SupplementalFileManager::ShowPicture(const Path& source, const std::string& publishedName)
{
    const Raster picture = LibraryFiles::ReadPngPicture(source);
    // A file that does not decode changes nothing: the screen keeps its last picture and no name
    // reaches the recording.
    if (!picture.Valid())
        return;
    if (RoomManager* room = m_core->GetRoom())
        room->DisplayRaster(MakeCanvas(picture), true);
    // The client needs no null check here, since ClientState reports recording only when there is
    // one.
    if (ClientState(m_core) == MultiplayerClient::STATE_RECORDING)
        m_core->GetMultiplayerClient()->UpdateSupplementalImage(publishedName, SB::FileHandle());
}

void SupplementalFileManager::ShowImage(const std::string& name)
{
    Path source;
    SB::FileHandle carried;
    SupplementalLibrary* library = m_core->GetSupplementalLibrary();
    if (!PresentationFileNamed(name, carried) && library != nullptr)
    {
        // GetFiles returns a copy, so the search runs without holding the library's lock. Only the
        // file name is compared, and the first listed file of that name is taken.
        const SupplementalLibrary::SupplementalFileMap files = library->GetFiles();
        const auto list = files.find(SupplementalLibrary::SFF_PNG);
        for (const Path& file : list != files.end() ? list->second : std::vector<Path>())
        {
            if (file.filename() == name)
            {
                source = LibraryFiles::ToAbsolute(file);
                break;
            }
        }
    }
    // Reached with a presentation's file, or with an invalid handle when neither source had the
    // name; BytesSource then asks the client.
    if (source.empty())
        source = BytesSource(carried);
    if (!source.empty())
        ShowPicture(source, name);
}

void SupplementalFileManager::ShowCardImage(const std::string& item)
{
    Path source;
    Path itemPath;
    const Path fileName = LibraryFiles::ToLibraryPath(item, itemPath) ? itemPath.filename() : Path(item).filename();
    SB::FileHandle carried;
    SupplementalLibrary* library = m_core->GetSupplementalLibrary();
    if (PresentationFileNamed(item, carried))
    {
        if (carried.Valid())
        {
            // The presentation carries the card itself.
            carried.Seek(0);
            // A card is not a picture file: its image is held as Base64 text in the record, so it
            // is decoded into a scratch PNG that ShowPicture can read.
            CardRecord card;
            SB::Deserialise(carried, card);
            source = WriteScratch(CARD_SCRATCH, Base64Decode(card.m_imageDataFull));
        }
    }
    else if (library != nullptr)
    {
        const SupplementalLibrary::SupplementalFileMap files = library->GetFiles();
        const auto list = files.find(SupplementalLibrary::SFF_LVC);
        for (const Path& file : list != files.end() ? list->second : std::vector<Path>())
        {
            if (file.filename() == fileName)
            {
                const CardRecord card = CardManager::GetSupplementalCard(LibraryFiles::ToAbsolute(file).string());
                source = WriteScratch(CARD_SCRATCH, Base64Decode(card.m_imageDataFull));
                break;
            }
        }
    }
    // An empty handle is passed rather than the carried file, whose bytes are a card record and
    // could not be read as a PNG.
    if (source.empty())
        source = BytesSource(SB::FileHandle());
    if (!source.empty())
        ShowPicture(source, item);
}

void SupplementalFileManager::QueueSharing(const Path& image, bool card)
{
    {
        std::lock_guard<std::mutex> lock(m_tasksMutex);
        // Counted before the task is handed over; counted inside the task, a destructor running in
        // between would see zero and not wait.
        ++m_pendingTasks;
    }
    TaskManager::GetInstance().AddTask(std::make_unique<TaskManager::Task>([this, image, card](TaskManager::CompletionFunction&) {
        ShareWork(image, card);
        // Taken only after the sharing is done, so the engine thread is not held up by decoding.
        // Notifying under the lock keeps the destructor from finishing, and destroying the
        // condition variable, before notify_all has returned.
        std::lock_guard<std::mutex> lock(m_tasksMutex);
        --m_pendingTasks;
        m_tasksDone.notify_all();
    }));
}

void SupplementalFileManager::ShareWork(const Path& image, bool card)
{
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    if (client == nullptr)
        return;
    const Path absolute = LibraryFiles::ToAbsolute(image);
    const std::string name = image.filename().string();
    if (!card)
    {
        // Peers receive the stored file as it is (at most 1080 pixels on its longer side).
        client->UpdateSupplementalImage(name, SB::FileSystem::OpenFile(absolute, SB::IFile::FILE_READ,
                                                                       SB::Location::WorkingDir));
        return;
    }
    const CardRecord record = CardManager::GetSupplementalCard(absolute.string());
    // Decoded in memory: this worker never shares a scratch file with the engine thread.
    const Raster picture = LibraryFiles::DecodePicture(Base64Decode(record.m_imageDataFull));
    SB::FileHandle bytes = NewMemoryFileHandle();
    // Without a decodable picture the name is still published, with an empty file that BytesSource
    // on the receiving side treats as no picture.
    if (picture.Valid())
    {
        // The image writers take the last row first.
        const Raster shared = picture.Resize(glm::ivec3(SHARED_CARD_WIDTH, SHARED_CARD_HEIGHT, 1), true).MirrorY();
        const std::vector<uint8_t> png = Raster2PNG(shared);
        bytes.Write(png.data(), png.size());
    }
    client->UpdateSupplementalImage(name, bytes);
}

void SupplementalFileManager::SetSlideIndex(int index)
{
    SupplementalLibrary* library = m_core != nullptr ? m_core->GetSupplementalLibrary() : nullptr;
    const std::vector<Path> active = library != nullptr ? library->GetActiveFilesList() : std::vector<Path>();
    const int count = int(active.size());
    // The index equal to count is a blank position after the last slide. With three slides,
    // stepping on from 2 gives 3 (blank) and then 4, which wraps to 0; stepping back from 0 gives
    // -1, which becomes 3.
    if (index > count)
        index = 0;
    else if (index < 0)
        index = count;
    if (count == 0)
        index = 0;
    m_slideIndex = index;
    if (index >= count)
        SetDisplayImage(Path());
    else
        SetDisplayImage(active[size_t(index)]);
}

void SupplementalFileManager::LaunchLVC(const Path& item)
{
    Path card;
    if (m_core == nullptr || m_core->GetCardManager() == nullptr || !ResolveItem(item, card))
        return;
    CardRecord record = CardManager::GetSupplementalCard(LibraryFiles::ToAbsolute(card).string());
    // The flag picks the overload: a record that has it set is restored together with
    // m_projectName_2, any other through the one with two switches.
    if (record.m_has_2)
    {
        const std::string attached = record.m_projectName_2;
        m_core->GetCardManager()->RestoreState(record, attached);
    }
    else
        m_core->GetCardManager()->RestoreState(record, true, false);
}

void SupplementalFileManager::Update(float seconds)
{
    (void)seconds;
    if (m_core == nullptr)
        return;
    NarrationPlayer* player = m_core->GetNarrationPlayer();
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    const bool following = (player != nullptr && player->IsInPlayback()) ||
                           ClientState(m_core) == MultiplayerClient::STATE_CONNECTED;
    if (following && client != nullptr)
    {
        std::string shared;
        SB::FileHandle bytes;
        client->GetSupplementalImage(shared, bytes);
        // The shared item is fetched on each followed frame but acted on only when its name
        // changes, so pictures are not read and drawn again every frame.
        if (shared != m_lastSharedImageName)
        {
            m_lastSharedImageName = shared;
            if (shared != m_displayImageName)
            {
                if (shared.empty())
                    ClearDisplay();
                else
                {
                    Path sharedPath;
                    // A backslash in a peer's name separates folders too.
                    if (!LibraryFiles::ToLibraryPath(shared, sharedPath))
                        sharedPath = Path(shared).filename();
                    // Set before the lookup and kept even if no picture is found, so the name
                    // follows the session and not the success of drawing.
                    m_displayImageName = sharedPath.filename().string();
                    const auto kind = SupplementalLibrary::GetFileFormat(sharedPath);
                    if (kind == SupplementalLibrary::SFF_PNG)
                        ShowImage(m_displayImageName);
                    else if (kind == SupplementalLibrary::SFF_LVC)
                        ShowCardImage(m_displayImageName);
                }
            }
        }
    }
    else
        m_lastSharedImageName.assign(1, '\n');

    SupplementalLibrary* library = m_core->GetSupplementalLibrary();
    if (library != nullptr && library->GetIsActiveDirectoryDirty())
    {
        // The list's length is the blank position, so the next step forward starts the changed
        // show at slide 0. The picture on the screen is left as it is.
        m_slideIndex = int(library->GetActiveFilesList().size());
        // The thumbnails the podium shows are rebuilt from the new folder.
        if (Podium* podium = m_core->GetPodium())
            if (Preview* thumbnails = podium->GetPresentationThumbnailSource())
                thumbnails->SetRepopulate(true);
        // Lowered once handled; otherwise the slide index would be reset on every frame and no
        // slide could stay selected.
        library->SetIsActiveDirectoryDirty(false);
    }
}
