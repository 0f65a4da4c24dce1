/*
 * Finds the text of one element in an XML string by following a path of element names with expat.
 * The callbacks share a Walk, which OnStart moves down the path, OnText fills and OnEnd closes.
 */
#include "viewer/connections/MsxmlValueLookup.h"

#include <expat.h>

#include <algorithm>
#include <cstddef>
#include <memory>

namespace ws {

namespace {

constexpr std::size_t kMaxXmlBytes = 1 << 20;

struct Walk {
    int depth = 0;
    const std::vector<std::string>* names = nullptr;
    int level = 0;
    int nesting = 0;
    int captureNesting = -1;  // nesting of the element being captured, -1 when none
    bool found = false;
    std::string text;

    const std::string* NameForLevel() const {
        if (names->empty()) {
            return nullptr;
        }
        // Levels past the fourth reuse the fourth name: with depth 5, names[3] is wanted at levels
        // 3 and 4.
        const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(level), 3);
        return index < names->size() ? &(*names)[index] : nullptr;
    }
};

void OnStart(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
    auto* walk = static_cast<Walk*>(data);
    // Counted even after the match, because OnEnd recognises the captured element by its nesting
    // alone.
    ++walk->nesting;
    if (walk->found || walk->level >= walk->depth) {
        return;
    }
    const std::string* wanted = walk->NameForLevel();
    // The level never goes back, and elements between are passed over: with depth 2 and names a,
    // b, the x in <a><c><b>x</b></c></a> is found.
    if (wanted != nullptr && *wanted == name) {
        ++walk->level;
        if (walk->level == walk->depth) {
            walk->found = true;
            walk->captureNesting = walk->nesting;
        }
    }
}

void OnEnd(void* data, const XML_Char* /*name*/) {
    auto* walk = static_cast<Walk*>(data);
    // Compared before the decrement, while nesting still belongs to the closing element.
    if (walk->captureNesting == walk->nesting) {
        walk->captureNesting = -1;
    }
    --walk->nesting;
}

void OnText(void* data, const XML_Char* text, int length) {
    auto* walk = static_cast<Walk*>(data);
    if (walk->captureNesting >= 0 && length > 0) {
        // Appended because expat may deliver one text in several pieces; text of nested elements
        // is included.
        walk->text.append(text, static_cast<std::size_t>(length));
    }
}

struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

bool MsxmlValueLookup(std::string_view xml, int depth, const std::vector<std::string>& names,
                      std::string& text) {
    text.clear();
    if (depth <= 0 || xml.size() > kMaxXmlBytes) {
        return false;
    }
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
    if (!parser) {
        return false;
    }
    Walk walk;
    walk.depth = depth;
    walk.names = &names;
    XML_SetUserData(parser.get(), &walk);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser.get(), OnText);
    // The size limit above keeps the cast to int in range. Malformed XML anywhere fails the
    // lookup, even after a match, and text stays empty.
    if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) !=
        XML_STATUS_OK) {
        return false;
    }
    if (walk.found) {
        text = std::move(walk.text);
    }
    return walk.found;
}

}  // namespace ws
