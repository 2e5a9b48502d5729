/*
 * Reads boxes of voxels from a BossDB service over HTTP and offers them as a data source.
 * OpenExperiment has to come first: it fetches the experiment, its coordinate frame and its
 * channel records, and from them sets the element type, unit and total size that ReadBlock tests.
 * ReadBlock then requests one cutout per channel and combines them. A cutout is retried on
 * failure, or divided into up to eight parts when the service's reply calls for it, each part
 * going through the same path. Requests run on a connection pool while the calling thread waits.
 */
#include "foundation/voxels/bossdbreader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <blosc.h>
#include <glm/vector_relational.hpp>

#include "configsettings/configmanager.h"
#include "foundation/voxels/dataprovider.h"
#include "datacove/joinurlpath.h"
#include "online/urlconnectionpool.h"
#include "online/urlrequest.h"
#include "online/urlresponse.h"
#include "sbframework/sblog.h"

namespace
{

// The text may come from the service, so it is passed as an argument and not as the format, where
// a percent sign in it would be interpreted.
void Report(const std::string& text)
{
    Print(LOG_WARNING, "%s", text.c_str());
    PrintFunc("File:%s\nline:%d\n", "foundation/voxels/bossdbreader", __LINE__);
}

// Members of the service's records, read only when they have the expected type.
std::string StringMember(const Json::Value& value, const char* name)
{
    // A failed request arrives here as a null value, which is not an object, and so ends as an
    // empty string. The object test must precede isMember, which jsoncpp does not accept on other
    // types such as strings or arrays.
    if (!value.isObject() || !value.isMember(name) || !value[name].isString())
        return "";
    return value[name].asString();
}

// Leaves number untouched when it returns false, so the caller's own default stays in force.
bool NumberMember(const Json::Value& value, const char* name, double& number)
{
    if (!value.isObject() || !value.isMember(name) || !value[name].isNumeric())
        return false;
    number = value[name].asDouble();
    return true;
}

// A whole number within the range of int, else the fallback.
int IntMember(const Json::Value& value, const char* name, int fallback = 0)
{
    double number = 0.0;
    // The range is tested before the cast, because converting a double that int cannot hold is
    // undefined. A fraction is cut off: 2.7 gives 2.
    if (!NumberMember(value, name, number) || number < -2147483648.0 || number > 2147483647.0)
        return fallback;
    return static_cast<int>(number);
}

// Items that are not strings are passed over, so the result can be shorter than the array. A
// missing member and an empty array look the same to the caller.
std::vector<std::string> StringArray(const Json::Value& value, const char* name)
{
    std::vector<std::string> strings;
    if (!value.isObject() || !value.isMember(name) || !value[name].isArray())
        return strings;
    for (const Json::Value& item : value[name])
        if (item.isString())
            strings.push_back(item.asString());
    return strings;
}

// The message of a failed reply: its JSON "message" when it holds a non-empty one.
std::string FailureMessage(const URLResponse& response)
{
    const std::string message = StringMember(response.GetBodyAsJson(), "message");
    return message.empty() ? "Not connected to a network or bad request" : message;
}

std::string Range(int from, int to)
{
    // The end is exclusive: an origin of 128 and a size of 64 give "128:192", and a single frame 0
    // gives "0:1".
    return std::to_string(from) + ":" + std::to_string(to);
}

// One request run to its end on the pool, waited for at most `timeoutMs`; a request still
// running then is cancelled.
struct Exchange
{
    std::mutex mutex;
    std::condition_variable ended;
    // Tells the waiter that the request ended even if the response handed over is null, which the
    // pointer alone could not show.
    bool done = false;
    std::shared_ptr<URLResponse> response;
};

std::shared_ptr<URLResponse> Run(URLConnectionPool* pool, const std::shared_ptr<URLRequest>& request, int timeoutMs)
{
    // A pool without connections would never run the request.
    if (pool->GetConnectionCount() == 0)
    {
        Print(LOG_ERROR, "BossDB request %s: the HTTP connection pool has not been started.", request->GetURL().c_str());
        return nullptr;
    }
    // The callback holds its own share of the exchange. Run may give up and return while the
    // transfer is still going, and a late callback then writes to memory that is still alive.
    auto exchange = std::make_shared<Exchange>();
    request->SetCallback(
        [exchange](std::shared_ptr<URLResponse> response)
        {
            std::lock_guard<std::mutex> lock(exchange->mutex);
            exchange->response = std::move(response);
            exchange->done = true;
            exchange->ended.notify_all();
        });
    pool->RunRequest(request);
    std::unique_lock<std::mutex> lock(exchange->mutex);
    // The predicate covers a callback that ran before the wait began, whose notification would
    // otherwise be lost, as well as spurious wake-ups.
    if (!exchange->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return exchange->done; }))
    {
        // The callback takes the same mutex. Should cancelling run it on this thread, or wait for
        // it, holding the lock here would deadlock.
        lock.unlock();
        Print(LOG_WARNING, "BossDB request %s did not end within %d ms; it is cancelled.", request->GetURL().c_str(),
              timeoutMs);
        pool->CancelRequest(request);
        lock.lock();
        // A running transfer stops at its next callback; it is not waited for without end.
        exchange->ended.wait_for(lock, std::chrono::seconds(5), [&] { return exchange->done; });
        // Null even if the reply arrived during the grace period. The caller is held for about
        // timeoutMs plus 5 seconds at the longest wait.
        return nullptr;
    }
    return exchange->response;
}

} // namespace

BossDBReader::BossDBReader()
    : BossDBReader(ConfigManager::GetStringVariable("bossDBAddress"), ConfigManager::GetStringVariable("bossDBToken"))
{
}

// A null pool selects the shared instance; passing another one lets the caller decide which
// connections carry the requests.
BossDBReader::BossDBReader(std::string address, std::string token, URLConnectionPool* pool)
    : m_address(std::move(address)), m_token(std::move(token)), m_pool(pool ? pool : URLConnectionPool::GetInstance())
{
    m_address = WithoutTrailingSlashes(m_address);
}

BossDBReader::~BossDBReader() = default;

void BossDBReader::SetRequestPolicy(int attempts, int delayMs, int timeoutMs)
{
    // At least one attempt, since GetRasterFromRequest's loop would otherwise send nothing and
    // report a failure.
    m_attempts = std::max(attempts, 1);
    m_retryDelayMs = std::max(delayMs, 0);
    m_timeoutMs = std::max(timeoutMs, 1);
}

// Each kind of failure ends as a null value, which the member helpers read as absent. Unlike
// cutouts, these requests are not repeated, so the attempts and delay of SetRequestPolicy have no
// effect here; the timeout does.
Json::Value BossDBReader::GetJsonRequest(const std::string& url)
{
    // Listings and descriptions are JSON of a few kilobytes.
    constexpr uint64_t MAX_JSON_BYTES = uint64_t(16) << 20;
    auto request = URLRequest::Create();
    request->SetMethod(URLRequest::METHOD_GET);
    request->SetURL(url);
    request->SetMaxBodyBytes(MAX_JSON_BYTES);
    request->AddHeader("Authorization", "Token " + m_token);
    const std::shared_ptr<URLResponse> response = Run(m_pool, request, m_timeoutMs);
    if (!response)
        return Json::Value();
    if (response->Failed())
    {
        Report(FailureMessage(*response));
        return Json::Value();
    }
    // A response can be neither failed nor succeeded; that case gives null as well.
    return response->Succeeded() ? response->GetBodyAsJson() : Json::Value();
}

std::string BossDBReader::ExperimentPath() const
{
    return JoinURLPath(m_address, "collection", m_collection, "experiment", m_experiment);
}

// An empty list can mean that there are no collections or that the request failed; the same holds
// for the two listings below.
std::vector<std::string> BossDBReader::GetCollections()
{
    return StringArray(GetJsonRequest(JoinURLPath(m_address, "collection")), "collections");
}

std::vector<std::string> BossDBReader::GetCollectionExperiments(std::string collection)
{
    return StringArray(GetJsonRequest(JoinURLPath(m_address, "collection", collection, "experiment")), "experiments");
}

std::vector<std::string> BossDBReader::GetCollectionExperimentsChannels(std::string collection, std::string experiment)
{
    return StringArray(GetJsonRequest(JoinURLPath(m_address, "collection", collection, "experiment", experiment)),
                       "channels");
}

// Gives 0 for any other type and also when the request fails. A uint64 channel reports 64 although
// OpenExperiment does not accept that type for reading.
int BossDBReader::GetChannelBitDepth(const std::string& collection, const std::string& experiment,
                                     const std::string& channel)
{
    std::string type = StringMember(
        GetJsonRequest(JoinURLPath(m_address, "collection", collection, "experiment", experiment, "channel", channel)),
        "datatype");
    // The parameter is an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return type == "uint8" ? 8 : type == "uint16" ? 16 : type == "uint32" ? 32 : type == "uint64" ? 64 : 0;
}

void BossDBReader::OpenExperiment(const std::string& collection, const std::string& experiment,
                                  const std::string& channel, glm::ivec3 offset, glm::ivec3 size)
{
    m_collection = collection;
    m_experiment = experiment;
    m_channel = channel;
    m_offset = offset;
    m_size = size;
    // What an earlier opening left behind is cleared before the first request, so a failure below
    // cannot leave the old channels paired with the new names.
    m_channelNames.clear();
    m_channelInfos.clear();
    m_openedChannelInfo = Json::Value();
    m_typeKnown = false;
    // Stays zero when the channel or the frame turns out unusable. A box of at least one voxel at
    // a non-negative offset then exceeds it, so ReadBlock and GetBossDBDataProvider both refuse
    // it.
    m_totalSize = glm::ivec3(0);

    m_experimentInfo = GetJsonRequest(ExperimentPath());
    // The experiment's record names its coordinate frame, so it must be fetched before the frame
    // can be.
    const std::string frame = StringMember(m_experimentInfo, "coord_frame");
    m_coordFrame = GetJsonRequest(JoinURLPath(m_address, "coord", frame));
    m_voxelUnit = StringMember(m_coordFrame, "voxel_unit");

    // The plain concatenation relies on ExperimentPath ending in a slash.
    const Json::Value list = GetJsonRequest(ExperimentPath() + "channel/");
    const std::vector<std::string> names = StringArray(list, "channels");
    for (const std::string& name : names)
    {
        // The channel record's path ends with its name, without a slash.
        Json::Value record = GetJsonRequest(ExperimentPath() + "channel/" + name);
        const std::string type = StringMember(record, "datatype");
        // Kept ahead of the uint64 filter, so an opened uint64 channel is still reported by its
        // type below instead of appearing to be missing.
        if (name == channel)
            m_openedChannelInfo = record;
        if (type == "uint64")
            continue;
        // Both lists grow together: index c must mean the same channel in each, because
        // GetRasterFromRequest takes the name from one and the resolution from the other.
        m_channelNames.push_back(name);
        m_channelInfos.push_back(record);
    }
    if (names.empty())
        Report("Experiment has no channels");
    // The element type is the opened channel's own.
    const std::string type = StringMember(m_openedChannelInfo, "datatype");
    // An unsupported type falls back to UINT8 on the next line merely to leave a defined value;
    // this flag is what makes ReadBlock refuse.
    m_typeKnown = type == "uint8" || type == "uint16" || type == "uint32";
    m_dataType = type == "uint16" ? ProjectIO::UINT16 : type == "uint32" ? ProjectIO::UINT32 : ProjectIO::UINT8;
    if (!m_typeKnown)
        Report("BossDB channel \"" + channel + "\" is missing or of an unsupported type \"" + type + "\"");

    // Long unit names become symbols, the micro sign being written as its two UTF-8 bytes. Any
    // other unit is kept as received.
    if (m_voxelUnit == "nanometers")
        m_voxelUnit = "nm";
    else if (m_voxelUnit == "micrometers")
        m_voxelUnit = "\xC2\xB5m";
    else if (m_voxelUnit == "millimeters")
        m_voxelUnit = "mm";
    else if (m_voxelUnit == "centimeters")
        m_voxelUnit = "cm";

    // Without a usable channel there is nothing to read: the frame stays unknown.
    if (m_coordFrame.isObject() && m_typeKnown)
        m_totalSize = glm::ivec3(IntMember(m_coordFrame, "x_stop") - IntMember(m_coordFrame, "x_start"),
                                 IntMember(m_coordFrame, "y_stop") - IntMember(m_coordFrame, "y_start"),
                                 IntMember(m_coordFrame, "z_stop") - IntMember(m_coordFrame, "z_start"));
    // One channel, the opened one, until SetIncludedChannels replaces the count.
    m_channelsCount = 1;
}

// Makes a single attempt and writes result just on Success. Split means the box should be asked
// for in smaller parts; Failure leaves it to the caller to try again.
BossDBReader::Outcome BossDBReader::TryCutout(const std::string& url, glm::ivec3 size, int type, Raster& result)
{
    auto request = URLRequest::Create();
    request->SetMethod(URLRequest::METHOD_GET);
    request->SetURL(url);
    request->AddHeader("Authorization", "Token " + m_token);
    request->AddHeader("Accept", "application/blosc");
    const auto rasterType = static_cast<Raster::DataType>(type);
    // Multiplied in 64 bits, since a large box can exceed int. It also sets the body limit: a 16 x
    // 16 x 16 box of uint8 has 4096 bytes, so the floor of 65536 applies and leaves room for an
    // error's JSON.
    const uint64_t bytes = Raster::GetBytesPerVoxel(rasterType) * uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z);
    // A Blosc buffer of the box is never longer than its voxels and the buffer's header; an
    // error's JSON is short.
    request->SetMaxBodyBytes(std::max<uint64_t>(bytes + BLOSC_MAX_OVERHEAD, uint64_t(64) << 10));
    const std::shared_ptr<URLResponse> response = Run(m_pool, request, m_timeoutMs);
    if (!response)
        return Outcome::Failure;
    if (response->Succeeded())
    {
        const uint8_t* body = nullptr;
        uint64_t count = 0;
        response->GetBody(body, count);
        size_t uncompressed = 0;
        // The buffer is validated against the bytes received before it is decompressed, and its
        // stated size must equal the box's, because the destination is allocated with exactly that
        // many bytes.
        if (!body || blosc_cbuffer_validate(body, size_t(count), &uncompressed) != 0 || uncompressed != bytes)
        {
            Report("BossDB cutout reply is not a Blosc buffer of the box's " + std::to_string(bytes) + " bytes");
            return Outcome::Failure;
        }
        std::shared_ptr<uint8_t[]> voxels(new uint8_t[bytes]);
        // The context variant of Blosc keeps no global state and needs no prior initialisation, so
        // several threads can decompress at once. The 1 is its thread count.
        if (blosc_decompress_ctx(body, voxels.get(), bytes, 1) != static_cast<int>(bytes))
        {
            Report("BossDB cutout reply does not decompress");
            return Outcome::Failure;
        }
        const uint64_t row = uint64_t(size.x) * Raster::GetBytesPerVoxel(rasterType);
        // The reply's rows are packed without padding. When a row is a multiple of 4 bytes the
        // buffer is handed over whole; otherwise, as with 6 uint8 voxels, each row is copied to
        // where the raster keeps it.
        if (row % 4 == 0)
            result = Raster::ConstructFromData(rasterType, size, std::move(voxels));
        else
        {
            result = Raster::ConstructEmpty(rasterType, size);
            for (int z = 0; z < size.z; ++z)
                for (int y = 0; y < size.y; ++y)
                    std::memcpy(result.GetScanLinePtr(y, z), voxels.get() + (uint64_t(z) * size.y + y) * row, row);
        }
        return Outcome::Success;
    }
    if (!response->Failed())
        return Outcome::Failure;
    const Json::Value reply = response->GetBodyAsJson();
    // The code in the reply's JSON takes precedence over the HTTP status. As a status has three
    // digits, Split below can come from the JSON alone, and it is not reported because smaller
    // parts may still succeed.
    const int code = reply.isObject() && reply.isMember("code") && reply["code"].isInt() ? reply["code"].asInt()
                                                                                          : response->GetStatusCode();
    if (code == 2000)
        return Outcome::Split;
    Report(FailureMessage(*response));
    return Outcome::Failure;
}

Raster BossDBReader::GetRasterFromRequest(glm::ivec3 origin, glm::ivec3 size, int frame, int channel, int type)
{
    // Without a selection the opened channel is read; with one, index c is usable channel c.
    const bool selected = !GetIncludedChannels().empty();
    if (selected && (channel < 0 || channel >= static_cast<int>(m_channelNames.size())))
    {
        Report("BossDB channel index " + std::to_string(channel) + " names no usable channel");
        return Raster();
    }
    const std::string& name = selected ? m_channelNames[size_t(channel)] : m_channel;
    const Json::Value& record = selected ? m_channelInfos[size_t(channel)] : m_openedChannelInfo;
    // For origin (128, 0, 16), size (64, 64, 16) and frame 0 the path ends in the ranges 128:192,
    // 0:64, 16:32 and 0:1. A record without "base_resolution" asks for resolution 0.
    const std::string url = JoinURLPath(m_address, "cutout", m_collection, m_experiment, name,
                                         std::to_string(IntMember(record, "base_resolution")),
                                         Range(origin.x, origin.x + size.x), Range(origin.y, origin.y + size.y),
                                         Range(origin.z, origin.z + size.z), Range(frame, frame + 1));
    for (int attempt = 1; attempt <= m_attempts; ++attempt)
    {
        Raster result;
        switch (TryCutout(url, size, type, result))
        {
        case Outcome::Success:
            return result;
        // Ends the loop at once, as repeating the same box would be pointless. Each part starts
        // again with the full number of attempts.
        case Outcome::Split:
            // The requesting thread fetches the parts: a pool worker never waits for them.
            return GetRasterChunksFromRequest(origin, size, frame, channel, type);
        case Outcome::Failure:
            break;
        }
        // No pause after the last attempt: three attempts with a delay of 1000 ms sleep for 2000
        // ms in total.
        if (attempt < m_attempts)
        {
            Report("BossDB request failed; retrying...");
            std::this_thread::sleep_for(std::chrono::milliseconds(m_retryDelayMs));
        }
    }
    Print(LOG_ERROR, "BossDB cutout %s failed %d times; the block is not read.", url.c_str(), m_attempts);
    return Raster();
}

Raster BossDBReader::GetRasterChunksFromRequest(glm::ivec3 origin, glm::ivec3 size, int frame, int channel, int type)
{
    // Ends the recursion. Each split makes every axis longer than one voxel shorter, so repeated
    // splitting arrives here in the end.
    if (size == glm::ivec3(1))
    {
        Print(LOG_ERROR, "BossDB finds even one voxel too large to cut out; the block is not read.");
        return Raster();
    }
    Raster result = Raster::ConstructEmpty(static_cast<Raster::DataType>(type), size);
    // Rounded down, with the upper part taking the rest: a side of 5 becomes 2 at position 0 and 3
    // at position 2. A side of 1 becomes an empty lower part and 1 at position 0.
    const glm::ivec3 lower = size / 2;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
            {
                const glm::ivec3 part(i ? size.x - lower.x : lower.x, j ? size.y - lower.y : lower.y,
                                      k ? size.z - lower.z : lower.z);
                // An axis one voxel thick is not split: its empty half is never asked for.
                if (glm::any(glm::lessThan(part, glm::ivec3(1))))
                    continue;
                const glm::ivec3 position(i * lower.x, j * lower.y, k * lower.z);
                Raster piece = GetRasterFromRequest(origin + position, part, frame, channel, type);
                // One missing part gives up the whole box; otherwise its place would pass for real
                // voxels that were never read.
                if (!piece.Valid())
                    return Raster();
                result.Place(piece, position);
            }
    return result;
}

Raster BossDBReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    if (!m_typeKnown || glm::any(glm::lessThan(size, glm::ivec3(1))))
        return Raster();
    // Tests the box given to OpenExperiment against the frame, which also stops reading when the
    // frame is unknown.
    if (!glm::all(glm::lessThanEqual(m_offset + m_size, m_totalSize)))
    {
        Print(LOG_ERROR, "BossDB: Invalid dimensions.");
        return Raster();
    }
    // Block offsets count from the corner of the opened box: with the box at x = 100, a block at x
    // = 64 is requested from x = 164.
    const glm::ivec3 origin = offset + m_offset;
    std::vector<int> channels = GetIncludedChannels();
    // Without a selection the indices merely set the number of passes; GetRasterFromRequest then
    // reads the opened channel whatever the index.
    if (channels.empty())
        for (int c = 0; c < m_channelsCount; ++c)
            channels.push_back(c);
    if (channels.empty() || channels.size() > 4)
        return Raster();
    // Each channel is fetched as a single-channel raster of the opened channel's type. A selected
    // channel with another voxel size fails the length test in TryCutout, and one failed channel
    // makes the whole block invalid.
    const int type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
    std::vector<Raster> rasters;
    for (int c : channels)
    {
        rasters.push_back(GetRasterFromRequest(origin, size, frame, c, type));
        if (!rasters.back().Valid())
            return Raster();
    }
    return Raster::Combine(rasters);
}

glm::ivec3 BossDBReader::GetSize() const
{
    return m_size;
}

int BossDBReader::GetFrameCount() const
{
    return 1;
}

// An axis whose size is missing from the coordinate frame, or is not a number, keeps 1. The values
// are in the unit GetVoxelUnit returns.
glm::vec3 BossDBReader::GetVoxelDimensions()
{
    glm::vec3 dimensions(1.0f);
    const char* const names[] = {"x_voxel_size", "y_voxel_size", "z_voxel_size"};
    for (int a = 0; a < 3; ++a)
    {
        double value = 0.0;
        if (NumberMember(m_coordFrame, names[a], value))
            dimensions[a] = static_cast<float>(value);
    }
    return dimensions;
}

ProjectIO::DataType BossDBReader::GetDataType() const
{
    return m_dataType;
}

ProjectIO::Channels BossDBReader::GetChannelsCount() const
{
    // Limited to 4, the largest number of channels ReadBlock combines; with more selected,
    // ReadBlock returns an invalid raster.
    return static_cast<ProjectIO::Channels>(std::min(m_channelsCount, 4));
}

bool BossDBReader::HasSupportOfArbitraryReads() const
{
    return true;
}

int BossDBReader::GetResolutionLayersCount() const
{
    return 1;
}

// The uint64 channels are left out, so a position in this list is the index SetIncludedChannels
// expects, not the position in the service's own listing.
std::vector<std::string> BossDBReader::GetChannelNames()
{
    return m_channelNames;
}

// To be called after OpenExperiment, which sets the count back to 1. An empty selection makes the
// count 0.
void BossDBReader::SetIncludedChannels(const std::vector<int>& channels)
{
    m_includedChannels = channels;
    m_channelsCount = static_cast<int>(channels.size());
}

glm::ivec3 BossDBReader::GetTotalSize() const
{
    return m_totalSize;
}

std::string BossDBReader::GetVoxelUnit() const
{
    return m_voxelUnit;
}

DataProvider GetBossDBDataProvider(std::string collection, std::string experiment, std::string channel,
                                   glm::ivec3 offset, glm::ivec3 size)
{
    // Refused before a reader is made, so a senseless box causes no network traffic.
    if (glm::any(glm::lessThan(offset, glm::ivec3(0))) || glm::any(glm::lessThan(size, glm::ivec3(1))))
    {
        Print(LOG_ERROR, "BossDB box at (%d, %d, %d) of size (%d, %d, %d) is refused.", offset.x, offset.y, offset.z,
              size.x, size.y, size.z);
        return DataProvider();
    }
    auto reader = std::make_shared<BossDBReader>();
    reader->OpenExperiment(collection, experiment, channel, offset, size);
    const glm::ivec3 total = reader->GetTotalSize();
    // Added in 64 bits: an offset near the top of int plus the size would overflow and could slip
    // past the comparison. A box that ends exactly at the total size is accepted, and a failed
    // opening, with its total of zero, gives an empty provider.
    const glm::i64vec3 end = glm::i64vec3(offset) + glm::i64vec3(size);
    if (glm::any(glm::greaterThan(end, glm::i64vec3(total))))
        return DataProvider();
    return DataProvider(reader);
}
