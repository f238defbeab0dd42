/*
 * Keeps a catalogue of resources keyed by normalised name and converts it to and from a binary and
 * a text form. Both parsers feed AddLoaded, which normalises and filters names and grows the tag
 * list and the extent. The load methods clear the old contents before parsing, so a parse that
 * fails midway leaves what it had read. Lookups normalise their argument too, so "Data/A.png" and
 * "data\a.png" find the same entry. Install publishes the object through the engine record, and
 * the destructor withdraws it.
 */
#include "Storage/ResourceManifest.h"

#include <string>

#include "Common/EngineRecord.h"
#include "Common/Log.h"
#include "Common/NamedBuffer.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Common/TextReader.h"
#include "Platform/FileSystem.h"
#include "Platform/PerfClock.h"
#include "Storage/ByteOrder.h"
#include "Storage/IResourceManager.h"
#include "Storage/ResourceName.h"

namespace Yalmo {

namespace {

String WithoutLeadingV(StringPtr text) {
    String result(text);
    result.TrimLeft(u'v');
    return result;
}

// The fields of one text line: runs of '|' separate, so no field is empty.
std::vector<String> SplitFields(StringPtr line) {
    std::vector<String> fields;
    const int length = line.Length();
    int start = 0;
    // The index runs one past the end so that the last field is closed without a separator after
    // it. "a||b" gives "a" and "b", so an omitted field shifts the later ones left.
    for (int i = 0; i <= length; ++i) {
        if (i == length || line[i] == u'|') {
            if (i > start) fields.emplace_back(String(line.Str() + start, i - start));
            start = i + 1;
        }
    }
    return fields;
}

void AppendUtf8(std::string& out, StringPtr text) {
    out += StringEncoding::ToUtf8(text);
}

// Writes a 32-bit unit count and then the units without a terminator, moving the cursor past both:
// "ab" takes 4 + 2 * 2 = 8 bytes. The caller must have sized the buffer beforehand.
void AppendUnits(ByteBuffer& out, _dword& cursor, StringPtr text) {
    const int units = text.Length();
    StoreLe32(out.Data() + cursor, static_cast<_dword>(units));
    cursor += 4;
    for (int i = 0; i < units; ++i, cursor += 2) StoreLe16(out.Data() + cursor, text[i]);
}

} // namespace

IResourceManifest* GetInstalledManifest() {
    return static_cast<IResourceManifest*>(GetEngineRecord().mResourceManifest);
}

ResourceManifest::~ResourceManifest() {
    EngineRecord& record = GetEngineRecord();
    // The record may by now hold a manifest installed after this one; the comparison leaves that
    // one in place.
    if (record.mResourceManifest == static_cast<IResourceManifest*>(this)) record.mResourceManifest = nullptr;
}

void ResourceManifest::Install() {
    GetEngineRecord().mResourceManifest = static_cast<IResourceManifest*>(this);
}

void ResourceManifest::SetVersion(StringPtr text) {
    mVersion = WithoutLeadingV(text);
}

void ResourceManifest::Clear() {
    mVersion.Clear();
    mBase.Clear();
    mExtent = 0;
    mEntries.Clear();
    mTags.clear();
}

void ResourceManifest::AddLoaded(StringPtr name, _int size, _int offset, const ResourceDigest& digest, StringPtr tag) {
    String key = NormalizeResourceName(name);
    // The check has to see the normalised key: "a\..\b" has become "b" and passes, while a ".."
    // that normalising left in is refused. A refused name adds no tag and no extent.
    if (!IsSafeResourceName(key)) {
        Trace(u"[RM] Refused resource name : %ls", key);
        return;
    }
    mEntries.Insert(Entry{key, size, offset, digest, String(tag)});
    if (!HasTag(tag)) mTags.emplace_back(tag);
    if (offset != -1 && size != -1) {
        // Both come from the file: a negative pair or a sum past 32 bits does not move the extent.
        const _large end = _large(offset) + _large(size);
        // Offset 100 with size 50 raises the extent to 150; a later entry at 20 with size 30 ends
        // at 50 and leaves it alone.
        if (offset >= 0 && size >= 0 && end <= 0xFFFFFFFFll && end > _large(mExtent))
            mExtent = static_cast<_dword>(end);
    }
}

bool ResourceManifest::Load(const ByteBuffer& buffer) {
    if (buffer.Size() >= 4 && LoadLe32(buffer.Data()) == _MANIFEST_MAGIC) return LoadBinary(buffer);
    Clear();
    const _large start = PerfCounter();
    ParseText(buffer);
    Trace(u"[RM] Load manifest(txt) costs %3.2f ms", PerfMilliseconds(start, PerfCounter()));
    // The entry count alone decides: a text with only a version line returns false, yet the
    // version has been set.
    return GetCount() > 0;
}

bool ResourceManifest::LoadBinary(const ByteBuffer& buffer) {
    // A buffer without the magic is turned away before Clear, so the current contents survive;
    // past this line they are gone.
    if (buffer.Size() < 4 || LoadLe32(buffer.Data()) != _MANIFEST_MAGIC) return false;
    Clear();
    const _large start = PerfCounter();
    const bool complete = ParseBinary(buffer);
    Trace(u"[RM] Load manifest(bin) costs %3.2f ms", PerfMilliseconds(start, PerfCounter()));
    return complete && GetCount() > 0;
}

bool ResourceManifest::ParseBinary(const ByteBuffer& buffer) {
    const _byte* p = buffer.Data();
    const _qword end = buffer.Size();
    _qword cursor = 4;
    if (end - cursor < 8) return false;
    const _dword count = LoadLe32(p + cursor);
    mVersion = StringFormatter::FormatString(u"%u", LoadLe32(p + cursor + 4));
    cursor += 8;
    // Reads a length-prefixed text of at most the limit; false when it does not fit the buffer.
    auto readText = [&](String& out, bool mustHaveUnits) {
        if (end - cursor < 4) return false;
        const _dword units = LoadLe32(p + cursor);
        cursor += 4;
        // Dividing the bytes left by two keeps the test free of overflow: 7 bytes hold at most 3
        // units. The limit also bounds the allocation below.
        if ((mustHaveUnits && units == 0) || units > _MANIFEST_TEXT_LIMIT || (end - cursor) / 2 < units) return false;
        std::u16string text(units, u'\0');
        for (_dword i = 0; i < units; ++i) text[i] = static_cast<char16_t>(LoadLe16(p + cursor + 2 * i));
        cursor += 2 * _qword(units);
        // A zero unit would end the text early and make names collide: refuse it.
        if (text.find(u'\0') != std::u16string::npos) return false;
        out = String(std::u16string_view(text));
        return true;
    };
    // The count comes from the file and nothing is reserved from it. One that is too large ends at
    // the first read that does not fit, with the earlier entries already added.
    for (_dword i = 0; i < count; ++i) {
        String name, tag;
        if (!readText(name, true) || end - cursor < 24) return false;
        const ResourceDigest digest = DigestFromBytes(p + cursor);
        const _int size = static_cast<_int>(LoadLe32(p + cursor + 16));
        const _int offset = static_cast<_int>(LoadLe32(p + cursor + 20));
        cursor += 24;
        if (!readText(tag, false)) return false;
        AddLoaded(name, size, offset, digest, tag);
    }
    return true;
}

bool ResourceManifest::ParseText(const ByteBuffer& buffer) {
    TextReader reader;
    if (!buffer.IsEmpty() && !reader.Attach(buffer.Data(), buffer.Size(), false)) return false;
    String text;
    if (!reader.ReadRest(text)) return false;
    String folder;
    String lastTag;
    const int length = text.Length();
    int start = 0;
    for (int i = 0; i <= length; ++i) {
        if (i < length && text[i] != u'\r' && text[i] != u'\n') continue;
        // Between the CR and the LF of one line end lies an empty line, skipped here like a blank
        // one.
        if (i == start) {
            start = i + 1;
            continue;
        }
        std::vector<String> fields = SplitFields(StringPtr(String(text.Str() + start, i - start)));
        start = i + 1;
        if (fields.size() < 2) continue;
        String first = fields[0];
        first.Lowercase();
        // SplitFields drops empty fields, so "*" stands in for an empty text: "*|[]" returns to
        // the root folder.
        if (first == u"*") first.Clear();
        const String& kind = fields[1];
        // The second field tells the kinds apart: "x|$" sets the base, "v12|#" the version and
        // "data|[]" the folder for the lines that follow. Otherwise it is read as a digest.
        if (kind == u"$") {
            mBase = first;
        } else if (kind == u"#" || kind == u"*") {
            mVersion = WithoutLeadingV(first);
        } else if (kind == u"[]") {
            folder = first;
        } else if (fields.size() >= 3) {
            const ResourceDigest digest = DigestFromText(fields[1]);
            std::size_t next = 2;
            _int offset = -1;
            // The '#' marks an optional offset and moves the later fields along by one. With D for
            // the digest, "a.png|D|#100|50|ui" gives offset 100, size 50 and tag "ui";
            // "a.png|D|50" gives size 50 and leaves the offset at -1.
            if (fields[2].StartsWith(u'#')) {
                String number = fields[2];
                number.TrimLeft(u'#');
                offset = StringFormatter::ParseDecimal(number);
                ++next;
            }
            const _int size = next < fields.size() ? StringFormatter::ParseDecimal(fields[next]) : 0;
            ++next;
            // A tag field of "*" is the empty tag (as a first field of "*" is the empty text).
            if (next < fields.size()) lastTag = fields[next] == u"*" ? String() : fields[next];
            AddLoaded(JoinResourceName(folder, first), size, offset, digest, lastTag);
        }
    }
    return true;
}

bool ResourceManifest::LoadResource(StringPtr name) {
    NamedBuffer bytes;
    if (!GetResourceManager()->LoadResource(name, bytes, true)) return false;
    return Load(bytes);
}

ByteBuffer ResourceManifest::TextImage() const {
    std::string out;
    if (!mBase.IsEmpty()) {
        AppendUtf8(out, mBase);
        out += "|$\r\n";
    }
    if (!mVersion.IsEmpty()) {
        out += 'v';
        AppendUtf8(out, mVersion);
        out += "|#\r\n";
    }
    // Starts empty like the parser's folder, so leading root entries need no folder line. Entries
    // are not regrouped: "a\1", "b\2", "a\3" produce three folder lines.
    String currentFolder;
    bool inheritedTag = false;
    for (const Entry& entry : mEntries) {
        int split = entry.mName.LastIndexOf(u'\\');
        if (split < 0) split = entry.mName.LastIndexOf(u'/');
        if (split < 0) split = entry.mName.LastIndexOf(u':');
        const String folder = split < 0 ? String() : entry.mName.SubString(0, split);
        const String file = entry.mName.SubString(split + 1);
        if (folder != currentFolder) {
            out += folder.IsEmpty() ? std::string("*") : StringEncoding::ToUtf8(folder);
            out += "|[]\r\n";
            currentFolder = folder;
        }
        AppendUtf8(out, file);
        out += '|';
        AppendUtf8(out, entry.mDigest.Text());
        out += '|';
        if (entry.mOffset != -1) out += "#" + std::to_string(entry.mOffset) + "|";
        out += std::to_string(entry.mSize);
        // The tag is a field of its own: glued to the size it would read back as part of it. A
        // line without a tag inherits the previous one, so an empty tag after another is "*".
        if (!entry.mTag.IsEmpty()) {
            out += '|';
            AppendUtf8(out, entry.mTag);
        } else if (inheritedTag) {
            out += "|*";
        }
        inheritedTag = !entry.mTag.IsEmpty();
        out += "\r\n";
    }
    ByteBuffer image;
    image.Attach(out.data(), out.size(), true);
    return image;
}

ByteBuffer ResourceManifest::BinaryImage() const {
    // Must match byte for byte what the second loop writes: a 12-byte header, then for a name "ab"
    // without a tag 8 + 24 + 4 = 36, so 48 in all.
    _qword total = 12;
    for (const Entry& entry : mEntries)
        total += 4 + 2 * _qword(entry.mName.Length()) + 24 + 4 + 2 * _qword(entry.mTag.Length());
    ByteBuffer image;
    if (total > 0x7FFFFFFE || !image.Allocate(static_cast<std::size_t>(total))) return image;
    _dword cursor = 0;
    StoreLe32(image.Data(), _MANIFEST_MAGIC);
    StoreLe32(image.Data() + 4, GetCount());
    // Only the number is stored, so a version "12b" reads back as "12"; the base text has no place
    // in this form.
    StoreLe32(image.Data() + 8, static_cast<_dword>(StringFormatter::ParseDecimal(mVersion)));
    cursor = 12;
    for (const Entry& entry : mEntries) {
        AppendUnits(image, cursor, entry.mName);
        DigestToBytes(entry.mDigest, image.Data() + cursor);
        StoreLe32(image.Data() + cursor + 16, static_cast<_dword>(entry.mSize));
        StoreLe32(image.Data() + cursor + 20, static_cast<_dword>(entry.mOffset));
        cursor += 24;
        AppendUnits(image, cursor, entry.mTag);
    }
    return image;
}

bool ResourceManifest::SaveText(StringPtr path) const {
    // Written beside the old file and renamed over it: a reader never sees half a manifest.
    ByteBuffer image = TextImage();
    return ReplaceFile(path, image.Data(), image.Size());
}

bool ResourceManifest::SaveBinary(StringPtr path) const {
    ByteBuffer image = BinaryImage();
    // Even a catalogue without entries has a 12-byte image, so an empty one means that BinaryImage
    // gave up.
    return !image.IsEmpty() && ReplaceFile(path, image.Data(), image.Size());
}

bool ResourceManifest::Find(StringPtr name, _int& size, _int& offset, ResourceDigest& digest, String& tag) const {
    auto it = mEntries.Find(NormalizeResourceName(name));
    if (!it) return false;
    size = it->mSize;
    offset = it->mOffset;
    digest = it->mDigest;
    tag = it->mTag;
    return true;
}

bool ResourceManifest::GetSize(StringPtr name, _int& size) const {
    auto it = mEntries.Find(NormalizeResourceName(name));
    if (!it) return false;
    size = it->mSize;
    return true;
}

bool ResourceManifest::Contains(StringPtr name) const {
    return mEntries.Contains(NormalizeResourceName(name));
}

void ResourceManifest::Set(StringPtr name, _int size, _int offset, const ResourceDigest& digest, StringPtr tag) {
    String key = NormalizeResourceName(name);
    auto it = mEntries.Find(key);
    if (!it) {
        mEntries.Insert(Entry{key, size, offset, digest, String(tag)});
        return;
    }
    it->mSize = size;
    it->mOffset = offset;
    it->mDigest = digest;
    it->mTag = tag;
}

bool ResourceManifest::Remove(StringPtr name) {
    // The extent and the tag list are not recomputed, so they may still reflect the removed entry.
    return mEntries.Remove(NormalizeResourceName(name));
}

bool ResourceManifest::HasTag(StringPtr tag) const {
    for (const String& known : mTags)
        if (known == tag) return true;
    return false;
}

_dword ResourceManifest::Enumerate(ManifestCallback callback, void* user1, void* user2) const {
    // The digest is passed by reference into the entry, so a callback that keeps it has to copy
    // it. The callback returns nothing and cannot stop the walk.
    if (callback != nullptr)
        for (const Entry& entry : mEntries)
            callback(entry.mName, entry.mSize, entry.mOffset, entry.mDigest, entry.mTag, user1, user2);
    return GetCount();
}

} // namespace Yalmo
