/*
 * Lets page scripts register and remove listeners and emit events, and turns the shell's window
 * events into deliveries through the same hub. The set-up must succeed first: it makes or adopts
 * the shared EventHub, and until then a command gets a fixed failure text. Commands run on the
 * task pool, where they check their arguments in turn and answer with the first failure before
 * they touch the hub. Window events and document changes reach the hub straight from their
 * callbacks, without passing through the pool.
 */
#include "commands/event_family.hpp"

#include <limits>

#include "acl/reserved_names.hpp"
#include "bridge/events/event_channel.hpp"
#include "bridge/protocol/args.hpp"
#include "bridge/protocol/reader_errors.hpp"
#include "bridge/support/state_registry.hpp"
#include "bridge/support/task_pool.hpp"
#include "commands/answer.hpp"

namespace halvenor::commands {
namespace {

using bridge::Call;
using bridge::CallReply;
using bridge::EventHub;
using bridge::EventTarget;
using bridge::FamilyContext;
using nlohmann::json;

constexpr std::string_view not_set_up_error = "the event family has not been set up";

// An unsigned 32-bit argument: integers in range only, never a rounded or
// wrapped float or negative number.
Expected<std::uint32_t, std::string> u32_arg(const Call& call, std::string_view key) {
    auto value = bridge::required_arg_ref(call.command, call.request, key);
    if (!value) return unexpected(std::move(value).error());
    const json& number = **value;
    // A JSON float is refused even when its value is whole, so 1.0 fails here while 1 passes.
    if (!number.is_number_integer()) {
        return unexpected(
            bridge::invalid_args(key, call.command, bridge::invalid_type(number, "u32")));
    }
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    // nlohmann::json keeps signed and unsigned integers apart, so each is compared in its own
    // type: -1 fails the signed test instead of wrapping to a huge number, and 4294967296 fails
    // the upper limit.
    const bool in_range = number.is_number_unsigned() ? number.get<std::uint64_t>() <= max
                                                      : number.get<std::int64_t>() >= 0 &&
                                                            number.get<std::int64_t>() <= max;
    if (!in_range) {
        return unexpected(bridge::invalid_args(
            key, call.command, "invalid value: integer `" + number.dump() + "`, expected u32"));
    }
    // The value is now between 0 and 4294967295, so neither a signed source nor the narrowing
    // changes it.
    return static_cast<std::uint32_t>(number.get<std::uint64_t>());
}

Expected<std::string, std::string> event_arg(const Call& call) {
    auto name = bridge::arg<std::string>(call.command, call.request, "event");
    if (!name) return name;
    // All four commands read their event name through this function, so the hub gets no name from
    // a page that fails this check.
    if (!bridge::is_valid_event_name(*name)) {
        return unexpected(
            bridge::invalid_args("event", call.command, bridge::invalid_event_name_error));
    }
    return name;
}

Expected<EventTarget, std::string> target_arg(const Call& call) {
    return bridge::decoded_arg<EventTarget>(call.command, call.request, "target",
                                            bridge::parse_target);
}

// The payload stays in the call's body; it is serialized once, by reference.
Expected<const json*, std::string> payload_arg(const Call& call) {
    // The pointer leads into the call, so it may be used only while that Call lives; emit and
    // emit_to turn it into text before they return.
    return bridge::optional_arg_ref(call.command, call.request, "payload");
}

CallReply null_or_failure(const Expected<void, std::string>& result) {
    return result ? CallReply::ok(nullptr) : CallReply::fail(result.error());
}

class EventFamily final : public bridge::TableFamily {
  public:
    EventFamily() : TableFamily(names::family_event) {
        // The lambdas given to add become plain function pointers and so cannot capture anything;
        // the hub, the call and the context arrive as arguments.
        add("listen", [](EventHub& hub, const Call& call, FamilyContext& context) {
            auto event = event_arg(call);
            if (!event) return CallReply::fail(event.error());
            auto target = target_arg(call);
            if (!target) return CallReply::fail(target.error());
            auto handler = u32_arg(call, "handler");
            if (!handler) return CallReply::fail(handler.error());

            // Taken before the script is built, because the page and the registry must record the
            // listener under the same number. If a later step fails, the id is simply not answered
            // to the page.
            const bridge::EventId id = hub.next_id();
            const std::string script =
                bridge::registration_script(bridge::target_json(*target), *event, id, *handler);
            // The page learns of the listener before the registry does, so no
            // delivery can name an id the page has not recorded yet: both go
            // through the same event-loop queue, registration first.
            const bridge::DocumentRef document = call.caller.document();
            if (!context.scripts.evaluate(document, script)) {
                return CallReply::fail(std::string(bridge::webview_unavailable_error));
            }
            // A full registry refuses here; the page's table entry the script
            // made is never named by a delivery and does nothing.
            auto added = hub.add_listener(document, *event, std::move(*target), id);
            if (!added) return CallReply::fail(added.error());
            return CallReply::ok(id);
        });
        add("unlisten", [](EventHub& hub, const Call& call, FamilyContext&) {
            auto event = event_arg(call);
            if (!event) return CallReply::fail(event.error());
            auto id = u32_arg(call, "eventId");
            if (!id) return CallReply::fail(id.error());
            // Nothing about the removal is checked, so the page gets null whether or not the id
            // was registered.
            hub.remove_listener(*event, *id);
            return CallReply::ok(nullptr);
        });
        add("emit", [](EventHub& hub, const Call& call, FamilyContext&) {
            auto event = event_arg(call);
            if (!event) return CallReply::fail(event.error());
            auto payload = payload_arg(call);
            if (!payload) return CallReply::fail(payload.error());
            return null_or_failure(
                hub.deliver(*event, bridge::payload_text(*payload), bridge::EventFilter::none()));
        });
        add("emit_to", [](EventHub& hub, const Call& call, FamilyContext&) {
            // The target is read before the event here, so a call with both wrong is answered with
            // the target's error.
            auto target = target_arg(call);
            if (!target) return CallReply::fail(target.error());
            auto event = event_arg(call);
            if (!event) return CallReply::fail(event.error());
            auto payload = payload_arg(call);
            if (!payload) return CallReply::fail(payload.error());
            return null_or_failure(hub.deliver(*event, bridge::payload_text(*payload),
                                               bridge::EventFilter::to(std::move(*target))));
        });
    }

    std::string init_script() const override { return bridge::event_internals_script(); }

    Expected<void, Error> setup(FamilyContext& context) override {
        if (!context.webviews) {
            return unexpected(Error("EventFamily", std::string(event_family_needs_webviews)));
        }
        // Shared, so the rest of the program emits through the same registry;
        // a hub registered before this one is the one everybody uses.
        auto hub = std::make_shared<EventHub>(*context.webviews, context.documents);
        // When a hub is already registered, the one just made is released with the local pointer
        // and the registered one is kept instead.
        m_hub = context.state.manage(hub) ? hub : context.state.get<EventHub>();
        return {};
    }

    void on_run_event(const bridge::RunEvent& event) override {
        // m_hub is null until the set-up succeeds, so window events that come earlier are dropped.
        if (event.kind != bridge::RunEvent::Kind::window_event || !event.window_event || !m_hub) {
            return;
        }
        const bridge::WindowEmission emission =
            bridge::window_emission(*event.window_event, event.webview_window);
        // The close is held back before the event is delivered, and the delivery still follows, so
        // listeners hear of a close that is already stopped. If the hub does not hold the window
        // open, or the event carries no prevent function, nothing here stops the close.
        if (event.window_event->kind == bridge::WindowEvent::Kind::close_requested &&
            m_hub->holds_window_open(emission.name, event.label) && event.prevent) {
            event.prevent();
        }
        const bridge::EventFilter filter =
            emission.to_any_label ? bridge::EventFilter::to(EventTarget::any_label(event.label))
                                  : bridge::EventFilter::to_window(event.label);
        // A window event has no caller to report a failed delivery to: the
        // only failure is a closing event loop.
        (void)m_hub->deliver(emission.name, emission.payload_json, filter);
    }

    void on_document_changed(std::string_view webview_label) override {
        if (m_hub) m_hub->release_stale(webview_label);
    }

  private:
    using Command = CallReply (*)(EventHub&, const Call&, FamilyContext&);

    // Every command runs on the task pool and answers with what it returns.
    void add(std::string_view command, Command run) {
        // m_hub is read when a call arrives, not when the command is registered: registration
        // happens in the constructor, where it is still null. The copied pointer keeps the hub
        // alive until the queued command has run. The context is captured by reference, so it must
        // outlive every call waiting in the pool.
        m_commands.emplace(command, [this, run](Call call, FamilyContext& context) {
            commands::answer_on_pool(
                std::move(call), context, [hub = m_hub, run, &context](const Call& queued) {
                    return hub ? run(*hub, queued, context)
                               : CallReply::fail(std::string(not_set_up_error));
                });
        });
    }

    // Null until the set-up succeeds, then shared with the state registry and with queued
    // commands.
    std::shared_ptr<EventHub> m_hub;
};

}  // namespace

std::unique_ptr<bridge::CommandFamily> make_event_family() {
    return std::make_unique<EventFamily>();
}

}  // namespace halvenor::commands
