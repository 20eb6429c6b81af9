// The listing of one file (tools/listing.h): the document quorvel_list
// --json prints for it, built by the same code, walked in this process.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "families.h"
#include "hdf_lock.h"
#include "listing.h"

namespace py = pybind11;

namespace quorvel_python {

namespace {

// (status word, reason, document as UTF-8 bytes); the document is the
// failure object when the status is not "ok".
py::tuple list_json(const std::string &path, bool all, bool values,
                    std::optional<std::int64_t> data, bool check, bool payloads) {
    if (data && *data < 0)
        throw py::value_error("data is a count of values, not " + std::to_string(*data));
    qvlist::ListOptions options;
    options.walk.check = check;
    options.walk.payloads = payloads;
    options.walk.all = all;
    options.walk.data = data.value_or(0);
    options.render.all = all;
    options.render.values = values;
    options.render.data = data.has_value();
    std::string json, reason;
    const qvlist::Status status =
        locked([&] { return qvlist::list_json(path, options, &json, &reason); });
    return py::make_tuple(qvlist::status_word(status), reason, py::bytes(json));
}

}  // namespace

void register_listing(py::module_ &m) {
    m.def("list_json", &list_json, py::arg("path"), py::arg("all") = false,
          py::arg("values") = false, py::arg("data") = py::none(), py::arg("check") = true,
          py::arg("payloads") = false,
          "One file's object of quorvel_list --json: (status, reason, document bytes).\n"
          "The options are the tool's --all, --values, --data N, --no-check (check=False)\n"
          "and --check-payloads; with check=False a damaged file may crash HDF4.");
}

}  // namespace quorvel_python
