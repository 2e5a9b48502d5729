#pragma once
// The assertion facility and the engine's small dialogs.
//
// LVASSERT(condition, format, ...) evaluates the condition at every pass (at many sites it
// is the operation itself, such as a serialised read). When it fails and the site has not
// been silenced, the failure is logged, the host's DumpLog runs, and the assertion dialog
// asks "Debug", "Ignore" or "Continue". "Ignore" silences the site for the rest of the run;
// "Debug" stops in an attached debugger. A failed assertion never throws and never ends
// the process; without a user (the headless dialog provider) it answers "Continue".
//
// Thread safety: any thread may assert or open a dialog; the dialog blocks that thread
// until answered. The button labels are one list for the process.

#include <atomic>
#include <cstdarg>
#include <string>
#include <vector>

#include "platform/dialogs.h"

enum AssertAnswer
{
    ASSERT_DEBUG = 0,
    ASSERT_IGNORE = 1,
    ASSERT_CONTINUE = 2,
};

// Shows the assertion dialog; returns an AssertAnswer.
int AssertMessage(const char* file, int line, const char* condition, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int AssertMessageV(const char* file, int line, const char* condition, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));

// Asks a question with two or three labelled answers. Returns the index of the chosen
// answer, or -1 when there is none.
int Ask(const std::vector<std::string>& options, const char* format, ...) __attribute__((format(printf, 2, 3)));
int AskV(const std::vector<std::string>& options, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

void ErrorMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NotificationMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ShowMessageBox(bool error, const char* title, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Opens a box whose Yes, No and Cancel buttons carry the first, second and third label and
// returns the platform's answer (an SB::Platform::DialogAnswer). The labels are kept as the
// process's DialogButtonLabels.
int ShowLabelledMessageBox(void* owner, const std::string& text, const std::string& title,
                           SB::Platform::DialogButtons buttons, SB::Platform::DialogIcon icon,
                           const std::vector<std::string>& labels);

// The labels of the last labelled box ("Button1", "Button2", "Button3" until one opens).
std::vector<std::string> GetDialogButtonLabels();

namespace SB::Detail {
// Steps of a failed, unsilenced assertion: log, dump, ask. Returns an AssertAnswer.
int ReportAssertion(const char* file, int line, const char* condition, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
} // namespace SB::Detail

#define LVASSERT(condition, ...)                                                                   \
    do                                                                                             \
    {                                                                                              \
        static std::atomic<bool> lvAssertSilenced{false};                                          \
        if (!(condition) && !lvAssertSilenced.load(std::memory_order_relaxed))                     \
        {                                                                                          \
            const int lvAssertAnswer =                                                             \
                ::SB::Detail::ReportAssertion(__FILE_NAME__, __LINE__, #condition, __VA_ARGS__);   \
            if (lvAssertAnswer == ASSERT_IGNORE)                                                   \
                lvAssertSilenced.store(true, std::memory_order_relaxed);                           \
            else if (lvAssertAnswer == ASSERT_DEBUG)                                               \
                ::SB::Platform::BreakIntoDebugger();                                               \
        }                                                                                          \
    } while (0)
