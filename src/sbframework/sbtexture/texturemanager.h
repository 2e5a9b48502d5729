#pragma once
// SB::TextureManager is the process-wide cache of textures loaded from PVR files in the
// resources: one shared texture per file name for as long as somebody holds it. The cache
// keeps only weak references, so a texture that every holder let go is loaded again on the
// next request.
//
// Thread safety: none. The manager has no lock; use it on the thread that owns the OpenGL
// context (textures are created and released there).

#include <map>
#include <memory>
#include <string>

namespace SB
{

class Texture;
using TexturePtr = std::shared_ptr<Texture>;

class TextureManager
{
public:
    // The one manager, created on first use and destroyed at process exit.
    static TextureManager& GetInstance();

    // The folder in front of every texture name ("Textures/" once start-up has set it).
    void SetTexturePath(const std::string& folder) { m_texturePath = folder; }
    const std::string& GetTexturePath() const { return m_texturePath; }

    // The live texture cached under the name, else a newly loaded one (then cached). sRGB
    // chooses sRGB internal formats when the file is loaded; it is not part of the key, so
    // a name first loaded linear stays linear while it is alive.
    TexturePtr GetTexture(const std::string& name, bool sRGB);
    // Creates a texture and loads texture path / name from the resources into it, without
    // looking at the cache. A missing file raises the assertion "file.Valid()" ("Texture '%s'
    // can not be found.") and gives a texture with a GL name but no image.
    TexturePtr LoadTexture(const std::string& name, bool sRGB);

private:
    TextureManager() = default;

    std::map<std::string, std::weak_ptr<Texture>> m_cache;
    std::string m_texturePath;
};

} // namespace SB
