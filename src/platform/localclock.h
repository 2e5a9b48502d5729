#pragma once
// The local wall-clock time, for displays that show the time of day (the wristwatch). The
// system clock (time, converted with localtime_r) stands in for the Windows local time; a
// test installs its own source to show a chosen time.
//
// Thread safety: LocalTimeNow may be called from any thread; SetLocalTimeSource only while no
// other thread reads the clock (tests set it before they run the engine).

#include <ctime>
#include <functional>

namespace SB::Platform
{

// The local time now, or what the installed source answers.
std::tm LocalTimeNow();
// Installs a source of the local time; an empty function restores the system clock.
void SetLocalTimeSource(std::function<std::tm()> source);

} // namespace SB::Platform
