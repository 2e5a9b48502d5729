#include "sbframework/sbtextscan.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

#include <utf8.h>

#include "sbframework/sbnumbertext.h"

namespace SB
{

namespace
{

bool IsScanSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text without trailing white space.
std::string_view TrimEnd(std::string_view text)
{
    size_t last = text.size();
    while (last > 0 && IsScanSpace(text[last - 1]))
        --last;
    return text.substr(0, last);
}

// TrimView, called by SplitFields for every field without a call through the library's
// symbol table.
std::string_view Trim(std::string_view text)
{
    size_t first = 0;
    while (first < text.size() && IsScanSpace(text[first]))
        ++first;
    return TrimEnd(text.substr(first));
}

// The offset of the first c at or after from, npos when there is none.
size_t Find(std::string_view text, char c, size_t from)
{
    if (from >= text.size())
        return std::string_view::npos;
    const void* found = std::memchr(text.data() + from, c, text.size() - from);
    return found != nullptr ? size_t(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
}

// The text from pos up to end, pos then moving to next; with end npos the rest of the text,
// after which the text is done.
std::string_view TakePiece(std::string_view text, size_t& pos, size_t end, size_t next, bool& done)
{
    if (end == std::string_view::npos)
    {
        const std::string_view piece = text.substr(pos);
        pos = text.size();
        done = true;
        return piece;
    }
    const std::string_view piece = text.substr(pos, end - pos);
    pos = next;
    return piece;
}

const char* SkipSpace(const char* p, const char* last)
{
    while (p < last && IsScanSpace(*p))
        ++p;
    return p;
}

// The C library's reading of the number at p, from a NUL-terminated copy of the text up to
// the next white space (where the C library stops anyway).
template <typename T> NumberScan ScanWithCLibrary(const char* p, const char* last, T& value)
{
    const char* stop = p;
    while (stop < last && !IsScanSpace(*stop))
        ++stop;
    const std::string copy(p, stop);
    char* end = nullptr;
    errno = 0;
    if constexpr (std::is_same_v<T, float>)
        value = TextToFloat(copy.c_str(), &end);
    else
        value = TextToDouble(copy.c_str(), &end);
    NumberScan scan;
    scan.found = end != copy.c_str();
    scan.end = p + (end - copy.c_str());
    scan.outOfRange = errno == ERANGE;
    return scan;
}

// ScanNumber, or with plainDecimal ScanDecimal.
template <typename T> NumberScan ScanFloating(const char* first, const char* last, T& value, bool plainDecimal = false)
{
    value = 0;
    NumberScan none;
    none.end = first;
    const char* p = plainDecimal ? first : SkipSpace(first, last);
    const char* digits = p;
    if (digits < last && *digits == '+')
    {
        ++digits;
        // from_chars takes a "-" of its own; strtod takes one sign only.
        if (digits < last && *digits == '-')
            return none;
    }
    const char* mantissa = digits < last && *digits == '-' ? digits + 1 : digits;
    if (plainDecimal && !(mantissa < last && (*mantissa == '.' || (*mantissa >= '0' && *mantissa <= '9'))))
        return none;
    if (!plainDecimal && last - mantissa >= 2 && mantissa[0] == '0' && (mantissa[1] == 'x' || mantissa[1] == 'X'))
        return ScanWithCLibrary(p, last, value);
    T read = 0;
    const std::from_chars_result result = std::from_chars(digits, last, read, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        return none;
    // Beyond the range, or below the normal numbers: the C library's own value and flag, read
    // from no more than the plain decimal number where only that is asked for.
    if (result.ec == std::errc::result_out_of_range || std::fpclassify(read) == FP_SUBNORMAL)
        return ScanWithCLibrary(p, plainDecimal ? result.ptr : last, value);
    value = read;
    NumberScan scan;
    scan.end = result.ptr;
    scan.found = true;
    return scan;
}

enum MarklessOrder
{
    MARKLESS_NONE,
    MARKLESS_LITTLE,
    MARKLESS_BIG,
};

// The byte order of UTF-16 text written without a mark (R's fileEncoding = "UTF-16LE",
// Python's "utf-16-le"), told by its first character: an ASCII one, as a table's or a list's
// first character nearly always is, has a zero byte beside it, which text in UTF-8 or an 8-bit
// code page never holds. Any other start is no such text: the bytes are read as they are.
MarklessOrder MarklessUtf16(std::string_view bytes)
{
    if (bytes.size() < 2)
        return MARKLESS_NONE;
    const auto ascii = [](char c) { return c != '\0' && uint8_t(c) < 0x80; };
    if (ascii(bytes[0]) && bytes[1] == '\0')
        return MARKLESS_LITTLE;
    if (bytes[0] == '\0' && ascii(bytes[1]))
        return MARKLESS_BIG;
    return MARKLESS_NONE;
}

} // namespace

std::string_view SkipByteOrderMark(std::string_view text)
{
    if (text.starts_with(ByteOrderMark))
        text.remove_prefix(ByteOrderMark.size());
    return text;
}

const char* SkipByteOrderMark(const char* text)
{
    return text + (SkipByteOrderMark(std::string_view(text, ::strnlen(text, ByteOrderMark.size()))).data() - text);
}

namespace
{

// A text whose lines all end in a lone carriage return (classic Mac tools), which has no line
// feed at all, as text of line feeds in decoded; text views it. Any other text is left as it is:
// a text of line feeds, or of both in pairs, is searched for a line feed once. Bytes that hold
// a zero byte are no such text (a binary file, as binary FBX is read through here too).
void TakeCarriageReturns(std::string_view& text, std::string& decoded)
{
    if (text.find('\n') != std::string_view::npos || text.find('\r') == std::string_view::npos ||
        text.find('\0') != std::string_view::npos)
        return;
    if (text.data() != decoded.data())
        decoded.assign(text);
    std::replace(decoded.begin(), decoded.end(), '\r', '\n');
    text = decoded;
}

} // namespace

bool DecodeText(std::string_view bytes, std::string_view& text, std::string& decoded, std::string& error)
{
    const bool littleMark = bytes.starts_with(LittleEndianUtf16Mark);
    const bool bigMark = bytes.starts_with(BigEndianUtf16Mark);
    const MarklessOrder markless = littleMark || bigMark ? MARKLESS_NONE : MarklessUtf16(bytes);
    if (!littleMark && !bigMark && markless == MARKLESS_NONE)
    {
        text = SkipByteOrderMark(bytes);
        TakeCarriageReturns(text, decoded);
        return true;
    }
    text = std::string_view();
    decoded.clear();
    const bool little = littleMark || markless == MARKLESS_LITTLE;
    // UTF-32's little-endian mark begins as UTF-16's does, and its ASCII characters without
    // the mark as UTF-16's do: such text is not UTF-16 to decode.
    if (littleMark && bytes.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4))
    {
        error = "is UTF-32 text (byte-order mark FF FE 00 00), which is not read; save it as UTF-8 or UTF-16";
        return false;
    }
    const std::string order = little ? "little-endian" : "big-endian";
    if (markless == MARKLESS_LITTLE && bytes.size() >= 4 && bytes[2] == '\0' && bytes[3] == '\0')
    {
        error = "is UTF-32 text without a byte-order mark (" + order +
                ", as its first character shows), which is not read; save it as UTF-8 or UTF-16";
        return false;
    }
    const std::string broken =
        markless != MARKLESS_NONE
            ? "is UTF-16 text without a byte-order mark (" + order + ", as its first character shows)"
            : std::string("is UTF-16 text (byte-order mark ") + (little ? "FF FE" : "FE FF") + ")";
    if (markless == MARKLESS_NONE)
        bytes.remove_prefix(2);
    if (bytes.size() % 2 != 0)
    {
        error = broken + " with an odd number of bytes";
        return false;
    }
    std::vector<uint16_t> units(bytes.size() / 2);
    for (size_t i = 0; i < units.size(); ++i)
    {
        const auto first = uint8_t(bytes[2 * i]), second = uint8_t(bytes[2 * i + 1]);
        units[i] = little ? uint16_t(second << 8 | first) : uint16_t(first << 8 | second);
    }
    // UTF-8 takes at most three bytes for a unit (a pair of surrogates, four for two).
    decoded.reserve(units.size() * 3);
    try
    {
        utf8::utf16to8(units.begin(), units.end(), std::back_inserter(decoded));
    }
    catch (const utf8::invalid_utf16& exception)
    {
        char unit[8];
        std::snprintf(unit, sizeof unit, "%04X", unsigned(exception.utf16_word()));
        decoded.clear();
        error = broken + " with an unpaired surrogate " + unit;
        return false;
    }
    text = decoded;
    TakeCarriageReturns(text, decoded);
    return true;
}

bool TextFile::Read(const std::filesystem::path& path)
{
    m_decoded.clear();
    m_converted = false;
    m_error.clear();
    if (!m_bytes.Read(path))
        return false;
    const std::string_view bytes = m_bytes.View();
    std::string_view text;
    const bool decoded = DecodeText(bytes, text, m_decoded, m_error);
    // Converted text is a view of the decoded string; any other, of the bytes.
    m_converted = decoded && text.data() == m_decoded.data();
    // The bytes of a converted file are of no more use.
    if (m_converted || !decoded)
        m_bytes = FileBytes();
    if (!decoded)
    {
        m_converted = false;
        errno = EILSEQ;
    }
    return decoded;
}

LineReader::LineReader(std::string_view text, Breaks breaks) : m_text(text), m_breaks(breaks)
{
    m_newline = Find(m_text, '\n', 0);
    m_return = breaks == ANY_BREAK ? Find(m_text, '\r', 0) : std::string_view::npos;
}

size_t LineReader::NextOf(char c, size_t& found) const
{
    if (found < m_pos)
        found = Find(m_text, c, m_pos);
    return found;
}

bool LineReader::Next(std::string_view& line)
{
    if (m_done)
        return false;
    ++m_number;
    size_t end = NextOf('\n', m_newline);
    size_t next = end + 1;
    if (m_breaks == ANY_BREAK)
    {
        const size_t ret = NextOf('\r', m_return);
        if (ret < end)
        {
            end = ret;
            next = ret + 1 < m_text.size() && m_text[ret + 1] == '\n' ? ret + 2 : ret + 1;
        }
    }
    line = TakePiece(m_text, m_pos, end, next, m_done);
    return true;
}

RecordReader::RecordReader(std::string_view text, char separator) : m_text(text), m_separator(separator)
{
    m_newline = Find(m_text, '\n', 0);
    m_return = Find(m_text, '\r', 0);
    m_quote = Find(m_text, '"', 0);
}

bool RecordReader::Next(std::string_view& record)
{
    if (m_done)
        return false;
    if (m_newline < m_pos)
        m_newline = Find(m_text, '\n', m_pos);
    if (m_return < m_pos)
        m_return = Find(m_text, '\r', m_pos);
    if (m_quote < m_pos)
        m_quote = Find(m_text, '"', m_pos);
    // The line's end: its "\n", or a lone "\r" before it.
    const size_t lineEnd = m_return < m_newline && LoneReturn(m_return) ? m_return : m_newline;
    // A line without a quote is a record; one with a quote is walked field by field.
    const size_t end = m_quote < lineEnd ? QuotedRecordEnd() : lineEnd;
    record = TakePiece(m_text, m_pos, end, end + 1, m_done);
    return true;
}

size_t RecordReader::QuotedRecordEnd()
{
    const size_t size = m_text.size();
    size_t p = m_pos;
    while (true)
    {
        if (p < size && m_text[p] == '"')
        {
            // A quoted field: to the first quote that is not doubled.
            size_t close = Find(m_text, '"', p + 1);
            while (close != std::string_view::npos && close + 1 < size && m_text[close + 1] == '"')
                close = Find(m_text, '"', close + 2);
            if (close == std::string_view::npos)
            {
                m_unclosed = true;
                return close;
            }
            p = close + 1;
        }
        // The field's unquoted bytes (all of them, or those after the closing quote).
        while (p < size && m_text[p] != m_separator && m_text[p] != '\n' && !(m_text[p] == '\r' && LoneReturn(p)))
            ++p;
        if (p == size)
            return std::string_view::npos;
        if (m_text[p] != m_separator)
            return p;
        ++p;
    }
}

void SplitRecord(std::string_view record, char separator, std::vector<std::string_view>& fields, std::string& scratch,
                 bool trim)
{
    fields.clear();
    scratch.clear();
    // What is copied is never longer than the record: the views into scratch stay valid.
    if (scratch.capacity() < record.size())
        scratch.reserve(record.size());
    size_t p = 0;
    while (true)
    {
        std::string_view field;
        size_t end = 0;
        if (p < record.size() && record[p] == '"')
        {
            // The value is a view between the quotes until a doubled quote or bytes after the
            // closing quote make it a copy.
            const size_t copied = scratch.size();
            bool copying = false;
            size_t from = p + 1;
            size_t close = record.find('"', from);
            while (close != std::string_view::npos && close + 1 < record.size() && record[close + 1] == '"')
            {
                scratch.append(record.substr(from, close + 1 - from));
                copying = true;
                from = close + 2;
                close = record.find('"', from);
            }
            std::string_view last = record.substr(from, close == std::string_view::npos ? close : close - from);
            // An unclosed one runs to the end of the text, whose final line break is no part of it.
            if (trim && close == std::string_view::npos)
                last = TrimEnd(last);
            const size_t after = close == std::string_view::npos ? record.size() : close + 1;
            end = record.find(separator, after);
            std::string_view rest = record.substr(after, end == std::string_view::npos ? end : end - after);
            // Blanks between the quotes are the field's own; those after the closing quote (a
            // carriage return before the line break, padding before the separator) are not.
            if (trim)
                rest = TrimEnd(rest);
            const bool keepRest = !rest.empty();
            if (copying || keepRest)
            {
                scratch.append(last);
                if (keepRest)
                    scratch.append(rest);
                field = std::string_view(scratch.data() + copied, scratch.size() - copied);
            }
            else
                field = last;
        }
        else
        {
            end = record.find(separator, p);
            field = record.substr(p, end == std::string_view::npos ? end : end - p);
            if (trim)
                field = Trim(field);
        }
        fields.push_back(field);
        if (end == std::string_view::npos)
            return;
        p = end + 1;
    }
}

std::string_view TrimView(std::string_view text)
{
    return Trim(text);
}

void SplitFields(std::string_view line, char separator, std::vector<std::string_view>& fields, bool trim)
{
    fields.clear();
    while (true)
    {
        const size_t end = line.find(separator);
        const std::string_view field = line.substr(0, end);
        fields.push_back(trim ? Trim(field) : field);
        if (end == std::string_view::npos)
            return;
        line.remove_prefix(end + 1);
    }
}

NumberScan ScanNumber(const char* first, const char* last, double& value)
{
    return ScanFloating(first, last, value);
}

NumberScan ScanNumber(const char* first, const char* last, float& value)
{
    return ScanFloating(first, last, value);
}

NumberScan ScanDecimal(const char* first, const char* last, float& value)
{
    return ScanFloating(first, last, value, true);
}

NumberScan ScanNumber(const char* first, const char* last, int64_t& value, int base)
{
    value = 0;
    NumberScan scan;
    scan.end = first;
    const char* p = SkipSpace(first, last);
    const bool negative = p < last && *p == '-';
    if (p < last && (*p == '-' || *p == '+'))
        ++p;
    int radix = 10;
    if (base == 0 && p < last && *p == '0')
    {
        // "0x" counts as a prefix only before a hexadecimal digit; else the number is the "0".
        const bool hex = last - p > 2 && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]));
        radix = hex ? 16 : 8;
        if (hex)
            p += 2;
    }
    uint64_t magnitude = 0;
    const std::from_chars_result result = std::from_chars(p, last, magnitude, radix);
    if (result.ec == std::errc::invalid_argument)
        return scan;
    scan.end = result.ptr;
    scan.found = true;
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (result.ec == std::errc::result_out_of_range || magnitude > limit)
    {
        // strtoll saturates.
        scan.outOfRange = true;
        value = negative ? INT64_MIN : INT64_MAX;
    }
    else
        value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return scan;
}

NumberScan ScanWholeNumber(const char* first, const char* last, int64_t& value, int base)
{
    NumberScan integer = ScanNumber(first, last, value, base);
    const char* p = integer.end;
    const auto startsDecimal = [last](const char* c)
    { return c < last && (*c == '.' || *c == 'e' || *c == 'E'); };
    if (integer.found && !startsDecimal(p))
        return integer;
    if (integer.found && *p == '.' && base == 10)
    {
        // Only zeros after the point and no exponent: the integer read, exact beyond what a
        // double holds. (With base 0 a leading zero made the digits octal, which the decimal
        // form is not: that one is read as a decimal number below.)
        const char* q = p + 1;
        while (q < last && *q == '0')
            ++q;
        if (!(q < last && ((*q >= '1' && *q <= '9') || *q == 'e' || *q == 'E')))
        {
            integer.end = q;
            return integer;
        }
    }
    double real = 0.0;
    const NumberScan decimal = ScanNumber(first, last, real);
    // The decimal form reads no further than the integer ("1e" is the integer 1 before an "e").
    if (!decimal.found || decimal.end <= integer.end)
        return integer;
    NumberScan whole;
    whole.end = decimal.end;
    whole.found = true;
    // Below the normal numbers (beyond the range towards zero) holds a fraction too.
    if (std::isnan(real) || real != std::trunc(real) || (decimal.outOfRange && std::fabs(real) < 1.0))
    {
        whole.notWhole = true;
        value = 0;
    }
    else if (!(real >= -0x1p63 && real < 0x1p63))
    {
        whole.outOfRange = true;
        value = real < 0.0 ? INT64_MIN : INT64_MAX;
    }
    else
        value = int64_t(real);
    return whole;
}

} // namespace SB
