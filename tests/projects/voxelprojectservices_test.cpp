// The volume project's calls into the engine's services, under EGL with a Core: the tablet's
// results from the analysis passes (and requests only while something shows them), the
// screen saver and head clipping, the menus (dirty flag, the wrist menu and its colours, the
// volume action menu's refreshes), the automatic counter, the mask statistics rows and the
// stored annotation plot, and the component palette the statistics colour by.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <json/json.h>

#include "voxelprojecttesting.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/componentcolors.h"
#include "foundation/voxels/autoannotation/autocounterdisfield.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/renderschemes/render.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "menustates/menustatemachine.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sphinxvoicecontroller/rulegroup.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/screensaver.h"
#include "vrwidgets/tablet.h"

namespace
{

class VoxelProjectServicesTest : public VoxelProjectPictureTest
{
protected:
    void SetUp() override
    {
        VoxelProjectPictureTest::SetUp();
        // The menu panels are read from the resources' menu folder, as the application sets it.
        GUILoader::GetInstance().LoadColorVariables("Menus/");
    }
    // Updates and draws until the requests raised are answered (bounded).
    void RunPasses(VoxelProject& project, int frames = 4)
    {
        (void)Picture(project);
        for (int i = 0; i < frames; ++i)
        {
            project.Update(0.0f);
            Draw(project);
        }
        project.Update(0.0f);
    }
    Tablet& GetTablet() { return *m_core->GetTablet(); }
    MenuStateMachine& Menus() { return *m_core->GetMenuStateMachine(); }
};

} // namespace

TEST_F(VoxelProjectServicesTest, TheTabletGetsTheAnalysisResultsOnlyWhileItShowsThem)
{
    VoxelProject* project = OpenMain(Make("tablet", Raster::RG16, 1));
    OctreeDriver* octree = project->GetOctree();
    // Hidden tablet, no transfer-function menu: nothing is requested.
    project->CreateHistogram();
    project->CalculateColoc();
    EXPECT_FALSE(octree->GetCreateHistogram());
    EXPECT_FALSE(octree->GetCalculateColoc());
    // The transfer-function menu on top asks for histograms too.
    Menus().PushState<TransferFunctionMenuState>();
    project->CreateHistogram();
    EXPECT_TRUE(octree->GetCreateHistogram());
    Menus().PopAll();

    GetTablet().SetIsVisible(true);
    project->CreateHistogram();
    project->CalculateColoc(); // the histogram tab is shown, not the colocalisation tab
    EXPECT_FALSE(octree->GetCalculateColoc());
    RunPasses(*project);
    ASSERT_GE(GetTablet().GetHistogramUpdateCount(), 1);
    EXPECT_EQ(GetTablet().GetHistogramBins().size(), 256u);
    // Channel 0 red, channel 1 green; the absent channels have no text.
    EXPECT_EQ(GetTablet().GetIntensityTexts()[0].rfind("<c#ff0000ff>\u25A0</c>", 0), 0u);
    EXPECT_EQ(GetTablet().GetIntensityTexts()[1].rfind("<c#00ff00ff>\u25A0</c>", 0), 0u);
    EXPECT_EQ(GetTablet().GetIntensityTexts()[2], "");
    EXPECT_EQ(GetTablet().GetPorosityText().rfind("<b><c#3C3C3C46>POROSITY </c></b> ", 0), 0u);
    EXPECT_FALSE(octree->GetIsHistogramReady());

    GetTablet().SelectTab("Colocalization");
    project->CalculateColoc();
    EXPECT_TRUE(octree->GetCalculateColoc());
    RunPasses(*project);
    EXPECT_EQ(GetTablet().GetColocalizationUpdateCount(), 1);
    EXPECT_NE(GetTablet().GetColocalizationTexts()[0].find("of the 1st channel's volume"), std::string::npos);

    // One channel: no colocalisation even on its tab.
    VoxelProject* single = Open(Make("tablet1", Raster::R16, 1));
    single->CalculateColoc();
    EXPECT_FALSE(single->GetOctree()->GetCalculateColoc());
}

TEST_F(VoxelProjectServicesTest, TheScreenSaverTurnsHeadClippingOff)
{
    VoxelProject* project = Open(Make("saver", Raster::R16, 1));
    project->Update(0.0f);
    EXPECT_TRUE(project->GetOctree()->GetUseHeadClipping());
    m_core->GetScreenSaver()->SetIsScreenSaverOn(true);
    project->Update(0.0f);
    EXPECT_FALSE(project->GetOctree()->GetUseHeadClipping());
    m_core->GetScreenSaver()->SetIsScreenSaverOn(false);
    project->Update(0.0f);
    EXPECT_TRUE(project->GetOctree()->GetUseHeadClipping());
}

TEST_F(VoxelProjectServicesTest, MenusAreDirtiedAndTheWristMenuFollowsTheChannels)
{
    Menus().SetMenusDirty(false);
    VoxelProject* project = OpenMain(Make("wrist", Raster::RG16, 1));
    EXPECT_TRUE(Menus().GetMenusDirty());
    Menus().SetMenusDirty(false);

    // The tool menu's refresh builds the wrist menu with the check boxes of the two channels.
    Menus().RefreshToolMenu(2);
    SB::GUIElement* panel = Menus().GetWristMenu();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->FindChild("CheckboxList_1"), nullptr);
    EXPECT_EQ(panel->FindChild("Checkbox2"), nullptr);
    EXPECT_EQ(panel->FindChild("Label3"), nullptr);
    ASSERT_NE(panel->FindChild("Checkbox1"), nullptr);
    const auto colour = [&](int channel)
    {
        SB::GUIElement* box = Menus().GetWristMenu()->FindChild("Checkbox" + std::to_string(channel));
        return box != nullptr ? box->GetProxy().GetColor() : glm::vec4(-1.0f);
    };
    EXPECT_EQ(colour(0), glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(colour(1), glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
    // A new channel colour recolours its check box.
    project->SetColorIdForChannel(1, VoxelProject::COLOR_BLUE);
    EXPECT_EQ(colour(1), glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));

    struct Case
    {
        int channels;
        bool attached;
        int boxes; // -1: no panel
    };
    for (const Case& c : {Case{1, false, -1}, Case{4, true, -1}, Case{4, false, 4}, Case{3, false, 3}})
    {
        Menus().BuildWristMenu(c.channels, c.attached);
        SB::GUIElement* built = Menus().GetWristMenu();
        ASSERT_EQ(built != nullptr, c.boxes > 0) << c.channels;
        for (int i = 0; built != nullptr && i < 4; ++i)
            EXPECT_EQ(built->FindChild("Checkbox" + std::to_string(i)) != nullptr, i < c.boxes) << i;
    }

    // Closing the project dirties the menus again.
    m_core->CloseProjects();
    EXPECT_TRUE(Menus().GetMenusDirty());
}

TEST_F(VoxelProjectServicesTest, TheVolumeActionMenuIsRefreshedAfterReceivedAndAutomaticRenderChanges)
{
    VoxelProject* project = OpenMain(Make("action", Raster::R16, 1));
    StateSync::WorldState& world = World();
    Menus().PushState<StartMenuState>();
    Menus().PushState<MainMenuState>();
    Menus().PushState<DenseVoxelActionMenuState>();
    auto* action = static_cast<DenseVoxelActionMenuState*>(Menus().GetTopState());
    // A refresh builds the generated controls anew: a mark on the present ones tells whether
    // they were rebuilt.
    const auto markControls = [&]() { action->GetPanel()->FindChild("RootAutoGeneratedSliders")->m_visible = false; };
    const auto rebuilt = [&]() { return action->GetPanel()->FindChild("RootAutoGeneratedSliders")->m_visible; };
    // Three states: a received render changes the render but refreshes no menu.
    markControls();
    world.SetShaderRenderID(false, 1);
    project->ReceiveSharedProjectSettings();
    EXPECT_EQ(project->GetRenderSchemes()->GetCurrentRenderID(), 1);
    EXPECT_FALSE(rebuilt());
    // Four states with the volume action menu on top: refreshed.
    Menus().PopAll();
    Menus().PushState<StartMenuState>();
    Menus().PushState<MainMenuState>();
    Menus().PushState<HelpMenuState>();
    Menus().PushState<DenseVoxelActionMenuState>();
    ASSERT_TRUE(Menus().IsDepthFour());
    action = static_cast<DenseVoxelActionMenuState*>(Menus().GetTopState());
    markControls();
    world.SetShaderRenderID(false, 0);
    project->ReceiveSharedProjectSettings();
    EXPECT_TRUE(rebuilt());
    markControls();
    project->ReceiveSharedProjectSettings(); // the same render: no refresh
    EXPECT_FALSE(rebuilt());

    // An automatic window refreshes the menu and shares the new values.
    world.SetSection(StateSync::WorldState::SECTION_SHADER_UNIFORMS, std::string());
    project->AutoWindow();
    RunPasses(*project);
    EXPECT_TRUE(rebuilt());
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    EXPECT_EQ(world.GetShaderUniforms(),
              Json::writeString(compact, project->GetRenderSchemes()->GetCurrentRender()->Serialize()));
}

TEST_F(VoxelProjectServicesTest, TheAutomaticCounterRunsOnTheProjectsPoolUntilReset)
{
    VoxelProject* project = Open(Make("counter", Raster::R16, 1));
    EXPECT_TRUE(project->AreClimbersDone());
    project->TiledConvolution(true);
    const std::shared_ptr<AutoCounterDisField> counter = project->GetAutoCounter();
    ASSERT_NE(counter, nullptr);
    EXPECT_GE(counter->GetThreshold(), 0.003921569f);
    EXPECT_EQ(counter->GetTileCount(), 1);
    // A second start while one runs keeps the first.
    project->TiledConvolution(false);
    EXPECT_EQ(project->GetAutoCounter(), counter);
    EXPECT_FALSE(project->AreClimbersDone());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (counter->GetProgress() < 1.0f && std::chrono::steady_clock::now() < deadline)
    {
        project->Update(0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(counter->GetProgress(), 1.0f);
    EXPECT_TRUE(counter->IsFinished());
    project->ResetAutoCounter();
    EXPECT_EQ(project->GetAutoCounter(), nullptr);
    EXPECT_TRUE(project->AreClimbersDone());
}

TEST_F(VoxelProjectServicesTest, MaskStatisticsRowsComeFromTheMaskHistogram)
{
    VoxelProject* project = OpenMain(Make("maskstats", Raster::RG16, 1));
    MVD::Visualization& plot = *project->GetMultivariateDataMap().at(MVD::DATA_SOURCE_MASK_STATISTICS);
    const MVD::DataSet& data = plot.GetData();
    ASSERT_EQ(data.GetColumnCount(), 12u);
    EXPECT_EQ(data.GetName(), "Mask Statistics");
    EXPECT_EQ(data.GetColumns()[2]->GetName(), "Ch. 1 Min Intensity");
    EXPECT_EQ(data.GetColumns()[11]->GetName(), "Ch. 2 Standard Deviation");
    EXPECT_EQ(data.GetTypes(), std::vector<int32_t>(12, MVD::COLUMN_FLOAT));
    EXPECT_EQ(data.GetColumns()[0]->GetValueCount(), 0u);
    EXPECT_EQ(plot.GetBox()->GetModelMatrix(), glm::translate(glm::mat4(1.0f), glm::vec3(-2.5f, 0.0f, 0.5f)));
    // Nothing is queued unless the mask statistics are the plot shown.
    EXPECT_EQ(project->GetCurrentMultivariateDataSource(), MVD::DATA_SOURCE_NONE);
    project->CreateStackForMaskMVD();
    EXPECT_TRUE(project->GetMaskStatisticsQueue().empty());

    // Each histogram voxel stands for the ROI box's 2 x 2 x 2 voxels.
    project->GetROIManager()->SetRoiBB(glm::vec3(0.0f), glm::vec3(2.0f), false);
    std::vector<glm::vec4> histogram(256, glm::vec4(0.0f));
    histogram[10] = glm::vec4(0.5f, 0.0f, 0.0f, 0.0f);
    histogram[20] = glm::vec4(0.5f, 0.25f, 0.0f, 0.0f);
    const int rebuilds = plot.GetRebuildCount();
    project->UpdateMaskMVD(3, histogram);
    EXPECT_EQ(plot.GetRebuildCount(), rebuilds + 1);
    ASSERT_EQ(data.GetRowCount(), 1u);
    const float expected[] = {3.0f, 0.0f, 10.0f, 20.0f, 120.0f, 0.0f, 15.811388f, 20.0f, 20.0f, 40.0f, 0.0f, 20.0f};
    const auto value = [&data](const char* key, size_t column)
    {
        float number = -1.0f;
        EXPECT_TRUE(data.GetColumns()[column]->GetNumber(key, number)) << column;
        return number;
    };
    for (size_t c = 0; c < 12; ++c)
        EXPECT_FLOAT_EQ(value("3", c), expected[c]) << data.GetColumns()[c]->GetName();
    // An empty mask: min 255, max 0, sum and deviation 0; a second row.
    project->UpdateMaskMVD(4, std::vector<glm::vec4>(256, glm::vec4(0.0f)));
    EXPECT_EQ(data.GetRowCount(), 2u);
    EXPECT_EQ(value("4", 2), 255.0f);
    EXPECT_EQ(value("4", 3), 0.0f);
    EXPECT_EQ(value("4", 6), 0.0f);
    // Each row gives the set anew, which maps the first four columns again.
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(0, 1, 2, 3));

    // Coloured by the mask id, the points take the palette colour of ((id - 1) mod 16) + 1
    // and no legend is drawn; another colour column keeps the ramp.
    plot.SetAxisIndex(0, 3);
    plot.Rebuild();
    EXPECT_FALSE(plot.GetUseRamp());
    ASSERT_EQ(plot.GetPoints().size(), 2u);
    EXPECT_EQ(plot.GetPoints()[0].colour, glm::ivec4(glm::ivec3(GetComponentColor(3)), 255));
    EXPECT_EQ(plot.GetPoints()[1].colour, glm::ivec4(glm::ivec3(GetComponentColor(4)), 255));
    // Drawn, each point shows its palette colour.
    {
        GeometryRenderer& geometry = *m_core->GetGeometryRenderer();
        geometry.Clear(false);
        plot.Update();
        const glm::vec3 point = plot.ToWorld(plot.GetPoints()[0].position);
        SB::Camera camera;
        OctreeTest::AimCamera(camera, point + glm::vec3(0.0f, -0.6f, 0.0f), point, 45.0f, Size);
        ClearView();
        geometry.Draw(camera);
        const std::vector<uint8_t> rgba = ReadPicture();
        const size_t centre = (size_t(Size / 2) * Size + size_t(Size / 2)) * 4;
        const glm::vec3 seen(rgba[centre], rgba[centre + 1], rgba[centre + 2]);
        const glm::vec3 palette = GetComponentColor(3);
        EXPECT_GT(seen.r + seen.g + seen.b, 30.0f);
        // The same hue: the channels keep the palette colour's order.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                if (palette[a] > palette[b] + 60.0f)
                {
                    EXPECT_GT(seen[a], seen[b]) << a << " " << b;
                }
        geometry.Clear(false);
    }
    plot.SetAxisIndex(1, 3);
    plot.Rebuild();
    EXPECT_TRUE(plot.GetUseRamp());
    // Hovering or picking a point selects its mask: the id, or its bit in overlapping mode;
    // the hover's end selects none.
    std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock();
    plot.OnPointHoverStart(0, true);
    EXPECT_EQ(renderer->GetSelectedMaskID(), 3);
    plot.OnPointHoverEnd(true);
    EXPECT_EQ(renderer->GetSelectedMaskID(), 0);
    renderer->SetOverlappingMasks(true);
    plot.OnPointHoverStart(1, false);
    plot.OnPointReleased(1);
    EXPECT_EQ(renderer->GetSelectedMaskID(), 1 << 3);

    // Shown in the room, every mask with a counted volume is queued.
    World().SetMVDSource(MVD::DATA_SOURCE_MASK_STATISTICS);
    project->CreateStackForMaskMVD();
    EXPECT_EQ(project->GetMaskStatisticsQueue(), project->GetOctree()->GetMaskedTags());
}

TEST_F(VoxelProjectServicesTest, AStoredAnnotationTableIsPlottedAndSharedOnOpening)
{
    const std::string path = Make("annotated", Raster::R16, 1);
    {
        ProjectIO::Project stored = ProjectIO::OpenProject(path);
        ProjectIO::DBAccessor db = stored.GetDBAccessor();
        std::vector<MVD::ColumnPtr> columns;
        for (const char* name : {"x", "y", "size"})
        {
            columns.push_back(std::make_shared<MVD::FloatColumn>());
            columns.back()->SetName(name);
        }
        MVD::DataSet cells("cells", columns);
        cells.AddRow("a", {"1", "2", "3"});
        cells.AddRow("b", {"4", "5", "6"});
        ASSERT_TRUE(db.SetValue(db.ScopedKey("multivariateData::cells"), cells));
        db.SetValue(db.ScopedKey("mvdName"), std::string("cells"));
        // Columns 7 and -3 do not exist: those axes keep their own index.
        db.SetValue(db.ScopedKey("mvdAxisIndex"), glm::ivec4(2, -3, 7, 0));
        stored.Close();
    }
    {
        VoxelProject* project = Open(path);
        MVD::Visualization& plot = *project->GetMultivariateDataMap().at(MVD::DATA_SOURCE_ANNOTATION);
        EXPECT_EQ(plot.GetData().GetRowCount(), 2u);
        // Stored rows come back keyed by position.
        EXPECT_EQ(plot.GetData().GetValueText("1", 2), "6");
        EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(2, 1, 2, 0));
        EXPECT_EQ(plot.GetRebuildCount(), 1);
        EXPECT_EQ(World().GetMVDSource(), MVD::DATA_SOURCE_ANNOTATION);
        EXPECT_EQ(World().GetMVDAxisIndex(), glm::ivec4(2, 1, 2, 0));
        EXPECT_EQ(World().GetMVDTransform(), glm::translate(glm::mat4(1.0f), glm::vec3(-2.5f, 0.0f, 0.5f)));
        // The points' pick spheres come with the first pointer that looks for objects.
        EXPECT_EQ(m_core->GetObjectScene()->GetLayerSize("MVD"), 0u);
        m_core->GetObjectScene()->GetClosestObject(glm::vec3(0.0f), 0.0f);
        plot.Update();
        EXPECT_EQ(m_core->GetObjectScene()->GetLayerSize("MVD"), 2u);
        // "1" is the largest of every mapped column, "0" the smallest.
        EXPECT_EQ(plot.GetPoints()[1].position, glm::vec3(1.0f, 1.0f, 1.0f));
        EXPECT_EQ(plot.GetPoints()[0].position, glm::vec3(0.0f));
        project->SaveAnnotationMVDAxisIndex();
        m_projects.clear();
        // Teardown tells the peers that no plot is shown and takes the spheres away.
        EXPECT_EQ(World().GetMVDSource(), MVD::DATA_SOURCE_NONE);
        EXPECT_EQ(m_core->GetObjectScene()->GetLayerSize("MVD"), 0u);
    }
    // Without a stored table the peers are told source 0.
    World().SetMVDSource(MVD::DATA_SOURCE_ANNOTATION);
    Open(Make("plain", Raster::R16, 1));
    EXPECT_EQ(World().GetMVDSource(), MVD::DATA_SOURCE_NONE);
}

TEST_F(VoxelProjectServicesTest, ATableImportedThroughTheFacadeShowsWhenTheProjectOpens)
{
    const std::string path = Make("imported", Raster::R16, 1);
    const std::filesystem::path csv = m_root.Path() / "cells.csv";
    LvTest::WriteWholeFile(csv, "x,y,z,kind\n0,0,0,a\n5,1,2,b\n10,2,4,a\n");
    {
        ProjectIO::Project project = ProjectIO::OpenProject(path);
        EXPECT_TRUE(project.ImportMultivariateDataCSV(project.GetCurrentExperiment(), csv.string()));
        EXPECT_EQ(project.GetNumberOfMVDPoints(project.GetCurrentExperiment()), 3);
        project.Close();
    }
    VoxelProject* project = Open(path);
    MVD::Visualization& plot = *project->GetMultivariateDataMap().at(MVD::DATA_SOURCE_ANNOTATION);
    EXPECT_EQ(plot.GetData().GetName(), "cells.csv");
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(0, 1, 2, 3));
    EXPECT_EQ(World().GetMVDSource(), MVD::DATA_SOURCE_ANNOTATION);
    // The final line break adds no row: every point is placed.
    ASSERT_EQ(plot.GetPoints().size(), 3u);
    EXPECT_TRUE(plot.GetPoints()[2].IsPlaced());
    EXPECT_EQ(plot.GetPoints()[1].position, glm::vec3(0.5f));
    // The project's frame update draws the plot of the room's source.
    m_core->GetGeometryRenderer()->Clear(false);
    project->Update(0.0f);
    EXPECT_EQ(m_core->GetGeometryRenderer()->GetSWCSpheres().size(), 3u);
}

TEST(ComponentColorsTest, ThePaletteWrapsEveryIndex)
{
    EXPECT_EQ(GetComponentColor(0), glm::vec3(255.0f));
    EXPECT_EQ(GetComponentColorRGBA8(0), glm::ivec4(255));
    EXPECT_EQ(GetComponentColorRGB8(2), glm::ivec3(0, 159, 255));
    EXPECT_EQ(GetComponentColorRGB8(233), glm::ivec3(0, 159, 255));
    EXPECT_EQ(GetComponentColorRGB8(-1), glm::ivec3(2, 173, 36));
    EXPECT_EQ(GetComponentColorRGB8(230), glm::ivec3(0xbd, 0x75, 0x65));
    EXPECT_EQ(GetComponentColorHex(12), "201a01ff");
    EXPECT_EQ(GetComponentColorHex(1), "ff00b6ff");
    EXPECT_EQ(GetComponentColorRGBA(3), glm::vec4(0x9a, 0x4d, 0x42, 255));
}

TEST_F(VoxelProjectServicesTest, TheColourVoiceRuleNamesTheChannelColoursAndTogglesTheirChannels)
{
    VoxelProject* single = Open(Make("voice1", Raster::R16, 1));
    EXPECT_EQ(single->GetVolumeGrammarRule()->ToRegex(), "(white|green|blue|violet)");
    m_projects.clear();

    VoxelProject* project = Open(Make("voice2", Raster::RG16, 1));
    EXPECT_EQ(project->GetVolumeGrammarRule()->ToRegex(), "(red|green|blue|violet)");
    project->SetColorIdForChannel(1, VoxelProject::COLOR_LIGHT_BLUE);
    EXPECT_EQ(project->GetVolumeGrammarRule()->ToRegex(), "(red|light blue|blue|violet)");
    // Received colours name the channels too.
    World().SetColorMatrix(false, glm::ivec4(VoxelProject::COLOR_YELLOW, VoxelProject::COLOR_LIGHT_BLUE, 5, 6));
    project->ReceiveSharedProjectSettings();
    EXPECT_EQ(project->GetVolumeGrammarRule()->ToRegex(), "(yellow|light blue|blue|violet)");

    // The expression reaches the voice commands: a recognised colour toggles its channel.
    VoiceCmd::VoiceCommandManager* voice = m_core->GetVoiceCommandManager();
    ASSERT_TRUE(voice->HasGrammarRule(VoxelProject::VOICE_COLOR_RULE_ID));
    SB::EventManager* events = m_core->GetEventManager();
    EXPECT_GE(voice->MatchPhrase("light blue", events), 1);
    EXPECT_TRUE(project->GetChannelSwitch(0));
    EXPECT_FALSE(project->GetChannelSwitch(1));
    EXPECT_EQ(project->GetDVR().lock()->GetColorMatrix()[1], glm::vec4(0.0f));
    // A colour of an absent channel changes no visible channel; a phrase that is no colour
    // matches nothing.
    voice->MatchPhrase("violet", events);
    EXPECT_TRUE(project->GetChannelSwitch(0));
    EXPECT_EQ(voice->MatchPhrase("purple", events), 0);
    voice->MatchPhrase("light blue", events);
    EXPECT_TRUE(project->GetChannelSwitch(1));
    // Events of other rules, or without the colour word, are not the volume's.
    project->EventReceiver_OnEvent(VoiceCmd::VoiceCommandEvent{5, {"red", "red"}});
    project->EventReceiver_OnEvent(VoiceCmd::VoiceCommandEvent{VoxelProject::VOICE_COLOR_RULE_ID, {"red"}});
    EXPECT_TRUE(project->GetChannelSwitch(0));
}

TEST_F(VoxelProjectServicesTest, TheAutomaticCounterShowsItsProgressInTheRoom)
{
    VoxelProject* project = Open(Make("counterbar", Raster::R16, 1));
    RoomManager* room = m_core->GetRoom();
    project->TiledConvolution(false);
    const std::shared_ptr<AutoCounterDisField> counter = project->GetAutoCounter();
    ASSERT_NE(counter, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!counter->IsFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Finished before the first frame saw it: no bar opens.
    project->Update(0.0f);
    EXPECT_FALSE(room->HasProgressBar());
    // A bar shown while counting closes once the count is complete.
    room->OpenProgressBar("Auto Counting");
    project->Update(0.0f);
    EXPECT_FALSE(room->HasProgressBar());
}
