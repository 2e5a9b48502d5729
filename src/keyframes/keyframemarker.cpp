/*
 * Takes the main project's eight stored frustum corners through its matrix and the given pose,
 * queues them as a closed outline and four separate edges, then adds a billboard for any label
 * text.
 */
#include "keyframes/keyframemarker.h"

#include <array>
#include <utility>

#include <glm/vec4.hpp>

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/baseproject.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"

namespace
{
constexpr float kLineSize = 0.001f;
constexpr int kAlpha = 75;
constexpr float kLabelSize = 0.0012f;
} // namespace

void DrawKeyFrameMarker(Core* core, const glm::mat4& pose, const glm::ivec3& colour, const std::string& label)
{
    BaseProject* project = core != nullptr ? core->GetProject() : nullptr;
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    if (project == nullptr || renderer == nullptr)
        return;
    std::array<glm::vec3, 8> p;
    for (size_t i = 0; i < p.size(); ++i)
    {
        // The product is homogeneous, so dividing by w is what yields a 3D point.
        const glm::vec4 clip = project->GetProjection() * glm::vec4(BaseProject::GetFrustumCorners()[i], 1.0f);
        p[i] = glm::vec3(clip) / clip.w;
    }
    // A short frustum: the far face lies just behind the near one.
    for (size_t i = 0; i < 4; ++i)
        p[i + 4] = 0.9985f * p[i] + 0.0015f * p[i + 4];
    for (glm::vec3& corner : p)
        corner = glm::vec3(pose * glm::vec4(corner, 1.0f));
    auto add = [&](int corner) { renderer->AddVertex(p[size_t(corner)], kLineSize, colour.r, colour.g, colour.b, kAlpha); };
    // Corner 3 precedes 2 because the order 0, 1, 2, 3 would cross the face diagonally; the
    // repeated 0 closes the loop.
    for (int corner : {0, 1, 3, 2, 0})
        add(corner);
    renderer->EndLines();
    // Corner i + 4 is the far partner of near corner i.
    for (const auto& [a, b] : {std::pair{0, 4}, std::pair{1, 5}, std::pair{3, 7}, std::pair{2, 6}})
    {
        add(a);
        add(b);
        renderer->EndLines();
    }
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    // The lines are already queued here, so an empty label skips only the text.
    if (label.empty() || labels == nullptr)
        return;
    const int32_t style = TextEngine::GetInstance().GetFontStyle("Large");
    const glm::ivec2 size(40, 32);
    SB::TexturePtr texture = labels->GetLabel(label, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), style, size, false);
    // Extends the edge from corner 3 past corner 2 by 15 % of its length: with x at 1 and 0, the
    // label lands at -0.15.
    renderer->AddVertex(p[2] + (p[2] - p[3]) * 0.15f, kLabelSize, 255, 255, 255, 255);
    renderer->SetTexture(texture, size, size / 2);
    renderer->EndBillboards();
}
