// Helpers shared by the storage tests: a temporary folder, resource reading and collecting.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Common/StringEncoding.h"
#include "Storage/DataArchive.h"

namespace YalmoTest {

inline Yalmo::String U16(const std::string& text) { return Yalmo::StringEncoding::FromUtf8(text); }

inline Yalmo::StorageContextPtr NewContext() { return std::make_shared<Yalmo::StorageContext>(); }

// The unpacked bytes of a resource, "<missing>" or "<unreadable>".
inline std::string ReadAll(Yalmo::IDataArchive& archive, Yalmo::StringPtr name) {
    Yalmo::IDataStream* stream = archive.OpenStream(name);
    if (stream == nullptr) return "<missing>";
    Yalmo::ByteBuffer bytes;
    std::string text = stream->ReadAll(bytes, true)
                           ? std::string(reinterpret_cast<char*>(bytes.Data()), bytes.Size())
                           : "<unreadable>";
    stream->Release();
    return text;
}

// ArchiveCallback that appends each name (UTF-8) to the std::vector<std::string> in user1.
inline void Collect(Yalmo::StringPtr name, void* user1, void*) {
    static_cast<std::vector<std::string>*>(user1)->push_back(Yalmo::StringEncoding::ToUtf8(name));
}

class TempFolder {
public:
    TempFolder() {
        char path[] = "/tmp/yalmo-storage-XXXXXX";
        mPath = ::mkdtemp(path);
    }
    ~TempFolder() { std::system(("rm -rf '" + mPath + "'").c_str()); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string Path(const std::string& relative = "") const { return relative.empty() ? mPath : mPath + "/" + relative; }
    void Put(const std::string& relative, const std::string& text) const {
        std::string full = Path(relative);
        std::system(("mkdir -p \"$(dirname '" + full + "')\"").c_str());
        std::ofstream(full, std::ios::binary) << text;
    }
    std::string Get(const std::string& relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        if (!in) return "<missing>";
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string mPath;
};

} // namespace YalmoTest
