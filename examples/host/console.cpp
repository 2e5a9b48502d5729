// The host's console (see console.h).

#include "console.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

#include "platform/dialogs.h"
#include "projectfileio/projectio.h"
#include "sbframework/sblog.h"

namespace
{

std::atomic<LoggingFuncPtr> g_previous{nullptr};
std::atomic<bool> g_verbose{false};
// The innermost HeldErrors scope of this thread; null outside any.
thread_local HeldErrors* t_held = nullptr;

// Guards standard output and the state of the progress line.
std::mutex g_outputMutex;
bool g_progressOpen = false;   // a progress line stands on a terminal, without its line end
std::string g_progressText;    // what it shows, to redraw it after a log line
int g_progressStep = -1;       // the last ten-percent step printed when not on a terminal

bool OnTerminal()
{
    static const bool terminal = isatty(fileno(stdout)) != 0;
    return terminal;
}

// Writes whole lines; a progress line on the terminal is cleared first and drawn again after.
void WriteLines(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    if (g_progressOpen)
        std::fputs("\r\033[K", stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (g_progressOpen)
        std::fputs(g_progressText.c_str(), stdout);
    std::fflush(stdout);
}

// The level of the line a prefix piece opens, or -1 when the piece is not a prefix.
int LevelOfPrefix(const char* piece)
{
    if (std::strcmp(piece, "I: ") == 0)
        return LOG_INFO;
    if (std::strcmp(piece, "W: ") == 0)
        return LOG_WARNING;
    if (std::strcmp(piece, "E: ") == 0)
        return LOG_ERROR;
    if (std::strcmp(piece, "GL: ") == 0)
        return LOG_GL;
    return -1;
}

// The engine hands a line over in pieces (prefix, text, line end); each thread gathers its
// own line. Text without a prefix of its own (the source location after a warning) is
// detail for developers: shown with --verbose only.
struct PendingLine
{
    bool open = false;
    int level = LOG_INFO;
    // A line of an assertion report (its condition, then its message): kept in the log, shown
    // with --verbose only; the host says the failure in its own words.
    bool assertion = false;
    // The next warning line on this thread is the message of the assertion just begun.
    bool assertionMessageNext = false;
    std::string text;
    ~PendingLine();
};

// The format of an assertion report's first line (file, line, condition).
constexpr const char* AssertionHeaderFormat = "%s(%d): %s";

// Set once this thread's pending line is destroyed: at exit the engine's static objects still
// log while they are torn down (after the main thread's thread-local objects are gone). A
// plain flag outlives the line, so such late lines are written straight through instead of
// into freed memory.
thread_local bool t_lineGone = false;

PendingLine::~PendingLine()
{
    t_lineGone = true;
}

void ConsoleLog(const char* format, va_list args)
{
    if (LoggingFuncPtr previous = g_previous.load())
    {
        va_list copy;
        va_copy(copy, args);
        previous(format, copy);
        va_end(copy);
    }
    if (t_lineGone)
    {
        if (g_verbose.load())
            std::vfprintf(stdout, format, args);
        return;
    }
    thread_local PendingLine line;
    if (!line.open)
    {
        const int prefixLevel = LevelOfPrefix(format);
        line.level = prefixLevel >= 0 ? prefixLevel : LOG_INFO;
        line.open = true;
        line.assertion = line.level == LOG_WARNING && line.assertionMessageNext;
        if (line.assertion)
            line.assertionMessageNext = false;
    }
    else if (line.level == LOG_WARNING && std::strcmp(format, AssertionHeaderFormat) == 0)
    {
        line.assertion = true;
        line.assertionMessageNext = true;
    }

    char stackBuffer[1024];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(stackBuffer, sizeof(stackBuffer), format, copy);
    va_end(copy);
    if (length < 0)
        return;
    std::string piece;
    if (static_cast<size_t>(length) < sizeof(stackBuffer))
        piece.assign(stackBuffer, static_cast<size_t>(length));
    else
    {
        piece.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(piece.data(), piece.size(), format, args);
        piece.resize(static_cast<size_t>(length));
    }
    line.text += piece;
    if (line.text.empty() || line.text.back() != '\n')
        return;
    const bool held = !g_verbose.load() && !line.assertion && t_held != nullptr && t_held->Hold(line.level, line.text);
    if (!held && (g_verbose.load() || (line.level != LOG_INFO && !line.assertion)))
        WriteLines(line.text);
    line.text.clear();
    line.open = false;
    line.assertion = false;
}

// Forwards a formatted line to the callback that was installed before the host's.
void KeepInLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void KeepInLog(const char* format, ...)
{
    if (LoggingFuncPtr previous = g_previous.load())
    {
        va_list args;
        va_start(args, format);
        previous(format, args);
        va_end(args);
    }
}

// Dialogs nobody can answer: what a box would say goes to the log as info lines (shown with
// --verbose, kept in the in-memory log), and the answer is the headless one ("Continue" on an
// assertion, OK on an OK box, none on a question).
class LogDialogProvider : public SB::Platform::IDialogProvider
{
public:
    int Show(const SB::Platform::DialogRequest& request) override
    {
        Print(LOG_INFO, "%s", request.title.c_str());
        size_t start = 0;
        while (start < request.text.size())
        {
            const size_t end = request.text.find('\n', start);
            const size_t stop = end == std::string::npos ? request.text.size() : end;
            if (stop > start)
                Print(LOG_INFO, "  %s", request.text.substr(start, stop - start).c_str());
            start = stop + 1;
        }
        switch (request.buttons)
        {
        case SB::Platform::DIALOG_YES_NO_CANCEL:
            return SB::Platform::ANSWER_CANCEL;
        case SB::Platform::DIALOG_OK:
            return SB::Platform::ANSWER_OK;
        default:
            return SB::Platform::ANSWER_NONE;
        }
    }
};

} // namespace

void InstallConsoleLog(bool verbose)
{
    SB::Platform::SetDialogProvider(std::make_shared<LogDialogProvider>());
    g_verbose.store(verbose);
    LoggingFuncPtr current = LoggingFunc.load();
    if (current != &ConsoleLog)
        g_previous.store(current);
    LoggingFunc.store(&ConsoleLog);
}

HeldErrors::HeldErrors(bool warningsToo) : m_outer(t_held), m_warningsToo(warningsToo)
{
    t_held = this;
}

HeldErrors::~HeldErrors()
{
    if (t_held == this)
        t_held = m_outer;
}

bool HeldErrors::Hold(int level, const std::string& lines)
{
    if (level != LOG_ERROR && !(m_warningsToo && level == LOG_WARNING))
        return false;
    m_lines += lines;
    return true;
}

void HeldErrors::Show()
{
    if (t_held == this)
        t_held = m_outer;
    if (!m_lines.empty())
        WriteLines(m_lines);
    m_lines.clear();
}

void HostLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char buffer[2048];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    KeepInLog("I: ");
    KeepInLog("lumivox-host: %s", buffer);
    KeepInLog("\n");
    WriteLines(std::string("lumivox-host: ") + buffer + "\n");
}

void ShowProgress(const char* what, float percent, const char* detail)
{
    char text[512];
    std::snprintf(text, sizeof(text), "lumivox-host: %s %5.1f %% %s", what, percent, detail);
    std::lock_guard<std::mutex> lock(g_outputMutex);
    if (OnTerminal())
    {
        g_progressText = text;
        std::fputs("\r\033[K", stdout);
        std::fputs(text, stdout);
        g_progressOpen = true;
    }
    else
    {
        // One line per ten percent, and the end.
        const int step = percent >= 100.0f ? 10 : static_cast<int>(percent / 10.0f);
        if (step == g_progressStep)
            return;
        g_progressStep = step;
        std::fputs(text, stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

void EndProgress()
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    if (g_progressOpen)
        std::fputc('\n', stdout);
    g_progressOpen = false;
    g_progressText.clear();
    g_progressStep = -1;
    std::fflush(stdout);
}

bool OpenProjectFor(const char* option, const std::string& path, ProjectIO::Project& project)
{
    project = ProjectIO::OpenProject(path);
    if (project.GetStatus() == ProjectIO::PS_VALID)
        return true;
    std::fprintf(stderr, "lumivox-host: %s: %s did not open as a project\n", option, path.c_str());
    return false;
}
