// The engine's file system as scripts see it: the static FileSystem operations over the base
// folders, the FileHandle value over an open file, the abstract IFile behind it, and
// `exists`. The path type is the one `path` class, whichever spelling a declaration uses.
//
// Byte buffers are a str (its UTF-8 bytes and a terminating zero, a temporary that lives for
// the call) or None; a count beyond the buffer is refused before the engine touches memory,
// as are base folders and modes outside their constants and a handle without an open file.

%{
#include <cstring>
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/ifile.h"
#include "sbframework/sbfilesystem/zipreader.h"

// The largest block the compressed reads and writes accept.
static constexpr size_t LumivoxCompressedLimit = 2113929216;

// Whether the status of the path itself (relative to the current folder) says it is there.
static bool LumivoxPathExists(const std::filesystem::path& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

#ifdef SWIGCSHARP
namespace LumivoxCSharp
{
// The file's data as the string hook's text: up to its first zero byte within the file's size,
// copied so that a terminator follows even when the data hold none (the hook must never read
// past the file). Null without data. The copy lives until the next call on this thread, after
// the hook has taken its own.
inline const char* TextOfFileData(const void* data, uint64_t size)
{
    if (!data)
        return nullptr;
    static thread_local std::string text;
    const char* bytes = static_cast<const char*>(data);
    const void* zero = std::memchr(bytes, 0, size);
    text.assign(bytes, zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : size);
    return text.c_str();
}

// The compressed-block bound the front end sizes its buffers with, in 32-bit arithmetic and
// without an upper input limit.
inline unsigned int LZ4CompressBound(unsigned int size)
{
    return size + size / 255u + 16u;
}
}
#endif

#ifdef SWIGPYTHON
// The file's data up to its first zero byte, looked for only within the file's size.
static PyObject* LumivoxTextOfData(const void* data, uint64_t size, const char* function)
{
    if (!data)
        Py_RETURN_NONE;
    const char* bytes = static_cast<const char*>(data);
    const void* zero = std::memchr(bytes, 0, size);
    if (!zero) {
        PyErr_Format(PyExc_ValueError, "in method '%s', the file's data hold no terminating zero", function);
        return nullptr;
    }
    return PyUnicode_DecodeUTF8(bytes, static_cast<const char*>(zero) - bytes, "surrogateescape");
}
#endif
%}

namespace boost { namespace filesystem { typedef fs::path path; } }

#ifdef SWIGPYTHON
// Byte buffers: a str or None; the bytes the buffer holds are kept for the count's check.
%typemap(in, noblock=1) char *buffer (std::string lumivoxText, size_t lumivoxBytes = 0), char const *data (std::string lumivoxText, size_t lumivoxBytes = 0) {
  if ($input == Py_None) {
    $1 = 0;
  } else if (PyUnicode_Check($input)) {
    Py_ssize_t length = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize($input, &length);
    if (!utf8) SWIG_fail;
    lumivoxText.assign(utf8, static_cast<size_t>(length));
    lumivoxText.push_back('\0');
    $1 = &lumivoxText[0];
    lumivoxBytes = lumivoxText.size();
  } else {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_STRING, noblock=1) char *buffer, char const *data {
  $1 = ($input == Py_None || PyUnicode_Check($input)) ? 1 : 0;
}
// The buffer is always argument 2 (after the handle or file).
%typemap(check, noblock=1) size_t size {
  if ($1 > lumivoxBytes2) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', argument $argnum of type 'size_t' exceeds the buffer");
  }
}
%typemap(check, noblock=1) size_t compressedSize {
  if ($1 > lumivoxBytes2) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', argument $argnum of type 'size_t' exceeds the buffer");
  }
  if ($1 >= LumivoxCompressedLimit) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', argument $argnum of type 'size_t' exceeds the compressed block limit");
  }
}
// The wide text form: the module makes no wide buffers, so only None, with nothing to write.
%typemap(check, noblock=1) size_t wideSize {
  if ($1 && !arg2) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', argument $argnum of type 'size_t' exceeds the buffer");
  }
}
// Base folders and modes index the engine's tables: only the constants pass.
%typemap(check, noblock=1) SB::Location::Type {
  if ($1 < SB::Location::Resources || $1 > SB::Location::UserMusic) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', argument $argnum of type 'SB::Location::Type' is not one of the Location constants");
  }
}
%typemap(check, noblock=1) SB::IFile::MODE {
  if ($1 < SB::IFile::FILE_READ || $1 > SB::IFile::FILE_APPEND_UPDATE) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', argument $argnum of type 'SB::IFile::MODE' is not one of the IFile constants");
  }
}

// Reads and writes need a handle with an open file; the handle's path, validity and reopening
// are answered for any handle.
%typemap(check, noblock=1) SB::FileHandle *self, SB::FileHandle const *self {
  if (!$1 && !LumivoxSelfMayBeNone("$symname")) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
  if ($1 && !LumivoxSelfMayBeNone("$symname") && std::string_view("$symname") != "FileHandle_Valid" &&
      std::string_view("$symname") != "FileHandle_GetPath" && std::string_view("$symname") != "FileHandle_Open" &&
      !$1->Valid()) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', the handle has no open file");
  }
}

// Typed reads give the success and the value read (zero when nothing was read).
%define LV_TYPED_READ(T, NAME, FROM)
%typemap(in, numinputs=0, noblock=1) T &NAME (T lumivoxValue = T()) {
  $1 = &lumivoxValue;
}
%typemap(argout, noblock=1) T &NAME {
  $result = SWIG_Python_AppendOutput($result, FROM(*$1));
}
%enddef
LV_TYPED_READ(int8_t, byteValue, PyLong_FromLong)
LV_TYPED_READ(int16_t, int16Value, PyLong_FromLong)
LV_TYPED_READ(uint16_t, uint16Value, PyLong_FromLong)
LV_TYPED_READ(int32_t, int32Value, PyLong_FromLong)
LV_TYPED_READ(uint32_t, uint32Value, PyLong_FromUnsignedLong)
LV_TYPED_READ(int64_t, int64Value, PyLong_FromLongLong)
LV_TYPED_READ(uint64_t, uint64Value, PyLong_FromUnsignedLongLong)
LV_TYPED_READ(float, floatValue, PyFloat_FromDouble)
LV_TYPED_READ(double, doubleValue, PyFloat_FromDouble)
LV_TYPED_READ(bool, boolValue, PyBool_FromLong)
LV_TYPED_READ(std::string, stringValue, SWIG_From_std_string)

// A resource's file times come back as a list of three ints (seconds since 1970), as the
// typed reads give their values: the module makes no time objects to store them in. They
// stay 0 when the resource is found nowhere.
%typemap(in, numinputs=0, noblock=1) time_t &creation (time_t lumivoxTime = 0), time_t &access (time_t lumivoxTime = 0), time_t &write (time_t lumivoxTime = 0) {
  $1 = &lumivoxTime;
}
%typemap(argout, noblock=1) time_t &creation, time_t &access, time_t &write {
  $result = SWIG_Python_AppendOutput($result, PyLong_FromLongLong(static_cast<long long>(*$1)));
}

// An archive to mount: a shared reader, or an open FileHandle of a zip file, which the
// module reads as an archive without a key (no module function makes a reader). A file
// that is no archive is refused rather than mounted empty.
%typemap(in, noblock=1) SB::ZipReaderPtr archive {
  if ($input == Py_None) {
    %argument_nullref("$type", $symname, $argnum);
  }
  {
    void *lumivoxPointer = 0;
    if (SWIG_IsOK(SWIG_ConvertPtr($input, &lumivoxPointer, $descriptor(std::shared_ptr< SB::ZipReader > *), 0)) && lumivoxPointer) {
      $1 = *static_cast<SB::ZipReaderPtr *>(lumivoxPointer);
    } else if (SWIG_IsOK(SWIG_ConvertPtr($input, &lumivoxPointer, $descriptor(SB::FileHandle *), 0)) && lumivoxPointer) {
      const SB::FileHandle &lumivoxFile = *static_cast<SB::FileHandle *>(lumivoxPointer);
      if (!lumivoxFile.Valid()) {
        SWIG_exception_fail(SWIG_ValueError, "in method '$symname', the handle has no open file");
      }
      $1 = std::make_shared<SB::ZipReader>(lumivoxFile);
    } else {
      %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
    }
    if (!$1 || !$1->IsValid()) {
      SWIG_exception_fail(SWIG_ValueError, "in method '$symname', argument $argnum is no zip archive");
    }
  }
}

// The file's data as text (None without data); an error is pending when the result is null.
%typemap(out, noblock=1) PyObject *GetPointer, PyObject *GetPointerConst {
  if (!$1) SWIG_fail;
  $result = $1;
}

// A handle is made only without a file: the module hands out no file object whose
// ownership a handle could share.
%typemap(check, noblock=1) SB::IFile *file {
  if ($1) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', argument $argnum of type 'SB::IFile *' must be None");
  }
}
%typemap(check, noblock=1) char const *bytes {
  if (!$1) {
    SWIG_exception_fail(SWIG_ValueError, "invalid null reference in method '$symname', argument $argnum of type 'uint8_t *'");
  }
}

// A path result that refers to the handle's own member keeps the handle alive.
%typemap(ret, noblock=1) boost::filesystem::path const & GetPath {
  if ($result && $result != Py_None) PyObject_SetAttrString($result, "__swig_container", $self);
}
#endif

#ifdef SWIGCSHARP
// A buffer given as null with a non-zero count is not read or written: the call answers
// false and leaves the file as it was. The buffer is always argument 2 (after the file).
// The names are used only by these buffer parameters, so the rule stays in place for the
// in-memory files declared later.
%typemap(check, noblock=1) size_t byteCount {
  if ($1 && !arg2) {
    return $null;
  }
}
#endif

namespace SB {

// The enumerators are published with the other constants.
%ignore Location::Resources;
%ignore IFile::FILE_READ;
class Location {
public:
    enum Type { Resources = 0 };
};

%nodefaultctor IFile;
class IFile {
public:
    enum MODE { FILE_READ = 0 };
    virtual ~IFile();
    virtual bool Open(boost::filesystem::path const & path, SB::IFile::MODE mode);
    virtual bool Valid() const;
    virtual void Seek(size_t position) const;
    virtual size_t Tell() const;
    virtual size_t GetSize() const;
#ifdef SWIGPYTHON
    virtual bool Read(char *buffer, size_t size) const;
    virtual bool Write(wchar_t const *text, size_t wideSize);
    virtual bool Write(char const *data, size_t size);
#else
    virtual bool Read(char *destination, size_t byteCount, uint64_t *countRead = 0) const;
    virtual bool Write(char const *source, size_t byteCount);
    virtual bool Write(wchar_t const *wideSource, size_t byteCount);
#endif
    virtual void Flush();
};

class FileHandle {
public:
    FileHandle();
    FileHandle(SB::IFile *file, boost::filesystem::path const & path);
    ~FileHandle();
    boost::filesystem::path const & GetPath() const;
    bool Valid() const;
    bool Open(boost::filesystem::path const & path, SB::IFile::MODE mode);
    void Seek(size_t position) const;
    size_t Tell() const;
    size_t GetSize() const;
#ifdef SWIGPYTHON
    bool Read(char *buffer, size_t size) const;
    bool Write(wchar_t const *text, size_t wideSize);
    bool Write(char const *data, size_t size);
    bool ReadCompressed(char *buffer, size_t compressedSize) const;
    bool WriteCompressed(char const *data, size_t compressedSize);
#else
    bool Read(char *destination, size_t byteCount, uint64_t *countRead = 0) const;
    bool ReadCompressed(char *destination, size_t byteCount, uint64_t *countRead = 0) const;
    bool Write(char const *source, size_t byteCount);
    bool Write(wchar_t const *wideSource, size_t byteCount);
    bool WriteCompressed(char const *source, size_t byteCount);
#endif
    void Flush();
    bool ReadBool(bool &boolValue) const;
    bool ReadByte(int8_t &byteValue) const;
    bool ReadInt16(int16_t &int16Value) const;
    bool ReadUInt16(uint16_t &uint16Value) const;
    bool ReadInt(int32_t &int32Value) const;
    bool ReadUInt(uint32_t &uint32Value) const;
    bool ReadInt64(int64_t &int64Value) const;
    bool ReadUInt64(uint64_t &uint64Value) const;
    bool ReadFloat(float &floatValue) const;
    bool ReadDouble(double &doubleValue) const;
    bool ReadString(std::string &stringValue) const;
    bool WriteBool(bool value);
    bool WriteByte(int8_t value);
    bool WriteInt16(int16_t value);
    bool WriteUInt16(uint16_t value);
    bool WriteInt(int32_t value);
    bool WriteUInt(uint32_t value);
    bool WriteInt64(int64_t value);
    bool WriteUInt64(uint64_t value);
    bool WriteFloat(float value);
    bool WriteDouble(double value);
    bool WriteString(std::string const & value);
};

class FileSystem {
public:
#ifdef SWIGCSHARP
    static FileHandle OpenFile(char const *name, SB::IFile::MODE mode = SB::IFile::FILE_READ, SB::Location::Type location = SB::Location::Resources);
    static FileHandle OpenFile(std::string const & name, SB::IFile::MODE mode = SB::IFile::FILE_READ, SB::Location::Type location = SB::Location::Resources);
    static FileHandle OpenFile(boost::filesystem::path const & path, SB::IFile::MODE mode = SB::IFile::FILE_READ, SB::Location::Type location = SB::Location::Resources);
    static FileHandle OpenFileAuto(boost::filesystem::path const & path, SB::IFile::MODE mode = SB::IFile::FILE_READ);
    static bool IsFile(boost::filesystem::path const & path, SB::Location::Type location = SB::Location::Resources);
    static bool IsDirectory(boost::filesystem::path const & path, SB::Location::Type location = SB::Location::Resources);
    static bool IsLocal(boost::filesystem::path const path, SB::Location::Type location = SB::Location::Resources);
    static void Copy(boost::filesystem::path const & source, SB::Location::Type sourceLocation, boost::filesystem::path const & destination, SB::Location::Type destinationLocation = SB::Location::WorkingDir);
    static void Delete(boost::filesystem::path const & path, SB::Location::Type location);
    static int Rename(boost::filesystem::path const & from, boost::filesystem::path const & to, SB::Location::Type location);
    static int MkDir(boost::filesystem::path const & path);
    static boost::filesystem::path GetAbsolutePath(boost::filesystem::path const & path, SB::Location::Type location);
    static boost::filesystem::path GetInstallationPath();
    static boost::filesystem::path GetPathFromBytes(char const *bytes);
    static std::string GetNativePathString(boost::filesystem::path const & path);
    static std::string GetNativeParentPathString(boost::filesystem::path const & path);
    static bool GetFileList(std::string const & folder, std::vector< std::string > & list, bool sort = false);
    static void GetTimes(boost::filesystem::path const & path, time_t & creation, time_t & access, time_t & write);
    static void GrantAllUsersFilePermission(boost::filesystem::path const & path);
    static void AddResourcesSearchPath(boost::filesystem::path const & folder);
    static void AddArchive(SB::ZipReaderPtr archive);
    static void DumpSystemPaths();
    static std::string GenDateTimeSecStr();
#else
    static FileHandle OpenFile(boost::filesystem::path const & path, SB::IFile::MODE mode, SB::Location::Type location);
    static FileHandle OpenFile(boost::filesystem::path const & path, SB::IFile::MODE mode);
    static FileHandle OpenFile(boost::filesystem::path const & path);
    static FileHandle OpenFile(std::string const & path, SB::IFile::MODE mode, SB::Location::Type location);
    static FileHandle OpenFile(std::string const & path, SB::IFile::MODE mode);
    static FileHandle OpenFile(std::string const & path);
    static FileHandle OpenFileAuto(boost::filesystem::path const & path, SB::IFile::MODE mode);
    static FileHandle OpenFileAuto(boost::filesystem::path const & path);
    static bool IsFile(boost::filesystem::path const & path, SB::Location::Type location);
    static bool IsFile(boost::filesystem::path const & path);
    static bool IsDirectory(boost::filesystem::path const & path, SB::Location::Type location);
    static bool IsDirectory(boost::filesystem::path const & path);
    static bool IsLocal(boost::filesystem::path const path, SB::Location::Type location);
    static bool IsLocal(boost::filesystem::path const path);
    static bool GetFileList(std::string const & pattern, std::vector< std::string > & list, bool sort);
    static bool GetFileList(std::string const & pattern, std::vector< std::string > & list);
    static bool Copy(boost::filesystem::path const & source, SB::Location::Type sourceLocation, boost::filesystem::path const & destination, SB::Location::Type destinationLocation);
    static bool Copy(boost::filesystem::path const & source, SB::Location::Type sourceLocation, boost::filesystem::path const & destination);
    static bool Delete(boost::filesystem::path const & path, SB::Location::Type location);
    static bool Rename(boost::filesystem::path const & from, boost::filesystem::path const & to, SB::Location::Type location);
    static bool MkDir(boost::filesystem::path const & path);
    static void AddResourcesSearchPath(boost::filesystem::path const & folder);
    static boost::filesystem::path GetAbsolutePath(boost::filesystem::path const & path, SB::Location::Type location);
    static boost::filesystem::path GetInstallationPath();
    static std::string GetNativePathString(boost::filesystem::path const & path);
    static std::string GetNativeParentPathString(boost::filesystem::path const & path);
    static void GrantAllUsersFilePermission(boost::filesystem::path const & path);
    static void DumpSystemPaths();
    static std::string GenDateTimeSecStr();
    static void GetTimes(boost::filesystem::path const & path, time_t & creation, time_t & access, time_t & write);
    static void AddArchive(SB::ZipReaderPtr archive);
#endif
};
}

#ifdef SWIGCSHARP
// The file's data as text through the string hook (null for a file without data).
%extend SB::FileHandle {
    char const *GetPointer() { return LumivoxCSharp::TextOfFileData($self->GetPointer(), $self->GetSize()); }
    char const *GetPointerConst() const { return LumivoxCSharp::TextOfFileData($self->GetPointerConst(), $self->GetSize()); }
}
%extend SB::IFile {
    char const *GetPointerConst() const { return LumivoxCSharp::TextOfFileData($self->GetPointerConst(), $self->GetSize()); }
    char const *GetPointer() { return LumivoxCSharp::TextOfFileData($self->GetPointer(), $self->GetSize()); }
}
%rename(LZ4CompressBound) LumivoxCSharp::LZ4CompressBound;
namespace LumivoxCSharp { unsigned int LZ4CompressBound(unsigned int size); }
#endif

#ifdef SWIGPYTHON
// The file's data as text, bounded by the file's size.
%extend SB::FileHandle {
    PyObject *GetPointer() {
        return LumivoxTextOfData($self->GetPointer(), $self->GetSize(), "FileHandle_GetPointer");
    }
    PyObject *GetPointerConst() const {
        return LumivoxTextOfData($self->GetPointerConst(), $self->GetSize(), "FileHandle_GetPointerConst");
    }
}
%extend SB::IFile {
    PyObject *GetPointer() {
        return LumivoxTextOfData($self->GetPointer(), $self->GetSize(), "IFile_GetPointer");
    }
    PyObject *GetPointerConst() const {
        return LumivoxTextOfData($self->GetPointerConst(), $self->GetSize(), "IFile_GetPointerConst");
    }
}
%extend SB::FileSystem {
    // A path from zero-terminated UTF-8 text; None has no text to read.
    static boost::filesystem::path GetPathFromBytes(char const *bytes) {
        return SB::FileSystem::GetPathFromBytes(bytes);
    }
}

%rename(exists) LumivoxPathExists;
bool LumivoxPathExists(fs::path const & p);
#endif

%clear char *buffer;
%clear char const *data;
%clear size_t size;
%clear size_t compressedSize;
%clear size_t wideSize;
%clear SB::Location::Type;
%clear SB::IFile::MODE;
%clear SB::IFile *file;
%clear char const *bytes;
%clear time_t &creation, time_t &access, time_t &write;
%clear SB::ZipReaderPtr archive;
%clear SB::FileHandle *self;
%clear SB::FileHandle const *self;
