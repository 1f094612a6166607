// Tells every test program where the built programs, the sources and the fixtures are, unless the
// environment says otherwise already.
#include <cstdlib>

namespace {
struct TestEnvironment {
    TestEnvironment() {
        setenv("ZENTIS_BIN", ZENTIS_TEST_BIN, 0);
        setenv("ZENTIS_SOURCE", ZENTIS_TEST_SOURCE, 0);
        setenv("ZENTIS_FIXTURES", ZENTIS_TEST_FIXTURES, 0);
    }
} testEnvironment;
}  // namespace
