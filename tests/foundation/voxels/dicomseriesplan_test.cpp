// The DICOM series plan fed header facts directly, as the parser would read them from the files
// of each layout: which planes it reads in which order, at what slice spacing, whether the
// planes carry several rescales, and what its lines say of the files it leaves out. The layouts
// are those the host's layout table writes with pydicom (tests/examples/host_dicom_layout_test.py),
// and the combinations a review of the plan found: a key missing in one file, one slice scanned
// again as a later acquisition, the file given in a folder of other series.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/voxels/dicomseriesplan.h"

namespace
{

constexpr int kAcquisition = 0, kEcho = 1, kBValue = 2, kTemporal = 3, kDirection = 4;
constexpr int kFrameTemporal = 3, kFrameType = 5;

// One single-frame axial file of series 1.2.3 at z (no Image Position without one).
DICOMFileInfo File(const std::string& name, std::optional<double> z, int number = 0,
                   std::vector<std::pair<int, std::string>> keys = {})
{
    DICOMFileInfo info(name);
    info.m_ivSize = glm::ivec3(10, 12, 1);
    info.m_strSeriesUID = "1.2.3";
    info.m_iSeries = 1;
    info.m_hasPatientPosition = z.has_value();
    info.m_fvPatientPosition = glm::vec3(-10, 5, float(z.value_or(0)));
    info.m_positionPrecision = glm::vec3(0.05f);
    info.m_hasImageIndex = number != 0;
    info.m_iImageIndex = number;
    for (const auto& [key, value] : keys)
        info.m_acquisitionKeys[key] = value;
    return info;
}

DICOMFileInfo WithRescale(DICOMFileInfo info, float slope, float intercept)
{
    info.m_fScale = slope;
    info.m_fBias = intercept;
    return info;
}

// An enhanced file whose frames lie at zs, each with its Frame Acquisition Number and Stack ID
// where given, and normal (0, 0, 1) unless normals says otherwise.
DICOMFileInfo Frames(const std::string& name, const std::vector<double>& zs, std::vector<std::string> acquisitions = {},
                     std::vector<std::string> stacks = {}, std::vector<glm::vec3> normals = {})
{
    DICOMFileInfo info = File(name, zs.front());
    info.m_ivSize.z = int(zs.size());
    info.m_positionPrecision = glm::vec3(0);
    for (size_t f = 0; f < zs.size(); ++f)
    {
        info.m_framePositions.emplace_back(-10, 5, float(zs[f]));
        info.m_frameNormals.push_back(normals.empty() ? glm::vec3(0, 0, 1) : normals[f]);
        std::vector<std::string> keys(kDICOMFrameKeys);
        keys[0] = acquisitions.empty() ? "" : acquisitions[f];
        keys[4] = stacks.empty() ? "" : stacks[f];
        info.m_frameKeys.push_back(keys);
    }
    return info;
}

// An enhanced file whose frames lie at zs, each with the keys given ({key of m_frameKeys, value});
// the dimensions named follow the fixed keys, their values the frames' Dimension Index Values.
DICOMFileInfo FramesWith(const std::string& name, const std::vector<double>& zs,
                         const std::vector<std::vector<std::pair<int, std::string>>>& keys,
                         const std::vector<std::string>& dimensions = {})
{
    DICOMFileInfo info = Frames(name, zs);
    info.m_dimensions = dimensions;
    for (size_t f = 0; f < zs.size(); ++f)
    {
        info.m_frameKeys[f].resize(size_t(kDICOMFrameKeys) + dimensions.size());
        for (const auto& [key, value] : keys[f])
            info.m_frameKeys[f][size_t(key)] = value;
        if (!dimensions.empty())
            info.m_frameIndexValues.emplace_back();
        for (size_t d = 0; d < dimensions.size(); ++d)
            info.m_frameIndexValues.back().push_back(std::stod("0" + info.m_frameKeys[f][kDICOMFrameKeys + d]));
    }
    return info;
}

// A mosaic file of three slices 3.6 mm apart (their positions as the reader computes them from
// the tiled plane's), acquired at `time`, its layout told by `from`.
DICOMFileInfo Mosaic(const std::string& name, const std::string& time, int number,
                     const std::string& from = "the NumberOfImagesInMosaic of its CSA Image header")
{
    DICOMFileInfo info = Frames(name, {0, 3.6, 7.2});
    info.m_frameNormals.clear();
    info.m_frameKeys.clear();
    info.m_ivSize = glm::ivec3(4, 4, 3);
    info.m_strAcquDate = "20140310";
    info.m_strAcquTime = time;
    info.m_hasImageIndex = true;
    info.m_iImageIndex = number;
    info.m_acquisitionKeys[kAcquisition] = std::to_string(number);
    info.m_mosaic.slices = 3;
    info.m_mosaic.columns = info.m_mosaic.rows = 8;
    info.m_mosaic.perRow = 2;
    info.m_mosaic.tileColumns = info.m_mosaic.tileRows = 4;
    info.m_mosaic.from = from;
    info.m_mosaic.positions = info.m_framePositions;
    return info;
}

std::vector<DICOMFileInfo> Sorted(int count, double spacing = 2.5)
{
    std::vector<DICOMFileInfo> files;
    for (int i = 0; i < count; ++i)
        files.push_back(File("s" + std::to_string(i) + ".dcm", spacing * i, i + 1));
    return files;
}

struct PlanCase
{
    std::string layout;
    std::vector<DICOMFileInfo> facts;
    size_t given = SIZE_MAX;
    // The planes read, in order: the file's name, and "#frame" (from 1) for a multi-frame file.
    std::vector<std::string> planes;
    float spacing = 2.5f;
    bool rescaled = false;
    // Words the plan's lines (or, when no plane is read, its refusal or a file's reason) hold.
    std::vector<std::string> words = {};
    // How a rescaled series is stored (see DICOMSeriesPlan): floats, or a map running down.
    bool floats = false;
    bool inverted = false;
    // The volumes (time points) the planes make, one after the other.
    int volumes = 1;
};

std::vector<PlanCase> Cases()
{
    std::vector<PlanCase> cases;
    const auto names = [](const std::string& prefix, std::vector<int> numbers)
    {
        std::vector<std::string> list;
        for (int n : numbers)
            list.push_back(prefix + std::to_string(n) + ".dcm");
        return list;
    };
    cases.push_back({"sorted", Sorted(4), SIZE_MAX, names("s", {0, 1, 2, 3})});
    {
        std::vector<DICOMFileInfo> files = Sorted(4);
        for (size_t i = 0; i < files.size(); ++i)
            files[i].m_iImageIndex = int(files.size() - i); // numbered head to feet
        cases.push_back({"reversed", files, SIZE_MAX, names("s", {0, 1, 2, 3})});
        std::swap(files[0], files[2]);
        for (DICOMFileInfo& file : files)
            file.m_hasImageIndex = false;
        cases.push_back({"shuffled", files, SIZE_MAX, names("s", {0, 1, 2, 3})});
        // Numbered in acquisition order 1, 3, 2, 4: the positions decide.
        files = Sorted(4);
        for (int i = 0; i < 4; ++i)
            files[size_t(i)].m_iImageIndex = i % 2 == 0 ? i / 2 + 1 : i / 2 + 3;
        cases.push_back({"interleaved", files, SIZE_MAX, names("s", {0, 1, 2, 3})});
    }
    {
        std::vector<DICOMFileInfo> files = Sorted(6);
        files.erase(files.begin() + 4);
        cases.push_back({"gap", files, SIZE_MAX, names("s", {0, 1, 2, 3, 5}), 2.5f, false, {"not evenly spaced"}});
    }
    {
        std::vector<DICOMFileInfo> files;
        for (int i = 0; i < 4; ++i)
        {
            files.push_back(File("m" + std::to_string(i) + ".dcm", 3.0 + 0.0008 * i, i + 1));
            files.back().m_positionPrecision = glm::vec3(0.00005f);
        }
        cases.push_back({"microct", files, SIZE_MAX, names("m", {0, 1, 2, 3}), 0.0008f});
    }
    {
        // Acquisition Number 1, 1, 2, 2, 3, 3 and slice 3 scanned again as 4.
        std::vector<DICOMFileInfo> files;
        for (int i = 0; i < 6; ++i)
            files.push_back(
                File("q" + std::to_string(i) + ".dcm", 2.5 * i, i + 1, {{kAcquisition, std::to_string(i / 2 + 1)}}));
        files.push_back(File("q6.dcm", 2.5 * 3, 7, {{kAcquisition, "4"}}));
        cases.push_back({"repeated",
                         files,
                         SIZE_MAX,
                         names("q", {0, 1, 2, 6, 4, 5}),
                         2.5f,
                         false,
                         {"told apart by their Acquisition Number", "q3.dcm at 7.5 mm (q6.dcm read)"}});
    }
    {
        // Six slices of one acquisition, slice 4 scanned again as a second: the later one there.
        std::vector<DICOMFileInfo> files;
        for (int i = 0; i < 6; ++i)
            files.push_back(File("a" + std::to_string(i) + ".dcm", 2.5 * i, i + 1, {{kAcquisition, "1"}}));
        files.push_back(File("a6.dcm", 2.5 * 3, 7, {{kAcquisition, "2"}}));
        cases.push_back({"rescan",
                         files,
                         SIZE_MAX,
                         names("a", {0, 1, 2, 6, 4, 5}),
                         2.5f,
                         false,
                         {"told apart by their Acquisition Number", "a3.dcm at 7.5 mm (a6.dcm read)"}});
    }
    {
        // Two whole volumes of Acquisition Numbers 1 and 2 (a dynamic series): the volumes of one
        // series, both read, as dcm2niix makes one 4-D image of them.
        std::vector<DICOMFileInfo> files;
        for (int pass = 1; pass <= 2; ++pass)
            for (int i = 0; i < 3; ++i)
                files.push_back(File("d" + std::to_string(pass) + "_" + std::to_string(i) + ".dcm", 2.5 * i,
                                     3 * pass + i, {{kAcquisition, std::to_string(pass)}}));
        cases.push_back({"dynamic",
                         files,
                         SIZE_MAX,
                         {"d1_0.dcm", "d1_1.dcm", "d1_2.dcm", "d2_0.dcm", "d2_1.dcm", "d2_2.dcm"},
                         2.5f,
                         false,
                         {"told apart by their Acquisition Number, 2 volumes of 3 file(s) each are read as the "
                          "project's frames"},
                         false,
                         false,
                         2});
    }
    {
        // Two echoes at every position and a capture without a place.
        std::vector<DICOMFileInfo> files;
        for (int i = 0; i < 4; ++i)
            for (int echo = 1; echo <= 2; ++echo)
                files.push_back(File("e" + std::to_string(echo) + "_" + std::to_string(i) + ".dcm", 2.5 * i,
                                     2 * i + echo, {{kEcho, std::to_string(echo)}}));
        std::vector<DICOMFileInfo> unplaced = files;
        unplaced.push_back(File("capture.dcm", std::nullopt, 99));
        cases.push_back({"unplaced",
                         unplaced,
                         SIZE_MAX,
                         names("e1_", {0, 1, 2, 3}),
                         2.5f,
                         false,
                         {"capture.dcm has no Image Position", "told apart by their Echo Number"}});
        // A derived picture at another place, without an Echo Number, in the same series: it is
        // left out, named, and the echoes stay apart.
        std::vector<DICOMFileInfo> stray = files;
        stray.push_back(File("derived.dcm", 40.0, 50));
        cases.push_back({"stray",
                         stray,
                         SIZE_MAX,
                         names("e1_", {0, 1, 2, 3}),
                         2.5f,
                         false,
                         {"derived.dcm has no Echo Number", "told apart by their Echo Number"}});
    }
    {
        std::vector<DICOMFileInfo> files;
        for (int i = 0; i < 4; ++i)
            for (int phase = 1; phase <= 2; ++phase)
                if (phase == 1 || i > 0)
                    files.push_back(File("t" + std::to_string(phase) + "_" + std::to_string(i) + ".dcm", 2.5 * i,
                                         2 * i + phase, {{kTemporal, std::to_string(phase)}}));
        cases.push_back({"phases",
                         files,
                         SIZE_MAX,
                         {"t1_0.dcm", "t1_1.dcm", "t1_2.dcm", "t1_3.dcm"},
                         2.5f,
                         false,
                         {"told apart by their Temporal Position Identifier"}});
    }
    {
        std::vector<DICOMFileInfo> files = {File("c0.dcm", 5.0, 1), File("c1.dcm", 5.0, 1), File("c2.dcm", 5.0, 1)};
        cases.push_back({"copies",
                         files,
                         1,
                         {"c1.dcm"},
                         1.0f,
                         false,
                         {"c0.dcm at 5 mm (c1.dcm read), c2.dcm at 5 mm (c1.dcm read)"}});
        cases.push_back({"pair", {files[0], files[1]}, SIZE_MAX, {}, 1.0f, false, {"nothing tells them apart"}});
    }
    {
        std::vector<DICOMFileInfo> files = Sorted(4);
        for (DICOMFileInfo& file : files)
            file = WithRescale(file, 2.5f, -1000);
        cases.push_back({"oneslope", files, SIZE_MAX, names("s", {0, 1, 2, 3})});
        for (size_t i = 0; i < files.size(); ++i)
            files[i] = WithRescale(files[i], 0.25f * float((i + 1) * (i + 1)), 0);
        cases.push_back({"petslopes", files, SIZE_MAX, names("s", {0, 1, 2, 3}), 2.5f, true});
        // Slopes over MONOCHROME1 samples: the map runs from the highest real value down.
        for (DICOMFileInfo& file : files)
            file.m_photometric = "MONOCHROME1";
        cases.push_back({"mono1slopes", files, SIZE_MAX, names("s", {0, 1, 2, 3}), 2.5f, true, {}, false, true});
        // Slopes over Float Pixel Data: the real values stored as floats.
        for (DICOMFileInfo& file : files)
        {
            file.m_photometric = "MONOCHROME2";
            file.m_isFloat = true;
            file.m_iAllocated = 32;
        }
        cases.push_back({"floatslopes", files, SIZE_MAX, names("s", {0, 1, 2, 3}), 2.5f, true, {}, true});
    }
    {
        // The file given is a small series of a folder that holds a larger one: the given one
        // is read.
        std::vector<DICOMFileInfo> files = Sorted(4);
        DICOMFileInfo map = File("fmap.dcm", 0.0);
        map.m_strSeriesUID = "1.2.9";
        map.m_iSeries = 7;
        map.m_ivSize = glm::ivec3(6, 6, 1);
        files.push_back(map);
        cases.push_back({"given", files, 4, {"fmap.dcm"}, 1.0f, false, {"series 7 (1.2.9) of 1 file(s) is read"}});
        files.pop_back();
        files.push_back(map);
        cases.push_back({"largest",
                         files,
                         SIZE_MAX,
                         names("s", {0, 1, 2, 3}),
                         2.5f,
                         false,
                         {"series 1 (1.2.3) of 4 file(s) is read"}});
    }
    cases.push_back(
        {"framessorted", {Frames("f.dcm", {0, 2.5, 5, 7.5})}, SIZE_MAX, {"f.dcm#1", "f.dcm#2", "f.dcm#3", "f.dcm#4"}});
    cases.push_back({"framesshuffled",
                     {Frames("f.dcm", {5, 0, 7.5, 2.5})},
                     SIZE_MAX,
                     {"f.dcm#2", "f.dcm#4", "f.dcm#1", "f.dcm#3"}});
    cases.push_back({"framesinterleaved",
                     {Frames("f.dcm", {0, 5, 2.5, 7.5})},
                     SIZE_MAX,
                     {"f.dcm#1", "f.dcm#3", "f.dcm#2", "f.dcm#4"}});
    {
        // A Legacy Converted Enhanced file of a Pixel Value Transformation per frame.
        DICOMFileInfo legacy = Frames("lc.dcm", {0, 2.5, 5});
        legacy.m_frameRescale = {{0.5, 0}, {0.8, 10}, {1.1, 20}};
        cases.push_back({"framesrescale", {legacy}, SIZE_MAX, {"lc.dcm#1", "lc.dcm#2", "lc.dcm#3"}, 2.5f, true});
    }
    cases.push_back({"framesrepeated",
                     {Frames("fr.dcm", {0, 2.5, 5, 7.5, 10, 5}, {"1", "2", "3", "4", "5", "6"})},
                     SIZE_MAX,
                     {"fr.dcm#1", "fr.dcm#2", "fr.dcm#6", "fr.dcm#4", "fr.dcm#5"},
                     2.5f,
                     false,
                     {"told apart by their Frame Acquisition Number", "3 at 5 mm (6 read)"}});
    cases.push_back({"stacks",
                     {Frames("loc.dcm", {0, 2.5, 5, 20, 20}, {}, {"1", "1", "1", "2", "2"},
                             {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}})},
                     SIZE_MAX,
                     {"loc.dcm#1", "loc.dcm#2", "loc.dcm#3"},
                     2.5f,
                     false,
                     {"belong to 2 stacks: its first frame's, Stack ID 1 (3 frame(s)), is read"}});
    cases.push_back({"turning",
                     {Frames("turn.dcm", {0, 2.5, 20}, {}, {}, {{0, 0, 1}, {0, 0, 1}, {0, 1, 0}})},
                     SIZE_MAX,
                     {},
                     1.0f,
                     false,
                     {"change orientation within one stack: frame 1 is axial (normal 0, 0, 1), frame 3 coronal"}});
    {
        // Nothing orders the files (no position, Slice Location or Instance Number): natural
        // order of their names, said, never the byte order of the names.
        std::vector<DICOMFileInfo> files;
        for (const char* name : {"I10", "I100", "I110", "I120", "I20", "I30"})
            files.push_back(File(name, std::nullopt));
        cases.push_back({"noorder",
                         files,
                         SIZE_MAX,
                         {"I10", "I20", "I30", "I100", "I110", "I120"},
                         0.0f,
                         false,
                         {"nothing orders them, and they are stacked in the natural order of their names (I10 "
                          "first, I120 last)"}});
        // Slice Locations alone order them, whatever their names.
        for (size_t i = 0; i < files.size(); ++i)
        {
            files[i].m_hasSliceLocation = true;
            files[i].m_fSliceLocation = -2.5f * float(files.size() - i);
        }
        cases.push_back({"slicelocations", files, SIZE_MAX, {"I30", "I20", "I120", "I110", "I100", "I10"}});
    }
    {
        // Echoes 1 and 2 at four places and a file of Echo Number 3 at a place of its own: three
        // volumes, the first read, the others named.
        std::vector<DICOMFileInfo> files;
        for (int i = 0; i < 4; ++i)
            for (int echo = 1; echo <= 2; ++echo)
                files.push_back(File("e" + std::to_string(echo) + "_" + std::to_string(i) + ".dcm", 2.5 * i,
                                     2 * i + echo, {{kEcho, std::to_string(echo)}}));
        files.push_back(File("e3_9.dcm", 40.0, 20, {{kEcho, "3"}}));
        cases.push_back({"ownecho",
                         files,
                         SIZE_MAX,
                         names("e1_", {0, 1, 2, 3}),
                         2.5f,
                         false,
                         {"told apart by their Echo Number, Echo Number 1 (4 file(s)) is read, and left out are Echo "
                          "Number 2 (4 file(s): e2_0.dcm, e2_1.dcm, e2_2.dcm and 1 more); Echo Number 3 (1 file(s): "
                          "e3_9.dcm)"}});
    }
    {
        // Two enhanced files of a field map at the same places, one Effective Echo Time each.
        std::vector<DICOMFileInfo> files = {Frames("te10.dcm", {0, 2.5, 5}), Frames("te12.dcm", {0, 2.5, 5})};
        for (size_t file = 0; file < files.size(); ++file)
            for (std::vector<std::string>& keys : files[file].m_frameKeys)
                keys[1] = file == 0 ? "10" : "12.46";
        cases.push_back({"enhancedechoes",
                         files,
                         SIZE_MAX,
                         {"te10.dcm#1", "te10.dcm#2", "te10.dcm#3"},
                         2.5f,
                         false,
                         {"told apart by their Effective Echo Time, Effective Echo Time 10 (1 file(s)) is read, and "
                          "left out are Effective Echo Time 12.46 (1 file(s): te12.dcm)"}});
    }
    {
        // Many files at each of five places that nothing tells apart: the refusal names four files
        // of each of the first three places and counts the rest.
        std::vector<DICOMFileInfo> files;
        for (int i = 0; i < 9; ++i)
            files.push_back(File("d" + std::to_string(i) + ".dcm", 5.0, i + 1));
        for (int i = 0; i < 8; ++i)
            files.push_back(File("p" + std::to_string(i) + ".dcm", 10.0 + 5.0 * (i / 2), 20 + i));
        cases.push_back({"crowded",
                         files,
                         SIZE_MAX,
                         {},
                         1.0f,
                         false,
                         {"(d0.dcm, d1.dcm, d2.dcm, d3.dcm and 5 more at 5 mm; p0.dcm and p1.dcm at 10 mm; p2.dcm and "
                          "p3.dcm at 15 mm; and 2 more places) and nothing tells them apart"}});
    }
    {
        // A diffusion set: b = 0 and two directions at b = 1000 at each of three places, numbered
        // place by place: three volumes, in the order of their Instance Numbers at each place.
        std::vector<DICOMFileInfo> files;
        const char* directions[3] = {"", "1\\0\\0", "0\\1\\0"};
        for (int n = 0; n < 9; ++n)
            files.push_back(File("d" + std::to_string(n) + ".dcm", 2.0 * (n / 3), n + 1,
                                 {{kBValue, n % 3 == 0 ? "0" : "1000"}, {kDirection, directions[n % 3]}}));
        cases.push_back({"dwi",
                         files,
                         SIZE_MAX,
                         names("d", {0, 3, 6, 1, 4, 7, 2, 5, 8}),
                         2.0f,
                         false,
                         {"told apart by their Diffusion Gradient Orientation, 3 volumes of 3 file(s) each are read "
                          "as the project's frames, in the order of their Instance Numbers (no Diffusion Gradient "
                          "Orientation, Diffusion Gradient Orientation 1\\0\\0 and Diffusion Gradient Orientation "
                          "0\\1\\0)"},
                         false,
                         false,
                         3});
        // The directions not read (a vendor's private elements): the b-value differs, and the
        // Instance Numbers tell the rest apart, as dcm2niix reads them.
        for (DICOMFileInfo& file : files)
            file.m_acquisitionKeys[kDirection].clear();
        cases.push_back({"dwinodirections",
                         files,
                         SIZE_MAX,
                         names("d", {0, 3, 6, 1, 4, 7, 2, 5, 8}),
                         2.0f,
                         false,
                         {"told apart by their order of acquisition (their Instance Numbers, place by place), 3 "
                          "volumes"},
                         false,
                         false,
                         3});
        // Without Instance Numbers nothing tells the two files of b = 1000 at a place apart.
        for (DICOMFileInfo& file : files)
            file.m_hasImageIndex = false;
        cases.push_back({"dwiunnumbered",
                         files,
                         SIZE_MAX,
                         {},
                         1.0f,
                         false,
                         {"their Diffusion b-value differs, but d1.dcm and d2.dcm both have Diffusion b-value 1000"}});
    }
    {
        // An fMRI run of plain files (as GE writes them): at each place a file a time point, told
        // apart by nothing but their Instance Numbers and acquisition times.
        std::vector<DICOMFileInfo> files;
        for (int t = 0; t < 3; ++t)
            for (int i = 0; i < 4; ++i)
            {
                files.push_back(File("i" + std::to_string(100 - 4 * t - i) + ".dcm", 2.5 * i, 4 * t + i + 1));
                files.back().m_strAcquDate = "20220711";
                files.back().m_strAcquTime = "1210" + std::to_string(10 + 2 * t) + ".5";
            }
        cases.push_back({"fmri",
                         files,
                         SIZE_MAX,
                         {"i100.dcm", "i99.dcm", "i98.dcm", "i97.dcm", "i96.dcm", "i95.dcm", "i94.dcm", "i93.dcm",
                          "i92.dcm", "i91.dcm", "i90.dcm", "i89.dcm"},
                         2.5f,
                         false,
                         {"3 volumes of 4 file(s) each are read as the project's frames"},
                         false,
                         false,
                         3});
        // The same times for every file: nothing says they are acquisitions of their own.
        for (DICOMFileInfo& file : files)
            file.m_strAcquTime = "121010";
        cases.push_back({"fmrionetime", files, SIZE_MAX, {}, 1.0f, false, {"and nothing tells them apart"}});
    }
    {
        // Temporal positions 1 to 3 over four places, the third short of one (a run stopped): two
        // volumes, in the order of their Instance Numbers (the second position numbered first, as
        // dcm2niix orders them), the short one named.
        std::vector<DICOMFileInfo> files;
        const int numbers[3] = {5, 1, 9};
        for (int t = 0; t < 3; ++t)
            for (int i = 0; i < (t == 2 ? 3 : 4); ++i)
                files.push_back(File("t" + std::to_string(t + 1) + "_" + std::to_string(i) + ".dcm", 2.5 * i,
                                     numbers[t] + i, {{kTemporal, std::to_string(t + 1)}}));
        cases.push_back(
            {"temporal",
             files,
             SIZE_MAX,
             {"t2_0.dcm", "t2_1.dcm", "t2_2.dcm", "t2_3.dcm", "t1_0.dcm", "t1_1.dcm", "t1_2.dcm", "t1_3.dcm"},
             2.5f,
             false,
             {"2 volumes of 4 file(s) each are read as the project's frames, in the order of their "
              "Instance Numbers (Temporal Position Identifier 2 and Temporal Position Identifier 1); left "
              "out are Temporal Position Identifier 3 (3 file(s): t3_0.dcm, t3_1.dcm, t3_2.dcm), without "
              "the place(s) at 7.5 mm that the volume(s) read have"},
             false,
             false,
             2});
        // Echoes 1 and 2 of each time point: the first echo's volumes are read, the second named.
        std::vector<DICOMFileInfo> echoes;
        for (DICOMFileInfo file : files)
            for (int echo = 1; echo <= 2; ++echo)
            {
                file.m_strFileName = "e" + std::to_string(echo) + file.m_strFileName;
                file.m_iImageIndex = 2 * file.m_iImageIndex + echo;
                file.m_acquisitionKeys[kEcho] = std::to_string(echo);
                echoes.push_back(file);
                file.m_strFileName = file.m_strFileName.substr(2);
                file.m_iImageIndex = (file.m_iImageIndex - echo) / 2;
            }
        cases.push_back({"echotimes",
                         echoes,
                         SIZE_MAX,
                         {"e1t2_0.dcm", "e1t2_1.dcm", "e1t2_2.dcm", "e1t2_3.dcm", "e1t1_0.dcm", "e1t1_1.dcm",
                          "e1t1_2.dcm", "e1t1_3.dcm"},
                         2.5f,
                         false,
                         {"told apart by their Echo Number, Echo Number 1 (11 file(s)) is read",
                          "2 volumes of 4 file(s) each are read as the project's frames"},
                         false,
                         false,
                         2});
    }
    {
        // Groups left out are named in natural order of their values: Echo Number 2 before 10.
        std::vector<DICOMFileInfo> files;
        for (int echo : {1, 10, 2})
            for (int i = 0; i < (echo == 1 ? 3 : 2); ++i)
                files.push_back(File("e" + std::to_string(echo) + "_" + std::to_string(i) + ".dcm", 2.5 * i,
                                     10 * echo + i, {{kEcho, std::to_string(echo)}}));
        cases.push_back({"naturalgroups",
                         files,
                         SIZE_MAX,
                         names("e1_", {0, 1, 2}),
                         2.5f,
                         false,
                         {"left out are Echo Number 2 (2 file(s): e2_0.dcm, e2_1.dcm); Echo Number 10 (2 file(s)"}});
    }
    {
        // An enhanced fMRI file: three time points at three places, frames written slice by slice;
        // the volumes in the order of their Dimension Index Values.
        std::vector<double> zs;
        std::vector<std::vector<std::pair<int, std::string>>> keys;
        for (int i = 0; i < 3; ++i)
            for (int t : {2, 1, 3})
            {
                zs.push_back(2.5 * i);
                keys.push_back({{kFrameTemporal, std::to_string(t)}, {kDICOMFrameKeys, std::to_string(t)}});
            }
        cases.push_back({"framestemporal",
                         {FramesWith("bold.dcm", zs, keys, {"dimension (0020,9999)"})},
                         SIZE_MAX,
                         {"bold.dcm#2", "bold.dcm#5", "bold.dcm#8", "bold.dcm#1", "bold.dcm#4", "bold.dcm#7",
                          "bold.dcm#3", "bold.dcm#6", "bold.dcm#9"},
                         2.5f,
                         false,
                         {"told apart by their Temporal Position Index, 3 volumes of 3 frame(s) each are read as the "
                          "project's frames, in the order of their Dimension Index Values"},
                         false,
                         false,
                         3});
        // A labelling series (pCASL): two dynamics of label and control at each place, told apart
        // by a private dimension and the dynamic's; in the order of the last dimension first.
        zs.clear();
        keys.clear();
        for (int i = 0; i < 2; ++i)
            for (int dynamic = 1; dynamic <= 2; ++dynamic)
                for (int label = 0; label <= 1; ++label)
                {
                    zs.push_back(3.0 * i);
                    keys.push_back(
                        {{kDICOMFrameKeys, std::to_string(dynamic)}, {kDICOMFrameKeys + 1, std::to_string(label)}});
                }
        cases.push_back(
            {"framesdimensions",
             {FramesWith("asl.dcm", zs, keys, {"dimension (2005,1063)", "dimension (2005,1011)"})},
             SIZE_MAX,
             {"asl.dcm#1", "asl.dcm#5", "asl.dcm#3", "asl.dcm#7", "asl.dcm#2", "asl.dcm#6", "asl.dcm#4", "asl.dcm#8"},
             3.0f,
             false,
             {"told apart by their dimension (2005,1063) and dimension (2005,1011) together, 4 volumes "
              "of 2 frame(s) each"},
             false,
             false,
             4});
        // Magnitude and phase frames in one file, the phase a dimension of its own too: the
        // magnitude (the first frame's) is read, the phase named.
        zs = {0, 3, 0, 3};
        keys.clear();
        for (int f = 0; f < 4; ++f)
            keys.push_back({{kFrameType, f < 2 ? "ORIGINAL\\PRIMARY\\M_FFE\\M_FFE MAGNITUDE"
                                               : "ORIGINAL\\PRIMARY\\P_FFE\\P_FFE PHASE"},
                            {kDICOMFrameKeys, f < 2 ? "0" : "3"}});
        cases.push_back({"magnitudephase",
                         {FramesWith("mp.dcm", zs, keys, {"dimension (2005,1011)"})},
                         SIZE_MAX,
                         {"mp.dcm#1", "mp.dcm#2"},
                         3.0f,
                         false,
                         {"told apart by their Frame Type, Frame Type ORIGINAL\\PRIMARY\\M_FFE\\M_FFE MAGNITUDE "
                          "(2 frame(s)) is read, and left out are Frame Type ORIGINAL\\PRIMARY\\P_FFE\\P_FFE "
                          "PHASE (2 frame(s): 3, 4)"}});
        // Frames that a private dimension tells partly apart: the refusal says that it differs,
        // which two it leaves alike, and names only the keys that do not differ.
        zs = {0, 0, 0};
        keys = {{{kDICOMFrameKeys, "1"}}, {{kDICOMFrameKeys, "2"}}, {{kDICOMFrameKeys, "2"}}};
        cases.push_back({"dimensionsalike",
                         {FramesWith("same.dcm", zs, keys, {"dimension (2005,1011)"})},
                         SIZE_MAX,
                         {},
                         1.0f,
                         false,
                         {"their dimension (2005,1011) differs, but frames 2 and 3 both have dimension (2005,1011) 2 "
                          "(no Frame Acquisition Number, Effective Echo Time, Diffusion b-value, Temporal Position "
                          "Index, Stack ID, Frame Type or Diffusion Gradient Orientation differs)"}});
    }
    {
        // An RT Dose grid of five planes its Grid Frame Offset Vector places 5 mm apart, and one
        // whose offsets leave a gap of 10 mm (named, the common gap the spacing).
        DICOMFileInfo dose = Frames("dose.dcm", {0, 5, 10, 15, 20});
        dose.m_frameKeys.clear();
        dose.m_frameNormals.clear();
        dose.m_framesByGridOffsets = true;
        cases.push_back({"dosegrid",
                         {dose},
                         SIZE_MAX,
                         {"dose.dcm#1", "dose.dcm#2", "dose.dcm#3", "dose.dcm#4", "dose.dcm#5"},
                         5.0f});
        dose.m_framePositions[3].z = 25;
        dose.m_framePositions[4].z = 35;
        cases.push_back({"dosegriduneven",
                         {dose},
                         SIZE_MAX,
                         {"dose.dcm#1", "dose.dcm#2", "dose.dcm#3", "dose.dcm#4", "dose.dcm#5"},
                         5.0f,
                         false,
                         {"as their Grid Frame Offset Vectors place them: 2 of its 4 gaps are 5 mm, the others 15 mm "
                          "between dose.dcm frame 3 and dose.dcm frame 4, 10 mm between dose.dcm frame 4 and dose.dcm "
                          "frame 5"}});
    }
    {
        // An fMRI run of mosaics, every file at one place: each a volume of its own, in the order
        // of their acquisition whatever their names; a plain plane of the series left out.
        std::vector<DICOMFileInfo> files = {Mosaic("r2.dcm", "124942.3", 2), Mosaic("r1.dcm", "124939.5", 1),
                                            Mosaic("r3.dcm", "124945.1", 3), File("plain.dcm", 0.0, 9)};
        cases.push_back({"mosaics",
                         files,
                         SIZE_MAX,
                         {"r1.dcm#1", "r1.dcm#2", "r1.dcm#3", "r2.dcm#1", "r2.dcm#2", "r2.dcm#3", "r3.dcm#1",
                          "r3.dcm#2", "r3.dcm#3"},
                         3.6f,
                         false,
                         {"plain.dcm: it is no mosaic, and the files read are mosaics of 3 slices of 4 x 4"},
                         false,
                         false,
                         3});
        // Without acquisition times, by Instance Number; the slices the Acquisition Matrix tells.
        for (DICOMFileInfo& file : files)
        {
            file.m_strAcquTime.clear();
            file.m_mosaic.from = "its Acquisition Matrix, tiles of 4 x 4 (empty tiles count as slices)";
            file.m_mosaic.guessed = true;
        }
        std::swap(files[0].m_iImageIndex, files[2].m_iImageIndex);
        files.pop_back();
        cases.push_back({"mosaicsmatrix",
                         files,
                         SIZE_MAX,
                         {"r1.dcm#1", "r1.dcm#2", "r1.dcm#3", "r3.dcm#1", "r3.dcm#2", "r3.dcm#3", "r2.dcm#1",
                          "r2.dcm#2", "r2.dcm#3"},
                         3.6f,
                         false,
                         {"state no number of slices: every tile of the size their Acquisition Matrix gives is taken "
                          "for a slice"},
                         false,
                         false,
                         3});
    }
    {
        // Mosaics of one slice each (a single-slice run): the volumes are as thick as their
        // Spacing Between Slices says, as dcm2niix takes it.
        std::vector<DICOMFileInfo> files = {Mosaic("r1.dcm", "124939.5", 1), Mosaic("r2.dcm", "124942.3", 2)};
        for (DICOMFileInfo& file : files)
        {
            file.m_ivSize.z = 1;
            file.m_mosaic.slices = 1;
            file.m_mosaic.perRow = 1;
            file.m_framePositions.resize(1);
            file.m_mosaic.positions.resize(1);
            file.m_spacingBetweenSlices = 3;
        }
        cases.push_back({"mosaiconeslice", files, SIZE_MAX, {"r1.dcm", "r2.dcm"}, 3.0f, false, {}, false, false, 2});
    }
    return cases;
}

void PrintTo(const PlanCase& row, std::ostream* out)
{
    *out << row.layout;
}

class DicomSeriesPlanTable : public ::testing::TestWithParam<PlanCase>
{
};

TEST_P(DicomSeriesPlanTable, EveryLayoutPlansTheReferenceReading)
{
    const PlanCase& row = GetParam();
    const DICOMSeriesPlan plan = PlanDICOMSeries(row.facts, row.given);
    std::vector<std::string> planes;
    for (const DICOMSeriesPlan::Plane& plane : plan.planes)
    {
        const DICOMFileInfo& info = plan.files[plane.file];
        planes.push_back(info.m_strFileName + (info.m_ivSize.z > 1 ? "#" + std::to_string(plane.frame + 1) : ""));
    }
    EXPECT_EQ(planes, row.planes);
    std::string said;
    for (const std::string& line : plan.lines)
        said += line + "\n";
    said += plan.refusal + "\n";
    for (const auto& [path, reason] : plan.leftOut)
        said += path + ": " + reason + "\n";
    for (const std::string& words : row.words)
        EXPECT_NE(said.find(words), std::string::npos) << "missing: " << words << "\nin:\n" << said;
    if (!row.planes.empty())
    {
        EXPECT_NEAR(plan.sliceSpacing, row.spacing, 1e-6) << said;
        EXPECT_EQ(plan.rescaled, row.rescaled);
        EXPECT_EQ(plan.rescaled && plan.floats, row.floats);
        EXPECT_EQ(plan.rescaled && plan.inverted, row.inverted);
        EXPECT_EQ(plan.volumes, row.volumes);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DicomSeriesPlanTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PlanCase>& info) { return info.param.layout; });

} // namespace
