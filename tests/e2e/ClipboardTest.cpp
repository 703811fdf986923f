// Entries copied in the real program, then the program ended: with a clipboard manager
// on the display (as desktops run one) they can still be pasted; without one the exit
// must not wait for it. The manager here speaks the desktops' protocol: it owns
// CLIPBOARD_MANAGER, answers SAVE_TARGETS by fetching the clipboard's text, then owns
// the clipboard itself, and takes it back whenever it is left without an owner.
#include "tests/keys/Shell.h"

#include "tests/e2e/Desktop.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/Process.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>

namespace
{

using namespace std::chrono_literals;
using E2E::Process;
using E2E::WaitFor;

/// A clipboard manager of the freedesktop kind on a connection and a thread of its own.
class ClipboardManager
{
public:
    ClipboardManager()
    {
        // The manager uses an X connection of its own, so its thread reads selection events apart
        // from the test's desktop connection. If connecting fails, it returns before any atom or
        // thread is set up. Ok() then stays false and the destructor finds nothing to join.
        m_conn = xcb_connect(nullptr, nullptr);
        if ( xcb_connection_has_error(m_conn) )
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        m_window = xcb_generate_id(m_conn);
        // A 1x1 input-only child of the root is enough to own selections and to receive converted
        // data. It is never mapped, so it never appears on screen.
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        m_clipboard = Atom("CLIPBOARD");
        m_manager = Atom("CLIPBOARD_MANAGER");
        m_saveTargets = Atom("SAVE_TARGETS");
        m_targets = Atom("TARGETS");
        m_utf8 = Atom("UTF8_STRING");
        // The property on the manager's own window that the clipboard's owner writes the fetched
        // text into. OnFetched reads it back from there.
        m_property = Atom("TOLVANE_TEST_KEPT");
        // xcb_set_selection_owner has no reply, so the owner is read back straight after. The
        // blocking reply also makes sure the claim has reached the server before the thread
        // starts. Ok() is true only when the read-back owner is this window.
        xcb_set_selection_owner(m_conn, m_window, m_manager, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(m_conn, xcb_get_selection_owner(m_conn, m_manager), nullptr);
        m_ok = owner && owner->owner == m_window;
        free(owner);
        // The thread starts last, after every atom is set, because Run and its handlers read them.
        // From here on, only that thread takes events off m_conn.
        m_thread = std::thread([this] { Run(); });
    }

    // Run checks m_stop at least every 50 ms, the poll timeout, so the join can take up to that
    // long. The connection is closed only after the join, so the thread never uses it once it is
    // gone.
    ~ClipboardManager()
    {
        m_stop = true;
        if ( m_thread.joinable() )
            m_thread.join();
        xcb_disconnect(m_conn);
    }

    bool Ok() const { return m_ok; }
    // Atomic because the manager thread counts and the test thread reads.
    int SaveRequests() const { return m_saveRequests; }

private:
    // Interns with only_if_exists 0, so a missing name is created rather than answered with None.
    // Any failed reply yields XCB_ATOM_NONE. It blocks on each reply, which is why it runs only in
    // the constructor.
    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

    // Answers a selection request with a SelectionNotify sent straight to the requestor window. A
    // property of None tells the requestor it was refused. The flush sends the answer now instead
    // of whenever the connection next writes.
    void Notify(xcb_window_t requestor, xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property,
                xcb_timestamp_t time)
    {
        xcb_selection_notify_event_t event{};
        event.response_type = XCB_SELECTION_NOTIFY;
        event.requestor = requestor;
        event.selection = selection;
        event.target = target;
        event.property = property;
        event.time = time;
        xcb_send_event(m_conn, 0, requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(m_conn);
    }

    void OnRequest(const xcb_selection_request_event_t& request)
    {
        // A requestor that names no property gets the answer in a property named after the target,
        // as ICCCM allows for older clients.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        if ( request.selection == m_manager && request.target == m_saveTargets )
        {
            // Fetch the text from the clipboard's owner; answered once it arrives.
            ++m_saveRequests;
            // Only one save can wait at a time. The reply to the saver is held back until the
            // clipboard owner's SelectionNotify reaches OnFetched.
            m_pending = request;
            xcb_convert_selection(m_conn, m_window, m_clipboard, m_utf8, m_property, XCB_CURRENT_TIME);
            xcb_flush(m_conn);
            return;
        }
        // Clipboard requests are served only once text has been kept. Until then every one of them
        // falls through to the refusal below.
        if ( request.selection == m_clipboard && m_kept )
        {
            if ( request.target == m_targets )
            {
                // TARGETS is answered with a list of two atoms in format 32, so the requestor
                // learns that UTF8_STRING can be fetched.
                const xcb_atom_t offered[] = {m_targets, m_utf8};
                xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 2,
                                    offered);
                Notify(request.requestor, request.selection, request.target, property, request.time);
                return;
            }
            if ( request.target == m_utf8 || request.target == XCB_ATOM_STRING )
            {
                // The same kept bytes are written in format 8 whichever text target was asked for.
                // They are typed with that target, so a STRING request gets them labelled STRING.
                xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                    m_kept->size(), m_kept->data());
                Notify(request.requestor, request.selection, request.target, property, request.time);
                return;
            }
        }
        // Any other selection, target or state is refused with property None, so the requestor
        // stops waiting.
        Notify(request.requestor, request.selection, request.target, XCB_ATOM_NONE, request.time);
    }

    void OnFetched(const xcb_selection_notify_event_t& notify)
    {
        // Any SelectionNotify is taken as the answer to the pending save; with none pending it is
        // ignored.
        if ( !m_pending )
            return;
        xcb_atom_t answer = XCB_ATOM_NONE;
        if ( notify.property != XCB_ATOM_NONE )
        {
            // The delete flag 1 removes the property once it is read. The length 1 << 20 counts
            // 32-bit units, so up to 4 MiB of text is taken.
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                m_conn, xcb_get_property(m_conn, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                nullptr);
            if ( reply )
            {
                m_kept = std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                                     xcb_get_property_value_length(reply));
                free(reply);
                // Only with the text in hand does the manager take the clipboard. From then on
                // OnRequest serves it from m_kept.
                xcb_set_selection_owner(m_conn, m_window, m_clipboard, XCB_CURRENT_TIME);
                answer = m_pending->property;
            }
        }
        // Success is answered with the saver's own property; a refused or unreadable fetch is
        // answered with None. Resetting m_pending makes any later notify a no-op.
        Notify(m_pending->requestor, m_manager, m_saveTargets, answer, m_pending->time);
        m_pending.reset();
    }

    // The toolkit resets the clipboard to no owner when the program's windows go, after
    // the hand-over; like the desktops' managers, an empty clipboard gets the kept text
    // back. A new owner is left alone.
    void OnLost(const xcb_selection_clear_event_t& clear)
    {
        if ( clear.selection != m_clipboard || !m_kept )
            return;
        // A SelectionClear also arrives when another program takes the clipboard. The current
        // owner is therefore checked, and the clipboard is taken back only when it has none.
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(m_conn, xcb_get_selection_owner(m_conn, m_clipboard), nullptr);
        if ( owner && owner->owner == XCB_WINDOW_NONE )
            xcb_set_selection_owner(m_conn, m_window, m_clipboard, XCB_CURRENT_TIME);
        free(owner);
        xcb_flush(m_conn);
    }

    void Run()
    {
        // The 50 ms poll timeout lets the loop notice m_stop while no events come. The inner loop
        // then drains every queued event without blocking.
        pollfd fd{xcb_get_file_descriptor(m_conn), POLLIN, 0};
        while ( !m_stop )
        {
            poll(&fd, 1, 50);
            while ( xcb_generic_event_t* event = xcb_poll_for_event(m_conn) )
            {
                // The mask drops the bit the server sets on events delivered by SendEvent, so sent
                // events still match their type.
                switch ( event->response_type & 0x7f )
                {
                    case XCB_SELECTION_REQUEST:
                        OnRequest(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                        break;
                    case XCB_SELECTION_NOTIFY:
                        OnFetched(*reinterpret_cast<xcb_selection_notify_event_t*>(event));
                        break;
                    case XCB_SELECTION_CLEAR: OnLost(*reinterpret_cast<xcb_selection_clear_event_t*>(event)); break;
                    default: break;
                }
                free(event);
            }
            // On a broken connection the thread ends. The destructor's join then returns at once.
            if ( xcb_connection_has_error(m_conn) )
                return;
        }
    }

    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = 0, m_manager = 0, m_saveTargets = 0, m_targets = 0, m_utf8 = 0, m_property = 0;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_saveRequests{0};
    // m_pending and m_kept are touched only on the manager thread, so they need no lock.
    std::optional<xcb_selection_request_event_t> m_pending;
    std::optional<std::string> m_kept;
    std::thread m_thread;
};

std::string ReadClipboard()
{
    // timeout caps a clipboard owner that never answers at 5 seconds. stderr is discarded, so only
    // the pasted text is compared.
    return Shell("timeout 5 xclip -o -selection clipboard 2>/dev/null");
}

// One row per scenario. kept and requests give what the test expects after the program has ended.
struct Case
{
    const char* name;
    bool manager; // a clipboard manager runs on the display
    bool copy;    // Ctrl+A Ctrl+C before the exit
    bool kept;    // the copied text can be pasted after the exit
    int requests; // times the program asked the manager to keep the clipboard
};

class ClipboardAtExit : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_desktop.Ok()) << "no X display";
        ASSERT_EQ(std::system("command -v xclip >/dev/null"), 0) << "xclip is needed";
        // Fixes the window at the top-left with a known size, so the window and the keys sent to
        // it land the same way in every run.
        E2E::WriteBytes(m_scratch.Path() + "/tolvane.ini",
                        "WindowPosX=0\nWindowPosY=0\nWindowWidth=700\nWindowHeight=500\n");
        m_list = m_scratch.Path() + "/NGFiles.txt";
        E2E::WriteList(m_list, {{std::string(26, 'A'), "first"}, {std::string(26, 'B'), "second"}});
        m_log = m_scratch.Path() + "/program.log";
        // Something of another program's on the clipboard, as on any desktop.
        std::system("printf 'before' | xclip -i -selection clipboard >/dev/null 2>&1");
        ASSERT_TRUE(WaitFor([] { return ReadClipboard() == "before"; }, 5s));
    }

    void TearDown() override
    {
        // The program's own output is shown only when the test failed, to help find the cause.
        if ( HasFailure() )
            std::cerr << "---- program output\n" << E2E::ReadBytes(m_log);
    }

    E2E::ScratchDir m_scratch{"tolvane-clip"};
    E2E::Desktop m_desktop;
    std::string m_list, m_log;
};

TEST_P(ClipboardAtExit, CopiedEntriesOutliveTheProgramWhereAManagerKeepsThem)
{
    const Case& c = GetParam();
    std::unique_ptr<ClipboardManager> manager;
    if ( c.manager )
    {
        // The manager is made before the program starts, so it is already on the display when the
        // program looks for one at its exit.
        manager = std::make_unique<ClipboardManager>();
        ASSERT_TRUE(manager->Ok()) << "another clipboard manager owns the display";
    }

    Process::Options options;
    options.args = {TOLVANE_EXE, m_list};
    // Both the config and the runtime folder point into the scratch folder, so each run starts
    // from its own files.
    options.env = {{"TOLVANE_CONFIG", m_scratch.Path() + "/tolvane.ini"}, {"XDG_RUNTIME_DIR", m_scratch.Path()}};
    options.logPath = m_log;
    Process run(options);
    uint32_t window = 0;
    // Polls the desktop until a visible window of this process has the list's title. Startup gets
    // up to 30 seconds.
    ASSERT_TRUE(WaitFor(
        [&]
        {
            m_desktop.Poll();
            for ( uint32_t w : m_desktop.VisibleWindowsOf(run.Pid()) )
                if ( m_desktop.Title(w) == "Tolvane - NGFiles.txt" )
                    window = w;
            return window != 0;
        },
        30s))
        << "no window";

    // The expected copy is each entry as hash=comment with CRLF, in list order: 26 A's with
    // "first", then 26 B's with "second".
    const std::string copied = std::string(26, 'A') + "=first\r\n" + std::string(26, 'B') + "=second\r\n";
    if ( c.copy )
    {
        // The keys reach the list once it has the focus; the clipboard tells when.
        ASSERT_TRUE(WaitFor(
            [&]
            {
                // Each try resends the keys and gives the clipboard 2 seconds to match. The outer
                // wait retries with no pause for up to 20 seconds, because keys sent before the
                // list has the focus are lost.
                m_desktop.SendKeys(window, "ctrl+a ctrl+c");
                return WaitFor([&] { return ReadClipboard() == copied; }, 2s);
            },
            20s, 0ms))
            << ReadClipboard();
    }

    // Taken before the first exit keys, so the whole exit, resends included, is timed.
    const auto exitStarted = std::chrono::steady_clock::now();
    std::optional<int> status;
    WaitFor(
        [&]
        {
            // The menu keys are resent each time 3 seconds pass without an exit. Wait keeps the
            // desktop polled in the meantime. The overall result is checked through status below.
            m_desktop.SendKeys(window, "alt+f x");
            status = run.Wait(3s, [this] { m_desktop.Poll(); });
            return status.has_value();
        },
        30s, 0ms);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 0);
    // No manager, or nothing of ours to keep: nothing to wait for at the exit.
    if ( !c.kept )
    {
        // 8 seconds allows for two resends of the exit keys but not for an exit that sits waiting
        // on a hand-over.
        EXPECT_LT(std::chrono::steady_clock::now() - exitStarted, 8s);
    }

    // kept means the manager now serves the copied text. A copy with no keeper leaves the
    // clipboard empty once its owner is gone. With nothing copied, xclip still serves "before".
    EXPECT_EQ(ReadClipboard(), c.kept ? copied : c.copy ? std::string() : std::string("before"));
    if ( manager )
    {
        // One SAVE_TARGETS when text was copied with a manager present; none when the program had
        // nothing of its own on the clipboard.
        EXPECT_EQ(manager->SaveRequests(), c.requests);
    }
}

// The name of each Case becomes the suffix of its test's name.
INSTANTIATE_TEST_SUITE_P(Clipboard, ClipboardAtExit,
                         ::testing::Values(Case{"CopiedWithManager", true, true, true, 1},
                                           Case{"CopiedWithoutManager", false, true, false, 0},
                                           // Another program's text stays that program's: we don't hand it over.
                                           Case{"NothingCopiedWithManager", true, false, false, 0}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
