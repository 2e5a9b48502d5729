#pragma once
// ServerSecretaryRelay is the engine's client of the room directory, the web service that
// lists public rooms and finds private ones: it fetches the rooms that run a compatible build,
// looks up a private room by its access code, lists, schedules and cancels the private rooms
// of an account, proposes a fresh access code and asks whether a processor hash is accepted.
// Each operation is one HTTP request on the process-wide connection pool and blocks its
// caller until the reply has been read. docs/room-directory.md lists the requests.
//
// The directory's base address is the setting "roomDirectoryAddress" (scheme, host and port,
// no trailing slash); empty, the directory is off and every operation answers as for a failed
// request without sending anything. So it does when the pool has no workers (nothing would
// ever run the request).
//
// Replies are untrusted: a member of another type than expected reads as empty or 0. Access
// codes are 6 characters of [0-9a-z]; any other code is refused before a request is made.
// Other path segments are percent-escaped.
//
// Thread safety: the operations share nothing but the setting and may run on several threads
// at once; the reply is read on a pool worker and handed over under a lock.

#include <cstdint>
#include <string>
#include <vector>

#include "multiplayer/serverinfo.h"

struct PrivateRoomInfo
{
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    double duration = 0.0;
    std::string accessCode;
};

class ServerSecretaryRelay
{
public:
    static constexpr const char* ADDRESS_SETTING = "roomDirectoryAddress";
    // Each answer must have ended within this many seconds (<= 0: 60).
    static constexpr const char* TIMEOUT_SETTING = "webServiceTimeoutSeconds";
    static constexpr int DEFAULT_TIMEOUT_SECONDS = 60;
    static constexpr const char* CODE_CHARACTERS = "0123456789abcdefghijklmnopqrstuvwxyz";
    static constexpr size_t CODE_LENGTH = 6;

    // The listed rooms whose build matches this engine's processor hash; empty on failure.
    static std::vector<ServerInfo> GetServerInfos();
    // The private room of the access code; named "DNE" when the directory has none (or the
    // code is not a code).
    static ServerInfo FindPrivateRoom(const std::string& accessCode);
    // A fresh code that is not among the codes the directory reports in use.
    std::string GetAccessCode() const;
    // The private rooms scheduled under the account key; empty on failure.
    std::vector<PrivateRoomInfo> GetPrivateRooms() const;
    // True when the directory accepted the room (status 200).
    bool SchedulePrivateInstance(const PrivateRoomInfo& room) const;
    static bool DeleteScheduledRoom(const std::string& key);
    // True only for status 200 with the exact body "True".
    static bool checkValidRoomHash(const std::string& hash);
    // Removes the front end's "token.json" in ProgramData.
    static void DeleteTokenPath();
    void SetAccountKey(const std::string& key) { m_accountKey = key; }
    const std::string& GetAccountKey() const { return m_accountKey; }

    // Whether the text is an access code.
    static bool IsAccessCode(const std::string& code);

private:
    // 6 characters from a system random source.
    std::string GenerateAccessCode() const;

    std::string m_accountKey = "-1";
};
