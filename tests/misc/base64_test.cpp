#include <gtest/gtest.h>

#include <string>

#include "misc/base64.h"

namespace
{

std::string Encode(const std::string& bytes)
{
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

} // namespace

TEST(Base64, Rfc4648Vectors)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : vectors)
    {
        EXPECT_EQ(Encode(bytes), text);
        EXPECT_EQ(Base64Decode(text), bytes) << text;
        // The padding is optional for the decoder.
        const std::string unpadded = text.substr(0, text.find('='));
        EXPECT_EQ(Base64Decode(unpadded), bytes) << unpadded;
    }
}

TEST(Base64, EveryByteValueRoundTrips)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    const std::string text = Encode(bytes);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "/w=="); // 0xFF alone in the last group
    EXPECT_EQ(Base64Decode(text), bytes);
    EXPECT_EQ(Encode(std::string("\xFB\xFF", 2)), "+/8=");
}

TEST(Base64, DecodingStopsAtTheFirstCharacterOutsideTheAlphabet)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9v YmFy", "foo"},  // a space ends the text
        {"Zm9v\nYmFy", "foo"}, // so does a line break
        {"Zm9vY", "foo"},      // a lone character before the stop gives nothing
        {"Zm9vY=mFy", "foo"},  // "=" stops at once
        {"Zm9-YmFy", "fo"},    // the URL-safe alphabet is not this one
        {"=Zm9v", ""},
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(Base64Decode(text), bytes) << testing::PrintToString(text);
    EXPECT_EQ(Base64Encode(nullptr, 0), "");
}
