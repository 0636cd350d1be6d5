/*
 * Checks how a looper's identity reply is recognised and recorded. A reply is taken only if the
 * whole text up to its first zero byte is "<id>" + text + "</id>" with no line breaks. A taken
 * reply puts the text between the tags in looperId and sends a "version" call to registered
 * listeners. Discovery runs on a background thread against LooperSocket peers on the loopback
 * address. It sends an identity query and then, whatever the answer, sends status queries from the
 * same socket. Each case first sets looperId to "earlier", so an unchanged value shows the reply
 * was rejected.
 */
#include "Discovery.h"
#include "IdentityReply.h"

#include "NetworkTestSupport.h"

#include <pthread.h>

namespace
{
    // Both queries are compared byte for byte with what discovery sends, including the trailing
    // zero byte that textBytes adds.
    const Bytes identityQuery = textBytes ("<query>id</query>");
    const Bytes statusQuery = textBytes ("<query>status compact</query>");

    // Receives on `looper` until a status query comes, skipping anything else.
    std::optional<Datagram> nextStatusQuery (LooperSocket& looper)
    {
        // Gives up after 100 datagrams that are not status queries. An empty result from receive
        // stops the search at once and is returned as it is.
        for (int i = 0; i < 100; ++i)
        {
            auto d = looper.receive();
            if (! d || d->bytes == statusQuery)
                return d;
        }
        return std::nullopt;
    }

    struct Case
    {
        const char* name;
        Bytes reply;
        bool matches;
        std::string id;
    };

    // The tags add 9 bytes, so innerLength 191 gives exactly 200 bytes. A trailing zero is added
    // only when zero is true.
    Bytes withTags (int innerLength, bool zero)
    {
        return textBytes ("<id>" + std::string ((size_t) innerLength, 'x') + "</id>", zero);
    }
}

using IdentityReply = LinkStateTest;

TEST_F (IdentityReply, ThePatternMustMatchTheWholeTextUpToTheFirstZeroByte)
{
    // The closing-tag case shows the text runs to the last "</id>", not the first. A line feed
    // anywhere, even after the tag, rejects the reply. A zero byte inside cuts the text before the
    // closing tag, so that reply fails too.
    const Case cases[] = {
        { "plain", textBytes ("<id>RK2 1.4</id>"), true, "RK2 1.4" },
        { "no zero byte", textBytes ("<id>RK2</id>", false), true, "RK2" },
        { "bytes after the zero byte", hexBytes ("3C 69 64 3E 31 2E 32 3C 2F 69 64 3E 00 41 42 43"), true, "1.2" },
        { "nothing between the tags", textBytes ("<id></id>"), true, "" },
        { "closing tag twice", textBytes ("<id>a</id>b</id>"), true, "a</id>b" },
        { "bytes above 7F", hexBytes ("3C 69 64 3E C3 A9 3C 2F 69 64 3E"), true, "\xC3\xA9" },
        { "line feed after", textBytes ("<id>RK2</id>\n"), false, "" },
        { "line feed inside", textBytes ("<id>R\nK2</id>"), false, "" },
        { "carriage return inside", textBytes ("<id>R\rK2</id>"), false, "" },
        { "text before the tag", textBytes (" <id>RK2</id>"), false, "" },
        { "zero byte inside", hexBytes ("3C 69 64 3E 41 00 3C 2F 69 64 3E"), false, "" },
        { "no closing tag", textBytes ("<id>RK2"), false, "" },
        { "upper case tag", textBytes ("<ID>RK2</ID>"), false, "" },
    };

    RecordingListener listener;
    ScopedListener registration (listener);

    for (const auto& c : cases)
    {
        looperId.set ("earlier");
        const int before = countCalls (listener, "version");

        EXPECT_EQ (takeIdentityReply (c.reply.data(), (int) c.reply.size()), c.matches) << c.name;
        EXPECT_EQ (looperId.get(), c.matches ? c.id : "earlier") << c.name;
        EXPECT_EQ (countCalls (listener, "version") - before, c.matches ? 1 : 0) << c.name;
        if (c.matches)
        {
            EXPECT_EQ (listener.calls().back(), "version " + c.id) << c.name;
        }
    }
}

TEST_F (IdentityReply, DiscoveryAcceptsAnyAnswerButLearnsOnlyFromAMatch)
{
    // Discovery reads at most 200 bytes, so 192 x's make 201 bytes. That reply loses its final '>'
    // and no longer matches.
    const Case cases[] = {
        { "identity with trailing bytes", hexBytes ("3C 69 64 3E 31 2E 32 3C 2F 69 64 3E 00 7A 7A"), true, "1.2" },
        { "empty identity", textBytes ("<id></id>"), true, "" },
        { "fills the 200-byte buffer", withTags (191, false), true, std::string (191, 'x') },
        { "cut at 200 bytes", withTags (192, false), false, "" },
        { "line feed after", textBytes ("<id>RK2</id>\n"), false, "" },
        { "text before the tag", textBytes ("hello<id>RK2</id>"), false, "" },
        { "no bytes at all", {}, false, "" },
        { "not an identity reply", textBytes ("busy"), false, "" },
    };

    for (const auto& c : cases)
    {
        resetLinkState();
        looperId.set ("earlier");
        RecordingListener listener;
        ScopedListener registration (listener);

        LooperSocket looper;
        ASSERT_TRUE (looper.valid());
        const auto config = loopbackConfig (looper.port());
        StopSignal stop;
        // Port 0 lets the system choose the local port.
        Background discovery (stop, [&] { discoverAt (socketAddress ("127.0.0.1", 0), config, stop); });

        const auto query = looper.receive();
        ASSERT_TRUE (query) << c.name;
        EXPECT_EQ (query->bytes, identityQuery) << c.name;
        ASSERT_TRUE (looper.sendTo (c.reply, query->from));

        // Whatever the answer, the session starts on the socket that asked.
        const auto status = nextStatusQuery (looper);
        ASSERT_TRUE (status) << c.name;
        // The status query comes from the same port that sent the identity query, even when the
        // answer did not match.
        EXPECT_EQ (status->fromPort(), query->fromPort()) << c.name;

        stop.request();
        // The stop request must end discovery within 10 seconds before its results are checked.
        ASSERT_TRUE (discovery.finishedWithin (10s)) << c.name;

        EXPECT_EQ (looperId.get(), c.matches ? c.id : "earlier") << c.name;
        const auto expected = c.matches ? std::vector<std::string> { "version " + c.id } : std::vector<std::string> {};
        EXPECT_EQ (callsStartingWith (listener, "version"), expected) << c.name;
    }
}

TEST_F (IdentityReply, TheSessionIsHeldWithTheFirstLooperToAnswerAndHearsOnlyIt)
{
    RecordingListener listener;
    ScopedListener registration (listener);
    LooperSocket first, second;
    ASSERT_TRUE (first.valid() && second.valid());
    const auto config = loopbackConfig (first.port());
    StopSignal stop;
    Background discovery (stop, [&] { discoverAt (socketAddress ("127.0.0.1", 0), config, stop); });

    // The second looper answers a moment after the first: its datagrams are in the socket
    // before it is connected to the first.
    const auto query = first.receive();
    ASSERT_TRUE (query);
    StatusDatagramFields fromSecond;
    fromSecond.state[0] = 3;
    first.sendTo (textBytes ("<id>First</id>"), query->from);
    second.sendTo (textBytes ("<id>Second</id>"), query->from);
    second.sendTo (encodeStatusDatagram (fromSecond), query->from);
    second.sendTo (hexBytes ("F0 00 02 33 1A 52 4B 32 F7"), query->from);

    // Waiting for three status queries keeps the first looper's status behind all of the second
    // looper's datagrams, which were sent earlier.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (nextStatusQuery (first));

    // The first looper's status comes after all of the second's datagrams.
    StatusDatagramFields fromFirst;
    fromFirst.state[0] = 4;
    first.sendTo (encodeStatusDatagram (fromFirst), query->from);
    ASSERT_TRUE (ScriptedLooper::waitUntil ([&] { return countCalls (listener, "status") > 0; }));

    stop.request();
    ASSERT_TRUE (discovery.finishedWithin (10s));
    // No query ever reached the second looper.
    EXPECT_TRUE (second.drain().empty());
    EXPECT_EQ (callsStartingWith (listener, "version"), std::vector<std::string> { "version First" });
    EXPECT_EQ (callsStartingWith (listener, "status"), std::vector<std::string> { "status" });
    // The status the listener heard is the first looper's (4), not the second's (3).
    EXPECT_EQ (listener.lastStatus().state[0], 4);
    EXPECT_EQ (looperId.get(), "First");
    // deviceInfo stays empty, so the second looper's last datagram was not taken either.
    EXPECT_EQ (deviceInfo.get(), "");
}

TEST (IdentityPattern, AgreesWithTheRegularExpressionOnEveryShortText)
{
    // Every text of up to five pieces: the tags, their parts, line breaks and other bytes.
    const std::vector<std::string> pieces = { "<id>", "</id>", "<", "/", "id", ">", "x", "\r", "\n", "\xC3\xA9" };
    const auto pattern = makeIdRegex();

    // Ten pieces at up to five per text give 1 + 10 + 100 + 1000 + 10000 + 100000 texts, the empty
    // text included.
    std::vector<std::string> texts { "" }, level { "" };
    for (int length = 1; length <= 5; ++length)
    {
        std::vector<std::string> next;
        for (const auto& t : level)
            for (const auto& p : pieces)
                next.push_back (t + p);
        texts.insert (texts.end(), next.begin(), next.end());
        level = std::move (next);
    }

    int matches = 0;
    for (const auto& text : texts)
    {
        std::smatch m;
        const bool expected = std::regex_match (text, m, pattern);
        const auto found = identificationIn (text);
        ASSERT_EQ (found.has_value(), expected) << text;
        if (expected)
        {
            // Group 1 of the regular expression must equal the text that identificationIn
            // extracts.
            ASSERT_EQ (*found, m[1].str()) << text;
            ++matches;
        }
    }
    // Guards against an enumeration that never reaches a matching text and so passes without
    // comparing any.
    EXPECT_GT (matches, 100);
}

TEST_F (IdentityReply, ALongReplyNeedsNoMoreStackThanAShortOne)
{
    // Some systems give secondary threads 512 KiB of stack or less; the thread that checks
    // a reply here has 256 KiB.
    const Case cases[] = {
        { "2000 bytes that match", withTags (1991, false), true, std::string (1991, 'x') },
        { "2000 bytes with a line feed at the end", textBytes ("<id>" + std::string (1990, 'x') + "</id>\n", false), false, "" },
        { "2000 bytes without a closing tag", textBytes ("<id>" + std::string (1996, 'x'), false), false, "" },
    };

    for (const auto& c : cases)
    {
        looperId.set ("earlier");
        // Each case's replies are 2000 bytes long: 9 tag bytes plus 1991 x's, 1990 x's plus a line
        // feed, or 4 tag bytes plus 1996 x's.
        struct Job { const Case* c; bool result = false; } job { &c };

        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        pthread_attr_setstacksize (&attributes, 256 * 1024);
        pthread_t thread;
        // The lambda captures nothing, so it converts to the plain function pointer that
        // pthread_create needs. The job is passed by pointer and stays alive because the thread is
        // joined before the next case.
        ASSERT_EQ (pthread_create (&thread, &attributes, [] (void* p) -> void*
        {
            auto& j = *static_cast<Job*> (p);
            j.result = takeIdentityReply (j.c->reply.data(), (int) j.c->reply.size());
            return nullptr;
        }, &job), 0);
        pthread_join (thread, nullptr);
        pthread_attr_destroy (&attributes);

        EXPECT_EQ (job.result, c.matches) << c.name;
        EXPECT_EQ (looperId.get(), c.matches ? c.id : "earlier") << c.name;
    }
}
