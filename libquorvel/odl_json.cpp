// The metadata tree as one JSON document, the one quorvel_meta --json
// prints and the Python package returns.
//
// Built with exceptions (unlike most of the library): nlohmann-json
// reports through them, and the export turns each into a status.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "alloc.h"
#include "quorvel.h"
#include "utf8.h"

namespace {

using Json = nlohmann::ordered_json;

using TextSource = int32_t (*)(const quorvel_odl *, int32_t, char *, size_t, size_t *);

// A text from one of the tree's sized outputs; false when there is none.
bool node_text(const quorvel_odl *tree, int32_t node, TextSource source, std::string &text) {
    size_t needed = 0;
    if (source(tree, node, nullptr, 0, &needed) != QUORVEL_TRUNCATED || needed == 0) return false;
    text.assign(needed, '\0');
    if (source(tree, node, text.data(), needed, nullptr) != QUORVEL_OK) return false;
    text.resize(needed - 1);
    return true;
}

// JSON's own number syntax: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(const std::string &text) {
    const char *s = text.c_str();
    const auto digits = [&s] {
        const char *from = s;
        while (*s >= '0' && *s <= '9') ++s;
        return s != from;
    };
    if (*s == '-') ++s;
    if (*s == '0')
        ++s;
    else if (!(*s >= '1' && *s <= '9') || !digits())
        return false;
    if (*s == '.') {
        ++s;
        if (!digits()) return false;
    }
    if (*s == 'e' || *s == 'E') {
        ++s;
        if (*s == '+' || *s == '-') ++s;
        if (!digits()) return false;
    }
    return *s == '\0';
}

// A value: a list as an array, a number as a number where JSON can hold it
// as written, anything else as its text.  Lists nest at most
// QUORVEL_ODL_MAX_DEPTH deep, and so does this.
Json value_json(const quorvel_odl *tree, int32_t node) {
    const int32_t kind = quorvel_odl_kind(tree, node);
    if (kind == QUORVEL_ODL_LIST) {
        Json list = Json::array();
        const int32_t count = quorvel_odl_child_count(tree, node);
        for (int32_t i = 0; i < count; ++i)
            list.push_back(value_json(tree, quorvel_odl_child(tree, node, i)));
        return list;
    }
    std::string text;
    if (!node_text(tree, node, quorvel_odl_text, text)) return nullptr;
    if (kind == QUORVEL_ODL_NUMBER && is_json_number(text)) {
        // A number past double's range stays text rather than failing.
        Json number = Json::parse(text, nullptr, false);
        if (!number.is_discarded() && number.is_number()) return number;
    }
    return quorvel::as_utf8(text);
}

// The member key of each child: the last segment of its path (NAME, or
// NAME[CLASS] for a name siblings share), "#n" added where n - 1 earlier
// siblings have that key already.
std::string member_key(const quorvel_odl *tree, int32_t child,
                       const std::vector<std::string> &earlier) {
    std::string path;
    std::string last;
    if (node_text(tree, child, quorvel_odl_path, path)) {
        const std::string::size_type slash = path.rfind('/');
        last = slash == std::string::npos ? path : path.substr(slash + 1);
    } else {
        const char *name = quorvel_odl_name(tree, child);
        last = name != nullptr ? name : "";
    }
    int same = 1;
    for (const std::string &key : earlier)
        if (key.compare(0, last.size(), last) == 0 &&
            (key.size() == last.size() || key[last.size()] == '#'))
            ++same;
    return same > 1 ? last + "#" + std::to_string(same) : last;
}

// A group or object: its children in text order, statements as their
// values, groups and objects as objects.
Json members_json(const quorvel_odl *tree, int32_t node) {
    Json members = Json::object();
    const int32_t count = quorvel_odl_child_count(tree, node);
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t child = quorvel_odl_child(tree, node, i);
        keys.push_back(member_key(tree, child, keys));
        members[quorvel::as_utf8(keys.back())] =
            quorvel_odl_kind(tree, child) == QUORVEL_ODL_STATEMENT
                ? value_json(tree, quorvel_odl_child(tree, child, 0))
                : members_json(tree, child);
    }
    return members;
}

}  // namespace

extern "C" {

int32_t quorvel_odl_json(const quorvel_odl *tree, int32_t indent, char **json) {
    if (json == nullptr) return QUORVEL_REFUSED;
    *json = nullptr;
    if (tree == nullptr) return QUORVEL_REFUSED;
    try {
        const std::string text = members_json(tree, 0).dump(indent < 0 ? -1 : indent);
        auto *out = static_cast<char *>(quorvel::heap_malloc(text.size() + 1));
        if (out == nullptr) return QUORVEL_NO_MEMORY;
        std::memcpy(out, text.c_str(), text.size() + 1);
        *json = out;
        return QUORVEL_OK;
    } catch (const std::bad_alloc &) {
        return QUORVEL_NO_MEMORY;
    } catch (const std::exception &) {
        // Not expected: every text is made valid UTF-8 before it is added.
        return QUORVEL_MALFORMED;
    }
}

}  // extern "C"
