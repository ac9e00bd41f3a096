// Helpers of the join engine's tests: an environment switch held for a scope
// and the in-memory store of the matcher tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "../common/fake_graph.hpp"

namespace kelvra::test {

// Sets (or, with a null value, removes) an environment variable for the life
// of the guard and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace kelvra::test
