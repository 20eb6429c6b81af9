#include "listing.h"

namespace qvlist {

Status list_json(const std::string &path, const ListOptions &options, std::string *json,
                 std::string *reason) {
    Inventory inventory;
    const Status status = walk_file(path.c_str(), options.walk, &inventory, reason);
    *json = status == Status::ok ? render_json(path, inventory, options.render)
                                 : render_json_failure(path, status, *reason);
    return status;
}

}  // namespace qvlist
