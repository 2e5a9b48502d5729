/*
 * Turns a path or list of paths into a DataProvider by looking up the format's openers in one
 * process-wide table. The public open functions only choose the format and pass on to OpenOne or
 * OpenSeries, which copy the openers out under the lock, release it, then call the copy.
 * Registration writes to the same table, so a later call replaces what the table installed for
 * itself. An empty opener is how a format counts as unsupported, and it leads to a logged error
 * and a default-constructed provider.
 */
#include "foundation/voxels/readerfactory.h"

#include <mutex>
#include <utility>

#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/hdf5reader.h"
#include "foundation/voxels/czireader.h"
#include "foundation/voxels/jpegreader.h"
#include "foundation/voxels/lifreader.h"
#include "foundation/voxels/pngreader.h"
#include "foundation/voxels/tiffreader.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextlist.h"

namespace
{

struct Registry
{
    // The readers of this component are installed here, by a call the linker must keep,
    // rather than by static registration objects that a static link may drop.
    Registry()
    {
        // No lock is taken here: the registry is a function-local static, so other threads wait
        // until its constructor has finished.
        openers[READER_FORMAT_TIFF] = TIFFReaderOpeners();
        openers[READER_FORMAT_DICOM] = DICOMReaderOpeners();
        openers[READER_FORMAT_HDF5] = HDF5ReaderOpeners();
        openers[READER_FORMAT_PNG] = PNGReaderOpeners();
        openers[READER_FORMAT_JPEG] = JPEGReaderOpeners();
        openers[READER_FORMAT_LIF] = LIFReaderOpeners();
        openers[READER_FORMAT_CZI] = CZIReaderOpeners();
        // ND2 and Olympus files need a vendor library: their openers are installed with a
        // backend (nd2sdk.h, olympuslibrary.h).
    }

    std::mutex mutex;
    // Indexed by the ReaderFormat value. A slot nobody filled holds two empty functions, which the
    // callers test before calling.
    ReaderOpeners openers[READER_FORMAT_COUNT];
};

Registry& GetRegistry()
{
    // Built on first use, so a registration object in another source file can run during static
    // initialisation, whatever the order. The built-in openers are in place before that
    // registration writes its own.
    static Registry registry;
    return registry;
}

bool IsKnown(ReaderFormat format)
{
    return format >= 0 && format < READER_FORMAT_COUNT;
}

// Returns a copy, so the caller can run an opener without the lock even if another thread replaces
// the slot meanwhile. An unknown format gives empty openers, the same answer as an unfilled slot.
ReaderOpeners GetOpeners(ReaderFormat format)
{
    if (!IsKnown(format))
        return {};
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.openers[format];
}

DataProvider Unsupported(ReaderFormat format, const std::string& what)
{
    Print(LOG_ERROR, "Cannot open %s: the %s format is not supported by this build.", what.c_str(),
          GetReaderFormatName(format));
    return DataProvider();
}

// The first path stands for a series in messages.
std::string Describe(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return "an empty file list";
    return SB::FewOf(paths, paths.size(), 1);
}

DataProvider OpenOne(ReaderFormat format, std::string path)
{
    const ReaderOpeners openers = GetOpeners(format);
    if (!openers.openFile)
        return Unsupported(format, path);
    // The registry's lock is not held here: opening may take long and may throw.
    return DataProvider(openers.openFile(path));
}

DataProvider OpenSeries(ReaderFormat format, std::vector<std::string> paths, bool flag)
{
    const ReaderOpeners openers = GetOpeners(format);
    // Tested apart from openFile: a format may open single files and still be unsupported here.
    if (!openers.openFiles)
        return Unsupported(format, Describe(paths));
    return DataProvider(openers.openFiles(paths, flag));
}

} // namespace

void RegisterReaderFormat(ReaderFormat format, ReaderOpeners openers)
{
    // An out-of-range value would index past the table, so it is dropped without a message.
    if (!IsKnown(format))
        return;
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.openers[format] = std::move(openers);
}

bool IsReaderFormatSupported(ReaderFormat format, bool single)
{
    const ReaderOpeners openers = GetOpeners(format);
    return single ? static_cast<bool>(openers.openFile) : static_cast<bool>(openers.openFiles);
}

const char* GetReaderFormatName(ReaderFormat format)
{
    // The order must follow the enum values: READER_FORMAT_DICOM is 3 and picks the fourth name. A
    // new format needs its name at the matching position.
    static const char* const names[READER_FORMAT_COUNT] = {"TIFF", "PNG", "JPEG", "DICOM", "HDF5", "Olympus", "LIF", "CZI", "ND2"};
    return IsKnown(format) ? names[format] : "unknown";
}

ReaderFormatRegistration::ReaderFormatRegistration(ReaderFormat format, ReaderOpeners openers)
{
    RegisterReaderFormat(format, std::move(openers));
}

DataProvider OpenTIFF(std::string path)
{
    return OpenOne(READER_FORMAT_TIFF, std::move(path));
}

DataProvider OpenTIFFs(std::vector<std::string> paths, bool filesAreTimePoints)
{
    return OpenSeries(READER_FORMAT_TIFF, std::move(paths), filesAreTimePoints);
}

DataProvider OpenPNGs(std::vector<std::string> paths)
{
    return OpenSeries(READER_FORMAT_PNG, std::move(paths), false);
}

DataProvider OpenJPEGs(std::vector<std::string> paths)
{
    return OpenSeries(READER_FORMAT_JPEG, std::move(paths), false);
}

DataProvider OpenDICOMs(std::vector<std::string> paths)
{
    return OpenSeries(READER_FORMAT_DICOM, std::move(paths), false);
}

DataProvider OpenHDF5(std::string path)
{
    return OpenOne(READER_FORMAT_HDF5, std::move(path));
}

DataProvider OpenOlympus(std::string path)
{
    return OpenOne(READER_FORMAT_OLYMPUS, std::move(path));
}

DataProvider OpenLIF(std::string path)
{
    return OpenOne(READER_FORMAT_LIF, std::move(path));
}

DataProvider OpenCZI(std::string path)
{
    return OpenOne(READER_FORMAT_CZI, std::move(path));
}

DataProvider OpenNd2(std::string path)
{
    return OpenOne(READER_FORMAT_ND2, std::move(path));
}
