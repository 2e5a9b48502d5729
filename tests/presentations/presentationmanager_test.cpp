// The presentation manager in a real engine on the headless GL context: slides played in
// order through the narration player with both fades, the next-slide table, the build check,
// missing projects, durations, refused slide indices and damaged files; the presentation's
// video named after its title.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture/capturemanager.h"
#include "capture/keyframecapturereceiver.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "capture/saveimage.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/supplementalfilemanager.h"
#include "datalibraries/supplementallibrary.h"
#include "foundation/voxels/raster.h"
#include "narrationtesting.h"
#include "generated/csharpcallback.h"
#include "hud/hud.h"
#include "keyframes/keyframemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationfile.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationfile.h"
#include "presentations/presentationmanager.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "scopedenv.h"
#include "statesync/worldstate.h"
#include "testsupport.h"
#include "vrwidgets/roommanager.h"

namespace fs = std::filesystem;
using WSBlock = StateSync::WorldState::StateBlock;

namespace
{

using LvTest::Bytes;

// A record at time holding one timepoint item (type 244) of value frame.
std::string TimepointRecord(double time, int32_t frame)
{
    // The size field counts what follows it, the 4-byte type and the 4-byte value, hence 8. With
    // the 8-byte time and the size field itself a record takes 20 bytes.
    return Bytes(time) + Bytes(uint32_t(8)) + Bytes(uint32_t(244)) + Bytes(frame);
}

PresentationFile::Narration Slide(const std::string& name, int32_t seconds, const std::string& stream)
{
    PresentationFile::Narration slide;
    slide.narrationName = name;
    slide.narrationDurationSeconds = seconds;
    slide.narrationRecording.Write(stream.data(), stream.size());
    return slide;
}

} // namespace

class PresentationManagerTest : public LvTest::EngineCoreTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineCoreTest::SetUp();
        // A skip in the base SetUp returns from that function only, so without this check the
        // lines below would go on to use an engine that may not have been set up.
        if (IsSkipped())
            return;
        // The manager is handed the addresses of these counters, which is why they are members of
        // the fixture and not locals of SetUp.
        Manager().SetPlayPresentationCallback(&m_plays);
        Manager().SetStopPresentationCallback(&m_stops);
        Manager().SetUpdateHighlightedNarrationCallback(&m_highlights);
    }
    // Three slides "s0", "s1", "s2" of 3, 4 and 5 s; slide i sets the timepoint to 10 i and,
    // at 2.5 s, to 10 i + 1.
    void SaveThreeSlides(const std::string& title, uint32_t minBuild = 1,
                         const std::vector<PresentationFile::NarrationProject>& projects = {})
    {
        std::vector<PresentationFile::Narration> slides;
        for (int i = 0; i < 3; ++i)
            slides.push_back(Slide("s" + std::to_string(i), 3 + i,
                                   TimepointRecord(0.0, 10 * i) + TimepointRecord(2.5, 10 * i + 1)));
        // A failed assertion leaves just this helper, and the calling test runs on; a failure here
        // therefore explains later ones in the same test.
        ASSERT_TRUE(m_core->GetPresentationLibrary()->CreatePresentationFile(title, "Ann", "", int32_t(minBuild), projects,
                                                                             {}, slides));
    }

    LvTest::CountingCallback m_plays;
    LvTest::CountingCallback m_stops;
    LvTest::CountingCallback m_highlights;
};

TEST_F(PresentationManagerTest, SlidesPlayInOrderWithBothFades)
{
    SaveThreeSlides("Talk");
    ASSERT_TRUE(Manager().PlayPresentation("Talk"));
    LvTest::CountingCallback progress;
    m_core->GetRoom()->SetProgressBarCallback(&progress);
    EXPECT_EQ(Manager().GetState(), PresentationManager::STATE_PLAYING);
    EXPECT_EQ(m_plays.calls, 1);
    EXPECT_EQ(Manager().GetCurrentPresentationFilePath(), fs::path("presentation") / "Talk.lvp");

    std::vector<std::string> played;
    std::vector<float> firstSlideAlphas;
    // The limit of 2000 frames, 200 s of play for a 12 s presentation, turns a slide that never
    // ends into a failed check instead of an endless loop.
    for (int frame = 0; frame < 2000 && Manager().GetState() == PresentationManager::STATE_PLAYING; ++frame)
    {
        // Read before the frame is stepped, so that the slide started by PlayPresentation is noted
        // first. A name is added when it differs from the last one, which gives one entry per
        // slide.
        const std::string name = Player().GetPlayingNarrationName();
        if (!name.empty() && (played.empty() || played.back() != name))
            played.push_back(name);
        Frame(0.1f);
        // Asks for the name again after the step, because the frame may have moved on to the next
        // slide, whose fade must not be mixed into this list.
        if (played.size() == 1 && Player().GetPlayingNarrationName() == "s0")
            firstSlideAlphas.push_back(m_core->GetHUD()->GetLastViewFrameAlpha());
    }
    EXPECT_EQ(played, (std::vector<std::string>{"s0", "s1", "s2"}));
    EXPECT_EQ(Manager().GetState(), PresentationManager::STATE_IDLE);
    EXPECT_EQ(Manager().GetCurrentNarrationsSize(), 0);
    EXPECT_EQ(m_stops.calls, 0); // the end of the last slide is no stop
    EXPECT_EQ(m_highlights.calls, 3);
    // The last value the last slide sets, 10 * 2 + 1; it stays in the world state after the
    // presentation has ended.
    EXPECT_EQ(m_core->GetWorldState()->GetBlockValue<int32_t>(WSBlock::TIMEPOINT_ID), 21);
    // Every slide's time is added once it ends: about 2 s of fade-out overlap plus 2.5 s.
    EXPECT_NEAR(Manager().GetElapsedSeconds(), 3 * 2.6f, 0.35f);

    // Fade-in: the frame closes over 1 s and stays closed; fade-out: it stays, then opens.
    ASSERT_GE(firstSlideAlphas.size(), 40u);
    // The first sample is taken after one step of 0.1 s, a tenth of the 1 s fade.
    EXPECT_NEAR(firstSlideAlphas.front(), 0.1f, 1e-4f);
    for (size_t i = 1; i < 20; ++i)
        EXPECT_GE(firstSlideAlphas[i], firstSlideAlphas[i - 1]);
    // Sample 15 follows 16 steps, 1.6 s in, well after the fade-in is complete.
    EXPECT_FLOAT_EQ(firstSlideAlphas[15], 1.0f);
    // Sample 38 follows 39 steps, about 3.9 s in, when the frame is almost open again.
    EXPECT_NEAR(firstSlideAlphas[38], 0.15f, 0.06f);
    EXPECT_LT(firstSlideAlphas.back(), 0.05f);
}

TEST_F(PresentationManagerTest, NextSlideFollowsSetNarrationIndex)
{
    SaveThreeSlides("Talk");
    struct Case
    {
        int32_t index;
        std::vector<std::string> after; // the slides played after slide 0
    };
    // Index 1 goes on as usual, 2 skips "s1", -1 ends the presentation after slide 0, and 3, one
    // past the last slide, starts again at "s0" and then runs to the end.
    const std::vector<Case> cases = {{1, {"s1", "s2"}}, {2, {"s2"}}, {-1, {}}, {3, {"s0", "s1", "s2"}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        ASSERT_TRUE(Manager().PlayPresentation("Talk"));
        Manager().SetNarrationIndex(c.index);
        std::vector<std::string> played;
        // Taken after the new index is requested, so a slide is noted only when the index changes
        // from here on.
        int32_t lastIndex = Manager().GetNarrationIndex();
        for (int frame = 0; frame < 3000 && Manager().GetState() == PresentationManager::STATE_PLAYING; ++frame)
        {
            Frame(0.1f);
            const int32_t index = Manager().GetNarrationIndex();
            // Values outside 0 to 2, such as the -1 and 3 of the table, name no slide and are left
            // out of the list.
            if (index != lastIndex && index >= 0 && index < 3)
                played.push_back("s" + std::to_string(index));
            lastIndex = index;
        }
        EXPECT_EQ(played, c.after);
        Manager().StopPlaying();
        // The narration player has a playback state of its own; it is stopped as well so that the
        // next case starts from an idle player.
        if (Player().IsInPlayback())
            Player().StopPlaying();
    }
    // One stop for each explicit StopPlaying call above. It counts although the loop has already
    // seen the presentation leave the playing state, and the natural end adds none.
    EXPECT_EQ(m_stops.calls, int(cases.size()));
}

TEST_F(PresentationManagerTest, RefusedRequestsLeaveThePlayerIdle)
{
    SaveThreeSlides("Talk");
    SaveThreeSlides("New", 5000);
    // One below what "New" asks for, the nearest build that must be refused; "Talk" asks for build
    // 1 and passes.
    m_core->SetBuildNumber(4999);
    LvTest::ScopedLogCapture log;

    EXPECT_FALSE(Manager().PlayPresentation("New"));
    EXPECT_EQ(m_core->GetHUD()->GetLastWarningText(), "Update Required");
    EXPECT_EQ(m_plays.calls, 0);
    // The refused presentation is still the current one, so its header and path can be read after
    // the failure.
    EXPECT_EQ(Manager().GetCurrentPresentation().header.minBuildNumber, 5000u);
    EXPECT_EQ(Manager().GetCurrentPresentationFilePath(), fs::path("presentation") / "New.lvp");

    EXPECT_FALSE(Manager().PlayPresentation("Absent"));
    // The call for "Absent" returned false too, yet the play callback has run: a missing file gets
    // past the build check that stopped "New" with the count at 0.
    EXPECT_EQ(m_plays.calls, 1);

    // With three slides the valid indices are 0 to 2, so 3 tests the upper edge and -1 the lower.
    for (int32_t index : {3, -1, 100})
    {
        SCOPED_TRACE(index);
        EXPECT_FALSE(Manager().PlayPresentation("Talk", index));
        EXPECT_EQ(Manager().GetState(), PresentationManager::STATE_IDLE);
        EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE);
    }
    EXPECT_NE(log.Text().find("has no slide 3"), std::string::npos);

    // A damaged file from another machine is refused whole: no slide to play.
    LvTest::WriteWholeFile(SB::FileSystem::GetAbsolutePath("presentation/Talk.lvp", SB::Location::ProgramData),
                           std::string("\x02\x00\x00\x00\x00\x00\xff\xff\xff\x7f", 10));
    // The ten bytes just written hold version 2, build number 0 and a title length of 0x7fffffff
    // with no title behind it.
    EXPECT_FALSE(Manager().PlayPresentation("Talk"));
    EXPECT_NE(log.Text().find("Refused presentation file"), std::string::npos);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE);
}

// A slide whose stream would leave playback waiting for good (a time that is no number or
// never comes within the slide's duration, a size off by one) makes the whole file damaged:
// no slide of it plays, its duration counts nothing, and the log names the file and the slide.
TEST_F(PresentationManagerTest, SlidesThatCouldNeverEndRefuseTheFileWhole)
{
    LvTest::ScopedLogCapture log;
    // The last record comes at 2.5 s, which fits a slide of 3 s but not one of 1 s; the "Short"
    // case reuses this stream for that reason.
    const std::string good = TimepointRecord(0.0, 1) + TimepointRecord(2.5, 2);
    // The size says 9 where the item takes 8 bytes, so the first record swallows one byte of the
    // next. The second is then looked for at 8 + 4 + 9 = 21, the offset expected in the log.
    const std::string sizeOffByOne = Bytes(0.0) + Bytes(uint32_t(9)) + Bytes(uint32_t(244)) + Bytes(int32_t(1)) +
                                     TimepointRecord(0.5, 2);
    struct Case
    {
        const char* title;
        std::string stream;
        int32_t seconds;
        const char* fault;
    };
    const std::vector<Case> cases = {
        {"NaN", TimepointRecord(0.0, 1) + TimepointRecord(std::nan(""), 2), 3, "has no finite time"},
        {"Late", TimepointRecord(0.0, 1) + TimepointRecord(1e300, 2), 3, "after the declared duration of 3 s"},
        {"Short", good, 1, "comes at 2.5 s, after the declared duration of 1 s"},
        {"Sized", sizeOffByOne, 3, "record 1 at byte 21"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        // Creating the file succeeds even with the bad stream, so the refusal comes when it is
        // read. Slide 0 is good in each case: one bad slide is enough to lose the whole file.
        ASSERT_TRUE(m_core->GetPresentationLibrary()->CreatePresentationFile(
            c.title, "Ann", "", 1, {}, {}, {Slide("s0", 3, good), Slide("s1", c.seconds, c.stream)}));
        // No stream here sets 77. If slide 0 were played, its record at time 0 would change the
        // value to 1 during the frames below.
        m_core->GetWorldState()->SetBlockValue<int32_t>(WSBlock::TIMEPOINT_ID, 77);
        EXPECT_FALSE(Manager().PlayPresentation(c.title));
        EXPECT_EQ(Manager().GetState(), PresentationManager::STATE_IDLE);
        EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE);
        EXPECT_EQ(Manager().GetPresentationDuration(c.title), 0u);
        for (int frame = 0; frame < 5; ++frame)
            Frame(0.1f);
        EXPECT_EQ(m_core->GetWorldState()->GetBlockValue<int32_t>(WSBlock::TIMEPOINT_ID), 77);
        const fs::path path = SB::FileSystem::GetAbsolutePath(fs::path("presentation") / (std::string(c.title) + ".lvp"),
                                                              SB::Location::ProgramData);
        const std::string refusal = "Refused presentation file '" + path.string() + "': slide 1 's1': ";
        // The log collects the text of all cases. The title in the path finds this case's refusal,
        // and searching for the fault from there on keeps an earlier case from satisfying the
        // check.
        const size_t at = log.Text().find(refusal);
        ASSERT_NE(at, std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find(c.fault, at), std::string::npos) << log.Text();
    }
}

TEST_F(PresentationManagerTest, DurationsAndMissingProjects)
{
    // Neither hash is in the library, so CheckProjects returns both names, in the order of the
    // file.
    SaveThreeSlides("Talk", 1, {{"Brain", "hash-not-in-library", ""}, {"Heart", "other-hash", ""}});
    // The declared slide lengths added up: 3 + 4 + 5.
    EXPECT_EQ(Manager().GetPresentationDuration("Talk"), 12u);
    EXPECT_EQ(Manager().GetPresentationDuration("Absent"), 0u);
    EXPECT_EQ(Manager().GetPresentationDuration("../Talk"), 0u);
    EXPECT_EQ(Manager().CheckProjects("Talk"), (std::vector<std::string>{"Brain", "Heart"}));
    EXPECT_EQ(m_core->GetHUD()->GetLastWarningText(), "You are missing projects \nshown in this presentation");
    EXPECT_TRUE(Manager().CheckProjects("Absent").empty());

    // Missing projects bring a warning but do not keep the presentation from playing.
    ASSERT_TRUE(Manager().PlayPresentation("Talk"));
    EXPECT_EQ(Manager().GetCurrentPlayingPresentationDuration(), 12u);
    EXPECT_EQ(Manager().GetElapsedPresentationTime("s0"), 0.0f);
    // The sum of the slides before the named one, 3 + 4. A name that matches no slide runs through
    // the whole list and gives the full 12.
    EXPECT_EQ(Manager().GetElapsedPresentationTime("s2"), 7.0f);
    EXPECT_EQ(Manager().GetElapsedPresentationTime("none"), 12.0f);
}

TEST_F(PresentationManagerTest, RecordVideoNamesTheFileAfterTheTitleAndSizesItByTheMode)
{
    SaveThreeSlides("Talk");
    ASSERT_TRUE(Manager().PlayPresentation("Talk"));
    LvTest::CountingCallback progress;
    m_core->GetRoom()->SetProgressBarCallback(&progress);
    CaptureManager* capture = m_core->GetCaptureManager();
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    const fs::path videos = SB::FileSystem::GetAbsolutePath("", SB::Location::UserVideos);
    // The resolution is the height. "Normal" and the PC mode are 16:9, so 72 gives 72 * 16 / 9 =
    // 128 and 36 gives 64, while the phone mode is square. The order of the rows matters:
    // "Talk.mp4" is taken after the first, so the next ones get a number.
    const struct
    {
        const char* mode;
        int resolution;
        glm::ivec2 size;
        const char* file;
    } cases[] = {
        {"Normal", 72, {128, 72}, "Talk.mp4"},
        {"Stereo for Phone", 64, {64, 64}, "Talk2.mp4"},
        {"stereo for pc", 36, {64, 36}, "Talk3.mp4"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
        ConfigManager::SetIntVariable("videoCaptureResolution", c.resolution);
        // Cleared so that the true checked below comes from this RecordVideo call and not from the
        // previous row.
        keyFrames->SetShouldStartCapture(false);
        ASSERT_TRUE(Manager().RecordVideo());
        const auto writer = std::dynamic_pointer_cast<KeyFrameCaptureReceiver>(capture->GetCaptureReceiver());
        ASSERT_NE(writer, nullptr);
        EXPECT_FALSE(writer->IsFailed());
        EXPECT_EQ(writer->GetCaptureSize(), c.size);
        EXPECT_EQ(fs::path(writer->GetFileName()), videos / c.file);
        EXPECT_TRUE(keyFrames->GetShouldStartCapture());
        EXPECT_TRUE(m_core->GetRoom()->HasProgressBar());
        // Open-ended: the end of the presentation ends it.
        EXPECT_FALSE(writer->IsFinished());
    }
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    // Drops the last writer, so that the refused names below can be checked against an empty
    // receiver.
    capture->SetReciever(nullptr);
    // The callback is a local of this test, so the room has to let go of it before it is
    // destroyed.
    m_core->GetRoom()->SetProgressBarCallback(nullptr);
    EXPECT_TRUE(fs::is_regular_file(videos / "Talk.mp4"));

    // A name from a file made elsewhere never leads outside the videos folder.
    for (const char* name : {"", ".", "..", "../escape", "a/b", "a\\b"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(KeyFrameCaptureReceiver::RecordPlaybackVideo(*m_core, name, "Recording Presentation Video"));
        EXPECT_EQ(capture->GetCaptureReceiver(), nullptr);
    }
    // Where "../escape" would have ended up if the name had been joined to the videos folder
    // unchecked.
    EXPECT_FALSE(fs::exists(videos.parent_path() / "escape.mp4"));
}

// A presentation carries the pictures its slides show: played where the library has none of
// them, the room's screen shows the presentation's own copy.
TEST_F(PresentationManagerTest, APlayedPresentationShowsThePicturesItCarries)
{
    // The slide's recording names the picture without its bytes, as a recording does.
    SB::FileHandle recording = NewMemoryFileHandle();
    Client().Record(recording);
    // The empty handle stands for a picture without bytes, so the recording holds just the name.
    Client().UpdateSupplementalImage("slide.png", SB::FileHandle());
    Client().SetState(MultiplayerClient::STATE_NOT_CONNECTED);
    // An empty recording would let the slide play without asking for a picture, and the failure
    // would show up much later.
    ASSERT_GT(recording.GetSize(), 0u);

    // An uneven size and a fixed byte value make the picture recognisable at the end; PNG is
    // lossless, so 77 comes back exactly.
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(30, 20, 1));
    std::fill(picture.GetData(), picture.GetData() + picture.GetDataSize(), uint8_t(77));
    const std::vector<uint8_t> png = Raster2PNG(picture);
    PresentationFile::SupplementaryFile carried;
    carried.name = "slide.png";
    carried.format = SupplementalLibrary::SFF_PNG;
    carried.file.Write(png.data(), png.size());
    PresentationFile::Narration slide;
    slide.narrationName = "shown";
    // The recorded times have to lie within these 2 s, or the file would be refused as in
    // SlidesThatCouldNeverEndRefuseTheFileWhole.
    slide.narrationDurationSeconds = 2;
    const std::string stream = recording.ReadWholeFile();
    slide.narrationRecording.Write(stream.data(), stream.size());
    ASSERT_TRUE(m_core->GetPresentationLibrary()->CreatePresentationFile("Pictures", "Ann", "", 1, {}, {carried}, {slide}));
    // With no copy in the library folder, a picture shown later can only come from the
    // presentation.
    ASSERT_FALSE(fs::exists(SB::FileSystem::GetAbsolutePath("supplemental/slide.png", SB::Location::ProgramData)));

    ASSERT_TRUE(Manager().PlayPresentation("Pictures"));
    RoomManager& room = *m_core->GetRoom();
    SupplementalFileManager& pictures = *m_core->GetSupplementalFileManager();
    // Showing the picture may take several frames. The loop ends once the room has one, when the
    // presentation stops, or after 200 steps of 0.05 s, which is 10 s.
    for (int frame = 0; frame < 200 && room.GetDisplayRaster() == nullptr &&
                        Manager().GetState() == PresentationManager::STATE_PLAYING;
         ++frame)
    {
        Frame(0.05f);
        pictures.Update(0.05f);
    }
    EXPECT_EQ(pictures.GetDisplayImageName(), "slide.png");
    // Has to be an assertion that ends the test, because the next line dereferences the pointer.
    ASSERT_NE(room.GetDisplayRaster(), nullptr) << "the carried picture was not shown";
    const Raster& shown = *room.GetDisplayRaster();
    EXPECT_EQ(shown.GetSize(), glm::ivec3(30, 20, 1));
    EXPECT_EQ(shown.GetData()[0], 77);
    Manager().StopPlaying();
    if (Player().IsInPlayback())
        Player().StopPlaying();
}
