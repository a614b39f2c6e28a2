#include "settings/FileSettingsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/SystemLog.h"
#include "platform/UserFolders.h"

namespace jorvalen {
namespace {

namespace fs = std::filesystem;

// Links are followed at most this deep, as the kernel does.
constexpr int kMaxLinkHops = 40;
// Names tried for keeping an unreadable file aside within one second.
constexpr int kMaxAsideNames = 999;
// The random part of a temporary file's name (mkostemp's six characters).
constexpr size_t kTemporarySuffixLength = 6;
// A new settings file is the user's only.
constexpr mode_t kNewFileMode = 0600;
// Folder changes that may replace or change the settings file.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Counts the saves (and files kept aside) of every store of this process.
std::atomic<std::uint64_t> processSaves{0};

void logLine(const std::string& what, const fs::path& path, int error = 0) {
    std::string line = "jorvalen settings: " + what + ": " + path.string();
    if (error != 0) line += ": " + std::string(std::strerror(error));
    platform::writeSystemLog(line);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Holds an exclusive flock on the lock file beside the settings file for its lifetime.
class FileLock {
  public:
    explicit FileLock(const fs::path& settingsFile)
        : lock_(
              ::open((settingsFile.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewFileMode)) {
        if (lock_.fd < 0) {
            logLine("cannot open the lock file", settingsFile.string() + ".lock", errno);
            return;
        }
        while (::flock(lock_.fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                logLine("cannot lock", settingsFile.string() + ".lock", errno);
                return;
            }
        }
        held_ = true;
    }
    bool held() const { return held_; }

  private:
    Descriptor lock_;
    bool held_ = false;
};

// The path a save must replace: the end of the chain of symbolic links starting at `path` (which may
// not exist yet), or `path` itself when it is no link.
fs::path resolvedTarget(fs::path path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
        const fs::path target = fs::read_symlink(path, error);
        if (error) return path;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool syncFolder(const fs::path& folder) {
    const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.fd >= 0 && ::fsync(fd.fd) == 0;
}

// "20261215T011816Z"
std::string compactUtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
    return buffer;
}

// The file's text: indented for a person when that fits what a read accepts, else compact, so a
// compact file written by another program stays savable (indenting can make it several times
// larger); none when even the compact text is too large.
std::optional<std::string> fileText(const SettingsFileFormat::Values& values,
                                    const SettingsFileFormat::Unknown& unknown) {
    for (const auto layout : {SettingsFileFormat::Layout::indented, SettingsFileFormat::Layout::compact}) {
        std::string text = SettingsFileFormat::encode(values, unknown, layout);
        if (text.size() <= static_cast<size_t>(FileSettingsStore::kMaxFileBytes)) return text;
    }
    return std::nullopt;
}

void applyChanges(SettingsFileFormat::Values& values,
                  const std::map<std::string, std::optional<SettingsValue>, std::less<>>& changes) {
    for (const auto& [key, change] : changes) {
        if (change) {
            values.insert_or_assign(key, *change);
        } else {
            values.erase(key);
        }
    }
}

}  // namespace

bool FileSettingsStore::Identity::operator==(const Identity& other) const {
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

FileSettingsStore::Identity FileSettingsStore::identityOf(const struct stat& info) {
    Identity identity;
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modified = info.st_mtim;
    identity.changed = info.st_ctim;
    return identity;
}

FileSettingsStore::Identity FileSettingsStore::identityAt(const fs::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) return identityOf(info);
    return goneIdentity(target);
}

// The identity of no file at `target`: its folder's, which changes whenever a file is made, renamed
// or removed in it.
FileSettingsStore::Identity FileSettingsStore::goneIdentity(const fs::path& target) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return {};
    Identity gone = identityOf(info);
    gone.exists = false;
    return gone;
}

FileSettingsStore::FileSettingsStore(fs::path file, std::chrono::nanoseconds changeCheckInterval)
    : file_(std::move(file)), changeCheckInterval_(changeCheckInterval) {
    seenSaves_ = processSaves.load(std::memory_order_acquire);
    if (file_.empty()) {
        platform::writeSystemLog(
            "jorvalen settings: there is no home folder; settings are kept in memory only");
        return;
    }
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::lock_guard lock(mutex_);
    const fs::path target = resolvedTarget(file_);
    watchFolders(target);
    adopt(readFile(target, false));
}

FileSettingsStore::~FileSettingsStore() {
    if (inotify_ >= 0) ::close(inotify_);
}

fs::path FileSettingsStore::defaultPath() {
    const fs::path folder = platform::userConfigFolder();
    if (folder.empty()) return {};
    return folder / "jorvalen" / "settings.json";
}

std::optional<SettingsValue> FileSettingsStore::value(std::string_view key) {
    std::lock_guard lock(mutex_);
    refreshIfChanged();
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void FileSettingsStore::set(std::string_view key, std::optional<SettingsValue> value) {
    std::lock_guard lock(mutex_);
    refreshIfChanged();
    // Every file the store writes, it must be able to read again.
    if (value && exceedsLimit(key, *value)) {
        logLine("a change of " + std::string(key) + " is refused: the file would grow past " +
                    std::to_string(kMaxFileBytes) + " bytes",
                file_);
        return;
    }
    std::optional<std::optional<SettingsValue>> previous;
    if (const auto found = pending_.find(key); found != pending_.end()) previous = found->second;
    pending_.insert_or_assign(std::string(key), value);
    if (value) {
        values_.insert_or_assign(std::string(key), std::move(*value));
    } else if (const auto found = values_.find(key); found != values_.end()) {
        values_.erase(found);
    }
    if (save() != SaveOutcome::tooLarge) return;
    // Merged with what another process saved meanwhile, the file would be too large: the old value stays.
    if (previous) {
        pending_.insert_or_assign(std::string(key), std::move(*previous));
    } else {
        pending_.erase(pending_.find(key));
    }
    values_ = disk_;
    applyChanges(values_, pending_);
}

void FileSettingsStore::flush() {
    std::lock_guard lock(mutex_);
    if (!pending_.empty()) save();
}

size_t FileSettingsStore::pendingChanges() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::vector<fs::path> FileSettingsStore::takeKeptAside() {
    std::lock_guard lock(mutex_);
    return std::exchange(keptAside_, {});
}

void FileSettingsStore::setBeforeRenameForTesting(std::function<bool(const fs::path&)> hook) {
    std::lock_guard lock(mutex_);
    beforeRename_ = std::move(hook);
}

void FileSettingsStore::setSettlePauseForTesting(std::function<void()> pause) {
    std::lock_guard lock(mutex_);
    settlePause_ = std::move(pause);
}

void FileSettingsStore::setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

std::chrono::steady_clock::time_point FileSettingsStore::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool FileSettingsStore::exceedsLimit(std::string_view key, const SettingsValue& value) const {
    SettingsFileFormat::Values trial = values_;
    trial.insert_or_assign(std::string(key), value);
    // Judged by the compact form, which a save falls back to.
    return SettingsFileFormat::encode(trial, unknown_, SettingsFileFormat::Layout::compact).size() >
           static_cast<size_t>(kMaxFileBytes);
}

void FileSettingsStore::refreshIfChanged() {
    // A save by any store of this process is seen at once; the folder watch (a system call) is
    // asked at most once per interval, and a quiet watch means an unchanged file: no stat per read.
    const std::uint64_t saves = processSaves.load(std::memory_order_acquire);
    const auto checked = now();
    const bool ownProcessSaved = saves != seenSaves_;
    if (!ownProcessSaved && checked < nextWatchCheck_) return;
    seenSaves_ = saves;
    nextWatchCheck_ = checked + changeCheckInterval_;
    // A file that was changing when last read is looked at again even when the watch is quiet.
    if (!drainWatchEvents() && !ownProcessSaved && !unsettled_) return;
    const fs::path target = resolvedTarget(file_);
    watchFolders(target);
    const Identity current = identityAt(target);
    if (current == seen_ && !unsettled_) return;
    adopt(readFile(target, false));
}

// True when something may have changed: a watch event arrived, or the folders are not all watched.
bool FileSettingsStore::drainWatchEvents() {
    if (inotify_ < 0) return true;
    bool changed = !watchComplete_;
    bool overflowed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
        if (got > 0) {
            changed = true;
            for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
                inotify_event event{};
                std::memcpy(&event, buffer + at, sizeof event);
                // A folder deleted or moved away takes its watch along: a folder made anew under its
                // name must be watched again.
                if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) forgetWatch(event.wd);
                if ((event.mask & IN_Q_OVERFLOW) != 0) overflowed = true;
                if (event.len > 0) {
                    // The name is padded with NULs to its length.
                    const std::string_view padded(buffer + at + sizeof(inotify_event), event.len);
                    const std::string_view name = padded.substr(0, padded.find('\0'));
                    if (name == targetName_ || name == file_.filename().string()) nameTouched_ = true;
                }
                at += sizeof(inotify_event) + event.len;
            }
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    // Events were dropped, a folder's deletion among them perhaps: no watch can be trusted.
    if (overflowed) forgetAllWatches();
    return changed;
}

void FileSettingsStore::forgetAllWatches() {
    for (const auto& [folder, watch] : watched_) ::inotify_rm_watch(inotify_, watch);
    watched_.clear();
    watchComplete_ = false;
    watchLapsed_ = true;
}

void FileSettingsStore::forgetWatch(int watch) {
    bool found = false;
    for (auto entry = watched_.begin(); entry != watched_.end();) {
        if (entry->second == watch) {
            entry = watched_.erase(entry);
            found = true;
        } else {
            ++entry;
        }
    }
    if (!found) return;
    ::inotify_rm_watch(inotify_, watch);
    watchComplete_ = false;
    watchLapsed_ = true;
}

void FileSettingsStore::watchFolders(const fs::path& target) {
    watchComplete_ = false;
    targetName_ = target.filename().string();
    if (inotify_ < 0) return;
    bool complete = true;
    for (const fs::path& folder : {file_.parent_path(), target.parent_path()}) {
        const std::string name = folder.empty() ? std::string(".") : folder.string();
        if (watched_.count(name) != 0) continue;
        const int watch = ::inotify_add_watch(inotify_, name.c_str(), kWatchMask);
        if (watch >= 0) {
            watched_.emplace(name, watch);
        } else {
            complete = false;
        }
    }
    watchComplete_ = complete;
}

void FileSettingsStore::adopt(Snapshot snapshot) {
    seen_ = snapshot.identity;
    blocked_ = snapshot.blocked;
    unsettled_ = snapshot.unsettled;
    if (snapshot.unread) return;
    disk_ = std::move(snapshot.values);
    unknown_ = std::move(snapshot.unknown);
    values_ = disk_;
    applyChanges(values_, pending_);
}

FileSettingsStore::Snapshot FileSettingsStore::readOnce(const fs::path& target) {
    Snapshot snapshot;
    // Non-blocking, so that a FIFO put in the file's place cannot hang the open.
    const Descriptor fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.fd < 0) {
        if (errno != ENOENT) {
            logLine("cannot open", target, errno);
            snapshot.blocked = snapshot.unread = true;
        } else {
            // Not the file's own, even if one was made since: this look found none.
            snapshot.identity = goneIdentity(target);
        }
        return snapshot;
    }
    struct stat info {};
    if (::fstat(fd.fd, &info) != 0) {
        snapshot.blocked = snapshot.unread = true;
        return snapshot;
    }
    snapshot.identity = identityOf(info);
    if (!S_ISREG(info.st_mode)) {
        logLine("not a regular file, left in place", target);
        snapshot.blocked = snapshot.unread = true;
        return snapshot;
    }
    std::string bytes;
    bool complete = info.st_size <= kMaxFileBytes;
    if (complete) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::read(fd.fd, bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            filled += static_cast<size_t>(got);
        }
        complete = filled == bytes.size();
    }
    SettingsFileFormat::Decoded decoded;
    if (complete) decoded = SettingsFileFormat::decode(bytes);
    if (!decoded.readable) {
        snapshot.unread = true;
        return snapshot;
    }
    snapshot.values = std::move(decoded.values);
    snapshot.unknown = std::move(decoded.unknown);
    return snapshot;
}

// True when `look` may catch an edit in progress: content that is no settings file, or no file where
// one was (an editor that keeps a backup renames the file away before writing it anew).
bool FileSettingsStore::midEdit(const Snapshot& look, bool fileWasThere) {
    if (look.blocked) return false;
    return look.unread || (!look.identity.exists && fileWasThere);
}

// Called right before a look: whether an event named the file since the look before, drained now;
// none when the watch cannot tell (no watch, or one lost meanwhile).
std::optional<bool> FileSettingsStore::nameTouchedSinceLastLook(const fs::path& target) {
    drainWatchEvents();
    const bool trusted = inotify_ >= 0 && watchComplete_ && !watchLapsed_;
    const bool touched = nameTouched_;
    nameTouched_ = false;
    watchLapsed_ = false;
    watchFolders(target);
    if (!trusted) return std::nullopt;
    return touched;
}

// Whether the file may have changed between two looks. Gone at both, its identity is its folder's,
// which any other file made or removed there moves too: then the watch tells whether one of those
// was this file; without a watch that can tell, the folder decides.
bool FileSettingsStore::changedBetween(const Identity& before, const Identity& after,
                                       std::optional<bool> nameTouched) {
    if (!before.exists && !after.exists && nameTouched) return *nameTouched;
    return !(before == after);
}

FileSettingsStore::Snapshot FileSettingsStore::readFile(const fs::path& target, bool holdingLock) {
    std::optional<bool> touched = nameTouchedSinceLastLook(target);
    Snapshot snapshot = readOnce(target);
    // While the file keeps changing, any look that finds it changed, readable or not, says so.
    if (changing_ && changedBetween(seen_, snapshot.identity, touched)) lastChange_ = now();
    if (!midEdit(snapshot, seen_.exists || unsettled_)) return snapshot;
    // A file found changing by a settle is not waited for again while it keeps changing, whatever a
    // look reads in between: a read keeps the values read before at once. Once it has looked the
    // same for a pause, a read settles it again. A save still waits, under the lock.
    if (changing_ && !holdingLock && now() - lastChange_ < kSettlePause) {
        snapshot.unread = true;
        snapshot.unsettled = true;
        return snapshot;
    }
    // An editor may be between truncating or renaming the file and writing it again. Meanwhile the
    // values read before stay; a file that, after a pause, is still the same and unreadable is kept
    // aside under the lock, and one still gone reads as empty.
    std::optional<FileLock> lock;
    const auto locked = [&] {
        if (holdingLock) return true;
        if (!lock) lock.emplace(file_);
        return lock->held();
    };
    if (snapshot.identity.exists && !locked()) {
        snapshot.blocked = true;
        return snapshot;
    }
    for (int look = 0; look < kMaxSettleLooks; ++look) {
        if (settlePause_) {
            settlePause_();
        } else {
            std::this_thread::sleep_for(kSettlePause);
        }
        touched = nameTouchedSinceLastLook(target);
        Snapshot again = readOnce(target);
        if (!midEdit(again, true)) {
            // It changed since it was found mid-edit: the reads that follow do not wait for it again.
            if (!again.blocked) {
                changing_ = true;
                lastChange_ = now();
            }
            return again;
        }
        if (!changedBetween(snapshot.identity, again.identity, touched)) {
            changing_ = false;
            if (!again.identity.exists) return again;
            const Aside aside = locked() ? moveAside(target, snapshot.identity) : Aside::failed;
            if (aside == Aside::failed) {
                snapshot.blocked = true;
                return snapshot;
            }
            again = readOnce(target);
            // Kept aside, whatever stands in its place now (nothing, mostly) is read like any file;
            // changed meanwhile, it is looked at like any other look.
            const bool settled =
                aside == Aside::movedAway ? !again.unread || again.blocked : !midEdit(again, true);
            if (settled) return again;
        }
        snapshot = std::move(again);
    }
    logLine("the settings file is unreadable and still changing; the values read before are kept", target);
    changing_ = true;
    lastChange_ = now();
    snapshot.unread = true;
    snapshot.unsettled = true;
    return snapshot;
}

// Called under the lock.
FileSettingsStore::Aside FileSettingsStore::moveAside(const fs::path& target, const Identity& unreadable) {
    // Only the file found unreadable is moved.
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !(identityOf(info) == unreadable)) return Aside::changed;
    const std::string stem = target.string() + ".unreadable-" + compactUtcNow();
    for (int attempt = 1; attempt <= kMaxAsideNames; ++attempt) {
        const std::string aside = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            syncFolder(target.parent_path());
            logLine("unreadable settings file kept aside as " + aside, target);
            keptAside_.emplace_back(aside);
            processSaves.fetch_add(1, std::memory_order_release);
            return Aside::movedAway;
        }
        if (errno != EEXIST) break;
    }
    logLine("cannot keep the unreadable settings file aside; it is left in place", target, errno);
    return Aside::failed;
}

// Temporary files that a crashed save left behind. Called under the lock, when no save of another
// process is under way.
void FileSettingsStore::removeStaleTemporaries(const fs::path& target) {
    const std::string prefix = "." + target.filename().string() + ".";
    std::error_code failure;
    for (const fs::directory_entry& entry : fs::directory_iterator(target.parent_path(), failure)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + kTemporarySuffixLength && name.rfind(prefix, 0) == 0)
            ::unlink(entry.path().c_str());
    }
}

FileSettingsStore::SaveOutcome FileSettingsStore::save() {
    if (file_.empty()) return SaveOutcome::failed;
    if (!platform::createPrivateFolders(file_.parent_path())) {
        logLine("cannot create the settings folder", file_.parent_path(), errno);
        return SaveOutcome::failed;
    }
    const FileLock lock(file_);
    if (!lock.held()) return SaveOutcome::failed;
    const fs::path target = resolvedTarget(file_);
    if (!platform::createPrivateFolders(target.parent_path())) {
        logLine("cannot create the settings folder", target.parent_path(), errno);
        return SaveOutcome::failed;
    }
    watchFolders(target);
    // Read again under the lock: another process's keys are kept, only ours change. A file still
    // being written by another program is not replaced: its writer would lose the edit.
    adopt(readFile(target, true));
    if (blocked_ || unsettled_) return SaveOutcome::failed;
    removeStaleTemporaries(target);
    SettingsFileFormat::Values merged = disk_;
    applyChanges(merged, pending_);
    SettingsFileFormat::Unknown unknown = unknown_;
    for (const auto& [key, change] : pending_) {
        if (const auto found = unknown.find(key); found != unknown.end()) unknown.erase(found);
    }
    const std::optional<std::string> text = fileText(merged, unknown);
    if (!text) {
        logLine("not saved: the file would grow past " + std::to_string(kMaxFileBytes) + " bytes", target);
        return SaveOutcome::tooLarge;
    }

    mode_t mode = kNewFileMode;
    if (struct stat old{}; ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + "." +
                                                     std::string(kTemporarySuffixLength, 'X')))
                                .string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        logLine("cannot create a temporary file", target.parent_path(), errno);
        return SaveOutcome::failed;
    }
    {
        const Descriptor file(fd);
        if (::fchmod(fd, mode) != 0 || !writeAll(fd, *text) || ::fsync(fd) != 0) {
            logLine("cannot write the temporary file", temporary, errno);
            ::unlink(temporary.c_str());
            return SaveOutcome::failed;
        }
    }
    if (beforeRename_ && !beforeRename_(temporary)) return SaveOutcome::failed;
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        logLine("cannot replace the settings file", target, errno);
        ::unlink(temporary.c_str());
        return SaveOutcome::failed;
    }
    if (!syncFolder(target.parent_path()))
        logLine("cannot sync the settings folder", target.parent_path(), errno);

    seen_ = identityAt(target);
    disk_ = std::move(merged);
    unknown_ = std::move(unknown);
    pending_.clear();
    values_ = disk_;
    processSaves.fetch_add(1, std::memory_order_release);
    seenSaves_ = processSaves.load(std::memory_order_acquire);
    return SaveOutcome::saved;
}

}  // namespace jorvalen
