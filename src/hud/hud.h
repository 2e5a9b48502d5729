#pragma once
// HUD shows the user, in front of the eye and over everything, short messages and warnings
// (a timed message for some milliseconds, a warning with a red icon, a one-frame prompt its
// caller repeats each frame), a progress bar, a muted-microphone icon, a grab-to-move hint
// and a black fade. A small GUI panel from "HUDTemplate.xml" is rendered into the HUD's own
// framebuffer once per frame (PreDraw, before the views); Draw then queues that texture, the
// message label and the warning icon as depth-ignoring billboards of the Core's geometry
// renderer in every view. With nothing to show, PreDraw and Draw touch no GL state.
//
// Times come from a monotonic clock in milliseconds, which tests may replace (SetClock).
// The template's five named elements are looked up once; a missing one is logged and the
// operations that use it skip it.
//
// Thread safety: none. Engine thread only (GL context and GUI tree); the message operations
// render labels, so they too run on the engine thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

class Core;

namespace SB
{
class FBO;
class GUIElement;
class Texture;
using TexturePtr = std::shared_ptr<Texture>;
} // namespace SB

class HUD
{
public:
    static constexpr const char* TEMPLATE_FILE = "HUDTemplate.xml";
    static constexpr const char* WARNING_ICON = "warningIconRed.pvr";
    using Clock = std::function<int64_t()>;

    explicit HUD(Core* core);
    ~HUD();
    HUD(const HUD&) = delete;
    HUD& operator=(const HUD&) = delete;

    // Loads the template and stores the panel framebuffer's size and the DPI. The framebuffer
    // itself is made on first use (the first frame with something to show): a session that
    // shows nothing on the display never pays for a full-HD target.
    void LoadTemplate(glm::ivec2 size, glm::ivec2 dpi);

    void ShowMessage(const std::string& text, int32_t milliseconds);
    void ShowScaledMessage(const std::string& text, int32_t milliseconds, float scale);
    void ShowWarning(const std::string& text, int32_t milliseconds);
    // Shown by the next Draw only.
    void ShowFrameMessage(const std::string& text);
    void ShowProgressBar();
    void HideProgressBar();
    // Only while the bar is shown: the filled part becomes fraction x 100 percent.
    void SetProgress(float fraction);

    void PreDraw();
    void Draw();
    // A black square over the view with the opacity (narration fades).
    void DrawViewFrame(float alpha);

    // Milliseconds from the monotonic clock (or the injected one).
    int64_t Now() const;
    // Replaces the clock; the posting times restart from its present time.
    void SetClock(Clock clock);

    // The text of the last message and of the last warning posted, and the opacity of the
    // last view frame asked for (-1 before the first): what the user was shown, for the
    // narration fades and for tests.
    const std::string& GetLastMessageText() const { return m_lastMessageText; }
    const std::string& GetLastWarningText() const { return m_lastWarningText; }
    float GetLastViewFrameAlpha() const { return m_lastViewFrameAlpha; }

    bool IsWarningActive() const;
    bool IsMessageActive() const;
    bool IsFramePending() const { return m_frameMessage; }
    bool IsProgressVisible() const { return m_progressVisible; }
    // Whether anything is to be shown this frame.
    bool HasContent() const;
    const SB::TexturePtr& GetMessageTexture() const { return m_messageTexture; }
    glm::ivec2 GetMessageSize() const { return m_messageSize; }
    float GetMessageScale() const { return m_messageScale; }
    SB::GUIElement* GetPanel() const { return m_panel; }
    // The panel's framebuffer, made now when it was not yet; null before LoadTemplate.
    SB::FBO* GetPanelFramebuffer();

private:
    void MakeLabel(const std::string& text, const glm::vec4& background);
    bool IsMuted() const;
    bool HasGrabHint() const;
    static void SetVisible(SB::GUIElement* element, bool visible);

    std::unique_ptr<SB::FBO> m_framebuffer; // made by GetPanelFramebuffer
    glm::ivec2 m_framebufferSize{0, 0};     // from LoadTemplate; (0, 0) before it
    SB::GUIElement* m_panel = nullptr;
    SB::GUIElement* m_micOffIcon = nullptr;
    SB::GUIElement* m_grabToMove = nullptr;
    SB::GUIElement* m_progressBar = nullptr;
    SB::GUIElement* m_progressBarOverlay = nullptr;
    SB::GUIElement* m_progressValue = nullptr;
    SB::TexturePtr m_fadeTexture;
    SB::TexturePtr m_warningIcon;
    SB::TexturePtr m_messageTexture;
    glm::ivec2 m_messageSize{0, 0};
    Core* m_core;
    glm::ivec2 m_dpi{0, 0};
    Clock m_clock;
    int64_t m_warningStart = 0;
    int64_t m_messageStart = 0;
    int32_t m_warningDuration = 0;
    int32_t m_messageDuration = 0;
    bool m_progressVisible = false;
    bool m_frameMessage = false;
    float m_messageScale = 0.0005f;
    std::string m_lastMessageText;
    std::string m_lastWarningText;
    float m_lastViewFrameAlpha = -1.0f;
};
