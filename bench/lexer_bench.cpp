// Lexer throughput: tokenizes about 10 MB of representative statements, one
// statement at a time as the front end does, and prints MB/s. Then times one
// nearest-neighbour statement holding a 784-number float list literal, in
// two forms: the lexer alone and the whole parse, per query.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "parser/grammar.hpp"
#include "parser/lexer.hpp"

namespace {

constexpr const char* kStatements[] = {
    "MATCH (a:Person WHERE a.age >= 18)-[e:KNOWS]->{1,3}(b:Person) "
    "RETURN b.name AS name, count(*) AS c GROUP BY name ORDER BY c DESC NULLS LAST LIMIT 10;",
    "MATCH (n:Account) WHERE n.balance > 1000.50 AND n.owner <> 'bank' RETURN n",
    "match (x)<-[:OWNS]-(y) where exists { (y)-[:IN]->(:City {name: 'Oslo'}) } return x.id, y.id",
    "MATCH p = ANY SHORTEST (a {id: 42})-[:ROAD]-{1,10}(b {id: 7}) RETURN p -- shortest road\n",
    "/* insert a batch */ INSERT (:Person {name: 'Ann', born: 1987, score: 3.25e2, tags: ['x', 'y']})",
    "MATCH (n) WHERE n.v IS NOT NULL AND MOD(CAST(n.v AS INTEGER), 2) = 0 SET n.even = true",
    "MATCH (a)-[r]-(b) RETURN collect_list(DISTINCT b.name) AS names, avg(r.weight), max(r.since)",
    "MATCH (u:User) NEAREST 5 u.embedding TO [0.1, 0.25, 0.5, 1.0] RETURN u.name",
    "CREATE GRAPH TYPE social { (:Person {name STRING, age INT}), (:Person)-[:KNOWS]->(:Person) }",
    "MATCH (m:Movie) RETURN CASE WHEN m.year < 2000 THEN 'old' ELSE 'new' END AS era, value { MATCH (m)<-[:ACTED]-(p) "
    "RETURN count(p) } AS cast_size",
};

// A query vector as a client writes it: 784 doubles in their shortest
// round-trip form, like Python's repr of normalised pixel values, or (pixels)
// the repr of raw 8-bit pixel values ("0.0", "254.0"), as in the Fashion-MNIST
// peer benchmark.
std::string vector_statement(bool pixels) {
    std::string s = "MATCH (n:Item) NEAREST 10 n.emb TO [";
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (int i = 0; i < 784; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        double v = static_cast<double>(state >> 11) * 0x1p-53;
        if (pixels) v = static_cast<double>(state >> 56);
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        if (i > 0) s += ", ";
        s.append(buf, r.ptr);
        if (pixels) s += ".0";
    }
    s += "] AS d RETURN n.id AS id, d";
    return s;
}

// Best per-call time in microseconds of `f` over several rounds.
template <class F>
double best_micros(int calls, F&& f) {
    double best = 1e300;
    for (int round = 0; round < 7; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) f();
        const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count() / calls);
    }
    return best;
}

int vector_literal(bool pixels) {
    const std::string s = vector_statement(pixels);
    if (!kelvra::parser::Lexer::tokenize(s) || !kelvra::parser::parse_query(s)) {
        std::fprintf(stderr, "the vector statement does not parse\n");
        return 1;
    }
    std::size_t sink = 0;
    const double lex = best_micros(200, [&] { sink += kelvra::parser::Lexer::tokenize(s)->size(); });
    const double parse = best_micros(200, [&] { sink += kelvra::parser::parse_query(s).has_value(); });
    std::printf("784-number literal (%s): %zu bytes, lexer %.1f us (%.1f MB/s), parse_query %.1f us per query [%zu]\n",
                pixels ? "pixels" : "fractions", s.size(), lex, static_cast<double>(s.size()) / lex / (1024.0 * 1024.0) * 1e6, parse, sink % 10);
    return 0;
}

}  // namespace

int main() {
    constexpr std::size_t kTarget = 10u << 20;
    std::vector<std::string> statements;
    std::size_t total = 0;
    for (std::size_t i = 0; total < kTarget; ++i) {
        std::string s = kStatements[i % std::size(kStatements)];
        s += " -- run " + std::to_string(i);
        total += s.size();
        statements.push_back(std::move(s));
    }

    std::size_t tokens = 0;
    double best = 0.0;
    for (int round = 0; round < 5; ++round) {
        tokens = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& s : statements) {
            auto result = kelvra::parser::Lexer::tokenize(s);
            if (!result) {
                std::fprintf(stderr, "lexer error: %s\n", result.error().c_str());
                return 1;
            }
            tokens += result->size();
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const double mbps = static_cast<double>(total) / (1024.0 * 1024.0) / elapsed.count();
        if (mbps > best) best = mbps;
    }
    std::printf("lexer: %.1f MB in %zu statements, %zu tokens, best of 5: %.1f MB/s\n",
                static_cast<double>(total) / (1024.0 * 1024.0), statements.size(), tokens, best);
    return vector_literal(false) + vector_literal(true);
}
