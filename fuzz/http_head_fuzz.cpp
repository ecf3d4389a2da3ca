// The HTTP client's response-head handling (status lines, folded lines, header
// names and values), then what the callers read from a head: Content-Length
// through the decimal readers and Location through the redirect rule. The
// input is sent as the whole answer of a loopback server.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "downloads/decimal.hpp"
#include "downloads/media_request.hpp"
#include "fuzz_input.hpp"
#include "net/http_client.hpp"

namespace {

class LoopbackServer {
 public:
  LoopbackServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      tovel::fuzz::property_failed("loopback server", "cannot listen");
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  std::uint16_t port() const { return port_; }

  void set_answer(std::string_view answer) {
    std::lock_guard lock(mutex_);
    answer_.assign(answer);
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      char block[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t got = ::recv(fd, block, sizeof block, 0);
        if (got <= 0) break;
        request.append(block, static_cast<std::size_t>(got));
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      std::size_t sent = 0;
      while (sent < answer.size()) {
        const ssize_t put = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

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
  static LoopbackServer server;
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
