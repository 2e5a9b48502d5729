// The tutorial's steps as "Tutorial.xml" gives them: ending by duration and by event, flags,
// its idle state, counts that stop instead of wrapping, and a damaged file used with a warning.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "testsupport.h"
#include "tutorial/tutorial.h"

namespace
{

// The Tutorial is a singleton shared by the whole process, so each case reads the steps afresh and
// leaves behind a tutorial that is not running.
class TutorialTest : public ::testing::Test
{
protected:
    void SetUp() override { Tutorial::GetInstance().ReadSteps(STEPS); }
    void TearDown() override
    {
        // The steps go first: an Update of 0 s adds no time and could not end a step that still
        // waits for its duration or event.
        Tutorial::GetInstance().ReadSteps("");
        Tutorial::GetInstance().Update(0.0f); // a running tutorial without steps ends
    }
    // A var counts as true for "1" and "yes" but not for "on". GripButton appears twice, first
    // false and then yes. The third step has no duration, so it can end only by its event.
    static constexpr const char* STEPS = R"(<tutorial>
      <step name="one" text="Pull the trigger" duration="2000">
        <var name="GripButton" value="false"/>
        <var name="GripButton" value="yes"/>
        <var name="MenuButton" value="on"/>
        <var name="TriggerButton" value="1"/>
      </step>
      <step name="two" text="" endevent="TeleportUnpress" duration="0x10000"/>
      <other/>
      <step name="three" endevent="MenuMoveStep"/>
    </tutorial>)";
};

} // namespace

TEST_F(TutorialTest, StepsFlagsAndTheirFileOrder)
{
    Tutorial& tutorial = Tutorial::GetInstance();
    // The element named other is skipped, which leaves three steps from four children.
    ASSERT_EQ(tutorial.GetSteps().size(), 3u);
    // Durations may be written in hexadecimal: 0x10000 is 65536 ms.
    EXPECT_EQ(tutorial.GetSteps()[1].m_duration, 0x10000);
    EXPECT_EQ(tutorial.GetSteps()[2].m_duration, 0);
    // Idle: every flag reads false and events are ignored.
    EXPECT_FALSE(tutorial.GetStepFlag("TriggerButton"));
    tutorial.ReportEvent("");
    EXPECT_EQ(tutorial.GetCurrentStep(), 0);
    tutorial.Start();
    // The repeated GripButton reads true although its first value is false. NoObjectMover is not
    // in the step at all and reads false.
    const std::vector<std::pair<std::string, bool>> flags = {
        {"GripButton", true}, {"MenuButton", false}, {"TriggerButton", true}, {"NoObjectMover", false}};
    for (const auto& [name, value] : flags)
        EXPECT_EQ(tutorial.GetStepFlag(name), value) << name;
}

TEST_F(TutorialTest, AStepEndsOnceItsDurationIsExceeded)
{
    Tutorial& tutorial = Tutorial::GetInstance();
    tutorial.Start();
    // Each frame adds 500 ms. The fourth lands exactly on 2000, which does not yet exceed the
    // duration; the fifth makes 2500, so step 1 begins at 0 and the surplus 500 ms are dropped.
    const std::vector<std::pair<int32_t, int32_t>> frames = {{500, 0}, {1000, 0}, {1500, 0}, {2000, 0}, {0, 1}};
    for (const auto& [elapsed, step] : frames)
    {
        tutorial.Update(0.5f);
        EXPECT_EQ(tutorial.GetElapsedMs(), elapsed);
        EXPECT_EQ(tutorial.GetCurrentStep(), step);
    }
    // Milliseconds are truncated.
    tutorial.Update(0.0169f);
    EXPECT_EQ(tutorial.GetElapsedMs(), 16);
}

TEST_F(TutorialTest, EventsEndTheirStepAndTheLastOneEndsTheTutorialAtOnce)
{
    Tutorial& tutorial = Tutorial::GetInstance();
    tutorial.Start();
    tutorial.ReportEvent("TeleportUnpress"); // not step 0's event
    EXPECT_EQ(tutorial.GetCurrentStep(), 0);
    // 2500 ms exceed step 0's 2000 in a single update.
    tutorial.Update(2.5f);
    ASSERT_EQ(tutorial.GetCurrentStep(), 1);
    // With 300 ms on the count, the next checks can tell an ignored event, which keeps them, from
    // a matching one, which resets them.
    tutorial.Update(0.3f);
    tutorial.ReportEvent("TeleportPress");
    EXPECT_EQ(tutorial.GetCurrentStep(), 1);
    EXPECT_EQ(tutorial.GetElapsedMs(), 300);
    tutorial.ReportEvent("TeleportUnpress");
    EXPECT_EQ(tutorial.GetCurrentStep(), 2);
    EXPECT_EQ(tutorial.GetElapsedMs(), 0);
    tutorial.ReportEvent("MenuMoveStep");
    // The index returns to 0, the same as during the first step, so only IsRunning tells the two
    // apart.
    EXPECT_FALSE(tutorial.IsRunning());
    EXPECT_EQ(tutorial.GetCurrentStep(), 0);
}

TEST_F(TutorialTest, TimeCountsOnlyWhileRunningAndStopsAtTheLargestCount)
{
    Tutorial& tutorial = Tutorial::GetInstance();
    for (int frame = 0; frame < 10; ++frame)
        tutorial.Update(1.0e6f);
    EXPECT_EQ(tutorial.GetElapsedMs(), 0);
    // A duration of 0 sets no time limit, so this step outlasts any count.
    tutorial.ReadSteps("<tutorial><step endevent=\"never\"/></tutorial>");
    tutorial.Start();
    // Each frame is worth 1,000,000,000 ms, so the third would already pass 2147483647.
    for (int frame = 0; frame < 10; ++frame)
        tutorial.Update(1.0e6f);
    EXPECT_EQ(tutorial.GetElapsedMs(), std::numeric_limits<int32_t>::max());
    for (const float broken : {-1.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        tutorial.Update(broken);
        EXPECT_EQ(tutorial.GetElapsedMs(), std::numeric_limits<int32_t>::max());
    }
    EXPECT_TRUE(tutorial.IsRunning());
}

TEST_F(TutorialTest, ADamagedFileIsUsedAsFarAsItParsedWithAWarning)
{
    // The capture has to exist before ReadSteps, which logs the warning while parsing.
    LvTest::ScopedLogCapture log;
    Tutorial& tutorial = Tutorial::GetInstance();
    // The text breaks off inside the second step's name. Only the complete first step is checked.
    tutorial.ReadSteps("<tutorial><step name=\"kept\" duration=\"100\"/><step name=\"cut");
    EXPECT_NE(log.Text().find("Tutorial.xml"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("offset"), std::string::npos);
    ASSERT_FALSE(tutorial.GetSteps().empty());
    EXPECT_EQ(tutorial.GetSteps()[0].m_name, "kept");
    // Without steps a started tutorial ends at its first update.
    tutorial.ReadSteps("<nothing/>");
    tutorial.Start();
    tutorial.Update(0.1f);
    EXPECT_FALSE(tutorial.IsRunning());
}
