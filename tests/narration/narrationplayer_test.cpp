// The narration player in a real engine on the headless GL context: the countdown and a
// recording made through the real multiplayer client, saved into the library; playback into
// the shared world state compared with the stream applied item by item; pause, trim, re-dub,
// play-all; the take kept apart while another narration plays; damaged streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/narrationlibrary.h"
#include "foundation/voxels/raster.h"
#include "generated/csharpcallback.h"
#include "hud/hud.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationfile.h"
#include "narration/narrationplayer.h"
#include "narrationtesting.h"
#include "netnamespace.h"
#include "protocolbot.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/dronecamera.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbserialise.h"
#include "scopedenv.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using WS = StateSync::WorldState;
using WSBlock = StateSync::WorldState::StateBlock;

namespace
{

using LvTest::Bytes;

// A state item: the u32 type and the value's bytes.
std::string Item(uint32_t type, const std::string& value)
{
    return Bytes(type) + value;
}
std::string Skybox(int32_t id)
{
    return Item(225, Bytes(id));
}
std::string Timepoint(int32_t frame)
{
    return Item(244, Bytes(frame));
}
// A voice item of one block whose samples are all value.
std::string Voice(double time, uint8_t value)
{
    return Item(NarrationPlayer::AUDIO_ITEM_TYPE, Bytes(int32_t(0)) + Bytes(time) +
                                                      Bytes(int32_t(NarrationPlayer::AUDIO_BLOCK_BYTES)) +
                                                      std::string(NarrationPlayer::AUDIO_BLOCK_BYTES, char(value)));
}
std::string Record(double time, const std::string& items)
{
    return Bytes(time) + Bytes(uint32_t(items.size())) + items;
}

struct ParsedRecord
{
    double time;
    std::string items;
};

// Splits a stream into its records (expects a well-formed stream).
std::vector<ParsedRecord> Records(const std::string& stream)
{
    std::vector<ParsedRecord> records;
    size_t at = 0;
    while (at + 12 <= stream.size())
    {
        ParsedRecord record;
        uint32_t size = 0;
        std::memcpy(&record.time, stream.data() + at, 8);
        std::memcpy(&size, stream.data() + at + 8, 4);
        EXPECT_LE(at + 12 + size, stream.size());
        record.items = stream.substr(at + 12, size);
        records.push_back(record);
        at += 12 + size;
    }
    EXPECT_EQ(at, stream.size());
    return records;
}

} // namespace

class NarrationPlayerTest : public LvTest::EngineCoreTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineCoreTest::SetUp();
        if (IsSkipped())
            return;
        Player().SetNarrationStopCallback(&m_stops);
        Player().SetNarrationPlayCallback(&m_plays);
    }
    WS& World() { return *m_core->GetWorldState(); }
    NarrationLibrary& Library() { return *m_core->GetNarrationLibrary(); }
    void Store(const std::string& name, const std::string& stream, int32_t seconds = 1)
    {
        SB::FileHandle recording = NewMemoryFileHandle();
        recording.Write(stream.data(), stream.size());
        ASSERT_EQ(Library().CreateNarrationFile(1, name, recording, seconds, {}, {}, NewMemoryFileHandle()),
                  fs::path("narration") / (name + ".lvn"));
    }
    std::string StoredStream(const std::string& name)
    {
        return Player().ReadNarrationFile(name).narration.recording.ReadWholeFile();
    }
    // Plays until playback ends (bounded); returns the frames taken.
    int PlayOut(float dt)
    {
        int frames = 0;
        while (Player().IsInPlayback() && frames < 10000)
        {
            Frame(dt);
            ++frames;
        }
        return frames;
    }

    LvTest::CountingCallback m_stops;
    LvTest::CountingCallback m_plays;
};

TEST_F(NarrationPlayerTest, CountdownRecordsThroughTheClientAndSavesUnderAFreeName)
{
    Player().RecordWithCountdown("Talk");
    Player().RecordWithCountdown("Other"); // a running countdown keeps its name
    std::vector<std::string> shown;
    int frames = 0;
    while (Player().GetState() == NarrationPlayer::STATE_IDLE && frames < 100)
    {
        Frame(0.25f);
        ++frames;
        const std::string text = m_core->GetHUD()->GetLastMessageText();
        if (shown.empty() || shown.back() != text)
            shown.push_back(text);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{" 3 ", " 2 ", " 1 "}));
    EXPECT_EQ(frames, 12); // 3 s at 0.25 s per frame
    ASSERT_EQ(Player().GetState(), NarrationPlayer::STATE_RECORDING);
    EXPECT_EQ(Client().GetState(), MultiplayerClient::STATE_RECORDING);
    EXPECT_EQ(Player().GetCurrentRecordingName(), "Talk");
    EXPECT_TRUE(Player().InterfacesShouldHide());

    // Scripted changes and one voice block per frame.
    std::vector<int16_t> samples(1354, 1200);
    for (int frame = 0; frame < 20; ++frame)
    {
        if (frame == 5)
            Client().UpdateSkyboxID(2);
        if (frame == 10)
            Client().UpdateIsRoomOn(true);
        Client().UpdateAudioBuffer(samples.data(), 2708, Client().GetTime());
        Frame(0.1f);
    }
    // Only a pending take can be saved or deleted.
    EXPECT_FALSE(Player().SaveRecording());
    EXPECT_FALSE(Player().DiscardRecording());
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_RECORDING);
    ASSERT_TRUE(Player().StopRecording());
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_TAKE_PENDING);
    EXPECT_EQ(m_core->GetHUD()->GetLastMessageText(), "Select \"Save\" or \"Delete\"");
    EXPECT_EQ(Player().GetRecordedDuration(), 2);
    const std::string stream = Player().GetRecording().ReadWholeFile();
    ASSERT_TRUE(Player().SaveRecording());
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE);
    EXPECT_EQ(StoredStream("Talk"), stream);

    const std::vector<ParsedRecord> records = Records(stream);
    ASSERT_GE(records.size(), 21u);
    size_t voiceRecords = 0;
    for (size_t i = 1; i < records.size(); ++i)
    {
        EXPECT_GE(records[i].time, records[i - 1].time);
        voiceRecords += records[i].items.size() == NarrationPlayer::AUDIO_RECORD_SIZE ? 1 : 0;
    }
    EXPECT_EQ(voiceRecords, 20u);
    // The first records (the scene's small items leave with the client's next frame) carry
    // the scene: the "no project" mark among them.
    std::string first;
    for (size_t i = 0; i < 4; ++i)
        first += records[i].items;
    EXPECT_NE(first.find(std::string("\x01\x00\x00\x00\n", 5)), std::string::npos);

    // A second take under the same name is stored as "Talk2".
    Player().RecordWithCountdown("Talk");
    for (int frame = 0; frame < 20 && Player().GetState() == NarrationPlayer::STATE_IDLE; ++frame)
        Frame(0.25f);
    ASSERT_TRUE(Player().StopRecording());
    ASSERT_TRUE(Player().SaveRecording());
    EXPECT_TRUE(Library().HasFile("Talk2.lvn"));
}

TEST_F(NarrationPlayerTest, ThumbnailIsStoredUpright)
{
    Player().RecordWithCountdown("Pic");
    for (int frame = 0; frame < 20 && Player().GetState() == NarrationPlayer::STATE_IDLE; ++frame)
        Frame(0.25f);
    // A 160 x 90 frame, bottom row first, whose rows count up.
    Raster frame = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(160, 90, 1));
    for (int y = 0; y < 90; ++y)
        std::memset(frame.GetData() + uint64_t(y) * frame.GetScanLineSizeAligned(), y, 160 * 3);
    Player().OnThumbnailCaptured(frame);
    ASSERT_TRUE(Player().StopRecording());
    ASSERT_TRUE(Player().SaveRecording());
    Raster stored;
    NarrationFile file = Player().ReadNarrationFile("Pic");
    SB::Deserialise(file.preview, stored);
    ASSERT_EQ(stored.GetSize(), glm::ivec3(160, 90, 1));
    EXPECT_EQ(stored.GetData()[0], 89);
    EXPECT_EQ(stored.GetData()[89 * stored.GetScanLineSizeAligned()], 0);
}

// The world state a played narration leaves equals the stream applied item by item through
// the state processors, and each item is applied once its time has come.
TEST_F(NarrationPlayerTest, PlaybackAppliesEachRecordWhenItsTimeComes)
{
    const std::string stream = Record(0.0, Skybox(1) + Timepoint(3)) + Record(0.5, Voice(0.5, 7)) +
                               Record(1.0, Skybox(4)) + Record(2.0, Timepoint(9));
    Store("Walk", stream);
    World().SetBlockValue<int32_t>(WSBlock::SKYBOX_ID, 77); // the played scene starts clean
    ASSERT_TRUE(Player().Play("Walk"));
    EXPECT_EQ(m_plays.calls, 1);
    WS fresh;
    fresh.Reset();
    EXPECT_EQ(World().GetBlockValue<int32_t>(WSBlock::SKYBOX_ID), fresh.GetBlockValue<int32_t>(WSBlock::SKYBOX_ID));
    struct Step
    {
        float afterSeconds;
        int32_t skybox;
        int32_t frame;
    };
    float clock = 0.0f;
    for (const Step& step : std::vector<Step>{{0.1f, 1, 3}, {0.9f, 1, 3}, {1.2f, 4, 3}, {1.9f, 4, 3}, {2.1f, 4, 9}})
    {
        while (clock + 0.05f < step.afterSeconds)
        {
            Frame(0.1f);
            clock += 0.1f;
        }
        SCOPED_TRACE(step.afterSeconds);
        EXPECT_EQ(World().GetBlockValue<int32_t>(WSBlock::SKYBOX_ID), step.skybox);
        EXPECT_EQ(World().GetBlockValue<int32_t>(WSBlock::TIMEPOINT_ID), step.frame);
    }
    EXPECT_EQ(World().GetAudioBlock()[0], 7);
    PlayOut(0.1f);
    EXPECT_EQ(m_stops.calls, 1);

    WS reference;
    reference.Reset();
    for (const ParsedRecord& record : Records(stream))
    {
        SB::FileHandle items = WS::ViewOf(record.items.data(), record.items.size());
        while (items.Tell() < items.GetSize())
            ASSERT_TRUE(StateProcessorRegister::ProcessState(&reference, items, false));
    }
    EXPECT_EQ(std::memcmp(reference.GetStateBlock(), World().GetStateBlock(), WSBlock::SIZE), 0);
}

TEST_F(NarrationPlayerTest, PauseFreezesTheClockAndTrimKeepsWhatWasPlayed)
{
    std::string stream;
    for (int i = 0; i <= 40; ++i)
        stream += Record(0.5 * i, Timepoint(i));
    Store("Long", stream, 20);
    ASSERT_TRUE(Player().Play("Long"));
    while (Player().GetElapsedSeconds() < 12.65)
        Frame(0.1f);
    ASSERT_TRUE(Player().PausePlaying());
    const double paused = Player().GetElapsedSeconds();
    for (int frame = 0; frame < 10; ++frame)
        Frame(0.1f);
    EXPECT_EQ(Player().GetElapsedSeconds(), paused);
    EXPECT_EQ(World().GetBlockValue<int32_t>(WSBlock::TIMEPOINT_ID), 25); // the record due at 12.5 s
    ASSERT_TRUE(Player().TrimRemaining());
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE);
    const NarrationFile trimmed = Player().ReadNarrationFile("Long");
    EXPECT_EQ(trimmed.narration.narrationDurationSeconds, 12);
    const std::vector<ParsedRecord> kept = Records(trimmed.narration.recording.ReadWholeFile());
    ASSERT_EQ(kept.size(), 26u);
    EXPECT_EQ(kept.back().time, 12.5);
    EXPECT_EQ(trimmed.narration.recording.ReadWholeFile(), stream.substr(0, 26 * (12 + 8)));
}

TEST_F(NarrationPlayerTest, RedubReplacesOnlyTheVoiceRecords)
{
    const std::string stream = Record(0.0, Skybox(1)) + Record(0.2, Voice(0.2, 5)) + Record(0.4, Timepoint(2)) +
                               Record(0.6, Voice(0.6, 5)) + Record(0.8, Skybox(3));
    Store("Dub", stream);
    Player().SetIsRedubbingAudio(true);
    ASSERT_TRUE(Player().Play("Dub"));
    const std::string block(NarrationPlayer::AUDIO_BLOCK_BYTES, char(9));
    double micTime = 0.0;
    while (Player().GetState() != NarrationPlayer::STATE_IDLE)
    {
        micTime += 0.1;
        Player().UpdateAudioBuffer(reinterpret_cast<const uint8_t*>(block.data()), block.size(), micTime);
        Frame(0.1f);
    }
    const std::vector<ParsedRecord> redubbed = Records(StoredStream("Dub"));
    std::vector<std::string> others;
    size_t voices = 0;
    for (const ParsedRecord& record : redubbed)
    {
        if (record.items.size() == NarrationPlayer::AUDIO_RECORD_SIZE)
        {
            ++voices;
            EXPECT_EQ(record.items, Voice(record.time, 9));
            continue;
        }
        others.push_back(Record(record.time, record.items));
    }
    EXPECT_GT(voices, 0u);
    EXPECT_EQ(others, (std::vector<std::string>{Record(0.0, Skybox(1)), Record(0.4, Timepoint(2)),
                                                Record(0.8, Skybox(3))}));
}

TEST_F(NarrationPlayerTest, PlayAllChainsTheLibraryAndStopsAfterTheLast)
{
    Store("B", Record(0.0, Timepoint(2)));
    Store("A", Record(0.0, Timepoint(1)));
    const std::vector<std::string> names = Player().GetRecordingNames();
    ASSERT_EQ(names.size(), 2u);
    ASSERT_TRUE(Player().Play(names[0]));
    Player().SetIsPlayingAll(true);
    std::vector<std::string> played{Player().GetPlayingNarrationName()};
    while (Player().GetState() != NarrationPlayer::STATE_IDLE && played.size() < 10)
    {
        Frame(0.1f);
        if (!Player().GetPlayingNarrationName().empty() && Player().GetPlayingNarrationName() != played.back())
            played.push_back(Player().GetPlayingNarrationName());
    }
    EXPECT_EQ(played, names);
    EXPECT_FALSE(Player().GetIsPlayingAll());
}

// A take pending when another narration plays is pending again when that playback stops.
TEST_F(NarrationPlayerTest, PendingTakeSurvivesAPlayback)
{
    Store("Other", Record(0.0, Timepoint(1)));
    Player().RecordWithCountdown("Mine");
    for (int frame = 0; frame < 20 && Player().GetState() == NarrationPlayer::STATE_IDLE; ++frame)
        Frame(0.25f);
    Frame(0.1f);
    ASSERT_TRUE(Player().StopRecording());
    const std::string take = Player().GetRecording().ReadWholeFile();
    ASSERT_TRUE(Player().Play("Other"));
    PlayOut(0.1f);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_TAKE_PENDING);
    EXPECT_EQ(Player().GetCurrentRecordingName(), "Mine");
    ASSERT_TRUE(Player().SaveRecording());
    EXPECT_EQ(StoredStream("Mine"), take);
}

TEST_F(NarrationPlayerTest, DamagedStreamsNeitherCrashNorHang)
{
    LvTest::ScopedLogCapture log;
    // An item of unknown type ends its record; the next record still plays.
    Store("Unknown", Record(0.0, Item(9999, "junk") + Skybox(5)) + Record(0.1, Timepoint(6)));
    ASSERT_TRUE(Player().Play("Unknown"));
    EXPECT_LT(PlayOut(0.1f), 10);
    EXPECT_EQ(World().GetBlockValue<int32_t>(WSBlock::TIMEPOINT_ID), 6);
    EXPECT_NE(World().GetBlockValue<int32_t>(WSBlock::SKYBOX_ID), 5);
    EXPECT_NE(log.Text().find("unknown type 9999"), std::string::npos);
    EXPECT_EQ(m_dialogs->AssertionCount(), 0u);

    // A record whose size passes the end is found before anything plays: the file is refused.
    Store("Cut", Record(0.0, Timepoint(1)) + Bytes(0.5) + Bytes(uint32_t(1000)) + "abc");
    EXPECT_FALSE(Player().Play("Cut"));
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE);
    EXPECT_NE(log.Text().find("holds 1000 bytes, more than the 3 left in the stream"), std::string::npos);

    // An empty stream is not found; a name that is no file name is refused.
    Store("Empty", "");
    for (const char* name : {"Empty", "Missing", "../Cut", "a/b"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Player().Play(name));
        EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE);
    }
}

// A stream that would leave playback waiting for good, or reading past a record, is refused
// whole before anything of it is applied, with the file's path (or the slide's name) in the
// log: a time that is no number or never comes, a size off by one, a stream cut in a record.
TEST_F(NarrationPlayerTest, StreamsThatCouldNeverEndAreRefusedWhole)
{
    LvTest::ScopedLogCapture log;
    const std::string first = Record(0.0, Timepoint(1));
    const std::string second = Record(0.5, Timepoint(2));
    struct Case
    {
        const char* name;
        std::string stream;
        const char* fault;
    };
    const std::vector<Case> cases = {
        {"NaN", first + Record(std::nan(""), Timepoint(2)), "has no finite time"},
        {"Infinite", first + Record(HUGE_VAL, Timepoint(2)), "has no finite time"},
        {"Late", first + Record(1e300, Timepoint(2)), "after the declared duration of 1 s"},
        {"SizeOffByOne", Bytes(0.0) + Bytes(uint32_t(9)) + Timepoint(1) + second, "record 1 at byte 21"},
        {"CutInRecord", first + second.substr(0, 10), "record 1 at byte 20 is cut short"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Store(c.name, c.stream);
        World().SetBlockValue<int32_t>(WSBlock::TIMEPOINT_ID, 77);
        EXPECT_FALSE(Player().Play(c.name));
        EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE);
        EXPECT_EQ(World().GetBlockValue<int32_t>(WSBlock::TIMEPOINT_ID), 77); // nothing applied
        const fs::path path = SB::FileSystem::GetAbsolutePath(fs::path("narration") / (std::string(c.name) + ".lvn"),
                                                              SB::Location::ProgramData);
        const std::string refusal = "Refused narration file '" + path.string() + "': ";
        const size_t at = log.Text().find(refusal);
        ASSERT_NE(at, std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find(c.fault, at), std::string::npos) << log.Text();

        PresentationFile::Narration slide;
        slide.narrationName = c.name;
        slide.narrationDurationSeconds = 1;
        slide.narrationRecording.Write(c.stream.data(), c.stream.size());
        EXPECT_FALSE(Player().PlayPresentation(slide));
        EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE);
        EXPECT_NE(log.Text().find("Refused presentation narration '" + std::string(c.name) + "'"), std::string::npos);
    }

    // Playing all: a damaged narration after a sound one ends the run instead of playing it.
    Store("A", first);
    Store("B", first + Record(std::nan(""), Timepoint(2)));
    const std::vector<std::string> names = Player().GetRecordingNames();
    const auto a = std::find(names.begin(), names.end(), "A");
    ASSERT_TRUE(a != names.end() && a + 1 != names.end() && *(a + 1) == "B") << ::testing::PrintToString(names);
    ASSERT_TRUE(Player().Play("A"));
    Player().SetIsPlayingAll(true);
    EXPECT_LT(PlayOut(0.1f), 10);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE);
    EXPECT_EQ(World().GetBlockValue<int32_t>(WSBlock::TIMEPOINT_ID), 1);
    EXPECT_NE(log.Text().find("B.lvn': record 1 at byte 20 has no finite time"), std::string::npos) << log.Text();
}

// Operations in the wrong state are refused and change nothing.
TEST_F(NarrationPlayerTest, WrongStatesAreRefused)
{
    Store("N", Record(0.0, Timepoint(1)) + Record(5.0, Timepoint(2)), 5);
    struct Case
    {
        int32_t state;
        bool (NarrationPlayer::*operation)();
        bool allowed;
    };
    const std::vector<Case> cases = {
        {0, &NarrationPlayer::StopRecording, false},  {0, &NarrationPlayer::SaveRecording, false},
        {0, &NarrationPlayer::DiscardRecording, false}, {0, &NarrationPlayer::PausePlaying, false},
        {0, &NarrationPlayer::ResumePlaying, false},  {0, &NarrationPlayer::StopPlaying, false},
        {0, &NarrationPlayer::TrimRemaining, false},  {2, &NarrationPlayer::TrimRemaining, false},
        {2, &NarrationPlayer::SaveRecording, false},  {2, &NarrationPlayer::StartRecording, false},
        {2, &NarrationPlayer::PausePlaying, true},    {3, &NarrationPlayer::ResumePlaying, true},
        {3, &NarrationPlayer::StopPlaying, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        if (c.state >= 2)
        {
            ASSERT_TRUE(Player().Play("N"));
            if (c.state == 3)
            {
                ASSERT_TRUE(Player().PausePlaying());
            }
        }
        EXPECT_EQ((Player().*c.operation)(), c.allowed);
        if (!c.allowed)
        {
            EXPECT_EQ(Player().GetState(), c.state);
        }
        if (Player().IsInPlayback())
            Player().StopPlaying();
    }
    ASSERT_TRUE(Player().Play("N"));
    EXPECT_FALSE(Player().Play("N")); // playing already
    Player().RecordWithCountdown("x/y");
    EXPECT_EQ(Player().GetCountdown(), 0.0f);
}

// Restore mode: the recording's first state is applied, the viewer stands where the recorded
// head stood, the studio camera takes the recorded viewer's place (a third-person take), the
// recorded tools are selected, and playback stops by itself.
TEST_F(NarrationPlayerTest, RestoreStatePlacesTheViewerAndStops)
{
    glm::mat4 head(1.0f);
    head[3] = glm::vec4(1.0f, 2.0f, 3.0f, 1.0f);
    std::string headItem = Bytes(uint32_t(204)) + Bytes(uint32_t(0));
    for (int i = 0; i < 16; ++i)
        headItem += Bytes(head[i / 4][i % 4]);
    const std::string viewer = Item(233, Bytes(5.0f) + Bytes(6.0f) + Bytes(7.0f));
    const std::string text = [](const std::string& t) { return Bytes(int32_t(t.size())) + t; }("\n");
    const std::string tools = Item(504, Bytes(uint32_t(0)) + Bytes(int32_t(7)) + "Pointer" + Bytes(int32_t(5)) + "Ruler");
    Store("Saved", Record(0.0, Item(500, text) + headItem + viewer + tools) + Record(1.0, Timepoint(4)));
    ASSERT_TRUE(Player().RestoreState("Saved"));
    for (int frame = 0; frame < 5 && Player().IsInPlayback(); ++frame)
        Frame(0.1f);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE);
    EXPECT_EQ(m_stops.calls, 1);
    EXPECT_FALSE(Player().GetIsRestoringState()); // no project recorded, none open
    EXPECT_EQ(m_core->GetVRWorldTransform()->GetPosition(), glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_TRUE(m_core->GetDroneCamera()->GetIsDroneEnabled());
    EXPECT_EQ(m_core->GetDroneCamera()->GetDronePosition(), glm::vec3(5.0f, 6.0f, 7.0f));
    EXPECT_EQ(m_core->GetMenuStateMachine()->GetSelectedTool(true), "Ruler");
    EXPECT_EQ(m_core->GetMenuStateMachine()->GetSelectedTool(false), "Pointer");
    EXPECT_NE(World().GetBlockValue<int32_t>(WSBlock::TIMEPOINT_ID), 4); // nothing after the first state
}

// In a room the records are not applied locally: they reach the peers as update datagrams,
// a record too large for one datagram as a group of fragments.
TEST_F(NarrationPlayerTest, ConnectedPlaybackSendsTheRecordsToTheRoom)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::ProtocolBot room;
    ASSERT_TRUE(room.SeatClient(Client(), 1));
    Store("Shared", Record(0.0, Timepoint(8)) + Record(0.1, Voice(0.1, 3)));
    const int32_t before = World().GetBlockValue<int32_t>(WSBlock::TIMEPOINT_ID);
    ASSERT_TRUE(Player().Play("Shared"));
    // The room echoes the presenter's narration state, which every player follows.
    World().SetBlockValue<uint8_t>(WSBlock::NARRATION_STATE, NarrationPlayer::STATE_PLAYING);
    std::string payloads;
    size_t fragments = 0;
    for (int frame = 0; frame < 20; ++frame)
    {
        Frame(0.1f);
        for (const LvTest::ProtocolBot::Datagram& datagram : room.ReceiveAll(20))
        {
            if (datagram.header.type != Network::StateUpdate)
                continue;
            payloads += datagram.Payload();
            fragments += datagram.header.groupSize > 1 ? 1 : 0;
        }
    }
    EXPECT_NE(payloads.find(Timepoint(8)), std::string::npos);
    EXPECT_GE(fragments, 2u);
    EXPECT_EQ(World().GetBlockValue<int32_t>(WSBlock::TIMEPOINT_ID), before);
    EXPECT_GE(Player().GetRecordsApplied(), 2u);
}

// While a narration plays back the scene is the narration's: a user's own change (here a
// palette switch) stays out of the room until playback stops.
TEST_F(NarrationPlayerTest, TheUsersOwnChangesStayOutOfTheRoomWhileANarrationPlays)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::ProtocolBot room;
    ASSERT_TRUE(room.SeatClient(Client(), 1));
    Store("Long", Record(0.0, Timepoint(8)) + Record(60.0, Timepoint(9)), 60);
    const auto palettesSent = [&](int palette)
    {
        Client().UpdateColorPalette(palette);
        std::string payloads;
        for (int frame = 0; frame < 5; ++frame)
        {
            Frame(0.1f);
            for (const LvTest::ProtocolBot::Datagram& datagram : room.ReceiveAll(20))
                if (datagram.header.type == Network::StateUpdate)
                    payloads += datagram.Payload();
        }
        return payloads.find(Item(212, Bytes(int32_t(palette)))) != std::string::npos;
    };
    EXPECT_TRUE(palettesSent(3));
    ASSERT_TRUE(Player().Play("Long"));
    EXPECT_TRUE(Client().GetIsNarrationPlaying());
    EXPECT_FALSE(palettesSent(4));
    ASSERT_TRUE(Player().StopPlaying());
    EXPECT_FALSE(Client().GetIsNarrationPlaying());
    EXPECT_TRUE(palettesSent(5));
}

// A slide's name comes from its presentation: trimming or re-dubbing it would rewrite the
// library narration that happens to share the name, so both are refused for slides.
TEST_F(NarrationPlayerTest, SlidesAreNeitherTrimmedNorRedubbed)
{
    const std::string library = Record(0.0, Timepoint(1)) + Record(9.0, Timepoint(2));
    Store("Same", library, 9);
    PresentationFile::Narration slide;
    slide.narrationName = "Same";
    slide.narrationDurationSeconds = 9;
    const std::string other = Record(0.0, Timepoint(5)) + Record(0.2, Voice(0.2, 1)) + Record(9.0, Timepoint(6));
    slide.narrationRecording.Write(other.data(), other.size());
    for (bool redub : {false, true})
    {
        SCOPED_TRACE(redub);
        Player().SetIsRedubbingAudio(redub);
        ASSERT_TRUE(Player().PlayPresentation(slide));
        for (int frame = 0; frame < 30; ++frame) // through the fade-in and the first records
            Frame(0.1f);
        ASSERT_TRUE(Player().PausePlaying());
        if (!redub)
        {
            EXPECT_FALSE(Player().TrimRemaining());
        }
        ASSERT_TRUE(Player().StopPlaying());
        EXPECT_EQ(StoredStream("Same"), library);
    }
}
