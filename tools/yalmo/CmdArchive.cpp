// yalmo archive create|add|get|rm|list|check|compact ARCHIVE ...: hash archive files.
//
// Every command that changes an archive works on a copy beside it and renames the copy over the
// archive only when every step succeeded, so a failure leaves the archive as it was.

#include "Command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/MessageDigest.h"
#include "Common/NamedBuffer.h"
#include "Common/StringEncoding.h"
#include "Platform/FileSystem.h"
#include "Storage/HashArchive.h"
#include "Storage/ResourceName.h"

using namespace YalmoTool;
using namespace Yalmo;

namespace {

const char kUsage[] =
    "usage: yalmo archive create ARCHIVE [--capacity N] | add ARCHIVE FILE|FOLDER... | get ARCHIVE NAME [OUT] | "
    "rm ARCHIVE NAME... | list ARCHIVE | check ARCHIVE | compact ARCHIVE";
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

// A writable copy of an archive that replaces it on Commit and is removed otherwise.
class ArchiveEdit {
public:
    explicit ArchiveEdit(const std::string& path) : mPath(path), mTemp(path + ".edit") {}
    ~ArchiveEdit() {
        mArchive.reset();
        if (!mCommitted) DeleteFile(Wide(mTemp));
    }
    // Starts from a copy of the archive (fresh: from an empty archive of capacity records).
    bool Begin(bool fresh, _dword capacity, std::string& error) {
        mArchive = NewArchive();
        if (fresh) {
            if (!mArchive->Create(Wide(mTemp), capacity)) return Error(error, "cannot create " + mTemp);
            return true;
        }
        if (!FileExists(Wide(mPath))) return Error(error, mPath + ": no such archive");
        if (!CopyFile(Wide(mPath), Wide(mTemp))) return Error(error, "cannot copy " + mPath);
        if (!mArchive->Open(Wide(mTemp), true) || mArchive->IsReadOnly())
            return Error(error, mPath + ": not a hash archive");
        return true;
    }
    HashArchive& Archive() { return *mArchive; }
    bool Commit(std::string& error) {
        const bool dirty = mArchive->IsDirty();
        mArchive.reset(); // closes the copy cleanly
        if (dirty) return Error(error, "write failed; " + mPath + " left unchanged");
        if (!MoveFile(Wide(mTemp), Wide(mPath))) return Error(error, "cannot replace " + mPath);
        mCommitted = true;
        return true;
    }

private:
    static bool Error(std::string& error, const std::string& text) {
        error = text;
        return false;
    }
    std::string mPath, mTemp;
    std::unique_ptr<HashArchive> mArchive;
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
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--capacity") == 0 && i + 1 < argc && ParseCount(argv[i + 1], capacity))
            ++i;
        else
            return BadUsage();
    }
    ArchiveEdit edit(path);
    std::string error;
    if (!edit.Begin(true, capacity, error) || !edit.Commit(error)) return Fail(error);
    return 0;
}

struct Source {
    String mName;
    String mPath;
};

void CollectFile(StringPtr name, StringPtr prefix, void* user) {
    static_cast<std::vector<Source>*>(user)->push_back({String(name), String(prefix) + u"/" + name});
}

int Add(const std::string& path, int argc, char** argv) {
    if (argc == 0) return BadUsage();
    // Every input is found before anything is written.
    std::vector<Source> sources;
    for (int i = 0; i < argc; ++i) {
        const String input = Wide(argv[i]);
        if (FolderExists(input)) {
            EnumFiles(&sources, input, input, true, CollectFile);
        } else if (FileExists(input)) {
            std::string base = argv[i];
            const std::size_t slash = base.find_last_of('/');
            if (slash != std::string::npos) base = base.substr(slash + 1);
            sources.push_back({Wide(base), input});
        } else {
            return Fail(std::string(argv[i]) + ": no such file or folder");
        }
    }
    ArchiveEdit edit(path);
    std::string error;
    if (!edit.Begin(false, 0, error)) return Fail(error);
    for (const Source& source : sources) {
        NamedBuffer bytes;
        if (!ReadFile(bytes, source.mPath)) return Fail(Narrow(source.mPath) + ": cannot read");
        const MessageDigest digest = MessageDigest::Digest(bytes.Data(), bytes.Size());
        if (!edit.Archive().Write(source.mName, bytes.Data(), bytes.Size(), digest))
            return Fail(Narrow(source.mName) + ": cannot store (archive full or name too long); " + path +
                        " left unchanged");
    }
    return edit.Commit(error) ? 0 : Fail(error);
}

int Get(const std::string& path, int argc, char** argv) {
    if (argc < 1 || argc > 2) return BadUsage();
    auto archive = NewArchive();
    if (!archive->Open(Wide(path), false)) return Fail(path + ": not a hash archive");
    IDataStream* stream = archive->OpenStream(Wide(argv[0]));
    if (stream == nullptr) return Fail(std::string(argv[0]) + ": no such resource");
    ByteBuffer bytes;
    const bool read = stream->ReadAll(bytes, false);
    stream->Release();
    if (!read) return Fail(std::string(argv[0]) + ": cannot read");
    std::string out = argc == 2 ? argv[1] : Narrow(NormalizeResourceName(Wide(argv[0])));
    if (argc == 1) out = out.substr(out.find_last_of('\\') + 1);
    if (!ReplaceFile(Wide(out), bytes.Data(), bytes.Size())) return Fail(out + ": cannot write");
    return 0;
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
    if (!archive->Open(Wide(path), false)) return Fail(path + ": not a hash archive");
    archive->Enumerate(PrintEntry, archive.get(), nullptr);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int Check(const std::string& path, int argc) {
    if (argc != 0) return BadUsage();
    ArchiveEdit edit(path);
    std::string error;
    if (!edit.Begin(false, 0, error)) return Fail(error);
    // A file left open by a crash is already mended while it opens; then the full pass.
    const HashArchiveRepairs first = edit.Archive().GetLastRepairs();
    const HashArchiveRepairs second = edit.Archive().Check();
    if (!edit.Commit(error)) return Fail(error);
    const _dword bad = first.mBadRecords + second.mBadRecords, overlaps = first.mOverlaps + second.mOverlaps;
    const _dword duplicates = first.mDuplicates + second.mDuplicates, merged = first.mMergedFree + second.mMergedFree;
    const _dword holes = first.mHoles + second.mHoles;
    const unsigned long long tail = first.mTailBytes + second.mTailBytes;
    if (bad + overlaps + duplicates + merged + holes == 0 && tail == 0)
        std::printf("%s: consistent\n", path.c_str());
    else
        std::printf("%s: repaired %u bad records, %u overlapping records, %u duplicates, %u merged free chunks, "
                    "%u unclaimed regions, %llu tail bytes cut\n",
                    path.c_str(), bad, overlaps, duplicates, merged, holes, tail);
    return std::fflush(stdout) == 0 ? 0 : 1;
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
    auto source = NewArchive();
    if (!source->Open(Wide(path), false)) return Fail(path + ": not a hash archive");
    ArchiveEdit edit(path);
    std::string error;
    if (!edit.Begin(true, source->GetItemCount(), error)) return Fail(error);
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
    if (verb == "check") return Check(path, rest);
    if (verb == "compact") return Compact(path, rest);
    return BadUsage();
}

} // namespace

YALMO_COMMAND("archive", "archive create|add|get|rm|list|check|compact ARCHIVE ...",
              "create, fill, extract, list, check and compact a hash archive", RunArchive);
