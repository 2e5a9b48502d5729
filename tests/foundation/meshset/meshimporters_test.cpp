// The mesh file importers over generated models and a real store: FBX (binary, text, embedded
// textures), binary glTF, ngmesh, OBJ with MTL (against tinyobjloader), STEP (against the CAD
// kernel's own mesher), texture layers, damaged files, and imports through the manager.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <STEPControl_Writer.hxx>
#include <Bnd_Box.hxx>
#include <BRepBndLib.hxx>
#include <Interface_Static.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Pln.hxx>
#include <tiny_gltf.h>
#include <tiny_obj_loader.h>

#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/stepanswer.h"
#include "childprocesses.h"
#include "foundation/meshset/surfacemesh.h"
#include "meshfixturetesting.h"
#include "metastoretesting.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "scopedenv.h"
#include "testsupport.h"
#include "vendorsamples.h"

namespace
{

using Importer = bool (*)(SurfaceMesh&, const std::filesystem::path&, ProjectIO::DBAccessor&);

// One stored mesh read back: decoded vertices (stride words each), indices, its record.
struct Stored
{
    MeshGeometryRecord record;
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    int stride = 0;

    size_t VertexCount() const { return stride > 0 ? vertices.size() / size_t(stride) : 0; }
    glm::vec3 Position(size_t v) const
    {
        return {vertices[v * size_t(stride)], vertices[v * size_t(stride) + 1], vertices[v * size_t(stride) + 2]};
    }
    // The bytes of a word of vertex v (normal word 3, colour word 4).
    const uint8_t* Word(size_t v, int word) const
    {
        return reinterpret_cast<const uint8_t*>(&vertices[v * size_t(stride) + size_t(word)]);
    }
    glm::vec2 UV(size_t v) const
    {
        const size_t at = v * size_t(stride) + size_t(stride - 2);
        return {vertices[at], vertices[at + 1]};
    }
    // Six times the signed volume of a closed mesh.
    double Volume6() const
    {
        double sum = 0.0;
        for (size_t t = 0; t + 2 < indices.size(); t += 3)
        {
            const glm::dvec3 a(Position(indices[t])), b(Position(indices[t + 1])), c(Position(indices[t + 2]));
            sum += glm::dot(a, glm::cross(b, c));
        }
        return sum;
    }
};

class MeshImportersTest : public ::testing::Test
{
protected:
    bool Import(Importer importer, const std::filesystem::path& path, const std::string& name = "mesh")
    {
        SurfaceMesh scratch(0, name, 0);
        return importer(scratch, path, m_db);
    }

    bool Has(const std::string& name)
    {
        MeshGeometryRecord record;
        return m_db.GetValue(m_db.ScopedKey("meshes::" + name), record);
    }

    Stored Read(const std::string& name)
    {
        Stored stored;
        EXPECT_TRUE(m_db.GetValue(m_db.ScopedKey("meshes::" + name), stored.record)) << name;
        std::vector<uint8_t> vertexBytes, indexBytes;
        EXPECT_TRUE(MeshRecords::DecodeBlock(stored.record.vertexData, stored.record.vertexBytes, vertexBytes));
        EXPECT_TRUE(MeshRecords::DecodeBlock(stored.record.indexData, stored.record.indexBytes, indexBytes));
        stored.stride = stored.record.vertexStride;
        stored.vertices.resize(vertexBytes.size() / 4);
        std::memcpy(stored.vertices.data(), vertexBytes.data(), vertexBytes.size());
        const size_t width = size_t(stored.record.indexWidth);
        for (size_t i = 0; i + width <= indexBytes.size(); i += width)
        {
            uint32_t value = 0;
            std::memcpy(&value, &indexBytes[i], width);
            stored.indices.push_back(value);
        }
        return stored;
    }

    // The material texture: type, size and decoded bytes; type -1 without a record.
    struct Texture
    {
        int type = -1;
        glm::ivec3 size{0};
        std::vector<uint8_t> bytes;
        // Pixel (x, y) of layer z of an 8-bit RGB texture (rows padded to 4 bytes).
        glm::ivec3 RGB(int x, int y, int z) const
        {
            const size_t row = (size_t(size.x) * 3 + 3) / 4 * 4;
            const uint8_t* p = &bytes[(size_t(z) * size_t(size.y) + size_t(y)) * row + size_t(x) * 3];
            return {p[0], p[1], p[2]};
        }
    };
    Texture Material(const std::string& name)
    {
        Texture texture;
        MeshMaterialRecord record;
        if (!m_db.GetValue(m_db.ScopedKey("meshMaterials::" + name), record) || record.textureData.empty())
            return texture;
        texture.type = record.dataType;
        texture.size = {record.width, record.height, record.layerCount};
        const size_t expected = size_t(Raster::GetPaddedDataSize(Raster::DataType(record.dataType), texture.size));
        std::string error;
        EXPECT_TRUE(MeshRecords::DecodeTexture(record.textureData, expected, texture.bytes, error)) << error;
        return texture;
    }

    std::vector<std::filesystem::path> ImportFolders()
    {
        std::vector<std::filesystem::path> found;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(SB::FileSystem::GetLocationPath(SB::Location::Temp), error))
            if (entry.path().filename().string().rfind("lumivox-import-", 0) == 0)
                found.push_back(entry.path());
        return found;
    }

    LvTest::TempDir m_dir;
    ProjectIO::DBAccessor m_db = LvTest::OpenStore(m_dir / "meta");
};

// Whether the log holds the message in exactly its documented words, and the reason in a
// line of its own.
bool LoggedExactly(const LvTest::ScopedLogCapture& log, const std::string& message, const std::string& reason)
{
    bool said = false, why = false;
    for (const auto& call : log.Calls())
    {
        said = said || call.text == message;
        why = why || (call.text.find(reason) != std::string::npos && call.text.find(message) == std::string::npos);
    }
    return said && why;
}

TEST_F(MeshImportersTest, FBXFormsStoreTheirTriangles)
{
    for (const char* file : {"cube_7400.fbx", "cube_7500_zlib.fbx", "cube_text.fbx", "cube_writer_extras.fbx"})
    {
        SCOPED_TRACE(file);
        ASSERT_TRUE(Import(MeshImporters::ReadFBXMeshes, MeshFixtures::Path(file), file));
        const Stored cube = Read(file);
        // Twelve triangles of unshared corners; the material has no diffuse texture, so no
        // texture coordinates are kept.
        EXPECT_EQ(cube.VertexCount(), 36u);
        EXPECT_EQ(cube.indices.size(), 36u);
        EXPECT_EQ(cube.record.indexWidth, 2);
        EXPECT_EQ(cube.stride, 4);
        EXPECT_EQ(cube.record.boundsMin, glm::vec3(-1.0f));
        EXPECT_EQ(cube.record.boundsMax, glm::vec3(1.0f));
        for (size_t i = 0; i < 36; ++i)
            EXPECT_EQ(cube.indices[i], i);
        EXPECT_EQ(Material(file).type, -1);
    }
    // The polygon of two corners is left out: 1 + 2 + 3 triangles, none shifted.
    ASSERT_TRUE(Import(MeshImporters::ReadFBXMeshes, MeshFixtures::Path("polygons.fbx"), "polygons"));
    const Stored polygons = Read("polygons");
    ASSERT_EQ(polygons.indices.size(), 18u);
    EXPECT_EQ(polygons.Position(17), glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(polygons.Position(16), glm::vec3(0.5f, 1.5f, 0.0f));

    // Unreadable files store nothing.
    for (const char* file : {"cube_6100.fbx", "count_lie.fbx", "deep.fbx", "missing.fbx"})
    {
        const LvTest::ScopedLogCapture log;
        EXPECT_FALSE(Import(MeshImporters::ReadFBXMeshes, MeshFixtures::Path(file), file)) << file;
        EXPECT_FALSE(Has(file)) << file;
        if (std::string_view(file) == "missing.fbx")
        {
            EXPECT_TRUE(LoggedExactly(log, "Error reading FBX file: missing.fbx", "cannot be opened: No such file"))
                << log.Text();
        }
    }
}

TEST_F(MeshImportersTest, FBXEmbeddedTextureBecomesALayerAndItsFolderGoes)
{
    // A temporary folder of this test alone: other test processes import beside it.
    const std::filesystem::path temp = m_dir / "temp";
    std::filesystem::create_directories(temp);
    const char* previous = std::getenv("TEMP");
    const std::string kept = previous != nullptr ? previous : "";
    setenv("TEMP", temp.c_str(), 1);
    const auto before = ImportFolders();
    // A file of ours in LocalAppData named like the texture stays untouched.
    const std::filesystem::path ours = SB::FileSystem::GetLocationPath(SB::Location::LocalAppData) / "red.png";
    const bool hadOurs = std::filesystem::exists(ours);
    if (!hadOurs)
    {
        std::filesystem::create_directories(ours.parent_path());
        LvTest::WriteWholeFile(ours, "ours");
    }
    ASSERT_TRUE(Import(MeshImporters::ReadFBXMeshes, MeshFixtures::Path("textured.fbx"), "textured"));
    EXPECT_EQ(ImportFolders(), before);
    EXPECT_TRUE(before.empty());
    if (previous != nullptr)
        setenv("TEMP", kept.c_str(), 1);
    else
        unsetenv("TEMP");
    EXPECT_TRUE(std::filesystem::exists(ours));
    if (!hadOurs)
        std::filesystem::remove(ours);

    const Stored quad = Read("textured");
    EXPECT_EQ(quad.stride, 6);
    EXPECT_EQ(quad.VertexCount(), 6u);
    // Corner 2 of the fan (0, 1, 2) is file vertex 2 with UV (1, 1).
    EXPECT_EQ(quad.UV(2), glm::vec2(1.0f, 1.0f));
    const Texture texture = Material("textured");
    ASSERT_EQ(texture.type, Raster::RGB8);
    EXPECT_EQ(texture.size, glm::ivec3(4, 2, 1));
    EXPECT_EQ(texture.RGB(0, 0, 0), glm::ivec3(255, 0, 0));
    EXPECT_EQ(texture.RGB(1, 0, 0), glm::ivec3(0, 0, 255));

    // A diffuse texture without embedded content: the geometry alone, saying so.
    const LvTest::ScopedLogCapture log;
    ASSERT_TRUE(Import(MeshImporters::ReadFBXMeshes, MeshFixtures::Path("textured_missing.fbx"), "bare"));
    EXPECT_EQ(Read("bare").stride, 4);
    EXPECT_EQ(Material("bare").type, -1);
    EXPECT_NE(log.Text().find("W: Texture image not embedded; Importing without textures."), std::string::npos)
        << log.Text();
    // A file of records and no geometry stores nothing, saying so.
    LvTest::WriteWholeFile(m_dir / "empty.fbx", "; FBX 7.4.0 project file\nObjects:  {\n}\n");
    ASSERT_FALSE(Import(MeshImporters::ReadFBXMeshes, m_dir / "empty.fbx", "empty.fbx"));
    EXPECT_NE(log.Text().find("FBX file empty.fbx holds no mesh geometry"), std::string::npos) << log.Text();
}

// What assimp reads of a scene's materials (assimp dump's XML): per material its diffuse colour
// as bytes and whether it names a texture file, per mesh its material.
struct AssimpMaterials
{
    std::vector<glm::ivec3> diffuse;
    std::vector<bool> textured;
    std::vector<int> meshMaterial;
};

AssimpMaterials AssimpDumpMaterials(const std::filesystem::path& path, const std::filesystem::path& xml)
{
    AssimpMaterials peer;
    const std::string command = "assimp dump '" + path.string() + "' '" + xml.string() + "' -x > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return peer;
    const std::string text = LvTest::ReadWholeFile(xml);
    for (size_t at = text.find("<Material>"); at != std::string::npos; at = text.find("<Material>", at + 1))
    {
        const size_t end = text.find("</Material>", at);
        const std::string block = text.substr(at, end - at);
        const size_t colour = block.find("\"$clr.diffuse\"");
        glm::dvec3 unit(1.0);
        if (colour != std::string::npos)
            std::sscanf(block.c_str() + block.find('>', colour) + 1, "%lf %lf %lf", &unit.x, &unit.y, &unit.z);
        peer.diffuse.emplace_back(glm::clamp(unit * 255.0, 0.0, 255.0));
        peer.textured.push_back(block.find("\"$tex.file\"") != std::string::npos);
    }
    for (size_t at = text.find("<Mesh "); at != std::string::npos; at = text.find("<Mesh ", at + 1))
    {
        int material = -1;
        std::sscanf(text.c_str() + text.find("material_index=", at), "material_index=\"%d\"", &material);
        peer.meshMaterial.push_back(material);
    }
    return peer;
}

// Each FBX material's diffuse texture is taken as assimp takes it, whatever the other materials
// hold: Blender's two cubes, one with a packed checker and one plain, store the textured cube
// with the checker (pixel for pixel the image assimp extracts, its only embedded texture) and
// the plain cube with a layer of its material's diffuse colour, without a word, since no texture
// named is missing; the textured cube alone keeps its checker too. A file of materials without
// any texture is stored untextured, without a word either.
TEST_F(MeshImportersTest, FBXTexturesAreTakenMaterialByMaterial)
{
    const std::filesystem::path samples = LvTest::VendorSamples("fbx");
    if (samples.empty())
        GTEST_SKIP() << LvTest::kNoVendorSamples;
    for (const std::string file : {"two_cubes_one_textured.fbx", "textured_cube_only.fbx"})
    {
        SCOPED_TRACE(file);
        const std::filesystem::path path = samples / file;
        const AssimpMaterials peer = AssimpDumpMaterials(path, m_dir / (file + ".xml"));
        ASSERT_FALSE(peer.meshMaterial.empty());
        // (assimp cuts the name it is given at its last point, the folders' included.)
        const std::filesystem::path extracted = m_dir / ("textures_" + file.substr(0, file.find('.')));
        std::filesystem::create_directories(extracted);
        const std::string command =
            "assimp extract '" + path.string() + "' '" + (extracted / "texture").string() + "' > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::vector<Raster> images;
        for (const auto& entry : std::filesystem::directory_iterator(extracted))
        {
            const std::string bytes = LvTest::ReadWholeFile(entry.path());
            std::string error;
            images.push_back(MeshImporters::DecodeTextureImage(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                               bytes.size(), 0, error));
            ASSERT_EQ(images.back().GetDataType(), Raster::RGB8) << error;
        }
        ASSERT_EQ(images.size(), 1u);

        const LvTest::ScopedLogCapture log;
        ASSERT_TRUE(Import(MeshImporters::ReadFBXMeshes, path, file));
        EXPECT_EQ(log.Text().find("not embedded"), std::string::npos) << log.Text();
        const Stored stored = Read(file);
        ASSERT_EQ(stored.stride, 6);
        // The meshes' vertices one after another (as many as the triangles' corners, where
        // assimp's dump keeps the polygons'), each mesh's sampling one layer.
        std::vector<int> layers;
        for (size_t v = 0; v < stored.VertexCount(); ++v)
            if (layers.empty() || stored.Word(v, 3)[3] != layers.back())
                layers.push_back(stored.Word(v, 3)[3]);
        ASSERT_EQ(layers.size(), peer.meshMaterial.size());
        const Texture texture = Material(file);
        ASSERT_EQ(texture.type, Raster::RGB8);
        ASSERT_EQ(texture.size.z, int(peer.diffuse.size()));
        const glm::ivec3 size = images[0].GetSize();
        ASSERT_EQ(glm::ivec2(texture.size), glm::ivec2(size));
        for (size_t m = 0; m < layers.size(); ++m)
        {
            SCOPED_TRACE("mesh " + std::to_string(m));
            ASSERT_LT(layers[m], texture.size.z);
            const size_t material = size_t(peer.meshMaterial[m]);
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                {
                    const uint8_t* p = images[0].GetScanLinePtr(y, 0) + x * 3;
                    ASSERT_EQ(texture.RGB(x, y, layers[m]),
                              peer.textured[material] ? glm::ivec3(p[0], p[1], p[2]) : peer.diffuse[material])
                        << x << ", " << y;
                }
        }
    }
    // The generator's cube of a material without a texture: untextured, and nothing said of it.
    const LvTest::ScopedLogCapture log;
    ASSERT_TRUE(Import(MeshImporters::ReadFBXMeshes, MeshFixtures::Path("cube_7400.fbx"), "plain"));
    EXPECT_EQ(Read("plain").stride, 4);
    EXPECT_EQ(Material("plain").type, -1);
    EXPECT_EQ(log.Text().find("Texture image"), std::string::npos) << log.Text();
}

TEST_F(MeshImportersTest, GLBMeshesColoursAndCombinedTextures)
{
    ASSERT_TRUE(Import(MeshImporters::ReadGLTFMeshes, MeshFixtures::Path("two_meshes.glb"), "two"));
    const Stored two = Read("two");
    // 2 x 40,002 indices: 32-bit; the second mesh's indices follow its 100 vertices.
    EXPECT_EQ(two.record.indexWidth, 4);
    ASSERT_EQ(two.indices.size(), 80004u);
    EXPECT_EQ(two.indices[40002 + 1], 100u + 7u);
    ASSERT_EQ(two.VertexCount(), 200u);
    EXPECT_EQ(two.stride, 7);
    // COLOR_0 as floats (1, 0.5, 0) and as bytes (0, 128, 255); the slot byte follows.
    const uint8_t* first = two.Word(0, 4);
    EXPECT_EQ(glm::ivec4(first[0], first[1], first[2], first[3]), glm::ivec4(255, 127, 0, 0));
    const uint8_t* second = two.Word(150, 4);
    EXPECT_EQ(glm::ivec4(second[0], second[1], second[2], second[3]), glm::ivec4(0, 128, 255, 1));
    EXPECT_EQ(two.UV(0), glm::vec2(0.5f, 0.75f));
    // Images 5 and 3 wide, RGB and RGBA: one RGB layer each, 8 wide, the second converted.
    const Texture texture = Material("two");
    ASSERT_EQ(texture.type, Raster::RGB8);
    EXPECT_EQ(texture.size, glm::ivec3(8, 4, 2));
    EXPECT_EQ(texture.RGB(7, 3, 0), glm::ivec3(255, 0, 0));
    EXPECT_EQ(texture.RGB(7, 3, 1), glm::ivec3(0, 255, 0));

    // Not every primitive textured: the first texture's image alone; v of 0.25 stored as 0.75.
    ASSERT_TRUE(Import(MeshImporters::ReadGLTFMeshes, MeshFixtures::Path("uv.glb"), "uv"));
    const Stored uv = Read("uv");
    EXPECT_EQ(uv.UV(0), glm::vec2(0.0f, 0.75f));
    EXPECT_EQ(uv.record.indexWidth, 2);
    const Texture single = Material("uv");
    EXPECT_EQ(single.type, Raster::RGB8);
    EXPECT_EQ(single.size, glm::ivec3(5, 3, 1));
    EXPECT_EQ(single.RGB(4, 2, 0), glm::ivec3(10, 20, 30));

    for (const char* file : {"index_offset.glb", "float_indices.glb", "index_past.glb", "cube_7400.fbx"})
    {
        EXPECT_FALSE(Import(MeshImporters::ReadGLTFMeshes, MeshFixtures::Path(file), file)) << file;
        EXPECT_FALSE(Has(file)) << file;
    }

    // The same file whose embedded image announces 16000 x 16000 pixels in its few bytes (as a
    // PNG or a JPEG), whose image data chunk announces 855 MB, or whose image has no readable
    // size, is refused before anything is decoded.
    const std::string original = LvTest::ReadWholeFile(MeshFixtures::Path("uv.glb"));
    const size_t header = original.find("IHDR");
    const size_t data = original.find("IDAT");
    ASSERT_NE(header, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    std::string wide = original;
    for (const size_t at : {header + 4, header + 8})
        wide.replace(at, 4, std::string("\x00\x00\x3e\x80", 4));
    std::string longChunk = original;
    longChunk.replace(data - 4, 4, std::string("\x33\x00\x00\x14", 4));
    // The image's bytes in place (same length) as a JPEG header announcing 16000 x 16000
    // pixels, and as bytes of no kind the decoder knows.
    const size_t image = original.find("\x89PNG");
    const size_t imageSize = original.find("IEND") + 8 - image;
    ASSERT_NE(image, std::string::npos);
    const std::string jpegHeader("\xff\xd8\xff\xc0\x00\x11\x08\x3e\x80\x3e\x80\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 21);
    ASSERT_GT(imageSize, jpegHeader.size());
    std::string jpegWide = original;
    jpegWide.replace(image, imageSize, jpegHeader + std::string(imageSize - jpegHeader.size(), '\0'));
    std::string noKind = original;
    noKind.replace(image, imageSize, std::string(imageSize, 'x'));
    const struct
    {
        const char* name;
        const std::string& bytes;
        const char* reason;
    } cases[] = {{"wide", wide, "announces 16000 x 16000 pixels in"},
                 {"long_chunk", longChunk, "has a PNG chunk that runs past its"},
                 {"jpeg_wide", jpegWide, "announces 16000 x 16000 pixels in"},
                 {"no_kind", noKind, "has no size the decoder can read from its"}};
    for (const auto& c : cases)
    {
        LvTest::WriteWholeFile(m_dir / (std::string(c.name) + ".glb"), c.bytes);
        const LvTest::ScopedLogCapture log;
        EXPECT_FALSE(Import(MeshImporters::ReadGLTFMeshes, m_dir / (std::string(c.name) + ".glb"), c.name));
        EXPECT_FALSE(Has(c.name));
        EXPECT_NE(log.Text().find(c.reason), std::string::npos) << log.Text();
    }
}

// One primitive of a glTF mesh: its corners (x, y, z) and indices, drawn in the mode.
struct GltfPart
{
    std::vector<float> positions;
    std::vector<uint16_t> indices;
    int mode = TINYGLTF_MODE_TRIANGLES;
};

// Writes a binary glTF file with tinygltf: one mesh whose primitives are the parts, each with a
// material of its own (as a part of several materials is exported), placed by a node of the
// scene.
void WriteGltfParts(const std::filesystem::path& path, const std::vector<GltfPart>& parts)
{
    tinygltf::Model model;
    model.asset.version = "2.0";
    tinygltf::Buffer buffer;
    const auto addView = [&](const void* data, size_t bytes, int target)
    {
        buffer.data.resize((buffer.data.size() + 3) / 4 * 4, 0);
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = buffer.data.size();
        view.byteLength = bytes;
        view.target = target;
        const auto* first = static_cast<const unsigned char*>(data);
        buffer.data.insert(buffer.data.end(), first, first + bytes);
        model.bufferViews.push_back(view);
        return int(model.bufferViews.size() - 1);
    };
    const auto addAccessor = [&](int view, int component, size_t count, int type)
    {
        tinygltf::Accessor accessor;
        accessor.bufferView = view;
        accessor.componentType = component;
        accessor.count = count;
        accessor.type = type;
        model.accessors.push_back(accessor);
        return int(model.accessors.size() - 1);
    };
    tinygltf::Mesh mesh;
    for (const GltfPart& part : parts)
    {
        tinygltf::Primitive primitive;
        primitive.attributes["POSITION"] =
            addAccessor(addView(part.positions.data(), part.positions.size() * 4, TINYGLTF_TARGET_ARRAY_BUFFER),
                        TINYGLTF_COMPONENT_TYPE_FLOAT, part.positions.size() / 3, TINYGLTF_TYPE_VEC3);
        primitive.indices =
            addAccessor(addView(part.indices.data(), part.indices.size() * 2, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER),
                        TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, part.indices.size(), TINYGLTF_TYPE_SCALAR);
        primitive.mode = part.mode;
        tinygltf::Material material;
        material.name = "part" + std::to_string(model.materials.size());
        model.materials.push_back(material);
        primitive.material = int(model.materials.size() - 1);
        mesh.primitives.push_back(primitive);
    }
    model.buffers.push_back(buffer);
    model.meshes.push_back(mesh);
    tinygltf::Node node;
    node.mesh = 0;
    model.nodes.push_back(node);
    tinygltf::Scene scene;
    scene.nodes.push_back(0);
    model.scenes.push_back(scene);
    model.defaultScene = 0;
    tinygltf::TinyGLTF writer;
    ASSERT_TRUE(writer.WriteGltfSceneToFile(&model, path.string(), true, true, false, true)) << path;
}

// What assimp's own tool counts in a model file: "Vertices" and "Faces" (0 when it fails).
std::pair<size_t, size_t> AssimpCounts(const std::filesystem::path& path)
{
    std::pair<size_t, size_t> counts{0, 0};
    FILE* output = ::popen(("assimp info '" + path.string() + "' 2>/dev/null").c_str(), "r");
    if (output == nullptr)
        return counts;
    char line[512];
    while (std::fgets(line, sizeof line, output) != nullptr)
    {
        std::sscanf(line, "Vertices: %zu", &counts.first);
        std::sscanf(line, "Faces: %zu", &counts.second);
    }
    ::pclose(output);
    return counts;
}

// A part made of two materials keeps both primitives, as assimp reads it; a primitive of lines
// is left out with a warning. A corner at infinity or not a number refuses the file.
TEST_F(MeshImportersTest, GLBReadsEveryPrimitiveOfAMesh)
{
    const GltfPart quad{{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 1, 3, 2}};
    const GltfPart lid{{0, 0, 1, 1, 0, 1, 0, 1, 1}, {0, 1, 2}};
    const std::filesystem::path two = m_dir / "two_materials.glb";
    WriteGltfParts(two, {quad, lid});
    ASSERT_TRUE(Import(MeshImporters::ReadGLTFMeshes, two, "two"));
    const Stored stored = Read("two");
    const std::pair<size_t, size_t> assimp = AssimpCounts(two);
    EXPECT_EQ(assimp, std::make_pair(size_t(7), size_t(3)));
    EXPECT_EQ(stored.VertexCount(), assimp.first);
    EXPECT_EQ(stored.indices.size(), assimp.second * 3);
    // The second primitive's indices follow the first's vertices.
    EXPECT_EQ(std::vector<uint32_t>(stored.indices.begin() + 6, stored.indices.end()),
              (std::vector<uint32_t>{4, 5, 6}));
    EXPECT_EQ(stored.Position(4), glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(stored.record.boundsMax, glm::vec3(1.0f, 1.0f, 1.0f));

    GltfPart edge{{2, 2, 2, 3, 3, 3}, {0, 1}};
    edge.mode = TINYGLTF_MODE_LINE;
    WriteGltfParts(m_dir / "with_lines.glb", {quad, edge, lid});
    {
        const LvTest::ScopedLogCapture log;
        ASSERT_TRUE(Import(MeshImporters::ReadGLTFMeshes, m_dir / "with_lines.glb", "lines"));
        EXPECT_NE(log.Text().find("1 primitive(s) of points or lines are left out"), std::string::npos)
            << log.Text();
    }
    EXPECT_EQ(Read("lines").indices, stored.indices);

    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (const float bad : {inf, -inf, nan})
    {
        GltfPart far = lid;
        far.positions[4] = bad;
        WriteGltfParts(m_dir / "far.glb", {quad, far});
        const LvTest::ScopedLogCapture log;
        EXPECT_FALSE(Import(MeshImporters::ReadGLTFMeshes, m_dir / "far.glb", "far")) << bad;
        EXPECT_FALSE(Has("far"));
        EXPECT_NE(log.Text().find("a vertex position is not a finite number"), std::string::npos) << log.Text();
    }
}

// Writes a binary glTF file with tinygltf of one triangle per mesh (mesh m at height m) and the
// given nodes and scenes.
void WriteGltfScene(const std::filesystem::path& path, size_t meshes, const std::vector<tinygltf::Node>& nodes,
                    const std::vector<std::vector<int>>& scenes, int defaultScene)
{
    tinygltf::Model model;
    model.asset.version = "2.0";
    tinygltf::Buffer buffer;
    for (size_t m = 0; m < meshes; ++m)
    {
        const float z = float(m);
        const float corners[9] = {0, 0, z, 1, 0, z, 0, 1, z};
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = buffer.data.size();
        view.byteLength = sizeof corners;
        const auto* bytes = reinterpret_cast<const unsigned char*>(corners);
        buffer.data.insert(buffer.data.end(), bytes, bytes + sizeof corners);
        model.bufferViews.push_back(view);
        tinygltf::Accessor accessor;
        accessor.bufferView = int(m);
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        accessor.count = 3;
        accessor.type = TINYGLTF_TYPE_VEC3;
        accessor.minValues = {0, 0, z};
        accessor.maxValues = {1, 1, z};
        model.accessors.push_back(accessor);
        tinygltf::Primitive primitive;
        primitive.attributes["POSITION"] = int(m);
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        tinygltf::Mesh mesh;
        mesh.primitives.push_back(primitive);
        model.meshes.push_back(mesh);
    }
    model.buffers.push_back(buffer);
    model.nodes = nodes;
    for (const std::vector<int>& roots : scenes)
    {
        tinygltf::Scene scene;
        scene.nodes = roots;
        model.scenes.push_back(scene);
    }
    model.defaultScene = defaultScene;
    tinygltf::TinyGLTF writer;
    ASSERT_TRUE(writer.WriteGltfSceneToFile(&model, path.string(), true, true, false, true)) << path;
}

// Meshes are stored in their own coordinates and every mesh of the file is merged, by design:
// the stored box is the box of the meshes' own boxes as assimp reads them, and what the file
// places otherwise is said, one line per fact: transforms (a node's own and a parent's), a mesh
// shown by two nodes, a second scene or a mesh no node shows (stored too, where assimp reads the
// default scene's alone). A file of one unplaced node says nothing of it.
TEST_F(MeshImportersTest, GLBMeshesAreStoredInTheirOwnCoordinatesSayingWhatWasNotApplied)
{
    tinygltf::Node moved, scaled, child, again, first, second;
    moved.mesh = 0;
    moved.translation = {5, 0, 0};
    scaled.scale = {2, 2, 2};
    scaled.children = {2};
    child.mesh = 1;
    again.mesh = 1;
    again.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::filesystem::path path = m_dir / "placed.glb";
    WriteGltfScene(path, 2, {moved, scaled, child, again}, {{0, 1, 3}}, 0);
    const std::vector<std::pair<glm::vec3, glm::vec3>> peer = MeshFixtures::AssimpMeshBoxes(path, m_dir / "peer.xml");
    ASSERT_EQ(peer.size(), 2u);
    {
        const LvTest::ScopedLogCapture log;
        ASSERT_TRUE(Import(MeshImporters::ReadGLTFMeshes, path, "placed"));
        const Stored stored = Read("placed");
        EXPECT_EQ(stored.VertexCount(), 6u);
        EXPECT_EQ(std::make_pair(stored.record.boundsMin, stored.record.boundsMax), MeshFixtures::Union(peer));
        EXPECT_EQ(stored.record.boundsMax, glm::vec3(1.0f, 1.0f, 1.0f));
        for (const std::string line :
             {"GLB file placed: the nodes' transforms (matrix, translation, rotation, scale) are not applied to 2 of its "
              "2 meshes: each mesh is stored in its own coordinates (apply the transforms before export)",
              "GLB file placed: 1 of its 2 meshes are shown by more than one node: each is stored once, in its own "
              "coordinates (apply the transforms before export)"})
            EXPECT_NE(log.Text().find(line), std::string::npos) << line << "\n" << log.Text();
    }

    first.mesh = 0;
    second.mesh = 1;
    WriteGltfScene(m_dir / "scenes.glb", 2, {first, second}, {{0}, {1}}, 1);
    EXPECT_EQ(MeshFixtures::AssimpMeshBoxes(m_dir / "scenes.glb", m_dir / "peer.xml").size(), 1u);
    {
        const LvTest::ScopedLogCapture log;
        ASSERT_TRUE(Import(MeshImporters::ReadGLTFMeshes, m_dir / "scenes.glb", "scenes"));
        EXPECT_EQ(Read("scenes").VertexCount(), 6u);
        EXPECT_NE(log.Text().find("GLB file scenes: it holds 2 scenes (the default is scene 1): the meshes of every "
                                  "scene are merged, 1 of its 2 meshes not in the default scene"),
                  std::string::npos)
            << log.Text();
        EXPECT_EQ(log.Text().find("not applied"), std::string::npos) << log.Text();
    }

    // A mesh no node of the one scene shows: stored too, where assimp reads the shown one alone.
    WriteGltfScene(m_dir / "orphan.glb", 2, {first}, {{0}}, 0);
    EXPECT_EQ(MeshFixtures::AssimpMeshBoxes(m_dir / "orphan.glb", m_dir / "peer.xml").size(), 1u);
    {
        const LvTest::ScopedLogCapture log;
        ASSERT_TRUE(Import(MeshImporters::ReadGLTFMeshes, m_dir / "orphan.glb", "orphan"));
        EXPECT_EQ(Read("orphan").VertexCount(), 6u);
        EXPECT_NE(log.Text().find("GLB file orphan: 1 of its 2 meshes are shown by no node of its scene: they are "
                                  "stored with the others"),
                  std::string::npos)
            << log.Text();
    }

    WriteGltfScene(m_dir / "plain.glb", 1, {first}, {{0}}, 0);
    const LvTest::ScopedLogCapture quiet;
    ASSERT_TRUE(Import(MeshImporters::ReadGLTFMeshes, m_dir / "plain.glb", "plain"));
    EXPECT_EQ(quiet.Text().find("GLB file plain:"), std::string::npos) << quiet.Text();
}

// The triangles assimp reads from a model file, each as its three corners, in the order of the
// faces it writes when it converts the file to OBJ (none when it fails).
std::vector<std::array<glm::vec3, 3>> AssimpTriangles(const std::filesystem::path& path, const std::filesystem::path& obj)
{
    std::vector<std::array<glm::vec3, 3>> triangles;
    const std::string command = "assimp export '" + path.string() + "' '" + obj.string() + "' -tri > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return triangles;
    std::vector<glm::vec3> corners;
    std::istringstream lines(LvTest::ReadWholeFile(obj));
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "v")
        {
            glm::vec3 v;
            words >> v.x >> v.y >> v.z;
            corners.push_back(v);
        }
        else if (kind == "f")
        {
            // "f a//n b//n c//n": the position's number (from 1) before the first slash.
            std::array<glm::vec3, 3> triangle;
            for (glm::vec3& corner : triangle)
            {
                std::string word;
                words >> word;
                corner = corners.at(std::stoul(word.substr(0, word.find('/'))) - 1);
            }
            triangles.push_back(triangle);
        }
    }
    return triangles;
}

std::vector<std::array<glm::vec3, 3>> StoredTriangles(const Stored& stored)
{
    std::vector<std::array<glm::vec3, 3>> triangles;
    for (size_t t = 0; t + 2 < stored.indices.size(); t += 3)
        triangles.push_back({stored.Position(stored.indices[t]), stored.Position(stored.indices[t + 1]),
                             stored.Position(stored.indices[t + 2])});
    return triangles;
}

// A triangle list without indices, as exporters write one, is its vertices in turn, three a
// triangle: the triangles assimp reads. Triangle strips and fans, with indices or without, are
// not read: a file of nothing else is refused saying so, and beside a triangle list they are
// left out with a warning that says so.
TEST_F(MeshImportersTest, GLBTriangleListsWithoutIndicesAreReadAndStripsAndFansAreNot)
{
    const std::filesystem::path unindexed = MeshFixtures::Path("unindexed.glb");
    ASSERT_TRUE(Import(MeshImporters::ReadGLTFMeshes, unindexed, "unindexed"));
    const std::vector<std::array<glm::vec3, 3>> peer = AssimpTriangles(unindexed, m_dir / "unindexed.obj");
    ASSERT_EQ(peer.size(), 3u);
    EXPECT_EQ(StoredTriangles(Read("unindexed")), peer);

    for (const std::string file : {"strip.glb", "strip_indexed.glb", "fan.glb", "fan_indexed.glb"})
    {
        // The peer reads each as the two triangles of a square.
        EXPECT_EQ(AssimpTriangles(MeshFixtures::Path(file), m_dir / (file + ".obj")).size(), 2u) << file;
        const LvTest::ScopedLogCapture log;
        EXPECT_FALSE(Import(MeshImporters::ReadGLTFMeshes, MeshFixtures::Path(file), file)) << file;
        EXPECT_FALSE(Has(file)) << file;
        EXPECT_NE(log.Text().find("Failed reading GLB file: " + file +
                                  " ; no triangle lists: triangle strips and fans are not read"),
                  std::string::npos)
            << log.Text();
    }

    const GltfPart quad{{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 1, 3, 2}};
    for (const int mode : {TINYGLTF_MODE_TRIANGLE_STRIP, TINYGLTF_MODE_TRIANGLE_FAN})
    {
        GltfPart band{{0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1}, {0, 1, 2, 3}};
        band.mode = mode;
        WriteGltfParts(m_dir / "band.glb", {quad, band});
        const LvTest::ScopedLogCapture log;
        ASSERT_TRUE(Import(MeshImporters::ReadGLTFMeshes, m_dir / "band.glb", "band")) << mode;
        EXPECT_EQ(Read("band").indices, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2})) << mode;
        EXPECT_NE(log.Text().find("1 primitive(s) of triangle strips or fans are left out: strips and fans are not read"),
                  std::string::npos)
            << log.Text();
    }
}

// A binary glTF file of one triangle whose buffer is the external file `uri` (nine floats and
// three 16-bit indices, 42 bytes): a JSON chunk alone.
std::string ExternalBufferGlb(const std::string& uri)
{
    std::string json =
        "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"uri\":\"" + uri +
        "\",\"byteLength\":42}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":36},{\"buffer\":0,\"byteOffset\":36,"
        "\"byteLength\":6}],\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"},"
        "{\"bufferView\":1,\"componentType\":5123,\"count\":3,\"type\":\"SCALAR\"}],\"meshes\":[{\"primitives\":[{"
        "\"attributes\":{\"POSITION\":0},\"indices\":1}]}]}";
    json.resize((json.size() + 3) / 4 * 4, ' ');
    const auto word = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    return "glTF" + word(2) + word(uint32_t(20 + json.size())) + word(uint32_t(json.size())) + "JSON" + json;
}

// A binary glTF file of the JSON text and the binary chunk, each padded to four bytes as the
// layout asks (the JSON with blanks, the binary with zeros).
std::string Glb(std::string json, std::string binary)
{
    json.resize((json.size() + 3) / 4 * 4, ' ');
    binary.resize((binary.size() + 3) / 4 * 4, '\0');
    const auto word = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    return "glTF" + word(2) + word(uint32_t(28 + json.size() + binary.size())) + word(uint32_t(json.size())) +
           "JSON" + json + word(uint32_t(binary.size())) + "BIN" + std::string(1, '\0') + binary;
}

template <typename T> std::string BytesOf(std::initializer_list<T> values)
{
    return std::string(reinterpret_cast<const char*>(std::data(values)), values.size() * sizeof(T));
}

// Sparse accessors (core glTF 2.0): a POSITION accessor whose view's elements some sparse ones
// replace, and one without a view, zeros but for its sparse elements: the triangles assimp reads.
TEST_F(MeshImportersTest, GLBSparsePositionsAreReadAsAssimpReadsThem)
{
    // The buffer: four corners of a square (48 bytes), six 16-bit indices (12), the sparse
    // indices 3 and 1 as 8-bit (2, padded to 4) and their two positions (24).
    const std::string binary = BytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}) +
                               BytesOf<uint16_t>({0, 1, 2, 1, 3, 2}) + BytesOf<uint8_t>({3, 1, 0, 0}) +
                               BytesOf<float>({2, 2, 0.5f, 1, -1, 0});
    const std::string views = "\"bufferViews\":[{\"buffer\":0,\"byteLength\":48},{\"buffer\":0,\"byteOffset\":48,"
                              "\"byteLength\":12},{\"buffer\":0,\"byteOffset\":60,\"byteLength\":2},{\"buffer\":0,"
                              "\"byteOffset\":64,\"byteLength\":24}],";
    const auto file = [&](const std::string& base)
    {
        return "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":88}]," + views +
               "\"accessors\":[{" + base + "\"componentType\":5126,\"count\":4,\"type\":\"VEC3\",\"min\":[-1,-1,0],"
               "\"max\":[2,2,0.5],\"sparse\":{\"count\":2,\"indices\":{\"bufferView\":2,\"componentType\":5121},"
               "\"values\":{\"bufferView\":3}}},{\"bufferView\":1,\"componentType\":5123,\"count\":6,"
               "\"type\":\"SCALAR\"}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}],"
               "\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],\"scene\":0}";
    };
    for (const auto& [name, base] : {std::pair<std::string, std::string>{"sparse_view.glb", "\"bufferView\":0,"},
                                     std::pair<std::string, std::string>{"sparse_zeros.glb", ""}})
    {
        SCOPED_TRACE(name);
        LvTest::WriteWholeFile(m_dir / name, Glb(file(base), binary));
        const std::vector<std::array<glm::vec3, 3>> peer = AssimpTriangles(m_dir / name, m_dir / "peer.obj");
        ASSERT_EQ(peer.size(), 2u);
        const LvTest::ScopedLogCapture log;
        ASSERT_TRUE(Import(MeshImporters::ReadGLTFMeshes, m_dir / name, name)) << log.Text();
        const Stored stored = Read(name);
        EXPECT_EQ(StoredTriangles(stored), peer);
        EXPECT_EQ(stored.Position(3), glm::vec3(2.0f, 2.0f, 0.5f));
        EXPECT_EQ(stored.Position(1), glm::vec3(1.0f, -1.0f, 0.0f));
    }
}

// The coloured vertices assimp reads from a model file: each position with its red, green and
// blue on 0..1, mesh after mesh, from its dump (a mesh without colours gives none).
std::vector<std::pair<glm::vec3, glm::vec3>> AssimpColours(const std::filesystem::path& path,
                                                           const std::filesystem::path& dump)
{
    std::vector<std::pair<glm::vec3, glm::vec3>> vertices;
    if (std::system(("assimp dump '" + path.string() + "' '" + dump.string() + "' > /dev/null 2>&1").c_str()) != 0)
        return vertices;
    std::istringstream lines(LvTest::ReadWholeFile(dump));
    std::vector<glm::vec3> positions;
    size_t coloured = 0;
    enum { OTHER, POSITIONS, COLOURS } block = OTHER;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.find("<Positions ") != std::string::npos)
        {
            block = POSITIONS;
            positions.clear();
            continue;
        }
        if (line.find("<Colors ") != std::string::npos)
        {
            block = COLOURS;
            coloured = 0;
            continue;
        }
        if (line.find("</") != std::string::npos)
        {
            block = OTHER;
            continue;
        }
        glm::vec3 v;
        if (block == OTHER || std::sscanf(line.c_str(), " %f %f %f", &v.x, &v.y, &v.z) != 3)
            continue;
        if (block == POSITIONS)
            positions.push_back(v);
        else if (coloured < positions.size())
            vertices.emplace_back(positions[coloured++], v);
    }
    return vertices;
}

// A file that cannot be read is refused with the shared read's reason.
TEST_F(MeshImportersTest, GLBFilesThatCannotBeReadAreRefusedWithTheReadsReason)
{
    LvTest::WriteWholeFile(m_dir / "empty.glb", "");
    std::filesystem::create_directories(m_dir / "folder.glb");
    for (const auto& [file, reason] : {std::pair<std::string, std::string>{"empty.glb", ": it is empty"},
                                       {"folder.glb", ": it is a folder, not a file"},
                                       {"missing.glb", ": it cannot be opened: No such file or directory"}})
    {
        const LvTest::ScopedLogCapture log;
        EXPECT_FALSE(Import(MeshImporters::ReadGLTFMeshes, m_dir / file, file));
        EXPECT_NE(log.Text().find("Failed reading GLB file: " + file + " ; Failed to read file: " + (m_dir / file).string() +
                                  reason),
                  std::string::npos)
            << log.Text();
    }
}

// What core glTF 2.0 allows beside float attributes: colours of normalized unsigned bytes with
// alpha and of normalized unsigned shorts are the colours assimp reads (alpha not kept), texture
// coordinates of normalized unsigned shorts are read, not refused. What the mesh store has no
// place for is said, one line each: morph targets, skins, animations, textures other than the
// base colour's.
TEST_F(MeshImportersTest, GLBNormalizedAttributesAreReadAndUnusedFeaturesSaid)
{
    const std::filesystem::path path = MeshFixtures::Path("features.glb");
    const std::vector<std::pair<glm::vec3, glm::vec3>> peer = AssimpColours(path, m_dir / "peer.xml");
    ASSERT_EQ(peer.size(), 6u);
    const LvTest::ScopedLogCapture log;
    ASSERT_TRUE(Import(MeshImporters::ReadGLTFMeshes, path, "features")) << log.Text();
    const Stored stored = Read("features");
    ASSERT_EQ(stored.VertexCount(), 6u);
    for (size_t v = 0; v < 6; ++v)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(double(stored.Word(v, 4)[c]), double(peer[v].second[c]) * 255.0, 1.0) << v << " " << c;
    for (const char* line : {"GLB file features: the morph targets of 1 mesh(es) are not used: the base meshes are stored",
                             "GLB file features: the skins of 1 mesh(es) are not applied: the meshes are stored as bound",
                             "GLB file features: its 1 animation(s) are not used",
                             "GLB file features: the normal, occlusion, emissive and metallic-roughness textures of 1 "
                             "material(s) are not used: only base colour textures are stored"})
        EXPECT_NE(log.Text().find(line), std::string::npos) << line << "\n" << log.Text();

    // Positions must be float triples (core glTF; quantized ones need an extension): normalized
    // shorts are refused saying so.
    const std::string json = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":24}],\"bufferViews\":[{"
                             "\"buffer\":0,\"byteLength\":18},{\"buffer\":0,\"byteOffset\":18,\"byteLength\":6}],"
                             "\"accessors\":[{\"bufferView\":0,\"componentType\":5123,\"normalized\":true,\"count\":3,"
                             "\"type\":\"VEC3\"},{\"bufferView\":1,\"componentType\":5123,\"count\":3,\"type\":\"SCALAR\"}],"
                             "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}]}";
    LvTest::WriteWholeFile(m_dir / "short_positions.glb",
                           Glb(json, BytesOf<uint16_t>({0, 0, 0, 65535, 0, 0, 0, 65535, 0, 0, 1, 2})));
    const LvTest::ScopedLogCapture refusal;
    EXPECT_FALSE(Import(MeshImporters::ReadGLTFMeshes, m_dir / "short_positions.glb", "short_positions"));
    EXPECT_NE(refusal.Text().find("positions missing, outside their buffer or not float triples"), std::string::npos)
        << refusal.Text();
}

// A base colour texture laid out with the second set of texture coordinates (texCoord 1) is
// stored with that set: the coordinates assimp reads as the set (both with v from the bottom).
TEST_F(MeshImportersTest, GLBBaseColourTexturesUseTheirOwnCoordinateSet)
{
    const std::filesystem::path path = MeshFixtures::Path("uv_set1.glb");
    ASSERT_EQ(std::system(("assimp dump '" + path.string() + "' '" + (m_dir / "peer.xml").string() +
                           "' > /dev/null 2>&1").c_str()),
              0);
    std::istringstream lines(LvTest::ReadWholeFile(m_dir / "peer.xml"));
    std::vector<glm::vec2> peer;
    bool inside = false;
    for (std::string line; std::getline(lines, line);)
    {
        inside = (inside || line.find("<TextureCoords num=\"4\" set=\"1\"") != std::string::npos) &&
                 line.find("</TextureCoords>") == std::string::npos;
        glm::vec2 uv;
        if (inside && std::sscanf(line.c_str(), " %f %f", &uv.x, &uv.y) == 2)
            peer.push_back(uv);
    }
    ASSERT_EQ(peer.size(), 4u);
    ASSERT_TRUE(Import(MeshImporters::ReadGLTFMeshes, path, "uv1"));
    const Stored stored = Read("uv1");
    ASSERT_EQ(stored.VertexCount(), 4u);
    for (size_t v = 0; v < 4; ++v)
        EXPECT_EQ(stored.UV(v), peer[v]) << v;
    EXPECT_NE(Material("uv1").type, -1);
}

TEST_F(MeshImportersTest, GLBReadsExternalBuffersOnlyFromRegularFilesBesideIt)
{
    const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[3] = {0, 1, 2};
    const std::string buffer =
        std::string(reinterpret_cast<const char*>(corners), 36) + std::string(reinterpret_cast<const char*>(indices), 6);
    const std::filesystem::path folder = m_dir / "models";
    std::filesystem::create_directories(folder / "parts");
    LvTest::WriteWholeFile(folder / "side.bin", buffer);
    LvTest::WriteWholeFile(folder / "parts" / "side.bin", buffer);
    LvTest::WriteWholeFile(m_dir / "outside.bin", buffer);
    // A pipe nobody writes to: opening it to read would wait for good.
    ASSERT_EQ(::mkfifo((folder / "pipe.bin").c_str(), 0600), 0);
    const struct
    {
        const char* uri;
        bool read;
    } cases[] = {{"side.bin", true},           {"parts/side.bin", true},     {"pipe.bin", false},
                 {"../outside.bin", false},    {"%2e%2e/outside.bin", false}, {"parts/../../outside.bin", false},
                 {"missing.bin", false},       {".", false}};
    for (const auto& c : cases)
    {
        const std::filesystem::path path = folder / "external.glb";
        LvTest::WriteWholeFile(path, ExternalBufferGlb(c.uri));
        const LvTest::ScopedLogCapture log;
        EXPECT_EQ(Import(MeshImporters::ReadGLTFMeshes, path, "external"), c.read) << c.uri;
        if (c.read)
            EXPECT_EQ(Read("external").indices, (std::vector<uint32_t>{0, 1, 2})) << c.uri;
        else
            EXPECT_NE(log.Text().find("File not found"), std::string::npos) << c.uri << ": " << log.Text();
    }
}

// A file that requires an extension no reader here implements (compressed or quantized
// geometry) is refused naming it, through the manager as the host imports; one that only uses
// an extension is read without it, as assimp reads the same quad without the extension.
TEST_F(MeshImportersTest, GLBRequiringAnUnreadExtensionIsRefusedNamingItAndOneOnlyUsingItIsRead)
{
    MeshManager manager;
    manager.InjectDB(m_db);
    for (const std::string extension : {"KHR_draco_mesh_compression", "EXT_meshopt_compression", "KHR_mesh_quantization"})
    {
        const std::string file = extension == "KHR_draco_mesh_compression" ? "draco_required.glb"
                                 : extension == "EXT_meshopt_compression"  ? "meshopt_required.glb"
                                                                           : "quantized_required.glb";
        const LvTest::ScopedLogCapture log;
        EXPECT_TRUE(manager.ImportMeshes({MeshFixtures::Path(file)}));
        EXPECT_FALSE(Has(file)) << file;
        EXPECT_NE(log.Text().find("Failed reading GLB file: " + file + " ; the file requires the glTF extension " +
                                  extension + ", which this reader does not implement"),
                  std::string::npos)
            << log.Text();
    }
    const std::vector<std::array<glm::vec3, 3>> peer =
        AssimpTriangles(MeshFixtures::Path("draco_used_stripped.glb"), m_dir / "stripped.obj");
    ASSERT_EQ(peer.size(), 2u);
    const LvTest::ScopedLogCapture log;
    EXPECT_TRUE(manager.ImportMeshes({MeshFixtures::Path("draco_used.glb")}));
    ASSERT_TRUE(Has("draco_used.glb"));
    EXPECT_NE(log.Text().find("GLB file draco_used.glb: the glTF extension(s) it uses (KHR_draco_mesh_compression) are "
                              "left aside: it is read without them"),
              std::string::npos)
        << log.Text();
    EXPECT_EQ(StoredTriangles(Read("draco_used.glb")), peer);
}

// The asset's version decides: another major version, or a minVersion above 2.0, is refused
// naming it (assimp refuses the first too; it leaves minVersion aside, where glTF forbids a 2.0
// reader to load such a file); a minVersion of 2.0 is read, the quad assimp reads.
TEST_F(MeshImportersTest, GLBOfAVersionThisReaderDoesNotReadIsRefusedNamingIt)
{
    MeshManager manager;
    manager.InjectDB(m_db);
    const struct
    {
        const char* file;
        const char* reason;
    } cases[] = {
        {"version_3.glb", "the file is glTF version 3.0; only version 2 is read"},
        {"min_version_2_1.glb", "the file needs a reader of glTF version 2.1 (its minVersion); this reader reads "
                                "version 2.0"},
        {"min_version_2_0.glb", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const LvTest::ScopedLogCapture log;
        EXPECT_TRUE(manager.ImportMeshes({MeshFixtures::Path(c.file)}));
        if (c.reason != nullptr)
        {
            EXPECT_FALSE(Has(c.file));
            EXPECT_NE(log.Text().find(std::string("Failed reading GLB file: ") + c.file + " ; " + c.reason),
                      std::string::npos)
                << log.Text();
            continue;
        }
        ASSERT_TRUE(Has(c.file)) << log.Text();
        const std::vector<std::array<glm::vec3, 3>> peer =
            AssimpTriangles(MeshFixtures::Path(c.file), m_dir / "peer.obj");
        ASSERT_EQ(peer.size(), 2u);
        EXPECT_EQ(StoredTriangles(Read(c.file)), peer);
    }
    EXPECT_EQ(AssimpCounts(MeshFixtures::Path("version_3.glb")).second, 0u);
}

// A mesh is known by its name: two files of one name from two folders, and the first again,
// are three meshes ("mesh.glb", "mesh.glb (2)", "mesh.glb (3)"), each holding its own file's
// triangles as assimp reads them.
TEST_F(MeshImportersTest, AMeshOfANameTheProjectHoldsGetsANameOfItsOwn)
{
    MeshManager manager;
    manager.InjectDB(m_db);
    for (const char* folder : {"a", "b"})
        std::filesystem::create_directories(m_dir / folder);
    std::filesystem::copy_file(MeshFixtures::Path("unindexed.glb"), m_dir / "a" / "mesh.glb");
    std::filesystem::copy_file(MeshFixtures::Path("draco_used_stripped.glb"), m_dir / "b" / "mesh.glb");
    EXPECT_TRUE(manager.ImportMeshes({m_dir / "a" / "mesh.glb", m_dir / "b" / "mesh.glb"}));
    EXPECT_TRUE(manager.ImportMeshes({m_dir / "a" / "mesh.glb"}));
    const struct
    {
        const char* name;
        const char* folder;
    } stored[] = {{"mesh.glb", "a"}, {"mesh.glb (2)", "b"}, {"mesh.glb (3)", "a"}};
    for (const auto& c : stored)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Has(c.name));
        const std::vector<std::array<glm::vec3, 3>> peer =
            AssimpTriangles(m_dir / c.folder / "mesh.glb", m_dir / (std::string(c.folder) + ".obj"));
        ASSERT_FALSE(peer.empty());
        EXPECT_EQ(StoredTriangles(Read(c.name)), peer);
    }
    EXPECT_FALSE(Has("mesh.glb (4)"));
}

// A blend-shape target's optional layer is no reason to refuse its mesh: Maya's cube with two
// targets that carry no normals (binary and text 7.7) stores the base mesh, the triangles assimp
// reads, and says the targets are not used. Files refused are refused for their true reason
// through the manager, as the host imports: a text file of 6.1 by its header's version, a
// big-endian binary file by its byte order (assimp reads neither).
TEST_F(MeshImportersTest, FBXBlendShapesWithoutNormalsStoreTheBaseMeshAndRefusalsNameTheirReason)
{
    MeshManager manager;
    manager.InjectDB(m_db);
    for (const std::string file : {"blendshapes_7700.fbx", "blendshapes_7700_text.fbx"})
    {
        SCOPED_TRACE(file);
        const std::vector<std::array<glm::vec3, 3>> peer = AssimpTriangles(MeshFixtures::Path(file), m_dir / "peer.obj");
        ASSERT_EQ(peer.size(), 12u);
        const LvTest::ScopedLogCapture log;
        EXPECT_TRUE(manager.ImportMeshes({MeshFixtures::Path(file)}));
        ASSERT_TRUE(Has(file)) << log.Text();
        EXPECT_EQ(StoredTriangles(Read(file)), peer);
        EXPECT_NE(log.Text().find("FBX file " + file + ": the 2 blend-shape target(s) of 1 mesh(es) are not used: the "
                                  "base mesh is stored"),
                  std::string::npos)
            << log.Text();
    }
    const struct
    {
        const char* file;
        const char* reason;
    } refused[] = {
        {"cube_6100_text.fbx", "Unsupported FBX file format version. Minimum supported version is 6.2; the file's is "
                               "6.1 (6100)"},
        {"cube_6100.fbx", "Unsupported FBX file format version. Minimum supported version is 6.2; the file's is "
                          "6.1 (6100)"},
        {"cube_7400_big_endian.fbx", "Unsupported FBX byte order: the file is big-endian binary FBX (its header's "
                                     "flag); only little-endian binary FBX is read"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(AssimpCounts(MeshFixtures::Path(c.file)).second, 0u);
        const LvTest::ScopedLogCapture log;
        EXPECT_TRUE(manager.ImportMeshes({MeshFixtures::Path(c.file)}));
        EXPECT_FALSE(Has(c.file));
        EXPECT_NE(log.Text().find(std::string("FBX file ") + c.file + " is not read: " + c.reason), std::string::npos)
            << log.Text();
    }
}

// FBX meshes are stored in their own coordinates, each geometry once however many models show
// it: the box of the meshes' own boxes and the triangles assimp reads. What the file places
// otherwise is said, one line per fact: a model's transform (its own or a parent's), a geometry
// shown by two models, a skin, an animation stack. A cube whose model places nothing says
// nothing of it.
TEST_F(MeshImportersTest, FBXMeshesAreStoredInTheirOwnCoordinatesSayingWhatWasNotApplied)
{
    MeshManager manager;
    manager.InjectDB(m_db);
    for (const std::string file : {"placed.fbx", "placed_text.fbx"})
    {
        SCOPED_TRACE(file);
        const std::vector<std::pair<glm::vec3, glm::vec3>> peer =
            MeshFixtures::AssimpMeshBoxes(MeshFixtures::Path(file), m_dir / "peer.xml");
        ASSERT_EQ(peer.size(), 2u);
        const LvTest::ScopedLogCapture log;
        EXPECT_TRUE(manager.ImportMeshes({MeshFixtures::Path(file)}));
        ASSERT_TRUE(Has(file)) << log.Text();
        const Stored stored = Read(file);
        EXPECT_EQ(std::make_pair(stored.record.boundsMin, stored.record.boundsMax), MeshFixtures::Union(peer));
        EXPECT_EQ(stored.indices.size(), AssimpCounts(MeshFixtures::Path(file)).second * 3);
        for (const std::string& line :
             {"FBX file " + file + ": the models' transforms (translation, rotation, scaling) are not applied to 2 of "
                                   "its 2 meshes: each mesh is stored in its own coordinates (apply the transforms "
                                   "before export)",
              "FBX file " + file + ": 1 of its 2 meshes are shown by more than one model: each is stored once, in its "
                                   "own coordinates (apply the transforms before export)"})
            EXPECT_NE(log.Text().find(line), std::string::npos) << line << "\n" << log.Text();
    }
    // A skinned, animated mesh placed by its geometric transform: stored as bound, in its own
    // coordinates, the box of assimp's mesh.
    {
        const std::vector<std::pair<glm::vec3, glm::vec3>> peer =
            MeshFixtures::AssimpMeshBoxes(MeshFixtures::Path("settings.fbx"), m_dir / "peer.xml");
        ASSERT_EQ(peer.size(), 1u);
        const LvTest::ScopedLogCapture log;
        EXPECT_TRUE(manager.ImportMeshes({MeshFixtures::Path("settings.fbx")}));
        ASSERT_TRUE(Has("settings.fbx")) << log.Text();
        const Stored stored = Read("settings.fbx");
        EXPECT_EQ(std::make_pair(stored.record.boundsMin, stored.record.boundsMax), peer[0]);
        for (const char* line : {"FBX file settings.fbx: the models' transforms (translation, rotation, scaling) are not "
                                 "applied to 1 of its 1 meshes",
                                 "FBX file settings.fbx: the skins of 1 mesh(es) are not applied: the meshes are stored "
                                 "as bound",
                                 "FBX file settings.fbx: its 1 animation stack(s) are not used"})
            EXPECT_NE(log.Text().find(line), std::string::npos) << line << "\n" << log.Text();
    }
    const LvTest::ScopedLogCapture quiet;
    EXPECT_TRUE(manager.ImportMeshes({MeshFixtures::Path("cube_7400.fbx")}));
    EXPECT_TRUE(Has("cube_7400.fbx"));
    EXPECT_EQ(quiet.Text().find("FBX file cube_7400.fbx:"), std::string::npos) << quiet.Text();
}

// FBX vertex colours, by polygon vertex and by file vertex, binary and text: each stored corner
// has the colour assimp reads at its position.
TEST_F(MeshImportersTest, FBXVertexColoursAreTheColoursAssimpReads)
{
    for (const std::string file : {"colored.fbx", "colored_text.fbx"})
    {
        SCOPED_TRACE(file);
        const std::vector<std::pair<glm::vec3, glm::vec3>> peer =
            AssimpColours(MeshFixtures::Path(file), m_dir / "peer.xml");
        ASSERT_EQ(peer.size(), 7u);
        ASSERT_TRUE(Import(MeshImporters::ReadFBXMeshes, MeshFixtures::Path(file), file));
        const Stored stored = Read(file);
        ASSERT_EQ(stored.VertexCount(), 9u);
        for (size_t v = 0; v < stored.VertexCount(); ++v)
        {
            const auto found = std::find_if(peer.begin(), peer.end(),
                                            [&](const auto& vertex) { return vertex.first == stored.Position(v); });
            ASSERT_NE(found, peer.end()) << v;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(double(stored.Word(v, 4)[c]), double(found->second[c]) * 255.0, 1.0) << v << " " << c;
        }
    }
}

// Text FBX written by the old Microsoft runtime spells non-finite numbers its own way; they are
// the values they name, and a vertex position among them refuses the file by the rule of every
// mesh import, naming the value (the first corner is file vertex 0).
TEST_F(MeshImportersTest, FBXTextNonFiniteNumbersAreReadAsSuchAndRefuseTheirMesh)
{
    const std::string cube = LvTest::ReadWholeFile(MeshFixtures::Path("cube_text.fbx"));
    const std::string vertices = "a: -1,-1,-1,";
    ASSERT_NE(cube.find(vertices), std::string::npos);
    const struct
    {
        const char* written;
        const char* value;
    } cases[] = {{"-1.#NAN", "-nan"}, {"1.#INF", "inf"}, {"-0.#INF", "-inf"}, {"1.#IND", "nan"},
                 {"1.#QNAN", "nan"},  {"-1.#IND00", "-nan"}, {"1.#INF00", "inf"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.written);
        std::string text = cube;
        text.replace(text.find(vertices), vertices.size(), "a: -1," + std::string(c.written) + ",-1,");
        LvTest::WriteWholeFile(m_dir / "far.fbx", text);
        const LvTest::ScopedLogCapture log;
        EXPECT_FALSE(Import(MeshImporters::ReadFBXMeshes, m_dir / "far.fbx", "far.fbx"));
        EXPECT_FALSE(Has("far.fbx"));
        EXPECT_NE(log.Text().find(std::string("FBX file far.fbx is not read: a vertex position is not a finite number "
                                              "(vertex 0 is -1, ") + c.value + ", -1)"),
                  std::string::npos)
            << log.Text();
    }
}

TEST_F(MeshImportersTest, NgmeshScalesChecksAndWidensIndices)
{
    ASSERT_TRUE(Import(MeshImporters::ReadNgmeshMeshes, MeshFixtures::Path("triangle.ng"), "ng"));
    const Stored ng = Read("ng");
    EXPECT_EQ(ng.Position(0), glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(ng.indices, (std::vector<uint32_t>{0, 1, 2}));
    // Refusals name their reason; a position that is not finite refuses the file as in every
    // mesh import.
    std::string infinite = LvTest::ReadWholeFile(MeshFixtures::Path("triangle.ng"));
    const float inf = std::numeric_limits<float>::infinity();
    std::memcpy(&infinite[4 + 4], &inf, 4);
    LvTest::WriteWholeFile(m_dir / "infinite.ng", infinite);
    for (const auto& [file, reason] :
         {std::pair<std::filesystem::path, std::string>{MeshFixtures::Path("short.ng"), "run past the end"},
          {MeshFixtures::Path("index_past.ng"), "(index 2 names vertex 3 of its 3)"},
          {MeshFixtures::Path("missing.ng"), "cannot be opened"},
          {m_dir / "infinite.ng", "a vertex position is not a finite number (vertex 0 is 1, inf, 3)"}})
    {
        const LvTest::ScopedLogCapture log;
        EXPECT_FALSE(Import(MeshImporters::ReadNgmeshMeshes, file, file.filename().string())) << file;
        EXPECT_FALSE(Has(file.filename().string())) << file;
        EXPECT_NE(log.Text().find(reason), std::string::npos) << log.Text();
        // The importer's own text stands alone on its line, the system's reason beside it.
        if (file.filename() == "missing.ng")
        {
            EXPECT_TRUE(LoggedExactly(log, "Error reading ngmesh file: missing.ng", "cannot be opened: No such file"))
                << log.Text();
        }
    }
    // Indices past the last whole triangle are left out, saying so.
    // (triangle.ng's vertices and triangle, and one index more)
    const std::string leftover = LvTest::ReadWholeFile(MeshFixtures::Path("triangle.ng")).substr(0, 52) +
                                 std::string(4, '\0');
    LvTest::WriteWholeFile(m_dir / "leftover.ng", leftover);
    {
        const LvTest::ScopedLogCapture log;
        ASSERT_TRUE(Import(MeshImporters::ReadNgmeshMeshes, m_dir / "leftover.ng", "leftover"));
        EXPECT_EQ(Read("leftover").indices, (std::vector<uint32_t>{0, 1, 2}));
        EXPECT_NE(log.Text().find("ngmesh file leftover: 1 index(es) and 0 byte(s) after its last whole triangle are "
                                  "left out"),
                  std::string::npos)
            << log.Text();
    }
    // 70,000 vertices and one triangle naming the last: 32-bit, or the index would wrap.
    std::string bytes(4 + 70000 * 12 + 12, '\0');
    const uint32_t n = 70000, corners[3] = {0, 1, 69999};
    std::memcpy(&bytes[0], &n, 4);
    const float far = 80.0f;
    std::memcpy(&bytes[4 + 69999 * 12], &far, 4);
    std::memcpy(&bytes[4 + 70000 * 12], corners, 12);
    LvTest::WriteWholeFile(m_dir / "many.ng", bytes);
    ASSERT_TRUE(Import(MeshImporters::ReadNgmeshMeshes, m_dir / "many.ng", "many"));
    const Stored many = Read("many");
    EXPECT_EQ(many.record.indexWidth, 4);
    EXPECT_EQ(many.indices[2], 69999u);
    EXPECT_EQ(many.Position(69999).x, 10.0f);
}

TEST_F(MeshImportersTest, OBJAgreesWithTinyobjloaderAndLayersItsTextures)
{
    const std::filesystem::path path = MeshFixtures::Path("colors.obj");
    ASSERT_TRUE(Import(MeshImporters::ReadOBJMeshes, path, "obj"));
    const Stored obj = Read("obj");

    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning, error;
    ASSERT_TRUE(tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, path.c_str(),
                                 (path.parent_path().string() + "/").c_str(), true));
    // The oracle's triangles (its two-corner face is no triangle) and their area.
    size_t triangles = 0;
    double area = 0.0;
    std::vector<tinyobj::index_t> corners;
    for (const tinyobj::shape_t& shape : shapes)
    {
        size_t at = 0;
        for (const unsigned char count : shape.mesh.num_face_vertices)
        {
            if (count == 3)
            {
                ++triangles;
                glm::vec3 p[3];
                for (int k = 0; k < 3; ++k)
                {
                    const tinyobj::index_t index = shape.mesh.indices[at + size_t(k)];
                    corners.push_back(index);
                    p[k] = glm::vec3(attrib.vertices[size_t(index.vertex_index) * 3],
                                     attrib.vertices[size_t(index.vertex_index) * 3 + 1],
                                     attrib.vertices[size_t(index.vertex_index) * 3 + 2]);
                }
                area += glm::length(glm::cross(p[1] - p[0], p[2] - p[0])) / 2.0;
            }
            at += count;
        }
    }
    ASSERT_EQ(obj.indices.size(), triangles * 3);
    ASSERT_EQ(obj.stride, 7);
    double storedArea = 0.0;
    for (size_t t = 0; t < obj.indices.size(); t += 3)
    {
        const glm::vec3 a = obj.Position(obj.indices[t]), b = obj.Position(obj.indices[t + 1]),
                        c = obj.Position(obj.indices[t + 2]);
        storedArea += glm::length(glm::cross(b - a, c - a)) / 2.0;
        // Slots: the quad's two triangles are "red" (0), the pentagon's three "blue" (2).
        EXPECT_EQ(int(obj.Word(obj.indices[t], 4)[3]), t < 6 ? 0 : 2);
    }
    EXPECT_NEAR(storedArea, area, 1e-5);
    // Every corner of the oracle is a stored vertex of the same position, UV and colour; the
    // file has colours past 1, so every line's are bytes (decimals truncated).
    for (const tinyobj::index_t& index : corners)
    {
        const glm::vec3 position(attrib.vertices[size_t(index.vertex_index) * 3],
                                 attrib.vertices[size_t(index.vertex_index) * 3 + 1],
                                 attrib.vertices[size_t(index.vertex_index) * 3 + 2]);
        const glm::vec2 uv(attrib.texcoords[size_t(index.texcoord_index) * 2],
                           attrib.texcoords[size_t(index.texcoord_index) * 2 + 1]);
        size_t v = 0;
        while (v < obj.VertexCount() && (obj.Position(v) != position || obj.UV(v) != uv))
            ++v;
        ASSERT_LT(v, obj.VertexCount()) << "vertex " << index.vertex_index;
        const uint8_t* colour = obj.Word(v, 4);
        for (int k = 0; k < 3; ++k)
        {
            const double value = attrib.colors[size_t(index.vertex_index) * 3 + size_t(k)];
            EXPECT_EQ(int(colour[k]), int(std::trunc(value))) << "vertex " << index.vertex_index;
        }
    }
    // Three materials: red.png, none, blue.jpg: three layers, the middle zero, 8 wide.
    const Texture texture = Material("obj");
    ASSERT_EQ(texture.type, Raster::RGB8);
    EXPECT_EQ(texture.size, glm::ivec3(8, 4, 3));
    EXPECT_EQ(texture.RGB(0, 0, 0), glm::ivec3(255, 0, 0));
    EXPECT_EQ(texture.RGB(3, 3, 1), glm::ivec3(0, 0, 0));
    const glm::ivec3 blue = texture.RGB(7, 3, 2);
    EXPECT_LE(blue.r, 8);
    EXPECT_GE(blue.b, 247);

    // A bare file name finds its material library beside it in the working directory.
    const std::filesystem::path working = std::filesystem::current_path();
    std::filesystem::current_path(path.parent_path());
    const bool relative = Import(MeshImporters::ReadOBJMeshes, "colors.obj", "relative");
    std::filesystem::current_path(working);
    ASSERT_TRUE(relative);
    EXPECT_EQ(Material("relative").size, glm::ivec3(8, 4, 3));

    // Without colours, textures or materials: positions only, no slot stream, no material.
    ASSERT_TRUE(Import(MeshImporters::ReadOBJMeshes, MeshFixtures::Path("plain.obj"), "plain"));
    const Stored plain = Read("plain");
    EXPECT_EQ(plain.stride, 4);
    EXPECT_EQ(plain.VertexCount(), 4u);
    EXPECT_NEAR(std::abs(plain.Volume6()), 24.0, 1e-5);
    EXPECT_EQ(Material("plain").type, -1);

    // Corners sharing a position with different texture coordinates in one shape (the box's)
    // are one vertex per distinct pair of the oracle's corners.
    const std::filesystem::path box = MeshFixtures::Path("textured_box.obj");
    ASSERT_TRUE(Import(MeshImporters::ReadOBJMeshes, box, "box"));
    const Stored boxStored = Read("box");
    tinyobj::attrib_t boxAttrib;
    std::vector<tinyobj::shape_t> boxShapes;
    ASSERT_TRUE(tinyobj::LoadObj(&boxAttrib, &boxShapes, &materials, &warning, &error, box.c_str(),
                                 (box.parent_path().string() + "/").c_str(), true));
    std::set<std::pair<int, int>> pairs;
    for (const tinyobj::index_t& index : boxShapes.at(0).mesh.indices)
        pairs.emplace(index.vertex_index, index.texcoord_index);
    EXPECT_EQ(boxStored.VertexCount(), pairs.size());
    EXPECT_EQ(boxStored.indices.size(), boxShapes[0].mesh.indices.size());

    // An unreadable file stores nothing (not an empty mesh).
    for (const char* file : {"bad_index.obj", "missing.obj"})
    {
        EXPECT_FALSE(Import(MeshImporters::ReadOBJMeshes, MeshFixtures::Path(file), file)) << file;
        EXPECT_FALSE(Has(file)) << file;
    }
}

// Vertex colours take one scale for the whole file: on 0..1 (times 255) as assimp reads them,
// whether a line's numbers are written as integers ("1 0 0", as assimp's own export writes red)
// or decimals; as bytes only when some colour of the file is past 1 (which assimp keeps as
// written, past its 0..1).
TEST_F(MeshImportersTest, OBJVertexColoursTakeOneScaleForTheFile)
{
    // assimp's export of a PLY file of byte colours: red, mid grey, white.
    LvTest::WriteWholeFile(m_dir / "bytes.ply",
                           "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                           "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
                           "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
                           "0 0 0 255 0 0\n1 0 0 128 128 128\n0 1 0 255 255 255\n3 0 1 2\n");
    const std::string exported = (m_dir / "exported.obj").string();
    ASSERT_EQ(
        std::system(
            ("assimp export '" + (m_dir / "bytes.ply").string() + "' '" + exported + "' > /dev/null 2>&1").c_str()),
        0);
    const struct
    {
        std::string file;
        std::string text;              // written by the test, or empty for the file assimp wrote
        std::vector<glm::ivec3> bytes; // the colours past 0..1 as written, or empty for assimp's reading
    } cases[] = {
        {"exported.obj", "", {}},
        {"mixed.obj", "v 0 0 0 1 1 1\nv 1 0 0 0.5 0.5 0.5\nv 0 1 0 1 0 0\nf 1 2 3\n", {}},
        {"bytes.obj",
         "v 0 0 0 255 128 0\nv 1 0 0 0 0 255\nv 0 1 0 1 1 1\nf 1 2 3\n",
         {{255, 128, 0}, {0, 0, 255}, {1, 1, 1}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::filesystem::path path = m_dir / c.file;
        if (!c.text.empty())
            LvTest::WriteWholeFile(path, c.text);
        const std::vector<std::pair<glm::vec3, glm::vec3>> peer = AssimpColours(path, m_dir / "peer.xml");
        ASSERT_EQ(peer.size(), 3u);
        ASSERT_TRUE(Import(MeshImporters::ReadOBJMeshes, path, c.file));
        const Stored stored = Read(c.file);
        ASSERT_EQ(stored.VertexCount(), 3u);
        for (size_t v = 0; v < 3; ++v)
        {
            const auto found = std::find_if(peer.begin(), peer.end(),
                                            [&](const auto& vertex) { return vertex.first == stored.Position(v); });
            ASSERT_NE(found, peer.end()) << v;
            for (int k = 0; k < 3; ++k)
            {
                const double expected = c.bytes.empty() ? double(found->second[k]) * 255.0 : double(c.bytes[v][k]);
                EXPECT_NEAR(double(stored.Word(v, 4)[k]), expected, 1.0) << v << " " << k;
            }
        }
    }
}

// A line that ends in a backslash continues on the next one (OBJ's line continuation), with a
// line feed or a carriage return and line feed after it: the triangles assimp reads.
TEST_F(MeshImportersTest, OBJLineContinuationsJoinTheirLines)
{
    const std::filesystem::path path = m_dir / "continued.obj";
    LvTest::WriteWholeFile(path, "v 0 0 0\nv 1 0 \\\n 0\nv 1 1 \\\r\n0\nv 0 1 0\nf 1 2 \\\n3\nf 1 \\\r\n 3 \\\n4\n");
    const std::vector<std::array<glm::vec3, 3>> peer = AssimpTriangles(path, m_dir / "peer.obj");
    ASSERT_EQ(peer.size(), 2u);
    const LvTest::ScopedLogCapture log;
    ASSERT_TRUE(Import(MeshImporters::ReadOBJMeshes, path, "continued")) << log.Text();
    EXPECT_EQ(StoredTriangles(Read("continued")), peer);
}

// What an OBJ file holds besides faces is said, one line each, and the faces are the triangles
// assimp reads: lines and points, free-form curves and surfaces, a material library not found.
// A vertex that is not three finite numbers refuses the file.
TEST_F(MeshImportersTest, OBJElementsThatAreNoFacesAreSaid)
{
    const std::filesystem::path path = m_dir / "elements.obj";
    LvTest::WriteWholeFile(path, "mtllib nowhere.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf -3 -1 -2\n"
                                 "l 1 2 4\np 3\nvp 0.5\ncstype bspline\ndeg 1\ncurv 0 1 1 2\nparm u 0 0 1 1\nend\n");
    const std::vector<std::array<glm::vec3, 3>> peer = AssimpTriangles(path, m_dir / "peer.obj");
    ASSERT_EQ(peer.size(), 2u);
    const LvTest::ScopedLogCapture log;
    ASSERT_TRUE(Import(MeshImporters::ReadOBJMeshes, path, "elements.obj")) << log.Text();
    EXPECT_EQ(StoredTriangles(Read("elements.obj")), peer);
    for (const char* line : {"OBJ file elements.obj: material library nowhere.mtl not found",
                             "OBJ file elements.obj: 2 line and point element(s) (\"l\", \"p\") are left out: not "
                             "triangles",
                             "OBJ file elements.obj: 1 free-form curve(s) and surface(s) (\"curv\", \"curv2\", "
                             "\"surf\") are not read"})
        EXPECT_NE(log.Text().find(line), std::string::npos) << line << "\n" << log.Text();

    // A vertex of two numbers, or of one that is not finite, refuses the file naming its line.
    for (const char* text : {"v 0 0 0\nv 1 0\nv 0 1 0\nf 1 2 3\n", "v 0 0 0\nv 1 inf 0\nv 0 1 0\nf 1 2 3\n"})
    {
        LvTest::WriteWholeFile(m_dir / "short.obj", text);
        const LvTest::ScopedLogCapture refusal;
        EXPECT_FALSE(Import(MeshImporters::ReadOBJMeshes, m_dir / "short.obj", "short.obj"));
        EXPECT_NE(refusal.Text().find("a vertex without three numbers at line 2"), std::string::npos) << refusal.Text();
    }
}

// An OBJ model and its material library saved as UTF-16 (Python's codecs, the byte-order mark
// first, both byte orders) read as the same text in UTF-8 reads: the same triangles, texture
// coordinates and texture layer. UTF-16 with a byte missing is refused saying so.
TEST_F(MeshImportersTest, OBJSavedAsUTF16ReadsAsItsText)
{
    ASSERT_TRUE(Import(MeshImporters::ReadOBJMeshes, MeshFixtures::Path("textured_box.obj"), "utf8"));
    const Stored oracle = Read("utf8");
    ASSERT_EQ(oracle.indices.size(), 36u);
    const std::filesystem::path source = MeshFixtures::Folder();
    for (const std::string codec : {"utf-16-le", "utf-16-be"})
    {
        const std::filesystem::path folder = m_dir / codec;
        std::filesystem::create_directories(folder);
        for (const auto& entry : std::filesystem::directory_iterator(source))
            if (entry.path().extension() == ".png")
                std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
        for (const char* file : {"textured_box.obj", "textured_box.mtl"})
        {
            const std::string command =
                "/usr/bin/python3 -c 'import sys; text = open(sys.argv[1], encoding=\"utf-8\").read(); "
                "open(sys.argv[2], \"wb\").write((\"\\ufeff\" + text).encode(sys.argv[3]))' " +
                (source / file).string() + " " + (folder / file).string() + " " + codec;
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        ASSERT_TRUE(Import(MeshImporters::ReadOBJMeshes, folder / "textured_box.obj", codec)) << codec;
        const Stored stored = Read(codec);
        EXPECT_EQ(StoredTriangles(stored), StoredTriangles(oracle)) << codec;
        EXPECT_EQ(stored.vertices, oracle.vertices) << codec;
        EXPECT_EQ(Material(codec).bytes, Material("utf8").bytes) << codec;
    }
    LvTest::WriteWholeFile(m_dir / "odd.obj", LvTest::ReadWholeFile(m_dir / "utf-16-le" / "textured_box.obj") + "x");
    const LvTest::ScopedLogCapture log;
    EXPECT_FALSE(Import(MeshImporters::ReadOBJMeshes, m_dir / "odd.obj", "odd"));
    EXPECT_NE(log.Text().find("odd.obj: is UTF-16 text (byte-order mark FF FE) with an odd number of bytes"),
              std::string::npos)
        << log.Text();
}

// An OBJ model whose material library, or whose library's texture, is a pipe nobody writes to
// (opening it to read would wait for good): the triangle is stored without them.
TEST_F(MeshImportersTest, OBJMaterialLibrariesAndTexturesThatAreNoRegularFilesAreSkipped)
{
    const std::filesystem::path folder = m_dir / "pipes";
    std::filesystem::create_directories(folder);
    for (const char* pipe : {"pipe.mtl", "pipe.png"})
        ASSERT_EQ(::mkfifo((folder / pipe).c_str(), 0600), 0);
    LvTest::WriteWholeFile(folder / "good.mtl", "newmtl a\nmap_Kd pipe.png\n");
    LvTest::WriteWholeFile(folder / "model.obj",
                           "mtllib pipe.mtl good.mtl\nusemtl a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                           "f 1/1 2/2 3/3\n");
    const LvTest::ScopedLogCapture log;
    Import(MeshImporters::ReadOBJMeshes, folder / "model.obj", "pipes");
    ASSERT_TRUE(Has("pipes"));
    EXPECT_EQ(Read("pipes").indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(Material("pipes").type, -1);
    EXPECT_NE(log.Text().find("Image file pipe.png is not a regular file; it is not read"), std::string::npos)
        << log.Text();
}

// The texture files a material library names as assimp names them: after map_Kd's options (of
// one, two or three values), the rest of the line, blanks included. Each is read as the binary
// glTF import reads its images (a Targa image too); one that is missing or cannot be decoded is
// left out of its layer, saying so, and the others keep their layers.
TEST_F(MeshImportersTest, OBJTextureFilesAreNamedAsAssimpNamesThemAndReadAsGLBImagesAre)
{
    const std::filesystem::path folder = m_dir / "textures";
    std::filesystem::create_directories(folder);
    const std::string images = "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                               "Image.new(\"RGB\", (4, 4), (255, 0, 0)).save(sys.argv[1] + \"/tex one.png\"); "
                               "Image.new(\"RGB\", (4, 4), (0, 255, 0)).save(sys.argv[1] + \"/green.tga\"); "
                               "Image.new(\"RGB\", (4, 4), (0, 0, 255)).save(sys.argv[1] + \"/blue.png\")' " +
                               folder.string();
    ASSERT_EQ(std::system(images.c_str()), 0) << images;
    LvTest::WriteWholeFile(folder / "broken.tga", "not an image at all");
    const std::vector<std::pair<std::string, std::string>> materials = {{"spaced", "-s 1 1 1 tex one.png"},
                                                                        {"targa", "-clamp on green.tga"},
                                                                        {"missing", "-bm 0.5 nowhere.png"},
                                                                        {"broken", "broken.tga"},
                                                                        {"blue", "-mm 0 1 blue.png"}};
    std::string mtl, obj = "mtllib model.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n";
    for (const auto& [name, map] : materials)
    {
        mtl += "newmtl " + name + "\nmap_Kd " + map + "\n";
        obj += "usemtl " + name + "\nf 1/1 2/2 3/3\n";
    }
    LvTest::WriteWholeFile(folder / "model.mtl", mtl);
    LvTest::WriteWholeFile(folder / "model.obj", obj);

    // assimp names the same files.
    ASSERT_EQ(std::system(("assimp dump '" + (folder / "model.obj").string() + "' '" + (m_dir / "peer.xml").string() +
                           "' > /dev/null 2>&1")
                              .c_str()),
              0);
    const std::string dump = LvTest::ReadWholeFile(m_dir / "peer.xml");
    for (const char* file : {"\"tex one.png\"", "\"green.tga\"", "\"nowhere.png\"", "\"broken.tga\"", "\"blue.png\""})
        EXPECT_NE(dump.find(file), std::string::npos) << file;

    const LvTest::ScopedLogCapture log;
    ASSERT_TRUE(Import(MeshImporters::ReadOBJMeshes, folder / "model.obj", "model.obj")) << log.Text();
    const Texture texture = Material("model.obj");
    ASSERT_EQ(texture.type, Raster::RGB8) << log.Text();
    ASSERT_EQ(texture.size, glm::ivec3(4, 4, 5));
    const glm::ivec3 layers[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 255}};
    for (int z = 0; z < 5; ++z)
        EXPECT_EQ(texture.RGB(1, 1, z), layers[z]) << "layer " << z;
    for (const char* said : {"Mesh model.obj: its texture image nowhere.png is not found; its layer is left out",
                             "Mesh model.obj: its texture image broken.tga cannot be decoded"})
        EXPECT_NE(log.Text().find(said), std::string::npos) << said << "\n" << log.Text();
}

TEST_F(MeshImportersTest, TextureImageListsBecomeLayers)
{
    const std::string red = MeshFixtures::Path("red.png").string();
    const std::string blue = MeshFixtures::Path("blue.jpg").string();
    SurfaceMesh mesh(0, "t", 0);
    const struct
    {
        std::vector<std::string> paths;
        bool stored;
        glm::ivec3 size;
    } cases[] = {
        {{red, "", blue}, true, {8, 4, 3}},
        {{red}, true, {5, 4, 1}},
        // A missing image leaves its layer empty, as one of no file does.
        {{red, MeshFixtures::Path("texture.bmp").string()}, true, {8, 4, 2}},
        {{}, false, {}},
        {{"", ""}, false, {}},
    };
    for (const auto& c : cases)
    {
        m_db.Delete("meshMaterials::t");
        EXPECT_EQ(mesh.ImportTextureImages(c.paths, m_db), c.stored);
        const Texture texture = Material("t");
        EXPECT_EQ(texture.type != -1, c.stored);
        if (c.stored)
        {
            EXPECT_EQ(texture.size, c.size);
        }
    }
}

using LvTest::ChildProcesses;

// Waits, bounded, until the condition holds.
bool WaitUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// This process's STEP readers that run.
std::set<pid_t> StepReaders()
{
    return LvTest::ChildProcessesRunning("lumivox-stepreader");
}

// True while the process is blocked opening a file (a named pipe nobody writes to).
bool BlockedOpening(pid_t process)
{
    std::ifstream calls("/proc/" + std::to_string(process) + "/syscall");
    long call = -1;
    return bool(calls >> call) && call == SYS_openat;
}

// The logged lines that name the file.
std::vector<std::string> LinesNaming(const LvTest::ScopedLogCapture& log, const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    for (const auto& call : log.Calls())
        if (call.text.find(file.string()) != std::string::npos)
            lines.push_back(call.text);
    return lines;
}

// The kernel's own 1 x 2 x 3 box written to the path.
void WriteBox(const std::filesystem::path& path)
{
    STEPControl_Writer writer;
    writer.Transfer(BRepPrimAPI_MakeBox(1.0, 2.0, 3.0).Shape(), STEPControl_AsIs);
    ASSERT_EQ(writer.Write(path.c_str()), IFSelect_RetDone);
}

// The STEP text with the first line of the entity taken out: a line referring to it makes the
// kernel read through null, a fault no exception handler sees.
std::string WithoutEntity(const std::string& text, const std::string& entity)
{
    const size_t at = text.find(" = " + entity + "(");
    EXPECT_NE(at, std::string::npos) << entity;
    if (at == std::string::npos)
        return text;
    const size_t begin = text.rfind('\n', at) + 1;
    const size_t end = text.find(";\n", at) + 2;
    return text.substr(0, begin) + text.substr(end);
}

// The kernel's own meshing of a transferred shape with the importer's parameters: each solid,
// and each face in no solid, with a linear deflection of 1 mm or a thousandth of its bounding
// box's diagonal, whichever is more, and an angular one of 0.5.
void KernelMesh(const TopoDS_Shape& shape)
{
    using namespace MeshImporters::StepAnswer;
    std::vector<TopoDS_Shape> parts;
    for (TopExp_Explorer solids(shape, TopAbs_SOLID); solids.More(); solids.Next())
        parts.push_back(solids.Current());
    for (TopExp_Explorer faces(shape, TopAbs_FACE, TopAbs_SOLID); faces.More(); faces.Next())
        parts.push_back(faces.Current());
    for (const TopoDS_Shape& part : parts)
    {
        Bnd_Box box;
        BRepBndLib::Add(part, box);
        const double deflection = std::max(LINEAR_DEFLECTION, std::sqrt(box.SquareExtent()) * RELATIVE_DEFLECTION);
        BRepMesh_IncrementalMesh mesher(part, deflection, false, ANGULAR_DEFLECTION, false);
    }
}

// Triangles BRepMesh makes for the shape with the importer's parameters.
size_t MeshedTriangles(const TopoDS_Shape& shape)
{
    KernelMesh(shape);
    size_t triangles = 0;
    for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next())
    {
        TopLoc_Location location;
        const Handle(Poly_Triangulation) t = BRep_Tool::Triangulation(TopoDS::Face(faces.Current()), location);
        triangles += t.IsNull() ? 0 : size_t(t->NbTriangles());
    }
    return triangles;
}

TEST_F(MeshImportersTest, STEPRootsAreMeshedOnceWithOutwardFaces)
{
    const TopoDS_Shape box = BRepPrimAPI_MakeBox(1.0, 2.0, 3.0).Shape();
    const TopoDS_Shape sphere = BRepPrimAPI_MakeSphere(gp_Pnt(10, 0, 0), 2.0).Shape();
    STEPControl_Writer writer;
    writer.Transfer(box, STEPControl_AsIs);
    writer.Transfer(sphere, STEPControl_AsIs);
    const std::filesystem::path path = m_dir / "two.step";
    ASSERT_EQ(writer.Write(path.c_str()), IFSelect_RetDone);
    STEPControl_Writer single;
    single.Transfer(box, STEPControl_AsIs);
    ASSERT_EQ(single.Write((m_dir / "box.stp").c_str()), IFSelect_RetDone);

    ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, path, "two"));
    const Stored two = Read("two");
    const size_t expected = MeshedTriangles(BRepPrimAPI_MakeBox(1.0, 2.0, 3.0).Shape()) +
                            MeshedTriangles(BRepPrimAPI_MakeSphere(gp_Pnt(10, 0, 0), 2.0).Shape());
    EXPECT_EQ(two.indices.size(), expected * 3);
    EXPECT_EQ(two.VertexCount(), expected * 3);

    // The box alone: reversed faces turned, so the winding is outward everywhere and the
    // signed volume is the box's.
    ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, m_dir / "box.stp", "box"));
    const Stored stored = Read("box");
    EXPECT_NEAR(stored.Volume6() / 6.0, 6.0, 1e-4);
    EXPECT_EQ(stored.record.boundsMax, glm::vec3(1.0f, 2.0f, 3.0f));

    LvTest::WriteWholeFile(m_dir / "bad.step", "ISO-10303-21;\nnot a step file\n");
    EXPECT_FALSE(Import(MeshImporters::ReadSTEPMeshes, m_dir / "bad.step", "bad"));
    EXPECT_FALSE(Has("bad"));
}

// A file whose lengths are in metres: the stored box is the one the kernel's own reading of the
// file gives (its lengths converted to its millimetres).
TEST_F(MeshImportersTest, STEPLengthsAreTheKernelsMillimetres)
{
    // (The writer sets up the kernel's parameters.)
    STEPControl_Writer writer;
    const std::string unit = Interface_Static::CVal("write.step.unit");
    ASSERT_TRUE(Interface_Static::SetCVal("write.step.unit", "M"));
    writer.Transfer(BRepPrimAPI_MakeBox(1000.0, 2000.0, 3000.0).Shape(), STEPControl_AsIs);
    const std::filesystem::path path = m_dir / "metres.step";
    ASSERT_EQ(writer.Write(path.c_str()), IFSelect_RetDone);
    Interface_Static::SetCVal("write.step.unit", unit.c_str());
    ASSERT_NE(LvTest::ReadWholeFile(path).find(".METRE."), std::string::npos);

    STEPControl_Reader reader;
    ASSERT_EQ(reader.ReadFile(path.c_str()), IFSelect_RetDone);
    reader.TransferRoots();
    Bnd_Box peer;
    BRepBndLib::Add(reader.OneShape(), peer);
    double x0, y0, z0, x1, y1, z1;
    peer.Get(x0, y0, z0, x1, y1, z1);
    ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, path, "metres"));
    const Stored stored = Read("metres");
    const glm::vec3 high{float(x1), float(y1), float(z1)};
    EXPECT_LT(glm::length(stored.record.boundsMax - high), 1e-6f * glm::length(high)) << x1 << " " << y1 << " " << z1;
    EXPECT_LT(glm::length(stored.record.boundsMin - glm::vec3(float(x0), float(y0), float(z0))), 1e-6f * glm::length(high));
}

// A face the mesher leaves without triangles (a sliver of no area beside the kernel's box) is
// left out with a warning that counts it; the box's triangles are stored.
TEST_F(MeshImportersTest, STEPFacesTheMesherLeavesEmptyAreCounted)
{
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    builder.Add(compound, BRepPrimAPI_MakeBox(1.0, 2.0, 3.0).Shape());
    BRepBuilderAPI_MakePolygon sliver(gp_Pnt(5, 0, 0), gp_Pnt(6, 0, 0), gp_Pnt(7, 0, 0), gp_Pnt(8, 0, 1e-9),
                                      Standard_True);
    builder.Add(compound, BRepBuilderAPI_MakeFace(gp_Pln(), sliver.Wire()).Face());
    STEPControl_Writer writer;
    writer.Transfer(compound, STEPControl_AsIs);
    const std::filesystem::path path = m_dir / "sliver.step";
    ASSERT_EQ(writer.Write(path.c_str()), IFSelect_RetDone);

    {
        const LvTest::ScopedLogCapture log;
        ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, path, "sliver"));
        EXPECT_NE(log.Text().find("STEP file " + path.string() +
                                  ": 1 face(s) that the mesher left without triangles are left out"),
                  std::string::npos)
            << log.Text();
    }
    EXPECT_EQ(Read("sliver").indices.size(), MeshedTriangles(BRepPrimAPI_MakeBox(1.0, 2.0, 3.0).Shape()) * 3);

    // The box alone: no warning.
    WriteBox(m_dir / "plain.step");
    const LvTest::ScopedLogCapture quiet;
    ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, m_dir / "plain.step", "plain"));
    EXPECT_EQ(quiet.Text().find("left without triangles"), std::string::npos) << quiet.Text();
}

TEST_F(MeshImportersTest, STEPFileWithAReferenceToNothingIsRefusedInOneLine)
{
    // The kernel's own box with one entity line taken out (its first point, or its first
    // vector). The file is refused in one line naming it, nothing is stored, and this process
    // goes on to import the whole box.
    const std::filesystem::path whole = m_dir / "whole.step";
    WriteBox(whole);
    const std::string text = LvTest::ReadWholeFile(whole);

    struct Case
    {
        const char* entity;
        const char* why;
    };
    const Case cases[] = {{"CARTESIAN_POINT", "its reader failed on it (SIGSEGV)"},
                          {"VECTOR", "its reader failed on it (SIGSEGV)"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.entity);
        const std::filesystem::path cut = m_dir / (std::string("cut_") + c.entity + ".step");
        LvTest::WriteWholeFile(cut, WithoutEntity(text, c.entity));

        LvTest::ScopedLogCapture log;
        EXPECT_FALSE(Import(MeshImporters::ReadSTEPMeshes, cut, "cut"));
        EXPECT_FALSE(Has("cut"));
        const std::vector<std::string> refusals = LinesNaming(log, cut);
        ASSERT_EQ(refusals.size(), 1u) << log.Text();
        EXPECT_NE(refusals[0].find(std::string("STEP file ") + cut.string() + " is not read: " + c.why),
                  std::string::npos)
            << refusals[0];
    }

    ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, whole, "whole"));
    EXPECT_NEAR(Read("whole").Volume6() / 6.0, 6.0, 1e-4);

    // A damaged and a whole file read at once from two threads, as two imports do: each gets
    // its own answer.
    bool damagedStored = true, wholeStored = false;
    std::thread damaged([&] { damagedStored = Import(MeshImporters::ReadSTEPMeshes, m_dir / "cut_VECTOR.step", "cut"); });
    std::thread twin([&] { wholeStored = Import(MeshImporters::ReadSTEPMeshes, whole, "twin"); });
    damaged.join();
    twin.join();
    EXPECT_FALSE(damagedStored);
    EXPECT_TRUE(wholeStored);
    EXPECT_FALSE(Has("cut"));
    EXPECT_EQ(Read("twin").indices, Read("whole").indices);
}

TEST_F(MeshImportersTest, STEPImportsInARowKeepTheirReaderUntilItFails)
{
    // Files read one after another, and one refused with the kernel's reason, go through the
    // reader the first import left: none is started or ended, and a kept reader reads each
    // file as a new one does.
    const std::filesystem::path box = m_dir / "box.step";
    WriteBox(box);
    const std::filesystem::path cut = m_dir / "cut.step";
    LvTest::WriteWholeFile(cut, WithoutEntity(LvTest::ReadWholeFile(box), "VECTOR"));
    LvTest::WriteWholeFile(m_dir / "bad.step", "ISO-10303-21;\nnot a step file\n");
    ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, box, "first"));
    const std::set<pid_t> kept = StepReaders();
    ASSERT_FALSE(kept.empty());
    EXPECT_FALSE(Import(MeshImporters::ReadSTEPMeshes, m_dir / "bad.step", "bad"));
    ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, box, "second"));
    EXPECT_EQ(StepReaders(), kept);
    EXPECT_EQ(Read("second").vertices, Read("first").vertices);
    EXPECT_EQ(Read("second").indices, Read("first").indices);

    // A reader that fails on a file is reaped, none is started in its place until the next
    // import, and that one reads.
    LvTest::ScopedLogCapture log;
    EXPECT_FALSE(Import(MeshImporters::ReadSTEPMeshes, cut, "cut"));
    EXPECT_NE(log.Text().find("is not read: its reader failed on it (SIGSEGV)"), std::string::npos) << log.Text();
    const std::set<pid_t> left = StepReaders();
    EXPECT_EQ(left.size() + 1, kept.size());
    EXPECT_TRUE(std::includes(kept.begin(), kept.end(), left.begin(), left.end()));
    ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, box, "third"));
    EXPECT_EQ(Read("third").vertices, Read("first").vertices);
    EXPECT_FALSE(StepReaders().empty());
}

// True once the process has ended and waits to be reaped.
bool Zombie(pid_t process)
{
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST_F(MeshImportersTest, STEPImportStoresTheKernelsOwnTrianglesByteForByte)
{
    // Spheres and tori at moved places, as the benchmark's file, and a box (reversed faces):
    // the stored corners are the bytes the kernel's mesher gives in this process with the
    // importer's settings, corner for corner, whether the reader is new or kept.
    STEPControl_Writer writer;
    writer.Transfer(BRepPrimAPI_MakeBox(gp_Pnt(-100, -100, -100), 10.0, 20.0, 30.0).Shape(), STEPControl_AsIs);
    for (int i = 0; i < 3; ++i)
    {
        gp_Trsf move;
        move.SetTranslation(gp_Vec(120.0 * i, 0.0, 0.0));
        writer.Transfer(BRepBuilderAPI_Transform(BRepPrimAPI_MakeSphere(40.0).Shape(), move).Shape(), STEPControl_AsIs);
        move.SetTranslation(gp_Vec(120.0 * i, 0.0, 150.0));
        writer.Transfer(BRepBuilderAPI_Transform(BRepPrimAPI_MakeTorus(40.0, 12.0).Shape(), move).Shape(),
                        STEPControl_AsIs);
    }
    const std::filesystem::path path = m_dir / "shapes.step";
    ASSERT_EQ(writer.Write(path.c_str()), IFSelect_RetDone);

    std::vector<float> corners;
    STEPControl_Reader reader;
    ASSERT_EQ(reader.ReadFile(path.c_str()), IFSelect_RetDone);
    reader.TransferRoots();
    for (int s = 1; s <= reader.NbShapes(); ++s)
    {
        const TopoDS_Shape shape = reader.Shape(s);
        KernelMesh(shape);
        for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next())
        {
            TopLoc_Location location;
            const TopoDS_Face& face = TopoDS::Face(faces.Current());
            const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(face, location);
            ASSERT_FALSE(mesh.IsNull());
            for (int t = 1; t <= mesh->NbTriangles(); ++t)
            {
                int a, b, c;
                mesh->Triangle(t).Get(a, b, c);
                if (face.Orientation() == TopAbs_REVERSED)
                    std::swap(b, c);
                for (const int corner : {a, b, c})
                {
                    const gp_Pnt point = mesh->Node(corner).Transformed(location.Transformation());
                    corners.insert(corners.end(), {float(point.X()), float(point.Y()), float(point.Z())});
                }
            }
        }
    }
    ASSERT_FALSE(corners.empty());

    for (const char* name : {"once", "again"})
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, path, name));
        const Stored stored = Read(name);
        ASSERT_EQ(stored.VertexCount() * 3, corners.size());
        ASSERT_EQ(stored.indices.size() * 3, corners.size());
        size_t differing = 0;
        for (size_t v = 0; v < stored.VertexCount(); ++v)
            differing += std::memcmp(&stored.vertices[v * size_t(stored.stride)], &corners[v * 3], 3 * sizeof(float)) != 0;
        EXPECT_EQ(differing, 0u);
    }
}

// Parts from a millimetre to 200 m across (a sphere, a box, a cylinder, written in the kernel's
// millimetres): each stored as the kernel's own meshing with the importer's parameters gives it,
// triangle for triangle, in the kernel's box. Past about a metre a part's deflection grows with
// it, so that a part takes the triangles of the same part a metre across whatever its size: a
// sphere 200 m across meshed at 1 mm took minutes, gigabytes and a million triangles.
TEST_F(MeshImportersTest, STEPPartsAreMeshedInProportionToTheirSize)
{
    struct Kind
    {
        const char* name;
        TopoDS_Shape (*make)(double size);
    };
    const Kind kinds[] = {
        {"sphere", [](double size) { return BRepPrimAPI_MakeSphere(size / 2.0).Shape(); }},
        {"box", [](double size) { return BRepPrimAPI_MakeBox(size, size / 2.0, size / 4.0).Shape(); }},
        {"cylinder", [](double size) { return BRepPrimAPI_MakeCylinder(size / 4.0, size).Shape(); }},
    };
    for (const Kind& kind : kinds)
    {
        std::map<double, size_t> triangles;
        for (const double size : {1.0, 10.0, 100.0, 1000.0, 2000.0, 20000.0, 200000.0})
        {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(size) + " mm");
            STEPControl_Writer writer;
            writer.Transfer(kind.make(size), STEPControl_AsIs);
            const std::filesystem::path path = m_dir / (std::string(kind.name) + ".step");
            ASSERT_EQ(writer.Write(path.c_str()), IFSelect_RetDone);
            STEPControl_Reader reader;
            ASSERT_EQ(reader.ReadFile(path.c_str()), IFSelect_RetDone);
            reader.TransferRoots();
            ASSERT_EQ(reader.NbShapes(), 1);
            const TopoDS_Shape shape = reader.Shape(1);
            const size_t expected = MeshedTriangles(shape);
            glm::vec3 low(std::numeric_limits<float>::max()), high(-std::numeric_limits<float>::max());
            for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next())
            {
                TopLoc_Location location;
                const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(TopoDS::Face(faces.Current()), location);
                for (int n = 1; n <= mesh->NbNodes(); ++n)
                {
                    const gp_Pnt p = mesh->Node(n).Transformed(location.Transformation());
                    const glm::vec3 v(float(p.X()), float(p.Y()), float(p.Z()));
                    low = glm::min(low, v);
                    high = glm::max(high, v);
                }
            }
            const std::string name = std::string(kind.name) + std::to_string(int(size));
            ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, path, name));
            const Stored stored = Read(name);
            EXPECT_EQ(stored.indices.size(), expected * 3);
            EXPECT_EQ(stored.record.boundsMin, low);
            EXPECT_EQ(stored.record.boundsMax, high);
            triangles[size] = expected;
        }
        // A metre and more: the same part, the same triangles.
        EXPECT_EQ(triangles[200000.0], triangles[2000.0]) << kind.name;
        EXPECT_EQ(triangles[20000.0], triangles[2000.0]) << kind.name;
    }
}

// A file of many parts tells its progress as the reader meshes them, part by part, to the whole.
TEST_F(MeshImportersTest, STEPMeshingTellsItsProgress)
{
    STEPControl_Writer writer;
    for (int k = 0; k < 40; ++k)
        writer.Transfer(BRepPrimAPI_MakeSphere(gp_Pnt(30.0 * k, 0, 0), 10.0).Shape(), STEPControl_AsIs);
    const std::filesystem::path path = m_dir / "many.step";
    ASSERT_EQ(writer.Write(path.c_str()), IFSelect_RetDone);
    std::vector<float> told;
    const std::atomic<bool> never{false};
    SurfaceMesh scratch(0, "many", 0);
    ASSERT_TRUE(MeshImporters::ReadCancellableSTEPMeshes(scratch, path, m_db, never,
                                                         [&](float done) { told.push_back(done); }));
    ASSERT_EQ(told.size(), 40u);
    for (size_t k = 0; k < told.size(); ++k)
        EXPECT_EQ(told[k], float(k + 1) / 40.0f);
}

TEST_F(MeshImportersTest, AStepReaderKilledBetweenOrDuringImportsIsReplaced)
{
    const std::filesystem::path box = m_dir / "box.step";
    WriteBox(box);
    ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, box, "first"));

    // Every kept reader killed from outside while idle (as the system's memory killer or a
    // user would): the next import starts a new one, reaps the dead, and reads the same bytes.
    const std::set<pid_t> killed = StepReaders();
    ASSERT_FALSE(killed.empty());
    for (const pid_t reader : killed)
    {
        ASSERT_EQ(::kill(reader, SIGKILL), 0);
        ASSERT_TRUE(WaitUntil([&] { return Zombie(reader); })) << reader;
    }
    {
        const LvTest::ScopedLogCapture log;
        ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, box, "second")) << log.Text();
    }
    EXPECT_EQ(Read("second").vertices, Read("first").vertices);
    const std::set<pid_t> started = StepReaders();
    ASSERT_FALSE(started.empty());
    for (const pid_t reader : killed)
    {
        EXPECT_EQ(started.count(reader), 0u) << reader;
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(reader))) << reader;
    }

    // Two kept readers (two imports at once each keep theirs) killed and the next import made
    // at once, while they may still be dying: it reads all the same.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        // Each thread keeps its own outcome: one flag written by both would lose either.
        bool otherStored = false;
        std::thread other([&] { otherStored = Import(MeshImporters::ReadSTEPMeshes, box, "other"); });
        const bool oneStored = Import(MeshImporters::ReadSTEPMeshes, box, "one");
        other.join();
        ASSERT_TRUE(oneStored);
        ASSERT_TRUE(otherStored);
        for (const pid_t reader : StepReaders())
            ::kill(reader, SIGKILL);
        const LvTest::ScopedLogCapture log;
        ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, box, "at once")) << log.Text();
        EXPECT_EQ(Read("at once").vertices, Read("first").vertices);
    }

    // A reader killed from outside while it hangs on a file (a named pipe nobody writes to):
    // that import alone fails, in one line that says the reader was ended rather than calling
    // the file damaged, and the next import reads with a new reader.
    const std::filesystem::path fifo = m_dir / "hang.step";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    LvTest::ScopedLogCapture log;
    bool hungStored = true;
    std::thread hung([&] { hungStored = Import(MeshImporters::ReadSTEPMeshes, fifo, "hang"); });
    std::set<pid_t> blocked;
    const bool found = WaitUntil(
        [&]
        {
            for (const pid_t reader : StepReaders())
                if (BlockedOpening(reader))
                    blocked.insert(reader);
            return !blocked.empty();
        });
    for (const pid_t reader : blocked)
        ::kill(reader, SIGKILL);
    hung.join();
    ASSERT_TRUE(found);
    EXPECT_FALSE(hungStored);
    EXPECT_FALSE(Has("hang"));
    const std::vector<std::string> refusals = LinesNaming(log, fifo);
    ASSERT_EQ(refusals.size(), 1u) << log.Text();
    EXPECT_NE(refusals[0].find("STEP file " + fifo.string() + " is not read: its reader was ended (SIGKILL) before it answered"),
              std::string::npos)
        << refusals[0];
    EXPECT_EQ(refusals[0].find("damaged"), std::string::npos) << refusals[0];
    ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, box, "third"));
    EXPECT_EQ(Read("third").vertices, Read("first").vertices);
    for (const pid_t reader : blocked)
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(reader))) << reader;
}

// Run in a process of its own by AStepReaderEndsWithItsEngine: imports a box, names its reader
// in the report file, and ends (killed, when asked).
class StepReaderEngine : public MeshImportersTest
{
};

TEST_F(StepReaderEngine, ImportsAndEnds)
{
    const char* report = std::getenv("LV_STEP_READER_REPORT");
    if (report == nullptr)
        GTEST_SKIP() << "run by MeshImportersTest.AStepReaderEndsWithItsEngine";
    WriteBox(m_dir / "box.step");
    ASSERT_TRUE(Import(MeshImporters::ReadSTEPMeshes, m_dir / "box.step", "box"));
    const std::set<pid_t> readers = StepReaders();
    ASSERT_EQ(readers.size(), 1u);
    LvTest::WriteWholeFile(report, std::to_string(*readers.begin()));
    if (std::getenv("LV_STEP_READER_KILLED") != nullptr)
        ::kill(::getpid(), SIGKILL);
}

TEST_F(MeshImportersTest, AStepReaderEndsWithItsEngine)
{
    // An engine that exits ends and reaps its idle reader; the reader of an engine that is
    // killed ends by itself. This process takes in the orphans of its descendants meanwhile, so
    // a reader left running, or ended but never reaped, would be seen here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Restore
    {
        ~Restore() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } restore;
    for (const bool killed : {false, true})
    {
        SCOPED_TRACE(killed ? "engine killed" : "engine exits");
        const std::filesystem::path report = m_dir / (killed ? "killed.pid" : "exited.pid");
        LvTest::ScopedEnvironmentVariable reportVariable("LV_STEP_READER_REPORT", report.string());
        LvTest::ScopedEnvironmentVariable killedVariable("LV_STEP_READER_KILLED",
                                                         killed ? std::optional<std::string>("1") : std::nullopt);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=StepReaderEngine.ImportsAndEnds";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t engine = -1;
        ASSERT_EQ(::posix_spawn(&engine, self.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(::waitpid(engine, &status, 0), engine);
        if (killed)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const pid_t reader = pid_t(std::atol(LvTest::ReadWholeFile(report).c_str()));
        ASSERT_GT(reader, 1);
        if (killed)
        {
            // Handed to this process when its engine died, it ends of its own accord.
            int readerStatus = -1;
            EXPECT_TRUE(WaitUntil([&] { return ::waitpid(reader, &readerStatus, WNOHANG) == reader; }));
            EXPECT_TRUE(WIFEXITED(readerStatus) && WEXITSTATUS(readerStatus) == 0) << readerStatus;
        }
        else
        {
            // Reaped by its engine before the engine ended: never this process's child.
            EXPECT_EQ(::waitpid(reader, &status, WNOHANG), -1);
            EXPECT_EQ(errno, ECHILD);
            EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(reader)));
        }
    }
}

TEST_F(MeshImportersTest, AStepReadThatNeverEndsEndsWithTheImportsCancelOrItsManager)
{
    // A named pipe nobody writes to: the reader blocks opening it for good. Once it is
    // blocked, the import is cancelled or its manager goes; either ends the read at once, the
    // reader killed and reaped, the file refused in one line, nothing stored.
    const std::filesystem::path fifo = m_dir / "x.step";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool byCancel : {true, false})
    {
        SCOPED_TRACE(byCancel ? "cancel" : "manager gone");
        LvTest::ScopedLogCapture log;
        // The reader blocked on the pipe: one kept from an earlier import, or a new one.
        std::set<pid_t> before = ChildProcesses();
        std::set<pid_t> readers;
        {
            MeshManager manager;
            manager.InjectDB(m_db);
            manager.StartMeshImport({fifo});
            ASSERT_TRUE(WaitUntil(
                [&]
                {
                    readers.clear();
                    for (const pid_t reader : StepReaders())
                        if (BlockedOpening(reader))
                            readers.insert(reader);
                    return !readers.empty();
                }));
            for (const pid_t reader : readers)
                before.erase(reader);
            if (byCancel)
            {
                manager.CancelMeshIO();
                ASSERT_TRUE(WaitUntil([&] { return manager.GetMeshIOPercentage() == 100.0f; }));
                manager.JoinMeshIO();
                EXPECT_FALSE(manager.GetMeshIOSucceeded());
            }
        }
        EXPECT_EQ(ChildProcesses(), before);
        for (const pid_t reader : readers)
            EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(reader))) << reader;
        EXPECT_FALSE(Has("x.step"));
        size_t refusals = 0;
        for (const auto& call : log.Calls())
            refusals += call.text.find("STEP file " + fifo.string() + " is not read: the import was cancelled") !=
                        std::string::npos;
        EXPECT_EQ(refusals, 1u) << log.Text();
    }
}

TEST_F(MeshImportersTest, FilesAnotherToolWroteKeepTheSourcesTrianglesAndBox)
{
    // assimp converts the OBJ models to binary and text FBX and to binary glTF; each imports
    // with the source's triangle count and bounding box.
    const struct
    {
        const char* source;
        const char* target;
        const char* format;
        Importer importer;
        size_t triangles;
        glm::vec3 low, high;
    } cases[] = {
        {"plain.obj", "plain_binary.fbx", "fbx", MeshImporters::ReadFBXMeshes, 4, glm::vec3(0.0f), {2, 3, 4}},
        {"plain.obj", "plain_text.fbx", "fbxa", MeshImporters::ReadFBXMeshes, 4, glm::vec3(0.0f), {2, 3, 4}},
        {"plain.obj", "plain.glb", "glb2", MeshImporters::ReadGLTFMeshes, 4, glm::vec3(0.0f), {2, 3, 4}},
        {"textured_box.obj", "box_binary.fbx", "fbx", MeshImporters::ReadFBXMeshes, 12, {48, 48, 24}, {208, 208, 104}},
        {"textured_box.obj", "box.glb", "glb2", MeshImporters::ReadGLTFMeshes, 12, {48, 48, 24}, {208, 208, 104}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target);
        const std::filesystem::path target = m_dir / c.target;
        const std::string command = std::string("assimp export ") + MeshFixtures::Path(c.source).string() + " " +
                                    target.string() + " -f" + c.format + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ASSERT_TRUE(Import(c.importer, target, c.target));
        const Stored stored = Read(c.target);
        EXPECT_EQ(stored.indices.size(), c.triangles * 3);
        EXPECT_EQ(stored.record.boundsMin, c.low);
        EXPECT_EQ(stored.record.boundsMax, c.high);
    }
}

TEST_F(MeshImportersTest, TheManagerImportsByExtension)
{
    std::filesystem::copy_file(MeshFixtures::Path("cube_7400.fbx"), m_dir / "a.FBX");
    LvTest::WriteWholeFile(m_dir / "b.txt", "not a mesh");
    std::filesystem::copy_file(MeshFixtures::Path("uv.glb"), m_dir / "c.GLB");
    MeshManager manager;
    manager.InjectDB(m_db);
    EXPECT_TRUE(manager.ImportMeshes({m_dir / "a.FBX", m_dir / "b.txt", m_dir / "c.GLB"}));
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);
    EXPECT_TRUE(Has("a.FBX"));
    EXPECT_FALSE(Has("b.txt"));
    EXPECT_TRUE(Has("c.GLB"));
    EXPECT_EQ(m_db.GetValue(m_db.ScopedKey("meshMeta::a.FBX"), std::pair<int32_t, int32_t>(0, 0)),
              std::make_pair(36, 12));
}

} // namespace
