/*
 * Checks how a failed page load is turned into an offline page. classify() maps an error domain, a
 * code and the online state to a reason, or to no value when the failure is left to WebKit.
 * render_page() builds the HTML from such a reason, the URL and a detail text, and Tracker follows
 * load events to tell whether the committed document is that page.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <vector>

#include "shell/offline_page.hpp"

namespace halvenor::shell::offline {
namespace {

TEST(OfflinePage, ClassifiesFailuresThatNeverReachedTheServer) {
    struct Case {
        std::string_view domain;
        int code;
        bool online;
        // The online state matters only for some errors: a name that is not found means no network
        // when offline, but a refused connection keeps its reason either way. A domain that is not
        // recognised gives no value.
        std::optional<Reason> reason;
    };
    const Case cases[] = {
        {"g-io-error-quark", G_IO_ERROR_CONNECTION_REFUSED, true, Reason::connection_refused},
        {"g-io-error-quark", G_IO_ERROR_CONNECTION_REFUSED, false, Reason::connection_refused},
        {"g-resolver-error-quark", G_RESOLVER_ERROR_NOT_FOUND, true, Reason::name_not_found},
        {"g-resolver-error-quark", G_RESOLVER_ERROR_NOT_FOUND, false, Reason::no_network},
        {"g-io-error-quark", G_IO_ERROR_NETWORK_UNREACHABLE, false, Reason::no_network},
        {"g-io-error-quark", G_IO_ERROR_PARTIAL_INPUT, true, Reason::server_error},
        {"g-io-error-quark", G_IO_ERROR_TIMED_OUT, true, Reason::server_error},
        {"g-tls-error-quark", G_TLS_ERROR_BAD_CERTIFICATE, true, Reason::tls},
        {"WebKitNetworkError", 399, true, Reason::other},
        // Left to WebKit: cancelled or replaced loads, URLs it cannot show.
        {"g-io-error-quark", G_IO_ERROR_CANCELLED, true, std::nullopt},
        {"WebKitNetworkError", 302, true, std::nullopt},
        {"WebKitPolicyError", 101, true, std::nullopt},
        {"WebKitPolicyError", 102, false, std::nullopt},
        {"some-other-quark", 1, true, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify(c.domain, c.code, c.online), c.reason)
            << c.domain << " " << c.code << " online=" << c.online;
    }
}

TEST(OfflinePage, SaysWhatFailedAndOffersRetry) {
    // The reason picks the wording, the URL supplies the host, shown without its port, and the
    // detail text is carried into the page.
    const std::string page = render_page(Reason::connection_refused, "http://127.0.0.1:47615/",
                                         "Could not connect to 127.0.0.1: Connection refused");
    EXPECT_NE(page.find("The service is not answering"), std::string::npos);
    EXPECT_NE(page.find("<strong>127.0.0.1</strong> refused the connection"), std::string::npos);
    EXPECT_NE(page.find("id=\"retry\""), std::string::npos);
    EXPECT_NE(page.find("Connection refused"), std::string::npos);
    const std::string tls = render_page(Reason::tls, "https://app.halvenor.example/", "x");
    EXPECT_NE(tls.find("will not open this page"), std::string::npos);
}

TEST(OfflinePage, OutsideTextStaysText) {
    // Both inputs carry markup and a template marker. Markup must come out as entities, and
    // markers must not be expanded once inserted, so "@TITLE@" in the detail text stays as typed.
    const std::string page =
        render_page(Reason::other, "http://a.example/<script>alert(1)</script>@RETRY@",
                    "\"><img src=x onerror=alert(1)> @TITLE@ & 'quote'");
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;"), std::string::npos);
    EXPECT_NE(page.find("&quot;&gt;&lt;img src=x onerror=alert(1)&gt; @TITLE@ &amp; &#39;quote&#39;"),
              std::string::npos);
    // The one button comes from the template, not from the URL's "@RETRY@".
    EXPECT_EQ(page.find("id=\"retry\""), page.rfind("id=\"retry\""));
}

// The offline page counts as shown only when the commit is its own: a load
// that fails or is cancelled after it was asked for (a reload or navigation
// replaced it) leaves the next real document granted as usual.
TEST(OfflinePage, TheTrackerKnowsWhichCommitIsTheOfflinePage) {
    // The steps match the three calls on the tracker: a load failed, the offline page was asked
    // for, a document was committed.
    enum Step { fail, request, commit };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool shown;
    };
    // A request marks the next commit as the offline page, and a failure in between cancels that
    // mark: with fail, request, fail, commit the commit belongs to a real document. A commit uses
    // the mark up, so a second one in a row ends the offline page. A failure alone does not change
    // what is shown, as the last row has it.
    const Case cases[] = {
        {"nothing yet", {}, false},
        {"a real document", {commit}, false},
        {"the offline page", {fail, request, commit}, true},
        {"the offline page replaced before it commits", {fail, request, fail, commit}, false},
        {"then it fails again", {fail, request, fail, fail, request, commit}, true},
        {"a real document after the offline page", {fail, request, commit, commit}, false},
        {"a failure while the offline page is shown", {fail, request, commit, fail}, true},
    };
    for (const Case& c : cases) {
        // A new tracker for each row, so no pending request carries over from the row before.
        Tracker tracker;
        for (const Step step : c.steps) {
            switch (step) {
                case fail:
                    tracker.load_failed();
                    break;
                case request:
                    tracker.page_requested();
                    break;
                case commit:
                    tracker.committed();
                    break;
            }
        }
        // Only the state after the last step is checked. The row's name identifies the sequence
        // when it fails.
        EXPECT_EQ(tracker.shown(), c.shown) << c.name;
    }
}

}  // namespace
}  // namespace halvenor::shell::offline
