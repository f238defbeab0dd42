/*
 * Reads and writes a packed archive of named byte blocks, either directly from an ELF file or
 * through a copy held in memory. LoadEmbeddedResource finds the section, reads the header and the
 * entry table, then fetches one resource without reading the data of the others. ResourceArchive
 * works on the whole archive: Load checks it and takes in the entries, Set and Remove change them,
 * and Save lays them out again. Both readers share CheckHeader and InRange, so an offset is tested
 * against the archive size before it is followed.
 */
#include "Platform/ResourceArchive.h"

#include "Common/StringEncoding.h"
#include "Platform/ElfSection.h"
#include "Platform/SystemPath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace Yalmo {

namespace {

constexpr char kMagic[4] = {'Y', 'R', 'E', 'S'};
constexpr _dword kVersion = 1;
constexpr _qword kHeaderSize = 16;
constexpr _qword kEntrySize = 16;

// Puts the value together byte by byte, so neither the byte order of the machine nor the alignment
// of p matters: the bytes 10 00 00 00 (hex) give 16.
_dword ReadU32(const _byte* p) {
    return _dword(p[0]) | (_dword(p[1]) << 8) | (_dword(p[2]) << 16) | (_dword(p[3]) << 24);
}

void PutU32(std::vector<_byte>& out, size_t at, _dword value) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<_byte>(value >> (8 * i));
}

bool SameIgnoringAsciiCase(const char* a, size_t aLength, const std::string& b) {
    if (aLength != b.size()) return false;
    for (size_t i = 0; i < aLength; ++i) {
        if (FoldLower(a[i]) != FoldLower(b[i])) return false;
    }
    return true;
}

// Checks the archive header and entry table at the start of an archive of archiveSize bytes;
// returns the entry count, -1 when malformed.
long CheckHeader(const _byte* header, _qword archiveSize) {
    if (archiveSize < kHeaderSize || std::memcmp(header, kMagic, 4) != 0 || ReadU32(header + 4) != kVersion) return -1;
    _qword count = ReadU32(header + 8);
    // Dividing the space instead of multiplying the count keeps the test free of overflow. An
    // archive of 48 bytes has 32 left after the header, so a count of 2 passes and 3 is refused.
    if (count > (archiveSize - kHeaderSize) / kEntrySize) return -1;
    return static_cast<long>(count);
}

bool InRange(_dword offset, _dword size, _qword archiveSize) {
    // The first test must come first: it guarantees that the subtraction in the second can not
    // wrap. With an archive of 100 bytes, offset 90 and size 20 fail because only 10 bytes remain;
    // offset 100 with size 0 passes.
    return _qword(offset) <= archiveSize && _qword(size) <= archiveSize - offset;
}

} // namespace

bool LoadEmbeddedResource(StringPtr module, StringPtr name, ByteBuffer& buffer) {
    if (name.Length() == 0) return false;
    std::string path = module.Length() == 0 ? std::string("/proc/self/exe") : ToSystemPath(module);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool loaded = false;
    _qword base = 0, size = 0;
    _byte header[kHeaderSize];
    if (FindElfSection(fd, kResourceSection, base, size) && ReadFileExactly(fd, base, header, kHeaderSize)) {
        long count = CheckHeader(header, size);
        // A refused header (-1) and an archive without entries (0) both give an empty table, and
        // the read below is then skipped.
        std::vector<_byte> table(count > 0 ? static_cast<size_t>(count) * kEntrySize : 0);
        std::string wanted = StringEncoding::ToUtf8(name);
        std::string entryName;
        if (count > 0 && ReadFileExactly(fd, base + kHeaderSize, table.data(), table.size())) {
            for (long i = 0; i < count && !loaded; ++i) {
                const _byte* entry = table.data() + i * kEntrySize;
                _dword nameOffset = ReadU32(entry), nameLength = ReadU32(entry + 4);
                _dword dataOffset = ReadU32(entry + 8), dataSize = ReadU32(entry + 12);
                // Folding ASCII case keeps the byte length, so a different length rules an entry
                // out without reading its name from the file. An entry that points outside the
                // section is passed over here, whereas ResourceArchive::Load refuses the whole
                // archive for it.
                if (nameLength != wanted.size() || !InRange(nameOffset, nameLength, size) ||
                    !InRange(dataOffset, dataSize, size))
                    continue;
                entryName.resize(nameLength);
                if (!ReadFileExactly(fd, base + nameOffset, entryName.data(), nameLength) ||
                    !SameIgnoringAsciiCase(entryName.data(), entryName.size(), wanted))
                    continue;
                // The first match decides; an empty resource counts as missing.
                if (dataSize != 0 && buffer.Allocate(dataSize)) {
                    loaded = ReadFileExactly(fd, base + dataOffset, buffer.Data(), dataSize);
                    // A failed read must not leave a partly filled buffer with the caller.
                    if (!loaded) buffer.Clear();
                }
                break;
            }
        }
    }
    ::close(fd);
    return loaded;
}

// Entries are added one by one, and a failure at any of them clears those already taken in, so a
// caller sees either the complete archive or an empty one.
bool ResourceArchive::Load(const _byte* data, _qword size) {
    mEntries.clear();
    long count = data != nullptr ? CheckHeader(data, size) : -1;
    if (count < 0) return false;
    for (long i = 0; i < count; ++i) {
        const _byte* entry = data + kHeaderSize + i * kEntrySize;
        _dword nameOffset = ReadU32(entry), nameLength = ReadU32(entry + 4);
        _dword dataOffset = ReadU32(entry + 8), dataSize = ReadU32(entry + 12);
        if (nameLength == 0 || !InRange(nameOffset, nameLength, size) || !InRange(dataOffset, dataSize, size)) {
            mEntries.clear();
            return false;
        }
        String name =
            StringEncoding::FromUtf8(std::string_view(reinterpret_cast<const char*>(data + nameOffset), nameLength));
        // Find looks at the entries loaded so far, so of two names that differ only in ASCII case
        // the second one causes the refusal. The decoded text is tested for emptiness as well,
        // since the byte length was all that was known before.
        if (name.IsEmpty() || Find(name) >= 0) {
            mEntries.clear();
            return false;
        }
        Entry loaded{name, ByteBuffer()};
        if (!loaded.mData.Attach(data + dataOffset, dataSize)) {
            mEntries.clear();
            return false;
        }
        mEntries.push_back(std::move(loaded));
    }
    return true;
}

// Builds the fixed part first with zeroed entries, then fills in each offset as its name or data
// is appended. One entry called "launcher.lua" gives a name offset of 16 + 16 = 32; the 12 name
// bytes end at 44, and padding moves the data to 48.
ByteBuffer ResourceArchive::Save() const {
    std::vector<std::string> names;
    _qword namesSize = 0;
    for (const Entry& entry : mEntries) {
        names.push_back(StringEncoding::ToUtf8(entry.mName));
        namesSize += names.back().size();
    }
    std::vector<_byte> out(kHeaderSize + mEntries.size() * kEntrySize, 0);
    std::memcpy(out.data(), kMagic, 4);
    PutU32(out, 4, kVersion);
    PutU32(out, 8, static_cast<_dword>(mEntries.size()));
    out.reserve(out.size() + namesSize);
    for (size_t i = 0; i < names.size(); ++i) {
        // The current end of the output is the offset, so it has to be stored before the name is
        // appended. PutU32 goes by index and not by pointer, so it still works after an insert has
        // moved the storage.
        PutU32(out, kHeaderSize + i * kEntrySize, static_cast<_dword>(out.size()));
        PutU32(out, kHeaderSize + i * kEntrySize + 4, static_cast<_dword>(names[i].size()));
        out.insert(out.end(), names[i].begin(), names[i].end());
    }
    for (size_t i = 0; i < mEntries.size(); ++i) {
        while (out.size() % 16 != 0) out.push_back(0);
        PutU32(out, kHeaderSize + i * kEntrySize + 8, static_cast<_dword>(out.size()));
        const ByteBuffer& data = mEntries[i].mData;
        PutU32(out, kHeaderSize + i * kEntrySize + 12, data.Size());
        out.insert(out.end(), data.Data(), data.Data() + data.Size());
    }
    ByteBuffer saved;
    saved.Attach(out.data(), out.size());
    return saved;
}

int ResourceArchive::Find(StringPtr name) const {
    for (size_t i = 0; i < mEntries.size(); ++i) {
        if (mEntries[i].mName.Compare(name, false) == 0) return static_cast<int>(i);
    }
    return -1;
}

// The new bytes are prepared before the lookup, so a failed Attach leaves the archive as it was. A
// null pointer is accepted with size 0; the archive keeps such an entry, although
// LoadEmbeddedResource reports it as missing.
bool ResourceArchive::Set(StringPtr name, const _byte* data, _qword size) {
    // The whole archive must stay addressable with 32-bit offsets.
    if (name.Length() == 0 || size > 0x7FFFFFFF || (data == nullptr && size != 0)) return false;
    ByteBuffer bytes;
    if (!bytes.Attach(data, static_cast<size_t>(size))) return false;
    int index = Find(name);
    if (index >= 0)
        mEntries[static_cast<size_t>(index)].mData = std::move(bytes);
    else
        mEntries.push_back({String(name), std::move(bytes)});
    return true;
}

// Later entries move down by one, so an index obtained from Find before the removal may name
// another entry afterwards.
bool ResourceArchive::Remove(StringPtr name) {
    int index = Find(name);
    if (index < 0) return false;
    mEntries.erase(mEntries.begin() + index);
    return true;
}

} // namespace Yalmo
