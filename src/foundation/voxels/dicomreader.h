#pragma once
// DICOMReader is the volume source over a DICOM series: a list of files of one image plane
// each, one file of several frames, or several such files. The series is every frame read of
// every file (see below for frames at one position), files ordered along the slice normal where
// every file has an Image Position (or by Slice Location where every file has one), else by
// Instance Number, then by position along the slice normal, then by name in natural order
// (I10 before I100, said in a warning where nothing else orders them); the frames of an
// enhanced file along the normal by their Plane Positions. An element of no value (blanked by
// de-identification) is read as absent. It reads whole planes only
// (HasSupportOfArbitraryReads is false), but for a whole slide image (below).
//
// The headers are read by a parser of its own (GetDICOMFileInfo), which walks the elements up
// to the pixel data and checks every length against the bytes present in the file. The data
// set is read in the encoding its first element shows, as pydicom reads it: a file without a
// meta group in implicit or explicit VR (little or big endian), a data set in implicit VR
// under a meta group that says explicit or names no transfer syntax (logged); JPEG and RLE data
// of such a file are refused, since DCMTK's decoders read the data set as its syntax says. Pixel
// data come uncompressed from the file, JPEG 2000 code streams through J2KHelper (each frame
// from its own fragments, found by the Basic Offset Table, else the Extended Offset Table, else
// one fragment a frame; the file's Pixel Representation decides the samples' sign where the
// code stream says otherwise, with a warning: unsigned samples of fewer bits than their bytes
// hold are sign-extended from their top bit, as the same samples stored signed would be; its
// Bits Stored decides their range, so that a 10-bit code stream in a 12-bit series is mapped
// as 12 bits, as an uncompressed plane of the series is), and
// the other JPEG syntaxes (baseline, extended, progressive, lossless, JPEG-LS) and RLE Lossless
// through DCMTK's decoders, in memory. The Photometric Interpretation then decides the colours (that of the
// decoded data set for DCMTK's decoders, which may have turned YCbCr into RGB): MONOCHROME2 and
// RGB as stored; MONOCHROME1 inverted against the range of its stored bits (v' = 2^bits - 1 - v,
// or -1 - v for signed samples), so that its lowest value shows white as its modality intends
// (logged once per series), and so is MONOCHROME2 under a Presentation LUT Shape of INVERSE (a
// radiograph meant as its negative); YBR_FULL, and YBR_FULL_422 (in uncompressed data one chrominance
// pair for every two pixels), converted to RGB; PALETTE COLOR through its red, green and blue
// lookup tables into RGB of the tables' 8 or 16 bits; YBR_ICT and YBR_RCT of JPEG 2000 as the
// decoder gives them (it undoes the component transform). Any other interpretation is refused,
// naming it. Every plane is then transformed alike: big-endian values swapped; signed data
// raised by the minimum of the whole series (so planes keep their relation); 9 to 15 stored
// bits scaled to 8 bits (12 bits by 0.062271, values beyond the range saturating), 16 bits kept
// as UINT16, more refused; RGB planes interleaved. Voxel sizes come from Pixel Spacing (row
// spacing y, then column spacing x; an enhanced file's Pixel Measures, shared or of its first
// frame, read through DCMTK; a radiograph's Imager Pixel Spacing, in the same order, where the
// file gives no Pixel Spacing) and the slice spacing. The z spacing is the gap between
// neighbouring planes along the slice normal (Image Position (Patient) on the normal when every
// file has one, else the Slice Locations; an enhanced file's frames by their Plane Positions, an
// RT Dose grid's by the Grid Frame Offset Vector its Frame Increment Pointer names)
// that most of the series' gaps have, zero gaps left aside while any gap is not zero: a scout
// or a missing slice does not stretch the volume, and uneven gaps are logged, naming them (a
// gap that is not a number, from a position written "nan", takes no part and is named too).
// Without positions a multi-frame file's Spacing Between Slices stands in, else the Slice
// Thickness.
//
// Which files and frames make the volume, in which order, at what spacing and scale, is the series
// plan's to say (PlanDICOMSeries, dicomseriesplan.h): OpenFiles parses the headers, asks the plan,
// logs its lines and decodes the planes in its order. In short:
// Files at one position are acquisitions of one place, never neighbouring slices: they are
// split by what tells them apart (see DICOMSplitAcquisitions): one group of volumes of their own
// (echoes) is read, the volumes of one series (diffusion directions, time points) are all read
// as the reader's volumes (GetFrameCount), every place is kept once where the groups are parts
// of one volume, or the series is refused naming them. Files without an Image Position among
// files with one are left out, naming them. The frames of one enhanced file are read from its
// first frame's stack (Stack ID), refused where their orientation changes within it, and at one
// position split alike (DICOMSplitFrames): the first frame's group of volumes of their own, every
// volume of one series, or the file is refused naming the frames.
//
// Mosaics (a Siemens MOSAIC, a UIH VFRAME: the slices of one volume tiled in one plane; see
// dicommosaic.h) are read as their slices, the file's frames; the files of a mosaic series are
// volumes of their own (GetFrameCount), in the order of time (see PlanDICOMMosaics). A mosaic whose
// slice count nothing tells is refused naming why.
//
// Whole slide images (VL Whole Slide Microscopy; see dicomslideplan.h): files among which is one
// are read as the slide, never as a stack of its tiles: one plane of the Total Pixel Matrix per
// focal plane, the optical paths its channels (GetChannelNames; the first four included, as a
// project holds four), at the level's own pixel spacing, each tile placed as the plan of its
// header facts (PlanDICOMSlide) says and decoded on its own when a box needs it, so that any box is
// read (HasSupportOfArbitraryReads) and a slide larger than memory converts block by block within
// the RAM budget. Of a pyramid's levels the finest is read; labels, overviews, thumbnails and the
// other levels are left out with a line, places without a tile take the file's background (said),
// and a layout the plan cannot place is refused naming why (GetRefusal).
//
// Rescale: a series of one Rescale Slope and Intercept keeps its stored values (its files'
// DICOMFileInfo give the real ones); where they differ between planes, the planes are read as
// real values on one scale (see GetValueMap): the modality lookup takes the stored samples, before
// MONOCHROME1 (or INVERSE) is turned round (its map then runs from the highest real value down), and Float
// Pixel Data are stored as their real values.
//
// Untrusted files: a file that does not parse, or whose pixel data cannot be decoded, is
// left out of the series with a warning naming it and the reason (GetRefusal tells it when
// no file is left; a decoder's failure in the decoder's own words). Every count the header
// states is checked against what the file holds before anything in proportion to it is
// allocated or looped over: the Number of Frames against the uncompressed pixel data's length
// or the fragments of encapsulated ones (each frame takes one or more), frames of no bytes are
// refused, and before DCMTK's decoders allocate the image the header sizes, each JPEG stream's
// frame header (and each JPEG 2000 code stream's size segment, before OpenJPEG sizes its image)
// must code its Columns, Rows and Samples per Pixel (and DCMTK's reading of the header give the
// parser's sizes: of an element a damaged file repeats, DCMTK keeps the first, the parser the
// last), and the fragments must hold the least a coding of that many frames takes (a bit per
// 8 x 8 block of the DCT processes, per sample of the lossless one; RLE at least 1/64 of the
// samples' bytes). Float Pixel Data (a
// Parametric Map's 32-bit floats, uncompressed, one sample) are read as they are, FLOAT voxels,
// as pydicom reads them; Double Float Pixel Data are refused naming them. JPEG pixel data whose markers would
// stall the JPEG decoder's scan before
// decoding (a TEM marker before the frame header) are refused, naming the frame, before the
// decoder sees them. A warning about one file (its data set's encoding, its functional groups,
// its code stream's sign, what DCMTK logs while reading it) is logged once in the process,
// naming the file, however often its header is read; that DCMTK stopped at the pixel data as
// asked is not logged. A plane whose file turns out unreadable
// later, is cut short, or whose syntax no decoder handles raises an assertion naming the
// file and gives an invalid Raster: never zeros or stale bytes. A later file whose plane is
// larger or smaller than the first file's is copied as far as both reach (the rest zero) and
// logged.
//
// Errors: JPEG 2000 failures reach the caller of ReadBlock as std::logic_error (naming the
// file); every other failure is an assertion and an invalid Raster.
//
// Thread safety: ReadBlock may be called from several threads; one mutex makes the plane reads
// one at a time (a whole slide image's boxes are read at once, each tile decoded on its own). The getters read what OpenFiles set; GetVoxelDimensions and
// GetDICOMFileInfo share the voxel size under a lock of its own. OpenFiles reconfigures the
// reader: do not call it while reads run. RegisterDecoderCodecs and CleanupDecoderCodecs are
// process-wide and guarded; the first decode through DCMTK registers the decoders when the
// engine has not.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/dicommosaic.h"
#include "foundation/voxels/dicomslideplan.h"
#include "foundation/voxels/ireader.h"
#include "foundation/voxels/readerfactory.h"

// The value representation of an element, in the order of the reader's table of codes.
enum DICOM_eType
{
    TYPE_AE = 0,
    TYPE_AS,
    TYPE_AT,
    TYPE_CS,
    TYPE_DA,
    TYPE_DS,
    TYPE_DT,
    TYPE_FL,
    TYPE_FD,
    TYPE_IS,
    TYPE_LO,
    TYPE_LT,
    TYPE_OB,
    TYPE_OW,
    TYPE_OF,
    TYPE_PN,
    TYPE_SH,
    TYPE_SL,
    TYPE_SQ,
    TYPE_SS,
    TYPE_ST,
    TYPE_TM,
    TYPE_UI,
    TYPE_UL,
    TYPE_US,
    TYPE_UT,
    TYPE_UN,
    TYPE_Implicit, // no VR in the header
};

// One fragment of encapsulated pixel data: where its bytes start in the file, and how many.
struct DICOMFragment
{
    uint64_t offset = 0;
    uint64_t length = 0;
};

// One lookup table of a PALETTE COLOR image: its descriptor and where its data lie in the file.
struct DICOMPaletteTable
{
    int entries = 0;     // the descriptor's 0 (65536 entries) already made 65536
    int firstMapped = 0; // the stored value of the first entry (signed when the descriptor is)
    int bits = 0;        // bits per entry, 8 or 16
    DICOMFragment data;  // the Palette Color Lookup Table Data; length 0 without them
    // The table is given as Segmented Palette Color Lookup Table Data (0028,1221 to 1223), which
    // are not read; their bytes.
    uint64_t segmentedLength = 0;
    bool segmented = false;
};

// How many keys DICOMFileInfo::m_acquisitionKeys holds, and the fixed ones of its m_frameKeys.
constexpr int kDICOMAcquisitionKeys = 5;
constexpr int kDICOMFrameKeys = 7;

// The header facts of one DICOM file.
class DICOMFileInfo
{
public:
    // Position, size and spacing zero; no path.
    DICOMFileInfo();
    explicit DICOMFileInfo(const std::string& path);

    // Reads size bytes from the pixel data's offset plus offset. False when the file cannot
    // be opened or does not hold those bytes.
    bool GetData(uint8_t* buffer, uint64_t size, uint64_t offset) const;
    // The whole pixel data (GetDataSize bytes).
    bool GetData(std::vector<uint8_t>& buffer) const;
    // The bytes from the pixel data's offset to the end of the file.
    bool GetJ2kData(std::vector<uint8_t>& buffer) const;
    void SetOffsetToData(uint64_t offset);
    uint64_t GetOffsetToData() const { return m_iOffsetToData; }
    uint64_t GetDataSize() const { return m_iDataSize; }

    bool m_bSigned = false;
    float m_fBias = 0;
    float m_fScale = 1;
    float m_fWindowWidth = 0;   // negated
    float m_fWindowCenter = 0;
    float m_fSliceLocation = 0; // negated
    int m_iComponentCount = 1;
    int m_iSeries = 0;
    glm::vec3 m_fvPatientPosition = glm::vec3(0);
    // Whether the file gives Image Position (Patient) (0020,0032).
    bool m_hasPatientPosition = false;
    // Half a unit of the last decimal each value of its Image Position is written with (0.005
    // for "12.25"): two positions closer than their rounding may be one place. 0 without one, for
    // a whole number, or for positions read as binary numbers (an enhanced file's Plane Positions).
    glm::vec3 m_positionPrecision = glm::vec3(0);
    glm::ivec3 m_ivSize = glm::ivec3(0, 0, 1); // columns, rows, frames
    // The column spacing (x, the second value of Pixel Spacing), the row spacing (y, its first),
    // and the Slice Thickness; from the Pixel Measures of an enhanced file's functional groups;
    // Imager Pixel Spacing stands in for a missing Pixel Spacing.
    glm::vec3 m_fvfAspect = glm::vec3(1);
    // Whether the file gives a Slice Thickness (m_fvfAspect.z is then its value).
    bool m_hasSliceThickness = false;
    // Spacing Between Slices (0018,0088), the frames' spacing of a multi-frame file; 0 without one.
    float m_spacingBetweenSlices = 0;
    // Whether the file gives Slice Location (0020,1041).
    bool m_hasSliceLocation = false;
    // Image Position (Patient) of every frame, from the Plane Position of an enhanced file's
    // functional groups (per frame, or shared); empty unless every frame has one. The first is
    // the file's m_fvPatientPosition.
    std::vector<glm::vec3> m_framePositions;
    // The slice normal of every frame, from the Plane Orientation of its functional groups (its
    // own, else the shared one); empty unless every frame has one. The first frame's is the
    // file's m_fvSliceNormal.
    std::vector<glm::vec3> m_frameNormals;
    // What tells acquisitions at one position apart, as the file writes them (blanks trimmed;
    // empty when absent): Acquisition Number (0020,0012), Echo Numbers (0018,0086), Diffusion
    // b-value (0018,9087), Temporal Position Identifier (0020,0100), Diffusion Gradient
    // Orientation (0018,9089). See DICOMAcquisitionKeyName.
    std::string m_acquisitionKeys[kDICOMAcquisitionKeys];
    // What tells the frames of an enhanced file at one position apart, frame by frame, from its
    // functional groups (the frame's own, else the shared one): Frame Acquisition Number and
    // Temporal Position Index of the Frame Content, Effective Echo Time of the MR Echo,
    // Diffusion b-value and Gradient Orientation of the MR Diffusion, Stack ID, Frame Type
    // (magnitude, phase, real, imaginary) of the MR or CT Image Frame Type, each as text; then
    // the Dimension Index Values of each dimension that is no position and none of those keys
    // (by the Dimension Index Sequence, private dimensions too: see m_dimensions). Empty when
    // absent. See DICOMFrameKeyName. Empty without functional groups.
    std::vector<std::vector<std::string>> m_frameKeys;
    // The names of the dimensions whose index values follow the fixed keys in m_frameKeys, for
    // messages ("dimension (2005,1011)"), in the order of the Dimension Index Sequence (the first
    // 16 of them).
    std::vector<std::string> m_dimensions;
    // The Dimension Index Values of every dimension that is no position, frame by frame (empty
    // without a Dimension Index Sequence): the order of the volumes its frames make.
    std::vector<std::vector<double>> m_frameIndexValues;
    // Rescale Slope and Intercept of every frame from the Pixel Value Transformation of an
    // enhanced file's functional groups (its own, else the shared one); empty unless every frame
    // has one (m_fScale and m_fBias then hold for every frame).
    std::vector<std::pair<double, double>> m_frameRescale;
    // The frames the series reads of this file, in their order along the slice normal
    // (DICOMReader::OpenFiles keeps the frames of one stack and acquisition); empty: every frame.
    // They make m_frameVolumes volumes one after the other (the groups of frames that what tells
    // them apart at one position makes the series' volumes, see DICOMSplitFrames), each in order
    // along the normal.
    std::vector<int> m_framesRead;
    int m_frameVolumes = 1;
    // Frame Increment Pointer (0028,0009), each as (group << 16 | element), and Grid Frame Offset
    // Vector (3004,000C); empty without them.
    std::vector<uint32_t> m_frameIncrementPointer;
    std::vector<double> m_gridFrameOffsets;
    // The frames are placed by the Grid Frame Offset Vector (3004,000C) that the Frame Increment
    // Pointer (0028,0009) names (an RT Dose grid): m_framePositions are the Image Position moved
    // along the normal by each offset.
    bool m_framesByGridOffsets = false;
    int m_iAllocated = 0;
    int m_iStored = 0;
    int m_iPlanarConfig = 0;
    bool m_bIsBigEndian = false;
    // Encapsulated pixel data: JPEG, JPEG-LS, JPEG 2000 (m_isJ2K) or RLE Lossless.
    bool m_bIsJPEGEncoded = false;
    bool m_isJ2K = false;
    // The pixels are Float Pixel Data (7FE0,0008): 32-bit IEEE floats, a Parametric Map's.
    bool m_isFloat = false;
    std::string m_strAcquDate;
    std::string m_strAcquTime;
    std::string m_strModality;
    std::string m_strDesc;
    // Series Description (0008,103E); empty without one.
    std::string m_strSeriesDesc;
    std::string m_strFileName;
    int m_iImageIndex = 0;
    bool m_hasImageIndex = false;
    uint64_t m_iOffsetToData = 0;
    uint64_t m_iDataSize = 0;
    // The slice normal from Image Orientation (Patient); (0, 0, 1) without one.
    glm::vec3 m_fvSliceNormal = glm::vec3(0, 0, 1);
    // Series Instance UID (0020,000E), trailing blanks and NULs removed; empty without one.
    std::string m_strSeriesUID;
    // Encapsulated pixel data: the frames' offsets (the Basic Offset Table's, or where it is empty
    // the Extended Offset Table's) and the fragments, in file order.
    std::vector<uint64_t> m_frameOffsets;
    // Where the Extended Offset Table (7FE0,0001) lies in the file; length 0 without one.
    DICOMFragment m_extendedOffsetTable;
    std::vector<DICOMFragment> m_fragments;
    // The transfer syntax UID as the file names it.
    std::string m_transferSyntax;
    // Photometric Interpretation (0028,0004), trailing blanks removed; empty without one.
    std::string m_photometric;
    // Presentation LUT Shape (2050,0020), blanks removed ("INVERSE", "IDENTITY"); empty without one.
    std::string m_presentationShape;
    // The unit of the real values the Rescale Slope and Intercept give: a PET file's Units
    // (0054,1001), else the Rescale Type (0028,1054) where it names one (not "US", unspecified);
    // empty without one.
    std::string m_valueUnit;
    // The red, green and blue tables of a PALETTE COLOR image.
    DICOMPaletteTable m_palette[3];
    // Image Type (0008,0008) as the file writes it; empty without one.
    std::string m_imageType;
    // A mosaic's layout (see dicommosaic.h; slices 0 for any other file). Its slices are the
    // file's frames: m_ivSize is one tile's columns and rows and the slice count, the frames'
    // positions those of the slices, and every frame is cut from the one tiled plane stored.
    DICOMMosaic m_mosaic;
    // What a whole slide image's header says of its tiles (see dicomslideplan.h; slide false for
    // any other file). Its frames are tiles of one plane, never planes.
    DICOMSlideFacts m_slide;
};

// While one lives on a thread, the warnings about files logged there are not counted as said:
// for a look at files whose lines nobody reads (a host trying which series reads, its console
// holding the lines back), so that the reading that follows says them.
class DICOMProbe
{
public:
    DICOMProbe();
    ~DICOMProbe();
    DICOMProbe(const DICOMProbe&) = delete;
    DICOMProbe& operator=(const DICOMProbe&) = delete;
};

// Whether the file is one the DICOM parser is asked about: its content shows a DICOM file (the
// DICM prefix at byte 128, or a data set without preamble whose first element is of group
// 0008), whatever its name (scanners and PACS name files by their UIDs, "MR.1.3.12.2..."); or
// it is named .dcm or without an extension, so that the parser says why it refuses one.
bool DICOMMayBeFile(const std::string& path);

// Whether the planes of two files may stack into one volume: the same Series Instance UID (both
// absent counts as the same) and slice normals less than about half a degree apart. Several
// series may share a Series Number (localizers often do), and planes of another orientation
// stacked on a series would make a volume of nothing real. The Series Number is not compared:
// callers that group by it compare it themselves.
bool DICOMSameStack(const DICOMFileInfo& a, const DICOMFileInfo& b);

// The name of DICOMFileInfo::m_acquisitionKeys[key] ("Echo Number"), for messages.
const char* DICOMAcquisitionKeyName(int key);
// The name of the key-th of the fixed values of DICOMFileInfo::m_frameKeys ("Effective Echo
// Time"); the dimensions' values follow them (DICOMFileInfo::m_dimensions names them).
const char* DICOMFrameKeyName(int key);

// Whether the file's grey samples show the other way round from the stored values: MONOCHROME1
// (its lowest value white), or MONOCHROME2 under a Presentation LUT Shape of INVERSE. Such
// planes are stored inverted against the range of their stored bits, so that they show as the
// file means them.
bool DICOMShowsInverted(const DICOMFileInfo& info);

// Files (name, reason) grouped by their reason: each reason once, in the order of its first
// file, with its files in their order; so that a refusal or a warning of thousands of files is
// a line a reason.
std::vector<std::pair<std::string, std::vector<std::string>>>
GroupByReason(const std::vector<std::pair<std::string, std::string>>& files);

// Why the files of a series or a folder were refused, for the one line the user reads: every
// file, by name, with its reason. Used by one thread at a time.
class DICOMRefusals
{
public:
    // Records why the file is refused (a file already recorded keeps its first reason).
    void Add(const std::string& path, const std::string& reason);
    // Records every file the other refused.
    void Add(const DICOMRefusals& other);
    bool Empty() const { return m_refused.empty(); }
    // The one reason when one file was given and refused; else "none of its N file(s) holds a
    // readable image (a.dcm, c.dcm: reason; b.dcm: other reason)": every reason with its files
    // (of more than four the first three, then how many more), the reasons in the order of their
    // first file.
    std::string Text(size_t files) const;

private:
    std::vector<std::pair<std::string, std::string>> m_refused; // name, reason
};

class DICOMReader : public IReader
{
public:
    // One decoded plane, or the geometry of a series.
    struct Description
    {
        int m_dataType = ProjectIO::UINT8;
        int m_channels = 0;
        int m_width = 0;
        int m_height = 0;
        int m_depth = 0;
        int m_bitDepth = 0;
        uint16_t m_colorchannels = 0;
        // Owned by whoever receives the description; released with delete[].
        uint8_t* m_pData = nullptr;
    };

    // No files; voxel size (1, 1, 1).
    DICOMReader();
    ~DICOMReader() override;
    DICOMReader(const DICOMReader&) = delete;
    DICOMReader& operator=(const DICOMReader&) = delete;

    // Register DCMTK's JPEG decoders (baseline, extended, spectral selection, progressive,
    // lossless), JPEG-LS and RLE decoders with the library defaults; a second call does nothing
    // until CleanupDecoderCodecs removes them again.
    static void RegisterDecoderCodecs();
    static void CleanupDecoderCodecs();

    // Parses one file. True when it is a DICOM file with columns, rows and frames; the voxel
    // size of this reader takes the file's spacing.
    bool GetDICOMFileInfo(const std::string& path, DICOMFileInfo& info);
    // The same, telling why a file is refused.
    bool GetDICOMFileInfo(const std::string& path, DICOMFileInfo& info, std::string& error);

    // Builds the series of the files (a second call rebuilds it). Files that do not parse
    // or cannot be decoded are left out with a warning. Files of several stacks (see
    // DICOMSameStack) never make one volume: the stack with the most planes is kept (the first
    // given on a tie) and the others are left out with a warning naming how many. Files at one
    // position are split by what tells them apart and the group of the most planes is read (the
    // first on a tie), the others named in a warning, or every group is read as a volume of its
    // own where they are the volumes of one series (see DICOMSplitAcquisitions), or every place
    // is kept once where the groups are parts of one volume; when nothing tells them apart no file is read and
    // GetRefusal names them. Files without an Image Position among files with one are left out
    // with a warning. Frames of one enhanced file at one position are split
    // likewise: the first frame's group is read, the others named in a warning, and a file whose
    // frames nothing tells apart is left out naming them. Every file kept stays, whatever its gap to its
    // neighbours: the slice spacing is the gap most of them have (the smallest of those on a
    // tie), and a warning names the other gaps.
    void OpenFiles(const std::vector<std::string>& paths);

    // One whole plane: offset (0, 0, z), size (width, height, 1), of the volume `frame`.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    using IReader::ReadBlock;
    // (width, height, number of planes of a volume).
    glm::ivec3 GetSize() const override;
    // The volumes (time points, diffusion directions) of the series: one, the volumes files or
    // frames at shared positions make, or a mosaic series' files (see DICOMSeriesPlan::volumes).
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    // x and y from Pixel Spacing; z the slice spacing when known, else the Slice Thickness.
    // Before OpenFiles, the spacing of the file parsed last.
    glm::vec3 GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    // A whole slide image's optical paths by their description (else "Optical path ID"); other
    // series as IReader names them.
    std::vector<std::string> GetChannelNames() override;
    // A whole slide image's optical paths read, in order (at most four, each below the number of
    // paths; another list is ignored); other series keep IReader's.
    void SetIncludedChannels(const std::vector<int>& channels) override;

    // The ordered files of the series.
    std::vector<std::string> GetFiles() const;
    // Why OpenFiles found no plane to read, in words for the user: the one reason when a
    // single file was given (the transfer syntax not read, the bits allocated, no image in
    // the object), else the files' reasons; or the decoding failure of the first plane, naming
    // the file; or the files that share a position with nothing to tell them apart. Empty when
    // the series holds planes.
    std::string GetRefusal() const;
    // Every file refused with its reason, when the series holds no plane (see GetRefusal).
    const DICOMRefusals& GetRefusals() const { return m_refusals; }
    // Where the planes of the series carry different Rescale Slopes or Intercepts (PET writes
    // one per slice, a Legacy Converted Enhanced file one per frame), every plane is brought to
    // its real values (stored value x slope + intercept, as other readers apply the modality
    // lookup) and the series' real range is mapped onto the whole range of the reader's type by
    // one linear map: then true, with that map (real value = slope x value read + intercept; the
    // slope negative for MONOCHROME1, whose highest real value is stored lowest; 1 and 0 for
    // Float Pixel Data, stored as their real values).
    // False for a series of one slope and intercept, whose planes keep their stored values and
    // whose files' own Rescale Slope and Intercept (DICOMFileInfo) give their real values.
    bool GetValueMap(double& slope, double& intercept) const;
    // The unit of the series' real values where its files name one (see DICOMFileInfo::m_valueUnit:
    // a PET series' Units, "BQML"); empty otherwise.
    std::string GetValueUnit() const;

private:
    struct RawPlane;
    struct Slide;
    // A plane of the series: its file and the frame in it.
    struct Plane
    {
        size_t file = 0;
        int frame = 0;
        double slope = 1; // the plane's Rescale Slope and Intercept
        double intercept = 0;
    };

    Raster ReadImagePlane(int z);
    // Decodes a plane into its samples in the colours the reader stores (see the top).
    RawPlane ReadRaw(const DICOMFileInfo& info, int frame);
    // Decodes a plane into its stored samples (byte order made native), in their interpretation.
    RawPlane DecodeStored(const DICOMFileInfo& info, int frame);
    // Turns stored samples into the colours the reader stores: MONOCHROME1 inverted, YCbCr and
    // palette indices into RGB.
    static void ToStoredColours(RawPlane& raw, const DICOMFileInfo& info);
    // The transforms every plane goes through; m_seriesMinimum must be known.
    Description Finish(const RawPlane& raw) const;
    // A plane of 32-bit floats, stored as they are.
    static Description FinishFloat(const RawPlane& raw);
    // The minimum of the signed values of the whole series (0 when none is negative).
    void FindSeriesMinimum();
    // Where the planes' rescales differ: the series' real range and the one map onto the
    // reader's type (see GetValueMap), said in one line. False when one rescale holds.
    bool FindValueMap();
    // A plane decoded for the modality lookup: its stored samples (MONOCHROME1 not yet turned
    // round), palette and YCbCr colours as ReadRaw gives them.
    RawPlane ReadModalityValues(const DICOMFileInfo& info, int frame);
    // A decoded plane brought to its real values and through the series' one map (floats: the
    // real values themselves).
    Description FinishRescaled(const RawPlane& raw, const Plane& plane) const;
    void Cleanup();
    // Reads the whole slide image the plan places, whose files m_infos holds in the plan's order:
    // its type from a tile decoded, its voxel size, channels and background. Throws when the
    // tile cannot be decoded.
    void OpenSlide(DICOMSlidePlan plan);
    // A box of the slide: every tile it overlaps decoded and placed, places without one the
    // background. Safe from several threads at once.
    Raster ReadSlideBlock(glm::ivec3 offset, glm::ivec3 size);
    // One tile decoded into the samples the reader stores (colours, 8 or 16 bits).
    Description DecodeTile(const DICOMFileInfo& info, int frame);

    Description m_description;
    glm::vec3 m_voxelSize = glm::vec3(1);
    // Whether a file of the series gave a pixel spacing; without one, x and y take 1 mm.
    bool m_spacingSeen = false;
    float m_sliceSpacing = 0;
    std::vector<std::string> m_files;
    std::vector<DICOMFileInfo> m_infos;
    std::vector<Plane> m_planes;
    // The volumes m_planes make, one after the other (see DICOMSeriesPlan::volumes).
    int m_volumes = 1;
    bool m_seriesMinimumKnown = false;
    int m_seriesMinimum = 0;
    // The plan's rescales: whether the planes carry several, and which (see DICOMSeriesPlan).
    bool m_planRescaled = false;
    std::vector<std::pair<double, double>> m_planRescales;
    bool m_planFloats = false;
    bool m_planInverted = false;
    // The one map of a series of several rescales (see GetValueMap).
    bool m_rescaled = false;
    double m_valueSlope = 1;
    double m_valueIntercept = 0;
    // The last file DCMTK decompressed: every frame of a multi-frame file comes from it.
    std::string m_decodedPath;
    std::shared_ptr<RawPlane> m_decoded;
    std::string m_refusal;
    DICOMRefusals m_refusals;
    std::mutex m_mutex;
    mutable std::mutex m_geometryMutex;
    // The whole slide image read, set by OpenFiles (null for any other series); read-only while
    // blocks are read.
    std::shared_ptr<const Slide> m_slide;
};

// The DICOM openers the reader factory installs for READER_FORMAT_DICOM: files and folders (a
// folder gives the files in it, by name).
ReaderOpeners DICOMReaderOpeners();
