#include "runtime/exec/operator.hpp"

#include <string>
#include <utility>

#include "support/format.hpp"

namespace kelvra::runtime::exec {

engine::Operator OperatorStats::annotate(engine::Operator d) const {
    if (runs_ == 0) return d;
    d.rows = rows_;
    if (declined_ != 0) {
        std::string note = runs_ > 1 ? support::format("declined {} of {} runs", declined_, runs_) : "declined";
        d.ran = d.ran.empty() ? std::move(note) : note + "; " + d.ran;
    }
    return d;
}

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

template class FirstOf<RowsOperator>;
template class FirstOf<TableOperator>;
template std::unique_ptr<const RowsOperator> first_of(std::vector<std::unique_ptr<const RowsOperator>>);
template std::unique_ptr<const TableOperator> first_of(std::vector<std::unique_ptr<const TableOperator>>);

}  // namespace kelvra::runtime::exec
