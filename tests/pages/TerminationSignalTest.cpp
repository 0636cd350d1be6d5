#include "PageTestSupport.h"
#include "TerminationSignal.h"

#include <signal.h>

#include <atomic>
#include <thread>

namespace
{
    using TerminationSignalTest = PageTest;

    std::atomic<int> earlierHandlerCalls { 0 };
    extern "C" void earlierHandler (int) { ++earlierHandlerCalls; }

    // Installs earlierHandler for SIGTERM while it lives, so that no test can end the
    // process by the signal's default action.
    struct EarlierHandler
    {
        EarlierHandler()
        {
            struct sigaction action {};
            action.sa_handler = earlierHandler;
            sigemptyset (&action.sa_mask);
            ::sigaction (SIGTERM, &action, &saved);
            earlierHandlerCalls = 0;
        }

        ~EarlierHandler() { ::sigaction (SIGTERM, &saved, nullptr); }

        struct sigaction saved {};
    };

    TEST_F (TerminationSignalTest, SigtermBecomesACallOnTheMessageThread)
    {
        EarlierHandler earlier;
        std::atomic<int> calls { 0 };
        std::atomic<bool> onMessageThread { true };

        {
            TerminationSignal signal ([&]
            {
                onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
                ++calls;
            });
            ASSERT_TRUE (signal.isActive());

            // From this thread, and from another one, as kill would deliver it.
            ::raise (SIGTERM);
            EXPECT_TRUE (runUntil ([&] { return calls == 1; }));

            std::thread other ([] { ::kill (::getpid(), SIGTERM); });
            other.join();
            EXPECT_TRUE (runUntil ([&] { return calls == 2; }));

            // A second instance cannot take the signal from the first.
            TerminationSignal second ([] {});
            EXPECT_FALSE (second.isActive());
        }

        EXPECT_TRUE (onMessageThread);
        EXPECT_EQ (earlierHandlerCalls, 0);

        // Gone, it hands the signal back to the handler it found.
        ::raise (SIGTERM);
        EXPECT_EQ (earlierHandlerCalls, 1);
        settle();
        EXPECT_EQ (calls, 2);
    }
}
