// The liblzma encoder settings of the "7z" pack mode (defined in Compression.cpp), for code that
// drives liblzma itself and must encode exactly as the packer does. Includes <lzma.h>.
#pragma once

#include <cstddef>

#include <lzma.h>

#include "Common/Types.h"

namespace Yalmo {

// Level 9, 16 MiB dictionary, lc 3, lp 0, pb 2, 32 fast bytes, no end marker.
void LzmaEncoderOptions(lzma_options_lzma& options);
// The dictionary the packer encodes input of this size with: matches never reach further back
// than the data itself, so no more than the input (within liblzma's minimum and 16 MiB).
_dword LzmaEncoderDictionary(size_t inputSize);

} // namespace Yalmo
