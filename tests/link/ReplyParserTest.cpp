/*
 * Feeds hand-built SysEx replies to parseSysex and checks what reaches two registered listeners
 * and the shared link state. It covers which messages are delivered or ignored and how status,
 * config, effects, button and controller data are decoded. It also checks that random or
 * concurrent input neither reads past a message nor leaves a half-written record. statusReport and
 * configMessage build replies in the looper's layouts, so each test varies only what it checks.
 */
#include "ReplyParser.h"
#include "SysexProtocol.h"
#include "TestSupport.h"

#include <random>
#include <thread>

namespace
{
    // Both listeners stay registered for the whole test, so every delivered reply must appear in
    // first and second alike.
    class ReplyParserTest : public LinkStateTest
    {
    protected:
        void parse (const SysexMessage& m) { parseSysex (m.data(), (int) m.size()); }
        void parse (const char* hex) { parse (hexBytes (hex)); }

        RecordingListener first, second;
        ScopedListener firstRegistration { first };
        ScopedListener secondRegistration { second };
    };

    // A Status report: count, selected track, then one 14-byte block per track.
    SysexMessage statusReport (int count, int selected, int stateOfTrack0 = 4, int levelByte = 5)
    {
        auto m = hexBytes ("F0 00 02 33 02");
        m.push_back ((unsigned char) count);
        m.push_back ((unsigned char) selected);
        for (int i = 0; i < count; ++i)
        {
            // Track 0 takes stateOfTrack0 and the other tracks take state 3. The position bytes 00
            // 77 02 00 00 read as 0x77 * 128 + 2 * 16384 = 48000, seven bits per byte, lowest
            // first.
            const unsigned char block[14] = { (unsigned char) (i == 0 ? stateOfTrack0 : 3), (unsigned char) levelByte, 64, 100,
                                              0x00, 0x77, 0x02, 0, 0,        // position 48000
                                              0x7F, 0x7F, 0x7F, 0x7F, 0x0F }; // length -1
            m.insert (m.end(), block, block + 14);
        }
        // The message is 8 + 14 * count bytes long, which is 64 for four tracks.
        m.push_back (0xF7);
        return m;
    }

    // A Config message whose unpacked bytes are `raw`, padded with zeros to whole groups of
    // seven, as the looper sends them.
    SysexMessage configMessage (int part, std::vector<unsigned char> raw)
    {
        // Rounds the size up to a multiple of seven: 96 becomes 98, and 21 stays 21.
        raw.resize ((raw.size() + 6) / 7 * 7, 0);
        auto m = hexBytes ("F0 00 02 33 15");
        m.push_back ((unsigned char) part);
        for (size_t g = 0; g < raw.size(); g += 7)
        {
            unsigned char header = 0;
            SysexMessage data;
            for (size_t j = 0; j < 7 && g + j < raw.size(); ++j)
            {
                // The top bit of byte j goes to header bit 6 - j, the same order in which
                // unpackGroup reads it back.
                header |= (unsigned char) (((raw[g + j] >> 7) & 1) << (6 - j));
                data.push_back (raw[g + j] & 0x7F);
            }
            m.push_back (header);
            m.insert (m.end(), data.begin(), data.end());
        }
        m.push_back (0xF7);
        return m;
    }
}

TEST_F (ReplyParserTest, DeliversEachReplyToEveryListenerInOrder)
{
    struct Case { const char* message; const char* delivered; };
    // For sessionFiles, 00 03 01 02 gives 3 * 65536 + 1 * 128 + 2 = 196738. trackFilename shows
    // the track byte plus one. A version without terminator or F7 keeps both letters, while device
    // info without F7 loses its last byte.
    const Case cases[] = {
        { "F0 00 02 33 03 48 69 F7", "message Hi" },
        { "F0 00 02 33 03 00 F7", "message " },
        { "F0 00 02 33 18 02 3C F7", "buttonPress 2 60" },
        { "F0 00 02 33 18 FF 7F F7", "buttonPress -1 127" },
        { "F0 00 02 33 20 00 05 00 02 F7", "sessionList 5 2" },
        { "F0 00 02 33 20 00 05 F7 00", "sessionList 5" },     // 9 bytes: one value
        { "F0 00 02 33 20 00 F7", "sessionList" },              // 7 bytes: empty list
        { "F0 00 02 33 22 00 03 01 02 F7", "sessionFiles 196738" },
        { "F0 00 02 33 22 00 03 F7", "sessionFiles" },
        { "F0 00 02 33 26 03 41 42 00 F7", "trackFilename 4 AB" },
        { "F0 00 02 33 26 00 00 F7", "trackFilename 1 " },
        { "F0 00 02 33 17 41 42 00 F7", "version AB" },
        { "F0 00 02 33 17 41 42 F7", "version AB" },
        { "F0 00 02 33 17 41 42", "version AB" },
        { "F0 00 02 33 1A 41 42 F7", "deviceInfo AB" },
        { "F0 00 02 33 1A 41 42", "deviceInfo A" },
        { "F0 00 02 33 1A 41 00 42 F7", "deviceInfo A" },
    };

    for (const auto& c : cases)
    {
        // The state is reset for each case but the listener logs are not, so the size before
        // parsing marks where this case's call begins.
        resetLinkState();
        const auto before = first.calls().size();
        parse (c.message);
        const auto calls = first.calls();
        ASSERT_EQ (calls.size(), before + 1) << c.message;
        EXPECT_EQ (calls.back(), c.delivered) << c.message;
        EXPECT_EQ (second.calls().back(), c.delivered) << c.message;
    }
}

TEST_F (ReplyParserTest, IgnoresWhatFailsItsTest)
{
    const char* ignored[] = {
        "", "F0", "F0 00 02 33",                          // shorter than 5 bytes
        "F0 00 02 34 17 41 00 F7",                        // another manufacturer
        "F1 00 02 33 17 41 00 F7",
        "F0 00 02 33 04 00 F7",                           // a command the parser does not know
        "F0 00 02 33 03",                                 // Message too short
        "F0 00 02 33 03 F7",                              // Message without text: nobody is called
        "F0 00 02 33 17", "F0 00 02 33 1A", "F0 00 02 33 15",
        "F0 00 02 33 18 01",                              // ButtonPress too short
        "F0 00 02 33 26 03 41 42 F7",                     // name not closed by 00
        "F0 00 02 33 26 08 41 00 F7",                     // track 8
        "F0 00 02 33 26 FF 41 00 F7",                     // track -1
        "F0 00 02 33 26 03 41 80 00 F7",                  // byte 80 in the name
        "F0 00 02 33 26 03 41 42",                        // name runs to the end
        "F0 00 02 33 09 08 00 00 F7",                     // Effects too short
        "F0 00 02 33 0F 00 00 08 F7",                     // ButtonConfig too short
        "F0 00 02 33 02 05 00 F7",                        // Status with count 5
    };

    for (const char* m : ignored)
        parse (m);

    EXPECT_TRUE (first.calls().empty());
    EXPECT_TRUE (looperId.get().empty());
    EXPECT_TRUE (deviceInfo.get().empty());

    // Effects with a count byte other than 8, ControllerTable of 389 or 391 bytes.
    auto effects = hexBytes ("F0 00 02 33 09 07");
    effects.resize (39, 0);
    parse (effects);
    for (size_t length : { 389u, 391u })
    {
        auto table = hexBytes ("F0 00 02 33 12");
        table.resize (length, 0);
        parse (table);
    }
    EXPECT_TRUE (first.calls().empty());
}

TEST_F (ReplyParserTest, MessageRepliesSetAndClearExhaustion)
{
    // A Message reply holding no text at all sets messagesExhausted and calls nobody. One holding
    // an empty string clears the flag and is delivered.
    parse ("F0 00 02 33 03 F7");
    EXPECT_TRUE (messagesExhausted);
    EXPECT_TRUE (first.calls().empty());

    parse ("F0 00 02 33 03 00 F7");
    EXPECT_FALSE (messagesExhausted);
    EXPECT_EQ (first.calls(), std::vector<std::string> { "message " });
}

TEST_F (ReplyParserTest, IdAndDeviceInfoAreStored)
{
    parse ("F0 00 02 33 17 52 4B 32 20 31 2E 30 00 F7");
    parse ("F0 00 02 33 1A 69 6E 66 6F F7");
    EXPECT_EQ (looperId.get(), "RK2 1.0");
    EXPECT_EQ (deviceInfo.get(), "info");
}

TEST_F (ReplyParserTest, StatusReportFillsTheRecord)
{
    // A nonzero miss count shows that a status reply resets it to zero.
    statusMisses = 4;
    parse (statusReport (8, 3));

    EXPECT_EQ (statusMisses, 0);
    const auto s = currentStatus.get();
    EXPECT_EQ (s.trackCount, 8);
    EXPECT_EQ (s.selectedTrack, 3);
    EXPECT_EQ (s.state[0], 4);
    EXPECT_EQ (s.state[7], 3);
    // Level bytes are stored negated: byte 5 reads as -5.
    EXPECT_EQ (s.level[5], -5);
    EXPECT_EQ (s.pan[5], 64);
    EXPECT_EQ (s.feedback[5], 100);
    EXPECT_EQ (s.position[7], 48000);
    // The length bytes 7F 7F 7F 7F 0F fill 32 bits and read as -1.
    EXPECT_EQ (s.length[7], -1);
    EXPECT_EQ (first.calls(), std::vector<std::string> { "status" });
    // The listener receives the decoded record, with track 2's position at 48000 as in the shared
    // copy.
    EXPECT_EQ (first.lastStatus().position[2], 48000);
}

TEST_F (ReplyParserTest, FourTrackStatusLeavesTheOtherTracksZero)
{
    parse (statusReport (8, 1));
    // Level byte 0x7F gives -127 for track 0. Tracks 4 to 7, filled by the earlier eight-track
    // report, must be cleared.
    const auto four = statusReport (4, 2, 1, 0x7F);
    ASSERT_EQ (four.size(), 64u);
    parse (four);

    const auto s = currentStatus.get();
    EXPECT_EQ (s.trackCount, 4);
    EXPECT_EQ (s.level[0], -127);
    for (int i = 4; i < 8; ++i)
    {
        EXPECT_EQ (s.state[i], 0);
        EXPECT_EQ (s.level[i], 0);
        EXPECT_EQ (s.position[i], 0);
        EXPECT_EQ (s.length[i], 0);
    }
}

TEST_F (ReplyParserTest, BadStatusStillCountsAsAnAnswer)
{
    auto shortByOne = statusReport (8, 0);
    // Cutting to 7 + 14 * 8 - 1 = 118 bytes drops the F7 and the final byte of the last block.
    shortByOne.resize (7 + 14 * 8 - 1);

    // A count of 5, a cut block and a bare header are all rejected, yet each one still resets
    // statusMisses.
    for (const auto& m : { hexBytes ("F0 00 02 33 02 05 00 F7"), shortByOne, hexBytes ("F0 00 02 33 02") })
    {
        statusMisses = 5;
        parse (m);
        EXPECT_EQ (statusMisses, 0);
    }
    EXPECT_TRUE (first.calls().empty());
    EXPECT_EQ (currentStatus.get().trackCount, 0);

    // The closing F7 is not required.
    auto withoutEnd = statusReport (8, 0);
    withoutEnd.pop_back();
    parse (withoutEnd);
    EXPECT_EQ (currentStatus.get().trackCount, 8);
}

TEST_F (ReplyParserTest, EffectsAndButtonConfigReadNoFunctionDifferently)
{
    auto effects = hexBytes ("F0 00 02 33 09 08");
    for (int k = 0; k < 16; ++k)
    {
        // Slot 0 carries 10 37, which is 16 * 128 + 55 = 2103. The other fifteen slots carry 7F
        // 7F, which effects read as 16383.
        effects.push_back (k == 0 ? 0x10 : 0x7F);
        effects.push_back (k == 0 ? 0x37 : 0x7F);
    }
    effects.push_back (0xF7);
    parse (effects);
    EXPECT_EQ (currentEffects.get().rows[0][0], 2103);
    EXPECT_EQ (currentEffects.get().rows[1][7], 16383);

    // Button config from 376 with count 8, then 64 pairs. Here 7F 7F reads as -1 and 00 0F as 15.
    auto buttons = hexBytes ("F0 00 02 33 0F 02 78 08");
    for (int i = 0; i < 64; ++i)
    {
        buttons.push_back (i == 1 ? 0x00 : 0x7F);
        buttons.push_back (i == 1 ? 0x0F : 0x7F);
    }
    buttons.push_back (0xF7);
    // 8 header bytes, 128 data bytes and the F7.
    ASSERT_EQ (buttons.size(), 137u);
    parse (buttons);

    const auto calls = first.calls();
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[0].substr (0, 20), "effects 2103 16383 1");
    EXPECT_EQ (calls[1].substr (0, 27), "buttonConfig 376 8 -1 15 -1");
}

TEST_F (ReplyParserTest, ControllerTableOfExactly390Bytes)
{
    auto table = hexBytes ("F0 00 02 33 12");
    // 384 data bytes in three runs of 128, holding 3, 10 and 127, so with the 5 header bytes and
    // the F7 the message is exactly 390 bytes.
    for (int i = 0; i < 384; ++i)
        table.push_back ((unsigned char) (i < 128 ? 3 : (i < 256 ? 10 : 127)));
    table.push_back (0xF7);
    parse (table);
    EXPECT_EQ (first.calls(), std::vector<std::string> { "controllerTable 3 10 127" });
}

TEST_F (ReplyParserTest, ConfigFieldsDecodeFromTheUnpackedDump)
{
    // 96 unpacked bytes pad to 98, which becomes rawLength. Fields are little-endian: field 0
    // comes from bytes 0 and 1 (0x80 + 0x01 * 256 = 384) and field 2 from bytes 4 to 7.
    std::vector<unsigned char> raw (96, 0);
    raw[0] = 0x80; raw[1] = 0x01;                      // field 0 = 384
    raw[4] = 0; raw[5] = 0; raw[6] = 0; raw[7] = 0x80; // field 2 = INT32_MIN
    raw[52] = 0x01; raw[53] = 0x00;                    // field 15 = 1
    raw[68] = 0xFF;                                    // field 23 = -1
    raw[70 + 2 * (37 - 25)] = 0x0F;                    // field 37 = 15
    parse (configMessage (configPartMain, raw));

    auto c = currentConfig.get();
    EXPECT_EQ (c.field[0], 384);
    EXPECT_EQ (c.field[2], INT32_MIN);
    EXPECT_EQ (c.field[15], 1);
    EXPECT_EQ (c.field[23], -1);
    EXPECT_EQ (c.field[37], 15);
    EXPECT_EQ (c.rawLength, 98);                       // 14 groups of seven
    EXPECT_EQ (first.lastConfig().field[0], 384);

    // The clock part is 100 bytes, padded to 105. Its fields 38 and 39 start at byte 96, and field
    // 38's FF FF reads as -1.
    std::vector<unsigned char> clock (100, 0);
    clock[96] = 0xFF; clock[97] = 0xFF;                // field 38 = -1
    clock[98] = 1;                                     // field 39 = 1
    parse (configMessage (configPartClock, clock));
    c = currentConfig.get();
    EXPECT_EQ (c.field[38], -1);
    EXPECT_EQ (c.field[39], 1);
    EXPECT_EQ (c.field[0], 384) << "fields of the other part keep their values";
}

TEST_F (ReplyParserTest, ConfigWithAnotherPartOnlyFillsTheRawBytes)
{
    // An unknown part 0x41 still stores its 21 raw bytes and calls listeners with config, but
    // decodes no field.
    parse (configMessage (0x41, std::vector<unsigned char> (21, 0x55)));
    const auto c = currentConfig.get();
    EXPECT_EQ (c.rawLength, 21);
    EXPECT_EQ (c.raw[20], 0x55);
    for (int n = 0; n < RKConfig::numFields; ++n)
        EXPECT_EQ (c.field[n], 0);
    EXPECT_EQ (first.calls(), std::vector<std::string> { "config" });
}

TEST_F (ReplyParserTest, ShortConfigTakesLaterFieldsFromTheEarlierDump)
{
    std::vector<unsigned char> raw (96, 0);
    raw[52] = 1;
    parse (configMessage (configPartMain, raw));

    // 14 bytes reach only the first fields. Field 0 becomes 0x2222, while field 15, beyond byte
    // 14, keeps the 1 from the 96-byte dump.
    parse (configMessage (configPartMain, std::vector<unsigned char> (14, 0x22)));
    const auto c = currentConfig.get();
    EXPECT_EQ (c.rawLength, 14);
    EXPECT_EQ (c.field[0], 0x2222);
    EXPECT_EQ (c.field[15], 1);

    // A last group cut short by the end of the message yields only the bytes inside it.
    auto cut = configMessage (configPartMain, std::vector<unsigned char> (14, 0x11));
    cut.resize (cut.size() - 4);  // drops F7 and three data bytes
    parse (cut);
    // Two groups of seven with three data bytes cut leave 7 + 4 = 11 bytes.
    EXPECT_EQ (currentConfig.get().rawLength, 11);
}

TEST_F (ReplyParserTest, ConfigDumpStopsAt2048Bytes)
{
    // 2100 bytes are already a multiple of seven, so nothing is padded, and the unpacked dump is
    // cut at 2048.
    parse (configMessage (configPartMain, std::vector<unsigned char> (2100, 0x01)));
    EXPECT_EQ (currentConfig.get().rawLength, 2048);
}

// The parser reads nothing outside the message and never hangs, whatever it is given.
TEST_F (ReplyParserTest, SurvivesArbitraryBytes)
{
    // A fixed seed makes every run parse the same 20000 messages.
    std::mt19937 random (1234);
    const unsigned char commands[] = { 0x02, 0x03, 0x09, 0x0F, 0x12, 0x15, 0x17, 0x18, 0x1A, 0x20, 0x22, 0x26 };
    for (int round = 0; round < 20000; ++round)
    {
        // Lengths run from 0 to 419, so some messages stop inside the header and others run past
        // the 390-byte controller table.
        const size_t length = random() % 420;
        // An exactly sized heap buffer, so that AddressSanitizer sees any read past the end.
        std::unique_ptr<unsigned char[]> m (new unsigned char[length == 0 ? 1 : length]);
        for (size_t i = 0; i < length; ++i)
            m[i] = (unsigned char) random();
        // The first five bytes are overwritten with a valid header and each of the twelve known
        // commands in turn, so most messages reach a command's own decoding.
        const unsigned char frame[] = { 0xF0, 0x00, 0x02, 0x33, commands[round % 12] };
        for (size_t i = 0; i < std::min<size_t> (length, 5); ++i)
            m[i] = frame[i];
        // A zero length passes a null pointer, which the parser must not read.
        parseSysex (length == 0 ? nullptr : m.get(), (int) length);
    }
    SUCCEED();
}

// Two threads parsing at once never leave a torn record behind.
TEST_F (ReplyParserTest, ConcurrentParsesNeverTearARecord)
{
    // Level bytes 1 and 2 become -1 and -2, so each report can be told apart by its count and
    // levels.
    const auto statusA = statusReport (8, 1, 1, 1);
    const auto statusB = statusReport (4, 2, 2, 2);
    const auto configA = configMessage (configPartMain, std::vector<unsigned char> (96, 0x11));
    const auto configB = configMessage (configPartMain, std::vector<unsigned char> (96, 0x22));

    auto worker = [] (const SysexMessage& status, const SysexMessage& config)
    {
        for (int i = 0; i < 2000; ++i)
        {
            parseSysex (status.data(), (int) status.size());
            parseSysex (config.data(), (int) config.size());
        }
    };

    std::thread a (worker, statusA, configA);
    std::thread b (worker, statusB, configB);
    for (int i = 0; i < 2000; ++i)
    {
        const auto s = currentStatus.get();
        // A torn record would mix the count of one report with levels from the other, or keep A's
        // track 7 after B's four-track report.
        const bool wholeA = s.trackCount == 8 && s.level[7] == -1;
        const bool wholeB = s.trackCount == 4 && s.level[3] == -2 && s.level[7] == 0;
        // A trackCount of 0 means neither worker has stored a report yet.
        const bool fresh = s.trackCount == 0;
        ASSERT_TRUE (wholeA || wholeB || fresh);

        const auto c = currentConfig.get();
        // Fields 0 and 37 come from the same dump, so they must match and be made of all 0x11 or
        // all 0x22 bytes, or still be zero.
        ASSERT_TRUE (c.field[0] == c.field[37] && (c.field[0] == 0 || c.field[0] == 0x1111 || c.field[0] == 0x2222));
    }
    a.join();
    b.join();
}
