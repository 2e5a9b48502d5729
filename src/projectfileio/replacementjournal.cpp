#include "projectfileio/replacementjournal.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/filelock.h"
#include "projectfileio/copythroughsaver.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace fs = std::filesystem;

namespace ProjectIO
{

namespace
{

constexpr const char* FirstLine = "Lumivox project replacement 1";
constexpr const char* LastLine = "end";
// A journal names a handful of files; anything far larger is no journal of ours.
constexpr size_t MaxJournalBytes = 1 << 20;

bool Stands(const fs::path& path)
{
    struct stat status
    {
    };
    return ::lstat(path.c_str(), &status) == 0;
}

// A name as one word of a journal line: bytes up to the space, "%" and DEL as "%XX".
std::string Escaped(const std::string& name)
{
    std::string text;
    for (const unsigned char c : name)
    {
        if (c <= ' ' || c == '%' || c == 0x7f)
        {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            text += hex;
        }
        else
            text += static_cast<char>(c);
    }
    return text;
}

bool Unescaped(const std::string& word, std::string& name)
{
    name.clear();
    for (size_t i = 0; i < word.size(); ++i)
    {
        if (word[i] != '%')
        {
            name += word[i];
            continue;
        }
        if (i + 2 >= word.size() || !std::isxdigit(static_cast<unsigned char>(word[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(word[i + 2])))
            return false;
        name += static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return SB::IsPlainFileName(name);
}

// Flushes a file or folder to disk; false with errno when it cannot be.
bool Flush(const fs::path& path, bool folder)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    const bool flushed = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return flushed;
}

std::string Reason(const fs::path& path, const char* what)
{
    return path.string() + " " + what + ": " + std::strerror(errno);
}

bool IsEmptyFile(const fs::path& path)
{
    struct stat status
    {
    };
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
}

// Does one step from where a commit cut short left it; false with the reason.
bool DoStep(const fs::path& folder, const fs::path& staging, const ReplacementJournal::Step& step, std::string& failure)
{
    using Kind = ReplacementJournal::Step::Kind;
    const fs::path name = folder / step.name;
    const fs::path fresh = staging / step.name;
    const fs::path aside = staging / ReplacementJournal::AsideName(step.name);
    switch (step.kind)
    {
    case Kind::Remove:
        if (Stands(aside) || !Stands(name) || ::rename(name.c_str(), aside.c_str()) == 0)
            return true;
        failure = Reason(name, ("could not be moved into " + staging.string()).c_str());
        return false;
    case Kind::Move:
        if (!Stands(fresh))
            return true; // in place already
        if (Stands(name) && !Stands(aside))
        {
            // A second name keeps the old file while the new one is renamed over its name, so
            // that the name never stands empty; where there are no second names it is moved.
            if (!step.hadOld && !IsEmptyFile(name))
            {
                failure = name.string() + " was made while the project was replaced";
                return false;
            }
            if (step.hadOld && ::link(name.c_str(), aside.c_str()) != 0 && ::rename(name.c_str(), aside.c_str()) != 0)
            {
                failure = Reason(name, ("could not be moved into " + staging.string()).c_str());
                return false;
            }
        }
        if (::rename(fresh.c_str(), name.c_str()) == 0)
            return true;
        failure = Reason(fresh, ("could not be moved into " + folder.string()).c_str());
        return false;
    case Kind::Copy:
        if (!Stands(fresh))
            return true;
        if (!CopyThroughSaver(fresh, name, failure))
            return false;
        ::unlink(fresh.c_str());
        return true;
    }
    return false;
}

// Undoes one step as far as it was done; false when the old file cannot be put back.
bool UndoStep(const fs::path& folder, const fs::path& staging, const ReplacementJournal::Step& step)
{
    using Kind = ReplacementJournal::Step::Kind;
    const fs::path name = folder / step.name;
    const fs::path fresh = staging / step.name;
    const fs::path aside = staging / ReplacementJournal::AsideName(step.name);
    struct stat old
    {
    };
    struct stat present
    {
    };
    switch (step.kind)
    {
    case Kind::Remove:
        return !Stands(aside) || (!Stands(name) && ::rename(aside.c_str(), name.c_str()) == 0);
    case Kind::Move:
        if (!Stands(fresh))
        {
            // The new file stands at the name: the old one comes back over it.
            if (Stands(aside))
                return ::rename(aside.c_str(), name.c_str()) == 0;
            return !step.hadOld && ::unlink(name.c_str()) == 0;
        }
        if (!Stands(aside))
            return true;
        if (::lstat(aside.c_str(), &old) != 0 || ::lstat(name.c_str(), &present) != 0)
            return ::rename(aside.c_str(), name.c_str()) == 0;
        // Only the second name was made.
        return old.st_dev == present.st_dev && old.st_ino == present.st_ino && ::unlink(aside.c_str()) == 0;
    case Kind::Copy:
        return Stands(fresh); // written: the old bytes are gone
    }
    return false;
}

const char* KindWord(const ReplacementJournal::Step& step)
{
    using Kind = ReplacementJournal::Step::Kind;
    switch (step.kind)
    {
    case Kind::Remove:
        return "remove";
    case Kind::Move:
        return step.hadOld ? "move" : "add";
    case Kind::Copy:
        return "copy";
    }
    return "";
}

} // namespace

bool ReplacementJournal::IsJournalEntry(const std::string& entry, std::string* original)
{
    if (entry == FileName)
    {
        if (original)
            original->clear();
        return true;
    }
    const std::string prefix = AsideName("");
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0)
        return false;
    if (original)
        *original = entry.substr(prefix.size());
    return true;
}

bool ReplacementJournal::Write(const fs::path& staging, const std::vector<Step>& steps, std::string& failure)
{
    std::string text = std::string(FirstLine) + "\n";
    for (const Step& step : steps)
    {
        // The new files reach the disk before the journal that tells a later run to take them.
        if (step.kind != Step::Kind::Remove && !Flush(staging / step.name, false))
        {
            failure = Reason(staging / step.name, "could not be flushed to disk");
            return false;
        }
        text += std::string(KindWord(step)) + " " + Escaped(step.name) + "\n";
    }
    text += std::string(LastLine) + "\n";
    const fs::path journal = staging / FileName;
    const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    for (size_t at = 0; written && at < text.size();)
    {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        at += written ? size_t(n) : 0;
    }
    written = written && ::fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    errno = error;
    if (!written || !Flush(staging, true))
    {
        failure = Reason(journal, "could not be written");
        ::unlink(journal.c_str());
        return false;
    }
    return true;
}

bool ReplacementJournal::Read(const fs::path& staging, std::vector<Step>& steps)
{
    steps.clear();
    const fs::path journal = staging / FileName;
    const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    std::string text;
    char buffer[4096];
    for (ssize_t n; text.size() <= MaxJournalBytes && (n = ::read(fd, buffer, sizeof(buffer))) != 0;)
    {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();)
    {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false; // cut short while it was written
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() < 2 || lines.front() != FirstLine || lines.back() != LastLine)
        return false;
    for (size_t i = 1; i + 1 < lines.size(); ++i)
    {
        const size_t space = lines[i].find(' ');
        Step step;
        if (space == std::string::npos || !Unescaped(lines[i].substr(space + 1), step.name))
            return false;
        const std::string kind = lines[i].substr(0, space);
        step.hadOld = kind == "move";
        if (kind == "remove")
            step.kind = Step::Kind::Remove;
        else if (kind == "move" || kind == "add")
            step.kind = Step::Kind::Move;
        else if (kind == "copy")
            step.kind = Step::Kind::Copy;
        else
            return false;
        steps.push_back(step);
    }
    return true;
}

bool ReplacementJournal::Apply(const fs::path& folder, const fs::path& staging, const std::vector<Step>& steps,
                               std::string& failure, bool* restored)
{
    size_t done = 0;
    while (done < steps.size() && DoStep(folder, staging, steps[done], failure))
        ++done;
    if (done == steps.size())
    {
        Flush(folder, true);
        return true;
    }
    // The step that failed may be half done; it and those before it are undone.
    bool whole = true;
    for (size_t i = done + 1; i-- > 0;)
        whole = UndoStep(folder, staging, steps[i]) && whole;
    // A journal whose old files could not all be put back stays, so that its folder is never
    // taken for an unfinished replacement's and removed, and a later run tries again.
    if (whole)
        ::unlink((staging / FileName).c_str());
    if (restored)
        *restored = whole;
    return false;
}

void ReplacementJournal::Finish(const fs::path& folder, const fs::path& staging)
{
    // The journal goes first: a folder without one is an unfinished replacement's, which the
    // next replacement removes whole, while a journal with its old files gone would be taken
    // for a commit to finish.
    ::unlink((staging / FileName).c_str());
    std::error_code error;
    for (fs::directory_iterator it(staging, error), end; !error && it != end; it.increment(error))
        ::unlink(it->path().c_str());
    ::rmdir(staging.c_str());
    Flush(folder, true);
}

void ReplacementJournal::FinishCutShort(const fs::path& folder, const std::string& name, bool locked)
{
    std::vector<std::pair<fs::path, long>> cutShort;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string entry = it->path().filename().string();
        const long process = SB::FileSystem::TemporarySiblingProcess(entry, name);
        struct stat status
        {
        };
        if (process <= 0 || ::lstat(it->path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            !Stands(it->path() / FileName))
            continue;
        // A commit under way holds the project's lock; its process is alive too.
        if (process == long(::getpid()) || ::kill(pid_t(process), 0) == 0 || errno != ESRCH)
            continue;
        cutShort.emplace_back(it->path(), process);
    }
    if (cutShort.empty())
        return;
    SB::Platform::FileLock lock;
    if (!locked && !lock.Lock(folder / (name + ".lvg"), 0, false))
        return;
    for (const auto& [staging, process] : cutShort)
    {
        std::vector<Step> steps;
        if (!Read(staging, steps))
        {
            // Cut short while it was written: no name was changed yet.
            ::unlink((staging / FileName).c_str());
            continue;
        }
        std::string failure;
        bool restored = false;
        if (Apply(folder, staging, steps, failure, &restored))
        {
            Finish(folder, staging);
            Print(LOG_WARNING, "The replacement of the project %s that process %ld left unfinished was finished.",
                  folder.string().c_str(), process);
        }
        else
        {
            const std::string outcome = restored ? std::string("the project is as it was before it.")
                                                 : "its old files are kept in " + staging.string() + ".";
            Print(LOG_WARNING,
                  "The replacement of the project %s that process %ld left unfinished could not be finished (%s); %s",
                  folder.string().c_str(), process, failure.c_str(), outcome.c_str());
        }
    }
}

} // namespace ProjectIO
