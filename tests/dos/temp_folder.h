// A temporary folder for the dos/ tests, with the process moved into it and the active settings
// put back afterwards, so every test starts from the same empty drive layout.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "dos/names.h"
#include "dos/settings.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace dostest {

class TempFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.emplace("dostest");
        root_ = dir_->path();
        saved_ = dos::activeSettings();
        oldCwd_ = std::filesystem::current_path();
        dos::resetDriveState();
    }
    void TearDown() override {
        std::filesystem::current_path(oldCwd_);
        dos::useSettings(saved_);
        dos::resetDriveState();
        dir_.reset();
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

    // Made afresh by each SetUp and removed by TearDown, which a test may call in between.
    std::optional<zentis::testing::TempDir> dir_;
    std::filesystem::path root_;
    std::filesystem::path oldCwd_;
    dos::Settings saved_;
};

}  // namespace dostest
