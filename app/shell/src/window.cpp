// The window application: the main window and its web view, the page's origin and navigation
// rules, the page's storage, automation for tests, close requests and file drops, and the
// event loop. Everything here runs on the main thread.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "lq/app/platform/folders.h"
#include "lq/app/platform/main_window.h"
#include "lq/app/core/startup.h"
#include "lq/app/core/window.h"
#include "lq/app/start/app_start.h"
#include "lq/app/start/program_end.h"
#include "lq/app/start/stop_signals.h"
#include "dialogs/close_hold.h"
#include "desktop/display_loss.h"
#include "desktop/own_folders.h"
#include "protocol.h"
#include "resources.h"
#include "shell.h"

namespace lq::shell {
namespace {

namespace proto = protocol;

// The generated application context: the window configuration and the page resources.
struct WindowConfig {
  const char* label = "main";
  const char* title = "Lumaquill";
  int width = 1440, height = 900;
  int min_width = 1024, min_height = 680;
  GdkRGBA background{0x26 / 255.0, 0x26 / 255.0, 0x26 / 255.0, 1.0};
  std::string start_page = proto::kStartPage;
  std::string shell_script;
};

WindowConfig build_context() {
  WindowConfig config;
  if (!find_page_resource("index.html")) throw std::runtime_error("the page resources hold no index.html");
  config.shell_script = std::string(shell_script());
  return config;
}

// Builds the context on a thread with an 8 MiB stack, as the start-up sequence asks.
WindowConfig build_context_on_big_stack() {
  struct Job {
    WindowConfig config;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    try {
      j->config = build_context();
    } catch (const std::exception& e) {
      app::log_line(fmt::format("[app] building the generated application context panicked: {}", e.what()));
      j->failed = true;
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) {
    pthread_attr_destroy(&attr);
    throw std::runtime_error("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (job.failed) std::exit(app::kExitPanic);
  return job.config;
}

std::string exe_folder() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  std::string dir;
  if (exe != nullptr) {
    gchar* d = g_path_get_dirname(exe);
    dir = d;
    g_free(d);
    g_free(exe);
  }
  return dir;
}

// Whether the environment variable `name` is set to a value other than "" and "0".
bool switched_on(const char* name) {
  const char* value = g_getenv(name);
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// Whether the machine offers a GPU to GL: a DRM render node, and no request for Mesa's software
// renderer.
bool gpu_for_gl() {
  if (switched_on("LIBGL_ALWAYS_SOFTWARE")) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

// Painting on the CPU, the web view takes a fresh zeroed buffer for every tile it repaints (up
// to 1 MB each, most of the window on some frames), and WebKit's own allocator soon hands the
// freed pages back to the system, so the next frame faults them all in again, which on a virtual
// machine costs much of a frame. The web process then takes its memory
// from the C library's allocator (WebKit's "Malloc" switch), in two arenas that serve blocks up
// to 16 MiB from their heaps and keep up to 32 MiB freed at their tops, and those heaps grow in
// transparent huge pages: a preview's pixels arriving in fresh memory then take a few faults
// instead of one for every page (docs/speed-preview-window.md). Settings
// already in the environment stand.
void keep_painting_memory() {
  g_setenv("Malloc", "1", FALSE);
  g_setenv("GLIBC_TUNABLES",
           "glibc.malloc.mmap_threshold=16777216:glibc.malloc.trim_threshold=33554432:glibc.malloc.arena_max=2:"
           "glibc.malloc.hugetlb=1",
           FALSE);
}

// Without a GPU, GL is Mesa's software renderer, and the web view painting the page's layers
// through it spends far longer on every frame that changes (a slider's move, a new preview) on a
// big window than its own CPU painting does. The page is then painted on the CPU. A choice
// already made in the environment stands. The web process inherits it.
void paint_on_cpu_without_gpu() {
  if (g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") == nullptr && !gpu_for_gl())
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  if (switched_on("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) keep_painting_memory();
}

// Sets those of the web view's switches in `wanted` that this version of WebKit has; a switch
// it lacks keeps its default.
void set_features(WebKitSettings* settings, std::initializer_list<std::pair<const char*, gboolean>> wanted) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (const auto& [id, on] : wanted)
      if (g_strcmp0(webkit_feature_get_identifier(feature), id) == 0)
        webkit_settings_set_feature_enabled(settings, feature, on);
  }
  webkit_feature_list_unref(features);
}

// Painting on the CPU, two of the web view's switches cost the window most of its frame time:
// - A 2D canvas that the web view draws "accelerated" still goes through Mesa's software GL:
//   every new preview put on the stage's canvas is uploaded to a GL texture on the page's main
//   thread and composited as a layer of its own. Drawn on the CPU with the rest of the page, a
//   new quick preview reaches the screen sooner.
// - Without the damage of each frame, the compositor redraws the whole window through software
//   GL on every frame that changes anything, spread over all cores while the engine renders the
//   preview. Told what changed, it redraws the one rectangle that holds all of a frame's changes
//   (little for a slider's move alone; changes at opposite ends of the window still cost nearly
//   the whole window).
void draw_frames_on_cpu(WebKitSettings* settings) {
  if (!switched_on("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) return;
  set_features(settings, {{"CanvasUsesAcceleratedDrawing", FALSE}, {"UseDamagingInformationForCompositing", TRUE}});
}

// The web view collects the page's garbage when the page's allocations call for it, not in the
// idle time it foresees between two frames: the moments it took for idle come just after a
// preview is asked for or has arrived, when the page still has the render's answer and the
// histograms to show, and a collection started there held the page's main thread for longer
// than a frame. Collected on demand, such long tasks after a full preview became rare
// (docs/speed-preview-window.md). When the collector runs does not depend on the painter, so
// this holds whether the page is painted on the processor or not.
void collect_garbage_on_demand(WebKitSettings* settings) {
  set_features(settings, {{"OpportunisticSweepingAndGarbageCollection", FALSE}});
}

// The web view's own storage (local storage, caches), kept across runs.
WebKitWebsiteDataManager* data_manager() {
  std::filesystem::path base = app::local_app_data();
  if (base.empty()) {
    auto tmp = app::temp_folder();
    if (tmp) base = *tmp;
  }
  std::filesystem::path root = base / app::kProductName / "webview";
  auto made = app::create_private_folder(root);
  if (!made) app::log_line(fmt::format("[app] web view storage unavailable: {}", made.error()));
  std::string data = (root / "data").string(), cache = (root / "cache").string();
  return WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                                                  "base-cache-directory", cache.c_str(), nullptr));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    app::log_line(fmt::format("[app] navigation to {} refused", uri != nullptr ? uri : "(none)"));
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no second window
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (std::strcmp(webkit_user_message_get_name(message), proto::kConnect) != 0) return FALSE;
  if (!is_app_view(shell, view)) {
    app::log_line("[app] a connection from outside the app page was refused");
    return TRUE;
  }
  receive_page_connection(shell, message);
  return TRUE;
}

// A crashed page process is restarted with a fresh page, a few times per run at most.
gboolean on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  static int restarts = 0;
  const bool again = ++restarts <= 3;
  app::log_line(
      fmt::format("[app] the page's process ended ({}){}", static_cast<int>(reason), again ? "; reloading" : ""));
  if (again) webkit_web_view_load_uri(view, proto::kStartPage);
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.closing || !shell.close_listened) return FALSE;
  send_page_event(*shell.link, "close-requested", "null");
  return TRUE;
}

// The view asks to close (window.close(), or an automation session ending).
void on_view_close(WebKitWebView*, gpointer data) { destroy_window(*static_cast<Shell*>(data)); }

void on_destroy(GtkWidget*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  shell.closing = true;
  lq::app::install_main_window(nullptr);
  shell.link->detach();
  shell.view = nullptr;
  shell.window = nullptr;
  end_the_window_loop();
}

// Whether the stop signal heard has been taken up by the main thread.
bool g_stop_taken = false;

// Main thread: takes up a stop signal that was heard and not yet taken up: the window goes, and
// the program ends as after a close, answering a host's job, except that the writes under way
// withdraw what they made rather than finish. One that comes while the end after a close waits
// turns that end into this one. True once a stop signal was taken up.
bool take_stop_signal(Shell& shell) {
  if (g_stop_taken || app::stop_signal_heard() == 0) return g_stop_taken;
  g_stop_taken = true;
  app::log_line(fmt::format("[app] asked to end ({})", app::stop_signal_name(app::stop_signal_heard())));
  end_as_stopped(shell);
  return true;
}

// A stop signal's way into the main loop: a source that only a loop running on the main thread
// dispatches, ready once the thread that hears the signals has noted one (and woken the loop). So
// nothing of the window runs on that thread, nor while no loop runs (during the start, before
// the main loop, or while the process leaves).
struct StopSource {
  GSource source;
  Shell* shell;
};

gboolean stop_source_ready(GSource*) { return !g_stop_taken && app::stop_signal_heard() != 0; }

GSource* attach_stop_source(Shell& shell) {
  static GSourceFuncs funcs = {[](GSource* source, gint* timeout) -> gboolean {
                                 *timeout = -1;
                                 return stop_source_ready(source);
                               },
                               stop_source_ready,
                               [](GSource* source, GSourceFunc, gpointer) -> gboolean {
                                 take_stop_signal(*reinterpret_cast<StopSource*>(source)->shell);
                                 return G_SOURCE_CONTINUE;
                               },
                               nullptr,
                               nullptr,
                               nullptr};
  GSource* source = g_source_new(&funcs, sizeof(StopSource));
  reinterpret_cast<StopSource*>(source)->shell = &shell;
  g_source_attach(source, nullptr);
  return source;
}

// The program's end once the window has gone: the main loop runs on while the end waits, so that a
// stop signal is still heard, until the end is over or has waited as long as it may. Nothing here
// touches a file.
void wait_for_the_end(app::ProgramEnd& end) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Waiting {
    app::ProgramEnd& end;
    GMainLoop* loop;
  } waiting{end, loop};
  const guint look = g_timeout_add(
      10,
      [](gpointer p) -> gboolean {
        auto& w = *static_cast<Waiting*>(p);
        w.end.tell_terminal_once_waiting();
        if (!w.end.over() && !w.end.past_limit()) return G_SOURCE_CONTINUE;
        g_main_loop_quit(w.loop);
        return G_SOURCE_REMOVE;
      },
      &waiting);
  if (!end.over()) g_main_loop_run(loop);
  else g_source_remove(look);
  g_main_loop_unref(loop);
}

// The back end's window requests, carried out on the main thread in the order they were made.
class ShellMainWindow : public lq::app::MainWindow {
 public:
  explicit ShellMainWindow(Shell& shell) : shell_(shell) {}
  void set_minimizable() override {}  // a GTK window can always be minimised
  void unminimize() override {
    post([](GtkWindow* w) { gtk_window_deiconify(w); });
  }
  void maximize() override {
    post([](GtkWindow* w) { gtk_window_maximize(w); });
  }
  void set_always_on_top(bool on) override {
    post([on](GtkWindow* w) { gtk_window_set_keep_above(w, on); });
  }
  void focus() override {
    post([](GtkWindow* w) { gtk_window_present(w); });
  }

 private:
  template <class F>
  void post(F request) {
    Shell* shell = &shell_;
    shell_.queue->post([shell, request] {
      if (shell->window && !shell->closing) request(shell->window);
    });
  }
  Shell& shell_;
};

// Dropped files: the paths come with the drag's data, which WebKit asks for while the drag
// moves over the view or at the drop itself; the drop sends them to the page as soon as both
// have happened. The page's own drop handling stays as it is.
struct DropState {
  Shell* shell;
  std::vector<std::string> paths;
  bool dropping = false;
};

void send_drop(DropState& drop) {
  if (!drop.paths.empty()) {
    Json paths = Json::array();
    for (const auto& p : drop.paths) paths.push_back(Json(p));
    send_page_event(*drop.shell->link, "drop",
                    Json{{"paths", paths}}.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  drop.paths.clear();
  drop.dropping = false;
}

void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer p) {
  auto& drop = *static_cast<DropState*>(p);
  drop.paths.clear();
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      drop.paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (drop.dropping) send_drop(drop);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer p) {
  auto& drop = *static_cast<DropState*>(p);
  if (drop.paths.empty()) drop.dropping = true;  // the data is still to come
  else send_drop(drop);
  return FALSE;
}

GtkWidget* on_automation_view(WebKitAutomationSession*, gpointer data) {
  return GTK_WIDGET(static_cast<Shell*>(data)->view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app::kProductName);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

WebKitWebContext* make_context(Shell& shell, const WindowConfig& config) {
  WebKitWebsiteDataManager* data = data_manager();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string ext_dir = exe_folder() + "/webext";
  if (!g_file_test((ext_dir + "/liblq-webext.so").c_str(), G_FILE_TEST_IS_REGULAR))
    app::log_line(fmt::format("[app] the page bridge is missing from {}: the page cannot reach the back end", ext_dir));
  webkit_web_context_set_web_extensions_directory(context, ext_dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 g_variant_new_string(config.shell_script.c_str()));
  register_app_scheme(shell, context);
  if (shell.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
  return context;
}

WebKitWebView* make_view(Shell& shell, WebKitWebContext* context, const WindowConfig& config) {
  WebKitSettings* settings = webkit_settings_new_with_settings("javascript-can-open-windows-automatically", FALSE,
                                                               "allow-file-access-from-file-urls", FALSE,
                                                               "allow-universal-access-from-file-urls", FALSE,
                                                               "enable-developer-extras",
                                                               shell.automation ? TRUE : FALSE,
                                                               "enable-write-console-messages-to-stdout",
                                                               shell.automation ? TRUE : FALSE, "enable-javascript",
                                                               TRUE, "javascript-can-access-clipboard", TRUE, nullptr);
  draw_frames_on_cpu(settings);
  collect_garbage_on_demand(settings);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "is-controlled-by-automation", shell.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  webkit_web_view_set_background_color(view, &config.background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &shell);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), &shell);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), &shell);
  auto* drop = new DropState{&shell, {}, false};
  g_object_set_data_full(G_OBJECT(view), "lq-drop", drop, [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect_after(view, "drag-data-received", G_CALLBACK(on_drag_data), drop);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), drop);
  return view;
}

GtkWindow* make_window(Shell& shell, const WindowConfig& config) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.title);
  gtk_window_set_role(window, config.label);
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, TRUE);
  gtk_window_maximize(window);
  // The background shown before the page paints.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #262626; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &shell);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &shell);
  // A close request made while a dialog of the page is up is heard once the dialog has gone.
  hold_close_behind_dialogs(window);
  return window;
}

}  // namespace

void destroy_window(Shell& shell) {
  if (shell.closing) return;
  shell.closing = true;
  gtk_widget_destroy(GTK_WIDGET(shell.window));
}

void end_as_stopped(Shell& shell) { shell.stops.stop(); }

}  // namespace lq::shell

namespace lq::app {

void prepare_window_environment() { lq::shell::paint_on_cpu_without_gpu(); }

void wake_window_for_stop(int) { g_main_context_wakeup(nullptr); }

int run_window(std::shared_ptr<AppState> state, std::span<char* const> args) {
  using namespace lq::shell;
  static Shell shell;  // lives until the process ends: late answers may still refer to it
  shell.state = std::move(state);
  shell.queue = MainQueue::create();
  shell.link = std::make_shared<PageLink>();
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] != nullptr && std::strcmp(args[i], "--automation") == 0) shell.automation = true;

  // A stop signal heard from the program's start on is taken up by the main loop, or by the start
  // itself at each step below: the window is then not made, not shown, or not run.
  shell.stops = StopRequests([] {
    if (shell.window != nullptr) destroy_window(shell);
  });
  note_start_job(args);
  attach_stop_source(shell);
  WindowConfig config = build_context_on_big_stack();
  config.start_page = start_page_for(args);
  // Building the application: without a display it fails, and that ends the run as a panic.
  if (!gtk_init_check(nullptr, nullptr))
    throw std::runtime_error("error while running Lumaquill: the display cannot be opened");
  end_in_order_when_display_lost(shell);
  keep_the_toolkit_out_of_the_home();
  setup_app(*shell.state);

  WebKitWebContext* context = nullptr;
  if (!take_stop_signal(shell)) {
    context = make_context(shell, config);
    shell.view = make_view(shell, context, config);
    shell.link->attach(shell.view);
    shell.window = make_window(shell, config);
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
    install_main_window(std::make_shared<ShellMainWindow>(shell));
    webkit_web_view_load_uri(shell.view, config.start_page.c_str());
  }
  if (!take_stop_signal(shell)) {
    gtk_widget_show_all(GTK_WIDGET(shell.window));
    gtk_widget_grab_focus(GTK_WIDGET(shell.view));
  }
  if (!take_stop_signal(shell)) run_the_window_loop();

  const int code = finish(shell.state, shell.stops, wait_for_the_end);
  if (context != nullptr) g_object_unref(context);
  return code;
}

}  // namespace lq::app
