// The About list read from "licenses.json": entries in order, lookups, re-reading, and the
// files that give no list. Each test adds a resource folder of its own; the file system never
// drops a search folder, but an earlier test's is gone with its files, so the new one is read.

#include <gtest/gtest.h>

#include "aboutjsonparser/aboutjsonparser.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "testsupport.h"

namespace
{

class AboutJSONParserTest : public ::testing::Test
{
protected:
    // Writes "licenses.json" with the text into a fresh resource folder.
    void WriteLicenses(const std::string& text)
    {
        LvTest::WriteWholeFile(m_folder / "licenses.json", text);
        SB::FileSystem::AddResourcesSearchPath(m_folder.Path());
    }

    LvTest::TempDir m_folder;
};

} // namespace

TEST_F(AboutJSONParserTest, ReadsTheEntriesInOrderAndFindsTheFirstOfAName)
{
    WriteLicenses(R"({"version": "3", "revisionDate": "2026-01-02", "LumivoxLibs": [
        {"name": "zlib", "license": "Zlib", "website": "https://zlib.net/"},
        {"name": "GLFW", "license": "Zlib"},
        {"name": "zlib", "license": "second", "website": "w2"}]})");
    AboutJSONParser parser;
    LvTest::ScopedLogCapture log;
    parser.ParseAboutInfo();
    EXPECT_NE(log.Text().find("Reading Licenses JSON file: licenses.json"), std::string::npos);
    const AboutJSONParser::AboutLicenseList list = parser.GetLicenseList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "zlib");
    EXPECT_EQ(list[0].license, "Zlib");
    EXPECT_EQ(list[0].website, "https://zlib.net/");
    // A missing member reads as the empty string.
    EXPECT_EQ(list[1].name, "GLFW");
    EXPECT_EQ(list[1].website, "");
    // The first of two entries of one name; names are compared exactly.
    EXPECT_EQ(parser.GetLicenseEntry("zlib").license, "Zlib");
    const AboutJSONParser::AboutLicenseEntry none = parser.GetLicenseEntry("ZLIB");
    EXPECT_EQ(none.name + none.license + none.website, "");

    // Reading again gives the same list, not a doubled one.
    parser.ParseAboutInfo();
    EXPECT_EQ(parser.GetLicenseList().size(), 3u);
}

TEST_F(AboutJSONParserTest, FilesThatGiveNoList)
{
    const struct
    {
        const char* text;
        const char* warning; // empty: no warning expected
    } cases[] = {
        {"{\"version\": \"1\", \"LumivoxLibs\": [", "Failed to parse licenses.json: "},
        {"{\"version\": \"1\"}", ""},
        {"[1, 2, 3]", ""},
        {"{\"LumivoxLibs\": {\"name\": \"x\"}}", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Earlier search folders win: the cases rewrite the one file in place.
        WriteLicenses(c.text);
        AboutJSONParser parser;
        LvTest::ScopedLogCapture log;
        parser.ParseAboutInfo();
        EXPECT_TRUE(parser.GetLicenseList().empty());
        if (*c.warning != '\0')
        {
            EXPECT_NE(log.Text().find(c.warning), std::string::npos) << log.Text();
            EXPECT_NE(log.Text().find("File:aboutjsonparser.cpp"), std::string::npos) << log.Text();
        }
        else
        {
            EXPECT_EQ(log.Text().find("Failed"), std::string::npos) << log.Text();
            EXPECT_EQ(log.Text().find("Missing"), std::string::npos) << log.Text();
        }
    }
}

TEST(AboutJSONParserMissing, AMissingFileLogsAWarningAndItsLocation)
{
    AboutJSONParser parser;
    LvTest::ScopedLogCapture log;
    parser.ParseAboutInfo();
    EXPECT_TRUE(parser.GetLicenseList().empty());
    EXPECT_NE(log.Text().find("Missing About JSON file: licenses.json"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("File:aboutjsonparser.cpp"), std::string::npos) << log.Text();
}

TEST(AboutJSONParserResources, TheShippedListNamesTheLibrariesTheBuildLinks)
{
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_RESOURCES_DIR);
    AboutJSONParser parser;
    parser.ParseAboutInfo();
    for (const char* name : {"zlib", "LZ4", "GLFW", "libpng", "JsonCpp", "LevelDB", "Dear ImGui", "FreeType"})
    {
        const AboutJSONParser::AboutLicenseEntry entry = parser.GetLicenseEntry(name);
        EXPECT_EQ(entry.name, name);
        EXPECT_FALSE(entry.license.empty()) << name;
        EXPECT_EQ(entry.website.rfind("http", 0), 0u) << name;
    }
}
