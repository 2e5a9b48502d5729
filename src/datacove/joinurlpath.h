#pragma once
// JoinURLPath builds the address of a web call from its parts: every part followed by "/",
// all concatenated, so a, b and c give "a/b/c/". The result always ends with "/", and a part
// that already ends with "/" gives a doubled slash. Parts are used as given: callers escape
// the ones that may hold reserved characters (EscapeURL).
//
// Header-only, so that the web clients of every layer (the data-sharing relay, the usage
// reporter, the version checker, the room directory, the BossDB and DVID readers) share it
// without linking the relay's component.
//
// Thread safety: a pure function.

#include <string>
#include <string_view>

template <class... Parts> std::string JoinURLPath(const Parts&... parts)
{
    static_assert(sizeof...(Parts) >= 2 && sizeof...(Parts) <= 10, "JoinURLPath takes two to ten parts");
    std::string url;
    ((url += std::string_view(parts), url += '/'), ...);
    return url;
}

// The address without the slashes that end it, so that joining adds exactly one.
inline std::string WithoutTrailingSlashes(std::string address)
{
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return address;
}
