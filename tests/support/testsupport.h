#pragma once
// Fixtures shared by every test: a recording dialog provider (assert on "raises assertion
// X"), a capture of the log callback, and a temporary folder removed afterwards.

#include <cstdarg>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace LvTest {

// Records every dialog and answers from a script; once the script is used up it answers
// Cancel on boxes that have one ("Continue" on an assertion), OK otherwise.
class RecordingDialogProvider : public SB::Platform::IDialogProvider
{
public:
    int Show(const SB::Platform::DialogRequest& request) override;

    void QueueAnswer(int answer);
    // File dialogs take the queued paths in order (an empty one cancels); with none queued
    // they are cancelled. Each request is counted.
    bool ShowFileDialog(const SB::Platform::FileDialogRequest& request, std::string& path) override;
    void QueueFileAnswer(const std::string& path);
    size_t FileDialogCount() const;
    std::vector<SB::Platform::DialogRequest> Requests() const;
    // Number of assertion dialogs whose text holds the given condition or message.
    size_t CountAssertions(const std::string& textPart) const;
    size_t AssertionCount() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<SB::Platform::DialogRequest> m_requests;
    std::vector<int> m_answers;
    std::vector<std::string> m_fileAnswers;
    size_t m_fileDialogs = 0;
};

// Installs a RecordingDialogProvider for its lifetime.
class ScopedDialogRecorder
{
public:
    ScopedDialogRecorder();
    ~ScopedDialogRecorder();
    RecordingDialogProvider& operator*() { return *m_recorder; }
    RecordingDialogProvider* operator->() { return m_recorder.get(); }

private:
    std::shared_ptr<RecordingDialogProvider> m_recorder;
    std::shared_ptr<SB::Platform::IDialogProvider> m_previous;
};

// Installs a log callback that records each call (its raw format and the formatted text)
// for its lifetime, and restores the previous callback afterwards.
class ScopedLogCapture
{
public:
    struct Call
    {
        std::string format;
        std::string text;
    };

    ScopedLogCapture();
    ~ScopedLogCapture();
    std::vector<Call> Calls() const;
    // All formatted text, concatenated.
    std::string Text() const;
    void Clear();

private:
    void* m_previous;
};

// A fresh folder below the test temp root, removed with its content on destruction.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

std::string ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes);

// Runs /usr/bin/python3 on the script with the arguments; returns the exit status and puts
// standard output and error into output.
int RunPythonScript(const std::filesystem::path& folder, const std::string& script, const std::string& arguments,
                    std::string& output);

// Files a fixture writer made once for every test process of the build. CTest runs each suite
// of a program as a process of its own, so a suite's SetUpTestSuite alone would run the writer
// once per suite and program. The writer (/usr/bin/python3 SCRIPT FOLDER) fills a folder of the build's test
// cache named after the script's contents; the first process writes it under a lock while the
// others wait, and a failed writing is not kept. The tests only read the files.
struct SharedFixture
{
    std::filesystem::path folder;
    int status = -1;
    std::string output;
};
SharedFixture WriteSharedFixture(const std::filesystem::path& script);
// The same for a writer given as its text; name names its folder.
SharedFixture WriteSharedFixture(const std::string& name, const std::string& script);

// Runs body in a forked child whose files cannot grow beyond maxFileBytes (writes past it
// fail with EFBIG, as on a full disk, instead of raising SIGXFSZ) and returns the child's exit
// status: body's result, or -1 when the child did not exit normally. The child leaves with
// _exit, so expectations must be told through the result. REQUIRES: no other thread of the
// test holds a lock body needs.
int RunWithFileSizeLimit(unsigned long long maxFileBytes, const std::function<int()>& body);

} // namespace LvTest
