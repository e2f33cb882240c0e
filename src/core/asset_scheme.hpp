#pragma once
// The local asset scheme: serves the asset table to the web view that asks.

#include <string>
#include <string_view>

#include "bridge/protocol/http.hpp"
#include "bridge/support/task_pool.hpp"
#include "src/core/assets.hpp"
#include "src/core/context.hpp"

namespace halvenor::config {

// The request path: the URL cut before "?" or "#", with the shell's own asset
// address removed; empty when the URL is not below that address.
std::string asset_request_path(std::string_view url);

// The response for a request path, for a web view whose page origin is given.
bridge::HttpResponse asset_response(const Context& context, std::string_view path,
                                    std::string_view page_origin);

// Answers the request from a task of the pool.
void serve_asset(const Context& context, bridge::TaskPool& tasks, std::string url,
                 std::string page_origin, bridge::HttpResponder respond);

}  // namespace halvenor::config
