#include "DecodeThreads.h"

#include <dirent.h>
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

constexpr const PoolTuning& tuning = poolTuning;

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

// Reads a file of the kernel's that fits `text` (the rest left out) as one string; false when it
// cannot be opened. A failed read gives an empty string.
bool readShortFile(const char* path, char (&text)[128]) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t got = 0;
    do {
        got = ::read(fd, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    text[got > 0 ? got : 0] = '\0';
    return true;
}

// The pool gains where it is clearly faster than one thread, by the margin that pays its start.
bool poolGainsAt(double pooledMilliseconds, double singleMilliseconds) {
    return pooledMilliseconds <= tuning.gainShare * singleMilliseconds;
}

}  // namespace

MeasuredSize judgeSize(int32_t tokens, std::vector<double> single, std::vector<double> pooled,
                       bool complete) {
    MeasuredSize size;
    size.tokens = tokens;
    size.complete = complete;
    size.singleRuns = single;
    size.pooledRuns = pooled;
    size.single = median(single);  // sorts
    size.pooled = median(pooled);
    if (single.size() >= tuning.runsToJudge && pooled.size() >= tuning.runsToJudge) {
        // The quarters at each end: with four runs the second-fastest and the second-slowest, so
        // that one lucky run on either side decides nothing.
        const double singleFast = single[single.size() / 4];
        const double singleSlow = single[single.size() - 1 - single.size() / 4];
        const double pooledFast = pooled[pooled.size() / 4];
        const double pooledSlow = pooled[pooled.size() - 1 - pooled.size() / 4];
        const bool clearGain = poolGainsAt(pooledSlow, singleFast);
        const bool clearLoss = !poolGainsAt(pooledFast, singleSlow);
        size.judged = true;
        size.poolGains = clearGain || (!clearLoss && poolGainsAt(size.pooled, size.single));
        size.settled = clearGain || clearLoss ||
                       (single.size() >= tuning.runsKept && pooled.size() >= tuning.runsKept);
    }
    return size;
}

double pooledLimitFor(double singleMilliseconds) {
    return tuning.abandonFactor * singleMilliseconds + tuning.jitterMilliseconds;
}

bool threadsStarved(double waited, double elapsed, int32_t threads) {
    return waited > tuning.waitAllowanceMilliseconds + tuning.starvedShare * elapsed * std::max(1, threads);
}

double readThreadsWait(const char* tasks) {
    DIR* folder = ::opendir(tasks);
    if (folder == nullptr) return 0;
    uint64_t waited = 0;
    const std::string top = std::string(tasks) + "/";
    std::string path;
    char text[128];
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        path.assign(top).append(entry->d_name).append("/schedstat");
        if (!readShortFile(path.c_str(), text)) continue;  // a thread that ended meanwhile
        // "<on a processor> <waiting on a run queue> <turns>", in nanoseconds.
        unsigned long long ran = 0, queued = 0;
        if (std::sscanf(text, "%llu %llu", &ran, &queued) == 2) waited += queued;
    }
    ::closedir(folder);
    return static_cast<double>(waited) / 1e6;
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
        std::filesystem::path mounted;
        for (const std::filesystem::path& mount :
             {cgroupRoot / std::string(controllers), cgroupRoot / "cpu", cgroupRoot / "cpu,cpuacct"}) {
            std::error_code error;
            if (!std::filesystem::is_directory(mount, error)) continue;
            if (mounted.empty()) mounted = mount;
            const std::filesystem::path folder = below(mount, path);
            if (folder.empty() || !std::filesystem::is_directory(folder, error)) continue;
            mounted.clear();
            keepTighter(tightest, tightestQuota(mount, folder, quotaV1));
            break;
        }
        // Without a cgroup namespace of its own a container reads the host's name for its group,
        // while its own group's folder is what is mounted: its quota is at the mount itself.
        if (!mounted.empty()) keepTighter(tightest, quotaV1(mounted));
    }
    if (tightest == 0) return 0;
    // A share of a processor still lets one thread run.
    return std::max(1, static_cast<int32_t>(std::floor(tightest)));
}

int32_t availableProcessors(const std::filesystem::path& cgroupRoot, const std::filesystem::path& membership) {
    int32_t count = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
    if (count < 1) {
        const unsigned hardware = std::thread::hardware_concurrency();
        count = hardware == 0 ? 1 : static_cast<int32_t>(hardware);
    }
    std::ifstream in(membership);
    const std::string groups((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int32_t quota = quotaProcessors(cgroupRoot, groups);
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
    char text[128];
    if (!readShortFile(loadavg, text)) return {processors, processors};
    return machineLoadFrom(text, processors);
}

DecodeThreadPlan::DecodeThreadPlan(const DecodeCalibration& calibration) : calibration_(calibration) {}

template <class Has>
std::pair<const MeasuredSize*, const MeasuredSize*> DecodeThreadPlan::around(int32_t tokens, Has has) const {
    const MeasuredSize* below = nullptr;
    const MeasuredSize* above = nullptr;
    for (const MeasuredSize& size : calibration_.sizes) {
        if (!has(size)) continue;
        if (size.tokens <= tokens) below = &size;
        if (size.tokens >= tokens && above == nullptr) above = &size;
    }
    if (above == nullptr) above = below;
    if (below == nullptr) below = above;
    return {below, above};
}

bool DecodeThreadPlan::prefersPool(int32_t tokens) const {
    if (calibration_.poolThreads < 2) return false;
    // Only judged sizes have a verdict: one timed too little is unknown, neither gain nor loss.
    const auto [below, above] = around(tokens, [](const MeasuredSize& size) { return size.judged; });
    if (below == nullptr) return false;
    if (below->poolGains == above->poolGains) return below->poolGains;
    // Where the two disagree, the point where the pool starts to gain lies between them: their
    // times drawn between them decide (a size between with no verdict has no say).
    const double share = static_cast<double>(tokens - below->tokens) / (above->tokens - below->tokens);
    const double single = below->single + share * (above->single - below->single);
    const double pooled = below->pooled + share * (above->pooled - below->pooled);
    return poolGainsAt(pooled, single);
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
    const auto [below, above] = around(tokens, [side](const MeasuredSize& size) { return size.*side > 0; });
    if (below == nullptr) return 0;
    if (below == above) {
        // Beyond the largest size the time grows with the tokens at most in step with them (a
        // decode's fixed cost does not); below a size, it costs that size's.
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
    return pooledLimitFor(expectedSingle(tokens));
}

double DecodeThreadPlan::pooledCeiling(int32_t tokens) const {
    return tuning.ceilingFactor * expectedSingle(tokens) + tuning.ceilingAllowanceMilliseconds;
}

double DecodeThreadPlan::grownHold(bool starved) const {
    if (holdMilliseconds_ == 0) return tuning.firstHoldMilliseconds;
    const double growth = starved ? tuning.starvedHoldGrowth : tuning.slowHoldGrowth;
    const double longest = starved ? tuning.longestStarvedHoldMilliseconds : tuning.longestSlowHoldMilliseconds;
    // A slow hold after a starved one keeps the starved one's length rather than fall back to
    // the slow holds' longest: the load that starved the threads is likely still there.
    return std::min(growth * holdMilliseconds_, std::max(longest, holdMilliseconds_));
}

void DecodeThreadPlan::hold(double nowMilliseconds, bool starved) {
    holdMilliseconds_ = grownHold(starved);
    heldStarved_ = starved;
    heldUntil_ = nowMilliseconds + holdMilliseconds_;
    shrinkFrom_ = heldUntil_;
    heldSinceMeasure_ = true;
}

void DecodeThreadPlan::inTime(double nowMilliseconds) {
    slowInARow_ = 0;
    // A step once decodes were in time for as long as a probe would now be held, since the hold
    // ended or the last step: the quiet spells of a load that comes and goes are shorter.
    if (holdMilliseconds_ == 0 || nowMilliseconds < shrinkFrom_ + grownHold(heldStarved_)) return;
    holdMilliseconds_ /= heldStarved_ ? tuning.starvedHoldGrowth : tuning.slowHoldGrowth;
    if (holdMilliseconds_ < tuning.firstHoldMilliseconds) holdMilliseconds_ = 0;
    shrinkFrom_ = nowMilliseconds;
}

void DecodeThreadPlan::record(int32_t tokens, int32_t threads, double elapsedMilliseconds,
                              double waitedMilliseconds, bool abandoned, double nowMilliseconds) {
    if (threads < 2) return;
    // Its threads waited for processors: the next pooled decode would wait as long.
    if (threadsStarved(waitedMilliseconds, elapsedMilliseconds, threads)) {
        slowInARow_ = tuning.slowRunToHold;
        hold(nowMilliseconds, true);
        return;
    }
    if (!abandoned && elapsedMilliseconds <= tuning.slowFactor * expectedPooled(tokens) + tuning.jitterMilliseconds) {
        inTime(nowMilliseconds);
        return;
    }
    if (++slowInARow_ >= tuning.slowRunToHold) hold(nowMilliseconds, false);
}

bool DecodeThreadPlan::measureDue(double nowMilliseconds) const {
    if (calibration_.poolThreads < 2 || heldBack(nowMilliseconds) ||
        nowMilliseconds < lastMeasureTry_ + measureSpacing_)
        return false;
    return !sizesToMeasure().empty();
}

std::vector<int32_t> DecodeThreadPlan::sizesToMeasure() const {
    std::vector<int32_t> sizes;
    for (const MeasuredSize& size : calibration_.sizes)
        if (heldSinceMeasure_ || !size.complete || !size.settled) sizes.push_back(size.tokens);
    return sizes;
}

void DecodeThreadPlan::remeasured(const DecodeCalibration& calibration, double nowMilliseconds) {
    bool poolTimed = false;
    // By this measure's own runs, judged or not: they tell the load of now.
    bool poolGained = false;
    bool poolNew = false;  // timed a size whose pool had never been timed
    for (const MeasuredSize& fresh : calibration.sizes) {
        poolTimed = poolTimed || !fresh.pooledRuns.empty();
        poolGained =
            poolGained || (fresh.pooled > 0 && fresh.single > 0 && poolGainsAt(fresh.pooled, fresh.single));
        auto old = std::find_if(calibration_.sizes.begin(), calibration_.sizes.end(),
                                [&](const MeasuredSize& size) { return size.tokens == fresh.tokens; });
        poolNew = poolNew ||
                  (!fresh.pooledRuns.empty() && (old == calibration_.sizes.end() || old->pooledRuns.empty()));
        if (old == calibration_.sizes.end()) {
            calibration_.sizes.insert(
                std::upper_bound(
                    calibration_.sizes.begin(), calibration_.sizes.end(), fresh,
                    [](const MeasuredSize& a, const MeasuredSize& b) { return a.tokens < b.tokens; }),
                fresh);
            continue;
        }
        // The fresh runs join the earlier ones, the newest kept.
        auto join = [](std::vector<double> runs, const std::vector<double>& more) {
            runs.insert(runs.end(), more.begin(), more.end());
            if (runs.size() > tuning.runsKept) runs.erase(runs.begin(), runs.end() - tuning.runsKept);
            return runs;
        };
        *old = judgeSize(fresh.tokens, join(old->singleRuns, fresh.singleRuns),
                         join(old->pooledRuns, fresh.pooledRuns), fresh.complete || old->complete);
    }
    if (poolGained) {
        measureSpacing_ = tuning.measureSpacingMilliseconds;
    } else if (calibration.poolStarved || (poolTimed && !poolNew)) {
        measureSpacing_ =
            std::min(measureSpacing_ * tuning.measureSpacingGrowth, tuning.longestStarvedHoldMilliseconds);
    }
    // Its pooled run was a probe under a load: held as after a live one.
    if (calibration.poolStarved) {
        slowInARow_ = tuning.slowRunToHold;
        hold(nowMilliseconds, true);
        return;
    }
    // Cut before the pool ran (the budget, a request, the engine's own thread waiting): it says
    // nothing of the pool, and the hold stays as it was.
    if (!poolTimed) return;
    heldUntil_ = 0;
    heldSinceMeasure_ = false;
    inTime(nowMilliseconds);
}

}  // namespace jorvalen::EngineServer
