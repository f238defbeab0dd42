// Finding and replacing a section of an ELF file (32- or 64-bit, little-endian). The launcher
// carries its resources in a section that is not loaded at run time; it is read from the file
// through the section headers and can be replaced in a built executable without a linker.
#pragma once

#include "Common/Types.h"

#include "Common/ByteBuffer.h"

namespace Yalmo {

// Offset and size in the file of the section called name. False when the file is not an ELF
// file of a supported kind, its headers lie outside it, or there is no such section (a section
// without file contents counts as missing). Reads only the headers and the section name table.
bool FindElfSection(int fd, const char* name, _qword& offset, _qword& size);

// Reads exactly count bytes at offset of fd (EINTR and short reads retried); false when they
// are not all there.
bool ReadFileExactly(int fd, _qword offset, void* out, _qword count);
// The same over a file image in memory.
bool FindElfSection(const _byte* image, _qword imageSize, const char* name, _qword& offset, _qword& size);

// A copy of image whose section name holds data: the section is replaced when it exists and
// appended (with its name added to the section name table) when it does not. Everything that is
// loaded at run time keeps its place; the section contents and the section header table move to
// the end, followed by whatever followed the ELF image in the file (an appended payload). A
// section that is loaded at run time cannot be replaced. False (out empty) on failure.
bool SetElfSection(const _byte* image, _qword imageSize, const char* name, const _byte* data, _qword dataSize,
                   ByteBuffer& out);

} // namespace Yalmo
