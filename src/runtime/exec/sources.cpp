#include "runtime/exec/sources.hpp"

#include <utility>

#include "runtime/engine/row_consumer.hpp"

namespace kelvra::runtime::exec {

std::optional<IntermediateResult> CollectedStream::execute(Host& host) const {
    engine::CollectRows collect(cap_);
    if (!source_->stream(host, cap_, collect)) return std::nullopt;
    return std::move(collect).take();
}

}  // namespace kelvra::runtime::exec
