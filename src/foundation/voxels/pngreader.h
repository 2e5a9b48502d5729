#pragma once
// PNGReader is the volume source over a series of PNG files, one file per z plane, in the
// order given to OpenFiles. The first file decides the geometry: width, height, element type
// (UINT16 for 16-bit files, else UINT8) and channels (grey 1, grey+alpha 2, RGB or palette 3,
// RGBA or palette with transparency 4), except that a series of 8-bit colour whose first file
// has no alpha is RGBA when any later file has alpha (a palette transparency, or RGBA): its
// files without alpha then read as opaque (alpha 255), every file as PIL's convert("RGBA")
// reads it, and so do such files in a series whose first file has alpha. Opening reads the
// header of every file of a series whose first file is 8-bit colour without alpha. Each plane
// is decoded from its file on every read; nothing is cached.
//
// Samples: 16-bit samples are turned from the file's big-endian order into host order; grey
// below 8 bits is scaled to 0..255 (1 bit: 0/255, 2 bits: 0/85/170/255, 4 bits: x17);
// palette indices select their RGB entry (an index past the palette reads as black) and, where
// the file gives a palette transparency, their alpha (255 past its table), as PIL's
// convert("RGBA") and libpng's expansion give them; the single transparent colour of a grey
// or RGB file is not applied (PIL's reading keeps those channels as they are).
//
// An empty path in the list is a plane the series' numbering leaves out: it reads zero, said by
// the folder description rather than here (imageseriesplane.h).
//
// Faults of a series are not fatal: a later file that cannot be opened or decoded leaves its
// plane zero, with one warning naming it and libpng's reason; a file of another size or voxel
// type is placed by its overlap (imageseriesplane.h). A first file that gives no geometry
// makes the factory's opener refuse the series with the reason (a std::runtime_error).
// libpng's warnings on files it reads are not shown. Of an animated PNG only the default image
// is read (as PIL's Image.open reads it); a first file that is animated is told in a warning.
// ReadBlock serves whole planes only; any other region raises an assertion and returns an
// invalid Raster.
//
// Thread safety: after OpenFiles has returned, ReadBlock may run on several threads at once
// (every read decodes into its own description). OpenFiles must not race with reads.

#include <string>
#include <vector>

#include "foundation/voxels/imageseriesplane.h"
#include "foundation/voxels/ireader.h"
#include "foundation/voxels/readerfactory.h"

class PNGReader : public IReader
{
public:
    // One decoded PNG file. The libpng structures own the decoded rows; Release frees them.
    struct Description
    {
        int m_dataType = 0; // ProjectIO::DataType
        int m_channels = 0;
        void* m_info = nullptr; // png_infop
        void* m_png = nullptr;  // png_structp
        uint16_t m_colorchannels = 0;
        int m_width = 0;
        int m_height = 0;
        int m_bitDepth = 0;
        int m_colorType = 0;
        const uint8_t* m_palette = nullptr; // RGB triples, owned by m_info
        int m_paletteSize = 0;
        const uint8_t* m_alpha = nullptr; // the palette entries' alpha, owned by m_info
        int m_alphaSize = 0;
        // Why the file gives no plane (it cannot be opened or decoded, or announces more than
        // it can hold); empty when it was read.
        std::string m_problem;
        // The frames of an animated PNG (its acTL chunk); 0 for a still image.
        uint32_t m_animationFrames = 0;

        void Release();
    };

    PNGReader();
    PNGReader(const PNGReader&) = delete;
    PNGReader& operator=(const PNGReader&) = delete;
    ~PNGReader() override;

    // Stores the list in the caller's order and decodes the first file for the geometry.
    void OpenFiles(const std::vector<std::string>& paths);

    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    // Why the first file gives no geometry (empty when it does): the factory's opener refuses
    // the series with it.
    const std::string& GetRefusal() const;

private:
    static Description ReadPNG(const std::string& path);
    Raster ReadImagePlane(int z) const;
    // Copies the decoded rows into a raster of the file's own geometry.
    static void Read(Raster& raster, const Description& description);

    Description m_description;
    std::vector<std::string> m_files;
    std::string m_refusal;
    // What reads found wrong with the files, each said once.
    mutable ImageSeries::Warnings m_warnings;
};

// The PNG openers the reader factory installs for READER_FORMAT_PNG.
ReaderOpeners PNGReaderOpeners();
