/*
 * Turns engine paths into paths the file system accepts. ToSystemPathExact only converts the text;
 * ToSystemPath starts from its result and, when nothing exists under it, walks the components and
 * lets FindFolded look for a spelling that differs in ASCII case.
 */
#include "Platform/SystemPath.h"

#include "Common/StringEncoding.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace Yalmo {

static bool Exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return ::lstat(path.c_str(), &st) == 0;
}

static bool SameIgnoringAsciiCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i) {
        if (FoldLower(a[i]) != FoldLower(b[i])) return false;
    }
    // The loop stops at the end of either string; only when both end together are they equal, so a
    // mere prefix does not match.
    return i == a.size() && b[i] == 0;
}

// The first entry of folder (in byte order, for a result that does not depend on the listing
// order) that equals name without regard to ASCII case; empty when none does.
static std::string FindFolded(const std::string& folder, const std::string& name) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return std::string();
    std::string best;
    while (const dirent* entry = ::readdir(dir)) {
        if (SameIgnoringAsciiCase(name, entry->d_name) && (best.empty() || best > entry->d_name)) best = entry->d_name;
    }
    ::closedir(dir);
    return best;
}

std::string ToSystemPathExact(StringPtr path) {
    std::string text = StringEncoding::ToUtf8(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string ToSystemPath(StringPtr path) {
    std::string text = ToSystemPathExact(path);
    if (text.empty() || Exists(text)) return text;

    std::string result;
    size_t pos = 0;
    if (text[0] == '/') {
        result = "/";
        pos = 1;
    }
    bool resolving = true;
    // The bound includes text.size() so that a trailing '/' ends the walk with one empty part.
    // Empty parts add nothing themselves, but their separators are copied, so doubled slashes stay
    // as written.
    while (pos <= text.size()) {
        size_t end = text.find('/', pos);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(pos, end - pos);
        if (!part.empty()) {
            std::string next = result + part;
            // At this point result is empty or ends in '/', so it names the folder to search. For
            // "Data\Skin.png" with only "data/skin.png" on disk, "Data" becomes "data", and
            // "Skin.png" is then looked up inside "data/".
            if (resolving && part != "." && part != ".." && !Exists(next)) {
                std::string found = FindFolded(result, part);
                if (found.empty())
                    resolving = false;
                else
                    next = result + found;
            }
            result = next;
        }
        if (end < text.size()) result += '/';
        pos = end + 1;
    }
    return result;
}

} // namespace Yalmo
