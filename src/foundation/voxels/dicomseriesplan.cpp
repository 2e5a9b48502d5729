#include "foundation/voxels/dicomseriesplan.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>

#include <glm/geometric.hpp>

#include "sbframework/sblog.h"
#include "sbframework/sbtextlist.h"

namespace fs = std::filesystem;

namespace
{

// One line of the plan, formatted as printf formats it.
void Say(std::vector<std::string>& lines, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Say(std::vector<std::string>& lines, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string line(size_t(std::max(length, 0)), '\0');
    std::vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    lines.push_back(std::move(line));
}

// How far apart two places along the slice normal may lie and still be one: 1 um, or the
// rounding of the text that gives them where it is coarser (stated: half a unit of the last
// decimal of each value of a position, along the normal; a float's own rounding at least), but never
// more than a tenth of the series' own gap between slices (the middle one of the gaps beyond
// that rounding): micro-CT slices lie 1 um apart or closer, and one place written twice differs
// by rounding at most. `places` are the series' places, `stated` the rounding of their text
// (see StatedPrecision).
double PlaceTolerance(std::vector<double> places, double stated)
{
    places.erase(std::remove_if(places.begin(), places.end(), [](double p) { return !std::isfinite(p); }),
                 places.end());
    double largest = 1;
    for (double place : places)
        largest = std::max(largest, std::fabs(place));
    const double rounding = std::max(stated, 1e-6 * largest);
    std::sort(places.begin(), places.end());
    std::vector<double> gaps;
    for (size_t i = 1; i < places.size(); ++i)
        if (places[i] - places[i - 1] > rounding)
            gaps.push_back(places[i] - places[i - 1]);
    if (gaps.empty())
        return std::max(rounding, 0.001);
    std::nth_element(gaps.begin(), gaps.begin() + ptrdiff_t(gaps.size() / 2), gaps.end());
    return std::min(std::max(rounding, 0.001), 0.1 * gaps[gaps.size() / 2]);
}

// Whether two gaps between slices are one spacing: positions come as decimal text of a few
// digits, so gaps of one spacing differ by rounding (at most 1 % and the places' tolerance).
bool SameGap(double a, double b, double tolerance)
{
    return std::fabs(a - b) <= 0.01 * std::max(a, b) + tolerance;
}

// Whether two places along the slice normal are one (see PlaceTolerance).
bool SamePlace(double a, double b, double tolerance)
{
    return std::fabs(a - b) <= tolerance;
}

// The frames of the file the series reads, in file order (see DICOMFileInfo::m_framesRead).
std::vector<int> FramesRead(const DICOMFileInfo& info)
{
    if (!info.m_framesRead.empty())
        return info.m_framesRead;
    std::vector<int> frames(size_t(std::max(info.m_ivSize.z, 0)));
    for (size_t frame = 0; frame < frames.size(); ++frame)
        frames[frame] = int(frame);
    return frames;
}

// Each file's place along the first placed file's slice normal: Image Position (Patient) on it
// when any file has one (`placed` says which files have one), else the Slice Location when every
// file has one; none (empty places) otherwise. `what` tells which.
std::vector<double> PlacesOfFiles(const std::vector<DICOMFileInfo>& infos, const char** what, std::vector<bool>& placed)
{
    placed.assign(infos.size(), false);
    std::vector<double> places(infos.size(), 0.0);
    const auto withPosition = [](const DICOMFileInfo& info) { return info.m_hasPatientPosition; };
    const auto positioned = std::find_if(infos.begin(), infos.end(), withPosition);
    if (positioned != infos.end())
    {
        *what = "Image Position";
        const glm::dvec3 normal(positioned->m_fvSliceNormal);
        for (size_t i = 0; i < infos.size(); ++i)
            if ((placed[i] = infos[i].m_hasPatientPosition))
                places[i] = glm::dot(glm::dvec3(infos[i].m_fvPatientPosition), normal);
        return places;
    }
    if (std::all_of(infos.begin(), infos.end(), [](const DICOMFileInfo& info) { return info.m_hasSliceLocation; }))
    {
        *what = "Slice Location";
        for (size_t i = 0; i < infos.size(); ++i)
        {
            placed[i] = true;
            places[i] = -double(infos[i].m_fSliceLocation);
        }
        return places;
    }
    return {};
}

// Each file's place (see PlacesOfFiles) when every file has one; none otherwise.
std::optional<std::vector<double>> FilePlaces(const std::vector<DICOMFileInfo>& infos, const char** what)
{
    if (infos.empty())
        return std::nullopt;
    std::vector<bool> placed;
    std::vector<double> places = PlacesOfFiles(infos, what, placed);
    if (places.empty() || std::find(placed.begin(), placed.end(), false) != placed.end())
        return std::nullopt;
    return places;
}

// The rounding of the files' Image Positions along the slice normal (see
// DICOMFileInfo::m_positionPrecision): of each value the finest any file states, since a writer
// of the shortest text writes 3 as "3.0" beside "3.0008".
double StatedPrecision(const std::vector<DICOMFileInfo>& infos)
{
    glm::vec3 finest(0);
    for (const DICOMFileInfo& info : infos)
        for (int i = 0; i < 3; ++i)
            if (info.m_positionPrecision[i] > 0 && (finest[i] == 0 || info.m_positionPrecision[i] < finest[i]))
                finest[i] = info.m_positionPrecision[i];
    return infos.empty() ? 0.0 : double(glm::dot(finest, glm::abs(infos.front().m_fvSliceNormal)));
}

// A plane's place along the slice normal, and its name for messages.
struct PlanePlace
{
    double place = 0;
    std::string name;
};

// The slice spacing of planes in series order, 0 when their gaps are all zero: the gap between
// neighbouring planes that most gaps have, the smallest of those on a tie (a missing slice
// doubles a gap, a scout stands far off). Zero gaps (planes at one place) never decide it while
// any gap is not zero. Gaps of another size are named in a line; `what` names the positions.
float PlaneSpacing(const std::vector<PlanePlace>& planes, const char* what, double stated,
                   std::vector<std::string>& lines)
{
    std::vector<double> places;
    for (const PlanePlace& plane : planes)
        places.push_back(plane.place);
    const double tolerance = PlaceTolerance(places, stated);
    std::vector<double> gaps;
    for (size_t i = 1; i < planes.size(); ++i)
        gaps.push_back(std::fabs(planes[i].place - planes[i - 1].place));
    if (gaps.empty())
        return 0;
    const bool anyGap = std::any_of(gaps.begin(), gaps.end(),
                                    [&](double gap) { return std::isfinite(gap) && !SamePlace(gap, 0, tolerance); });

    // Runs of one spacing among the sorted gaps; the longest run gives the spacing. A gap that
    // is no number (a position written "nan", or past a float's range) has no place in the
    // order and would end no run: it takes no part, and is named with the other gaps.
    std::vector<double> sorted;
    for (double gap : gaps)
        if (std::isfinite(gap) && (!anyGap || !SamePlace(gap, 0, tolerance)))
            sorted.push_back(gap);
    std::sort(sorted.begin(), sorted.end());
    size_t bestFirst = 0, bestCount = 0;
    for (size_t first = 0; first < sorted.size();)
    {
        size_t end = first;
        while (end < sorted.size() && SameGap(sorted[first], sorted[end], tolerance))
            ++end;
        if (end - first > bestCount)
        {
            bestFirst = first;
            bestCount = end - first;
        }
        first = end;
    }
    const double low = bestCount > 0 ? sorted[bestFirst] : 0.0;
    const double high = bestCount > 0 ? sorted[bestFirst + bestCount - 1] : 0.0;
    double sum = 0;
    for (size_t i = bestFirst; i < bestFirst + bestCount; ++i)
        sum += sorted[i];
    const double spacing = bestCount > 0 ? sum / double(bestCount) : 0.0;
    if (bestCount == gaps.size())
        return float(spacing);

    // The other gaps, each with the planes it lies between (the first five).
    std::vector<std::string> gapsNamed;
    size_t named = 0;
    for (size_t i = 0; i < gaps.size(); ++i)
    {
        if (gaps[i] >= low && gaps[i] <= high)
            continue;
        if (++named > 5)
            continue;
        char text[64];
        if (std::isfinite(gaps[i]))
            std::snprintf(text, sizeof(text), "%.4g mm between ", gaps[i]);
        else
            std::snprintf(text, sizeof(text), "not a number between ");
        gapsNamed.push_back(text + planes[i].name + " and " + planes[i + 1].name);
    }
    const std::string others = SB::FewOf(gapsNamed, named, 5);
    char taken[96];
    if (spacing > 0)
        std::snprintf(taken, sizeof(taken), "the slice spacing is taken as %.4g mm", spacing);
    else
        std::snprintf(taken, sizeof(taken), "the Slice Thickness stands for the slice spacing");
    Say(lines,
        "The slices of the DICOM series are not evenly spaced along the slice normal, as their %ss place them: "
        "%zu of its %zu gaps are %.4g mm, the others %s; %s",
        what, bestCount, gaps.size(), spacing, others.c_str(), taken);
    return float(spacing);
}

// The place of every plane of the files, file by file and frame by frame (the frames read), where
// each has one: a multi-frame file's frames by their own Image Positions (an enhanced file's Plane Position),
// single-frame files as FilePlaces gives them. None when a plane has no place.
std::optional<std::vector<PlanePlace>> PlanePlaces(const std::vector<DICOMFileInfo>& infos, const char** what)
{
    const auto name = [](const DICOMFileInfo& info) { return fs::path(info.m_strFileName).filename().string(); };
    std::vector<PlanePlace> planes;
    const bool multiFrame =
        std::any_of(infos.begin(), infos.end(), [](const DICOMFileInfo& info) { return info.m_ivSize.z > 1; });
    if (!multiFrame)
    {
        const std::optional<std::vector<double>> places = FilePlaces(infos, what);
        if (!places)
            return std::nullopt;
        for (size_t i = 0; i < infos.size(); ++i)
            planes.push_back({(*places)[i], name(infos[i])});
        return planes;
    }
    *what = infos.size() == 1 && infos.front().m_framesByGridOffsets ? "Grid Frame Offset Vector" : "Image Position";
    const glm::dvec3 normal(infos.front().m_fvSliceNormal);
    for (const DICOMFileInfo& info : infos)
    {
        if (info.m_ivSize.z == 1 && info.m_hasPatientPosition)
        {
            planes.push_back({glm::dot(glm::dvec3(info.m_fvPatientPosition), normal), name(info)});
            continue;
        }
        if (info.m_framePositions.size() != size_t(info.m_ivSize.z))
            return std::nullopt;
        for (int frame : FramesRead(info))
            planes.push_back({glm::dot(glm::dvec3(info.m_framePositions[size_t(frame)]), normal),
                              name(info) + " frame " + std::to_string(frame + 1)});
    }
    return planes;
}

// The slice spacing of the ordered files of a stack: the planes' gaps along the normal (see
// PlaneSpacing) where every plane has a place, else a multi-frame file's Spacing Between Slices;
// 0 when neither tells it (the Slice Thickness then stands in). A single plane has 1.
float SeriesSliceSpacing(const std::vector<DICOMFileInfo>& infos, std::vector<std::string>& lines)
{
    long long planes = 0;
    for (const DICOMFileInfo& info : infos)
        planes += static_cast<long long>(FramesRead(info).size());
    if (planes < 2)
        return 1.0f;
    const char* what = "";
    if (const std::optional<std::vector<PlanePlace>> places = PlanePlaces(infos, &what))
        if (const float spacing = PlaneSpacing(*places, what, StatedPrecision(infos), lines); spacing > 0)
            return spacing;
    for (const DICOMFileInfo& info : infos)
        if (info.m_ivSize.z > 1 && info.m_spacingBetweenSlices > 0)
            return info.m_spacingBetweenSlices;
    return 0;
}

// Whether text a comes before b in natural order: runs of digits as numbers (I10 before I100,
// i152.MRDC.5 before i152.MRDC.12, Acquisition Number 2 before 10), the rest as text; texts
// equal so by their bytes.
bool NaturalLess(const std::string& a, const std::string& b)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
    {
        if (digit(a[i]) && digit(b[j]))
        {
            size_t endA = i, endB = j;
            while (endA < a.size() && digit(a[endA]))
                ++endA;
            while (endB < b.size() && digit(b[endB]))
                ++endB;
            // Leading zeros aside, the longer run is the larger number.
            size_t startA = i, startB = j;
            while (startA + 1 < endA && a[startA] == '0')
                ++startA;
            while (startB + 1 < endB && b[startB] == '0')
                ++startB;
            if (endA - startA != endB - startB)
                return endA - startA < endB - startB;
            const int order = a.compare(startA, endA - startA, b, startB, endB - startB);
            if (order != 0)
                return order < 0;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return j < b.size();
    return a < b;
}

// How a key that tells planes at one place apart makes volumes of them.
enum class KeyKind
{
    // The Acquisition Number: passes over one volume (sequential CT numbers each rotation's
    // slices, a slice scanned again takes the next number), every place kept once; where two
    // passes or more are whole volumes, the volumes of one series (a dynamic series).
    Pass,
    // Echoes, magnitude and phase, stacks: volumes of their own, of which one is read (as
    // dcm2niix writes each in a file of its own).
    Own,
    // Diffusion b-values and directions, time points, the other dimensions of an enhanced file:
    // the volumes of one series, every one read, as the project's frames (as dcm2niix makes one
    // 4-D image of them).
    Frame,
};

// Planes at places along the slice normal (files of a series, or the frames of one file), with
// what may tell those at one place apart; the split below and its warning serve both alike.
struct AcquisitionItems
{
    // Each plane's place and whether it has one; both empty when no plane has one.
    std::vector<double> places;
    std::vector<bool> placed;
    double stated = 0;                            // the rounding of the places' text (StatedPrecision)
    const char* what = "";                        // what gives the places ("Image Position")
    std::vector<std::string> names;               // each plane's name in messages
    bool namesSorted = false;                     // list the names of a group by name, else in plane order
    std::vector<std::string> keys;                // what may tell planes at one place apart
    std::vector<KeyKind> kinds;                   // and how each makes volumes
    std::vector<std::vector<std::string>> values; // each plane's value of each key; empty when absent
    // Each plane's rank in the order of acquisition, compared number by number: a file's Instance
    // Number and time, an enhanced file's Dimension Index Values (its last dimension first, as
    // dcm2niix orders them). The volumes of one series go in the order of their first plane by
    // it, then by their first plane; `orderName` says so ("their Instance Numbers").
    std::vector<std::vector<double>> order;
    const char* orderName = "";
    // Files that no key tells apart at one place are volumes in the order of their Instance
    // Numbers (each the next file at every place, as dcm2niix reads them) where at each place
    // their numbers differ and either their acquisition times differ too or a key differs at some
    // place (a diffusion set whose gradient directions are not read): an fMRI run, told apart by
    // nothing but its order of acquisition. Without such signs they are copies, and refused.
    bool byAcquisition = false;
    std::vector<bool> numbered; // whether each plane has an Instance Number
    std::vector<long long> numbers;
    std::vector<double> times; // each plane's Acquisition Date and Time in seconds; NaN without
    std::string subject;       // "files", "the frames of DICOM file e.dcm"
    const char* unit = "";     // "file", "frame"
    const char* listed = "";   // before the names of planes at one place ("frames ")
    const char* tail = "";     // the warning's last words
};

// "a, b, c and d" (or "or d").
std::string JoinWords(const std::vector<std::string>& words, const char* last)
{
    std::string text;
    for (size_t n = 0; n < words.size(); ++n)
        text += (n == 0 ? "" : n + 1 == words.size() ? std::string(" ") + last + " " : std::string(", ")) + words[n];
    return text;
}

// Whether key value a comes after b: as numbers where both are (in any locale), else as text.
bool LaterValue(const std::string& a, const std::string& b)
{
    double x = 0, y = 0;
    const std::from_chars_result readA = std::from_chars(a.data(), a.data() + a.size(), x);
    const std::from_chars_result readB = std::from_chars(b.data(), b.data() + b.size(), y);
    if (readA.ec == std::errc() && readB.ec == std::errc() && readA.ptr == a.data() + a.size() &&
        readB.ptr == b.data() + b.size())
        return x > y;
    return a > b;
}

// Places in order along the normal, those that are no number last.
bool BeforeAlong(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return !std::isnan(a) && std::isnan(b);
    return a < b;
}

// The names of the keys of a mask: "Echo Number", or "Echo Number and Diffusion b-value together".
std::string KeyNames(const AcquisitionItems& items, unsigned mask)
{
    std::vector<std::string> names;
    for (size_t key = 0; key < items.keys.size() && key < 31; ++key)
        if ((mask & (1u << key)) != 0)
            names.push_back(items.keys[key]);
    return JoinWords(names, "and") + (names.size() > 1 ? " together" : "");
}

// What the keys do for the planes at shared places (`together`: each plane's label under every
// key), for the refusal: that none of them differs there, or which differ, and two planes at one
// place that they leave alike all the same (a diffusion set: b = 0 and two directions at
// b = 1000 at each position, the b-value differing, two files of 1000 at each place).
std::string SharedPlaceKeysText(const AcquisitionItems& items, const std::vector<std::vector<size_t>>& shared,
                                const std::vector<std::string>& together)
{
    std::vector<size_t> differing;
    std::vector<std::string> same;
    for (size_t key = 0; key < items.keys.size(); ++key)
    {
        const auto differs = [&](const std::vector<size_t>& planes)
        {
            return std::any_of(planes.begin(), planes.end(),
                               [&](size_t plane)
                               { return items.values[plane][key] != items.values[planes.front()][key]; });
        };
        if (std::any_of(shared.begin(), shared.end(), differs))
            differing.push_back(key);
        else
            same.push_back(items.keys[key]);
    }
    const std::string none = same.empty() ? std::string() : "no " + JoinWords(same, "or") + " differs";
    if (differing.empty())
        return " and nothing tells them apart (" + none + ")";
    std::vector<std::string> names, values;
    for (size_t key : differing)
        names.push_back(items.keys[key]);
    for (const std::vector<size_t>& planes : shared)
        for (size_t i = 0; i < planes.size(); ++i)
            for (size_t j = i + 1; j < planes.size(); ++j)
            {
                const size_t a = planes[i], b = planes[j];
                if (together[a] != together[b])
                    continue;
                for (size_t key : differing)
                    values.push_back((items.values[a][key].empty() ? "no " : "") + items.keys[key] +
                                     (items.values[a][key].empty() ? "" : " " + items.values[a][key]));
                return " and nothing tells them all apart: their " + JoinWords(names, "and") +
                       (names.size() == 1 ? " differs" : " differ") + ", but " + items.listed + items.names[a] +
                       " and " + items.names[b] + " both have " + JoinWords(values, "and") +
                       (none.empty() ? std::string() : " (" + none + ")");
            }
    return " and nothing tells them apart";
}

// Each plane's label by its place in the order of acquisition at its place ("volume 2": the
// second at its place by Instance Number), where the Instance Numbers tell the planes at every
// shared place apart and their times or a key say they are acquisitions of their own (see
// AcquisitionItems::byAcquisition); none otherwise. `placeOf` numbers each plane's place.
std::optional<std::vector<std::string>> AcquisitionOrderLabels(const AcquisitionItems& items,
                                                               const std::vector<std::vector<size_t>>& shared,
                                                               const std::vector<size_t>& all,
                                                               const std::vector<size_t>& placeOf, bool keyDiffers)
{
    if (!items.byAcquisition || items.numbers.size() != items.names.size())
        return std::nullopt;
    const auto distinct = [](std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return std::adjacent_find(values.begin(), values.end()) == values.end();
    };
    for (const std::vector<size_t>& planes : shared)
    {
        std::vector<double> numbers, times;
        for (size_t plane : planes)
        {
            if (!items.numbered[plane])
                return std::nullopt;
            numbers.push_back(double(items.numbers[plane]));
            times.push_back(items.times[plane]);
        }
        const bool timed = std::none_of(times.begin(), times.end(), [](double t) { return std::isnan(t); });
        if (!distinct(numbers) || (!keyDiffers && !(timed && distinct(times))))
            return std::nullopt;
    }
    // The planes at each place by Instance Number: the n-th is volume n.
    std::map<size_t, std::vector<size_t>> byPlace;
    for (size_t plane : all)
        byPlace[placeOf[plane]].push_back(plane);
    std::vector<std::string> labels(items.names.size());
    for (auto& [place, planes] : byPlace)
    {
        std::stable_sort(planes.begin(), planes.end(),
                         [&](size_t a, size_t b) { return items.numbers[a] < items.numbers[b]; });
        for (size_t rank = 0; rank < planes.size(); ++rank)
            labels[planes[rank]] = "volume " + std::to_string(rank + 1);
    }
    return labels;
}

// Splits the planes that are not `excluded` (see DICOMAcquisitions); `given` keeps its place.
DICOMAcquisitions SplitAtSharedPlaces(const AcquisitionItems& items, size_t given, std::vector<bool> excluded = {})
{
    DICOMAcquisitions split;
    const size_t count = items.names.size();
    excluded.resize(count, false);
    const bool anyPlace = items.places.size() == count && items.placed.size() == count &&
                          std::find(items.placed.begin(), items.placed.end(), true) != items.placed.end();
    // A plane without a place given alone stands for itself.
    if (given < count && anyPlace && !items.placed[given])
    {
        split.groups.push_back({given});
        return split;
    }
    std::vector<size_t> all;
    for (size_t i = 0; i < count; ++i)
        if (!excluded[i] && anyPlace && !items.placed[i])
            split.unplaced.push_back(i);
        else if (!excluded[i])
            all.push_back(i);
    split.groups.push_back(all);
    if (!anyPlace || all.size() < 2)
        return split;
    const std::vector<double>& places = items.places;
    std::vector<double> placesHere;
    for (size_t plane : all)
        placesHere.push_back(places[plane]);
    const double tolerance = PlaceTolerance(placesHere, items.stated);
    // The planes at each place shared by more than one, in order along the normal.
    std::vector<size_t> order = all;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return BeforeAlong(places[a], places[b]); });
    std::vector<std::vector<size_t>> shared;
    std::vector<size_t> placeOf(count, 0); // each plane's place, numbered along the normal
    size_t placeCount = 0;
    for (size_t i = 0; i < order.size(); ++placeCount)
    {
        size_t end = i + 1;
        while (end < order.size() && SamePlace(places[order[i]], places[order[end]], tolerance))
            ++end;
        for (size_t n = i; n < end; ++n)
            placeOf[order[n]] = placeCount;
        if (end - i > 1)
            shared.emplace_back(order.begin() + ptrdiff_t(i), order.begin() + ptrdiff_t(end));
        i = end;
    }
    if (shared.empty())
        return split;

    // Every plane's label under the keys of the mask; whether they leave every place one plane a
    // group; and the groups they make, in the order of their first plane (each plane's group).
    // Keys are counted in the bits of a mask: the facts give far fewer (see kDICOMFrameKeys).
    const size_t keys = std::min<size_t>(items.keys.size(), 31);
    const auto labelsOf = [&](unsigned mask)
    {
        std::vector<std::string> labels(count);
        for (size_t plane : all)
        {
            std::string text;
            for (size_t key = 0; key < keys; ++key)
            {
                if ((mask & (1u << key)) == 0)
                    continue;
                const std::string& value = items.values[plane][key];
                text += (text.empty() ? "" : ", ") +
                        (value.empty() ? "no " + items.keys[key] : items.keys[key] + " " + value);
            }
            labels[plane] = std::move(text);
        }
        return labels;
    };
    const auto tellsApart = [&](const std::vector<std::string>& labels)
    {
        for (const std::vector<size_t>& planes : shared)
        {
            std::vector<std::string_view> here;
            for (size_t plane : planes)
                here.push_back(labels[plane]);
            std::sort(here.begin(), here.end());
            if (std::adjacent_find(here.begin(), here.end()) != here.end())
                return false;
        }
        return true;
    };
    const auto groupsOf = [&](const std::vector<std::string>& labels, std::vector<size_t>* groupOf = nullptr)
    {
        std::vector<std::string> values;
        std::map<std::string_view, size_t> known;
        if (groupOf != nullptr)
            groupOf->assign(count, 0);
        for (size_t plane : all)
        {
            const auto [at, added] = known.emplace(labels[plane], values.size());
            if (added)
                values.push_back(labels[plane]);
            if (groupOf != nullptr)
                (*groupOf)[plane] = at->second;
        }
        return values;
    };
    // The keys whose values differ at a shared place, by kind.
    unsigned own = 0, told = 0, passMask = 0;
    for (size_t key = 0; key < keys; ++key)
    {
        if (items.kinds[key] == KeyKind::Pass)
            passMask |= 1u << key;
        const bool differs =
            std::any_of(shared.begin(), shared.end(),
                        [&](const std::vector<size_t>& planes)
                        {
                            return std::any_of(planes.begin(), planes.end(),
                                               [&](size_t plane) {
                                                   return items.values[plane][key] != items.values[planes.front()][key];
                                               });
                        });
        if (differs)
            (items.kinds[key] == KeyKind::Own ? own : told) |= 1u << key;
    }
    // A plane without a value of a key that tells the others apart (a derived picture without
    // an Echo Number) belongs to none of their groups: left out and named, the rest split as
    // without it. The plane given keeps its place. Of the volumes of one series, those without a
    // value are a volume of their own (b = 0 has no gradient direction), whole or left out as
    // any other.
    const auto withoutKeyless = [&](unsigned mask) -> std::optional<DICOMAcquisitions>
    {
        for (size_t key = 0; key < keys; ++key)
            if (items.kinds[key] == KeyKind::Frame)
                mask &= ~(1u << key);
        std::vector<size_t> keyless;
        for (size_t key = 0; key < keys; ++key)
        {
            if ((mask & (1u << key)) == 0)
                continue;
            const auto lacks = [&](size_t plane) { return items.values[plane][key].empty(); };
            if (std::all_of(all.begin(), all.end(), lacks))
                continue;
            for (size_t plane : all)
                if (lacks(plane) && plane != given && std::find(keyless.begin(), keyless.end(), plane) == keyless.end())
                    keyless.push_back(plane);
            if (keyless.empty())
                continue;
            std::vector<bool> without = excluded;
            for (size_t plane : keyless)
                without[plane] = true;
            DICOMAcquisitions rest = SplitAtSharedPlaces(items, given, without);
            if (rest.keylessKey.empty())
                rest.keylessKey = items.keys[key];
            rest.keyless.insert(rest.keyless.end(), keyless.begin(), keyless.end());
            std::sort(rest.keyless.begin(), rest.keyless.end());
            return rest;
        }
        return std::nullopt;
    };

    // Volumes of their own (echoes, magnitude and phase): split by those keys together, whatever
    // else differs; what tells the planes of one of them apart is its own split's to say.
    if (own != 0)
    {
        if (std::optional<DICOMAcquisitions> rest = withoutKeyless(own))
            return *rest;
        std::vector<size_t> groupOf;
        split.values = groupsOf(labelsOf(own), &groupOf);
        split.groups.assign(split.values.size(), {});
        for (size_t plane : all)
            split.groups[groupOf[plane]].push_back(plane);
        split.key = "their " + KeyNames(items, own);
        return split;
    }

    // One key that tells the planes apart (the fewest groups, the first on a tie), else the keys
    // that differ together, else their order of acquisition.
    unsigned chosen = 0;
    size_t fewest = SIZE_MAX;
    for (size_t key = 0; key < keys; ++key)
        if (const std::vector<std::string> labels = labelsOf(1u << key);
            (told & (1u << key)) != 0 && tellsApart(labels) && groupsOf(labels).size() < fewest)
        {
            chosen = 1u << key;
            fewest = groupsOf(labels).size();
        }
    if (chosen == 0 && told != 0 && tellsApart(labelsOf(told)))
        chosen = told;
    std::vector<std::string> labels;
    std::string keyName;
    if (chosen != 0)
    {
        if (std::optional<DICOMAcquisitions> rest = withoutKeyless(chosen))
            return *rest;
        labels = labelsOf(chosen);
        keyName = KeyNames(items, chosen);
    }
    else if (std::optional<std::vector<std::string>> ranks =
                 AcquisitionOrderLabels(items, shared, all, placeOf, told != 0))
    {
        labels = std::move(*ranks);
        keyName = "order of acquisition (their Instance Numbers, place by place)";
    }
    else
    {
        // The file given keeps its place: the others there are copies of it (one image in
        // several encodings), left out; the rest of the series is split as without them.
        for (const std::vector<size_t>& planes : shared)
            if (given < count && std::find(planes.begin(), planes.end(), given) != planes.end())
            {
                std::vector<bool> without = excluded;
                for (size_t plane : planes)
                    without[plane] = plane != given;
                DICOMAcquisitions rest = SplitAtSharedPlaces(items, given, without);
                for (size_t plane : planes)
                    if (plane != given)
                        rest.repeats.emplace_back(plane, given);
                return rest;
            }
        // Which planes lie together, place by place (the first three places, the first four
        // planes of each): one short line, however many files a series holds.
        std::string where;
        for (size_t i = 0; i < shared.size() && i < 3; ++i)
        {
            std::vector<std::string> names;
            for (size_t plane : shared[i])
            {
                if (names.size() < 4)
                    names.push_back(items.names[plane]);
                split.shared.push_back(plane);
            }
            if (shared[i].size() > 4)
                names.push_back(std::to_string(shared[i].size() - 4) + " more");
            char at[48];
            std::snprintf(at, sizeof(at), " at %.4g mm", places[shared[i].front()]);
            where += (i == 0 ? "" : "; ") + std::string(items.listed) + JoinWords(names, "and") + at;
        }
        for (size_t i = 3; i < shared.size(); ++i)
            split.shared.insert(split.shared.end(), shared[i].begin(), shared[i].end());
        if (shared.size() > 3)
            where +=
                "; and " + std::to_string(shared.size() - 3) + (shared.size() == 4 ? " more place" : " more places");
        split.refusal = items.subject + " lie at one " + items.what + " along the slice normal (" + where + ")" +
                        SharedPlaceKeysText(items, shared, labelsOf((1u << keys) - 1)) +
                        ": they are not slices of one volume";
        return split;
    }
    std::vector<size_t> groupOf;
    split.values = groupsOf(labels, &groupOf);
    std::vector<std::vector<bool>> covered(split.values.size(), std::vector<bool>(placeCount, false));
    for (size_t plane : all)
        covered[groupOf[plane]][placeOf[plane]] = true;
    const auto coversAll = [](const std::vector<bool>& here)
    { return std::find(here.begin(), here.end(), false) == here.end(); };

    // Groups told apart by their acquisition number are passes over one volume, whatever places
    // each pass covers, unless two passes or more cover every place: whole volumes scanned again
    // (a dynamic series), the volumes of one series. Passes keep every place once, from the
    // later acquisition (or the plane given); only the planes at shared places are split.
    std::vector<bool> sharing(split.values.size(), false);
    for (const std::vector<size_t>& planes : shared)
        for (size_t plane : planes)
            sharing[groupOf[plane]] = true;
    const bool byPass = (chosen & passMask) != 0;
    bool passes = byPass && std::find(sharing.begin(), sharing.end(), false) != sharing.end();
    if (byPass && (chosen & ~passMask) == 0 && !passes)
        passes = !std::all_of(covered.begin(), covered.end(), coversAll);
    if (passes && std::count_if(covered.begin(), covered.end(), coversAll) >= 2)
        passes = false;
    if (passes)
    {
        std::vector<bool> left(count, false);
        for (const std::vector<size_t>& planes : shared)
        {
            const bool givenHere = given < count && std::find(planes.begin(), planes.end(), given) != planes.end();
            size_t keeper = givenHere ? given : planes.front();
            for (size_t plane : givenHere ? std::vector<size_t>() : planes)
            {
                for (size_t key = 0; key < keys; ++key)
                {
                    if ((chosen & (1u << key)) == 0 || items.values[plane][key] == items.values[keeper][key])
                        continue;
                    if (LaterValue(items.values[plane][key], items.values[keeper][key]))
                        keeper = plane;
                    break;
                }
            }
            for (size_t plane : planes)
                if (plane != keeper)
                {
                    left[plane] = true;
                    split.repeats.emplace_back(plane, keeper);
                }
        }
        std::sort(split.repeats.begin(), split.repeats.end());
        split.groups.assign(1, {});
        for (size_t plane : all)
            if (!left[plane])
                split.groups.front().push_back(plane);
        split.values.clear();
        split.repeatKey = keyName;
        return split;
    }

    // The volumes of one series: every group at the places of the one of the most planes (the
    // first on a tie), in the order of acquisition; a group short of those places (or at others)
    // is no volume of them, and is left out and named.
    std::vector<std::vector<size_t>> groups(split.values.size());
    for (size_t plane : all)
        groups[groupOf[plane]].push_back(plane);
    size_t reference = 0;
    for (size_t g = 1; g < groups.size(); ++g)
        if (groups[g].size() > groups[reference].size())
            reference = g;
    const auto orderOf = [&](const std::vector<size_t>& group)
    {
        std::pair<std::vector<double>, size_t> first{{}, SIZE_MAX};
        for (size_t plane : group)
        {
            std::pair<std::vector<double>, size_t> here{
                plane < items.order.size() ? items.order[plane] : std::vector<double>(), plane};
            if (first.second == SIZE_MAX || here < first)
                first = std::move(here);
        }
        return first;
    };
    std::vector<size_t> volumes;
    for (size_t g = 0; g < groups.size(); ++g)
        if (covered[g] == covered[reference])
            volumes.push_back(g);
        else
        {
            split.incomplete.push_back(groups[g]);
            split.incompleteValues.push_back(split.values[g]);
            std::vector<std::string> lacking, other;
            for (size_t place = 0; place < placeCount; ++place)
                if (covered[reference][place] != covered[g][place])
                {
                    for (size_t plane : all)
                        if (placeOf[plane] == place)
                        {
                            char at[32];
                            std::snprintf(at, sizeof(at), "%.4g mm", places[plane]);
                            (covered[reference][place] ? lacking : other).push_back(at);
                            break;
                        }
                }
            const auto some = [](std::vector<std::string> list)
            {
                if (list.size() > 4)
                    list.resize(4), list.push_back("more");
                return JoinWords(list, "and");
            };
            std::string why;
            if (!lacking.empty())
                why = "without the place(s) at " + some(lacking) + " that the volume(s) read have";
            if (!other.empty())
                why += (why.empty() ? "" : ", and ") + std::string("at ") + some(other) +
                       ", where the volume(s) read have none";
            split.incompleteWhy.push_back(std::move(why));
        }
    std::stable_sort(volumes.begin(), volumes.end(),
                     [&](size_t a, size_t b) { return orderOf(groups[a]) < orderOf(groups[b]); });
    std::vector<std::string> values;
    split.groups.clear();
    for (size_t g : volumes)
    {
        split.groups.push_back(groups[g]);
        values.push_back(split.values[g]);
    }
    split.values = std::move(values);
    split.frames = true;
    split.key = "their " + keyName;
    return split;
}

// A group of planes named by its value, how many planes, and the first three names ("Echo
// Number 2 (4 file(s): a.dcm, b.dcm, c.dcm and 1 more)"): of files by name in natural order.
std::string GroupText(const AcquisitionItems& items, const std::string& value, const std::vector<size_t>& planes)
{
    std::vector<std::string> names;
    for (size_t plane : planes)
        names.push_back(items.names[plane]);
    if (items.namesSorted)
        std::sort(names.begin(), names.end(), NaturalLess);
    return value + " (" + std::to_string(names.size()) + " " + items.unit + "(s): " + SB::FewOf(names, names.size(), 3) +
           ")";
}

// The groups named (GroupText), each followed by its reason where given, in natural order of
// their values (Acquisition Number 2 before 10), the first ten and how many more.
std::string GroupsText(const AcquisitionItems& items, std::vector<size_t> which,
                       const std::vector<std::vector<size_t>>& groups, const std::vector<std::string>& values,
                       const std::vector<std::string>& reasons = {})
{
    std::stable_sort(which.begin(), which.end(), [&](size_t a, size_t b) { return NaturalLess(values[a], values[b]); });
    std::string text;
    for (size_t n = 0; n < which.size(); ++n)
    {
        if (n == 10)
        {
            text += "; and " + std::to_string(which.size() - 10) + " more groups";
            break;
        }
        text += (n == 0 ? "" : "; ") + GroupText(items, values[which[n]], groups[which[n]]) +
                (which[n] < reasons.size() ? ", " + reasons[which[n]] : std::string());
    }
    return text;
}

// The subject of the planes with a capital first letter, for the start of a line.
std::string Subject(const AcquisitionItems& items)
{
    return std::string(1, char(std::toupper(static_cast<unsigned char>(items.subject.front())))) +
           items.subject.substr(1);
}

// Says that only group `kept` of the planes is read, naming the others (see GroupsText).
void WarnLeftOut(const AcquisitionItems& items, const DICOMAcquisitions& split, size_t kept,
                 std::vector<std::string>& lines)
{
    std::vector<size_t> others;
    for (size_t g = 0; g < split.groups.size(); ++g)
        if (g != kept)
            others.push_back(g);
    Say(lines,
        "%s lie at shared positions as several acquisitions of one place; told apart by %s, %s (%zu %s(s)) is "
        "read, and left out are %s%s",
        Subject(items).c_str(), split.key.c_str(), split.values[kept].c_str(), split.groups[kept].size(), items.unit,
        GroupsText(items, others, split.groups, split.values).c_str(), items.tail);
}

// Says which volumes of one series are read as the project's frames, and which groups are left
// out for want of their places.
void WarnFrames(const AcquisitionItems& items, const DICOMAcquisitions& split, std::vector<std::string>& lines)
{
    std::vector<size_t> incomplete;
    for (size_t g = 0; g < split.incomplete.size(); ++g)
        incomplete.push_back(g);
    const std::string short_ =
        GroupsText(items, incomplete, split.incomplete, split.incompleteValues, split.incompleteWhy);
    if (split.groups.size() == 1)
    {
        if (!incomplete.empty())
            Say(lines,
                "%s lie at shared positions as several acquisitions of one place; told apart by %s, %s (%zu %s(s)) "
                "is read, and left out are %s%s",
                Subject(items).c_str(), split.key.c_str(), split.values.front().c_str(), split.groups.front().size(),
                items.unit, short_.c_str(), items.tail);
        return;
    }
    // The first ten volumes' values; those of several keys (which hold commas) between semicolons.
    std::string values;
    const bool several = std::any_of(split.values.begin(), split.values.end(),
                                     [](const std::string& value) { return value.find(", ") != std::string::npos; });
    for (size_t g = 0; g < split.values.size() && g < 10; ++g)
        values += (g == 0                                               ? ""
                   : several                                            ? "; "
                   : g + 1 == std::min<size_t>(split.values.size(), 11) ? " and "
                                                                        : ", ") +
                  split.values[g];
    if (split.values.size() > 10)
        values += (several ? "; and " : " and ") + std::to_string(split.values.size() - 10) + " more";
    Say(lines,
        "%s lie at shared positions as the volumes of one series: told apart by %s, %zu volumes of %zu %s(s) each "
        "are read as the project's frames, in the order of %s (%s)%s%s",
        Subject(items).c_str(), split.key.c_str(), split.groups.size(), split.groups.front().size(), items.unit,
        items.orderName, values.c_str(), incomplete.empty() ? "" : "; left out are ", short_.c_str());
}

// Says every plane the split leaves out: the groups but `read` (see WarnLeftOut) or the volumes
// read (WarnFrames), the planes without a place or without the key, the planes whose place
// another takes; one line each.
void WarnPlan(const AcquisitionItems& items, const DICOMAcquisitions& split, size_t read,
              std::vector<std::string>& lines)
{
    const std::string subject = Subject(items);
    if (split.frames)
        WarnFrames(items, split, lines);
    else if (split.groups.size() > 1)
        WarnLeftOut(items, split, read, lines);
    // The planes named (the first ten), and how many planes the split keeps.
    const auto named = [&](const std::vector<size_t>& planes)
    {
        std::vector<std::string> names;
        for (size_t plane : planes)
            names.push_back(items.names[plane]);
        if (items.namesSorted)
            std::sort(names.begin(), names.end(), NaturalLess);
        if (names.size() > 10)
            names.resize(10), names.push_back(std::to_string(planes.size() - 10) + " more");
        return JoinWords(names, "and");
    };
    size_t kept = split.repeats.size();
    for (const std::vector<size_t>& group : split.groups)
        kept += group.size();
    for (const std::vector<size_t>& group : split.incomplete)
        kept += group.size();
    if (!split.unplaced.empty())
        Say(lines,
            "%s without a place are left out: %s %s no %s, which the other %zu %s(s) have (a derived picture or "
            "a secondary capture in the series is no slice of it)",
            subject.c_str(), named(split.unplaced).c_str(), split.unplaced.size() == 1 ? "has" : "have", items.what,
            kept + split.keyless.size(), items.unit);
    if (!split.keyless.empty())
        Say(lines,
            "%s that the others' %s does not tell apart are left out: %s %s no %s, which the other %zu %s(s) "
            "have (a derived picture in the series is no slice of its acquisitions)",
            subject.c_str(), split.keylessKey.c_str(), named(split.keyless).c_str(),
            split.keyless.size() == 1 ? "has" : "have", split.keylessKey.c_str(), kept, items.unit);
    if (!split.repeats.empty())
    {
        std::vector<std::string> repeats;
        for (size_t n = 0; n < split.repeats.size() && n < 10; ++n)
        {
            const auto [left, read] = split.repeats[n];
            char at[48];
            std::snprintf(at, sizeof(at), " at %.6g mm", items.places[left]);
            repeats.push_back(items.names[left] + at + " (" + items.names[read] + " read)");
        }
        const std::string list = SB::FewOf(repeats, split.repeats.size(), 10);
        if (split.repeatKey.empty())
            Say(lines,
                "%s lie at the %s of the one given and nothing tells them apart: the one given is read, and left "
                "out are %s",
                subject.c_str(), items.what, list.c_str());
        else
            Say(lines,
                "%s repeat places of one volume, told apart by their %s: every place is read once, from the later "
                "acquisition (or the one given), and left out are %s",
                subject.c_str(), split.repeatKey.c_str(), list.c_str());
    }
}

// A file's Acquisition Date and Time in seconds (days since year 0 of the calendar's count, plus
// the time of day), for the order of acquisition; NaN without a time.
double AcquisitionSeconds(const DICOMFileInfo& info)
{
    const std::string& time = info.m_strAcquTime;
    if (time.size() < 2 || !std::isdigit(static_cast<unsigned char>(time[0])))
        return NAN;
    const auto digits = [&](size_t at, size_t count)
    { return at + count <= time.size() ? std::atoi(time.substr(at, count).c_str()) : 0; };
    // HHMMSS.FFFFFF, or the retired HH:MM:SS.
    const bool colons = time.find(':') != std::string::npos;
    const double seconds = digits(0, 2) * 3600.0 + digits(colons ? 3 : 2, 2) * 60.0 +
                           std::strtod(time.c_str() + std::min(time.size(), size_t(colons ? 6 : 4)), nullptr);
    const double days = std::strtod(info.m_strAcquDate.c_str(), nullptr);
    return days * 86400.0 + seconds;
}

// The files of a series as planes at their places (see PlacesOfFiles).
AcquisitionItems FileItems(const std::vector<DICOMFileInfo>& infos)
{
    AcquisitionItems items;
    items.places = PlacesOfFiles(infos, &items.what, items.placed);
    if (items.places.empty())
        items.placed.clear();
    items.stated = StatedPrecision(infos);
    for (int key = 0; key < kDICOMAcquisitionKeys; ++key)
        items.keys.push_back(DICOMAcquisitionKeyName(key));
    items.kinds = {KeyKind::Pass, KeyKind::Own, KeyKind::Frame, KeyKind::Frame, KeyKind::Frame};
    // An enhanced file carries its keys in its frames: a value that all the frames it reads
    // share tells it from another file (a field map's two files, one Effective Echo Time each),
    // as it tells frames apart within one file. Those of the names of a file's keys fill them;
    // the others are keys asked only where a file has one.
    const KeyKind frameKinds[kDICOMFrameKeys] = {KeyKind::Pass, KeyKind::Own, KeyKind::Frame, KeyKind::Frame,
                                                 KeyKind::Own,  KeyKind::Own, KeyKind::Frame};
    std::vector<std::vector<std::string>> lifted;
    std::vector<bool> liftedAny(kDICOMFrameKeys, false);
    for (const DICOMFileInfo& info : infos)
    {
        items.names.push_back(fs::path(info.m_strFileName).filename().string());
        items.values.emplace_back(std::begin(info.m_acquisitionKeys), std::end(info.m_acquisitionKeys));
        lifted.emplace_back(kDICOMFrameKeys);
        for (int key = 0; key < kDICOMFrameKeys; ++key)
        {
            if (key == 4) // a Stack ID is no acquisition of a place
                continue;
            std::string shared;
            for (int frame : FramesRead(info))
            {
                const std::string value =
                    size_t(frame) < info.m_frameKeys.size() && info.m_frameKeys[size_t(frame)].size() > size_t(key)
                        ? info.m_frameKeys[size_t(frame)][size_t(key)]
                        : "";
                if (value.empty() || (!shared.empty() && value != shared))
                {
                    shared.clear();
                    break;
                }
                shared = value;
            }
            lifted.back()[size_t(key)] = shared;
            liftedAny[size_t(key)] = liftedAny[size_t(key)] || !shared.empty();
        }
        items.numbered.push_back(info.m_hasImageIndex);
        items.numbers.push_back(info.m_iImageIndex);
        items.times.push_back(AcquisitionSeconds(info));
        items.order.push_back({info.m_hasImageIndex ? double(info.m_iImageIndex) : INFINITY,
                               std::isnan(items.times.back()) ? INFINITY : items.times.back()});
    }
    for (int key = 0; key < kDICOMFrameKeys; ++key)
    {
        if (!liftedAny[size_t(key)])
            continue;
        const std::string name = DICOMFrameKeyName(key);
        const auto same = std::find(items.keys.begin(), items.keys.end(), name);
        if (same == items.keys.end())
        {
            items.keys.push_back(name);
            items.kinds.push_back(frameKinds[key]);
        }
        const size_t at = size_t(std::find(items.keys.begin(), items.keys.end(), name) - items.keys.begin());
        for (size_t file = 0; file < infos.size(); ++file)
        {
            items.values[file].resize(items.keys.size());
            if (items.values[file][at].empty())
                items.values[file][at] = lifted[file][size_t(key)];
        }
    }
    for (std::vector<std::string>& values : items.values)
        values.resize(items.keys.size());
    items.namesSorted = true;
    items.orderName = "their Instance Numbers";
    items.byAcquisition = true;
    items.subject = "files";
    items.unit = "file";
    items.tail = "; a file of another, given alone, reads its own";
    return items;
}

// The frames of an enhanced file as planes at their Plane Positions (or the places its Grid
// Frame Offset Vector gives), named by number from 1.
AcquisitionItems FrameItems(const DICOMFileInfo& info)
{
    AcquisitionItems items;
    const glm::dvec3 normal(info.m_fvSliceNormal);
    if (info.m_framePositions.size() == size_t(info.m_ivSize.z))
        for (const glm::vec3& position : info.m_framePositions)
            items.places.push_back(glm::dot(glm::dvec3(position), normal));
    items.placed.assign(items.places.size(), true);
    items.what = info.m_framesByGridOffsets ? "Grid Frame Offset Vector" : "Plane Position";
    for (int key = 0; key < kDICOMFrameKeys; ++key)
        items.keys.push_back(DICOMFrameKeyName(key));
    items.kinds = {KeyKind::Pass, KeyKind::Own, KeyKind::Frame, KeyKind::Frame,
                   KeyKind::Own,  KeyKind::Own, KeyKind::Frame};
    for (const std::string& dimension : info.m_dimensions)
    {
        items.keys.push_back(dimension);
        items.kinds.push_back(KeyKind::Frame);
    }
    for (int frame = 0; frame < info.m_ivSize.z; ++frame)
    {
        items.names.push_back(std::to_string(frame + 1));
        items.values.push_back(size_t(frame) < info.m_frameKeys.size() ? info.m_frameKeys[size_t(frame)]
                                                                       : std::vector<std::string>());
        items.values.back().resize(items.keys.size());
        // The volumes go by their dimensions' index values, the last dimension first.
        const std::vector<double> indices = size_t(frame) < info.m_frameIndexValues.size()
                                                ? info.m_frameIndexValues[size_t(frame)]
                                                : std::vector<double>();
        items.order.emplace_back(indices.rbegin(), indices.rend());
    }
    items.orderName = info.m_frameIndexValues.empty() ? "their frame numbers" : "their Dimension Index Values";
    items.subject = "the frames of DICOM file " + fs::path(info.m_strFileName).filename().string();
    items.unit = "frame";
    items.listed = "frames ";
    return items;
}

// A slice normal by the patient axis it follows, for messages: "axial (0, 0, 1)".
std::string NormalName(const glm::vec3& normal)
{
    const glm::vec3 a = glm::abs(normal);
    const char* axis = a.z >= 0.9f ? "axial" : a.y >= 0.9f ? "coronal" : a.x >= 0.9f ? "sagittal" : "oblique";
    char text[96];
    std::snprintf(text, sizeof(text), "%s (normal %.3g, %.3g, %.3g)", axis, normal.x + 0.0f, normal.y + 0.0f,
                  normal.z + 0.0f);
    return text;
}

// The frames of an enhanced file that make one stack: those of its first frame's Stack ID where
// frames name several (a localizer's axial and coronal stacks), the others named in a warning;
// every frame otherwise (`frames` then empty). Returns why the file is refused: its stack's
// frames lie in more than one orientation.
std::string FramesOfOneStack(const DICOMFileInfo& info, std::vector<int>& frames, std::vector<std::string>& lines)
{
    frames.clear();
    const size_t count = size_t(std::max(info.m_ivSize.z, 0));
    const auto stackOf = [&](size_t frame)
    { return frame < info.m_frameKeys.size() ? info.m_frameKeys[frame][4] : std::string(); };
    const std::string name = fs::path(info.m_strFileName).filename().string();
    std::map<std::string, std::vector<int>> others;
    for (size_t frame = 0; frame < count; ++frame)
        if (stackOf(frame) == stackOf(0))
            frames.push_back(int(frame));
        else
            others[stackOf(frame)].push_back(int(frame));
    if (!others.empty())
    {
        std::string list;
        for (const auto& [stack, left] : others)
        {
            std::vector<std::string> numbers;
            for (size_t n = 0; n < left.size() && n < 5; ++n)
                numbers.push_back(std::to_string(left[n] + 1));
            if (left.size() > 5)
                numbers.push_back(std::to_string(left.size() - 5) + " more");
            list += (list.empty() ? "" : "; ") + (stack.empty() ? std::string("no Stack ID") : "Stack ID " + stack) +
                    " (" + std::to_string(left.size()) + " frame(s): " + JoinWords(numbers, "and") + ")";
        }
        Say(lines,
            "The frames of DICOM file %s belong to %zu stacks: its first frame's, %s (%zu frame(s)), is read, and "
            "left out are %s",
            name.c_str(), others.size() + 1, stackOf(0).empty() ? "no Stack ID" : ("Stack ID " + stackOf(0)).c_str(),
            frames.size(), list.c_str());
    }
    if (info.m_frameNormals.size() == count && count > 0)
    {
        const glm::vec3 first = info.m_frameNormals[size_t(frames.empty() ? 0 : frames.front())];
        for (size_t n = 0; n < (frames.empty() ? count : frames.size()); ++n)
        {
            const size_t frame = frames.empty() ? n : size_t(frames[n]);
            if (glm::dot(info.m_frameNormals[frame], first) > 0.99996f)
                continue;
            const std::string stack = stackOf(frame).empty() ? "" : " (Stack ID " + stackOf(frame) + ")";
            return "the frames of DICOM file " + name + " change orientation within one stack" + stack + ": frame " +
                   std::to_string((frames.empty() ? 0 : frames.front()) + 1) + " is " + NormalName(first) + ", frame " +
                   std::to_string(frame + 1) + " " + NormalName(info.m_frameNormals[frame]) +
                   ": they are not slices of one volume";
        }
    }
    if (others.empty())
        frames.clear();
    return std::string();
}

// Whether file a comes before file b by name in natural order (see NaturalLess).
bool NaturalNameOrder(const DICOMFileInfo& fileA, const DICOMFileInfo& fileB)
{
    return NaturalLess(fileA.m_strFileName, fileB.m_strFileName);
}

// The Rescale Slope and Intercept of a frame of the file: its own functional group's, else the file's.
std::pair<double, double> PlaneRescale(const DICOMFileInfo& info, int frame)
{
    if (frame >= 0 && size_t(frame) < info.m_frameRescale.size())
        return info.m_frameRescale[size_t(frame)];
    return {double(info.m_fScale), double(info.m_fBias)};
}

// The frames a file reads (m_framesRead) in order along its normal, by their positions where
// every frame has one: each of its volumes (m_frameVolumes) by itself.
void SortFramesAlongTheNormal(DICOMFileInfo& info)
{
    if (info.m_framePositions.size() != size_t(info.m_ivSize.z))
        return;
    const glm::dvec3 normal(info.m_fvSliceNormal);
    const auto along = [&](int frame) { return glm::dot(glm::dvec3(info.m_framePositions[size_t(frame)]), normal); };
    const size_t volumes = size_t(std::max(info.m_frameVolumes, 1));
    const size_t each = info.m_framesRead.size() / volumes;
    for (size_t volume = 0; volume < volumes; ++volume)
        std::stable_sort(info.m_framesRead.begin() + ptrdiff_t(volume * each),
                         info.m_framesRead.begin() + ptrdiff_t((volume + 1) * each),
                         [&](int a, int b) { return BeforeAlong(along(a), along(b)); });
}

// The frames of a file that the split of its frames reads: the first group's, or every group's
// one after the other where they are the volumes of one series, each along the normal.
void ReadFrameGroups(DICOMFileInfo& info, const DICOMAcquisitions& split)
{
    info.m_framesRead.clear();
    for (size_t g = 0; g < (split.frames ? split.groups.size() : 1); ++g)
        for (size_t frame : split.groups[g])
            info.m_framesRead.push_back(int(frame));
    info.m_frameVolumes = split.frames ? int(split.groups.size()) : 1;
    SortFramesAlongTheNormal(info);
}

// The frames of volume `volume` of those a file reads (see DICOMFileInfo::m_frameVolumes).
std::vector<int> FramesOfVolume(const DICOMFileInfo& info, int volume)
{
    const std::vector<int> frames = FramesRead(info);
    const size_t each = frames.size() / size_t(std::max(info.m_frameVolumes, 1));
    return std::vector<int>(frames.begin() + ptrdiff_t(size_t(volume) * each),
                            frames.begin() + ptrdiff_t(size_t(volume + 1) * each));
}

// The plan's planes of the files read, in their order, each frame read a plane with its rescale,
// the volumes of their frames one after the other (`frameVolumes`: how many each file's frames
// make); whether the planes carry several rescales and how a rescaled series is stored.
void PlanPlanes(const std::vector<DICOMFileInfo>& infos, DICOMSeriesPlan& plan, int frameVolumes = 1)
{
    for (int volume = 0; volume < frameVolumes; ++volume)
        for (size_t i = 0; i < infos.size(); ++i)
            for (int frame : frameVolumes > 1 ? FramesOfVolume(infos[i], volume) : FramesRead(infos[i]))
            {
                const auto [slope, intercept] = PlaneRescale(infos[i], frame);
                plan.planes.push_back({i, frame, slope, intercept});
                plan.rescales.emplace_back(slope, intercept);
            }
    std::sort(plan.rescales.begin(), plan.rescales.end());
    plan.rescales.erase(std::unique(plan.rescales.begin(), plan.rescales.end()), plan.rescales.end());
    plan.rescaled = plan.rescales.size() > 1;
    plan.floats = !infos.empty() &&
                  std::all_of(infos.begin(), infos.end(), [](const DICOMFileInfo& info) { return info.m_isFloat; });
    plan.inverted = !infos.empty() && std::all_of(infos.begin(), infos.end(), DICOMShowsInverted);
}

// The files of one volume in series order: along the slice normal where every file lies at a
// place on it, as other readers stack them (whatever their numbers say: scanners number a series
// head to feet or feet to head), or where every file has a Slice Location in its order; else
// numbered files first by number, then by position along the slice normal, then by name in
// natural order (I10 before I100): files without a number or with equal numbers all stay.
// Files that nothing orders are stacked by name, and a line says so.
void OrderFiles(std::vector<DICOMFileInfo>& infos, std::vector<std::string>& lines)
{
    const bool located =
        !infos.empty() &&
        std::all_of(infos.begin(), infos.end(), [](const DICOMFileInfo& info) { return info.m_hasSliceLocation; });
    if (infos.size() > 1 &&
        std::none_of(infos.begin(), infos.end(),
                     [](const DICOMFileInfo& info)
                     { return info.m_hasPatientPosition || info.m_hasImageIndex || info.m_hasSliceLocation; }))
        Say(lines,
            "The %zu DICOM files have no Image Position, Slice Location or Instance Number: nothing orders them, and "
            "they are stacked in the natural order of their names (%s first, %s last)",
            infos.size(),
            fs::path(std::min_element(infos.begin(), infos.end(), NaturalNameOrder)->m_strFileName).filename().c_str(),
            fs::path(std::max_element(infos.begin(), infos.end(), NaturalNameOrder)->m_strFileName).filename().c_str());
    const bool alongNormal =
        !infos.empty() &&
        std::all_of(infos.begin(), infos.end(),
                    [&](const DICOMFileInfo& info)
                    {
                        return info.m_hasPatientPosition &&
                               std::isfinite(glm::dot(info.m_fvPatientPosition, infos.front().m_fvSliceNormal));
                    });
    const glm::vec3 normal = infos.empty() ? glm::vec3(0, 0, 1) : infos.front().m_fvSliceNormal;
    std::stable_sort(infos.begin(), infos.end(),
                     [&](const DICOMFileInfo& a, const DICOMFileInfo& b)
                     {
                         if (alongNormal)
                         {
                             const double pa = glm::dot(glm::dvec3(a.m_fvPatientPosition), glm::dvec3(normal));
                             const double pb = glm::dot(glm::dvec3(b.m_fvPatientPosition), glm::dvec3(normal));
                             if (pa != pb)
                                 return pa < pb;
                         }
                         // Slice Locations run as the places PlacesOfFiles gives them (negated).
                         else if (located && a.m_fSliceLocation != b.m_fSliceLocation)
                             return a.m_fSliceLocation > b.m_fSliceLocation;
                         if (a.m_hasImageIndex != b.m_hasImageIndex)
                             return a.m_hasImageIndex;
                         if (a.m_iImageIndex != b.m_iImageIndex)
                             return a.m_iImageIndex < b.m_iImageIndex;
                         const float pa = glm::dot(a.m_fvPatientPosition, a.m_fvSliceNormal);
                         const float pb = glm::dot(b.m_fvPatientPosition, b.m_fvSliceNormal);
                         if (pa != pb)
                             return pa < pb;
                         return NaturalNameOrder(a, b);
                     });
}

} // namespace

DICOMAcquisitions DICOMSplitAcquisitions(const std::vector<DICOMFileInfo>& infos, size_t given)
{
    return SplitAtSharedPlaces(FileItems(infos), given);
}

DICOMAcquisitions DICOMSplitFrames(const DICOMFileInfo& info, const std::vector<int>& frames)
{
    std::vector<bool> excluded;
    if (!frames.empty())
    {
        excluded.assign(size_t(std::max(info.m_ivSize.z, 0)), true);
        for (int frame : frames)
            if (frame >= 0 && size_t(frame) < excluded.size())
                excluded[size_t(frame)] = false;
    }
    return SplitAtSharedPlaces(FrameItems(info), SIZE_MAX, excluded);
}

void DICOMWarnAcquisitionsLeftOut(const std::vector<DICOMFileInfo>& infos, const DICOMAcquisitions& split, size_t kept)
{
    AcquisitionItems items = FileItems(infos);
    items.subject = "the DICOM files";
    std::vector<std::string> lines;
    WarnPlan(items, split, kept, lines);
    for (const std::string& line : lines)
        Print(LOG_WARNING, "%s", line.c_str());
}

DICOMSeriesPlan PlanDICOMSeries(std::vector<DICOMFileInfo> facts, size_t given)
{
    if (std::any_of(facts.begin(), facts.end(), [](const DICOMFileInfo& info) { return info.m_mosaic.slices > 0; }))
        return PlanDICOMMosaics(std::move(facts), given);
    DICOMSeriesPlan plan;
    std::vector<DICOMFileInfo> infos;
    std::string givenPath = given < facts.size() ? facts[given].m_strFileName : std::string();
    for (DICOMFileInfo& info : facts)
    {
        // The frames of one file: those of its first frame's stack, in one orientation. Frames at
        // one position are other acquisitions of that place, as files are: of volumes of their
        // own (echoes) the first frame's is read, the volumes of one series (time points) every
        // one, or the file is refused when nothing tells them apart. The frames read go in order
        // along the normal, as the files of a series do.
        std::vector<int> stack;
        const std::string stackRefusal = FramesOfOneStack(info, stack, plan.lines);
        if (!stackRefusal.empty())
        {
            plan.leftOut.emplace_back(info.m_strFileName, stackRefusal);
            continue;
        }
        DICOMAcquisitions frames = DICOMSplitFrames(info, stack);
        if (frames.refusal.empty())
            WarnPlan(FrameItems(info), frames, 0, plan.lines);
        if (frames.refusal.empty() && !frames.frames && frames.groups.size() > 1)
        {
            const std::vector<int> first(frames.groups.front().begin(), frames.groups.front().end());
            frames = DICOMSplitFrames(info, first);
            if (frames.refusal.empty())
                WarnPlan(FrameItems(info), frames, 0, plan.lines);
        }
        if (!frames.refusal.empty())
        {
            plan.leftOut.emplace_back(info.m_strFileName, frames.refusal);
            continue;
        }
        if (info.m_ivSize.z > 1)
            ReadFrameGroups(info, frames);
        infos.push_back(std::move(info));
    }
    const auto givenIndex = [&]
    {
        for (size_t i = 0; i < infos.size(); ++i)
            if (!givenPath.empty() && infos[i].m_strFileName == givenPath)
                return i;
        return SIZE_MAX;
    };
    // One stack only: the given file's, else the one with the most planes (the first on a tie).
    std::vector<size_t> stackOf(infos.size());
    std::vector<size_t> stackFirst; // the first file of each stack
    std::vector<long long> stackPlanes;
    for (size_t i = 0; i < infos.size(); ++i)
    {
        size_t s = 0;
        while (s < stackFirst.size() && !DICOMSameStack(infos[stackFirst[s]], infos[i]))
            ++s;
        if (s == stackFirst.size())
        {
            stackFirst.push_back(i);
            stackPlanes.push_back(0);
        }
        stackOf[i] = s;
        stackPlanes[s] += static_cast<long long>(FramesRead(infos[i]).size());
    }
    if (stackFirst.size() > 1)
    {
        const size_t givenFile = givenIndex();
        const size_t kept =
            givenFile < infos.size()
                ? stackOf[givenFile]
                : size_t(std::max_element(stackPlanes.begin(), stackPlanes.end()) - stackPlanes.begin());
        std::vector<DICOMFileInfo> stack;
        for (size_t i = 0; i < infos.size(); ++i)
            if (stackOf[i] == kept)
                stack.push_back(std::move(infos[i]));
        Say(plan.lines,
            "The DICOM files given hold %zu series or orientations; series %d (%s) of %zu file(s) is read, %zu "
            "other file(s) are left out",
            stackFirst.size(), stack.front().m_iSeries,
            stack.front().m_strSeriesUID.empty() ? "no series UID" : stack.front().m_strSeriesUID.c_str(), stack.size(),
            infos.size() - stack.size());
        infos = std::move(stack);
    }
    // Files at one position are other acquisitions of that place: of volumes of their own the
    // group of the most planes is read (the first on a tie), and what tells its files apart is
    // asked again of them alone; the volumes of one series are all read; none is read when
    // nothing tells them apart.
    std::vector<std::vector<DICOMFileInfo>> volumes;
    for (int round = 0; !infos.empty(); ++round)
    {
        const DICOMAcquisitions split = DICOMSplitAcquisitions(infos, givenIndex());
        if (!split.refusal.empty())
        {
            for (size_t file : split.shared)
                plan.refused.push_back(infos[file].m_strFileName);
            plan.refusal = split.refusal;
            break;
        }
        std::vector<long long> planes;
        for (const std::vector<size_t>& group : split.groups)
        {
            planes.push_back(0);
            for (size_t file : group)
                planes.back() += static_cast<long long>(FramesRead(infos[file]).size());
        }
        const size_t kept = split.frames ? 0 : size_t(std::max_element(planes.begin(), planes.end()) - planes.begin());
        AcquisitionItems items = FileItems(infos);
        items.subject = "the DICOM files";
        WarnPlan(items, split, kept, plan.lines);
        for (size_t g = 0; g < split.groups.size(); ++g)
            if (split.frames || g == kept)
            {
                volumes.emplace_back();
                for (size_t file : split.groups[g])
                    volumes.back().push_back(infos[file]);
            }
        if (split.frames || split.groups.size() == 1 || round > 0)
            break;
        infos = std::move(volumes.back());
        volumes.clear();
    }
    infos.clear();
    // The volumes of an enhanced file's frames (see ReadFrameGroups) stand for the series' when
    // the series is such files, one volume of them; volumes both of files and of frames are not
    // joined.
    const int frameVolumes = volumes.empty() || volumes.front().empty() ? 1 : volumes.front().front().m_frameVolumes;
    const DICOMFileInfo* unjoined = nullptr;
    for (const std::vector<DICOMFileInfo>& volume : volumes)
        for (const DICOMFileInfo& info : volume)
            if (unjoined == nullptr &&
                (info.m_frameVolumes != frameVolumes || (frameVolumes > 1 && volumes.size() > 1)))
                unjoined = &info;
    if (unjoined != nullptr)
    {
        char text[320];
        std::snprintf(text, sizeof(text),
                      "the frames of DICOM file %s make %d volume(s), where the files make %zu volume(s) and the "
                      "frames of the first %d: volumes of files and of frames are not read together",
                      fs::path(unjoined->m_strFileName).filename().c_str(), unjoined->m_frameVolumes, volumes.size(),
                      frameVolumes);
        plan.refusal = text;
        for (const std::vector<DICOMFileInfo>& volume : volumes)
            for (const DICOMFileInfo& file : volume)
                plan.refused.push_back(file.m_strFileName);
        volumes.clear();
    }
    for (std::vector<DICOMFileInfo>& volume : volumes)
    {
        OrderFiles(volume, plan.lines);
        for (DICOMFileInfo& info : volume)
            infos.push_back(std::move(info));
    }
    PlanPlanes(infos, plan, frameVolumes);
    // The slice spacing is the first volume's.
    std::vector<DICOMFileInfo> first(infos.begin(),
                                     infos.begin() + ptrdiff_t(volumes.empty() ? 0 : volumes.front().size()));
    for (DICOMFileInfo& info : first)
        if (frameVolumes > 1)
        {
            info.m_framesRead = FramesOfVolume(info, 0);
            info.m_frameVolumes = 1;
        }
    plan.sliceSpacing = first.empty() ? 1.0f : SeriesSliceSpacing(first, plan.lines);
    plan.volumes = std::max(int(volumes.size()), 1) * frameVolumes;
    plan.files = std::move(infos);
    return plan;
}

namespace
{

// Whether two files are mosaics of one series, orientation and layout: volumes of one series.
bool SameMosaics(const DICOMFileInfo& a, const DICOMFileInfo& b)
{
    return a.m_mosaic.slices > 0 && b.m_mosaic.slices == a.m_mosaic.slices && a.m_ivSize == b.m_ivSize &&
           a.m_iSeries == b.m_iSeries && DICOMSameStack(a, b);
}

// Whether volume a was acquired before b: by Acquisition Date and Time where both have them,
// then by Instance Number, then by name.
bool EarlierVolume(const DICOMFileInfo& a, const DICOMFileInfo& b, bool timed)
{
    if (timed)
    {
        const double ha = std::strtod(a.m_strAcquTime.c_str(), nullptr);
        const double hb = std::strtod(b.m_strAcquTime.c_str(), nullptr);
        if (a.m_strAcquDate != b.m_strAcquDate)
            return a.m_strAcquDate < b.m_strAcquDate;
        if (ha != hb)
            return ha < hb;
    }
    if (a.m_hasImageIndex != b.m_hasImageIndex)
        return a.m_hasImageIndex;
    if (a.m_iImageIndex != b.m_iImageIndex)
        return a.m_iImageIndex < b.m_iImageIndex;
    return a.m_strFileName < b.m_strFileName;
}

} // namespace

DICOMSeriesPlan PlanDICOMMosaics(std::vector<DICOMFileInfo> facts, size_t given)
{
    if (std::none_of(facts.begin(), facts.end(), [](const DICOMFileInfo& info) { return info.m_mosaic.slices > 0; }))
        return PlanDICOMSeries(std::move(facts), given);
    DICOMSeriesPlan plan;
    // The mosaics of one series and layout: the given file's, else those of the most files.
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < facts.size(); ++i)
    {
        if (facts[i].m_mosaic.slices == 0)
            continue;
        size_t g = 0;
        while (g < groups.size() && !SameMosaics(facts[groups[g].front()], facts[i]))
            ++g;
        if (g == groups.size())
            groups.emplace_back();
        groups[g].push_back(i);
    }
    size_t kept = 0;
    for (size_t g = 0; g < groups.size(); ++g)
    {
        if (std::find(groups[g].begin(), groups[g].end(), given) != groups[g].end())
        {
            kept = g;
            break;
        }
        if (groups[g].size() > groups[kept].size())
            kept = g;
    }
    const DICOMFileInfo& first = facts[groups[kept].front()]; // moved into infos below
    char layout[160];
    std::snprintf(layout, sizeof(layout), "mosaics of %d slices of %d x %d (series %d)", first.m_mosaic.slices,
                  first.m_ivSize.x, first.m_ivSize.y, first.m_iSeries);
    std::vector<DICOMFileInfo> infos;
    for (size_t i = 0; i < facts.size(); ++i)
        if (std::find(groups[kept].begin(), groups[kept].end(), i) != groups[kept].end())
            infos.push_back(std::move(facts[i]));
        else if (facts[i].m_mosaic.slices == 0)
            plan.leftOut.emplace_back(facts[i].m_strFileName,
                                      std::string("it is no mosaic, and the files read are ") + layout);
        else
            plan.leftOut.emplace_back(facts[i].m_strFileName, "it is a mosaic of another series, orientation or "
                                                              "layout than the files read, " +
                                                                  std::string(layout));
    const bool timed = std::all_of(infos.begin(), infos.end(),
                                   [](const DICOMFileInfo& info)
                                   { return !info.m_strAcquDate.empty() && !info.m_strAcquTime.empty(); });
    std::stable_sort(infos.begin(), infos.end(),
                     [&](const DICOMFileInfo& a, const DICOMFileInfo& b) { return EarlierVolume(a, b, timed); });
    if (infos.front().m_mosaic.guessed)
        Say(plan.lines,
            "The DICOM files, %s, state no number of slices: every tile of the size their Acquisition Matrix "
            "gives is taken for a slice, the empty ones too",
            layout);
    for (DICOMFileInfo& info : infos)
    {
        info.m_framesRead.resize(size_t(info.m_ivSize.z));
        for (int frame = 0; frame < info.m_ivSize.z; ++frame)
            info.m_framesRead[size_t(frame)] = frame;
        SortFramesAlongTheNormal(info);
    }
    PlanPlanes(infos, plan);
    // A volume of one slice is as thick as the mosaic's stated spacing (Spacing Between Slices,
    // else the Slice Thickness), as dcm2niix takes it; 0 where it states none.
    plan.sliceSpacing = infos.front().m_ivSize.z == 1 ? infos.front().m_spacingBetweenSlices
                                                      : SeriesSliceSpacing({infos.front()}, plan.lines);
    plan.volumes = int(infos.size());
    plan.files = std::move(infos);
    return plan;
}
