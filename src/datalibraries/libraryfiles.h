#pragma once
// The file work every content library shares, written once: the checked rewrite of an index
// or record file, keeping an unreadable file aside, turning a path named by the front end, an
// index file or an archive into a library path that cannot leave its library folder, and the
// name-ordered listing of a folder.
//
// Library paths are relative to the library root (the program's folder in ProgramData) and
// use the platform's separator; a backslash read from a file, an archive or the front end is
// taken as a separator too.
//
// Thread safety: pure functions over the file system; callers guard their own files.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class Raster;

namespace SB
{
class FileHandle;
}

namespace LibraryFiles
{

// The thumbnail a narration or presentation record carries: a serialised Raster in an
// in-memory file, or an empty file for none. ReadPreview gives an empty Raster for none.
Raster ReadPreview(SB::FileHandle& preview);
SB::FileHandle MakePreview(const Raster& raster);
// Opens the record file (a library path) for reading and hands it to read; false (read not
// called) when it is no file or cannot be opened.
bool ReadRecordFile(const std::filesystem::path& path, const std::function<void(SB::FileHandle)>& read);
// A picture file's bytes (PNG, JPEG, ...) decoded as RGBA8, first row first; an invalid
// Raster when they cannot be decoded.
Raster DecodePicture(const std::string& bytes);
// The picture of a PNG file (absolute path), last row first as the screen and the image
// writers take it; an invalid Raster when it cannot be decoded.
Raster ReadPngPicture(const std::filesystem::path& file);

// Writes bytes to name + ".tmp" (relative to ProgramData), flushes it to disk, grants every
// user access and renames it over name. Returns whether name now holds the bytes; on any
// failure the old file stays as it was, the temporary is removed and the failure is logged as
// "Cannot write the <what> to ..." or "Cannot replace the <what> ...".
bool RewriteChecked(const std::filesystem::path& name, const std::string& bytes, const char* what);
// Copies the unreadable file name to name + ".corrupt" (both relative to ProgramData) before
// a save can replace it, and logs where it went.
void KeepCorruptCopy(const std::filesystem::path& name, const char* what);

// The library path named by text: backslashes become separators; an empty text, an absolute
// path, a root or drive name, and any empty, "." or ".." component are refused (false).
bool ToLibraryPath(const std::string& text, std::filesystem::path& libraryPath);
// A quick test that needs no path built: true only when ToLibraryPath accepts text and gives
// a path whose text is text itself (plain components joined by the platform separator). False
// says nothing: ToLibraryPath decides.
bool IsOwnLibraryText(const std::string& text);
// Whether libraryPath is folder itself (when allowSelf) or lies below it; both relative,
// compared component by component.
bool IsBelow(const std::filesystem::path& libraryPath, const std::filesystem::path& folder, bool allowSelf = false);
// The library path of an absolute path below the library root, or false when it lies
// elsewhere (after resolving "." and ".." lexically).
bool FromAbsolute(const std::filesystem::path& absolute, std::filesystem::path& libraryPath);
// The absolute path of a library path.
std::filesystem::path ToAbsolute(const std::filesystem::path& libraryPath);

// The names directly in the folder (absolute), files and folders alike, in name order (byte
// order), leaving out files still being written; empty for a missing folder.
std::vector<std::string> ListFolder(const std::filesystem::path& folder);

// Removes the first occurrence of path from the list; false when it was not there.
bool RemoveFirst(std::vector<std::filesystem::path>& list, const std::filesystem::path& path);

// The path's narrow form with the platform's separator, as stored in index files and handed
// to the front end.
std::string ToText(const std::filesystem::path& libraryPath);

} // namespace LibraryFiles
