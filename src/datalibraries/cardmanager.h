#pragma once
// CardManager keeps the user's picture cards (CardRecord): it builds a card from the current
// scene, saves it (a PNG picture file under UserPictures, the Base64 picture and thumbnail in
// the record, the record in the cards database under a fresh key), lists, reads and deletes
// the cards of a project, reads and writes card files, and restores the scene from a card,
// which is the engine's road to opening a project (RestoreState).
//
// The cards database is a LevelDB database, "cards" in LocalAppData, opened at construction
// and closed at destruction; one key per card: the project's library name, "::", the card
// key; the value is the record's binary form. A second manager built while one holds the
// database gets none; without a database every database operation quietly does nothing
// (false, a default record, an empty listing). Card keys are random version-4 UUIDs
// (getrandom(2)) as 32 lower-case hexadecimal digits. docs/picture-cards.md gives the forms.
//
// Thread safety:
// - Construction, destruction, CreateCard, RestoreState and the database operations run on
//   the caller's thread (the engine thread, or the front end's); the database itself allows
//   concurrent use.
// - SaveCard's work runs on a task-pool worker (it touches only its copies, the file system
//   and the database); its completion (the card-saved callback) runs on the main thread. The
//   destructor waits until no save is running, so a save never outlives its manager.
// - The pending shared card and the callback pointers may be read and written from any
//   thread (the front end's and the engine's): they are guarded.
// - Restoring a card decides and announces on the caller's thread; the restore itself is a
//   main-thread task (TaskManager::AddMainThreadTask) that needs the Core on that thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "datalibraries/cardrecord.h"

class Core;
class CSharpCallback;
class Raster;
class VoxelProject;

namespace leveldb
{
class DB;
}

class CardManager
{
public:
    // The cards of one project by card key, keys in byte order.
    using ProjectCards = std::map<std::string, CardRecord>;
    // The pending shared card: a flag and a card.
    using SharedCard = std::pair<bool, CardRecord>;

    // Opens the cards database. core (may be null) is the owning Core, needed by CreateCard
    // and RestoreState.
    explicit CardManager(Core* core);
    CardManager();
    // Waits for running saves, then closes the database.
    ~CardManager();
    CardManager(const CardManager&) = delete;
    CardManager& operator=(const CardManager&) = delete;

    bool HasDatabase() const { return m_database != nullptr; }

    // A card of the current scene: the viewer's pose, the main project's placement, name,
    // frame, and the attached project's placement and name. Without a Core a default record;
    // without a main project the default placement is kept.
    CardRecord CreateCard();
    // Queues the saving of the card with its picture (a one-slice 8-bit grey, RGB or RGBA
    // raster) on a worker; the card-saved callback runs on the main thread afterwards.
    void SaveCard(CardRecord card, Raster picture);
    // Blocks until no save queued by this manager is running or waiting.
    void WaitForPendingSaves();

    bool SaveCardToDB(const std::string& projectName, const std::string& cardKey, CardRecord card);
    // Writes one card's binary form to the file (relative to the working directory).
    static bool SaveCardToFile(CardRecord card, const std::string& file);
    // A default record when absent or without a database.
    CardRecord GetCard(const std::string& projectName, const std::string& cardKey);
    // The cards filed under exactly this project name (not under names that extend it).
    ProjectCards GetProjectCards(const std::string& projectName);
    // The card in the file, or a default record when it cannot be opened.
    static CardRecord GetSupplementalCard(const std::string& file);
    // Whether the database erased the key (an absent key too); false without a database.
    bool DeleteCard(const std::string& projectName, const std::string& cardKey);

    void RefreshProjectTreeView();
    // Front-end callbacks (not owned; null clears).
    void SetCardSavedCallback(CSharpCallback* callback) { m_cardSavedCallback = callback; }
    void SetRefreshProjectInfoCallback(CSharpCallback* callback) { m_refreshProjectInfoCallback = callback; }
    void SetRefreshProjectTreeViewCallback(CSharpCallback* callback) { m_refreshProjectTreeViewCallback = callback; }
    void CreateTest() {}

    // Restores the scene the card records (card form). In a shared room whose world state
    // names other projects the card's projects are announced first; while connected and
    // without isSharedCard nothing is restored until the names come back. followSharedState:
    // the opened projects stand for the ones the world state names.
    void RestoreState(CardRecord card, bool isSharedCard = false, bool followSharedState = false);
    // Name form: announces while connected or recording, then restores with the named
    // attached project.
    void RestoreState(CardRecord card, const std::string& attachedProjectName);
    // The name form for a literal name (which would otherwise pick the card form's flag).
    void RestoreState(CardRecord card, const char* attachedProjectName)
    {
        RestoreState(std::move(card), std::string(attachedProjectName != nullptr ? attachedProjectName : ""));
    }
    // A copy of the pending shared card.
    SharedCard GetIsRestoringSharedCard() const;
    // The pending shared card becomes the flag and a default record.
    void SetIsRestoringSharedCard(bool flag);

    // A fresh card key, or the empty text when the random generator fails.
    static std::string MakeCardKey();
    // The picture's path relative to UserPictures: the project name made one safe path
    // component, "/", the time stamp and ".png".
    static std::string GetPicturePath(const std::string& projectName, const std::string& timeStamp);
    // The thumbnail's size for a picture: an eighth of each side, at least 1.
    static void GetThumbnailSize(int width, int height, int& thumbWidth, int& thumbHeight);

private:
    void OpenDatabase();
    void SaveCardWork(CardRecord& card, const Raster& picture);
    void SetSharedCard(bool flag, const CardRecord& card);
    void RestoreCardTask(const CardRecord& card, bool isSharedCard, bool followSharedState);
    void RestoreNamedTask(const CardRecord& card, const std::string& attachedProjectName);
    // The main project's frame, view and placement from the card; movePlacement moves the
    // project to the card's placement at once.
    void RestoreMainView(VoxelProject* main, const CardRecord& card, int state, bool movePlacement);
    void PlaceViewer(const CardRecord& card);
    void FinishRestore();

    Core* m_core = nullptr;
    leveldb::DB* m_database = nullptr;
    mutable std::mutex m_sharedCardMutex;
    SharedCard m_sharedCard{false, CardRecord()};
    std::atomic<CSharpCallback*> m_cardSavedCallback{nullptr};
    std::atomic<CSharpCallback*> m_refreshProjectInfoCallback{nullptr};
    std::atomic<CSharpCallback*> m_refreshProjectTreeViewCallback{nullptr};
    std::mutex m_pendingMutex;
    std::condition_variable m_pendingDone;
    int m_pendingSaves = 0;
    // Restore tasks queued on the main thread hold it weakly: a task that finds the manager
    // gone does nothing.
    std::shared_ptr<void> m_alive{std::make_shared<int>(0)};
};

// A new attached project (initialised, not the current one, bound to the main project)
// installed beside the main one with Core::SetAttachedProject and opened on path, as
// restoring a card and the project list's comparison do.
VoxelProject* OpenAttachedProject(Core* core, const std::string& path);
