#include "filelayouts.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "testsupport.h"

namespace fs = std::filesystem;

namespace LvTest
{

namespace
{

constexpr uid_t NOBODY = 65534;

// One entry of a folder tree as lstat sees it, with its bytes or its link's text.
struct Entry
{
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    nlink_t links = 0;
    ino_t inode = 0;
    std::string bytes;
    // Its extended attributes (an access control list among them), name to value.
    std::map<std::string, std::string> attributes;
};

std::map<std::string, std::string> Attributes(const fs::path& path)
{
    std::map<std::string, std::string> attributes;
    std::string names(4096, '\0');
    const ssize_t size = ::llistxattr(path.c_str(), names.data(), names.size());
    for (size_t at = 0; size > 0 && at < size_t(size);)
    {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        std::string value(4096, '\0');
        const ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        value.resize(size_t(std::max<ssize_t>(length, 0)));
        attributes[name] = value;
    }
    return attributes;
}

std::map<std::string, Entry> Snapshot(const fs::path& root)
{
    std::map<std::string, Entry> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
    {
        struct stat status{};
        if (::lstat(it->path().c_str(), &status) != 0)
            continue;
        Entry entry{status.st_mode, status.st_uid, status.st_gid, status.st_nlink, status.st_ino, {},
                    Attributes(it->path())};
        if (S_ISREG(status.st_mode))
            entry.bytes = ReadWholeFile(it->path());
        else if (S_ISLNK(status.st_mode))
            entry.bytes = fs::read_symlink(it->path(), error).string();
        entries[it->path().lexically_relative(root).string()] = entry;
    }
    return entries;
}

// How a row runs its writer.
enum class Run
{
    Here,
    AsNobody,    // a child without root's rights (user and group 65534)
    FullDisk,    // a child whose files cannot grow past 16 bytes
    BindMounted, // a child in a mount namespace of its own, keep/source bound over the file
};

struct Layout
{
    const char* name;
    Run run;
    // Makes the row's files in folder; returns the path handed to the writer.
    std::function<fs::path(const fs::path& folder, const std::string& name)> make;
    // Where the new text must be afterwards (relative to folder); empty: nowhere, the write
    // is refused and everything stays as it was.
    std::function<std::string(const std::string& name)> place;
    // Files of the engine's that may go (relative to folder).
    std::vector<std::string> engines = {};
};

const std::string USER_TEXT = "the user's own text, which must survive\n";

fs::path Plain(const fs::path& folder, const std::string& name, mode_t mode = 0644)
{
    fs::create_directories(folder / "out");
    WriteWholeFile(folder / "out" / name, USER_TEXT);
    ::chmod((folder / "out" / name).c_str(), mode);
    return folder / "out" / name;
}

std::string InOut(const std::string& name)
{
    return "out/" + name;
}

// A process that is gone: the temporary it left is a crashed writer's.
pid_t DeadProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

std::vector<Layout> Layouts()
{
    const pid_t dead = DeadProcess();
    const std::string leftover = std::to_string(dead) + "-0.tmp";
    return {
        {"a new file", Run::Here,
         [](const fs::path& f, const std::string& n)
         {
             fs::create_directories(f / "out");
             return f / "out" / n;
         },
         InOut},
        {"a plain file", Run::Here, [](const fs::path& f, const std::string& n) { return Plain(f, n); }, InOut},
        {"a symbolic link", Run::Here,
         [](const fs::path& f, const std::string& n)
         {
             fs::create_directories(f / "keep");
             WriteWholeFile(f / "keep" / "model", USER_TEXT);
             ::chmod((f / "keep" / "model").c_str(), 0640);
             fs::create_directories(f / "out");
             fs::create_symlink("../keep/model", f / "out" / n);
             return f / "out" / n;
         },
         [](const std::string&) { return std::string("keep/model"); }},
        {"a dangling link", Run::Here,
         [](const fs::path& f, const std::string& n)
         {
             fs::create_directories(f / "keep");
             fs::create_directories(f / "out");
             fs::create_symlink("../keep/made", f / "out" / n);
             return f / "out" / n;
         },
         [](const std::string&) { return std::string("keep/made"); }},
        {"a hard link", Run::Here,
         [](const fs::path& f, const std::string& n)
         {
             const fs::path path = Plain(f, n);
             fs::create_directories(f / "keep");
             fs::create_hard_link(path, f / "keep" / "other");
             return path;
         },
         InOut},
        {"mode 600", Run::Here, [](const fs::path& f, const std::string& n) { return Plain(f, n, 0600); }, InOut},
        {"mode 444, written by root as cp does", Run::Here,
         [](const fs::path& f, const std::string& n) { return Plain(f, n, 0444); }, InOut},
        {"mode 444, refused to its owner", Run::AsNobody,
         [](const fs::path& f, const std::string& n)
         {
             const fs::path path = Plain(f, n, 0444);
             ::chmod((f / "out").c_str(), 0777);
             ::chown(path.c_str(), NOBODY, NOBODY);
             return path;
         },
         [](const std::string&) { return std::string(); }},
        {"a file with extended attributes and an access control list", Run::Here,
         [](const fs::path& f, const std::string& n)
         {
             // The list lets user 4242 read and write and keeps the owning group out, while
             // the mode's group bits (the list's mask) read rw: a replacement that took the
             // mode alone would open the file to the group.
             const fs::path path = Plain(f, n, 0600);
             const std::string note = "from the microscope room";
             EXPECT_EQ(::setxattr(path.c_str(), "user.origin", note.data(), note.size(), 0), 0);
             EXPECT_EQ(std::system(("setfacl -m u:4242:rw,g::-,m::rw '" + path.string() + "'").c_str()), 0)
                 << "setfacl (Debian's acl)";
             return path;
         },
         InOut},
        {"another owner", Run::Here,
         [](const fs::path& f, const std::string& n)
         {
             const fs::path path = Plain(f, n, 0664);
             ::chown(path.c_str(), 4242, 4243);
             return path;
         },
         InOut},
        {"a writable file in a read-only folder", Run::AsNobody,
         [](const fs::path& f, const std::string& n)
         {
             const fs::path path = Plain(f, n);
             ::chown(path.c_str(), NOBODY, NOBODY);
             ::chmod((f / "out").c_str(), 0555);
             return path;
         },
         InOut},
        {"a new file in a read-only folder, refused", Run::AsNobody,
         [](const fs::path& f, const std::string& n)
         {
             fs::create_directories(f / "out");
             ::chmod((f / "out").c_str(), 0555);
             return f / "out" / n;
         },
         [](const std::string&) { return std::string(); }},
        {"a bind-mounted file", Run::BindMounted,
         [](const fs::path& f, const std::string& n)
         {
             fs::create_directories(f / "keep");
             WriteWholeFile(f / "keep" / "source", USER_TEXT);
             return Plain(f, n);
         },
         [](const std::string&) { return std::string("keep/source"); }},
        {"a name of 251 bytes", Run::Here,
         [](const fs::path& f, const std::string& n)
         {
             const std::string extension = fs::path(n).extension().string();
             return Plain(f, std::string(251 - extension.size(), 'n') + extension);
         },
         [](const std::string& n)
         {
             const std::string extension = fs::path(n).extension().string();
             return "out/" + std::string(251 - extension.size(), 'n') + extension;
         }},
        {"a disk that fills mid-write", Run::FullDisk,
         [](const fs::path& f, const std::string& n)
         {
             const fs::path path = Plain(f, n);
             WriteWholeFile(path, std::string(256, 'u'));
             return path;
         },
         [](const std::string&) { return std::string(); }},
        {"a disk that fills mid-write, hard-linked", Run::FullDisk,
         [](const fs::path& f, const std::string& n)
         {
             const fs::path path = Plain(f, n);
             WriteWholeFile(path, std::string(256, 'u'));
             fs::create_directories(f / "keep");
             fs::create_hard_link(path, f / "keep" / "other");
             return path;
         },
         [](const std::string&) { return std::string(); }},
        {"a crashed writer's temporary beside the user's .tmp and .part files",
         Run::Here,
         [leftover](const fs::path& f, const std::string& n)
         {
             const fs::path path = Plain(f, n);
             WriteWholeFile(f / "out" / ("." + n + "." + leftover), "half of a write that never ");
             WriteWholeFile(f / "out" / (n + ".tmp"), USER_TEXT);
             WriteWholeFile(f / "out" / (n + ".part"), USER_TEXT);
             return path;
         },
         InOut,
         {"." + std::string("%s.") + leftover}},
    };
}

// Runs write in the way the row asks: 1 for success, 0 for failure, 2 when the row cannot be
// made here (the reason in skip).
int RunRow(Run run, const fs::path& path, const fs::path& folder, const std::function<bool(const fs::path&)>& write,
           std::string& skip)
{
    if (run == Run::Here)
        return write(path) ? 1 : 0;
    if (run == Run::FullDisk)
        return RunWithFileSizeLimit(16, [&] { return write(path) ? 1 : 0; });
    if (::geteuid() != 0)
    {
        skip = "needs root";
        return 2;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (run == Run::AsNobody)
        {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
                ::setresuid(NOBODY, NOBODY, NOBODY) != 0 || ::access(path.parent_path().c_str(), X_OK) != 0)
                _exit(3);
        }
        else
        {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount((folder / "keep" / "source").c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
                _exit(4);
        }
        const int result = write(path) ? 1 : 0;
        std::fflush(nullptr);
        _exit(result);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    if (WEXITSTATUS(status) == 3)
        skip = "a user without root's rights cannot reach the test folder";
    if (WEXITSTATUS(status) == 4)
        skip = "no mount namespace of the test's own can be made here";
    return WEXITSTATUS(status) >= 3 ? 2 : WEXITSTATUS(status);
}

} // namespace

void CheckWriterOverFileLayouts(const std::string& name, const std::function<bool(const fs::path&)>& write,
                                const std::function<std::string(const std::string&)>& comparable)
{
    const auto same = [&](const std::string& written, const std::string& control)
    { return comparable ? comparable(written) == comparable(control) : written == control; };
    TempDir root;
    fs::create_directories(root / "control");
    ASSERT_TRUE(write(root / "control" / name)) << "the writer cannot write a new file";
    const std::string text = ReadWholeFile(root / "control" / name);
    ASSERT_NE(text, USER_TEXT);
    int row = 0;
    for (const Layout& layout : Layouts())
    {
        SCOPED_TRACE(std::string("layout: ") + layout.name);
        const fs::path folder = root / ("row" + std::to_string(row++));
        fs::create_directories(folder);
        const fs::path path = layout.make(folder, name);
        const std::map<std::string, Entry> before = Snapshot(folder);
        const std::string place = layout.place(name);
        const auto found = before.find(place);
        const bool existed = found != before.end();
        std::string skip;
        const int result = RunRow(layout.run, path, folder, write, skip);
        const std::map<std::string, Entry> after = Snapshot(folder);
        ::chmod((folder / "out").c_str(), 0755); // for the folder's removal
        if (result == 2)
        {
            std::printf("[ SKIPPED  ] the layout \"%s\": %s\n", layout.name, skip.c_str());
            continue;
        }
        EXPECT_EQ(result, place.empty() ? 0 : 1) << "the writer's answer";
        // The file the new text went to, by its inode: a hard link's other name is that file.
        const ino_t placeInode = existed ? found->second.inode : 0;
        for (const auto& [relative, was] : before)
        {
            bool engines = false;
            for (const std::string& own : layout.engines)
            {
                char expanded[512];
                std::snprintf(expanded, sizeof(expanded), own.c_str(), name.c_str());
                engines = engines || relative == "out/" + std::string(expanded);
            }
            const auto now = after.find(relative);
            if (engines)
            {
                EXPECT_EQ(now, after.end()) << "a crashed writer's temporary was left: " << relative;
                continue;
            }
            ASSERT_NE(now, after.end()) << relative << " is gone";
            EXPECT_EQ(now->second.mode, was.mode) << relative;
            EXPECT_EQ(now->second.uid, was.uid) << relative;
            EXPECT_EQ(now->second.gid, was.gid) << relative;
            EXPECT_EQ(now->second.links, was.links) << relative;
            EXPECT_EQ(now->second.attributes, was.attributes) << relative << ": its extended attributes";
            const bool isPlace = !place.empty() && S_ISREG(was.mode) && was.inode == placeInode;
            if (isPlace)
            {
                EXPECT_TRUE(same(now->second.bytes, text)) << relative << " does not hold the new text";
                if (was.links > 1)
                {
                    EXPECT_EQ(now->second.inode, was.inode) << relative << ": a hard link was split";
                }
            }
            else
            {
                EXPECT_TRUE(now->second.bytes == was.bytes) << relative << " was changed";
            }
        }
        for (const auto& [relative, now] : after)
        {
            if (before.count(relative) != 0)
                continue;
            EXPECT_TRUE(!existed && relative == place) << "left behind: " << relative;
            if (relative == place)
            {
                EXPECT_TRUE(same(now.bytes, text)) << relative << " does not hold the new text";
            }
        }
        if (!place.empty() && !existed)
        {
            EXPECT_NE(after.find(place), after.end()) << place << " was not made";
        }
    }
}

} // namespace LvTest
