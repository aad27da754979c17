// Keys are matched by address, so each must be one object program-wide and
// carry its own text.
#include "engine/pipeline/key_list.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// Defined in another translation unit: the addresses it sees.
std::vector<const char*> keysSeenElsewhere();

TEST(PipelineKeys, EveryKeyHasOneAddressInEveryTranslationUnit)
{
    EXPECT_EQ(keyList(), keysSeenElsewhere());
}

TEST(PipelineKeys, TextsAreDistinctAndCarryTheirPrefix)
{
    const std::vector<const char*> keys = keyList();
    std::set<std::string> texts;
    size_t verifier = 0;
    size_t games = 0;
    for (const char* key : keys) {
        const std::string text = key;
        EXPECT_TRUE(texts.insert(text).second) << text;
        if (text.starts_with("verifier:"))
            ++verifier;
        else if (text.starts_with("murn:"))
            ++games;
        else
            ADD_FAILURE() << text;
    }
    EXPECT_EQ(38u, verifier);
    EXPECT_EQ(34u, games);
    EXPECT_STREQ("verifier:STOP", pipeline::keys::STOP);
    EXPECT_STREQ("murn:POMURNPWLIST", pipeline::keys::murn::POMURNPWLIST);
}
