#pragma once
// The application's file dialogs: one open or save dialog behind ShowFileDialog, and the
// ready-made dialog for opening a project JSON file that the main menu uses. The dialog
// itself comes from the installed dialog provider (the headless one never accepts).
//
// Thread safety: any thread; the provider is called on the calling thread.

#include <string>
#include <utility>
#include <vector>

class FileDialogResult
{
public:
    std::string GetPath() const { return m_path; }
    bool GetAccepted() const { return m_accepted; }

private:
    friend void ShowFileDialog(FileDialogResult& result, const std::string& filter, bool save);
    std::string m_path;
    bool m_accepted = false;
};

// The longest filter text accepted, in characters.
inline constexpr size_t MAX_FILE_DIALOG_FILTER = 2047;

// Splits a filter of description and pattern pairs, each followed by "|"
// ("Project file (*.json)|*.json|"), into its pairs. False for a filter longer than
// MAX_FILE_DIALOG_FILTER characters.
bool ParseFileDialogFilter(const std::string& filter, std::vector<std::pair<std::string, std::string>>& pairs);

// Shows the open dialog, or the save dialog when save is true ("Open dialog", "Save
// dialog"; the path and the file must exist), and fills the result: accepted and the chosen
// path, or not accepted and an empty path. A filter that is too long is refused with an
// error logged and no dialog.
void ShowFileDialog(FileDialogResult& result, const std::string& filter, bool save);

// The open dialog for "Project file (*.json)|*.json|": when accepted, path := the chosen file,
// "Opening file: <path>" is printed and true returned; otherwise path is unchanged.
bool OpenJsonFileDialog(std::string& path);
