// The library paths' quick form test against the full reading of a stored path text.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "datalibraries/libraryfiles.h"

namespace
{

TEST(LibraryFilesTest, AnOwnTextIsOneThatReadsBackAsItself)
{
    struct Case
    {
        std::string text;
        bool own;
    };
    const Case cases[] = {{"narration/a.lvn", true},
                          {"narration/Sub/b c.lvn", true},
                          {"narration/.hidden", true},
                          {"narration/...", true},
                          {"narration", true},
                          {"", false},
                          {"/narration/a.lvn", false},
                          {"C:/a.lvn", false},
                          {"narration\\a.lvn", false},
                          {"narration//a.lvn", false},
                          {"narration/a/", false},
                          {"narration/./a.lvn", false},
                          {"narration/../a.lvn", false},
                          {"..", false},
                          {std::string("narration/a\0b", 13), false}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(LibraryFiles::IsOwnLibraryText(c.text), c.own) << c.text;
        std::filesystem::path read;
        // Own texts always read back as themselves; the others either are refused or read as
        // another text.
        const bool accepted = LibraryFiles::ToLibraryPath(c.text, read);
        EXPECT_EQ(accepted && LibraryFiles::ToText(read) == c.text, c.own) << c.text;
    }
}

} // namespace
