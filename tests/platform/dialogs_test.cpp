/*
 * Checks that the headless provider picks its answer from the button set, and that breaking
 * without a debugger returns.
 */
#include <gtest/gtest.h>

#include "platform/dialogs.h"

using namespace SB::Platform;

TEST(HeadlessDialogs, AnswerWithoutBlocking)
{
    HeadlessDialogProvider provider;
    DialogRequest request;
    const std::pair<DialogButtons, int> cases[] = {
        {DIALOG_YES_NO_CANCEL, ANSWER_CANCEL}, {DIALOG_OK, ANSWER_OK}, {DIALOG_YES_NO, ANSWER_NONE}};
    for (const auto& [buttons, answer] : cases)
    {
        request.buttons = buttons;
        EXPECT_EQ(provider.Show(request), answer) << buttons;
    }
}

TEST(HeadlessDialogs, NoDebuggerMeansNoBreak)
{
    // Comes first and is fatal, since a break under a debugger would halt the run.
    ASSERT_FALSE(IsDebuggerAttached());
    BreakIntoDebugger(); // must return
    SUCCEED();
}
