/*
 * Checks that SysexQueue hands each message over whole, and in each producer's own order, while
 * four producer threads push at once and a consumer polls with tryPop. It also checks that a
 * blocking pop() returns only after a later push, and that empty() and tryPop() return at once on
 * an empty queue.
 */
#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

TEST (SysexQueue, KeepsMessagesWholeAndInOrderAcrossProducers)
{
    SysexQueue queue;
    constexpr int producers = 4;
    constexpr int perProducer = 2000;

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back ([&queue, p]
        {
            for (int i = 0; i < perProducer; ++i)
            {
                // Length and content depend on producer and sequence, so a torn message shows.
                SysexMessage m ((size_t) (6 + i % 50), (unsigned char) p);
                // Bytes 1 and 2 carry the sequence number as two 7-bit halves, so they stay below
                // 0x80; for example, i = 300 gives 2 and 44.
                m[0] = 0xF0;
                m[1] = (unsigned char) (i >> 7);
                m[2] = (unsigned char) (i & 0x7F);
                m.back() = 0xF7;
                queue.push (m);
            }
        });

    // Consume concurrently with the producers, never waiting in pop().
    std::map<int, int> nextOf;
    int received = 0;
    // The deadline keeps a lost message from hanging the test: the loop ends and the count check
    // below fails instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    SysexMessage m;
    while (received < producers * perProducer && std::chrono::steady_clock::now() < deadline)
    {
        if (! queue.tryPop (m))
        {
            std::this_thread::yield();
            continue;
        }
        // Byte 3 always holds the producer's fill value, because the shortest message (6 bytes)
        // still has indices 3 and 4 between the two framing bytes.
        const int p = m[3];
        const int i = (m[1] << 7) | m[2];
        ASSERT_EQ (m.size(), (size_t) (6 + i % 50));
        ASSERT_EQ (m.front(), 0xF0);
        ASSERT_EQ (m.back(), 0xF7);
        // Every byte between the header and the final F7 must be the producer's fill, so a message
        // mixed with another's bytes fails here.
        for (size_t k = 3; k + 1 < m.size(); ++k)
            ASSERT_EQ (m[k], p);
        // The map's operator[] starts an unseen producer at 0, so each producer's first message
        // must be number 0.
        ASSERT_EQ (i, nextOf[p]) << "producer " << p << " out of order";
        nextOf[p] = i + 1;
        ++received;
    }

    for (auto& t : threads)
        t.join();
    EXPECT_EQ (received, producers * perProducer);
    // Every message was consumed, so nothing may be left over.
    EXPECT_TRUE (queue.empty());
}

TEST (SysexQueue, PopWaitsForTheNextPushAndEmptyNeverWaits)
{
    SysexQueue queue;
    EXPECT_TRUE (queue.empty());
    SysexMessage none;
    EXPECT_FALSE (queue.tryPop (none));

    std::atomic<bool> popped { false };
    SysexMessage got;
    std::thread consumer ([&]
    {
        got = queue.pop();
        popped = true;
    });

    // Gives the consumer time to reach pop() and block in it before anything is pushed.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_FALSE (popped);
    // A waiting consumer takes nothing out, so the queue still reads as empty.
    EXPECT_TRUE (queue.empty());
    queue.push (hexBytes ("F0 00 02 33 02 F7"));
    // The join returns only once pop() has returned with the pushed message.
    consumer.join();
    EXPECT_TRUE (popped);
    EXPECT_EQ (hexText (got), "F0 00 02 33 02 F7");
}
