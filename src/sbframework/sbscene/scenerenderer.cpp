/*
 * Collects copies of the proxies of visible nodes, draws them for a camera and recycles them, and
 * draws a sky cube or a plain background color. AddNode fills the queue, Draw or DrawWithShader
 * draws it, and ClearProxies moves the copies to a spare list for the next frame. The copies take
 * their world matrix in AddNode, so a node moved afterwards is drawn at its old place. The sky
 * cube needs one InitSkybox call with createGeometry before DrawSkybox can show it.
 */
#include "sbframework/sbscene/scenerenderer.h"

#include <cstdio>

#include <glm/gtc/type_ptr.hpp>

#include "configsettings/configmanager.h"
#include "sbframework/camera.h"
#include "sbframework/framestats.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"

namespace SB
{

namespace
{

// The sky moves with the viewer at this fraction of the scene's parallax.
constexpr float SKY_PARALLAX = 0.025f;

double NowSeconds()
{
    // Divided as a double, so that small differences between two large clock values survive.
    return double(GetTimeMilliseconds()) / 1000.0;
}

} // namespace

// clang-format off
const float SceneRenderer::SkyVertices[SKY_VERTEX_COUNT * 3] = {
    // +X
    1, -1, -1,   1, -1, 1,   1, 1, 1,   1, 1, 1,   1, 1, -1,   1, -1, -1,
    // -X
    -1, -1, 1,   -1, -1, -1,   -1, 1, -1,   -1, 1, -1,   -1, 1, 1,   -1, -1, 1,
    // +Y
    -1, 1, -1,   1, 1, -1,   1, 1, 1,   1, 1, 1,   -1, 1, 1,   -1, 1, -1,
    // -Y
    -1, -1, -1,   -1, -1, 1,   1, -1, -1,   1, -1, -1,   -1, -1, 1,   1, -1, 1,
    // +Z
    -1, -1, 1,   -1, 1, 1,   1, 1, 1,   1, 1, 1,   1, -1, 1,   -1, -1, 1,
    // -Z
    -1, 1, -1,   -1, -1, -1,   1, -1, -1,   1, -1, -1,   1, 1, -1,   -1, 1, -1,
};
// clang-format on

SceneRenderer::SceneRenderer() : m_lastTime(NowSeconds()) {}

SceneRenderer::~SceneRenderer()
{
    // The GL entry point is a pointer that is null until the functions are loaded, so a renderer
    // destroyed without GL makes no call.
    if (m_skyBuffer != 0 && glDeleteBuffers != nullptr)
        glDeleteBuffers(1, &m_skyBuffer);
}

SceneRenderer& SceneRenderer::AddNode(SceneNode& node)
{
    const glm::mat4 world = node.GetWorldMatrix();
    const size_t localCount = node.GetLocalMatrices().size();
    for (const RenderProxy& proxy : node.GetProxies())
    {
        if (m_spare.empty())
            m_queue.push_back(proxy);
        else
        {
            // Copy-assigned vectors keep the spare's capacity.
            m_queue.push_back(std::move(m_spare.back()));
            m_spare.pop_back();
            m_queue.back() = proxy;
        }
        RenderProxy& copy = m_queue.back();
        copy.SetWorldMatrix(world);
        // With several local matrices the copy gets the same world matrix under each index: three
        // local matrices make three calls, index 0 included.
        if (localCount > 1)
            for (size_t i = 0; i < localCount; ++i)
                copy.SetWorldMatrix(world, i);
    }
    for (size_t i = 0; i < node.GetChildCount(); ++i)
    {
        SceneNode* child = node.GetChild(i);
        // A hidden child takes its whole subtree out of the queue. The flag of the node passed in
        // by the caller is not looked at.
        if (child->IsVisible())
            AddNode(*child);
    }
    return *this;
}

void SceneRenderer::ClearProxies()
{
    for (RenderProxy& copy : m_queue)
    {
        // A spare holds no mesh or material alive.
        copy.SetMesh(nullptr);
        copy.SetMaterialInstance(nullptr);
        m_spare.push_back(std::move(copy));
    }
    m_queue.clear();
}

void SceneRenderer::DrawQueue(const Camera& camera, Shader* shader)
{
    const glm::mat4 viewProjection = camera.GetProjectionMatrix() * camera.GetViewMatrix();
    // The origin of view space, taken through the inverse view matrix, is the camera's position in
    // the world.
    const glm::vec3 eye = glm::vec3(camera.GetInverseViewMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    for (RenderProxy& proxy : m_queue)
    {
        proxy.SetTime(m_time);
        if (shader != nullptr)
            proxy.DrawWithShader(*shader, viewProjection, eye);
        else
            proxy.Draw(viewProjection, eye);
    }
}

void SceneRenderer::Draw(const Camera& camera)
{
    DrawQueue(camera, nullptr);
    ClearProxies();
}

void SceneRenderer::DrawWithShader(const Camera& camera, Shader& shader, bool clear)
{
    DrawQueue(camera, &shader);
    // Without clear the same queue can be drawn in another pass. The last pass has to clear it, or
    // the next frame's proxies are added to the old ones.
    if (clear)
        ClearProxies();
}

void SceneRenderer::UpdateTime()
{
    const double now = NowSeconds();
    // Adding up differences keeps the float small, starting from the construction time; the raw
    // clock value would lose its fine steps in a float.
    m_time += float(now - m_lastTime);
    m_lastTime = now;
}

void SceneRenderer::InitSkybox(bool createGeometry, int32_t id)
{
    if (createGeometry)
    {
        m_skyShader = ShaderManager::GetInstance().GetShader("skybox.fs", "skybox.vs");
        // A repeated call fills the existing buffer again instead of creating a second one.
        if (m_skyBuffer == 0)
            glGenBuffers(1, &m_skyBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, m_skyBuffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof(SkyVertices), SkyVertices, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    // Stored before the early return, so DrawSkybox does not call back in each frame for a
    // negative id.
    m_skyIndex = id;
    if (id < 0)
        return;
    char name[32];
    // Id 3 gives "skybox_3.pvr"; even the largest 32-bit id fits in the 32 characters.
    std::snprintf(name, sizeof(name), "skybox_%d.pvr", id);
    m_skyTexture = TextureManager::GetInstance().GetTexture(name, true);
}

void SceneRenderer::DrawSkybox(const Camera& camera, int32_t id)
{
    if (id != m_skyIndex)
        InitSkybox(false, id);
    if (m_skyIndex == SKY_GREEN_SCREEN)
    {
        const uint32_t argb = uint32_t(ConfigManager::GetIntVariable("greenScreenColorARGB"));
        // With sRGB conversion on, the clear color would be taken as linear and come out changed.
        // It is switched on again below for the drawing that follows.
        glDisable(GL_FRAMEBUFFER_SRGB);
        // The bytes are alpha, red, green, blue from the top: 0xFF00FF00 clears to (0, 1, 0). The
        // alpha byte is ignored and 1 is written.
        glClearColor(float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                     float(argb & 0xFF) / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_FRAMEBUFFER_SRGB);
        return;
    }
    // No sky, or no sky geometry to draw it with.
    if (m_skyIndex < 0 || m_skyBuffer == 0 || m_skyShader == nullptr)
        return;

    glBindBuffer(GL_ARRAY_BUFFER, m_skyBuffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glm::mat4 skyView = camera.GetViewMatrix();
    // The rotation stays whole and only the translation shrinks: an offset of 2 units becomes
    // 0.05, so the sky seems far away.
    skyView[3] = glm::vec4(glm::vec3(skyView[3]) * SKY_PARALLAX, skyView[3].w);
    const glm::mat4 matrix = camera.GetProjectionMatrix() * skyView;
    // The sky writes no depth, so the cube around the viewer cannot hide what is drawn later.
    // Depth writes must be turned on again afterwards, or later drawing would leave no depth
    // either.
    glDepthMask(GL_FALSE);
    m_skyShader->Use();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, m_skyTexture != nullptr && m_skyTexture->GetName() != Texture::NO_TEXTURE
                                           ? m_skyTexture->GetName()
                                           : 0);
    // Location -1 means the linked program has no such uniform, so there is nothing to set.
    if (m_skyShader->u_VP.location != -1)
        glUniformMatrix4fv(m_skyShader->u_VP.location, 1, GL_FALSE, glm::value_ptr(matrix));
    const GLint brightness = m_skyShader->GetParameter("u_brightness").location;
    if (brightness != -1)
    {
        const float value = ConfigManager::GetFloatVariable("skyboxBrightness");
        glUniform1fv(brightness, 1, &value);
    }
    glDrawArrays(GL_TRIANGLES, 0, SKY_VERTEX_COUNT);
    glDepthMask(GL_TRUE);
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

} // namespace SB
