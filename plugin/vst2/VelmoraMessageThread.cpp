#include "plugin/vst2/VelmoraMessageThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora_vst2 {

namespace {

// How long the exit waits for the message thread to end the open instances' work (their
// saves included). Past it the process goes on with its exit and the thread is left as it
// is: the record of it is never destroyed, so nothing terminates the host.
constexpr auto kExitWorkLimit = std::chrono::seconds(20);

// The loop's state. Made once and never destroyed: a process that exits with the loop still
// running tears down its static objects while the thread may still be there, and a
// std::thread destroyed while joinable would terminate the host.
struct Loop {
    std::mutex lock;
    int holders = 0;
    // The open instances' exit duties, in the order they opened.
    std::vector<const MessageThread::AtProcessExit*> open;
    std::thread* thread = nullptr;
    // Set once the thread that asked the loop to stop has finished posting that request:
    // JUCE is shut down only after that, so the request's post never runs into a deleted
    // message queue.
    std::promise<void> stopPosted;
    // The process is exiting: the instances still open were ended and no loop starts again.
    bool processExited = false;
};

// The loop's record once made, until the library gives it back.
std::atomic<Loop*> madeLoop{nullptr};

Loop& loop()
{
    static Loop* const state = [] {
        auto* made = new Loop;
        madeLoop.store(made);
        return made;
    }();
    return *state;
}

// Gives the loop's record back when the library is unloaded (a host that closed every
// instance and dlcloses the library, again and again while it scans) or when the process
// exits with none open. Made before any loop, so it is destroyed after every other static
// object of the library and after each run of the exit duties. A loop that still holds
// instances, or whose thread is still there (an exit whose work did not end in time), keeps
// its record as said above.
struct LoopRecordKeeper {
    LoopRecordKeeper() = default;
    LoopRecordKeeper(const LoopRecordKeeper&) = delete;
    LoopRecordKeeper& operator=(const LoopRecordKeeper&) = delete;
    ~LoopRecordKeeper()
    {
        Loop* const l = madeLoop.load();
        if (l == nullptr)
            return;
        {
            std::lock_guard<std::mutex> hold(l->lock);
            if (l->holders != 0 || l->thread != nullptr)
                return;
        }
        madeLoop.store(nullptr);
        delete l;
    }
};

LoopRecordKeeper loopRecordKeeper;

void startLoop(Loop& l)
{
    std::mutex readyLock;
    std::condition_variable readySignal;
    bool ready = false;
    l.stopPosted = std::promise<void>();
    std::future<void> stopSeen = l.stopPosted.get_future();
    l.thread = new std::thread([&readyLock, &readySignal, &ready, stopSeen = std::move(stopSeen)]() mutable {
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

void stopLoop(Loop& l)
{
    // The loop is asked to stop from inside itself, so the flag it reads is written there.
    juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    l.stopPosted.set_value();
    if (l.thread != nullptr && l.thread->joinable())
        l.thread->join();
    delete l.thread;
    l.thread = nullptr;
}

} // namespace

void MessageThread::endAtProcessExit()
{
    // Runs once after each static object of the library at its unload or the process's exit,
    // some of them after the record was given back, and none needs a record made.
    if (madeLoop.load() == nullptr)
        return;
    Loop& l = loop();
    std::lock_guard<std::mutex> hold(l.lock);
    if (l.holders == 0 || l.thread == nullptr || l.processExited)
        return;
    l.processExited = true;
    std::vector<const MessageThread::AtProcessExit*> ending;
    for (const MessageThread::AtProcessExit* duties : l.open)
        if (!duties->stopCalls || duties->stopCalls())
            ending.push_back(duties);
    if (juce::MessageManager::existsAndIsCurrentThread()) {
        // The exit came from the loop's own thread (an X server gone: Xlib ends the process
        // from there): the work is ended here, and the thread cannot wait for itself.
        for (const MessageThread::AtProcessExit* duties : ending)
            if (duties->endWork)
                duties->endWork();
        return;
    }
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> ended = finished->get_future();
    juce::MessageManager::callAsync([ending, finished] {
        for (const MessageThread::AtProcessExit* duties : ending)
            if (duties->endWork)
                duties->endWork();
        finished->set_value();
    });
    if (ended.wait_for(kExitWorkLimit) != std::future_status::ready)
        return;
    stopLoop(l);
}

MessageThread::MessageThread(AtProcessExit duties) : atExit(std::move(duties))
{
    Loop& l = loop();
    std::lock_guard<std::mutex> hold(l.lock);
    if (l.holders++ == 0)
        startLoop(l);
    l.open.push_back(&atExit);
}

MessageThread::~MessageThread()
{
    Loop& l = loop();
    std::lock_guard<std::mutex> hold(l.lock);
    l.open.erase(std::remove(l.open.begin(), l.open.end(), &atExit), l.open.end());
    if (--l.holders == 0 && l.thread != nullptr)
        stopLoop(l);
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
