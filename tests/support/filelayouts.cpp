#include "filelayouts.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "sbframework/sbfilesystem/checkedwrite.h"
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
    AsNobody,     // a child without root's rights (user and group 65534)
    FullDisk,     // a child whose files cannot grow past 16 bytes
    BindMounted,  // a child in a mount namespace of its own, keep/source bound over the file
    Guarded,      // a child ended should it wait for good (a pipe without a reader)
    PipeRead,     // a guarded child writing into a pipe that this process reads
    KilledInCopy, // a child killed when it first cuts a file to length, then the writer again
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
    // Files of the engine's that must go (relative to folder), as make names them.
    std::shared_ptr<std::vector<std::string>> engines = std::make_shared<std::vector<std::string>>();
    // A file the row made as any program makes a new file (relative to folder): a new file the
    // writer makes has its mode and extended attributes.
    std::string likeNew = {};
    // What the row needs of the machine that it may not find (empty: nothing).
    std::string needs = {};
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

// The names in folder that are not in before.
std::vector<std::string> NewNames(const fs::path& folder, const std::vector<std::string>& before)
{
    std::vector<std::string> added;
    for (const auto& entry : fs::directory_iterator(folder))
        if (std::find(before.begin(), before.end(), entry.path().filename().string()) == before.end())
            added.push_back(entry.path().filename().string());
    return added;
}

std::vector<std::string> Names(const fs::path& folder)
{
    return NewNames(folder, {});
}

// Leaves what a writer of the saver leaves when it dies part-way: a child writes half a text
// for path and ends without a word. Returns the names the child left in the folder.
std::vector<std::string> LeaveCrashedWritersTemporary(const fs::path& path)
{
    const std::vector<std::string> before = Names(path.parent_path());
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
    {
        SB::ReplacingFile* file = new SB::ReplacingFile(path);
        const std::string half = "half of a write that never ";
        _exit(file->Write(half.data(), half.size()) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the crashed writer could not write";
    return NewNames(path.parent_path(), before);
}

// Sets or clears the folder's append-only flag (chattr +a); false where it cannot be set.
bool SetAppendOnly(const fs::path& folder, bool on)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}

// Ends this process with SIGSYS at its first ftruncate: a writer copying a whole text into a
// file it writes in place is then stopped after the text is in and before the file is cut to
// its new length, as a crash or a kill at that moment would stop it.
bool DieAtTheFirstTruncation()
{
#if defined(__x86_64__)
    constexpr uint32_t ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t ARCH = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ftruncate, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A text longer than the writers' own, so that a copy into it stopped before the cut shows.
const std::string LONG_USER_TEXT = [] {
    std::string text;
    while (text.size() < 16384)
        text += "the user's own long text, line " + std::to_string(text.size()) + "\n";
    return text;
}();

// Gives a folder a default access control list that lets user 65534 read and write every
// new file in it.
bool OpenNewFilesToNobody(const fs::path& folder)
{
    return std::system(("setfacl -d -m u:65534:rw- '" + folder.string() + "' 2>/dev/null").c_str()) == 0;
}

std::vector<Layout> Layouts()
{
    const pid_t dead = DeadProcess();
    Layout crashed{"a crashed writer's temporary beside the user's .tmp and .part files", Run::Here, {}, InOut};
    crashed.make = [engines = crashed.engines](const fs::path& f, const std::string& n)
    {
        const fs::path path = Plain(f, n);
        for (const std::string& left : LeaveCrashedWritersTemporary(path))
            engines->push_back("out/" + left);
        EXPECT_EQ(engines->size(), 1u) << "the crashed writer left no temporary";
        WriteWholeFile(f / "out" / (n + ".tmp"), USER_TEXT);
        WriteWholeFile(f / "out" / (n + ".part"), USER_TEXT);
        return path;
    };
    Layout newWithDefault{"a new file in a folder with a default access control list", Run::Here,
                          [](const fs::path& f, const std::string& n)
                          {
                              fs::create_directories(f / "out");
                              EXPECT_TRUE(OpenNewFilesToNobody(f / "out")) << "setfacl (Debian's acl)";
                              const int fd = ::open((f / "out" / "made-by-another-program").c_str(),
                                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                              EXPECT_GE(fd, 0);
                              ::close(fd);
                              return f / "out" / n;
                          },
                          InOut};
    newWithDefault.likeNew = "out/made-by-another-program";
    Layout appendOnly{"a file in an append-only folder", Run::Here,
                      [](const fs::path& f, const std::string& n)
                      {
                          const fs::path path = Plain(f, n);
                          SetAppendOnly(f / "out", true);
                          return path;
                      },
                      InOut};
    appendOnly.needs = "append-only";
    Layout newAppendOnly{"a new file in an append-only folder", Run::Here,
                         [](const fs::path& f, const std::string& n)
                         {
                             fs::create_directories(f / "out");
                             SetAppendOnly(f / "out", true);
                             return f / "out" / n;
                         },
                         InOut};
    newAppendOnly.needs = "append-only";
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
        crashed,
        {"a user's file named as a dead writer's temporary", Run::Here,
         [dead](const fs::path& f, const std::string& n)
         {
             // The name of one, a process that is gone here and a free lock: still the user's.
             const fs::path path = Plain(f, n);
             WriteWholeFile(f / "out" / ("." + n + "." + std::to_string(dead) + "-1.tmp"), USER_TEXT);
             return path;
         },
         InOut},
        {"a file without an access control list in a folder whose default list opens new files", Run::Here,
         [](const fs::path& f, const std::string& n)
         {
             const fs::path path = Plain(f, n, 0660);
             EXPECT_TRUE(OpenNewFilesToNobody(f / "out")) << "setfacl (Debian's acl)";
             return path;
         },
         InOut},
        newWithDefault,
        {"a pipe that no process reads", Run::Guarded,
         [](const fs::path& f, const std::string& n)
         {
             fs::create_directories(f / "out");
             EXPECT_EQ(::mkfifo((f / "out" / n).c_str(), 0644), 0);
             return f / "out" / n;
         },
         [](const std::string&) { return std::string(); }},
        {"a pipe that a process reads", Run::PipeRead,
         [](const fs::path& f, const std::string& n)
         {
             fs::create_directories(f / "out");
             EXPECT_EQ(::mkfifo((f / "out" / n).c_str(), 0644), 0);
             return f / "out" / n;
         },
         InOut},
        appendOnly,
        newAppendOnly,
        {"a crash while a hard-linked file is copied into", Run::KilledInCopy,
         [](const fs::path& f, const std::string& n)
         {
             const fs::path path = Plain(f, n);
             WriteWholeFile(path, LONG_USER_TEXT);
             fs::create_directories(f / "keep");
             fs::create_hard_link(path, f / "keep" / "other");
             return path;
         },
         InOut},
    };
}

// What a row's run gave.
struct RowResult
{
    // 1 for success, 0 for failure, 2 when the row cannot be made here (the reason in skip),
    // 3 when the child was stopped as the row meant to, -1 when it ended otherwise.
    int result = -1;
    std::string skip;
    std::string piped; // what a process reading the pipe received
};

// The longest a guarded child may wait: far beyond any write of the table's small texts, so
// that only a writer waiting for good runs into it.
constexpr unsigned GUARD_SECONDS = 60;

RowResult RunRow(Run run, const fs::path& path, const fs::path& folder, const std::function<bool(const fs::path&)>& write)
{
    RowResult row;
    if (run == Run::Here)
    {
        row.result = write(path) ? 1 : 0;
        return row;
    }
    if (run == Run::FullDisk)
    {
        row.result = RunWithFileSizeLimit(16, [&] { return write(path) ? 1 : 0; });
        return row;
    }
    if ((run == Run::AsNobody || run == Run::BindMounted) && ::geteuid() != 0)
    {
        row.result = 2;
        row.skip = "needs root";
        return row;
    }
    // The reading end is open before the writer starts, as a reader that waits for it is.
    const int reader = run == Run::PipeRead ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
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
        else if (run == Run::BindMounted)
        {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount((folder / "keep" / "source").c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
                _exit(4);
        }
        else if (run == Run::KilledInCopy)
        {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            if (!DieAtTheFirstTruncation())
                _exit(5);
        }
        else
        {
            ::alarm(GUARD_SECONDS);
        }
        const int result = write(path) ? 1 : 0;
        std::fflush(nullptr);
        _exit(result);
    }
    int status = 0;
    while (child > 0)
    {
        if (reader >= 0)
        {
            pollfd wait{reader, POLLIN, 0};
            ::poll(&wait, 1, 20);
            char buffer[65536];
            for (ssize_t n; (n = ::read(reader, buffer, sizeof(buffer))) > 0;)
                row.piped.append(buffer, size_t(n));
        }
        const pid_t ended = ::waitpid(child, &status, reader >= 0 ? WNOHANG : 0);
        if (ended == child)
            break;
        if (ended < 0)
            return row;
    }
    if (reader >= 0)
    {
        char buffer[65536];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof(buffer))) > 0;)
            row.piped.append(buffer, size_t(n));
        ::close(reader);
    }
    if (child < 0)
        return row;
    if (run == Run::KilledInCopy && WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
    {
        row.result = 3;
        return row;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        row.skip = "the writer still waited after " + std::to_string(GUARD_SECONDS) + " seconds";
    if (!WIFEXITED(status))
        return row;
    row.result = WEXITSTATUS(status) >= 3 ? 2 : WEXITSTATUS(status);
    if (WEXITSTATUS(status) == 3)
        row.skip = "a user without root's rights cannot reach the test folder";
    if (WEXITSTATUS(status) == 4)
        row.skip = "no mount namespace of the test's own can be made here";
    if (WEXITSTATUS(status) == 5)
        row.skip = "no system-call filter can stop a process here";
    return row;
}

// Whether the row can be made here; the reason it cannot otherwise.
std::string Unmet(const Layout& layout, const fs::path& folder)
{
    if (layout.needs == "append-only")
    {
        const fs::path probe = folder / "probe";
        fs::create_directories(probe);
        const bool made = SetAppendOnly(probe, true);
        SetAppendOnly(probe, false);
        fs::remove(probe);
        if (!made)
            return "an append-only folder (chattr +a) needs root's rights and a file system that keeps the flag";
    }
    return std::string();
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
        if (const std::string unmet = Unmet(layout, folder); !unmet.empty())
        {
            std::printf("[ SKIPPED  ] the layout \"%s\": %s\n", layout.name, unmet.c_str());
            continue;
        }
        const fs::path path = layout.make(folder, name);
        const std::map<std::string, Entry> before = Snapshot(folder);
        const std::string place = layout.place(name);
        const auto found = before.find(place);
        const bool existed = found != before.end();
        RowResult run = RunRow(layout.run, path, folder, write);
        if (run.result == 3)
        {
            // Stopped part-way: the file's old text must still be on disk; the writer's next
            // write puts the new text in place and leaves nothing behind.
            bool kept = false;
            for (const auto& [relative, entry] : Snapshot(folder))
                kept = kept || (S_ISREG(entry.mode) && entry.bytes == found->second.bytes);
            EXPECT_TRUE(kept) << "the crash left the file's old text nowhere";
            run.result = write(path) ? 1 : 0;
        }
        else if (layout.run == Run::KilledInCopy && run.result != 2)
        {
            ADD_FAILURE() << "the writer was not stopped while it copied into the file (it answered " << run.result
                          << ")";
        }
        const std::map<std::string, Entry> after = Snapshot(folder);
        SetAppendOnly(folder / "out", false);
        ::chmod((folder / "out").c_str(), 0755); // for the folder's removal
        if (run.result == 2)
        {
            std::printf("[ SKIPPED  ] the layout \"%s\": %s\n", layout.name, run.skip.c_str());
            continue;
        }
        EXPECT_EQ(run.result, place.empty() ? 0 : 1) << "the writer's answer" << (run.skip.empty() ? "" : ": ")
                                                      << run.skip;
        if (layout.run == Run::PipeRead)
        {
            EXPECT_TRUE(same(run.piped, text)) << "the pipe's reader got " << run.piped.size() << " bytes";
        }
        // The file the new text went to, by its inode: a hard link's other name is that file.
        const ino_t placeInode = existed ? found->second.inode : 0;
        for (const auto& [relative, was] : before)
        {
            const bool engines =
                std::find(layout.engines->begin(), layout.engines->end(), relative) != layout.engines->end();
            const auto now = after.find(relative);
            if (engines)
            {
                EXPECT_EQ(now, after.end()) << "a crashed writer's temporary was left: " << relative;
                continue;
            }
            if (now == after.end())
            {
                ADD_FAILURE() << relative << " is gone";
                continue;
            }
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
                if (!layout.likeNew.empty())
                {
                    const Entry& like = before.at(layout.likeNew);
                    EXPECT_EQ(now.mode, like.mode) << relative << ": not the mode of any new file here";
                    EXPECT_EQ(now.attributes, like.attributes)
                        << relative << ": not the access control list of any new file here";
                }
            }
        }
        if (!place.empty() && !existed)
        {
            EXPECT_NE(after.find(place), after.end()) << place << " was not made";
        }
    }
}

} // namespace LvTest
