// Texture images of imported meshes: PNG and JPEG files decoded by the image readers, other
// kinds as the binary glTF import decodes its images, combined, one layer per material, into the
// mesh's material record; layers of other pixel types are converted.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>

#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/ireader.h"
#include "foundation/voxels/jpegreader.h"
#include "foundation/voxels/pngreader.h"
#include "sbframework/sbfilesystem/filebytes.h"
#include "sbframework/sblog.h"

namespace MeshImporters
{

namespace
{

// Channels and bytes per channel of the 8- and 16-bit integer types; false for the others.
bool Layout(Raster::DataType type, int& channels, int& bytes)
{
    switch (type)
    {
    case Raster::R8:
    case Raster::RG8:
    case Raster::RGB8:
    case Raster::RGBA8:
        bytes = 1;
        // The outer case admits only these four types, so the last branch can only be RGBA8; a
        // type added to the case needs a branch here too.
        channels = type == Raster::R8 ? 1 : type == Raster::RG8 ? 2 : type == Raster::RGB8 ? 3 : 4;
        return true;
    case Raster::R16:
    case Raster::RG16:
    case Raster::RGB16:
    case Raster::RGBA16:
        bytes = 2;
        channels = type == Raster::R16 ? 1 : type == Raster::RG16 ? 2 : type == Raster::RGB16 ? 3 : 4;
        return true;
    default:
        return false;
    }
}

// One pixel's channels on a 0 to 65535 scale.
void ReadPixel(const uint8_t* p, int channels, int bytes, uint32_t out[4])
{
    // Only the first channels entries of out are written; the caller presets the rest, which is
    // how a missing alpha stays opaque.
    for (int c = 0; c < channels; ++c)
    {
        // The factor 257 maps the byte range exactly onto the 16-bit one: 0 stays 0 and 255 * 257
        // = 65535.
        if (bytes == 1)
            out[c] = uint32_t(p[c]) * 257u;
        else
        {
            // Copied bytewise because p points into raw bytes and need not be aligned for a 16-bit
            // read.
            uint16_t value;
            std::memcpy(&value, p + 2 * c, 2);
            out[c] = value;
        }
    }
}

} // namespace

// Works pixel by pixel through a common 16-bit form with four channels, so any of the eight types
// of Layout converts to any other. An R8 pixel of 10 becomes (10, 10, 10, 255) in RGBA8. An
// invalid image or a type outside those eight gives an empty Raster, which callers must test with
// Valid().
Raster ConvertTextureLayer(const Raster& image, Raster::DataType type)
{
    int fromChannels = 0, fromBytes = 0, toChannels = 0, toBytes = 0;
    if (!image.Valid() || !Layout(image.GetDataType(), fromChannels, fromBytes) || !Layout(type, toChannels, toBytes))
        return Raster();
    // Stands after the Layout check, so an unsupported type yields an empty Raster even when both
    // types are equal.
    if (image.GetDataType() == type)
        return image;
    const glm::ivec3 size = image.GetSize();
    Raster result = Raster::ConstructEmpty(type, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            // Row pointers are fetched for each line and slice on both sides, so nothing here
            // assumes that rows lie back to back in memory.
            const uint8_t* in = image.GetScanLinePtr(y, z);
            uint8_t* out = result.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
            {
                uint32_t source[4] = {0, 0, 0, 65535};
                ReadPixel(in + size_t(x) * size_t(fromChannels * fromBytes), fromChannels, fromBytes, source);
                // Grey (with alpha) widens to colour by repetition; colour narrows to grey by
                // the mean.
                uint32_t target[4] = {0, 0, 0, 65535};
                const bool fromGrey = fromChannels <= 2;
                // Alpha sits in channel 1 of a two-channel pixel and in channel 3 of a
                // four-channel one; other pixels count as opaque.
                const uint32_t alpha = fromChannels == 2 ? source[1] : fromChannels == 4 ? source[3] : 65535;
                if (toChannels <= 2)
                {
                    // The sum of three channels is at most 196605, far inside 32 bits. An RGB8
                    // pixel (255, 0, 0) gives 65535 / 3 = 21845, stored as 85 in R8.
                    target[0] = fromGrey ? source[0] : (source[0] + source[1] + source[2]) / 3;
                    target[1] = alpha;
                }
                else
                {
                    for (int c = 0; c < 3; ++c)
                        target[c] = fromGrey ? source[0] : source[c];
                    target[3] = alpha;
                }
                uint8_t* o = out + size_t(x) * size_t(toChannels * toBytes);
                // The target's channel count ends the loop, so an alpha set above is dropped for R
                // and RGB types.
                for (int c = 0; c < toChannels; ++c)
                {
                    // Whole division undoes the widening of ReadPixel exactly (51400 / 257 = 200),
                    // while true 16-bit values round down: 65534 becomes 254.
                    if (toBytes == 1)
                        o[c] = uint8_t(target[c] / 257u);
                    else
                    {
                        const uint16_t value = uint16_t(target[c]);
                        std::memcpy(o + 2 * c, &value, 2);
                    }
                }
            }
        }
    return result;
}

// The layer number equals the index in images, so invalid entries keep their place and later
// layers do not shift. The first valid image sets the pixel type for all layers.
Raster CombineTextureLayers(const std::vector<Raster>& images, int minimumSide)
{
    const Raster* first = nullptr;
    int width = minimumSide, height = minimumSide;
    for (const Raster& image : images)
        if (image.Valid())
        {
            if (first == nullptr)
                first = &image;
            // Width and height grow separately: images of 100 x 20 and 30 x 50 give layers of 100
            // x 50.
            width = std::max(width, image.GetSize().x);
            height = std::max(height, image.GetSize().y);
        }
    if (first == nullptr || images.empty())
        return Raster();
    // Rounds the width up to a multiple of four, so 5 becomes 8 and 8 stays 8. A row's pixel bytes
    // are then a multiple of four for every pixel size.
    width = (width + 3) / 4 * 4;
    Raster combined = Raster::ConstructEmpty(first->GetDataType(), glm::ivec3(width, height, int(images.size())));
    for (size_t i = 0; i < images.size(); ++i)
    {
        if (!images[i].Valid())
            continue;
        // Each layer in the first's type: a smaller or other-typed image is never read past.
        const Raster layer = ConvertTextureLayer(images[i], first->GetDataType());
        // Each layer is fitted to the full width and height, so an image of other proportions is
        // stretched.
        if (layer.Valid())
            combined.PlaceResized(layer, glm::ivec3(0, 0, int(i)), glm::ivec3(width, height, 1));
    }
    return combined;
}

} // namespace MeshImporters

bool SurfaceMesh::ImportTextureImages(const std::vector<std::string>& paths, ProjectIO::DBAccessor& db)
{
    return ImportTextureImages(paths, {}, db);
}

// An image in given takes precedence over the path of the same index; given may be shorter than
// paths. One usable image is enough to go on, and failed ones only lose their layer. Returns
// false, with nothing saved, when no image is usable.
bool SurfaceMesh::ImportTextureImages(const std::vector<std::string>& paths, const std::vector<Raster>& given,
                                      ProjectIO::DBAccessor& db)
{
    if (paths.empty())
    {
        Print(LOG_INFO, "Image files not found, aborting");
        return false;
    }
    const std::string mesh = GetName();
    std::vector<Raster> images(paths.size());
    bool any = false;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        if (i < given.size() && given[i].Valid())
        {
            images[i] = given[i];
            any = true;
            continue;
        }
        // An empty path leaves its layer without an image and, unlike a missing file, logs no
        // warning.
        if (paths[i].empty())
            continue;
        const std::string file = std::filesystem::path(paths[i]).filename().string();
        const size_t dot = file.find_last_of('.');
        // The extension keeps its dot; a name without one gets an empty extension and goes to the
        // general decoder below.
        std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        // An image named in a file from elsewhere may be a pipe or a device, whose read would
        // never end: anything but a regular file counts as a missing image.
        std::error_code code;
        if (!std::filesystem::is_regular_file(paths[i], code))
        {
            // This second test only chooses the message; the image is skipped either way.
            if (std::filesystem::exists(paths[i], code))
                Print(LOG_WARNING, "Image file %s is not a regular file; it is not read", file.c_str());
            else
                Print(LOG_WARNING, "Mesh %s: its texture image %s is not found; its layer is left out", mesh.c_str(),
                      file.c_str());
            continue;
        }
        // Filled only on the path that reads the whole file; for PNG and JPEG it stays empty and
        // the warning below omits the brackets.
        std::string why;
        if (extension == ".png" || extension == ".jpg" || extension == ".jpeg")
        {
            std::unique_ptr<IReader> reader;
            if (extension == ".png")
            {
                auto png = std::make_unique<PNGReader>();
                png->OpenFiles({paths[i]});
                reader = std::move(png);
            }
            else
            {
                auto jpeg = std::make_unique<JPEGReader>();
                jpeg->OpenFiles({paths[i]});
                reader = std::move(jpeg);
            }
            const glm::ivec3 size = reader->GetSize();
            // With no usable size the image stays invalid, and the check after both branches
            // reports it.
            if (size.x > 0 && size.y > 0)
                images[i] = reader->ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
        }
        else
        {
            // Every other kind as the binary glTF import reads its images (Targa, BMP, GIF ...).
            SB::FileBytes bytes;
            if (!bytes.Read(paths[i]))
                why = bytes.Error();
            else
                images[i] = MeshImporters::DecodeTextureImage(bytes.Data(), bytes.Size(), int(i), why);
        }
        if (!images[i].Valid())
        {
            Print(LOG_WARNING, "Mesh %s: its texture image %s cannot be decoded%s%s%s; its layer is left out",
                  mesh.c_str(), file.c_str(), why.empty() ? "" : " (", why.c_str(), why.empty() ? "" : ")");
            continue;
        }
        Print(LOG_INFO, "Image file %s decoded", file.c_str());
        any = true;
    }
    if (!any)
    {
        Print(LOG_INFO, "Image files not found, aborting");
        return false;
    }
    Raster texture;
    // A single image is saved as it is, with its own type and size; the width rounding applies
    // only to combined layers.
    if (paths.size() == 1)
        texture = images.front();
    else
    {
        texture = MeshImporters::CombineTextureLayers(images, 1);
        Print(LOG_INFO, "material texture images combined");
    }
    if (!texture.Valid())
        return false;
    SaveMaterials(texture, db);
    return true;
}
