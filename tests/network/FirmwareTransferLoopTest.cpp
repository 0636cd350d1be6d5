#include "FirmwareTransferLoop.h"

#include "NetworkTestSupport.h"
#include "TftpPackets.h"

#include <map>

namespace
{
    using Time = TransferPort::Clock::time_point;
    using Duration = TransferPort::Clock::duration;

    constexpr auto blockWait = 500ms;

    // A transfer socket with a clock that moves only when the transfer waits. The looper is a
    // function that sees each packet sent and schedules what comes back: datagrams, or
    // receive errors (an empty optional).
    class FakePort : public TransferPort
    {
    public:
        using Reply = std::optional<Bytes>;
        using Looper = std::function<void (FakePort&, const Bytes& sent)>;

        explicit FakePort (Looper l) : looper (std::move (l)) {}

        Time now() const override { return clock; }

        Wait receive (unsigned char* buffer, int capacity, int& size, Time deadline) override
        {
            ++receives;
            if (receives > 1000000)
                return Wait::stopped;  // a transfer that never ends fails the test instead of hanging it

            const auto next = schedule.begin();
            if (next == schedule.end() || next->first > deadline)
            {
                clock = std::max (clock, deadline);
                return Wait::nothing;
            }

            clock = std::max (clock, next->first);
            const auto reply = next->second;
            schedule.erase (next);
            if (! reply)
                return Wait::nothing;

            size = std::min (capacity, (int) reply->size());
            std::copy (reply->begin(), reply->begin() + size, buffer);
            return Wait::datagram;
        }

        void send (const Bytes& packet) override
        {
            sent.emplace_back (clock - start, packet);
            looper (*this, packet);
        }

        // What the looper sends back, `after` from now.
        void reply (Duration after, Reply r) { schedule.emplace (clock + after, std::move (r)); }

        Duration elapsed() const { return clock - start; }

        std::vector<int> blocksSent() const
        {
            std::vector<int> blocks;
            for (const auto& [when, packet] : sent)
                blocks.push_back (dataBlockOf (packet));
            return blocks;
        }

        std::vector<std::pair<Duration, Bytes>> sent;
        long receives = 0;

    private:
        const Time start = Time {} + 1h;
        Time clock = start;
        std::multimap<Time, Reply> schedule;
        Looper looper;
    };

    struct Drive
    {
        Drive (int size, FakePort::Looper looper)
            : image (testImage (size)),
              transfer (std::make_shared<const std::vector<unsigned char>> (image), size),
              port (std::move (looper))
        {
            finished = driveTransfer (transfer, port, blockWait, [this] (int p) { progress.push_back (p); });
        }

        Bytes image;
        FirmwareTransfer transfer;
        FakePort port;
        std::vector<int> progress;
        bool finished = false;
    };

    // An RFC 1350 reader that acknowledges each new block 1 ms after it came, and the block
    // before it again when that comes twice.
    struct Reader
    {
        void operator() (FakePort& port, const Bytes& packet)
        {
            const int block = dataBlockOf (packet);
            if (block == expected)
            {
                received.insert (received.end(), packet.begin() + 4, packet.end());
                port.reply (1ms, ackPacket (expected++));
            }
            else if (block == expected - 1)
            {
                port.reply (1ms, ackPacket (block));
            }
        }

        int expected = 1;
        Bytes received;
    };
}

TEST (FirmwareTransferLoop, ABlockLostWhileTheLooperRepeatsItsLastAckGoesAgainAtItsDeadline)
{
    // The looper loses the first copy of block 2 and says ACK 1 again every 300 ms until
    // block 2 comes: block 2 still goes again 500 ms after it was sent.
    Bytes received;
    int expected = 1;
    bool lost = false;
    Drive run (1536, [&] (FakePort& port, const Bytes& packet)
    {
        const int block = dataBlockOf (packet);
        if (block == 2 && ! lost)
        {
            lost = true;
            for (int i = 1; i <= 100; ++i)
                port.reply (i * 300ms, ackPacket (1));
            return;
        }
        if (block == expected)
        {
            received.insert (received.end(), packet.begin() + 4, packet.end());
            port.reply (1ms, ackPacket (expected++));
        }
    });

    ASSERT_TRUE (run.finished);
    EXPECT_TRUE (run.transfer.complete());
    EXPECT_EQ (received, run.image);
    EXPECT_EQ (run.port.blocksSent(), (std::vector<int> { 1, 2, 2, 3 }));
    // Block 1 at the first deadline, block 2 a millisecond later, and again 500 ms after that.
    EXPECT_EQ (run.port.sent[2].first - run.port.sent[1].first, Duration (blockWait));
    EXPECT_EQ (run.progress, (std::vector<int> { 33, 66, 100 }));
}

TEST (FirmwareTransferLoop, ATransferWithoutProgressEndsAfterTenDeadlinesWhateverTheLooperSends)
{
    struct Case
    {
        const char* name;
        FakePort::Looper looper;
        std::vector<int> blocks;  // DATA packets sent, by block number
    };

    const auto wrongAck = [] (FakePort& port, const Bytes& packet) { port.reply (1ms, ackPacket (dataBlockOf (packet) + 1)); };
    const auto staleAckEvery100ms = [] (FakePort& port, const Bytes& packet)
    {
        if (dataBlockOf (packet) == 1 && port.sent.size() == 1)
        {
            port.reply (1ms, ackPacket (1));  // block 1 arrives; block 2 never does
            for (int i = 1; i <= 200; ++i)
                port.reply (i * 100ms, ackPacket (1));
        }
    };
    const auto refusedPort = [] (FakePort& port, const Bytes&) { port.reply (1ms, std::nullopt); };
    const auto junkEveryMillisecond = [] (FakePort& port, const Bytes&)
    {
        if (port.sent.size() == 1)
            for (int i = 1; i <= 20000; ++i)
                port.reply (i * 1ms, Bytes { 0, 9, 'x' });
    };

    const Case cases[] = {
        { "an ACK of the next block to every block", wrongAck, std::vector<int> (9, 1) },
        { "a stale ACK every 100 ms", staleAckEvery100ms, { 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2 } },
        { "a refused port: a receive error after every block", refusedPort, std::vector<int> (9, 1) },
        { "a packet of no meaning every millisecond", junkEveryMillisecond, std::vector<int> (9, 1) },
    };

    for (const auto& c : cases)
    {
        Drive run (3000, c.looper);
        ASSERT_TRUE (run.finished) << c.name;
        EXPECT_TRUE (run.transfer.abandoned()) << c.name;
        EXPECT_EQ (run.transfer.endReport(), upgradeFailed) << c.name;
        EXPECT_EQ (run.port.blocksSent(), c.blocks) << c.name;

        // Ten deadlines, 500 ms each, from the last step forward; none is cut short.
        const auto lastProgress = c.blocks.size() > 9 ? run.port.sent[1].first : Duration {};
        EXPECT_EQ (run.port.elapsed() - lastProgress, 10 * Duration (blockWait)) << c.name;
        for (size_t i = c.blocks.size() - 8; i < run.port.sent.size(); ++i)
            EXPECT_EQ (run.port.sent[i].first - run.port.sent[i - 1].first, Duration (blockWait)) << c.name << " " << i;
    }
}

TEST (FirmwareTransferLoop, AnErrorPacketEndsTheTransferAtOnce)
{
    Drive run (3000, [] (FakePort& port, const Bytes& packet)
    {
        if (dataBlockOf (packet) == 2)
            port.reply (1ms, Bytes { 0, 5, 0, 3, 'd', 'i', 's', 'k', ' ', 'f', 'u', 'l', 'l', 0 });
        else
            port.reply (1ms, ackPacket (dataBlockOf (packet)));
    });

    ASSERT_TRUE (run.finished);
    EXPECT_TRUE (run.transfer.abandoned());
    EXPECT_EQ (run.port.blocksSent(), (std::vector<int> { 1, 2 }));
    EXPECT_EQ (run.port.elapsed(), Duration (blockWait) + 2ms);
    EXPECT_EQ (run.progress, std::vector<int> { 17 });
}

TEST (FirmwareTransferLoop, AGoodReaderGetsTheImageWithoutARepeat)
{
    Reader reader;
    Drive run (5000, [&] (FakePort& port, const Bytes& packet) { reader (port, packet); });

    ASSERT_TRUE (run.finished);
    EXPECT_TRUE (run.transfer.complete());
    EXPECT_EQ (reader.received, run.image);
    EXPECT_EQ (run.port.blocksSent(), (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }));
    EXPECT_EQ (run.progress.back(), 100);
}

TEST (FirmwareTransferLoop, ALooperThatStartsOverAfterEveryBlockOneIsStoppedAfterTheTenthRestart)
{
    // Each acknowledged block 1 is followed by a new read request, soon or after most of
    // the deadlines that would end the transfer have passed.
    struct Case { const char* name; Duration interval; };
    const Case cases[] = {
        { "at once", 1ms },
        { "just before the tenth deadline of block 2", 10 * Duration (blockWait) - 100ms },
    };

    for (const auto& c : cases)
    {
        Drive run (3000, [&] (FakePort& port, const Bytes& packet)
        {
            if (dataBlockOf (packet) == 1)
            {
                port.reply (1ms, ackPacket (1));
                port.reply (1ms + c.interval, readRequestPacket());
            }
        });

        ASSERT_TRUE (run.finished) << c.name;
        EXPECT_TRUE (run.transfer.abandoned()) << c.name;
        EXPECT_EQ (run.transfer.endReport(), upgradeFailed) << c.name;
        EXPECT_EQ (run.transfer.restartCount(), FirmwareTransfer::maxRestarts) << c.name;

        // Block 1 at the first deadline and after each restart, block 2 after each ACK 1
        // (and at its deadlines while the looper waits); no block 1 after the eleventh.
        const auto blocks = run.port.blocksSent();
        EXPECT_EQ (std::count (blocks.begin(), blocks.end(), 1), 1 + FirmwareTransfer::maxRestarts) << c.name;
        EXPECT_EQ (blocks.back(), 2) << c.name;
        EXPECT_EQ (run.progress, std::vector<int> (1 + FirmwareTransfer::maxRestarts, 17)) << c.name;
    }
}

TEST (FirmwareTransferLoop, ALastAckThatNeverComesEndsTheTransferUnconfirmed)
{
    // A reader that takes every block but leaves before its last ACK gets out.
    struct Case { const char* name; int size; std::vector<int> blocks; std::vector<int> progress; };
    const auto lastTenTimes = std::vector<int> { 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3 };
    const Case cases[] = {
        { "a short last block", 1300, lastTenTimes, { 39, 78 } },
        { "a full last block", 1536, lastTenTimes, { 33, 66 } },
        // Its first copy already went at a deadline; the looper's repeated read request
        // is all that was heard from it.
        { "a single block", 300, std::vector<int> (9, 1), {} },
    };

    for (const auto& c : cases)
    {
        Bytes received;
        Drive run (c.size, [&] (FakePort& port, const Bytes& packet)
        {
            const int block = dataBlockOf (packet);
            if (port.sent.size() == 1)
                port.reply (1ms, readRequestPacket());
            if (block == (int) received.size() / 512 + 1 && (int) received.size() < c.size)
            {
                received.insert (received.end(), packet.begin() + 4, packet.end());
                if (block != c.blocks.back())
                    port.reply (1ms, ackPacket (block));
            }
        });

        ASSERT_TRUE (run.finished) << c.name;
        EXPECT_EQ (received, run.image) << c.name;
        EXPECT_TRUE (run.transfer.unconfirmed()) << c.name;
        EXPECT_EQ (run.transfer.endReport(), upgradeUnconfirmed) << c.name;
        EXPECT_EQ (run.progress, c.progress) << c.name;
        ASSERT_EQ (run.port.blocksSent(), c.blocks) << c.name;

        // One deadline after each copy of the last block; the tenth in a row ended it.
        const auto copies = std::count (c.blocks.begin(), c.blocks.end(), c.blocks.back());
        const auto firstCopy = run.port.sent[c.blocks.size() - (size_t) copies].first;
        EXPECT_EQ (run.port.elapsed() - firstCopy, copies * Duration (blockWait)) << c.name;
    }
}

TEST (FirmwareTransferLoop, ALooperThatGoesSilentBeforeTheLastBlockStillFails)
{
    struct Case { const char* name; int size; int lastAcknowledged; };
    const Case cases[] = {
        { "after block 1 of 3", 1300, 1 },
        { "after block 2 of 4", 2000, 2 },
        { "before block 1 of 1, never heard", 300, 0 },
    };

    for (const auto& c : cases)
    {
        Drive run (c.size, [&] (FakePort& port, const Bytes& packet)
        {
            const int block = dataBlockOf (packet);
            if (block <= c.lastAcknowledged)
                port.reply (1ms, ackPacket (block));
        });

        ASSERT_TRUE (run.finished) << c.name;
        EXPECT_TRUE (run.transfer.abandoned()) << c.name;
        EXPECT_EQ (run.transfer.endReport(), upgradeFailed) << c.name;
        EXPECT_EQ (run.progress.size(), (size_t) c.lastAcknowledged) << c.name;
    }
}
