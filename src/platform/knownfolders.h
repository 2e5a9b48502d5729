#pragma once
// The platform's known folders: where per-user settings and data, the user's documents and
// media, machine-wide program data, temporary files and the program itself live. The file
// system's base locations (SB::Location) are built on these; nothing else in the engine asks
// the platform for them.
//
// Linux mapping (the folder the engine appends its application folder to):
//   KNOWN_FOLDER_ROAMING_APP_DATA  $XDG_CONFIG_HOME, else ~/.config
//   KNOWN_FOLDER_LOCAL_APP_DATA    $XDG_DATA_HOME, else ~/.local/share
//   KNOWN_FOLDER_PROGRAM_DATA      $XDG_STATE_HOME, else ~/.local/state (an unprivileged user
//                                  has no writable machine-wide folder; a folder of its own
//                                  keeps equal names in LocalAppData and ProgramData apart)
//   KNOWN_FOLDER_DOCUMENTS, _PICTURES, _VIDEOS, _MUSIC
//                                  xdg-user-dirs: XDG_<NAME>_DIR from
//                                  $XDG_CONFIG_HOME/user-dirs.dirs, else that variable in
//                                  the environment, else ~/Documents, ~/Pictures, ~/Videos,
//                                  ~/Music
//   KNOWN_FOLDER_TEMP              $TEMP, else $TMPDIR, else /tmp
//   KNOWN_FOLDER_PROGRAM_FILES     the folder of the loaded engine library (or, linked
//                                  statically, of the executable)
// Only absolute values count; a relative or empty variable is skipped, as XDG asks. The home
// folder is $HOME, else the password database's entry of the user.
//
// Root override: when the environment variable LUMIVOX_ROOT is set (not empty), every known
// folder is redirected below it, so that tests and sandboxed runs never touch the real home:
//   ROAMING_APP_DATA <root>/config, LOCAL_APP_DATA <root>/data, PROGRAM_DATA <root>/state,
//   DOCUMENTS <root>/Documents, PICTURES <root>/Pictures, VIDEOS <root>/Videos,
//   MUSIC <root>/Music, TEMP <root>/tmp, PROGRAM_FILES <root>/programs.
// A relative root is taken against the working directory.
//
// Nothing is cached and nothing is created: every call reads the environment afresh.
//
// Thread safety: every function may be called from any thread, as long as no thread changes
// the environment at the same time.

#include <filesystem>
#include <vector>

namespace SB::Platform
{

enum KnownFolder
{
    KNOWN_FOLDER_ROAMING_APP_DATA = 0,
    KNOWN_FOLDER_LOCAL_APP_DATA,
    KNOWN_FOLDER_PROGRAM_DATA,
    KNOWN_FOLDER_PROGRAM_FILES,
    KNOWN_FOLDER_DOCUMENTS,
    KNOWN_FOLDER_PICTURES,
    KNOWN_FOLDER_VIDEOS,
    KNOWN_FOLDER_MUSIC,
    KNOWN_FOLDER_TEMP,
};

// The name of the root override variable.
inline constexpr const char* ROOT_OVERRIDE_VARIABLE = "LUMIVOX_ROOT";

// The absolute folder, or the empty path when it cannot be resolved (no home folder, say).
std::filesystem::path GetKnownFolderPath(KnownFolder folder);

// The absolute root of the override, or the empty path when LUMIVOX_ROOT is not set.
std::filesystem::path GetRootOverride();

// The user's home folder ($HOME, else the password database), or the empty path.
std::filesystem::path GetHomeFolder();

// The folders of the running binaries, never redirected by the root override: the
// executable's, then the engine library's when the engine is a library of its own (empty
// paths left out). Resources shipped beside the binaries are found there wherever the
// process was started from.
std::vector<std::filesystem::path> GetBinaryFolders();

} // namespace SB::Platform
