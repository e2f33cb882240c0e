#include "bridge/protocol/document.hpp"

#include <gtest/gtest.h>

namespace halvenor::bridge {
namespace {

// Each commit starts a document that no other ever shares: generations grow
// across web views and survive a web view that went away, so a label used
// again never meets the stamps of its earlier documents.
TEST(DocumentTracker, EachCommitStartsADocumentNoOtherShares) {
    DocumentTracker documents;
    EXPECT_EQ(documents.current("main"), (DocumentRef{"main", 0}));
    EXPECT_FALSE(documents.is_current(DocumentRef{"main", 0}));

    const DocumentRef first = documents.begin("main");
    const DocumentRef other = documents.begin("second");
    const DocumentRef second = documents.begin("main");
    EXPECT_LT(first.generation, other.generation);
    EXPECT_LT(other.generation, second.generation);
    EXPECT_FALSE(documents.is_current(first));
    EXPECT_TRUE(documents.is_current(second));
    EXPECT_TRUE(documents.is_current(other));
    EXPECT_FALSE(documents.is_current(DocumentRef{"second", second.generation}));

    documents.end("main");
    EXPECT_FALSE(documents.is_current(second));
    EXPECT_EQ(documents.current_generation("main"), 0u);
    const DocumentRef again = documents.begin("main");
    EXPECT_GT(again.generation, second.generation);
    EXPECT_TRUE(documents.is_current(again));
}

}  // namespace
}  // namespace halvenor::bridge
