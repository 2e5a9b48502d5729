#pragma once
// DirectoryDescription looks at one file the user picked (the reference file) and tells what
// volume it belongs to: the file type by extension, and, for series stored as one file per
// plane (TIFF, PNG, JPEG), which files of the same folder belong to the series and in which
// order. Series files are recognised by their names: the runs of decimal digits of the
// reference file's stem that differ between the folder's files are the key positions. One of
// them orders the list (the ordering position), and every other key position keeps the
// number the reference file has: in a time-lapse export t1_z01.png ... t2_z05.png, the list
// of t1_z01.png is t1's planes in z order, never a mix of time points. The ordering position
// is the one selected with SetKeyPos; until one is selected, the position that numbers planes:
// the first key whose name says so (a run right after "z", "slice", "plane" or "section",
// letters in any case), else the last key not named as a time point ("t", "tp", "time",
// "timepoint", "frame") or a channel ("c", "ch", "channel"), else the last key. The
// caller opens the matching reader with GetFileList (or, for single-file formats, with the
// reference file itself) and may show GetListPattern to say which files were taken.
//
// A TIFF file whose own description declares a whole image (an OME-TIFF description, as the
// per-position files `bfconvert ... out_s%s.ome.tif` writes, or one of a set whose OME XML lies in
// another file, BinaryOnly) is that image or part of it and no plane of a numbered series: such a
// reference file lists alone, and such files are left out of another file's series, with a
// warning naming them. TIFF files are named .tif, .tiff, or as OME-TIFF writers also name them,
// .tf2, .tf8 and .btf.
//
// Numbers missing from a series (plane_001 ... 003, 005, 006: 004 is missing) are said in one
// warning naming them. GetPlaneList, which the conversion takes, places each file at its
// number: an empty path stands for each plane a missing number leaves out, which the readers
// read as an empty (zero) plane. Numbers are counted in the step of the series (the greatest
// common divisor of the gaps between them: z000, z010, z020 are steps of 10, and none is
// missing); where more planes are missing than files are there, they are not filled in and the
// files stack one after another, said in the same line. GetFileList keeps the files alone.
//
// DICOM files (".dcm" or no extension) are recognised by their headers; a series whose
// reference file has an instance number is the folder's files of the same series number in
// instance order. ND2 (".nd2") files are ND2 only when the ND2 reader opens them, which needs
// an installed SDK backend (nd2sdk.h); otherwise they describe as Invalid.
//
// Names are matched byte by byte and case-sensitively (the extension as written); the type
// is decided from the lower-cased extension.
//
// Thread safety: a value type without shared state; one description per thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Where the files of a numbered series lie, from the numbers their ordering key position
// gives them (ascending whole numbers, one a file): a pure function of the numbers, so that the
// rule is told by a table of numbers.
struct SeriesNumbering
{
    // The step between the numbers of neighbouring planes: the greatest common divisor of the
    // gaps between the numbers (1 for fewer than two files, or for numbers beyond 2^53).
    uint64_t step = 1;
    // How many numbers in that step are missing between the first and the last; the first
    // few of them (at most SB::kListedItems).
    uint64_t missingCount = 0;
    std::vector<int64_t> missing;
    // Whether the missing planes are filled in (no more of them than files): then planes[i]
    // is the plane of file i, its number less the first over the step. Otherwise planes is
    // 0, 1, 2 ... (the files one after another).
    bool filled = false;
    std::vector<uint64_t> planes;
};
SeriesNumbering PlanSeriesNumbering(const std::vector<double>& numbers);

class DirectoryDescription
{
public:
    enum FileType
    {
        Invalid = 0,
        Imaris = 1,
        DICOM = 2,
        TIFF = 3,
        PNG = 4,
        JPEG = 5,
        BMP = 6,
        VSI = 7,
        OIR = 8,
        ND2 = 9,
        CZI = 10,
        LIF = 11,
        Null = 12,
    };

    // Null, no files, no key positions.
    DirectoryDescription();

    // Inspects the reference file and its folder. A missing file, an unrecognised extension
    // or a failed format test gives Invalid; a missing file leaves the earlier folder, lists
    // and strings in place.
    void InspectByReferenceFile(std::string path);
    FileType GetFileType() const;
    // The volume's files in order (paths); single-file formats give the reference stem alone;
    // Invalid gives nothing. A key too large for a double leaves its name out, with a warning.
    // Numbers missing from a numbered series are said in a warning.
    std::vector<std::string> GetFileList();
    // The planes of the volume: GetFileList with an empty path in place of each plane that a
    // number missing from a numbered series leaves out (see SeriesNumbering), said in one
    // warning; the same as GetFileList where nothing is missing or the gaps are not filled in.
    std::vector<std::string> GetPlaneList();
    int GetKeyPosCount() const;
    // Selects the key position that orders the list; ignored outside 0 .. count - 1. A
    // selection survives later inspections.
    void SetKeyPos(int position);
    // The key position that orders the list (see above); 0 without key positions.
    int GetOrderingKeyPos() const;
    // The reference stem with the ordering key position written as "<k>" and every other key
    // position as the reference file writes it: "t1_z<1>" for the list of t1_z01.png.
    std::string GetListPattern() const;
    // The reference stem with key position k written as "<k>" ('0' + k).
    std::string GetTemplateString() const;
    // The reference file's name with its extension, without folder.
    std::string GetOnlyReferenceFile() const;

private:
    void FindKeyPositions(const std::string& stem);
    // The files of a numbered series (TIFF, PNG, JPEG) in the order of their numbers at the
    // ordering key position, with those numbers.
    std::vector<std::pair<double, std::string>> NumberedFiles();
    // Says the numbers missing from the series (in one warning), and returns where its files lie.
    SeriesNumbering SayNumbering(const std::vector<std::pair<double, std::string>>& files, bool fill) const;

    std::filesystem::path m_referencePath;
    FileType m_fileType = Null;
    std::vector<std::string> m_fileNames;
    std::filesystem::path m_directory;
    std::string m_extension;
    std::string m_templateString;
    std::string m_namePattern;
    std::vector<int32_t> m_keyRuns;
    // The reference file's digits at each key position, and the stem's text around them
    // (one more than the key positions: before the first, between, after the last).
    std::vector<std::string> m_keyDigits;
    std::vector<std::string> m_keyLiterals;
    int32_t m_keyPosCount = 0;
    int32_t m_keyPos = 0;
    // Whether SetKeyPos chose m_keyPos; otherwise m_planeKeyPos orders the list.
    bool m_keyPosChosen = false;
    int32_t m_planeKeyPos = 0;
};
