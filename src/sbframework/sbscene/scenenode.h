#pragma once
// SB::SceneNode is a node of the framework's small retained scene: a name, local matrices
// (entry 0 is the node's transform; owners may append one per instance), a cached world
// matrix, a visible flag, the render proxies it carries and the children it owns. Model files
// load into such trees (SB::Scene); feature code keeps them, moves nodes (then MarkDirty),
// finds nodes by name and hands them to SB::SceneRenderer every frame.
//
// A node answers GetWorldMatrix from its cache until MarkDirty reaches it; a root (its own
// root) always answers with its current local matrix. Moving a node under another parent
// marks its subtree dirty. A node is deleted with its parent.
//
// Thread safety: none; render thread only.

#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "sbframework/sbscene/sbrenderproxy.h"

namespace SB
{

class SceneNode
{
public:
    // A node of the tree whose root is given.
    SceneNode(const std::string& name, SceneNode* root);
    // A root node (its own root) with the model flag.
    SceneNode(const std::string& name, bool modelFlag);
    ~SceneNode();
    SceneNode(const SceneNode&) = delete;
    SceneNode& operator=(const SceneNode&) = delete;

    // Takes ownership of child: removes it from its former parent, appends it, and gives its
    // subtree this node's root; the subtree's cached world matrices are marked dirty. A node
    // cannot become a child of itself or of its own descendant (refused, logged).
    void AddChild(SceneNode* child);
    size_t GetChildCount() const { return m_children.size(); }
    // The child at index, or null.
    SceneNode* GetChild(size_t index) const;
    // This node when its name is equal, else the first match depth-first in child order,
    // else null.
    SceneNode* FindChild(const std::string& name);

    const glm::mat4& GetWorldMatrix();
    // Marks this node and every descendant for recomputation.
    void MarkDirty();
    void SetRoot(SceneNode* root);
    // Stores the model flag; when true, also in every descendant.
    void SetInheritedFlag(bool flag);
    // Hands the node's model flag to its proxies, and, when recursive, each descendant's flag
    // to its own proxies.
    void PropagateRenderFlag(bool recursive);
    // Uploads each proxy's mesh (releasing CPU copies), and every descendant's when recursive.
    void UploadMeshes(bool recursive);

    const std::string& GetName() const { return m_name; }
    SceneNode* GetParent() const { return m_parent; }
    SceneNode* GetRoot() const { return m_root; }
    bool GetModelFlag() const { return m_modelFlag; }
    bool IsDirty() const { return m_dirty; }
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    // Entry 0 is the local transform; owners may append more (call MarkDirty after changes).
    std::vector<glm::mat4>& GetLocalMatrices() { return m_localMatrices; }
    const std::vector<glm::mat4>& GetLocalMatrices() const { return m_localMatrices; }
    std::vector<RenderProxy>& GetProxies() { return m_proxies; }
    const std::vector<RenderProxy>& GetProxies() const { return m_proxies; }
    glm::vec3 m_boundsMin{1e12f};
    glm::vec3 m_boundsMax{-1e24f};

private:
    SceneNode* m_root;
    SceneNode* m_parent = nullptr;
    std::vector<std::unique_ptr<SceneNode>> m_children;
    std::vector<glm::mat4> m_worldMatrixCache{glm::mat4(1.0f)};
    bool m_dirty = true;
    bool m_modelFlag = false;
    std::string m_name;
    std::vector<glm::mat4> m_localMatrices{glm::mat4(1.0f)};
    bool m_visible = true;
    std::vector<RenderProxy> m_proxies;
};

} // namespace SB
