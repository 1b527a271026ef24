#include "plugin/vst2/VelmoraMessageThread.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora_vst2 {

namespace {

std::mutex& holdersLock()
{
    static std::mutex lock;
    return lock;
}

int holders = 0;
std::thread loopThread;
// Set once the thread that asked the loop to stop has finished posting that request: JUCE is
// shut down only after that, so the request's post never runs into a deleted message queue.
std::promise<void> stopPosted;

void startLoop()
{
    std::mutex readyLock;
    std::condition_variable readySignal;
    bool ready = false;
    stopPosted = std::promise<void>();
    std::future<void> stopSeen = stopPosted.get_future();
    loopThread = std::thread([&readyLock, &readySignal, &ready, stopSeen = std::move(stopSeen)]() mutable {
        juce::initialiseJuce_GUI();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        {
            // Signalled under the lock: the waiter's signal lives on its stack.
            std::lock_guard<std::mutex> hold(readyLock);
            ready = true;
            readySignal.notify_all();
        }
        juce::MessageManager::getInstance()->runDispatchLoop();
        stopSeen.wait();
        juce::shutdownJuce_GUI();
    });
    std::unique_lock<std::mutex> hold(readyLock);
    readySignal.wait(hold, [&] { return ready; });
}

void stopLoop()
{
    // The loop is asked to stop from inside itself, so the flag it reads is written there.
    juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    stopPosted.set_value();
    if (loopThread.joinable())
        loopThread.join();
}

} // namespace

MessageThread::MessageThread()
{
    std::lock_guard<std::mutex> hold(holdersLock());
    if (holders++ == 0)
        startLoop();
}

MessageThread::~MessageThread()
{
    std::lock_guard<std::mutex> hold(holdersLock());
    if (--holders == 0)
        stopLoop();
}

void MessageThread::run(const std::function<void()>& body)
{
    if (juce::MessageManager::existsAndIsCurrentThread()) {
        body();
        return;
    }
    juce::MessageManager::getInstance()->callFunctionOnMessageThread(
        [](void* context) -> void* {
            (*static_cast<const std::function<void()>*>(context))();
            return nullptr;
        },
        const_cast<std::function<void()>*>(&body));
}

} // namespace velmora_vst2
