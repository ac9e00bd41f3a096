// The positions of an index tuple (`SpoPos`), the terms of a triple pattern
// (`Term`: a variable of the decomposition or a constant) and the triple
// pattern itself, in the order source, label, target.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelvra::runtime::ltj {

// A position of a tuple: S source node, P label, O target node. The numbers
// are the component numbers of `ORDERS`.
enum class SpoPos : std::uint8_t { S = 0, P = 1, O = 2 };

inline constexpr std::string_view spo_text(SpoPos p) noexcept {
    switch (p) {
        case SpoPos::S: return "S";
        case SpoPos::P: return "P";
        case SpoPos::O: return "O";
    }
    return "?";
}

// A variable number or a fixed value.
struct Term {
    bool is_var = false;
    std::uint32_t value = 0;

    static constexpr Term var(std::uint8_t v) noexcept { return Term{true, v}; }
    static constexpr Term constant(std::uint32_t c) noexcept { return Term{false, c}; }
    std::uint8_t var_number() const noexcept { return static_cast<std::uint8_t>(value); }
    friend bool operator==(const Term&, const Term&) = default;
};

// Three terms, in the order S, P, O.
struct TriplePattern {
    std::array<Term, 3> terms;
    const Term& at(SpoPos p) const noexcept { return terms[static_cast<std::size_t>(p)]; }
    Term& at(SpoPos p) noexcept { return terms[static_cast<std::size_t>(p)]; }
    friend bool operator==(const TriplePattern&, const TriplePattern&) = default;
};

// A bound position and its value.
struct Binding {
    SpoPos pos = SpoPos::S;
    std::uint32_t value = 0;
};

}  // namespace kelvra::runtime::ltj
