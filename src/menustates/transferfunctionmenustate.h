#pragma once
// TransferFunctionMenuState is the transfer-function editor (menu id 5,
// "TransferFunctionMenu.xml") of the current volume project: colour anchors on a gradient
// slider, opacity anchors placed and dragged on a histogram of the volume, a colour picker
// (hue slider and saturation/value field) for adding and editing colours, and pages of named
// presets kept in "transferFunctionPresets.json" (ProgramData; seeded from the resources'
// "transferFunctionDefaultPresets.json").
//
// Every edit goes to the project's TransferFunction, whose lookup raster the volume renderer
// uses; the menu redraws its gradient and histogram from that raster, stores the world-state
// key frame at the current time again and publishes the point lists to peers (on release of
// an opacity drag, on every colour move) and to a narration being recorded.
//
// Presets file: an object of presets; a preset is {"colors": [{"step", "color": [r, g, b]}],
// "opacity": [{"step", "value"}]}, numbers as JSON numbers or as texts. A point whose numbers
// do not read is skipped with a warning; a preset that is no object is skipped; a root that
// is no object lists nothing.
//
// The transfer function is locked while the pointer holds the histogram; the lock and the
// see-through mode are released when the menu leaves the stack (Exit), never later, so a menu
// popped together with the project (narration playback) never touches the deleted project.
// Elements taken out of the panel (replaced anchors and preset buttons) are deleted at the
// next Update, outside the event delivery that may have come from them.
//
// Thread safety: none; the engine thread only.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "menustates/menustate.h"

class TransferFunction;

namespace Json
{
class Value;
}

class TransferFunctionMenuState : public PanelMenuState
{
public:
    static constexpr int MENU_ID = 5;
    static constexpr int PRESETS_PER_PAGE = 6;
    static constexpr const char* PRESETS_FILE = "transferFunctionPresets.json";
    static constexpr const char* DEFAULT_PRESETS_FILE = "transferFunctionDefaultPresets.json";

    explicit TransferFunctionMenuState(MenuStateMachine* machine);
    ~TransferFunctionMenuState() override;

    void Build() override;
    // Unlocks the transfer function and leaves see-through mode.
    void Exit() override;
    void Update(float deltaSeconds) override;
    // Releases the templates and pops the state.
    void Close() override;
    bool IsMenuOpen() const override { return true; }
    int GetMenuId() const override { return MENU_ID; }
    const char* GetName() const override { return "TransferFunctionMenuState"; }

    // The colour of a hue in degrees (a full saturation and value).
    static glm::vec3 HueColor(float hue);
    // Reads presets from JSON text: the preset's points, skipping bad ones (logged). False
    // when the preset is not there or is no object.
    using ColorPoints = std::vector<std::pair<float, glm::vec3>>;
    using OpacityPoints = std::vector<std::pair<float, float>>;
    static bool ReadPreset(const Json::Value& presets, const std::string& name, ColorPoints& colors,
                           OpacityPoints& opacity);
    // The preset names of a presets value (none when it is no object), in byte order.
    static std::vector<std::string> PresetNames(const Json::Value& presets);

    TransferFunction* GetTransferFunction() const { return m_transferFunction; }
    bool IsRemoveOpacityMode() const { return m_removeOpacityMode; }
    int GetColorAnchorCount() const { return m_colorAnchorCount; }
    int GetPresetPage() const { return m_presetPage; }
    const std::string& GetCurrentPresetName() const { return m_currentPresetName; }
    glm::vec3 GetPickedColor() const { return m_pickedColor; }
    const std::array<glm::vec4, 256>& GetColorTable() const { return m_colorTable; }
    bool IsAwaitingHistogram() const { return m_awaitingHistogram; }
    // The names on the preset buttons shown, in order.
    std::vector<std::string> GetPresetButtons() const;
    size_t GetPendingDeletions() const { return m_detachedElements.size(); }
    // Redraws the gradient and the histogram uniforms; publishes when share (see above).
    void RefreshView(bool share);

protected:
    const char* GetSourceFile() const override { return "menustates/transferfunctionmenustate"; }

private:
    using Action = SB::BasicEvents::GUIAction;
    void BindHandlers();
    SB::GUIElement* Element(const std::string& name) const;
    void ApplyPreset(const std::string& name, bool fromDefaults);
    void SavePreset(const std::string& name);
    void RebuildColorAnchors();
    void AddColorAnchor(const glm::vec3& color, float position);
    void AddPresetButton(const std::string& name, float top);
    void ShowPresetPage(int page);
    void ShowColorMenu(bool show, bool editExisting);
    void ShowPresetMenu(bool show);
    void ShowPresetOptions(bool enable);
    void SetSeeThrough(bool on);
    void PickColorAt(const glm::vec2& point);
    void DragOpacity(glm::vec2 point, bool pressed);
    void OnDragHistogram(const Action& action);
    void OnDragColor(const Action& action);
    void OnRemoveColor();
    void UploadHistogram(const std::vector<glm::vec4>& bins);
    // Takes an element out of the panel at once (its name is free again); deleted at Update.
    void Detach(SB::GUIElement* element);
    void SetAnchorButtonsEnabled(bool enabled);

    std::unique_ptr<SB::GUIElement> m_anchorTemplate;
    std::unique_ptr<SB::GUIElement> m_presetButtonTemplate;
    TransferFunction* m_transferFunction = nullptr;
    bool m_removeOpacityMode = false;
    bool m_histogramPressed = false;
    bool m_awaitingHistogram = false;
    int m_editColorIndex = 0;
    int m_colorAnchorCount = 0;
    int m_presetPage = 0;
    glm::vec3 m_pickedColor{0.0f};
    // The presets file as read (null: none).
    std::unique_ptr<Json::Value> m_presets;
    std::string m_currentPresetName;
    std::array<glm::vec4, 256> m_colorTable{};
    // The raster rows and the white-gradient flag m_colorTable was made from, and the table's
    // version (unique across menus), so that a refresh with nothing changed neither converts
    // the table again nor uploads it again.
    std::vector<uint8_t> m_colorTableSource;
    // The two elements every refresh draws into, found once per panel (never detached).
    SB::GUIElement* m_histogram = nullptr;
    SB::GUIElement* m_colorSlider = nullptr;
    bool m_colorTableWhite = false;
    uint64_t m_colorTableVersion = 0;
    std::vector<std::unique_ptr<SB::GUIElement>> m_detachedElements;
};
