// Temporary files written beside a file and then renamed into its place.
// Each writer takes a name of its own, "<path>.<pid>-<random>.<suffix>", so
// that a file left behind by a writer that was killed never stands in the way
// of the next one; whoever holds the file exclusively removes such leftovers.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "support/unique_fd.hpp"

namespace kelvra::support {

// A fresh temporary name for `path`; the process id and a random number make
// it unique. `suffix` tells the writers apart ("saving", "creating", "tmp").
std::string unique_temp_path(const std::string& path, std::string_view suffix);

// Removes every regular file beside `path` whose name has the form of
// unique_temp_path(path, suffix). Failures are ignored: a leftover that
// stays blocks nothing. Only the exclusive owner of `path` may call this,
// since any such file is then known to belong to no live writer.
void remove_stale_temps(const std::string& path, std::string_view suffix);

// Removes every regular file beside `path` whose name has the form of
// unique_temp_path(path, suffix) and whose writer is gone: the process its
// name tells is not running, and nobody holds the file (hold_temp). For
// names that a writer takes without holding `path` itself, so that a live
// writer's file must be told from a leftover. Failures are ignored.
void remove_stale_temps_of_dead_writers(const std::string& path, std::string_view suffix);

// A hold on the temporary file at `path` for as long as the descriptor given
// stays open (a shared lock of its own open file description), which tells
// remove_stale_temps_of_dead_writers that its writer lives. Nothing is held
// when the file cannot be opened or locked.
UniqueFd hold_temp(const std::string& path);

// Removes the file a write created (its temporary file) when the write ends
// in any way but keep(), exceptions included.
class RemoveUnlessKept {
public:
    explicit RemoveUnlessKept(std::string path) : path_(std::move(path)) {}
    RemoveUnlessKept(const RemoveUnlessKept&) = delete;
    RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
    ~RemoveUnlessKept() {
        if (!path_.empty()) (void)::unlink(path_.c_str());
    }
    void keep() { path_.clear(); }

private:
    std::string path_;
};

}  // namespace kelvra::support
