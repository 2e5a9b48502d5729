#pragma once
// MaterialFactory reads the material list "Materials.xml" once at start-up and, for every
// model material record, picks one of five hand-written materials and makes an instance with
// the record's textures:
//   transparency kind 1 with a value above 0.8 (or NaN): "GlassDisplay", no textures;
//   else a diffuse channel that is not a texture:         "LitColor", no textures;
//   else an ambient texture:                              "UnlitTexture", the ambient texture;
//   else an emission texture:                             "LitTextureLightmap", diffuse then
//                                                          emission (the light map);
//   else:                                                  "LitTexture", the diffuse texture.
// Texture file names lose their last three characters for "pvr" (wall.png -> wall.pvr) and
// load through the texture cache with sRGB on.
//
// The material list: root "materials" with "material" children (SB::MaterialLibrary's
// element); a later material of the same name replaces an earlier one.
//
// Thread safety: none. Built by Core with the context current; render thread only.

#include <map>
#include <memory>
#include <string>

#include "sbframework/sbscene/imaterialfactory.h"

namespace SB
{
class FileHandle;
class Material;
} // namespace SB

class MaterialFactory : public SB::IMaterialFactory
{
public:
    static constexpr const char* MATERIAL_LIST = "Materials.xml";

    MaterialFactory() = default;

    // Reads "Materials.xml" from the resources; a missing file is logged ("Missing file:
    // %s") and leaves the map empty.
    void LoadMaterialList();
    // Reads a material list from an open file (parse errors are not reported: the elements
    // found are used).
    void ReadMaterialList(const SB::FileHandle& file);

    std::shared_ptr<SB::MaterialInstance> CreateMaterialInstance(const SB::ModelMaterial& material,
                                                                 const std::string& symbol) override;

    // The material of a name, or null.
    std::shared_ptr<SB::Material> GetMaterial(const std::string& name) const;
    size_t GetMaterialCount() const { return m_materials.size(); }

    // The texture name of a texture file name (wall.png -> wall.pvr).
    static std::string TextureName(const std::string& fileName);

private:
    std::map<std::string, std::shared_ptr<SB::Material>> m_materials;
};
