#include "runtime/exec/sources.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "runtime/engine/row_consumer.hpp"
#include "runtime/engine/shortest.hpp"
#include "support/format.hpp"

// The sources of binding rows: a shape whose rows stream into the operator
// above (`StreamSource`: the join engine, the matcher, the breadth-first
// shortcut or the OPTIONAL pushdown), those rows collected under a cap
// (`collected_stream`, the search stopped at the cap even when conditions
// outside the engine drop rows on the way), the MATCH chain or NEAREST
// collected (`chain_rows`; NEAREST takes no cap), and the walk in index
// order (`index_ordered_scan`, the pattern run per node).
//
// A stream source hands the rows to its consumer at most `limit` from the
// matcher; it answers false only for a path search the breadth-first
// shortcut declines. Its route is the shape's, settled with the plan; the
// source counts which alternative answered each run, and a row handed with
// a count counts that many.

namespace kelvra::runtime::exec {

namespace {

// `description` with its one input (the pattern side) printed anew from
// `compiled` when there is one, so that the print shows the rows its
// operators gave so far.
engine::Operator with_compiled(engine::Operator description, const CompiledMatch* compiled);

class CollectedStream final : public RowsOperator {
public:
    CollectedStream(std::unique_ptr<const StreamSource> source, std::size_t cap)
        : source_(std::move(source)), cap_(cap) {}
    std::optional<IntermediateResult> execute(Host& host) const override;
    engine::Operator describe() const override { return source_->describe(); }

private:
    std::unique_ptr<const StreamSource> source_;
    std::size_t cap_;
};

class MatchRows final : public RowsOperator {
public:
    MatchRows(const syntax::Query& query, std::shared_ptr<const CompiledMatch> compiled, std::size_t cap,
              engine::Operator description)
        : query_(&query), compiled_(std::move(compiled)), cap_(cap), description_(std::move(description)) {}
    std::optional<IntermediateResult> execute(Host& host) const override {
        return host.match_chain(*query_, compiled_.get(), cap_);
    }
    engine::Operator describe() const override { return with_compiled(description_, compiled_.get()); }

private:
    const syntax::Query* query_;
    std::shared_ptr<const CompiledMatch> compiled_;
    std::size_t cap_;
    engine::Operator description_;
};

class IndexOrderedScan final : public RowsOperator {
public:
    IndexOrderedScan(const syntax::Query& query, const plan::IndexOrder& order,
                     std::unique_ptr<const CompiledMatch> compiled, std::size_t limit, engine::Operator description)
        : query_(&query),
          order_(&order),
          compiled_(std::move(compiled)),
          limit_(limit),
          description_(std::move(description)) {}
    std::optional<IntermediateResult> execute(Host& host) const override {
        return host.index_ordered(*query_, *order_, compiled_.get(), limit_);
    }
    engine::Operator describe() const override { return with_compiled(description_, compiled_.get()); }

private:
    const syntax::Query* query_;
    const plan::IndexOrder* order_;
    std::unique_ptr<const CompiledMatch> compiled_;
    std::size_t limit_;
    engine::Operator description_;
};

}  // namespace

std::optional<IntermediateResult> CollectedStream::execute(Host& host) const {
    engine::CollectRows collect(cap_);
    if (!source_->stream(host, cap_, collect)) return std::nullopt;
    IntermediateResult rows = std::move(collect).take();
    source_->add_rows(rows.size());
    return rows;
}

namespace {

// `description` with its one input (the pattern side) printed anew from
// `compiled` when there is one, so that the print shows the rows its
// operators gave so far.
engine::Operator with_compiled(engine::Operator description, const CompiledMatch* compiled) {
    if (compiled != nullptr && description.inputs.size() == 1) description.inputs.front() = compiled->describe();
    return description;
}

// Notes on the path search of `tree` (the first whose route tries the
// shortcut) the searches the shortcut made for the source.
bool mark_searches(engine::Operator& tree, const std::string& searches) {
    if (tree.kind == engine::OpKind::PathSearch && !tree.route.empty() && tree.ran.empty()) {
        tree.ran = "breadth-first shortcut, streamed (" + searches + ")";
        return true;
    }
    for (engine::Operator& input : tree.inputs) {
        if (mark_searches(input, searches)) return true;
    }
    return false;
}

}  // namespace

bool StreamSource::stream(Host& host, std::size_t limit, engine::RowConsumer& consumer) const {
    plan::StreamAnswer answered = plan::StreamAnswer::Declined;
    const bool out = host.stream_noting_searches(*shape_, compiled_.get(), limit, consumer, &answered, searches_);
    ++answers_[static_cast<std::size_t>(answered)];
    return out;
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
    std::string shortcut = "breadth-first shortcut";
    if (const std::string searches = engine::shortcut_search_ran(searches_); !searches.empty()) {
        shortcut += " (" + searches + ")";
        // The path search below ran as the shortcut, through this source.
        mark_searches(out, searches);
    }
    add(Answer::Shortcut, shortcut);
    add(Answer::Engine, "join engine");
    add(Answer::Matcher, shape_->route == plan::StreamShape::Route::Engine ? "matcher (the engine declined)" : "matcher");
    add(Answer::Planned, plan::route_name(shape_->route));
    add(Answer::CountedTail, "counted optional tail (the engine declined the step)");
    add(Answer::Declined, "declined");
    out.ran = std::move(ran);
    out.rows = rows_;
    return out;
}

std::unique_ptr<const RowsOperator> collected_stream(std::unique_ptr<const StreamSource> source, std::size_t cap) {
    return std::make_unique<const CollectedStream>(std::move(source), cap);
}

std::unique_ptr<const RowsOperator> chain_rows(const syntax::Query& query, std::shared_ptr<const CompiledMatch> compiled,
                                               std::size_t cap, engine::Operator description) {
    return std::make_unique<const MatchRows>(query, std::move(compiled), cap, std::move(description));
}

std::unique_ptr<const RowsOperator> index_ordered_scan(const syntax::Query& query, const plan::IndexOrder& order,
                                                       std::unique_ptr<const CompiledMatch> compiled,
                                                       std::size_t limit, engine::Operator description) {
    return std::make_unique<const IndexOrderedScan>(query, order, std::move(compiled), limit, std::move(description));
}

}  // namespace kelvra::runtime::exec
