// The supplemental file manager in a real Core on the headless GL context: the libraries and
// the manager in the Core, the legacy import through the Core's card manager, slides stepped
// onto the room's screen, canvases read back from the room, sharing, recording and following.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/saveimage.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/narrationlibrary.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/scriptlibraries.h"
#include "datalibraries/supplementalfilemanager.h"
#include "datalibraries/supplementallibrary.h"
#include "datalibrariestesting.h"
#include "foundation/voxels/raster.h"
#include "glcontext.h"
#include "misc/base64.h"
#include "multiplayer/multiplayerclient.h"
#include "netnamespace.h"
#include "protocolbot.h"
#include "sbframework/sbserialise.h"
#include "narration/narrationfile.h"
#include "narration/narrationplayer.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"
#include "vrwidgets/roommanager.h"

namespace fs = std::filesystem;

namespace
{

// A picture whose every byte is value.
Raster Filled(int width, int height, uint8_t value)
{
    // ConstructEmpty sizes the buffer and the fill covers all of GetDataSize, row padding
    // included. The three channels of a pixel are therefore equal, and reading red alone is enough
    // to recognise a picture.
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    std::fill(picture.GetData(), picture.GetData() + picture.GetDataSize(), value);
    return picture;
}

// Steps down by the aligned scan line size, since rows may be padded: at RGB8 a 30 pixel row holds
// 90 bytes of pixels but may take more. The coordinates are not checked, so callers must stay
// inside the raster.
uint8_t RedAt(const Raster& raster, int x, int y)
{
    return raster.GetData()[uint64_t(y) * raster.GetScanLineSizeAligned() + uint64_t(x) * raster.GetBytesPerVoxel()];
}

// MakeCanvas is called directly, with no Core or GL context. The canvas keeps the picture's own
// scale and grows only the side that falls short of 3:2, with the picture centred and the border
// left black.
TEST(SupplementalCanvasTest, PicturesSitCentredOnAThreeByTwoCanvas)
{
    struct Case
    {
        int width, height;
        glm::ivec2 canvas;
        glm::ivec2 at;
    };
    // Sizes round down. 1000 x 1000 needs a width of 1000 * 3 / 2 = 1500, leaving (1500 - 1000) /
    // 2 = 250 on the left. 640 x 360 needs a height of 640 * 2 / 3 = 426, leaving (426 - 360) / 2
    // = 33 above. For 1 x 1 the computed height would be 0, so the picture's own height has to
    // win.
    const std::vector<Case> cases = {{1000, 1000, {1500, 1000}, {250, 0}},
                                     {640, 360, {640, 426}, {0, 33}},
                                     {1080, 720, {1080, 720}, {0, 0}},
                                     {1920, 1080, {1920, 1280}, {0, 100}},
                                     {1, 1, {1, 1}, {0, 0}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Raster canvas = SupplementalFileManager::MakeCanvas(Filled(c.width, c.height, 9));
        ASSERT_EQ(canvas.GetSize(), glm::ivec3(c.canvas, 1));
        // Checking the first and the last pixel pins both the offset and the extent: a picture
        // that was shifted or cut short would miss one of the two.
        EXPECT_EQ(RedAt(canvas, c.at.x, c.at.y), 9);
        EXPECT_EQ(RedAt(canvas, c.at.x + c.width - 1, c.at.y + c.height - 1), 9);
        // The pixel just outside the picture must be border. The guard keeps the test from reading
        // column -1 where the picture touches the edge.
        if (c.at.x > 0)
        {
            EXPECT_EQ(RedAt(canvas, c.at.x - 1, c.at.y), 0);
        }
        if (c.at.y > 0)
        {
            EXPECT_EQ(RedAt(canvas, c.at.x, c.at.y - 1), 0);
        }
    }
}

// A room sends to its seated clients all along; the bot only when told. While a heartbeat lives
// it sends the bot's keep-alive twice a second from a thread of its own, so that a step slowed
// by a loaded machine does not outlast the client's wait for its room. Meanwhile the test's
// thread uses only the bot's side channel.
class RoomHeartbeat
{
public:
    // The thread keeps a reference to the room, so the room must outlive the heartbeat. Declaring
    // the heartbeat after the room does that, as locals are destroyed in reverse order.
    explicit RoomHeartbeat(LvTest::ProtocolBot& room)
        : m_thread([this, &room] {
              std::unique_lock<std::mutex> lock(m_mutex);
              // wait_for returns the predicate's value: false after a quiet 500 ms, which sends
              // one more keep-alive, and true once m_stop is set, which ends the loop. The mutex
              // is held again during the send, so the destructor cannot set the flag until a
              // running send is done.
              while (!m_stopped.wait_for(lock, std::chrono::milliseconds(500), [this] { return m_stop; }))
                  room.SendKeepAlive();
          })
    {
    }
    // The flag is set under the mutex so that the change cannot fall between the thread's check of
    // it and its wait, where the notification would be lost. The join then ensures that nothing
    // uses the room after this returns.
    ~RoomHeartbeat()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_stopped.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    // Must stay the last member: members are constructed in declaration order, and the thread uses
    // the mutex, the condition variable and the flag as soon as it starts.
    std::thread m_thread;
};

// Each test first puts its files under Root(), then calls Start() to build the Core over them, and
// drives the manager by hand: no frame runs unless the test calls Update or Frames.
class SupplementalFileManagerTest : public LvTest::GLTest
{
protected:
    void SetUp() override
    {
        LvTest::GLTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked here
        // before going on without what the base would have prepared.
        if (IsSkipped())
            return;
        AddResourceFolder(LUMIVOX_RESOURCES_DIR);
        // The setting is reached through static calls and so outlives a test. Without this, a
        // slide show chosen by an earlier test, such as "Show", would be the active one here.
        ConfigManager::SetStringVariable(SupplementalLibrary::ACTIVE_SETTING, "");
        TaskManager::GetInstance().Update();
    }
    // The order matters: tasks may still be working with the Core's objects, so they finish first.
    // The Core then goes before the base class takes down the GL test environment it was built in.
    void TearDown() override
    {
        TaskManager::GetInstance().WaitUntilIdle();
        m_core.reset();
        LvTest::GLTest::TearDown();
    }
    static fs::path Root() { return LvTest::ProgramDataFolder(); }
    // The assertion is fatal only for this helper: on failure it returns here and the calling test
    // runs on, with the failure recorded.
    static void Picture(const fs::path& relative, int width, int height, uint8_t value)
    {
        fs::create_directories((Root() / relative).parent_path());
        ASSERT_TRUE(WritePngFile(Filled(width, height, value), (Root() / relative).string(), SB::Location::WorkingDir,
                                 false));
    }
    // The Core gets a supplemental file manager when it is built with a size like this. The
    // default-constructed Core in the first test has the libraries but returns null for the
    // manager.
    void Start() { m_core = std::make_unique<Core>(glm::ivec2(72, 72)); }
    SupplementalFileManager& Manager() { return *m_core->GetSupplementalFileManager(); }
    RoomManager& Room() { return *m_core->GetRoom(); }
    MultiplayerClient& Client() { return *m_core->GetMultiplayerClient(); }
    // Runs the client's frames until the condition holds (bounded).
    template <typename Condition> bool Frames(Condition condition)
    {
        // At most 1000 frames with 10 ms of sleep each, so roughly ten seconds before giving up.
        // The condition is evaluated once more at the end, so it must be repeatable and without
        // side effects.
        for (int frame = 0; frame < 1000 && !condition(); ++frame)
        {
            Client().Update(0.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition();
    }
    // The room hands the supplemental item a client streamed back to the room, as it does.
    bool Relay(LvTest::ProtocolBot& room, const std::string& name)
    {
        // The message goes back byte for byte, and success means that the client now holds an item
        // of the expected name. An empty message counts as nothing received. The manager is not
        // updated here, so tests can look at the screen before it takes the item up.
        const std::string message = room.ReceiveTCPMessage(10000);
        return !message.empty() && room.SendTCP(message) && Frames([&] { return SharedName() == name; });
    }
    // The name in the last supplemental record of a recording.
    static std::string RecordedName(const SB::FileHandle& stream)
    {
        // Walks the records from the start. Each has a 12 byte header with the payload size n in
        // its last four bytes, so the next record begins at 12 + n. A later match overwrites an
        // earlier one, and the result is empty when no record matches.
        const std::string bytes = stream.ReadWholeFile();
        std::string name;
        for (size_t at = 0; at + 12 <= bytes.size();)
        {
            uint32_t n = 0;
            uint32_t type = 0;
            std::memcpy(&n, bytes.data() + at + 8, 4);
            // A payload of fewer than 8 bytes cannot hold both the type and the string length, so
            // type stays 0 and the record is passed over.
            if (n >= 8)
                std::memcpy(&type, bytes.data() + at + 12, 4);
            if (type == 700)
            {
                // A supplemental payload opens with the type at offset 12, the name's length at 16
                // and its characters from 20. For "r.png" the length is 5 and the characters fill
                // offsets 20 to 24.
                uint32_t length = 0;
                std::memcpy(&length, bytes.data() + at + 16, 4);
                name = bytes.substr(at + 20, length);
            }
            at += 12 + n;
        }
        return name;
    }
    std::string SharedName()
    {
        std::string name;
        SB::FileHandle bytes;
        Client().GetSupplementalImage(name, bytes);
        return name;
    }

    // Declared ahead of m_core so that it is constructed earlier and destroyed later: the Core
    // lives wholly within the folder set up here.
    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_dialogs;
    std::unique_ptr<Core> m_core;
};

TEST_F(SupplementalFileManagerTest, TheCoreBuildsEveryLibraryAndImportsTheLegacyDatabaseOnce)
{
    {
        // The inner scope destroys this Core before Start() builds the second one, so the two do
        // not overlap. The files checked below were left by the first, and the second starts over
        // them.
        Core data;
        EXPECT_NE(data.GetSupplementalLibrary(), nullptr);
        EXPECT_NE(data.GetNarrationLibrary(), nullptr);
        EXPECT_NE(data.GetPresentationLibrary(), nullptr);
        EXPECT_NE(data.GetPythonScriptLibrary(), nullptr);
        EXPECT_NE(data.GetTeleprompterScriptLibrary(), nullptr);
        EXPECT_EQ(data.GetSupplementalFileManager(), nullptr);
    }
    EXPECT_TRUE(fs::exists(Root() / "supplementalLibrary.json"));
    EXPECT_TRUE(fs::exists(Root() / "narrationLibrary.json"));
    EXPECT_TRUE(fs::is_directory(Root() / "presentation"));
    EXPECT_TRUE(fs::is_directory(Root() / "scripts"));
    Start();
    EXPECT_NE(m_core->GetSupplementalFileManager(), nullptr);
}

TEST_F(SupplementalFileManagerTest, SlidesStepAcrossTheRoomsScreen)
{
    // Slide i is filled with 10 + i, so a single pixel read from the screen tells which slide is
    // shown, and none can be mistaken for the black border.
    for (int i = 0; i < 5; ++i)
        Picture("supplemental/Show/" + std::to_string(i) + ".png", 1000, 1000, uint8_t(10 + i));
    Start();
    SupplementalLibrary& library = *m_core->GetSupplementalLibrary();
    ASSERT_TRUE(library.SetActiveFilesList("Show"));
    Manager().Update(0.0f);
    // Five slides give six positions: 0 to 4 are pictures and 5 is a blank one past the last. The
    // update after a change of list lands on the blank position and clears the library's dirty
    // flag.
    EXPECT_EQ(Manager().GetSlideIndex(), 5);
    EXPECT_FALSE(library.GetIsActiveDirectoryDirty());

    struct Step
    {
        int index;
        int expectedIndex;
        int shown; // -1: screen cleared
    };
    // The index wraps over the six positions: 6 becomes 0 and -1 becomes 5. The steps run in
    // sequence on one manager, so a blank step also proves that the slide before it is taken down.
    const std::vector<Step> steps = {{2, 2, 2}, {5, 5, -1}, {6, 0, 0}, {-1, 5, -1}, {4, 4, 4}};
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.index);
        Manager().SetSlideIndex(step.index);
        EXPECT_EQ(Manager().GetSlideIndex(), step.expectedIndex);
        if (step.shown < 0)
        {
            EXPECT_EQ(Room().GetDisplayState(), 0);
            EXPECT_EQ(Manager().GetDisplayImageName(), "");
            continue;
        }
        EXPECT_EQ(Room().GetDisplayState(), 1);
        EXPECT_EQ(Manager().GetDisplayImageName(), std::to_string(step.shown) + ".png");
        const auto raster = Room().GetDisplayRaster();
        ASSERT_NE(raster, nullptr);
        ASSERT_EQ(raster->GetSize(), glm::ivec3(1500, 1000, 1));
        // A 1000 pixel square sits at column 250 of its 1500 pixel canvas, so columns 249 and 250
        // straddle the left edge of the picture.
        EXPECT_EQ(RedAt(*raster, 250, 10), 10 + step.shown);
        EXPECT_EQ(RedAt(*raster, 249, 10), 0);
    }
    // The narration notes every slide shown.
    EXPECT_EQ(m_core->GetNarrationPlayer()->GetRequiredSupplementalFiles().count("2.png"), 1u);

    // No such folder was made. The library still accepts the name and its list is empty, so there
    // is only the blank position: each index tried falls back to 0 with the screen cleared.
    ASSERT_TRUE(library.SetActiveFilesList("Empty"));
    for (int index : {-1, 0, 3})
    {
        Manager().SetSlideIndex(index);
        EXPECT_EQ(Room().GetDisplayState(), 0);
        EXPECT_EQ(Manager().GetSlideIndex(), 0);
    }
}

TEST_F(SupplementalFileManagerTest, ConnectedSessionsShareAndShowWhatComesBack)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    Picture("supplemental/big.png", 1920, 1080, 77);
    Start();
    LvTest::ProtocolBot room;
    ASSERT_TRUE(room.SeatClient(Client(), 1));
    const RoomHeartbeat heartbeat(room);
    // In a connected session the picture is sent to the room instead of being shown at once. The
    // name stays empty until the item has come back and the manager has updated.
    Manager().SetDisplayImage("supplemental/big.png");
    EXPECT_EQ(Manager().GetDisplayImageName(), "");
    // Sharing runs as a task, so it has to finish before the bot can count on a message to relay.
    TaskManager::GetInstance().WaitUntilIdle();
    ASSERT_TRUE(Relay(room, "big.png"));
    // The client already holds the returned item, but the screen changes only in the manager's own
    // update.
    EXPECT_EQ(Room().GetDisplayState(), 0);
    Manager().Update(0.0f);
    EXPECT_EQ(Manager().GetDisplayImageName(), "big.png");
    ASSERT_NE(Room().GetDisplayRaster(), nullptr);
    EXPECT_EQ(Room().GetDisplayRaster()->GetSize(), glm::ivec3(1920, 1280, 1));

    // A peer's picture the library lacks is shown from its shared bytes.
    Raster peer = Filled(30, 20, 55);
    const std::vector<uint8_t> png = Raster2PNG(peer);
    // Builds the item as it travels: the type 700, the name, a 64 bit byte count, then the PNG
    // itself. The name has backslashes, and the display name checked below is its last part alone.
    SB::FileHandle item = NewMemoryFileHandle();
    SB::Serialise(item, uint32_t(700));
    SB::Serialise(item, std::string("Their\\slides\\peer.png"));
    SB::Serialise(item, uint64_t(png.size()));
    item.Write(png.data(), png.size());
    ASSERT_TRUE(room.SendTCP(LvTest::ProtocolBot::TCPMessage(item.ReadWholeFile())));
    ASSERT_TRUE(Frames([&] { return SharedName() == "Their\\slides\\peer.png"; }));
    Manager().Update(0.0f);
    EXPECT_EQ(Manager().GetDisplayImageName(), "peer.png");
    // 30 x 20 is already 3:2, so the canvas adds no border and pixel (0, 0) belongs to the
    // picture.
    EXPECT_EQ(Room().GetDisplayRaster()->GetSize(), glm::ivec3(30, 20, 1));
    EXPECT_EQ(RedAt(*Room().GetDisplayRaster(), 0, 0), 55);

    // An empty path clears the screen and publishes the empty name.
    Manager().SetDisplayImage("");
    // Clearing also goes out through a task and returns by way of the room. Unlike for a picture,
    // the screen is read as cleared without a manager update after the relay.
    TaskManager::GetInstance().WaitUntilIdle();
    ASSERT_TRUE(Relay(room, ""));
    EXPECT_EQ(Room().GetDisplayState(), 0);
    Client().Disconnect();
    Client().Deinit();
}

TEST_F(SupplementalFileManagerTest, RecordingShowsAtOnceAndPublishesNamesWithoutBytes)
{
    Picture("supplemental/r.png", 300, 200, 5);
    CardRecord card;
    const Raster cardPicture = Filled(64, 36, 99);
    const std::vector<uint8_t> png = Raster2PNG(cardPicture);
    // The card carries its picture as the Base64 text of a PNG, so showing it needs both
    // decodings.
    card.m_imageDataFull = Base64Encode(png.data(), uint32_t(png.size()));
    fs::create_directories(Root() / "supplemental/Cards");
    ASSERT_TRUE(CardManager::SaveCardToFile(card, (Root() / "supplemental/Cards/c.lvc").string()));
    Start();
    m_core->GetSupplementalLibrary()->ReloadLibrary();
    // With the index file gone, the second reload numbers the folder's content afresh, including
    // the card in its sub-folder.
    fs::remove(Root() / "supplementalLibrary.json");
    m_core->GetSupplementalLibrary()->ReloadLibrary();
    SB::FileHandle stream = NewMemoryFileHandle();
    Client().Record(stream);

    // There is no connection yet, only a recording, so the picture is on the screen when the call
    // returns and no update is needed.
    Manager().SetDisplayImage("supplemental/r.png");
    EXPECT_EQ(Manager().GetDisplayImageName(), "r.png");
    EXPECT_EQ(RecordedName(stream), "r.png");
    std::string name;
    SB::FileHandle bytes;
    Client().GetSupplementalImage(name, bytes);
    // The client's item has a name but no valid byte handle: a recording refers to the library's
    // files and does not carry them.
    EXPECT_FALSE(bytes.Valid());

    Manager().SetDisplayImage("supplemental\\Cards\\c.lvc");
    EXPECT_EQ(Manager().GetDisplayImageName(), "c.lvc");
    // The recorded name is the whole path with its backslashes, while the display name is just the
    // last part.
    EXPECT_EQ(RecordedName(stream), "supplemental\\Cards\\c.lvc");
    ASSERT_NE(Room().GetDisplayRaster(), nullptr);
    // 64 * 2 / 3 rounds down to 42, so the 36 pixel high card gets a 42 pixel high canvas.
    EXPECT_EQ(Room().GetDisplayRaster()->GetSize(), glm::ivec3(64, 42, 1));

    // A card shared in a connected session travels as a 640 x 360 PNG.
    if (!LvTest::EnterNetworkNamespace().empty())
        return;
    LvTest::ProtocolBot room;
    ASSERT_TRUE(room.SeatClient(Client(), 1));
    Manager().SetDisplayImage("supplemental/Cards/c.lvc");
    TaskManager::GetInstance().WaitUntilIdle();
    ASSERT_TRUE(Relay(room, "c.lvc"));
    Client().GetSupplementalImage(name, bytes);
    EXPECT_EQ(name, "c.lvc");
    const std::string shared = bytes.ReadWholeFile();
    ASSERT_GT(shared.size(), 24u);
    // A PNG opens with 8 signature bytes and a 4 byte chunk length, which puts "IHDR" at 12 and
    // the big-endian width and height at 16 and 20: 0x0280 is 640 and 0x0168 is 360. The explicit
    // length of 12 is needed because the text contains zero bytes.
    EXPECT_EQ(shared.substr(12, 12), std::string("IHDR\x00\x00\x02\x80\x00\x00\x01\x68", 12));

    // Items outside the library are refused.
    Manager().SetDisplayImage("supplemental/../narrationLibrary.json");
    EXPECT_EQ(Manager().GetDisplayImageName(), "c.lvc");
    Client().Disconnect();
    Client().Deinit();
}

// The sharing tasks publish from workers while the frame reads the shared item and the
// front end edits the library: run under TSan, this must stay clean.
TEST_F(SupplementalFileManagerTest, SharingBesideTheFrameAndFrontEndEdits)
{
    for (int i = 0; i < 3; ++i)
        Picture("supplemental/s" + std::to_string(i) + ".png", 16, 16, uint8_t(i));
    Start();
    // Sets the state by hand, with no room behind it, so that each display call takes the
    // connected path and starts a sharing task.
    Client().SetState(MultiplayerClient::STATE_CONNECTED);
    SupplementalLibrary& library = *m_core->GetSupplementalLibrary();
    // Moves one file round the three numbers and resets the active list while the main thread
    // shares and updates, so edits of the library overlap with its reads.
    std::thread frontEnd([&library] {
        for (int i = 0; i < 20; ++i)
        {
            library.UpdateIndex(i % 3, (i + 1) % 3, "supplemental/s0.png");
            library.SetActiveFilesList("");
        }
    });
    for (int i = 0; i < 30; ++i)
    {
        Manager().SetDisplayImage("supplemental/s" + std::to_string(i % 3) + ".png");
        Manager().Update(0.0f);
    }
    // Joined before anything else is checked, as the thread holds a reference to the Core's
    // library.
    frontEnd.join();
    // The last publication must be in before the last update. Otherwise the manager could show one
    // item while the client already holds the next. The names are compared with each other, so the
    // test does not depend on which picture came last.
    TaskManager::GetInstance().WaitUntilIdle();
    Manager().Update(0.0f);
    EXPECT_EQ(Manager().GetDisplayImageName(), SharedName());
}

} // namespace
