/*
 * Answers the local time from an installed function if there is one, otherwise from the system
 * clock.
 */
#include "platform/localclock.h"

#include <utility>

namespace SB::Platform
{

namespace
{

std::function<std::tm()>& Source()
{
    // Built on first call, so installing works even during static initialisation.
    static std::function<std::tm()> source;
    return source;
}

} // namespace

std::tm LocalTimeNow()
{
    if (Source())
        return Source()();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

void SetLocalTimeSource(std::function<std::tm()> source)
{
    Source() = std::move(source);
}

} // namespace SB::Platform
