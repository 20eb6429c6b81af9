// The metadata reader: ODL text parsed once into a tree, values by path.
#include "quorvel.h"

#include <mfhdf.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include "alloc.h"
#include "report.h"

namespace {

using std::int32_t;
using std::size_t;
using std::string_view;

constexpr int32_t max_depth = QUORVEL_ODL_MAX_DEPTH;
constexpr int32_t no_node = -1;
constexpr int32_t several = -2;  // more than one VALUE (or CLASS) statement

// One GROUP, OBJECT, statement or value element.  A statement's only child
// is its value; a list's children are its elements.
struct Node {
    size_t text = 0;  // offset of the zero-terminated name or scalar text
    size_t length = 0;
    int32_t parent = no_node;
    int32_t line = 0;
    int32_t first_slot = 0;  // children at slots[first_slot ...]
    int32_t children = 0;
    int32_t value_statement = no_node;  // containers: their VALUE statement
    int32_t class_statement = no_node;  // containers: their CLASS statement
    int32_t class_value = no_node;      // containers: that statement's scalar value
    int32_t next_in_bucket = no_node;   // objects: the name index chain
    int32_t next_child = no_node;       // named nodes: the (parent, name) index chain
    std::uint32_t hash = 0;             // of the name folded to upper case
    int32_t kind = 0;
};

// A growing array of trivially copyable items through the library's
// allocator; a failed growth leaves it as it was.
template <typename T>
class Buffer {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { std::free(data_); }

    bool reserve(size_t capacity) {
        if (capacity <= capacity_) return true;
        if (capacity > std::numeric_limits<size_t>::max() / sizeof(T)) return false;
        void *grown = quorvel::heap_realloc(data_, capacity * sizeof(T));
        if (grown == nullptr) return false;
        data_ = static_cast<T *>(grown);
        capacity_ = capacity;
        return true;
    }
    bool resize(size_t size) {
        if (!reserve(size)) return false;
        size_ = size;
        return true;
    }
    // Room for `count` more, growing geometrically.
    bool make_room(size_t count) {
        return count <= capacity_ - size_ || reserve(std::max(capacity_ * 2, size_ + count));
    }
    bool append(const T *items, size_t count) {
        if (count == 0) return true;
        if (!make_room(count)) return false;
        std::memcpy(data_ + size_, items, count * sizeof(T));
        size_ += count;
        return true;
    }
    bool push(const T &item) {
        if (!make_room(1)) return false;
        data_[size_++] = item;
        return true;
    }
    T &operator[](size_t i) { return data_[i]; }
    T *data() { return data_; }
    size_t size() const { return size_; }
    T *release() {
        T *data = data_;
        data_ = nullptr;
        size_ = capacity_ = 0;
        return data;
    }

  private:
    T *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

constexpr std::array<unsigned char, 256> make_upper() {
    std::array<unsigned char, 256> table{};
    for (size_t c = 0; c < table.size(); ++c)
        table[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return table;
}
constexpr std::array<unsigned char, 256> upper = make_upper();

unsigned char fold(char c) {
    return upper[static_cast<unsigned char>(c)];
}

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;
constexpr std::uint64_t no_case = 0xDFDFDFDFDFDFDFDFULL;  // clears a letter's case bit

// Eight bytes, the first one lowest.
std::uint64_t load8(const char *p) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

// The `k` < 8 bytes at p, the first one lowest, without reading past them.
std::uint64_t load_short(const char *p, size_t k) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    std::uint64_t w = 0;
    for (size_t i = 0; i < k; ++i)
        w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return w;
#else
    std::uint64_t w = 0;
    size_t i = 0;
    if ((k & 4) != 0) {
        std::uint32_t v = 0;
        std::memcpy(&v, p, 4);
        w = v;
        i = 4;
    }
    if ((k & 2) != 0) {
        std::uint16_t v = 0;
        std::memcpy(&v, p + i, 2);
        w |= static_cast<std::uint64_t>(v) << (8 * i);
        i += 2;
    }
    if ((k & 1) != 0) w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return w;
#endif
}

// Names compare without regard to case; most are written alike, so eight
// bytes at a time (the last eight overlapping) until they differ.
bool same_name(const char *a, const char *b, size_t n) {
    if (n >= 8) {
        size_t i = 0;
        while (i + 8 < n && load8(a + i) == load8(b + i)) i += 8;
        if (i + 8 >= n && load8(a + n - 8) == load8(b + n - 8)) return true;
    } else if (load_short(a, n) == load_short(b, n)) {
        return true;
    }
    for (size_t i = 0; i < n; ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool same_name(string_view a, string_view b) {
    return a.size() == b.size() && same_name(a.data(), b.data(), a.size());
}

// The length and the first and last eight bytes, each with its case bit
// cleared: names equal without regard to case hash alike (a few others do
// too; the names are compared), Dimension_1 and Dimension_2 differ, and a
// long name costs no more than a short one.
std::uint32_t name_hash(string_view name) {
    const char *p = name.data();
    const size_t n = name.size();
    const std::uint64_t first = n >= 8 ? load8(p) : load_short(p, n);
    const std::uint64_t last = n >= 8 ? load8(p + n - 8) : 0;
    const std::uint64_t h = ((first & no_case) * 0xFF51AFD7ED558CCDULL) ^
                            ((last & no_case) * 0xC4CEB9FE1A85EC53ULL) ^
                            (n * 0x9E3779B97F4A7C15ULL);
    return static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(h);
}

// Bytes of w equal to c, as high bits; the lowest one is exact.
std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) {
    const std::uint64_t x = w ^ (ones * c);
    return (x - ones) & ~x & highs;
}

// The first '/' (or also '[' when `bracket`) in [p, end), or end.
const char *find_stop(const char *p, const char *end, bool bracket) {
    while (end - p >= 8) {
        const std::uint64_t w = load8(p);
        const std::uint64_t m = bytes_equal(w, '/') | (bracket ? bytes_equal(w, '[') : 0);
        if (m != 0) return p + (__builtin_ctzll(m) >> 3);
        p += 8;
    }
    while (p != end && *p != '/' && !(bracket && *p == '[')) ++p;
    return p;
}

// Byte classes, one table lookup per byte.
constexpr unsigned char blank = 1;          // space, tab, line end, form feed
constexpr unsigned char word_end = 2;       // ends a name or a bare value
constexpr unsigned char comment_start = 4;  // '/' may open a comment
constexpr std::array<unsigned char, 256> make_classes() {
    std::array<unsigned char, 256> table{};
    for (const char c : string_view(" \t\r\n\f\v"))
        table[static_cast<unsigned char>(c)] = blank | word_end;
    for (const char c : string_view("=(){},\"'<>")) table[static_cast<unsigned char>(c)] = word_end;
    table[0] = word_end;
    table['/'] = comment_start;
    return table;
}
constexpr std::array<unsigned char, 256> classes = make_classes();
static_assert(classes[' '] == (blank | word_end) && classes['='] == word_end && classes['A'] == 0);

bool is_blank(char c) {
    return (classes[static_cast<unsigned char>(c)] & blank) != 0;
}

bool is_number(string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    // Based integers: radix#digits#.
    if (digits > 0 && i < s.size() && s[i] == '#') {
        const size_t close = s.find('#', i + 1);
        if (close != s.size() - 1 || close == i + 1) return false;
        for (size_t j = i + 1; j < close; ++j)
            if (std::strchr("0123456789abcdefABCDEF", s[j]) == nullptr) return false;
        return true;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == s.size();
}

}  // namespace

struct quorvel_odl {
    Node *nodes;
    int32_t count;
    char *strings;
    int32_t *slots;    // children of every node, by parent, in text order
    int32_t *buckets;  // name index of the objects, open hashing by chains
    std::uint32_t bucket_mask;
    int32_t *child_buckets;  // (parent, name) index of containers and statements
    std::uint32_t child_mask;
};

namespace {

std::uint32_t child_bucket(int32_t parent, std::uint32_t hash, std::uint32_t mask) {
    return (hash ^ (static_cast<std::uint32_t>(parent) * 0x9E3779B1U)) & mask;
}

}  // namespace

namespace {

[[gnu::format(printf, 3, 0)]] void set_error_v(quorvel_odl_error *error, int32_t line,
                                               const char *format, va_list args) {
    if (error == nullptr) return;
    error->line = line;
    // clang 14's analyzer loses track of va_start in the callers; the list is started.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    std::vsnprintf(error->message, sizeof error->message, format, args);
}

[[gnu::format(printf, 3, 4)]] void set_error(quorvel_odl_error *error, int32_t line,
                                             const char *format, ...) {
    va_list args;
    va_start(args, format);
    set_error_v(error, line, format, args);
    va_end(args);
}

string_view node_text(const quorvel_odl *tree, int32_t node) {
    const Node &n = tree->nodes[node];
    return {tree->strings + n.text, n.length};
}

// Shows at most this much of a name in a message.
int shown(string_view s) {
    return static_cast<int>(std::min<size_t>(s.size(), 40));
}

class Parser {
  public:
    Parser(const char *text, size_t length, quorvel_odl_error *error)
        : p_(text), begin_(text), end_(text + length), error_(error) {}

    int32_t run(quorvel_odl **tree);

  private:
    struct Open {
        int32_t node;
        char closer;  // lists: ')' or '}'
    };

    int32_t malformed(int32_t line, const char *format, ...) __attribute__((format(printf, 3, 4)));
    int32_t no_memory() {
        set_error(error_, 0, "out of memory");
        return QUORVEL_NO_MEMORY;
    }
    void add_lines(size_t lines) {
        const auto room = static_cast<size_t>(std::numeric_limits<int32_t>::max() - line_);
        line_ += static_cast<int32_t>(std::min(lines, room));
    }
    // Passes over [p_, to), counting its line ends.
    void skip_to(const char *to) {
        size_t lines = 0;
        for (const char *q = p_;; ++q, ++lines) {
            q = static_cast<const char *>(std::memchr(q, '\n', static_cast<size_t>(to - q)));
            if (q == nullptr) break;
        }
        add_lines(lines);
        p_ = to;
    }
    bool at(char c) const { return p_ != end_ && *p_ == c; }
    // Most calls find no blank or a single space: those return at once.
    bool skip_blank(bool lines) {
        if (p_ != end_ &&
            ((classes[static_cast<unsigned char>(*p_)] & (blank | comment_start)) == 0 ||
             (*p_ == '\n' && !lines)))
            return true;
        if (end_ - p_ >= 2 && p_[0] == ' ' &&
            (classes[static_cast<unsigned char>(p_[1])] & (blank | comment_start)) == 0) {
            ++p_;
            return true;
        }
        return skip_blank_run(lines);
    }
    bool skip_blank_run(bool lines);
    string_view word() {
        const char *start = p_;
        for (; p_ != end_; ++p_) {
            const unsigned char c = classes[static_cast<unsigned char>(*p_)];
            if (c == 0) continue;
            if ((c & word_end) != 0 || (p_ + 1 != end_ && p_[1] == '*')) break;
        }
        return {start, static_cast<size_t>(p_ - start)};
    }
    int32_t add(int32_t kind, int32_t parent, string_view text, int32_t line, int32_t *node);
    int32_t statement(string_view name, int32_t line);
    int32_t open_container(int32_t kind, int32_t line);
    int32_t close_container(int32_t kind, int32_t line);
    int32_t value(int32_t parent);
    int32_t scalar(int32_t parent);
    int32_t units(int32_t line);
    int32_t finish(quorvel_odl **tree);

    const char *p_;
    const char *begin_;
    const char *end_;
    quorvel_odl_error *error_;
    int32_t line_ = 1;
    Buffer<Node> nodes_;
    Buffer<char> strings_;  // a copy of the text: names and values end in a zero written over
                            // the byte that ended them
    std::array<int32_t, max_depth + 1> containers_{};  // [0] is the root
    int32_t depth_ = 0;
};

int32_t Parser::malformed(int32_t line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    set_error_v(error_, line, format, args);
    va_end(args);
    return QUORVEL_MALFORMED;
}

// Skips blanks and /* */ comments, across line ends only when `lines`.
bool Parser::skip_blank_run(bool lines) {
    constexpr std::uint64_t spaces = ones * ' ';
    for (;;) {
        // Metadata pads its columns with long runs of spaces: eight at a time.
        while (end_ - p_ >= 8) {
            const std::uint64_t x = load8(p_) ^ spaces;
            if (x != 0) {
                p_ += __builtin_ctzll(x) >> 3;
                break;
            }
            p_ += 8;
        }
        if (p_ == end_) return true;
        const char c = *p_;
        if (c == '\n') {
            if (!lines) return true;
            add_lines(1);
            ++p_;
        } else if (is_blank(c)) {
            ++p_;
        } else if (c == '/' && p_ + 1 != end_ && p_[1] == '*') {
            const int32_t opened = line_;
            const char *close = p_ + 2;
            for (;;) {
                close = static_cast<const char *>(
                    std::memchr(close, '*', static_cast<size_t>(end_ - close)));
                if (close == nullptr || (close + 1 != end_ && close[1] == '/')) break;
                ++close;
            }
            if (close == nullptr || close + 1 == end_) {
                malformed(opened, "unterminated comment");
                return false;
            }
            skip_to(close + 2);
        } else {
            return true;
        }
    }
}

int32_t Parser::add(int32_t kind, int32_t parent, string_view text, int32_t line, int32_t *node) {
    if (nodes_.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return malformed(line, "more items than a tree can hold");
    Node n;
    n.kind = kind;
    n.parent = parent;
    n.line = line;
    const auto terminal = static_cast<size_t>(end_ - begin_);
    n.text = text.empty() ? terminal : static_cast<size_t>(text.data() - begin_);
    n.length = text.size();
    if (kind <= QUORVEL_ODL_STATEMENT) n.hash = name_hash(text);
    if (!nodes_.push(n)) return no_memory();
    strings_[n.text + n.length] = '\0';
    *node = static_cast<int32_t>(nodes_.size() - 1);
    Node &p = nodes_[static_cast<size_t>(parent)];
    ++p.children;
    return QUORVEL_OK;
}

int32_t Parser::run(quorvel_odl **tree) {
    const auto length = static_cast<size_t>(end_ - begin_);
    if (!nodes_.reserve(16 + length / 24) || !strings_.resize(length + 1)) return no_memory();
    if (length > 0) std::memcpy(strings_.data(), begin_, length);
    strings_[length] = '\0';
    Node root;
    root.kind = QUORVEL_ODL_GROUP;
    root.line = 1;
    root.text = length;
    if (!nodes_.push(root)) return no_memory();
    int32_t end_line = 0;
    for (;;) {
        if (!skip_blank(true)) return QUORVEL_MALFORMED;
        if (p_ == end_) break;
        const int32_t line = line_;
        const string_view name = word();
        if (name.empty()) return malformed(line, "a statement name was expected before '%c'", *p_);
        int32_t status = QUORVEL_OK;
        if (same_name(name, "END")) {
            end_line = line;
            break;
        }
        if (same_name(name, "END_GROUP")) {
            status = close_container(QUORVEL_ODL_GROUP, line);
        } else if (same_name(name, "END_OBJECT")) {
            status = close_container(QUORVEL_ODL_OBJECT, line);
        } else {
            // "name = value" starts on one line; the value may go on.
            if (!skip_blank(false)) return QUORVEL_MALFORMED;
            if (!at('='))
                return malformed(line, "statement %.*s has no '='", shown(name), name.data());
            ++p_;
            if (!skip_blank(false)) return QUORVEL_MALFORMED;
            if (same_name(name, "GROUP") || same_name(name, "BEGIN_GROUP")) {
                status = open_container(QUORVEL_ODL_GROUP, line);
            } else if (same_name(name, "OBJECT") || same_name(name, "BEGIN_OBJECT")) {
                status = open_container(QUORVEL_ODL_OBJECT, line);
            } else {
                status = statement(name, line);
            }
        }
        if (status != QUORVEL_OK) return status;
    }
    if (depth_ > 0) {
        const Node &open = nodes_[static_cast<size_t>(containers_[static_cast<size_t>(depth_)])];
        const string_view open_name{&strings_[open.text], open.length};
        // Without END, the last line of the text (a closing line end
        // starts no line of its own).
        if (end_line == 0) end_line = line_ > 1 && *(end_ - 1) == '\n' ? line_ - 1 : line_;
        return malformed(end_line, "%s %.*s (line %d) is not closed",
                         open.kind == QUORVEL_ODL_GROUP ? "GROUP" : "OBJECT", shown(open_name),
                         open_name.data(), static_cast<int>(open.line));
    }
    return finish(tree);
}

int32_t Parser::open_container(int32_t kind, int32_t line) {
    const string_view name = word();
    if (name.empty())
        return malformed(line, "%s has no name", kind == QUORVEL_ODL_GROUP ? "GROUP" : "OBJECT");
    if (depth_ == max_depth)
        return malformed(line, "nesting deeper than %d levels", static_cast<int>(max_depth));
    int32_t node = no_node;
    const int32_t status = add(kind, containers_[static_cast<size_t>(depth_)], name, line, &node);
    if (status != QUORVEL_OK) return status;
    containers_[static_cast<size_t>(++depth_)] = node;
    return QUORVEL_OK;
}

// END_GROUP or END_OBJECT, with an optional "= name" on its line.
int32_t Parser::close_container(int32_t kind, int32_t line) {
    const char *what = kind == QUORVEL_ODL_GROUP ? "END_GROUP" : "END_OBJECT";
    if (!skip_blank(false)) return QUORVEL_MALFORMED;
    string_view name;
    if (at('=')) {
        ++p_;
        if (!skip_blank(false)) return QUORVEL_MALFORMED;
        name = word();
        if (name.empty()) return malformed(line, "%s has '=' but no name", what);
    }
    if (depth_ == 0) return malformed(line, "%s closes nothing", what);
    const Node &open = nodes_[static_cast<size_t>(containers_[static_cast<size_t>(depth_)])];
    const string_view open_name{&strings_[open.text], open.length};
    if (open.kind != kind || (!name.empty() && !same_name(name, open_name)))
        return malformed(line, "%s%s%.*s does not close %s %.*s (line %d)", what,
                         name.empty() ? "" : " = ", shown(name), name.data(),
                         open.kind == QUORVEL_ODL_GROUP ? "GROUP" : "OBJECT", shown(open_name),
                         open_name.data(), static_cast<int>(open.line));
    --depth_;
    return QUORVEL_OK;
}

int32_t Parser::statement(string_view name, int32_t line) {
    const int32_t container = containers_[static_cast<size_t>(depth_)];
    int32_t node = no_node;
    int32_t status = add(QUORVEL_ODL_STATEMENT, container, name, line, &node);
    if (status != QUORVEL_OK) return status;
    Node &c = nodes_[static_cast<size_t>(container)];
    int32_t *slot = same_name(name, "VALUE")   ? &c.value_statement
                    : same_name(name, "CLASS") ? &c.class_statement
                                               : nullptr;
    if (slot != nullptr) *slot = *slot == no_node ? node : several;
    status = value(node);
    return status;
}

// A scalar, or a list of scalars and lists, without recursion: the open
// lists are kept on a stack bounded like the containers.
int32_t Parser::value(int32_t parent) {
    if (!at('(') && !at('{')) return scalar(parent);
    std::array<Open, max_depth> open{};
    size_t depth = 0;
    std::array<int32_t, max_depth> opened_on{};
    bool after_element = false;
    bool just_opened = false;
    int32_t into = parent;
    for (;;) {
        if (!skip_blank(true)) return QUORVEL_MALFORMED;
        if (p_ == end_)
            return malformed(opened_on[depth - 1], "unterminated list (opened on line %d)",
                             static_cast<int>(opened_on[depth - 1]));
        const char c = *p_;
        if (depth > 0 && c == open[depth - 1].closer && (after_element || just_opened)) {
            ++p_;
            --depth;
            if (depth == 0) return units(line_);
            into = open[depth - 1].node;
            after_element = true;
            just_opened = false;
            continue;
        }
        if (after_element) {
            if (c != ',')
                return malformed(line_, "',' or '%c' expected in a list, not '%c'",
                                 open[depth - 1].closer, c);
            ++p_;
            after_element = false;
            continue;
        }
        just_opened = false;
        if (c == '(' || c == '{') {
            if (depth == open.size())
                return malformed(line_, "lists nested deeper than %d levels",
                                 static_cast<int>(max_depth));
            int32_t node = no_node;
            const int32_t status = add(QUORVEL_ODL_LIST, into, {}, line_, &node);
            if (status != QUORVEL_OK) return status;
            open[depth] = {node, c == '(' ? ')' : '}'};
            opened_on[depth] = line_;
            ++depth;
            ++p_;
            into = node;
            just_opened = true;
            continue;
        }
        const int32_t status = scalar(into);
        if (status != QUORVEL_OK) return status;
        after_element = true;
    }
}

// A quoted string, a quoted symbol or a bare word, with its units dropped.
int32_t Parser::scalar(int32_t parent) {
    const int32_t line = line_;
    int32_t kind = QUORVEL_ODL_SYMBOL;
    string_view text;
    if (at('"') || at('\'')) {
        const char quote = *p_;
        kind = quote == '"' ? QUORVEL_ODL_STRING : QUORVEL_ODL_SYMBOL;
        ++p_;
        const char *start = p_;
        const void *close = std::memchr(p_, quote, static_cast<size_t>(end_ - p_));
        if (close == nullptr)
            return malformed(line, "unterminated %s (opened on line %d)",
                             quote == '"' ? "string" : "symbol", static_cast<int>(line));
        skip_to(static_cast<const char *>(close));
        text = {start, static_cast<size_t>(p_ - start)};
        ++p_;
    } else {
        text = word();
        if (text.empty()) {
            if (p_ == end_ || *p_ == '\n') return malformed(line, "a value was expected after '='");
            return malformed(line, "a value was expected, not '%c'", *p_);
        }
        if (is_number(text)) kind = QUORVEL_ODL_NUMBER;
    }
    const int32_t status = units(line);
    if (status != QUORVEL_OK) return status;
    int32_t node = no_node;
    return add(kind, parent, text, line, &node);
}

// Units after a value, <K>, are dropped.
int32_t Parser::units(int32_t line) {
    if (!skip_blank(false)) return QUORVEL_MALFORMED;
    if (!at('<')) return QUORVEL_OK;
    // Units stay on their line: a '>' further on belongs to another statement.
    const char *close = p_;
    while (close != end_ && *close != '>' && *close != '\n') ++close;
    if (close == end_ || *close != '>') return malformed(line, "unterminated units");
    p_ = close + 1;
    return QUORVEL_OK;
}

// Places the children by parent and indexes the objects by name and every
// named node by (parent, name).
int32_t Parser::finish(quorvel_odl **tree) {
    const size_t count = nodes_.size();
    auto *slots = static_cast<int32_t *>(quorvel::heap_malloc(count * sizeof(int32_t)));
    std::uint32_t buckets = 16;
    while (buckets < count && buckets < (1U << 30)) buckets <<= 1;
    // Both indexes in one block: the objects', then the children's.
    auto *index =
        static_cast<int32_t *>(quorvel::heap_malloc(2 * size_t{buckets} * sizeof(int32_t)));
    auto *result = static_cast<quorvel_odl *>(quorvel::heap_malloc(sizeof(quorvel_odl)));
    if (slots == nullptr || index == nullptr || result == nullptr) {
        std::free(slots);
        std::free(index);
        std::free(result);
        return no_memory();
    }
    int32_t next = 0;
    for (size_t i = 0; i < count; ++i) {
        nodes_[i].first_slot = next;
        next += nodes_[i].children;
        nodes_[i].children = 0;
    }
    int32_t *const children = index + buckets;
    const std::uint32_t mask = buckets - 1;
    for (std::uint32_t b = 0; b < 2 * buckets; ++b) index[b] = no_node;
    // Walking backwards keeps every bucket chain in text order.
    for (size_t i = count; i-- > 1;) {
        Node &n = nodes_[i];
        if (n.kind > QUORVEL_ODL_STATEMENT) continue;
        const std::uint32_t c = child_bucket(n.parent, n.hash, mask);
        n.next_child = children[c];
        children[c] = static_cast<int32_t>(i);
        if (n.kind != QUORVEL_ODL_OBJECT) continue;
        const std::uint32_t b = n.hash & mask;
        n.next_in_bucket = index[b];
        index[b] = static_cast<int32_t>(i);
    }
    for (size_t i = 1; i < count; ++i) {
        Node &p = nodes_[static_cast<size_t>(nodes_[i].parent)];
        slots[p.first_slot + p.children++] = static_cast<int32_t>(i);
    }
    // A selector compares with the CLASS statement's one scalar value.
    for (size_t i = 0; i < count; ++i) {
        Node &n = nodes_[i];
        if (n.class_statement < 0) continue;
        const Node &statement = nodes_[static_cast<size_t>(n.class_statement)];
        if (statement.children != 1) continue;
        const int32_t v = slots[statement.first_slot];
        if (nodes_[static_cast<size_t>(v)].kind != QUORVEL_ODL_LIST) n.class_value = v;
    }
    result->count = static_cast<int32_t>(count);
    result->nodes = nodes_.release();
    result->strings = strings_.release();
    result->slots = slots;
    result->buckets = index;
    result->bucket_mask = mask;
    result->child_buckets = children;
    result->child_mask = mask;
    *tree = result;
    set_error(error_, 0, "%s", "");
    return QUORVEL_OK;
}

// ---- Lookups ----

struct Segment {
    std::uint32_t hash = 0;
    string_view name;
    string_view selector;
    bool has_selector = false;
};

// The segment NAME or NAME[CLASS] at *p, up to the next '/' or `end`;
// *p moves to that stop.  False for an empty name or a bad selector.
bool next_segment(const char **p, const char *end, Segment *segment) {
    const char *start = *p;
    const char *stop = find_stop(start, end, true);
    segment->name = {start, static_cast<size_t>(stop - start)};
    segment->hash = name_hash(segment->name);
    segment->has_selector = false;
    if (stop == end || *stop == '/') {
        *p = stop;
        return !segment->name.empty();
    }
    const char *open = stop;
    stop = find_stop(open + 1, end, false);
    *p = stop;
    if (segment->name.empty() || stop[-1] != ']' || stop - open < 2) return false;
    segment->selector = {open + 1, static_cast<size_t>(stop - open - 2)};
    segment->has_selector = true;
    return segment->selector.find_first_of("[]") == string_view::npos;
}

bool valid(const quorvel_odl *tree, int32_t node) {
    return tree != nullptr && node >= 0 && node < tree->count;
}

int32_t kind_of(const quorvel_odl *tree, int32_t node) {
    return tree->nodes[node].kind;
}

int32_t child_at(const quorvel_odl *tree, int32_t node, int32_t i) {
    return tree->slots[tree->nodes[node].first_slot + i];
}

bool is_container(int32_t kind) {
    return kind == QUORVEL_ODL_GROUP || kind == QUORVEL_ODL_OBJECT;
}

// The text of a CLASS statement's value, compared without its quotes.
bool class_is(const quorvel_odl *tree, int32_t container, string_view selector) {
    const int32_t v = tree->nodes[container].class_value;
    return v != no_node && node_text(tree, v) == selector;
}

bool matches(const quorvel_odl *tree, int32_t node, const Segment &segment) {
    const int32_t kind = kind_of(tree, node);
    if (tree->nodes[node].hash != segment.hash || !same_name(node_text(tree, node), segment.name))
        return false;
    if (!segment.has_selector) return is_container(kind) || kind == QUORVEL_ODL_STATEMENT;
    return is_container(kind) && class_is(tree, node, segment.selector);
}

// Candidates of one lookup: how many, and the first few for the caller.
struct Found {
    int32_t *out;
    int32_t capacity;
    int32_t count = 0;
    int32_t first = no_node;
    void add(int32_t node) {
        if (count < capacity) out[count] = node;
        if (count == 0) first = node;
        ++count;
    }
    int32_t status() const {
        return count == 0 ? QUORVEL_NOT_FOUND : count == 1 ? QUORVEL_OK : QUORVEL_AMBIGUOUS;
    }
};

// Which kinds a segment may name.
enum class Named { containers, containers_and_statements, statements };

// The children of `parent` of those kinds that `segment` names.
void find_children(const quorvel_odl *tree, int32_t parent, const Segment &segment, Named kinds,
                   Found *found) {
    const std::uint32_t b = child_bucket(parent, segment.hash, tree->child_mask);
    for (int32_t n = tree->child_buckets[b]; n != no_node;) {
        const Node &node = tree->nodes[n];
        const int32_t here = n;
        n = node.next_child;
        if (node.hash != segment.hash || node.parent != parent ||
            node.length != segment.name.size())
            continue;
        const bool statement = node.kind == QUORVEL_ODL_STATEMENT;
        if ((kinds == Named::containers && statement) || (kinds == Named::statements && !statement))
            continue;
        if (!same_name(tree->strings + node.text, segment.name.data(), node.length)) continue;
        if (segment.has_selector && (statement || !class_is(tree, here, segment.selector)))
            continue;
        found->add(here);
    }
}

// Resolves `path` to the node its last segment names.
int32_t resolve(const quorvel_odl *tree, const char *path, Found *found) {
    const char *end = path + std::strlen(path);
    const char *p = path;
    Segment segment;
    bool ok = false;
    if (*p == '/') {
        ++p;  // a leading '/' changes nothing
        ok = next_segment(&p, end, &segment);
    } else {
        ok = next_segment(&p, end, &segment);
        if (p == end) {
            // No '/': any object of that whole name with a value.
            if (!ok) return QUORVEL_NOT_FOUND;
            const std::uint32_t b = segment.hash & tree->bucket_mask;
            for (int32_t n = tree->buckets[b]; n != no_node; n = tree->nodes[n].next_in_bucket)
                if (tree->nodes[n].value_statement != no_node && matches(tree, n, segment))
                    found->add(n);
            if (found->count > 0 || segment.has_selector) return found->status();
            find_children(tree, 0, segment, Named::statements, found);
            return found->status();
        }
    }
    if (!ok) return QUORVEL_NOT_FOUND;
    int32_t at = 0;
    for (;;) {
        const bool last = p == end;
        Found here{found->out, found->capacity};
        find_children(tree, at, segment,
                      last ? Named::containers_and_statements : Named::containers, &here);
        if (last || here.count != 1) {
            *found = here;
            return here.status();
        }
        at = here.first;
        ++p;  // the '/'
        if (!next_segment(&p, end, &segment)) return QUORVEL_NOT_FOUND;
    }
}

// The value element a found node stands for: a statement's value, an
// object's VALUE statement's value.
int32_t value_of(const quorvel_odl *tree, int32_t node, int32_t *value) {
    int32_t statement = node;
    if (kind_of(tree, node) == QUORVEL_ODL_GROUP) return QUORVEL_NOT_FOUND;
    if (kind_of(tree, node) == QUORVEL_ODL_OBJECT) {
        statement = tree->nodes[node].value_statement;
        if (statement == no_node) return QUORVEL_NOT_FOUND;
        if (statement == several) return QUORVEL_AMBIGUOUS;
    }
    if (kind_of(tree, statement) != QUORVEL_ODL_STATEMENT || tree->nodes[statement].children != 1)
        return QUORVEL_NOT_FOUND;
    *value = child_at(tree, statement, 0);
    return QUORVEL_OK;
}

int32_t lookup(const quorvel_odl *tree, const char *path, int32_t *value) {
    if (tree == nullptr || path == nullptr) return QUORVEL_REFUSED;
    Found found{nullptr, 0};
    const int32_t status = resolve(tree, path, &found);
    if (status != QUORVEL_OK) return status;
    return value_of(tree, found.first, value);
}

// snprintf-like output: never more than `size` bytes, the full length kept.
class Output {
  public:
    Output(char *value, size_t size) : value_(value), size_(size) {}
    void put(string_view s) {
        if (written_ + 1 < size_) {
            const size_t n = std::min(s.size(), size_ - 1 - written_);
            std::memcpy(value_ + written_, s.data(), n);
            written_ += n;
        }
        length_ += s.size();
    }
    int32_t finish(size_t *needed) {
        if (size_ > 0) value_[written_] = '\0';
        if (needed != nullptr) *needed = length_ + 1;
        return length_ + 1 > size_ ? QUORVEL_TRUNCATED : QUORVEL_OK;
    }

  private:
    char *value_;
    size_t size_;
    size_t written_ = 0;
    size_t length_ = 0;
};

// Lists nest at most max_depth deep (the parser's bound), so does this.
void write_text(const quorvel_odl *tree, int32_t node, Output *out) {
    if (kind_of(tree, node) != QUORVEL_ODL_LIST) {
        out->put(node_text(tree, node));
        return;
    }
    for (int32_t i = 0; i < tree->nodes[node].children; ++i) {
        const int32_t element = child_at(tree, node, i);
        if (i > 0) out->put(", ");
        const bool nested = kind_of(tree, element) == QUORVEL_ODL_LIST;
        if (nested) out->put("(");
        write_text(tree, element, out);
        if (nested) out->put(")");
    }
}

int32_t give(int32_t status, char *value, size_t size, size_t *needed) {
    if (value != nullptr && size > 0) value[0] = '\0';
    if (needed != nullptr) *needed = 0;
    return status;
}

int32_t copy_text(const quorvel_odl *tree, int32_t node, char *value, size_t size, size_t *needed) {
    if (value == nullptr && size > 0) return give(QUORVEL_REFUSED, value, size, needed);
    Output out(value, size);
    write_text(tree, node, &out);
    return out.finish(needed);
}

bool element_of(const quorvel_odl *tree, int32_t value, int32_t index, int32_t *element) {
    if (kind_of(tree, value) != QUORVEL_ODL_LIST) {
        *element = value;
        return index == 0;
    }
    if (index < 0 || index >= tree->nodes[value].children) return false;
    *element = child_at(tree, value, index);
    return true;
}

// The full path of a container or statement, with [CLASS] where a sibling
// has the same name.
void write_path(const quorvel_odl *tree, int32_t node, Output *out) {
    std::array<int32_t, max_depth + 2> chain{};
    size_t depth = 0;
    for (int32_t n = node; n > 0 && depth < chain.size(); n = tree->nodes[n].parent)
        chain[depth++] = n;
    while (depth-- > 0) {
        const int32_t n = chain[depth];
        const Node &self = tree->nodes[n];
        out->put(node_text(tree, n));
        bool shared = false;
        const int32_t parent = self.parent;
        for (int32_t i = 0; i < tree->nodes[parent].children && !shared; ++i) {
            const int32_t s = child_at(tree, parent, i);
            shared = s != n && kind_of(tree, s) == self.kind &&
                     same_name(node_text(tree, s), node_text(tree, n));
        }
        int32_t v = no_node;
        if (shared && is_container(self.kind) && self.class_statement >= 0 &&
            value_of(tree, self.class_statement, &v) == QUORVEL_OK) {
            out->put("[");
            write_text(tree, v, out);
            out->put("]");
        }
        if (depth > 0) out->put("/");
    }
}

// One attribute: its whole text appended to `text`, trailing zeros dropped.
int32_t read_part(int32_t sd_id, int32_t index, const char *name, Buffer<char> *text,
                  quorvel_odl_error *error) {
    char attr_name[H4_MAX_NC_NAME + 1] = "";
    int32 type = 0;
    int32 count = 0;
    if (SDattrinfo(sd_id, index, attr_name, &type, &count) == FAIL || count < 0) {
        QV_ERROR("SDattrinfo(%d,%d,name,type,count) failed for %s.\n", static_cast<int>(sd_id),
                 static_cast<int>(index), name);
        set_error(error, 0, "attribute %s cannot be read", name);
        return QUORVEL_HDF_FAILED;
    }
    if (type != DFNT_CHAR8 && type != DFNT_UCHAR8) {
        set_error(error, 0, "attribute %s is not text", name);
        return QUORVEL_MALFORMED;
    }
    const size_t start = text->size();
    if (!text->reserve(start + static_cast<size_t>(count) + 1)) {
        set_error(error, 0, "out of memory");
        return QUORVEL_NO_MEMORY;
    }
    if (count > 0 && SDreadattr(sd_id, index, &(*text)[start]) == FAIL) {
        QV_ERROR("SDreadattr(%d,%d,buffer) failed for %s.\n", static_cast<int>(sd_id),
                 static_cast<int>(index), name);
        set_error(error, 0, "attribute %s cannot be read", name);
        return QUORVEL_HDF_FAILED;
    }
    size_t length = static_cast<size_t>(count);
    while (length > 0 && text->data()[start + length - 1] == '\0') --length;
    text->resize(start + length);  // within what was reserved
    return QUORVEL_OK;
}

}  // namespace

extern "C" {

int32_t quorvel_odl_parse(const char *text, size_t length, quorvel_odl **tree,
                          quorvel_odl_error *error) {
    set_error(error, 0, "%s", "");
    if (tree == nullptr || (text == nullptr && length > 0)) {
        set_error(error, 0, "no text or no place for the tree");
        return QUORVEL_REFUSED;
    }
    *tree = nullptr;
    if (length > 0) {
        const void *zero = std::memchr(text, '\0', length);
        if (zero != nullptr) length = static_cast<size_t>(static_cast<const char *>(zero) - text);
    }
    Parser parser(length > 0 ? text : "", length, error);
    return parser.run(tree);
}

void quorvel_odl_free(quorvel_odl *tree) {
    if (tree == nullptr) return;
    std::free(tree->nodes);
    std::free(tree->strings);
    std::free(tree->slots);
    std::free(tree->buckets);
    std::free(tree);
}

int32_t quorvel_odl_get(const quorvel_odl *tree, const char *path, char *value, size_t size,
                        size_t *needed) {
    int32_t node = no_node;
    const int32_t status = lookup(tree, path, &node);
    if (status != QUORVEL_OK) return give(status, value, size, needed);
    return copy_text(tree, node, value, size, needed);
}

int32_t quorvel_odl_count(const quorvel_odl *tree, const char *path) {
    int32_t node = no_node;
    if (lookup(tree, path, &node) != QUORVEL_OK) return -1;
    return kind_of(tree, node) == QUORVEL_ODL_LIST ? tree->nodes[node].children : 1;
}

int32_t quorvel_odl_get_element(const quorvel_odl *tree, const char *path, int32_t index,
                                char *value, size_t size, size_t *needed) {
    int32_t node = no_node;
    int32_t status = lookup(tree, path, &node);
    if (status == QUORVEL_OK && !element_of(tree, node, index, &node)) status = QUORVEL_NOT_FOUND;
    if (status != QUORVEL_OK) return give(status, value, size, needed);
    return copy_text(tree, node, value, size, needed);
}

int32_t quorvel_odl_find(const quorvel_odl *tree, const char *path, int32_t *nodes,
                         int32_t capacity, int32_t *found) {
    if (found != nullptr) *found = 0;
    if (tree == nullptr || path == nullptr || capacity < 0 || (nodes == nullptr && capacity > 0))
        return QUORVEL_REFUSED;
    Found candidates{nodes, capacity};
    const int32_t status = resolve(tree, path, &candidates);
    if (found != nullptr) *found = candidates.count;
    return status;
}

int32_t quorvel_odl_kind(const quorvel_odl *tree, int32_t node) {
    return valid(tree, node) ? kind_of(tree, node) : -1;
}

int32_t quorvel_odl_child_count(const quorvel_odl *tree, int32_t node) {
    return valid(tree, node) ? tree->nodes[node].children : -1;
}

int32_t quorvel_odl_child(const quorvel_odl *tree, int32_t node, int32_t index) {
    if (!valid(tree, node) || index < 0 || index >= tree->nodes[node].children) return -1;
    return child_at(tree, node, index);
}

int32_t quorvel_odl_parent(const quorvel_odl *tree, int32_t node) {
    return valid(tree, node) ? tree->nodes[node].parent : -1;
}

int32_t quorvel_odl_line(const quorvel_odl *tree, int32_t node) {
    return valid(tree, node) ? tree->nodes[node].line : -1;
}

const char *quorvel_odl_name(const quorvel_odl *tree, int32_t node) {
    if (!valid(tree, node)) return nullptr;
    const Node &n = tree->nodes[node];
    return is_container(n.kind) || n.kind == QUORVEL_ODL_STATEMENT ? tree->strings + n.text : "";
}

int32_t quorvel_odl_text(const quorvel_odl *tree, int32_t node, char *value, size_t size,
                         size_t *needed) {
    if (!valid(tree, node)) return give(QUORVEL_REFUSED, value, size, needed);
    if (is_container(kind_of(tree, node))) return give(QUORVEL_NOT_FOUND, value, size, needed);
    int32_t v = node;
    if (kind_of(tree, node) == QUORVEL_ODL_STATEMENT) {
        const int32_t status = value_of(tree, node, &v);
        if (status != QUORVEL_OK) return give(status, value, size, needed);
    }
    return copy_text(tree, v, value, size, needed);
}

int32_t quorvel_odl_path(const quorvel_odl *tree, int32_t node, char *path, size_t size,
                         size_t *needed) {
    if (!valid(tree, node) || (path == nullptr && size > 0))
        return give(QUORVEL_REFUSED, path, size, needed);
    const int32_t kind = kind_of(tree, node);
    if (!is_container(kind) && kind != QUORVEL_ODL_STATEMENT)
        return give(QUORVEL_NOT_FOUND, path, size, needed);
    Output out(path, size);
    write_path(tree, node, &out);
    return out.finish(needed);
}

int32_t quorvel_odl_read(int32_t sd_id, const char *attr_base, quorvel_odl **tree,
                         quorvel_odl_error *error) {
    set_error(error, 0, "%s", "");
    if (tree == nullptr || attr_base == nullptr) {
        set_error(error, 0, "no attribute name or no place for the tree");
        return QUORVEL_REFUSED;
    }
    *tree = nullptr;
    Buffer<char> text;
    // The whole attribute, or else its parts .0, .1, ... up to the first gap.
    int32 index = SDfindattr(sd_id, attr_base);
    const bool whole = index != FAIL;
    bool any = false;
    std::array<char, H4_MAX_NC_NAME + 16> name{};
    for (int32_t part = 0; part < std::numeric_limits<int32_t>::max(); ++part) {
        const int written = whole ? std::snprintf(name.data(), name.size(), "%s", attr_base)
                                  : std::snprintf(name.data(), name.size(), "%s.%d", attr_base,
                                                  static_cast<int>(part));
        if (written < 0 || static_cast<size_t>(written) >= name.size()) break;
        if (!whole) index = SDfindattr(sd_id, name.data());
        if (index == FAIL) break;
        const int32_t status = read_part(sd_id, index, name.data(), &text, error);
        if (status != QUORVEL_OK) return status;
        any = true;
        if (whole) break;
    }
    if (!any) {
        set_error(error, 0, "no attribute %.60s or %.60s.0", attr_base, attr_base);
        return QUORVEL_NOT_FOUND;
    }
    return quorvel_odl_parse(text.data(), text.size(), tree, error);
}

}  // extern "C"
