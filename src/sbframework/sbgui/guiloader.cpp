/*
 * Builds trees of GUI elements from XML panel files and keeps the named colours and actor
 * prototypes those panels refer to. LoadDOC reads a file and hands its body node to CreateElement,
 * which picks a class from the node's attributes, fills in a proxy, actor and anchors, then calls
 * itself for nested nodes. LoadColorVariables has to run before LoadDOC, because it sets the
 * folder that panel names are appended to and fills the table from which "$name" colours are
 * resolved while an element is built. Custom actors must likewise be registered before a panel
 * naming them is read. The finished tree belongs to the caller, and problems are logged rather
 * than thrown here.
 */
#include "sbframework/sbgui/guiloader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <pugixml.hpp>

#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/doubleslider.h"
#include "sbframework/sbgui/draggable.h"
#include "sbframework/sbgui/guiactor.h"
#include "sbframework/sbgui/histogram.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/multislider.h"
#include "sbframework/sbgui/radiobutton.h"
#include "sbframework/sbnumbertext.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/sbgui/slider.h"
#include "sbframework/sblog.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/materiallibrary.h"
#include "sbframework/sbscene/sbmaterial.h"
#include "sbframework/sbscene/texturedquad.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texturemanager.h"

using namespace SB;

// The do/while wrapper makes the two prints a single statement, so the macro can stand under an
// unbraced if or else. The file and line printed are those of the place where the macro is used.
#define GUI_LOADER_ERROR(...)                                                                      \
    do                                                                                             \
    {                                                                                              \
        Print(2, __VA_ARGS__);                                                                     \
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);                                  \
    } while (false)

namespace
{

// Empty parts are kept, so the result always has one part more than there are separators: "1,,2"
// gives "1", "" and "2", and an empty text gives one empty part. Callers rely on this when they
// check the number of components.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true)
    {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// The low 8 bits of each part's integer conversion, when there are exactly `count` parts.
bool ByteParts(const std::string& text, size_t count, float* out)
{
    // A wrong number of parts returns before anything is written, so the caller's array is
    // unchanged and must not be read after false. On success the array needs room for count
    // floats.
    const std::vector<std::string> parts = Split(text, ',');
    if (parts.size() != count)
        return false;
    // Out-of-range numbers wrap instead of clamping: "300" becomes 44, "-1" becomes 255 and "256"
    // becomes 0. A part that does not start with a number counts as 0, and a fraction is cut off.
    for (size_t i = 0; i < count; ++i)
        out[i] = float(std::atoi(parts[i].c_str()) & 0xFF);
    return true;
}

// Matching is exact and case-sensitive. An unknown or empty word gives 0, which CreateElement uses
// both as the sign to apply its default and as a value that adds nothing when combined by OR.
int32_t AlignmentWord(const std::string& word)
{
    static const std::pair<const char*, int32_t> words[] = {{"TOP", Label::TOP},        {"BOTTOM", Label::BOTTOM},
                                                             {"VCENTER", Label::VCENTER}, {"LEFT", Label::LEFT},
                                                             {"RIGHT", Label::RIGHT},    {"HCENTER", Label::HCENTER}};
    for (const auto& [text, value] : words)
        if (word == text)
            return value;
    return 0;
}

// Selects the construction path in CreateElement. Adding a class takes an enumerator here, a name
// in ClassOf and a case in the switch; without the case, the element pointer there would stay null
// and be dereferenced.
enum class ElementClass
{
    Plain,
    Label,
    Static,
    Button,
    DraggableWindow,
    Draggable,
    CheckBox,
    Histogram,
    RadioButton,
    Slider,
    ScrubbingSlider,
    DoubleSlider,
    DoubleScrubbingSlider,
    MultiSlider,
    MultiScrubbingSlider,
    ScrollWindow,
    Timeline,
};

// A missing, misspelt or unknown class name falls back to Plain without a message, so such a node
// still becomes an element and its children are still read.
ElementClass ClassOf(const std::string& name)
{
    static const std::map<std::string, ElementClass> classes = {
        {"Label", ElementClass::Label},
        {"Static", ElementClass::Static},
        {"Button", ElementClass::Button},
        {"DraggableWindow", ElementClass::DraggableWindow},
        {"Draggable", ElementClass::Draggable},
        {"CheckBox", ElementClass::CheckBox},
        {"Histogram", ElementClass::Histogram},
        {"RadioButton", ElementClass::RadioButton},
        {"Slider", ElementClass::Slider},
        {"ScrubbingSlider", ElementClass::ScrubbingSlider},
        {"DoubleSlider", ElementClass::DoubleSlider},
        {"DoubleScrubbingSlider", ElementClass::DoubleScrubbingSlider},
        {"MultiSlider", ElementClass::MultiSlider},
        {"MultiScrubbingSlider", ElementClass::MultiScrubbingSlider},
        {"ScrollWindow", ElementClass::ScrollWindow},
        {"Timeline", ElementClass::Timeline},
    };
    const auto found = classes.find(name);
    return found != classes.end() ? found->second : ElementClass::Plain;
}

} // namespace

// The loader is constructed on the first call, so the built-in actors are registered before any
// caller can use it.
GUILoader& GUILoader::GetInstance()
{
    static GUILoader loader;
    return loader;
}

GUILoader::GUILoader()
{
    // The built-in actor classes, in this order, before any panel is read.
    RegisterActor("SlidingButton", new SlidingButton());
    RegisterActor("HighlightGrowButton", new HighlightGrowButton());
    // This needs its own object although the class is the same as above, because each table entry
    // owns its prototype and a shared pointer would be deleted twice. The name is matched exactly
    // against the actor attribute in panels, so its spelling is part of the file format.
    RegisterActor("VRSelectorButtom", new HighlightGrowButton());
}

GUILoader::~GUILoader() = default;

// Takes ownership of the prototype. Registering a name again destroys the earlier prototype and
// puts the new one in its place.
void GUILoader::RegisterActor(const std::string& name, GUIActor* prototype)
{
    Print(0, "Registered GUI actor %s class", name.c_str());
    m_actors[name].reset(prototype);
}

// Asks the registered prototype for a new actor, so the prototype itself never ends up in a panel.
// An unknown name gives null without a message, which GUIElement::Init turns into the default
// actor.
GUIActor* GUILoader::CreateActor(const std::string& name) const
{
    const auto found = m_actors.find(name);
    return found != m_actors.end() && found->second != nullptr ? found->second->Create() : nullptr;
}

// Returns null when the file cannot be opened or has no body node; otherwise the caller owns the
// returned root and, through it, the whole tree.
GUIElement* GUILoader::LoadDOC(const std::string& fileName)
{
    Print(0, "GUILoader::LoadDOC Reading GUI xml file: %s", fileName.c_str());
    Print(0, "Reading SchemeFile: %s", fileName.c_str());
    const FileHandle file = FileSystem::OpenFile(m_folder + fileName, IFile::FILE_READ, Location::Resources);
    if (!file.Valid())
    {
        GUI_LOADER_ERROR("Missing file: %s", fileName.c_str());
        return nullptr;
    }
    const std::string bytes = file.ReadWholeFile();
    pugi::xml_document document;
    // Whatever the parser built before an error is used, as a tolerant reader of hand-edited
    // panels; a file cut before its `body` ends below.
    document.load_buffer(bytes.data(), bytes.size());
    const pugi::xml_node body = document.child("body");
    if (!body)
    {
        GUI_LOADER_ERROR("No root node in document!");
        return nullptr;
    }
    // The body node is read like any other element, so its own class, proxy and position count.
    // The four zero anchors that follow come after any from its position node and tie each edge to
    // the rectangle the root is laid out against.
    GUIElement* root = CreateElement(body);
    root->AddAnchor(AK_TOP, AU_ABS, 0.0f);
    root->AddAnchor(AK_LEFT, AU_ABS, 0.0f);
    root->AddAnchor(AK_RIGHT, AU_ABS, 0.0f);
    root->AddAnchor(AK_BOTTOM, AU_ABS, 0.0f);
    return root;
}

// Reads all attributes into locals first, then builds the object for its class, and adds anchors
// and children last. The result is never null, since each enumerator has a case that sets it, and
// the caller takes ownership.
GUIElement* GUILoader::CreateElement(const pugi::xml_node& node)
{
    const std::string name = node.attribute("name").as_string();
    const ElementClass kind = ClassOf(node.attribute("class").as_string());

    int32_t fontStyle = -1;
    int32_t alignment = 0;
    std::string text;
    if (kind == ElementClass::Label)
    {
        fontStyle = TextEngine::GetInstance().GetFontStyle(node.attribute("font").as_string());
        alignment = AlignmentWord(node.attribute("align0").as_string());
        // The default applies only when align0 gives nothing. The align1 word is then added to
        // whatever is there, so it extends the default instead of replacing it.
        if (alignment == 0)
            alignment = Label::RIGHT | Label::BOTTOM;
        alignment |= AlignmentWord(node.attribute("align1").as_string());
        text = node.attribute("text").as_string();
    }

    RenderProxy proxy;
    if (const pugi::xml_node proxyNode = node.child("proxy"))
    {
        const std::string shader = proxyNode.attribute("shader").as_string();
        std::string color = proxyNode.attribute("color").as_string();
        // A leading "$" is replaced by the variable's text, not its parsed colour, because the
        // text goes through ByteParts below just like a literal. For an unknown variable the name
        // without "$" is tried as a literal; a name such as "accent" has one part instead of four,
        // so the proxy's colour is left alone.
        if (!color.empty() && color[0] == '$')
        {
            const std::string variable = color.substr(1);
            const auto found = m_colorTexts.find(variable);
            if (found != m_colorTexts.end())
                color = found->second;
            else
            {
                // The message is passed through "%s" so that a percent sign in the panel's text is
                // not taken as a format directive.
                GUI_LOADER_ERROR("%s", ("Unknown color variable " + variable + " found while parsing GUI XML.").c_str());
                color = variable;
            }
        }
        auto quad = std::make_shared<TexturedQuad>();
        quad->Init(glm::vec2(0.0f), glm::vec2(1.0f));
        proxy.SetMesh(quad);
        // Plain and Label elements are built without the proxy further down, so they need no
        // shader, material or textures.
        if (kind != ElementClass::Plain && kind != ElementClass::Label)
        {
            Shader* program = ShaderManager::GetInstance().GetShader(shader + ".fs", shader + ".vs");
            std::shared_ptr<Material> material = MaterialLibrary::GetInstance().CreateMaterial(name, program);
            std::shared_ptr<MaterialInstance> instance = material->CreateInstance(name);
            // Empty slots are skipped, not filled, so a texture's index is its position among the
            // slots given: with only texture0 and texture2 set, texture2 ends up at index 1.
            for (const char* slot : {"texture0", "texture1", "texture2", "texture3"})
            {
                const std::string texture = proxyNode.attribute(slot).as_string();
                if (!texture.empty())
                    instance->m_textures.push_back(TextureManager::GetInstance().GetTexture(texture, true));
            }
            proxy.SetMaterialInstance(instance);
            float values[4];
            // Components are written as 0 to 255 and stored as 0 to 1, so "255,51,0,255" becomes
            // (1, 0.2, 0, 1). A colour without exactly four parts leaves the proxy's own colour in
            // place.
            if (ByteParts(color, 4, values))
                proxy.SetColor(glm::vec4(values[0], values[1], values[2], values[3]) / 255.0f);
            if (ByteParts(proxyNode.attribute("uv0").as_string("0,0"), 2, values))
                proxy.SetUVOffset(glm::vec2(values[0], values[1]));
            if (ByteParts(proxyNode.attribute("uvt").as_string("1,1"), 2, values))
                proxy.SetUVScale(glm::vec2(values[0], values[1]));
        }
    }

    // Anchors are collected here because the element does not exist yet. A node without a position
    // child yields no attributes and so no anchors.
    std::vector<GUIAnchor> anchors;
    for (const pugi::xml_attribute attribute : node.child("position").attributes())
        anchors.push_back(GUIElement::ParseAnchor(attribute.name(), attribute.as_float()));

    const std::string action = node.attribute("action").as_string();
    const std::string argument = node.attribute("argument").as_string();
    const float seconds = node.attribute("seconds").as_float(10.0f);
    // A radio button always has the default actor: none is made for it, so none is lost.
    GUIActor* actor = nullptr;
    if (kind != ElementClass::RadioButton)
        if (const pugi::xml_attribute actorName = node.attribute("actor"))
            actor = CreateActor(actorName.as_string());

    const float minimum = node.attribute("min").as_float(0.0f);
    const float maximum = node.attribute("max").as_float(0.0f);
    // An absent step attribute reaches the setter as -1, which keeps it distinct from a step of 0
    // written in the panel.
    const auto step = [&node](const char* attribute) { return node.attribute(attribute).as_float(-1.0f); };

    GUIElement* element = nullptr;
    // Init passes the actor to the element, which then owns it, so this may run only once per
    // node. The lambda also records the element for the anchor and child steps after the switch.
    const auto configure = [&](GUIElement* built, bool withProxy) {
        built->Init(name, actor);
        if (withProxy)
            built->SetProxy(proxy);
        element = built;
    };
    // Takes the base class so that the plain and scrubbing variants share one setup; the two
    // helpers after it do the same for their own pairs.
    const auto slider = [&](Slider* built) {
        built->SetRange(minimum, maximum);
        built->SetIncrement(step("increment"));
        configure(built, true);
        built->SetAction(action);
        built->SetArgument(argument);
    };
    const auto doubleSlider = [&](DoubleSlider* built) {
        built->SetRange(minimum, maximum);
        built->SetMinIncrement(step("minIncrement"));
        built->SetMinDecrement(step("minDecrement"));
        built->SetMaxIncrement(step("maxIncrement"));
        built->SetMaxDecrement(step("maxDecrement"));
        configure(built, true);
        built->SetAction(action);
        built->SetArgument(argument);
    };
    const auto multiSlider = [&](MultiSlider* built) {
        built->SetRange(minimum, maximum);
        built->SetIncrement(step("increment"));
        configure(built, true);
        built->SetAction(action);
        built->SetArgument(argument);
    };
    // The flag is false for Draggable alone, whose argument attribute is therefore ignored.
    const auto button = [&](Button* built, bool withArgument) {
        configure(built, true);
        built->SetAction(action);
        if (withArgument)
            built->SetArgument(argument);
    };

    switch (kind)
    {
    case ElementClass::Plain: configure(new GUIElement(), false); break;
    case ElementClass::Label:
    {
        auto* label = new Label();
        configure(label, false);
        label->m_text = text;
        label->m_fontStyle = fontStyle;
        // pugixml hands out attribute text as UTF-8 in its default char mode, so the label must be
        // told to read it that way.
        label->m_utf8 = true;
        label->m_alignment = alignment;
        break;
    }
    case ElementClass::Static: configure(new GUIElement(), true); break;
    case ElementClass::Button: button(new Button(), true); break;
    case ElementClass::DraggableWindow: button(new DraggableWindow(), true); break;
    case ElementClass::Draggable: button(new Draggable(), false); break;
    case ElementClass::CheckBox:
    {
        auto* checkBox = new CheckBox();
        button(checkBox, true);
        checkBox->SetChecked(node.attribute("checked").as_bool(false));
        break;
    }
    case ElementClass::Histogram: configure(new Histogram(), true); break;
    case ElementClass::RadioButton:
    {
        // The constructor receives the action and name directly, and configure is bypassed because
        // it would pass on an actor. The argument attribute is not used for this class.
        auto* radio = new RadioButton(action, name);
        radio->SetProxy(proxy);
        element = radio;
        break;
    }
    case ElementClass::Slider: slider(new Slider()); break;
    case ElementClass::ScrubbingSlider: slider(new ScrubbingSlider()); break;
    case ElementClass::DoubleSlider: doubleSlider(new DoubleSlider()); break;
    case ElementClass::DoubleScrubbingSlider: doubleSlider(new DoubleScrubbingSlider()); break;
    case ElementClass::MultiSlider: multiSlider(new MultiSlider()); break;
    case ElementClass::MultiScrubbingSlider: multiSlider(new MultiScrubbingSlider()); break;
    case ElementClass::ScrollWindow:
    {
        const std::string direction = node.attribute("direction").as_string();
        // Vertical is the default: a missing direction or one other than exactly "horizontal"
        // keeps the Y axis.
        ScrollWindow::Axis axis = ScrollWindow::AXIS_Y;
        if (direction == "horizontal")
            axis = ScrollWindow::AXIS_X;
        auto* window = new ScrollWindow(axis);
        window->SetInternalLength(node.attribute("internalLengthPt").as_float(0.0f));
        configure(window, true);
        break;
    }
    case ElementClass::Timeline:
    {
        auto* timeline = new Timeline();
        configure(timeline, true);
        // The panel gives seconds and the timeline takes whole milliseconds: 2.5 becomes 2500, and
        // a missing attribute gives 10000.
        timeline->SetDuration(int32_t(seconds * 1000.0f));
        break;
    }
    }

    for (const GUIAnchor& anchor : anchors)
        element->AddAnchor(anchor.kind, anchor.unit, anchor.value);
    // The timeline's width is its first width anchor, known once the anchors are in.
    if (kind == ElementClass::Timeline)
        for (const GUIAnchor& anchor : anchors)
            if (anchor.kind == AK_WIDTH)
            {
                // The cast holds because this kind is only ever built as a Timeline in the switch
                // above.
                static_cast<Timeline*>(element)->SetWidth(anchor.value);
                break;
            }

    // Only nodes called "element" are followed, which passes over the proxy and position nodes
    // beside them. Children are added in document order, each with its own subtree complete, and
    // the parent takes ownership.
    for (const pugi::xml_node child : node.children("element"))
        element->AddChild(CreateElement(child));
    return element;
}

// The folder is joined to file names without a separator, so it must end with one. LoadDOC uses
// the same folder for panels.
void GUILoader::LoadColorVariables(const std::string& folder)
{
    m_folder = folder;
    ReloadColorVariables();
}

// Elements take their colour when they are built, so a reload affects panels loaded afterwards and
// later GetColorVariable calls, not proxies already set up.
void GUILoader::ReloadColorVariables()
{
    m_colorValues.clear();
    const FileHandle file = FileSystem::OpenFile(m_folder + "_ColorVariables.xml", IFile::FILE_READ, Location::Resources);
    // The colour file is optional: without it the method ends quietly, with the parsed colours
    // already emptied.
    if (!file.Valid())
        return;
    const std::string bytes = file.ReadWholeFile();
    pugi::xml_document document;
    document.load_buffer(bytes.data(), bytes.size());
    // Starts at the first node inside the document's root element, whatever that node is called;
    // after it, only siblings named "color" are visited.
    const pugi::xml_node first = document.first_child().first_child();
    for (pugi::xml_node node = first; node; node = node.next_sibling("color"))
    {
        const std::string name = node.attribute("name").as_string();
        const std::string value = node.attribute("value").as_string();
        const std::vector<std::string> parts = Split(value, ',');
        // A value that is not four numbers is skipped with a message; the others still load.
        if (parts.size() < 4)
        {
            GUI_LOADER_ERROR("Color variable %s skipped: its value \"%s\" has fewer than four components.",
                             name.c_str(), value.c_str());
            continue;
        }
        glm::vec4 colour(0.0f);
        bool valid = true;
        for (int i = 0; i < 4 && valid; ++i)
        {
            // A component is read as stof reads it (leading number, rest ignored), but always
            // with "." as the decimal point.
            const char* text = parts[size_t(i)].c_str();
            char* end = nullptr;
            // Cleared first because a range error left by some earlier call would otherwise make a
            // good number look invalid.
            errno = 0;
            const double number = SB::TextToDouble(text, &end);
            // Rejects text with no leading number, a range error, and values beyond the largest
            // float. Infinity fails the last comparison, and so does NaN, since comparing it is
            // always false.
            valid = end != text && errno != ERANGE && std::fabs(number) <= 3.4028234663852886e38;
            colour[i] = float(number) / 255.0f;
        }
        if (!valid)
        {
            GUI_LOADER_ERROR("Color variable %s skipped: its value \"%s\" is not four numbers.", name.c_str(),
                             value.c_str());
            continue;
        }
        // Both forms are kept because they serve different readers: the text replaces "$name" in
        // panels, while the parsed colour answers GetColorVariable. A name that appears twice
        // keeps its last valid value.
        m_colorTexts[name] = value;
        m_colorValues[name] = colour;
    }
}

// An unknown name is logged and gives all zeros, which is transparent black, so callers need no
// error path but cannot tell it from a variable defined as "0,0,0,0".
glm::vec4 GUILoader::GetColorVariable(const std::string& name) const
{
    const auto found = m_colorValues.find(name);
    if (found != m_colorValues.end())
        return found->second;
    GUI_LOADER_ERROR("%s", ("Unknown color variable " + name + " requested.").c_str());
    return glm::vec4(0.0f);
}
