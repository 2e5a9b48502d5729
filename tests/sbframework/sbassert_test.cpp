/*
 * Exercises failed assertions, multiple-choice questions and plain message boxes through what they
 * log, print and ask of the dialog provider. Most tests install a recorder that stands in for the
 * provider: it hands out queued answers in place of a user and keeps each request for later
 * checks. Where no recorder is alive, the headless default writes the box to stdout, and the tests
 * capture that instead. The assertion site and the dump hook report through counters at file
 * scope, so a test sets its counter to zero before use.
 */
#include <gtest/gtest.h>

#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"
#include "testsupport.h"

using namespace SB::Platform;

namespace {

// Counts how often the condition at the shared site ran, which is separate from how often its
// failure was reported.
int g_evaluations = 0;

// Fails each time but leaves a trace, so a silenced site that still evaluates its condition can be
// told from one that skips it.
bool FailingOperation()
{
    ++g_evaluations;
    return false;
}

// One assertion site shared by every call, as a serialisation primitive is.
void SharedSite()
{
    LVASSERT(FailingOperation(), "operation failed %d", 42);
}

int g_dumps = 0;
// Installed by address as the log dump hook, so it cannot capture anything and has to count in a
// global.
void CountDump()
{
    ++g_dumps;
}

} // namespace

TEST(Assert, FailureIsLoggedDumpedAndAskedWithLabelledButtons)
{
    LvTest::ScopedDialogRecorder recorder;
    LvTest::ScopedLogCapture capture;
    g_dumps = 0;
    DumpLog.store(&CountDump);
    // Holds the number of the line right below. The assertion must stay directly under this one,
    // or the expected log text and title name the wrong line.
    const int line = __LINE__ + 1;
    LVASSERT(1 + 1 == 3, "sum was %d", 2);
    // The hook is global and outlives the test, so it is taken out before later failures can call
    // it.
    DumpLog.store(nullptr);

    EXPECT_EQ(g_dumps, 1);
    const std::string log = capture.Text();
    EXPECT_NE(log.find("W: sbassert_test.cpp(" + std::to_string(line) + "): 1 + 1 == 3\n"), std::string::npos);
    EXPECT_NE(log.find("File:sbassert_test.cpp\nline:" + std::to_string(line) + "\n"), std::string::npos);
    EXPECT_NE(log.find("W: sum was 2\n"), std::string::npos);

    const auto requests = recorder->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "LVASSERT failed at: sbassert_test.cpp(" + std::to_string(line) + ")");
    EXPECT_EQ(requests[0].text, "sum was 2\n1 + 1 == 3 - is false\n");
    EXPECT_EQ(requests[0].buttons, DIALOG_YES_NO_CANCEL);
    // The labels stand in the order yes, no, cancel, so a "no" answer means Ignore and "cancel"
    // means Continue.
    EXPECT_EQ(requests[0].labels, (std::vector<std::string>{"Debug", "Ignore", "Continue"}));
}

TEST(Assert, IgnoreSilencesTheSiteButKeepsEvaluatingItsCondition)
{
    LvTest::ScopedDialogRecorder recorder;
    LvTest::ScopedLogCapture capture;
    g_evaluations = 0;
    SharedSite(); // Continue (default): reported
    SharedSite(); // reported again
    // The answer is consumed by the dialog of the next call, so that third failure is still shown.
    // The last two calls stay quiet, which gives 3 reports for 5 evaluations.
    recorder->QueueAnswer(ANSWER_NO); // Ignore
    SharedSite();
    SharedSite();
    SharedSite();
    EXPECT_EQ(recorder->CountAssertions("operation failed 42"), 3u);
    EXPECT_EQ(g_evaluations, 5);
}

TEST(Assert, PassingConditionShowsNothing)
{
    LvTest::ScopedDialogRecorder recorder;
    int evaluated = 0;
    // The increment shows that the macro evaluates its condition exactly once: a second evaluation
    // would leave 2.
    LVASSERT(++evaluated == 1, "never");
    EXPECT_EQ(evaluated, 1);
    EXPECT_TRUE(recorder->Requests().empty());
}

TEST(Assert, AnswerMapping)
{
    LvTest::ScopedDialogRecorder recorder;
    // An answer that is none of the three labelled buttons, such as OK or no answer at all, counts
    // as Debug.
    const std::pair<int, int> cases[] = {
        {ANSWER_YES, ASSERT_DEBUG}, {ANSWER_NO, ASSERT_IGNORE}, {ANSWER_CANCEL, ASSERT_CONTINUE},
        {ANSWER_OK, ASSERT_DEBUG},  {ANSWER_NONE, ASSERT_DEBUG},
    };
    for (const auto& [platformAnswer, expected] : cases)
    {
        recorder->QueueAnswer(platformAnswer);
        EXPECT_EQ(AssertMessage("f.cpp", 1, "c", "m"), expected) << platformAnswer;
    }
}

TEST(Assert, HeadlessDefaultContinuesWithoutEndingTheProcess)
{
    // No recorder: the headless provider answers and the run goes on.
    testing::internal::CaptureStdout();
    EXPECT_EQ(AssertMessage("f.cpp", 9, "x > 0", "value %d", -1), ASSERT_CONTINUE);
    const std::string out = testing::internal::GetCapturedStdout();
    // The output is title, newline, text, newline. The text already ends in a newline, hence the
    // empty line at the end.
    EXPECT_EQ(out, "LVASSERT failed at: f.cpp(9)\nvalue -1\nx > 0 - is false\n\n");
}

TEST(Assert, LongMessagesAreCut)
{
    LvTest::ScopedDialogRecorder recorder;
    const std::string longText(5000, 'a');
    AssertMessage("f.cpp", 1, "c", "%s", longText.c_str());
    const auto requests = recorder->Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Only the formatted message is cut, here from 5000 characters to 2047. The condition line is
    // added afterwards and stays whole.
    EXPECT_EQ(requests[0].text, std::string(2047, 'a') + "\nc - is false\n");
}

TEST(Ask, TwoAndThreeOptionsUseLabelledButtons)
{
    LvTest::ScopedDialogRecorder recorder;
    recorder->QueueAnswer(ANSWER_NO);
    // The result is the zero-based index of the chosen option, so "no" picks "Discard" and gives
    // 1.
    EXPECT_EQ(Ask({"Keep", "Discard"}, "Save %s?", "it"), 1);
    recorder->QueueAnswer(ANSWER_CANCEL); // Escape answers the third option
    EXPECT_EQ(Ask({"A", "B", "C"}, "Pick"), 2);

    const auto requests = recorder->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].title, "Question");
    EXPECT_EQ(requests[0].text, "Save it?\n");
    EXPECT_EQ(requests[0].buttons, DIALOG_YES_NO);
    EXPECT_EQ(requests[0].labels, (std::vector<std::string>{"Keep", "Discard"}));
    EXPECT_EQ(requests[1].buttons, DIALOG_YES_NO_CANCEL);
    // The labels of the latest question can still be read after it has been answered.
    EXPECT_EQ(GetDialogButtonLabels(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(Ask, FourOptionsRaiseTheAssertionThenShowAnOkBox)
{
    LvTest::ScopedDialogRecorder recorder;
    // Two dialogs follow: first the assertion, which the recorder's default answer lets continue,
    // then the OK box. No option was chosen, so the result is -1.
    EXPECT_EQ(Ask({"1", "2", "3", "4"}, "Too many"), -1);
    EXPECT_EQ(recorder->CountAssertions("Should be 2 or 3"), 1u);
    const auto requests = recorder->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].buttons, DIALOG_OK);
    // The Debug, Ignore and Continue labels of the assertion just before must not carry over to
    // this box.
    EXPECT_TRUE(requests[1].labels.empty());
}

TEST(MessageBoxes, ErrorAndNotificationPrintAndShowOkBoxes)
{
    // The headless default prints what the boxes say.
    testing::internal::CaptureStdout();
    ErrorMessage("disk %s", "full");
    NotificationMessage("done");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error\ndisk full\n\nNotification\ndone\n\n");

    // An installed provider gets the boxes instead (a host decides where their text goes).
    LvTest::ScopedDialogRecorder recorder;
    testing::internal::CaptureStdout();
    ErrorMessage("disk %s", "full");
    NotificationMessage("done");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const auto requests = recorder->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].title, "Error");
    EXPECT_EQ(requests[0].icon, DIALOG_ICON_EXCLAMATION);
    EXPECT_EQ(requests[1].title, "Notification");
    EXPECT_EQ(requests[1].buttons, DIALOG_OK);
}
