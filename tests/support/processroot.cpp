// Gives each test process a root folder of its own below the shared test root. CTest runs
// test suites in parallel, one process each; with one shared root they read and write one
// configuration file, so a setting one test stores (a locked wheel, a hidden panel) could
// reach a test starting beside it. Child processes a test starts inherit the folder; the
// process that made it removes it at exit.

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
    const char* root = std::getenv(ROOT_VARIABLE);
    if (root == nullptr || *root == '\0' || std::getenv(OWNER_VARIABLE) != nullptr)
        return;
    const std::string pid = std::to_string(getpid());
    const std::string own = (std::filesystem::path(root) / ("p" + pid)).string();
    setenv(ROOT_VARIABLE, own.c_str(), 1);
    setenv(OWNER_VARIABLE, pid.c_str(), 1);
    OwnedRoot() = own;
    std::atexit(RemoveOwnedRoot);
}

} // namespace
