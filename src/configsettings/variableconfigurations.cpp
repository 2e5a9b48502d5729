/*
 * Backs each store with typed maps keyed by a hash of the variable's name, and moves their
 * contents to and from XML. Setters funnel into Store and getters into Fetch, which turns to
 * ConfigManager for a default when the lookup misses. Loading parses a file, then passes its
 * elements through SetVariableFromElement to the same setters that callers use. Saving goes the
 * other way: the maps become a document under the store's mutex, and the finished document is
 * written after the mutex is released. The mutex is not recursive, so nothing that runs while it
 * is held may call a getter or setter of the same store.
 */
#include "configsettings/variableconfigurations.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <pugixml.hpp>
#include <xxhash.h>

#include "configsettings/configmanager.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sblog.h"
#include "sbframework/sbparameterreader.h"

namespace
{

// Keys are recomputed from the names at run time and files carry the names themselves, so the seed
// affects the keys and the order of saved elements, not whether an existing file can be read.
constexpr uint32_t NAME_SEED = 0x1234567;

// The element names of the ten types, in the order the file lists them.
constexpr const char* TYPE_BOOL = "bool";
// These spellings are both written by SaveToFile and matched by SetVariableFromElement; changing
// one makes elements in existing files go unrecognised and be skipped.
constexpr const char* TYPE_INT = "int";
constexpr const char* TYPE_FLOAT = "float";
constexpr const char* TYPE_VEC2 = "vec2";
constexpr const char* TYPE_VEC3 = "vec3";
constexpr const char* TYPE_VEC4 = "vec4";
constexpr const char* TYPE_QUAT = "quat";
constexpr const char* TYPE_MAT3 = "mat3";
constexpr const char* TYPE_MAT4 = "mat4";
constexpr const char* TYPE_STRING = "string";

// Hands the document to the file chunk by chunk and remembers whether every chunk was taken.
class FileWriter : public pugi::xml_writer
{
public:
    explicit FileWriter(SB::FileHandle& file) : m_file(file) {}
    void write(const void* data, size_t size) override
    {
        // pugixml's write callback returns nothing, so a failure cannot stop the save. Once a
        // chunk is refused, the flag keeps later chunks from being written after the gap.
        if (m_ok && !m_file.Write(data, size))
            m_ok = false;
    }
    bool Ok() const { return m_ok; }

private:
    // Held by reference, so the handle must outlive the writer; SaveToFile keeps both in the same
    // scope.
    SB::FileHandle& m_file;
    bool m_ok = true;
};

// The whole file parsed into document; false when there is nothing to read.
bool ParseFile(SB::FileHandle& file, pugi::xml_document& document)
{
    if (!file.Valid())
        return false;
    const uint64_t size = file.GetSize();
    std::vector<char> buffer(size);
    // The read starts at the beginning wherever the handle's position was, since the buffer is
    // sized for the whole file.
    file.Seek(0);
    if (size != 0 && !file.Read(buffer.data(), size))
        return false;
    // A parse error leaves whatever was parsed; the caller finds no "config" root then, or
    // the part before the error, as the default options give it.
    document.load_buffer(buffer.data(), buffer.size());
    // True means the bytes were read, not that they parsed. An empty file also ends here, and the
    // callers then loop over the children of a null node, which pugixml treats as none.
    return true;
}

} // namespace

// Defined here so that the header needs neither the map types nor the complete glm types.
struct VariableConfigurations::Maps
{
    std::map<uint32_t, bool> bools;
    std::map<uint32_t, int> ints;
    std::map<uint32_t, float> floats;
    std::map<uint32_t, glm::vec2> vec2s;
    std::map<uint32_t, glm::vec3> vec3s;
    std::map<uint32_t, glm::vec4> vec4s;
    std::map<uint32_t, glm::quat> quats;
    std::map<uint32_t, glm::mat3> mat3s;
    std::map<uint32_t, glm::mat4> mat4s;
    std::map<uint32_t, std::string> strings;
    // One table serves all ten typed maps, so an int and a float of the same name share an entry.
    // If two names had the same key, the one stored last would be the one saved.
    std::map<uint32_t, std::string> names;
    // Guards the ten maps and the name table together.
    std::mutex mutex;
};

namespace
{

template <class T>
void Store(std::mutex& mutex, std::map<uint32_t, T>& map, std::map<uint32_t, std::string>& names, const char* name,
           const T& value)
{
    const char* text = name ? name : "";
    const uint32_t key = VariableConfigurations::HashName(text);
    // Hashing is done before locking; the value and its name are then stored under one lock, so a
    // save cannot see a value whose name is not yet recorded.
    std::lock_guard lock(mutex);
    map[key] = value;
    names[key] = text;
}

// Copies the value out while the lock is held, because a reference into the map could be
// overwritten by another thread after the unlock. On a miss, value is left untouched.
template <class T> bool Find(std::mutex& mutex, const std::map<uint32_t, T>& map, uint32_t key, T& value)
{
    std::lock_guard lock(mutex);
    auto entry = map.find(key);
    if (entry == map.end())
        return false;
    value = entry->second;
    return true;
}

// The two-step read: the store, then the defaults through a reset, then the zero value.
template <class T> T Fetch(std::mutex& mutex, const std::map<uint32_t, T>& map, const char* name, const T& zero)
{
    const char* text = name ? name : "";
    const uint32_t key = VariableConfigurations::HashName(text);
    T value = zero;
    if (Find(mutex, map, key, value))
        return value;

    Print(LOG_WARNING, "Trying to get a variable \"%s\" that does not exist!!! Trying to reset it", text);
    PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
    // Without the store's lock: resetting stores the variable through the setters.
    ConfigManager::ResetVariable(text);
    // The same typed map is searched again, so the default must have the requested type. If a
    // name's default is an int element, GetFloatVariable makes the reset fill the int map, misses
    // here again and returns 0.0f.
    if (Find(mutex, map, key, value))
        return value;

    Print(LOG_WARNING, "Reset of settings didn't help. Stopping");
    PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
    // The zero is returned without being stored, so the next read of this name goes through the
    // reset and both warnings again.
    return zero;
}

// The caller must hold the store's mutex, since both maps are walked without locking here. The
// map's order makes the output follow the numeric keys, not the alphabet or the order of
// insertion.
template <class T, class ToText>
void AppendElements(pugi::xml_node root, const char* type, const std::map<uint32_t, T>& map,
                    const std::map<uint32_t, std::string>& names, ToText toText)
{
    for (const auto& [key, value] : map)
    {
        pugi::xml_node element = root.append_child(type);
        auto name = names.find(key);
        element.append_attribute("name").set_value(name != names.end() ? name->second.c_str() : "");
        // The temporary string lives until the end of the statement, and pugixml copies the text
        // into the document, so no pointer is left dangling.
        element.append_attribute("value").set_value(toText(value).c_str());
    }
}

} // namespace

VariableConfigurations::VariableConfigurations() : m_maps(std::make_unique<Maps>()) {}

// Defined where Maps is complete, which unique_ptr needs in order to delete it; a destructor
// defaulted in the header would not compile for its users.
VariableConfigurations::~VariableConfigurations() = default;

uint32_t VariableConfigurations::HashName(const char* name)
{
    const char* text = name ? name : "";
    return XXH32(text, std::strlen(text), NAME_SEED);
}

bool VariableConfigurations::GetBoolVariable(const char* name)
{
    return Fetch(m_maps->mutex, m_maps->bools, name, false);
}

int VariableConfigurations::GetIntVariable(const char* name)
{
    return Fetch(m_maps->mutex, m_maps->ints, name, 0);
}

float VariableConfigurations::GetFloatVariable(const char* name)
{
    return Fetch(m_maps->mutex, m_maps->floats, name, 0.0f);
}

glm::vec2 VariableConfigurations::GetVec2Variable(const char* name)
{
    return Fetch(m_maps->mutex, m_maps->vec2s, name, glm::vec2(0.0f));
}

glm::vec3 VariableConfigurations::GetVec3Variable(const char* name)
{
    return Fetch(m_maps->mutex, m_maps->vec3s, name, glm::vec3(0.0f));
}

std::string VariableConfigurations::GetStringVariable(const char* name)
{
    return Fetch(m_maps->mutex, m_maps->strings, name, std::string());
}

void VariableConfigurations::SetBoolVariable(const char* name, const bool& value)
{
    Store(m_maps->mutex, m_maps->bools, m_maps->names, name, value);
}

void VariableConfigurations::SetIntVariable(const char* name, const int& value)
{
    Store(m_maps->mutex, m_maps->ints, m_maps->names, name, value);
}

void VariableConfigurations::SetFloatVariable(const char* name, const float& value)
{
    Store(m_maps->mutex, m_maps->floats, m_maps->names, name, value);
}

void VariableConfigurations::SetVec2Variable(const char* name, const glm::vec2& value)
{
    Store(m_maps->mutex, m_maps->vec2s, m_maps->names, name, value);
}

void VariableConfigurations::SetVec3Variable(const char* name, const glm::vec3& value)
{
    Store(m_maps->mutex, m_maps->vec3s, m_maps->names, name, value);
}

void VariableConfigurations::SetVec4Variable(const char* name, const glm::vec4& value)
{
    Store(m_maps->mutex, m_maps->vec4s, m_maps->names, name, value);
}

void VariableConfigurations::SetQuatVariable(const char* name, const glm::quat& value)
{
    Store(m_maps->mutex, m_maps->quats, m_maps->names, name, value);
}

void VariableConfigurations::SetMat3Variable(const char* name, const glm::mat3& value)
{
    Store(m_maps->mutex, m_maps->mat3s, m_maps->names, name, value);
}

void VariableConfigurations::SetMat4Variable(const char* name, const glm::mat4& value)
{
    Store(m_maps->mutex, m_maps->mat4s, m_maps->names, name, value);
}

void VariableConfigurations::SetStringVariable(const char* name, const std::string& value)
{
    Store(m_maps->mutex, m_maps->strings, m_maps->names, name, value);
}

void VariableConfigurations::SetVariableFromElement(const pugi::xml_node& element)
{
    const char* type = element.name();
    // pugixml gives an empty string for an absent attribute, so an element without a name is
    // stored under the empty name.
    const char* name = element.attribute("name").value();
    const SB::ParameterReader reader(element.attribute("value").value());

    if (std::strcmp(type, TYPE_BOOL) == 0)
    {
        bool value = false;
        reader.ReadBool(value);
        SetBoolVariable(name, value);
    }
    else if (std::strcmp(type, TYPE_INT) == 0)
    {
        int value = 0;
        reader.ReadInt(value);
        SetIntVariable(name, value);
    }
    else if (std::strcmp(type, TYPE_FLOAT) == 0)
    {
        float value = 0.0f;
        reader.ReadFloat(value);
        SetFloatVariable(name, value);
    }
    else if (std::strcmp(type, TYPE_VEC2) == 0)
    {
        glm::vec2 value(0.0f);
        reader.ReadVec2(value);
        SetVec2Variable(name, value);
    }
    else if (std::strcmp(type, TYPE_VEC3) == 0)
    {
        glm::vec3 value(0.0f);
        reader.ReadVec3(value);
        SetVec3Variable(name, value);
    }
    else if (std::strcmp(type, TYPE_VEC4) == 0)
    {
        glm::vec4 value(0.0f);
        reader.ReadVec4(value);
        SetVec4Variable(name, value);
    }
    else if (std::strcmp(type, TYPE_QUAT) == 0)
    {
        glm::quat value(1.0f, 0.0f, 0.0f, 0.0f); // identity before conversion
        reader.ReadQuat(value);
        SetQuatVariable(name, value);
    }
    else if (std::strcmp(type, TYPE_MAT3) == 0)
    {
        // The scalar constructor of a glm matrix fills the diagonal, so conversion starts from the
        // identity, as for the quaternion above.
        glm::mat3 value(1.0f);
        reader.ReadMat3(value);
        SetMat3Variable(name, value);
    }
    else if (std::strcmp(type, TYPE_MAT4) == 0)
    {
        glm::mat4 value(1.0f);
        reader.ReadMat4(value);
        SetMat4Variable(name, value);
    }
    else if (std::strcmp(type, TYPE_STRING) == 0)
    {
        std::string value;
        reader.ReadString(value);
        SetStringVariable(name, value);
    }
}

// Elements are applied in file order, so the last duplicate wins: an int "maxLevel" of 3 followed
// by one of 5 leaves 5. The mutex is taken per element, so other threads may read a mixture of old
// and new values during a load.
void VariableConfigurations::LoadFromFile(SB::FileHandle file)
{
    pugi::xml_document document;
    if (!ParseFile(file, document))
        return;
    for (pugi::xml_node element : document.child("config").children())
        if (element.type() == pugi::node_element)
            SetVariableFromElement(element);
}

void VariableConfigurations::LoadVariableFromFile(SB::FileHandle file, const char* name)
{
    const char* wanted = name ? name : "";
    pugi::xml_document document;
    if (!ParseFile(file, document))
        return;
    for (pugi::xml_node element : document.child("config").children())
    {
        if (element.type() == pugi::node_element && std::strcmp(element.attribute("name").value(), wanted) == 0)
        {
            // The search ends at the first match whatever its type. With duplicates of 3 and then
            // 5 this loads 3, unlike LoadFromFile, and a second element of the same name but
            // another type is not loaded.
            SetVariableFromElement(element);
            return;
        }
    }
}

bool VariableConfigurations::SaveToFile(SB::FileHandle file)
{
    if (!file.Valid())
        return false;

    pugi::xml_document document;
    // The root is added before any variable, so an empty store still yields a document with an
    // empty "config" element that loads back as no variables.
    pugi::xml_node root = document.append_child("config");
    {
        // A snapshot under the lock, so that setters on other threads never meet a walk.
        std::lock_guard lock(m_maps->mutex);
        const auto& names = m_maps->names;
        using R = SB::ParameterReader;
        AppendElements(root, TYPE_BOOL, m_maps->bools, names, [](bool v) { return R::ToString(v); });
        AppendElements(root, TYPE_INT, m_maps->ints, names, [](int v) { return R::ToString(v); });
        AppendElements(root, TYPE_FLOAT, m_maps->floats, names, [](float v) { return R::ToString(v); });
        AppendElements(root, TYPE_VEC2, m_maps->vec2s, names, [](const glm::vec2& v) { return R::ToString(v); });
        AppendElements(root, TYPE_VEC3, m_maps->vec3s, names, [](const glm::vec3& v) { return R::ToString(v); });
        AppendElements(root, TYPE_VEC4, m_maps->vec4s, names, [](const glm::vec4& v) { return R::ToString(v); });
        AppendElements(root, TYPE_QUAT, m_maps->quats, names, [](const glm::quat& v) { return R::ToString(v); });
        AppendElements(root, TYPE_MAT3, m_maps->mat3s, names, [](const glm::mat3& v) { return R::ToString(v); });
        AppendElements(root, TYPE_MAT4, m_maps->mat4s, names, [](const glm::mat4& v) { return R::ToString(v); });
        // Strings go out unchanged; pugixml escapes characters such as "<" and "&" when it writes
        // the attribute.
        AppendElements(root, TYPE_STRING, m_maps->strings, names, [](const std::string& v) { return v; });
    }

    // File output happens after the lock's scope has closed, so a slow disk does not hold up
    // getters and setters on other threads.
    FileWriter writer(file);
    document.save(writer, "\t", pugi::format_indent, pugi::encoding_auto);
    return writer.Ok();
}
