#pragma once
// PrimativeMeshRenderer draws, once per view, every small sphere that features queued during
// the frame (prompt and flip-menu option buttons, display handles) in one instanced draw with
// per-instance colours. The Core builds the one instance. Features call AddSphere during the
// frame's update; each view's drawing calls Draw; the end of the frame's drawing calls Clear.
// The sphere is the model "models/FlipMenu/Sphere.bdae" (node "Sphere"); without it, or
// without the Core's material factory, nothing is drawn.
//
// Thread safety: none; engine thread, with the OpenGL context current for construction and
// Draw.

#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

class Core;

namespace SB
{
class SceneNode;
class SceneRenderer;
} // namespace SB

class PrimativeMeshRenderer
{
public:
    static constexpr const char* MODEL_FILE = "models/FlipMenu/Sphere.bdae";

    explicit PrimativeMeshRenderer(Core* core);
    ~PrimativeMeshRenderer();
    PrimativeMeshRenderer(const PrimativeMeshRenderer&) = delete;
    PrimativeMeshRenderer& operator=(const PrimativeMeshRenderer&) = delete;

    // Queues a sphere: its transform (scale is its radius) and its sRGB colour, kept linear.
    void AddSphere(const glm::mat4& transform, const glm::vec4& colour);
    // Draws the queued spheres with the Core's camera (nothing when none is queued or the
    // model is hidden or missing).
    void Draw(SB::SceneRenderer& renderer);
    // Drops the queued spheres.
    void Clear();

    const std::vector<glm::mat4>& GetTransforms() const { return m_transforms; }
    // Linear colours, in queue order.
    const std::vector<glm::vec4>& GetColours() const { return m_colours; }
    // The model's root (null when the model did not load).
    SB::SceneNode* GetModel() const { return m_model.get(); }

private:
    Core* m_core;
    std::unique_ptr<SB::SceneNode> m_model;
    SB::SceneNode* m_sphere = nullptr;
    std::vector<glm::mat4> m_transforms;
    std::vector<glm::vec4> m_colours;
};
