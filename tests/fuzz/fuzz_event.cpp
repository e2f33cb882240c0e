// Event names and targets: a fuzzed name checked by the name rule, a fuzzed
// JSON value read as a target, and both written into the page scripts. A
// name that passes the rule can be written between single quotes as it is;
// a target that reads writes back to the same target; the listener registry
// hands back what it was given.

#include "bridge/events/event_channel.hpp"
#include "bridge/protocol/call_reader.hpp"
#include "bridge/protocol/scripts.hpp"
#include "fuzz_support.hpp"

using namespace halvenor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::string_view name = input.line();
    const std::string_view target_text = input.line();
    const std::string_view payload_text = input.rest();

    const bool valid = bridge::is_valid_event_name(name);
    if (valid) {
        for (char c : name) {
            FUZZ_CHECK(c != '\'' && c != '\\' && c != '\n' && c != '\r' && c != '"' && c != '\0');
        }
    }

    bridge::EventTarget target;
    if (auto value = bridge::parse_page_json(target_text)) {
        auto parsed = bridge::parse_target(*value);
        if (parsed) {
            target = *parsed;
            const std::string written = bridge::target_json(target);
            auto reread = bridge::parse_page_json(written);
            FUZZ_CHECK(reread.has_value());
            auto again = bridge::parse_target(*reread);
            FUZZ_CHECK(again && *again == target);
            if (target.has_label()) FUZZ_CHECK(value->contains("label"));
        }
    }

    // Every match rule is total; `Any` reaches every listener.
    const bridge::EventTarget kinds[] = {bridge::EventTarget::any(),
                                         bridge::EventTarget::app(),
                                         bridge::EventTarget::any_label(target.label),
                                         bridge::EventTarget::window(target.label),
                                         bridge::EventTarget::webview(target.label),
                                         bridge::EventTarget::webview_window(target.label)};
    for (const auto& other : kinds) {
        FUZZ_CHECK(bridge::target_reaches(other, bridge::EventTarget::any()));
        FUZZ_CHECK(bridge::target_reaches(bridge::EventTarget::any(), other));
        (void)bridge::target_reaches(target, other);
        (void)bridge::target_reaches(other, target);
        (void)bridge::window_rule_reaches(target.label, other);
        FUZZ_CHECK(bridge::EventFilter::none().passes(other));
    }

    // The payload written back as the delivery script carries it.
    const std::string payload = [&] {
        auto value = bridge::parse_page_json(payload_text);
        return value ? bridge::payload_text(&*value) : bridge::payload_text(nullptr);
    }();
    FUZZ_CHECK(nlohmann::json::accept(payload));
    if (valid) {
        const bridge::EventId ids[] = {0, 7, 4294967295u};
        const std::string expression = bridge::json_value_expression(payload);
        const std::string script = bridge::delivery_script(name, expression, ids);
        FUZZ_CHECK(script.find("{event: '" + std::string(name) + "', payload: " + expression +
                               "}") != std::string::npos);
        (void)bridge::registration_script(bridge::target_json(target), name, 3, 9);

        bridge::ListenerRegistry registry;
        const bridge::DocumentRef page{"main", 1};
        registry.insert(page, name, target, 3);
        const auto* found = registry.find(page, name);
        FUZZ_CHECK(found && found->size() == 1 && found->at(3) == target);
        registry.remove(name, 3);
        FUZZ_CHECK(registry.find(page, name) == nullptr);
    }
    return 0;
}
