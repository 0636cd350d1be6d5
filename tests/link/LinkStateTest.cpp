/*
 * Checks the link state that the LinkStateTest fixture starts from, and how storeUpgradeImage
 * keeps, cuts and replaces a firmware image.
 */
#include "TestSupport.h"

TEST_F (LinkStateTest, StartsWithTheInitialValues)
{
    EXPECT_TRUE (looperId.get().empty());
    EXPECT_TRUE (deviceInfo.get().empty());
    EXPECT_TRUE (sysexQueue.empty());
    EXPECT_FALSE (useNetwork);
    EXPECT_EQ (upgradeLength, 0);
    EXPECT_FALSE (upgradeViaMidi);
    EXPECT_EQ (statusMisses, 0);
    // Unlike the other counters checked here, the message poll countdown starts at 5.
    EXPECT_EQ (messagePollCountdown, 5);
    EXPECT_FALSE (messagesExhausted);
    EXPECT_EQ (progressTick, 0);
    EXPECT_EQ (statusPollDivider, 0);
    EXPECT_FALSE (configRequested);

    const auto status = currentStatus.get();
    EXPECT_EQ (status.trackCount, 0);
    EXPECT_EQ (status.selectedTrack, 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (status.state[i] | status.level[i] | status.pan[i] | status.feedback[i] | status.position[i] | status.length[i], 0);

    const auto config = currentConfig.get();
    EXPECT_EQ (config.rawLength, 0);
    for (int n = 0; n < RKConfig::numFields; ++n)
        EXPECT_EQ (config.field[n], 0);

    const auto effects = currentEffects.get();
    // One index walks both effect rows: i / 8 picks the row and i % 8 the slot, so 9 is row 1,
    // slot 1.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (effects.rows[i / 8][i % 8], 0);
}

TEST_F (LinkStateTest, AStoredImageIsCompleteBeforeItIsPendingAndIsCutAtOneMillionBytes)
{
    storeUpgradeImage ({});
    EXPECT_EQ (upgradeLength, 0) << "an empty file changes nothing";

    // The image is five bytes over the cut, so the stored image must stop at exactly 1000000
    // bytes, and its last kept byte is still the filler.
    std::vector<unsigned char> big (1000005, 0x5A);
    storeUpgradeImage (big);
    EXPECT_EQ (upgradeLength, 1000000);
    const auto image = upgradeImage.snapshot();
    ASSERT_EQ (image->size(), 1000000u);
    EXPECT_EQ ((*image)[999999], 0x5A);

    // A snapshot taken earlier keeps its bytes when another image is stored.
    storeUpgradeImage ({ 0xF0, 0x01, 0xF7 });
    EXPECT_EQ (upgradeLength, 3);
    EXPECT_EQ (image->size(), 1000000u);
    EXPECT_EQ (upgradeImage.snapshot()->size(), 3u);
}
