#include "SafeFile.h"
#include "Failure.h"
#include "Interrupts.h"
#include "Parallel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr std::size_t NameBytesKept = 100;
constexpr std::size_t SuffixLength = 12;
constexpr int MaxLinksFollowed = 40; // as the system's own limit (ELOOP)

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A link in a folder anyone may write to and only owners delete from (/tmp) is followed only
// when it is ours or the folder owner's: another user's could send the document over any file
// we may write. The system's own rule for such links (fs.protected_symlinks), kept here as the
// links are followed here, whatever the system's setting.
void CheckFollowable(const std::string& path, const std::string& link, const struct stat& st)
{
    const std::string folder = FolderOf(link);
    struct stat shared;
    if (stat(folder.empty() ? "." : folder.c_str(), &shared) != 0)
        RaiseCannotCreate(path, errno);
    if ((shared.st_mode & S_ISVTX) && (shared.st_mode & S_IWOTH) && st.st_uid != geteuid()
        && st.st_uid != shared.st_uid)
        RaiseCannotCreate(path, EACCES);
}

// Where the document goes: the path, or the end of the chain of symbolic links at it, each
// relative target taken from its link's folder. Fills `st` and returns true when that exists.
bool FindTarget(const std::string& path, std::string& target, struct stat& st)
{
    target = path;
    for (int links = 0;; ++links) {
        if (lstat(target.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return false;
            RaiseCannotCreate(path, errno);
        }
        if (!S_ISLNK(st.st_mode))
            return true;
        if (links == MaxLinksFollowed)
            RaiseCannotCreate(path, ELOOP);
        CheckFollowable(path, target, st);
        char text[PATH_MAX];
        const ssize_t size = readlink(target.c_str(), text, sizeof text);
        if (size <= 0 || size == ssize_t(sizeof text))
            RaiseCannotCreate(path, size < 0 ? errno : size == 0 ? ENOENT : ENAMETOOLONG);
        const std::string linked(text, std::size_t(size));
        target = linked.front() == '/' ? linked : FolderOf(target) + linked;
    }
}

// At most `limit` bytes of `name`, never ending inside a UTF-8 character.
std::string Utf8Prefix(const std::string& name, std::size_t limit)
{
    if (name.size() <= limit)
        return name;
    std::size_t size = limit;
    // The first byte left out continues a character (10xxxxxx): leave out all of that character.
    while (size > 0 && limit - size < 3 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80)
        --size;
    return name.substr(0, size);
}

std::uint64_t FreshSeed()
{
    std::random_device seed;
    return (std::uint64_t(seed()) << 32) ^ seed();
}

// What sets our temporaries apart from other hidden ".tmp" files: the search for stale ones
// removes what bears it. Random letters and digits alone would match a user's own file, such
// as ".report.202612211530.tmp", stamped with the time.
constexpr char TempMark[] = ".quorvia-";

// Hidden, beside the target, named after it so a leftover can be recognised:
// ".NAME.quorvia-XXXXXXXXXXXX.tmp".
std::string TempName(const std::string& target)
{
    // One generator per thread, seeded once: many threads create temporaries at once.
    thread_local std::mt19937_64 random(FreshSeed());
    const std::string folder = FolderOf(target);
    static const char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (std::uint64_t bits = random(); suffix.size() < SuffixLength; bits /= 36)
        suffix += Digits[bits % 36];
    return folder + "." + Utf8Prefix(target.substr(folder.size()), NameBytesKept) + TempMark + suffix + ".tmp";
}

bool IsTempName(const std::string& name)
{
    const std::size_t markSize = sizeof TempMark - 1;
    const std::size_t tail = markSize + SuffixLength + 4; // ".quorvia-XXXXXXXXXXXX.tmp"
    if (name.size() < 2 + tail || name[0] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0)
        return false;
    const std::size_t mark = name.size() - tail;
    return name.compare(mark, markSize, TempMark) == 0
        && std::all_of(name.begin() + long(mark + markSize), name.end() - 4,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// What the last search for stale temporaries saw of a folder: when it ran, and a hash of each
// name in it then, sorted (none kept for a huge folder). A name whose hash is missing did not
// exist at that time, so a writer need not look it up: on tmpfs, where the system keeps no
// record of missing names, each such look-up takes the folder's lock, and many threads looking
// up while others create and rename in that folder wait far longer than the work itself.
struct FolderSeen {
    std::chrono::steady_clock::time_point searched;
    std::vector<std::size_t> names;
    FilePlace place; // the folder itself, once a search has opened it
    bool inMemory = false; // on tmpfs or ramfs, where there is no disk to start writing to
};

constexpr std::size_t MaxNamesKept = 1 << 20;

std::mutex FoldersMutex;
std::unordered_map<std::string, FolderSeen> Folders;

std::size_t NameHash(const char* name)
{
    return std::hash<std::string_view>()(name);
}

// At most one search a second per folder: a run writing thousands of documents into one
// folder then reads it a few times, not once per document.
bool SearchForStaleDue(const std::string& folder)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(FoldersMutex);
    const auto [at, first] = Folders.try_emplace(folder, FolderSeen{now, {}, {}});
    if (!first && now - at->second.searched < std::chrono::seconds(1))
        return false;
    at->second.searched = now;
    return true;
}

// Whether `name` was not in `folder` when it was searched within the last seconds; false when
// unknown. An older search is not used: what it missed is only caught at the rename, later than
// the checks a writer makes at the start.
bool SeenMissing(const std::string& folder, const std::string& name)
{
    if (name.empty())
        return false;
    const std::size_t hash = NameHash(name.c_str());
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(FoldersMutex);
    const auto at = Folders.find(folder);
    if (at == Folders.end() || at->second.names.empty() || now - at->second.searched > std::chrono::seconds(2))
        return false;
    return !std::binary_search(at->second.names.begin(), at->second.names.end(), hash);
}

// Removes the temporaries of our naming in `folder` whose lock can be taken: their writer is
// gone (killed outright, or the power failed). Best effort; a live writer holds its lock.
// Keeps what it saw of the folder for SeenMissing.
void RemoveStaleTemporaries(const std::string& folder)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    const int dirFd = dirfd(dir);
    std::vector<std::size_t> names;
    while (const dirent* entry = readdir(dir)) {
        if (names.size() <= MaxNamesKept)
            names.push_back(NameHash(entry->d_name));
        if ((entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) || !IsTempName(entry->d_name))
            continue;
        const int fd = openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat locked, named;
        // Still the same file under that name once locked: its writer may have renamed it meanwhile.
        if (fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0
            && fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == locked.st_ino
            && named.st_dev == locked.st_dev)
            unlinkat(dirFd, entry->d_name, 0);
        close(fd);
    }
    struct stat st;
    const bool placed = fstat(dirFd, &st) == 0;
    struct statfs fs;
    const bool inMemory = fstatfs(dirFd, &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
    closedir(dir);
    if (names.size() > MaxNamesKept)
        names.clear();
    std::sort(names.begin(), names.end());
    std::lock_guard lock(FoldersMutex);
    FolderSeen& seen = Folders[folder];
    seen.names = std::move(names);
    seen.inMemory = inMemory;
    if (placed)
        seen.place = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), {}};
}

// Where a document under the free name `target` goes: its folder and the name. The folder as
// the last search of it found it; looked up only where none has opened it yet (threads that
// start together, before the first search has ended).
FilePlace FreeNamePlace(const std::string& target)
{
    const std::string folder = FolderOf(target);
    const std::string name = target.substr(folder.size());
    {
        std::lock_guard lock(FoldersMutex);
        const FilePlace& seen = Folders[folder].place;
        if (seen.Device != 0 || seen.File != 0)
            return {seen.Device, seen.File, name};
    }
    struct stat st;
    if (stat(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return {0, 0, target};
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), name};
}

// Whether the last search of `folder` found it in memory; false when none has ended yet.
bool FolderInMemory(const std::string& folder)
{
    std::lock_guard lock(FoldersMutex);
    const auto at = Folders.find(folder);
    return at != Folders.end() && at->second.inMemory;
}

FilePlace PlaceOf(const struct stat& st)
{
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), {}};
}

// Fails where creating the file in place would: renaming would replace a read-only file silently.
// A file of ours that its owner may write needs no asking: for the owner, the permission bits
// are what the system goes by (an access list's owner entry is those bits). Anything else
// (another owner, the group's or others' bits, an access list, root's rights) the system decides.
void CheckReplaceable(const std::string& path, const std::string& target, const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        RaiseCannotCreate(path, EISDIR);
    if (!S_ISREG(st.st_mode))
        RaiseCannotCreate(path, NotRegularFile);
    static const uid_t us = geteuid();
    if (st.st_uid == us && (st.st_mode & S_IWUSR))
        return;
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        RaiseCannotCreate(path, errno);
}

// Best effort: the replacement keeps the owner, group and permission bits of the file it replaces
// (`st`); each is changed only where the new file (`created`) differs, as it mostly does not.
// Where a change of owner is not permitted the file stays ours, as a newly created one would be.
void KeepOwnerAndMode(int fd, const struct stat& st, const struct stat& created)
{
    if (created.st_uid != st.st_uid || created.st_gid != st.st_gid) {
        [[maybe_unused]] const bool owned =
            fchown(fd, st.st_uid, st.st_gid) == 0 || fchown(fd, uid_t(-1), st.st_gid) == 0;
    }
    if ((created.st_mode & 07777) != (st.st_mode & 0777))
        fchmod(fd, st.st_mode & 0777);
}

// 0 when the file's bytes are on disk, else the reason. A file system that cannot sync at all
// (EINVAL and the like) is no write error.
int FlushError(int fd)
{
    if (fsync(fd) == 0 || errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
        return 0;
    return errno;
}

// Whether syncfs on this file's file system is as good as fsync of each file on it: these
// flush the device's cache in their own sync too. Elsewhere (vfat, FUSE, network file systems)
// syncfs may succeed without that, or without reaching the server's disk.
bool SyncfsFlushesLikeFsync(int fd)
{
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return false;
    switch (fs.f_type) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
}

// Puts every file's bytes on disk; returns, per file, 0 or the reason it failed. One syncfs
// per file system (`devices`, one per file, as each file's creation found it) does it for all of
// them where it can; elsewhere, or where it fails, each file is flushed on its own, which also
// tells which of them failed.
std::vector<int> FlushFileSystems(const std::vector<int>& fds, const std::vector<std::uint64_t>& devices)
{
    std::vector<int> errors(fds.size(), 0);
    std::vector<std::size_t> singly;
    std::map<std::uint64_t, bool> synced; // per file system: whether its syncfs succeeded
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const auto [at, first] = synced.try_emplace(devices[i], false);
        if (first)
            at->second = SyncfsFlushesLikeFsync(fds[i]) && syncfs(fds[i]) == 0;
        if (!at->second)
            singly.push_back(i);
    }
    ForEachInParallel(singly.size(), 16, [&](std::size_t k) { errors[singly[k]] = FlushError(fds[singly[k]]); });
    return errors;
}

} // namespace

SafeFile::SafeFile(const std::string& path, const FileInput* source) : path_(path)
{
    static std::once_flag caught;
    std::call_once(caught, FailWritesPastFileSizeLimit);
    if (source != nullptr) {
        haveSource_ = true;
        source_ = source->Place();
    }
    struct stat st;
    const std::string folder = FolderOf(path);
    target_ = path;
    replacing_ = !SeenMissing(folder, path.substr(folder.size())) && FindTarget(path, target_, st);
    if (replacing_) {
        destination_ = PlaceOf(st);
        CheckNotSource(destination_);
        CheckReplaceable(path_, target_, st);
    }
    if (SearchForStaleDue(FolderOf(target_)))
        RemoveStaleTemporaries(FolderOf(target_));
    if (!replacing_)
        destination_ = FreeNamePlace(target_);

    // Where the folder is in memory, starting the writeback early has nothing to start.
    startWriteback_ = !FolderInMemory(FolderOf(target_));

    struct stat created {};
    for (int attempt = 0; fd_ < 0; ++attempt) {
        tempPath_ = TempName(target_);
        // Registered for removal before it exists, so no signal finds it created and unregistered.
        const CreatingRegistered creating;
        interruptTicket_ = RemoveOnInterrupt(tempPath_.c_str());
        // O_EXCL: never write through a name another process placed there. 0666 less the umask, as for any new file.
        const int fd = open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int error = errno;
        // The lock tells a search for stale temporaries that this one's writer is alive. One that
        // took the file for stale in the moment before has removed the name (a link count of 0):
        // then take another. The same look-up tells where the document is and its owner and mode.
        if (fd >= 0) {
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            if (fstat(fd, &created) == 0 && created.st_nlink > 0) {
                fd_ = fd;
                break;
            }
            close(fd);
        }
        ForgetOnInterrupt(interruptTicket_);
        interruptTicket_ = -1;
        if (fd < 0 && (error != EEXIST || attempt == 100))
            RaiseCannotCreate(path_, error);
    }
    document_ = PlaceOf(created);
    if (replacing_)
        KeepOwnerAndMode(fd_, st, created);
}

void SafeFile::Discard()
{
    if (fd_ < 0)
        return;
    unlink(tempPath_.c_str());
    ForgetOnInterrupt(interruptTicket_);
    close(fd_);
    fd_ = -1;
}

void SafeFile::Write(const void* data, std::size_t size)
{
    const std::uint64_t start = stored_;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd_, p, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            RaiseWriteError(path_, written < 0 ? errno : 0);
        p += written;
        size -= std::size_t(written);
        stored_ += std::uint64_t(written);
    }
    // Start putting these bytes on disk now, so the flush before the rename has little left
    // to wait for: in a batch on a disk, the device writes one document while the next is
    // encoded. Only a hint: a failure shows in fsync.
    if (startWriteback_)
        sync_file_range(fd_, off_t(start), off_t(stored_ - start), SYNC_FILE_RANGE_WRITE);
}

void SafeFile::Commit()
{
    // A full disk may only show here (delayed allocation).
    if (const int error = FlushError(fd_))
        RaiseWriteError(path_, error);
    RenameIntoPlace();
}

// Where nothing was at the path when writing began, nothing is replaced unchecked: whatever
// has appeared there since is checked as at the start (a link followed, a folder or a read-only
// file refused, the owner and mode kept) before the rename replaces it.
void SafeFile::RenameIntoPlace()
{
    int result = -1;
    if (!replacing_) {
        result = renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
        if (result != 0 && errno == EEXIST) {
            struct stat st;
            if (FindTarget(path_, target_, st)) {
                CheckNotSource(PlaceOf(st));
                CheckReplaceable(path_, target_, st);
                struct stat created;
                if (fstat(fd_, &created) == 0)
                    KeepOwnerAndMode(fd_, st, created);
            }
            replacing_ = true;
        } else if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system that cannot refuse to replace: as it was found at the start.
            replacing_ = true;
        }
    }
    if (replacing_ && rename(tempPath_.c_str(), target_.c_str()) == 0)
        result = 0;
    if (result != 0)
        RaiseCannotCreate(path_, errno);
    committed_ = true;
    ForgetOnInterrupt(interruptTicket_);
    // Closed only now, as the lock must last until the rename. The bytes are already on disk,
    // so closing cannot lose any.
    close(fd_);
    fd_ = -1;
}

std::vector<std::exception_ptr> FlushTogether(const std::vector<SafeFile*>& files)
{
    std::vector<int> fds;
    std::vector<std::uint64_t> devices;
    for (const SafeFile* file : files) {
        fds.push_back(file->fd_);
        devices.push_back(file->document_.Device);
    }
    const std::vector<int> errors = FlushFileSystems(fds, devices);
    std::vector<std::exception_ptr> failures(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (errors[i] == 0)
            continue;
        try {
            RaiseWriteError(files[i]->path_, errors[i]);
        } catch (...) {
            failures[i] = std::current_exception();
        }
        files[i]->Discard();
    }
    return failures;
}

bool SafeFile::InMemory() const
{
    return FolderInMemory(FolderOf(target_));
}

// The earlier document is held open across the rename that replaces it and closed after, so
// that freeing its blocks (which waits for the device where the file system discards them; on
// tmpfs, the freeing of its pages) happens outside the rename, which holds the folder's lock.
// With several threads doing this, one's freeing overlaps the others' renames.
void SafeFile::PutInPlace()
{
    const int earlier = replacing_ ? open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1;
    try {
        RenameIntoPlace();
    } catch (...) {
        Discard();
        if (earlier >= 0)
            close(earlier);
        throw;
    }
    if (earlier >= 0)
        close(earlier);
}
