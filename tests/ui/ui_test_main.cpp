#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include <filesystem>
#include <string>

// GoogleTest entry for the widget tests: one QApplication for the whole executable.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Every window records into the fleet database of the working directory
    // ($XDG_STATE_HOME/korvadesk): a test without a folder of its own writes into this one.
    std::string state = (std::filesystem::temp_directory_path() / "korvadesk-ui-XXXXXX").string();
    if (!::mkdtemp(state.data())) return 1;
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    return result;
}
