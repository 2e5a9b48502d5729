#pragma once
// The open functions of the file formats, and the registry through which each format's
// reader makes itself available to them. An open function builds the format's reader, opens
// it and returns it wrapped in a DataProvider. Readers live in components of their own and
// register at load time, so the functions below never name a reader class:
//
//     static const ReaderFormatRegistration registration(READER_FORMAT_PNG, {nullptr,
//         [](const std::vector<std::string>& paths, bool) {
//             auto reader = std::make_shared<PNGReader>();
//             reader->OpenFiles(paths);
//             return IReaderPtr(reader);
//         }});
//
// (A component linked as a plain static library into a program that never references it
// should call RegisterReaderFormat from code that runs, since the linker may drop an
// unreferenced registration object. The readers of this folder, TIFF among them, are
// installed by the registry itself when it is first used.)
//
// As with every reader, the open functions do not judge the open: the returned provider
// holds the reader, and a failed open shows as the reader's own state (a zero size, no
// frames). An exception a reader raises while opening passes to the caller. A format whose
// reader is not part of this build cannot be opened: the function logs an error naming the
// format and returns a provider that is not Valid.
//
// Thread safety: registration and the open functions may run on any thread; the registry is
// guarded by a mutex that is not held while a reader opens its files.

#include <functional>
#include <string>
#include <vector>

#include "foundation/voxels/dataprovider.h"

enum ReaderFormat
{
    READER_FORMAT_TIFF = 0,    // TIFF and ImageJ stacks, one file or a series
    READER_FORMAT_PNG = 1,     // a series of PNG slices
    READER_FORMAT_JPEG = 2,    // a series of JPEG slices
    READER_FORMAT_DICOM = 3,   // a DICOM series
    READER_FORMAT_HDF5 = 4,    // an Imaris HDF5 file
    READER_FORMAT_OLYMPUS = 5, // an Olympus image file
    READER_FORMAT_LIF = 6,     // a LIF container
    READER_FORMAT_CZI = 7,     // a CZI file of uncompressed sub-blocks
    READER_FORMAT_ND2 = 8,     // an ND2 file, through the ND2 SDK backend
    READER_FORMAT_COUNT
};

// How a format's reader is built and opened. Either may be empty when the format has no
// such open. The result is the opened reader (null only when it could not even be built).
struct ReaderOpeners
{
    // One file.
    std::function<IReaderPtr(const std::string& path)> openFile;
    // A list of files forming one volume; `flag` is handed on unchanged (for TIFF: the files
    // are time points rather than slices).
    std::function<IReaderPtr(const std::vector<std::string>& paths, bool flag)> openFiles;
};

// Installs the openers of a format, replacing earlier ones. Empty openers remove the format.
void RegisterReaderFormat(ReaderFormat format, ReaderOpeners openers);
// Whether the format's reader can open one file (single) or a list of files.
bool IsReaderFormatSupported(ReaderFormat format, bool single);
// The format's name as messages show it ("TIFF", "PNG", "JPEG", "DICOM", "HDF5", "Olympus",
// "LIF", "CZI", "ND2").
const char* GetReaderFormatName(ReaderFormat format);

// Registers a format's openers when constructed (a static object in the reader's source).
struct ReaderFormatRegistration
{
    ReaderFormatRegistration(ReaderFormat format, ReaderOpeners openers);
};

// The open functions. Paths are taken by value (consumed).
DataProvider OpenTIFF(std::string path);
DataProvider OpenTIFFs(std::vector<std::string> paths, bool filesAreTimePoints);
DataProvider OpenPNGs(std::vector<std::string> paths);
DataProvider OpenJPEGs(std::vector<std::string> paths);
DataProvider OpenDICOMs(std::vector<std::string> paths);
DataProvider OpenHDF5(std::string path);
DataProvider OpenOlympus(std::string path);
DataProvider OpenLIF(std::string path);
DataProvider OpenCZI(std::string path);
DataProvider OpenNd2(std::string path);
