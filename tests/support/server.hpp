/*
 * Builds the program in the constructor and takes it down in the destructor, so a test talks to it
 * over HTTP and can check the same store directly through the client. Setup goes from folders to
 * store, schema, notice handler, similar pictures and routes, and only then starts the server; a
 * step that reports an error throws. The working directory and the notice handler belong to the
 * whole process, so only one instance should be alive at a time.
 */
#pragma once

// The whole program on a loopback port in a temporary working directory: a real store, the real
// route table and guard, and a notice that records instead of showing anything.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/routes.hpp"
#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "app/notice.hpp"
#include "http/embedded_files.hpp"
#include "http/file_server.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "store/client.hpp"
#include "support/http_client.hpp"
#include "support/sandbox.hpp"

namespace vistrelle::testing {

class TestServer {
 public:
  TestServer() : workingDirectory_(sandbox_.path()) {
    // These relative paths land in the sandbox because the initializer list has already changed
    // the working directory.
    std::filesystem::create_directories("data/illusts");
    std::filesystem::create_directories("data/thumbs");
    auto opened = store::Open("sqlite3", "file:data/database.sqlite?cache=shared&_fk=1");
    if (!opened) throw std::runtime_error(opened.error().Message());
    client_ = std::move(*opened);
    if (auto migrated = client_->Migrate(context_); !migrated) {
      throw std::runtime_error(migrated.error().Message());
    }
    // Drops the first argument and keeps the text; the mutex lets a test read the list while
    // requests are still adding to it.
    app::SetNotice([this](const std::string&, const std::string& text) {
      std::lock_guard lock(noticesMutex_);
      notices_.push_back(text);
    });
    if (auto loaded = similar_.Load(*client_, context_); !loaded) {
      throw std::runtime_error(loaded.error().Message());
    }
    api::RegisterRoutes(router_, *client_, context_, data_, similar_);
    router_.Handle("/", http::ServeEmbedded(http::EmbeddedFrontendFiles()));
    server_ = api::NewServer(router_, false);
    // Port 0 leaves the choice of a free port to the system; Port() then gives the one to connect
    // to. An empty string means success.
    if (auto error = server_->Listen(0); !error.empty()) throw std::runtime_error(error);
    server_->Start();
  }

  // The server goes first, then the notice handler, which captures this object, and the store
  // last.
  ~TestServer() {
    server_->Shutdown();
    server_.reset();
    app::SetNotice(nullptr);
    (void)client_->Close();
  }

  uint16_t Port() const { return server_->Port(); }
  store::Client& Client() { return *client_; }
  const app::Context& Context() const { return context_; }
  similar::SimilarPictures& Similar() { return similar_; }
  const std::filesystem::path& Dir() const { return sandbox_.path(); }

  HttpReply Get(const std::string& target) { return Fetch(Port(), "GET", target); }
  HttpReply Post(const std::string& target, const std::string& body) {
    return Fetch(Port(), "POST", target, body);
  }
  HttpReply Patch(const std::string& target, const std::string& body) {
    return Fetch(Port(), "PATCH", target, body);
  }
  HttpReply Delete(const std::string& target, const std::string& body) {
    return Fetch(Port(), "DELETE", target, body);
  }
  HttpReply Send(const std::string& method, const std::string& target,
                 const std::string& body = {}) {
    return Fetch(Port(), method, target, body);
  }

  // The texts of the notices shown so far (the error dialog's text, caller line included).
  std::vector<std::string> Notices() {
    std::lock_guard lock(noticesMutex_);
    return notices_;
  }

 private:
  // Declared before the working directory: members are destroyed in reverse, so the old directory
  // is restored before this folder is removed.
  Sandbox sandbox_;
  WorkingDirectory workingDirectory_;
  app::Context context_;
  const app::DataLayout data_ = app::DataLayout::At("data");
  std::unique_ptr<store::Client> client_;
  similar::SimilarPictures similar_;
  http::Router router_;
  std::unique_ptr<http::Server> server_;
  std::mutex noticesMutex_;
  std::vector<std::string> notices_;
};

}  // namespace vistrelle::testing
