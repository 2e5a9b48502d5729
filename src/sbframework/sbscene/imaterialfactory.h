#pragma once
// SB::IMaterialFactory makes the material instance of a model material record: the engine's
// one factory is MaterialFactory (sbframework/sbscene/materialfactory.h), built by Core.
//
// Thread safety: render thread only.

#include <memory>
#include <string>

namespace SB
{

class MaterialInstance;
struct ModelMaterial;

class IMaterialFactory
{
public:
    virtual ~IMaterialFactory() = default;
    // A new instance for the record (null when the material it needs is missing); symbol is
    // the material's name inside the model.
    virtual std::shared_ptr<MaterialInstance> CreateMaterialInstance(const ModelMaterial& material,
                                                                     const std::string& symbol) = 0;
};

} // namespace SB
