#pragma once
// The byte-level helpers of the avatar figures, shared by the model check and the GPU upload
// so that both see the same bytes: component sizes, accessor ranges and a buffer view's bytes
// with the sparse substitution the upload applies; and what every reader of binary glTF (the
// figures, the mesh importer) shares: the file's load with its required extensions checked,
// and the image loader and file callbacks it hands tinygltf.
//
// Thread safety: pure functions of a model they only read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tinygltf
{
class Model;
struct Accessor;
struct Image;
class TinyGLTF;
} // namespace tinygltf

namespace Avatar
{

// Bytes of one component (0 for an unknown type) and components of an accessor type (0 for
// an unknown type).
uint32_t ComponentSize(int32_t componentType);
uint32_t ComponentCount(int32_t type);

// Whether the view lies inside its buffer.
bool ViewInRange(const tinygltf::Model& model, int32_t view);
// Whether every element of the accessor lies inside its view (which lies in its buffer); an
// accessor without a view is refused. A sparse accessor must also have its indices and values
// inside their views and every index below its count.
bool AccessorInRange(const tinygltf::Model& model, int32_t accessor);
// Like AccessorInRange, but a sparse accessor may have no view: its elements are then zeros
// with the sparse ones written over them (glTF's rule; the figures' upload needs views, the mesh
// import reads such accessors through DenseElements).
bool ElementsInRange(const tinygltf::Model& model, int32_t accessor);
// The accessor's elements packed one after another: its view's (zeros without a view), with a
// sparse accessor's elements written over theirs. REQUIRES: ElementsInRange(accessor).
std::vector<uint8_t> DenseElements(const tinygltf::Model& model, int32_t accessor);
// The first accessor, in the model's order, that uses the view and is sparse; -1 for none.
int32_t FirstSparseAccessor(const tinygltf::Model& model, int32_t view);
// The bytes of the view as they go to the GPU: its own bytes, with the sparse elements of the
// view's first sparse accessor written over theirs. REQUIRES: ViewInRange(view) and, when
// the view has a sparse accessor, AccessorInRange of it.
std::vector<uint8_t> ViewBytes(const tinygltf::Model& model, int32_t view);

// An embedded image may not announce more decoded bytes than this many times its encoded
// size: a few hundred bytes of header must not make the decoder allocate gigabytes. Real
// images compress far less.
constexpr uint64_t MAX_IMAGE_EXPANSION = 65536;

// The option tinygltf's own image loader reads through its user pointer. tinygltf declares its
// struct only inside its implementation, so this one repeats its layout (one bool).
struct ImageLoadOption
{
    // Images keep their own channels instead of being widened to RGBA.
    bool preserveChannels = false;
};

// tinygltf's image loader behind a check of the image's header, whatever its kind (JPEG, PNG,
// ...): an image whose header gives no size, announcing more than MAX_IMAGE_EXPANSION times its
// size, or a PNG with a chunk running past its bytes, is refused with the reason in err; others
// are decoded by tinygltf's own loader. userData: an ImageLoadOption, or null for tinygltf's
// defaults.
bool LoadPlausibleImage(tinygltf::Image* image, int index, std::string* err, std::string* warn, int requiredWidth,
                        int requiredHeight, const unsigned char* bytes, int size, void* userData);

// The extensions a binary glTF file lists as required (its JSON chunk's extensionsRequired)
// that no reader here implements: every one, since neither the figures nor the mesh import
// decodes compressed (Draco, meshopt) or quantized geometry, and tinygltf leaves extensions to
// its caller. They are read before tinygltf parses the file, because tinygltf refuses such a
// file by what the extension left out (an accessor without a view, a fallback buffer without
// bytes), which describes a valid file as broken. Empty when the bytes are no binary glTF or
// its JSON chunk is unreadable: tinygltf's parse then says why. Extensions only used
// (extensionsUsed) are not listed: the reader leaves them aside and reads what it knows.
std::vector<std::string> UnreadRequiredExtensions(const unsigned char* bytes, size_t size);

// Reads the binary glTF file whole into model through the loader, its external buffers and
// images looked up beside it: false, with the reason in error (tinygltf's, the version when it
// is not 2 (the container's, or the asset's major version) or the asset's minVersion is above
// 2.0, or the required extensions no reader here implements, named), when it cannot be
// read, is of another version, needs an extension (UnreadRequiredExtensions) or does not
// parse. tinygltf's warnings go to warning.
bool LoadBinaryGltfFile(tinygltf::TinyGLTF& loader, tinygltf::Model& model, const std::filesystem::path& file,
                        std::string& error, std::string& warning);

// What tinygltf may open for the external buffers and images a binary glTF file names: regular
// files in the file's own folder or below it. Its default opens any path, the current folder
// included, so a file from elsewhere could read any file of the machine, or name a pipe or a
// device whose read never ends. Constructed with the loader, whose file callbacks it becomes:
// it must outlive the loader's reads.
class ExternalFiles
{
public:
    ExternalFiles(tinygltf::TinyGLTF& loader, const std::filesystem::path& file);
    ExternalFiles(const ExternalFiles&) = delete;
    ExternalFiles& operator=(const ExternalFiles&) = delete;

    // Whether tinygltf may read the path it asks for.
    bool Allowed(const std::string& path) const;

private:
    std::filesystem::path m_folder;
};

} // namespace Avatar
