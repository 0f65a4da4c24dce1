/*
 * Builds the request texts for the relay service and turns its XML answers into a RelayReply.
 * Outgoing messages are put together from escaped elements and all pass through OnWire, which
 * gives them their wire form. Incoming text goes through expat, whose start handler fills a flat
 * RelayPairTable; ParseRelayReply then copies the known keys into the reply's fields. Nothing is
 * shared between calls, as each parse has its own parser and table.
 */
#include "viewer/connections/RelayMessages.h"

#include <expat.h>

#include <cctype>
#include <climits>

namespace ws::connections {

namespace {

// Apostrophes stay as they are, since Attribute puts every value between double quotes. Working
// one character at a time keeps an inserted "&" from being escaped again: a&b becomes a&amp;b.
std::string Escaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

// "0" and the text without its last character.
std::string OnWire(const std::string& text) {
    // Query, Url and Body lose their closing ">" here, so a query ends in "</param". Locate and
    // Media end in a newline and lose only that. An empty text gives just "0".
    std::string out = "0";
    out.append(text, 0, text.empty() ? 0 : text.size() - 1);
    return out;
}

std::string Code(int code) {
    return "<code value=\"" + std::to_string(code) + "\" />";
}

std::string Attribute(const char* element, std::string_view value) {
    return std::string("<") + element + " value=\"" + Escaped(value) + "\" />";
}

// Expat passes names and values alternately and ends the list with a null, hence the step of two.
// Nesting and element text are ignored: <code value="1070"/> at any depth is stored as
// "code.value" = "1070".
void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& table = *static_cast<RelayPairTable*>(data);
    for (int i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
        table.Add(std::string(name) + "." + attributes[i], attributes[i + 1]);
    }
}

void OnEnd(void* /*data*/, const XML_Char* /*name*/) {}

// A leading signed decimal number, 0 when there is none; clamped to 32 bits.
int32_t DecimalValue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping after each digit also keeps the 64-bit value from overflowing on long input.
        // "99999999999" gives 2147483647, its negative -2147483647, and "-12ab" gives -12.
        if (value > INT32_MAX) {
            value = INT32_MAX;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// The size counts a terminating zero, as for a C array, so it must be at least 1; a size of 22
// keeps 21 characters.
void Take(const RelayPairTable& table, const char* key, std::string& field, std::size_t size) {
    if (auto value = table.Lookup(key)) {
        field = value->substr(0, size - 1);
    }
}

void Take(const RelayPairTable& table, const char* key, int32_t& field) {
    if (auto value = table.Lookup(key)) {
        field = DecimalValue(*value);
    }
}

}  // namespace

namespace relay_message {

std::string Query() {
    return OnWire("<param>" + Code(kQuery) + "</param>");
}

std::string Locate(std::string_view cameraId, std::string_view ownAddress, int ownPort) {
    return OnWire("<param>" + Code(kLocate) + Attribute("id", cameraId) +
                  Attribute("lanip", ownAddress) + Attribute("lanport", std::to_string(ownPort)) +
                  "</param>\n");
}

std::string Media(int media) {
    return OnWire("<param>" + Code(kMedia) + Attribute("media", std::to_string(media)) +
                  "</param>\n");
}

std::string Url(std::string_view path) {
    return OnWire("<param>" + Code(kUrl) + Attribute("url", path) + "</param>");
}

std::string Body() {
    return OnWire("<param>" + Code(kBody) + "</param>");
}

}  // namespace relay_message

void RelayPairTable::Add(std::string key, std::string value) {
    // Pairs beyond the limit are dropped silently. Duplicate keys are stored, but Lookup returns
    // the earliest.
    if (pairs_.size() >= kMaxPairs) {
        return;
    }
    key.resize(std::min(key.size(), kMaxText));
    value.resize(std::min(value.size(), kMaxText));
    pairs_.emplace_back(std::move(key), std::move(value));
}

std::optional<std::string> RelayPairTable::Lookup(std::string_view key) const {
    for (const auto& [k, v] : pairs_) {
        if (k == key) {
            return v;
        }
    }
    return std::nullopt;
}

RelayPairTable ParseRelayPairs(std::string_view text) {
    RelayPairTable table;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        return table;
    }
    XML_SetUserData(parser, &table);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    // Expat takes the length as an int. The whole text goes in as one final piece, and the parse
    // result is ignored because the pairs collected so far are the answer.
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    (void)XML_Parse(parser, text.data(), length, 1);
    XML_ParserFree(parser);
    return table;
}

// The result is 1 even for text that is not XML, so a caller has to judge by the fields. A reply
// used twice keeps old values for keys the new text lacks; pass a fresh one to avoid mixing
// answers.
int ParseRelayReply(std::string_view text, RelayReply& reply) {
    const RelayPairTable table = ParseRelayPairs(text);
    Take(table, "code.value", reply.code);
    Take(table, "seq.value", reply.sequence, 10);
    Take(table, "model.value", reply.model, 41);
    Take(table, "id.value", reply.identifier, 41);
    Take(table, "type.value", reply.type, 41);
    Take(table, "alias.value", reply.alias, 41);
    Take(table, "ip.value", reply.address, 22);
    Take(table, "port.value", reply.port);
    Take(table, "ackip.value", reply.ackAddress, 24);
    Take(table, "ackport.value", reply.ackPort);
    Take(table, "lanip.value", reply.lanAddress, 24);
    Take(table, "lanport.value", reply.lanPort);
    Take(table, "connip.value", reply.connAddress, 24);
    Take(table, "connport.value", reply.connPort);
    return 1;
}

}  // namespace ws::connections
