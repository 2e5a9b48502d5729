#pragma once
// VariableConfigurations is one store of typed, named settings (bool, int, float, vec2, vec3,
// vec4, quat, mat3, mat4, string) with the XML loading and saving of such a store. A
// variable is identified by the XXH32 key of its name (HashName): names are case-sensitive,
// and two names with the same key denote one variable. The ten typed maps are independent,
// so one name may be an int and a float at once; the name table keeps the name of every key
// ever stored so that saving can write it.
//
// File format (shared by "config.xml", "DefaultVarConfig.xml" and "ConstantsConfig.xml"):
//   <config><int name="maxLevel" value="3"/>...</config>
// one element per variable, named after its type, with the value text of
// SB::ParameterReader (bools "True"/"False", floats "%f", a quat "w x y z", matrices column
// by column).
//
// The six getters that have a public form fall back, for a name the store lacks, on
// ConfigManager::ResetVariable (the default from "DefaultVarConfig.xml") and then on the
// type's zero value, logging a warning at each step.
//
// Thread safety: every operation may be called from any thread; one mutex per store guards
// each single read or store. A getter never holds it while it resets a variable. Saving
// takes a snapshot of the store under the mutex.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/fwd.hpp>

namespace SB
{
class FileHandle;
}
namespace pugi
{
class xml_node;
}

class VariableConfigurations
{
public:
    VariableConfigurations();
    ~VariableConfigurations();
    VariableConfigurations(const VariableConfigurations&) = delete;
    VariableConfigurations& operator=(const VariableConfigurations&) = delete;

    // The key of a name: XXH32 of its bytes (without the terminating zero), seed 0x1234567.
    // A null name is the empty name.
    static uint32_t HashName(const char* name);

    // The value stored under the name. A missing name is reset from the defaults
    // (ConfigManager::ResetVariable, which also rewrites "config.xml"); when it is still
    // missing, the zero value of the type (false, 0, zero vector, empty string) is returned.
    bool GetBoolVariable(const char* name);
    int GetIntVariable(const char* name);
    float GetFloatVariable(const char* name);
    glm::vec2 GetVec2Variable(const char* name);
    glm::vec3 GetVec3Variable(const char* name);
    std::string GetStringVariable(const char* name);

    // Store (insert or overwrite) the value and record the name. Nothing is saved.
    void SetBoolVariable(const char* name, const bool& value);
    void SetIntVariable(const char* name, const int& value);
    void SetFloatVariable(const char* name, const float& value);
    void SetVec2Variable(const char* name, const glm::vec2& value);
    void SetVec3Variable(const char* name, const glm::vec3& value);
    void SetVec4Variable(const char* name, const glm::vec4& value);
    void SetQuatVariable(const char* name, const glm::quat& value);
    void SetMat3Variable(const char* name, const glm::mat3& value);
    void SetMat4Variable(const char* name, const glm::mat4& value);
    void SetStringVariable(const char* name, const std::string& value);

    // Sets every variable element of the file; the store is never cleared. A missing or
    // invalid file, a parse error or a document without the root "config" changes nothing.
    void LoadFromFile(SB::FileHandle file);
    // Sets the first element whose "name" is exactly name; nothing changes when none is.
    void LoadVariableFromFile(SB::FileHandle file, const char* name);
    // Sets the variable one element describes; elements not named after a type are ignored.
    void SetVariableFromElement(const pugi::xml_node& element);
    // Writes every typed map (by type, then by key) as an indented UTF-8 document. Returns
    // whether every byte reached the file; nothing is written to a missing or invalid file.
    bool SaveToFile(SB::FileHandle file);

private:
    struct Maps;
    std::unique_ptr<Maps> m_maps;
};
