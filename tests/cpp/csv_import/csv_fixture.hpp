// A scratch directory for CSV import tests, removed with the fixture.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace csv_test {

// Each test gets a fresh directory under the system temp path; write and path resolve names inside
// it, and TearDown deletes it with its contents.
class CsvDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("kelvra_csv_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::filesystem::remove_all(dir_, ec);
    }

    void write(const std::string& name, std::string_view content) {
        // Binary mode writes the bytes as given and replaces any earlier file; a subdirectory in
        // the name must already exist.
        std::ofstream out(dir_ / name, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string dir() const { return dir_.string(); }

private:
    std::filesystem::path dir_;
};

}  // namespace csv_test
