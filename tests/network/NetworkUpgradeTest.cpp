#include "NetworkUpgrade.h"

#include "FirmwareTransferLoop.h"
#include "NamespaceTestSupport.h"
#include "TftpPackets.h"
#include "TransferSocketPort.h"
#include "UdpSocket.h"

#include <sys/socket.h>

#include <map>

namespace
{
    struct Data
    {
        int block = -1;
        Bytes payload;
        sockaddr_in from {};
    };

    std::optional<Data> asData (const std::optional<Datagram>& d)
    {
        if (! d || d->bytes.size() < 4 || d->bytes[0] != 0 || d->bytes[1] != 3)
            return std::nullopt;
        return Data { (d->bytes[2] << 8) | d->bytes[3], Bytes (d->bytes.begin() + 4, d->bytes.end()), d->from };
    }

    // The next DATA packet of block `wanted`, skipping copies of earlier blocks.
    std::optional<Data> nextBlock (LooperSocket& socket, int wanted)
    {
        for (;;)
        {
            auto data = asData (socket.receive());
            if (! data || data->block == wanted)
                return data;
            EXPECT_LT (data->block, wanted) << "a block before its time";
        }
    }

    Bytes slice (const Bytes& image, int block)
    {
        const size_t from = (size_t) (block - 1) * 512;
        return Bytes (image.begin() + (long) from, image.begin() + (long) std::min (image.size(), from + 512));
    }

    // A block deadline that no test waits for: in a test that does not set its own, every
    // block goes out on an answer and none at a deadline, however fast either side runs.
    constexpr auto noDeadline = 60s;

    // A transfer from upgradeOverNetwork to sockets the test drives by hand: the looper's
    // session socket (the responder) and its socket at the upgrade port.
    class Transfer
    {
    public:
        explicit Transfer (int size, std::chrono::milliseconds timeout = noDeadline, const std::string& blocksAddress = "127.0.0.1")
            : image (testImage (size))
        {
            blocksPort = blocks.port();
            config = loopbackConfig (responder.port());
            config.upgradePort = blocksPort;
            config.transferTimeout = timeout;
            if (blocksAddress != "127.0.0.1")
                otherBlocks = std::make_unique<LooperSocket> (blocksAddress, blocksPort);
        }

        void start()
        {
            storeUpgradeImage (image);
            const auto to = responder.address();
            running = std::make_unique<Background> (stop, [this, to] { upgradeOverNetwork (to, config, stop); });
        }

        // The announcement; its source is the transfer socket.
        std::optional<Datagram> announcement()
        {
            auto d = responder.receive();
            if (d)
                transferSocket = d->from;
            return d;
        }

        // A read request from `picker`, then its repeat from `starter`. The first is what the
        // wait after the announcement brings; the repeat, read after it, sends block 1 at
        // once instead of at the first deadline.
        void requestBlocks (LooperSocket& picker, LooperSocket& starter)
        {
            picker.sendTo (readRequestPacket(), transferSocket);
            starter.sendTo (readRequestPacket(), transferSocket);
        }

        void requestBlocks() { requestBlocks (blocks, blocks); }

        bool finished (std::chrono::milliseconds bound = 20s) { return running->finishedWithin (bound); }

        Bytes image;
        LooperSocket responder, blocks;
        uint16_t blocksPort = 0;
        std::unique_ptr<LooperSocket> otherBlocks;
        sockaddr_in transferSocket {};
        NetworkConfig config;
        StopSignal stop;
        std::unique_ptr<Background> running;
    };

    // Reads the blocks at `socket` as an RFC 1350 reader that acknowledges each new block
    // once, until `size` bytes have come. Checks that no block comes before the one
    // expected, and returns what arrived.
    Bytes readAll (LooperSocket& socket, int size, const sockaddr_in& expectedSource)
    {
        Bytes received;
        int expected = 1;
        while ((int) received.size() < size)
        {
            const auto data = asData (socket.receive());
            if (! data)
            {
                ADD_FAILURE() << "no block " << expected;
                break;
            }
            EXPECT_EQ (data->from.sin_port, expectedSource.sin_port);
            EXPECT_LE (data->block, expected) << "a block before its time";
            if (data->block == expected)
            {
                received.insert (received.end(), data->payload.begin(), data->payload.end());
                socket.sendTo (ackPacket (expected), data->from);
                ++expected;
            }
        }
        return received;
    }

    // While it lives, this namespace has no route to `address`: a send to it fails at once,
    // while what is sent from it still arrives. Loopback's addresses are all local, so the
    // table of local addresses moves behind a rule that says so.
    class UnreachableAddress
    {
    public:
        explicit UnreachableAddress (const std::string& address)
            : rule { "ip", "rule", "add", "pref", "10", "to", address, "unreachable" }
        {
            ok = runProgram ({ "ip", "rule", "add", "pref", "100", "lookup", "local" }) == 0
                 && runProgram ({ "ip", "rule", "del", "pref", "0", "lookup", "local" }) == 0
                 && runProgram (rule) == 0;
        }

        ~UnreachableAddress()
        {
            rule[2] = "del";
            runProgram (rule);
            runProgram ({ "ip", "rule", "add", "pref", "0", "lookup", "local" });
            runProgram ({ "ip", "rule", "del", "pref", "100", "lookup", "local" });
        }

        UnreachableAddress (const UnreachableAddress&) = delete;
        UnreachableAddress& operator= (const UnreachableAddress&) = delete;

        bool ok = false;

    private:
        std::vector<std::string> rule;
    };

    // The real transfer socket on a clock that moves only when the transfer waits. The looper
    // answers each packet that the socket took before the transfer reads again, and says how
    // many datagrams it sent back: a wait with answers due takes the next of them from the
    // socket, and a wait with none due lets its deadline pass at once. So no outcome depends
    // on how fast either side runs.
    class SteppedSocketPort : public TransferPort
    {
    public:
        using Looper = std::function<int (const Bytes& sent)>;

        SteppedSocketPort (int fd, Looper l) : socket (fd, stop), looper (std::move (l)) {}

        Clock::time_point now() const override { return clock; }

        Wait receive (unsigned char* buffer, int capacity, int& size, sockaddr_in& from, Clock::time_point deadline) override
        {
            if (answers <= 0)
            {
                clock = std::max (clock, deadline);
                return Wait::nothing;
            }
            --answers;
            // A bound that only a lost answer reaches.
            return socket.receive (buffer, capacity, size, from, Clock::now() + 10s);
        }

        bool send (const Bytes& packet) override { return took (socket.send (packet), packet); }
        bool sendTo (const Bytes& packet, const sockaddr_in& to) override { return took (socket.sendTo (packet, to), packet); }
        bool connect (const sockaddr_in& to) override { return socket.connect (to); }

        int answers = 0;  // datagrams the looper sent that the transfer has not read yet
        int refused = 0;  // packets the socket did not take

    private:
        bool took (bool taken, const Bytes& packet)
        {
            if (taken)
                answers += looper (packet);
            else
                ++refused;
            return taken;
        }

        StopSignal stop;
        TransferSocketPort socket;
        Clock::time_point clock {};
        Looper looper;
    };
}

using NetworkUpgrade = LinkStateTest;

TEST_F (NetworkUpgrade, SendsTheImageInBlocksAndReportsProgress)
{
    struct Case { int size; std::vector<size_t> blockSizes; std::vector<std::string> progress; };
    const Case cases[] = {
        { 1024, { 512, 512 }, { "progress 50", "progress 100" } },
        { 1000, { 512, 488 }, { "progress 51", "progress 100" } },
        { 1, { 1 }, { "progress 100" } },
    };

    for (const auto& c : cases)
    {
        resetLinkState();
        RecordingListener listener;
        ScopedListener registration (listener);
        Transfer t (c.size);
        t.start();

        const auto announcement = t.announcement();
        ASSERT_TRUE (announcement);
        EXPECT_EQ (announcement->bytes, textBytes ("<command>upgrade " + std::to_string (c.size) + "</command>"));
        t.requestBlocks();

        std::vector<size_t> sizes;
        for (size_t i = 0; i < c.blockSizes.size(); ++i)
        {
            const auto data = nextBlock (t.blocks, (int) i + 1);
            ASSERT_TRUE (data) << c.size;
            EXPECT_EQ (data->payload, slice (t.image, (int) i + 1)) << c.size;
            sizes.push_back (data->payload.size());
            t.blocks.sendTo (ackPacket ((int) i + 1), data->from);
        }
        ASSERT_TRUE (t.finished()) << c.size;

        EXPECT_EQ (sizes, c.blockSizes) << c.size;
        for (const auto& late : t.blocks.drain())
            EXPECT_LE (asData (late)->block, (int) c.blockSizes.size()) << "no block after the last";
        EXPECT_EQ (callsStartingWith (listener, "progress"), c.progress) << c.size;
        EXPECT_EQ (upgradeLength, 0);
    }
}

TEST_F (NetworkUpgrade, WithoutAReadRequestTheBlocksGoToTheResponderAtTheUpgradePort)
{
    Transfer t (700, 500ms);  // block 1 goes at the first deadline
    t.start();
    ASSERT_TRUE (t.announcement());

    EXPECT_EQ (readAll (t.blocks, 700, t.transferSocket), t.image);
    EXPECT_TRUE (t.finished());
    EXPECT_TRUE (t.responder.drain().empty());
    EXPECT_EQ (upgradeLength, 0);
}

TEST_F (NetworkUpgrade, AReadRequestFromAnotherAddressGetsTheBlocksAtTheUpgradePort)
{
    Transfer t (1500, noDeadline, "127.0.0.2");
    ASSERT_TRUE (t.otherBlocks && t.otherBlocks->valid());
    LooperSocket requester ("127.0.0.2");
    t.start();
    ASSERT_TRUE (t.announcement());
    t.requestBlocks (requester, *t.otherBlocks);

    EXPECT_EQ (readAll (*t.otherBlocks, 1500, t.transferSocket), t.image);
    EXPECT_TRUE (t.finished());
    EXPECT_TRUE (t.blocks.drain().empty());     // the responder's address got nothing
    EXPECT_TRUE (requester.drain().empty());    // nor did the port the request came from
}

TEST_F (NetworkUpgrade, AReadRequestInTheMiddleStartsOver)
{
    RecordingListener listener;
    ScopedListener registration (listener);
    Transfer t (1024);
    t.start();
    ASSERT_TRUE (t.announcement());
    t.requestBlocks();

    auto first = asData (t.blocks.receive());
    ASSERT_TRUE (first);
    ASSERT_EQ (first->block, 1);
    t.blocks.sendTo (ackPacket (1), first->from);
    ASSERT_TRUE (nextBlock (t.blocks, 2));

    t.blocks.sendTo (readRequestPacket(), t.transferSocket);
    EXPECT_EQ (readAll (t.blocks, 1024, t.transferSocket), t.image);
    ASSERT_TRUE (t.finished());
    EXPECT_EQ (callsStartingWith (listener, "progress"), (std::vector<std::string> { "progress 50", "progress 50", "progress 100" }));
}

TEST_F (NetworkUpgrade, ABlockLostWhileTheLooperRepeatsItsLastAckIsSentAgain)
{
    // The looper misses the first copy of block 2 and says ACK 1 again every 300 ms, which
    // is less than the 500 ms a block waits before it goes again.
    Transfer t (1536, 500ms);
    t.start();
    ASSERT_TRUE (t.announcement());
    t.blocks.sendTo (readRequestPacket(), t.transferSocket);

    const auto first = nextBlock (t.blocks, 1);
    ASSERT_TRUE (first);
    t.blocks.sendTo (ackPacket (1), first->from);
    ASSERT_TRUE (nextBlock (t.blocks, 2));  // lost

    std::optional<Data> again;
    for (int repeats = 0; repeats < 40 && ! again; ++repeats)
    {
        t.blocks.sendTo (ackPacket (1), first->from);
        const auto data = asData (t.blocks.receive (300ms));
        if (data && data->block == 2)
            again = data;
    }
    ASSERT_TRUE (again) << "block 2 never went out again";
    EXPECT_EQ (again->payload, slice (t.image, 2));
    t.blocks.sendTo (ackPacket (2), first->from);

    const auto third = nextBlock (t.blocks, 3);
    ASSERT_TRUE (third);
    EXPECT_EQ (third->payload, slice (t.image, 3));
    t.blocks.sendTo (ackPacket (3), first->from);
    EXPECT_TRUE (t.finished());
    EXPECT_EQ (upgradeLength, 0);
}

TEST_F (NetworkUpgrade, AClosedPortUsesEveryWaitAndTheFailureIsReported)
{
    RecordingListener listener;
    ScopedListener registration (listener);

    // Nothing listens at the upgrade port: every block brings back a refusal at once.
    uint16_t closedPort = 0;
    {
        LooperSocket gone;
        closedPort = gone.port();
    }
    const auto timeout = 100ms;
    Transfer t (2000, timeout);
    t.config.upgradePort = closedPort;

    const auto began = std::chrono::steady_clock::now();
    t.start();
    ASSERT_TRUE (t.announcement());
    ASSERT_TRUE (t.finished());

    // The wait for a read request, then ten deadlines: refusals never cut one short.
    EXPECT_GE (std::chrono::steady_clock::now() - began, 11 * timeout);
    EXPECT_EQ (upgradeLength, 0);
    EXPECT_EQ (callsStartingWith (listener, "progress"), std::vector<std::string> { "progress -1" });
}

TEST_F (NetworkUpgrade, OnlyAnAckOfTheBlockLastSentMovesTheTransferOn)
{
    RecordingListener listener;
    ScopedListener registration (listener);
    Transfer t (1536);
    t.start();
    ASSERT_TRUE (t.announcement());
    t.blocks.sendTo (readRequestPacket(), t.transferSocket);
    t.blocks.sendTo (ackPacket (1), t.transferSocket);  // before any block went out
    t.blocks.sendTo (readRequestPacket(), t.transferSocket);

    std::map<int, Bytes> blocks;
    auto next = [&] (int wanted)
    {
        const auto d = nextBlock (t.blocks, wanted);
        if (d)
            blocks[d->block] = d->payload;
        return d.has_value();
    };

    ASSERT_TRUE (next (1));
    t.blocks.sendTo (ackPacket (1), t.transferSocket);
    t.blocks.sendTo (ackPacket (1), t.transferSocket);      // duplicated
    ASSERT_TRUE (next (2));
    t.blocks.sendTo (ackPacket (1), t.transferSocket);      // late
    t.blocks.sendTo (ackPacket (3), t.transferSocket);      // early
    t.blocks.sendTo (ackPacket (2), t.transferSocket);
    ASSERT_TRUE (next (3));
    EXPECT_FALSE (t.finished (0ms));                  // block 3 is not acknowledged yet
    t.blocks.sendTo (ackPacket (3), t.transferSocket);
    ASSERT_TRUE (t.finished());

    Bytes assembled;
    for (const auto& [number, payload] : blocks)
        assembled.insert (assembled.end(), payload.begin(), payload.end());
    EXPECT_EQ (assembled, t.image);
    EXPECT_EQ (callsStartingWith (listener, "progress"), (std::vector<std::string> { "progress 33", "progress 66", "progress 100" }));
}

TEST_F (NetworkUpgrade, AStopEndsTheTransferAtOnce)
{
    Transfer t (5000, 60s);
    t.start();
    ASSERT_TRUE (t.announcement());
    t.blocks.sendTo (readRequestPacket(), t.transferSocket);
    // The first block waits for a time-out of a minute.
    t.stop.request();
    EXPECT_TRUE (t.finished (10s));
    EXPECT_EQ (upgradeLength, 0);
}

TEST_F (NetworkUpgrade, ALastBlockNeverAcknowledgedByALooperThatNeverAskedIsReportedAsAFailure)
{
    // A one-block image and a looper that never answers: ten deadlines end it.
    RecordingListener listener;
    ScopedListener registration (listener);
    Transfer t (300, 50ms);
    t.start();
    ASSERT_TRUE (t.announcement());

    ASSERT_TRUE (t.finished());
    const auto data = asData (t.blocks.receive (0ms));
    ASSERT_TRUE (data);
    EXPECT_EQ (data->block, 1);
    EXPECT_EQ (data->payload, t.image);
    EXPECT_EQ (upgradeLength, 0);
    EXPECT_EQ (callsStartingWith (listener, "progress"), std::vector<std::string> { "progress -1" });
}

TEST_F (NetworkUpgrade, AnErrorAnsweringTheAnnouncementIsReportedAsAFailureWithoutABlock)
{
    // Without the ERROR, the wait for a read request alone would outlast the bound.
    RecordingListener listener;
    ScopedListener registration (listener);
    Transfer t (1500);
    t.start();
    ASSERT_TRUE (t.announcement());
    t.responder.sendTo ({ 0, 5, 0, 3, 'd', 'i', 's', 'k', ' ', 'f', 'u', 'l', 'l', 0 }, t.transferSocket);

    ASSERT_TRUE (t.finished());
    EXPECT_TRUE (t.blocks.drain().empty());
    EXPECT_TRUE (t.responder.drain().empty());
    EXPECT_EQ (upgradeLength, 0);
    EXPECT_EQ (callsStartingWith (listener, "progress"), std::vector<std::string> { "progress -1" });
}

TEST_F (NetworkUpgrade, ALastBlockThatNeverLeftTheMachineEndsAsAFailure)
{
    // The route to the looper goes after it got block 2 and before its ACK: the socket
    // refuses every copy of block 3, so none can have reached the looper.
    REQUIRE_PRIVATE_NETWORK();
    auto socket = UdpSocket::open();
    ASSERT_TRUE (socket.valid());
    LooperSocket responder, blocks ("127.0.0.3");
    std::unique_ptr<UnreachableAddress> gone;
    std::vector<int> got;

    SteppedSocketPort port (socket.fd(), [&] (const Bytes& sent)
    {
        if (dataBlockOf (sent) < 0)
        {
            // The announcement: the read request comes from the looper's upgrade port.
            const auto announcement = responder.receive();
            return announcement && blocks.sendTo (readRequestPacket(), announcement->from) ? 1 : 0;
        }
        const auto data = asData (blocks.receive());
        if (! data)
            return 0;
        got.push_back (data->block);
        if (data->block == 2)
            gone = std::make_unique<UnreachableAddress> ("127.0.0.3");
        return blocks.sendTo (ackPacket (data->block), data->from) ? 1 : 0;
    });

    FirmwareTransfer transfer (std::make_shared<const std::vector<unsigned char>> (testImage (1100)), 1100);
    std::vector<int> progress;
    const auto outcome = runUpgrade (transfer, port, responder.address(), blocks.port(), 500ms,
                                     [&] (int percent) { progress.push_back (percent); });

    ASSERT_TRUE (gone && gone->ok);
    EXPECT_EQ (outcome, UpgradeOutcome::ended);
    EXPECT_EQ (got, (std::vector<int> { 1, 2 }));
    EXPECT_TRUE (blocks.drain().empty()) << "block 3 reached the looper";
    EXPECT_EQ (progress, (std::vector<int> { 46, 93 }));
    EXPECT_TRUE (transfer.abandoned());
    EXPECT_EQ (transfer.endReport(), upgradeFailed);
    EXPECT_EQ (port.refused, 10);  // block 3 at the ACK and at nine deadlines
}

TEST_F (NetworkUpgrade, ADatagramFromAnotherSocketQueuedBeforeTheConnectIsNotHeard)
{
    // The looper's read request and a stranger's ERROR wait on the transfer socket before
    // the transfer reads either. The read request picks the looper's address; the connect
    // to it keeps the ERROR queued.
    auto socket = UdpSocket::open();
    ASSERT_TRUE (socket.valid());
    auto transferSocket = socketAddress ("127.0.0.1", 0);
    socklen_t length = sizeof transferSocket;
    ASSERT_EQ (::bind (socket.fd(), reinterpret_cast<const sockaddr*> (&transferSocket), length), 0);
    ASSERT_EQ (::getsockname (socket.fd(), reinterpret_cast<sockaddr*> (&transferSocket), &length), 0);

    LooperSocket responder, blocks, stranger;
    ASSERT_TRUE (blocks.sendTo (readRequestPacket(), transferSocket));
    ASSERT_TRUE (stranger.sendTo ({ 0, 5, 0, 0, 'n', 'o', 0 }, transferSocket));

    const auto image = testImage (1300);
    Bytes received;
    SteppedSocketPort port (socket.fd(), [&] (const Bytes& sent)
    {
        if (dataBlockOf (sent) < 0)
            return 0;  // the announcement: both answers to it wait already
        const auto data = asData (blocks.receive());
        if (! data)
            return 0;
        received.insert (received.end(), data->payload.begin(), data->payload.end());
        return blocks.sendTo (ackPacket (data->block), data->from) ? 1 : 0;
    });
    port.answers = 2;

    FirmwareTransfer transfer (std::make_shared<const std::vector<unsigned char>> (image), (int) image.size());
    std::vector<int> progress;
    const auto outcome = runUpgrade (transfer, port, responder.address(), blocks.port(), 500ms,
                                     [&] (int percent) { progress.push_back (percent); });

    EXPECT_EQ (outcome, UpgradeOutcome::ended);
    EXPECT_TRUE (transfer.complete());
    EXPECT_EQ (received, image);
    EXPECT_EQ (progress, (std::vector<int> { 39, 78, 100 }));
    EXPECT_EQ (port.answers, 0);  // the ERROR was read, and dropped
    EXPECT_TRUE (stranger.drain().empty());
}
