// The two forms of quorvel_list's output: the text listing and JSON.
#ifndef QUORVEL_TOOLS_RENDER_H
#define QUORVEL_TOOLS_RENDER_H

#include <string>

#include "inventory.h"

namespace qvlist {

struct RenderOptions {
    bool values = false;  // every attribute value, in the legacy form
    bool all = false;     // also the vdatas and vgroups of HDF4's SD layer
    bool data = false;    // the first values of each dataset
};

std::string render_text(const std::string &path, const Inventory &inv,
                        const RenderOptions &options);

// One file's object of the JSON array, on one line without a line end.
std::string render_json(const std::string &path, const Inventory &inv,
                        const RenderOptions &options);
std::string render_json_failure(const std::string &path, Status status, const std::string &reason);

}  // namespace qvlist

#endif
