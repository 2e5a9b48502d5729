/*
 * Turns a scheme XML file into a process-wide list of renders and gives objects private copies of
 * that list to switch between, adjust and store as JSON. The scheme file has to be read before an
 * object is constructed, because the constructor copies the shared tables once. Switching goes
 * through ActivateRender, which can carry values over from the render that m_currentRenderID
 * selects, so the moment at which that index changes matters. Deserialize restores the palette
 * first, then the named renders, and activates one of them last.
 */
#include "foundation/voxels/renderschemes/renderschemes.h"

#include <set>

#include <json/json.h>
#include <pugixml.hpp>

#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemeslog.h"
#include "misc/jsontext.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sblog.h"

void RenderSchemesLog::LogWithLocation(int level, int line, const std::string& text)
{
    // The text is passed as an argument to "%s" so that a percent sign in a path or parser message
    // is printed and not read as a format.
    Print(level, "%s", text.c_str());
    PrintFunc("File:%s\nline:%d\n", "foundation/voxels/renderschemes/renderschemes", line);
}

namespace
{

void LogErrorWithLocation(int line, const std::string& text)
{
    RenderSchemesLog::LogWithLocation(LOG_ERROR, line, text);
}

} // namespace

const std::string RenderSchemes::k_transferFunctionPaletteID = "transfer";

// --- Process-wide scheme list ------------------------------------------------------------------

std::vector<RenderSchemes::Render>& RenderSchemes::GetSchemeRenders()
{
    // Constructed on the first call, so the list exists whichever caller comes first. The
    // reference lets OpenSchemeFile and Free change the one shared list.
    static std::vector<Render> renders;
    return renders;
}

void RenderSchemes::OpenSchemeFile(const std::string& path)
{
    Print(LOG_INFO, "Reading SchemeFile: %s", path.c_str());
    const SB::FileHandle file = SB::FileSystem::OpenFile(path);
    if (!file.Valid())
    {
        LogErrorWithLocation(__LINE__, "Missing file: " + path);
        return;
    }
    const std::string text = file.ReadWholeFile();
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size());
    // Null when the text holds no element, for example when the file is empty. Returning here also
    // skips LoadPalettes, so the palette tables stay as they were.
    const pugi::xml_node root = document.document_element();
    if (!root)
    {
        LogErrorWithLocation(__LINE__, "No root node in document!");
        return;
    }

    // Collected before any render is reloaded, because Reload takes the complete list. A missing
    // attribute reads as an empty string in pugixml.
    std::vector<Render::Option> globalOptions;
    for (pugi::xml_node node : root.children("global_option"))
    {
        Render::Option option;
        option.name = node.attribute("name").value();
        option.defines = node.attribute("defines").value();
        globalOptions.push_back(std::move(option));
    }

    Print(LOG_INFO, "loading: renderArray");
    std::vector<Render>& renders = GetSchemeRenders();
    for (pugi::xml_node node : root.children("render"))
    {
        Print(LOG_INFO, "render: %s", node.attribute("name").value());
        renders.push_back(Render::FromXml(node));
    }
    // Runs over the whole list, not just the renders appended above: after a second file, the
    // earlier renders are reloaded with the second file's global options.
    for (Render& render : renders)
        render.Reload(globalOptions);

    LoadPalettes();
}

// Clears only the shared tables. Existing objects keep their copies, and a palette texture lives
// until the last shared pointer to it is gone.
void RenderSchemes::Free()
{
    GetPalettes().clear();
    GetOldPalettes().clear();
    GetPaletteRaster().clear();
    GetSchemeRenders().clear();
}

// --- Object -------------------------------------------------------------------------------------

RenderSchemes::RenderSchemes()
    : m_renders(GetSchemeRenders()), m_palettes(GetPalettes()), m_paletteRasters(GetPaletteRaster()),
      m_oldPalettes(GetOldPalettes())
{
    // m_currentRenderID is already 0 here, so render 0 is handed its own values and options before
    // its variant is activated. With an empty list the call returns at once.
    ActivateRender(0, false);
    m_currentPaletteID.clear();
}

// Defaulted here and not in the header because the vector of Render needs the complete type, which
// render.h supplies.
RenderSchemes::~RenderSchemes() = default;
RenderSchemes::RenderSchemes(const RenderSchemes& other) = default;
RenderSchemes& RenderSchemes::operator=(const RenderSchemes& other) = default;

// --- Renders ------------------------------------------------------------------------------------

int RenderSchemes::GetRenderCount() const
{
    return int(m_renders.size());
}

// The pointer leads into this object's own vector, so assigning another RenderSchemes to this
// object can leave it dangling.
RenderSchemes::Render* RenderSchemes::GetRender(int index)
{
    if (index < 0 || size_t(index) >= m_renders.size())
        return nullptr;
    return &m_renders[index];
}

RenderSchemes::Render* RenderSchemes::GetCurrentRender()
{
    return GetRender(m_currentRenderID);
}

RenderSchemes::Render* RenderSchemes::GetSliceRender()
{
    return GetRender(3);
}

void RenderSchemes::ApplyCurrentRender()
{
    if (Render* render = GetCurrentRender())
        render->Apply();
}

// Example: with render 0 current, ActivateRender(2, false) collects the values and option states
// of render 0, makes 2 current, writes them into render 2 and activates its variant. With plain
// set, render 2 keeps what it already holds.
void RenderSchemes::ActivateRender(int index, bool plain)
{
    Render* target = GetRender(index);
    // Tested before anything is written, so a bad index leaves the current render as it was.
    if (target == nullptr)
        return;
    if (plain)
    {
        m_currentRenderID = index;
        target->ActivateVariant();
        return;
    }
    Json::Value values(Json::objectValue);
    std::vector<std::pair<std::string, bool>> optionStates;
    // Must run before m_currentRenderID changes, since GetCurrentRender follows that index. If the
    // old index is out of range there is no source, and the target gets an empty object and no
    // option changes.
    if (Render* current = GetCurrentRender())
    {
        values = current->Serialize();
        for (const Render::Option& option : current->GetOptions())
            optionStates.emplace_back(option.name, current->IsOptionEnabled(option.name));
    }
    m_currentRenderID = index;
    target->Deserialize(values);
    for (const auto& [name, enabled] : optionStates)
        target->EnableOption(name, enabled, true);
    // Comes last so that the variant is activated with the values and options already in place.
    target->ActivateVariant();
}

void RenderSchemes::IncreaseCurrentRender()
{
    const int count = GetRenderCount();
    if (count == 0)
        return;
    // Wraps at the end: with 4 renders, index 3 gives (3 + 1) % 4 = 0.
    m_currentRenderID = (m_currentRenderID + 1) % count;
    ActivateRender(m_currentRenderID, false);
}

void RenderSchemes::DecreaseCurrentRender()
{
    const int count = GetRenderCount();
    if (count == 0)
        return;
    // Adding count keeps the operand from going negative, because % in C++ keeps the sign: with 4
    // renders, index 0 gives (0 - 1 + 4) % 4 = 3, where -1 % 4 would be -1.
    m_currentRenderID = (m_currentRenderID - 1 + count) % count;
    ActivateRender(m_currentRenderID, false);
}

// --- JSON ---------------------------------------------------------------------------------------

Json::Value RenderSchemes::Serialize() const
{
    Json::Value state(Json::objectValue);
    // SetCurrentRenderID stores an index untested and the list may be empty, so the range is
    // checked before indexing. Without a current render the name is written as an empty string.
    const bool hasCurrent = m_currentRenderID >= 0 && size_t(m_currentRenderID) < m_renders.size();
    state["ActiveRenderer"] = hasCurrent ? m_renders[m_currentRenderID].GetName() : std::string();
    Json::Value renders(Json::objectValue);
    for (const Render& render : m_renders)
    {
        Json::Value entry(Json::objectValue);
        Json::Value options(Json::arrayValue);
        for (const std::string& name : render.GetEnabledOptionNames())
            options.append(name);
        entry["EnabledOptions"] = options;
        entry["Sliders"] = render.Serialize();
        // Keyed by name, so of two renders with the same name the later one's entry remains.
        renders[render.GetName()] = entry;
    }
    state["Renders"] = renders;
    state["Palette"] = m_currentPaletteID;
    return state;
}

// Taken by value because a JSON text is replaced in place by its parsed form. The text is unpacked
// once: if it parses to another string, the object test below ends the call.
void RenderSchemes::Deserialize(Json::Value value)
{
    if (value.isString())
    {
        const std::string text = value.asString();
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        Json::Value parsed;
        std::string errors;
        if (!ParseJsonText(builder, text.data(), text.data() + text.size(), parsed, &errors))
        {
            LogErrorWithLocation(__LINE__, "Render state is not valid JSON: " + errors);
            return;
        }
        value = parsed;
    }
    if (!value.isObject())
        return;

    const Json::Value& palette = value["Palette"];
    // A state without a palette entry leaves the current palette alone.
    if (!palette.isNull())
    {
        std::string id;
        bool valid = true;
        if (palette.isString())
            id = palette.asString();
        else if (palette.isIntegral())
            id = std::to_string(palette.asInt64());
        else
            valid = false;
        // Ids under 32 characters are read as palette numbers, since a SHA-256 id has 64.
        // "transfer" has only 8 and must be excluded by name. Example: 3 and "3" both become index
        // 3 and are looked up in m_oldPalettes, while "3.5" fails the whole-number test and is
        // reported, leaving the current palette unchanged.
        const bool named = valid && !id.empty() && id != k_transferFunctionPaletteID;
        if (named && id.size() < 32)
        {
            // A legacy built-in palette index.
            std::vector<float> numbers;
            if (palette.isIntegral())
                numbers.push_back(float(palette.asInt()));
            else if (!ParseRenderValues(id, numbers) || numbers.size() != 1 || numbers[0] != float(int(numbers[0])))
                numbers.clear();
            if (numbers.empty())
                valid = false;
            else
            {
                // A whole number that is not listed is still accepted: the id becomes empty, which
                // deselects the palette.
                const auto entry = m_oldPalettes.find(int(numbers[0]));
                id = entry != m_oldPalettes.end() ? entry->second : std::string();
            }
        }
        if (!valid)
            LogErrorWithLocation(__LINE__, "Ignoring palette '" +
                                               (palette.isString() ? palette.asString() : std::string("(not a text)")) +
                                               "': neither an id nor a palette number");
        else
        {
            m_currentPaletteID = id;
            if (id == k_transferFunctionPaletteID)
                m_transferFunction.Upload();
            else if (named)
                RebuildPaletteRaster(id);
        }
    }

    const Json::Value& renders = value["Renders"];
    if (renders.isObject())
        for (const std::string& name : renders.getMemberNames())
        {
            const Json::Value& entry = renders[name];
            if (!entry.isObject())
                continue;
            // Sets make the order and repetition of names irrelevant. Without an "EnabledOptions"
            // array the set stays empty and matches a variant that has no options.
            std::set<std::string> wanted;
            const Json::Value& options = entry["EnabledOptions"];
            if (options.isArray())
                for (const Json::Value& option : options)
                    if (option.isString())
                        wanted.insert(option.asString());
            // There is no break, so every render of this name is restored. Names unknown to this
            // object are passed over.
            for (Render& render : m_renders)
            {
                if (render.GetName() != name)
                    continue;
                render.Deserialize(entry["Sliders"]);
                const std::vector<Render::Variant>& variants = render.GetVariants();
                for (size_t i = 0; i < variants.size(); ++i)
                {
                    std::set<std::string> names;
                    for (const auto& option : variants[i].options)
                        names.insert(option.first);
                    // Only an exact match counts: for {A, B}, a variant with just A is not chosen.
                    // If none matches, the active variant stays; if several do, the last one wins.
                    if (names == wanted)
                        render.SetActiveVariant(int(i));
                }
            }
        }

    // Render 0 is the fallback when the name is missing or unknown. Otherwise the first render of
    // that name is taken.
    int index = 0;
    const Json::Value& active = value["ActiveRenderer"];
    if (active.isString())
        for (size_t i = 0; i < m_renders.size(); ++i)
            if (m_renders[i].GetName() == active.asString())
            {
                index = int(i);
                break;
            }
    // The restored render keeps the values just restored into it: activating it from the
    // render that happened to be current would overwrite them with that render's values.
    if (index < GetRenderCount())
        m_currentRenderID = index;
    ActivateRender(index, false);
}
