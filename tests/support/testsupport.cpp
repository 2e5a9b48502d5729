#include "testsupport.h"

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sbframework/sblog.h"

namespace LvTest {

int RecordingDialogProvider::Show(const SB::Platform::DialogRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
    // Scripted answers are used first in, first out, without checking that they suit the buttons
    // of the box.
    if (!m_answers.empty())
    {
        const int answer = m_answers.front();
        m_answers.erase(m_answers.begin());
        return answer;
    }
    if (request.buttons == SB::Platform::DIALOG_YES_NO_CANCEL)
        return SB::Platform::ANSWER_CANCEL;
    return request.buttons == SB::Platform::DIALOG_OK ? SB::Platform::ANSWER_OK : SB::Platform::ANSWER_NONE;
}

bool RecordingDialogProvider::ShowFileDialog(const SB::Platform::FileDialogRequest& request, std::string& path)
{
    (void)request;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted before an answer is looked up, so cancelled dialogs count too.
    ++m_fileDialogs;
    if (m_fileAnswers.empty())
        return false;
    const std::string answer = m_fileAnswers.front();
    m_fileAnswers.erase(m_fileAnswers.begin());
    if (answer.empty())
        return false;
    // Reached only with a non-empty answer; a cancelled dialog leaves the caller's path untouched.
    path = answer;
    return true;
}

void RecordingDialogProvider::QueueFileAnswer(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileAnswers.push_back(path);
}

size_t RecordingDialogProvider::FileDialogCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileDialogs;
}

void RecordingDialogProvider::QueueAnswer(int answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(answer);
}

std::vector<SB::Platform::DialogRequest> RecordingDialogProvider::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t RecordingDialogProvider::CountAssertions(const std::string& textPart) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (const auto& request : m_requests)
    {
        // rfind with position 0 tests only whether the title starts with the prefix. An empty
        // textPart is found in any text, which AssertionCount relies on.
        if (request.title.rfind("LVASSERT failed at:", 0) == 0 && request.text.find(textPart) != std::string::npos)
            ++count;
    }
    return count;
}

size_t RecordingDialogProvider::AssertionCount() const
{
    // Takes no lock here, because CountAssertions locks the same non-recursive mutex.
    return CountAssertions("");
}

void RecordingDialogProvider::Clear()
{
    // Queued file answers and the file dialog count are kept.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
    m_answers.clear();
}

ScopedDialogRecorder::ScopedDialogRecorder()
    : m_recorder(std::make_shared<RecordingDialogProvider>())
{
    m_previous = SB::Platform::SetDialogProvider(m_recorder);
}

ScopedDialogRecorder::~ScopedDialogRecorder()
{
    SB::Platform::SetDialogProvider(m_previous);
}

namespace {

std::mutex g_captureMutex;
// Shared by all captures: constructing or clearing one also empties what another has recorded.
std::vector<ScopedLogCapture::Call> g_calls;

void CaptureLog(const char* format, va_list args)
{
    // Formatted text beyond 4095 characters is cut off; the raw format is kept whole.
    char buffer[4096];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    std::lock_guard<std::mutex> lock(g_captureMutex);
    g_calls.push_back({format ? format : "", buffer});
}

} // namespace

ScopedLogCapture::ScopedLogCapture()
{
    // Emptied before the callback is installed, so no call recorded through it is lost.
    Clear();
    m_previous = reinterpret_cast<void*>(LoggingFunc.exchange(&CaptureLog));
}

ScopedLogCapture::~ScopedLogCapture()
{
    LoggingFunc.store(reinterpret_cast<LoggingFuncPtr>(m_previous));
}

std::vector<ScopedLogCapture::Call> ScopedLogCapture::Calls() const
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    return g_calls;
}

std::string ScopedLogCapture::Text() const
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    std::string text;
    for (const auto& call : g_calls)
        text += call.text;
    return text;
}

void ScopedLogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    g_calls.clear();
}

TempDir::TempDir()
{
    std::filesystem::path base = std::filesystem::temp_directory_path() / "lumivox-tests";
    // LUMIVOX_TEST_TMP wins over a non-empty LUMIVOX_ROOT, which wins over the system's temporary
    // folder.
    if (const char* tmp = std::getenv("LUMIVOX_TEST_TMP"))
        base = tmp;
    else if (const char* root = std::getenv("LUMIVOX_ROOT"); root && *root)
        base = std::filesystem::path(root) / "testtmp";
    std::random_device device;
    for (;;)
    {
        std::ostringstream name;
        name << "t" << std::hex << device() << device();
        m_path = base / name.str();
        std::error_code error;
        std::filesystem::create_directories(base, error);
        // True only when this call made the folder, so a name that already exists leads to a new
        // draw and two tests never share one.
        if (std::filesystem::create_directory(m_path, error))
            break;
    }
}

TempDir::~TempDir()
{
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

int RunPythonScript(const std::filesystem::path& folder, const std::string& script, const std::string& arguments,
                    std::string& output)
{
    const std::filesystem::path scriptFile = folder / "check.py";
    const std::filesystem::path outputFile = folder / "check.out";
    WriteWholeFile(scriptFile, script);
    // The arguments reach the shell as they are, so the caller does any quoting. Standard error is
    // redirected after standard output and so lands in the same file.
    const std::string command =
        "/usr/bin/python3 '" + scriptFile.string() + "' " + arguments + " > '" + outputFile.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    output = ReadWholeFile(outputFile);
    // system returns a wait status, not an exit code: a script ending with 3 gives 768, from which
    // WEXITSTATUS takes 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SharedFixture WriteSharedFixture(const std::filesystem::path& script)
{
    namespace fs = std::filesystem;
    SharedFixture fixture;
    const std::string contents = ReadWholeFile(script);
    if (contents.empty())
    {
        fixture.output = "the fixture writer " + script.string() + " could not be read";
        return fixture;
    }
    char key[17];
    // 16 hex digits and the terminating null fill the 17 bytes. A script make.py gets a folder
    // "make-" plus these digits, so changed contents lead to another folder.
    std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(contents));
    const fs::path cache(LUMIVOX_TEST_CACHE);
    std::error_code error;
    fs::create_directories(cache, error);
    fixture.folder = cache / (script.stem().string() + "-" + key);
    const fs::path done = fixture.folder / ".complete";
    // The lock file lies beside the folder, not in it, so removing the folder leaves the lock in
    // place for waiting processes.
    const std::string lockPath = fixture.folder.string() + ".lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
    {
        fixture.output = "the fixture cache's lock " + lockPath + " could not be taken";
        if (lock >= 0)
            ::close(lock);
        return fixture;
    }
    // The marker is written last, after the writer returned 0. A folder without it is left from an
    // interrupted run and is made afresh. When it exists, the output stays empty.
    if (fs::exists(done))
        fixture.status = 0;
    else
    {
        fs::remove_all(fixture.folder, error);
        fs::create_directories(fixture.folder, error);
        const fs::path log = cache / (fixture.folder.filename().string() + ".out");
        const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + fixture.folder.string() +
                                    "' > '" + log.string() + "' 2>&1";
        const int status = std::system(command.c_str());
        fixture.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        fixture.output = ReadWholeFile(log);
        if (fixture.status == 0)
            WriteWholeFile(done, "");
        else
            fs::remove_all(fixture.folder, error);
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return fixture;
}

SharedFixture WriteSharedFixture(const std::string& name, const std::string& script)
{
    // Its folder is named after its contents, so an edited writer writes afresh.
    const std::filesystem::path cache(LUMIVOX_TEST_CACHE);
    std::error_code error;
    std::filesystem::create_directories(cache, error);
    const std::filesystem::path file = cache / (name + ".py");
    // Written under a name holding the process id and then renamed over the final one, so another
    // process never reads a half-written script.
    const std::filesystem::path partial = file.string() + "." + std::to_string(::getpid());
    WriteWholeFile(partial, script);
    std::filesystem::rename(partial, file, error);
    return WriteSharedFixture(file);
}

std::string ReadWholeFile(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as empty, which WriteSharedFixture takes as unreadable.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int RunWithFileSizeLimit(unsigned long long maxFileBytes, const std::function<int()>& body)
{
    std::fflush(nullptr); // buffered output must not be written twice
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
    {
        // With the signal ignored, a write past the limit fails with EFBIG instead of ending the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(maxFileBytes), static_cast<rlim_t>(maxFileBytes)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(-1);
        const int result = body();
        // _exit does not flush stdio, so output buffered by body is written here. It also runs no
        // destructors, so the parent's fixtures are not torn down by the child.
        std::fflush(nullptr);
        _exit(result);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    // Only the low 8 bits of body's result survive: 256 arrives as 0 and -1 as 255, so results
    // should stay within 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace LvTest
