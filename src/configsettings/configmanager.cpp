#include "configsettings/configmanager.h"

#include <string>
#include <string_view>
#include <system_error>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "platform/filelock.h"
#include "sbframework/sbfilesystem/filebytes.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sblog.h"

namespace fs = std::filesystem;

VariableConfigurations ConfigManager::m_variables;
VariableConfigurations ConfigManager::m_constants;
std::mutex ConfigManager::m_mutex;

namespace
{

// The user's configuration folder: settings roam with the user.
constexpr SB::Location::Type CONFIG_LOCATION = SB::Location::RoamingAppData;
constexpr const char* CONFIG_FILE = "config.xml";
constexpr const char* LOCK_FILE = "config.lock";
constexpr const char* DEFAULTS_FILE = "DefaultVarConfig.xml";
constexpr const char* CONSTANTS_FILE = "ConstantsConfig.xml";
// Another process holds the lock only while it writes a few kilobytes.
constexpr int LOCK_TIMEOUT_MILLISECONDS = 10000;

// The "config.xml" that LoadConfig last loaded the user settings from (empty before): the
// only file a save may replace. Before the settings are loaded, a save, a reset or a setter
// changes the store in memory only (SaveConfig returns false), so that work done before the
// engine starts never replaces the user's file with the few settings it read. Guarded by
// ConfigManager's process mutex.
fs::path loadedFrom;

// Takes the lock that serialises the processes sharing "config.xml". Without it the caller
// still reads but does not write.
bool LockConfigFolder(SB::Platform::FileLock& lock)
{
    const fs::path path = SB::FileSystem::GetAbsolutePath(LOCK_FILE, CONFIG_LOCATION);
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (lock.Lock(path, LOCK_TIMEOUT_MILLISECONDS))
        return true;
    Print(LOG_WARNING, "Cannot lock %s; the settings are not saved this time", path.c_str());
    return false;
}

fs::path ConfigPath()
{
    return SB::FileSystem::GetAbsolutePath(CONFIG_FILE, CONFIG_LOCATION);
}

// Writes the user settings over "config.xml" as a careful saver does (FileSystem::
// ReplaceWhole): the file is replaced only once the whole text is on disk, a link to it (a
// settings file kept with the user's other dotfiles) stays a link, and the file keeps its mode
// and owner. Every setter saves, and most set a value the setting already has: when the
// bytes are those "config.xml" holds, the file is left as it is (no flush to disk, no
// rename), which kept a run's start-up waiting on a dozen flushes. A store that was never
// loaded from this "config.xml" holds only the few settings read or set so far (an import run
// before the engine started, a script): written, it would replace the user's file with them,
// so it is not written.
// REQUIRES: the process mutex and the file lock held.
bool WriteConfig()
{
    if (loadedFrom.empty() || loadedFrom != ConfigPath())
    {
        Print(LOG_INFO, "The settings were not loaded from %s; it is not written", ConfigPath().c_str());
        return false;
    }
    SB::FileHandle text(new MemoryFileAppenable(), fs::path(CONFIG_FILE));
    if (!ConfigManager::m_variables.SaveToFile(text))
    {
        Print(LOG_WARNING, "Cannot write the settings; %s is kept as it was", CONFIG_FILE);
        return false;
    }
    const std::string_view bytes(static_cast<const char*>(text.GetPointerConst()), size_t(text.GetSize()));
    SB::FileBytes held;
    if (held.Read(ConfigPath()) && held.View() == bytes)
        return true;
    std::string failure;
    if (SB::FileSystem::ReplaceWhole(CONFIG_FILE, CONFIG_LOCATION, bytes.data(), bytes.size(), &failure))
        return true;
    Print(LOG_WARNING, "%s; %s is kept as it was", failure.c_str(), CONFIG_FILE);
    return false;
}

// REQUIRES: the process mutex held; canWrite tells whether the file lock is held too.
void ResetConfigLocked(bool canWrite)
{
    ConfigManager::m_variables.LoadFromFile(
        SB::FileSystem::OpenFile(DEFAULTS_FILE, SB::IFile::FILE_READ, SB::Location::Resources));
    if (canWrite)
        WriteConfig();
}

} // namespace

void ConfigManager::LoadConfig()
{
    std::lock_guard guard(m_mutex);
    SB::Platform::FileLock fileLock;
    const bool locked = LockConfigFolder(fileLock);
    loadedFrom = ConfigPath();
    if (SB::FileSystem::IsFile(CONFIG_FILE, CONFIG_LOCATION))
        m_variables.LoadFromFile(SB::FileSystem::OpenFile(CONFIG_FILE, SB::IFile::FILE_READ, CONFIG_LOCATION));
    else
        ResetConfigLocked(locked);
    m_constants.LoadFromFile(SB::FileSystem::OpenFile(CONSTANTS_FILE, SB::IFile::FILE_READ, SB::Location::Resources));
}

void ConfigManager::ResetConfig()
{
    std::lock_guard guard(m_mutex);
    SB::Platform::FileLock fileLock;
    ResetConfigLocked(LockConfigFolder(fileLock));
}

void ConfigManager::ResetVariable(const char* name)
{
    std::lock_guard guard(m_mutex);
    SB::Platform::FileLock fileLock;
    const bool locked = LockConfigFolder(fileLock);
    m_variables.LoadVariableFromFile(
        SB::FileSystem::OpenFile(DEFAULTS_FILE, SB::IFile::FILE_READ, SB::Location::Resources), name);
    if (locked)
        WriteConfig();
}

bool ConfigManager::SaveConfig()
{
    std::lock_guard guard(m_mutex);
    SB::Platform::FileLock fileLock;
    return LockConfigFolder(fileLock) && WriteConfig();
}

bool ConfigManager::GetBoolVariable(const char* name)
{
    return m_variables.GetBoolVariable(name);
}

int ConfigManager::GetIntVariable(const char* name)
{
    return m_variables.GetIntVariable(name);
}

float ConfigManager::GetFloatVariable(const char* name)
{
    return m_variables.GetFloatVariable(name);
}

glm::vec2 ConfigManager::GetVec2Variable(const char* name)
{
    return m_variables.GetVec2Variable(name);
}

glm::vec3 ConfigManager::GetVec3Variable(const char* name)
{
    return m_variables.GetVec3Variable(name);
}

std::string ConfigManager::GetStringVariable(const char* name)
{
    return m_variables.GetStringVariable(name);
}

void ConfigManager::SetBoolVariable(const char* name, const bool& value)
{
    m_variables.SetBoolVariable(name, value);
    SaveConfig();
}

void ConfigManager::SetIntVariable(const char* name, const int& value)
{
    m_variables.SetIntVariable(name, value);
    SaveConfig();
}

void ConfigManager::SetFloatVariable(const char* name, const float& value)
{
    m_variables.SetFloatVariable(name, value);
    SaveConfig();
}

void ConfigManager::SetVec2Variable(const char* name, const glm::vec2& value)
{
    m_variables.SetVec2Variable(name, value);
    SaveConfig();
}

void ConfigManager::SetVec3Variable(const char* name, const glm::vec3& value)
{
    m_variables.SetVec3Variable(name, value);
    SaveConfig();
}

void ConfigManager::SetStringVariable(const char* name, const std::string& value)
{
    m_variables.SetStringVariable(name, value);
    SaveConfig();
}
