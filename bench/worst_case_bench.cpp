// Worst-case growth of everything a page can feed. Each reader of what a page
// sends and each builder of what goes back to it is timed on an input of size
// N and on one of size 10 N, shaped the way a page could shape it to make the
// work grow fastest. Work in proportion to its input takes about ten times as
// long at 10 N (a little more where it sorts or outgrows a cache); a ratio
// above 15 means the work grows faster than its input, quadratically as a
// rule, and a page could stall the program with it: such a row is marked
// FAULT.
//
// It is a benchmark: it prints figures, one row per case, and asserts
// nothing about them. It exits with 1 when some row is a FAULT, after the
// whole table (and with 2 at once when a reader refuses an input it was
// meant to read, since the time of a refusal says nothing).
//
//   halvenor_worst_case_bench [scale [filter]]
//
// `scale` multiplies every N (default 1; sizes that the program bounds, such
// as a menu's items, stop at the bound). `filter` runs only the cases whose
// name contains it.

#include <malloc.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acl/reserved_names.hpp"
#include "bridge/events/event_scripts.hpp"
#include "bridge/events/event_target.hpp"
#include "bridge/events/listener_registry.hpp"
#include "bridge/menus/menu_model.hpp"
#include "bridge/protocol/args.hpp"
#include "bridge/protocol/call_reader.hpp"
#include "bridge/protocol/channel.hpp"
#include "bridge/protocol/http.hpp"
#include "bridge/protocol/ipc.hpp"
#include "bridge/protocol/json_text.hpp"
#include "bridge/protocol/request.hpp"
#include "bridge/protocol/scripts.hpp"
#include "bridge/resources/image.hpp"
#include "bridge/resources/resources.hpp"
#include "commands/menu_builder.hpp"
#include "commands/menu_items.hpp"

namespace {

using namespace halvenor;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace menu = bridge::menu;

constexpr double fault_ratio = 15.0;

// Every run's result goes here, so the optimiser cannot drop the work.
volatile std::size_t kept = 0;
void keep(std::size_t value) { kept = kept + value; }

// Stops the program when a reader refuses its input: a refusal is much
// cheaper than a reading, and its time would say nothing.
void require(bool ok, std::string_view what) {
    if (ok) return;
    std::fprintf(stderr, "worst_case_bench: %.*s failed\n", static_cast<int>(what.size()),
                 what.data());
    std::exit(2);
}

// One size of a case: `run` is timed and returns something derived from its
// result; `reset`, when set, runs untimed before each run and restores what
// the run consumed or changed.
struct Trial {
    std::function<void()> reset;
    std::function<std::size_t()> run;
};

struct Case {
    std::string_view name;
    std::size_t n;
    // The bound the program puts on this size (0: none): 10 N stays within it.
    std::size_t max_ten_n;
    std::function<Trial(std::size_t)> make;
};

// A trial that reads the same input every run.
template <class Input, class Run>
Trial reading(Input input, Run run) {
    auto held = std::make_shared<const Input>(std::move(input));
    return {{}, [held, run] { return run(*held); }};
}

// A trial whose run consumes or changes its input: each run gets a fresh copy.
template <class Input, class Run>
Trial consuming(Input input, Run run) {
    struct State {
        Input original;
        Input copy;
    };
    auto state = std::make_shared<State>(State{std::move(input), {}});
    return {[state] { state->copy = state->original; }, [state, run] { return run(state->copy); }};
}

// Processor time of this thread. Time the thread spends waiting while
// another program holds the processor is not counted, so a busy machine
// disturbs the figures much less than it does wall-clock time.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What reading the thread's clock twice costs; the thread's clock is a
// system call, slow beside the shortest runs.
double clock_cost() {
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 1000; ++i) {
        const double begin = thread_seconds();
        best = std::min(best, thread_seconds() - begin);
    }
    return best;
}

// Times one trial in batches: a run without a reset is repeated often enough
// in each batch for the clock; a run with one is timed alone, less what
// reading the clock costs.
class Timer {
  public:
    explicit Timer(const Trial& trial) : m_trial(trial) {
        constexpr double min_batch = 100e-6;
        // The first batch also warms the caches and the allocator.
        for (double took = batch(); !m_trial.reset && took < min_batch; took = batch()) {
            m_runs *= 2;
        }
    }

    void sample() { m_samples.push_back(batch() / static_cast<double>(m_runs)); }

    // The median batch's time of one run. Another program's use of the
    // caches slows some batches, and now and then a batch reads much faster
    // than the rest; the median moves little with either, where the fastest
    // batch followed the odd fast reading.
    double typical() {
        const auto middle = m_samples.begin() + static_cast<std::ptrdiff_t>(m_samples.size() / 2);
        std::ranges::nth_element(m_samples, middle);
        return *middle;
    }

  private:
    double batch() {
        static const double cost = clock_cost();
        if (m_trial.reset) m_trial.reset();
        const double begin = thread_seconds();
        for (std::size_t i = 0; i < m_runs; ++i) keep(m_trial.run());
        return std::max(0.0, thread_seconds() - begin - cost);
    }

    const Trial& m_trial;
    std::size_t m_runs = 1;
    std::vector<double> m_samples;
};

// The time of one run at N and at 10 N. The two sizes take turns, so a
// stretch in which the machine is slower slows both alike.
std::pair<double, double> run_seconds(const Trial& small, const Trial& large) {
    constexpr int min_rounds = 7;
    constexpr auto budget = std::chrono::milliseconds(400);
    Timer at_n(small);
    Timer at_ten_n(large);
    const auto start = Clock::now();
    for (int rounds = 0; rounds < min_rounds || Clock::now() - start < budget; ++rounds) {
        at_n.sample();
        at_ten_n.sample();
    }
    return {at_n.typical(), at_ten_n.typical()};
}

std::string duration_text(double seconds) {
    char text[32];
    if (seconds < 1e-6) {
        std::snprintf(text, sizeof text, "%.0f ns", seconds * 1e9);
    } else if (seconds < 1e-3) {
        std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    } else if (seconds < 1) {
        std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    }
    return text;
}

// "[a,b,...]" of `count` elements written by `element(i)`.
template <class Element>
std::string list(std::size_t count, Element element, char open = '[', char close = ']') {
    std::string text(1, open);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += ',';
        text += element(i);
    }
    text += close;
    return text;
}

std::string byte_array(std::size_t count) {
    return list(count, [](std::size_t i) { return std::to_string(i * 37 % 256); });
}

// The shortest array the call reader packs.
const std::string packed_pad = byte_array(bridge::packed_array_min_size);

std::string plain_object(std::size_t i) {
    const std::string n = std::to_string(i);
    return R"({"id":)" + n + R"(,"name":"item )" + n + R"(","on":true,"tag":null,"n":-)" + n + "}";
}

std::string empty_member(std::size_t i) { return R"("k)" + std::to_string(i) + R"(":{})"; }

std::string number_member(std::size_t i) {
    return R"("key)" + std::to_string(i) + R"(":)" + std::to_string(i);
}

// `levels` objects, each the only member "a" of the one around it, around
// `inner`.
std::string nest_objects(std::size_t levels, const std::string& inner) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
    text += inner;
    text.append(levels, '}');
    return text;
}

std::string nest_arrays(std::size_t levels, const std::string& inner) {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Escapes of every kind and text outside ASCII, which the call reader leaves
// to the JSON library.
constexpr std::string_view escaped_piece = R"(a\"b\\c\/d\n\t\u00e9\ud83d\ude00 é漢字 )";

std::string escaped_string(std::size_t pieces) {
    std::string text = "\"";
    for (std::size_t i = 0; i < pieces; ++i) text += escaped_piece;
    return text + "\"";
}

// Numbers of every form: integers of every length and sign, fractions and
// exponents, and integers too long for 64 bits.
std::string any_number(std::size_t i) {
    static constexpr std::string_view forms[] = {"0",
                                                 "-0",
                                                 "7",
                                                 "-255",
                                                 "123456789012345678",
                                                 "-999999999999999999",
                                                 "1.5",
                                                 "-0.25",
                                                 "6.02e23",
                                                 "1E-7",
                                                 "12345678901234567890",
                                                 "-9223372036854775809",
                                                 "3.141592653589793",
                                                 "1e308",
                                                 "2"};
    return std::string(forms[i % std::size(forms)]);
}

std::string small_integer(std::size_t i) {
    static constexpr std::string_view forms[] = {"0",    "-1",  "255",      "256",
                                                 "1000", "-42", "12345678", "123456789012345678"};
    return std::string(forms[i % std::size(forms)]);
}

json parsed(const std::string& text) { return json::parse(text); }

json packed(const std::string& text) {
    auto value = bridge::parse_page_json_packed(text);
    require(value && value->has_packed, "packing the input");
    return std::move(value->value);
}

Trial reader(std::string text, bool expect_packed = false) {
    return reading(std::move(text), [expect_packed](const std::string& input) {
        auto value = bridge::parse_page_json_packed(input);
        require(value && value->has_packed == expect_packed, "parse_page_json_packed");
        return value->value.size();
    });
}

// The reader on {"rows": value, "pad": [bytes]}: text with one array to
// pack, which takes the reader's path for packed text.
Trial packed_reader(const std::string& value) {
    return reader(R"({"rows":)" + value + R"(,"pad":)" + packed_pad + "}", true);
}

Trial plain_reader(std::string text) {
    return reading(std::move(text), [](const std::string& input) {
        auto value = bridge::parse_page_json(input);
        require(value.has_value(), "parse_page_json");
        return value->size();
    });
}

constexpr std::string_view page_origin = "http://127.0.0.1:47715";
constexpr std::string_view invoke_key = "0123456789abcdefghij";

bridge::Headers call_headers(std::string_view content_type) {
    return {
        {"Origin", std::string(page_origin)},
        {"Content-Type", std::string(content_type)},
        {std::string(names::callback_header), "1"},
        {std::string(names::error_header), "2"},
        {std::string(names::invoke_key_header), std::string(invoke_key)},
    };
}

bridge::HttpRequest scheme_request(std::string_view content_type, std::string_view body,
                                   std::size_t extra_headers = 0) {
    bridge::HttpRequest request;
    request.method = "POST";
    request.url = "ipc://localhost/plugin%3Aecho%7Cecho";
    // Headers the bridge does not read go first: every lookup passes them.
    for (std::size_t i = 0; i < extra_headers; ++i) {
        request.headers.emplace_back("X-Extra-" + std::to_string(i), "value " + std::to_string(i));
    }
    for (auto& header : call_headers(content_type)) request.headers.push_back(std::move(header));
    request.body.assign(body.begin(), body.end());
    return request;
}

Trial scheme_reader(bridge::HttpRequest request) {
    auto origins = std::make_shared<bridge::OriginCheck>();
    return consuming(std::move(request), [origins](bridge::HttpRequest& input) {
        auto call = bridge::parse_scheme_request(std::move(input), *origins);
        require(call.has_value(), "parse_scheme_request");
        return call->headers.size();
    });
}

std::string message_object(const std::string& payload, const std::string& options = "null") {
    return R"({"cmd":"plugin:echo|echo","callback":1,"error":2,"payload":)" + payload +
           R"(,"options":)" + options + R"(,")" + std::string(names::invoke_key_field) + R"(":")" +
           std::string(invoke_key) + R"("})";
}

std::string message_array(const std::string& payload) {
    return R"(["plugin:echo|echo",1,2,)" + payload + R"(,null,")" + std::string(invoke_key) +
           R"("])";
}

Trial message_reader(std::string text) {
    return reading(std::move(text), [](const std::string& input) {
        auto message = bridge::parse_message(input, "http://127.0.0.1:47715/");
        require(message.has_value(), "parse_message");
        return message->request.command.size();
    });
}

std::string icon_name(std::size_t i) {
    return std::string(menu::native_icon_names[i % menu::native_icon_names.size()]);
}

// One item of every form but the existing object, in turn.
json menu_item(std::size_t i) {
    const std::string text = "Item " + std::to_string(i);
    switch (i % 5) {
        case 0:
            return {{"text", text},
                    {"id", "item-" + std::to_string(i)},
                    {"accelerator", "CmdOrCtrl+Shift+K"},
                    {"enabled", true}};
        case 1:
            return {{"text", text}, {"checked", i % 2 == 0}, {"accelerator", "Alt+F4"}};
        case 2:
            return {{"text", text}, {"icon", icon_name(i)}};
        case 3:
            return {{"item", "Copy"}};
        default:
            return {{"item",
                     {{"About", {{"name", "Halvenor"}, {"authors", json::array({"a", "b"})}}}}}};
    }
}

json menu_items(std::size_t count) {
    json items = json::array();
    for (std::size_t i = 0; i < count; ++i) items.push_back(menu_item(i));
    return items;
}

json submenus(std::size_t count) {
    json items = json::array();
    for (std::size_t i = 0; i < count; ++i) {
        items.push_back({{"text", "Submenu " + std::to_string(i)}, {"items", menu_items(4)}});
    }
    return items;
}

// `levels` submenus, one inside the other, with the items in the innermost.
json submenu_chain(std::size_t levels, json items) {
    for (std::size_t i = 0; i < levels; ++i) {
        items =
            json::array({{{"text", "Level " + std::to_string(i)}, {"items", std::move(items)}}});
    }
    return items;
}

commands::NewMenuOptions new_options(const json& items) {
    auto options = commands::decode_new_options({{"id", "bench"}, {"items", items}});
    require(options.has_value(), "decode_new_options");
    return std::move(*options);
}

// Makes a menu from `new` options with the builder, as the menu family does.
Trial menu_building(const json& items) {
    struct State {
        menu::Factory factory;
        bridge::Call call;
        commands::NewMenuOptions options;
        std::unique_ptr<commands::MenuBuilder> builder;
    };
    auto state = std::make_shared<State>();
    state->call.command = "new";
    state->options = new_options(items);
    state->builder = std::make_unique<commands::MenuBuilder>(
        state->factory, state->call, std::make_shared<bridge::ResourceTable>(),
        [](bridge::ResourceId, menu::Kind) -> Expected<menu::ObjectRef, std::string> {
            return unexpected(std::string("no existing objects here"));
        },
        [](const menu::ObjectRef&, std::uint32_t) -> Expected<void, std::string> { return {}; });
    return {{}, [state] {
                auto made = state->builder->for_new(menu::Kind::menu, state->options);
                require(made.has_value(), "MenuBuilder::for_new");
                return (*made)->shown_items();
            }};
}

menu::ObjectRef leaf(menu::Factory& factory, std::size_t i) {
    return factory.item(std::nullopt, "Item " + std::to_string(i));
}

// Parents and the children to place in them, one append each.
using Placements = std::vector<std::pair<menu::ObjectRef, menu::ObjectRef>>;

// Places objects one call at a time; `make` makes them before each run.
template <class Make>
Trial placing(Make make) {
    struct State {
        menu::Factory factory;
        Placements placements;
    };
    auto state = std::make_shared<State>();
    return {[state, make] {
                state->placements.clear();
                make(state->factory, state->placements);
            },
            [state] {
                for (auto& [parent, child] : state->placements) {
                    require(!!parent->append(child), "append");
                }
                return state->placements.size();
            }};
}

// A submenu of `items` items, placed in each of `parents` menus of its own.
struct SharedSubmenu {
    menu::Factory factory;
    menu::ObjectRef submenu;
    std::vector<menu::ObjectRef> parents;

    SharedSubmenu(std::size_t parent_count, std::size_t items) {
        submenu = factory.submenu(std::nullopt, "Shared");
        for (std::size_t i = 0; i < items; ++i) {
            require(!!submenu->append(leaf(factory, i)), "append");
        }
        for (std::size_t i = 0; i < parent_count; ++i) {
            parents.push_back(factory.menu());
            require(!!parents.back()->append(submenu), "placing the shared submenu");
        }
    }
};

// What a delivery needs: a document its web view shows, and a queue.
struct Delivery {
    bridge::DocumentTracker documents;
    bridge::DocumentRef document = documents.begin("main");
    bridge::ChannelDataQueue queue{documents};
    std::optional<std::uint32_t> parked;

    void release() {
        if (parked) queue.discard(*parked);
        parked.reset();
    }
    std::size_t took(std::optional<bridge::ChannelDelivery> delivery) {
        require(delivery.has_value(), "the delivery");
        parked = delivery->parked;
        return delivery->script.size();
    }
};

// Hands `deliver` a body made before each run, and frees what the run
// before it parked, so the queue stays as small as a page's would.
template <class Body, class Deliver>
Trial delivering(Body body, Deliver deliver) {
    struct State {
        Delivery delivery;
        Body original;
        Body body;
    };
    auto state = std::make_shared<State>();
    state->original = std::move(body);
    return {[state] {
                state->delivery.release();
                state->body = state->original;
            },
            [state, deliver] {
                return state->delivery.took(deliver(state->delivery, std::move(state->body)));
            }};
}

// A channel body, inline or parked, to a page channel or a callback.
Trial channel_delivery(bridge::ChannelBody body, bool page_channel) {
    return delivering(std::move(body), [page_channel](Delivery& d, bridge::ChannelBody&& taken) {
        return page_channel
                   ? bridge::page_channel_delivery(d.document, 7, 3, std::move(taken), d.queue)
                   : bridge::callback_channel_delivery(d.document, 7, std::move(taken), d.queue);
    });
}

Trial reply_delivering(bridge::CallReply reply, bool may_use_channel) {
    return delivering(std::move(reply), [may_use_channel](Delivery& d, bridge::CallReply&& taken) {
        return bridge::reply_delivery(d.document, 1, 2, may_use_channel, std::move(taken), d.queue);
    });
}

json plain_members(std::size_t count) {
    json object = json::object();
    for (std::size_t i = 0; i < count; ++i) object["k" + std::to_string(i)] = i;
    return object;
}

// Strings with quotes, control characters, text outside ASCII and a byte
// that is no UTF-8, which only the library's writer writes.
json awkward_strings(std::size_t count) {
    json strings = json::array();
    for (std::size_t i = 0; i < count; ++i) {
        strings.push_back("a\"b\\c\n\td\x01 é漢字 \xff " + std::to_string(i));
    }
    return strings;
}

Trial writer(json value) {
    return reading(std::move(value),
                   [](const json& input) { return bridge::safe_dump(input).size(); });
}

std::vector<Case> cases() {
    using bridge::CallReply;
    std::vector<Case> all;
    const auto add = [&](std::string_view name, std::size_t n, std::size_t max_ten_n,
                         std::function<Trial(std::size_t)> make) {
        all.push_back({name, n, max_ten_n, std::move(make)});
    };

    // The call reader, on every shape of text.
    add("read: array of N plain objects", 1000, 0,
        [](std::size_t n) { return reader(list(n, plain_object)); });
    add("read: one packed array of N bytes", 20000, 0, [](std::size_t n) {
        return reader(R"({"a":1,"data":)" + byte_array(n) + R"(,"b":"x"})", true);
    });
    add("read: N packed arrays of 256 bytes", 100, 0, [](std::size_t n) {
        return reader(list(n, [](std::size_t) { return packed_pad; }), true);
    });
    add("read: N {} in an array + packed array", 1000, 0,
        [](std::size_t n) { return packed_reader(list(n, [](std::size_t) { return "{}"; })); });
    add("read: N {} members + packed array", 500, 0,
        [](std::size_t n) { return packed_reader(list(n, empty_member, '{', '}')); });
    add("read: N [1,2] in an array + packed array", 1000, 0,
        [](std::size_t n) { return packed_reader(list(n, [](std::size_t) { return "[1,2]"; })); });
    add("read: N objects nested 4 deep", 1000, 0, [](std::size_t n) {
        return reader(list(n, [](std::size_t i) {
            return R"({"a":[{"b":{"c":[1,2,)" + std::to_string(i) + R"(]}}]})";
        }));
    });
    add("read: N siblings at depth 100", 1000, 0, [](std::size_t n) {
        return reader(nest_objects(
            99, list(n, [](std::size_t i) { return R"({"x":)" + std::to_string(i) + "}"; })));
    });
    add("read: N chains of 100 arrays", 200, 0, [](std::size_t n) {
        return reader(list(n, [](std::size_t) { return nest_arrays(100, "1"); }));
    });
    add("read: N chains of 100 objects + packed", 200, 0, [](std::size_t n) {
        return packed_reader(list(n, [](std::size_t) { return nest_objects(100, "1"); }));
    });
    add("read: one string, N escapes/non-ASCII", 2000, 0,
        [](std::size_t n) { return reader(R"({"s":)" + escaped_string(n) + "}"); });
    add("read: N strings with escapes", 1000, 0, [](std::size_t n) {
        return reader(list(n, [](std::size_t) { return escaped_string(1); }));
    });
    add("read: N strings with escapes + packed", 1000, 0, [](std::size_t n) {
        return packed_reader(list(n, [](std::size_t) { return escaped_string(1); }));
    });
    add("read: one object of N keys", 2000, 0,
        [](std::size_t n) { return reader(list(n, number_member, '{', '}')); });
    add("read: one object of N keys + packed", 2000, 0,
        [](std::size_t n) { return packed_reader(list(n, number_member, '{', '}')); });
    add("read: N integers", 5000, 0, [](std::size_t n) { return reader(list(n, small_integer)); });
    add("read: N numbers of every kind", 5000, 0,
        [](std::size_t n) { return reader(list(n, any_number)); });
    add("read: N numbers of every kind + packed", 5000, 0,
        [](std::size_t n) { return packed_reader(list(n, any_number)); });
    add("parse_page_json: array of N plain objects", 1000, 0,
        [](std::size_t n) { return plain_reader(list(n, plain_object)); });
    add("parse_page_json: N siblings at depth 100", 1000, 0, [](std::size_t n) {
        return plain_reader(nest_objects(
            99, list(n, [](std::size_t i) { return R"({"x":)" + std::to_string(i) + "}"; })));
    });
    add("parse_page_json: N {} in an array", 1000, 0,
        [](std::size_t n) { return plain_reader(list(n, [](std::size_t) { return "{}"; })); });

    // The two transports.
    add("scheme request: body of N objects", 1000, 0, [](std::size_t n) {
        return scheme_reader(scheme_request("application/json", list(n, plain_object)));
    });
    add("scheme request: body, packed array of N", 20000, 0, [](std::size_t n) {
        return scheme_reader(
            scheme_request("application/json", R"({"data":)" + byte_array(n) + "}"));
    });
    add("scheme request: N bytes as octet-stream", 100000, 0, [](std::size_t n) {
        return scheme_reader(scheme_request("application/octet-stream", std::string(n, 'x')));
    });
    add("scheme request: N other headers", 200, 0, [](std::size_t n) {
        return scheme_reader(scheme_request("Application/JSON; charset=utf-8", R"({"n":1})", n));
    });
    add("message: payload of N objects", 1000, 0,
        [](std::size_t n) { return message_reader(message_object(list(n, plain_object))); });
    add("message: array form, payload of N objects", 1000, 0,
        [](std::size_t n) { return message_reader(message_array(list(n, plain_object))); });
    add("message: payload, packed array of N", 20000, 0, [](std::size_t n) {
        return message_reader(message_object(R"({"data":)" + byte_array(n) + "}"));
    });
    add("message: N option headers", 500, 0, [](std::size_t n) {
        return message_reader(message_object(
            "{}", R"({"headers":)" +
                      list(
                          n,
                          [](std::size_t i) {
                              return R"("X-Header-)" + std::to_string(i) + R"(":"value")";
                          },
                          '{', '}') +
                      "}"));
    });
    add("message reply ids: N scalars, N {}, too deep", 300, 0, [](std::size_t n) {
        std::string text = R"(["plugin:echo|echo",1,2,)";
        for (std::size_t i = 0; i < n; ++i) text += "0,";
        for (std::size_t i = 0; i < n; ++i) text += "{},";
        text += nest_arrays(bridge::max_json_depth + 8, "1") + R"(,")" + std::string(invoke_key) +
                R"("])";
        return reading(std::move(text), [](const std::string& input) {
            auto ids = bridge::message_reply_ids(input);
            require(ids.has_value(), "message_reply_ids");
            return std::size_t{ids->callback};
        });
    });

    // The router's unpacking of packed arrays.
    add("unpack: one packed array of N bytes", 100000, 0, [](std::size_t n) {
        return consuming(packed(R"({"data":)" + byte_array(n) + "}"), [](json& value) {
            bridge::unpack_byte_arrays(value);
            return value["data"].size();
        });
    });
    add("unpack except: N members of 256 bytes", 200, 0, [](std::size_t n) {
        const std::string text = list(
            n,
            [](std::size_t i) {
                return (i == 0 ? R"("rgba":)" : R"("m)" + std::to_string(i) + R"(":)") + packed_pad;
            },
            '{', '}');
        return consuming(packed(text), [](json& value) {
            static constexpr std::string_view keep[] = {"rgba"};
            bridge::unpack_byte_arrays_except(value, keep);
            return value.size();
        });
    });

    // Menus: the item descriptions, the objects made from them, and the
    // changes a page makes one call at a time.
    add("menu decode: N items of every form", 1000, 0, [](std::size_t n) {
        return reading(menu_items(n), [](const json& items) {
            auto decoded = commands::decode_items(items);
            require(decoded.has_value(), "decode_items");
            return decoded->size();
        });
    });
    add("menu decode: N submenus of 4 items", 250, 0, [](std::size_t n) {
        return reading(submenus(n), [](const json& items) {
            auto decoded = commands::decode_items(items);
            require(decoded.has_value(), "decode_items");
            return decoded->size();
        });
    });
    add("menu decode: N items 30 submenus deep", 1000, 0, [](std::size_t n) {
        return reading(submenu_chain(30, menu_items(n)), [](const json& items) {
            auto decoded = commands::decode_items(items);
            require(decoded.has_value(), "decode_items");
            return decoded->size();
        });
    });
    add("menu decode: new options with N items", 1000, 0, [](std::size_t n) {
        return reading(json{{"id", "bench"}, {"text", "Menu"}, {"items", menu_items(n)}},
                       [](const json& options) {
                           auto decoded = commands::decode_new_options(options);
                           require(decoded.has_value(), "decode_new_options");
                           return decoded->items->size();
                       });
    });
    add("menu build: new menu of N items", 500, menu::max_menu_items,
        [](std::size_t n) { return menu_building(menu_items(n)); });
    add("menu build: N submenus of 4 items", 100, menu::max_menu_items / 5,
        [](std::size_t n) { return menu_building(submenus(n)); });
    add("menu build: N items 30 submenus deep", 300, menu::max_menu_items - 30,
        [](std::size_t n) { return menu_building(submenu_chain(30, menu_items(n))); });
    add("menu: append N items one by one", 1000, menu::max_menu_items, [](std::size_t n) {
        return placing([n](menu::Factory& factory, Placements& placements) {
            const menu::ObjectRef parent = factory.menu();
            for (std::size_t i = 0; i < n; ++i) placements.emplace_back(parent, leaf(factory, i));
        });
    });
    add("menu: remove_at(0) + insert(0) among N", 1000, menu::max_menu_items, [](std::size_t n) {
        auto state = std::make_shared<SharedSubmenu>(0, n);
        return Trial{{}, [state] {
                         const menu::ObjectRef& submenu = state->submenu;
                         menu::ObjectRef first = submenu->remove_at(0);
                         require(!!submenu->insert(std::move(first), 0), "insert");
                         return submenu->children().size();
                     }};
    });
    add("menu: place a submenu in N parents", 1000, 0, [](std::size_t n) {
        return placing([n](menu::Factory& factory, Placements& placements) {
            const menu::ObjectRef submenu = factory.submenu(std::nullopt, "Shared");
            for (std::size_t i = 0; i < 8; ++i) {
                require(!!submenu->append(leaf(factory, i)), "append");
            }
            for (std::size_t i = 0; i < n; ++i) placements.emplace_back(factory.menu(), submenu);
        });
    });
    add("menu: append to a submenu in N parents", 1000, 0, [](std::size_t n) {
        auto state = std::make_shared<SharedSubmenu>(n, 8);
        return Trial{{}, [state] {
                         const menu::ObjectRef& submenu = state->submenu;
                         require(!!submenu->append(leaf(state->factory, 0)), "append");
                         submenu->remove_at(submenu->children().size() - 1);
                         return submenu->shown_items();
                     }};
    });
    add("menu: take a submenu out of 1 of N parents", 1000, 0, [](std::size_t n) {
        struct State : SharedSubmenu {
            using SharedSubmenu::SharedSubmenu;
            std::size_t next = 0;
        };
        auto state = std::make_shared<State>(n, 8);
        return Trial{{}, [state] {
                         // In turn, so the parent taken out is always the one
                         // placed longest ago.
                         const menu::ObjectRef& parent =
                             state->parents[state->next++ % state->parents.size()];
                         menu::ObjectRef submenu = parent->remove_at(0);
                         require(!!parent->append(std::move(submenu)), "placing");
                         return parent->shown_items();
                     }};
    });
    add("menu: append to a submenu placed N times", 400, menu::max_menu_items / 2,
        [](std::size_t n) {
            auto state = std::make_shared<SharedSubmenu>(1, 0);
            for (std::size_t i = 1; i < n; ++i) {
                require(!!state->parents.front()->append(state->submenu), "placing");
            }
            return Trial{{}, [state] {
                             const menu::ObjectRef& submenu = state->submenu;
                             require(!!submenu->append(leaf(state->factory, 0)), "append");
                             submenu->remove_at(0);
                             return state->parents.front()->shown_items();
                         }};
        });

    // Events.
    add("event payload_text: object of N members", 2000, 0, [](std::size_t n) {
        return reading(plain_members(n),
                       [](const json& payload) { return bridge::payload_text(&payload).size(); });
    });
    add("event payload_text: N awkward strings", 1000, 0, [](std::size_t n) {
        return reading(awkward_strings(n),
                       [](const json& payload) { return bridge::payload_text(&payload).size(); });
    });
    // What the hub makes once per emission: the payload's expression and
    // the delivery script around it. Both sizes stay past the processor's
    // fast caches, which would otherwise show as growth.
    add("event delivery_script: N-byte payload", 60000, 0, [](std::size_t n) {
        return reading(R"({"s":")" + std::string(n, 'x') + R"("})", [](const std::string& payload) {
            const bridge::EventId id = 1;
            return bridge::delivery_script("bench-event", bridge::json_value_expression(payload),
                                           std::span(&id, 1))
                .size();
        });
    });
    add("event delivery_script: N listener ids", 1000, bridge::max_webview_listeners,
        [](std::size_t n) {
            std::vector<bridge::EventId> ids(n);
            for (std::size_t i = 0; i < n; ++i)
                ids[i] = static_cast<bridge::EventId>(4000000000u - i);
            return reading(std::move(ids), [](const std::vector<bridge::EventId>& input) {
                return bridge::delivery_script("bench-event", "{}", input).size();
            });
        });
    add("event target: N members, N-char label", 1000, 0, [](std::size_t n) {
        json target = plain_members(n);
        target["kind"] = "WebviewWindow";
        target["label"] = std::string(n, 'w');
        return reading(std::move(target), [](const json& value) {
            auto parsed_target = bridge::parse_target(value);
            require(parsed_target.has_value(), "parse_target");
            return bridge::target_json(*parsed_target).size();
        });
    });
    add("listeners: register N, remove each", 1000, bridge::max_webview_listeners,
        [](std::size_t n) {
            auto documents = std::make_shared<bridge::DocumentTracker>();
            const bridge::DocumentRef document = documents->begin("main");
            return reading(document, [documents, n](const bridge::DocumentRef& owner) {
                bridge::ListenerRegistry registry;
                for (std::size_t i = 0; i < n; ++i) {
                    require(registry.insert(owner, "bench-event",
                                            bridge::EventTarget::window("w" + std::to_string(i)),
                                            static_cast<bridge::EventId>(i)),
                            "listening");
                }
                const std::size_t count = registry.count("main");
                for (std::size_t i = 0; i < n; ++i) {
                    registry.remove("bench-event", static_cast<bridge::EventId>(i));
                }
                return count;
            });
        });

    // Replies, channel messages and the reply writer.
    add("run_callback_script: N members, checked", 2000, 0, [](std::size_t n) {
        return reading(plain_members(n).dump(), [](const std::string& text) {
            auto script = bridge::run_callback_script(1, text);
            require(script.has_value(), "run_callback_script");
            return script->size();
        });
    });
    add("run_callback_script: N numbers, writer's", 5000, 0, [](std::size_t n) {
        return reading(list(n, small_integer), [](const std::string& text) {
            auto script = bridge::run_callback_script(1, text, true);
            require(script.has_value(), "run_callback_script");
            return script->size();
        });
    });
    add("run_callback_script: string of N pieces", 2000, 0, [](std::size_t n) {
        return reading(escaped_string(n), [](const std::string& text) {
            auto script = bridge::run_callback_script(1, text);
            require(script.has_value(), "run_callback_script");
            return script->size();
        });
    });
    add("reply_delivery: N members, by script", 2000, 0,
        [](std::size_t n) { return reply_delivering(CallReply::ok(plain_members(n)), false); });
    add("reply_delivery: N members, parked", 2000, 0, [](std::size_t n) {
        return reply_delivering(CallReply::ok_json(plain_members(n).dump()), true);
    });
    add("reply_delivery: N bytes, by script", 100000, 0, [](std::size_t n) {
        return reply_delivering(CallReply::ok_bytes(bridge::Bytes(n, 200)), false);
    });
    add("reply_delivery: failure of N awkward strings", 400, 0, [](std::size_t n) {
        CallReply reply = CallReply::fail({});
        reply.failure = awkward_strings(n);
        return reply_delivering(std::move(reply), false);
    });
    add("channel: page message of N bytes, inline", 500, bridge::inline_json_limit - 1,
        [](std::size_t n) {
            return channel_delivery(R"({"s":")" + std::string(n > 8 ? n - 8 : 0, 'x') + R"("})",
                                    true);
        });
    add("channel: page message of N bytes, parked", 100000, 0, [](std::size_t n) {
        return channel_delivery(R"({"s":")" + std::string(n, 'x') + R"("})", true);
    });
    add("channel: N bytes to a callback, inline", 100, bridge::inline_bytes_limit - 1,
        [](std::size_t n) { return channel_delivery(bridge::Bytes(n, 200), false); });
    add("channel: N bytes to a callback, parked", 100000, 0,
        [](std::size_t n) { return channel_delivery(bridge::Bytes(n, 200), false); });
    add("channel queue: park N, release them", 1000, 0, [](std::size_t n) {
        return reading(n, [](std::size_t count) {
            bridge::DocumentTracker documents;
            bridge::ChannelDataQueue queue(documents);
            const bridge::DocumentRef document = documents.begin("main");
            for (std::size_t i = 0; i < count; ++i) {
                require(queue.park(document, bridge::ChannelBody(std::string("[1]"))).has_value(),
                        "park");
            }
            documents.begin("main");
            queue.release_stale("main");
            return queue.size() + count;
        });
    });
    add("bytes_json: N bytes", 100000, 0, [](std::size_t n) {
        return reading(bridge::Bytes(n, 200),
                       [](const bridge::Bytes& bytes) { return bridge::bytes_json(bytes).size(); });
    });
    add("write: object of N members", 2000, 0,
        [](std::size_t n) { return writer(plain_members(n)); });
    add("write: N siblings at depth 100", 1000, 0, [](std::size_t n) {
        return writer(parsed(nest_objects(
            99, list(n, [](std::size_t i) { return R"({"x":)" + std::to_string(i) + "}"; }))));
    });
    add("write: N awkward strings (library)", 1000, 0,
        [](std::size_t n) { return writer(awkward_strings(n)); });
    add("write: N numbers of every kind", 5000, 0,
        [](std::size_t n) { return writer(parsed(list(n, any_number))); });

    // Arguments as the families read them.
    add("args: required_arg of N elements", 10000, 0, [](std::size_t n) {
        bridge::CallRequest request;
        request.body = json{{"data", parsed(list(n, small_integer))}, {"other", 1}};
        return reading(std::move(request), [](const bridge::CallRequest& call) {
            auto value = bridge::required_arg("plugin:x|y", call, "data");
            require(value.has_value(), "required_arg");
            return value->size();
        });
    });
    add("args: required_arg_ref among N keys", 1000, 0, [](std::size_t n) {
        bridge::CallRequest request;
        request.body = plain_members(n);
        return reading(std::move(request), [n](const bridge::CallRequest& call) {
            auto value = bridge::required_arg_ref("plugin:x|y", call, "k" + std::to_string(n / 2));
            require(value.has_value(), "required_arg_ref");
            return (*value)->get<std::size_t>();
        });
    });
    add("args: N bytes as vector<uint8_t>", 20000, 0, [](std::size_t n) {
        return reading(parsed(byte_array(n)), [](const json& value) {
            auto bytes =
                bridge::convert_arg<std::vector<std::uint8_t>>("plugin:x|y", "data", value);
            require(bytes.has_value(), "convert_arg");
            return bytes->size();
        });
    });
    add("args: json_bytes of N packed bytes", 20000, 0, [](std::size_t n) {
        return reading(packed(R"({"data":)" + byte_array(n) + "}"), [](const json& value) {
            auto bytes = bridge::json_bytes(value["data"]);
            require(bytes.has_value(), "json_bytes");
            return bytes->size();
        });
    });
    add("image: argument of N pixels as numbers", 5000, 0, [](std::size_t n) {
        json argument = {{"rgba", parsed(byte_array(4 * n))}, {"width", n}, {"height", 1}};
        auto table = std::make_shared<bridge::ResourceTable>();
        return reading(std::move(argument), [table](const json& value) {
            auto image = bridge::image_argument(value, *table);
            require(image.has_value(), "image_argument");
            return (*image)->rgba().size();
        });
    });
    add("image: argument of N pixels, packed", 5000, 0, [](std::size_t n) {
        json argument = packed(R"({"rgba":)" + byte_array(4 * n) + R"(,"width":)" +
                               std::to_string(n) + R"(,"height":1})");
        auto table = std::make_shared<bridge::ResourceTable>();
        return reading(std::move(argument), [table](const json& value) {
            auto image = bridge::image_argument(value, *table);
            require(image.has_value(), "image_argument");
            return (*image)->rgba().size();
        });
    });
    return all;
}

// Times one case and prints its row; true when it is a fault.
bool run_case(const Case& entry, double scale) {
    std::size_t n = std::max<std::size_t>(1, static_cast<std::size_t>(entry.n * scale));
    if (entry.max_ten_n) n = std::min(n, entry.max_ten_n / 10);
    const auto [small, large] = run_seconds(entry.make(n), entry.make(10 * n));
    const double ratio = large / small;
    const bool fault = ratio > fault_ratio;
    std::printf("%-46.*s %8zu %10s %10s %7.1f%s\n", static_cast<int>(entry.name.size()),
                entry.name.data(), n, duration_text(small).c_str(), duration_text(large).c_str(),
                ratio, fault ? "  FAULT" : "");
    std::fflush(stdout);
    return fault;
}

}  // namespace

int main(int argc, char** argv) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const std::string_view filter = argc > 2 ? argv[2] : "";
    if (!(scale > 0)) {
        std::fprintf(stderr, "usage: %s [scale [filter]], with scale a positive number\n", argv[0]);
        return 2;
    }
    // The allocator keeps what a run frees, and serves blocks of up to its
    // largest mapping threshold from its heap. Otherwise a block above the
    // threshold, which moves as blocks are freed, is mapped afresh for every
    // run and its pages faulted in: whether a size happens to cross it then
    // decides its time more than the code does.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    std::printf("%-46s %8s %10s %10s %7s\n", "case", "N", "time N", "time 10N", "ratio");
    std::fflush(stdout);
    int faults = 0;
    for (const Case& entry : cases()) {
        if (entry.name.find(filter) == std::string_view::npos) continue;
        // Each case runs in a process of its own and finds the allocator as
        // a new program does. After the cases before it, the allocator's
        // free memory lies in pieces, and a case's time moved by up to three
        // times with the cases that ran first.
        const pid_t child = fork();
        if (child < 0) {
            std::perror("fork");
            return 2;
        }
        if (child == 0) _exit(run_case(entry, scale) ? 1 : 0);
        int status = 0;
        if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            std::fprintf(stderr, "worst_case_bench: the case \"%.*s\" did not finish\n",
                         static_cast<int>(entry.name.size()), entry.name.data());
            return 2;
        }
        faults += WEXITSTATUS(status);
    }
    std::printf("%d case%s grew faster than %.0fx for a tenfold input\n", faults,
                faults == 1 ? "" : "s", fault_ratio);
    return faults > 0 ? 1 : 0;
}
