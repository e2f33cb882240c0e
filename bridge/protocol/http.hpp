#pragma once
// Plain HTTP-style requests and responses of the custom URI schemes, as the
// web-view layer hands them over and takes them back.

#include <functional>
#include <string>

#include "bridge/protocol/call.hpp"

namespace halvenor::bridge {

struct HttpRequest {
    std::string method;
    std::string url;
    Headers headers;
    Bytes body;
};

struct HttpResponse {
    int status = 200;
    std::string content_type;
    Headers headers;
    Bytes body;

    static HttpResponse text(int status, std::string_view body) {
        HttpResponse response;
        response.status = status;
        response.content_type = "text/plain";
        response.body.assign(body.begin(), body.end());
        return response;
    }
};

// Finishes one request; callable once, from any thread.
using HttpResponder = std::function<void(HttpResponse)>;

}  // namespace halvenor::bridge
