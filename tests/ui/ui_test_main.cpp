#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include "support/test_home.h"

// GoogleTest entry for the widget tests: one QApplication for the whole executable.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Every window records into the fleet database of the working directory
    // ($XDG_STATE_HOME/korvadesk): a test without a folder of its own writes into this one.
    const TestHome home;
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
