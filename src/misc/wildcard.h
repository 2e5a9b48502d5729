#pragma once
// Wildcard matching of whole narrow texts, byte by byte and case-sensitive.
//
// WildCmp is the ordinary match: "*" takes any run of bytes (also none), "?" any one byte.
// WildDigit matches numbered series names: "*" takes a run of decimal digits '0' to '9' (also
// none) and "?" is an ordinary byte. Every other pattern byte matches only itself.
//
// The index overloads also report where one star matched: stars are numbered from 0, left
// to right; after a successful match, [start, end) is the run of text that star took in the
// match found. Shorter runs are tried first, so each star takes the shortest run that lets
// the rest of the pattern match.
//
// Time and memory grow with text length times pattern length, whatever the number of stars.
//
// Thread safety: no state is kept; any thread may call these at any time.

// True when the whole text matches the pattern. Both are NUL-terminated; a null pointer
// matches nothing.
bool WildCmp(const char* text, const char* pattern);
// As above, and on success sets [start, end) to the run taken by star number index. Both
// stay unchanged when the match fails or the pattern has no such star; callers pass a null
// start and test it.
bool WildCmp(const char* text, const char* pattern, int index, const char*& start, const char*& end);

bool WildDigit(const char* text, const char* pattern);
bool WildDigit(const char* text, const char* pattern, int index, const char*& start, const char*& end);
