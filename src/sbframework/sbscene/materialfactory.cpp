/*
 * Turns the XML material list into a map of shared materials and serves per-object instances from
 * it. The list has to be read first, because creating an instance only looks names up and never
 * loads a missing material. Each request chooses a material name and a list of texture channels
 * from the record, looks the name up, then fills the new instance's textures through the texture
 * cache.
 */
#include "sbframework/sbscene/materialfactory.h"

#include <pugixml.hpp>

#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/materiallibrary.h"
#include "sbframework/sbscene/modelmaterial.h"
#include "sbframework/sbscene/sbmaterial.h"
#include "sbframework/sbtexture/texturemanager.h"

namespace
{

// The limit itself is not glass: a value of 0.8f goes on to the texture tests, while 0.9f selects
// the glass material.
constexpr float GLASS_TRANSPARENCY = 0.8f;

} // namespace

void MaterialFactory::LoadMaterialList()
{
    Print(LOG_INFO, "Reading material list: %s", MATERIAL_LIST);
    const SB::FileHandle file = SB::FileSystem::OpenFile(MATERIAL_LIST, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
    {
        Print(LOG_ERROR, "Missing file: %s", MATERIAL_LIST);
        PrintFunc("File:%s\nline:%d\n", "materialfactory", 27);
        return;
    }
    ReadMaterialList(file);
}

// Text that does not parse or has no "materials" root simply yields no elements, since pugixml's
// null nodes have no children, and the map stays as it was.
void MaterialFactory::ReadMaterialList(const SB::FileHandle& file)
{
    const std::string text = file.ReadWholeFile();
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size());
    for (const pugi::xml_node& element : document.child("materials").children("material"))
    {
        const std::string name = element.attribute("name").as_string();
        // Replacing an entry drops only the map's reference, so instances made from the earlier
        // material keep it alive.
        m_materials[name] = SB::MaterialLibrary::GetInstance().LoadMaterial(element);
    }
}

std::shared_ptr<SB::Material> MaterialFactory::GetMaterial(const std::string& name) const
{
    const auto found = m_materials.find(name);
    return found == m_materials.end() ? nullptr : found->second;
}

std::string MaterialFactory::TextureName(const std::string& fileName)
{
    // The size test keeps the unsigned subtraction from wrapping. "wall.png" has 8 characters, so
    // 5 are kept and "wall." becomes "wall.pvr"; a name of two characters becomes just "pvr".
    const size_t keep = fileName.size() < 3 ? 0 : fileName.size() - 3;
    return fileName.substr(0, keep) + "pvr";
}

std::shared_ptr<SB::MaterialInstance> MaterialFactory::CreateMaterialInstance(const SB::ModelMaterial& material,
                                                                             const std::string& symbol)
{
    using Channel = SB::ModelMaterialChannel;
    const Channel& emission = material.channels[SB::ModelMaterial::EMISSION];
    const Channel& ambient = material.channels[SB::ModelMaterial::AMBIENT];
    const Channel& diffuse = material.channels[SB::ModelMaterial::DIFFUSE];
    const Channel& transparency = material.channels[SB::ModelMaterial::TRANSPARENCY];

    const char* name = nullptr;
    // Points into the caller's record, which is enough because the list is used only within this
    // call.
    std::vector<const Channel*> textures;
    // A NaN value counts as glass: the comparison is written the way it fails only for
    // numbers at or below the limit.
    if (transparency.kind == Channel::KIND_VALUE && !(transparency.value <= GLASS_TRANSPARENCY))
        name = "GlassDisplay";
    else if (diffuse.kind != Channel::KIND_TEXTURE)
        name = "LitColor";
    else if (ambient.kind == Channel::KIND_TEXTURE)
    {
        name = "UnlitTexture";
        textures = {&ambient};
    }
    else if (emission.kind == Channel::KIND_TEXTURE)
    {
        name = "LitTextureLightmap";
        textures = {&diffuse, &emission};
    }
    else
    {
        name = "LitTexture";
        textures = {&diffuse};
    }

    const std::shared_ptr<SB::Material> chosen = GetMaterial(name);
    if (chosen == nullptr)
    {
        Print(LOG_ERROR, "Material '%s' for '%s' is missing from %s", name, symbol.c_str(), MATERIAL_LIST);
        return nullptr;
    }
    std::shared_ptr<SB::MaterialInstance> instance = chosen->CreateInstance(std::string("MaterialFactory") + name);
    // List order decides the texture unit when the instance is bound: for the light map material,
    // diffuse lands on unit 0 and emission on unit 1.
    for (const Channel* channel : textures)
        instance->m_textures.push_back(
            SB::TextureManager::GetInstance().GetTexture(TextureName(channel->texture), true));
    return instance;
}
