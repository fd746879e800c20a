/*
 * Checks HttpClient against AccountServiceDouble, a local HTTPS double that answers each path as
 * scripted and records the requests it gets. Each test builds a fresh client through the fixture
 * and sends a request, made by post or by hand. It then checks the returned HttpExchange: how the
 * transfer ended, whether a status line and headers arrived, the body, and what the double
 * received.
 */
#include <gtest/gtest.h>

#include "auth/account_service_double.hpp"
#include "http/http_client.hpp"

namespace torvane::http {
namespace {

using testing::AccountServiceDouble;
using testing::ScriptedAnswer;
using Stall = ScriptedAnswer::Stall;

class HttpClientTest : public ::testing::Test {
protected:
    // Both the connect and the whole-request timeout take limit, and zero is passed where a test
    // wants no whole-request limit.
    HttpClient client(std::chrono::milliseconds limit = std::chrono::milliseconds(1000), std::string ca_file = ca()) {
        HttpClientOptions options;
        options.total_timeout = limit;
        options.connect_timeout = limit;
        options.ca_file = std::move(ca_file);
        auto made = HttpClient::create(options);
        EXPECT_TRUE(made);
        return std::move(*made);
    }
    static std::string ca() { return testing::TestCertificates::shared().ca_file; }
    HttpRequest post(std::string path, std::string body = "{}") {
        HttpRequest request;
        request.method = "POST";
        request.url = service.origin() + path;
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = SecretString(body);
        return request;
    }

    AccountServiceDouble service;
};

TEST_F(HttpClientTest, SendsOnlyTheCallersHeaders) {
    service.answer("/echo", {200, {}, "{\"ok\":true}"});
    HttpRequest request = post("/echo", "{\"a\":1}");
    HttpExchange exchange = client().perform(request);
    EXPECT_EQ(exchange.end, TransferEnd::complete);
    EXPECT_EQ(exchange.status, 200);
    EXPECT_EQ(exchange.body.view(), "{\"ok\":true}");

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "{\"a\":1}");
    EXPECT_EQ(requests[0].header("Content-Type"), std::vector<std::string>{"application/json"});
    // Each default header name is checked separately, so a failure names the one that was sent.
    for (auto name : {"Accept", "Expect", "User-Agent", "Accept-Encoding", "Cookie"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(requests[0].header(name).empty());
    }
}

TEST_F(HttpClientTest, KeepsRepeatedAnswerHeadersInOrder) {
    service.answer("/repeat", {200, {{"Retry-After", "3"}, {"retry-after", "4"}, {"X-Other", "x"}}, "{}"});
    HttpExchange exchange = client().perform(post("/repeat"));
    // Lookup ignores the name's case, so RETRY-AFTER collects both Retry-After and retry-after in
    // the order sent: 3, then 4.
    EXPECT_EQ(exchange.header_values("RETRY-AFTER"), (std::vector<std::string_view>{"3", "4"}));
    EXPECT_EQ(exchange.first_header("x-other"), "x");
    EXPECT_FALSE(exchange.first_header("Missing"));
}

TEST_F(HttpClientTest, RedirectIsAnsweredNotFollowed) {
    service.answer("/moved", {302, {{"Location", service.origin() + "/target"}}, "{}"});
    service.answer("/target", {200, {}, "{}"});
    HttpExchange exchange = client().perform(post("/moved"));
    EXPECT_EQ(exchange.status, 302);
    // One recorded request shows the client never went on to /target.
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(HttpClientTest, DeclinedStatusKeepsNoBodyByte) {
    service.answer("/fail", {500, {}, "secret body"});
    HttpResponseRules rules;
    rules.wanted = [](std::uint16_t status) { return status == 200; };
    HttpExchange exchange = client().perform(post("/fail"), rules);
    EXPECT_EQ(exchange.end, TransferEnd::complete);
    EXPECT_TRUE(exchange.headers_received);
    // The 500 fails wanted, so the body is declined while the transfer still counts as complete
    // with headers received.
    EXPECT_TRUE(exchange.body_declined);
    EXPECT_EQ(exchange.status, 500);
    EXPECT_TRUE(exchange.body.empty());
}

TEST_F(HttpClientTest, ABodyDeclaredPastTheCapIsNotRead) {
    service.answer("/big", {200, {}, std::string(10'000, 'x')});
    HttpResponseRules rules;
    rules.max_body_bytes = 100;
    HttpExchange exchange = client().perform(post("/big"), rules);
    // The 10000-byte answer exceeds the 100-byte cap, so the exchange ends as body_too_large with
    // nothing kept.
    EXPECT_EQ(exchange.end, TransferEnd::body_too_large);
    EXPECT_TRUE(exchange.headers_received);
    EXPECT_TRUE(exchange.body.empty());
}

TEST_F(HttpClientTest, SinkReceivesTheBodyInstead) {
    service.answer("/get", {200, {}, "streamed"});
    HttpRequest request;
    request.url = service.origin() + "/get";
    std::string received;
    HttpResponseRules rules;
    rules.sink = [&](std::string_view bytes) {
        received.append(bytes);
        return true;
    };
    HttpExchange exchange = client().perform(request, rules);
    EXPECT_EQ(exchange.end, TransferEnd::complete);
    EXPECT_EQ(received, "streamed");
    // With a sink set, the bytes go to it and exchange.body stays empty. The request left its
    // method unset and went out as GET.
    EXPECT_TRUE(exchange.body.empty());
    EXPECT_EQ(service.requests().at(0).method, "GET");
}

TEST_F(HttpClientTest, HeaderThatCouldSplitTheRequestIsNeverSent) {
    // The NUL case needs the length-taking constructor, since a plain literal would stop at the
    // NUL.
    for (std::string bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
        HttpRequest request = post("/never");
        request.headers.push_back({"X-Torvane-Session-Token", bad});
        HttpExchange exchange = client().perform(request);
        EXPECT_EQ(exchange.end, TransferEnd::not_sent);
        EXPECT_FALSE(exchange.status_line_received);
    }
    // The double recorded no request for any of the three values.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(HttpClientTest, TransferFailuresTellWhetherTheHeadersArrived) {
    struct Case {
        std::string_view name;
        Stall stall;
        bool headers_received;
    };
    const Case cases[] = {
        {"stall before the headers", Stall::before_headers, false},
        {"stall in the body", Stall::mid_body, true},
        {"connection closed in the body", Stall::cut_body, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Paths differ per case: the first five letters of the name plus the Stall value as a
        // number, which tells apart the two cases that start with stall.
        const std::string path = "/" + std::string(c.name.substr(0, 5)) + std::to_string(static_cast<int>(c.stall));
        service.answer(path, {200, {}, std::string(64, 'x'), c.stall});
        // A 500 ms limit ends the stalls, and the cut body fails on its own.
        HttpExchange exchange = client(std::chrono::milliseconds(500)).perform(post(path));
        EXPECT_EQ(exchange.end, TransferEnd::failed);
        EXPECT_EQ(exchange.headers_received, c.headers_received);
    }
}

TEST_F(HttpClientTest, NoAnswerFromAClosedPortOrAnUntrustedCertificate) {
    HttpRequest closed = post("/x");
    // The request goes to a loopback port from unused_loopback_port, where the connection is
    // expected to fail before any status line.
    closed.url = "https://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/x";
    HttpExchange refused = client().perform(closed);
    EXPECT_EQ(refused.end, TransferEnd::failed);
    EXPECT_FALSE(refused.status_line_received);

    // Without the test CA the double's certificate is not trusted.
    HttpExchange untrusted = client(std::chrono::milliseconds(1000), "").perform(post("/x"));
    EXPECT_EQ(untrusted.end, TransferEnd::failed);
    EXPECT_FALSE(untrusted.headers_received);
    // The failed handshake means the double recorded no request.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(HttpClientTest, PlainHttpIsNeverSpoken) {
    HttpRequest request = post("/x");
    // Same host and port as the double, taken after the last colon of its origin, but with the
    // http scheme.
    request.url = "http://127.0.0.1:" + service.origin().substr(service.origin().rfind(':') + 1) + "/x";
    HttpExchange exchange = client().perform(request);
    EXPECT_EQ(exchange.end, TransferEnd::failed);
    EXPECT_FALSE(exchange.status_line_received);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(HttpClientTest, TheAnswerDecisionSeesTheHeadersAndKeepGoingCanEndAQuietTransfer) {
    service.answer("/half", {200, {{"ETag", "\"v1\""}}, std::string(1000, 'x'), Stall::mid_body});
    std::string seen_etag;
    std::string body;
    HttpResponseRules rules;
    rules.answer_wanted = [&](std::uint16_t status, const std::vector<HttpHeader>& headers) {
        seen_etag = std::string(find_first_header(headers, "etag").value_or(""));
        return status == 200;
    };
    rules.sink = [&](std::string_view bytes) {
        body += bytes;
        return true;
    };
    const auto started = std::chrono::steady_clock::now();
    // keep_going turns false 300 ms after the start, while the body has stalled.
    rules.keep_going = [&] { return std::chrono::steady_clock::now() - started < std::chrono::milliseconds(300); };
    // No whole-request limit: only keep_going ends the stalled body.
    HttpExchange exchange = client(std::chrono::milliseconds(0)).perform(post("/half"), rules);
    EXPECT_EQ(exchange.end, TransferEnd::stopped);
    EXPECT_EQ(seen_etag, "\"v1\"");
    // Only the first 500 of the 1000 bytes arrive before the stall, and answer_wanted saw the ETag
    // header through a lowercase lookup.
    EXPECT_EQ(body.size(), 500u);
}

}  // namespace
}  // namespace torvane::http
