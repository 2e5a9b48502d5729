#include <gtest/gtest.h>

#include <clocale>
#include <iconv.h>

#include "misc/textconversion.h"

namespace
{

struct Utf8Case
{
    std::string narrow;
    std::wstring wide;
};

} // namespace

TEST(TextConversion, Utf8AndWideRoundTrip)
{
    // The process runs in the "C" locale, which rejects every byte above 0x7F: the
    // conversions must not depend on it.
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    const Utf8Case cases[] = {
        {"", L""},
        {"file_12.tif", L"file_12.tif"},
        {"caf\xC3\xA9", L"caf\u00E9"},                         // two-byte sequence
        {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},         // three-byte sequences
        {"\xF0\x9F\x94\xAC scope", L"\U0001F52C scope"},       // four bytes, one code point
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", L"\uFFFF\U0010FFFF"}, // the ends of the planes
    };
    for (const Utf8Case& c : cases)
    {
        EXPECT_EQ(StringToWString(c.narrow), c.wide) << c.narrow;
        EXPECT_EQ(WStringToString(c.wide), c.narrow) << c.narrow;
        EXPECT_EQ(StringToUTF8(c.narrow), c.narrow);
    }
}

TEST(TextConversion, InvalidInputGivesEmptyNotPartialText)
{
    const std::string invalidNarrow[] = {
        "ab\x80",           // stray continuation byte
        "ab\xC3",           // truncated sequence at the end
        "\xC3x",            // lead byte without its continuation
        "\xC0\xAF",         // overlong "/"
        "\xED\xA0\x80",     // an encoded surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "caf\xE9",          // ISO 8859-1, not UTF-8
    };
    for (const std::string& text : invalidNarrow)
        EXPECT_EQ(StringToWString(text), L"") << testing::PrintToString(text);

    const std::wstring invalidWide[] = {std::wstring(L"ab") + wchar_t(0xD800), std::wstring(1, wchar_t(0x110000))};
    for (const std::wstring& text : invalidWide)
        EXPECT_EQ(WStringToString(text), "");
}

TEST(TextConversion, StringToUtf8ReportsFailureOnStandardError)
{
    testing::internal::CaptureStderr();
    const std::string result = StringToUTF8("ok \xFF");
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, "");
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.back(), '\n');
}

TEST(TextConversion, ConversionStopsAtTheFirstNul)
{
    EXPECT_EQ(StringToWString(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(WStringToString(std::wstring(L"ab\0cd", 5)), "ab");
    EXPECT_EQ(StringToUTF8(std::string("\xC3\xA9\0\xFF", 4)), "\xC3\xA9");
}

TEST(CodePageTables, ExamplesPassAndPassThrough)
{
    EXPECT_EQ(CP437ToLatin1("\x81\x41"), "\xFC\x41");
    EXPECT_EQ(Latin1ToCP437("\xFC\x41"), "\x81\x41");
    EXPECT_EQ(CP437ToLatin1("\xB3"), "\xB3"); // a box-drawing character has no ISO 8859-1 twin
    EXPECT_EQ(Latin1ToCP437("\xB3"), "\xB3"); // superscript three is missing from code page 437
    EXPECT_EQ(Latin1ToCP437("\xC0"), "\xC0");
    EXPECT_EQ(CP437ToLatin1("\x14\x15"), "\xB6\xA7"); // pilcrow and section sign
    const std::string withNul("a\0\x81", 3);
    EXPECT_EQ(CP437ToLatin1(withNul), std::string("a\0\xFC", 3));
}

// Every byte against the system's own code page 437 converter: a byte whose character
// exists in ISO 8859-1 is translated, every other byte passes through, and the two tables
// undo each other on exactly the translated bytes.
TEST(CodePageTables, EveryByteAgreesWithTheSystemConverter)
{
    iconv_t converter = iconv_open("ISO-8859-1", "IBM437");
    ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1)) << "glibc's IBM437 converter is missing";
    int translated = 0;
    for (int b = 0; b < 256; ++b)
    {
        char in = static_cast<char>(b);
        char out = 0;
        char* inPointer = &in;
        char* outPointer = &out;
        size_t inLeft = 1, outLeft = 1;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        const bool converts = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) != size_t(-1);
        // Code page 437 shows the pilcrow and section sign for these two control bytes.
        char expected = converts && b >= 0x80 ? out : in;
        if (b == 0x14)
            expected = '\xB6';
        if (b == 0x15)
            expected = '\xA7';

        const std::string byte(1, in);
        const std::string latin1 = CP437ToLatin1(byte);
        ASSERT_EQ(latin1.size(), 1u);
        EXPECT_EQ(latin1[0], expected) << "code page 437 byte " << b;
        if (expected != in)
        {
            ++translated;
            EXPECT_EQ(Latin1ToCP437(latin1), byte) << "round trip of byte " << b;
        }
    }
    iconv_close(converter);
    EXPECT_EQ(translated, 55);

    // The inverse table moves only the 55 ISO 8859-1 bytes that the forward table produces.
    int moved = 0;
    for (int b = 0; b < 256; ++b)
    {
        const std::string byte(1, static_cast<char>(b));
        const std::string cp437 = Latin1ToCP437(byte);
        if (cp437 != byte)
        {
            ++moved;
            EXPECT_EQ(CP437ToLatin1(cp437), byte) << "round trip of ISO 8859-1 byte " << b;
        }
    }
    EXPECT_EQ(moved, 55);
}
