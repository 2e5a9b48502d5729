#pragma once
// The 2-D image writers: a Raster of depth 1 becomes PNG or JPEG bytes in memory, or a PNG,
// JPEG or TIFF file, and can be scaled. Screenshots, snapshots, picture cards, supplemental
// images, exported mask slices and the front end use them.
//
// Row order: images read back from OpenGL are bottom row first, so every writer emits the
// raster's last row (y = height - 1) as the image's top row. Rows are read at the raster's
// padded stride. A raster deeper than one slice raises the assertion "This function is only
// for images" and, when the user continues, its first slice is used.
//
// What each encoder takes:
//   PNG:  R8, R16 grey; RG8, RG16 grey with alpha; RGB8, RGB16; RGBA8, RGBA16. 16-bit
//         samples are stored big-endian, as PNG prescribes.
//   JPEG: 8-bit grey or colour; an alpha channel is dropped; 16-bit rasters are first cut to
//         their high bytes (Raster::ConvertTo8Bit).
//   TIFF: every integer and floating-point type (tiffwriter.h).
// Other types, and rasters without voxels, are refused with an error logged: the in-memory
// encoders then give no bytes and the file writers write nothing.
//
// Thread safety: Raster2JPEG, Raster2PNG and Resize keep their state on the stack and may run
// on any thread. An asynchronous write is a task of the program-wide TaskManager that owns a
// copy of the raster (sharing its buffer): the caller may drop its raster at once but must
// not write into the shared buffer until the task has run. Nothing reports the completion of
// an asynchronous write; the file may not exist yet when the call returns.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "foundation/voxels/raster.h"
#include "sbframework/sbfilesystem/filesystem.h"

// A baseline JPEG file of the raster at the quality (1 to 100); empty on failure.
std::vector<uint8_t> Raster2JPEG(Raster r, uint8_t quality);
// A PNG file of the raster; empty on failure.
std::vector<uint8_t> Raster2PNG(Raster r);
// The raster scaled to (width, height) with stb_image_resize's default filter, depth 1, in
// the same type (every type but half floats, which give a zero-filled raster and an error).
// A size that is not positive gives an invalid raster.
Raster Resize(Raster r, glm::ivec2 size);

// Whether the file is a PNG picture the engine wrote: every PNG it writes carries the text
// "Software" = "Lumivox" before its image data. Where the engine names pictures itself, a file
// without it is a user's and is never written over.
bool IsOwnPng(const std::filesystem::path& path);

// Writes Raster2PNG's bytes to the path relative to the location. Asynchronous: queues the
// write and returns true. Synchronous: returns whether the whole file was written; a failed
// write leaves no file.
bool WritePngFile(Raster r, std::string path, SB::Location::Type location, bool async = true);
// Queues a write of Raster2JPEG's bytes to the path relative to the location; always
// asynchronous. Returns true (queued).
bool WriteJpegFile(Raster r, std::string path, SB::Location::Type location, uint8_t quality);
// Writes the raster as an uncompressed TIFF (WriteTiffImage) to the path, taken as a file
// system path (no location). Bits per sample are the raster's bytes per voxel x 8 / samples
// per pixel; floating-point rasters are stored as IEEE samples when the samples per pixel
// are their channel count. Asynchronous: queues and returns true; synchronous: returns
// whether the file was written.
bool WriteTiffFile(Raster r, int samplesPerPixel, std::string path, bool async = true);
// Writes slice z of a raster of any depth as WriteTiffFile does, synchronously, but with the
// raster's row 0 as the image's top row: volume slices start at their first row. False for
// a slice the raster does not have.
bool WriteTiffSliceFile(const Raster& r, int z, int samplesPerPixel, const std::string& path);
