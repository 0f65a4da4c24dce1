/*
 * Reads a table of content types into a map keyed by lower-case extension, then answers lookups
 * from that map alone. Load and lookup both fold case through lowered(), so the keys always agree.
 */
#include "viewer/recording/MimeTypeTable.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace ws::recording {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return out;
}

}  // namespace

MimeTypeTable MimeTypeTable::Load(const std::string& path) {
    MimeTypeTable table;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string type;
        if (!(fields >> type) || type.find('/') == std::string::npos) {
            continue;
        }
        std::string extension;
        while (fields >> extension) {
            // emplace leaves an existing key alone, so the first type listed for an extension
            // wins.
            table.typesByExtension_.emplace(lowered(extension), type);
        }
    }
    return table;
}

std::string MimeTypeTable::TypeOfFileName(std::string_view fileName) const {
    size_t dot = fileName.rfind('.');
    // "clip." and "clip" both have no extension.
    if (dot == std::string_view::npos || dot + 1 == fileName.size()) {
        return {};
    }
    auto found = typesByExtension_.find(lowered(fileName.substr(dot + 1)));
    return found == typesByExtension_.end() ? std::string() : found->second;
}

}  // namespace ws::recording
