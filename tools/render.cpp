// Text and JSON forms of an inventory.  The dataset and attribute lines keep
// the columns of the library's print_sds_info and print_att_info.
#include "render.h"

#include <hdf.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "number_types.h"
#include "quorvel.h"
#include "utf8.h"

namespace qvlist {
namespace {

// Keys in the order the documents list them.
using Json = nlohmann::ordered_json;

constexpr int32 type_flags = DFNT_NATIVE | DFNT_LITEND;

int32 base_type(int32 type) {
    return type & ~type_flags;
}

const char *byte_order(int32 type) {
    if ((type & DFNT_LITEND) != 0) return "little-endian";
    if ((type & DFNT_NATIVE) != 0) return "native";
    return nullptr;
}

std::string base_name(int32 type) {
    const char *name = hdf_typename(base_type(type));
    return name != nullptr ? name : "unknown";
}

// "float32", or "float32 (little-endian)" for a flagged type.
std::string type_text(int32 type) {
    std::string text = base_name(type);
    if (const char *order = byte_order(type)) text = text + " (" + order + ")";
    return text;
}

std::size_t type_size(int32 type) {
    const int32 size = hdf_sizeof(type);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

// Character values without the zero bytes that pad or end them.
std::string_view chars_of(const std::vector<unsigned char> &bytes) {
    std::size_t n = bytes.size();
    while (n > 0 && bytes[n - 1] == 0) --n;
    return {reinterpret_cast<const char *>(bytes.data()), n};
}

void append_hex(std::string *out, const char *prefix, unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "%s%02x", prefix, c);
    *out += text;
}

// Text form: zero bytes and control characters as backslash escapes; with
// `quoted` also the double quote and the backslash.
std::string escaped(std::string_view text, bool quoted) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (quoted && (c == '"' || c == '\\')) {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            append_hex(&out, "\\x", c);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string quoted_text(std::string_view text) {
    return '"' + escaped(text, true) + '"';
}

template <typename T>
T element(const unsigned char *bytes, std::size_t index) {
    T value;
    std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
    return value;
}

// A number as JSON: NaN and the infinities as strings; a float32 as the
// double of its shortest decimal text, so that 0.01f is written 0.01.
template <typename T>
Json json_number(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(value)) return "NaN";
        if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
        if constexpr (std::is_same_v<T, float>) {
            char text[64];
            const auto shortest = std::to_chars(text, text + sizeof text, value);
            double wide = value;
            std::from_chars(text, shortest.ptr, wide);
            return wide;
        } else {
            return value;
        }
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<std::int64_t>(value);
    } else {
        return static_cast<std::uint64_t>(value);
    }
}

// One value of a (flagged or plain) numeric type.
Json json_value(const unsigned char *bytes, std::size_t i, int32 type) {
    const quorvel::NumberType *t = quorvel::find_number_type(base_type(type));
    if (t == nullptr) return nullptr;
    Json value;
    quorvel::visit_kind(t->kind,
                        [&](auto tag) { value = json_number(element<decltype(tag)>(bytes, i)); });
    return value;
}

// char8 values as one string, everything else as an array of values.
Json json_values(const std::vector<unsigned char> &bytes, int32 type) {
    if (base_type(type) == DFNT_CHAR8) return quorvel::as_utf8(chars_of(bytes));
    const std::size_t size = type_size(type);
    const std::size_t n = size > 0 ? bytes.size() / size : 0;
    Json values = Json::array();
    for (std::size_t i = 0; i < n; ++i) values.push_back(json_value(bytes.data(), i, type));
    return values;
}

// "type", and "byte_order" for a flagged type.
void json_type(Json *object, int32 type) {
    (*object)["type"] = base_name(type);
    if (const char *order = byte_order(type)) (*object)["byte_order"] = order;
}

Json json_attributes(const std::vector<Attribute> &attributes) {
    Json list = Json::array();
    for (const Attribute &a : attributes) {
        Json object = {{"name", quorvel::as_utf8(a.name)}};
        json_type(&object, a.type);
        object["count"] = a.count;
        object["value"] = json_values(a.bytes, a.type);
        list.push_back(std::move(object));
    }
    return list;
}

Json json_dataset(const Dataset &d, const RenderOptions &options) {
    Json object = {{"name", quorvel::as_utf8(d.name)}};
    json_type(&object, d.type);
    Json dims = Json::array();
    for (const Dimension &dim : d.dims)
        dims.push_back({{"name", quorvel::as_utf8(dim.name)},
                        {"size", dim.size},
                        {"unlimited", dim.unlimited}});
    object["dims"] = std::move(dims);
    Json compression = nullptr;
    if (d.compression.method != nullptr) {
        compression = {{"method", d.compression.method}};
        for (const Parameter &p : d.compression.parameters) compression[p.name] = p.value;
    }
    object["compression"] = std::move(compression);
    object["chunks"] = d.chunks.empty() ? Json(nullptr) : Json(d.chunks);
    if (d.fill_unusable) object["fill_value_unusable"] = true;
    Json fill = nullptr;
    if (!d.fill.empty()) {
        fill = base_type(d.type) == DFNT_CHAR8
                   ? Json(quorvel::as_utf8(
                         std::string_view(reinterpret_cast<const char *>(d.fill.data()), 1)))
                   : json_value(d.fill.data(), 0, d.type);
    }
    object["fill_value"] = std::move(fill);
    object["attributes"] = json_attributes(d.attributes);
    if (options.data) object["data"] = json_values(d.data, d.type);
    return object;
}

Json json_vdatas(const std::vector<Vdata> &vdatas, bool all) {
    Json list = Json::array();
    for (const Vdata &v : vdatas) {
        if (v.internal && !all) continue;
        Json fields = Json::array();
        for (const Field &f : v.fields) {
            Json field = {{"name", quorvel::as_utf8(f.name)}};
            json_type(&field, f.type);
            field["order"] = f.order;
            fields.push_back(std::move(field));
        }
        list.push_back({{"name", quorvel::as_utf8(v.name)},
                        {"class", quorvel::as_utf8(v.klass)},
                        {"records", v.records},
                        {"fields", std::move(fields)}});
    }
    return list;
}

Json json_vgroups(const std::vector<Vgroup> &vgroups, bool all) {
    Json list = Json::array();
    for (const Vgroup &g : vgroups) {
        if (g.internal && !all) continue;
        Json members = Json::array();
        for (const Member &m : g.members) {
            members.push_back({{"tag", m.tag},
                               {"ref", m.ref},
                               {"name", m.named ? Json(quorvel::as_utf8(m.name)) : Json(nullptr)}});
        }
        list.push_back({{"name", quorvel::as_utf8(g.name)},
                        {"class", quorvel::as_utf8(g.klass)},
                        {"members", std::move(members)}});
    }
    return list;
}

Json json_texts(const std::vector<std::string> &texts) {
    Json list = Json::array();
    for (const std::string &t : texts) list.push_back(quorvel::as_utf8(t));
    return list;
}

// On one line; json_text made every string valid UTF-8, so the writer
// never meets a byte it would refuse.
std::string json_line(const Json &document) {
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- text ----

// The one number format of the lines the tool adds (fill value, scaling,
// data): the shortest text that reads back as the value in its own type,
// in fixed notation for exponents -4 to 15 and in scientific notation
// beyond ("0.01" for a float32 0.01, "0.0001", "1e-05", "2").
template <typename T>
std::string number_text(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(value)) return "nan";
        if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
        char text[64];
        const auto sci =
            std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
        // The exponent: "e", a sign, two or more digits (the text is not
        // zero-terminated).
        const char *e = std::find(text, sci.ptr, 'e');
        int exponent = 0;
        if (e + 2 < sci.ptr) std::from_chars(e + 2, sci.ptr, exponent);
        if (e + 1 < sci.ptr && e[1] == '-') exponent = -exponent;
        if (exponent >= -4 && exponent < 16) {
            const auto fixed =
                std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
            return {text, fixed.ptr};
        }
        return {text, sci.ptr};
    } else {
        return std::to_string(value);
    }
}

// One value of a dataset's type in that format; characters escaped.
std::string number_text(const unsigned char *bytes, std::size_t i, int32 type) {
    if (base_type(type) == DFNT_CHAR8) {
        return escaped(
            std::string_view(reinterpret_cast<const char *>(bytes) + i, bytes[i] != 0 ? 1 : 0),
            false);
    }
    const quorvel::NumberType *t = quorvel::find_number_type(base_type(type));
    if (t == nullptr) return "?";
    std::string text;
    quorvel::visit_kind(t->kind, [&](auto tag) {
        using T = decltype(tag);
        if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                      std::is_same_v<T, unsigned char>)
            text = std::to_string(static_cast<int>(element<T>(bytes, i)));
        else
            text = number_text(element<T>(bytes, i));
    });
    return text;
}

// A scale or offset in the type of the attribute that holds it: a float32
// slope of 0.01 is "0.01", not the double it widens to.
std::string scaling_number(double value, const std::vector<Attribute> &attributes,
                           const char *name) {
    for (const Attribute &a : attributes) {
        if (a.name == name && base_type(a.type) == DFNT_FLOAT32)
            return number_text(static_cast<float>(value));
    }
    return number_text(value);
}

// One value as the legacy listing writes it (fmt_hdf_val of the plain type).
std::string value_text(const unsigned char *bytes, std::size_t i, int32 type) {
    if (base_type(type) == DFNT_CHAR8) {
        return escaped(
            std::string_view(reinterpret_cast<const char *>(bytes) + i, bytes[i] != 0 ? 1 : 0),
            false);
    }
    char *text = fmt_hdf_val(bytes, static_cast<int32_t>(i), base_type(type));
    std::string out = text != nullptr ? text : "";
    std::free(text);
    return out;
}

// Values after "= ": char8 whole in double quotes, one value bare, several
// in [a, b, ...]; `most` values at most, then "...".
std::string values_text(const std::vector<unsigned char> &bytes, int32 type, std::size_t most) {
    if (base_type(type) == DFNT_CHAR8) return quoted_text(chars_of(bytes));
    const std::size_t size = type_size(type);
    const std::size_t n = size > 0 ? bytes.size() / size : 0;
    if (n == 1) return value_text(bytes.data(), 0, type);
    std::string out = "[";
    for (std::size_t i = 0; i < n && i < most; ++i) {
        if (i > 0) out += ", ";
        out += value_text(bytes.data(), i, type);
    }
    if (n > most) out += ", ...";
    return out + ']';
}

// printf's "%-<width>s" and "%<width>s": a longer text is kept whole.
std::string left(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}
std::string right(const std::string &text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

void text_attribute(std::string *out, const Attribute &a, bool values) {
    const std::string name = escaped(a.name, false);
    if (values) {
        *out += "        " + left(name, 22) + " = ";
        *out += a.bytes.empty() ? "(no values)" : values_text(a.bytes, a.type, SIZE_MAX);
        *out += '\n';
        return;
    }
    if (a.bytes.empty()) return;  // as print_att_info: nothing without values
    *out += "        " + left(name, 22) + "  " + right(type_text(a.type), 10) + " [" +
            std::to_string(a.count) + ']';
    if (a.count == 1) *out += " = " + value_text(a.bytes.data(), 0, a.type);
    *out += '\n';
}

std::string compression_text(const Compression &c) {
    if (c.method == nullptr) return "none";
    std::string text = c.method;
    for (const Parameter &p : c.parameters)
        text += std::string(", ") + p.name + ' ' + std::to_string(p.value);
    return text;
}

// Why a dataset's fill value cannot be used, from its _FillValue attribute
// (listed as it is with the other attributes).
std::string fill_unusable_text(const Dataset &d) {
    for (const Attribute &a : d.attributes) {
        if (a.name == "_FillValue")
            return "unusable (_FillValue is " + type_text(a.type) + " [" + std::to_string(a.count) +
                   "], the dataset " + type_text(d.type) + ")";
    }
    return "unusable";
}

void text_dataset(std::string *out, const Dataset &d, const RenderOptions &options) {
    *out += "    " + left(escaped(d.name, false), 22) + right(type_text(d.type), 10) + " [";
    for (std::size_t i = 0; i < d.dims.size(); ++i)
        *out += std::to_string(d.dims[i].size) + (i + 1 < d.dims.size() ? "," : "]");
    *out += '\n';

    *out += "        dimensions: ";
    for (std::size_t i = 0; i < d.dims.size(); ++i) {
        if (i > 0) *out += ", ";
        *out += escaped(d.dims[i].name, false) + ' ' + std::to_string(d.dims[i].size);
        if (d.dims[i].unlimited) *out += " (unlimited)";
    }
    *out += "\n        compression: " + compression_text(d.compression) + "\n        chunks: ";
    for (std::size_t i = 0; i < d.chunks.size(); ++i)
        *out += (i > 0 ? " x " : "") + std::to_string(d.chunks[i]);
    *out += d.chunks.empty() ? "none\n" : "\n";
    *out += "        fill value: ";
    if (d.fill_unusable)
        *out += fill_unusable_text(d);
    else
        *out += d.fill.empty() ? std::string("none") : number_text(d.fill.data(), 0, d.type);
    *out += '\n';
    *out += std::string("        scaling: ") + d.scaling.convention;
    if (d.scaling.with_values) {
        const bool legacy = d.scaling.code == QUORVEL_SCALING_LEGACY;
        *out += ", scale " +
                scaling_number(d.scaling.scale, d.attributes, legacy ? "slope" : "scale_factor");
        *out += ", offset " +
                scaling_number(d.scaling.offset, d.attributes, legacy ? "intercept" : "add_offset");
    }
    *out += '\n';
    if (options.data) {
        *out += "        data: ";
        const std::size_t size = type_size(d.type);
        const std::size_t n = size > 0 ? d.data.size() / size : 0;
        if (base_type(d.type) == DFNT_CHAR8) {
            *out += quoted_text(std::string_view(reinterpret_cast<const char *>(d.data.data()), n));
        } else {
            for (std::size_t i = 0; i < n; ++i)
                *out += (i > 0 ? ", " : "") + number_text(d.data.data(), i, d.type);
        }
        if (static_cast<std::int64_t>(n) < d.total_values) *out += n > 0 ? ", ..." : "...";
        *out += " (" + std::to_string(d.total_values) + " values)\n";
    }
    for (const Attribute &a : d.attributes) text_attribute(out, a, options.values);
}

const char *member_kind(int32 tag) {
    switch (tag) {
        case DFTAG_NDG:
        case DFTAG_SD:
            return "dataset";
        case DFTAG_VH:
            return "vdata";
        case DFTAG_VG:
            return "vgroup";
        default:
            return nullptr;
    }
}

// Annotations are shortened to their first 60 bytes, with their length.
void text_annotations(std::string *out, const char *what, const std::vector<std::string> &texts) {
    constexpr std::size_t shown = 60;
    for (const std::string &t : texts) {
        *out += std::string("    ") + what + ", " + std::to_string(t.size()) + " bytes: ";
        *out += quoted_text(std::string_view(t).substr(0, shown));
        if (t.size() > shown) *out += "...";
        *out += '\n';
    }
}

}  // namespace

std::string render_text(const std::string &path, const Inventory &inv,
                        const RenderOptions &options) {
    std::string out;
    out.reserve(4096 + 256 * inv.datasets.size());  // a dataset's lines, roughly
    out += "== " + path + ": datasets " + std::to_string(inv.datasets.size()) +
           ", file attributes " + std::to_string(inv.attributes.size()) + '\n';
    for (const Dataset &d : inv.datasets) text_dataset(&out, d, options);
    for (const Vdata &v : inv.vdatas) {
        if (v.internal && !options.all) continue;
        out += "    vdata " + quoted_text(v.name) + ": class " + quoted_text(v.klass) + ", " +
               std::to_string(v.records) + " records\n";
        for (const Field &f : v.fields) {
            out += "        field " + quoted_text(f.name) + ": " + type_text(f.type) + ", order " +
                   std::to_string(f.order) + '\n';
        }
    }
    for (const Vgroup &g : inv.vgroups) {
        if (g.internal && !options.all) continue;
        out += "    vgroup " + quoted_text(g.name) + ": class " + quoted_text(g.klass) + ", " +
               std::to_string(g.members.size()) + " members\n";
        for (const Member &m : g.members) {
            out += "        tag " + std::to_string(m.tag) + " ref " + std::to_string(m.ref);
            const char *kind = member_kind(m.tag);
            if (kind != nullptr) out += std::string(": ") + kind;
            if (m.named) out += ' ' + quoted_text(m.name);
            out += '\n';
        }
    }
    text_annotations(&out, "file label", inv.labels);
    text_annotations(&out, "file description", inv.descriptions);
    if (!inv.attributes.empty()) out += "    file attributes:\n";
    for (const Attribute &a : inv.attributes) text_attribute(&out, a, options.values);
    return out;
}

std::string render_json(const std::string &path, const Inventory &inv,
                        const RenderOptions &options) {
    Json datasets = Json::array();
    for (const Dataset &d : inv.datasets) datasets.push_back(json_dataset(d, options));
    const Json document = {
        {"path", quorvel::as_utf8(path)},
        {"status", "ok"},
        {"datasets", std::move(datasets)},
        {"vdatas", json_vdatas(inv.vdatas, options.all)},
        {"vgroups", json_vgroups(inv.vgroups, options.all)},
        {"annotations",
         {{"labels", json_texts(inv.labels)}, {"descriptions", json_texts(inv.descriptions)}}},
        {"attributes", json_attributes(inv.attributes)}};
    return json_line(document);
}

std::string render_json_failure(const std::string &path, Status status, const std::string &reason) {
    return json_line({{"path", quorvel::as_utf8(path)},
                      {"status", status_word(status)},
                      {"reason", quorvel::as_utf8(reason)}});
}

}  // namespace qvlist
