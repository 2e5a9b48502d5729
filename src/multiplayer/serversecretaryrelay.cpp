/*
 * Turns each room directory operation into one blocking HTTP exchange. An operation presets its
 * result to the failure value, then calls RunBlocking with path segments, a body and a reader; the
 * reader runs on a pool worker and overwrites the result only as far as the reply allows. An
 * exchange that never starts therefore looks to the caller like a refused one. The JSON helpers
 * turn missing or mistyped members into empty values, so the readers need no checks of their own.
 * Codes are tested or generated locally before they become part of a path.
 */
#include "multiplayer/serversecretaryrelay.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <json/value.h>
#include <json/writer.h>

#include "configsettings/configmanager.h"
#include "network/socket.h"
#include "online/urlconnectionpool.h"
#include "online/urlrequest.h"
#include "online/urlresponse.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "statesync/stateprocessorregister.h"

namespace
{

// What the pool worker hands to the blocked caller.
struct Exchange
{
    std::mutex mutex;
    std::condition_variable finished;
    // Guarded by the mutex; set once, after the reader has returned.
    bool done = false;
};

// Runs one request and blocks until its reply has been read: read(response) runs on the
// pool's worker for every reply (also failed ones). False, without a request, when the
// directory is off or no worker would ever run it.
bool RunBlocking(int method, const std::vector<std::string>& segments, const std::string& body,
                 const std::function<void(const URLResponse&)>& read)
{
    const std::string base = ConfigManager::GetStringVariable(ServerSecretaryRelay::ADDRESS_SETTING);
    URLConnectionPool* pool = URLConnectionPool::GetInstance();
    // Checked before anything is queued: with no worker to run the callback, the wait below would
    // never end.
    if (base.empty() || pool == nullptr || pool->GetConnectionCount() == 0)
        return false;
    // Segments are joined as given, so escaping is up to the operation: {"getAccessCodes"} becomes
    // the base followed by /serverApp/getAccessCodes/.
    std::string url = base + "/serverApp/";
    for (const std::string& segment : segments)
        url += segment + "/";

    // The directory's answers are short JSON: room lists of a few hundred bytes a room. Anything
    // past this is refused rather than held.
    constexpr uint64_t MAX_ANSWER_BYTES = uint64_t(4) << 20;
    // Shared with the callback because the worker may still be releasing the mutex when the caller
    // wakes and returns; on the caller's stack it could be destroyed under the worker.
    auto exchange = std::make_shared<Exchange>();
    std::shared_ptr<URLRequest> request = URLRequest::Create();
    request->SetMethod(method);
    request->SetMaxBodyBytes(MAX_ANSWER_BYTES);
    // The caller waits for the answer: a directory that sends a byte now and then must not
    // hold it longer than the web services' time-out.
    const int timeout = ConfigManager::GetIntVariable(ServerSecretaryRelay::TIMEOUT_SETTING);
    request->SetMaxSeconds(timeout > 0 ? timeout : ServerSecretaryRelay::DEFAULT_TIMEOUT_SECONDS);
    // A POST has its data set even when the body is empty; a GET only when there is something to
    // send.
    if (!body.empty() || method == URLRequest::METHOD_POST)
        request->SetData(body);
    request->SetURL(url);
    // The callback keeps its own copy of the reader, but the readers refer to locals of the
    // blocked operation. That holds only because this function does not return before done is set.
    request->SetCallback(
        [exchange, read](std::shared_ptr<URLResponse> response)
        {
            if (response != nullptr)
                read(*response);
            // The reader has finished by now, and setting done under the lock makes its writes
            // visible to the caller that wakes. Setting done earlier would let the caller use a
            // half-filled result.
            std::lock_guard<std::mutex> lock(exchange->mutex);
            exchange->done = true;
            exchange->finished.notify_all();
        });
    pool->RunRequest(request);
    std::unique_lock<std::mutex> lock(exchange->mutex);
    // The predicate covers a reply that came before the wait began as well as spurious wake-ups.
    exchange->finished.wait(lock, [&exchange] { return exchange->done; });
    // True means that the exchange has ended, not that it succeeded; success is for the reader to
    // judge from the status.
    return true;
}

std::string Escaped(const std::string& text)
{
    std::string escaped;
    EscapeURL(text, escaped);
    return escaped;
}

// Members of the expected type, or the empty value.
std::string Text(const Json::Value& record, const char* name)
{
    // Looking up a member by name is only valid on an object, and a reply's top level or array
    // elements can be anything.
    if (!record.isObject())
        return "";
    // On a const value a missing member yields the null value, which is no string, so absent and
    // mistyped members both read as empty.
    const Json::Value& member = record[name];
    return member.isString() ? member.asString() : std::string();
}

int32_t Integer(const Json::Value& record, const char* name)
{
    if (!record.isObject())
        return 0;
    const Json::Value& member = record[name];
    // A number outside the signed 32-bit range is not an Int either and reads as 0.
    return member.isInt() ? member.asInt() : 0;
}

// The elements of an array, or the member values of an object; nothing of a scalar.
std::vector<Json::Value> Elements(const Json::Value& value)
{
    std::vector<Json::Value> elements;
    if (value.isArray() || value.isObject())
        for (const Json::Value& element : value)
            elements.push_back(element);
    return elements;
}

ServerInfo ReadRoom(const Json::Value& record)
{
    ServerInfo info;
    info.name = Text(record, "instance_id");
    std::string address = Text(record, "public_ip");
    info.address = Network::str2ip(address);
    info.region = Text(record, "region");
    info.userCount = Integer(record, "usercount");
    info.procHash = Text(record, "proc_hash");
    return info;
}

bool IsOk(const URLResponse& response)
{
    return response.GetStatusCode() == 200;
}

} // namespace

bool ServerSecretaryRelay::IsAccessCode(const std::string& code)
{
    // The length is compared first, then each character; capitals are refused, so "ab12z9" passes
    // while "AB12z9" and "ab12z" do not.
    return code.size() == CODE_LENGTH && std::all_of(code.begin(), code.end(),
                                                      [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

std::vector<ServerInfo> ServerSecretaryRelay::GetServerInfos()
{
    Json::Value body(Json::objectValue);
    body["Processor hash"] = StateProcessorRegister::GetProcessorHash();
    Json::StreamWriterBuilder builder;
    // No indentation keeps the body on a single line, which the newline added below ends.
    builder["indentation"] = "";
    std::vector<ServerInfo> rooms;
    RunBlocking(URLRequest::METHOD_POST, {"prepareAndSendRooms"}, Json::writeString(builder, body) + "\n",
                [&rooms](const URLResponse& response)
                {
                    if (!IsOk(response))
                        return;
                    // A record whose address is not four dotted numbers names no room that
                    // could be joined; it is left out rather than kept with no or another host.
                    for (const Json::Value& record : Elements(response.GetBodyAsJson()))
                        if (ServerInfo room = ReadRoom(record); room.address != 0)
                            rooms.push_back(std::move(room));
                });
    return rooms;
}

ServerInfo ServerSecretaryRelay::FindPrivateRoom(const std::string& accessCode)
{
    ServerInfo room;
    // Stays for a malformed code, a directory that is off and a status other than 200. A 200
    // replaces the whole record, name included, with what the reply holds.
    room.name = "DNE";
    if (!IsAccessCode(accessCode))
        return room;
    RunBlocking(URLRequest::METHOD_POST, {"findPrivateInstance", accessCode}, "",
                [&room](const URLResponse& response)
                {
                    if (IsOk(response))
                        room = ReadRoom(response.GetBodyAsJson());
                });
    return room;
}

std::string ServerSecretaryRelay::GenerateAccessCode() const
{
    std::string code;
    // Each round draws 16 bytes and stops adding at six characters. Byte 37 gives index 1, '1';
    // byte 251 gives index 35, 'z'; bytes 252 to 255 are skipped, so a round can fall short and
    // another follows.
    while (code.size() < CODE_LENGTH)
    {
        uint8_t bytes[16];
        // A failed or partial read is discarded whole and tried again, so no character comes from
        // unfilled bytes.
        if (getrandom(bytes, sizeof(bytes), 0) != ssize_t(sizeof(bytes)))
            continue;
        // 252 = 7 x 36: bytes above it would favour the first characters.
        for (uint8_t byte : bytes)
            if (byte < 252 && code.size() < CODE_LENGTH)
                code += CODE_CHARACTERS[byte % 36];
    }
    return code;
}

std::string ServerSecretaryRelay::GetAccessCode() const
{
    std::vector<std::string> used;
    RunBlocking(URLRequest::METHOD_GET, {"getAccessCodes"}, "",
                [&used](const URLResponse& response)
                {
                    if (!IsOk(response))
                        return;
                    for (const Json::Value& code : Elements(response.GetBodyAsJson()))
                        if (code.isString())
                            used.push_back(code.asString());
                });
    // If the list could not be fetched, used is empty and the first code is returned without
    // having been compared with any.
    std::string code = GenerateAccessCode();
    while (std::find(used.begin(), used.end(), code) != used.end())
        code = GenerateAccessCode();
    return code;
}

std::vector<PrivateRoomInfo> ServerSecretaryRelay::GetPrivateRooms() const
{
    std::vector<PrivateRoomInfo> rooms;
    RunBlocking(URLRequest::METHOD_POST, {"getScheduledRoomsForKey", Escaped(m_accountKey)}, "",
                [&rooms](const URLResponse& response)
                {
                    if (!IsOk(response))
                        return;
                    for (const Json::Value& record : Elements(response.GetBodyAsJson()))
                    {
                        // The duration is not read from the reply and keeps its default of 0.
                        PrivateRoomInfo room;
                        room.year = Integer(record, "year");
                        room.month = Integer(record, "month");
                        room.day = Integer(record, "day");
                        room.hour = Integer(record, "hour");
                        room.minute = Integer(record, "minute");
                        room.accessCode = Text(record, "accessCode");
                        rooms.push_back(room);
                    }
                });
    return rooms;
}

bool ServerSecretaryRelay::SchedulePrivateInstance(const PrivateRoomInfo& room) const
{
    // The code goes into the path unescaped, which this test makes possible: it leaves only digits
    // and small letters.
    if (!IsAccessCode(room.accessCode))
        return false;
    // Rounded up (a negative duration towards zero), then taken as a signed 16-bit value.
    const double rounded = std::ceil(room.duration);
    // 90.2 becomes 91 and -1.5 becomes -1; 40000 keeps its low 16 bits and reads as -25536. The
    // clamp keeps the value within int64_t, where the conversion is defined, and infinities and
    // NaN give 0.
    const int16_t duration =
        std::isfinite(rounded) ? int16_t(int64_t(std::clamp(rounded, -9.0e18, 9.0e18)) & 0xffff) : int16_t(0);
    bool accepted = false;
    // The values are told apart by position alone: date, time, code, account key, duration,
    // processor hash. Reordering them changes the request's meaning.
    RunBlocking(URLRequest::METHOD_POST,
                {"schedulePrivateInstance", std::to_string(room.year), std::to_string(room.month),
                 std::to_string(room.day), std::to_string(room.hour), std::to_string(room.minute), room.accessCode,
                 Escaped(m_accountKey), std::to_string(duration), Escaped(StateProcessorRegister::GetProcessorHash())},
                "", [&accepted](const URLResponse& response) { accepted = IsOk(response); });
    return accepted;
}

bool ServerSecretaryRelay::DeleteScheduledRoom(const std::string& key)
{
    bool deleted = false;
    RunBlocking(URLRequest::METHOD_POST, {"cancelScheduledRoom", Escaped(key)}, "",
                [&deleted](const URLResponse& response) { deleted = IsOk(response); });
    return deleted;
}

bool ServerSecretaryRelay::checkValidRoomHash(const std::string& hash)
{
    bool valid = false;
    RunBlocking(URLRequest::METHOD_GET, {"checkValidRoomHash", Escaped(hash)}, "",
                [&valid](const URLResponse& response)
                {
                    std::string body;
                    response.GetBodyAsString(body);
                    // The comparison is exact, so "true" or "True" with a line end counts as not
                    // valid.
                    valid = IsOk(response) && body == "True";
                });
    return valid;
}

void ServerSecretaryRelay::DeleteTokenPath()
{
    // Works on the local file only; no request is sent.
    SB::FileSystem::Delete("token.json", SB::Location::ProgramData);
}
