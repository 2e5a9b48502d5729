// How the host reads a path given to --convert (see sourcechoice.h).

#include "sourcechoice.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>
#include <tuple>

#include <glm/common.hpp>

#include "console.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/dicomseriesplan.h"
#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/tiffreader.h"
#include "sbframework/sbtextlist.h"

namespace fs = std::filesystem;

namespace
{

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool EndsWith(const std::string& text, const char* tail)
{
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// A companion file: the OME XML of a set of TIFF files, beside them.
bool IsCompanionName(const fs::path& path)
{
    return EndsWith(Lower(path.filename().string()), ".companion.ome");
}

// Zeiss LSM and MetaMorph STK files are TIFF files of their own layouts, read by content.
bool IsTiffExtension(const std::string& lower)
{
    return lower == ".tif" || lower == ".tiff" || lower == ".tf2" || lower == ".tf8" || lower == ".btf" ||
           lower == ".lsm" || lower == ".stk";
}

bool IsImageExtension(const std::string& lower)
{
    return IsTiffExtension(lower) || lower == ".png" || lower == ".jpg" || lower == ".jpeg";
}

bool IsContainerExtension(const std::string& lower)
{
    return lower == ".ims" || lower == ".lif" || lower == ".czi" || lower == ".nd2";
}

// Formats people bring that no reader opens, by extension, in their own words.
const char* KnownUnreadFormat(const fs::path& path)
{
    const std::string name = Lower(path.filename().string());
    const auto endsWith = [&](const char* tail) { return EndsWith(name, tail); };
    if (endsWith(".nii") || endsWith(".nii.gz"))
        return "NIfTI files are not read";
    if (endsWith(".nrrd") || endsWith(".nhdr"))
        return "NRRD files are not read";
    if (endsWith(".mha") || endsWith(".mhd"))
        return "MetaImage files are not read";
    if (endsWith(".mrc") || endsWith(".rec"))
        return "MRC files are not read";
    if (endsWith(".zarr") || endsWith(".n5"))
        return "Zarr and N5 stores are not read";
    if (endsWith(".bmp") || endsWith(".gif"))
        return "BMP and GIF series are not read";
    return nullptr;
}

// A file with the DICOM prefix at byte 128.
bool HasDicomPrefix(const fs::path& path)
{
    char prefix[4] = {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    const bool dicm =
        std::fseek(file, 128, SEEK_SET) == 0 && std::fread(prefix, 1, 4, file) == 4 && std::memcmp(prefix, "DICM", 4) == 0;
    std::fclose(file);
    return dicm;
}

// Files the DICOM header parser is asked about: a DICOM file by its content, whatever its name,
// or one named ".dcm" or without an extension (see DICOMMayBeFile).
bool MayBeDicom(const fs::path& path)
{
    return DICOMMayBeFile(path.string());
}

// Whether a file the parser refused is a DICOM file all the same: it has the DICOM prefix, or
// the parser found a data set without one (whose encoding it then took for the transfer
// syntax) and refused what that data set holds, an object without an image among others.
bool IsDicomDataSet(const fs::path& path, const DICOMFileInfo& refused)
{
    return HasDicomPrefix(path) || !refused.m_transferSyntax.empty();
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// The files of one stack: one series number, one Series Instance UID, one orientation.
struct Series
{
    DICOMFileInfo first;
    std::string description;
    std::vector<std::string> files;
    // The plane size most of its files have (the largest on a tie), whatever file comes first;
    // sizes counts the files of each.
    int columns = 0;
    int rows = 0;
    std::map<std::pair<int, int>, size_t> sizes;
    // The planes of one volume; a series of mosaics is a volume a file, its slices the planes.
    int planes = 0;
    int volumes = 1;
    // How the listing and --series name it: the series number, or N.K when K series share N.
    std::string label;
    // A level of a whole slide image (its files' facts): a series of its own, listed as its
    // level of the slide, its size the slide's at that level.
    std::vector<DICOMSlideFacts> slide;
    // The files' header facts, for the plan of the volumes they make.
    std::vector<DICOMFileInfo> infos;
    // The files of each volume, where the series' files make several (a 4-D series, a mosaic
    // run): --series N.K converts volume K alone.
    std::vector<std::vector<std::string>> volumeFiles;
};

// The size of a whole slide image's level the way it converts: its Total Pixel Matrix, one plane
// a focal plane (see PlanDICOMSlide); its levels numbered finest first.
void SizeSlideLevels(std::vector<Series>& series)
{
    for (Series& s : series)
        if (!s.slide.empty())
        {
            s.columns = s.slide.front().columns;
            s.rows = s.slide.front().rows;
            s.planes = std::max<int>(int(PlanDICOMSlide(s.slide).planes.size()), 1);
        }
    const auto area = [](const Series& s) { return s.slide.empty() ? 0 : int64_t(s.columns) * s.rows; };
    std::stable_sort(series.begin(), series.end(), [&](const Series& a, const Series& b)
                     { return std::make_tuple(a.first.m_iSeries, a.slide.empty(), -area(a)) <
                              std::make_tuple(b.first.m_iSeries, b.slide.empty(), -area(b)); });
}

// "level 2 of 3 of a whole slide image" for a series that is one; empty for any other.
std::string SlideLevelName(const std::vector<Series>& series, const Series& level)
{
    if (level.slide.empty())
        return std::string();
    int number = 0, levels = 0;
    for (const Series& s : series)
        if (!s.slide.empty() && s.first.m_strSeriesUID == level.first.m_strSeriesUID)
        {
            ++levels;
            number = &s == &level ? levels : number;
        }
    return "level " + std::to_string(number) + " of " + std::to_string(levels) + " of a whole slide image";
}

// The patient axis a slice normal follows: x sagittal, y coronal, z axial.
const char* OrientationName(const glm::vec3& normal)
{
    const glm::vec3 a = glm::abs(normal);
    if (a.z >= 0.9f)
        return "axial";
    if (a.y >= 0.9f)
        return "coronal";
    if (a.x >= 0.9f)
        return "sagittal";
    return "oblique";
}

// Why a file of a folder is left out that is no DICOM file at all.
constexpr const char* kNotDicom = "it is not a DICOM file";

// A count as people write it: 3,000.
std::string CountText(size_t count)
{
    std::string digits = std::to_string(count);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

// One warning per reason a folder's files are left out for (files named by their paths below
// the folder): the file itself when it is one, else how many and one of them, so that a disc
// with a viewer program of thousands of files says so in a line.
void SayLeftOut(const std::vector<std::pair<std::string, std::string>>& leftOut)
{
    for (const auto& [why, names] : GroupByReason(leftOut))
        if (names.size() == 1)
            std::fprintf(stderr, "lumivox-host: warning: %s is left out: %s\n", names.front().c_str(), why.c_str());
        else if (why == kNotDicom)
            std::fprintf(stderr, "lumivox-host: warning: %s files are no DICOM files, such as %s\n",
                         CountText(names.size()).c_str(), names.front().c_str());
        else
            std::fprintf(stderr, "lumivox-host: warning: %s files are left out, such as %s: %s\n",
                         CountText(names.size()).c_str(), names.front().c_str(), why.c_str());
}

bool PlanDicomSeries(const fs::path& folder, std::vector<Series>& series, bool seriesGiven, const std::string& chosen,
                     SourcePlan& plan)
{
    // Series that share a number are told apart as N.1, N.2, ... in the order of their first file.
    std::map<int, int> sharing;
    for (const Series& s : series)
        ++sharing[s.first.m_iSeries];
    std::map<int, int> seen;
    for (Series& s : series)
    {
        s.label = std::to_string(s.first.m_iSeries);
        if (sharing[s.first.m_iSeries] > 1)
            s.label += "." + std::to_string(++seen[s.first.m_iSeries]);
    }
    if (series.size() > 1)
    {
        HostLine("%s holds %zu DICOM series:", folder.c_str(), series.size());
        for (const Series& s : series)
            HostLine("  series %s: \"%s\", %zu file(s), %d x %d x %d%s, %s%s%s", s.label.c_str(),
                     s.description.c_str(), s.files.size(), s.columns, s.rows, s.planes,
                     s.volumes > 1 ? (" in " + std::to_string(s.volumes) + " volumes").c_str() : "",
                     s.slide.empty() ? OrientationName(s.first.m_fvSliceNormal) : SlideLevelName(series, s).c_str(),
                     s.first.m_strSeriesUID.empty() ? "" : ", UID ", s.first.m_strSeriesUID.c_str());
    }
    const auto labels = [&](const Series* except)
    {
        std::vector<std::string> names;
        for (const Series& s : series)
            if (&s != except)
                names.push_back(s.label);
        return names;
    };
    const Series* picked = &series.front();
    if (seriesGiven)
    {
        picked = nullptr;
        for (const Series& s : series)
            if (s.label == chosen)
                picked = &s;
        // N.K of a series N of several volumes (no K series share N): volume K alone, as before
        // its volumes were read together.
        const size_t dot = chosen.find('.');
        for (const Series& s : series)
            if (picked == nullptr && dot != std::string::npos && s.label == chosen.substr(0, dot) && s.volumes > 1)
            {
                const int volume = std::atoi(chosen.c_str() + dot + 1);
                if (s.volumeFiles.empty() || volume < 1 || volume > int(s.volumeFiles.size()))
                {
                    if (s.volumeFiles.empty())
                        std::fprintf(stderr,
                                     "lumivox-host: DICOM series %s of %s holds %d volumes in the frames of its "
                                     "enhanced files: --series %s.K picks a volume of files, not of frames\n",
                                     s.label.c_str(), folder.c_str(), s.volumes, s.label.c_str());
                    else
                        std::fprintf(stderr,
                                     "lumivox-host: DICOM series %s of %s holds %d volumes: --series %s.K picks volume "
                                     "K, 1 to %d\n",
                                     s.label.c_str(), folder.c_str(), s.volumes, s.label.c_str(), s.volumes);
                    return false;
                }
                plan.kind = SourcePlan::DicomSeries;
                plan.files = s.volumeFiles[size_t(volume - 1)];
                HostLine("converting volume %d of the %d of DICOM series %s (%zu file(s))", volume, s.volumes,
                         s.label.c_str(), plan.files.size());
                return true;
            }
        if (picked == nullptr)
        {
            std::string all;
            for (const std::string& label : labels(nullptr))
                all += (all.empty() ? "" : ", ") + label;
            if (chosen.find('.') == std::string::npos && sharing.count(std::atoi(chosen.c_str())) != 0)
                std::fprintf(stderr,
                             "lumivox-host: %s holds %d DICOM series numbered %s; --series %s.K picks one (it holds "
                             "%s)\n",
                             folder.c_str(), sharing[std::atoi(chosen.c_str())], chosen.c_str(), chosen.c_str(),
                             all.c_str());
            else
                std::fprintf(stderr, "lumivox-host: %s holds no DICOM series %s (it holds %s)\n", folder.c_str(),
                             chosen.c_str(), all.c_str());
            return false;
        }
    }
    else if (series.size() > 1)
    {
        // The largest series by voxels (the first listed on a tie) that the reader reads: one
        // whose files it refuses or whose first plane does not decode is passed over, saying why.
        std::vector<const Series*> bySize;
        for (const Series& s : series)
            bySize.push_back(&s);
        const auto voxels = [](const Series* s)
        { return uint64_t(s->columns) * uint64_t(s->rows) * uint64_t(s->planes) * uint64_t(s->volumes); };
        std::stable_sort(bySize.begin(), bySize.end(),
                         [&](const Series* a, const Series* b) { return voxels(a) > voxels(b); });
        std::vector<std::string> unread;
        picked = nullptr;
        for (const Series* s : bySize)
        {
            DICOMReader reader;
            {
                // The host says in its own line why a series is passed over; the conversion
                // says the reader's warnings about the series it reads.
                const HeldErrors held(true);
                const DICOMProbe probe;
                reader.OpenFiles(s->files);
            }
            if (reader.GetSize().z > 0)
            {
                picked = s;
                break;
            }
            unread.push_back("series " + s->label + " (" + std::to_string(s->columns) + " x " +
                             std::to_string(s->rows) + " x " + std::to_string(s->planes) +
                             ") cannot be read: " + reader.GetRefusal());
        }
        if (picked == nullptr)
        {
            std::string why;
            for (const std::string& line : unread)
                why += (why.empty() ? "" : "; ") + line;
            std::fprintf(stderr, "lumivox-host: cannot convert %s: none of its %zu DICOM series reads (%s)\n",
                         folder.c_str(), series.size(), why.c_str());
            return false;
        }
        for (const std::string& line : unread)
            std::fprintf(stderr, "lumivox-host: warning: %s\n", line.c_str());
        // The finest level of a slide whose other levels are all the folder holds is what a slide
        // converts as: the project builds its own coarser levels.
        const bool levels = !picked->slide.empty() &&
                            std::all_of(series.begin(), series.end(), [&](const Series& s)
                                        { return !s.slide.empty() && s.first.m_strSeriesUID == picked->first.m_strSeriesUID; });
        if (levels && unread.empty() && picked == &series.front())
            HostLine("converting series %s, the finest level of the whole slide image (the project builds its own "
                     "coarser levels); --series N converts another level (series %s)",
                     picked->label.c_str(), SB::FewOf(labels(picked)).c_str());
        else
            std::fprintf(stderr,
                         "lumivox-host: warning: converting series %s, the largest%s; --series N converts another "
                         "(series %s)\n",
                         picked->label.c_str(), unread.empty() ? "" : " that reads", SB::FewOf(labels(picked)).c_str());
    }
    plan.kind = SourcePlan::DicomSeries;
    plan.files = picked->files;
    if (series.size() > 1 || seriesGiven)
        HostLine("converting DICOM series %s (%zu file(s))", picked->label.c_str(), plan.files.size());
    return true;
}

bool PlanFolder(const fs::path& folder, bool seriesGiven, const std::string& chosen, SourcePlan& plan)
{
    std::vector<fs::path> files;
    std::vector<std::string> subfolders;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file(error))
            files.push_back(entry.path());
        else if (entry.is_directory(error))
            subfolders.push_back(entry.path().filename().string());
    if (error)
    {
        std::fprintf(stderr, "lumivox-host: cannot read the folder %s: %s\n", folder.c_str(), error.message().c_str());
        return false;
    }
    std::sort(files.begin(), files.end());
    std::sort(subfolders.begin(), subfolders.end());
    // A disc export (a DICOMDIR at the top, the images in folders below it, as disc writers and
    // dcmmkdir make it): the files of the folders below join the folder's own, whose DICOMDIR,
    // which holds no image, is left out with its reason as any such file is. A folder of series
    // folders and nothing to read of its own (a PACS's archive: study/series/files) offers the
    // DICOM series below it alike.
    const bool dicomdir = std::any_of(
        files.begin(), files.end(), [](const fs::path& file) { return Lower(file.filename().string()) == "dicomdir"; });
    const bool seriesFolders =
        !dicomdir && !subfolders.empty() &&
        std::none_of(files.begin(), files.end(),
                     [](const fs::path& file)
                     { return IsImageExtension(Lower(file.extension().string())) || MayBeDicom(file); });
    if (dicomdir || seriesFolders)
    {
        const size_t own = files.size();
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error))
            if (it.depth() > 0 && it->is_regular_file(error))
                files.push_back(it->path());
        if (error)
        {
            std::fprintf(stderr, "lumivox-host: cannot read the folders below %s: %s\n", folder.c_str(),
                         error.message().c_str());
            return false;
        }
        std::sort(files.begin() + ptrdiff_t(own), files.end());
        if (files.size() > own && dicomdir)
            HostLine("%s holds a DICOMDIR: its series are read from the %zu file(s) in the folders below it",
                     folder.c_str(), files.size() - own);
        else if (files.size() > own)
            HostLine("%s holds no files to read of its own: its DICOM series are read from the %zu file(s) in the "
                     "folders below it (%s)",
                     folder.c_str(), files.size() - own, SB::FewOf(subfolders).c_str());
    }

    std::map<std::string, std::vector<fs::path>> images; // by lower-case extension
    std::vector<Series> series;
    size_t dicomFiles = 0;
    // Files left out, each with why: a file that looks like DICOM says why the parser refused
    // it (an object without an image, a transfer syntax that is not read).
    std::vector<std::pair<std::string, std::string>> notDicom;
    // The reasons of the files that look like DICOM and were refused, for a folder of no others.
    DICOMRefusals refusals;
    DICOMReader parser;
    for (const fs::path& file : files)
    {
        const std::string extension = Lower(file.extension().string());
        // Below a folder of series folders only DICOM series are offered: pictures of several
        // folders make no one series.
        if (IsImageExtension(extension) && seriesFolders)
        {
            notDicom.emplace_back(file.lexically_relative(folder).string(), kNotDicom);
            continue;
        }
        if (IsImageExtension(extension))
        {
            images[extension == ".tiff" ? ".tif" : extension == ".jpeg" ? ".jpg" : extension].push_back(file);
            continue;
        }
        DICOMFileInfo info;
        std::string reason;
        const bool mayBe = MayBeDicom(file);
        const bool parsed = mayBe && parser.GetDICOMFileInfo(file.string(), info, reason);
        // A slide's label, overview and thumbnail are no image of it to convert.
        const std::string notSlide = parsed && info.m_slide.slide ? DICOMSlideLeftOut(info.m_slide) : std::string();
        if (!notSlide.empty())
        {
            notDicom.emplace_back(file.lexically_relative(folder).string(), notSlide);
            refusals.Add(file.string(), notSlide);
        }
        else if (parsed)
        {
            // Each level of a slide is a series of its own.
            auto it = std::find_if(series.begin(), series.end(), [&](const Series& s)
                                   { return s.first.m_iSeries == info.m_iSeries && DICOMSameStack(s.first, info) &&
                                            DICOMSlideSameLevel(s.first.m_slide, info.m_slide); });
            if (it == series.end())
            {
                // Listed by series number; series of one number in the order of their first file.
                it = std::upper_bound(series.begin(), series.end(), info.m_iSeries,
                                      [](int number, const Series& s) { return number < s.first.m_iSeries; });
                it = series.insert(it, Series());
                it->first = info;
                it->description = Trimmed(info.m_strSeriesDesc);
            }
            Series& s = *it;
            s.files.push_back(file.string());
            if (info.m_slide.slide)
                s.slide.push_back(info.m_slide);
            s.infos.push_back(info);
            if (info.m_mosaic.slices > 0)
            {
                // Listed as it converts: the first file opens the series, each one more a volume.
                s.volumes = int(s.files.size());
                s.planes = std::max(s.planes, info.m_ivSize.z);
            }
            else
                s.planes += std::max(info.m_ivSize.z, 1);
            const size_t count = ++s.sizes[{info.m_ivSize.x, info.m_ivSize.y}];
            const size_t held = s.columns == 0 ? 0 : s.sizes[{s.columns, s.rows}];
            if (count > held ||
                (count == held && int64_t(info.m_ivSize.x) * info.m_ivSize.y > int64_t(s.columns) * s.rows))
            {
                s.columns = info.m_ivSize.x;
                s.rows = info.m_ivSize.y;
            }
            ++dicomFiles;
        }
        else if (mayBe && IsDicomDataSet(file, info))
        {
            notDicom.emplace_back(file.lexically_relative(folder).string(), reason);
            refusals.Add(file.string(), reason);
        }
        else
            notDicom.emplace_back(file.lexically_relative(folder).string(), kNotDicom);
    }
    // The image kind with the most files.
    auto kind = images.end();
    for (auto it = images.begin(); it != images.end(); ++it)
        if (kind == images.end() || it->second.size() > kind->second.size())
            kind = it;
    if (kind != images.end() && kind->second.size() > dicomFiles)
    {
        std::vector<std::string> leftOut;
        for (const fs::path& file : files)
        {
            const std::string extension = Lower(file.extension().string());
            const std::string normal = extension == ".tiff" ? ".tif" : extension == ".jpeg" ? ".jpg" : extension;
            if (normal != kind->first)
                leftOut.push_back(file.filename().string());
        }
        if (!leftOut.empty())
            std::fprintf(stderr, "lumivox-host: warning: %s is converted as its %s series; left out: %s\n",
                         folder.c_str(), kind->first.c_str() + 1, SB::FewOf(leftOut).c_str());
        plan.kind = SourcePlan::Image;
        plan.path = kind->second.front();
        return true;
    }
    if (dicomFiles == 0 && !refusals.Empty())
    {
        // DICOM files, all refused: why, rather than that there were none.
        std::fprintf(stderr, "lumivox-host: cannot convert %s: %s\n", folder.c_str(),
                     refusals.Text(files.size()).c_str());
        return false;
    }
    if (dicomFiles == 0 && !subfolders.empty())
    {
        std::fprintf(stderr,
                     "lumivox-host: cannot convert %s: it holds no DICOM or image files, nor do the folders below it "
                     "hold a DICOM series (folders: %s; read: %s)\n",
                     folder.c_str(), SB::FewOf(subfolders).c_str(), FormatsRead());
        return false;
    }
    if (dicomFiles == 0)
    {
        std::fprintf(stderr, "lumivox-host: cannot convert %s: it holds no DICOM or image files (read: %s)\n",
                     folder.c_str(), FormatsRead());
        return false;
    }
    SayLeftOut(notDicom);
    // A series whose files are the volumes of one series (time points, diffusion directions at
    // shared positions) is listed as it converts: the planes of one volume, in how many volumes.
    for (Series& s : series)
    {
        if (!s.slide.empty())
        {
            s.infos.clear();
            continue;
        }
        const bool mosaics = s.infos.front().m_mosaic.slices > 0;
        const DICOMSeriesPlan volumes = PlanDICOMSeries(std::move(s.infos));
        s.infos.clear();
        if (volumes.volumes < 2)
            continue;
        if (!mosaics)
        {
            s.volumes = volumes.volumes;
            s.planes = int(volumes.planes.size()) / volumes.volumes;
        }
        // Each volume's files, where no file lends planes to two (an enhanced file's frames).
        const size_t each = volumes.planes.size() / size_t(volumes.volumes);
        std::vector<int> volumeOf(volumes.files.size(), -1);
        for (size_t at = 0; at < volumes.planes.size(); ++at)
        {
            int& volume = volumeOf[volumes.planes[at].file];
            if (volume >= 0 && volume != int(at / each))
            {
                s.volumeFiles.clear();
                break;
            }
            if (volume < 0)
            {
                volume = int(at / each);
                s.volumeFiles.resize(size_t(volume) + 1);
                s.volumeFiles.back().push_back(volumes.files[volumes.planes[at].file].m_strFileName);
            }
        }
    }
    SizeSlideLevels(series);
    if (series.size() == 1)
    {
        plan.refused = refusals;
        plan.folderFiles = files.size();
    }
    return PlanDicomSeries(folder, series, seriesGiven, chosen, plan);
}

} // namespace

bool IsTiffName(const fs::path& path)
{
    return IsTiffExtension(Lower(path.extension().string()));
}

std::string ProjectNameOf(const fs::path& source)
{
    const std::string name = source.filename().string();
    // "set.companion.ome" names the set "set", as its TIFF files' OME names do.
    if (IsCompanionName(source))
        return name.substr(0, name.size() - std::strlen(".companion.ome"));
    std::string stem = source.stem().string();
    if (stem.size() > 4 && EndsWith(Lower(stem), ".ome"))
        stem.resize(stem.size() - 4);
    return stem;
}

const char* FormatsRead()
{
    return "TIFF stacks (.tif, .tiff; OME-TIFF also .ome.tf2, .ome.tf8, .ome.btf; ImageJ, ScanImage, Zeiss LSM "
           "(.lsm) and MetaMorph STK (.stk) files by their layouts), numbered TIFF, PNG and JPEG "
           "series, DICOM files and folders (.dcm or no extension), Imaris (.ims), Leica (.lif), Zeiss (.czi), "
           "Nikon (.nd2, with its vendor library)";
}

bool PlanSource(const fs::path& path, bool seriesGiven, const std::string& series, SourcePlan& plan)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status))
    {
        std::fprintf(stderr, "lumivox-host: cannot convert %s: no such file or folder\n", path.c_str());
        return false;
    }
    if (fs::is_directory(status))
        return PlanFolder(path, seriesGiven, series, plan);
    if (const char* unread = KnownUnreadFormat(path))
    {
        std::fprintf(stderr, "lumivox-host: cannot convert %s: %s (read: %s)\n", path.c_str(), unread, FormatsRead());
        return false;
    }
    const std::string extension = Lower(path.extension().string());
    plan.path = path;
    // A companion file holds the OME XML of a set whose TIFF files hold the pixels: any of them
    // stands for the set.
    if (IsCompanionName(path))
    {
        try
        {
            plan.path = TIFFReader::OmeCompanionMember(path.string());
        }
        catch (const std::exception& refusal)
        {
            std::fprintf(stderr, "lumivox-host: cannot convert %s: %s\n", path.c_str(), refusal.what());
            return false;
        }
        HostLine("%s is the OME XML of a set of TIFF files; its image is read through %s", path.c_str(),
                 plan.path.filename().c_str());
        plan.kind = SourcePlan::Image;
        return true;
    }
    if (IsImageExtension(extension))
    {
        plan.kind = SourcePlan::Image;
        return true;
    }
    if (IsContainerExtension(extension))
    {
        plan.kind = SourcePlan::Container;
        return true;
    }
    if (!MayBeDicom(path))
    {
        std::fprintf(stderr, "lumivox-host: cannot convert %s: not a format that is read (read: %s)\n", path.c_str(),
                     FormatsRead());
        return false;
    }
    // The series the file belongs to, among the files of its folder.
    DirectoryDescription description;
    description.InspectByReferenceFile(fs::absolute(path, error).string());
    if (description.GetFileType() != DirectoryDescription::DICOM)
    {
        // The parser's own reason: the transfer syntax it does not read, an object without an
        // image, a header that does not hold together.
        DICOMReader parser;
        DICOMFileInfo info;
        std::string reason;
        const bool refused = !parser.GetDICOMFileInfo(path.string(), info, reason);
        if (refused && HasDicomPrefix(path))
            std::fprintf(stderr, "lumivox-host: cannot convert %s: %s\n", path.c_str(), reason.c_str());
        else if (refused && IsDicomDataSet(path, info))
            std::fprintf(stderr,
                         "lumivox-host: cannot convert %s: it is a DICOM data set without the DICM prefix, and %s\n",
                         path.c_str(), reason.c_str());
        else
            std::fprintf(stderr,
                         "lumivox-host: cannot convert %s: it does not read as a DICOM file (%s; read: %s)\n",
                         path.c_str(), reason.empty() ? "no DICOM header" : reason.c_str(), FormatsRead());
        return false;
    }
    // A file names its own series: --series naming another would convert what was not asked for.
    if (seriesGiven)
    {
        DICOMReader parser;
        DICOMFileInfo info;
        parser.GetDICOMFileInfo(path.string(), info);
        if (series != std::to_string(info.m_iSeries))
        {
            std::fprintf(stderr,
                         "lumivox-host: cannot convert %s: it is a file of DICOM series %d, not %s; --series picks a "
                         "series of a folder: give the folder, or leave --series out\n",
                         path.c_str(), info.m_iSeries, series.c_str());
            return false;
        }
    }
    plan.kind = SourcePlan::DicomSeries;
    plan.files = description.GetFileList();
    if (plan.files.size() > 1)
        HostLine("%s belongs to a DICOM series of %zu file(s) in its folder; converting the series", path.c_str(),
                 plan.files.size());
    return true;
}

int PickContainerEntry(const fs::path& path, const char* kind, const std::vector<ContainerEntry>& entries,
                       bool seriesGiven, const std::string& series)
{
    if (entries.empty())
        return -1;
    if (entries.size() > 1)
    {
        // Entries N.1, N.2 ... are parts of one (the tiles of a LIF mosaic image).
        std::vector<std::string> wholes;
        for (const ContainerEntry& entry : entries)
        {
            const std::string whole = entry.label.substr(0, entry.label.find('.'));
            if (std::find(wholes.begin(), wholes.end(), whole) == wholes.end())
                wholes.push_back(whole);
        }
        if (wholes.size() == entries.size())
            HostLine("%s holds %zu %ss:", path.c_str(), entries.size(), kind);
        else
            HostLine("%s holds %zu %ss (%zu entries):", path.c_str(), wholes.size(), kind, entries.size());
        for (const ContainerEntry& entry : entries)
            HostLine("  %s %s: %s", kind, entry.label.c_str(), entry.description.c_str());
    }
    const auto labels = [&](int except)
    {
        std::vector<std::string> names;
        for (size_t i = 0; i < entries.size(); ++i)
            if (static_cast<int>(i) != except)
                names.push_back(entries[i].label);
        return names;
    };
    int picked = 0;
    if (seriesGiven)
    {
        picked = -1;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].label == series)
                picked = static_cast<int>(i);
        if (picked < 0)
        {
            std::string all;
            for (const std::string& label : labels(-1))
                all += (all.empty() ? "" : ", ") + label;
            std::fprintf(stderr, "lumivox-host: %s holds no %s %s (it holds %s)\n", path.c_str(), kind,
                         series.c_str(), all.c_str());
            return -1;
        }
    }
    else if (entries.size() > 1)
        std::fprintf(stderr,
                     "lumivox-host: warning: converting %s %s, the first; --series N converts another (%s %s)\n",
                     kind, entries.front().label.c_str(), kind, SB::FewOf(labels(0)).c_str());
    if (entries.size() > 1 || seriesGiven)
        HostLine("converting %s %s: %s", kind, entries[static_cast<size_t>(picked)].label.c_str(),
                 entries[static_cast<size_t>(picked)].description.c_str());
    return picked;
}

bool ChooseChannels(DataProvider& source, const fs::path& path, const std::vector<int>& chosen)
{
    // Readers name every channel of the source, also beyond the four a project holds.
    const std::vector<std::string> names = source.GetChannelNames();
    const int held = std::max(static_cast<int>(names.size()), static_cast<int>(source.GetChannelsCount()));
    const auto named = [&](int c)
    {
        const size_t at = static_cast<size_t>(c);
        return std::to_string(c) + (at < names.size() && !names[at].empty() ? " (" + names[at] + ")" : "");
    };
    const auto leftOut = [&](const std::vector<int>& taken)
    {
        std::string list;
        for (int c = 0; c < held; ++c)
            if (std::find(taken.begin(), taken.end(), c) == taken.end())
                list += (list.empty() ? "" : ", ") + named(c);
        return list;
    };
    if (chosen.empty())
    {
        if (held > 4)
            std::fprintf(stderr,
                         "lumivox-host: warning: %s holds %d channels and a project four: channels 0 to 3 are "
                         "converted; left out: %s (--channels LIST picks others, counted from 0)\n",
                         path.c_str(), held, leftOut({0, 1, 2, 3}).c_str());
        return true;
    }
    if (chosen.size() > 4)
    {
        std::fprintf(stderr, "lumivox-host: --channels: a project holds at most four channels (%zu given)\n",
                     chosen.size());
        return false;
    }
    for (int c : chosen)
        if (c >= held)
        {
            std::fprintf(stderr, "lumivox-host: --channels: %s holds %d channel(s), numbered 0 to %d\n",
                         path.c_str(), held, held - 1);
            return false;
        }
    source.SetIncludedChannels(chosen);
    if (static_cast<size_t>(source.GetChannelsCount()) != chosen.size() || source.GetIncludedChannels() != chosen)
    {
        std::fprintf(stderr, "lumivox-host: --channels: the reader of %s does not select channels\n", path.c_str());
        return false;
    }
    std::string list;
    for (int c : chosen)
        list += (list.empty() ? "" : ", ") + named(c);
    const std::string rest = leftOut(chosen);
    HostLine("converting channel(s) %s of %d%s%s", list.c_str(), held, rest.empty() ? "" : "; left out: ",
             rest.c_str());
    return true;
}
