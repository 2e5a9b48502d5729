// The scene's exports as the front end calls them: the volume project and its render schemes
// over a Core in a headless context of the test's own, the skeleton reader and writer with
// their error texts, and the region manager's record and channel pair.
#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <glm/glm.hpp>
#include "configsettings/configmanager.h"
#include <json/json.h>

#include "csharpclient.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/swcgraph.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "environmentskip.h"

using namespace CSharpClient;

namespace
{

// A null with the type const char*. A bare nullptr has a type of its own, std::nullptr_t, so an
// argument type deduced from it would not be that of a string pointer.
const char* const k_null = nullptr;

// The process id goes straight after the name, with no separator, so the caller's name brings its
// own: "lv-csswc-" in process 4711 gives lv-csswc-4711. Two runs at the same time therefore do not
// share files. An existing folder is accepted, and the caller has to remove it.
std::filesystem::path SceneTempFolder(const char* name)
{
    auto folder = std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

// The skeleton reader and writer are made without a Core or a context, so registering the hooks is
// enough here. Unlike CSharpScene, this fixture does not clear the recorded errors; a test that
// looks at them clears them first.
class CSharpSkeleton : public ::testing::Test
{
protected:
    void SetUp() override { RegisterHooks(); }
};

// The engine's objects that draw, with the engine's resource folders, in a context of the
// test's own.
class CSharpScene : public ::testing::Test
{
protected:
    // The order matters: the context comes first, then the resource folders, then the Core, and
    // last the project, which is built on the Core's handle. When the context is not valid the
    // test is skipped with m_core and m_project still null.
    void SetUp() override
    {
        RegisterHooks();
        m_context = std::make_unique<GLContext>();
        if (!m_context->Valid())
            LVTEST_SKIP_WITHOUT_ENVIRONMENT("no OpenGL context");
        UseEngineResources();
        m_core = Call<void*>("CSharp_new_Core__SWIG_0");
        m_project = Call<void*>("CSharp_new_VoxelProject", m_core, 0u);
        // Whatever was recorded while the engine started is dropped, so that a test which expects
        // one error, or none, sees only its own.
        Recorded().Clear();
    }
    // The project goes before the Core it was built on. Both go before m_context, which lives
    // until the fixture itself is destroyed. The null checks are for a skipped SetUp, after which
    // this still runs.
    void TearDown() override
    {
        if (m_project != nullptr)
            Call<void>("CSharp_delete_VoxelProject", m_project);
        if (m_core != nullptr)
            Call<void>("CSharp_delete_Core", m_core);
    }

    // The schemes belong to the project, so the handle is compared and used but not deleted by a
    // test.
    void* Schemes() { return Call<void*>("CSharp_VoxelProject_GetRenderSchemes", m_project); }

    std::unique_ptr<GLContext> m_context;
    void* m_core = nullptr;
    void* m_project = nullptr;
};

} // namespace

TEST_F(CSharpScene, TheProjectsShortFormsAndNamesAreItsOwnOperations)
{
    // A handle is a bare address, and this cast is right only if it points at the VoxelProject
    // itself. The upcast check below also holds the base to the same address, so one handle serves
    // as both classes.
    auto* project = static_cast<VoxelProject*>(m_project);
    EXPECT_EQ(Call<void*>("CSharp_VoxelProject_SWIGUpcast", m_project), m_project);
    EXPECT_EQ(Call<void*>("CSharp_VoxelProject_ToVoxelProject", m_project), m_project);
    EXPECT_EQ(Call<int>("CSharp_VoxelProject_GetType", m_project), int(BaseProject::TYPE_VOXEL));
    EXPECT_EQ(Call<void*>("CSharp_VoxelProject_GetOctree", m_project), project->GetOctree());
    EXPECT_EQ(Schemes(), static_cast<void*>(project->GetRenderSchemes()));

    // Playing is switched on first, so the second round has to clear a flag that was really set.
    // The project is left stopped for the checks that follow.
    for (unsigned playing : {1u, 0u})
    {
        Call<void>("CSharp_VoxelProject_SetPlayState__SWIG_1", m_project, playing);
        EXPECT_EQ(Call<bool>("CSharp_VoxelProject_GetPlayState", m_project), playing != 0);
        EXPECT_EQ(Call<bool>("CSharp_VoxelProject_IsPlaying", m_project), playing != 0);
    }
    // The frame rate's short form shares the change as the long form with true does.
    Call<void>("CSharp_VoxelProject_SetFrameHzIndex__SWIG_0", m_project, 2, 1u);
    // The value is read back and kept as the reference, so the two forms are compared with each
    // other and not with the literal 2.
    const int longForm = Call<int>("CSharp_VoxelProject_GetFrameHzIndex", m_project);
    // Without the reset the value left by the long form would satisfy the next check even if the
    // short form did nothing.
    Call<void>("CSharp_VoxelProject_ResetFrameHz", m_project);
    Call<void>("CSharp_VoxelProject_SetFrameHzIndex__SWIG_1", m_project, 2);
    EXPECT_EQ(Call<int>("CSharp_VoxelProject_GetFrameHzIndex", m_project), longForm);
    // Moving the key-frame timeline needs the engine's key-frame manager, which a Core without
    // graphics has not: the call then leaves everything as it was.
    Call<void>("CSharp_VoxelProject_UpdateKeyFrameTime", m_project);
    EXPECT_EQ(Call<int>("CSharp_VoxelProject_GetFrameHzIndex", m_project), longForm);
    EXPECT_TRUE(Recorded().raised.empty());

    // A bool crosses the boundary as an unsigned. Each non-zero value counts as true and comes
    // back as exactly 1, so 7 goes in and 1 comes out.
    Call<void>("CSharp_VoxelProject_SetIsBound", m_project, 7u);
    EXPECT_TRUE(project->GetIsBound());
    EXPECT_EQ(Call<unsigned>("CSharp_VoxelProject_GetIsBound", m_project), 1u);

    // Text gives an optional, empty for a null answer, so the star expects a real string. The name
    // found here is then turned back into its type, which closes the circle.
    EXPECT_EQ(*Text(Call<const char*>("CSharp_VoxelProject_GetColorNameStr", int(VoxelProject::COLOR_BLUE))),
              VoxelProject::GetColorNameStr(VoxelProject::COLOR_BLUE));
    EXPECT_EQ(Call<int>("CSharp_VoxelProject_GetColorTypeFromStr",
                        VoxelProject::GetColorNameStr(VoxelProject::COLOR_BLUE).c_str()),
              int(VoxelProject::COLOR_BLUE));
    Recorded().Clear();
    // A null string gives the default answer 0 together with a recorded error. The clear before it
    // makes sure that the message belongs to this call.
    EXPECT_EQ(Call<int>("CSharp_VoxelProject_GetColorTypeFromStr", k_null), 0);
    EXPECT_EQ(Recorded().Only().message, "null string");

    // A null path is refused before anything is read.
    Recorded().Clear();
    // Unlike the colour lookup, a null path records no error in either form. That the project
    // stays uninitialised is the visible sign that nothing was opened.
    Call<void>("CSharp_VoxelProject_OpenProjectFile__SWIG_0", m_project, k_null, 0u, 1u);
    Call<void>("CSharp_VoxelProject_OpenProjectFile__SWIG_1", m_project, k_null, 0u);
    EXPECT_TRUE(Recorded().raised.empty());
    EXPECT_FALSE(project->GetIsInitialised());

    const glm::vec4 plane(0.0f, 0.0f, 1.0f, 0.5f);
    Recorded().Clear();
    Call<void>("CSharp_VoxelProject_SetCutPlaneObject__SWIG_1", m_project, static_cast<const glm::vec4*>(nullptr));
    EXPECT_EQ(Recorded().Only().message, "glm::vec4 const & type is null");
    Recorded().Clear();
    // The first plane is a good one and only the second is null, which shows that each reference
    // argument is checked and not just the leading one.
    Call<void>("CSharp_VoxelProject_SetSlab__SWIG_1", m_project, &plane, static_cast<const glm::vec4*>(nullptr));
    EXPECT_EQ(Recorded().Only().message, "glm::vec4 const & type is null");
}

TEST_F(CSharpScene, RenderSchemesSliceRenderPalettesAndRoundTrip)
{
    // The project makes its schemes when it is initialised; the front end's own are the same class.
    std::unique_ptr<void, void (*)(void*)> owned(Call<void*>("CSharp_new_RenderSchemes"),
                                               [](void* h) { Call<void>("CSharp_delete_RenderSchemes", h); });
    // The owner above deletes the schemes at the end of the scope, also when an ASSERT leaves the
    // test early.
    void* schemes = owned.get();
    ASSERT_NE(schemes, nullptr);
    const int count = Call<int>("CSharp_RenderSchemes_GetRenderCount", schemes);
    // The slice render is the entry at index 3, so it exists only in a list of at least four. The
    // opposite case, a shorter list, is checked after the loop and must give null.
    if (count > 3)
    {
        EXPECT_EQ(Call<void*>("CSharp_RenderSchemes_GetSliceRender", schemes),
                  Call<void*>("CSharp_RenderSchemes_GetRender", schemes, 3));
    }

    // Indices outside the list are refused by the engine: a null handle, nothing written.
    const struct
    {
        const char* name;
        int index;
    } outside[] = {{"negative", -1}, {"one past the end", count}, {"far past the end", count + 100}};
    // With a count of 5 the indices tried are -1, 5 and 105. With an empty list they are -1, 0 and
    // 100, which are still all outside.
    for (const auto& c : outside)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Call<void*>("CSharp_RenderSchemes_GetRender", schemes, c.index), nullptr);
        // The selection is put back at the end of each round, so every row starts from the same
        // state whether or not a refused index is remembered.
        const int before = Call<int>("CSharp_RenderSchemes_GetCurrentRenderID", schemes);
        Call<void>("CSharp_RenderSchemes_SetCurrentRenderID", schemes, c.index);
        EXPECT_EQ(Call<void*>("CSharp_RenderSchemes_GetCurrentRender", schemes), nullptr);
        // Applying with no current render has no result to compare; the call passes by returning.
        Call<void>("CSharp_RenderSchemes_ApplyCurrentRender", schemes);
        Call<void>("CSharp_RenderSchemes_SetCurrentRenderID", schemes, before);
    }
    if (count <= 3)
    {
        EXPECT_EQ(Call<void*>("CSharp_RenderSchemes_GetSliceRender", schemes), nullptr);
    }

    // A free-standing render: the slider components outside 0 to 3 write nothing.
    void* render = Call<void*>("CSharp_new_RenderSchemes_Render__SWIG_0");
    // Each component is sent with its own index plus 10, so the values are 9, 10, 13, 14 and 110.
    // Only 10 and 13 may arrive, at x and w. The zeros expected in y and z are what a new render
    // starts with.
    for (int component : {-1, 0, 3, 4, 100})
        Call<void>("CSharp_RenderSchemes_Render_SetSliderValue", render, component, float(component + 10));
    // The export hands out a copy made for the caller, which is why it is deleted here, apart from
    // the render.
    auto* sliders = Call<glm::vec4*>("CSharp_RenderSchemes_Render_GetSliderValues", render);
    EXPECT_EQ(*sliders, glm::vec4(10.0f, 0.0f, 0.0f, 13.0f));
    delete sliders;
    Call<void>("CSharp_delete_RenderSchemes_Render", render);

    // Palettes by name and by id.
    auto& palettes = RenderSchemes::GetPalettes();
    auto& old = RenderSchemes::GetOldPalettes();
    // The table pairs a number with a palette name, and names without a loaded palette are passed
    // over. Each choice is made one way and read the other: set by id and read as a name, then set
    // by name and read as an id. A name listed under two ids could give back only one of them.
    for (const auto& [id, name] : old)
    {
        if (palettes.count(name) == 0)
            continue;
        Call<void>("CSharp_RenderSchemes_SetCurrentPalette__SWIG_1", schemes, id);
        EXPECT_EQ(*Text(Call<const char*>("CSharp_RenderSchemes_GetCurrentPaletteID", schemes)), name);
        Call<void>("CSharp_RenderSchemes_SetCurrentPalette__SWIG_0", schemes, name.c_str());
        EXPECT_EQ(Call<int>("CSharp_RenderSchemes_GetCurrentPaletteIDint", schemes), id);
        // The export takes the address of a std::string that is not const, while the name in the
        // table is const here, so a copy is passed.
        std::string key = name;
        EXPECT_TRUE(Call<bool>("CSharp_RenderSchemes_HasPalette", schemes, &key));
    }
    std::string unknown = "no such palette";
    EXPECT_FALSE(Call<bool>("CSharp_RenderSchemes_HasPalette", schemes, &unknown));
    Recorded().Clear();
    // The two kinds of null have different messages: a missing std::string object is reported by
    // its type, a missing C string, as in the palette call below, as "null string".
    EXPECT_FALSE(Call<bool>("CSharp_RenderSchemes_HasPalette", schemes, static_cast<std::string*>(nullptr)));
    EXPECT_EQ(Recorded().Only().message, "std::string & type is null");
    Recorded().Clear();
    Call<void>("CSharp_RenderSchemes_SetCurrentPalette__SWIG_0", schemes, k_null);
    EXPECT_EQ(Recorded().Only().message, "null string");

    // The settings written and read into fresh schemes give the same choices.
    if (!old.empty())
        Call<void>("CSharp_RenderSchemes_SetCurrentPalette__SWIG_1", schemes, old.rbegin()->first);
    void* saved = Call<void*>("CSharp_RenderSchemes_Serialize", schemes);
    ASSERT_NE(saved, nullptr);
    void* fresh = Call<void*>("CSharp_new_RenderSchemes");
    Call<void>("CSharp_RenderSchemes_Deserialize", fresh, saved);
    // The fresh schemes are compared with what the first ones now hold, not with the id asked for,
    // so the check does not depend on that palette being loaded.
    EXPECT_EQ(*Text(Call<const char*>("CSharp_RenderSchemes_GetCurrentPaletteID", fresh)),
              *Text(Call<const char*>("CSharp_RenderSchemes_GetCurrentPaletteID", schemes)));
    EXPECT_EQ(Call<int>("CSharp_RenderSchemes_GetCurrentRenderID", fresh),
              Call<int>("CSharp_RenderSchemes_GetCurrentRenderID", schemes));
    Call<void>("CSharp_delete_RenderSchemes", fresh);
    // No export frees a JSON value; the front end's process frees it with the JSON library.
    delete static_cast<Json::Value*>(saved);
    Recorded().Clear();
    Call<void>("CSharp_RenderSchemes_Deserialize", schemes, static_cast<void*>(nullptr));
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null Json::Value");

    // A null scheme file name is refused, not read.
    Recorded().Clear();
    Call<void>("CSharp_RenderSchemes_OpenSchemeFile", k_null);
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpSkeleton, ATreeWrittenAndReadBackThroughTheExportsIsTheSameTree)
{
    const auto folder = SceneTempFolder("lv-csswc-");
    // An SWC line holds id, type, x, y, z, radius and parent, and a parent of -1 marks a root.
    // This is the chain 1 - 2 - 3: one root and two edges, with node 3 at (2, 1, 0) and radius
    // 0.5.
    const std::string text = "# a small tree\n1 1 0 0 0 1.5 -1\n2 3 1 0 0 1 1\n3 3 2 1 0 0.5 2\n";
    void* parser = Call<void*>("CSharp_new_Parser");
    void* generator = Call<void*>("CSharp_new_Generator");
    void* graph = Call<void*>("CSharp_new_Graph");
    void* back = Call<void*>("CSharp_new_Graph");
    EXPECT_EQ(*Text(Call<const char*>("CSharp_Parser_GetErrorMessage", parser)), "");
    EXPECT_EQ(*Text(Call<const char*>("CSharp_Generator_GetErrorMessage", generator)), "");

    // The export takes a char* that is not const, so it gets a copy with a buffer of its own. The
    // buffer of a std::string ends with a zero, as a C string must.
    std::string writable = text;
    ASSERT_TRUE(Call<bool>("CSharp_Parser_ReadSWC__SWIG_1", parser, writable.data(), graph));
    const std::string file = (folder / "tree.swc").string();
    ASSERT_TRUE(Call<bool>("CSharp_Generator_WriteToFile", generator, file.c_str(), graph));
    // The same parser reads a second time, now from the file and into the other graph, so the
    // first read must leave it usable.
    ASSERT_TRUE(Call<bool>("CSharp_Parser_ReadSWCFromFile", parser, file.c_str(), back));
    const auto& a = *static_cast<SWCP::Graph*>(graph);
    const auto& b = *static_cast<SWCP::Graph*>(back);
    // The loop below uses the positions of a in b as well. A shorter b would be read past its end,
    // so the count is asserted and not just expected.
    ASSERT_EQ(b.vertices.size(), 3u);
    for (size_t i = 0; i < a.vertices.size(); ++i)
    {
        EXPECT_EQ(b.vertices[i].id, a.vertices[i].id);
        // Exact equality is fair for these numbers: 0, 1, 2, 1.5 and 0.5 have exact binary values
        // and short decimal texts, so writing and reading them does not round.
        EXPECT_EQ(b.vertices[i].x, a.vertices[i].x);
        EXPECT_EQ(b.vertices[i].radius, a.vertices[i].radius);
    }
    EXPECT_EQ(b.edges.size(), a.edges.size());
    EXPECT_EQ(b.rootIDs, a.rootIDs);

    const std::string missing = (folder / "missing.swc").string();
    EXPECT_FALSE(Call<bool>("CSharp_Parser_ReadSWCFromFile", parser, missing.c_str(), back));
    const std::string expected = "Error: Can not open file: " + missing + "\n";
    EXPECT_EQ(*Text(Call<const char*>("CSharp_Parser_GetErrorMessage", parser)), expected);
    // Reading the text leaves it as it is.
    EXPECT_EQ(*Text(Call<const char*>("CSharp_Parser_GetErrorMessage", parser)), expected);

    Call<void>("CSharp_delete_Graph", back);
    Call<void>("CSharp_delete_Graph", graph);
    Call<void>("CSharp_delete_Generator", generator);
    Call<void>("CSharp_delete_Parser", parser);
    std::filesystem::remove_all(folder);
}

// A null text or file name gives false and an error line; the graph is not touched.
TEST_F(CSharpSkeleton, NullTextsAndFileNamesAreRefusedWithAnErrorLine)
{
    const struct
    {
        const char* name;
        // Each export is wrapped in a lambda without captures, which converts to this plain
        // function pointer. Calls with different arguments thereby fit one table.
        bool (*call)(void* reader, void* graph);
        // The class part of the export names: "Parser" becomes CSharp_new_Parser,
        // CSharp_Parser_GetErrorMessage and CSharp_delete_Parser.
        const char* reader;
        const char* line;
    } cases[] = {
        {"text", [](void* p, void* g) { return Call<bool>("CSharp_Parser_ReadSWC__SWIG_1", p, static_cast<char*>(nullptr), g); },
         "Parser", "Error: No SWC text\n"},
        {"file to read", [](void* p, void* g) { return Call<bool>("CSharp_Parser_ReadSWCFromFile", p, k_null, g); },
         "Parser", "Error: No file name\n"},
        {"file to write", [](void* w, void* g) { return Call<bool>("CSharp_Generator_WriteToFile", w, k_null, g); },
         "Generator", "Error: No file name\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every row gets a new object, so the error text read at the end holds the line of this
        // one call and nothing from the row before.
        void* reader = Call<void*>((std::string("CSharp_new_") + c.reader).c_str());
        auto* graph = static_cast<SWCP::Graph*>(Call<void*>("CSharp_new_Graph"));
        // A mark in the graph: an export that emptied it before looking at its text or file name
        // would lose the 42.
        graph->rootIDs = {42};
        Recorded().Clear();
        EXPECT_FALSE(c.call(reader, graph));
        // The refusal is told through the object's own message and not raised as an error to the
        // front end.
        EXPECT_TRUE(Recorded().raised.empty());
        EXPECT_EQ(graph->rootIDs, std::vector<int64_t>{42});
        EXPECT_EQ(*Text(Call<const char*>((std::string("CSharp_") + c.reader + "_GetErrorMessage").c_str(), reader)),
                  c.line);
        Call<void>("CSharp_delete_Graph", static_cast<void*>(graph));
        Call<void>((std::string("CSharp_delete_") + c.reader).c_str(), reader);
    }
}

TEST_F(CSharpScene, RegionRecordSizeAndChannelPairIndices)
{
    // The size is pinned as a number, so a change to the record's layout shows up here.
    EXPECT_EQ(Call<int>("CSharp_ROIManager_RoiMeta_size"), 28);
    void* rois = Call<void*>("CSharp_new_ROIManager", m_core, 0u);
    Call<void>("CSharp_ROIManager_SetColocChannels", rois, 0, 2);
    Call<void>("CSharp_ROIManager_SetColocChannels", rois, 1, 3);
    // The pair has only the indices 0 and 1, already set to 2 and 3. The value 9 sent to the
    // others appears nowhere else, so a stray write into the pair would be seen in the result.
    for (int index : {-1, 2, 7})
    {
        SCOPED_TRACE(index);
        Call<void>("CSharp_ROIManager_SetColocChannels", rois, index, 9);
    }
    auto* pair = Call<glm::ivec2*>("CSharp_ROIManager_GetColocChannels", rois);
    EXPECT_EQ(*pair, glm::ivec2(2, 3));
    delete pair;
    // The manager was built on the Core, so it is deleted here, before TearDown deletes the Core.
    Call<void>("CSharp_delete_ROIManager", rois);
}
