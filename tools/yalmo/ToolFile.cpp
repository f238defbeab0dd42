/*
 * Reads, replaces and lists the files a user names, reporting each failure as a path and a cause.
 * Input goes through InputFile, whose descriptor and size ReadInputFile uses to fill a buffer.
 * Output goes through OutputFile in a fixed order: the constructor opens a temporary file, Write
 * fills it, Commit sets its mode and syncs it, and Publish renames it over the target. Folder
 * listing walks down by descriptor, turns each entry into a resource name and leaves it to
 * CheckDistinctNames to find names that collide.
 */
#include "ToolFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "Common/StringEncoding.h"
#include "Storage/ResourceName.h"

using namespace Yalmo;

namespace YalmoTool {

namespace {

std::string Cause(int error) {
    return std::strerror(error);
}

// One write may take only part of the data: if 4 of 10 bytes go out, the next call starts at
// offset 4 with length 6. An interrupted call is repeated.
bool WriteAll(int fd, const void* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, static_cast<const char*>(data) + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// For "a/b/c.txt" this makes "a", then "a/b". The search starts at 1 to pass over a leading slash.
// Results are ignored because a folder that exists also fails; a folder really missing shows up
// when the temporary file is created.
void MakeParentFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0777);
}

} // namespace

InputFile::InputFile(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        mError = path + ": " + Cause(errno);
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        mError = path + ": not a regular file";
        return;
    }
    // Non-blocking, so a FIFO put in its place since the check cannot stall the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        mError = path + ": " + Cause(errno);
        return;
    }
    // Checked again on the descriptor, since the path may name something else by now than it did
    // at the first stat.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        mError = path + ": not a regular file";
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Set only after both checks passed, so IsOpen() also means that the file is regular and mSize
    // is valid.
    mFd = fd;
    mSize = info.st_size;
}

InputFile::~InputFile() {
    if (mFd >= 0) ::close(mFd);
}

bool ReadInputFile(const std::string& path, ByteBuffer& bytes, std::string& error) {
    InputFile input(path);
    if (!input.IsOpen()) {
        error = input.Error();
        return false;
    }
    // Sizes up to 4294967295 bytes pass the first test; a buffer that cannot be allocated gives
    // the same error.
    if (static_cast<unsigned long long>(input.Size()) > 0xFFFFFFFFull ||
        !bytes.Allocate(static_cast<size_t>(input.Size()))) {
        error = path + ": too large";
        return false;
    }
    size_t got = 0;
    while (got < bytes.Size()) {
        const ssize_t n = ::read(input.Descriptor(), bytes.Data() + got, bytes.Size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + Cause(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // The end came before the size taken at opening, so the file has become shorter and the buffer
    // is only partly filled.
    if (got != bytes.Size()) {
        error = path + ": file changed while reading";
        return false;
    }
    return true;
}

OutputFile::OutputFile(const std::string& path) : mPath(path), mTarget(path) {
    if (path == "-") {
        mStandardOutput = true;
        mFd = STDOUT_FILENO;
        return;
    }
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 a new
    // file gets 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mMode = 0666 & ~mask;
    struct stat info;
    // lstat sees a link itself, where stat would report the file behind it and the rename would
    // then replace the link.
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            // Replace the file the link names, never the link itself.
            char resolved[PATH_MAX];
            if (::realpath(path.c_str(), resolved) == nullptr) {
                Fail("symbolic link to nothing");
                return;
            }
            mTarget = resolved;
            if (::stat(mTarget.c_str(), &info) != 0) {
                Fail(Cause(errno));
                return;
            }
        }
        if (!S_ISREG(info.st_mode)) {
            Fail(S_ISDIR(info.st_mode) ? "is a folder" : "not a regular file");
            return;
        }
        // A replaced file keeps its permission bits instead of the default for new files.
        mMode = info.st_mode & 07777;
    } else if (errno == ENOENT) {
        MakeParentFolders(path);
    } else {
        Fail(Cause(errno));
        return;
    }
    // In the target's own folder, so the rename stays within one file system.
    mTemp = mTarget + ".XXXXXX";
    mFd = ::mkostemp(mTemp.data(), O_CLOEXEC);
    if (mFd < 0) {
        // No file was created, so the destructor must find no name to unlink.
        mTemp.clear();
        Fail(Cause(errno));
    }
}

OutputFile::~OutputFile() {
    // Standard output belongs to the process and stays open.
    if (mStandardOutput) return;
    if (mFd >= 0) ::close(mFd);
    if (!mTemp.empty() && !mDone) ::unlink(mTemp.c_str());
}

bool OutputFile::Fail(const std::string& cause) {
    mError = mPath + ": " + cause;
    return false;
}

bool OutputFile::Write(const void* data, size_t length) {
    // Leaves mError as it is, so the cause found by the constructor is still the one reported.
    if (mFd < 0) return false;
    return WriteAll(mFd, data, length) || Fail(Cause(errno));
}

bool OutputFile::Commit(bool rename) {
    if (mFd < 0) return false;
    if (mStandardOutput) {
        mDone = true;
        return true;
    }
    // mkostemp creates the file with mode 0600, so the intended mode is set here. Syncing before
    // the rename keeps the target's name from pointing at data not yet on disk.
    const bool synced = ::fchmod(mFd, mMode) == 0 && ::fsync(mFd) == 0;
    // Saved because the close below may overwrite errno.
    const int error = errno;
    const bool closed = ::close(mFd) == 0;
    mFd = -1;
    if (!synced || !closed) return Fail(Cause(synced ? errno : error));
    return !rename || Publish();
}

// Calling it again after success does nothing. Until it succeeds, the destructor still removes the
// temporary file.
bool OutputFile::Publish() {
    if (mStandardOutput || mDone) return true;
    if (mTemp.empty() || ::rename(mTemp.c_str(), mTarget.c_str()) != 0) return Fail(Cause(errno));
    mDone = true;
    return true;
}

bool WriteOutputFile(const std::string& path, const void* data, size_t size, std::string& error) {
    OutputFile output(path);
    if (output.IsOpen() && output.Write(data, size) && output.Commit()) return true;
    error = output.Error();
    return false;
}

// The name must convert back to exactly the same bytes; otherwise two different files could end up
// under one altered name.
bool FileResourceName(const std::string& fileName, String& name, std::string& error) {
    name = StringEncoding::FromUtf8(fileName);
    // On this system '\' is an ordinary character; in a resource name it separates folders, so
    // a file named "a\..\..\x" would reach outside the folder it was read from.
    if (fileName.find('\\') != std::string::npos || StringEncoding::ToUtf8(name) != fileName || fileName.empty()) {
        error = fileName + ": not usable as a resource name";
        return false;
    }
    return true;
}

namespace {

bool ListBelow(int folderFd, const std::string& path, const String& prefix, bool recursive,
               std::vector<FolderFile>& files, std::string& error) {
    // closedir closes the descriptor it was given, so it gets a duplicate; folderFd is still
    // needed for fstatat and openat below and stays the caller's to close.
    const int copy = ::dup(folderFd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0) ::close(copy);
        error = path + ": " + Cause(errno);
        return false;
    }
    // Names are collected and the stream closed before descending, so each level of recursion
    // holds one descriptor, not two.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    // The files of a folder first, then its subfolders, as the engine's enumeration orders them.
    std::vector<std::pair<std::string, String>> folders;
    for (const std::string& entry : names) {
        struct stat info;
        const std::string full = path + "/" + entry;
        // An entry that cannot be examined, such as one deleted since the listing, is skipped
        // without an error.
        if (::fstatat(folderFd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) && !(recursive && S_ISDIR(info.st_mode))) continue;
        String part;
        if (!FileResourceName(entry, part, error)) {
            // Replaces the message with one giving the full path, as the bare entry name would not
            // tell which folder it is in.
            error = full + ": not usable as a resource name";
            return false;
        }
        const String name = prefix.IsEmpty() ? part : prefix + StringPtr(u"\\") + part;
        if (S_ISREG(info.st_mode))
            files.push_back({full, name});
        else
            folders.emplace_back(entry, name);
    }
    // With a file "b" and a folder "a" holding "x", the result is "b", then "a\x".
    for (const auto& [entry, name] : folders) {
        const std::string full = path + "/" + entry;
        // Opened relative to the parent's descriptor and without following links, so a folder
        // swapped for a link since the check fails here.
        const int fd = ::openat(folderFd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            error = full + ": " + Cause(errno);
            return false;
        }
        const bool listed = ListBelow(fd, full, name, true, files, error);
        ::close(fd);
        if (!listed) return false;
    }
    return true;
}

} // namespace

// Entries are appended, so those found before a failure remain in files.
bool ListFolderFiles(const std::string& folder, std::vector<FolderFile>& files, std::string& error, bool recursive) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = folder + ": " + Cause(errno);
        return false;
    }
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const bool listed = ListBelow(fd, path, String(), recursive, files, error);
    ::close(fd);
    return listed;
}

// Names are compared in normalized form. The map keeps pointers into files, which stays unchanged
// during the loop.
bool CheckDistinctNames(const std::vector<FolderFile>& files, std::string& error) {
    std::map<std::u16string, const FolderFile*> seen;
    for (const FolderFile& file : files) {
        const String key = NormalizeResourceName(file.mName);
        const std::u16string text(key.Str(), static_cast<size_t>(key.Length()));
        // emplace leaves an existing entry alone, so on a clash at->second is the earlier file.
        auto [at, added] = seen.emplace(text, &file);
        if (!added) {
            error = at->second->mPath + " and " + file.mPath + ": same resource name";
            return false;
        }
    }
    return true;
}

} // namespace YalmoTool
