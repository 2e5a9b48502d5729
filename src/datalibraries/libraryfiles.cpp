/*
 * Stateless helpers for pictures, record files and library paths. Paths from outside come in
 * through ToLibraryPath, for text, or FromAbsolute, for full paths; both yield a relative path and
 * write their output only on success. IsBelow then compares such paths, and ToAbsolute and ToText
 * turn them back into a location or a text. MakePreview and ReadPreview are the two halves of one
 * serialised format.
 */
#include "datalibraries/libraryfiles.h"

#include <algorithm>
#include <cstring>

#include <stb_image.h>

#include "foundation/voxels/pngreader.h"
#include "foundation/voxels/raster.h"
#include "narration/narrationfile.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbserialise.h"

namespace fs = std::filesystem;

namespace LibraryFiles
{

namespace
{

fs::path ProgramDataPath(const fs::path& name)
{
    return SB::FileSystem::GetAbsolutePath(name, SB::Location::ProgramData);
}

} // namespace

Raster ReadPreview(SB::FileHandle& preview)
{
    Raster thumbnail;
    // The size is asked only of a valid handle; an empty file skips deserialising, which would
    // find nothing to read.
    if (preview.Valid() && preview.GetSize() != 0)
    {
        // The handle may stand past its data after MakePreview wrote it or after an earlier read,
        // so reading starts from the beginning.
        preview.Seek(0);
        SB::Deserialise(preview, thumbnail);
    }
    return thumbnail;
}

SB::FileHandle MakePreview(const Raster& raster)
{
    SB::FileHandle preview = NewMemoryFileHandle();
    SB::Serialise(preview, raster);
    return preview;
}

// True means that read was called, not that it understood the content; a callback has to report
// damaged data by its own means.
bool ReadRecordFile(const fs::path& path, const std::function<void(SB::FileHandle)>& read)
{
    if (!SB::FileSystem::IsFile(path, SB::Location::ProgramData))
        return false;
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::ProgramData);
    if (!file.Valid())
        return false;
    read(file);
    return true;
}

Raster DecodePicture(const std::string& bytes)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    // The final 4 makes the decoder expand every picture to RGBA; channels only receives the count
    // stored in the file and is not used further.
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &width,
                                            &height, &channels, 4);
    if (pixels == nullptr)
        return Raster();
    Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(width, height, 1));
    // RGBA8 rows need no padding: the buffer is the decoder's, row for row.
    std::memcpy(picture.GetData(), pixels, size_t(width) * size_t(height) * 4);
    // The pixels belong to the decoder and are released only after the copy above.
    stbi_image_free(pixels);
    return picture;
}

Raster ReadPngPicture(const fs::path& file)
{
    std::error_code error;
    // The error_code overload reports a missing or unreachable file as false instead of throwing.
    if (!fs::is_regular_file(file, error))
        return Raster();
    PNGReader reader;
    reader.OpenFiles({file.string()});
    const glm::ivec3 size = reader.GetSize();
    if (size.x <= 0 || size.y <= 0)
        return Raster();
    // Reads one slice of depth 1. The mirroring makes the row order the opposite of what
    // DecodePicture returns, so the two results are not interchangeable.
    return reader.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0).MirrorY();
}

bool RewriteChecked(const fs::path& name, const std::string& bytes, const char* what)
{
    return SB::WriteFileChecked(name, SB::Location::ProgramData, bytes, what);
}

void KeepCorruptCopy(const fs::path& name, const char* what)
{
    // The suffix follows the full name, so "index.json" becomes "index.json.corrupt". The file is
    // copied, not moved, and the original stays in place.
    const fs::path aside = name.string() + ".corrupt";
    if (SB::FileSystem::Copy(name, SB::Location::ProgramData, aside, SB::Location::ProgramData))
        Print(LOG_WARNING, "The unreadable %s was kept as %s", what, ProgramDataPath(aside).string().c_str());
    else
        Print(LOG_ERROR, "Cannot keep the unreadable %s aside as %s", what, aside.string().c_str());
}

bool ToLibraryPath(const std::string& text, fs::path& libraryPath)
{
    // A NUL would end the name early in calls that take C strings, so the checked name and the
    // opened one could differ. The empty test also protects front() below.
    if (text.empty() || text.find('\0') != std::string::npos)
        return false;
    std::string generic = text;
    // Done before the tests so that one check covers both separators: "\x" is refused as a root
    // just like "/x".
    std::replace(generic.begin(), generic.end(), '\\', '/');
    // A drive name ("C:") is a root elsewhere; it never names something inside the library.
    if (generic.front() == '/' || (generic.size() >= 2 && generic[1] == ':'))
        return false;
    fs::path result;
    size_t start = 0;
    // The bound includes the size itself so that a trailing separator is seen: "a/b/" yields "a",
    // "b" and an empty last piece, which ends the loop. In "a//b" the empty piece is not the last
    // and goes on to the name check.
    while (start <= generic.size())
    {
        const size_t end = std::min(generic.find('/', start), generic.size());
        const std::string component = generic.substr(start, end - start);
        // A trailing separator names the folder itself.
        if (component.empty() && end == generic.size() && !result.empty())
            break;
        if (!SB::IsPlainFileName(component))
            return false;
        result /= component;
        start = end + 1;
    }
    libraryPath = result;
    return true;
}

bool IsOwnLibraryText(const std::string& text)
{
    // The explicit length 2 keeps the NUL in the search set; a plain literal would stop before it.
    // A backslash is refused because ToLibraryPath would change it.
    if (text.empty() || text.front() == '/' || (text.size() >= 2 && text[1] == ':') ||
        text.find_first_of(std::string("\\\0", 2)) != std::string::npos)
        return false;
    size_t start = 0;
    while (true)
    {
        const size_t end = std::min(text.find('/', start), text.size());
        const size_t length = end - start;
        // Refuses "", "." and "..", while ".a" and "..a" pass. "a/" fails here on its empty last
        // piece although ToLibraryPath accepts it as "a".
        if (length == 0 || (text[start] == '.' && (length == 1 || (length == 2 && text[start + 1] == '.'))))
            return false;
        if (end == text.size())
            return true;
        start = end + 1;
    }
}

// Walks both paths in step. Comparing whole components keeps "ab/c" from counting as below "a",
// which a text prefix test would allow.
bool IsBelow(const fs::path& libraryPath, const fs::path& folder, bool allowSelf)
{
    auto item = libraryPath.begin();
    for (auto part = folder.begin(); part != folder.end(); ++part, ++item)
    {
        // The end test has to come first: the folder may be longer than the path, and the end
        // iterator must not be dereferenced.
        if (item == libraryPath.end() || *item != *part)
            return false;
    }
    return item != libraryPath.end() || allowSelf;
}

bool FromAbsolute(const fs::path& absolute, fs::path& libraryPath)
{
    if (!absolute.is_absolute())
        return false;
    // Both sides are normalised first, so "x/../y" below the root comes out as "y". This is text
    // work only; symbolic links are not followed.
    const fs::path root = ProgramDataPath("").lexically_normal();
    const fs::path relative = absolute.lexically_normal().lexically_relative(root);
    // Empty means no relative path exists, "." is the root itself, and a leading ".." lies
    // outside. The empty test guards the dereference.
    if (relative.empty() || relative == "." || *relative.begin() == "..")
        return false;
    fs::path result;
    for (const fs::path& part : relative)
    {
        // A trailing separator shows up as an empty last part; dropping it makes "a/b/" and "a/b"
        // the same library path.
        if (!part.empty() && part != ".")
            result /= part;
    }
    if (result.empty())
        return false;
    libraryPath = result;
    return true;
}

fs::path ToAbsolute(const fs::path& libraryPath)
{
    return ProgramDataPath(libraryPath);
}

std::vector<std::string> ListFolder(const fs::path& folder)
{
    std::vector<std::string> names;
    SB::FileSystem::GetFileList((folder / "*").string(), names, false);
    // Sorting makes the result independent of the order the file system lists in; by bytes, "B"
    // comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

bool RemoveFirst(std::vector<fs::path>& list, const fs::path& path)
{
    const auto found = std::find(list.begin(), list.end(), path);
    if (found == list.end())
        return false;
    // Later entries move up and keep their order; further copies of the same path remain.
    list.erase(found);
    return true;
}

std::string ToText(const fs::path& libraryPath)
{
    return libraryPath.string();
}

} // namespace LibraryFiles
