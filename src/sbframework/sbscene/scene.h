#pragma once
// SB::Scene loads one model file into a tree of SB::SceneNodes with SB::RenderProxys. A model
// file is a binary part carrying the meshes and material records ready for upload, followed
// by a COLLADA document whose visual scene places those meshes in a node hierarchy (the
// format: docs/model-file.md). Callers construct a scene, give it the material factory, call
// LoadModel, keep the returned root, call UploadMeshes (recursive) on it and may then destroy
// the scene: the tree keeps what it needs through shared pointers.
//
// Model files are untrusted input: every count and size is checked against the bytes left
// before anything is allocated. A missing or damaged file is logged (one error line) and
// gives a root named "root" without children; nothing of a damaged file is used.
//
// The file bytes of every model loaded are kept in a process-wide cache, so that a model
// loaded again (a chair, a tool) is not read again; Free empties the cache.
//
// Thread safety: none; loading runs on the render thread, which uploads the meshes after.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/fwd.hpp>

#include "sbframework/sbscene/modelmaterial.h"

namespace pugi
{
class xml_node;
class xml_document;
}

namespace SB
{

class FileHandle;
class IMaterialFactory;
class Mesh;
class SceneNode;

// One mesh of a geometry and the material symbol the COLLADA geometry uses for it.
struct SubMesh
{
    std::shared_ptr<Mesh> mesh;
    std::string symbol;
};

class Scene
{
public:
    Scene() = default;
    // The trees it built belong to the callers; meshes live on in their proxies.
    ~Scene() = default;

    void SetMaterialFactory(IMaterialFactory* factory) { m_materialFactory = factory; }
    // Loads the model at path (from the resources) and returns its new root, owned by the
    // caller: a root "root" with the model flag, its nodes and proxies. Never null.
    SceneNode* LoadModel(const std::string& path, bool modelFlag);
    // Empties the process-wide cache of model files.
    static void Free();

    // Section readers; each returns false when the file is damaged (reported by LoadModel).
    bool ReadTextMap(const FileHandle& file);
    bool ReadMaterialMap(const FileHandle& file);
    bool ReadMaterialChannel(const FileHandle& file, ModelMaterialChannel& channel);
    bool ReadMaterialBindings(const FileHandle& file);
    bool ReadGeometryMap(const FileHandle& file);
    bool ReadSubMesh(const FileHandle& file, SubMesh& subMesh);
    void ReadVisualScene(const pugi::xml_document& document, SceneNode* root);
    void ReadNode(const pugi::xml_node& element, SceneNode* parent, SceneNode* root);

    const std::map<std::string, std::vector<SubMesh>>& GetGeometries() const { return m_geometries; }
    const std::map<std::string, std::string>& GetTextMap() const { return m_textMap; }
    const std::map<std::string, ModelMaterial>& GetMaterials() const { return m_materials; }
    const std::map<std::string, std::string>& GetMaterialBindings() const { return m_materialBindings; }

private:
    bool ReadSections(const FileHandle& file, std::string& collada);

    std::map<std::string, std::vector<SubMesh>> m_geometries;
    std::map<std::string, std::string> m_textMap;
    std::map<std::string, ModelMaterial> m_materials;
    std::map<std::string, std::string> m_materialBindings;
    IMaterialFactory* m_materialFactory = nullptr;
};

// Removes every leading '#'.
std::string StripLeadingHashes(const std::string& text);
// Reads one number at the cursor and advances it: blanks, an optional sign, digits, an
// optional fraction and exponent. No digit after the sign reads 0 and leaves the cursor
// there; an exponent marker without digits reads 0. Long digit runs and large exponents are
// clamped, never read past a table: the result is finite.
float ParseFloat(const char*& cursor);
glm::vec3 ParseFloat3(const char* text);
glm::vec4 ParseFloat4(const char* text);

} // namespace SB
