/*
 * Builds picture cards from the live scene and stores them as serialised records in LevelDB and as
 * PNG files. CreateCard fills a record on the caller's thread; SaveCard hands it with its picture
 * to a pool worker, where SaveCardWork writes the picture file, adds the encoded images and stores
 * the record under a random key. Listing, reading and deleting go straight to the database, whose
 * pointer stays null when opening failed, so those methods test it first. A count of pending saves
 * lets the destructor wait before it closes the database.
 */
#include "datalibraries/cardmanager.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>

#include <glm/gtc/quaternion.hpp>
#include <json/json.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include "capture/saveimage.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "generated/csharpcallback.h"
#include "misc/base64.h"
#include "platform/filelock.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sblog.h"
#include "sbframework/vrworldtransform.h"
#include "taskmanager/taskmanager.h"

namespace
{

constexpr const char* kDatabaseFolder = "cards";
// Part of the stored format: with another separator, existing cards would no longer be found.
// GetProjectCards also relies on its ending in ':'.
constexpr const char* kKeySeparator = "::";

std::string DatabaseKey(const std::string& projectName, const std::string& cardKey)
{
    return projectName + kKeySeparator + cardKey;
}

std::string CardBytes(const CardRecord& card)
{
    // Serialise takes the handle by value, yet the bytes are read back through this one, as both
    // refer to the same memory file.
    SB::FileHandle file(new MemoryFileAppenable(), std::filesystem::path());
    SB::Serialise(file, card);
    return std::string(static_cast<const char*>(file.GetPointerConst()), file.GetSize());
}

CardRecord CardFromBytes(const leveldb::Slice& bytes)
{
    CardRecord card;
    // The caller's bytes must stay unchanged until this returns; in GetProjectCards they belong to
    // the iterator and last only until it moves.
    SB::FileHandle file(new MemoryFileNoCopy(static_cast<const void*>(bytes.data()), bytes.size()),
                        std::filesystem::path());
    SB::Deserialise(file, card);
    return card;
}

void PlacementOf(BaseProject* project, glm::vec3& position, glm::quat& rotation, glm::vec3& scale)
{
    ITransformation* transformation = project->GetTransformation();
    position = transformation->GetPosition();
    rotation = glm::quat_cast(glm::mat3(transformation->GetRotation()));
    scale = glm::vec3(transformation->GetScale());
}

std::string LocalTimeTitle()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 prints as 03. Zero padding
    // makes titles sort by clock time.
    std::snprintf(text, sizeof(text), "%04u%02u%02u%02u%02u%02u", unsigned(local.tm_year + 1900),
                  unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour), unsigned(local.tm_min),
                  unsigned(local.tm_sec));
    return text;
}

// A volume's render settings as a card keeps them: the render schemes' state as styled JSON
// text; empty for a project without render schemes.
std::string RenderSettingsText(VoxelProject* volume)
{
    const RenderSchemes* schemes = volume->GetRenderSchemes();
    return schemes != nullptr ? schemes->Serialize().toStyledString() : std::string();
}

} // namespace

CardManager::CardManager(Core* core) : m_core(core)
{
    OpenDatabase();
}

CardManager::CardManager()
{
    OpenDatabase();
}

CardManager::~CardManager()
{
    // A save still running on a worker uses this manager's database.
    WaitForPendingSaves();
    // Deleting the object also releases LevelDB's lock, after which another manager or process can
    // open the folder.
    delete m_database;
    m_database = nullptr;
}

void CardManager::OpenDatabase()
{
    const std::filesystem::path folder = SB::FileSystem::GetAbsolutePath(kDatabaseFolder, SB::Location::LocalAppData);
    std::error_code error;
    // Only the parent is made here; LevelDB creates the last folder itself through
    // create_if_missing. A failure here surfaces as a failed open below.
    std::filesystem::create_directories(folder.parent_path(), error);
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* database = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, SB::FileSystem::GetNativePathString(folder), &database);
    if (status.ok())
    {
        m_database = database;
        return;
    }
    // LevelDB lets one process at a time have a database; another engine's (or the Python
    // module's) is the usual holder, and its lock file names no process: say which one it is.
    int holder = 0;
    if (SB::Platform::FileLock::IsHeldElsewhere(folder / "LOCK", &holder))
        Print(LOG_WARNING,
              "The cards database is held by %s: this process keeps no picture cards, and its pictures are saved "
              "in the user's pictures folder.",
              holder > 0 ? ("process " + std::to_string(holder)).c_str() : "another process");
    else
        Print(LOG_WARNING, "Cannot open the cards database: %s", status.ToString().c_str());
    if (ConfigManager::GetBoolVariable("childWindow"))
        NotificationMessage("Lumivox can't seem to access your cards. Card features will be disabled for now, and "
                            "pictures taken in Lumivox will just be saved in your user pictures directory.");
}

CardRecord CardManager::CreateCard()
{
    CardRecord card;
    if (m_core == nullptr)
        return card;
    if (SB::VRWorldTransform* world = m_core->GetVRWorldTransform())
    {
        card.m_user_position = world->GetWorldHeadPosition();
        card.m_user_rotation = glm::quat_cast(glm::mat3(world->GetWorldEyeMatrix()));
        // Without a world transform the flag stays false, and the binary form then leaves out the
        // attached project's fields set below.
        card.m_hasPose = true;
    }
    card.m_title = LocalTimeTitle();
    card.m_description = "No Description";
    // Without a main project the default placement stands.
    if (BaseProject* project = m_core->GetProject())
    {
        PlacementOf(project, card.m_scene_position, card.m_scene_rotation, card.m_scene_scale);
        card.m_projectName = project->GetProjectName();
        // Projects of other kinds keep frame -1 and empty render settings.
        if (VoxelProject* volume = BaseProject::ToVoxelProject(project))
        {
            card.m_currentFrame = volume->GetCurrentFrameId();
            card.m_shaderSettings = RenderSettingsText(volume);
        }
    }
    if (VoxelProject* attached = m_core->GetAttachedProject())
    {
        card.m_has_2 = true;
        PlacementOf(attached, card.m_position_2, card.m_rotation_2, card.m_scale_2);
        card.m_projectName_2 = attached->GetProjectName();
        card.m_shaderSettings_2 = RenderSettingsText(attached);
    }
    return card;
}

std::string CardManager::MakeCardKey()
{
    uint8_t bytes[16];
    size_t filled = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is filled. Another failure gives an empty key, on which SaveCardWork
    // stores no card.
    while (filled < sizeof(bytes))
    {
        const ssize_t n = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            Print(LOG_ERROR, "Cannot make a card key: the random generator failed (%s)", std::strerror(errno));
            return std::string();
        }
        filled += size_t(n);
    }
    // The masks keep the random low bits and fix the high ones: 0xE7 would become 0x47 in byte 6
    // and 0xA7 in byte 8. The 13th digit is therefore '4' and the 17th is 8, 9, a or b.
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80); // variant 10
    static const char digits[] = "0123456789abcdef";
    std::string key;
    key.reserve(32);
    for (uint8_t byte : bytes)
    {
        // High half first: 0xA7 gives "a7". Hexadecimal digits never include ':', which
        // GetProjectCards depends on.
        key.push_back(digits[byte >> 4]);
        key.push_back(digits[byte & 0x0F]);
    }
    return key;
}

std::string CardManager::GetPicturePath(const std::string& projectName, const std::string& timeStamp)
{
    // The project's name is one folder below the pictures folder, whatever it holds.
    return SB::FileSystem::SafePathComponent(projectName) + "/" + timeStamp + ".png";
}

void CardManager::GetThumbnailSize(int width, int height, int& thumbWidth, int& thumbHeight)
{
    // Integer division drops the remainder: 1920 by 1080 gives 240 by 135, while 1000 by 7 gives
    // 125 by 1, because 7 / 8 is 0 and is raised to 1.
    thumbWidth = std::max(1, width / 8);
    thumbHeight = std::max(1, height / 8);
}

void CardManager::SaveCard(CardRecord card, Raster picture)
{
    {
        // Counted before the task exists, so a WaitForPendingSaves right after SaveCard returns
        // cannot miss it.
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        ++m_pendingSaves;
    }
    // Released when the work has run, or when the pool drops the task unrun.
    std::shared_ptr<void> pending(nullptr,
                                  [this](void*)
                                  {
                                      // The deleter runs when the last owner lets go, although the
                                      // held pointer is null. Notifying under the lock keeps a
                                      // waiting destructor from going on, and destroying the
                                      // condition variable, before notify_all has finished.
                                      std::lock_guard<std::mutex> lock(m_pendingMutex);
                                      --m_pendingSaves;
                                      m_pendingDone.notify_all();
                                  });
    auto task = std::make_unique<TaskManager::Task>(
        [this, card = std::move(card), picture = std::move(picture),
         pending = std::move(pending)](TaskManager::CompletionFunction& completion) mutable
        {
            SaveCardWork(card, picture);
            // Read after the work, so a callback set during the save is the one used. The
            // completion captures the pointer and not this, since the manager may be gone by then.
            // It is called even when no card was stored.
            CSharpCallback* callback = m_cardSavedCallback.load();
            if (callback != nullptr)
                completion = [callback] { callback->PerformVoidCallback(); };
            // Must follow the last use of this on the worker: once the count drops, the destructor
            // may proceed. Without the reset the count would stay up until the task object is
            // destroyed.
            pending.reset();
        });
    TaskManager::GetInstance().AddTask(std::move(task));
}

void CardManager::SaveCardWork(CardRecord& card, const Raster& picture)
{
    // Two cards saved within one second keep both pictures ("_2" on the second).
    const std::string named = GetPicturePath(card.m_projectName, SB::FileSystem::GenDateTimeSecStr());
    // Cuts off the 4 characters of ".png", as stem and extension are passed apart: "Brain/x.png"
    // becomes "Brain/x" and ".png".
    const std::string path = SB::FileSystem::ReserveFreeFileName(named.substr(0, named.size() - 4), ".png",
                                                                 SB::Location::UserPictures);
    WritePngFile(picture, path, SB::Location::UserPictures, true);
    const std::vector<uint8_t> full = Raster2PNG(picture);
    card.m_imageDataFull = Base64Encode(full.data(), uint32_t(full.size()));
    int thumbWidth = 0;
    int thumbHeight = 0;
    GetThumbnailSize(picture.GetSize().x, picture.GetSize().y, thumbWidth, thumbHeight);
    const std::vector<uint8_t> thumbnail = Raster2PNG(Resize(picture, glm::ivec2(thumbWidth, thumbHeight)));
    card.m_imageDataThumbnail = Base64Encode(thumbnail.data(), uint32_t(thumbnail.size()));
    const std::string key = MakeCardKey();
    // The picture file comes before this point, so a failed key, like a missing database in
    // SaveCardToDB, costs the card but not the file.
    if (key.empty())
        return;
    SaveCardToDB(card.m_projectName, key, card);
}

void CardManager::WaitForPendingSaves()
{
    std::unique_lock<std::mutex> lock(m_pendingMutex);
    // Returns at once when nothing is pending. A save's own work must not call this, as it would
    // wait for itself.
    m_pendingDone.wait(lock, [this] { return m_pendingSaves == 0; });
}

bool CardManager::SaveCardToDB(const std::string& projectName, const std::string& cardKey, CardRecord card)
{
    if (m_database == nullptr)
        return false;
    // Put replaces a record already under the same key. Default WriteOptions do not sync, so the
    // newest writes can be lost if the whole machine goes down.
    return m_database->Put(leveldb::WriteOptions(), DatabaseKey(projectName, cardKey), CardBytes(card)).ok();
}

bool CardManager::SaveCardToFile(CardRecord card, const std::string& file)
{
    // Serialised whole, then written as a careful saver writes a file.
    SB::FileHandle handle(new MemoryFileAppenable(), std::filesystem::path(file));
    SB::Serialise(handle, card);
    return SB::FileSystem::ReplaceWhole(file, SB::Location::WorkingDir, handle.GetPointerConst(),
                                        size_t(handle.GetSize()));
}

CardRecord CardManager::GetCard(const std::string& projectName, const std::string& cardKey)
{
    if (m_database == nullptr)
        return CardRecord();
    std::string value;
    if (!m_database->Get(leveldb::ReadOptions(), DatabaseKey(projectName, cardKey), &value).ok())
        return CardRecord();
    return CardFromBytes(value);
}

CardManager::ProjectCards CardManager::GetProjectCards(const std::string& projectName)
{
    ProjectCards cards;
    if (m_database == nullptr)
        return cards;
    // A project's cards are the keys that start with its name and the separator, all in one
    // run of the sorted store. A key whose rest starts with a further ':' belongs to the
    // project whose name ends in ':' ("A:" + "::" + "B" reads "A:::B"): card keys never start
    // with ':', so such a key is not this project's.
    const std::string prefix = DatabaseKey(projectName, std::string());
    // The iterator shows the database as it was at this moment, so a save finishing meanwhile does
    // not appear. LevelDB requires it to be deleted before the database.
    std::unique_ptr<leveldb::Iterator> it(m_database->NewIterator(leveldb::ReadOptions()));
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next())
    {
        const std::string_view key(it->key().data(), it->key().size());
        if (key.size() > prefix.size() && key[prefix.size()] == ':')
            continue;
        // The card key is what follows the last ':': in "Brain::3f9c" that colon is at index 6, so
        // the text from index 7, "3f9c", is copied out before the iterator moves on.
        cards[std::string(key.substr(key.rfind(':') + 1))] = CardFromBytes(it->value());
    }
    return cards;
}

CardRecord CardManager::GetSupplementalCard(const std::string& file)
{
    SB::FileHandle handle = SB::FileSystem::OpenFile(file, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    CardRecord card;
    if (handle.Valid())
        SB::Deserialise(handle, card);
    return card;
}

bool CardManager::DeleteCard(const std::string& projectName, const std::string& cardKey)
{
    if (m_database == nullptr)
        return false;
    // Only the record goes; the picture file under UserPictures stays.
    return m_database->Delete(leveldb::WriteOptions(), DatabaseKey(projectName, cardKey)).ok();
}

void CardManager::RefreshProjectTreeView()
{
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // clears it in between.
    if (CSharpCallback* callback = m_refreshProjectTreeViewCallback.load())
        callback->PerformVoidCallback();
}

CardManager::SharedCard CardManager::GetIsRestoringSharedCard() const
{
    std::lock_guard<std::mutex> lock(m_sharedCardMutex);
    return m_sharedCard;
}

void CardManager::SetIsRestoringSharedCard(bool flag)
{
    SetSharedCard(flag, CardRecord());
}

void CardManager::SetSharedCard(bool flag, const CardRecord& card)
{
    // Flag and card change under one lock, so a reader never gets the new flag with the old card.
    std::lock_guard<std::mutex> lock(m_sharedCardMutex);
    m_sharedCard = SharedCard(flag, card);
}
