/*
 * Serves the current answer over a real loopback TCP socket. A background thread takes connections
 * one after another, reads each request without interpreting it and sends a copy of the answer.
 * The mutex guards that answer, which callers set before making their request.
 */
#pragma once
// A loopback server for the fuzz targets of the HTTP paths: every connection
// gets the current answer, as bytes, after its request head; then it is closed.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz_input.hpp"

namespace tovel::fuzz {

class LoopbackServer {
 public:
  // Port 0 lets the kernel choose a free port, read back by getsockname before the thread starts.
  // The detached thread never ends, so this object must live as long as the process.
  LoopbackServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      property_failed("loopback server", "cannot listen");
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
      // Searching the whole buffer finds a blank line split across two reads.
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
        // Without MSG_NOSIGNAL, a client that hung up early would raise SIGPIPE and end the
        // process.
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

}  // namespace tovel::fuzz
