// The data editor base: its empty transfer operations and how it tells its listeners: each
// listener once, newest first, one asynchronous call for a burst of changes, nothing after
// the editor is gone.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "ui/toolkit/QMDataEditor.h"

using quillmere::QMDataEditor;
using quillmere::QMDataEditorListener;
using namespace velmora_ui_test;

namespace {

// Records which listener was called, in order, and for which editor.
struct CallLog {
    std::vector<std::string> names;
    std::vector<QMDataEditor*> editors;
};

class NamedListener : public QMDataEditorListener {
public:
    NamedListener(std::string name, CallLog& log) : name(std::move(name)), log(log) {}
    void dataEditorChanged(QMDataEditor* editor) override
    {
        log.names.push_back(name);
        log.editors.push_back(editor);
    }

private:
    std::string name;
    CallLog& log;
};

// The base as a subclass without data of its own would use it.
class PlainEditor : public QMDataEditor {};

TEST(DataEditor, TheBaseHoldsNoData)
{
    PlainEditor editor;
    const double values[2] = {0.25, 0.5};
    editor.setData(values, sizeof values);
    int length = 1234;
    EXPECT_EQ(editor.getData(&length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(DataEditor, ABurstOfChangesReachesEachListenerOnceNewestFirst)
{
    CallLog log;
    NamedListener first("first", log);
    NamedListener second("second", log);
    NamedListener third("third", log);
    PlainEditor editor;
    editor.addListener(&first);
    editor.addListener(&second);
    editor.addListener(&first); // already there: still called once
    editor.addListener(&third);
    editor.addListener(nullptr);
    EXPECT_EQ(editor.getListeners().size(), 3);

    for (int i = 0; i < 5; ++i)
        editor.notifyListeners();
    EXPECT_TRUE(log.names.empty()) << "the call is asynchronous";
    ASSERT_TRUE(waitUntil([&] { return log.names.size() >= 3; }));
    pump(50);
    EXPECT_EQ(log.names, (std::vector<std::string>{"third", "second", "first"}));
    for (auto* e : log.editors)
        EXPECT_EQ(e, &editor);

    // A change after the call went out is a new call; a removed listener hears nothing.
    log.names.clear();
    editor.removeListener(&second);
    editor.notifyListeners();
    ASSERT_TRUE(waitUntil([&] { return log.names.size() >= 2; }));
    pump(50);
    EXPECT_EQ(log.names, (std::vector<std::string>{"third", "first"}));
}

// A listener that takes itself off the list when called (as a sheet closing its row might).
class LeavingListener : public QMDataEditorListener {
public:
    explicit LeavingListener(CallLog& log) : log(log) {}
    void dataEditorChanged(QMDataEditor* editor) override
    {
        log.names.push_back("leaving");
        editor->removeListener(this);
    }

private:
    CallLog& log;
};

TEST(DataEditor, AListenerMayLeaveWhileBeingCalled)
{
    CallLog log;
    NamedListener stays("stays", log);
    LeavingListener leaves(log);
    PlainEditor editor;
    editor.addListener(&stays);
    editor.addListener(&leaves);
    editor.notifyListeners();
    ASSERT_TRUE(waitUntil([&] { return log.names.size() >= 2; }));
    pump(50);
    EXPECT_EQ(log.names, (std::vector<std::string>{"leaving", "stays"}));
    EXPECT_EQ(editor.getListeners().size(), 1);
}

TEST(DataEditor, AnEditorDestroyedBeforeTheCallTellsNobody)
{
    CallLog log;
    NamedListener listener("listener", log);
    {
        auto editor = std::make_unique<PlainEditor>();
        editor->addListener(&listener);
        editor->notifyListeners();
    }
    pump(100);
    EXPECT_TRUE(log.names.empty());
}

} // namespace
