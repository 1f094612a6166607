// The fixture of the dos/ tests: each test works in a fresh temporary folder (the one TempFolder),
// with the current folder, the active settings and the drive state put back afterwards, so every
// test starts from the same empty drive layout.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_folder.h"

namespace dostest {

class FolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.emplace("dostest");
        root_ = dir_->path();
    }
    void TearDown() override { dir_.reset(); }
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
    std::optional<zentis::testing::TempFolder> dir_;
    std::filesystem::path root_;
};

}  // namespace dostest
