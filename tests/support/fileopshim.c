/* A library the file-layout tests preload into the host to make the moments between its file
 * operations visible: below one folder (LUMIVOX_SHIM_BELOW, an absolute path), every change of
 * a name (rename, link, unlink, remove, rmdir) is counted, and the process kills itself with
 * SIGKILL just before the change numbered LUMIVOX_SHIM_KILL_AT (counted from 1), as a crash
 * or a power cut would stop it there; the making (mkdir) of that folder or of a folder directly
 * in it is followed by a pause of LUMIVOX_SHIM_SLOW_MKDIR_MS milliseconds, as a slow network
 * disk would make it, so that a second process can act between a look at the place and its
 * making. Without LUMIVOX_SHIM_BELOW it changes nothing. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long changes;

/* Whether the path (relative ones from the working folder, or from the folder fd) lies below
 * the watched folder; with shallow, only the folder itself and the entries directly in it
 * count. */
static int Within(int dirfd, const char* path, int shallow)
{
    const char* below = getenv("LUMIVOX_SHIM_BELOW");
    if (below == NULL || *below == '\0' || path == NULL)
        return 0;
    char full[PATH_MAX * 2];
    if (path[0] == '/')
        snprintf(full, sizeof(full), "%s", path);
    else
    {
        char base[PATH_MAX];
        if (dirfd == AT_FDCWD)
        {
            if (getcwd(base, sizeof(base)) == NULL)
                return 0;
        }
        else
        {
            char link[64];
            snprintf(link, sizeof(link), "/proc/self/fd/%d", dirfd);
            const ssize_t n = readlink(link, base, sizeof(base) - 1);
            if (n < 0)
                return 0;
            base[n] = '\0';
        }
        snprintf(full, sizeof(full), "%s/%s", base, path);
    }
    const size_t length = strlen(below);
    if (strncmp(full, below, length) != 0 || (full[length] != '/' && full[length] != '\0'))
        return 0;
    return !shallow || full[length] == '\0' || strchr(full + length + 1, '/') == NULL;
}

static int Below(int dirfd, const char* path)
{
    return Within(dirfd, path, 0);
}

static void Change(int dirfd, const char* path)
{
    if (!Below(dirfd, path))
        return;
    ++changes;
    const char* at = getenv("LUMIVOX_SHIM_KILL_AT");
    if (at != NULL && atol(at) == changes)
        kill(getpid(), SIGKILL);
}

static void SlowMkdir(int dirfd, const char* path)
{
    const char* ms = getenv("LUMIVOX_SHIM_SLOW_MKDIR_MS");
    if (ms == NULL || !Within(dirfd, path, 1))
        return;
    const long wait = atol(ms);
    struct timespec pause = {wait / 1000, (wait % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int rename(const char* from, const char* to)
{
    Change(AT_FDCWD, to);
    return NEXT(rename)(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to)
{
    Change(tofd, to);
    return NEXT(renameat)(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned int flags)
{
    Change(tofd, to);
    return NEXT(renameat2)(fromfd, from, tofd, to, flags);
}

int link(const char* from, const char* to)
{
    Change(AT_FDCWD, to);
    return NEXT(link)(from, to);
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags)
{
    Change(tofd, to);
    return NEXT(linkat)(fromfd, from, tofd, to, flags);
}

int unlink(const char* path)
{
    Change(AT_FDCWD, path);
    return NEXT(unlink)(path);
}

int unlinkat(int dirfd, const char* path, int flags)
{
    Change(dirfd, path);
    return NEXT(unlinkat)(dirfd, path, flags);
}

int remove(const char* path)
{
    Change(AT_FDCWD, path);
    return NEXT(remove)(path);
}

int rmdir(const char* path)
{
    Change(AT_FDCWD, path);
    return NEXT(rmdir)(path);
}

int mkdir(const char* path, mode_t mode)
{
    const int result = NEXT(mkdir)(path, mode);
    if (result == 0)
        SlowMkdir(AT_FDCWD, path);
    return result;
}

int mkdirat(int dirfd, const char* path, mode_t mode)
{
    const int result = NEXT(mkdirat)(dirfd, path, mode);
    if (result == 0)
        SlowMkdir(dirfd, path);
    return result;
}
