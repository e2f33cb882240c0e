#pragma once
// Documents. A web view shows a sequence of documents, and the next one may
// come from another origin; everything a page creates through the bridge
// (parked bodies, listeners, channels, resources, replies on their way)
// belongs to the document that created it and ends with it. A document is
// named by its web view's label and a generation drawn from one process-wide
// counter when its navigation commits, so two documents never share a name,
// in any web view, at any time, and a later document always has the larger
// generation.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace halvenor::bridge {

// A script request that cannot be made: the document is gone, its web view
// is gone, or the event loop no longer takes requests.
inline constexpr std::string_view webview_unavailable_error = "the web view is no longer available";

struct DocumentRef {
    std::string webview;
    // 0 names no document: nothing stamped with it is ever current.
    std::uint64_t generation = 0;

    friend bool operator==(const DocumentRef&, const DocumentRef&) = default;
};

// Which document each web view shows now, and the document's token: a text
// drawn from the random source when the document begins, which the document
// alone is given and which its message-interface messages carry back.
// Thread-safe; its lock is taken last, inside the lock of any store that
// asks it.
class DocumentTracker {
  public:
    // A navigation committed in the web view: the new document.
    DocumentRef begin(std::string_view webview);
    // The web view shows no document any more (it closed, was destroyed or
    // lost its web process).
    void end(std::string_view webview);
    // The document the web view shows now (generation 0 when none).
    DocumentRef current(std::string_view webview) const;
    std::uint64_t current_generation(std::string_view webview) const;
    bool is_current(const DocumentRef& document) const;
    // The token of the document the web view shows now (empty when none).
    std::string current_token(std::string_view webview) const;

  private:
    struct Shown {
        std::uint64_t generation = 0;
        std::string token;
    };

    mutable std::mutex m_mutex;
    std::map<std::string, Shown, std::less<>> m_current;
    std::uint64_t m_next = 1;
};

// Evaluates scripts in documents, from any thread. A script reaches its
// document only: when the web view shows another one by the time the
// script would run, the script is dropped. Returns false when the request
// cannot be made (the document is no longer current, the web view is gone,
// or the loop has closed).
class ScriptSink {
  public:
    virtual ~ScriptSink() = default;
    virtual bool evaluate(const DocumentRef& document, std::string script) = 0;
};

}  // namespace halvenor::bridge
