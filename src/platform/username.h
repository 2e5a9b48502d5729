#pragma once
// The name of the user running the process, as the engine shows it by default (the avatar's
// name). The account's login name stands in for the Windows user name.
//
// Thread safety: may be called from any thread.

#include <string>

namespace SB::Platform
{

// The login name of the process's user (getpwuid); "$USER" when the account database has no
// entry; empty when neither is known.
std::string GetUserName();

} // namespace SB::Platform
