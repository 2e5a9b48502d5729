#pragma once
// ControllerScreen is the small text read-out (150 x 75 pixels) that several tool scenes show
// on the screen-shaped "display" node of the controller model: a count, a frame number, a
// length. The scene owns one as a member and calls, in its own slots: Configure (in the
// scene's Configure, after the base), FindDisplayNode (in Initialise, after the base loaded
// the model), BeginRedraw / DrawLine ... / EndRedraw (in Update, refilling the whole screen)
// and Draw (in the scene's Draw slot, in place of the base's).
//
// The image: a colour texture of 150 x 75 (RGB, 8 bits, linear filtering, no depth, not
// sRGB) behind its own framebuffer. EndRedraw clears it to black and draws the lines queued
// since BeginRedraw with the text engine at 72 DPI, so positions and style heights are pixels
// from the top-left corner; a line wider than the screen is clipped, nothing wraps unless the
// text says "<n>". The framebuffer binding, viewport, clear colour, the text engine's DPI and
// target size and the blend, depth, scissor and culling switches the redraw changes are put
// back afterwards, so a redraw in the middle of a frame leaves the caller's target alone.
// Without a GL context (Configure not run) or a text engine the lines are still kept and
// answered (GetLines) and the image stays as it was.
//
// Draw: the scene's own draw (model, highlight, renderer), then the screen pass: the display
// node alone, drawn with "TabletScreenShader" sampling the image on unit 0. The display node
// is hidden from the moment it is found and shown only inside the screen pass, so the model
// pass never draws it with the model's own material. A model without a "display" node leaves
// the node null and the screen pass is skipped (the model is drawn as the default scene
// draws it).
//
// Thread safety: none; engine thread (the GL thread).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace SB
{
class Camera;
class FBO;
class SceneNode;
class SceneRenderer;
class Shader;
} // namespace SB

class DefaultToolScene;

class ControllerScreen
{
public:
    static constexpr int32_t WIDTH = 150;
    static constexpr int32_t HEIGHT = 75;

    // One line of a redraw: the formatted text with the text engine's markup, its top-left
    // corner in pixels from the screen's top-left, the font style ("Small", "Regular"), the
    // UTF-8 flag and the colour (RGBA 0 to 255).
    struct Line
    {
        std::string text;
        glm::ivec2 position{0};
        std::string style;
        bool utf8 = true;
        glm::ivec4 colour{255, 255, 255, 255};
    };

    ControllerScreen();
    ~ControllerScreen();
    ControllerScreen(const ControllerScreen&) = delete;
    ControllerScreen& operator=(const ControllerScreen&) = delete;

    // Sets the size (150 x 75), builds the image's framebuffer and gets the screen shader.
    // REQUIRES: a current GL context with the entry points loaded (without one only the size
    // is set).
    void Configure();
    // The "display" node of the scene's loaded controller model, or null; a found node is
    // hidden from the model pass.
    void FindDisplayNode(DefaultToolScene& scene);
    // Starts a redraw: the previous lines are dropped.
    void BeginRedraw();
    void DrawLine(const std::string& text, glm::ivec2 position, const std::string& style, bool utf8,
                  glm::ivec4 colour = glm::ivec4(255, 255, 255, 255));
    // Ends the redraw: the lines are drawn into the image and stay until the next BeginRedraw.
    void EndRedraw();
    // The scene's own draw (model, highlight, renderer), then the screen pass.
    void Draw(DefaultToolScene& scene, SB::SceneRenderer& renderer, SB::Camera* camera);

    const std::vector<Line>& GetLines() const { return m_lines; }
    int32_t GetRedrawCount() const { return m_redraws; }
    SB::SceneNode* GetDisplayNode() const { return m_displayNode; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // The image (null before Configure or without a context).
    SB::FBO* GetFramebuffer() const { return m_framebuffer.get(); }
    SB::Shader* GetShader() const { return m_shader; }

private:
    void Render();
    void DrawScreenPass(SB::Camera& camera);

    std::vector<Line> m_lines;
    std::vector<Line> m_pending;
    std::unique_ptr<SB::FBO> m_framebuffer;
    SB::Shader* m_shader = nullptr;
    SB::SceneNode* m_displayNode = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_redraws = 0;
    bool m_redrawing = false;
};
