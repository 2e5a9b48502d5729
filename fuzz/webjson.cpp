// Answers of the web services as their clients read them: a publishing service's entry (its
// object, activity and members as the presentation and project lists take them), the update
// check's two answers (latest version, installer name) through the response's JSON body, and a
// DVID instance's info answer for its block size. The first byte mod 3 chooses the client; the
// rest is the answer's body.
#include <string>

#include <json/value.h>

#include "fuzzsupport.h"
#include "libs/libdvid-cpp/binarydata.h"
#include "libs/libdvid-cpp/dvidexception.h"
#include "libs/libdvid-cpp/dvidnodeservice.h"
#include "online/urlresponse.h"
#include "publishing/publishingservice.h"
#include "versionchecker/versionchecker.h"

int FuzzWebJson(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    if (size == 0)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3)
    {
    case 0:
    {
        const Json::Value entry = PublishingService::ParseEntry(body);
        if (entry.isNull())
            break;
        FUZZ_REQUIRE(entry.isObject());
        for (const char* name : {"title", "author", "description", "date_submitted", "hyperlink", "thumbnailUrl"})
            PublishingService::Text(entry, name);
        PublishingService::DataSize(entry);
        break;
    }
    case 1:
    {
        URLResponse response;
        response.AddHeader("Content-Type", "application/json; charset=utf-8");
        FUZZ_REQUIRE(body.empty() || response.GetBodyHandle().Write(body.data(), body.size()));
        const Json::Value answer = response.GetBodyAsJson();
        int32_t build = 0;
        std::string installer;
        VersionChecker::ReadLatestBuild(answer, build);
        VersionChecker::ReadInstallerName(answer, installer);
        break;
    }
    default:
        try
        {
            const unsigned int blockSize = libdvid::DVIDNodeService::read_block_size(libdvid::BinaryData::create(body));
            FUZZ_REQUIRE(blockSize > 0 && blockSize <= 1024);
        }
        catch (const libdvid::ErrMsg&)
        {
        }
        break;
    }
    return 0;
}
