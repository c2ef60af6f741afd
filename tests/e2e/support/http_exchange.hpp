// One HTTP request and its answer on a connected stream, the two bounded
// together: the support's clients of sync's receiver and of chromedriver.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/seconds.hpp"

namespace e2e {

// Writes `request` and reads the answer into `parser`, all within `seconds`,
// running `io` (the stream's); the first error, or none.
inline boost::beast::error_code exchange(
    boost::asio::io_context& io, boost::beast::tcp_stream& stream,
    boost::beast::http::request<boost::beast::http::string_body>& request,
    boost::beast::http::response_parser<boost::beast::http::string_body>& parser, double seconds) {
    namespace beast = boost::beast;
    beast::flat_buffer buffer;
    beast::error_code failure;
    stream.expires_after(base::steady_duration(seconds));
    beast::http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
        if (ec) {
            failure = ec;
            return;
        }
        beast::http::async_read(stream, buffer, parser,
                                [&](beast::error_code ec2, std::size_t) { failure = ec2; });
    });
    io.run();
    return failure;
}

}  // namespace e2e
