// yalmo publish DIR NAME [--tag-file F] [--text]: a game's chunk file NAME.yob and manifest
// NAME.yoc (binary; with --text also NAME.yoc.txt in the text form) from a folder of resources.
//
// Each resource is stored packed ("Zip") in the chunk file; the manifest gives its offset, its
// stored size, the digest of the stored bytes and its tag. A tag file holds lines "PREFIX|TAG":
// a resource whose name is PREFIX or lies below the folder PREFIX gets TAG (the longest prefix
// wins). Everything is built in memory first, so bad input writes nothing.

#include "Command.h"
#include "ToolFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/MessageDigest.h"
#include "Common/StringEncoding.h"
#include "Storage/ResourceManifest.h"
#include "Storage/ResourceName.h"

using namespace YalmoTool;
using namespace Yalmo;

namespace {

const char kUsage[] = "usage: yalmo publish DIR NAME [--tag-file F] [--text]";

int Fail(const std::string& message) {
    PrintError("publish", message);
    return 1;
}

String Wide(const std::string& text) {
    return StringEncoding::FromUtf8(text);
}

struct TagRule {
    String mPrefix;
    String mTag;
};

bool ReadTagRules(const std::string& path, std::vector<TagRule>& rules, std::string& error) {
    ByteBuffer bytes;
    if (!ReadInputFile(path, bytes, error)) return false;
    std::string text(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
    std::size_t start = 0;
    for (int line = 1; start < text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string row = text.substr(start, end - start);
        start = end + 1;
        if (!row.empty() && row.back() == '\r') row.pop_back();
        if (row.empty() || row[0] == '#') continue;
        const std::size_t bar = row.find('|');
        if (bar == std::string::npos || bar == 0 || bar + 1 == row.size() ||
            row.find('|', bar + 1) != std::string::npos) {
            error = path + ":" + std::to_string(line) + ": expected PREFIX|TAG";
            return false;
        }
        rules.push_back({NormalizeResourceName(Wide(row.substr(0, bar))), Wide(row.substr(bar + 1))});
    }
    return true;
}

String TagOf(StringPtr name, const std::vector<TagRule>& rules) {
    const TagRule* best = nullptr;
    for (const TagRule& rule : rules) {
        const int length = rule.mPrefix.Length();
        const bool matches = name == rule.mPrefix || (name.StartsWith(rule.mPrefix) && name[length] == u'\\');
        if (matches && (best == nullptr || length > best->mPrefix.Length())) best = &rule;
    }
    return best != nullptr ? best->mTag : String();
}

int RunPublish(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string tagFile;
    bool text = false, badOption = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tag-file") == 0 && i + 1 < argc)
            tagFile = argv[++i];
        else if (std::strcmp(argv[i], "--text") == 0)
            text = true;
        else if (argv[i][0] == '-' && argv[i][1] == '-')
            badOption = true;
        else
            positional.push_back(argv[i]);
    }
    if (badOption || positional.size() != 2 || positional[0].empty() || positional[1].empty()) {
        PrintError("publish", kUsage);
        return 2;
    }
    const std::string name = positional[1];
    struct stat info;
    if (::stat(positional[0].c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Fail(positional[0] + ": no such folder");
    std::vector<TagRule> rules;
    std::string error;
    if (!tagFile.empty() && !ReadTagRules(tagFile, rules, error)) return Fail(error);

    std::vector<FolderFile> files;
    if (!ListFolderFiles(positional[0], files, error) || !CheckDistinctNames(files, error)) return Fail(error);
    if (files.empty()) return Fail(positional[0] + ": no resources");
    std::sort(files.begin(), files.end(), [](const FolderFile& a, const FolderFile& b) {
        return NormalizeResourceName(a.mName) < NormalizeResourceName(b.mName);
    });

    // The packed resources are joined once at the end: appending each to the chunk would copy
    // everything before it again.
    std::vector<ByteBuffer> packed;
    _qword total = 0;
    ResourceManifest manifest;
    for (const FolderFile& file : files) {
        const String key = NormalizeResourceName(file.mName);
        if (!IsSafeResourceName(key)) return Fail(file.mPath + ": not usable as a resource name");
        ByteBuffer bytes;
        if (!ReadInputFile(file.mPath, bytes, error)) return Fail(error);
        if (!Compression::Pack(bytes, _PACK_ZIP)) return Fail(file.mPath + ": cannot pack");
        if (total + bytes.Size() > 0x7FFFFFFE) return Fail("the chunk file would exceed 2 GiB");
        manifest.Set(key, static_cast<_int>(bytes.Size()), static_cast<_int>(total),
                     MessageDigest::Digest(bytes.Data(), bytes.Size()), TagOf(key, rules));
        total += bytes.Size();
        packed.push_back(std::move(bytes));
    }
    ByteBuffer chunk;
    if (!chunk.Allocate(static_cast<std::size_t>(total))) return Fail("not enough memory for the chunk file");
    _byte* at = chunk.Data();
    for (ByteBuffer& bytes : packed) {
        if (bytes.Size() != 0) std::memcpy(at, bytes.Data(), bytes.Size());
        at += bytes.Size();
        bytes.Clear();
    }
    ByteBuffer binary = manifest.BinaryImage();
    if (binary.IsEmpty()) return Fail("the manifest is too large");

    // The files are named exactly as given, written completely under temporary names, and only
    // then renamed, so a failure never leaves a new chunk file beside an old manifest.
    const std::string chunkPath = name + ".yob", manifestPath = name + ".yoc", textPath = manifestPath + ".txt";
    OutputFile chunkFile(chunkPath), manifestFile(manifestPath);
    std::unique_ptr<OutputFile> textFile(text ? new OutputFile(textPath) : nullptr);
    for (OutputFile* file : {&chunkFile, &manifestFile, textFile.get()}) {
        if (file != nullptr && !file->IsOpen()) return Fail(file->Error());
    }
    if (!chunkFile.Write(chunk.Data(), chunk.Size()) || !chunkFile.Commit(false)) return Fail(chunkFile.Error());
    if (!manifestFile.Write(binary.Data(), binary.Size()) || !manifestFile.Commit(false))
        return Fail(manifestFile.Error());
    if (textFile != nullptr) {
        const ByteBuffer& image = manifest.TextImage();
        if (!textFile->Write(image.Data(), image.Size()) || !textFile->Commit(false)) return Fail(textFile->Error());
    }
    if (!chunkFile.Publish()) return Fail(chunkFile.Error());
    if (!manifestFile.Publish()) return Fail(manifestFile.Error());
    if (textFile != nullptr && !textFile->Publish()) return Fail(textFile->Error());
    std::printf("%s: %u resources, %u bytes\n", chunkPath.c_str(), manifest.GetCount(), chunk.Size());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

YALMO_COMMAND("publish", "publish DIR NAME [--tag-file F] [--text]",
              "build a chunk file NAME.yob and its manifest NAME.yoc from a folder", RunPublish);
