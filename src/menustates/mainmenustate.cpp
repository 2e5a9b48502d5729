/*
 * Shows the library's folders and projects as tiles in a list or a grid, and opens the chosen
 * project, or two of them for comparison. Handlers that change what is listed raise m_isListDirty;
 * the next Update runs RebuildList, which filters, sorts and clones the tiles and records in
 * m_letterOffsets where each initial starts, for the alphabet bar to scroll by. Thumbnails are
 * decoded in tasks and applied later, guarded by m_alive and m_generation because a rebuild
 * deletes the tiles. Build has to come before Update and the handlers, since it loads the panel
 * and the templates.
 */
#include "menustates/mainmenustate.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string_view>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/libraryfiles.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/voxels/raster.h"
#include "misc/base64.h"
#include "menustates/menuelements.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/materiallibrary.h"
#include "sbframework/sbscene/sbmaterial.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "splashscreen/filedialog.h"
#include "taskmanager/taskmanager.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/screensaver.h"

using namespace MenuElements;

namespace
{

constexpr int VOICE_MAIN_MENU = 1;
constexpr const char* PLACEHOLDER_PROJECT = "defaultProjectThumbnail.pvr";
constexpr const char* PLACEHOLDER_FOLDER = "folderClosed.pvr";
constexpr const char* PLACEHOLDER_SYNCED = "folderClosedSynced.pvr";
constexpr const char* EXCLUDED_PROJECT = "MouseLight.lvg";

// The elements of a folder text: split at "\" (the library's separator), empty ones dropped.
std::vector<std::string> FolderElements(const std::string& folder)
{
    std::vector<std::string> elements;
    std::string element;
    for (char c : folder)
    {
        if (c == '\\')
        {
            // Dropping empty elements makes "A\B", "\A\B" and "A\\B\" compare equal, which
            // RebuildList relies on when it matches folders. A "/" does not split.
            if (!element.empty())
                elements.push_back(element);
            element.clear();
        }
        else
            element += c;
    }
    if (!element.empty())
        elements.push_back(element);
    return elements;
}


// A tile's button (named after its item by the rebuild): the first Button child.
SB::Button* TileButton(SB::GUIElement* tile)
{
    for (SB::GUIElement* child : tile->GetChildren())
        if (auto* button = dynamic_cast<SB::Button*>(child))
            return button;
    return nullptr;
}

std::string LetterMarkup(const std::string& key, bool current)
{
    return std::string(current ? "<c#ffffffff>" : "<c#444444ff>") + key + "</c>";
}

} // namespace

// m_alive holds this state's address. Thumbnail tasks keep a weak_ptr to it, so a completion can
// find out whether the state still exists before it uses the address.
MainMenuState::MainMenuState(MenuStateMachine* machine)
    : PanelMenuState(machine), m_alive(std::make_shared<MainMenuState*>(this))
{
}

MainMenuState::~MainMenuState()
{
    // Completions still queued see the token expire and leave the deleted tiles alone.
    m_alive.reset();
    m_eventHandlers.clear();
    m_letterOffsets.clear();
    m_currentFolder.clear();
}

// Builds no tiles itself: it raises m_isListDirty and the first Update fills the list. The panel
// must be loaded first, because the calls below look their elements up in it. The voice state
// pushed here is popped by Exit.
void MainMenuState::Build()
{
    LoadPanel("MainMenu.xml");
    if (SB::EventManager* events = GetEventManager())
        events->AddReceiver<SB::BasicEvents::GUIHover>(this, 0xFF);
    m_isListDirty = true;
    m_currentFolder.clear();
    m_itemTemplate.reset(GUILoader::GetInstance().LoadDOC("MainMenuButtonTemplate.xml"));
    m_letterTemplate.reset(GUILoader::GetInstance().LoadDOC("AlphabetButtonTemplate.xml"));
    m_closeTemplate.reset(GUILoader::GetInstance().LoadDOC("XButtonTemplate.xml"));
    for (const char* name : {"ConfirmButton", "FirstProjectButton", "SecondProjectButton"})
        SetVisible(Find(m_panel.get(), name), false);
    PlaceFilterCheckBox();
    m_sortDescending = 0;
    if (auto* box = dynamic_cast<SB::CheckBox*>(Find(m_panel.get(), "ButtonIconCheckBox")))
        box->SetChecked(ConfigManager::GetBoolVariable("useProjectGridView"));
    Core* core = GetCore();
    if (VoiceCmd::VoiceCommandManager* voice = core != nullptr ? core->GetVoiceCommandManager() : nullptr)
        voice->PushState(VOICE_MAIN_MENU);
    BindHandlers();
}

void MainMenuState::BindHandlers()
{
    using Action = SB::BasicEvents::GUIAction;
    m_eventHandlers.clear();
    // Makes a handler that pushes the menu state named by the tag's type member; the tag carries
    // only a type, as the lambda takes no explicit template argument. The exhibit-mode test runs
    // at each press, so a change of mode takes effect without binding again.
    const auto openMenu = [this](auto tag) {
        return [this, tag](const Action&) {
            if (IsExhibitMode())
                return;
            using State = typename decltype(tag)::type;
            m_menuStateMachine->PushState<State>();
        };
    };
    struct ConfigTag
    {
        using type = ConfigMenuState;
    };
    struct HelpTag
    {
        using type = HelpMenuState;
    };
    m_eventHandlers["mm_config"] = openMenu(ConfigTag{});
    m_eventHandlers["mm_help"] = openMenu(HelpTag{});
    m_eventHandlers["dense_voxel_action"] = [this](const Action& a) { OnProjectSelected(a.argument); };
    m_eventHandlers["folder_action"] = [this](const Action& a) { EnterFolder(a.argument); };
    m_eventHandlers["previous_dir"] = [this](const Action&) { GoToParentFolder(); };
    m_eventHandlers["bad_dense_voxel_path"] = [this](const Action& a) { RelocateProject(a.argument); };
    m_eventHandlers["sort_name"] = [this](const Action&) {
        m_sortDescending = !m_sortDescending;
        m_isListDirty = true;
    };
    m_eventHandlers["icon_view"] = [this](const Action&) {
        // SetBoolVariable saves the configuration.
        ConfigManager::SetBoolVariable("useProjectGridView", !ConfigManager::GetBoolVariable("useProjectGridView"));
        m_isListDirty = true;
    };
    m_eventHandlers["select_multiple"] = [this](const Action&) { ToggleCompareMode(); };
    // Aims the next project press at the first slot even when that slot is already filled. The two
    // flags are set opposite to each other here, in the handler below and in FillSlot.
    m_eventHandlers["first_project"] = [this](const Action&) {
        m_fillFirstSlotNext = true;
        m_fillSecondSlotNext = false;
    };
    m_eventHandlers["second_project"] = [this](const Action&) {
        m_fillFirstSlotNext = false;
        m_fillSecondSlotNext = true;
    };
    m_eventHandlers["confirm_selection"] = [this](const Action&) { OpenComparison(); };
    m_eventHandlers["letter"] = [this](const Action& a) { JumpToLetter(a.argument); };
}

// Emptying the container first leaves one box however often this runs. The unique_ptr owns the box
// until AddChild takes it over, so it is freed if the container is missing.
void MainMenuState::PlaceFilterCheckBox()
{
    SB::GUIElement* container = Find(Find(Find(m_panel.get(), "Background"), "SortingButtons"), "filterContainer");
    std::unique_ptr<SB::GUIElement> box(GUILoader::GetInstance().LoadDOC("FilterCheckBoxTemplate.xml"));
    if (container == nullptr || box == nullptr)
        return;
    container->DeleteChildren();
    if (SB::EventManager* events = GetEventManager())
        box->AttachEvents(events, MenuStateMachine::CHANNEL_MENU);
    container->AddChild(box.release());
}

void MainMenuState::Exit()
{
    Core* core = GetCore();
    if (VoiceCmd::VoiceCommandManager* voice = core != nullptr ? core->GetVoiceCommandManager() : nullptr)
        voice->PopState();
}

// The size of surface 0 in points, for example 2000 pixels at 0.5 points per pixel give 1000.
// Without a display it is zero, so callers that divide by it must test for that.
glm::vec2 MainMenuState::ViewSizePoints()
{
    Core* core = GetCore();
    VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr;
    if (display == nullptr)
        return glm::vec2(0.0f);
    const SB::GUILayoutContext surface = display->GetSurface(0);
    return glm::vec2(float(surface.widthPx), float(surface.heightPx)) * surface.pointsPerPixel;
}

void MainMenuState::Update(float deltaSeconds)
{
    (void)deltaSeconds;
    // Only the grid depends on the view width, through its column count and step; list rows are
    // anchored to both sides and follow a resize by themselves.
    if (ConfigManager::GetBoolVariable("useProjectGridView"))
    {
        const float width = ViewSizePoints().x;
        if (width != m_lastSurfaceWidth)
        {
            m_lastSurfaceWidth = width;
            m_isListDirty = true;
        }
    }
    // Handlers only raise the flag, so several changes between two updates cost one rebuild, and
    // the handler of a pressed tile does not delete that tile while it runs.
    if (m_isListDirty)
    {
        RebuildList();
        m_isListDirty = false;
    }
    // Runs after the rebuild because it reads the new letter offsets and writes to the new letter
    // buttons.
    HighlightCurrentLetter();
}

bool MainMenuState::IsExhibitMode() const
{
    Core* core = GetCore();
    const ScreenSaver* saver = core != nullptr ? core->GetScreenSaver() : nullptr;
    return saver != nullptr && saver->GetIsExhibitMode();
}

// Folders come before projects in both directions. Descending order swaps the arguments instead of
// negating the result: with equal names a negated test would be true both ways, which std::sort
// does not allow.
bool MainMenuState::CompareItems(const ListItem& a, const ListItem& b, bool descending)
{
    if (b.IsFolder() && !a.IsFolder())
        return false;
    if (a.IsFolder() && !b.IsFolder())
        return true;
    return descending ? NameLess(*b.name, *a.name) : NameLess(*a.name, *b.name);
}

// The alphabet-bar key of a project: "3D scan" gives "#", "zebra" gives "Z" and "_x" gives "_". An
// empty name, or one starting with a byte above 127, gives "", which RebuildList does not record.
std::string MainMenuState::LetterKey(const std::string& name)
{
    if (name.empty())
        return std::string();
    // std::toupper is only defined for unsigned char values and EOF, so a plain char that may be
    // negative must not reach it.
    const auto c = static_cast<unsigned char>(name[0]);
    if (c >= '0' && c <= '9')
        return "#";
    if (c > 127)
        return std::string();
    return std::string(1, char(std::toupper(c)));
}

// Uses 80% of the width and allows one column per 200 points, at least one. The space left over is
// spread between the columns: at 1100 points, 880 are available and give 4 columns, and the step
// is chosen so that the fourth tile ends at 880.
MainMenuState::GridLayout MainMenuState::ComputeGrid(float viewWidthPoints)
{
    const float available = viewWidthPoints - 0.2f * viewWidthPoints;
    GridLayout grid;
    grid.columns = std::max(1, int(std::floor(available * 0.005f)));
    // One column has no gap to spread: rows step by the tile.
    grid.step = grid.columns > 1 ? (available - float(grid.columns) * GRID_TILE) / float(grid.columns - 1) + GRID_TILE
                                 : GRID_TILE;
    return grid;
}

// Adds a "\" only where neither side brings a separator: "A" and "B" give "A\B", while "A\" and
// "B" also give "A\B". An empty folder is the top level and gives the name alone. RebuildList
// compares the result with an entry's displayPath as plain text, so the spelling matters.
std::string MainMenuState::JoinFolder(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    const char last = folder.back();
    if (last == ':' || last == '/' || last == '\\' || (!name.empty() && (name[0] == '/' || name[0] == '\\')))
        return folder + name;
    return folder + "\\" + name;
}

// Rebuilds the path from its elements without the last one: "A\B\C" gives "A\B" and "A" gives "",
// the top level. Doubled or trailing separators vanish on the way.
std::string MainMenuState::ParentFolder(const std::string& folder)
{
    std::vector<std::string> elements = FolderElements(folder);
    if (elements.empty())
        return std::string();
    elements.pop_back();
    std::string parent;
    for (const std::string& element : elements)
        parent = JoinFolder(parent, element);
    return parent;
}

std::string MainMenuState::DecodeThumbnail(const std::string& base64)
{
    return Base64Decode(base64);
}

void MainMenuState::SetCurrentFolder(const std::string& folder)
{
    m_currentFolder = folder;
    SetLabel(Find(m_panel.get(), "CurrentDirLabel"), m_currentFolder);
    m_isListDirty = true;
}

void MainMenuState::EnterFolder(const std::string& name)
{
    SetCurrentFolder(JoinFolder(m_currentFolder, name));
}

void MainMenuState::GoToParentFolder()
{
    if (m_currentFolder.empty())
        return;
    SetCurrentFolder(ParentFolder(m_currentFolder));
}

SB::ScrollWindow* MainMenuState::GetScrollList() const
{
    return dynamic_cast<SB::ScrollWindow*>(Find(m_panel.get(), "ScrollList"));
}

// Looks for the name that RebuildList gives to a tile's button, so the result is that button and
// not the root of the cloned tile. Null for an empty name and for a project that the current
// folder does not show.
SB::GUIElement* MainMenuState::FindTile(const std::string& name) const
{
    SB::GUIElement* list = GetScrollList();
    return name.empty() || list == nullptr ? nullptr : list->FindChild(name);
}

std::vector<std::string> MainMenuState::GetTileNames() const
{
    std::vector<std::string> names;
    if (SB::GUIElement* list = GetScrollList())
        for (SB::GUIElement* tile : list->GetChildren())
            if (auto* button = TileButton(tile))
                names.push_back(button->GetArgument());
    return names;
}

void MainMenuState::RebuildList()
{
    Core* core = GetCore();
    VolumeLibrary* library = core != nullptr ? core->GetVolumeLibrary() : nullptr;
    SB::ScrollWindow* scroll = GetScrollList();
    if (scroll == nullptr || m_itemTemplate == nullptr || library == nullptr)
        return;
    // Raised before the tiles are deleted: completions still queued hold raw pointers to the old
    // thumbnails, and ApplyThumbnail drops those that carry an older number.
    ++m_generation;
    scroll->DeleteChildren();
    const std::vector<std::string> keywords =
        ScreenSaver::SplitKeywords(ConfigManager::GetStringVariable("exhibitModeKeywords"));
    const bool exhibit = IsExhibitMode();
    m_letterOffsets.clear();

    // The folders shown here first, so that the items can point at names that no longer move.
    struct FolderItem
    {
        ListItem::Kind kind;
        std::string name;
        std::string path;
    };
    std::vector<FolderItem> folders;
    const std::vector<std::string> current = FolderElements(m_currentFolder);
    // Keeps only the direct children of the current folder: in "A" the folder "A\B" is shown as
    // "B", while "A\B\C" is left out because its parent elements are A and B.
    for (const bool synced : {false, true})
        for (std::string& folder : library->GetFolders(synced))
        {
            std::vector<std::string> elements = FolderElements(folder);
            if (elements.empty())
                continue;
            std::string last = std::move(elements.back());
            elements.pop_back();
            if (elements == current)
                folders.push_back({synced ? ListItem::ITEM_SYNCED_FOLDER : ListItem::ITEM_FOLDER, std::move(last), std::move(folder)});
        }
    // List items hold pointers to strings, so folders need an empty thumbnail text that outlives
    // this loop.
    static const std::string noThumbnail;
    std::vector<ListItem> items;
    items.reserve(folders.size() + library->GetEntryCount());
    for (const FolderItem& folder : folders)
        items.push_back({folder.kind, &folder.name, &folder.path, &noThumbnail});
    // The items keep the addresses of the entry's strings instead of copies, so the library must
    // not change until the tile loop below has finished.
    library->VisitEntries([&](const VolumeLibrary::LibraryEntry& entry) {
        // In exhibit mode a project needs at least one keyword in its notes. With no keywords
        // none_of is true, so every project is hidden; folders are not filtered.
        if (exhibit && std::none_of(keywords.begin(), keywords.end(), [&](const std::string& keyword) {
                return entry.notes.find(keyword) != std::string::npos;
            }))
            return;
        if (entry.displayPath != m_currentFolder)
            return;
        items.push_back({entry.type == VolumeLibrary::SPARSE ? ListItem::ITEM_SPARSE_PROJECT : ListItem::ITEM_DENSE_PROJECT,
                         &entry.name, &entry.path, &entry.thumbnail});
    });
    SetVisible(Find(m_panel.get(), "BackButton"), !m_currentFolder.empty());
    const bool descending = m_sortDescending != 0;
    std::sort(items.begin(), items.end(),
              [descending](const ListItem& a, const ListItem& b) { return CompareItems(a, b, descending); });

    const bool grid = ConfigManager::GetBoolVariable("useProjectGridView");
    GridLayout layout;
    float y = 0.0f;
    if (grid)
    {
        layout = ComputeGrid(ViewSizePoints().x);
        y = GRID_FIRST_ROW;
    }
    const std::string excluded = SB::FileSystem::GetAbsolutePath(EXCLUDED_PROJECT, SB::Location::ProgramData);
    SB::GUIElement* templateThumbnail = m_itemTemplate->FindChild("thumbnail");
    // One material for every tile's thumbnail: each tile holds only its own instance.
    const std::shared_ptr<SB::Material> thumbnailMaterial = OwnMaterialFor(ProgramOf(templateThumbnail));
    SB::GUIElement* firstIcon = Find(m_panel.get(), "FirstProjectIcon");
    SB::GUIElement* secondIcon = Find(m_panel.get(), "SecondProjectIcon");
    const int regular = TextEngine::GetInstance().GetFontStyle("Regular");
    // Three pictures shared by every tile, looked up once each.
    static constexpr const char* PLACEHOLDER_NAMES[] = {PLACEHOLDER_PROJECT, PLACEHOLDER_FOLDER, PLACEHOLDER_SYNCED};
    SB::TexturePtr placeholders[3];
    // Every project's file must be there; a folder holding many of them is read once.
    std::vector<std::string_view> projectPaths;
    // This list holds projects only, in the sorted order, so onDisk has no places for folders. The
    // tile loop has to walk the items in the same order to stay in step with it.
    for (const ListItem& item : items)
        if (!item.IsFolder())
            projectPaths.push_back(*item.path);
    const std::vector<uint8_t> onDisk = SB::FileSystem::AreFilesOnDisk(projectPaths);
    size_t project = 0;
    float x = 0.0f;
    int k = 1;
    for (const ListItem& item : items)
    {
        const std::string& name = *item.name;
        const std::string& path = *item.path;
        const std::string& picture = *item.thumbnail;
        // The index advances for each project and not for folders, as && stops before it. For a
        // folder F and projects P and Q, P reads onDisk[0] and Q reads onDisk[1]. The test must
        // stay ahead of the continue, or a skipped project would shift the results of those after
        // it.
        const bool missing = !item.IsFolder() && onDisk[project++] == 0;
        if (path == excluded || missing)
            continue;
        SB::GUIElement* tile = m_itemTemplate->Clone();
        SB::GUIElement* thumbnail = tile->FindChild("thumbnail");
        SetOwnMaterial(thumbnail, thumbnailMaterial, nullptr);
        if (!item.IsFolder())
        {
            // emplace does not replace an existing key, so each key keeps the y of its first
            // project in the sorted order. Folders are left out.
            const std::string key = LetterKey(name);
            if (!key.empty())
                m_letterOffsets.emplace(key, y);
        }
        const int placeholderKind = item.kind == ListItem::ITEM_FOLDER ? 1 : item.kind == ListItem::ITEM_SYNCED_FOLDER ? 2 : 0;
        SB::TexturePtr& placeholder = placeholders[placeholderKind];
        if (placeholder == nullptr)
            placeholder = SB::TextureManager::GetInstance().GetTexture(PLACEHOLDER_NAMES[placeholderKind], true);
        auto* button = dynamic_cast<SB::Button*>(tile->FindChild("Button"));
        if (item.IsFolder() && button != nullptr)
            button->SetAction("folder_action");
        if (m_firstProject.empty())
            SetFirstTexture(firstIcon, placeholder);
        if (m_secondProject.empty())
            SetFirstTexture(secondIcon, placeholder);
        if (!item.IsFolder() && !picture.empty() && thumbnail != nullptr)
            QueueThumbnail(thumbnail, picture);
        // The tile shows the placeholder at once; ApplyThumbnail later puts the decoded picture in
        // its place.
        if (thumbnail != nullptr && thumbnail->GetProxy().GetMaterialInstance() != nullptr)
            thumbnail->GetProxy().GetMaterialInstance()->m_textures.push_back(placeholder);
        SetAnchors(tile, {{SB::AK_LEFT, SB::AU_ABS, 0.0f}, {SB::AK_TOP, SB::AU_PT, y}, {SB::AK_RIGHT, SB::AU_ABS, 0.0f}});
        if (button != nullptr)
            button->SetName(name);
        SB::GUIElement* number = tile->FindChild("Number");
        SetVisible(number, false);
        SB::GUIElement* label = tile->FindChild("ButtonLabel");
        SB::GUIElement* gray = tile->FindChild("Gray");
        if (!grid)
        {
            SetLabel(label, name);
            if (auto* text = dynamic_cast<SB::Label*>(label))
                text->m_fontStyle = 1;
            y += LIST_ROW_STEP;
        }
        else
        {
            SetAnchors(thumbnail, {{SB::AK_WIDTH, SB::AU_PT, 171}, {SB::AK_HEIGHT, SB::AU_PT, 171}, {SB::AK_LEFT, SB::AU_PT, 2}});
            SetAnchors(tile->FindChild("thumbnailContainer"), {{SB::AK_WIDTH, SB::AU_PT, 175},
                                                               {SB::AK_HEIGHT, SB::AU_PT, 175},
                                                               {SB::AK_LEFT, SB::AU_PT, 0},
                                                               {SB::AK_BOTTOM, SB::AU_ABS, 0}});
            // Tiles span the full width even in the grid, where x is given to the button alone.
            // Tiles of one row therefore share the same y and lie over each other, with their
            // buttons side by side.
            SetAnchors(button, {{SB::AK_WIDTH, SB::AU_PT, 171}, {SB::AK_HEIGHT, SB::AU_PT, 171}, {SB::AK_TOP, SB::AU_PT, 0},
                                {SB::AK_LEFT, SB::AU_PT, x}});
            SetAnchors(label, {{SB::AK_LEFT, SB::AU_PT, 5}, {SB::AK_BOTTOM, SB::AU_PT, -20}});
            SetLabel(label, name, "Regular");
            SetVisible(label, false);
            SetVisible(gray, false);
            // The band behind the name is at least as wide as the tile and grows with longer
            // names. Both stay hidden until OnHover shows them.
            const float nameWidth = float(TextEngine::GetInstance().MeasureText(name, glm::ivec4(255), regular).x);
            SetAnchors(gray, {{SB::AK_WIDTH, SB::AU_PT, std::max(175.0f, nameWidth)},
                              {SB::AK_HEIGHT, SB::AU_PT, 25},
                              {SB::AK_LEFT, SB::AU_PT, 0},
                              {SB::AK_BOTTOM, SB::AU_PT, -25}});
            SetAnchors(number, {{SB::AK_WIDTH, SB::AU_PT, 50}, {SB::AK_HEIGHT, SB::AU_PT, 15}, {SB::AK_LEFT, SB::AU_REL, 5},
                                {SB::AK_TOP, SB::AU_REL, 2}});
            // k counts the tiles really added, starting at 1, so skipped projects leave no hole.
            // With 4 columns, tiles 1 to 3 move x on, and tile 4 starts the next row at x = 0.
            if (k % layout.columns != 0)
                x += layout.step;
            else
            {
                y += layout.step;
                x = 0.0f;
            }
        }
        // The marks went with the old tiles, so they are set again here from the two slot names.
        if (m_isCompareMode && (name == m_firstProject || name == m_secondProject))
        {
            SetColorVariable(tile->FindChild("thumbnailContainer"), "Accent");
            SetVisible(number, true);
            SetLabel(number, name == m_firstProject ? "1" : "2", grid ? "Heading2" : nullptr);
            if (!grid)
                SetColorVariable(gray, "Accent");
        }
        // The pressed button hands this name to EnterFolder or OnProjectSelected, so it must be
        // the plain item name and not a path.
        if (button != nullptr)
            button->SetArgument(name);
        scroll->AddChild(tile);
        ++k;
    }

    float length = y;
    if (grid)
    {
        Core* c = GetCore();
        VirtualDisplay* display = c != nullptr ? c->GetVirtualDisplay() : nullptr;
        const SB::GUILayoutContext surface = display != nullptr ? display->GetSurface(0) : SB::GUILayoutContext();
        // One row more than y, less half of the truncated view height, and never below zero. For a
        // surface 1000 pixels high at 0.5 points per pixel, (800 - 25) * 0.5 = 387.5 is cut to
        // 387, and 193.5 is taken off.
        length = std::max(0.0f, y + layout.step -
                                    0.5f * std::trunc((0.8f * float(surface.heightPx) - 25.0f) * surface.pointsPerPixel.y));
    }
    scroll->SetInternalLength(length);
    // numeric_limits<float>::min() is the smallest positive normal value, not a negative one, so
    // the grid's page size is next to nothing but still above zero.
    scroll->SetPageSize(grid ? std::numeric_limits<float>::min() : LIST_ROW_STEP);
    // The cloned tiles receive no events until this call. While the state is paused nothing is
    // attached, so a covered menu does not react.
    if (SB::EventManager* events = GetEventManager(); events != nullptr && !m_paused)
        m_panel->AttachEvents(events, MenuStateMachine::CHANNEL_MENU);

    // The alphabet bar: one set of buttons, replaced by every rebuild.
    SB::GUIElement* content = Find(m_panel.get(), "Content");
    if (content != nullptr && m_letterTemplate != nullptr)
    {
        // Content also holds other elements, so only the remembered letters are taken out.
        // RemoveChild hands each one back and it is deleted here, after its events are detached.
        for (SB::GUIElement* old : m_letterButtons)
        {
            old->DetachEvents();
            delete content->RemoveChild(old);
        }
        m_letterButtons.clear();
        const int medium = TextEngine::GetInstance().GetFontStyle("Medium");
        std::vector<std::string> keys = {"^", "#"};
        for (char c = 'A'; c <= 'Z'; ++c)
            keys.emplace_back(1, c);
        for (size_t n = 0; n < keys.size(); ++n)
        {
            SB::GUIElement* letter = m_letterTemplate->Clone();
            if (auto* text = dynamic_cast<SB::Label*>(letter->FindChild("ButtonLabel")))
            {
                text->m_text = LetterMarkup(keys[n], false);
                text->m_fontStyle = medium;
            }
            if (auto* button = dynamic_cast<SB::Button*>(letter->FindChild("Button")))
            {
                button->SetArgument(keys[n]);
                button->SetName(keys[n]);
                float left = 0.0f;
                float top = 1.4081633f;
                if (n == 0)
                    left = 2.0f;
                else if (n == 1)
                    left = 6.0f;
                else
                {
                    // Letters fill two columns row by row below "^" and "#": A (i = 0) goes left
                    // and B right in row 1, at a top of about 8.55, and C and D follow in row 2 at
                    // about 15.69.
                    const int i = int(n) - 2;
                    const int r = i / 2 + 1;
                    left = i % 2 == 0 ? 2.0f : 6.0f;
                    top = 35.0f * float(r) * 0.20408164f + 0.40816328f + 1.0f;
                }
                button->SetAnchor(SB::AK_LEFT, SB::AU_REL, left);
                button->SetAnchor(SB::AK_TOP, SB::AU_REL, top);
            }
            content->AddChild(letter);
            m_letterButtons.push_back(letter);
        }
        // The panel was attached before these letters existed, so Content is attached again to
        // reach them.
        if (SB::EventManager* events = GetEventManager(); events != nullptr && !m_paused)
            content->AttachEvents(events, MenuStateMachine::CHANNEL_MENU);
    }
    // "^" stands for the top of the list. With it the map is not empty after a completed rebuild,
    // even in a folder without projects.
    m_letterOffsets.emplace("^", 0.0f);
}

// The task only decodes bytes; everything that touches the tile is left to the completion. The
// text is copied into the task because the library's string may change before the task runs.
void MainMenuState::QueueThumbnail(SB::GUIElement* thumbnail, const std::string& base64)
{
    // The completion checks the token first and the generation second, and only then uses the
    // thumbnail pointer. The token does not keep the state alive, so completions must run on the
    // thread that deletes the state.
    std::weak_ptr<MainMenuState*> alive = m_alive;
    const uint64_t generation = m_generation;
    auto task = std::make_unique<TaskManager::Task>([alive, generation, thumbnail, base64](TaskManager::CompletionFunction& done) {
        std::string bytes = DecodeThumbnail(base64);
        done = [alive, generation, thumbnail, bytes = std::move(bytes)]() {
            if (const std::shared_ptr<MainMenuState*> state = alive.lock())
                (*state)->ApplyThumbnail(thumbnail, generation, bytes);
        };
    });
    TaskManager::GetInstance().AddTask(std::move(task));
}

void MainMenuState::ApplyThumbnail(SB::GUIElement* thumbnail, uint64_t generation, const std::string& bytes)
{
    // A later rebuild deleted the tile this completion was made for.
    if (generation != m_generation)
        return;
    const SB::TexturePtr texture = ThumbnailTexture(bytes);
    if (texture == nullptr || thumbnail->GetProxy().GetMaterialInstance() == nullptr)
        return; // not an image: the placeholder stays
    SetFirstTexture(thumbnail, texture);
    ++m_thumbnailsApplied;
}

// Finds the key whose section holds the scroll position, recolours the letter buttons that have an
// offset, and returns the key. It returns "" before the first completed rebuild.
std::string MainMenuState::HighlightCurrentLetter()
{
    if (m_letterOffsets.empty())
        return std::string();
    SB::ScrollWindow* scroll = GetScrollList();
    // Turns the scroll offset, counted in half view heights, into points; JumpToLetter does the
    // reverse. In a view 1000 points high, an offset of 0.5 is 250 points.
    const float h = (scroll != nullptr ? scroll->GetScrollOffset() : 0.0f) * ViewSizePoints().y / 2.0f;
    std::string current;
    for (auto p = m_letterOffsets.begin(), q = std::next(p); q != m_letterOffsets.end(); ++p, ++q)
    {
        // Going up, a section runs from its own key's offset to that of the next key. The
        // one-point margin keeps a letter current right after a jump to it, even if rounding
        // leaves h slightly short.
        if (m_sortDescending == 0 && p->second - 1.0f <= h && h <= q->second - 1.0f)
        {
            current = p->first;
            break;
        }
        // Going down, later keys lie higher in the list, so the section starts at q. With B at 0
        // and A at 300, h = 100 lies between -1 and 299 and gives B.
        if (m_sortDescending != 0 && q->second - 1.0f <= h && h <= p->second - 1.0f)
        {
            current = q->first;
            break;
        }
    }
    // Reached when no pair encloses h, and also when the map has a single key and the loop did not
    // run.
    if (current.empty())
        current = m_letterOffsets.rbegin()->first;
    const int medium = TextEngine::GetInstance().GetFontStyle("Medium");
    for (const auto& [key, offset] : m_letterOffsets)
        if (auto* label = dynamic_cast<SB::Label*>(Find(Find(m_panel.get(), key), "ButtonLabel")))
        {
            label->m_text = LetterMarkup(key, key == current);
            label->m_fontStyle = medium;
        }
    return current;
}

void MainMenuState::JumpToLetter(const std::string& letter)
{
    SB::ScrollWindow* scroll = GetScrollList();
    if (scroll == nullptr || letter.empty())
        return;
    float offset = 0.0f;
    const auto found = m_letterOffsets.find(letter);
    if (found != m_letterOffsets.end())
        offset = found->second;
    else if (letter != "^" && letter != "#")
    {
        // A letter without projects goes to the next stored key. With B, D and "^" stored, C goes
        // to D, and Z goes to "^", which follows Z in ASCII and lies at the top.
        for (const auto& [key, keyOffset] : m_letterOffsets)
            if (static_cast<signed char>(key[0]) > static_cast<signed char>(letter[0]))
            {
                offset = keyOffset;
                break;
            }
    }
    const float height = ViewSizePoints().y;
    scroll->SetScrollOffset(height > 0.0f ? 2.0f * offset / height : 0.0f);
}

// Callers must have checked the Core and the library, which are used here without a test. It
// returns silently when the push does not leave the stack three deep or no project is there, so a
// caller that goes on has to test for itself.
void MainMenuState::OpenOne(const std::string& name)
{
    Core* core = GetCore();
    VolumeLibrary* library = core->GetVolumeLibrary();
    const VolumeLibrary::LibraryEntry entry = library->GetEntry(name);
    m_menuStateMachine->PushState<EmptyProjectMenuState>();
    if (!m_menuStateMachine->IsDepthThree())
        return;
    // Fetched after the push, because the pushed state installs the project that is filled here.
    VoxelProject* project = core->GetCurrentProject();
    if (project == nullptr)
        return;
    project->SetProjectName(name);
    project->OpenProjectFile(entry.path, false, true);
    project->ShareProjectSettings();
    // The channel count is read after the file has been opened, since it belongs to the opened
    // project.
    m_menuStateMachine->RefreshToolMenu(project->GetChannelCount());
    project->LoadFirstFrame();
    project->FadeBoundingBox();
}

void MainMenuState::OnProjectSelected(const std::string& name)
{
    if (m_isCompareMode)
    {
        MarkCompareSlot(name);
        return;
    }
    Core* core = GetCore();
    VolumeLibrary* library = core != nullptr ? core->GetVolumeLibrary() : nullptr;
    if (library == nullptr || !library->HasEntry(name))
        return;
    MultiplayerClient* client = core->GetMultiplayerClient();
    const int state = client != nullptr ? client->GetState() : MultiplayerClient::STATE_NOT_CONNECTED;
    // In a connected session the choice is only sent to the client and nothing is opened here.
    // While recording it is sent and also opened locally; in other states it is just opened.
    if (state == MultiplayerClient::STATE_CONNECTED || state == MultiplayerClient::STATE_RECORDING)
    {
        if (CardManager* cards = core->GetCardManager())
            cards->SetIsRestoringSharedCard(true);
        client->UpdateOpenedProject(name);
        if (state == MultiplayerClient::STATE_CONNECTED)
            return;
    }
    OpenOne(name);
}

// Does nothing for an empty name or a tile that is not shown, so FillSlot can call it for a slot
// that was never filled.
void MainMenuState::ClearMark(const std::string& name)
{
    SB::GUIElement* tile = FindTile(name);
    if (tile == nullptr)
        return;
    SetColorVariable(tile->FindChild("thumbnailContainer"), "TransparentGray");
    SetColorVariable(tile->FindChild("Gray"), "TransparentGray");
    SetVisible(tile->FindChild("Number"), false);
}

// Exchanges the numbers on the tiles, the names and the icons. The labels are looked up before the
// names change, and both textures are read before either is written, or one picture would end up
// in both icons.
void MainMenuState::SwapSlots()
{
    auto* first = dynamic_cast<SB::Label*>(Find(FindTile(m_firstProject), "Number"));
    auto* second = dynamic_cast<SB::Label*>(Find(FindTile(m_secondProject), "Number"));
    if (first != nullptr && second != nullptr)
        std::swap(first->m_text, second->m_text);
    std::swap(m_firstProject, m_secondProject);
    SB::GUIElement* firstIcon = Find(m_panel.get(), "FirstProjectIcon");
    SB::GUIElement* secondIcon = Find(m_panel.get(), "SecondProjectIcon");
    const SB::TexturePtr a = FirstTexture(firstIcon);
    const SB::TexturePtr b = FirstTexture(secondIcon);
    SetFirstTexture(firstIcon, b);
    SetFirstTexture(secondIcon, a);
}

// Puts name into slot and passes the turn to the other slot. A name already held by the other slot
// is refused, unless this slot was due, is filled and has its tile on show; then the two slots
// trade places. False means nothing was changed.
bool MainMenuState::FillSlot(std::string& slot, const std::string& other, bool& slotNext, bool& otherNext,
                             const std::string& name)
{
    if (name != other)
    {
        ClearMark(slot);
        slot = name;
    }
    else if (slotNext && !slot.empty() && FindTile(slot) != nullptr)
        SwapSlots(); // the other slot's project moves into this one
    else
        return false;
    slotNext = false;
    otherNext = true;
    return true;
}

void MainMenuState::MarkCompareSlot(const std::string& name)
{
    std::string& F = m_firstProject;
    std::string& S = m_secondProject;
    // The second slot is tried only if the first did not take the name. From empty slots, pressing
    // A, B and C gives A in the first, B in the second, and then C replaces A, because each fill
    // hands the turn over.
    if (!((F.empty() || m_fillFirstSlotNext) && FillSlot(F, S, m_fillFirstSlotNext, m_fillSecondSlotNext, name)) &&
        (S.empty() || m_fillSecondSlotNext))
        FillSlot(S, F, m_fillSecondSlotNext, m_fillFirstSlotNext, name);
    // A refused name that sits in a slot still passes and is just marked again. After a swap the
    // pressed tile is drawn here with its new number; SwapSlots has already changed the other one.
    if (name.empty() || (name != F && name != S))
        return;
    SB::GUIElement* tile = FindTile(name);
    if (tile == nullptr)
        return;
    const bool grid = ConfigManager::GetBoolVariable("useProjectGridView");
    SetColorVariable(tile->FindChild("thumbnailContainer"), "Accent");
    SB::GUIElement* number = tile->FindChild("Number");
    SetVisible(number, true);
    SetLabel(number, name == F ? "1" : "2", grid ? "Heading2" : nullptr);
    SetFirstTexture(Find(m_panel.get(), name == F ? "FirstProjectIcon" : "SecondProjectIcon"),
                    FirstTexture(tile->FindChild("thumbnail")));
    // In the grid this element is the name band shown on hover, so it keeps its neutral colour and
    // the container alone carries the mark.
    SetColorVariable(tile->FindChild("Gray"), grid ? "TransparentGray" : "Accent");
}

// The slot names survive switching off. The rebuild draws marks only in compare mode, so they come
// back when it is switched on again.
void MainMenuState::ToggleCompareMode()
{
    m_isCompareMode = !m_isCompareMode;
    m_isListDirty = true;
    for (const char* name : {"ConfirmButton", "FirstProjectButton", "SecondProjectButton"})
        SetVisible(Find(m_panel.get(), name), m_isCompareMode);
}

void MainMenuState::OpenComparison()
{
    if (m_firstProject.empty() || m_secondProject.empty())
        return;
    Core* core = GetCore();
    VolumeLibrary* library = core != nullptr ? core->GetVolumeLibrary() : nullptr;
    if (library == nullptr)
        return;
    MultiplayerClient* client = core->GetMultiplayerClient();
    const int state = client != nullptr ? client->GetState() : MultiplayerClient::STATE_NOT_CONNECTED;
    if (state == MultiplayerClient::STATE_CONNECTED || state == MultiplayerClient::STATE_RECORDING)
    {
        if (CardManager* cards = core->GetCardManager())
            cards->SetIsRestoringSharedCard(true);
        client->UpdateOpenedProject(m_firstProject);
        // The second project is announced after the first, and as in OnProjectSelected a connected
        // session opens nothing here, while a recording one goes on to open both.
        client->UpdateAttachedProject(m_secondProject);
        if (state == MultiplayerClient::STATE_CONNECTED)
            return;
    }
    // Copies: the push below may end in this state's deletion only by a later Update.
    const std::string first = m_firstProject;
    const std::string second = m_secondProject;
    OpenOne(first);
    VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject());
    // OpenOne reports no result, so its conditions are tested again before a second project is
    // attached to the main one.
    if (!m_menuStateMachine->IsDepthThree() || main == nullptr)
        return;
    VoxelProject* attached = OpenAttachedProject(core, library->GetEntry(second).path);
    attached->SetProjectName(second);
    attached->ShareProjectSettings();
    // The tool menu follows the main project's channel count, not that of the attached one.
    m_menuStateMachine->RefreshToolMenu(main->GetChannelCount());
    attached->LoadFirstFrame();
    attached->FadeBoundingBox();
}

// Lets the user pick a new file for a library entry. The entry is a copy, so cancelling leaves the
// library as it was; otherwise it is written back with the new path and the list is rebuilt.
void MainMenuState::RelocateProject(const std::string& name)
{
    Core* core = GetCore();
    VolumeLibrary* library = core != nullptr ? core->GetVolumeLibrary() : nullptr;
    if (library == nullptr || !library->HasEntry(name))
        return;
    VolumeLibrary::LibraryEntry entry = library->GetEntry(name);
    std::error_code error;
    // A file dialog can change the process's working directory, on which relative paths depend. It
    // is restored before the result is tested, so cancelling restores it too. The error_code
    // overloads do not throw, and an empty path means there is nothing to restore.
    const std::filesystem::path saved = std::filesystem::current_path(error);
    std::string chosen;
    const bool ok = OpenJsonFileDialog(chosen);
    if (!saved.empty())
        std::filesystem::current_path(saved, error);
    if (!ok || chosen.empty())
        return;
    entry.path = chosen;
    library->PutEntry(entry, std::string(), true);
    m_isListDirty = true;
}

// Only the grid hides names, so list view ignores hovering. A hover for a tile that a rebuild has
// since removed finds no element and is dropped.
void MainMenuState::OnHover(const SB::BasicEvents::GUIHover& hover)
{
    if (!ConfigManager::GetBoolVariable("useProjectGridView") || hover.argument.empty())
        return;
    SB::GUIElement* element = FindTile(hover.argument);
    if (element == nullptr || element->FindChild("Gray") == nullptr)
        return;
    SetVisible(element->FindChild("ButtonLabel"), hover.entered);
    SetVisible(element->FindChild("Gray"), hover.entered);
}
