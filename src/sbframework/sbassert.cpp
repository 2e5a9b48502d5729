/*
 * Formats printf-style messages and puts them into blocking dialogs, for failed assertions,
 * questions and plain notices. Assertions and questions both go through ShowLabelledMessageBox,
 * which stores the button labels for the whole process under a mutex and hands the request to the
 * platform; the callers then map the Yes, No and Cancel answers to their own result codes. Plain
 * notices build their request directly and leave the stored labels alone. A failed LVASSERT enters
 * through ReportAssertion, which logs before it asks.
 */
#include "sbframework/sbassert.h"

#include <cstdio>
#include <mutex>

#include "sbframework/sblog.h"

namespace {

// Longer messages are cut to 2047 characters, since vsnprintf always terminates within the buffer.
constexpr size_t MESSAGE_BUFFER = 2048;
constexpr size_t TITLE_BUFFER = 256;

std::mutex g_labelsMutex;
std::vector<std::string> g_dialogButtonLabels{"Button1", "Button2", "Button3"};

std::string FormatMessage(const char* format, va_list args)
{
    char buffer[MESSAGE_BUFFER];
    // Keeps the result an empty string when format is null.
    buffer[0] = '\0';
    if (format)
        std::vsnprintf(buffer, sizeof(buffer), format, args);
    return buffer;
}

} // namespace

std::vector<std::string> GetDialogButtonLabels()
{
    std::lock_guard<std::mutex> lock(g_labelsMutex);
    return g_dialogButtonLabels;
}

int ShowLabelledMessageBox(void* /*owner*/, const std::string& text, const std::string& title,
                           SB::Platform::DialogButtons buttons, SB::Platform::DialogIcon icon,
                           const std::vector<std::string>& labels)
{
    using namespace SB::Platform;
    std::vector<std::string> shown;
    {
        // The lock ends with this block, before ShowDialog waits for the user; held longer, it
        // would stall other threads that read or set the labels.
        std::lock_guard<std::mutex> lock(g_labelsMutex);
        g_dialogButtonLabels = labels;
        // Only the buttons the box has are relabelled; an OK box keeps its own label.
        const size_t count = buttons == DIALOG_YES_NO_CANCEL ? 3 : buttons == DIALOG_YES_NO ? 2 : 0;
        // A label list shorter than the button count passes on only what it has.
        for (size_t i = 0; i < count && i < g_dialogButtonLabels.size(); ++i)
            shown.push_back(g_dialogButtonLabels[i]);
    }
    DialogRequest request;
    request.title = title;
    request.text = text;
    request.buttons = buttons;
    request.icon = icon;
    request.labels = std::move(shown);
    return ShowDialog(request);
}

int AssertMessageV(const char* file, int line, const char* condition, const char* format, va_list args)
{
    using namespace SB::Platform;
    const std::string message = FormatMessage(format, args);
    // A message "bad size" for the condition n > 0 gives "bad size", then "n > 0 - is false" on
    // the next line.
    const std::string text = message + "\n" + (condition ? condition : "") + " - is false\n";
    char title[TITLE_BUFFER];
    std::snprintf(title, sizeof(title), "LVASSERT failed at: %s(%d)", file ? file : "", line);
    const int answer = ShowLabelledMessageBox(nullptr, text, title, DIALOG_YES_NO_CANCEL,
                                              DIALOG_ICON_EXCLAMATION, {"Debug", "Ignore", "Continue"});
    switch (answer)
    {
    case ANSWER_YES: return ASSERT_DEBUG;
    case ANSWER_NO: return ASSERT_IGNORE;
    case ANSWER_CANCEL: return ASSERT_CONTINUE;
    // An answer outside the three counts as Debug, which makes LVASSERT break into the debugger.
    default: return ASSERT_DEBUG;
    }
}

int AssertMessage(const char* file, int line, const char* condition, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int answer = AssertMessageV(file, line, condition, format, args);
    va_end(args);
    return answer;
}

int AskV(const std::vector<std::string>& options, const char* format, va_list args)
{
    using namespace SB::Platform;
    const std::string text = FormatMessage(format, args) + "\n";
    const std::string title = "Question";

    const DialogButtons buttons = options.size() == 2   ? DIALOG_YES_NO
                                  : options.size() == 3 ? DIALOG_YES_NO_CANCEL
                                                        : DIALOG_OK;
    const int answer = ShowLabelledMessageBox(nullptr, text, title, buttons, DIALOG_ICON_QUESTION, options);
    switch (answer)
    {
    case ANSWER_YES: return 0;
    case ANSWER_NO: return 1;
    case ANSWER_CANCEL: return 2;
    default: return -1;
    }
}

int Ask(const std::vector<std::string>& options, const char* format, ...)
{
    // A wrong count is reported but does not stop the call: AskV then shows an OK box instead.
    LVASSERT(options.size() > 1 && options.size() < 4, "Should be 2 or 3");
    va_list args;
    va_start(args, format);
    const int answer = AskV(options, format, args);
    va_end(args);
    return answer;
}

void ShowMessageBox(bool error, const char* title, const char* format, va_list args)
{
    using namespace SB::Platform;
    const std::string text = FormatMessage(format, args) + "\n";
    DialogRequest request;
    request.title = title ? title : "";
    request.text = text;
    request.buttons = DIALOG_OK;
    request.icon = error ? DIALOG_ICON_ERROR : DIALOG_ICON_EXCLAMATION;
    ShowDialog(request);
}

void ErrorMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ShowMessageBox(false, "Error", format, args);
    va_end(args);
}

void NotificationMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ShowMessageBox(false, "Notification", format, args);
    va_end(args);
}

namespace SB::Detail {

int ReportAssertion(const char* file, int line, const char* condition, const char* format, ...)
{
    Print(LOG_WARNING, "%s(%d): %s", file, line, condition);
    PrintFunc("File:%s\nline:%d\n", file, line);
    va_list args;
    va_start(args, format);
    // PrintV may consume args, and a va_list cannot be read twice, so the dialog formats from its
    // own copy.
    va_list forDialog;
    va_copy(forDialog, args);
    PrintV(LOG_WARNING, format, args);
    PrintFunc("File:%s\nline:%d\n", file, line);
    // Loaded once, so the pointer tested is the one called even if another thread replaces it
    // meanwhile.
    if (DumpLogFuncPtr dump = DumpLog.load(std::memory_order_acquire))
        dump();
    const int answer = AssertMessageV(file, line, condition, format, forDialog);
    va_end(forDialog);
    va_end(args);
    return answer;
}

} // namespace SB::Detail
