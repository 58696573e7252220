#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testnet {

// One HTTP(S) request from the tests and benchmarks (libcurl), one connection each.
struct HttpRequest {
    std::string url;
    std::string method = "GET";
    std::string user;  // basic authentication when not empty
    std::string password;
    std::string caFile;         // https: the certificate to trust
    std::string sourceAddress;  // local address to connect from, when not empty
    std::chrono::milliseconds timeout{5000};
    std::vector<std::string> headers;  // "Name: value"
    std::string body;                  // sent when not empty
};

struct HttpAnswer {
    long status = 0;  // 0: no answer (error says why)
    std::string body;
    std::string contentType;
    std::string wwwAuthenticate;
    std::string error;
};

HttpAnswer HttpGet(const HttpRequest& request);
// GET of a URL with the defaults.
HttpAnswer HttpGet(const std::string& url);

}  // namespace testnet
