#include "configsettings/variableconfigurations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbfilesystem/diskfile.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "scopedenv.h"
#include "testsupport.h"
#include "watchdog.h"

using SB::FileHandle;

namespace
{

FileHandle TextFile(const std::string& text)
{
    return FileHandle(new MemoryFileCopy(text.data(), text.size()), "test.xml");
}

std::string Saved(VariableConfigurations& store)
{
    FileHandle out(new MemoryFileAppenable(), "out.xml");
    EXPECT_TRUE(store.SaveToFile(out));
    return std::string(static_cast<const char*>(out.GetPointerConst()), out.GetSize());
}

} // namespace

TEST(VariableConfigurations, NamesHashWithXxh32AndTheFixedSeed)
{
    EXPECT_EQ(VariableConfigurations::HashName("abc"), 0x0BE6FF06u);
    EXPECT_NE(VariableConfigurations::HashName("grabMove"), VariableConfigurations::HashName("GrabMove"));
    EXPECT_EQ(VariableConfigurations::HashName(""), VariableConfigurations::HashName(nullptr));
}

TEST(VariableConfigurations, SavesByTypeThenKeyWithEveryValueForm)
{
    VariableConfigurations store;
    // Stored out of order: the file is ordered by type, then by key.
    store.SetStringVariable("avatarName", std::string("A & \"B\" <c>"));
    store.SetMat4Variable("m4", glm::mat4(1.0f));
    store.SetMat3Variable("m3", glm::mat3(2.0f));
    store.SetQuatVariable("q", glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    store.SetVec4Variable("v4", glm::vec4(1, 2, 3, 4));
    store.SetVec3Variable("v3", glm::vec3(1.0f, 0.5f, -2.0f));
    store.SetVec2Variable("podiumOffset", glm::vec2(0.25f, 0.0f));
    store.SetFloatVariable("same", 1.5f);
    store.SetIntVariable("same", -17); // one name, two variables
    store.SetBoolVariable("grabMove", true);
    store.SetBoolVariable("GrabMove", false);

    // The order of the two bools follows their keys.
    const bool grabFirst = VariableConfigurations::HashName("grabMove") < VariableConfigurations::HashName("GrabMove");
    const std::string lower = "\t<bool name=\"grabMove\" value=\"True\" />\n";
    const std::string upper = "\t<bool name=\"GrabMove\" value=\"False\" />\n";
    const std::string expected =
        "<?xml version=\"1.0\"?>\n"
        "<config>\n" +
        (grabFirst ? lower + upper : upper + lower) +
        "\t<int name=\"same\" value=\"-17\" />\n"
        "\t<float name=\"same\" value=\"1.500000\" />\n"
        "\t<vec2 name=\"podiumOffset\" value=\"0.250000 0.000000\" />\n"
        "\t<vec3 name=\"v3\" value=\"1.000000 0.500000 -2.000000\" />\n"
        "\t<vec4 name=\"v4\" value=\"1.000000 2.000000 3.000000 4.000000\" />\n"
        "\t<quat name=\"q\" value=\"1.000000 0.000000 0.000000 0.000000\" />\n"
        "\t<mat3 name=\"m3\" value=\"2.000000 0.000000 0.000000 0.000000 2.000000 0.000000 0.000000 0.000000 "
        "2.000000\" />\n"
        "\t<mat4 name=\"m4\" value=\"1.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 "
        "0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 0.000000 1.000000\" />\n"
        "\t<string name=\"avatarName\" value=\"A &amp; &quot;B&quot; &lt;c>\" />\n"
        "</config>\n";
    EXPECT_EQ(Saved(store), expected);
}

TEST(VariableConfigurations, SavedTextLoadsBackToTheSameValues)
{
    VariableConfigurations original;
    original.SetBoolVariable("MSAA", true);
    original.SetIntVariable("greenScreenColorARGB", -16711936);
    original.SetFloatVariable("controllerSmoothing", 0.125f);
    original.SetVec2Variable("podiumOffset", glm::vec2(-1.5f, 2.25f));
    original.SetVec3Variable("teleprompterPosition", glm::vec3(0.5f, -0.25f, 3.0f));
    original.SetStringVariable("swcTypes", std::string("soma;axon\tdendrite\n\"x\""));
    glm::mat4 transform(1.0f);
    transform[3] = glm::vec4(5, 6, 7, 1);
    original.SetMat4Variable("transform", transform);
    original.SetQuatVariable("rotation", glm::quat(0.5f, 0.5f, 0.5f, 0.5f));
    const std::string text = Saved(original);

    VariableConfigurations loaded;
    loaded.LoadFromFile(TextFile(text));
    EXPECT_TRUE(loaded.GetBoolVariable("MSAA"));
    EXPECT_EQ(loaded.GetIntVariable("greenScreenColorARGB"), -16711936);
    EXPECT_EQ(loaded.GetFloatVariable("controllerSmoothing"), 0.125f);
    EXPECT_EQ(loaded.GetVec2Variable("podiumOffset"), glm::vec2(-1.5f, 2.25f));
    EXPECT_EQ(loaded.GetVec3Variable("teleprompterPosition"), glm::vec3(0.5f, -0.25f, 3.0f));
    EXPECT_EQ(loaded.GetStringVariable("swcTypes"), "soma;axon\tdendrite\n\"x\"");
    EXPECT_EQ(Saved(loaded), text); // the types without getters survive too
}

TEST(VariableConfigurations, LoadingFollowsTheFileRules)
{
    LvTest::ScopedDialogRecorder dialogs;
    VariableConfigurations store;
    store.SetIntVariable("keptInt", 9);
    store.LoadFromFile(TextFile("<?xml version=\"1.0\"?>\n"
                                "<config>\n"
                                "  <int name=\"twice\" value=\"1\"/>\n"
                                "  <int name=\"twice\" value=\"2\"/>\n"
                                "  <colour name=\"ignored\" value=\"red\"/>\n"
                                "  <bool name=\"one\" value=\"1\"/>\n"
                                "  <bool name=\"wrong\" value=\"yes\"/>\n"
                                "  <quat name=\"identity\" value=\"1 0 0 0\"/>\n"
                                "  <mat3 name=\"scaleX\" value=\"2 0 0 0 1 0 0 0 1\"/>\n"
                                "  <int value=\"5\"/>\n"
                                "  <float name=\"lenient\" value=\" 2.5e-3xyz\"/>\n"
                                "</config>\n"));
    EXPECT_EQ(store.GetIntVariable("twice"), 2);
    EXPECT_EQ(store.GetIntVariable("keptInt"), 9); // loading never clears
    EXPECT_TRUE(store.GetBoolVariable("one"));
    EXPECT_EQ(dialogs->CountAssertions("Wrong string value for Bool variable. Got yes"), 1u);
    EXPECT_FALSE(store.GetBoolVariable("wrong"));
    EXPECT_EQ(store.GetIntVariable(""), 5); // a missing name is the empty name
    EXPECT_FLOAT_EQ(store.GetFloatVariable("lenient"), 0.0025f);

    const std::string saved = Saved(store);
    EXPECT_EQ(saved.find("colour"), std::string::npos);
    EXPECT_NE(saved.find("<bool name=\"one\" value=\"True\" />"), std::string::npos);
    EXPECT_NE(saved.find("<quat name=\"identity\" value=\"1.000000 0.000000 0.000000 0.000000\" />"),
              std::string::npos);
    EXPECT_NE(saved.find("<mat3 name=\"scaleX\" value=\"2.000000 0.000000"), std::string::npos);
}

TEST(VariableConfigurations, DamagedFilesChangeNothing)
{
    VariableConfigurations store;
    store.SetIntVariable("value", 1);
    store.LoadFromFile(TextFile("not xml at all"));
    store.LoadFromFile(TextFile("<settings><int name=\"value\" value=\"2\"/></settings>"));
    store.LoadFromFile(TextFile(""));
    store.LoadFromFile(FileHandle());
    EXPECT_EQ(store.GetIntVariable("value"), 1);
    EXPECT_FALSE(store.SaveToFile(FileHandle()));
}

TEST(VariableConfigurations, LoadingOneVariableTakesTheFirstElementOfThatName)
{
    VariableConfigurations store;
    const std::string text = "<config><float name=\"x\" value=\"1\"/><int name=\"x\" value=\"2\"/>"
                             "<int name=\"y\" value=\"3\"/></config>";
    store.LoadVariableFromFile(TextFile(text), "x");
    const std::string saved = Saved(store);
    EXPECT_NE(saved.find("<float name=\"x\" value=\"1.000000\" />"), std::string::npos);
    EXPECT_EQ(saved.find("<int"), std::string::npos);
    store.LoadVariableFromFile(TextFile(text), "absent");
    EXPECT_EQ(Saved(store), saved);
}

TEST(VariableConfigurations, ShippedFilesHoldTheFrameworkSettings)
{
    LvTest::ScopedLumivoxRoot root; // a missing setting would be reset, writing config.xml
    LvTest::ScopedLogCapture log;
    const std::filesystem::path folder = LUMIVOX_RESOURCES_DIR;
    VariableConfigurations defaults;
    defaults.LoadFromFile(FileHandle(new SB::DiskFile(folder / "DefaultVarConfig.xml", SB::IFile::FILE_READ), ""));
    EXPECT_TRUE(defaults.GetBoolVariable("MSAA"));
    defaults.GetBoolVariable("FXAA");
    defaults.GetBoolVariable("splitEyeDisplay");
    EXPECT_EQ(static_cast<uint32_t>(defaults.GetIntVariable("greenScreenColorARGB")), 0xFF00FF00u);
    EXPECT_GE(defaults.GetFloatVariable("controllerSmoothing"), 1.0f); // the smoothing divides by it
    EXPECT_GT(defaults.GetFloatVariable("skyboxBrightness"), 0.0f);
    EXPECT_EQ(log.Text().find("does not exist"), std::string::npos) << log.Text();

    VariableConfigurations constants; // parses, even while it holds nothing
    constants.LoadFromFile(FileHandle(new SB::DiskFile(folder / "ConstantsConfig.xml", SB::IFile::FILE_READ), ""));
    EXPECT_NE(Saved(constants).find("<config"), std::string::npos);
}

namespace
{

// Threads storing into one store at once, while another saves it: every value is there
// afterwards, whole, under its own name. Checked by the values alone, so that a plain build
// shows a missing lock as well as a ThreadSanitizer build does: new names go into the maps
// from every thread, and shared names get texts of changing length. One round: a fresh store, the writers and a saver;
// returns the number of faults seen.
int StoreFromManyThreadsAtOnce()
{
    VariableConfigurations store;
    constexpr int THREADS = 4;
    constexpr int NAMES = 2000;
    constexpr int SHARED = 8;
    // Texts short enough to stay inside the string object: a torn one is a wrong value, never
    // a wild allocation.
    const auto text = [](int thread, int round)
    { return round % 2 == 0 ? "t" + std::to_string(thread) : std::string(12, char('a' + thread)); };
    std::atomic<bool> writing{true};
    std::thread saver(
        [&]
        {
            while (writing.load())
                Saved(store); // walks the maps while they change
        });
    std::vector<std::thread> writers;
    std::atomic<int> ready{0};
    for (int t = 0; t < THREADS; ++t)
        writers.emplace_back(
            [&store, &ready, &text, t]
            {
                // All start together, so that their stores really overlap.
                ++ready;
                while (ready.load() < THREADS)
                    std::this_thread::yield();
                // Every thread adds the same new names in the same order: they meet at the
                // same place of the maps again and again.
                for (int i = 0; i < NAMES; ++i)
                {
                    const std::string name = "n" + std::to_string(i);
                    store.SetIntVariable(name.c_str(), i);
                    const std::string shared = "shared" + std::to_string(i % SHARED);
                    store.SetStringVariable(shared.c_str(), text(t, i));
                }
            });
    for (std::thread& writer : writers)
        writer.join();
    writing.store(false);
    saver.join();

    int wrong = 0;
    for (int i = 0; i < NAMES; ++i)
        wrong += store.GetIntVariable(("n" + std::to_string(i)).c_str()) == i ? 0 : 1;
    // Each shared name holds one whole text some thread stored, never a mixture.
    for (int s = 0; s < SHARED; ++s)
    {
        const std::string value = store.GetStringVariable(("shared" + std::to_string(s)).c_str());
        bool whole = false;
        for (int t = 0; t < THREADS; ++t)
            whole = whole || value == text(t, 0) || value == text(t, 1);
        wrong += whole ? 0 : 1;
    }
    // The saved names: one int element per name, none twice.
    const std::string saved = Saved(store);
    size_t elements = 0;
    for (size_t at = saved.find("<int name="); at != std::string::npos; at = saved.find("<int name=", at + 1))
        ++elements;
    wrong += elements == static_cast<size_t>(NAMES) ? 0 : 1;
    return wrong;
}

} // namespace

TEST(VariableConfigurations, ThreadsStoringAtOnceLoseNothing)
{
    LvTest::ScopedLumivoxRoot root; // a missing value would reset it from the defaults
    LvTest::ScopedLogCapture log;
    LvTest::Watchdog watchdog(std::chrono::seconds(60)); // a damaged map may loop forever
    // Overlap is up to the scheduler: several rounds make a missing lock show reliably.
    for (int round = 0; round < 12; ++round)
        EXPECT_EQ(StoreFromManyThreadsAtOnce(), 0) << "round " << round;
    EXPECT_EQ(log.Text(), ""); // no value had to be looked for in the defaults
}
