// Free functions of the framework the front end calls: the question and assertion dialogs,
// the OpenGL extension test, a bit count, and a file handle over a received packet.

%{
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "network/packet.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfbo/gldiagnostics.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/memoryfile.h"

namespace LumivoxCSharp
{
namespace Services
{
// The front end's texts are shown as they are: handed to the dialogs as the argument of "%s",
// never as their format, so a "%" in a question or message is shown rather than read as a
// conversion (which would read and write through whatever the missing argument holds).
inline int AskQuestion(const std::vector<std::string>& options, const char* question)
{
    return Ask(options, "%s", question ? question : "");
}

inline int ShowAssertMessage(const char* file, int line, const char* condition, const char* message)
{
    return AssertMessage(file, line, condition, "%s", message ? message : "");
}

inline int CountSetBits(uint32_t value)
{
    return static_cast<int>(std::bitset<32>(value).count());
}

// A file over the packet's own bytes (no copy), owned by the handle the front end receives:
// the packet must outlive that handle and every copy of it.
inline SB::FileHandle ConstructFileHandle(Network::Packet& packet)
{
    auto* file = new MemoryFileNoCopy(static_cast<const void*>(packet.GetData()), uint64_t(packet.GetSize()));
    return SB::FileHandle(file, std::filesystem::path());
}
} // namespace Services
} // namespace LumivoxCSharp
%}

// The packet type is opaque to the front end.
namespace Network
{
class Packet;
}

%rename(Ask) LumivoxCSharp::Services::AskQuestion;
%rename(AssertMessage) LumivoxCSharp::Services::ShowAssertMessage;

namespace LumivoxCSharp
{
namespace Services
{
int AskQuestion(std::vector< std::string > const & options, char const* question);
int ShowAssertMessage(char const* file, int line, char const* condition, char const* message);
int CountSetBits(uint32_t value);
SB::FileHandle ConstructFileHandle(Network::Packet& packet);
}
}

bool CheckExtension(std::string const & name);
