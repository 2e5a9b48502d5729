/*
 * Works out which page or byte position holds each plane of a multi-page TIFF, from metadata the
 * caller has already read. ScanImage text, the Zeiss LSM block and MetaMorph STK facts are each
 * turned into a Reading that carries either a placement (axis counts and the page strides between
 * neighbours) or a refusal worded for the user. A separate check recognises images stored back to
 * back after the first plane. The ScanImage path rests on small text helpers whose empty optional
 * means that a value is absent or unusable.
 */
#include "foundation/voxels/tifflayouts.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace TiffLayouts
{

namespace
{

std::string Count(uint64_t value)
{
    return std::to_string(value);
}

// "1 frame", "3 frames".
std::string Counted(uint64_t value, const char* one, const char* many)
{
    return Count(value) + " " + (value == 1 ? one : many);
}

// The text after `key =` on the line that begins with key; nothing when no line does.
std::optional<std::string> ScanImageText(const std::string& metadata, const std::string& key)
{
    // The key may also turn up inside a value or a longer name, so the search goes on until a hit
    // starts a line and is followed by '='. The first such line wins.
    for (size_t at = metadata.find(key); at != std::string::npos; at = metadata.find(key, at + 1))
    {
        if (at != 0 && metadata[at - 1] != '\n')
            continue;
        size_t value = at + key.size();
        while (value < metadata.size() && metadata[value] == ' ')
            ++value;
        // This rejects a longer key that merely begins with the wanted one, because its next
        // character is neither a space nor '='.
        if (value >= metadata.size() || metadata[value] != '=')
            continue;
        ++value;
        size_t end = metadata.find('\n', value);
        if (end == std::string::npos)
            end = metadata.size();
        while (value < end && (metadata[value] == ' ' || metadata[value] == '\t'))
            ++value;
        // Dropping '\r' lets CRLF text compare equal to words such as "true". An empty value comes
        // back as an empty string, which callers can tell from a missing key.
        while (end > value && (metadata[end - 1] == ' ' || metadata[end - 1] == '\r' || metadata[end - 1] == '\t'))
            --end;
        return metadata.substr(value, end - value);
    }
    return std::nullopt;
}

// A number of the metadata: MATLAB's true and false are 1 and 0, Inf is infinity; nothing for
// text that is no number.
std::optional<double> ScanImageNumber(const std::string& metadata, const std::string& key)
{
    const std::optional<std::string> text = ScanImageText(metadata, key);
    if (!text)
        return std::nullopt;
    if (*text == "true")
        return 1.0;
    if (*text == "false")
        return 0.0;
    if (*text == "Inf" || *text == "inf")
        return std::numeric_limits<double>::infinity();
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    // The whole text must be consumed, so "3 frames" is no number, and neither is an empty value,
    // where strtod does not advance.
    if (end == text->c_str() || *end != '\0' || std::isnan(value))
        return std::nullopt;
    return value;
}

// The entries of a MATLAB vector ("[1;2]", "[1 2 3]", "2"): nothing for text that is none.
std::optional<uint64_t> ScanImageEntries(const std::string& metadata, const std::string& key)
{
    const std::optional<std::string> text = ScanImageText(metadata, key);
    if (!text)
        return std::nullopt;
    // Counts runs of digits: "[1;2]" starts one run at 1 and another at 2, giving 2, while "[]"
    // gives 0. A '.' belongs to its run, so "1.5" is one entry. A minus sign or a letter voids the
    // whole vector.
    uint64_t entries = 0;
    bool inNumber = false;
    for (const char c : *text)
    {
        const bool digit = (c >= '0' && c <= '9') || c == '.';
        if (digit && !inNumber)
            ++entries;
        else if (!digit && c != '[' && c != ']' && c != ';' && c != ',' && c != ' ')
            return std::nullopt;
        inNumber = digit;
    }
    return entries;
}

// A count of the metadata: a whole number of at least 1 (infinity where `infinite` allows it,
// returned as 0); `fallback` where the key is absent; nothing for any other value.
std::optional<uint64_t> ScanImageCount(const std::string& metadata, const std::string& key, uint64_t fallback,
                                       bool infinite = false)
{
    // Absence is tested first, so that a key present with a bad value is reported instead of being
    // replaced by the fallback.
    if (!ScanImageText(metadata, key))
        return fallback;
    const std::optional<double> value = ScanImageNumber(metadata, key);
    if (!value)
        return std::nullopt;
    // 0 is free to stand for infinity, because finite counts below 1 are rejected just after.
    if (std::isinf(*value) && *value > 0)
        return infinite ? std::optional<uint64_t>(0) : std::nullopt;
    // The INT32_MAX limit keeps the product of two such counts below 2^62, so the block sizes
    // computed from them fit 64 bits.
    if (*value < 1 || *value > double(INT32_MAX) || std::floor(*value) != *value)
        return std::nullopt;
    return uint64_t(*value);
}

// An absent or unreadable key also gives false. Callers that must tell "turned off" from "not
// stated" test ScanImageText for the key as well.
bool ScanImageTrue(const std::string& metadata, const std::string& key)
{
    const std::optional<double> value = ScanImageNumber(metadata, key);
    return value && *value != 0.0;
}

// The caller must have checked that at + 4 bytes exist. memcpy makes any offset usable, aligned or
// not.
int32_t Int32At(const std::vector<uint8_t>& bytes, size_t at)
{
    int32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// As with Int32At, the caller guarantees the range, here at + 8 bytes.
double DoubleAt(const std::vector<uint8_t>& bytes, size_t at)
{
    double value = 0;
    std::memcpy(&value, bytes.data() + at, 8);
    return value;
}

// What an LSM ScanType is: the x-y stacks and x-y time series are read; the others are not.
const char* LsmScan(uint16_t scanType)
{
    static const char* const names[] = {"an x-y-z stack",
                                        "an x-z scan",
                                        "a line scan",
                                        "a time series of x-y planes",
                                        "a time series of x-z scans",
                                        "a time series of the mean of regions",
                                        "a time series of x-y-z stacks",
                                        "a spline scan",
                                        "a spline scan of x-z planes",
                                        "a time series of spline planes",
                                        "a point scan"};
    return scanType < sizeof(names) / sizeof(names[0]) ? names[scanType] : "a scan of an unknown type";
}

} // namespace

// Decides whether the declared images follow the first plane without gaps, though fewer pages
// describe them. A Run returned as constructed means the declaration gives no such run; a refusal
// means there is one, but the file ends before it does.
Run ContiguousImages(const std::string& declares, uint64_t images, const FirstPlane& first,
                     const std::vector<uint64_t>& laterPages, uint64_t fileSize)
{
    Run run;
    // When the first page and the later ones already account for every declared image, there is
    // nothing to infer.
    if (!first.plain || !first.adjacent || first.bytes == 0 || images <= 1 + laterPages.size())
        return run;
    // With a first plane at 1000 and 500 bytes a plane, later pages must start at 1500, 2000 and
    // so on. A single one elsewhere disproves the run.
    for (size_t k = 0; k < laterPages.size(); ++k)
        if (laterPages[k] != first.offset + (k + 1) * first.bytes)
            return run;
    // The end of the run, in bytes, without overflow for any count a header may claim.
    const double end = double(first.offset) + double(images) * double(first.bytes);
    // The floating-point test must come first: it turns away counts whose integer product would
    // wrap. The integer test is then exact where a double rounds, and fileSize - first.bytes
    // cannot go below zero, since at least two planes fit. Four planes of 500 bytes from 1000 just
    // fit 3000 bytes: the last starts at 2500.
    if (end > double(fileSize) || first.offset + (images - 1) * first.bytes > fileSize - first.bytes)
    {
        char text[256];
        std::snprintf(text, sizeof(text),
                      "File is truncated: %s %llu images of %llu bytes each from byte %llu on, which end at byte "
                      "%.0f, but the file ends at byte %llu (%.0f bytes short)",
                      declares.c_str(), static_cast<unsigned long long>(images),
                      static_cast<unsigned long long>(first.bytes), static_cast<unsigned long long>(first.offset), end,
                      static_cast<unsigned long long>(fileSize), end - double(fileSize));
        run.refusal = text;
        return run;
    }
    run.contiguous = true;
    return run;
}

bool IsScanImage(const std::string& software)
{
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    return software.rfind("SI.", 0) == 0;
}

// Gathers the axis counts, refuses combinations that one time axis cannot hold, then checks the
// page count against the resulting block. Channels vary fastest from page to page. Outside them
// come either the slices and then the volumes, or the frames of a slice and then the slices.
// Volumes are placed as time points.
Reading ScanImage(const std::string& metadata, uint64_t pages)
{
    Reading reading;
    // Fills the shared reading and returns a copy, so each failed check can leave the function in
    // one statement.
    const auto refuse = [&](const std::string& why)
    {
        reading.refusal = why;
        return reading;
    };
    const auto invalid = [&](const char* key)
    {
        const std::optional<std::string> text = ScanImageText(metadata, key);
        return refuse("Its ScanImage metadata gives " + std::string(key) + " = " + text.value_or("") +
                      ", which places no frames");
    };
    const std::optional<uint64_t> channels = ScanImageEntries(metadata, "SI.hChannels.channelSave");
    if (!channels || *channels == 0)
        return invalid("SI.hChannels.channelSave");
    // A stack the metadata turns off (ScanImage 2019 and later) leaves its slice counts aside.
    const bool stackOff =
        ScanImageText(metadata, "SI.hStackManager.enable") && !ScanImageTrue(metadata, "SI.hStackManager.enable");
    // The "actual" count takes precedence where the metadata has it; if neither key exists,
    // ScanImageCount falls back to one slice.
    const char* slicesKey = ScanImageText(metadata, "SI.hStackManager.actualNumSlices")
                                ? "SI.hStackManager.actualNumSlices"
                                : "SI.hStackManager.numSlices";
    const std::optional<uint64_t> slices = stackOff ? 1 : ScanImageCount(metadata, slicesKey, 1);
    if (!slices)
        return invalid(slicesKey);
    // This is the one count that may be infinite; from here on a frame count of 0 means endless
    // frames.
    const std::optional<uint64_t> frames = ScanImageCount(metadata, "SI.hStackManager.framesPerSlice", 1, true);
    if (!frames)
        return invalid("SI.hStackManager.framesPerSlice");
    const std::optional<uint64_t> average = ScanImageCount(metadata, "SI.hScan2D.logAverageFactor", 1);
    if (!average)
        return invalid("SI.hScan2D.logAverageFactor");
    // Volumes: of fast z (ScanImage 2016 to 2018), or of a stack (2019 and later).
    uint64_t volumes = 1;
    const bool fastZ = ScanImageTrue(metadata, "SI.hFastZ.enable");
    // A stack supplies volumes only if its enable key is present and true. Without that key and
    // without fast z the count stays 1, whatever volume keys the text holds.
    if (fastZ || (!stackOff && ScanImageText(metadata, "SI.hStackManager.enable")))
    {
        const char* key = fastZ ? "SI.hFastZ.numVolumes"
                          : ScanImageText(metadata, "SI.hStackManager.actualNumVolumes")
                              ? "SI.hStackManager.actualNumVolumes"
                              : "SI.hStackManager.numVolumes";
        const std::optional<uint64_t> counted = ScanImageCount(metadata, key, 1);
        if (!counted)
            return invalid(key);
        volumes = *counted;
    }
    // Frames averaged before they are saved: the pages hold one frame of each run.
    uint64_t saved = *frames;
    // 100 frames averaged by 10 leave 10 saved frames, while 105 by 10 is refused. Endless frames
    // stay endless.
    if (*average > 1 && saved != 0)
    {
        if (saved % *average != 0)
            return refuse("Its ScanImage metadata averages " + Counted(saved, "frame", "frames") + " a slice by " +
                          Count(*average) +
                          " (SI.hScan2D.logAverageFactor), which leaves no whole number of frames to place");
        saved /= *average;
    }
    // An explicit 0 is below ScanImageCount's minimum and comes back empty, which the test below
    // treats as no flyback frames. Refusal also needs the discard key to be present and not true;
    // a missing key does not refuse.
    const std::optional<uint64_t> flyback = ScanImageCount(metadata, "SI.hFastZ.numDiscardFlybackFrames", 0);
    if ((fastZ || volumes > 1) && flyback && *flyback > 0 &&
        ScanImageText(metadata, "SI.hFastZ.discardFlybackFrames") &&
        !ScanImageTrue(metadata, "SI.hFastZ.discardFlybackFrames"))
        return refuse("Its ScanImage volumes keep " + Counted(*flyback, "flyback frame", "flyback frames") +
                      " each (SI.hFastZ.discardFlybackFrames = false), which are not placed among its slices");
    // Volumes and the frames of a slice would both need the time axis, so volumes are accepted
    // only with exactly one saved frame a slice.
    if (volumes > 1 && saved != 1)
        return refuse("Its ScanImage metadata declares " + Counted(volumes, "volume", "volumes") + " of " +
                      (saved == 0 ? std::string("endless frames") : Counted(saved, "frame", "frames")) +
                      " a slice: two axes of time, which a project's one cannot hold");
    // A slice whose frames have no end gives the next slice no starting page, so endless frames
    // work only with a single slice.
    if (saved == 0 && (*slices > 1 || volumes > 1))
        return refuse("Its ScanImage metadata declares " + Counted(*slices, "slice", "slices") +
                      " of endless frames (SI.hStackManager.framesPerSlice = Inf)");

    // The outermost axis is counted by the pages; the axes inside it make one block of pages.
    Placement placement;
    placement.channels = int64_t(*channels);
    placement.cStride = 1;
    uint64_t block = *channels;
    uint64_t declared = 0; // the outermost axis's count, 0 where the frames are endless
    const char* outer = "frame";
    const char* outers = "frames";
    std::string inner = Counted(*channels, "channel", "channels");
    if (volumes > 1)
    {
        // With 2 channels and 5 slices a volume is a block of 10 pages.
        block = *slices * *channels;
        declared = volumes;
        outer = "volume";
        outers = "volumes";
        inner = Counted(*slices, "slice", "slices") + " of " + inner;
    }
    else if (*slices > 1)
    {
        // With 2 channels and 3 saved frames a slice is a block of 6 pages.
        block = saved * *channels;
        declared = *slices;
        outer = "slice";
        outers = "slices";
        inner = Counted(saved, "frame", "frames") + " of " + inner;
    }
    else
        declared = saved;
    // The zero test precedes the modulo to rule out a division by zero. No pages at all needs its
    // own test, since 0 % block is 0.
    if (block == 0 || pages % block != 0 || pages == 0)
        return refuse("Its " + Counted(pages, "page is", "pages are") + " no whole number of " + outers + " of " +
                      inner + ", as its ScanImage metadata places them");
    const uint64_t held = pages / block;
    // Surplus blocks are refused because the declared axes have no place for them. Too few are
    // accepted with a warning: 60 pages in blocks of 10, with 10 volumes declared, are read as 6.
    if (declared != 0 && held > declared)
        return refuse("Its " + Counted(pages, "page holds", "pages hold") + " " + Count(held) + " " + outers + " of " +
                      inner + ", more than the " + Count(declared) + " its ScanImage metadata declares");
    if (declared != 0 && held < declared)
        placement.warnings.push_back("its ScanImage metadata declares " + Counted(declared, outer, outers) + " of " +
                                     inner + "; its " + Counted(pages, "page holds", "pages hold") + " " + Count(held) +
                                     ", which are read");
    if (volumes > 1)
    {
        // For 2 channels and 5 slices, channel c of slice z in volume t is page c + 2z + 10t.
        placement.slices = int64_t(*slices);
        placement.frames = int64_t(held);
        placement.zStride = int64_t(*channels);
        placement.tStride = int64_t(*slices * *channels);
    }
    else if (*slices > 1)
    {
        // The slice count is the one the pages hold, not the declared one. For 2 channels and 3
        // frames, channel c of frame t in slice z is page c + 2t + 6z.
        placement.slices = int64_t(held);
        placement.frames = int64_t(saved);
        placement.zStride = int64_t(saved * *channels);
        placement.tStride = int64_t(*channels);
    }
    else
    {
        // Slices are not set here and keep Placement's default; each frame is one group of channel
        // pages.
        placement.frames = int64_t(held);
        placement.zStride = int64_t(*channels);
        placement.tStride = int64_t(*channels);
    }
    reading.placement = std::move(placement);
    return reading;
}

// Validates the block step by step and builds a placement only when every check has passed. The
// order matters: fields are read only once the block is known to reach them, and the dimensions
// are known to be positive before they are cast or multiplied.
Reading Lsm(const std::vector<uint8_t>& info, uint64_t planePages, int samples, uint32_t width, uint32_t height,
            uint64_t fileSize)
{
    Reading reading;
    // The block up to ScanType, and its own size at least that.
    constexpr size_t kScanTypeEnd = 90;
    constexpr size_t kPositionsEnd = 272;
    // A block under 8 bytes yields zeros here, which fail the test below without reading past its
    // end.
    const uint32_t magic = info.size() >= 8 ? uint32_t(Int32At(info, 0)) : 0;
    const int32_t structureSize = info.size() >= 8 ? Int32At(info, 4) : 0;
    // Once 90 bytes are assured, the reads of the dimensions, the voxel sizes (up to byte 64) and
    // ScanType at 88 stay inside the block.
    if (info.size() < kScanTypeEnd || (magic != 0x0300494Cu && magic != 0x0400494Cu) ||
        structureSize < int32_t(kScanTypeEnd))
    {
        reading.refusal = "Its Zeiss LSM information block (CZ_LSMINFO) is damaged or cut short";
        return reading;
    }
    const int32_t x = Int32At(info, 8);
    const int32_t y = Int32At(info, 12);
    const int32_t z = Int32At(info, 16);
    const int32_t c = Int32At(info, 20);
    const int32_t t = Int32At(info, 24);
    uint16_t scanType = 0;
    std::memcpy(&scanType, info.data() + 88, 2);
    const std::string dimensions = "x " + std::to_string(x) + ", y " + std::to_string(y) + ", z " + std::to_string(z) +
                                   ", " + std::to_string(c) + " channel(s), " + std::to_string(t) + " time point(s)";
    // The channel count is compared with the samples of a page, because one page holds all
    // channels of its plane.
    if (x < 1 || y < 1 || z < 1 || c < 1 || t < 1)
        reading.refusal = "Its Zeiss LSM information block gives the dimensions " + dimensions;
    else if (uint32_t(x) != width || uint32_t(y) != height || c != samples)
        reading.refusal = "Its Zeiss LSM dimensions (" + dimensions + ") differ from its pages' " +
                          std::to_string(width) + " x " + std::to_string(height) + " pixels of " +
                          std::to_string(samples) + " channel(s)";
    else if (scanType != 0 && scanType != 3 && scanType != 6)
        reading.refusal = "It is a Zeiss LSM file of " + std::string(LsmScan(scanType)) + " (ScanType " +
                          std::to_string(scanType) + "), which is not read: x-y stacks and time series are";
    if (!reading.refusal.empty())
        return reading;
    // Both the size the block claims and the bytes at hand must reach 272 before these two fields
    // are read. A shorter block is accepted without this check.
    if (structureSize >= int32_t(kPositionsEnd) && info.size() >= kPositionsEnd)
    {
        const int32_t positions = Int32At(info, 264);
        const int32_t tiles = Int32At(info, 268);
        if (positions > 1 || tiles > 1)
        {
            reading.refusal =
                "It is a Zeiss LSM file of " +
                (positions > 1 ? std::to_string(positions) + " positions" : std::to_string(tiles) + " mosaic tiles") +
                ", which is not read";
            return reading;
        }
    }
    // A file of exactly 2^32 bytes passes, as its last byte still has a 32-bit offset.
    if (fileSize > (uint64_t(1) << 32))
    {
        reading.refusal = "It is a Zeiss LSM file past 4 GiB, whose 32-bit offsets wrap past 4 GiB, which is not read";
        return reading;
    }
    // Both factors are positive 32-bit values, so the product fits. Channels do not multiply it,
    // and pages beyond this number are no reason to refuse.
    const uint64_t images = uint64_t(z) * uint64_t(t);
    if (planePages < images)
    {
        reading.refusal = "Its Zeiss LSM dimensions declare " + std::to_string(z) + " slice(s) of " +
                          std::to_string(t) + " time point(s), " + Count(images) + " images, but the file holds " +
                          Counted(planePages, "full-resolution page", "full-resolution pages");
        return reading;
    }
    Placement placement;
    placement.slices = z;
    placement.frames = t;
    // A time series of planes keeps the time points of a slice together; the stacks keep the
    // slices of a time point together.
    placement.zStride = scanType == 3 ? t : 1;
    // With 5 slices and 10 time points, slice s at time point p is image 10s + p for ScanType 3
    // and 5p + s otherwise.
    placement.tStride = scanType == 3 ? 1 : z;
    // The factor turns metres into micrometres: 2e-7 becomes 0.2.
    const double vx = DoubleAt(info, 40) * 1e6;
    const double vy = DoubleAt(info, 48) * 1e6;
    const double vz = DoubleAt(info, 56) * 1e6;
    const auto usable = [](double size) { return size > 0.0 && std::isfinite(size); };
    // x and y must both be usable or no voxel size is set at all; a missing z alone is replaced by
    // 1.
    if (usable(vx) && usable(vy))
        placement.voxelSize = glm::dvec3(vx, vy, usable(vz) ? vz : 1.0);
    // With a single slice the substituted z size goes unmentioned, since no distance between
    // slices depends on it.
    if (usable(vx) && usable(vy) && !usable(vz) && z > 1)
        placement.warnings.push_back("its Zeiss LSM information block gives no z size; z takes 1 \xC2\xB5m");
    reading.placement = std::move(placement);
    return reading;
}

// A plane count of 0 still marks the file as STK, so that Stk can refuse it with a reason; a
// negative count stands for a missing UIC2 tag.
bool IsStk(const StkFacts& facts)
{
    return facts.uic1 || facts.planes >= 0;
}

// The planes form one axis, and this decides which. They are slices unless the z distances are
// incomplete and the creation times show a series.
Reading Stk(const StkFacts& facts)
{
    Reading reading;
    if (facts.planes < 1)
    {
        reading.refusal = "It is a MetaMorph STK file whose UIC2 tag, which counts its planes, is " +
                          std::string(facts.planes < 0 ? "missing" : "empty");
        return reading;
    }
    Placement placement;
    const size_t planes = size_t(facts.planes);
    // A list of the wrong length, or one zero among the distances, means they do not describe a
    // full stack.
    bool allDistances = facts.zDistance.size() == planes;
    for (size_t k = 0; allDistances && k < planes; ++k)
        allDistances = facts.zDistance[k] != 0.0;
    // Only neighbours are compared: times 0, 100, 200 count as a series, while 0, 0, 100 do not.
    bool allTimes = facts.timeCreated.size() == planes;
    for (size_t k = 1; allTimes && k < planes; ++k)
        allTimes = facts.timeCreated[k] != facts.timeCreated[k - 1];
    // Three planes with zero distances and changing times become 3 frames. With a distance of 0.5
    // each they become 3 slices, even if their times differ, and so does a file that gives
    // neither.
    if (planes > 1 && !allDistances && allTimes)
    {
        placement.frames = facts.planes;
        placement.tStride = 1;
    }
    else
        placement.slices = facts.planes;
    reading.placement = std::move(placement);
    return reading;
}

} // namespace TiffLayouts
