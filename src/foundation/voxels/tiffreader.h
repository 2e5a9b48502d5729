#pragma once
// TIFFReader is the volume source over TIFF image stacks. It serves four arrangements:
//   - one multi-page file, a z-stack (OpenFile);
//   - an ImageJ hyperstack whose description says images = channels x slices x frames (a
//     missing key counts 1): its pages are read by those axes in ImageJ's order (channels
//     fastest, then slices, then frames), channels as the channels of each plane and frames as
//     time points; an OME-TIFF file is read by the axes of one of its images (SizeZ, SizeC,
//     SizeT in its DimensionOrder, the first unless SelectOmeImage picks another), each plane
//     from the page its TiffData maps to it, in any page order and in any file of the image's
//     set (as tifffile maps them); a file that holds only pixels of a set (BinaryOnly) reads
//     the set's OME XML from the file it names; a plane no page is mapped to, or mapped to a
//     file that is not there, refuses the file naming it; pages beyond the axes of a file of
//     one image are left out with a warning; an ImageJ stack of fewer directories than its
//     images (as ImageJ writes stacks past 4 GiB) is read from the run of images that follows
//     its first page's data, as tifffile reads it, or refused naming the bytes the file lacks;
//     ScanImage, Zeiss LSM and MetaMorph STK files are read by the axes their metadata gives
//     (tifflayouts.h), or refused naming why their pages cannot be placed;
//   - a list of single-page files forming one z-stack (OpenFiles, flag false);
//   - a list of stack files forming the time points of a series (OpenFiles, flag true, or
//     any list whose first file has several pages).
// Every file of a list must have the first file's header (size, samples, bits, pages, axes): a
// read of another is refused naming the file and how it differs. An empty path in a list
// stands for a plane (or time point) the series' numbering leaves out and reads as zeros
// (imageseriesplane.h); the first path is a file.
// Pages of reduced resolution (NewSubfileType bit 0: a pyramid's levels, as libvips writes
// them, or a thumbnail) and transparency masks (bit 2) are not planes: the planes are the other
// pages, counted in file order (tifffile's first level), and the axes above count them. The
// pages left out are said in one log line.
// It reads whole planes only (HasSupportOfArbitraryReads is false), pages in strips or in
// tiles, with the samples of a pixel together or each in a plane of its own (of 8 bits or
// more), with 1, 8, 16 or 32 bits per sample. The sample format decides the element type:
// unsigned 8/16/32 bits give UINT8/UINT16/UINT32, IEEE 16/32 bits HALF_FLOAT/FLOAT; signed
// integers are read into the unsigned type of their width raised by the minimum of the whole
// volume (every page of every file), so that they keep their order and no value is lost
// (signedsamples.h): the first plane read makes one pass over the volume's pages to find that
// minimum and says the offset once in the log; 1-bit pages are reported as UINT8 with a set
// bit read as 255. The alpha samples that end a pixel are left out unless a channel selection
// asks for them; extra samples of no stated meaning are channels. CMYK pages of 8 bits are
// read as the RGB they show (cmykpixels.h), JPEG pages of YCbCr as the RGB libtiff decodes.
// Each page is read by its own colour model (a CMYK page beside RGB pages with alpha, as PIL
// reads every page by its own); a page whose model gives other channels than the first
// page's is refused naming it.
// Otherwise the photometric interpretation and orientation are only compared between files:
// values are never inverted (MINISWHITE is read as stored, as tifffile reads it), rows never
// flipped. Voxel sizes are read from ImageJ and OME descriptions (GetPhysicalVoxelSize).
//
// Untrusted files: every page is checked against the bytes actually in the file before its
// plane is allocated (a run of images must end within the file, its planes read in bands of
// about a mebibyte; an uncompressed page must be fully present; a compressed one may not
// promise more than 65536 times its compressed bytes; a tile that reaches past its page, which
// is decoded whole, may not be larger than 64 MiB), and every later page must have the first
// page's geometry and sample layout.
//
// Warnings: what the first file's header shows worth telling (a palette read as indices, pages
// beyond the description's axes) is said once, by OpenFile or OpenFiles; the reads that open
// files again say nothing of it. libtiff's own warnings are not shown.
//
// Errors: OpenFile and OpenFiles throw TIFFException<N> (kind 0: cannot open, 4: unsupported
// or malformed file). ReadBlock never throws: any failure raises an assertion naming the
// cause and returns an invalid Raster; GetReadFailure keeps the first such cause.
//
// Thread safety: ReadBlock may be called from several threads at once. Each read takes an
// open libtiff handle out of a per-file pool (or opens one) and has it to itself until it is
// returned; the pool, the file list and the header are guarded by one mutex that is never
// held while a file is opened or decoded. OpenFile, OpenFiles and SetIncludedChannels
// reconfigure the reader; a read that has begun finishes on the files and channels it began
// with, and the signed minimum it finds is kept for those files only: a reader re-opened
// while a read finds the minimum of the files it replaces raises the new files by their own.

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/voxels/ireader.h"
#include "foundation/voxels/readerfactory.h"

class TIFFReader : public IReader
{
public:
    // The kinds of TIFFException.
    enum ErrorKind
    {
        TIFF_ERROR_OPEN = 0,        // the file cannot be opened
        TIFF_ERROR_INTERNAL = 1,    // a page cannot be selected or decoded
        TIFF_ERROR_MISSING_TAG = 2, // a required tag is absent
        TIFF_ERROR_COMPRESSION = 3, // the compression is not supported
        TIFF_ERROR_FORMAT = 4,      // an unsupported or malformed layout
    };

    // The reader's exceptions, one class per ErrorKind. `what` and GetMessage both give
    // the message.
    template <int N> class TIFFException : public std::exception
    {
    public:
        ~TIFFException() override = default;
        const char* what() const noexcept override { return m_message.c_str(); }
        // Stores the message, then throws a copy of this exception.
        [[noreturn]] virtual void Throw(const std::string& message)
        {
            m_message = message;
            throw *this;
        }
        // Stores "TIFFReader error", then throws a copy.
        [[noreturn]] virtual void Throw()
        {
            m_message = "TIFFReader error";
            throw *this;
        }
        virtual const std::string& GetMessage() const { return m_message; }

    private:
        std::string m_message;
    };

    // The header facts of one file, from its first page.
    struct TIFFDescriptor
    {
        ProjectIO::DataType dataType = ProjectIO::UINT8;
        // The reader's channel count: the ImageJ channel count of a hyperstack, else
        // `samples`; follows the included-channel selection.
        int32_t channels = 0;
        // The channel count as the file has it; the stride of channel pages in a hyperstack.
        int32_t pageChannels = 0;
        bool isHyperstack = false;
        bool minIsWhite = false;
        // The pixels are CMYK inks of 8 bits (photometric separated), read as the RGB they
        // show: three channels.
        bool cmyk = false;
        // SamplesPerPixel minus the alpha samples that end a pixel (at least 1).
        uint16_t samples = 0;
        // Bits per sample as read: 8, 16 or 32 (a 1-bit page says 8).
        uint16_t bitsPerSample = 0;
        // The Orientation tag, 4 when absent.
        uint16_t orientation = 0;
        int32_t width = 0;
        int32_t height = 0;
        // Number of pages; for a hyperstack, the number of slices.
        int32_t pageCount = 0;
        // Bits per sample as stored (1, 8, 16 or 32), the SampleFormat tag (1 unsigned,
        // 2 signed, 3 IEEE float, 4 unspecified) and SamplesPerPixel, extra samples included.
        uint16_t storedBits = 0;
        uint16_t sampleFormat = 1;
        uint16_t samplesPerPixel = 0;
        // The time points one file holds (ImageJ frames, OME-TIFF SizeT), and where a plane
        // lies: plane z of channel c at time point t is page z * zStride + c * cStride +
        // t * tStride (channel pages only in a hyperstack).
        int32_t frames = 1;
        int32_t zStride = 1;
        int32_t cStride = 1;
        int32_t tStride = 0;
        // The voxel size in micrometres an ImageJ or OME description gives (see
        // GetPhysicalVoxelSize); (0, 0, 0) when it gives none.
        glm::vec3 voxelSize = glm::vec3(0.0f);
        // The OME channel names (one a channel page, or one a sample of a single channel
        // page); empty where the file names none.
        std::vector<std::string> channelNames;
        // Where an OME image's planes lie, when its TiffData map them otherwise than page by
        // page of this file in the dimension order: the page of the strides' plane number k is
        // directory planes[k].page of files[planes[k].file] (file 0 is the file opened).
        struct OmePlane
        {
            uint32_t file = 0;
            uint32_t page = 0;
            bool operator==(const OmePlane& other) const { return file == other.file && page == other.page; }
        };
        struct OmePlanes
        {
            std::vector<std::string> files;
            std::vector<OmePlane> planes;
            // A digest of files and planes, so that descriptors compare in constant time on
            // every read.
            uint64_t digest = 0;
        };
        std::shared_ptr<const OmePlanes> omePlanes;
        // Where the planes lie when they follow one another after the first page's data rather
        // than each on a page (ImageJ's stacks of one directory, an STK file's planes): plane k
        // of the strides is the bytes at runOffset + k * runStride; runStride is 0 otherwise.
        uint64_t runOffset = 0;
        uint64_t runStride = 0;

        // Field by field (the OME planes by their digest and counts), except `channels`, `pageChannels`,
        // `voxelSize` and `channelNames`.
        bool operator==(const TIFFDescriptor& other) const;
    };

    // No files; an empty pool and channel selection.
    TIFFReader();
    // Closes every idle handle.
    ~TIFFReader() override;
    TIFFReader(const TIFFReader&) = delete;
    TIFFReader& operator=(const TIFFReader&) = delete;

    // Opens one TIFF or ImageJ stack: its pages are the z-planes (or, for a hyperstack, its
    // slices), one frame. Throws TIFFException<0> or <4>; the reader is unchanged then.
    void OpenFile(const std::string& path);
    // Opens a series. Only the first file is read here; the others are checked as they are
    // read. The files are time points when the flag is set, when the first file has more
    // than one page, or when the list holds one file; otherwise each file is one z-plane.
    // Throws TIFFException<0> (also for an empty list) or <4>.
    void OpenFiles(const std::vector<std::string>& paths, bool filesAreTimePoints);

    // Reads one whole plane: offset (0, 0, z), size (width, height, 1). Anything else, a
    // plane or frame outside the volume, a file that differs from the first one, or a file
    // that cannot be read raises an assertion and gives an invalid Raster.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    using IReader::ReadBlock;
    // (width, height, depth): depth is the page count (the slices of a file read by its axes)
    // for time points, else the file count.
    glm::ivec3 GetSize() const override;
    // The file count times the time points of each file for time points, else 1.
    int GetFrameCount() const override;
    // The first file's voxel size in micrometres (see GetPhysicalVoxelSize), else (1, 1, 1).
    glm::vec3 GetVoxelDimensions() override;
    using IReader::GetVoxelDimensions;
    // The voxel size of the first file and its unit ("\xB5m", Latin-1, as projects store it):
    // of an ImageJ description, one over XResolution and YResolution and its "spacing=" (1 unit
    // when absent), in the units of "unit=", "yunit=" and "zunit=" (the last two "unit=" where
    // absent), as ImageJ reads them; of an OME description, its
    // PhysicalSizeX, Y and Z in their units (lengthunits.h). An axis without a size (absent, 0,
    // negative, NaN, infinite, beyond a float, or in a unit that is no length) takes another's,
    // said in one warning: x and y each the other's, z one unit of an ImageJ description or 1
    // micrometre. (0, 0, 0) and an empty unit when the file gives neither x nor y: the resolution
    // tags of other files are not read (they give no spacing between pages, and writers fill
    // them with a screen's pixels an inch).
    glm::vec3 GetPhysicalVoxelSize(std::string& unit) const;
    ProjectIO::DataType GetDataType() const override;
    // The current channel count, at most 4.
    ProjectIO::Channels GetChannelsCount() const override;
    // The names of the current channels: of current channel k, the OME name of the file's
    // channel it reads (the k-th selected) where the file names it, else "Channel <k + 1>".
    std::vector<std::string> GetChannelNames() override;
    // Selects the channels that reads return, in list order: hyperstack channels, or samples
    // of each pixel (an extra sample such as alpha may be named). An empty list selects all
    // channels. A list of more than four entries or with an entry outside the file's
    // channels raises an assertion and leaves the selection unchanged.
    void SetIncludedChannels(const std::vector<int>& channels) override;

    // How the header of the file at `path` differs from `other` (the header of another file,
    // which messages call `otherName`) so that a series could not hold both, in words ("it has
    // 3 pages, first.tif 1"); the reason when the file does not open as TIFF; empty when the two
    // have one header. Says nothing in the log.
    static std::string HeaderDifference(const std::string& path, const TIFFDescriptor& other,
                                        const std::string& otherName);

    // Whether the file's first page declares a whole image of its own (OME XML with an image's
    // pixels, a file of an OME-TIFF set that holds only pixels, or the metadata of a ScanImage,
    // Zeiss LSM or MetaMorph STK acquisition), so that the file is never one plane of a series of
    // files. False for a file that does not open as TIFF.
    static bool DescribesOwnImage(const std::string& path);

    // An image of an OME-TIFF file (or of its set), as its OME XML describes it.
    struct OmeImage
    {
        std::string name;
        int64_t sizeX = 0;
        int64_t sizeY = 0;
        int64_t sizeZ = 1;
        int64_t sizeC = 1;
        int64_t sizeT = 1;
    };
    // The images the OME XML of the file (or of its set) describes, in order; empty for a file
    // without OME XML. Throws TIFFException<0> or <4> (a file of a set whose OME XML is not
    // there).
    static std::vector<OmeImage> ListOmeImages(const std::string& path);
    // The first file that holds pixels of the set a companion file (OME XML beside the TIFF
    // files of its set, ".companion.ome") describes, by the names its TiffData give: the file
    // that stands for the set. Throws TIFFException<0> when the companion file does not parse
    // as OME XML or names no such file in its folder.
    static std::string OmeCompanionMember(const std::string& path);
    // The OME image that OpenFile reads (0, the first, until another is selected); takes effect
    // at the next OpenFile.
    void SelectOmeImage(int image);

    // Why the first read that failed gave no plane (the page, and how it differs or why it
    // does not decode), for a caller that tells one failure in words of its own; empty while
    // no read has failed.
    std::string GetReadFailure() const;

    // The header of the first file (a copy).
    TIFFDescriptor GetDescriptor() const;
    // The number of files that have idle handles in the pool.
    size_t GetPooledFileCount() const;

    // Releases one open libtiff handle (defined with the handle).
    struct Handle;
    struct HandleDeleter
    {
        void operator()(Handle* handle) const;
    };
    using HandlePtr = std::unique_ptr<Handle, HandleDeleter>;
    // A pooled handle: the file's descriptor and its open handle.
    using PooledHandle = std::pair<TIFFDescriptor, HandlePtr>;

private:
    // What one plane read needs, copied under the mutex.
    struct Configuration
    {
        std::vector<std::string> files;
        bool filesAreTimePoints = false;
        TIFFDescriptor tiff;
        std::vector<int> included;
        // The reader's generation when the copy was taken (see m_generation).
        uint64_t generation = 0;
        // What signed samples are raised by (see SignedMinimum); 0 for other samples.
        int64_t signedMinimum = 0;
    };

    Configuration GetConfiguration() const;
    // The handle of a path, from the pool or newly opened with its header read. A file of an
    // OME image's set other than the one opened is read for its pages only (pagesOnly): its
    // own description is not looked at, and its pages are checked against the first file's.
    PooledHandle ReadTIFF(const std::string& path, bool pagesOnly = false);
    void ReturnHandle(PooledHandle pair, const std::string& path, bool pagesOnly = false);
    // The handle of the file that holds plane number `index` (the strides' page number) of
    // `path`, its page selected. Throws kind 4 naming the file and how its header differs when
    // it does not match the configuration's (the series' first file). Returned with
    // ReturnHandle(pair, file, pagesOnly).
    struct PlanePage;
    PlanePage OpenPlanePage(const Configuration& configuration, const std::string& path, int64_t index);
    // The minimum of the signed samples of every page the configuration reads (0 when none
    // is negative), found by one pass on the first call for the configuration's generation
    // and logged.
    int64_t SignedMinimum(const Configuration& configuration);
    Raster ReadImagePlane(int z, int frame, const Configuration& configuration);
    // The plane of a file a series' numbering leaves out (an empty path): zeros, of the
    // configuration's geometry and `channels` channels.
    static Raster MissingPlane(const Configuration& configuration, size_t channels);
    // Decodes plane `plane` (the strides' number), whose page is selected, into a new raster of
    // the type, sample `selection[k]` of each pixel going to channel k.
    Raster Read(Handle& handle, const Configuration& configuration, int64_t plane, const std::vector<int>& selection,
                Raster::DataType type);

    std::vector<std::string> m_files;
    bool m_filesAreTimePoints = false;
    TIFFDescriptor m_tiff;
    // Raised by every OpenFile and OpenFiles: the files a configuration copied with it reads.
    // Selecting channels keeps it, as the minimum is found over every channel.
    uint64_t m_generation = 0;
    mutable std::mutex m_mutex;
    int m_omeImage = 0;
    std::map<std::string, std::vector<PooledHandle>> m_handles;
    // Held through the pass that finds the signed minimum, so that concurrent first reads
    // wait for it instead of passing again; never taken while m_mutex is held.
    std::mutex m_minimumMutex;
    // The generation the minimum was found for (0: none yet); a pass over files the reader
    // no longer reads never replaces the minimum of newer ones.
    uint64_t m_minimumGeneration = 0;
    int64_t m_signedMinimum = 0;
    std::string m_readFailure;
};

// The TIFF openers the reader factory installs for READER_FORMAT_TIFF.
ReaderOpeners TIFFReaderOpeners();
