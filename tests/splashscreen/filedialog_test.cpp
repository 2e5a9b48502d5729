// The file dialogs through the dialog provider: the filter list, the request, acceptance,
// and a filter too long for the dialog's buffer.

#include <gtest/gtest.h>

#include "platform/dialogs.h"
#include "splashscreen/filedialog.h"
#include "testsupport.h"

namespace
{

// Records file requests and answers from a script.
class FileDialogScript : public LvTest::RecordingDialogProvider
{
public:
    // Saves the request before looking at the answer, so a refused dialog is still counted. An
    // empty answer stands for a cancelled dialog: it returns false and leaves path as the caller
    // passed it.
    bool ShowFileDialog(const SB::Platform::FileDialogRequest& request, std::string& path) override
    {
        requests.push_back(request);
        if (answer.empty())
            return false;
        path = answer;
        return true;
    }
    std::vector<SB::Platform::FileDialogRequest> requests;
    std::string answer;
};

// Installs a scripted provider for the lifetime of a test. The destructor puts the previous
// provider back, so a failed ASSERT that returns early cannot leak the script into later tests.
class ScopedFileDialogs
{
public:
    // The script is created in the initialiser list because the body already hands it to
    // SetDialogProvider, which returns the provider to restore later.
    ScopedFileDialogs() : script(std::make_shared<FileDialogScript>()) { m_previous = SB::Platform::SetDialogProvider(script); }
    ~ScopedFileDialogs() { SB::Platform::SetDialogProvider(m_previous); }
    std::shared_ptr<FileDialogScript> script;

private:
    std::shared_ptr<SB::Platform::IDialogProvider> m_previous;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST(FileDialog, FiltersSplitIntoDescriptionAndPatternPairs)
{
    const struct
    {
        std::string filter;
        Pairs pairs;
    } cases[] = {
        {"Project file (*.json)|*.json|", {{"Project file (*.json)", "*.json"}}},
        {"Images|*.png;*.jpg|All|*.*|", {{"Images", "*.png;*.jpg"}, {"All", "*.*"}}},
        {"Images|*.png", {{"Images", "*.png"}}},
        {"", {}},
    };
    for (const auto& c : cases)
    {
        // The stale pair shows that parsing replaces the output list: the empty filter has to
        // leave it empty rather than untouched.
        Pairs pairs{{"stale", "stale"}};
        EXPECT_TRUE(ParseFileDialogFilter(c.filter, pairs)) << c.filter;
        EXPECT_EQ(pairs, c.pairs) << c.filter;
    }
    Pairs pairs;
    EXPECT_TRUE(ParseFileDialogFilter(std::string(2047, 'a'), pairs));
    // The limit lies between 2047 and 2048 characters. The refused filter must also leave the list
    // empty, which the next check confirms.
    EXPECT_FALSE(ParseFileDialogFilter(std::string(2048, 'a'), pairs));
    EXPECT_TRUE(pairs.empty());
}

TEST(FileDialog, TheHeadlessProviderNeverAccepts)
{
    FileDialogResult result;
    ShowFileDialog(result, "Project file (*.json)|*.json|", false);
    EXPECT_FALSE(result.GetAccepted());
    EXPECT_EQ(result.GetPath(), "");
    std::string path = "unchanged";
    // A dialog that is not accepted must not write to the caller's path, hence the recognisable
    // starting value.
    EXPECT_FALSE(OpenJsonFileDialog(path));
    EXPECT_EQ(path, "unchanged");
}

TEST(FileDialog, RequestsAndAnswersGoThroughTheProvider)
{
    ScopedFileDialogs dialogs;
    dialogs.script->answer = "/data/project.json";
    FileDialogResult result;
    ShowFileDialog(result, "Volumes|*.lvg|", true);
    ASSERT_EQ(dialogs.script->requests.size(), 1u);
    // This reference points into the script's vector, and a further request may reallocate it. The
    // checks on it therefore come before OpenJsonFileDialog is called below.
    const SB::Platform::FileDialogRequest& save = dialogs.script->requests[0];
    EXPECT_EQ(save.title, "Save dialog");
    EXPECT_TRUE(save.save);
    EXPECT_TRUE(save.pathMustExist);
    EXPECT_TRUE(save.fileMustExist);
    EXPECT_EQ(save.filters, (Pairs{{"Volumes", "*.lvg"}}));
    EXPECT_TRUE(result.GetAccepted());
    EXPECT_EQ(result.GetPath(), "/data/project.json");

    std::string path;
    // OpenJsonFileDialog prints the chosen path to stdout, so the output is captured around this
    // one call and compared as a whole line.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(OpenJsonFileDialog(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opening file: /data/project.json\n");
    EXPECT_EQ(path, "/data/project.json");
    EXPECT_EQ(dialogs.script->requests.back().title, "Open dialog");
    EXPECT_FALSE(dialogs.script->requests.back().save);

    // A filter too long for the dialog's buffer: no dialog, not accepted, an error logged.
    LvTest::ScopedLogCapture log;
    // The result still holds the accepted path from the save dialog above, so this call also has
    // to reset both fields.
    ShowFileDialog(result, std::string(3000, 'x'), false);
    EXPECT_FALSE(result.GetAccepted());
    EXPECT_EQ(result.GetPath(), "");
    // Still the two earlier requests, one save and one open: the long filter is turned down before
    // the provider is asked.
    EXPECT_EQ(dialogs.script->requests.size(), 2u);
    EXPECT_NE(log.Text().find("refused"), std::string::npos);
}
