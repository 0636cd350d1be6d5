/*
 * Drives FirmwareTransfer, which sends a firmware image as TFTP-style DATA packets of 512-byte
 * blocks, through scripted read requests, ACKs, ERROR packets and time-outs. Each test checks the
 * packets, the progress and the end state that come back. The Machine helper owns a test image and
 * a transfer built over a shared copy of it. After each datagram or time-out whose Step carries a
 * packet, Machine calls packetTaken, so the transfer treats every packet as sent. dataOf decodes
 * DATA packets so they can be compared with slices of the image.
 */
#include "FirmwareTransfer.h"

#include "NetworkTestSupport.h"
#include "TftpPackets.h"

#include <arpa/inet.h>

namespace
{
    // The block number and payload of a DATA packet.
    struct Data
    {
        // -1 marks a packet that is not DATA, so any check that expects block 1 or higher fails on
        // it.
        int block = -1;
        Bytes payload;
    };

    // A packet counts as DATA only if it has at least four bytes and opcode bytes 0 and 3;
    // anything else gives block -1 and an empty payload. The block number is big-endian, so bytes
    // 0x01 0x02 give 258.
    Data dataOf (const Bytes& packet)
    {
        Data d;
        if (packet.size() >= 4 && packet[0] == 0 && packet[1] == 3)
        {
            d.block = (packet[2] << 8) | packet[3];
            d.payload.assign (packet.begin() + 4, packet.end());
        }
        return d;
    }

    // Copies count bytes starting at offset from; the caller must keep from + count within the
    // image.
    Bytes slice (const Bytes& image, int from, int count)
    {
        return Bytes (image.begin() + from, image.begin() + from + count);
    }

    struct Machine
    {
        // image is declared before transfer, so it is filled first and the shared copy is taken
        // from the finished bytes; declaring transfer first would copy a vector that is not yet
        // built.
        explicit Machine (int size)
            : image (testImage (size)),
              transfer (std::make_shared<const std::vector<unsigned char>> (image), size) {}

        // Each step's DATA packet is taken by the system, as on a working network.
        FirmwareTransfer::Step feed (const Bytes& packet) { return taken (transfer.datagram (packet.data(), (int) packet.size())); }
        FirmwareTransfer::Step timeout() { return taken (transfer.timeout()); }
        void answer (const Bytes& packet) { transfer.announcementAnswer (packet.data(), (int) packet.size()); }

        // Works like the sending loop: packetTaken follows only a step that has a packet, and an
        // empty packet means nothing went out.
        FirmwareTransfer::Step taken (FirmwareTransfer::Step step)
        {
            if (! step.packet.empty())
                transfer.packetTaken();
            return step;
        }

        Bytes image;
        FirmwareTransfer transfer;
    };
}

// textBytes adds a trailing zero byte unless its second argument is false, as the cases that say
// "no zero byte" show.
TEST (FirmwareTransfer, AnnouncesTheLengthAsTextWithAZeroByte)
{
    Machine m (1000);
    EXPECT_EQ (m.transfer.announcement(), textBytes ("<command>upgrade 1000</command>"));
}

TEST (FirmwareTransfer, NeverReadsBeyondTheImage)
{
    // A length above the image's size is cut to the bytes that are there.
    FirmwareTransfer t (std::make_shared<const std::vector<unsigned char>> (Bytes (700, 9)), 5000);
    EXPECT_EQ (t.length(), 700);
    EXPECT_EQ (t.announcement(), textBytes ("<command>upgrade 700</command>"));

    const auto first = t.timeout();
    ASSERT_EQ (first.packet.size(), 4u + 512u);
    const auto second = t.datagram (ackPacket (1).data(), 4);
    // The length is cut to 700, so block 2 carries the 700 - 512 = 188 bytes that remain.
    EXPECT_EQ (second.packet.size(), 4u + 188u);

    // A null image gives length 0, and such a transfer is finished from the start.
    FirmwareTransfer empty (nullptr, 10);
    EXPECT_EQ (empty.length(), 0);
    EXPECT_TRUE (empty.finished());
}

TEST (FirmwareTransfer, ChoosesTheReadRequestsSourceElseTheResponderAlwaysAtTheUpgradePort)
{
    const auto responder = socketAddress ("10.0.0.5", 5667);
    const auto other = socketAddress ("10.0.0.9", 3333);

    struct Case { const char* name; Bytes datagram; bool came; const char* expected; };
    const Case cases[] = {
        { "read request", { 0, 1, 'x' }, true, "10.0.0.9" },
        { "read request of two bytes only", { 0, 1 }, true, "10.0.0.5" },
        { "ACK", { 0, 4, 0, 1 }, true, "10.0.0.5" },
        { "empty datagram", {}, true, "10.0.0.5" },
        { "nothing came", {}, false, "10.0.0.5" },
    };

    for (const auto& c : cases)
    {
        // A null pointer means no datagram came. Only a read request with more than its two opcode
        // bytes sends the target to that datagram's source; otherwise the responder is used. The
        // port is always the last argument, whichever address is chosen.
        const auto target = FirmwareTransfer::chooseTarget (c.came ? c.datagram.data() : nullptr, (int) c.datagram.size(),
                                                            other, responder, 4069);
        char text[INET_ADDRSTRLEN] {};
        inet_ntop (AF_INET, &target.sin_addr, text, sizeof text);
        EXPECT_STREQ (text, c.expected) << c.name;
        EXPECT_EQ (ntohs (target.sin_port), 4069) << c.name;
    }
}

TEST (FirmwareTransfer, SendsTheImageBlockByBlockAndReportsProgress)
{
    struct Case { int size; std::vector<int> blockSizes; std::vector<int> progress; };
    // Progress is the acknowledged share truncated to a whole percent: 512 of 1000 gives 51, and
    // 1024 of 1536 gives 66. An exact multiple of 512 ends on its last full block.
    const Case cases[] = {
        { 1024, { 512, 512 }, { 50, 100 } },   // no third, empty block
        { 1000, { 512, 488 }, { 51, 100 } },
        { 1, { 1 }, { 100 } },
        { 1536, { 512, 512, 512 }, { 33, 66, 100 } },
    };

    for (const auto& c : cases)
    {
        Machine m (c.size);
        std::vector<int> progress;

        // The first block goes out when the first wait passes without a datagram.
        auto step = m.timeout();
        for (size_t i = 0; i < c.blockSizes.size(); ++i)
        {
            const auto data = dataOf (step.packet);
            ASSERT_EQ (data.block, (int) i + 1) << c.size;
            EXPECT_EQ (data.payload, slice (m.image, (int) i * 512, c.blockSizes[i])) << c.size;
            EXPECT_FALSE (m.transfer.finished());

            step = m.feed (ackPacket ((int) i + 1));
            // A progress of -1 means the step reports no new percentage.
            if (step.progress >= 0)
                progress.push_back (step.progress);
        }

        // After the ACK of the last block nothing more is sent, and the transfer is complete.
        EXPECT_TRUE (step.packet.empty()) << c.size;
        EXPECT_TRUE (m.transfer.complete()) << c.size;
        EXPECT_EQ (progress, c.progress) << c.size;
    }
}

TEST (FirmwareTransfer, ResendsOnlyOnATimeoutAndGivesUpAtTheTenthInARow)
{
    Machine m (2000);

    // Nine time-outs send the current block nine times; the tenth abandons.
    for (int i = 0; i < 9; ++i)
    {
        const auto step = m.timeout();
        EXPECT_EQ (dataOf (step.packet).block, 1);
        EXPECT_EQ (m.transfer.retries(), i + 1);
    }
    // The tenth time-out in a row sends nothing and marks the transfer abandoned.
    const auto last = m.timeout();
    EXPECT_TRUE (last.packet.empty());
    EXPECT_TRUE (m.transfer.abandoned());

    // Nothing happens once it has ended.
    EXPECT_TRUE (m.feed (ackPacket (1)).packet.empty());
    EXPECT_TRUE (m.timeout().packet.empty());
}

TEST (FirmwareTransfer, OnlyProgressSetsTheCountOfDeadlinesBackToZero)
{
    struct Case { const char* name; Bytes packet; bool progress; };
    const Case cases[] = {
        { "ACK of the block last sent", ackPacket (2), true },
        { "read request after progress", readRequestPacket(), true },
        { "stale ACK", ackPacket (1), false },
        { "early ACK", ackPacket (3), false },
        { "short ACK", { 0, 4, 0 }, false },
        { "unknown opcode", { 0, 9, 0, 2 }, false },
        { "one byte", { 4 }, false },
        { "no bytes", {}, false },
    };

    for (const auto& c : cases)
    {
        Machine m (3000);
        m.timeout();
        m.feed (ackPacket (1));  // block 2 is out
        for (int i = 0; i < 8; ++i)
            m.timeout();
        ASSERT_EQ (m.transfer.retries(), 8);

        // Only the ACK of block 2, or a read request that starts over at block 1, sends a packet
        // and clears the count. Every other packet leaves the eight time-outs counted.
        const auto step = m.feed (c.packet);
        EXPECT_EQ (m.transfer.retries(), c.progress ? 0 : 8) << c.name;
        EXPECT_EQ (! step.packet.empty(), c.progress) << c.name;

        // Without progress, the next deadline is the ninth in a row and the one after it
        // the tenth, which gives up.
        m.timeout();
        EXPECT_FALSE (m.transfer.finished()) << c.name;
        m.timeout();
        EXPECT_EQ (m.transfer.abandoned(), ! c.progress) << c.name;
    }
}

// Any packet with opcode bytes 0 and 5 ends the transfer, whatever follows the opcode, and no
// later time-out sends anything.
TEST (FirmwareTransfer, AnErrorPacketEndsTheTransferAtOnce)
{
    struct Case { const char* name; int acknowledged; Bytes packet; };
    const Case cases[] = {
        { "while block 1 is out", 0, { 0, 5, 0, 0, 0 } },
        { "in the middle, with a message", 1, { 0, 5, 0, 3, 'd', 'i', 's', 'k', 0 } },
        { "opcode only", 1, { 0, 5 } },
    };

    for (const auto& c : cases)
    {
        Machine m (3000);
        m.timeout();
        for (int b = 1; b <= c.acknowledged; ++b)
            m.feed (ackPacket (b));

        const auto step = m.feed (c.packet);
        EXPECT_TRUE (step.packet.empty()) << c.name;
        EXPECT_EQ (step.progress, -1) << c.name;
        EXPECT_TRUE (m.transfer.abandoned()) << c.name;
        EXPECT_TRUE (m.timeout().packet.empty()) << c.name;
    }
}

TEST (FirmwareTransfer, ARepeatedReadRequestDoesNotSendBlockOneAgain)
{
    Machine m (1536);
    EXPECT_EQ (dataOf (m.feed (readRequestPacket()).packet).block, 1);

    // The looper asks again before it has block 1: it comes at its deadline, not at once.
    m.timeout();
    // A second read request while block 1 still waits for its ACK sends nothing. The retry count
    // stays at 1 from the time-out before it.
    const auto step = m.feed (readRequestPacket());
    EXPECT_TRUE (step.packet.empty());
    EXPECT_EQ (m.transfer.retries(), 1);

    EXPECT_EQ (dataOf (m.timeout().packet).block, 1);
    EXPECT_EQ (dataOf (m.feed (ackPacket (1)).packet).block, 2);
}

TEST (FirmwareTransfer, AnAckMovesOnOnlyWhenItNamesTheBlockLastSent)
{
    Machine m (1536);

    // Before any block went out an ACK of block 1 acknowledges nothing.
    auto step = m.feed (ackPacket (1));
    // Nothing has been sent yet, so there is nothing to acknowledge, and the transfer stays at
    // block 1.
    EXPECT_TRUE (step.packet.empty());
    EXPECT_EQ (step.progress, -1);
    EXPECT_EQ (m.transfer.block(), 1);

    step = m.timeout();
    EXPECT_EQ (dataOf (step.packet).block, 1);
    for (int i = 0; i < 3; ++i)
        m.timeout();
    ASSERT_EQ (m.transfer.retries(), 4);

    // Stale, future, short and wrapped-around numbers: like any other packet.
    for (const Bytes& other : { ackPacket (0), ackPacket (2), ackPacket (257), Bytes { 0, 4, 0 }, Bytes { 0, 4 } })
    {
        step = m.feed (other);
        EXPECT_TRUE (step.packet.empty()) << hexText (other);
        EXPECT_EQ (step.progress, -1);
        EXPECT_EQ (m.transfer.retries(), 4);
        EXPECT_EQ (m.transfer.offset(), 0);
    }

    step = m.feed (ackPacket (1));
    EXPECT_EQ (dataOf (step.packet).block, 2);
    EXPECT_EQ (dataOf (step.packet).payload, slice (m.image, 512, 512));

    // A duplicate of ACK 1 neither skips block 2 nor sends it again.
    step = m.feed (ackPacket (1));
    EXPECT_TRUE (step.packet.empty());
    // The offset stays at 512: block 2 is neither skipped nor counted as acknowledged.
    EXPECT_EQ (m.transfer.offset(), 512);

    step = m.feed (ackPacket (2));
    EXPECT_EQ (dataOf (step.packet).block, 3);
    step = m.feed (ackPacket (3));
    EXPECT_TRUE (m.transfer.complete());
    EXPECT_EQ (step.progress, 100);
}

TEST (FirmwareTransfer, BlockNumbersTravelAsTheirLow16Bits)
{
    // 65537 blocks of one byte each would be needed for a wrap; steer there instead by
    // acknowledging with the numbers the packets carry.
    const int size = 512 * 65537 + 3;
    // 65537 full blocks followed by a 65538th block of 3 bytes.
    Machine m (size);
    auto step = m.timeout();
    for (int n = 1; n <= 65537; ++n)
    {
        const auto data = dataOf (step.packet);
        // Block 65536 carries 0 and block 65537 carries 1. The ACK repeats the number the packet
        // carried, and the transfer must accept it as naming the block last sent.
        ASSERT_EQ (data.block, n & 0xFFFF);
        step = m.feed (ackPacket (data.block));
    }
    const auto data = dataOf (step.packet);
    // 65538 & 0xFFFF is 2.
    EXPECT_EQ (data.block, 65538 & 0xFFFF);
    EXPECT_EQ (data.payload, slice (m.image, 512 * 65537, 3));
    m.feed (ackPacket (data.block));
    EXPECT_TRUE (m.transfer.complete());
}

TEST (FirmwareTransfer, AReadRequestStartsOverFromBlockOne)
{
    Machine m (1536);
    m.timeout();
    m.feed (ackPacket (1));
    m.feed (ackPacket (2));
    ASSERT_EQ (m.transfer.offset(), 1024);
    m.timeout();

    // A read request after progress sends block 1 again, and sets the offset and the retry count
    // back to zero.
    auto step = m.feed (readRequestPacket());
    EXPECT_EQ (dataOf (step.packet).block, 1);
    EXPECT_EQ (dataOf (step.packet).payload, slice (m.image, 0, 512));
    EXPECT_EQ (m.transfer.offset(), 0);
    EXPECT_EQ (m.transfer.retries(), 0);

    // Block 1 has gone out, so its ACK counts at once; a late ACK of block 3 does not.
    EXPECT_TRUE (m.feed (ackPacket (3)).packet.empty());
    step = m.feed (ackPacket (1));
    EXPECT_EQ (dataOf (step.packet).block, 2);
    // 512 of 1536 bytes is 33 percent.
    EXPECT_EQ (step.progress, 33);
}

TEST (FirmwareTransfer, AReadRequestBeforeTheFirstBlockSendsIt)
{
    Machine m (100);
    auto step = m.feed (readRequestPacket());
    EXPECT_EQ (dataOf (step.packet).block, 1);
    // An image of 100 bytes fits in one block, so that block is also the last.
    EXPECT_EQ (dataOf (step.packet).payload, m.image);
    step = m.feed (ackPacket (1));
    EXPECT_EQ (step.progress, 100);
    EXPECT_TRUE (m.transfer.complete());
}

TEST (FirmwareTransfer, ALooperMayStartOverTenTimesAndTheNextReadRequestEndsIt)
{
    Machine m (1536);

    // The request that starts the sending and its repeat are no restarts.
    EXPECT_EQ (dataOf (m.feed (readRequestPacket()).packet).block, 1);
    EXPECT_TRUE (m.feed (readRequestPacket()).packet.empty());
    EXPECT_EQ (m.transfer.restartCount(), 0);

    for (int restart = 1; restart <= FirmwareTransfer::maxRestarts; ++restart)
    {
        EXPECT_EQ (m.feed (ackPacket (1)).progress, 33) << restart;
        const auto step = m.feed (readRequestPacket());
        ASSERT_EQ (dataOf (step.packet).block, 1) << restart;
        EXPECT_EQ (m.transfer.restartCount(), restart);
        EXPECT_TRUE (m.feed (readRequestPacket()).packet.empty()) << "a repeat before ACK 1 is not counted";
        EXPECT_EQ (m.transfer.restartCount(), restart);
    }

    EXPECT_EQ (m.feed (ackPacket (1)).progress, 33);
    // The read request after maxRestarts restarts sends nothing and ends the transfer as failed.
    const auto last = m.feed (readRequestPacket());
    EXPECT_TRUE (last.packet.empty());
    EXPECT_TRUE (m.transfer.abandoned());
    EXPECT_EQ (m.transfer.endReport(), upgradeFailed);
}

TEST (FirmwareTransfer, TheTenthRestartStillDeliversTheImage)
{
    Machine m (1536);
    m.timeout();
    for (int restart = 0; restart < FirmwareTransfer::maxRestarts; ++restart)
    {
        m.feed (ackPacket (1));
        m.feed (ackPacket (2));
        m.feed (readRequestPacket());
    }
    ASSERT_EQ (m.transfer.restartCount(), FirmwareTransfer::maxRestarts);

    Bytes received;
    // The final read request in the loop already sent block 1 again; this time-out sends it once
    // more, still as block 1.
    auto step = m.timeout();  // block 1 again
    for (int block = 1; block <= 3; ++block)
    {
        // Drops the four header bytes of each DATA packet to rebuild the image.
        received.insert (received.end(), step.packet.begin() + 4, step.packet.end());
        step = m.feed (ackPacket (block));
    }
    EXPECT_TRUE (m.transfer.complete());
    EXPECT_EQ (received, m.image);
    // A completed transfer gives no end report.
    EXPECT_EQ (m.transfer.endReport(), std::nullopt);
}

TEST (FirmwareTransfer, DeadlinesOnTheLastBlockEndItUnconfirmedOnlyIfTheLooperTookPart)
{
    enum class Heard { nothing, readRequestWhileWaiting, readRequestDuringTheTransfer };
    struct Case
    {
        const char* name;
        int size;
        Heard heard;
        int acknowledged;  // blocks acknowledged before the looper goes silent
        bool unconfirmed;
    };
    // The transfer ends unconfirmed only if the current block is the last one and the looper took
    // part, either by acknowledging a block or by sending a read request. With a single block, a
    // read request alone is enough.
    const Case cases[] = {
        { "every block but the last acknowledged", 1536, Heard::nothing, 2, true },
        { "a full last block", 1024, Heard::nothing, 1, true },
        { "silent before the last block", 1536, Heard::nothing, 1, false },
        { "silent from the start", 1536, Heard::readRequestWhileWaiting, 0, false },
        { "one block, read request while waiting for it", 100, Heard::readRequestWhileWaiting, 0, true },
        { "one block, read request during the transfer", 100, Heard::readRequestDuringTheTransfer, 0, true },
        { "one block, nobody heard", 100, Heard::nothing, 0, false },
    };

    for (const auto& c : cases)
    {
        Machine m (c.size);
        if (c.heard == Heard::readRequestWhileWaiting)
            m.answer (readRequestPacket());
        // The first block goes out either in answer to a read request or at the first deadline.
        auto step = c.heard == Heard::readRequestDuringTheTransfer ? m.feed (readRequestPacket()) : m.timeout();
        for (int block = 1; block <= c.acknowledged; ++block)
            step = m.feed (ackPacket (block));
        ASSERT_FALSE (m.transfer.finished()) << c.name;

        // The block last sent goes out again until the tenth deadline in a row ends the
        // transfer.
        const int current = m.transfer.block();
        // Starts from the retries already counted, which is 1 when the first time-out sent the
        // block, so the time-out after the loop is always the tenth in a row.
        for (int i = m.transfer.retries(); i < FirmwareTransfer::timeoutsToAbandon - 1; ++i)
            EXPECT_EQ (dataOf (m.timeout().packet).block, current) << c.name;
        EXPECT_TRUE (m.timeout().packet.empty()) << c.name;

        EXPECT_TRUE (m.transfer.finished()) << c.name;
        EXPECT_EQ (m.transfer.unconfirmed(), c.unconfirmed) << c.name;
        EXPECT_EQ (m.transfer.abandoned(), ! c.unconfirmed) << c.name;
        EXPECT_EQ (m.transfer.endReport(), c.unconfirmed ? upgradeUnconfirmed : upgradeFailed) << c.name;
    }
}

TEST (FirmwareTransfer, OnTheLastBlockAnErrorOrARestartStillEndsInFailure)
{
    // An ERROR is an answer, not silence.
    Machine error (1536);
    error.timeout();
    error.feed (ackPacket (1));
    error.feed (ackPacket (2));
    // ERROR while block 3, the last block, is out.
    error.feed ({ 0, 5, 0, 0, 0 });
    EXPECT_EQ (error.transfer.endReport(), upgradeFailed);

    // After a restart block 1 is current again, which is not the last.
    Machine restarted (1536);
    restarted.timeout();
    restarted.feed (ackPacket (1));
    restarted.feed (ackPacket (2));
    restarted.feed (readRequestPacket());
    // Ten time-outs in a row while block 1 is current, which is not the last block.
    for (int i = 0; i < FirmwareTransfer::timeoutsToAbandon; ++i)
        restarted.timeout();
    EXPECT_TRUE (restarted.transfer.abandoned());
    EXPECT_EQ (restarted.transfer.endReport(), upgradeFailed);
}
