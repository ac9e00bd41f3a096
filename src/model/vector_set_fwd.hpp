// Forward declaration of one loaded vector attribute. Vector search owns the
// type; the graph access interface only hands out references to it.
#pragma once

namespace kelvra::vector {
class VectorSet;
}  // namespace kelvra::vector
