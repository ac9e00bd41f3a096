// The print of the route that answered an operator offered to the join engine.
#include "runtime/engine/match_pattern_impl.hpp"

#include "store/lazy_graph_store.hpp"

namespace kelvra::runtime::engine {

std::string engine_answers(std::uint64_t engine, std::uint64_t declined) {
    std::string out;
    const bool several = engine + declined > 1;
    if (engine != 0) out = several ? "join engine x" + std::to_string(engine) : std::string("join engine");
    if (declined != 0) {
        if (!out.empty()) out += ", ";
        out += "matcher (engine declined)";
        if (several) out += " x" + std::to_string(declined);
    }
    return out;
}

}  // namespace kelvra::runtime::engine
