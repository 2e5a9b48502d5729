/*
 * Finds the lowest signed sample of a buffer and shifts a buffer by it, in place. The public
 * functions pick a template instance by byte width, and a width other than 1 or 2 is handled as 4.
 * Both loops widen samples to 64 bits before they compare or subtract, so the arithmetic cannot
 * overflow. The scan has to come before the shift, because shifting overwrites the signed values.
 */
#include "foundation/voxels/signedsamples.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "sbframework/sblog.h"

namespace SignedSamples
{

namespace
{

template <typename Signed> int64_t MinimumOf(const uint8_t* samples, size_t count, int64_t floor)
{
    int64_t lowest = floor;
    for (size_t i = 0; i < count; ++i)
    {
        Signed value;
        // Copied rather than read through a cast pointer, since a byte buffer need not be aligned
        // for Signed.
        std::memcpy(&value, samples + i * sizeof(Signed), sizeof(Signed));
        lowest = std::min<int64_t>(lowest, value);
    }
    return lowest;
}

template <typename Signed, typename Unsigned> void RaiseAll(uint8_t* samples, size_t count, int64_t minimum)
{
    for (size_t i = 0; i < count; ++i)
    {
        Signed value;
        std::memcpy(&value, samples + i * sizeof(Signed), sizeof(Signed));
        // With int8_t samples and a minimum of -100, -100 becomes 0 and 127 becomes 227. The upper
        // bound matters only when minimum is below what Signed can hold.
        const int64_t raised = std::clamp<int64_t>(int64_t(value) - minimum, 0, std::numeric_limits<Unsigned>::max());
        const Unsigned stored = static_cast<Unsigned>(raised);
        std::memcpy(samples + i * sizeof(Signed), &stored, sizeof(Signed));
    }
}

} // namespace

int64_t Minimum(const uint8_t* samples, size_t count, int bytes, int64_t floor)
{
    if (bytes == 1)
        return MinimumOf<int8_t>(samples, count, floor);
    if (bytes == 2)
        return MinimumOf<int16_t>(samples, count, floor);
    return MinimumOf<int32_t>(samples, count, floor);
}

int64_t Lowest(int bytes)
{
    return bytes == 1 ? INT8_MIN : bytes == 2 ? INT16_MIN : INT32_MIN;
}

void Raise(uint8_t* samples, size_t count, int bytes, int64_t minimum)
{
    if (bytes == 1)
        RaiseAll<int8_t, uint8_t>(samples, count, minimum);
    else if (bytes == 2)
        RaiseAll<int16_t, uint16_t>(samples, count, minimum);
    else
        RaiseAll<int32_t, uint32_t>(samples, count, minimum);
}

void LogRaise(const std::string& source, int64_t minimum)
{
    if (minimum == 0)
        return;
    Print(LOG_WARNING,
          "%s: signed samples down to %lld; every value is stored raised by %lld, so that values keep their "
          "order (a stored 0 is %lld)",
          source.c_str(), static_cast<long long>(minimum), static_cast<long long>(-minimum),
          static_cast<long long>(minimum));
}

} // namespace SignedSamples
