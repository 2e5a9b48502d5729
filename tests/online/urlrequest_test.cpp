/*
 * Checks percent-escaping of URL text, the state and form data of a request, and how a response
 * hands back its body. The tests start no transfer: request states are set by hand, and
 * ResponseWith fills responses through a header and the body handle. The response tests then read
 * that body back as JSON, as a string or as raw bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include <json/value.h>

#include "online/urlrequest.h"
#include "online/urlresponse.h"

TEST(EscapeURL, KeepsUnreservedBytesAndEncodesTheRest)
{
    // Escaping works on bytes, not characters, so the two UTF-8 bytes C3 A9 become two escapes,
    // %C3%A9, with uppercase digits. The explicit length 2 is needed because a plain literal would
    // end at its leading zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AZaz09$-_.+!*'(),", "AZaz09$-_.+!*'(),"},
        {" ", "%20"},
        {"~", "%7E"},
        {"\xC3\xA9", "%C3%A9"},
        {"a=b&c/d?", "a%3Db%26c%2Fd%3F"},
        {std::string("\0\x7F", 2), "%00%7F"},
    };
    for (const auto& [input, expected] : cases)
    {
        // Starts non-empty so that appending to the output, or leaving it alone for empty input,
        // would fail.
        std::string output = "stale";
        EXPECT_TRUE(EscapeURL(input, output));
        EXPECT_EQ(output, expected) << input;
    }
}

TEST(URLRequest, NewRequestIsReadyWithoutMethodOrData)
{
    auto request = URLRequest::Create();
    EXPECT_EQ(request->GetState(), URLRequest::STATE_READY);
    EXPECT_EQ(request->GetMethod(), URLRequest::METHOD_NONE);
    EXPECT_EQ(request->GetData(), "");
    EXPECT_EQ(request->GetURL(), "");
}

TEST(URLRequest, FormFieldsAreJoinedByAmpersands)
{
    auto request = URLRequest::Create();
    request->AddData("a", "1");
    request->AddData("b", "two words"); // not escaped here
    EXPECT_EQ(request->GetData(), "a=1&b=two words");
    request->ClearData();
    // After clearing, the first field gets no leading ampersand, and an empty value still keeps
    // its equals sign.
    request->AddData("c", "");
    EXPECT_EQ(request->GetData(), "c=");
}

TEST(URLRequest, SetURLMakesAnEndedRequestReadyAgain)
{
    auto request = URLRequest::Create();
    request->SetState(URLRequest::STATE_FAILED);
    request->SetMethod(URLRequest::METHOD_POST); // allowed: not running
    EXPECT_EQ(request->GetMethod(), URLRequest::METHOD_POST);
    request->SetURL("http://127.0.0.1/x");
    EXPECT_EQ(request->GetState(), URLRequest::STATE_READY);
}

namespace
{

// A null header name gives a response with no headers at all.
std::shared_ptr<URLResponse> ResponseWith(const char* headerName, const char* headerValue, const std::string& body)
{
    auto response = std::make_shared<URLResponse>();
    if (headerName)
        response->AddHeader(headerName, headerValue);
    SB::FileHandle sink = response->GetBodyHandle();
    // The length is passed along, so zero bytes inside the body are written too.
    sink.Write(body.data(), body.size());
    return response;
}

} // namespace

TEST(URLResponse, JsonNeedsAJsonContentTypeSpelledAsExpected)
{
    const std::string body = R"({"a": [1, 2]})";
    // Only the header name and value vary; the body is valid JSON throughout, so a false row is
    // due to the header alone. Parameters after a semicolon and a +json suffix are accepted, an
    // all-lowercase header name is not.
    const struct
    {
        const char* name;
        const char* value;
        bool parsed;
    } cases[] = {
        {"Content-Type", "application/json", true},
        {"Content-type", "application/json; charset=utf-8", true},
        {"Content-Type", "application/vnd.api+json", true},
        {"content-type", "application/json", false},
        {"Content-Type", "text/plain", false},
        {"Content-Type", "application/jso", false},
        {nullptr, nullptr, false},
    };
    for (const auto& c : cases)
    {
        const Json::Value value = ResponseWith(c.name, c.value, body)->GetBodyAsJson();
        EXPECT_EQ(value.isObject(), c.parsed) << (c.name ? c.name : "none") << " " << (c.value ? c.value : "");
        if (c.parsed)
        {
            EXPECT_EQ(value["a"][1].asInt(), 2);
        }
    }
}

TEST(URLResponse, BodyTheReaderRejectsGivesNull)
{
    // The content type is right here, so null comes from parsing. The last body fails only by its
    // trailing comma.
    const char* bodies[] = {"{\"a\": ", "not json", "", "{\"a\": 1,}"};
    for (const char* body : bodies)
        EXPECT_TRUE(ResponseWith("Content-Type", "application/json", body)->GetBodyAsJson().isNull()) << body;
}

TEST(URLResponse, BodyIsReturnedWholeWithZeroBytes)
{
    const std::string body("a\0b\0", 4);
    auto response = ResponseWith(nullptr, nullptr, body);
    std::string copy = "previous content";
    response->GetBodyAsString(copy);
    EXPECT_EQ(copy, body);
    const uint8_t* bytes = nullptr;
    uint64_t count = 0;
    response->GetBody(bytes, count);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(bytes[2], 'b');
    // With no status set the code is 0, which counts as neither success nor failure, so one is not
    // the negation of the other.
    EXPECT_FALSE(response->Succeeded());
    EXPECT_FALSE(response->Failed());
    EXPECT_EQ(response->GetStatusCode(), 0);
}
