/*
 * Fills an in-memory archive from a zip image by walking its local headers from front to back; the
 * central directory is not read, it only marks the end. Load checks a header, unpacks the entry
 * into a temporary block, compares the CRC-32 and passes the bytes to Write, which adds the
 * archive name and stores them. Load keeps the context's lock for the whole walk, and Write takes
 * it again, so the lock has to be recursive.
 */
#include "Storage/ZipArchive.h"

#include <zlib.h>

#include <cstring>

#include "Common/Compression.h"
#include "Common/Log.h"
#include "Common/Memory.h"
#include "Common/NamedBuffer.h"
#include "Common/StringEncoding.h"
#include "Platform/FileSystem.h"
#include "Storage/ByteOrder.h"
#include "Storage/ResourceName.h"

namespace Yalmo {

namespace {

constexpr _dword kLocalHeaderSignature = 0x04034B50;
constexpr _dword kCentralSignature = 0x02014B50;
constexpr _dword kLocalHeaderSize = 30;
constexpr _dword kMaxNameUnits = 1023;
// Deflate cannot expand a byte into more than 1032 bytes: a larger declared size is a lie, and
// refusing it keeps a hostile header from making us allocate.
constexpr _qword kMaxDeflateRatio = 1032;

// Negative window bits select raw deflate, since zip entries carry no zlib header. The whole input
// goes through one Z_FINISH call, so success needs both the end of the stream and exactly
// destLength bytes; a shorter or longer result fails.
bool Inflate(const _byte* source, _dword sourceLength, _byte* dest, _dword destLength) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = const_cast<_byte*>(source);
    stream.avail_in = sourceLength;
    stream.next_out = dest;
    stream.avail_out = destLength;
    const int result = inflate(&stream, Z_FINISH);
    const bool exact = result == Z_STREAM_END && stream.total_out == destLength;
    inflateEnd(&stream);
    return exact;
}

} // namespace

ZipArchive::ZipArchive(StorageContextPtr context, StringPtr name, StringPtr extension)
    : MemArchive(std::move(context), nullptr, extension) {
    mName = ReduceFolderName(name);
}

IDataStream* ZipArchive::OpenStream(StringPtr name) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    String key = KeyWithExtension(name);
    return OpenItem(key, key);
}

bool ZipArchive::Write(StringPtr name, const void* data, _dword size, const ResourceDigest& digest) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    // Null data is accepted only for an empty entry.
    if (data == nullptr && size != 0) return false;
    String full = mName.IsEmpty() ? String(name) : mName + u"\\" + name;
    return StoreItem(KeyWithExtension(full), data, size, digest);
}

bool ZipArchive::LoadFile(StringPtr path) {
    NamedBuffer bytes;
    return ReadFile(bytes, path) && Load(bytes.Data(), bytes.Size());
}

bool ZipArchive::Load(const void* data, _dword size) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    if (data == nullptr || size <= kLocalHeaderSize) return false;
    const _byte* p = static_cast<const _byte*>(data);
    const _qword end = size;
    _qword cursor = 0;
    // The bounds check below keeps cursor at least one header size before end, so this unsigned
    // subtraction can not wrap.
    while (end - cursor > kLocalHeaderSize) {
        const _byte* header = p + cursor;
        const _dword signature = LoadLe32(header);
        if (signature == kCentralSignature) return true;
        const _dword flags = LoadLe16(header + 6);
        const _dword method = LoadLe16(header + 8);
        if (signature != kLocalHeaderSignature || (flags & 0x80) != 0 || (method != 0 && method != 8)) return false;
        const _dword crc = LoadLe32(header + 14);
        const _dword packedSize = LoadLe32(header + 18);
        const _dword fullSize = LoadLe32(header + 22);
        const _qword nameLength = LoadLe16(header + 26);
        const _qword extraLength = LoadLe16(header + 28);
        const _qword dataStart = cursor + kLocalHeaderSize + nameLength + extraLength;
        // At least 30 bytes must follow the entry's data: in an image of 200 bytes the data may
        // end at 170, not at 171.
        if (dataStart + packedSize > end - kLocalHeaderSize) return false;
        if (method == 0 && packedSize != fullSize) return false;
        // Ten packed bytes may declare at most 10 * 1032 + 64 = 10384 bytes. The product is taken
        // in 64 bits so that a large packedSize can not wrap it.
        if (method == 8 &&
            (fullSize > _qword(packedSize) * kMaxDeflateRatio + 64 || fullSize > Compression::UnpackLimit()))
            return false;

        size_t units = 0;
        auto decoded = StringEncoding::Utf8ToWide(reinterpret_cast<const char*>(header + kLocalHeaderSize),
                                                  static_cast<ptrdiff_t>(nameLength), &units);
        const String entryName = decoded != nullptr ? String(decoded.get()) : String();
        const String key = NormalizeResourceName(entryName);
        // Moved on before the checks below, so that an entry skipped by continue still leads to
        // the next header.
        cursor = dataStart + packedSize;

        if (!mExtension.IsEmpty() && ResourceExtension(key).Compare(mExtension, false) != 0) continue;
        if (units > kMaxNameUnits || !IsSafeResourceName(key)) {
            Trace(u"[RM] Refused resource name : %ls", entryName);
            continue;
        }
        void* block = fullSize != 0 ? Alloc(fullSize) : nullptr;
        if (fullSize != 0 && block == nullptr) return false;
        _byte* out = static_cast<_byte*>(block);
        // The comma expression lets the copy count as success; an empty stored entry skips it, as
        // out is null then.
        bool ok = method == 0 ? (fullSize == 0 || (std::memcpy(out, p + dataStart, fullSize), true))
                              : Inflate(p + dataStart, packedSize, out, fullSize);
        if (ok) {
            // The initial CRC is 0, so an empty stored entry passes only when its header says 0.
            uLong check = crc32(0L, Z_NULL, 0);
            if (fullSize != 0) check = crc32(check, out, fullSize);
            ok = check == crc;
        }
        ResourceDigest digest;
        digest.mWords[0] = crc;
        if (ok) ok = Write(entryName, out, fullSize, digest);
        // Freed whether or not the entry was stored, so Write must be finished with the block when
        // it returns.
        Free(block);
        if (!ok) return false;
    }
    return true;
}

} // namespace Yalmo
