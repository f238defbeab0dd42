// Helpers shared by the storage tests: resource reading and collecting (temporary folders come
// from Support/TestFolder.h).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Common/StringEncoding.h"
#include "Storage/DataArchive.h"
#include "Support/TestFolder.h"

namespace YalmoTest {

inline Yalmo::String U16(const std::string& text) {
    return Yalmo::StringEncoding::FromUtf8(text);
}

inline Yalmo::StorageContextPtr NewContext() {
    return std::make_shared<Yalmo::StorageContext>();
}

// The unpacked bytes of a resource, "<missing>" or "<unreadable>".
inline std::string ReadAll(Yalmo::IDataArchive& archive, Yalmo::StringPtr name) {
    Yalmo::IDataStream* stream = archive.OpenStream(name);
    if (stream == nullptr) return "<missing>";
    Yalmo::ByteBuffer bytes;
    std::string text = stream->ReadAll(bytes, true) ? std::string(reinterpret_cast<char*>(bytes.Data()), bytes.Size())
                                                    : "<unreadable>";
    stream->Release();
    return text;
}

// ArchiveCallback that appends each name (UTF-8) to the std::vector<std::string> in user1.
inline void Collect(Yalmo::StringPtr name, void* user1, void*) {
    static_cast<std::vector<std::string>*>(user1)->push_back(Yalmo::StringEncoding::ToUtf8(name));
}

} // namespace YalmoTest
