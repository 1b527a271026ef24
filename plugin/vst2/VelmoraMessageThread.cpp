#include "plugin/vst2/VelmoraMessageThread.h"

#include <condition_variable>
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

void startLoop()
{
    std::mutex readyLock;
    std::condition_variable readySignal;
    bool ready = false;
    loopThread = std::thread([&] {
        juce::initialiseJuce_GUI();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        {
            std::lock_guard<std::mutex> hold(readyLock);
            ready = true;
        }
        readySignal.notify_all();
        juce::MessageManager::getInstance()->runDispatchLoop();
        juce::shutdownJuce_GUI();
    });
    std::unique_lock<std::mutex> hold(readyLock);
    readySignal.wait(hold, [&] { return ready; });
}

void stopLoop()
{
    juce::MessageManager::getInstance()->stopDispatchLoop();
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
