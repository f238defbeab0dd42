/*
 * Maps resource names to files below a root folder and works on them directly, keeping no index in
 * memory. Open or Create must succeed first, since SetRoot stores the resolved root that PathOf
 * joins to relative names. The operations on a single resource go through PathOf, while Enumerate
 * walks the tree with ListFolder. Each of them holds the storage lock throughout.
 */
#include "Storage/DiskArchive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "Common/MessageDigest.h"
#include "Common/StringEncoding.h"
#include "Platform/FileSystem.h"
#include "Platform/SystemPath.h"
#include "Storage/ResourceName.h"

namespace Yalmo {

namespace {

// Collects regular files depth first; relative is the prefix of the current folder and is empty or
// ends in '\'. A folder that cannot be opened adds nothing. With b.txt and a/c.txt in the root the
// result is "b.txt", then "a\c.txt".
void ListFolder(const std::string& native, const std::string& relative, std::vector<std::string>& files) {
    DIR* dir = ::opendir(native.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names, folders;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        if (::stat((native + "/" + name).c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode))
            folders.push_back(name);
        else if (S_ISREG(info.st_mode))
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no fixed order, so sorting makes the enumeration repeatable. The folder handle
    // is already closed here, so deep trees do not hold one open per level.
    std::sort(names.begin(), names.end());
    std::sort(folders.begin(), folders.end());
    for (const std::string& name : names) files.push_back(relative + name);
    for (const std::string& folder : folders) ListFolder(native + "/" + folder, relative + folder + "\\", files);
}

} // namespace

DiskArchive::DiskArchive(StorageContextPtr context, StringPtr name) : DataArchive(std::move(context), name) {}

bool DiskArchive::SetRoot(StringPtr folder) {
    // Resolved without changing the process's current folder.
    std::string native = folder.IsEmpty() ? std::string(".") : ToSystemPath(folder);
    char resolved[PATH_MAX];
    struct stat info;
    if (::realpath(native.c_str(), resolved) == nullptr || ::stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    std::string root = resolved;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // PathOf puts a '/' between root and name, so the file system root is kept as an empty string:
    // "x" gives "/x" and not "//x". Enumerate turns the empty string back into "/".
    if (root == "/") root.clear();
    mRootFolder = StringEncoding::FromUtf8(root);
    return true;
}

bool DiskArchive::Open(StringPtr folder) {
    if (!SetRoot(folder)) return false;
    mReadOnly = 1;
    return true;
}

bool DiskArchive::Create(StringPtr folder) {
    // The folder has to be made before SetRoot, because realpath fails on a path that does not
    // exist. An empty name means the current folder, which needs no making.
    if (!folder.IsEmpty() && !CreateFolder(folder)) return false;
    if (!SetRoot(folder)) return false;
    mReadOnly = 0;
    return true;
}

String DiskArchive::PathOf(StringPtr name) const {
    if (IsAbsoluteResourceName(name)) {
        String path(name);
        path.ReplaceChar(u'\\', u'/');
        return path;
    }
    // A relative name stays below the root (a single leading '\' included): one that would climb
    // out of it has no path here.
    String normalised = NormalizeResourceName(name);
    // Without this the join would double the separator: below "/data", "\sub\x.txt" becomes
    // "/data/sub/x.txt". The name is checked in its '\' form, before the separators are changed.
    if (normalised.StartsWith(u"\\")) normalised.Remove(0, 1);
    if (!IsSafeResourceName(normalised)) return String();
    normalised.ReplaceChar(u'\\', u'/');
    return mRootFolder + u"/" + normalised;
}

IDataStream* DiskArchive::OpenStream(StringPtr name) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    const String path = PathOf(name);
    std::shared_ptr<IStorageFile> file;
    if (mReadOnly == 0) file = OpenStorageFile(path, StorageOpen::_READ_WRITE);
    // Also reached in a writable archive when the file refuses write access; the stream can then
    // still be read.
    if (file == nullptr) file = OpenStorageFile(path, StorageOpen::_READ);
    if (file == nullptr) return nullptr;
    WarnMainThreadLoad(name);
    return new DiskStream(mContext, JoinResourceName(mName, name), std::move(file));
}

bool DiskArchive::Write(StringPtr name, const void* data, _dword size, const ResourceDigest&) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    auto file = OpenStorageFile(PathOf(name), StorageOpen::_OPEN_OR_CREATE);
    // Setting the length first cuts off the tail of a longer old file. With null data the call
    // ends there, leaving a file of the requested size. The digest argument is ignored, as GetInfo
    // takes it from the file.
    if (file == nullptr || !file->Truncate(size)) return false;
    return data == nullptr || size == 0 || file->WriteAt(data, size, 0);
}

bool DiskArchive::Delete(StringPtr name) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    std::string native = ToSystemPath(PathOf(name));
    struct stat info;
    // The check for a regular file makes the call fail on a folder or other special entry before
    // unlink is tried.
    return ::stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::unlink(native.c_str()) == 0;
}

bool DiskArchive::Exists(StringPtr name) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    struct stat info;
    return ::stat(ToSystemPath(PathOf(name)).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DiskArchive::GetInfo(StringPtr name, _dword& size, ResourceDigest& digest) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    const String path = PathOf(name);
    struct stat info;
    std::string native = ToSystemPath(path);
    // The size is returned in 32 bits, so a file of 4 GB or more is refused instead of being
    // reported with a cut-off size.
    if (::stat(native.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 0xFFFFFFFFll) return false;
    size = static_cast<_dword>(info.st_size);
    // Computed anew on each call and under the lock, so a mere test for presence is cheaper
    // through Exists.
    digest = MessageDigest::FileDigest(StringEncoding::FromUtf8(native));
    return true;
}

_dword DiskArchive::Enumerate(ArchiveCallback callback, void* user1, void* user2) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    std::vector<std::string> files;
    // The list is complete before the first callback, so a callback that adds or deletes files
    // does not disturb the walk. The lock stays held meanwhile, but being recursive it lets the
    // callback use this archive on the same thread.
    ListFolder(mRootFolder.IsEmpty() ? std::string("/") : StringEncoding::ToUtf8(mRootFolder), std::string(), files);
    if (callback != nullptr)
        for (const std::string& file : files) callback(StringEncoding::FromUtf8(file), user1, user2);
    return static_cast<_dword>(files.size());
}

} // namespace Yalmo
