#pragma once
// ConfirmationPrompt is the small question that tools put in front of the user's eyes in VR
// (Core::GetConfirmationPrompt): two or three spherical buttons side by side, each with an
// icon and a text label below it, one callback per button. Only one question is open at a
// time; a new Show replaces it.
//
// Calling order of a tool: bind the callbacks of the options it shows, optionally set icons
// (the third icon whenever a third option is wanted), set the texts, then Show(false) for the
// default check mark and X or Show(true) to keep the icons just set. An option fires when the
// controller button pressed on it is released (the sphere's release action): its callback
// runs, the prompt closes and the third icon is cleared, so the next question offers two
// options unless SetThirdIcon is called again. An option whose callback was never bound just
// closes the prompt. Texts, icons and callbacks stay between questions.
//
// Layout (Update, once per frame, while open): 0.4 in front of the eyes and 0.125 below
// them; options 1 and 2 at 0.1 (three options: 0.12) to either side along the eye's x axis,
// option 1 on the positive side, option 3 in the middle. Hovered buttons are drawn 1.2 times
// larger, in green (1), red (2) or amber (3).
//
// Thread safety: none; engine thread, with the OpenGL context current.

#include <functional>
#include <memory>
#include <string>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

class Core;
class StaticInteractivePoint;

namespace SB
{
class Texture;
using TexturePtr = std::shared_ptr<Texture>;
} // namespace SB

class ConfirmationPrompt
{
public:
    static constexpr float BUTTON_RADIUS = 0.05f;

    // Registers the three buttons in the object scene's "Default" layer and loads the default
    // icons. core is not owned; may be null (nothing registered or drawn).
    explicit ConfirmationPrompt(Core* core);
    ~ConfirmationPrompt();
    ConfirmationPrompt(const ConfirmationPrompt&) = delete;
    ConfirmationPrompt& operator=(const ConfirmationPrompt&) = delete;

    // Store the text and render its label.
    void SetFirstText(const std::string& text);
    void SetSecondText(const std::string& text);
    void SetThirdText(const std::string& text);
    void SetFirstIcon(const SB::TexturePtr& icon) { m_icons[0] = icon; }
    void SetSecondIcon(const SB::TexturePtr& icon) { m_icons[1] = icon; }
    void SetThirdIcon(const SB::TexturePtr& icon) { m_icons[2] = icon; }
    // Install the option's callback, replacing the previous one.
    void BindFirstButton(std::function<void()> callback) { Bind(0, std::move(callback)); }
    void BindSecondButton(std::function<void()> callback) { Bind(1, std::move(callback)); }
    void BindThirdButton(std::function<void()> callback) { Bind(2, std::move(callback)); }
    // Opens the question; three options when the third icon is set. Unless keepIcons, options
    // 1 and 2 show the check mark and the X.
    void Show(bool keepIcons);
    // Once per frame: enables, places and draws the buttons.
    void Update();

    bool GetIsOpen() const { return m_open; }
    // Clears the open flag: the question is put away without an answer (a tool may open it
    // again with Show).
    void Close() { m_open = false; }
    bool GetHasThreeOptions() const { return m_threeOptions; }
    // Option index 0 to 2.
    const SB::TexturePtr& GetIcon(int option) const { return m_icons[option]; }
    StaticInteractivePoint& GetButton(int option) const { return *m_buttons[option]; }
    const std::string& GetText(int option) const { return m_texts[option]; }
    glm::ivec2 GetLabelSize(int option) const { return m_labelSizes[option]; }

private:
    void Bind(int option, std::function<void()> callback);
    void SetText(int option, const std::string& text);
    void DrawOption(int option, const glm::vec3& point, const glm::vec3& hoverColour);

    Core* m_core;
    bool m_open = false;
    bool m_threeOptions = false;
    std::shared_ptr<StaticInteractivePoint> m_buttons[3];
    SB::TexturePtr m_checkMark;
    SB::TexturePtr m_cross;
    SB::TexturePtr m_icons[3];
    std::string m_texts[3];
    SB::TexturePtr m_labels[3];
    glm::ivec2 m_labelSizes[3]{glm::ivec2(0), glm::ivec2(0), glm::ivec2(0)};
};
