// Paths, archives, hashing and the small free functions as the front end reaches them: the
// path operations with POSIX meanings, archives written through the exports and read by
// other tools, SHA-256 in any split, wildcard matching (checked against a plain backtracking
// matcher), integer powers, address texts and the protocol prefix of a file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "csharpclient.h"
#include "foundation/voxels/raster.h"
#include "network/datagram.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/zipreader.h"

using namespace CSharpClient;

namespace {

// Each test starts with no recorded errors and with a folder named after the process. TearDown
// removes the folder and all that is in it, so tests that follow each other in one process can use
// the same name again.
class CSharpUtility : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterHooks();
        Recorded().Clear();
        folder = std::filesystem::temp_directory_path() / ("csharp-utility-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
};

// The caller owns the handle and frees it with CSharp_delete_path. A null text gives a null handle
// and the recorded error "null string", so there is nothing to free then.
void* NewPath(const char* text)
{
    return Call<void*>("CSharp_new_path", text);
}

// A null answer becomes a visible marker text, so a failed comparison can be read and an empty
// optional is not dereferenced.
std::string PathText(void* path)
{
    return Text(Call<const char*>("CSharp_path_string_", path)).value_or("<null>");
}

// The text of a path that an export returned as a new path, which is freed here.
std::string Decomposed(const char* exportName, void* path)
{
    void* result = Call<void*>(exportName, path);
    // The text is copied into a std::string before the path is deleted, so it stays good after its
    // source is gone.
    const std::string text = PathText(result);
    Call<void>("CSharp_delete_path", result);
    return text;
}

// The exports answer a bool as an unsigned; only zero against non-zero is looked at.
bool Flag(const char* exportName, void* path)
{
    return Call<unsigned>(exportName, path) != 0;
}

TEST_F(CSharpUtility, PathsTakeThemselvesApartWithPosixMeanings)
{
    struct Row
    {
        const char* path;
        const char* filename;
        const char* stem;
        const char* extension;
        const char* parent;
        const char* rootDirectory;
        const char* rootPath;
        bool absolute;
    };
    // With POSIX meanings "C:" is an ordinary name, so "C:/data" has the parent "C:", no root, and
    // is relative. Only the last dot splits a name: "b.c.d" gives the stem "b.c" and the extension
    // ".d". The root "/" has no filename and is its own parent.
    const Row rows[] = {
        {"/data/x.tif", "x.tif", "x", ".tif", "/data", "/", "/", true},
        {"C:/data", "data", "data", "", "C:", "", "", false},
        {"", "", "", "", "", "", "", false},
        {"a/b.c.d", "b.c.d", "b.c", ".d", "a", "", "", false},
        {"/", "", "", "", "/", "/", "/", true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.path);
        void* path = NewPath(row.path);
        EXPECT_EQ(Decomposed("CSharp_path_filename", path), row.filename);
        // The leaf must agree with the filename, and further down the branch path with the parent
        // path and complete with absolute, so each pair shares a column of the table.
        EXPECT_EQ(Decomposed("CSharp_path_leaf", path), row.filename);
        EXPECT_EQ(Decomposed("CSharp_path_stem", path), row.stem);
        EXPECT_EQ(Decomposed("CSharp_path_extension", path), row.extension);
        EXPECT_EQ(Decomposed("CSharp_path_parent_path", path), row.parent);
        EXPECT_EQ(Decomposed("CSharp_path_branch_path", path), row.parent);
        EXPECT_EQ(Decomposed("CSharp_path_root_directory", path), row.rootDirectory);
        EXPECT_EQ(Decomposed("CSharp_path_root_path", path), row.rootPath);
        // No row has a root name, the one with "C:" included, so this is a constant and not a
        // column.
        EXPECT_EQ(Decomposed("CSharp_path_root_name", path), "");
        EXPECT_FALSE(Flag("CSharp_path_has_root_name", path));
        EXPECT_EQ(Flag("CSharp_path_is_absolute", path), row.absolute);
        EXPECT_EQ(Flag("CSharp_path_is_complete", path), row.absolute);
        EXPECT_EQ(Flag("CSharp_path_is_relative", path), !row.absolute);
        // The first character of an empty text is its closing zero. Each of the "has" answers is
        // derived in this way from the column of the part itself, so the two cannot disagree.
        EXPECT_EQ(Flag("CSharp_path_has_root_path", path), *row.rootPath != 0);
        EXPECT_EQ(Flag("CSharp_path_has_filename", path), *row.filename != 0);
        EXPECT_EQ(Flag("CSharp_path_has_leaf", path), *row.filename != 0);
        EXPECT_EQ(Flag("CSharp_path_has_extension", path), *row.extension != 0);
        EXPECT_EQ(Flag("CSharp_path_has_stem", path), *row.stem != 0);
        EXPECT_EQ(Flag("CSharp_path_has_parent_path", path), *row.parent != 0);
        EXPECT_EQ(Flag("CSharp_path_has_branch_path", path), *row.parent != 0);
        EXPECT_EQ(Flag("CSharp_path_empty", path), *row.path == 0);
        Call<void>("CSharp_delete_path", path);
    }

    // Appending keeps one '/' at the seam and never a leading one.
    const char* appends[][3] = {
        {"dir", "b", "dir/b"}, {"dir/", "b", "dir/b"}, {"", "a", "a"}, {"dir", "", "dir"}, {"dir/", "/b", "dir/b"},
    };
    for (const auto& row : appends)
    {
        void* path = NewPath(row[0]);
        // The export changes the path in place and returns the handle it was given, so there is
        // one handle to free. A right side that begins with '/' does not replace the left one:
        // "dir/" and "/b" give "dir/b". An empty right side adds no trailing '/'.
        EXPECT_EQ(Call<void*>("CSharp_path_append", path, row[1]), path);
        EXPECT_EQ(PathText(path), row[2]) << row[0] << " + " << row[1];
        Call<void>("CSharp_delete_path", path);
    }
    // A failed append answers null but leaves the path whole and still owned by the caller. It has
    // to be freed through this variable, not through the result.
    void* kept = NewPath("dir");
    EXPECT_EQ(Call<void*>("CSharp_path_append", kept, (const char*)nullptr), nullptr);
    EXPECT_EQ(Recorded().Only().message, "null string");
    Recorded().Clear();
    EXPECT_EQ(PathText(kept), "dir");
    Call<void>("CSharp_delete_path", kept);
    EXPECT_EQ(NewPath(nullptr), nullptr);
    EXPECT_EQ(Recorded().Only().message, "null string");
    Recorded().Clear();

    // In-place operations return the same handle.
    const char* normals[][2] = {{"a/./b/../c", "a/c"}, {"a/b/..", "a"}, {"", ""}, {"/x/./", "/x/"}};
    // A "." is dropped and a ".." takes the name before it away: "a/./b/../c" loses ".", then
    // "b/..", and "a/c" is left. "a/b/.." ends without a '/', while "/x/./" keeps the one after x.
    for (const auto& row : normals)
    {
        void* path = NewPath(row[0]);
        EXPECT_EQ(Call<void*>("CSharp_path_normalize", path), path);
        EXPECT_EQ(PathText(path), row[1]) << row[0];
        Call<void>("CSharp_delete_path", path);
    }
    const char* removals[][2] = {{"a/b", "a"}, {"/a", "/"}, {"a", ""}, {"", ""}};
    // Removing the leaf stops at the root: "/a" becomes "/", not an empty path. A single name
    // becomes empty, and an empty path stays as it is.
    for (const auto& row : removals)
    {
        void* path = NewPath(row[0]);
        EXPECT_EQ(Call<void*>("CSharp_path_remove_leaf", path), path);
        EXPECT_EQ(PathText(path), row[1]) << row[0];
        Call<void>("CSharp_delete_path", path);
    }

    // A backslash is an ordinary character of a name.
    void* back = NewPath("a\\b/c");
    // The generic form does not turn the backslash into a '/'. The path has two parts, "a\b" and
    // "c", and not three.
    EXPECT_EQ(Decomposed("CSharp_path_generic", back), "a\\b/c");
    EXPECT_EQ(Decomposed("CSharp_path_filename", back), "c");
    Call<void>("CSharp_delete_path", back);

    const std::pair<const char*, bool> dotDots[] = {{"..", true}, {"a/..", true}, {"c:..", false}, {"a..", false}, {"", false}};
    // The whole last part has to be "..". In "a.." it is only the end of a longer name, and "c:.."
    // is one name of four characters, since there are no drives here.
    for (const auto& [text, expected] : dotDots)
    {
        void* path = NewPath(text);
        EXPECT_EQ(Flag("CSharp_path_filename_is_dot_dot", path), expected) << text;
        Call<void>("CSharp_delete_path", path);
    }
    void* dot = NewPath("a/.");
    EXPECT_TRUE(Flag("CSharp_path_filename_is_dot", dot));
    Call<void>("CSharp_delete_path", dot);
    // The record was cleared after each expected error, so whatever is left would have come from
    // the calls since then.
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpUtility, ExistsAnswersFalseWhereTheStatusCannotBeRead)
{
    const auto file = folder / "here.txt";
    std::ofstream(file) << "x";
    const auto locked = folder / "locked";
    std::filesystem::create_directories(locked);
    // With no permissions on the folder an ordinary user cannot ask for the status of anything in
    // it. The export must answer false there instead of passing on an error.
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const std::string inside = (locked / "x").string();

    const std::pair<std::string, bool> rows[] = {{file.string(), true}, {(folder / "none").string(), false}, {inside, geteuid() == 0}};
    for (const auto& [text, expected] : rows)
    {
        void* path = NewPath(text.c_str());
        // The standard library is asked only where the row expects true. For the locked entry an
        // ordinary user never gets that far, which matters because the call would throw. Root does
        // get there and is told false, since no file "x" was made.
        EXPECT_EQ(Call<unsigned>("CSharp_exists", path) != 0, expected && std::filesystem::exists(text)) << text;
        Call<void>("CSharp_delete_path", path);
    }
    // The permissions come back before TearDown, which could otherwise not look into the folder to
    // remove it.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_FALSE(Call<unsigned>("CSharp_exists", (void*)nullptr));
    EXPECT_EQ(Recorded().Only().message, "fs::path const & type is null");
}

// The caller's buffer must hold 32 bytes. Each gives two lower-case digits, the high half first:
// the byte 227 is 14 * 16 + 3 and becomes "e3". The result has 64 characters.
std::string Hex(const unsigned char* digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 32; ++i)
    {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

TEST_F(CSharpUtility, Sha256GivesTheStandardDigestsInAnySplit)
{
    // The lengths are chosen by block: nothing, a part of one 64-byte block, 56 bytes, where the
    // end mark and the 8-byte length no longer fit in the same block, and a million bytes over
    // many blocks.
    const std::pair<std::string, const char*> vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    EXPECT_EQ(Call<unsigned>("CSharp_SHA256_DIGEST_SIZE_get"), 32u);
    // A fixed seed gives the same cuts in each run, so a failing split can be repeated.
    std::mt19937 random(7);
    for (const auto& [message, expected] : vectors)
    {
        SCOPED_TRACE(message.substr(0, 16));
        // The cast only drops const to suit the argument type of the exports. The vectors are
        // const objects, so the hash may read through this pointer but must not write.
        auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(message.data()));
        EXPECT_EQ(Text(Call<const char*>("CSharp_sha256__SWIG_2", bytes, unsigned(message.size()))), expected);
        // This form has no length and ends at the first zero byte. It agrees with the other
        // because none of the messages contains one.
        EXPECT_EQ(Text(Call<const char*>("CSharp_sha256__SWIG_0", message.c_str())), expected);
        // Split 0 feeds single bytes. Splits 1, 2 and 3 feed random pieces of up to 97, 194 and
        // 291 bytes. The empty message skips the feeding loop, so it checks init followed directly
        // by final.
        for (int split = 0; split < 4; ++split)
        {
            void* state = Call<void*>("CSharp_new_SHA256");
            Call<void>("CSharp_SHA256_init", state);
            size_t done = 0;
            while (done < message.size())
            {
                // The case of split 0 is taken first because the remainder by split * 97 would
                // then divide by zero. The minimum keeps the last piece inside the message.
                const size_t piece = split == 0 ? 1 : std::min<size_t>(message.size() - done, random() % (split * 97) + 1);
                Call<void>("CSharp_SHA256_update", state, bytes + done, unsigned(piece));
                done += piece;
                // Single bytes for the whole million would be slow, so after 301 of them the rest
                // goes in one call. 301 is four blocks of 64 and 45 bytes more, so the long update
                // starts in the middle of a block.
                if (split == 0 && done > 300)
                {
                    Call<void>("CSharp_SHA256_update", state, bytes + done, unsigned(message.size() - done));
                    done = message.size();
                }
            }
            unsigned char digest[32];
            Call<void>("CSharp_SHA256_final", state, digest);
            EXPECT_EQ(Hex(digest), expected) << "split " << split;
            Call<void>("CSharp_delete_SHA256", state);
        }
    }

    // A file: the first bytes from its start, its position kept.
    const auto file = folder / "hashed.bin";
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before it is opened for reading.
    std::ofstream(file, std::ios::binary) << "abcdef";
    SB::FileHandle handle = SB::FileSystem::OpenFile(file, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    // The position is moved off the start on purpose. Hashing 3 bytes must still give the digest
    // of "abc" and not of "cde", and a length of 0 the digest of the empty message. Afterwards the
    // position is 2 again.
    handle.Seek(2);
    EXPECT_EQ(Text(Call<const char*>("CSharp_sha256__SWIG_1", (void*)&handle, 3u)), vectors[1].second);
    EXPECT_EQ(Text(Call<const char*>("CSharp_sha256__SWIG_1", (void*)&handle, 0u)), vectors[0].second);
    EXPECT_EQ(handle.Tell(), 2u);
    EXPECT_TRUE(Recorded().raised.empty());
    EXPECT_EQ(Call<const char*>("CSharp_sha256__SWIG_1", (void*)nullptr, 3u), nullptr);
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null SB::FileHandle");
}

// The plain backtracking matcher the engine's matchers must agree with, runs included.
bool Oracle(bool digits, const char* text, const char* pattern, int index, int star, const char** first,
            const char** last)
{
    // With digits set, a '*' takes only digits and '?' loses its special meaning. The parameter
    // star counts the stars already passed, and index names the one whose run is reported.
    for (;; ++pattern)
    {
        // The end of the pattern is a match only when the text is used up too; a pattern does not
        // match a mere beginning.
        if (*pattern == '\0')
            return *text == '\0';
        if (*pattern == '*')
        {
            // The star first takes nothing and then one character more each time the rest fails,
            // so the shortest run wins. For "img0042.tif" and "img*.tif" it grows over "0042"
            // until ".tif" fits. The reported start is then the first '0' and the end is the '.',
            // one past the run.
            const char* start = text;
            for (;;)
            {
                if (Oracle(digits, text, pattern + 1, index, star + 1, first, last))
                {
                    // The run is written only after the rest of the pattern has matched. Attempts
                    // that fail leave the caller's pointers as they were.
                    if (star == index)
                    {
                        *first = start;
                        *last = text;
                    }
                    return true;
                }
                // The run cannot grow past the end of the text or, with digits set, over a
                // character that is not a digit. No longer run can help then, so this star has
                // failed.
                if (*text == '\0' || (digits && !(*text >= '0' && *text <= '9')))
                    return false;
                ++text;
            }
        }
        // With digits set a '?' matches only a '?' in the text: "a?c" matches itself but not
        // "abc".
        if (*text == '\0' || (*pattern != *text && !(*pattern == '?' && !digits)))
            return false;
        ++text;
    }
}

}  // namespace

// The engine's own overloads, for the reported runs.
bool WildCmp(const char* text, const char* pattern, int index, const char*& start, const char*& end);
// Both declarations stand outside the unnamed namespace. Inside it they would name new functions
// local to this test, and not the engine's. The two references receive pointers into the text that
// was passed in.
bool WildDigit(const char* text, const char* pattern, int index, const char*& start, const char*& end);

namespace {

TEST_F(CSharpUtility, WildcardsMatchAsTheTablesSay)
{
    struct Row
    {
        const char* text;
        const char* pattern;
        bool cmp;
        // Here a star takes only digits, none at all included: "img.tif" matches "img*.tif" with
        // an empty run, while "imgA042.tif" fails at the 'A'.
        bool digit;
    };
    const Row rows[] = {
        {"report.tif", "*.tif", true, false},      {"report.tif", "report.t?f", true, false},
        {"report.tif", "*.TIF", false, false},     {"", "*", true, true},
        {"", "", true, true},                      {"", "?", false, false},
        {"abc", "ab", false, false},               {"img0042.tif", "img*.tif", true, true},
        {"imgA042.tif", "img*.tif", true, false},  {"img.tif", "img*.tif", true, true},
        {"a?c", "a?c", true, true},                {"abc", "a?c", true, false},
    };
    // These fill the run arguments of the longer exports. Only the yes or no answer is checked in
    // this loop; the runs themselves are compared below through the engine's own overloads.
    char first[4] = {}, last[4] = {};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.text) + " ~ " + row.pattern);
        EXPECT_EQ(Call<unsigned>("CSharp_WildCmp__SWIG_0", row.text, row.pattern) != 0, row.cmp);
        EXPECT_EQ(Call<unsigned>("CSharp_WildCmp__SWIG_1", row.text, row.pattern, 0, first, last) != 0, row.cmp);
        EXPECT_EQ(Call<unsigned>("CSharp_WildDigit__SWIG_0", row.text, row.pattern) != 0, row.digit);
        EXPECT_EQ(Call<unsigned>("CSharp_WildDigit__SWIG_1", row.text, row.pattern, 0, first, last) != 0, row.digit);
    }

    // Many stars against a long run finish at once.
    const std::string run(4096, 'a');
    // There is no 'b' in the text, so the answer is known only when all ways are ruled out. A
    // matcher that retried every star would go through the placings of eight letters among 4096.
    // The test sets no time limit; such a matcher would simply not come back.
    EXPECT_FALSE(Call<unsigned>("CSharp_WildCmp__SWIG_0", run.c_str(), "*a*a*a*a*a*a*a*a*b"));
    EXPECT_TRUE(Call<unsigned>("CSharp_WildCmp__SWIG_0", (run + "b").c_str(), "*a*a*a*a*a*a*a*a*b"));

    // Short random cases: same answers and same runs as the backtracking matcher.
    std::mt19937 random(11);
    // The small alphabet makes matches frequent, and the '1' gives the digit form something to
    // take. The remainders by 3 and 5 leave out the zero that closes each array.
    const char textAlphabet[] = "ab1";
    const char patternAlphabet[] = "ab1*?";
    for (int n = 0; n < 20000; ++n)
    {
        std::string text, pattern;
        for (int i = random() % 8; i > 0; --i)
            text += textAlphabet[random() % 3];
        for (int i = random() % 7; i > 0; --i)
            pattern += patternAlphabet[random() % 5];
        for (bool digits : {false, true})
        {
            // The index may name a star the pattern does not have. Neither side may report a run
            // then, and both pairs of pointers have to stay null, as after a failed match.
            const int index = random() % 3;
            const char *oracleFirst = nullptr, *oracleLast = nullptr, *first2 = nullptr, *last2 = nullptr;
            const bool expected = Oracle(digits, text.c_str(), pattern.c_str(), index, 0, &oracleFirst, &oracleLast);
            const bool got = digits ? WildDigit(text.c_str(), pattern.c_str(), index, first2, last2)
                                    : WildCmp(text.c_str(), pattern.c_str(), index, first2, last2);
            ASSERT_EQ(got, expected) << text << " ~ " << pattern << " digits " << digits;
            // For const char* this compares addresses and not characters, which is what is wanted:
            // both runs must start at the same place in the same text. The text is not changed in
            // between, so c_str gives the same address for both calls.
            ASSERT_EQ(first2, oracleFirst) << text << " ~ " << pattern;
            ASSERT_EQ(last2, oracleLast) << text << " ~ " << pattern;
        }
    }
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpUtility, PowersAddressesAndPrefixes)
{
    // Results too large for 32 bits wrap: 2^31 becomes the smallest int and 2^32 becomes 0. 3^21
    // is 10460353203, and taking away 2 * 4294967296 leaves 1870418611. An exponent of 0 gives 1,
    // for the base 0 as well.
    const int powers[][3] = {{2, 10, 1024}, {3, 0, 1}, {2, 31, INT32_MIN}, {2, 32, 0}, {-3, 3, -27}, {3, 21, 1870418611}, {0, 0, 1}};
    for (const auto& row : powers)
        EXPECT_EQ(Call<int>("CSharp_ipow", row[0], row[1]), row[2]) << row[0] << "^" << row[1];
    // A negative exponent has no whole-number result here and answers 0.
    EXPECT_EQ(Call<int>("CSharp_ipow", 2, -1), 0);

    // The highest byte is the first number of the text: 3232235777 is 0xC0A80101, and C0, A8, 01,
    // 01 read as 192, 168, 1 and 1.
    const std::pair<unsigned, const char*> addresses[] = {{3232235777u, "192.168.1.1"}, {0u, "0.0.0.0"}, {0xFFFFFFFFu, "255.255.255.255"}};
    for (const auto& [address, text] : addresses)
        EXPECT_EQ(Text(Call<const char*>("CSharp_ip2str", address)), text);

    const std::string id = Network::GetProtocolId();
    // The prefix followed by more, a text cut off inside the prefix, and a text of enough length
    // with another beginning. Only the first may be accepted; the short one must give false and
    // not an error.
    const std::pair<std::string, bool> files[] = {{id + "rest", true}, {id.substr(0, 3), false}, {"xx01rest", false}};
    for (const auto& [content, expected] : files)
    {
        const auto file = folder / "prefix.bin";
        std::ofstream(file, std::ios::binary) << content;
        SB::FileHandle handle = SB::FileSystem::OpenFile(file, SB::IFile::FILE_READ, SB::Location::WorkingDir);
        EXPECT_EQ(Call<unsigned>("CSharp_LumivoxPrefix", (void*)&handle) != 0, expected) << content;
        // The check uses up the four bytes it reads whether or not they match, so a caller that
        // goes on reading starts behind them. For the shorter content no position is promised
        // here.
        if (content.size() >= 4)
        {
            EXPECT_EQ(handle.Tell(), 4u);
        }
    }
    EXPECT_FALSE(Call<unsigned>("CSharp_LumivoxPrefix", (void*)nullptr));
    EXPECT_EQ(Recorded().Only().message, "SB::FileHandle & type is null");
    Recorded().Clear();
    EXPECT_EQ(Call<int>("CSharp_SetConsoleColor", 7, 0), 1);
}

TEST_F(CSharpUtility, ArchivesWrittenThroughTheExportsReadEverywhere)
{
    const auto source = folder / "source.bin";
    {
        // The inner block closes the stream before the file is read. The 400000 bytes repeat after
        // 1792 pairs, so they compress well, and they include zero bytes, which would cut short
        // anything that treated the content as a C string.
        std::ofstream out(source, std::ios::binary);
        for (int i = 0; i < 200000; ++i)
            out << char('a' + i % 7) << char(i & 0xff);
    }
    const auto archivePath = folder / "out.zip";
    {
        // The block ends the life of the output handle after the writer has been deleted, so the
        // archive is closed before the other tools and the reader open it.
        SB::FileHandle out = SB::FileSystem::OpenFile(archivePath, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
        void* writer = Call<void*>("CSharp_new_ZipWriter__SWIG_1", (void*)&out);
        Call<void>("CSharp_ZipWriter_AddDirectory__SWIG_1", writer, "data/");
        // In the ZIP format 0 is stored and 8 is deflate. The three entries hold the same content,
        // so one source file serves for all comparisons.
        for (const auto& [name, method] : {std::pair{"data/stored.bin", 0}, {"data/deflate.bin", 8}, {"lz4.bin", 30}})
        {
            // A new handle for each entry starts at the beginning of the file; one that had
            // already been read would stand at its end.
            SB::FileHandle content = SB::FileSystem::OpenFile(source, SB::IFile::FILE_READ, SB::Location::WorkingDir);
            if (method == 30)
            {
                // This entry is named by a path object and the others by a text, so both kinds of
                // overload are used.
                void* name4 = NewPath(name);
                Call<void>("CSharp_ZipWriter_AddFile__SWIG_5", writer, name4, (void*)&content, method);
                Call<void>("CSharp_delete_path", name4);
            }
            else
                Call<void>("CSharp_ZipWriter_AddFile__SWIG_1", writer, name, (void*)&content, method);
        }
        // With name and content both null it is the name that is reported. Nothing may be added
        // either: the listing checked below has exactly the four entries made before.
        Call<void>("CSharp_ZipWriter_AddFile__SWIG_4", writer, (void*)nullptr, (void*)nullptr, 8, 0u);
        EXPECT_EQ(Recorded().Only().message, "boost::filesystem::path const & type is null");
        Recorded().Clear();
        // No other call ends the archive, so deleting the writer has to leave it complete.
        Call<void>("CSharp_delete_ZipWriter", writer);
    }
    // Stored and deflated entries are read by other tools (the LZ4 entry is the engine's own method).
    const std::string check = "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); d=open(sys.argv[2],'rb').read();"
                              " assert z.read('data/stored.bin')==d and z.read('data/deflate.bin')==d;"
                              " assert sorted(i.filename for i in z.infolist())==['data/','data/deflate.bin','data/stored.bin','lz4.bin']\" " +
                              archivePath.string() + " " + source.string();
    // A failed assert in the script gives a non-zero exit status. The lz4 entry is only listed
    // there and not read, since zipfile does not know its method.
    EXPECT_EQ(std::system(check.c_str()), 0);
    // This check is made only where unzip is installed. The two entries are named because testing
    // the whole archive would also reach the lz4 one.
    if (std::system("command -v unzip > /dev/null") == 0)
    {
        const std::string test = "unzip -tq " + archivePath.string() + " data/stored.bin data/deflate.bin > /dev/null";
        EXPECT_EQ(std::system(test.c_str()), 0);
    }

    SB::FileHandle archive = SB::FileSystem::OpenFile(archivePath, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    void* reader = Call<void*>("CSharp_new_ZipReader__SWIG_1", (void*)&archive);
    ASSERT_TRUE(Call<unsigned>("CSharp_ZipReader_IsValid", reader));
    // The directory was added as "data/" and is looked up without the '/'; both must mean the same
    // entry.
    void* data = NewPath("data");
    void* missing = NewPath("nothing");
    void* lz4 = NewPath("lz4.bin");
    EXPECT_TRUE(Call<unsigned>("CSharp_ZipReader_DirExists", reader, data));
    EXPECT_NE(Call<void*>("CSharp_ZipReader_GetDirectory", reader, data), nullptr);
    EXPECT_EQ(Call<void*>("CSharp_ZipReader_GetDirectory", reader, missing), nullptr);
    EXPECT_FALSE(Call<unsigned>("CSharp_ZipReader_DirExists", reader, missing));
    EXPECT_TRUE(Call<unsigned>("CSharp_ZipReader_FileExists", reader, lz4));
    const std::string whole = SB::FileSystem::OpenFile(source, SB::IFile::FILE_READ, SB::Location::WorkingDir).ReadWholeFile();
    // Opening an entry that does not exist still gives a handle object, only not a valid one. It
    // has to be deleted like the other. The comparison with lz4 is between the two path handles
    // and not their texts.
    for (void* name : {lz4, missing})
    {
        void* opened = Call<void*>("CSharp_ZipReader_OpenFile__SWIG_2", reader, name);
        ASSERT_NE(opened, nullptr);
        auto* handle = static_cast<SB::FileHandle*>(opened);
        EXPECT_EQ(handle->Valid(), name == lz4);
        if (name == lz4)
        {
            EXPECT_EQ(handle->ReadWholeFile(), whole);
        }
        Call<void>("CSharp_delete_FileHandle", opened);
    }
    void* byText = Call<void*>("CSharp_ZipReader_OpenFile__SWIG_0", reader, "data/deflate.bin");
    EXPECT_EQ(static_cast<SB::FileHandle*>(byText)->ReadWholeFile(), whole);
    Call<void>("CSharp_delete_FileHandle", byText);
    EXPECT_EQ(Decomposed("CSharp_ZipReader_GetFilePath", reader), archivePath.string());
    // A null path and an unknown one both give a null directory, but only the null path also
    // records an error.
    EXPECT_EQ(Call<void*>("CSharp_ZipReader_GetDirectory", reader, (void*)nullptr), nullptr);
    EXPECT_EQ(Recorded().Only().message, "boost::filesystem::path const & type is null");
    Recorded().Clear();
    for (void* path : {data, missing, lz4})
        Call<void>("CSharp_delete_path", path);
    Call<void>("CSharp_delete_ZipReader", reader);

    // A fresh central header reads 0 everywhere; a write through one field leaves the rest.
    const char* fields[] = {"Sig", "VersionMadeBy", "VersionToExtract", "GeneralBitFlag", "CompressionMethod",
                            "LastModFileTime", "LastModFileDate", "CRC32", "CompressedSize", "UncompressedSize",
                            "FilenameLength", "ExtraFieldLength", "FileCommentLength", "DiskNumberStart",
                            "InternalFileAttributes", "ExternalFileAttributes", "Offset"};
    void* header = Call<void*>("CSharp_new_ZIPCDFileHeader");
    // The export gives the address of a field inside the header, and the caller has to know its
    // width. Both widths are returned as 64 bits so that one comparison serves for all fields.
    auto read = [&](const char* field) {
        const std::string name = std::string("CSharp_ZIPCDFileHeader_") + field;
        void* address = Call<void*>(name.c_str(), header);
        // Four-byte fields are picked by name, where "Size" covers the compressed and the
        // uncompressed one. Six such fields and eleven of two bytes make 46 bytes. A two-byte
        // field read as four would bring in its neighbour and spoil the check below.
        const bool wide = std::string(field) == "Sig" || std::string(field) == "CRC32" || std::string(field).find("Size") != std::string::npos ||
                          std::string(field) == "ExternalFileAttributes" || std::string(field) == "Offset";
        return wide ? uint64_t(*static_cast<uint32_t*>(address)) : uint64_t(*static_cast<uint16_t*>(address));
    };
    for (const char* field : fields)
        EXPECT_EQ(read(field), 0u) << field;
    *static_cast<uint32_t*>(Call<void*>("CSharp_ZIPCDFileHeader_Offset", header)) = 0xDEADBEEF;
    // None of the four bytes in 0xDEADBEEF is zero, so a field that overlapped Offset would no
    // longer read 0.
    for (const char* field : fields)
        EXPECT_EQ(read(field), std::string(field) == "Offset" ? 0xDEADBEEFu : 0u) << field;
    Call<void>("CSharp_delete_ZIPCDFileHeader", header);
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpUtility, RasterRowsAreAddressedInsideTheRasterOnly)
{
    // Width 5, height 3 and two slices. With three bytes a pixel a row has 15 bytes, which is
    // rounded up to 16; an odd width is needed to tell the two strides apart.
    void* size = Call<void*>("CSharp_new_ivec3", 5, 3, 2);
    void* raster = Call<void*>("CSharp_Raster_ConstructEmpty__SWIG_0", int(Raster::RGB8), size);
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(Call<int>("CSharp_Raster_GetScanLineSize", raster), 15);
    EXPECT_EQ(Call<int>("CSharp_Raster_GetScanLineSizeAligned", raster), 16);
    auto* base = static_cast<uint8_t*>(Call<void*>("CSharp_Raster_GetScanLinePtr__SWIG_1", raster, 0, 0));
    ASSERT_NE(base, nullptr);
    // Row 0 of slice 0 is the start of the data, so the offsets below can be counted from it.
    EXPECT_EQ(base, static_cast<Raster*>(raster)->GetData());
    // Row 2 of slice 1 is row 5 of the buffer: stride 16 aligned, 15 when asked.
    EXPECT_EQ(static_cast<uint8_t*>(Call<void*>("CSharp_Raster_GetScanLinePtr__SWIG_1", raster, 2, 1)), base + 5 * 16);
    // The last argument chooses between packed and aligned rows; the short form above behaves like
    // the 1. The row number is slice * height + row, 1 * 3 + 2 = 5, so the offsets are 75 and 80.
    EXPECT_EQ(static_cast<uint8_t*>(Call<void*>("CSharp_Raster_GetScanLinePtr__SWIG_0", raster, 2, 1, 0u)), base + 5 * 15);
    EXPECT_EQ(static_cast<uint8_t*>(Call<void*>("CSharp_Raster_GetScanLinePtr__SWIG_0", raster, 2, 1, 1u)), base + 5 * 16);
    // Rows go from 0 to 2 and slices from 0 to 1. Row 3 of slice 0 matters most: by arithmetic
    // alone it would be the first row of slice 1 and still inside the buffer. The extreme values
    // would overflow if they were multiplied before being checked.
    const int refused[][2] = {{-1, 0}, {3, 0}, {0, -1}, {0, 2}, {INT32_MIN, 0}, {0, INT32_MAX}};
    for (const auto& row : refused)
        EXPECT_EQ(Call<void*>("CSharp_Raster_GetScanLinePtr__SWIG_1", raster, row[0], row[1]), nullptr) << row[0] << ", " << row[1];
    // The size of a raster is that of its data and 16 bytes more, also when there is no data, as
    // the empty one below shows.
    EXPECT_EQ(Call<unsigned>("CSharp_Raster_size", raster), Call<unsigned>("CSharp_Raster_GetDataSize", raster) + 16u);
    Call<void>("CSharp_delete_Raster", raster);

    // 100 bytes: 116; no data: 16, and no row at all.
    Call<void>("CSharp_delete_ivec3", size);
    // One byte a pixel gives 20 * 5 * 1 = 100 bytes of data.
    size = Call<void*>("CSharp_new_ivec3", 20, 5, 1);
    raster = Call<void*>("CSharp_Raster_ConstructEmpty__SWIG_0", int(Raster::R8), size);
    EXPECT_EQ(Call<unsigned>("CSharp_Raster_GetDataSize", raster), 100u);
    EXPECT_EQ(Call<unsigned>("CSharp_Raster_size", raster), 116u);
    Call<void>("CSharp_delete_Raster", raster);
    void* empty = Call<void*>("CSharp_new_Raster");
    EXPECT_EQ(Call<unsigned>("CSharp_Raster_size", empty), 16u);
    EXPECT_EQ(Call<void*>("CSharp_Raster_GetScanLinePtr__SWIG_1", empty, 0, 0), nullptr);
    Call<void>("CSharp_delete_Raster", empty);
    Call<void>("CSharp_delete_ivec3", size);
    EXPECT_TRUE(Recorded().raised.empty());
}

}  // namespace
