// The HTTP client's response-head handling (status lines, folded lines, header
// names and values), then what the callers read from a head: Content-Length
// through the decimal readers and Location through the redirect rule. The
// input is sent as the whole answer of a loopback server.
#include "downloads/decimal.hpp"
#include "downloads/media_request.hpp"
#include "fuzz_input.hpp"
#include "loopback_server.hpp"
#include "net/http_client.hpp"

namespace {

void read_head(const tovel::net::HttpHead& head, const tovel::net::Url& current) {
  if (const auto length = head.header("content-length")) {
    (void)tovel::downloads::read_digits<std::uint64_t>(*length);
    (void)tovel::downloads::read_plus_digits<std::uint32_t>(*length);
  }
  (void)tovel::downloads::redirect_target(current, head.header("location"));
  for (const auto& [name, value] : head.headers) (void)tovel::downloads::is_printable_header(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tovel::fuzz::LoopbackServer server;
  static const tovel::net::HttpClient client =
      *tovel::net::HttpClient::create({.user_agent = "Tovel-fuzz", .timeout = std::chrono::milliseconds(2000)});
  const std::string_view text = tovel::fuzz::as_text(data, size);
  (void)tovel::downloads::read_digits<std::uint64_t>(text);
  (void)tovel::downloads::read_plus_digits<std::uint16_t>(text);

  const std::string port = std::to_string(server.port());
  const std::string url = "http://fuzz.example:" + port + "/page";
  static const auto current = tovel::net::parse_url("http://fuzz.example/page");
  server.set_answer(text);
  tovel::net::HttpRequest request;
  request.url = url;
  request.use_proxy = false;
  request.resolve = {"fuzz.example:" + port + ":127.0.0.1"};
  request.timeout = std::chrono::milliseconds(2000);
  request.connect_timeout = std::chrono::milliseconds(1000);
  request.on_head = [](const tovel::net::HttpHead& head) {
    read_head(head, *current);
    return true;
  };
  if (const auto response = client.perform(request)) read_head(response->head, *current);
  return 0;
}
