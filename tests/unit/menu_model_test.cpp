#include <gtest/gtest.h>

#include "shell/menu_model.hpp"
#include "shell/uri_list.hpp"

namespace halvenor::shell {
namespace {

std::vector<std::string> ids(const menu::Object& parent) {
    std::vector<std::string> out;
    for (const auto& child : parent.children()) out.push_back(child->id());
    return out;
}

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
    ASSERT_TRUE(menu->append(c));
    ASSERT_TRUE(menu->prepend(a));
    ASSERT_TRUE(menu->prepend(b));
    EXPECT_EQ(ids(*menu), (std::vector<std::string>{"b", "a", "c"}));
    ASSERT_TRUE(menu->insert(d, 1));
    ASSERT_TRUE(menu->insert(factory.item("z", "Z"), 99));
    EXPECT_EQ(ids(*menu), (std::vector<std::string>{"b", "d", "a", "c", "z"}));
    ASSERT_TRUE(menu->remove(*a));
    EXPECT_EQ(menu->remove_at(0)->id(), "b");
    EXPECT_EQ(menu->remove_at(3), nullptr);
    EXPECT_EQ(ids(*menu), (std::vector<std::string>{"d", "c", "z"}));

    const auto not_child = menu->remove(*a);
    ASSERT_FALSE(not_child);
    EXPECT_EQ(not_child.error().message,
              "This menu item is not a child of this `Menu` or `Submenu`");
    EXPECT_FALSE(a->append(b));               // items have no children
    EXPECT_FALSE(menu->append(factory.menu()));  // a menu is never a child
}

TEST(MenuModel, ObserversFollowChanges) {
    struct Recorder : menu::Observer {
        std::vector<std::string> events;
        void on_text_changed(const menu::Object& o) override { events.push_back("text " + o.text()); }
        void on_enabled_changed(const menu::Object& o) override {
            events.push_back(o.enabled() ? "enabled" : "disabled");
        }
        void on_child_inserted(const menu::Object&, std::size_t at) override {
            events.push_back("insert " + std::to_string(at));
        }
        void on_child_removed(const menu::Object& parent, std::size_t at) override {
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
    submenu->remove_observer(&recorder);
    submenu->set_text("ignored");
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"text Go", "disabled", "insert 0", "remove x"}));
}

TEST(MenuModel, MnemonicConversion) {
    const std::pair<const char*, const char*> cases[] = {
        {"Back", "Back"},           {"&File", "_File"},   {"Save && Quit", "Save & Quit"},
        {"&&&Edit", "&_Edit"},      {"snake_case", "snake__case"}, {"end&", "end_"},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(menu::to_mnemonic(text), expected) << text;
}

TEST(UriList, FileUrisBecomeDecodedPaths) {
    const auto paths = paths_from_uris({"file:///tmp/a%20b.txt", "file:///home/r%C3%A9my/x",
                                        "file:///bad%FFbyte", "https://example.org/a%2Fb",
                                        "file:///100%"});
    EXPECT_EQ(paths, (std::vector<std::string>{"/tmp/a b.txt", "/home/r\xC3\xA9my/x",
                                               "/bad\xEF\xBF\xBD" "byte",
                                               "https://example.org/a/b", "/100%"}));
}

}  // namespace
}  // namespace halvenor::shell

#include "shell/window_label.hpp"

namespace halvenor::shell {
namespace {

TEST(WindowLabel, AlphanumericsAndFourPunctuationMarks) {
    for (const char* good : {"main", "a-b/c:d_e", "Fenêtre2", "\xE7\xAA\x97\xE5\x8F\xA3", ""}) {
        EXPECT_TRUE(is_valid_window_label(good)) << good;
    }
    for (const char* bad : {"main window", "a.b", "it's", "tab\t", "\xFF"}) {
        EXPECT_FALSE(is_valid_window_label(bad)) << bad;
    }
    EXPECT_EQ(label_taken_error("main"), "a window with label `main` already exists");
}

}  // namespace
}  // namespace halvenor::shell
