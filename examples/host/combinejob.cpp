// The host's combined-volume and region-extraction job (see combinejob.h).

#include "combinejob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <glm/gtc/matrix_transform.hpp>

#include "console.h"
#include "conversionjob.h"
#include "core/core.h"
#include "foundation/voxels/combinedvolumereader.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/projectextractorreader.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"

namespace
{

// Converts the source into <folder>/<name> and prints what was written; false on failure.
bool ConvertAndReport(DataProvider source, const std::string& folder, const std::string& name, const char* what,
                      const ConversionJobOptions& conversion)
{
    // A source with nothing to read is recognised by its size: zero or less on one axis is enough
    // to refuse it before anything is converted.
    const glm::ivec3 size = source.GetSize();
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
    {
        std::fprintf(stderr, "lumivox-host: %s: the volume is empty (see the log)\n", what);
        return false;
    }
    HostLine("%s: %d x %d x %d voxels, %d channel(s), %d frame(s)", what, size.x, size.y, size.z,
             int(source.GetChannelsCount()), source.GetFrameCount());
    // Each factor is widened before multiplying, because the product can pass 32 bits: 2048 x 2048
    // x 1024 is already 4294967296, one more than a uint32_t holds.
    const uint64_t voxels = uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z);
    // Convert reports through its returned text: an empty string is success, anything else is the
    // reason printed below.
    const std::string error = Convert(source, folder, name, ChooseBlockVoxels(conversion, voxels), conversion.ramLimit);
    if (!error.empty())
    {
        std::fprintf(stderr, "lumivox-host: %s: the conversion failed: %s\n", what, error.c_str());
        return false;
    }
    return true;
}

// The project's placement as the combined volume takes it: its box in voxels, its voxel size
// and its model matrix (column by column).
void PrintPlacement(const char* which, VoxelProject& volume)
{
    ProjectIO::Project file = volume.GetProjectFile();
    const glm::ivec3 dims = file.GetProjectDimensionsInUnitVoxels();
    const glm::vec3 voxel = file.GetVoxelSize();
    const glm::mat4 m = volume.GetTransformation()->GetTransform();
    std::string numbers;
    // Enough for one number: a space, a sign, nine digits, a point and an exponent such as e-38
    // take 16 characters.
    char text[32];
    // glm indexes a matrix by column first, so the outer loop walks columns and the 16 numbers
    // come out as m[0][0], m[0][1] and so on; the translation is in the 13th to 15th.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
        {
            // Nine significant digits are enough to read the same float back. The leading space
            // separates the numbers, which is why "matrix%s" below has none.
            std::snprintf(text, sizeof(text), " %.9g", double(m[c][r]));
            numbers += text;
        }
    HostLine("placement %s: box %d %d %d voxel %.9g %.9g %.9g matrix%s", which, dims.x, dims.y, dims.z,
             double(voxel.x), double(voxel.y), double(voxel.z), numbers.c_str());
}

} // namespace

int ParseCombineArgument(int argc, char** argv, int i, CombineJobOptions& options)
{
    const char* argument = argv[i];
    // Null when the option is the last argument, so both branches test it before reading.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Picks the field the option fills; null means it is not one of the three path options.
    std::string* target = std::strcmp(argument, "--attach") == 0    ? &options.attach
                          : std::strcmp(argument, "--combine") == 0 ? &options.combine
                          : std::strcmp(argument, "--extract") == 0 ? &options.extract
                                                                    : nullptr;
    if (target != nullptr)
    {
        // An empty path is refused too, since an empty string in these fields means that the
        // option was not given.
        if (value == nullptr || *value == '\0')
        {
            std::fprintf(stderr, "lumivox-host: %s takes a path\n", argument);
            return -1;
        }
        *target = value;
        return 2;
    }
    if (std::strcmp(argument, "--attach-place") == 0)
    {
        float* v = options.placement;
        int consumed = 0;
        // %n stores how many characters were read and does not count towards the 4. "10,0,0,45"
        // gives consumed = 9, where the string ends; "10,0,0,45deg" also yields four numbers but
        // stops at 'd' and is refused.
        if (value == nullptr || std::sscanf(value, "%f,%f,%f,%f%n", &v[0], &v[1], &v[2], &v[3], &consumed) != 4 ||
            value[consumed] != '\0')
        {
            std::fprintf(stderr, "lumivox-host: --attach-place takes X,Y,Z,DEGREES\n");
            return -1;
        }
        options.place = true;
        return 2;
    }
    return 0;
}

void PrintCombineUsage()
{
    // The text is itself the printf format, so a percent sign added here must be doubled.
    std::printf("  --attach PROJECT\n"
                "              open a second project attached beside the main one (manual mode)\n"
                "  --combine DIR\n"
                "              convert the combined volume of the main and the attached project, each\n"
                "              in its placement, into a project in DIR\n"
                "  --attach-place X,Y,Z,DEGREES\n"
                "              place the attached project like the main one, turned by the degrees\n"
                "              about the scene's z axis and moved by (X, Y, Z) physical units of the\n"
                "              main project\n"
                "  --extract DIR [--channels LIST]\n"
                "              convert the main project's region box (--roi X0 Y0 Z0 X1 Y1 Z1) with the\n"
                "              listed channels (comma-separated, default all) into a project in DIR\n"
                "              and copy the volume's colours to it\n");
}

// Works in a fixed order: placement, combined volume, region. The first failure returns, so a
// failed --combine also leaves --extract undone.
bool RunCombineJob(const CombineJobOptions& options, const ConversionJobOptions& conversion, Core& core)
{
    VoxelProject* main = BaseProject::ToVoxelProject(core.GetProject());
    VoxelProject* attached = core.GetAttachedProject();
    if (options.place && main != nullptr && attached != nullptr)
    {
        ITransformation* from = main->GetTransformation();
        ITransformation* to = attached->GetTransformation();
        const float* v = options.placement;
        to->SetUniformScale(from->GetScale());
        // The turn is multiplied on the left, so it applies after the main project's own rotation
        // and goes about the scene's z axis, not the project's. With an unrotated main project, 90
        // degrees takes the x axis to y.
        to->SetRotation(glm::rotate(glm::mat4(1.0f), glm::radians(v[3]), glm::vec3(0.0f, 0.0f, 1.0f)) *
                        from->GetRotation());
        // The offset is scaled but not rotated, so it runs along the scene's axes: at scale 0.5, X
        // = 10 moves the project by 5.
        to->SetPosition(from->GetPosition() + from->GetScale() * glm::vec3(v[0], v[1], v[2]));
        attached->SetTransformationChanged(true);
    }
    if (!options.combine.empty())
    {
        if (core.GetAttachedProject() == nullptr)
        {
            std::fprintf(stderr, "lumivox-host: --combine needs an attached project (--attach PROJECT)\n");
            return false;
        }
        // Printed ahead of the conversion, so the placements are on the console even if it fails.
        PrintPlacement("main", *main);
        PrintPlacement("attached", *attached);
        if (!ConvertAndReport(GetCombinedDataProvider(&core), options.combine, "combined", "combined volume",
                              conversion))
            return false;
        // Must name the same subfolder as the conversion above; the project is reopened to learn
        // the path of its .lvg file.
        ProjectIO::Project written = ProjectIO::OpenProject(std::filesystem::path(options.combine) / "combined");
        HostLine("wrote %s", written.GetPathToLvgFile().c_str());
        written.Close();
    }
    if (!options.extract.empty())
    {
        VoxelProject* volume = main;
        if (volume == nullptr)
        {
            std::fprintf(stderr, "lumivox-host: --extract needs a project in the window\n");
            return false;
        }
        DataProvider region = GetProjectExtractorDataProvider(&core);
        // A copy, because an empty list (all channels) is filled in below for the colour copy:
        // three channels become 0, 1, 2.
        std::vector<int> channels = conversion.channels;
        if (!channels.empty())
        {
            region.SetIncludedChannels(channels);
            // Reading the list back shows whether the request was taken unchanged; any difference
            // ends the job before converting.
            if (region.GetIncludedChannels() != channels)
            {
                std::fprintf(stderr, "lumivox-host: --channels: the project has %d channel(s)\n",
                             volume->GetChannelCount());
                return false;
            }
        }
        else
            for (int c = 0; c < volume->GetChannelCount(); ++c)
                channels.push_back(c);
        if (!ConvertAndReport(region, options.extract, "region", "region", conversion))
            return false;
        ProjectIO::Project written = ProjectIO::OpenProject(std::filesystem::path(options.extract) / "region");
        // Needs the converted project open, so it follows the conversion and comes before Close.
        ProjectExtractorReader::CopyColorsToROIProject(volume, written, volume->GetShaderPreset(), channels);
        HostLine("wrote %s (the colours of shader preset %d copied)", written.GetPathToLvgFile().c_str(),
                 volume->GetShaderPreset());
        written.Close();
    }
    return true;
}
