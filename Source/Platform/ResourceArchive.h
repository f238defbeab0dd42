// Embedded resources. An executable carries its resources (the launcher script, skin images,
// packed files) in the ELF section ".yalmores", which is not loaded at run time and survives
// strip. The section holds one archive; all integers are little-endian 32-bit:
//
//   offset 0   magic "YRES"
//          4   version, 1
//          8   entry count n
//         12   0 (reserved)
//         16   n entries of 16 bytes: name offset, name length (UTF-8 bytes, no terminator),
//              data offset, data size; offsets count from the start of the archive
//   names and data follow the entries (the writer puts the names first, then each entry's data
//   aligned to 16 bytes, in entry order).
//
// Names are file names ("launcher.lua", "ICON101.png") and are matched without regard to ASCII
// case; a name occurs at most once.
#pragma once

#include "Common/ByteBuffer.h"
#include "Common/String.h"

#include <vector>

namespace Yalmo {

// The name of the section that holds the archive.
inline constexpr char kResourceSection[] = ".yalmores";

// Copies the resource called name out of module (an ELF file; empty: the running executable)
// into buffer. An empty name, a missing resource and a resource of size 0 fail.
bool LoadEmbeddedResource(StringPtr module, StringPtr name, ByteBuffer& buffer);

// An archive held in memory, for tools that list, extract and replace resources.
class ResourceArchive {
public:
    // Replaces the contents with the archive in data. False (archive empty) when the data is not
    // a well-formed archive: bad magic or version, an entry outside the data, a duplicate name.
    bool Load(const _byte* data, _qword size);
    // The archive in the layout above.
    ByteBuffer Save() const;

    int Count() const { return static_cast<int>(mEntries.size()); }
    const String& GetName(int index) const { return mEntries[static_cast<size_t>(index)].mName; }
    const ByteBuffer& GetData(int index) const { return mEntries[static_cast<size_t>(index)].mData; }
    // Index of the entry whose name matches without regard to ASCII case, -1 when none does.
    int Find(StringPtr name) const;
    // Replaces the data of an entry with that name (keeping its place and spelling) or appends a
    // new entry. An empty name or one that does not fit the format fails.
    bool Set(StringPtr name, const _byte* data, _qword size);
    // False when there is no such entry.
    bool Remove(StringPtr name);

private:
    struct Entry {
        String mName;
        ByteBuffer mData;
    };
    std::vector<Entry> mEntries;
};

} // namespace Yalmo
