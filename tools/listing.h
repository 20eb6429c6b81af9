// One file's listing, walked in the calling process: the object that
// quorvel_list --json prints for the file, and that the Python package's
// quorvel.inspect returns.
#ifndef QUORVEL_TOOLS_LISTING_H
#define QUORVEL_TOOLS_LISTING_H

#include <string>

#include "inventory.h"
#include "render.h"

namespace qvlist {

struct ListOptions {
    WalkOptions walk;
    RenderOptions render;
};

// The file's JSON object on one line: the listing when Status::ok, else
// the failure object with its reason (also in *reason).  May crash inside
// HDF4 on a damaged file that the check (walk.check) would have refused.
Status list_json(const std::string &path, const ListOptions &options, std::string *json,
                 std::string *reason);

}  // namespace qvlist

#endif
