#pragma once
// Tablet is the hand-held analysis panel of the VR room (Core::GetTablet): a model the user
// grabs like any object, whose "Screen" node shows the panel "TabletMenu.xml" rendered into the
// tablet's own frame buffer. Three tabs:
//   Histogram       the current volume's intensity histogram, each channel's average intensity
//                   and the porosity;
//   Colocalization  two channel choices and the two colocalisation percentages;
//   Whiteboard      a surface painted with the controller pointer, shared with the room
//                   (strokes travel as world-state items while connected) and mirrored on the
//                   room's television.
//
// Callers: the Core builds it and calls Init(780 x 520, 72 DPI); the application calls Update
// every frame, PreDrawGUI in its GUI pass and NonGUIDraw in the scene pass; the volume
// projects feed the results (and compute them only while the tablet is visible and shows the
// matching tab: GetIsVisible, GetActiveTab); the volume action menu shows and places it; the
// controller pointer hit-tests it (Intersect) and delivers the trigger (OnPointerPress, Move,
// Release) when the tablet is nearer than the virtual display. GUI actions arrive through the
// Core's event manager. Without a core (or before Init) only the result texts are kept.
//
// Whiteboard painting: a compute pass ("Whiteboard.cs", image unit 0, RGBA8) colours the texels
// within the stroke radius of the segment; a clear pass paints the whole surface white.
// Strokes are joined: each segment starts where the last one of the same press ended.
//
// Thread safety: none; engine thread, with the OpenGL context current for everything but the
// result setters.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "virtualdisplay/menuviewintersection.h"

class Core;
class InteractiveBox;
class Raster;
struct WhiteboardStroke;

namespace SB
{
class FBO;
class GUIElement;
class SceneNode;
class SceneRenderer;
class Shader;
class SpriteQuad;
class Texture;
using TexturePtr = std::shared_ptr<Texture>;
namespace VR
{
class IController;
using IControllerPtr = std::shared_ptr<IController>;
} // namespace VR
} // namespace SB

// The tablet reports a controller ray's hit as the virtual display does (MenuViewIntersection):
// distance along the ray (0: no hit), the position in the view from (-1, -1) to (1, 1), the
// view and the pointer (0 right hand, 1 left hand).
class Tablet : public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    enum Tab
    {
        TAB_HISTOGRAM = 0,
        TAB_COLOCALIZATION = 1,
        TAB_WHITEBOARD = 2,
    };
    static constexpr const char* MODEL_FILE = "models/Tablet/Tablet.bdae";
    static constexpr const char* PANEL_FILE = "TabletMenu.xml";
    static constexpr float TAB_BAR_PIXELS = 75.0f;
    static constexpr float WHITEBOARD_COVERAGE = 0.4725f;
    static constexpr int TABLET_VIEW = 9;

    // core is not owned; may be null (then only the result texts are kept).
    explicit Tablet(Core* core = nullptr);
    ~Tablet() override;
    Tablet(const Tablet&) = delete;
    Tablet& operator=(const Tablet&) = delete;

    // Loads the model and panel, builds the frame buffer and the whiteboard, registers for GUI
    // actions and shows the histogram tab. REQUIRES: a current context.
    void Init(const glm::ivec2& size, const glm::ivec2& dpi);
    // Lays out the panel, enables the grab box while visible and, on the whiteboard tab, paints
    // the shared strokes (while connected) and mirrors the whiteboard on the room's screen.
    void Update(double seconds);
    // Renders the panel and the cursors into the frame buffer and puts it on the model.
    void PreDrawGUI();
    void NonGUIDraw();

    // Invisible after construction.
    void SetIsVisible(bool visible) { m_visible = visible; }
    bool GetIsVisible() const { return m_visible; }
    int GetActiveTab() const { return m_activeTab; }
    int GetCurrentTab() const { return m_activeTab; }
    const std::string& GetCurrentTabName() const { return m_currentTab; }
    // Places the grab box (uniform scale, rotation and position from the matrix).
    void SetTransform(const glm::mat4& transform);
    std::shared_ptr<InteractiveBox> GetGrabBox() const { return m_grabBox; }

    // The controller's ray against the screen rectangle.
    MenuViewIntersection Intersect(const SB::VR::IControllerPtr& controller) const;
    void OnPointerPress(const MenuViewIntersection& hit);
    void OnPointerMove(const MenuViewIntersection& hit);
    void OnPointerRelease(const MenuViewIntersection& hit);

    // The histogram picture: one vec4 per bin (a component per channel) drawn in the channel
    // colours (column i of colorMatrix is channel i's colour).
    void SetHistogramContent(const std::vector<glm::vec4>& bins, const glm::mat4& colorMatrix);
    // Text i shows a square in channel i's colour and the first six characters of the
    // average; a negative or NaN average (an absent channel) leaves the text empty.
    void SetIntensityTexts(const glm::vec4& averages, const glm::mat4& colorMatrix);
    // "POROSITY" and the porosity in percent (five characters); NaN shows no number.
    void SetPorosityText(float porosity);
    // The share of the first and of the second channel's volume that overlaps the other.
    void SetColocalizationResults(const glm::vec2& fractions);

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    // Shows the tab of that name ("Histogram", "Colocalization", any other: the whiteboard).
    void SelectTab(const std::string& name);
    // Shows every tab inactive.
    void ResetTabs();
    void ClearWhiteboard();
    // Draws the cursors of this frame's pointer moves and forgets them.
    void DrawPointers();

    // The texts as the panel shows them, and how often each result was set.
    const std::vector<glm::vec4>& GetHistogramBins() const { return m_histogramBins; }
    const glm::mat4& GetHistogramColors() const { return m_histogramColors; }
    const std::array<std::string, 4>& GetIntensityTexts() const { return m_intensityTexts; }
    const std::string& GetPorosityText() const { return m_porosityText; }
    const std::array<std::string, 2>& GetColocalizationTexts() const { return m_colocTexts; }
    int GetHistogramUpdateCount() const { return m_histogramUpdates; }
    int GetColocalizationUpdateCount() const { return m_colocUpdates; }

    SB::GUIElement* GetPanel() const { return m_panel; }
    SB::FBO* GetFrameBuffer() const { return m_frameBuffer; }
    SB::SceneNode* GetModel() const { return m_model.get(); }
    const SB::TexturePtr& GetWhiteboardTexture() const { return m_whiteboardTexture; }
    // The whiteboard as last read back (RGBA8, rows from the top).
    const Raster& GetWhiteboardRaster() const { return *m_whiteboardRaster; }
    glm::vec2 GetPointerPosition(int pointer) const { return m_pointerPosition[pointer]; }
    glm::ivec2 GetLastStrokePoint() const { return m_lastStrokePoint; }
    // The whiteboard texel a normalised panel position maps to.
    glm::ivec2 StrokeTexel(const glm::vec2& normalized) const;

private:
    void SetLabelText(const std::string& name, const std::string& text, bool utf8);
    void SetElementColor(SB::GUIElement* element, const char* colorVariable);
    void PaintSegment(const WhiteboardStroke& stroke);
    void RunWhiteboardPass(bool clear);
    void ReadBackWhiteboard();
    int ClientState() const;

    SB::EventManager* m_events = nullptr;
    Core* m_core;
    SB::FBO* m_frameBuffer = nullptr;
    std::unique_ptr<SB::SceneNode> m_model;
    std::unique_ptr<SB::SceneRenderer> m_sceneRenderer;
    SB::GUIElement* m_panel = nullptr;
    glm::vec2 m_pointerPosition[2] = {glm::vec2(-1.0f), glm::vec2(-1.0f)};
    std::shared_ptr<InteractiveBox> m_grabBox;
    std::string m_currentTab = "Histogram";
    glm::ivec2 m_dpi{72, 72};
    int m_activeTab = TAB_HISTOGRAM;
    bool m_visible = false;
    int m_pressedPointer = -1;
    glm::ivec2 m_lastStrokePoint{2147483647, 2147483647};
    std::unique_ptr<Raster> m_whiteboardRaster;
    SB::Shader* m_whiteboardProgram = nullptr;
    SB::Shader* m_spriteProgram = nullptr;
    std::unique_ptr<SB::SpriteQuad> m_spriteQuad;
    SB::TexturePtr m_laserTexture;
    SB::TexturePtr m_whiteboardTexture;
    glm::ivec2 m_whiteboardSize{0};
    // The uniforms of the last painted segment (a clear keeps them).
    glm::ivec2 m_segmentStart{0}, m_segmentEnd{0};
    glm::ivec4 m_segmentColour{0};
    float m_segmentRadius = 1.0f;

    std::vector<glm::vec4> m_histogramBins;
    glm::mat4 m_histogramColors{1.0f};
    std::array<std::string, 4> m_intensityTexts;
    std::string m_porosityText;
    std::array<std::string, 2> m_colocTexts;
    int m_histogramUpdates = 0;
    int m_colocUpdates = 0;
};
