// Files the user names on the command line. These are plain system paths: no '\' translation
// and no case-insensitive lookup (that belongs to engine names, and would make a new file land on
// an existing one of another case). Only regular files are read or replaced, so a device or FIFO
// can neither hang the tool nor be swapped for a file.
#pragma once

#include <string>
#include <vector>

#include "Common/ByteBuffer.h"
#include "Common/String.h"

namespace YalmoTool {

// Reads a whole regular file; error is "PATH: cause" on failure.
bool ReadInputFile(const std::string& path, Yalmo::ByteBuffer& bytes, std::string& error);

// An input opened only after it proved to be a regular file (opened non-blocking, so a FIFO
// cannot stall the open).
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    bool IsOpen() const { return mFd >= 0; }
    int Descriptor() const { return mFd; }
    long long Size() const { return mSize; }
    const std::string& Error() const { return mError; }

private:
    int mFd = -1;
    long long mSize = 0;
    std::string mError;
};

// An output written to a temporary file beside its target and renamed over it by Commit, so the
// target is either unchanged or complete. "-" is standard output. An existing target must be a
// regular file; a symbolic link is followed and the file it names is replaced (the link stays).
// Missing folders of a new file are created.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile(); // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    bool IsOpen() const { return mFd >= 0; }
    bool Write(const void* data, size_t length);
    // Makes the file durable; with rename false it stays under its temporary name until Publish.
    bool Commit(bool rename = true);
    bool Publish();
    const std::string& Error() const { return mError; }

private:
    bool Fail(const std::string& cause);
    std::string mPath;   // as the user named it
    std::string mTarget; // the file that is replaced
    std::string mTemp;
    int mFd = -1;
    unsigned mMode = 0;
    bool mStandardOutput = false;
    bool mDone = false;
    std::string mError;
};

// Writes a whole output file (see OutputFile).
bool WriteOutputFile(const std::string& path, const void* data, size_t size, std::string& error);

// A regular file found below a folder: its system path and the resource name it is stored under
// (parts joined by '\').
struct FolderFile {
    std::string mPath;
    Yalmo::String mName;
};

// Appends every regular file in folder (and its subfolders when recursive; symbolic links are
// skipped), in byte order. Fails naming the file when a name cannot be a resource name (a '\' in
// it, or bytes that are not UTF-8).
bool ListFolderFiles(const std::string& folder, std::vector<FolderFile>& files, std::string& error,
                     bool recursive = true);
// Fails naming both files when two of them would be stored under one resource name (names that
// differ only in case).
bool CheckDistinctNames(const std::vector<FolderFile>& files, std::string& error);

// A file's own name as a resource name, or an error naming it (see ListFolderFiles).
bool FileResourceName(const std::string& fileName, Yalmo::String& name, std::string& error);

} // namespace YalmoTool
