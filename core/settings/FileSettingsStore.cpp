#include "settings/FileSettingsStore.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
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
// The random part of a temporary file's name (mkostemp's six characters).
constexpr size_t kTemporarySuffixLength = 6;
// What a save's temporary file is named after the settings file's name: a mark no person types,
// so that a sweep of crashed saves never takes a file of the user's (".settings.json.backup").
constexpr std::string_view kTemporaryMark = ".~jorvalen-save~";
// A new settings file is the user's only.
constexpr mode_t kNewFileMode = 0600;
// Folder changes that may replace or change the settings file.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// Changes of a folder on the way to the file's folder that may put another folder in its place;
// writes to the many other files of such a folder ("/tmp", the home folder) are none of them.
constexpr uint32_t kWayMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// Counts the saves of every store of this process.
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

// Who a file the store makes belongs to, and its permissions.
struct Ownership {
    uid_t user = 0;
    gid_t group = 0;
    mode_t mode = 0600;
    // The file's access list as the kernel keeps it; empty when it has none.
    std::string accessList;
};

// Where the kernel keeps a file's access list; with one, the mode's group bits are its mask.
constexpr const char* kAccessListAttribute = "system.posix_acl_access";

std::string accessListOf(const fs::path& file) {
    for (int look = 0; look < 3; ++look) {
        const ssize_t size = ::getxattr(file.c_str(), kAccessListAttribute, nullptr, 0);
        if (size <= 0) return {};
        std::string list(static_cast<size_t>(size), '\0');
        const ssize_t got = ::getxattr(file.c_str(), kAccessListAttribute, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<size_t>(got));
            return list;
        }
        // It grew between the two calls.
        if (errno != ERANGE) return {};
    }
    return {};
}

// `mode` for a file that cannot keep `list`: its group bits stood for the list's mask, and become
// what the owning group itself had, so no right is widened (the named users' rights are lost).
mode_t withoutAccessList(mode_t mode, std::string_view list) {
    unsigned group = 0;
    unsigned mask = 07;
    for (size_t at = sizeof(posix_acl_xattr_header); at + sizeof(posix_acl_xattr_entry) <= list.size();
         at += sizeof(posix_acl_xattr_entry)) {
        posix_acl_xattr_entry entry{};
        std::memcpy(&entry, list.data() + at, sizeof entry);
        const unsigned rights = le16toh(entry.e_perm) & 07u;
        if (le16toh(entry.e_tag) == ACL_GROUP_OBJ) group = rights;
        if (le16toh(entry.e_tag) == ACL_MASK) mask = rights;
    }
    return (mode & ~mode_t{070}) | static_cast<mode_t>((group & mask) << 3);
}

// Gives the file open at `fd` to `owner` where it is not already theirs: root saving another user's
// file must not take it from them. Another user may only hand on the group.
void giveTo(int fd, const Ownership& owner) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || (info.st_uid == owner.user && info.st_gid == owner.group)) return;
    const uid_t user = ::geteuid() == 0 ? owner.user : static_cast<uid_t>(-1);
    if (::fchown(fd, user, owner.group) != 0 && ::geteuid() == 0)
        platform::writeSystemLog(std::string("jorvalen settings: cannot give a file back to its owner: ") +
                                 std::strerror(errno));
}

// Holds an exclusive flock on the lock file beside the settings file for its lifetime.
class FileLock {
  public:
    // Opened for reading only: an flock needs no more, so a lock left read-only (of a read-only
    // settings file, by an earlier save) still serves.
    FileLock(const fs::path& settingsFile, const Ownership& owner)
        : lock_(::open((settingsFile.string() + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC,
                       lockMode(owner))) {
        if (lock_.fd < 0) {
            error_ = errno;
            return;
        }
        // Made by root for another user's file, it stays theirs, or their next save is refused.
        if (struct stat info {}; ::geteuid() == 0 && ::fstat(lock_.fd, &info) == 0 && info.st_uid != owner.user) {
            giveTo(lock_.fd, owner);
            ::fchmod(lock_.fd, lockMode(owner));
        }
        while (::flock(lock_.fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                return;
            }
        }
        held_ = true;
        ::clock_gettime(CLOCK_REALTIME, &taken_);
    }
    bool held() const { return held_; }
    // Why it is not held.
    int error() const { return error_; }
    // When it was taken: a temporary file written before was left by a save that has ended.
    timespec taken() const { return taken_; }

  private:
    // The settings file's read and write rights, and its owner's always: a read-only settings file
    // is the user's choice for the file, not for the lock.
    static mode_t lockMode(const Ownership& owner) { return (owner.mode & 0666) | 0600; }

    Descriptor lock_;
    bool held_ = false;
    int error_ = 0;
    timespec taken_{};
};

// Whose the settings file at `target` is, and its permissions; of a new file, the caller's, but
// under root, the folder's owner's: root saving into another user's folder makes no file of its own.
Ownership ownershipFor(const fs::path& target) {
    Ownership owner{::geteuid(), ::getegid(), kNewFileMode};
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        owner.user = info.st_uid;
        owner.group = info.st_gid;
        owner.mode = info.st_mode & 07777;
        owner.accessList = accessListOf(target);
    } else if (::geteuid() == 0 && ::stat(target.parent_path().c_str(), &info) == 0) {
        owner.user = info.st_uid;
        owner.group = info.st_gid;
    }
    return owner;
}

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

std::string withCause(std::string what, int error) {
    return error == 0 ? what : what + ": " + std::strerror(error);
}

// Why `createPrivateFolders(folder)` failed, from its errno.
std::string folderFault(const fs::path& folder) {
    const int error = errno;
    if (error == EEXIST) return "cannot create the folder " + folder.string() + ": a file stands in its way";
    return withCause("cannot create the folder " + folder.string(), error);
}

// A relative name is the working folder's now: a later change of folder must not move the file.
fs::path absoluteOf(const fs::path& file) {
    if (file.empty() || file.is_absolute()) return file;
    std::error_code failure;
    fs::path absolute = fs::absolute(file, failure);
    return failure ? file : absolute;
}

// "3:22: " before a fault with a place.
std::string placed(const SettingsFileFormat::Fault& fault) {
    if (fault.line == 0) return fault.message;
    return std::to_string(fault.line) + ":" + std::to_string(fault.column) + ": " + fault.message;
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

SettingsFileFormat::Fault changingFault() {
    SettingsFileFormat::Fault fault{"another program is still changing it"};
    fault.changing = true;
    return fault;
}

std::string unreplaced(const fs::path& target, const SettingsFileFormat::Fault& fault) {
    // Cut short is how a file looks while an editor saves it: nothing for the user to mend.
    if (fault.cut)
        return target.string() + " ends before its settings do; another program may be writing it, so it is not "
                                 "replaced (" + placed(fault) + ")";
    return target.string() + " cannot be read as settings, so it is not replaced (" + placed(fault) + ")";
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

FileSettingsStore::FileSettingsStore(fs::path file, std::chrono::nanoseconds changeCheckInterval,
                                     std::function<void()> settlePause)
    : given_(file),
      file_(absoluteOf(file)),
      changeCheckInterval_(changeCheckInterval),
      settlePause_(std::move(settlePause)) {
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

fs::path FileSettingsStore::linkTarget(const fs::path& file) {
    return resolvedTarget(file);
}

fs::path FileSettingsStore::defaultPath() {
    const fs::path folder = platform::userConfigFolder();
    if (folder.empty()) return {};
    return folder / "jorvalen" / "settings.json";
}

std::optional<SettingsValue> FileSettingsStore::value(std::string_view key) {
    return lookup(key).value;
}

// One look for both: a reread between two looks could pair a value with another file's fault.
SettingsLookup FileSettingsStore::lookup(std::string_view key) {
    std::lock_guard lock(mutex_);
    refreshIfChanged();
    const auto found = values_.find(key);
    return {!readFault_, found == values_.end() ? std::nullopt : std::optional<SettingsValue>(found->second)};
}

void FileSettingsStore::set(std::string_view key, std::optional<SettingsValue> value) {
    std::lock_guard lock(mutex_);
    refreshIfChanged();
    // Every file the store writes, it must be able to read again.
    if (value && exceedsLimit(key, *value)) {
        saveFault_ = "the change of " + std::string(key) + " is refused: the file would grow past " +
                     std::to_string(kMaxFileBytes) + " bytes, the most a read accepts";
        logLine(*saveFault_, file_);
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

std::optional<SettingsFileFormat::Fault> FileSettingsStore::readFault() {
    std::lock_guard lock(mutex_);
    refreshIfChanged();
    return readFault_;
}

std::optional<std::string> FileSettingsStore::saveFault() const {
    std::lock_guard lock(mutex_);
    return saveFault_;
}

std::optional<SettingsFileFormat::Fault> FileSettingsStore::fileFaultAtSave() const {
    std::lock_guard lock(mutex_);
    return fileFaultAtSave_;
}

void FileSettingsStore::setBeforeRenameForTesting(std::function<bool(const fs::path&)> hook) {
    std::lock_guard lock(mutex_);
    beforeRename_ = std::move(hook);
}

void FileSettingsStore::setBeforeSwapForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    beforeSwap_ = std::move(hook);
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

// True when something may have changed: an event named the file, the link to it or a folder on the
// way to either, a watched folder went, or the folders are not all watched.
bool FileSettingsStore::drainWatchEvents() {
    if (inotify_ < 0) return true;
    bool changed = !watchComplete_;
    bool overflowed = false;
    bool wayChanged = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
        if (got > 0) {
            for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
                inotify_event event{};
                std::memcpy(&event, buffer + at, sizeof event);
                // A folder deleted or moved away takes its watch along: a folder made anew under its
                // name must be watched again.
                if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0 && forgetWatch(event.wd))
                    changed = true;
                if ((event.mask & IN_Q_OVERFLOW) != 0) overflowed = true;
                const auto names = watchedNames_.find(event.wd);
                if (event.len > 0 && names != watchedNames_.end()) {
                    // The name is padded with NULs to its length. Only the names of this watch's
                    // folder count: the same name in the other folder is another file.
                    const std::string_view padded(buffer + at + sizeof(inotify_event), event.len);
                    const std::string name(padded.substr(0, padded.find('\0')));
                    if (names->second.file.count(name) != 0) {
                        nameTouched_ = true;
                        changed = true;
                    }
                    if (names->second.way.count(name) != 0) {
                        // A folder on the way was moved, removed or put in place: every folder may
                        // be another one now.
                        wayChanged = true;
                        nameTouched_ = true;
                        changed = true;
                    }
                }
                at += sizeof(inotify_event) + event.len;
            }
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    // Events were dropped, a folder's deletion among them perhaps: no watch can be trusted.
    if (overflowed || wayChanged) {
        forgetAllWatches();
        changed = true;
    }
    return changed;
}

void FileSettingsStore::forgetAllWatches() {
    for (const auto& [folder, watch] : watched_) ::inotify_rm_watch(inotify_, watch);
    watched_.clear();
    watchedNames_.clear();
    watchComplete_ = false;
    watchLapsed_ = true;
}

bool FileSettingsStore::forgetWatch(int watch) {
    bool found = false;
    for (auto entry = watched_.begin(); entry != watched_.end();) {
        if (entry->second == watch) {
            entry = watched_.erase(entry);
            found = true;
        } else {
            ++entry;
        }
    }
    if (!found) return false;
    ::inotify_rm_watch(inotify_, watch);
    watchedNames_.erase(watch);
    watchComplete_ = false;
    watchLapsed_ = true;
    return true;
}

// Watches the folder of the file (or of the link to it) and of its target for their names, and every
// folder above them for the name of the folder below it. Only the two folders must be watched for
// the watch to be complete: a folder above that cannot be watched leaves its renaming unseen.
void FileSettingsStore::watchFolders(const fs::path& target) {
    watchComplete_ = false;
    if (inotify_ < 0) return;
    for (auto& [watch, names] : watchedNames_) {
        names.file.clear();
        names.way.clear();
    }
    bool complete = true;
    for (const fs::path& file : {file_, target}) {
        complete = watch(file.parent_path(), file.filename().string(), false) && complete;
        for (fs::path below = file.parent_path(); below.has_relative_path(); below = below.parent_path())
            watch(below.parent_path(), below.filename().string(), true);
    }
    watchComplete_ = complete;
}

bool FileSettingsStore::watch(const fs::path& folder, const std::string& name, bool onTheWay) {
    const std::string path = folder.empty() ? std::string(".") : folder.string();
    const uint32_t mask = onTheWay ? kWayMask : kWatchMask;
    auto found = watched_.find(path);
    if (found == watched_.end() || (watchedNames_[found->second].mask & mask) != mask) {
        // Added to what the folder's watch already looks for: one folder may be both.
        const int watch = ::inotify_add_watch(inotify_, path.c_str(), mask | IN_MASK_ADD);
        if (watch < 0) return false;
        found = watched_.insert_or_assign(path, watch).first;
    }
    WatchedNames& names = watchedNames_[found->second];
    names.mask |= mask;
    (onTheWay ? names.way : names.file).insert(name);
    return true;
}

void FileSettingsStore::adopt(Snapshot snapshot) {
    seen_ = snapshot.identity;
    blocked_ = snapshot.blocked;
    unsettled_ = snapshot.unsettled;
    if (snapshot.unread) {
        // Unread for good (a file cut short that stayed so), or never read while it kept changing:
        // said, and the values stay.
        if (snapshot.blocked || (snapshot.fault && snapshot.fault->changing)) readFault_ = std::move(snapshot.fault);
        return;
    }
    everRead_ = true;
    readFault_ = std::move(snapshot.fault);
    disk_ = std::move(snapshot.values);
    unknown_ = std::move(snapshot.unknown);
    diskBytes_ = std::move(snapshot.bytes);
    diskMembers_ = std::move(snapshot.members);
    values_ = disk_;
    applyChanges(values_, pending_);
}

FileSettingsStore::Snapshot FileSettingsStore::readOnce(const fs::path& target) {
    Snapshot snapshot;
    // Non-blocking, so that a FIFO put in the file's place cannot hang the open.
    const Descriptor fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // What cannot be opened or is no file is told at once: no editor is half way through it.
    const auto refused = [&](std::string why) {
        logLine(why, target);
        snapshot.blocked = true;
        snapshot.fault = SettingsFileFormat::Fault{std::move(why)};
        return snapshot;
    };
    if (fd.fd < 0) {
        if (errno != ENOENT) {
            const int error = errno;
            // So that the next reads see it unchanged (of a link that leads nowhere, its folder's).
            snapshot.identity = identityAt(target);
            return refused(withCause("cannot read it", error));
        } else {
            // Not the file's own, even if one was made since: this look found none.
            snapshot.identity = goneIdentity(target);
        }
        return snapshot;
    }
    struct stat info {};
    if (::fstat(fd.fd, &info) != 0) return refused(withCause("cannot read it", errno));
    snapshot.identity = identityOf(info);
    FileContents contents = contentsOf(fd.fd, info);
    if (contents.refusal) return refused(std::move(*contents.refusal));
    SettingsFileFormat::Decoded decoded = SettingsFileFormat::decode(contents.bytes);
    std::string& bytes = contents.bytes;
    if (!decoded.readable) {
        snapshot.unread = true;
        snapshot.fault = std::move(decoded.fault);
        return snapshot;
    }
    snapshot.values = std::move(decoded.values);
    snapshot.unknown = std::move(decoded.unknown);
    snapshot.members = std::move(decoded.members);
    snapshot.bytes = std::move(bytes);
    return snapshot;
}

FileSettingsStore::FileContents FileSettingsStore::contentsOf(int fd, const struct stat& info) {
    FileContents contents;
    if (S_ISDIR(info.st_mode)) {
        contents.refusal = "it is a folder, not a settings file";
        return contents;
    }
    if (!S_ISREG(info.st_mode)) {
        contents.refusal = "it is no regular file (a pipe or a device), so it is neither read nor replaced";
        return contents;
    }
    // Up to the end, not to the size the file gives: some (those of /proc) give none. One byte past
    // the limit tells a file too large.
    std::string& bytes = contents.bytes;
    bytes.resize(static_cast<size_t>(std::min<off_t>(info.st_size, kMaxFileBytes)) + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > static_cast<size_t>(kMaxFileBytes)) break;
            bytes.resize(std::min<size_t>(bytes.size() * 2, static_cast<size_t>(kMaxFileBytes) + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            contents.refusal = withCause("cannot read it", errno);
            return contents;
        }
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    if (filled > static_cast<size_t>(kMaxFileBytes))
        contents.refusal = "it is larger than " + std::to_string(kMaxFileBytes) +
                           " bytes, the most the settings store reads";
    return contents;
}

FileSettingsStore::FileContents FileSettingsStore::contentsOf(const fs::path& file) {
    FileContents contents;
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (fd.fd < 0 || ::fstat(fd.fd, &info) != 0) {
        contents.absent = errno == ENOENT;
        if (!contents.absent) contents.refusal = withCause("cannot read it", errno);
        return contents;
    }
    return contentsOf(fd.fd, info);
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
    // With nothing read before, there are no values to keep meanwhile: defaults would pass for the
    // user's settings. That read waits for the file to settle, longer, and then says so.
    const bool nothingRead = !everRead_ && !firstReadGaveUp_ && !holdingLock;
    // A file found changing by a settle is not waited for again while it keeps changing, whatever a
    // look reads in between: a read keeps the values read before at once. Once it has looked the
    // same for a pause, a read settles it again. A save still waits.
    if (changing_ && !holdingLock && !nothingRead && now() - lastChange_ < kSettlePause) {
        snapshot.unread = true;
        snapshot.unsettled = true;
        return snapshot;
    }
    // An editor may be between truncating or renaming the file and writing it again. Meanwhile the
    // values read before stay; a file that, after a pause, is still the same and unreadable is the
    // user's to mend, and one still gone reads as empty. Reading takes no lock: it changes nothing.
    for (int look = 0; look < (nothingRead ? kMaxFirstReadLooks : kMaxSettleLooks); ++look) {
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
            if (again.fault && again.fault->cut) {
                // Cut short is how an editor's save looks between its truncation and its write,
                // however long the editor stalls: the values read before stay, `readFault` tells
                // the cut, and no save replaces the file while it stays so.
                logLine(
                    "ends before its settings do; the values read before are kept: " + placed(*again.fault),
                    target);
                again.blocked = true;
                return again;
            }
            // The same and unreadable over a pause: no edit is under way. The file stays as it is,
            // every key reads as absent, and no save replaces it while it stays so.
            if (again.fault)
                logLine("cannot be read as settings, left as it is: " + placed(*again.fault), target);
            again.unread = false;
            again.blocked = true;
            return again;
        }
        snapshot = std::move(again);
    }
    changing_ = true;
    if (nothingRead) {
        logLine("another program is still changing the settings file; nothing was read from it", target);
        firstReadGaveUp_ = true;
        snapshot.fault = changingFault();
    } else {
        logLine("the settings file is unreadable and still changing; the values read before are kept", target);
    }
    lastChange_ = now();
    snapshot.unread = true;
    snapshot.unsettled = true;
    return snapshot;
}

// Temporary files that a crashed save left behind: named with the store's mark, regular files of
// the settings file's owner (or of this user), written before the lock was taken. Called under the
// lock, when no save of another process is under way.
namespace {
void removeStaleTemporaries(const fs::path& target, const Ownership& owner, timespec lockTaken) {
    const std::string prefix = "." + target.filename().string() + std::string(kTemporaryMark);
    std::error_code failure;
    for (const fs::directory_entry& entry : fs::directory_iterator(target.parent_path(), failure)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + kTemporarySuffixLength || name.rfind(prefix, 0) != 0) continue;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
            info.st_size > FileSettingsStore::kMaxFileBytes || (info.st_uid != owner.user && info.st_uid != ::geteuid()))
            continue;
        const bool before = info.st_mtim.tv_sec < lockTaken.tv_sec ||
                            (info.st_mtim.tv_sec == lockTaken.tv_sec && info.st_mtim.tv_nsec <= lockTaken.tv_nsec);
        if (before) ::unlink(entry.path().c_str());
    }
}
}  // namespace

// Whether the file at `target` is still the one the save read last: its identity, and its bytes, as
// a change within one tick of the file times moves neither time.
bool FileSettingsStore::stillAsRead(const fs::path& target) const {
    const Identity now = identityAt(target);
    if (!seen_.exists || !now.exists) return seen_.exists == now.exists;
    if (!(now == seen_)) return false;
    const Descriptor fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.fd < 0) return false;
    std::string bytes(diskBytes_.size() + 1, '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd.fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
    }
    return std::string_view(bytes.data(), filled) == diskBytes_;
}

FileSettingsStore::SaveOutcome FileSettingsStore::saveFailed(std::string why) {
    logLine("not saved: " + why, file_);
    saveFault_ = std::move(why);
    return SaveOutcome::failed;
}

namespace {
// A save's new file, written and synced under a temporary name beside the file; or why it is not.
struct Temporary {
    std::string path;
    bool created = false;
    int error = 0;
};

// Gives the new file open at `fd` the old one's access list; where it cannot hold one, a mode that
// widens no right. False when neither could be done.
bool keepAccessList(int fd, const Ownership& owner, const fs::path& target) {
    if (owner.accessList.empty() ||
        ::fsetxattr(fd, kAccessListAttribute, owner.accessList.data(), owner.accessList.size(), 0) == 0)
        return true;
    logLine("cannot keep the settings file's access list; its group keeps only its own rights", target, errno);
    return ::fchmod(fd, withoutAccessList(owner.mode, owner.accessList)) == 0;
}

Temporary writeTemporary(const fs::path& target, const Ownership& owner, const std::string& text) {
    Temporary temporary{(target.parent_path() / ("." + target.filename().string() + std::string(kTemporaryMark) +
                                                 std::string(kTemporarySuffixLength, 'X')))
                            .string()};
    const int fd = ::mkostemp(temporary.path.data(), O_CLOEXEC);
    if (fd < 0) {
        temporary.error = errno;
        return temporary;
    }
    temporary.created = true;
    const Descriptor file(fd);
    giveTo(fd, owner);
    if (::fchmod(fd, owner.mode) != 0 || !keepAccessList(fd, owner, target) || !writeAll(fd, text) ||
        ::fsync(fd) != 0) {
        temporary.error = errno;
        ::unlink(temporary.path.c_str());
    }
    return temporary;
}
}  // namespace

// The pause before a save's attempt after the first: another program's save got in the way and is
// given a moment.
void FileSettingsStore::pauseBeforeAttempt(int attempt) {
    if (settlePause_) {
        settlePause_();
    } else {
        std::this_thread::sleep_for(std::min(kSaveRetryPause * (1 << (attempt - 2)), kSettlePause));
    }
}

// Reads the file again under the lock: another process's keys are kept, only ours change. A file
// still being written by another program is not replaced: its writer would lose the edit. Nor is one
// that cannot be read: it is the user's, to mend. Why not, when it is not to be replaced.
std::optional<std::string> FileSettingsStore::readUnderLock(const fs::path& target) {
    adopt(readFile(target, true));
    if (blocked_) {
        if (!readFault_) return target.string() + " cannot be read as settings, so it is not replaced";
        fileFaultAtSave_ = readFault_;
        return unreplaced(target, *readFault_);
    }
    if (unsettled_) {
        fileFaultAtSave_ = changingFault();
        return target.string() + " is still being changed by another program";
    }
    return std::nullopt;
}

FileSettingsStore::Draft FileSettingsStore::draft() const {
    Draft draft;
    // A value the file already holds is left as it is spelled ("0.50", "\u00eb").
    for (const auto& [key, change] : pending_) {
        const auto stored = disk_.find(key);
        if (change && stored != disk_.end() &&
            SettingsFileFormat::encodeValue(stored->second) == SettingsFileFormat::encodeValue(*change))
            continue;
        if (!change && stored == disk_.end() && unknown_.find(key) == unknown_.end()) continue;
        draft.changes.insert_or_assign(key, change);
    }
    draft.values = disk_;
    applyChanges(draft.values, draft.changes);
    draft.unknown = unknown_;
    for (const auto& [key, change] : draft.changes) {
        if (const auto found = draft.unknown.find(key); found != draft.unknown.end()) draft.unknown.erase(found);
    }
    draft.text = SettingsFileFormat::edit(diskBytes_, diskMembers_, draft.changes);
    if (!draft.text || draft.text->size() > static_cast<size_t>(kMaxFileBytes))
        draft.text = fileText(draft.values, draft.unknown);
    return draft;
}

// Puts the written `temporary` in place unless the file changed since the save read it. An editor
// takes no lock: a save of its since the read would be lost. A temporary not put in place is
// removed, unless it holds a file that is not this save's.
FileSettingsStore::Placed FileSettingsStore::commit(const std::string& temporary, const fs::path& target,
                                                    const std::string& text) {
    if (!stillAsRead(target)) {
        ::unlink(temporary.c_str());
        return Placed::changedMeanwhile;
    }
    if (beforeSwap_) beforeSwap_();
    const Placed placed = putInPlace(temporary, target, text);
    if (placed == Placed::failed || placed == Placed::changedMeanwhile) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
    }
    return placed;
}

FileSettingsStore::SaveOutcome FileSettingsStore::save() {
    if (file_.empty()) {
        // Said once, when the store was made.
        saveFault_ = "there is no home folder to hold the settings file";
        return SaveOutcome::failed;
    }
    fileFaultAtSave_.reset();
    if (!platform::createPrivateFolders(file_.parent_path()))
        return saveFailed(folderFault(file_.parent_path()));
    // Locked beside the file itself: a save through a link and one through its target take one lock.
    const fs::path target = resolvedTarget(file_);
    if (!platform::createPrivateFolders(target.parent_path()))
        return saveFailed(folderFault(target.parent_path()));
    const FileLock lock(target, ownershipFor(target));
    if (!lock.held())
        return saveFailed(withCause("cannot lock " + target.string() + ".lock", lock.error()));
    watchFolders(target);
    // A file found unreadable and unchanged since is not waited for again.
    if (blocked_ && readFault_ && identityAt(target) == seen_) {
        fileFaultAtSave_ = readFault_;
        return saveFailed(unreplaced(target, *readFault_));
    }
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1) pauseBeforeAttempt(attempt);
        if (std::optional<std::string> refused = readUnderLock(target)) return saveFailed(std::move(*refused));
        const Ownership owner = ownershipFor(target);
        if (attempt == 1) removeStaleTemporaries(target, owner, lock.taken());
        Draft next = draft();
        if (next.changes.empty() && seen_.exists) break;
        if (!next.text) {
            saveFailed("the file would grow past " + std::to_string(kMaxFileBytes) +
                       " bytes, the most a read accepts");
            return SaveOutcome::tooLarge;
        }
        const Temporary temporary = writeTemporary(target, owner, *next.text);
        if (temporary.error != 0)
            return saveFailed(withCause(temporary.created
                                            ? "cannot write " + temporary.path
                                            : "cannot create a temporary file in " + target.parent_path().string(),
                                        temporary.error));
        if (beforeRename_ && !beforeRename_(temporary.path))
            return saveFailed("the save was stopped before the rename");
        const Placed placed = commit(temporary.path, target, *next.text);
        if (placed == Placed::changedMeanwhile) {
            if (attempt < kMaxSaveAttempts) continue;
            fileFaultAtSave_ = changingFault();
            return saveFailed(target.string() + " kept being changed by another program during the save");
        }
        if (placed == Placed::notPutBack) {
            // Kept where it is: it is the user's file, not this save's.
            return saveFailed(withCause("another program saved " + target.string() +
                                            " during this save, and its file cannot be put back from " +
                                            temporary.path,
                                        errno));
        }
        if (placed == Placed::failed) return saveFailed(withCause("cannot replace " + target.string(), errno));
        if (!syncFolder(target.parent_path()))
            logLine("cannot sync the settings folder", target.parent_path(), errno);
        seen_ = identityAt(target);
        disk_ = std::move(next.values);
        unknown_ = std::move(next.unknown);
        // The next save reads the file again under the lock: its members are not needed before.
        diskBytes_ = std::move(*next.text);
        diskMembers_.clear();
        break;
    }
    pending_.clear();
    values_ = disk_;
    saveFault_.reset();
    processSaves.fetch_add(1, std::memory_order_release);
    seenSaves_ = processSaves.load(std::memory_order_acquire);
    return SaveOutcome::saved;
}

// Puts the written `temporary` (holding `text`) in `target`'s place, unless the file there changed
// since the save read it: the two are swapped, and the one swapped out is compared with what was
// read, so an editor's save that lands right before the swap is put back, never lost. Without a swap
// (a file system that has none), a plain rename.
FileSettingsStore::Placed FileSettingsStore::putInPlace(const std::string& temporary, const fs::path& target,
                                                        const std::string& text) {
    if (!seen_.exists) {
        // None was there: none may have come meanwhile.
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return Placed::placed;
        if (errno == EEXIST) return Placed::changedMeanwhile;
        if (errno != EINVAL && errno != ENOSYS) return Placed::failed;
        return renamedWithoutCheck(temporary, target);
    }
    struct stat ours {};
    if (::stat(temporary.c_str(), &ours) != 0) return Placed::failed;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) return Placed::changedMeanwhile;
        if (errno != EINVAL && errno != ENOSYS) return Placed::failed;
        return renamedWithoutCheck(temporary, target);
    }
    // `temporary` now names the file that was in place.
    if (holds(temporary, seen_, diskBytes_)) {
        ::unlink(temporary.c_str());
        return Placed::placed;
    }
    // Another program saved in between: its file goes back in place, this save's is dropped, and the
    // save reads the file again.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0 &&
        ::rename(temporary.c_str(), target.c_str()) != 0) {
        return Placed::notPutBack;
    }
    // What came out should be this save's file, untouched. Else the program saved once more while its
    // file went back: that save is the later one, and goes in place over the earlier.
    if (!holds(temporary, identityOf(ours), text) && ::rename(temporary.c_str(), target.c_str()) != 0)
        return Placed::notPutBack;
    return Placed::changedMeanwhile;
}

// Whether `path` is the file `identity` names (its device and inode) and holds `bytes`.
bool FileSettingsStore::holds(const std::string& path, const Identity& identity, const std::string& bytes) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_dev == identity.device && info.st_ino == identity.inode &&
           contentsOf(path).bytes == bytes;
}

// A plain rename, for a file system that has no exchanging or non-replacing one: an editor's save
// that lands right before it is lost unseen. Said once in the log.
FileSettingsStore::Placed FileSettingsStore::renamedWithoutCheck(const std::string& temporary,
                                                                const fs::path& target) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        logLine("the file system refuses an exchanging rename, so an editor's save that lands right before a "
                "save is replaced unseen",
                target.parent_path());
    return ::rename(temporary.c_str(), target.c_str()) == 0 ? Placed::placed : Placed::failed;
}

}  // namespace jorvalen
