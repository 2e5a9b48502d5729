// DICOM plane reads per transfer syntax: a series of 16 files of one 512 x 512 16-bit plane
// each (a CT slice), uncompressed, lossless JPEG, JPEG-LS and JPEG 2000, read plane by plane
// through the reader (planes per second).
//
// Anchors, on the same files in the same run: the raw read of the pixel bytes (uncompressed),
// DCMTK's load and decompression to Explicit VR Little Endian (JPEG, JPEG-LS), and OpenJPEG's
// own decode of the code stream (JPEG 2000). The files are written here with DCMTK's encoders
// and OpenJPEG's encoder.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <openjpeg.h>

#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/readerfactory.h"

namespace
{

namespace fs = std::filesystem;

// The plane is square and all buffer sizes below derive from Size: 512 * 512 samples of 2 bytes
// are 524288 bytes. Files is also the depth the opened volume must report.
constexpr int Size = 512;
constexpr int Files = 16;

// The values double as indices into SyntaxNames, the series array and the anchor labels, and as
// the benchmark arguments 0 to 3, so a new syntax has to be added in all of these places.
enum Syntax
{
    Uncompressed = 0,
    JpegLossless = 1,
    JpegLs = 2,
    Jpeg2000 = 3,
};
const char* const SyntaxNames[] = {"uncompressed", "jpeg-lossless", "jpeg-ls", "jpeg2000"};

// A CT-like plane: smooth structure with a little noise.
std::vector<uint16_t> Plane(int z)
{
    std::vector<uint16_t> plane(size_t(Size) * Size);
    // The seed depends only on z, so every run writes the same planes. It must not be zero,
    // because the xorshift steps below would then stay at zero and yield no noise.
    uint32_t state = 12345u + uint32_t(z);
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int dx = x - Size / 2, dy = y - Size / 2;
            // Inside a disc of radius 200 around the centre the value is a ramp from 1000 to 1399,
            // outside it is 0. With x = 256, y = 256, z = 0 the ramp is 2048 % 400 = 48, which
            // gives 1048.
            const int body = dx * dx + dy * dy < 200 * 200 ? 1000 + (x * 3 + y * 5 + z * 7) % 400 : 0;
            // The low four bits of the generator add 0 to 15, so the largest sample is 1414 and
            // fits 16 bits.
            plane[size_t(y) * Size + x] = uint16_t(body + (state & 15));
        }
    return plane;
}

// A J2K code stream of the plane, lossless, through OpenJPEG's encoder.
std::vector<uint8_t> EncodeJ2K(const std::vector<uint16_t>& plane, const fs::path& scratch)
{
    opj_image_cmptparm_t component{};
    component.dx = component.dy = 1;
    component.w = component.h = Size;
    component.prec = 16;
    component.sgnd = 0;
    opj_image_t* image = opj_image_create(1, &component, OPJ_CLRSPC_GRAY);
    // The extent on the reference grid is set by hand, since the component sizes alone do not
    // define it.
    image->x1 = image->y1 = Size;
    for (size_t i = 0; i < plane.size(); ++i)
        image->comps[0].data[i] = plane[i];
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    // A rate of 0 in the single quality layer asks for no size limit, which keeps the stream
    // lossless together with the default reversible transform.
    parameters.tcp_rates[0] = 0;
    parameters.cp_disto_alloc = 1;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_stream_t* stream = opj_stream_create_default_file_stream(scratch.c_str(), OPJ_FALSE);
    // The chain stops at the first step that fails, and the three objects are still released
    // before the error is thrown.
    const bool ok = opj_setup_encoder(codec, &parameters, image) && opj_start_compress(codec, image, stream) &&
                    opj_encode(codec, stream) && opj_end_compress(codec, stream);
    // Destroying the stream closes the file, so this has to come before the file is read back
    // below.
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok)
        throw std::runtime_error("OpenJPEG could not encode the plane");
    std::ifstream in(scratch, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes plane z as one DICOM file. codeStream is filled for JPEG 2000 only and stays as passed
// for the other syntaxes.
void WriteFile(const fs::path& path, Syntax syntax, int z, std::vector<uint8_t>& codeStream)
{
    const std::vector<uint16_t> plane = Plane(z);
    DcmFileFormat format;
    DcmDataset* d = format.getDataset();
    d->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    d->putAndInsertString(DCM_SOPInstanceUID, ("1.2.3.4." + std::to_string(z)).c_str());
    d->putAndInsertString(DCM_Modality, "CT");
    d->putAndInsertString(DCM_InstanceNumber, std::to_string(z + 1).c_str());
    d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    d->putAndInsertUint16(DCM_Rows, Size);
    d->putAndInsertUint16(DCM_Columns, Size);
    d->putAndInsertUint16(DCM_BitsAllocated, 16);
    d->putAndInsertUint16(DCM_BitsStored, 16);
    // The high bit is the stored bits minus one, and the zero pixel representation below means
    // unsigned samples, matching uint16_t.
    d->putAndInsertUint16(DCM_HighBit, 15);
    d->putAndInsertUint16(DCM_PixelRepresentation, 0);
    E_TransferSyntax xfer = EXS_LittleEndianExplicit;
    if (syntax == Jpeg2000)
    {
        // The scratch file is left beside the DICOM file on purpose of use: BM_RawCall rebuilds
        // the same name, path plus ".j2k", and decodes from it.
        codeStream = EncodeJ2K(plane, path.string() + ".j2k");
        auto* pixelData = new DcmPixelData(DCM_PixelData);
        auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
        // An encapsulated pixel sequence begins with the offset table item, even when it is empty;
        // the code stream must be the second item.
        sequence->insert(new DcmPixelItem(DCM_PixelItemTag)); // the empty offset table
        auto* item = new DcmPixelItem(DCM_PixelItemTag);
        item->putUint8Array(codeStream.data(), Uint32(codeStream.size()));
        sequence->insert(item);
        // The stream is stored as the original representation, already in the syntax given to
        // saveFile, so DCMTK only wraps the bytes and needs no JPEG 2000 encoder. The pixel data
        // takes over the sequence, and the dataset takes over the pixel data.
        pixelData->putOriginalRepresentation(EXS_JPEG2000LosslessOnly, nullptr, sequence);
        d->insert(pixelData);
        xfer = EXS_JPEG2000LosslessOnly;
    }
    else
    {
        // The native samples go in first, because chooseRepresentation compresses from them. The
        // length counts 16-bit values, 262144 here, not bytes.
        d->putAndInsertUint16Array(DCM_PixelData, plane.data(), plane.size());
        if (syntax == JpegLossless)
        {
            DJ_RPLossless parameters;
            xfer = EXS_JPEGProcess14SV1;
            d->chooseRepresentation(xfer, &parameters);
        }
        else if (syntax == JpegLs)
        {
            xfer = EXS_JPEGLSLossless;
            d->chooseRepresentation(xfer, nullptr);
        }
    }
    if (format.saveFile(path.c_str(), xfer).bad())
        throw std::runtime_error("DCMTK could not write " + path.string());
}

struct Series
{
    std::vector<std::string> files;
    // Parallel to files: entry z belongs to file z, and is empty unless the syntax is JPEG 2000.
    std::vector<std::vector<uint8_t>> codeStreams;
};

// The first call writes all four series, 64 files, whichever syntax is asked for; later calls
// return the stored lists. Callers do this ahead of their timed loops.
const Series& GetSeries(Syntax syntax)
{
    static fs::path root;
    static Series series[4];
    if (root.empty())
    {
        // The process id keeps runs going on at the same time in separate folders. A set root also
        // marks the series as built.
        root = fs::temp_directory_path() / ("lumivox-dicom-bench-" + std::to_string(getpid()));
        fs::create_directories(root);
        // The encoders must be registered before WriteFile runs, since chooseRepresentation looks
        // up its codec among the registered ones.
        DJEncoderRegistration::registerCodecs();
        DJLSEncoderRegistration::registerCodecs();
        DICOMReader::RegisterDecoderCodecs();
        for (int s = 0; s < 4; ++s)
            for (int z = 0; z < Files; ++z)
            {
                const fs::path path = root / (std::string(SyntaxNames[s]) + std::to_string(z) + ".dcm");
                // The empty entry is added first so that WriteFile can fill it in place; the
                // vector does not grow during the call, so the reference holds.
                series[s].codeStreams.emplace_back();
                WriteFile(path, Syntax(s), z, series[s].codeStreams.back());
                series[s].files.push_back(path.string());
            }
        // Registered after root was constructed, so at exit the handler runs before root is
        // destroyed and can still use the path.
        std::atexit([] { fs::remove_all(root); });
    }
    return series[syntax];
}

void BM_ReaderPlanes(benchmark::State& state)
{
    const Syntax syntax = Syntax(state.range(0));
    const Series& series = GetSeries(syntax);
    DataProvider provider = OpenDICOMs(series.files);
    // Opening is outside the timing. The size check stops the run if the 16 files did not form one
    // 512 x 512 x 16 volume.
    if (provider.GetSize() != glm::ivec3(Size, Size, Files))
    {
        state.SkipWithError("the series did not open");
        return;
    }
    for (auto _ : state)
        for (int z = 0; z < Files; ++z)
        {
            Raster plane = provider.ReadBlock({0, 0, z}, {Size, Size, 1}, 0);
            benchmark::DoNotOptimize(plane.GetData());
        }
    state.SetItemsProcessed(state.iterations() * Files);
    // One iteration reads 16 * 512 * 512 * 2 = 8388608 bytes.
    state.SetBytesProcessed(state.iterations() * Files * Size * Size * 2);
    state.SetLabel(std::string(SyntaxNames[syntax]) + ", through the reader");
}

// The anchor of each syntax: what the reader's read is made of, called directly.
void BM_RawCall(benchmark::State& state)
{
    const Syntax syntax = Syntax(state.range(0));
    const Series& series = GetSeries(syntax);
    std::vector<uint8_t> buffer(size_t(Size) * Size * 2);
    for (auto _ : state)
        for (int z = 0; z < Files; ++z)
        {
            const std::string& path = series.files[size_t(z)];
            if (syntax == Uncompressed)
            {
                // The pixel data end the file.
                std::FILE* file = std::fopen(path.c_str(), "rb");
                // The size is cast to long before the minus, as negating the unsigned value would
                // wrap. The offset is -524288 from the end, so no header is parsed.
                std::fseek(file, -long(buffer.size()), SEEK_END);
                benchmark::DoNotOptimize(std::fread(buffer.data(), 1, buffer.size(), file));
                std::fclose(file);
            }
            else if (syntax == Jpeg2000)
            {
                const std::vector<uint8_t>& bytes = series.codeStreams[size_t(z)];
                const std::string scratch = path + ".j2k";
                opj_dparameters_t parameters;
                opj_set_default_decoder_parameters(&parameters);
                opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
                opj_stream_t* stream = opj_stream_create_default_file_stream(scratch.c_str(), OPJ_TRUE);
                // opj_read_header allocates the image; if it fails the pointer stays null, which
                // opj_image_destroy accepts.
                opj_image_t* image = nullptr;
                // The decoder has to be set up before the header is read, and the header before
                // the decode.
                opj_setup_decoder(codec, &parameters);
                const bool ok = opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
                                opj_end_decompress(codec, stream);
                benchmark::DoNotOptimize(ok);
                benchmark::DoNotOptimize(bytes.data());
                opj_image_destroy(image);
                opj_stream_destroy(stream);
                opj_destroy_codec(codec);
            }
            else
            {
                // A fresh object for each file makes DCMTK load and decompress every time; a kept
                // one would hold the uncompressed representation already.
                DcmFileFormat format;
                format.loadFile(path.c_str());
                format.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
                // Points into the dataset's own memory, so it is valid only while format lives.
                const Uint16* pixels = nullptr;
                format.getDataset()->findAndGetUint16Array(DCM_PixelData, pixels);
                benchmark::DoNotOptimize(pixels);
            }
        }
    state.SetItemsProcessed(state.iterations() * Files);
    state.SetBytesProcessed(state.iterations() * Files * Size * Size * 2);
    // Indexed by Syntax. Both JPEG entries are the same text because they share the last branch
    // above.
    static const char* const anchors[] = {"raw read of the pixel bytes", "DCMTK load + chooseRepresentation",
                                          "DCMTK load + chooseRepresentation", "opj_decode of the code stream"};
    state.SetLabel(std::string(SyntaxNames[syntax]) + ", " + anchors[syntax]);
}

} // namespace

// DenseRange includes both ends, so each benchmark runs once per Syntax value.
BENCHMARK(BM_ReaderPlanes)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCall)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
