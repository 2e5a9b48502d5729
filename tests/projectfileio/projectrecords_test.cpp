// The mesh, tag, label, structure and region records, edited through the project facade in a
// real store: keys and values as the managers read them, and the failure values.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/componentcolors.h"
#include "foundation/voxels/raster.h"
#include "metastoretesting.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "projectfileio/projectimplinterface.h"
#include "scopedenv.h"
#include "testsupport.h"

using ProjectIO::DBAccessor;
using ProjectIO::Project;
using Strings = std::vector<std::string>;

namespace
{

// Gives each test a project of its own under a scoped root, plus a store accessor taken from that
// same project. Tests can therefore write a record through one and read it back through the other,
// which pins down the keys and value layouts as well as the facade's answers.
class ProjectRecordsTest : public ::testing::Test
{
protected:
    // The project is created in the initialiser list from m_root's path, so m_root has to stay
    // declared before m_project.
    ProjectRecordsTest() : m_project(ProjectIO::CreateProject(m_root.Path() / "projects", "records"))
    {
        m_db = m_project.GetDBAccessor();
    }
    // Closes the project while the accessor, the recorder and the root still exist; they are
    // destroyed after this body has run.
    ~ProjectRecordsTest() override { m_project.Close(); }

    // Takes the key without its experiment and looks it up under "default::". The raw read tells
    // whether a record exists whatever type it holds.
    bool Has(const std::string& key) const
    {
        std::string bytes;
        return m_db.GetRaw("default::" + key, bytes);
    }
    // A mesh as the mesh manager stores one: geometry bytes, sizes and any extra records.
    void PutMesh(const std::string& name, int vertices, int triangles)
    {
        // An ASSERT in a void helper ends the helper, not the test calling it: after a failure
        // here the test runs on without this mesh.
        ASSERT_TRUE(m_db.PutRaw("default::meshes::" + name, "geometry of " + name));
        ASSERT_TRUE(m_db.SetValue("default::meshMeta::" + name, std::pair<int32_t, int32_t>(vertices, triangles)));
    }

    // Members are destroyed in reverse order, so the root outlives both the project and the
    // accessor into its store.
    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_recorder;
    Project m_project;
    DBAccessor m_db;
};

// The steps build on each other: the renames leave a2, c3 and dir:b, and the palette and deletion
// checks further down rely on exactly those three.
TEST_F(ProjectRecordsTest, MeshesAreListedRenamedColouredAndDeleted)
{
    PutMesh("a", 3, 1);
    PutMesh("dir:b", 30, 10);
    PutMesh("c", 6, 2);
    m_db.SetValue("default::meshTransform::a", glm::mat4(2.0f));
    m_db.SetValue("default::meshSpecificTags::a", Strings{"t"});
    using Sizes = std::map<std::string, std::pair<int, int>>;
    // A name with a colon is listed by its part after the last colon.
    EXPECT_EQ(m_project.GetMeshNamesAndSizes("default"), (Sizes{{"a", {3, 1}}, {"b", {30, 10}}, {"c", {6, 2}}}));

    // Colours: 0x12345678 stores (52, 86, 120) and lists with alpha 255.
    EXPECT_TRUE(m_project.SetMeshColor("default", "a", 0x12345678));
    EXPECT_EQ(m_db.GetValue("default::meshColors::a", glm::vec3(0.0f)), glm::vec3(52, 86, 120));
    // The top byte 0x12 is not kept: the listed value is built from the three stored channels
    // under 0xFF, and the cast is needed because it is negative as a signed int.
    EXPECT_EQ(m_project.GetMeshColors("default").at("a"), int32_t(0xFF345678u));
    m_db.SetValue("default::meshColors::c", glm::vec3(255, 0, 0));
    // Full red under alpha 255 is 0xFFFF0000, which as a signed 32-bit value is -65536.
    EXPECT_EQ(m_project.GetMeshColors("default").at("c"), -65536);

    // Rename: every record moves, the transformation and tags with it.
    m_project.RenameMesh("default", "a", "a2");
    EXPECT_FALSE(Has("meshes::a") || Has("meshMeta::a") || Has("meshColors::a") || Has("meshTransform::a"));
    std::string geometry;
    EXPECT_TRUE(m_db.GetRaw("default::meshes::a2", geometry));
    EXPECT_EQ(geometry, "geometry of a");
    EXPECT_EQ(m_db.GetValue("default::meshTransform::a2", glm::mat4(1.0f)), glm::mat4(2.0f));
    EXPECT_EQ(m_project.GetMeshTags("default", "a2"), Strings{"t"});
    EXPECT_EQ(m_project.GetMeshColors("default").at("a2"), int32_t(0xFF345678u));
    // A mesh without colour or transformation: no colour key, the identity transformation.
    m_project.RenameMesh("default", "c", "c2");
    // Fails just when a colour record exists and is black, as it would be if a rename stored a
    // default colour. No record at all, or the red given to c above, both pass.
    EXPECT_FALSE(Has("meshColors::c2") && m_db.GetValue("default::meshColors::c2", glm::vec3(0.0f)) == glm::vec3(0.0f));
    // The next rename has to start from a mesh without a colour record, so the red that came along
    // from c goes first.
    m_db.Delete("meshColors::c2");
    m_project.RenameMesh("default", "c2", "c3");
    EXPECT_FALSE(Has("meshColors::c3"));
    // The zero matrix is the fallback for a missing key, so getting the identity shows that the
    // rename stored one although c never had a transformation.
    EXPECT_EQ(m_db.GetValue("default::meshTransform::c3", glm::mat4(0.0f)), glm::mat4(1.0f));

    // Renaming to itself keeps the mesh; renaming a missing mesh leaves the target alone.
    const auto before = LvTest::StoreContent(m_db);
    // A rename that copies and then deletes the old keys would lose the mesh here. In the next
    // call, copying the absent ghost would damage a2. Comparing the whole store catches either.
    m_project.RenameMesh("default", "a2", "a2");
    m_project.RenameMesh("default", "ghost", "a2");
    EXPECT_EQ(LvTest::StoreContent(m_db), before);

    // Randomised colours: consecutive palette entries, listed under the meshes' names.
    EXPECT_TRUE(m_project.RandomizeMeshColors("default"));
    const std::map<std::string, int> colours = m_project.GetMeshColors("default");
    // The palette position where the colouring starts is not known beforehand, so it is recovered
    // by finding the colour of a2, the first mesh in key order. The others must then hold the next
    // two entries.
    int start = -1;
    for (int i = 0; i < 254 && start < 0; ++i)
        if (glm::ivec3(GetComponentColor(i)) == glm::ivec3(m_db.GetValue("default::meshColors::a2", glm::vec3(-1.0f))))
            start = i;
    // Stops here if a2's colour is not in the palette; the entries computed from start below would
    // mean nothing.
    ASSERT_GE(start, 0);
    // Key order: a2, c3, dir:b.
    EXPECT_EQ(m_db.GetValue("default::meshColors::c3", glm::vec3(-1.0f)), GetComponentColor(start + 1));
    // The colour of dir:b is stored under b, the name it is listed by, unlike its geometry, which
    // stays under the full key.
    EXPECT_EQ(m_db.GetValue("default::meshColors::b", glm::vec3(-1.0f)), GetComponentColor(start + 2));
    EXPECT_EQ(colours.size(), 3u);

    m_project.DeleteMeshByName("default", "b");
    EXPECT_FALSE(Has("meshes::b"));
    EXPECT_TRUE(Has("meshes::dir:b")); // the listed name is not the key
    m_project.DeleteAllMeshes("default");
    EXPECT_TRUE(m_project.GetMeshNamesAndSizes("default").empty());
    // Deleting all meshes removes their geometry, sizes and colours from the listings but leaves
    // the transformation records in the store.
    EXPECT_TRUE(Has("meshTransform::a2"));
    EXPECT_TRUE(m_project.GetMeshColors("default").empty());
}

TEST_F(ProjectRecordsTest, TagsLabelsAndStructures)
{
    struct Step
    {
        const char* what;
        std::function<bool()> operation;
        // The expected return value. Repeating an operation does not give the same answer
        // everywhere: creating a tag twice is refused, while adding a tag to a mesh twice or
        // creating a label twice succeeds.
        bool result;
    };
    // Order matters, since each step runs on the store the earlier ones left. The lambdas do not
    // run until the loop below, so both opacities are set before the first tag is created.
    const Step steps[] = {
        {"create", [&] { return m_project.CreateTag("default", "red"); }, true},
        {"create again", [&] { return m_project.CreateTag("default", "red"); }, false},
        {"create another", [&] { return m_project.CreateTag("default", "blue"); }, true},
        {"undefined tag to mesh", [&] { return m_project.AddTagToMesh("default", "green", "m"); }, false},
        {"tag to mesh", [&] { return m_project.AddTagToMesh("default", "red", "m"); }, true},
        {"tag to mesh again", [&] { return m_project.AddTagToMesh("default", "red", "m"); }, true},
        {"remove a tag the mesh lacks", [&] { return m_project.RemoveTagFromMesh("default", "blue", "m"); }, false},
        {"delete undefined tag", [&] { return m_project.DeleteTag("default", "green"); }, false},
        {"delete tag", [&] { return m_project.DeleteTag("default", "red"); }, true},
        {"label", [&] { return m_project.CreateLabel("default", "A"); }, true},
        {"label twice", [&] { return m_project.CreateLabel("default", "A"); }, true},
        {"label B", [&] { return m_project.CreateLabel("default", "B c"); }, true},
        {"delete missing label", [&] { return m_project.DeleteLabel("default", "none"); }, true},
        {"structure", [&] { return m_project.SetPDB("default", "1abc", glm::mat4(3.0f)); }, true},
        {"structure with colon", [&] { return m_project.SetPDB("default", "x:2def", glm::mat4(1.0f)); }, true},
        {"delete structure", [&] { return m_project.DeletePDB("default", "x:2def"); }, true},
    };
    m_project.SetTagOpacity("default", "red", 0.5f);
    m_project.SetTagOpacity("default", "undefined", 0.25f);
    for (const Step& step : steps)
        EXPECT_EQ(step.operation(), step.result) << step.what;

    EXPECT_EQ(m_project.GetTags("default"), Strings{"blue"});
    // Tag lists are keyed by mesh name, so a record under green would mean that the refused call
    // had used the tag as the mesh.
    EXPECT_FALSE(Has("meshSpecificTags::green"));
    EXPECT_FALSE(Has("tagOpacities::red"));
    // An opacity is stored even for a tag that was never created, whereas deleting red took its
    // opacity with it.
    EXPECT_EQ(m_db.GetValue("default::tagOpacities::undefined", 0.0f), 0.25f);
    // The mesh keeps a deleted tag, once.
    EXPECT_EQ(m_project.GetMeshTags("default", "m"), Strings{"red"});
    // Removing a tag from a mesh depends on the mesh's own list, not on the tag still being
    // defined: red was deleted in the steps above.
    EXPECT_TRUE(m_project.RemoveTagFromMesh("default", "red", "m"));
    EXPECT_TRUE(m_project.GetMeshTags("default", "m").empty());

    // The key has a space before the label's name; the value holds the name without it.
    EXPECT_EQ(m_db.GetValue("default::labels:: A", std::string()), "A");
    EXPECT_EQ(m_project.GetLabels("default"), (Strings{"A", "B c"}));
    EXPECT_TRUE(m_project.DeleteLabel("default", "A"));
    EXPECT_EQ(m_project.GetLabels("default"), Strings{"B c"});

    EXPECT_EQ(m_project.GetPDBs("default"), Strings{"1abc"});
    EXPECT_EQ(m_db.GetValue("default::pdb::1abc", glm::mat4(0.0f)), glm::mat4(3.0f));
}

TEST_F(ProjectRecordsTest, RegionBoxesAndMasks)
{
    ROIManager::RoiMeta meta;
    meta.id = 4;
    meta.bb = {glm::vec3(-1.5f, 2.0f, 3.0f), glm::vec3(4.0f, 5.0f, 6.5f)};
    m_db.SetValue("default::roiMeta::4", meta);
    // Twenty bytes cannot even hold the two corners, which take 24. Such a record reads like a
    // missing one and gives a zero point.
    m_db.PutRaw("default::roiMeta::5", std::string(20, '\1')); // short: no record
    EXPECT_EQ(m_project.GetMinROIPoint("default", 4), meta.bb.first);
    EXPECT_EQ(m_project.GetMaxROIPoint("default", 4), meta.bb.second);
    EXPECT_EQ(m_project.GetMinROIPoint("default", 5), glm::vec3(0.0f));
    EXPECT_EQ(m_project.GetMaxROIPoint("default", 9), glm::vec3(0.0f));
    EXPECT_FALSE(m_project.GetMaskRaster("default", glm::ivec3(4), 9).Valid());

    // A mask whose rows are not a multiple of four bytes comes back unskewed at its own size
    // and resampled at another.
    struct Case
    {
        Raster::DataType type;
        glm::ivec3 stored;
    };
    // Rows of 3 two-byte voxels take 6 bytes and rows of 5 one-byte voxels take 5, so a reader
    // assuming rows padded to four bytes would shift every row after the first.
    for (const Case c : {Case{Raster::R16, {3, 5, 2}}, Case{Raster::R8, {5, 3, 2}}})
    {
        Raster mask = Raster::ConstructEmpty(c.type, c.stored);
        // Gives each voxel a different value that spells out its position: (2, 4, 1) holds 1 + 2 +
        // 40 + 100 = 143. The largest value in the R8 case is 125, so it fits a byte.
        auto value = [](int x, int y, int z) { return uint16_t(1 + x + 10 * y + 100 * z); };
        for (int z = 0; z < c.stored.z; ++z)
            for (int y = 0; y < c.stored.y; ++y)
                for (int x = 0; x < c.stored.x; ++x)
                {
                    // Rows are addressed through the raster, so the test does not depend on how it
                    // lays them out in memory.
                    uint8_t* row = mask.GetScanLinePtr(y, z);
                    if (c.type == Raster::R16)
                        reinterpret_cast<uint16_t*>(row)[x] = value(x, y, z);
                    else
                        row[x] = uint8_t(value(x, y, z));
                }
        // Both cases use region 7, so the second also checks that a mask of another type and size
        // replaces the first.
        ASSERT_TRUE(m_project.GetImplementation()->SetMaskRaster(mask, 7, "default", c.stored));
        for (const glm::ivec3 size : {c.stored, c.stored * 2})
        {
            const Raster read = m_project.GetMaskRaster("default", size, 7);
            ASSERT_TRUE(read.Valid());
            // Masks come back as R16 whichever type was stored, which is why the comparison below
            // reads 16-bit values in both cases.
            ASSERT_EQ(read.GetDataType(), Raster::R16);
            ASSERT_EQ(read.GetSize(), size);
            const glm::ivec3 scale = size / c.stored;
            for (int z = 0; z < size.z; ++z)
                for (int y = 0; y < size.y; ++y)
                    for (int x = 0; x < size.x; ++x)
                    {
                        // Resampling repeats the nearest stored voxel. At double size, voxel (5,
                        // 9, 3) of the R16 case divides down to (2, 4, 1) and must hold 143.
                        const uint16_t want = value(x / scale.x, y / scale.y, z / scale.z);
                        ASSERT_EQ(reinterpret_cast<const uint16_t*>(read.GetScanLinePtr(y, z))[x],
                                  c.type == Raster::R8 ? uint16_t(want & 255) : want)
                            << x << "," << y << "," << z;
                    }
        }
    }
    EXPECT_FALSE(m_project.GetImplementation()->SetMaskRaster(Raster(), 8, "default", glm::ivec3(2)));
    EXPECT_FALSE(Has("roiMask::8"));
}

// The names passed below, mesh a and tag t, exist in the default experiment, so a call falling
// back to it would return something or change the store.
TEST_F(ProjectRecordsTest, AnUnregisteredExperimentIsReportedAndTouchesNothing)
{
    PutMesh("a", 3, 1);
    m_project.CreateTag("default", "t");
    const auto before = LvTest::StoreContent(m_db);
    const std::string x = "nope";
    EXPECT_TRUE(m_project.GetMeshNamesAndSizes(x).empty());
    m_project.DeleteMeshByName(x, "a");
    m_project.RenameMesh(x, "a", "b");
    m_project.DeleteAllMeshes(x);
    EXPECT_FALSE(m_project.SetMeshColor(x, "a", 1));
    EXPECT_FALSE(m_project.RandomizeMeshColors(x));
    EXPECT_TRUE(m_project.GetMeshColors(x).empty());
    EXPECT_FALSE(m_project.SetPDB(x, "s", glm::mat4(1.0f)));
    EXPECT_TRUE(m_project.GetPDBs(x).empty());
    EXPECT_FALSE(m_project.DeletePDB(x, "s"));
    EXPECT_TRUE(m_project.GetTags(x).empty());
    EXPECT_FALSE(m_project.CreateTag(x, "u"));
    EXPECT_FALSE(m_project.DeleteTag(x, "t"));
    EXPECT_FALSE(m_project.AddTagToMesh(x, "t", "a"));
    EXPECT_FALSE(m_project.RemoveTagFromMesh(x, "t", "a"));
    EXPECT_TRUE(m_project.GetMeshTags(x, "a").empty());
    m_project.SetTagOpacity(x, "t", 0.5f);
    EXPECT_FALSE(m_project.CreateLabel(x, "L"));
    EXPECT_FALSE(m_project.DeleteLabel(x, "L"));
    EXPECT_TRUE(m_project.GetLabels(x).empty());
    EXPECT_EQ(m_project.GetMinROIPoint(x, 1), glm::vec3(0.0f));
    EXPECT_FALSE(m_project.GetMaskRaster(x, glm::ivec3(2), 1).Valid());
    // The raster is a valid one, so the refusal comes from the experiment and not from an empty
    // mask.
    EXPECT_FALSE(m_project.SetMaskRaster(Raster::ConstructEmpty(Raster::R16, glm::ivec3(2)), 1, x));
    // One report for each of the 23 facade calls above; adding or removing a call changes this
    // number.
    EXPECT_EQ(m_recorder->CountAssertions("Specified dbAccessor directory does not exist"), 23u);
    EXPECT_EQ(LvTest::StoreContent(m_db), before);
}

} // namespace
