#include "store/DatabasePassword.h"
#include "PrivateKeyring.h"

#include <gtest/gtest.h>

namespace {

TEST(DatabasePasswordTest, StoredInTheSecretServiceAndReadBack) {
    ASSERT_TRUE(EnsureUnlockedKeyring());
    std::string error;
    ASSERT_TRUE(StoreDatabasePassword("s3cret pass", &error)) << error;
    EXPECT_EQ(LookupDatabasePassword(&error), std::optional<std::string>("s3cret pass")) << error;
    ASSERT_TRUE(StoreDatabasePassword("second", &error)) << error;
    EXPECT_EQ(LookupDatabasePassword(&error), std::optional<std::string>("second"));
    ASSERT_TRUE(StoreDatabasePassword("", &error)) << error;
    EXPECT_EQ(LookupDatabasePassword(&error), std::nullopt);
}

} // namespace
