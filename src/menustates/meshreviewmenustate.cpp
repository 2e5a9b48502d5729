/*
 * Shows the project's meshes as a sorted, clickable list and tells the MeshSet which one is under
 * review. Build takes the mesh map and fills the handler table; the sort, update and selection
 * handlers change state and set m_isListDirty, and the next Update turns that into a single
 * RebuildList. Rows are deleted and cloned afresh from the template at each rebuild, so no code
 * may keep a pointer to a row. Build has to run first, since it loads the panel, the template and
 * the handlers.
 */
#include "menustates/meshreviewmenustate.h"

#include <algorithm>

#include "core/core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/meshset.h"
#include "menustates/menuelements.h"
#include "menustates/menustatemachine.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texturemanager.h"

using namespace MenuElements;

namespace
{

constexpr int ROW_STYLE = 1;
constexpr int HEADER_STYLE = 3;

// A null element, or one that is no Label, fails the cast and is skipped, so a panel without this
// header needs no check at the call.
void StyleHeader(SB::GUIElement* element, const std::string& text, const glm::ivec4& colour)
{
    if (auto* label = dynamic_cast<SB::Label*>(element))
    {
        label->m_text = text;
        label->m_fontStyle = HEADER_STYLE;
        label->m_colour = colour;
    }
}

} // namespace

MeshReviewMenuState::MeshReviewMenuState(MenuStateMachine* machine)
    : PanelMenuState(machine), m_nameFontStyle(TextEngine::GetInstance().GetFontStyle("Large"))
{
}

MeshReviewMenuState::~MeshReviewMenuState()
{
    // The handlers capture this, so they go before the data they use.
    m_eventHandlers.clear();
    m_meshes.clear();
    m_meshSet.reset();
}

void MeshReviewMenuState::Build()
{
    LoadPanel("MeshReviewMenu.xml");
    // Without a project only the panel is loaded: no handlers, no row template, and the dirty flag
    // stays false, so Update has nothing to do.
    VoxelProject* project = GetCurrentProject();
    if (project == nullptr)
        return;
    // Shared ownership keeps the set alive for SelectMesh and the return handler, even if the
    // project lets go of it.
    m_meshSet = project->GetMeshSetPtr();
    if (MeshManager* manager = project->GetMeshManager())
        m_meshes = manager->GetMeshMap();
    // Nothing is listed here; the flag makes the first Update fill the list.
    m_isListDirty = true;
    m_rowTemplate.reset(GUILoader::GetInstance().LoadDOC("MeshReviewButtonTemplate.xml"));
    m_sortDescending = 0;
    m_sortKey = 0;
    m_eventHandlers.clear();
    using Action = SB::BasicEvents::GUIAction;
    m_eventHandlers["meshReview_update"] = [this](const Action&) { m_isListDirty = true; };
    m_eventHandlers["mesh_action"] = [this](const Action& a) { SelectMesh(a.argument); };
    // A click on the column already sorted by flips the direction, a click on the other one starts
    // ascending. From the state set above (key 0, ascending), sort_name gives names descending,
    // sort_type then statuses ascending, and sort_name again names ascending.
    m_eventHandlers["sort_name"] = [this](const Action&) {
        if (m_sortKey != 0)
        {
            m_sortKey = 0;
            m_sortDescending = 0;
        }
        else
            m_sortDescending = !m_sortDescending;
        m_isListDirty = true;
    };
    m_eventHandlers["sort_type"] = [this](const Action&) {
        if (m_sortKey == 1)
            m_sortDescending = !m_sortDescending;
        else
        {
            m_sortKey = 1;
            m_sortDescending = 0;
        }
        m_isListDirty = true;
    };
    m_eventHandlers["meshReview_return"] = [this](const Action&) {
        if (m_meshSet != nullptr)
            m_meshSet->SetReviewMode(false);
        m_menuStateMachine->PopState();
    };
}

// Several events between two updates cost one rebuild, because they only raise the same flag.
void MeshReviewMenuState::Update(float deltaSeconds)
{
    (void)deltaSeconds;
    if (!m_isListDirty)
        return;
    RebuildList();
    m_isListDirty = false;
}

void MeshReviewMenuState::Close()
{
    m_menuStateMachine->PopState();
    m_menuStateMachine->PopState();
}

// The texts are also the sort key of the status column, so ascending order there is "Bad", "Good",
// "Unreviewed"; changing a text can change the order.
const char* MeshReviewMenuState::StatusText(int32_t grade)
{
    switch (grade)
    {
    case 1:
        return "Good";
    case 2:
        return "Bad";
    default:
        // 0, and any value a damaged store may hold.
        return "Unreviewed";
    }
}

// Two limits are at work: a name up to 540 wide is returned whole, a wider one is cut from the end
// until it measures below 510, which leaves 30 for the ellipsis. A name of 545 thus loses at least
// 35 before "…" is added.
std::string MeshReviewMenuState::ShortenName(const std::string& name) const
{
    TextEngine& text = TextEngine::GetInstance();
    const auto width = [&](const std::string& s) { return text.MeasureText(s, glm::ivec4(255), m_nameFontStyle).x; };
    if (width(name) <= 540)
        return name;
    std::string cut = name;
    do
        cut.pop_back();
    while (!cut.empty() && width(cut) >= 510);
    return cut + "\u2026";
}

void MeshReviewMenuState::RebuildList()
{
    auto* list = FindAs<SB::ScrollWindow>(m_panel.get(), "ScrollList");
    if (list == nullptr || m_rowTemplate == nullptr)
        return;
    // Detached while the old rows still exist, so that they are out of event delivery before they
    // are deleted.
    list->DetachEvents();
    list->DeleteChildren();
    m_rows.clear();
    int reviewed = 0;
    for (const auto& [key, record] : m_meshes)
    {
        // A null record still gets a row: it shows the map key as its name and counts as not
        // reviewed.
        const int32_t grade = record != nullptr ? record->grade : 0;
        m_rows.push_back({record != nullptr ? record->name : key, StatusText(grade)});
        reviewed += grade != 0 ? 1 : 0;
    }
    SetLabel(Find(m_panel.get(), "ProgressLabel"),
             "Progress Reviewed: " + std::to_string(reviewed) + " / " + std::to_string(m_rows.size()));
    // Descending order swaps the operands instead of negating the result. A negated comparison
    // would call two equal entries less than each other, which std::sort does not allow.
    const bool descending = m_sortDescending != 0;
    if (m_sortKey == 0)
        std::sort(m_rows.begin(), m_rows.end(), [descending](const RowEntry& a, const RowEntry& b) {
            return descending ? NameLess(b.name, a.name) : NameLess(a.name, b.name);
        });
    else
        std::sort(m_rows.begin(), m_rows.end(), [descending](const RowEntry& a, const RowEntry& b) {
            return descending ? b.status < a.status : a.status < b.status;
        });
    SB::Shader* iconProgram = ProgramOf(Find(m_rowTemplate.get(), "icon1"));
    const SB::TexturePtr icon = SB::TextureManager::GetInstance().GetTexture("someMeshIcon.pvr", false);
    // Running top of the next row: three rows sit at 0, 60 and 120, and the final 180 becomes the
    // scroll length below.
    float y = 0.0f;
    for (const RowEntry& row : m_rows)
    {
        SB::GUIElement* clone = m_rowTemplate->Clone();
        SetOwnMaterial(Find(clone, "icon1"), iconProgram, icon);
        SetAnchors(clone, {{SB::AK_LEFT, SB::AU_ABS, 0.0f},
                           {SB::AK_TOP, SB::AU_PT, y},
                           {SB::AK_RIGHT, SB::AU_ABS, 0.0f},
                           {SB::AK_HEIGHT, SB::AU_ABS, 0.15f}});
        SetLabel(Find(clone, "ButtonLabel"), ShortenName(row.name), ROW_STYLE);
        SetLabel(Find(clone, "ButtonStatusLabel"), row.status, ROW_STYLE);
        SB::GUIElement* button = Find(clone, "Button");
        // The action carries the full name, not the shortened label, because SelectMesh looks the
        // mesh up by it.
        SetAction(button, "mesh_action", row.name);
        VoxelProject* project = GetCurrentProject();
        const std::shared_ptr<MeshSet> meshes = project != nullptr ? project->GetMeshSetPtr() : nullptr;
        const std::shared_ptr<MeshTagRecord> current = meshes != nullptr ? meshes->GetCurrentReviewMesh() : nullptr;
        if (current != nullptr && current->name == row.name)
            SetColorVariable(button, "Accent");
        list->AddChild(clone);
        y += ROW_STEP;
    }
    const glm::ivec4 active(255, 255, 255, 255);
    const glm::ivec4 inactive(150, 150, 150, 200);
    const std::string arrow = m_sortDescending == 0 ? "\u25B2" : "\u25BC";
    StyleHeader(Find(m_panel.get(), "TextName"), std::string("<b>Name</b> ") + (m_sortKey == 0 ? arrow : ""),
                m_sortKey == 0 ? active : inactive);
    StyleHeader(Find(m_panel.get(), "TextType"), std::string("<b>Status</b> ") + (m_sortKey == 1 ? arrow : ""),
                m_sortKey == 1 ? active : inactive);
    list->SetInternalLength(y);
    list->SetPageSize(ROW_STEP);
    // The rows are new elements, so the panel is attached again once they are all in place; a
    // paused menu stays detached.
    if (SB::EventManager* events = GetEventManager(); events != nullptr && !m_paused)
        m_panel->AttachEvents(events, MenuStateMachine::CHANNEL_MENU);
}

// Looks the name up in the main project's present mesh map, not in the copy taken by Build, so a
// mesh that has gone since then is ignored and the current one stays.
void MeshReviewMenuState::SelectMesh(const std::string& name)
{
    Core* core = GetCore();
    BaseProject* main = core != nullptr ? core->GetProject() : nullptr;
    if (main == nullptr || main->GetMeshManager() == nullptr || m_meshSet == nullptr)
        return;
    // Held by value, so the iterator stays valid while the record is passed on.
    const auto meshes = main->GetMeshManager()->GetMeshMap();
    const auto found = meshes.find(name);
    if (found == meshes.end())
        return;
    m_meshSet->SetCurrentReviewMesh(found->second);
    m_isListDirty = true;
}
