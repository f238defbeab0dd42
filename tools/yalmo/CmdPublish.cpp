// yalmo publish DIR NAME [--tag-file F] [--text]: a game's chunk file NAME.yob and manifest
// NAME.yoc (binary; with --text also NAME.yoc.txt in the text form) from a folder of resources.
//
// Each resource is stored packed ("Zip") in the chunk file; the manifest gives its offset, its
// stored size, the digest of the stored bytes and its tag. A tag file holds lines "PREFIX|TAG":
// a resource whose name is PREFIX or lies below the folder PREFIX gets TAG (the longest prefix
// wins). Everything is built in memory first, so bad input writes nothing.

#include "Command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/MessageDigest.h"
#include "Common/NamedBuffer.h"
#include "Common/StringEncoding.h"
#include "Platform/FileSystem.h"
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
    NamedBuffer bytes;
    if (!ReadFile(bytes, Wide(path))) {
        error = path + ": cannot read";
        return false;
    }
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

void CollectName(StringPtr name, StringPtr, void* user) {
    static_cast<std::vector<String>*>(user)->emplace_back(name);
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
    const String folder = Wide(positional[0]);
    const std::string name = positional[1];
    if (!FolderExists(folder)) return Fail(positional[0] + ": no such folder");
    std::vector<TagRule> rules;
    std::string error;
    if (!tagFile.empty() && !ReadTagRules(tagFile, rules, error)) return Fail(error);

    std::vector<String> files;
    EnumFiles(&files, nullptr, folder, true, CollectName);
    if (files.empty()) return Fail(positional[0] + ": no resources");
    std::sort(files.begin(), files.end(),
              [](const String& a, const String& b) { return NormalizeResourceName(a) < NormalizeResourceName(b); });

    ByteBuffer chunk;
    ResourceManifest manifest;
    for (const String& file : files) {
        const String key = NormalizeResourceName(file);
        if (!IsSafeResourceName(key)) return Fail(StringEncoding::ToUtf8(file) + ": unusable resource name");
        NamedBuffer bytes;
        if (!ReadFile(bytes, String(folder) + u"/" + file)) return Fail(StringEncoding::ToUtf8(file) + ": cannot read");
        if (!Compression::Pack(bytes, _PACK_ZIP)) return Fail(StringEncoding::ToUtf8(file) + ": cannot pack");
        const _dword offset = chunk.Size();
        if (_qword(offset) + bytes.Size() > 0x7FFFFFFE || !chunk.Append(bytes.Data(), bytes.Size()))
            return Fail("the chunk file would exceed 2 GiB");
        manifest.Set(key, static_cast<_int>(bytes.Size()), static_cast<_int>(offset),
                     MessageDigest::Digest(bytes.Data(), bytes.Size()), TagOf(key, rules));
    }
    ByteBuffer binary = manifest.BinaryImage();
    if (binary.IsEmpty()) return Fail("the manifest is too large");

    const std::string chunkPath = name + ".yob", manifestPath = name + ".yoc";
    if (!ReplaceFile(Wide(chunkPath), chunk.Data(), chunk.Size())) return Fail(chunkPath + ": cannot write");
    if (!ReplaceFile(Wide(manifestPath), binary.Data(), binary.Size())) return Fail(manifestPath + ": cannot write");
    if (text && !manifest.SaveText(Wide(manifestPath + ".txt"))) return Fail(manifestPath + ".txt: cannot write");
    std::printf("%s: %u resources, %u bytes\n", chunkPath.c_str(), manifest.GetCount(), chunk.Size());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

YALMO_COMMAND("publish", "publish DIR NAME [--tag-file F] [--text]",
              "build a chunk file NAME.yob and its manifest NAME.yoc from a folder", RunPublish);
