// The real executable with its standard error on a pipe. Each refused registration writes its
// notice and a log line there; far more of them than the pipe holds must never hold a request or
// the end of the process, whether the pipe is read all the time or not at all.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace vistrelle::testing {
namespace {

constexpr const char* kReadyPrefix = "システムの初期化が完了しました。";
constexpr const char* kRefusedReply =
    "\"ImageConvertFailed: Maybe the file is corrupted or it is not an image.\"";
constexpr const char* kNotice = "Error: イラストの保存に失敗しました。";
constexpr const char* kNoticeDetail = "(詳細ログ: Error occurred at function ";
constexpr const char* kAbandoned = "http: abandoned request from 127.0.0.1:";
constexpr const char* kDropped = "件のログを書けませんでした。";
#ifdef _WIN32
// The notice is a message box there (under Wine without a display it returns at once), so a
// refusal writes only its log line to standard error.
constexpr bool kNoticeOnStandardError = false;
#else
constexpr bool kNoticeOnStandardError = true;
#endif
constexpr int kTextsPerRefusal = kNoticeOnStandardError ? 2 : 1;
// About 370 bytes of standard error each (100 for the log line alone): some 180 KiB, past the
// pipe's 64 KiB and the 64 KiB the program queues.
constexpr int kRefusals = kNoticeOnStandardError ? 500 : 2000;

// "not an image" as a PNG data URL: decoded, then refused.
HttpReply SendRefusal() {
  return Fetch(9090, "POST", "/api/illusts/register",
               R"({"base64":"data:image/png;base64,bm90IGFuIGltYWdl","originalURL":""})");
}

// Sends `count` refusals and expects each to be answered as specified; stops at the first that is
// not, so a server that hangs costs one receive timeout.
void SendRefusals(int count) {
  for (int i = 0; i < count; ++i) {
    const HttpReply reply = SendRefusal();
    ASSERT_EQ(reply.status, 500) << "refusal " << i << " got no reply";
    ASSERT_EQ(reply.body, kRefusedReply) << i;
  }
}

// What standard error holds, sorted: every line must be one a refusal or the program's count of
// dropped texts writes, whole.
struct ErrorLines {
  int notices = 0;
  int abandoned = 0;
  int dropped = 0;  // the sum of the counts the program reported
  std::vector<std::string> other;
};

ErrorLines Classify(const std::string& err) {
  ErrorLines lines;
  std::istringstream in(err);
  bool detailExpected = false;
  for (std::string line; std::getline(in, line);) {
    if (detailExpected) {
      if (!line.starts_with(kNoticeDetail) || !line.ends_with(")")) lines.other.push_back(line);
      detailExpected = false;
    } else if (line == kNotice) {
      ++lines.notices;
      detailExpected = true;
    } else if (line.size() > 20 && line.substr(20).starts_with(kAbandoned) &&
               line.ends_with(": イラストの保存に失敗しました。")) {
      ++lines.abandoned;
    } else if (const size_t at = line.find(kDropped); line.size() > 20 && at != std::string::npos) {
      // "YYYY/MM/DD HH:MM:SS 標準エラー出力が読まれていなかったため、N
      // 件のログを書けませんでした。"
      const size_t figure = line.rfind("、", at) + std::string_view("、").size();
      lines.dropped += std::stoi(line.substr(figure, at - 1 - figure));
    } else {
      lines.other.push_back(line);
    }
  }
  if (!err.empty() && !err.ends_with("\n")) lines.other.push_back("(no line end)");
  return lines;
}

class StandardErrorTest : public ::testing::Test {
 protected:
  std::unique_ptr<Process> Start(ErrorPipe errorPipe) {
    auto process = std::make_unique<Process>(VISTRELLE_BINARY, std::vector<std::string>{"-debug"},
                                             sandbox_.path(), errorPipe);
    EXPECT_TRUE(process->WaitForOutput(kReadyPrefix, std::chrono::seconds(60))) << process->Out();
    return process;
  }
  Sandbox sandbox_;
};

TEST_F(StandardErrorTest, aReaderThatKeepsReadingGetsEveryLine) {
  auto p = Start(ErrorPipe::kRead);
  SendRefusals(kRefusals);
  // The lines follow the replies; the queue empties within moments while the pipe is read.
  ErrorLines lines;
  for (int i = 0; i < 100 && lines.abandoned < kRefusals; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines = Classify(p->Err());
  }
  EXPECT_EQ(lines.notices, kNoticeOnStandardError ? kRefusals : 0);
  EXPECT_EQ(lines.abandoned, kRefusals);
  EXPECT_EQ(lines.dropped, 0);
  EXPECT_TRUE(lines.other.empty()) << lines.other.front();
  p->Signal(SIGINT);
  EXPECT_EQ(p->Wait(), 0);
}

TEST_F(StandardErrorTest, anUnreadPipeHoldsNoRequestAndDroppedTextsAreCountedOnceItIsRead) {
  auto p = Start(ErrorPipe::kUnread);
  SendRefusals(kRefusals);
  p->ReadError();
  ASSERT_TRUE(p->WaitForError(kDropped)) << "no count of what could not be written";
  // Writing goes on once the pipe is read: the next refusal's lines come after the count.
  ASSERT_NO_FATAL_FAILURE(SendRefusals(1));
  for (int i = 0; i < 100; ++i) {
    const std::string err = p->Err();
    const size_t count = err.find(kDropped);
    if (err.find(kAbandoned, count) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const ErrorLines lines = Classify(p->Err());
  EXPECT_TRUE(lines.other.empty()) << "a line torn or unknown: " << lines.other.front();
  // The texts of each refusal (the notice and the log line): each written whole or counted as
  // dropped.
  EXPECT_GT(lines.dropped, 0);
  EXPECT_EQ(lines.notices + lines.abandoned + lines.dropped, kTextsPerRefusal * (kRefusals + 1));
  p->Signal(SIGINT);
  EXPECT_EQ(p->Wait(), 0);
}

TEST_F(StandardErrorTest, anUnreadPipeDoesNotHoldTheEndOfTheProcess) {
  auto p = Start(ErrorPipe::kUnread);
  SendRefusals(kRefusals);
  const auto start = std::chrono::steady_clock::now();
  p->Signal(SIGINT);
  EXPECT_EQ(p->Wait(std::chrono::seconds(15)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vistrelle::testing
