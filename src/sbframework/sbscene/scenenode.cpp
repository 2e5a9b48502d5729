/*
 * Keeps a tree in which a parent owns its children through unique pointers, while the links to
 * parent and root are plain pointers. World matrices are computed on demand: MarkDirty passes the
 * stale mark down, and GetWorldMatrix climbs until it meets a cached matrix or the root, then
 * multiplies on the way back. A changed local matrix therefore shows in the nodes below only after
 * MarkDirty.
 */
#include "sbframework/sbscene/scenenode.h"

#include <algorithm>

#include "sbframework/sblog.h"

namespace SB
{

SceneNode::SceneNode(const std::string& name, SceneNode* root) : m_root(root), m_name(name) {}

SceneNode::SceneNode(const std::string& name, bool modelFlag) : m_root(this), m_modelFlag(modelFlag), m_name(name) {}

SceneNode::~SceneNode() = default;

void SceneNode::AddChild(SceneNode* child)
{
    if (child == nullptr)
        return;
    // The walk starts at this node, so adding a node to itself is refused too. A cycle would make
    // the recursive walks endless.
    for (const SceneNode* ancestor = this; ancestor != nullptr; ancestor = ancestor->m_parent)
    {
        if (ancestor == child)
        {
            Print(LOG_WARNING, "SceneNode '%s' cannot become a child of its own subtree", child->m_name.c_str());
            return;
        }
    }
    std::unique_ptr<SceneNode> owned;
    if (child->m_parent != nullptr)
    {
        std::vector<std::unique_ptr<SceneNode>>& siblings = child->m_parent->m_children;
        const auto found = std::find_if(siblings.begin(), siblings.end(),
                                        [child](const std::unique_ptr<SceneNode>& node) { return node.get() == child; });
        if (found != siblings.end())
        {
            // The pointer is moved out before the erase, which would otherwise delete the child.
            owned = std::move(*found);
            siblings.erase(found);
        }
    }
    // A child without a parent is adopted from its raw pointer, so it must come from new and have
    // no other owner.
    if (owned == nullptr)
        owned.reset(child);
    m_children.push_back(std::move(owned));
    child->m_parent = this;
    child->SetRoot(m_root);
    // Its cached world matrices were made under the former parent.
    child->MarkDirty();
}

SceneNode* SceneNode::GetChild(size_t index) const
{
    return index < m_children.size() ? m_children[index].get() : nullptr;
}

SceneNode* SceneNode::FindChild(const std::string& name)
{
    if (m_name == name)
        return this;
    for (const std::unique_ptr<SceneNode>& child : m_children)
        if (SceneNode* found = child->FindChild(name))
            return found;
    return nullptr;
}

const glm::mat4& SceneNode::GetWorldMatrix()
{
    if (!m_dirty)
        return m_worldMatrixCache.front();
    // A root returns before the flag is cleared, so it stays dirty and its local matrix is read
    // afresh on each call.
    if (m_root == this || m_parent == nullptr)
        return m_localMatrices.front();
    m_worldMatrixCache.front() = m_parent->GetWorldMatrix() * m_localMatrices.front();
    m_dirty = false;
    return m_worldMatrixCache.front();
}

void SceneNode::MarkDirty()
{
    m_dirty = true;
    for (const std::unique_ptr<SceneNode>& child : m_children)
        child->MarkDirty();
}

void SceneNode::SetRoot(SceneNode* root)
{
    m_root = root;
    for (const std::unique_ptr<SceneNode>& child : m_children)
        child->SetRoot(root);
}

void SceneNode::SetInheritedFlag(bool flag)
{
    m_modelFlag = flag;
    if (flag)
        for (const std::unique_ptr<SceneNode>& child : m_children)
            child->SetInheritedFlag(flag);
}

void SceneNode::PropagateRenderFlag(bool recursive)
{
    for (RenderProxy& proxy : m_proxies)
        proxy.SetRenderFlag(m_modelFlag);
    if (recursive)
        for (const std::unique_ptr<SceneNode>& child : m_children)
            child->PropagateRenderFlag(true);
}

void SceneNode::UploadMeshes(bool recursive)
{
    for (RenderProxy& proxy : m_proxies)
        proxy.UploadMesh();
    if (recursive)
        for (const std::unique_ptr<SceneNode>& child : m_children)
            child->UploadMeshes(true);
}

} // namespace SB
