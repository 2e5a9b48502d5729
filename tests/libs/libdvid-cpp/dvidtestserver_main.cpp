// The tests' DVID-like server as a program, for end-to-end tests of the example host: prints
// its address on one line, then serves until its standard input closes (bounded to ten
// minutes, so a lost parent never leaves it behind).

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "dvidtestserver.h"

int main()
{
    LvTest::DvidTestServer server;
    std::printf("%s\n", server.Address().c_str());
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    char byte;
    while (std::chrono::steady_clock::now() < deadline)
    {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 200) > 0 && ::read(STDIN_FILENO, &byte, 1) <= 0)
            break;
    }
    return 0;
}
