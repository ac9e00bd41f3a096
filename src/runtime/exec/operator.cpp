#include "runtime/exec/operator.hpp"

#include <utility>

namespace kelvra::runtime::exec {

template <class Base>
std::optional<typename Base::Result> FirstOf<Base>::execute(Host& host) const {
    for (const std::unique_ptr<const Base>& route : routes_) {
        if (std::optional<typename Base::Result> out = route->execute(host)) return out;
    }
    return std::nullopt;
}

template <class Base>
plan::Operator FirstOf<Base>::describe() const {
    plan::Operator out = node(plan::OpKind::Alternative, {});
    for (const std::unique_ptr<const Base>& route : routes_) out.inputs.push_back(route->describe());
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
