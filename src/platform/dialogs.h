#pragma once
// Blocking message boxes, as the engine's assertion, question, error and notification
// dialogs need them. The box itself comes from an installable provider: a desktop host
// may install one that shows a real window; the default is headless (it prints and answers
// without waiting), so an assertion never stalls or ends a test, a script or a server.
//
// Thread safety: every function may be called from any thread. The provider is called on
// the thread that asks; a provider must therefore be safe to call from several threads.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace SB::Platform {

enum DialogButtons
{
    DIALOG_OK = 0,
    DIALOG_YES_NO = 1,
    DIALOG_YES_NO_CANCEL = 2,
};

enum DialogIcon
{
    DIALOG_ICON_EXCLAMATION = 0,
    DIALOG_ICON_QUESTION = 1,
    DIALOG_ICON_ERROR = 2,
};

// What the user chose. Closing a box that has a Cancel button (Escape, the close button)
// answers ANSWER_CANCEL; ANSWER_NONE is "no answer could be had".
enum DialogAnswer
{
    ANSWER_NONE = 0,
    ANSWER_OK = 1,
    ANSWER_CANCEL = 2,
    ANSWER_YES = 6,
    ANSWER_NO = 7,
};

struct DialogRequest
{
    std::string title;
    std::string text;
    DialogButtons buttons = DIALOG_OK;
    DialogIcon icon = DIALOG_ICON_EXCLAMATION;
    bool systemModal = true;
    // The labels of the buttons the box shows, in the order Yes, No, Cancel. An OK box
    // keeps its own label and gets none.
    std::vector<std::string> labels;
};

// An open or save dialog for one file.
struct FileDialogRequest
{
    std::string title;
    // Pairs of description and pattern ("Project file (*.json)", "*.json").
    std::vector<std::pair<std::string, std::string>> filters;
    bool save = false;
    bool pathMustExist = true;
    bool fileMustExist = true;
};

class IDialogProvider
{
public:
    virtual ~IDialogProvider() = default;
    // Shows the box and blocks until it is answered. Returns a DialogAnswer.
    virtual int Show(const DialogRequest& request) = 0;
    // Shows a file dialog and blocks until it is answered: true and the chosen path when the
    // user accepts. A provider without file dialogs (the headless one) never accepts.
    virtual bool ShowFileDialog(const FileDialogRequest& request, std::string& path) { return false; }
};

// Headless provider: prints the title and the text to standard output, then answers Cancel
// where the box has one ("Continue" on an assertion), OK on an OK box, and ANSWER_NONE on a
// yes/no question that nobody can answer.
class HeadlessDialogProvider : public IDialogProvider
{
public:
    int Show(const DialogRequest& request) override;
};

// Installs the provider used by ShowDialog; null restores the headless default.
// Returns the provider that was installed before.
std::shared_ptr<IDialogProvider> SetDialogProvider(std::shared_ptr<IDialogProvider> provider);

// Shows a box through the installed provider.
int ShowDialog(const DialogRequest& request);
// Shows a file dialog through the installed provider; path is set only when accepted.
bool ShowFileDialog(const FileDialogRequest& request, std::string& path);

// True when a debugger is tracing this process.
bool IsDebuggerAttached();

// Stops in the debugger when one is attached; does nothing otherwise, so that a "Debug"
// answer can never end a process that nobody is debugging.
void BreakIntoDebugger();

} // namespace SB::Platform
