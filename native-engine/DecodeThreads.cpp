#include "DecodeThreads.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

namespace jorvalen::EngineServer {
namespace {

// The pool's slow end must take at most this share of one thread's fast end to be used: below a
// clear gain the pool's wake-ups and barriers are not worth the risk of waiting for a processor.
constexpr double kPoolGain = 0.85;
// Timed runs a side needs before its spread can be judged.
constexpr std::size_t kRunsToJudge = 4;
// A pooled decode this many times slower than measured at start means its threads wait for
// processors: the machine has become busy since.
constexpr double kSlowFactor = 3.0;
// Scheduling jitter a quiet machine shows on any decode, so that a fast one is not judged on
// microseconds.
constexpr double kJitterMilliseconds = 1.0;
// A pooled decode is given up once it took this many times one thread's measured time: redone on
// one thread, the whole decode then costs about two and a half times one thread's.
constexpr double kAbandonFactor = 1.5;
// Slow pooled decodes in a row that hold the pool back: one alone may be a passing spike.
constexpr int kSlowRunToHold = 2;
// How long the pool is held back after the first slow run, and at most after repeated ones:
// a probe after the hold costs one bounded decode, so the hold need not outlive the load long.
constexpr double kFirstHoldMilliseconds = 1000.0;
constexpr double kLongestHoldMilliseconds = 8000.0;
// Tries to measure again at most this often.
constexpr double kMeasureSpacingMilliseconds = 10000.0;

double median(std::vector<double>& runs) {
    if (runs.empty()) return 0;
    std::sort(runs.begin(), runs.end());
    const std::size_t middle = runs.size() / 2;
    return runs.size() % 2 == 1 ? runs[middle] : (runs[middle - 1] + runs[middle]) / 2;
}

// Keeps the tighter of two quotas, in processors; 0 is none.
void keepTighter(double& tightest, double quota) {
    if (quota > 0 && (tightest == 0 || quota < tightest)) tightest = quota;
}

// The tightest quota along `folder` and its parents up to `top`, in processors (0 when none).
template <class ReadQuota>
double tightestQuota(const std::filesystem::path& top, std::filesystem::path folder, ReadQuota readQuota) {
    double tightest = 0;
    for (;;) {
        keepTighter(tightest, readQuota(folder));
        if (folder == top || !folder.has_relative_path() || folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }
    return tightest;
}

std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// cgroup v2 "cpu.max": "<quota> <period>" or "max <period>".
double quotaV2(const std::filesystem::path& folder) {
    std::istringstream line(firstLine(folder / "cpu.max"));
    std::string quota;
    double period = 0;
    if (!(line >> quota >> period) || quota == "max" || period <= 0) return 0;
    char* end = nullptr;
    const double value = std::strtod(quota.c_str(), &end);
    return end != quota.c_str() && *end == '\0' && value > 0 ? value / period : 0;
}

// cgroup v1: cpu.cfs_quota_us (-1 for none) over cpu.cfs_period_us.
double quotaV1(const std::filesystem::path& folder) {
    const std::string quotaText = firstLine(folder / "cpu.cfs_quota_us");
    const std::string periodText = firstLine(folder / "cpu.cfs_period_us");
    char* end = nullptr;
    const double quota = std::strtod(quotaText.c_str(), &end);
    if (end == quotaText.c_str() || quota <= 0) return 0;
    const double period = std::strtod(periodText.c_str(), &end);
    return end != periodText.c_str() && period > 0 ? quota / period : 0;
}

// `relative` ("/a/b") under `root`, or nothing when it would leave it.
std::filesystem::path below(const std::filesystem::path& root, std::string_view relative) {
    const std::filesystem::path path =
        (root / std::filesystem::path(relative).relative_path()).lexically_normal();
    const std::filesystem::path top = root.lexically_normal();
    auto [end, at] = std::mismatch(top.begin(), top.end(), path.begin(), path.end());
    return end == top.end() ? path : std::filesystem::path();
}

}  // namespace

MeasuredSize judgeSize(int32_t tokens, std::vector<double> single, std::vector<double> pooled,
                       bool complete) {
    MeasuredSize size;
    size.tokens = tokens;
    size.complete = complete;
    size.single = median(single);  // sorts
    size.pooled = median(pooled);
    if (single.size() >= kRunsToJudge && pooled.size() >= kRunsToJudge) {
        const double singleFastEnd = single[1];
        const double pooledSlowEnd = pooled[pooled.size() - 2];
        size.poolGains = pooledSlowEnd <= kPoolGain * singleFastEnd;
    }
    return size;
}

int32_t quotaProcessors(const std::filesystem::path& cgroupRoot, std::string_view membership) {
    double tightest = 0;
    // Each line: "<id>:<controllers>:<path>"; v2's has id 0 and no controllers.
    std::size_t at = 0;
    while (at < membership.size()) {
        std::size_t end = membership.find('\n', at);
        if (end == std::string_view::npos) end = membership.size();
        const std::string_view line = membership.substr(at, end - at);
        at = end + 1;
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            const std::filesystem::path folder = below(cgroupRoot, path);
            if (!folder.empty()) keepTighter(tightest, tightestQuota(cgroupRoot, folder, quotaV2));
            continue;
        }
        // v1: the "cpu" controller, alone or with others ("cpu,cpuacct"), mounted under its names.
        std::string_view rest = controllers;
        bool cpu = false;
        while (!rest.empty() && !cpu) {
            const std::size_t comma = rest.find(',');
            cpu = rest.substr(0, comma) == "cpu";
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        if (!cpu) continue;
        for (const std::filesystem::path& mount :
             {cgroupRoot / std::string(controllers), cgroupRoot / "cpu", cgroupRoot / "cpu,cpuacct"}) {
            const std::filesystem::path folder = below(mount, path);
            std::error_code error;
            if (folder.empty() || !std::filesystem::is_directory(folder, error)) continue;
            keepTighter(tightest, tightestQuota(mount, folder, quotaV1));
            break;
        }
    }
    if (tightest == 0) return 0;
    // A share of a processor still lets one thread run.
    return std::max(1, static_cast<int32_t>(std::floor(tightest)));
}

int32_t availableProcessors() {
    int32_t count = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
    if (count < 1) {
        const unsigned hardware = std::thread::hardware_concurrency();
        count = hardware == 0 ? 1 : static_cast<int32_t>(hardware);
    }
    std::ifstream in("/proc/self/cgroup");
    const std::string membership((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int32_t quota = quotaProcessors("/sys/fs/cgroup", membership);
    return quota > 0 ? std::min(count, quota) : count;
}

MachineLoad machineLoadFrom(const char* loadavg, int32_t processors) {
    MachineLoad load{processors, processors};
    // The fourth field counts the threads running or ready to run this instant, the reader's own
    // included: the load averages next to it lag by minutes.
    double one = 0, five = 0, fifteen = 0;
    int running = 0, total = 0;
    if (std::sscanf(loadavg, "%lf %lf %lf %d/%d", &one, &five, &fifteen, &running, &total) == 5 && running >= 1)
        load.othersRunnable = running - 1;
    return load;
}

MachineLoad readMachineLoad(int32_t processors, const char* loadavg) {
    const int fd = ::open(loadavg, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {processors, processors};
    char text[128];
    ssize_t got = 0;
    do {
        got = ::read(fd, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    text[got > 0 ? got : 0] = '\0';
    return machineLoadFrom(text, processors);
}

DecodeThreadPlan::DecodeThreadPlan(const DecodeCalibration& calibration) : calibration_(calibration) {}

std::pair<const MeasuredSize*, const MeasuredSize*> DecodeThreadPlan::around(int32_t tokens) const {
    const MeasuredSize* below = nullptr;
    const MeasuredSize* above = nullptr;
    for (const MeasuredSize& size : calibration_.sizes) {
        if (size.tokens <= tokens) below = &size;
        if (size.tokens >= tokens && above == nullptr) above = &size;
    }
    if (above == nullptr) above = below;
    if (below == nullptr) below = above;
    return {below, above};
}

bool DecodeThreadPlan::prefersPool(int32_t tokens) const {
    if (calibration_.poolThreads < 2) return false;
    const auto [below, above] = around(tokens);
    return below != nullptr && below->poolGains && above->poolGains;
}

int32_t DecodeThreadPlan::threadsFor(int32_t tokens, const std::function<MachineLoad()>& readLoad,
                                     double nowMilliseconds) const {
    if (!prefersPool(tokens) || heldBack(nowMilliseconds)) return 1;
    // Each of the pool's threads, this calling one included, needs a processor of its own this
    // instant; the load counts only the others.
    const MachineLoad load = readLoad();
    const int32_t free = load.processors - load.othersRunnable;
    return free >= calibration_.poolThreads ? calibration_.poolThreads : 1;
}

double DecodeThreadPlan::expected(int32_t tokens, double MeasuredSize::*side) const {
    const auto [below, above] = around(tokens);
    if (below == nullptr) return 0;
    if (below == above) {
        // Beyond the largest size the time grows with the tokens; below a size, it costs that size's.
        const double at = below->*side;
        return tokens > below->tokens ? at * tokens / below->tokens : at;
    }
    const double share = static_cast<double>(tokens - below->tokens) / (above->tokens - below->tokens);
    return below->*side + share * (above->*side - below->*side);
}

double DecodeThreadPlan::expectedSingle(int32_t tokens) const {
    return expected(tokens, &MeasuredSize::single);
}

double DecodeThreadPlan::expectedPooled(int32_t tokens) const {
    return expected(tokens, &MeasuredSize::pooled);
}

double DecodeThreadPlan::pooledLimit(int32_t tokens) const {
    return kAbandonFactor * expectedSingle(tokens) + kJitterMilliseconds;
}

void DecodeThreadPlan::record(int32_t tokens, int32_t threads, double elapsedMilliseconds, bool abandoned,
                              double nowMilliseconds) {
    if (threads < 2) return;
    if (!abandoned && elapsedMilliseconds <= kSlowFactor * expectedPooled(tokens) + kJitterMilliseconds) {
        slowInARow_ = 0;
        holdMilliseconds_ = 0;
        return;
    }
    if (++slowInARow_ < kSlowRunToHold) return;
    holdMilliseconds_ = holdMilliseconds_ == 0 ? kFirstHoldMilliseconds
                                               : std::min(2 * holdMilliseconds_, kLongestHoldMilliseconds);
    heldUntil_ = nowMilliseconds + holdMilliseconds_;
    heldSinceMeasure_ = true;
}

bool DecodeThreadPlan::measureDue(double nowMilliseconds) const {
    if (calibration_.poolThreads < 2 || nowMilliseconds < lastMeasureTry_ + kMeasureSpacingMilliseconds)
        return false;
    if (heldSinceMeasure_ || calibration_.sizes.empty()) return true;
    return std::any_of(calibration_.sizes.begin(), calibration_.sizes.end(),
                       [](const MeasuredSize& size) { return !size.complete; });
}

void DecodeThreadPlan::remeasured(const DecodeCalibration& calibration) {
    for (const MeasuredSize& fresh : calibration.sizes) {
        auto old = std::find_if(calibration_.sizes.begin(), calibration_.sizes.end(),
                                [&](const MeasuredSize& size) { return size.tokens == fresh.tokens; });
        if (old == calibration_.sizes.end())
            calibration_.sizes.insert(
                std::upper_bound(
                    calibration_.sizes.begin(), calibration_.sizes.end(), fresh,
                    [](const MeasuredSize& a, const MeasuredSize& b) { return a.tokens < b.tokens; }),
                fresh);
        else if (fresh.complete || !old->complete)
            *old = fresh;
    }
    heldUntil_ = 0;
    holdMilliseconds_ = 0;
    slowInARow_ = 0;
    heldSinceMeasure_ = false;
}

}  // namespace jorvalen::EngineServer
