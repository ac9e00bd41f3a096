// Reading a matrix from a NumPy .npy file: format versions 1.0, 2.0 and 3.0,
// little-endian float32 ('<f4') or float64 ('<f8') values in C order, two
// dimensions. The header is parsed strictly: a dictionary of exactly the
// keys 'descr', 'fortran_order' and 'shape', padded with spaces and ended by
// a newline; anything else is refused with a message naming the fault, as is
// a data section of another length than the shape asks for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "support/error.hpp"

namespace kelvra::vector {

struct NpyMatrix {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    // rows x cols values, row-major; float64 files rounded to the nearest
    // float32 (values beyond its range become infinities).
    std::vector<float> values;
    bool float64 = false;
};

support::IoResult<NpyMatrix> decode_npy(std::span<const std::uint8_t> bytes);
// Reads the whole file and decodes it; a decoding failure is prefixed by the path.
support::IoResult<NpyMatrix> read_npy(const std::filesystem::path& path);

}  // namespace kelvra::vector
