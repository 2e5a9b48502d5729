#pragma once
// The processes whose parent is this one, read from /proc: for tests and benches that follow
// the helper processes the engine starts (and must reap).

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace LvTest
{

// This process's children (zombies too).
inline std::set<pid_t> ChildProcesses()
{
    std::set<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
    {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (command) state ppid ...": the command may hold spaces and parentheses.
        const size_t close = line.rfind(')');
        char state = 0;
        long parent = 0;
        if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
            parent == long(::getpid()))
            children.insert(pid_t(std::stol(name)));
    }
    return children;
}

// The children that run the program of that file name (a zombie has no program left to name).
inline std::set<pid_t> ChildProcessesRunning(const std::string& program)
{
    std::set<pid_t> running;
    for (const pid_t child : ChildProcesses())
    {
        std::error_code error;
        if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error).filename() == program &&
            !error)
            running.insert(child);
    }
    return running;
}

} // namespace LvTest
