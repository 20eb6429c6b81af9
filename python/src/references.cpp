// The reference sets (quorvel_refs_json) and the decoders of HDF4's coders
// (quorvel_decode) that the numcodecs codecs call.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "errors.h"
#include "families.h"
#include "hdf_lock.h"
#include "quorvel.h"

namespace py = pybind11;

namespace quorvel_python {

namespace {

// The set's text as bytes; a file the check refuses raises with its reason.
py::bytes refs_json(const std::string &path, const std::optional<std::string> &url,
                    std::int64_t chunk_bytes, bool codecs, bool vdatas) {
    std::string text;
    locked([&] {
        quorvel_refs_options options = QUORVEL_REFS_OPTIONS_INIT;
        options.url = url ? url->c_str() : nullptr;
        options.chunk_bytes = chunk_bytes;
        options.codecs = codecs ? 1 : 0;
        options.vdatas = vdatas ? 1 : 0;
        char *out = nullptr;
        std::size_t length = 0;
        std::array<char, 512> reason{};
        const std::int32_t status =
            quorvel_refs_json(path.c_str(), &options, &out, &length, reason.data(), reason.size());
        if (status != QUORVEL_OK)
            fail(status,
                 reason[0] != '\0' ? std::string(reason.data()) : "no reference set for " + path);
        text.assign(out, length);
        std::free(out);
    });
    return py::bytes(text);
}

// Decodes `data` into exactly out_size bytes.
py::bytes decode(std::int32_t coder, const py::dict &settings, const py::bytes &data,
                 std::size_t out_size) {
    quorvel_coder_params params = QUORVEL_CODER_PARAMS_INIT;
    const auto setting = [&](const char *name) {
        return settings.contains(name) ? settings[name].cast<std::int32_t>() : 0;
    };
    params.skip_size = setting("skip_size");
    params.nbit_type = setting("nbit_type");
    params.nbit_sign_ext = setting("sign_extend");
    params.nbit_fill_one = setting("fill_one");
    params.nbit_start_bit = setting("start_bit");
    params.nbit_bit_len = setting("bit_length");
    const std::string in = data;
    std::string out(out_size, '\0');
    std::int32_t status = QUORVEL_OK;
    {
        // No HDF4 call and no state: no lock.
        py::gil_scoped_release nogil;
        status =
            quorvel_decode(coder, &params, in.data(), in.size(), out.data(), out.size(), nullptr);
    }
    if (status != QUORVEL_OK)
        throw StatusError(status, "quorvel_decode(" + std::to_string(coder) + ") of " +
                                      std::to_string(in.size()) + " bytes into " +
                                      std::to_string(out_size) + " failed");
    return py::bytes(out);
}

}  // namespace

void register_references(py::module_ &m) {
    m.def("quorvel_refs_json", &refs_json, py::arg("path"), py::arg("url") = py::none(),
          py::arg("chunk_bytes") = 0, py::arg("codecs") = false, py::arg("vdatas") = false,
          "The reference set of the file at `path` as JSON text (bytes).");
    m.def("quorvel_decode", &decode, py::arg("coder"), py::arg("settings"), py::arg("data"),
          py::arg("out_size"),
          "Decodes one HDF4-coded stream (QUORVEL_CODER_*) into out_size bytes; settings: "
          "skip_size, nbit_type, sign_extend, fill_one, start_bit, bit_length.");
    m.attr("QUORVEL_CODER_RLE") = QUORVEL_CODER_RLE;
    m.attr("QUORVEL_CODER_NBIT") = QUORVEL_CODER_NBIT;
    m.attr("QUORVEL_CODER_SKPHUFF") = QUORVEL_CODER_SKPHUFF;
}

}  // namespace quorvel_python
