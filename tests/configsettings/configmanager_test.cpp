#include "configsettings/configmanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "sbframework/sbfilesystem/filesystem.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace
{

// The resource folder holding the defaults and constants. The file system's search folders
// are process-wide and never removed, so there is one; each test writes the files it needs,
// naming its variables after itself (the stores are process-wide too).
const fs::path& ResourceFolder()
{
    static LvTest::TempDir folder;
    static const bool added = (SB::FileSystem::AddResourcesSearchPath(folder.Path()), true);
    (void)added;
    return folder.Path();
}

void WriteResources(const std::string& defaults, const std::string& constants)
{
    LvTest::WriteWholeFile(ResourceFolder() / "DefaultVarConfig.xml", "<config>" + defaults + "</config>");
    LvTest::WriteWholeFile(ResourceFolder() / "ConstantsConfig.xml", "<config>" + constants + "</config>");
}

// The resource folder is made before the test's root is set: it lies below the process's
// root, so that it outlives the first test.
class ConfigManagerTest : public ::testing::Test
{
protected:
    fs::path ConfigPath() const { return m_root.Path() / "config/Lumivox/config.xml"; }
    fs::path TempPath() const { return m_root.Path() / "config/Lumivox/config.tmp"; }
    std::string ConfigText() const { return LvTest::ReadWholeFile(ConfigPath()); }
    // Whether a temporary of a save is still beside the settings.
    bool LeftATemporary() const
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(ConfigPath().parent_path(), error))
            if (SB::FileSystem::IsTemporarySiblingName(entry.path().filename().string(), "config.xml"))
                return true;
        return false;
    }
    void WriteConfig(const std::string& elements)
    {
        fs::create_directories(ConfigPath().parent_path());
        LvTest::WriteWholeFile(ConfigPath(), "<?xml version=\"1.0\"?>\n<config>" + elements + "</config>\n");
    }

    const fs::path& m_resources = ResourceFolder();
    LvTest::ScopedLumivoxRoot m_root;
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(ConfigManagerTest, FirstLoadWritesTheDefaultsToTheUsersConfigFolder)
{
    WriteResources("<bool name=\"firstMSAA\" value=\"True\"/><int name=\"firstLevel\" value=\"42\"/>",
                   "<int name=\"firstConstant\" value=\"7\"/>");
    ASSERT_FALSE(fs::exists(ConfigPath()));

    ConfigManager::LoadConfig();
    EXPECT_TRUE(ConfigManager::GetBoolVariable("firstMSAA"));
    EXPECT_EQ(ConfigManager::GetIntVariable("firstLevel"), 42);
    EXPECT_EQ(ConfigManager::m_constants.GetIntVariable("firstConstant"), 7);

    const std::string text = ConfigText();
    EXPECT_TRUE(Contains(text, "<bool name=\"firstMSAA\" value=\"True\" />"));
    EXPECT_TRUE(Contains(text, "<int name=\"firstLevel\" value=\"42\" />"));
    EXPECT_FALSE(Contains(text, "firstConstant")); // constants are never saved
    EXPECT_FALSE(LeftATemporary());
}

TEST_F(ConfigManagerTest, UserValuesWinDefaultsFillGapsConstantsStayApart)
{
    WriteResources("<float name=\"precUser\" value=\"1\"/><int name=\"precLate\" value=\"11\"/>",
                   "<float name=\"precUser\" value=\"99\"/><int name=\"precLate\" value=\"-1\"/>");
    WriteConfig("<float name=\"precUser\" value=\"5\"/>");

    ConfigManager::LoadConfig();
    EXPECT_EQ(ConfigManager::GetFloatVariable("precUser"), 5.0f);
    EXPECT_EQ(ConfigManager::m_constants.GetFloatVariable("precUser"), 99.0f);
    EXPECT_FALSE(Contains(ConfigText(), "precLate")); // the defaults were not loaded

    LvTest::ScopedLogCapture log;
    EXPECT_EQ(ConfigManager::GetIntVariable("precLate"), 11); // from the defaults, not the constants
    EXPECT_TRUE(
        Contains(log.Text(), "W: Trying to get a variable \"precLate\" that does not exist!!! Trying to reset it"));
    EXPECT_FALSE(Contains(log.Text(), "Reset of settings didn't help"));
    EXPECT_TRUE(Contains(ConfigText(), "<int name=\"precLate\" value=\"11\" />"));
    EXPECT_TRUE(Contains(ConfigText(), "<float name=\"precUser\" value=\"5.000000\" />"));
}

TEST_F(ConfigManagerTest, ANameFoundNowhereReadsAsZeroAfterBothWarnings)
{
    WriteResources("", "");
    LvTest::ScopedLogCapture log;
    EXPECT_EQ(ConfigManager::GetVec3Variable("nowhereVec"), glm::vec3(0.0f));
    EXPECT_EQ(ConfigManager::GetStringVariable("nowhereText"), "");
    const std::string text = log.Text();
    EXPECT_TRUE(Contains(text, "Trying to get a variable \"nowhereVec\" that does not exist!!! Trying to reset it\n"
                               "File:variableconfigurations.cpp\nline:"));
    EXPECT_TRUE(Contains(text, "W: Reset of settings didn't help. Stopping\nFile:variableconfigurations.cpp\nline:"));
    // The settings of this folder were never loaded: there is nothing of the user's to save.
    EXPECT_FALSE(fs::exists(ConfigPath()));
}

// Work done before the settings are loaded (an import before the engine starts, a script)
// reads and even sets settings: the user's config.xml must come out of it as it was, and the
// load that follows still finds every user value.
TEST_F(ConfigManagerTest, AStoreNeverLoadedNeverReplacesTheUsersFile)
{
    WriteResources("<int name=\"earlyDefault\" value=\"4\"/><string name=\"earlyToken\" value=\"public\"/>", "");
    WriteConfig("<string name=\"earlyToken\" value=\"lab-secret\"/><int name=\"earlyUserOnly\" value=\"9\"/>");
    const std::string before = ConfigText();

    EXPECT_EQ(ConfigManager::GetIntVariable("earlyDefault"), 4); // a reset from the defaults
    EXPECT_EQ(ConfigManager::GetStringVariable("earlyToken"), "public");
    ConfigManager::SetIntVariable("earlySet", 3);
    EXPECT_FALSE(ConfigManager::SaveConfig());
    ConfigManager::ResetVariable("earlyDefault");
    ConfigManager::ResetConfig();
    EXPECT_EQ(ConfigText(), before);
    EXPECT_FALSE(LeftATemporary());

    ConfigManager::LoadConfig();
    EXPECT_EQ(ConfigManager::GetStringVariable("earlyToken"), "lab-secret");
    EXPECT_EQ(ConfigManager::GetIntVariable("earlyUserOnly"), 9);
    EXPECT_TRUE(ConfigManager::SaveConfig());
    const std::string after = ConfigText();
    EXPECT_TRUE(Contains(after, "<string name=\"earlyToken\" value=\"lab-secret\" />")) << after;
    EXPECT_TRUE(Contains(after, "<int name=\"earlyUserOnly\" value=\"9\" />")) << after;
}

TEST_F(ConfigManagerTest, TypedSettingsRoundTripThroughConfigXml)
{
    WriteResources("", "");
    ConfigManager::LoadConfig();
    ConfigManager::SetBoolVariable("tripBool", true);
    ConfigManager::SetIntVariable("tripInt", -123456);
    ConfigManager::SetFloatVariable("tripFloat", 0.375f);
    ConfigManager::SetVec2Variable("tripVec2", glm::vec2(1.5f, -2.0f));
    ConfigManager::SetVec3Variable("tripVec3", glm::vec3(0.25f, 8.0f, -0.5f));
    ConfigManager::SetStringVariable("tripString", "C:\\Users\\\xC3\xA9l\xC3\xA8ve <&>");

    // Change the values in memory only; loading the file brings back what was saved.
    ConfigManager::m_variables.SetBoolVariable("tripBool", false);
    ConfigManager::m_variables.SetIntVariable("tripInt", 0);
    ConfigManager::m_variables.SetFloatVariable("tripFloat", 0.0f);
    ConfigManager::m_variables.SetVec2Variable("tripVec2", glm::vec2(0.0f));
    ConfigManager::m_variables.SetVec3Variable("tripVec3", glm::vec3(0.0f));
    ConfigManager::m_variables.SetStringVariable("tripString", "");
    ConfigManager::m_variables.SetIntVariable("tripMemoryOnly", 5);
    ConfigManager::LoadConfig();

    EXPECT_TRUE(ConfigManager::GetBoolVariable("tripBool"));
    EXPECT_EQ(ConfigManager::GetIntVariable("tripInt"), -123456);
    EXPECT_EQ(ConfigManager::GetFloatVariable("tripFloat"), 0.375f);
    EXPECT_EQ(ConfigManager::GetVec2Variable("tripVec2"), glm::vec2(1.5f, -2.0f));
    EXPECT_EQ(ConfigManager::GetVec3Variable("tripVec3"), glm::vec3(0.25f, 8.0f, -0.5f));
    EXPECT_EQ(ConfigManager::GetStringVariable("tripString"), "C:\\Users\\\xC3\xA9l\xC3\xA8ve <&>");
    EXPECT_EQ(ConfigManager::GetIntVariable("tripMemoryOnly"), 5); // a load never removes
}

TEST_F(ConfigManagerTest, AFailedSaveKeepsThePreviousConfigIntact)
{
    WriteResources("<int name=\"keepDefault\" value=\"3\"/>", "");
    ConfigManager::LoadConfig();
    ConfigManager::SetIntVariable("keepValue", 1);
    const std::string before = ConfigText();
    ASSERT_TRUE(Contains(before, "<int name=\"keepValue\" value=\"1\" />"));

    // A file of the user's named like a temporary ("config.tmp", here a link to /dev/full) is
    // neither written through nor removed.
    fs::create_symlink("/dev/full", TempPath());
    // A save that cannot be written completely (files of at most 64 bytes): the settings stay
    // as they were, and so do a reset and a variable's reset.
    const auto save = []
    {
        ConfigManager::SetIntVariable("keepValue", 2);
        return ConfigManager::SaveConfig() ? 1 : 0;
    };
    EXPECT_EQ(LvTest::RunWithFileSizeLimit(64, save), 0) << "the save reported success";
    const auto resets = []
    {
        ConfigManager::ResetConfig();
        ConfigManager::ResetVariable("keepDefault");
        return 0;
    };
    EXPECT_EQ(LvTest::RunWithFileSizeLimit(64, resets), 0);
    EXPECT_EQ(ConfigText(), before);
    EXPECT_FALSE(LeftATemporary());

    ConfigManager::SetIntVariable("keepValue", 2);
    EXPECT_TRUE(ConfigManager::SaveConfig());
    EXPECT_TRUE(Contains(ConfigText(), "<int name=\"keepValue\" value=\"2\" />"));
    EXPECT_TRUE(fs::is_symlink(TempPath()));
    EXPECT_FALSE(LeftATemporary());
}

// A regular "config.tmp" that comes out short (the disk fills while it is written) must not
// replace "config.xml". The child process may write files of at most 256 bytes.
TEST_F(ConfigManagerTest, AShortTemporaryFileNeverReplacesTheConfig)
{
    WriteResources("", "");
    ConfigManager::LoadConfig();
    ConfigManager::SetIntVariable("shortWriteValue", 1);
    const std::string before = ConfigText();

    // Settings for a file of a kilobyte or two: larger than the limit, small enough for the
    // stream to take every write into its buffer, so that the shortfall shows only when the
    // buffer reaches the file.
    const auto fillAndSave = []
    {
        for (int i = 0; i < 20; ++i)
            ConfigManager::m_variables.SetIntVariable(("shortWriteFill" + std::to_string(i)).c_str(), i);
        return ConfigManager::SaveConfig() ? 1 : 0;
    };
    const int status = LvTest::RunWithFileSizeLimit(256, fillAndSave);
    EXPECT_EQ(status, 0) << "the save reported success";
    EXPECT_EQ(ConfigText(), before);
    EXPECT_FALSE(LeftATemporary());
}

TEST_F(ConfigManagerTest, ASaveOfUnchangedSettingsLeavesTheFileAsItIs)
{
    WriteResources("", "");
    ConfigManager::LoadConfig();
    ConfigManager::SetIntVariable("unchangedValue", 1);
    // A save that writes replaces the file by another (the temporary renamed over it).
    const auto fileId = [this]
    {
        struct stat status{};
        EXPECT_EQ(::stat(ConfigPath().c_str(), &status), 0);
        return status.st_ino;
    };
    const ino_t saved = fileId();
    const std::string before = ConfigText();

    ConfigManager::SetIntVariable("unchangedValue", 1);
    EXPECT_TRUE(ConfigManager::SaveConfig());
    ConfigManager::ResetVariable("unchangedDefaultLess");
    EXPECT_EQ(fileId(), saved);
    EXPECT_EQ(ConfigText(), before);
    EXPECT_FALSE(LeftATemporary());

    // A file changed by someone else is written again, and so is a changed value.
    LvTest::WriteWholeFile(ConfigPath(), before + " ");
    EXPECT_TRUE(ConfigManager::SaveConfig());
    EXPECT_EQ(ConfigText(), before);
    const ino_t rewritten = fileId();
    ConfigManager::SetIntVariable("unchangedValue", 2);
    EXPECT_NE(fileId(), rewritten);
    EXPECT_TRUE(Contains(ConfigText(), "<int name=\"unchangedValue\" value=\"2\" />"));
    EXPECT_FALSE(LeftATemporary());
}

// The settings file kept elsewhere behind a link (with the user's other dotfiles), private,
// or hard-linked stays so; the new settings are where the user keeps them.
TEST_F(ConfigManagerTest, ASaveKeepsTheSettingsFileWhatTheUserMadeIt)
{
    WriteResources("", "");
    ConfigManager::LoadConfig();
    LvTest::TempDir dotfiles;
    struct Case
    {
        const char* layout;
        std::function<void()> make;
        fs::path place;
    };
    const std::vector<Case> cases = {
        {"a symbolic link",
         [&]
         {
             fs::rename(ConfigPath(), dotfiles / "settings.xml");
             fs::create_symlink(dotfiles / "settings.xml", ConfigPath());
         },
         dotfiles / "settings.xml"},
        {"mode 600", [&] { fs::permissions(ConfigPath(), fs::perms::owner_read | fs::perms::owner_write); },
         ConfigPath()},
        {"a hard link", [&] { fs::create_hard_link(ConfigPath(), dotfiles / "linked.xml"); }, dotfiles / "linked.xml"},
    };
    int value = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layout);
        c.make();
        struct stat before{};
        ASSERT_EQ(::lstat(ConfigPath().c_str(), &before), 0);
        ConfigManager::SetIntVariable("layoutValue", ++value);
        EXPECT_TRUE(Contains(LvTest::ReadWholeFile(c.place),
                             "<int name=\"layoutValue\" value=\"" + std::to_string(value) + "\" />"));
        struct stat after{};
        ASSERT_EQ(::lstat(ConfigPath().c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_FALSE(LeftATemporary());
    }
}

TEST_F(ConfigManagerTest, ResetKeepsVariablesTheDefaultsLack)
{
    WriteResources("<int name=\"resetDefault\" value=\"8\"/>", "");
    ConfigManager::LoadConfig();
    ConfigManager::SetIntVariable("resetDefault", 100);
    ConfigManager::SetIntVariable("resetExtra", 4);

    ConfigManager::ResetConfig();
    EXPECT_EQ(ConfigManager::GetIntVariable("resetDefault"), 8);
    EXPECT_EQ(ConfigManager::GetIntVariable("resetExtra"), 4);
    EXPECT_TRUE(Contains(ConfigText(), "<int name=\"resetDefault\" value=\"8\" />"));
    EXPECT_TRUE(Contains(ConfigText(), "<int name=\"resetExtra\" value=\"4\" />"));

    ConfigManager::SetIntVariable("resetDefault", 100);
    ConfigManager::ResetVariable("resetDefault");
    EXPECT_EQ(ConfigManager::GetIntVariable("resetDefault"), 8);
    EXPECT_TRUE(Contains(ConfigText(), "<int name=\"resetDefault\" value=\"8\" />"));
}

TEST_F(ConfigManagerTest, SettersAndGettersFromManyThreads)
{
    WriteResources("<int name=\"threadShared\" value=\"0\"/>", "");
    ConfigManager::LoadConfig();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [t]
            {
                const std::string name = "thread" + std::to_string(t);
                for (int i = 0; i < 25; ++i)
                {
                    ConfigManager::SetIntVariable(name.c_str(), i);
                    EXPECT_EQ(ConfigManager::GetIntVariable(name.c_str()), i);
                    ConfigManager::GetIntVariable("threadShared");
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();

    const std::string text = ConfigText();
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(Contains(text, "<int name=\"thread" + std::to_string(t) + "\" value=\"24\" />"));
}
