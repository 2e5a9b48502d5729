// The display side of the virtual display: views, transitions, placement and drawing. The
// pointer side is in virtualdisplaypointer.cpp.

#include "virtualdisplay/virtualdisplay.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "interactiveobject/interactiveobject.h"
#include "primativemeshrenderer/primativemeshrenderer.h"
#include "sbframework/camera.h"
#include "sbframework/framestats.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/scene.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/spritequad.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/sbvr/controller.h"
#include "sbframework/vrworldtransform.h"

namespace
{

constexpr float PI = 3.14159265358979f;
// Tool bar and tool menu proportions relative to the main panel.
constexpr float TOOLBAR_HALF_HEIGHT = 0.135f;
// A factor on the main panel's half angle, not an angle of its own: the tool bar is 7% wider than
// the main panel.
constexpr float TOOLBAR_ANGLE = 1.07f;
// Draw turns elapsed time into alpha with the factor 0.002, which is 1 / 500; change both
// together.
constexpr float FADE_MS = 500.0f;
// Paired with the factor 0.005 (1 / 200) in Draw, which brings the scale to exactly 1 at this
// limit.
constexpr uint64_t SCALE_MS = 200;
constexpr const char* HANDLE_MODEL = "models/VirtualDisplayHandle/handle.bdae";

// Runs linearly from 0.4 at transition 0 to 0.25 at transition 1, so the tool menu gets flatter as
// it takes the main panel's place.
float ToolMenuHalfHeight(float s)
{
    return 0.4f - 0.15f * s;
}

// The share of the main panel's half angle that the tool menu covers: 0.8 at transition 0, 0.9 at
// transition 1.
float ToolMenuAngleFactor(float s)
{
    return 0.8f + (0.9f - 0.8f) * s;
}

} // namespace

// Has to run before uniforms are set, because GL uniform calls act on whichever program is
// current.
void VirtualDisplay::MakeCurrent(SB::Shader& program)
{
    // Other drawing may have switched programs behind the shader record's back: the record
    // is only trusted when the context agrees with it.
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    if (GLuint(current) != program.GetProgram())
        SB::Shader::ResetCurrentProgram();
    program.Use();
}

VirtualDisplay::VirtualDisplay()
{
    for (auto& view : m_cursorHidden)
        view[0] = view[1] = true;
}

VirtualDisplay::~VirtualDisplay()
{
    // The function pointer is null when the GL functions were not loaded, so a display destroyed
    // without GL skips the call. A nonzero vertex buffer means Init created both buffers.
    if (m_vertexBuffer != 0 && glDeleteBuffers != nullptr)
    {
        glDeleteBuffers(1, &m_vertexBuffer);
        glDeleteBuffers(1, &m_indexBuffer);
    }
}

// Pixel sizes of views 0 to 5. A panel's aspect is its arc length, radius times half angle, over
// its half height. Example: size (1, 0.5) and half angle 1 give aspect 2 and a main view of 2048 x
// 1024. Later views have no entry here and so get no storage from ResizeViews.
std::array<glm::ivec2, 6> VirtualDisplay::ComputeViewSizes(const glm::vec2& displaySize, float halfAngle,
                                                           float transition, float wristAspect)
{
    const float s = transition;
    const float r = displaySize.x;
    const float aspect0 = r * halfAngle / displaySize.y;
    const int w0 = int(aspect0 * 1024.0f);
    const float aspect1 = TOOLBAR_ANGLE * r * halfAngle / TOOLBAR_HALF_HEIGHT;
    const float aspect2 = ToolMenuAngleFactor(s) * r * halfAngle / ToolMenuHalfHeight(s);
    // The tool menu's height falls from 1295 pixels at transition 0 to 1024 at transition 1. With
    // radius 1 and half angle 1 its aspect goes from 2 to 3.6, so its width grows from about 2590
    // to 3686.
    const int h2 = int((1.264911f + (1.0f - 1.264911f) * s) * 1024.0f);
    const float w1 = float(w0) * TOOLBAR_ANGLE;
    std::array<glm::ivec2, 6> sizes;
    sizes[0] = glm::ivec2(w0, 1024);
    // Dividing the unrounded width by the aspect keeps the tool bar at the main view's pixel
    // density: 2048 * 1.07 = 2191.36 over 7.93 gives 2191 x 276.
    sizes[1] = glm::ivec2(int(w1), int(w1 / aspect1));
    sizes[2] = glm::ivec2(int(float(h2) * aspect2), h2);
    sizes[3] = glm::ivec2(int(50.0f * wristAspect), 50);
    sizes[4] = sizes[5] = glm::ivec2(400, 400);
    return sizes;
}

// Fills a flat grid of (u, v) pairs running from 0 to 1, row by row; the vertex shader gets
// nothing else per vertex. Both counts must be at least 2, or the divisions by columns - 1 and
// rows - 1 are by zero.
void VirtualDisplay::BuildGrid(int columns, int rows, std::vector<float>& vertices, std::vector<uint32_t>& indices)
{
    vertices.clear();
    indices.clear();
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i)
        {
            vertices.push_back(float(i) / float(columns - 1));
            vertices.push_back(float(j) / float(rows - 1));
        }
    for (int j = 0; j + 1 < rows; ++j)
        for (int i = 0; i + 1 < columns; ++i)
        {
            // a is the cell's second corner in its lower row and c the step to the next row. With
            // 3 columns the first cell gives triangles 0, 1, 3 and 1, 4, 3, which wind the same
            // way and share the edge 1-3.
            const uint32_t a = uint32_t(j * columns + i + 1);
            const uint32_t c = uint32_t(columns);
            indices.insert(indices.end(), {a - 1, a, a - 1 + c, a, a + c, a - 1 + c});
        }
}

// Places the three large panels relative to the display for transition s and main half height hh.
// The main panel turns about Y by s radians, while the tool menu turns back from -0.93 radians to
// face straight ahead.
void VirtualDisplay::ComputeLocalTransforms(float s, float hh, glm::mat4& local0, glm::mat4& local1, glm::mat4& local2)
{
    const glm::mat4 identity(1.0f);
    local0 = glm::rotate(identity, s, glm::vec3(0.0f, 1.0f, 0.0f));
    // For a half height of 0.5 this is 0.2 - 0.635 = -0.435. The tilt is applied after the move in
    // the matrix chain, so the tool bar leans about its own centre.
    const float drop = float(0.2 - (double(TOOLBAR_HALF_HEIGHT) + double(hh)));
    local1 = glm::rotate(glm::translate(identity, glm::vec3(0.0f, drop, 0.0f)), -0.2f, glm::vec3(1.0f, 0.0f, 0.0f));
    // At s = 1 the centre is at 0.25 - hh and the half height is 0.25, so the lower edge meets the
    // main panel's at -hh. This 0.25 therefore belongs with the end value of ToolMenuHalfHeight.
    local2 = glm::rotate(glm::translate(identity, glm::vec3(0.0f, (0.25f - hh) * s, 0.0f)), -0.93f * (1.0f - s),
                         glm::vec3(0.0f, 1.0f, 0.0f));
}

// Needs a current GL context, since it creates buffers. The wrist aspect and the frame buffer
// objects must be in place before ResizeViews, which uses the first and skips views lacking the
// second.
void VirtualDisplay::Init(Core* core, SB::IMaterialFactory* materials, int columns, int rows, const glm::vec2& size,
                          float halfAngle, const glm::ivec2& dpi)
{
    m_core = core;
    m_displaySize = size;
    m_halfAngle = halfAngle;
    m_wristSize = glm::vec2(0.08f, 0.02f);
    m_wristHalfAngle = 0.667f;
    m_viewAspect[3] = 3.5f;
    m_viewAspect[4] = m_viewAspect[5] = 1.0f;
    const glm::mat4 identity(1.0f);
    // The translation is applied in the turned axes, so the offset (0, -0.25, 0.05) ends up at (0,
    // 0.05, 0.25) relative to the wrist anchor.
    m_local[3] = glm::translate(glm::rotate(identity, -PI / 2.0f, glm::vec3(1.0f, 0.0f, 0.0f)),
                                glm::vec3(0.0f, -0.25f, 0.05f));
    // Used for both radial panels, views 4 and 5. Scaling by 3 turns the radius 0.8 that Draw
    // passes for them into 2.4, and the shift of 2.325 takes back all but 0.075 of it.
    m_local[4] = glm::scale(glm::translate(identity, glm::vec3(0.0f, 0.0f, 2.4f - 0.075f)), glm::vec3(3.0f));
    m_previousView[0] = m_previousView[1] = -1;
    for (int v = 0; v < VIEW_COUNT; ++v)
    {
        m_frameBuffers[size_t(v)] = std::make_unique<SB::FBO>();
        // Storage is not allocated here: ResizeViews just records sizes for unbuilt views, and
        // GetFrameBuffer allocates on first use.
        m_built[size_t(v)] = false;
        m_pendingSizes[size_t(v)] = glm::ivec2(0);
        m_cursorHidden[v][0] = m_cursorHidden[v][1] = true;
        m_held[v][0] = m_held[v][1] = false;
    }
    ResizeViews();
    m_mode = MODE_SCREEN;
    m_initialDPI = m_dpi = dpi;

    SB::ShaderManager& shaders = SB::ShaderManager::GetInstance();
    m_curvedProgram = shaders.GetShader("VirtualDisplay.fs", "VirtualDisplayCurved.vs");
    m_screenSpaceProgram = shaders.GetShader("VirtualDisplay.fs", "VirtualDisplayScreenSpace.vs");
    m_spriteProgram = shaders.GetShader("SpriteTextured.fs", "SpriteTextured.vs");
    // Without the curved program these locations stay unset, which does no harm because DrawPanel
    // returns on a null program before using them.
    if (m_curvedProgram != nullptr)
    {
        m_uSize = m_curvedProgram->GetParameter("u_size").location;
        m_uAngle = m_curvedProgram->GetParameter("u_angle").location;
    }
    m_spriteQuad = std::make_unique<SB::SpriteQuad>(glm::vec2(0.0f), glm::vec2(1.0f));
    // Makes the first main-pass Draw put the display where the camera is.
    m_resetRequested = true;
    m_laserTexture = SB::TextureManager::GetInstance().GetTexture("LaserPointer.pvr", true);
    m_radialTexture = SB::TextureManager::GetInstance().GetTexture("fixedRadialMenu.pvr", true);

    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    BuildGrid(std::max(columns, 2), std::max(rows, 2), vertices, indices);
    m_indexCount = int32_t(indices.size());
    glGenBuffers(1, &m_vertexBuffer);
    glGenBuffers(1, &m_indexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    // Below the tool bar and in front of the display's origin: size (1, 0.5) gives (0, -0.835,
    // -0.6).
    m_handleOffsetPosition = glm::vec3(0.0f, -(size.y + TOOLBAR_HALF_HEIGHT + 0.2f), -0.6f * size.x);
    m_handleOffset = glm::rotate(glm::rotate(glm::translate(identity, m_handleOffsetPosition), -0.1308997f,
                                             glm::vec3(1.0f, 0.0f, 0.0f)),
                                 PI, glm::vec3(0.0f, 1.0f, 0.0f));
    // Kept because Draw goes both ways: display times offset places the handle, and handle times
    // this inverse recovers the display.
    m_handleOffsetInverse = glm::inverse(m_handleOffset);

    if (materials != nullptr)
    {
        SB::Scene scene;
        scene.SetMaterialFactory(materials);
        // The display takes ownership of the model. Without a material factory or a loaded model
        // it stays null, and Draw then leaves the handle out.
        m_handleModel.reset(scene.LoadModel(HANDLE_MODEL, false));
        if (m_handleModel != nullptr)
        {
            m_handleModel->PropagateRenderFlag(true);
            m_handleModel->UploadMeshes(true);
            m_glowNode = m_handleModel->FindChild("glow");
            // Hidden so that the solid pass in Draw skips the glow, which gets an additive pass of
            // its own.
            if (m_glowNode != nullptr)
                m_glowNode->SetVisible(false);
        }
    }
    ComputeTransform();
}

// Recomputes the aspects and texture sizes that depend on the transition. The aspect formulas
// repeat those in ComputeViewSizes, so a change to one must be made in the other or the stored
// aspects stop matching the textures.
void VirtualDisplay::ResizeViews()
{
    const float r = m_displaySize.x;
    m_viewAspect[0] = r * m_halfAngle / m_displaySize.y;
    m_viewAspect[1] = TOOLBAR_ANGLE * r * m_halfAngle / TOOLBAR_HALF_HEIGHT;
    m_viewAspect[2] = ToolMenuAngleFactor(m_transition) * r * m_halfAngle / ToolMenuHalfHeight(m_transition);
    const std::array<glm::ivec2, 6> sizes = ComputeViewSizes(m_displaySize, m_halfAngle, m_transition, m_viewAspect[3]);
    for (size_t v = 0; v < sizes.size(); ++v)
        SizeView(v, sizes[v]);
}

// A view already in use is reallocated at once; for one not yet asked for, the size waits in
// m_pendingSizes and a later call simply replaces it.
void VirtualDisplay::SizeView(size_t v, const glm::ivec2& size)
{
    if (m_frameBuffers[v] == nullptr)
        return;
    if (m_built[v])
        m_frameBuffers[v]->Init(size.x, size.y, false, true, true, false);
    else
        m_pendingSizes[v] = size;
}

void VirtualDisplay::ComputeTransform()
{
    ComputeLocalTransforms(m_transition, m_displaySize.y, m_local[0], m_local[1], m_local[2]);
}

// Advances a running transition at 2 per second, so a full change takes half a second. Sizes
// follow the new value before the local transforms are rebuilt.
void VirtualDisplay::Update(float seconds)
{
    if (m_transitionState == TRANSITION_TO_DEDICATED)
    {
        m_transition += 2.0f * seconds;
        // Clamping before ResizeViews gives the last step exact end sizes: 0.99 plus a 16 ms step
        // is 1.022, which becomes 1 and ends the transition.
        if (m_transition > 1.0f)
        {
            m_transition = 1.0f;
            m_transitionState = TRANSITION_DEDICATED;
        }
        ResizeViews();
    }
    else if (m_transitionState == TRANSITION_TO_NORMAL)
    {
        m_transition -= 2.0f * seconds;
        if (m_transition < 0.0f)
        {
            m_transition = 0.0f;
            m_transitionState = TRANSITION_NORMAL;
        }
        ResizeViews();
    }
    ComputeTransform();
}

// Returning early for the same mode avoids reallocating the views for nothing.
void VirtualDisplay::SetMode(int mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    if (mode == MODE_SCREEN)
        m_dpi = m_initialDPI;
    else
    {
        // In screen mode GetSurface may have given view 0 the window's size, so the panel sizes
        // are restored here. At 72 dpi one pixel is one point.
        ResizeViews();
        m_dpi = glm::ivec2(72, 72);
    }
}

// Redirects drawing into a view's texture until UnBind. The previous framebuffer is kept in a
// single member, so these pairs must not be nested.
void VirtualDisplay::Bind(int view)
{
    SB::FBO* target = GetFrameBuffer(view);
    if (target == nullptr)
        return;
    glDisable(GL_CULL_FACE);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_savedFramebuffer);
    target->Bind();
    int width = 0;
    int height = 0;
    target->GetSize(width, height);
    glViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
    // The text engine works with the target's pixel size and the display's dpi from here on, not
    // with the window's.
    TextEngine::GetInstance().SetViewportSize(width, height);
    TextEngine::GetInstance().SetDPI(m_dpi.x, m_dpi.y);
}

void VirtualDisplay::UnBind()
{
    // Text still queued has to be drawn while the view is bound, or it would land in the
    // framebuffer restored below.
    TextEngine::GetInstance().Flush();
    SB::FBO::Unbind();
    // Comes after FBO::Unbind so that the saved binding is the one left in force; the caller's
    // target need not be the default framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_savedFramebuffer));
}

// Squeezes x by height over width so that shapes keep their proportions. A 2048 x 1024 view gets
// 0.5, making x run from -2 to 2 while y runs from -1 to 1, which agrees with the aspect
// GetSurface reports. A view without width gets the identity.
glm::mat4 VirtualDisplay::GetProjectionMatrix(int view) const
{
    glm::mat4 projection(1.0f);
    const SB::FBO* target = GetFrameBuffer(view);
    int width = 0;
    int height = 0;
    if (target != nullptr)
        target->GetSize(width, height);
    if (width > 0)
        projection[0][0] = float(height) / float(width);
    return projection;
}

SB::GUILayoutContext VirtualDisplay::GetSurface(int view)
{
    SB::GUILayoutContext surface;
    SB::FBO* target = GetFrameBuffer(view);
    if (target == nullptr)
        return surface;
    int width = 0;
    int height = 0;
    target->GetSize(width, height);
    const int screenWidth = m_screenSizes.m_framebufferWidth;
    const int screenHeight = m_screenSizes.m_framebufferHeight;
    // On screen the main view follows the window pixel for pixel. The zero tests keep the old
    // texture while the window has no area.
    if (m_mode == MODE_SCREEN && view == 0 && (screenWidth != width || screenHeight != height) && screenWidth != 0 &&
        screenHeight != 0)
    {
        target->Init(screenWidth, screenHeight, false, true, true, false);
        target->GetSize(width, height);
    }
    surface.halfHeight = 1.0f;
    surface.aspect = height > 0 ? float(width) / float(height) : 1.0f;
    surface.widthPx = width;
    surface.heightPx = height;
    // A point is 1/72 inch, so 96 dpi gives 0.75 points per pixel. The lower bound of 1 avoids a
    // division by zero.
    surface.pointsPerPixel = glm::vec2(72.0f / float(std::max(m_dpi.x, 1)), 72.0f / float(std::max(m_dpi.y, 1)));
    return surface;
}

// Gives a view's frame buffer and allocates its storage on the first request, even though the
// method is const; that first call therefore needs a current GL context. The result is null for an
// index out of range or before Init, and a view with no recorded size comes back without storage.
SB::FBO* VirtualDisplay::GetFrameBuffer(int view) const
{
    if (view < 0 || view >= VIEW_COUNT)
        return nullptr;
    const size_t v = size_t(view);
    SB::FBO* target = m_frameBuffers[v].get();
    if (target != nullptr && !m_built[v] && m_pendingSizes[v].x > 0)
    {
        target->Init(m_pendingSizes[v].x, m_pendingSizes[v].y, false, true, true, false);
        m_built[v] = true;
        m_pendingSizes[v] = glm::ivec2(0);
    }
    return target;
}

void VirtualDisplay::SetViewVisible(int view, bool visible)
{
    if (view >= 0 && view < VIEW_COUNT)
        m_hidden[size_t(view)] = !visible;
}

// The explicit hidden flag overrides everything else; after it the mode, the transition and the
// connected controllers decide. Views from 4 up depend on their controller and not on the mode.
bool VirtualDisplay::IsViewVisible(int view) const
{
    if (view < 0 || view >= VIEW_COUNT || m_hidden[size_t(view)])
        return false;
    switch (view)
    {
    case 0:
        // In the scene the main panel has faded to alpha 0 once the transition is complete, so it
        // is dropped from drawing altogether.
        return m_transitionState != TRANSITION_DEDICATED || m_mode == MODE_SCREEN;
    case 1:
    case 2:
        return m_mode == MODE_SCENE;
    case 3:
        // Draw refreshes the wrist anchor when both controllers are present, so the panel is tied
        // to the same condition.
        return m_controllers[0] != nullptr && m_controllers[1] != nullptr && m_mode == MODE_SCENE;
    case 4:
    case 6:
        return m_controllers[1] != nullptr;
    default:
        return m_controllers[0] != nullptr;
    }
}

// Asks the next main-pass Draw to move the display to the camera. A locked location refuses,
// returns false and also cancels a request still waiting.
bool VirtualDisplay::ResetPosition()
{
    m_resetRequested = !m_locationLocked;
    return m_resetRequested;
}

void VirtualDisplay::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    if (m_handle != nullptr)
        m_handle->m_isEnabled = enabled;
}

void VirtualDisplay::SetHandleObject(std::shared_ptr<InteractivePoint> handle)
{
    m_handle = std::move(handle);
    if (m_handle != nullptr)
    {
        m_handle->SetRadius(0.1f);
        // Stays disabled until Draw places it during a reset or SetEnabled turns it on.
        m_handle->m_isEnabled = false;
    }
}

void VirtualDisplay::SetHandleObjectTransform(const glm::mat4& transform)
{
    if (m_handle != nullptr)
        m_handle->SetTransformation(transform);
    // A reset still waiting would make the next Draw overwrite the transform just given.
    m_resetRequested = false;
}

glm::mat4 VirtualDisplay::GetHandleObjectTransfrom() const
{
    return m_handle != nullptr ? m_handle->GetModelMatrix() : glm::mat4(1.0f);
}

// Restarts the fade that Draw applies to views 0 to 2: their alpha drops to 0 now and climbs back
// to full over FADE_MS.
void VirtualDisplay::TrigerFadeOut()
{
    m_fadeStart = GetTimeMilliseconds();
}

// Restarts the growth of one side's radial panel and markers, which Draw scales from 0 to full
// size within SCALE_MS.
void VirtualDisplay::StartScaleTimer(bool hand)
{
    m_scaleStart[Side(hand)] = GetTimeMilliseconds();
}

// The width is a multiple of the default: 1 gives aspect 3.5 and half angle 0.667, while 2 doubles
// both and makes the texture 350 x 50. Arc and texture widen together, so the image is not
// stretched.
void VirtualDisplay::ChangeWristMenuWidthHeight(float width)
{
    m_viewAspect[3] = 3.5f * width;
    m_wristHalfAngle = 0.667f * width;
    m_wristSize = glm::vec2(0.08f, 0.02f);
    SizeView(3, glm::ivec2(int(50.0f * m_viewAspect[3]), 50));
}

// Draws the shared grid with one view's texture. The caller must have made the same program
// current, bound both grid buffers and set the colour; Draw does so once for a run of panels.
void VirtualDisplay::DrawPanel(int view, const glm::mat4& wvp, const glm::vec2& size, float angle)
{
    SB::Shader* program = m_mode == MODE_SCREEN ? m_screenSpaceProgram : m_curvedProgram;
    SB::FBO* target = GetFrameBuffer(view);
    if (program == nullptr || target == nullptr || target->GetColorTexture() == nullptr)
        return;
    SB::SetUniform(program->u_WVP.location, wvp);
    target->BindColorTexture(0);
    // The screen-space program covers the window and takes no cylinder.
    if (program == m_curvedProgram)
    {
        SB::SetUniform(m_uSize, size);
        SB::SetUniform(m_uAngle, angle);
    }
    // GL reports -1 when the linked program does not use the attribute, and that is no valid index
    // to enable.
    const GLint uv = program->a_uv.location;
    if (uv == -1)
        return;
    glEnableVertexAttribArray(GLuint(uv));
    // Two floats per vertex make the stride of 8 bytes. The null pointers here and in the draw
    // call are offsets into the bound buffers.
    glVertexAttribPointer(GLuint(uv), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_INT, nullptr);
    SB::FrameStats::GetInstance().AddDrawCall();
    SB::FrameStats::GetInstance().AddTriangles(m_indexCount / 3);
    glDisableVertexAttribArray(GLuint(uv));
}

// Adds a sphere for each active section around a controller's radial centre. The columns of scaled
// carry both direction and growth, so distance and size increase together; its translation is
// zero, which is why the centre comes from m_radialTransform.
void VirtualDisplay::DrawMarkers(int controller, int view, const glm::mat4& scaled)
{
    PrimativeMeshRenderer* spheres = m_core != nullptr ? m_core->GetInstancedMeshRenderer() : nullptr;
    if (spheres == nullptr)
        return;
    const size_t c = size_t(controller);
    const glm::vec3 c0(scaled[0]);
    const glm::vec3 c1(scaled[1]);
    const glm::vec3 c2(scaled[2]);
    const glm::vec3 origin(m_radialTransform[c][3]);
    // After the quarter turn made in Draw, these are up, down, left and right in the radial's own
    // axes, in the order of the section bits. A mask of 5 thus shows up and left.
    const glm::vec3 offsets[4] = {-0.1f * c2, 0.1f * c2, -0.1f * c0, 0.1f * c0};
    for (int i = 0; i < 4; ++i)
    {
        if ((m_activeSections[c] & (1 << i)) == 0)
            continue;
        glm::vec3 position = origin + offsets[i];
        if (view != 7)
            position -= 0.05f * c1;
        const bool selected = i == m_selectedSection[c];
        const float m = selected ? (view == 7 ? 1.25f : 1.1f) : 1.0f;
        const glm::mat4 transform(glm::vec4(m * c0, 0.0f), glm::vec4(m * c1, 0.0f), glm::vec4(m * c2, 0.0f),
                                  glm::vec4(position, 1.0f));
        spheres->AddSphere(transform, selected ? glm::vec4(0.3f, 0.61f, 0.74f, 0.4f)
                                               : glm::vec4(0.235f, 0.235f, 0.235f, 0.275f));
    }
}

// Draws the display for one camera. Passes other than the main one get just the wrist panel and
// the radial views; placement, the three large panels and the handle belong to the main pass.
void VirtualDisplay::Draw(SB::Camera* camera, bool mainPass)
{
    if (camera == nullptr || m_vertexBuffer == 0)
        return;
    const glm::mat4 P = camera->GetProjectionMatrix();
    const glm::mat4 V = camera->GetViewMatrix();
    const float b = ConfigManager::GetFloatVariable("menuBrightness");
    SB::VRWorldTransform* world = m_core != nullptr ? m_core->GetVRWorldTransform() : nullptr;
    if (m_controllers[0] != nullptr && m_controllers[1] != nullptr && world != nullptr)
        m_wristAnchor = world->TransformPose(m_controllers[0]->GetPose(), m_controllers[0]->GetPosition());

    SB::Shader* program = m_mode == MODE_SCREEN ? m_screenSpaceProgram : m_curvedProgram;
    if (program == nullptr)
        return;
    MakeCurrent(*program);
    glDisable(GL_CULL_FACE);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);

    const glm::mat4 quarter = glm::rotate(glm::mat4(1.0f), PI / 2.0f, glm::vec3(1.0f, 0.0f, 0.0f));
    glm::mat4 radial[POINTER_COUNT];
    for (int c = 0; c < POINTER_COUNT; ++c)
    {
        radial[c] = m_radialTransform[c];
        // Dropping the translation leaves pure orientation, so the turn and later scaling cannot
        // move the centre that DrawMarkers adds back.
        radial[c][3] = glm::vec4(0.0f);
        radial[c] = radial[c] * quarter;
    }
    const uint64_t now = GetTimeMilliseconds();
    if (mainPass)
    {
        const uint64_t fadeElapsed = now - m_fadeStart;
        if (m_resetRequested)
        {
            m_lastHeadView = V;
            // The inverse view matrix is the camera's pose in the world, so the display's origin
            // lands at the viewer and the panels curve around it.
            m_displayTransform = glm::inverse(V);
            m_resetRequested = false;
            if (m_handle != nullptr)
            {
                m_handle->SetTransformation(m_displayTransform * m_handleOffset);
                m_handle->m_isEnabled = true;
            }
        }
        // With a handle present, its matrix decides the placement, so moving the handle moves the
        // display. Right after a reset this product gives back the transform just set.
        if (m_handle != nullptr)
            m_displayTransform = m_handle->GetModelMatrix() * m_handleOffsetInverse;
        SB::SetUniform(program->u_texture.location, 0);
        // 250 ms after the trigger this is 0.5; past 500 ms it stays at 1.
        const float fade = float(fadeElapsed) > FADE_MS ? 1.0f : float(fadeElapsed) * 0.002f;
        const glm::mat4 PV = P * V * m_displayTransform;
        // The main panel alone also fades with the transition: halfway through, a finished fade
        // leaves it at alpha 0.5. The colour is therefore set again before the tool panels.
        SB::SetUniform(program->u_color.location, glm::vec4(b, b, b, (1.0f - m_transition) * fade));
        if (IsViewVisible(0))
        {
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            DrawPanel(0, PV * m_local[0], m_displaySize, m_halfAngle);
        }
        SB::SetUniform(program->u_color.location, glm::vec4(b, b, b, fade));
        if (IsViewVisible(1))
            DrawPanel(1, PV * m_local[1], glm::vec2(m_displaySize.x, TOOLBAR_HALF_HEIGHT), TOOLBAR_ANGLE * m_halfAngle);
        if (IsViewVisible(2))
            DrawPanel(2, PV * m_local[2], glm::vec2(m_displaySize.x, ToolMenuHalfHeight(m_transition)),
                      ToolMenuAngleFactor(m_transition) * m_halfAngle);
    }
    if (IsViewVisible(3))
    {
        SB::SetUniform(program->u_color.location, glm::vec4(b, b, b, 1.0f));
        DrawPanel(3, P * V * m_wristAnchor * m_local[3], m_wristSize, m_wristHalfAngle);
    }
    // Views 4 and 6 belong to the second controller (index 1), 5 and 7 to the first.
    for (int view = 4; view < VIEW_COUNT; ++view)
    {
        if (!IsViewVisible(view))
            continue;
        const int c = (view % 2 == 0) ? 1 : 0;
        // The elapsed time is capped before scaling, so k is 0.5 after 100 ms and holds at 1 from
        // 200 ms on.
        const float k = float(std::min<uint64_t>(now - m_scaleStart[c], SCALE_MS)) * 0.005f;
        const glm::mat4 scaled = radial[c] * glm::scale(glm::mat4(1.0f), glm::vec3(k));
        // Views 4 and 5 have a texture panel; the later ones consist of markers alone.
        if (view < 6)
        {
            SB::SetUniform(program->u_color.location, glm::vec4(1.0f));
            DrawPanel(view,
                      P * V * m_radialTransform[c] * glm::scale(glm::mat4(1.0f), glm::vec3(0.65f * k)) * m_local[4],
                      glm::vec2(0.8f, 0.08f), 0.1f);
        }
        DrawMarkers(c, view, scaled);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    if (m_mode == MODE_SCENE && mainPass && m_handleModel != nullptr)
    {
        // The handle is solid geometry and needs culling, depth testing and no blending, unlike
        // the panels drawn before it.
        glEnable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        // The root matrix is written directly, so MarkDirty must follow for the model to take
        // notice of the change.
        m_handleModel->GetLocalMatrices()[0] = m_displayTransform * m_handleOffset;
        m_handleModel->MarkDirty();
        m_sceneRenderer.AddNode(*m_handleModel);
        m_sceneRenderer.Draw(*camera);
        if (m_glowNode != nullptr)
        {
            glDisable(GL_CULL_FACE);
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            // Additive blending brightens what is behind the glow, and with depth writes off the
            // glow cannot hide anything drawn later.
            glBlendFunc(GL_ONE, GL_ONE);
            glDepthMask(GL_FALSE);
            // Shown just while it is added, so that the next frame's solid pass leaves it out
            // again.
            m_glowNode->SetVisible(true);
            m_sceneRenderer.AddNode(*m_glowNode);
            m_glowNode->SetVisible(false);
            m_sceneRenderer.Draw(*camera);
        }
    }
    // Leaves fixed settings rather than the caller's earlier ones. The depth mask matters most:
    // left off by the glow pass, it would stop later drawing and depth clears from writing depth.
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
}
