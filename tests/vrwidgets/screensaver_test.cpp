// The screen saver: the keyword split, the round robin over the exhibit projects, turning on
// after 15 s of summed still frames, the wake threshold, the key-frame camera reset when the
// headset is put on, the toolbar and tool menu hidden in exhibit mode, and one restore request
// at a time when a project does not open.

#include <gtest/gtest.h>

#include <cstdint>

#include "configsettings/configmanager.h"
#include "datalibraries/volumelibrary.h"
#include "keyframes/keyframemanager.h"
#include "taskmanager/taskmanager.h"
#include "testsupport.h"
#include "toolchain/toolchain.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/screensaver.h"
#include "widgetcore.h"

TEST(ScreenSaverScanTest, KeywordSplit)
{
    const struct
    {
        std::string value;
        std::vector<std::string> keywords;
    } cases[] = {
        {" neuron, ,cortex ", {"neuron", "", "cortex"}},
        {"", {""}},
        {"a,,,b", {"a", "b"}},
        {"a,", {"a"}},
        {"  solo  ", {"solo"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreenSaver::SplitKeywords(c.value), c.keywords) << "'" << c.value << "'";
}

TEST(ScreenSaverScanTest, RoundRobinOverCandidates)
{
    const std::vector<ScreenSaver::Entry> entries = {
        {"A", "a.lvg", "exhibit one"}, {"B", "b.lvg", "private"}, {"C", "c.lvg", "exhibit two"}, {"D", "d.lvg", "exhibit"}};
    const auto opens = [](const std::string& path) { return path != "d.lvg"; };
    const struct
    {
        std::string current;
        bool open;
        std::vector<std::string> keywords;
        std::string next;
    } cases[] = {
        {"A", true, {"exhibit"}, "C"},
        {"C", true, {"exhibit"}, "A"}, // D's file does not open: skipped
        {"", false, {"exhibit"}, "A"},
        {"A", true, {"one"}, ""},             // the only candidate is open
        {"", false, {"nothing"}, ""},         // no candidates, nothing open
        {"Z", true, {"exhibit"}, "A"},        // not listed: as if none were open
        {"B", true, {"two", "", "x"}, "C"},  // the empty keyword makes every entry a candidate
        {"C", true, {" never"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreenSaver::ChooseNextProject(entries, c.current, c.open, c.keywords, opens), c.next)
            << c.current << " " << c.keywords[0];
    EXPECT_EQ(ScreenSaver::ChooseNextProject({}, "", false, {""}, opens), "");
}

class ScreenSaverTest : public LvTest::WidgetCoreTest
{
protected:
    ScreenSaver& Saver() { return *m_core->GetScreenSaver(); }
    void Head(float x) { m_device->SetHeadPose(glm::vec3(x, 0.0f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f)); }
    // Frames of the frame time; the main-thread tasks (project restores) run between them.
    void Frames(int count, float seconds)
    {
        for (int i = 0; i < count; ++i)
        {
            TaskManager::GetInstance().Update();
            Saver().Update(seconds);
        }
    }
};

TEST_F(ScreenSaverTest, OnAfterFifteenStillSecondsOffPastTheWakeThreshold)
{
    auto toolchain = std::make_shared<Toolchain>();
    Saver().SetToolchain(toolchain);
    Saver().SetIsExhibitMode(true);
    EXPECT_TRUE(Saver().GetIsExhibitMode());

    EnterHeadset();
    Head(0.0f);
    m_core->GetDroneCamera()->SetDroneEnabled(true);
    Frames(29, 0.5f);
    EXPECT_FALSE(Saver().GetIsScreenSaverOn());
    // Drift within 0.005 of the reference does not restart the idle time.
    Head(0.004f);
    Frames(1, 0.5f);
    EXPECT_TRUE(Saver().GetIsScreenSaverOn()) << "at 15 s of summed frame time";
    EXPECT_FALSE(m_core->GetDroneCamera()->GetIsDroneEnabled());
    EXPECT_TRUE(m_core->GetKeyFrameManager()->GetPlayIntroSequence());

    Head(0.004f + 0.05f);
    Frames(1, 0.016f);
    EXPECT_TRUE(Saver().GetIsScreenSaverOn()) << "exactly 0.05 keeps it on";
    Head(0.004f + 0.0501f);
    Frames(1, 0.016f);
    EXPECT_FALSE(Saver().GetIsScreenSaverOn());
    EXPECT_FALSE(m_core->GetKeyFrameManager()->GetPlayIntroSequence());

    // A movement past 0.005 restarts the idle time.
    Frames(20, 0.5f);
    Head(0.1f);
    Frames(20, 0.5f);
    EXPECT_FALSE(Saver().GetIsScreenSaverOn());
    Frames(11, 0.5f); // 30 still frames after the one that moved
    EXPECT_TRUE(Saver().GetIsScreenSaverOn());
}

TEST_F(ScreenSaverTest, ExhibitModeHidesTheToolbarAndTheToolMenu)
{
    VirtualDisplay& display = *m_core->GetVirtualDisplay();
    display.SetMode(VirtualDisplay::MODE_SCENE);
    const auto visible = [&display] {
        return std::vector<bool>{display.IsViewVisible(0), display.IsViewVisible(1), display.IsViewVisible(2)};
    };
    ASSERT_EQ(visible(), (std::vector<bool>{true, true, true}));
    Saver().SetIsExhibitMode(false);
    EXPECT_EQ(visible(), (std::vector<bool>{true, true, true})) << "turning it off changes nothing";
    Saver().SetIsExhibitMode(true);
    EXPECT_EQ(visible(), (std::vector<bool>{true, false, false}));
    Saver().SetIsExhibitMode(false);
    EXPECT_EQ(visible(), (std::vector<bool>{true, false, false})) << "nor does turning it off again";
}

TEST_F(ScreenSaverTest, PuttingTheHeadsetOnResetsTheKeyFrameCamera)
{
    EnterHeadset();
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    const struct
    {
        bool mounted;
        bool reset;
    } steps[] = {{true, true}, {true, false}, {false, false}, {true, true}};
    for (const auto& step : steps)
    {
        m_device->SetMounted(step.mounted);
        keyFrames.SetPlayIntroSequence(true);
        Saver().Update(0.01f);
        EXPECT_EQ(keyFrames.GetPlayIntroSequence(), !step.reset) << step.mounted;
    }
}

TEST_F(ScreenSaverTest, OneRestoreAtATimeWhenTheProjectDoesNotOpen)
{
    // A library entry whose file looks like a project but cannot be opened (its failures are
    // recorded, not shown).
    LvTest::ScopedDialogRecorder dialogs;
    LvTest::TempDir folder;
    VolumeLibrary& library = *m_core->GetVolumeLibrary();
    for (const char* name : {"Broken", "Broken2"})
    {
        std::filesystem::create_directories(folder / name);
        const uint32_t magic = 0x78766D6C;
        const std::filesystem::path file = folder / name / (std::string(name) + ".lvg");
        LvTest::WriteWholeFile(file, std::string(reinterpret_cast<const char*>(&magic), 4));
        VolumeLibrary::LibraryEntry entry = library.CreateEntryFromPath(file.string(), name);
        entry.notes = "exhibit-test";
        library.PutEntry(entry, "", false);
    }
    // Only these two are exhibits, whatever else the library holds.
    ConfigManager::m_variables.SetStringVariable("exhibitModeKeywords", "exhibit-test");

    EnterHeadset();
    Frames(30, 0.5f);
    ASSERT_TRUE(Saver().GetIsScreenSaverOn());
    Frames(1, 0.1f);
    EXPECT_EQ(Saver().GetRequestCount(), 1);
    EXPECT_EQ(Saver().GetLastRequestedProject(), "Broken");
    Frames(100, 0.1f);
    EXPECT_EQ(Saver().GetRequestCount(), 1) << "no request every frame";
    Frames(290, 0.1f);
    EXPECT_EQ(Saver().GetRequestCount(), 2) << "the next 38 s turn";
}
