#pragma once
// ConfigManager keeps the engine's user settings: the process-wide store m_variables,
// persisted per user in "config.xml" (in the RoamingAppData location: $XDG_CONFIG_HOME/
// Lumivox), seeded from the defaults "DefaultVarConfig.xml" in the resources, and the store
// m_constants filled from "ConstantsConfig.xml" in the resources and never saved.
//
// Precedence: a variable found in "config.xml" is the user's; one that "config.xml" lacks is
// taken from the defaults on its first read (and "config.xml" is rewritten with it); the
// constants are a store of their own and never change m_variables.
//
// Every setter of ConfigManager saves: the whole store replaces "config.xml" as a careful
// saver writes a file (FileSystem::ReplaceWhole: a hidden temporary beside it, renamed over it
// only once it was written completely; a link, the mode and the owner kept), so a failed save
// leaves the previous "config.xml" as it was.
//
// Thread safety: every operation may be called from any thread. Load, reset and save are
// serialised by one mutex in the process and, across processes sharing the same
// "config.xml", by a file lock ("config.lock" beside it). Single reads and stores are
// guarded by the store's own mutex (see VariableConfigurations).

#include <mutex>
#include <string>

#include <glm/fwd.hpp>

#include "configsettings/variableconfigurations.h"

class ConfigManager
{
public:
    // Loads "config.xml" into m_variables (when it is missing: the defaults, written to a
    // new "config.xml"), then "ConstantsConfig.xml" into m_constants. Adds and overwrites;
    // never removes a variable.
    static void LoadConfig();
    // Loads every default into m_variables (keeping variables the defaults lack) and saves.
    static void ResetConfig();
    // Loads one variable from the defaults, if they hold it, and saves either way.
    static void ResetVariable(const char* name);
    // Writes m_variables to "config.xml" (see above). Returns false, leaving the
    // previous "config.xml" untouched, when the new file could not be written completely.
    static bool SaveConfig();

    // Forward to m_variables (see VariableConfigurations for missing names).
    static bool GetBoolVariable(const char* name);
    static int GetIntVariable(const char* name);
    static float GetFloatVariable(const char* name);
    static glm::vec2 GetVec2Variable(const char* name);
    static glm::vec3 GetVec3Variable(const char* name);
    static std::string GetStringVariable(const char* name);

    // Store in m_variables, then SaveConfig.
    static void SetBoolVariable(const char* name, const bool& value);
    static void SetIntVariable(const char* name, const int& value);
    static void SetFloatVariable(const char* name, const float& value);
    static void SetVec2Variable(const char* name, const glm::vec2& value);
    static void SetVec3Variable(const char* name, const glm::vec3& value);
    static void SetStringVariable(const char* name, const std::string& value);

    // The user settings. Readers that need no save (drawing code reading a flag every frame)
    // may use the store directly.
    static VariableConfigurations m_variables;
    // The constants from "ConstantsConfig.xml".
    static VariableConfigurations m_constants;

private:
    static std::mutex m_mutex;
};
