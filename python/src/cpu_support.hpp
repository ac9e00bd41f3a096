// The processor check the module runs before anything else at import: the
// core library may be compiled for a newer instruction set than the baseline
// of its architecture. This file and its source are compiled for the baseline,
// so the check itself runs on any processor of the architecture.
#pragma once

namespace kelvra {

// Null when this processor runs the core library; otherwise the name of a
// feature it lacks.
const char* missing_cpu_feature() noexcept;

}  // namespace kelvra
