/*
 * Turns a "|"-separated filter text into pairs, passes them to the platform's dialog and reports
 * the answer in a FileDialogResult. OpenJsonFileDialog goes through ShowFileDialog, which parses
 * the filter before any dialog appears.
 */
#include "splashscreen/filedialog.h"

#include <cstdio>

#include "platform/dialogs.h"
#include "sbframework/sblog.h"

bool ParseFileDialogFilter(const std::string& filter, std::vector<std::pair<std::string, std::string>>& pairs)
{
    // Cleared before the length check, so a refused filter leaves an empty list and not the
    // caller's old pairs.
    pairs.clear();
    // The dialog's filter list lives in a buffer of 2048 characters with its terminator.
    if (filter.size() > MAX_FILE_DIALOG_FILTER)
        return false;
    std::vector<std::string> parts;
    size_t start = 0;
    // A closing "|" moves start to the end of the text and adds no empty part: "A|*.a|" gives "A"
    // and "*.a", whereas "A||" gives "A" and an empty pattern. An empty filter gives no pairs and
    // still succeeds.
    while (start < filter.size())
    {
        size_t end = filter.find('|', start);
        if (end == std::string::npos)
            end = filter.size();
        parts.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        pairs.emplace_back(parts[i], parts[i + 1]);
    // A description without its pattern still names a list entry of its own.
    if (parts.size() % 2 == 1)
        pairs.emplace_back(parts.back(), std::string());
    return true;
}

void ShowFileDialog(FileDialogResult& result, const std::string& filter, bool save)
{
    // Reset first, so that a reused result cannot keep an earlier path when the filter is refused
    // or the dialog is not accepted.
    result.m_accepted = false;
    result.m_path.clear();
    SB::Platform::FileDialogRequest request;
    if (!ParseFileDialogFilter(filter, request.filters))
    {
        Print(LOG_ERROR, "File dialog filter of %zu characters refused (at most %zu)", filter.size(),
              MAX_FILE_DIALOG_FILTER);
        return;
    }
    request.title = save ? "Save dialog" : "Open dialog";
    request.save = save;
    request.pathMustExist = true;
    request.fileMustExist = true;
    std::string path;
    result.m_accepted = SB::Platform::ShowFileDialog(request, path);
    if (result.m_accepted)
        result.m_path = path;
}

bool OpenJsonFileDialog(std::string& path)
{
    FileDialogResult result;
    ShowFileDialog(result, "Project file (*.json)|*.json|", false);
    if (!result.GetAccepted())
        return false;
    path = result.GetPath();
    std::printf("Opening file: %s\n", path.c_str());
    return true;
}
