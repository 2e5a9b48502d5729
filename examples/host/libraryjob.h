// The host's content-library job, run in the engine's Core the way the front end calls the
// libraries (manual mode, on the engine thread):
//   --slides FOLDER   adds FOLDER's PNG pictures, in name order, as a slide show named after
//                     the folder (replacing one of that name), makes it the active show, shows
//                     slide 0 on the room's screen and, after the frames, writes the screen's
//                     picture to --tv OUT.png (default build/lumivox-tv.png)
//   --export-slides NAME OUT   writes the slide show NAME as OUT.lvSlides
//   --import-slides FILE       imports a slide-show archive
//   --library         prints every library with its numbers and the active slide show
//
// Thread safety: the engine thread.
#pragma once

#include <string>

class Core;

struct LibraryJobOptions
{
    bool requested = false;
    std::string slides;
    std::string tv = "build/lumivox-tv.png";
    std::string exportName;
    std::string exportTarget;
    std::string importArchive;
    bool list = false;
};

// Reads one of the job's options at argv[i]. Returns the number of arguments used (0 when
// argv[i] is none of them), or -1 when a value is missing (reported).
int ParseLibraryArgument(int argc, char** argv, int i, LibraryJobOptions& options);
void PrintLibraryUsage();

// Before the frames: imports, builds and shows the slide show, exports. False on a failure
// (reported).
bool RunLibraryJob(const LibraryJobOptions& options, Core& core);
// After the frames: writes the room screen's picture for --slides and prints the libraries
// for --library.
bool FinishLibraryJob(const LibraryJobOptions& options, Core& core);
