#pragma once
// MeshReviewMenuState (menu id 0, "MeshReviewMenu.xml") lists the surface meshes of the
// current project with their review status ("Unreviewed", "Good", "Bad"), sortable by name
// or status in both directions, with the progress "Progress Reviewed: N / M", marks the mesh
// under review ("Accent") and lets the user pick another one ("mesh_action"). The reviewing
// itself belongs to the project's MeshSet. The listed meshes are those of the mesh manager
// when the menu was built; their statuses are read anew at every rebuild. A status outside
// 0 to 2 (a damaged store) shows "Unreviewed".
//
// Close pops this menu and the one that opened it; "meshReview_return" leaves the review
// mode and pops only this menu.
//
// Thread safety: none; the engine thread only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "menustates/menustate.h"

class MeshSet;
struct MeshTagRecord;

class MeshReviewMenuState : public PanelMenuState
{
public:
    static constexpr int MENU_ID = 0;
    static constexpr float ROW_STEP = 60.0f;
    struct RowEntry
    {
        std::string name;
        std::string status;
    };

    explicit MeshReviewMenuState(MenuStateMachine* machine);
    ~MeshReviewMenuState() override;

    void Build() override;
    void Update(float deltaSeconds) override;
    // Pops this menu and the one below it.
    void Close() override;
    bool IsMenuOpen() const override { return true; }
    int GetMenuId() const override { return MENU_ID; }
    const char* GetName() const override { return "MeshReviewMenuState"; }

    void RebuildList();
    void SelectMesh(const std::string& name);
    // The name as it fits a row: cut (with "…") when it measures more than 540 in "Large".
    std::string ShortenName(const std::string& name) const;
    static const char* StatusText(int32_t grade);
    // The rows of the last rebuild, in shown order.
    const std::vector<RowEntry>& GetRows() const { return m_rows; }
    bool IsListDirty() const { return m_isListDirty; }

protected:
    const char* GetSourceFile() const override { return "menustates/meshreviewmenustate"; }

private:
    bool m_isListDirty = false;
    int m_nameFontStyle = -1;
    int m_sortDescending = 0;
    int m_sortKey = 0;
    std::shared_ptr<MeshSet> m_meshSet;
    std::map<std::string, std::shared_ptr<MeshTagRecord>> m_meshes;
    std::unique_ptr<SB::GUIElement> m_rowTemplate;
    std::vector<RowEntry> m_rows;
};
