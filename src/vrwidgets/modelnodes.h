#pragma once
// Small operations on the nodes of a loaded widget model, shared by the room widgets: load a
// model with the Core's materials, and read or replace the texture of a node's first proxy.
//
// Thread safety: none; engine thread, with the OpenGL context current for loading.

#include <memory>
#include <string>

class Core;

namespace SB
{
class SceneNode;
class Texture;
using TexturePtr = std::shared_ptr<Texture>;
} // namespace SB

namespace ModelNodes
{

// Loads the model with the Core's material factory (none without a core), pushes the render
// flag to every node and uploads its meshes. Never null: a missing file gives an empty root.
std::unique_ptr<SB::SceneNode> Load(Core* core, const std::string& path);
// Texture slot of the material of the node's first proxy; nothing when the node, its proxy or
// its material is missing.
void SetTexture(SB::SceneNode* node, size_t slot, const SB::TexturePtr& texture);
// That texture, or null.
SB::TexturePtr GetTexture(SB::SceneNode* node, size_t slot);
// The first proxy's colour list becomes the one sRGB colour.
void SetColor(SB::SceneNode* node, float r, float g, float b, float a);

} // namespace ModelNodes
