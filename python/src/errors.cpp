#include "errors.h"

#include "hdf_lock.h"
#include "quorvel.h"

namespace py = pybind11;

namespace quorvel_python {

namespace {

const char *class_name(std::int32_t status) {
    switch (status) {
        case QUORVEL_NOT_FOUND:
            return "NotFoundError";
        case QUORVEL_HDF_FAILED:
            return "HDFError";
        case QUORVEL_REFUSED:
            return "RefusedError";
        case QUORVEL_TRUNCATED:
            return "TruncatedError";
        case QUORVEL_MALFORMED:
            return "MalformedError";
        case QUORVEL_AMBIGUOUS:
            return "AmbiguousError";
        case QUORVEL_NO_MEMORY:
            return "NoMemoryError";
        case kClosed:
            return "ClosedFileError";
        default:
            return "Error";
    }
}

}  // namespace

void fail(std::int32_t status, const std::string &what) {
    // The library's reports say what failed, each after its location
    // ("-E- <file> line <n>: "), which is left out; without one, `what`.
    const std::string reports = take_reports();
    std::string message;
    std::size_t at = 0;
    while (at < reports.size()) {
        std::size_t end = reports.find('\n', at);
        if (end == std::string::npos) end = reports.size();
        std::string line = reports.substr(at, end - at);
        at = end + 1;
        if (line.rfind("-E- ", 0) == 0) {
            const std::size_t colon = line.find(": ");
            if (colon != std::string::npos) line.erase(0, colon + 2);
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
        if (line.empty()) continue;
        message += (message.empty() ? "" : "; ") + line;
    }
    throw StatusError(status, message.empty() ? what : message);
}

void check_status(std::int32_t status, const std::string &what) {
    if (status != QUORVEL_OK) fail(status, what);
}

void register_errors(py::module_ &module) {
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const StatusError &e) {
            py::object errors = py::module_::import("quorvel.errors");
            py::object cls = errors.attr(class_name(e.status()));
            const std::string text = e.what();
            // Reports may quote names in any encoding: never fail on them.
            py::object message = py::reinterpret_steal<py::object>(
                PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
            PyErr_SetObject(cls.ptr(), message.ptr());
        }
    });
    module.attr("CLOSED") = kClosed;
}

}  // namespace quorvel_python
