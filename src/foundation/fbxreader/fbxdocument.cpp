// The record tree of an FBX file (binary and text forms), typed values and arrays, and the
// page arena the tree lives in.

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include <zlib.h>

#include "foundation/fbxreader/fbxinternal.h"
#include "sbframework/sbtextscan.h"

namespace FBXR
{

// Turns the bytes of an FBX file into a linked tree of records and properties, and turns property
// bytes into numbers only when asked. ReadBinaryDocument and ReadTextDocument each make a root,
// then recurse record by record. The nodes come from the PageArena, while names and values are
// views into the caller's input, so both arena and input must outlive the tree. Arrays stay packed
// or textual until ReadRawArray, ReadArray or ReadVectorArray decodes them, going by the view's
// binary flag. The error text is kept per thread.
thread_local constinit const char* LastError = "";

namespace
{

// Deeper trees are refused: no real file nests this far, and the readers recurse per level.
constexpr int MAX_DEPTH = 64;
// deflate cannot expand a stream by more than about 1032 to 1; a count beyond that is a lie.
constexpr uint64_t MAX_INFLATE_RATIO = 1032;
// Added on top of the ratio so that very short streams are not refused by the product alone.
constexpr uint64_t INFLATE_SLACK = 64;

// Goes through memcpy because values in the file lie at any address, where a direct load could be
// misaligned. The bytes are taken in the host's order, which is the file's order on a
// little-endian machine.
template <typename T> T ReadLE(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

bool IsSpace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsDigit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

// The longest decimal prefix of [p, end): optional white space and sign, digits, and for
// doubles a fraction and an exponent. Returns the characters of the number (sign included).
const uint8_t* NumberEnd(const uint8_t* p, const uint8_t* end, bool real)
{
    // White space is not skipped here: a leading blank gives back p, so callers run SkipSpaces
    // first.
    const uint8_t* q = p;
    if (q < end && (*q == '-' || *q == '+'))
        ++q;
    const uint8_t* digits = q;
    while (q < end && IsDigit(*q))
        ++q;
    // One digit on either side of the point is enough: ".5" and "1." are numbers, "-." is not.
    bool any = q > digits;
    if (real && q < end && *q == '.')
    {
        const uint8_t* fraction = ++q;
        while (q < end && IsDigit(*q))
            ++q;
        any = any || q > fraction;
    }
    // Returning p itself, even after a sign was passed, is how callers learn that there is no
    // number.
    if (!any)
        return p;
    if (real && q < end && (*q == 'e' || *q == 'E'))
    {
        const uint8_t* e = q + 1;
        if (e < end && (*e == '-' || *e == '+'))
            ++e;
        const uint8_t* exponent = e;
        while (e < end && IsDigit(*e))
            ++e;
        // The exponent is taken only with at least one digit, so "2e+" ends after the 2.
        if (e > exponent)
            q = e;
    }
    return q;
}

const uint8_t* SkipSpaces(const uint8_t* p, const uint8_t* end)
{
    while (p < end && IsSpace(*p))
        ++p;
    return p;
}

// The word after the point of a non-finite number as the old Microsoft C runtime prints one
// ("1.#INF", "-1.#IND", "1.#QNAN", "1.#SNAN", "-1.#NAN"; "-0.#INF" where the precision rounds
// the digit): its length from the '#', 0 when the text there is none. infinite: which kind.
size_t NonFiniteWordLength(const uint8_t* p, const uint8_t* end, bool& infinite)
{
    // p must stand where NumberEnd stopped, which for "1.#INF" is the '#', since the point belongs
    // to the number.
    if (p >= end || *p != '#')
        return 0;
    for (const char* word : {"INF", "IND", "QNAN", "SNAN", "NAN"})
    {
        const size_t length = std::strlen(word);
        // The distance to end includes the '#', hence the strict comparison: "#INF" is 4 bytes for
        // a word of 3.
        if (size_t(end - p) > length && std::memcmp(p + 1, word, length) == 0)
        {
            infinite = std::strcmp(word, "INF") == 0;
            // A fixed precision pads the word with zeros ("1.#INF00").
            const uint8_t* q = p + 1 + length;
            while (q < end && IsDigit(*q))
                ++q;
            return size_t(q - p);
        }
    }
    return 0;
}

// Moves p past the number it reads. Without a number only the white space is passed and the result
// is 0.0, so list readers still need PastComma to get to the next item.
double TextToDouble(const uint8_t*& p, const uint8_t* end)
{
    p = SkipSpaces(p, end);
    const uint8_t* q = NumberEnd(p, end, true);
    if (q == p)
        return 0.0;
    // from_chars accepts a leading '-' but not a '+', so the plus is stepped over.
    const uint8_t* start = (*p == '+') ? p + 1 : p;
    bool infinite = false;
    if (const size_t word = NonFiniteWordLength(q, end, infinite); word > 0)
    {
        // The digits before the point are what was left of the value: not the value.
        const bool negative = *p == '-';
        // The sign was read from *p just above; moving p any earlier would lose it.
        p = q + word;
        const double value = infinite ? std::numeric_limits<double>::infinity()
                                      : std::numeric_limits<double>::quiet_NaN();
        return negative ? -value : value;
    }
    double value = 0.0;
    std::from_chars(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(q), value);
    p = q;
    return value;
}

// Returns magnitude and sign apart so that signed and unsigned callers can share it: "-12" gives
// 12 with negative set.
uint64_t TextToU64(const uint8_t*& p, const uint8_t* end, bool& negative)
{
    p = SkipSpaces(p, end);
    const uint8_t* q = NumberEnd(p, end, false);
    negative = false;
    if (q == p)
        return 0;
    const uint8_t* digits = p;
    // Steps over either sign but records only the minus.
    if (*digits == '-' || *digits == '+')
        negative = *digits++ == '-';
    uint64_t value = 0;
    for (const uint8_t* d = digits; d < q; ++d)
        value = value * 10u + uint64_t(*d - '0'); // wraps like the C library's conversion would not; the digits are untrusted
    p = q;
    return value;
}

int64_t TextToI64(const uint8_t*& p, const uint8_t* end)
{
    bool negative = false;
    const uint64_t magnitude = TextToU64(p, end, negative);
    // Negating while still unsigned keeps the lowest value legal: for "-9223372036854775808" the
    // magnitude is 2^63, which an int64_t cannot hold as a positive number.
    return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

// Just past the next ',' (or the end).
const uint8_t* PastComma(const uint8_t* p, const uint8_t* end)
{
    // Whatever trails a number inside its item is passed over too, so "3.7, 4" read as integers
    // gives 3 and then 4.
    while (p < end && *p != ',')
        ++p;
    return p < end ? p + 1 : end;
}

// Bytes per element of the array types that can be decoded. 0 marks all others, including 'b' and
// 'c', which the binary reader accepts but the array readers refuse.
size_t ElementWidth(uint8_t type)
{
    switch (type)
    {
    case 'd':
    case 'l':
        return 8;
    case 'f':
    case 'i':
        return 4;
    default:
        return 0;
    }
}

struct ArrayHeader
{
    // In file order: the number of elements, 0 for plain or 1 for zlib-packed data, and the
    // payload's size in bytes. The payload follows these 12 bytes.
    uint32_t count = 0, encoding = 0, stored = 0;
};

bool BinaryArrayHeader(const Property& property, ArrayHeader& header)
{
    // Also turns away scalars asked for as arrays: an 'I' value has only 4 bytes.
    if (property.value.Size() < 12)
        return false;
    header.count = ReadLE<uint32_t>(property.value.begin);
    header.encoding = ReadLE<uint32_t>(property.value.begin + 4);
    header.stored = ReadLE<uint32_t>(property.value.begin + 8);
    return true;
}

} // namespace

// Lets ReadArray and ReadVectorArray refuse a false count before they size a vector by it. A
// packed payload of 100 bytes may claim at most 100 * 1032 + 64 = 103264 bytes, which is 12908
// doubles. Text passes because its count came from counting real items.
bool PlausibleArrayCount(const Property& property)
{
    if (!property.value.binary)
        return true;
    ArrayHeader header;
    const size_t width = ElementWidth(property.type);
    if (!BinaryArrayHeader(property, header) || width == 0)
        return false;
    // Widened first, since a 32-bit count times 8 can exceed 32 bits.
    const uint64_t bytes = uint64_t(header.count) * width;
    // Unpacked data must match to the byte; only packed data gets an upper bound.
    if (header.encoding == 0)
        return bytes == header.stored;
    if (header.encoding == 1)
        return bytes <= uint64_t(header.stored) * MAX_INFLATE_RATIO + INFLATE_SLACK;
    return false;
}

namespace
{

// Scalar type and components of a destination element.
template <typename T> struct Element
{
    using Scalar = T;
    // A plain number is its own single component, so ReadTextElements needs one loop for numbers,
    // vectors and matrices.
    static constexpr int N = 1;
    static Scalar* At(T* p) { return p; }
};
template <> struct Element<Vec2>
{
    using Scalar = double;
    static constexpr int N = 2;
    // The result is indexed up to N - 1, so the type's members must stay consecutive doubles
    // starting at x. The same holds for the other vector types.
    static double* At(Vec2* p) { return &p->x; }
};
template <> struct Element<Vec3>
{
    using Scalar = double;
    static constexpr int N = 3;
    static double* At(Vec3* p) { return &p->x; }
};
template <> struct Element<Vec4>
{
    using Scalar = double;
    static constexpr int N = 4;
    static double* At(Vec4* p) { return &p->x; }
};
template <> struct Element<Matrix4>
{
    using Scalar = double;
    static constexpr int N = 16;
    static double* At(Matrix4* p) { return p->m; }
};

// Reads one number in the destination's type. Floats are parsed as doubles and then narrowed;
// integers other than uint64_t go through int64_t and are cut to size.
template <typename S> S TextNumber(const uint8_t*& p, const uint8_t* end)
{
    if constexpr (std::is_floating_point_v<S>)
        return S(TextToDouble(p, end));
    else if constexpr (std::is_same_v<S, uint64_t>)
    {
        bool negative = false;
        const uint64_t magnitude = TextToU64(p, end, negative);
        // "-1" becomes 2^64 - 1, the same bits a signed reader would store.
        return negative ? 0 - magnitude : magnitude;
    }
    else
        return S(TextToI64(p, end));
}

// Text: the numbers after one another, separated by commas; count elements of N scalars.
// Returns how many elements were begun.
template <typename T> size_t ReadTextElements(const ByteView& view, T* destination, size_t count)
{
    using E = Element<T>;
    const uint8_t* p = view.begin;
    const uint8_t* end = view.end;
    size_t stored = 0;
    while (stored < count && p < end)
    {
        typename E::Scalar* scalars = E::At(destination + stored);
        // If the text ends inside an element, its remaining components keep what the destination
        // held, yet the element counts. "1,2,3,4" read into two Vec3 returns 2, with only x of the
        // second one written.
        for (int c = 0; c < E::N && p < end; ++c)
        {
            scalars[c] = TextNumber<typename E::Scalar>(p, end);
            p = PastComma(p, end);
        }
        ++stored;
    }
    return stored;
}

// Every text array item that holds a character other than white space.
int CountTextItems(const uint8_t* p, const uint8_t* end)
{
    int count = 0;
    bool content = false;
    for (; p < end; ++p)
    {
        if (*p == ',')
        {
            count += content ? 1 : 0;
            content = false;
        }
        else if (!IsSpace(*p))
            content = true;
    }
    // The last item has no comma to close it, so it is added here. "1, 2" and "1, 2," both give 2,
    // and blank text gives 0.
    return count + (content ? 1 : 0);
}

// --- Binary records ---------------------------------------------------------------------------

struct Cursor
{
    // begin must be the start of the file, not of a record, because the end offsets in records
    // count from there.
    const uint8_t* begin;
    const uint8_t* position;
    const uint8_t* end;

    // Compares sizes rather than forming position + bytes, which a huge 64-bit length from the
    // file could push out of range.
    bool Has(uint64_t bytes) const { return position <= end && uint64_t(end - position) >= bytes; }
    uint64_t Offset() const { return uint64_t(position - begin); }
};

// Takes one type byte and, from the type, the extent of the value. Nothing is decoded: the
// property only points at its bytes, and out is left alone on failure.
bool ReadBinaryProperty(Cursor& cursor, PageArena& arena, Property*& out)
{
    if (!cursor.Has(1))
        return Fail("Reading past the end");
    const uint8_t type = *cursor.position++;
    uint64_t length = 0;
    const uint8_t* start = cursor.position;
    switch (type)
    {
    case 'C':
        length = 1;
        break;
    case 'Y':
        length = 2;
        break;
    case 'I':
    case 'F':
        length = 4;
        break;
    case 'D':
    case 'L':
        length = 8;
        break;
    case 'S':
    case 'R':
        if (!cursor.Has(4))
            return Fail("Reading past the end");
        length = ReadLE<uint32_t>(cursor.position);
        // A string's view begins after its length prefix, while a raw block keeps the prefix in
        // the view. With a stored length of 5 the views are 5 and 9 bytes, and readers of 'R'
        // values must skip the first 4 themselves.
        if (type == 'S')
        {
            cursor.position += 4;
            start = cursor.position;
        }
        else
            length += 4;
        break;
    case 'b':
    case 'c': // byte arrays as newer writers store them; nothing reads their elements
    case 'i':
    case 'f':
    case 'd':
    case 'l':
        if (!cursor.Has(12))
            return Fail("Reading past the end");
        // The third header field, at byte 8, is the payload size. The header stays inside the view
        // because BinaryArrayHeader reads it again at decoding. The sum is 64-bit so that a size
        // near 2^32 cannot wrap.
        length = 12 + uint64_t(ReadLE<uint32_t>(cursor.position + 8));
        break;
    default:
        return Fail("Unknown property type");
    }
    // The one bounds check for the values of all types; it has to precede the view and the cursor
    // move below.
    if (!cursor.Has(length))
        return Fail("Reading past the end");
    out = arena.Make<Property>();
    out->type = type;
    out->value = ByteView{start, start + length, true};
    cursor.position = start + length;
    return true;
}

// A record, null for the null record; false on failure.
bool ReadBinaryRecord(Cursor& cursor, uint32_t version, PageArena& arena, Record*& out, int depth)
{
    // Cleared first so that true with a null out can mean the null record, distinct from failure.
    out = nullptr;
    if (depth > MAX_DEPTH)
        return Fail("Nesting too deep");
    // From 7500 on, the three leading fields of a record are 8 bytes each instead of 4. Version
    // 7400 still uses the narrow form.
    const bool wide = (version & 0xffffu) >= 7500;
    const size_t field = wide ? 8 : 4;
    auto readField = [&](uint64_t& value)
    {
        if (!cursor.Has(field))
            return false;
        value = wide ? ReadLE<uint64_t>(cursor.position) : ReadLE<uint32_t>(cursor.position);
        cursor.position += field;
        return true;
    };
    uint64_t endOffset = 0, propertyCount = 0, listLength = 0;
    if (!readField(endOffset))
        return Fail("Reading past the end");
    // Only the first field of a null record is consumed. The parent's jump to its own end offset
    // passes the rest, and at the top level reading stops here anyway.
    if (endOffset == 0)
        return true;
    if (!readField(propertyCount) || !readField(listLength) || !cursor.Has(1))
        return Fail("Reading past the end");
    const uint8_t nameLength = *cursor.position++;
    if (!cursor.Has(nameLength))
        return Fail("Reading past the end");
    Record* record = arena.Make<Record>();
    record->name = ByteView{cursor.position, cursor.position + nameLength, true};
    cursor.position += nameLength;
    // Points at the link to fill next, so properties are appended in file order with no special
    // case for the first one.
    Property** tail = &record->firstProperty;
    // Each property takes at least one byte: a count beyond the bytes left is a lie.
    if (propertyCount > uint64_t(cursor.end - cursor.position))
        return Fail("Reading past the end");
    for (uint64_t i = 0; i < propertyCount; ++i)
    {
        if (!ReadBinaryProperty(cursor, arena, *tail))
            return false;
        tail = &(*tail)->next;
    }
    // Bytes left between the last property and the end offset can only be a child list; a record
    // without children ends right here.
    if (cursor.Offset() < endOffset)
    {
        // Children up to the null record that closes the list (13 bytes, 25 from 7.5) or up to
        // the record's end: some writers leave the null record out. The record then ends where
        // its end offset says, so a missing or longer closing record does not shift its siblings.
        if (endOffset > uint64_t(cursor.end - cursor.begin))
            return Fail("Reading past the end");
        Record** child = &record->firstChild;
        while (cursor.Offset() < endOffset)
        {
            Record* next = nullptr;
            if (!ReadBinaryRecord(cursor, version, arena, next, depth + 1))
                return false;
            if (next == nullptr)
                break;
            *child = next;
            child = &next->next;
        }
        // A child that ran beyond this record is refused, because the jump below would move the
        // cursor back over bytes already read.
        if (cursor.Offset() > endOffset)
            return Fail("Reading past the end");
        cursor.position = cursor.begin + endOffset;
    }
    out = record;
    return true;
}

// --- Text records -----------------------------------------------------------------------------

struct TextCursor
{
    const uint8_t* p;
    const uint8_t* end;
    bool AtEnd() const { return p >= end; }
};

// Past the next line feed, then past white space other than line feeds.
void SkipLine(TextCursor& c)
{
    while (c.p < c.end && *c.p != '\n')
        ++c.p;
    if (c.p < c.end)
        ++c.p;
    while (c.p < c.end && *c.p != '\n' && IsSpace(*c.p))
        ++c.p;
}

// Stops at a line feed because that character ends a record's property list.
void SkipInlineSpace(TextCursor& c)
{
    while (c.p < c.end && *c.p != '\n' && IsSpace(*c.p))
        ++c.p;
}

void SkipWhitespace(TextCursor& c)
{
    while (c.p < c.end && IsSpace(*c.p))
        ++c.p;
    // SkipLine also passes the next line's indentation, so a block of indented comment lines is
    // consumed in this one loop.
    while (c.p < c.end && *c.p == ';')
        SkipLine(c);
}

bool IsNameChar(uint8_t ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || IsDigit(ch) || ch == '_' || ch == '-';
}

// Picks the kind of value from its first character and stores a view of the text; conversion waits
// for the ByteView methods. The caller must make sure that a character is left.
bool ReadTextProperty(TextCursor& c, PageArena& arena, Property*& out)
{
    Property* property = arena.Make<Property>();
    property->value.binary = false;
    const uint8_t first = *c.p;
    if (first == '"')
    {
        property->type = 'S';
        const uint8_t* start = ++c.p;
        // There is no escape character: the string runs to the next quote, across line feeds if
        // need be, or to the end of the input. The view excludes the quotes.
        while (c.p < c.end && *c.p != '"')
            ++c.p;
        property->value.begin = start;
        property->value.end = c.p;
        if (c.p < c.end)
            ++c.p;
    }
    else if (IsDigit(first) || first == '-' || first == '+' || first == '.')
    {
        // Other writers leave out what ours always write: a leading '+', the digits before or
        // after the point (".5", "1."), the point before an exponent ("1e5"). A sign or a point
        // with no digit at all is no number.
        const uint8_t* start = c.p;
        if (*c.p == '-' || *c.p == '+')
            ++c.p;
        const uint8_t* digits = c.p;
        while (c.p < c.end && IsDigit(*c.p))
            ++c.p;
        bool any = c.p > digits;
        bool real = false;
        if (c.p < c.end && *c.p == '.')
        {
            real = true;
            const uint8_t* fraction = ++c.p;
            while (c.p < c.end && IsDigit(*c.p))
                ++c.p;
            any = any || c.p > fraction;
        }
        if (!any && first != '-')
        {
            c.p = start;
            return Fail("TODO");
        }
        if (any && c.p < c.end && (*c.p == 'e' || *c.p == 'E'))
        {
            real = true;
            ++c.p;
            if (c.p < c.end && (*c.p == '-' || *c.p == '+'))
                ++c.p;
            while (c.p < c.end && IsDigit(*c.p))
                ++c.p;
        }
        bool infinite = false;
        // Tried only after a point or an exponent. For "1.#INF" the scan above stops at '#', which
        // would otherwise be left over and fail as the start of the next property.
        if (const size_t word = real ? NonFiniteWordLength(c.p, c.end, infinite) : 0; word > 0)
            c.p += word;
        // A point or an exponent makes it 'D', so "1e5" is 'D' and "15" is 'L'. The text form
        // yields no narrower number types.
        property->type = real ? 'D' : 'L';
        property->value.begin = start;
        property->value.end = c.p;
    }
    else if (first == 'T' || first == 'Y' || first == 'W' || first == 'C')
    {
        // The letter is both the type and the whole value.
        property->type = first;
        property->value.begin = c.p;
        property->value.end = ++c.p;
    }
    else if (first == '*')
    {
        // The count written after '*' is skipped with everything up to the colon, and the items
        // are counted instead. "*3 {a: 1,2,3}" gives the view "1,2,3", count 3 and type 'l'.
        while (c.p < c.end && *c.p != ':')
            ++c.p;
        if (c.p < c.end)
            ++c.p;
        SkipInlineSpace(c);
        const uint8_t* start = c.p;
        while (c.p < c.end && *c.p != '}')
            ++c.p;
        property->value.begin = start;
        property->value.end = c.p;
        // The closing brace belongs to the array and is consumed here; left behind, it would end
        // the enclosing record's child list too early.
        if (c.p < c.end)
            ++c.p;
        property->count = CountTextItems(start, property->value.end);
        // One point anywhere makes the whole array 'd'. Text arrays are parsed by the
        // destination's type, so this letter does not affect how their numbers are read.
        property->type = std::find(start, property->value.end, uint8_t('.')) != property->value.end ? 'd' : 'l';
    }
    else
        return Fail("TODO");
    out = property;
    return true;
}

// Reads "Name: properties { children }". The property list ends at a line feed or a brace, and the
// line feed is left for the caller to skip.
bool ReadTextRecord(TextCursor& c, PageArena& arena, Record*& out, int depth)
{
    if (depth > MAX_DEPTH)
        return Fail("Nesting too deep");
    const uint8_t* nameStart = c.p;
    while (c.p < c.end && IsNameChar(*c.p))
        ++c.p;
    Record* record = arena.Make<Record>();
    record->name = ByteView{nameStart, c.p, false};
    if (c.AtEnd())
        return Fail("Unexpected end of file");
    if (*c.p != ':')
        return Fail("Unexpected character");
    ++c.p;
    SkipInlineSpace(c);
    if (c.AtEnd())
        return Fail("Unexpected end of file");
    Property** tail = &record->firstProperty;
    while (!c.AtEnd() && *c.p != '\n' && *c.p != '{')
    {
        // Writers put white space before a comma, and an embedded file's content follows an
        // empty first item ("Content: ," and the text on the next line): such a comma only
        // separates, as one right after a value does.
        if (*c.p == ',')
        {
            ++c.p;
            SkipWhitespace(c);
            continue;
        }
        Property* property = nullptr;
        if (!ReadTextProperty(c, arena, property))
            return false;
        if (!c.AtEnd() && *c.p == ',')
        {
            ++c.p;
            // Skipping line feeds after a comma lets a property list go on in the next line;
            // without a comma the line feed ends it.
            SkipWhitespace(c);
        }
        SkipInlineSpace(c);
        *tail = property;
        tail = &property->next;
    }
    if (!c.AtEnd() && *c.p == '{')
    {
        ++c.p;
        SkipWhitespace(c);
        Record** child = &record->firstChild;
        while (!c.AtEnd() && *c.p != '}')
        {
            Record* next = nullptr;
            if (!ReadTextRecord(c, arena, next, depth + 1))
                return false;
            // The child stopped at its line feed, so this brings the cursor to the next name or to
            // the closing brace that the loop tests for.
            SkipWhitespace(c);
            *child = next;
            child = &next->next;
        }
        // The end of the input closes any list still open without an error.
        if (!c.AtEnd())
            ++c.p;
    }
    out = record;
    return true;
}

} // namespace

double TicksToSeconds(int64_t ticks)
{
    // Counts beyond 2^53 are rounded by the conversion to double.
    return double(ticks) * 2.165150866196751e-11;
}

// --- ByteView -------------------------------------------------------------------------------

bool ByteView::Equals(const char* text) const
{
    const size_t length = std::strlen(text);
    // The view has no terminator, so the length is compared first, and an empty view never reaches
    // memcmp with a pointer that may be null.
    return Size() == length && (length == 0 || std::memcmp(begin, text, length) == 0);
}

// Binary values are judged by size alone: a 4-byte 'F' gives 0.0, and the bits of an 'L' would be
// taken as a double. Callers must check the property's type first.
double ByteView::ToDouble() const
{
    if (binary)
        return Size() == 8 ? ReadLE<double>(begin) : 0.0;
    const uint8_t* p = begin;
    return TextToDouble(p, end);
}

uint64_t ByteView::ToU64() const
{
    if (binary)
        return Size() == 8 ? ReadLE<uint64_t>(begin) : 0;
    const uint8_t* p = begin;
    return TextNumber<uint64_t>(p, end);
}

int64_t ByteView::ToI64() const
{
    if (binary)
        return Size() == 8 ? ReadLE<int64_t>(begin) : 0;
    const uint8_t* p = begin;
    return TextToI64(p, end);
}

int ByteView::ToInt() const
{
    if (binary)
        return Size() == 4 ? ReadLE<int32_t>(begin) : 0;
    const uint8_t* p = begin;
    return int(TextToI64(p, end));
}

// capacity must be at least 1, as capacity - 1 would wrap at 0. Longer text is cut and the result
// is terminated either way: "Model" with capacity 4 becomes "Mod".
void ByteView::CopyText(char* buffer, size_t capacity) const
{
    const size_t length = std::min(Size(), capacity - 1);
    if (length > 0)
        std::memcpy(buffer, begin, length);
    buffer[length] = '\0';
}

// --- Property and record ----------------------------------------------------------------------

int Property::GetCount() const
{
    // Counts single numbers, not vectors: three Vec3 give 9. Scalars and byte arrays give 0, as
    // does a header that is too short or a count beyond INT32_MAX.
    if (type != 'd' && type != 'f' && type != 'i' && type != 'l')
        return 0;
    if (!value.binary)
        return count;
    ArrayHeader header;
    if (!BinaryArrayHeader(*this, header) || header.count > uint32_t(INT32_MAX))
        return 0;
    return int(header.count);
}

// capacity is in bytes, here and in the overloads below: three int64_t values need 24.
bool Property::GetValues(int64_t* values, size_t capacity) const
{
    return ReadRawArray(*this, values, capacity);
}
bool Property::GetValues(uint64_t* values, size_t capacity) const
{
    return ReadRawArray(*this, values, capacity);
}
bool Property::GetValues(float* values, size_t capacity) const
{
    return ReadRawArray(*this, values, capacity);
}
bool Property::GetValues(int* values, size_t capacity) const
{
    return ReadRawArray(*this, values, capacity);
}
bool Property::GetValues(double* values, size_t capacity) const
{
    return ReadRawArray(*this, values, capacity);
}

Property* Record::GetProperty(int index) const
{
    Property* property = firstProperty;
    for (int i = 0; i < index && property != nullptr; ++i)
        property = property->next;
    // A negative index skips the loop, so without this test it would return the first property.
    return index < 0 ? nullptr : property;
}

// Looks at direct children only, with an exact comparison, and returns the first when several
// share the name.
const Record* FindChild(const Record& record, const char* name)
{
    for (const Record* child = record.firstChild; child != nullptr; child = child->next)
        if (child->name.Equals(name))
            return child;
    return nullptr;
}

// --- Arena ------------------------------------------------------------------------------------

// A page's header; its storage follows it in the same block. The storage is reached from the
// block's address, not through an array member indexed past its declared length.
struct alignas(8) PageArena::Page
{
    Page* previous;
    uint32_t fill;
    // Usable bytes after the header, not counting the header itself.
    size_t capacity;

    // The struct's alignment makes its size a multiple of 8, so the storage starts on an 8-byte
    // boundary as well.
    uint8_t* Storage() { return reinterpret_cast<uint8_t*>(this) + sizeof(Page); }
};

PageArena::~PageArena()
{
    // Frees whole pages, newest first, without running destructors, so nothing placed in the arena
    // may own a resource.
    while (m_newest != nullptr)
    {
        // Taken before the free, since the link lives inside the block.
        Page* previous = m_newest->previous;
        std::free(m_newest);
        m_newest = previous;
    }
}

// Hands out uninitialised, 8-byte aligned memory that stays valid until the arena is destroyed.
// Only the newest page is tried; room left in older ones is given up.
void* PageArena::Allocate(size_t size)
{
    // Rounds up to a multiple of 8, so 13 becomes 16.
    const size_t rounded = (size + 7) & ~size_t(7);
    if (m_newest != nullptr)
    {
        const size_t at = (size_t(m_newest->fill) + 7) & ~size_t(7);
        if (at + rounded <= m_newest->capacity)
        {
            m_newest->fill = uint32_t(at + rounded);
            return m_newest->Storage() + at;
        }
    }
    // A request larger than a normal page gets a page of exactly its size.
    const size_t capacity = std::max(PAGE_STORAGE, rounded);
    void* block = std::malloc(sizeof(Page) + capacity);
    // Throwing here is why callers use the result without a null test.
    if (block == nullptr)
        throw std::bad_alloc();
    Page* page = static_cast<Page*>(block);
    page->previous = m_newest;
    page->fill = uint32_t(rounded);
    page->capacity = capacity;
    m_newest = page;
    return page->Storage();
}

// --- Arrays -----------------------------------------------------------------------------------

bool Inflate(const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize)
{
    // zlib counts both buffers in 32-bit fields and would silently get a cut size.
    if (inputSize > 0xffffffffu || outputSize > 0xffffffffu)
        return false;
    z_stream stream{};
    // 15 window bits select the zlib format with its header and checksum, not raw deflate or gzip.
    if (inflateInit2(&stream, 15) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = uInt(inputSize);
    // zlib wants a writable pointer even for an empty output; one spare byte is never kept.
    uint8_t spare = 0;
    stream.next_out = outputSize > 0 ? output : &spare;
    stream.avail_out = uInt(outputSize);
    // One call is enough because the whole input and output are at hand. A truncated stream, or
    // one holding more than the output can take, does not reach Z_STREAM_END and fails.
    const int result = inflate(&stream, Z_SYNC_FLUSH);
    // Runs before the result is judged, so the stream's memory is released on failure too.
    const int closed = inflateEnd(&stream);
    return result == Z_STREAM_END && closed == Z_OK;
}

// capacity is in bytes. Text is converted to T, but binary elements are copied or inflated as they
// stand, so the caller must match T to the property's type.
template <typename T> bool ReadRawArray(const Property& property, T* destination, size_t capacity)
{
    if (!property.value.binary)
    {
        const size_t count = capacity / sizeof(T);
        if (count == 0)
            return true;
        if (destination == nullptr)
            return false;
        // The text has to supply every element asked for. With room for 5 integers and 4 in the
        // text, the 4 are written and the result is still false.
        return ReadTextElements(property.value, destination, count) == count;
    }
    const size_t width = ElementWidth(property.type);
    ArrayHeader header;
    if (width == 0 || !BinaryArrayHeader(property, header))
        return false;
    const uint8_t* payload = property.value.begin + 12;
    const size_t available = size_t(property.value.end - payload);
    if (header.encoding == 0)
    {
        if (header.stored > capacity || header.stored > available)
            return false;
        if (header.stored > 0)
        {
            if (destination == nullptr)
                return false;
            std::memcpy(static_cast<void*>(destination), payload, header.stored);
        }
        return true;
    }
    if (header.encoding == 1)
    {
        const uint64_t bytes = uint64_t(header.count) * width;
        // Both sizes come from the file, so the unpacked size is held against the destination and
        // the packed size against the bytes present before zlib runs.
        if (bytes > capacity || header.stored > available)
            return false;
        if (bytes > 0 && destination == nullptr)
            return false;
        return Inflate(payload, header.stored, reinterpret_cast<uint8_t*>(destination), size_t(bytes));
    }
    return false;
}

template <typename T> bool ReadArray(const Property& property, std::vector<T>& values)
{
    if (!property.value.binary)
    {
        // Text values are added behind what the vector already holds, whereas the binary path
        // below sets the size afresh and overwrites.
        const size_t old = values.size();
        const size_t count = size_t(std::max(property.count, 0));
        values.resize(old + count);
        const size_t stored = ReadTextElements(property.value, values.data() + old, count);
        values.resize(old + stored);
        return true;
    }
    const size_t sourceWidth = ElementWidth(property.type);
    // Binary arrays are not converted: the element type must be exactly T.
    const bool matches = (std::is_same_v<T, int> && property.type == 'i') ||
                         (std::is_same_v<T, float> && property.type == 'f') ||
                         (std::is_same_v<T, double> && property.type == 'd');
    // The plausibility test must come before the resize, or a false count could demand gigabytes.
    if (!matches || sourceWidth != sizeof(T) || !PlausibleArrayCount(property))
        return false;
    const size_t count = size_t(property.GetCount());
    values.resize(count);
    return count == 0 || ReadRawArray(property, values.data(), count * sizeof(T));
}

// Fills whole vectors from text, from doubles read straight into place, or from floats widened
// through scratch. Other binary types are refused. scratch belongs to the caller, so its storage
// can serve several calls.
template <typename T>
bool ReadVectorArray(const Property& property, std::vector<T>& values, std::vector<float>& scratch)
{
    constexpr int N = Element<T>::N;
    if (!property.value.binary)
    {
        // This counts numbers, not vectors, so it is an upper bound. Nine numbers for Vec3 size
        // the vector to 9, 3 are filled, and the resize below trims it to 3.
        const size_t count = size_t(std::max(property.count, 0));
        values.resize(count);
        const size_t stored = ReadTextElements(property.value, values.data(), count);
        values.resize(stored);
        return true;
    }
    if (property.type == 'd')
    {
        if (!PlausibleArrayCount(property))
            return false;
        // Ten doubles give room for 3 Vec3, or 72 bytes, and ReadRawArray then refuses the 80
        // bytes. A count that is no multiple of N therefore fails.
        values.resize(size_t(property.GetCount()) / N);
        return ReadRawArray(property, values.data(), values.size() * sizeof(T));
    }
    if (property.type == 'f')
    {
        scratch.clear();
        if (!ReadArray(property, scratch))
            return false;
        // Unlike with doubles, surplus floats are dropped: ten of them give 3 Vec3 and the tenth
        // is ignored.
        values.resize(scratch.size() / N);
        for (size_t i = 0; i < values.size(); ++i)
        {
            double* out = Element<T>::At(&values[i]);
            for (int c = 0; c < N; ++c)
                out[c] = double(scratch[i * N + size_t(c)]);
        }
        return true;
    }
    return false;
}

// The templates are defined in this source file, so other files can link only to the types listed
// here. A new destination type needs its own line.
template bool ReadRawArray<int>(const Property&, int*, size_t);
template bool ReadRawArray<float>(const Property&, float*, size_t);
template bool ReadRawArray<double>(const Property&, double*, size_t);
template bool ReadRawArray<int64_t>(const Property&, int64_t*, size_t);
template bool ReadRawArray<uint64_t>(const Property&, uint64_t*, size_t);
template bool ReadRawArray<Vec2>(const Property&, Vec2*, size_t);
template bool ReadRawArray<Vec3>(const Property&, Vec3*, size_t);
template bool ReadRawArray<Vec4>(const Property&, Vec4*, size_t);
template bool ReadRawArray<Matrix4>(const Property&, Matrix4*, size_t);
template bool ReadArray<int>(const Property&, std::vector<int>&);
template bool ReadArray<float>(const Property&, std::vector<float>&);
template bool ReadArray<double>(const Property&, std::vector<double>&);
template bool ReadVectorArray<Vec2>(const Property&, std::vector<Vec2>&, std::vector<float>&);
template bool ReadVectorArray<Vec3>(const Property&, std::vector<Vec3>&, std::vector<float>&);
template bool ReadVectorArray<Vec4>(const Property&, std::vector<Vec4>&, std::vector<float>&);

// --- Documents --------------------------------------------------------------------------------

Record* ReadBinaryDocument(const uint8_t* data, size_t size, PageArena& arena, uint32_t& version)
{
    version = 0;
    // The version takes bytes 23 to 26, and the first record starts at 27.
    if (size < 27)
    {
        Fail("Reading past the end");
        return nullptr;
    }
    version = ReadLE<uint32_t>(data + 23);
    Record* root = arena.Make<Record>();
    Cursor cursor{data, data + 27, data + size};
    Record** child = &root->firstChild;
    // Only a null record ends the list successfully. Input that stops without one fails inside
    // ReadBinaryRecord.
    for (;;)
    {
        Record* record = nullptr;
        if (!ReadBinaryRecord(cursor, version, arena, record, 0))
            return nullptr;
        if (record == nullptr)
            break;
        *child = record;
        child = &record->next;
    }
    return root;
}

Record* ReadTextDocument(const uint8_t* data, size_t size, PageArena& arena)
{
    Record* root = arena.Make<Record>();
    root->name.binary = false;
    // The difference in size is the length of the byte order mark, 0 when there is none.
    const size_t mark =
        size - SB::SkipByteOrderMark(std::string_view(reinterpret_cast<const char*>(data), size)).size();
    TextCursor c{data + mark, data + size};
    Record** child = &root->firstChild;
    while (!c.AtEnd())
    {
        // Besides blank and comment lines, this passes the line feed at which ReadTextRecord
        // leaves the cursor after each record.
        if (*c.p == ';' || *c.p == '\r' || *c.p == '\n')
        {
            SkipLine(c);
            continue;
        }
        Record* record = nullptr;
        // On failure the records read so far are not returned; their memory stays with the arena
        // until it is destroyed.
        if (!ReadTextRecord(c, arena, record, 0))
            return nullptr;
        *child = record;
        child = &record->next;
    }
    return root;
}

} // namespace FBXR
