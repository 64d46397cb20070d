// The console's shell on GTK 3 and WebKitGTK (the 4.1 interface).
//
// The page is served from the custom scheme of app_context.hpp, registered as secure, with the
// content security policy on every response. Every navigation off the console's own origin and
// every new window is refused. The page's side of the bridge is the three page scripts of the
// context, injected into the top frame before any page script; they talk to one script message
// handler that replies. Messages (JSON texts):
//
//   {"op":"invoke","command":C,"args":A}   a console command          reply: its JSON value
//   {"op":"message","text":T}              message box, returns now   reply: null
//   {"op":"ask","text":T}                  OK/Cancel box              reply: true for OK
//   {"op":"open","url":U}                  link opener                refused: not granted
//
// Every reply is the text {"ok":true,"value":V} or {"ok":false,"error":E}.

#include "console/ui/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "core/util/json_reader.hpp"
#include "core/util/json_writer.hpp"

namespace vardok::console::ui {
namespace {

// One message waiting for its reply. The WebKit objects are released on the event-loop thread
// only, when the reply is delivered; a reply that is never sent keeps them (the page's promise
// stays open).
struct PendingReply {
    // Holds a reference of its own, taken in on_script_message and given back in deliver_reply.
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;  // of the message, in which the reply value is made
};

// Carries a finished reply text to the event loop; deliver_reply frees both the job and its
// `pending`.
struct ReplyJob {
    PendingReply* pending;
    std::string text;
};

// Runs on the event-loop thread, the only place where the WebKit objects may be touched. It
// answers the page's promise, then gives back the two references that on_script_message took and
// frees both structures. Returning G_SOURCE_REMOVE makes it run once.
gboolean deliver_reply(gpointer data) {
    auto* job = static_cast<ReplyJob*>(data);
    // The reply travels as a string: the web process builds the page's value from it.
    JSCValue* value = jsc_value_new_string(job->pending->context, job->text.c_str());
    webkit_script_message_reply_return_value(job->pending->reply, value);
    g_object_unref(value);
    g_object_unref(job->pending->context);
    webkit_script_message_reply_unref(job->pending->reply);
    delete job->pending;
    delete job;
    return G_SOURCE_REMOVE;
}

// Wraps a result in the envelope that the page's core script unwraps: a value 5 becomes
// {"ok":true,"value":5}, an error "no job" becomes {"ok":false,"error":"no job"}, which the script
// throws as a plain string.
std::string reply_text(const Result<util::JsonValue>& result) {
    util::JsonValue reply = util::JsonValue::object();
    if (result) {
        reply.set("ok", util::JsonValue::boolean(true));
        reply.set("value", *result);
    } else {
        reply.set("ok", util::JsonValue::boolean(false));
        reply.set("error", util::JsonValue::string(result.error()));
    }
    return util::to_json(reply);
}

// Sends the reply from any thread, exactly once per message: `pending` is gone afterwards.
void send_reply(PendingReply* pending, const Result<util::JsonValue>& result) {
    // The text is built on the calling thread, so `result` need not outlive this call. On the
    // event-loop thread the delivery can happen before g_main_context_invoke returns; from another
    // thread it is queued. Either way the caller must not use `pending` again.
    auto* job = new ReplyJob{pending, reply_text(result)};
    g_main_context_invoke(nullptr, deliver_reply, job);
}

// A thin view of the main window that does not own it. on_activate makes one on the stack for each
// callback, so a callback must not keep the pointer. The GTK calls used here report no result,
// which is why each method returns ok.
class GtkShellWindow final : public ShellWindow {
  public:
    explicit GtkShellWindow(GtkWindow* window) : m_window(window) {}

    Status set_title(std::string_view title) override {
        // The copy supplies the terminating zero that GTK needs and a string_view does not
        // promise.
        gtk_window_set_title(m_window, std::string(title).c_str());
        return ok();
    }
    Status unminimize() override {
        gtk_window_deiconify(m_window);
        return ok();
    }
    Status focus() override {
        gtk_window_present(m_window);
        return ok();
    }

  private:
    GtkWindow* m_window;
};

// The state that all signal handlers share through their data pointer. It lives on the stack of
// run_shell, so it exists for the whole run of the event loop, and it is used on the event-loop
// thread without a lock. A null `window` means that the first activation has not happened yet.
struct Shell {
    const AppContext* context = nullptr;
    ShellOptions options;
    GtkApplication* app = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // Owned by the view once create_window has handed it over; from then on this is a borrowed
    // pointer.
    WebKitUserContentManager* content = nullptr;
    std::vector<std::string> refused;  // navigations and new windows refused, for the tests
    std::vector<std::string> opened;   // addresses given to the link opener, for the tests
};

// A member that is absent and one that is not a string both read as empty text, so callers that
// must tell them apart check the member themselves.
std::string text_member(const util::JsonValue& message, std::string_view name) {
    const util::JsonValue* value = message.find(name);
    return value != nullptr && value->type() == util::JsonType::string ? value->as_string() : std::string();
}

// Closes either kind of box. `data` is null for a plain message, whose reply was sent when the box
// opened. For a question only the OK button counts as true; Cancel, Escape and the window's close
// button all answer false.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    if (data != nullptr) {
        send_reply(static_cast<PendingReply*>(data), util::JsonValue::boolean(response == GTK_RESPONSE_OK));
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A message box over the main window; `pending` (may be null) gets the answer when it closes.
void show_message_box(Shell& shell, const std::string& text, bool ask, PendingReply* pending) {
    // The text goes in as an argument of "%s", so that a percent sign in it, as in "50% done", is
    // shown and not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        shell.window, GTK_DIALOG_DESTROY_WITH_PARENT, ask ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
        ask ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(shell.window));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
    // Showing the box does not wait for the user. The event loop goes on, and on_message_response
    // finishes the work later, which is why `pending` has to travel with the signal.
    gtk_widget_show(dialog);
}

// --- test operations -----------------------------------------------------------------------------

util::JsonValue window_report(Shell& shell) {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    gtk_window_get_size(shell.window, &width, &height);
    gtk_window_get_position(shell.window, &x, &y);
    GdkScreen* screen = gtk_window_get_screen(shell.window);
    // Stays all zero when the display has no monitor, and the report then gives a screen of 0 by
    // 0. The size reported is that of the display's monitor number 0.
    GdkRectangle monitor{};
    GdkDisplay* display = gdk_screen_get_display(screen);
    GdkMonitor* primary = gdk_display_get_monitor(display, 0);
    if (primary != nullptr) {
        gdk_monitor_get_geometry(primary, &monitor);
    }
    util::JsonValue out = util::JsonValue::object();
    out.set("title", util::JsonValue::string(gtk_window_get_title(shell.window)));
    out.set("width", util::JsonValue::i64(width));
    out.set("height", util::JsonValue::i64(height));
    out.set("x", util::JsonValue::i64(x));
    out.set("y", util::JsonValue::i64(y));
    out.set("screen_width", util::JsonValue::i64(monitor.width));
    out.set("screen_height", util::JsonValue::i64(monitor.height));
    out.set("has_icon", util::JsonValue::boolean(gtk_window_get_icon(shell.window) != nullptr));
    return out;
}

// Keeps the reply and the file path while WebKit takes the picture; on_snapshot deletes it.
struct SnapshotJob {
    PendingReply* pending;
    std::string path;
};

// Ends the snapshot started by test_operation. Each path through it sends exactly one reply: the
// failed snapshot, the failed write, or the path and size of the picture.
void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<SnapshotJob*>(data);
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (surface == nullptr) {
        send_reply(job->pending,
                   fail(std::string("snapshot failed: ") + (error != nullptr ? error->message : "")));
    } else {
        const cairo_status_t status = cairo_surface_write_to_png(surface, job->path.c_str());
        util::JsonValue out = util::JsonValue::object();
        out.set("path", util::JsonValue::string(job->path));
        // Width and height are read before the surface is destroyed, while the reply waits until
        // the outcome of the write is known.
        out.set("width", util::JsonValue::i64(cairo_image_surface_get_width(surface)));
        out.set("height", util::JsonValue::i64(cairo_image_surface_get_height(surface)));
        cairo_surface_destroy(surface);
        if (status == CAIRO_STATUS_SUCCESS) {
            send_reply(job->pending, out);
        } else {
            send_reply(job->pending, fail(std::string("cannot write ") + job->path));
        }
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    delete job;
}

// Gives back the reference that on_chooser_folder_changed took, which kept the chooser alive until
// this idle call.
gboolean accept_chooser(gpointer data) {
    gtk_dialog_response(GTK_DIALOG(data), GTK_RESPONSE_ACCEPT);
    g_object_unref(data);
    return G_SOURCE_REMOVE;
}

void on_chooser_folder_changed(GtkFileChooser* chooser, gpointer) {
    // Disconnects itself first, so that a further folder change cannot answer the same chooser
    // twice.
    g_signal_handlers_disconnect_by_func(chooser, reinterpret_cast<gpointer>(on_chooser_folder_changed),
                                         nullptr);
    // Answered once the chooser has finished its own handling of the change.
    g_idle_add(accept_chooser, g_object_ref(chooser));
}

// Accepts `chooser` once it shows `folder`: the chooser learns its folder asynchronously, and
// only then does its answer name it.
void accept_in_folder(GtkDialog* chooser, const std::string& folder) {
    char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    // The chooser may have no current folder and give null, which must be ruled out before the
    // comparison. The comparison is on the exact text of the path.
    const bool there = current != nullptr && folder == current;
    g_free(current);
    if (there) {
        gtk_dialog_response(chooser, GTK_RESPONSE_ACCEPT);
        return;
    }
    // The handler is connected before the folder is set, so that a change reported during the call
    // itself is not missed.
    g_signal_connect(chooser, "current-folder-changed", G_CALLBACK(on_chooser_folder_changed), nullptr);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
}

// Runs as an idle call, so the handler that asked for the end returns to the event loop before the
// application quits.
gboolean quit_soon(gpointer data) {
    g_application_quit(G_APPLICATION(data));
    return G_SOURCE_REMOVE;
}

// A test operation, or false when `op` names none.
bool test_operation(Shell& shell, const std::string& op, const util::JsonValue& message,
                    PendingReply* pending) {
    // For every operation known here `pending` is used up, either by a reply in its branch or by
    // on_snapshot later. When the result is false it is untouched, and the caller still has to
    // answer it.
    if (op == "test_window") {
        send_reply(pending, window_report(shell));
    } else if (op == "test_shrink") {
        gtk_window_resize(shell.window, 300, 200);
        send_reply(pending, util::JsonValue::null());
    } else if (op == "test_answer_dialogs") {
        const util::JsonValue* answer = message.find("ok");
        // Without an "ok" member the boxes are cancelled.
        const gint response = answer != nullptr && answer->as_bool() ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL;
        GList* windows = gtk_window_list_toplevels();
        // Answering a box destroys it through on_message_response, so the boxes are gathered
        // before the first one is answered. The list freed below is only the container, not the
        // windows in it. The reply is the number of boxes answered, for example 2 when two were
        // open.
        std::vector<GtkDialog*> open;
        for (GList* item = windows; item != nullptr; item = item->next) {
            if (GTK_IS_MESSAGE_DIALOG(item->data)) {
                open.push_back(GTK_DIALOG(item->data));
            }
        }
        g_list_free(windows);
        for (GtkDialog* dialog : open) {
            gtk_dialog_response(dialog, response);
        }
        send_reply(pending, util::JsonValue::u64(open.size()));
    } else if (op == "test_answer_chooser") {
        // The file chooser on screen (the native chooser's own dialog): accepted in the folder
        // `folder` (else the test output folder), or cancelled.
        GtkDialog* chooser = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
                // When several choosers are visible, the last one in the list is taken.
                chooser = GTK_DIALOG(item->data);
            }
        }
        g_list_free(windows);
        if (chooser != nullptr) {
            const util::JsonValue* accept = message.find("accept");
            if (accept != nullptr && accept->as_bool()) {
                std::string folder = text_member(message, "folder");
                if (folder.empty()) {
                    folder = shell.options.test_output;
                }
                accept_in_folder(chooser, folder);
            } else {
                gtk_dialog_response(chooser, GTK_RESPONSE_CANCEL);
            }
        }
        // True says only that a chooser was found. Its acceptance may still be waiting for the
        // folder change that accept_in_folder asked for.
        send_reply(pending, util::JsonValue::boolean(chooser != nullptr));
    } else if (op == "test_refused" || op == "test_opened") {
        util::JsonValue list = util::JsonValue::array();
        for (const auto& uri : op == "test_refused" ? shell.refused : shell.opened) {
            list.push(util::JsonValue::string(uri));
        }
        send_reply(pending, list);
    } else if (op == "test_screenshot") {
        // The file is named by `name` (letters, digits and hyphens; "window" when absent).
        std::string name = text_member(message, "name");
        // The name becomes part of a file path, so only 1 to 64 lower-case letters, digits and
        // hyphens pass; a slash or a dot does not. "start-2" gives "start-2.png" in the test
        // output folder, while "Start" falls back to "window.png" because of its capital.
        bool plain = !name.empty() && name.size() <= 64;
        for (const char c : name) {
            plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
        }
        // Both the job and `pending` now belong to on_snapshot, so this branch sends no reply of
        // its own.
        auto* job =
            new SnapshotJob{pending, shell.options.test_output + "/" + (plain ? name : "window") + ".png"};
        webkit_web_view_get_snapshot(shell.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                     nullptr, on_snapshot, job);
    } else if (op == "test_report") {
        const util::JsonValue* report = message.find("report");
        std::printf("SCENARIO %s\n", util::to_json(report != nullptr ? *report : util::JsonValue()).c_str());
        // Standard output may be a buffered pipe; the flush hands the line to its reader now and
        // not when the process ends.
        std::fflush(stdout);
        send_reply(pending, util::JsonValue::null());
        if (shell.options.quit_after_report) {
            g_idle_add(quit_soon, shell.app);
        }
    } else {
        return false;
    }
    return true;
}

// --- the bridge ----------------------------------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    // The message and its reply belong to WebKit and are only lent for the duration of this
    // handler, while the answer may come much later. Both therefore get a reference of their own
    // before any check, so that the refusals below can go through send_reply as well.
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};

    // Only the console's own page may use the bridge; navigation never leaves it, this is the
    // second lock on the same door.
    const char* page_uri = webkit_web_view_get_uri(shell.view);
    // The address is that of the page the view shows now, read again for each message; a view
    // without an address is refused too.
    if (page_uri == nullptr || !own_origin_path(page_uri)) {
        send_reply(pending, fail("the bridge is not open to this page"));
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        send_reply(pending, fail("a shell message is a JSON text"));
        return TRUE;
    }
    // The text is a copy made for the caller and is freed as soon as it has been parsed.
    char* raw = jsc_value_to_string(value);
    auto message = util::parse_json(raw != nullptr ? raw : "");
    g_free(raw);
    if (!message || message->type() != util::JsonType::object) {
        send_reply(pending, fail("a shell message is a JSON object"));
        return TRUE;
    }
    const std::string op = text_member(*message, "op");
    if (op == "invoke") {
        const util::JsonValue* command = message->find("command");
        if (command == nullptr || command->type() != util::JsonType::string) {
            send_reply(pending, fail("a command call names its command"));
            return TRUE;
        }
        // A call without "args" reaches the back end with an empty object. A value that is there
        // is passed on as sent, whatever its JSON type, so each command has to check its own
        // arguments.
        const util::JsonValue* args = message->find("args");
        // This runs on the event-loop thread, so a dispatch that does long work before returning
        // holds up the window. The reply function holds a bare pointer that its first call uses
        // up; it must be called exactly once, from any thread, even when the command fails.
        shell.options.dispatch(command->as_string(), args != nullptr ? *args : util::JsonValue::object(),
                               [pending](Result<util::JsonValue> result) { send_reply(pending, result); });
    } else if (op == "message") {
        show_message_box(shell, text_member(*message, "text"), false, nullptr);
        // The page gets its answer while the box is still open, so a script that shows a message
        // goes on without waiting.
        send_reply(pending, util::JsonValue::null());
    } else if (op == "ask") {
        // Nothing is sent here: `pending` goes to the box, and on_message_response answers when
        // the user closes it.
        show_message_box(shell, text_member(*message, "text"), true, pending);
    } else if (op == "open") {
        if (shell.options.test_operations) {
            // The address is only noted for test_opened; the request is refused below in test
            // builds as well.
            shell.opened.push_back(text_member(*message, "url"));
        }
        send_reply(pending, fail("Shell operation open is not allowed"));
    } else if (!shell.options.test_operations || !test_operation(shell, op, *message, pending)) {
        // `pending` is still unanswered here: either test operations are off and none was tried,
        // or test_operation did not know the name.
        send_reply(pending, fail("Shell operation " + op + " not found"));
    }
    // Returning TRUE tells WebKit that the message is handled and that its reply comes through the
    // kept reference, now or later.
    return TRUE;
}

// --- serving the page ----------------------------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& shell = *static_cast<Shell*>(data);
    // Query and fragment are gone after this step, so "/app.js?v=2" finds the entry "/app.js", and
    // "/" finds the start page.
    const auto path = own_origin_path(webkit_uri_scheme_request_get_uri(request));
    const Asset* asset = path ? find_asset(*shell.context->assets, *path) : nullptr;
    if (asset == nullptr) {
        finish_not_found(request);
        return;
    }
    auto bytes = asset_bytes(*asset);
    if (!bytes) {
        // The page learns only that the file was not found; the real cause goes to standard error.
        std::fprintf(stderr, "%s\n", bytes.error().c_str());
        finish_not_found(request);
        return;
    }
    // WebKit reads the body after this function has returned, so the bytes move into a string on
    // the heap. The free function given to the GBytes deletes that string when the last reference
    // to the bytes is dropped.
    auto* owned = new std::string(std::move(*bytes));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // The type and the policy follow the entry's own path and not the request's, so both always
    // belong to the file that is served.
    webkit_uri_scheme_response_set_content_type(response, std::string(media_type(asset->path)).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                content_security_policy(*shell.context->assets, asset->path).c_str());
    // The response takes over the headers, which is why they are not released below with the other
    // objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Only this function's references are dropped: the request keeps the response, the response
    // its stream, and the stream its bytes, as long as WebKit needs them.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

// --- navigation lock -----------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    // Other decisions, such as the one on a response, are left to WebKit's default by returning
    // FALSE.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only a navigation within the console's origin goes through. A new window is refused even for
    // an address on that origin, as its decision has the other type.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && own_origin_path(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        // A request without an address is kept as an empty text, so the list still counts it.
        shell.refused.emplace_back(uri != nullptr ? uri : "");
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// Null tells WebKit that no view was made for the request, so a script that asks for a new window
// gets none.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// Every download is cancelled as it starts, whichever view of this web context began it.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    // The event is only reported: the window stays open and the page is not loaded again.
    std::fprintf(stderr, "the page's web process ended (reason %d)\n", static_cast<int>(reason));
}

// --- the window ----------------------------------------------------------------------------------

GdkPixbuf* icon_pixbuf(const AppContext& context) {
    if (!context.icon_png) {
        return nullptr;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) {
        return nullptr;
    }
    GdkPixbuf* pixbuf = nullptr;
    const auto* data = reinterpret_cast<const guchar*>(context.icon_png->data());
    // The image counts as complete only after the loader has been closed without error, so the
    // pixbuf is fetched after both steps.
    if (gdk_pixbuf_loader_write(loader, data, context.icon_png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) {
            // The loader owns the pixbuf and releases it when it goes; the extra reference keeps
            // the picture for the caller.
            g_object_ref(pixbuf);
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

// Must run once, before the first page is loaded, since without the handler the start address
// cannot be served. It works on the default web context, which is the one the view made in
// create_window belongs to.
void register_scheme(Shell& shell) {
    WebKitWebContext* web = webkit_web_context_get_default();
    const std::string scheme(k_scheme);
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), on_scheme_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    g_signal_connect(web, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void add_page_scripts(Shell& shell) {
    const std::string pattern = std::string(k_origin) + "/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    // The scripts run in the order they are added. The core script has to come first, because the
    // dialog and opener scripts give up when window.vardokShell does not exist yet.
    for (const auto& source : shell.context->page_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(shell.content, script);
        // The manager holds its own reference to each added script, so this one can go.
        webkit_user_script_unref(script);
    }
    if (shell.options.test_operations && !shell.options.test_script.empty()) {
        WebKitUserScript* script =
            webkit_user_script_new(shell.options.test_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
        webkit_user_content_manager_add_script(shell.content, script);
        webkit_user_script_unref(script);
    }
}

// Builds the window from the inside out: the content manager with its scripts and message handler,
// the view on top of it, then the window around the view. The page is loaded only after all
// handlers are connected, so its first script already finds the bridge and its first navigation
// already passes on_decide_policy.
void create_window(Shell& shell) {
    const WindowConfig& config = shell.context->window;
    shell.content = webkit_user_content_manager_new();
    add_page_scripts(shell);
    // The part after "::" must be the same text as k_message_handler, which the next call
    // registers; with two different names the page's messages would not reach on_script_message.
    // The signal is connected before the registration, so no message can arrive without a
    // receiver.
    g_signal_connect(shell.content, "script-message-with-reply-received::vardok",
                     G_CALLBACK(on_script_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        shell.content, std::string(k_message_handler).c_str(), nullptr);

    shell.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(shell.content));
    // The view keeps the manager alive from here on.
    g_object_unref(shell.content);
    WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // In test builds the page's console output goes to standard output, beside the SCENARIO line.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, shell.options.test_operations);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "create", G_CALLBACK(on_create), &shell);
    g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);

    GtkWidget* window = gtk_application_window_new(shell.app);
    shell.window = GTK_WINDOW(window);
    gtk_widget_set_name(window, std::string(config.label).c_str());
    gtk_window_set_title(shell.window, std::string(config.title).c_str());
    gtk_window_set_default_size(shell.window, config.width, config.height);
    if (config.centered) {
        gtk_window_set_position(shell.window, GTK_WIN_POS_CENTER);
    }
    // The page's area is the window's inner size: its minimum is the window's minimum.
    gtk_widget_set_size_request(GTK_WIDGET(shell.view), config.min_width, config.min_height);
    // The window takes its own reference to the icon, so the one from icon_pixbuf is released
    // here.
    if (GdkPixbuf* icon = icon_pixbuf(*shell.context)) {
        gtk_window_set_icon(shell.window, icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
    const std::string start = std::string(k_origin) + std::string(config.start_path);
    webkit_web_view_load_uri(shell.view, start.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(shell.window);
}

// GApplication raises this for the first start and again for each later start handed over to this
// process. The first one builds everything; the later ones must not, as the scheme may be
// registered only once.
void on_activate(GtkApplication*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (shell.window != nullptr) {
        // A later start of the program, handed over through the session bus.
        if (shell.options.second_start) {
            GtkShellWindow window(shell.window);
            shell.options.second_start(&window);
        }
        return;
    }
    register_scheme(shell);
    create_window(shell);
    // The load has been requested by now, but the page's messages arrive through the event loop,
    // which does not go on before this callback returns. The hook can therefore finish its work
    // ahead of the first call.
    if (shell.options.setup_hook) {
        GtkShellWindow window(shell.window);
        shell.options.setup_hook(&window);
    }
}

// GLib calls this from the event loop and not inside the signal itself, so ordinary library calls
// are allowed. The source is kept, because run_shell removes it by its id afterwards, and that id
// must still exist then.
gboolean on_terminate_signal(gpointer data) {
    g_application_quit(G_APPLICATION(data));
    return G_SOURCE_CONTINUE;
}

// Connects to the bus and waits for the outcome, so that run_shell can choose its mode before the
// application object is made. Only this reference to the connection is given back.
bool session_bus_reachable() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_error_free(error);
        return false;
    }
    g_object_unref(bus);
    return true;
}

}  // namespace

// Display, bus, application object and registration come in this order, and a failure in any of
// them but the bus ends the start with 101. After that the event loop runs until the window is
// closed or a signal asks for the end.
int run_shell(const AppContext& context, ShellOptions options) {
    // The signal handlers keep the address of this object, so it must stay in place until
    // g_application_run has returned.
    Shell shell;
    shell.context = &context;
    shell.options = std::move(options);

    GError* error = nullptr;
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "%s console could not start: no display\n",
                     std::string(context.product_name).c_str());
        return 101;
    }
    // Without a session bus there is nobody to hand a second start to: every start runs alone.
    const GApplicationFlags flags =
        session_bus_reachable() ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
    shell.app = gtk_application_new(std::string(context.identifier).c_str(), flags);
    if (shell.app == nullptr) {
        std::fprintf(stderr, "%s console could not start\n", std::string(context.product_name).c_str());
        return 101;
    }
    g_set_application_name(std::string(context.product_name).c_str());
    g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), &shell);
    // Registering ahead of g_application_run settles whether another console already owns the
    // identity; g_application_get_is_remote below can answer only after that.
    if (!g_application_register(G_APPLICATION(shell.app), nullptr, &error)) {
        std::fprintf(stderr, "%s console could not start: %s\n", std::string(context.product_name).c_str(),
                     error != nullptr ? error->message : "");
        if (error != nullptr) {
            g_error_free(error);
        }
        g_object_unref(shell.app);
        return 101;
    }
    guint term = 0;
    guint interrupt = 0;
    // A start that is handed over only passes on its activation and ends, so it needs no signal
    // handling. Both ids then stay 0, which the clean-up below takes as "nothing to remove".
    if (!g_application_get_is_remote(G_APPLICATION(shell.app))) {
        term = g_unix_signal_add(SIGTERM, on_terminate_signal, shell.app);
        interrupt = g_unix_signal_add(SIGINT, on_terminate_signal, shell.app);
    }
    // The console's command line is not read: the application sees no arguments.
    const int status = g_application_run(G_APPLICATION(shell.app), 0, nullptr);
    if (term != 0) {
        g_source_remove(term);
    }
    if (interrupt != 0) {
        g_source_remove(interrupt);
    }
    g_object_unref(shell.app);
    return status;
}

// --- file dialogs --------------------------------------------------------------------------------

struct NativeDialogs::Shared {
    // Guards `closed` as well as `finished` and `path` of every ChooserJob that refers to this
    // object.
    std::mutex lock;
    // One condition serves all waiting threads, so a wake-up may concern another job; each waiter
    // checks its own job again.
    std::condition_variable done;
    // Set by close() and never cleared.
    bool closed = false;
};

namespace {

enum class ChooserKind : std::uint8_t { folder, open, save };

// One chooser call, held by the waiting thread and by the event loop through shared pointers. When
// close() ends the wait early, the dialog can still answer later into a job that exists.
struct ChooserJob {
    std::shared_ptr<NativeDialogs::Shared> shared;
    ChooserKind kind;
    std::string name;
    bool finished = false;
    std::optional<std::string> path;
};

// Stores the path and the flag together under the lock, so a waiter that sees `finished` also sees
// the path. The lock is released before the wake-up, so that a woken thread can take it at once.
void finish_chooser(ChooserJob* job, std::optional<std::string> path) {
    {
        std::lock_guard guard(job->shared->lock);
        job->path = std::move(path);
        job->finished = true;
    }
    job->shared->done.notify_all();
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* job = static_cast<std::shared_ptr<ChooserJob>*>(data);
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Null stands for a choice that has no local file name; the caller then gets none, as
        // after a cancel.
        if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = file;
            g_free(file);
        }
    }
    finish_chooser(job->get(), std::move(path));
    // Frees only the event loop's share of the job; the waiting thread may still be reading its
    // own.
    delete job;
    // Released once the chooser's own response handling has ended.
    g_idle_add(
        [](gpointer chooser) {
            g_object_unref(chooser);
            return G_SOURCE_REMOVE;
        },
        dialog);
}

// Runs on the event-loop thread and returns as soon as the dialog is shown. The holder passes on
// to on_chooser_response, which frees it, so the job outlives this function.
gboolean open_chooser(gpointer data) {
    auto* holder = static_cast<std::shared_ptr<ChooserJob>*>(data);
    ChooserJob& job = **holder;
    GtkApplication* app = GTK_APPLICATION(g_application_get_default());
    // Without an active window the chooser opens without a parent.
    GtkWindow* parent = app != nullptr ? gtk_application_get_active_window(app) : nullptr;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (job.kind == ChooserKind::folder) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    } else if (job.kind == ChooserKind::save) {
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
    }
    // The nulls leave the title and the button texts to GTK. The reference returned here is what
    // keeps the chooser alive while it is open; it is given back after the response.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
    if (job.kind == ChooserKind::save) {
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), job.name.c_str());
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), holder);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return G_SOURCE_REMOVE;
}

// Blocks the calling thread until its dialog is answered. It must not run on the event-loop
// thread: that thread would wait for an answer which only it can produce.
std::optional<std::string> run_chooser(const std::shared_ptr<NativeDialogs::Shared>& shared, ChooserKind kind,
                                       std::string name) {
    auto job = std::make_shared<ChooserJob>();
    job->shared = shared;
    job->kind = kind;
    job->name = std::move(name);
    {
        std::lock_guard guard(shared->lock);
        if (shared->closed) {
            return std::nullopt;
        }
    }
    // The lock is not held here, as finish_chooser needs it on the event-loop thread. The new
    // shared pointer is the event loop's own share of the job.
    g_main_context_invoke(nullptr, open_chooser, new std::shared_ptr<ChooserJob>(job));
    std::unique_lock guard(shared->lock);
    // The condition is tested before the first wait, so an answer or a close() that came in
    // between is not missed.
    shared->done.wait(guard, [&] { return job->finished || shared->closed; });
    // An answer that arrived before close() still counts: with both flags set the chosen path is
    // returned. With only `closed` set the result is none, although the dialog may still be open.
    return job->finished ? job->path : std::nullopt;
}

}  // namespace

NativeDialogs::NativeDialogs() : m_shared(std::make_shared<Shared>()) {}

NativeDialogs::~NativeDialogs() {
    close();
}

std::optional<std::string> NativeDialogs::pick_folder() {
    return run_chooser(m_shared, ChooserKind::folder, {});
}

std::optional<std::string> NativeDialogs::pick_file() {
    return run_chooser(m_shared, ChooserKind::open, {});
}

// The name is copied, because the dialog reads it on the other thread; it is only a suggestion
// that the user can change.
std::optional<std::string> NativeDialogs::save_file(std::string_view name) {
    return run_chooser(m_shared, ChooserKind::save, std::string(name));
}

void NativeDialogs::close() {
    {
        std::lock_guard guard(m_shared->lock);
        // Changed under the lock, so that a thread between its test of the condition and its wait
        // cannot miss the wake-up. A second call changes nothing.
        m_shared->closed = true;
    }
    m_shared->done.notify_all();
}

}  // namespace vardok::console::ui
