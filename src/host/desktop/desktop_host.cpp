/*
 * Runs the page in a GTK window with a WebKit view, on the GTK main loop. RunOnMain and
 * RunOnMainSync move work from other threads onto that loop, and Gui holds the widgets and state
 * that this work touches. Run binds the operations and starts the bridge, builds the window,
 * installs any menu set earlier, loads the bridge's page URL and blocks in gtk_main. When the loop
 * ends, Run drains queued work, destroys the widgets, runs shutdown and stops the bridge. Menu
 * clicks are posted to the bridge's worker, while file dialogs run synchronously on the main loop.
 */
#include "host/desktop/desktop_host.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <future>

#include "host/app_dialogs.hpp"
#include "util/format.hpp"

namespace desktop {

namespace {

// Runs the heap-held function once; returning G_SOURCE_REMOVE drops the source, and GLib then
// frees the function through DeleteFunction.
gboolean InvokeOnce(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}
// Destroy notify paired with the new in RunOnMain, so each queued function is deleted after it has
// run.
void DeleteFunction(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Asks whether an existing file may be replaced.
bool ConfirmReplace(GtkWidget* parent, const std::string& path) {
  // Runs a nested modal loop; only the Replace button gives true, and closing the dialog any other
  // way counts as a refusal.
  gchar* base = g_path_get_basename(path.c_str());
  GtkWidget* ask = gtk_message_dialog_new(GTK_WINDOW(parent), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                          "A file named \"%s\" already exists. Do you want to replace it?", base);
  g_free(base);
  gtk_dialog_add_buttons(GTK_DIALOG(ask), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT, nullptr);
  bool replace = gtk_dialog_run(GTK_DIALOG(ask)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(ask);
  return replace;
}

// Minimum window size, lowered in Run to fit a smaller work area.
constexpr int kMinWidth = 1620;
constexpr int kMinHeight = 800;

}  // namespace

// With a null context GLib uses the default main context: fn is called directly when the calling
// thread already owns it, otherwise it is queued there.
void RunOnMain(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, InvokeOnce, new std::function<void()>(std::move(fn)),
                             DeleteFunction);
}

// On the owning thread fn runs inline, because waiting on the future there would block the very
// loop that has to run it. Otherwise the caller stays blocked until the loop has run fn, which is
// why fn may capture the caller's locals by reference.
void RunOnMainSync(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  std::promise<void> done;
  auto future = done.get_future();
  RunOnMain([&] {
    fn();
    done.set_value();
  });
  future.wait();
}

// Touched only on the main loop, except running, which Dialog and WindowOpen read from other
// threads before they block.
struct DesktopHost::Gui {
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  GtkWidget* webview = nullptr;
  GtkAccelGroup* accel = nullptr;
  // Click actions of the installed menu; replaced with it.
  std::vector<std::unique_ptr<std::function<void()>>> clicks;
  bool drop_pending = false;
  std::atomic<bool> running{false};
  std::unique_ptr<host::Menu> pending_menu;  // a menu set before the window exists
  std::string title;
};

namespace {

// The click pointer points into gui->clicks; PutMenuBar destroys the old items, which frees this
// data, before it clears that list.
struct ClickData {
  DesktopHost* host;
  std::function<void()>* click;
};

// A one-letter key is lowercased so that the key name resolves to the lowercase keyval, for
// example "S" to "s"; longer names such as "F5" are kept as they are.
std::string AcceleratorKey(const host::Accelerator& a) {
  std::string key = a.key;
  if (key.size() == 1) key[0] = static_cast<char>(g_ascii_tolower(key[0]));
  return key;
}

// Unknown modifiers are ignored; for example {"cmdorctrl", "shift"} gives Control plus Shift.
GdkModifierType AcceleratorMods(const host::Accelerator& a) {
  int mods = 0;
  for (const auto& m : a.modifiers) {
    if (m == "cmdorctrl")
      mods |= GDK_CONTROL_MASK;
    else if (m == "shift")
      mods |= GDK_SHIFT_MASK;
    else if (m == "alt")
      mods |= GDK_MOD1_MASK;
  }
  return static_cast<GdkModifierType>(mods);
}

}  // namespace

static void BuildMenuItems(DesktopHost* host, DesktopHost::Gui* gui, GtkWidget* shell, const host::Menu& menu);

// The copy gives the worker its own function, so a menu installed later, which clears gui->clicks,
// cannot leave the posted task pointing at freed storage.
static void OnMenuActivate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ClickData*>(data);
  // Actions may open dialogs, which run on this loop: run them on a worker.
  std::function<void()> click = *d->click;
  d->host->bridge().Post([click] { click(); });
}

// Destroy notify of the signal connection, run when the menu item is destroyed.
static void FreeClickData(gpointer data, GClosure*) { delete static_cast<ClickData*>(data); }

// Each submenu shares the window's accel group, so its shortcuts work while the menu is closed. An
// accelerator whose key name GDK does not know is left off without an error, and disabled items
// are built insensitive.
static void BuildMenuItems(DesktopHost* host, DesktopHost::Gui* gui, GtkWidget* shell, const host::Menu& menu) {
  for (const auto& item : menu.items) {
    GtkWidget* w = nullptr;
    switch (item.type) {
      case host::MenuItemType::Separator:
        w = gtk_separator_menu_item_new();
        break;
      case host::MenuItemType::Submenu: {
        w = gtk_menu_item_new_with_label(item.label.c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), gui->accel);
        if (item.submenu) BuildMenuItems(host, gui, sub, *item.submenu);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        break;
      }
      case host::MenuItemType::Text: {
        w = gtk_menu_item_new_with_label(item.label.c_str());
        if (item.click) {
          gui->clicks.push_back(std::make_unique<std::function<void()>>(item.click));
          g_signal_connect_data(w, "activate", G_CALLBACK(OnMenuActivate),
                                new ClickData{host, gui->clicks.back().get()}, FreeClickData, GConnectFlags(0));
        }
        if (item.accelerator) {
          guint key = gdk_keyval_from_name(AcceleratorKey(*item.accelerator).c_str());
          if (key != GDK_KEY_VoidSymbol)
            gtk_widget_add_accelerator(w, "activate", gui->accel, key, AcceleratorMods(*item.accelerator),
                                       GTK_ACCEL_VISIBLE);
        }
        break;
      }
    }
    gtk_widget_set_sensitive(w, !item.disabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
  }
}

// The order matters: the old items are destroyed first, which disconnects their handlers and frees
// their ClickData, and only then are the functions they point at cleared and a new accel group
// made.
static void PutMenuBar(DesktopHost* host, DesktopHost::Gui* gui, const host::Menu& menu) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(gui->menubar));
  for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  if (gui->accel) {
    gtk_window_remove_accel_group(GTK_WINDOW(gui->window), gui->accel);
    g_object_unref(gui->accel);
  }
  gui->clicks.clear();
  gui->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(gui->window), gui->accel);
  BuildMenuItems(host, gui, gui->menubar, menu);
  gtk_widget_show_all(gui->menubar);
}

// SIGINT and SIGTERM go through Quit, so the close check still applies; G_SOURCE_CONTINUE keeps
// the handler installed for a second signal after a refused close.
static gboolean OnSignal(gpointer data) {
  static_cast<DesktopHost*>(data)->Quit();
  return G_SOURCE_CONTINUE;
}

static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* host = static_cast<DesktopHost*>(data);
  // TRUE keeps the window open.
  return host->AllowCloseFromWindow() ? FALSE : TRUE;
}

// Clearing window tells queued tasks that it is gone; gtk_main then returns and Run continues with
// its shutdown.
static void OnDestroy(GtkWidget*, gpointer data) {
  auto* gui = static_cast<DesktopHost::Gui*>(data);
  gui->window = nullptr;
  gtk_main_quit();
}

// Native drops: taken before WebKit sees them and sent to the page.
static gboolean OnDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  // The flag marks the drag-data-received that follows as a native drop; returning TRUE claims the
  // drop for this handler.
  auto* gui = static_cast<DesktopHost::Gui*>(data);
  gui->drop_pending = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

static void OnDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
                               guint, guint time, gpointer data) {
  auto* host = static_cast<DesktopHost*>(data);
  // Without the flag the data belongs to a drag that WebKit itself asked for, so the handler lets
  // WebKit take it.
  if (!host->TakePendingDrop()) return;
  // Stopping the emission keeps WebKit's own handler from processing the same drop.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  host::Json paths = host::Json::array();
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path) {
      paths.push_back(std::string(path));
      g_free(path);
    }
  }
  g_strfreev(uris);
  gtk_drag_finish(context, TRUE, FALSE, time);
  if (!paths.empty()) host->Emit("host:file_drop", host::Json::array({x, y, paths}));
}

// The title is kept here and applied when Run makes the window.
DesktopHost::DesktopHost(host::HostOptions options, host::Dispatcher& dispatcher)
    : HostBase(options, dispatcher), gui_(std::make_unique<Gui>()) {
  gui_->title = options.title;
}

DesktopHost::~DesktopHost() { bridge_.Stop(); }

bool DesktopHost::AllowCloseFromWindow() { return RunBeforeClose(); }

// Reads and resets the flag, so each native drop is handled once.
bool DesktopHost::TakePendingDrop() {
  bool pending = gui_->drop_pending;
  gui_->drop_pending = false;
  return pending;
}

// The operations and the bridge are set up before any widget exists, so their errors return before
// GTK is touched, and PageUrl is ready when the view loads.
util::Error DesktopHost::Run() {
  if (auto err = BindCommonOperations("desktop")) return err;
  if (auto err = bridge_.Start()) return err;

  Gui* gui = gui_.get();
  gui->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(gui->window), gui->title.c_str());
  // The window fits the monitor's work area: the usual minimum size, made smaller on a
  // smaller screen, and opened at the work area's corner with its size.
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Without a primary monitor the first one is used; with none at all, the size is left at the
  // fixed minimum.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // For example, a 1366 by 768 work area gives a minimum of 1366 by 768, and a 1920 by 1080 one
    // gives 1620 by 800.
    gtk_widget_set_size_request(gui->window, std::min(kMinWidth, area.width), std::min(kMinHeight, area.height));
    gtk_window_set_default_size(GTK_WINDOW(gui->window), area.width, area.height);
    gtk_window_move(GTK_WINDOW(gui->window), area.x, area.y);
  } else {
    gtk_widget_set_size_request(gui->window, kMinWidth, kMinHeight);
  }
  gtk_window_set_resizable(GTK_WINDOW(gui->window), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(gui->window), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(gui->window), FALSE);
  gtk_window_maximize(GTK_WINDOW(gui->window));

  gui->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(gui->window), gui->box);
  gui->menubar = gtk_menu_bar_new();
  gtk_box_pack_start(GTK_BOX(gui->box), gui->menubar, FALSE, FALSE, 0);

  gui->webview = webkit_web_view_new();
  GdkRGBA background{27 / 255.0, 38 / 255.0, 54 / 255.0, 1 / 255.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(gui->webview), &background);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(gui->webview)), TRUE);
#endif
  gtk_box_pack_start(GTK_BOX(gui->box), gui->webview, TRUE, TRUE, 0);

  g_signal_connect(gui->window, "delete-event", G_CALLBACK(OnDeleteEvent), this);
  g_signal_connect(gui->window, "destroy", G_CALLBACK(OnDestroy), gui);
  g_signal_connect(gui->webview, "drag-drop", G_CALLBACK(OnDragDrop), gui);
  g_signal_connect(gui->webview, "drag-data-received", G_CALLBACK(OnDragDataReceived), this);

  // These sources are removed after gtk_main returns, so a signal arriving later does not queue a
  // Quit for a window that is being torn down.
  std::vector<guint> signal_sources;
  if (options_.handle_signals) {
    signal_sources.push_back(g_unix_signal_add(SIGINT, OnSignal, this));
    signal_sources.push_back(g_unix_signal_add(SIGTERM, OnSignal, this));
  }

  // Set before the menu is built; menus queued from now on find running set and a window present,
  // so they are installed directly.
  gui->running = true;
  // A menu set before Run is installed here; without one, an empty menu bar is built so that the
  // accel group exists.
  PutMenuBar(this, gui, gui->pending_menu ? *gui->pending_menu : host::Menu{});
  gui->pending_menu.reset();
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(gui->webview), bridge_.PageUrl().c_str());
  gtk_widget_show_all(gui->window);

  gtk_main();

  gui->running = false;
  for (guint id : signal_sources) g_source_remove(id);
  // Work queued for the loop while it was ending (dialogs see no window).
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // When the window was closed, OnDestroy has already cleared this, so only a window still open
  // after the loop is destroyed here.
  if (gui->window) gtk_widget_destroy(gui->window);
  if (gui->accel) {
    g_object_unref(gui->accel);
    gui->accel = nullptr;
  }
  gui->clicks.clear();
  RunShutdown();
  bridge_.Stop();
  return {};
}

// The copy outlives the caller's menu. Before Run, or once the window is gone, it is kept as the
// pending menu, and each later call replaces the pending one.
util::Error DesktopHost::InstallMenu(const host::Menu& menu) {
  auto copy = std::make_shared<host::Menu>(menu);
  RunOnMain([this, copy] {
    if (!gui_->running || !gui_->window) {
      gui_->pending_menu = std::make_unique<host::Menu>(*copy);
      return;
    }
    PutMenuBar(this, gui_.get(), *copy);
  });
  return {};
}

// The title is stored even without a window, so Run uses the latest one when it makes the window.
void DesktopHost::SetTitle(std::string_view title) {
  std::string t(title);
  RunOnMain([this, t] {
    gui_->title = t;
    if (gui_->window) gtk_window_set_title(GTK_WINDOW(gui_->window), t.c_str());
  });
}

// No-op once the window is gone; when the close check refuses, the window stays open.
void DesktopHost::Quit() {
  RunOnMain([this] {
    if (!gui_->window) return;
    if (RunBeforeClose()) gtk_widget_destroy(gui_->window);
  });
}

// Checking running before RunOnMainSync makes a call with no loop running return an error instead
// of waiting. Cancelling the dialog returns an empty string, not an error.
util::Result<std::string> DesktopHost::Dialog(bool save, const host::DialogOptions& options) {
  if (!gui_->running) return util::Fail(util::Error("the window is not open"));
  util::Result<std::string> result = std::string();
  RunOnMainSync([&] {
    if (!gui_->window) {
      result = util::Fail(util::Error("the window is not open"));
      return;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.c_str(), gui_->window ? GTK_WINDOW(gui_->window) : nullptr,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (!options.default_directory.empty())
      gtk_file_chooser_set_current_folder(chooser, options.default_directory.c_str());
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!options.default_filename.empty())
        gtk_file_chooser_set_current_name(chooser, options.default_filename.c_str());
    }
    std::vector<GtkFileFilter*> filters;
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.display_name.c_str());
      size_t start = 0;
      // Patterns are split at semicolons and empty parts are skipped, so "*.png;*.jpg" adds
      // "*.png" and "*.jpg", while "" adds none.
      while (start <= f.pattern.size()) {
        size_t end = f.pattern.find(';', start);
        std::string p = f.pattern.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!p.empty()) gtk_file_filter_add_pattern(filter, p.c_str());
        if (end == std::string::npos) break;
        start = end + 1;
      }
      gtk_file_chooser_add_filter(chooser, filter);
      filters.push_back(filter);
    }
    // The dialog runs again whenever the user declines to replace the file with the longer name;
    // any other response ends the loop with the result as it stands.
    while (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      gchar* name = gtk_file_chooser_get_filename(chooser);
      if (!name) break;
      std::string chosen(name);
      g_free(name);
      if (save && !options.filters.empty()) {
        // A name typed without extension gets the chosen filter's one; replacing a file
        // of that longer name asks, as the dialog asked for the typed one.
        auto it = std::find(filters.begin(), filters.end(), gtk_file_chooser_get_filter(chooser));
        // filters is filled in the same order as options.filters, so the index matches; when the
        // chosen filter is not found, the first filter's extension is used.
        const host::FileFilter& filter = options.filters[it == filters.end() ? 0 : it - filters.begin()];
        std::string full = host::WithFilterExtension(chosen, filter);
        // For example, "notes" typed under a "*.txt" filter becomes "notes.txt"; if that file
        // exists and the user declines, the typed name is put back and the dialog opens again.
        if (full != chosen && g_file_test(full.c_str(), G_FILE_TEST_EXISTS) && !ConfirmReplace(gui_->window, full)) {
          gchar* typed = g_path_get_basename(chosen.c_str());
          gtk_file_chooser_set_current_name(chooser, typed);
          g_free(typed);
          continue;
        }
        chosen = full;
      }
      result = std::move(chosen);
      break;
    }
    g_object_unref(dialog);
  });
  return result;
}

util::Result<std::string> DesktopHost::OpenFileDialog(const host::DialogOptions& options) {
  return Dialog(false, options);
}
util::Result<std::string> DesktopHost::SaveFileDialog(const host::DialogOptions& options) {
  return Dialog(true, options);
}

std::string DesktopHost::WindowTitle() {
  std::string title;
  RunOnMainSync([&] {
    if (gui_->window) title = gtk_window_get_title(GTK_WINDOW(gui_->window));
  });
  return title;
}

// The running check keeps a caller off RunOnMainSync when no loop is running to answer.
bool DesktopHost::WindowOpen() {
  bool open = false;
  if (!gui_->running) return false;
  RunOnMainSync([&] { open = gui_->window != nullptr; });
  return open;
}

void DesktopHost::CloseWindow() {
  RunOnMain([this] {
    if (gui_->window) gtk_window_close(GTK_WINDOW(gui_->window));
  });
}

// Gives a zero rectangle while the window is closed or not realized.
DesktopHost::Rect DesktopHost::WindowFrame() {
  Rect r;
  RunOnMainSync([&] {
    GdkWindow* w = gui_->window ? gtk_widget_get_window(gui_->window) : nullptr;
    if (!w) return;
    GdkRectangle frame;
    gdk_window_get_frame_extents(w, &frame);
    r = {frame.x, frame.y, frame.width, frame.height};
  });
  return r;
}

// Uses the monitor holding the window, or the primary one when there is no window; a zero
// rectangle when there is no monitor.
DesktopHost::Rect DesktopHost::MonitorWorkArea() {
  Rect r;
  RunOnMainSync([&] {
    GdkWindow* w = gui_->window ? gtk_widget_get_window(gui_->window) : nullptr;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = w ? gdk_display_get_monitor_at_window(display, w) : gdk_display_get_primary_monitor(display);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    r = {area.x, area.y, area.width, area.height};
  });
  return r;
}

// Writes one line per item, "---" for separators, with " [disabled]" and accelerator names
// appended, then recurses into submenus with the prefix "Label/".
static void Describe(GtkWidget* shell, const std::string& prefix, std::vector<std::string>& out) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* c = children; c; c = c->next) {
    GtkWidget* w = GTK_WIDGET(c->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      out.push_back(prefix + "---");
      continue;
    }
    std::string label = gtk_menu_item_get_label(GTK_MENU_ITEM(w)) ? gtk_menu_item_get_label(GTK_MENU_ITEM(w)) : "";
    std::string line = prefix + label;
    if (!gtk_widget_get_sensitive(w)) line += " [disabled]";
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w));
    GList* closures = gtk_widget_list_accel_closures(w);
    for (GList* c2 = closures; c2; c2 = c2->next) {
      auto* closure = static_cast<GClosure*>(c2->data);
      GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
      if (!group) continue;
      // Finds the key bound to this exact closure in its group, so only the item's own accelerator
      // is named.
      GtkAccelKey* key = gtk_accel_group_find(
          group, [](GtkAccelKey*, GClosure* cl, gpointer data) -> gboolean { return cl == data; }, closure);
      if (key && key->accel_key) {
        gchar* name = gtk_accelerator_name(key->accel_key, key->accel_mods);
        line += std::string(" ") + name;
        g_free(name);
      }
    }
    g_list_free(closures);
    out.push_back(line);
    if (sub) Describe(sub, prefix + label + "/", out);
  }
  g_list_free(children);
}

std::vector<std::string> DesktopHost::MenuBarDescription() {
  std::vector<std::string> out;
  RunOnMainSync([&] {
    if (gui_->menubar) Describe(gui_->menubar, "", out);
  });
  return out;
}

// When gtk_init_check cannot open the display, no host is made and the caller gets the error
// instead.
util::Result<std::unique_ptr<host::HostBase>> MakeDesktopHost(host::HostOptions options, host::Dispatcher& dispatcher,
                                                              int* argc, char*** argv) {
  if (!gtk_init_check(argc, argv)) return util::Fail(util::Error("cannot open the display"));
  return std::unique_ptr<host::HostBase>(std::make_unique<DesktopHost>(options, dispatcher));
}

}  // namespace desktop
