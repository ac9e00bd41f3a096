#include "runtime/exec/operator.hpp"

#include <string>
#include <utility>

#include "support/format.hpp"

// Each operator of a tree is built once from a statement's plan and never
// changed: `execute` runs it against the host with state created for that
// run alone (accumulators, heaps, seen sets), and `describe` gives the
// operator and its inputs for the debug print. The one thing a run leaves
// behind is the count of its runs and rows (`run`, `shown`), which the print
// of the plan that ran reads.
//
// Two kinds carry results up the tree: a `RowsOperator` gives binding rows,
// a `TableOperator` the projected table. Either may decline (absent): the
// route cannot answer this run (an index is missing, a path search the
// breadth-first shortcut declines), and a `first_of` above it runs the next
// route. Sources that stream (`StreamSource`) hand their rows to the sink of
// the operator above them instead, as they come.

namespace kelvra::runtime::exec {

// Routes tried in order: the first that answers gives the result; absent
// when every route declines.
template <class Base>
class FirstOf final : public Base {
public:
    explicit FirstOf(std::vector<std::unique_ptr<const Base>> routes) : routes_(std::move(routes)) {}
    std::optional<typename Base::Result> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::vector<std::unique_ptr<const Base>> routes_;
    // Per route, the runs it answered.
    mutable std::vector<std::uint64_t> answered_ = std::vector<std::uint64_t>(routes_.size());
};

// A run counted: one increment per run, the rows it gave or that it declined.
template <class R>
std::optional<R> ResultOperator<R>::run(Host& host) const {
    std::optional<R> out = execute(host);
    ++runs_;
    if (out) {
        rows_ += out->size();
    } else {
        ++declined_;
    }
    return out;
}

// The print with the counts, when the operator ran.
template <class R>
engine::Operator ResultOperator<R>::shown() const {
    engine::Operator d = describe();
    if (runs_ == 0) return d;
    d.rows = rows_;
    if (declined_ != 0) {
        std::string note = runs_ > 1 ? support::format("declined {} of {} runs", declined_, runs_) : "declined";
        d.ran = d.ran.empty() ? std::move(note) : note + "; " + d.ran;
    }
    return d;
}

template class ResultOperator<IntermediateResult>;
template class ResultOperator<engine::Table>;

template <class Base>
std::optional<typename Base::Result> FirstOf<Base>::execute(Host& host) const {
    for (std::size_t i = 0; i < routes_.size(); ++i) {
        if (std::optional<typename Base::Result> out = routes_[i]->run(host)) {
            ++answered_[i];
            return out;
        }
    }
    return std::nullopt;
}

template <class Base>
engine::Operator FirstOf<Base>::describe() const {
    engine::Operator out = node(engine::OpKind::Alternative, {});
    out.route = "the first route that answers";
    for (std::size_t i = 0; i < routes_.size(); ++i) {
        engine::Operator route = routes_[i]->shown();
        if (answered_[i] != 0) {
            if (!out.ran.empty()) out.ran += ", ";
            out.ran += support::format("route {} ({})", i + 1, engine::op_name(route.kind));
        }
        out.inputs.push_back(std::move(route));
    }
    return out;
}

template <class Base>
std::unique_ptr<const Base> first_of(std::vector<std::unique_ptr<const Base>> routes) {
    if (routes.size() == 1) return std::move(routes.front());
    return std::make_unique<const FirstOf<Base>>(std::move(routes));
}

template std::unique_ptr<const RowsOperator> first_of(std::vector<std::unique_ptr<const RowsOperator>>);
template std::unique_ptr<const TableOperator> first_of(std::vector<std::unique_ptr<const TableOperator>>);

}  // namespace kelvra::runtime::exec
