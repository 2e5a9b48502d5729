#pragma once
// UsageReporter keeps the engine's usage log: how long each combination of hand tools (and
// other usage keys) was in use. The web-service side that sends the log is built with the
// web services; this header holds what the tool framework needs.
//
// Thread safety: none; engine thread only.

#include <map>
#include <string>

class UsageReporter
{
public:
    // --- Least form until the usage reporter is built: the time spent per usage key --------
    // Adds seconds to the key's time (a non-finite or negative frame time adds nothing).
    void UpdateLogTime(const std::string& key, float seconds);
    // The time logged under the key, seconds (0 when never logged).
    double GetLogTime(const std::string& key) const;
    const std::map<std::string, double>& GetLogTimes() const { return m_logTimes; }

private:
    std::map<std::string, double> m_logTimes;
};
