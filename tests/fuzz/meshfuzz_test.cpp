// Mutation fuzzing of the mesh file readers: FBX (binary and text) through the FBX reader, and
// binary glTF, ngmesh and OBJ files through their importers into a real store. Truncations,
// flipped bytes and boundary values must end in a result or a refusal, never a crash, a
// sanitizer report or an allocation the small input cannot justify.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "foundation/fbxreader/fbxreader.h"
#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/objfilereader.h"
#include "foundation/meshset/surfacemesh.h"
#include "fuzzsupport.h"
#include "meshfixturetesting.h"
#include "metastoretesting.h"
#include "projectfileio/dbaccessor.h"
#include "testsupport.h"

namespace
{

void LoadFBX(const std::string& bytes)
{
    FBXR::Scene* scene = FBXR::Load(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()),
                                    uint32_t(FBXR::LoadFlags::Triangulate), nullptr, nullptr);
    if (scene == nullptr)
        return;
    // Read what the importer reads.
    for (int m = 0; m < scene->GetMeshCount(); ++m)
        if (const FBXR::Geometry* g = scene->GetMesh(m)->GetGeometry())
            for (int i = 0; i < g->GetIndexCount(); ++i)
                EXPECT_LT(i, g->GetVertexCount());
    scene->Destroy();
}

} // namespace

TEST(MeshFuzz, FBXFiles)
{
    uint32_t seed = 4900;
    for (const char* file : {"cube_7400.fbx", "cube_7500_zlib.fbx", "cube_text.fbx", "polygons.fbx",
                             "polygons_text.fbx", "textured.fbx", "settings.fbx", "settings_text.fbx"})
    {
        SCOPED_TRACE(file);
        const std::string bytes = LvTest::ReadWholeFile(MeshFixtures::Path(file));
        Fuzz::FuzzBytes(bytes, seed++, 400, LoadFBX);
        for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 97)
            LoadFBX(bytes.substr(0, cut));
    }
    // Every header and record field of a small binary file meets the boundary values.
    const std::string cube = LvTest::ReadWholeFile(MeshFixtures::Path("cube_7400.fbx"));
    Fuzz::SweepBoundaries(cube, 0, std::min<size_t>(cube.size(), 600), LoadFBX, 3);
}

TEST(MeshFuzz, GLBNgmeshAndOBJFiles)
{
    LvTest::TempDir dir;
    ProjectIO::DBAccessor db = LvTest::OpenStore(dir / "meta");
    uint32_t seed = 4950;
    const struct
    {
        const char* file;
        const char* extension;
        bool (*read)(SurfaceMesh&, const std::filesystem::path&, ProjectIO::DBAccessor&);
        int iterations;
    } cases[] = {
        {"uv.glb", ".glb", MeshImporters::ReadGLTFMeshes, 300},
        {"two_meshes.glb", ".glb", MeshImporters::ReadGLTFMeshes, 20},
        {"triangle.ng", ".ng", MeshImporters::ReadNgmeshMeshes, 300},
        {"colors.obj", ".obj", MeshImporters::ReadOBJMeshes, 300},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        // Beside the fixtures, so that an OBJ still finds its material library and images.
        const std::filesystem::path path = MeshFixtures::Folder() / (std::string("fuzzed") + c.extension);
        auto read = [&](const std::string& bytes)
        {
            LvTest::WriteWholeFile(path, bytes);
            SurfaceMesh scratch(0, "fuzzed", 0);
            c.read(scratch, path, db);
        };
        const std::string bytes = LvTest::ReadWholeFile(MeshFixtures::Path(c.file));
        Fuzz::FuzzBytes(bytes, seed++, c.iterations, read);
        for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 31)
            read(bytes.substr(0, cut));
    }
    // The OBJ text parser alone, without files.
    const std::string obj = LvTest::ReadWholeFile(MeshFixtures::Path("colors.obj"));
    Fuzz::FuzzBytes(obj, seed++, 1000,
                    [](const std::string& text)
                    {
                        ObjContent content;
                        std::string error;
                        if (ParseObjText(text, "", content, error))
                            for (const ObjShape& shape : content.shapes)
                                for (const uint32_t index : shape.indices)
                                    ASSERT_LT(index, shape.positions.size() / 3);
                    });
}
