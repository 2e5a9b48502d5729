/*
 * Turns XML `parameter` elements into typed parameter objects and finds them again by name.
 * FromXml picks the value type from the element's "type" attribute, ToolParameterList keeps the
 * results, and Get answers a shared null object for an unknown name, so callers test IsNull
 * instead of a pointer.
 */
#include "toolchain/toolfactory/toolparameter.h"

#include <pugixml.hpp>

#include "sbframework/sbparameterreader.h"

namespace
{

// A typed parameter whose value starts from `initial` and is then read from the text.
template <class T>
std::shared_ptr<ToolParameter> Read(const std::string& name, const std::string& type, const SB::ParameterReader& reader,
                                    T initial, void (SB::ParameterReader::*read)(T&) const)
{
    (reader.*read)(initial);
    // T is deduced from both the default and the reader method, so the two must agree exactly:
    // passing 0 instead of 0.0f for a float would not compile.
    return std::make_shared<TypedToolParameter<T>>(name, type, std::move(initial));
}

} // namespace

ToolParameter::~ToolParameter() = default;

// A plain ToolParameter is itself the null parameter.
bool ToolParameter::IsNull() const
{
    return true;
}

const ToolParameter& ToolParameter::Null()
{
    // One instance lives until the program ends, so references to it stay valid.
    static const ToolParameter null;
    return null;
}

std::shared_ptr<ToolParameter> ToolParameter::FromXml(const pugi::xml_node& element)
{
    const std::string name = element.attribute("name").as_string();
    const std::string value = element.attribute("value").as_string();
    const std::string type = element.attribute("type").as_string();
    const SB::ParameterReader reader(value);
    using R = SB::ParameterReader;
    // Type names are matched exactly, including case.
    if (type == "int")
        return Read(name, type, reader, 0, &R::ReadInt);
    if (type == "float")
        return Read(name, type, reader, 0.0f, &R::ReadFloat);
    if (type == "string")
        return Read(name, type, reader, std::string(), &R::ReadString);
    if (type == "vec2")
        return Read(name, type, reader, glm::vec2(0.0f), &R::ReadVec2);
    if (type == "vec3")
        return Read(name, type, reader, glm::vec3(0.0f), &R::ReadVec3);
    if (type == "vec4")
        return Read(name, type, reader, glm::vec4(0.0f), &R::ReadVec4);
    // Rotations and matrices start from identity rather than zero, so a value that is not read
    // leaves a neutral transform. The quaternion's w comes first.
    if (type == "quat")
        return Read(name, type, reader, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), &R::ReadQuat);
    if (type == "mat3")
        return Read(name, type, reader, glm::mat3(1.0f), &R::ReadMat3);
    if (type == "mat4")
        return Read(name, type, reader, glm::mat4(1.0f), &R::ReadMat4);
    // An unknown or missing type gives null, which the list below skips.
    return nullptr;
}

ToolParameterList::ToolParameterList(const pugi::xml_node& element)
{
    // When a name is repeated, the later parameter replaces the earlier one.
    for (const pugi::xml_node& child : element.children("parameter"))
        if (std::shared_ptr<ToolParameter> parameter = ToolParameter::FromXml(child))
            m_parameters[parameter->GetName()] = std::move(parameter);
}

const ToolParameter& ToolParameterList::Get(const std::string& name) const
{
    // The reference points into an object held by the list, so it must not outlive that entry.
    const auto found = m_parameters.find(name);
    return found != m_parameters.end() ? *found->second : ToolParameter::Null();
}
