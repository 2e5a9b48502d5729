#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sbframework/sbnumbertext.h"
#include "sbframework/sbtextscan.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace
{

// The scanners must give the C library's value, end and range flag for every text, read
// under a comma-decimal locale that would stop the C library at the ".".
TEST(TextScan, NumbersReadAsTheCLibraryReadsThemInTheCLocale)
{
    LvTest::ScopedLocale locale(LvTest::kCommaDecimalLocale);
    const char* const texts[] = {
        "0.661",   "  -2.5e-3x", "1,5",    ".5",       "+7",      "+-7",   "-+7",       "abc",    "",
        "0x1A",    "-0X10p1",    "3.0E+02", "1e",      "5.",      "inf",   "-Infinity", "nan",    "\n\t 42\n",
        "1e39",    "1e-40",      "1e-50",  "1e400",    "-1e-320", "0.0",   "-0",        "12abc",  "+",
        "7.25 8",  "0000123.5",  "1e+",    "4.9e-324", "1.17549435e-38",
    };
    for (const char* text : texts)
    {
        const char* last = text + std::strlen(text);
        char* end = nullptr;
        errno = 0;
        const double expectedDouble = SB::TextToDouble(text, &end);
        const bool doubleRange = errno == ERANGE;
        double d = -99.0;
        SB::NumberScan scan = SB::ScanNumber(text, last, d);
        EXPECT_EQ(scan.end, end) << '"' << text << '"';
        EXPECT_EQ(scan.found, end != text) << '"' << text << '"';
        EXPECT_EQ(scan.outOfRange, doubleRange) << '"' << text << '"';
        EXPECT_TRUE(std::memcmp(&d, &expectedDouble, sizeof d) == 0 || (std::isnan(d) && std::isnan(expectedDouble)))
            << '"' << text << "\": " << d << " instead of " << expectedDouble;

        errno = 0;
        const float expectedFloat = SB::TextToFloat(text, &end);
        const bool floatRange = errno == ERANGE;
        float f = -99.0f;
        scan = SB::ScanNumber(text, last, f);
        EXPECT_EQ(scan.end, end) << '"' << text << '"';
        EXPECT_EQ(scan.outOfRange, floatRange) << '"' << text << '"';
        EXPECT_TRUE(std::memcmp(&f, &expectedFloat, sizeof f) == 0 || (std::isnan(f) && std::isnan(expectedFloat)))
            << '"' << text << "\": " << f << " instead of " << expectedFloat;
    }
}

// The decimal scanner reads the plain decimal number at the start of the text only; what it
// reads has the value, and range flag, the C library gives for those characters alone.
TEST(TextScan, PlainDecimalsOnly)
{
    LvTest::ScopedLocale locale(LvTest::kCommaDecimalLocale);
    const std::string tiny = "0." + std::string(44, '0') + "1";
    const std::string huge = "1" + std::string(40, '0') + ".5";
    const struct
    {
        std::string text;
        // Characters read; -1 for none.
        int read;
    } cases[] = {
        {"0.661", 5},     {"-2.5e-3x", 7},   {".5", 2},        {"+7", 2},     {"+-7", -1},   {"-+7", -1},
        {"  1", -1},      {"1e5", 3},        {"4.1666E-07", 10}, {"1e", 1},   {"1e+", 1},    {"2.5e-3.", 6},
        {"0x1A", 1},      {"inf", -1},       {"-Infinity", -1}, {"nan", -1},  {"5.", 2},     {"1,5", 1},
        {".", -1},        {"", -1},          {"-", -1},        {"-0", 2},     {"0000123.5", 9}, {"12.5.3", 4},
        {"+.25,", 4},     {tiny, int(tiny.size())},            {huge, int(huge.size())},
    };
    for (const auto& c : cases)
    {
        float value = -99.0f;
        const SB::NumberScan scan = SB::ScanDecimal(c.text.data(), c.text.data() + c.text.size(), value);
        EXPECT_EQ(scan.found, c.read >= 0) << '"' << c.text << '"';
        if (c.read < 0)
        {
            EXPECT_EQ(scan.end, c.text.data()) << '"' << c.text << '"';
            continue;
        }
        EXPECT_EQ(scan.end, c.text.data() + c.read) << '"' << c.text << '"';
        const std::string number = c.text.substr(0, size_t(c.read));
        errno = 0;
        const float expected = SB::TextToFloat(number.c_str(), nullptr);
        EXPECT_EQ(scan.outOfRange, errno == ERANGE) << '"' << c.text << '"';
        EXPECT_TRUE(std::memcmp(&value, &expected, sizeof value) == 0)
            << '"' << c.text << "\": " << value << " instead of " << expected;
    }
}

TEST(TextScan, IntegersReadAsStrtollReadsThem)
{
    const char* const texts[] = {"42",   " -17 3", "+8",   "+-8",   "010",  "08",  "0x10", "-0X1aG", "0x",  "0xg",
                                 "x",    "",       "-0",   "12.5",  "0777", "\n-7", "9223372036854775807",
                                 "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
                                 "0xFFFFFFFFFFFFFFFFF"};
    for (const int base : {10, 0})
        for (const char* text : texts)
        {
            char* end = nullptr;
            errno = 0;
            const long long expected = std::strtoll(text, &end, base);
            const bool range = errno == ERANGE;
            int64_t value = -99;
            const SB::NumberScan scan = SB::ScanNumber(text, text + std::strlen(text), value, base);
            EXPECT_EQ(value, expected) << '"' << text << "\" base " << base;
            EXPECT_EQ(scan.end, end) << '"' << text << "\" base " << base;
            EXPECT_EQ(scan.outOfRange, range) << '"' << text << "\" base " << base;
        }
}

// An integer field as numerical tools write it: a whole number in any decimal or exponent form
// is that integer (the oracle: strtod's value of the same text, whole); one with a fraction is
// found but not whole; trailing text stays after the end, for the caller to refuse.
TEST(TextScan, WholeNumbersInAnyDecimalForm)
{
    const struct
    {
        const char* text;
        int base;
        bool found;
        bool notWhole;
        bool outOfRange;
        int64_t value;
        size_t length;
    } cases[] = {
        {"17", 10, true, false, false, 17, 2},
        {"-3 ", 10, true, false, false, -3, 2},
        {"1.0", 10, true, false, false, 1, 3},
        {"16.", 10, true, false, false, 16, 3},
        {"1.000000000000000000e+00", 10, true, false, false, 1, 24},
        {"-1.000000000000000000e+00", 10, true, false, false, -1, 25},
        {"2.500000e+01", 10, true, false, false, 25, 12},
        {"2E3", 10, true, false, false, 2000, 3},
        {"9007199254740993.000", 10, true, false, false, 9007199254740993, 20},
        {"1.5", 10, true, true, false, 0, 3},
        {"2.5e-1", 10, true, true, false, 0, 6},
        {"1e-400", 10, true, true, false, 0, 6},
        {"nan", 10, true, true, false, 0, 3},
        {"1e30", 10, true, false, true, INT64_MAX, 4},
        {"-1e30", 10, true, false, true, INT64_MIN, 5},
        {"16x", 10, true, false, false, 16, 2},
        {"1.0x", 10, true, false, false, 1, 3},
        {"1e", 10, true, false, false, 1, 1},
        {"x", 10, false, false, false, 0, 0},
        {"", 10, false, false, false, 0, 0},
        {"0x1A", 0, true, false, false, 26, 4},
        {"010", 0, true, false, false, 8, 3},
        {"010.0", 0, true, false, false, 10, 5},
        {"3.000000e+00", 0, true, false, false, 3, 12},
    };
    for (const auto& c : cases)
    {
        int64_t value = -99;
        const SB::NumberScan scan = SB::ScanWholeNumber(c.text, c.text + std::strlen(c.text), value, c.base);
        EXPECT_EQ(scan.found, c.found) << '"' << c.text << '"';
        EXPECT_EQ(scan.notWhole, c.notWhole) << '"' << c.text << '"';
        EXPECT_EQ(scan.outOfRange, c.outOfRange) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(size_t(scan.end - c.text), c.length) << '"' << c.text << '"';
        // Where strtod reads a whole number in range from the same text, that is the value.
        char* end = nullptr;
        const double real = std::strtod(c.text, &end);
        if (c.found && !c.notWhole && !c.outOfRange && c.base == 10 && std::fabs(real) < 0x1p53)
        {
            EXPECT_EQ(double(value), real) << '"' << c.text << '"';
        }
    }
}

// The byte-order mark before a text is skipped, once, and nothing else is.
TEST(TextScan, ByteOrderMarkSkipped)
{
    const struct
    {
        std::string text;
        std::string expected;
    } cases[] = {
        {"\xEF\xBB\xBF" "a,b\n", "a,b\n"},
        {"a,b\n", "a,b\n"},
        {"\xEF\xBB\xBF", ""},
        {"", ""},
        {"\xEF\xBB", "\xEF\xBB"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "1", "\xEF\xBB\xBF" "1"},
        {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
    };
    LvTest::TempDir folder;
    for (const auto& c : cases)
    {
        EXPECT_EQ(SB::SkipByteOrderMark(std::string_view(c.text)), c.expected);
        EXPECT_EQ(std::string(SB::SkipByteOrderMark(c.text.c_str())), c.expected);
        LvTest::WriteWholeFile(folder / "text.csv", c.text);
        SB::TextFile file;
        ASSERT_TRUE(file.Read(folder / "text.csv"));
        EXPECT_EQ(file.View(), c.expected);
    }
}

// Text after a UTF-16 byte-order mark, or in UTF-16 without one, is its UTF-8 (a pair of
// surrogates one character of four bytes), read the same through a file; broken UTF-16, and
// UTF-32, are refused with the reason and hold nothing.
TEST(TextScan, UTF16TextIsDecoded)
{
    using namespace std::string_literals;
    const struct
    {
        std::string bytes;
        std::string text;  // the UTF-8 text, when it reads
        std::string error; // the reason, when it is refused
    } cases[] = {
        {"\xFF\xFE" "a\0,\0\xE9\0\n\0"s, "a,\xC3\xA9\n", ""},
        {"\xFE\xFF" "\0a\0,\0\xE9\0\n"s, "a,\xC3\xA9\n", ""},
        {"\xFF\xFE" "=\xD8\0\xDE"s, "\xF0\x9F\x98\x80", ""},
        {"\xFE\xFF", "", ""},
        {"\xFF\xFE" "a\0b"s, "", "is UTF-16 text (byte-order mark FF FE) with an odd number of bytes"},
        {"\xFE\xFF" "\xDC\0\0a"s, "", "is UTF-16 text (byte-order mark FE FF) with an unpaired surrogate DC00"},
        {"\xFF\xFE" "a\0\0\xD8"s, "", "is UTF-16 text (byte-order mark FF FE) with an unpaired surrogate D800"},
        {"\xFF\xFE\0\0" "a\0\0\0"s, "",
         "is UTF-32 text (byte-order mark FF FE 00 00), which is not read; save it as UTF-8 or UTF-16"},
        // Without a mark, as R's fileEncoding = "UTF-16LE" writes: the first character tells the order.
        {"a\0,\0\xE9\0\n\0"s, "a,\xC3\xA9\n", ""},
        {"\0a\0,\0\xE9\0\n"s, "a,\xC3\xA9\n", ""},
        {"a\0b"s, "",
         "is UTF-16 text without a byte-order mark (little-endian, as its first character shows) with an odd "
         "number of bytes"},
        {"\0a\xD8\0"s, "",
         "is UTF-16 text without a byte-order mark (big-endian, as its first character shows) with an unpaired "
         "surrogate D800"},
        {"a\0\0\0b\0\0\0"s, "",
         "is UTF-32 text without a byte-order mark (little-endian, as its first character shows), which is not "
         "read; save it as UTF-8 or UTF-16"},
        // Text whose first bytes are not an ASCII character beside a zero is read as it is.
        {"\xC3\xA9\0x"s, "\xC3\xA9\0x"s, ""},
        // Lines ended by a lone carriage return (classic Mac tools) are given with line feeds, in
        // UTF-16 too; CR LF, a mix with line feeds and bytes with a zero byte are left as they are.
        {"a\rb\r", "a\nb\n", ""},
        {"\xFF\xFE" "a\0\r\0"s, "a\n", ""},
        {"a\r\nb\r\n", "a\r\nb\r\n", ""},
        {"a\nb\rc", "a\nb\rc", ""},
        {"x\r\0"s, "x\r\0"s, ""},
    };
    LvTest::TempDir folder;
    for (const auto& c : cases)
    {
        std::string_view text;
        std::string decoded, error;
        EXPECT_EQ(SB::DecodeText(c.bytes, text, decoded, error), c.error.empty()) << c.error;
        EXPECT_EQ(text, c.text) << c.error;
        EXPECT_EQ(error, c.error);
        LvTest::WriteWholeFile(folder / "text.csv", c.bytes);
        SB::TextFile file;
        EXPECT_EQ(file.Read(folder / "text.csv"), c.error.empty()) << c.error;
        if (!c.error.empty())
        {
            EXPECT_EQ(errno, EILSEQ) << c.error;
        }
        EXPECT_EQ(file.View(), c.text) << c.error;
        EXPECT_EQ(file.Error(), c.error);
    }
}

// A number at the end of a view that is not NUL-terminated stops at the view's end.
TEST(TextScan, NumbersStopAtTheEndOfTheView)
{
    const std::string text = "12.5e3";
    double value = 0.0;
    const SB::NumberScan scan = SB::ScanNumber(text.data(), text.data() + 4, value);
    EXPECT_EQ(value, 12.5);
    EXPECT_EQ(scan.end, text.data() + 4);
}

TEST(TextScan, LinesAndFields)
{
    const struct
    {
        const char* text;
        SB::LineReader::Breaks breaks;
        std::vector<std::string> lines;
    } cases[] = {
        {"", SB::LineReader::NEWLINE, {""}},
        {"a\nb\n", SB::LineReader::NEWLINE, {"a", "b", ""}},
        {"a\r\nb", SB::LineReader::NEWLINE, {"a\r", "b"}},
        {"a\r\nb\rc\n\nd", SB::LineReader::ANY_BREAK, {"a", "b", "c", "", "d"}},
        {"a\r", SB::LineReader::ANY_BREAK, {"a", ""}},
        {"a\rb\rc", SB::LineReader::ANY_BREAK, {"a", "b", "c"}},
        {"a\nb\nc\rd\r\n", SB::LineReader::ANY_BREAK, {"a", "b", "c", "d", ""}},
        {"\n\r\r\n\r", SB::LineReader::ANY_BREAK, {"", "", "", "", ""}},
        {"a\r\r\nb\n\nc", SB::LineReader::ANY_BREAK, {"a", "", "b", "", "c"}},
        {"a\rb\nc\r", SB::LineReader::NEWLINE, {"a\rb", "c\r"}},
    };
    for (const auto& c : cases)
    {
        SB::LineReader reader(c.text, c.breaks);
        std::vector<std::string> lines;
        for (std::string_view line; reader.Next(line);)
        {
            lines.emplace_back(line);
            EXPECT_EQ(reader.Number(), lines.size());
        }
        EXPECT_EQ(lines, c.lines) << '"' << c.text << '"';
    }

    std::vector<std::string_view> fields;
    SB::SplitFields(" a , b,,c ", ',', fields, true);
    EXPECT_EQ(fields, (std::vector<std::string_view>{"a", "b", "", "c"}));
    SB::SplitFields(" a ", ',', fields);
    EXPECT_EQ(fields, (std::vector<std::string_view>{" a "}));
}

// Records and their fields with RFC 4180 quotes: a quote opens a field only as its first byte,
// a quoted field holds separators, line breaks, doubled quotes and blanks at its ends, and what
// follows its closing quote is appended; without quotes, records are LineReader's lines and
// fields SplitFields'.
TEST(TextScan, RecordsAndQuotedFields)
{
    const struct
    {
        const char* text;
        std::vector<std::vector<std::string>> records;
        bool unclosed;
    } cases[] = {
        {"", {{""}}, false},
        {"a,b\nc\n", {{"a", "b"}, {"c"}, {""}}, false},
        {"a,\"b,c\"\r\nd", {{"a", "b,c"}, {"d"}}, false},
        {"\"x\ny\",2\n3", {{"x\ny", "2"}, {"3"}}, false},
        {"\"say \"\"hi\"\"\",\"\",\"\"\"\"", {{"say \"hi\"", "", "\""}}, false},
        {"x\"y,\"p\"q,\"r\" ,5\"", {{"x\"y", "pq", "r", "5\""}}, false},
        {" \"a,b\"", {{"\"a", "b\""}}, false},
        // Blanks inside the quotes are the field's own; those after the closing quote are not.
        {"\" padded \",\" a\" b ,\"\tx\t\"\r\n\"  \",1", {{" padded ", " a b", "\tx\t"}, {"  ", "1"}}, false},
        {"1,\"open\n2,3\n", {{"1", "open\n2,3"}}, true},
        {"1,\"a\"\"\n", {{"1", "a\""}}, true},
        // A lone carriage return ends a record as a line feed does, outside quotes only.
        {"a,b\rc,\"d\re\"\r\"f\"\r\n\rg\r", {{"a", "b"}, {"c", "d\re"}, {"f"}, {""}, {"g"}, {""}}, false},
    };
    for (const auto& c : cases)
    {
        SB::RecordReader reader(c.text, ',');
        std::vector<std::vector<std::string>> records;
        std::vector<std::string_view> fields;
        std::string scratch;
        for (std::string_view record; reader.Next(record);)
        {
            SB::SplitRecord(record, ',', fields, scratch, true);
            records.emplace_back(fields.begin(), fields.end());
        }
        EXPECT_EQ(records, c.records) << '"' << c.text << '"';
        EXPECT_EQ(reader.Unclosed(), c.unclosed) << '"' << c.text << '"';
    }
    // Untrimmed, a quoted field keeps what its quotes hold and what follows them.
    std::vector<std::string_view> fields;
    std::string scratch;
    SB::SplitRecord("\" a \", b ,\"c\" \r", ',', fields, scratch);
    EXPECT_EQ(fields, (std::vector<std::string_view>{" a ", " b ", "c \r"}));
}

// A file is read whole, whatever its size against the read's steps or when it states no size;
// what cannot be read as a file holds nothing and says why.
TEST(TextScan, TextFilesReadWhole)
{
    LvTest::TempDir folder;
    std::string large(3 * 1024 * 1024 + 17, 'x');
    for (size_t i = 0; i < large.size(); i += 81)
        large[i] = '\n';
    const struct
    {
        const char* name;
        std::string bytes;
    } files[] = {{"empty.txt", ""}, {"one.txt", "a\nb"}, {"large.txt", large}};
    for (const auto& f : files)
    {
        LvTest::WriteWholeFile(folder / f.name, f.bytes);
        SB::TextFile file;
        EXPECT_TRUE(file.Read(folder / f.name)) << f.name;
        EXPECT_EQ(file.View(), f.bytes) << f.name;
    }

    // A file that states no size, as the system's own files do, is read to its end.
    SB::TextFile stated;
    ASSERT_TRUE(stated.Read("/proc/self/status"));
    EXPECT_EQ(stated.View().substr(0, 5), "Name:") << stated.View();
    EXPECT_NE(stated.View().find("\nPid:"), std::string_view::npos) << stated.View();

    const struct
    {
        std::filesystem::path path;
        int error;
        const char* reason;
    } refused[] = {{folder / "missing.txt", ENOENT, "cannot be opened: No such file or directory"},
                   {folder.Path(), EISDIR, "is a folder, not a file"}};
    for (const auto& r : refused)
    {
        SB::TextFile file;
        ASSERT_TRUE(file.Read(folder / "one.txt"));
        EXPECT_EQ(file.Error(), "");
        errno = 0;
        EXPECT_FALSE(file.Read(r.path)) << r.path;
        EXPECT_EQ(errno, r.error) << r.path;
        EXPECT_EQ(file.Error(), r.reason) << r.path;
        EXPECT_TRUE(file.View().empty()) << r.path;
    }
}

} // namespace
