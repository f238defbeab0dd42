#include "game/GameMethods.h"

#include "Common/ByteBuffer.h"
#include "Common/Compression.h"
#include "Common/Log.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Platform/ResourceArchive.h"
#include "core/LocalFiles.h"
#include "game/GameSession.h"
#include "game/LoaderHost.h"

namespace Yalmo {

namespace {

String& ResourceModule() {
    static String module;
    return module;
}

// The file name part of a resource name: after the last "\", "/" or ":".
String FileNamePart(StringPtr name) {
    int start = 0;
    for (int i = 0; i < name.Length(); ++i)
        if (name[i] == u'\\' || name[i] == u'/' || name[i] == u':') start = i + 1;
    return String(name.Str() + start);
}

// Unpacks the resource (within the loader size limit) and replaces the file with it.
bool WriteLoaderFile(StringPtr path, StringPtr resource) {
    ByteBuffer bytes;
    if (!LoadEmbeddedResource(ResourceModule(), resource, bytes)) return false;
    if (Compression::IsPacked(bytes.Data(), bytes.Size()) &&
        (Compression::PackedSize(bytes.Data()) > LoaderHost::_DEFAULT_SIZE_LIMIT || !Compression::Unpack(bytes)))
        return false;
    return CreateFileFolder(path) && ReplaceFile(path, bytes.Data(), bytes.Size(), 0644);
}

// The loader file's path in folder, empty when name has no usable file name.
String LoaderFilePath(StringPtr folder, StringPtr name) {
    const String file = FileNamePart(name);
    if (file.IsEmpty() || file == StringPtr(u".") || file == StringPtr(u"..")) return String();
    String path(folder);
    if (!path.EndsWith(u"/")) path += u"/";
    path += file;
    return path;
}

String DataFolder(bool useCurrentPath, StringPtr appName) {
    return ResolveDataFolder(useCurrentPath, appName, GetCurrentFolder(), GetUserDataHome());
}

} // namespace

void SetLoaderResourceModule(StringPtr modulePath) {
    ResourceModule() = modulePath;
}

void SetLoader(GameSession& game, bool useCurrentPath, StringPtr appName, StringPtr name, bool force) {
    if (name.IsEmpty()) return;
    String folder = DataFolder(useCurrentPath, appName);
    if (useCurrentPath) {
        folder = GetCurrentFolder() + u"/data";
        if (!FolderExists(folder)) CreateFolder(folder);
    }
    const String path = LoaderFilePath(folder, name);
    if (!path.IsEmpty() && FileExists(path) && !force) return;
    if (!path.IsEmpty() && WriteLoaderFile(path, name)) {
        game.mLoaderPath = path;
        return;
    }
    ReportError(u"[MC] Failed to create loader file %ls", path);
}

void StartLoader(GameSession& game, bool useCurrentPath, StringPtr appName, StringPtr name, StringPtr p1, StringPtr p2,
                 StringPtr p3, StringPtr p4, StringPtr p5, StringPtr p6, StringPtr p7, StringPtr p8, StringPtr p9) {
    if (!name.IsEmpty()) {
        const String path = LoaderFilePath(DataFolder(useCurrentPath, appName), name);
        // Only a file that was really written is recorded: the direct stage would otherwise
        // load whatever an earlier run left there.
        if (!path.IsEmpty() && WriteLoaderFile(path, name))
            game.mLoaderPath = path;
        else
            ReportError(u"[MC] Failed to create loader file %ls", path);
    }
    for (StringPtr text : {p1, p2, p3, p4, p5, p6, p7, p8, p9})
        if (!text.IsEmpty()) game.mEnvironmentStrings.Append(String(text));
}

} // namespace Yalmo
