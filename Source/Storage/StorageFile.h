// Positional file access for the storage library. Archives write through IStorageFile so the
// ordering of their writes can be tested against a file that stops part-way (a crash).
#pragma once

#include <memory>

#include "Common/String.h"
#include "Common/Types.h"

namespace Yalmo {

// An open file read and written at absolute positions (never a shared file pointer).
class IStorageFile {
public:
    virtual ~IStorageFile() = default;
    // Exactly length bytes at position; false on a short read or an error.
    virtual bool ReadAt(void* buffer, _qword length, _qword position) = 0;
    // All length bytes at position; false otherwise.
    virtual bool WriteAt(const void* data, _qword length, _qword position) = 0;
    virtual _qword GetSize() = 0;
    virtual bool Truncate(_qword length) = 0;
    // Makes the written data durable (fdatasync).
    virtual bool Sync() = 0;
    virtual bool IsWritable() const = 0;
};

// How a storage file is opened. Writers hold an exclusive flock, readers a shared one, so an
// archive is never written while another process reads or writes it.
enum class StorageOpen {
    _READ,          // existing file, read only
    _READ_WRITE,    // existing file, read and write
    _CREATE,        // create or truncate, read and write; missing folders are made
    _OPEN_OR_CREATE // existing file or a new empty one, read and write; missing folders are made
};

// Opens a file; null when it cannot be opened or locked.
std::shared_ptr<IStorageFile> OpenStorageFile(StringPtr path, StorageOpen mode);

} // namespace Yalmo
