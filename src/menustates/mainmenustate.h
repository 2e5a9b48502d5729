#pragma once
// MainMenuState is the VR project list (menu id 1): for the library folder the user is in
// (VolumeLibrary folders are texts whose elements are joined by "\"), its sub-folders and
// its projects as tiles, in a one-column list or a grid of thumbnails ("useProjectGridView"),
// folders first, names compared upper-cased byte by byte. It offers sorting in both
// directions, folder navigation, an alphabet bar that jumps to the first project of a letter
// and highlights the letter in view, lazily decoded thumbnails, a compare mode with two
// slots, the relocation of a project whose file moved (a file dialog through the dialog
// provider), and the buttons of the configuration and help menus. In exhibit mode only the
// projects whose notes hold an "exhibitModeKeywords" keyword are listed, and the
// configuration and help buttons do nothing.
//
// Opening: selecting a project pushes the empty-project state and, at depth three, opens the
// project file on the main project it created. While the multiplayer client is connected it
// only names the project to the room (and marks the card manager as restoring a shared
// card); while it records it names it and opens it.
//
// The list is rebuilt at the next Update after a change (never every frame). Thumbnails are
// decoded from Base64 on TaskManager workers; the completion (main thread) decodes the image
// and uploads it to the tile. A completion from an earlier rebuild, or arriving after the
// state was deleted, is dropped; bytes that are not an image keep the placeholder.
//
// Thread safety: the engine thread only, except DecodeThumbnail (any thread, own data only).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "menustates/menustate.h"

namespace SB
{
class ScrollWindow;
}

class MainMenuState : public PanelMenuState, public SB::EventReceiver<SB::BasicEvents::GUIHover>
{
public:
    static constexpr int MENU_ID = 1;
    static constexpr float LIST_ROW_STEP = 85.0f;
    static constexpr float GRID_FIRST_ROW = 50.0f;
    static constexpr float GRID_TILE = 200.0f;

    struct ListItem
    {
        enum Kind : uint32_t
        {
            ITEM_DENSE_PROJECT = 1,
            ITEM_SPARSE_PROJECT = 2,
            ITEM_FOLDER = 3,
            ITEM_SYNCED_FOLDER = 4,
        };
        Kind kind = ITEM_DENSE_PROJECT;
        // Borrowed from the library's entries (or the rebuild's folder names), which outlive the
        // rebuild that sorts these: a library of large thumbnails is not copied on every rebuild.
        const std::string* name = nullptr;
        const std::string* path = nullptr;
        const std::string* thumbnail = nullptr; // a project's encoded picture, empty when none
        bool IsFolder() const { return kind == ITEM_FOLDER || kind == ITEM_SYNCED_FOLDER; }
    };
    // The grid for a view width in points: columns, step between tiles, first row top.
    struct GridLayout
    {
        int columns = 1;
        float step = GRID_TILE;
    };

    explicit MainMenuState(MenuStateMachine* machine);
    ~MainMenuState() override;

    void Build() override;
    void Exit() override;
    void Update(float deltaSeconds) override;
    void Close() override { CloseByPopping(); }
    bool IsMenuOpen() const override { return true; }
    int GetMenuId() const override { return MENU_ID; }
    const char* GetName() const override { return "MainMenuState"; }

    void OnHover(const SB::BasicEvents::GUIHover& hover);
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIHover& hover) override { OnHover(hover); }
    using PanelMenuState::EventReceiver_OnEvent;

    // The operations behind the actions (public for the host and tests, as a click would).
    void OnProjectSelected(const std::string& name);
    void EnterFolder(const std::string& name);
    void GoToParentFolder();
    void RelocateProject(const std::string& name);
    void ToggleCompareMode();
    void OpenComparison();
    void JumpToLetter(const std::string& letter);
    // Rebuilds the list now (Update does it when the list is dirty).
    void RebuildList();
    // The key whose section is in view; repaints the alphabet labels.
    std::string HighlightCurrentLetter();

    // Ordering of two items: folders first, then names upper-cased, compared as bytes.
    static bool CompareItems(const ListItem& a, const ListItem& b, bool descending);
    // The alphabet key of a project name: "#" for a digit, the upper-cased ASCII character,
    // or "" (no key) for a byte above 127 or an empty name.
    static std::string LetterKey(const std::string& name);
    // Columns and step of the grid for a view width in points.
    static GridLayout ComputeGrid(float viewWidthPoints);
    // A folder text with an element appended ("\" between, as the library writes them).
    static std::string JoinFolder(const std::string& folder, const std::string& name);
    // The parent of a folder text ("" for a top folder).
    static std::string ParentFolder(const std::string& folder);
    // Base64 text to bytes (the work of a thumbnail task; any thread).
    static std::string DecodeThumbnail(const std::string& base64);

    const std::string& GetCurrentFolder() const { return m_currentFolder; }
    const std::map<std::string, float>& GetLetterOffsets() const { return m_letterOffsets; }
    bool IsListDirty() const { return m_isListDirty; }
    bool IsCompareMode() const { return m_isCompareMode; }
    bool IsSortDescending() const { return m_sortDescending != 0; }
    const std::string& GetFirstProject() const { return m_firstProject; }
    const std::string& GetSecondProject() const { return m_secondProject; }
    // The tile button of an item name (null when none).
    SB::GUIElement* FindTile(const std::string& name) const;
    // The item names of the tiles in list order (their buttons' arguments).
    std::vector<std::string> GetTileNames() const;
    SB::ScrollWindow* GetScrollList() const;
    // Thumbnail tasks queued and applied (uploaded) since construction.
    int GetThumbnailsApplied() const { return m_thumbnailsApplied; }

protected:
    const char* GetSourceFile() const override { return "menustates/mainmenustate"; }

private:
    void BindHandlers();
    void PlaceFilterCheckBox();
    void SetCurrentFolder(const std::string& folder);
    void OpenOne(const std::string& name);
    void MarkCompareSlot(const std::string& name);
    // Puts name into a compare slot (or exchanges the slots when name is the other one's and
    // this slot is due); false when the click does not concern this slot.
    bool FillSlot(std::string& slot, const std::string& other, bool& slotNext, bool& otherNext, const std::string& name);
    void ClearMark(const std::string& name);
    void SwapSlots();
    bool IsExhibitMode() const;
    // The menu display's first surface in GUI points (the scroll extent's unit); zero without
    // a display.
    glm::vec2 ViewSizePoints();
    void QueueThumbnail(SB::GUIElement* thumbnail, const std::string& base64);
    void ApplyThumbnail(SB::GUIElement* thumbnail, uint64_t generation, const std::string& bytes);

    std::string m_currentFolder;
    int m_sortDescending = 0;
    bool m_isListDirty = false;
    bool m_isCompareMode = false;
    bool m_fillFirstSlotNext = false;
    bool m_fillSecondSlotNext = false;
    std::map<std::string, float> m_letterOffsets;
    float m_lastSurfaceWidth = -1.0f;
    std::unique_ptr<SB::GUIElement> m_itemTemplate;
    std::unique_ptr<SB::GUIElement> m_letterTemplate;
    std::unique_ptr<SB::GUIElement> m_closeTemplate;
    std::string m_firstProject;
    std::string m_secondProject;
    // The alphabet buttons of the last rebuild (owned by "Content"); replaced by each rebuild.
    std::vector<SB::GUIElement*> m_letterButtons;
    // Rebuild generation and the token that thumbnail completions check before touching a tile.
    uint64_t m_generation = 0;
    std::shared_ptr<MainMenuState*> m_alive;
    int m_thumbnailsApplied = 0;
};
