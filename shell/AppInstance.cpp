#include "shell/AppInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace shell {

namespace fs = std::filesystem;

namespace {

// What a later start may send: its links, one a line, then an empty line. More is not a start.
constexpr qint64 kMaximumMessage = 64 * 1024;
const QByteArray kAnswer = "ok\n";

std::string stableHash(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same in every build
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// The links of a message that ends in its empty line; nothing while it has not ended.
std::optional<std::vector<std::string>> linksOf(const QByteArray& message) {
  if (message != "\n" && !message.endsWith("\n\n")) return std::nullopt;
  std::vector<std::string> links;
  for (const QByteArray& line : message.split('\n'))
    if (!line.isEmpty()) links.push_back(line.toStdString());
  return links;
}

QByteArray messageOf(const std::vector<std::string>& links) {
  QByteArray message;
  for (const auto& link : links) {
    // A line break would cut the link in two; such a text is no link anyway.
    if (link.empty() || link.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) continue;
    message += QByteArray::fromStdString(link) + '\n';
  }
  return message + '\n';
}

// Whether the process at the other end runs as this user: no one else may steer the app.
bool isOwnUser(const QLocalSocket& socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
    return false;
  return peer.uid == ::getuid();
}

}  // namespace

std::string AppInstance::socketPath(const fs::path& folder) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(folder, ec);
  const std::string name =
      "vivicanto-" + stableHash((ec ? folder : canonical).string()) + ".socket";
  // The session's private runtime folder, else the data folder itself; a socket's path must be
  // short (108 bytes with its end).
  std::vector<fs::path> places;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && *runtime && fs::path(runtime).is_absolute() && fs::is_directory(runtime, ec))
    places.emplace_back(runtime);
  places.push_back(folder);
  for (const auto& place : places)
    if ((place / name).string().size() < 100) return (place / name).string();
  return (fs::temp_directory_path(ec) / (std::to_string(::getuid()) + "-" + name)).string();
}

AppInstance::Outcome AppInstance::claim(const fs::path& folder,
                                        const std::vector<std::string>& links,
                                        std::chrono::milliseconds patience) {
  Outcome outcome;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path lockFile = folder / "vivicanto.lock";
  int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    outcome.problem = "cannot open " + lockFile.string() + ": " + std::strerror(errno);
    return outcome;
  }
  const QString path = QString::fromStdString(socketPath(folder));
  const QByteArray message = messageOf(links);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // The lock goes with its process, however that ends: a start that died leaves none behind.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      auto server = std::make_unique<QLocalServer>();
      server->setSocketOptions(QLocalServer::UserAccessOption);
      server->setMaxPendingConnections(8);
      // A socket left there is a dead start's: this process holds the lock now.
      QLocalServer::removeServer(path);
      if (!server->listen(path))
        std::fprintf(stderr, "vivicanto: later starts cannot reach this one (%s)\n",
                     server->errorString().toLocal8Bit().constData());
      outcome.claim = Claim::first;
      outcome.instance.reset(new AppInstance(fd, std::move(server)));
      return outcome;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(250)) {
      socket.write(message);
      QByteArray answer;
      // The running app answers from its event loop, which may still be starting.
      while (answer.size() < kAnswer.size() && socket.state() == QLocalSocket::ConnectedState &&
             std::chrono::steady_clock::now() < deadline) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
      }
      if (answer.startsWith(kAnswer)) {
        ::close(fd);
        outcome.claim = Claim::handedOver;
        return outcome;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      outcome.problem = "Vivicanto is already running for this profile (" + folder.string() +
                        ") but does not answer";
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

AppInstance::AppInstance(int lockFd, std::unique_ptr<QLocalServer> server)
    : lockFd_(lockFd), server_(std::move(server)) {
  connect(server_.get(), &QLocalServer::newConnection, this, &AppInstance::accept);
}

AppInstance::~AppInstance() {
  server_->close();
  server_.reset();
  ::close(lockFd_);  // releases the profile
}

void AppInstance::stopListening() {
  laterStart = nullptr;
  server_->close();
}

void AppInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!isOwnUser(*socket)) {
      socket->abort();
      continue;
    }
    // A start that never finishes its message is let go.
    QTimer::singleShot(10000, socket, [socket] { socket->abort(); });
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] {
      *received += socket->readAll();
      if (received->size() > kMaximumMessage) return socket->abort();
      auto links = linksOf(*received);
      if (!links) return;
      // An app that is ending takes no links: the later start runs the app once this one is gone.
      if (!server_->isListening()) return socket->abort();
      socket->write(kAnswer);
      socket->flush();
      socket->disconnectFromServer();
      // On a later turn: the app may open screens, which must not happen inside the socket's
      // signal.
      QTimer::singleShot(0, this, [this, links = std::move(*links)] {
        if (laterStart) laterStart(links);
      });
    });
  }
}

}  // namespace shell
