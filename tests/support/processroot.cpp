// Gives each test process a root folder of its own below the shared test root. CTest runs
// test suites in parallel, one process each; with one shared root they read and write one
// configuration file, so a setting one test stores (a locked wheel, a hidden panel) could
// reach a test starting beside it. The process that made the folder removes it at exit.
//
// Only the first test process of a tree chooses: it marks the environment, and a process
// it starts keeps the root it is handed, whether that is this folder or one the test set
// itself (a fixture's temporary root), so that parent and child see the same files. The mark
// is set even when no root is given, so a test program run by hand behaves as under CTest.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace
{

constexpr const char* ROOT_VARIABLE = "LUMIVOX_ROOT";
constexpr const char* OWNER_VARIABLE = "LUMIVOX_TEST_ROOT_OWNER";

std::string& OwnedRoot()
{
    static std::string* root = new std::string();
    return *root;
}

void RemoveOwnedRoot()
{
    std::error_code error;
    std::filesystem::remove_all(OwnedRoot(), error);
}

// Before every static constructor, so that nothing reads the shared root first.
__attribute__((constructor(101))) void UseProcessRoot()
{
    if (std::getenv(OWNER_VARIABLE) != nullptr)
        return;
    const std::string pid = std::to_string(getpid());
    const char* given = std::getenv(ROOT_VARIABLE);
    const std::string root = given ? given : "";
    setenv(OWNER_VARIABLE, pid.c_str(), 1);
    if (root.empty())
        return;
    const std::string own = (std::filesystem::path(root) / ("p" + pid)).string();
    setenv(ROOT_VARIABLE, own.c_str(), 1);
    OwnedRoot() = own;
    std::atexit(RemoveOwnedRoot);
}

} // namespace
