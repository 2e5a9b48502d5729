/*
 * Checks how folder identifiers map to paths under different environments. Each test first pins
 * the variables the mapping depends on, then overrides single ones with scoped objects and
 * compares the returned path. LUMIVOX_ROOT takes precedence over the rest; without it the XDG
 * variables, the user-dirs.dirs file, HOME and the password database come into play. The
 * environment belongs to the whole process, so the order in which the scoped objects are made and
 * destroyed matters.
 */
#include "platform/knownfolders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scopedenv.h"
#include "testsupport.h"

using namespace SB::Platform;
namespace fs = std::filesystem;

namespace
{

// Puts every variable the mapping reads under the test's control.
struct ControlledEnvironment
{
    // HOME points at the given folder and the other variables are unset, so settings of the
    // machine running the tests cannot leak into the expected paths. A test that needs one of them
    // declares its own override after this object; locals are destroyed in reverse, so the
    // overrides unwind first.
    explicit ControlledEnvironment(const fs::path& home)
        : root("LUMIVOX_ROOT", std::nullopt), homeVar("HOME", home.string()), config("XDG_CONFIG_HOME", std::nullopt),
          data("XDG_DATA_HOME", std::nullopt), state("XDG_STATE_HOME", std::nullopt),
          documents("XDG_DOCUMENTS_DIR", std::nullopt), pictures("XDG_PICTURES_DIR", std::nullopt),
          videos("XDG_VIDEOS_DIR", std::nullopt), music("XDG_MUSIC_DIR", std::nullopt), temp("TEMP", std::nullopt),
          tmpdir("TMPDIR", std::nullopt)
    {
    }
    LvTest::ScopedEnvironmentVariable root, homeVar, config, data, state, documents, pictures, videos, music, temp,
        tmpdir;
};

} // namespace

TEST(KnownFolders, RootOverrideRedirectsEveryFolder)
{
    LvTest::TempDir home;
    ControlledEnvironment environment(home.Path());
    // Has to follow the controlled environment, which clears LUMIVOX_ROOT; made the other way
    // round, the override would be gone before the checks.
    LvTest::ScopedLumivoxRoot root;
    LvTest::ScopedEnvironmentVariable temp("TEMP", "/somewhere/else"); // the root wins over it

    const std::pair<KnownFolder, const char*> expected[] = {
        {KNOWN_FOLDER_ROAMING_APP_DATA, "config"},
        {KNOWN_FOLDER_LOCAL_APP_DATA, "data"},
        {KNOWN_FOLDER_PROGRAM_DATA, "state"},
        {KNOWN_FOLDER_PROGRAM_FILES, "programs"},
        {KNOWN_FOLDER_DOCUMENTS, "Documents"},
        {KNOWN_FOLDER_PICTURES, "Pictures"},
        {KNOWN_FOLDER_VIDEOS, "Videos"},
        {KNOWN_FOLDER_MUSIC, "Music"},
        {KNOWN_FOLDER_TEMP, "tmp"},
    };
    for (const auto& [folder, name] : expected)
        EXPECT_EQ(GetKnownFolderPath(folder), root.Path() / name) << name;
    EXPECT_EQ(GetRootOverride(), root.Path());
}

TEST(KnownFolders, RelativeRootIsTakenAgainstTheWorkingDirectory)
{
    LvTest::TempDir dir;
    LvTest::ScopedCurrentDirectory cwd(dir.Path());
    LvTest::ScopedEnvironmentVariable root("LUMIVOX_ROOT", "sandbox/../box");
    // The dot-dot is resolved in the text, so "sandbox" need not exist. The expected path starts
    // from current_path() rather than dir.Path(), as the two can differ in spelling when the
    // temporary path goes through a symbolic link.
    EXPECT_EQ(GetRootOverride(), fs::current_path() / "box");
    EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_LOCAL_APP_DATA), fs::current_path() / "box" / "data");
}

TEST(KnownFolders, XdgVariablesAndTheirFallbacks)
{
    LvTest::TempDir home;
    ControlledEnvironment environment(home.Path());

    EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_ROAMING_APP_DATA), home.Path() / ".config");
    EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_LOCAL_APP_DATA), home.Path() / ".local/share");
    EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_PROGRAM_DATA), home.Path() / ".local/state");

    LvTest::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", "/xdg/config");
    LvTest::ScopedEnvironmentVariable data("XDG_DATA_HOME", "/xdg/data");
    LvTest::ScopedEnvironmentVariable state("XDG_STATE_HOME", "relative/state"); // not absolute: ignored
    EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_ROAMING_APP_DATA), fs::path("/xdg/config"));
    EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_LOCAL_APP_DATA), fs::path("/xdg/data"));
    EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_PROGRAM_DATA), home.Path() / ".local/state");
}

TEST(KnownFolders, UserDirsFileThenEnvironmentThenDefaultNames)
{
    LvTest::TempDir home;
    ControlledEnvironment environment(home.Path());
    fs::create_directories(home.Path() / ".config");
    // The file is found through HOME because XDG_CONFIG_HOME is unset. Its lines cover a repeated
    // key, an absolute path, a commented entry, a relative path and escaped quotes; on disk the
    // last value reads $HOME/My \"Docs\" before it is unescaped.
    LvTest::WriteWholeFile(home.Path() / ".config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                                                   "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"
                                                                   "XDG_PICTURES_DIR=\"/srv/pictures\"\n"
                                                                   "# XDG_MUSIC_DIR=\"$HOME/Commented\"\n"
                                                                   "XDG_VIDEOS_DIR=\"relative/not/allowed\"\n"
                                                                   "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n");
    LvTest::ScopedEnvironmentVariable music("XDG_MUSIC_DIR", "/env/music");

    EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_DOCUMENTS), home.Path() / "My \"Docs\""); // the last line wins
    EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_PICTURES), fs::path("/srv/pictures"));
    // The relative entry is dropped and XDG_VIDEOS_DIR is unset, which leaves the default name
    // below the home folder.
    EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_VIDEOS), home.Path() / "Videos");
    // The file's music line is a comment, so the lookup goes on to the environment variable.
    EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_MUSIC), fs::path("/env/music"));
}

TEST(KnownFolders, TempPrefersTempThenTmpdirThenSlashTmp)
{
    LvTest::TempDir home;
    ControlledEnvironment environment(home.Path());
    EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_TEMP), fs::path("/tmp"));
    {
        LvTest::ScopedEnvironmentVariable tmpdir("TMPDIR", "/var/tmpdir");
        EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_TEMP), fs::path("/var/tmpdir"));
        // TMPDIR is still set here, so the next check shows the order of preference and not just
        // that TEMP is read.
        LvTest::ScopedEnvironmentVariable temp("TEMP", "/var/temp");
        EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_TEMP), fs::path("/var/temp"));
    }
}

TEST(KnownFolders, WithoutHomeTheHomeFoldersComeFromThePasswordDatabase)
{
    ControlledEnvironment environment("/unused");
    // Replaces the placeholder home that the line above had to pass; declared before it, HOME
    // would be set again.
    LvTest::ScopedEnvironmentVariable home("HOME", std::nullopt);
    const fs::path found = GetHomeFolder();
    // The password database always has the running user; its folder is absolute.
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(found.is_absolute());
    EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_ROAMING_APP_DATA), found / ".config");
}

TEST(KnownFolders, ProgramFilesIsTheFolderOfTheRunningBinary)
{
    LvTest::TempDir home;
    // Clears LUMIVOX_ROOT as well: under a root override this folder would be "programs" below the
    // root instead of the binary's own.
    ControlledEnvironment environment(home.Path());
    // The test links the platform code statically, so the binary is the test executable.
    EXPECT_EQ(GetKnownFolderPath(KNOWN_FOLDER_PROGRAM_FILES), fs::read_symlink("/proc/self/exe").parent_path());
}
