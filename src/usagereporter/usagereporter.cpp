#include "usagereporter/usagereporter.h"

#include <cmath>

// --- Least form until the usage reporter is built --------------------------------------------

void UsageReporter::UpdateLogTime(const std::string& key, float seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.0f)
        return;
    m_logTimes[key] += double(seconds);
}

double UsageReporter::GetLogTime(const std::string& key) const
{
    const auto found = m_logTimes.find(key);
    return found != m_logTimes.end() ? found->second : 0.0;
}
