// A folder listed again and again: the same names as a plain listing, and a file another
// program is still writing is left out however it got its name (created, renamed over a
// listed one, rewritten in place) and for as long as it is written, although files seen
// complete before are not examined again.

#include "sbframework/sbfilesystem/folderlisting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sbframework/sbfilesystem/filesystem.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace
{

// What a plain listing gives, in name order.
std::vector<std::string> PlainListing(const fs::path& folder)
{
    std::vector<std::string> names;
    SB::FileSystem::GetFileList((folder / "*").string(), names, false);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FolderListing, ListsAsAPlainListingAndLeavesOutFilesBeingWrittenEachTime)
{
    LvTest::TempDir dir;
    const fs::path folder = dir / "library";
    fs::create_directory(folder);
    for (const char* name : {"b.lvn", "a.lvn", "half\\slash.lvn"})
        LvTest::WriteWholeFile(folder / name, "x");
    fs::create_directory(folder / "Sub");
    SB::FolderListing listing;
    EXPECT_EQ(listing.List(folder), (std::vector<std::string>{"Sub", "a.lvn", "b.lvn", "half/slash.lvn"}));

    // A new file still open for writing, and a listed name replaced by a file still open for
    // writing (renamed over it), are left out at this listing and the next; a removed name goes.
    std::ofstream copying(folder / "c.lvn", std::ios::binary);
    copying << "partial";
    copying.flush();
    std::ofstream replacing(folder / "b.lvn.part", std::ios::binary);
    replacing << "partial";
    replacing.flush();
    fs::rename(folder / "b.lvn.part", folder / "b.lvn");
    fs::remove(folder / "a.lvn");
    for (int pass = 0; pass < 2; ++pass)
    {
        EXPECT_EQ(listing.List(folder), (std::vector<std::string>{"Sub", "half/slash.lvn"})) << pass;
        EXPECT_EQ(listing.List(folder), PlainListing(folder)) << pass;
        copying << "more";
        copying.flush();
    }

    // Once written, both are listed.
    copying.close();
    replacing.close();
    EXPECT_EQ(listing.List(folder), (std::vector<std::string>{"Sub", "b.lvn", "c.lvn", "half/slash.lvn"}));
    EXPECT_EQ(listing.List(folder), PlainListing(folder));

    // A listed file written again in place is left out until the writing ends.
    {
        std::ofstream rewriting(folder / "c.lvn", std::ios::binary | std::ios::trunc);
        rewriting << "new";
        rewriting.flush();
        EXPECT_EQ(listing.List(folder), (std::vector<std::string>{"Sub", "b.lvn", "half/slash.lvn"}));
    }
    EXPECT_EQ(listing.List(folder), PlainListing(folder));
    EXPECT_EQ(listing.List(folder).size(), 4u);

    // Another folder starts afresh; a missing one lists nothing.
    EXPECT_EQ(listing.List(folder / "Sub"), std::vector<std::string>{});
    EXPECT_EQ(listing.List(dir / "missing"), std::vector<std::string>{});
    EXPECT_EQ(listing.List(folder), PlainListing(folder));
}

} // namespace
