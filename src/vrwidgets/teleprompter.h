#pragma once
// Teleprompter is the floating board that shows the presenter a script of the user's
// teleprompter script library, word-wrapped in the chosen font size ("teleprompterFontSize",
// 0 "Large" to 5 "Smallest"; values outside are clamped), scrolling on its own at
// "scrollSpeed" units per second until the end of the text. The text is laid out by the GUI
// from "Teleprompter.xml" (the scroll window "ScrollingList" and the label
// "TeleprompterText") and rendered into a 600-pixel-wide frame buffer, 400 high, or in
// single-script mode ("SingleScript") as high as the whole text; the board is that texture
// as one quad, 4/3 wide and 1 high (400 pixels per unit), always turned to the head.
//
// The Core builds and Inits the one board; the application calls Update every frame and
// PreDrawGUI before the views. The podium's buttons and handle and the studio camera drive
// it. While the narration player plays, the board is neither updated nor drawn.
// Neighbours: the Core's script library, narration player, VR world transform and geometry
// renderer, each checked.
//
// Thread safety: none; the engine thread with the GL context current.

#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

class Core;

namespace SB
{
class FBO;
class GUIElement;
class Texture;
} // namespace SB

class Teleprompter
{
public:
    // Shown when the library holds no script.
    static constexpr const char* EMPTY_LIBRARY_TEXT =
        "To add a new script to the teleprompter, return to the 2D menu and click <b>File > Edit Scripts</b>.";
    static constexpr int BOARD_WIDTH = 600;
    static constexpr int BOARD_HEIGHT = 400;

    // Invisible, auto scroll off, scroll speed 0.2; no GL work.
    explicit Teleprompter(Core* core);
    // Saves "teleprompterPosition".
    ~Teleprompter();
    Teleprompter(const Teleprompter&) = delete;
    Teleprompter& operator=(const Teleprompter&) = delete;

    // Loads the layout, the frame buffer and the settings and shows the first script.
    // REQUIRES: a current GL context.
    void Init();
    void Update(float seconds);
    // Renders the board's text while visible.
    void PreDrawGUI();

    // The library's script names in order, each reduced to its stem.
    std::vector<std::string> GetScriptNames() const;
    const std::string& GetCurrentScriptName() const { return m_scriptName; }
    void SetScript(const std::string& name);
    // Shows a given text; the script name becomes empty.
    void SetText(const std::string& text);
    // Lays the shown script out again (after a font-size change); nothing for a plain text.
    void RefreshText();
    bool GetIsVisible() const { return m_visible; }
    void SetIsVisible(bool visible) { m_visible = visible; }
    bool GetAutoScroll() const { return m_autoScroll; }
    void ToggleAutoScroll() { m_autoScroll = !m_autoScroll; }
    bool GetSingleScript() const { return m_singleScript; }
    // Stores the mode; the next update shows the first script again.
    void SetSingleScript(bool single);
    const glm::vec3& GetPosition() const { return m_position; }
    void SetPosition(const glm::vec3& position) { m_position = position; }
    void SetScrollSpeed(float speed) { m_scrollSpeed = speed; }
    void ResetScroll()
    {
        m_scrollPosition = 0.0f;
        m_reachedEnd = false;
    }
    // Auto scroll has run to the end of a text longer than the board.
    bool IsScrolledToEnd() const { return m_reachedEnd; }
    float GetScrollPosition() const { return m_scrollPosition; }
    float GetMaximumScroll() const { return m_maximumScroll; }
    // The wrapped text the label shows, its style and the board's height in pixels.
    const std::string& GetShownText() const { return m_shownText; }
    int GetFontStyle() const { return m_fontStyle; }
    float GetBoardHeight() const { return m_boardHeight; }
    SB::FBO* GetFrameBuffer() const { return m_frameBuffer.get(); }
    // The board's corners this frame: lower left, lower right, upper left.
    void GetCorners(glm::vec3& lowerLeft, glm::vec3& lowerRight, glm::vec3& upperLeft) const;
    // The font style name of a "teleprompterFontSize" value, clamped to 0 to 5.
    static const char* FontStyleName(int size);

private:
    void LayOut(const std::string& text);

    Core* m_core;
    std::unique_ptr<SB::FBO> m_frameBuffer;
    int m_savedFramebuffer = 0;
    std::unique_ptr<SB::GUIElement> m_layout;
    std::string m_scriptName;
    std::shared_ptr<SB::Texture> m_boardTexture;
    glm::vec3 m_position{0.0f};
    float m_scrollSpeed = 0.2f;
    float m_scrollPosition = 0.0f;
    float m_maximumScroll = 0.0f;
    bool m_autoScroll = false;
    bool m_reachedEnd = false;
    bool m_visible = false;
    bool m_reload = false;
    bool m_singleScript = false;
    float m_boardHeight = float(BOARD_HEIGHT);
    // The laid-out text's height in pixels at the board's DPI.
    float m_contentHeight = 0.0f;
    std::string m_shownText;
    int m_fontStyle = 0;
};
