// The crash handler, in child processes that really fail: a null write, abort, an uncaught
// exception and a pure virtual call each leave a ".dmp" naming the failing function and a
// ".txt" that unscrambles to the log, named by the dump-file format, and the process still
// ends as the failure would have (or as the post-mortem callback says).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "crashdump/crashdump.h"
#include "misc/scrambler.h"
#include "platform/crashsignals.h"
#include "profiler/profiler.h"
#include "profiler/profilerlog.h"
#include "scopedenv.h"
#include "testsupport.h"

extern char** environ;

// The failures. Exported (the test program exports its symbols) so that the trace names
// them; the sanitizers are kept out of them, so that the failure itself reaches the handler.
__attribute__((noinline, no_sanitize("address", "undefined"))) void LumivoxCrashByNullWrite()
{
    volatile int* volatile target = nullptr;
    *target = 1;
}

// Called through a pointer the compiler cannot see through, so that the call is not the
// function's last instruction and the trace's return address stays inside it.
void (*volatile abortFunction)() = std::abort;

__attribute__((noinline)) void LumivoxCrashByAbort()
{
    abortFunction();
    asm volatile("");
}

// ThreadSanitizer's exit hook would give it a cleanup, run in a split-off part that the trace
// cannot name, so the exception would leave this frame before the terminate.
__attribute__((noinline, no_sanitize("thread"))) void LumivoxCrashByException()
{
    throw std::runtime_error("lumivox test failure");
}

// With external linkage, so that the call cannot be resolved at compile time.
struct PureBase;
void CallPure(PureBase* object);

struct PureBase
{
    // Called from the constructor, while the object is still a PureBase.
    PureBase() { CallPure(this); }
    virtual ~PureBase() = default;
    virtual void Pure() = 0;
};

// Hidden from the optimiser, so that the call goes through the object's table.
__attribute__((noipa)) void CallPure(PureBase* object)
{
    asm volatile("" : "+r"(object) : : "memory");
    object->Pure();
}

struct PureDerived : PureBase
{
    void Pure() override { calls = calls + 1; }
    volatile int calls = 0;
};

__attribute__((noipa)) void LumivoxCrashByPureCall()
{
    PureDerived derived;
}

namespace
{

// Without a cleanup (see LumivoxCrashByException), the exception ends the process here
// while the failing frame is still on the stack.
__attribute__((noinline, no_sanitize("thread"))) void RunUncaught(void (*failure)()) noexcept
{
    failure();
    asm volatile("");
}

struct ChildResult
{
    int status = 0;
    std::vector<std::filesystem::path> files;
    std::string output;
};

// Runs the failure in a child with a CrashDump writing to folder/"CrashDumps"; the child's
// standard error goes to a file that the result returns.
ChildResult RunCrashingChild(const LvTest::TempDir& folder, void (*failure)(), bool postMortem)
{
    const std::filesystem::path dumps = folder / "CrashDumps";
    const std::filesystem::path output = folder / "stderr.txt";
    const pid_t child = ::fork();
    if (child == 0)
    {
        std::FILE* redirected = std::freopen(output.c_str(), "w", stderr);
        (void)redirected;
        ProfilerLog::Instance().Clear();
        ProfilerLog::Instance().AddLogF("first line of the log\n");
        ProfilerLog::Instance().AddLogF("the marker %d\n", 4711);
        CrashDump crashDump;
        crashDump.SetPathForSavingCrashDumps(dumps.string());
        crashDump.SetBuildNumber("123", "r7");
        if (postMortem)
            crashDump.AddPostMortem([] { ::_exit(42); });
        // Nothing of the test framework may catch what the failure throws.
        RunUncaught(failure);
        ::_exit(0);
    }
    ChildResult result;
    ::waitpid(child, &result.status, 0);
    if (std::filesystem::is_directory(dumps))
        for (const auto& entry : std::filesystem::directory_iterator(dumps))
            result.files.push_back(entry.path());
    std::sort(result.files.begin(), result.files.end());
    result.output = LvTest::ReadWholeFile(output);
    return result;
}

} // namespace

TEST(CrashDump, EachFailureLeavesATraceAndTheLogAndEndsTheProcessAsItWould)
{
    const struct
    {
        const char* name;
        void (*failure)();
        int signal;
        const char* kind;
    } cases[] = {
        {"LumivoxCrashByNullWrite", LumivoxCrashByNullWrite, SIGSEGV, "SIGSEGV"},
        {"LumivoxCrashByAbort", LumivoxCrashByAbort, SIGABRT, "SIGABRT"},
        {"LumivoxCrashByException", LumivoxCrashByException, SIGABRT, "uncaught exception: lumivox test failure"},
        {"LumivoxCrashByPureCall", LumivoxCrashByPureCall, SIGABRT, "terminate"},
    };
    const std::regex name(R"(\d{4}-\d{2}-\d{2}-\(\d{2}-\d{2}\)-123-r7-[a-z0-9]{8}\.(dmp|txt))");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LvTest::TempDir folder;
        const ChildResult result = RunCrashingChild(folder, c.failure, false);
        // No post-mortem callback: the failure takes its own course.
        ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
        EXPECT_EQ(WTERMSIG(result.status), c.signal);

        ASSERT_EQ(result.files.size(), 2u);
        EXPECT_EQ(result.files[0].extension(), ".dmp");
        EXPECT_EQ(result.files[1].extension(), ".txt");
        EXPECT_EQ(result.files[0].stem(), result.files[1].stem());
        for (const auto& file : result.files)
            EXPECT_TRUE(std::regex_match(file.filename().string(), name)) << file;

        const std::string dump = LvTest::ReadWholeFile(result.files[0]);
        EXPECT_NE(dump.find(c.kind), std::string::npos) << dump;
        EXPECT_NE(dump.find(c.name), std::string::npos) << dump;

        std::string log = LvTest::ReadWholeFile(result.files[1]);
        ScrambleBuffer(log.data(), log.size(), Profiler::GetLogKey());
        EXPECT_EQ(log, "first line of the log\nthe marker 4711\n");

        // The message names the files without their extension.
        const std::string base = (result.files[0].parent_path() / result.files[0].stem()).string();
        EXPECT_NE(result.output.find("Lumivox encountered an error and is about to close."), std::string::npos);
        EXPECT_NE(result.output.find("\n\n" + base + "\n\n"), std::string::npos) << result.output;
    }
}

// Each crash makes new files of its own: a second crash of the minute keeps the first one's,
// and the files and the folder made for them are the user's alone.
TEST(CrashDump, EveryCrashKeepsNewPrivateFilesOfItsOwn)
{
    LvTest::TempDir folder;
    RunCrashingChild(folder, LumivoxCrashByAbort, false);
    const ChildResult second = RunCrashingChild(folder, LumivoxCrashByAbort, false);
    ASSERT_EQ(second.files.size(), 4u) << "the second crash wrote over the first's files";
    struct stat status{};
    ASSERT_EQ(::stat((folder / "CrashDumps").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    for (const auto& file : second.files)
    {
        ASSERT_EQ(::lstat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u) << file;
        EXPECT_TRUE(S_ISREG(status.st_mode)) << file;
    }
}

TEST(CrashDump, APostMortemCallbackEndsTheProcessItsOwnWay)
{
    LvTest::TempDir folder;
    const ChildResult result = RunCrashingChild(folder, LumivoxCrashByNullWrite, true);
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(WEXITSTATUS(result.status), 42);
    EXPECT_EQ(result.files.size(), 2u);
}

TEST(CrashDump, AnExistingFolderIsReusedAndAnUncreatableOneLeavesOnlyNoDump)
{
    LvTest::TempDir folder;
    std::filesystem::create_directories(folder / "CrashDumps");
    LvTest::WriteWholeFile(folder / "CrashDumps" / "other.txt", "kept");
    ChildResult result = RunCrashingChild(folder, LumivoxCrashByAbort, false);
    EXPECT_EQ(result.files.size(), 3u);
    EXPECT_EQ(LvTest::ReadWholeFile(folder / "CrashDumps" / "other.txt"), "kept");

    // A file where the folder should be: no dump, but the process still ends by its signal.
    LvTest::TempDir blocked;
    LvTest::WriteWholeFile(blocked / "CrashDumps", "not a folder");
    result = RunCrashingChild(blocked, LumivoxCrashByAbort, false);
    ASSERT_TRUE(WIFSIGNALED(result.status));
    EXPECT_EQ(WTERMSIG(result.status), SIGABRT);
    EXPECT_NE(result.output.find("Lumivox encountered an error"), std::string::npos);
}

TEST(CrashDump, TheBaseNameStaysWithinItsBuffer)
{
    CrashDump crashDump;
    crashDump.SetBuildNumber("1", "r");
    crashDump.SetPathForSavingCrashDumps("/tmp/x");
    const std::string normal = CrashDump::BuildBaseName();
    EXPECT_TRUE(std::regex_match(normal, std::regex(R"(/tmp/x/\d{4}-\d{2}-\d{2}-\(\d{2}-\d{2}\)-1-r-[a-z0-9]{8})")))
        << normal;
    EXPECT_NE(CrashDump::BuildBaseName(), CrashDump::BuildBaseName()) << "a name no one can guess";

    // Before a folder is set the name starts with "/"; an overlong folder is cut, leaving
    // room for the extension.
    crashDump.SetPathForSavingCrashDumps("");
    EXPECT_EQ(CrashDump::BuildBaseName().rfind("/", 0), 0u);
    crashDump.SetPathForSavingCrashDumps(std::string(600, 'a'));
    crashDump.SetBuildNumber(std::string(300, 'b'), "r");
    const std::string cut = CrashDump::BuildBaseName();
    EXPECT_EQ(cut.size(), CrashDump::BASE_NAME_SIZE - 5);
    EXPECT_EQ(cut.substr(0, cut.size() - 9), std::string(cut.size() - 9, 'a'));
    EXPECT_EQ(cut[cut.size() - 9], '-') << "the letters no one can guess stay";
}

TEST(CrashDump, CopiesShareOneInstallationAndTheLastRestoresThePreviousHandlers)
{
    struct sigaction mine{};
    mine.sa_handler = [](int) {};
    sigemptyset(&mine.sa_mask);
    struct sigaction saved{};
    ASSERT_EQ(::sigaction(SIGSEGV, &mine, &saved), 0);

    EXPECT_FALSE(CrashDump::IsInstalled());
    {
        CrashDump first;
        CrashDump second;
        {
            CrashDump copy = first;
            EXPECT_TRUE(SB::Platform::IsCrashHandlerInstalled());
        }
        struct sigaction now{};
        ::sigaction(SIGSEGV, nullptr, &now);
        EXPECT_NE(now.sa_handler, mine.sa_handler);
        EXPECT_TRUE(CrashDump::IsInstalled());
    }
    EXPECT_FALSE(CrashDump::IsInstalled());
    EXPECT_FALSE(SB::Platform::IsCrashHandlerInstalled());
    struct sigaction restored{};
    ::sigaction(SIGSEGV, nullptr, &restored);
    EXPECT_EQ(restored.sa_handler, mine.sa_handler);
    ::sigaction(SIGSEGV, &saved, nullptr);
}

namespace
{

std::FILE* realStderr = nullptr;

// The write function of a stream standing in for stderr: it fails the process while the
// allocator prints its statistics, that is while it holds its main arena's lock.
ssize_t CrashWhileWriting(void*, const char*, size_t)
{
    stderr = realStderr;
    LumivoxCrashByNullWrite();
    return -1;
}

} // namespace

// Run by CrashDump.AFaultInsideTheAllocatorsLockStillEndsTheProcess, with the allocator's
// per-thread cache off so that every allocation takes the arena's lock.
TEST(CrashDumpChild, FailsHoldingTheAllocatorsLock)
{
    const char* folder = std::getenv("LV_CRASH_FOLDER");
    if (!folder)
        GTEST_SKIP() << "run by CrashDump.AFaultInsideTheAllocatorsLockStillEndsTheProcess";
    // A process that never had a second thread allocates without taking the arena's lock.
    std::thread([] {}).join();
    ProfilerLog::Instance().Clear();
    ProfilerLog::Instance().AddLogF("the log before the fault\n");
    CrashDump crashDump;
    crashDump.SetPathForSavingCrashDumps(folder);
    crashDump.SetBuildNumber("123", "r7");
    cookie_io_functions_t functions{};
    functions.write = CrashWhileWriting;
    std::FILE* failing = fopencookie(nullptr, "w", functions);
    ASSERT_NE(failing, nullptr);
    std::setvbuf(failing, nullptr, _IONBF, 0);
    realStderr = stderr;
    stderr = failing;
    malloc_stats();
    stderr = realStderr;
    FAIL() << "the allocator printed without failing";
}

// A fault while the failing thread holds the allocator's lock: the dump and the message are
// still written, and the process ends by its signal within a bounded wait instead of hanging
// in the handler.
TEST(CrashDump, AFaultInsideTheAllocatorsLockStillEndsTheProcess)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator replaces the C library's: it has no arena lock, and its
    // malloc_stats prints nothing, so the child could never fail inside the lock.
    GTEST_SKIP() << "the address sanitizer replaces the allocator whose lock this exercises";
#endif
    LvTest::TempDir folder;
    const std::filesystem::path dumps = folder / "CrashDumps";
    const std::filesystem::path output = folder / "stderr.txt";
    pid_t child = 0;
    {
        LvTest::ScopedEnvironmentVariable crashFolder("LV_CRASH_FOLDER", dumps.string());
        LvTest::ScopedEnvironmentVariable noCache("GLIBC_TUNABLES", std::string("glibc.malloc.tcache_count=0"));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=CrashDumpChild.FailsHoldingTheAllocatorsLock";
        char* argv[] = {self.data(), filter.data(), nullptr};
        ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Bounded: a handler that waits for the lock its own thread holds would never end.
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0)
    {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the crashed process hung in its handler";
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(dumps))
        for (const auto& entry : std::filesystem::directory_iterator(dumps))
            if (entry.path().extension() == ".dmp")
                files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string dump = LvTest::ReadWholeFile(files[0]);
    EXPECT_NE(dump.find("Failure: SIGSEGV"), std::string::npos) << dump;
    EXPECT_NE(dump.find("LumivoxCrashByNullWrite"), std::string::npos) << dump;
    const std::string message = LvTest::ReadWholeFile(output);
    const std::string base = (files[0].parent_path() / files[0].stem()).string();
    EXPECT_NE(message.find("Lumivox encountered an error and is about to close."), std::string::npos) << message;
    EXPECT_NE(message.find("\n\n" + base + "\n\n"), std::string::npos) << message;
}
