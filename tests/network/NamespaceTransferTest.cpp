#include "NamespaceTestSupport.h"

#include "NetworkUpgrade.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace
{
    // A scratch directory, removed with everything in it.
    struct ScratchDirectory
    {
        ScratchDirectory()
        {
            char pattern[] = "/tmp/tarvex-tftp-XXXXXX";
            if (::mkdtemp (pattern) != nullptr)
                path = pattern;
        }

        ~ScratchDirectory()
        {
            if (! path.empty())
                runProgram ({ "rm", "-rf", path });
        }

        std::string path;
    };

    long fileSize (const std::string& path)
    {
        struct stat s {};
        return ::stat (path.c_str(), &s) == 0 ? (long) s.st_size : -1;
    }

    Bytes readFile (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        return Bytes (std::istreambuf_iterator<char> (in), {});
    }

    // Debian's TFTP client as the looper's reading side: it asks the transfer socket for
    // the image from the looper's upgrade port, as the looper does.
    pid_t startTftpClient (PeerNamespace& peer, const std::string& host, uint16_t port, const std::string& out)
    {
        return peer.run ([&]
        {
            return startProgram ({ "tftp", "-m", "binary", "-R", "4069:4069", host, std::to_string (port),
                                   "-c", "get", "firmware", out });
        });
    }

    // nftables rules that lose and duplicate the transfer's packets at random, in both
    // directions: DATA leaving here, ACKs arriving here and leaving the looper's side. A
    // duplicate is marked so that it is not duplicated again on its way out.
    const char* const hereRules = R"(
table netdev lossy {
    chain out {
        type filter hook egress device "tvxsys" priority 0;
        udp dport 4069 numgen random mod 100 < 4 counter drop
        udp dport 4069 meta mark != 0x55 numgen random mod 100 < 4 meta mark set 0x55 counter dup to "tvxsys"
    }
    chain in {
        type filter hook ingress device "tvxsys" priority 0;
        udp sport 4069 numgen random mod 100 < 4 counter drop
    }
}
)";

    const char* const peerRules = R"(
table netdev lossy {
    chain out {
        type filter hook egress device "tvxlooper" priority 0;
        udp sport 4069 meta mark != 0x55 numgen random mod 100 < 4 meta mark set 0x55 counter dup to "tvxlooper"
    }
}
)";

    bool loadRules (const std::string& directory, const std::string& name, const char* rules)
    {
        const auto path = directory + "/" + name;
        std::ofstream (path) << rules;
        return runProgram ({ "nft", "-f", path }) == 0;
    }

    // The packets counted by the rules of the table "lossy" whose action is `action`
    // ("drop" or "dup").
    long countedPackets (const std::string& action)
    {
        char pattern[] = "/tmp/tarvex-nft-XXXXXX";
        const int fd = ::mkstemp (pattern);
        if (fd < 0)
            return -1;
        ::close (fd);
        const std::string path = pattern;
        runProgram ({ "sh", "-c", "nft list table netdev lossy > " + path });
        std::ifstream in (path);
        std::string text ((std::istreambuf_iterator<char> (in)), {});
        ::unlink (path.c_str());

        // Lines read "... counter packets N bytes M drop" (or "... dup to ...").
        long total = 0;
        std::istringstream lines (text);
        for (std::string line; std::getline (lines, line);)
        {
            const auto at = line.find ("counter packets ");
            if (at == std::string::npos || line.find (" " + action) == std::string::npos)
                continue;
            total += std::atol (line.c_str() + at + 16);
        }
        return total;
    }

    struct Outcome
    {
        Bytes received;
        std::vector<std::string> progress;
    };

    // Announces `image` to a looper session socket at peerAddress:5667, lets tftp-hpa read
    // it, and returns what tftp-hpa wrote.
    Outcome transferThroughTftp (VethLink& link, const ScratchDirectory& scratch, const Bytes& image,
                                 std::chrono::milliseconds timeout)
    {
        Outcome outcome;
        RecordingListener listener;
        ScopedListener registration (listener);

        auto session = link.peer.run ([&] { return std::make_unique<LooperSocket> (link.peerAddress, 5667); });
        EXPECT_TRUE (session->valid());

        NetworkConfig config;
        config.transferTimeout = timeout;
        storeUpgradeImage (image);
        StopSignal stop;
        const auto responder = session->address();
        auto transfer = std::make_unique<Background> (stop, [&] { upgradeOverNetwork (responder, config, stop); });

        const auto announcement = session->receive();
        if (! announcement)
        {
            ADD_FAILURE() << "no announcement";
            return outcome;
        }
        EXPECT_EQ (announcement->text(), "<command>upgrade " + std::to_string (image.size()) + "</command>");

        const auto out = scratch.path + "/received.bin";
        const pid_t client = startTftpClient (link.peer, announcement->fromAddress(), announcement->fromPort(), out);
        EXPECT_GT (client, 0);

        EXPECT_TRUE (transfer->finishedWithin (120s));
        transfer.reset();

        // tftp-hpa ends by itself after a short last block; after a full one it waits for
        // more, so it is stopped once the file is complete.
        if (image.size() % 512 != 0)
            EXPECT_EQ (waitForProgram (client, 30000), 0);
        else
            EXPECT_TRUE (ScriptedLooper::waitUntil ([&] { return fileSize (out) == (long) image.size(); }, 10s));
        endProgram (client);

        outcome.received = readFile (out);
        outcome.progress = callsStartingWith (listener, "progress");
        EXPECT_EQ (upgradeLength, 0);
        return outcome;
    }
}

using NamespaceTransfer = LinkStateTest;

TEST_F (NamespaceTransfer, DebiansTftpClientReadsTheImageByteForByte)
{
    REQUIRE_PRIVATE_NETWORK();
    VethLink link (214);
    ASSERT_TRUE (link.veth.valid()) << link.veth.error();
    ScratchDirectory scratch;
    ASSERT_FALSE (scratch.path.empty());

    for (int size : { 1000, 1024, 1, 512 * 40 + 17 })
    {
        resetLinkState();
        const auto image = testImage (size);
        const auto outcome = transferThroughTftp (link, scratch, image, 500ms);
        EXPECT_TRUE (outcome.received == image) << size << " bytes: received " << outcome.received.size();
        ASSERT_FALSE (outcome.progress.empty()) << size;
        EXPECT_EQ (outcome.progress.back(), "progress 100") << size;
        ::unlink ((scratch.path + "/received.bin").c_str());
    }
}

TEST_F (NamespaceTransfer, AMegabyteImageCrossesALinkThatLosesAndDuplicatesPackets)
{
    REQUIRE_PRIVATE_NETWORK();
    VethLink link (215);
    ASSERT_TRUE (link.veth.valid()) << link.veth.error();
    ScratchDirectory scratch;
    ASSERT_FALSE (scratch.path.empty());
    ASSERT_TRUE (loadRules (scratch.path, "here.nft", hereRules));
    ASSERT_TRUE (link.peer.run ([&] { return loadRules (scratch.path, "peer.nft", peerRules); }));

    const auto image = testImage (1000000);
    // Short waits, so that the losses cost little time; ten of them in a row still abandon.
    const auto outcome = transferThroughTftp (link, scratch, image, 50ms);
    EXPECT_TRUE (outcome.received == image) << "received " << outcome.received.size() << " bytes";

    // tftp-hpa leaves after its last ACK, which the link may lose: then the transfer ends
    // unconfirmed, but never as a failure, since the image arrived whole.
    ASSERT_FALSE (outcome.progress.empty());
    EXPECT_TRUE (outcome.progress.back() == "progress 100"
                 || outcome.progress.back() == "progress " + std::to_string (upgradeUnconfirmed)) << outcome.progress.back();

    // The link really lost and duplicated packets in both directions.
    EXPECT_GT (countedPackets ("drop"), 10);
    EXPECT_GT (countedPackets ("dup"), 10);
    EXPECT_GT (link.peer.run ([] { return countedPackets ("dup"); }), 10);
}

TEST_F (NamespaceTransfer, TheScriptedLooperReadsTheSameImageOverTheLossyLink)
{
    REQUIRE_PRIVATE_NETWORK();
    VethLink link (216);
    ASSERT_TRUE (link.veth.valid()) << link.veth.error();
    ScratchDirectory scratch;
    ASSERT_TRUE (loadRules (scratch.path, "here.nft", hereRules));
    ASSERT_TRUE (link.peer.run ([&] { return loadRules (scratch.path, "peer.nft", peerRules); }));

    RecordingListener listener;
    ScopedListener registration (listener);
    auto looper = link.peer.run ([&] { return std::make_unique<ScriptedLooper> (LooperScript {}, link.peerAddress, 5667, 4069); });
    ASSERT_TRUE (looper->valid());

    NetworkConfig config;
    config.transferTimeout = 50ms;
    const auto image = testImage (1000000);
    storeUpgradeImage (image);
    StopSignal stop;
    const auto responder = socketAddress (link.peerAddress, 5667);
    {
        Background transfer (stop, [&] { upgradeOverNetwork (responder, config, stop); });
        ASSERT_TRUE (transfer.finishedWithin (120s));
    }

    EXPECT_TRUE (looper->upgradeBytes() == image);
    const auto progress = callsStartingWith (listener, "progress");
    ASSERT_EQ (progress.size(), 1954u);  // one report per block, none twice
    EXPECT_EQ (progress.back(), "progress 100");
    EXPECT_GT (countedPackets ("drop"), 10);
}
