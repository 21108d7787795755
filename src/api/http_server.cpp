/*
 * Serves HTTP/1.1 connections from the given listeners. Impl owns the listeners and, on its
 * strand, accepts while fewer than max_connections sessions exist, keeping each Session in a map
 * until the session reports its end. Each Session runs on a strand of its own: it reads a head,
 * asks the router for a plan, reads the body if the route wants one, then hands the handler to the
 * HandlerPool. The pool thread builds the answer, sends what the socket takes without blocking and
 * posts the rest back to the strand. Stopping closes the listeners, cancels retry waits and tells
 * every session to stop; once no accept, retry or session remains, the pool closes and ended_ is
 * set, which wakes wait_until_ended.
 */
#include "api/http_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "api/handler_pool.hpp"
#include "api/request_guard.hpp"

namespace orvik::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Large answers go out in pieces so that a client that stops reading is noticed.
constexpr std::size_t kWritePiece = 1 << 20;
// How long a connection closed with request bytes unread keeps draining them,
// so that the client reads the answer instead of a reset.
constexpr std::chrono::seconds kLingerTime(2);

// The interim reply, written raw before the body is read; it is sent only for HTTP/1.1 requests
// that still have a body unread and ask for it.
const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// The prefix of the plain-text 413 and 400 answers for a body that could not be read; the cause is
// appended to it.
const std::string kBufferFailure = "Failed to buffer the request body: ";

// All of Beast's http errors share one category, so comparing with the category of end_of_stream
// tells a parse failure apart from socket, timeout and cancel errors.
bool is_http_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::end_of_stream).category();
}

// Only a value equal to "100-continue", ignoring case, counts; a header with other text in it does
// not.
bool expects_continue(const http::request<http::empty_body>& req) {
  auto it = req.find(http::field::expect);
  return it != req.end() && beast::iequals(it->value(), "100-continue");
}

// The view points into the parsed head, so it stays valid only while head_parser_ still holds that
// request.
std::optional<std::string_view> header(const http::request<http::empty_body>& req, http::field name) {
  auto it = req.find(name);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

}  // namespace

class Session;

class HttpServer::Impl : public std::enable_shared_from_this<HttpServer::Impl> {
 public:
  // Each listener gets one endpoint and one ListenerState at the same index. If local_endpoint
  // fails, the error is ignored and a default endpoint is stored. The retry timer runs on strand_
  // so that its handler touches the accept state in order.
  Impl(asio::any_io_executor io, std::vector<tcp::acceptor> listeners, std::shared_ptr<const Router> router,
       ServerLimits limits)
      : io_(io),
        strand_(asio::make_strand(io)),
        listeners_(std::move(listeners)),
        router_(std::move(router)),
        limits_(limits),
        pool_(std::make_shared<HandlerPool>()) {
    for (auto& l : listeners_) {
      beast::error_code ec;
      endpoints_.push_back(l.local_endpoint(ec));
      listeners_state_.push_back(ListenerState{false, std::make_unique<asio::steady_timer>(strand_), false});
    }
  }

  // All accept state is touched only on strand_, so the first accepts are dispatched there.
  void begin() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->accept_everywhere(); });
  }

  // Can be called from any thread; stop_serving itself runs on the strand.
  void shutdown() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->stop_serving(); });
  }

  void session_ended(Session* session);

  bool ended() const { return ended_.load(); }

  // maybe_finish sets ended_ while holding ended_mutex_, so the flag cannot change between the
  // predicate check and the wait, and the notify is never missed.
  void wait_until_ended() {
    std::unique_lock<std::mutex> lock(ended_mutex_);
    ended_cv_.wait(lock, [this] { return ended_.load(); });
  }

  const std::vector<tcp::endpoint>& endpoints() const { return endpoints_; }

  const std::shared_ptr<const Router>& router() const { return router_; }
  const std::shared_ptr<HandlerPool>& pool() const { return pool_; }
  const ServerLimits& limits() const { return limits_; }

 private:
  // A listener with an accept outstanding or a retry wait running takes no second accept.
  struct ListenerState {
    bool accepting;
    std::unique_ptr<asio::steady_timer> retry;
    bool retrying;
  };

  void accept_everywhere() {
    for (std::size_t i = 0; i < listeners_.size(); ++i) accept(i);
  }

  void accept(std::size_t i);
  void on_accept(std::size_t i, const beast::error_code& ec, tcp::socket socket);
  void retry_later(std::size_t i, std::chrono::milliseconds delay);

  void stop_serving();
  void maybe_finish();

  asio::any_io_executor io_;
  asio::strand<asio::any_io_executor> strand_;
  std::vector<tcp::acceptor> listeners_;
  std::vector<ListenerState> listeners_state_;
  std::vector<tcp::endpoint> endpoints_;
  std::shared_ptr<const Router> router_;
  ServerLimits limits_;
  std::shared_ptr<HandlerPool> pool_;

  // On the strand.
  std::unordered_map<Session*, std::shared_ptr<Session>> sessions_;
  std::size_t pending_ = 0;  // accepts and retry waits in flight
  bool stopping_ = false;
  bool finished_ = false;

  std::atomic<bool> ended_{false};
  std::mutex ended_mutex_;
  std::condition_variable ended_cv_;
};

// One connection: requests are read, handled and answered one after the other.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // If remote_endpoint fails, the connection is not treated as loopback. A failure to set no_delay
  // is ignored.
  Session(tcp::socket socket, std::shared_ptr<HttpServer::Impl> server)
      : stream_(std::move(socket)), server_(std::move(server)), limits_(server_->limits()) {
    beast::error_code ec;
    auto peer = stream_.socket().remote_endpoint(ec);
    from_loopback_ = !ec && is_loopback_address(peer.address());
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_head(); });
  }

  // Posted rather than dispatched, so on_stop always runs later on the session's strand and never
  // inside the server's loop over its sessions.
  void stop() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->on_stop(); });
  }

 private:
  enum class Phase { Head, Body, Handling, Writing, Lingering, Closed };

  // Dropping body_parser_ releases the previous request. When stopping and no pipelined bytes are
  // buffered, the connection closes instead of waiting. Bytes already in buffer_ are still read as
  // the next request.
  void read_head() {
    phase_ = Phase::Head;
    body_parser_.reset();
    if (stopping_ && buffer_.size() == 0) return close();
    head_parser_.emplace();
    head_parser_->header_limit(limits_.header_limit);
    // The body's length is judged after routing, by the route that reads it.
    head_parser_->body_limit(boost::none);
    // The limit also covers the wait for the first byte of the next keep-alive request.
    stream_.expires_after(limits_.head_timeout);
    http::async_read_header(stream_, buffer_, *head_parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  // A head that is too large gets 431 and a malformed one gets 400. A timeout, a cancel, or
  // end_of_stream or partial_message (the peer closed) ends the connection without an answer.
  void on_head(const beast::error_code& ec) {
    if (ec) {
      if (ec == http::error::header_limit) return refuse_head(431);
      bool malformed = is_http_error(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message;
      if (malformed) return refuse_head(400);
      return close();  // the client left, went quiet too long, or the server stops
    }
    const auto& req = head_parser_->get();
    keep_alive_ = req.keep_alive();
    version_ = req.version();
    head_request_ = req.method() == http::verb::head;
    // The parser is not done after the head when a body follows, as with a nonzero Content-Length
    // or chunked encoding.
    body_unread_ = !head_parser_->is_done();

    RequestHead head;
    head.method = std::string_view(req.method_string().data(), req.method_string().size());
    head.target = std::string_view(req.target().data(), req.target().size());
    head.host = header(req, http::field::host);
    head.origin = header(req, http::field::origin);
    head.content_type = header(req, http::field::content_type);
    head.from_loopback = from_loopback_;
    // The plan either carries a ready answer, names a route that reads no body, or names one that
    // does.
    plan_ = server_->router()->plan(head);

    if (plan_.answer) return answer_without_body(std::move(*plan_.answer));
    if (!plan_.route->reads_body) return answer_without_body(std::nullopt);
    // A declared length above the limit is refused before any body byte is read: with the default
    // 2'097'152, a Content-Length of 3'000'000 gets 413 and the connection closes. A chunked body
    // has no content_length and is checked by body_limit while it is read.
    if (auto length = head_parser_->content_length(); length && *length > limits_.body_limit) {
      keep_alive_ = false;
      return write(text_rejection(413, kBufferFailure + "length limit exceeded"));
    }
    if (body_unread_ && version_ == 11 && expects_continue(req)) return send_continue();
    read_body();
  }

  // The route reads no body (or the request was answered already): a body
  // that was sent is left unread, and the connection closes after the answer.
  void answer_without_body(std::optional<Response> answer) {
    // Body bytes left in the buffer would otherwise be parsed as the next head.
    if (body_unread_) keep_alive_ = false;
    if (answer) return write(std::move(*answer));
    dispatch(std::string());
  }

  // The head could not be parsed, so its fields are not trusted. The answer is a full HTTP/1.1
  // reply with its body, and the connection closes. body_unread_ makes finish drain the bytes that
  // are left.
  void refuse_head(unsigned status) {
    keep_alive_ = false;
    body_unread_ = true;
    head_request_ = false;
    version_ = 11;
    write(empty_answer(status));
  }

  void send_continue() {
    stream_.expires_after(limits_.write_timeout);
    asio::async_write(stream_, asio::buffer(kContinue), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->read_body();
    });
  }

  // Moving the head parser keeps the parsed head and any body bytes already buffered. From here on
  // the body limit applies.
  void read_body() {
    phase_ = Phase::Body;
    body_parser_.emplace(std::move(*head_parser_));
    head_parser_.reset();
    body_parser_->body_limit(limits_.body_limit);
    stream_.expires_after(limits_.body_timeout);
    http::async_read(stream_, buffer_, *body_parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(const beast::error_code& ec) {
    if (ec == http::error::body_limit) {
      keep_alive_ = false;
      return write(text_rejection(413, kBufferFailure + "length limit exceeded"));
    }
    // A timeout, or a cancel from on_stop, ends the connection without an answer. Any other read
    // or parse error is answered with 400 and its message.
    if (ec == beast::error::timeout || ec == asio::error::operation_aborted) return close();
    if (ec) {
      keep_alive_ = false;
      return write(text_rejection(400, kBufferFailure + ec.message()));
    }
    body_unread_ = false;
    dispatch(std::move(body_parser_->get().body()));
  }

  // Handlers block: they run on the pool. The handler's thread holds the
  // connection until it hands it back, so it sends the answer at once, as
  // far as the socket takes it, and the strand carries on from there.
  void dispatch(std::string body) {
    phase_ = Phase::Handling;
    // The time a handler takes is not bounded by the socket timer; the write that follows sets its
    // own.
    stream_.expires_never();
    // The job holds self, so the session lives until the answer has been handed back to the
    // strand.
    server_->pool()->submit([self = shared_from_this(), body = std::move(body)]() mutable {
      // Lets a handler check whether the client has hung up while it works.
      auto gone = [self] { return self->peer_closed(); };
      self->prepare(self->server_->router()->run(self->plan_, std::move(body), gone));
      bool failed = false;
      // This runs on the pool thread. The strand has no read or write pending on the stream during
      // Handling, so the send does not race with it.
      std::size_t sent = self->send_now(failed);
      // write_rest continues on the strand from the first byte that was not sent.
      asio::post(self->stream_.get_executor(), [self, sent, failed] { self->write_rest(sent, failed); });
    });
  }

  // While a handler runs nothing reads the socket; a hang-up or an error on it
  // means that nobody waits for the answer any more.
  bool peer_closed() {
    // POLLRDHUP reports a peer that shut down its side; POLLHUP and POLLERR are reported even
    // without being asked for. A zero timeout makes this a check that does not wait.
    pollfd p{stream_.socket().native_handle(), POLLRDHUP, 0};
    // A poll error, or no event at all, counts as the peer still being there.
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  // An answer given on the strand (a refusal, or the framework's own).
  void write(Response answer) {
    prepare(std::move(answer));
    write_rest(0, false);
  }

  // Runs on both the pool thread and the strand, hence the atomic read of stopping_. The head is
  // built before the body is moved out, because head_text reads answer.body.size().
  void prepare(Response answer) {
    if (stopping_.load()) keep_alive_ = false;
    out_head_ = head_text(answer);
    out_body_ = head_request_ ? std::string() : std::move(answer.body);
  }

  // One non-blocking send of the head and the body; the bytes it took.
  std::size_t send_now(bool& failed) {
    // The head and the body go out in one system call. Only the head is passed when the body is
    // empty.
    iovec parts[2] = {{out_head_.data(), out_head_.size()}, {out_body_.data(), out_body_.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = out_body_.empty() ? 1 : 2;
    // MSG_DONTWAIT keeps the pool thread from blocking, and MSG_NOSIGNAL turns a closed peer into
    // an error instead of SIGPIPE.
    ssize_t n = ::sendmsg(stream_.socket().native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    // A full buffer or an interrupt means that nothing was sent yet, not that the send failed; the
    // strand writes everything.
    failed = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    return 0;
  }

  // The status line is always HTTP/1.1, and the reason phrase is Beast's table text for the
  // status.
  std::string head_text(const Response& answer) const {
    auto status = http::int_to_status(answer.status);
    auto reason = http::obsolete_reason(status);
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " ";
    out.append(reason.data(), reason.size()).append("\r\n");
    if (!answer.content_type.empty()) out += "content-type: " + answer.content_type + "\r\n";
    if (!answer.allow.empty()) out += "allow: " + answer.allow + "\r\n";
    // HEAD gets the length the GET answer has.
    out += "content-length: " + std::to_string(answer.body.size()) + "\r\n";
    // HTTP/1.0 closes by default, so keep-alive must be stated for it; HTTP/1.1 keeps the
    // connection open unless told to close.
    if (!keep_alive_) {
      out += "connection: close\r\n";
    } else if (version_ == 10) {
      out += "connection: keep-alive\r\n";
    }
    out += "\r\n";
    return out;
  }

  // sent comes from send_now, or is 0 for answers made on the strand. With a 100-byte head and a
  // 5000-byte body, sent 3000 makes write_piece resume at body offset 2900.
  void write_rest(std::size_t sent, bool failed) {
    phase_ = Phase::Writing;
    if (failed) return close();
    written_ = sent;
    if (written_ == out_head_.size() + out_body_.size()) return exchange_done();
    write_piece();
  }

  // The rest in pieces, each of which must make progress in time.
  void write_piece() {
    std::array<asio::const_buffer, 2> buffers;
    std::size_t piece;
    // While part of the head is unsent, the piece is that rest of the head plus up to one piece of
    // body.
    if (written_ < out_head_.size()) {
      std::size_t body_part = std::min(kWritePiece, out_body_.size());
      buffers = {asio::buffer(out_head_.data() + written_, out_head_.size() - written_),
                 asio::buffer(out_body_.data(), body_part)};
      // If 40 of a 100-byte head are written and the body is 3 MiB, piece is 60 + 1'048'576 bytes.
      piece = out_head_.size() - written_ + body_part;
    } else {
      std::size_t at = written_ - out_head_.size();
      piece = std::min(kWritePiece, out_body_.size() - at);
      buffers = {asio::buffer(out_body_.data() + at, piece), asio::const_buffer()};
    }
    stream_.expires_after(limits_.write_timeout);
    // async_write finishes only once all of buffers is written, so written_ grows by exactly
    // piece. Each piece gets a fresh write timeout.
    asio::async_write(stream_, buffers, [self = shared_from_this(), piece](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->written_ += piece;
      if (self->written_ < self->out_head_.size() + self->out_body_.size()) return self->write_piece();
      self->exchange_done();
    });
  }

  void exchange_done() {
    stream_.expires_never();
    // Swapping with an empty string frees the body's memory before a keep-alive connection waits.
    std::string().swap(out_body_);
    if (!keep_alive_ || stopping_) return finish();
    read_head();
  }

  // Closes after the last answer; request bytes left unread are drained for
  // a moment first, or the client might see a reset instead of the answer.
  void finish() {
    beast::error_code ec;
    // Sending FIN first lets the client read the whole answer. Closing with unread bytes could
    // make the kernel send a reset instead.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    // While the server stops, the connection closes without draining.
    if (!body_unread_ || stopping_) return close();
    phase_ = Phase::Lingering;
    stream_.expires_after(kLingerTime);
    drain();
  }

  // Reads and discards bytes until an error occurs: the client's end of stream, the kLingerTime
  // expiry set in finish, or a cancel from on_stop.
  void drain() {
    stream_.async_read_some(asio::buffer(drain_buffer_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->drain();
                            });
  }

  // Runs on the session's strand. In other phases the flag takes effect at the next step: prepare
  // drops keep-alive, exchange_done finishes, and read_head closes.
  void on_stop() {
    stopping_ = true;
    // An idle connection closes now; a request under way is answered first.
    bool idle = phase_ == Phase::Head && buffer_.size() == 0;
    // The cancelled read completes with operation_aborted, and its handler closes the connection.
    if (idle || phase_ == Phase::Lingering) stream_.cancel();
  }

  // The Closed phase makes close run only once. Removing the session from the server's map drops
  // that reference, while handlers still pending keep the session alive through self.
  void close() {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Closed;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
    server_->session_ended(this);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<HttpServer::Impl> server_;
  // Points into server_'s limits, which stay alive as long as server_ is held.
  const ServerLimits& limits_;
  bool from_loopback_ = false;

  Phase phase_ = Phase::Head;
  // Read by the handler's thread while the strand may set it.
  std::atomic<bool> stopping_{false};
  std::optional<http::request_parser<http::empty_body>> head_parser_;
  std::optional<http::request_parser<http::string_body>> body_parser_;
  // Set on the strand and read by the pool thread while the handler runs.
  RoutePlan plan_;
  bool keep_alive_ = true;
  bool head_request_ = false;
  bool body_unread_ = false;
  unsigned version_ = 11;

  std::string out_head_;
  std::string out_body_;
  std::size_t written_ = 0;
  std::array<char, 4096> drain_buffer_;
};

// Called from the session's strand and moved onto the server's. Outside of a stop, a freed slot
// re-arms the accepts that the cap held back.
void HttpServer::Impl::session_ended(Session* session) {
  asio::dispatch(strand_, [self = shared_from_this(), session] {
    self->sessions_.erase(session);
    if (self->stopping_) return self->maybe_finish();
    self->accept_everywhere();  // below the cap again
  });
}

// Each accepted socket gets a new strand for its session, while the completion runs on the
// server's strand.
void HttpServer::Impl::accept(std::size_t i) {
  ListenerState& state = listeners_state_[i];
  // With the default cap of 256 and 256 sessions open, no accept is pending and new clients wait
  // in the listen queue until a session ends.
  if (stopping_ || state.accepting || state.retrying || sessions_.size() >= limits_.max_connections) return;
  state.accepting = true;
  ++pending_;
  listeners_[i].async_accept(asio::any_io_executor(asio::make_strand(io_)),
                             asio::bind_executor(strand_, [self = shared_from_this(), i](beast::error_code ec,
                                                                                         tcp::socket socket) {
                               self->on_accept(i, ec, std::move(socket));
                             }));
}

// When the server stops, a socket accepted meanwhile is dropped and closed by its destructor. The
// operation_aborted from a closed listener also ends here.
void HttpServer::Impl::on_accept(std::size_t i, const beast::error_code& ec, tcp::socket socket) {
  listeners_state_[i].accepting = false;
  --pending_;
  if (stopping_) return maybe_finish();
  if (ec) {
    switch (ec.value()) {
      // Out of descriptors or memory for now: wait a moment.
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        return retry_later(i, std::chrono::seconds(1));
      // The client went away before it was accepted.
      case ECONNABORTED:
      case EPROTO:
      case EPERM:
        return accept(i);
      default:
        // Any other accept error stops the whole server.
        std::fprintf(stderr, "Orvik API server stopped unexpectedly: %s\n", ec.message().c_str());
        return stop_serving();
    }
  }
  // The session enters the map before it starts, so a stop that follows reaches it.
  auto session = std::make_shared<Session>(std::move(socket), shared_from_this());
  sessions_.emplace(session.get(), session);
  session->start();
  accept(i);
}

// The wait counts in pending_ so that a stop waits for its handler. stop_serving cancels the
// timer, which runs the handler early.
void HttpServer::Impl::retry_later(std::size_t i, std::chrono::milliseconds delay) {
  ListenerState& state = listeners_state_[i];
  state.retrying = true;
  ++pending_;
  state.retry->expires_after(delay);
  state.retry->async_wait(asio::bind_executor(strand_, [self = shared_from_this(), i](beast::error_code) {
    self->listeners_state_[i].retrying = false;
    --self->pending_;
    if (self->stopping_) return self->maybe_finish();
    self->accept(i);
  }));
}

void HttpServer::Impl::stop_serving() {
  // Later calls, such as a second shutdown or an accept error during a stop, do nothing.
  if (stopping_) return;
  stopping_ = true;
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    beast::error_code ec;
    listeners_[i].close(ec);
    listeners_state_[i].retry->cancel();
  }
  // Each session that closes calls session_ended, which erases it and tries maybe_finish again.
  for (auto& [raw, session] : sessions_) session->stop();
  maybe_finish();
}

void HttpServer::Impl::maybe_finish() {
  // The server ends only when stopping, with no accept or retry handler pending and no session
  // left. finished_ makes that happen once.
  if (finished_ || !stopping_ || pending_ != 0 || !sessions_.empty()) return;
  finished_ = true;
  // Idle pool threads end now; jobs already queued still run.
  pool_->close();
  {
    std::lock_guard<std::mutex> lock(ended_mutex_);
    ended_ = true;
  }
  ended_cv_.notify_all();
}

std::shared_ptr<HttpServer> serve_api_server(asio::any_io_executor io, std::vector<tcp::acceptor> listeners,
                                             std::shared_ptr<const Router> router, ServerLimits limits) {
  auto impl = std::make_shared<HttpServer::Impl>(io, std::move(listeners), std::move(router), limits);
  // Accepting starts on the strand before the handle is returned.
  impl->begin();
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

void HttpServer::shutdown() { impl_->shutdown(); }
bool HttpServer::ended() const { return impl_->ended(); }
void HttpServer::wait_until_ended() { impl_->wait_until_ended(); }
std::vector<tcp::endpoint> HttpServer::local_endpoints() const { return impl_->endpoints(); }

}  // namespace orvik::api
