// yalmo archive create|add|get|rm|list|check|compact ARCHIVE ...: hash archive files.
//
// Every command that changes an archive locks it, works on a copy beside it and renames the copy
// over the archive only when every step succeeded, so a failure leaves the archive as it was and
// two writers never lose each other's changes. Reading commands check the stored digests.

#include "Command.h"
#include "ToolFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/MessageDigest.h"
#include "Common/StringEncoding.h"
#include "Storage/HashArchive.h"

using namespace YalmoTool;
using namespace Yalmo;

namespace {

const char kUsage[] = "usage: yalmo archive create ARCHIVE [--capacity N] [--force] | add ARCHIVE FILE|FOLDER... | get "
                      "ARCHIVE NAME [OUT] | "
                      "rm ARCHIVE NAME... | list ARCHIVE | check ARCHIVE [--repair] | compact ARCHIVE";
constexpr _dword kDefaultCapacity = 4096;

String Wide(const std::string& text) {
    return StringEncoding::FromUtf8(text);
}
std::string Narrow(StringPtr text) {
    return StringEncoding::ToUtf8(text);
}

int Fail(const std::string& message) {
    PrintError("archive", message);
    return 1;
}

int BadUsage() {
    PrintError("archive", kUsage);
    return 2;
}

std::unique_ptr<HashArchive> NewArchive() {
    return std::make_unique<HashArchive>(std::make_shared<StorageContext>(), nullptr);
}

// Holds the archive file's exclusive lock (the flock every archive writer takes, the sync
// command's included) from before the copy is made until the copy has replaced the file, so two
// writers cannot both start from the same contents and lose one change.
class ArchiveLock {
public:
    ~ArchiveLock() {
        if (mFd >= 0) ::close(mFd);
    }
    // Waits a while for another writer to finish, then fails with "archive is in use".
    bool Acquire(const std::string& path, std::string& error) {
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        for (;;) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            struct stat held, named;
            if (fd < 0) {
                error = path + (errno == ENOENT ? ": no such archive" : ": " + std::string(std::strerror(errno)));
                return false;
            }
            if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
                ::close(fd);
                error = path + ": not a regular file";
                return false;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                // The writer we waited for may have renamed a new file over the one we opened.
                if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
                    mFd = fd;
                    mMode = held.st_mode & 07777;
                    char resolved[PATH_MAX];
                    mTarget = ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
                    return true;
                }
                ::close(fd);
                continue;
            }
            ::close(fd);
            if (std::chrono::steady_clock::now() >= deadline) {
                error = path + ": archive is in use";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    int Descriptor() const { return mFd; }
    unsigned Mode() const { return mMode; }
    // The file that is replaced (a symbolic link's target, so the link stays).
    const std::string& Target() const { return mTarget; }

private:
    static constexpr std::chrono::seconds kLockWait{10};
    int mFd = -1;
    unsigned mMode = 0644;
    std::string mTarget;
};

// A writable copy of an archive that replaces it on Commit and is removed otherwise. The
// archive stays locked for the whole edit.
class ArchiveEdit {
public:
    explicit ArchiveEdit(const std::string& path) : mPath(path) {}
    ~ArchiveEdit() {
        mArchive.reset();
        if (!mTemp.empty() && !mCommitted) ::unlink(mTemp.c_str());
        if (!mSourceTemp.empty()) ::unlink(mSourceTemp.c_str());
    }
    // Starts from a copy of the archive. fresh: from an empty archive of capacity records instead
    // (replace: an existing file may be replaced, otherwise it must not exist).
    bool Begin(bool fresh, _dword capacity, std::string& error, bool replace = false) {
        struct stat info;
        mCreating = fresh && ::lstat(mPath.c_str(), &info) != 0 && errno == ENOENT;
        if (fresh && !mCreating && !replace) return Error(error, mPath + ": already exists (--force replaces it)");
        if (!mCreating && !mLock.Acquire(mPath, error)) return false;
        const std::string target = mCreating ? mPath : mLock.Target();
        mTemp = target + ".XXXXXX";
        const int fd = ::mkostemp(mTemp.data(), O_CLOEXEC);
        if (fd < 0) {
            mTemp.clear();
            return Error(error, target + ": " + std::strerror(errno));
        }
        const bool copied = ::fchmod(fd, mCreating ? 0644 : mLock.Mode()) == 0 && (fresh || CopyLocked(fd));
        ::close(fd);
        if (!copied) return Error(error, "cannot copy " + mPath);
        mArchive = NewArchive();
        if (fresh) return mArchive->Create(Wide(mTemp), capacity) || Error(error, "cannot create " + mPath);
        if (!mArchive->Open(Wide(mTemp), true) || mArchive->IsReadOnly())
            return Error(error, mPath + ": not a hash archive");
        return true;
    }
    HashArchive& Archive() { return *mArchive; }
    // For compacting: hands the copy over as the source and starts an empty archive with as many
    // records, which Commit puts in place instead.
    std::unique_ptr<HashArchive> StartOver(std::string& error) {
        std::unique_ptr<HashArchive> source = std::move(mArchive);
        mSourceTemp = mTemp;
        mTemp = mLock.Target() + ".XXXXXX";
        const int fd = ::mkostemp(mTemp.data(), O_CLOEXEC);
        const bool made = fd >= 0 && ::fchmod(fd, mLock.Mode()) == 0;
        if (fd >= 0) ::close(fd);
        if (fd < 0) mTemp.clear();
        mArchive = NewArchive();
        if (!made || !mArchive->Create(Wide(mTemp), source->GetItemCount())) {
            error = "cannot create a copy of " + mPath;
            return nullptr;
        }
        return source;
    }
    bool Commit(std::string& error) {
        const bool dirty = mArchive->IsDirty();
        mArchive.reset(); // closes the copy cleanly
        if (dirty) return Error(error, "write failed; " + mPath + " left unchanged");
        // A new archive never replaces a file another command created meanwhile.
        const int renamed = mCreating ? ::renameat2(AT_FDCWD, mTemp.c_str(), AT_FDCWD, mPath.c_str(), RENAME_NOREPLACE)
                                      : ::rename(mTemp.c_str(), mLock.Target().c_str());
        if (renamed != 0) return Error(error, "cannot replace " + mPath + ": " + std::strerror(errno));
        mCommitted = true;
        return true;
    }

private:
    static bool Error(std::string& error, const std::string& text) {
        error = text;
        return false;
    }
    bool CopyLocked(int to) {
        char piece[65536];
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(mLock.Descriptor(), piece, sizeof piece, at);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) return ::fsync(to) == 0;
            for (ssize_t put = 0; put < got;) {
                const ssize_t n = ::write(to, piece + put, static_cast<size_t>(got - put));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                put += n;
            }
            at += got;
        }
    }
    std::string mPath, mTemp, mSourceTemp;
    ArchiveLock mLock;
    std::unique_ptr<HashArchive> mArchive;
    bool mCreating = false;
    bool mCommitted = false;
};

bool ParseCount(const char* text, _dword& value) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 10);
    if (end == text || *end != 0 || number == 0 || number > _HASH_ARCHIVE_MAX_ITEMS) return false;
    value = static_cast<_dword>(number);
    return true;
}

int Create(const std::string& path, int argc, char** argv) {
    _dword capacity = kDefaultCapacity;
    bool force = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--capacity") == 0 && i + 1 < argc && ParseCount(argv[i + 1], capacity))
            ++i;
        else if (std::strcmp(argv[i], "--force") == 0)
            force = true;
        else
            return BadUsage();
    }
    ArchiveEdit edit(path);
    std::string error;
    if (!edit.Begin(true, capacity, error, force) || !edit.Commit(error)) return Fail(error);
    return 0;
}

int Add(const std::string& path, int argc, char** argv) {
    if (argc == 0) return BadUsage();
    // Every input is found, named and checked before anything is written.
    std::vector<FolderFile> sources;
    std::string error;
    for (int i = 0; i < argc; ++i) {
        struct stat info;
        const std::string input = argv[i];
        if (::stat(input.c_str(), &info) != 0) return Fail(input + ": no such file or folder");
        if (S_ISDIR(info.st_mode)) {
            if (!ListFolderFiles(input, sources, error)) return Fail(error);
            continue;
        }
        if (!S_ISREG(info.st_mode)) return Fail(input + ": not a regular file");
        const std::size_t slash = input.find_last_of('/');
        String name;
        if (!FileResourceName(slash == std::string::npos ? input : input.substr(slash + 1), name, error))
            return Fail(input + ": not usable as a resource name");
        sources.push_back({input, name});
    }
    if (!CheckDistinctNames(sources, error)) return Fail(error);
    ArchiveEdit edit(path);
    if (!edit.Begin(false, 0, error)) return Fail(error);
    for (const FolderFile& source : sources) {
        ByteBuffer bytes;
        if (!ReadInputFile(source.mPath, bytes, error)) return Fail(error + "; " + path + " left unchanged");
        const MessageDigest digest = MessageDigest::Digest(bytes.Data(), bytes.Size());
        if (!edit.Archive().Write(source.mName, bytes.Data(), bytes.Size(), digest))
            return Fail(Narrow(source.mName) + ": cannot store (archive full or name too long); " + path +
                        " left unchanged");
    }
    return edit.Commit(error) ? 0 : Fail(error);
}

// Whether bytes that fail their record's digest are what earlier syncs stored: a resource that
// came packed, stored unpacked under the digest of its packed form. Packing them again the way
// the publisher packs gives that form back, which proves them intact; only the record is stale.
bool UnderPackedDigest(const ByteBuffer& bytes, const ResourceDigest& recorded) {
    ByteBuffer packed;
    if (Compression::IsPacked(bytes.Data(), bytes.Size()) ||
        (bytes.Size() != 0 && !packed.Attach(bytes.Data(), bytes.Size())) || !Compression::Pack(packed, _PACK_ZIP))
        return false;
    return MessageDigest::Digest(packed.Data(), packed.Size()) == recorded;
}

// Reads a resource whole and checks it against its stored digest. stale (when given) is set
// for intact bytes under a stale record (UnderPackedDigest); they count as verified.
bool ReadVerified(HashArchive& archive, StringPtr name, ByteBuffer& bytes, std::string& error, bool* stale = nullptr) {
    IDataStream* stream = archive.OpenStream(name);
    if (stream == nullptr) {
        error = Narrow(name) + ": no such resource";
        return false;
    }
    const bool read = stream->ReadAll(bytes, false);
    const ResourceDigest stored = stream->GetDigest();
    stream->Release();
    const bool matches = read && MessageDigest::Digest(bytes.Data(), bytes.Size()) == stored;
    const bool intact = matches || (read && UnderPackedDigest(bytes, stored));
    if (stale != nullptr) *stale = intact && !matches;
    if (!read)
        error = Narrow(name) + ": cannot read";
    else if (!intact)
        error = Narrow(name) + ": data does not match its digest (damaged archive)";
    return intact;
}

int Get(const std::string& path, int argc, char** argv) {
    if (argc < 1 || argc > 2) return BadUsage();
    auto archive = NewArchive();
    if (!archive->Open(Wide(path), false)) return Fail(path + ": not a hash archive, or in use");
    ByteBuffer bytes;
    std::string error;
    if (!ReadVerified(*archive, Wide(argv[0]), bytes, error)) return Fail(error);
    // Without OUT, the last part of the name as the user typed it, in the current folder.
    std::string out = argc == 2 ? argv[1] : argv[0];
    if (argc == 1) out = out.substr(out.find_last_of("\\/") + 1);
    if (out.empty() || out == "." || out == "..") return Fail(std::string(argv[0]) + ": give an output file");
    return WriteOutputFile(out, bytes.Data(), bytes.Size(), error) ? 0 : Fail(error);
}

int Remove(const std::string& path, int argc, char** argv) {
    if (argc == 0) return BadUsage();
    ArchiveEdit edit(path);
    std::string error;
    if (!edit.Begin(false, 0, error)) return Fail(error);
    for (int i = 0; i < argc; ++i)
        if (!edit.Archive().Delete(Wide(argv[i])))
            return Fail(std::string(argv[i]) + ": no such resource; " + path + " left unchanged");
    return edit.Commit(error) ? 0 : Fail(error);
}

void PrintEntry(StringPtr name, void* user1, void*) {
    auto* archive = static_cast<HashArchive*>(user1);
    _dword size = 0;
    ResourceDigest digest;
    if (!archive->GetInfo(name, size, digest)) return;
    char text[33];
    digest.TextUtf8(text);
    std::printf("%s %u %s\n", Narrow(name).c_str(), size, text);
}

int List(const std::string& path, int argc) {
    if (argc != 0) return BadUsage();
    auto archive = NewArchive();
    if (!archive->Open(Wide(path), false)) return Fail(path + ": not a hash archive, or in use");
    archive->Enumerate(PrintEntry, archive.get(), nullptr);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

void CollectName(StringPtr name, void* user1, void*) {
    static_cast<std::vector<String>*>(user1)->emplace_back(name);
}

// Names of the resources whose data does not match their digest, and of those whose intact
// data is recorded under a stale digest.
void DamagedResources(HashArchive& archive, std::vector<String>& damaged, std::vector<String>& stale) {
    std::vector<String> names;
    archive.Enumerate(CollectName, &names, nullptr);
    for (const String& name : names) {
        ByteBuffer bytes;
        std::string error;
        bool old = false;
        if (!ReadVerified(archive, name, bytes, error, &old))
            damaged.push_back(name);
        else if (old)
            stale.push_back(name);
    }
}

// Records the digest of what a stale record's resource stores.
bool RenewDigest(HashArchive& archive, StringPtr name) {
    IDataStream* stream = archive.OpenStream(name);
    ByteBuffer bytes;
    const bool read = stream != nullptr && stream->ReadAll(bytes, false);
    if (stream != nullptr) stream->Release();
    return read && archive.Write(name, bytes.Data(), bytes.Size(), MessageDigest::Digest(bytes.Data(), bytes.Size()));
}

// Without --repair the file is only read: what is wrong is reported (exit 1) and kept.
int Check(const std::string& path, int argc, char** argv) {
    const bool repair = argc == 1 && std::strcmp(argv[0], "--repair") == 0;
    if (argc != 0 && !repair) return BadUsage();
    ArchiveEdit edit(path);
    auto reader = NewArchive();
    std::string error;
    HashArchive* archive = reader.get();
    if (repair) {
        if (!edit.Begin(false, 0, error)) return Fail(error);
        archive = &edit.Archive();
    } else if (!reader->Open(Wide(path), false)) {
        return Fail(path + ": not a hash archive, or in use");
    }
    // A file left open by a crash is already mended while it opens; then the full pass.
    const HashArchiveRepairs first = archive->GetLastRepairs();
    // Read only, the mends of the opening pass stay in memory (a cut tail stays in the file), so
    // a second pass would count them again.
    const HashArchiveRepairs second = !repair && first.Any() ? HashArchiveRepairs() : archive->Check();
    std::vector<String> damaged, stale;
    DamagedResources(*archive, damaged, stale);
    if (repair) {
        for (const String& name : damaged) archive->Delete(name);
        for (const String& name : stale)
            if (!RenewDigest(*archive, name))
                return Fail(Narrow(name) + ": cannot record its digest; " + path + " left unchanged");
        if (!edit.Commit(error)) return Fail(error);
    }
    const _dword bad = first.mBadRecords + second.mBadRecords, overlaps = first.mOverlaps + second.mOverlaps;
    const _dword duplicates = first.mDuplicates + second.mDuplicates, merged = first.mMergedFree + second.mMergedFree;
    const _dword holes = first.mHoles + second.mHoles;
    const unsigned long long tail = first.mTailBytes + second.mTailBytes;
    const bool clean =
        bad + overlaps + duplicates + merged + holes == 0 && tail == 0 && damaged.empty() && stale.empty();
    for (const String& name : damaged)
        std::printf("%s: %s: data does not match its digest%s\n", path.c_str(), Narrow(name).c_str(),
                    repair ? " (removed)" : "");
    for (const String& name : stale)
        std::printf("%s: %s: intact, recorded under the digest of its packed form%s\n", path.c_str(),
                    Narrow(name).c_str(), repair ? " (its own digest recorded)" : "");
    if (clean)
        std::printf("%s: consistent\n", path.c_str());
    else
        std::printf("%s: %s %u bad records, %u overlapping records, %u duplicates, %u merged free chunks, "
                    "%u unclaimed regions, %llu tail bytes cut, %zu damaged resources, %zu stale digests%s\n",
                    path.c_str(), repair ? "repaired" : "found", bad, overlaps, duplicates, merged, holes, tail,
                    damaged.size(), stale.size(), repair ? "" : " (nothing written; --repair mends it)");
    if (std::fflush(stdout) != 0) return 1;
    return clean || repair ? 0 : 1;
}

struct CompactState {
    HashArchive* mFrom;
    HashArchive* mTo;
    bool mFailed;
};

void CopyEntry(StringPtr name, void* user1, void*) {
    auto* state = static_cast<CompactState*>(user1);
    IDataStream* stream = state->mFrom->OpenStream(name);
    ByteBuffer bytes;
    if (stream == nullptr || !stream->ReadAll(bytes, false) ||
        !state->mTo->Write(name, bytes.Data(), bytes.Size(), stream->GetDigest()))
        state->mFailed = true;
    if (stream != nullptr) stream->Release();
}

int Compact(const std::string& path, int argc) {
    if (argc != 0) return BadUsage();
    ArchiveEdit edit(path);
    std::string error;
    if (!edit.Begin(false, 0, error)) return Fail(error);
    std::unique_ptr<HashArchive> source = edit.StartOver(error);
    if (source == nullptr) return Fail(error);
    edit.Archive().SetUserValue(source->GetUserValue());
    CompactState state{source.get(), &edit.Archive(), false};
    source->Enumerate(CopyEntry, &state, nullptr);
    source.reset();
    if (state.mFailed) return Fail("cannot copy the resources; " + path + " left unchanged");
    return edit.Commit(error) ? 0 : Fail(error);
}

int RunArchive(int argc, char** argv) {
    if (argc < 3) return BadUsage();
    const std::string verb = argv[1], path = argv[2];
    const int rest = argc - 3;
    char** args = argv + 3;
    if (verb == "create") return Create(path, rest, args);
    if (verb == "add") return Add(path, rest, args);
    if (verb == "get") return Get(path, rest, args);
    if (verb == "rm") return Remove(path, rest, args);
    if (verb == "list") return List(path, rest);
    if (verb == "check") return Check(path, rest, args);
    if (verb == "compact") return Compact(path, rest);
    return BadUsage();
}

} // namespace

YALMO_COMMAND("archive",
              "archive create ARCHIVE [--capacity N] [--force] | add ARCHIVE FILE|FOLDER... | get ARCHIVE NAME [OUT] | "
              "rm ARCHIVE NAME... | list ARCHIVE | check ARCHIVE [--repair] | compact ARCHIVE",
              "create, fill, extract, list, check and compact a hash archive", RunArchive);
