#pragma once
// ControllerScreen is the small text read-out (150 x 75 pixels) that several tool scenes show
// on the screen-shaped "display" node of the controller model: a count, a frame number, a
// length. The scene owns one as a member and calls, in its own slots: Configure (in the
// scene's Configure, after the base), FindDisplayNode (in Initialise, after the base loaded
// the model), BeginRedraw / DrawLine ... / EndRedraw (in Update, refilling the whole screen)
// and Draw (in the scene's Draw slot, in place of the base's).
//
// This is the least form: the lines of the last redraw are kept and answered (GetLines) as
// the full screen will render them, and Draw draws what the default scene draws; the image,
// its shader and the pass over the display node are filled in with the screen itself. A model
// without a "display" node leaves the node null and the screen pass is skipped.
//
// Thread safety: none; engine thread (the GL thread).

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace SB
{
class Camera;
class SceneNode;
class SceneRenderer;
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

    // Sets the size (150 x 75).
    void Configure();
    // The "display" node of the scene's loaded controller model, or null.
    void FindDisplayNode(DefaultToolScene& scene);
    // Starts a redraw: the previous lines are dropped.
    void BeginRedraw();
    void DrawLine(const std::string& text, glm::ivec2 position, const std::string& style, bool utf8,
                  glm::ivec4 colour = glm::ivec4(255, 255, 255, 255));
    // Ends the redraw; the lines stay until the next BeginRedraw.
    void EndRedraw();
    // The scene's own draw (model, highlight, renderer), then the screen pass.
    void Draw(DefaultToolScene& scene, SB::SceneRenderer& renderer, SB::Camera* camera);

    const std::vector<Line>& GetLines() const { return m_lines; }
    int32_t GetRedrawCount() const { return m_redraws; }
    SB::SceneNode* GetDisplayNode() const { return m_displayNode; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }

private:
    std::vector<Line> m_lines;
    std::vector<Line> m_pending;
    SB::SceneNode* m_displayNode = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_redraws = 0;
    bool m_redrawing = false;
};
