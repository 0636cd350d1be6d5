#include "FirmwareTransferLoop.h"

#include "NetworkTestSupport.h"
#include "TftpPackets.h"

#include <arpa/inet.h>

#include <map>

namespace
{
    using Time = TransferPort::Clock::time_point;
    using Duration = TransferPort::Clock::duration;

    constexpr auto blockWait = 500ms;
    const auto responder = socketAddress ("10.0.0.5", 5667);
    constexpr uint16_t upgradePort = 4069;
    const auto looperBlocks = socketAddress ("10.0.0.5", upgradePort);

    std::string where (const sockaddr_in& a)
    {
        char text[INET_ADDRSTRLEN] {};
        inet_ntop (AF_INET, &a.sin_addr, text, sizeof text);
        return std::string (text) + ":" + std::to_string (ntohs (a.sin_port));
    }

    // A transfer socket with a clock that moves only when the transfer waits. The looper is a
    // function that sees each packet sent and schedules what comes back: datagrams, or
    // receive errors (an empty optional). A DATA packet the system does not take is an
    // attempt the looper never sees.
    class FakePort : public TransferPort
    {
    public:
        using Reply = std::optional<Bytes>;
        using Looper = std::function<void (FakePort&, const Bytes& sent)>;
        using Takes = std::function<bool (int block, int copy)>;  // copy: attempts at that block, from 1

        explicit FakePort (Looper l) : looper (std::move (l)) {}

        Time now() const override { return clock; }

        Wait receive (unsigned char* buffer, int capacity, int& size, sockaddr_in& from, Time deadline) override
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
            const auto arrival = next->second;
            schedule.erase (next);
            if (! arrival.reply)
                return Wait::nothing;

            size = std::min (capacity, (int) arrival.reply->size());
            std::copy (arrival.reply->begin(), arrival.reply->begin() + size, buffer);
            from = arrival.from;
            return Wait::datagram;
        }

        bool send (const Bytes& packet) override
        {
            sent.emplace_back (clock - start, packet);
            const int block = dataBlockOf (packet);
            if (takes && ! takes (block, ++attempts[block]))
                return false;
            looper (*this, packet);
            return true;
        }

        bool sendTo (const Bytes& packet, const sockaddr_in& to) override
        {
            sentTo.emplace_back (packet, where (to));
            peer = to;
            looper (*this, packet);
            return true;
        }

        bool connect (const sockaddr_in& to) override
        {
            connects.push_back (where (to));
            if (connectable)
                peer = to;
            return connectable;
        }

        // What the looper sends back, `after` from now, from `source`: by default from where
        // the port last sent or connected to.
        void reply (Duration after, Reply r, std::optional<sockaddr_in> source = std::nullopt)
        {
            schedule.emplace (clock + after, Arrival { std::move (r), source.value_or (peer) });
        }

        Duration elapsed() const { return clock - start; }

        std::vector<int> blocksSent() const
        {
            std::vector<int> blocks;
            for (const auto& [when, packet] : sent)
                blocks.push_back (dataBlockOf (packet));
            return blocks;
        }

        std::vector<std::pair<Duration, Bytes>> sent;            // to the target, taken or not
        std::vector<std::pair<Bytes, std::string>> sentTo;
        std::vector<std::string> connects;
        long receives = 0;

        Takes takes;  // unset: the system takes every packet
        bool connectable = true;

    private:
        struct Arrival
        {
            Reply reply;
            sockaddr_in from;
        };

        const Time start = Time {} + 1h;
        Time clock = start;
        std::multimap<Time, Arrival> schedule;
        std::map<int, int> attempts;
        sockaddr_in peer {};
        Looper looper;
    };

    // An image of `size` bytes, its transfer, and the looper on a fake port.
    struct Setup
    {
        Setup (int size, FakePort::Looper looper)
            : image (testImage (size)),
              transfer (std::make_shared<const std::vector<unsigned char>> (image), size),
              port (std::move (looper)) {}

        std::function<void (int)> recordProgress() { return [this] (int p) { progress.push_back (p); }; }

        Bytes image;
        FirmwareTransfer transfer;
        FakePort port;
        std::vector<int> progress;
    };

    // The blocks only, on a port connected to the looper's upgrade port.
    struct Drive : Setup
    {
        Drive (int size, FakePort::Looper looper, FakePort::Takes takes = nullptr)
            : Setup (size, std::move (looper))
        {
            port.takes = std::move (takes);
            port.connect (looperBlocks);
            finished = driveTransfer (transfer, port, looperBlocks, blockWait, recordProgress());
        }

        bool finished = false;
    };

    // The whole transfer, from the announcement to `responder`.
    struct Upgrade : Setup
    {
        Upgrade (int size, FakePort::Looper looper, bool connectable = true)
            : Setup (size, std::move (looper))
        {
            port.connectable = connectable;
            outcome = runUpgrade (transfer, port, responder, upgradePort, blockWait, recordProgress());
        }

        UpgradeOutcome outcome = UpgradeOutcome::stopped;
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

TEST (FirmwareTransferLoop, ALastBlockEndsUnconfirmedOnlyIfTheSystemTookACopyOfIt)
{
    // A reader that takes every block it gets but leaves before its last ACK gets out.
    struct Case { const char* name; FakePort::Takes takes; bool unconfirmed; };
    const Case cases[] = {
        { "the route is lost before the last block: no copy leaves",
          [] (int block, int) { return block != 3; }, false },
        { "the looper takes the first copy and closes its port: later ones are refused",
          [] (int block, int copy) { return block != 3 || copy == 1; }, true },
        { "only the fifth copy leaves", [] (int block, int copy) { return block != 3 || copy == 5; }, true },
    };

    for (const auto& c : cases)
    {
        Bytes received;
        Drive run (1300, [&] (FakePort& port, const Bytes& packet)
        {
            const int block = dataBlockOf (packet);
            if (block != (int) received.size() / 512 + 1)
                return;
            received.insert (received.end(), packet.begin() + 4, packet.end());
            if (block < 3)
                port.reply (1ms, ackPacket (block));
        }, c.takes);

        ASSERT_TRUE (run.finished) << c.name;
        EXPECT_EQ (run.port.blocksSent(), (std::vector<int> { 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3 })) << c.name;
        EXPECT_EQ (received.size(), c.unconfirmed ? 1300u : 1024u) << c.name;
        EXPECT_EQ (run.transfer.unconfirmed(), c.unconfirmed) << c.name;
        EXPECT_EQ (run.transfer.endReport(), c.unconfirmed ? upgradeUnconfirmed : upgradeFailed) << c.name;
    }
}

TEST (FirmwareTransferLoop, AskingForTheLastBlockAgainAfterItWentAgainEndsTheTransferAsAFailure)
{
    // The looper's read request answers the announcement, it takes every block before the
    // last, and it asks for the last again after some of its copies: by an ACK of the block
    // before (blocks of 512, 512 and 76 bytes), or, for an image of one block, by repeating
    // its read request. No ACK of the last block ever comes.
    struct Case { const char* name; int size; std::vector<int> askedAfter; bool unconfirmed; };
    const std::vector<int> everyCopy { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    const Case cases[] = {
        { "ACK 2 after every copy", 1100, everyCopy, false },
        { "ACK 2 only after the second copy: it lacks the block until the end", 1100, { 2 }, false },
        { "ACK 2 only after the first, before the block went again: a duplicate", 1100, { 1 }, true },
        { "a read request after every copy", 300, everyCopy, false },
        { "a read request only after the second copy", 300, { 2 }, false },
        { "a read request only after the first, before the block went again: a duplicate", 300, { 1 }, true },
    };

    for (const auto& c : cases)
    {
        const int last = (c.size + 511) / 512;
        const auto askAgain = last == 1 ? readRequestPacket() : ackPacket (last - 1);
        int copies = 0;
        Upgrade run (c.size, [&] (FakePort& port, const Bytes& packet)
        {
            const int block = dataBlockOf (packet);
            if (block < 0)
                port.reply (2ms, readRequestPacket());
            else if (block < last)
                port.reply (1ms, ackPacket (block));
            else if (std::count (c.askedAfter.begin(), c.askedAfter.end(), ++copies) > 0)
                port.reply (1ms, askAgain);
        });

        EXPECT_EQ (run.outcome, UpgradeOutcome::ended) << c.name;
        EXPECT_EQ (run.progress, (last == 1 ? std::vector<int> {} : std::vector<int> { 46, 93 })) << c.name;
        // A copy at every deadline; the one block's first copy also went at one.
        const auto blocks = last == 1 ? std::vector<int> (9, 1) : std::vector<int> { 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3 };
        ASSERT_EQ (run.port.blocksSent(), blocks) << c.name;
        EXPECT_EQ (run.transfer.unconfirmed(), c.unconfirmed) << c.name;
        EXPECT_EQ (run.transfer.endReport(), c.unconfirmed ? upgradeUnconfirmed : upgradeFailed) << c.name;

        // Asking again is no progress: ten deadlines from the last progress, the ACK that sent
        // the last block or, for one block, the connect after the read request.
        const auto lastProgress = last == 1 ? Duration (2ms) : run.port.sent[(size_t) last - 1].first;
        EXPECT_EQ (run.port.elapsed() - lastProgress, 10 * Duration (blockWait)) << c.name;
    }
}

TEST (FirmwareTransferLoop, AnErrorAnsweringTheAnnouncementEndsTheTransferAtOnce)
{
    struct Case { const char* name; Bytes error; };
    const Case cases[] = {
        { "with a message", { 0, 5, 0, 3, 'd', 'i', 's', 'k', ' ', 'f', 'u', 'l', 'l', 0 } },
        { "opcode only", { 0, 5 } },
    };

    for (const auto& c : cases)
    {
        Upgrade run (3000, [&] (FakePort& port, const Bytes& packet)
        {
            if (dataBlockOf (packet) < 0)
                port.reply (3ms, c.error);
        });

        EXPECT_EQ (run.outcome, UpgradeOutcome::ended) << c.name;
        EXPECT_TRUE (run.transfer.abandoned()) << c.name;
        EXPECT_EQ (run.transfer.endReport(), upgradeFailed) << c.name;
        ASSERT_EQ (run.port.sentTo.size(), 1u) << c.name;
        EXPECT_EQ (run.port.sentTo[0].first, run.transfer.announcement()) << c.name;
        EXPECT_TRUE (run.port.sent.empty()) << c.name;
        EXPECT_TRUE (run.port.connects.empty()) << c.name;
        EXPECT_EQ (run.port.elapsed(), Duration (3ms)) << c.name;
        EXPECT_TRUE (run.progress.empty()) << c.name;
    }
}

TEST (FirmwareTransferLoop, TheBlocksGoToTheReadRequestsSourceElseTheResponderAtTheUpgradePort)
{
    const auto looper = socketAddress ("10.0.0.9", 2000);

    struct Case
    {
        const char* name;
        bool readRequest;  // answers the announcement
        bool connectable;
        UpgradeOutcome outcome;
        const char* target;
    };
    const Case cases[] = {
        { "a read request", true, true, UpgradeOutcome::ended, "10.0.0.9:4069" },
        { "no answer", false, true, UpgradeOutcome::ended, "10.0.0.5:4069" },
        { "the connect is refused", true, false, UpgradeOutcome::failed, "10.0.0.9:4069" },
    };

    for (const auto& c : cases)
    {
        Reader reader;
        Upgrade run (1300, [&] (FakePort& port, const Bytes& packet)
        {
            if (dataBlockOf (packet) >= 0)
                reader (port, packet);
            else if (c.readRequest)
                port.reply (2ms, readRequestPacket(), looper);
        }, c.connectable);

        EXPECT_EQ (run.outcome, c.outcome) << c.name;
        EXPECT_EQ (run.port.sentTo, (std::vector<std::pair<Bytes, std::string>> { { run.transfer.announcement(), "10.0.0.5:5667" } })) << c.name;
        EXPECT_EQ (run.port.connects, std::vector<std::string> { c.target }) << c.name;

        const bool connected = c.outcome == UpgradeOutcome::ended;
        EXPECT_EQ (run.transfer.complete(), connected) << c.name;
        EXPECT_EQ (reader.received, connected ? run.image : Bytes {}) << c.name;
        EXPECT_EQ (run.port.sent.empty(), ! connected) << c.name;
    }
}

TEST (FirmwareTransferLoop, AOneBlockImageNeverAcknowledgedEndsUnconfirmedIfTheLooperAskedForIt)
{
    // The looper takes the block but its ACK never comes: its read request is all that
    // can show it took part, whether it answers the announcement or comes later. It comes
    // from the looper's upgrade port, the one port a connected transfer hears.
    struct Case { const char* name; std::optional<Duration> readRequest; bool unconfirmed; };
    const Case cases[] = {
        { "a read request answering the announcement", Duration (2ms), true },
        { "a read request between the block's deadlines", 4 * Duration (blockWait) + 100ms, true },
        { "no read request", std::nullopt, false },
    };

    for (const auto& c : cases)
    {
        Bytes received;
        Upgrade run (300, [&] (FakePort& port, const Bytes& packet)
        {
            if (dataBlockOf (packet) < 0 && c.readRequest)
                port.reply (*c.readRequest, readRequestPacket(), looperBlocks);
            else if (dataBlockOf (packet) == 1 && received.empty())
                received.assign (packet.begin() + 4, packet.end());
        });

        EXPECT_EQ (run.outcome, UpgradeOutcome::ended) << c.name;
        EXPECT_EQ (received, run.image) << c.name;
        EXPECT_EQ (run.port.blocksSent(), std::vector<int> (9, 1)) << c.name;
        EXPECT_EQ (run.transfer.unconfirmed(), c.unconfirmed) << c.name;
        EXPECT_EQ (run.transfer.endReport(), c.unconfirmed ? upgradeUnconfirmed : upgradeFailed) << c.name;
    }
}

TEST (FirmwareTransferLoop, AnAskForABlockAgainIsForgottenOnceTheLooperTakesItOrStartsOver)
{
    // Blocks of 512, 512 and 276 bytes. The looper loses the first copy of block 2 and
    // answers the second with ACK 1, which asks for block 2 again; then it takes block 2, or
    // starts over and takes blocks 1 and 2. It takes block 3 but its ACK never comes.
    struct Case { const char* name; bool startsOver; std::vector<int> blocks; std::vector<int> progress; };
    const Case cases[] = {
        { "it takes the third copy", false, { 1, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3 }, { 39, 78 } },
        { "it starts over", true, { 1, 2, 2, 2, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3 }, { 39, 39, 78 } },
    };

    for (const auto& c : cases)
    {
        int copiesOf2 = 0;
        bool restarted = false;
        Drive run (1300, [&] (FakePort& port, const Bytes& packet)
        {
            const int block = dataBlockOf (packet);
            if (block == 1)
                port.reply (1ms, ackPacket (1));
            else if (block == 2 && ++copiesOf2 == 2)
                port.reply (1ms, ackPacket (1));
            else if (block == 2 && copiesOf2 == 3 && c.startsOver && ! restarted)
            {
                restarted = true;
                port.reply (1ms, readRequestPacket());
            }
            else if (block == 2 && copiesOf2 >= 3)
                port.reply (1ms, ackPacket (2));
        });

        ASSERT_TRUE (run.finished) << c.name;
        EXPECT_EQ (run.port.blocksSent(), c.blocks) << c.name;
        EXPECT_EQ (run.progress, c.progress) << c.name;
        EXPECT_TRUE (run.transfer.unconfirmed()) << c.name;
        EXPECT_EQ (run.transfer.endReport(), upgradeUnconfirmed) << c.name;
    }
}

TEST (FirmwareTransferLoop, OnceConnectedOnlyTheTargetIsHeard)
{
    // The looper's read request, from the looper's own port, picks 10.0.0.9:4069. A datagram
    // from anyone else that came before the connect is still read after it.
    const auto looper = socketAddress ("10.0.0.9", 2000);
    struct Case { const char* name; sockaddr_in source; Bytes datagram; };
    const Case cases[] = {
        { "an ERROR from another address", socketAddress ("10.0.0.66", 4069), { 0, 5, 0, 0, 'n', 'o', 0 } },
        { "an ERROR from the port the read request came from", looper, { 0, 5, 0, 0, 'n', 'o', 0 } },
        { "a read request from another address", socketAddress ("10.0.0.66", 4069), readRequestPacket() },
    };

    for (const auto& c : cases)
    {
        Reader reader;
        Upgrade run (1300, [&] (FakePort& port, const Bytes& packet)
        {
            if (dataBlockOf (packet) >= 0)
                return reader (port, packet);
            port.reply (2ms, readRequestPacket(), looper);
            port.reply (3ms, c.datagram, c.source);
            port.reply (5ms, ackPacket (1), c.source);
        });

        EXPECT_EQ (run.outcome, UpgradeOutcome::ended) << c.name;
        EXPECT_EQ (run.port.connects, std::vector<std::string> { "10.0.0.9:4069" }) << c.name;
        EXPECT_TRUE (run.transfer.complete()) << c.name;
        EXPECT_EQ (reader.received, run.image) << c.name;
        ASSERT_EQ (run.port.blocksSent(), (std::vector<int> { 1, 2, 3 })) << c.name;
        // Block 1 went at the first deadline: nothing the stranger sent counted.
        EXPECT_EQ (run.port.sent[0].first, 2ms + Duration (blockWait)) << c.name;
        EXPECT_EQ (run.progress, (std::vector<int> { 39, 78, 100 })) << c.name;
    }
}
