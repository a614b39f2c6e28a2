// The per-user settings store kept in one JSON file (format in SettingsFileFormat.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "settings/SettingsFileFormat.h"
#include "settings/SettingsStore.h"

namespace jorvalen {

/// Every write is a read-modify-write of the file under an flock on "<file>.lock" beside it (beside
/// a link's target), saved atomically (a temporary file in the same folder, fsynced, swapped with
/// the old one, the folder fsynced), so a crash never leaves a torn file and two processes never
/// undo each other's keys. An editor takes no lock: right before the swap the file is compared with
/// what the save read, and the file swapped out is compared again; when it changed, it goes back in
/// place, is read again after a pause, and the changes are applied to what the editor wrote. A
/// save edits the text it read: the keys changed and no other, the rest byte for byte; a value the
/// file already holds is left as it is spelled. The new file keeps the old one's owner, group,
/// permissions and access list (where it cannot hold the list, its group keeps only its own rights);
/// root saving a user's file leaves it theirs, and the lock file and the folders it makes too. The
/// lock file has the file's read and write rights and its owner's always. Without an exchanging
/// rename (some file systems), a save is a plain rename, said once in the system log. A temporary
/// file carries a mark of the store's own in its name; a save sweeps only such files of the
/// file's owner written before it took the lock (left by a crashed save). A
/// read sees a save of this process at once and another process's change within a millisecond: the
/// folders are watched (again after a folder, or a folder above it, is deleted or moved and made
/// anew), and the file is read again when its identity changed; after the watch's queue overflowed,
/// every folder is watched anew. A file that cannot be read as settings may be half written by an
/// editor, and a file that is gone may be renamed to a backup by one: the store keeps the values it
/// read last, and looks again after a short pause; a file that stayed the same and unreadable is
/// the user's to mend: it stays in place untouched, every key reads as absent, `readFault` says why
/// and where, and no save replaces it (`saveFault` says so) until it reads again. A file cut short
/// (empty, or ending mid-value) is what an editor's save looks like between its truncation and its
/// write, however long the editor stalls: it never reads as absent keys; the values read before stay,
/// and once it stayed so over a pause, `readFault` says so (`cut`) and no save replaces it. With
/// nothing read before, a file that keeps changing is waited for up to `kMaxFirstReadLooks` pauses,
/// then `readFault` says so (`changing`): its defaults never pass for the user's settings. Only a file still
/// gone counts as gone (however busy its folders, when the watch saw nothing of it in between). A
/// reader waits for one settle at most while the file keeps changing, whatever it reads in between,
/// until the file has looked the same for a pause. An entry of unknown shape reads as absent and is
/// kept in the file. The file is written indented for a person when that fits `kMaxFileBytes`, the
/// most a read accepts, else compact; a change that would make even the compact file larger is
/// refused. A settings file that is a symbolic link keeps its link: the save replaces the link's
/// target. A relative file name is taken from the working folder when the store is made. Folders
/// are created user-only; the file is the user's only (0600) unless it already had other
/// permissions. Nothing throws; a failed save is logged, told by `saveFault`, and retried at the
/// next write or flush, the value staying readable in this process meanwhile. Without a path (no
/// home folder) the values live in memory.
class FileSettingsStore final : public SettingsStore {
  public:
    /// How often, at most, a read asks whether another process changed the file.
    static constexpr std::chrono::nanoseconds kChangeCheckInterval = std::chrono::milliseconds(1);
    /// The largest file a read accepts, and so the largest a save writes.
    static constexpr off_t kMaxFileBytes = 4 << 20;
    /// How long an unreadable file must stay unchanged before it counts as unreadable (and a file
    /// gone, before it counts as gone).
    static constexpr std::chrono::milliseconds kSettlePause{50};
    /// How often a settle looks at a file that keeps changing before it gives up for now, keeping
    /// the values read before.
    static constexpr int kMaxSettleLooks = 5;
    /// How often a save that finds the file changed by another program right before its rename
    /// reads it again and applies its changes to what it found.
    static constexpr int kMaxSaveAttempts = 8;
    /// The pause before such a save's second attempt; it doubles at each further one, up to
    /// `kSettlePause`.
    static constexpr std::chrono::milliseconds kSaveRetryPause{5};
    /// How often the first read of a store, with nothing read before, looks at a file that keeps
    /// changing (a pause apart) before it says that another program is still changing it.
    static constexpr int kMaxFirstReadLooks = 60;

    /// A store over `file`, read now. Writes nothing until the first write. Saves of this process
    /// are seen at once; another process's change within `changeCheckInterval`. `settlePause`, for
    /// tests, as `setSettlePauseForTesting` sets it, already for the first read.
    explicit FileSettingsStore(std::filesystem::path file,
                               std::chrono::nanoseconds changeCheckInterval = kChangeCheckInterval,
                               std::function<void()> settlePause = nullptr);
    ~FileSettingsStore() override;
    FileSettingsStore(const FileSettingsStore&) = delete;
    FileSettingsStore& operator=(const FileSettingsStore&) = delete;

    /// The user's settings file: the user configuration folder + "/jorvalen/settings.json"; empty
    /// when the user has no home folder.
    static std::filesystem::path defaultPath();

    std::optional<SettingsValue> value(std::string_view key) override;
    /// Read is false while `readFault` names a fault.
    SettingsLookup lookup(std::string_view key) override;
    void set(std::string_view key, std::optional<SettingsValue> value) override;
    /// Saves changes that an earlier save could not write; nothing when all are saved.
    void flush() override;

    /// The file a save of `file` replaces: the end of its chain of symbolic links (which may not
    /// exist yet), or `file` itself when it is no link.
    static std::filesystem::path linkTarget(const std::filesystem::path& file);

    /// The file as given.
    const std::filesystem::path& path() const { return given_; }
    /// How many changes wait for a save that succeeds.
    size_t pendingChanges() const;
    /// Why the file in place could not be read as settings at the last look (a JSON fault with its
    /// line and column, no permission to read it, a folder in its place ...); none when it was read,
    /// or is absent.
    std::optional<SettingsFileFormat::Fault> readFault();
    /// A settings file's bytes as a read takes them, or why there are none.
    struct FileContents {
        /// No file there.
        bool absent = false;
        std::string bytes;
        /// Why it is not read, for a person: a folder, a pipe or a device (never waited for), no
        /// permission, larger than `kMaxFileBytes`.
        std::optional<std::string> refusal;
    };
    /// The bytes of `file` as the store reads them, for a reader that is no store.
    static FileContents contentsOf(const std::filesystem::path& file);

    /// Why the last save failed or a change was refused, for a person ("cannot create a temporary
    /// file in /home/a/.config/jorvalen: Permission denied"); none after a save that succeeded.
    std::optional<std::string> saveFault() const;

    /// Why the last save left the file in place for what it found there: cut short, unreadable,
    /// or still changing (`changing`) while another program writes it; none after any other
    /// outcome. Unlike `readFault`, it takes no new look.
    std::optional<SettingsFileFormat::Fault> fileFaultAtSave() const;

    /// Called after the temporary file is written and synced and before the rename; returning false
    /// abandons the save there, as a crash would. For tests.
    void setBeforeRenameForTesting(std::function<bool(const std::filesystem::path& temporary)> hook);
    /// Called after the last check that the file is as the save read it, right before the new file
    /// is put in its place. For tests.
    void setBeforeSwapForTesting(std::function<void()> hook);
    /// Runs in place of the pause before an unreadable file is looked at again, and before a save
    /// that found the file changed by another program tries again. For tests.
    void setSettlePauseForTesting(std::function<void()> pause);
    /// Replaces the steady clock the store reads its intervals on. For tests.
    void setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock);

  private:
    // What tells one version of the file from another. Of a file that is not there, its folder's:
    // a file made and gone again between two looks is then told from one that stayed gone.
    struct Identity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity& other) const;
    };
    struct Snapshot {
        Identity identity;
        SettingsFileFormat::Values values;
        SettingsFileFormat::Unknown unknown;
        // Something that is not a readable settings file stays in the file's place (the user's to
        // mend, or no regular file): a save must not replace it.
        bool blocked = false;
        // No settings could be read (unreadable content, or the file gone mid-edit): the values read
        // before stay.
        bool unread = false;
        // It may still be being written: look again at the next read.
        bool unsettled = false;
        // Why it is no settings file, when it is not.
        std::optional<SettingsFileFormat::Fault> fault;
        // The text read and its members, which a save edits in place.
        std::string bytes;
        std::vector<platform::JsonMember> members;
    };
    enum class SaveOutcome { saved, failed, tooLarge };
    // What a save writes: the changes the file does not hold yet, the values and unknown entries
    // after them, and the file's new text (none when even the compact text is too large).
    struct Draft {
        SettingsFileFormat::Changes changes;
        SettingsFileFormat::Values values;
        SettingsFileFormat::Unknown unknown;
        std::optional<std::string> text;
    };
    // How a save's new file went in place: it did; the file there had changed since it was read (and
    // is back in place); it could not; that file could not be put back (it stays at the temporary's name).
    enum class Placed { placed, changedMeanwhile, failed, notPutBack };
    // What a watch looks for: the names in its folder that are the file or the link to it, and the
    // names that are a folder on the way to either.
    struct WatchedNames {
        std::set<std::string> file;
        std::set<std::string> way;
        // The events asked for.
        uint32_t mask = 0;
    };

    static Identity identityOf(const struct stat& info);
    static Identity identityAt(const std::filesystem::path& target);
    static Identity goneIdentity(const std::filesystem::path& target);
    std::chrono::steady_clock::time_point now() const;
    std::optional<bool> nameTouchedSinceLastLook(const std::filesystem::path& target);
    static bool changedBetween(const Identity& before, const Identity& after,
                               std::optional<bool> nameTouched);
    void refreshIfChanged();
    bool drainWatchEvents();
    bool forgetWatch(int watch);
    void forgetAllWatches();
    void watchFolders(const std::filesystem::path& target);
    void adopt(Snapshot snapshot);
    static Snapshot readOnce(const std::filesystem::path& target);
    static FileContents contentsOf(int fd, const struct stat& info);
    static bool midEdit(const Snapshot& look, bool fileWasThere);
    Snapshot readFile(const std::filesystem::path& target, bool holdingLock);
    bool exceedsLimit(std::string_view key, const SettingsValue& value) const;
    SaveOutcome save();
    void pauseBeforeAttempt(int attempt);
    std::optional<std::string> readUnderLock(const std::filesystem::path& target);
    Draft draft() const;
    Placed commit(const std::string& temporary, const std::filesystem::path& target, const std::string& text);
    bool stillAsRead(const std::filesystem::path& target) const;
    Placed putInPlace(const std::string& temporary, const std::filesystem::path& target, const std::string& text);
    static bool holds(const std::string& path, const Identity& identity, const std::string& bytes);
    static Placed renamedWithoutCheck(const std::string& temporary, const std::filesystem::path& target);
    SaveOutcome saveFailed(std::string why);
    bool watch(const std::filesystem::path& folder, const std::string& name, bool onTheWay);

    const std::filesystem::path given_;
    const std::filesystem::path file_;
    const std::chrono::nanoseconds changeCheckInterval_;
    mutable std::mutex mutex_;
    int inotify_ = -1;
    std::map<std::string, int> watched_;
    std::map<int, WatchedNames> watchedNames_;
    bool watchComplete_ = false;
    // Since the last look: an event named the file, and a watch was lost (events may be missing).
    bool nameTouched_ = false;
    bool watchLapsed_ = false;
    std::uint64_t seenSaves_ = 0;
    std::chrono::steady_clock::time_point nextWatchCheck_{};
    Identity seen_;
    bool unsettled_ = false;
    // A settle found the file changing: until it has looked the same for a pause, reads do not
    // wait for it again. When a read last saw it change.
    bool changing_ = false;
    std::chrono::steady_clock::time_point lastChange_{};
    bool blocked_ = false;
    // The file was read (or found absent, or unreadable for good) at least once; the first read
    // gave up on a file that kept changing.
    bool everRead_ = false;
    bool firstReadGaveUp_ = false;
    SettingsFileFormat::Values disk_;
    SettingsFileFormat::Unknown unknown_;
    // The file's text as last read or saved, and its members.
    std::string diskBytes_;
    std::vector<platform::JsonMember> diskMembers_;
    SettingsFileFormat::Changes pending_;
    SettingsFileFormat::Values values_;
    std::function<bool(const std::filesystem::path&)> beforeRename_;
    std::function<void()> settlePause_;
    std::function<void()> beforeSwap_;
    std::optional<SettingsFileFormat::Fault> readFault_;
    std::optional<std::string> saveFault_;
    std::optional<SettingsFileFormat::Fault> fileFaultAtSave_;
    std::function<std::chrono::steady_clock::time_point()> clock_;
};

}  // namespace jorvalen
