#pragma once
// Reading text files fast: lines and fields as views into the text (no allocation per line or
// per field) and numbers read with std::from_chars. Every text reader of the engine (tables,
// point lists, skeletons, structures) goes through here, so they all split and convert the
// same way and none depends on the process locale ("." is always the decimal point).
//
// The number scanners read what the C library's strtod/strtof/strtoll read in the "C" locale
// and give the same values: leading white space (line breaks too) is skipped, a "+" or "-"
// sign is taken, then decimal digits with an optional point and exponent, or "inf",
// "infinity", "nan". Hexadecimal numbers and the rare out-of-range ones are handed to the
// C library (TextToDouble, TextToFloat), so that the result and the range flag match it
// exactly; the common case never copies or allocates.
//
// A text file may begin with the UTF-8 byte-order mark (what Windows tools and writers of
// "utf-8-sig" put first); it is no part of the text, and every reader skips it here
// (SkipByteOrderMark), so that a file with the mark reads as the same file without it. A file
// that begins with a UTF-16 byte-order mark (Windows tools' "Unicode" text, writers of "utf-16"),
// or with an ASCII character in UTF-16 without a mark (R's fileEncoding = "UTF-16LE", writers of
// "utf-16-le"; its zero byte tells the order), is decoded to UTF-8 here (DecodeText), so that it
// reads as the same file in UTF-8, or is refused with the reason where its UTF-16 is broken.
// Lines ended by a lone carriage return (classic Mac tools) are given ended by line feeds there
// too, so that LF, CR LF and lone CR files read alike in every reader.
//
// Thread safety: plain functions and small value objects; any thread may use its own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sbframework/sbfilesystem/filebytes.h"

namespace SB
{

// The UTF-8 encoding of U+FEFF, which some writers put before a text to say it is UTF-8.
inline constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// The text without the byte-order mark at its start, when it begins with one (only the first;
// a text without it is returned as it is). Every text reader takes its text through here:
// TextFile::View does, and so do the readers that are given text from elsewhere (JSON text,
// mmCIF, OBJ and MTL, text FBX, SWC text, VR scripts, onion series CSV, the CSV table parser).
std::string_view SkipByteOrderMark(std::string_view text);
// The same for a NUL-terminated text: past the mark, or text itself.
const char* SkipByteOrderMark(const char* text);

// The UTF-16 byte-order marks as bytes: little-endian (FF FE) and big-endian (FE FF).
inline constexpr std::string_view LittleEndianUtf16Mark = "\xFF\xFE";
inline constexpr std::string_view BigEndianUtf16Mark = "\xFE\xFF";

// A text's bytes as UTF-8 text: bytes that begin with a UTF-16 byte-order mark, or with an
// ASCII character in UTF-16 without one (a byte other than 0 beside a 0: "a\0" little-endian,
// "\0a" big-endian), are decoded into decoded (without the mark) and text views it; any other
// bytes are viewed as they are, less a UTF-8 byte-order mark (SkipByteOrderMark). False, text
// empty, with the reason in error as words that follow the file's name ("is UTF-16 text
// (byte-order mark FF FE) with an odd number of bytes", "... with an unpaired surrogate D800",
// "is UTF-16 text without a byte-order mark (little-endian, as its first character shows) with
// ..."), when the UTF-16 is broken, or when the text is UTF-32 (its mark FF FE 00 00, or an
// ASCII character followed by three zero bytes). A text without a line feed whose lines end in
// a lone carriage return (classic Mac tools) is given with line feeds in their place (in
// decoded), so that every reader takes LF, CR LF and lone CR alike. Readers of text handed to
// them from elsewhere call it; TextFile calls it for every file.
bool DecodeText(std::string_view bytes, std::string_view& text, std::string& decoded, std::string& error);

// A whole text file in memory of its own, for a reader to scan: its bytes as SB::FileBytes
// reads them, as UTF-8 text (DecodeText).
class TextFile
{
public:
    // Reads the file whole, replacing what was held. False, holding nothing, when it cannot
    // be opened or read or is not a regular file, or its UTF-16 is broken: errno (EILSEQ for
    // broken UTF-16) and Error() tell why. An empty file is an empty text. A file that shrinks
    // while read keeps the bytes read.
    bool Read(const std::filesystem::path& path);
    // The file's text in UTF-8, without a byte-order mark at the start.
    std::string_view View() const
    {
        return m_converted ? std::string_view(m_decoded) : SkipByteOrderMark(m_bytes.View());
    }
    // Why the last Read failed, as words that follow the file's name; empty after a success.
    const std::string& Error() const { return m_error.empty() ? m_bytes.Error() : m_error; }

private:
    FileBytes m_bytes;
    // The text of a UTF-16 file, decoded, or of a file of lone carriage returns, with line feeds
    // (m_converted); the bytes are the text of any other.
    std::string m_decoded;
    bool m_converted = false;
    std::string m_error;
};

// The lines of a text, one view each, numbered from 1. Every piece between two line breaks
// is a line, so a text ending in a line break ends in an empty line, and an empty text is
// one empty line.
class LineReader
{
public:
    enum Breaks
    {
        // Only "\n" ends a line; a "\r" before it stays in the line.
        NEWLINE,
        // "\r\n", a lone "\r" and a lone "\n" each end one line.
        ANY_BREAK,
    };

    explicit LineReader(std::string_view text, Breaks breaks = NEWLINE);

    // The next line; false once the last one was given.
    bool Next(std::string_view& line);
    // The number of the line Next gave last (0 before the first).
    size_t Number() const { return m_number; }

private:
    // The offset of the first c at or after m_pos (npos when there is none), kept in found and
    // searched again only once m_pos has passed it: a text whose lines end in one kind of
    // break is searched for the other once, not once per line.
    size_t NextOf(char c, size_t& found) const;

    std::string_view m_text;
    Breaks m_breaks;
    // Where the next line begins.
    size_t m_pos = 0;
    // The first "\n" and (ANY_BREAK) "\r" at or after some earlier m_pos, or npos.
    size_t m_newline = 0;
    size_t m_return = 0;
    size_t m_number = 0;
    bool m_done = false;
};

// The records of a separated-values text, quotes read as RFC 4180 reads them: a field whose
// first byte is a double quote runs to the next double quote that is not doubled, and may hold
// separators, line breaks and doubled quotes; a quote anywhere else is a byte like any other.
// A "\n" outside quotes ends a record (a "\r" before it stays in the record), and so does a
// lone "\r" (one not followed by "\n", as old Mac tools end lines), so a text ending in a line
// break ends in an empty record, as LineReader's lines do; a text without quotes and without
// lone "\r" gives exactly LineReader's NEWLINE lines. Records are views into the text;
// SplitRecord splits one into its fields.
class RecordReader
{
public:
    RecordReader(std::string_view text, char separator);

    // The next record; false once the last one was given.
    bool Next(std::string_view& record);
    // A quoted field of the record given last was never closed: it runs to the end of the text,
    // and that record is the last.
    bool Unclosed() const { return m_unclosed; }

private:
    // Where the record that begins at m_pos ends (its "\n" or lone "\r"), walking its fields;
    // npos when it runs to the end of the text.
    size_t QuotedRecordEnd();
    // Whether the "\r" at pos ends a record by itself.
    bool LoneReturn(size_t pos) const { return pos + 1 >= m_text.size() || m_text[pos + 1] != '\n'; }

    std::string_view m_text;
    char m_separator;
    size_t m_pos = 0;
    // The first "\n", "\r" and quote at or after some earlier m_pos, or npos: a line without a
    // quote is found with a search for each, and a text without quotes (or carriage returns)
    // is searched for one once.
    size_t m_newline = 0;
    size_t m_return = 0;
    size_t m_quote = 0;
    bool m_done = false;
    bool m_unclosed = false;
};

// The fields of one record as RecordReader reads quotes: a quoted field loses its quotes, a
// doubled quote in it becomes one, and what follows its closing quote up to the separator is
// appended (an unclosed one runs to the end of the record). Fields are views into the record,
// or into scratch for a quoted field that had to change; scratch is overwritten and grows to
// the record's size once, so that one string reused across records makes the split free of
// allocations, as SplitFields is. With trim, an unquoted field loses its white space at both
// ends and a quoted one what follows its closing quote as white space at its end, keeping the
// blanks its quotes hold (as RFC 4180 and pandas keep them). A record without quotes splits as
// SplitFields splits it.
void SplitRecord(std::string_view record, char separator, std::vector<std::string_view>& fields, std::string& scratch,
                 bool trim = false);

// The text without leading and trailing white space (space, tab, line breaks, vertical tab,
// form feed).
std::string_view TrimView(std::string_view text);

// The fields of a line at every separator (two in a row give an empty field; a line without
// one is one field), as views into the line. fields is cleared first; reusing one vector
// across lines makes the split allocation-free. With trim, each field loses its white space.
void SplitFields(std::string_view line, char separator, std::vector<std::string_view>& fields, bool trim = false);

// The outcome of scanning a number at the start of a text.
struct NumberScan
{
    // Past the number; the start of the text when there is none.
    const char* end = nullptr;
    // A number was read.
    bool found = false;
    // The number lies beyond the type's range (the C library's ERANGE): for floating types
    // too large (the value is +-HUGE_VAL) or too small to be held without losing precision
    // (zero or a subnormal value); for integers beyond the type (the value is saturated).
    bool outOfRange = false;
    // ScanWholeNumber only: a number was read (found), but it has a fraction ("1.5", "2e-1",
    // "nan"); the value is 0.
    bool notWhole = false;
};

// strtod / strtof / strtoll on [first, last), which need not be NUL-terminated. The value is
// 0 when no number is found. Integers are decimal (base 10) or follow the C rules of base 0
// ("0x1A" hexadecimal, "010" octal).
NumberScan ScanNumber(const char* first, const char* last, double& value);
NumberScan ScanNumber(const char* first, const char* last, float& value);
NumberScan ScanNumber(const char* first, const char* last, int64_t& value, int base = 10);
// An integer as tables written by numerical tools hold it: ScanNumber's integer, or, where a
// decimal point or an exponent follows its digits, the whole number that decimal form holds
// ("1.0", "16.", "1.000000e+00" as numpy.savetxt writes every field, "2E3"), read exactly when
// only zeros follow the point of a base-10 integer. A number with a fraction is found with
// notWhole set; one beyond int64_t is outOfRange (saturated, as ScanNumber's integers). The
// end is past all the number reads, so that a caller refuses trailing text ("16x", "1.0x") as
// it does after an integer. A plain integer costs one ScanNumber.
NumberScan ScanWholeNumber(const char* first, const char* last, int64_t& value, int base = 10);
// A plain decimal number right at first: an optional sign, then digits with an optional point
// (at least one digit) and an optional exponent ("4.1666e-07", "1E5"; "1e" reads as 1, ending
// at the "e"), no white space before it, no hexadecimal, infinity or NaN (none found). For readers of columns of such
// numbers, which need not check the text's form apart: a value found is the one ScanNumber
// gives for the same text.
NumberScan ScanDecimal(const char* first, const char* last, float& value);

} // namespace SB
