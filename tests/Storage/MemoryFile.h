// An in-memory IStorageFile for archive tests. It can stop after a number of writes, as a
// process killed at that point would, optionally tearing the write it stops in.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Storage/StorageFile.h"

namespace YalmoTest {

using Yalmo::_byte;
using Yalmo::_qword;

class MemoryFile final : public Yalmo::IStorageFile {
public:
    explicit MemoryFile(std::vector<_byte> bytes = {}, bool writable = true)
        : mBytes(std::move(bytes)), mWritable(writable) {}

    // Writes (and truncations) after the first `count` fail. With tear set, the failing write
    // stores its first half before failing.
    void StopAfter(long count, bool tear = false) {
        mWritesLeft = count;
        mTear = tear;
    }
    long WritesDone() const { return mWritesDone; }
    const std::vector<_byte>& Bytes() const { return mBytes; }
    long Syncs() const { return mSyncs; }

    bool ReadAt(void* buffer, _qword length, _qword position) override {
        if (position > mBytes.size() || length > mBytes.size() - position) return false;
        if (length != 0) std::memcpy(buffer, mBytes.data() + position, length);
        return true;
    }
    bool WriteAt(const void* data, _qword length, _qword position) override {
        if (!mWritable || !Allow()) {
            if (mWritable && mTear && !mTorn) {
                mTorn = true;
                Store(data, length / 2, position);
            }
            return false;
        }
        Store(data, length, position);
        return true;
    }
    _qword GetSize() override { return mBytes.size(); }
    bool Truncate(_qword length) override {
        if (!mWritable || !Allow()) return false;
        mBytes.resize(length);
        return true;
    }
    bool Sync() override {
        ++mSyncs;
        return true;
    }
    bool IsWritable() const override { return mWritable; }

private:
    bool Allow() {
        if (mWritesLeft == 0) return false;
        if (mWritesLeft > 0) --mWritesLeft;
        ++mWritesDone;
        return true;
    }
    void Store(const void* data, _qword length, _qword position) {
        if (position + length > mBytes.size()) mBytes.resize(position + length);
        if (length != 0) std::memcpy(mBytes.data() + position, data, length);
    }

    std::vector<_byte> mBytes;
    bool mWritable;
    long mWritesLeft = -1;
    long mWritesDone = 0;
    long mSyncs = 0;
    bool mTear = false;
    bool mTorn = false;
};

} // namespace YalmoTest
