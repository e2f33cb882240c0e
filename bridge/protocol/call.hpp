#pragma once
// One page call in native form, its reply, and the responder that delivers
// the reply exactly once.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/protocol/json_text.hpp"

namespace halvenor::bridge {

using Bytes = std::vector<std::uint8_t>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive lookup of the first header with this name.
const std::string* find_header(const Headers& headers, std::string_view name);

struct CallRequest {
    std::string command;  // the command identifier as sent
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    std::string origin_url;
    std::variant<nlohmann::json, Bytes> body = nlohmann::json::object();
    Headers headers;
    std::string invoke_key;
    // Some arrays in the JSON body are held as bytes (see call_reader.hpp);
    // the router turns back all but those the command reads as bytes.
    bool packed_arrays = false;

    bool has_bytes_body() const { return std::holds_alternative<Bytes>(body); }
};

// A command's answer: success as JSON text or raw bytes, or a failure value
// (a JSON string holding an error text for everything this program raises).
struct CallReply {
    enum class Kind { json, bytes, failure };
    Kind kind = Kind::json;
    std::string json_text;    // success JSON text
    Bytes bytes;              // success bytes
    nlohmann::json failure;   // failure value
    bool serialized = false;  // json_text came from the JSON writer, so it is JSON

    // Text that is not valid UTF-8 is written with replacement characters.
    static CallReply ok(const nlohmann::json& value) {
        CallReply reply = ok_json(safe_dump(value));
        reply.serialized = true;
        return reply;
    }
    static CallReply ok_json(std::string text) {
        CallReply reply;
        reply.json_text = std::move(text);
        return reply;
    }
    static CallReply ok_bytes(Bytes data) {
        CallReply reply;
        reply.kind = Kind::bytes;
        reply.bytes = std::move(data);
        return reply;
    }
    static CallReply fail(std::string text) {
        CallReply reply;
        reply.kind = Kind::failure;
        reply.failure = std::move(text);
        return reply;
    }
    bool is_failure() const { return kind == Kind::failure; }
};

// The text a call receives when its handler drops it without answering.
inline constexpr std::string_view dropped_call_error =
    "the command finished without sending a reply";

// The text a call receives when its command throws: the prefix, then what
// the exception says ("out of memory", ...).
inline constexpr std::string_view command_failed_prefix = "the command failed: ";
inline std::string command_failed_error(std::string_view what) {
    return std::string(command_failed_prefix) + std::string(what);
}

// Delivers a call's reply exactly once. Move-only; the first respond()
// consumes it, later ones do nothing. A call that nobody answered is
// answered with a failure when the last handle on it goes, so the page's
// promise never stays pending.
class Responder {
  public:
    using Sink = std::function<void(CallReply)>;

    Responder() = default;
    // `sink` receives the reply. It is kept in the call's state itself, so a
    // call costs one allocation however much the sink captures.
    template <class F>
        requires(!std::same_as<std::decay_t<F>, Responder> &&
                 std::invocable<std::decay_t<F>&, CallReply>)
    explicit Responder(F&& sink)
        : m_state(std::make_shared<SinkState<std::decay_t<F>>>(std::forward<F>(sink))) {}
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder() = default;

    // Returns false when the call was already answered.
    bool respond(CallReply reply) const { return m_state && m_state->run(std::move(reply)); }

    // Drops the call without any answer (used for calls that must never settle).
    void discard() {
        if (m_state) m_state->drop();
    }

    // A second handle on the same call, for an exception barrier: whichever
    // handle answers first is the answer, and the call counts as dropped
    // only once both are gone unanswered.
    Responder share() const {
        Responder shared;
        shared.m_state = m_state;
        return shared;
    }

    explicit operator bool() const { return m_state != nullptr; }

  private:
    struct State {
        State() = default;
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        virtual ~State() = default;
        // Runs the sink with the reply, unless it already ran or was dropped.
        virtual bool run(CallReply reply) = 0;
        virtual void drop() = 0;
    };

    template <class F>
    struct SinkState final : State {
        template <class G>
        explicit SinkState(G&& given) {
            // An empty function is no sink: the call can never be answered.
            if constexpr (std::is_constructible_v<bool, const F&>) {
                if (!static_cast<bool>(given)) return;
            }
            sink.emplace(std::forward<G>(given));
        }
        // The failure is built only for a call still waiting: every call's
        // state goes after its answer. Answering cannot throw out of here;
        // a failure to deliver (out of memory) leaves the page's promise
        // pending, as a web view that closed would.
        ~SinkState() override {
            if (!sink) return;
            try {
                (*sink)(CallReply::fail(std::string(dropped_call_error)));
            } catch (...) {
            }
        }
        bool run(CallReply reply) override {
            std::optional<F> taken = take();
            if (!taken) return false;
            (*taken)(std::move(reply));
            return true;
        }
        void drop() override { take(); }

        // The sink, taken out so that no other answer can use it; released
        // outside the lock.
        std::optional<F> take() {
            std::lock_guard lock(mutex);
            return std::exchange(sink, std::nullopt);
        }

        std::mutex mutex;
        std::optional<F> sink;
    };

    std::shared_ptr<State> m_state;
};

}  // namespace halvenor::bridge
