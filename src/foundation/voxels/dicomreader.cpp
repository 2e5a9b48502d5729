#include "foundation/voxels/dicomreader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include <glm/geometric.hpp>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrat.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/spi/logevent.h>

#include "foundation/voxels/dicomseriesplan.h"
#include "foundation/voxels/j2khelper/j2khelper.h"
#include "foundation/voxels/signedsamples.h"
#include "projectfileio/projectiotypes.h"
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"
#include "sbframework/sbnumbertext.h"
#include "sbframework/sbtextlist.h"

namespace fs = std::filesystem;

namespace
{

// Where a plane's samples come from: the file's own bytes, the JPEG 2000 decoder, or DCMTK's
// decoders (whose data set tells the interpretation of what they decoded).
enum class SampleSource
{
    Uncompressed,
    Jpeg2000,
    Decoded,
};

// What the samples of a Photometric Interpretation need to become what the reader stores.
enum class Colours
{
    AsStored,   // MONOCHROME2, RGB, none given
    Inverted,   // MONOCHROME1, or MONOCHROME2 under an INVERSE Presentation LUT Shape
    YbrFull,    // YCbCr, every pixel its own chrominance
    YbrFull422, // YCbCr, one chrominance pair for every two pixels (Y1 Y2 Cb Cr)
    Palette,    // indices into the red, green and blue lookup tables
    Refused,
};

} // namespace

// The stored samples of one plane before the series transforms, and their layout.
struct DICOMReader::RawPlane
{
    int width = 0;
    int height = 0;
    int components = 1;
    int planarConfig = 0;
    int allocated = 8;
    int stored = 8;
    bool isSigned = false;
    // 32-bit floats (Float Pixel Data), kept as they are.
    bool isFloat = false;
    // What the samples are in; AsStored once ReadRaw has converted them.
    Colours colours = Colours::AsStored;
    std::vector<uint8_t> bytes;
};

namespace
{

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
// Sequences nest a few levels in practice; a deeper file is damaged or hostile.
constexpr int kMaxNesting = 64;
// The longest text value the parser keeps (descriptions, dates, numbers).
constexpr uint32_t kMaxRecordedValue = 1u << 16;
// The dimensions of an enhanced file's Dimension Index Sequence kept as keys (the series plan
// tells frames apart by at most 32 keys, of which the fixed ones take kDICOMFrameKeys).
constexpr size_t kMaxDimensionKeys = 16;

const char* const kTypeCodes[27] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD",
                                    "IS", "LO", "LT", "OB", "OW", "OF", "PN", "SH", "SL",
                                    "SQ", "SS", "ST", "TM", "UI", "UL", "US", "UT", "UN"};

// Codes whose explicit header has two reserved bytes and a 32-bit length.
bool HasLongLength(const char code[2])
{
    static const char* const codes[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* c : codes)
        if (code[0] == c[0] && code[1] == c[1])
            return true;
    return false;
}

DICOM_eType LookUpType(const char code[2])
{
    for (int i = 0; i < 27; ++i)
        if (code[0] == kTypeCodes[i][0] && code[1] == kTypeCodes[i][1])
            return static_cast<DICOM_eType>(i);
    return TYPE_UN;
}

struct ParseError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void RefuseDicom(const char* format, ...) __attribute__((format(printf, 1, 2)));
void RefuseDicom(const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    throw ParseError(text);
}

uint16_t Swap16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
uint32_t Swap32(uint32_t v)
{
    return __builtin_bswap32(v);
}

// A file read through bounds checks: nothing is read, skipped or sought past its end.
class FileCursor
{
public:
    explicit FileCursor(const std::string& path) : m_file(std::fopen(path.c_str(), "rb"))
    {
        if (m_file == nullptr)
            RefuseDicom("cannot open the file (%s)", std::strerror(errno));
        std::error_code error;
        m_size = fs::file_size(path, error);
        if (error)
            RefuseDicom("cannot read the file's size (%s)", error.message().c_str());
    }
    ~FileCursor()
    {
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    FileCursor(const FileCursor&) = delete;
    FileCursor& operator=(const FileCursor&) = delete;

    uint64_t Size() const { return m_size; }
    uint64_t Position() const { return m_position; }
    uint64_t Left() const { return m_size - m_position; }

    void Read(void* buffer, uint64_t count, const char* what)
    {
        if (count > Left())
            RefuseDicom("the file ends inside %s (at byte %llu of %llu)", what,
                        static_cast<unsigned long long>(m_position), static_cast<unsigned long long>(m_size));
        if (count != 0 && std::fread(buffer, 1, count, m_file) != count)
            RefuseDicom("cannot read %s at byte %llu", what, static_cast<unsigned long long>(m_position));
        m_position += count;
    }
    void Skip(uint64_t count, const char* what)
    {
        if (count > Left())
            RefuseDicom("%s of %llu bytes at byte %llu runs past the end of the file (%llu bytes)", what,
                        static_cast<unsigned long long>(count), static_cast<unsigned long long>(m_position),
                        static_cast<unsigned long long>(m_size));
        Seek(m_position + count);
    }
    void Seek(uint64_t position)
    {
        if (position > m_size || fseeko(m_file, static_cast<off_t>(position), SEEK_SET) != 0)
            RefuseDicom("cannot seek to byte %llu", static_cast<unsigned long long>(position));
        m_position = position;
    }
    uint16_t U16(bool bigEndian, const char* what)
    {
        uint16_t v;
        Read(&v, 2, what);
        return bigEndian ? Swap16(v) : v;
    }
    uint32_t U32(bool bigEndian, const char* what)
    {
        uint32_t v;
        Read(&v, 4, what);
        return bigEndian ? Swap32(v) : v;
    }

private:
    std::FILE* m_file = nullptr;
    uint64_t m_size = 0;
    uint64_t m_position = 0;
};

struct ElementHeader
{
    uint16_t group = 0;
    uint16_t element = 0;
    DICOM_eType type = TYPE_Implicit;
    uint32_t length = 0;

    bool Is(uint16_t g, uint16_t e) const { return group == g && element == e; }
};

struct Mode
{
    bool implicit = false;
    bool bigEndian = false;
};

// Reads one element header. Group 0x0002 is always explicit little endian; the delimiter
// tags of group 0xFFFE carry no VR in any mode.
ElementHeader ReadHeaderElemStart(FileCursor& file, Mode mode)
{
    ElementHeader header;
    uint16_t tag[2];
    file.Read(tag, 4, "an element tag");
    const bool meta = tag[0] == 0x0002;
    const bool bigEndian = mode.bigEndian && !meta;
    header.group = bigEndian ? Swap16(tag[0]) : tag[0];
    header.element = bigEndian ? Swap16(tag[1]) : tag[1];
    if (header.group == 0xFFFE || (mode.implicit && !meta))
    {
        header.type = TYPE_Implicit;
        header.length = file.U32(bigEndian, "an element length");
        return header;
    }
    char code[2];
    file.Read(code, 2, "a value representation");
    header.type = LookUpType(code);
    if (HasLongLength(code))
    {
        file.Skip(2, "reserved bytes");
        header.length = file.U32(bigEndian, "an element length");
    }
    else
    {
        header.length = file.U16(bigEndian, "an element length");
    }
    return header;
}

void ParseUndefLengthSequence(FileCursor& file, Mode mode, int nesting);

// The elements of an item of undefined length, up to its Item Delimitation.
void ParseUndefLengthItem(FileCursor& file, Mode mode, int nesting)
{
    for (;;)
    {
        const ElementHeader header = ReadHeaderElemStart(file, mode);
        if (header.Is(0xFFFE, 0xE00D))
            return;
        if (header.group == 0xFFFE)
            RefuseDicom("a delimiter (FFFE,%04X) stands inside an item", header.element);
        if (header.length == kUndefinedLength)
            ParseUndefLengthSequence(file, header.type == TYPE_UN ? Mode{true, false} : mode, nesting + 1);
        else
            file.Skip(header.length, "a value inside a sequence");
    }
}

// Passes over the items of a sequence of undefined length, up to its Sequence Delimitation.
void ParseUndefLengthSequence(FileCursor& file, Mode mode, int nesting)
{
    if (nesting > kMaxNesting)
        RefuseDicom("sequences are nested more than %d deep", kMaxNesting);
    for (;;)
    {
        const ElementHeader header = ReadHeaderElemStart(file, mode);
        if (header.Is(0xFFFE, 0xE0DD))
            return;
        if (!header.Is(0xFFFE, 0xE000))
            RefuseDicom("(%04X,%04X) stands in a sequence where an item belongs", header.group, header.element);
        if (header.length == kUndefinedLength)
            ParseUndefLengthItem(file, mode, nesting + 1);
        else
            file.Skip(header.length, "an item");
    }
}

std::string ReadSizedElement(FileCursor& file, uint32_t length)
{
    if (length > kMaxRecordedValue)
    {
        file.Skip(length, "a value");
        return std::string();
    }
    std::string value(length, '\0');
    file.Read(value.data(), length, "a value");
    return value;
}

// The leading number of a decimal-string value (DICOM writes "." whatever the locale).
double ToDouble(const std::string& text)
{
    return SB::LeadingDouble(text);
}

long long ToInteger(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

// The backslash-separated decimal values of a text; none for an empty or blank one.
std::vector<double> ToDoubles(const std::string& text)
{
    std::vector<double> values;
    if (text.find_first_not_of(std::string(" \0", 2)) == std::string::npos)
        return values;
    size_t start = 0;
    for (;;)
    {
        const size_t end = text.find('\\', start);
        values.push_back(ToDouble(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos)
            return values;
        start = end + 1;
    }
}

// Half a unit of the last decimal of the decimal number the text gives ("12.25" gives 0.005,
// "1e-3" 0.0005, a whole number 0): how far the number may lie from what was meant.
double TextRounding(const std::string& value)
{
    if (value.find_first_of("0123456789") == std::string::npos)
        return 0;
    const size_t point = value.find('.');
    const size_t exponent = value.find_first_of("eE");
    const size_t digitsEnd = exponent == std::string::npos ? value.find_last_of("0123456789") + 1 : exponent;
    // A whole number ("5") is exact as often as rounded: it states nothing.
    if (point == std::string::npos || point > digitsEnd)
        return 0;
    const int decimals = int(digitsEnd - point - 1);
    const long long power =
        exponent == std::string::npos ? 0 : std::clamp(ToInteger(value.substr(exponent + 1)), -30LL, 30LL);
    return 0.5 * std::pow(10.0, double(power - decimals));
}

// The first `count` values of an FD element (binary in every transfer syntax) as text, "%g"
// each, backslash between; empty when the value holds fewer.
std::string BinaryDoublesText(const std::string& value, Mode mode, size_t count)
{
    if (value.size() < 8 * count)
        return std::string();
    std::string text;
    for (size_t i = 0; i < count; ++i)
    {
        uint64_t bits;
        std::memcpy(&bits, value.data() + 8 * i, 8);
        if (mode.bigEndian)
            bits = __builtin_bswap64(bits);
        double number;
        std::memcpy(&number, &bits, 8);
        char written[32];
        std::snprintf(written, sizeof(written), "%g", number + 0.0);
        text += (i == 0 ? "" : "\\") + std::string(written);
    }
    return text;
}

// An integer value: US and UL binary, IS and implicit text (or, in group 0x0028 of implicit
// files, binary US, except Number of Frames); anything else 0.
long long GetUInt(FileCursor& file, const ElementHeader& header, Mode mode)
{
    const std::string value = ReadSizedElement(file, header.length);
    DICOM_eType type = header.type;
    if (type == TYPE_Implicit && header.group == 0x0028 && header.element != 0x0008)
        type = TYPE_US;
    if (type == TYPE_US && value.size() >= 2)
    {
        uint16_t v;
        std::memcpy(&v, value.data(), 2);
        return mode.bigEndian ? Swap16(v) : v;
    }
    if (type == TYPE_UL && value.size() >= 4)
    {
        uint32_t v;
        std::memcpy(&v, value.data(), 4);
        return mode.bigEndian ? Swap32(v) : v;
    }
    if (type == TYPE_IS || type == TYPE_Implicit)
        return ToInteger(value);
    return 0;
}

std::string TrimUid(std::string uid)
{
    while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' '))
        uid.pop_back();
    return uid;
}

// A text value without the blanks and NULs that pad it on either side.
std::string TrimText(std::string text)
{
    text = TrimUid(std::move(text));
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// Pixel Spacing is the row spacing (between the centres of neighbouring rows: y), then the
// column spacing (x).
void SetPixelSpacing(const std::vector<double>& v, DICOMFileInfo& info, glm::vec3& voxelSize, bool& spacingSeen)
{
    if (v.empty())
        return;
    info.m_fvfAspect.y = static_cast<float>(v[0]);
    info.m_fvfAspect.x = static_cast<float>(v.size() > 1 ? v[1] : v[0]);
    voxelSize.x = info.m_fvfAspect.x;
    voxelSize.y = info.m_fvfAspect.y;
    spacingSeen = true;
}

constexpr const char* kRleLossless = "1.2.840.10008.1.2.5";

// The transfer syntaxes read, and the mode and flags of each.
bool ApplyTransferSyntax(const std::string& uid, DICOMFileInfo& info, Mode& mode)
{
    static const char* const jpeg[] = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.55",
                                       "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.58", "1.2.840.10008.1.2.4.70",
                                       "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"};
    mode = Mode{false, false};
    if (uid == "1.2.840.10008.1.2")
        mode.implicit = true;
    else if (uid == "1.2.840.10008.1.2.2")
        mode.bigEndian = info.m_bIsBigEndian = true;
    else if (uid == "1.2.840.10008.1.2.4.90" || uid == "1.2.840.10008.1.2.4.91")
        info.m_bIsJPEGEncoded = info.m_isJ2K = true;
    else if (std::find(std::begin(jpeg), std::end(jpeg), uid) != std::end(jpeg) || uid == kRleLossless)
        info.m_bIsJPEGEncoded = true;
    else if (uid != "1.2.840.10008.1.2.1")
        return false;
    return true;
}

constexpr const char* kImplicitLittle = "1.2.840.10008.1.2";
constexpr const char* kWholeSlideClass = "1.2.840.10008.5.1.4.1.1.77.1.6";
constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";

thread_local int t_probes = 0; // DICOMProbe scopes of this thread

// Logs a warning about a file once in the process: the host's look at a folder, the series'
// reader and the decoders each read a file's header again, and one fact is one line (inside a
// DICOMProbe it is logged but not counted as said). Files are told by their absolute path, so
// that a relative and an absolute name of one file are one. `text` follows the file's name
// ("DICOM file a.dcm: text"), or is the whole line when `whole`.
void WarnOnce(const std::string& path, const std::string& text, bool whole = false)
{
    static std::mutex mutex;
    static std::set<std::string> said;
    std::error_code error;
    const std::string file = fs::absolute(path, error).lexically_normal().string();
    if (t_probes == 0)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (said.size() > 100000)
            said.clear();
        if (!said.insert(file + '\n' + text).second)
            return;
    }
    if (whole)
        Print(LOG_WARNING, "%s", text.c_str());
    else
        Print(LOG_WARNING, "DICOM file %s: %s", path.c_str(), text.c_str());
}

// Whether two bytes are a value representation's code.
bool IsKnownType(const uint8_t bytes[2])
{
    const char code[2] = {char(bytes[0]), char(bytes[1])};
    return HasLongLength(code) || LookUpType(code) != TYPE_UN;
}

// The data set after the meta group is read as its first element shows, as pydicom reads it:
// some writers store it in implicit VR under an explicit transfer syntax (or the other way
// round), or leave the transfer syntax out. Pixel data that DCMTK's decoders would read (JPEG,
// JPEG-LS, RLE) cannot be read from such a file: DCMTK reads the data set as the transfer
// syntax says.
void CheckDataSetEncoding(FileCursor& file, DICOMFileInfo& info, Mode& mode, bool syntaxSeen)
{
    if (mode.bigEndian || file.Left() < 6)
        return;
    const uint64_t start = file.Position();
    uint8_t first[6];
    file.Read(first, sizeof(first), "the first element");
    file.Seek(start);
    const bool explicitVr = IsKnownType(first + 4);
    if (explicitVr != mode.implicit)
        return;
    const char* found = explicitVr ? "explicit" : "implicit";
    if (info.m_bIsJPEGEncoded && !info.m_isJ2K)
        RefuseDicom("its data set is encoded in %s VR, but its transfer syntax %s (%s) says %s VR, and DCMTK's "
                    "decoders read the data set as the transfer syntax says",
                    found, info.m_transferSyntax.c_str(), DcmXfer(info.m_transferSyntax.c_str()).getXferName(),
                    mode.implicit ? "implicit" : "explicit");
    WarnOnce(info.m_strFileName, std::string("its data set is encoded in ") + found + " VR little endian, " +
                                     (syntaxSeen ? "not as its transfer syntax " + info.m_transferSyntax + " says"
                                                 : std::string("and its meta group names no transfer syntax")) +
                                     "; it is read so");
    mode.implicit = !explicitVr;
    if (!info.m_bIsJPEGEncoded)
        info.m_transferSyntax = explicitVr ? kExplicitLittle : kImplicitLittle;
}

// Records the element's value when it is one of the facts kept.
void RecordElement(FileCursor& file, const ElementHeader& h, Mode mode, DICOMFileInfo& info, glm::vec3& voxelSize,
                   bool& spacingSeen)
{
    auto text = [&] { return ReadSizedElement(file, h.length); };
    auto integer = [&] { return GetUInt(file, h, mode); };
    auto clampInt = [](long long v) { return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX)); };
    if (h.Is(0x0008, 0x0022))
        info.m_strAcquDate = text();
    else if (h.Is(0x0008, 0x0032))
        info.m_strAcquTime = text();
    else if (h.Is(0x0008, 0x0060))
        info.m_strModality = text();
    else if (h.Is(0x0008, 0x1030))
        info.m_strDesc = text();
    else if (h.Is(0x0008, 0x103E))
        info.m_strSeriesDesc = text();
    else if (h.Is(0x0008, 0x0008))
        info.m_imageType = text();
    else if (h.Is(0x0018, 0x0050))
    {
        if (const std::vector<double> v = ToDoubles(text()); !v.empty())
        {
            info.m_fvfAspect.z = static_cast<float>(v.front());
            info.m_hasSliceThickness = true;
            voxelSize.z = info.m_fvfAspect.z;
            spacingSeen = true;
        }
    }
    else if (h.Is(0x0018, 0x1164))
    {
        // Imager Pixel Spacing, the spacing at the detector of a radiograph (CR, DX, MG, XA),
        // in Pixel Spacing's order, as GDCM reads it. It stands where the file gives no Pixel
        // Spacing: a Pixel Spacing follows it in the data set and takes its place.
        SetPixelSpacing(ToDoubles(text()), info, voxelSize, spacingSeen);
    }
    else if (h.Is(0x0018, 0x0088))
        info.m_spacingBetweenSlices = static_cast<float>(std::fabs(ToDouble(text())));
    else if (h.Is(0x0020, 0x0012))
        info.m_acquisitionKeys[0] = TrimText(text());
    else if (h.Is(0x0018, 0x0086))
        info.m_acquisitionKeys[1] = TrimText(text());
    else if (h.Is(0x0018, 0x9087))
        info.m_acquisitionKeys[2] = BinaryDoublesText(text(), mode, 1);
    else if (h.Is(0x0018, 0x9089))
        info.m_acquisitionKeys[4] = BinaryDoublesText(text(), mode, 3);
    else if (h.Is(0x0028, 0x0009))
    {
        // AT: pairs of binary words, group then element, in every transfer syntax.
        const std::string value = text();
        for (size_t at = 0; at + 4 <= value.size(); at += 4)
        {
            uint16_t words[2];
            std::memcpy(words, value.data() + at, 4);
            if (mode.bigEndian)
                words[0] = Swap16(words[0]), words[1] = Swap16(words[1]);
            info.m_frameIncrementPointer.push_back(uint32_t(words[0]) << 16 | words[1]);
        }
    }
    else if (h.Is(0x3004, 0x000C))
        info.m_gridFrameOffsets = ToDoubles(text());
    else if (h.Is(0x2050, 0x0020))
        info.m_presentationShape = TrimText(text());
    else if (h.Is(0x0054, 0x1001))
        info.m_valueUnit = TrimText(text());
    else if (h.Is(0x0028, 0x1054))
    {
        // A Rescale Type names the unit unless it says unspecified; a PET file's Units come first.
        const std::string type = TrimText(text());
        if (info.m_valueUnit.empty() && type != "US")
            info.m_valueUnit = type;
    }
    else if (h.Is(0x0020, 0x0100))
        info.m_acquisitionKeys[3] = TrimText(text());
    else if (h.Is(0x0020, 0x000E))
        info.m_strSeriesUID = TrimUid(text());
    else if (h.Is(0x0020, 0x0011))
        info.m_iSeries = clampInt(integer());
    else if (h.Is(0x0020, 0x0013))
    {
        // A blanked Instance Number (no value, or no digits in its text) is none, as one erased is.
        if (h.type == TYPE_US || h.type == TYPE_UL)
        {
            info.m_hasImageIndex = h.length > 0;
            info.m_iImageIndex = clampInt(integer());
        }
        else if (const std::string value = text(); value.find_first_of("0123456789") != std::string::npos)
        {
            info.m_iImageIndex = clampInt(ToInteger(TrimText(value)));
            info.m_hasImageIndex = true;
        }
    }
    else if (h.Is(0x0020, 0x0032))
    {
        const std::string written = text();
        const std::vector<double> v = ToDoubles(written);
        for (size_t i = 0, start = 0; i < 3 && start <= written.size(); ++i)
        {
            const size_t end = std::min(written.find('\\', start), written.size());
            info.m_positionPrecision[int(i)] = static_cast<float>(TextRounding(written.substr(start, end - start)));
            start = end + 1;
        }
        for (size_t i = 0; i < 3 && i < v.size(); ++i)
            info.m_fvPatientPosition[int(i)] = static_cast<float>(v[i]);
        info.m_hasPatientPosition = v.size() >= 3;
    }
    else if (h.Is(0x0020, 0x0037))
    {
        const std::vector<double> v = ToDoubles(text());
        if (v.size() >= 6)
        {
            const glm::vec3 normal = glm::cross(glm::vec3(v[0], v[1], v[2]), glm::vec3(v[3], v[4], v[5]));
            if (glm::length(normal) > 1e-6f)
                info.m_fvSliceNormal = glm::normalize(normal);
        }
    }
    else if (h.Is(0x0020, 0x1041))
    {
        // A blanked Slice Location (de-identification empties it) is none, as one erased is.
        if (const std::vector<double> v = ToDoubles(text()); !v.empty())
        {
            info.m_fSliceLocation = -static_cast<float>(v.front());
            info.m_hasSliceLocation = true;
        }
    }
    else if (h.Is(0x0028, 0x0002))
        info.m_iComponentCount = clampInt(integer());
    else if (h.Is(0x0028, 0x0004))
        info.m_photometric = TrimUid(text());
    else if (h.group == 0x0028 && h.element >= 0x1101 && h.element <= 0x1103)
    {
        // Entries (0 meaning 65536), the first value mapped, bits per entry. The first value is
        // signed when the element says SS, or, without a VR, when the pixels are signed (the
        // Pixel Representation comes before it).
        const std::string value = text();
        uint16_t words[3] = {0, 0, 0};
        for (size_t i = 0; i < 3 && 2 * i + 1 < value.size(); ++i)
        {
            std::memcpy(&words[i], value.data() + 2 * i, 2);
            words[i] = mode.bigEndian ? Swap16(words[i]) : words[i];
        }
        const bool signedFirst = h.type == TYPE_SS || (h.type == TYPE_Implicit && info.m_bSigned);
        DICOMPaletteTable& table = info.m_palette[h.element - 0x1101];
        table.entries = words[0] == 0 ? 65536 : words[0];
        table.firstMapped = signedFirst ? int(int16_t(words[1])) : int(words[1]);
        table.bits = words[2];
    }
    else if (h.Is(0x7FE0, 0x0001))
    {
        // Read with the fragments, when the Basic Offset Table is empty.
        info.m_extendedOffsetTable = {file.Position(), h.length};
        file.Skip(h.length, "the extended offset table");
    }
    else if (h.group == 0x0028 && h.element >= 0x1221 && h.element <= 0x1223)
    {
        DICOMPaletteTable& table = info.m_palette[h.element - 0x1221];
        table.segmented = true;
        table.segmentedLength = h.length;
        file.Skip(h.length, "a segmented palette lookup table");
    }
    else if (h.group == 0x0028 && h.element >= 0x1201 && h.element <= 0x1203)
    {
        // Up to 128 KiB each: read when a plane needs them, not kept for every file.
        info.m_palette[h.element - 0x1201].data = {file.Position(), h.length};
        file.Skip(h.length, "a palette lookup table");
    }
    else if (h.Is(0x0028, 0x0006))
        info.m_iPlanarConfig = clampInt(integer());
    else if (h.Is(0x0028, 0x0008))
        info.m_ivSize.z = clampInt(integer());
    else if (h.Is(0x0028, 0x0010))
        info.m_ivSize.y = clampInt(integer());
    else if (h.Is(0x0028, 0x0011))
        info.m_ivSize.x = clampInt(integer());
    else if (h.Is(0x0028, 0x0030))
        SetPixelSpacing(ToDoubles(text()), info, voxelSize, spacingSeen);
    else if (h.Is(0x0028, 0x0100))
        info.m_iAllocated = clampInt(integer());
    else if (h.Is(0x0028, 0x0101))
        info.m_iStored = clampInt(integer());
    else if (h.Is(0x0028, 0x0103))
        info.m_bSigned = integer() == 1;
    else if (h.Is(0x0028, 0x1050))
        info.m_fWindowCenter = static_cast<float>(ToDouble(text()));
    else if (h.Is(0x0028, 0x1051))
        info.m_fWindowWidth = -static_cast<float>(ToDouble(text()));
    else if (h.Is(0x0028, 0x1052))
    {
        if (const std::vector<double> v = ToDoubles(text()); !v.empty())
            info.m_fBias = static_cast<float>(v.front());
    }
    else if (h.Is(0x0028, 0x1053))
    {
        if (const std::vector<double> v = ToDoubles(text()); !v.empty())
            info.m_fScale = static_cast<float>(v.front());
    }
    else
        file.Skip(h.length, "a value");
}

// The items of encapsulated pixel data: the Basic Offset Table, then one or more fragments.
void ReadFragments(FileCursor& file, Mode mode, DICOMFileInfo& info)
{
    bool first = true;
    for (;;)
    {
        const ElementHeader item = ReadHeaderElemStart(file, mode);
        if (item.Is(0xFFFE, 0xE0DD))
            break;
        if (!item.Is(0xFFFE, 0xE000) || item.length == kUndefinedLength)
            RefuseDicom("encapsulated pixel data hold (%04X,%04X) where a fragment belongs", item.group, item.element);
        if (first)
        {
            if (item.length % 4 != 0 || item.length > file.Left())
                RefuseDicom("the basic offset table has a length of %u bytes", item.length);
            std::vector<uint32_t> offsets(item.length / 4);
            file.Read(offsets.data(), item.length, "the basic offset table");
            info.m_frameOffsets.assign(offsets.begin(), offsets.end());
            first = false;
            continue;
        }
        info.m_fragments.push_back({file.Position(), item.length});
        file.Skip(item.length, "a fragment of the pixel data");
    }
    if (info.m_fragments.empty())
        RefuseDicom("the encapsulated pixel data hold no fragment");
}

// The samples a pixel takes in the file's uncompressed pixel data: YBR_FULL_422 and
// YBR_PARTIAL_422 keep two luminance samples and one chrominance pair for every two pixels;
// every other layout (and every decoder's output) its Samples per Pixel.
int StoredSamplesPerPixel(const DICOMFileInfo& info)
{
    if (!info.m_bIsJPEGEncoded && info.m_iComponentCount == 3 &&
        (info.m_photometric == "YBR_FULL_422" || info.m_photometric == "YBR_PARTIAL_422"))
        return 2;
    return info.m_iComponentCount;
}

std::string CheckDecodable(const DICOMFileInfo& info);

// Parses the file's header up to its pixel data; functionalGroups tells whether it holds the
// Shared or Per-frame Functional Groups Sequence of an enhanced file (passed over here).
void ParseFile(const std::string& path, DICOMFileInfo& info, glm::vec3& voxelSize, bool& spacingSeen,
               bool& functionalGroups)
{
    FileCursor file(path);
    if (file.Size() <= 131)
        RefuseDicom("the file is too short for DICOM (%llu bytes)", static_cast<unsigned long long>(file.Size()));
    char magic[4];
    file.Seek(128);
    file.Read(magic, 4, "the DICM prefix");
    Mode mode{true, false};
    std::string transferSyntax;
    // What kind of object the file holds, for the refusal of one without an image.
    std::string sopClass;
    if (std::memcmp(magic, "DICM", 4) != 0)
    {
        // No preamble and no meta group: a data set that begins with group 0x0008, encoded as
        // its first element shows (implicit little endian unless a value representation follows
        // the tag; explicit big endian when the group reads 0x0800).
        file.Seek(0);
        uint8_t first[6];
        file.Read(first, sizeof(first), "the first element");
        const uint16_t group = uint16_t(first[0] | first[1] << 8);
        const bool explicitVr = IsKnownType(first + 4);
        if (group == 0x0008)
            info.m_transferSyntax = explicitVr ? kExplicitLittle : kImplicitLittle;
        else if (group == 0x0800 && explicitVr)
            info.m_transferSyntax = kExplicitBig;
        else
            RefuseDicom("no DICM prefix, and the first element is of group %04X, not 0008", group);
        ApplyTransferSyntax(info.m_transferSyntax, info, mode);
        file.Seek(0);
    }
    else
    {
        // The file meta group, explicit little endian, up to the first element of another group.
        mode = Mode{false, false};
        bool syntaxSeen = false;
        while (file.Left() >= 2)
        {
            uint16_t group;
            file.Read(&group, 2, "an element tag");
            file.Seek(file.Position() - 2);
            if (group != 0x0002)
                break;
            const ElementHeader h = ReadHeaderElemStart(file, mode);
            if (h.Is(0x0002, 0x0000) && h.length != 4)
                RefuseDicom("the meta group length element is %u bytes long, not 4", h.length);
            if (h.length == kUndefinedLength)
                RefuseDicom("meta element (0002,%04X) has an undefined length", h.element);
            if (h.Is(0x0002, 0x0010))
            {
                transferSyntax = TrimUid(ReadSizedElement(file, h.length));
                syntaxSeen = true;
            }
            else if (h.Is(0x0002, 0x0002))
            {
                sopClass = TrimUid(ReadSizedElement(file, h.length));
            }
            else
            {
                file.Skip(h.length, "a meta element");
            }
        }
        info.m_transferSyntax = syntaxSeen ? transferSyntax : kExplicitLittle;
        if (!ApplyTransferSyntax(info.m_transferSyntax, info, mode))
        {
            const DcmXfer xfer(info.m_transferSyntax.c_str());
            RefuseDicom("the transfer syntax %s (%s) is not supported", info.m_transferSyntax.c_str(),
                        xfer.getXferName());
        }
        CheckDataSetEncoding(file, info, mode, syntaxSeen);
    }

    // The dataset, up to the pixel data.
    ElementHeader h;
    for (;;)
    {
        if (file.Left() == 0)
        {
            if (sopClass.empty())
                RefuseDicom("it holds no image: the file ends before its pixel data");
            RefuseDicom("it holds no image: its SOP class is %s (%s) and the file ends before its pixel data",
                        dcmFindNameOfUID(sopClass.c_str(), "not one DCMTK names"), sopClass.c_str());
        }
        h = ReadHeaderElemStart(file, mode);
        if (h.Is(0x0008, 0x0016) && h.length != kUndefinedLength)
        {
            sopClass = TrimUid(ReadSizedElement(file, h.length));
            continue;
        }
        if (h.Is(0x7FE0, 0x0010))
            break;
        // A Parametric Map's real values stand in place of the Pixel Data: 32-bit floats are read
        // as pydicom reads them; 64-bit ones, which no voxel type of the engine holds, are not.
        if (h.Is(0x7FE0, 0x0008))
        {
            if (info.m_iAllocated != 32 || info.m_iComponentCount != 1 || info.m_bIsJPEGEncoded)
                RefuseDicom("its pixels are Float Pixel Data (7FE0,0008) with %d bits allocated and %d samples per "
                            "pixel%s (32 bits and 1 sample, uncompressed, are read)",
                            info.m_iAllocated, info.m_iComponentCount, info.m_bIsJPEGEncoded ? ", compressed" : "");
            info.m_isFloat = true;
            info.m_iStored = 32;
            info.m_bSigned = false;
            break;
        }
        if (h.Is(0x7FE0, 0x0009))
            RefuseDicom("its pixels are Double Float Pixel Data (7FE0,0009), 64-bit floating-point values, which are "
                        "not read (integer Pixel Data are)");
        if (h.group == 0xFFFE)
            RefuseDicom("a delimiter (FFFE,%04X) stands outside any sequence", h.element);
        if (h.Is(0x5200, 0x9229) || h.Is(0x5200, 0x9230))
            functionalGroups = true;
        if (h.length == kUndefinedLength)
        {
            // A sequence, or a UN value holding one in implicit little endian.
            const Mode inner = h.type == TYPE_UN ? Mode{true, false} : mode;
            ParseUndefLengthSequence(file, inner, 1);
            continue;
        }
        if (h.type == TYPE_SQ)
        {
            file.Skip(h.length, "a sequence");
            continue;
        }
        RecordElement(file, h, mode, info, voxelSize, spacingSeen);
    }
    info.m_slide.slide = sopClass == kWholeSlideClass;

    const glm::ivec3 size = info.m_ivSize;
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
        RefuseDicom("the image has %d columns, %d rows and %d frames", size.x, size.y, size.z);
    if (info.m_iAllocated < 0 || info.m_iComponentCount < 0)
        RefuseDicom("the header gives %d bits allocated and %d samples per pixel", info.m_iAllocated,
                    info.m_iComponentCount);
    // Every factor is below 2^31, so the product fits in 128 bits; the data must fit the file.
    const int samples = StoredSamplesPerPixel(info);
    const unsigned __int128 expectedBits = static_cast<unsigned __int128>(size.x) * size.y * size.z *
                                           static_cast<unsigned>(info.m_iAllocated) * static_cast<unsigned>(samples);
    // Frames of no bytes would bound their Number of Frames by nothing the file holds.
    if (expectedBits == 0 && size.z > 1)
        RefuseDicom("%s", CheckDecodable(info).c_str());
    const unsigned __int128 dataSize =
        static_cast<unsigned __int128>(info.m_iAllocated / 8) * size.x * size.y * size.z * samples;
    if (info.m_bIsJPEGEncoded)
    {
        if (h.length != kUndefinedLength)
            RefuseDicom("compressed pixel data of defined length (%u bytes)", h.length);
        ReadFragments(file, mode, info);
        // An empty Basic Offset Table leaves the frames' offsets to the Extended Offset Table,
        // 64-bit values from the first fragment's item, one for each frame.
        const DICOMFragment& extended = info.m_extendedOffsetTable;
        if (info.m_frameOffsets.empty() && extended.length != 0 && extended.length == 8 * uint64_t(size.z))
        {
            info.m_frameOffsets.resize(size_t(size.z));
            file.Seek(extended.offset);
            file.Read(info.m_frameOffsets.data(), extended.length, "the extended offset table");
        }
        // Every frame takes one fragment or more of its own (as pydicom reads them): a Number of
        // Frames beyond the fragments is a header that lies, and nothing is sized by it.
        if (uint64_t(size.z) > info.m_fragments.size())
            RefuseDicom("the header gives %d frames, but its encapsulated pixel data hold %zu fragment(s), and every "
                        "frame takes one or more of its own",
                        size.z, info.m_fragments.size());
        info.m_iOffsetToData = info.m_fragments.front().offset;
        info.m_iDataSize = static_cast<uint64_t>(std::min<unsigned __int128>(dataSize, UINT64_MAX));
        return;
    }
    if (h.length == kUndefinedLength)
        RefuseDicom("uncompressed pixel data of undefined length");
    const uint64_t present = std::min<uint64_t>(h.length, file.Left());
    if (dataSize > present || expectedBits / 8 > present)
        RefuseDicom(
            "the pixel data hold %llu bytes where %d x %d x %d samples of %d bits need %llu; the file is cut short "
            "or its header is wrong",
            static_cast<unsigned long long>(present), size.x, size.y, size.z * samples, info.m_iAllocated,
            static_cast<unsigned long long>(std::min<unsigned __int128>(expectedBits / 8, UINT64_MAX)));
    info.m_iOffsetToData = file.Position();
    info.m_iDataSize = static_cast<uint64_t>(dataSize);
}

// The file DCMTK works on for this thread, which the lines it logs are told under.
thread_local const std::string* t_dcmtkFile = nullptr;
// The last error DCMTK logged under the scope of this thread (see DcmtkFileScope::Error).
thread_local std::string* t_dcmtkError = nullptr;

// DCMTK's log lines join the engine's log instead of going to the console by themselves: each
// fact once (one text once for a file, however often its headers are read or its frames
// decoded), naming the file. That DCMTK stopped at the pixel data, as the reader asks it to when
// it reads an enhanced file's functional groups, is no fact about the file and is dropped.
class DcmtkLogToEngine : public dcmtk::log4cplus::Appender
{
public:
    ~DcmtkLogToEngine() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override
    {
        const std::string text = event.getMessage().c_str();
        if (text.find("encountered, skipping rest of dataset") != std::string::npos)
            return;
        if (t_dcmtkError != nullptr && event.getLogLevel() >= dcmtk::log4cplus::ERROR_LOG_LEVEL)
        {
            *t_dcmtkError = text; // the scope's owner says it (see DcmtkFileScope)
            return;
        }
        if (t_dcmtkFile != nullptr)
            WarnOnce(*t_dcmtkFile, "DCMTK: " + text);
        else
            Print(LOG_WARNING, "DCMTK: %s", text.c_str());
    }
};

// While one lives, what DCMTK logs on this thread is told under the file (see DcmtkLogToEngine,
// installed by the first one). With holdErrors, the last error it logs is kept for its owner to
// say (Error), as the reason of a refusal or once as a warning, not logged.
class DcmtkFileScope
{
public:
    explicit DcmtkFileScope(const std::string& path, bool holdErrors = false)
        : m_previous(t_dcmtkFile), m_previousError(t_dcmtkError)
    {
        static std::once_flag routed;
        std::call_once(routed,
                       []
                       {
                           dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
                           root.removeAllAppenders();
                           root.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new DcmtkLogToEngine));
                           root.setLogLevel(dcmtk::log4cplus::WARN_LOG_LEVEL);
                       });
        t_dcmtkFile = &path;
        t_dcmtkError = holdErrors ? &m_error : nullptr;
    }
    ~DcmtkFileScope()
    {
        t_dcmtkFile = m_previous;
        t_dcmtkError = m_previousError;
    }
    DcmtkFileScope(const DcmtkFileScope&) = delete;
    DcmtkFileScope& operator=(const DcmtkFileScope&) = delete;
    // The last error DCMTK logged in the scope ("found invalid marker in JPEG stream ..."); empty
    // when none.
    const std::string& Error() const { return m_error; }

private:
    const std::string* m_previous;
    std::string* m_previousError;
    std::string m_error;
};

// The first item of the sequence in the item, or null.
DcmItem* FirstItem(DcmItem* parent, const DcmTagKey& sequence)
{
    DcmItem* item = nullptr;
    if (parent == nullptr || parent->findAndGetSequenceItem(sequence, item, 0).bad())
        return nullptr;
    return item;
}

// The values of a decimal-string element of the first item of a macro's sequence in a
// functional group; empty when the group lacks it.
std::vector<double> GroupValues(DcmItem* group, const DcmTagKey& macro, const DcmTagKey& element)
{
    std::vector<double> values;
    DcmItem* item = FirstItem(group, macro);
    Float64 value = 0;
    for (unsigned long i = 0; item != nullptr && item->findAndGetFloat64(element, value, i).good(); ++i)
        values.push_back(value);
    return values;
}

// A number as the shortest text that reads back as it ("2.5", "10"), in any locale.
std::string NumberText(double value)
{
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, written.ptr);
}

// What tells one frame of an enhanced file apart from others at its position (see
// DICOMFileInfo::m_frameKeys), from its own group's macros, else the shared group's.
// `dimensions` are the Dimension Index Values' places of the dimensions kept (see
// AcquisitionDimensions).
std::vector<std::string> FrameKeys(DcmItem* own, DcmItem* shared, const std::vector<size_t>& dimensions)
{
    const auto item = [&](const DcmTagKey& macro)
    {
        DcmItem* found = FirstItem(own, macro);
        return found != nullptr ? found : FirstItem(shared, macro);
    };
    DcmItem* content = item(DCM_FrameContentSequence);
    // An element's value as text (integers as DCMTK writes them; every value, backslash between),
    // or a decimal one as a number.
    const auto value = [](DcmItem* macro, const DcmTagKey& element, long at = -1)
    {
        OFString text;
        if (macro == nullptr || (at < 0 ? macro->findAndGetOFStringArray(element, text)
                                        : macro->findAndGetOFString(element, text, (unsigned long)at))
                                    .bad())
            return std::string();
        return TrimText(text.c_str());
    };
    const auto numbers = [](DcmItem* macro, const DcmTagKey& element, unsigned long count)
    {
        std::string text;
        for (unsigned long i = 0; i < count; ++i)
        {
            Float64 v = 0;
            if (macro == nullptr || macro->findAndGetFloat64(element, v, i).bad())
                return std::string();
            text += (i == 0 ? "" : "\\") + NumberText(v + 0.0);
        }
        return text;
    };
    DcmItem* diffusion = item(DCM_MRDiffusionSequence);
    DcmItem* frameType = item(DCM_MRImageFrameTypeSequence);
    if (frameType == nullptr)
        frameType = item(DCM_CTImageFrameTypeSequence);
    std::vector<std::string> keys(kDICOMFrameKeys);
    keys[0] = value(content, DCM_FrameAcquisitionNumber);
    keys[1] = numbers(item(DCM_MREchoSequence), DCM_EffectiveEchoTime, 1);
    keys[2] = numbers(diffusion, DCM_DiffusionBValue, 1);
    keys[3] = value(content, DCM_TemporalPositionIndex);
    keys[4] = value(content, DCM_StackID);
    // Magnitude, phase, real or imaginary: the Frame Type's third value says it (M_FFE, P_FFE),
    // and the Complex Image Component where the file gives one.
    keys[5] = value(frameType, DCM_FrameType);
    if (const std::string complex = value(frameType, DCM_ComplexImageComponent); !complex.empty())
        keys[5] += (keys[5].empty() ? "" : " ") + complex;
    keys[6] =
        numbers(FirstItem(diffusion, DCM_DiffusionGradientDirectionSequence), DCM_DiffusionGradientOrientation, 3);
    for (size_t at : dimensions)
        keys.push_back(value(content, DCM_DimensionIndexValues, long(at)));
    return keys;
}

// The dimensions of the file's Dimension Index Sequence that tell frames at one place apart:
// their places among a frame's Dimension Index Values, and their names for messages. A
// dimension of a position (the Image Position, the In-Stack Position Number) is none, and one
// that points at a key the frames give anyway (see FrameKeys) is that key's; the others, private
// ones too (a scanner's own dimension of magnitude and phase, of label and control), are kept.
// `ordering`: the places of every dimension that is no position, for the order of the volumes.
std::vector<size_t> AcquisitionDimensions(DcmItem* dataset, std::vector<std::string>& names,
                                          std::vector<size_t>& ordering)
{
    std::vector<size_t> dimensions;
    DcmSequenceOfItems* sequence = nullptr;
    if (dataset->findAndGetSequence(DCM_DimensionIndexSequence, sequence).bad() || sequence == nullptr)
        return dimensions;
    const DcmTagKey given[] = {DCM_ImagePositionPatient,
                               DCM_InStackPositionNumber,
                               DCM_FrameAcquisitionNumber,
                               DCM_EffectiveEchoTime,
                               DCM_DiffusionBValue,
                               DCM_TemporalPositionIndex,
                               DCM_StackID,
                               DCM_FrameType,
                               DCM_ComplexImageComponent,
                               DCM_DiffusionGradientOrientation};
    for (unsigned long i = 0; i < sequence->card(); ++i)
    {
        // The pointer is an attribute tag (AT): read as one, not as two numbers.
        DcmElement* element = nullptr;
        DcmTagKey pointer;
        if (sequence->getItem(i)->findAndGetElement(DCM_DimensionIndexPointer, element).bad() || element == nullptr ||
            element->ident() != EVR_AT || static_cast<DcmAttributeTag*>(element)->getTagVal(pointer, 0).bad())
            continue;
        if (pointer != DCM_ImagePositionPatient && pointer != DCM_InStackPositionNumber)
            ordering.push_back(size_t(i));
        if (std::find(std::begin(given), std::end(given), pointer) != std::end(given))
            continue;
        // A scanner names a few dimensions; the keys that tell frames apart are counted in bits.
        if (dimensions.size() == kMaxDimensionKeys)
            continue;
        dimensions.push_back(size_t(i));
        DcmTag tag(pointer);
        const char* name = pointer.isPrivate() ? nullptr : tag.getTagName();
        names.push_back("dimension " +
                        (name != nullptr && std::strcmp(name, DcmTag_ERROR_TagName) != 0 ? std::string(name) + " "
                                                                                         : std::string()) +
                        pointer.toString().c_str());
    }
    return dimensions;
}

// A multi-frame file whose Frame Increment Pointer names the Grid Frame Offset Vector (an RT
// Dose grid) places its frames by it: each frame lies at the Image Position moved along the
// normal by its offset, where the first offset is 0; where the first equals the Image
// Position's z, the offsets are the frames' z (the older form, for axial grids). Offsets of
// another count than the frames, or that follow neither form, are said.
void PlaceFramesByGridOffsets(const std::string& path, DICOMFileInfo& info)
{
    const std::vector<uint32_t>& pointer = info.m_frameIncrementPointer;
    const std::vector<double>& offsets = info.m_gridFrameOffsets;
    if (std::find(pointer.begin(), pointer.end(), 0x3004000Cu) == pointer.end() || !info.m_framePositions.empty())
        return;
    if (offsets.size() != size_t(std::max(info.m_ivSize.z, 0)))
    {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "its Frame Increment Pointer names the Grid Frame Offset Vector, which gives %zu offset(s) for "
                      "%d frame(s): its frames are not placed by it",
                      offsets.size(), info.m_ivSize.z);
        WarnOnce(path, text);
        return;
    }
    const glm::dvec3 position(info.m_fvPatientPosition);
    const glm::dvec3 normal(info.m_fvSliceNormal);
    const bool relative = offsets.front() == 0;
    const bool absolute = !relative && info.m_hasPatientPosition && std::fabs(offsets.front() - position.z) < 1e-3;
    if (!relative && !absolute)
    {
        char text[200];
        std::snprintf(text, sizeof(text),
                      "its Grid Frame Offset Vector starts at %g mm, neither 0 nor the z of its Image Position: its "
                      "frames are placed by their offsets from the first",
                      offsets.front());
        WarnOnce(path, text);
    }
    for (double offset : offsets)
        info.m_framePositions.push_back(glm::vec3(absolute ? glm::dvec3(position.x, position.y, offset)
                                                           : position + (offset - offsets.front()) * normal));
    info.m_framesByGridOffsets = true;
}

// The geometry an enhanced file keeps in its functional groups, read by DCMTK: Pixel Measures
// (Pixel Spacing, Slice Thickness, Spacing Between Slices) and Plane Orientation from the
// first frame's Per-frame group where it has them, else the Shared group; Plane Position of
// every frame, and what tells frames at one position apart. Returns why the groups could not be
// read; empty when they were.
std::string ReadFunctionalGroups(const std::string& path, DICOMFileInfo& info, glm::vec3& voxelSize,
                                 bool& spacingSeen)
{
    const DcmtkFileScope scope(path);
    DcmFileFormat format;
    const OFCondition status =
        format.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect, DCM_PixelData);
    if (status.bad())
        return std::string("DCMTK cannot read its functional groups: ") + status.text();
    DcmDataset* dataset = format.getDataset();
    DcmItem* shared = FirstItem(dataset, DCM_SharedFunctionalGroupsSequence);
    DcmSequenceOfItems* perFrame = nullptr;
    if (dataset->findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, perFrame).bad())
        perFrame = nullptr;
    DcmItem* first = perFrame != nullptr && perFrame->card() > 0 ? perFrame->getItem(0) : nullptr;
    // A macro of the first frame's group where it stands there, else of the shared group.
    const auto values = [&](const DcmTagKey& macro, const DcmTagKey& element)
    {
        std::vector<double> v = GroupValues(first, macro, element);
        return v.empty() ? GroupValues(shared, macro, element) : v;
    };
    SetPixelSpacing(values(DCM_PixelMeasuresSequence, DCM_PixelSpacing), info, voxelSize, spacingSeen);
    const std::vector<double> thickness = values(DCM_PixelMeasuresSequence, DCM_SliceThickness);
    if (!thickness.empty())
    {
        info.m_fvfAspect.z = voxelSize.z = static_cast<float>(thickness[0]);
        info.m_hasSliceThickness = true;
        spacingSeen = true;
    }
    const std::vector<double> between = values(DCM_PixelMeasuresSequence, DCM_SpacingBetweenSlices);
    if (!between.empty())
        info.m_spacingBetweenSlices = static_cast<float>(std::fabs(between[0]));
    const std::vector<double> orientation = values(DCM_PlaneOrientationSequence, DCM_ImageOrientationPatient);
    if (orientation.size() >= 6)
    {
        const glm::vec3 normal = glm::cross(glm::vec3(orientation[0], orientation[1], orientation[2]),
                                            glm::vec3(orientation[3], orientation[4], orientation[5]));
        if (glm::length(normal) > 1e-6f)
            info.m_fvSliceNormal = glm::normalize(normal);
    }
    // Every frame's position and keys: its own group's, else the shared one.
    std::vector<size_t> ordering;
    const std::vector<size_t> dimensions = AcquisitionDimensions(dataset, info.m_dimensions, ordering);
    for (int frame = 0; frame < info.m_ivSize.z; ++frame)
    {
        DcmItem* own = perFrame != nullptr && unsigned(frame) < perFrame->card() ? perFrame->getItem(frame) : nullptr;
        info.m_frameKeys.push_back(FrameKeys(own, shared, dimensions));
        DcmItem* content = FirstItem(own, DCM_FrameContentSequence);
        std::vector<double> indices;
        for (size_t at : ordering)
        {
            Uint32 index = 0;
            indices.push_back(content != nullptr &&
                                      content->findAndGetUint32(DCM_DimensionIndexValues, index, at).good()
                                  ? double(index)
                                  : 0.0);
        }
        if (!ordering.empty())
            info.m_frameIndexValues.push_back(std::move(indices));
    }
    // A macro's values of the frame's own group where it stands there, else of the shared group.
    const auto frameValues = [&](int frame, const DcmTagKey& macro, const DcmTagKey& element)
    {
        DcmItem* own = perFrame != nullptr && unsigned(frame) < perFrame->card() ? perFrame->getItem(frame) : nullptr;
        std::vector<double> v = GroupValues(own, macro, element);
        return v.empty() ? GroupValues(shared, macro, element) : v;
    };
    std::vector<glm::vec3> normals;
    for (int frame = 0; frame < info.m_ivSize.z; ++frame)
    {
        const std::vector<double> v = frameValues(frame, DCM_PlaneOrientationSequence, DCM_ImageOrientationPatient);
        const glm::vec3 normal =
            v.size() >= 6 ? glm::cross(glm::vec3(v[0], v[1], v[2]), glm::vec3(v[3], v[4], v[5])) : glm::vec3(0);
        if (glm::length(normal) <= 1e-6f)
            break;
        normals.push_back(glm::normalize(normal));
    }
    if (normals.size() == size_t(std::max(info.m_ivSize.z, 0)))
        info.m_frameNormals = std::move(normals);
    std::vector<std::pair<double, double>> rescales;
    for (int frame = 0; frame < info.m_ivSize.z; ++frame)
    {
        const std::vector<double> slope = frameValues(frame, DCM_PixelValueTransformationSequence, DCM_RescaleSlope);
        const std::vector<double> intercept =
            frameValues(frame, DCM_PixelValueTransformationSequence, DCM_RescaleIntercept);
        if (slope.empty() || intercept.empty())
            break;
        rescales.emplace_back(slope[0], intercept[0]);
    }
    if (rescales.size() == size_t(std::max(info.m_ivSize.z, 0)))
        info.m_frameRescale = std::move(rescales);
    std::vector<glm::vec3> positions;
    for (int frame = 0; frame < info.m_ivSize.z; ++frame)
    {
        const std::vector<double> v = frameValues(frame, DCM_PlanePositionSequence, DCM_ImagePositionPatient);
        if (v.size() < 3)
            return std::string();
        positions.emplace_back(v[0], v[1], v[2]);
    }
    if (!positions.empty())
    {
        info.m_framePositions = std::move(positions);
        info.m_fvPatientPosition = info.m_framePositions.front();
        info.m_hasPatientPosition = true;
    }
    return std::string();
}

// What a whole slide image's header says of its tiles (DICOMFileInfo::m_slide), read by DCMTK: the
// Total Pixel Matrix, the Dimension Organization Type, the focal planes, optical paths and
// concatenation, the shared Pixel Measures, and every frame's Plane Position (Slide) and Optical
// Path Identification. The per-frame items are walked once, in order (a sparse slide has thousands).
// Returns why the file is refused; empty when it was read.
std::string ReadSlideFacts(const std::string& path, DICOMFileInfo& info)
{
    DICOMSlideFacts& slide = info.m_slide;
    slide.file = path;
    slide.imageType = TrimText(info.m_imageType);
    slide.tileColumns = info.m_ivSize.x;
    slide.tileRows = info.m_ivSize.y;
    slide.frames = info.m_ivSize.z;
    slide.samples = info.m_iComponentCount;
    const DcmtkFileScope scope(path);
    DcmFileFormat format;
    const OFCondition status =
        format.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect, DCM_PixelData);
    if (status.bad())
        return std::string("it is a whole slide image, and DCMTK cannot read its header: ") + status.text();
    DcmDataset* dataset = format.getDataset();
    const auto text = [](DcmItem* item, const DcmTagKey& tag)
    {
        OFString value;
        return item != nullptr && item->findAndGetOFString(tag, value).good() ? TrimText(value.c_str()) : std::string();
    };
    const auto number = [](DcmItem* item, const DcmTagKey& tag, unsigned long at = 0)
    {
        Float64 value = 0;
        return item != nullptr && item->findAndGetFloat64(tag, value, at).good() ? value : 0.0;
    };
    const auto whole = [&](DcmItem* item, const DcmTagKey& tag)
    {
        Sint32 signedValue = 0;
        Uint32 value = 0;
        if (item != nullptr && item->findAndGetUint32(tag, value).good())
            return int64_t(value);
        if (item != nullptr && item->findAndGetSint32(tag, signedValue).good())
            return int64_t(signedValue);
        Uint16 shortValue = 0;
        if (item != nullptr && item->findAndGetUint16(tag, shortValue).good())
            return int64_t(shortValue);
        const std::string written = text(item, tag);
        return written.empty() ? int64_t(0) : int64_t(ToInteger(written));
    };
    const auto clamped = [](int64_t v) { return int(std::clamp<int64_t>(v, 0, INT32_MAX)); };
    slide.instanceUID = text(dataset, DCM_SOPInstanceUID);
    slide.columns = clamped(whole(dataset, DCM_TotalPixelMatrixColumns));
    slide.rows = clamped(whole(dataset, DCM_TotalPixelMatrixRows));
    slide.organization = text(dataset, DCM_DimensionOrganizationType);
    slide.focalPlanes = clamped(whole(dataset, DCM_TotalPixelMatrixFocalPlanes));
    slide.concatenationUID = text(dataset, DCM_ConcatenationUID);
    slide.frameOffset = uint32_t(std::clamp<int64_t>(whole(dataset, DCM_ConcatenationFrameOffsetNumber), 0, UINT32_MAX));
    slide.concatenationPart = clamped(whole(dataset, DCM_InConcatenationNumber));
    slide.concatenationParts = clamped(whole(dataset, DCM_InConcatenationTotalNumber));
    slide.imagedWidth = float(number(dataset, DCM_ImagedVolumeWidth));
    slide.imagedHeight = float(number(dataset, DCM_ImagedVolumeHeight));
    Uint16 lab = 0;
    for (unsigned long c = 0; c < 3 && dataset->findAndGetUint16(DCM_RecommendedAbsentPixelCIELabValue, lab, c).good();
         ++c)
    {
        slide.background[c] = lab;
        slide.backgroundGiven = c == 2;
    }
    DcmSequenceOfItems* paths = nullptr;
    if (dataset->findAndGetSequence(DCM_OpticalPathSequence, paths).good() && paths != nullptr)
        for (DcmObject* item = paths->nextInContainer(nullptr); item != nullptr; item = paths->nextInContainer(item))
        {
            slide.paths.push_back(text(static_cast<DcmItem*>(item), DCM_OpticalPathIdentifier));
            slide.pathDescriptions.push_back(text(static_cast<DcmItem*>(item), DCM_OpticalPathDescription));
        }
    // A frame's optical path by its identifier; one the Optical Path Sequence does not list is a
    // path of its own.
    const auto pathOf = [&](DcmItem* group) -> int32_t
    {
        DcmItem* item = FirstItem(group, DCM_OpticalPathIdentificationSequence);
        if (item == nullptr)
            return -1;
        const std::string identifier = text(item, DCM_OpticalPathIdentifier);
        const auto at = std::find(slide.paths.begin(), slide.paths.end(), identifier);
        if (at != slide.paths.end())
            return int32_t(at - slide.paths.begin());
        slide.paths.push_back(identifier);
        slide.pathDescriptions.emplace_back();
        return int32_t(slide.paths.size()) - 1;
    };
    DcmItem* shared = FirstItem(dataset, DCM_SharedFunctionalGroupsSequence);
    const std::vector<double> spacing = GroupValues(shared, DCM_PixelMeasuresSequence, DCM_PixelSpacing);
    if (spacing.size() >= 2)
    {
        slide.spacingY = float(spacing[0]);
        slide.spacingX = float(spacing[1]);
    }
    const std::vector<double> thickness = GroupValues(shared, DCM_PixelMeasuresSequence, DCM_SliceThickness);
    slide.thickness = thickness.empty() ? 0.0f : float(thickness[0]);
    const std::vector<double> between = GroupValues(shared, DCM_PixelMeasuresSequence, DCM_SpacingBetweenSlices);
    slide.focalSpacing = between.empty() ? 0.0f : float(std::fabs(between[0]));
    const int32_t sharedPath = pathOf(shared);
    DcmItem* sharedPlace = FirstItem(shared, DCM_PlanePositionSlideSequence);
    DcmSequenceOfItems* perFrame = nullptr;
    if (dataset->findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, perFrame).bad() || perFrame == nullptr ||
        perFrame->card() != static_cast<unsigned long>(std::max(slide.frames, 0)))
        return std::string();
    slide.frameFacts.reserve(size_t(slide.frames));
    for (DcmObject* item = perFrame->nextInContainer(nullptr); item != nullptr; item = perFrame->nextInContainer(item))
    {
        DcmItem* group = static_cast<DcmItem*>(item);
        DcmItem* place = FirstItem(group, DCM_PlanePositionSlideSequence);
        place = place != nullptr ? place : sharedPlace;
        if (place == nullptr || place->tagExists(DCM_ColumnPositionInTotalImagePixelMatrix) == OFFalse ||
            place->tagExists(DCM_RowPositionInTotalImagePixelMatrix) == OFFalse)
        {
            slide.frameFacts.clear();
            break;
        }
        DICOMSlideFrame frame;
        frame.column = int32_t(std::clamp<int64_t>(whole(place, DCM_ColumnPositionInTotalImagePixelMatrix), INT32_MIN,
                                                   INT32_MAX));
        frame.row =
            int32_t(std::clamp<int64_t>(whole(place, DCM_RowPositionInTotalImagePixelMatrix), INT32_MIN, INT32_MAX));
        frame.z = float(number(place, DCM_ZOffsetInSlideCoordinateSystem));
        const int32_t own = pathOf(group);
        frame.path = own >= 0 ? own : sharedPath;
        slide.frameFacts.push_back(frame);
    }
    return std::string();
}

// The element of a private block: (group, block's element xx10 + offset) of the block whose
// Private Creator (group, 00xx) reads `creator`; none (0, 0) without it.
DcmTagKey PrivateTag(DcmItem* dataset, uint16_t group, const char* creator, uint16_t offset)
{
    for (uint16_t block = 0x10; block <= 0xFF; ++block)
    {
        OFString name;
        if (dataset->findAndGetOFString(DcmTagKey(group, block), name).good() && TrimText(name.c_str()) == creator)
            return DcmTagKey(group, uint16_t(block << 8 | offset));
    }
    return DcmTagKey(0, 0);
}

// The mosaic layout of a file whose Image Type says MOSAIC or VFRAME, read by DCMTK (the CSA
// Image header and a UIH file's private header are private elements) and made the file's frames
// (see DICOMFileInfo::m_mosaic). Returns why the file is refused: its slices cannot be told.
std::string ReadMosaic(const std::string& path, DICOMFileInfo& info)
{
    DICOMMosaicFacts facts;
    facts.kind = DICOMMosaicKind(info.m_imageType);
    facts.columns = info.m_ivSize.x;
    facts.rows = info.m_ivSize.y;
    if (info.m_ivSize.z != 1)
        return "it is a mosaic (Image Type " + facts.kind + ") of " + std::to_string(info.m_ivSize.z) +
               " frames; mosaics of one frame are read";
    if (info.m_iComponentCount != 1)
        return "it is a mosaic (Image Type " + facts.kind + ") of " + std::to_string(info.m_iComponentCount) +
               " samples per pixel; grey mosaics are read";
    const DcmtkFileScope scope(path);
    DcmFileFormat format;
    const OFCondition status =
        format.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect, DCM_PixelData);
    if (status.bad())
        return "it is a mosaic (Image Type " + facts.kind + "), and DCMTK cannot read its header: " + status.text();
    DcmDataset* dataset = format.getDataset();
    const auto numbers = [&](DcmItem* item, const DcmTagKey& tag)
    {
        std::vector<double> values;
        Float64 value = 0;
        for (unsigned long i = 0; item->findAndGetFloat64(tag, value, i).good() && i < 16; ++i)
            values.push_back(value);
        return values;
    };
    const std::vector<double> orientation = numbers(dataset, DCM_ImageOrientationPatient);
    if (orientation.size() >= 6)
    {
        facts.oriented = true;
        facts.rowDirection = glm::vec3(orientation[0], orientation[1], orientation[2]);
        facts.columnDirection = glm::vec3(orientation[3], orientation[4], orientation[5]);
    }
    const std::vector<double> position = numbers(dataset, DCM_ImagePositionPatient);
    if (position.size() >= 3)
    {
        facts.positioned = true;
        facts.position = glm::vec3(position[0], position[1], position[2]);
    }
    Uint16 matrix = 0;
    for (unsigned long i = 0; i < 4 && dataset->findAndGetUint16(DCM_AcquisitionMatrix, matrix, i).good(); ++i)
        facts.acquisitionMatrix[i] = matrix;
    facts.columnSpacing = info.m_fvfAspect.x > 0 ? info.m_fvfAspect.x : 1.0f;
    facts.rowSpacing = info.m_fvfAspect.y > 0 ? info.m_fvfAspect.y : 1.0f;
    facts.sliceSpacing = info.m_spacingBetweenSlices > 0 ? info.m_spacingBetweenSlices : info.m_fvfAspect.z;

    // Siemens: the CSA Image header's slice count and normal.
    const DcmTagKey csaTag = PrivateTag(dataset, 0x0029, "SIEMENS CSA HEADER", 0x10);
    const Uint8* csa = nullptr;
    unsigned long csaLength = 0;
    if (csaTag != DcmTagKey(0, 0) && dataset->findAndGetUint8Array(csaTag, csa, &csaLength).good() && csa != nullptr)
    {
        std::vector<DICOMCSAElement> elements;
        const std::string damage = ReadDICOMCSAHeader(std::string_view(reinterpret_cast<const char*>(csa), csaLength),
                                                      {"NumberOfImagesInMosaic", "SliceNormalVector"}, elements);
        if (!damage.empty())
            facts.csaError = "its CSA Image header cannot be read (" + damage + ")";
        for (const DICOMCSAElement& element : elements)
            if (element.name == "NumberOfImagesInMosaic" && !element.values.empty())
                facts.csaImages = std::max(ToInteger(element.values.front()), 0LL);
            else if (element.name == "SliceNormalVector" && element.values.size() == 3)
            {
                facts.csaNormal =
                    glm::vec3(ToDouble(element.values[0]), ToDouble(element.values[1]), ToDouble(element.values[2]));
                facts.csaNormalGiven = glm::length(facts.csaNormal) > 1e-6f;
            }
    }
    else
        facts.csaError = "the file holds no CSA Image header";
    Uint16 images = 0;
    const DcmTagKey mrHeader = PrivateTag(dataset, 0x0019, "SIEMENS MR HEADER", 0x0A);
    if (mrHeader != DcmTagKey(0, 0) && dataset->findAndGetUint16(mrHeader, images).good())
        facts.headerImages = images;

    // UIH: the Image Private Header's slice count and each slice's position.
    const DcmTagKey uihCount = PrivateTag(dataset, 0x0065, "Image Private Header", 0x50);
    if (uihCount != DcmTagKey(0, 0))
    {
        OFString count;
        if (dataset->findAndGetOFString(uihCount, count).good())
            facts.statedSlices = std::max(ToInteger(count.c_str()), 0LL);
        DcmSequenceOfItems* slices = nullptr;
        if (dataset->findAndGetSequence(DcmTagKey(0x0065, uint16_t(uihCount.getElement() + 1)), slices).good() &&
            slices != nullptr && slices->card() == unsigned(facts.statedSlices))
            for (unsigned long i = 0; i < slices->card(); ++i)
            {
                const std::vector<double> at = numbers(slices->getItem(i), DCM_ImagePositionPatient);
                if (at.size() < 3)
                {
                    facts.statedPositions.clear();
                    break;
                }
                facts.statedPositions.emplace_back(at[0], at[1], at[2]);
            }
    }

    DICOMMosaic mosaic;
    const std::string refusal = DICOMMosaicLayout(facts, mosaic);
    if (!refusal.empty())
        return refusal;
    info.m_ivSize = glm::ivec3(mosaic.tileColumns, mosaic.tileRows, mosaic.slices);
    info.m_fvSliceNormal = mosaic.normal;
    info.m_framePositions = mosaic.positions;
    if (!mosaic.positions.empty())
    {
        info.m_fvPatientPosition = mosaic.positions.front();
        info.m_hasPatientPosition = true;
        info.m_positionPrecision = glm::vec3(0);
    }
    if (mosaic.spacing > 0)
        info.m_spacingBetweenSlices = mosaic.spacing;
    info.m_mosaic = std::move(mosaic);
    return std::string();
}

SampleSource SourceOf(const DICOMFileInfo& info)
{
    if (!info.m_bIsJPEGEncoded)
        return SampleSource::Uncompressed;
    return info.m_isJ2K ? SampleSource::Jpeg2000 : SampleSource::Decoded;
}

// What the samples of an interpretation need, as they come from the source; `inverse`: the file's
// Presentation LUT Shape is INVERSE, which turns MONOCHROME2 round (MONOCHROME1 is turned round
// once whatever it says).
Colours ColoursOf(const std::string& interpretation, SampleSource source, bool inverse)
{
    if (interpretation == "MONOCHROME1" || (inverse && (interpretation.empty() || interpretation == "MONOCHROME2")))
        return Colours::Inverted;
    if (interpretation.empty() || interpretation == "MONOCHROME2" || interpretation == "RGB")
        return Colours::AsStored;
    if (interpretation == "PALETTE COLOR")
        return Colours::Palette;
    if (interpretation == "YBR_FULL")
        return Colours::YbrFull;
    // Decoders give every pixel its own chrominance.
    if (interpretation == "YBR_FULL_422")
        return source == SampleSource::Uncompressed ? Colours::YbrFull422 : Colours::YbrFull;
    // The JPEG 2000 decoder undoes the irreversible and reversible component transforms.
    if ((interpretation == "YBR_ICT" || interpretation == "YBR_RCT") && source == SampleSource::Jpeg2000)
        return Colours::AsStored;
    return Colours::Refused;
}

std::string InterpretationNotRead(const std::string& interpretation)
{
    return "the Photometric Interpretation " + interpretation +
           " is not read (MONOCHROME1, MONOCHROME2, RGB, YBR_FULL, YBR_FULL_422 and PALETTE COLOR are, YBR_ICT "
           "and YBR_RCT in JPEG 2000)";
}

// The samples per pixel the colours need (0: any).
int ComponentsOf(Colours colours)
{
    if (colours == Colours::Inverted || colours == Colours::Palette)
        return 1;
    if (colours == Colours::YbrFull || colours == Colours::YbrFull422)
        return 3;
    return 0;
}

// Why the palette's lookup tables cannot be applied; empty when they can.
std::string PaletteRefusal(const DICOMFileInfo& info)
{
    static const char* const names[3] = {"red", "green", "blue"};
    char text[200];
    for (int c = 0; c < 3; ++c)
    {
        const DICOMPaletteTable& table = info.m_palette[c];
        if (table.segmented && table.data.length == 0)
        {
            std::snprintf(text, sizeof(text),
                          "PALETTE COLOR whose %s table is Segmented Palette Color Lookup Table Data (0028,%04X) of "
                          "%llu bytes: segmented tables are not read, whole ones are",
                          names[c], 0x1221 + c, static_cast<unsigned long long>(table.segmentedLength));
            return text;
        }
        const bool described = table.bits != 0;
        if (!described || table.data.length == 0)
            return std::string("PALETTE COLOR without the ") + names[c] + " Palette Color Lookup Table " +
                   (described                ? "Data"
                    : table.data.length != 0 ? "Descriptor"
                                             : "Descriptor and Data");
        if (table.bits != 8 && table.bits != 16)
        {
            std::snprintf(text, sizeof(text), "PALETTE COLOR with %d bits per %s lookup table entry (8 or 16 are read)",
                          table.bits, names[c]);
            return text;
        }
        if (table.bits != info.m_palette[0].bits)
            return "PALETTE COLOR whose lookup tables differ in their bits per entry";
        const uint64_t needed = uint64_t(table.entries) * uint64_t(table.bits / 8);
        if (table.data.length < needed)
        {
            std::snprintf(text, sizeof(text),
                          "PALETTE COLOR whose %s lookup table holds %llu bytes for %d entries of %d bits", names[c],
                          static_cast<unsigned long long>(table.data.length), table.entries, table.bits);
            return text;
        }
    }
    return std::string();
}

// Why the reader cannot give the file's interpretation its colours; empty when it can. DCMTK's
// decoders may turn the interpretation into another (YCbCr into RGB): theirs is checked when
// they have decoded.
std::string PhotometricRefusal(const DICOMFileInfo& info)
{
    const SampleSource source = SourceOf(info);
    const Colours colours = ColoursOf(info.m_photometric, source, DICOMShowsInverted(info));
    if (colours == Colours::Refused)
        return source == SampleSource::Decoded ? std::string() : InterpretationNotRead(info.m_photometric);
    const int components = ComponentsOf(colours);
    if (components != 0 && info.m_iComponentCount != components)
        return info.m_photometric + " with " + std::to_string(info.m_iComponentCount) + " samples per pixel (" +
               std::to_string(components) + " expected)";
    if (colours == Colours::YbrFull422 && (int64_t(info.m_ivSize.x) * info.m_ivSize.y) % 2 != 0)
        return "YBR_FULL_422 with an odd number of pixels in a frame";
    if (colours == Colours::Palette)
        return PaletteRefusal(info);
    return std::string();
}

// Whether the reader can turn the file's samples into planes; the reason when not.
std::string CheckDecodable(const DICOMFileInfo& info)
{
    char text[160];
    if (info.m_iComponentCount != 1 && info.m_iComponentCount != 3)
        std::snprintf(text, sizeof(text), "%d samples per pixel (1 or 3 are read)", info.m_iComponentCount);
    else if (info.m_isFloat)
        return std::string();
    else if (info.m_iAllocated != 8 && info.m_iAllocated != 16)
        std::snprintf(text, sizeof(text), "%d bits allocated (8 or 16 are read)", info.m_iAllocated);
    else if (info.m_iStored > info.m_iAllocated)
        std::snprintf(text, sizeof(text), "%d bits stored in %d allocated", info.m_iStored, info.m_iAllocated);
    else
        return PhotometricRefusal(info);
    return text;
}

// The decoders are registered at most once at a time; the engine registers them at start-up
// and removes them at release, and the first decode through DCMTK of a process that never
// started the engine registers them.
std::mutex g_codecMutex;
bool g_codecsRegistered = false;

void SwapBytes(std::vector<uint8_t>& bytes, int width)
{
    if (width == 2)
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    else if (width == 4)
        for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        {
            std::swap(bytes[i], bytes[i + 3]);
            std::swap(bytes[i + 1], bytes[i + 2]);
        }
}

struct PlaneError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// DCMTK keeps the first of the elements a damaged file repeats, where the parser keeps the last:
// its decoders size the image by their own reading, which the parser's checks of the header
// against the file's bytes do not bound. A file that the two read as images of other sizes is
// refused before any decoder allocates one.
void CheckDcmtkSizes(DcmItem& dataset, const DICOMFileInfo& info)
{
    Uint16 rows = 0, columns = 0, samples = 1, allocated = 0;
    Sint32 frames = 1;
    dataset.findAndGetUint16(DCM_Rows, rows);
    dataset.findAndGetUint16(DCM_Columns, columns);
    dataset.findAndGetUint16(DCM_SamplesPerPixel, samples);
    dataset.findAndGetUint16(DCM_BitsAllocated, allocated);
    if (dataset.findAndGetSint32(DCM_NumberOfFrames, frames).bad())
        frames = 1;
    if (columns == info.m_ivSize.x && rows == info.m_ivSize.y && frames == info.m_ivSize.z &&
        samples == info.m_iComponentCount && allocated == info.m_iAllocated)
        return;
    throw PlaneError("DCMTK's decoders read its header as " + std::to_string(frames) + " frame(s) of " +
                     std::to_string(columns) + " x " + std::to_string(rows) + " of " + std::to_string(samples) +
                     " sample(s) of " + std::to_string(allocated) + " bits, where it gives " +
                     std::to_string(info.m_ivSize.z) + " of " + std::to_string(info.m_ivSize.x) + " x " +
                     std::to_string(info.m_ivSize.y) + " of " + std::to_string(info.m_iComponentCount) + " of " +
                     std::to_string(info.m_iAllocated) + " as well (an element repeated)");
}

// The bytes of one frame of encapsulated pixel data: its own fragment(s).
std::vector<uint8_t> ReadFrameFragments(const DICOMFileInfo& info, int frame)
{
    const int frames = info.m_ivSize.z;
    const std::vector<DICOMFragment>& fragments = info.m_fragments;
    size_t begin = 0, end = 0;
    if (frames == 1)
    {
        begin = 0;
        end = fragments.size();
    }
    else if (info.m_frameOffsets.size() == size_t(frames))
    {
        // Offsets count from the first fragment's item header (8 bytes before its bytes).
        const uint64_t base = fragments.front().offset - 8;
        const uint64_t from = base + info.m_frameOffsets[size_t(frame)];
        const uint64_t to = frame + 1 < frames ? base + info.m_frameOffsets[size_t(frame) + 1] : UINT64_MAX;
        // The fragments lie in file order: the frame's are found by halving, not by a walk over
        // all of them (a slide's file holds a fragment for each of its thousands of tiles).
        const auto itemBefore = [](const DICOMFragment& fragment, uint64_t item) { return fragment.offset - 8 < item; };
        begin = size_t(std::lower_bound(fragments.begin(), fragments.end(), from, itemBefore) - fragments.begin());
        end = size_t(std::lower_bound(fragments.begin(), fragments.end(), to, itemBefore) - fragments.begin());
        if (begin >= end)
            throw PlaneError("the basic offset table points to no fragment for frame " + std::to_string(frame));
    }
    else if (fragments.size() == size_t(frames))
    {
        begin = size_t(frame);
        end = begin + 1;
    }
    else
    {
        throw PlaneError(std::to_string(fragments.size()) + " fragments for " + std::to_string(frames) +
                         " frames and no offset table to tell them apart");
    }
    uint64_t total = 0;
    for (size_t i = begin; i < end; ++i)
        total += fragments[i].length;
    std::vector<uint8_t> bytes(total);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(info.m_strFileName.c_str(), "rb"), std::fclose);
    uint64_t at = 0;
    for (size_t i = begin; i < end; ++i)
    {
        const uint64_t length = fragments[i].length;
        if (!file || fseeko(file.get(), static_cast<off_t>(fragments[i].offset), SEEK_SET) != 0 ||
            (length != 0 && std::fread(bytes.data() + at, 1, length, file.get()) != length))
            throw PlaneError("cannot read the fragments of frame " + std::to_string(frame));
        at += length;
    }
    return bytes;
}

// The markers of a JPEG stream up to its frame header, walked the way a decoder looks for the
// sample precision before decoding: fill bytes one at a time, stand-alone markers two bytes,
// segments by their length. A TEM marker (FF01) on that walk is a point such a scan never gets
// past (it decodes nothing, so the scan stands still): the reason, with its byte. Empty when
// the walk reaches a frame header (its byte in *frameHeader; JPEG-LS's FFF7 counts), or stops
// at bytes that are no marker (the decoder reports those itself). An end of image (EOI) before
// any frame header is where the stream ends without coding an image: its byte in *imageEnd.
std::string JpegMarkerTrap(const uint8_t* data, size_t size, size_t* frameHeader, size_t* imageEnd)
{
    size_t at = 0;
    while (at + 1 < size)
    {
        if (data[at] != 0xFF)
            return std::string();
        const uint8_t code = data[at + 1];
        const bool frameHeaderHere =
            (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) || code == 0xF7;
        if (frameHeaderHere)
        {
            *frameHeader = at;
            return std::string();
        }
        if (code == 0x01)
            return "a TEM marker (FF01) at byte " + std::to_string(at) +
                   " before the frame header, which the JPEG decoder cannot get past";
        if (code == 0xD9 && at > 0)
        {
            *imageEnd = at;
            return std::string();
        }
        if (code == 0xFF)
            at += 1;
        else if ((code >= 0x02 && code <= 0xBF) || (code >= 0xD0 && code <= 0xD9))
            at += 2;
        else if (code == 0x00 || at + 4 > size)
            return std::string();
        else
            at += 2 + ((size_t(data[at + 2]) << 8) | data[at + 3]);
    }
    return std::string();
}

// The fewest bits a JPEG coding of a frame of that size takes, by the frame header's marker:
// the DCT processes (Huffman coded, as DICOM's are) code every 8 x 8 block with one bit or more
// (its DC difference), the lossless process every sample, JPEG-LS a run of at most 2^15 pixels
// with one bit.
uint64_t LeastJpegBits(uint8_t code, uint64_t width, uint64_t height, uint64_t components)
{
    if (code == 0xC3 || code == 0xC7 || code == 0xCB || code == 0xCF)
        return width * height * components;
    if (code == 0xF7)
        return (width * height + 32767) / 32768;
    return ((width + 7) / 8) * ((height + 7) / 8);
}

// Refuses one JPEG stream (a fragment that may start a frame, its first byte a marker's, or a
// frame's fragments together) that would stall the decoder or whose frame header codes another
// image than the header's Columns, Rows and Samples per Pixel, naming the frame (`frame`, "frame
// 2 of 9"). The trap only where `walkTrap` (JPEG-LS's decoder does not walk so). Returns the
// frame header's marker code, 0 where the stream does not start one here.
uint8_t CheckJpegStream(const std::vector<uint8_t>& bytes, const DICOMFileInfo& info, const std::string& frame,
                        bool walkTrap)
{
    if (bytes.size() < 5 || bytes[0] != 0xFF)
        return 0;
    size_t header = SIZE_MAX;
    size_t imageEnd = SIZE_MAX;
    const std::string trap = JpegMarkerTrap(bytes.data(), bytes.size(), &header, &imageEnd);
    if (!trap.empty() && walkTrap)
        throw PlaneError("the JPEG data of " + frame + " hold " + trap);
    // A stream that starts here and ends before any frame header codes no image: the
    // decoders pass such data by as of a syntax they do not take, which would hide why.
    if (bytes[1] == 0xD8 && imageEnd != SIZE_MAX)
        throw PlaneError("the JPEG data of " + frame + " end (EOI at byte " + std::to_string(imageEnd) +
                         ") before any frame header: they code no image");
    // A frame header of a stream that starts here (SOI): P, Y, X, Nf after its length.
    if (header == SIZE_MAX || bytes[1] != 0xD8 || header + 10 > bytes.size())
        return 0;
    const int height = bytes[header + 5] << 8 | bytes[header + 6];
    const int width = bytes[header + 7] << 8 | bytes[header + 8];
    const int components = bytes[header + 9];
    // A height of 0 is given later in the stream (a DNL marker).
    if ((height != 0 && height != info.m_ivSize.y) || width != info.m_ivSize.x || components != info.m_iComponentCount)
        throw PlaneError("the JPEG data of " + frame + " code " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels of " + std::to_string(components) +
                         " component(s), where the header gives " + std::to_string(info.m_ivSize.x) + " x " +
                         std::to_string(info.m_ivSize.y) + " of " + std::to_string(info.m_iComponentCount));
    return bytes[header + 1];
}

// Refuses JPEG data that cannot code `frames` frames of the header's size in `stored` bytes: the
// least a coding of that many takes, by the frame header's marker `coding`.
void CheckJpegLength(const DICOMFileInfo& info, uint8_t coding, uint64_t frames, uint64_t stored)
{
    if (coding == 0)
        return;
    const uint64_t least = frames * LeastJpegBits(coding, uint64_t(info.m_ivSize.x), uint64_t(info.m_ivSize.y),
                                                  uint64_t(std::max(info.m_iComponentCount, 1)));
    if (least / 8 > stored)
        throw PlaneError("its JPEG data hold " + std::to_string(stored) + " bytes, and " + std::to_string(frames) +
                         " frame(s) of " + std::to_string(info.m_ivSize.x) + " x " + std::to_string(info.m_ivSize.y) +
                         " take " + std::to_string(least / 8) +
                         " at the least: the file is cut short or its header is wrong");
}

// Refuses a file with JPEG pixel data that would stall the decoder or whose header sizes an
// image its JPEG data do not hold, naming the frame, before the decoder allocates the image
// (the whole file, every frame, at once): every fragment that may start a frame (its first byte
// a marker's) is walked as the decoder walks it (see CheckJpegStream), and the fragments must
// hold at least the bits the frames take at the least.
void CheckJpegFrames(const DICOMFileInfo& info, bool walkTrap)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(info.m_strFileName.c_str(), "rb"), std::fclose);
    if (!file)
        throw PlaneError("cannot open the file");
    const std::vector<DICOMFragment>& fragments = info.m_fragments;
    const int frames = info.m_ivSize.z;
    // The frame the fragment belongs to, where the file tells it.
    const auto frameOf = [&](size_t i)
    {
        long frame = -1;
        if (frames == 1)
            frame = 0;
        else if (info.m_frameOffsets.size() == size_t(frames))
        {
            const uint64_t item = fragments[i].offset - 8 - (fragments.front().offset - 8);
            frame = 0;
            while (frame + 1 < frames && info.m_frameOffsets[size_t(frame) + 1] <= item)
                ++frame;
        }
        else if (fragments.size() == size_t(frames))
            frame = long(i);
        return frame >= 0 ? "frame " + std::to_string(frame + 1) + " of " + std::to_string(frames)
                          : "fragment " + std::to_string(i + 1);
    };
    std::vector<uint8_t> bytes;
    uint64_t stored = 0;
    uint8_t coding = 0;
    for (size_t i = 0; i < fragments.size(); ++i)
    {
        stored += fragments[i].length;
        uint8_t first = 0;
        if (fragments[i].length < 5 || fseeko(file.get(), static_cast<off_t>(fragments[i].offset), SEEK_SET) != 0 ||
            std::fread(&first, 1, 1, file.get()) != 1 || first != 0xFF)
            continue;
        bytes.resize(fragments[i].length);
        if (fseeko(file.get(), static_cast<off_t>(fragments[i].offset), SEEK_SET) != 0 ||
            std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
            throw PlaneError("cannot read the fragments of the pixel data");
        if (const uint8_t code = CheckJpegStream(bytes, info, frameOf(i), walkTrap); code != 0)
            coding = code;
    }
    CheckJpegLength(info, coding, uint64_t(frames), stored);
}

// Refuses RLE data too short for the image the header sizes, before the decoder allocates it:
// a run of RLE Lossless packs at most 128 bytes into 2, so the fragments hold at least 1/64 of
// the samples' bytes.
void CheckRleSize(const DICOMFileInfo& info)
{
    uint64_t stored = 0;
    for (const DICOMFragment& fragment : info.m_fragments)
        stored += fragment.length;
    if (info.m_iDataSize / 64 > stored)
        throw PlaneError("its RLE data hold " + std::to_string(stored) + " bytes, and " +
                         std::to_string(info.m_ivSize.z) + " frame(s) of " + std::to_string(info.m_ivSize.x) + " x " +
                         std::to_string(info.m_ivSize.y) + " take " + std::to_string(info.m_iDataSize / 64) +
                         " at the least: the file is cut short or its header is wrong");
}

// Whether a JPEG 2000 code stream codes signed samples (bit 7 of its first component's Ssiz in
// the SIZ segment that must follow SOC); none when the stream does not start that way.
std::optional<bool> CodeStreamSigned(const std::vector<uint8_t>& stream)
{
    // SOC, the SIZ marker, Lsiz, Rsiz, eight 32-bit sizes and offsets, Csiz: Ssiz at byte 42.
    if (stream.size() < 43 || stream[0] != 0xFF || stream[1] != 0x4F || stream[2] != 0xFF || stream[3] != 0x51)
        return std::nullopt;
    return (stream[42] & 0x80) != 0;
}

// Whether a JPEG 2000 code stream's components went through its multiple component transform
// (the MCT byte of the COD segment in its main header), which the decoder undoes into RGB; none
// when the stream shows no COD before its first tile (or is the JP2 file format).
std::optional<bool> CodeStreamTransformed(const std::vector<uint8_t>& stream)
{
    if (stream.size() < 4 || stream[0] != 0xFF || stream[1] != 0x4F)
        return std::nullopt;
    // Each marker segment after SOC: its marker, its length (counting itself), its parameters.
    for (size_t at = 2; at + 4 <= stream.size() && stream[at] == 0xFF;
         at += 2 + (size_t(stream[at + 2]) << 8 | stream[at + 3]))
    {
        const uint8_t code = stream[at + 1];
        if (code == 0x90 || code == 0x93) // SOT, SOD: the tiles begin
            break;
        // COD: Lcod, Scod, then the progression order, the layers (2 bytes) and MCT.
        if (code == 0x52)
            return at + 8 < stream.size() ? std::optional<bool>(stream[at + 8] != 0) : std::nullopt;
    }
    return std::nullopt;
}

// Refuses a JPEG 2000 code stream whose SIZ segment codes another image than the header's
// Columns, Rows and Samples per Pixel, naming both, before the decoder allocates the image the
// code stream sizes. A stream that does not start with SOC and SIZ (the JP2 file format) is the
// decoder's to judge.
void CheckCodeStreamSize(const std::vector<uint8_t>& stream, const DICOMFileInfo& info, int frame)
{
    if (stream.size() < 42 || stream[0] != 0xFF || stream[1] != 0x4F || stream[2] != 0xFF || stream[3] != 0x51)
        return;
    const auto u32 = [&](size_t at)
    {
        return uint32_t(stream[at]) << 24 | uint32_t(stream[at + 1]) << 16 | uint32_t(stream[at + 2]) << 8 |
               stream[at + 3];
    };
    // Lsiz, Rsiz, then Xsiz, Ysiz, XOsiz, YOsiz, four tile sizes, Csiz.
    const uint64_t width = u32(8) >= u32(16) ? u32(8) - u32(16) : 0;
    const uint64_t height = u32(12) >= u32(20) ? u32(12) - u32(20) : 0;
    const int components = stream[40] << 8 | stream[41];
    if (width != uint64_t(info.m_ivSize.x) || height != uint64_t(info.m_ivSize.y) ||
        components != info.m_iComponentCount)
        throw PlaneError("the JPEG 2000 code stream of frame " + std::to_string(frame + 1) + " codes " +
                         std::to_string(width) + " x " + std::to_string(height) + " pixels of " +
                         std::to_string(components) + " component(s), where the header gives " +
                         std::to_string(info.m_ivSize.x) + " x " + std::to_string(info.m_ivSize.y) + " of " +
                         std::to_string(info.m_iComponentCount));
}

// Sample `index` of a buffer of 1- or 2-byte samples (native byte order), read with its sign or
// without.
int SampleAt(const std::vector<uint8_t>& bytes, size_t index, int width, bool isSigned)
{
    if (width == 1)
        return isSigned ? int(int8_t(bytes[index])) : int(bytes[index]);
    uint16_t value;
    std::memcpy(&value, &bytes[index * 2], 2);
    return isSigned ? int(int16_t(value)) : int(value);
}

// Stores the low 8 or 16 bits of value (two's complement for negative ones).
void SetSample(std::vector<uint8_t>& bytes, size_t index, int width, int value)
{
    if (width == 1)
    {
        bytes[index] = static_cast<uint8_t>(value);
        return;
    }
    const uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(&bytes[index * 2], &v, 2);
}

void RequireBytes(const std::vector<uint8_t>& bytes, size_t samples, int width)
{
    if (bytes.size() < samples * size_t(width))
        throw PlaneError("the plane holds fewer bytes than its samples need");
}

// Unsigned samples of `bits` bits in `width` bytes read as signed ones of that many bits: the
// top bit is the sign, carried into the bits above it.
void SignExtend(std::vector<uint8_t>& bytes, int width, int bits)
{
    const int sign = 1 << (bits - 1);
    for (size_t i = 0; i < bytes.size() / size_t(width); ++i)
    {
        const int value = SampleAt(bytes, i, width, false) & ((sign << 1) - 1);
        SetSample(bytes, i, width, (value ^ sign) - sign);
    }
}

// One-byte samples as two-byte ones of the same values.
std::vector<uint8_t> WidenSamples(const std::vector<uint8_t>& bytes, bool isSigned)
{
    std::vector<uint8_t> wide(bytes.size() * 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        SetSample(wide, i, 2, SampleAt(bytes, i, 1, isSigned));
    return wide;
}

// MONOCHROME1 turned the other way round: the ends of the range of `bits` bits trade places,
// v' = 2^bits - 1 - v for unsigned samples and -1 - v for signed ones, values outside the range
// saturating first.
void InvertSamples(std::vector<uint8_t>& bytes, size_t samples, int width, int bits, bool isSigned)
{
    RequireBytes(bytes, samples, width);
    const int low = isSigned ? -(1 << (bits - 1)) : 0;
    const int high = isSigned ? (1 << (bits - 1)) - 1 : (1 << bits) - 1;
    for (size_t i = 0; i < samples; ++i)
        SetSample(bytes, i, width, low + high - std::clamp(SampleAt(bytes, i, width, isSigned), low, high));
}

// YBR_FULL_422 (Y1 Y2 Cb Cr for every two pixels) as YBR_FULL: each pixel of the pair takes the
// pair's chrominance.
std::vector<uint8_t> ExpandYbr422(const std::vector<uint8_t>& bytes, size_t pixels, int width)
{
    RequireBytes(bytes, pixels * 2, width);
    std::vector<uint8_t> out(pixels * 3 * size_t(width));
    const size_t w = size_t(width);
    for (size_t pair = 0; pair < pixels / 2; ++pair)
    {
        const uint8_t* in = &bytes[pair * 4 * w];
        uint8_t* first = &out[pair * 6 * w];
        std::memcpy(first, in, w);             // Y1
        std::memcpy(first + 3 * w, in + w, w); // Y2
        std::memcpy(first + w, in + 2 * w, w); // Cb
        std::memcpy(first + 4 * w, in + 2 * w, w);
        std::memcpy(first + 2 * w, in + 3 * w, w); // Cr
        std::memcpy(first + 5 * w, in + 3 * w, w);
    }
    return out;
}

// YBR_FULL into RGB, interleaved: R = Y + 1.402 Cr', G = Y - 0.3441 Cb' - 0.7141 Cr',
// B = Y + 1.772 Cb' with Cb', Cr' the chrominance less the middle of the range of `bits` bits,
// rounded half up and saturating. Single-precision sums in this order give pydicom's
// convert_color_space to the last value.
std::vector<uint8_t> YbrToRgb(const std::vector<uint8_t>& bytes, size_t pixels, int width, bool planar, int bits)
{
    RequireBytes(bytes, pixels * 3, width);
    const float kGreenFromBlue = static_cast<float>(-0.114 * 1.772 / 0.587);
    const float kGreenFromRed = static_cast<float>(-0.299 * 1.402 / 0.587);
    const float middle = float(1 << (bits - 1));
    const float top = float((1 << bits) - 1);
    auto rounded = [&](float value) { return static_cast<int>(std::clamp(std::floor(value + 0.5f), 0.0f, top)); };
    std::vector<uint8_t> out(pixels * 3 * size_t(width));
    for (size_t p = 0; p < pixels; ++p)
    {
        auto at = [&](size_t c) { return float(SampleAt(bytes, planar ? c * pixels + p : p * 3 + c, width, false)); };
        const float y = at(0);
        const float cb = at(1) - middle;
        const float cr = at(2) - middle;
        SetSample(out, p * 3, width, rounded(y + cr * 1.402f));
        SetSample(out, p * 3 + 1, width, rounded(y + cb * kGreenFromBlue + cr * kGreenFromRed));
        SetSample(out, p * 3 + 2, width, rounded(y + cb * 1.772f));
    }
    return out;
}

// The entries of one palette table, as values of its bits. 8-bit entries come two to a word
// (the first in the low byte), or in some files one to a word.
std::vector<uint16_t> ReadPaletteTable(const DICOMFileInfo& info, int colour)
{
    const DICOMPaletteTable& table = info.m_palette[colour];
    const size_t entries = size_t(table.entries);
    const bool words = table.bits == 16 || table.data.length >= 2 * uint64_t(entries);
    std::vector<uint8_t> bytes(std::min<uint64_t>(words ? 2 * entries : entries + entries % 2, table.data.length));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(info.m_strFileName.c_str(), "rb"), std::fclose);
    if (!file || fseeko(file.get(), static_cast<off_t>(table.data.offset), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
        bytes.size() < (words ? 2 * entries : entries))
        throw PlaneError("cannot read the palette's lookup tables");
    if (info.m_bIsBigEndian)
        SwapBytes(bytes, 2);
    std::vector<uint16_t> values(entries);
    for (size_t i = 0; i < entries; ++i)
        values[i] = words ? static_cast<uint16_t>(SampleAt(bytes, i, 2, false)) : bytes[i];
    if (table.bits == 8)
        for (uint16_t& value : values)
            value = std::min<uint16_t>(value, 255);
    return values;
}

// PALETTE COLOR indices into interleaved RGB of the tables' bits: values below the first mapped
// one take the first entry, values past the last entry the last.
std::vector<uint8_t> ApplyPalette(const std::vector<uint8_t>& bytes, size_t pixels, int width, bool isSigned,
                                  const DICOMFileInfo& info)
{
    RequireBytes(bytes, pixels, width);
    const int outWidth = info.m_palette[0].bits / 8;
    std::vector<uint8_t> out(pixels * 3 * size_t(outWidth));
    for (int c = 0; c < 3; ++c)
    {
        const DICOMPaletteTable& table = info.m_palette[c];
        const std::vector<uint16_t> entries = ReadPaletteTable(info, c);
        for (size_t p = 0; p < pixels; ++p)
        {
            const int index = std::clamp(SampleAt(bytes, p, width, isSigned) - table.firstMapped, 0, table.entries - 1);
            SetSample(out, p * 3 + size_t(c), outWidth, entries[size_t(index)]);
        }
    }
    return out;
}

} // namespace

// --- DICOMFileInfo -------------------------------------------------------------------------

DICOMProbe::DICOMProbe()
{
    ++t_probes;
}

DICOMProbe::~DICOMProbe()
{
    --t_probes;
}

DICOMFileInfo::DICOMFileInfo()
{
    m_fvPatientPosition = glm::vec3(0);
    m_ivSize = glm::ivec3(0);
    m_fvfAspect = glm::vec3(0);
}

DICOMFileInfo::DICOMFileInfo(const std::string& path) : m_strFileName(path) {}

bool DICOMFileInfo::GetData(uint8_t* buffer, uint64_t size, uint64_t offset) const
{
    std::FILE* file = std::fopen(m_strFileName.c_str(), "rb");
    if (file == nullptr)
        return false;
    const uint64_t start = m_iOffsetToData + offset;
    const bool ok = start >= offset && fseeko(file, static_cast<off_t>(start), SEEK_SET) == 0 &&
                    (size == 0 || std::fread(buffer, 1, size, file) == size);
    std::fclose(file);
    return ok;
}

bool DICOMFileInfo::GetData(std::vector<uint8_t>& buffer) const
{
    std::error_code error;
    const uint64_t fileSize = fs::file_size(m_strFileName, error);
    if (error || m_iOffsetToData > fileSize || m_iDataSize > fileSize - m_iOffsetToData)
        return false;
    buffer.resize(m_iDataSize);
    return GetData(buffer.data(), m_iDataSize, 0);
}

bool DICOMFileInfo::GetJ2kData(std::vector<uint8_t>& buffer) const
{
    std::error_code error;
    const uint64_t fileSize = fs::file_size(m_strFileName, error);
    if (error || m_iOffsetToData > fileSize)
        return false;
    buffer.resize(fileSize - m_iOffsetToData);
    return GetData(buffer.data(), buffer.size(), 0);
}

void DICOMFileInfo::SetOffsetToData(uint64_t offset)
{
    m_iOffsetToData = offset;
    m_iDataSize = static_cast<uint64_t>(std::max(m_iAllocated, 0) / 8) * std::max(m_ivSize.x, 0) *
                  std::max(StoredSamplesPerPixel(*this), 0) * std::max(m_ivSize.z, 0) * std::max(m_ivSize.y, 0);
}

bool DICOMMayBeFile(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension.empty() || extension == ".dcm")
        return true;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    uint8_t head[132];
    if (!file || std::fread(head, 1, sizeof(head), file.get()) != sizeof(head))
        return false;
    if (std::memcmp(head + 128, "DICM", 4) == 0)
        return true;
    // A data set without preamble, as the parser reads one (see ParseFile).
    const uint16_t group = uint16_t(head[0] | head[1] << 8);
    return group == 0x0008 || (group == 0x0800 && IsKnownType(head + 4));
}

bool DICOMSameStack(const DICOMFileInfo& a, const DICOMFileInfo& b)
{
    // cos(0.5 degree) = 0.99996: rounding in the headers' direction cosines stays below it.
    return a.m_strSeriesUID == b.m_strSeriesUID &&
           glm::dot(a.m_fvSliceNormal, b.m_fvSliceNormal) > 0.99996f;
}

void DICOMRefusals::Add(const std::string& path, const std::string& reason)
{
    const std::string name = fs::path(path).filename().string();
    if (std::none_of(m_refused.begin(), m_refused.end(), [&](const auto& known) { return known.first == name; }))
        m_refused.emplace_back(name, reason);
}

void DICOMRefusals::Add(const DICOMRefusals& other)
{
    for (const auto& [name, reason] : other.m_refused)
        Add(name, reason);
}

std::vector<std::pair<std::string, std::vector<std::string>>>
GroupByReason(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> reasons; // reason, names
    for (const auto& file : files)
    {
        // Named, not bound: a lambda cannot capture a structured binding in clang 14, which
        // compiles this reader for the fuzz programs.
        const std::string& name = file.first;
        const std::string& reason = file.second;
        auto it = std::find_if(reasons.begin(), reasons.end(), [&](const auto& known) { return known.first == reason; });
        if (it == reasons.end())
            reasons.emplace_back(reason, std::vector<std::string>{name});
        else
            it->second.push_back(name);
    }
    return reasons;
}

std::string DICOMRefusals::Text(size_t files) const
{
    if (files == 1 && m_refused.size() == 1)
        return m_refused.front().second;
    // The reasons in the order of their first file, each with the files it refused (of more than
    // four the first three and how many more): one line, however many files a series holds.
    const auto reasons = GroupByReason(m_refused);
    std::string text = "none of its " + std::to_string(files) + " file(s) holds a readable image (";
    for (size_t i = 0; i < reasons.size(); ++i)
    {
        const std::vector<std::string>& names = reasons[i].second;
        const std::string list = SB::FewOf(names, names.size(), names.size() > 4 ? 3 : names.size());
        text += (i == 0 ? "" : "; ") + list + ": " + reasons[i].first;
    }
    return text + ")";
}

const char* DICOMAcquisitionKeyName(int key)
{
    static const char* const names[kDICOMAcquisitionKeys] = {"Acquisition Number", "Echo Number", "Diffusion b-value",
                                                             "Temporal Position Identifier",
                                                             "Diffusion Gradient Orientation"};
    return key >= 0 && key < kDICOMAcquisitionKeys ? names[key] : "";
}

const char* DICOMFrameKeyName(int key)
{
    static const char* const names[kDICOMFrameKeys] = {"Frame Acquisition Number",
                                                       "Effective Echo Time",
                                                       "Diffusion b-value",
                                                       "Temporal Position Index",
                                                       "Stack ID",
                                                       "Frame Type",
                                                       "Diffusion Gradient Orientation"};
    return key >= 0 && key < kDICOMFrameKeys ? names[key] : "";
}

bool DICOMShowsInverted(const DICOMFileInfo& info)
{
    return info.m_photometric == "MONOCHROME1" ||
           ((info.m_photometric.empty() || info.m_photometric == "MONOCHROME2") &&
            info.m_presentationShape == "INVERSE");
}

// --- DICOMReader ---------------------------------------------------------------------------

DICOMReader::DICOMReader() = default;

DICOMReader::~DICOMReader()
{
    Cleanup();
}

void DICOMReader::Cleanup()
{
    delete[] m_description.m_pData;
    m_description.m_pData = nullptr;
}

void DICOMReader::RegisterDecoderCodecs()
{
    std::lock_guard<std::mutex> lock(g_codecMutex);
    if (g_codecsRegistered)
        return;
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
    g_codecsRegistered = true;
}

void DICOMReader::CleanupDecoderCodecs()
{
    std::lock_guard<std::mutex> lock(g_codecMutex);
    if (!g_codecsRegistered)
        return;
    DJDecoderRegistration::cleanup();
    DJLSDecoderRegistration::cleanup();
    DcmRLEDecoderRegistration::cleanup();
    g_codecsRegistered = false;
}

bool DICOMReader::GetDICOMFileInfo(const std::string& path, DICOMFileInfo& info)
{
    std::string error;
    return GetDICOMFileInfo(path, info, error);
}

bool DICOMReader::GetDICOMFileInfo(const std::string& path, DICOMFileInfo& info, std::string& error)
{
    info = DICOMFileInfo(path);
    glm::vec3 voxelSize;
    {
        std::lock_guard<std::mutex> lock(m_geometryMutex);
        voxelSize = m_voxelSize;
    }
    bool spacingSeen = false;
    bool functionalGroups = false;
    try
    {
        ParseFile(path, info, voxelSize, spacingSeen, functionalGroups);
    }
    catch (const ParseError& failure)
    {
        error = failure.what();
        return false;
    }
    if (info.m_slide.slide)
    {
        error = ReadSlideFacts(path, info);
        if (!error.empty())
            return false;
    }
    else if (functionalGroups)
    {
        const std::string failure = ReadFunctionalGroups(path, info, voxelSize, spacingSeen);
        if (!failure.empty())
            WarnOnce(path, failure + "; its spacing and positions are those outside them");
    }
    PlaceFramesByGridOffsets(path, info);
    if (!DICOMMosaicKind(info.m_imageType).empty())
    {
        error = ReadMosaic(path, info);
        if (!error.empty())
            return false;
    }
    if (spacingSeen)
    {
        std::lock_guard<std::mutex> lock(m_geometryMutex);
        m_voxelSize = voxelSize;
        m_spacingSeen = true;
    }
    error.clear();
    return true;
}

void DICOMReader::OpenFiles(const std::vector<std::string>& paths)
{
    std::lock_guard<std::mutex> readLock(m_mutex);
    Cleanup();
    m_description = Description();
    m_files.clear();
    m_infos.clear();
    m_planes.clear();
    m_volumes = 1;
    m_seriesMinimumKnown = false;
    m_seriesMinimum = 0;
    m_rescaled = false;
    m_valueSlope = 1;
    m_valueIntercept = 0;
    m_decodedPath.clear();
    m_decoded.reset();
    m_slide.reset();
    {
        // The spacing is the files' own: none carries over from the series read before.
        std::lock_guard<std::mutex> lock(m_geometryMutex);
        m_voxelSize = glm::vec3(1);
        m_spacingSeen = false;
    }

    m_refusal.clear();
    m_refusals = DICOMRefusals();
    std::vector<DICOMFileInfo> infos;
    DICOMRefusals refusals;
    // Files left out are said once the series is known: each in a line of its own, unless no file
    // is left and the one error line names every file with its reason.
    std::vector<std::pair<std::string, std::string>> leftOut;
    const auto leaveOut = [&](const std::string& path, const std::string& reason)
    { leftOut.emplace_back(path, reason); };
    const auto sayLeftOut = [&]
    {
        for (const auto& file : leftOut)
            WarnOnce(file.first, "DICOM file " + file.first + " is left out of the series: " + file.second, true);
        leftOut.clear();
    };
    for (const std::string& path : paths)
    {
        DICOMFileInfo info;
        std::string error;
        if (!GetDICOMFileInfo(path, info, error))
        {
            leaveOut(path, error);
            continue;
        }
        const std::string reason = CheckDecodable(info);
        if (!reason.empty())
        {
            leaveOut(path, reason);
            continue;
        }
        infos.push_back(std::move(info));
    }
    // Files among which is a whole slide image are the slide's (see dicomslideplan.h), never a
    // series of planes.
    const bool slide =
        std::any_of(infos.begin(), infos.end(), [](const DICOMFileInfo& info) { return info.m_slide.slide; });
    DICOMSeriesPlan plan;
    DICOMSlidePlan slidePlan;
    if (slide)
    {
        std::vector<DICOMSlideFacts> facts;
        for (const DICOMFileInfo& info : infos)
            facts.push_back(info.m_slide);
        slidePlan = PlanDICOMSlide(facts);
        plan.leftOut = slidePlan.leftOut;
        plan.lines = slidePlan.lines;
        if (!slidePlan.refusal.empty())
        {
            plan.refusal = "its whole slide image cannot be read: " + slidePlan.refusal;
            for (const DICOMSlideLevel& level : slidePlan.levels)
                for (size_t i : level.files)
                    plan.refused.push_back(infos[i].m_strFileName);
        }
        else
            for (size_t i : slidePlan.files)
                plan.files.push_back(infos[i]);
    }
    else
        plan = PlanDICOMSeries(std::move(infos));
    // The files the plan leaves out join those the parser refused, in the order they were given.
    for (const auto& [path, reason] : plan.leftOut)
        leftOut.emplace_back(path, reason);
    std::map<std::string, size_t> order;
    for (size_t i = 0; i < paths.size(); ++i)
        order.emplace(paths[i], i);
    const auto givenAt = [&](const std::string& path)
    {
        const auto at = order.find(path);
        return at == order.end() ? paths.size() : at->second;
    };
    std::stable_sort(leftOut.begin(), leftOut.end(),
                     [&](const auto& a, const auto& b) { return givenAt(a.first) < givenAt(b.first); });
    for (const auto& [path, reason] : leftOut)
        refusals.Add(path, reason);
    for (const std::string& line : plan.lines)
        Print(LOG_WARNING, "%s", line.c_str());
    if (!plan.refusal.empty())
    {
        for (const std::string& path : plan.refused)
            refusals.Add(path, plan.refusal);
        m_refusal = plan.refusal;
    }
    for (const DICOMSeriesPlan::Plane& plane : plan.planes)
        m_planes.push_back({plane.file, plane.frame, plane.slope, plane.intercept});
    m_volumes = std::max(plan.volumes, 1);
    m_infos = std::move(plan.files);
    for (const DICOMFileInfo& info : m_infos)
        m_files.push_back(info.m_strFileName);
    m_planRescaled = plan.rescaled;
    m_planRescales = std::move(plan.rescales);
    m_planFloats = plan.floats;
    m_planInverted = plan.inverted;
    {
        std::lock_guard<std::mutex> lock(m_geometryMutex);
        m_sliceSpacing = plan.sliceSpacing;
    }
    if (m_infos.empty())
    {
        m_refusals = refusals;
        if (!m_refusal.empty())
            sayLeftOut();
        else
            m_refusal = paths.empty() ? "no DICOM files were given" : refusals.Text(paths.size());
        if (paths.size() == 1)
            Print(LOG_ERROR, "DICOM file %s holds no readable image: %s", paths.front().c_str(), m_refusal.c_str());
        else
            Print(LOG_ERROR, "The DICOM series of %zu file(s) holds no readable image: %s", paths.size(),
                  m_refusal.c_str());
        return;
    }
    sayLeftOut();
    // A slide's plan has said what its files do not give.
    if (!slide)
    {
        std::lock_guard<std::mutex> lock(m_geometryMutex);
        if (!m_spacingSeen)
            Print(LOG_WARNING, "%s",
                  VoxelSizeTakenLine(m_files.front(), "x and y", m_voxelSize.x, "the default", "mm").c_str());
        // Planes that nothing places along their normal (no positions, no Spacing Between
        // Slices) are as far apart as the Slice Thickness says, else 1 mm: neither is a spacing
        // the files give.
        if (m_sliceSpacing == 0 && m_planes.size() > 1)
        {
            const bool thick = m_infos.front().m_hasSliceThickness && m_infos.front().m_fvfAspect.z > 0;
            m_voxelSize.z = thick ? m_infos.front().m_fvfAspect.z : 1.0f;
            Print(LOG_WARNING, "%s",
                  VoxelSizeTakenLine(m_files.front(), "z", m_voxelSize.z, thick ? "its Slice Thickness" : "the default",
                                     "mm")
                      .c_str());
        }
    }
    // MONOCHROME1 shows its lowest value white, the other way round from every other plane the
    // engine stores, and so does MONOCHROME2 under an INVERSE Presentation LUT Shape: their planes
    // are stored inverted, and the log says so once for the series (a series of several rescales
    // says how its one map runs instead).
    const auto firstInverted = std::find_if(m_infos.begin(), m_infos.end(), DICOMShowsInverted);
    if (firstInverted != m_infos.end() && !m_planRescaled)
        Print(LOG_INFO,
              "DICOM file %s is %s (its lowest value shows white), as are %zu of the series' %zu file(s): their "
              "samples are stored inverted against the range of their stored bits, so that they show as the file "
              "means them",
              firstInverted->m_strFileName.c_str(),
              firstInverted->m_photometric == "MONOCHROME1" ? "MONOCHROME1"
                                                            : "MONOCHROME2 under the Presentation LUT Shape INVERSE",
              size_t(std::count_if(m_infos.begin(), m_infos.end(), DICOMShowsInverted)), m_infos.size());
    // The first plane gives the series' geometry and type.
    try
    {
        if (slide)
        {
            OpenSlide(std::move(slidePlan));
            return;
        }
        const RawPlane raw = ReadRaw(m_infos.front(), m_planes.front().frame);
        m_seriesMinimumKnown = false;
        Description description = Finish(raw);
        Cleanup();
        m_description = description;
        m_description.m_depth =
            int(std::count_if(m_planes.begin(), m_planes.end(), [](const Plane& plane) { return plane.file == 0; }));
        Cleanup();
        m_rescaled = FindValueMap();
    }
    catch (const std::exception& failure)
    {
        m_refusal = "DICOM file " + m_infos.front().m_strFileName + " cannot be decoded: " + failure.what();
        refusals.Add(m_infos.front().m_strFileName, std::string("it cannot be decoded: ") + failure.what());
        m_refusals = refusals;
        Print(LOG_ERROR, "%s", m_refusal.c_str());
        m_description = Description();
        m_planes.clear();
        m_volumes = 1;
        m_slide.reset();
    }
}

DICOMReader::RawPlane DICOMReader::ReadRaw(const DICOMFileInfo& info, int frame)
{
    RawPlane raw = DecodeStored(info, frame);
    ToStoredColours(raw, info);
    return raw;
}

void DICOMReader::ToStoredColours(RawPlane& raw, const DICOMFileInfo& info)
{
    if (raw.colours == Colours::AsStored)
        return;
    if (raw.colours == Colours::Refused)
        throw PlaneError(InterpretationNotRead(info.m_photometric));
    const int components = ComponentsOf(raw.colours);
    if (raw.components != components)
        throw PlaneError(info.m_photometric + " with " + std::to_string(raw.components) + " samples per pixel (" +
                         std::to_string(components) + " expected)");
    if (raw.allocated != 8 && raw.allocated != 16)
        throw PlaneError(std::to_string(raw.allocated) + " bits allocated (8 or 16 are read)");
    const int width = raw.allocated / 8;
    const int bits = raw.stored > 0 && raw.stored < raw.allocated ? raw.stored : raw.allocated;
    const size_t pixels = size_t(raw.width) * size_t(raw.height);
    switch (raw.colours)
    {
    case Colours::Inverted:
        InvertSamples(raw.bytes, pixels, width, bits, raw.isSigned);
        break;
    case Colours::YbrFull422:
        raw.bytes = ExpandYbr422(raw.bytes, pixels, width);
        raw.planarConfig = 0;
        [[fallthrough]];
    case Colours::YbrFull:
        raw.bytes = YbrToRgb(raw.bytes, pixels, width, raw.planarConfig != 0, bits);
        raw.planarConfig = 0;
        raw.isSigned = false;
        break;
    case Colours::Palette:
        raw.bytes = ApplyPalette(raw.bytes, pixels, width, raw.isSigned, info);
        raw.components = 3;
        raw.planarConfig = 0;
        raw.allocated = raw.stored = info.m_palette[0].bits;
        raw.isSigned = false;
        break;
    case Colours::AsStored:
    case Colours::Refused:
        break;
    }
    raw.colours = Colours::AsStored;
}

DICOMReader::RawPlane DICOMReader::DecodeStored(const DICOMFileInfo& info, int frame)
{
    if (info.m_mosaic.slices > 0)
    {
        // The one tiled plane the file stores, decoded as such, and the slice's tile of it.
        const DICOMMosaic& mosaic = info.m_mosaic;
        DICOMFileInfo whole = info;
        whole.m_mosaic = DICOMMosaic();
        whole.m_ivSize = glm::ivec3(mosaic.columns, mosaic.rows, 1);
        whole.m_framesRead.clear();
        whole.m_framePositions.clear();
        RawPlane raw = DecodeStored(whole, 0);
        const uint64_t pixels = uint64_t(mosaic.columns) * uint64_t(mosaic.rows);
        if (raw.width != mosaic.columns || raw.height != mosaic.rows || raw.bytes.size() % pixels != 0)
            throw PlaneError("the mosaic's plane decodes as " + std::to_string(raw.width) + " x " +
                             std::to_string(raw.height) + " pixels, not " + std::to_string(mosaic.columns) + " x " +
                             std::to_string(mosaic.rows));
        raw.bytes = DICOMMosaicTile(raw.bytes, mosaic, frame, int(raw.bytes.size() / pixels));
        if (raw.bytes.empty())
            throw PlaneError("the mosaic has no slice " + std::to_string(frame + 1));
        raw.width = mosaic.tileColumns;
        raw.height = mosaic.tileRows;
        return raw;
    }
    RawPlane raw;
    raw.width = info.m_ivSize.x;
    raw.height = info.m_ivSize.y;
    raw.components = info.m_iComponentCount;
    raw.planarConfig = info.m_iPlanarConfig;
    raw.allocated = info.m_iAllocated;
    raw.stored = info.m_iStored;
    raw.isSigned = info.m_bSigned;
    raw.isFloat = info.m_isFloat;
    raw.colours =
        info.m_isFloat ? Colours::AsStored : ColoursOf(info.m_photometric, SourceOf(info), DICOMShowsInverted(info));
    const uint64_t frameSize = info.m_iDataSize / uint64_t(info.m_ivSize.z);

    if (!info.m_bIsJPEGEncoded)
    {
        raw.bytes.resize(frameSize);
        std::error_code error;
        const uint64_t fileSize = fs::file_size(info.m_strFileName, error);
        const uint64_t start = info.m_iOffsetToData + frameSize * uint64_t(frame);
        if (error || start > fileSize || frameSize > fileSize - start)
            throw PlaneError("the file no longer holds the pixel data of frame " + std::to_string(frame));
        if (!info.GetData(raw.bytes.data(), frameSize, frameSize * uint64_t(frame)))
            throw PlaneError("cannot read the pixel data");
        if (info.m_bIsBigEndian)
            SwapBytes(raw.bytes, info.m_iAllocated / 8);
        return raw;
    }

    if (info.m_isJ2K)
    {
        const std::vector<uint8_t> stream = ReadFrameFragments(info, frame);
        CheckCodeStreamSize(stream, info, frame);
        J2KHelper::Samples samples = J2KHelper::DecodeSamples(stream.data(), stream.size());
        raw.width = samples.width;
        raw.height = samples.height;
        raw.components = samples.components;
        raw.planarConfig = 0;
        // Components that went through the code stream's own transform come out of the decoder as
        // RGB, whatever YCbCr interpretation the data set names; and YBR_FULL_422, which JPEG 2000
        // data cannot hold (Orthanc's dicomizer calls its RGB tiles so), leaves the code stream to
        // tell its components, as the standard asks and pydicom reads them: not turned into RGB a
        // second time.
        const bool transformed = CodeStreamTransformed(stream).value_or(false);
        if (raw.colours == Colours::YbrFull && (transformed || info.m_photometric == "YBR_FULL_422"))
        {
            raw.colours = Colours::AsStored;
            WarnOnce(info.m_strFileName,
                     "its Photometric Interpretation says " + info.m_photometric +
                         (transformed ? ", and its JPEG 2000 code stream's component transform, which the decoder "
                                        "undoes, makes its samples RGB"
                                      : ", which JPEG 2000 data cannot hold, and its code stream applies no "
                                        "component transform") +
                         ": its samples are read as RGB, as the decoder gives them");
        }
        // The data set's Pixel Representation decides, as for the planes decoded here: samples
        // the code stream calls otherwise are read as the same bits of the other sign. Unsigned
        // ones narrower than their bytes have their top bit carried up, as the same samples
        // stored signed would.
        raw.isSigned = info.m_bSigned;
        raw.bytes = std::move(samples.bytes);
        if (raw.isSigned && !samples.isSigned && samples.precision < samples.bytesPerSample * 8)
            SignExtend(raw.bytes, samples.bytesPerSample, samples.precision);
        // The samples are values of the file's Bits Stored, mapped as its uncompressed planes
        // would be: a code stream of fewer bits (10 in a 12-bit series) holds the same values,
        // not values of a narrower range; values beyond the range of Bits Stored saturate.
        raw.stored = info.m_iStored > 0 ? info.m_iStored : samples.precision;
        raw.allocated = samples.bytesPerSample * 8;
        if (raw.stored > 8 && raw.allocated == 8)
        {
            raw.bytes = WidenSamples(raw.bytes, raw.isSigned);
            raw.allocated = 16;
        }
        return raw;
    }

    // The other JPEG syntaxes and RLE through DCMTK, decompressed in memory: the data set's pixel
    // data become uncompressed, and their layout is what the decoders made of them.
    const auto decode = [&](DcmDataset* dataset, const DcmtkFileScope& scope, int frames, uint64_t bytes)
    {
        const DcmXfer original(dataset->getOriginalXfer());
        const OFCondition status = dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        // A decoder that took the data and failed says why (a broken fragment); only where none
        // took them is the syntax itself the reason.
        if (status.bad() && status != EC_CannotChangeRepresentation)
            throw PlaneError(std::string("the ") + original.getXferName() + " decoder fails: " + status.text());
        // A decoder that refused the data says why in its log, not in its status: data that are
        // no stream of its syntax are broken, not of a syntax nobody decodes.
        if (status.bad() && !scope.Error().empty())
            throw PlaneError(std::string("the ") + original.getXferName() + " decoder fails: " + scope.Error());
        // A decoder of the syntax is there and passed the data by: they hold no stream of a
        // process it decodes (no frame header it reads), not a syntax nobody decodes.
        if (status == EC_CannotChangeRepresentation &&
            DcmCodecList::canChangeCoding(original.getXfer(), EXS_LittleEndianExplicit))
            throw PlaneError(std::string("the ") + original.getXferName() +
                             " decoder fails: it finds no frame header of a process it decodes in the data");
        if (!scope.Error().empty())
            WarnOnce(info.m_strFileName, "DCMTK: " + scope.Error());
        if (status.bad() || !dataset->canWriteXfer(EXS_LittleEndianExplicit))
            throw PlaneError(std::string("no decoder handles the transfer syntax ") + original.getXferName() + " (" +
                             original.getXferID() + ")");
        Uint16 rows = 0, columns = 0, allocated = 0, stored = 0, representation = 0, samples = 1, planar = 0;
        Sint32 decodedFrames = 1;
        dataset->findAndGetUint16(DCM_Rows, rows);
        dataset->findAndGetUint16(DCM_Columns, columns);
        dataset->findAndGetUint16(DCM_BitsAllocated, allocated);
        dataset->findAndGetUint16(DCM_BitsStored, stored);
        dataset->findAndGetUint16(DCM_PixelRepresentation, representation);
        dataset->findAndGetUint16(DCM_SamplesPerPixel, samples);
        dataset->findAndGetUint16(DCM_PlanarConfiguration, planar);
        if (dataset->findAndGetSint32(DCM_NumberOfFrames, decodedFrames).bad())
            decodedFrames = 1;
        // The decoder may have turned YCbCr into RGB and said so.
        OFString interpretation;
        dataset->findAndGetOFString(DCM_PhotometricInterpretation, interpretation);
        const Uint8* pixels = nullptr;
        unsigned long count = 0;
        if (dataset->findAndGetUint8Array(DCM_PixelData, pixels, &count).bad() || pixels == nullptr)
            throw PlaneError("the decoded file holds no pixel data");
        auto decoded = std::make_shared<RawPlane>();
        decoded->width = columns;
        decoded->height = rows;
        decoded->components = samples;
        decoded->planarConfig = planar;
        decoded->allocated = allocated;
        decoded->stored = stored;
        decoded->isSigned = representation == 1;
        decoded->colours = ColoursOf(TrimUid(interpretation.c_str()), SampleSource::Decoded, DICOMShowsInverted(info));
        if (decoded->colours == Colours::Refused)
            throw PlaneError(InterpretationNotRead(TrimUid(interpretation.c_str())) + " (as decoded)");
        if (columns != info.m_ivSize.x || rows != info.m_ivSize.y || decodedFrames != frames ||
            samples != info.m_iComponentCount || allocated != info.m_iAllocated)
            throw PlaneError("the decoded image does not match the file's header");
        if (count < bytes)
            throw PlaneError("the decoded pixel data hold " + std::to_string(count) + " bytes, " +
                             std::to_string(bytes) + " expected");
        decoded->bytes.assign(pixels, pixels + bytes);
        return decoded;
    };
    // The JPEG-LS decoder does not walk the markers first; the other JPEG decoders do.
    const bool walkTrap =
        info.m_transferSyntax != "1.2.840.10008.1.2.4.80" && info.m_transferSyntax != "1.2.840.10008.1.2.4.81";
    if (info.m_slide.slide)
    {
        // A whole slide image's tile is decoded on its own, in a data set of its frame alone: its
        // file holds thousands, whose decoded whole would hold the slide's level in memory.
        std::vector<uint8_t> bytes = ReadFrameFragments(info, frame);
        const std::string name = "frame " + std::to_string(frame + 1) + " of " + std::to_string(info.m_ivSize.z);
        if (info.m_transferSyntax == kRleLossless && frameSize / 64 > bytes.size())
            throw PlaneError("the RLE data of " + name + " hold " + std::to_string(bytes.size()) +
                             " bytes, and a frame of " + std::to_string(info.m_ivSize.x) + " x " +
                             std::to_string(info.m_ivSize.y) + " takes " + std::to_string(frameSize / 64) +
                             " at the least: the file is cut short or its header is wrong");
        if (info.m_transferSyntax != kRleLossless)
            CheckJpegLength(info, CheckJpegStream(bytes, info, name, walkTrap), 1, bytes.size());
        if (bytes.size() % 2 != 0)
            bytes.push_back(0);
        RegisterDecoderCodecs();
        const DcmtkFileScope scope(info.m_strFileName, true);
        DcmDataset dataset;
        dataset.putAndInsertUint16(DCM_Rows, Uint16(info.m_ivSize.y));
        dataset.putAndInsertUint16(DCM_Columns, Uint16(info.m_ivSize.x));
        dataset.putAndInsertUint16(DCM_SamplesPerPixel, Uint16(info.m_iComponentCount));
        dataset.putAndInsertUint16(DCM_BitsAllocated, Uint16(info.m_iAllocated));
        dataset.putAndInsertUint16(DCM_BitsStored, Uint16(info.m_iStored));
        dataset.putAndInsertUint16(DCM_HighBit, Uint16(std::max(info.m_iStored - 1, 0)));
        dataset.putAndInsertUint16(DCM_PixelRepresentation, info.m_bSigned ? 1 : 0);
        if (info.m_iComponentCount > 1)
            dataset.putAndInsertUint16(DCM_PlanarConfiguration, Uint16(info.m_iPlanarConfig));
        dataset.putAndInsertString(DCM_PhotometricInterpretation, info.m_photometric.c_str());
        dataset.putAndInsertString(DCM_NumberOfFrames, "1");
        auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
        sequence->insert(new DcmPixelItem(DCM_PixelItemTag)); // an empty Basic Offset Table
        auto* fragment = new DcmPixelItem(DCM_PixelItemTag);
        fragment->putUint8Array(bytes.data(), static_cast<unsigned long>(bytes.size()));
        sequence->insert(fragment);
        auto* pixelData = new DcmPixelData(DCM_PixelData);
        pixelData->putOriginalRepresentation(DcmXfer(info.m_transferSyntax.c_str()).getXfer(), nullptr, sequence);
        dataset.insert(pixelData);
        RawPlane tile = std::move(*decode(&dataset, scope, 1, frameSize));
        return tile;
    }
    // A multi-frame file is decompressed once and its frames taken from the cached result.
    if (m_decodedPath != info.m_strFileName || !m_decoded)
    {
        if (info.m_transferSyntax == kRleLossless)
            CheckRleSize(info);
        else
            CheckJpegFrames(info, walkTrap);
        RegisterDecoderCodecs();
        m_decoded.reset();
        m_decodedPath.clear();
        const DcmtkFileScope scope(info.m_strFileName, true);
        DcmFileFormat format;
        const OFCondition status = format.loadFile(info.m_strFileName.c_str());
        if (status.bad())
            throw PlaneError(std::string("DCMTK cannot load the file: ") + status.text() +
                             (scope.Error().empty() ? "" : " (" + scope.Error() + ")"));
        DcmDataset* dataset = format.getDataset();
        CheckDcmtkSizes(*dataset, info);
        m_decoded = decode(dataset, scope, info.m_ivSize.z, info.m_iDataSize);
        m_decodedPath = info.m_strFileName;
    }
    const RawPlane& all = *m_decoded;
    raw.width = all.width;
    raw.height = all.height;
    raw.components = all.components;
    raw.planarConfig = all.planarConfig;
    raw.allocated = all.allocated;
    raw.stored = all.stored;
    raw.isSigned = all.isSigned;
    raw.colours = all.colours;
    raw.bytes.assign(all.bytes.begin() + ptrdiff_t(frameSize * uint64_t(frame)),
                     all.bytes.begin() + ptrdiff_t(frameSize * uint64_t(frame + 1)));
    return raw;
}

void DICOMReader::FindSeriesMinimum()
{
    int minimum = 0;
    // A JPEG 2000 code stream may code its samples with the other sign than the file's Pixel
    // Representation says; the Pixel Representation is followed (see ReadRaw), and the
    // disagreement is said once per file (looked at in its first frame).
    std::vector<bool> looked(m_infos.size(), false);
    for (const Plane& plane : m_planes)
    {
        const DICOMFileInfo& info = m_infos[plane.file];
        const bool isSigned = info.m_bSigned;
        if (info.m_isJ2K && !looked[plane.file])
        {
            looked[plane.file] = true;
            std::optional<bool> coded;
            try
            {
                coded = CodeStreamSigned(ReadFrameFragments(info, plane.frame));
            }
            catch (const std::exception&)
            {
            }
            if (coded && *coded != info.m_bSigned)
                WarnOnce(info.m_strFileName,
                         std::string("its Pixel Representation says ") + (info.m_bSigned ? "signed" : "unsigned") +
                             " samples, its JPEG 2000 code stream holds " + (*coded ? "signed" : "unsigned") +
                             " ones; the Pixel Representation is followed");
        }
        if (!isSigned)
            continue;
        RawPlane raw;
        try
        {
            raw = ReadRaw(info, plane.frame);
        }
        catch (const std::exception&)
        {
            continue; // the plane reports its own failure when it is read
        }
        if (!raw.isSigned)
            continue;
        const int bytes = raw.allocated == 8 ? 1 : 2;
        minimum = static_cast<int>(
            SignedSamples::Minimum(raw.bytes.data(), raw.bytes.size() / size_t(bytes), bytes, minimum));
    }
    m_seriesMinimum = minimum;
    m_seriesMinimumKnown = true;
}

// Here, beside the plane type it decodes into, which only this file defines: the slide's own
// source is built apart from it (a fuzz tree compiles this file alone).
DICOMReader::Description DICOMReader::DecodeTile(const DICOMFileInfo& info, int frame)
{
    return Finish(ReadRaw(info, frame));
}

DICOMReader::Description DICOMReader::Finish(const RawPlane& raw) const
{
    if (raw.isFloat)
        return FinishFloat(raw);
    if (raw.allocated != 8 && raw.allocated != 16)
        throw PlaneError(std::to_string(raw.allocated) + " bits allocated (8 or 16 are read)");
    if (raw.stored > 16)
        throw PlaneError(std::to_string(raw.stored) + " bits stored (at most 16 are read)");
    if (raw.components < 1)
        throw PlaneError("no samples per pixel");
    const size_t sampleBytes = size_t(raw.allocated / 8);
    const size_t pixels = size_t(raw.width) * size_t(raw.height);
    const size_t components = size_t(raw.components);
    if (raw.bytes.size() < pixels * components * sampleBytes)
        throw PlaneError("the plane holds fewer bytes than its samples need");

    // Each sample as an integer: signed ones raised by the series minimum.
    const int shift = raw.isSigned ? -m_seriesMinimum : 0;
    auto sampleAt = [&](size_t index) { return SampleAt(raw.bytes, index, int(sampleBytes), raw.isSigned) + shift; };

    // 16 bits stay 16 bits; 9 to 15 map their range onto 8 bits; 8 and fewer are bytes.
    const bool wide = raw.stored == 16 || (raw.stored == 0 && raw.allocated == 16);
    float scale = 1.0f;
    if (raw.stored == 12)
        scale = 0.062271f;
    else if (raw.stored > 8 && raw.stored < 16)
        scale = 255.0f / float((1 << raw.stored) - 1);

    const int channels = raw.components == 3 ? 3 : 1;
    // Planar data hold each component's plane after the other; interleaved data a pixel's
    // components side by side. Components past the channels are not read.
    const bool planar = raw.components == 3 && raw.planarConfig != 0;
    const size_t outBytes = pixels * size_t(channels) * (wide ? 2 : 1);
    std::unique_ptr<uint8_t[]> out(new uint8_t[outBytes]);
    // Unsigned samples that stay as they are (8 in 8, 16 in 16, interleaved) are copied whole.
    const bool unchanged = !raw.isSigned && !planar && size_t(channels) == components &&
                           (wide ? sampleBytes == 2 : sampleBytes == 1 && raw.stored <= 8);
    for (size_t p = 0; p < (unchanged ? 0 : pixels); ++p)
        for (size_t c = 0; c < size_t(channels); ++c)
        {
            const size_t index = planar ? c * pixels + p : p * components + c;
            const int value = sampleAt(index);
            const size_t at = p * size_t(channels) + c;
            if (wide)
            {
                const uint16_t v = static_cast<uint16_t>(std::clamp(value, 0, 65535));
                std::memcpy(&out[at * 2], &v, 2);
            }
            else
            {
                const int v = raw.stored > 8 ? static_cast<int>(float(value) * scale) : value;
                out[at] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        }

    if (unchanged)
        std::memcpy(out.get(), raw.bytes.data(), outBytes);

    Description description;
    description.m_dataType = wide ? ProjectIO::UINT16 : ProjectIO::UINT8;
    description.m_bitDepth = wide ? 16 : 8;
    description.m_channels = channels;
    description.m_colorchannels = static_cast<uint16_t>(channels);
    description.m_width = raw.width;
    description.m_height = raw.height;
    description.m_depth = 1;
    description.m_pData = out.release();
    return description;
}

DICOMReader::RawPlane DICOMReader::ReadModalityValues(const DICOMFileInfo& info, int frame)
{
    RawPlane raw = DecodeStored(info, frame);
    // The modality lookup takes the stored samples, before the presentation turns them round.
    if (raw.colours == Colours::Inverted)
        raw.colours = Colours::AsStored;
    ToStoredColours(raw, info);
    return raw;
}

bool DICOMReader::FindValueMap()
{
    const std::vector<std::pair<double, double>>& rescales = m_planRescales;
    // One rescale keeps the stored values; colour has no modality lookup.
    if (!m_planRescaled || m_description.m_channels != 1)
        return false;
    if (m_planFloats && m_description.m_dataType == ProjectIO::FLOAT)
    {
        // Floats hold the real values themselves.
        m_valueSlope = 1;
        m_valueIntercept = 0;
        m_seriesMinimumKnown = true;
        Print(LOG_WARNING,
              "The planes of the DICOM series carry %zu different Rescale Slopes and Intercepts (from slope %g, "
              "intercept %g to slope %g, intercept %g): every plane of Float Pixel Data is stored as its real values",
              rescales.size(), rescales.front().first, rescales.front().second, rescales.back().first,
              rescales.back().second);
        return true;
    }
    double low = INFINITY, high = -INFINITY;
    for (const Plane& plane : m_planes)
    {
        RawPlane raw;
        try
        {
            raw = ReadModalityValues(m_infos[plane.file], plane.frame);
        }
        catch (const std::exception&)
        {
            continue; // the plane reports its own failure when it is read
        }
        const double slope = plane.slope, intercept = plane.intercept;
        const int width = raw.allocated == 8 ? 1 : 2;
        const size_t samples = size_t(raw.width) * size_t(raw.height) * size_t(std::max(raw.components, 1));
        for (size_t i = 0; i < samples && (i + 1) * size_t(width) <= raw.bytes.size(); ++i)
        {
            const double real = slope * SampleAt(raw.bytes, i, width, raw.isSigned) + intercept;
            low = std::min(low, real);
            high = std::max(high, real);
        }
    }
    if (!std::isfinite(low) || !std::isfinite(high))
        return false;
    const double top = m_description.m_dataType == ProjectIO::UINT16 ? 65535.0 : 255.0;
    // A MONOCHROME1 series shows its lowest real value white: its map runs from the highest real
    // value down, so that the stored planes show as their modality intends and the map stays true.
    const bool inverted = m_planInverted;
    const double span = high > low ? (high - low) / top : 1.0;
    m_valueSlope = inverted ? -span : span;
    m_valueIntercept = inverted ? high : low;
    m_seriesMinimumKnown = true;
    Print(LOG_WARNING,
          "The planes of the DICOM series carry %zu different Rescale Slopes and Intercepts (from slope %g, intercept "
          "%g to slope %g, intercept %g): every plane is brought to its real values, %g to %g%s%s, and stored by one "
          "map onto 0 to %g (real value = %g x value + %g)%s",
          rescales.size(), rescales.front().first, rescales.front().second, rescales.back().first,
          rescales.back().second, low, high, GetValueUnit().empty() ? "" : " ", GetValueUnit().c_str(), top,
          m_valueSlope, m_valueIntercept,
          inverted ? ", the highest real value stored lowest as MONOCHROME1 shows it" : "");
    return true;
}

DICOMReader::Description DICOMReader::FinishRescaled(const RawPlane& raw, const Plane& plane) const
{
    const double slope = plane.slope, intercept = plane.intercept;
    const size_t pixels = size_t(raw.width) * size_t(raw.height);
    if (raw.isFloat)
    {
        if (raw.components != 1 || raw.bytes.size() < pixels * 4)
            throw PlaneError("the plane does not hold the float samples of its series");
        Description description = FinishFloat(raw);
        float* values = reinterpret_cast<float*>(description.m_pData);
        for (size_t p = 0; p < pixels; ++p)
            values[p] = static_cast<float>(slope * double(values[p]) + intercept);
        return description;
    }
    const bool wide = m_description.m_dataType == ProjectIO::UINT16;
    const double top = wide ? 65535.0 : 255.0;
    const int width = raw.allocated == 8 ? 1 : 2;
    if (raw.components != 1 || (raw.allocated != 8 && raw.allocated != 16) || raw.bytes.size() < pixels * size_t(width))
        throw PlaneError("the plane does not hold the grey samples of its series");
    std::unique_ptr<uint8_t[]> out(new uint8_t[pixels * (wide ? 2 : 1)]);
    for (size_t p = 0; p < pixels; ++p)
    {
        const double real = slope * SampleAt(raw.bytes, p, width, raw.isSigned) + intercept;
        const double value = std::clamp(std::floor((real - m_valueIntercept) / m_valueSlope + 0.5), 0.0, top);
        if (wide)
        {
            const uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(&out[p * 2], &v, 2);
        }
        else
            out[p] = static_cast<uint8_t>(value);
    }
    Description description;
    description.m_dataType = m_description.m_dataType;
    description.m_bitDepth = wide ? 16 : 8;
    description.m_channels = 1;
    description.m_colorchannels = 1;
    description.m_width = raw.width;
    description.m_height = raw.height;
    description.m_depth = 1;
    description.m_pData = out.release();
    return description;
}

DICOMReader::Description DICOMReader::FinishFloat(const RawPlane& raw)
{
    const size_t pixels = size_t(raw.width) * size_t(raw.height);
    if (raw.bytes.size() < pixels * 4)
        throw PlaneError("the plane holds fewer bytes than its samples need");
    Description description;
    description.m_dataType = ProjectIO::FLOAT;
    description.m_bitDepth = 32;
    description.m_channels = 1;
    description.m_colorchannels = 1;
    description.m_width = raw.width;
    description.m_height = raw.height;
    description.m_depth = 1;
    description.m_pData = new uint8_t[pixels * 4];
    std::memcpy(description.m_pData, raw.bytes.data(), pixels * 4);
    return description;
}

std::string DICOMReader::GetValueUnit() const
{
    return m_infos.empty() ? std::string() : m_infos.front().m_valueUnit;
}

bool DICOMReader::GetValueMap(double& slope, double& intercept) const
{
    if (!m_rescaled)
        return false;
    slope = m_valueSlope;
    intercept = m_valueIntercept;
    return true;
}

Raster DICOMReader::ReadImagePlane(int z)
{
    if (z < 0 || size_t(z) >= m_planes.size())
    {
        LVASSERT(false, "Plane %d is outside the DICOM series (%zu planes)", z, m_planes.size());
        return Raster();
    }
    const Plane plane = m_planes[size_t(z)];
    const DICOMFileInfo& info = m_infos[plane.file];
    std::unique_ptr<uint8_t[]> data;
    Description description;
    try
    {
        if (m_rescaled)
            description = FinishRescaled(ReadModalityValues(info, plane.frame), plane);
        else
        {
            if (!m_seriesMinimumKnown)
                FindSeriesMinimum();
            description = Finish(ReadRaw(info, plane.frame));
        }
        data.reset(description.m_pData);
    }
    catch (const std::logic_error& failure)
    {
        // The JPEG 2000 decoder's errors go to the caller as they are, naming the file.
        throw std::logic_error(info.m_strFileName + ": " + failure.what());
    }
    catch (const std::exception& failure)
    {
        LVASSERT(false, "Error while reading DICOM file %s: %s", info.m_strFileName.c_str(), failure.what());
        return Raster();
    }

    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(
        static_cast<ProjectIO::DataType>(m_description.m_dataType),
        static_cast<ProjectIO::Channels>(m_description.m_channels));
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(m_description.m_width, m_description.m_height, 1));
    const size_t rasterPixel = raster.GetBytesPerVoxel();
    const size_t planePixel = size_t(description.m_channels) * (description.m_dataType == ProjectIO::FLOAT    ? 4
                                                                : description.m_dataType == ProjectIO::UINT16 ? 2
                                                                                                              : 1);
    const int width = std::min(description.m_width, m_description.m_width);
    const int height = std::min(description.m_height, m_description.m_height);
    if (description.m_width != m_description.m_width || description.m_height != m_description.m_height ||
        planePixel != rasterPixel)
    {
        // Said once for the file, however often its planes are read.
        char text[200];
        std::snprintf(text, sizeof(text),
                      " holds a %d x %d plane of %zu-byte pixels in a series of %d x %d planes of %zu-byte pixels: "
                      "only the common part is read",
                      description.m_width, description.m_height, planePixel, m_description.m_width,
                      m_description.m_height, rasterPixel);
        WarnOnce(info.m_strFileName, "DICOM file " + info.m_strFileName + text, true);
    }
    const size_t pixelBytes = std::min(rasterPixel, planePixel);
    const size_t planeStride = size_t(description.m_width) * planePixel;
    for (int y = 0; y < height; ++y)
    {
        uint8_t* row = raster.GetScanLinePtr(y, 0);
        const uint8_t* source = data.get() + size_t(y) * planeStride;
        if (pixelBytes == rasterPixel && pixelBytes == planePixel)
            std::memcpy(row, source, size_t(width) * pixelBytes);
        else
            for (int x = 0; x < width; ++x)
                std::memcpy(row + size_t(x) * rasterPixel, source + size_t(x) * planePixel, pixelBytes);
    }
    return raster;
}

Raster DICOMReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    // A slide's tiles are decoded each on its own: its boxes are read from several threads at once.
    if (m_slide)
    {
        if (frame != 0)
        {
            LVASSERT(false, "Volume %d is outside the whole slide image (1 volume)", frame);
            return Raster();
        }
        return ReadSlideBlock(offset, size);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (offset.x != 0 || offset.y != 0 || size.z != 1 || size.x != m_description.m_width ||
        size.y != m_description.m_height)
    {
        LVASSERT(false, "Reading arbitrary block from dicom not supported");
        return Raster();
    }
    const int depth = int(m_planes.size()) / m_volumes;
    if (frame < 0 || frame >= m_volumes || offset.z < 0 || offset.z >= depth)
    {
        LVASSERT(false, "Plane %d of volume %d is outside the DICOM series (%d volume(s) of %d planes)", offset.z,
                 frame, m_volumes, depth);
        return Raster();
    }
    return ReadImagePlane(frame * depth + offset.z);
}

glm::ivec3 DICOMReader::GetSize() const
{
    if (m_slide)
        return glm::ivec3(m_description.m_width, m_description.m_height, m_description.m_depth);
    return glm::ivec3(m_description.m_width, m_description.m_height, static_cast<int>(m_planes.size()) / m_volumes);
}

int DICOMReader::GetFrameCount() const
{
    return m_volumes;
}

glm::vec3 DICOMReader::GetVoxelDimensions()
{
    std::lock_guard<std::mutex> lock(m_geometryMutex);
    if (m_sliceSpacing != 0)
        return glm::vec3(m_voxelSize.x, m_voxelSize.y, std::fabs(m_sliceSpacing));
    return m_voxelSize;
}

ProjectIO::DataType DICOMReader::GetDataType() const
{
    return static_cast<ProjectIO::DataType>(m_description.m_dataType);
}

ProjectIO::Channels DICOMReader::GetChannelsCount() const
{
    return static_cast<ProjectIO::Channels>(m_description.m_channels);
}

bool DICOMReader::HasSupportOfArbitraryReads() const
{
    return m_slide != nullptr;
}

std::vector<std::string> DICOMReader::GetFiles() const
{
    return m_files;
}

std::string DICOMReader::GetRefusal() const
{
    return m_refusal;
}

namespace
{

// A folder stands for the regular files in it, by name.
std::vector<std::string> ExpandFolders(const std::vector<std::string>& paths)
{
    std::vector<std::string> files;
    for (const std::string& path : paths)
    {
        std::error_code error;
        if (!fs::is_directory(path, error))
        {
            files.push_back(path);
            continue;
        }
        std::vector<std::string> inside;
        for (const fs::directory_entry& entry : fs::directory_iterator(path, error))
            if (entry.is_regular_file(error))
                inside.push_back(entry.path().string());
        std::sort(inside.begin(), inside.end());
        files.insert(files.end(), inside.begin(), inside.end());
    }
    return files;
}

} // namespace

ReaderOpeners DICOMReaderOpeners()
{
    ReaderOpeners openers;
    openers.openFile = [](const std::string& path) -> IReaderPtr
    {
        auto reader = std::make_shared<DICOMReader>();
        reader->OpenFiles(ExpandFolders({path}));
        return reader;
    };
    openers.openFiles = [](const std::vector<std::string>& paths, bool) -> IReaderPtr
    {
        auto reader = std::make_shared<DICOMReader>();
        reader->OpenFiles(ExpandFolders(paths));
        return reader;
    };
    return openers;
}
