// Everything quorvel_list shows of one HDF4 file, read in the child process
// that walks it.
#ifndef QUORVEL_TOOLS_INVENTORY_H
#define QUORVEL_TOOLS_INVENTORY_H

#include <cstdint>
#include <string>
#include <vector>

namespace qvlist {

// How a file ended; the words are the ones the tool prints.
enum class Status { ok, invalid, not_found, not_a_file, not_hdf4, crashed, timeout };
const char *status_word(Status status);

struct Attribute {
    std::string name;
    std::int32_t type = 0;  // DFNT_ code as stored, flags included
    std::int32_t count = 0;
    std::vector<unsigned char> bytes;  // count values, native order
};

struct Dimension {
    std::string name;
    std::int32_t size = 0;  // records written, for an unlimited dimension
    bool unlimited = false;
};

// One named parameter of a compression method ("level" 6).
struct Parameter {
    const char *name;
    std::int64_t value;
};

struct Compression {
    const char *method = nullptr;  // nullptr: not compressed
    std::vector<Parameter> parameters;
};

// The scaling convention, as the library tells it.
struct Scaling {
    const char *convention = "none";
    std::int32_t code = 0;     // QUORVEL_SCALING_*
    bool with_values = false;  // scale and offset mean something
    double scale = 1;
    double offset = 0;
};

struct Dataset {
    std::string name;
    std::int32_t type = 0;
    std::vector<Dimension> dims;
    Compression compression;
    std::vector<std::int32_t> chunks;  // empty: not chunked
    std::vector<unsigned char> fill;   // empty: no fill value set, or an unusable one
    bool fill_unusable = false;        // _FillValue of another type or count
    Scaling scaling;
    std::vector<Attribute> attributes;
    std::vector<unsigned char> data;  // the first values, with --data
    std::int64_t total_values = 0;
};

struct Field {
    std::string name;
    std::int32_t type = 0;
    std::int32_t order = 0;
};

struct Vdata {
    std::int32_t ref = 0;
    std::string name, klass;
    std::int32_t records = 0;
    std::vector<Field> fields;
    bool internal = false;  // kept by HDF4's SD layer for itself
};

struct Member {
    std::int32_t tag = 0, ref = 0;
    std::string name;
    bool named = false;
};

struct Vgroup {
    std::int32_t ref = 0;
    std::string name, klass;
    std::vector<Member> members;
    bool internal = false;
};

struct Inventory {
    std::vector<Dataset> datasets;
    std::vector<Vdata> vdatas;
    std::vector<Vgroup> vgroups;
    std::vector<std::string> labels, descriptions;
    std::vector<Attribute> attributes;
};

struct WalkOptions {
    bool check = true;        // run the structural check before HDF4 opens the file
    bool payloads = false;    // and with it the payload check (QUORVEL_CHECK_PAYLOADS)
    std::int64_t data = 0;    // first values of each dataset to read
    bool all = false;         // also the vdatas and vgroups of HDF4's SD layer
    bool leave_open = false;  // leave HDF4's handles: the process ends after the walk
};

// What the path is and, when `check`, whether the structural check (with
// the payloads when `payloads`) passes it, before HDF4 sees it: Status::ok,
// or another status with a one-line reason.
Status screen_file(const char *path, bool check, std::string *reason, bool payloads = false);

// Walks the file at path into inventory.  Anything but Status::ok comes with
// a one-line reason.  May crash inside HDF4 on a damaged file.
Status walk_file(const char *path, const WalkOptions &options, Inventory *inventory,
                 std::string *reason);

}  // namespace qvlist

#endif
