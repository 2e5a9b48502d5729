#pragma once
// The series plan of DICOM files: which files and frames make one volume, in which order, split
// by which key and why, what is left out and why, at what slice spacing and on which value scale.
// It is a pure function of the header facts DICOMReader::GetDICOMFileInfo reads (per file:
// position, orientation, the keys that tell acquisitions apart, rescale, photometric, pixel type;
// per frame of an enhanced file: its position, orientation, keys and rescale), and of the file
// the user gave: it opens no file and logs nothing (DICOMWarnAcquisitionsLeftOut, for callers of
// the split alone, logs its lines). The reader asks it, decodes the planes in the plan's order and
// logs the plan's lines; the folder scan asks its split (DICOMSplitAcquisitions) which files are
// the given file's group. Safe to call from any thread.
//
// The rules, in the order the plan applies them (files among which are mosaics go by
// PlanDICOMMosaics instead):
// - The frames of an enhanced file: those of its first frame's Stack ID; refused where their
//   orientation changes within it; frames at one Plane Position split as files are (below): of
//   volumes of their own the first frame's read, the volumes of one series every one (the
//   file's m_frameVolumes); the frames of each volume in order along the normal.
// - Files of several stacks (see DICOMSameStack) never make one volume: the stack of the file
//   given, else the one of the most planes (the first on a tie); the others named.
// - Files at one position are acquisitions of one place, never neighbouring slices: they are
//   split by what tells them apart (see DICOMSplitAcquisitions): of volumes of their own
//   (echoes) the group of the most planes is read and split again by itself; the volumes of one
//   series (diffusion directions, time points) are all read, one after the other, as the
//   project's frames (DICOMSeriesPlan::volumes); a group short of their places is left out. A
//   file without an Image Position among files with one, and a file without the key the others
//   are told apart by, is left out and named. Volumes of files and volumes of an enhanced file's
//   frames are not joined: such a series is refused.
// - The files of each volume go along the slice normal where every one has a place (or by Slice
//   Location where every one has one), else by Instance Number, then position, then name in
//   natural order (I10 before I100); files that nothing orders (no position, Slice Location or
//   Instance Number) are stacked by name so, and a line says so.
// - The slice spacing is the gap most neighbouring planes of the first volume have (see
//   DICOMReader's header; an RT Dose grid's frames are placed by its Grid Frame Offset Vector);
//   other gaps are named.
// - Where the planes carry several Rescale Slopes or Intercepts the series is read as real values
//   (DICOMSeriesPlan::rescaled: floats as they are, other samples on one map, that of planes
//   shown inverted (MONOCHROME1, INVERSE) running down); one rescale keeps the stored values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/voxels/dicomreader.h"

// Files of one stack that lie at one position (Image Position on the slice normal when any
// file has one, else the Slice Location when every file has one) are acquisitions of one place
// (echoes, diffusion b-values, dynamics), never neighbouring slices. Two places are one when
// they lie closer than 1 um (or the rounding of the text that gives them, where coarser) and
// than a tenth of the series' own gap between slices. DICOMSplitAcquisitions tells them apart by
// the keys of m_acquisitionKeys (and the values an enhanced file's frames share), in three kinds:
// - Echoes (Echo Number, Effective Echo Time) and magnitude, phase, real and imaginary (Frame
//   Type) are volumes of their own, of which the caller reads one: the groups the keys that
//   differ make together. What tells the files of one of them apart is the next split's, of
//   that group's files alone.
// - Otherwise the key that leaves no two files of a group at one position with the fewest
//   groups (the first on a tie), else the keys that differ together: diffusion b-values and
//   directions, temporal positions, the dimensions of an enhanced file are the volumes of one
//   series (frames), every one read, in the order of acquisition (a file's Instance Numbers, an
//   enhanced file's Dimension Index Values), each a whole volume at the places of the group of
//   the most planes; a group short of those places is left out and named. Groups told apart by
//   the Acquisition Number (Frame Acquisition Number) alone are passes over one volume, whatever
//   places each covers (sequential CT numbers each rotation's slices; one slice scanned again
//   takes the next number), unless two passes or more cover every place (whole volumes scanned
//   again: a dynamic series, its volumes frames). Of passes every place is kept once: the later
//   acquisition, or the file given.
// - Files that no key tells apart are volumes in the order of their Instance Numbers (the n-th
//   file at each place by number the n-th volume, as dcm2niix reads them) where at each place
//   their numbers differ and their acquisition times differ too, or a key differs at some place
//   (an fMRI run, a diffusion set whose gradient directions are not read); else they are refused.
// A file without a value of the key that tells the others apart, among files with one, is left
// out of every group (a derived picture without an Echo Number must not make echoes one
// volume). Files without a place among files with one are left out of every group.
struct DICOMAcquisitions
{
    // Indices into the files (or frames), in their order, by group; groups in the order of their
    // first file. One group of every placed file when no two files share a position.
    std::vector<std::vector<size_t>> groups;
    // What tells the groups apart, and each group's value of it ("Echo Number", "2").
    std::string key;
    std::vector<std::string> values;
    // Files share a position and nothing tells them apart: which files, at which positions.
    // groups is then one group of every placed file.
    std::string refusal;
    // The files (or frames) that share a position, when refused.
    std::vector<size_t> shared;
    // Files without an Image Position among files with one: in no group.
    std::vector<size_t> unplaced;
    // Files left out at a place another file takes (in no group), each with the file read in
    // its stead; and what told them apart ("Acquisition Number"), empty for copies of the file
    // given that nothing tells apart.
    std::vector<std::pair<size_t, size_t>> repeats;
    std::string repeatKey;
    // Files (or frames) without a value of the key that tells the others apart (in no group),
    // and that key ("Echo Number").
    std::vector<size_t> keyless;
    std::string keylessKey;
    // The groups are the volumes of one series (time points, diffusion directions), every one
    // read, in the order of acquisition, each at the same places; groups short of those places
    // (or at others) are in incomplete (in no group), with their values and why.
    bool frames = false;
    std::vector<std::vector<size_t>> incomplete;
    std::vector<std::string> incompleteValues;
    std::vector<std::string> incompleteWhy;
};
// given: the index of the file the user gave, which keeps its place (SIZE_MAX: none).
DICOMAcquisitions DICOMSplitAcquisitions(const std::vector<DICOMFileInfo>& infos, size_t given = SIZE_MAX);
// The same for the frames of one enhanced file at one Plane Position, told apart by their
// m_frameKeys (Effective Echo Time, Frame Type and Stack ID volumes of their own; the Frame
// Acquisition Number passes; the rest, each dimension of the Dimension Index Sequence that is
// no position among them, the volumes of one series, in the order of their Dimension Index
// Values, the last dimension first, as dcm2niix orders them): indices are frame numbers from 0.
// One group of every frame when the file has no position per frame or no two frames share one.
// Frames that nothing tells apart are refused. frames: the frames to split (empty: every one).
DICOMAcquisitions DICOMSplitFrames(const DICOMFileInfo& info, const std::vector<int>& frames = {});

// Logs what the split leaves out (the lines the plan gives): that only group `kept` of the files is read, naming the
// others (their value, how many files, the first names by name order), and that a file of another group given alone
// reads its group; the files without a place; the files whose place another takes.
void DICOMWarnAcquisitionsLeftOut(const std::vector<DICOMFileInfo>& infos, const DICOMAcquisitions& split, size_t kept);

// The plan of a series (see the top).
struct DICOMSeriesPlan
{
    // A plane of the volume: its file (into files) and the frame in it, with the Rescale Slope
    // and Intercept that hold for it (its frame's own, else its file's).
    struct Plane
    {
        size_t file = 0;
        int frame = 0;
        double slope = 1;
        double intercept = 0;
    };
    // The files read, in series order, each with the frames it gives (m_framesRead).
    std::vector<DICOMFileInfo> files;
    // The planes in volume order.
    std::vector<Plane> planes;
    // The volumes the planes make, one after the other, planes.size() / volumes each: 1, the
    // volumes of one series that files (or an enhanced file's frames) at shared positions make,
    // in the order of acquisition, or the files of a mosaic series (see PlanDICOMMosaics), one
    // volume each in the order of time.
    int volumes = 1;
    // The slice spacing: 1 for a single plane, 0 where neither positions nor the files tell it
    // (the Slice Thickness then stands in).
    float sliceSpacing = 1;
    // The planes carry several rescales: they are read as real values on one scale. rescales
    // holds the different ones, in order.
    bool rescaled = false;
    std::vector<std::pair<double, double>> rescales;
    // How a rescaled series is stored: Float Pixel Data as their real values themselves (floats);
    // a series shown inverted (DICOMShowsInverted: MONOCHROME1, or MONOCHROME2 under an INVERSE
    // Presentation LUT Shape) by a map from its highest real value down, so that its lowest shows
    // white as the files mean it. The modality lookup takes the stored samples either way, before
    // the presentation.
    bool floats = false;
    bool inverted = false;
    // Files left out, each with why (the path as the facts give it).
    std::vector<std::pair<std::string, std::string>> leftOut;
    // Files share a position and nothing tells them apart: why no file is read, and the files.
    std::string refusal;
    std::vector<std::string> refused;
    // What the plan leaves out or assumes, one warning line each, in the order it decided them.
    std::vector<std::string> lines;
};

// The plan of the files whose facts are given, in any order. given: the index of the file the
// user gave (SIZE_MAX: none), which is always read, with its stack and its group.
DICOMSeriesPlan PlanDICOMSeries(std::vector<DICOMFileInfo> facts, size_t given = SIZE_MAX);

// The plan of files among which are mosaics (DICOMFileInfo::m_mosaic; PlanDICOMSeries hands them
// here): every file of the mosaics' series and layout is a volume of its own, never a slice or an
// acquisition of one place beside the others (an fMRI run, a diffusion set: one file a time point
// or a direction), the volumes in the order of time (Acquisition Date and Time where every file
// has them, then Instance Number, then name), each volume's slices along the normal. The files of
// another series, orientation or layout (and files that are no mosaic) are left out, naming why:
// the given file's, else those of the most files are read (the first on a tie). The slice spacing
// is that of the first volume's slice positions, else the mosaic's stated spacing (a mosaic of one
// slice: its Spacing Between Slices, else its Slice Thickness, as dcm2niix takes it).
DICOMSeriesPlan PlanDICOMMosaics(std::vector<DICOMFileInfo> facts, size_t given = SIZE_MAX);
