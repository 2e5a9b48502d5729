#pragma once
// Shared set-up of the molecule tests: the resource folders (the generated HET dictionary and
// the default settings), PDB record lines and a recorded-notification helper.

#include <cstdio>
#include <mutex>
#include <string>

#include "sbframework/sbfilesystem/filesystem.h"
#include "testsupport.h"

namespace MoleculesTesting
{

// Returns true, so that a fixture can call it before its readers are built: the first reader
// of the process loads the HET dictionary.
inline bool UseResources()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       SB::FileSystem::AddResourcesSearchPath(LUMIVOX_GENERATED_RESOURCES_DIR);
                       SB::FileSystem::AddResourcesSearchPath(LUMIVOX_RESOURCES_DIR);
                   });
    return true;
}

// An 80-column ATOM or HETATM record.
inline std::string AtomLine(const char* record, int serial, const char* name, const char* residue, char chain,
                            int sequence, float x, float y, float z, const char* element)
{
    char line[96];
    std::snprintf(line, sizeof(line), "%-6s%5d %-4s %3s %c%4d    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s  ", record,
                  serial, name, residue, chain, sequence, x, y, z, 1.0, 20.0, element);
    return line;
}

// The texts of the notifications recorded so far.
inline std::vector<std::string> Notifications(LvTest::RecordingDialogProvider& recorder)
{
    std::vector<std::string> texts;
    for (const SB::Platform::DialogRequest& request : recorder.Requests())
        if (request.title == "Notification")
        {
            // The dialog layer ends the text with a line feed of its own.
            std::string text = request.text;
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            texts.push_back(text);
        }
    return texts;
}

} // namespace MoleculesTesting
