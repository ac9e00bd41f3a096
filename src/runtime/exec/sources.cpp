#include "runtime/exec/sources.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "runtime/engine/row_consumer.hpp"
#include "support/format.hpp"

namespace kelvra::runtime::exec {

std::optional<IntermediateResult> CollectedStream::execute(Host& host) const {
    engine::CollectRows collect(cap_);
    if (!source_->stream(host, cap_, collect)) return std::nullopt;
    IntermediateResult rows = std::move(collect).take();
    source_->add_rows(rows.size());
    return rows;
}

engine::Operator with_compiled(engine::Operator description, const CompiledMatch* compiled) {
    if (compiled != nullptr && description.inputs.size() == 1) description.inputs.front() = compiled->describe();
    return description;
}

engine::Operator StreamSource::describe() const {
    using Answer = plan::StreamAnswer;
    engine::Operator out = with_compiled(description_, compiled_.get());
    out.route = plan::route_text(*shape_);
    std::uint64_t runs = 0;
    for (const std::uint64_t n : answers_) runs += n;
    if (runs == 0) return out;
    std::string ran;
    const auto add = [&](Answer a, std::string_view name) {
        const std::uint64_t n = answers_[static_cast<std::size_t>(a)];
        if (n == 0) return;
        if (!ran.empty()) ran += ", ";
        ran += name;
        if (runs > 1) ran += support::format(" x{}", n);
    };
    add(Answer::Shortcut, "breadth-first shortcut");
    add(Answer::Engine, "join engine");
    add(Answer::Matcher, shape_->route == plan::StreamShape::Route::Engine ? "matcher (the engine declined)" : "matcher");
    add(Answer::Planned, plan::route_name(shape_->route));
    add(Answer::Declined, "declined");
    out.ran = std::move(ran);
    out.rows = rows_;
    return out;
}

}  // namespace kelvra::runtime::exec
