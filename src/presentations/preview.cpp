/*
 * Turns slide thumbnails and supplemental files into textures and tappable image layers. Both
 * Populate methods take the same path: clear the repopulation flag, remove old layers, read a
 * Raster per item, upload it into that item's bound texture through SetThumbnail, then pass the
 * texture to AddLayer with a callback for a tap. m_textures and m_sizes run in parallel, one entry
 * per item, so ResizeLists has to fit them to the list before the loops index them. Tapping a
 * supplemental picture and stepping with Step both write the slide index kept by
 * SupplementalFileManager, which is their shared selection.
 */
#include "presentations/preview.h"

#include <filesystem>

#include <png.h>

#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/libraryfiles.h"
#include "datalibraries/supplementalfilemanager.h"
#include "datalibraries/supplementallibrary.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/pngreader.h"
#include "foundation/voxels/raster.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "misc/base64.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "vrwidgets/imagelayer.h"
#include "vrwidgets/imagerender.h"

namespace fs = std::filesystem;

namespace
{

// The kind tags a layer in the image render that both sources share. It lets the supplemental
// source find and remove its own layers and leave the slides alone.
constexpr int SUPPLEMENTAL_KIND = 0;
constexpr int SLIDE_KIND = 1;
const char* const DEFAULT_THUMBNAIL = "defaultProjectThumbnail.pvr";
// The largest side of a card thumbnail decoded: a bigger one is no thumbnail.
constexpr png_uint_32 LARGEST_THUMBNAIL_SIDE = 16384;

struct UploadFormat
{
    GLint internalFormat;
    GLenum format;
    GLenum type;
};

// The texture formats of a raster type; false for a type outside the table.
bool FormatOf(Raster::DataType type, UploadFormat& out)
{
    // Three- and four-channel 8-bit pictures get an sRGB internal format, so sampling returns
    // linear colour; the other types are stored without that conversion.
    switch (type)
    {
    case Raster::R8: out = {GL_R8, GL_RED, GL_UNSIGNED_BYTE}; return true;
    case Raster::R16: out = {GL_R16, GL_RED, GL_UNSIGNED_SHORT}; return true;
    // Unnormalised integer textures need the _INTEGER pixel formats, since OpenGL rejects the
    // upload with a plain GL_RED or GL_RGB. They also cannot be filtered linearly, which the
    // nearest filtering in SetThumbnail respects.
    case Raster::R32: out = {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT}; return true;
    case Raster::RG8: out = {GL_RG8, GL_RG, GL_UNSIGNED_BYTE}; return true;
    case Raster::RG16: out = {GL_RG16, GL_RG, GL_UNSIGNED_SHORT}; return true;
    case Raster::RG32: out = {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT}; return true;
    case Raster::RGB8: out = {GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE}; return true;
    case Raster::RGB16: out = {GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT}; return true;
    case Raster::RGB32: out = {GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT}; return true;
    case Raster::RGBA8: out = {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE}; return true;
    case Raster::RGBA16: out = {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT}; return true;
    case Raster::RGBA32: out = {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT}; return true;
    case Raster::RF: out = {GL_R16F, GL_RED, GL_FLOAT}; return true;
    case Raster::RHF: out = {GL_R16F, GL_RED, GL_HALF_FLOAT}; return true;
    case Raster::RGF: out = {GL_RG32F, GL_RG, GL_FLOAT}; return true;
    case Raster::RGBF: out = {GL_RGB32F, GL_RGB, GL_FLOAT}; return true;
    case Raster::RGBAF: out = {GL_RGBA32F, GL_RGBA, GL_FLOAT}; return true;
    case Raster::RGHF: out = {GL_RG16F, GL_RG, GL_HALF_FLOAT}; return true;
    case Raster::RGBHF: out = {GL_RGB16F, GL_RGB, GL_HALF_FLOAT}; return true;
    case Raster::RGBAHF: out = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT}; return true;
    }
    return false;
}

// The whole first plane of a PNG file, top row first; empty when it cannot be read.
Raster ReadPng(const fs::path& file)
{
    std::error_code error;
    // With the error_code overload a missing or inaccessible path gives false instead of an
    // exception, so it ends as an empty raster.
    if (!fs::is_regular_file(file, error))
        return Raster();
    auto reader = std::make_shared<PNGReader>();
    reader->OpenFiles({file.string()});
    DataProvider provider(reader);
    const glm::ivec3 size = provider.GetSize();
    if (size.x <= 0 || size.y <= 0)
        return Raster();
    return provider.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
}

// A card's thumbnail from its PNG bytes, decoded in memory (nothing is written to disk for
// it), RGBA and top row first as ReadPng gives; empty when the bytes are no PNG.
Raster DecodePng(const std::string& bytes)
{
    // libpng's simplified API wants the struct zeroed and its version set before reading begins;
    // otherwise the read is refused.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (bytes.empty() || png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0)
        return Raster();
    // The header alone gives the dimensions, so the limit is applied before any pixel memory is
    // reserved. At the limit, 16384 x 16384 pixels of 4 bytes already take 1 GiB.
    if (image.width == 0 || image.height == 0 || image.width > LARGEST_THUMBNAIL_SIDE ||
        image.height > LARGEST_THUMBNAIL_SIDE)
    {
        // A successful begin leaves libpng holding read state, which has to be released on a path
        // that never reaches the finish call.
        png_image_free(&image);
        return Raster();
    }
    // Asking for RGBA makes libpng convert palette, grey and RGB files, so the buffer below fits
    // whatever the file's own colour type is.
    image.format = PNG_FORMAT_RGBA;
    Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(int(image.width), int(image.height), 1));
    // Row stride 0 means tightly packed rows. At 4 bytes a pixel each row is already a multiple of
    // four bytes, so this agrees with the padded rows of a Raster. The finish call releases the
    // read state itself, and freeing again is harmless; the free below matters when the raster is
    // invalid and finish was never called.
    if (!picture.Valid() || png_image_finish_read(&image, nullptr, picture.GetData(), 0, nullptr) == 0)
    {
        png_image_free(&image);
        return Raster();
    }
    return picture;
}

} // namespace

Preview::~Preview() = default;

bool Preview::SetThumbnail(Raster raster)
{
    UploadFormat format{};
    // An invalid raster is the ordinary result of an unreadable picture, so it is refused quietly;
    // only a valid raster of an unlisted type is logged.
    if (!raster.Valid() || !FormatOf(raster.GetDataType(), format))
    {
        if (raster.Valid())
            Print(LOG_ERROR, "A thumbnail of pixel type %d cannot be shown", int(raster.GetDataType()));
        return false;
    }
    // Raster rows are padded to four bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Row length 0 takes the width passed to glTexImage2D as the row length, overriding a value
    // that an earlier upload may have left set.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, format.internalFormat, raster.GetSize().x, raster.GetSize().y, 0, format.format,
                 format.type, raster.GetData());
    // Only level 0 is uploaded, and OpenGL's default minifying filter expects mipmaps: without
    // this the texture would be incomplete and not sample properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    return true;
}

void Preview::ResizeLists(size_t count)
{
    m_textures.resize(count);
    m_sizes.resize(count);
    // Existing entries are replaced as well as new ones. After a slide falls back, its entry is
    // the shared default picture, and uploading into it later would overwrite that picture for
    // everyone using it.
    for (auto& texture : m_textures)
        texture = SB::Texture::Create();
}

void Preview::RemoveLayer(const std::shared_ptr<ImageLayer>& layer) const
{
    // The scene and the image render are registered separately, so each is checked and cleared by
    // itself; a layer left in the scene would still be an object there after its picture is gone.
    if (ObjectScene* scene = m_core->GetObjectScene(); scene != nullptr && layer->GetInteractiveObject() != nullptr)
        scene->RemoveObject(layer->GetInteractiveObject(), "Default");
    if (ImageRender* images = m_core->GetImageRender())
        images->RemoveLayer(layer);
}

std::shared_ptr<ImageLayer> Preview::AddLayer(int kind, const std::shared_ptr<SB::Texture>& texture, glm::vec2 size,
                                              std::function<void()> picked) const
{
    auto layer = std::make_shared<ImageLayer>();
    layer->SetKind(kind);
    layer->SetTexture(texture, size);
    // The interactive object has to exist before the release callback can be attached and before
    // the scene receives it.
    layer->CreateInteractiveObject(true);
    layer->SetVisible(true);
    // The object stores the callback, so a strong reference inside it would keep the layer alive
    // for as long as the object lives.
    std::weak_ptr<ImageLayer> weak = layer;
    layer->GetInteractiveObject()->SetOnRelease([weak, picked = std::move(picked)] {
        // The locked pointer also keeps the layer alive until picked returns, even if picking
        // causes it to be removed.
        const std::shared_ptr<ImageLayer> alive = weak.lock();
        if (alive != nullptr && alive->GetIsTap())
            picked();
    });
    if (ObjectScene* scene = m_core->GetObjectScene())
        scene->AddObject(layer->GetInteractiveObject(), "Default");
    if (ImageRender* images = m_core->GetImageRender())
        images->AddLayer(layer);
    return layer;
}

// --- Slides ------------------------------------------------------------------------------

void PresentationThumbnailSource::Populate()
{
    // Cleared before the early returns, so one request leads to one attempt and not to another on
    // every frame.
    m_repopulate = false;
    if (m_core == nullptr)
        return;
    const PresentationManager* presentations = m_core->GetPresentationManager();
    PresentationFile presentation =
        presentations != nullptr ? presentations->GetCurrentPresentation() : PresentationFile();
    // Unlike the supplemental source, this loop does not filter by kind: every layer
    // GetActiveLayers returns is removed. It runs before the count is checked, so an empty
    // presentation still clears the old pictures.
    if (ImageRender* images = m_core->GetImageRender())
        for (const auto& [kind, layer] : images->GetActiveLayers(false))
            RemoveLayer(layer);
    const size_t n = presentation.narrations.size();
    if (n == 0)
        return;
    ResizeLists(n);
    const SB::TexturePtr fallback = SB::TextureManager::GetInstance().GetTexture(DEFAULT_THUMBNAIL, true);
    const std::string title = presentation.header.title;
    for (size_t i = 0; i < n; ++i)
    {
        // Thumbnails are stored top row first: turned back for the texture.
        Raster thumbnail = LibraryFiles::ReadPreview(presentation.narrations[i].narrationThumbnail);
        bool uploaded = false;
        if (thumbnail.Valid())
        {
            // SetThumbnail writes to whatever texture is bound, so this slide's own texture must
            // be bound first.
            m_textures[i]->Bind(0);
            uploaded = SetThumbnail(thumbnail.MirrorY());
            m_textures[i]->Unbind();
        }
        // An uploaded slide gets a fixed 16:9 size whatever its pixel dimensions. A missing
        // thumbnail and a refused pixel type both end in the square fallback; if the default
        // picture is missing too, the slide keeps its empty texture.
        if (uploaded)
            m_sizes[i] = glm::vec2(160.0f, 90.0f);
        else
        {
            if (fallback != nullptr)
                m_textures[i] = fallback;
            m_sizes[i] = glm::vec2(106.0f, 106.0f);
        }
        // The callback runs long after this loop, so it holds copies of the core pointer, title
        // and index and refers neither to the local presentation nor to this source.
        Core* core = m_core;
        const int32_t index = int32_t(i);
        AddLayer(SLIDE_KIND, m_textures[i], m_sizes[i], [core, title, index] {
            if (NarrationPlayer* player = core->GetNarrationPlayer())
                player->StopPlaying();
            if (PresentationManager* manager = core->GetPresentationManager())
            {
                // Running playback, narration first and then the presentation, is stopped before
                // the chosen one starts at this slide.
                manager->StopPlaying();
                manager->PlayPresentation(title, index);
            }
        });
    }
}

// --- Supplemental files ------------------------------------------------------------------

Raster SupplementalThumbnailSource::ReadPicture(const std::string& file) const
{
    // The path is resolved against the program data location first, and both the card lookup and
    // the PNG reader use the resolved path.
    const fs::path path = SB::FileSystem::GetAbsolutePath(file, SB::Location::ProgramData);
    // A card shows its own preview.
    if (path.string().find(".lvc") != std::string::npos)
        return DecodePng(Base64Decode(CardManager::GetSupplementalCard(path.string()).m_imageDataThumbnail));
    return ReadPng(path);
}

void SupplementalThumbnailSource::Picked(size_t index, const std::weak_ptr<ImageLayer>& layer) const
{
    // The index is stored even when the image render is absent or the layer has gone; the
    // highlight only follows it. Old highlights are cleared first so that the picked picture alone
    // ends up highlighted.
    if (SupplementalFileManager* files = m_core->GetSupplementalFileManager())
        files->SetSlideIndex(int(index));
    ImageRender* images = m_core->GetImageRender();
    if (images != nullptr)
        images->ClearHighlights();
    if (const std::shared_ptr<ImageLayer> alive = layer.lock())
        alive->SetHighlighted(true);
}

void SupplementalThumbnailSource::Populate()
{
    m_repopulate = false;
    if (m_core == nullptr)
        return;
    const SupplementalLibrary* library = m_core->GetSupplementalLibrary();
    // Without a library the list is empty, so the loop below removes the old layers and none are
    // added.
    const std::vector<fs::path> files = library != nullptr ? library->GetActiveFilesList() : std::vector<fs::path>();
    if (ImageRender* images = m_core->GetImageRender())
        for (const auto& [kind, layer] : images->GetLayersOfKind(SUPPLEMENTAL_KIND))
            RemoveLayer(layer);
    // With an unchanged file count the textures are kept and uploaded into again; a changed count
    // replaces them all.
    if (m_textures.size() != files.size())
        ResizeLists(files.size());
    for (size_t i = 0; i < files.size(); ++i)
    {
        const Raster picture = ReadPicture(files[i].string());
        // The layer takes the picture's pixel dimensions, and an unreadable file gets size zero
        // but still a layer, so layer positions keep matching file indices.
        m_sizes[i] = picture.Valid() ? glm::vec2(picture.GetSize().x, picture.GetSize().y) : glm::vec2(0.0f);
        m_textures[i]->Bind(0);
        SetThumbnail(picture);
        m_textures[i]->Unbind();
        // The callback needs the layer that AddLayer has yet to return. It shares this initially
        // empty holder, which is filled right after the call; the weak pointer inside avoids the
        // layer being kept alive by its own callback.
        auto holder = std::make_shared<std::weak_ptr<ImageLayer>>();
        const std::shared_ptr<ImageLayer> layer =
            AddLayer(SUPPLEMENTAL_KIND, m_textures[i], m_sizes[i], [this, i, holder] { Picked(i, *holder); });
        *holder = layer;
        layer->SetName(files[i].string());
    }
}

void SupplementalThumbnailSource::Reload()
{
    // Populate builds every layer afresh (the kind-0 layers first removed), so a reload
    // leaves one layer per file.
    Populate();
}

void SupplementalThumbnailSource::Step(bool forward)
{
    if (m_core == nullptr)
        return;
    const SupplementalLibrary* library = m_core->GetSupplementalLibrary();
    SupplementalFileManager* manager = m_core->GetSupplementalFileManager();
    if (library == nullptr || manager == nullptr)
        return;
    // n + 1 positions: every file and one past the last.
    const int n = int(library->GetActiveFilesList().size());
    const int k = manager->GetSlideIndex();
    // Going back adds n, which is -1 modulo n + 1, and so avoids a negative remainder. With n = 3,
    // forward from 3 gives 4 % 4 = 0, back from 0 gives 3 % 4 = 3, and back from 2 gives 5 % 4 =
    // 1.
    const int index = forward ? (k + 1) % (n + 1) : (n + k) % (n + 1);
    manager->SetSlideIndex(index);
    if (ImageRender* images = m_core->GetImageRender())
        images->HighlightLayerAt(index);
}

void SupplementalThumbnailSource::SelectNext()
{
    Step(true);
}

void SupplementalThumbnailSource::SelectPrevious()
{
    Step(false);
}
