/*
 * Pins the bytes of every outgoing SysEx message builder and the number encodings they share. It
 * then checks that readConfig queues the full set of configuration requests in order. Expected
 * bytes are compared as hex text, so a failure shows the whole message.
 */
#include "SysexProtocol.h"
#include "TestSupport.h"

namespace
{
    struct BuilderCase
    {
        const char* what;
        SysexMessage built;
        const char* expected;
    };
}

TEST (SysexProtocol, BuildsEveryOutgoingMessageByteForByte)
{
    // Play (15) sits in the first slot and -1 in the rest, which go out as 7F 7F.
    const int playThenNone[8] = { 15, -1, -1, -1, -1, -1, -1, -1 };
    // Codes at the edges of the 14-bit pair: 128 needs the high byte, 30000 wraps to 13616 = 0x6A
    // * 128 + 0x30, and -1 gives 7F 7F.
    const int codes[8] = { 2103, 0, 1, 127, 128, 16383, 30000, -1 };

    // Numbers above 127 go out as two seven-bit bytes, high first: button row 376 is 02 78 (2 *
    // 128 + 120) and 200 is 01 48. The MIDI channel is counted from 0. Load track file sends its
    // middle value as a whole top byte followed by a pair, so 3 * 65536 + 130 becomes 03 01 02. In
    // the next case the top byte 200 goes out as C8.
    const BuilderCase cases[] = {
        { "status request", buildRequest (SysexCommand::Status), "F0 00 02 33 02 F7" },
        { "message request", buildRequest (SysexCommand::Message), "F0 00 02 33 03 F7" },
        { "effects request", buildRequest (SysexCommand::Effects), "F0 00 02 33 09 F7" },
        { "controller table request", buildRequest (SysexCommand::RequestControllerTable), "F0 00 02 33 11 F7" },
        { "identity request", buildRequest (SysexCommand::RequestId), "F0 00 02 33 16 F7" },
        { "device info request", buildRequest (SysexCommand::RequestDeviceInfo), "F0 00 02 33 19 F7" },
        { "session list request", buildRequest (SysexCommand::RequestSessionList), "F0 00 02 33 1F F7" },
        { "button config request 0", buildRequestButtonConfig (0), "F0 00 02 33 0E 00 00 08 F7" },
        { "button config request 376", buildRequestButtonConfig (376), "F0 00 02 33 0E 02 78 08 F7" },
        { "config request part 00", buildRequestConfig (configPartMain), "F0 00 02 33 14 00 F7" },
        { "config request part 48", buildRequestConfig (configPartClock), "F0 00 02 33 14 48 F7" },
        { "session files 200", buildRequestSessionFiles (200), "F0 00 02 33 21 01 48 F7" },
        { "midi channel 16", buildSetMidiChannel (15), "F0 00 02 33 05 0F F7" },
        { "noise gate 12", buildSetNoiseGate (12), "F0 00 02 33 06 0C F7" },
        { "brightness low", buildSetBrightness (7), "F0 00 02 33 07 07 F7" },
        { "clock in ignore", buildSetMidiClock (3), "F0 00 02 33 08 03 F7" },
        { "display mode new", buildSetDisplayMode (1), "F0 00 02 33 0C 01 F7" },
        { "button row: Play then none", buildSetButtonConfig (0, playThenNone),
          "F0 00 02 33 10 00 00 00 0F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F F7" },
        { "button row 130, codes cut to 14 bits", buildSetButtonConfig (130, codes),
          "F0 00 02 33 10 01 02 10 37 00 00 00 01 00 7F 01 00 7F 7F 6A 30 7F 7F F7" },
        { "controller entry", buildSetControllerEntry (7, 20, 0, 127), "F0 00 02 33 13 07 14 00 7F F7" },
        { "load track file", buildLoadTrackFile (200, 3 * 65536 + 130, 5), "F0 00 02 33 23 01 48 03 01 02 05 F7" },
        { "load track file, track not masked", buildLoadTrackFile (1, 200 * 65536 + 1, 8), "F0 00 02 33 23 00 01 C8 00 01 08 F7" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hexText (c.built), c.expected) << c.what;

}

TEST (SysexProtocol, SetEffectsCarriesSixteenSlotsGroupOneFirst)
{
    int rows[2][8];
    for (int i = 0; i < 8; ++i)
    {
        rows[0][i] = 2100 + i % 4;
        rows[1][i] = -1;
    }
    rows[1][0] = 131;

    const auto m = buildSetEffects (rows);
    // 6 header bytes, 16 slots of two bytes and the F7 make 39.
    ASSERT_EQ (m.size(), 39u);
    EXPECT_EQ (hexText ({ m.begin(), m.begin() + 6 }), "F0 00 02 33 0A 08");
    EXPECT_EQ (readPair (&m[6]), 2100);
    // Byte 12 is slot 3 of group one, holding 2100 + 3. Byte 22 is slot 8, the first slot of group
    // two.
    EXPECT_EQ (readPair (&m[12]), 2103);
    EXPECT_EQ (readPair (&m[22]), 131);
    EXPECT_EQ (hexText ({ m.begin() + 24, m.end() }), "7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F F7");
}

TEST (SysexProtocol, NumberEncodings)
{
    EXPECT_EQ (hexText ({ pairHigh (2103), pairLow (2103) }), "10 37");
    EXPECT_EQ (hexText ({ pairHigh (-1), pairLow (-1) }), "7F 7F");

    // Five bytes of seven bits each, lowest first: 01 in the fifth byte is 2^28. Bits beyond 32
    // are dropped, so a fifth byte of 0F or 7F both give -1.
    const auto five = [] (const char* text) { auto b = hexBytes (text); return readFiveGroup (b.data()); };
    EXPECT_EQ (five ("00 00 00 00 01"), 268435456);
    EXPECT_EQ (five ("7F 7F 7F 7F 0F"), -1);
    EXPECT_EQ (five ("7F 7F 7F 7F 7F"), -1);
    EXPECT_EQ (five ("00 01 00 00 00"), 128);

    // Header bit 6 belongs to the first data byte, bit 0 to the seventh.
    const auto data = hexBytes ("01 02 03 04 05 06 07");
    unsigned char out[7];
    // 0x41 sets header bits 6 and 0, so the first and seventh bytes gain their top bit.
    unpackGroup (0x41, data.data(), 7, out);
    EXPECT_EQ (hexText ({ out, out + 7 }), "81 02 03 04 05 06 87");
}

TEST_F (LinkStateTest, ReadConfigQueuesTheWholeConfigurationInOrder)
{
    // readConfig queues 48 button config requests, each for 8, at offsets 0 to 376 in steps of 8.
    // It then queues effects, both config parts and the controller table.
    readConfig();
    const auto queued = drainQueue();

    ASSERT_EQ (queued.size(), 52u);
    EXPECT_EQ (hexText (queued[0]), "F0 00 02 33 0E 00 00 08 F7");
    EXPECT_EQ (hexText (queued[1]), "F0 00 02 33 0E 00 08 08 F7");
    EXPECT_EQ (hexText (queued[16]), "F0 00 02 33 0E 01 00 08 F7");
    EXPECT_EQ (hexText (queued[47]), "F0 00 02 33 0E 02 78 08 F7");
    EXPECT_EQ (hexText (queued[48]), "F0 00 02 33 09 F7");
    EXPECT_EQ (hexText (queued[49]), "F0 00 02 33 14 00 F7");
    EXPECT_EQ (hexText (queued[50]), "F0 00 02 33 14 48 F7");
    EXPECT_EQ (hexText (queued[51]), "F0 00 02 33 11 F7");
}
