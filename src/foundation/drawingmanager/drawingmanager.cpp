/*
 * Keeps brush strokes in one list per user slot and draws them as line strips through a geometry
 * shader. Local strokes enter through AppendStroke, while other users' strokes arrive node by node
 * in the world state. Update first applies those nodes to the slots, then appends every non-empty
 * stroke, moved by the project's placement, to the frame lists that Draw reads. AddStrokePoint,
 * FinishStroke and AddFrameStrokeMode feed further strokes into the same lists. Update only
 * appends, so ResetFrame has to run between frames or strokes pile up.
 */
#include "foundation/drawingmanager/drawingmanager.h"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "core/core.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/framestats.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"
#include "sbframework/sbtexture/texture.h"
#include "statesync/worldstate.h"

namespace
{

constexpr std::array<glm::ivec3, DrawingManager::PALETTE_SIZE> Palette = {{{255, 0, 15},
                                                                          {255, 127, 0},
                                                                          {255, 240, 15},
                                                                          {0, 240, 15},
                                                                          {0, 255, 255},
                                                                          {0, 0, 255},
                                                                          {139, 0, 139},
                                                                          {255, 255, 255}}};

// Points the attribute at the vertex field when the program has it.
void Attribute(const SB::Shader::UniformRecord& attribute, GLint size, GLenum type, const void* pointer)
{
    // A negative location means the linked program has no such attribute; the cast below would
    // turn it into a huge index.
    if (attribute.location < 0)
        return;
    glEnableVertexAttribArray(GLuint(attribute.location));
    // GL_FALSE leaves integers unnormalised, so a colour byte of 255 reaches the shader as 255.0
    // and not as 1.0.
    glVertexAttribPointer(GLuint(attribute.location), size, type, GL_FALSE, sizeof(DrawingManager::StrokeVertex),
                          pointer);
}

void DisableAttribute(const SB::Shader::UniformRecord& attribute)
{
    if (attribute.location >= 0)
        glDisableVertexAttribArray(GLuint(attribute.location));
}

template <typename T> void Uniform(const SB::Shader* program, const char* name, const T& value)
{
    const SB::Shader::UniformRecord record = program->GetParameter(name);
    if (record.location >= 0)
        SB::SetUniform(record.location, value);
}

} // namespace

DrawingManager::DrawingManager(Core* core) : m_core(core)
{
    // The GL functions are pointers that stay null until they are loaded. Without them the program
    // and the textures remain empty, the stroke lists still work, and DrawStrokes returns early.
    if (glGenTextures == nullptr || glCreateProgram == nullptr)
        return;
    m_brushProgram = SB::ShaderManager::GetInstance().GetShader("FlatLitBrush.fs", "FlatLitBrush.vs", "FlatLitBrush.gs");
    for (size_t i = 0; i < Palette.size(); ++i)
    {
        std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
        texture->Bind(0);
        const uint8_t pixel[4] = {uint8_t(Palette[i].r), uint8_t(Palette[i].g), uint8_t(Palette[i].b), 255};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        // The default minification filter expects mipmaps; with level 0 alone the texture would be
        // incomplete and could not be sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        texture->Unbind();
        m_paletteTextures[i] = texture;
    }
}

DrawingManager::~DrawingManager() = default;

const std::array<glm::ivec3, DrawingManager::PALETTE_SIZE>& DrawingManager::GetPalette()
{
    return Palette;
}

// Slot 0 doubles as the offline slot: it is used without a client, without a connection, and for a
// user id outside the slot range.
int DrawingManager::LocalSlot() const
{
    const MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    if (client == nullptr || client->GetState() != MultiplayerClient::STATE_CONNECTED)
        return 0;
    const int slot = client->GetUserId();
    return slot >= 0 && slot < USER_SLOT_COUNT ? slot : 0;
}

void DrawingManager::AppendStroke(const Stroke& stroke)
{
    m_slots[size_t(LocalSlot())].push_back(stroke);
}

std::vector<DrawingManager::Stroke>& DrawingManager::GetUserStrokes()
{
    const MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    const int slot = client != nullptr ? client->GetUserId() : -1;
    // An absent client gives -1, which falls back to slot 0. The connection state plays no part
    // here, unlike in LocalSlot.
    return m_slots[slot >= 0 && slot < USER_SLOT_COUNT ? size_t(slot) : 0];
}

std::vector<DrawingManager::Stroke>* DrawingManager::GetSlotStrokes(int slot)
{
    return slot >= 0 && slot < USER_SLOT_COUNT ? &m_slots[size_t(slot)] : nullptr;
}

// Moves the newest stroke of the local slot to the history. When the slot is already empty, the
// whole history becomes its strokes instead, which brings back what ClearStrokes saved in one
// step.
void DrawingManager::Undo()
{
    std::vector<Stroke>& strokes = m_slots[size_t(LocalSlot())];
    if (!strokes.empty())
    {
        m_history.push_back(std::move(strokes.back()));
        strokes.pop_back();
    }
    else if (!m_history.empty())
    {
        strokes = m_history;
        m_history.clear();
    }
}

void DrawingManager::Redo()
{
    std::vector<Stroke>& strokes = m_slots[size_t(LocalSlot())];
    if (m_history.empty())
        return;
    // An empty slot takes the whole history at once; otherwise one stroke returns per call, the
    // last one undone first.
    if (strokes.empty())
    {
        strokes = m_history;
        m_history.clear();
        return;
    }
    strokes.push_back(std::move(m_history.back()));
    m_history.pop_back();
}

void DrawingManager::ClearStrokes()
{
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    const int userId = client != nullptr ? client->GetUserId() : -1;
    // Without a usable user id there is nobody to tell: slot 0 is saved for Undo and every slot is
    // emptied, including strokes received earlier.
    if (userId < 0 || userId >= USER_SLOT_COUNT)
    {
        m_history = m_slots[0];
        for (std::vector<Stroke>& strokes : m_slots)
            strokes.clear();
        return;
    }
    // With an id only the user's own slot is cleared. The published node makes the other clients
    // clear that slot too, in their ApplySharedNodes.
    m_slots[size_t(userId)].clear();
    DrawingNode clear;
    clear.action = ACTION_CLEAR;
    client->UpdateDrawingPoints(clear);
}

void DrawingManager::AddStrokePoint(const glm::vec3& position, float width, const glm::ivec3& colour,
                                    const glm::vec3& normal)
{
    // m_frameStrokeCount is the index of the stroke still being built, so its entry is created by
    // its first point.
    if (m_frameVertices.size() <= size_t(m_frameStrokeCount))
        m_frameVertices.resize(size_t(m_frameStrokeCount) + 1);
    m_frameVertices[size_t(m_frameStrokeCount)].push_back(
        {position, width, normal, {uint8_t(colour.r), uint8_t(colour.g), uint8_t(colour.b), 255}});
}

// Closes the stroke under construction by giving it the indices 0 to n - 1 and moving the count
// on; later points then start a new stroke.
void DrawingManager::FinishStroke()
{
    if (m_frameVertices.empty())
        return;
    if (m_frameIndices.size() <= size_t(m_frameStrokeCount))
        m_frameIndices.resize(size_t(m_frameStrokeCount) + 1);
    std::vector<uint32_t>& indices = m_frameIndices[size_t(m_frameStrokeCount)];
    indices.clear();
    // A stroke without points may have no vertex entry yet. It still takes a place in the frame,
    // with an empty index list that DrawStrokes skips.
    const size_t count =
        size_t(m_frameStrokeCount) < m_frameVertices.size() ? m_frameVertices[size_t(m_frameStrokeCount)].size() : 0;
    for (size_t i = 0; i < count; ++i)
        indices.push_back(uint32_t(i));
    ++m_frameStrokeCount;
}

// Modes are matched to strokes by position, so call this once for each finished stroke and in the
// same order.
void DrawingManager::AddFrameStrokeMode(int mode)
{
    m_frameBrushModes.push_back(mode);
}

void DrawingManager::ResetFrame()
{
    m_frameVertices.clear();
    m_frameIndices.clear();
    m_frameBrushModes.clear();
    m_frameStrokeCount = 0;
}

void DrawingManager::StepPaletteIndex(int value, bool hand)
{
    // The value is the new index itself, not an increment. One past the end gives 0 and -1 gives
    // the last colour; a larger overshoot also lands on 0.
    m_paletteIndex[Hand(hand)] = value >= PALETTE_SIZE ? 0 : value < 0 ? PALETTE_SIZE - 1 : value;
}

glm::ivec3 DrawingManager::GetHandColor(bool hand) const
{
    const int index = m_paletteIndex[Hand(hand)];
    return index >= 0 && index < PALETTE_SIZE ? Palette[size_t(index)] : glm::ivec3(0);
}

std::shared_ptr<SB::Texture> DrawingManager::GetHandTexture(bool hand) const
{
    const int index = m_paletteIndex[Hand(hand)];
    return index >= 0 && index < PALETTE_SIZE ? m_paletteTextures[size_t(index)] : nullptr;
}

// Merges the newest node of each slot into the stroke lists. It runs while connected or while a
// narration is in state 2, and expects Update to have checked m_core.
void DrawingManager::ApplySharedNodes()
{
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const StateSync::WorldState* world = m_core->GetWorldState();
    const bool connected = client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    const bool playing = narration != nullptr && narration->GetState() == 2;
    if (world == nullptr || (!connected && !playing))
        return;
    std::vector<DrawingNode> nodes;
    world->GetSection(StateSync::WorldState::SECTION_DRAWING_POINTS, nodes);
    const int me = client != nullptr ? client->GetUserId() : -1;
    const uint32_t occupied = client != nullptr ? client->GetClientSlots() : 0;
    for (size_t s = 0; s < nodes.size() && s < size_t(USER_SLOT_COUNT); ++s)
    {
        const DrawingNode& n = nodes[s];
        DrawingNode& last = m_lastNodes[s];
        // The world state keeps showing a slot's last node, so an unchanged position and action
        // means it was already applied. Without this test a resting brush would add a point every
        // frame.
        if ((n.position == last.position && n.action == last.action) || n.action == 0)
            continue;
        // Remembered before the slot is tested, so a node that is skipped below does not count as
        // new in the next frame.
        last = n;
        // The user's own strokes are already in the slot through AppendStroke. Slots without a
        // client are ignored while connected, but not during an offline narration.
        if (int(s) == me || (connected && (occupied & (1u << s)) == 0))
            continue;
        std::vector<Stroke>& strokes = m_slots[s];
        if (n.action == ACTION_ADD)
        {
            // A changed stroke id starts a new stroke: nodes with ids 4, 4 and 5 give one stroke
            // of two nodes and one of a single node.
            if (strokes.empty() || strokes.back().empty() || strokes.back().back().strokeId != n.strokeId)
                strokes.push_back({n});
            else
                strokes.back().push_back(n);
        }
        else if (n.action == ACTION_ERASE)
        {
            // The node's width acts as the eraser's radius. One stroke node closer than that
            // removes the whole stroke, and only strokes in the sender's slot are tested.
            std::erase_if(strokes,
                          [&n](const Stroke& stroke)
                          {
                              for (const DrawingNode& node : stroke)
                                  if (glm::distance(node.position, n.position) < n.width)
                                      return true;
                              return false;
                          });
        }
        else if (n.action == ACTION_CLEAR)
            strokes.clear();
    }
}

// Needs a current project, which Update checks first. Strokes are stored relative to the project,
// so they are transformed again each time and follow it when it moves.
void DrawingManager::RebuildFrame()
{
    VoxelProject* project = m_core->GetCurrentProject();
    const glm::mat4 model = project->GetTransformation()->GetCorrectedTransform();
    const float scale = project->GetTransformation()->GetScale();
    const glm::mat3 orientation(model);
    for (const std::vector<Stroke>& strokes : m_slots)
    {
        for (const Stroke& stroke : strokes)
        {
            if (stroke.empty())
                continue;
            if (m_frameVertices.size() <= size_t(m_frameStrokeCount))
                m_frameVertices.resize(size_t(m_frameStrokeCount) + 1);
            std::vector<StrokeVertex>& vertices = m_frameVertices[size_t(m_frameStrokeCount)];
            // Positions use w = 1 to pick up the translation, normals only the 3x3 part. Width is
            // a plain length and needs the scale by hand: 0.01 at scale 2 becomes 0.02.
            for (const DrawingNode& node : stroke)
                vertices.push_back({glm::vec3(model * glm::vec4(node.position, 1.0f)), scale * node.width,
                                    orientation * node.normal,
                                    {uint8_t(int(node.color.r)), uint8_t(int(node.color.g)), uint8_t(int(node.color.b)),
                                     255}});
            FinishStroke();
            // Pushed right after FinishStroke so that the mode gets the stroke's index; the first
            // node decides for the whole stroke.
            m_frameBrushModes.push_back(stroke.front().brushMode);
        }
    }
}

void DrawingManager::Update()
{
    if (m_core == nullptr)
        return;
    // Stroke positions mean nothing without their project, so all slots are emptied; the history
    // is left as it is.
    if (m_core->GetCurrentProject() == nullptr)
    {
        for (std::vector<Stroke>& strokes : m_slots)
            strokes.clear();
        return;
    }
    ApplySharedNodes();
    RebuildFrame();
}

void DrawingManager::Draw(SB::Camera* camera)
{
    // The frame vertices already contain the project's placement, so the model matrix is the
    // identity.
    DrawStrokes(camera, glm::mat4(1.0f));
}

void DrawingManager::DrawStrokes(SB::Camera* camera, const glm::mat4& model)
{
    if (camera == nullptr || m_brushProgram == nullptr || m_brushProgram->GetProgram() == SB::Shader::NO_PROGRAM)
        return;
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
    glEnable(GL_FRAMEBUFFER_SRGB);
    // With no buffer bound, the attribute and index pointers below are read as addresses in client
    // memory. A bound buffer would turn them into offsets.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    const glm::mat4& p = camera->GetProjectionMatrix();
    const glm::mat4& v = camera->GetViewMatrix();
    const glm::vec4 eye = camera->GetInverseViewMatrix()[3];
    const SB::Shader& program = *m_brushProgram;
    for (size_t j = 0; j < m_frameIndices.size() && j < m_frameVertices.size(); ++j)
    {
        const std::vector<uint32_t>& indices = m_frameIndices[j];
        if (indices.size() < 2)
            continue;
        if (SB::Shader::GetCurrentProgram() != program.GetProgram())
            m_brushProgram->Use();
        Uniform(&program, "u_WVP", p * v * model);
        Uniform(&program, "u_WV", v * model);
        Uniform(&program, "u_VP", p * v);
        Uniform(&program, "u_P", p);
        Uniform(&program, "u_sunDirection", glm::vec3(1.0f, 0.0f, 1.0f));
        Uniform(&program, "u_sunLuminance", glm::vec3(0.5f));
        Uniform(&program, "u_skyLuminance", glm::vec3(0.8f));
        Uniform(&program, "u_eyePosition", eye);
        // A stroke that was finished without a mode is drawn with mode 0.
        Uniform(&program, "u_brushMode", j < m_frameBrushModes.size() ? int(m_frameBrushModes[j]) : 0);
        Uniform(&program, "u_smoothing", 8);
        // A strip with adjacency of n points has n - 3 segments, so this is the zero-based number
        // of the last one: 10 points give 7 segments and the value 6.
        Uniform(&program, "u_lastPoint", int(m_frameVertices[j].size()) - 4);
        const StrokeVertex* base = m_frameVertices[j].data();
        Attribute(program.a_pos, 3, GL_FLOAT, &base->position);
        Attribute(program.a_weight, 1, GL_FLOAT, &base->width);
        Attribute(program.a_normal, 3, GL_FLOAT, &base->normal);
        Attribute(program.a_color, 4, GL_UNSIGNED_BYTE, base->color);
        // The vertices are read from m_frameVertices during this call, so the lists must not
        // change between setting the pointers and drawing. The first and last points only guide
        // the direction; fewer than four points draw nothing.
        glDrawElements(GL_LINE_STRIP_ADJACENCY, GLsizei(indices.size()), GL_UNSIGNED_INT, indices.data());
        for (const SB::Shader::UniformRecord* attribute :
             {&program.a_pos, &program.a_weight, &program.a_normal, &program.a_color})
            DisableAttribute(*attribute);
        SB::FrameStats& stats = SB::FrameStats::GetInstance();
        stats.AddDrawCall();
        stats.AddTriangles(int32_t(indices.size() / 2));
    }
    // Only culling is switched back here. Depth testing, blending and sRGB output stay as set
    // above for whatever is drawn next.
    glEnable(GL_CULL_FACE);
}
