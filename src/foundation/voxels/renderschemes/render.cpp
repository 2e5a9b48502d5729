/*
 * Turns an XML render element into typed slider parameters and a list of shader variants, then
 * drives the program of the active variant. FromXml fills in options, rules and parameters, Reload
 * lists the option combinations that the rules allow, and SetActiveVariant or EnableOption picks
 * one of them, which compiles it on first use. m_activeVariant links these steps: it survives a
 * Reload and may then point past the list, so its users check it against m_variants first. Saving,
 * peer messages and channel toggles work on stored parameter values, while Apply and the native
 * thresholds use the effective ones from GetValue.
 */
#include "foundation/voxels/renderschemes/render.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include <json/json.h>
#include <glm/common.hpp>
#include <pugixml.hpp>

#include "core/core.h"
#include "foundation/voxels/renderschemes/renderschemeslog.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbnumbertext.h"
#include "sbframework/sbparameterreader.h"

namespace
{

// The stored intensity of a switched-off channel (exp(-19) is about 5.6e-9).
constexpr float CHANNEL_OFF = -19.0f;

// Component access shared by the four parameter types.
template <typename T> constexpr int ComponentCount = T::length();
// A float has no length() member, so it needs its own count; the Component specialisations for
// float likewise ignore the index. Together they let the loops below treat a float as a vector of
// one component.
template <> constexpr int ComponentCount<float> = 1;
template <typename T> float& Component(T& value, int i)
{
    return value[i];
}
template <> float& Component<float>(float& value, int)
{
    return value;
}
// The const overload serves reading code such as FormatValue and GetValue; writers need the
// overload above, which returns a reference into the value.
template <typename T> float Component(const T& value, int i)
{
    return value[i];
}
template <> float Component<float>(const float& value, int)
{
    return value;
}

// Attribute booleans: true when the text begins with 1, t, T, y or Y.
bool AttributeBool(const pugi::xml_node& element, const char* name)
{
    // pugixml returns an empty string for a missing attribute, so text[0] is then the terminator
    // and the result is false.
    const char* text = element.attribute(name).value();
    return text[0] == '1' || text[0] == 't' || text[0] == 'T' || text[0] == 'y' || text[0] == 'Y';
}

template <typename T> T AttributeValue(const pugi::xml_node& element, const char* name)
{
    const std::string text = element.attribute(name).value();
    T value{};
    // A missing or empty attribute leaves all components at zero, so a parameter without "min"
    // gets a lower bound of 0.
    if (text.empty())
        return value;
    const SB::ParameterReader reader(text);
    if constexpr (std::is_same_v<T, float>)
        reader.ReadFloat(value);
    else if constexpr (std::is_same_v<T, glm::vec2>)
        reader.ReadVec2(value);
    else if constexpr (std::is_same_v<T, glm::vec3>)
        reader.ReadVec3(value);
    else
        reader.ReadVec4(value);
    return value;
}

// Joins the components with single blanks, the form ParseRenderValues splits again: a vec3 of 1,
// 0.5 and 0 with "%g" gives "1 0.5 0". The format must hold exactly one conversion for a double.
template <typename T> std::string FormatValue(const T& value, const char* format)
{
    std::string text;
    for (int i = 0; i < ComponentCount<T>; ++i)
    {
        // Room enough for "%.5f" of the largest float: a sign, 39 digits, the point and 5 decimals
        // make 46 characters plus the terminator.
        char buffer[64];
        std::snprintf(buffer, sizeof(buffer), format, double(Component(value, i)));
        if (i > 0)
            text += ' ';
        text += buffer;
    }
    return text;
}

template <typename T>
void SetByUniform(std::vector<RenderSchemes::Render::Parameter<T>>& parameters, const std::string& uniform,
                  const std::vector<float>& values)
{
    // The number of values selects the parameter type: three values change only vec3 parameters,
    // even if a float parameter has the same uniform name. Zero or more than four values therefore
    // change nothing in any of the vectors.
    if (int(values.size()) != ComponentCount<T>)
        return;
    for (RenderSchemes::Render::Parameter<T>& parameter : parameters)
        if (parameter.uniform == uniform)
            for (int i = 0; i < ComponentCount<T>; ++i)
                Component(parameter.value, i) = values[i];
}

// The result points into the vector, so it becomes invalid when the vector grows or is replaced.
// With duplicate names the first one in file order wins.
template <typename T>
RenderSchemes::Render::Parameter<T>* FindByName(std::vector<RenderSchemes::Render::Parameter<T>>& parameters,
                                               const std::string& name)
{
    for (RenderSchemes::Render::Parameter<T>& parameter : parameters)
        if (parameter.name == name)
            return &parameter;
    return nullptr;
}

// T is the whole Parameter type here, deduced from the vector. Elements whose type text differs
// are passed over, so FromXml calls this once per type and a type text it never asks for is
// dropped without a message.
template <typename T> void ReadParameters(const pugi::xml_node& element, const char* type, std::vector<T>& out)
{
    for (pugi::xml_node node : element.children("parameter"))
        if (std::string(node.attribute("type").value()) == type)
        {
            T parameter;
            parameter.Parse(node);
            out.push_back(std::move(parameter));
        }
}

// The overloads let the generic loop in Apply choose the GL call by value type. glUniform writes
// to the program in use, so that program must have been made current before.
void UploadUniform(int location, float value)
{
    glUniform1fv(location, 1, &value);
}
void UploadUniform(int location, const glm::vec2& value)
{
    glUniform2fv(location, 1, &value.x);
}
void UploadUniform(int location, const glm::vec3& value)
{
    glUniform3fv(location, 1, &value.x);
}
void UploadUniform(int location, const glm::vec4& value)
{
    glUniform4fv(location, 1, &value.x);
}


} // namespace

// --- Parameters -------------------------------------------------------------------------------

template <typename T> void RenderSchemes::Render::Parameter<T>::Parse(const pugi::xml_node& element)
{
    name = element.attribute("name").value();
    uniform = element.attribute("uniform").value();
    logScale = AttributeBool(element, "logScale");
    isDouble = AttributeBool(element, "double");
    unit = AttributeBool(element, "unit");
    multiChannel = AttributeBool(element, "multiChannel");
    min = AttributeValue<T>(element, "min");
    max = AttributeValue<T>(element, "max");
    // The bounds have to be read before this point, because the unit case below computes with min.
    const T initial = AttributeValue<T>(element, "default");
    value = initial;
    // Defaults are written as plain values but stored as logarithms. In the unit case exp(min) is
    // added first, since GetValue subtracts it again: a default of 0 is stored as exactly min and
    // comes back as 0. With min -5, max 0 and default 0.5, the stored value is log(0.5067), and
    // GetValue gives 0.5 / 0.9933, about 0.503.
    if (logScale)
        for (int i = 0; i < ComponentCount<T>; ++i)
        {
            const float d = Component(initial, i);
            Component(value, i) = unit ? std::log(d + std::exp(Component(min, i))) : std::log(d);
        }
}

template <typename T> T RenderSchemes::Render::Parameter<T>::GetValue() const
{
    if (!logScale)
        return value;
    T result{};
    for (int i = 0; i < ComponentCount<T>; ++i)
    {
        // Undoes the logarithm taken in Parse, so a non-unit parameter with default 2 is stored as
        // 0.693 and yields 2 again.
        const float v = std::exp(Component(value, i));
        if (!unit)
        {
            Component(result, i) = v;
            continue;
        }
        // For log-scale unit parameters min and max are logarithms as well, like the stored value,
        // so all three go through exp before they are compared.
        const float low = std::exp(Component(min, i));
        const float high = std::exp(Component(max, i));
        // An empty range has no position within it.
        Component(result, i) = high != low ? std::min((v - low) / (high - low), high) : 0.0f;
    }
    return result;
}

// Parse and GetValue are defined in this source file, so code elsewhere can link only to the
// instances made here. A further parameter type needs its own line, besides a vector and an
// UploadUniform overload.
template struct RenderSchemes::Render::Parameter<float>;
template struct RenderSchemes::Render::Parameter<glm::vec2>;
template struct RenderSchemes::Render::Parameter<glm::vec3>;
template struct RenderSchemes::Render::Parameter<glm::vec4>;

// Numbers are appended and out is not cleared, so callers pass an empty vector. A blank text
// succeeds and adds nothing.
bool ParseRenderValues(const std::string& text, std::vector<float>& out)
{
    std::istringstream stream(text);
    std::string piece;
    while (stream >> piece)
    {
        double number = 0.0;
        // The limit is the largest finite float; a piece such as 1e39 is a valid double but would
        // not fit the conversion below.
        if (!SB::ParseDouble(piece, number) || std::fabs(number) > 3.4028234663852886e38)
            return false;
        out.push_back(float(number));
    }
    return true;
}

// --- Definition ---------------------------------------------------------------------------------

RenderSchemes::Render::Render() = default;

// Because the saved intensities start switched off, switching a channel on before SaveSliderValue
// or SetSliderValue has run writes -19 again and the channel stays off. A default-constructed
// render starts with 0 instead.
RenderSchemes::Render::Render(std::string name, std::string fshader, std::string vshader, std::string defaultDefines)
    : m_name(std::move(name)), m_defaultDefines(std::move(defaultDefines)), m_fshader(std::move(fshader)),
      m_vshader(std::move(vshader)), m_sliderValues(CHANNEL_OFF)
{
}

// Only reads the definition: the variant list stays empty until Reload runs, and GetShader returns
// null until then. Missing attributes and child elements become empty strings.
RenderSchemes::Render RenderSchemes::Render::FromXml(const pugi::xml_node& element)
{
    Render render(element.attribute("name").value(), element.attribute("fshader").value(),
                  element.attribute("vshader").value(), element.child("defaultDefines").attribute("list").value());
    ReadParameters(element, "float", render.m_floatParameters);
    ReadParameters(element, "vec2", render.m_vec2Parameters);
    ReadParameters(element, "vec3", render.m_vec3Parameters);
    ReadParameters(element, "vec4", render.m_vec4Parameters);
    for (pugi::xml_node node : element.children("option"))
        render.m_options.push_back(Option{node.attribute("name").value(), node.attribute("text").value(),
                                          node.attribute("icon").value(), node.attribute("defines").value(),
                                          node.attribute("hideif").value(), node.attribute("addDivider").value()});
    for (pugi::xml_node node : element.children("option_rule"))
    {
        Rule rule;
        rule.condition = node.attribute("condition").value();
        for (pugi::xml_node active : node.children("active"))
            rule.activated.push_back(active.attribute("name").value());
        for (pugi::xml_node inactive : node.children("inactive"))
            rule.deactivated.push_back(inactive.attribute("name").value());
        // std::move is only a cast, so the key is still intact when the map is indexed; the rule
        // is emptied by the assignment after that. A second rule with the same condition replaces
        // the first.
        render.m_rules[rule.condition] = std::move(rule);
    }
    return render;
}

// Clearing the list drops this render's hold on its programs; they live on only where a copy still
// shares them. The parameter status is not refreshed here and describes the former variant until
// ActivateVariant runs.
void RenderSchemes::Render::Reload(const std::vector<Option>& globalOptions)
{
    m_variants.clear();
    Print(LOG_INFO, "Compiling %s %s", m_vshader.c_str(), m_fshader.c_str());
    // The global options go last and so get the highest numbers, which puts their defines first in
    // the suffix. With own option a and global option g both enabled, the suffix ends in "-g-a".
    std::vector<Option> remaining = m_options;
    remaining.insert(remaining.end(), globalOptions.begin(), globalOptions.end());
    ListVariants({}, std::move(remaining));
}

// Takes the last remaining option and recurses first without it, then with it, so n options lead
// to 2^n combinations. For options A and B the order is {}, {A}, {B}, {B, A}. Each call without
// remaining options appends at most one variant to m_variants, which is why Reload clears the list
// beforehand.
void RenderSchemes::Render::ListVariants(std::vector<Option> enabled, std::vector<Option> remaining)
{
    if (!remaining.empty())
    {
        const Option last = remaining.back();
        remaining.pop_back();
        ListVariants(enabled, remaining);
        enabled.push_back(last);
        ListVariants(std::move(enabled), std::move(remaining));
        return;
    }

    // A complete combination is reached. The rules can be tested only now, since an option
    // required by one rule may be decided at any depth of the recursion.
    Variant variant;
    std::set<std::string> names;
    std::string suffix = m_defaultDefines;
    for (const Option& option : enabled)
    {
        variant.options[option.name] = option;
        names.insert(option.name);
        suffix += "-" + option.defines;
    }
    for (const Option& option : enabled)
    {
        // Indexing adds an empty rule for an option that has none, and an empty rule forbids
        // nothing. The entry stays in m_rules and shows up in GetRules.
        const Rule& rule = m_rules[option.defines];
        for (const std::string& name : rule.activated)
            if (names.count(name) == 0)
                return;
        for (const std::string& name : rule.deactivated)
            if (names.count(name) != 0)
                return;
    }

    Print(LOG_INFO, "Variant %s", suffix.c_str());
    variant.fragmentSuffix = std::move(suffix);
    variant.shader = std::make_shared<SB::Shader>();
    m_variants.push_back(std::move(variant));
}

void RenderSchemes::Render::CompileVariant(size_t index)
{
    if (index >= m_variants.size())
        return;
    Variant& variant = m_variants[index];
    // The flag is shared with the copies of this render, so a variant already tried through one
    // copy is skipped here too.
    if (variant.shader == nullptr || variant.compiled == nullptr || *variant.compiled)
        return;
    *variant.compiled = true;
    const SB::FileHandle vertexFile = SB::FileSystem::OpenFile("shaders/DVR/" + m_vshader + ".vs");
    const SB::FileHandle fragmentFile =
        SB::FileSystem::OpenFile("shaders/DVR/" + m_fshader + variant.fragmentSuffix + ".fs");
    variant.shader->LoadFromFiles("", m_name, vertexFile, fragmentFile, SB::FileHandle());
}

void RenderSchemes::Render::CompileAllVariants()
{
    for (size_t i = 0; i < m_variants.size(); ++i)
        CompileVariant(i);
}

// The variants listed so far keep their old option sets until Reload runs; only EnableOption's use
// of options and rules changes at once.
void RenderSchemes::Render::SetOptionsAndRules(const std::vector<Option>& options,
                                               const std::map<std::string, Rule>& rules)
{
    m_options = options;
    m_rules = rules;
}

// May compile, so the GL context must be current even for a mere query. The result is also
// non-null when compiling failed, unlike that of GetMarchTwin. The variant owns the shader, so the
// pointer should not be kept across a Reload.
SB::Shader* RenderSchemes::Render::GetShader()
{
    if (m_activeVariant < 0 || size_t(m_activeVariant) >= m_variants.size())
        return nullptr;
    CompileVariant(size_t(m_activeVariant));
    return m_variants[m_activeVariant].shader.get();
}

SB::Shader* RenderSchemes::Render::GetMarchTwin()
{
    if (m_activeVariant < 0 || size_t(m_activeVariant) >= m_variants.size())
        return nullptr;
    Variant& variant = m_variants[size_t(m_activeVariant)];
    if (!variant.marchTwin || !variant.marchTwinCompiled)
        return nullptr;
    // The flag is set before loading, so a twin that does not build is tried once; later calls
    // skip this block and get null from the program test at the end.
    if (!*variant.marchTwinCompiled)
    {
        *variant.marchTwinCompiled = true;
        const SB::FileHandle vertexFile = SB::FileSystem::OpenFile("shaders/DVR/" + m_vshader + ".vs");
        const SB::FileHandle fragmentFile =
            SB::FileSystem::OpenFile("shaders/DVR/" + m_fshader + variant.fragmentSuffix + ".fs");
        variant.marchTwin->LoadFromFiles("MARCH_TWIN", m_name + " (march)", vertexFile, fragmentFile,
                                         SB::FileHandle());
    }
    return variant.marchTwin->GetProgram() != SB::Shader::NO_PROGRAM ? variant.marchTwin.get() : nullptr;
}

RenderSchemes::Render::Parameter<float>* RenderSchemes::Render::FindFloatParameter(const std::string& name)
{
    return FindByName(m_floatParameters, name);
}

RenderSchemes::Render::Parameter<glm::vec2>* RenderSchemes::Render::FindVec2Parameter(const std::string& name)
{
    return FindByName(m_vec2Parameters, name);
}

RenderSchemes::Render::Parameter<glm::vec3>* RenderSchemes::Render::FindVec3Parameter(const std::string& name)
{
    return FindByName(m_vec3Parameters, name);
}

RenderSchemes::Render::Parameter<glm::vec4>* RenderSchemes::Render::FindVec4Parameter(const std::string& name)
{
    return FindByName(m_vec4Parameters, name);
}

// --- Native thresholds ------------------------------------------------------------------------------

glm::vec2 RenderSchemes::Render::GetNativeThreshold(int channel, bool rgba)
{
    // Keeps the index valid for the vector accesses below: channel 7 reads as 3 and channel -1 as
    // 0.
    const int i = std::clamp(channel, 0, 3);
    // These three helpers return the effective value, or the given neutral fallback when the
    // render has no parameter of that name and type. The same name may exist in several types, as
    // "Intensity" and "Contrast" do here, and each lookup searches one type only.
    auto floatValue = [this](const char* name, float fallback)
    {
        const Parameter<float>* parameter = FindFloatParameter(name);
        return parameter != nullptr ? parameter->GetValue() : fallback;
    };
    auto vec2Value = [this](const char* name, glm::vec2 fallback)
    {
        const Parameter<glm::vec2>* parameter = FindVec2Parameter(name);
        return parameter != nullptr ? parameter->GetValue() : fallback;
    };
    auto vec4Value = [this, i](const char* name, float fallback)
    {
        const Parameter<glm::vec4>* parameter = FindVec4Parameter(name);
        return parameter != nullptr ? parameter->GetValue()[i] : fallback;
    };

    // The overall contrast and the channel's component multiply, also when rgba is false.
    const float k = floatValue("Contrast", 1.0f) * vec4Value("Contrast", 1.0f);
    const glm::vec2 threshold = vec2Value("Threshold", glm::vec2(0.0f, 1.0f));
    const glm::vec2 window = vec2Value("Window", glm::vec2(0.0f, 1.0f));
    float intensity = floatValue("Intensity", 1.0f);
    float lo = threshold.x, hi = threshold.y, wl = window.x, wh = window.y;
    if (rgba)
    {
        // The channel's range is cut down to its overlap with the overall one. The high end is
        // settled first so that the low end can be capped by it: an overall 0.1 to 0.8 with a
        // channel range of 0.9 to 1 collapses to 0.8 and 0.8.
        hi = std::min(threshold.y, vec4Value("RGBA Threshold High", 1.0f));
        lo = std::min(std::max(threshold.x, vec4Value("RGBA Threshold Low", 0.0f)), hi);
        wh = std::min(window.y, vec4Value("RGBA Window High", 1.0f));
        wl = std::min(std::max(window.x, vec4Value("RGBA Window Low", 0.0f)), wh);
        // The fourth channel has its own float parameter, while the first three share a vec3. The
        // name contains two blanks and has to match exactly, as it does in ChannelIntensity.
        float channelIntensity = 1.0f;
        if (i == 3)
            channelIntensity = floatValue("Intensity  Ch. 4", 1.0f);
        else if (const Parameter<glm::vec3>* rgb = FindVec3Parameter("Intensity"))
            channelIntensity = rgb->GetValue()[i];
        intensity *= channelIntensity;
    }
    // The value whose windowed, contrast-shaped and scaled intensity is one step of 16 bits.
    const float v = wl + (wh - wl) * std::pow((1.0f / 65535.0f) / intensity, 1.0f / k);
    // With window 0.2 to 0.6, contrast 2 and intensity 1, v is 0.2 + 0.4 * 0.0039, about 0.2016.
    // For a channel whose intensity is exp(-19), with contrast 1 and window 0 to 1, v is about
    // 2700, which GetNativeThresholds clamps to 1. The low result can thus lie above the high one.
    return glm::vec2(std::max(std::max(v, lo), wl), hi);
}

std::pair<glm::vec4, glm::vec4> RenderSchemes::Render::GetNativeThresholds(int channelCount)
{
    glm::vec4 low(0.0f), high(0.0f);
    if (channelCount == 1)
    {
        const glm::vec2 plain = glm::clamp(GetNativeThreshold(0, false), 0.0f, 1.0f);
        return {glm::vec4(plain.x), glm::vec4(plain.y)};
    }
    for (int i = 0; i < 4; ++i)
    {
        // Two channels fill components 0 and 1 and leave the others at zero; with more than three
        // channels all four are computed.
        if (channelCount <= 3 && i >= channelCount)
            continue;
        const glm::vec2 t = glm::clamp(GetNativeThreshold(i, true), 0.0f, 1.0f);
        low[i] = t.x;
        high[i] = t.y;
    }
    return {low, high};
}

// --- State --------------------------------------------------------------------------------------

void RenderSchemes::Render::Apply()
{
    SB::Shader* shader = GetShader();
    if (shader == nullptr)
        return;
    // Must come before the uploads, since glUniform acts on the program in use.
    shader->Use();
    ForEachParameterVector(
        [shader](const auto& parameters)
        {
            for (const auto& parameter : parameters)
            {
                const int location = shader->GetParameter(parameter.uniform).location;
                if (location != -1)
                    UploadUniform(location, parameter.GetValue());
            }
        });
}

void RenderSchemes::Render::ActivateVariant()
{
    // Done before the shader is fetched, so that without an active variant no parameter keeps a
    // status from an earlier one.
    ResetParametersStatus();
    SB::Shader* shader = GetShader();
    if (shader == nullptr)
        return;
    // Restarts the walk over the program's uniforms; the loop then receives each name through the
    // reference argument until a null record ends it.
    shader->FirstParameter();
    std::string name;
    while (const SB::Shader::UniformRecord* record = shader->NextParameterName(name))
        if (record->location != -1)
            SetParametersStatusIfName(name, SB::Shader::SB_TYPE(record->type));
}

void RenderSchemes::Render::SetActiveVariant(int index)
{
    if (index >= 0 && size_t(index) < m_variants.size())
    {
        // The index must be set first, because ActivateVariant finds the program through it. This
        // call is also where a variant selected for the first time gets compiled.
        m_activeVariant = index;
        ActivateVariant();
        return;
    }
    RenderSchemesLog::LogWithLocation(LOG_WARNING, __LINE__,
                                      "Attempt to set active variant to " + std::to_string(index) + " ignored; only " +
                                          std::to_string(m_variants.size()) +
                                          " variants exist for current shader.");
}

void RenderSchemes::Render::ResetParametersStatus()
{
    ForEachParameterVector(
        [](auto& parameters)
        {
            for (auto& parameter : parameters)
                parameter.status = false;
        });
}

void RenderSchemes::Render::SetParametersStatusIfName(const std::string& uniform, SB::Shader::SB_TYPE type)
{
    auto mark = [&uniform](auto& parameters)
    {
        for (auto& parameter : parameters)
            if (parameter.uniform == uniform)
                parameter.status = true;
    };
    // The uniform's type picks the vector, so a vec3 uniform does not mark a float parameter of
    // the same name. Types without a slider, such as samplers, mark nothing.
    switch (type)
    {
    case SB::Shader::SB_FLOAT:
        mark(m_floatParameters);
        break;
    case SB::Shader::SB_FLOAT_VEC2:
        mark(m_vec2Parameters);
        break;
    case SB::Shader::SB_FLOAT_VEC3:
        mark(m_vec3Parameters);
        break;
    case SB::Shader::SB_FLOAT_VEC4:
        mark(m_vec4Parameters);
        break;
    default:
        break;
    }
}

std::vector<std::string> RenderSchemes::Render::GetEnabledOptionNames() const
{
    std::vector<std::string> names;
    if (m_activeVariant >= 0 && size_t(m_activeVariant) < m_variants.size())
        for (const auto& entry : m_variants[m_activeVariant].options)
            names.push_back(entry.first);
    return names;
}

// Looks for the variant whose option set equals the current one with this option changed. If A is
// active and B is to be enabled, but only {A} and {B} are listed, a rule of B that deactivates A
// first leads to {} and the second attempt then finds {B}.
void RenderSchemes::Render::EnableOption(const std::string& name, bool enable, bool applyRules)
{
    if (m_activeVariant < 0 || size_t(m_activeVariant) >= m_variants.size())
        return;
    const std::vector<std::string> current = GetEnabledOptionNames();
    std::set<std::string> wanted(current.begin(), current.end());
    const bool enabled = wanted.count(name) != 0;
    if (enabled == enable)
        return;
    if (enable)
        wanted.insert(name);
    else
        wanted.erase(name);

    // The sets must be equal, not merely contain the option, so no other option changes along with
    // it.
    for (size_t i = 0; i < m_variants.size(); ++i)
    {
        std::set<std::string> names;
        for (const auto& entry : m_variants[i].options)
            names.insert(entry.first);
        if (names == wanted)
        {
            m_activeVariant = int32_t(i);
            ActivateVariant();
            return;
        }
    }

    const auto rule = m_rules.find(name);
    if (applyRules && rule != m_rules.end())
    {
        const std::vector<std::string> deactivated = rule->second.deactivated;
        for (const std::string& other : deactivated)
        {
            // Only the render's own options are switched off for a rule; a conflicting global
            // option stays enabled.
            const bool own = std::any_of(m_options.begin(), m_options.end(),
                                         [&other](const Option& option) { return option.name == other; });
            if (wanted.count(other) != 0 && own)
                EnableOption(other, false, true);
        }
        // The nested calls may have moved the active variant, so this attempt builds its wanted
        // set anew. Passing false for applyRules ends the recursion when there is still no match.
        EnableOption(name, true, false);
        return;
    }
    // No variant matched, so the active index is unchanged and only the parameter status is
    // recomputed.
    ActivateVariant();
}

bool RenderSchemes::Render::IsOptionEnabled(const std::string& name) const
{
    if (m_activeVariant < 0 || size_t(m_activeVariant) >= m_variants.size())
        return false;
    return m_variants[m_activeVariant].options.count(name) != 0;
}

// --- Values ---------------------------------------------------------------------------------------

Json::Value RenderSchemes::Render::Serialize() const
{
    // The explicit object type makes a render without parameters serialise as an empty object
    // instead of null.
    Json::Value object(Json::objectValue);
    for (const auto& [uniform, text] : FormatValues("%g"))
        object[uniform] = text;
    return object;
}

void RenderSchemes::Render::Deserialize(const Json::Value& value)
{
    if (!value.isObject())
        return;
    for (const std::string& member : value.getMemberNames())
    {
        const Json::Value& entry = value[member];
        std::string text;
        // A plain number is accepted as well as a text. It is turned into text with nine
        // significant digits, enough to restore a float exactly, and then takes the same path as a
        // string.
        if (entry.isString())
            text = entry.asString();
        else if (entry.isNumeric())
            text = FormatValue(entry.asFloat(), "%.9g");
        else
        {
            RenderSchemesLog::LogWithLocation(LOG_WARNING, __LINE__,
                                              "Ignoring the value of '" + member + "' for render '" + m_name +
                                                  "': not a text");
            continue;
        }
        // A fresh vector for each member, because ParseRenderValues appends. A member that fails
        // is skipped and the ones after it are still applied.
        std::vector<float> values;
        if (!ParseRenderValues(text, values))
        {
            RenderSchemesLog::LogWithLocation(LOG_WARNING, __LINE__,
                                              "Ignoring the value of '" + member + "' for render '" + m_name +
                                                  "': not numbers");
            continue;
        }
        SetValuesByUniform(member, values);
    }
}

void RenderSchemes::Render::SetValuesByUniform(const std::string& uniform, const std::vector<float>& values)
{
    ForEachParameterVector([&](auto& parameters) { SetByUniform(parameters, uniform, values); });
}

// The fixed five decimals suit display-like use better than small values: a stored 0.000001 comes
// out as "0.00000", while Serialize keeps six significant digits.
std::map<std::string, std::string> RenderSchemes::Render::ToMap() const
{
    return FormatValues("%.5f");
}

std::map<std::string, std::string> RenderSchemes::Render::FormatValues(const char* format) const
{
    // Floats, then vec2, vec3 and vec4 parameters: a later parameter of the same uniform
    // replaces an earlier one.
    std::map<std::string, std::string> map;
    ForEachParameterVector(
        [&map, format](const auto& parameters)
        {
            for (const auto& parameter : parameters)
                map[parameter.uniform] = FormatValue(parameter.value, format);
        });
    return map;
}

// --- Channel intensities ----------------------------------------------------------------------------

float* RenderSchemes::Render::ChannelIntensity(int channel)
{
    // Without COLORRGB, channel 0 is the single float "Intensity"; with it, channel 0 is the first
    // component of the vec3 of that name. Channels 1 and 2 use the vec3 in both cases, and 3 and
    // above all mean the fourth channel.
    if (channel == 0 && !IsOptionEnabled("COLORRGB"))
    {
        Parameter<float>* parameter = FindFloatParameter("Intensity");
        return parameter != nullptr ? &parameter->value : nullptr;
    }
    if (channel > 2)
    {
        Parameter<float>* parameter = FindFloatParameter("Intensity  Ch. 4");
        return parameter != nullptr ? &parameter->value : nullptr;
    }
    if (channel < 0)
        return nullptr;
    Parameter<glm::vec3>* parameter = FindVec3Parameter("Intensity");
    return parameter != nullptr ? &parameter->value[channel] : nullptr;
}

// Has to run before the channel is switched off, since saving afterwards would store -19 as the
// value to return to. A negative channel yields a null pointer and never reaches the index below.
void RenderSchemes::Render::SaveSliderValue(int channel)
{
    const float* intensity = ChannelIntensity(channel);
    if (intensity == nullptr)
        return;
    m_sliderValues[std::min(channel, 3)] = *intensity;
}

// A component outside 0 to 3 is ignored here, whereas SaveSliderValue folds higher channels into
// slot 3.
void RenderSchemes::Render::SetSliderValue(int component, float value)
{
    if (component >= 0 && component < 4)
        m_sliderValues[component] = value;
}

void RenderSchemes::Render::ToggleIntensityByChannel(int channel, bool on, Core* core)
{
    // Switching off does not save the present intensity; the value restored later is whatever the
    // saved slot holds.
    if (float* intensity = ChannelIntensity(channel))
        *intensity = on ? m_sliderValues[std::min(channel, 3)] : CHANNEL_OFF;

    if (core == nullptr)
        return;
    Json::StreamWriterBuilder builder;
    // Taken after the change above, so the text carries the new intensity, together with all other
    // parameter values of the render.
    const std::string text = Json::writeString(builder, Serialize());
    VoxelProject* project = core->GetCurrentProject();
    const NarrationPlayer* narration = core->GetNarrationPlayer();
    MultiplayerClient* client = core->GetMultiplayerClient();
    if ((narration == nullptr || narration->GetState() != 2) && client != nullptr)
    {
        if (project != nullptr && project->GetIsAttached())
            client->UpdateAttachedShaderUniforms(text);
        else
            client->UpdateShaderUniforms(text);
    }
    // Outside the client test, so the histogram and colocalisation are also requested when nothing
    // was sent to peers.
    if (project != nullptr)
    {
        project->CreateHistogram();
        project->CalculateColoc();
    }
}
