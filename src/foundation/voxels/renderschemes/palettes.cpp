// The palette side of RenderSchemes: the process-wide palette tables, their loading from the
// built-in PVR textures and the user's PNG folder, and each object's current palette.

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "foundation/voxels/renderschemes/renderschemes.h"
#include "misc/sha256.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"

namespace
{

constexpr int BUILTIN_PALETTE_COUNT = 16;
constexpr const char* USER_PALETTE_FOLDER = "LumivoxColorMaps";
// Palette rasters are resampled to one column of this many pixels.
constexpr int PALETTE_RASTER_HEIGHT = 255;

// A decoded PNG: 8-bit RGB or RGBA rows, top row first, without padding.
struct DecodedImage
{
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};

// Decodes a PNG of any kind into 8-bit RGB (no alpha in the file) or RGBA: palette images and
// grey images are expanded, transparency chunks become alpha and 16-bit samples are scaled to
// 8 bits. False when libpng refuses the file.
bool DecodePng(std::FILE* stream, DecodedImage& image)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    std::vector<png_bytep> rows;
    // Everything with a destructor lives above this point, so a decoding error that jumps back
    // here skips no destructor.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, stream);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info);
    if (png_get_bit_depth(png, info) != 8 || (channels != 3 && channels != 4) || width == 0 || height == 0 ||
        uint64_t(width) * height > (uint64_t(1) << 26))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.assign(size_t(width) * height * channels, 0);
    rows.resize(height);
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = image.pixels.data() + size_t(y) * width * channels;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Reads level 0 of a 2-D texture back as an image of the type (RGB8 or RGBA8).
Raster ReadBackTexture(const SB::TexturePtr& texture, Raster::DataType type)
{
    if (!texture || texture->GetWidth() == 0 || texture->GetHeight() == 0)
        return Raster();
    Raster raster =
        Raster::ConstructEmpty(type, glm::ivec3(int(texture->GetWidth()), int(texture->GetHeight()), 1));
    texture->Bind(0);
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // Raster rows are padded to 4 bytes, as this packing writes them.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, type == Raster::RGB8 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE, raster.GetData());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    texture->Unbind();
    return raster;
}

void LoadBuiltinPalettes()
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    for (int k = 1; k <= BUILTIN_PALETTE_COUNT; ++k)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "ColorMap_%d.pvr", k);
        // Without the file there is no size to read back: the palette is left out.
        if (!SB::FileSystem::IsFile(textures.GetTexturePath() + name))
        {
            Print(LOG_WARNING, "Built-in palette %s is missing from the resources", name);
            continue;
        }
        const SB::TexturePtr texture = textures.GetTexture(name, false);
        const Raster raster = ReadBackTexture(texture, Raster::RGBA8);
        if (!raster.Valid())
            continue;
        const std::string id = sha256(raster.GetData(), raster.GetDataSize());
        RenderSchemes::GetPalettes().emplace(id, texture);
        RenderSchemes::GetOldPalettes().emplace(k - 1, id);
    }
}

void LoadUserPalettes()
{
    namespace fs = std::filesystem;
    const fs::path folder = SB::FileSystem::GetAbsolutePath(USER_PALETTE_FOLDER, SB::Location::UserPictures);
    std::error_code error;
    fs::create_directories(folder, error);
    std::vector<fs::path> files;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    {
        std::string extension = entry->path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (extension == ".png")
            files.push_back(entry->path());
    }
    // Listing order is arbitrary here; by name, the same file wins every run.
    std::sort(files.begin(), files.end());

    for (const fs::path& path : files)
    {
        std::FILE* stream = std::fopen(path.c_str(), "rb");
        if (stream == nullptr)
            continue;
        DecodedImage image;
        const bool decoded = DecodePng(stream, image);
        std::fclose(stream);
        if (!decoded)
        {
            Print(LOG_WARNING, "Skipping palette %s: not a readable PNG image", path.c_str());
            continue;
        }

        const SB::TexturePtr texture = SB::Texture::Create();
        texture->Bind(0);
        GLint alignment = 4;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const bool alpha = image.channels == 4;
        glTexImage2D(GL_TEXTURE_2D, 0, alpha ? GL_RGBA8 : GL_RGB8, GLsizei(image.width), GLsizei(image.height), 0,
                     alpha ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, image.pixels.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        texture->Unbind();
        texture->SetSize(image.width, image.height);

        const std::string id = sha256(image.pixels.data(), image.pixels.size());
        RenderSchemes::GetPalettes().emplace(id, texture);
        const Raster raster = ReadBackTexture(texture, alpha ? Raster::RGBA8 : Raster::RGB8);
        RenderSchemes::GetPaletteRaster().emplace(id, raster.Resize(glm::ivec3(1, PALETTE_RASTER_HEIGHT, 1), true));
    }
}

} // namespace

std::map<std::string, SB::TexturePtr>& RenderSchemes::GetPalettes()
{
    static std::map<std::string, SB::TexturePtr> palettes;
    return palettes;
}

std::map<int, std::string>& RenderSchemes::GetOldPalettes()
{
    static std::map<int, std::string> palettes;
    return palettes;
}

std::map<std::string, Raster>& RenderSchemes::GetPaletteRaster()
{
    static std::map<std::string, Raster> rasters;
    return rasters;
}

void RenderSchemes::LoadPalettes()
{
    LoadBuiltinPalettes();
    LoadUserPalettes();
}

// --- Per object ---------------------------------------------------------------------------------

SB::TexturePtr RenderSchemes::FindPaletteTexture(const std::string& id) const
{
    const auto entry = m_palettes.find(id);
    return entry != m_palettes.end() ? entry->second : SB::TexturePtr();
}

void RenderSchemes::RebuildPaletteRaster(const std::string& id)
{
    // An id without texture (a user palette this machine lacks, a legacy index past the
    // built-in palettes) has no pixels: the raster is empty.
    m_paletteRaster = ReadBackTexture(FindPaletteTexture(id), Raster::RGBA8);
}

void RenderSchemes::AddPalette(const std::string& id, const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    const Raster::DataType type = raster.GetDataType();
    if (!raster.Valid() || (type != Raster::RGB8 && type != Raster::RGBA8) || size.z != 1)
    {
        Print(LOG_WARNING, "AddPalette: palette '%s' is not an RGB8 or RGBA8 image; ignored", id.c_str());
        return;
    }
    if (!m_paletteFBO)
    {
        m_paletteFBO = std::make_shared<SB::FBO>();
        m_paletteFBO->Init(size.x, size.y, false, true, false, true);
    }
    else
        m_paletteFBO->Resize(size.x, size.y);
    const SB::TexturePtr texture = m_paletteFBO->GetColorTexture();
    if (!texture)
        return;
    texture->Bind(0);
    // Raster rows are padded to 4 bytes, as the default unpacking reads them.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const bool rgb = type == Raster::RGB8;
    glTexImage2D(GL_TEXTURE_2D, 0, rgb ? GL_RGB8 : GL_RGBA8, size.x, size.y, 0, rgb ? GL_RGB : GL_RGBA,
                 GL_UNSIGNED_BYTE, raster.GetData());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    texture->Unbind();
    texture->SetSize(uint32_t(size.x), uint32_t(size.y));

    m_currentPaletteID = id;
    m_paletteRaster = raster;
    // Only the entry the previous call inserted goes; a built-in or user palette that shares
    // its id stays registered.
    if (m_addedPaletteInserted)
        m_palettes.erase(m_addedPaletteID);
    m_addedPaletteInserted = m_palettes.emplace(id, texture).second;
    m_addedPaletteID = id;
}

void RenderSchemes::ApplyCurrentPalette()
{
    if (m_currentPaletteID == k_transferFunctionPaletteID)
    {
        m_transferFunction.Upload();
        return;
    }
    if (m_currentPaletteID.empty())
        return;
    const SB::TexturePtr texture = FindPaletteTexture(m_currentPaletteID);
    if (!texture)
        return;
    texture->Bind(5);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glActiveTexture(GL_TEXTURE0);
}

SB::TexturePtr RenderSchemes::GetCurrentPalette()
{
    return m_palettes[m_currentPaletteID];
}

int RenderSchemes::GetCurrentPaletteIDint() const
{
    for (const auto& [index, id] : m_oldPalettes)
        if (id == m_currentPaletteID)
            return index;
    return 0;
}

bool RenderSchemes::HasPalette(const std::string& id) const
{
    return m_palettes.count(id) != 0;
}

void RenderSchemes::SetCurrentPalette(int index)
{
    if (index < 0)
        return;
    const auto entry = m_oldPalettes.find(index);
    if (entry == m_oldPalettes.end())
        return;
    if (m_palettes.count(entry->second) != 0)
        m_currentPaletteID = entry->second;
}

void RenderSchemes::SetCurrentPalette(std::string id)
{
    m_currentPaletteID = std::move(id);
    m_paletteRaster = m_paletteRasters[m_currentPaletteID];
}

void RenderSchemes::NextPalette()
{
    auto entry = m_palettes.find(m_currentPaletteID);
    if (entry == m_palettes.end())
        return;
    ++entry;
    if (entry == m_palettes.end())
        entry = m_palettes.begin();
    m_currentPaletteID = entry->first;
}

void RenderSchemes::PreviousePalette()
{
    auto entry = m_palettes.find(m_currentPaletteID);
    if (entry == m_palettes.end())
        return;
    if (entry == m_palettes.begin())
        entry = m_palettes.end();
    --entry;
    m_currentPaletteID = entry->first;
}
