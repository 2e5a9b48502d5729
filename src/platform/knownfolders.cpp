#include "platform/knownfolders.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace SB::Platform
{

namespace
{

// An environment variable that holds an absolute path, else the empty path.
fs::path AbsoluteFromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return {};
    fs::path path(value);
    return path.is_absolute() ? path : fs::path();
}

// $base/<fallback> below the home folder, or empty without a home folder.
fs::path XdgBase(const char* variable, const char* homeRelative)
{
    fs::path path = AbsoluteFromEnvironment(variable);
    if (!path.empty())
        return path;
    fs::path home = GetHomeFolder();
    return home.empty() ? fs::path() : home / homeRelative;
}

// The value of one line of user-dirs.dirs: XDG_<NAME>_DIR="$HOME/Folder" or "/absolute".
// Returns false when the line does not set that variable.
bool ParseUserDirsLine(const std::string& line, const std::string& variable, const fs::path& home, fs::path& out)
{
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#')
        return false;
    if (line.compare(start, variable.size(), variable) != 0)
        return false;
    size_t position = start + variable.size();
    if (position >= line.size() || line[position] != '=')
        return false;
    ++position;
    if (position >= line.size() || line[position] != '"')
        return false;
    ++position;

    std::string value;
    bool closed = false;
    for (; position < line.size(); ++position)
    {
        char c = line[position];
        if (c == '\\' && position + 1 < line.size())
            value += line[++position];
        else if (c == '"')
        {
            closed = true;
            break;
        }
        else
            value += c;
    }
    if (!closed)
        return false;

    static const std::string homePrefix = "$HOME";
    if (value.compare(0, homePrefix.size(), homePrefix) == 0 &&
        (value.size() == homePrefix.size() || value[homePrefix.size()] == '/'))
    {
        if (home.empty())
            return false;
        std::string rest = value.substr(homePrefix.size());
        out = rest.empty() ? home : home / rest.substr(1);
        return true;
    }
    if (!value.empty() && value[0] == '/')
    {
        out = value;
        return true;
    }
    return false; // xdg-user-dirs allows no other forms
}

// The xdg-user-dirs folder XDG_<name>_DIR, with ~/<fallback> when nothing names it.
fs::path UserDir(const char* name, const char* fallback)
{
    const std::string variable = std::string("XDG_") + name + "_DIR";
    const fs::path home = GetHomeFolder();
    const fs::path configHome = XdgBase("XDG_CONFIG_HOME", ".config");

    if (!configHome.empty())
    {
        std::ifstream file(configHome / "user-dirs.dirs");
        std::string line;
        fs::path found;
        // The file is sourced by a shell, so the last assignment wins.
        while (std::getline(file, line))
            ParseUserDirsLine(line, variable, home, found);
        if (!found.empty())
            return found;
    }
    fs::path fromEnvironment = AbsoluteFromEnvironment(variable.c_str());
    if (!fromEnvironment.empty())
        return fromEnvironment;
    return home.empty() ? fs::path() : home / fallback;
}

fs::path TempFolder()
{
    for (const char* name : {"TEMP", "TMPDIR"})
    {
        fs::path path = AbsoluteFromEnvironment(name);
        if (!path.empty())
            return path;
    }
    return "/tmp";
}

// The executable's path, or the empty path.
fs::path ExecutablePath()
{
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : executable;
}

// The engine library's path when this code is in a library other than the executable, else
// the empty path.
fs::path EngineLibraryPath(const fs::path& executable)
{
    Dl_info info{};
    static const int anchor = 0;
    if (dladdr(&anchor, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return {};
    std::error_code error;
    fs::path binary = fs::weakly_canonical(fs::path(info.dli_fname), error);
    // glibc names the main program by argv[0], which may be relative; only trust a name that
    // is not the executable's.
    if (error || binary.empty() || !binary.is_absolute() || (!executable.empty() && fs::equivalent(binary, executable, error)))
        return {};
    return binary;
}

// The folder of the binary that holds this code: the engine library, or the executable
// when the code is linked into it.
fs::path ProgramFolder()
{
    const fs::path executable = ExecutablePath();
    const fs::path library = EngineLibraryPath(executable);
    if (!library.empty())
        return library.parent_path();
    return executable.empty() ? fs::path() : executable.parent_path();
}

} // namespace

std::vector<fs::path> GetBinaryFolders()
{
    std::vector<fs::path> folders;
    const fs::path executable = ExecutablePath();
    if (!executable.empty())
        folders.push_back(executable.parent_path());
    const fs::path library = EngineLibraryPath(executable);
    if (!library.empty() && (folders.empty() || library.parent_path() != folders.front()))
        folders.push_back(library.parent_path());
    return folders;
}

fs::path GetHomeFolder()
{
    fs::path home = AbsoluteFromEnvironment("HOME");
    if (!home.empty())
        return home;

    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return result->pw_dir;
    return {};
}

fs::path GetRootOverride()
{
    const char* value = std::getenv(ROOT_OVERRIDE_VARIABLE);
    if (!value || !*value)
        return {};
    std::error_code error;
    fs::path root = fs::absolute(fs::path(value), error);
    return error ? fs::path() : root.lexically_normal();
}

fs::path GetKnownFolderPath(KnownFolder folder)
{
    const fs::path root = GetRootOverride();
    if (!root.empty())
    {
        switch (folder)
        {
        case KNOWN_FOLDER_ROAMING_APP_DATA:
            return root / "config";
        case KNOWN_FOLDER_LOCAL_APP_DATA:
            return root / "data";
        case KNOWN_FOLDER_PROGRAM_DATA:
            return root / "state";
        case KNOWN_FOLDER_PROGRAM_FILES:
            return root / "programs";
        case KNOWN_FOLDER_DOCUMENTS:
            return root / "Documents";
        case KNOWN_FOLDER_PICTURES:
            return root / "Pictures";
        case KNOWN_FOLDER_VIDEOS:
            return root / "Videos";
        case KNOWN_FOLDER_MUSIC:
            return root / "Music";
        case KNOWN_FOLDER_TEMP:
            return root / "tmp";
        }
        return {};
    }

    switch (folder)
    {
    case KNOWN_FOLDER_ROAMING_APP_DATA:
        return XdgBase("XDG_CONFIG_HOME", ".config");
    case KNOWN_FOLDER_LOCAL_APP_DATA:
        return XdgBase("XDG_DATA_HOME", ".local/share");
    case KNOWN_FOLDER_PROGRAM_DATA:
        return XdgBase("XDG_STATE_HOME", ".local/state");
    case KNOWN_FOLDER_PROGRAM_FILES:
        return ProgramFolder();
    case KNOWN_FOLDER_DOCUMENTS:
        return UserDir("DOCUMENTS", "Documents");
    case KNOWN_FOLDER_PICTURES:
        return UserDir("PICTURES", "Pictures");
    case KNOWN_FOLDER_VIDEOS:
        return UserDir("VIDEOS", "Videos");
    case KNOWN_FOLDER_MUSIC:
        return UserDir("MUSIC", "Music");
    case KNOWN_FOLDER_TEMP:
        return TempFolder();
    }
    return {};
}

} // namespace SB::Platform
