// The metadata reader on arbitrary text: quorvel_odl_parse, then lookups
// by arbitrary paths into buffers of arbitrary sizes, a walk over every
// node and the tree's JSON document.  Every output buffer is exactly its
// size, so a byte too many is caught; the results must keep the documented
// contracts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "quorvel.h"

namespace {

// A value buffer of exactly `size` bytes (none when 0).
struct Buffer {
    explicit Buffer(std::size_t n)
        : size(n), data(n > 0 ? static_cast<char *>(std::malloc(n)) : nullptr) {
        if (data != nullptr) std::memset(data, 0x7f, n);
    }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { std::free(data); }
    std::size_t size;
    char *data;
};

// What any sized output must look like after it returned `status`.
void check_output(int32_t status, const Buffer &out, std::size_t needed) {
    if (status == QUORVEL_OK || status == QUORVEL_TRUNCATED) {
        if (needed == 0) std::abort();
        if (out.size == 0) {
            if (status != QUORVEL_TRUNCATED) std::abort();
            return;
        }
        const std::size_t length = std::strlen(out.data);  // terminated within size
        if (status == QUORVEL_OK && needed != length + 1) std::abort();
        if (status == QUORVEL_TRUNCATED && (length != out.size - 1 || needed <= out.size))
            std::abort();
        return;
    }
    if (status != QUORVEL_NOT_FOUND && status != QUORVEL_AMBIGUOUS) std::abort();
    if (needed != 0 || (out.size > 0 && out.data[0] != '\0')) std::abort();
}

void look_up(const quorvel_odl *tree, const std::string &path, std::size_t size, int32_t index) {
    Buffer out(size);
    std::size_t needed = 99;
    const int32_t got = quorvel_odl_get(tree, path.c_str(), out.data, out.size, &needed);
    check_output(got, out, needed);
    const int32_t count = quorvel_odl_count(tree, path.c_str());
    if (count < -1) std::abort();
    Buffer element(size);
    needed = 99;
    const int32_t status =
        quorvel_odl_get_element(tree, path.c_str(), index, element.data, element.size, &needed);
    check_output(status, element, needed);
    if ((status == QUORVEL_OK || status == QUORVEL_TRUNCATED) && (index < 0 || index >= count))
        std::abort();
    int32_t nodes[3];
    int32_t found = -1;
    const int32_t find = quorvel_odl_find(tree, path.c_str(), nodes, 3, &found);
    if ((find == QUORVEL_OK) != (found == 1) || (find == QUORVEL_AMBIGUOUS) != (found > 1))
        std::abort();
    for (int32_t i = 0; i < found && i < 3; ++i)
        if (quorvel_odl_kind(tree, nodes[i]) < QUORVEL_ODL_GROUP ||
            quorvel_odl_kind(tree, nodes[i]) > QUORVEL_ODL_STATEMENT)
            std::abort();
}

// Every node once, without recursion; each statement looked up by its path.
void walk(const quorvel_odl *tree, std::size_t size) {
    std::vector<int32_t> todo{0};
    std::size_t visited = 0;
    while (!todo.empty()) {
        const int32_t node = todo.back();
        todo.pop_back();
        ++visited;
        const int32_t kind = quorvel_odl_kind(tree, node);
        if (kind < QUORVEL_ODL_GROUP || kind > QUORVEL_ODL_LIST ||
            quorvel_odl_name(tree, node) == nullptr || quorvel_odl_line(tree, node) < 1)
            std::abort();
        Buffer text(size);
        std::size_t needed = 99;
        const int32_t status = quorvel_odl_text(tree, node, text.data, text.size, &needed);
        if ((kind == QUORVEL_ODL_GROUP || kind == QUORVEL_ODL_OBJECT) !=
            (status == QUORVEL_NOT_FOUND))
            std::abort();
        check_output(status, text, needed);
        if (kind <= QUORVEL_ODL_STATEMENT && node != 0) {
            std::size_t length = 0;
            if (quorvel_odl_path(tree, node, nullptr, 0, &length) != QUORVEL_TRUNCATED)
                std::abort();
            std::string path(length, '\0');
            if (quorvel_odl_path(tree, node, path.data(), path.size(), nullptr) != QUORVEL_OK)
                std::abort();
            path.resize(length - 1);
            look_up(tree, path, size, 0);
        }
        const int32_t children = quorvel_odl_child_count(tree, node);
        for (int32_t i = 0; i < children; ++i) {
            const int32_t child = quorvel_odl_child(tree, node, i);
            if (quorvel_odl_parent(tree, child) != node) std::abort();
            todo.push_back(child);
        }
        if (quorvel_odl_child(tree, node, children) != -1) std::abort();
    }
    if (visited == 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qvfuzz::Input in(data, size);
    const std::size_t room = in.take<std::uint16_t>() % 300;
    const int32_t index = static_cast<int32_t>(in.take<std::uint8_t>()) - 128;
    std::vector<std::string> paths(in.take<std::uint8_t>() % 4);
    for (std::string &path : paths) {
        std::size_t length = 0;
        const std::uint8_t *bytes = in.take_bytes(in.take<std::uint8_t>() % 64, &length);
        path.assign(reinterpret_cast<const char *>(bytes), length);
        path = path.c_str();  // a C string ends at its first zero
    }
    // The text in a block of its own size, so a read past it is caught.
    const std::size_t length = in.remaining();
    char *text = static_cast<char *>(std::malloc(length > 0 ? length : 1));
    if (text == nullptr) return 0;
    if (length > 0) std::memcpy(text, in.rest(), length);

    quorvel_odl *tree = nullptr;
    quorvel_odl_error error;
    std::memset(&error, 0x7f, sizeof error);
    const int32_t status = quorvel_odl_parse(text, length, &tree, &error);
    std::free(text);  // the tree keeps its own copy
    if (std::memchr(error.message, '\0', sizeof error.message) == nullptr) std::abort();
    if (status == QUORVEL_OK) {
        if (tree == nullptr || error.line != 0) std::abort();
        for (const std::string &path : paths) look_up(tree, path, room, index);
        walk(tree, room);
        // The whole tree as JSON: always a text (or no memory), never a throw.
        char *json = nullptr;
        const int32_t written = quorvel_odl_json(tree, -1, &json);
        if ((written == QUORVEL_OK) != (json != nullptr) ||
            (written != QUORVEL_OK && written != QUORVEL_NO_MEMORY))
            std::abort();
        std::free(json);
        quorvel_odl_free(tree);
    } else {
        if (tree != nullptr) std::abort();
        if (status == QUORVEL_MALFORMED && error.line < 1) std::abort();
        if (status != QUORVEL_MALFORMED && status != QUORVEL_NO_MEMORY) std::abort();
    }
    return 0;
}
