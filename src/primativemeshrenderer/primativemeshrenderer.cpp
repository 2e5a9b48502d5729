/*
 * Collects sphere transforms and colours during a frame and draws them all as instances of one
 * model node. The constructor loads the model and finds that node; if either fails, m_sphere stays
 * null and Draw does nothing. Draw leaves the queue untouched so that several views can show the
 * same spheres, which means Clear must follow the last view or they would pile up.
 */
#include "primativemeshrenderer/primativemeshrenderer.h"

#include <cmath>

#include "core/core.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "sbframework/sbscene/scene.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"

PrimativeMeshRenderer::PrimativeMeshRenderer(Core* core) : m_core(core)
{
    SB::Scene scene;
    // The factory is set before LoadModel so that it is in place while the model is loaded.
    scene.SetMaterialFactory(core != nullptr ? core->GetMaterialFactory() : nullptr);
    m_model.reset(scene.LoadModel(MODEL_FILE, false));
    if (m_model == nullptr)
    {
        Print(LOG_WARNING, "The sphere model %s did not load: no instanced spheres are drawn", MODEL_FILE);
        return;
    }
    m_model->PropagateRenderFlag(true);
    m_model->UploadMeshes(true);
    // This pointer refers into the tree owned by m_model and must not outlive it.
    m_sphere = m_model->FindChild("Sphere");
    if (m_sphere == nullptr || m_sphere->GetProxies().empty())
    {
        Print(LOG_WARNING, "The sphere model %s has no drawable node \"Sphere\"", MODEL_FILE);
        m_sphere = nullptr;
    }
}

// Defined here because destroying the unique_ptr needs the full SceneNode type, which the header
// only declares.
PrimativeMeshRenderer::~PrimativeMeshRenderer() = default;

void PrimativeMeshRenderer::AddSphere(const glm::mat4& transform, const glm::vec4& colour)
{
    m_transforms.push_back(transform);
    // Approximates sRGB decoding with a 2.2 power: 0.5 becomes about 0.218. Alpha is coverage, not
    // colour, and stays as given.
    m_colours.emplace_back(std::pow(colour.r, 2.2f), std::pow(colour.g, 2.2f), std::pow(colour.b, 2.2f), colour.a);
}

void PrimativeMeshRenderer::Draw(SB::SceneRenderer& renderer)
{
    if (m_model == nullptr || m_sphere == nullptr || !m_model->IsVisible() || m_transforms.empty() ||
        m_core == nullptr || m_core->GetCamera() == nullptr)
        return;
    SB::RenderProxy& proxy = m_sphere->GetProxies().front();
    if (proxy.GetMesh() == nullptr)
        return;
    const glm::mat4 sphereMatrix = m_sphere->GetWorldMatrix();
    std::vector<glm::mat4> instances(m_transforms.size());
    // The node's own placement in the model applies first, then the queued transform. Instance i
    // keeps the index of its colour in m_colours.
    for (size_t i = 0; i < m_transforms.size(); ++i)
        instances[i] = m_transforms[i] * sphereMatrix;
    // One queued copy draws every sphere, each in its own colour.
    proxy.SetInstanceMatrices(std::move(instances));
    proxy.SetLinearColors(m_colours);

    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    renderer.AddNode(*m_sphere).Draw(*m_core->GetCamera());
    // Blending is left off whatever its state was before the call.
    glDisable(GL_BLEND);
}

void PrimativeMeshRenderer::Clear()
{
    m_transforms.clear();
    m_colours.clear();
}
