/*
 * Exercises the tables that hand out numeric ids for shared objects, the RGBA image kept in them,
 * the conversion of JSON arguments, and the command families that put these together. Tests
 * replace the random source with a fixed sequence, so the expected ids can be written down as
 * literals. An object enters a table under a drawn id, is looked up by id and kind, and leaves
 * through close, which runs its close action, or through clearing, removal or making room, which
 * drop it. The last tests follow the same path from JSON arguments to a result or an exact error
 * text.
 */
#include "bridge/resources/resources.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "bridge/protocol/args.hpp"
#include "bridge/resources/image.hpp"
#include "commands/image_family.hpp"
#include "family_call.hpp"

namespace halvenor::bridge {
namespace {

using nlohmann::json;

// Draws the given values in order; fails when they run out.
RandomSource sequence(std::deque<std::uint32_t> values) {
    // The queue sits behind a shared pointer so that copies of the returned function draw from one
    // sequence. The ResourceTables tests depend on this: ids 1, 2 and 3 go to three different
    // tables, where separate queues would give 1 to each.
    auto shared = std::make_shared<std::deque<std::uint32_t>>(std::move(values));
    return [shared]() -> Expected<std::uint32_t, std::string> {
        if (shared->empty()) return unexpected(std::string("no more numbers"));
        const std::uint32_t value = shared->front();
        shared->pop_front();
        return value;
    };
}

// Counts close actions, which tells a real close apart from an entry that was merely dropped. The
// counter is borrowed, so it must outlive every call to close().
struct Counted : Resource {
    explicit Counted(int* counter) : closes(counter) {}
    void close() override { ++*closes; }
    int* closes;
};

// A second kind with no behaviour of its own, used to ask for an entry under the wrong type.
struct Other : Resource {};

// Dereferences the result unchecked, which holds because four bytes are exactly what a 1x1 image
// needs. The red value lets a test recognise which image it got back.
std::shared_ptr<Image> pixel(std::uint8_t red) { return *Image::create({red, 2, 3, 255}, 1, 1); }

// An entry can be fetched as its own type or as its base, and a wrong type gives the same text as
// an unknown id. A second close reports failure and must not run the action again, so the counter
// stays at 1.
TEST(ResourceTable, LifecycleOfAnEntry) {
    ResourceTable table(sequence({7, 9}));
    int closes = 0;
    auto id = table.add(std::make_shared<Counted>(&closes));
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 7u);
    EXPECT_TRUE(table.get<Counted>(7));
    EXPECT_TRUE(table.get<Resource>(7));
    EXPECT_EQ(table.get<Other>(7).error(), "The resource id 7 is invalid.");  // another kind
    EXPECT_EQ(table.get<Counted>(8).error(), "The resource id 8 is invalid.");
    EXPECT_TRUE(table.close(7));
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(table.close(7));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(table.get<Counted>(7).error(), "The resource id 7 is invalid.");
}

// The counting source never repeats an id, so a refusal here can only come from the limit and not
// from a clash of ids.
TEST(ResourceTable, AFullTableRefusesWithItsTextUntilAnIdIsClosed) {
    ResourceTable table([next = std::uint32_t{0}]() mutable {
        return Expected<std::uint32_t, std::string>(next++);
    });
    for (std::size_t i = 0; i < max_table_resources; ++i) {
        ASSERT_TRUE(table.add(std::make_shared<Resource>()));
    }
    auto refused = table.add(std::make_shared<Resource>());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), resource_table_full_error);
    EXPECT_EQ(table.size(), max_table_resources);
    // Ids were dealt out from 0 upwards, so 17 is known to be in use. Closing it frees one place,
    // which the next add takes.
    EXPECT_TRUE(table.close(17));
    EXPECT_TRUE(table.add(std::make_shared<Resource>()));
}

// Entries outlive their document (a page may keep its handles across a
// reload), but a full table lets go of earlier documents' entries, without
// their close actions, before it refuses a later document; it never drops
// the adding document's own.
TEST(ResourceTable, AFullTableMakesRoomFromEarlierDocumentsOnly) {
    ResourceTable table([next = std::uint32_t{0}]() mutable {
        return Expected<std::uint32_t, std::string>(next++);
    });
    int closes = 0;
    for (std::size_t i = 0; i < max_table_resources; ++i) {
        // Ids follow the loop counter, so odd ids belong to document 1 and even ids to document 2.
        // The lookups of id 1 below therefore concern an entry of document 1.
        ASSERT_TRUE(table.add(std::make_shared<Counted>(&closes), i % 2 ? 1 : 2));
    }
    // An earlier document finds no room: nothing of a later one gives way.
    EXPECT_FALSE(table.has_room(1, 1));
    // Document 1 gets no place although half the table is its own: its own entries are not given
    // up, and those of document 2 are later than it.
    EXPECT_EQ(table.add(std::make_shared<Resource>(), 1).error(), resource_table_full_error);
    EXPECT_TRUE(table.get<Counted>(1));  // still reachable until room is needed
    // A later document: the entries of documents 1 and 2 make room.
    EXPECT_TRUE(table.has_room(max_table_resources, 3));
    // Only two places are needed, yet the size afterwards is 2 and not the maximum: all the
    // entries of the earlier documents go at once. Their counter stays at 0 because they are
    // dropped, not closed.
    ASSERT_TRUE(table.add_all({std::make_shared<Resource>(), std::make_shared<Resource>()}, 3));
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(table.get<Counted>(1).error(), "The resource id 1 is invalid.");
    // Starts at 2 because add_all has already put two entries in. Once the table holds nothing but
    // entries of document 3, a further add for document 3 has nothing to displace and is refused.
    for (std::size_t i = 2; i < max_table_resources; ++i) {
        ASSERT_TRUE(table.add(std::make_shared<Resource>(), 3));
    }
    EXPECT_EQ(table.add(std::make_shared<Resource>(), 3).error(), resource_table_full_error);
    EXPECT_EQ(table.size(), max_table_resources);
}

// The first add takes 5. The second draws 5 twice, finds it in use both times, and settles on 11.
// Overwriting instead would leave the holder of id 5 with somebody else's object.
TEST(ResourceTable, ADrawnIdInUseIsDrawnAgainNeverOverwritten) {
    ResourceTable table(sequence({5, 5, 5, 11}));
    int closes = 0;
    ASSERT_EQ(*table.add(std::make_shared<Counted>(&closes)), 5u);
    auto second = table.add(std::make_shared<Other>());
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 11u);
    EXPECT_TRUE(table.get<Counted>(5));
    EXPECT_TRUE(table.get<Other>(11));
    EXPECT_EQ(table.size(), 2u);
}

// The error of the source is passed on unchanged, and the table stays empty, so a failed add
// leaves no half-made entry.
TEST(ResourceTable, AFailingRandomSourceFailsTheAdd) {
    ResourceTable failing(sequence({}));
    auto id = failing.add(std::make_shared<Other>());
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "no more numbers");
    EXPECT_EQ(failing.size(), 0u);

    // A source that only ever repeats an id in use gives up instead of looping.
    ResourceTable stuck([]() -> Expected<std::uint32_t, std::string> { return 1u; });
    ASSERT_TRUE(stuck.add(std::make_shared<Other>()));
    // Every draw returns 1, which the first add already took. The number of attempts has to be
    // bounded, or this call would never return.
    auto again = stuck.add(std::make_shared<Other>());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "cannot draw a resource id: every id drawn was already in use");
}

// Uses the table's default source. A repeated id would make the set smaller than 50.
TEST(ResourceTable, OsIdsAreRandomAndClearRunsNoCloseActions) {
    ResourceTable table;
    int closes = 0;
    std::set<ResourceId> ids;
    for (int i = 0; i < 50; ++i) ids.insert(*table.add(std::make_shared<Counted>(&closes)));
    EXPECT_EQ(ids.size(), 50u);
    // Sequential ids would span 49; random ones span far more.
    EXPECT_GT(*ids.rbegin() - *ids.begin(), 1000u);
    // Clearing drops the entries without calling close(), so the counter stays at 0 even though 50
    // objects were held.
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(closes, 0);
}

// Closing id 1 runs an action that closes id 2 in the same table. The table therefore must not
// hold an iterator or a non-recursive lock across the action, and must cope with its contents
// changing meanwhile. Both entries are gone at the end.
TEST(ResourceTable, ACloseActionMayUseItsOwnTable) {
    ResourceTable table(sequence({1, 2}));
    struct Reentrant : Resource {
        ResourceTable* table = nullptr;
        void close() override { table->close(2); }
    };
    auto first = std::make_shared<Reentrant>();
    first->table = &table;
    ASSERT_TRUE(table.add(first));
    ASSERT_TRUE(table.add(std::make_shared<Other>()));
    EXPECT_TRUE(table.close(1));
    EXPECT_EQ(table.size(), 0u);
}

// Labels are given as web view first, window second. The shared sequence gives id 1 to the web
// view "main", 2 to the window "main", 3 to the application and 4 to another web view.
TEST(ResourceTables, CloseTriesWebviewThenWindowThenApplication) {
    ResourceTables tables(sequence({1, 2, 3, 4, 5}));
    int closes = 0;
    auto webview = tables.webview("main", "main");
    ASSERT_EQ(*webview->add(std::make_shared<Counted>(&closes)), 1u);
    ASSERT_EQ(*tables.window("main")->add(std::make_shared<Counted>(&closes)), 2u);
    ASSERT_EQ(*tables.app().add(std::make_shared<Counted>(&closes)), 3u);
    ASSERT_EQ(*tables.webview("other", "second")->add(std::make_shared<Counted>(&closes)), 4u);

    // The same pair of labels reaches all three ids: 1 is found in the first table tried, 2 in the
    // second and 3 in the last.
    for (ResourceId id : {1u, 2u, 3u}) EXPECT_TRUE(tables.close(id, "main", "main")) << id;
    EXPECT_EQ(closes, 3);
    // Another web view's entry is not reachable from "main".
    EXPECT_FALSE(tables.close(4, "main", "main"));
    EXPECT_FALSE(tables.close(1, "main", "main"));
    EXPECT_TRUE(tables.close(4, "other", "second"));
    // Labels without tables of their own still reach the application's, and
    // looking for them makes no table.
    ASSERT_EQ(*tables.app().add(std::make_shared<Other>()), 5u);
    EXPECT_TRUE(tables.close(5, "ghost", "ghost"));
    EXPECT_EQ(tables.find_webview("ghost"), nullptr);
    EXPECT_EQ(tables.find_window("ghost"), nullptr);
}

// Removing a window takes away its own table and those of its web views, so later lookups return
// null. Clearing everything only empties the tables, which can still be found with size 0.
TEST(ResourceTables, RemovingAWindowDropsItsWebviewTablesAndClearAllEmptiesTheRest) {
    ResourceTables tables(sequence({1, 2, 3, 4, 5}));
    std::weak_ptr<Image> held_by_window_webview;
    {
        // The inner scope ends the test's own reference to the image. Without it the weak pointer
        // could not expire, and the check after remove_window would say nothing about the table.
        auto image = pixel(1);
        held_by_window_webview = image;
        ASSERT_TRUE(tables.webview("wv", "second")->add(image));
    }
    ASSERT_TRUE(tables.window("second")->add(pixel(2)));
    ASSERT_TRUE(tables.webview("main", "main")->add(pixel(3)));
    ASSERT_TRUE(tables.app().add(pixel(4)));

    tables.remove_window("second");
    EXPECT_TRUE(held_by_window_webview.expired());
    EXPECT_EQ(tables.find_webview("wv"), nullptr);
    EXPECT_EQ(tables.find_window("second"), nullptr);
    // The web view "main" belongs to another window, so it must survive the removal.
    EXPECT_NE(tables.find_webview("main"), nullptr);

    tables.clear_all();
    EXPECT_EQ(tables.find_webview("main")->size(), 0u);
    EXPECT_EQ(tables.app().size(), 0u);
}

// The byte count must equal width x height x 4 exactly: 2x1 needs 8 bytes, and 0x0 needs none, so
// empty data is accepted there.
TEST(Image, DataMustMatchTheSize) {
    auto image = Image::create({1, 2, 3, 4, 5, 6, 7, 8}, 2, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)->width(), 2u);
    EXPECT_EQ((*image)->height(), 1u);
    EXPECT_EQ(std::vector<std::uint8_t>((*image)->rgba().begin(), (*image)->rgba().end()),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(Image::create({}, 0, 0));
    EXPECT_EQ(
        Image::create({1, 2, 3}, 1, 1).error(),
        "the RGBA data holds 3 bytes, but an image of 1x1 pixels needs 4 (width x height x 4)");
    EXPECT_EQ(
        Image::create({1, 2, 3, 4}, 2, 2).error(),
        "the RGBA data holds 4 bytes, but an image of 2x2 pixels needs 16 (width x height x 4)");
    // 2^32 - 1 squared times four does not fit in 64 bits; it must not wrap
    // to a small count that some data could match.
    EXPECT_EQ(Image::create({}, 4294967295u, 4294967295u).error(),
              "an RGBA image of 4294967295x4294967295 pixels is too large");
    // 2^31 x 2^31 x 4 wraps to exactly 0 in 64 bits.
    EXPECT_EQ(Image::create({}, 2147483648u, 2147483648u).error(),
              "an RGBA image of 2147483648x2147483648 pixels is too large");
}

// The JSON type picks the form: a string is taken for a path, an array of bytes for raw data, an
// integer for a resource id, and an object for RGBA data with its size. The first two are
// recognised only to be refused with a text of their own. An empty array still counts as bytes.
TEST(ImageArgument, FormsInOrder) {
    ResourceTable table(sequence({42, 43}));
    ASSERT_TRUE(table.add(pixel(9)));
    ASSERT_TRUE(table.add(std::make_shared<Other>()));

    EXPECT_EQ(image_argument("icon.png", table).error(),
              "expected RGBA image data, found a file path");
    EXPECT_EQ(image_argument(json{137, 80, 78, 71}, table).error(),
              "expected RGBA image data, found raw bytes");
    EXPECT_EQ(image_argument(json::array(), table).error(),
              "expected RGBA image data, found raw bytes");

    // The first id of the sequence, 42, belongs to the image, so its red value 9 comes back. Id 43
    // is in use but holds another kind, and fails just like the unknown 44.
    auto held = image_argument(42, table);
    ASSERT_TRUE(held);
    EXPECT_EQ((*held)->rgba()[0], 9);
    EXPECT_EQ(image_argument(43, table).error(), "The resource id 43 is invalid.");  // another kind
    EXPECT_EQ(image_argument(44, table).error(), "The resource id 44 is invalid.");

    auto made = image_argument(json{{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}, table);
    ASSERT_TRUE(made);
    EXPECT_EQ((*made)->width(), 1u);
    // All three members have the right types, so the form is accepted and the size check speaks.
    // The general text is left for values that match no form.
    EXPECT_EQ(
        image_argument(json{{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}, table).error(),
        "the RGBA data holds 3 bytes, but an image of 1x1 pixels needs 4 (width x height x 4)");

    // Near misses of each form: numbers that cannot be ids, arrays with an element that is no
    // byte, and objects with a missing or badly typed member. The scalars use parentheses because
    // braces would wrap them in a JSON array and test another form.
    for (const json& none : {json(nullptr), json(true), json(-1), json(1.5), json{1, 256},
                             json{"a"}, json{{"rgba", {1, 2, 3, 4}}, {"width", 1}},
                             json{{"rgba", {1, 2, 3, 300}}, {"width", 1}, {"height", 1}},
                             json{{"rgba", "AQIDBA=="}, {"width", 1}, {"height", 1}}}) {
        EXPECT_EQ(image_argument(none, table).error(), no_image_form) << none;
    }
}

// Two kinds of refusal are kept apart: a number that is no integer in range gets a text naming the
// range, and anything that is not a number gets the JSON library's type error. 1.0 is refused too,
// because JSON holds it as a floating-point value.
TEST(IntegerArguments, OnlyExactIntegersInRange) {
    auto text = [](const json& value) {
        auto number = integer_value<std::uint32_t>(value);
        return number ? std::to_string(*number) : number.error();
    };
    EXPECT_EQ(text(0), "0");
    EXPECT_EQ(text(4294967295u), "4294967295");
    EXPECT_EQ(text(json::parse("4294967295")), "4294967295");
    EXPECT_EQ(text(4294967296u),
              "invalid value: 4294967296, expected an integer from 0 to 4294967295");
    EXPECT_EQ(text(-1), "invalid value: -1, expected an integer from 0 to 4294967295");
    EXPECT_EQ(text(1.0), "invalid value: 1.0, expected an integer from 0 to 4294967295");
    EXPECT_EQ(text(true), "[json.exception.type_error.302] type must be number, but is boolean");
    EXPECT_EQ(text("1"), "[json.exception.type_error.302] type must be number, but is string");
    // The limits come from the target type: -2147483648 is the lowest 32-bit signed value and
    // passes, while 2147483648 is one above the highest and fails.
    auto signed_text = [](const json& value) {
        auto number = integer_value<std::int32_t>(value);
        return number ? std::to_string(*number) : number.error();
    };
    EXPECT_EQ(signed_text(-2147483648), "-2147483648");
    EXPECT_EQ(signed_text(2147483648u),
              "invalid value: 2147483648, expected an integer from -2147483648 to 2147483647");
}

// Each element passes the same check as a single integer, and one bad element fails the whole
// list. The error is prefixed with the argument and command names. The largest value listed, 2^64
// - 1, assumes a 64-bit std::size_t.
TEST(IntegerArguments, ListsTakeEachElementAsAnExactInteger) {
    auto text = [](const json& value) {
        auto list = convert_arg<std::vector<std::size_t>>("cmd", "sizes", value);
        if (!list) return list.error();
        std::string out;
        for (std::size_t number : *list) out += std::to_string(number) + ",";
        return out;
    };
    EXPECT_EQ(text(json::array()), "");
    EXPECT_EQ(text({0, 255, 18446744073709551615u}), "0,255,18446744073709551615,");
    // A number far beyond the type, which the JSON reader alone would convert
    // with undefined behaviour, and the other near misses are refused.
    EXPECT_EQ(text(json::parse("[0, 1e26]")),
              "invalid args `sizes` for command `cmd`: invalid value: 1e+26, "
              "expected an integer from 0 to 18446744073709551615");
    EXPECT_EQ(text({1, -1}),
              "invalid args `sizes` for command `cmd`: invalid value: -1, "
              "expected an integer from 0 to 18446744073709551615");
    EXPECT_EQ(text({1.5}),
              "invalid args `sizes` for command `cmd`: invalid value: 1.5, "
              "expected an integer from 0 to 18446744073709551615");
    EXPECT_EQ(text({"1"}),
              "invalid args `sizes` for command `cmd`: "
              "[json.exception.type_error.302] type must be number, but is string");
    EXPECT_EQ(text(7),
              "invalid args `sizes` for command `cmd`: "
              "[json.exception.type_error.302] type must be array, but is number");
}

// The order of the members matters: the families are made from the tables, and the callers from
// the families, so each must be declared after what it uses. Every test gets a fresh fixture, so
// the first image made in each has id 100.
struct ImageFamilies : ::testing::Test {
    ResourceTables tables{sequence({100, 200, 300, 400})};
    std::unique_ptr<CommandFamily> images = commands::make_image_family(tables);
    std::unique_ptr<CommandFamily> resources = commands::make_resources_family(tables);
    testing::FamilyCaller image{*images};
    testing::FamilyCaller resource{*resources};
};

// Reading size or pixels does not use the image up, so the same id answers again. After the close
// by the other family, which works on the same tables, all three commands report the id as
// invalid.
TEST_F(ImageFamilies, NewSizeRgbaCloseAndTheSecondClose) {
    EXPECT_EQ(image.value("new", {{"rgba", {10, 20, 30, 255}}, {"width", 1}, {"height", 1}}), 100);
    EXPECT_EQ(image.value("size", {{"rid", 100}}), (json{{"width", 1}, {"height", 1}}));
    EXPECT_EQ(image.value("rgba", {{"rid", 100}}), (json{10, 20, 30, 255}));
    EXPECT_EQ(image.value("rgba", {{"rid", 100}}), (json{10, 20, 30, 255}));  // any number of times
    EXPECT_EQ(resource.value("close", {{"rid", 100}}), nullptr);
    EXPECT_EQ(image.failure("size", {{"rid", 100}}), "The resource id 100 is invalid.");
    EXPECT_EQ(image.failure("rgba", {{"rid", 100}}), "The resource id 100 is invalid.");
    EXPECT_EQ(resource.failure("close", {{"rid", 100}}), "The resource id 100 is invalid.");
}

TEST_F(ImageFamilies, ImagesLiveInTheCallingWebviewsTable) {
    // Takes id 100 with a 0x0 image, the smallest valid one, since only the ownership of the entry
    // matters here.
    ASSERT_EQ(
        image.value("new", {{"rgba", json::array()}, {"width", 0}, {"height", 0}}, "main", "main"),
        100);
    EXPECT_EQ(image.failure("size", {{"rid", 100}}, "other", "second"),
              "The resource id 100 is invalid.");
    EXPECT_EQ(resource.failure("close", {{"rid", 100}}, "other", "second"),
              "The resource id 100 is invalid.");
    // The refused close from the web view "other" must have left the entry in place, so its owner
    // can still read it.
    EXPECT_EQ(image.value("size", {{"rid", 100}}, "main", "main"),
              (json{{"width", 0}, {"height", 0}}));
    EXPECT_EQ(tables.find_webview("main")->size(), 1u);
}

// Arguments are converted before the command acts, so a wrong type, a value out of range or a
// missing key is reported with the names of argument and command. Errors about the image itself,
// such as a wrong byte count, come later and carry no such prefix.
TEST_F(ImageFamilies, RefusalsAndArgumentTexts) {
    EXPECT_EQ(image.failure("from_bytes", {{"bytes", {1, 2}}}), commands::from_bytes_unsupported);
    EXPECT_EQ(image.failure("from_path", {{"path", "/x.png"}}), commands::from_path_unsupported);
    // Each row holds the command, its arguments and the full failure text.
    const std::pair<std::pair<const char*, json>, std::string> cases[] = {
        {{"new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}},
         "the RGBA data holds 3 bytes, but an image of 1x1 pixels needs 4 (width x height x 4)"},
        {{"new", {{"rgba", {1, 2, 3, 4, 5}}, {"width", 1}, {"height", 1}}},
         "the RGBA data holds 5 bytes, but an image of 1x1 pixels needs 4 (width x height x 4)"},
        {{"new", {{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}}},
         "invalid args `rgba` for command `new`: invalid value: 256, expected an integer from 0 to "
         "255"},
        {{"new", {{"rgba", "AQIDBA=="}, {"width", 1}, {"height", 1}}},
         "invalid args `rgba` for command `new`: [json.exception.type_error.302] type must be "
         "array, but is "
         "string"},
        {{"new", {{"width", 1}, {"height", 1}}},
         "invalid args `rgba` for command `new`: command new missing required key rgba"},
        {{"new", {{"rgba", {1, 2, 3, 4}}, {"width", -1}, {"height", 1}}},
         "invalid args `width` for command `new`: invalid value: -1, expected an integer from 0 to "
         "4294967295"},
        {{"new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}}},
         "invalid args `height` for command `new`: command new missing required key height"},
        {{"new", {{"rgba", json::array()}, {"width", 4294967295u}, {"height", 4294967295u}}},
         "an RGBA image of 4294967295x4294967295 pixels is too large"},
        {{"size", json::object()},
         "invalid args `rid` for command `size`: command size missing required key rid"},
        {{"rgba", {{"rid", "100"}}},
         "invalid args `rid` for command `rgba`: [json.exception.type_error.302] type must be "
         "number, but is "
         "string"},
    };
    for (const auto& [input, text] : cases) {
        EXPECT_EQ(image.failure(input.first, input.second), text)
            << input.first << " " << input.second;
    }
    // 4294967296 is 2^32, one more than a 32-bit id can hold. Cut down to 32 bits it would become
    // id 0, so it has to be refused.
    EXPECT_EQ(resource.failure("close", {{"rid", 4294967296u}}),
              "invalid args `rid` for command `close`: invalid value: 4294967296, expected an "
              "integer from 0 "
              "to 4294967295");
    // A null result means that the refused calls did not even create an empty table for this web
    // view.
    EXPECT_EQ(tables.find_webview("main"), nullptr);  // nothing was added
}

}  // namespace
}  // namespace halvenor::bridge
