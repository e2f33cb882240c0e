/*
 * Answers asset requests from the context's asset table. serve_asset queues a task that cuts the
 * URL down to a path, has asset_response look it up and build the reply, and passes that reply to
 * the responder.
 */
#include "src/core/asset_scheme.hpp"

#include "acl/reserved_names.hpp"

namespace halvenor::config {

std::string asset_request_path(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const std::string_view address = names::asset_address;
    if (url.starts_with(address) && url.size() > address.size()) {
        return std::string(url.substr(address.size()));
    }
    // A URL equal to the bare address also ends here. The table's lookup reads the empty path as
    // index.html, so this result is not an error by itself.
    return {};
}

bridge::HttpResponse asset_response(const Context& context, std::string_view path,
                                    std::string_view page_origin) {
    bridge::HttpResponse response;
    auto found = context.assets.lookup(path);
    if (!found) {
        // A failed lookup becomes a 500 with the error as its text. It carries the allow-origin
        // header too, since a cross-origin page could not read the message without it.
        response = bridge::HttpResponse::text(500, found.error());
        response.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
        return response;
    }
    const Asset& asset = **found;
    if (const auto& extra = context.config.app.security.extra_headers) {
        for (const auto& [name, value] : *extra) response.headers.emplace_back(name, value);
    }
    response.status = 200;
    response.content_type = asset.media_type;
    response.body.assign(asset.bytes.begin(), asset.bytes.end());
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
    if (!asset.csp_hashes.empty()) {
        std::string policy = "script-src 'self'";
        for (const std::string& hash : asset.csp_hashes) policy += " '" + hash + "'";
        response.headers.emplace_back("Content-Security-Policy", policy);
    }
    return response;
}

void serve_asset(const Context& context, bridge::TaskPool& tasks, std::string url,
                 std::string page_origin, bridge::HttpResponder respond) {
    // The strings and the responder move into the task, but the context is captured by reference
    // and must outlive every queued task.
    tasks.spawn([&context, url = std::move(url), page_origin = std::move(page_origin),
                 respond = std::move(respond)] {
        respond(asset_response(context, asset_request_path(url), page_origin));
    });
}

}  // namespace halvenor::config
