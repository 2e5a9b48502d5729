#pragma once
// RenderSchemes is the render state of one volume: its own copy of the render definitions
// read from the scheme file (RenderSchemes::Render, render.h), which render is current, the
// palette tables with the current palette, and the transfer function. A VoxelProject creates
// and owns one; the octree driver asks it for the current render, its program and its
// uniforms when it draws; menus, the front end, stored presets and peers change it.
//
// Process-wide, filled once per run by OpenSchemeFile on the engine thread with the GL context
// current: the scheme list (every render of the file, each variant compiled) and the palette
// tables (the sixteen built-in palettes "ColorMap_1.pvr" ... "ColorMap_16.pvr" from the
// texture cache, and the PNG images in the folder "LumivoxColorMaps" of the user's pictures).
// Free empties all of them at teardown, so an engine started again in the same process reads
// the file anew in its new context. A RenderSchemes copies the scheme list and the palette
// tables when it is constructed; a later reading does not reach existing objects.
//
// Identity: renders are stored and shared by name, parameters by uniform name, options by
// name, palettes by id: the SHA-256 of the palette's pixel bytes as 64 lower-case hexadecimal
// digits, "transfer" for the transfer function, or the id given to AddPalette. Legacy
// settings name a built-in palette by its index 0 to 15.
//
// Bad input is refused without harm: an index outside the renders (a peer's, a short scheme
// file) gives null or changes nothing; a palette id without texture binds nothing and gives
// an empty palette raster; stored or received values that are not numbers are skipped with a
// warning and the rest is loaded.
//
// Copies: copying copies every member; the render programs, palette textures and the
// framebuffer that receives added palettes are shared between copies.
//
// Thread safety: none. Engine thread only (GL calls and unguarded process-wide tables).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/transferfunction.h"

namespace Json
{
class Value;
}
namespace SB
{
class FBO;
class Texture;
using TexturePtr = std::shared_ptr<Texture>;
} // namespace SB
namespace ProjectIO
{
class Project;
}

class RenderSchemes
{
public:
    class Render;

    // The palette id that selects the transfer function.
    static const std::string k_transferFunctionPaletteID;

    // --- Process-wide scheme list and palette tables ---------------------------------------

    // Reads the scheme file (a path in the resources, "shaders/RenderSchemes.xml"), appends
    // its renders to the scheme list, compiles every variant of every listed render, then
    // loads the palettes. Failures are logged; a missing or empty file changes nothing.
    // REQUIRES: engine thread, GL context current.
    static void OpenSchemeFile(const std::string& path);
    // Empties the scheme list and the palette tables (at teardown, context still current).
    static void Free();
    static std::vector<Render>& GetSchemeRenders();
    // Every built-in and user palette: id -> texture.
    static std::map<std::string, SB::TexturePtr>& GetPalettes();
    // Built-in palette k (1 to 16) under index k - 1 -> id.
    static std::map<int, std::string>& GetOldPalettes();
    // User palettes: id -> pixels resampled to 1 x 255.
    static std::map<std::string, Raster>& GetPaletteRaster();
    // Loads the built-in and the user palettes into the tables (the last step of
    // OpenSchemeFile). An entry whose key exists stays.
    static void LoadPalettes();

    // --- Object -------------------------------------------------------------------------

    // Copies the scheme list and the palette tables, then activates render 0 (when there is
    // one). No current palette.
    RenderSchemes();
    ~RenderSchemes();
    RenderSchemes(const RenderSchemes& other);
    RenderSchemes& operator=(const RenderSchemes& other);

    // --- Renders ------------------------------------------------------------------------

    // Makes render index current. plain: only select it and refresh its parameter status.
    // Otherwise the new render takes over the values of every uniform both renders have (same
    // component count) and the enabled state of the previous render's options. An index
    // outside the renders changes nothing.
    void ActivateRender(int index, bool plain = false);
    // Next or previous render, wrapping; nothing without renders.
    void IncreaseCurrentRender();
    void DecreaseCurrentRender();
    void SetCurrentRenderID(int index) { m_currentRenderID = index; }
    int GetCurrentRenderID() const { return m_currentRenderID; }
    // Null for an index outside the renders.
    Render* GetCurrentRender();
    Render* GetRender(int index);
    int GetRenderCount() const;
    // The render at index 3, which draws slices; null when there are fewer than four.
    Render* GetSliceRender();
    // Render::Apply of the current render (nothing without one).
    void ApplyCurrentRender();

    // JSON of the whole state: "ActiveRenderer", "Renders" (per render name: "EnabledOptions"
    // and "Sliders"), "Palette".
    Json::Value Serialize() const;
    // Restores a state from that JSON, or from its text as a JSON string.
    void Deserialize(Json::Value value);

    TransferFunction* GetTransferFunction() { return &m_transferFunction; }

    // --- Palettes -----------------------------------------------------------------------

    // Registers the image (RGB8 or RGBA8, w x h) under the id in this object, in the colour
    // texture of its palette framebuffer, and selects it. At most one added palette is
    // registered at a time: the previous one is removed, unless its id belonged to a palette
    // registered otherwise. Other raster types are refused with a warning.
    void AddPalette(const std::string& id, const Raster& raster);
    // Binds the current palette on texture unit 5 ("transfer": uploads the transfer function);
    // an id without texture binds nothing.
    void ApplyCurrentPalette();
    // The texture of the current id (an entry without texture is added when missing).
    SB::TexturePtr GetCurrentPalette();
    std::string GetCurrentPaletteID() const { return m_currentPaletteID; }
    // The first built-in index whose id is current; 0 when none.
    int GetCurrentPaletteIDint() const;
    Raster GetRaster() const { return m_paletteRaster; }
    bool HasPalette(const std::string& id) const;
    // Built-in palette by index: ignored unless listed and registered; the raster stays.
    void SetCurrentPalette(int index);
    // Any id, without test; the raster becomes the stored raster of the id (empty if none).
    void SetCurrentPalette(std::string id);
    // Step through the palettes in id order, wrapping; nothing when the current id is not
    // registered.
    void NextPalette();
    void PreviousePalette();
    // This object's tables.
    const std::map<std::string, SB::TexturePtr>& GetObjectPalettes() const { return m_palettes; }

    // --- Project settings ---------------------------------------------------------------

    // Writes the current render, the palette id, the transfer function and every render's
    // options and values under the preset's keys of the project's store (preset 0: bare keys;
    // n >= 1: the number appended).
    void SaveShaderSettings(ProjectIO::Project& project, int preset = 0);
    // Reads them back. Missing keys leave the palette, give an empty transfer function and
    // select render 0; values that are not numbers are skipped with a warning.
    void LoadShaderSettings(ProjectIO::Project& project, int preset = 0);
    // The key prefix (before the experiment scope) of a render's values in a preset:
    // "renders" + suffix + "::" + render name + "::", the suffix empty for preset 0 (and
    // below) and the preset number otherwise.
    static std::string RenderSettingsPrefix(int preset, const std::string& renderName);

private:
    // Rebuilds m_paletteRaster by reading back the texture registered under the id; an empty
    // raster when there is none.
    void RebuildPaletteRaster(const std::string& id);
    // A registered texture of the id, or null (never adds an entry).
    SB::TexturePtr FindPaletteTexture(const std::string& id) const;

    int32_t m_currentRenderID = 0;
    std::string m_currentPaletteID;
    Raster m_paletteRaster;
    std::string m_addedPaletteID;
    // Whether the last AddPalette inserted its id (a removal must not take away a palette
    // that was registered before under the same id).
    bool m_addedPaletteInserted = false;
    std::vector<Render> m_renders;
    std::map<std::string, SB::TexturePtr> m_palettes;
    std::map<std::string, Raster> m_paletteRasters;
    std::map<int, std::string> m_oldPalettes;
    TransferFunction m_transferFunction;
    // Made on the first AddPalette (a 0 x 0 target would only be incomplete).
    std::shared_ptr<SB::FBO> m_paletteFBO;
};
