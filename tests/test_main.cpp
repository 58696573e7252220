#include <gtest/gtest.h>

#include "support/test_home.h"

// GoogleTest entry of the core, integration and namespace tests: a home of their own.
int main(int argc, char** argv) {
    const TestHome home;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
