#pragma once
// JPEGReader is the volume source over a series of JPEG files, one file per z plane, in the
// order given to OpenFiles. The first file decides the geometry: width, height, UINT8, and the
// channels of its components: grey 1, RGB 3, and CMYK or YCCK (four components, as print tools
// and some scanners write, with Adobe's marker) 3, converted to RGB as PIL converts them. Each
// plane is decoded from its file on every read; nothing is cached.
//
// An empty path in the list is a plane the series' numbering leaves out: it reads zero, said by
// the folder description rather than here (imageseriesplane.h).
//
// Faults of a series are not fatal: a later file that cannot be opened or decoded leaves its
// plane zero; a decode that fails part way keeps the rows decoded before it and leaves the
// others zero; a file of another size or component count is placed by its overlap
// (imageseriesplane.h). Each is one warning naming the file and libjpeg's reason, as is the
// first warning libjpeg gives on a file it decodes past damage. A first file whose header
// gives no geometry makes the factory's opener refuse the series with the reason (a
// std::runtime_error). ReadBlock serves whole planes only; any
// other region raises an assertion and returns an invalid Raster.
//
// Thread safety: after OpenFiles has returned, ReadBlock may run on several threads at once
// (every read decodes into its own description). OpenFiles must not race with reads.

#include <memory>
#include <string>
#include <vector>

#include "foundation/voxels/imageseriesplane.h"
#include "foundation/voxels/ireader.h"
#include "foundation/voxels/readerfactory.h"

class JPEGReader : public IReader
{
public:
    // One decoded JPEG file: rows packed one after another, width x components bytes each.
    struct Description
    {
        int m_dataType = 0; // ProjectIO::DataType
        int m_channels = 0;
        uint32_t m_width = 0;
        uint32_t m_height = 0;
        int m_bitDepth = 0;
        uint16_t m_colorchannels = 0;
        std::unique_ptr<uint8_t[]> m_pData;
        // The rows went straight into the caller's raster (m_pData stays empty).
        bool m_decodedIntoRaster = false;
        // Why the file gives no plane (it cannot be opened or decoded before its geometry is
        // known, or announces more than it can hold); empty otherwise.
        std::string m_problem;
    };

    JPEGReader();
    JPEGReader(const JPEGReader&) = delete;
    JPEGReader& operator=(const JPEGReader&) = delete;
    ~JPEGReader() override;

    // Stores the list in the caller's order and reads the first file's header for the geometry.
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
    // Decodes the file, or with headerOnly reads only its geometry. With into: when the file's
    // type and size are that raster's, the rows are decoded straight into it (no second
    // buffer, no copy). What the decode finds worth telling goes through `warnings`.
    static Description ReadJPEG(const std::string& path, Raster* into, bool headerOnly,
                                ImageSeries::Warnings& warnings);
    Raster ReadImagePlane(int z) const;
    static void Read(Raster& raster, const Description& description);

    Description m_description;
    std::vector<std::string> m_files;
    std::string m_refusal;
    // What reads found wrong with the files, each said once.
    mutable ImageSeries::Warnings m_warnings;
};

// The JPEG openers the reader factory installs for READER_FORMAT_JPEG.
ReaderOpeners JPEGReaderOpeners();
