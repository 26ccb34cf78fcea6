/*
 * Stores a password in the Secret Service, replaces it and clears it, reading it back after each
 * step; each step works on the entry the one before it left.
 */
#include "store/DatabasePassword.h"
#include "PrivateKeyring.h"

#include <gtest/gtest.h>

namespace {

TEST(DatabasePasswordTest, StoredInTheSecretServiceAndReadBack) {
#ifdef __SANITIZE_THREAD__
    // GLib's D-Bus thread is not instrumented; the normal and AddressSanitizer
    // runs cover this test.
    GTEST_SKIP();
#endif
    ASSERT_TRUE(EnsureUnlockedKeyring());
    std::string error;
    ASSERT_TRUE(StoreDatabasePassword("s3cret pass", &error)) << error;
    EXPECT_EQ(LookupDatabasePassword(&error), std::optional<std::string>("s3cret pass")) << error;
    ASSERT_TRUE(StoreDatabasePassword("second", &error)) << error;
    EXPECT_EQ(LookupDatabasePassword(&error), std::optional<std::string>("second"));
    // Storing an empty password leaves nothing to find: the lookup gives nullopt, not an empty
    // string.
    ASSERT_TRUE(StoreDatabasePassword("", &error)) << error;
    EXPECT_EQ(LookupDatabasePassword(&error), std::nullopt);
}

} // namespace
