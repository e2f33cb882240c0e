/*
 * Drives the menu commands as a page would, with JSON bodies, and checks the replies together with
 * what happened behind them. The first tests call the decoders alone, which turn JSON into item
 * descriptions, positions and kinds. The rest use a fixture that owns the family and what it works
 * on: resource tables, a fake host and a sink that records scripts. A new object comes back as a
 * handle [rid, id]; its rid names an entry in the table of "main", through which a test reaches
 * the menu object itself. Clicks enter as run events and are seen as scripts in the sink.
 */
#include "commands/menu_family.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <vector>

#include "acl/reserved_names.hpp"
#include "bridge/protocol/channel.hpp"
#include "bridge/support/state_registry.hpp"
#include "bridge/support/task_pool.hpp"
#include "commands/menu_items.hpp"
#include "family_call.hpp"

namespace halvenor::commands {
namespace {

using nlohmann::json;

// Form indices of ItemDescription::form.
enum Form { existing, predefined, check, icon, submenu, plain };

// A description may carry the keys of several forms. `item` wins over `checked`, `checked` over
// `icon` and `icon` over `items`, so {item, text, checked} is predefined. A null `icon` or
// `checked` counts as absent, which leaves the plain form.
TEST(MenuItemDescriptions, TheFirstFormThatFitsWins) {
    struct Case {
        json value;
        int form;                // -1: refused
        // Looked for anywhere in the error, so a case can leave out the rest of a long text.
        std::string error_part;  // for refusals
    };
    const std::vector<Case> cases = {
        {json::array({7, "Check"}), existing, ""},
        {json::array({7, "Menu"}), existing, ""},  // refused when the object is made
        {json::array({7, "Bogus"}), -1, "unknown variant `Bogus`, expected one of `Menu`"},
        {json::array({-1, "MenuItem"}), -1, "expected an integer from 0 to 4294967295"},
        {{{"item", "Copy"}, {"text", "Take"}, {"checked", true}}, predefined, ""},
        {{{"item", {{"About", nullptr}}}}, predefined, ""},
        {{{"item", {{"About", {{"name", "N"}, {"authors", {"a", "b"}}}}}}}, predefined, ""},
        {{{"item", "About"}}, -1, std::string(about_as_string_error)},
        {{{"item", "Nope"}}, -1, "unknown variant `Nope`, expected one of `Separator`, `Copy`"},
        {{{"item", {{"About", {{"authors", "me"}}}}}}, -1, "`authors`: invalid type: string"},
        {{{"text", "t"}, {"checked", false}, {"icon", "Add"}}, check, ""},
        {{{"text", "t"}, {"checked", "yes"}}, -1, "`checked`: invalid type: string"},
        // An icon comes before a submenu: `items` beside it are ignored.
        {{{"text", "t"}, {"icon", "Add"}, {"items", json::array()}}, icon, ""},
        {{{"text", "t"}, {"icon", 12}}, icon, ""},
        {{{"text", "t"}, {"icon", {{"rgba", {0, 0, 0, 0}}, {"width", 1}, {"height", 1}}}},
         icon,
         ""},
        {{{"text", "t"}, {"icon", "Nope"}}, -1, "unknown variant `Nope`, expected one of `Add`"},
        {{{"text", "t"}, {"icon", true}}, -1, "matched none of the icon forms"},
        {{{"text", "t"}, {"items", {{{"text", "child"}}}}}, submenu, ""},
        {{{"text", "t"}, {"items", {{{"nothing", 1}}}}}, -1, "matched none of the item forms"},
        {{{"text", "t"}, {"items", "x"}}, -1, "expected a list of menu items"},
        {{{"text", "t"}}, plain, ""},
        {{{"text", "t"}, {"icon", nullptr}, {"checked", nullptr}, {"unknown", 1}}, plain, ""},
        {{{"text", "t"}, {"handler", "__CHANNEL__:9"}, {"id", "x"}, {"accelerator", "Nope"}},
         plain,
         ""},
        {{{"text", "t"}, {"handler", "__CHANNEL__:x"}}, -1, "invalid channel value"},
        {{{"text", 5}}, -1, "`text`: invalid type: number, expected a string"},
        {{{"text", "t"}, {"enabled", 1}}, -1, "`enabled`: invalid type: number"},
        {{{"checked", true}}, -1, "matched none of the item forms"},
        {json("Copy"), -1, "matched none of the item forms"},
        {json::array(), -1, "matched none of the item forms"},
        {json(3), -1, "matched none of the item forms"},
    };
    for (const Case& test : cases) {
        const auto item = decode_item(test.value);
        if (test.form < 0) {
            // ASSERT rather than EXPECT: the next line reads the error, which a decoded item does
            // not have.
            ASSERT_FALSE(item) << test.value.dump();
            EXPECT_NE(item.error().find(test.error_part), std::string::npos)
                << test.value.dump() << " -> " << item.error();
        } else {
            ASSERT_TRUE(item) << test.value.dump() << " -> " << item.error();
            // The enum is compared with the index of the variant, so Form must list its values in
            // the same order as the alternatives of ItemDescription::form.
            EXPECT_EQ(static_cast<int>(item->form.index()), test.form) << test.value.dump();
        }
    }
}

TEST(MenuItemDescriptions, FieldsOfTheFormThatFitted) {
    // The channel number is written with a plus sign, and "+12" still decodes to 12.
    const auto item = decode_item({{"text", "Open"},
                                   {"handler", "__CHANNEL__:+12"},
                                   {"id", "open"},
                                   {"enabled", false},
                                   {"accelerator", "Ctrl+O"}});
    ASSERT_TRUE(item);
    const ItemFields& fields = std::get<PlainItem>(item->form).fields;
    EXPECT_EQ(fields.handler, 12u);
    EXPECT_EQ(fields.id, "open");
    EXPECT_EQ(fields.text, "Open");
    EXPECT_EQ(fields.enabled, false);
    EXPECT_EQ(fields.accelerator, "Ctrl+O");

    // A list may mix descriptions with [rid, kind] pairs. The decoder is given no resource table,
    // so rid 3 is kept as a number without a check that it exists.
    const auto nested = decode_item(
        {{"text", "Sub"}, {"items", {{{"item", "Separator"}}, json::array({3, "Icon"})}}});
    ASSERT_TRUE(nested);
    const SubmenuItem& submenu = std::get<SubmenuItem>(nested->form);
    ASSERT_EQ(submenu.items.size(), 2u);
    EXPECT_EQ(std::get<PredefinedItem>(submenu.items[0].form).predefined.item,
              menu::Predefined::separator);
    EXPECT_EQ(std::get<ExistingItem>(submenu.items[1].form).rid, 3u);

    // The key is spelled shortVersion in the JSON and lands in short_version.
    const auto about = decode_predefined({{"About", {{"name", "N"}, {"shortVersion", "1"}}}});
    ASSERT_TRUE(about);
    ASSERT_TRUE(about->about);
    EXPECT_EQ(about->about->short_version, "1");
}

TEST(MenuItemDescriptions, NestingIsBounded) {
    json items = json::array({{{"text", "leaf"}}});
    // The loop runs max_item_depth + 2 times, because it counts from 0 up to and including
    // max_item_depth + 1. A bound of 3 would give five levels around the leaf, so the list is past
    // the bound whether or not the leaf counts as a level.
    for (std::size_t depth = 0; depth <= max_item_depth + 1; ++depth) {
        items = json::array({{{"text", "level"}, {"items", items}}});
    }
    const auto decoded = decode_items(items);
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().find("nested deeper"), std::string::npos);
}

TEST(MenuItemDescriptions, PositionsAndKinds) {
    // The extra key `z` is ignored. A physical position takes whole numbers, negative ones
    // included.
    const auto physical = decode_position({{"Physical", {{"x", 10}, {"y", -4}, {"z", 1}}}});
    ASSERT_TRUE(physical);
    EXPECT_EQ(physical->x, 10);
    EXPECT_EQ(physical->y, -4);
    EXPECT_TRUE(physical->physical);
    // The coordinates may also come as a pair [x, y], and logical ones may have fractions.
    const auto logical = decode_position({{"Logical", json::array({1.5, 2.25})}});
    ASSERT_TRUE(logical);
    EXPECT_EQ(logical->x, 1.5);
    EXPECT_FALSE(logical->physical);
    // In turn: a fractional physical coordinate, a missing `y`, an unknown tag, two tags at once,
    // and a pair with no tag to say which unit it is in.
    for (const json& bad :
         {json{{"Physical", {{"x", 1.5}, {"y", 0}}}}, json{{"Physical", {{"x", 1}}}},
          json{{"Elsewhere", {{"x", 1}, {"y", 1}}}},
          json{{"Logical", {{"x", 1}, {"y", 1}}}, {"Physical", {{"x", 1}, {"y", 1}}}},
          json::array({1, 2})}) {
        EXPECT_FALSE(decode_position(bad)) << bad.dump();
    }
    // Kind names are matched with their case: "Predefined" is accepted, while "menu" is refused
    // although `Menu` exists.
    EXPECT_EQ(decode_kind("Predefined").value(), menu::Kind::predefined);
    EXPECT_EQ(decode_kind("menu").error(),
              "unknown variant `menu`, expected one of `Menu`, `Submenu`, `MenuItem`, `Check`, "
              "`Icon`, `Predefined`");
}

// Records the scripts each web view was given.
struct RecordingSink final : bridge::ScriptSink {
    bool evaluate(const bridge::DocumentRef& document, std::string script) override {
        // Commands may answer from the task pool, so a script can arrive on another thread while
        // the test reads the map.
        std::lock_guard lock(mutex);
        scripts[document.webview].push_back(std::move(script));
        return true;
    }
    // Returns a copy made under the lock, so a test can go on using it while further scripts
    // arrive. A label without scripts gives an empty list.
    std::vector<std::string> of(const std::string& label) {
        std::lock_guard lock(mutex);
        return scripts[label];
    }
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> scripts;
};

// Plays the part of the windows. It only stores what it is given, in public members that a test
// can fill beforehand to act as the earlier menu and read afterwards.
struct FakeHost final : MenuHost {
    Expected<MenuRef, std::string> set_app_menu(MenuRef menu) override {
        // The menu that was there before goes back to the family, which hands it to the page as a
        // new handle. It is null when none was set.
        return std::exchange(app_menu, std::move(menu));
    }
    Expected<WindowMenuChange, std::string> set_window_menu(std::string_view window,
                                                            MenuRef menu) override {
        // "main" is the only window this host knows. For another name the menu is dropped and the
        // default change is returned, which the page sees as null.
        if (window != "main") return WindowMenuChange{};
        return WindowMenuChange{true, std::exchange(main_menu, std::move(menu))};
    }
    Expected<void, std::string> popup(std::string_view window, MenuRef menu,
                                      std::optional<PopupPosition> at) override {
        // The position is stored undecided, so a test can tell a popup without one from a popup at
        // a given point.
        popups.push_back({std::string(window), std::move(menu), at});
        return {};
    }
    struct Popup {
        std::string window;
        MenuRef menu;
        std::optional<PopupPosition> at;
    };
    MenuRef app_menu;
    MenuRef main_menu;
    std::vector<Popup> popups;
};

// GoogleTest builds a new fixture for each test, so tables, channels and the host start out empty
// and no test sees the objects of another.
class MenuFamilyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The queue uses the same document tracker as the context below, so channel delivery and
        // the commands agree on which document is shown.
        m_state.manage(std::make_shared<bridge::ChannelDataQueue>(m_documents));
        ASSERT_TRUE(m_family->setup(m_context));
    }

    // The reply, waited for: some commands answer from the task pool.
    bridge::CallReply call(std::string_view command, json body) {
        // A missing reply becomes a failure with a text of its own, so it shows up in the
        // comparison that follows instead of an empty optional being read.
        auto reply = halvenor::testing::call_family(*m_family, m_context, command, std::move(body));
        return reply ? std::move(*reply) : bridge::CallReply::fail("<not handled, or no reply>");
    }

    // The parsed result of a successful call. A failure is turned into a marked string, so a
    // comparison with the expected value fails and prints the reason. Commands with nothing to
    // return give null, which is why many tests compare with nullptr.
    json value(std::string_view command, json body) {
        const bridge::CallReply reply = call(command, std::move(body));
        if (reply.is_failure()) return "<failure: " + reply.failure.get<std::string>() + ">";
        return json::parse(reply.json_text);
    }

    // The error text of a failed call. A call that succeeds gives "<success>", which matches none
    // of the expected errors.
    std::string failure(std::string_view command, json body) {
        const bridge::CallReply reply = call(command, std::move(body));
        return reply.is_failure() ? reply.failure.get<std::string>() : "<success>";
    }

    // A new object's handle.
    json make(std::string_view kind, json options = nullptr, int channel = 1) {
        // The channel number is the callback that clicks on the object will run. Tests that do not
        // look at clicks share number 1.
        json body = {{"kind", kind}, {"handler", "__CHANNEL__:" + std::to_string(channel)}};
        // Without options the key is left out altogether instead of being sent as null.
        if (!options.is_null()) body["options"] = std::move(options);
        return value("new", std::move(body));
    }

    // Follows a handle to the object it stands for, so two handles can be tested for naming the
    // same object. The entry must still be in the table of "main"; a closed handle leads nowhere.
    menu::ObjectRef object(const json& handle) {
        return m_tables.find_webview("main")
            ->get<MenuResource>(handle[0].get<bridge::ResourceId>())
            .value()
            ->object();
    }

    // Asks through the `items` command, so each call adds one table entry per child. Where the
    // table is nearly full, tests read object(handle)->children() instead.
    std::vector<std::string> child_ids(const json& handle, std::string_view kind = "Menu") {
        std::vector<std::string> ids;
        for (const json& child : value("items", {{"rid", handle[0]}, {"kind", kind}})) {
            ids.push_back(child[1].get<std::string>());
        }
        return ids;
    }

    // The sink outlives the state: channels held there send their end
    // marker through it when they go.
    RecordingSink m_sink;
    bridge::DocumentTracker m_documents;
    // The document must have begun before any command is called in its name. Its generation also
    // marks the filler entries that some tests add to the table.
    bridge::DocumentRef m_page = m_documents.begin("main");
    menu::Factory m_factory;
    bridge::ResourceTables m_tables;
    std::shared_ptr<FakeHost> m_host = std::make_shared<FakeHost>();
    StateRegistry m_state;
    bridge::TaskPool m_tasks;
    // Members are initialised in the order of their declaration and destroyed in reverse. The
    // context and the family are built from the members above, so they have to stay below them.
    bridge::FamilyContext m_context{m_state, m_tasks, m_sink, m_documents};
    std::unique_ptr<bridge::CommandFamily> m_family = make_menu_family(
        MenuFamilyDeps{m_factory, m_tables, m_host, MenuFacts{"Halvenor Private Hire", "1.0.3"}});
};

TEST_F(MenuFamilyTest, NewObjectsTakeCounterIdsAndTheirOptions) {
    // With no options at all the item gets the first counter value as its id, as a string, an
    // empty text and the enabled state.
    const json item = make("MenuItem");
    ASSERT_TRUE(item.is_array()) << item;
    ASSERT_EQ(item.size(), 2u);
    EXPECT_EQ(item[1], "1");
    EXPECT_EQ(object(item)->text(), "");
    EXPECT_TRUE(object(item)->enabled());

    // An id that is given replaces the counter value, and the key of the accelerator is stored in
    // lower case: "Ctrl+D" gives "d".
    const json check = make("Check", {{"id", "dark"},
                                      {"text", "Dark"},
                                      {"checked", true},
                                      {"enabled", false},
                                      {"accelerator", "Ctrl+D"}});
    EXPECT_EQ(check[1], "dark");
    EXPECT_TRUE(object(check)->checked());
    EXPECT_FALSE(object(check)->enabled());
    EXPECT_EQ(object(check)->accelerator()->key, "d");

    // An Icon made without a picture falls back to the native icon "User".
    const json icon = make("Icon", {{"text", "Me"}});
    EXPECT_EQ(std::get<menu::NativeIcon>(*object(icon)->icon()),
              *menu::native_icon_from_name("User"));
    // One pixel takes four bytes, so width and height of 1 match the four values.
    const json picture =
        make("Icon", {{"icon", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}}});
    EXPECT_EQ(std::get<std::shared_ptr<const bridge::Image>>(*object(picture)->icon())->width(),
              1u);

    const json about = make("Predefined", {{"item", {{"About", {{"name", "Ride"}}}}}});
    // The text is put together from the name in the metadata: "Ride" gives "About Ride".
    EXPECT_EQ(object(about)->text(), "About Ride");
    EXPECT_EQ(value("text", {{"rid", about[0]}, {"kind", "Predefined"}}), "About Ride");
    // A predefined object has no default: without options there is nothing to say which one is
    // meant.
    EXPECT_EQ(failure("new", {{"kind", "Predefined"}, {"handler", "__CHANNEL__:1"}}),
              predefined_needs_item_error);

    const json open = {{"text", "Open"}};
    const json file = {{"text", "File"}, {"items", json::array({open})}};
    // One call builds the whole tree. Only the menu itself comes back as a handle, so the inner
    // items are reached through children().
    const json bar = make("Menu", {{"id", "bar"}, {"items", json::array({file})}});
    EXPECT_EQ(child_ids(bar).size(), 1u);
    EXPECT_EQ(object(bar)->children()[0]->children()[0]->text(), "Open");

    // The error names the argument and the command, so the page can tell which part of its body
    // was refused.
    EXPECT_NE(failure("new", {{"kind", "Toolbar"}, {"handler", "__CHANNEL__:1"}})
                  .find("invalid args `kind` for command `new`: unknown variant `Toolbar`"),
              std::string::npos);
    EXPECT_NE(
        failure("new", {{"kind", "MenuItem"}, {"handler", "1"}}).find("invalid channel value"),
        std::string::npos);
    // A fault inside a nested description refuses the whole call, with the text of the decoder
    // carried along.
    EXPECT_NE(failure("new", {{"kind", "Menu"},
                              {"options", {{"items", {{{"item", "About"}}}}}},
                              {"handler", "__CHANNEL__:1"}})
                  .find(about_as_string_error),
              std::string::npos);
}

TEST_F(MenuFamilyTest, ChildrenArePlacedInOrder) {
    const json bar = make("Menu", {{"items", {{{"id", "c"}, {"text", "C"}}}}});
    // Each item is put at the very front in its turn, so the list comes out reversed: A gives a, c
    // and then B gives b, a, c.
    ASSERT_EQ(
        value("prepend", {{"rid", bar[0]},
                          {"kind", "Menu"},
                          {"items", {{{"id", "a"}, {"text", "A"}}, {{"id", "b"}, {"text", "B"}}}}}),
        nullptr);
    EXPECT_EQ(child_ids(bar), (std::vector<std::string>{"b", "a", "c"}));

    const json sub = make(
        "Submenu",
        {{"text", "S"}, {"items", {{{"id", "c"}, {"text", "C"}}, {{"id", "d"}, {"text", "D"}}}}});
    // Unlike prepend, insert moves on by one for each item: a goes to position 1 and b to 2, which
    // keeps their order between c and d.
    ASSERT_EQ(
        value("insert", {{"rid", sub[0]},
                         {"kind", "Submenu"},
                         {"position", 1},
                         {"items", {{{"id", "a"}, {"text", "A"}}, {{"id", "b"}, {"text", "B"}}}}}),
        nullptr);
    EXPECT_EQ(child_ids(sub, "Submenu"), (std::vector<std::string>{"c", "a", "b", "d"}));
    // A position past the end appends; the largest one does not wrap around.
    ASSERT_EQ(
        value("insert", {{"rid", sub[0]},
                         {"kind", "Submenu"},
                         {"position", std::numeric_limits<std::uint64_t>::max()},
                         {"items", {{{"id", "y"}, {"text", "Y"}}, {{"id", "z"}, {"text", "Z"}}}}}),
        nullptr);
    // Adding 1 to the largest position after placing y would give 0, and z would have come out in
    // front of c.
    EXPECT_EQ(child_ids(sub, "Submenu"), (std::vector<std::string>{"c", "a", "b", "d", "y", "z"}));

    // An existing object joins by [rid, kind]; a failure keeps what came before.
    const json item = make("MenuItem", {{"id", "e"}});
    EXPECT_EQ(failure("append", {{"rid", bar[0]},
                                 {"kind", "Menu"},
                                 {"items",
                                  {json::array({item[0], "MenuItem"}),
                                   json::array({12345, "MenuItem"}),
                                   {{"text", "never"}}}}}),
              "The resource id 12345 is invalid.");
    EXPECT_EQ(child_ids(bar), (std::vector<std::string>{"b", "a", "c", "e"}));
    // The id exists but belongs to a MenuItem. Asking for it as a Check gives the same error as an
    // id that was never handed out.
    EXPECT_EQ(
        failure("append",
                {{"rid", bar[0]}, {"kind", "Menu"}, {"items", {json::array({item[0], "Check"})}}}),
        "The resource id " + item[0].dump() + " is invalid.");
    // A Menu is only ever a root. Its kind is refused as a child, before the question of a menu
    // inside itself arises.
    EXPECT_EQ(
        failure("append",
                {{"rid", bar[0]}, {"kind", "Menu"}, {"items", {json::array({bar[0], "Menu"})}}}),
        unexpected_kind_error);
    // A Submenu is a legal child kind, so this is refused by the menu objects themselves, and the
    // text carries their prefix. Accepting it would make a tree without an end.
    EXPECT_EQ(failure("append", {{"rid", sub[0]},
                                 {"kind", "Submenu"},
                                 {"items", {json::array({sub[0], "Submenu"})}}}),
              std::string(menu_error_prefix) + std::string(menu::placed_inside_itself_error));
}

TEST_F(MenuFamilyTest, HandedOutChildrenAreNewTableEntries) {
    const json bar =
        make("Menu",
             {{"items",
               {{{"id", "file"}, {"text", "File"}, {"items", {{{"id", "open"}, {"text", "Open"}}}}},
                {{"id", "quit"}, {"text", "Quit"}}}}});
    const json first = value("items", {{"rid", bar[0]}, {"kind", "Menu"}});
    const json second = value("items", {{"rid", bar[0]}, {"kind", "Menu"}});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0][1], "file");
    EXPECT_EQ(first[0][2], "Submenu");
    EXPECT_EQ(first[1][2], "MenuItem");
    // Each call makes its own handles, so the ids differ while the object behind them is one and
    // the same.
    EXPECT_NE(first[0][0], second[0][0]);
    EXPECT_EQ(object(first[0]), object(second[0]));

    // The search covers direct children only: "quit" is found, while "open" sits inside the File
    // submenu and gives null.
    EXPECT_EQ(value("get", {{"rid", bar[0]}, {"kind", "Menu"}, {"id", "quit"}})[1], "quit");
    EXPECT_EQ(value("get", {{"rid", bar[0]}, {"kind", "Menu"}, {"id", "open"}}), nullptr);

    // Two children have positions 0 and 1. Position 2 is past the end, and the answer is null, not
    // an error.
    EXPECT_EQ(value("remove_at", {{"rid", bar[0]}, {"kind", "Menu"}, {"position", 2}}), nullptr);
    // The removed item is handed back as a live handle, so the page can place it somewhere else.
    const json removed = value("remove_at", {{"rid", bar[0]}, {"kind", "Menu"}, {"position", 1}});
    EXPECT_EQ(removed[1], "quit");
    EXPECT_EQ(child_ids(bar), (std::vector<std::string>{"file"}));

    // The handle is still valid, so the refusal comes from the item having no place in this menu,
    // not from its id.
    EXPECT_EQ(failure("remove", {{"rid", bar[0]},
                                 {"kind", "Menu"},
                                 {"item", json::array({removed[0], "MenuItem"})}}),
              "menu error: This menu item is not a child of this `Menu` or `Submenu`");
    // The child is removed through an older handle than those handed out since. What counts is the
    // object it leads to, not the number.
    EXPECT_EQ(
        value("remove",
              {{"rid", bar[0]}, {"kind", "Menu"}, {"item", json::array({first[0][0], "Submenu"})}}),
        nullptr);
    EXPECT_TRUE(child_ids(bar).empty());
    EXPECT_EQ(failure("remove",
                      {{"rid", bar[0]}, {"kind", "Menu"}, {"item", json::array({bar[0], "Menu"})}}),
              unexpected_kind_error);
}

TEST_F(MenuFamilyTest, KindsAreCheckedBeforeTheTable) {
    const json item = make("MenuItem", {{"text", "Plain"}});
    const json check = make("Check", {{"text", "Mark"}});
    const json bar = make("Menu");
    const json sub = make("Submenu", {{"text", "Sub"}});
    // Menu-or-submenu commands refuse other kinds, even for unknown ids.
    for (const char* command : {"append", "prepend", "items", "popup"}) {
        EXPECT_EQ(failure(command, {{"rid", 999}, {"kind", "MenuItem"}, {"items", json::array()}}),
                  unexpected_kind_error)
            << command;
    }
    // The kinds accepted differ from command to command. Here a Menu is refused for text, a
    // Predefined for the enabled state, a Submenu for an accelerator and a MenuItem for an icon.
    EXPECT_EQ(failure("text", {{"rid", bar[0]}, {"kind", "Menu"}}), unexpected_kind_error);
    EXPECT_EQ(failure("is_enabled", {{"rid", 1}, {"kind", "Predefined"}}), unexpected_kind_error);
    EXPECT_EQ(
        failure("set_accelerator", {{"rid", sub[0]}, {"kind", "Submenu"}, {"accelerator", "K"}}),
        unexpected_kind_error);
    EXPECT_EQ(failure("set_icon", {{"rid", item[0]}, {"kind", "MenuItem"}, {"icon", "Add"}}),
              unexpected_kind_error);
    // A known id of another kind is an invalid resource.
    EXPECT_EQ(failure("text", {{"rid", item[0]}, {"kind", "Check"}}),
              "The resource id " + item[0].dump() + " is invalid.");
    // This command takes no kind, as only a Check can be checked. It looks the id up as a Check,
    // and so a MenuItem is an invalid resource.
    EXPECT_EQ(failure("is_checked", {{"rid", item[0]}}),
              "The resource id " + item[0].dump() + " is invalid.");
    EXPECT_EQ(failure("items", {{"rid", sub[0]}, {"kind", "Menu"}}),
              "The resource id " + sub[0].dump() + " is invalid.");

    // The same objects still work after the refusals above, and each setter is confirmed by
    // reading the value back through its own command.
    EXPECT_EQ(value("set_text", {{"rid", item[0]}, {"kind", "MenuItem"}, {"text", "Renamed"}}),
              nullptr);
    EXPECT_EQ(value("text", {{"rid", item[0]}, {"kind", "MenuItem"}}), "Renamed");
    EXPECT_EQ(value("set_enabled", {{"rid", sub[0]}, {"kind", "Submenu"}, {"enabled", false}}),
              nullptr);
    EXPECT_EQ(value("is_enabled", {{"rid", sub[0]}, {"kind", "Submenu"}}), false);
    EXPECT_EQ(value("set_checked", {{"rid", check[0]}, {"checked", true}}), nullptr);
    EXPECT_EQ(value("is_checked", {{"rid", check[0]}}), true);
}

TEST_F(MenuFamilyTest, AcceleratorsAndIconsChange) {
    const json item = make("MenuItem", {{"text", "Go"}, {"accelerator", "Ctrl+G"}});
    // The accelerator has to be there first, or its absence after the next call would show
    // nothing.
    ASSERT_TRUE(object(item)->accelerator());
    // Not an accelerator: the call succeeds and the item has none.
    EXPECT_EQ(value("set_accelerator",
                    {{"rid", item[0]}, {"kind", "MenuItem"}, {"accelerator", "Ctrl+Ctrl"}}),
              nullptr);
    EXPECT_FALSE(object(item)->accelerator());
    EXPECT_EQ(value("set_accelerator",
                    {{"rid", item[0]}, {"kind", "MenuItem"}, {"accelerator", "Shift + Alt + K"}}),
              nullptr);
    // Spaces around the plus signs and upper or lower case make no difference to the parsed
    // accelerator.
    EXPECT_EQ(object(item)->accelerator(), menu::parse_accelerator("shift+alt+k"));
    // Null is a value with a meaning here: it takes the accelerator away.
    EXPECT_EQ(value("set_accelerator",
                    {{"rid", item[0]}, {"kind", "MenuItem"}, {"accelerator", nullptr}}),
              nullptr);
    EXPECT_FALSE(object(item)->accelerator());

    const json sub = make("Submenu", {{"text", "S"}, {"icon", "Folder"}});
    ASSERT_TRUE(object(sub)->icon());
    EXPECT_EQ(value("set_icon", {{"rid", sub[0]}, {"kind", "Submenu"}, {"icon", nullptr}}),
              nullptr);
    EXPECT_FALSE(object(sub)->icon());
    // A number is read as the id of an image in the table, so the error tells of the failed lookup
    // inside the text about icon forms.
    EXPECT_NE(failure("set_icon", {{"rid", sub[0]}, {"kind", "Submenu"}, {"icon", 4242}})
                  .find("matched none of the icon forms (a native icon name, or an image): The "
                        "resource id 4242 is invalid."),
              std::string::npos);
    EXPECT_NE(failure("set_icon", {{"rid", sub[0]}, {"kind", "Submenu"}, {"icon", "Folders"}})
                  .find("unknown variant `Folders`"),
              std::string::npos);
}

// An icon that makes no picture (encoded bytes, a closed image, a value of no
// form) is a malformed argument like any other: its text comes inside the
// invalid-arguments text of the argument it was read from.
TEST_F(MenuFamilyTest, IconRefusalsComeInsideTheInvalidArgumentsText) {
    const json sub = make("Submenu", {{"text", "S"}});
    const json bar = make("Menu");
    const std::string forms = std::string(no_icon_form_prefix);
    const std::string bytes = forms + "expected RGBA image data, found raw bytes";
    const std::string closed = forms + "The resource id 4242 is invalid.";
    // Each entry holds a command, its body and the complete error, compared as a whole. An item's
    // icon may be a name or an image, so its errors start with the prefix about forms. The icon
    // inside About metadata takes image data alone, so the last text has no such prefix, and its
    // string is reported as a file path.
    const std::pair<std::pair<std::string, json>, std::string> cases[] = {
        {{"set_icon", {{"rid", sub[0]}, {"kind", "Submenu"}, {"icon", {1, 2, 3}}}},
         "invalid args `icon` for command `set_icon`: " + bytes},
        {{"set_icon", {{"rid", sub[0]}, {"kind", "Submenu"}, {"icon", 4242}}},
         "invalid args `icon` for command `set_icon`: " + closed},
        {{"set_icon", {{"rid", sub[0]}, {"kind", "Submenu"}, {"icon", true}}},
         "invalid args `icon` for command `set_icon`: " + forms + "found boolean"},
        {{"new", {{"kind", "Icon"}, {"options", {{"icon", 4242}}}, {"handler", "__CHANNEL__:1"}}},
         "invalid args `options` for command `new`: " + closed},
        {{"append",
          {{"rid", bar[0]}, {"kind", "Menu"},
           {"items", {{{"text", "s"}, {"items", {{{"text", "i"}, {"icon", {1}}}}}}}}}},
         "invalid args `items` for command `append`: " + forms +
             "expected RGBA image data, found raw bytes"},
        {{"append",
          {{"rid", bar[0]}, {"kind", "Menu"},
           {"items", {{{"text", "s"}, {"items", {{{"item", {{"About", {{"icon", "/x.png"}}}}}}}}}}}}},
         "invalid args `items` for command `append`: expected RGBA image data, found a file path"},
    };
    for (const auto& [request, text] : cases) {
        EXPECT_EQ(failure(request.first, request.second), text) << request.second;
    }
}

TEST_F(MenuFamilyTest, ClicksGoToTheLatestChannelOfTheirId) {
    make("MenuItem", {{"id", "shared"}}, 5);
    make("MenuItem", {{"id", "shared"}}, 6);
    // No id is given, so the click further down has to use the counter id read back from the
    // handle.
    const json other = make("Check", {{"text", "x"}}, 7);
    // Items described in a list register their own channels.
    make("Menu", {{"items", {{{"id", "listed"}, {"text", "L"}, {"handler", "__CHANNEL__:8"}}}}}, 9);
    // Counted only now, because replacing channel 5 by 6 has already sent a script of its own.
    const auto before = m_sink.of("main").size();
    // Four clicks but three scripts: no item has the id "nobody", so that click is dropped without
    // a message.
    for (const std::string& id :
         std::vector<std::string>{"shared", other[1].get<std::string>(), "listed", "nobody"}) {
        bridge::RunEvent event;
        event.kind = bridge::RunEvent::Kind::menu_event;
        event.menu_id = id;
        m_family->on_run_event(event);
    }
    const auto scripts = m_sink.of("main");
    ASSERT_EQ(scripts.size(), before + 3);
    // Checks the i-th script since the count: which callback it runs and which id it carries. The
    // index is 0 throughout, since each of these channels sends its first message here.
    const auto delivered = [&](std::size_t i, int callback, const std::string& message) {
        const std::string& script = scripts[before + i];
        EXPECT_NE(script.find("runCallback(" + std::to_string(callback) + ", "), std::string::npos)
            << script;
        EXPECT_NE(script.find("{ message: " + message + ", index: 0 }"), std::string::npos)
            << script;
    };
    // Both objects have the id "shared", and the click runs 6, registered last, not 5.
    delivered(0, 6, "\"shared\"");
    delivered(1, 7, json(other[1]).dump());
    delivered(2, 8, "\"listed\"");
    // The replaced channel was released: its end marker went out at once.
    bool ended = false;
    // Only scripts from before the clicks are searched, which proves that the end marker did not
    // wait for one. Its index is 0 because channel 5 never carried a message.
    for (std::size_t i = 0; i < before; ++i) {
        ended = ended || (scripts[i].find("runCallback(5, ") != std::string::npos &&
                          scripts[i].find("end: true, index: 0") != std::string::npos);
    }
    EXPECT_TRUE(ended);
}

// A click reaches the channel of the document that registered it only while
// that document is shown and the object it was registered for lives.
TEST_F(MenuFamilyTest, ChannelsEndWithTheirDocumentAndTheirObject) {
    // Sends one click and returns how many scripts it caused: 1 when a channel heard it, 0 when
    // none did.
    auto click = [&](const std::string& id) {
        bridge::RunEvent event;
        event.kind = bridge::RunEvent::Kind::menu_event;
        event.menu_id = id;
        const auto before = m_sink.of("main").size();
        m_family->on_run_event(event);
        return m_sink.of("main").size() - before;
    };
    // The registry is taken from the shared state, where it is available once setup has run, so
    // the test can count channels directly.
    auto registry = m_state.get<MenuChannelRegistry>();
    ASSERT_TRUE(registry);
    const json kept = make("MenuItem", {{"id", "kept"}}, 5);
    const json closed = make("MenuItem", {{"id", "closed"}}, 6);
    EXPECT_EQ(registry->size(), 2u);
    EXPECT_EQ(click("kept"), 1u);

    // Closing the page's only hold on an item that is shown nowhere ends it,
    // and its channel with it.
    m_tables.find_webview("main")->close(closed[0].get<bridge::ResourceId>());
    EXPECT_EQ(click("closed"), 0u);

    // The document is replaced: the first document's channels go, also for
    // objects that still live (a menu shown in the menu bar).
    m_host->app_menu = object(kept);
    // The tracker must hold the new document before the family hears of the change, so that the
    // channels of the first one can be told apart as outdated.
    m_documents.begin("main");
    m_family->on_document_changed("main");
    EXPECT_EQ(registry->size(), 0u);
    EXPECT_EQ(click("kept"), 0u);
}

// Ids need not be unique: an id's clicks keep reaching the latest channel
// registered under it while any object with that id lives, whichever of
// them goes first, and a `new` the table refuses registers nothing.
TEST_F(MenuFamilyTest, AnIdKeepsItsChannelWhileAnyObjectWithItLives) {
    // Clicks and returns the callback number that heard it, cut from the script: "runCallback(" is
    // 12 characters long, so the number runs from there to the comma. Without a new script the
    // answer is "nobody".
    const auto clicked = [&](const std::string& id) -> std::string {
        bridge::RunEvent event;
        event.kind = bridge::RunEvent::Kind::menu_event;
        event.menu_id = id;
        const auto before = m_sink.of("main").size();
        m_family->on_run_event(event);
        const auto scripts = m_sink.of("main");
        if (scripts.size() == before) return "nobody";
        const std::string& script = scripts.back();
        const auto start = script.find("runCallback(") + 12;
        return script.substr(start, script.find(',', start) - start);
    };
    // The later object goes first: the earlier one still hears its clicks,
    // on the latest channel.
    const json first = make("MenuItem", {{"id", "ride"}}, 5);
    const json second = make("MenuItem", {{"id", "ride"}}, 6);
    const auto table = m_tables.find_webview("main");
    // ASSERT_TRUE leaves the enclosing function with a plain return, so this lambda must return
    // nothing.
    const auto close = [&](const json& handle) {
        ASSERT_TRUE(table->close(handle[0].get<bridge::ResourceId>()));
    };
    close(second);
    // Callback 6 was registered with the object just closed. It still answers, because the id is
    // kept alive by the first object.
    EXPECT_EQ(clicked("ride"), "6");
    close(first);
    EXPECT_EQ(clicked("ride"), "nobody");

    // The earlier object goes first.
    const json third = make("MenuItem", {{"id", "trip"}}, 7);
    // The two objects are of different kinds. Channels go by id alone, so the Check takes over the
    // clicks of the MenuItem.
    const json fourth = make("Check", {{"id", "trip"}, {"text", "t"}}, 8);
    close(third);
    EXPECT_EQ(clicked("trip"), "8");
    close(fourth);
    EXPECT_EQ(clicked("trip"), "nobody");

    // A `new` refused by a full table leaves the id's channel as it was.
    const json kept = make("MenuItem", {{"id", "full"}}, 9);
    // Plain resources fill the rest of the table, which leaves no entry for the next object.
    while (table->size() < bridge::max_table_resources) {
        ASSERT_TRUE(table->add(std::make_shared<bridge::Resource>(), m_page.generation));
    }
    EXPECT_EQ(failure("new", {{"kind", "MenuItem"},
                              {"options", {{"id", "full"}}},
                              {"handler", "__CHANNEL__:10"}}),
              bridge::resource_table_full_error);
    // Had the channel been registered before the table was asked, this click would have gone to
    // 10.
    EXPECT_EQ(clicked("full"), "9");
    ASSERT_NE(kept, nullptr);
}

// Every place an object appears counts: a menu that would show more than the
// bound is refused before it is built, and nothing of it is placed.
TEST_F(MenuFamilyTest, AMenuPastTheItemBoundIsRefused) {
    const json item = make("MenuItem", {{"text", "i"}});
    json level = make("Submenu", {{"text", "s"}});
    // One object may stand in the same submenu many times, and each appearance counts as an item
    // shown.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(
            value("append",
                  {{"rid", level[0]}, {"kind", "Submenu"}, {"items", {{item[0], "MenuItem"}}}}),
            nullptr);
    }
    const json outer = make("Submenu", {{"text", "o"}});
    json items = json::array();
    // Again a single object, listed 99 times, so very few table entries are enough to reach a
    // large menu.
    for (int i = 0; i < 99; ++i) items.push_back({level[0], "Submenu"});
    EXPECT_EQ(value("append", {{"rid", outer[0]}, {"kind", "Submenu"}, {"items", items}}), nullptr);
    // Each appearance of the inner submenu counts its 100 items and itself, so 99 * 101 = 9999.
    EXPECT_EQ(object(outer)->shown_items(), 99 * 101u);
    const std::string refused =
        std::string(menu_error_prefix) + std::string(menu::too_many_items_error);
    // One more appearance would add 101 and make 10100.
    EXPECT_EQ(failure("append",
                      {{"rid", outer[0]}, {"kind", "Submenu"}, {"items", {{level[0], "Submenu"}}}}),
              refused);
    EXPECT_EQ(object(outer)->children().size(), 99u);
    // The same through a deeper level: the outer submenu would grow too.
    EXPECT_EQ(failure("append",
                      {{"rid", level[0]}, {"kind", "Submenu"}, {"items", {{item[0], "MenuItem"}}}}),
              refused);
    // One more item would bring the inner submenu to 102 with itself, and the outer one to 99 *
    // 102 = 10098. The check therefore has to look at the menus above the one being changed, not
    // only at that one.
    EXPECT_EQ(object(level)->children().size(), 100u);
}

TEST_F(MenuFamilyTest, DefaultMenuHasEditWindowAndHelp) {
    const json bar = value("create_default", json::object());
    ASSERT_EQ(bar.size(), 2u);
    const auto& submenus = object(bar)->children();
    ASSERT_EQ(submenus.size(), 3u);
    EXPECT_EQ(submenus[0]->text(), default_edit_text);
    // These two submenus are recognised by their reserved ids and not by their text.
    EXPECT_EQ(submenus[1]->id(), names::window_menu_id);
    EXPECT_EQ(submenus[2]->id(), names::help_menu_id);
    std::vector<menu::Predefined> edit;
    // Each child is dereferenced as a predefined item, so the Edit submenu may hold nothing else;
    // even the separators are predefined.
    for (const auto& item : submenus[0]->children()) edit.push_back(*item->predefined());
    using P = menu::Predefined;
    EXPECT_EQ(edit, (std::vector<P>{P::undo, P::redo, P::separator, P::cut, P::copy, P::paste,
                                    P::select_all}));
    ASSERT_EQ(submenus[1]->children().size(), 3u);
    EXPECT_EQ(submenus[1]->children()[2]->predefined(), P::close_window);
    const auto& about = submenus[2]->children().at(0);
    ASSERT_NE(about->about(), nullptr);
    // Name and version come from the MenuFacts that the fixture passed to the family.
    EXPECT_EQ(about->about()->name, "Halvenor Private Hire");
    EXPECT_EQ(about->about()->version, "1.0.3");
}

TEST_F(MenuFamilyTest, AFullTableRefusesBeforeAnythingChanges) {
    const json bar =
        make("Menu", {{"items", {{{"id", "a"}, {"text", "A"}}, {{"id", "b"}, {"text", "B"}}}}});
    // Both places get an earlier menu, because it is the replaced menu that needs a new handle and
    // with it a table entry.
    m_host->app_menu = m_factory.menu("navigate");
    m_host->main_menu = m_factory.menu("window");
    const auto table = m_tables.find_webview("main");
    // Leave room for exactly one entry: two handles do not fit.
    while (table->size() < bridge::max_table_resources - 1) {
        ASSERT_TRUE(table->add(std::make_shared<bridge::Resource>(), m_page.generation));
    }
    const std::string full(bridge::resource_table_full_error);
    EXPECT_EQ(failure("items", {{"rid", bar[0]}, {"kind", "Menu"}}), full);
    // The menu has two children and one entry is free. Handing out the first and then failing on
    // the second would have left the table full.
    EXPECT_EQ(table->size(), bridge::max_table_resources - 1);  // no partial handles

    ASSERT_TRUE(table->add(std::make_shared<bridge::Resource>(), m_page.generation));  // now full
    // Even a removal needs room, as the item taken out is returned as a new handle.
    EXPECT_EQ(failure("remove_at", {{"rid", bar[0]}, {"kind", "Menu"}, {"position", 0}}), full);
    // Read from the object directly, since the `items` command has no room for its handles here.
    EXPECT_EQ(object(bar)->children().size(), 2u);  // still in the menu
    EXPECT_EQ(failure("set_as_app_menu", {{"rid", bar[0]}}), full);
    // The host still has its old menu, so the room was checked before the host was asked to change
    // anything. Otherwise the old menu would be gone with no handle to bring it back.
    EXPECT_EQ(m_host->app_menu->id(), "navigate");
    EXPECT_EQ(failure("set_as_window_menu", {{"rid", bar[0]}}), full);
    EXPECT_EQ(m_host->main_menu->id(), "window");
}

TEST_F(MenuFamilyTest, MenuBarsAndPopupsGoThroughTheHost) {
    const json bar = make("Menu", {{"id", "page"}});
    m_host->app_menu = m_factory.menu("navigate");
    const json previous = value("set_as_app_menu", {{"rid", bar[0]}});
    ASSERT_EQ(previous.size(), 2u);
    EXPECT_EQ(previous[1], "navigate");
    EXPECT_EQ(m_host->app_menu, object(bar));
    // The handle of the replaced menu can be used to put it back, and the reply then names the
    // menu that gave way.
    EXPECT_EQ(value("set_as_app_menu", {{"rid", previous[0]}})[1], "page");

    // The host does not know this window, so there is no earlier menu to hand back, and the menu
    // of "main" stays unset.
    EXPECT_EQ(value("set_as_window_menu", {{"rid", bar[0]}, {"window", "elsewhere"}}), nullptr);
    EXPECT_EQ(m_host->main_menu, nullptr);
    // Without a window name the command applies to the window of the calling page, here "main".
    EXPECT_EQ(value("set_as_window_menu", {{"rid", bar[0]}}), nullptr);  // none before
    EXPECT_EQ(m_host->main_menu, object(bar));
    // Setting the same menu again counts as a change like any other: it comes back as its own
    // predecessor.
    EXPECT_EQ(value("set_as_window_menu", {{"rid", bar[0]}})[1], "page");
    EXPECT_EQ(failure("set_as_app_menu", {{"rid", 31337}}), "The resource id 31337 is invalid.");

    const json sub = make("Submenu", {{"text", "S"}});
    // The position is optional in the body but must carry its unit as a tag, and logical
    // coordinates may mix whole and fractional numbers.
    EXPECT_EQ(value("popup", {{"rid", sub[0]},
                              {"kind", "Submenu"},
                              {"at", {{"Logical", {{"x", 3.5}, {"y", 4}}}}}}),
              nullptr);
    ASSERT_EQ(m_host->popups.size(), 1u);
    EXPECT_EQ(m_host->popups[0].window, "main");
    EXPECT_EQ(m_host->popups[0].menu, object(sub));
    EXPECT_EQ(m_host->popups[0].at->x, 3.5);
    EXPECT_FALSE(m_host->popups[0].at->physical);
    // The same kind of coordinates without the tag is refused as a malformed argument.
    EXPECT_NE(failure("popup", {{"rid", sub[0]}, {"kind", "Submenu"}, {"at", {{"x", 1}, {"y", 2}}}})
                  .find("invalid args `at` for command `popup`"),
              std::string::npos);

    // Only `rid` is read, and never looked up.
    for (const char* command : {"set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp"}) {
        // The id is larger than a signed 32-bit number can hold but below the limit of 4294967295,
        // so it is accepted as an id.
        EXPECT_EQ(value(command, {{"rid", 4000000000u}}), nullptr) << command;
        // The argument is still decoded, so a string in place of the number is refused.
        EXPECT_NE(failure(command, {{"rid", "x"}}).find("invalid args `rid`"), std::string::npos);
    }
}

}  // namespace
}  // namespace halvenor::commands
