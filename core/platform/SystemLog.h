// The system log, where diagnostic lines go (standard output belongs to the protocols).
#pragma once

#include <string>
#include <vector>

namespace jorvalen::platform {

/// Writes one line to the system log (syslog, facility user, priority notice), or to the capture
/// in force.
void writeSystemLog(const std::string& line);

/// Collects the lines written while it lives instead of sending them to syslog. For tests.
class CapturedSystemLog {
  public:
    CapturedSystemLog();
    ~CapturedSystemLog();
    CapturedSystemLog(const CapturedSystemLog&) = delete;
    CapturedSystemLog& operator=(const CapturedSystemLog&) = delete;

    std::vector<std::string> lines() const;
};

}  // namespace jorvalen::platform
