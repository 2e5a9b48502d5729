// The GUI XML loader on a real GL context (the loader builds programs and materials): the
// attributes of each element class, proxies and colours, colour variables and their
// reloading, and the errors it logs, checked against panels written into a temp folder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/doubleslider.h"
#include "sbframework/sbgui/guiactor.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/radiobutton.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/sbgui/slider.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/sbmaterial.h"
#include "testsupport.h"
#include "textfixture.h"

namespace
{

using namespace SB;

// Fixture for the loader tests. The loader is one shared instance that outlives each test, so
// SetUp and TearDown both load the colour variables from "Menus/", and no test starts with the
// colour folder another one chose. In between, a test writes XML into a temp folder registered as
// a resource folder, has LoadDOC build the element tree from it, and then finds elements by name
// to check their type, fields, anchors, proxy or the log.
class GUILoaderTest : public LvTest::TextEngineTest
{
protected:
    void SetUp() override
    {
        TextEngineTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be tested
        // again here before the loader is touched.
        if (IsSkipped())
            return;
        AddResourceFolder(m_folder.Path());
        // Panels are named relative to the loader's folder: "Menus/../LoaderTest/x.xml".
        for (const char* folder : {"LoaderTest", "Menus", "LoaderColours"})
            std::filesystem::create_directories(m_folder / folder);
        Loader().LoadColorVariables("Menus/");
    }
    void TearDown() override
    {
        // Runs before the base teardown and while m_folder still exists. It moves the shared
        // loader off "LoaderColours/", which some tests select.
        if (!IsSkipped())
            Loader().LoadColorVariables("Menus/");
        TextEngineTest::TearDown();
    }
    static GUILoader& Loader() { return GUILoader::GetInstance(); }

    // Writes a panel under the test folder (as "LoaderTest/<name>") and loads it.
    std::unique_ptr<GUIElement> Load(const std::string& name, const std::string& xml)
    {
        // The file has to be on disk before LoadDOC is called, because the loader is given only a
        // name and not the text.
        LvTest::WriteWholeFile(m_folder / "LoaderTest" / name, xml);
        // The caller owns the tree LoadDOC returns. A failed load gives null, which the unique_ptr
        // simply holds, so tests can compare the result with nullptr.
        return std::unique_ptr<GUIElement>(Loader().LoadDOC("../LoaderTest/" + name));
    }
    // A panel whose body holds the given elements.
    std::unique_ptr<GUIElement> LoadBody(const std::string& name, const std::string& elements)
    {
        return Load(name, "<?xml version=\"1.0\"?><body name=\"root\">" + elements + "</body>");
    }

    // A member rather than a local, so that the folder lasts from SetUp through the test body to
    // the end of TearDown.
    LvTest::TempDir m_folder;
};

TEST_F(GUILoaderTest, BodyWithoutClassIsAPlainElementFillingTheView)
{
    std::unique_ptr<GUIElement> root = LoadBody("plain.xml", "");
    ASSERT_NE(root, nullptr);
    // typeid compares the exact dynamic type; a dynamic_cast would also accept any class derived
    // from GUIElement.
    EXPECT_EQ(typeid(*root), typeid(GUIElement));
    // With no position child the body gets four anchors in this order, each an absolute 0, which
    // pins every edge to the matching edge of the view.
    const int32_t kinds[] = {AK_TOP, AK_LEFT, AK_RIGHT, AK_BOTTOM};
    ASSERT_EQ(root->GetAnchors().size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(root->GetAnchors()[i].kind, kinds[i]);
        EXPECT_EQ(root->GetAnchors()[i].unit, AU_ABS);
        EXPECT_EQ(root->GetAnchors()[i].value, 0.0f);
    }
}

TEST_F(GUILoaderTest, PositionAttributesBecomeAnchorsInOrder)
{
    // The part before the dot picks the anchor kind and the suffix its unit. Two cases are
    // special: constAspect comes out as AU_ABS although ".rel" is written, and the unknown "foo"
    // is kept as an AK_NONE anchor with its value 3 instead of being dropped. Numbers are stored
    // as written, so left.rel="10" stays 10.
    std::unique_ptr<GUIElement> root = LoadBody(
        "anchors.xml", R"(<element name="e"><position left.rel="10" width.pt="20" constAspect.rel="1" foo="3"/></element>)");
    ASSERT_NE(root, nullptr);
    GUIElement* e = root->FindChild("e");
    ASSERT_NE(e, nullptr);
    const GUIAnchor expected[] = {
        {AK_LEFT, AU_REL, 10.0f}, {AK_WIDTH, AU_PT, 20.0f}, {AK_CONST_ASPECT, AU_ABS, 1.0f}, {AK_NONE, AU_ABS, 3.0f}};
    ASSERT_EQ(e->GetAnchors().size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(e->GetAnchors()[i].kind, expected[i].kind) << i;
        EXPECT_EQ(e->GetAnchors()[i].unit, expected[i].unit) << i;
        EXPECT_EQ(e->GetAnchors()[i].value, expected[i].value) << i;
    }
}

TEST_F(GUILoaderTest, ClassAttributesAsTable)
{
    // One panel holds every case. Several elements leave attributes out on purpose, so that the
    // defaults are checked beside the values that were given.
    std::unique_ptr<GUIElement> root = LoadBody("classes.xml", R"(
      <element name="t1" class="Timeline" seconds="2.5"><proxy shader="GUIQuad"/><position width.abs="4" width.pt="9"/></element>
      <element name="t2" class="Timeline"><proxy shader="GUIQuad"/></element>
      <element name="l1" class="Label" align0="LEFT" align1="TOP" font="Outlined" text="hi"/>
      <element name="l2" class="Label" align1="TOP"/>
      <element name="l3" class="Label" align0="left"/>
      <element name="d" class="DoubleSlider" min="1" max="9" maxDecrement="2"><proxy shader="GUIQuad"/></element>
      <element name="s" class="Slider"><proxy shader="GUIQuad"/></element>
      <element name="r" class="RadioButton" actor="SlidingButton" action="pick"><proxy shader="GUIQuad"/></element>
      <element name="w1" class="ScrollWindow" direction="diagonal" internalLengthPt="300"><proxy shader="GUIQuad"/></element>
      <element name="w2" class="ScrollWindow" direction="horizontal"><proxy shader="GUIQuad"/></element>
      <element name="u" class="Unknown" actor="NoSuchActor"/>
      <element name="b" class="Button" actor="SlidingButton" action="go" argument="7"><proxy shader="GUIQuad"/></element>
      <element name="g" class="Draggable" action="drag" argument="ignored"><proxy shader="GUIQuad"/></element>
      <element name="c" class="CheckBox" checked="true"><proxy shader="GUICheckBox"/></element>
    )");
    ASSERT_NE(root, nullptr);
    // Two width anchors: the first one's value is the width.
    auto* t1 = dynamic_cast<Timeline*>(root->FindChild("t1"));
    ASSERT_NE(t1, nullptr);
    // Seconds in the XML become whole milliseconds: 2.5 gives 2500. Without the attribute, t2 gets
    // 10000, which is ten seconds.
    EXPECT_EQ(t1->GetDuration(), 2500);
    EXPECT_EQ(t1->GetWidth(), 4.0f);
    auto* t2 = dynamic_cast<Timeline*>(root->FindChild("t2"));
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(t2->GetDuration(), 10000);
    EXPECT_LT(t2->GetWidth(), 0.0f); // no width anchor: no ticks
    EXPECT_TRUE(t2->GetChildren().empty());

    auto* l1 = dynamic_cast<Label*>(root->FindChild("l1"));
    auto* l2 = dynamic_cast<Label*>(root->FindChild("l2"));
    auto* l3 = dynamic_cast<Label*>(root->FindChild("l3"));
    ASSERT_TRUE(l1 && l2 && l3);
    // The alignment is checked as a raw number. LEFT with TOP gives 9, TOP alone gives 19, and
    // lower-case "left" alone gives 18.
    EXPECT_EQ(l1->m_alignment, 9);
    EXPECT_EQ(l2->m_alignment, 19);
    EXPECT_EQ(l3->m_alignment, 18);
    EXPECT_EQ(l1->m_fontStyle, 1);
    EXPECT_EQ(l1->m_text, "hi");
    EXPECT_TRUE(l1->m_utf8);

    auto* d = dynamic_cast<DoubleSlider*>(root->FindChild("d"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_minimum, 1.0f);
    EXPECT_EQ(d->m_maximum, 9.0f);
    // Only maxDecrement is written in the XML. The three steps left out must each read -1, which
    // shows that the four are read separately.
    EXPECT_EQ(d->m_minIncrement, -1.0f);
    EXPECT_EQ(d->m_minDecrement, -1.0f);
    EXPECT_EQ(d->m_maxIncrement, -1.0f);
    EXPECT_EQ(d->m_maxDecrement, 2.0f);
    auto* s = dynamic_cast<Slider*>(root->FindChild("s"));
    ASSERT_NE(s, nullptr);
    // A slider without attributes gets an empty range, 0 to 0, while its missing increment reads
    // -1 and not 0.
    EXPECT_EQ(s->m_minimum, 0.0f);
    EXPECT_EQ(s->m_maximum, 0.0f);
    EXPECT_EQ(s->m_increment, -1.0f);

    auto* r = dynamic_cast<RadioButton*>(root->FindChild("r"));
    ASSERT_NE(r, nullptr);
    // The XML names SlidingButton, yet a radio button keeps the default actor. The Button "b"
    // below names the same actor and does get it.
    EXPECT_EQ(typeid(*r->GetActor()), typeid(DefaultGUIActor));
    EXPECT_EQ(r->m_action, "pick");

    auto* w1 = dynamic_cast<ScrollWindow*>(root->FindChild("w1"));
    auto* w2 = dynamic_cast<ScrollWindow*>(root->FindChild("w2"));
    ASSERT_TRUE(w1 && w2);
    // "diagonal" is not a known direction and falls back to the vertical axis; "horizontal"
    // selects X.
    EXPECT_EQ(w1->GetAxis(), ScrollWindow::AXIS_Y);
    EXPECT_EQ(w1->GetInternalLength(), 300.0f);
    EXPECT_EQ(w2->GetAxis(), ScrollWindow::AXIS_X);

    GUIElement* u = root->FindChild("u");
    ASSERT_NE(u, nullptr);
    // Neither an unknown class nor an unknown actor name fails the load: the element becomes a
    // plain GUIElement with the default actor.
    EXPECT_EQ(typeid(*u), typeid(GUIElement));
    EXPECT_EQ(typeid(*u->GetActor()), typeid(DefaultGUIActor));

    auto* b = dynamic_cast<Button*>(root->FindChild("b"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(typeid(*b->GetActor()), typeid(SlidingButton));
    EXPECT_EQ(b->GetAction(), "go");
    EXPECT_EQ(b->GetArgument(), "7");
    EXPECT_NE(b->GetProxy().GetMaterialInstance(), nullptr);
    EXPECT_NE(b->m_transformIndex, -1);
    EXPECT_NE(b->m_focusIndex, -1);

    // The Draggable class is also reached through a Button pointer. Its action is read, but its
    // argument attribute is not, so GetArgument stays empty.
    auto* g = dynamic_cast<Button*>(root->FindChild("g"));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetAction(), "drag");
    EXPECT_TRUE(g->GetArgument().empty());

    auto* c = dynamic_cast<CheckBox*>(root->FindChild("c"));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->IsChecked());
    const auto& instance = c->GetProxy().GetMaterialInstance();
    // The checked state must also reach the material: the slot of u_checked indexes the instance's
    // own values, where checked="true" is stored as 1.0.
    const Parameter* checked = instance->m_material->GetParameter("u_checked");
    ASSERT_NE(checked, nullptr);
    float value = 0.0f;
    // Copying the bytes reads the slot as a float without casting the pointer to another type.
    std::memcpy(&value, &instance->m_values[checked->GetSlot()], sizeof(float));
    EXPECT_EQ(value, 1.0f);
}

TEST_F(GUILoaderTest, ProxyColoursAndTextures)
{
    LvTest::ScopedDialogRecorder dialogs; // the texture file need not exist
    LvTest::WriteWholeFile(m_folder / "LoaderColours" / "_ColorVariables.xml",
                           R"(<colors><color name="LoaderTestColour" value="0, 128, 255, 255"/></colors>)");
    // Must come before LoadBody, since "$" references are looked up while the panel is parsed.
    Loader().LoadColorVariables("LoaderColours/");
    std::unique_ptr<GUIElement> root = LoadBody("colours.xml", R"(
      <element name="half" class="Static"><proxy shader="GUIQuad" color="255,0,0,128"/></element>
      <element name="wrap" class="Static"><proxy shader="GUIQuad" color="256,0,0,255"/></element>
      <element name="var" class="Static"><proxy shader="GUIQuad" color="$LoaderTestColour"/></element>
      <element name="three" class="Static"><proxy shader="GUIQuad" color="1,2,3"/></element>
      <element name="tex" class="Static"><proxy shader="GUIQuad" texture0="" texture1="nothing.pvr"/></element>
      <element name="plain"><proxy shader="GUIQuad" color="1,2,3,4"/></element>
    )");
    ASSERT_NE(root, nullptr);
    const glm::vec4 half = root->FindChild("half")->GetProxy().GetColor();
    EXPECT_FLOAT_EQ(half.r, 1.0f);
    EXPECT_FLOAT_EQ(half.g, 0.0f);
    EXPECT_NEAR(half.a, 128.0f / 255.0f, 1e-6f); // alpha is not linearised
    // Channels wrap like a byte: 256 becomes 0. Clamping would have given 1.0.
    EXPECT_FLOAT_EQ(root->FindChild("wrap")->GetProxy().GetColor().r, 0.0f);
    const glm::vec4 var = root->FindChild("var")->GetProxy().GetColor();
    EXPECT_FLOAT_EQ(var.r, 0.0f);
    // Colour channels are divided by 255 and then raised to 2.2, so 128 gives about 0.502 and then
    // about 0.22.
    EXPECT_NEAR(var.g, std::pow(128.0f / 255.0f, 2.2f), 1e-6f);
    EXPECT_FLOAT_EQ(var.b, 1.0f);
    EXPECT_FLOAT_EQ(var.a, 1.0f);
    // Three numbers are not a colour, so the attribute has no effect and the proxy keeps its
    // default.
    EXPECT_EQ(root->FindChild("three")->GetProxy().GetColor(), glm::vec4(1.0f)); // unchanged white
    const auto& tex = root->FindChild("tex")->GetProxy().GetMaterialInstance();
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->m_textures.size(), 1u);
    // A plain element does not use its proxy child: it draws nothing of its own.
    GUIElement* plain = root->FindChild("plain");
    EXPECT_EQ(plain->GetProxy().GetMesh(), nullptr);
    EXPECT_EQ(plain->GetProxy().GetMaterialInstance(), nullptr);
}

TEST_F(GUILoaderTest, ErrorsAreLoggedAsWritten)
{
    LvTest::ScopedLogCapture log;
    EXPECT_EQ(Loader().LoadDOC("../LoaderTest/nope.xml"), nullptr);
    EXPECT_NE(log.Text().find("Missing file: ../LoaderTest/nope.xml"), std::string::npos) << log.Text();
    // Only the text up to "line:" is compared, so the number after it may change freely.
    EXPECT_NE(log.Text().find("File:guiloader.cpp\nline:"), std::string::npos) << log.Text();
    // Clearing between steps makes each search match only messages logged by its own step.
    log.Clear();
    // This document is well formed, but its root is not a body element, so nothing is built.
    EXPECT_EQ(Load("nobody.xml", "<?xml version=\"1.0\"?><panel/>"), nullptr);
    EXPECT_NE(log.Text().find("No root node in document!"), std::string::npos) << log.Text();
    log.Clear();
    std::unique_ptr<GUIElement> root =
        LoadBody("unknown.xml", R"(<element name="x" class="Static"><proxy shader="GUIQuad" color="$NoSuchColour"/></element>)");
    ASSERT_NE(root, nullptr);
    EXPECT_NE(log.Text().find("Unknown color variable NoSuchColour found while parsing GUI XML."), std::string::npos)
        << log.Text();
    // An unknown "$" name leaves the proxy white and the panel still loads, whereas
    // GetColorVariable returns all zeros for the same name.
    EXPECT_EQ(root->FindChild("x")->GetProxy().GetColor(), glm::vec4(1.0f));
    log.Clear();
    EXPECT_EQ(Loader().GetColorVariable("NoSuchColour"), glm::vec4(0.0f));
    EXPECT_NE(log.Text().find("Unknown color variable NoSuchColour requested."), std::string::npos) << log.Text();
    // A document cut short still gives what was parsed before the error.
    std::unique_ptr<GUIElement> cut = Load("cut.xml", R"(<body name="cut"><element name="first"/><element name="second")");
    ASSERT_NE(cut, nullptr);
    EXPECT_NE(cut->FindChild("first"), nullptr);
}

TEST_F(GUILoaderTest, ColourVariablesReloadAndSkipWhatIsNotFourNumbers)
{
    // The first child is read although its tag is not "color", while the later "other" element is
    // passed over. Spaces around the numbers in Sky are accepted.
    LvTest::WriteWholeFile(m_folder / "LoaderColours" / "_ColorVariables.xml", R"(<colors>
      <first name="Sky" value=" 0, 128 , 255,255 "/>
      <color name="Broken" value="12, red, 3, 4"/>
      <color name="Short" value="1, 2, 3"/>
      <color name="Later" value="255, 255, 255, 0"/>
      <other name="Ignored" value="1, 1, 1, 1"/>
    </colors>)");
    // Capturing starts before the load, because Broken and Short are reported while the file is
    // read.
    LvTest::ScopedLogCapture log;
    Loader().LoadColorVariables("LoaderColours/");
    const glm::vec4 sky = Loader().GetColorVariable("Sky");
    // GetColorVariable returns the plain fraction, 128 / 255 or about 0.502; the 2.2 power seen on
    // proxy colours is not applied here.
    EXPECT_NEAR(sky.g, 128.0f / 255.0f, 1e-6f);
    EXPECT_FLOAT_EQ(sky.b, 1.0f);
    // Later stands after two bad entries, so a bad entry is skipped without ending the read.
    EXPECT_EQ(Loader().GetColorVariable("Later"), glm::vec4(1.0f, 1.0f, 1.0f, 0.0f));
    EXPECT_NE(log.Text().find("Broken"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("Short"), std::string::npos) << log.Text();
    log.Clear();
    EXPECT_EQ(Loader().GetColorVariable("Broken"), glm::vec4(0.0f));
    // Had this entry been stored, each channel would be 1 / 255 and not 0.
    EXPECT_EQ(Loader().GetColorVariable("Ignored"), glm::vec4(0.0f));

    // Removed from the file: unknown to GetColorVariable, but "$" references keep its text.
    LvTest::WriteWholeFile(m_folder / "LoaderColours" / "_ColorVariables.xml",
                           R"(<colors><color name="Later" value="0, 0, 0, 255"/></colors>)");
    // Takes no folder: it reads again from the one last given to LoadColorVariables, here
    // "LoaderColours/".
    Loader().ReloadColorVariables();
    log.Clear();
    EXPECT_EQ(Loader().GetColorVariable("Sky"), glm::vec4(0.0f));
    EXPECT_NE(log.Text().find("Unknown color variable Sky requested."), std::string::npos);
    std::unique_ptr<GUIElement> root =
        LoadBody("stale.xml", R"(<element name="x" class="Static"><proxy shader="GUIQuad" color="$Sky"/></element>)");
    ASSERT_NE(root, nullptr);
    EXPECT_FLOAT_EQ(root->FindChild("x")->GetProxy().GetColor().b, 1.0f);
}

} // namespace
