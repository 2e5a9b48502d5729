#pragma once
// J2KHelper decodes one JPEG 2000 code stream held in memory with OpenJPEG: the pixel data of
// a DICOM file with a JPEG 2000 transfer syntax. That is a raw J2K stream; one wrapped in the
// JP2 file format (as some writers store it), told by the JP2 signature box it starts with, is
// decoded as such.
//
// Decode gives an interleaved 8- or 16-bit buffer described by a DICOMReader::Description:
// 16-bit precision as UINT16; 9 to 15 bits scaled to UINT8 (12 bits by about 255/4095, so
// 4095 gives 255; values above the precision's range saturate at 255); 8 bits and fewer as
// UINT8 unchanged. Precisions above 16 bits are refused. A signed image is raised by its own
// minimum so that the minimum becomes 0. At most four components are reported; the pixel
// stride still holds every component, of which the first four are filled.
//
// DecodeSamples gives the samples as they are coded (no scaling, no shift), for callers that
// transform a whole series alike (the DICOM reader).
//
// Errors: every failure throws std::logic_error with its message; OpenJPEG's own error texts
// are logged and then thrown once the library call has returned (never through it). The
// codec, the stream and the decoded image are released on every path.
//
// Thread safety: the functions share no state; any thread may decode at any time.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/voxels/dicomreader.h"

struct opj_image;

class J2KHelper
{
public:
    // The samples of a decoded image as coded: interleaved, `bytesPerSample` 1 (precision up
    // to 8) or 2 (9 to 16), two's complement when signed, host byte order.
    struct Samples
    {
        int width = 0;
        int height = 0;
        int components = 0;
        int precision = 0;
        bool isSigned = false;
        int bytesPerSample = 0;
        std::vector<uint8_t> bytes;
    };

    // Decodes the whole image. Throws std::logic_error on failure.
    static DICOMReader::Description Decode(const uint8_t* data, size_t length);
    // Decodes the whole image into its coded samples. Throws std::logic_error on failure
    // (also for a precision above 16 bits or components that differ in size or precision).
    static Samples DecodeSamples(const uint8_t* data, size_t length);
    // The conversion step of Decode. No image or no component: an empty description.
    static DICOMReader::Description ToDescription(const opj_image* image);
};
