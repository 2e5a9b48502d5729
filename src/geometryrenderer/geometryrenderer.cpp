/*
 * Collects vertices into one shared list and draws them through nine shader programs. Vertices
 * gather at the tail of the list as an open run; an End method closes the run and files its
 * indices or records in the list of one or more primitive kinds. Texture, sub-rectangle and
 * orientation are read when the run closes, so they must be set before the End call. Init must
 * come before Draw, which walks the lists in a fixed order and reads vertices and indices straight
 * from client memory. Clear empties the lists between frames and can keep the part of the skeleton
 * that was marked.
 */
#include "geometryrenderer/geometryrenderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

#include <glm/gtc/type_ptr.hpp>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "geometryrenderer/usergeometrysync.h"
#include "sbframework/camera.h"
#include "sbframework/framestats.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"

// BeginList hands GL the addresses of these members with a stride of sizeof(Vertex). Twelve bytes
// of position, four of size and four of colour make 20 with no padding; a new or moved member has
// to be matched there.
static_assert(sizeof(GeometryRenderer::Vertex) == 20, "the vertex is the GL vertex format of stride 20");
static_assert(offsetof(GeometryRenderer::Vertex, size) == 12 && offsetof(GeometryRenderer::Vertex, color) == 16,
              "a_weight at byte 12, a_color at byte 16");

// Rows are looked up by ProgramIndex, so their order must match the enumerators. Init passes each
// row on as fragment, vertex, geometry, which is not the order written here.
const GeometryRenderer::ProgramFiles GeometryRenderer::Programs[PROGRAM_COUNT] = {
    {"GlowGeometry.vs", "GlowGeometryPoint.gs", "GlowGeometryPoint.fs"},
    {"GlowGeometry.vs", "GlowGeometryLine.gs", "GlowGeometryLine.fs"},
    {"GlowGeometry.vs", "GlowGeometryCylinder.gs", "GlowGeometryCylinder.fs"},
    {"GlowGeometry.vs", "GlowGeometryBillboard.gs", "GlowGeometryBillboard.fs"},
    {"GlowGeometry.vs", "GeometryPlane.gs", "GlowGeometryBillboard.fs"},
    {"SWCVertexCommon.vs", "SWCSphere.gs", "SWCSphere.fs"},
    {"SWCVertexCommon.vs", "SWCCylinder.gs", "SWCCylinder.fs"},
    {"GlowGeometry.vs", "GeometryPlane.gs", "GlowGeometryBillboardAlpha.fs"},
    {"GlowGeometryCube.vs", "GlowGeometryCube.gs", "GlowGeometryCube.fs"},
};

// Locations of the uniforms that SB::Shader has no slot for, looked up once in Init so that
// drawing does no name lookups.
struct GeometryRenderer::Uniforms
{
    // GL ignores a write to location -1, so a uniform that a program lacks can stay at this
    // default and be set without a test.
    GLint IWV = -1;
    GLint sunDirection = -1;
    GLint sunLuminance = -1;
    GLint skyLuminance = -1;
    GLint sunDirectionWV = -1;
    GLint skyDirectionWV = -1;
    GLint swcAlpha = -1;
    GLint planeCount = -1;
    GLint planeList = -1;
    // Number of elements the program's plane array has; DrawSkeleton uploads no more than this.
    GLint planeListSize = 0;
    GLint isLit = -1;
    GLint hasTexture = -1;
    GLint hasColor = -1;
    GLint ignoreDepth = -1;
    GLint orientation = -1;
    GLint blackUntinted = -1;
};

// The matrices of one Draw call, computed once there and passed by reference to the list drawing
// methods.
struct GeometryRenderer::Matrices
{
    glm::mat4 V;
    glm::mat4 P;
    glm::mat4 WV;
    glm::mat4 WVP;
    glm::mat4 model;
    // Takes view space back to world space; DrawCubes derives the eye position from it.
    glm::mat4 inverseView;
};

namespace
{

// Hardware clip distances the skeleton programs write: the least every GL 3 driver offers.
// The fragment stages cut by every plane exactly; these only spare the rasteriser.
constexpr int HARDWARE_CLIP_DISTANCES = 8;

using SB::SetUniform;

// Adds one draw call and the caller's own primitive figure to the frame statistics. The figure is
// what the caller counts for the call, not the number of indices: a cube is one point to GL but is
// counted as 12.
void CountDraw(int32_t primitives)
{
    SB::FrameStats& stats = SB::FrameStats::GetInstance();
    stats.AddDrawCall();
    stats.AddTriangles(primitives);
}

} // namespace

// The capacity fixes the number of clip plane slots for the object's life, and a negative one
// counts as 0. One Uniforms entry per program is allocated here, with its locations at -1 until
// Init fills them.
GeometryRenderer::GeometryRenderer(int clipPlaneCapacity)
    : m_clipPlanes(size_t(std::max(clipPlaneCapacity, 0)), glm::vec4(0.0f)), m_uniforms(new Uniforms[PROGRAM_COUNT])
{
}

// Defaulted in this file, where Uniforms is a complete type.
GeometryRenderer::~GeometryRenderer() = default;

// Fetches the programs and caches their uniform locations. Draw returns at once while the first
// program pointer is null, so nothing is drawn before this has run.
void GeometryRenderer::Init()
{
    SB::ShaderManager& manager = SB::ShaderManager::GetInstance();
    for (int i = 0; i < PROGRAM_COUNT; ++i)
    {
        m_programs[i] = manager.GetShader(Programs[i].fragment, Programs[i].vertex, Programs[i].geometry);
        // The pointer is dereferenced without a test, so GetShader has to return an object here.
        // Whether that object holds a usable program is checked later, in BeginList.
        const SB::Shader& shader = *m_programs[i];
        Uniforms& u = m_uniforms[i];
        u.IWV = shader.GetParameter("u_IWV").location;
        u.sunDirection = shader.GetParameter("u_sunDirection").location;
        u.sunLuminance = shader.GetParameter("u_sunLuminance").location;
        u.skyLuminance = shader.GetParameter("u_skyLuminance").location;
        u.sunDirectionWV = shader.GetParameter("u_sunDirectionWV").location;
        u.skyDirectionWV = shader.GetParameter("u_skyDirectionWV").location;
        u.swcAlpha = shader.GetParameter("u_swcAlpha").location;
        u.planeCount = shader.GetParameter("u_planeCount").location;
        // GL lists a uniform array under the name of its first element, hence the [0]; the
        // record's count then gives the array length.
        const SB::Shader::UniformRecord planes = shader.GetParameter("u_planeList[0]");
        u.planeList = planes.location;
        u.planeListSize = planes.count;
        u.isLit = shader.GetParameter("u_isLit").location;
        u.hasTexture = shader.GetParameter("u_hasTexture").location;
        u.hasColor = shader.GetParameter("u_hasColor").location;
        u.ignoreDepth = shader.GetParameter("u_ignoreDepth").location;
        u.orientation = shader.GetParameter("u_orientation").location;
        u.blackUntinted = shader.GetParameter("u_blackUntinted").location;
    }
}

// --- Adding geometry -------------------------------------------------------------------

int GeometryRenderer::TakePendingRun(int& count)
{
    // Closes the open run by moving its start to the end of the vertex list. With m_pendingStart
    // at 10 and 14 vertices it returns 10, sets count to 4 and leaves the next run starting at 14.
    // A second call with no new vertices gives a count of 0.
    const int first = m_pendingStart;
    m_pendingStart = int(m_vertices.size());
    count = m_pendingStart - first;
    return first;
}

// Runs are appended every frame by many small emitters: one resize each, then plain stores.
void GeometryRenderer::AppendIndices(std::vector<int32_t>& list, int first, int count)
{
    // An End call without new vertices is allowed and adds nothing.
    if (count <= 0)
        return;
    const size_t start = list.size();
    list.resize(start + size_t(count));
    std::iota(list.begin() + std::ptrdiff_t(start), list.end(), first);
}

// Turns a run into a strip of separate segments, two indices each. Four vertices from 10 give 10
// 11, 11 12, 12 13, which is 2 x (4 - 1) = 6 indices.
void GeometryRenderer::AppendSegments(std::vector<int32_t>& list, int first, int count)
{
    // A lone vertex makes no segment. Its run is closed all the same, so it does not join the next
    // one.
    if (count < 2)
        return;
    const size_t start = list.size();
    list.resize(start + 2 * size_t(count - 1));
    int32_t* out = list.data() + start;
    for (int i = 0; i + 1 < count; ++i)
    {
        *out++ = first + i;
        *out++ = first + i + 1;
    }
}

// Stores the current texture and sub-rectangle with each vertex, so a later SetTexture leaves runs
// already closed as they were. What the flag means depends on the list: lit for triangles, ignore
// depth for the depth-flag list.
void GeometryRenderer::AppendRecords(std::vector<BillboardRecord>& list, int32_t flag)
{
    int count = 0;
    const int first = TakePendingRun(count);
    for (int i = 0; i < count; ++i)
        list.push_back({flag, m_currentSubRect, m_currentTexture, first + i});
}

void GeometryRenderer::EndPoints()
{
    int count = 0;
    const int first = TakePendingRun(count);
    AppendIndices(m_points, first, count);
}

void GeometryRenderer::EndLines()
{
    int count = 0;
    const int first = TakePendingRun(count);
    AppendSegments(m_lines, first, count);
}

// Files one run in two lists. The run is taken once and its range used twice, because a second
// TakePendingRun would find it empty.
void GeometryRenderer::EndPointsAndLines()
{
    int count = 0;
    const int first = TakePendingRun(count);
    AppendIndices(m_points, first, count);
    AppendSegments(m_lines, first, count);
}

void GeometryRenderer::EndCylinders()
{
    int count = 0;
    const int first = TakePendingRun(count);
    AppendSegments(m_cylinders, first, count);
}

// Adds free-standing spheres that count as not enclosed, and so stay in the list ShownSpheres
// returns.
void GeometryRenderer::EndSWCSpheres()
{
    int count = 0;
    const int first = TakePendingRun(count);
    AppendIndices(m_swcSpheres, first, count);
    // Keeps one flag per sphere. Only the new entries get the 0; flags already there keep their
    // value.
    m_swcEnclosed.resize(m_swcSpheres.size(), 0);
    // The generation is what tells RefreshSphereSummary that its cached list and box are out of
    // date, so whatever changes the spheres has to raise it.
    if (count > 0)
        ++m_sphereGeneration;
}

void GeometryRenderer::EndSWCCylinders()
{
    int count = 0;
    const int first = TakePendingRun(count);
    AppendSegments(m_swcCylinders, first, count);
}

// Closes a run as a chain, with a sphere at each vertex and a cylinder between neighbours. The
// enclosed flag covers the spheres of the whole run and lets ShownSpheres leave them out when the
// view allows it.
void GeometryRenderer::EndSkeletonRun(bool enclosed)
{
    int count = 0;
    const int first = TakePendingRun(count);
    AppendIndices(m_swcSpheres, first, count);
    m_swcEnclosed.resize(m_swcSpheres.size(), enclosed ? 1 : 0);
    if (count > 0)
        ++m_sphereGeneration;
    AppendSegments(m_swcCylinders, first, count);
}

void GeometryRenderer::EndSWC()
{
    EndSkeletonRun(false);
}

void GeometryRenderer::EndSWCEnclosed()
{
    EndSkeletonRun(true);
}

// Appends another renderer's skeleton without disturbing the run open here. The block's points,
// lines and other lists are not taken over. The block must be a different object, since its
// vertices are inserted into this list while being read.
void GeometryRenderer::AppendSkeleton(const GeometryRenderer& block)
{
    if (block.m_swcSpheres.empty() && block.m_swcCylinders.empty())
        return;
    // The open run has to remain the tail of the vertex list, so it is set aside, the block goes
    // in at its place, and the run is put back behind the block.
    const std::vector<Vertex> pending(m_vertices.begin() + std::ptrdiff_t(m_pendingStart), m_vertices.end());
    m_vertices.resize(size_t(m_pendingStart));
    // Index shift for the block: with 100 closed vertices here, its index 3 becomes 103. The
    // block's whole vertex list is copied, so one offset fits each index.
    const int32_t offset = int32_t(m_vertices.size());
    m_vertices.insert(m_vertices.end(), block.m_vertices.begin(), block.m_vertices.end());
    const auto appendShifted = [offset](std::vector<int32_t>& list, const std::vector<int32_t>& from)
    {
        const size_t start = list.size();
        list.resize(start + from.size());
        std::transform(from.begin(), from.end(), list.begin() + std::ptrdiff_t(start),
                       [offset](int32_t index) { return index + offset; });
    };
    appendShifted(m_swcSpheres, block.m_swcSpheres);
    // Copied along with the sphere indices so that flag i still belongs to sphere i.
    m_swcEnclosed.insert(m_swcEnclosed.end(), block.m_swcEnclosed.begin(), block.m_swcEnclosed.end());
    appendShifted(m_swcCylinders, block.m_swcCylinders);
    ++m_sphereGeneration;
    // Set before the saved run is put back, so that the run starts right behind the block's
    // vertices.
    m_pendingStart = int(m_vertices.size());
    m_vertices.insert(m_vertices.end(), pending.begin(), pending.end());
}

// Each vertex becomes one cube, with the orientation that is current when the run closes.
void GeometryRenderer::EndCubes()
{
    int count = 0;
    const int first = TakePendingRun(count);
    for (int i = 0; i < count; ++i)
        m_cubes.push_back({m_currentOrientation, first + i});
}

void GeometryRenderer::EndBillboards()
{
    AppendRecords(m_billboards, 0);
}

void GeometryRenderer::EndLitTriangles()
{
    AppendRecords(m_triangles, 1);
}

void GeometryRenderer::EndTexturedTriangles()
{
    AppendRecords(m_triangles, 0);
}

// The flag is stored with each record and reaches the program as u_ignoreDepth, so both kinds can
// share one list and one program.
void GeometryRenderer::EndDepthFlagTriangles(bool ignoreDepth)
{
    AppendRecords(m_depthFlagTriangles, ignoreDepth ? 1 : 0);
}

// Rewrites the open run in place, so it must come before the run is closed. Vertices arrive in
// threes as origin, end of the row edge, end of the column edge. With origin (0, 0), rows to (1,
// 0) and columns to (0, 1) they become (0, 1), (0, 0), (1, 1), the same as their texture
// coordinates. One or two vertices left over at the end are not touched.
void GeometryRenderer::PlaceQuadsByMemoryOrder(bool neutralColour)
{
    // The plane list maps its first vertex to texture coordinates (0, 1), its second to
    // (0, 0) and its third to (1, 1): the quad's corners are placed accordingly.
    for (size_t first = size_t(m_pendingStart); first + 2 < m_vertices.size(); first += 3)
    {
        // The three corners are copied first because the writes below overwrite the places they
        // are read from.
        const glm::vec3 origin = m_vertices[first].position;
        const glm::vec3 alongRows = m_vertices[first + 1].position;
        const glm::vec3 alongColumns = m_vertices[first + 2].position;
        m_vertices[first].position = alongColumns;
        m_vertices[first + 1].position = origin;
        m_vertices[first + 2].position = alongRows + alongColumns - origin;
        if (!neutralColour)
            continue;
        // Alpha is set to 255 as well, so the vertices' own transparency is dropped together with
        // their tint.
        for (size_t i = first; i < first + 3; ++i)
            std::fill(std::begin(m_vertices[i].color), std::end(m_vertices[i].color), uint8_t(255));
    }
}

void GeometryRenderer::EndBillboardsIgnoreDepth()
{
    // The plane list multiplies the colour in: it is made neutral.
    PlaceQuadsByMemoryOrder(true);
    EndDepthFlagTriangles(true);
}

void GeometryRenderer::EndBillboardsAlpha()
{
    // A textured quad shows its texture as it is; a bare one is drawn in its colours.
    PlaceQuadsByMemoryOrder(m_currentTexture != nullptr);
    EndDepthFlagTriangles(false);
}

// Cuts the vertex list back to a given index but not into closed runs, whose indices still point
// there. With the open run at 10 and 14 vertices, first = 12 keeps 12 and first = 3 keeps 10; a
// first of 14 or more changes nothing.
void GeometryRenderer::DiscardPendingVertices(int first)
{
    const size_t keep = size_t(std::max(first, m_pendingStart));
    if (keep < m_vertices.size())
        m_vertices.resize(keep);
}

// --- State for following runs ----------------------------------------------------------

void GeometryRenderer::SetTexture(const SB::TexturePtr& texture, int x, int y, int width, int height)
{
    // Nothing is applied to vertices here. The pair is copied into records when a run closes, so a
    // run still open takes the texture set last.
    m_currentTexture = texture;
    m_currentSubRect = glm::ivec4(x, y, width, height);
}

// Size and centre are not used; this is the plain overload with an all-zero sub-rectangle.
void GeometryRenderer::SetTexture(const SB::TexturePtr& texture, const glm::ivec2& /*size*/,
                                  const glm::ivec2& /*centre*/)
{
    SetTexture(texture, 0, 0, 0, 0);
}

void GeometryRenderer::SetOrientation(const glm::mat4& orientation)
{
    m_currentOrientation = orientation;
}

void GeometryRenderer::SetClipPlanes(const std::vector<glm::vec4>& planes, int count)
{
    // The slots are fixed at construction (0 for the Core renderer): a larger count must
    // neither write nor upload past them.
    m_clipPlaneCount = std::clamp(count, 0, int(m_clipPlanes.size()));
    // A list shorter than the count is not read past its end.
    const size_t copied = std::min(size_t(m_clipPlaneCount), planes.size());
    std::copy_n(planes.begin(), copied, m_clipPlanes.begin());
}

// --- Frame operations ------------------------------------------------------------------

void GeometryRenderer::MarkPersistentSWC()
{
    // Remembers list lengths, not vertices: Clear(true) keeps this many leading entries, so a
    // skeleton that is to last must be added before the call. The cylinder figure counts indices,
    // two per segment.
    m_keptSWCSpheres = int(m_swcSpheres.size());
    m_keptSWCCylinders = int(m_swcCylinders.size());
}

// Empties the lists for a new frame. With keepSkeleton the marked spheres and cylinders survive
// along with the vertices they use, at unchanged indices.
void GeometryRenderer::Clear(bool keepSkeleton)
{
    m_points.clear();
    m_lines.clear();
    m_cylinders.clear();
    m_billboards.clear();
    m_triangles.clear();
    m_depthFlagTriangles.clear();
    m_cubes.clear();
    if (!keepSkeleton)
    {
        m_vertices.clear();
        m_swcSpheres.clear();
        m_swcEnclosed.clear();
        m_swcCylinders.clear();
        // With the vertex list empty, the next run has to start at 0 again.
        m_pendingStart = 0;
        ++m_sphereGeneration;
        return;
    }
    // The count before the cut, compared further down to see whether spheres were dropped and the
    // summary must be rebuilt.
    const size_t spheres = m_swcSpheres.size();
    // The minimum matters when the list is now shorter than the mark; resize would otherwise add
    // spheres with index 0.
    m_swcSpheres.resize(std::min(m_swcSpheres.size(), size_t(m_keptSWCSpheres)));
    m_swcEnclosed.resize(m_swcSpheres.size());
    m_swcCylinders.resize(std::min(m_swcCylinders.size(), size_t(m_keptSWCCylinders)));
    // A starting value that the loops below can only raise. A marked chain of four vertices has 4
    // sphere and 6 cylinder indices, so it starts at 10 although only 4 vertices are used.
    int kept = m_keptSWCSpheres + m_keptSWCCylinders;
    // A kept skeleton that was not the first geometry would point past the cut vertex list
    // and make the draw read outside it: keep every vertex it uses.
    for (int32_t index : m_swcSpheres)
        kept = std::max(kept, index + 1);
    // Index 25 needs 26 vertices, hence the + 1.
    for (int32_t index : m_swcCylinders)
        kept = std::max(kept, index + 1);
    // The kept spheres' vertices stay as they were, unless some pointed past the vertex list.
    if (m_swcSpheres.size() != spheres || size_t(kept) > m_vertices.size())
        ++m_sphereGeneration;
    // Can lengthen the list as well as cut it; added entries are zero vertices, which keeps the
    // kept indices inside the list.
    m_vertices.resize(size_t(kept), Vertex{glm::vec3(0.0f), 0.0f, {0, 0, 0, 0}});
    // A run still open is not carried over: the next one starts behind the kept vertices.
    m_pendingStart = kept;
}

void GeometryRenderer::Draw(const SB::Camera& camera)
{
    Draw(camera, glm::mat4(1.0f));
}

// Sets the GL state it relies on, then draws the lists that are not empty: skeleton first, then
// lines, points, cylinders, billboards, triangles, depth-flag triangles and cubes. The state is
// not put back to what the caller had, so depth function, blending and sRGB output stay as set
// here.
void GeometryRenderer::Draw(const SB::Camera& camera, const glm::mat4& model)
{
    if (m_programs[0] == nullptr)
        return;

    glDepthFunc(GL_LESS);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_TRUE);
    // Vertices and indices are passed as memory addresses. With a buffer bound, GL would read
    // those addresses as offsets into it. A core profile context does not accept client memory
    // like this.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    Matrices m;
    m.V = camera.GetViewMatrix();
    m.P = camera.GetProjectionMatrix();
    // The model transform is applied first, then the view.
    m.WV = m.V * model;
    m.WVP = m.P * m.WV;
    m.model = model;
    m.inverseView = camera.GetInverseViewMatrix();

    if (!m_swcSpheres.empty())
        DrawSkeleton(PROGRAM_SWC_SPHERES, ShownSpheres(m), true, m);
    // Culling covers the spheres only; what follows is drawn with both faces.
    glDisable(GL_CULL_FACE);
    // One segment takes two indices, so a shorter list has nothing to draw.
    if (m_swcCylinders.size() >= 2)
        DrawSkeleton(PROGRAM_SWC_CYLINDERS, m_swcCylinders, false, m);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // From here a fragment at the same depth as one already drawn passes, where GL_LESS would
    // reject it. Among coplanar items the later one is therefore drawn over the earlier.
    glDepthFunc(GL_LEQUAL);
    if (m_lines.size() >= 2)
        DrawIndexed(PROGRAM_LINES, m_lines, GL_LINES, m);
    if (!m_points.empty())
        DrawIndexed(PROGRAM_POINTS, m_points, GL_POINTS, m);
    if (m_cylinders.size() >= 2)
        DrawIndexed(PROGRAM_CYLINDERS, m_cylinders, GL_LINES, m);
    if (!m_billboards.empty())
        DrawBillboards(m);
    if (!m_triangles.empty())
        DrawTriangles(m);
    if (!m_depthFlagTriangles.empty())
        DrawDepthFlagTriangles(m);
    if (!m_cubes.empty())
        DrawCubes(m);
    // Leaves culling on for whatever draws next.
    glEnable(GL_CULL_FACE);
}

namespace
{

// The view's scale of sphere sizes and the near plane's distance from the perspective
// projection; false when either is unusable (no sphere can then be judged).
bool ViewScaleAndNearPlane(const glm::mat4& worldView, const glm::mat4& projection, float& scale, float& nearDistance)
{
    // Length of the transformed x axis, so the model is taken to scale alike on all axes.
    scale = glm::length(glm::vec3(worldView[0]));
    // Solves a GL perspective matrix for its near distance. For near 1 and far 3 the two elements
    // are -3 and -2, and -3 / (-2 - 1) = 1.
    nearDistance = projection[3][2] / (projection[2][2] - 1.0f);
    // A division by zero or a NaN ends up here as false, which makes the callers fall back to
    // drawing every sphere.
    return std::isfinite(nearDistance) && nearDistance >= 0.0f && std::isfinite(scale);
}

} // namespace

// Looks at each sphere and returns true only if the eye and the near plane touch none of them.
// This is the exact but slower test; ShownSpheres asks it when the box test cannot decide.
bool GeometryRenderer::EyeClearOfSpheres(const Matrices& m) const
{
    // In view space, as the sphere program places and drops the spheres (a sphere the eye is
    // in is not drawn).
    float scale = 0.0f, nearDistance = 0.0f;
    if (!ViewScaleAndNearPlane(m.WV, m.P, scale, nearDistance))
        return false;
    const size_t vertexCount = m_vertices.size();
    for (int32_t index : m_swcSpheres)
    {
        // The cast turns a negative index into a very large one, so a single comparison rejects
        // both ends. Such an entry has no vertex to read and is passed over.
        if (size_t(uint32_t(index)) >= vertexCount)
            continue;
        const Vertex& vertex = m_vertices[size_t(index)];
        const glm::vec3 centre(m.WV * glm::vec4(vertex.position, 1.0f));
        // The size's sign is ignored, and the radius is brought to view space like the centre.
        const float radius = std::fabs(vertex.size) * scale;
        // Wholly beyond the near plane (and so drawn), or wholly behind the eye (never seen).
        const bool beyond = -centre.z - radius > nearDistance && glm::length(centre) > radius * 1.001f;
        // View space looks down -z. With the near plane at 0.1 and radius 1, a centre at z = -2
        // leaves 1 unit in front and counts as beyond; a centre at z = 2 is behind; one at z = 0.5
        // is neither, and the answer is false.
        const bool behind = centre.z > radius;
        if (!beyond && !behind)
            return false;
    }
    return true;
}

// Rebuilds the cached list of spheres that are not enclosed and the box around all sphere centres,
// but only if the generation moved. The result depends on the spheres alone, not on the view, so
// it holds across frames.
void GeometryRenderer::RefreshSphereSummary()
{
    SphereSummary& summary = m_sphereSummary;
    if (summary.generation == m_sphereGeneration)
        return;
    summary.generation = m_sphereGeneration;
    summary.anyEnclosed = std::find(m_swcEnclosed.begin(), m_swcEnclosed.end(), uint8_t(1)) != m_swcEnclosed.end();
    summary.shown.clear();
    // Stays false on the early return below; the box is not needed when no sphere can be left out.
    summary.boxed = false;
    if (!summary.anyEnclosed)
        return;
    // Relies on m_swcEnclosed having one entry per sphere in the same order.
    for (size_t i = 0; i < m_swcSpheres.size(); ++i)
        if (m_swcEnclosed[i] == 0)
            summary.shown.push_back(m_swcSpheres[i]);
    // The box starts inside out, so the first sphere sets both corners. If no index is in range it
    // stays that way, and the low.x <= high.x test below rejects it.
    glm::vec3 low(std::numeric_limits<float>::max());
    glm::vec3 high(std::numeric_limits<float>::lowest());
    float largest = 0.0f;
    bool finite = true;
    const size_t vertexCount = m_vertices.size();
    // Runs over enclosed spheres too, because the eye being inside any of them rules out the short
    // list.
    for (int32_t index : m_swcSpheres)
    {
        if (size_t(uint32_t(index)) >= vertexCount)
            continue;
        const Vertex& vertex = m_vertices[size_t(index)];
        // Tracked apart from the box because a comparison with NaN is false, so minimum and
        // maximum could drop a bad coordinate unnoticed.
        finite = finite && std::isfinite(vertex.position.x) && std::isfinite(vertex.position.y) &&
                 std::isfinite(vertex.position.z) && std::isfinite(vertex.size);
        low = glm::min(low, vertex.position);
        high = glm::max(high, vertex.position);
        // The box holds centres only; the largest radius is added to it when the view is tested.
        largest = std::max(largest, std::fabs(vertex.size));
    }
    summary.boxed = finite && low.x <= high.x;
    summary.low = low;
    summary.high = high;
    summary.largestSize = largest;
}

// Quick proof, from the box alone, that every sphere lies beyond the near plane. False means only
// that the box cannot show it, not that a sphere is in the way.
bool GeometryRenderer::SpheresBeyondNearPlane(const Matrices& m) const
{
    const SphereSummary& summary = m_sphereSummary;
    float scale = 0.0f, nearDistance = 0.0f;
    if (!summary.boxed || !ViewScaleAndNearPlane(m.WV, m.P, scale, nearDistance))
        return false;
    // The view-space depth is affine in the model position: its largest value over the box is
    // at the corner that each axis's factor picks.
    float nearest = m.WV[3][2];
    for (int axis = 0; axis < 3; ++axis)
    {
        const float factor = m.WV[axis][2];
        // Picks the corner that gives the larger product. For a factor of -1 and a box from 2 to 5
        // that is low, since -2 is greater than -5.
        nearest += factor * (factor > 0.0f ? summary.high[axis] : summary.low[axis]);
    }
    // Every sphere then passes EyeClearOfSpheres's test as wholly beyond the near plane; the
    // margin covers the rounding by which the two computations may differ.
    const float needed = summary.largestSize * scale * 1.001f + nearDistance;
    // With largest radius 2, scale 1 and near distance 0.1, needed is 2.102. A nearest depth of -3
    // gives a margin of about 0.0005 and passes, as 3 exceeds 2.1025.
    const float margin = 1e-4f * (std::fabs(nearest) + needed) + 1e-6f;
    return std::isfinite(nearest) && -nearest > needed + margin;
}

// Chooses between the full sphere list and the one without enclosed spheres. The result refers to
// a member, so it is good only until the spheres change or the summary is rebuilt.
const std::vector<int32_t>& GeometryRenderer::ShownSpheres(const Matrices& m)
{
    // Opaque enclosing spheres hide an enclosed one wholly, whichever is drawn first, unless
    // a clip plane cuts them open, the skeleton alpha blends them, or the eye is in one of
    // them or so close that the near plane cuts it (the enclosing sphere is then not drawn,
    // or its depth ties with the enclosed one's). The list and the box around the spheres are
    // kept until the spheres change; the box answers for most views without a look at each.
    if (m_clipPlaneCount > 0 || !(m_swcAlpha >= 1.0f))
        return m_swcSpheres;
    // Must precede the tests below, which read the summary without checking its generation.
    RefreshSphereSummary();
    // The box test comes first because its cost does not grow with the number of spheres; the test
    // of each sphere runs only when it fails.
    if (!m_sphereSummary.anyEnclosed || !(SpheresBeyondNearPlane(m) || EyeClearOfSpheres(m)))
        return m_swcSpheres;
    return m_sphereSummary.shown;
}

// Makes the program current and points its attributes into the vertex list. On false nothing has
// been changed and the caller must not draw; on true the caller has to finish with EndList. The
// vertex list must not grow in between, since GL holds raw addresses into it.
bool GeometryRenderer::BeginList(ProgramIndex program, const Matrices& m)
{
    SB::Shader* shader = m_programs[program];
    // Program 0 would draw with the fixed-function pipeline.
    if (shader == nullptr || shader->GetProgram() == SB::Shader::NO_PROGRAM || shader->a_pos.location < 0)
        return false;
    // Uniform writes go to the current program, so this comes before them.
    shader->Use();
    SetUniform(shader->u_WVP.location, m.WVP);
    SetUniform(shader->u_WV.location, m.WV);
    SetUniform(shader->u_P.location, m.P);

    const GLsizei stride = sizeof(Vertex);
    const Vertex* base = m_vertices.data();
    glEnableVertexAttribArray(GLuint(shader->a_pos.location));
    glVertexAttribPointer(GLuint(shader->a_pos.location), 3, GL_FLOAT, GL_FALSE, stride, &base->position);
    // Size and colour are optional: a program that does not use one has location -1, which must
    // not be enabled.
    if (shader->a_weight.location >= 0)
    {
        glEnableVertexAttribArray(GLuint(shader->a_weight.location));
        glVertexAttribPointer(GLuint(shader->a_weight.location), 1, GL_FLOAT, GL_FALSE, stride, &base->size);
    }
    if (shader->a_color.location >= 0)
    {
        glEnableVertexAttribArray(GLuint(shader->a_color.location));
        // GL_FALSE leaves the bytes unscaled, so the program receives colour components from 0 to
        // 255.
        glVertexAttribPointer(GLuint(shader->a_color.location), 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, base->color);
    }
    return true;
}

// Switches off the arrays BeginList switched on. Left enabled, they would make a later draw read
// through addresses of a vertex list that may have moved by then.
void GeometryRenderer::EndList(ProgramIndex program)
{
    const SB::Shader* shader = m_programs[program];
    glDisableVertexAttribArray(GLuint(shader->a_pos.location));
    if (shader->a_weight.location >= 0)
        glDisableVertexAttribArray(GLuint(shader->a_weight.location));
    if (shader->a_color.location >= 0)
        glDisableVertexAttribArray(GLuint(shader->a_color.location));
}

// Draws spheres as points or cylinders as lines with lighting, skeleton alpha and clip planes; the
// geometry stage makes the solids.
void GeometryRenderer::DrawSkeleton(ProgramIndex program, const std::vector<int32_t>& list, bool spheres,
                                    const Matrices& m)
{
    if (!BeginList(program, m))
        return;
    const Uniforms& u = m_uniforms[program];
    SetUniform(u.IWV, glm::inverse(m.WV));
    SetUniform(u.sunDirection, glm::vec3(1.0f, 0.0f, 1.0f));
    SetUniform(u.sunLuminance, glm::vec3(0.7f));
    SetUniform(u.skyLuminance, glm::vec3(0.3f));
    // Uses the view matrix without the model, so the light stays fixed in the world as the model
    // turns. The w of 0 keeps the camera's translation out of a direction.
    SetUniform(u.sunDirectionWV, m.V * glm::vec4(1.0f, 0.0f, 1.0f, 0.0f));
    SetUniform(u.skyDirectionWV, m.V * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
    SetUniform(u.swcAlpha, m_swcAlpha);
    SetUniform(u.planeCount, m_clipPlaneCount);
    // Uploads all slots the program has room for, not just those in use; u_planeCount says how
    // many apply. Sixteen slots and an array of eight upload eight.
    const GLsizei planes = std::min(GLsizei(m_clipPlanes.size()), GLsizei(u.planeListSize));
    if (u.planeList >= 0 && planes > 0)
        glUniform4fv(u.planeList, planes, glm::value_ptr(m_clipPlanes[0]));

    // With ten planes set, eight are enabled here and the fragment stage still cuts by all ten.
    const int hardwarePlanes = std::min(m_clipPlaneCount, HARDWARE_CLIP_DISTANCES);
    for (int i = 0; i < hardwarePlanes; ++i)
        glEnable(GLenum(GL_CLIP_DISTANCE0 + i));
    // Clearing the lowest bit drops an index without a partner, so 7 becomes 6.
    const GLsizei count = GLsizei(spheres ? list.size() : list.size() & ~size_t(1));
    glDrawElements(spheres ? GL_POINTS : GL_LINES, count, GL_UNSIGNED_INT, list.data());
    // The other programs need not write clip distances, and an enabled distance that is not
    // written is undefined.
    for (int i = 0; i < hardwarePlanes; ++i)
        glDisable(GLenum(GL_CLIP_DISTANCE0 + i));
    CountDraw(spheres ? int32_t(count) : int32_t(count / 2));
    EndList(program);
}

// Draws a whole index list in one call, for the kinds that need nothing set per item.
void GeometryRenderer::DrawIndexed(ProgramIndex program, const std::vector<int32_t>& list, uint32_t mode,
                                   const Matrices& m)
{
    if (!BeginList(program, m))
        return;
    const GLsizei count = GLsizei(mode == GL_LINES ? list.size() & ~size_t(1) : list.size());
    glDrawElements(mode, count, GL_UNSIGNED_INT, list.data());
    CountDraw(mode == GL_LINES ? int32_t(count / 2) : int32_t(count));
    EndList(program);
}

// Binds to unit 0, the unit the callers write into u_texture.
void GeometryRenderer::BindRecordTexture(const BillboardRecord& record)
{
    if (record.texture)
        record.texture->Bind(0);
    else
    {
        // A run closed before any SetTexture samples no texture.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

// Needs one draw call per record, because texture and sub-rectangle are uniforms that can differ
// from one billboard to the next.
void GeometryRenderer::DrawBillboards(const Matrices& m)
{
    if (!BeginList(PROGRAM_BILLBOARDS, m))
        return;
    const SB::Shader& shader = *m_programs[PROGRAM_BILLBOARDS];
    const Uniforms& u = m_uniforms[PROGRAM_BILLBOARDS];
    SetUniform(shader.u_texture.location, 0);
    // Labels come as opaque black vertices (see the fragment shader).
    SetUniform(u.blackUntinted, 1);
    for (const BillboardRecord& record : m_billboards)
    {
        if (record.flag == 0)
            SetUniform(u.isLit, 0);
        SetUniform(shader.u_textureTransform.location, glm::vec4(record.subRect));
        BindRecordTexture(record);
        // The record's own index serves as an index array of length one.
        glDrawElements(GL_POINTS, 1, GL_UNSIGNED_INT, &record.vertexIndex);
        CountDraw(2);
    }
    EndList(PROGRAM_BILLBOARDS);
}

// Three consecutive records form one item. Flag, texture and sub-rectangle come from the first of
// them; the other two supply only their vertex.
void GeometryRenderer::DrawTriangles(const Matrices& m)
{
    if (!BeginList(PROGRAM_TRIANGLES, m))
        return;
    const SB::Shader& shader = *m_programs[PROGRAM_TRIANGLES];
    const Uniforms& u = m_uniforms[PROGRAM_TRIANGLES];
    SetUniform(shader.u_texture.location, 0);
    // Records after the last whole triple are not drawn.
    for (size_t i = 0; i + 2 < m_triangles.size(); i += 3)
    {
        const BillboardRecord& first = m_triangles[i];
        if (first.flag == 1)
        {
            // The uniforms keep their values between draws, so lit and unlit items in one list
            // each have to set this one.
            SetUniform(u.isLit, 1);
            SetUniform(u.sunDirection, glm::vec3(0.7071068f, 0.0f, 0.7071068f));
            SetUniform(u.sunLuminance, glm::vec3(0.7f));
            SetUniform(u.skyLuminance, glm::vec3(0.3f));
            SetUniform(u.hasTexture, 0);
            SetUniform(u.hasColor, 1);
        }
        else
            SetUniform(u.isLit, 0);
        SetUniform(shader.u_textureTransform.location, glm::vec4(first.subRect));
        BindRecordTexture(first);
        // The indices lie apart inside the records, so they are gathered into a contiguous array
        // for GL.
        const GLuint indices[3] = {GLuint(m_triangles[i].vertexIndex), GLuint(m_triangles[i + 1].vertexIndex),
                                   GLuint(m_triangles[i + 2].vertexIndex)};
        glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, indices);
        CountDraw(2);
    }
    EndList(PROGRAM_TRIANGLES);
}

// Works in threes like DrawTriangles, but passes the depth flag and whether there is a texture
// instead of the lighting.
void GeometryRenderer::DrawDepthFlagTriangles(const Matrices& m)
{
    if (!BeginList(PROGRAM_DEPTH_FLAG_TRIANGLES, m))
        return;
    const SB::Shader& shader = *m_programs[PROGRAM_DEPTH_FLAG_TRIANGLES];
    const Uniforms& u = m_uniforms[PROGRAM_DEPTH_FLAG_TRIANGLES];
    SetUniform(shader.u_texture.location, 0);
    for (size_t i = 0; i + 2 < m_depthFlagTriangles.size(); i += 3)
    {
        const BillboardRecord& first = m_depthFlagTriangles[i];
        SetUniform(shader.u_textureTransform.location, glm::vec4(first.subRect));
        SetUniform(u.ignoreDepth, int(first.flag));
        // Lets the program tell a bare quad, shown in its vertex colours, from a textured one.
        SetUniform(u.hasTexture, int(first.texture != nullptr));
        BindRecordTexture(first);
        const GLuint indices[3] = {GLuint(m_depthFlagTriangles[i].vertexIndex),
                                   GLuint(m_depthFlagTriangles[i + 1].vertexIndex),
                                   GLuint(m_depthFlagTriangles[i + 2].vertexIndex)};
        glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, indices);
        CountDraw(2);
    }
    EndList(PROGRAM_DEPTH_FLAG_TRIANGLES);
}

// Draws each cube as one point, with view-projection and model passed apart since each cube has
// its own orientation as well.
void GeometryRenderer::DrawCubes(const Matrices& m)
{
    if (!BeginList(PROGRAM_CUBES, m))
        return;
    const SB::Shader& shader = *m_programs[PROGRAM_CUBES];
    const Uniforms& u = m_uniforms[PROGRAM_CUBES];
    SetUniform(shader.u_VP.location, m.P * m.V);
    SetUniform(shader.u_W.location, m.model);
    SetUniform(u.sunDirection, glm::vec3(1.0f, 0.0f, 1.0f));
    SetUniform(u.sunLuminance, glm::vec3(0.5f));
    SetUniform(u.skyLuminance, glm::vec3(0.8f));
    // The eye is the origin of view space, so the inverse view matrix takes it to its world
    // position.
    SetUniform(shader.u_eyePosition.location, glm::vec3(m.inverseView * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)));
    for (const CubeRecord& cube : m_cubes)
    {
        SetUniform(u.orientation, cube.orientation);
        glDrawElements(GL_POINTS, 1, GL_UNSIGNED_INT, &cube.vertexIndex);
        // Six faces of two triangles each.
        CountDraw(12);
    }
    EndList(PROGRAM_CUBES);
}

// The tag is not used; this draws the box without a recorder.
void GeometryRenderer::DrawWireBox(const std::string& tag, const glm::vec3& min, const glm::vec3& max,
                                   const glm::mat4& transform, float dash, float width, const glm::ivec4& colour)
{
    (void)tag;
    DrawWireBox(nullptr, min, max, transform, dash, width, colour);
}

// Adds the twelve edges of a box to the line list, either solid or dashed, and closes the runs
// itself. Vertices left open by the caller would become part of the first run.
void GeometryRenderer::DrawWireBox(UserGeometrySync* recorder, const glm::vec3& min, const glm::vec3& max,
                                   const glm::mat4& transform, float dash, float width, const glm::ivec4& colour)
{
    // Corners 0 to 3 go round the min.z face and corner i + 4 lies opposite corner i; the edge
    // table and both loops below depend on this numbering.
    glm::vec3 k[8] = {{min.x, min.y, min.z}, {max.x, min.y, min.z}, {max.x, max.y, min.z}, {min.x, max.y, min.z},
                      {min.x, min.y, max.z}, {max.x, min.y, max.z}, {max.x, max.y, max.z}, {min.x, max.y, max.z}};
    // Corners are transformed one by one, so a rotated box stays a rotated box rather than growing
    // to an axis-aligned one.
    if (transform != glm::mat4(1.0f))
        for (glm::vec3& corner : k)
            corner = glm::vec3(transform * glm::vec4(corner, 1.0f));
    if (dash > 0.0f)
    {
        static constexpr int Edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                             {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        for (const auto& edge : Edges)
            DrawDashedLine(recorder, k[edge[0]], k[edge[1]], dash, width, colour);
        return;
    }
    auto closeRun = [&]
    {
        // The recorder is called first, while the run is still open here.
        if (recorder != nullptr)
            recorder->EndLines();
        EndLines();
    };
    // One stroke of ten vertices covers nine edges: round the first face, up from 0 to 4, and
    // round the second face.
    for (int i : {0, 1, 2, 3, 0, 4, 5, 6, 7, 4})
        AddVertex(k[i], width, colour.r, colour.g, colour.b, colour.a);
    closeRun();
    // The three upright edges that the stroke left out, to make twelve. Each is its own run, as a
    // shared run would join one edge to the next.
    for (int i = 1; i < 4; ++i)
    {
        AddVertex(k[i], width, colour.r, colour.g, colour.b, colour.a);
        AddVertex(k[i + 4], width, colour.r, colour.g, colour.b, colour.a);
        closeRun();
    }
}

// Splits a line into dashes, each a run of its own, with gaps as long as the dashes. Length 5 with
// dash 2 gives 0 to 2 and 4 to 5. A dash and its gap take two dash lengths, which is where the
// factor 2 in the limit comes from.
void GeometryRenderer::DrawDashedLine(UserGeometrySync* recorder, const glm::vec3& from, const glm::vec3& to, float dash,
                                      float width, const glm::ivec4& colour)
{
    const float length = glm::length(to - from);
    // No direction, no dash, or a dash so short that the line would take more than
    // MAX_DASHES of them (NaN fails every comparison and lands here too): nothing is drawn.
    if (!(length > 0.0f) || !(dash > 0.0f) || !std::isfinite(length) || !(length / dash <= 2.0f * MAX_DASHES))
        return;
    const glm::vec3 direction = (to - from) / length;
    float t = 0.0f;
    do
    {
        // The last dash is cut at the end point instead of running past it.
        const float end = std::min(t + dash, length);
        AddVertex(from + direction * t, width, colour.r, colour.g, colour.b, colour.a);
        AddVertex(from + direction * end, width, colour.r, colour.g, colour.b, colour.a);
        if (recorder != nullptr)
            recorder->EndLines();
        EndLines();
        // Skips the gap; the loop ends once the next dash would start at or beyond the end.
        t = end + dash;
    } while (t < length);
}
