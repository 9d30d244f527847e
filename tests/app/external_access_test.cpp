// A peer on another host: a network namespace joined to this one by a veth pair, so a request
// really arrives from a non-loopback address.

#ifdef _WIN32

#include <gtest/gtest.h>

// The test has the same name as on Linux, so here it is reported as skipped instead of being
// absent.
TEST(ExternalAccessTest, remotePeerIsRefusedUnlessAllowed) {
  GTEST_SKIP() << "a remote peer is made with a Linux network namespace and a veth pair; the "
                  "guard's decisions are covered by the http suite's guard tests";
}

#else

#include <fcntl.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace vistrelle::testing {
namespace {

constexpr const char* kHostAddress = "10.231.77.1";
constexpr const char* kPeerAddress = "10.231.77.2";

// The command goes through a shell with its output dropped; only exit status 0 counts as success.
bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class RemotePeer {
 public:
  RemotePeer() {
    // The process number keeps test runs going on at the same time apart. At most five digits are
    // used, which keeps the interface names within Linux's limit of 15 characters.
    const std::string id = std::to_string(getpid() % 100000);
    ns_ = "vistrelle-" + id;
    hostSide_ = "vsh" + id;
    const std::string peerSide = "vsp" + id;
    // The chain stops at the first failure and leaves ready_ false. The peer's end is moved into
    // the namespace before it gets its address, because an interface loses its addresses when it
    // is moved.
    ready_ = run("ip netns add " + ns_) &&
             run("ip link add " + hostSide_ + " type veth peer name " + peerSide) &&
             run("ip link set " + peerSide + " netns " + ns_) &&
             run("ip addr add " + std::string(kHostAddress) + "/30 dev " + hostSide_) &&
             run("ip link set " + hostSide_ + " up") &&
             run("ip netns exec " + ns_ + " ip addr add " + kPeerAddress + "/30 dev " + peerSide) &&
             run("ip netns exec " + ns_ + " ip link set " + peerSide + " up") &&
             run("ip netns exec " + ns_ + " ip link set lo up");
  }
  ~RemotePeer() {
    // Deleting one end of a veth pair removes the other too. After an incomplete setup these
    // commands may fail, and that is ignored.
    run("ip link del " + hostSide_);
    run("ip netns del " + ns_);
  }
  bool Ready() const { return ready_; }

  // Sends one request from inside the namespace, on a thread of its own: only that thread
  // changes its network namespace.
  HttpReply Fetch(const std::string& path) {
    HttpReply reply;
    std::thread([&] {
      int fd = open(("/var/run/netns/" + ns_).c_str(), O_RDONLY);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) return;
      close(fd);
      reply = testing::Fetch(9090, "GET", path, "", {{"Host", std::string(kHostAddress) + ":9090"}},
                             kHostAddress);
    }).join();
    return reply;
  }

 private:
  std::string ns_;
  std::string hostSide_;
  bool ready_ = false;
};

class ExternalAccessTest : public ::testing::TestWithParam<bool> {};

TEST_P(ExternalAccessTest, remotePeerIsRefusedUnlessAllowed) {
  // Declared before the server, so the host address exists when the server starts and is taken
  // away only after the server object is gone.
  RemotePeer peer;
  if (!peer.Ready()) {
    GTEST_SKIP() << "cannot create a network namespace with a veth pair here "
                    "(needs root and iproute2)";
  }
  const bool allowed = GetParam();
  Sandbox sandbox;
  std::vector<std::string> args = {"-debug"};
  if (allowed) args.push_back("-allow-external-access");
  Process server(VISTRELLE_BINARY, args, sandbox.path());
  // The line is awaited so that no request is sent before the server has announced its address.
  ASSERT_TRUE(server.WaitForOutput("にアクセスしてください。")) << server.Err();

  auto reply = peer.Fetch("/api/tags/all/");
  if (allowed) {
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "null");
  } else {
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, "");
  }
  // The machine itself is served either way.
  EXPECT_EQ(testing::Fetch(9090, "GET", "/api/tags/all/").status, 200);
  server.Signal(SIGINT);
  EXPECT_EQ(server.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutOption, ExternalAccessTest, ::testing::Bool());

}  // namespace
}  // namespace vistrelle::testing

#endif
