// File: the platform file handle. Reads and writes work at the current position; positions and
// sizes are 64-bit. A File whose open failed holds no descriptor, and all its operations then
// fail without calling the system. Descriptors are never inherited by started programs.
#pragma once

#include "Common/ByteBuffer.h"
#include "Common/String.h"

namespace Yalmo {

class File {
public:
    // Text encodings of WriteText.
    static constexpr int _ENCODING_UTF16LE = 1;
    static constexpr int _ENCODING_UTF8 = 2;

    File() = default;
    explicit File(int textEncoding) : mTextEncoding(textEncoding) {}
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Creates the file's folder and its missing ancestors, makes an existing file writable by its
    // owner, then opens it for reading and writing, truncated (created when missing).
    bool Create(StringPtr path);
    // An existing file, read only.
    bool OpenRead(StringPtr path);
    // An existing file, read and write (made writable by its owner first).
    bool OpenReadWrite(StringPtr path);
    void Close();
    bool IsOpen() const { return mHandle >= 0; }

    // count 0 succeeds at once. Without read, succeeds only when all count bytes were read
    // (end of file included); with it, *read receives the bytes read.
    bool Read(void* buffer, _qword count, _qword* read = nullptr);
    // count 0 succeeds at once. Without written, succeeds only when all bytes were written.
    bool Write(const void* buffer, _qword count, _qword* written = nullptr);
    // Position from the start of the file.
    bool Seek(_qword position);
    // Current position; 0 without a descriptor.
    _qword Tell() const;
    // 0 without a descriptor.
    _qword GetSize() const;
    // Sets the length; the position is kept.
    bool Truncate(_qword length);
    // The whole file from its start into buffer; fails for files of 2 GiB or more.
    bool ReadAll(ByteBuffer& buffer);
    // The text without terminator in the file's encoding; an empty text succeeds without writing.
    bool WriteText(StringPtr text);

    int GetTextEncoding() const { return mTextEncoding; }
    void SetTextEncoding(int encoding) { mTextEncoding = encoding; }
    // The descriptor, -1 when closed (for callers that need a system call of their own).
    int GetHandle() const { return mHandle; }

private:
    bool Open(StringPtr path, int flags, bool makeWritable, bool createFolder);

    int mHandle = -1;
    _qword mPosition = 0;
    int mTextEncoding = _ENCODING_UTF8;
};

} // namespace Yalmo
