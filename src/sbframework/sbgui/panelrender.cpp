/*
 * Supplies the layout frame for a panel and draws the panel into a frame buffer; the drawing runs
 * no layout itself, so the tree must already be laid out for the same size and DPI.
 */
#include "sbframework/sbgui/panelrender.h"

#include <glm/mat4x4.hpp>

#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbtextengine/textengine.h"

namespace SB
{

GUILayoutContext PanelLayoutContext(int width, int height, const glm::ivec2& dpi)
{
    GUILayoutContext context;
    context.halfHeight = 1.0f;
    context.aspect = float(width) / float(height);
    context.widthPx = width;
    context.heightPx = height;
    context.pointsPerPixel = glm::vec2(72.0f / float(dpi.x), 72.0f / float(dpi.y));
    return context;
}

void DrawPanelInto(FBO& target, GUIElement& panel, const glm::ivec2& dpi, const std::function<void()>& drawMore)
{
    int width = 0;
    int height = 0;
    target.GetSize(width, height);
    if (width <= 0 || height <= 0)
        return;
    glDisable(GL_CULL_FACE);
    GLint saved = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
    target.Bind();
    glViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
    TextEngine& engine = TextEngine::GetInstance();
    engine.SetViewportSize(width, height);
    engine.SetDPI(dpi.x, dpi.y);
    glm::mat4 renderMatrix(1.0f);
    // Layout x spans plus or minus the aspect, so 1000 x 500 gives a scale of 0.5 and maps x = 2
    // to the clip edge 1.
    renderMatrix[0][0] = float(height) / float(width);
    panel.Draw(renderMatrix, true);
    if (drawMore)
        drawMore();
    // Queued text has to be flushed while the target is still bound.
    engine.Flush();
    FBO::Unbind();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saved));
}

} // namespace SB
