// The message catalogues the build compiled from po/ (YALMO_CATALOGUE_DIR, set by
// yalmo_use_built_catalogues in cmake/YalmoCatalogues.cmake), for tests of the texts a player sees.
#pragma once

#include "Common/StringEncoding.h"
#include "core/Translation.h"

#include <fstream>
#include <iterator>
#include <string>

namespace YalmoTest {

// The bytes of the built catalogue for the language ("zh_CN", "en"); empty when there is none.
inline std::string BuiltCatalogue(const std::string& language) {
    std::ifstream in(std::string(YALMO_CATALOGUE_DIR) + "/" + language + ".mo", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the built catalogue the one in effect; false when it is missing or does not load.
inline bool UseBuiltCatalogue(const std::string& language) {
    const std::string bytes = BuiltCatalogue(language);
    Yalmo::MessageCatalogue catalogue;
    if (bytes.empty() || !catalogue.Load(bytes.data(), bytes.size())) return false;
    Yalmo::Translation::Use(Yalmo::StringEncoding::FromUtf8(language), std::move(catalogue));
    return true;
}

} // namespace YalmoTest
