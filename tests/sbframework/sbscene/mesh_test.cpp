// GPU buffers and meshes on a real context: index types, instance counts and statistics,
// refused geometry (indices outside the vertices, attributes past the stride), released CPU
// copies, and instance texture names that do not leak across uploads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "scenegltest.h"
#include "sbframework/framestats.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/gpubuffer.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbshader/shader.h"
#include "testsupport.h"

namespace
{

using SB::GPUBuffer;
using SB::Mesh;

// The tests create real buffers and textures, so they need the context that the base sets up.
class MeshTest : public LvTest::SceneGLTest
{
};

// Leaves the target unbound. For an index buffer that binding belongs to the current vertex array
// object, so call this only where nothing relies on it afterwards. The size stays -1 if the query
// fails.
GLint BufferSize(GLenum target, GLuint buffer)
{
    GLint size = -1;
    glBindBuffer(target, buffer);
    glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
    glBindBuffer(target, 0);
    return size;
}

// A mesh of count vertices of position (3 floats) and normal (3 bytes and a pad), stride 16,
// with the given indices.
std::shared_ptr<Mesh> MakeMesh(int count, const std::vector<int32_t>& indices, bool wide)
{
    auto mesh = std::make_shared<Mesh>();
    mesh->m_verticesCount = count;
    mesh->m_stride = 16;
    mesh->m_positionOffset = 0;
    mesh->m_normalOffset = 12;
    // make_unique clears the array, so the normals and pads are zero.
    mesh->m_rawVertices = std::make_unique<uint8_t[]>(size_t(count) * 16);
    for (int v = 0; v < count; ++v)
    {
        // Vertex v sits at x = v, which lets a read-back tell the vertices apart.
        const float position[3] = {float(v), 0.0f, 0.0f};
        std::memcpy(mesh->m_rawVertices.get() + v * 16, position, 12);
    }
    mesh->m_indicesCount = int32_t(indices.size());
    // Only one of the two index arrays is filled; the other stays null, and that tells the mesh
    // which width it has.
    if (wide)
    {
        mesh->m_rawIntIndices = std::make_unique<int32_t[]>(indices.size());
        std::copy(indices.begin(), indices.end(), mesh->m_rawIntIndices.get());
    }
    else
    {
        // Narrowing turns -1 into 65535, so a narrow mesh can only be wrong at the upper end.
        mesh->m_rawShortIndices = std::make_unique<uint16_t[]>(indices.size());
        std::transform(indices.begin(), indices.end(), mesh->m_rawShortIndices.get(),
                       [](int32_t i) { return uint16_t(i); });
    }
    return mesh;
}

TEST_F(MeshTest, IndexSizeSetsTheIndexType)
{
    const uint16_t shortIndices[3] = {0, 1, 2};
    const float vertices[9] = {};
    // Each case uploads twice to one buffer, because a size that is neither 2 nor 4 takes its
    // meaning from the upload before.
    const struct
    {
        int first;
        int second;
        int32_t type;
        GLint bytes;
    } cases[] = {
        {2, 2, GPUBuffer::INDEX_UNSIGNED_SHORT, 6},
        {4, 4, GPUBuffer::INDEX_UNSIGNED_INT, 12},
        // Size 3 keeps the type of the upload before; on a fresh buffer there is none.
        {2, 3, GPUBuffer::INDEX_UNSIGNED_SHORT, 6},
        {3, 3, -1, 0},
    };
    for (const auto& c : cases)
    {
        GPUBuffer buffer;
        buffer.Create();
        const uint32_t indices[3] = {0, 1, 2};
        // The cast gives both branches of the conditional a common pointer type.
        buffer.Upload(vertices, 3, 12, c.first == 4 ? static_cast<const void*>(indices) : shortIndices, 3, c.first);
        buffer.Upload(vertices, 3, 12, c.second == 4 ? static_cast<const void*>(indices) : shortIndices, 3, c.second);
        EXPECT_EQ(buffer.GetIndexType(), c.type) << c.first << " then " << c.second;
        EXPECT_EQ(BufferSize(GL_ELEMENT_ARRAY_BUFFER, buffer.GetIndexBuffer()), c.bytes);
        // Three vertices of 12 bytes: the vertices are uploaded even when the index size is not
        // understood.
        EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER, buffer.GetVertexBuffer()), 36);
        buffer.Release();
        EXPECT_EQ(buffer.GetVertexBuffer(), 0u);
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(MeshTest, InstanceCountsAndStatistics)
{
    // Ten indices: three triangles per instance by integer division.
    std::shared_ptr<Mesh> mesh = MakeMesh(4, {0, 1, 2, 0, 2, 3, 0, 1, 2, 3}, false);
    // The CPU copies are kept here; only an upload with true gives them up.
    ASSERT_TRUE(mesh->Upload(false));
    GPUBuffer& buffer = mesh->GetGPUBuffer();
    const std::vector<glm::mat4> matrices(5, glm::mat4(1.0f));
    const std::vector<glm::vec4> colours(5, glm::vec4(1.0f));
    buffer.UploadInstanceMatrices(matrices.data(), 5);
    EXPECT_EQ(buffer.GetInstanceCount(), 5);
    // The matrices decide the instance count: two colours after five matrices leave it at 5.
    buffer.UploadInstanceColors(colours.data(), 2);
    EXPECT_EQ(buffer.GetInstanceCount(), 5);

    SB::FrameStats& stats = SB::FrameStats::GetInstance();
    // Closes the frame in progress, so the figures read below cover only the two draws up to the
    // next EndFrame.
    stats.EndFrame(0.016f);
    buffer.DrawInstanced();
    buffer.Draw();
    stats.EndFrame(0.016f);
    EXPECT_EQ(stats.GetDrawCalls(), 2);
    // Ten indices make three triangles, the tenth being left over: 15 for the five instances and 3
    // for the plain draw.
    EXPECT_EQ(stats.GetTriangles(), 3 * 5 + 3);

    std::vector<uint16_t> indices(10);
    buffer.ReadIndices(indices.data(), 10);
    EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 0, 1, 2, 3}));
    std::vector<float> vertices(16);
    // Four vertices of four floats, the stride of 16 bytes. Element 4 is therefore the x of vertex
    // 1, and element 8 that of vertex 2.
    buffer.ReadVertices(vertices.data(), 4, 4);
    EXPECT_EQ(vertices[4], 1.0f);
    EXPECT_EQ(vertices[8], 2.0f);
}

TEST_F(MeshTest, IndicesOutsideTheVerticesAreLoggedAndRefused)
{
    // With three vertices the valid indices are 0 to 2. Each bad entry logs its own message, also
    // when a value repeats: 3, 3 and 65535 give three. The wide check logs warnings and the narrow
    // one errors.
    const struct
    {
        bool wide;
        std::vector<int32_t> indices;
        size_t badCount;
        const char* level;
    } cases[] = {
        {true, {0, 1, 3, -1, 2, 2}, 2, "W: "},
        {false, {0, 1, 3, 3, 2, 65535}, 3, "E: "},
        {true, {0, 1, 2}, 0, ""},
    };
    for (const auto& c : cases)
    {
        std::shared_ptr<Mesh> mesh = MakeMesh(3, c.indices, c.wide);
        LvTest::ScopedLogCapture log;
        const bool uploaded = mesh->Upload(true);
        const std::string text = log.Text();
        size_t lines = 0;
        // Counts the messages. The shorter text used to go on occurs once in each message, so none
        // is counted twice.
        for (size_t at = text.find("m_rawIntIndices[i] < 0 || m_rawIntIndices[i] >= m_verticesCount");
             at != std::string::npos; at = text.find("m_rawIntIndices[i] < 0", at + 1))
            ++lines;
        EXPECT_EQ(lines, c.badCount) << text;
        EXPECT_EQ(uploaded, c.badCount == 0);
        if (c.badCount > 0)
        {
            EXPECT_NE(text.find(c.level), std::string::npos) << text;
            // Both checks log the same condition, so the place named in the message is what tells
            // them apart.
            EXPECT_NE(text.find(c.wide ? "File:sbmesh\nline:46\n" : "File:sbmesh\nline:62\n"), std::string::npos);
            // Nothing reached the GPU; the CPU copy stays for a corrected upload.
            EXPECT_EQ(mesh->GetGPUBuffer().GetVertexBuffer(), 0u);
            EXPECT_NE(mesh->m_rawVertices, nullptr);
        }
        else
        {
            // Only a successful upload with true gives up the CPU arrays.
            EXPECT_EQ(mesh->m_rawVertices, nullptr);
            EXPECT_EQ(mesh->m_rawIntIndices, nullptr);
            EXPECT_EQ(mesh->GetGPUBuffer().GetIndexCount(), 3);
        }
    }
}

TEST_F(MeshTest, AttributesPastTheStrideAreRefused)
{
    // An attribute must end within the 16 bytes of a vertex. Each case moves one offset: a normal
    // counts three bytes, so it fits at 13 and not at 14. Alpha at 16 would already start in the
    // next vertex, and -2 lies before the first.
    const struct
    {
        int32_t Mesh::*offset;
        int32_t value;
        bool valid;
    } cases[] = {
        {&Mesh::m_positionOffset, 4, true},  // 4 + 12 = 16: the last byte of the vertex
        {&Mesh::m_positionOffset, 5, false}, // one byte past
        {&Mesh::m_normalOffset, 13, true},   // 13 + 3 = 16
        {&Mesh::m_normalOffset, 14, false},
        {&Mesh::m_uvOffset, 12, false},
        {&Mesh::m_uv2Offset, 8, true},
        {&Mesh::m_alphaOffset, 16, false},
        {&Mesh::m_colorOffset, -2, false},
    };
    for (const auto& c : cases)
    {
        // A fresh mesh for each case, so only the offset under test can be the cause of a refusal.
        std::shared_ptr<Mesh> mesh = MakeMesh(3, {0, 1, 2}, false);
        (*mesh).*(c.offset) = c.value;
        LvTest::ScopedLogCapture log;
        EXPECT_EQ(mesh->Upload(false), c.valid) << c.value;
        EXPECT_EQ(log.Text().find("does not fit") != std::string::npos, !c.valid) << log.Text();
    }
}

TEST_F(MeshTest, ReleasedMeshesAndMeshesWithoutIndices)
{
    // No index array: nothing uploaded, the vertex data still freed with release.
    std::shared_ptr<Mesh> empty = MakeMesh(3, {}, false);
    // MakeMesh creates an index array even for an empty list, so it has to be removed by hand.
    empty->m_rawShortIndices.reset();
    // This failure does free the vertices, unlike that of bad indices, which keeps them for
    // another try.
    EXPECT_FALSE(empty->Upload(true));
    EXPECT_EQ(empty->m_rawVertices, nullptr);
    EXPECT_EQ(empty->GetGPUBuffer().GetVertexBuffer(), 0u);

    // A released mesh uploaded again (a second tree sharing it) keeps its buffers.
    std::shared_ptr<Mesh> mesh = MakeMesh(3, {0, 1, 2}, false);
    ASSERT_TRUE(mesh->Upload(true));
    const GLuint vertexBuffer = mesh->GetGPUBuffer().GetVertexBuffer();
    // The CPU arrays are gone by now. The call must still succeed and must not replace the buffers
    // with empty ones.
    EXPECT_TRUE(mesh->Upload(true));
    EXPECT_EQ(mesh->GetGPUBuffer().GetVertexBuffer(), vertexBuffer);
    // Three vertices of 16 bytes, so the contents have survived the second call.
    EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER, vertexBuffer), 48);
}

// Repeated uploads must delete the instance textures they replace, and destroying the mesh must
// delete the last ones.
TEST_F(MeshTest, InstanceTexturesDoNotLeakAcrossUploads)
{
    std::shared_ptr<Mesh> mesh = MakeMesh(3, {0, 1, 2}, true);
    const glm::mat4 matrix(1.0f);
    const glm::vec4 colour(1.0f);
    mesh->SetInstanceMatrices(&matrix);
    mesh->SetInstanceColors(&colour);
    std::vector<GLuint> earlier;
    for (int upload = 0; upload < 3; ++upload)
    {
        // With false the CPU arrays remain, so the same mesh can be uploaded again on the next
        // pass.
        ASSERT_TRUE(mesh->Upload(false));
        mesh->UploadInstanceColors();
        mesh->UploadInstanceMatrices();
        const GLuint names[2] = {mesh->GetGPUBuffer().GetColorTexture(), mesh->GetGPUBuffer().GetMatrixTexture()};
        // GL may hand out a deleted name again. An old name that equals a current one is therefore
        // no leak, and only the others must be gone.
        for (GLuint old : earlier)
            if (old != names[0] && old != names[1])
            {
                EXPECT_FALSE(glIsTexture(old)) << "texture " << old << " of an earlier upload";
            }
        earlier.assign(names, names + 2);
        EXPECT_TRUE(glIsTexture(names[0]));
    }
    // Drops the only owner, so the mesh is destroyed while the context is still there to delete
    // its textures.
    mesh.reset();
    for (GLuint old : earlier)
        EXPECT_FALSE(glIsTexture(old));
}

TEST_F(MeshTest, AttributesOnlyWhereBothHaveThem)
{
    // The program has a_pos only; the mesh has positions and normals.
    SB::Shader shader;
    // Instance i reads its matrix from four texels starting at i * 4, one for each column.
    shader.LoadFromSources("", "positions", R"(#version 330 core
in vec3 a_pos;
uniform samplerBuffer u_model_matrix_tbo;
void main()
{
    int base = gl_InstanceID * 4;
    mat4 model = mat4(texelFetch(u_model_matrix_tbo, base), texelFetch(u_model_matrix_tbo, base + 1),
                      texelFetch(u_model_matrix_tbo, base + 2), texelFetch(u_model_matrix_tbo, base + 3));
    gl_Position = model * vec4(a_pos, 1.0);
}
)",
                           R"(#version 330 core
out vec4 fragColor;
void main() { fragColor = vec4(1.0); }
)");
    ASSERT_NE(shader.GetProgram(), SB::Shader::NO_PROGRAM);
    // GL gives -1 for an attribute the program lacks. Enabling an array at that location would be
    // an error, and the check after the draw would show it.
    EXPECT_EQ(shader.a_normal.location, -1);
    std::shared_ptr<Mesh> mesh = MakeMesh(3, {0, 1, 2}, false);
    ASSERT_TRUE(mesh->Upload(true));
    const glm::mat4 matrix(1.0f);
    const glm::vec4 colour(1.0f);
    mesh->SetInstanceMatrices(&matrix);
    mesh->SetInstanceColors(&colour);
    mesh->UploadInstanceColors();
    mesh->UploadInstanceMatrices();
    // A small target of known size, so the draw does not depend on a window's framebuffer.
    SB::FBO target;
    ASSERT_EQ(target.Init(8, 8, true, false, true, true), 0);
    target.Bind();
    shader.Use();
    // The sampler is pointed at texture unit 1 for the matrices. The value goes to the program in
    // use, so shader.Use() has to come first.
    const GLint unit = 1;
    glUniform1iv(shader.GetParameter("u_model_matrix_tbo").location, 1, &unit);
    SB::FrameStats& stats = SB::FrameStats::GetInstance();
    // Ends the frame before, so that the count below holds this one draw alone.
    stats.EndFrame(0.016f);
    mesh->Draw(shader);
    stats.EndFrame(0.016f);
    EXPECT_EQ(stats.GetDrawCalls(), 1);
    // Compared with an empty list, so that a failure prints the error codes.
    EXPECT_EQ(DrainGLErrors(), std::vector<uint32_t>{});
    // The arrays enabled for the draw are disabled again.
    GLint enabled = 1;
    // The variable starts at 1, so a query that wrote nothing would not pass for a disabled array.
    glGetVertexAttribiv(GLuint(shader.a_pos.location), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0);
}

} // namespace
