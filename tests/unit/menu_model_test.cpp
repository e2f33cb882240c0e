/*
 * Checks the menu object model along with URI-list decoding and the rule for window labels. A
 * factory makes menus, submenus and items, which are linked into trees by shared references and
 * report their changes to registered observers. ThreadLoop stands in for the event loop, so one
 * test can let go of menus on worker threads and check that they are handed back to the loop to
 * end there. The remaining tests are mostly tables of an input and its expected result, for
 * accelerators, mnemonics, names and labels.
 */
#include "bridge/menus/menu_model.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "shell/uri_list.hpp"

namespace halvenor::shell {
namespace {

namespace menu = bridge::menu;

// Flattens the direct children into their ids, so one vector comparison checks both membership and
// order. Grandchildren are not visited.
std::vector<std::string> ids(const menu::Object& parent) {
    std::vector<std::string> out;
    for (const auto& child : parent.children()) out.push_back(child->id());
    return out;
}

// One counter serves all kinds of object and moves only when no id is given: the menu takes 1,
// "nav_back" uses no number, the submenu takes 2 and the last item 3.
TEST(MenuModel, ObjectsWithoutAnIdCountFromOne) {
    menu::Factory factory;
    EXPECT_EQ(factory.menu()->id(), "1");
    EXPECT_EQ(factory.item("nav_back", "Back")->id(), "nav_back");
    EXPECT_EQ(factory.submenu(std::nullopt, "Navigate")->id(), "2");
    EXPECT_EQ(factory.item(std::nullopt, "x")->id(), "3");
}

TEST(MenuModel, ChildrenKeepTheirOrder) {
    menu::Factory factory;
    auto menu = factory.menu();
    auto a = factory.item("a", "A"), b = factory.item("b", "B"), c = factory.item("c", "C"),
         d = factory.item("d", "D");
    // The list grows as c, then a c, then b a c: prepend puts a child before whatever is already
    // there, so the later call ends up in front.
    ASSERT_TRUE(menu->append(c));
    ASSERT_TRUE(menu->prepend(a));
    ASSERT_TRUE(menu->prepend(b));
    EXPECT_EQ(ids(*menu), (std::vector<std::string>{"b", "a", "c"}));
    ASSERT_TRUE(menu->insert(d, 1));
    // A position past the end counts as the end, so 99 in a list of four appends z instead of
    // failing.
    ASSERT_TRUE(menu->insert(factory.item("z", "Z"), 99));
    EXPECT_EQ(ids(*menu), (std::vector<std::string>{"b", "d", "a", "c", "z"}));
    ASSERT_TRUE(menu->remove(*a));
    // With a gone the list is b d c z. Taking index 0 returns b and leaves three children, so
    // index 3 is then one past the last and yields null rather than an error.
    EXPECT_EQ(menu->remove_at(0)->id(), "b");
    EXPECT_EQ(menu->remove_at(3), nullptr);
    EXPECT_EQ(ids(*menu), (std::vector<std::string>{"d", "c", "z"}));

    // The item a is still alive through the local reference but was taken out above, so a second
    // removal reports an error and leaves the list as it is.
    const auto not_child = menu->remove(*a);
    ASSERT_FALSE(not_child);
    EXPECT_EQ(not_child.error().message,
              "This menu item is not a child of this `Menu` or `Submenu`");
    EXPECT_FALSE(a->append(b));                  // items have no children
    EXPECT_FALSE(menu->append(factory.menu()));  // a menu is never a child
}

TEST(MenuModel, NoObjectIsPlacedInsideItself) {
    menu::Factory factory;
    auto outer = factory.submenu("outer", "Outer");
    auto inner = factory.submenu("inner", "Inner");
    ASSERT_TRUE(outer->append(inner));
    // The refusal comes back as an error value and changes nothing: the count of two at the end of
    // this test covers only inner and leaf.
    const auto itself = outer->append(outer);
    ASSERT_FALSE(itself);
    EXPECT_EQ(itself.error().message, menu::placed_inside_itself_error);
    EXPECT_FALSE(inner->append(outer));  // a loop through a child
    auto leaf = factory.item("leaf", "Leaf");
    // The same object may sit in several places, just not below itself.
    ASSERT_TRUE(inner->append(leaf));
    ASSERT_TRUE(outer->append(leaf));
    EXPECT_EQ(outer->children().size(), 2u);
}

TEST(MenuModel, ADeepChainOfSubmenusIsReleasedWithoutExhaustingTheStack) {
    menu::Factory factory;
    auto top = factory.submenu("top", "Top");
    auto kept = factory.item("kept", "Kept");
    // A second reference to the top submenu, which then moves down the chain as levels are added.
    auto bottom = top;
    for (int level = 0; level < 300000; ++level) {
        auto next = factory.submenu(std::nullopt, "Level");
        ASSERT_TRUE(bottom->append(next));
        // Moving hands over the local reference, so a finished level is held by its parent alone
        // and releasing the top can free the whole chain.
        bottom = std::move(next);
    }
    ASSERT_TRUE(bottom->append(kept));
    // This reference has to go first. Otherwise the deepest submenu would outlive the chain and
    // still hold the kept item, and the use count below would be 2 instead of 1.
    bottom.reset();
    top.reset();  // one call deep per level would overflow the stack here
    // An object that something else still holds survives its parent.
    EXPECT_EQ(kept.use_count(), 1);
    EXPECT_EQ(kept->text(), "Kept");
}

// A loop of its own thread that runs posted work in order, standing in for
// the event loop.
class ThreadLoop final : public menu::LoopHandoff {
  public:
    ThreadLoop() : m_thread([this] { run(); }) {}
    // Closing refuses new work but does not discard what is queued: run() returns only once the
    // queue is empty, and the join waits for that. The loop's own thread must not run this
    // destructor, since a thread cannot join itself.
    ~ThreadLoop() override {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    bool on_loop_thread() const override { return std::this_thread::get_id() == m_thread.get_id(); }

    // What menu objects post: counted when it comes from another thread.
    bool post(std::function<void()> work) override {
        // The attempt is counted before enqueue() says whether the work was accepted. Calls made
        // on the loop thread itself leave the count alone.
        if (!on_loop_thread()) ++m_posted_from_elsewhere;
        return enqueue(std::move(work));
    }

    // Runs `work` on the loop and waits for it.
    void run_and_wait(std::function<void()> work) {
        // Call this from another thread while the loop is still open. On the loop thread it would
        // wait for work that cannot start until it returns. The wait also keeps the caller's
        // locals alive for as long as the work uses them by reference.
        std::promise<void> done;
        // Goes to enqueue() and not post(), so the test's own steps do not add to the count of
        // work posted from elsewhere.
        enqueue([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    int posted_from_elsewhere() const { return m_posted_from_elsewhere.load(); }

  private:
    bool enqueue(std::function<void()> work) {
        {
            std::lock_guard lock(m_mutex);
            // The flag is tested under the same lock that guards the push, so work accepted here
            // is in the queue before the loop can see itself closed, and will still run.
            if (m_closed) return false;
            m_queue.push_back(std::move(work));
        }
        m_wake.notify_all();
        return true;
    }

    void run() {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [&] { return m_closed || !m_queue.empty(); });
            // The wait ends when there is work or the loop is closed, so an empty queue here means
            // closed with nothing left to do.
            if (m_queue.empty()) return;
            auto work = std::move(m_queue.front());
            m_queue.pop_front();
            // The work runs without the lock because it may post more work, and enqueue() takes
            // this same mutex, which is not recursive.
            lock.unlock();
            work();
            lock.lock();
        }
    }

    // Guards the queue and the closed flag. The counter is atomic instead, because several workers
    // raise it without holding the lock.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_closed = false;
    std::atomic<int> m_posted_from_elsewhere = 0;
    // Kept as the last member: members are initialised in order of declaration, and the thread
    // enters run() at once, which needs the mutex, the condition variable, the queue and the flag
    // to exist already.
    std::thread m_thread;
};

// Menu objects are made, changed and destroyed on the loop only: a worker
// that lets go of an object last hands it to the loop, while the loop goes
// on changing a child that object shares with others. (Run under
// ThreadSanitizer, a destruction on the worker shows as a race on the
// shared child's parents.)
TEST(MenuModel, ObjectsAWorkerLetsGoOfLastEndOnTheLoop) {
    constexpr int workers = 4;
    constexpr int menus_per_worker = 50;
    auto loop = std::make_shared<ThreadLoop>();
    menu::Factory factory;
    factory.set_loop(loop);
    menu::ObjectRef shared;
    // One list for each worker, so the workers share no container and meet only through the menu
    // objects.
    std::vector<std::vector<menu::ObjectRef>> held(workers);
    loop->run_and_wait([&] {
        shared = factory.submenu("shared", "Shared");
        for (auto& menus : held) {
            for (int i = 0; i < menus_per_worker; ++i) {
                menus.push_back(factory.menu());
                // Puts the shared submenu under 200 menus at once, so the end of any of them has
                // to touch the same child's parents.
                ASSERT_TRUE(menus.back()->append(shared));
            }
        }
    });

    std::atomic<bool> dropping = true;
    std::vector<std::thread> threads;
    for (auto& menus : held) {
        threads.emplace_back([&menus] {
            while (!menus.empty()) menus.pop_back();  // the last hold on each menu
        });
    }
    // Meanwhile the loop keeps placing and removing the shared child.
    std::thread editor([&] {
        while (dropping.load()) {
            loop->run_and_wait([&] {
                // Made and released on the loop thread, so these menus add nothing to the count of
                // posted work and it can be compared exactly.
                auto extra = factory.menu();
                ASSERT_TRUE(extra->append(shared));
                ASSERT_TRUE(extra->remove(*shared));
                shared->set_text("changed");
            });
        }
    });
    // The workers are joined before the flag is cleared, so the editor keeps changing the shared
    // child for as long as menus are being dropped. Joining the editor last leaves no other thread
    // posting when the checks begin.
    for (std::thread& thread : threads) thread.join();
    dropping = false;
    editor.join();

    // Every menu went to the loop to end there, and is gone once the loop
    // has run what was posted before.
    EXPECT_EQ(loop->posted_from_elsewhere(), workers * menus_per_worker);
    std::weak_ptr<menu::Object> watched;
    // The queue runs in order, so the 200 hand-offs (4 workers with 50 menus) have run before this
    // step. Dropping the test's own reference then leaves the child with no holder, unless some
    // menu was not destroyed.
    loop->run_and_wait([&] {
        watched = shared;
        shared.reset();
    });
    EXPECT_TRUE(watched.expired());
}

TEST(MenuModel, AcceleratorsParseModifiersFirstAndOneKey) {
    struct Case {
        const char* text;
        // The flags stand for Shift, Control, Alt and Super, in that order, followed by the key
        // name. Single letters come out in lower case, while other keys take a fixed name, such as
        // "Page_Down" for PageDown and "equal" for the = sign. No value means the text is refused
        // as a whole.
        std::optional<menu::Accelerator> expected;
    };
    const Case cases[] = {
        {"Shift + Alt + K", menu::Accelerator{true, false, true, false, "k"}},
        {"ctrl+shift+k", menu::Accelerator{true, true, false, false, "k"}},
        {"CmdOrCtrl+S", menu::Accelerator{false, true, false, false, "s"}},
        {"Super+Space", menu::Accelerator{false, false, false, true, "space"}},
        {"Alt+F4", menu::Accelerator{false, false, true, false, "F4"}},
        {"Control+PageDown", menu::Accelerator{false, true, false, false, "Page_Down"}},
        {"Ctrl+Plus", menu::Accelerator{false, true, false, false, "plus"}},
        {"Ctrl+=", menu::Accelerator{false, true, false, false, "equal"}},
        {"F12", menu::Accelerator{false, false, false, false, "F12"}},
        {"Option+7", menu::Accelerator{false, false, true, false, "7"}},
        {"", std::nullopt},
        {"Shift", std::nullopt},      // no main key
        {"K + Shift", std::nullopt},  // modifiers come first
        {"Ctrl+K+L", std::nullopt},   // one main key
        {"Ctrl++", std::nullopt},     // an empty part
        {"Hyper+K", std::nullopt},    // no such modifier
        {"Ctrl+F25", std::nullopt},   // no such key
        {"Ctrl+F0", std::nullopt},
        {"not an accelerator", std::nullopt},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(menu::parse_accelerator(test.text), test.expected) << test.text;
    }
}

TEST(MenuModel, NamesOfKindsPredefinedItemsAndIcons) {
    EXPECT_EQ(menu::kind_from_name("MenuItem"), menu::Kind::item);
    EXPECT_EQ(menu::kind_name(menu::Kind::predefined), "Predefined");
    // Names must match exactly, including case and spacing, so "menuitem" and "Select All" find
    // nothing.
    EXPECT_FALSE(menu::kind_from_name("menuitem"));
    EXPECT_EQ(menu::predefined_from_name("SelectAll"), menu::Predefined::select_all);
    EXPECT_EQ(menu::predefined_from_name("BringAllToFront"), menu::Predefined::bring_all_to_front);
    EXPECT_FALSE(menu::predefined_from_name("Select All"));
    // Every native icon has a themed name of its own spelling.
    std::set<std::string_view> seen;
    for (std::string_view name : menu::native_icon_names) {
        // insert() reports false for a name already in the set, which catches a duplicate in the
        // table.
        EXPECT_TRUE(seen.insert(name).second) << name;
        const auto icon = menu::native_icon_from_name(name);
        // Must stop the test on failure, since the lines below dereference the icon.
        ASSERT_TRUE(icon) << name;
        EXPECT_EQ(menu::native_icon_name(*icon), name);
        const std::string_view themed = menu::freedesktop_icon_name(*icon);
        EXPECT_FALSE(themed.empty()) << name;
        EXPECT_EQ(themed.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string_view::npos)
            << themed;
    }
    EXPECT_EQ(menu::freedesktop_icon_name(*menu::native_icon_from_name("Add")), "list-add");
    EXPECT_FALSE(menu::native_icon_from_name("add"));
}

TEST(MenuModel, PredefinedItemsTakeCounterIdsAndStandardLabels) {
    menu::Factory factory;
    const auto copy = factory.predefined(menu::Predefined::copy);
    EXPECT_EQ(copy->id(), "1");
    EXPECT_EQ(copy->kind(), menu::Kind::predefined);
    EXPECT_EQ(copy->text(), "Copy");
    // A label passed in replaces the standard one. For the about item the name in the metadata is
    // added after "About", and without metadata the label is the bare word.
    EXPECT_EQ(factory.predefined(menu::Predefined::select_all, "Everything")->text(), "Everything");
    menu::AboutMetadata about;
    about.name = "Halvenor Private Hire";
    const auto item = factory.predefined(menu::Predefined::about, std::nullopt, about);
    EXPECT_EQ(item->text(), "About Halvenor Private Hire");
    ASSERT_NE(item->about(), nullptr);
    EXPECT_EQ(item->about()->name, "Halvenor Private Hire");
    EXPECT_EQ(factory.predefined(menu::Predefined::about)->text(), "About");
}

TEST(MenuModel, ObserversFollowChanges) {
    // Turns callbacks into strings read from the object at the time of the call, so the list
    // proves both the order of the calls and the state an observer sees: text, enabled, checked,
    // accelerator and icon already hold their new values.
    struct Recorder : menu::Observer {
        std::vector<std::string> events;
        void on_text_changed(const menu::Object& o) override {
            events.push_back("text " + o.text());
        }
        void on_enabled_changed(const menu::Object& o) override {
            events.push_back(o.enabled() ? "enabled" : "disabled");
        }
        void on_child_inserted(const menu::Object&, std::size_t at) override {
            events.push_back("insert " + std::to_string(at));
        }
        void on_checked_changed(const menu::Object& o) override {
            events.push_back(o.checked() ? "checked" : "unchecked");
        }
        void on_accelerator_changed(const menu::Object& o) override {
            events.push_back(o.accelerator() ? "accelerator " + o.accelerator()->key
                                             : "no accelerator");
        }
        void on_icon_changed(const menu::Object& o) override {
            events.push_back(o.icon() ? "icon" : "no icon");
        }
        void on_child_removed(const menu::Object& parent, std::size_t at) override {
            // Needs the child to be still in the list, so the callback has to come before the
            // erase. If it came after, index 0 would be out of range in this test.
            events.push_back("remove " + parent.children()[at]->id());
        }
    } recorder;
    menu::Factory factory;
    auto submenu = factory.submenu("s", "Navigate");
    submenu->add_observer(&recorder);
    submenu->set_text("Go");
    submenu->set_enabled(false);
    ASSERT_TRUE(submenu->append(factory.item("x", "X")));
    submenu->remove_at(0);
    submenu->set_icon(*menu::native_icon_from_name("Folder"));
    submenu->set_icon(std::nullopt);
    // After this the submenu no longer reports to the recorder, so the "ignored" text must leave
    // no entry in the expected list.
    submenu->remove_observer(&recorder);
    submenu->set_text("ignored");
    auto check = factory.check("c", "C", false);
    check->add_observer(&recorder);
    check->set_checked(true);
    check->set_accelerator(menu::parse_accelerator("Ctrl+Q"));
    check->set_accelerator(std::nullopt);
    check->remove_observer(&recorder);
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"text Go", "disabled", "insert 0", "remove x", "icon",
                                        "no icon", "checked", "accelerator q", "no accelerator"}));
}

// A single & marks the mnemonic and becomes _, a doubled && is a literal &, and a literal _ is
// doubled so that it is not taken for a mark. In "&&&Edit" the first two give & and the third
// gives _, hence "&_Edit".
TEST(MenuModel, MnemonicConversion) {
    const std::pair<const char*, const char*> cases[] = {
        {"Back", "Back"},
        {"&File", "_File"},
        {"Save && Quit", "Save & Quit"},
        {"&&&Edit", "&_Edit"},
        {"snake_case", "snake__case"},
        {"end&", "end_"},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(menu::to_mnemonic(text), expected) << text;
}

// Escapes are decoded to bytes and the result is made valid UTF-8: %C3%A9 becomes one accented
// letter, while the lone byte %FF becomes the replacement character. An incomplete escape, as in
// "100%", stays as it is. Other schemes keep their prefix but are decoded too.
TEST(UriList, FileUrisBecomeDecodedPaths) {
    const auto paths =
        paths_from_uris({"file:///tmp/a%20b.txt", "file:///home/r%C3%A9my/x", "file:///bad%FFbyte",
                         "https://example.org/a%2Fb", "file:///100%"});
    // The literal is split before "byte" because a hex escape takes in every hex digit that
    // follows, and the b would become part of \xBD.
    EXPECT_EQ(paths, (std::vector<std::string>{"/tmp/a b.txt", "/home/r\xC3\xA9my/x",
                                               "/bad\xEF\xBF\xBD"
                                               "byte",
                                               "https://example.org/a/b", "/100%"}));
}

}  // namespace
}  // namespace halvenor::shell

#include "shell/window_label.hpp"

namespace halvenor::shell {
namespace {

TEST(WindowLabel, AlphanumericsAndFourPunctuationMarks) {
    // Letters are not limited to ASCII: the escaped bytes are two CJK characters in UTF-8. The
    // marks allowed are - / : and _, and an empty label passes.
    for (const char* good : {"main", "a-b/c:d_e", "Fenêtre2", "\xE7\xAA\x97\xE5\x8F\xA3", ""}) {
        EXPECT_TRUE(is_valid_window_label(good)) << good;
    }
    // The last entry is a byte that cannot occur in UTF-8, so malformed text is refused as well as
    // spaces, dots, quotes and tabs.
    for (const char* bad : {"main window", "a.b", "it's", "tab\t", "\xFF"}) {
        EXPECT_FALSE(is_valid_window_label(bad)) << bad;
    }
    EXPECT_EQ(label_taken_error("main"), "a window with label `main` already exists");
}

}  // namespace
}  // namespace halvenor::shell
