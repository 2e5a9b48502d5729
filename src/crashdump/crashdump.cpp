#include "crashdump/crashdump.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/crashsignals.h"
#include "platform/dialogs.h"
#include "profiler/profiler.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/memoryfile.h"

namespace
{

// What follows the report (the log file, the dialog, the post-mortem callback) needs the
// allocator; after a fault inside it (its lock held by the failing thread) that would wait for
// ever. The process ends by its signal once this long has passed.
constexpr unsigned CRASH_WATCHDOG_SECONDS = 5;

// The crash message around the base name.
constexpr const char* MESSAGE_HEAD =
    "Lumivox encountered an error and is about to close.\n\nWe have saved debugging information for this crash "
    "into a file:\n\n";
constexpr const char* MESSAGE_TAIL =
    "\n\nPlease send us that file, along with a detailed description of what you did before the crash "
    "occurred.\n\nHaving this information will help us make Lumivox better. Thanks!";
constexpr size_t MESSAGE_SIZE = 1024 + CrashDump::BASE_NAME_SIZE;

// Process-wide state of the handlers, written during start-up before any crash can read it.
// The crash path only reads it, and writes into its buffers.
struct CrashState
{
    std::string folder;
    std::string build;
    std::string revision;
    std::function<void()> postMortem;
    // Seconds east of UTC of the local time, read at start-up: the crash path cannot ask the
    // time-zone code, which allocates and locks.
    std::atomic<long> utcOffset{0};
    char baseName[CrashDump::BASE_NAME_SIZE] = {};
    char path[CrashDump::BASE_NAME_SIZE] = {};
    char message[MESSAGE_SIZE] = {};
    std::weak_ptr<void> installation;
};

CrashState& State()
{
    static CrashState state;
    return state;
}

void RefreshUtcOffset()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr)
        State().utcOffset = local.tm_gmtoff;
}

// The longest extension added to a base name, with its dot.
constexpr size_t EXTENSION_SIZE = 4;
// The letters of the part of a base name no one can guess.
constexpr size_t UNGUESSABLE_LETTERS = 8;

// Text appended to a fixed buffer and cut at its end, always terminated: formatting on the
// crash path, without the C library's formatting or any allocation.
class FixedText
{
public:
    FixedText(char* buffer, size_t size) : m_buffer(buffer), m_size(size) { m_buffer[0] = '\0'; }
    FixedText& Add(const char* text)
    {
        while (*text != '\0' && m_length + 1 < m_size)
            m_buffer[m_length++] = *text++;
        m_buffer[m_length] = '\0';
        return *this;
    }
    // A decimal number of at least `digits` digits.
    FixedText& Add(long value, int digits)
    {
        char reversed[24];
        int count = 0;
        unsigned long rest = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        do
        {
            reversed[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest > 0);
        while (count < digits && count < 20)
            reversed[count++] = '0';
        if (value < 0)
            Add("-");
        while (count > 0)
        {
            const char digit[2] = {reversed[--count], '\0'};
            Add(digit);
        }
        return *this;
    }

private:
    char* m_buffer;
    size_t m_size;
    size_t m_length = 0;
};

// The local date and time of now, from the clock and the offset read at start-up.
struct LocalMinute
{
    long year, month, day, hour, minute;
};

LocalMinute LocalNow()
{
    const long seconds = static_cast<long>(std::time(nullptr)) + State().utcOffset.load();
    long days = seconds / 86400;
    long rest = seconds % 86400;
    if (rest < 0)
    {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to a civil date (proleptic Gregorian), by 400-year eras counted
    // from 0000-03-01.
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = days - era * 146097;
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long monthIndex = (5 * dayOfYear + 2) / 153;
    LocalMinute now{};
    now.day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    now.month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    now.year = yearOfEra + era * 400 + (now.month <= 2 ? 1 : 0);
    now.hour = rest / 3600;
    now.minute = rest % 3600 / 60;
    return now;
}

// Letters no one can guess, from the kernel (a system call, async-signal-safe); from the
// clock and the process should it give none.
void UnguessableLetters(char* letters)
{
    unsigned char random[UNGUESSABLE_LETTERS] = {};
    if (::getrandom(random, sizeof(random), GRND_NONBLOCK) != ssize_t(sizeof(random)))
    {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long mixed = static_cast<unsigned long>(now.tv_nsec) * 2654435761ul ^ unsigned(::getpid());
        for (unsigned char& c : random)
        {
            c = static_cast<unsigned char>(mixed);
            mixed = mixed * 6364136223846793005ul + 1442695040888963407ul;
        }
    }
    static const char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (size_t i = 0; i < UNGUESSABLE_LETTERS; ++i)
        letters[i] = ALPHABET[random[i] % 36];
    letters[UNGUESSABLE_LETTERS] = '\0';
}

// "<folder>/<yyyy>-<mm>-<dd>-(<hh>-<mi>)-<build>-<revision>-<8 letters no one can guess>", cut
// to leave room for the extension (the folder and build texts give way, never the letters).
// Async-signal-safe.
void FormatBaseName(char* buffer, size_t size)
{
    const CrashState& state = State();
    const LocalMinute now = LocalNow();
    char letters[UNGUESSABLE_LETTERS + 1];
    UnguessableLetters(letters);
    FixedText(buffer, size - EXTENSION_SIZE - UNGUESSABLE_LETTERS - 1)
        .Add(state.folder.c_str())
        .Add("/")
        .Add(now.year, 4)
        .Add("-")
        .Add(now.month, 2)
        .Add("-")
        .Add(now.day, 2)
        .Add("-(")
        .Add(now.hour, 2)
        .Add("-")
        .Add(now.minute, 2)
        .Add(")-")
        .Add(state.build.c_str())
        .Add("-")
        .Add(state.revision.c_str());
    const size_t length = std::strlen(buffer);
    buffer[length] = '-';
    std::memcpy(buffer + length + 1, letters, UNGUESSABLE_LETTERS + 1);
}

// A new file of the crash, created exclusively and never through a link: a file that stands
// at the name (another user's, a link laid in the folder) is never written. -1 when it cannot
// be made. Async-signal-safe.
int CreateCrashFile(const char* path)
{
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_SYNC | O_CLOEXEC, 0600);
}

void FormatCrashMessage(char* buffer, size_t size, const char* baseName)
{
    FixedText(buffer, size).Add(MESSAGE_HEAD).Add(baseName).Add(MESSAGE_TAIL);
}

void WriteText(int fd, const char* text, size_t left)
{
    while (left > 0)
    {
        const ssize_t written = ::write(fd, text, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        left -= size_t(written);
    }
}

void WriteText(int fd, const char* text)
{
    WriteText(fd, text, std::strlen(text));
}

// Makes the folder and any missing folder above it; whether it is a folder now.
// Async-signal-safe.
bool MakeFolders(const std::string& folder)
{
    char path[CrashDump::BASE_NAME_SIZE];
    FixedText(path, sizeof(path)).Add(folder.c_str());
    if (path[0] == '\0')
        return false;
    for (char* slash = std::strchr(path + 1, '/'); slash != nullptr; slash = std::strchr(slash + 1, '/'))
    {
        *slash = '\0';
        ::mkdir(path, 0755);
        *slash = '/';
    }
    // The dumps' own folder is the user's alone: a trace and a log may hold what they worked on.
    ::mkdir(path, 0700);
    struct stat made{};
    return ::stat(path, &made) == 0 && S_ISDIR(made.st_mode);
}

// The ".dmp" of the crash. Async-signal-safe: open, write and close only, into buffers of the
// state, so that it is written even when the failing thread holds the allocator's lock.
void WriteDump(int signal, const char* what)
{
    CrashState& state = State();
    if (!MakeFolders(state.folder))
    {
        FormatBaseName(state.baseName, sizeof(state.baseName));
        return;
    }
    int fd = -1;
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt)
    {
        FormatBaseName(state.baseName, sizeof(state.baseName));
        FixedText(state.path, sizeof(state.path)).Add(state.baseName).Add(".dmp");
        fd = CreateCrashFile(state.path);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return;
    WriteText(fd, "Lumivox crash\nFailure: ");
    WriteText(fd, SB::Platform::CrashName(signal));
    if (signal == SB::Platform::CRASH_TERMINATE)
    {
        WriteText(fd, what != nullptr ? " (uncaught exception: " : " (uncaught exception or pure virtual call)");
        if (what != nullptr)
        {
            WriteText(fd, what);
            WriteText(fd, ")");
        }
    }
    WriteText(fd, "\nBuild: ");
    WriteText(fd, state.build.c_str());
    WriteText(fd, " ");
    WriteText(fd, state.revision.c_str());
    WriteText(fd, "\nStack trace of the failing thread:\n");
    SB::Platform::WriteStackTrace(fd);
    ::close(fd);
}

// The scrambled log as a new "<base name>.txt", created as the dump is.
void WriteLogFile(const char* baseName)
{
    const std::string path = std::string(baseName) + ".txt";
    SB::FileHandle memory(new MemoryFileAppenable(), path);
    Profiler::Instance().DumpLog(memory);
    if (memory.GetSize() == 0)
        return;
    const int fd = CreateCrashFile(path.c_str());
    if (fd < 0)
        return;
    WriteText(fd, static_cast<const char*>(memory.GetPointerConst()), size_t(memory.GetSize()));
    ::close(fd);
}

} // namespace

CrashDump::CrashDump()
{
    CrashState& state = State();
    m_token = state.installation.lock();
    if (m_token != nullptr)
        return;
    RefreshUtcOffset();
    SB::Platform::InstallCrashHandler(&CrashDump::OnCrash);
    m_token = std::shared_ptr<void>(static_cast<void*>(&state), [](void*) { SB::Platform::UninstallCrashHandler(); });
    state.installation = m_token;
}

void CrashDump::SetPathForSavingCrashDumps(const std::string& folder)
{
    State().folder = folder;
    RefreshUtcOffset();
}

void CrashDump::SetBuildNumber(const std::string& build, const std::string& revision)
{
    State().build = build;
    State().revision = revision;
}

void CrashDump::AddPostMortem(std::function<void()> callback)
{
    State().postMortem = std::move(callback);
}

bool CrashDump::IsInstalled()
{
    return !State().installation.expired();
}

std::string CrashDump::BuildBaseName()
{
    RefreshUtcOffset();
    char buffer[BASE_NAME_SIZE];
    FormatBaseName(buffer, sizeof(buffer));
    return buffer;
}

void CrashDump::DumpLog()
{
    WriteLogFile(BuildBaseName().c_str());
}

void CrashDump::OnCrash(int signal, const char* what)
{
    // First what needs no allocator and no lock: the dump, and the message on the console (a
    // process without a desktop has no box to show).
    CrashState& state = State();
    WriteDump(signal, what);
    FormatCrashMessage(state.message, sizeof(state.message), state.baseName);
    WriteText(STDERR_FILENO, state.message);
    WriteText(STDERR_FILENO, "\n");
    if (signal != SB::Platform::CRASH_TERMINATE)
        SB::Platform::ArmCrashWatchdog(signal, CRASH_WATCHDOG_SECONDS);

    WriteLogFile(state.baseName);
    SB::Platform::DialogRequest request;
    request.title = "Something went wrong...";
    request.text = state.message;
    request.buttons = SB::Platform::DIALOG_OK;
    request.icon = SB::Platform::DIALOG_ICON_ERROR;
    request.systemModal = true;
    SB::Platform::ShowDialog(request);
    if (state.postMortem)
        state.postMortem();
}
