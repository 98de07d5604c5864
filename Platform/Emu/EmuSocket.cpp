/*
 * Wraps a native socket handle, held as intptr_t so one Socket type serves both POSIX descriptors
 * and Winsock handles. On that wrapper it builds the connect, listen and accept steps of the
 * emulator link and reads length-prefixed frames. Text addresses are parsed first (unix:PATH, or
 * tcp: with a loopback host), and Winsock is started once per process where it exists. A Socket
 * closes its handle on destruction, and a move leaves the source invalid. timedOut_ records
 * whether the last SendAll or RecvAll stopped on a time-out rather than on a close or another
 * error.
 */
#include "Emu/EmuSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace plat::emuwire {
namespace {

#if defined(_WIN32)
using NativeSocket = SOCKET;
constexpr int kSendFlags = 0;
// The function-local static runs WSAStartup once, on first use, and every later call returns that
// first result.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
void CloseNative(intptr_t s) { closesocket(static_cast<SOCKET>(s)); }
bool LastCallTimedOut() { return WSAGetLastError() == WSAETIMEDOUT; }
#else
using NativeSocket = int;
// MSG_NOSIGNAL makes a send to a peer that has gone fail with EPIPE instead of raising SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
bool StartWinsock() { return true; }
void CloseNative(intptr_t s) { ::close(static_cast<int>(s)); }
// On POSIX a socket time-out shows as EAGAIN or EWOULDBLOCK. A connect() cut short by the send
// time-out on Linux reports EINPROGRESS.
bool LastCallTimedOut() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS; }
#endif

NativeSocket ToNative(intptr_t s) { return static_cast<NativeSocket>(s); }

// Turns off Nagle batching so that small frames leave at once; the result of setsockopt is
// ignored.
void NoDelay(intptr_t s) {
  int one = 1;
  setsockopt(ToNative(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

#if !defined(_WIN32)
sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un u{};
  u.sun_family = AF_UNIX;
  // The terminating NUL is copied too. This relies on ParseAddress having checked that the path is
  // shorter than sun_path.
  std::memcpy(u.sun_path, path.c_str(), path.size() + 1);
  return u;
}
#endif

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

Socket::~Socket() { Close(); }

Socket::Socket(Socket&& other) noexcept : native_(other.native_), timedOut_(other.timedOut_) {
  other.native_ = kInvalid;
}

// Whatever this socket held is closed before it takes the other's handle; self-assignment changes
// nothing.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = other.native_;
    timedOut_ = other.timedOut_;
    other.native_ = kInvalid;
  }
  return *this;
}

void Socket::Close() {
  if (native_ != kInvalid) CloseNative(native_);
  native_ = kInvalid;
}

bool Socket::SendAll(const void* data, size_t size) {
  timedOut_ = false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // Each call moves at most 1 GiB so that the count fits the int that send and recv take on
    // Windows; 3 GiB takes at least three calls.
    const int chunk = static_cast<int>(size > (1u << 30) ? (1u << 30) : size);
    const auto n = send(ToNative(native_), p, chunk, kSendFlags);
    if (n <= 0) {
      // A zero return or an error ends the loop. The time-out flag is set only for an error the
      // platform reports as a time-out, so a caller can tell a slow peer from a broken one.
      timedOut_ = n < 0 && LastCallTimedOut();
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool Socket::RecvAll(void* data, size_t size) {
  timedOut_ = false;
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const int chunk = static_cast<int>(size > (1u << 30) ? (1u << 30) : size);
    const auto n = recv(ToNative(native_), p, chunk, 0);
    if (n <= 0) {
      // A zero return means the peer closed the connection, which fails without the time-out flag.
      timedOut_ = n < 0 && LastCallTimedOut();
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The 4-byte length is checked before anything else is read or allocated. A value below 5, or one
// whose body would exceed kMaxFrame, ends the read. Length 5 means an empty body.
bool Socket::ReadFrame(Frame& frame) {
  uint8_t head[9];
  if (!RecvAll(head, 4)) return false;
  const uint32_t length = static_cast<uint32_t>(head[0] | head[1] << 8 | head[2] << 16) |
                          static_cast<uint32_t>(head[3]) << 24;
  if (length < 5 || length > kMaxFrame + 5) return false;
  if (!RecvAll(head + 4, 5)) return false;
  frame.type = head[4];
  frame.id = static_cast<uint32_t>(head[5] | head[6] << 8 | head[7] << 16) | static_cast<uint32_t>(head[8]) << 24;
  frame.body.resize(length - 5);
  // An empty body skips RecvAll and succeeds at once.
  return frame.body.empty() || RecvAll(frame.body.data(), frame.body.size());
}

void Socket::Shutdown() {
#if defined(_WIN32)
  // Unlike Close, this leaves the handle open but makes a send or recv that is blocked on it
  // return, so another thread can be woken.
  if (native_ != kInvalid) shutdown(ToNative(native_), SD_BOTH);
#else
  if (native_ != kInvalid) shutdown(ToNative(native_), SHUT_RDWR);
#endif
}

namespace {
// Zero means no time limit for either option. On POSIX the value is split into seconds and
// microseconds: 2500 ms becomes 2 s and 500000 us.
void SetTimeout(intptr_t native, int option, uint32_t milliseconds) {
#if defined(_WIN32)
  DWORD t = milliseconds;
  setsockopt(ToNative(native), SOL_SOCKET, option, reinterpret_cast<const char*>(&t), sizeof t);
#else
  timeval t{};
  t.tv_sec = milliseconds / 1000;
  t.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  setsockopt(ToNative(native), SOL_SOCKET, option, &t, sizeof t);
#endif
}
}  // namespace

void Socket::SetSendTimeout(uint32_t milliseconds) { SetTimeout(native_, SO_SNDTIMEO, milliseconds); }

void Socket::SetReceiveTimeout(uint32_t milliseconds) { SetTimeout(native_, SO_RCVTIMEO, milliseconds); }

// address is written only on success and error only on failure.
bool ParseAddress(const std::string& text, Address& address, std::string& error) {
  Address a;
  if (text.rfind("unix:", 0) == 0) {
#if defined(_WIN32)
    error = "unix: addresses are not available here; use tcp:127.0.0.1:PORT";
    return false;
#else
    a.isUnix = true;
    a.path = text.substr(5);
    // The path must leave room for its NUL inside sun_path.
    if (a.path.empty() || a.path.size() >= sizeof(sockaddr_un{}.sun_path)) {
      error = "bad socket path in '" + text + "'";
      return false;
    }
#endif
  } else if (text.rfind("tcp:", 0) == 0) {
    const std::string rest = text.substr(4);
    const size_t colon = rest.rfind(':');
    const std::string host = colon == std::string::npos ? std::string() : rest.substr(0, colon);
    const std::string port = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    if (host != "127.0.0.1" && host != "localhost") {
      error = "the emulator listens and connects on the loopback address only (tcp:127.0.0.1:PORT)";
      return false;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(port.c_str(), &end, 10);
    // strtoul must consume the whole text, so "80x" fails, as do an empty port and any value above
    // 65535. Port 0 passes here: Listen binds it to a port the system picks, while Connect refuses
    // it.
    if (port.empty() || *end != '\0' || value > 65535) {
      error = "bad port in '" + text + "'";
      return false;
    }
    a.port = static_cast<uint16_t>(value);
  } else {
    error = "address '" + text + "' is neither unix:PATH nor tcp:127.0.0.1:PORT";
    return false;
  }
  address = a;
  return true;
}

namespace {
bool Prepare(const std::string& text, Address& a, std::string& error) {
  if (!ParseAddress(text, a, error)) return false;
  if (!StartWinsock()) {
    error = "sockets are not available";
    return false;
  }
  return true;
}
}  // namespace

Socket Connect(const std::string& text, std::string& error, uint32_t timeoutMs) {
  Address a;
  if (!Prepare(text, a, error)) return {};
  // The send time-out also bounds connect(), which waits while a listener's queue is full.
  const auto limit = [timeoutMs](Socket& s) {
    if (s.Valid() && timeoutMs != 0) {
      s.SetSendTimeout(timeoutMs);
      s.SetReceiveTimeout(timeoutMs);
    }
  };
  // isUnix is set only on POSIX builds, so on Windows control always goes on to the TCP path
  // below.
  if (a.isUnix) {
#if !defined(_WIN32)
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    limit(s);
    sockaddr_un u = UnixAddress(a.path);
    if (!s.Valid() || ::connect(static_cast<int>(s.Native()), reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) {
      error = LastCallTimedOut() ? "no connection taken within the time-out"
                                 : "cannot connect to " + text + ": " + std::strerror(errno);
      return {};
    }
    return s;
#endif
  }
  if (a.port == 0) {
    error = "port 0 cannot be connected to";
    return {};
  }
  Socket s(static_cast<intptr_t>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  limit(s);
  sockaddr_in in = Loopback(a.port);
  if (!s.Valid() || connect(ToNative(s.Native()), reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    error = "cannot connect to " + text;
    return {};
  }
  // Nagle is turned off only once the connection stands.
  NoDelay(s.Native());
  return s;
}

// bound receives the address clients should use: the text itself for a Unix path, and for TCP the
// port actually bound.
Socket Listen(const std::string& text, std::string& bound, std::string& error) {
  Address a;
  if (!Prepare(text, a, error)) return {};
  if (a.isUnix) {
#if !defined(_WIN32)
    // A socket file that still takes connections belongs to a live daemon and is left to it; one
    // that refuses them was left behind by a daemon that ended and is replaced.
    struct stat st {};
    if (::lstat(a.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      // The probe is non-blocking. A live listener whose queue is full answers EAGAIN instead of
      // making the probe wait, and that also counts as live.
      Socket probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      sockaddr_un u = UnixAddress(a.path);
      const bool live =
          probe.Valid() &&
          (::connect(static_cast<int>(probe.Native()), reinterpret_cast<sockaddr*>(&u), sizeof u) == 0 ||
           errno == EAGAIN);
      if (live) {
        error = "cannot listen on " + text + ": another daemon is listening there";
        return {};
      }
      ::unlink(a.path.c_str());
    }
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un u = UnixAddress(a.path);
    // The socket file is limited to owner read and write after bind; listen comes last, with a
    // backlog of 16.
    if (!s.Valid() || ::bind(static_cast<int>(s.Native()), reinterpret_cast<sockaddr*>(&u), sizeof u) != 0 ||
        ::chmod(a.path.c_str(), 0600) != 0 || ::listen(static_cast<int>(s.Native()), 16) != 0) {
      error = "cannot listen on " + text + ": " + std::strerror(errno);
      return {};
    }
    bound = text;
    return s;
#endif
  }
  Socket s(static_cast<intptr_t>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (!s.Valid()) {
    error = "cannot make a socket";
    return {};
  }
  int one = 1;
  // On POSIX, SO_REUSEADDR lets the daemon bind the port again while an earlier connection on it
  // lingers in TIME_WAIT.
  setsockopt(ToNative(s.Native()), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in in = Loopback(a.port);
  if (bind(ToNative(s.Native()), reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
      listen(ToNative(s.Native()), 16) != 0) {
    error = "cannot listen on " + text;
    return {};
  }
  socklen_t length = sizeof in;
  // The port is read back so that a request for port 0 reports the port the system chose.
  getsockname(ToNative(s.Native()), reinterpret_cast<sockaddr*>(&in), &length);
  bound = "tcp:127.0.0.1:" + std::to_string(ntohs(in.sin_port));
  return s;
}

Socket Accept(Socket& listener) {
  // This blocks until a client connects. A failed accept gives an invalid Socket.
  const auto s = accept(ToNative(listener.Native()), nullptr, nullptr);
#if defined(_WIN32)
  if (s == INVALID_SOCKET) return {};
#else
  if (s < 0) return {};
#endif
  Socket socket(static_cast<intptr_t>(s));
  NoDelay(socket.Native());  // harmless on a Unix-domain socket
  return socket;
}

}  // namespace plat::emuwire
