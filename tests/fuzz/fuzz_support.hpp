#pragma once
// Shared pieces of the fuzz targets: a check that stops the run with a
// message, and a reader that cuts one input into the fields a target needs.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// An invariant of the code under test. Failing it aborts, which both the
// fuzzer and the replay test report as a crash.
#define FUZZ_CHECK(condition)                                                             \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, \
                         __LINE__);                                                       \
            std::abort();                                                                 \
        }                                                                                 \
    } while (false)

namespace halvenor::fuzz {

// Reads fields off the front of an input. Seeds stay readable text files:
// lines for short fields, the rest of the input for a body.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size)
        : m_rest(reinterpret_cast<const char*>(data), size) {}

    // The next line without its "\n" (the rest when no "\n" is left).
    std::string_view line() {
        const std::size_t end = m_rest.find('\n');
        const std::string_view taken = m_rest.substr(0, end);
        m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end + 1);
        return taken;
    }

    // The next field up to a NUL byte (for texts that may hold line breaks).
    std::string_view field() {
        const std::size_t end = m_rest.find('\0');
        const std::string_view taken = m_rest.substr(0, end);
        m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end + 1);
        return taken;
    }

    // One byte as a small number (0 when the input is used up).
    unsigned byte() {
        if (m_rest.empty()) return 0;
        const unsigned value = static_cast<unsigned char>(m_rest.front());
        m_rest.remove_prefix(1);
        return value;
    }

    std::string_view rest() {
        const std::string_view taken = m_rest;
        m_rest = {};
        return taken;
    }

    bool empty() const { return m_rest.empty(); }

  private:
    std::string_view m_rest;
};

}  // namespace halvenor::fuzz
