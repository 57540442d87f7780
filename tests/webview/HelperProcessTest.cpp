#include "FakeHelper.h"

#include "webview/EventRecords.h"
#include "webview/HelperProcess.h"
#include "webview/compat/WebBrowserComponent.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/syscall.h>
#include <sys/wait.h>

using namespace vr::webcompat;
using namespace vr::webhelper;

namespace
{
// Scripted stand-ins for the helper program, written by the test. The channel is descriptor 3,
// the event socket descriptor 4.
struct ScriptedHelpers
{
    ScriptedHelpers()
    {
        folder.createDirectory();
    }

    ~ScriptedHelpers()
    {
        HelperLauncher::setHelperProgramForTesting ({});
        folder.deleteRecursively();
    }

    juce::File script (const char* name, const char* body)
    {
        auto file = folder.getChildFile (name);
        file.replaceWithText (juce::String ("#!/bin/sh\n") + body + "\n", false, false, "\n");
        file.setExecutePermission (true);
        return file;
    }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("gainsteer-helpers-" + juce::String (::getpid()), ""); // parallel test processes
    ScreenStandIn screen; // a visible view counts as on screen
};

// True when this process has no child left, running or zombie.
bool noChildProcesses()
{
    return ::waitpid (-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// True once the process sits in its sleep. Its name says "sleep" from the exec on, but the loader
// and the locale set-up open and close files of their own after that.
bool isInItsSleep (const juce::File& proc)
{
    const auto call = proc.getChildFile ("syscall").loadFileAsString().upToFirstOccurrenceOf (" ", false, false);
    return call == juce::String (SYS_clock_nanosleep)
#ifdef SYS_nanosleep
        || call == juce::String (SYS_nanosleep)
#endif
        ;
}
} // namespace

// The availability test only looks for the program; what the helper says when it starts decides
// the rest. A helper that ends before "ready" means the web layer is missing; one that ends after
// it has merely died.
TEST (HelperProcess, AHelperThatEndsBeforeItHasAWindowMeansTheWebLayerIsMissing)
{
    ScriptedHelpers helpers;
    struct Case { const char* name; juce::File program; bool supported; bool missing; };
    const Case cases[] = {
        { "missing program", helpers.folder.getChildFile ("absent"), false, true },
        { "libraries missing (loader exits 127)", helpers.script ("exit127", "exit 127"), true, true },
        { "no display (ends after reading init)", helpers.script ("nodisplay", "read -r line <&3\nexit 1"), true, true },
        { "ready, then ends", helpers.script ("ready", "read -r line <&3\n"
                                                       "echo '{\"type\":\"ready\",\"windowId\":0}' >&3\n"
                                                       "exit 0"),
          true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HelperLauncher::setHelperProgramForTesting (c.program);
        EXPECT_EQ (WebBrowserComponent::areOptionsSupported ({}), c.supported);
        EXPECT_TRUE (noChildProcesses());

        bool missing = false;
        WebBrowserComponent view;
        view.onWebLayerMissing = [&] { missing = true; };
        view.setVisible (true);

        if (c.supported)
            ASSERT_TRUE (runUntil ([&] { return view.isHelperConnected() == false; }));

        if (c.missing)
        {
            EXPECT_TRUE (runUntil ([&] { return missing; }));
        }
        else
        {
            // A report would be on its way once the end has been read.
            ASSERT_TRUE (runPostedMessages());
            EXPECT_FALSE (missing);
        }

        EXPECT_TRUE (noChildProcesses());
    }
}

TEST (HelperProcess, TheHelperGetsOnlyItsChannel)
{
    ScriptedHelpers helpers;
    HelperLauncher::setHelperProgramForTesting (helpers.script ("stuck", "exec sleep 600"));

    auto link = HelperLauncher::launch();
    auto* process = dynamic_cast<HelperProcess*> (link.get());
    ASSERT_NE (process, nullptr);

    const auto proc = juce::File ("/proc/" + juce::String (process->getProcessId()));
    ASSERT_TRUE (runUntil ([&] { return proc.getChildFile ("comm").loadFileAsString().trim() == "sleep" && isInItsSleep (proc); }));

    juce::StringArray above2;

    for (const auto& entry : proc.getChildFile ("fd").findChildFiles (juce::File::findFilesAndDirectories, false))
        if (entry.getFileName().getIntValue() > 2)
            above2.add (entry.getFileName());

    EXPECT_EQ (above2.joinIntoString (" "), "3 4");
    link.reset();
    EXPECT_TRUE (noChildProcesses());
}

TEST (HelperProcess, AHelperThatDiesIsReapedAndLeavesTheHostRunning)
{
    ScriptedHelpers helpers;
    HelperLauncher::setHelperProgramForTesting (helpers.script ("dies", "read -r line <&3\nexit 3"));

    auto view = std::make_unique<WebBrowserComponent> (WebBrowserComponent::Options {}.withNativeIntegrationEnabled());
    view->setVisible (true);
    ASSERT_TRUE (view->isHelperConnected());
    ASSERT_TRUE (runUntil ([&] { return ! view->isHelperConnected(); }));

    // Writing to a dead helper neither blocks nor raises SIGPIPE.
    for (int i = 0; i < 100; ++i)
        view->emitEventIfBrowserIsVisible ("toPage", juce::String::repeatedString ("x", 1000));

    EXPECT_TRUE (noChildProcesses());
    view.reset();
    EXPECT_TRUE (noChildProcesses());
}

TEST (HelperProcess, EventsGoInOrderOnTheirOwnSocketAlsoWhenTheyDoNotFitAtOnce)
{
    ScriptedHelpers helpers;
    const auto received = helpers.folder.getChildFile ("events");
    HelperLauncher::setHelperProgramForTesting (
        helpers.script ("reader", ("read -r init <&3\nread -r go <&3\ncat <&4 > '" + received.getFullPathName() + "'").toRawUTF8()));

    auto view = std::make_unique<WebBrowserComponent> (WebBrowserComponent::Options {}.withNativeIntegrationEnabled());
    view->setVisible (true);
    ASSERT_TRUE (view->isHelperConnected());

    // Some 8 MB, far more than the socket takes, all sent before the helper starts to read.
    const auto padding = juce::String::repeatedString ("z", 64 * 1024);
    std::string expected;

    for (int n = 0; n < 128; ++n)
    {
        juce::DynamicObject::Ptr payload (new juce::DynamicObject());
        payload->setProperty ("n", n);
        payload->setProperty ("text", juce::String::fromUTF8 ("\"\xc3\xa9\n") + padding);
        view->emitEventIfBrowserIsVisible ("tick", juce::var (payload.get()));

        expected += "tick";
        expected.push_back ('\0');
        expected += "{\"n\":" + std::to_string (n) + ",\"text\":\"\\\"\xc3\xa9\\n" + padding.toStdString() + "\"}";
        expected.push_back ('\0');
        expected += std::to_string (n + 1);
        expected.push_back ('\n');
    }

    view->goToURL ("about:blank");
    ASSERT_TRUE (runUntil ([&] { return received.getSize() >= (juce::int64) expected.size(); }));
    juce::MemoryBlock bytes;
    received.loadFileAsData (bytes);
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    EXPECT_TRUE (text == expected) << text.substr (0, 40);

    view.reset();
    EXPECT_TRUE (noChildProcesses());
}

// The page's end reads some events, says what it needs repeated of "tick", and reads on: what it
// gets after that shows what the editor held back. The editor takes the requests before the next
// event it sends, with no turn of the message loop in between, as when the page asks just before a
// native call whose answer sends events.
TEST (HelperProcess, RepeatsThePageEndAskedAboutStayHomeUntilThePayloadChanges)
{
    struct Request
    {
        const char* what;
        int serial;
    };

    struct Case
    {
        const char* name;
        std::vector<int> before;       // payloads sent before the requests (serials from 1)
        std::vector<Request> requests; // about "tick"; "forget" names no id
        std::vector<int> after;
        std::string expected;          // what arrives after the first events
    };

    const auto record = [] (int payload, int serial) {
        std::string out;
        appendEventRecord (out, "tick", std::to_string (payload), (std::uint64_t) serial);
        return out;
    };

    const Case cases[] = {
        { "steady", { 1 }, { { "skip", 1 } }, { 1, 1, 2, 1 }, record (2, 2) + record (1, 3) },
        // "1", "2", "1" went out before the request about the first "1" arrived.
        { "changed since", { 1, 2, 1 }, { { "skip", 1 } }, { 1, 1 }, record (1, 4) + record (1, 5) },
        { "kept again", { 1 }, { { "skip", 1 }, { "keep", 0 } }, { 1, 1 }, record (1, 2) + record (1, 3) },
        { "forgotten", { 1 }, { { "skip", 1 }, { "forget", 0 } }, { 1, 1 }, record (1, 2) + record (1, 3) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedHelpers helpers;
        const auto received = helpers.folder.getChildFile ("events");
        const auto asked = helpers.folder.getChildFile ("asked");
        std::string first;

        for (size_t n = 0; n < c.before.size(); ++n)
            first += record (c.before[n], (int) n + 1);

        juce::String requests;

        for (const auto& request : c.requests)
            requests << "printf '" << request.what << "\\000"
                     << (request.what == repeatRequest::forget ? "" : "tick") << "\\000%s\\n' "
                     << request.serial << " >&4\n";

        HelperLauncher::setHelperProgramForTesting (helpers.script (
            "asker", ("head -c " + juce::String ((int) first.size()) + " <&4 > '" + received.getFullPathName() + "'\n"
                      + requests + ": > '" + asked.getFullPathName() + "'\n"
                      "cat <&4 >> '" + received.getFullPathName() + "'")
                         .toRawUTF8()));

        auto view = std::make_unique<WebBrowserComponent> (WebBrowserComponent::Options {}.withNativeIntegrationEnabled());
        view->setVisible (true);
        ASSERT_TRUE (view->isHelperConnected());

        for (auto payload : c.before)
            view->emitEventIfBrowserIsVisible ("tick", payload);

        // The requests are in the socket once the helper has made its mark.
        ASSERT_TRUE (runUntil ([&] { return asked.exists(); }));

        for (auto payload : c.after)
            view->emitEventIfBrowserIsVisible ("tick", payload);

        const auto expected = first + c.expected;
        ASSERT_TRUE (runUntil ([&] { return received.getSize() >= (juce::int64) expected.size(); }));
        // Anything sent by mistake would have arrived by now too.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        juce::MemoryBlock bytes;
        received.loadFileAsData (bytes);
        EXPECT_EQ (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()), expected);

        view.reset();
        EXPECT_TRUE (noChildProcesses());
    }
}

TEST (HelperProcess, AStuckHelperNeverBlocksTheHostAndIsKilledWhenTheViewGoes)
{
    ScriptedHelpers helpers;
    // Never reads its channel and ignores the end of it.
    HelperLauncher::setHelperProgramForTesting (helpers.script ("stuck", "exec sleep 600"));

    auto view = std::make_unique<WebBrowserComponent> (WebBrowserComponent::Options {}.withNativeIntegrationEnabled());
    view->setVisible (true);
    ASSERT_TRUE (view->isHelperConnected());

    // Far more than either socket holds: the rest waits in the queues.
    const auto payload = juce::String::repeatedString ("y", 64 * 1024);

    for (int i = 0; i < 128; ++i)
    {
        view->emitEventIfBrowserIsVisible ("toPage", payload);
        view->goToURL ("juce://juce.backend/" + payload);
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (view->isHelperConnected());

    view.reset();
    EXPECT_TRUE (noChildProcesses());
}
