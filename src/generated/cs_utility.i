// Free functions of the engine as the C# front end calls them: SHA-256 of texts, files and
// buffers, wildcard matching, the console colour, the protocol-prefix test of a file,
// integer powers, the dotted form of an IPv4 address and whether a path exists.

%{
#include <cstdint>
#include <cstring>
#include <string>

#include "misc/sha256.h"
#include "misc/wildcard.h"
#include "network/datagram.h"
#include "network/socket.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfbo/gldiagnostics.h"
#include "sbframework/sbfilesystem/filehandle.h"

namespace LumivoxCSharp
{
namespace Utility
{
// The crossing forms: sizes are 32-bit, and the wildcard forms that report a star's run take
// the front end's position arguments but report nothing back (the run is the engine's own).
inline std::string sha256(std::string const& text)
{
    return ::sha256(text);
}

inline std::string sha256(SB::FileHandle handle, unsigned int size)
{
    return ::sha256(handle, size);
}

inline std::string sha256(unsigned char* data, unsigned int length)
{
    return ::sha256(data, length);
}

inline bool WildCmp(char const* text, char const* pattern)
{
    return ::WildCmp(text, pattern);
}

inline bool WildCmp(char const* text, char const* pattern, int index, char* first, char* last)
{
    const char* start = first;
    const char* end = last;
    return ::WildCmp(text, pattern, index, start, end);
}

inline bool WildDigit(char const* text, char const* pattern)
{
    return ::WildDigit(text, pattern);
}

inline bool WildDigit(char const* text, char const* pattern, int index, char* first, char* last)
{
    const char* start = first;
    const char* end = last;
    return ::WildDigit(text, pattern, index, start, end);
}

// Colours standard output when it is a terminal; there is no failure to report.
inline int SetConsoleColor(int first, int second)
{
    ::SetConsoleColor(first, second);
    return 1;
}

// Whether the next four bytes of the file are the datagram layer's protocol id. The read
// moves the position on whatever it finds; a file with fewer bytes left does not match.
inline bool LumivoxPrefix(SB::FileHandle& file)
{
    char prefix[5] = {};
    uint64_t got = 0;
    if (!file.Read(prefix, 4, &got) || got != 4)
        return false;
    const std::string id = Network::GetProtocolId();
    return id == prefix;
}

// base to the power exp in 32-bit arithmetic that wraps: computed unsigned, so that the bits
// are those of the wrapped product without relying on signed overflow. A negative exponent
// has no integer result: it is reported and gives 0.
inline int ipow(int base, int exp)
{
    LVASSERT(exp >= 0, "Exponent of ipow must be > 0");
    if (exp < 0)
        return 0;
    uint32_t result = 1;
    uint32_t factor = static_cast<uint32_t>(base);
    while (exp > 0)
    {
        if (exp & 1)
            result *= factor;
        factor *= factor;
        exp >>= 1;
    }
    return static_cast<int>(result);
}

inline std::string ip2str(unsigned int address)
{
    return Network::ip2str(address);
}
}
}
%}

namespace LumivoxCSharp
{
namespace Utility
{
std::string sha256(std::string const& text);
std::string sha256(SB::FileHandle handle, unsigned int size);
std::string sha256(unsigned char* data, unsigned int length);
bool WildCmp(char const* text, char const* pattern);
bool WildCmp(char const* text, char const* pattern, int index, char* first, char* last);
bool WildDigit(char const* text, char const* pattern);
bool WildDigit(char const* text, char const* pattern, int index, char* first, char* last);
int SetConsoleColor(int first, int second);
bool LumivoxPrefix(SB::FileHandle& file);
int ipow(int base, int exp);
std::string ip2str(unsigned int address);
}
}

// Whether the file system reports the path as present; a status that cannot be read (no
// permission on a folder on the way, for example) reads as absent instead of escaping.
%rename(exists) LumivoxPathExists;
bool LumivoxPathExists(fs::path const & p);
