#include "Discovery.h"
#include "NetworkLink.h"
#include "StopSignal.h"

#include <mutex>
#include <thread>

struct DiscoveryThread::Impl
{
    NetworkConfig config;
    std::mutex mutex;  // one start() or stop() at a time
    std::unique_ptr<StopSignal> stop;
    std::thread thread;
};

DiscoveryThread::DiscoveryThread (NetworkConfig config)
    : impl (std::make_unique<Impl>())
{
    impl->config = std::move (config);
}

DiscoveryThread::~DiscoveryThread()
{
    stop();
}

void DiscoveryThread::start()
{
    std::lock_guard<std::mutex> lock (impl->mutex);
    if (impl->thread.joinable())
        return;

    // A fresh signal, so that a thread stopped before can be started again.
    impl->stop = std::make_unique<StopSignal>();
    impl->thread = std::thread ([config = &impl->config, stop = impl->stop.get()]
    {
        discoveryThread (*config, *stop);
    });
}

void DiscoveryThread::stop()
{
    std::lock_guard<std::mutex> lock (impl->mutex);
    if (! impl->thread.joinable())
        return;

    impl->stop->request();
    impl->thread.join();
}
