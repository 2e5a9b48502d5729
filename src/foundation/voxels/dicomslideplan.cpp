// The placement of a whole slide image's tiles (see dicomslideplan.h).

#include "foundation/voxels/dicomslideplan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "foundation/voxels/ireader.h"

namespace
{

// A number as a person writes it: "0.00025", "2.5", "10".
std::string SlideNumber(double value)
{
    // Six significant digits at most come out of %g, so 32 characters hold any value: 0.00025
    // stays as it is, while 1234567 becomes 1.23457e+06.
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

std::string SlideSize(int columns, int rows)
{
    return std::to_string(columns) + " x " + std::to_string(rows);
}

// The third value of an Image Type, upper case, without its blanks.
std::string SlideFlavour(const std::string& imageType)
{
    // Each pass steps beyond one backslash. For "ORIGINAL\PRIMARY\VOLUME\NONE" start goes from 0
    // to 9 to 17, where VOLUME begins. With fewer than three values the result is empty, which
    // DICOMSlideLeftOut treats as an image to keep.
    size_t start = 0;
    for (int value = 0; value < 2; ++value)
    {
        start = imageType.find('\\', start);
        if (start == std::string::npos)
            return std::string();
        ++start;
    }
    // Without a fourth value the inner find gives npos, and npos less start is still longer than
    // what remains, so substr takes everything to the end.
    std::string flavour = imageType.substr(start, imageType.find('\\', start) - start);
    // DICOM pads text to an even length with a blank or a null byte, so both are removed;
    // otherwise a padded "LABEL " would not equal "LABEL". The lambda takes unsigned char because
    // std::isspace is undefined for negative values.
    flavour.erase(std::remove_if(flavour.begin(), flavour.end(), [](unsigned char c) { return std::isspace(c) || c == 0; }),
                  flavour.end());
    std::transform(flavour.begin(), flavour.end(), flavour.begin(), [](unsigned char c) { return std::toupper(c); });
    return flavour;
}

// Up to four names, then how many more.
std::string SlideNames(const std::vector<std::string>& names)
{
    std::string list;
    // Four names are written out, but five or more show only three, so the rest counts at least
    // two: five names give "a, b, c and 2 more", four give "a, b, c and d".
    const size_t shown = names.size() > 4 ? 3 : names.size();
    for (size_t i = 0; i < shown; ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    if (shown < names.size())
        list += " and " + std::to_string(names.size() - shown) + " more";
    return list;
}

std::string SlidePathName(const std::string& identifier)
{
    // The identifier is empty for a file that lists no optical path; PlanDICOMSlide enters such a
    // path under the empty string.
    return identifier.empty() ? std::string("its one optical path") : "optical path " + identifier;
}

// Where one tile of the image goes, before the focal planes are numbered.
struct SlidePlace
{
    int32_t file = -1;
    int32_t frame = -1;
    int tileColumn = 0;
    int tileRow = 0;
    // In um where a spacing or a Z Offset is known, else the bare number of the focal plane
    // counted from 0.
    float z = 0;
    // An index into DICOMSlidePlan::channels, not into the paths of the tile's own file.
    int channel = 0;
};

// CIE L*a*b* (D50) to sRGB (D65, Bradford-adapted), each in 0 to 1.
void SlideLabToRgb(double l, double a, double b, double rgb[3])
{
    // The standard CIELAB inverse: f of Y comes from the lightness alone, and a and b shift it for
    // X and Z. With l = 100 and a = b = 0 all three are 1, which gives the white itself.
    const double fy = (l + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    // The cube holds above 6/29; below it CIELAB is a straight line, which meets the cube at that
    // point without a jump.
    const auto inverse = [](double f) { return f > 6.0 / 29.0 ? f * f * f : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (f - 4.0 / 29.0); };
    // The D50 white.
    const double x = 0.96422 * inverse(fx), y = inverse(fy), z = 0.82521 * inverse(fz);
    // Bradford adaptation D50 to D65 followed by XYZ to linear sRGB, as one matrix.
    const double linear[3] = {3.1338561 * x - 1.6168667 * y - 0.4906146 * z,
                              -0.9787684 * x + 1.9161415 * y + 0.0334540 * z,
                              0.0719453 * x - 0.2289914 * y + 1.4052427 * z};
    for (int c = 0; c < 3; ++c)
    {
        // Lab covers colours that sRGB cannot show, and their linear parts fall below 0 or above
        // 1. Clamping before the gamma step keeps the result in 0 to 1, so the rounding to
        // uint16_t in DICOMSlideBackground cannot overflow.
        const double v = std::clamp(linear[c], 0.0, 1.0);
        rgb[c] = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    }
}

} // namespace

std::string DICOMSlideLeftOut(const DICOMSlideFacts& facts)
{
    // Only the third value decides. An empty return means the file is kept, and PlanDICOMSlide
    // tests for just that, so every branch that leaves a file out must return some text.
    const std::string flavour = SlideFlavour(facts.imageType);
    const std::string type = " (Image Type " + facts.imageType + ")";
    if (flavour == "LABEL")
        return "it is the slide's label" + type + ", not an image of the slide";
    if (flavour == "OVERVIEW" || flavour == "LOCALIZER")
        return "it is an overview of the slide" + type + ", not an image of it at a resolution of its own";
    if (flavour == "THUMBNAIL")
        return "it is a thumbnail of the slide" + type + "; the project builds its own coarser levels";
    return std::string();
}

bool DICOMSlideSameLevel(const DICOMSlideFacts& a, const DICOMSlideFacts& b)
{
    // A slide and a file that is no slide never match, while two files that are both no slides
    // match whatever their sizes.
    return a.slide == b.slide && (!a.slide || (a.columns == b.columns && a.rows == b.rows));
}

std::vector<uint16_t> DICOMSlideBackground(const uint16_t lab[3], int samples, int bits)
{
    // Any depth other than 16 is scaled as 8 bits.
    const double top = bits == 16 ? 65535.0 : 255.0;
    // The 16-bit codes spread over 0 to 100 for the lightness and over -128 to 127 for a and b.
    // The code 32896 is 128 * 257, so as a or b it gives 128 - 128 = 0, which is neutral.
    const double l = lab[0] * 100.0 / 65535.0;
    const double a = lab[1] * 255.0 / 65535.0 - 128.0;
    const double b = lab[2] * 255.0 / 65535.0 - 128.0;
    double rgb[3];
    if (samples == 3)
        SlideLabToRgb(l, a, b, rgb);
    else
        SlideLabToRgb(l, 0, 0, rgb); // the lightness as grey
    std::vector<uint16_t> values;
    // For grey the three parts are equal but for rounding, as a and b were 0, so the first one
    // stands for them all.
    for (int c = 0; c < (samples == 3 ? 3 : 1); ++c)
        values.push_back(uint16_t(std::lround(rgb[c] * top)));
    return values;
}

DICOMSlidePlan PlanDICOMSlide(const std::vector<DICOMSlideFacts>& facts, size_t given)
{
    // The plan is built in stages: sort out the files, pick the level, collect the tiles, number
    // the focal planes, fill the grid, then find the voxel size. A refusal returns at once and
    // leaves the fields filled so far, so test refusal first; files is also empty, without a
    // refusal, when every file was left out.
    DICOMSlidePlan plan;
    // The files that are images of the slide; copies of one SOP instance are one file.
    std::vector<size_t> images;
    // From a SOP Instance UID to the index of the file kept for it.
    std::map<std::string, size_t> instances;
    for (size_t i = 0; i < facts.size(); ++i)
    {
        const DICOMSlideFacts& file = facts[i];
        std::string why = file.slide ? DICOMSlideLeftOut(file)
                                     : "it is no whole slide image, as the other files are (VL Whole Slide "
                                       "Microscopy images)";
        // Files without a UID are never taken for copies of each other. Labels and the like are
        // not entered, so each keeps its own reason.
        if (why.empty() && !file.instanceUID.empty())
        {
            // An entry already there is not overwritten: first is then false and at points to the
            // file kept so far.
            const auto [at, first] = instances.emplace(file.instanceUID, i);
            if (!first && i != given)
                why = "it is a copy of " + facts[at->second].file + " (one SOP Instance UID)";
            else if (!first)
            {
                // The file given wins over a copy that came before it. With files 0 and 2 alike
                // and 2 given, file 0 moves from images to leftOut and the entry now points to 2,
                // so a later copy is named after 2. The find succeeds because each file entered
                // here was also put into images.
                plan.leftOut.emplace_back(facts[at->second].file,
                                          "it is a copy of " + file.file + ", the file given (one SOP Instance UID)");
                images.erase(std::find(images.begin(), images.end(), at->second));
                at->second = i;
            }
        }
        if (why.empty())
            images.push_back(i);
        else if (i == given)
        {
            // The user asked for this very file, so nothing else is read in its stead.
            plan.refusal = why;
            return plan;
        }
        else
            plan.leftOut.emplace_back(file.file, why);
    }
    // Every file left out: their reasons tell why nothing is read.
    if (images.empty())
        return plan;

    // The levels, finest first (the first given of one size first).
    for (size_t i : images)
    {
        auto level = std::find_if(plan.levels.begin(), plan.levels.end(), [&](const DICOMSlideLevel& l)
                                  { return l.columns == facts[i].columns && l.rows == facts[i].rows; });
        // The insert may move the vector's storage, so level is taken anew from its return value.
        if (level == plan.levels.end())
            level = plan.levels.insert(plan.levels.end(), DICOMSlideLevel{facts[i].columns, facts[i].rows, {}});
        level->files.push_back(i);
    }
    // The pixel count needs 64 bits: 100000 x 80000 is 8000000000, beyond a 32-bit int. The stable
    // sort keeps levels of equal area in the order given.
    std::stable_sort(plan.levels.begin(), plan.levels.end(), [](const DICOMSlideLevel& a, const DICOMSlideLevel& b)
                     { return int64_t(a.columns) * a.rows > int64_t(b.columns) * b.rows; });
    // This must follow the sort, which changes the indices. When given is SIZE_MAX no file matches
    // and level stays 0, the finest.
    for (size_t l = 0; l < plan.levels.size(); ++l)
        if (std::find(plan.levels[l].files.begin(), plan.levels[l].files.end(), given) != plan.levels[l].files.end())
            plan.level = l;
    const DICOMSlideLevel& level = plan.levels[plan.level];
    plan.files = level.files;
    if (plan.levels.size() > 1)
    {
        std::string others;
        for (size_t l = 0; l < plan.levels.size(); ++l)
        {
            if (l == plan.level)
                continue;
            std::vector<std::string> names;
            for (size_t i : plan.levels[l].files)
                names.push_back(facts[i].file);
            others += std::string(others.empty() ? "" : "; ") + SlideSize(plan.levels[l].columns, plan.levels[l].rows) +
                      " (" + SlideNames(names) + ")";
        }
        plan.lines.push_back("The whole slide image of " + std::to_string(facts.size()) + " file(s) holds " +
                             std::to_string(plan.levels.size()) + " levels: " + SlideSize(level.columns, level.rows) +
                             (plan.level == 0 ? ", the finest," : ", the level of the file given,") +
                             " is read, and the project builds its own coarser levels from it; left out are " +
                             others);
    }

    // The image's tiles.
    const DICOMSlideFacts& first = facts[plan.files.front()];
    // The files of a level share its columns and rows by construction, but the tile size and
    // samples are only the first file's; the loop below refuses any file that differs.
    plan.columns = first.columns;
    plan.rows = first.rows;
    plan.tileColumns = first.tileColumns;
    plan.tileRows = first.tileRows;
    plan.samples = first.samples;
    // Must come before the divisions by the tile size just below.
    if (plan.columns <= 0 || plan.rows <= 0 || plan.tileColumns <= 0 || plan.tileRows <= 0)
    {
        plan.refusal = first.file + " gives a Total Pixel Matrix of " + SlideSize(plan.columns, plan.rows) +
                       " in tiles of " + SlideSize(plan.tileColumns, plan.tileRows) + ": its tiles cannot be placed";
        return plan;
    }
    // Rounded up, so a partly filled last tile counts: 1000 columns in tiles of 256 give 1255 /
    // 256 = 4 across. The sum is made in 64 bits, as it could overflow an int near its upper end.
    plan.across = int((int64_t(plan.columns) + plan.tileColumns - 1) / plan.tileColumns);
    plan.down = int((int64_t(plan.rows) + plan.tileRows - 1) / plan.tileRows);
    // Gives the channel of an identifier, adding it when new. Files that share an identifier share
    // the channel, and the description is the one met first.
    const auto channelOf = [&](const std::string& identifier, const std::string& description)
    {
        auto at = std::find(plan.channels.begin(), plan.channels.end(), identifier);
        if (at != plan.channels.end())
            return int(at - plan.channels.begin());
        plan.channels.push_back(identifier);
        plan.channelDescriptions.push_back(description);
        return int(plan.channels.size()) - 1;
    };
    // The tiles are gathered before any is put in the grid, as the number of planes and channels,
    // and so each index, is known only after the last file.
    std::vector<SlidePlace> placed;
    bool numbered = false; // focal planes of a TILED_FULL image told by number only
    std::map<std::string, std::set<int>> parts; // the parts of each concatenation among the files
    for (size_t i : plan.files)
    {
        const DICOMSlideFacts& file = facts[i];
        if (file.tileColumns != plan.tileColumns || file.tileRows != plan.tileRows || file.samples != plan.samples)
        {
            plan.refusal = "the files of its image of " + SlideSize(plan.columns, plan.rows) + " differ in their tiles: " +
                           first.file + " has tiles of " + SlideSize(plan.tileColumns, plan.tileRows) + " of " +
                           std::to_string(plan.samples) + " sample(s), " + file.file + " of " +
                           SlideSize(file.tileColumns, file.tileRows) + " of " + std::to_string(file.samples);
            return plan;
        }
        if (!file.concatenationUID.empty())
            parts[file.concatenationUID].insert(file.concatenationPart);
        // Turns a path's index within this file into a channel of the plan: after a file with
        // paths A and B, one with only B gets {1}. It has at least one entry, so a file without
        // paths still has a channel.
        std::vector<int> channels;
        for (size_t p = 0; p < std::max<size_t>(file.paths.size(), 1); ++p)
            channels.push_back(p < file.paths.size()
                                   ? channelOf(file.paths[p], p < file.pathDescriptions.size() ? file.pathDescriptions[p]
                                                                                               : std::string())
                                   : channelOf(std::string(), std::string()));
        const bool full = file.organization == "TILED_FULL";
        if (!full && int64_t(file.frameFacts.size()) != file.frames)
        {
            plan.refusal = file.file + " places its " + std::to_string(file.frames) +
                           " tile(s) nowhere: it is not TILED_FULL" +
                           (file.organization.empty() ? "" : " but " + file.organization) +
                           ", and its frames give no Plane Position (Slide) each";
            return plan;
        }
        // Counted in 64 bits, as places times focal planes times paths can exceed 32.
        const uint64_t perPlane = uint64_t(plan.across) * uint64_t(plan.down);
        const int focal = std::max(file.focalPlanes, 1);
        const uint64_t total = perPlane * uint64_t(focal) * uint64_t(channels.size());
        for (int f = 0; f < file.frames; ++f)
        {
            SlidePlace tile;
            tile.file = int32_t(i);
            tile.frame = f;
            if (full)
            {
                // A later part of a concatenation carries on the count: with an offset of 100 its
                // frame 0 is tile 100.
                const uint64_t g = uint64_t(file.frameOffset) + uint64_t(f);
                // This bound also keeps the index into channels below in range.
                if (g >= total)
                {
                    plan.refusal = "frame " + std::to_string(f + 1) + " of " + file.file + " is tile " +
                                   std::to_string(g + 1) + " of its TILED_FULL image, which holds " +
                                   std::to_string(total) + " (" + std::to_string(plan.across) + " x " +
                                   std::to_string(plan.down) + " tiles of " + SlideSize(plan.tileColumns, plan.tileRows) +
                                   ", " + std::to_string(focal) + " focal plane(s), " +
                                   std::to_string(channels.size()) + " optical path(s))";
                    return plan;
                }
                // The column runs fastest, then row, focal plane and path. With 4 x 3 tiles, 2
                // focal planes and 2 paths, g = 30 gives column 30 % 4 = 2, row 7 % 3 = 1, plane 2
                // % 2 = 0 and path 30 / 24 = 1.
                tile.tileColumn = int(g % uint64_t(plan.across));
                tile.tileRow = int(g / uint64_t(plan.across) % uint64_t(plan.down));
                const int k = int(g / perPlane % uint64_t(focal));
                tile.channel = channels[size_t(g / (perPlane * uint64_t(focal)))];
                if (focal > 1 && file.focalSpacing <= 0)
                    numbered = true;
                // The spacing is in mm and z in um, hence the 1000: plane 2 at 0.0015 mm lies at 3
                // um. Without a spacing z is the plane's number, and numbered keeps it from being
                // read as a distance later.
                tile.z = file.focalSpacing > 0 ? float(k * double(file.focalSpacing) * 1000.0) : float(k);
            }
            else
            {
                const DICOMSlideFrame& at = file.frameFacts[size_t(f)];
                const auto where = [&]
                { return "frame " + std::to_string(f + 1) + " of " + file.file + " places its tile at column " +
                         std::to_string(at.column) + ", row " + std::to_string(at.row); };
                // Keeps the tile column and row inside the grid, which Index does not check.
                if (at.column < 1 || at.row < 1 || at.column > plan.columns || at.row > plan.rows)
                {
                    plan.refusal = where() + ", outside the " + SlideSize(plan.columns, plan.rows) + " Total Pixel Matrix";
                    return plan;
                }
                // Positions count from 1, so with tiles of 256 column 257 is tile 1, while 258 is
                // refused.
                if ((at.column - 1) % plan.tileColumns != 0 || (at.row - 1) % plan.tileRows != 0)
                {
                    plan.refusal = where() + ", off the grid of its " + SlideSize(plan.tileColumns, plan.tileRows) +
                                   " tiles (every tile starts at a multiple of the tile size, counted from 1)";
                    return plan;
                }
                tile.tileColumn = (at.column - 1) / plan.tileColumns;
                tile.tileRow = (at.row - 1) / plan.tileRows;
                tile.z = at.z;
                // A path of -1, or one beyond the file's list, falls back to the file's first
                // path.
                tile.channel = channels[at.path >= 0 && size_t(at.path) < channels.size() ? size_t(at.path) : 0];
            }
            placed.push_back(tile);
        }
    }
    // Tiles of one sample may have several paths, each a channel; this limit is for three samples
    // only.
    if (plan.samples == 3 && plan.channels.size() > 1)
    {
        plan.refusal = "its RGB tiles come in " + std::to_string(plan.channels.size()) +
                       " optical paths: one colour image of one optical path is read";
        return plan;
    }

    // The focal planes by their Z Offset, from the glass up; offsets within 1 nm are one plane.
    std::vector<float> zs;
    for (const SlidePlace& tile : placed)
        zs.push_back(tile.z);
    // Sorted, equal planes lie side by side, and each offset is compared with the first of its
    // group: 0, 0.0004 and 1.5 um give the planes 0 and 1.5.
    std::sort(zs.begin(), zs.end());
    for (float z : zs)
        if (plan.planes.empty() || z - plan.planes.back() > 1e-3f)
            plan.planes.push_back(z);
    // Finds the last plane no higher than z plus the 1 nm tolerance. The lowest plane is the
    // smallest z of all, so the result is never -1.
    const auto planeOf = [&](float z)
    { return int(std::upper_bound(plan.planes.begin(), plan.planes.end(), z + 1e-3f) - plan.planes.begin()) - 1; };
    // Sized only now, as Index multiplies by the number of channels; one added afterwards would
    // shift every place. Each place starts with file -1, meaning no tile.
    plan.tiles.assign(plan.planes.size() * plan.channels.size() * size_t(plan.across) * size_t(plan.down),
                      DICOMSlideTile());
    for (const SlidePlace& tile : placed)
    {
        const int plane = planeOf(tile.z);
        DICOMSlideTile& place = plan.tiles[plan.Index(plane, tile.channel, tile.tileRow, tile.tileColumn)];
        // A second tile for a taken place is refused rather than letting the order of the files
        // decide.
        if (place.file >= 0)
        {
            plan.refusal = "frame " + std::to_string(tile.frame + 1) + " of " + facts[size_t(tile.file)].file +
                           " and frame " + std::to_string(place.frame + 1) + " of " + facts[size_t(place.file)].file +
                           " both place a tile at column " + std::to_string(tile.tileColumn * plan.tileColumns + 1) +
                           ", row " + std::to_string(tile.tileRow * plan.tileRows + 1) + " of the focal plane at " +
                           SlideNumber(plan.planes[size_t(plane)]) + (numbered ? "" : " um") + ", " +
                           SlidePathName(plan.channels[size_t(tile.channel)]) + ": which one holds is not told";
            // Leaves no half-filled grid behind the refusal.
            plan.tiles.clear();
            return plan;
        }
        place.file = tile.file;
        place.frame = tile.frame;
    }

    // Parts of a concatenation that are not among the files, and places without a tile.
    for (const auto& [uid, seen] : parts)
    {
        // The total is the largest any part states. When none states one it stays 0 and nothing is
        // reported missing; with a total of 4 and parts 1 and 3 seen, the line names 2 and 4.
        int total = 0;
        std::string name;
        for (size_t i : plan.files)
            if (facts[i].concatenationUID == uid)
            {
                total = std::max(total, facts[i].concatenationParts);
                name = name.empty() ? facts[i].file : name;
            }
        std::vector<std::string> missing;
        for (int part = 1; part <= total; ++part)
            if (seen.count(part) == 0)
                missing.push_back(std::to_string(part));
        if (!missing.empty())
            plan.lines.push_back("The whole slide image of " + name + " is a concatenation of " +
                                 std::to_string(total) + " files, of which part(s) " + SlideNames(missing) +
                                 " are not among the files given: their tiles are missing");
    }
    // Counts the places of missing parts as well as those a sparse image leaves open.
    plan.empty = size_t(std::count_if(plan.tiles.begin(), plan.tiles.end(),
                                      [](const DICOMSlideTile& tile) { return tile.file < 0; }));
    plan.backgroundGiven = first.backgroundGiven;
    std::copy(std::begin(first.background), std::end(first.background), plan.background);
    if (plan.empty > 0)
    {
        std::string value = "they are 0, as its files give no Recommended Absent Pixel CIELab Value";
        if (plan.backgroundGiven)
        {
            // The message shows the colour in 8 bits whatever the depth of the tiles.
            const std::vector<uint16_t> v = DICOMSlideBackground(plan.background, plan.samples, 8);
            value = "they take its Recommended Absent Pixel CIELab Value (" + std::to_string(plan.background[0]) +
                    ", " + std::to_string(plan.background[1]) + ", " + std::to_string(plan.background[2]) + ": " +
                    (plan.samples == 3 ? "RGB " + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " +
                                             std::to_string(v[2])
                                       : "grey " + std::to_string(v[0])) +
                    " in 8 bits)";
        }
        plan.lines.push_back(std::to_string(plan.empty) + " of the " + std::to_string(plan.tiles.size()) +
                             " tile places of the whole slide image of " + SlideSize(plan.columns, plan.rows) + " (" +
                             std::to_string(plan.across) + " x " + std::to_string(plan.down) + " tiles of " +
                             SlideSize(plan.tileColumns, plan.tileRows) + ", " + std::to_string(plan.planes.size()) +
                             " focal plane(s), " + std::to_string(plan.channels.size()) +
                             " optical path(s)) hold no tile: " + value);
    }

    // The voxel size: the level's Pixel Spacing, else its Imaged Volume over its Total Pixel Matrix.
    const auto spaced = std::find_if(plan.files.begin(), plan.files.end(),
                                     [&](size_t i) { return facts[i].spacingX > 0 && facts[i].spacingY > 0; });
    // Used only when no file has both spacings: 15 mm imaged over 60000 columns gives 0.00025 mm a
    // pixel. Each search wants x and y from the same file.
    const auto imaged = std::find_if(plan.files.begin(), plan.files.end(),
                                     [&](size_t i) { return facts[i].imagedWidth > 0 && facts[i].imagedHeight > 0; });
    if (spaced != plan.files.end())
        plan.voxelSize = glm::vec3(facts[*spaced].spacingX, facts[*spaced].spacingY, 1);
    else if (imaged != plan.files.end())
        plan.voxelSize = glm::vec3(facts[*imaged].imagedWidth / float(plan.columns),
                                   facts[*imaged].imagedHeight / float(plan.rows), 1);
    else
        plan.lines.push_back(VoxelSizeTakenLine(first.file, "x and y", 1, "the default", "mm"));
    // A spacing stated by any file of the image goes before the measured gaps, and only matters
    // with more than one plane.
    const auto stated = std::find_if(plan.files.begin(), plan.files.end(), [&](size_t i) { return facts[i].focalSpacing > 0; });
    if (plan.planes.size() > 1 && stated != plan.files.end())
        plan.voxelSize.z = facts[*stated].focalSpacing;
    else if (plan.planes.size() > 1 && !numbered)
    {
        // The gap most neighbouring focal planes have (the smallest of those on a tie), um to mm.
        std::map<long long, int> gaps;
        // Gaps are counted as whole steps of 0.1 nm, so float noise does not split equal ones.
        // Planes at 0, 1.5, 3 and 6 um give 15000 twice and 30000 once; 15000 * 1e-7 is 0.0015 mm.
        for (size_t p = 1; p < plan.planes.size(); ++p)
            ++gaps[std::llround((double(plan.planes[p]) - plan.planes[p - 1]) * 1e4)];
        // The map runs from the smallest gap up and max_element returns the first of equal counts,
        // which settles a tie.
        const auto most = std::max_element(gaps.begin(), gaps.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        plan.voxelSize.z = float(double(most->first) * 1e-7);
    }
    else
    {
        // Reached with at most one plane, or with planes known by number only, where a gap of 1 is
        // no distance. The line added tells the user that z was assumed.
        const bool thick = first.thickness > 0;
        plan.voxelSize.z = thick ? first.thickness : 1.0f;
        plan.lines.push_back(
            VoxelSizeTakenLine(first.file, "z", plan.voxelSize.z, thick ? "its Slice Thickness" : "the default", "mm"));
    }
    return plan;
}
