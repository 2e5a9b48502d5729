#pragma once
// Typed values of a component's description in "Toolchain.xml": `parameter` elements with a
// `name`, a `type` and a `value` attribute, for example
//   <parameter name="viveModel" type="string" value="controller.fbx"/>
// The types are "int", "float", "string", "vec2", "vec3", "vec4", "quat", "mat3" and "mat4"
// (exact, case-sensitive); values are read as SB::ParameterReader reads them, starting from
// 0, zero vectors, the identity rotation and identity matrices. A parameter of any other type
// is left out of its list.
//
// ToolParameterList maps names to parameters, a later element of a name replacing an earlier
// one. Get of a missing name answers the shared null parameter, whose typed reads give the
// zero value of the type asked for (empty string, 0, zero vector, zero matrix).
//
// Thread safety: a list is a plain value; the shared null parameter is immutable.

#include <map>
#include <memory>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace pugi
{
class xml_node;
}

template <class T> class TypedToolParameter;

class ToolParameter
{
public:
    ToolParameter() = default;
    ToolParameter(std::string name, std::string type) : m_name(std::move(name)), m_type(std::move(type)) {}
    virtual ~ToolParameter();
    // True only for the shared null parameter.
    virtual bool IsNull() const;

    const std::string& GetName() const { return m_name; }
    const std::string& GetType() const { return m_type; }

    // The value when this parameter holds a T, else the zero value of T (empty string, 0,
    // zero vector or matrix).
    template <class T> T GetValue() const
    {
        if (const auto* typed = dynamic_cast<const TypedToolParameter<T>*>(this))
            return typed->m_value;
        return T{};
    }
    std::string GetString() const { return GetValue<std::string>(); }
    int GetInt() const { return GetValue<int>(); }
    float GetFloat() const { return GetValue<float>(); }

    // A new typed parameter from a `parameter` element, or null for a type outside the list.
    static std::shared_ptr<ToolParameter> FromXml(const pugi::xml_node& element);
    // The process-wide null parameter (empty name and type).
    static const ToolParameter& Null();

protected:
    std::string m_name;
    std::string m_type;
};

template <class T> class TypedToolParameter : public ToolParameter
{
public:
    TypedToolParameter(std::string name, std::string type, T value)
        : ToolParameter(std::move(name), std::move(type)), m_value(std::move(value))
    {
    }
    bool IsNull() const override { return false; }
    T m_value;
};

class ToolParameterList
{
public:
    ToolParameterList() = default;
    // Reads the element's `parameter` children in document order.
    explicit ToolParameterList(const pugi::xml_node& element);

    // The parameter, or the null parameter when the name is absent.
    const ToolParameter& Get(const std::string& name) const;
    bool Has(const std::string& name) const { return m_parameters.count(name) != 0; }
    size_t Size() const { return m_parameters.size(); }

private:
    std::map<std::string, std::shared_ptr<ToolParameter>> m_parameters;
};
