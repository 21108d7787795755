// The GTK 3 and WebKitGTK side of the shell: the window "main", the embedded
// front end under the orvik scheme, page calls with promise answers, events to
// the page, and the window, dialog and opener operations the page may use.
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "json/writer.hpp"
#include "shell/window_frame.hpp"

namespace orvik::shell {

namespace {

// The custom URI scheme registered in create_web_context; its requests go to serve. The start page
// is kIpcOrigin followed by config_.start_path, so it lies under this scheme.
constexpr const char* kScheme = "orvik";
// Name of the script message handler. It is the handler the page posts to, the detail of the
// "script-message-with-reply-received" signal, and the first value put into kFrameKeyScript, so
// all three must agree.
constexpr const char* kMessageHandler = "orvik";
// DOM event that dispatch_event fires on the page's window; the shell event's name and payload
// travel in its detail as {event, payload}.
constexpr const char* kShellDomEvent = "orvik:shell-event";
// Sent with a null payload when the window's size changes, or when it is maximized, unmaximized,
// or enters or leaves fullscreen.
constexpr const char* kResizedEvent = "shell://resized";
// Sent instead of closing once the page has listened for it; the page then decides, for example by
// calling window.destroy.
constexpr const char* kCloseRequestedEvent = "shell://close-requested";
constexpr const char* kNoWindow = "The window no longer exists";
constexpr const char* kPageFailureTitle = "Orvik — the window stopped";
constexpr const char* kSetupFailureTitle = "Orvik — could not start";

// The C-string forms used with WebKit and GTK. A null URI, as webkit_web_view_get_uri gives before
// anything has loaded, counts as neither own nor allowed.
bool is_own_page(const char* uri) { return uri && shell::is_own_page(uri); }

bool navigation_allowed(const char* uri) { return uri && shell::navigation_allowed(uri); }

// Runs the function on the main thread: at once when called there, else from
// the main loop.
void on_main_thread(std::function<void()> fn) {
  // The function is moved to the heap because, when called off the main thread, it runs after this
  // call returns. The destroy notify deletes it once GLib has run the source or dropped it.
  auto* task = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

template <class Fn>
GCallback to_callback(Fn* fn) {
  return reinterpret_cast<GCallback>(fn);
}

// Every frame of the page has its own copy of the message handler, and a
// message does not say which frame sent it. A script run in the main frame
// alone, before the page's own scripts, makes that frame's handler send a key
// with each message; the key never reaches another frame.
constexpr const char* kFrameKeyScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.%s;
  if (!handler) return;
  const post = Object.getPrototypeOf(handler).postMessage;
  const key = "%s";
  Object.getPrototypeOf(handler).postMessage = function (message) {
    return post.call(handler, { key, message });
  };
})();)JS";

// Draws 16 bytes from getrandom, retrying when a signal interrupts and continuing after a short
// read. Each byte becomes two lowercase hex digits (0xA7 gives "a7"), so the key is 32 characters
// that can sit between the script's quotes unchanged. Any other getrandom error gives nullopt,
// which run turns into a start-up error.
std::optional<std::string> random_key() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : bytes) {
    key += kHex[byte >> 4];
    key += kHex[byte & 15];
  }
  return key;
}

// Compares without stopping at the first difference.
bool same_key(std::string_view a, std::string_view b) {
  // Only a length difference ends the comparison early. After that, every byte pair is XORed into
  // diff, so the time taken depends on the length alone.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Used both as a JSON answer and inside generated scripts, where the result stands as a whole
// quoted string value.
std::string json_string(std::string_view text) {
  std::string out;
  json::Writer::append_escaped(out, text);
  return out;
}

// Settles one page call exactly once; a call dropped without an answer is
// rejected, so the page's promise never resolves with nothing.
class ReplyResponder final : public Responder {
 public:
  // The constructor takes its own reference to the reply and to the JavaScript context. Both are
  // released only inside the main-thread task that settle posts, so they stay alive until the
  // answer has been delivered.
  ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  // A responder dropped by every holder without an answer rejects here; if one was already given,
  // settle returns at once.
  ~ReplyResponder() override { settle(false, "The call ended without an answer"); }

  void resolve_json(std::string json) override { settle(true, std::move(json)); }
  void reject(std::string message) override { settle(false, std::move(message)); }

 private:
  void settle(bool ok, std::string text) {
    // exchange lets the first caller win, on whatever thread it runs, so any later resolve, reject
    // or the destructor does nothing.
    if (settled_.exchange(true)) return;
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    // The answer goes out on the main thread because a handler may answer from another thread. The
    // task captures copies of the pointers, not this, so it still works after the responder itself
    // is gone.
    on_main_thread([reply, context, ok, text = std::move(text)] {
      if (ok) {
        // A success value reaches the page as a JavaScript string holding the JSON text, not as a
        // parsed object.
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> settled_{false};
};

// A key present with a JSON null is treated like a missing key, so the *_arg helpers fall back to
// their defaults in both cases.
const json::Value* member(const json::Value& args, std::string_view key) {
  const json::Value* value = args.find(key);
  return value && !value->is_null() ? value : nullptr;
}

std::optional<std::string> string_arg(const json::Value& args, std::string_view key) {
  const json::Value* value = member(args, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// True only for an actual JSON true; a missing key, null, the string "true" or a number all give
// false.
bool bool_arg(const json::Value& args, std::string_view key) {
  const json::Value* value = member(args, key);
  return value && value->is_bool() && value->as_bool();
}

class MainWindow;

class ShellApp final : public Application {
 public:
  ShellApp(const Config& config, SetupHook setup, CommandHandler handler)
      : config_(config), setup_(std::move(setup)), handler_(std::move(handler)) {}

  // Initialises GTK, creates the context and the window, schedules the setup step, then runs the
  // main loop until the window is destroyed or setup fails. Returns the process exit status.
  Result<int> run();

  Window* main_window() override;
  Status emit_event(const std::string& name, const std::string& payload_json) override;
  void show_setup_failure(const std::string& message) override { setup_failure_ = message; }

 private:
  friend class MainWindow;
  // The last single press seen on the view, in root coordinates with its event time, kept so
  // window.start_dragging can begin a move from it. valid is cleared on that button's release,
  // after a drag starts, and when the page ends.
  struct Press {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
    bool valid = false;
  };

  void create_web_context();
  void create_window();
  void run_setup();
  void dispatch_event(const std::string& name, const std::string& payload_json);
  void request_close();
  void destroy_window();
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void route(CommandCall&& call);
  void run_operation(const std::string& op, const json::Value& args, const ResponderPtr& responder);
  void open_dialog(const json::Value& args, const ResponderPtr& responder);
  void save_dialog(const json::Value& args, const ResponderPtr& responder);
  void message_dialog(const json::Value& args, const ResponderPtr& responder);
  void open_url(const json::Value& args, const ResponderPtr& responder);
  void serve(WebKitURISchemeRequest* request);
  bool button_held(guint button);
  void on_page_ended(WebKitWebProcessTerminationReason reason);
  void load_again();
  void show_page_failure(const char* why);
  void show_setup_failure_dialog();

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);

  Config config_;
  std::string frame_key_;  // sent only by the main frame's handler
  SetupHook setup_;
  CommandHandler handler_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<MainWindow> main_window_;
  bool setup_done_ = false;
  // Page commands that arrived before the setup step finished; run_setup routes them in arrival
  // order.
  std::vector<CommandCall> queued_;
  // Event names the current document has asked for through event.listen. Cleared whenever a load
  // starts or the page process ends, so events reach only a document that registered for them.
  std::set<std::string> listened_;
  Press last_press_;
  // The last size seen in configure-event, so that a move without a size change sends no resized
  // event.
  int last_width_ = 0, last_height_ = 0;
  bool reloading_after_end_ = false;  // the page loads again after it ended
  bool back_after_end_ = false;       // that load has finished
  bool used_since_back_ = false;      // a press or a key has reached it since
  // Stays 0 unless the setup hook fails, when run_setup sets it to 101; run returns it.
  int exit_status_ = 0;
  std::string setup_failure_;  // shown in a dialog when setup fails
};

// The setup step's view of the window, in physical pixels.
class MainWindow final : public Window {
 public:
  explicit MainWindow(ShellApp& app) : app_(app) {}

  // nullopt until the window is realized and has a GdkWindow.
  std::optional<WorkArea> current_monitor_work_area() override {
    GdkWindow* gdk_window = gdk();
    if (!gdk_window) return std::nullopt;
    return work_area(gdk_display_get_monitor_at_window(display(), gdk_window));
  }
  std::optional<WorkArea> primary_monitor_work_area() override {
    return work_area(gdk_display_get_primary_monitor(display()));
  }
  std::optional<WorkArea> first_monitor_work_area() override {
    if (gdk_display_get_n_monitors(display()) < 1) return std::nullopt;
    return work_area(gdk_display_get_monitor(display(), 0));
  }
  // GTK reports sizes in logical units; physical multiplies them by the widget's scale factor. For
  // example, 800 × 600 at scale 2 gives 1600 × 1200.
  std::optional<Size> inner_size() override {
    if (!app_.window_) return std::nullopt;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(app_.window_), &width, &height);
    return physical(width, height);
  }
  std::optional<Size> outer_size() override {
    if (!app_.window_) return std::nullopt;
    GdkWindow* gdk_window = gdk();
    // Frame extents are read only for a mapped window that has a GdkWindow.
    if (gdk_window && gtk_widget_get_mapped(app_.window_)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk_window, &frame);
      return physical(frame.width, frame.height);
    }
    // Without decorations an unmapped window has no frame.
    return inner_size();
  }
  std::optional<Position> outer_position() override {
    if (!app_.window_) return std::nullopt;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(app_.window_), &x, &y);
    int scale = scale_factor();
    return Position{x * scale, y * scale};
  }
  // Zero in either dimension is refused. Physical pixels are divided back to logical ones with
  // integer division and a floor of 1, so 1601 × 901 at scale 2 becomes 800 × 450, and a round
  // trip through inner_size can lose a pixel.
  bool set_inner_size(Size size) override {
    if (!app_.window_ || size.width == 0 || size.height == 0) return false;
    int scale = scale_factor();
    gtk_window_resize(GTK_WINDOW(app_.window_), std::max<int>(1, static_cast<int>(size.width) / scale),
                      std::max<int>(1, static_cast<int>(size.height) / scale));
    return true;
  }
  bool set_outer_position(Position position) override {
    if (!app_.window_) return false;
    int scale = scale_factor();
    // Physical coordinates become logical by integer division; (1001, 500) at scale 2 moves the
    // window to (500, 250).
    gtk_window_move(GTK_WINDOW(app_.window_), position.x / scale, position.y / scale);
    return true;
  }
  // present, after show, raises and focuses the window. An error is returned once the window has
  // been destroyed.
  Status show() override {
    if (!app_.window_) return make_error("the window \"main\" no longer exists");
    gtk_widget_show(app_.window_);
    gtk_window_present(GTK_WINDOW(app_.window_));
    return {};
  }

 private:
  // Before the window exists or after it is gone, display falls back to the default display and
  // scale_factor to 1.
  GdkDisplay* display() { return app_.window_ ? gtk_widget_get_display(app_.window_) : gdk_display_get_default(); }
  GdkWindow* gdk() { return app_.window_ ? gtk_widget_get_window(app_.window_) : nullptr; }
  int scale_factor() { return app_.window_ ? std::max(1, gtk_widget_get_scale_factor(app_.window_)) : 1; }
  Size physical(int width, int height) {
    int scale = scale_factor();
    return Size{static_cast<std::uint32_t>(std::max(0, width * scale)),
                static_cast<std::uint32_t>(std::max(0, height * scale))};
  }
  static std::optional<WorkArea> work_area(GdkMonitor* monitor) {
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // Uses the monitor's own scale factor, which can differ from the window's when the window sits
    // on another monitor.
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    return WorkArea{area.x * scale, area.y * scale, static_cast<std::uint32_t>(std::max(0, area.width * scale)),
                    static_cast<std::uint32_t>(std::max(0, area.height * scale))};
  }

  ShellApp& app_;
};

// Null once the window has been destroyed, although the MainWindow object itself lives on.
Window* ShellApp::main_window() { return window_ ? main_window_.get() : nullptr; }

// The payload is checked on the caller's thread before anything is queued. A valid one is
// delivered later on the main thread, and only if the page listens for that name at that moment.
Status ShellApp::emit_event(const std::string& name, const std::string& payload_json) {
  // The payload becomes part of a script: only a JSON text may go there.
  if (!json::parse(payload_json)) return make_error("The event payload is not valid JSON");
  on_main_thread([this, name, payload_json] { dispatch_event(name, payload_json); });
  return {};
}

void ShellApp::dispatch_event(const std::string& name, const std::string& payload_json) {
  // Dropped silently when there is no view, when the view shows a foreign page, or when the name
  // was never listened for. The name goes in escaped and the checked payload goes in as it is:
  // name x with payload {"a":1} gives detail:{event:"x",payload:{"a":1}}.
  if (!view_ || !is_own_page(webkit_web_view_get_uri(view_)) || !listened_.contains(name)) return;
  std::string script = "window.dispatchEvent(new CustomEvent(" + json_string(kShellDomEvent) +
                       ",{detail:{event:" + json_string(name) + ",payload:" + payload_json + "}}));";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The page decides a close when it listens for close requests; a page that
// has not loaded (or no longer answers for itself) cannot hold the window.
void ShellApp::request_close() {
  if (!window_) return;
  if (view_ && is_own_page(webkit_web_view_get_uri(view_)) && listened_.contains(kCloseRequestedEvent)) {
    // The window stays open; the page may close it later through window.destroy.
    dispatch_event(kCloseRequestedEvent, "null");
    return;
  }
  destroy_window();
}

void ShellApp::destroy_window() {
  // Destroying runs the "destroy" handler, which clears window_ and view_ and ends the main loop.
  if (window_) gtk_widget_destroy(window_);
}

void ShellApp::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const EmbeddedAsset* asset = nullptr;
  std::string path;
  if (is_own_page(uri)) {
    const char* request_path = webkit_uri_scheme_request_get_path(request);
    path = request_path ? request_path : "";
    asset = find_asset(config_.assets, path);
  }
  std::string body;
  int status = 200;
  const char* reason = "OK";
  std::string content_type = "text/plain; charset=utf-8";
  if (asset) {
    // Each request decompresses its asset afresh; nothing is kept between requests.
    auto bytes = decompress_asset(*asset);
    if (bytes) {
      body = std::move(bytes).value();
      content_type = std::string(asset->content_type);
    } else {
      // A corrupt stream is served as 500, with the decoder error's text as a plain-text body.
      status = 500;
      reason = "Internal Server Error";
      body = bytes.error();
    }
  } else {
    status = 404;
    reason = "Not Found";
    body = "Not Found";
  }
  // g_bytes_new copies the body, so the local string may go out of scope. The three unrefs at the
  // end drop this function's references once the response has been handed over.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The policy header goes only on successful HTML responses, and its script hashes are chosen by
  // the request path.
  if (status == 200 && content_type.starts_with("text/html")) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                content_security_policy(config_.assets, path).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Navigations, subframes' included, are used or ignored by navigation_allowed. Requests for a new
// window are always ignored. Any other decision type returns FALSE, so WebKit applies its default.
gboolean ShellApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (navigation_allowed(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean ShellApp::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  static_cast<ShellApp*>(self)->on_message(value, reply);
  // TRUE tells WebKit the message is taken; any answer comes later through the reply object.
  return TRUE;
}

void ShellApp::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Another frame's message is left without an answer: its promise settles
  // empty and nothing runs.
  if (!jsc_value_is_object(value)) return;
  // The key comes from the wrapper object that the frame-key script adds. Subframe handlers were
  // never wrapped, so their messages carry no matching key and are dropped before any responder
  // exists.
  JSCValue* key = jsc_value_object_get_property(value, "key");
  char* key_text = jsc_value_is_string(key) ? jsc_value_to_string(key) : nullptr;
  bool from_main_frame = key_text && same_key(key_text, frame_key_);
  g_free(key_text);
  g_object_unref(key);
  if (!from_main_frame) return;
  // From here on, every path settles the page's promise: explicitly, or through the responder's
  // destructor when the last holder lets go. The own-page check runs for each call, against the
  // view's current URI.
  auto responder = std::make_shared<ReplyResponder>(reply, jsc_value_get_context(value));
  // Only the application's own page may call.
  if (!view_ || !is_own_page(webkit_web_view_get_uri(view_))) {
    responder->reject("Calls are answered only for Orvik's own page");
    return;
  }
  JSCValue* sent = jsc_value_object_get_property(value, "message");
  // JavaScriptCore turns the message into JSON text, which is parsed again, so only
  // JSON-representable values reach the handlers. A null result is parsed as an empty text.
  char* text = jsc_value_to_json(sent, 0);
  g_object_unref(sent);
  auto message = json::parse(text ? text : "");
  g_free(text);
  if (!message || !message->is_object()) {
    responder->reject("The call is not a valid message");
    return;
  }
  const json::Value* args = message->find("args");
  // Arguments default to an empty object when "args" is missing; a present "args" is passed as it
  // is.
  json::Value arguments{json::Object{}};
  if (args) arguments = *args;
  // "op" wins when a message carries both "op" and "cmd". Operations are never queued and run even
  // before setup has finished.
  if (auto op = string_arg(*message, "op")) {
    run_operation(*op, arguments, responder);
  } else if (auto cmd = string_arg(*message, "cmd")) {
    CommandCall call{*cmd, std::move(arguments), responder};
    // Nothing is routed before the setup step has finished.
    if (setup_done_) {
      route(std::move(call));
    } else {
      queued_.push_back(std::move(call));
    }
  } else {
    responder->reject("The call is not a valid message");
  }
}

void ShellApp::route(CommandCall&& call) {
  // The name and responder are copied first because the call is moved into the handler. A handler
  // that answers false, or no handler at all, gives a "not found" rejection.
  std::string name = call.name;
  ResponderPtr responder = call.responder;
  if (!handler_ || !handler_(std::move(call))) responder->reject("Command " + name + " not found");
}

// The allow-list is checked before any branch below, so a name handled here but missing from that
// list can never run.
void ShellApp::run_operation(const std::string& op, const json::Value& args, const ResponderPtr& responder) {
  // Exactly the operations the front end uses; everything else is refused.
  if (!shell_operation_allowed(op)) return responder->reject("Shell operation " + op + " is not allowed");
  if (op == "event.listen") {
    auto event = string_arg(args, "event");
    if (!event) return responder->reject("event.listen needs an event name");
    // Listening twice for one name keeps a single entry, since listened_ is a set.
    listened_.insert(*event);
    return responder->resolve_json("null");
  }
  if (op == "dialog.open") return open_dialog(args, responder);
  if (op == "dialog.save") return save_dialog(args, responder);
  if (op == "dialog.message") return message_dialog(args, responder);
  if (op == "opener.open_url") return open_url(args, responder);
  // The window operations below need the window. Dialogs check for it themselves, and the opener
  // works without it.
  if (!window_) return responder->reject(kNoWindow);
  GtkWindow* window = GTK_WINDOW(window_);
  if (op == "window.is_maximized") return responder->resolve_json(gtk_window_is_maximized(window) ? "true" : "false");
  if (op == "window.minimize") {
    gtk_window_iconify(window);
    return responder->resolve_json("null");
  }
  if (op == "window.toggle_maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return responder->resolve_json("null");
  }
  if (op == "window.close") {
    // Answered before closing, while the page waiting for the answer still exists.
    responder->resolve_json("null");
    return request_close();
  }
  if (op == "window.destroy") {
    responder->resolve_json("null");
    return destroy_window();
  }
  if (op == "window.start_dragging") {
    // The press must still be valid and its button still down, as the display server sees it now.
    // Otherwise nothing is dragged and the stale press is dropped.
    if (!last_press_.valid || !button_held(last_press_.button)) {
      last_press_.valid = false;
      return responder->reject("There is no pointer press to drag the window from");
    }
    // The move starts from the recorded press position and time. The press is then used up, so
    // another drag needs a new press.
    gtk_window_begin_move_drag(window, static_cast<gint>(last_press_.button), last_press_.x_root, last_press_.y_root,
                               last_press_.time);
    last_press_.valid = false;
    return responder->resolve_json("null");
  }
  // Reached only by a name that the allow-list accepts but that no branch above handles.
  responder->reject("Shell operation " + op + " is not allowed");
}

// Reads "filters" as an array of {name, extensions}. Entries that are not objects and extensions
// that are not strings are skipped, and a filter without a name gets an empty one.
void add_filters(GtkFileChooser* chooser, const json::Value& args) {
  const json::Value* filters = member(args, "filters");
  if (!filters || !filters->is_array()) return;
  for (const auto& entry : filters->as_array()) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, string_arg(entry, "name").value_or("").c_str());
    if (const json::Value* extensions = member(entry, "extensions"); extensions && extensions->is_array()) {
      for (const auto& extension : extensions->as_array()) {
        if (!extension.is_string()) continue;
        // Each extension matches in both lower and upper case: "Pdf" adds "*.pdf" and "*.PDF", but
        // not "*.Pdf". The second pattern is skipped when both forms are equal, as for an
        // extension with no letters.
        std::string lower = extension.as_string(), upper = lower;
        for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
        gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
        if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

struct PendingChooser {
  ResponderPtr responder;
  bool multiple = false;
};

// Takes back ownership of the PendingChooser that show_chooser allocated. Any response other than
// accept answers null. Accept answers an array of file names in multiple mode, otherwise one name,
// or null when the chooser gives none.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  std::string answer = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    if (pending->multiple) {
      answer.clear();
      json::Writer writer(answer);
      writer.begin_array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* it = names; it; it = it->next) writer.string(static_cast<const char*>(it->data));
      g_slist_free_full(names, g_free);
      writer.end_array();
    } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
      answer = json_string(name);
      g_free(name);
    }
  }
  pending->responder->resolve_json(answer);
  // Drops the reference returned by gtk_file_chooser_native_new, which kept the chooser alive
  // while it was shown.
  g_object_unref(dialog);
}

void show_chooser(GtkFileChooserNative* chooser, const ResponderPtr& responder, bool multiple) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // The pending record is freed in on_chooser_response when the chooser responds.
  auto* pending = new PendingChooser{responder, multiple};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void ShellApp::open_dialog(const json::Value& args, const ResponderPtr& responder) {
  if (!window_) return responder->reject(kNoWindow);
  bool directory = bool_arg(args, "directory");
  bool multiple = bool_arg(args, "multiple");
  std::string title = string_arg(args, "title").value_or(directory ? "Choose a folder" : "Open a file");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(window_),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  // An existing folder opens the chooser there, and an existing file is preselected. A path that
  // does not exist is ignored.
  if (auto path = string_arg(args, "defaultPath"); path && !path->empty()) {
    if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path->c_str());
    } else if (g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) {
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), path->c_str());
    }
  }
  // Filters apply only to choosing files; a folder chooser gets none.
  if (!directory) add_filters(GTK_FILE_CHOOSER(chooser), args);
  show_chooser(chooser, responder, multiple);
}

// Where a save dialog starts without a folder of its own: the user's
// documents folder, else the home folder.
std::string start_folder() {
  // The documents folder is used only if GLib knows it and it exists as a directory.
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

void ShellApp::save_dialog(const json::Value& args, const ResponderPtr& responder) {
  if (!window_) return responder->reject(kNoWindow);
  std::string title = string_arg(args, "title").value_or("Save a file");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window_),
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  // The chooser itself asks before replacing an existing file.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  bool folder_set = false;
  if (auto path = string_arg(args, "defaultPath"); path && !path->empty()) {
    if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
      // folder_set records whether GTK accepted the folder, so a refused folder still falls back
      // to start_folder below.
      folder_set = gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path->c_str());
    } else {
      // A file path is split. The name is always proposed, but the folder is used only when the
      // path is absolute and that folder exists. So "/data/out/list.csv", with /data/out present,
      // opens there with "list.csv", while "list.csv" alone keeps just the name.
      gchar* folder = g_path_get_dirname(path->c_str());
      gchar* name = g_path_get_basename(path->c_str());
      if (g_path_is_absolute(path->c_str()) && g_file_test(folder, G_FILE_TEST_IS_DIR)) {
        folder_set = gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder);
      }
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name);
      g_free(folder);
      g_free(name);
    }
  }
  // Left alone, the dialog would open in the program's working folder.
  if (!folder_set) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start_folder().c_str());
  add_filters(GTK_FILE_CHOOSER(chooser), args);
  show_chooser(chooser, responder, false);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  // Takes ownership of the heap copy of the shared responder made in message_dialog. OK answers
  // true; anything else, including Cancel or closing the dialog, answers false.
  std::unique_ptr<ResponderPtr> responder(static_cast<ResponderPtr*>(data));
  (*responder)->resolve_json(response == GTK_RESPONSE_OK ? "true" : "false");
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void ShellApp::message_dialog(const json::Value& args, const ResponderPtr& responder) {
  if (!window_) return responder->reject(kNoWindow);
  std::string kind = string_arg(args, "kind").value_or("info");
  // Any kind other than "warning" or "error" shows as information. Any buttons value other than
  // "OkCancel" gives a single OK button.
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
  GtkButtonsType buttons = string_arg(args, "buttons").value_or("Ok") == "OkCancel" ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK;
  // The message goes through "%s", so its text is shown literally and never read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(window_), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, buttons, "%s", string_arg(args, "message").value_or("").c_str());
  if (auto title = string_arg(args, "title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  // The responder is copied onto the heap so the dialog's handler holds its own share until the
  // response.
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new ResponderPtr(responder));
  gtk_widget_show(dialog);
}

struct PendingLaunch {
  ResponderPtr responder;
  std::string scheme;
};

// Takes back ownership of the PendingLaunch that open_url allocated, once GIO has finished the
// launch.
void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingLaunch> pending(static_cast<PendingLaunch*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    pending->responder->resolve_json("null");
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
    // GIO's own text ("Operation not supported") says nothing a person can act on.
    pending->responder->reject(pending->scheme == "http" || pending->scheme == "https"
                                   ? "No web browser is set up on this computer to open links"
                                   : "No program is set up on this computer to open " + pending->scheme + ": links");
  } else {
    // Any other failure passes GIO's message on, or a fixed text when no error was set.
    pending->responder->reject(error ? error->message : "Could not open the URL");
  }
  g_clear_error(&error);
}

void ShellApp::open_url(const json::Value& args, const ResponderPtr& responder) {
  auto url = string_arg(args, "url");
  // Handed to GIO, never to a command line; a NUL would cut the text short.
  if (!url || url->find('\0') != std::string::npos || !opener_url_allowed(*url)) {
    return responder->reject("Not allowed to open url " + url.value_or(""));
  }
  // The scheme is the text before the first colon ("mailto:x" gives "mailto"). Every allowed URL
  // has a colon, since each allowed prefix contains one.
  auto* pending = new PendingLaunch{responder, url->substr(0, url->find(':'))};
  g_app_info_launch_default_for_uri_async(url->c_str(), nullptr, nullptr, on_launched, pending);
}

// Whether the pointer's button is down now, as the display server sees it.
bool ShellApp::button_held(guint button) {
  // Only buttons 1 to 5 have a mask. The shift relies on GDK's button masks being consecutive
  // bits, so button 3 tests GDK_BUTTON3_MASK.
  if (!window_ || button < 1 || button > 5) return false;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  GdkSeat* seat = gdk ? gdk_display_get_default_seat(gdk_window_get_display(gdk)) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
  return (mask & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

// The page's process ended (a crash, too much memory, or killed): the window
// would keep its last frame and answer nothing. The page is loaded again; when
// it ends again before anyone has used it since (while it loads, or before a
// press or a key reached it), the person is asked what to do instead of
// looping. No clock decides it: a reload that is slow on a busy machine still
// counts as the same attempt.
void ShellApp::on_page_ended(WebKitWebProcessTerminationReason reason) {
  // A new web process starts with no listeners, so the ended page's registrations and press are
  // dropped first. An end requested through the API stops here, with no reload and no dialog.
  listened_.clear();
  last_press_.valid = false;
  if (!view_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used more memory than it may"
                                                                        : "it stopped unexpectedly";
  // The first end finds both flags false and reloads, which sets reloading_after_end_, so an end
  // during that load counts as a second in a row. Once the load finishes, back_after_end_ is set:
  // an end before any press or key also counts, while an end after use starts a fresh reload.
  bool again = reloading_after_end_ || (back_after_end_ && !used_since_back_);
  std::fprintf(stderr, "Orvik's page ended: %s\n", why);
  if (again) {
    // Both flags are cleared before the dialog; choosing Reload there calls load_again, which
    // marks a new attempt.
    reloading_after_end_ = back_after_end_ = false;
    return show_page_failure(why);
  }
  load_again();
}

void ShellApp::load_again() {
  reloading_after_end_ = true;
  back_after_end_ = false;
  // Always returns to the start page, whatever own page was shown when the process ended.
  std::string start = std::string(kIpcOrigin) + config_.start_path;
  webkit_web_view_load_uri(view_, start.c_str());
}

void ShellApp::show_page_failure(const char* why) {
  if (!window_) return;
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE,
                                             "Orvik's window stopped working");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog),
      "The page of the window ended twice in a row (%s). Your library is saved on this computer and "
      "nothing was lost. Reload the window to try again, or close Orvik and start it again later.",
      why);
  gtk_window_set_title(GTK_WINDOW(dialog), kPageFailureTitle);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Close Orvik", GTK_RESPONSE_CLOSE, "_Reload", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Any response other than Reload, including closing the dialog another way, destroys the window
  // and so ends the main loop. Reload with no view left does nothing.
  g_signal_connect(dialog, "response", to_callback(+[](GtkDialog* d, gint response, gpointer self) {
                     auto* app = static_cast<ShellApp*>(self);
                     gtk_widget_destroy(GTK_WIDGET(d));
                     if (response == GTK_RESPONSE_ACCEPT && app->view_) {
                       app->load_again();
                     } else if (response != GTK_RESPONSE_ACCEPT) {
                       app->destroy_window();
                     }
                   }),
                   this);
  gtk_widget_show(dialog);
}

void ShellApp::create_web_context() {
  WebKitWebsiteDataManager* manager = nullptr;
  // If the data folder cannot be found, the view's storage and cache live in memory only and are
  // gone at exit.
  if (auto dir = app_data_dir(config_.identifier)) {
    // Local storage survives restarts in the application's own folder.
    std::string data = (*dir / "webview").string();
    std::string cache = (*dir / "webview" / "cache").string();
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Every orvik: request from the view goes to serve on this object. No destroy notify is given,
  // since run_shell never frees the object.
  webkit_web_context_register_uri_scheme(
      context_, kScheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<ShellApp*>(self)->serve(request); }, this,
      nullptr);
  if (config_.allow_automation) {
    // Test builds only: a WebDriver session drives the one window.
    webkit_web_context_set_automation_allowed(context_, TRUE);
    // When a WebDriver session starts, its requests for a web view are answered with the one
    // existing view, so the session never opens a second window.
    g_signal_connect(context_, "automation-started",
                     to_callback(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       g_signal_connect(session, "create-web-view",
                                        to_callback(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                          return static_cast<ShellApp*>(data)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }
  content_manager_ = webkit_user_content_manager_new();
  // Registered with reply support, so each post from the page returns a promise that a
  // ReplyResponder settles.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, kMessageHandler, nullptr);
  g_signal_connect(content_manager_, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), this);
  // The handler name and the random key fill the two %s of kFrameKeyScript. The script goes into
  // the top frame only, at document start, so it wraps postMessage before any of the page's
  // scripts run.
  gchar* source = g_strdup_printf(kFrameKeyScript, kMessageHandler, frame_key_.c_str());
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_, script);
  webkit_user_script_unref(script);
  g_free(source);
}

void ShellApp::create_window() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config_.title.c_str());
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // Undecorated: the title bar belongs to the page, which moves the window through
  // window.start_dragging.
  gtk_window_set_decorated(window, FALSE);
  // The icon is set only when the RGBA buffer holds exactly size × size × 4 bytes, for example
  // 4096 for a 32-pixel icon. gdk_pixbuf_new_from_data reads config_'s bytes in place, without
  // copying them.
  if (config_.icon_size > 0 &&
      config_.icon_rgba.size() == static_cast<size_t>(config_.icon_size) * config_.icon_size * 4) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(config_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               config_.icon_size, config_.icon_size, config_.icon_size * 4,
                                               nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_manager_, "is-controlled-by-automation",
                                       config_.allow_automation ? TRUE : FALSE, nullptr));
  // The view's own background, shown wherever the page has not painted yet.
  GdkRGBA canvas{0xf4 / 255.0, 0xf0 / 255.0, 0xe9 / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &canvas);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  install_window_frame(window, GTK_WIDGET(view_), static_cast<int>(config_.inner_size.width),
                       static_cast<int>(config_.inner_size.height), static_cast<int>(config_.min_size.width),
                       static_cast<int>(config_.min_size.height));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed",
                   to_callback(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<ShellApp*>(data);
                     // A new document listens afresh.
                     if (event == WEBKIT_LOAD_STARTED) self->listened_.clear();
                     // A finished load after a page end marks the page as back, and counting use
                     // starts again from that moment.
                     if (event == WEBKIT_LOAD_FINISHED && self->reloading_after_end_) {
                       self->reloading_after_end_ = false;
                       self->back_after_end_ = true;
                       self->used_since_back_ = false;
                     }
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   to_callback(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<ShellApp*>(self)->on_page_ended(reason);
                   }),
                   this);
  // The drag starts from the press that the page saw.
  g_signal_connect(view_, "button-press-event",
                   to_callback(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     // Any press, including one on the page's own controls, counts as use for
                     // on_page_ended. Only single presses, not double or triple ones, are recorded
                     // for dragging.
                     static_cast<ShellApp*>(self)->used_since_back_ = true;
                     auto& press = static_cast<ShellApp*>(self)->last_press_;
                     if (event->type == GDK_BUTTON_PRESS) {
                       press = {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                event->time, true};
                     }
                     return FALSE;
                   }),
                   this);
  // A drag starts only from a press still held: a release that came first
  // (a quick press, move and release) leaves nothing to drag from.
  g_signal_connect(view_, "button-release-event",
                   to_callback(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     auto& press = static_cast<ShellApp*>(self)->last_press_;
                     // Releasing a different button leaves the recorded press in place.
                     if (event->button == press.button) press.valid = false;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "key-press-event", to_callback(+[](GtkWidget*, GdkEventKey*, gpointer self) -> gboolean {
                     static_cast<ShellApp*>(self)->used_since_back_ = true;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "delete-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<ShellApp*>(self)->request_close();
                     // Returning TRUE stops GTK from destroying the window itself; request_close
                     // either passes the decision to the page or destroys the window.
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "configure-event",
                   to_callback(+[](GtkWidget*, GdkEventConfigure* event, gpointer data) -> gboolean {
                     auto* self = static_cast<ShellApp*>(data);
                     // Configure events also arrive for moves; the resized event goes out only
                     // when the width or height changed.
                     if (event->width != self->last_width_ || event->height != self->last_height_) {
                       self->last_width_ = event->width;
                       self->last_height_ = event->height;
                       self->dispatch_event(kResizedEvent, "null");
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   to_callback(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                     if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
                       static_cast<ShellApp*>(self)->dispatch_event(kResizedEvent, "null");
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", to_callback(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<ShellApp*>(data);
                     // Cleared before the loop ends, so later callbacks and queued answers see the
                     // window as gone; the window operations all check these pointers.
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  // Realized but not shown: the GdkWindow exists for the setup step's monitor and scale queries,
  // and showing is left to Window::show.
  gtk_widget_realize(window_);
  main_window_ = std::make_unique<MainWindow>(*this);
  // The start page loads while the window is still hidden, so it can be ready by the time the
  // window appears.
  std::string start = std::string(kIpcOrigin) + config_.start_path;
  webkit_web_view_load_uri(view_, start.c_str());
}

// Started from a menu, a program that ends at once says nothing anyone sees:
// the reason is shown, and the program ends when the dialog is closed.
void ShellApp::show_setup_failure_dialog() {
  // The dialog has no parent, because the main window is hidden at this point.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                             "Orvik could not start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", setup_failure_.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kSetupFailureTitle);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  g_signal_connect(dialog, "response", to_callback(+[](GtkDialog* d, gint, gpointer) {
                     gtk_widget_destroy(GTK_WIDGET(d));
                     // Closing the dialog ends the main loop; run then destroys the hidden window
                     // and returns 101.
                     gtk_main_quit();
                   }),
                   nullptr);
  gtk_widget_show(dialog);
}

void ShellApp::run_setup() {
  if (setup_) {
    Status status = setup_(*this);
    if (!status) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", status.error().c_str());
      std::fflush(stderr);
      // 101 is the status run returns when the setup hook fails.
      exit_status_ = 101;
      // A message set through show_setup_failure during the hook is shown in a dialog first;
      // without one, the loop ends at once.
      if (!setup_failure_.empty()) return show_setup_failure_dialog();
      gtk_main_quit();
      return;
    }
  }
  setup_done_ = true;
  std::vector<CommandCall> waiting;
  // The queue is swapped out first, so queued_ is empty and setup_done_ already set before any
  // handler runs; calls arriving meanwhile are routed directly.
  waiting.swap(queued_);
  for (auto& call : waiting) route(std::move(call));
}

Result<int> ShellApp::run() {
  if (!gtk_init_check(nullptr, nullptr)) {
    // The DISPLAY value, empty when unset, shows which display could not be opened.
    const char* display = std::getenv("DISPLAY");
    return make_error(std::string("cannot open display: ") + (display ? display : ""));
  }
  // GTK takes the user's locale; numbers keep the C form for the native side's
  // parsing and formatting.
  std::setlocale(LC_NUMERIC, "C");
  // The key must exist before create_web_context, which writes it into the frame-key script.
  auto key = random_key();
  if (!key) return make_error("could not draw a random key for the page");
  frame_key_ = std::move(*key);
  // The context comes first, because the view is created with it and with its content manager.
  create_web_context();
  create_window();
  // Setup runs from the main loop once it has started, at high idle priority. The page may already
  // be posting calls by then, and on_message queues commands until setup_done_ is set.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer self) -> gboolean {
        static_cast<ShellApp*>(self)->run_setup();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  if (window_) {
    // Setup failed: the hidden window goes without being shown.
    GtkWidget* window = window_;
    window_ = nullptr;
    view_ = nullptr;
    // The handlers are disconnected first, so this destroy skips the "destroy" handler and its
    // gtk_main_quit, since no loop is running any more.
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
  }
  return exit_status_;
}

}  // namespace

Result<int> run_shell(const Config& config, SetupHook setup, CommandHandler handler) {
  // One application per process; it lives until the process ends, so that
  // answers still on their way never reach a freed object.
  static ShellApp* app = nullptr;
  // A second call is refused even after the first has returned, because the pointer is never
  // reset.
  if (app) return make_error("the shell is already running");
  app = new ShellApp(config, std::move(setup), std::move(handler));
  return app->run();
}

}  // namespace orvik::shell
