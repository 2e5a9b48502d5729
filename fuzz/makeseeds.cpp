// Writes the seed corpus of the binary fuzz targets with the engine's own writers:
//     fuzz_makeseeds <fuzz/corpus>
// Each seed is small (a few KB at most) and well-formed, so the fuzzers start from inputs
// the readers accept. The text formats' seeds (SWC, HOC, CSV, OBJ, PDB, mmCIF) are written
// by hand beside them. Images come from libtiff and libpng, the DICOM files from the
// parser tests' element writer, the LIF and CZI containers from the vendor reader tests'
// writers, the Imaris files from the HDF5 library, the blocks files, mask octrees and
// MouseLight tiles from the project writer and Raster::Export, the FBX and glTF models from
// the mesh tests' generator.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <hdf5.h>
#include <json/writer.h>
#include <png.h>
#include <tiffio.h>

#include "configsettings/configmanager.h"
#include "datalibraries/cardrecord.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/meshset/stepanswer.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/raster.h"
#include "keyframes/cameratrack.h"
#include "keyframes/worldstatetrack.h"
#include "fuzzstore.h"
#include "fuzzsupport.h"
#include "ipc/ipccommand.h"
#include "multiplayer/bdelta.h"
#include "narration/narrationfile.h"
#include "network/datagram.h"
#include "presentations/presentationfile.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbfilesystem/zipwriter.h"
#include "sbframework/sbserialise.h"
#include "../tests/foundation/voxels/dicomtesthelpers.h"
#include "../tests/foundation/voxels/vendorfiles.h"
#include "../tests/libs/libdvid-cpp/dvidtestserver.h"
#include "worldsections.h"

namespace
{

// The corpus folder, shared by the seed writers below. main sets it from its argument before it
// calls the first of them, and Write resolves each target's folder against it; until then it is an
// empty path, and seeds would land relative to the current directory.
std::filesystem::path g_root;

// Stores one seed as <corpus>/<target>/<name>. The target folder is created on demand, so the tool
// can start from an empty corpus, and a seed of the same name from an earlier run is replaced.
void Write(const std::string& target, const std::string& name, const std::string& bytes)
{
    const auto folder = g_root / target;
    std::filesystem::create_directories(folder);
    // Binary mode keeps the bytes as they are. The stream is a temporary, so the file is flushed
    // and closed at the end of this statement.
    std::ofstream(folder / name, std::ios::binary) << bytes;
    std::printf("%s/%s: %zu bytes\n", target.c_str(), name.c_str(), bytes.size());
}

// Returns a whole file as bytes. A file that cannot be opened gives an empty string and no error,
// so a caller that needs the file must make sure beforehand that it was written.
std::string ReadBack(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A one-slice RGB raster in the engine's own serialised form, not a PNG or JPEG. The narration and
// presentation seeds embed it as preview and thumbnail.
std::string Picture(int width, int height)
{
    SB::FileHandle file = NewMemoryFileHandle();
    SB::Serialise(file, Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1)));
    return file.ReadWholeFile();
}

// Serialises the arguments one after another into a single memory file and returns its content.
// The C++ type of each argument decides how it is written, which is why callers spell out
// uint32_t(201) or uint64_t(3): a plain literal would be serialised as an int.
template <typename... T> std::string Bytes(const T&... values)
{
    // The fold over the comma operator below runs strictly left to right, so the fields land in
    // the order of the arguments.
    SB::FileHandle file = StateSync::WorldState::NewMemoryFile();
    (SB::Serialise(file, values), ...);
    return file.ReadWholeFile();
}

// Text that compresses partly: each seventh byte is random, the others form runs of 13 equal
// letters cycling through a to e. At i = 15, for example, 15 / 13 = 1 gives 'b', while i = 14 is a
// multiple of 7 and takes a random byte. The same size and seed give the same text again.
std::string Pattern(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string text;
    for (size_t i = 0; i < size; ++i)
        text += char(i % 7 == 0 ? random() : 'a' + (i / 13) % 5);
    return text;
}

// A recorded stream: records of a time (f64 seconds), a size and that many item bytes.
std::string Recording(const std::vector<double>& times)
{
    SB::FileHandle file = NewMemoryFileHandle();
    for (double time : times)
    {
        // The item is built before anything is written, because its size has to stand in front of
        // it in the record. It is an item id followed by an identity matrix, the same shape as the
        // first item of ItemStream.
        const std::string item = Bytes(uint32_t(201), glm::mat4(1.0f));
        SB::Serialise(file, time);
        // The cast fixes the width of the size field; size_t would depend on the platform.
        SB::Serialise(file, uint32_t(item.size()));
        file.Write(item.data(), item.size());
    }
    return file.ReadWholeFile();
}

// Writes a filled narration, the recorded stream it contains on its own, and a narration left at
// its defaults, which covers empty lists and empty embedded files.
void Narrations()
{
    NarrationFile record;
    record.header.minBuildNumber = 9;
    record.projectNames = {"Brain", "Heart"};
    record.supplementaryFilePaths = {"a.png"};
    record.narration.narrationDurationSeconds = 30;
    // The three times ascend and stay inside the 30 seconds stated as the narration's duration.
    const std::string stream = Recording({0.0, 1.5, 29.0});
    record.narration.recording.Write(stream.data(), stream.size());
    const std::string preview = Picture(3, 2);
    record.preview.Write(preview.data(), preview.size());
    Write("narration", "two-projects.lvn", NarrationFileBytes(record));
    // The bytes embedded in the file above, stored bare for reading a recording without its
    // container.
    Write("narration", "stream.bin", stream);
    NarrationFile empty;
    Write("narration", "empty.lvn", NarrationFileBytes(empty));
}

// Writes the same presentation once per format version, so the two seeds start from equal content
// and differ in what the version makes of it.
void Presentations()
{
    for (uint16_t version : {uint16_t(1), uint16_t(2)})
    {
        PresentationFile record;
        record.header.formatVersion = version;
        record.header.title = "Talk";
        record.tags = {"t"};
        const std::string preview = Picture(2, 2);
        record.preview.Write(preview.data(), preview.size());
        record.projects.push_back({"Brain", "hash", "url"});
        PresentationFile::SupplementaryFile supplementary;
        supplementary.name = "s.png";
        // The length is passed explicitly, so the three letters go in without the literal's
        // terminating zero.
        supplementary.file.Write("png", 3);
        record.files.push_back(supplementary);
        // Two slides, n0 and n1, so the reader has to step from one narration record to the next.
        // Their recording is just the six letters of "record", not a real item stream.
        for (int i = 0; i < 2; ++i)
        {
            PresentationFile::Narration slide;
            slide.narrationName = "n" + std::to_string(i);
            slide.narrationRecording.Write("record", 6);
            const std::string thumbnail = Picture(1, 1);
            slide.narrationThumbnail.Write(thumbnail.data(), thumbnail.size());
            record.narrations.push_back(slide);
        }
        Write("presentation", "version" + std::to_string(version) + ".lvp", record.ToBytes());
    }
}

// Builds one card in two stages. The plain form is serialised first; then the pose flag, the
// second project and the scene scale are set on the same object and it is serialised again. Fields
// set in the first stage therefore appear in both binary seeds, and a new field belongs before or
// after the first write depending on which seeds should carry it.
void Cards()
{
    CardRecord card;
    card.m_title = "Cortex";
    card.m_description = "layer 5";
    card.m_projectName = "Brain";
    card.m_projectName_2 = "\n";
    card.m_shaderSettings = "{\"opacity\":0.5}";
    card.m_imageDataThumbnail = "iVBORw0KGgo=";
    card.m_currentFrame = 3;
    SB::FileHandle plain(new MemoryFileAppenable(), "card");
    SB::Serialise(plain, card);
    Write("card", "plain.card", plain.ReadWholeFile());
    card.m_hasPose = true;
    card.m_has_2 = true;
    card.m_projectName_2 = "Heart";
    card.m_scene_scale = glm::vec3(2.0f);
    SB::FileHandle posed(new MemoryFileAppenable(), "card");
    SB::Serialise(posed, card);
    Write("card", "second-project.card", posed.ReadWholeFile());
    // Taken after the second stage, so the JSON describes the card with its pose and second
    // project.
    Write("cardjson", "posed.json", Json::StyledWriter().write(card.ToJson()));
    // A pose on its own rather than a whole card: three numbers of position, four of rotation and
    // three of scale. FuzzCardJson hands its input to the pose readers both as raw text and as
    // parsed JSON, and this seed suits both.
    Write("cardjson", "pose-text.json", "{\"position\":[1,2,3],\"rotation\":[0,0,0,1],\"scale\":[2,2,2]}");
}

// Builds one archive that combines the storage methods with plain and hidden entries, plus
// directories and an empty file. Each entry gets its own pattern seed, so the contents differ and
// a mix-up between entries would show.
void Archives()
{
    const auto over = [](const std::string& bytes)
    { return SB::FileHandle(new MemoryFileCopy(bytes.data(), bytes.size()), "entry"); };
    SB::FileHandle archive(new MemoryFileAppenable(), "fuzz.zip");
    {
        // The writer has a scope of its own, so it is finished and destroyed before the archive's
        // bytes are read back below.
        ZipWriter writer(archive, "fuzz key");
        writer.AddDirectory("folder");
        // The number after the content is the compression method: 0 stores and 8 deflates, as in
        // the ZIP format, and 30 is used for the LZ4 entries.
        writer.AddFile("folder/stored.txt", over(Pattern(300, 1)), 0);
        writer.AddFile("folder/deflated.txt", over(Pattern(900, 2)), 8);
        writer.AddFile("lz4.bin", over(Pattern(700, 3)), 30);
        writer.AddDirectory("hidden", true);
        // The trailing true marks an entry as hidden, like the directory it lies in. Both
        // compressing methods appear once more in this form, so hiding is combined with deflate
        // and with LZ4.
        writer.AddFile("hidden/scrambled.bin", over(Pattern(400, 4)), 8, true);
        writer.AddFile("hidden/scrambled-lz4.bin", over(Pattern(200, 5)), 30, true);
        // A zero-length entry: the reader meets a header with no data behind it.
        writer.AddFile("empty", over(""), 0);
        writer.Finish();
    }
    Write("zip", "every-method.zip", archive.ReadWholeFile());
}

// Concatenates state items, each a 32-bit id followed directly by its fields. No item states its
// total length, so a reader finds the next id only by consuming exactly the fields of the current
// one. The types and order given here must match what the reader of that id expects; one wrong
// width shifts everything after it.
std::string ItemStream()
{
    Raster raster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(4, 4, 1));
    OnionTrackingManager::OnionPointSeries onion;
    onion.m_framePositions = {{1, glm::vec3(1)}, {2, glm::vec3(2)}};
    std::vector<glm::vec4> planes(10, glm::vec4(1.0f));
    // Where an item ends in raw bytes, they are appended outside Bytes: id 700 carries the count 3
    // and then the three letters "abc", and id 250 is followed by 64 letters and a zero byte.
    // Change such a count together with its bytes.
    return Bytes(uint32_t(201), glm::mat4(2.0f)) + Bytes(uint32_t(203), planes) +
           Bytes(uint32_t(204), uint32_t(3), glm::mat4(3.0f)) +
           Bytes(uint32_t(504), uint32_t(2), std::string("pen"), std::string("eraser")) +
           Bytes(uint32_t(400), uint32_t(1), 2.0, std::vector<uint8_t>(100, 7)) +
           Bytes(uint32_t(506), std::vector<CountingPointManager::ColorPoint>(2)) +
           Bytes(uint32_t(507), std::map<int32_t, int32_t>{{1, 2}, {3, 4}}) +
           Bytes(uint32_t(514), std::vector<StateSync::LengthMeasurement>{{{}, {}}, {{}}}) +
           Bytes(uint32_t(515), std::map<std::string, float>{{"a", 1.0f}}) + Bytes(uint32_t(520), raster) +
           Bytes(uint32_t(524), StateSync::MultiTrackingSeries{{5, onion}}) + Bytes(uint32_t(512), WhiteboardStroke{}) +
           Bytes(uint32_t(516), MaskStroke{}) + Bytes(uint32_t(519), std::string("mesh"), glm::mat4(4.0f)) +
           Bytes(uint32_t(526), uint32_t(4), DrawingManager::DrawingNode{}) +
           Bytes(uint32_t(700), std::string("img"), uint64_t(3)) + "abc" + Bytes(uint32_t(228), uint32_t(2), true) +
           Bytes(uint32_t(250)) + std::string(64, 'a') + std::string(1, '\0') + Bytes(uint32_t(263), true);
}

// Writes the item stream itself, then the world state that results from applying it, then the
// key-frame records. Deriving the state from the items keeps the two seeds consistent: an item
// added to ItemStream reaches the world-state seed without further work here.
void WorldStates()
{
    const std::string items = ItemStream();
    Write("stateitems", "every-family.bin", items);
    StateSync::WorldState state;
    state.Reset();
    SB::FileHandle stream = FuzzSupport::Over(reinterpret_cast<const uint8_t*>(items.data()), items.size());
    // The call does the work: each round takes items from the stream and applies them to the state
    // until it reports that it is done, so the body stays empty.
    while (StateProcessorRegister::ProcessState(&state, stream, false))
    {
    }
    SB::FileHandle form = StateSync::WorldState::NewMemoryFile();
    state.Write(form);
    Write("worldstate", "every-section.bin", form.ReadWholeFile());

    // Key-frame tracks (see keyframes.cpp): a held state, then another.
    std::map<int32_t, WorldStateTrack::KeyFrame> states;
    // Indexing the map creates the key frame at that time. With a hold of 500 and the next frame
    // at 2000, Play in keyframes.cpp asks for the values at 0, at 500 and at 500 + (2000 - 500) /
    // 2 = 1250, which lies between the two states.
    states[0].state.Reset();
    states[0].hold = 500;
    states[2000].state.Reset();
    // The leading byte has bit 0 clear, which selects the world-state track. It is built as a
    // counted string because a literal "\0" would convert to an empty one.
    Write("keyframes", "world-states.bin", std::string(1, '\0') + WorldStateTrack::Encode(states));
    std::map<int32_t, CameraTrack::KeyFrame> poses;
    poses[0].first.position = glm::vec3(1, 2, 3);
    // A unit quaternion for a half turn, so the blend from the unrotated pose before it has a
    // large angle to cover.
    poses[1000].first.rotation = glm::quat(0.0f, 1.0f, 0.0f, 0.0f);
    // This hold runs past the next key frame at 1001. For such a frame Play gets held = 1200 and
    // between = 1200 + (1001 - 1200) / 2 = 1101, both later than the following key.
    poses[1000].hold = 200;
    poses[1001].second.scale = 2.0f;
    Write("keyframes", "camera.bin", std::string(1, '\1') + CameraTrack::Encode(poses));
}

// Computes deltas from a fixed old text to four new ones. FuzzBinaryDelta applies its input to a
// text built by the same formula, so the length and the expression must stay identical in both
// places; otherwise these seeds describe changes to a text the target does not hold.
void Deltas()
{
    std::string old(3000, '\0');
    // Letters a to h, shifted by one step after each 13 characters. For example i = 1 gives 7, so
    // 'h', and i = 13 gives (91 + 1) % 8 = 4, so 'e'.
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = char('a' + (i * 7 + i / 13) % 8);
    std::mt19937 random(64);
    std::string fresh = old;
    // Forty insertions of one to five letters, then 50 characters cut out: many small edits with
    // long unchanged stretches between them. The result has between 2990 and 3150 characters.
    for (int i = 0; i < 40; ++i)
        fresh.insert(random() % fresh.size(), 1 + random() % 5, 'x');
    fresh.erase(100, 50);
    int index = 0;
    // The edited text, no change at all, a target far shorter than the old text, and one twice as
    // long that repeats it.
    for (const std::string& target : {fresh, old, std::string("short"), old + old})
    {
        uint8_t* delta = nullptr;
        uint64_t size = 0;
        // A seed is written only when the computation reports success, and the index advances only
        // then, so the file names stay consecutive.
        if (ComputeBinaryDelta(reinterpret_cast<const uint8_t*>(old.data()), old.size(),
                               reinterpret_cast<const uint8_t*>(target.data()), target.size(), &delta, &size) == 0)
            Write("bdelta", "delta" + std::to_string(index++) + ".bin",
                  std::string(reinterpret_cast<char*>(delta), size));
        // The bytes were copied into the seed before this point. The pointer starts as null, and
        // freeing null does nothing, so the release also fits a call that produced no delta.
        std::free(delta);
    }
}

// Lets the network code split a payload into datagrams and joins them into the run FuzzDatagram
// reads. One payload is tiny and one is 3000 bytes, to vary the size of the fragment group.
void Datagrams()
{
    Network::UDPPacketHeader header;
    header.type = Network::StateUpdate;
    header.sequence = 7;
    for (size_t payload : {size_t(10), size_t(3000)})
    {
        std::string run;
        // Each datagram gets its length in front, low byte first: 300 bytes would be 0x2c 0x01.
        // The high byte is made a string because adding two chars would add their numbers instead
        // of joining them. The field has two bytes, so a datagram must stay below 65536 bytes. The
        // four-byte prefix is given with its length because it contains zeros.
        for (const std::string& datagram :
             Network::SplitPayload(header, std::string("\x0a\x00\x00\x00", 4), Pattern(payload, 9), false))
            run += char(datagram.size() & 0xff) + std::string(1, char(datagram.size() >> 8)) + datagram;
        Write("datagram", "group-of-" + std::to_string(payload) + ".bin", run);
    }
}

// Three messages back to back, one without content, one with a single byte and one with 600 bytes,
// so a reader must find each start from the length before it.
void TcpStreams()
{
    std::string stream;
    for (size_t item : {size_t(0), size_t(1), size_t(600)})
    {
        // The length counts the whole message including itself: 8 bytes of length, 4 bytes after
        // it and the item. For 600 bytes that is 612, written low byte first as 0x64 0x02 and six
        // zeros.
        const uint64_t total = 12 + item;
        for (int i = 0; i < 8; ++i)
            stream += char((total >> (8 * i)) & 0xff);
        stream += std::string("\x2a\x00\x00\x00", 4) + Pattern(item, 7);
    }
    Write("tcpmessage", "three-messages.bin", stream);
}

void DvidBlocks()
{
    // The first byte chooses the encoding (see dvidblock.cpp).
    const std::string labels = LvTest::EncodeLabelBlock(LvTest::LabelBlock(0, 1, 1, 0));
    const std::string gray = LvTest::GrayBlock(0, 0, 0, 0);
    // The number is the index into the encodings table of dvidblock.cpp, and the bytes must suit
    // that entry: 0 to 2 are label blocks, 3 and 4 gray blocks. A reordered table needs the same
    // change here. The JPEG lays the 32 x 32 x 32 voxels out as one picture 32 wide and 32 * 32 =
    // 1024 high.
    const std::pair<char, std::string> blocks[] = {
        {0, labels},
        {1, LvTest::EncodeGzip(labels)},
        {2, LvTest::EncodeLz4(labels)},
        {3, LvTest::EncodeLz4(gray)},
        {4, LvTest::EncodeJpeg(gray, 32, 1024)},
    };
    // Blocks above 16 KB are left out to keep the corpus small. A raw gray block, with 32768
    // voxels of one byte, would exceed the limit.
    for (const auto& [encoding, bytes] : blocks)
        if (bytes.size() <= 16384)
            Write("dvidblock", "encoding" + std::to_string(int(encoding)) + ".bin", std::string(1, encoding) + bytes);
}

// One TIFF file of pages of width x height with the samples, bits, compression and (when
// given) an ImageJ description; sample values follow the position.
std::string Tiff(int pages, int width, int height, int samples, int bits, int compression, int format = 1,
                 const char* description = nullptr)
{
    // libtiff writes to a path here, so the image goes through one scratch file that each call
    // overwrites and reads back.
    const auto path = FuzzSupport::ScratchFolder() / "seed.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    for (int page = 0; page < pages; ++page)
    {
        // The tags belong to a single page. TIFFWriteDirectory below closes the page and starts an
        // empty one, so they are set again in each round.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(format));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(compression));
        // Two rows per strip split even these small pages into several strips: six rows make
        // three, and five rows make three with a short last one.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(2));
        if (description != nullptr)
            TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description);
        if (pages > 1)
        {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(page), uint16_t(pages));
        }
        // The scanline size follows from the width, samples and bits set above, so it can be asked
        // for only now. Seven 16-bit samples take 14 bytes, and sixteen one-bit samples take 2.
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
        for (int y = 0; y < height; ++y)
        {
            // The pattern runs over bytes, not samples, and wraps at 256. The row and page terms
            // make rows and pages differ; in the 16-bit and float images a sample is whatever its
            // bytes happen to form.
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = uint8_t(i * 3 + y * 17 + page * 40);
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        }
        TIFFWriteDirectory(tif);
    }
    // Closing completes the file, so it has to come before the read.
    TIFFClose(tif);
    return ReadBack(path);
}

void Tiffs()
{
    Write("tiff", "grey8-3pages.tif", Tiff(3, 8, 6, 1, 8, COMPRESSION_NONE));
    Write("tiff", "grey16-lzw.tif", Tiff(2, 7, 5, 1, 16, COMPRESSION_LZW));
    Write("tiff", "rgb8-deflate.tif", Tiff(2, 5, 4, 3, 8, COMPRESSION_ADOBE_DEFLATE));
    Write("tiff", "float32-packbits.tif", Tiff(1, 4, 4, 1, 32, COMPRESSION_PACKBITS, SAMPLEFORMAT_IEEEFP));
    Write("tiff", "bilevel.tif", Tiff(1, 16, 4, 1, 1, COMPRESSION_NONE));
    // The description must agree with the page count: 2 channels times 2 slices are the 4 images
    // it states and the 4 pages written.
    Write("tiff", "hyperstack.tif",
          Tiff(4, 4, 3, 1, 8, COMPRESSION_NONE, 1, "ImageJ=1.53\nimages=4\nchannels=2\nslices=2\nhyperstack=true\n"));
}

// A DICOM file whose pixel data are one encapsulated frame (the basic offset table empty).
std::string EncapsulatedDicom(const std::string& syntax, const std::string& frame, int columns, int rows)
{
    // Elements are added in ascending tag order, as DICOM requires. The columns and rows passed in
    // must be those of the encoded frame, since they are stated here independently of it. The bit
    // fields describe unsigned 8-bit samples: 8 allocated, 8 stored, highest bit 7.
    DicomTest::DicomBytes d;
    d.Preamble().Meta(syntax);
    d.Explicit(0x0008, 0x0060, "CS", "MR");
    d.Explicit(0x0020, 0x0013, "IS", DicomTest::DicomBytes::Text("1"));
    d.Explicit(0x0028, 0x0002, "US", d.U16(1));
    d.Explicit(0x0028, 0x0004, "CS", DicomTest::DicomBytes::Text("MONOCHROME2"));
    d.Explicit(0x0028, 0x0010, "US", d.U16(uint16_t(rows)));
    d.Explicit(0x0028, 0x0011, "US", d.U16(uint16_t(columns)));
    d.Explicit(0x0028, 0x0100, "US", d.U16(8));
    d.Explicit(0x0028, 0x0101, "US", d.U16(8));
    d.Explicit(0x0028, 0x0102, "US", d.U16(7));
    d.Explicit(0x0028, 0x0103, "US", d.U16(0));
    // DICOM items have an even length, so an odd frame gets one zero byte; the item length below
    // is taken after the padding.
    std::string fragment = frame;
    if (fragment.size() % 2 != 0)
        fragment += '\0';
    // The length 0xFFFFFFFF means undefined: the pixel data are the items that follow, up to the
    // sequence end. The first, empty item is the offset table and the second holds the frame.
    d.ExplicitLength(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu, "");
    d.Item(0).Item(uint32_t(fragment.size())).Raw(fragment).SequenceEnd();
    return d.Bytes();
}

// A CSA header of the second form ("SV10") holding the elements, each of text items.
std::string CsaHeader(const std::vector<std::pair<std::string, std::vector<std::string>>>& elements)
{
    DicomTest::DicomBytes d;
    d.Raw("SV10").Raw("\4\3\2\1").Raw(d.U32(uint32_t(elements.size()))).Raw(d.U32(77));
    for (const auto& [name, values] : elements)
    {
        // The name occupies a fixed field of 64 bytes, filled up with zeros; a longer name would
        // be cut.
        std::string field = name;
        field.resize(64, '\0');
        // The number of values is written twice, here and after the type, and both must equal the
        // number of items that follow. The type text is given with its length so that its two
        // zeros survive.
        d.Raw(field).Raw(d.U32(uint32_t(values.size()))).Raw(std::string("FD\0\0", 4)).Raw(d.U32(4));
        d.Raw(d.U32(uint32_t(values.size()))).Raw(d.U32(77));
        for (const std::string& value : values)
        {
            // The stated length includes a terminating zero, but not the padding after it. The
            // item data are filled to a multiple of four with at least one zero: "4" gets three
            // zeros, "0.0" gets one, and a text of four characters gets four.
            const uint32_t length = uint32_t(value.size() + 1);
            d.Raw(d.U32(length)).Raw(d.U32(length)).Raw(d.U32(77)).Raw(d.U32(length));
            d.Raw(value + std::string((4 - value.size() % 4), '\0'));
        }
    }
    return d.Bytes();
}

// A Siemens mosaic of four 4 x 4 slices of 16-bit values tiled in one 8 x 8 plane, its slice count
// and normal in its CSA Image header.
std::string MosaicDicom()
{
    // The values here depend on each other. The 4 x 4 acquisition matrix against the 8 x 8 plane
    // gives 2 x 2 tiles, which matches the 4 images stated in the CSA header. The slice spacing of
    // 3.6 differs from the thickness of 3, so the two cannot be confused unnoticed. Change the
    // plane, the matrix and the image count together.
    DicomTest::DicomBytes d;
    d.Preamble().Meta("1.2.840.10008.1.2.1");
    d.Explicit(0x0008, 0x0008, "CS", DicomTest::DicomBytes::Text("ORIGINAL\\PRIMARY\\M\\ND\\MOSAIC"));
    d.Explicit(0x0008, 0x0060, "CS", "MR");
    d.Explicit(0x0018, 0x0050, "DS", DicomTest::DicomBytes::Text("3"));
    d.Explicit(0x0018, 0x0088, "DS", DicomTest::DicomBytes::Text("3.6"));
    d.Explicit(0x0018, 0x1310, "US", d.U16(4) + d.U16(0) + d.U16(0) + d.U16(4));
    d.Explicit(0x0020, 0x0013, "IS", DicomTest::DicomBytes::Text("1"));
    d.Explicit(0x0020, 0x0032, "DS", DicomTest::DicomBytes::Text("-20\\-30\\5"));
    d.Explicit(0x0020, 0x0037, "DS", DicomTest::DicomBytes::Text("1\\0\\0\\0\\1\\0"));
    d.Explicit(0x0028, 0x0002, "US", d.U16(1));
    d.Explicit(0x0028, 0x0004, "CS", DicomTest::DicomBytes::Text("MONOCHROME2"));
    d.Explicit(0x0028, 0x0010, "US", d.U16(8));
    d.Explicit(0x0028, 0x0011, "US", d.U16(8));
    d.Explicit(0x0028, 0x0030, "DS", DicomTest::DicomBytes::Text("2.5\\2.5"));
    d.Explicit(0x0028, 0x0100, "US", d.U16(16));
    d.Explicit(0x0028, 0x0101, "US", d.U16(16));
    d.Explicit(0x0028, 0x0103, "US", d.U16(0));
    // The private creator element reserves a block of the group: number 0x10 here claims the
    // elements 0x1000 to 0x10FF, and the CSA header at 0x1010 lies within them. Without it the
    // header would have no declared owner.
    d.Explicit(0x0029, 0x0010, "LO", DicomTest::DicomBytes::Text("SIEMENS CSA HEADER"));
    d.Explicit(0x0029, 0x1010, "OB",
               CsaHeader({{"NumberOfImagesInMosaic", {"4"}}, {"SliceNormalVector", {"0.0", "0.0", "1.0"}}}));
    // 64 values of two bytes for the 8 x 8 plane, rising by 3 from 0 to 189, so each tile has
    // different content.
    std::string pixels;
    for (int i = 0; i < 64; ++i)
        pixels += d.U16(uint16_t(i * 3));
    d.Explicit(0x7FE0, 0x0010, "OW", pixels);
    return d.Bytes();
}

void Dicoms()
{
    Write("dicom", "siemens-mosaic.dcm", MosaicDicom());
    Write("dicom", "explicit-2frames.dcm", DicomTest::SmallImage());
    Write("dicom", "one-frame.dcm", DicomTest::SmallImage(4, 4, 1));
    std::string gray;
    for (int i = 0; i < 16 * 16; ++i)
        gray += char(i * 7);
    // The syntax is JPEG baseline, so the frame must be a JPEG of the 16 x 16 size stated in the
    // elements.
    Write("dicom", "jpeg-baseline.dcm", EncapsulatedDicom("1.2.840.10008.1.2.4.50", LvTest::EncodeJpeg(gray, 16, 16), 16, 16));
}

// Encodes a small picture with libpng's simplified interface. The format chooses both the channels
// and the sample width; PNG_FORMAT_LINEAR_Y gives 16-bit gray.
std::string Png(int width, int height, uint32_t format)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.format = format;
    // The size macro reads width, height and format, so those fields must be filled in first. It
    // counts bytes, including two per sample for the 16-bit format.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 11);
    png_alloc_size_t size = 0;
    // Without a buffer the call only reports the size needed; the second call writes into a string
    // of that size. The final resize follows the number of bytes really written.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string bytes(size, '\0');
    png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr);
    bytes.resize(size);
    return bytes;
}

// The image series' input: the kind, the first file's u16 size, the first file, the second.
std::string Series(bool jpeg, const std::string& first, const std::string& second)
{
    // The layout FuzzImageSeries takes apart: only the first file states its length, and the
    // second is whatever remains. Two bytes hold that length, so the first file must stay below
    // 65536 bytes.
    return std::string(1, char(jpeg)) + char(first.size() & 0xff) + char(first.size() >> 8) + first + second;
}

// Beside a pair of equal planes, two seeds have a second plane that does not match the first:
// another size and pixel format for PNG, and double the width for JPEG.
void ImageSeries()
{
    Write("imageseries", "grey-pair.bin", Series(false, Png(5, 3, PNG_FORMAT_GRAY), Png(5, 3, PNG_FORMAT_GRAY)));
    Write("imageseries", "rgba-then-grey16.bin",
          Series(false, Png(4, 4, PNG_FORMAT_RGBA), Png(3, 5, PNG_FORMAT_LINEAR_Y)));
    std::string gray(8 * 8, '\0');
    for (size_t i = 0; i < gray.size(); ++i)
        gray[i] = char(i * 5);
    std::string wider(16 * 8, 'x');
    Write("imageseries", "jpeg-pair.bin",
          Series(true, LvTest::EncodeJpeg(gray, 8, 8), LvTest::EncodeJpeg(wider, 16, 8)));
}

// A tetrahedron in the ngmesh form, and the same with a cut last triangle.
void Ngmeshes()
{
    // Four corners and four triangles. The seed is the vertex count in four bytes, low byte first,
    // then 48 bytes of coordinates and 48 bytes of indices, 100 bytes in total.
    const float positions[] = {0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 8};
    const uint32_t indices[] = {0, 1, 2, 0, 1, 3, 0, 2, 3, 1, 2, 3};
    std::string bytes(4, '\0');
    bytes[0] = 4;
    bytes.append(reinterpret_cast<const char*>(positions), sizeof positions);
    bytes.append(reinterpret_cast<const char*>(indices), sizeof indices);
    Write("ngmesh", "tetrahedron.ng", bytes);
    // Dropping four bytes removes the last index, so the fourth triangle has two of its three
    // corners.
    Write("ngmesh", "cut-triangle.ng", bytes.substr(0, bytes.size() - 4));
}

// Skeleton files; the first byte chooses the reader (see skeleton.cpp). The MouseLight neuron
// and the other tracer's file are written by hand, the SWC file by the manager's export of the
// neuron it read.
void Skeletons()
{
    // A minimal neuron: an axon of two linked samples, a dendrite of a single root and a soma. The
    // parent number -1 marks a root.
    const std::string neuron =
        "{\"neurons\": [{\"axon\": [{\"sampleNumber\": 1, \"structureIdentifier\": 2, \"x\": 6000, \"y\": 4000, "
        "\"z\": 6800, \"parentNumber\": -1}, {\"sampleNumber\": 2, \"structureIdentifier\": 2, \"x\": 6001, "
        "\"y\": 4000, \"z\": 6800, \"parentNumber\": 1}], \"dendrite\": [{\"sampleNumber\": 1, "
        "\"structureIdentifier\": 3, \"x\": 5900, \"y\": 4000, \"z\": 6800, \"parentNumber\": -1}], "
        "\"soma\": {\"x\": 5900, \"y\": 4001, \"z\": 6800}}]}\n";
    Write("skeleton", "mouselight.json", std::string(1, '\2') + neuron);
    Write("skeleton", "vaa3d.swc", std::string(1, '\1') + "#n type x y z radius parent\n1 1 10 20 30 2 -1\n2 3 11 21 31 1 1\n");
    const auto scratch = FuzzSupport::ScratchFolder();
    // The stream is a temporary, so the file is complete on disk before the import below opens it.
    std::ofstream(scratch / "neuron.json", std::ios::binary) << neuron;
    SWCManager skeleton;
    skeleton.InjectDB(FuzzSupport::ScratchStore("skeleton"));
    skeleton.ImportDragAndDroppedMouseLightJSON((scratch / "neuron.json").string());
    // The export adds a number to the name it is given: it is asked for neuron.swc, and the seed
    // is read from neuron00000.swc. If that name changed, ReadBack would find nothing and the seed
    // would shrink to its first byte.
    skeleton.DumpSWC(scratch / "neuron.swc", ProjectIO::CoordinateFrame(glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(100.0f)),
                     "Seeds");
    Write("skeleton", "export.swc", std::string(1, '\0') + ReadBack(scratch / "neuron00000.swc"));
}

// Answers of the STEP reader process, written by the reader's own writer: two triangles,
// the same with faces the mesher left empty, and a refusal.
void StepAnswers()
{
    const auto path = FuzzSupport::ScratchFolder() / "answer.bin";
    // Writes one answer to the scratch file and returns its bytes. The writer takes a file
    // descriptor, so the file is opened with the system call rather than as a stream.
    const auto answer =
        [&path](bool read, const std::vector<float>& positions, const std::string& reason, uint32_t emptyFaces = 0)
    {
        // O_TRUNC matters because the answers share one path: the short refusal comes after longer
        // answers and must not keep their tail.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool written = fd >= 0 && MeshImporters::StepAnswer::Write(fd, read, positions, reason, emptyFaces);
        if (fd >= 0)
            ::close(fd);
        if (!written)
        {
            // Stopping here prevents an empty or partial seed. std::exit still destroys static
            // objects, so the scratch folder is removed.
            std::fprintf(stderr, "the STEP answer could not be written to %s\n", path.c_str());
            std::exit(1);
        }
        return ReadBack(path);
    };
    // Eighteen numbers are six corners, three per triangle without an index list. The two
    // triangles form a unit square, so its shared corners appear twice.
    Write("stepanswer", "two-triangles.bin",
          answer(true, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, ""));
    Write("stepanswer", "empty-faces.bin", answer(true, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "", 3));
    Write("stepanswer", "refused.bin", answer(false, {}, "it is not a readable STEP file"));
}

// Requests of the IPC channel: the little-endian command id, the text, its terminating byte.
void IpcRequests()
{
    // Builds one request. The id is converted to unsigned before shifting, and its bytes go low
    // byte first; the text follows with a zero at its end. The id 7 with the text "x" gives 07 00
    // 00 00, 'x', 00: six bytes, of which the last two are the payload in the sense of
    // FuzzIpcRequest.
    const auto request = [](int32_t id, const std::string& text)
    {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[size_t(i)] = char(uint32_t(id) >> (8 * i));
        return bytes + text + '\0';
    };
    Write("ipcrequest", "open-two.bin", request(IPCCommand::IPC_OPEN_PROJECT, "Cells\tSecond"));
    // Fields are separated by tabs, five of them here; the commas inside the last one belong to
    // that field.
    Write("ipcrequest", "create.bin",
          request(IPCCommand::IPC_CREATE_PROJECT, "/data/slice_000.tif\t/projects\tCells\t8\t0.5,0.5,2"));
    Write("ipcrequest", "export.bin", request(IPCCommand::IPC_EXPORT_SHADER_SETTINGS, "/tmp/settings.bin\tignored"));
    Write("ipcrequest", "unknown-id.bin", request(7, "x"));
}

// Answers of the web services; the first byte chooses the client (see webjson.cpp).
void WebAnswers()
{
    // The values deliberately mix JSON types: the id is a number, while dataSize here and version
    // in the next seed are numbers written as text.
    Write("webjson", "entry.json",
          std::string(1, '\0') + "{\"is_active\": true, \"id\": 42, \"title\": \"Cells\", \"author\": \"Ana\", "
                                 "\"description\": \"A talk\", \"date_submitted\": \"2026-12-01\", \"hyperlink\": "
                                 "\"http://data/c.zip\", \"thumbnailUrl\": \"http://t/c.png\", \"dataSize\": \"12.5\"}");
    Write("webjson", "version.json", std::string(1, '\1') + "{\"version\": \"1200\", \"fileName\": \"Lumivox-1200.exe\"}");
    Write("webjson", "dvid-info.json",
          std::string(1, '\2') + "{\"Base\": {\"TypeName\": \"uint8blk\"}, \"Extended\": {\"BlockSize\": [32, 32, 32]}}");
}

// The mesh tests' generated models, the small ones: FBX binary (raw and zlib arrays), text and
// with an embedded texture, and binary glTF with texture coordinates.
void MeshFiles()
{
    const std::filesystem::path folder = FuzzSupport::ScratchFolder() / "mesh-models";
    std::filesystem::create_directories(folder);
    // The generator script's path is fixed at build time; it receives the folder to write its
    // models into.
    const std::string command = std::string("/usr/bin/python3 ") + LUMIVOX_MESH_FIXTURES + " " + folder.string();
    // A failed run ends the program. Going on would store empty seeds, because ReadBack returns an
    // empty string for a missing file.
    if (std::system(command.c_str()) != 0)
    {
        std::fprintf(stderr, "the mesh models could not be generated: %s\n", command.c_str());
        std::exit(1);
    }
    for (const char* name : {"cube_7400.fbx", "cube_7500_zlib.fbx", "cube_text.fbx", "polygons.fbx", "textured.fbx"})
        Write("fbx", name, ReadBack(folder / name));
    for (const char* name : {"uv.glb", "index_offset.glb", "primitives.glb"})
        Write("glb", name, ReadBack(folder / name));
}

// The annotation files as the tools export them; the first byte chooses the reader (see
// countingpoints.cpp and measurements.cpp).
void AnnotationFiles()
{
    // Demonstration mode is switched off before the managers are used, as ImportIntoScratchStore
    // does before an import.
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    // The same voxel size and volume size as the frame of ImportIntoScratchStore, so the exported
    // coordinates are read back in the frame they were written in.
    const ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(100.0f));
    const auto scratch = FuzzSupport::ScratchFolder();
    {
        CountingPointManager points;
        points.InjectDB(FuzzSupport::ScratchStore("counting"));
        points.InsertPoint(glm::vec3(1.5f, -2, 0.25f), 0);
        points.InsertPoint(glm::vec3(3, 4, 5), 4);
        points.InsertPoint(glm::vec3(-1, 0, 2), 6);
        points.DumpCSV(scratch / "points.csv", frame);
        points.DumpJSON(scratch / "points.json", frame);
        Write("countingpoints", "export.csv", std::string(1, '\0') + ReadBack(scratch / "points.csv"));
        Write("countingpoints", "export.json", std::string(1, '\1') + ReadBack(scratch / "points.json"));
        // Written by hand with uneven rows: one has just the three coordinates, the other ten
        // columns, more than the seven the header names.
        Write("countingpoints", "markers.csv",
              std::string(1, '\2') + "##x,y,z,radius,shape,name,comment\n10,20,30\n0,0,0,1,1,a,b,255,0,0\n");
    }
    {
        MeasuringToolManager measurements;
        measurements.InjectDB(FuzzSupport::ScratchStore("measurements"));
        // The second list gives each point's distance from the one before, not a running total:
        // (1,2,3) to (4,6,3) is 5, and from there to (4,6,15) is 12. The first point has 0, and
        // the two lists have equal length.
        measurements.SaveDistanceMeasurement({{1, 2, 3}, {4, 6, 3}, {4, 6, 15}}, {0.0f, 5.0f, 12.0f});
        // The three points form a right angle at the middle one.
        measurements.AddAngleMeasurement({1, 0, 0}, {0, 0, 0}, {0, 1, 0});
        measurements.DumpCSV(scratch / "m.csv", frame);
        measurements.DumpJSON(scratch / "m.json", frame);
        Write("measurements", "export.csv", std::string(1, '\0') + ReadBack(scratch / "m.csv"));
        Write("measurements", "export.json", std::string(1, '\1') + ReadBack(scratch / "m.json"));
    }
}


// A small volume of values that vary along every axis and channel.
ConversionTest::Volume SeedVolume(Raster::DataType type, glm::ivec3 size, int frames)
{
    ConversionTest::Volume volume;
    volume.type = type;
    volume.size = size;
    volume.frames = frames;
    volume.value = ConversionTest::Noise;
    return volume;
}

// Varies what a LIF reader has to tell apart: version, channel layout, sample width, an empty
// memory block before the real one, and several images in one container.
void Lifs()
{
    VendorFiles::LifRecipe planes;
    planes.volume = SeedVolume(Raster::RG16, {6, 5, 3}, 2);
    Write("lif", "v2-two-channels-16bit.lif", VendorFiles::WriteLif(planes));
    VendorFiles::LifRecipe interleaved;
    interleaved.volume = SeedVolume(Raster::RGB8, {5, 4, 2}, 1);
    interleaved.version = 1;
    interleaved.layout = VendorFiles::LifLayout::Interleaved;
    interleaved.unit = "um";
    Write("lif", "v1-interleaved-rgb8.lif", VendorFiles::WriteLif(interleaved));
    VendorFiles::LifRecipe stacks;
    stacks.volume = SeedVolume(Raster::RG8, {4, 4, 3}, 1);
    stacks.layout = VendorFiles::LifLayout::ChannelStacks;
    stacks.emptyBlockFirst = true;
    stacks.extraChannels = 1;
    Write("lif", "channel-stacks-empty-block.lif", VendorFiles::WriteLif(stacks));
    // Images by DimID: an x-z plane of time points, a stack of emission wavelengths and a
    // mosaic of tiles, their blocks in another order than the images.
    std::vector<VendorFiles::LifRecipe> images(3);
    images[0].volume = SeedVolume(Raster::R8, {5, 4, 1}, 2);
    images[0].dimensions = 2;
    // Makes the image's second axis DimID 3, which is z, so its two dimensions are x and z instead
    // of x and y.
    images[0].dimIds[1] = 3;
    images[0].block = "MemBlock_3";
    images[1].volume = SeedVolume(Raster::RG8, {4, 3, 2}, 1);
    // An extra dimension is its DimID and its length: 5 with two wavelengths here, 10 with two
    // mosaic tiles below.
    images[1].extraDims = {{5, 2}};
    images[1].layout = VendorFiles::LifLayout::PlanesWithSteps;
    images[1].block = "MemBlock_4";
    images[2].volume = SeedVolume(Raster::R16, {3, 3, 1}, 1);
    images[2].extraDims = {{10, 2}};
    images[2].block = "MemBlock_5";
    // The last argument is the order of the memory blocks: the third image's block first, then the
    // first's and the second's. An image finds its data by the block name set above, and reading
    // blocks in image order would pair them wrongly.
    Write("lif", "images-by-dimension.lif", VendorFiles::WriteLif(images, {2, 0, 1}));
}

void Czis()
{
    VendorFiles::CziRecipe whole;
    whole.volume = SeedVolume(Raster::R16, {6, 5, 4}, 2);
    whole.pieces = VendorFiles::Whole(whole.volume, 2);
    Write("czi", "gray16-2timepoints.czi", VendorFiles::WriteCzi(whole));
    // Two channels of two tiles each, one pyramid piece (left out), one with extra letters.
    VendorFiles::CziRecipe tiled;
    tiled.volume = SeedVolume(Raster::R8, {8, 4, 2}, 1);
    tiled.sizeC = 2;
    tiled.pixelType = "Gray8";
    tiled.extraMetadata = "<TileAcquisitionMode/>";
    // Tiles 4 wide at x = 0 and x = 4 cover the width of 8, once per channel, which makes four
    // pieces. Only the second tile of channel 1 gets the longer list of dimension letters.
    for (int c = 0; c < 2; ++c)
        for (int x = 0; x < 8; x += 4)
        {
            VendorFiles::CziPiece piece;
            piece.offset = {x, 0, 0};
            piece.size = {4, 4, 2};
            piece.channel = c;
            piece.letters = c == 1 && x == 4 ? "XYZCTSM" : "XYZCT";
            tiled.pieces.push_back(piece);
        }
    // Covers the full 8 x 4 area but stores 4 x 2 pixels. Being stored smaller than the area it
    // covers is what makes a piece part of the pyramid.
    VendorFiles::CziPiece pyramid;
    pyramid.size = {8, 4, 1};
    pyramid.stored = {4, 2};
    tiled.pieces.push_back(pyramid);
    Write("czi", "tiled-gray8-2channels.czi", VendorFiles::WriteCzi(tiled));
}

// ---- Imaris ---------------------------------------------------------------------------------

// Closes an HDF5 identifier when it goes out of scope.
struct H5Id
{
    // The identifier this object owns. An H5Id must not be copied, since both copies would close
    // the same identifier.
    hid_t id;
    // The close function has to match the kind of identifier: H5Sclose for a data space, H5Gclose
    // for a group. Objects close in reverse order of declaration, so a file opened first is closed
    // after what was created in it.
    herr_t (*close)(hid_t);
    ~H5Id() { close(id); }
};

// A descriptive attribute as the microscope software writes it: an array of one-character
// strings.
void TextAttribute(hid_t owner, const char* name, const std::string& text)
{
    // One array element per character, with no terminating zero: "um" becomes two elements. The
    // length of the text is carried by the data space alone.
    const hsize_t count = text.size();
    H5Id space{H5Screate_simple(1, &count, nullptr), H5Sclose};
    H5Id type{H5Tcopy(H5T_C_S1), H5Tclose};
    H5Tset_size(type.id, 1);
    H5Id attribute{H5Acreate2(owner, name, type.id, space.id, H5P_DEFAULT, H5P_DEFAULT), H5Aclose};
    H5Awrite(attribute.id, type.id, text.data());
}

// Creates a group and returns its open identifier, which the caller has to close; the callers wrap
// it in an H5Id. Parent groups missing from the path are created along the way, so
// "DataSetInfo/Image" needs no earlier step.
hid_t Group(hid_t owner, const std::string& name)
{
    H5Id links{H5Pcreate(H5P_LINK_CREATE), H5Pclose};
    H5Pset_create_intermediate_group(links.id, 1);
    return H5Gcreate2(owner, name.c_str(), links.id, H5P_DEFAULT, H5P_DEFAULT);
}

template <typename T>
void Table(hid_t owner, const std::string& name, hid_t type, std::vector<hsize_t> dims, const std::vector<T>& values,
           bool chunked = false)
{
    // The product of the dimensions must equal the number of values, since the write below reads
    // that many from the vector. The HDF5 type must likewise match T, because it serves both as
    // the stored type and as the type in memory.
    H5Id space{H5Screate_simple(int(dims.size()), dims.data(), nullptr), H5Sclose};
    H5Id links{H5Pcreate(H5P_LINK_CREATE), H5Pclose};
    H5Pset_create_intermediate_group(links.id, 1);
    H5Id layout{H5Pcreate(H5P_DATASET_CREATE), H5Pclose};
    // HDF5 applies filters such as deflate only to chunked data sets. The others use the compact
    // layout, which keeps the data inside the object header and is limited to less than 64 KB,
    // enough for these volumes.
    if (chunked)
    {
        std::vector<hsize_t> chunk = dims;
        // Halving the slowest axis gives more than one chunk: {4, 6, 8} is stored in chunks of {2,
        // 6, 8}. The lower bound of 1 covers a single slice, as a chunk may not have size 0.
        chunk[0] = std::max<hsize_t>(1, dims[0] / 2);
        H5Pset_chunk(layout.id, int(chunk.size()), chunk.data());
        H5Pset_deflate(layout.id, 1);
    }
    else
        H5Pset_layout(layout.id, H5D_COMPACT);
    H5Id set{H5Dcreate2(owner, name.c_str(), type, space.id, links.id, layout.id, H5P_DEFAULT), H5Dclose};
    H5Dwrite(set.id, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
}

// An Imaris file of `levels` halved levels (level 0 of the given x, y, z), `frames` time
// points and `channels` channels of 8- or 16-bit voxels, written in the library's newest,
// most compact format; with a scene of spots and filaments when asked.
std::string Imaris(glm::ivec3 size, int levels, int frames, int channels, bool wide, bool scene, bool chunked)
{
    // The identifiers live in the block below, so the file is closed, and thereby complete, before
    // it is read back.
    const auto path = FuzzSupport::ScratchFolder() / "seed.ims";
    {
        H5Id access{H5Pcreate(H5P_FILE_ACCESS), H5Pclose};
        H5Pset_libver_bounds(access.id, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        H5Id file{H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.id), H5Fclose};
        for (int level = 0; level < levels; ++level)
        {
            // Each level halves the size, rounding down, and no axis falls below one voxel: {6, 5,
            // 3} becomes {3, 2, 1} at level 1.
            const glm::ivec3 s = glm::max(size >> level, glm::ivec3(1));
            // HDF5 lists the slowest axis first, so the order is z, y, x.
            const std::vector<hsize_t> dims = {hsize_t(s.z), hsize_t(s.y), hsize_t(s.x)};
            for (int t = 0; t < frames; ++t)
                for (int c = 0; c < channels; ++c)
                {
                    const std::string group = "DataSet/ResolutionLevel " + std::to_string(level) + "/TimePoint " +
                                              std::to_string(t) + "/Channel " + std::to_string(c);
                    std::vector<uint16_t> voxels(size_t(s.x) * size_t(s.y) * size_t(s.z));
                    // The remainder keeps values at 250 or below, so the 8-bit variant is a plain
                    // narrowing without loss. The other terms make channels, time points and
                    // levels differ.
                    for (size_t i = 0; i < voxels.size(); ++i)
                        voxels[i] = uint16_t((i * 7 + size_t(c) * 11 + size_t(t) * 13 + size_t(level) * 17) % 251);
                    if (wide)
                        Table(file.id, group + "/Data", H5T_NATIVE_USHORT, dims, voxels, chunked);
                    else
                    {
                        std::vector<uint8_t> narrow(voxels.begin(), voxels.end());
                        Table(file.id, group + "/Data", H5T_NATIVE_UCHAR, dims, narrow, chunked);
                    }
                    if (level == 0)
                    {
                        // Stored as bytes, read as integers: small counts keep the seed small.
                        std::vector<uint8_t> histogram(256, 0);
                        // One filled bin, at a different place for each channel and time point:
                        // channel 1 at time 1 fills bin 60. More channels or time points must keep
                        // the index below 256.
                        histogram[size_t(10 + 20 * c + 30 * t)] = 5;
                        Table(file.id, group + "/Histogram", H5T_NATIVE_UCHAR, {256}, histogram);
                    }
                }
        }
        H5Id image{Group(file.id, "DataSetInfo/Image"), H5Gclose};
        TextAttribute(image.id, "X", std::to_string(size.x));
        TextAttribute(image.id, "Y", std::to_string(size.y));
        TextAttribute(image.id, "Z", std::to_string(size.z));
        TextAttribute(image.id, "ExtMin0", "-10");
        TextAttribute(image.id, "ExtMin1", "0");
        TextAttribute(image.id, "ExtMin2", "5");
        TextAttribute(image.id, "ExtMax0", "2.5");
        TextAttribute(image.id, "ExtMax1", "1.75");
        // Fifteen in exponent form, so the number parser meets that notation too.
        TextAttribute(image.id, "ExtMax2", "1.5e1");
        TextAttribute(image.id, "Unit", "um");
        H5Id time{Group(file.id, "DataSetInfo/TimeInfo"), H5Gclose};
        TextAttribute(time.id, "FileTimePoints", std::to_string(frames));
        for (int c = 0; c < channels; ++c)
        {
            H5Id channel{Group(file.id, "DataSetInfo/Channel " + std::to_string(c)), H5Gclose};
            TextAttribute(channel.id, "Name", c == 0 ? "Red" : "Green");
        }
        if (scene)
        {
            // Two spots of x, y, z and radius, both inside the extents written above; the first
            // sits exactly on the minimum corner.
            Table(file.id, "Scene/Content/Points0/CoordsXYZR", H5T_NATIVE_FLOAT, {2, 4},
                  std::vector<float>{-10, 0, 5, 1, 0, 1, 7, 2});
            Table(file.id, "Scene/Content/Filaments0/Graphs/Vertices", H5T_NATIVE_FLOAT, {3, 5},
                  std::vector<float>{-10, 0, 5, 1, 0, -9, 0, 5, 1, 0, -8, 0, 5, 1, 0});
            // Pairs of vertex indices that chain the three vertices: 0 to 1, 1 to 2. They must
            // stay below the vertex count, which is the condition FuzzImaris checks on the edges
            // it gets.
            Table(file.id, "Scene/Content/Filaments0/Graphs/Segments", H5T_NATIVE_INT64, {2, 2},
                  std::vector<int64_t>{0, 1, 1, 2});
        }
    }
    return ReadBack(path);
}

void ImarisFiles()
{
    Write("imaris", "u8-2levels-scene.ims", Imaris({6, 5, 3}, 2, 1, 1, false, true, false));
    Write("imaris", "u16-2channels-2timepoints.ims", Imaris({4, 3, 2}, 1, 2, 2, true, false, false));
    Write("imaris", "u8-chunked-deflate.ims", Imaris({8, 6, 4}, 1, 1, 1, false, false, true));
}

// ---- Projects -------------------------------------------------------------------------------

// A block of 8 x 8 x 4 voxels: repeating rows (LZ4 shrinks them) or noise (stored raw).
Raster SeedBlock(Raster::DataType type, int p, bool noise)
{
    Raster block = Raster::ConstructEmpty(type, glm::ivec3(8, 8, 4));
    // Seeded with the block's number, so a block has the same noise in each run and differs from
    // its neighbours.
    std::mt19937 random{static_cast<uint32_t>(p)};
    uint8_t* bytes = block.GetScanLinePtr(0, 0);
    // Fills the raster as one run of bytes from its first row. Without noise the bytes count
    // through eight values starting at p, so p = 1 repeats 1 to 8. With 16-bit voxels the pattern
    // still runs over bytes.
    for (uint64_t i = 0; i < block.GetDataSize(); ++i)
        bytes[i] = noise ? uint8_t(random()) : uint8_t(i % 8 + p);
    return block;
}

// A finished project or mask octree of one level below the root (nine blocks per frame)
// written by the project writer, and its file.
std::string ProjectFile(const std::string& name, bool mask, ProjectIO::DataType type, int frames, bool allBlocks)
{
    const auto parent = FuzzSupport::ScratchFolder() / "seedprojects";
    ProjectIO::Project project = ProjectIO::CreateProject(parent, name, mask);
    project.Init(type, ProjectIO::SingleChannel, glm::ivec3(8, 8, 4), frames, 1);
    // The blocks must have the voxel type the project was initialised with.
    const Raster::DataType raster = type == ProjectIO::UINT16 ? Raster::R16 : Raster::R8;
    // Nine blocks are the root and its eight children. Without allBlocks only 0, 3 and 6 are
    // added, which leaves gaps for the reader to handle. Odd blocks are noise and even ones
    // repeating rows, so both storage forms occur in one file, and adding 9 * t gives each frame
    // its own content.
    for (int t = 0; t < frames; ++t)
        for (int p = 0; p < 9; ++p)
            if (allBlocks || p % 3 == 0)
                project.AddBlock(SeedBlock(raster, p + 9 * t, p % 2 == 1), t, p, MemoryReservation(), false);
    // The conversion is finished and the project closed before the file is read; the order
    // matters, because the bytes must be those of the completed file.
    project.FinilizeConversion();
    project.Close();
    // A mask octree is a single file under the given name, which is why its caller includes the
    // extension. A project is a folder holding a file of the same name plus .lvg.
    return ReadBack(mask ? parent / name : parent / name / (name + ".lvg"));
}

void ProjectFiles()
{
    Write("blocks", "u8-2frames.lvg", ProjectFile("two", false, ProjectIO::UINT8, 2, true));
    Write("blocks", "u16-some-blocks.lvg", ProjectFile("some", false, ProjectIO::UINT16, 1, false));
    Write("maskoctree", "mask-some-blocks.lvk", ProjectFile("m.lvk", true, ProjectIO::UINT16, 1, false));
}

// A MouseLight dataset: the description's u16 size, the description, then the root tile.
void MouseLight()
{
    const auto tile = FuzzSupport::ScratchFolder() / "seedtile.lvr";
    const auto entry = [&](const std::string& name, const std::string& description, const Raster& root)
    {
        // Each entry exports to the same scratch path and is read back at once, so the tile in a
        // seed is the one just written.
        root.Export(tile.string());
        // The size field has 16 bits and is copied as it lies in memory; a description must
        // therefore stay below 65536 bytes.
        const uint16_t size = uint16_t(description.size());
        Write("mouselight", name, std::string(reinterpret_cast<const char*>(&size), 2) + description + ReadBack(tile));
    };
    entry("u16-2levels.bin",
          "{\"voxelsize_used_um\": [0.25, 0.25, 1.0], \"origin_um\": [100.5, -20, 3], \"swc_offset_um\": [1, 2, 3],\n"
          " \"swc\": \"neurons.swc\", \"levels\": 2, \"block_filename\": \"tile.lvr\"}\n",
          SeedBlock(Raster::R16, 1, false));
    entry("u8-1level.bin", "{\"levels\": 0, \"block_filename\": \"tile.lvr\"}", SeedBlock(Raster::R8, 2, true));
}

} // namespace

// Takes the corpus folder as its single argument and ends with status 2 otherwise. The writers
// overwrite seeds of the same name and leave other files in the corpus alone.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_makeseeds <fuzz/corpus>\n");
        return 2;
    }
    // Must come before the writers: it moves the known folders below the scratch folder, so the
    // managers and project writers used here do not touch the user's own configuration.
    FuzzSupport::Quiet();
    g_root = argv[1];
    Narrations();
    Presentations();
    Cards();
    Archives();
    WorldStates();
    Deltas();
    Datagrams();
    TcpStreams();
    DvidBlocks();
    Tiffs();
    Dicoms();
    ImageSeries();
    AnnotationFiles();
    Skeletons();
    Ngmeshes();
    Lifs();
    Czis();
    ImarisFiles();
    ProjectFiles();
    MouseLight();
    IpcRequests();
    WebAnswers();
    // MeshFiles and StepAnswers can end the program with status 1. The writers before them have
    // finished by then, so their seeds are already on disk.
    MeshFiles();
    StepAnswers();
    return 0;
}
