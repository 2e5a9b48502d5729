#pragma once
// Shared by the content-library tests: a private LUMIVOX_ROOT per test, the library file's
// place, and running Python (Debian's interpreter) as an independent reader.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "generated/csharpcallback.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace LvTest
{

// The ProgramData folder of the engine below the private root.
inline std::filesystem::path ProgramDataFolder()
{
    return SB::FileSystem::GetAbsolutePath("", SB::Location::ProgramData);
}

// Runs /usr/bin/python3 on the script with the arguments; returns the exit status and puts
// standard output and error into output.
inline int RunPythonScript(const std::filesystem::path& folder, const std::string& script, const std::string& arguments,
                           std::string& output)
{
    const std::filesystem::path scriptFile = folder / "check.py";
    const std::filesystem::path outputFile = folder / "check.out";
    WriteWholeFile(scriptFile, script);
    const std::string command =
        "/usr/bin/python3 '" + scriptFile.string() + "' " + arguments + " > '" + outputFile.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    output = ReadWholeFile(outputFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A front-end callback that records the texts it is given.
class RecordingCallback : public CSharpCallback
{
public:
    void PerformVoidCallbackStringArg(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

} // namespace LvTest
