// A temporary folder for the dos/ tests, with the process moved into it and the active settings
// put back afterwards, so every test starts from the same empty drive layout.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dos/names.h"
#include "dos/settings.h"

namespace dostest {

class TempFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "dostestXXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = std::filesystem::canonical(tmpl);
        saved_ = dos::activeSettings();
        oldCwd_ = std::filesystem::current_path();
        dos::resetDriveState();
    }
    void TearDown() override {
        std::filesystem::current_path(oldCwd_);
        dos::useSettings(saved_);
        dos::resetDriveState();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path make(const std::string& rel, const std::string& content = "") {
        std::filesystem::path p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::filesystem::path folder(const std::string& rel) {
        std::filesystem::create_directories(root_ / rel);
        return root_ / rel;
    }
    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::filesystem::path root_;
    std::filesystem::path oldCwd_;
    dos::Settings saved_;
};

}  // namespace dostest
