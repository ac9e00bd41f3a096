// Encoding of sidecar images and the exact test graph builder.
#include "vector/sidecar_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <fstream>
#include <numeric>

#include "support/regular_file.hpp"
#include "support/temp_name.hpp"
#include "support/unique_fd.hpp"

#include "vector/total_order.hpp"

namespace kelvra::vector {

namespace {

// Collects the file image, appending each value in little-endian order whatever the host's byte
// order.
class Out {
public:
    template <class T>
    void le(T v) {
        // Shifting by whole bytes from the lowest writes the least significant byte first.
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // The raw bit pattern is written, so NaNs and infinities round-trip exactly.
    void f32(float v) { le(std::bit_cast<std::uint32_t>(v)); }

    std::vector<std::uint8_t> bytes;
};

}  // namespace

// Writes fields in the order Sidecar::decode reads them. The row count comes from ids and the
// vectors are written as they stand, so decode accepts the image only when vectors holds
// ids.size() × dim values.
std::vector<std::uint8_t> encode_sidecar(const Sidecar& s) {
    Out out;
    out.bytes.assign(kSidecarMagic.begin(), kSidecarMagic.end());
    out.le(kSidecarVersion);
    out.le(s.dim);
    out.le(static_cast<std::uint32_t>(s.ids.size()));
    out.le(static_cast<std::uint8_t>(s.metric));
    out.le(static_cast<std::uint8_t>(s.hnsw ? kSidecarFlagHnsw : 0));
    out.le(std::uint16_t{0});
    out.le(s.fingerprint);
    out.le(static_cast<std::uint32_t>(s.attr.size()));
    out.bytes.insert(out.bytes.end(), s.attr.begin(), s.attr.end());
    for (const std::uint32_t id : s.ids) out.le(id);
    for (const float v : s.vectors) out.f32(v);
    if (s.hnsw) {
        const Hnsw& g = *s.hnsw;
        // The HNSW block holds the build parameters, entry row and row count, then per row its
        // layer count and per layer a length-prefixed neighbour list.
        for (const std::uint32_t p : g.build_params()) out.le(p);
        out.le(g.entry());
        out.le(static_cast<std::uint32_t>(g.row_count()));
        for (std::size_t r = 0; r < g.row_count(); ++r) {
            out.le(static_cast<std::uint32_t>(g.layer_count(r)));
            for (std::size_t l = 0; l < g.layer_count(r); ++l) {
                const auto list = g.neighbours(r, l);
                out.le(static_cast<std::uint32_t>(list.size()));
                for (const std::uint32_t nb : list) out.le(nb);
            }
        }
    }
    return std::move(out.bytes);
}

support::IoResult<void> write_sidecar(const std::filesystem::path& path, const Sidecar& sidecar) {
    const std::vector<std::uint8_t> bytes = encode_sidecar(sidecar);
    // Failures of open, write and close all stick in the stream state, so one check after close
    // covers them.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) return support::io_fail(support::IoError::other("cannot write " + display_path(path)));
    return {};
}

namespace {

support::IoError errno_error(const std::string& what, const std::filesystem::path& path) {
    support::IoError e = support::IoError::from_errno(errno);
    e.message = what + " " + display_path(path) + ": " + e.message;
    return e;
}

}  // namespace

support::IoResult<void> write_sidecar_atomic(const std::filesystem::path& path, const Sidecar& sidecar) {
    const std::vector<std::uint8_t> bytes = encode_sidecar(sidecar);
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Temporary names are hidden, so that discovery never takes one for a sidecar.
    const std::string base = (dir / ("." + path.filename().string())).string();

    // A file without a name disappears with its writer, whenever that dies.
    support::UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    // Set when O_TMPFILE succeeded; where it fails, a hidden file with a unique name is created
    // exclusively instead.
    const bool anonymous = fd.valid();
    std::string temp;
    if (!anonymous) {
        temp = support::unique_temp_path(base, "building");
        fd = support::UniqueFd(::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644));
        if (!fd.valid()) return support::io_fail(errno_error("cannot create", temp));
    }
    // errno is captured before close and unlink can change it. Only a temporary name that this
    // call created is unlinked.
    const auto fail = [&](const std::string& what, const std::filesystem::path& p) {
        support::IoError e = errno_error(what, p);
        (void)fd.close();
        if (!temp.empty()) ::unlink(temp.c_str());
        return support::io_fail(std::move(e));
    };
    // Data is synced before the file gets any name, so no name ever leads to unsynced content.
    if (!support::write_all(fd.get(), bytes)) return fail("cannot write", path);
    if (::fsync(fd.get()) != 0) return fail("cannot sync", path);
    if (anonymous) {
        // Linking this /proc entry with AT_SYMLINK_FOLLOW gives the unnamed file a name.
        const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        // Only a clash with an existing name is retried, each time with a fresh name, nine names
        // in all.
        for (int attempt = 0;; ++attempt) {
            temp = support::unique_temp_path(base, "building");
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            if (errno != EEXIST || attempt == 8) {
                // This name was not created by this call, so the failure path must not unlink it.
                temp.clear();
                return fail("cannot name", path);
            }
        }
    }
    // Close can report a write error that the writes did not.
    if (fd.close() != 0) return fail("cannot write", path);
    // Rename replaces path in one step, so readers see either the old file or the new one.
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot rename into", path);
    temp.clear();
    support::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Syncing the directory makes the rename durable; a failure here is ignored because the new
    // file is already in place.
    if (dir_fd.valid()) (void)::fsync(dir_fd.get());
    return {};
}

Hnsw build_hnsw(std::span<const float> vectors, std::size_t dim, Metric metric, std::uint32_t m,
                std::uint32_t fanout) {
    // A partial row at the end is ignored, and dim 0 gives no rows.
    const std::size_t rows = dim == 0 ? 0 : vectors.size() / dim;
    const auto row = [&](std::size_t r) { return vectors.subspan(r * dim, dim); };
    // Norms are filled only for cosine; other metrics pass 0 to dist.
    std::vector<float> norms(rows, 0.0f);
    if (metric == Metric::Cosine) {
        for (std::size_t r = 0; r < rows; ++r) norms[r] = norm(row(r));
    }
    std::vector<std::size_t> level(rows, 0);
    // Example: with 10 rows and fanout 4, row 0 reaches level 2 (step 4, then 16 > 10 ends the
    // loop). Rows 4 and 8 reach level 1 and the rest stay at 0, so top is 2 and row 0 becomes the
    // entry.
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t step = fanout; fanout > 1 && r % step == 0; step *= fanout) {
            ++level[r];
            if (step > rows) break;
        }
    }
    const std::size_t top = rows == 0 ? 0 : *std::max_element(level.begin(), level.end());

    std::vector<std::vector<std::vector<std::uint32_t>>> layers(rows);
    for (std::size_t r = 0; r < rows; ++r) layers[r].resize(level[r] + 1);
    for (std::size_t l = 0; l <= top && rows > 0; ++l) {
        std::vector<std::uint32_t> members;
        for (std::size_t r = 0; r < rows; ++r) {
            if (level[r] >= l) members.push_back(static_cast<std::uint32_t>(r));
        }
        for (const std::uint32_t r : members) {
            std::vector<std::pair<float, std::uint32_t>> near;
            for (const std::uint32_t o : members) {
                if (o != r) near.emplace_back(dist(metric, row(r), row(o), norms[r], norms[o]), o);
            }
            // Equal distances go to the lower row index, so the lists come out the same on every
            // run, NaN distances included.
            std::sort(near.begin(), near.end(), [](const auto& a, const auto& b) {
                const auto c = total_cmp(a.first, b.first);
                return c != 0 ? c < 0 : a.second < b.second;
            });
            near.resize(std::min<std::size_t>(near.size(), m));
            for (const auto& [d, o] : near) layers[r][l].push_back(o);
        }
    }
    std::uint32_t entry = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        if (level[r] == top) {
            entry = static_cast<std::uint32_t>(r);
            break;
        }
    }
    return Hnsw::from_lists(layers, {m, fanout, 0}, entry);
}

}  // namespace kelvra::vector
