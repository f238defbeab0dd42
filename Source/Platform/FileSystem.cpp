/*
 * Folder work runs on descriptors: ListFolder takes a snapshot of an open folder, and recursive
 * removal and enumeration open each subfolder relative to its parent. File replacement goes
 * through WriteThroughTemporary, which ReplaceFile feeds from memory and CopyFile from an open
 * File; MoveFile falls back on CopyFile when a rename cannot cross volumes. Unpacking in place
 * follows the same pattern with its own temporary name: finish the new file, then rename it over
 * the old one. Splitting a path into its ancestors is done on the engine path, before ToSystemPath
 * converts the pieces.
 */
#include "Platform/FileSystem.h"

#include "Common/Compression.h"
#include "Common/StringEncoding.h"
#include "Platform/File.h"
#include "Platform/SystemPath.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace Yalmo {

namespace {

enum class EntryKind { File, Folder, Other };

struct FolderEntry {
    std::string mName;
    EntryKind mKind;
};

// The entries of an open folder in byte order of their names, "." and ".." left out. Symbolic
// links are reported as Other, so nothing follows them.
std::vector<FolderEntry> ListFolder(int folderFd) {
    std::vector<FolderEntry> entries;
    // closedir also closes the descriptor given to fdopendir, so a duplicate is handed over and
    // folderFd stays the caller's. The duplicate shares its read offset with folderFd, which is
    // why the listing rewinds first.
    int fd = ::dup(folderFd);
    if (fd < 0) return entries;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return entries;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        EntryKind kind = EntryKind::Other;
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode))
                kind = EntryKind::Folder;
            else if (S_ISREG(st.st_mode))
                kind = EntryKind::File;
        }
        entries.push_back({std::move(name), kind});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.mName < b.mName; });
    return entries;
}

// Opens a folder without following a symbolic link in its last component.
int OpenFolderAt(int parentFd, const char* name) {
    int fd;
    do {
        fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A trailing '/' would make lstat and open resolve a symbolic link to its folder, which
// RemoveFolder and the enumerations must refuse. The root path "/" keeps its single character.
std::string TrimSeparators(StringPtr folder) {
    std::string path = ToSystemPath(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Removes the children first, then the empty folder. Failures on children are not collected:
// whatever remains makes the last unlinkat fail, as a folder must be empty to be removed, and so
// the false result travels up through the parents.
bool RemoveTreeAt(int parentFd, const char* name) {
    int fd = OpenFolderAt(parentFd, name);
    if (fd < 0) return false;
    // Entries of a folder without write permission could not be removed.
    struct stat st;
    if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
    for (const FolderEntry& entry : ListFolder(fd)) {
        if (entry.mKind == EntryKind::Folder)
            RemoveTreeAt(fd, entry.mName.c_str());
        else
            ::unlinkat(fd, entry.mName.c_str(), 0);
    }
    ::close(fd);
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

// Reports the files of this folder, then descends into its subfolders, so a folder's own files
// come before those below it. relative is the path walked so far, empty at the top: file c.txt in
// folder b of folder a is reported as a\b\c.txt. prefix and user are passed through untouched.
_dword EnumFilesAt(int folderFd, const String& relative, bool recursive, void* user, StringPtr prefix,
                   EnumCallback callback) {
    _dword count = 0;
    std::vector<FolderEntry> entries = ListFolder(folderFd);
    for (const FolderEntry& entry : entries) {
        if (entry.mKind != EntryKind::File) continue;
        String name = StringEncoding::FromUtf8(entry.mName);
        if (!relative.IsEmpty()) name = relative + StringPtr(u"\\") + name;
        ++count;
        callback(name, prefix, user);
    }
    if (!recursive) return count;
    for (const FolderEntry& entry : entries) {
        if (entry.mKind != EntryKind::Folder) continue;
        int fd = OpenFolderAt(folderFd, entry.mName.c_str());
        if (fd < 0) continue;
        String name = StringEncoding::FromUtf8(entry.mName);
        if (!relative.IsEmpty()) name = relative + StringPtr(u"\\") + name;
        count += EnumFilesAt(fd, name, true, user, prefix, callback);
        ::close(fd);
    }
    return count;
}

bool MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    struct stat st;
    // EEXIST may come from a file of that name, so the type is checked. errno is read before stat
    // can overwrite it, and stat follows links, so a link to a folder counts.
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path, struct stat* out = nullptr) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (out != nullptr) *out = st;
    return true;
}

// Writes size bytes from the reader into a new temporary file beside target and renames it over
// target. The reader fills (buffer, count) and returns false on failure.
template <typename Reader>
bool WriteThroughTemporary(const std::string& target, _qword size, unsigned mode, bool durable, Reader&& reader) {
    // mkostemp overwrites the six X in this string with the chosen name. Being beside target keeps
    // the rename on one volume, where it is atomic.
    std::string temp = target + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Held while the file is written: a temporary nobody holds was left by a killed writer.
    ::flock(fd, LOCK_EX);
    // mkostemp creates the file for its owner alone, so the requested permissions are set here;
    // unlike the mode given to open, fchmod is not reduced by the umask.
    bool ok = ::fchmod(fd, mode & 07777) == 0;
    std::vector<char> piece(65536);
    _qword done = 0;
    while (ok && done < size) {
        size_t count = static_cast<size_t>(std::min<_qword>(size - done, piece.size()));
        // The reader returns where the bytes are: CopyFile's reader fills piece, while
        // ReplaceFile's returns a pointer into the caller's data and leaves piece unused. For
        // 150000 bytes the counts are 65536, 65536 and 18928.
        const char* data = reader(piece.data(), count, done);
        if (data == nullptr) {
            ok = false;
            break;
        }
        size_t written = 0;
        while (written < count) {
            ssize_t put = ::write(fd, data + written, count - written);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                ok = false;
                break;
            }
            written += static_cast<size_t>(put);
        }
        done += count;
    }
    ok = ok && (!durable || ::fsync(fd) == 0);
    // close comes first in the expression so the descriptor is released after a failure too; its
    // own error also cancels the rename.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

} // namespace

bool FileExists(StringPtr path) {
    struct stat st;
    return path.Length() != 0 && ::stat(ToSystemPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(StringPtr path) {
    struct stat st;
    return path.Length() != 0 && ::stat(ToSystemPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

_qword GetFileSize(StringPtr path) {
    File file;
    return file.OpenRead(path) ? file.GetSize() : 0;
}

bool ReadFile(NamedBuffer& buffer, StringPtr path) {
    File file;
    if (!file.OpenRead(path) || !file.ReadAll(buffer)) return false;
    buffer.SetName(path);
    return true;
}

bool WriteFile(StringPtr path, _qword size, const void* data) {
    File file;
    if (!file.OpenReadWrite(path) && !file.Create(path)) return false;
    // The length is set before writing, so an old longer file leaves no tail. With null data the
    // existing bytes up to size stay, and growth reads as zeros.
    if (!file.Truncate(size)) return false;
    return data == nullptr || file.Write(data, size);
}

bool ReplaceFile(StringPtr path, const void* data, _qword size, unsigned mode, bool durable) {
    if (path.Length() == 0 || (data == nullptr && size != 0)) return false;
    CreateFileFolder(path);
    const char* bytes = static_cast<const char*>(data);
    return WriteThroughTemporary(ToSystemPath(path), size, mode, durable,
                                 [bytes](char*, size_t, _qword offset) { return bytes + offset; });
}

bool CopyFile(StringPtr source, StringPtr target) {
    std::string from = ToSystemPath(source);
    struct stat st;
    if (source.Length() == 0 || target.Length() == 0 || !IsRegularFile(from, &st)) return false;
    File input;
    if (!input.OpenRead(source)) return false;
    CreateFileFolder(target);
    return WriteThroughTemporary(ToSystemPath(target), input.GetSize(), st.st_mode, true,
                                 [&input](char* buffer, size_t count, _qword) -> const char* {
                                     // Without a count pointer Read fails on a short read, so a
                                     // source that shrinks during the copy makes it fail rather
                                     // than leave a shorter target.
                                     return input.Read(buffer, count) ? buffer : nullptr;
                                 });
}

bool MoveFile(StringPtr source, StringPtr target) {
    std::string from = ToSystemPath(source);
    if (source.Length() == 0 || target.Length() == 0 || !IsRegularFile(from)) return false;
    CreateFileFolder(target);
    std::string to = ToSystemPath(target);
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    // Another volume: copy, then remove the source.
    return errno == EXDEV && CopyFile(source, target) && ::unlink(from.c_str()) == 0;
}

bool DeleteFile(StringPtr path) {
    if (path.Length() == 0) return false;
    std::string name = ToSystemPath(path);
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(name.c_str()) == 0;
}

bool FilesEqual(StringPtr a, StringPtr b) {
    File first, second;
    if (!first.OpenRead(a) || !second.OpenRead(b) || first.GetSize() != second.GetSize()) return false;
    std::vector<char> one(65536), two(65536);
    _qword left = first.GetSize();
    while (left > 0) {
        _qword count = std::min<_qword>(left, one.size());
        if (!first.Read(one.data(), count) || !second.Read(two.data(), count) ||
            !std::equal(one.begin(), one.begin() + static_cast<long>(count), two.begin()))
            return false;
        left -= count;
    }
    return true;
}

bool CreateFileFolder(StringPtr path) {
    int cut = -1;
    for (int i = 0; i < path.Length(); ++i) {
        if (path[i] == u'\\' || path[i] == u'/') cut = i;
    }
    // cut is -1 without a separator and 0 when the only one leads the path; neither needs a
    // folder. For data\a.txt it is 4, giving data.
    return cut <= 0 || CreateFolder(String(path.Str(), cut));
}

bool CreateFolder(StringPtr path) {
    int length = path.Length();
    if (length == 0) return false;
    if (FolderExists(path) || path[length - 1] == u':') return true;
    // Starts at 1 to pass over a leading separator. For C:\a\b the separator at 2 follows ':' and
    // is skipped, the one at 4 creates C:\a, and the call after the loop creates the full path.
    for (int i = 1; i < length; ++i) {
        if ((path[i] == u'\\' || path[i] == u'/') && path[i - 1] != u':') {
            String ancestor(path.Str(), i);
            if (!MakeFolder(ToSystemPath(ancestor))) return false;
        }
    }
    return MakeFolder(ToSystemPath(path));
}

bool RemoveFolder(StringPtr path) {
    if (path.Length() == 0) return false;
    std::string name = TrimSeparators(path);
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return RemoveTreeAt(AT_FDCWD, name.c_str());
}

_dword EnumFiles(void* user, StringPtr prefix, StringPtr folder, bool recursive, EnumCallback callback) {
    if (callback == nullptr || folder.Length() == 0) return 0;
    std::string name = TrimSeparators(folder);
    int fd = OpenFolderAt(AT_FDCWD, name.c_str());
    if (fd < 0) return 0;
    _dword count = EnumFilesAt(fd, String(), recursive, user, prefix, callback);
    ::close(fd);
    return count;
}

_dword EnumFolders(StringPtr folder, EnumCallback callback, StringPtr prefix, void* user) {
    if (callback == nullptr || folder.Length() == 0) return 0;
    int fd = OpenFolderAt(AT_FDCWD, TrimSeparators(folder).c_str());
    if (fd < 0) return 0;
    _dword count = 0;
    for (const FolderEntry& entry : ListFolder(fd)) {
        if (entry.mKind != EntryKind::Folder) continue;
        ++count;
        callback(StringEncoding::FromUtf8(entry.mName), prefix, user);
    }
    ::close(fd);
    return count;
}

_qword GetFreeSpace(StringPtr path) {
    bool created = false;
    if (!FolderExists(path)) {
        if (!CreateFolder(path)) return 0;
        created = true;
    }
    std::string name = TrimSeparators(path);
    struct statvfs info;
    _qword result = 0;
    // f_bavail counts the blocks open to unprivileged callers in units of f_frsize: 1000 blocks of
    // 4096 give 4096000 bytes. Both are widened before the product so it cannot overflow a
    // narrower type.
    if (::statvfs(name.c_str(), &info) == 0)
        result = static_cast<_qword>(info.f_bavail) * static_cast<_qword>(info.f_frsize);
    if (created) ::rmdir(name.c_str());
    return result;
}

} // namespace Yalmo

namespace Yalmo {

bool IsPackedFile(StringPtr path) {
    File file;
    _byte header[Compression::_PACK_HEADER_SIZE];
    return file.OpenRead(path) && file.Read(header, sizeof(header)) && Compression::IsPacked(header, sizeof(header));
}

namespace {

// Read is given a count pointer, so the end of the file yields success with *length lowered, down
// to 0, while a failed read returns false.
bool ReadPiece(void* file, void* buffer, size_t* length) {
    _qword read = 0;
    bool ok = static_cast<File*>(file)->Read(buffer, *length, &read);
    *length = static_cast<size_t>(read);
    return ok;
}

bool WritePiece(void* file, const void* buffer, size_t* length) {
    return static_cast<File*>(file)->Write(buffer, *length);
}

} // namespace

bool UnpackFileInPlace(StringPtr path) {
    if (!IsPackedFile(path)) return true;
    File input;
    if (!input.OpenRead(path) || input.GetSize() >= 0x80000000ull) return false;
    String temporary = path + StringPtr(u".tmp");
    File output;
    if (!output.Create(temporary)) return false;
    // The bytes are forced to disk before the rename, so a crash cannot leave the name pointing at
    // incomplete contents.
    bool ok = Compression::UnpackStream(&ReadPiece, &input, &WritePiece, &output) && ::fsync(output.GetHandle()) == 0;
    input.Close();
    output.Close();
    if (ok && ::rename(ToSystemPath(temporary).c_str(), ToSystemPath(path).c_str()) == 0) return true;
    DeleteFile(temporary);
    return false;
}

} // namespace Yalmo
