/*
 * Loads models for the widgets and changes the look of single nodes. The texture and colour
 * functions act on a node's first proxy alone and do nothing, or return null, when the node is
 * null or has none.
 */
#include "vrwidgets/modelnodes.h"

#include "core/core.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/scene.h"
#include "sbframework/sbscene/scenenode.h"

namespace ModelNodes
{

namespace
{

// The returned pointer is not owned by the caller; it is for use on the spot.
SB::MaterialInstance* FirstMaterial(SB::SceneNode* node)
{
    if (node == nullptr || node->GetProxies().empty())
        return nullptr;
    return node->GetProxies().front().GetMaterialInstance().get();
}

} // namespace

std::unique_ptr<SB::SceneNode> Load(Core* core, const std::string& path)
{
    SB::Scene scene;
    scene.SetMaterialFactory(core != nullptr ? core->GetMaterialFactory() : nullptr);
    // The unique_ptr takes ownership of the loaded node, which therefore outlives the local scene.
    std::unique_ptr<SB::SceneNode> model(scene.LoadModel(path, false));
    model->PropagateRenderFlag(true);
    model->UploadMeshes(true);
    return model;
}

void SetTexture(SB::SceneNode* node, size_t slot, const SB::TexturePtr& texture)
{
    SB::MaterialInstance* material = FirstMaterial(node);
    if (material == nullptr)
        return;
    // Grows the list to reach the slot: with one texture present, slot 3 makes four entries,
    // leaving 1 and 2 empty.
    if (material->m_textures.size() <= slot)
        material->m_textures.resize(slot + 1);
    material->m_textures[slot] = texture;
}

SB::TexturePtr GetTexture(SB::SceneNode* node, size_t slot)
{
    SB::MaterialInstance* material = FirstMaterial(node);
    if (material == nullptr || material->m_textures.size() <= slot)
        return nullptr;
    return material->m_textures[slot];
}

void SetColor(SB::SceneNode* node, float r, float g, float b, float a)
{
    if (node != nullptr && !node->GetProxies().empty())
        node->GetProxies().front().SetColor(glm::vec4(r, g, b, a));
}

} // namespace ModelNodes
