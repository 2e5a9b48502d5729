/*
 * Keeps a text screen in an off-screen framebuffer and draws it onto the controller model's
 * "display" node. Lines are gathered between BeginRedraw and EndRedraw, which renders them once;
 * Draw then reuses the finished texture every frame. Configure creates the buffer and shader and
 * FindDisplayNode supplies the node; while any of these is missing, only the model is drawn.
 * SavedTarget surrounds the framebuffer work so that the caller's target and viewport come back.
 */
#include "toolchain/components/controllerscreen.h"

#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "toolchain/defaulttoolscene.h"

namespace
{

// The GL state a redraw changes, taken before and put back after.
class SavedTarget
{
public:
    SavedTarget()
    {
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_framebuffer);
        glGetIntegerv(GL_VIEWPORT, m_viewport);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, m_clear);
        m_depth = glIsEnabled(GL_DEPTH_TEST);
        m_blend = glIsEnabled(GL_BLEND);
        m_scissor = glIsEnabled(GL_SCISSOR_TEST);
        m_cull = glIsEnabled(GL_CULL_FACE);
    }
    // Runs on every way out of the scope, including Render's early return when the text engine is
    // not ready.
    ~SavedTarget()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_framebuffer));
        glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
        glClearColor(m_clear[0], m_clear[1], m_clear[2], m_clear[3]);
        Switch(GL_DEPTH_TEST, m_depth);
        Switch(GL_BLEND, m_blend);
        Switch(GL_SCISSOR_TEST, m_scissor);
        Switch(GL_CULL_FACE, m_cull);
    }
    SavedTarget(const SavedTarget&) = delete;
    SavedTarget& operator=(const SavedTarget&) = delete;

private:
    static void Switch(GLenum capability, GLboolean on)
    {
        if (on)
            glEnable(capability);
        else
            glDisable(capability);
    }
    GLint m_framebuffer = 0;
    GLint m_viewport[4] = {0, 0, 0, 0};
    GLfloat m_clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    GLboolean m_depth = GL_FALSE;
    GLboolean m_blend = GL_FALSE;
    GLboolean m_scissor = GL_FALSE;
    GLboolean m_cull = GL_FALSE;
};

// Takes loaded GL function pointers as the sign of a context; without them a GL call would jump
// through null.
bool HasContext()
{
    return glGenFramebuffers != nullptr && glGetIntegerv != nullptr;
}

} // namespace

ControllerScreen::ControllerScreen() = default;

ControllerScreen::~ControllerScreen() = default;

// Without a context only the size is set. Redraws still collect and count their lines, but Render
// and the screen pass are skipped.
void ControllerScreen::Configure()
{
    m_width = WIDTH;
    m_height = HEIGHT;
    if (!HasContext())
        return;
    m_framebuffer = std::make_unique<SB::FBO>();
    {
        // Building the buffer binds framebuffer 0: the caller's target is put back.
        const SavedTarget saved;
        m_framebuffer->Init(m_width, m_height, false, true, false, false);
    }
    m_shader = SB::ShaderManager::GetInstance().GetShader("TabletScreenShader.fs", "TabletScreenShader.vs");
}

// Hides the node so that the ordinary model pass leaves it out; DrawScreenPass draws it with the
// screen's own shader. A model without the node clears any earlier one.
void ControllerScreen::FindDisplayNode(DefaultToolScene& scene)
{
    const std::shared_ptr<SB::SceneNode> root = scene.GetControllerModel();
    m_displayNode = root != nullptr ? root->FindChild("display") : nullptr;
    if (m_displayNode != nullptr)
        m_displayNode->SetVisible(false);
}

// Starting again before EndRedraw discards the lines gathered so far. The finished m_lines stay
// untouched until the swap.
void ControllerScreen::BeginRedraw()
{
    m_pending.clear();
    m_redrawing = true;
}

void ControllerScreen::DrawLine(const std::string& text, glm::ivec2 position, const std::string& style, bool utf8,
                                glm::ivec4 colour)
{
    // A line outside a redraw would mix with the next screen's: it is dropped.
    if (m_redrawing)
        m_pending.push_back({text, position, style, utf8, colour});
}

void ControllerScreen::EndRedraw()
{
    if (!m_redrawing)
        return;
    m_redrawing = false;
    // The swap publishes the new screen whole; the clear then drops the previous screen's lines.
    m_lines.swap(m_pending);
    m_pending.clear();
    ++m_redraws;
    Render();
}

void ControllerScreen::Render()
{
    if (m_framebuffer == nullptr || !HasContext())
        return;
    TextEngine& text = TextEngine::GetInstance();
    const SavedTarget saved;
    m_framebuffer->Bind();
    glViewport(0, 0, m_width, m_height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Checked after the clear, so the screen is black rather than undefined while there is no text
    // engine.
    if (!text.IsInitialised())
        return;
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    // The text engine is shared by the program, so its resolution and viewport are borrowed here
    // and handed back below.
    const glm::ivec2 dpi = text.GetDPI();
    const glm::ivec2 target = text.GetViewportSize();
    text.SetDPI(72, 72);
    text.SetViewportSize(m_width, m_height);
    for (const Line& line : m_lines)
        text.DrawText(line.text, line.colour, text.GetFontStyle(line.style), glm::vec2(line.position), 0, line.utf8);
    // Must come before the old settings return and before SavedTarget rebinds the caller's
    // framebuffer, so that pending text lands in this buffer at this size.
    text.Flush();
    text.SetDPI(dpi.x, dpi.y);
    text.SetViewportSize(target.x, target.y);
}

void ControllerScreen::Draw(DefaultToolScene& scene, SB::SceneRenderer& renderer, SB::Camera* camera)
{
    // The qualified name bypasses virtual dispatch, so an override of Draw can call this method
    // without recursing.
    scene.DefaultToolScene::Draw(renderer, camera);
    if (m_displayNode != nullptr && m_shader != nullptr && m_shader->GetProgram() != 0 && m_framebuffer != nullptr &&
        camera != nullptr)
        DrawScreenPass(*camera);
}

void ControllerScreen::DrawScreenPass(SB::Camera& camera)
{
    SB::SceneRenderer pass;
    // The program GL has, not the shader cache's record of it: the text engine and the model's
    // materials bind theirs without telling the record.
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    if (GLuint(current) != m_shader->GetProgram())
    {
        SB::Shader::ResetCurrentProgram();
        m_shader->Use();
    }
    // Looked up after Use because glUniform1i writes to the program in use. -1 means the shader
    // has no such active uniform; otherwise it gets unit 0, where the colour texture is bound
    // next.
    const GLint unit = m_shader->GetParameter("u_texture").location;
    if (unit != -1)
        glUniform1i(unit, 0);
    m_framebuffer->BindColorTexture(0);
    // Shown for this pass only: the model pass that follows next frame skips it again.
    m_displayNode->SetVisible(true);
    pass.AddNode(*m_displayNode);
    pass.DrawWithShader(camera, *m_shader, true);
    m_displayNode->SetVisible(false);
}
