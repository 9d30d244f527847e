// The Beast server on a loopback port: keep-alive, limits, abandoned requests, concurrency.

#include "http/server.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/abandon.hpp"
#include "http/guard.hpp"
#include "support/http_client.hpp"
#include "support/sandbox.hpp"

namespace vistrelle::http {
namespace {

using testing::Fetch;
using testing::FormatRequest;
using testing::ReadReply;

// The file is opened here, so a missing file throws before a body is set. The shared pointer keeps
// it open for as long as the body is held. `offset` and `length` count bytes and are passed on
// without a check against the file size.
FileBody fileBody(const std::filesystem::path& path, uint64_t offset, uint64_t length) {
  auto file = app::InputFile::Open(path);
  if (!file) throw std::runtime_error("cannot open " + path.string());
  return {std::make_shared<const app::InputFile>(std::move(*file)), offset, length};
}

// The server is destroyed with the fixture, after the locals of the test body. A handler that
// captures such locals by reference must therefore have finished before the test body returns.
class ServerTest : public ::testing::Test {
 protected:
  void Serve(Handler handler, ServerLimits limits = {}) {
    server_ = std::make_unique<Server>(std::move(handler), limits);
    // Port 0 lets the system pick a free port, so tests can run side by side. Listen returns an
    // empty string on success. A failure of this assertion leaves just Serve, not the test that
    // called it.
    ASSERT_EQ(server_->Listen(0), "");
    server_->Start();
  }
  uint16_t Port() const { return server_->Port(); }
  std::unique_ptr<Server> server_;
};

Handler echo() {
  return [](Response& w, const Request& r) {
    w.status = 200;
    w.SetHeader("Content-Type", "text/plain");
    w.body = r.method + " " + r.path + " ?" + r.rawQuery + " from " + r.peer + " " + r.body;
  };
}

TEST_F(ServerTest, keepAliveServesSeveralRequestsOnOneConnection) {
  Serve(echo());
  int fd = testing::ConnectLoopback(Port());
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 3; ++i) {
    testing::SendAll(fd, FormatRequest("GET", "/a%20b?x=" + std::to_string(i), "", {}, false));
    auto reply = ReadReply(fd);
    EXPECT_EQ(reply.status, 200);
    // `rfind` with position 0 tests for a prefix. The whole body cannot be compared because the
    // client's port differs from run to run.
    EXPECT_EQ(reply.body.rfind("GET /a b ?x=" + std::to_string(i) + " from 127.0.0.1:", 0), 0u)
        << reply.body;
  }
  testing::CloseSocket(fd);
}

TEST_F(ServerTest, ipv6PeerIsWrittenInBrackets) {
  Serve(echo());
  auto reply = Fetch(Port(), "GET", "/", "", {}, "::1");
  // Status 0 means that no reply came, which here is taken as a machine without IPv6.
  if (reply.status == 0) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_NE(reply.body.find("from [::1]:"), std::string::npos) << reply.body;
}

// A handler that leaves the response untouched gets status 200. The explicit length of 0 tells a
// keep-alive client that the reply is over.
TEST_F(ServerTest, nothingWrittenIsAnEmpty200) {
  Serve([](Response&, const Request&) {});
  auto reply = Fetch(Port(), "POST", "/", "x");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.Header("Content-Length"), "0");
}

TEST_F(ServerTest, headKeepsTheLengthButSendsNoBody) {
  Serve([](Response& w, const Request&) {
    w.status = 200;
    w.body = "twelve bytes";
  });
  int fd = testing::ConnectLoopback(Port());
  testing::SendAll(fd, FormatRequest("HEAD", "/", "", {}, false));
  // `true` tells the reader that no body follows; going by Content-Length it would wait for 12
  // bytes that do not come.
  auto head = ReadReply(fd, true);
  EXPECT_EQ(head.Header("Content-Length"), "12");
  // The next reply on the same connection must start right away: no stray body bytes.
  testing::SendAll(fd, FormatRequest("GET", "/", "", {}, true));
  auto get = ReadReply(fd);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "twelve bytes");
  testing::CloseSocket(fd);
}

// Both paths throw, and what was set on the response before the throw decides the outcome:
// "/written" gets its 500 and then a close, "/silent" just a close.
TEST_F(ServerTest, abandonedRequestDeliversWhatWasWrittenThenCloses) {
  Serve([](Response& w, const Request& r) {
    if (r.path == "/written") {
      w.status = 500;
      w.body = "\"InternalError: Failed.\"";
    }
    throw RequestAbandoned("failed");
  });
  int fd = testing::ConnectLoopback(Port());
  testing::SendAll(fd, FormatRequest("GET", "/written", "", {}, false));
  auto reply = ReadReply(fd);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "\"InternalError: Failed.\"");
  EXPECT_EQ(reply.Header("Connection"), "close");
  char byte;
  // `recv` gives 0 for an orderly close; a reset would give -1, and a stray byte after the reply
  // 1.
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "the connection is closed after the reply";
  testing::CloseSocket(fd);

  auto nothing = Fetch(Port(), "GET", "/silent");
  EXPECT_EQ(nothing.status, 0) << "no reply at all when nothing was written";
  EXPECT_EQ(Fetch(Port(), "GET", "/written").status, 500) << "the server goes on";
}

TEST_F(ServerTest, aBlockedHandlerDoesNotStallOtherConnections) {
  std::promise<void> release;
  auto released = release.get_future().share();
  Serve([released](Response& w, const Request& r) {
    if (r.path == "/block") released.wait();
    w.status = 200;
    w.body = r.path;
  });
  auto blocked = std::async(std::launch::async, [&] { return Fetch(Port(), "GET", "/block"); });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Fetch(Port(), "GET", "/free").body, "/free");
  // Has to come before `blocked.get()`, which would otherwise wait for a handler that is itself
  // waiting for the promise.
  release.set_value();
  EXPECT_EQ(blocked.get().body, "/block");
}

// Three CPU-bound requests on a pool of two: the third waits in line, and a read is answered
// meanwhile. The pool's choice is watched through its predicate, so nothing here depends on time.
TEST_F(ServerTest, cpuBoundRequestsWaitInLineWhileOthersAreServed) {
  std::mutex mutex;
  std::condition_variable changed;
  int dispatched = 0;
  int running = 0;
  int mostRunning = 0;
  std::promise<void> release;
  auto released = release.get_future().share();

  ServerLimits limits;
  limits.cpuBoundWorkers = 2;
  limits.cpuBound = [&](const Request& r) {
    if (r.path != "/encode") return false;
    std::lock_guard lock(mutex);
    ++dispatched;
    changed.notify_all();
    return true;
  };
  Serve(
      [&](Response& w, const Request& r) {
        if (r.path == "/encode") {
          {
            std::lock_guard lock(mutex);
            mostRunning = std::max(mostRunning, ++running);
            changed.notify_all();
          }
          released.wait();
          std::lock_guard lock(mutex);
          --running;
        }
        w.status = 200;
        w.body = r.path;
      },
      limits);

  std::vector<std::future<testing::HttpReply>> encodes;
  for (int i = 0; i < 3; ++i) {
    encodes.push_back(
        std::async(std::launch::async, [&] { return Fetch(Port(), "POST", "/encode"); }));
  }
  {
    // The bound only keeps a broken pool from hanging the suite.
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(30),
                          [&] { return dispatched == 3 && running == 2; })) {
      release.set_value();
      FAIL() << "dispatched " << dispatched << ", running " << running;
    }
  }
  EXPECT_EQ(Fetch(Port(), "GET", "/read").body, "/read");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(running, 2) << "the third CPU-bound request did not wait for a free thread";
  }
  release.set_value();
  for (auto& encode : encodes) EXPECT_EQ(encode.get().body, "/encode");
  EXPECT_EQ(mostRunning, 2);
}

TEST_F(ServerTest, oversizedBodyIs413WithoutReadingIt) {
  ServerLimits limits;
  limits.maxBodyBytes = 1000;
  Serve(echo(), limits);
  int fd = testing::ConnectLoopback(Port());
  // Just the header is sent. A reply of 413 therefore shows that the server judged by
  // Content-Length, 5000 against a limit of 1000, and did not wait for the body.
  testing::SendAll(fd, "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5000\r\n\r\n");
  auto reply = ReadReply(fd);
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.body, "\"PayloadTooLarge: Request body is too large.\"");
  EXPECT_EQ(reply.Header("Content-Type"), "application/json");
  testing::CloseSocket(fd);

  // A chunked body has no length up front: it is cut off when it passes the limit.
  fd = testing::ConnectLoopback(Port());
  // 7d0 is hexadecimal for 2000, twice the limit. The closing zero chunk is left out, so the
  // server must refuse while the body is still open.
  testing::SendAll(fd, "POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" +
                           std::string("7d0\r\n") + std::string(2000, 'x') + "\r\n");
  EXPECT_EQ(ReadReply(fd).status, 413);
  testing::CloseSocket(fd);
}

TEST_F(ServerTest, oversizedHeaderBlockIs431) {
  Serve(echo());
  auto reply = Fetch(Port(), "GET", "/", "", {{"X-Big", std::string(70 * 1024, 'a')}});
  EXPECT_EQ(reply.status, 431);
}

TEST_F(ServerTest, slowHeaderAndIdleConnectionsAreClosed) {
  ServerLimits limits;
  limits.headerTimeoutSeconds = 1;
  limits.idleTimeoutSeconds = 1;
  Serve(echo(), limits);

  int slow = testing::ConnectLoopback(Port());
  testing::SendAll(slow, "GET / HTTP/1.1\r\nHost: local");  // never finished
  char byte;
  // A result of 0 also shows that nothing was sent first: an unfinished header gets a close
  // without a reply.
  EXPECT_EQ(recv(slow, &byte, 1, 0), 0) << "closed once the header time is up";
  testing::CloseSocket(slow);

  int idle = testing::ConnectLoopback(Port());
  testing::SendAll(idle, FormatRequest("GET", "/", "", {}, false));
  EXPECT_EQ(ReadReply(idle).status, 200);
  EXPECT_EQ(recv(idle, &byte, 1, 0), 0) << "closed once idle for the idle time";
  testing::CloseSocket(idle);
}

// Four bytes at 600 ms apart take 2.4 s, well over both limits of 1 s, but the pauses stay below 1
// s. So the body time has to restart with arriving data, and the header time has to end with the
// header.
TEST_F(ServerTest, aBodyThatKeepsArrivingIsNotTimedOut) {
  ServerLimits limits;
  limits.headerTimeoutSeconds = 1;
  limits.bodyTimeoutSeconds = 1;
  Serve(echo(), limits);
  int fd = testing::ConnectLoopback(Port());
  testing::SendAll(fd, "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\n\r\n");
  for (char c : std::string("abcd")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    testing::SendAll(fd, std::string(1, c));
  }
  auto reply = ReadReply(fd);
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find(" abcd"), std::string::npos);
  testing::CloseSocket(fd);
}

// Listen reports the failure as text and does not throw. Just the prefix is compared because what
// follows "bind: " depends on the system.
TEST_F(ServerTest, listenReportsAPortInUse) {
  Serve(echo());
  Server second(echo());
  auto error = second.Listen(Port());
  EXPECT_EQ(error.rfind("listen tcp :" + std::to_string(Port()) + ": bind: ", 0), 0u) << error;
}

}  // namespace
}  // namespace vistrelle::http

namespace vistrelle::http {
namespace {

TEST_F(ServerTest, fileBodiesAreSentWholeOrInPartOnAKeptAliveConnection) {
  testing::Sandbox sandbox;
  std::string content;
  // The 26-letter cycle makes a wrong offset visible: the part at offset 5 with length 10 must
  // read "fghijklmno".
  for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
  const auto path = sandbox.Write("big.webp", content);
  Serve([path, size = content.size()](Response& w, const Request& r) {
    w.status = r.path == "/part" ? 206 : 200;
    w.file = r.path == "/part" ? fileBody(path, 5, 10) : fileBody(path, 0, size);
  });
  int fd = testing::ConnectLoopback(Port());
  // The second "/whole" checks that the reply before it ended exactly where its length said; a
  // byte too many or too few would upset the next reply.
  for (const char* target : {"/whole", "/part", "/whole"}) {
    testing::SendAll(fd, FormatRequest("GET", target, "", {}, false));
    auto reply = ReadReply(fd);
    if (std::string(target) == "/part") {
      EXPECT_EQ(reply.status, 206);
      EXPECT_EQ(reply.body, content.substr(5, 10));
    } else {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body.size(), content.size());
      EXPECT_TRUE(reply.body == content);
    }
  }
  testing::SendAll(fd, FormatRequest("HEAD", "/whole", "", {}, false));
  auto head = ReadReply(fd, true);
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(content.size()));
  testing::SendAll(fd, FormatRequest("GET", "/part", "", {}, true));
  EXPECT_EQ(ReadReply(fd).body, content.substr(5, 10)) << "no stray bytes after the HEAD reply";
  testing::CloseSocket(fd);
}

// Proxies send the absolute form "http://host/path": it is served as its path, its authority
// taking the place of the Host header. A path whose escapes cannot be decoded has nothing to be
// routed by and gets 400, like a target of neither form.
TEST_F(ServerTest, absoluteFormIsServedAsItsPathAndUndecodableTargetsAre400) {
  Serve(Proxy(false, echo()));
  struct Case {
    std::string target;
    std::string host;  // the Host header sent
    int status;
    std::string served;  // what the handler saw: method, path and query
  };
  for (const Case& c : {
           Case{"http://localhost:9090/api/x?y=%7C|", "localhost:9090", 200, "GET /api/x ?y=%7C|"},
           Case{"HTTP://LOCALHOST/a%20b|c", "localhost", 200, "GET /a b|c ?"},
           Case{"http://localhost:9090", "localhost:9090", 200, "GET / ?"},
           Case{"http://localhost?q=1", "localhost", 200, "GET / ?q=1"},
           Case{"http://user@[::1]:9090/x", "localhost", 200, "GET /x ?"},
           // The target's authority is the host that counts, not the Host header.
           Case{"http://127.0.0.1/x", "evil.example", 200, "GET /x ?"},
           Case{"http://evil.example/x", "localhost", 403, ""},
           // Bytes a URL should not hold are taken as they are.
           Case{"/a|b^{}", "localhost", 200, "GET /a|b^{} ?"},
           Case{"/a%zz", "localhost", 400, ""},
           Case{"/%", "localhost", 400, ""},
           Case{"/a%2", "localhost", 400, ""},
           Case{"http://localhost/%G0", "localhost", 400, ""},
           Case{"*", "localhost", 400, ""},
           Case{"localhost:9090", "localhost", 400, ""},
           Case{"ftp://localhost/x", "localhost", 400, ""},
       }) {
    auto reply = Fetch(Port(), "GET", c.target, "", {{"Host", c.host}});
    EXPECT_EQ(reply.status, c.status) << c.target << ": " << reply.body;
    if (!c.served.empty()) {
      EXPECT_EQ(reply.body.rfind(c.served + " from ", 0), 0u) << c.target << ": " << reply.body;
    }
  }
}

// Up to `n` bytes that arrive within `timeout`.
std::string receiveWithin(int fd, size_t n, std::chrono::milliseconds timeout) {
  std::string data;
  // One deadline covers the whole wait, so bytes that trickle in cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (data.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !testing::WaitReadable(fd, static_cast<int>(left.count()))) break;
    char buffer[256];
    // Asks for no more than is still missing, so bytes of a following reply stay in the socket for
    // ReadReply.
    const ssize_t got = recv(fd, buffer, std::min(sizeof buffer, n - data.size()), 0);
    if (got <= 0) break;
    data.append(buffer, static_cast<size_t>(got));
  }
  return data;
}

// A client that sends "Expect: 100-continue" holds its body back until the interim reply comes;
// a body over the limit is refused at once instead, and HTTP/1.0 clients get no interim reply.
TEST_F(ServerTest, expectContinueIsAnsweredAfterTheSizeCheck) {
  ServerLimits limits;
  limits.maxBodyBytes = 1000;
  Serve(echo(), limits);
  constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  struct Case {
    std::string version;
    std::string expect;
    size_t length;
    bool interim;
    int status;
  };
  for (const Case& c : {
           Case{"HTTP/1.1", "100-continue", 4, true, 200},
           Case{"HTTP/1.1", "100-Continue", 4, true, 200},
           Case{"HTTP/1.1", "100-continue", 5000, false, 413},
           Case{"HTTP/1.0", "100-continue", 4, false, 200},
       }) {
    const std::string what = c.version + " " + c.expect + " " + std::to_string(c.length);
    int fd = testing::ConnectLoopback(Port());
    ASSERT_GE(fd, 0);
    testing::SendAll(fd, "POST / " + c.version + "\r\nHost: localhost\r\nExpect: " + c.expect +
                             "\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n");
    if (c.interim) {
      EXPECT_EQ(receiveWithin(fd, kContinue.size(), std::chrono::seconds(5)), kContinue) << what;
    }
    // After a refusal the client keeps its body back. The HTTP/1.0 case sends its body without
    // having waited for an interim reply.
    if (c.status != 413) testing::SendAll(fd, std::string(c.length, 'b'));
    auto reply = ReadReply(fd);
    EXPECT_EQ(reply.status, c.status) << what;
    if (c.status == 200) {
      EXPECT_NE(reply.body.find(" bbbb"), std::string::npos) << reply.body;
    }
    testing::CloseSocket(fd);
  }
}

// A connection whose receive window is a few KiB, so a large reply fills it at once.
int connectWithSmallWindow(uint16_t port) {
  testing::StartSockets();
  const int fd = static_cast<int>(socket(AF_INET, SOCK_STREAM, 0));
  int size = 16 << 10;
  // Must come before `connect`, since TCP settles the window scale in the handshake. 16 << 10 asks
  // for 16,384 bytes, which the system may adjust.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
  testing::SetReceiveTimeout(fd, 30);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    testing::CloseSocket(fd);
    return -1;
  }
  return fd;
}

// A reader that stops reading holds its reply only for the idle time, then the connection is
// dropped: a file sent with sendfile and a reply from memory alike.
TEST_F(ServerTest, aReaderThatStopsReadingIsDroppedAfterTheIdleTime) {
  testing::Sandbox sandbox;
  const std::string content(16 << 20, 'x');  // far more than the socket buffers hold
  const auto path = sandbox.Write("big.webp", content);
  ServerLimits limits;
  limits.idleTimeoutSeconds = 1;
  std::promise<bool> streamEnded;  // true when a write told the producer the client was gone
  Serve(
      [&](Response& w, const Request& r) {
        w.status = 200;
        if (r.path == "/file") {
          w.file = fileBody(path, 0, content.size());
        } else if (r.path == "/stream") {
          w.stream = [&](const BodyWriter& write) {
            for (size_t at = 0; at < content.size(); at += 65536) {
              if (!write(std::string_view(content).substr(at, 65536))) {
                return streamEnded.set_value(true);
              }
            }
            streamEnded.set_value(false);
          };
        } else {
          w.body = content;
        }
      },
      limits);
  std::vector<std::pair<std::string, int>> readers;
  for (const char* target : {"/file", "/memory", "/stream"}) {
    int fd = connectWithSmallWindow(Port());
    ASSERT_GE(fd, 0);
    testing::SendAll(fd, FormatRequest("GET", target, "", {}, true));
    readers.emplace_back(target, fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // read nothing for a while
  for (const auto& [target, fd] : readers) {
    size_t received = 0;
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
      received += static_cast<size_t>(n);
    EXPECT_LT(received, content.size()) << target << ": the reply was cut off";
    testing::CloseSocket(fd);
  }
  auto ended = streamEnded.get_future();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(ended.get()) << "the producer learnt that the reader was gone";
}

// A streamed body goes out in chunks, small writes gathered and large ones passed through, and
// the connection serves the next request; a HEAD request gets the header only. HTTP/1.0 has no
// chunks: its body ends with the connection.
TEST_F(ServerTest, streamedBodiesArriveWholeOnAKeptAliveConnection) {
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "piece " + std::to_string(i) + "\n";
  const std::string large(300000, 'L');
  expected += large;
  // Atomic because the producer runs on a server thread while the test reads the count.
  std::atomic<int> produced = 0;
  Serve([&](Response& w, const Request&) {
    w.status = 201;
    w.SetHeader("Content-Type", "application/zip");
    w.stream = [&](const BodyWriter& write) {
      ++produced;
      for (int i = 0; i < 20000; ++i) ASSERT_TRUE(write("piece " + std::to_string(i) + "\n"));
      // A chunk of length zero ends a chunked body, so an empty write must not become a chunk;
      // otherwise `large` would fall outside the body and spoil the next reply.
      ASSERT_TRUE(write(""));
      ASSERT_TRUE(write(large));
    };
  });
  int fd = testing::ConnectLoopback(Port());
  for (int round = 0; round < 2; ++round) {
    testing::SendAll(fd, FormatRequest("GET", "/", "", {}, false));
    auto reply = ReadReply(fd);
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.Header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(reply.Header("Content-Type"), "application/zip");
    EXPECT_TRUE(reply.complete);
    EXPECT_EQ(reply.body.size(), expected.size());
    EXPECT_TRUE(reply.body == expected);
  }
  testing::SendAll(fd, FormatRequest("HEAD", "/", "", {}, false));
  EXPECT_EQ(ReadReply(fd, true).status, 201);
  testing::SendAll(fd, FormatRequest("GET", "/", "", {}, true));
  EXPECT_TRUE(ReadReply(fd).body == expected) << "no stray bytes after the HEAD reply";
  testing::CloseSocket(fd);
  // Two rounds and the GET after the HEAD make three; a HEAD that ran the producer would make
  // four.
  EXPECT_EQ(produced, 3) << "the body of a HEAD reply is not made";

  fd = testing::ConnectLoopback(Port());
  testing::SendAll(fd, "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n");
  auto old = ReadReply(fd);
  EXPECT_FALSE(old.HasHeader("Transfer-Encoding"));
  EXPECT_TRUE(old.body == expected);
  testing::CloseSocket(fd);
}

// A producer that fails half-way leaves the reply without its last chunk and closes the
// connection, so the client knows the body is incomplete.
TEST_F(ServerTest, aStreamThatFailsIsCutShort) {
  Serve([](Response& w, const Request&) {
    w.status = 200;
    w.stream = [](const BodyWriter& write) {
      // These bytes reach the client under status 200, so the later failure can no longer be told
      // by the status; the missing last chunk is the sign that remains.
      write(std::string(100000, 'x'));
      throw RequestAbandoned("the export failed");
    };
  });
  int fd = testing::ConnectLoopback(Port());
  testing::SendAll(fd, FormatRequest("GET", "/", "", {}, false));
  auto reply = ReadReply(fd);
  EXPECT_EQ(reply.status, 200);
  EXPECT_FALSE(reply.complete);
  EXPECT_EQ(reply.body, std::string(100000, 'x'));
  testing::CloseSocket(fd);
}

// A route whose body is read as it arrives: the handler sums the bytes, so a body many times the
// server's normal limit passes through a buffer of 4 KiB and is never held.
class StreamedBodyTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerLimits limits;
    limits.maxBodyBytes = 1000;
    limits.streamedBody = [](const Request& r) -> std::optional<uint64_t> {
      if (r.path == "/upload") return 1 << 24;
      return std::nullopt;
    };
    Serve(
        [](Response& w, Request& r) {
          w.status = 200;
          if (!r.bodyReader) return void(w.body = "whole " + std::to_string(r.body.size()));
          if (r.method != "POST") return void(w.status = 405);
          std::array<char, 4096> buffer;
          uint64_t total = 0, sum = 0;
          while (true) {
            const auto got = r.bodyReader(buffer);
            if (!got) return void(w.status = 400);
            if (*got == 0) break;
            total += *got;
            for (size_t i = 0; i < *got; ++i) sum += static_cast<unsigned char>(buffer[i]);
          }
          w.body = "streamed " + std::to_string(total) + " " + std::to_string(sum);
        },
        limits);
  }
};

std::string patterned(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 7 % 251);
  return body;
}

std::string byteSum(const std::string& body) {
  uint64_t sum = 0;
  for (char c : body) sum += static_cast<unsigned char>(c);
  return std::to_string(sum);
}

TEST_F(StreamedBodyTest, aBodyFarOverTheNormalLimitArrivesWholeThenTheConnectionServesOn) {
  const std::string body = patterned(8 << 20);
  int fd = testing::ConnectLoopback(Port());
  for (const char* framing : {"length", "chunked"}) {
    SCOPED_TRACE(framing);
    std::string request = "POST /upload HTTP/1.1\r\nHost: localhost\r\n";
    if (framing == std::string("length")) {
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    } else {
      request += "Transfer-Encoding: chunked\r\n\r\n";
      for (size_t at = 0; at < body.size(); at += 300000) {
        const std::string piece = body.substr(at, 300000);
        request += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
      }
      request += "0\r\n\r\n";
    }
    auto sent = std::async(std::launch::async, [&] { return testing::SendAll(fd, request); });
    auto reply = ReadReply(fd);
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "streamed " + std::to_string(body.size()) + " " + byteSum(body));
  }
  // Every other route keeps the normal limit, on the same connection.
  testing::SendAll(fd, FormatRequest("POST", "/other", "small", {}, false));
  EXPECT_EQ(ReadReply(fd).body, "whole 5");
  testing::SendAll(fd, FormatRequest("POST", "/other", std::string(5000, 'x'), {}, false));
  EXPECT_EQ(ReadReply(fd).status, 413);
  testing::CloseSocket(fd);
}

TEST_F(StreamedBodyTest, theRoutesOwnLimitRefusesAndAnUnreadBodyClosesTheConnection) {
  // Declared over the route's limit: refused before any of it is read.
  int fd = testing::ConnectLoopback(Port());
  testing::SendAll(fd,
                   "POST /upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: 20000000\r\n\r\n");
  EXPECT_EQ(ReadReply(fd).status, 413);
  testing::CloseSocket(fd);

  // Chunked past the limit: cut off where it passes it.
  fd = testing::ConnectLoopback(Port());
  std::string request =
      "POST /upload HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string piece(1 << 20, 'z');
  for (int i = 0; i < 17; ++i) request += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
  auto sent = std::async(std::launch::async, [&] { return testing::SendAll(fd, request); });
  EXPECT_EQ(ReadReply(fd).status, 413);
  testing::CloseSocket(fd);
  sent.wait();

  // A handler that answers without reading the body (here the method check): the body that
  // follows must not be taken for the next request.
  fd = testing::ConnectLoopback(Port());
  testing::SendAll(fd, "PUT /upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: 40\r\n\r\n");
  EXPECT_EQ(ReadReply(fd).status, 405);
  char byte;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "closed after the reply";
  testing::CloseSocket(fd);

  // A client that expects "100 Continue" gets it when the handler starts to read.
  fd = testing::ConnectLoopback(Port());
  testing::SendAll(fd,
                   "POST /upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nExpect: "
                   "100-continue\r\n\r\n");
  constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_EQ(receiveWithin(fd, kContinue.size(), std::chrono::seconds(5)), kContinue);
  testing::SendAll(fd, "abc");
  EXPECT_EQ(ReadReply(fd).body, "streamed 3 294");
  testing::CloseSocket(fd);
}

}  // namespace
}  // namespace vistrelle::http
