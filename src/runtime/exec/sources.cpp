#include "runtime/exec/sources.hpp"

#include <utility>

#include "runtime/engine/row_consumer.hpp"

namespace kelvra::runtime::exec {

namespace {

// Keeps the rows handed to it, at most `limit`.
class CollectRows final : public engine::RowConsumer {
public:
    explicit CollectRows(std::size_t limit) noexcept : limit_(limit) {}
    bool accept(ResultRow& row) override {
        rows_.push_back(std::move(row));
        return rows_.size() < limit_;
    }
    IntermediateResult take() && { return std::move(rows_); }

private:
    IntermediateResult rows_;
    std::size_t limit_;
};

}  // namespace

std::optional<IntermediateResult> CollectedStream::execute(Host& host) const {
    CollectRows collect(cap_);
    if (!source_->stream(host, cap_, collect)) return std::nullopt;
    return std::move(collect).take();
}

}  // namespace kelvra::runtime::exec
