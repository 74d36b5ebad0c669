// JSON text of the simulator's files (scenarios and saved settings) parsed
// with the limits of a file a person writes: nesting at most kMaxJsonDepth
// deep, every key once in its object, every number finite. A refusal says
// where: the line and column of a syntax error or a number out of range,
// the path of a duplicate key or of too deep a nesting.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sim_scenario_json.h"

namespace kusim {
namespace json_read {

namespace {

// Builds the document with the library's own builder and checks the limits on the way.
class LimitedReader {
public:
    explicit LimitedReader(json *root) : dom_(*root, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const std::string &s) { return dom_.number_float(v, s); }
    bool string(json::string_t &v) {
        value();
        return dom_.string(v);
    }
    bool binary(json::binary_t &v) { return dom_.binary(v); }
    bool start_object(std::size_t n) { return open(false) && dom_.start_object(n); }
    bool key(json::string_t &k) {
        Level &level = levels_.back();
        level.key = k;
        if (!level.keys.insert(k).second) return refuse(path(levels_.size() - 1), "the key \"" + k + "\" appears twice");
        return dom_.key(k);
    }
    bool end_object() {
        levels_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return open(true) && dom_.start_array(n); }
    bool end_array() {
        levels_.pop_back();
        return dom_.end_array();
    }
    bool parse_error(std::size_t position, const std::string &token, const nlohmann::detail::exception &e) {
        position_ = position;
        tokenBytes_ = token.size();
        parseError_ = true;
        what_ = e.what();
        isSyntax_ = dynamic_cast<const json::parse_error *>(&e) != nullptr;
        return false;
    }

    // Why the parse stopped, "line L, column C: ..." or "$.path: ...".
    std::string reason(const std::string &text) const {
        if (!parseError_) return refusal_;
        std::string what = what_;
        size_t at = what.find("parse error at ");
        if (isSyntax_ && at != std::string::npos) return what.substr(at + std::strlen("parse error at "));
        size_t bracket = what.find("] ");
        if (bracket != std::string::npos) what = what.substr(bracket + 2);
        size_t end = std::min(position_, text.size()), line = 1, lineStart = 0;
        for (size_t k = 0; k < end; ++k)
            if (text[k] == '\n') {
                ++line;
                lineStart = k + 1;
            }
        // The column where the token (the number out of range) begins.
        size_t column = end - lineStart >= tokenBytes_ ? end - lineStart - tokenBytes_ + 1 : 1;
        return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
    }

private:
    struct Level {
        bool array;
        size_t items = 0;
        std::string key;
        std::set<std::string> keys;
    };

    // A value in the innermost list counts as its next item.
    void value() {
        if (!levels_.empty() && levels_.back().array) ++levels_.back().items;
    }
    bool open(bool array) {
        value();
        levels_.push_back(Level{array, 0, {}, {}});
        if (levels_.size() > kMaxJsonDepth)
            return refuse(path(levels_.size() - 1), "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        return true;
    }
    // The path of the value that levels [0, upTo) lead to.
    std::string path(size_t upTo) const {
        std::string p = "$";
        for (size_t k = 0; k < upTo; ++k)
            p = levels_[k].array ? item(p, levels_[k].items - 1) : child(p, levels_[k].key);
        return p;
    }
    bool refuse(const std::string &where, const std::string &why) {
        refusal_ = where + ": " + why;
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    std::vector<Level> levels_;
    std::string refusal_, what_;
    size_t position_ = 0, tokenBytes_ = 0;
    bool parseError_ = false, isSyntax_ = false;
};

} // namespace

bool parseJson(const std::string &text, const std::string &source, json *out, std::string *error) {
    json root;
    LimitedReader reader(&root);
    bool ok = false;
    try {
        ok = json::sax_parse(text, &reader);
    } catch (const json::exception &e) {
        *error = source + ": " + e.what();
        return false;
    }
    if (!ok) {
        *error = source + ": " + reader.reason(text);
        return false;
    }
    *out = std::move(root);
    return true;
}

} // namespace json_read
} // namespace kusim
