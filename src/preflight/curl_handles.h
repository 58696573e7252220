#pragma once

#include <curl/curl.h>

#include <memory>

// libcurl's handles owned RAII-style, and the library's one-time start.

// curl_global_init once per process, from any thread, before the first handle.
void EnsureCurlLibrary();

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

// The options every FTP transfer of ours shares: FTP only, no proxy from the environment
// (the account would go to it), no signals (threads), no verbose output (it would carry
// the password), no .netrc.
void SetQuietFtpOptions(CURL* easy);
