// The download client reading what a server answers: the input is the whole answer, status line,
// headers and body, given to every connection the client makes for one request (a redirect to
// the same server gets it again). The client gives the body within its size limit, or an error.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/net/Client.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr std::uint64_t kMaxBytes = 4096;

// A loopback server of the process: it answers each connection with the current input.
class AnsweringServer {
 public:
  AnsweringServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(listener_, 16))
      std::abort();
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe2(wake_, O_CLOEXEC)) std::abort();
  }
  int port() const { return port_; }

  // Answers connections with `answer` until stop(), which it wakes for at once (an input's run
  // is the client's, not a wait for the server to look again).
  void serve(const std::string& answer) const {
    for (;;) {
      pollfd ready[] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(ready, 2, -1) <= 0) continue;
      if (ready[1].revents & POLLIN) {
        char byte;
        (void)!::read(wake_[0], &byte, 1);
        return;
      }
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // The request, up to its empty line (or a moment's silence).
      std::string request;
      char buffer[2048];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 200) <= 0) break;
        ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, std::size_t(got));
      }
      (void)!::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(connection, SHUT_RDWR);
      ::close(connection);
    }
  }
  void stop() const { (void)!::write(wake_[1], "x", 1); }

 private:
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static AnsweringServer server;
  static net::Client client;
  const std::string answer = fuzzsupport::text(data, size);
  std::thread serving([&] { server.serve(answer); });
  net::Request request{"http://127.0.0.1:" + std::to_string(server.port()) + "/object", kMaxBytes,
                       std::chrono::milliseconds(500)};
  auto result = client.fetch(request);
  server.stop();
  serving.join();
  if (result.ok()) {
    FUZZ_REQUIRE(result.data.size() <= kMaxBytes);
  } else {
    FUZZ_REQUIRE(result.error.has_value() && !result.error->message.empty());
  }
  return 0;
}
