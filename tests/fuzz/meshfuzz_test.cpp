// Mutation fuzzing of the mesh file readers over every FBX, binary glTF, ngmesh and OBJ model
// the mesh tests' generator writes (so that a model added there is fuzzed too): FBX through the
// FBX reader and through its importer (embedded textures extracted and decoded), the others
// through their importers into a real store. Truncations, flipped bytes and boundary values
// must end in a result or a refusal, never a crash, a sanitizer report or an allocation the
// small input cannot justify.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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
    {
        const FBXR::Geometry* g = scene->GetMesh(m)->GetGeometry();
        for (int i = 0; g != nullptr && i < g->GetIndexCount(); ++i)
        {
            const int f = g->GetFaceIndices()[i];
            EXPECT_LT(f >= 0 ? f : -f - 1, g->GetVertexCount());
        }
    }
    scene->Destroy();
}

// The generator's models of one extension, by name.
std::vector<std::string> Fixtures(const std::string& extension)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(MeshFixtures::Folder()))
        if (entry.path().extension() == extension && entry.path().stem().string().rfind("fuzzed", 0) != 0)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Mutations of one model, then its truncations at about `cuts` lengths; big models get fewer
// mutations so that every model costs about the same.
template <typename Read> void FuzzModel(const std::string& bytes, uint32_t seed, int iterations, size_t cuts, Read read)
{
    const int scaled = std::max(10, int(int64_t(iterations) * 4096 / int64_t(std::max<size_t>(bytes.size(), 4096))));
    Fuzz::FuzzBytes(bytes, seed, scaled, read);
    for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / cuts)
        read(bytes.substr(0, cut));
}

using Importer = bool (*)(SurfaceMesh&, const std::filesystem::path&, ProjectIO::DBAccessor&);

} // namespace

TEST(MeshFuzz, FBXFiles)
{
    const std::vector<std::string> files = Fixtures(".fbx");
    ASSERT_GE(files.size(), 10u);
    uint32_t seed = 4900;
    for (const std::string& file : files)
    {
        SCOPED_TRACE(file);
        FuzzModel(LvTest::ReadWholeFile(MeshFixtures::Path(file)), seed++, 400, 97, LoadFBX);
    }
    // Every header and record field of a small binary file meets the boundary values.
    const std::string cube = LvTest::ReadWholeFile(MeshFixtures::Path("cube_7400.fbx"));
    Fuzz::SweepBoundaries(cube, 0, std::min<size_t>(cube.size(), 600), LoadFBX, 3);
}

TEST(MeshFuzz, ImportedFiles)
{
    LvTest::TempDir dir;
    ProjectIO::DBAccessor db = LvTest::OpenStore(dir / "meta");
    uint32_t seed = 4950;
    const struct
    {
        const char* extension;
        Importer read;
        int iterations;
    } kinds[] = {
        // The FBX importer's own steps: embedded textures extracted and decoded.
        {".fbx", MeshImporters::ReadFBXMeshes, 40},
        {".glb", MeshImporters::ReadGLTFMeshes, 300},
        {".ng", MeshImporters::ReadNgmeshMeshes, 300},
        {".obj", MeshImporters::ReadOBJMeshes, 300},
    };
    for (const auto& kind : kinds)
    {
        const std::vector<std::string> files = Fixtures(kind.extension);
        ASSERT_FALSE(files.empty()) << kind.extension;
        // Beside the fixtures, so that an OBJ still finds its material library and images.
        const std::filesystem::path path = MeshFixtures::Folder() / (std::string("fuzzed") + kind.extension);
        auto read = [&](const std::string& bytes)
        {
            LvTest::WriteWholeFile(path, bytes);
            SurfaceMesh scratch(0, "fuzzed", 0);
            kind.read(scratch, path, db);
        };
        for (const std::string& file : files)
        {
            SCOPED_TRACE(file);
            FuzzModel(LvTest::ReadWholeFile(MeshFixtures::Path(file)), seed++, kind.iterations, 31, read);
        }
        std::filesystem::remove(path);
    }
}

TEST(MeshFuzz, OBJTextAndMaterialLibraries)
{
    // The OBJ text parser alone, without files.
    uint32_t seed = 4990;
    for (const std::string& file : Fixtures(".obj"))
    {
        SCOPED_TRACE(file);
        Fuzz::FuzzBytes(LvTest::ReadWholeFile(MeshFixtures::Path(file)), seed++, 500,
                        [](const std::string& text)
                        {
                            ObjContent content;
                            std::string error;
                            if (!ParseObjText(text, "", content, error))
                                return;
                            for (const ObjShape& shape : content.shapes)
                                for (const uint32_t index : shape.indices)
                                    ASSERT_LT(index, shape.positions.size() / 3);
                        });
    }
    // Each material library damaged under a model that names it: the model reads or is refused.
    const std::filesystem::path folder = MeshFixtures::Folder();
    for (const std::string& library : Fixtures(".mtl"))
    {
        SCOPED_TRACE(library);
        const std::string model = "mtllib fuzzed.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                  "usemtl red\nf 1/1 2/2 3/3\nusemtl checker\nf 3/3 2/2 1/1\n";
        auto read = [&](const std::string& bytes)
        {
            LvTest::WriteWholeFile(folder / "fuzzed.mtl", bytes);
            ObjContent content;
            std::string error;
            if (!ParseObjText(model, folder.string() + "/", content, error))
                return;
            for (const ObjShape& shape : content.shapes)
                EXPECT_EQ(shape.materialIds.size() * 3, shape.indices.size());
        };
        FuzzModel(LvTest::ReadWholeFile(folder / library), seed++, 300, 31, read);
    }
    std::filesystem::remove(folder / "fuzzed.mtl");
}
