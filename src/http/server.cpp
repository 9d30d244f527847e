#include "http/server.hpp"

#include <fmt/format.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <list>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "app/platform_files.hpp"
#include "app/platform_memory.hpp"
#include "app/platform_process.hpp"
#include "app/platform_time.hpp"
#include "app/standard_error.hpp"
#include "http/abandon.hpp"
#include "http/file_server.hpp"
#include "http/worker_pool.hpp"

namespace vistrelle::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The peer as "host:port", IPv6 in brackets, an IPv4 peer on a dual-stack socket dotted.
std::string peerText(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

// One write per line, so lines from several threads never interleave.
void logLine(const std::string& text) {
  app::WriteStandardError(fmt::format("{} {}\n", app::LogTimestamp(), text));
}

// Fills the handler's view of a request from the parsed header; nullopt when its target cannot
// be routed.
std::optional<Request> toRequest(const bhttp::request_header<>& header, const std::string& peer) {
  Request r;
  r.method = std::string(header.method_string());
  r.target = std::string(header.target());
  for (const auto& field : header) {
    r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (!ParseTarget(r)) return std::nullopt;
  r.peer = peer;
  return r;
}

constexpr size_t kStreamedReadBytes = 64 * 1024;

// The interim reply to "Expect: 100-continue".
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string messageBody(std::string_view text) {
  // A message reply is the text as a JSON string; the texts used here need no escaping.
  return fmt::format("\"{}\"", text);
}

}  // namespace

struct Server::Impl {
  class Session;

  Impl(Handler h, ServerLimits l)
      : handler(std::move(h)), limits(l), ios(makeContexts()), acceptor(*ios[0]) {
    // A context opens its reactor's descriptors (epoll, eventfd) for its first socket. Opened
    // here, so that accepting while out of descriptors cannot fail there, outside any handler.
    for (auto& io : ios) tcp::socket opensTheReactor(*io);
  }

  // One I/O context per I/O thread, so the threads never contend for one scheduler; each
  // connection lives on one of them, handed out in turn.
  static constexpr size_t kIOThreads = 2;
  static std::vector<std::unique_ptr<asio::io_context>> makeContexts() {
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (size_t i = 0; i < kIOThreads; ++i)
      contexts.push_back(std::make_unique<asio::io_context>(1));
    return contexts;
  }

  void accept();
  void acceptFailed(const beast::error_code& ec);
  void track(const std::shared_ptr<Session>& session);

  Handler handler;
  ServerLimits limits;
  std::vector<std::unique_ptr<asio::io_context>> ios;
  size_t nextContext = 0;
  tcp::acceptor acceptor;
  asio::steady_timer acceptRetry{acceptor.get_executor()};
  std::chrono::milliseconds acceptDelay{0};  // zero while accepting works
  FailureHandler failed;
  WorkerPool workers;
  WorkerPool cpuBoundWorkers{limits.cpuBoundWorkers, limits.cpuBoundWorkers};
  std::vector<std::thread> ioThreads;
  std::mutex sessionsMutex;
  std::list<std::weak_ptr<Session>> sessions;
  bool stopped = false;
  std::atomic<bool> ioStopped = false;  // the I/O threads have ended: nothing more gets sent
};

class Server::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl* server, tcp::socket socket)
      : server_(std::move(server)), stream_(std::move(socket)) {
    boost::system::error_code ec;
    auto endpoint = stream_.socket().remote_endpoint(ec);
    if (!ec) peer_ = peerText(endpoint);
  }

  void Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

  // Closes the connection if it is waiting for a request; a request in a handler is left alone.
  void CloseIfIdle() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->busy_) self->close();
    });
  }

 private:
  void awaitNextRequest() {
    if (buffer_.size() > 0) return readHeader();
    // Between requests a connection may stay silent for the idle time only.
    busy_ = false;
    stream_.expires_after(std::chrono::seconds(server_->limits.idleTimeoutSeconds));
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->readHeader();
                            });
  }

  void readHeader() {
    busy_ = true;
    parser_.emplace();
    parser_->header_limit(server_->limits.maxHeaderBytes);
    // The body's limit depends on the route, known once the header is in (onHeader).
    parser_->body_limit(boost::none);
    stream_.expires_after(std::chrono::seconds(server_->limits.headerTimeoutSeconds));
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) return tooLarge();  // a declared length over the limit
    if (ec == bhttp::error::header_limit) {
      return replyAndClose(431, "text/plain; charset=utf-8", "431 Request Header Fields Too Large");
    }
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
      return close();
    }
    if (ec) return replyAndClose(400, "text/plain; charset=utf-8", "400 Bad Request");
    const auto& header = parser_->get();
    if (server_->limits.streamedBody) {
      auto head = toRequest(header.base(), peer_);
      const auto limit = head ? server_->limits.streamedBody(*head) : std::nullopt;
      if (limit) return dispatchStreamed(std::move(*head), *limit);
    }
    if (header.has_content_length() && *parser_->content_length() > server_->limits.maxBodyBytes) {
      return tooLarge();
    }
    parser_->body_limit(server_->limits.maxBodyBytes);
    if (!parser_->is_done() && expectsContinue(header)) return sendContinue();
    readBody();
  }

  // The handler runs now and reads the body itself, piece by piece (readBodyPiece), so the body
  // never has to fit in memory.
  void dispatchStreamed(Request&& request, uint64_t limit) {
    const auto& header = parser_->get();
    if (header.has_content_length() && *parser_->content_length() > limit) return tooLarge();
    stream_.expires_never();
    keepAlive_ = header.keep_alive();
    head_ = header.method() == bhttp::verb::head;
    version_ = header.version();
    // The interim reply goes out once the handler asks for the body: a refusal never needs it.
    bool awaitsContinue = !parser_->is_done() && expectsContinue(header);
    bodyParser_.emplace(std::move(*parser_));
    bodyParser_->body_limit(limit);
    // Beast reads at most the buffer's free room at a time: room for its largest read (64 KiB)
    // keeps the hand-offs to the handler's thread few.
    buffer_.reserve(kStreamedReadBytes);
    bodyError_ = {};
    auto shared = std::make_shared<Request>(std::move(request));
    shared->bodyReader = [self = shared_from_this(), awaitsContinue](std::span<char> into) mutable {
      return self->readBodyPiece(into, awaitsContinue);
    };
    server_->workers.Run([self = shared_from_this(), shared] { self->handle(*shared); });
  }

  // Runs on the handler's thread: fills `into` from the connection, or up to the body's end.
  std::optional<size_t> readBodyPiece(std::span<char> into, bool& awaitsContinue) {
    if (bodyError_) return std::nullopt;
    if (bodyParser_->is_done()) return 0;
    if (awaitsContinue) {
      awaitsContinue = false;
      const bool sent = awaitIO([&](const IODone& done) {
        expireAfterIdleTime();
        asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                          [done](beast::error_code ec, size_t) { done(ec); });
      });
      if (!sent) return std::nullopt;
    }
    // Whatever has arrived is handed over, as a read of a socket does; a read may bring only
    // framing (a chunk's size line), and then the next one is awaited.
    while (true) {
      const bool read = awaitIO([&](const IODone& done) {
        auto& body = bodyParser_->get().body();
        body.data = into.data();
        body.size = into.size();
        // The deadline covers one piece of the body, as for a body read whole.
        stream_.expires_after(std::chrono::seconds(server_->limits.bodyTimeoutSeconds));
        bhttp::async_read_some(stream_, buffer_, *bodyParser_,
                               [this, done](beast::error_code ec, size_t) {
                                 if (ec == bhttp::error::need_buffer) ec = {};  // `into` is full
                                 bodyError_ = ec;
                                 done(ec);
                               });
      });
      if (!read) return std::nullopt;
      const size_t got = into.size() - bodyParser_->get().body().size;
      if (got > 0 || bodyParser_->is_done()) return got;
    }
  }

  // After the handler of a streamed body: a body over its limit is answered 413 whatever the
  // handler wrote, and a body left unread would be taken for the next request, so the connection
  // closes after the reply. False when the reply must be 413.
  bool endStreamedBody() {
    if (!bodyParser_) return true;
    const bool over = bodyError_ == bhttp::error::body_limit;
    if (!bodyParser_->is_done()) keepAlive_ = false;
    bodyParser_.reset();
    bodyError_ = {};
    return !over;
  }

  // A client that asks "Expect: 100-continue" holds its body back until told to send it (RFC 9110
  // section 10.1.1); HTTP/1.0 clients know no interim replies.
  static bool expectsContinue(const bhttp::request<bhttp::string_body>& header) {
    return header.version() >= 11 && beast::iequals(header[bhttp::field::expect], "100-continue");
  }

  void sendContinue() {
    expireAfterIdleTime();
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->close();
                        self->readBody();
                      });
  }

  // The body may take long to arrive; the deadline covers each piece, not the whole.
  void readBody() {
    if (parser_->is_done()) return dispatchRequest();
    stream_.expires_after(std::chrono::seconds(server_->limits.bodyTimeoutSeconds));
    bhttp::async_read_some(stream_, buffer_, *parser_,
                           [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec == bhttp::error::body_limit) return self->tooLarge();
                             if (ec) return self->close();
                             self->readBody();
                           });
  }

  void tooLarge() {
    replyAndClose(413, "application/json",
                  messageBody("PayloadTooLarge: Request body is too large."));
  }

  void dispatchRequest() {
    stream_.expires_never();
    keepAlive_ = parser_->get().keep_alive();
    head_ = parser_->get().method() == bhttp::verb::head;
    version_ = parser_->get().version();
    auto message = parser_->release();
    auto parsed = toRequest(message.base(), peer_);
    if (!parsed) return replyAndClose(400, "text/plain; charset=utf-8", "400 Bad Request");
    parsed->body = std::move(message.body());
    auto request = std::make_shared<Request>(std::move(*parsed));
    if (server_->limits.runInline && server_->limits.runInline(*request)) {
      // Handlers that never block (file serving) run right here, saving two thread hand-offs.
      return handle(*request);
    }
    auto& pool = server_->limits.cpuBound && server_->limits.cpuBound(*request)
                     ? server_->cpuBoundWorkers
                     : server_->workers;
    pool.Run([self = shared_from_this(), request] { self->handle(*request); });
  }

  // Runs on a worker thread.
  void handle(Request& request) {
    auto response = std::make_shared<Response>();
    bool abandon = false;
    try {
      server_->handler(*response, request);
    } catch (const RequestAbandoned& e) {
      abandon = true;
      logLine(fmt::format("http: abandoned request from {}: {}", peer_, e.what()));
    } catch (const std::exception& e) {
      abandon = true;
      logLine(fmt::format("http: failure serving {}: {}", peer_, e.what()));
    }
    // The producer may hold what must be let go on the thread that took it (a lock): it runs and
    // ends here.
    const BodyProducer producer = std::exchange(response->stream, nullptr);
    if (producer && !abandon) return streamReply(std::move(*response), producer);
    asio::post(stream_.get_executor(), [self = shared_from_this(), response, abandon] {
      self->write(std::move(*response), abandon);
    });
  }

  static bhttp::fields replyFields(Response& response) {
    bhttp::fields fields;
    for (auto& [name, value] : response.headers) fields.insert(name, value);
    if (!response.body.empty() && fields.find(bhttp::field::content_type) == fields.end()) {
      fields.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    }
    fields.set(
        bhttp::field::date,
        FormatHTTPDate(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())));
    return fields;
  }

  void write(Response&& response, bool abandon) {
    if (!endStreamedBody()) return tooLarge();
    if (abandon && !response.Written()) return close();
    if (abandon) keepAlive_ = false;
    if (!response.Written()) response.status = 200;
    if (response.file) return sendFile(*response.file, response.status, replyFields(response));
    bhttp::response<bhttp::string_body> message;
    setHeader(message, response.status, replyFields(response));
    message.body() = std::move(response.body);
    finish(std::move(message));
  }

  // Runs on the worker thread: the header, then the producer's pieces, each sent before the next
  // is made, so memory holds about one piece whatever the size of the body. HTTP/1.0 knows no
  // chunks: there the body ends with the connection.
  void streamReply(Response&& response, const BodyProducer& producer) {
    static constexpr size_t kChunkBytes = 64 * 1024;  // small writes are gathered up to this
    static constexpr std::string_view kCrLf = "\r\n";
    const bool chunked = version_ >= 11;
    if (!response.Written()) response.status = 200;
    auto header = std::make_shared<bhttp::response<bhttp::empty_body>>();
    setHeader(*header, response.status, replyFields(response));
    bool gone = !awaitIO([&](const IODone& done) {
      if (chunked)
        header->chunked(true);
      else
        keepAlive_ = false;
      header->keep_alive(keepAlive_);
      auto serializer = std::make_shared<bhttp::serializer<false, bhttp::empty_body>>(*header);
      expireAfterIdleTime();
      bhttp::async_write_header(
          stream_, *serializer,
          [header, serializer, done](beast::error_code ec, size_t) { done(ec); });
    });
    auto send = [&](std::string_view bytes) {
      if (gone) return false;
      const std::string size = chunked ? fmt::format("{:x}\r\n", bytes.size()) : "";
      const std::string_view end = chunked ? kCrLf : "";
      gone = !awaitIO([&](const IODone& done) {
        expireAfterIdleTime();
        const std::array pieces{asio::buffer(size), asio::buffer(bytes), asio::buffer(end)};
        asio::async_write(stream_, pieces, [done](beast::error_code ec, size_t) { done(ec); });
      });
      return !gone;
    };
    std::string pending;
    const BodyWriter write = [&](std::string_view piece) {
      if (piece.empty()) return !gone;  // an empty chunk would end the body
      if (pending.empty() && piece.size() >= kChunkBytes) return send(piece);
      pending += piece;
      if (pending.size() < kChunkBytes) return !gone;
      const bool sent = send(pending);
      pending.clear();
      return sent;
    };
    bool complete = false;
    try {
      if (!gone && !head_) {
        producer(write);
        if (!pending.empty()) send(pending);
        if (chunked) send({});  // the last chunk, of size 0
      }
      complete = !gone;
    } catch (const RequestAbandoned& e) {
      if (!gone) logLine(fmt::format("http: abandoned request from {}: {}", peer_, e.what()));
    } catch (const std::exception& e) {
      if (!gone) logLine(fmt::format("http: failure serving {}: {}", peer_, e.what()));
    }
    asio::post(stream_.get_executor(), [self = shared_from_this(), complete] {
      self->endStreamedBody();
      if (!complete || !self->keepAlive_) return self->close();
      self->awaitNextRequest();
    });
  }

  // Starts an operation on the connection's I/O thread and waits for it to call `done`; false
  // when it failed, or when serving stopped before it could end.
  using IODone = std::function<void(beast::error_code)>;
  bool awaitIO(const std::function<void(const IODone& done)>& start) {
    auto result = std::make_shared<std::promise<beast::error_code>>();
    auto ended = result->get_future();
    asio::post(stream_.get_executor(), [self = shared_from_this(), &start, result] {
      start([result](beast::error_code ec) { result->set_value(ec); });
    });
    while (ended.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (server_->ioStopped) return false;
    }
    try {
      return !ended.get();
    } catch (const std::future_error&) {
      return false;  // the operation was dropped with the I/O context
    }
  }

  // A file (or one range of it) goes out without passing through this process where the system
  // can do that (sendfile(2)), and otherwise in pieces read into a buffer.
  void sendFile(const FileBody& body, unsigned status, bhttp::fields&& fields) {
    auto file = std::make_shared<OpenFile>(body.file, body.offset, body.length);
    auto header = std::make_shared<bhttp::response<bhttp::empty_body>>();
    setHeader(*header, status, std::move(fields));
    header->content_length(body.length);
    header->keep_alive(keepAlive_);
    if (head_) return send(bhttp::message_generator(std::move(*header)));
    auto serializer = std::make_shared<bhttp::serializer<false, bhttp::empty_body>>(*header);
    expireAfterIdleTime();
    bhttp::async_write_header(
        stream_, *serializer,
        [self = shared_from_this(), header, serializer, file](beast::error_code ec, size_t) {
          if (ec) return self->close();
          if (app::InputFile::kZeroCopySend) return self->pumpFile(file);
          self->copyFile(file);
        });
  }

  struct OpenFile {
    OpenFile(std::shared_ptr<const app::InputFile> f, uint64_t o, uint64_t r)
        : file(std::move(f)), offset(o), remaining(r) {}
    std::shared_ptr<const app::InputFile> file;
    uint64_t offset;
    uint64_t remaining;
    std::string buffer;  // the piece in flight, when the file is copied
  };

  void pumpFile(const std::shared_ptr<OpenFile>& file) {
    auto& socket = stream_.socket();
    beast::error_code ec;
    socket.native_non_blocking(true, ec);
    while (file->remaining > 0) {
      const size_t piece = std::min<uint64_t>(file->remaining, 1u << 20);
      const int64_t n = file->file->SendTo(static_cast<std::intptr_t>(socket.native_handle()),
                                           file->offset, piece);
      if (n > 0) {
        file->offset += static_cast<uint64_t>(n);
        file->remaining -= static_cast<uint64_t>(n);
      } else if (n == 0) {
        // The reader has stopped taking bytes: it gets the idle time to make room again, the same
        // as a silent connection, and is dropped after that.
        writableDeadline_.expires_after(std::chrono::seconds(server_->limits.idleTimeoutSeconds));
        writableDeadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
          if (!ec) self->close();
        });
        socket.async_wait(tcp::socket::wait_write,
                          [self = shared_from_this(), file](beast::error_code waitError) {
                            self->writableDeadline_.cancel();
                            if (waitError) return self->close();
                            self->pumpFile(file);
                          });
        return;
      } else {
        return close();  // the file shrank or the peer left: the reply cannot be completed
      }
    }
    if (!keepAlive_) return close();
    awaitNextRequest();
  }

  void copyFile(const std::shared_ptr<OpenFile>& file) {
    if (file->remaining == 0) {
      if (!keepAlive_) return close();
      return awaitNextRequest();
    }
    file->buffer.resize(std::min<uint64_t>(file->remaining, 256u << 10));
    const int64_t n = file->file->ReadAt(file->buffer.data(), file->buffer.size(), file->offset);
    if (n <= 0) return close();  // the file shrank: the reply cannot be completed
    file->offset += static_cast<uint64_t>(n);
    file->remaining -= static_cast<uint64_t>(n);
    expireAfterIdleTime();  // each piece, so a reader that stops reading is dropped
    asio::async_write(stream_, asio::buffer(file->buffer.data(), static_cast<size_t>(n)),
                      [self = shared_from_this(), file](beast::error_code ec, size_t) {
                        if (ec) return self->close();
                        self->copyFile(file);
                      });
  }

  template <class Body>
  void setHeader(bhttp::response<Body>& message, unsigned status, bhttp::fields&& fields) {
    message.base() = bhttp::response_header<>(std::move(fields));
    message.result(status);
    message.version(version_);
  }

  template <class Body>
  void finish(bhttp::response<Body>&& message) {
    const auto length = message.payload_size();
    message.keep_alive(keepAlive_);
    if (length) message.content_length(*length);
    if (head_) {
      // A HEAD reply carries the headers of the GET reply and no body.
      bhttp::response<bhttp::empty_body> head(message.base());
      head.keep_alive(keepAlive_);
      return send(bhttp::message_generator(std::move(head)));
    }
    send(bhttp::message_generator(std::move(message)));
  }

  void send(bhttp::message_generator&& generator) {
    expireAfterIdleTime();
    beast::async_write(stream_, std::move(generator),
                       [self = shared_from_this()](beast::error_code ec, size_t) {
                         if (ec || !self->keepAlive_) return self->close();
                         self->awaitNextRequest();
                       });
  }

  void replyAndClose(unsigned status, std::string_view contentType, std::string body) {
    keepAlive_ = false;
    head_ = false;
    bhttp::response<bhttp::string_body> message(static_cast<bhttp::status>(status), 11,
                                                std::move(body));
    message.set(bhttp::field::content_type, contentType);
    message.set(
        bhttp::field::date,
        FormatHTTPDate(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())));
    message.set("X-Content-Type-Options", "nosniff");
    finish(std::move(message));
  }

  // A reply must be taken within the idle time, or a reader that stops reading would hold the
  // connection for ever.
  void expireAfterIdleTime() {
    stream_.expires_after(std::chrono::seconds(server_->limits.idleTimeoutSeconds));
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  Impl* server_;  // outlives every session: it owns the I/O context that runs them
  beast::tcp_stream stream_;
  asio::steady_timer writableDeadline_{stream_.get_executor()};
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> bodyParser_;  // a streamed body
  beast::error_code bodyError_;  // how reading the streamed body failed
  std::string peer_;
  unsigned version_ = 11;
  bool keepAlive_ = true;
  bool head_ = false;
  bool busy_ = true;
};

void Server::Impl::accept() {
  auto& context = *ios[nextContext++ % ios.size()];
  acceptor.async_accept(context.get_executor(),
                        [self = this](beast::error_code ec, tcp::socket socket) {
                          if (ec == asio::error::operation_aborted || !self->acceptor.is_open())
                            return;
                          if (ec) return self->acceptFailed(ec);
                          self->acceptDelay = {};
                          // Replies go out in several writes (header, then body pieces); without
                          // this, Nagle's algorithm and the peer's delayed acknowledgement hold
                          // each reply back for tens of ms.
                          boost::system::error_code ignored;
                          socket.set_option(tcp::no_delay(true), ignored);
                          auto session = std::make_shared<Session>(self, std::move(socket));
                          self->track(session);
                          session->Start();
                          self->accept();
                        });
}

namespace {

// Errors that say the listening socket itself is unusable; every other one concerns a single
// connection or a shortage that passes.
bool listenerBroken(const beast::error_code& ec) {
  return ec == asio::error::bad_descriptor || ec == asio::error::not_socket ||
         ec == asio::error::invalid_argument || ec == asio::error::fault;
}

}  // namespace

// Out of descriptors (EMFILE, ENFILE) or memory, accept fails again at once for as long as the
// shortage lasts, so a plain retry would spin: wait a little longer each time, up to a second,
// and say so once per episode.
void Server::Impl::acceptFailed(const beast::error_code& ec) {
  if (listenerBroken(ec)) {
    boost::system::error_code ignored;
    const uint16_t port = acceptor.local_endpoint(ignored).port();
    acceptor.close(ignored);
    return failed(fmt::format("accept tcp :{}: {}", port, ec.message()));
  }
  if (acceptDelay.count() == 0) logLine(fmt::format("http: accept: {}; retrying", ec.message()));
  acceptDelay =
      std::clamp(acceptDelay * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
  acceptRetry.expires_after(acceptDelay);
  acceptRetry.async_wait([this](beast::error_code waitError) {
    if (!waitError && acceptor.is_open()) accept();
  });
}

void Server::Impl::track(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(sessionsMutex);
  sessions.remove_if([](const auto& weak) { return weak.expired(); });
  sessions.push_back(session);
}

Server::Server(Handler handler, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), limits)) {}

Server::~Server() {
  Shutdown();
}

std::string Server::Listen(uint16_t port) {
  boost::system::error_code ec;
  auto open = [&](const tcp::endpoint& endpoint, bool dualStack) {
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (ec) return;
    if (dualStack) impl_->acceptor.set_option(asio::ip::v6_only(false), ec);
    if (app::kReuseListenAddress)
      impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  };
  open(tcp::endpoint(tcp::v6(), port), true);
  if (ec == asio::error::address_family_not_supported) {
    impl_->acceptor = tcp::acceptor(*impl_->ios[0]);
    ec.clear();
    open(tcp::endpoint(tcp::v4(), port), false);
  }
  if (ec) {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    return fmt::format("listen tcp :{}: bind: {}", port, ec.message());
  }
  return {};
}

uint16_t Server::Port() const {
  boost::system::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void Server::Start(FailureHandler failed) {
  app::IgnoreBrokenPipe();
  app::KeepReplyMemory();
  impl_->failed = failed ? std::move(failed) : [](const std::string& error) { logLine(error); };
  impl_->accept();
  // API handlers run on the worker pool, so the I/O threads mostly move bytes.
  for (auto& context : impl_->ios) {
    impl_->ioThreads.emplace_back([io = context.get()] {
      auto work = asio::make_work_guard(*io);  // a context may have no connection for a while
      io->run();
    });
  }
}

void Server::Shutdown() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  // Close the listener and the idle connections on the I/O threads, wait for that, then stop
  // them; connections still in a handler are cut off.
  std::promise<void> closed;
  auto done = closed.get_future();
  asio::post(impl_->acceptor.get_executor(), [impl = impl_.get(), &closed] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    impl->acceptRetry.cancel();
    std::lock_guard lock(impl->sessionsMutex);
    for (auto& weak : impl->sessions) {
      if (auto session = weak.lock()) session->CloseIfIdle();
    }
    closed.set_value();
  });
  if (!impl_->ioThreads.empty()) done.wait_for(std::chrono::seconds(2));
  for (auto& context : impl_->ios) context->stop();
  for (auto& t : impl_->ioThreads) {
    if (t.joinable()) t.join();
  }
  impl_->ioStopped = true;
}

}  // namespace vistrelle::http
