// The shell as the page meets it, in a real window: a small page of this test
// calls the native side through the same message handler as the front end and
// reports what it saw. Checked: answers and rejections as plain texts, answers
// and events from other threads, a dropped call, messages from other frames
// left unanswered, refused shell operations and opener URLs, refused
// navigation and new windows, a URL opened in the default browser through GIO
// (a stand-in browser records it) and the text when no program is set up for
// a link, and the message, open and save dialogs answering while the page
// waits (xdotool presses the keys), a save dialog starting in the documents
// or home folder, and the Inter font installed for the window's look.
// Run under a display, e.g. xvfb-run -a orvik_shell_probe.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "json/writer.hpp"
#include "script_page.hpp"
#include "shell/shell.hpp"
#include "temp_dir.hpp"
#include "time_scale.hpp"

namespace {

namespace shell = orvik::shell;
using orvik::testing::TempDir;

// Each check pushes [name, passed, detail]; the report ends the run.
const char* kScript = R"JS(
const post = (message) => window.webkit.messageHandlers.orvik.postMessage(message);
const results = [];
const check = (name, passed, detail) => results.push([name, !!passed, String(detail)]);
const outcome = (promise) => promise.then((v) => ["ok", v], (e) => ["rejected", e && e.message !== undefined ? e.message : e]);

let [kind, value] = await outcome(post({ cmd: "probe_echo", args: { text: "café — \u2028 \"quoted\"" } }));
check("a command answers with its JSON text", kind === "ok" && JSON.parse(value).text === "café — \u2028 \"quoted\"", value);

[kind, value] = await outcome(post({ cmd: "probe_fail", args: {} }));
check("a rejection carries the plain text", kind === "rejected" && value === "Orvik is locked", value);

[kind, value] = await outcome(post({ cmd: "probe_missing", args: {} }));
check("an unknown command is refused", kind === "rejected" && value === "Command probe_missing not found", value);

[kind, value] = await outcome(post({ cmd: "probe_thread", args: {} }));
check("an answer from another thread arrives", kind === "ok" && JSON.parse(value) === 42, value);

[kind, value] = await outcome(post({ cmd: "probe_drop", args: {} }));
check("a dropped call is rejected, not left empty", kind === "rejected" && value === "The call ended without an answer", value);

const events = [];
window.addEventListener("orvik:shell-event", (e) => events.push(e.detail));
const eventCame = () => new Promise((resolve) => {
  if (events.length > 0) return resolve();
  window.addEventListener("orvik:shell-event", () => resolve(), { once: true });
});
[kind, value] = await outcome(post({ cmd: "probe_emit", args: {} }));
// An answer sent from another thread after the emit comes after any event.
await post({ cmd: "probe_thread", args: {} });
check("an event payload that is no JSON text is refused", kind === "ok" && value === "null", value);
check("events are sent only to listened names", events.length === 0, JSON.stringify(events));
await post({ op: "event.listen", args: { event: "probe://ping" } });
await post({ cmd: "probe_emit", args: {} });
await eventCame();
check("an event from another thread reaches the page", events.length === 1 && events[0].event === "probe://ping" && events[0].payload.n === 7 && events[0].payload.text === "</script>\u2028", JSON.stringify(events));

for (const op of ["window.show", "window.set_size", "window.center", "opener.open_path", "app.hide", "event.emit"]) {
  [kind, value] = await outcome(post({ op, args: {} }));
  check("the page may not call " + op, kind === "rejected" && value === "Shell operation " + op + " is not allowed", value);
}
[kind, value] = await outcome(post({ op: "window.is_maximized", args: {} }));
check("the page may ask whether the window is maximised", kind === "ok" && value === "false", value);

for (const url of ["file:///etc/passwd", "javascript:alert(1)", "orvik://localhost/index.html", "HTTPS://example.com/"]) {
  [kind, value] = await outcome(post({ op: "opener.open_url", args: { url } }));
  check("the opener refuses " + url, kind === "rejected" && value === "Not allowed to open url " + url, value);
}

// A navigation asks the shell once its scheduled turn has come; an answer sent
// from another thread after that comes after the shell's decision.
const decided = async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  await post({ cmd: "probe_thread", args: {} });
};
const here = location.href;
window.open("https://example.com/popup", "_blank");
location.href = "https://example.com/elsewhere";
await decided();
check("navigation and new windows are refused", location.href === here, location.href);
location.href = "about:blank";
await decided();
check("the main frame may not become about:blank", location.href === here, location.href);
const frame = document.createElement("iframe");
const framed = new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
frame.srcdoc = "<p id=x>saved copy</p>";
document.body.appendChild(frame);
await framed;
check("a frame still shows its srcdoc", frame.contentDocument?.getElementById("x")?.textContent === "saved copy", frame.contentDocument?.body?.innerHTML);
const empty = document.createElement("iframe");
document.body.appendChild(empty);
empty.contentDocument.body.textContent = "written";
check("a frame still begins empty", empty.contentWindow.location.href === "about:blank" && empty.contentDocument.body.textContent === "written", empty.contentWindow.location.href);

// Only the main frame is answered: a frame's own handler reaches nothing
// (the command never runs) and its promise settles empty.
const framedCall = (sandbox) => new Promise((resolve) => {
  const probe = document.createElement("iframe");
  if (sandbox !== null) probe.setAttribute("sandbox", sandbox);
  const listener = (e) => {
    if (e.source !== probe.contentWindow) return;
    window.removeEventListener("message", listener);
    resolve(e.data);
  };
  window.addEventListener("message", listener);
  probe.srcdoc = '<script src="orvik://localhost/frame.js"></script>';
  document.body.appendChild(probe);
});
for (const [sandbox, name] of [["allow-scripts", "a sandboxed frame"], [null, "a frame of the page's own origin"]]) {
  const [how, answer] = await framedCall(sandbox);
  check(name + " gets no answer", how !== "rejected" && (answer === null || answer === "undefined"), how + " " + answer);
}
[kind, value] = await outcome(empty.contentWindow.webkit.messageHandlers.orvik.postMessage({ cmd: "probe_framed", args: {} }));
check("the handler of an empty frame gets no answer", kind === "ok" && value === undefined, kind + " " + value);
[kind, value] = await outcome(post({ cmd: "probe_echo", args: { text: "still here" } }));
check("the main frame is still answered", kind === "ok" && JSON.parse(value).text === "still here", value);

[kind, value] = await outcome(post({ op: "opener.open_url", args: { url: "https://example.com/opened?q=1" } }));
check("the opener hands an https URL to the system", kind === "ok" && value === "null", value);
check("the page stays after opening a link", location.href === here, location.href);
for (const [url, text] of [
  ["http://example.com/no-browser", "No web browser is set up on this computer to open links"],
  ["mailto:someone@example.com", "No program is set up on this computer to open mailto: links"],
]) {
  [kind, value] = await outcome(post({ op: "opener.open_url", args: { url } }));
  check("with nothing set up for " + url + " the opener says so", kind === "rejected" && value === text, value);
}

// The dialogs answer without blocking the page; a helper presses the keys.
const answerDialog = (title, key) => post({ cmd: "probe_key", args: { title, key } });
answerDialog("Probe notice", "Return");
[kind, value] = await outcome(post({ op: "dialog.message", args: { message: "Saved.", title: "Probe notice", buttons: "Ok" } }));
check("a message answers true for OK", kind === "ok" && value === "true", value);
answerDialog("Probe question", "Escape");
[kind, value] = await outcome(post({ op: "dialog.message", args: { message: "Delete?", title: "Probe question", kind: "warning", buttons: "OkCancel" } }));
check("a dismissed confirmation answers false", kind === "ok" && value === "false", value);
answerDialog("Probe open", "Escape");
[kind, value] = await outcome(post({ op: "dialog.open", args: { title: "Probe open", multiple: false, directory: false, filters: [{ name: "CSV files", extensions: ["csv"] }] } }));
check("a cancelled open dialog answers null", kind === "ok" && value === "null", value);
const exportPath = (await post({ cmd: "probe_export_path", args: {} })).replace(/^"|"$/g, "");
answerDialog("Probe save", "Return");
[kind, value] = await outcome(post({ op: "dialog.save", args: { title: "Probe save", defaultPath: exportPath, filters: [{ name: "CSV files", extensions: ["csv"] }] } }));
check("a save dialog answers the chosen path", kind === "ok" && JSON.parse(value) === exportPath, value);
// A bare file name starts in the documents folder, else in the home folder,
// never in the program's working folder.
const home = JSON.parse(await post({ cmd: "probe_home", args: {} }));
for (const [folder, where] of [[home + "/Documents", "the documents folder"], [home, "the home folder without one"]]) {
  answerDialog("Probe save name", "Return");
  [kind, value] = await outcome(post({ op: "dialog.save", args: { title: "Probe save name", defaultPath: "bookmarks.csv" } }));
  check("a save dialog for a bare name starts in " + where, kind === "ok" && JSON.parse(value) === folder + "/bookmarks.csv", value);
  await post({ cmd: "probe_remove_documents", args: {} });
}

// The window's look names Inter first: the system has it, so text is not
// drawn in a fallback. A font that is missing falls through to the next name.
const textWidth = (font) => {
  const context = document.createElement("canvas").getContext("2d");
  context.font = font;
  return context.measureText("Orvik keeps bookmarks 0123456789").width;
};
check("the system draws Inter", textWidth("16px Inter, monospace") !== textWidth("16px monospace"), textWidth("16px Inter, monospace"));

await post({ cmd: "probe_report", args: { results } });
)JS";

// A frame's script asks through its own frame's handler and tells the page
// what came back.
const char* kFrameScript = R"JS(
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvik;
const done = (v) => parent.postMessage(v, "*");
if (!handler) {
  done(["no handler", null]);
} else {
  handler.postMessage({ cmd: "probe_framed", args: {} }).then(
    (v) => done(["ok", v === undefined ? "undefined" : v]),
    (e) => done(["rejected", String(e && e.message)]));
}
)JS";

// Polls until the state is there, or a generous limit has passed.
template <class Fn>
bool until(Fn&& reached) {
  // The deadline is 180 seconds passed through scaled. reached is tested before each 50 ms sleep,
  // so a state that is already there returns true without sleeping.
  auto end = std::chrono::steady_clock::now() + orvik::testing::scaled(std::chrono::seconds(180));
  while (!reached()) {
    // false only after the deadline passed with the state still missing; callers then see an empty
    // result and report it.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A command's standard output without its last newline.
std::string output(const std::string& command) {
  std::string text;
  // If popen fails, text stays empty; otherwise reading continues until fread returns 0.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    pclose(pipe);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The system's shared data folders without their applications, so that only
// the stand-in browser below handles links.
std::string data_dirs_without_applications(const std::filesystem::path& root) {
  // For each system folder, a numbered mirror (root/0, root/1) gets symlinks to every entry except
  // applications, and the mirrors are joined with ':'. Errors go to ec, so a missing system folder
  // leaves an empty mirror.
  std::string dirs;
  int n = 0;
  for (const char* system : {"/usr/local/share", "/usr/share"}) {
    auto mirror = root / std::to_string(n++);
    std::filesystem::create_directories(mirror);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(system, ec)) {
      if (entry.path().filename() == "applications") continue;
      std::filesystem::create_symlink(entry.path(), mirror / entry.path().filename(), ec);
    }
    dirs += (dirs.empty() ? "" : ":") + mirror.string();
  }
  return dirs;
}

}  // namespace

int main() {
  TempDir dir;
  // The probe browser writes the URL it was given into this file, and probe_report reads it back.
  auto opened = dir / "opened.txt";
  // A stand-in default browser for https links; nothing handles http or mailto.
  orvik::testing::write_file(dir / "data/applications/probe-browser.desktop",
                             "[Desktop Entry]\nType=Application\nName=Probe browser\n"
                             "Exec=sh -c 'printf %s \"$1\" > " + opened.string() + "' sh %u\n"
                             "MimeType=x-scheme-handler/https;\n");
  // Makes the probe browser the default for https; http and mailto get no default, which yields
  // the "No … is set up" texts the page checks.
  orvik::testing::write_file(dir / "config/mimeapps.list",
                             "[Default Applications]\nx-scheme-handler/https=probe-browser.desktop\n");
  // With the mirrors as XDG_DATA_DIRS, the system's own desktop entries are hidden, and only the
  // entry under XDG_DATA_HOME can handle links.
  setenv("XDG_DATA_DIRS", data_dirs_without_applications(dir / "system").c_str(), 1);
  // The documents folder as the desktop's user folders name it.
  orvik::testing::write_file(dir / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  std::filesystem::create_directories(dir / "Documents");
  // HOME and the XDG folders point into the temporary folder, so dialogs, settings and caches
  // leave the user's own files alone.
  setenv("HOME", dir.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  // An in-memory settings backend, so settings are never written to disk.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);

  // Kept in static storage, so the page, the frame script and the file list last for the whole
  // process, whatever config keeps of them.
  static const orvik::testing::ScriptPage page("/probe.js", kScript);
  shell::Config config;
  config.identifier = "com.orvik.probe";
  config.title = "Orvik probe";
  // The frame script is Brotli-compressed like the other embedded assets and is served as
  // /frame.js to the frames the page creates.
  static const std::vector<unsigned char> frame_script = orvik::testing::brotli(kFrameScript);
  static std::vector<shell::EmbeddedAsset> files(page.files().begin(), page.files().end());
  files.push_back({"/frame.js", "text/javascript; charset=utf-8", frame_script});
  config.assets.files = files;

  // A page that stops half way must not hold the test forever.
  std::thread([] {
    std::this_thread::sleep_for(orvik::testing::scaled(std::chrono::seconds(300)));
    std::printf("the probe page did not report in time\n");
    std::fflush(stdout);
    std::_Exit(1);
  }).detach();

  // Static so the capture-free lambdas, including the thread in probe_emit, can reach them;
  // failures stays at -1 until a report arrives.
  static shell::Application* application = nullptr;
  static int failures = -1;
  static int framed_calls = 0;
  auto status = shell::run_shell(
      config,
      [](shell::Application& app) {
        application = &app;
        // Shows the main window if there is one; otherwise it returns a default Status.
        return app.main_window() ? app.main_window()->show() : orvik::Status{};
      },
      [&opened, &dir](shell::CommandCall&& call) {
        // A copy of the responder, so that the detached threads below can answer after this
        // handler has returned.
        auto responder = call.responder;
        if (call.name == "probe_echo") {
          std::string out;
          orvik::json::Writer writer(out);
          writer.begin_object();
          // A missing "text" argument is echoed as an empty string.
          writer.member("text", call.args.find("text") ? call.args.find("text")->as_string() : "");
          writer.end_object();
          responder->resolve_json(out);
        } else if (call.name == "probe_framed") {
          // Only a frame other than the main one sends this.
          ++framed_calls;
          responder->resolve_json("\"answered a frame\"");
        } else if (call.name == "probe_fail") {
          responder->reject("Orvik is locked");
        } else if (call.name == "probe_thread") {
          // Answers after 50 ms from another thread. The page also uses this as a barrier, since
          // the answer arrives after anything queued before it.
          std::thread([responder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            responder->resolve_json("42");
          }).detach();
        } else if (call.name == "probe_drop") {
          // The only holder lets go without answering.
        } else if (call.name == "probe_emit") {
          // Joined, so the event sent from another thread is queued before this call's answer. The
          // second emit passes a payload that is not JSON, which must fail and so answers "null".
          std::thread([] {
            auto sent = application->emit_event("probe://ping", R"({"n":7,"text":"</script>\u2028"})");
            if (!sent) std::fprintf(stderr, "emit failed: %s\n", sent.error().c_str());
          }).join();
          auto refused = application->emit_event("probe://ping", "1); alert(1); (");
          responder->resolve_json(refused ? "\"accepted a script\"" : "null");
        } else if (call.name == "probe_key") {
          // Waits for the dialog's window, then presses the key in it.
          std::string title = call.args.find("title")->as_string();
          std::string key = call.args.find("key")->as_string();
          // The page sends probe_key before it opens the dialog, so the call answers at once while
          // a detached thread polls xdotool for a visible window whose title matches exactly,
          // takes the last match, focuses it with --sync and presses the key.
          std::thread([title, key] {
            std::string window;
            until([&] {
              window = output("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | tail -n1");
              return !window.empty();
            });
            std::string command = "xdotool windowfocus --sync " + window + " && xdotool key " + key;
            // An empty window means until gave up waiting for the dialog.
            if (window.empty() || std::system(command.c_str()) != 0) {
              std::fprintf(stderr, "could not press %s in \"%s\"\n", key.c_str(), title.c_str());
            }
          }).detach();
          responder->resolve_json("null");
        } else if (call.name == "probe_home") {
          std::string out;
          orvik::json::Writer writer(out);
          // Written as a JSON string, because the page parses the answer with JSON.parse.
          writer.string(dir.path().string());
          responder->resolve_json(out);
        } else if (call.name == "probe_remove_documents") {
          // std::filesystem::remove deletes only an empty folder or a file; without Documents, the
          // second bare-name save falls back to the home folder.
          std::filesystem::remove(dir / "Documents");
          responder->resolve_json("null");
        } else if (call.name == "probe_export_path") {
          std::string out;
          orvik::json::Writer writer(out);
          writer.string((dir / "export.csv").string());
          responder->resolve_json(out);
        } else if (call.name == "probe_report") {
          // Moves failures from -1 to 0 now that the page has reported.
          failures = 0;
          int count = 0;
          // Prints "ok" or "FAIL" per check, adding the detail only for failures.
          auto report = [&count](const std::string& name, bool passed, const std::string& detail) {
            ++count;
            if (!passed) ++failures;
            std::printf("%s %s%s%s\n", passed ? "ok  " : "FAIL", name.c_str(), passed ? "" : ": ",
                        passed ? "" : detail.c_str());
          };
          // Each row is the [name, passed, detail] triple that the page's check pushed.
          for (const auto& result : call.args.find("results")->as_array()) {
            const auto& row = result.as_array();
            report(row[0].as_string(), row[1].as_bool(), row[2].as_string());
          }
          // The stand-in browser got the link.
          std::string url;
          // The probe browser runs as a separate process, so its output file is polled until it is
          // non-empty or until gives up.
          until([&] {
            url = orvik::testing::read_file(opened);
            return !url.empty();
          });
          report("the default browser received the URL", url == "https://example.com/opened?q=1", url);
          report("no command ran for a frame", framed_calls == 0, std::to_string(framed_calls) + " ran");
          std::printf("%d passed, %d failed\n", count - failures, failures);
          std::fflush(stdout);
          std::error_code ignored;
          // _Exit runs no destructors, so TempDir cannot remove the folder; it is removed here,
          // with errors ignored.
          std::filesystem::remove_all(dir.path(), ignored);
          // Ends at once with the result, without returning into the shell.
          std::_Exit(failures == 0 ? 0 : 1);
        } else {
          // Unhandled names return false; the page sees this as "Command … not found".
          return false;
        }
        return true;
      });
  // Reached only if run_shell returns before the page reported.
  if (!status) std::fprintf(stderr, "the shell did not run: %s\n", status.error().c_str());
  std::printf("the probe page never reported\n");
  // The links to the system's folders go before the folder's own clean-up,
  // which would change the modes of what they point to.
  std::error_code ignored;
  std::filesystem::remove_all(dir / "system", ignored);
  // Any run that gets here counts as failed, because the page never reported.
  return 1;
}
