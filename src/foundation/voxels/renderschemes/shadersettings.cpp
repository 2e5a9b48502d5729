// The project side of RenderSchemes: saving and loading the render settings of a preset in the
// project's metadata store.

#include <cstring>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "foundation/voxels/renderschemes/renderschemeslog.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "sbframework/sblog.h"

namespace
{

// The legacy palette index of the transfer function, and the value of a missing index.
constexpr int32_t LEGACY_TRANSFER_INDEX = -2;
// Negative and different from the transfer index, so neither legacy branch in LoadShaderSettings
// runs and the palette stays as it is.
constexpr int32_t LEGACY_NO_INDEX = -3;

// Preset 0 (and anything below 1) uses the bare keys; preset n appends n.
std::string PresetSuffix(int preset)
{
    return preset < 1 ? std::string() : std::to_string(preset);
}

void Warn(int line, const std::string& text)
{
    RenderSchemesLog::LogWithLocation(LOG_WARNING, line, text);
}

} // namespace

// Preset 2 and render "Volume" give "renders2::Volume::", preset 0 gives "renders::Volume::". The
// closing "::" keeps a prefix search for "Volume" from also finding "Volume2", and the one after
// the number keeps preset 1 apart from preset 10.
std::string RenderSchemes::RenderSettingsPrefix(int preset, const std::string& renderName)
{
    return "renders" + PresetSuffix(preset) + "::" + renderName + "::";
}

// Stores the settings of all renders, not only the current one, so that switching after a load
// finds each with its own values. Does nothing when the store is not open.
void RenderSchemes::SaveShaderSettings(ProjectIO::Project& project, int preset)
{
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    if (!db.IsOpen())
        return;
    const std::string p = PresetSuffix(preset);
    const Render* current = GetCurrentRender();
    // An empty name stands for no current render; unless a render has an empty name, loading then
    // falls back to render 0.
    db.SetValue(db.ScopedKey("activeRenderer" + p), current != nullptr ? current->GetName() : std::string());
    db.SetValue(db.ScopedKey("paletteHash" + p), m_currentPaletteID);
    db.SetValue(db.ScopedKey("transferFunctionColors" + p), m_transferFunction.GetColorPoints());
    db.SetValue(db.ScopedKey("transferFunctionOpacity" + p), m_transferFunction.GetOpacityPoints());
    for (const Render& render : m_renders)
    {
        const std::string prefix = RenderSettingsPrefix(preset, render.GetName());
        std::string options;
        // Each name is followed by a space, the separator that LoadShaderSettings splits on. With
        // nothing enabled an empty string is still written, and loading it switches the options
        // off.
        for (const std::string& name : render.GetEnabledOptionNames())
            options += name + " ";
        db.SetValue(db.ScopedKey(prefix + "enabledOptions"), options);
        for (const auto& [uniform, text] : render.ToMap())
            db.SetValue(db.ScopedKey(prefix + uniform), text);
    }
}

// Later steps build on earlier ones: the palette id may replace the legacy index, and render
// values are loaded before a render is activated. A store that is not open leaves the object
// untouched.
void RenderSchemes::LoadShaderSettings(ProjectIO::Project& project, int preset)
{
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    if (!db.IsOpen())
        return;
    const std::string p = PresetSuffix(preset);

    // 1. Legacy palette index.
    int32_t legacy = LEGACY_NO_INDEX;
    std::string raw;
    if (db.GetRaw(db.ScopedKey("palette" + p), raw))
    {
        // The index is stored as raw bytes, so it is copied out with memcpy; bytes after the
        // fourth are ignored.
        if (raw.size() >= 4)
            std::memcpy(&legacy, raw.data(), 4);
        else
            Warn(__LINE__, "Ignoring stored palette index: " + std::to_string(raw.size()) + " bytes, not 4");
    }
    if (legacy >= 0)
    {
        const auto entry = m_oldPalettes.find(legacy);
        // An index that is not listed clears the palette id instead of keeping the previous one.
        m_currentPaletteID = entry != m_oldPalettes.end() ? entry->second : std::string();
        RebuildPaletteRaster(m_currentPaletteID);
    }
    else if (legacy == LEGACY_TRANSFER_INDEX)
        m_currentPaletteID = k_transferFunctionPaletteID;

    // 2. Palette id, which overrides a legacy index of the same preset.
    const std::string hash = db.GetPrefixedString("paletteHash" + p);
    // A missing or empty id keeps whatever the legacy step selected.
    if (!hash.empty())
    {
        m_currentPaletteID = hash;
        if (hash != k_transferFunctionPaletteID)
            RebuildPaletteRaster(hash);
    }

    // 3. Transfer function (unlocked; uploaded by the next ApplyCurrentPalette).
    m_transferFunction = TransferFunction(db.GetColorPointList(db.ScopedKey("transferFunctionColors" + p), {}),
                                          db.GetValue(db.ScopedKey("transferFunctionOpacity" + p),
                                                      std::vector<TransferFunction::OpacityPoint>()));

    // 4. Every render's options and values.
    for (Render& render : m_renders)
    {
        const std::string prefix = RenderSettingsPrefix(preset, render.GetName());
        std::vector<std::pair<std::string, std::string>> entries;
        db.GetStringsWithPrefix(db.ScopedKey(prefix), entries);
        for (const auto& [key, value] : entries)
        {
            // The uniform name is what follows the last colon: "renders2::Volume::gamma" gives
            // "gamma".
            const std::string name = key.substr(key.rfind(':') + 1);
            if (name == "enabledOptions")
            {
                // The stored text lists only enabled options, so all are switched off first;
                // otherwise one that was on before loading would stay on.
                for (const Render::Option& option : render.GetOptions())
                    render.EnableOption(option.name, false, false);
                size_t start = 0;
                // For "A B " the pieces are "A" at 0 and "B" at 2. At 4, the size of the text, the
                // piece is empty and skipped, and start becomes 5, which ends the loop.
                while (start <= value.size())
                {
                    const size_t end = std::min(value.find(' ', start), value.size());
                    if (end > start)
                        render.EnableOption(value.substr(start, end - start), true, false);
                    start = end + 1;
                }
                continue;
            }
            std::vector<float> numbers;
            // One unreadable value is dropped with a warning and the loop goes on, so that uniform
            // keeps its present value.
            if (!ParseRenderValues(value, numbers))
            {
                Warn(__LINE__, "Ignoring stored value '" + value + "' of " + key + ": not numbers");
                continue;
            }
            render.SetValuesByUniform(name, numbers);
        }
    }

    // 5. Active render: the last render of the stored name, else render 0.
    const std::string active = db.GetPrefixedString("activeRenderer" + p);
    bool found = false;
    for (size_t i = 0; i < m_renders.size(); ++i)
        if (m_renders[i].GetName() == active)
        {
            // Plain activation is needed here: the full form would overwrite the values just
            // loaded with those of the render that was current before.
            ActivateRender(int(i), true);
            found = true;
        }
    if (!found)
        ActivateRender(0, true);
}
