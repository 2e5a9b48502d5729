#include "foundation/voxels/directorydescription.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <initializer_list>
#include <map>
#include <utility>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "foundation/voxels/dicomseriesplan.h"
#include "foundation/voxels/nd2reader.h"
#include "foundation/voxels/tiffreader.h"
#include "misc/wildcard.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbnumbertext.h"
#include "sbframework/sbtextlist.h"

namespace
{

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The digit runs of a text, left to right.
std::vector<std::string> DigitRuns(const std::string& text)
{
    std::vector<std::string> runs;
    for (size_t i = 0; i < text.size();)
    {
        if (!IsDigit(text[i]))
        {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && IsDigit(text[end]))
            ++end;
        runs.push_back(text.substr(i, end - i));
        i = end;
    }
    return runs;
}

// The letters right before position `at` of a text, lower-cased: "z" for "t1_z01" at 4.
std::string LabelBefore(const std::string& text, size_t at)
{
    size_t start = at;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    while (start > 0 && letter(text[start - 1]))
        --start;
    return Lower(text.substr(start, at - start));
}

bool IsOneOf(const std::string& label, std::initializer_list<const char*> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char* word) { return label == word; });
}

// The key position that numbers planes, from the labels of the key positions: the first one
// named as planes, else the last one named neither as time points nor as channels, else the
// last one.
int32_t PlaneKey(const std::vector<std::string>& labels)
{
    const int32_t count = static_cast<int32_t>(labels.size());
    for (int32_t k = 0; k < count; ++k)
        if (IsOneOf(labels[size_t(k)], {"z", "slice", "plane", "section"}))
            return k;
    for (int32_t k = count - 1; k >= 0; --k)
        if (!IsOneOf(labels[size_t(k)], {"t", "tp", "time", "timepoint", "frame", "c", "ch", "channel"}))
            return k;
    return std::max(count - 1, 0);
}

} // namespace

DirectoryDescription::DirectoryDescription() = default;

void DirectoryDescription::InspectByReferenceFile(std::string path)
{
    m_referencePath = std::filesystem::path(path);
    m_fileType = Invalid;
    std::error_code error;
    if (!std::filesystem::exists(m_referencePath, error))
        return;

    const std::string name = m_referencePath.filename().string();
    const size_t dot = name.rfind('.');
    m_extension = dot == std::string::npos ? std::string() : name.substr(dot);
    const std::string extension = Lower(m_extension);
    // OME-TIFF writers also name their files .ome.tf2, .ome.tf8 and .ome.btf (BigTIFF).
    if (extension == ".tif" || extension == ".tiff" || extension == ".tf2" || extension == ".tf8" ||
        extension == ".btf")
        m_fileType = TIFF;
    else if (extension == ".ims")
        m_fileType = Imaris;
    else if (extension == ".png")
        m_fileType = PNG;
    else if (extension == ".jpg" || extension == ".jpeg")
        m_fileType = JPEG;
    else if (extension == ".vsi")
        m_fileType = VSI;
    else if (extension == ".oir")
        m_fileType = OIR;
    else if (extension == ".czi")
        m_fileType = CZI;
    else if (extension == ".lif")
        m_fileType = LIF;
    else if (extension == ".nd2")
    {
        // The ND2 reader (through the installed SDK backend) must open the file.
        Nd2Reader reader;
        reader.OpenFile(m_referencePath.string());
        if (!reader.LastOpenFileSucceeded())
            return;
        m_fileType = ND2;
    }
    bool dicomByInstance = false;
    DICOMFileInfo dicomReference;
    // A DICOM file by its content, whatever its name: a PACS names files by their UIDs
    // ("CT.1.3.46.670589..."), whose last digits are no extension.
    if (m_fileType == Invalid && DICOMMayBeFile(m_referencePath.string()))
    {
        DICOMReader reader;
        DICOMFileInfo info;
        if (!reader.GetDICOMFileInfo(m_referencePath.string(), info))
            return;
        m_fileType = DICOM;
        dicomReference = info;
        // The headers tell the series where the file names one (a Series Instance UID) or
        // numbers its place (an Instance Number), or is a whole slide image (whose files its level
        // tells): a file given by name is then the series converted, never files its name merely
        // resembles. Files of neither go by their names.
        dicomByInstance = info.m_hasImageIndex || !info.m_strSeriesUID.empty() || info.m_slide.slide;
    }

    m_directory = m_referencePath.parent_path();
    m_fileNames.clear();
    m_templateString.clear();
    m_namePattern.clear();
    m_keyRuns.clear();
    m_keyDigits.clear();
    m_keyLiterals.clear();
    m_keyPosCount = 0;
    m_planeKeyPos = 0;
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);

    // A file named without a folder lies in the working folder: its neighbours are listed
    // there, while the names keep the form the caller gave.
    const std::filesystem::path listed = m_directory.empty() ? std::filesystem::path(".") : m_directory;
    // The files of a series told by its headers are every file the parser takes, whatever its
    // name, as the host's folder scan takes them.
    SB::FileSystem::GetFileList((listed / ("*" + (dicomByInstance ? std::string() : m_extension))).string(),
                                m_fileNames, false);
    if (dicomByInstance)
    {
        // The series' files in instance order. Files with equal instance numbers are all kept
        // (ordered by name), so a series whose numbers repeat loses no plane; the reader
        // orders its planes again from the headers. Another series of the same number (another
        // Series Instance UID) or planes of another orientation are not part of the volume.
        std::vector<std::pair<int, std::string>> series;
        std::vector<DICOMFileInfo> infos;
        DICOMReader reader;
        for (const std::string& file : m_fileNames)
        {
            DICOMFileInfo info;
            if (DICOMMayBeFile((m_directory / file).string()) &&
                reader.GetDICOMFileInfo((m_directory / file).string(), info) &&
                info.m_iSeries == dicomReference.m_iSeries && DICOMSameStack(info, dicomReference) &&
                DICOMSlideSameLevel(info.m_slide, dicomReference.m_slide))
            {
                series.emplace_back(info.m_hasImageIndex ? info.m_iImageIndex : 0, file);
                infos.push_back(std::move(info));
            }
        }
        // Files at one position are other acquisitions of that place (echoes, b-values,
        // dynamics): the reference file's group is the series; copies of the reference file
        // at its place, files without a place and the repeats of a place are left out. When
        // nothing tells them apart every file stays, and the reader refuses them.
        const std::string name = m_referencePath.filename().string();
        size_t given = SIZE_MAX;
        for (size_t file = 0; file < series.size(); ++file)
            if (series[file].second == name)
                given = file;
        // Mosaics are volumes of their own at one place (time points, directions): every one stays,
        // and the series plan orders them. The files of a whole slide image's level (above: the
        // given file's, its concatenation's parts, its other focal planes and optical paths) are
        // its tiles, which the slide's plan places.
        const bool unsplit =
            dicomReference.m_slide.slide ||
            std::any_of(infos.begin(), infos.end(), [](const DICOMFileInfo& info) { return info.m_mosaic.slices > 0; });
        // The volumes of one series (time points, diffusion directions) are the series: every
        // one stays, and the reader splits them again; a file of a group short of their places
        // stands for its own group.
        const DICOMAcquisitions split = unsplit ? DICOMAcquisitions() : DICOMSplitAcquisitions(infos, given);
        const auto holds = [&](const std::vector<size_t>& group)
        { return std::find(group.begin(), group.end(), given) != group.end(); };
        const auto incomplete = std::find_if(split.incomplete.begin(), split.incomplete.end(), holds);
        if (!unsplit && split.refusal.empty() && split.frames && incomplete == split.incomplete.end())
        {
            std::vector<std::pair<int, std::string>> group;
            for (const std::vector<size_t>& files : split.groups)
                for (size_t file : files)
                    group.push_back(series[file]);
            for (const std::vector<size_t>& files : split.incomplete)
                for (size_t file : files)
                    group.push_back(series[file]);
            series = std::move(group);
        }
        else if (!unsplit && split.refusal.empty())
        {
            DICOMAcquisitions own = split;
            if (incomplete != split.incomplete.end())
            {
                // Of the volumes of one series, the given file's group short of their places is
                // read alone, and the volumes are named as the others left out.
                const size_t at = size_t(incomplete - split.incomplete.begin());
                own.groups.insert(own.groups.begin(), *incomplete);
                own.values.insert(own.values.begin(), split.incompleteValues[at]);
                own.incomplete.clear();
                own.incompleteValues.clear();
                own.incompleteWhy.clear();
                own.frames = false;
            }
            size_t kept = 0;
            for (size_t g = 0; g < own.groups.size(); ++g)
                if (holds(own.groups[g]))
                    kept = g;
            DICOMWarnAcquisitionsLeftOut(infos, own, kept);
            std::vector<std::pair<int, std::string>> group;
            for (size_t file : own.groups[kept])
                group.push_back(series[file]);
            series = std::move(group);
        }
        std::stable_sort(series.begin(), series.end());
        m_fileNames.clear();
        for (const auto& entry : series)
            m_fileNames.push_back(entry.second);
        m_templateString = "<0>";
        m_keyPosCount = 1;
        if (m_fileNames.empty())
            m_fileType = Invalid;
        return;
    }
    FindKeyPositions(stem);
}

void DirectoryDescription::FindKeyPositions(const std::string& stem)
{
    const std::vector<std::string> runs = DigitRuns(stem);
    // Every digit run is a candidate: a pattern with a star per run.
    std::string allRuns;
    for (size_t i = 0; i < stem.size();)
    {
        if (IsDigit(stem[i]))
        {
            allRuns += '*';
            while (i < stem.size() && IsDigit(stem[i]))
                ++i;
        }
        else
            allRuns += stem[i++];
    }
    const std::string candidates = allRuns + m_extension;
    for (int run = 0; run < static_cast<int>(runs.size()); ++run)
    {
        const float reference = static_cast<float>(SB::LeadingDouble(runs[run]));
        for (const std::string& name : m_fileNames)
        {
            if (!WildCmp(name.c_str(), candidates.c_str()))
                continue;
            const char* start = nullptr;
            const char* end = nullptr;
            if (!WildDigit(name.c_str(), candidates.c_str(), run, start, end) || start == nullptr)
                continue;
            const float value = static_cast<float>(SB::LeadingDouble(std::string(start, end)));
            if (value != reference)
            {
                m_keyRuns.push_back(run);
                break;
            }
        }
    }

    // Only the key positions become stars; the other runs stay literal.
    m_templateString.clear();
    m_namePattern.clear();
    m_keyPosCount = 0;
    m_keyDigits.clear();
    m_keyLiterals.assign(1, std::string());
    std::vector<std::string> labels;
    size_t nextKey = 0;
    int run = 0;
    for (size_t i = 0; i < stem.size();)
    {
        if (!IsDigit(stem[i]))
        {
            m_templateString += stem[i];
            m_namePattern += stem[i];
            m_keyLiterals.back() += stem[i];
            ++i;
            continue;
        }
        size_t end = i;
        while (end < stem.size() && IsDigit(stem[end]))
            ++end;
        if (nextKey < m_keyRuns.size() && m_keyRuns[nextKey] == run)
        {
            m_templateString += "<";
            m_templateString += static_cast<char>('0' + m_keyPosCount);
            m_templateString += ">";
            m_namePattern += "*";
            m_keyDigits.push_back(stem.substr(i, end - i));
            m_keyLiterals.emplace_back();
            labels.push_back(LabelBefore(stem, i));
            ++m_keyPosCount;
            ++nextKey;
        }
        else
        {
            m_templateString += stem.substr(i, end - i);
            m_namePattern += stem.substr(i, end - i);
            m_keyLiterals.back() += stem.substr(i, end - i);
        }
        ++run;
        i = end;
    }
    m_planeKeyPos = PlaneKey(labels);
}

DirectoryDescription::FileType DirectoryDescription::GetFileType() const
{
    return m_fileType;
}

SeriesNumbering PlanSeriesNumbering(const std::vector<double>& numbers)
{
    SeriesNumbering plan;
    const size_t count = numbers.size();
    for (size_t i = 0; i < count; ++i)
        plan.planes.push_back(i);
    // Whole numbers a double holds exactly, ascending, or no gap is looked for.
    constexpr double exact = 9007199254740992.0; // 2^53
    for (size_t i = 0; i < count; ++i)
        if (!(numbers[i] >= 0.0 && numbers[i] <= exact && numbers[i] == std::floor(numbers[i])) ||
            (i > 0 && !(numbers[i] > numbers[i - 1])))
            return plan;
    if (count < 2)
        return plan;
    uint64_t step = 0;
    for (size_t i = 1; i < count; ++i)
        step = std::gcd(step, uint64_t(numbers[i]) - uint64_t(numbers[i - 1]));
    plan.step = step;
    for (size_t i = 1; i < count; ++i)
    {
        const uint64_t from = uint64_t(numbers[i - 1]);
        const uint64_t gap = (uint64_t(numbers[i]) - from) / step - 1;
        for (uint64_t k = 1; k <= gap && plan.missing.size() < SB::kListedItems; ++k)
            plan.missing.push_back(int64_t(from + k * step));
        plan.missingCount += gap;
    }
    // The planes a gap leaves empty may be as many as the files there are, never more: a few
    // files numbered far apart are no volume of empty planes.
    plan.filled = plan.missingCount > 0 && plan.missingCount <= count;
    if (plan.filled)
        for (size_t i = 0; i < count; ++i)
            plan.planes[i] = (uint64_t(numbers[i]) - uint64_t(numbers[0])) / step;
    return plan;
}

std::vector<std::string> DirectoryDescription::GetFileList()
{
    std::vector<std::string> list;
    switch (m_fileType)
    {
    case Invalid:
        return list;
    case Imaris:
    case VSI:
    case OIR:
    case ND2:
    case CZI:
    case LIF:
        list.push_back(m_referencePath.stem().string());
        return list;
    case DICOM:
        for (const std::string& name : m_fileNames)
            list.push_back((m_directory / name).string());
        return list;
    default:
        break;
    }
    const std::vector<std::pair<double, std::string>> files = NumberedFiles();
    SayNumbering(files, false);
    for (const auto& file : files)
        list.push_back(file.second);
    return list;
}

std::vector<std::string> DirectoryDescription::GetPlaneList()
{
    if (m_fileType != TIFF && m_fileType != PNG && m_fileType != JPEG && m_fileType != BMP && m_fileType != Null)
        return GetFileList();
    const std::vector<std::pair<double, std::string>> files = NumberedFiles();
    const SeriesNumbering plan = SayNumbering(files, true);
    std::vector<std::string> list(plan.planes.empty() ? 0 : size_t(plan.planes.back()) + 1);
    for (size_t i = 0; i < files.size(); ++i)
        list[size_t(plan.planes[i])] = files[i].second;
    return list;
}

SeriesNumbering DirectoryDescription::SayNumbering(const std::vector<std::pair<double, std::string>>& files,
                                                    bool fill) const
{
    std::vector<double> numbers;
    for (const auto& file : files)
        numbers.push_back(file.first);
    SeriesNumbering plan = PlanSeriesNumbering(numbers);
    if (plan.missingCount == 0)
        return plan;
    const std::string series = GetListPattern() + m_extension;
    const std::string steps = plan.step > 1 ? " (numbered in steps of " + std::to_string(plan.step) + ")" : "";
    const std::string missing = SB::FewOf(plan.missing, size_t(plan.missingCount));
    const std::string numbered = std::to_string(files.size()) + " files numbered " + std::to_string(int64_t(numbers.front())) +
                                 " to " + std::to_string(int64_t(numbers.back())) + steps;
    if (fill && plan.filled)
        Print(LOG_WARNING,
              "The series %s misses %llu number(s) among its %s: %s; each stands empty in its place, so that every "
              "file lies at its number.",
              series.c_str(), static_cast<unsigned long long>(plan.missingCount), numbered.c_str(), missing.c_str());
    else
    {
        Print(LOG_WARNING,
              "The series %s misses %llu number(s) among its %s: %s; the files are stacked one after another, so the "
              "planes after a gap lie lower than their numbers%s.",
              series.c_str(), static_cast<unsigned long long>(plan.missingCount), numbered.c_str(), missing.c_str(),
              plan.filled || !fill ? "" : " (more numbers are missing than files are there: no empty planes are made)");
        plan.filled = false;
        for (size_t i = 0; i < plan.planes.size(); ++i)
            plan.planes[i] = i;
    }
    return plan;
}

std::vector<std::pair<double, std::string>> DirectoryDescription::NumberedFiles()
{
    std::vector<std::pair<double, std::string>> list;
    if (m_fileType == TIFF && TIFFReader::DescribesOwnImage(m_referencePath.string()))
    {
        list.emplace_back(1.0, m_referencePath.string());
        return list;
    }
    const std::string pattern = m_namePattern + m_extension;
    const int keyPos = GetOrderingKeyPos();
    // The number a name has at key position k: the digits the k-th star takes, 1 when it takes
    // none. False when the name does not match or its number does not fit a double.
    const auto numberAt = [&pattern](const std::string& name, int k, double& value)
    {
        const char* start = nullptr;
        const char* end = nullptr;
        if (!WildDigit(name.c_str(), pattern.c_str(), k, start, end))
            return false;
        value = 1.0;
        return start == nullptr || start == end || SB::ParseDouble(std::string_view(start, size_t(end - start)), value);
    };
    // The other key positions keep the reference file's numbers.
    std::vector<std::pair<int, double>> fixed;
    for (int k = 0; k < m_keyPosCount && size_t(k) < m_keyDigits.size(); ++k)
    {
        double value = 1.0;
        if (k != keyPos && SB::ParseDouble(m_keyDigits[size_t(k)], value))
            fixed.emplace_back(k, value);
    }
    if (!fixed.empty())
        Print(LOG_INFO, "The series of %s takes the files %s%s: ordered by <%d>, the other numbers as in %s.",
              GetOnlyReferenceFile().c_str(), GetListPattern().c_str(), m_extension.c_str(), keyPos,
              GetOnlyReferenceFile().c_str());
    std::map<double, std::string> ordered;
    std::vector<std::string> leftOut;
    std::vector<std::string> ownImages;
    for (const std::string& name : m_fileNames)
    {
        const char* start = nullptr;
        const char* end = nullptr;
        if (!WildDigit(name.c_str(), pattern.c_str(), keyPos, start, end))
            continue;
        const bool sameOthers = std::all_of(fixed.begin(), fixed.end(),
                                            [&](const std::pair<int, double>& other)
                                            {
                                                double value = 0;
                                                return numberAt(name, other.first, value) && value == other.second;
                                            });
        if (!sameOthers)
            continue;
        if (m_fileType == TIFF && TIFFReader::DescribesOwnImage((m_directory / name).string()))
        {
            ownImages.push_back(name);
            continue;
        }
        double key = 1.0;
        if (!numberAt(name, keyPos, key))
        {
            Print(LOG_WARNING, "%s is left out of the series: its number is too large.", name.c_str());
            continue;
        }
        // One file per number at the ordering position (the last listed wins); the others are
        // named (their numbers are written differently, as 1 and 01).
        auto [slot, inserted] = ordered.try_emplace(key, (m_directory / name).string());
        if (!inserted)
        {
            leftOut.push_back(std::filesystem::path(slot->second).filename().string());
            slot->second = (m_directory / name).string();
        }
    }
    if (!leftOut.empty())
        Print(LOG_WARNING, "%zu files share their ordering number with another file and are left out of the series: %s",
              leftOut.size(), SB::FewOf(leftOut).c_str());
    if (!ownImages.empty())
        Print(LOG_WARNING, "%zu files describe an image of their own and are left out of the series: %s",
              ownImages.size(), SB::FewOf(ownImages).c_str());
    for (auto& entry : ordered)
        list.emplace_back(entry.first, std::move(entry.second));
    return list;
}

int DirectoryDescription::GetKeyPosCount() const
{
    return m_keyPosCount;
}

void DirectoryDescription::SetKeyPos(int position)
{
    if (position >= 0 && position < m_keyPosCount)
    {
        m_keyPos = position;
        m_keyPosChosen = true;
    }
}

int DirectoryDescription::GetOrderingKeyPos() const
{
    if (!m_keyPosChosen)
        return m_planeKeyPos < m_keyPosCount ? m_planeKeyPos : 0;
    // A position left from an inspection with more key positions no longer exists: order by
    // the first one rather than collapsing the list onto one key.
    return m_keyPos < m_keyPosCount ? m_keyPos : 0;
}

std::string DirectoryDescription::GetListPattern() const
{
    if (m_keyLiterals.size() != m_keyDigits.size() + 1 || m_keyDigits.size() != size_t(m_keyPosCount))
        return m_templateString;
    const int keyPos = GetOrderingKeyPos();
    std::string pattern = m_keyLiterals.front();
    for (size_t k = 0; k < m_keyDigits.size(); ++k)
    {
        pattern += int(k) == keyPos ? "<" + std::string(1, static_cast<char>('0' + k)) + ">" : m_keyDigits[k];
        pattern += m_keyLiterals[k + 1];
    }
    return pattern;
}

std::string DirectoryDescription::GetTemplateString() const
{
    return m_templateString;
}

std::string DirectoryDescription::GetOnlyReferenceFile() const
{
    return m_referencePath.filename().string();
}
