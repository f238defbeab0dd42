// Resource names: every key of the storage library goes through NormalizeResourceName, and the
// archive name hashes are computed over its result, so its output is part of stored formats.
#pragma once

#include "Common/String.h"

namespace Yalmo {

// Lower-cases A-Z; "http://" names drop the prefix and turn '\', '/' and ':' into '#'; otherwise
// '/' becomes '\' and (for names not starting with '.') ".\" segments are dropped and each "..\"
// removes itself with the segment before it, never past the start of the name.
String NormalizeResourceName(StringPtr name);

// Whether a name to fetch is a full http or https URL rather than a resource name.
bool IsResourceUrl(StringPtr name);

// A name that starts with two backslashes or with a letter and ':', or an operating-system path
// ('/' first, as written before normalisation). A single leading '\' is a resource name like any
// other: it goes through the archives and stays below a disk archive's root.
bool IsAbsoluteResourceName(StringPtr name);

// folder + '\' + name when name is relative and folder is neither empty nor "."; otherwise the
// name alone; then normalised.
String JoinResourceName(StringPtr folder, StringPtr name);

// Archive and folder names: lower case, '/' to '\', trailing '\' removed, a leading ".\" removed.
String ReduceFolderName(StringPtr folder);

// The text after the last '.' of the last segment; empty when there is none.
String ResourceExtension(StringPtr name);

// Whether a name read from an archive, zip or manifest may be used: not empty, not absolute, no
// leading separator, no drive prefix and no ".." segment (it would climb out of the folder it is
// stored under).
bool IsSafeResourceName(StringPtr normalisedName);

} // namespace Yalmo
