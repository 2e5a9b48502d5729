/*
 * Hands out shared textures by name, loading a file only when no live texture is cached under that
 * name.
 */
#include "sbframework/sbtexture/texturemanager.h"

#include <filesystem>

#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbtexture/pvrreader.h"
#include "sbframework/sbtexture/texture.h"

namespace SB
{

TextureManager& TextureManager::GetInstance()
{
    static TextureManager manager;
    return manager;
}

TexturePtr TextureManager::GetTexture(const std::string& name, bool sRGB)
{
    // The cache holds weak pointers, so it keeps no texture alive: once the last holder lets go,
    // the next request loads the file again into the same entry.
    std::weak_ptr<Texture>& entry = m_cache[name];
    if (TexturePtr live = entry.lock())
        return live;
    TexturePtr texture = LoadTexture(name, sRGB);
    entry = texture;
    return texture;
}

TexturePtr TextureManager::LoadTexture(const std::string& name, bool sRGB)
{
    TexturePtr texture = Texture::Create();
    const std::filesystem::path path = std::filesystem::path(m_texturePath) / name;
    FileHandle file = FileSystem::OpenFile(path, IFile::FILE_READ, Location::Resources);
    LVASSERT(file.Valid(), "Texture '%s' can not be found.", name.c_str());
    // The result is not passed on: a refused file still yields a texture, without an image.
    PVRReader::Load(*texture, file, sRGB);
    return texture;
}

} // namespace SB
