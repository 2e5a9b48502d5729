/*
 * Parses the two DVID options, links a DVID instance to an opened project and fetches one oblique
 * plane without a project. Both options fill the same kind of struct through ParseSource. Linking
 * writes the keys to the project's store before the project's grabber is initialised from it,
 * while the slice job builds its fetch configuration straight from the options. The job finds the
 * middle of the instance, fetches into a tightly packed buffer, copies that into the raster's rows
 * and writes the PNG. A refused fetch or a failed write is printed and ends in exit code 1.
 */
#include "dvidslicejob.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <json/json.h>

#include "capture/saveimage.h"
#include "core/core.h"
#include "foundation/voxels/dvidgrabber.h"
#include "lvapplication/lvapplication.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "foundation/voxels/raster.h"
#include "libs/libdvid-cpp/dvidexception.h"
#include "libs/libdvid-cpp/dvidnodeservice.h"
#include "libs/lowtis/slicefetcher.h"
#include "console.h"

namespace
{

// Width and height alike: the fetch, both buffers and the raster all follow it, while the help
// text spells out 512 on its own.
constexpr unsigned kSide = 512;

// The middle of the instance's extent, where its metadata tells it.
std::vector<int> Middle(const DvidSliceOptions& options)
{
    // The extent is optional. A failed request or an unusable value only costs the position, so
    // the exception is reported and the origin is used.
    try
    {
        libdvid::DVIDNodeService service(options.server, options.uuid, "anonymous", "lumivox-host");
        const Json::Value extended = service.get_instance_info(options.instance)["Extended"];
        // A key missing from the JSON reads as a null value, so an instance without these points
        // fails the array test below and ends at the origin with no message.
        const Json::Value& low = extended["MinPoint"];
        const Json::Value& high = extended["MaxPoint"];
        // The halves are whole numbers rounded towards zero: 0 and 511 give 255.
        if (low.isArray() && high.isArray() && low.size() == 3 && high.size() == 3)
            return {(low[0].asInt() + high[0].asInt()) / 2, (low[1].asInt() + high[1].asInt()) / 2,
                    (low[2].asInt() + high[2].asInt()) / 2};
    }
    catch (const std::exception& error)
    {
        HostLine("DVID instance extent unknown (%s); the plane passes through the origin", error.what());
    }
    return {0, 0, 0};
}

} // namespace

namespace
{

// "NAME SERVER UUID INSTANCE" at argv[i].
int ParseSource(int argc, char** argv, int i, const char* name, DvidSliceOptions& options)
{
    if (std::strcmp(argv[i], name) != 0)
        return 0;
    // The last value sits at i + 3, so with i = 1 argv needs at least five entries. On failure
    // options is still untouched.
    if (i + 3 >= argc)
    {
        std::fprintf(stderr, "lumivox-host: %s takes SERVER UUID INSTANCE\n", name);
        return -1;
    }
    options.requested = true;
    options.server = argv[i + 1];
    options.uuid = argv[i + 2];
    options.instance = argv[i + 3];
    // The option's name and its three values.
    return 4;
}

} // namespace

int ParseDvidSliceArgument(int argc, char** argv, int i, DvidSliceOptions& options)
{
    return ParseSource(argc, argv, i, "--dvid-slice", options);
}

int ParseDvidLinkArgument(int argc, char** argv, int i, DvidSliceOptions& options)
{
    return ParseSource(argc, argv, i, "--dvid-link", options);
}

void PrintDvidUsage()
{
    std::printf("  --dvid-slice SERVER UUID INSTANCE\n"
                "              write a 512 x 512 oblique plane of an 8-bit DVID instance as dvid-slice.png\n"
                "  --dvid-link SERVER UUID INSTANCE\n"
                "              link the opened project to an 8-bit DVID instance for the DVID slice\n"
                "              tool (the keys are stored in the project)\n");
}

// Succeeds once the keys are stored, even if the server does not answer; that changes only the
// printed line, as a later run can still use the stored link.
bool LinkDvidSource(const DvidSliceOptions& options, VoxelProject& volume)
{
    ProjectIO::Project file = volume.GetProjectFile();
    if (!file.SetDVIDFields(file.GetCurrentExperiment(), options.server, options.uuid, options.instance))
    {
        std::fprintf(stderr, "lumivox-host: --dvid-link: the project did not store the DVID source\n");
        return false;
    }
    // Initialised only after the store has accepted the keys, because the grabber takes its source
    // from that store.
    DVIDGrabber* grabber = volume.GetDVIDGrabber();
    grabber->Init(file.GetDBAccessor());
    HostLine("DVID source %s, node %s, instance %s: %s", options.server.c_str(), options.uuid.c_str(),
             options.instance.c_str(), grabber->HasFetcher() ? "linked" : "stored, but the server did not answer");
    return true;
}

// Prints nothing when there is no core, project, grabber or configured source, so a run without
// DVID stays quiet.
void ReportDvidSlice(lvApplication& app)
{
    Core* core = app.GetCorePointer();
    BaseProject* project = core != nullptr ? core->GetProject() : nullptr;
    const DVIDGrabber* grabber = project != nullptr ? project->GetDVIDGrabber() : nullptr;
    if (grabber == nullptr || !grabber->HasDVIDSource())
        return;
    const DVIDSliceParams& slice = grabber->GetCurrentSlice();
    HostLine("DVID slice: %d x %d at %.2f %.2f %.2f, normal %.3f %.3f %.3f, %s, %s", slice.width, slice.height,
             slice.centre.x, slice.centre.y, slice.centre.z, slice.normal.x, slice.normal.y, slice.normal.z,
             grabber->IsSliceVisible() ? "visible" : "hidden", grabber->IsSliceLocked() ? "locked" : "unlocked");
}

int RunDvidSliceJob(const DvidSliceOptions& options)
{
    const lowtis::DVIDFetchConfig config = DVIDGrabber::FetchConfig(options.server, options.uuid, options.instance);
    const std::vector<int> center = Middle(options);
    lowtis::SliceFetcher fetcher(config);
    // Tested before the fetch, so that an instance the server does not serve gets its own message
    // instead of a fetch error.
    if (!fetcher.HasSources())
    {
        HostLine("DVID slice: the server did not serve %s of node %s", options.instance.c_str(),
                 options.uuid.c_str());
        return 1;
    }
    // An oblique plane: tilted about both the z and the x axis.
    const std::vector<double> across = {1, 1, 0}, down = {-1, 1, 2};
    // Rounds a row up to a multiple of four bytes. A side of 512 gives 515 / 4 * 4 = 512 and no
    // padding; a side of 510 would also give 512, with two spare bytes.
    const size_t rowBytes = (kSide + 3) / 4 * 4;
    std::shared_ptr<uint8_t[]> pixels(new uint8_t[rowBytes * kSide]);
    // The fetched plane has no padding between rows, so it gets its own buffer of 512 * 512 =
    // 262144 bytes.
    std::vector<uint8_t> image(size_t(kSide) * kSide);
    try
    {
        fetcher.FetchSlice(kSide, kSide, center, across, down, image.data());
    }
    catch (const std::exception& error)
    {
        HostLine("DVID slice refused: %s", error.what());
        return 1;
    }
    // Source rows lie kSide bytes apart and target rows rowBytes apart. Copying the block in one
    // go would skew the picture as soon as the two differ.
    for (unsigned row = 0; row < kSide; ++row)
        std::memcpy(pixels.get() + row * rowBytes, image.data() + size_t(row) * kSide, kSide);
    const Raster raster = Raster::ConstructFromData(Raster::R8, glm::ivec3(kSide, kSide, 1), pixels);
    const std::string path = "dvid-slice.png";
    if (!WritePngFile(raster, path, SB::Location::WorkingDir, false))
    {
        HostLine("DVID slice: could not write %s", path.c_str());
        return 1;
    }
    HostLine("wrote %s (%u x %u) through (%d, %d, %d)", path.c_str(), kSide, kSide, center[0], center[1], center[2]);
    return 0;
}
