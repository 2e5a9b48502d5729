/*
 * Runs a hand-held panel with three tabs in the VR room: it is drawn into an off-screen frame
 * buffer that becomes the screen texture of a 3D model, which follows a grab box. A controller ray
 * goes through Intersect, and its hit feeds the press, move and release handlers, which pass
 * events to the panel and, on the whiteboard tab, turn movement into line segments. A compute
 * shader paints the segments into a texture; in a connected session they go through the
 * multiplayer client and are painted from the world state in Update. Init must come first, with a
 * current GL context, and PreDrawGUI must run before NonGUIDraw in a frame so that the model shows
 * the new picture and place.
 */
#include "vrwidgets/tablet.h"

#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/supplementalfilemanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/raster.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/histogram.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/panelrender.h"
#include "sbframework/sbgui/radiobutton.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbscene/spritequad.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/sbvr/controller.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "vrwidgets/modelnodes.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/whiteboardstroke.h"

namespace
{

const char* const TAB_NAMES[3] = {"Histogram", "Colocalization", "Whiteboard"};
// At scale 1 the margins leave a screen of 0.46 - 2 * 0.0225 = 0.415 by 0.32 - 2 * 0.01 = 0.30;
// Intersect relies on these numbers matching the model's visible screen.
const glm::vec3 GRAB_BOX_SIZE(0.46f, 0.03f, 0.32f);
constexpr float MARGIN_X = 0.0225f;
constexpr float MARGIN_Z = 0.01f;
// Init attaches the panel to this channel and the pointer handlers send on it, so both sides must
// keep using the same value.
constexpr uint8_t PANEL_CHANNEL = 64;
// The whiteboard texture: the panel's width and the height below the tab bar, in multiples of
// the compute pass's 4 x 4 groups.
const glm::ivec2 WHITEBOARD_SIZE(736, 444);
// Marks that no stroke is in progress; it lies far outside the texture, so no real texel can be
// mistaken for it.
const glm::ivec2 NO_STROKE(2147483647, 2147483647);

// The first count characters of the value written with "%f".
std::string FixedPrefix(float value, size_t count)
{
    // "%f" writes six decimals, and 64 characters hold even the largest float. The cut truncates
    // instead of rounding: 12.345678 with count 6 gives "12.345".
    char text[64];
    std::snprintf(text, sizeof(text), "%f", double(value));
    return std::string(text).substr(0, count);
}

// Two lower-case hexadecimal digits per component, each scaled to 0..255 and truncated.
std::string HexColor(const glm::vec4& color)
{
    std::string text;
    for (int i = 0; i < 4; ++i)
    {
        // Clamping comes first because converting a negative float to unsigned is undefined, and a
        // value above 255 would need more than two digits. fmax also turns NaN into 0. A component
        // of 0.5 becomes 127.5, is cut to 127 and written as "7f".
        const float scaled = std::fmin(std::fmax(color[i], 0.0f), 1.0f) * 255.0f;
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02x", unsigned(scaled));
        text += digits;
    }
    return text;
}

std::string ColocText(float fraction, const char* ordinal)
{
    // The fraction is scaled to percent here, so callers pass 0..1: 0.256 is written as "25.60%".
    char text[128];
    std::snprintf(text, sizeof(text), "<b><c#e89c38ff>%1.2f%%</c></b> of the %s channel's volume",
                  double(fraction) * 100.0, ordinal);
    return text;
}

void SetVisible(SB::GUIElement* element, bool visible)
{
    if (element != nullptr)
        element->m_visible = visible;
}

} // namespace

Tablet::Tablet(Core* core)
    : m_core(core), m_sceneRenderer(std::make_unique<SB::SceneRenderer>()), m_whiteboardRaster(std::make_unique<Raster>())
{
}

Tablet::~Tablet()
{
    // Init registered this object by raw pointer, so it must be taken off the event manager before
    // its members go. The panel and the frame buffer are owned through raw pointers and end here.
    if (m_events != nullptr)
        m_events->RemoveReceiver<SB::BasicEvents::GUIAction>(this);
    delete m_panel;
    delete m_frameBuffer;
}

// Call it once: it stores newly created objects in raw owning pointers and registers this object
// as a receiver. Without a core it returns before creating anything, which is why the other
// methods check their pointers.
void Tablet::Init(const glm::ivec2& size, const glm::ivec2& dpi)
{
    if (m_core == nullptr)
        return;
    m_model = ModelNodes::Load(m_core, MODEL_FILE);
    m_dpi = dpi;
    m_frameBuffer = new SB::FBO();
    m_frameBuffer->Init(size.x, size.y, false, true, false, true);

    m_events = m_core->GetEventManager();
    if (m_events != nullptr)
        m_events->AddReceiver<SB::BasicEvents::GUIAction>(this, 255);
    m_panel = GUILoader::GetInstance().LoadDOC(PANEL_FILE);
    if (m_panel != nullptr)
    {
        // Both buttons get four options here, the most the panel offers; SelectTab later hides
        // those beyond the project's channel count.
        for (const char* name : {"coloc_1_radio_button", "coloc_2_radio_button"})
            if (auto* radio = dynamic_cast<SB::RadioButton*>(m_panel->FindChild(name)))
                radio->SetOptions(glm::ivec2(1, 4), 0, {"#1", "#2", "#3", "#4"},
                                  glm::vec4(0.298f, 0.616f, 0.741f, 1.0f));
        if (m_events != nullptr)
            m_panel->AttachEvents(m_events, PANEL_CHANNEL);
    }
    // ResetTabs hides the content of all three tabs, so it has to run before SelectTab shows one
    // of them.
    ResetTabs();
    SelectTab("Histogram");

    m_grabBox = std::make_shared<InteractiveBox>();
    m_grabBox->SetSize(GRAB_BOX_SIZE);
    m_grabBox->m_isEnabled = true;
    if (ObjectScene* scene = m_core->GetObjectScene())
        scene->AddObject(m_grabBox, "Default");

    m_spriteQuad = std::make_unique<SB::SpriteQuad>(glm::vec2(0.0f), glm::vec2(1.0f));
    m_laserTexture = SB::TextureManager::GetInstance().GetTexture("LaserPointer.pvr", true);
    m_spriteProgram = SB::ShaderManager::GetInstance().GetShader("SpriteTextured.fs", "SpriteTextured.vs");
    m_whiteboardProgram = SB::ShaderManager::GetInstance().GetComputeShader("Whiteboard.cs");
    m_whiteboardTexture = SB::Texture::Create();
    m_whiteboardSize = WHITEBOARD_SIZE;
    // The storage and filter calls below act on the texture bound to the active unit, so they must
    // stay between Bind and Unbind. The RGBA8 format is also the one RunWhiteboardPass names when
    // it binds the image.
    m_whiteboardTexture->Bind(0);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, m_whiteboardSize.x, m_whiteboardSize.y);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    m_whiteboardTexture->Unbind();
    m_whiteboardTexture->SetSize(uint32_t(m_whiteboardSize.x), uint32_t(m_whiteboardSize.y));
    if (SB::GUIElement* board = m_panel != nullptr ? m_panel->FindChild("Whiteboard") : nullptr)
        if (SB::MaterialInstance* material = board->GetProxy().GetMaterialInstance().get())
        {
            // The board element samples the very texture the compute pass writes, so painted
            // strokes need no copy to show up on the panel. Slot 0 is created first if the
            // material has no textures yet.
            if (material->m_textures.empty())
                material->m_textures.resize(1);
            material->m_textures[0] = m_whiteboardTexture;
        }
    *m_whiteboardRaster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(m_whiteboardSize, 1));
    // Fresh texture storage has undefined content, so it is cleared before first use. This needs
    // the program and the texture set above; without them the pass returns and does nothing.
    ClearWhiteboard();
}

int Tablet::ClientState() const
{
    // A missing core or client counts as not connected, so callers need no null checks of their
    // own.
    const MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    return client != nullptr ? client->GetState() : MultiplayerClient::STATE_NOT_CONNECTED;
}

void Tablet::SetLabelText(const std::string& name, const std::string& text, bool utf8)
{
    // The cast gives null for a missing element as well as for one that is not a label, so a panel
    // document without this name is simply left alone.
    if (auto* label = dynamic_cast<SB::Label*>(m_panel != nullptr ? m_panel->FindChild(name) : nullptr))
    {
        label->m_text = text;
        label->m_utf8 = utf8;
    }
}

void Tablet::SetElementColor(SB::GUIElement* element, const char* colorVariable)
{
    if (element != nullptr)
        element->GetProxy().SetColor(GUILoader::GetInstance().GetColorVariable(colorVariable));
}

void Tablet::ResetTabs()
{
    if (m_panel == nullptr)
        return;
    // Each tab name is a prefix for the element names in the panel document: "HistogramTab",
    // "HistogramContent" and "HistogramTabLabel". Renaming a tab here means renaming all of them
    // there.
    for (const char* name : TAB_NAMES)
    {
        SB::GUIElement* tab = m_panel->FindChild(std::string(name) + "Tab");
        SetElementColor(tab, "FaintBackground");
        // The line is shown on tabs that are not selected; SelectTab hides it on the chosen one.
        if (tab != nullptr)
            SetVisible(tab->FindChild("ActiveLine"), true);
        if (SB::GUIElement* content = m_panel->FindChild(std::string(name) + "Content"))
        {
            SetVisible(content, false);
            content->SetEnabled(true);
        }
        SetLabelText(std::string(name) + "TabLabel", name, true);
    }
}

void Tablet::SelectTab(const std::string& name)
{
    // The string decides whether moves paint and whether Update refreshes the board, while
    // m_activeTab holds the matching enum value. The previous tab is not hidden here, so callers
    // run ResetTabs first.
    m_currentTab = name;
    if (m_panel != nullptr)
    {
        SB::GUIElement* tab = m_panel->FindChild(name + "Tab");
        SetElementColor(tab, "DarkBackground");
        SetLabelText(name + "TabLabel", "<b><c#e89c38ff>" + name + "</c></b>", true);
        if (tab != nullptr)
            SetVisible(tab->FindChild("ActiveLine"), false);
        if (SB::GUIElement* content = m_panel->FindChild(name + "Content"))
        {
            SetVisible(content, true);
            content->SetEnabled(true);
        }
    }
    if (name == "Colocalization")
    {
        m_activeTab = TAB_COLOCALIZATION;
        auto* radio1 = dynamic_cast<SB::RadioButton*>(m_panel != nullptr ? m_panel->FindChild("coloc_1_radio_button") : nullptr);
        auto* radio2 = dynamic_cast<SB::RadioButton*>(m_panel != nullptr ? m_panel->FindChild("coloc_2_radio_button") : nullptr);
        VoxelProject* project = m_core != nullptr ? m_core->GetCurrentProject() : nullptr;
        const int channels = project != nullptr ? project->GetChannelCount() : 0;
        // Colocalization compares two channels, so it is calculated only when the project has at
        // least two. The buttons show the pair kept by the ROI manager, or channels 0 and 1
        // without one.
        if (channels > 1)
        {
            const glm::ivec2 chosen = project->GetROIManager() != nullptr ? project->GetROIManager()->GetColocChannels()
                                                                           : glm::ivec2(0, 1);
            for (auto [radio, option] : {std::pair{radio1, chosen.x}, std::pair{radio2, chosen.y}})
                if (radio != nullptr)
                {
                    radio->Select(option);
                    // With 3 channels one option is hidden, which leaves "#1" to "#3".
                    radio->HideTrailingOptions(4 - channels);
                }
            project->CalculateColoc();
        }
        else
        {
            // With no project or a single channel there is no pair to choose, so all four options
            // go.
            for (SB::RadioButton* radio : {radio1, radio2})
                if (radio != nullptr)
                    radio->HideTrailingOptions(4);
        }
        return;
    }
    // Every name other than the two tested above ends up as the whiteboard.
    m_activeTab = name == "Histogram" ? TAB_HISTOGRAM : TAB_WHITEBOARD;
}

void Tablet::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    // Without an open project all panel actions are ignored, including the change to the
    // whiteboard and its clear button.
    VoxelProject* project = m_core != nullptr ? m_core->GetCurrentProject() : nullptr;
    if (project == nullptr)
        return;
    if (action.action == "histogramTab" || action.action == "colocalizationTab")
    {
        if (action.action == "histogramTab")
        {
            ResetTabs();
            SelectTab("Histogram");
        }
        else if (project->GetChannelCount() > 1)
        {
            // With fewer than two channels the press leaves the current tab as it is, though the
            // room display below is still handled.
            ResetTabs();
            SelectTab("Colocalization");
        }
        const SupplementalFileManager* supplemental = m_core->GetSupplementalFileManager();
        // The room display goes back to state 0 unless a supplemental image is named for it. The
        // whiteboard branch skips this because Update puts the board on that display.
        if ((supplemental == nullptr || supplemental->GetDisplayImageName().empty()) && m_core->GetRoom() != nullptr)
            m_core->GetRoom()->SetDisplayState(0);
        return;
    }
    if (action.action == "whiteboardTab")
    {
        ResetTabs();
        SelectTab("Whiteboard");
        return;
    }
    if (action.action == "select_coloc_1" || action.action == "select_coloc_2")
    {
        const int index = action.action == "select_coloc_1" ? 0 : 1;
        // atoi returns 0 for text that does not start with a number, so an empty argument selects
        // channel 0.
        const int channel = std::atoi(action.argument.c_str());
        if (project->GetROIManager() != nullptr)
            project->GetROIManager()->SetColocChannels(index, channel);
        project->CalculateColoc();
        // The previous project takes over the same choice, but only the current one is
        // recalculated.
        if (VoxelProject* previous = m_core->GetPreviousProject(); previous != nullptr && previous->GetROIManager())
            previous->GetROIManager()->SetColocChannels(index, channel);
        return;
    }
    if (action.action == "clearWhiteboard")
    {
        // In a connected session the board is not cleared here: the request goes out as a flag,
        // and Update clears when it finds that flag in the world state.
        MultiplayerClient* client = m_core->GetMultiplayerClient();
        if (client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED)
            client->UpdateShouldClearWhiteboard(true);
        else
            ClearWhiteboard();
    }
}

void Tablet::SetTransform(const glm::mat4& transform)
{
    // Only the box moves here; the model copies its matrix in PreDrawGUI, while the tablet is
    // visible.
    if (m_grabBox != nullptr)
        m_grabBox->SetTransformation(transform);
}

MenuViewIntersection Tablet::Intersect(const SB::VR::IControllerPtr& controller) const
{
    MenuViewIntersection hit;
    const SB::VRWorldTransform* world = m_core != nullptr ? m_core->GetVRWorldTransform() : nullptr;
    if (controller == nullptr || world == nullptr || m_grabBox == nullptr)
        return hit;
    // The ray is brought into the same world space as the grab box. It points along the negative Z
    // axis of the controller's pose and is normalized, so that t below is a true distance.
    const glm::vec3 origin = world->TransformPoint(controller->GetPosition());
    const glm::vec3 direction = glm::normalize(-glm::vec3((world->TransformMatrix(controller->GetPose()))[2]));
    const glm::mat4 model = m_grabBox->GetModelMatrix();
    const glm::vec3 centre = m_grabBox->m_position;
    const glm::vec3 x = glm::normalize(glm::vec3(model * glm::vec4(1, 0, 0, 0)));
    // The names follow the screen, not the matrix: y is the screen's normal and takes the model's
    // local Z, while z runs up the screen and takes the local Y. Normalizing removes the scale,
    // which is applied separately through g.
    const glm::vec3 y = glm::normalize(glm::vec3(model * glm::vec4(0, 0, 1, 0)));
    const glm::vec3 z = glm::normalize(glm::vec3(model * glm::vec4(0, 1, 0, 0)));
    const float g = m_grabBox->GetScale();
    // The box position serves as a corner here, not a middle: l and u are measured from this point
    // and run from 0 to width and depth.
    const glm::vec3 screen = centre + x * (MARGIN_X * g) + z * (MARGIN_Z * g);
    const float width = g * (GRAB_BOX_SIZE.x - 2.0f * MARGIN_X);
    const float depth = g * (GRAB_BOX_SIZE.z - 2.0f * MARGIN_Z);
    const float den = glm::dot(direction, y);
    // Only rays running along the normal count, so a ray from the other side or nearly parallel to
    // the screen misses. The negated test rejects NaN too, and it keeps the division below away
    // from zero.
    if (!(den > 0.00001f))
        return hit;
    // Distance along the ray to the screen's plane; a negative value means the plane lies behind
    // the controller.
    const float t = glm::dot(screen - origin, y) / den;
    if (t < 0.0f)
        return hit;
    const glm::vec3 point = origin + t * direction;
    const float l = glm::dot(point - screen, x);
    const float u = glm::dot(point - screen, z);
    // Sideways a hit may lie up to 0.01125 outside the screen, so that strokes can reach its
    // edges; up and down there is no such allowance. The normalized x can therefore go slightly
    // beyond -1..1. At scale 1, l = 0.10375 and u = 0.225 give (0.5, 0.5).
    if (!(l > -0.5f * MARGIN_X && l < width + 0.5f * MARGIN_X && u > 0.0f && u < depth))
        return hit;
    hit.distance = t;
    // Seen from the side the ray comes from (against Y, with Z up), X runs leftwards: the
    // panel's x is measured from the screen's far x edge so that the hit lies under the
    // picture's point, not at its mirror image.
    hit.normalizedPosition = glm::vec2(1.0f - l / width * 2.0f, u / depth * 2.0f - 1.0f);
    hit.view = TABLET_VIEW;
    hit.id = controller->IsRightHand() ? 0 : 1;
    return hit;
}

void Tablet::OnPointerPress(const MenuViewIntersection& hit)
{
    // The event gets no position here; that travels with OnPointerMove. Remembering the pointer
    // lets only the pressing hand draw.
    SB::BasicEvents::OnPointerButtonEvent event;
    event.pressed = true;
    event.pointer = hit.id;
    if (m_events != nullptr)
        m_events->Send(event, PANEL_CHANNEL);
    m_pressedPointer = hit.id;
}

void Tablet::OnPointerRelease(const MenuViewIntersection& hit)
{
    SB::BasicEvents::OnPointerButtonEvent event;
    event.pressed = false;
    event.pointer = hit.id;
    if (m_events != nullptr)
        m_events->Send(event, PANEL_CHANNEL);
    // Forgetting the last point keeps the next stroke from being joined to this one. The pointer
    // value -1 matches neither hand, so moves stop painting.
    m_lastStrokePoint = NO_STROKE;
    m_pressedPointer = -1;
}

glm::ivec2 Tablet::StrokeTexel(const glm::vec2& normalized) const
{
    // These sizes are used only until a frame buffer exists.
    int width = 780, height = 520;
    if (m_frameBuffer != nullptr)
        m_frameBuffer->GetSize(width, height);
    const float h = float(height);
    // Maps a panel position to a texel. The middle of the panel, x = 0, gives column 368 of 736.
    // Rows count downwards: y just above -1 gives 443, the last row, and the lower edge of the tab
    // bar gives 0. A point inside the tab bar can give a negative row.
    return glm::ivec2(int(float(m_whiteboardSize.x) * (normalized.x * WHITEBOARD_COVERAGE + 0.5f)),
                      int(float(m_whiteboardSize.y) * (1.0f - (h / (h - TAB_BAR_PIXELS)) * (normalized.y + 1.0f) * 0.5f)));
}

void Tablet::OnPointerMove(const MenuViewIntersection& hit)
{
    // The id indexes m_pointerPosition, which has one place per hand, so anything but 0 and 1 must
    // stop here.
    if (hit.distance <= 0.0f || hit.id < 0 || hit.id > 1)
        return;
    int width = 780, height = 520;
    if (m_frameBuffer != nullptr)
        m_frameBuffer->GetSize(width, height);
    // The panel's x range is widened by the aspect ratio: at 780 x 520 it runs from -1.5 to 1.5,
    // and a normalized x of 0.5 becomes 0.75. DrawPointers reverses this factor.
    const glm::vec2 position(float(width) / float(height) * hit.normalizedPosition.x, hit.normalizedPosition.y);
    SB::BasicEvents::OnPointerMoveEvent event;
    event.x = position.x;
    event.y = position.y;
    event.pointer = hit.id;
    if (m_events != nullptr)
        m_events->Send(event, PANEL_CHANNEL);
    m_pointerPosition[hit.id] = position;

    if (m_currentTab != "Whiteboard" || hit.id != m_pressedPointer)
        return;
    WhiteboardStroke stroke;
    stroke.end = StrokeTexel(hit.normalizedPosition);
    // The first move after a press has no earlier point, so the segment starts where it ends and
    // leaves a dot.
    stroke.start = m_lastStrokePoint == NO_STROKE ? stroke.end : m_lastStrokePoint;
    const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
    stroke.color = glm::ivec4(accent * 255.0f);
    const MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    if (client != nullptr && (client->IsActiveState() || client->GetState() == MultiplayerClient::STATE_PAUSED))
    {
        // In a session the avatar colour replaces the accent, which tells the participants'
        // strokes apart. The top byte is dropped and alpha is fixed at 255: 0xFF3366CC becomes
        // (51, 102, 204, 255).
        const uint32_t argb = uint32_t(ConfigManager::GetIntVariable("avatarColorARGB"));
        stroke.color = glm::ivec4(int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF), 255);
    }
    stroke.radius = 1.0f;
    // When connected the segment is only sent, and it appears once Update paints the strokes of
    // the world state. In the other states, paused included, it is painted at once.
    if (client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED)
        m_core->GetMultiplayerClient()->UpdateWhiteboardStrokes(stroke);
    else
        PaintSegment(stroke);
    // The end becomes the start of the next segment, so a fast movement still gives an unbroken
    // line.
    m_lastStrokePoint = stroke.end;
}

void Tablet::PaintSegment(const WhiteboardStroke& stroke)
{
    // The segment is kept in members because RunWhiteboardPass reads its uniforms from them; a
    // clear pass sends the last segment's values along with u_clear set.
    m_segmentStart = stroke.start;
    m_segmentEnd = stroke.end;
    m_segmentRadius = stroke.radius;
    m_segmentColour = stroke.color;
    RunWhiteboardPass(false);
}

void Tablet::ClearWhiteboard()
{
    RunWhiteboardPass(true);
}

void Tablet::RunWhiteboardPass(bool clear)
{
    // Without a compiled program or a texture the board stays unpainted and nothing is reported to
    // the caller.
    if (m_whiteboardProgram == nullptr || m_whiteboardProgram->GetProgram() == SB::Shader::NO_PROGRAM ||
        m_whiteboardTexture == nullptr)
        return;
    glBindImageTexture(0, m_whiteboardTexture->GetName(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_RGBA8);
    // Other code may have changed the program behind the current-program record.
    SB::Shader::ResetCurrentProgram();
    m_whiteboardProgram->Use();
    const GLuint program = m_whiteboardProgram->GetProgram();
    glProgramUniform2i(program, m_whiteboardProgram->GetParameter("u_lineSegmentPoint1").location, m_segmentStart.x,
                       m_segmentStart.y);
    glProgramUniform2i(program, m_whiteboardProgram->GetParameter("u_lineSegmentPoint2").location, m_segmentEnd.x,
                       m_segmentEnd.y);
    glProgramUniform1f(program, m_whiteboardProgram->GetParameter("u_radius").location, m_segmentRadius);
    glProgramUniform4i(program, m_whiteboardProgram->GetParameter("u_color").location, m_segmentColour.r,
                       m_segmentColour.g, m_segmentColour.b, m_segmentColour.a);
    glProgramUniform1i(program, m_whiteboardProgram->GetParameter("u_clear").location, clear ? 1 : 0);
    // One group covers 4 x 4 texels: 736 / 4 = 184 by 444 / 4 = 111 groups. A size that is not a
    // multiple of 4 would leave a strip at the edge untouched.
    glDispatchCompute(GLuint(m_whiteboardSize.x / 4), GLuint(m_whiteboardSize.y / 4), 1);
    // Shader image writes are not ordered by themselves: the first bit makes them visible to the
    // next pass, which matters when several segments are painted in a row, the second to the
    // read-back of the texture.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
}

void Tablet::ReadBackWhiteboard()
{
    if (m_whiteboardTexture == nullptr || m_whiteboardRaster->GetData() == nullptr)
        return;
    // Reads by texture name, so no binding is disturbed. The data size passed limits how much GL
    // may write into the raster.
    glGetTextureImage(m_whiteboardTexture->GetName(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      GLsizei(m_whiteboardRaster->GetDataSize()), m_whiteboardRaster->GetData());
}

void Tablet::Update(double seconds)
{
    if (m_panel != nullptr && m_frameBuffer != nullptr)
    {
        int width = 0, height = 0;
        m_frameBuffer->GetSize(width, height);
        // A layout needs a real area, so an empty frame buffer skips it. The panel is updated even
        // while the tablet is hidden.
        if (width > 0 && height > 0)
            m_panel->Update(SB::PanelLayoutContext(width, height, m_dpi), float(seconds), true);
    }
    // A hidden tablet must not be grabbed, so the box follows its visibility.
    if (m_grabBox != nullptr)
        m_grabBox->m_isEnabled = m_visible;
    if (m_currentTab != "Whiteboard" || m_core == nullptr || m_whiteboardTexture == nullptr)
        return;
    if (ClientState() == MultiplayerClient::STATE_CONNECTED)
    {
        if (const StateSync::WorldState* state = m_core->GetWorldState())
        {
            std::vector<WhiteboardStroke> strokes;
            // Strokes are painted before the clear flag is looked at, so a clear arriving in the
            // same state wipes them as well.
            state->GetSection(StateSync::WorldState::SECTION_WHITEBOARD_STROKES, strokes);
            for (const WhiteboardStroke& stroke : strokes)
                PaintSegment(stroke);
            if (state->GetBlockValue<uint8_t>(StateSync::WorldState::StateBlock::SHOULD_CLEAR_WHITEBOARD) != 0)
            {
                ClearWhiteboard();
                // Lowering the flag keeps later updates from clearing the board again. The client
                // cannot be null here, since ClientState reports connected only when there is one.
                m_core->GetMultiplayerClient()->UpdateShouldClearWhiteboard(false);
            }
        }
    }
    // Follows the painting above so that the room display gets this update's strokes. It runs on
    // every update while the whiteboard tab is selected, connected or not.
    ReadBackWhiteboard();
    if (RoomManager* room = m_core->GetRoom())
    {
        room->ClearFrameBuffer();
        room->DisplayRaster(m_whiteboardRaster->MirrorY(), false);
    }
}

void Tablet::PreDrawGUI()
{
    if (!m_visible || m_panel == nullptr || m_frameBuffer == nullptr)
        return;
    // The cursors are drawn by the callback into the same frame buffer, so they become part of the
    // screen texture.
    SB::DrawPanelInto(*m_frameBuffer, *m_panel, m_dpi, [this] { DrawPointers(); });
    if (m_model != nullptr)
    {
        ModelNodes::SetTexture(m_model->FindChild("Screen"), 0, m_frameBuffer->GetColorTexture());
        // The grab box is the only source of the tablet's place, so the model takes its matrix on
        // every visible frame. MarkDirty follows because the matrix was written directly.
        if (m_grabBox != nullptr)
            m_model->GetLocalMatrices()[0] = m_grabBox->GetModelMatrix();
        m_model->MarkDirty();
    }
}

void Tablet::DrawPointers()
{
    int width = 0, height = 0;
    if (m_frameBuffer != nullptr)
        m_frameBuffer->GetSize(width, height);
    // A cursor is shown for the frame of its move only.
    for (glm::vec2& position : m_pointerPosition)
    {
        // The value (-1, -1) means that this hand has not moved since the last draw. The width
        // test protects the division below.
        if (position != glm::vec2(-1.0f) && m_spriteProgram != nullptr && m_spriteQuad != nullptr && width > 0)
        {
            // The panel is drawn squeezed by h / w; so is the cursor, and its place along x.
            const float squeeze = float(height) / float(width);
            // The third column is the cursor's place. With a 780 x 520 buffer an x of 0.75 becomes
            // 0.945 * 0.6667 * 0.75 = 0.4725, which is the normalized 0.5 from OnPointerMove times
            // 0.945.
            const glm::mat3 local(glm::vec3(0.1f * squeeze, 0.0f, 0.0f), glm::vec3(0.0f, 0.1f, 0.0f),
                                  glm::vec3(0.945f * squeeze * position.x, position.y, 1.0f));
            m_spriteQuad->DrawPlaced(*m_spriteProgram, m_laserTexture.get(), local, glm::vec4(0.5f));
        }
        position = glm::vec2(-1.0f);
    }
}

void Tablet::NonGUIDraw()
{
    if (!m_visible || m_model == nullptr || m_core == nullptr || m_core->GetCamera() == nullptr)
        return;
    m_sceneRenderer->AddNode(*m_model);
    m_sceneRenderer->Draw(*m_core->GetCamera());
}

void Tablet::SetHistogramContent(const std::vector<glm::vec4>& bins, const glm::mat4& colorMatrix)
{
    // Colours and bins are stored and the update is counted even when the panel has no histogram
    // element to show them.
    m_histogramColors = colorMatrix;
    m_histogramBins = bins;
    ++m_histogramUpdates;
    if (auto* histogram = dynamic_cast<SB::Histogram*>(m_panel != nullptr ? m_panel->FindChild("HistogramContent") : nullptr))
    {
        histogram->SetColorMatrix(colorMatrix);
        histogram->SetHistogram(bins);
    }
}

void Tablet::SetIntensityTexts(const glm::vec4& averages, const glm::mat4& colorMatrix)
{
    for (int i = 0; i < 4; ++i)
    {
        const float average = averages[i];
        // A negative or NaN average stands for no value and empties the label. For a shown one,
        // column i of the matrix colours the square, and 0.5 is written as "0.5000". The flag also
        // switches the label to UTF-8, which the square character needs.
        const bool shown = average >= 0.0f && !std::isnan(average);
        m_intensityTexts[size_t(i)] =
            shown ? "<c#" + HexColor(colorMatrix[i]) + ">\u25A0</c>" + FixedPrefix(average, 6) : std::string();
        SetLabelText("AverageIntenText_" + std::to_string(i), m_intensityTexts[size_t(i)], shown);
    }
}

void Tablet::SetPorosityText(float porosity)
{
    // The porosity is a fraction: 0.25 becomes "25.00%" and 1.0 becomes "100.0%", since five
    // characters are kept whatever the size. NaN leaves the heading without a number.
    const std::string number = std::isnan(porosity) ? std::string() : FixedPrefix(porosity * 100.0f, 5) + "%";
    m_porosityText = "<b><c#3C3C3C46>POROSITY </c></b> " + number;
    SetLabelText("PorosityText", m_porosityText, false);
}

void Tablet::SetColocalizationResults(const glm::vec2& fractions)
{
    // The texts are stored before the labels are set, so they hold the latest result even without
    // a panel.
    m_colocTexts[0] = ColocText(fractions.x, "1st");
    m_colocTexts[1] = ColocText(fractions.y, "2nd");
    ++m_colocUpdates;
    SetLabelText("coloc_result_1", m_colocTexts[0], true);
    SetLabelText("coloc_result_2", m_colocTexts[1], true);
}
