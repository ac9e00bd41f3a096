// Reading a matrix from a NumPy .npy file: format versions 1.0, 2.0 and 3.0,
// two dimensions, in C or Fortran order, of any real numeric type: signed and
// unsigned integers of 1, 2, 4 and 8 bytes, floats of 2, 4 and 8 bytes, in
// either byte order. The header is parsed strictly: a dictionary of exactly
// the keys 'descr', 'fortran_order' and 'shape', padded with spaces and ended
// by a newline; anything else (booleans, complex numbers, strings, objects,
// records among them) is refused with a message naming the fault, as is a
// data section of another length than the shape asks for.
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
    // rows x cols values, row-major, each converted to the nearest float32:
    // float64 values beyond its range become infinities, large integers
    // lose their low digits.
    std::vector<float> values;
    // Whether the file's type holds values beyond the range of float32.
    bool wider_than_float32 = false;
};

support::IoResult<NpyMatrix> decode_npy(std::span<const std::uint8_t> bytes);
// Reads the whole file and decodes it; a decoding failure is prefixed by the path.
support::IoResult<NpyMatrix> read_npy(const std::filesystem::path& path);

}  // namespace kelvra::vector
