/*
 * Turns the content-library options of the command line into work on the engine's supplemental
 * library, in two phases around the host's frames. Parsing fills a LibraryJobOptions, and its
 * requested flag decides whether the caller runs either phase. The first phase imports, builds and
 * exports slide shows, stopping at the first failure. The frames then let the engine draw the
 * room's screen, and the second phase lists the libraries and saves that screen as a PNG. Slide
 * shows are folders below SupplementalLibrary::FOLDER in the program data, so building and
 * exporting address them by relative paths.
 */
#include "libraryjob.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "capture/saveimage.h"
#include "console.h"
#include "core/core.h"
#include "datalibraries/narrationlibrary.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/scriptlibraries.h"
#include "datalibraries/supplementalfilemanager.h"
#include "datalibraries/supplementallibrary.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/voxels/raster.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "vrwidgets/roommanager.h"

namespace fs = std::filesystem;

// The count returned includes the option itself, so the caller skips the count minus one further
// arguments. An option given twice keeps its last value, since each branch overwrites the same
// field.
int ParseLibraryArgument(int argc, char** argv, int i, LibraryJobOptions& options)
{
    const char* argument = argv[i];
    // Gives null past the end of argv, so a branch can test for a value before storing it. The
    // value is not inspected further: a following option name would be taken as the value.
    const auto value = [&](int k) { return i + k < argc ? argv[i + k] : nullptr; };
    // Reports and yields -1 in one expression, so that a branch can return it directly.
    const auto missing = [&](const char* what) {
        std::fprintf(stderr, "lumivox-host: %s needs %s\n", argument, what);
        return -1;
    };
    if (std::strcmp(argument, "--slides") == 0)
    {
        if (value(1) == nullptr)
            return missing("a folder of PNG pictures");
        options.slides = value(1);
        options.requested = true;
        return 2;
    }
    // Does not set requested: it only names the output for --slides, and given alone it starts no
    // library job.
    if (std::strcmp(argument, "--tv") == 0)
    {
        if (value(1) == nullptr)
            return missing("an output PNG file");
        options.tv = value(1);
        return 2;
    }
    if (std::strcmp(argument, "--export-slides") == 0)
    {
        // Both values are checked before either is stored, so a name is never kept without its
        // target.
        if (value(1) == nullptr || value(2) == nullptr)
            return missing("a slide-show name and an output path");
        options.exportName = value(1);
        options.exportTarget = value(2);
        options.requested = true;
        return 3;
    }
    if (std::strcmp(argument, "--import-slides") == 0)
    {
        if (value(1) == nullptr)
            return missing("a .lvSlides archive");
        options.importArchive = value(1);
        options.requested = true;
        return 2;
    }
    if (std::strcmp(argument, "--library") == 0)
    {
        options.list = true;
        options.requested = true;
        return 1;
    }
    return 0;
}

void PrintLibraryUsage()
{
    // The default path in this text repeats the initial value of LibraryJobOptions::tv; change the
    // two together.
    std::printf("content libraries (manual mode, in the engine):\n"
                "  --slides FOLDER     add FOLDER's PNG pictures in name order as a slide show named after\n"
                "                      the folder, make it active and show slide 0 on the room's screen\n"
                "  --tv OUT.png        where --slides writes the room screen's picture after the frames\n"
                "                      (default build/lumivox-tv.png)\n"
                "  --export-slides NAME OUT  write the slide show NAME as OUT.lvSlides\n"
                "  --import-slides FILE      import a .lvSlides slide-show archive\n"
                "  --library           print every library with its numbers and the active slide show\n");
}

namespace
{

// Copies the folder's pictures into a show named after it and activates the show only once all of
// them are filed. A failure on the way returns early, leaving the pictures filed so far and the
// active show unchanged by this function.
bool BuildSlideShow(const std::string& folderText, SupplementalLibrary& library, SupplementalFileManager* manager)
{
    const fs::path folder = fs::absolute(folderText);
    // A trailing separator leaves the last path component empty: "/data/shots/" has no filename,
    // so the name "shots" comes from its parent path, while "/data/shots" gives it directly.
    const std::string name = folder.filename().empty() ? folder.parent_path().filename().string()
                                                       : folder.filename().string();
    std::vector<fs::path> pictures;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception; the error is tested after the loop.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    {
        if (entry.is_regular_file() && SupplementalLibrary::GetFileFormat(entry.path()) == SupplementalLibrary::SFF_PNG)
            pictures.push_back(entry.path());
    }
    // Directory iteration has no defined order, so sorting fixes the slide order. It compares
    // text, not numbers: "10.png" comes before "2.png".
    std::sort(pictures.begin(), pictures.end());
    // Tested before the library is touched, so a wrong or empty folder does not cost an existing
    // show of the same name.
    if (error || pictures.empty())
    {
        std::fprintf(stderr, "lumivox-host: --slides: no PNG pictures in %s\n", folder.string().c_str());
        return false;
    }
    const fs::path show = fs::path(SupplementalLibrary::FOLDER) / name;
    // The old show goes first, so that its pictures do not mix with the new ones. This also
    // matters with --runs, where each run builds the show again.
    if (SB::FileSystem::IsDirectory(show, SB::Location::ProgramData))
        library.RemoveFile(show);
    if (!library.AddFolder(SB::FileSystem::GetAbsolutePath(show, SB::Location::ProgramData)))
    {
        std::fprintf(stderr, "lumivox-host: --slides: cannot make the slide show %s\n", name.c_str());
        return false;
    }
    // As the front end files a picture: added at the top, then moved into the show.
    int index = 0;
    for (const fs::path& picture : pictures)
    {
        const fs::path added = fs::path(SupplementalLibrary::FOLDER) / picture.filename();
        const fs::path filed = show / picture.filename();
        // The rename is tried only after the picture was added, because it moves the entry that
        // AddFile has just made at the top level.
        if (!library.AddFile(picture) || !library.RenameFile(added, filed))
        {
            std::fprintf(stderr, "lumivox-host: --slides: %s could not be added\n", picture.string().c_str());
            return false;
        }
        // Positions follow the sorted order from 0. Three pictures get 0, 1 and 2, and index ends
        // at 3, the count printed below.
        library.MoveFilePath(added, filed, index++);
    }
    // Takes the bare show name, unlike the calls above, which take paths starting with FOLDER.
    library.SetActiveFilesList(name);
    HostLine("slide show \"%s\": %d picture(s), active", name.c_str(), index);
    // Without a manager the show is still built and active, and the function succeeds; only the
    // display of slide 0 is left out.
    if (manager != nullptr)
    {
        manager->Update(0.0f);
        manager->SetSlideIndex(0);
        HostLine("showing slide 0: %s", manager->GetDisplayImageName().c_str());
    }
    return true;
}

// Each library is tested on its own, so one the engine lacks is skipped and the rest are still
// printed.
void PrintLibraries(Core& core)
{
    if (VolumeLibrary* projects = core.GetVolumeLibrary())
    {
        const std::vector<VolumeLibrary::LibraryEntry> entries = projects->GetLibraryEntries();
        HostLine("project library: %zu project(s)", entries.size());
        for (const VolumeLibrary::LibraryEntry& entry : entries)
            std::printf("  %s  %s\n", entry.name.c_str(), entry.path.c_str());
    }
    if (SupplementalLibrary* supplemental = core.GetSupplementalLibrary())
    {
        const std::map<fs::path, int> numbers = supplemental->GetIndexMap();
        HostLine("supplemental library: %zu numbered item(s)", numbers.size());
        // The map is ordered by path, so the printed numbers need not ascend.
        for (const auto& [path, index] : numbers)
            std::printf("  %3d  %s\n", index, path.string().c_str());
        const std::vector<fs::path> active = supplemental->GetActiveFilesList();
        HostLine("active slide show \"%s\": %zu slide(s)", supplemental->GetActivePath().string().c_str(), active.size());
        // The number here is the position in the active show, counted from 0 like the slide that
        // --slides displays, not the library's item number.
        for (size_t i = 0; i < active.size(); ++i)
            std::printf("  slide %zu  %s\n", i, active[i].string().c_str());
    }
    if (NarrationLibrary* narrations = core.GetNarrationLibrary())
    {
        HostLine("narration library: %zu narration(s), %zu folder(s)", narrations->GetFiles().size(),
                 narrations->GetFolders().size());
        for (const fs::path& path : narrations->GetFolders())
            std::printf("  %3d  %s\n", narrations->GetIndexByPath(path), path.string().c_str());
        for (const fs::path& path : narrations->GetFiles())
            std::printf("  %3d  %s\n", narrations->GetIndexByPath(path), path.string().c_str());
    }
    if (PresentationLibrary* presentations = core.GetPresentationLibrary())
    {
        HostLine("presentation library: %zu presentation(s)", presentations->GetFiles().size());
        for (const fs::path& path : presentations->GetFiles())
            std::printf("  %s\n", path.string().c_str());
    }
    // Both script libraries share one type, so a single loop prints them under their own titles.
    const std::pair<const char*, ScriptLibrary*> scripts[] = {{"Python scripts", core.GetPythonScriptLibrary()},
                                                              {"teleprompter scripts", core.GetTeleprompterScriptLibrary()}};
    for (const auto& [title, library] : scripts)
    {
        if (library == nullptr)
            continue;
        const std::vector<fs::path> names = library->GetScriptNames();
        HostLine("%s: %zu script(s)", title, names.size());
        for (size_t i = 0; i < names.size(); ++i)
            std::printf("  %zu  %s\n", i, names[i].string().c_str());
    }
}

} // namespace

// The export comes last so that one command can import or build a show and then export it. The
// steps already done stay in place when a later one fails.
bool RunLibraryJob(const LibraryJobOptions& options, Core& core)
{
    SupplementalLibrary* library = core.GetSupplementalLibrary();
    if (library == nullptr)
    {
        std::fprintf(stderr, "lumivox-host: the engine has no supplemental library\n");
        return false;
    }
    if (!options.importArchive.empty())
    {
        const std::vector<fs::path> entries = library->ImportSlideShow(options.importArchive);
        // Must precede the use of entries[0] and of size() - 1, which would wrap around on an
        // empty list. The first entry is the show itself: 6 entries are reported as 5 items.
        if (entries.empty())
        {
            std::fprintf(stderr, "lumivox-host: %s could not be imported\n", options.importArchive.c_str());
            return false;
        }
        HostLine("imported %s as %s with %zu item(s)", options.importArchive.c_str(), entries[0].string().c_str(),
                 entries.size() - 1);
    }
    if (!options.slides.empty() && !BuildSlideShow(options.slides, *library, core.GetSupplementalFileManager()))
        return false;
    if (!options.exportName.empty())
    {
        const fs::path show = fs::path(SupplementalLibrary::FOLDER) / options.exportName;
        // The show is looked up in the program data, while the target is resolved against the
        // working directory. The target is given without the archive extension, which the message
        // below appends.
        if (!SB::FileSystem::IsDirectory(show, SB::Location::ProgramData) ||
            !library->ExportSlideShow(show, fs::absolute(options.exportTarget)))
        {
            std::fprintf(stderr, "lumivox-host: the slide show %s could not be exported\n", options.exportName.c_str());
            return false;
        }
        HostLine("exported the slide show %s to %s%s", options.exportName.c_str(), options.exportTarget.c_str(),
                 SupplementalLibrary::ARCHIVE_EXTENSION);
    }
    return true;
}

bool FinishLibraryJob(const LibraryJobOptions& options, Core& core)
{
    // The listing comes before the screen checks, so it is printed even when the picture then
    // fails.
    if (options.list)
        PrintLibraries(core);
    if (options.slides.empty())
        return true;
    RoomManager* room = core.GetRoom();
    const auto screen = room != nullptr ? room->GetDisplayRaster() : nullptr;
    // A missing room also leaves screen null, so the test stops before room is dereferenced.
    if (screen == nullptr || room->GetDisplayState() == 0)
    {
        std::fprintf(stderr, "lumivox-host: the room's screen shows nothing\n");
        return false;
    }
    std::error_code error;
    // A bare "out.png" has no parent and needs no folder; the default path creates "build". The
    // error code is not examined, since a folder that could not be made shows up as a failed write
    // below.
    if (fs::path(options.tv).has_parent_path())
        fs::create_directories(fs::path(options.tv).parent_path(), error);
    if (!WritePngFile(*screen, options.tv, SB::Location::WorkingDir, false))
    {
        std::fprintf(stderr, "lumivox-host: cannot write %s\n", options.tv.c_str());
        return false;
    }
    HostLine("the room's screen (%d x %d) written to %s", screen->GetSize().x, screen->GetSize().y, options.tv.c_str());
    return true;
}
