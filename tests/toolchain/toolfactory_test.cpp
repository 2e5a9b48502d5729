// The tool list: a fixture list read into both sets, the selectable list, lookups and scene
// initialisation, typed parameters, a damaged file, and the component registry's table.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "sbframework/sblog.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/defaulttoolscene.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolchainclassregistry.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/toolfactory/toolfactory.h"
#include "toolchain/toolfactory/toolparameter.h"

namespace
{

// Log lines written while a test runs.
std::vector<std::string> g_log;
// Formats one log line into a fixed buffer. vsnprintf terminates it and cuts a longer line at 1023
// characters, so text beyond that cannot be found by Logged.
void Capture(const char* format, va_list args)
{
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    g_log.push_back(line);
}

class LogCapture
{
public:
    // The exchange installs Capture and hands back the function it replaces in one step. Clearing
    // the log keeps lines from an earlier test from satisfying a later check.
    LogCapture() : m_previous(LoggingFunc.exchange(&Capture)) { g_log.clear(); }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
    ~LogCapture() { LoggingFunc = m_previous; }

private:
    LoggingFuncPtr m_previous;
};

bool Logged(const std::string& part)
{
    return std::any_of(g_log.begin(), g_log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Eight tool elements but seven names, since "b" comes twice. The rest are cases for the reader: a
// class that does not exist, a component nested in a group, "Queue" with a capital, a hexadecimal
// and a non-numeric order.
const char* const FIXTURE = R"(<tools>
  <tool name="b" displayName="Bee" icon="b.pvr" voiceCmd="bee" order="5">
    <description text="The first b."/>
    <component class="DefaultToolDevices" inputmode="Queue" priority="3"/>
  </tool>
  <tool name="a" displayName="Ay" order="1">
    <description text="A tool."/>
    <component class="DefaultToolScene" inputmode="queue" priority="0x10">
      <handlePrimary>
        <parameter name="viveModel" type="string" value="vive.bdae"/>
        <parameter name="scale" type="double" value="2.5"/>
      </handlePrimary>
    </component>
    <component class="DefaultToolDevices" priority="-2"/>
    <component class="NoSuchClass" inputmode="queue"/>
    <group><component class="RadialMenuComponent"/></group>
  </tool>
  <tool name="c" order="5"/>
  <tool name="ToolSelector" order="0"/>
  <tool name="hex" order="0x10"/>
  <tool name="letters" order="abc"/>
  <tool name="capital"><component class="DefaultToolDevices" inputmode="Queue"/></tool>
  <tool name="b" displayName="Bee again" order="5">
    <description text="The second b."/>
  </tool>
</tools>)";

TEST(ToolFactory, ReadsBothSetsFromTheFixtureList)
{
    auto toolchain = std::make_shared<Toolchain>();
    ToolFactory factory(nullptr);
    // The last argument picks the set: true fills the remote maps and false the local ones. Either
    // call makes a tool for the right and one for the left hand.
    factory.ReadToolList(FIXTURE, toolchain, true);
    factory.ReadToolList(FIXTURE, toolchain, false);
    for (const ToolMap* map : {&factory.m_rightTools, &factory.m_leftTools, &factory.m_remoteRightTools,
                               &factory.m_remoteLeftTools})
        EXPECT_EQ(map->size(), 7u) << "one tool per name and hand";
    const std::shared_ptr<ToolchainTool> right = FindToolInMap(factory.m_rightTools, "a");
    // FindTool takes no hand; it looks in the left hand's map, as the checks on m_isRightHand
    // below show.
    const std::shared_ptr<ToolchainTool> left = factory.FindTool("a");
    ASSERT_NE(right, nullptr);
    ASSERT_NE(left, nullptr);
    EXPECT_NE(right, left) << "each hand has its own tool";
    EXPECT_TRUE(right->m_isRightHand);
    EXPECT_FALSE(left->m_isRightHand);
    EXPECT_EQ(right->GetToolchain(), toolchain);
    EXPECT_EQ(right->GetOrder(), 1);
    EXPECT_EQ(right->GetDescription(), "A tool.");
    EXPECT_NE(right->GetComponent<DefaultToolDevices>(), left->GetComponent<DefaultToolDevices>());

    // Input modes and priorities: exactly "queue" queues; "0x10" is 16.
    const DefaultToolScene* scene = right->GetComponent<DefaultToolScene>();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->m_inputMode, ToolComponent::IM_QUEUE);
    EXPECT_EQ(scene->m_priority, 16);
    EXPECT_EQ(right->GetComponent<DefaultToolDevices>()->m_inputMode, ToolComponent::IM_ALWAYS);
    EXPECT_EQ(right->GetComponent<DefaultToolDevices>()->m_priority, -2);
    EXPECT_EQ(right->GetComponent<RadialMenuComponent>(), nullptr) << "only direct component children";
    // Tool "a" has three direct component children. NoSuchClass creates nothing and the one in the
    // group is not read, which leaves the scene and the devices.
    EXPECT_EQ(right->GetDispatchList().size(), 2u) << "the unknown class is skipped";
    EXPECT_EQ(scene->GetModel().paths[DefaultToolScene::MODEL_VIVE], "vive.bdae");

    EXPECT_EQ(FindToolInMap(factory.m_rightTools, "capital")->GetComponent<DefaultToolDevices>()->m_inputMode,
              ToolComponent::IM_ALWAYS)
        << "\"Queue\" is not \"queue\"";
    // The later "b" replaced the earlier one.
    const std::shared_ptr<ToolchainTool> b = FindToolInMap(factory.m_rightTools, "b");
    EXPECT_EQ(b->GetDisplayName(), "Bee again");
    // Replacing is not merging: the second "b" has no component element, so the devices of the
    // first are gone with it.
    EXPECT_EQ(b->GetComponent<DefaultToolDevices>(), nullptr);
    EXPECT_EQ(FindToolInMap(factory.m_rightTools, "hex")->GetOrder(), 16);
    EXPECT_EQ(FindToolInMap(factory.m_rightTools, "letters")->GetOrder(), 0);
    EXPECT_EQ(FindToolInMap(factory.m_rightTools, "nothere"), nullptr);
    EXPECT_EQ(factory.GetRemoteTool("nothere", true), nullptr);
    // Indexing a standard map with a missing key would insert an empty entry, so the lookups have
    // to search instead.
    EXPECT_EQ(factory.m_rightTools.count("nothere"), 0u) << "a lookup adds nothing";
}

TEST(ToolFactory, SelectableToolsAndSceneInitialisation)
{
    auto toolchain = std::make_shared<Toolchain>();
    ToolFactory factory(nullptr);
    factory.ReadToolList(R"(<tools><tool name="b" order="5"/><tool name="a" order="1"/><tool name="c" order="5"/>
        <tool name="ToolSelector"/><tool name="s"><component class="DefaultToolScene"/></tool></tools>)",
                         toolchain, false);
    std::vector<std::string> names;
    for (const SelectableTool& tool : ToolFactory::GetSelectableTools(factory.m_rightTools))
        names.push_back(tool.name + ":" + std::to_string(tool.order));
    // Ascending by order, with ToolSelector left out. "s" has no order attribute and counts as 0,
    // so it comes first although it stands last in the list; "b" and "c" share 5 and come out in
    // that sequence.
    EXPECT_EQ(names, (std::vector<std::string>{"s:0", "a:1", "b:5", "c:5"}));

    // FindTool is checked first, because GetTool on the next line initialises the scene and clears
    // the flag.
    EXPECT_TRUE(factory.FindTool("s")->m_scenePending) << "FindTool never initialises";
    EXPECT_FALSE(factory.GetTool("s")->m_scenePending);
    factory.ReadToolList("<tools><tool name=\"s\"><component class=\"DefaultToolScene\"/></tool></tools>", toolchain,
                         true);
    EXPECT_FALSE(factory.GetRemoteTool("s", false)->m_scenePending) << "remote scenes are ready at once";
    // "a" exists only in the local set: the remote list read here has just "s", and a remote
    // lookup does not fall back to local tools.
    EXPECT_TRUE(factory.GetRemoteTool("a", false) == nullptr);
}

TEST(ToolFactory, ADamagedListIsUsedAsFarAsItParsedWithAWarning)
{
    LogCapture log;
    auto toolchain = std::make_shared<Toolchain>();
    ToolFactory factory(nullptr);
    // The text breaks off inside a component tag. "kept" was complete before that point, so it
    // must survive the parse error.
    factory.ReadToolList("<tools><tool name=\"kept\"/><tool name=\"broken\" order=\"1\"><component", toolchain,
                         false);
    EXPECT_NE(factory.FindTool("kept"), nullptr);
    EXPECT_TRUE(Logged("Toolchain.xml")) << "the warning names the file";
    EXPECT_TRUE(Logged("offset")) << "and the offset";
}

TEST(ToolParameterList, TypesDefaultsAndTheNullParameter)
{
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<c>
        <parameter name="i" type="int" value="42"/>
        <parameter name="empty" type="int" value=""/>
        <parameter name="f" type="float" value="0.25"/>
        <parameter name="s" type="string" value="  text "/>
        <parameter name="v3" type="vec3" value="1 2 3"/>
        <parameter name="q" type="quat" value="1 0 0 0"/>
        <parameter name="m" type="mat4" value="2 0 0 0 0 2 0 0 0 0 2 0 1 2 3 1"/>
        <parameter name="d" type="double" value="2.5"/>
        <parameter name="i" type="int" value="7"/>
        <parameter name="cap" type="Int" value="7"/>
        <group><parameter name="nested" type="int" value="1"/></group>
    </c>)"));
    const ToolParameterList list(document.child("c"));
    // Eleven parameter elements give seven entries: the two named "i" collapse into one, and "d",
    // "cap" and "nested" are dropped for an unknown type, a capital in the type, and not being a
    // direct child.
    EXPECT_EQ(list.Size(), 7u);
    EXPECT_EQ(list.Get("i").GetInt(), 7) << "a later element replaces an earlier one";
    EXPECT_EQ(list.Get("empty").GetInt(), 0);
    EXPECT_FLOAT_EQ(list.Get("f").GetFloat(), 0.25f);
    EXPECT_EQ(list.Get("s").GetString(), "  text ");
    EXPECT_EQ(list.Get("v3").GetValue<glm::vec3>(), glm::vec3(1.0f, 2.0f, 3.0f));
    // The quaternion text is read with w first, so "1 0 0 0" is the identity rotation.
    EXPECT_EQ(list.Get("q").GetValue<glm::quat>(), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    // The sixteen numbers fill the matrix column by column, so the last four are column 3, the
    // translation.
    EXPECT_EQ(list.Get("m").GetValue<glm::mat4>()[3], glm::vec4(1.0f, 2.0f, 3.0f, 1.0f));
    EXPECT_EQ(list.Get("m").GetType(), "mat4");
    for (const char* absent : {"d", "cap", "nested", "missing"})
    {
        EXPECT_FALSE(list.Has(absent)) << absent;
        EXPECT_TRUE(list.Get(absent).IsNull()) << absent;
    }
    EXPECT_FALSE(list.Get("i").IsNull());
    // Reads of the null parameter, or of another type, give the zero value.
    EXPECT_EQ(list.Get("missing").GetString(), "");
    EXPECT_EQ(list.Get("missing").GetValue<glm::mat4>(), glm::mat4(0.0f));
    EXPECT_EQ(list.Get("f").GetInt(), 0);
}

TEST(ToolchainClassRegistry, NamesAreASubsequenceOfTheTableAndCreateByExactName)
{
    const std::vector<std::string>& table = ToolchainClassNames();
    ASSERT_EQ(table.size(), 71u);
    EXPECT_EQ(table.front(), "DefaultToolScene");
    EXPECT_EQ(table.back(), "MovementComponent");
    const std::vector<std::string> registered = RegisteredToolchainClasses();
    // One pass over both lists: the position only moves forward, past the entry just matched. A
    // registered name that is missing from the table, repeated or out of order runs the position
    // to the end and fails the ASSERT.
    size_t at = 0;
    for (const std::string& name : registered)
    {
        while (at < table.size() && table[at] != name)
            ++at;
        ASSERT_LT(at, table.size()) << name << " is out of the table's order";
        ++at;
    }
    for (const char* built : {"DefaultToolScene", "DefaultToolDevices", "RadialMenuComponent"})
        EXPECT_NE(std::find(registered.begin(), registered.end(), built), registered.end()) << built;

    ToolchainTool tool(nullptr, "tool");
    for (const char* refused : {"defaulttoolscene", " DefaultToolScene", "", "DefaultToolScene "})
        EXPECT_EQ(CreateToolchainComponent(&tool, refused), nullptr) << "'" << refused << "'";
    EXPECT_EQ(CreateToolchainComponent(nullptr, "DefaultToolScene"), nullptr);
    ToolComponent* first = CreateToolchainComponent(&tool, "DefaultToolDevices");
    ToolComponent* second = CreateToolchainComponent(&tool, "DefaultToolDevices");
    // Only the addresses are compared. The first component was destroyed when the second took its
    // role, so the pointer must not be followed.
    EXPECT_NE(first, second);
    EXPECT_EQ(tool.GetComponent<DefaultToolDevices>(), second) << "the second replaces the first";
}

} // namespace
