#pragma once
// The host's console: what a person running lumivox-host reads. The engine's log callback
// shows warnings, errors and GL errors (every line with --verbose); the host's own lines are
// always shown; a progress line on long work is rewritten in place on a terminal and printed
// once per ten percent otherwise. Nothing is lost: every engine line still reaches the
// callback that was installed before (the profiler's in-memory log), and the project's own
// log file is written by the project as before.
//
// Thread safety: the log callback may be called from any thread (a line's pieces are
// gathered per thread and written whole); the other functions belong to the host's thread.

#include <string>

namespace ProjectIO
{
class Project;
}

// Installs the host's log callback in front of the current one, and a dialog provider that
// writes what a box would say into the log. With `verbose` every line is shown; otherwise
// the reports of failed assertions (condition, message, dialog text) stay in the log, and the
// host says each failure in one plain line of its own.
void InstallConsoleLog(bool verbose);

// One of the host's own lines ("lumivox-host: " and the text), shown always and kept in the
// in-memory log as an info line.
void HostLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While one lives, the engine's error lines (and its warnings, with `warningsToo`) of the host's
// thread are kept in the log but held back from the console: for work whose failure the host
// tells in a line of its own (a DICOM series refused, its reason in the host's line), or whose
// lines a later step says again (a series tried before it is converted). Show() writes what was
// held (a failure the host has no words for, or none at all) and holds nothing more; what is not
// shown by the end stays in the log only.
class HeldErrors
{
public:
    explicit HeldErrors(bool warningsToo = false);
    ~HeldErrors();
    HeldErrors(const HeldErrors&) = delete;
    HeldErrors& operator=(const HeldErrors&) = delete;
    void Show();
    // The console's: keeps a line of the level back, true when it did.
    bool Hold(int level, const std::string& lines);

private:
    std::string m_lines;
    HeldErrors* m_outer;
    bool m_warningsToo;
};

// Shows the progress of a long step: `percent` of 100, with the text after it.
void ShowProgress(const char* what, float percent, const char* detail);
// Ends the progress line (the next output starts on a line of its own).
void EndProgress();

// Opens the project at the path for an option that works on it before the window opens it, as
// the front end does; false, with "lumivox-host: OPTION: PATH did not open as a project" on
// the console, when it is not a valid project.
bool OpenProjectFor(const char* option, const std::string& path, ProjectIO::Project& project);
