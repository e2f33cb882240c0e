/*
 * Registers small commands that exercise the bridge: echoing bodies, sending bytes and channel
 * messages, filling the channel-data queue, failing, and staying silent. The constructor fills the
 * base's command table, and a handler takes its Call by value and so owns the responder inside it.
 * A handler either answers on the spot or moves the call into a task, after which it must not
 * touch the call again. Argument readers yield a value or an error, which a handler can pass on as
 * a failed reply. The channel, park and parked commands meet in one queue, found by name in the
 * state registry.
 */
#include "commands/test_family.hpp"

#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>
#include <thread>

#include "bridge/protocol/args.hpp"
#include "bridge/protocol/channel.hpp"
#include "bridge/support/state_registry.hpp"
#include "commands/answer.hpp"

namespace halvenor::commands {
namespace {

using bridge::Call;
using bridge::CallReply;
using bridge::FamilyContext;

// The family keeps no fields of its own, so its handlers share state only through the context they
// are given.
class TestFamily final : public bridge::TableFamily {
  public:
    TestFamily() : TableFamily(test_family_name) {
        // The body back as it came: JSON as JSON, bytes as bytes.
        m_commands.emplace("echo", [](Call call, FamilyContext&) {
            // The body is a variant, so its form must be tested first: std::get throws on the
            // wrong alternative. The byte branch moves the buffer out instead of copying it.
            if (call.request.has_bytes_body()) {
                call.responder.respond(
                    CallReply::ok_bytes(std::get<bridge::Bytes>(std::move(call.request.body))));
            } else {
                call.responder.respond(CallReply::ok(std::get<nlohmann::json>(call.request.body)));
            }
        });
        // {size}: that many bytes, counting 0..255, from the task pool.
        m_commands.emplace("bytes", [](Call call, FamilyContext& context) {
            // The task can outlive this handler, so the call moves into shared ownership. The
            // pointer also lets a lambda that is not mutable reach a non-const responder.
            context.tasks.spawn([call = std::make_shared<Call>(std::move(call))] {
                auto size = bridge::arg<std::size_t>(call->command, call->request, "size");
                if (!size) {
                    call->responder.respond(CallReply::fail(size.error()));
                    return;
                }
                bridge::Bytes bytes(*size);
                // The cast keeps the low eight bits, so index 255 gives 255, 256 gives 0 and 300
                // gives 44. A size of zero skips the loop and answers an empty body.
                for (std::size_t i = 0; i < bytes.size(); ++i)
                    bytes[i] = static_cast<std::uint8_t>(i);
                call->responder.respond(CallReply::ok_bytes(std::move(bytes)));
            });
        });
        // {channel, messages, byteMessages}: sends each JSON message, then
        // byte messages of the given sizes, then lets the channel go.
        m_commands.emplace("channel", [](Call call, FamilyContext& context) {
            auto channel = bridge::arg<nlohmann::json>(call.command, call.request, "channel");
            if (!channel) return void(call.responder.respond(CallReply::fail(channel.error())));
            auto id = bridge::parse_channel_id(*channel);
            // Being present is not enough: the value must also parse as a channel id. The parser's
            // text is wrapped together with the argument and command names.
            if (!id) {
                return void(call.responder.respond(
                    CallReply::fail(bridge::invalid_args("channel", call.command, id.error()))));
            }
            auto messages =
                bridge::optional<nlohmann::json>(call.command, call.request, "messages");
            auto sizes = bridge::optional<std::vector<std::size_t>>(call.command, call.request,
                                                                    "byteMessages");
            // An absent list is a success that holds no value and becomes an empty list at the
            // value_or calls below. Only an argument error ends the call here.
            if (!messages) return void(call.responder.respond(CallReply::fail(messages.error())));
            if (!sizes) return void(call.responder.respond(CallReply::fail(sizes.error())));
            auto queue =
                context.state.require<bridge::ChannelDataQueue>(bridge::channel_queue_name);
            if (!queue) return void(call.responder.respond(CallReply::fail(queue.error())));
            auto page_channel = std::make_shared<bridge::PageChannel>(
                *id, call.caller.document(), context.scripts, std::move(*queue));
            // The lists are copied and the responder is moved into the closure, so the task refers
            // to none of this handler's locals. The lambda is mutable because it resets its
            // captured channel pointer.
            context.tasks.spawn(
                [page_channel, messages = messages->value_or(nlohmann::json::array()),
                 sizes = sizes->value_or(std::vector<std::size_t>{}),
                 responder =
                     std::make_shared<bridge::Responder>(std::move(call.responder))]() mutable {
                    // One task sends everything in order. With two JSON messages and the sizes 3
                    // and 0, the channel gets both messages, then the bytes 0, 1, 2, then an empty
                    // body.
                    for (const auto& message : messages) page_channel->send_json(message);
                    for (std::size_t size : sizes) {
                        bridge::Bytes bytes(size);
                        for (std::size_t i = 0; i < size; ++i)
                            bytes[i] = static_cast<std::uint8_t>(i);
                        page_channel->send(std::move(bytes));
                    }
                    // The reset comes before the reply, so the task no longer holds the channel
                    // when it answers.
                    page_channel.reset();
                    responder->respond(CallReply::ok(nullptr));
                });
        });
        // {count, size}: parks that many bodies of that many bytes in the
        // channel-data queue for the calling document and tells the page
        // nothing, as replies whose fetch never came stay parked; answers
        // the first data id.
        m_commands.emplace("park", [](Call call, FamilyContext& context) {
            auto count = bridge::arg<std::uint32_t>(call.command, call.request, "count");
            auto size = bridge::arg<std::uint32_t>(call.command, call.request, "size");
            // Both arguments have been read by now; if both are bad, the reply carries the error
            // for count.
            if (!count) return void(call.responder.respond(CallReply::fail(count.error())));
            if (!size) return void(call.responder.respond(CallReply::fail(size.error())));
            auto queue =
                context.state.require<bridge::ChannelDataQueue>(bridge::channel_queue_name);
            if (!queue) return void(call.responder.respond(CallReply::fail(queue.error())));
            std::optional<std::uint32_t> first;
            for (std::uint32_t i = 0; i < *count; ++i) {
                bridge::Bytes body(*size);
                // Writes one byte in each step of 4096, so a body of 10000 bytes gets a 1 at
                // offsets 0, 4096 and 8192.
                for (std::size_t j = 0; j < body.size(); j += 4096) body[j] = 1;
                const auto id = (*queue)->park(call.caller.document(), std::move(body));
                // Stops at the first refusal. Bodies parked in earlier rounds are not withdrawn
                // here.
                if (!id) return void(call.responder.respond(CallReply::fail("document gone")));
                if (!first) first = *id;
            }
            // A count of zero never enters the loop, so first stays empty and the answer is null.
            call.responder.respond(CallReply::ok(first ? nlohmann::json(*first) : nullptr));
        });
        // The number of bodies parked in the channel-data queue, and their bytes.
        m_commands.emplace("parked", [](Call call, FamilyContext& context) {
            auto queue =
                context.state.require<bridge::ChannelDataQueue>(bridge::channel_queue_name);
            if (!queue) return void(call.responder.respond(CallReply::fail(queue.error())));
            call.responder.respond(
                CallReply::ok({{"count", (*queue)->size()}, {"bytes", (*queue)->parked_bytes()}}));
        });
        // Throws out of the handler (on the task pool with {pool: true}), as a
        // command that runs out of memory would.
        m_commands.emplace("throw", [](Call call, FamilyContext& context) {
            auto pool = bridge::optional<bool>(call.command, call.request, "pool");
            // A malformed pool argument counts as false, so the throw then happens in the handler
            // itself and no argument error is answered.
            if (pool && pool->value_or(false)) {
                // The return type must be spelled out: a lambda that only throws would deduce
                // void, not a reply.
                answer_on_pool(std::move(call), context,
                               [](const Call&) -> CallReply { throw std::bad_alloc(); });
                return;
            }
            throw std::bad_alloc();
        });
        // Lets the responder go unanswered.
        m_commands.emplace("drop", [](Call, FamilyContext&) {});
        // The request's headers as an object.
        m_commands.emplace("headers", [](Call call, FamilyContext&) {
            // Starting from an explicit object makes a request without headers answer an empty
            // object, not null.
            nlohmann::json headers = nlohmann::json::object();
            for (const auto& [name, value] : call.request.headers) headers[name] = value;
            call.responder.respond(CallReply::ok(headers));
        });
        // {ms}: answers after that long, from the task pool.
        m_commands.emplace("delay", [](Call call, FamilyContext& context) {
            context.tasks.spawn([call = std::make_shared<Call>(std::move(call))] {
                auto ms = bridge::arg<unsigned>(call->command, call->request, "ms");
                if (!ms) return void(call->responder.respond(CallReply::fail(ms.error())));
                // The sleep holds its pool thread for the whole delay, so long delays leave fewer
                // threads for other tasks.
                std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
                call->responder.respond(CallReply::ok(nlohmann::json{{"slept", *ms}}));
            });
        });
        // {label}: a required argument.
        m_commands.emplace("label", [](Call call, FamilyContext&) {
            auto label = bridge::arg<std::string>(call.command, call.request, "label");
            call.responder.respond(label ? CallReply::ok(*label) : CallReply::fail(label.error()));
        });
    }


    // Lets tests drive the start-up failure path of a family's set-up.
    Expected<void, Error> setup(FamilyContext&) override {
        // Only the variable's presence counts, not its value.
        if (std::getenv(fail_setup_variable)) {
            return unexpected(Error("TestFamily", "set-up refused on request"));
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<bridge::CommandFamily> make_test_family() { return std::make_unique<TestFamily>(); }

void grant_test_family(acl::AllowTable& allow) {
    // Walks the header's name list, not the command table, so a new command needs its name there
    // too to get a grant here.
    for (std::string_view command : test_family_commands) {
        // An entry already in the table is left as it is, neither replaced nor extended.
        allow.try_emplace(acl::command_identifier(test_family_name, command),
                          std::vector<acl::CommandGrant>{acl::CommandGrant{
                              acl::GrantContext{true, {}}, {"main"}, {}, std::nullopt}});
    }
}

}  // namespace halvenor::commands
