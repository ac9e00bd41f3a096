// Leftover temporary files: which ones the removal of dead writers' files
// takes, and which it leaves to a writer that may still be at work.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/format.hpp"
#include "support/temp_name.hpp"

namespace {

namespace fs = std::filesystem;
using kelvra::support::format;

// The id of a process that has ended.
pid_t ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(TempName, OnlyFilesOfWritersThatAreGoneAreRemoved) {
    const fs::path dir = fs::temp_directory_path() / format("kelvra_temp_name_{}", static_cast<long>(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string db = (dir / "g.db").string();
    const pid_t gone = ended_process();
    const std::string dead = format("{}.{}-1.creating", db, static_cast<long>(gone));
    const std::string held = format("{}.{}-2.creating", db, static_cast<long>(gone));
    const std::string live = format("{}.{}-3.creating", db, static_cast<long>(::getpid()));
    const std::string other = format("{}.{}-4.saving", db, static_cast<long>(gone));
    for (const std::string& name : {dead, held, live, other}) std::ofstream(name) << "x";
    fs::create_directory(format("{}.{}-5.creating", db, static_cast<long>(gone)));  // no regular file
    {
        const kelvra::support::UniqueFd hold = kelvra::support::hold_temp(held);
        ASSERT_TRUE(hold.valid());
        kelvra::support::remove_stale_temps_of_dead_writers(db, "creating");
        EXPECT_FALSE(fs::exists(dead));
        EXPECT_TRUE(fs::exists(held));
        EXPECT_TRUE(fs::exists(live));
        EXPECT_TRUE(fs::exists(other));
    }
    // The hold ends with its descriptor.
    kelvra::support::remove_stale_temps_of_dead_writers(db, "creating");
    EXPECT_FALSE(fs::exists(held));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::is_directory(format("{}.{}-5.creating", db, static_cast<long>(gone))));
    fs::remove_all(dir);
}

}  // namespace
