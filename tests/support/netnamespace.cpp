#include "netnamespace.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace LvTest
{

namespace
{

std::string Failure(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

void SetAddress(sockaddr& target, uint32_t address)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(address);
    std::memcpy(&target, &in, sizeof(in));
}

std::string MakeNetworkNamespace()
{
    if (unshare(CLONE_NEWNET) != 0)
        return Failure("no network namespace of its own (needs root)");

    const int handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return Failure("socket in the new namespace");
    std::string error;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(handle, SIOCGIFFLAGS, &request) != 0)
        error = Failure("reading the loopback flags");
    request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (error.empty() && ioctl(handle, SIOCSIFFLAGS, &request) != 0)
        error = Failure("bringing the loopback up");

    // Without a route for it, a limited broadcast fails as unreachable.
    rtentry route{};
    SetAddress(route.rt_dst, 0xffffffffu);
    SetAddress(route.rt_genmask, 0xffffffffu);
    route.rt_flags = RTF_UP | RTF_HOST;
    char device[] = "lo";
    route.rt_dev = device;
    if (error.empty() && ioctl(handle, SIOCADDRT, &route) != 0)
        error = Failure("adding the broadcast route");
    close(handle);
    return error;
}

} // namespace

std::string EnterNetworkNamespace()
{
    static const std::string whyNot = MakeNetworkNamespace();
    return whyNot;
}

namespace
{

// A program whose cases use the namespace makes it before its first case: cases run in one
// process in any grouping, and a thread one case starts outside (a connection pool's, kept
// for the process) would otherwise be out of reach of a server a later case starts inside.
// Where it cannot be made, the cases that need it say why when they ask for it.
class NetworkNamespaceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { EnterNetworkNamespace(); }
};

[[maybe_unused]] ::testing::Environment* const g_networkNamespace =
    ::testing::AddGlobalTestEnvironment(new NetworkNamespaceEnvironment);

} // namespace

} // namespace LvTest
