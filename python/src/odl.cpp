// The metadata reader's parsed trees.  A tree is released with its Python
// object; lookups need no HDF4 lock (the tree is read-only and owns its
// text), only reading a file attribute does.
#include <pybind11/stl.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "errors.h"
#include "families.h"
#include "handles.h"
#include "quorvel.h"

namespace py = pybind11;

namespace quorvel_python {

namespace {

std::atomic<long> live_trees{0};

class Tree {
  public:
    explicit Tree(quorvel_odl *tree) : tree_(tree) { ++live_trees; }
    ~Tree() {
        quorvel_odl_free(tree_);
        --live_trees;
    }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
    const quorvel_odl *get() const { return tree_; }

  private:
    quorvel_odl *tree_;
};

// Calls `call(buffer, size, &needed)` until the text fits; returns the
// status and the text.
template <class Call>
std::pair<std::int32_t, std::string> sized_text(Call &&call) {
    std::string text(256, '\0');
    size_t needed = 0;
    std::int32_t status = call(text.data(), text.size(), &needed);
    if (status == QUORVEL_TRUNCATED) {
        text.assign(needed, '\0');
        status = call(text.data(), text.size(), &needed);
    }
    text.resize(status == QUORVEL_OK ? needed - 1 : 0);
    return {status, text};
}

py::tuple parse_result(std::int32_t status, quorvel_odl *tree, const quorvel_odl_error &error) {
    py::object object = py::none();
    if (tree != nullptr) object = py::cast(std::make_unique<Tree>(tree));
    return py::make_tuple(status, object, error.line, py::bytes(error.message));
}

}  // namespace

long live_odl_trees() {
    return live_trees.load();
}

void register_odl(py::module_ &m) {
    py::class_<Tree>(m, "OdlTree", "A parsed ODL tree (quorvel_odl); freed with the object.")
        .def(
            "get",
            [](const Tree &t, const std::string &path) {
                auto [status, text] = sized_text([&](char *v, size_t s, size_t *n) {
                    return quorvel_odl_get(t.get(), path.c_str(), v, s, n);
                });
                return std::make_pair(status, py::bytes(text));
            },
            "quorvel_odl_get: (status, value bytes).")
        .def("count",
             [](const Tree &t, const std::string &path) {
                 return quorvel_odl_count(t.get(), path.c_str());
             })
        .def("get_element",
             [](const Tree &t, const std::string &path, std::int32_t index) {
                 auto [status, text] = sized_text([&](char *v, size_t s, size_t *n) {
                     return quorvel_odl_get_element(t.get(), path.c_str(), index, v, s, n);
                 });
                 return std::make_pair(status, py::bytes(text));
             })
        .def(
            "find",
            [](const Tree &t, const std::string &path) {
                int32_t found = 0;
                std::int32_t status = quorvel_odl_find(t.get(), path.c_str(), nullptr, 0, &found);
                std::vector<int32_t> nodes(static_cast<std::size_t>(found > 0 ? found : 0));
                if (found > 0)
                    status = quorvel_odl_find(t.get(), path.c_str(), nodes.data(), found, &found);
                return std::make_pair(status, nodes);
            },
            "quorvel_odl_find: (status, every candidate node).")
        .def("kind",
             [](const Tree &t, std::int32_t node) { return quorvel_odl_kind(t.get(), node); })
        .def(
            "child_count",
            [](const Tree &t, std::int32_t node) { return quorvel_odl_child_count(t.get(), node); })
        .def("child", [](const Tree &t, std::int32_t node,
                         std::int32_t index) { return quorvel_odl_child(t.get(), node, index); })
        .def("parent",
             [](const Tree &t, std::int32_t node) { return quorvel_odl_parent(t.get(), node); })
        .def("line",
             [](const Tree &t, std::int32_t node) { return quorvel_odl_line(t.get(), node); })
        .def("name",
             [](const Tree &t, std::int32_t node) -> py::object {
                 const char *name = quorvel_odl_name(t.get(), node);
                 if (name == nullptr) return py::none();
                 return py::bytes(name);
             })
        .def("text",
             [](const Tree &t, std::int32_t node) {
                 auto [status, text] = sized_text([&](char *v, size_t s, size_t *n) {
                     return quorvel_odl_text(t.get(), node, v, s, n);
                 });
                 return std::make_pair(status, py::bytes(text));
             })
        .def(
            "json",
            [](const Tree &t, std::int32_t indent) {
                char *json = nullptr;
                const std::int32_t status = quorvel_odl_json(t.get(), indent, &json);
                if (status != QUORVEL_OK) throw StatusError(status, "quorvel_odl_json failed");
                py::bytes text(json);
                std::free(json);
                return text;
            },
            py::arg("indent") = -1,
            "quorvel_odl_json: the whole tree as the JSON document quorvel_meta --json prints.")
        .def("path", [](const Tree &t, std::int32_t node) {
            auto [status, text] = sized_text([&](char *v, size_t s, size_t *n) {
                return quorvel_odl_path(t.get(), node, v, s, n);
            });
            return std::make_pair(status, py::bytes(text));
        });

    m.def(
        "quorvel_odl_parse",
        [](const py::bytes &text) {
            const std::string copy = text;
            quorvel_odl *tree = nullptr;
            quorvel_odl_error error{};
            std::int32_t status = 0;
            {
                py::gil_scoped_release nogil;
                status = quorvel_odl_parse(copy.data(), copy.size(), &tree, &error);
            }
            return parse_result(status, tree, error);
        },
        py::arg("text"), "(status, OdlTree or None, error line, error message bytes).");

    m.def(
        "quorvel_odl_read",
        [](SdFile &f, const std::string &attr_base) {
            quorvel_odl *tree = nullptr;
            quorvel_odl_error error{};
            std::string reports;
            const std::int32_t status = locked([&] {
                const std::int32_t s = quorvel_odl_read(f.id(), attr_base.c_str(), &tree, &error);
                reports = take_reports();
                return s;
            });
            py::tuple result = parse_result(status, tree, error);
            if (status == QUORVEL_HDF_FAILED && !reports.empty()) result[3] = py::bytes(reports);
            return result;
        },
        py::arg("sd"), py::arg("attr_base"),
        "(status, OdlTree or None, error line, error message or report bytes).");
}

}  // namespace quorvel_python
