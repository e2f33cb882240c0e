/*
 * Checks how events reach page listeners, from the pure parts up to the commands a page calls. The
 * first tests cover names, targets and the matching rules; the next ones cover the registry that
 * stores listeners by document and the scripts that carry a delivery. The hub tests join registry,
 * document tracker and web-view table, with FakeTable recording what would be posted. The last
 * group runs the whole command family through FamilyFixture, where registration scripts end up in
 * the sink and deliveries in the table. Listener ids are counted from 0 by each hub, and many
 * expectations rely on that.
 */
#include "bridge/events/event_channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "acl/catalog.hpp"
#include "acl/reserved_names.hpp"
#include "bridge/protocol/family.hpp"
#include "bridge/protocol/scripts.hpp"
#include "bridge/support/state_registry.hpp"
#include "bridge/support/task_pool.hpp"
#include "commands/event_family.hpp"
#include "family_call.hpp"

namespace halvenor::bridge {
namespace {

using nlohmann::json;
using Kind = EventTarget::Kind;

// The application's web-view table: labels in order, each showing a
// document, and every script posted (with the web view it went to).
class FakeTable final : public WebviewTable {
  public:
    // "main" is in the table and shows a document from the start, so a test can register listeners
    // for it at once.
    FakeTable() { show("main"); }

    // The web view shows a new document (and is in the table).
    DocumentRef show(const std::string& label) {
        // A label shown again keeps its place in the walk and gets a new document, which is how
        // the tests imitate a reload.
        if (std::ranges::find(labels, label) == labels.end()) labels.push_back(label);
        return documents.begin(label);
    }
    DocumentRef document(const std::string& label) const { return documents.current(label); }

    // The hub is given this same tracker, so show() and documents.end() change at once which
    // document it takes as current.
    DocumentTracker documents;
    std::vector<std::string> labels;
    std::vector<std::pair<std::string, std::string>> posted;
    // Filled in step with `posted`: the same index in both is the same script. A test that clears
    // one and goes on to index the other has to clear both.
    std::vector<DocumentRef> posted_to;
    std::set<std::string> refusing;  // labels whose requests cannot be made

    void for_each_webview(const std::function<bool(std::string_view)>& visit) override {
        // The visitor's false ends the walk, so web views later in `labels` are not visited. The
        // test of failed requests depends on this.
        for (const std::string& label : labels) {
            if (!visit(label)) return;
        }
    }
    bool post_script(const DocumentRef& document, std::string script) override {
        // A refused script is not recorded, so `posted` holds the accepted ones alone.
        if (refusing.contains(document.webview)) return false;
        posted.emplace_back(document.webview, std::move(script));
        posted_to.push_back(document);
        return true;
    }
};

// The delivery script the hub posts for a payload's JSON text: an object or
// array as JSON.parse of a string literal, anything else as it is.
std::string delivery(std::string_view event, std::string_view payload, std::string_view ids) {
    // The payload is put between the quotes as it stands, with no escaping. Use this helper with
    // payloads that hold no single quote or backslash; otherwise the expected text would no longer
    // be a literal of the same value.
    const bool container = payload.starts_with('{') || payload.starts_with('[');
    const std::string value =
        container ? "JSON.parse('" + std::string(payload) + "')" : std::string(payload);
    // `ids` is the finished array text with its brackets, such as "[4,0]", not a list of numbers
    // to be joined here.
    return "(function () { const fn = window['__internal_unstable_listeners_function_id__']; "
           "fn && fn({event: '" +
           std::string(event) + "', payload: " + value + "}, " + std::string(ids) + ") })()";
}

TEST(EventName, LettersDigitsAndFourMarksOnly) {
    // The empty name counts as valid, and letters are not limited to ASCII: accented, Greek and
    // Japanese ones pass.
    for (const char* name : {"", "ride", "ride-booked", "a/b:c_d", "Zürich", "東京", "café2",
                             "Ωmega_9", "halvenor://resize"}) {
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    }
    // A dot, a space and quotes are refused, and so are the line separator U+2028, bytes that are
    // not UTF-8, and an emoji, which is neither a letter nor a digit.
    for (const char* name : {"a b", "a.b", "it's", "a\"b", "a\\b", "line\nbreak", "tab\t",
                             "a\u2028b", "\xff\xfe", "semi;colon", "emoji\U0001F697"}) {
        EXPECT_FALSE(is_valid_event_name(name)) << name;
    }
    // The length is given because a plain literal would end at the zero byte and leave "a", which
    // is a valid name.
    EXPECT_FALSE(is_valid_event_name(std::string_view("a\0b", 3)));
}

TEST(EventTargetJson, SixFormsKindFirstLabelSecondCompact) {
    const std::pair<EventTarget, std::string> forms[] = {
        {EventTarget::any(), R"({"kind":"Any"})"},
        {EventTarget::any_label("main"), R"({"kind":"AnyLabel","label":"main"})"},
        {EventTarget::app(), R"({"kind":"App"})"},
        {EventTarget::window("main"), R"({"kind":"Window","label":"main"})"},
        {EventTarget::webview("main"), R"({"kind":"Webview","label":"main"})"},
        {EventTarget::webview_window("main"), R"({"kind":"WebviewWindow","label":"main"})"},
    };
    // Each form is written and then read back, so writer and reader cannot drift apart unnoticed.
    // The text is compared exactly, which also fixes the member order and the absence of spaces.
    for (const auto& [target, text] : forms) {
        EXPECT_EQ(target_json(target), text);
        auto parsed = parse_target(json::parse(text));
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, target);
    }
    // Labels are JSON strings, so quotes and backslashes stay inside them.
    EXPECT_EQ(target_json(EventTarget::window("a\"b\\c")),
              R"({"kind":"Window","label":"a\"b\\c"})");
    // Members the form does not have are ignored, in any order.
    EXPECT_EQ(*parse_target(json::parse(R"({"label":"x","kind":"Any","extra":[1]})")),
              EventTarget::any());
}

TEST(EventTargetJson, ReaderTextsForEveryWrongShape) {
    const std::pair<std::string, std::string> cases[] = {
        {R"("Any")", "invalid type: string, expected an event target"},
        {R"([])", "invalid type: array, expected an event target"},
        {R"({})", "missing field `kind`"},
        {R"({"kind":1})", "invalid type: number for field `kind`, expected a string"},
        {R"({"kind":"any"})",
         "unknown variant `any`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
         "`WebviewWindow`"},
        {R"({"kind":"Window"})", "missing field `label`"},
        {R"({"kind":"Webview","label":null})",
         "invalid type: null for field `label`, expected a string"},
    };
    // The inputs are all well-formed JSON, so json::parse succeeds and the error comes from
    // parse_target. `kind` is examined before `label`: an empty object is told about `kind` alone.
    // Kinds are case-sensitive, so `any` is an unknown variant.
    for (const auto& [text, error] : cases) {
        auto parsed = parse_target(json::parse(text));
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), error) << text;
    }
}

// Rows: emitted target; columns: entry targets. Labels are "main" unless the
// entry says "other".
TEST(EventMatching, EmitToTableAndWindowRule) {
    // The position in this list is the column in every row below, so an entry added or moved here
    // needs the same change in all the rows and in the two rule vectors.
    const std::vector<EventTarget> entries = {
        EventTarget::any(),
        EventTarget::any_label("main"),
        EventTarget::app(),
        EventTarget::window("main"),
        EventTarget::webview("main"),
        EventTarget::webview_window("main"),
        EventTarget::any_label("other"),
        EventTarget::window("other"),
    };
    //                      Any AnyL App Win Web WebWin AnyL' Win'
    const std::vector<std::pair<EventTarget, std::vector<int>>> table = {
        {EventTarget::any(), {1, 1, 1, 1, 1, 1, 1, 1}},
        {EventTarget::any_label("main"), {1, 1, 0, 1, 1, 1, 0, 0}},
        {EventTarget::app(), {1, 0, 1, 0, 0, 0, 0, 0}},
        {EventTarget::window("main"), {1, 1, 0, 1, 0, 0, 0, 0}},
        {EventTarget::webview("main"), {1, 1, 0, 0, 1, 0, 0, 0}},
        {EventTarget::webview_window("main"), {1, 1, 0, 0, 0, 1, 0, 0}},
    };
    // Any reaches all entries, and an Any entry is reached by all targets. A Window "main" target
    // also reaches AnyLabel "main" and Window "main", but not WebviewWindow "main", although the
    // label is the same. AnyLabel "main" reaches each kind that carries that label, which leaves
    // out App and the two "other" entries.
    for (const auto& [emitted, row] : table) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(target_reaches(emitted, entries[i]), row[i] == 1)
                << target_json(emitted) << " -> " << target_json(entries[i]);
            // The filter the hub uses has to give the same answer as the bare matching function
            // for each pair.
            EXPECT_EQ(EventFilter::to(emitted).passes(entries[i]), row[i] == 1);
        }
    }
    // The window rule: Any, and Window / WebviewWindow of the window; the
    // same two (without Any) hold the window open on a close request.
    const std::vector<int> window_rule = {1, 0, 0, 1, 0, 1, 0, 0};
    const std::vector<int> holds = {0, 0, 0, 1, 0, 1, 0, 0};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(window_rule_reaches("main", entries[i]), window_rule[i] == 1)
            << target_json(entries[i]);
        EXPECT_EQ(EventFilter::to_window("main").passes(entries[i]), window_rule[i] == 1);
        EXPECT_EQ(holds_window_open("main", entries[i]), holds[i] == 1) << target_json(entries[i]);
        // none() means that nothing is filtered out, not that nothing passes.
        EXPECT_TRUE(EventFilter::none().passes(entries[i]));
    }
}

TEST(ListenerRegistry, InsertKeepsOrderRemoveDropsTheIdEverywhere) {
    DocumentTracker documents;
    const DocumentRef main = documents.begin("main");
    const DocumentRef second = documents.begin("second");
    ListenerRegistry registry;
    // The ids go in as 3, 1, 7 so that the sorted result below can come from the registry's order
    // by id alone. Id 7 is used in both web views, which lets one remove show that it acts on
    // both.
    registry.insert(main, "ride", EventTarget::any(), 3);
    registry.insert(main, "ride", EventTarget::window("main"), 1);
    registry.insert(main, "ride", EventTarget::webview("main"), 7);
    registry.insert(second, "ride", EventTarget::any(), 7);
    registry.insert(main, "other", EventTarget::app(), 2);

    const auto* ride = registry.find(main, "ride");
    ASSERT_NE(ride, nullptr);
    std::vector<EventId> ids;
    for (const auto& [id, target] : *ride) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<EventId>{1, 3, 7}));
    EXPECT_EQ(registry.find(main, "nothing"), nullptr);
    // This reference is made by hand: no document was begun for "third", and the lookup must
    // answer with null instead of creating an entry.
    EXPECT_EQ(registry.find(DocumentRef{"third", 9}, "ride"), nullptr);

    registry.remove("ride", 7);  // from both web views
    EXPECT_EQ(registry.find(main, "ride")->size(), 2u);
    EXPECT_EQ(registry.find(second, "ride"), nullptr);  // emptied, so gone
    registry.remove("ride", 99);                        // never issued
    registry.remove("nothing", 1);                      // unknown name
    EXPECT_EQ(registry.find(main, "ride")->size(), 2u);

    // What holds the window is id 1, whose target is Window "main". Once it is removed, "ride" has
    // just the Any listener 3 left in "main", and "other" has an App listener, and neither of
    // these kinds holds a window.
    EXPECT_TRUE(registry.holds_window_open("ride", "main", documents));
    registry.remove("ride", 1);
    EXPECT_FALSE(registry.holds_window_open("ride", "main", documents));  // Any does not hold
    EXPECT_FALSE(registry.holds_window_open("other", "main", documents));
}

TEST(ListenerRegistry, ADocumentHoldsABoundedNumberOfListeners) {
    DocumentTracker documents;
    const DocumentRef main = documents.begin("main");
    const DocumentRef second = documents.begin("second");
    ListenerRegistry registry;
    // Spreading the ids over seven names shows that the bound counts all listeners of a document
    // together, not those of one name.
    for (EventId id = 0; id < max_webview_listeners; ++id) {
        ASSERT_TRUE(registry.insert(main, "n" + std::to_string(id % 7), EventTarget::any(), id));
    }
    EXPECT_EQ(registry.count("main"), max_webview_listeners);
    // 99999 has to be an id the loop did not use, or this would replace a listener instead of
    // adding one. The test therefore needs the bound to be no greater than 99999.
    EXPECT_FALSE(registry.insert(main, "n0", EventTarget::any(), 99999));
    EXPECT_EQ(registry.find(main, "n0")->count(99999), 0u);
    // Registering an id again replaces it and takes no room; other web views
    // have room of their own; an unlisten makes room again.
    EXPECT_TRUE(registry.insert(main, "n0", EventTarget::app(), 0));
    EXPECT_TRUE(registry.insert(second, "n0", EventTarget::any(), 99999));
    // Id 3 was registered under "n3", as 3 % 7 is 3. Removal goes by name and id together, so
    // another name here would free no room.
    registry.remove("n3", 3);
    EXPECT_EQ(registry.count("main"), max_webview_listeners - 1);
    EXPECT_TRUE(registry.insert(main, "n0", EventTarget::any(), 99999));
}

// Listeners belong to the document that registered them: a later document
// finds none of them, holds no window with them, and has the whole bound to
// itself; a registration of the earlier document that arrives late is
// refused rather than mixed in.
TEST(ListenerRegistry, ListenersEndWithTheirDocument) {
    DocumentTracker documents;
    const DocumentRef first = documents.begin("main");
    ListenerRegistry registry;
    for (EventId id = 0; id < max_webview_listeners; ++id) {
        // All of them target Window "main", so any one left behind would be enough to hold the
        // window open. Odd ids go to "a" and even ids to "b".
        ASSERT_TRUE(registry.insert(first, id % 2 ? "a" : "b", EventTarget::window("main"), id));
    }
    EXPECT_TRUE(registry.holds_window_open("a", "main", documents));

    // Beginning a document changes only the tracker. The registry still stores the old listeners
    // until release_except is called, so holds_window_open has to ask the tracker which document
    // is current.
    const DocumentRef second = documents.begin("main");
    // Not yet released, but no longer current: it holds nothing and is
    // found for its own document only.
    EXPECT_FALSE(registry.holds_window_open("a", "main", documents));
    EXPECT_EQ(registry.find(second, "a"), nullptr);
    EXPECT_NE(registry.find(first, "a"), nullptr);
    // Drops the listeners of "main" whose generation differs from the given one. The new document
    // has none yet, so the count falls to 0.
    registry.release_except("main", second.generation);
    EXPECT_EQ(registry.find(first, "a"), nullptr);
    EXPECT_EQ(registry.count("main"), 0u);

    // The ids go on where the first batch stopped, so they cannot be mistaken for replacements of
    // earlier entries.
    const EventId first_new = max_webview_listeners;
    for (EventId id = first_new; id < first_new + max_webview_listeners; ++id) {
        ASSERT_TRUE(registry.insert(second, "c", EventTarget::any(), id));
    }
    // The two batches use the ids below 2 * max_webview_listeners, so this id is new and the call
    // cannot succeed as a replacement.
    EXPECT_FALSE(registry.insert(first, "a", EventTarget::any(), 3 * max_webview_listeners));
    EXPECT_EQ(registry.count("main"), max_webview_listeners);
    EXPECT_EQ(registry.find(second, "a"), nullptr);
    // The current document's own listeners stay when it is released again.
    registry.release_except("main", second.generation);
    EXPECT_EQ(registry.count("main"), max_webview_listeners);
}

TEST(EventScripts, DeliveryScriptCarriesNamePayloadAndAllIds) {
    // The ids are out of order on purpose: the script keeps the order it is given. The last one is
    // the largest 32-bit unsigned value and must not come out negative.
    const std::vector<EventId> ids = {4, 0, 4294967295u};
    EXPECT_EQ(delivery_script("halvenor://resize",
                              json_value_expression(R"({"width":1,"height":2})"), ids),
              delivery("halvenor://resize", R"({"width":1,"height":2})", "[4,0,4294967295]"));
    // With no ids the script still carries an empty array, so the page function is always called
    // with a list.
    EXPECT_EQ(delivery_script("", "null", {}), delivery("", "null", "[]"));
}

TEST(EventScripts, RegistrationAndInternalsEncodeEveryValue) {
    // Through the bridge's own function, captured before any page script ran.
    EXPECT_EQ(registration_script(target_json(EventTarget::window("main")), "Zürich", 12, 345),
              R"(window["__HALVENOR_BRIDGE__"]["__HALVENOR_INTERNALS__"].listen()"
              R"("Zürich", 12, {"kind":"Window","label":"main"}, 345))");
    // A name is always a string literal, whatever it holds.
    EXPECT_NE(registration_script(target_json(EventTarget::any()), "a\"b", 1, 2)
                  .find(R"(.listen("a\"b", 1, )"),
              std::string::npos);

    // Only fragments are looked for, so the rest of the script can change freely. The last one
    // matters for cleanup: unregistering a listener must also release its callback in the bridge.
    const std::string internals = event_internals_script();
    EXPECT_NE(internals.find(R"(Object.defineProperty(window, "__HALVENOR_EVENT_INTERNALS__")"),
              std::string::npos);
    EXPECT_NE(internals.find("unregisterListener"), std::string::npos);
    EXPECT_NE(internals.find("bridge.unregisterCallback(listener.handlerId)"), std::string::npos);
}

TEST(EventScripts, PayloadTextIsNullWhenAbsentAndNeverThrows) {
    EXPECT_EQ(payload_text(nullptr), "null");
    // The JSON library keeps object keys sorted, which is why "a" is printed before "b" although
    // it was written second.
    const json value = {{"b", 1}, {"a", "x"}};
    EXPECT_EQ(payload_text(&value), R"({"a":"x","b":1})");
    // By default the library's dump throws on text that is not valid UTF-8. payload_text has to
    // put U+FFFD, the bytes EF BF BD, in place of the bad byte instead.
    const json broken = std::string("bad \xff byte");
    EXPECT_EQ(payload_text(&broken), "\"bad \xEF\xBF\xBD byte\"");
}

TEST(EventHub, OneScriptPerWebviewWithEveryChosenId) {
    FakeTable table;
    table.show("second");
    table.show("quiet");
    EventHub hub(table, table.documents);
    // next_id counts up from 0, so "main" gets the ids 0 to 999 and the single listener in
    // "second" gets 1000.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(
            hub.add_listener(table.document("main"), "fanout", EventTarget::any(), hub.next_id()));
    }
    // The target names "main" while the listener lives in "second". Where a script is posted
    // follows from the document that registered the listener; the target's label is used for
    // matching alone.
    ASSERT_TRUE(hub.add_listener(table.document("second"), "fanout", EventTarget::any_label("main"),
                                 hub.next_id()));

    // deliver takes the payload as finished JSON text and the filter as an argument, while emit
    // and emit_to take a json pointer whose null stands for no payload.
    ASSERT_TRUE(hub.deliver("fanout", "null", EventFilter::none()));
    ASSERT_EQ(table.posted.size(), 2u);  // "quiet" has no listeners and gets nothing
    EXPECT_EQ(table.posted[0].first, "main");
    std::string ids = "[";
    for (int i = 0; i < 1000; ++i) ids += (i ? "," : "") + std::to_string(i);
    EXPECT_EQ(table.posted[0].second, delivery("fanout", "null", ids + "]"));
    EXPECT_EQ(table.posted[1],
              std::make_pair(std::string("second"), delivery("fanout", "null", "[1000]")));

    // A web view with listeners of the name but none that passes still gets
    // its (empty) delivery; an Any listener passes every filter.
    table.posted.clear();
    // The thousand listeners in "main" are Any and pass the App filter. The one in "second" is
    // AnyLabel and does not, so its script has the empty list.
    ASSERT_TRUE(hub.deliver("fanout", "1", EventFilter::to(EventTarget::app())));
    ASSERT_EQ(table.posted.size(), 2u);
    EXPECT_EQ(table.posted[0].second.size(), delivery("fanout", "1", ids + "]").size());
    EXPECT_EQ(table.posted[1].second, delivery("fanout", "1", "[]"));
}

TEST(EventHub, WindowEventsAndEmitToChooseDifferentListeners) {
    FakeTable table;
    EventHub hub(table, table.documents);
    const DocumentRef main = table.document("main");
    ASSERT_TRUE(hub.add_listener(main, "e", EventTarget::any(), 0));
    ASSERT_TRUE(hub.add_listener(main, "e", EventTarget::any_label("main"), 1));
    ASSERT_TRUE(hub.add_listener(main, "e", EventTarget::window("main"), 2));
    ASSERT_TRUE(hub.add_listener(main, "e", EventTarget::webview_window("main"), 3));
    ASSERT_TRUE(hub.add_listener(main, "e", EventTarget::webview("main"), 4));

    // The ids equal the positions above: 0 Any, 1 AnyLabel, 2 Window, 3 WebviewWindow, 4 Webview.
    // emit_to follows the target table and picks 0, 1 and 2. emit_to_window follows the window
    // rule, which leaves out AnyLabel and takes in WebviewWindow: 0, 2 and 3. The plain emit picks
    // all five.
    ASSERT_TRUE(hub.emit_to(EventTarget::window("main"), "e", nullptr));
    ASSERT_TRUE(hub.emit_to_window("main", "e", nullptr));
    const json payload = {{"n", 1}};
    ASSERT_TRUE(hub.emit("e", &payload));
    ASSERT_EQ(table.posted.size(), 3u);
    EXPECT_EQ(table.posted[0].second, delivery("e", "null", "[0,1,2]"));
    EXPECT_EQ(table.posted[1].second, delivery("e", "null", "[0,2,3]"));
    EXPECT_EQ(table.posted[2].second, delivery("e", R"({"n":1})", "[0,1,2,3,4]"));

    hub.remove_listener("e", 2);
    EXPECT_TRUE(hub.holds_window_open("e", "main"));  // 3, WebviewWindow main
    hub.remove_listener("e", 3);
    EXPECT_FALSE(hub.holds_window_open("e", "main"));
}

TEST(EventHub, NativeNameCheckAndFailedRequestsStopTheEmission) {
    FakeTable table;
    // Removes "main" from the walk, so the order is exactly a, b, c. Its document stays in the
    // tracker, but the table no longer offers it to the hub.
    table.labels.clear();
    EventHub hub(table, table.documents);
    for (const char* label : {"a", "b", "c"}) {
        // Id 0 is used in all three web views. Listeners are stored by document, so the three do
        // not replace one another.
        ASSERT_TRUE(hub.add_listener(table.show(label), "e", EventTarget::any(), 0));
    }

    // The name is checked before the walk begins, so a bad one fails with nothing posted.
    auto bad = hub.emit("bad name", nullptr);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name");
    EXPECT_TRUE(table.posted.empty());

    // An emission is not undone when it fails midway: "a" has its script by the time "b" refuses,
    // and "c" is not tried.
    table.refusing = {"b"};
    auto stopped = hub.emit("e", nullptr);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), webview_unavailable_error);
    ASSERT_EQ(table.posted.size(), 1u);  // "a" only: the walk stops at "b"
    EXPECT_EQ(table.posted[0].first, "a");
}

// A delivery goes to the document its web view shows, and only to the
// listeners that document registered: not to those of an earlier document,
// and never stamped for one.
TEST(EventHub, DeliveriesReachOnlyTheCurrentDocument) {
    FakeTable table;
    EventHub hub(table, table.documents);
    const DocumentRef first = table.document("main");
    ASSERT_TRUE(hub.add_listener(first, "halvenor://resize", EventTarget::window("main"), 0));
    // emit_to_window posts through the table with the full document reference, generation
    // included, so a script can be tied to the page it was meant for.
    ASSERT_TRUE(hub.emit_to_window("main", "halvenor://resize", nullptr));
    ASSERT_EQ(table.posted_to.size(), 1u);
    EXPECT_EQ(table.posted_to[0], first);
    EXPECT_EQ(table.posted[0].second, delivery("halvenor://resize", "null", "[0]"));

    // A new document commits (a reload, or a page of another origin): the
    // earlier listener hears nothing, and a late registration for the
    // earlier document is refused.
    const DocumentRef second = table.show("main");
    // show() has already moved the tracker on. release_stale then drops what earlier documents of
    // "main" left in the registry, so it must come after the new document has begun.
    hub.release_stale("main");
    table.posted.clear();
    table.posted_to.clear();
    ASSERT_TRUE(hub.emit_to_window("main", "halvenor://resize", nullptr));
    EXPECT_TRUE(table.posted.empty());
    EXPECT_FALSE(hub.holds_window_open("halvenor://resize", "main"));
    EXPECT_EQ(hub.add_listener(first, "halvenor://resize", EventTarget::any(), 1).error(),
              webview_unavailable_error);

    ASSERT_TRUE(hub.add_listener(second, "halvenor://resize", EventTarget::any(), 2));
    ASSERT_TRUE(hub.emit("halvenor://resize", nullptr));
    ASSERT_EQ(table.posted_to.size(), 1u);
    EXPECT_EQ(table.posted_to[0], second);
    EXPECT_EQ(table.posted[0].second, delivery("halvenor://resize", "null", "[2]"));

    // A web view that shows no document gets nothing at all.
    table.documents.end("main");
    hub.release_stale("main");
    table.posted.clear();
    ASSERT_TRUE(hub.emit("halvenor://resize", nullptr));
    EXPECT_TRUE(table.posted.empty());
}

TEST(WindowEmission, PhysicalSizesFloatDragPositionsAndAddressing) {
    using WK = WindowEvent::Kind;
    struct Case {
        WindowEvent event;
        bool webview_window;
        std::string name, payload;
        bool to_any_label;
    };
    // The other three drag events are copies of this one and keep its paths and position. The
    // table below thus shows what each kind leaves out: "over" sends no paths, and "leave" sends
    // no payload at all.
    WindowEvent enter{.kind = WK::drag_drop,
                      .drag = DragKind::enter,
                      .paths = {"/tmp/a b.txt"},
                      .drag_x = 120,
                      .drag_y = 33.5};
    WindowEvent over = enter;
    over.drag = DragKind::over;
    WindowEvent drop = enter;
    drop.drag = DragKind::drop;
    WindowEvent leave = enter;
    leave.drag = DragKind::leave;
    // Sizes and positions are multiplied by the scale factor and then held to their integer range.
    // 1200 at factor 2 is 2400; -5 at 3 becomes 0, as sizes are unsigned; 2147483647 at 3 would be
    // 6442450941 and stops at 4294967295. Positions are signed: -10 at 3 is -30, and -2147483647
    // at 2 stops at -2147483648. Drag positions stay floating point and print as 120.0.
    const Case cases[] = {
        {{.kind = WK::resized, .width = 1200, .height = 800, .scale_factor = 2},
         false,
         "halvenor://resize",
         R"({"width":2400,"height":1600})",
         false},
        {{.kind = WK::resized, .width = -5, .height = 2147483647, .scale_factor = 3},
         false,
         "halvenor://resize",
         R"({"width":0,"height":4294967295})",
         false},
        {{.kind = WK::moved, .x = -10, .y = 20, .scale_factor = 3},
         false,
         "halvenor://move",
         R"({"x":-30,"y":60})",
         false},
        {{.kind = WK::moved, .x = 2147483647, .y = -2147483647, .scale_factor = 2},
         false,
         "halvenor://move",
         R"({"x":2147483647,"y":-2147483648})",
         false},
        {{.kind = WK::close_requested}, true, "halvenor://close-requested", "null", false},
        {{.kind = WK::destroyed}, true, "halvenor://destroyed", "null", false},
        {{.kind = WK::focused, .focused = true}, true, "halvenor://focus", "null", false},
        {{.kind = WK::focused, .focused = false}, true, "halvenor://blur", "null", false},
        {{.kind = WK::scale_factor_changed, .width = 600, .height = 400, .scale_factor = 2},
         true,
         "halvenor://scale-change",
         R"({"scaleFactor":2.0,"size":{"width":1200,"height":800}})",
         false},
        {{.kind = WK::theme_changed, .theme = ThemeChoice::dark},
         true,
         "halvenor://theme-changed",
         R"("dark")",
         false},
        {{.kind = WK::theme_changed, .theme = ThemeChoice::light},
         true,
         "halvenor://theme-changed",
         R"("light")",
         false},
        {enter, true, "halvenor://drag-enter",
         R"({"paths":["/tmp/a b.txt"],"position":{"x":120.0,"y":33.5}})", true},
        {over, true, "halvenor://drag-over", R"({"position":{"x":120.0,"y":33.5}})", true},
        {drop, false, "halvenor://drag-drop",
         R"({"paths":["/tmp/a b.txt"],"position":{"x":120.0,"y":33.5}})", false},
        {leave, true, "halvenor://drag-leave", "null", true},
    };
    for (const Case& test : cases) {
        const WindowEmission emission = window_emission(test.event, test.webview_window);
        EXPECT_EQ(emission.name, test.name);
        EXPECT_EQ(emission.payload_json, test.payload) << test.name;
        // True for the drag rows with the webview-window flag set. The drop row has the flag off
        // and expects false, and so do the non-drag rows that have it on.
        EXPECT_EQ(emission.to_any_label, test.to_any_label) << test.name;
        EXPECT_TRUE(is_valid_event_name(emission.name)) << test.name;
    }
}

// The family, driven the way the router drives it: commands on the task
// pool, replies through the responder.
struct FamilyFixture : ::testing::Test {
    // Receives the registration scripts that `listen` sends to the page. Event deliveries do not
    // pass through here; they go to table.posted.
    struct Sink final : ScriptSink {
        // Commands run on pool threads, so scripts may be added from another thread. The tests
        // read `scripts` without the lock, which holds only because call() has returned its reply
        // by then.
        std::mutex mutex;
        std::vector<std::pair<std::string, std::string>> scripts;
        // Set to false to imitate a web view that is gone: scripts are then refused and not
        // recorded.
        bool accept = true;
        bool evaluate(const DocumentRef& document, std::string script) override {
            std::lock_guard lock(mutex);
            if (!accept) return false;
            scripts.emplace_back(document.webview, std::move(script));
            return true;
        }
    };

    FamilyFixture()
        : context{state, tasks, sink, table.documents, &table},
          family(commands::make_event_family()) {
        // setup has to run before any command, because it places the EventHub in `state`, where
        // the tests look it up.
        EXPECT_TRUE(family->setup(context));
    }

    // Runs one command from the "main" web view; the reply, as the page sees
    // it: {"ok": value} or {"err": text}.
    json call(std::string_view command, json body) {
        const auto reply =
            halvenor::testing::call_family(*family, context, command, std::move(body));
        EXPECT_TRUE(reply) << command << ": not handled, or no reply";
        // ASSERT macros return from a void function and cannot be used in this one. The failure is
        // recorded above, and a null value keeps the test from reading a missing reply.
        if (!reply) return nullptr;
        // A successful reply is parsed again, so tests compare values and do not depend on how the
        // JSON text was formatted.
        return reply->is_failure() ? json{{"err", reply->failure}}
                                   : json{{"ok", json::parse(reply->json_text)}};
    }

    // The window manager asks to close the main window: whether the close
    // was held back. What the page was sent is in `table.posted`.
    bool request_close() {
        // The run event holds only a pointer to this local, so it must outlive the call to
        // on_run_event below.
        const WindowEvent request{.kind = WindowEvent::Kind::close_requested};
        RunEvent event;
        event.kind = RunEvent::Kind::window_event;
        event.label = "main";
        event.window_event = &request;
        bool prevented = false;
        // The family prevents the close by calling this before on_run_event returns; the flag is
        // read straight after.
        event.prevent = [&prevented] { prevented = true; };
        // Cleared first, so that `posted` afterwards holds the scripts of this one request.
        table.posted.clear();
        family->on_run_event(event);
        return prevented;
    }

    // Members are initialised in the order they are declared here. The context is built from
    // state, tasks, sink and table, so it has to stay below them.
    StateRegistry state;
    TaskPool tasks;
    Sink sink;
    FakeTable table;
    FamilyContext context;
    std::unique_ptr<CommandFamily> family;
};

TEST_F(FamilyFixture, ListenFailsWithTheBoundTextOnceTheWebviewIsFull) {
    // Filling the registry through the hub skips the page's part: no registration scripts are sent
    // for these listeners.
    auto hub = state.get<EventHub>();
    ASSERT_TRUE(hub);
    for (std::size_t i = 0; i < max_webview_listeners; ++i) {
        ASSERT_TRUE(
            hub->add_listener(table.document("main"), "ride", EventTarget::any(), hub->next_id()));
    }
    const json listen = {{"event", "ride"}, {"target", {{"kind", "Any"}}}, {"handler", 5}};
    EXPECT_EQ(call("listen", listen), json({{"err", std::string(too_many_listeners_error)}}));
    // Id 0 is the first one the loop was given. Removing it frees a single place, which is enough
    // for the same `listen` to succeed next.
    EXPECT_EQ(call("unlisten", {{"event", "ride"}, {"eventId", 0}}), json({{"ok", nullptr}}));
    EXPECT_TRUE(call("listen", listen).contains("ok"));
}

TEST_F(FamilyFixture, CommandTableIsTheCatalogedSet) {
    EXPECT_EQ(family->name(), names::family_event);
    std::set<std::string_view> handled;
    for (const auto& [command, handler] : family->commands()) handled.insert(command);
    const auto cataloged = acl::family_commands(names::family_event);
    // Comparing whole sets catches both mistakes: a handler the catalog does not list, and a
    // cataloged command with no handler.
    EXPECT_EQ(handled, std::set<std::string_view>(cataloged.begin(), cataloged.end()));
    EXPECT_NE(state.get<EventHub>(), nullptr);
}

TEST_F(FamilyFixture, ListenRegistersInThePageThenInTheRegistry) {
    const json first =
        call("listen", {{"event", "ride"}, {"target", {{"kind", "Any"}}}, {"handler", 77}});
    // The handler id is the same as in the first call. Each `listen` is still a listener of its
    // own with its own event id.
    const json second = call(
        "listen",
        {{"event", "ride"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 77}});
    ASSERT_TRUE(first.contains("ok")) << first;
    ASSERT_TRUE(second.contains("ok")) << second;
    EXPECT_NE(first["ok"], second["ok"]);
    ASSERT_EQ(sink.scripts.size(), 2u);
    EXPECT_EQ(sink.scripts[1].first, "main");
    // The page is told the same event id that the reply returns, together with the handler id it
    // sent, so both sides name the listener alike.
    EXPECT_EQ(sink.scripts[1].second, registration_script(R"({"kind":"Window","label":"main"})",
                                                          "ride", second["ok"].get<EventId>(), 77));

    // emit without a payload delivers null to both ids, in one script.
    EXPECT_EQ(call("emit", {{"event", "ride"}}), (json{{"ok", nullptr}}));
    ASSERT_EQ(table.posted.size(), 1u);
    // The ids appear in ascending order because the registry keeps them sorted, and the first call
    // was given the lower one.
    EXPECT_EQ(table.posted[0].second,
              delivery("ride", "null", "[" + first["ok"].dump() + "," + second["ok"].dump() + "]"));

    // emit_to App reaches only the Any listener; the payload travels as sent.
    EXPECT_EQ(
        call("emit_to",
             {{"target", {{"kind", "App"}}}, {"event", "ride"}, {"payload", {{"to", "pickup"}}}}),
        (json{{"ok", nullptr}}));
    EXPECT_EQ(table.posted[1].second,
              delivery("ride", R"({"to":"pickup"})", "[" + first["ok"].dump() + "]"));

    // unlisten of a name or id never issued is fine; of a real id, it is gone.
    EXPECT_EQ(call("unlisten", {{"event", "ride"}, {"eventId", 4000000}}), (json{{"ok", nullptr}}));
    EXPECT_EQ(call("unlisten", {{"event", "never"}, {"eventId", 0}}), (json{{"ok", nullptr}}));
    EXPECT_EQ(call("unlisten", {{"event", "ride"}, {"eventId", first["ok"]}}),
              (json{{"ok", nullptr}}));
    EXPECT_EQ(call("emit", {{"event", "ride"}, {"payload", nullptr}}), (json{{"ok", nullptr}}));
    // Index 2 is right because unlisten posts nothing: the three scripts so far come from the two
    // emits and the emit_to. An explicit null payload gives the same script as a missing one.
    EXPECT_EQ(table.posted[2].second, delivery("ride", "null", "[" + second["ok"].dump() + "]"));
}

TEST_F(FamilyFixture, BadArgumentsFailWithTheInvalidArgumentsText) {
    const std::string bad_name = std::string(invalid_event_name_error);
    // Each row has one bad argument, and the error names that argument and the command. For
    // `eventId`, 4294967296 is one more than the largest 32-bit unsigned value, -1 lies below the
    // range, and 1.5 is refused by type. The text in the last row is the JSON library's own
    // message, so a change of library can alter it.
    const std::pair<std::pair<std::string, json>, std::string> cases[] = {
        {{"listen", {{"event", "a b"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}},
         "invalid args `event` for command `listen`: " + bad_name},
        {{"emit", {{"event", "a.b"}}}, "invalid args `event` for command `emit`: " + bad_name},
        {{"emit_to", {{"target", {{"kind", "Any"}}}, {"event", "it's"}}},
         "invalid args `event` for command `emit_to`: " + bad_name},
        {{"unlisten", {{"event", "x y"}, {"eventId", 1}}},
         "invalid args `event` for command `unlisten`: " + bad_name},
        {{"emit_to", {{"target", {{"kind", "Nowhere"}}}, {"event", "e"}}},
         "invalid args `target` for command `emit_to`: unknown variant `Nowhere`, expected one "
         "of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"},
        {{"listen", {{"event", "e"}, {"target", {{"kind", "Window"}}}, {"handler", 1}}},
         "invalid args `target` for command `listen`: missing field `label`"},
        {{"listen", {{"event", "e"}, {"target", {{"kind", "Any"}}}}},
         "invalid args `handler` for command `listen`: command listen missing required key "
         "handler"},
        {{"unlisten", {{"event", "e"}, {"eventId", -1}}},
         "invalid args `eventId` for command `unlisten`: invalid value: integer `-1`, "
         "expected u32"},
        {{"unlisten", {{"event", "e"}, {"eventId", 1.5}}},
         "invalid args `eventId` for command `unlisten`: invalid type: number, expected u32"},
        {{"unlisten", {{"event", "e"}, {"eventId", 4294967296}}},
         "invalid args `eventId` for command `unlisten`: invalid value: integer `4294967296`, "
         "expected u32"},
        {{"emit", {{"event", 5}}},
         "invalid args `event` for command `emit`: [json.exception.type_error.302] type must be "
         "string, but is number"},
    };
    for (const auto& [request, error] : cases) {
        EXPECT_EQ(call(request.first, request.second), (json{{"err", error}})) << error;
    }
    // The empty name and names with letters beyond ASCII are fine.
    EXPECT_EQ(call("emit", {{"event", ""}}), (json{{"ok", nullptr}}));
    EXPECT_EQ(call("emit", {{"event", "Zürich/東京"}}), (json{{"ok", nullptr}}));
    // The rejected `listen` calls must fail before a registration script goes out, or the page
    // would keep a listener that the registry does not know.
    EXPECT_TRUE(sink.scripts.empty());
}

TEST_F(FamilyFixture, ListenOnAGoneWebviewFailsAndRegistersNothing) {
    // With the sink refusing, `listen` cannot register in the page, so it must leave nothing
    // behind in the registry either.
    sink.accept = false;
    EXPECT_EQ(call("listen", {{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}),
              (json{{"err", std::string(webview_unavailable_error)}}));
    EXPECT_EQ(call("emit", {{"event", "e"}}), (json{{"ok", nullptr}}));
    // This proves that the registry is empty. A web view with a listener of the name would get a
    // script even if no id passed the filter.
    EXPECT_TRUE(table.posted.empty());
}

TEST_F(FamilyFixture, CloseDecisionHoldsTheWindowOnlyForWindowTargets) {
    const std::string close = shell_event_name(window_events::close_requested);
    // Target of the page's listener; whether it holds the window open; whether
    // the event (sent by the window rule) reaches it.
    const std::tuple<json, bool, bool> cases[] = {
        {{{"kind", "Window"}, {"label", "main"}}, true, true},
        {{{"kind", "WebviewWindow"}, {"label", "main"}}, true, true},
        {{{"kind", "Any"}}, false, true},
        {{{"kind", "AnyLabel"}, {"label", "main"}}, false, false},
        {{{"kind", "Window"}, {"label", "other"}}, false, false},
    };
    for (const auto& [target, held, reaches] : cases) {
        // Every case listens for the same event, so it is the target alone that decides the
        // outcome.
        const json listened =
            call("listen", {{"event", close}, {"target", target}, {"handler", 5}});
        ASSERT_TRUE(listened.contains("ok")) << listened;
        EXPECT_EQ(request_close(), held) << target;
        // Delivered either way, by the window rule.
        ASSERT_EQ(table.posted.size(), 1u) << target;
        // A listener that the window rule does not reach still leaves its web view with a
        // delivery, one whose id list is empty.
        const std::string ids = reaches ? "[" + listened["ok"].dump() + "]" : "[]";
        EXPECT_EQ(table.posted[0].second, delivery(close, "null", ids)) << target;

        // Each case has to clean up after itself. A Window listener left over from an earlier row
        // would hold the window in the later ones.
        EXPECT_EQ(call("unlisten", {{"event", close}, {"eventId", listened["ok"]}}),
                  (json{{"ok", nullptr}}));
    }
}

TEST_F(FamilyFixture, AReloadedPageNoLongerHoldsTheWindowWithItsOldListener) {
    const std::string close = shell_event_name(window_events::close_requested);
    const json main_window = {{"kind", "Window"}, {"label", "main"}};
    // This listener is never unlistened, just as a page that reloads would leave it. Only the
    // change of document ends it.
    const json old_listener =
        call("listen", {{"event", close}, {"target", main_window}, {"handler", 5}});
    ASSERT_TRUE(old_listener.contains("ok")) << old_listener;
    EXPECT_TRUE(request_close());

    // The reload ends the old listener with its document: it no longer holds
    // the window, and the event no longer reaches it (the new document would
    // only have ignored it). The new document's listener holds the window
    // until it unlistens.
    family->on_page_load("main", false, "http://127.0.0.1/");  // load finished: same document
    EXPECT_TRUE(request_close());
    // The order matters: the tracker has to show the new document before the family is told of the
    // change, because what counts as stale is judged against the current one.
    table.show("main");
    family->on_document_changed("main");
    EXPECT_FALSE(request_close());
    // No script at all, not even one with an empty list, because the new document has no listener
    // of this name yet.
    EXPECT_TRUE(table.posted.empty());

    const json new_listener =
        call("listen", {{"event", close}, {"target", main_window}, {"handler", 6}});
    ASSERT_TRUE(new_listener.contains("ok")) << new_listener;
    EXPECT_TRUE(request_close());
    ASSERT_EQ(table.posted.size(), 1u);
    EXPECT_EQ(table.posted[0].second,
              delivery(close, "null", "[" + new_listener["ok"].dump() + "]"));
    EXPECT_EQ(call("unlisten", {{"event", close}, {"eventId", new_listener["ok"]}}),
              (json{{"ok", nullptr}}));
    EXPECT_FALSE(request_close());
}

TEST_F(FamilyFixture, DragsOverTheMainWindowGoToEverythingLabelledMain) {
    // Each pass registers one listener, so the ids follow this order: AnyLabel 0, Window 1,
    // Webview 2, WebviewWindow 3. The expected lists at the end rely on it.
    for (const char* kind : {"AnyLabel", "Window", "Webview", "WebviewWindow"}) {
        call("listen", {{"event", "halvenor://drag-over"},
                        {"target", {{"kind", kind}, {"label", "main"}}},
                        {"handler", 1}});
    }
    const WindowEvent over{
        .kind = WindowEvent::Kind::drag_drop, .drag = DragKind::over, .drag_x = 4, .drag_y = 5};
    RunEvent event;
    event.kind = RunEvent::Kind::window_event;
    event.label = "main";
    event.window_event = &over;
    // With the flag set, the drag goes out as AnyLabel "main" and reaches all four listeners.
    event.webview_window = true;
    family->on_run_event(event);
    event.webview_window = false;  // another kind of window: the window rule
    family->on_run_event(event);
    ASSERT_EQ(table.posted.size(), 2u);
    const std::string position = R"({"position":{"x":4.0,"y":5.0}})";
    EXPECT_EQ(table.posted[0].second, delivery("halvenor://drag-over", position, "[0,1,2,3]"));
    // By the window rule just the Window and WebviewWindow listeners remain, ids 1 and 3. The
    // payload is the same in both deliveries.
    EXPECT_EQ(table.posted[1].second, delivery("halvenor://drag-over", position, "[1,3]"));
}

}  // namespace
}  // namespace halvenor::bridge
