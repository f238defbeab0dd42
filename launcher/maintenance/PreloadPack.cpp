/*
 * Installs a game pack by plain file copies, except for an archive that the data folder already
 * has. For that one InstallPreloadPackInto lets MergeArchive write the pack's entries into a
 * temporary copy and then renames the copy over the archive, so the old name leads either to the
 * old archive or to the merged one. A missing pack counts as success, since there is nothing to
 * install.
 */
#include "maintenance/PreloadPack.h"

#include "Common/Log.h"
#include "Common/MessageDigest.h"
#include "Common/StringFormatter.h"
#include "Platform/FileSystem.h"
#include "Platform/SystemPath.h"
#include "Storage/DataArchive.h"
#include "Storage/DataStream.h"
#include "Storage/ResourceManager.h"

#include <sys/stat.h>
#include <unistd.h>

namespace Yalmo {

namespace {

// stat follows links, so a linked path to the same folder counts as the same; a folder that cannot
// be examined gives false.
bool SameFolder(StringPtr a, StringPtr b) {
    struct stat first {
    }, second{};
    return ::stat(ToSystemPath(a).c_str(), &first) == 0 && ::stat(ToSystemPath(b).c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void CollectName(StringPtr name, void* user1, void*) {
    static_cast<Array<String>*>(user1)->Append(String(name));
}

bool MergeArchive(StringPtr packFile, StringPtr dataFile) {
    IResourceManager* existing = GetExistingResourceManager();
    IResourceManager* manager = existing != nullptr ? existing : GetResourceManager();
    if (manager == nullptr) return false;
    IDataArchive* pack = manager->OpenHashArchive(nullptr, packFile, false, 0, 0);
    IDataArchive* data = pack != nullptr ? manager->OpenHashArchive(nullptr, dataFile, true, 0, 0) : nullptr;
    const bool opened = pack != nullptr && data != nullptr;
    if (opened) {
        Array<String> names;
        pack->Enumerate(&CollectName, &names, nullptr);
        // The names were collected first, so the streams are opened only after the enumeration has
        // ended.
        for (int i = 0; i < names.Length(); ++i) {
            IDataStream* stream = pack->OpenStream(names[i]);
            if (stream == nullptr) continue;
            ByteBuffer bytes;
            // A pack entry may be stored packed; the data archive keeps it unpacked, so its record
            // carries the digest of those bytes, as every other writer's record does.
            if (stream->ReadAll(bytes, true))
                data->Write(names[i], bytes.Data(), bytes.Size(), MessageDigest::Digest(bytes.Data(), bytes.Size()));
            stream->Release();
        }
    }
    if (data != nullptr) manager->CloseArchive(data);
    if (pack != nullptr) manager->CloseArchive(pack);
    // Only a manager made here is destroyed, and only after both archives are closed through it.
    if (existing == nullptr) delete manager;
    return opened;
}

} // namespace

bool InstallPreloadPackInto(StringPtr folder, StringPtr dataFolder) {
    String pack(folder);
    while (pack.Length() > 1 && (pack.EndsWith(u"/") || pack.EndsWith(u"\\"))) pack.Remove(pack.Length() - 1);
    int start = 0;
    // For packs/demo/ the trailing separator is gone by now; the last one left is at index 5, so
    // start is 6 and the name is demo. A bare / leaves an empty name, and nothing is installed.
    for (int i = 0; i < pack.Length(); ++i)
        if (pack[i] == u'/' || pack[i] == u'\\') start = i + 1;
    const String name = pack.SubString(start);
    if (name.IsEmpty() || !FolderExists(pack)) return true;
    if (SameFolder(pack, dataFolder)) {
        Trace(u"[MC] Preload pack skipped: it is the data folder");
        return true;
    }
    const String source = pack + u"/";
    const String target = String(dataFolder) + u"/";
    if (FileExists(source + u"yalmo3d.lod")) CopyFile(source + u"yalmo3d.lod", target + u"yalmo3d.lod");
    for (const char16_t* extension : {u".yob", u".yoc"})
        if (FileExists(source + name + extension)) CopyFile(source + name + extension, target + name + extension);
    const String archive = name + u".yod";
    if (!FileExists(source + archive)) return true;
    // With no archive to merge into, the pack's archive is taken whole.
    if (!FileExists(target + archive)) {
        CopyFile(source + archive, target + archive);
        return true;
    }
    // The merge works on a copy that replaces the archive in one rename: replacing a resource in
    // place removes the old one before the new one is written, so a kill in between would lose it.
    const String merged = target + archive + StringFormatter::FormatString(u".merge-%d", static_cast<int>(::getpid()));
    if (!CopyFile(target + archive, merged)) return false;
    // On failure only the temporary copy is deleted; the archive in the data folder has not been
    // touched.
    if (!MergeArchive(source + archive, merged) || !MoveFile(merged, target + archive)) {
        DeleteFile(merged);
        return false;
    }
    return true;
}

} // namespace Yalmo
