#pragma once
// RenderSchemes::Render is one render of the scheme file: a vertex and a fragment shader
// family, switchable options that select among fragment-shader variants, rules
// that forbid or require option combinations, and typed slider parameters that feed uniforms.
//
// Variants: every combination of the options (the render's own, then the global ones of the
// file) that the rules allow is listed when the file is read, each with its program from
// "shaders/DVR/<vshader>.vs" and "shaders/DVR/<fshader><suffix>.fs", the suffix being the
// default defines followed by "-<defines>" of each enabled option, highest option number
// first. Numbering the options from 0, variant order follows the combination number whose bit
// k is option k (the empty combination first). A variant's program is compiled the first time
// it is needed (made active, applied or drawn with: GetShader), not when the file is read: a
// session draws with a few of the dozens of programs, and compiling them all made every start
// wait for it. Copies of a render share their variants' programs, so each is compiled once per
// process. Changing options later only selects another variant.
//
// Parameters: a stored value and its effective value (GetValue): the value itself; for
// log-scale parameters exp(value); for log-scale unit parameters exp(value) normalised to the
// [exp(min), exp(max)] range. A parameter's status tells whether the active variant's program
// has a uniform of its name and type.
//
// Thread safety: none. Engine thread only; compiling, Apply and the status refresh use the GL
// context (the programs) and must run with it current.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "foundation/voxels/renderschemes/renderschemes.h"
#include "sbframework/sbshader/shader.h"

class Core;
namespace pugi
{
class xml_node;
}

class RenderSchemes::Render
{
public:
    // One switchable option.
    struct Option
    {
        std::string name;       // used by EnableOption, IsOptionEnabled, rules and stored lists
        std::string text;       // label for the front end
        std::string icon;       // icon name for the front end
        std::string defines;    // suffix piece of the variant's fragment file; key of its rule
        std::string hideif;     // visibility condition for the front end
        std::string addDivider; // layout hint for the front end
    };

    // Option rule: while its option is enabled, every activated option must be enabled too
    // and no deactivated option may be.
    struct Rule
    {
        std::string condition;
        std::vector<std::string> activated;
        std::vector<std::string> deactivated;
    };

    // One allowed combination of options.
    struct Variant
    {
        std::map<std::string, Option> options; // name -> option, exactly the combination's set
        std::string fragmentSuffix;             // the suffix of its fragment file (see above)
        // The program, shared by the copies of the render: unbuilt until CompileVariant ran for
        // it, and when compiling failed.
        std::shared_ptr<SB::Shader> shader;
        // Whether CompileVariant ran for it (shared like the program), so a failing program
        // is tried once, not at every frame.
        std::shared_ptr<bool> compiled = std::make_shared<bool>(false);
        // Its twin built with MARCH_TWIN (the shaping table's march alone, for the blocks it
        // applies to), made and shared likewise on first request.
        std::shared_ptr<SB::Shader> marchTwin = std::make_shared<SB::Shader>();
        std::shared_ptr<bool> marchTwinCompiled = std::make_shared<bool>(false);
    };

    // One slider (T = float, glm::vec2, glm::vec3, glm::vec4).
    template <typename T> struct Parameter
    {
        std::string name;    // lookups by name use it
        std::string uniform; // application, serialisation and stored settings use it
        T value{};           // stored value; the natural logarithm for log-scale parameters
        T min{};             // bounds as written in the file
        T max{};
        bool logScale = false;
        bool isDouble = false;
        bool unit = false; // with logScale: the effective value is normalised to [min, max]
        bool multiChannel = false;
        bool status = false; // the active variant's program has this uniform with this type

        // Reads one "parameter" element (its "type" was matched by the caller).
        void Parse(const pugi::xml_node& element);
        // The effective value (per component).
        T GetValue() const;
    };

    Render();
    // As the reader makes it: saved intensities -19 (channels switched off).
    Render(std::string name, std::string fshader, std::string vshader, std::string defaultDefines);

    // --- Definition ---------------------------------------------------------------------

    // Reads one "render" element (name, shaders, default defines, parameters, options, rules).
    static Render FromXml(const pugi::xml_node& element);
    // Lists the variants anew from the render's options followed by the global options, each
    // to be compiled on first use; the active variant index stays.
    void Reload(const std::vector<Option>& globalOptions);
    // Lists the variants of one branch of the combination tree (see the header comment).
    void ListVariants(std::vector<Option> enabled, std::vector<Option> remaining);
    // Compiles the variant's program unless it was compiled (or tried) before; an index
    // outside the variants does nothing. REQUIRES: the GL context current.
    void CompileVariant(size_t index);
    // Compiles every variant now (to check them all, or to pay for them up front).
    void CompileAllVariants();
    // Replaces options and rules without recompiling.
    void SetOptionsAndRules(const std::vector<Option>& options, const std::map<std::string, Rule>& rules);

    std::string GetName() const { return m_name; }
    const std::string& GetFShader() const { return m_fshader; }
    const std::string& GetVShader() const { return m_vshader; }
    const std::string& GetDefaultDefines() const { return m_defaultDefines; }
    const std::vector<Option>& GetOptions() const { return m_options; }
    const std::map<std::string, Rule>& GetRules() const { return m_rules; }
    const std::vector<Variant>& GetVariants() const { return m_variants; }
    std::vector<Parameter<float>>& GetFloatVect() { return m_floatParameters; }
    std::vector<Parameter<glm::vec2>>& GetVect2() { return m_vec2Parameters; }
    std::vector<Parameter<glm::vec3>>& GetVect3() { return m_vec3Parameters; }
    std::vector<Parameter<glm::vec4>>& GetVect4() { return m_vec4Parameters; }
    // The program of the active variant, compiled now when it was not yet; null when the
    // render has no such variant.
    SB::Shader* GetShader();
    // The active variant's program built with the define MARCH_TWIN: for programs that march
    // with the shaping table, that march alone (the ray caster's source says so); null when
    // there is no active variant or it did not build.
    SB::Shader* GetMarchTwin();
    int GetActiveVariant() const { return m_activeVariant; }

    // The first parameter of that type with exactly that name, or null.
    Parameter<float>* FindFloatParameter(const std::string& name);
    Parameter<glm::vec2>* FindVec2Parameter(const std::string& name);
    Parameter<glm::vec3>* FindVec3Parameter(const std::string& name);
    Parameter<glm::vec4>* FindVec4Parameter(const std::string& name);

    // Visibility thresholds in data units (0 to 1) of one channel: (low, high); rgba selects
    // the per-channel parameters. Parameters the render lacks count as neutral (contrast and
    // intensity 1, thresholds and window 0 to 1).
    glm::vec2 GetNativeThreshold(int channel, bool rgba);
    // The low thresholds then the high thresholds of all four channels, clamped to 0..1; one
    // channel repeats channel 0's plain values, channels past the count are 0.
    std::pair<glm::vec4, glm::vec4> GetNativeThresholds(int channelCount);

    // --- State --------------------------------------------------------------------------

    // Makes the active variant's program current and sets every parameter's uniform to its
    // effective value (uniforms the program lacks are skipped).
    void Apply();
    // Recomputes the parameter status for the active variant.
    void ActivateVariant();
    // Selects a variant by index; an index outside the variants logs a warning and changes
    // nothing.
    void SetActiveVariant(int index);
    void ResetParametersStatus();
    // Sets the status of the parameters of the type's kind whose uniform has that name.
    void SetParametersStatusIfName(const std::string& uniform, SB::Shader::SB_TYPE type);
    // Selects the variant with the option switched on or off; with applyRules, conflicting
    // options named by the option's rule are switched off first when no variant matches.
    void EnableOption(const std::string& name, bool enable, bool applyRules);
    bool IsOptionEnabled(const std::string& name) const;
    // The option names of the active variant, in name order.
    std::vector<std::string> GetEnabledOptionNames() const;

    // JSON object: uniform -> the stored value's components ("%g"), blank-separated.
    Json::Value Serialize() const;
    // Sets the parameters named by the members (by component count); members whose text is
    // not 1 to 4 numbers are skipped, with a warning when they hold something else.
    void Deserialize(const Json::Value& value);
    // Uniform -> the stored value with "%.5f" per component, blank-separated.
    std::map<std::string, std::string> ToMap() const;
    // Sets every parameter of n components whose uniform is the name to the n values.
    void SetValuesByUniform(const std::string& uniform, const std::vector<float>& values);

    // Saved per-channel intensities: 0 to 2 the colour channels, 3 the fourth channel.
    void SaveSliderValue(int channel);
    void SetSliderValue(int component, float value);
    glm::vec4 GetSliderValues() const { return m_sliderValues; }
    // Switches a channel's intensity off (-19) or back to its saved value, sends the render's
    // values to the peers (unless a narration plays) and asks the current project for a new
    // histogram and colocalisation. core may be null (nothing is sent then).
    void ToggleIntensityByChannel(int channel, bool on, Core* core);

private:
    // Calls f with each of the four parameter vectors, float first.
    template <typename F> void ForEachParameterVector(F f)
    {
        f(m_floatParameters);
        f(m_vec2Parameters);
        f(m_vec3Parameters);
        f(m_vec4Parameters);
    }
    template <typename F> void ForEachParameterVector(F f) const
    {
        f(m_floatParameters);
        f(m_vec2Parameters);
        f(m_vec3Parameters);
        f(m_vec4Parameters);
    }
    std::map<std::string, std::string> FormatValues(const char* format) const;
    // The stored intensity of a channel (see SaveSliderValue), or null.
    float* ChannelIntensity(int channel);

    std::vector<Variant> m_variants;
    int32_t m_activeVariant = 0;
    std::string m_name;
    std::string m_defaultDefines;
    std::vector<Option> m_options;
    std::map<std::string, Rule> m_rules;
    std::string m_fshader;
    std::string m_vshader;
    std::vector<Parameter<float>> m_floatParameters;
    std::vector<Parameter<glm::vec2>> m_vec2Parameters;
    std::vector<Parameter<glm::vec3>> m_vec3Parameters;
    std::vector<Parameter<glm::vec4>> m_vec4Parameters;
    glm::vec4 m_sliderValues = glm::vec4(0.0f);
};

// Splits a text at blanks into numbers. False when a piece is not a whole decimal number in
// float range (the numbers read so far stay in out).
bool ParseRenderValues(const std::string& text, std::vector<float>& out);
