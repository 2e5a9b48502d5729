#pragma once
// Helpers of the text markup (<b>, <i>, <c#rrggbbaa>, </b>, </i>, </c>, <n>).
//
// Thread safety: pure functions.

#include <string>

// The text without markup, for measuring: every '<' is removed together with the characters
// after it up to the first '-' or '>' (exclusive) and the run of '>' that follows. A plain
// scan: no regular-expression engine whose recursion grows with the text.
std::string StripMarkup(const std::string& text);
