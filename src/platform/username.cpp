/*
 * Takes the login name from the account database, then from the environment, then gives an empty
 * string.
 */
#include "platform/username.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace SB::Platform
{

std::string GetUserName()
{
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit. The strings of entry point into this buffer,
    // so it must live until the name is copied out.
    std::vector<char> buffer(bufferSize > 0 ? size_t(bufferSize) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_name != nullptr && result->pw_name[0] != '\0')
        return result->pw_name;
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "";
}

} // namespace SB::Platform
