/*
 * Looks up a section of an ELF file by name and builds copies of an image with a section replaced
 * or added. Look-ups go through a ReadAt callback, so the same header code serves a file
 * descriptor and a memory block. ClassOf picks the 32- or 64-bit instantiation, Headers loads the
 * section headers and the name table, and FindIn or SetIn works from those. SetIn puts the new
 * image together in a vector, front to back, and writes the ELF header last because its fields
 * depend on the final layout.
 */
#include "Platform/ElfSection.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Yalmo {

// Uses pread, so the descriptor's file position neither matters nor moves. End of file before
// count bytes counts as failure, and out may then be partly filled. A count of 0 succeeds without
// a read.
bool ReadFileExactly(int fd, _qword offset, void* out, _qword count) {
    _qword done = 0;
    while (done < count) {
        ssize_t got = ::pread(fd, static_cast<char*>(out) + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<_qword>(got);
    }
    return true;
}

namespace {

// Section name tables larger than this are not believed.
constexpr _qword kMaxNameTable = 16u << 20;

// Elf32 and Elf64 only bundle the header types of one class, so that the templates below are
// written once for both.
struct Elf32 {
    using Ehdr = Elf32_Ehdr;
    using Shdr = Elf32_Shdr;
    using Phdr = Elf32_Phdr;
};

struct Elf64 {
    using Ehdr = Elf64_Ehdr;
    using Shdr = Elf64_Shdr;
    using Phdr = Elf64_Phdr;
};

// Reads exactly count bytes at offset; false when they are not all there.
using ReadAt = bool (*)(const void* source, _qword offset, void* out, _qword count);

struct FileSource {
    int mFd;
    _qword mSize;
};

bool ReadFromFile(const void* source, _qword offset, void* out, _qword count) {
    const FileSource* file = static_cast<const FileSource*>(source);
    // Comparing count with the remaining bytes avoids the sum offset + count, which could wrap.
    // With a size of 100 and an offset of 90, a count of 20 fails because 20 > 10.
    if (offset > file->mSize || count > file->mSize - offset) return false;
    return ReadFileExactly(file->mFd, offset, out, count);
}

struct MemorySource {
    const _byte* mData;
    _qword mSize;
};

bool ReadFromMemory(const void* source, _qword offset, void* out, _qword count) {
    const MemorySource* memory = static_cast<const MemorySource*>(source);
    if (offset > memory->mSize || count > memory->mSize - offset) return false;
    if (count != 0) std::memcpy(out, memory->mData + offset, count);
    return true;
}

// Headers of one ELF file, checked against its size.
template <typename E>
struct Headers {
    typename E::Ehdr mHeader;
    std::vector<typename E::Shdr> mSections;
    std::string mNames; // the section name table
    _qword mNameIndex = 0;

    // Must succeed before Find or the fields are used. The order matters: the first section header
    // is read alone, because the count and the name table index may have to come from it before
    // the whole table can be read.
    bool Load(const void* source, ReadAt read, _qword fileSize) {
        if (!read(source, 0, &mHeader, sizeof(mHeader))) return false;
        if (mHeader.e_shoff == 0 || mHeader.e_shentsize != sizeof(typename E::Shdr)) return false;
        typename E::Shdr first;
        if (!read(source, mHeader.e_shoff, &first, sizeof(first))) return false;
        // Large files keep the real count and name-table index in the first section header.
        _qword count = mHeader.e_shnum != 0 ? mHeader.e_shnum : first.sh_size;
        mNameIndex = mHeader.e_shstrndx != SHN_XINDEX ? mHeader.e_shstrndx : first.sh_link;
        // The count is held to what the file could contain before the vector is sized, so a
        // corrupt header can't ask for a huge allocation. The index check keeps the access to
        // mSections below in range.
        if (count == 0 || count > fileSize / sizeof(typename E::Shdr) || mNameIndex >= count) return false;
        mSections.resize(count);
        if (!read(source, mHeader.e_shoff, mSections.data(), count * sizeof(typename E::Shdr))) return false;
        const typename E::Shdr& names = mSections[mNameIndex];
        if (names.sh_type == SHT_NOBITS || names.sh_size > kMaxNameTable) return false;
        mNames.resize(names.sh_size);
        return read(source, names.sh_offset, mNames.data(), names.sh_size);
    }

    // Index of the section called name, -1 when there is none.
    long Find(const char* name) const {
        // Entry 0 is the reserved null section, so the search starts at 1. Among sections with the
        // same name the first one wins.
        for (size_t i = 1; i < mSections.size(); ++i) {
            _qword at = mSections[i].sh_name;
            // The name must also end with a zero byte inside the table. Without that test, a name
            // cut off by the table's end would match through the terminator that std::string adds.
            if (at < mNames.size() && std::strcmp(mNames.c_str() + at, name) == 0 &&
                mNames.find('\0', at) != std::string::npos)
                return static_cast<long>(i);
        }
        return -1;
    }
};

// Only little-endian files pass, as the headers are later copied into the structures without
// swapping bytes. The class byte is returned unchecked; callers treat values other than the two
// known classes as failure.
int ClassOf(const void* source, ReadAt read) {
    unsigned char ident[EI_NIDENT];
    if (!read(source, 0, ident, sizeof(ident)) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
        ident[EI_DATA] != ELFDATA2LSB)
        return ELFCLASSNONE;
    return ident[EI_CLASS];
}

template <typename E>
bool FindIn(const void* source, ReadAt read, _qword fileSize, const char* name, _qword& offset, _qword& size) {
    Headers<E> headers;
    if (!headers.Load(source, read, fileSize)) return false;
    long index = headers.Find(name);
    if (index < 0) return false;
    const typename E::Shdr& section = headers.mSections[static_cast<size_t>(index)];
    // Load checks the headers and the name table, not where other sections lie, so the contents
    // are checked here. offset and size are written only on success.
    if (section.sh_type == SHT_NOBITS || section.sh_offset > fileSize || section.sh_size > fileSize - section.sh_offset)
        return false;
    offset = section.sh_offset;
    size = section.sh_size;
    return true;
}

bool Find(const void* source, ReadAt read, _qword fileSize, const char* name, _qword& offset, _qword& size) {
    switch (ClassOf(source, read)) {
    case ELFCLASS32: return FindIn<Elf32>(source, read, fileSize, name, offset, size);
    case ELFCLASS64: return FindIn<Elf64>(source, read, fileSize, name, offset, size);
    default: return false;
    }
}

void PadTo(std::vector<_byte>& out, _qword alignment) {
    while (out.size() % alignment != 0) out.push_back(0);
}

template <typename T>
void AppendBytes(std::vector<_byte>& out, const T* data, _qword count) {
    const _byte* bytes = reinterpret_cast<const _byte*>(data);
    out.insert(out.end(), bytes, bytes + count);
}

template <typename E>
bool SetIn(const _byte* image, _qword imageSize, const char* name, const _byte* data, _qword dataSize,
           std::vector<_byte>& out) {
    MemorySource source{image, imageSize};
    Headers<E> headers;
    if (!headers.Load(&source, ReadFromMemory, imageSize)) return false;
    long index = headers.Find(name);
    if (index > 0 && (headers.mSections[static_cast<size_t>(index)].sh_flags & SHF_ALLOC) != 0) return false;
    // An added section must leave the count below SHN_LORESERVE, where e_shnum can still hold it.
    // Replacing a section doesn't change the count and has no such limit.
    if (index < 0 && headers.mSections.size() + 1 >= SHN_LORESERVE) return false;

    // Everything except the replaced section and the section header table keeps its place.
    typename E::Ehdr header = headers.mHeader;
    // keep grows to the highest end of the ELF header, program headers, segments and other
    // sections. A replaced section lying behind all of these is cut off instead of left as dead
    // bytes: if the rest ends at 5000, the new contents start at 5008, the next multiple of 16.
    _qword keep = sizeof(header);
    if (header.e_phnum != 0) {
        if (header.e_phentsize != sizeof(typename E::Phdr)) return false;
        keep = std::max<_qword>(keep, header.e_phoff + _qword(header.e_phnum) * sizeof(typename E::Phdr));
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            typename E::Phdr segment;
            if (!ReadFromMemory(&source, header.e_phoff + i * sizeof(segment), &segment, sizeof(segment))) return false;
            keep = std::max<_qword>(keep, _qword(segment.p_offset) + segment.p_filesz);
        }
    }
    for (size_t i = 1; i < headers.mSections.size(); ++i) {
        const typename E::Shdr& section = headers.mSections[i];
        if (static_cast<long>(i) != index && section.sh_type != SHT_NOBITS)
            keep = std::max<_qword>(keep, _qword(section.sh_offset) + section.sh_size);
    }
    if (keep > imageSize) return false;
    // Where the ELF image ends: bytes after it (a payload appended to the program) are not the
    // ELF file's own and go along unchanged, after the new section header table.
    _qword end = std::max<_qword>(keep, _qword(header.e_shoff) + headers.mSections.size() * sizeof(typename E::Shdr));
    if (index > 0 && headers.mSections[static_cast<size_t>(index)].sh_type != SHT_NOBITS) {
        const typename E::Shdr& old = headers.mSections[static_cast<size_t>(index)];
        end = std::max<_qword>(end, _qword(old.sh_offset) + old.sh_size);
    }
    if (end > imageSize) return false;

    std::vector<typename E::Shdr> sections = headers.mSections;
    std::vector<_byte> result(image, image + keep);
    if (index < 0) {
        // The name goes into a copy of the name table at the end.
        std::string names = headers.mNames;
        typename E::Shdr added{};
        // The old table's size is the offset of the new name. Adding a four-letter name to a
        // 100-byte table gives sh_name 100 and a table of 105 bytes, and existing name offsets
        // stay valid.
        added.sh_name = static_cast<decltype(added.sh_name)>(names.size());
        added.sh_type = SHT_PROGBITS;
        added.sh_addralign = 1;
        names.append(name);
        names.push_back('\0');
        // Finish with this reference before the push_back below, which may move the vector's
        // storage.
        typename E::Shdr& table = sections[headers.mNameIndex];
        table.sh_offset = static_cast<decltype(table.sh_offset)>(result.size());
        table.sh_size = static_cast<decltype(table.sh_size)>(names.size());
        AppendBytes(result, names.data(), names.size());
        sections.push_back(added);
        index = static_cast<long>(sections.size() - 1);
    }
    PadTo(result, 16);
    typename E::Shdr& target = sections[static_cast<size_t>(index)];
    target.sh_offset = static_cast<decltype(target.sh_offset)>(result.size());
    target.sh_size = static_cast<decltype(target.sh_size)>(dataSize);
    // In a 32-bit file sh_size has only 32 bits; a dataSize that doesn't fit comes back changed
    // and is refused.
    if (target.sh_size != dataSize) return false;
    AppendBytes(result, data, dataSize);
    PadTo(result, 8);

    header.e_shoff = static_cast<decltype(header.e_shoff)>(result.size());
    // Keeps the form in which the file stored its count: in e_shnum, or in the first section
    // header when e_shnum is 0. The table must be changed before it is appended below.
    if (header.e_shnum != 0)
        header.e_shnum = static_cast<decltype(header.e_shnum)>(sections.size());
    else
        sections[0].sh_size = static_cast<decltype(sections[0].sh_size)>(sections.size());
    AppendBytes(result, sections.data(), sections.size() * sizeof(typename E::Shdr));
    AppendBytes(result, image + end, imageSize - end);
    // Overwrites the old header copied with the first keep bytes, now that the table's offset and
    // count are known.
    std::memcpy(result.data(), &header, sizeof(header));
    out.swap(result);
    return true;
}

} // namespace

bool FindElfSection(int fd, const char* name, _qword& offset, _qword& size) {
    struct stat st;
    // Only regular files are accepted, because st_size is the limit for the reads and checks that
    // follow.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    FileSource source{fd, static_cast<_qword>(st.st_size)};
    return Find(&source, ReadFromFile, source.mSize, name, offset, size);
}

bool FindElfSection(const _byte* image, _qword imageSize, const char* name, _qword& offset, _qword& size) {
    MemorySource source{image, imageSize};
    return image != nullptr && Find(&source, ReadFromMemory, imageSize, name, offset, size);
}

bool SetElfSection(const _byte* image, _qword imageSize, const char* name, const _byte* data, _qword dataSize,
                   ByteBuffer& out) {
    // Built aside: image or data may point into out.
    std::vector<_byte> result;
    MemorySource source{image, imageSize};
    bool ok = image != nullptr && (data != nullptr || dataSize == 0) && name != nullptr && *name != 0;
    if (ok) {
        switch (ClassOf(&source, ReadFromMemory)) {
        case ELFCLASS32: ok = SetIn<Elf32>(image, imageSize, name, data, dataSize, result); break;
        case ELFCLASS64: ok = SetIn<Elf64>(image, imageSize, name, data, dataSize, result); break;
        default: ok = false;
        }
    }
    // out is first touched here, after image and data have been read for the last time.
    if (!ok || !out.Attach(result.data(), result.size())) {
        out.Clear();
        return false;
    }
    return true;
}

} // namespace Yalmo
