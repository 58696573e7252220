#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "support/captured_log.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"

// A test with a working directory of its own (created), a recorder for the boxes the
// code shows and a log stream to read back.
class WorkDirTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(m_dir.stateDir()); }

    ScopedWorkDir m_dir;
    RecordingMessageBox m_messages;
    CapturedLog m_log;
};
