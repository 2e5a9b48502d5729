#pragma once
// GeometryRenderer is the engine's immediate batch renderer for auxiliary geometry: points,
// polylines, tube segments ("cylinders"), skeleton spheres and cylinders, textured
// billboards, lit or textured planes, oriented cubes and the head markers of other users.
//
// During a frame, clients add vertices and close each run of vertices with one End
// operation, which turns the pending run into primitives of one list. Draw then draws every
// non-empty list once per view with its own program (each primitive is expanded by a
// geometry shader: spheres and tubes are lit impostors), and the owner clears the renderer
// once per frame. Vertices added without a closing End stay pending and are taken by the
// next End of any kind; Draw never draws them.
//
// The vertex size means, per list: the point's diameter (points), the line's width
// (lines), the radius (cylinders, skeleton spheres and cylinders; a segment tapers between
// its ends' radii), the billboard's height, the cube's edge length. A plane (a "triangle" of
// the triangle lists) is the parallelogram spanned by its three vertices: the first is the
// lower-left corner of the image, the second the upper-left, the third the lower-right. A
// texture sub-rectangle is (x, y, width, height) in texels from the image's top-left; all
// zero means the whole texture. Colours are sRGB bytes; drawing writes sRGB.
//
// The skeleton lists are cut by the clip planes (plane (a, b, c, d) keeps the model-space
// points where a x + b y + c z + d >= 0); the Core renderer has no clip-plane slots, a
// project's renderers have 10.
//
// Thread safety: none. Render thread only; Init and Draw need the OpenGL context current.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace SB
{
class Camera;
class Shader;
class Texture;
using TexturePtr = std::shared_ptr<Texture>;
} // namespace SB

class UserGeometrySync;

class GeometryRenderer
{
public:
    // One vertex; the layout is also the GL vertex format (stride 20).
    struct Vertex
    {
        glm::vec3 position;
        float size;
        uint8_t color[4]; // r, g, b, a
    };

    struct BillboardRecord
    {
        int32_t flag = 0; // billboards and triangles: 1 lit, 0 textured; depth-flag triangles: 1 ignores depth
        glm::ivec4 subRect{0};
        SB::TexturePtr texture;
        int32_t vertexIndex = 0;
    };

    struct CubeRecord
    {
        glm::mat4 orientation;
        int32_t vertexIndex;
    };

    // The programs, in the order of the table below.
    enum ProgramIndex
    {
        PROGRAM_POINTS,
        PROGRAM_LINES,
        PROGRAM_CYLINDERS,
        PROGRAM_BILLBOARDS,
        PROGRAM_TRIANGLES,
        PROGRAM_SWC_SPHERES,
        PROGRAM_SWC_CYLINDERS,
        PROGRAM_DEPTH_FLAG_TRIANGLES,
        PROGRAM_CUBES,
        PROGRAM_COUNT
    };
    struct ProgramFiles
    {
        const char* vertex;
        const char* geometry;
        const char* fragment;
    };
    // The shader files of each program, as Init asks the shader cache for them.
    static const ProgramFiles Programs[PROGRAM_COUNT];

    static constexpr int CORE_CLIP_PLANES = 0;
    static constexpr int PROJECT_CLIP_PLANES = 10;
    // The texture of the user markers' face.
    static constexpr const char* FACE_TEXTURE = "lvGuyFace.pvr";

    // An empty renderer with clipPlaneCapacity clip-plane slots, all zero.
    explicit GeometryRenderer(int clipPlaneCapacity);
    ~GeometryRenderer();
    GeometryRenderer(const GeometryRenderer&) = delete;
    GeometryRenderer& operator=(const GeometryRenderer&) = delete;

    // Takes the nine programs from SB::ShaderManager and looks up their uniforms. Until it
    // runs, Draw draws nothing. A program that failed to build leaves its list undrawn.
    // REQUIRES: a current context with the entry points loaded; once.
    void Init();

    // Appends one vertex; each colour component keeps its low byte. Alpha 255 without a.
    // Inline: emitters add thousands a frame, and a call per vertex cost as much as the vertex.
    void AddVertex(const glm::vec3& position, float size, int r, int g, int b, int a)
    {
        // Written in place: a vertex built on the stack byte by byte and then copied as words
        // stalls on every call.
        Vertex& vertex = m_vertices.emplace_back();
        vertex.position = position;
        vertex.size = size;
        vertex.color[0] = uint8_t(r);
        vertex.color[1] = uint8_t(g);
        vertex.color[2] = uint8_t(b);
        vertex.color[3] = uint8_t(a);
    }
    void AddVertex(const glm::vec3& position, float size, int r, int g, int b) { AddVertex(position, size, r, g, b, 255); }

    // Close the pending run (the vertices from the pending start to the end); with no
    // pending vertex they add nothing. Polylines: segments (0,1), (1,2), ...
    void EndPoints();
    void EndLines();
    void EndPointsAndLines();
    void EndCylinders();
    void EndSWCSpheres();
    void EndSWCCylinders();
    void EndSWC();
    // As EndSWC, for a run whose spheres each lie wholly inside an opaque sphere of the
    // skeleton lists (the joints of a ball-and-stick model, inside its balls). Such a sphere
    // cannot show while no clip plane is set, the skeleton alpha is 1 and the eye stands clear
    // of every skeleton sphere, and Draw leaves it out then; otherwise (a plane may cut the
    // ball open, the balls let it show through, or the eye is in a ball, which is then not
    // drawn) every sphere is drawn in list order as usual.
    void EndSWCEnclosed();
    // Appends the skeleton lists of block (its spheres, with their enclosed marks, and its
    // cylinders) and the vertices they use, as if its runs had been added and closed here in
    // its order; vertices pending here stay pending, after the block's.
    void AppendSkeleton(const GeometryRenderer& block);
    // One cube per vertex with the current orientation.
    void EndCubes();
    // One billboard per vertex with the current texture and sub-rectangle.
    void EndBillboards();
    // Planes from consecutive threes of vertices: lit and coloured, or textured (unlit).
    void EndLitTriangles();
    void EndTexturedTriangles();
    // Textured planes that, with ignoreDepth, are drawn over everything in front of them.
    void EndDepthFlagTriangles(bool ignoreDepth);
    // Textured quads drawn over everything (the head-up display, icons over users), showing
    // the current texture as it is (the vertex colours are not applied). Each three pending
    // vertices span one quad by the texture's memory order: the first takes the first texel
    // of the first row, the second lies along the rows, the third along the columns. So a
    // framebuffer or label texture (bottom row first) is given lower-left, lower-right,
    // upper-left; an image file (top row first) upper-left, upper-right, lower-left.
    void EndBillboardsIgnoreDepth();
    // Blended textured quads in the scene (depth-tested, seen from both sides): each three
    // pending vertices are a corner, the corner along the width and the corner along the
    // height, placed by the texture's memory order as for EndBillboardsIgnoreDepth. The quad
    // shows the whole current texture as it is, its transparent texels see-through; without a
    // texture it takes the vertex colours.
    void EndBillboardsAlpha();

    // The twelve edges of the box min..max, its corners carried through transform unless it
    // is exactly the identity, with vertices of the width and colour (0..255 each). dash > 0
    // draws every edge with DrawDashedLine, in the order of the bottom face, the top face and
    // the four verticals; otherwise four runs: the outline k0 k1 k2 k3 k0 k4 k5 k6 k7 k4 of the
    // bottom and top faces, then the verticals k1-k5, k2-k6, k3-k7. Each run is closed in the
    // recorder (may be null: kept local) and then here. The tag form names its caller and
    // records nothing.
    void DrawWireBox(const std::string& tag, const glm::vec3& min, const glm::vec3& max, const glm::mat4& transform,
                     float dash, float width, const glm::ivec4& colour);
    void DrawWireBox(UserGeometrySync* recorder, const glm::vec3& min, const glm::vec3& max,
                     const glm::mat4& transform, float dash, float width, const glm::ivec4& colour);
    // The line from..to as dashes of length dash separated by gaps as long, each its own run
    // (closed in the recorder, when given, then here); the last dash ends at `to`. A line of
    // no length, a dash that is not a positive number, or a line that would take more than
    // MAX_DASHES dashes draws nothing.
    static constexpr float MAX_DASHES = 10000.0f;
    void DrawDashedLine(UserGeometrySync* recorder, const glm::vec3& from, const glm::vec3& to, float dash, float width,
                        const glm::ivec4& colour);

    // Texture and sub-rectangle (x, y, width, height) of the next billboard and plane runs.
    void SetTexture(const SB::TexturePtr& texture, int x, int y, int width, int height);
    // Texture of the next runs, shown whole: size and centre are the image's pixel size and
    // centre as the blended quads' callers know them; the quads take their extent from their
    // vertices, so neither changes what is drawn.
    void SetTexture(const SB::TexturePtr& texture, const glm::ivec2& size, const glm::ivec2& centre);
    // Orientation of the next cube runs (starts all zero, which draws nothing visible).
    void SetOrientation(const glm::mat4& orientation);
    // Clip-plane count := count, clamped to 0 .. capacity; when planes is not empty its first
    // planes (as many as the count and the list allow) are copied into the slots.
    void SetClipPlanes(const std::vector<glm::vec4>& planes, int count);
    void ClearClipPlanes() { m_clipPlaneCount = 0; }
    // Opacity factor of the skeleton lists.
    void SetSWCAlpha(float alpha) { m_swcAlpha = alpha; }

    // Draws every list with the camera's view and projection (and a model matrix). Leaves
    // depth test, blending, sRGB writes and face culling enabled, the depth function
    // GL_LEQUAL.
    void Draw(const SB::Camera& camera);
    void Draw(const SB::Camera& camera, const glm::mat4& model);

    // Keeps the skeleton lists as they are now across Clear(true).
    void MarkPersistentSWC();
    // Empties the lists. Without keepSkeleton also the vertices and the skeleton lists; with
    // it the skeleton lists are cut to their kept lengths and the vertices to those the kept
    // skeleton uses (the kept skeleton is the first geometry after a full clear), and the
    // next run starts after them.
    void Clear(bool keepSkeleton);

    // Adds one user's head marker: a frame, optionally the face texture with eyes, brows
    // and mouth by emotion (1 to 5), and for emotion 4 a tilted hat. activity (0 to 1)
    // opens the mouth. The colour is halved.
    void DrawUserMarker(int r, int g, int b, const glm::mat4& pose, float activity, bool showFace, int emotion);
    // The upright hat alone, for users shown by a full avatar.
    void DrawUserHat(int r, int g, int b, const glm::mat4& pose);

    // Drops the pending vertices at index first or later (never closed ones), so that a run
    // left open by untrusted input cannot join anybody's next run.
    void DiscardPendingVertices(int first);

    // Inspection.
    const std::vector<Vertex>& GetVertices() const { return m_vertices; }
    int GetPendingStart() const { return m_pendingStart; }
    const std::vector<int32_t>& GetPoints() const { return m_points; }
    const std::vector<int32_t>& GetLines() const { return m_lines; }
    const std::vector<int32_t>& GetCylinders() const { return m_cylinders; }
    const std::vector<int32_t>& GetSWCSpheres() const { return m_swcSpheres; }
    // Per skeleton sphere, 1 where its run was closed by EndSWCEnclosed.
    const std::vector<uint8_t>& GetSWCSpheresEnclosed() const { return m_swcEnclosed; }
    const std::vector<int32_t>& GetSWCCylinders() const { return m_swcCylinders; }
    const std::vector<BillboardRecord>& GetBillboards() const { return m_billboards; }
    const std::vector<BillboardRecord>& GetTriangles() const { return m_triangles; }
    const std::vector<BillboardRecord>& GetDepthFlagTriangles() const { return m_depthFlagTriangles; }
    const std::vector<CubeRecord>& GetCubes() const { return m_cubes; }
    const std::vector<glm::vec4>& GetClipPlanes() const { return m_clipPlanes; }
    int GetClipPlaneCount() const { return m_clipPlaneCount; }
    float GetSWCAlpha() const { return m_swcAlpha; }

private:
    struct Uniforms;
    struct Matrices;

    // Index of the first pending vertex and the number of pending vertices.
    int TakePendingRun(int& count);
    void AppendIndices(std::vector<int32_t>& list, int first, int count);
    // The pending run as skeleton spheres (marked enclosed or not) and the segments between them.
    void EndSkeletonRun(bool enclosed);
    void AppendSegments(std::vector<int32_t>& list, int first, int count);
    void AppendRecords(std::vector<BillboardRecord>& list, int32_t flag);
    // Reorders each pending three (corner, along the rows, along the columns) into the plane
    // list's (lower-left, upper-left, lower-right); neutralColour makes their colour white.
    void PlaceQuadsByMemoryOrder(bool neutralColour);

    // The skeleton spheres Draw draws: all, or those not enclosed (see EndSWCEnclosed).
    const std::vector<int32_t>& ShownSpheres(const Matrices& matrices);
    // Whether every skeleton sphere lies wholly beyond the near plane, the eye outside it, or
    // wholly behind the eye.
    bool EyeClearOfSpheres(const Matrices& matrices) const;
    // What the skeleton spheres give every frame, made again only after they changed.
    void RefreshSphereSummary();
    // Whether every skeleton sphere lies beyond the near plane with room to spare, judged by
    // the box around them (false when that cannot tell; EyeClearOfSpheres then judges each).
    bool SpheresBeyondNearPlane(const Matrices& matrices) const;
    bool BeginList(ProgramIndex program, const Matrices& matrices);
    void EndList(ProgramIndex program);
    void DrawSkeleton(ProgramIndex program, const std::vector<int32_t>& list, bool spheres, const Matrices& matrices);
    void DrawIndexed(ProgramIndex program, const std::vector<int32_t>& list, uint32_t mode, const Matrices& matrices);
    void DrawBillboards(const Matrices& matrices);
    void DrawTriangles(const Matrices& matrices);
    void DrawDepthFlagTriangles(const Matrices& matrices);
    void DrawCubes(const Matrices& matrices);
    void BindRecordTexture(const BillboardRecord& record);

    void AddMarkerVertex(const glm::mat4& pose, float a, float b, float c, float size, const uint8_t color[3]);
    void AddHat(const glm::mat4& pose, float k, const uint8_t color[3]);

    std::vector<Vertex> m_vertices;
    std::vector<int32_t> m_points;
    std::vector<int32_t> m_lines;
    std::vector<int32_t> m_cylinders;
    std::vector<int32_t> m_swcSpheres;
    std::vector<uint8_t> m_swcEnclosed; // beside m_swcSpheres
    std::vector<int32_t> m_swcCylinders;
    std::vector<BillboardRecord> m_billboards;
    std::vector<BillboardRecord> m_triangles;
    std::vector<BillboardRecord> m_depthFlagTriangles;
    std::vector<CubeRecord> m_cubes;
    std::vector<glm::vec4> m_clipPlanes;
    SB::TexturePtr m_currentTexture;
    glm::mat4 m_currentOrientation{0.0f};
    glm::ivec4 m_currentSubRect{0};
    int m_pendingStart = 0;
    int m_keptSWCSpheres = 0;
    int m_keptSWCCylinders = 0;
    SB::Shader* m_programs[PROGRAM_COUNT] = {};
    std::unique_ptr<Uniforms[]> m_uniforms;
    float m_swcAlpha = 1.0f;
    int m_clipPlaneCount = 0;
    SB::TexturePtr m_faceTexture;
    // The skeleton spheres' summary, kept while they stay as they are: a skeleton of hundreds
    // of thousands of spheres is drawn for many frames between changes.
    struct SphereSummary
    {
        uint64_t generation = ~uint64_t(0);
        bool anyEnclosed = false;
        bool boxed = false; // every centre and size finite, the box below holds them
        glm::vec3 low{0.0f};
        glm::vec3 high{0.0f};
        float largestSize = 0.0f;
        std::vector<int32_t> shown; // Draw's list without the enclosed spheres
    };
    SphereSummary m_sphereSummary;
    uint64_t m_sphereGeneration = 0; // changes with the skeleton spheres or their vertices
};
