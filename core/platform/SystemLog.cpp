/*
 * A process-wide Capture, guarded by its mutex, counts the live CapturedSystemLog objects. While
 * that count is above zero, writeSystemLog appends lines to it instead of calling syslog.
 */
#include "platform/SystemLog.h"

#include <syslog.h>

#include <mutex>

namespace jorvalen::platform {
namespace {

struct Capture {
    std::mutex mutex;
    int active = 0;
    std::vector<std::string> lines;
};

Capture& capture() {
    static Capture instance;
    return instance;
}

}  // namespace

void writeSystemLog(const std::string& line) {
    {
        std::lock_guard lock(capture().mutex);
        if (capture().active > 0) {
            capture().lines.push_back(line);
            return;
        }
    }
    // "%s" keeps a "%" inside the line from being read as a format.
    ::syslog(LOG_USER | LOG_NOTICE, "%s", line.c_str());
}

CapturedSystemLog::CapturedSystemLog() {
    std::lock_guard lock(capture().mutex);
    // Only the outermost of nested captures clears the lines, so inner captures share them. The
    // lines stay after the last capture ends.
    if (capture().active++ == 0) capture().lines.clear();
}

CapturedSystemLog::~CapturedSystemLog() {
    std::lock_guard lock(capture().mutex);
    --capture().active;
}

std::vector<std::string> CapturedSystemLog::lines() const {
    std::lock_guard lock(capture().mutex);
    return capture().lines;
}

}  // namespace jorvalen::platform
