/*
 * Parses the figure's address, then downloads the figure through the engine's avatar manager and
 * judges the result by a counter of successful loads. The job blocks its caller: it waits for
 * pending work both before and after the download, since the counter is only meaningful once that
 * work is done.
 */
#include "avatarjob.h"

#include <cstdio>
#include <cstring>

#include "avatarmanager/avatarmanager.h"
#include "configsettings/configmanager.h"
#include "core/core.h"

int ParseAvatarArgument(int argc, char** argv, int i, std::string& url)
{
    if (std::strcmp(argv[i], "--avatar-url") != 0)
        return 0;
    if (i + 1 >= argc || argv[i + 1][0] == '\0')
    {
        std::fprintf(stderr, "lumivox-host: --avatar-url needs a value\n");
        return -1;
    }
    url = argv[i + 1];
    return 2;
}

void PrintAvatarUsage()
{
    std::printf("room figures:\n"
                "  --avatar-url URL     download the own figure (a binary glTF file over http or\n"
                "                       https), print its version and whether it loaded\n");
}

bool RunAvatarJob(const std::string& url, Core& core)
{
    AvatarManager* avatars = core.GetAvatarManager();
    if (avatars == nullptr)
    {
        std::fprintf(stderr, "lumivox-host: the engine has no avatar manager\n");
        return false;
    }
    // The figure already on disk, loaded at start-up, settles first, so that only the
    // downloaded one's load is counted below.
    avatars->WaitForWork();
    const uint32_t loadsBefore = avatars->GetOwnLoadsSucceeded();
    if (!avatars->DownloadAvatar(url))
    {
        std::fprintf(stderr, "lumivox-host: could not download the figure from %s\n", url.c_str());
        return false;
    }
    avatars->WaitForWork();
    // A download can succeed and still bring a file that does not load; only a risen counter shows
    // that the figure is usable.
    const bool loaded = avatars->GetOwnLoadsSucceeded() > loadsBefore;
    // The result line goes to standard output in both cases; a failed load adds its reason on
    // standard error.
    std::printf("avatar: %s, version %d, %s\n", url.c_str(), ConfigManager::GetIntVariable("avatarGlbVersion"),
                loaded ? "loaded" : "not loaded");
    if (!loaded)
        std::fprintf(stderr, "lumivox-host: the figure from %s is not a usable binary glTF file\n", url.c_str());
    return loaded;
}
