#pragma once
// Nd2Sdk is our own interface over the calls the ND2 reader makes of the vendor's closed ND2
// SDK, which is not part of this build. A backend implements it: the default one opens
// nothing and logs that the SDK is missing; tests install a scripted one. The ND2 reader and
// the ".nd2" branch of the folder description reach the SDK only through the installed
// backend, and OpenNd2 (readerfactory.h) can open files only while a backend other than the
// default is installed.
//
// The calls keep the SDK's names and shapes: texts returned by the attribute and metadata
// calls are zero-terminated JSON owned by the backend until Lim_FileFreeString; a picture is
// prepared by Lim_InitPicture and filled by Lim_FileGetImageData with rows of interleaved
// components, widthBytes apart.
//
// Thread safety: installing a backend must not race with readers being created; a reader
// keeps the backend it was created with. A backend's calls for one file are made by one
// thread at a time (the reader serialises its reads); calls for different files may overlap.

#include <cstdint>
#include <memory>

// The SDK's picture record as the reader uses it.
struct Nd2Picture
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerComponent = 0;
    uint32_t components = 0;
    // Bytes from one row to the next (at least width x components x bytes per component).
    uint64_t widthBytes = 0;
    // Bytes of the whole picture (widthBytes x height) and where they are.
    uint64_t imageSize = 0;
    void* imageData = nullptr;
};

class Nd2Sdk
{
public:
    using FileHandle = void*;

    virtual ~Nd2Sdk();

    // A handle, or null when the file cannot be opened.
    virtual FileHandle Lim_FileOpenForReadUtf8(const char* path) = 0;
    virtual void Lim_FileClose(FileHandle file) = 0;
    // JSON texts ("widthPx", "heightPx", "bitsPerComponentInMemory", "componentCount"; the
    // metadata's "channels"), or null.
    virtual char* Lim_FileGetAttributes(FileHandle file) = 0;
    virtual char* Lim_FileGetMetadata(FileHandle file) = 0;
    virtual void Lim_FileFreeString(char* text) = 0;
    // The number of loops, and one loop's number of steps with its type name ("TimeLoop",
    // "ZStackLoop", ...) written into the buffer.
    virtual uint32_t Lim_FileGetCoordSize(FileHandle file) = 0;
    virtual uint32_t Lim_FileGetCoordInfo(FileHandle file, uint32_t coordinate, char* type, uint32_t typeSize) = 0;
    // Prepares the picture of that shape; returns its byte size (0 on failure).
    virtual uint64_t Lim_InitPicture(Nd2Picture* picture, uint32_t width, uint32_t height, uint32_t bitsPerComponent,
                                     uint32_t components) = 0;
    // Decodes the image of the sequence index into the picture; 0 on success.
    virtual int Lim_FileGetImageData(FileHandle file, uint32_t sequenceIndex, Nd2Picture* picture) = 0;
    virtual void Lim_DestroyPicture(Nd2Picture* picture) = 0;
};

// The installed backend (never null: the default one when none is installed).
std::shared_ptr<Nd2Sdk> GetNd2Sdk();
// Installs a backend; null restores the default. Registers or removes the ND2 openers.
void InstallNd2Sdk(std::shared_ptr<Nd2Sdk> sdk);
