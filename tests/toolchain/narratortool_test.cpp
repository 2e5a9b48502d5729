// The narrator tool and its panel in a real engine, driven as a presenter would: the radial
// menu of the hand that holds the tool, the panel's buttons, the room's Save/Delete prompt and
// the delete button held with the scripted device's trigger; narrations are real files of the
// engine's narration library in a private root.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "collabtooltesting.h"
#include "datalibraries/narrationlibrary.h"
#include "datalibraries/scriptlibraries.h"
#include "interactiveobject/interactiveobject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/sbvr/vrscript.h"
#include "toolchain/components/narratortool/narratortoollogic.h"
#include "toolchain/components/narratortool/narratortoolmenuhandler.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/confirmationprompt.h"
#include "vrwidgets/teleprompter.h"

namespace
{

namespace fs = std::filesystem;
using Radial = RadialMenuComponent;
constexpr int UP = Radial::SECTION_UP;
constexpr int DOWN = Radial::SECTION_DOWN;
constexpr int LEFT = Radial::SECTION_LEFT;
constexpr int RIGHT = Radial::SECTION_RIGHT;

// Both hands hold the narrator tool and share one player, so a test can act with one hand and
// check that the other hand's panel and radial menu follow. Panel states are read from the live
// menu elements, which change with engine frames: run a frame between an action and the check of
// its rows, labels or texts.
class NarratorToolTest : public LvTest::CollabToolTest
{
protected:
    void SetUp() override
    {
        CollabToolTest::SetUp();
        Select(true, "NarratorTool");
        Select(false, "NarratorTool");
    }
    NarrationPlayer& Player() { return *m_core->GetNarrationPlayer(); }
    NarratorToolMenuHandler& Panel(bool right) { return *Component<NarratorToolMenuHandler>(right); }
    NarratorToolLogic& Logic(bool right) { return *Component<NarratorToolLogic>(right); }
    // The labels of the rows of the hand's list and the list's content length.
    std::vector<std::string> Rows(bool right, float* length = nullptr)
    {
        std::vector<std::string> rows;
        // The panel's menu must contain a scroll window of this name, and each of its children a
        // label called ButtonLabel. Headings and folders are rows too, so an empty library still
        // gives two entries.
        auto* scroll = dynamic_cast<SB::ScrollWindow*>(Panel(right).m_menu->FindChild("recordings_scrollwindow"));
        for (SB::GUIElement* row : scroll->GetChildren())
            rows.push_back(dynamic_cast<SB::Label*>(row->FindChild("ButtonLabel"))->m_text);
        if (length != nullptr)
            *length = scroll->GetInternalLength();
        return rows;
    }
    // The text is compared with entries of s_stateTexts: in these tests index 4 is the text of a
    // pending take and index 2 that of a running playback.
    std::string Status(bool right)
    {
        return dynamic_cast<SB::Label*>(Panel(right).m_menu->FindChild("state_description"))->m_text;
    }
    // Reads the element's own visibility flag; a hidden parent would not show here.
    bool Shown(bool right, const std::string& element) { return Panel(right).m_menu->FindChild(element)->m_visible; }
    // Records a take through the right hand's radial menu: Record, the countdown, frames
    // recording, Stop. Leaves the take pending.
    void RecordTake(int frames = 5)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE or check the resulting state themselves.
        ASSERT_TRUE(ChooseSection(true, DOWN)) << "Record";
        // A default frame lasts 0.1 s. After 29 frames 2.9 s have passed and the player must still
        // be idle; the next two bring it to 3.1 s, past the end of the countdown.
        Frames(29);
        ASSERT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE) << "the countdown runs 3 s";
        Frames(2);
        ASSERT_EQ(Player().GetState(), NarrationPlayer::STATE_RECORDING);
        Frames(frames);
        ASSERT_TRUE(ChooseSection(true, DOWN)) << "Stop";
        // The stop needs one more frame before callers look at the prompt, the status texts and
        // the menu labels.
        Frames(1);
    }
    // A narration written into the library the way a saved take is.
    void AddNarration(const std::string& name, const std::vector<std::string>& projects = {})
    {
        // An empty result means that the file was not created. Both file handles are empty, so
        // such a narration serves the list, selection and delete tests; tests that play something
        // use SavedTake.
        ASSERT_FALSE(m_core->GetNarrationLibrary()
                         ->CreateNarrationFile(1, name, SB::FileHandle(), 3, projects, {}, SB::FileHandle())
                         .empty());
        // What the library's saved callback brings about in the application.
        Player().SetAreMenusDirty({true, true});
    }
    // The take's file sits in the library's top folder.
    bool InLibraryFolder(const std::string& name)
    {
        // Two separate conditions: the library's relative path must be exactly narration/name.lvn,
        // which rules out a subfolder, and a regular file must exist there on disk.
        const fs::path path = m_core->GetNarrationLibrary()->GetPathFromFilename(name + ".lvn");
        return path == fs::path("narration") / (name + ".lvn") &&
               fs::is_regular_file(SB::FileSystem::GetAbsolutePath(path, SB::Location::ProgramData));
    }
    // Runs the prompt button's release callback directly, without pointing at it. For a pending
    // take option 0 is Save and option 1 is Delete. The player changes state within the call,
    // while the prompt is seen closed only after the next frame.
    void Answer(int option) { m_core->GetConfirmationPrompt()->GetButton(option).m_onRelease(); }
    // A take recorded and saved through the tool (playable); its name.
    std::string SavedTake(int frames = 4)
    {
        // This function returns a value, so it cannot use ASSERT itself, and a failure inside
        // RecordTake does not stop it. Its callers check the selected name or the player's state
        // before they rely on the take.
        RecordTake(frames);
        // The name is read while the take is still pending, before the answer ends that state.
        const std::string name = Player().GetCurrentRecordingName();
        Answer(0);
        Frames(1);
        return name;
    }
};

TEST_F(NarratorToolTest, ATakeCountsDownRecordsStopsAndIsSavedIntoBothPanels)
{
    // With no narrations both headings remain, so every expected list in these tests begins with a
    // heading and ends with "Presentations".
    EXPECT_EQ(Rows(true), (std::vector<std::string>{"Narrations", "Presentations"}));
    EXPECT_EQ(Radial(true).GetButtonLabel(UP), "") << "nothing selected: no Play";
    EXPECT_EQ(Radial(true).GetButtonLabel(DOWN), "Record");
    EXPECT_EQ(Radial(true).GetButtonLabel(LEFT), "Previous Slide");
    EXPECT_EQ(Radial(true).GetButtonLabel(Radial::SECTION_CENTER), "Cancel");

    ASSERT_NO_FATAL_FAILURE(RecordTake());
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_TAKE_PENDING);
    const std::string name = Player().GetCurrentRecordingName();
    // With no project and no visible teleprompter the name comes from the clock, so only its form
    // can be checked, for example 2001-02-03_04-05-06.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)"))) << name;
    // Pending: Play and Record stay, the prompt asks Save or Delete, the status says so.
    EXPECT_EQ(Radial(true).GetButtonLabel(UP), "Play");
    EXPECT_EQ(Radial(true).GetButtonLabel(DOWN), "Record");
    ConfirmationPrompt& prompt = *m_core->GetConfirmationPrompt();
    ASSERT_TRUE(prompt.GetIsOpen());
    EXPECT_EQ(prompt.GetText(0), "Save");
    EXPECT_EQ(prompt.GetText(1), "Delete");
    EXPECT_EQ(Status(true), NarratorToolMenuHandler::s_stateTexts[4]);
    EXPECT_EQ(Status(false), NarratorToolMenuHandler::s_stateTexts[4]);

    VirtualDisplay& display = *m_core->GetVirtualDisplay();
    // Both views are switched on by hand, so that finding them hidden after the answer proves that
    // saving closed them and not that they were never open.
    display.SetViewVisible(5, true);
    display.SetViewVisible(4, true);
    Answer(0);
    // Checked before the next frame on purpose: the answer itself ends the pending state, and the
    // frame after it closes the prompt and the menus.
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE);
    Frames(1);
    EXPECT_FALSE(prompt.GetIsOpen());
    EXPECT_FALSE(display.IsViewVisible(5)) << "both radial menus close after Save";
    EXPECT_FALSE(display.IsViewVisible(4));
    EXPECT_EQ(Player().GetHidePrompt(), std::make_pair(false, false));
    EXPECT_TRUE(InLibraryFolder(name));
    for (const bool right : {true, false})
    {
        float length = 0.0f;
        EXPECT_EQ(Rows(right, &length), (std::vector<std::string>{"Narrations", name, "Presentations"}));
        // The content length counts headings as rows: three rows of 85 less 30 once make 225.
        EXPECT_FLOAT_EQ(length, 3 * 85.0f - 30.0f);
        EXPECT_EQ(Panel(right).GetSelectedName(), name) << "the recording stays selected";
    }
    EXPECT_EQ(Radial(true).GetButtonLabel(UP), "Play");
}

TEST_F(NarratorToolTest, PlaybackPausesFastForwardsWhileHeldAndStops)
{
    // Thirty frames record about 3 s. The steps below play about 0.5 s, with one frame counted
    // threefold, so the default take of four frames would be too short for them.
    const std::string tour = SavedTake(30);
    ASSERT_EQ(Panel(true).GetSelectedName(), tour);
    ASSERT_TRUE(ChooseSection(true, UP));
    ASSERT_EQ(Player().GetState(), NarrationPlayer::STATE_PLAYING);
    Frames(1);
    EXPECT_EQ(Radial(true).GetButtonLabel(UP), "Pause");
    EXPECT_EQ(Radial(true).GetButtonLabel(DOWN), "Stop");
    EXPECT_EQ(Radial(true).GetButtonLabel(LEFT), "");
    EXPECT_EQ(Radial(true).GetButtonLabel(RIGHT), "Fast Forward");
    // Fast Forward has no select callback; it acts only through the callback that runs while the
    // section is current.
    EXPECT_FALSE(Radial(true).HasButtonCallback(RIGHT, Radial::ON_SELECT));
    ASSERT_TRUE(Radial(true).HasButtonCallback(RIGHT, Radial::WHILE_CURRENT));
    EXPECT_EQ(Status(false), NarratorToolMenuHandler::s_stateTexts[2]);

    // Resting on the section: three times as fast for that frame only.
    const double before = Player().GetElapsedSeconds();
    // One call stands for one frame of resting on the section. The next frame of 0.1 s then
    // advances playback by 0.3 s, and the frame after it by the normal 0.1 s, 0.4 s in all. A
    // factor that stuck would give 0.6 s.
    Radial(true).RunButtonCallback(RIGHT, Radial::WHILE_CURRENT);
    Frames(1);
    EXPECT_NEAR(Player().GetElapsedSeconds() - before, 0.3, 1e-3);
    Frames(1);
    EXPECT_NEAR(Player().GetElapsedSeconds() - before, 0.4, 1e-3);

    ASSERT_TRUE(ChooseSection(true, UP)) << "Pause";
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_PAUSED);
    Frames(1);
    EXPECT_EQ(Radial(true).GetButtonLabel(UP), "Play");
    EXPECT_EQ(Radial(true).GetButtonLabel(RIGHT), "Next Slide");
    EXPECT_FALSE(Radial(true).HasButtonCallback(RIGHT, Radial::WHILE_CURRENT)) << "no hold effect while paused";
    // Playback belongs to the shared player, not to the hand that began it: the left hand resumes
    // what the right one paused, and the right one then stops it.
    ASSERT_TRUE(ChooseSection(false, UP)) << "the other hand resumes";
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_PLAYING);
    ASSERT_TRUE(ChooseSection(true, DOWN)) << "Stop";
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE);
}

TEST_F(NarratorToolTest, TheTimeLabelReadsMinutesAndSeconds)
{
    // Seconds are padded to two digits and minutes are not: 65 s reads 1:05. There is no hour
    // field, so 3600 s reads 60:00.
    const struct
    {
        int elapsed, total;
        const char* text;
    } cases[] = {
        {0, 0, "<c#aaaaaaff>0:00</c> <b>/ 0:00</b>"},
        {65, 125, "<c#aaaaaaff>1:05</c> <b>/ 2:05</b>"},
        {3599, 3600, "<c#aaaaaaff>59:59</c> <b>/ 60:00</b>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NarratorToolLogic::TimeLabelText(c.elapsed, c.total), c.text);
}

TEST_F(NarratorToolTest, DeleteDropsTheTakeAndRequestsOutOfTurnRaiseTheirAssertions)
{
    // Nothing is being recorded yet, so this request raises the first assertion. It is also the
    // one counted by the total of 1 further down, where the requests during the pending take must
    // add none.
    PanelAction(true, "recording_stop");
    EXPECT_EQ(m_dialogs->CountAssertions("Cannot stop recording while idle."), 1u);
    ASSERT_NO_FATAL_FAILURE(RecordTake(2));
    PanelAction(true, "recording_capture");
    PanelAction(true, "recording_stop");
    EXPECT_EQ(m_dialogs->AssertionCount(), 1u) << "a pending take ignores record and stop";
    // Deleting a pending take must leave no file in the library and no selection on either hand.
    Answer(1);
    Frames(1);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE);
    EXPECT_TRUE(m_core->GetNarrationLibrary()->GetFiles().empty());
    for (const bool right : {true, false})
        EXPECT_EQ(Panel(right).GetSelectedName(), "") << "no hand keeps the dropped take selected";

    AddNarration("Empty");
    Frames(1);
    EXPECT_EQ(Panel(true).GetSelectedName(), "Empty") << "with nothing selected the last narration is chosen";
    // A real take is needed here, because the next step plays the selected narration and "Empty"
    // was written without recorded content.
    SavedTake();
    ASSERT_TRUE(ChooseSection(true, UP));
    ASSERT_EQ(Player().GetState(), NarrationPlayer::STATE_PLAYING);
    // The left panel asks for a recording while the right hand's playback runs. The request is
    // refused with its assertion and playback goes on, so that the stop below still has something
    // to end.
    PanelAction(false, "recording_capture");
    EXPECT_EQ(m_dialogs->CountAssertions("Cannot start recording in current state."), 1u);
    PanelAction(false, "recording_stop");
    EXPECT_EQ(Player().GetState(), NarrationPlayer::STATE_IDLE) << "stop from the panel ends playback";
}

// The order of preference is a script in a visible teleprompter, then the project's name, then the
// time. The steps add and remove these sources one after another, so their order matters.
TEST_F(NarratorToolTest, ATakeIsNamedAfterTheScriptTheProjectOrTheTimeAsOnePlainFileName)
{
    Teleprompter& teleprompter = *m_core->GetTeleprompter();
    TeleprompterScriptLibrary& scripts = *m_core->GetTeleprompterScriptLibrary();
    auto project = [this](const char* name) {
        auto* p = new VoxelProject(m_core.get(), false);
        p->SetProjectName(name);
        m_core->SetProject(p);
    };
    // A visible teleprompter without scripts does not name the take.
    teleprompter.SetIsVisible(true);
    // A slash would split the name into a folder and a file, so it becomes an underscore.
    project("Week 1/Cells");
    EXPECT_EQ(ChooseNarrationName(m_core.get()), "Week 1_Cells");
    // Two dots would be a valid path to the parent folder, so the whole name is replaced by one
    // underscore.
    project("..");
    EXPECT_EQ(ChooseNarrationName(m_core.get()), "_");
    ASSERT_TRUE(scripts.CreateScript("Lecture", "Good morning."));
    teleprompter.SetScript("Lecture");
    // The project named ".." is still current, so this shows that the script takes precedence over
    // it.
    EXPECT_EQ(ChooseNarrationName(m_core.get()), "Lecture");
    // The script stays set and is only hidden. With the project closed as well, the name falls
    // back to the time.
    teleprompter.SetIsVisible(false);
    m_core->SetProject(nullptr);
    EXPECT_TRUE(std::regex_match(ChooseNarrationName(m_core.get()), std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)")));

    // Through the tool: a project name with a separator still lands in the library folder.
    project("Week 1/Cells");
    ASSERT_TRUE(ChooseSection(true, DOWN));
    // The project is closed during the countdown, yet the saved file carries its name: the name is
    // settled when Record is chosen, not when recording starts or ends. RecordTake cannot be used
    // here, as it leaves no room for this step.
    m_core->SetProject(nullptr);
    // 33 frames are 3.3 s, enough to pass the 3 s countdown.
    Frames(33);
    ASSERT_EQ(Player().GetState(), NarrationPlayer::STATE_RECORDING);
    ASSERT_TRUE(ChooseSection(true, DOWN));
    Frames(1);
    Answer(0);
    EXPECT_TRUE(InLibraryFolder("Week 1_Cells"));
}

TEST_F(NarratorToolTest, FoldersBackAndFilterShapeTheList)
{
    NarrationLibrary& library = *m_core->GetNarrationLibrary();
    // The three differ in their project lists, which the filter below depends on: Intro has none,
    // Cells lists an empty name and Brain tour lists "Brain".
    AddNarration("Intro");
    AddNarration("Cells", {""});
    AddNarration("Brain tour", {"Brain"});
    const fs::path root = SB::FileSystem::GetAbsolutePath("narration", SB::Location::ProgramData);
    ASSERT_TRUE(library.CreateFolder(root / "Lectures"));
    ASSERT_TRUE(library.RenameFile("narration/Intro.lvn", "narration/Lectures/Intro.lvn"));
    library.MoveFilePath("narration/Intro.lvn", "narration/Lectures/Intro.lvn", 0);
    Frames(1);
    // The action serves only as a signal that the library changed; the rows checked below show
    // that no narration was removed by it.
    PanelAction(true, "recording_deleted"); // a change elsewhere: rebuild
    Frames(1);
    std::vector<std::string> rows = Rows(true);
    // Two headings, the folder Lectures and the two narrations left in the top folder. Intro is
    // not counted, as it now lies inside Lectures.
    ASSERT_EQ(rows.size(), 5u) << ::testing::PrintToString(rows);
    EXPECT_EQ(rows.front(), "Narrations");
    EXPECT_EQ(rows.back(), "Presentations");
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Lectures"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Cells"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Brain tour"), rows.end());
    EXPECT_FALSE(Shown(true, "BackButton"));

    PanelAction(true, "previous_dir");
    Frames(1);
    EXPECT_EQ(Panel(true).GetCurrentFolder(), fs::path("narration")) << "nothing above the top folder";
    PanelAction(true, "narration_subfolder", "narration/Lectures");
    Frames(1);
    EXPECT_TRUE(Shown(true, "BackButton"));
    // Inside a folder the first heading is the folder's name instead of "Narrations".
    EXPECT_EQ(Rows(true), (std::vector<std::string>{"Lectures", "Intro", "Presentations"}));
    PanelAction(true, "previous_dir");
    Frames(1);
    EXPECT_FALSE(Shown(true, "BackButton"));

    // Filter with no project open: only a narration that lists an empty project name stays.
    SB::GUIElement* box = Panel(true).m_menu->FindChild("filter_opened_projects_checkbox");
    dynamic_cast<SB::CheckBox*>(box)->SetChecked(true);
    PanelAction(true, "filter_opened_projects", "", 0.0f, false, true);
    Frames(1);
    // Brain tour drops out because it lists only "Brain". Lectures stays although Intro, the
    // narration inside it, lists no project.
    EXPECT_EQ(Rows(true), (std::vector<std::string>{"Narrations", "Cells", "Lectures", "Presentations"}))
        << "folders stay listed; the narrations in them are not filtered here";
}

TEST_F(NarratorToolTest, HoldingTheTriggerTwoSecondsOnDeleteRemovesTheNarrationOnBothPanels)
{
    AddNarration("Old");
    AddNarration("Keep");
    Frames(1);
    // Selecting "Old" explicitly keeps the test independent of which narration the panel chose on
    // its own.
    PanelAction(true, "selected_recording", "Old");
    Frames(1);
    // Sends the right panel the press of its delete button. The press only arms the deletion; the
    // hold is read from the device's trigger, so each attempt needs both arm and the button press.
    auto arm = [this] {
        SB::BasicEvents::GUIPress press;
        press.action = "recording_delete_current";
        press.pointer = 0;
        m_core->GetEventManager()->Send(press, ToolMenuHandler::RIGHT_HAND_CHANNEL);
    };
    SB::GUIElement* progress = Panel(true).m_menu->FindChild("delete_current_recording_progress");
    // Gives the value of the bar's width anchor, or -1 if there is none, so that a missing anchor
    // cannot pass for an empty bar of width 0.
    auto width = [progress] {
        for (const SB::GUIAnchor& anchor : progress->GetAnchors())
            if (anchor.kind == SB::AK_WIDTH)
                return anchor.value;
        return -1.0f;
    };
    // Released after 1.5 s: nothing is deleted and the bar empties.
    arm();
    m_device->SetButton(true, 4, SB::VR::VRScriptCommand::PRESS);
    Frames(15);
    EXPECT_TRUE(Panel(true).IsDeleteArmed());
    // The bar grows by 50 for each second held: 15 frames of 0.1 s give 75, and the full two
    // seconds would give 100.
    EXPECT_NEAR(width(), 15 * 0.1f * 50.0f, 1.0f);
    m_device->SetButton(true, 4, SB::VR::VRScriptCommand::RELEASE);
    Frames(2);
    EXPECT_FALSE(Panel(true).IsDeleteArmed());
    EXPECT_FLOAT_EQ(width(), 0.0f);
    EXPECT_EQ(m_core->GetNarrationLibrary()->GetFiles().size(), 2u);

    // Taken after the abandoned hold, so that only pulses from the second one count towards the
    // comparison below.
    const size_t pulses = m_device->GetHapticLog().size();
    arm();
    m_device->SetButton(true, 4, SB::VR::VRScriptCommand::PRESS);
    // 23 frames are 2.3 s, beyond the two seconds needed. The earlier 1.5 s do not count towards
    // them, since the bar went back to zero on release.
    Frames(23);
    m_device->SetButton(true, 4, SB::VR::VRScriptCommand::RELEASE);
    Frames(1);
    EXPECT_EQ(m_core->GetNarrationLibrary()->GetFileNames(), std::vector<std::string>{"Keep"});
    EXPECT_GT(m_device->GetHapticLog().size(), pulses);
    EXPECT_EQ(Rows(false), (std::vector<std::string>{"Narrations", "Keep", "Presentations"}))
        << "the left panel rebuilt on the right one's deletion";
}

} // namespace
