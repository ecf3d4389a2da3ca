// Web views: placement, hooks, the command bridge, events, scripts and filters.
#include <cstdio>
#include <memory>
#include <utility>

#include "context/access_rules.hpp"
#include "profile/strict_json.hpp"
#include "shell/answer_json.hpp"
#include "shell/content_rules.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/ipc_script.hpp"

namespace tovel::shell {
namespace {

constexpr const char* kFilterMessage = "tovel-filters";

std::string no_view(std::string_view label) { return "Webansicht „" + std::string(label) + "“ nicht gefunden."; }

using ScriptReplyRef = RefPtr<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;
using UserScriptRef = RefPtr<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;

// One script message waiting for its answer. The toolkit objects are touched and
// released on the main thread only, whichever thread answers.
class PendingReply : public std::enable_shared_from_this<PendingReply> {
 public:
  // Main thread. WebKit keeps the reply valid only during its signal, so a later answer needs this
  // reference.
  PendingReply(Shell& shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(shell), reply_(ScriptReplyRef::share(reply)), context_(RefPtr<JSCContext>::share(context)) {}

  // Any thread. The answer's text is written here, on the answering thread, so a
  // large page costs the main thread only its hand-over to the page.
  void answer(CommandResult result) {
    // An error's text is moved out and an answer becomes JSON; both then take the same way to
    // send.
    Result<std::string> text = result ? Result<std::string>(answer_json(*result)) : fail(std::move(result.error()));
    // The captured reference keeps this object alive until send has run, even when the caller
    // drops its own at once.
    shell_.post_main([self = shared_from_this(), text = std::move(text)]() mutable { self->send(text); });
  }

  // Runs on whichever thread drops the last reference. After a normal answer reply_ is empty and
  // nothing is left to do; otherwise the page's promise would stay open for good, so it gets an
  // error.
  ~PendingReply() {
    if (!reply_) return;
    // Never answered: answer on the main thread, where the objects may be released.
    auto reply = std::make_shared<ScriptReplyRef>(std::move(reply_));
    // Both objects move into shared pointers: copying the job then changes only the count of the
    // shared pointer, not that of the toolkit objects.
    auto context = std::make_shared<RefPtr<JSCContext>>(std::move(context_));
    shell_.post_main([reply, context] {
      webkit_script_message_reply_return_error_message(reply->get(), "Keine Antwort.");
    });
  }

 private:
  // Main thread. The first call uses the reply up; a second answer to the same message finds it
  // empty and is dropped.
  void send(const Result<std::string>& text) {
    if (!reply_) return;
    if (text) {
      auto value = RefPtr<JSCValue>::adopt(jsc_value_new_from_json(context_.get(), text->c_str()));
      if (value) {
        webkit_script_message_reply_return_value(reply_.get(), value.get());
      } else {
        webkit_script_message_reply_return_error_message(reply_.get(), "Antwort nicht lesbar.");
      }
    } else {
      webkit_script_message_reply_return_error_message(reply_.get(), text.error().c_str());
    }
    // Releases both objects here on the main thread, so the destructor finds nothing to do,
    // whatever thread it runs on.
    reply_ = {};
    context_ = {};
  }

  Shell& shell_;
  ScriptReplyRef reply_;
  RefPtr<JSCContext> context_;
};

// Arguments handed to a page function as values: objects become a{sv}, arrays av.
GVariant* to_variant(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
      for (const auto& [key, item] : value.items()) g_variant_builder_add(&builder, "{sv}", key.c_str(), to_variant(item));
      return g_variant_builder_end(&builder);
    }
    case Json::value_t::array: {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
      for (const auto& item : value) g_variant_builder_add(&builder, "v", to_variant(item));
      return g_variant_builder_end(&builder);
    }
    case Json::value_t::string:
      return g_variant_new_string(value.get_ref<const std::string&>().c_str());
    case Json::value_t::boolean:
      return g_variant_new_boolean(value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return g_variant_new_int64(value.get<std::int64_t>());
    case Json::value_t::number_float:
      return g_variant_new_double(value.get<double>());
    default:
      // JSON null has no variant type of its own and becomes an empty maybe.
      return g_variant_new_maybe(G_VARIANT_TYPE_VARIANT, nullptr);
  }
}

// The array type is named up front, so an empty list is still a valid value of type "as".
GVariant* string_list(const std::vector<std::string>& items) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& item : items) g_variant_builder_add(&builder, "s", item.c_str());
  return g_variant_builder_end(&builder);
}

// Undefined has no JSON form, so it becomes "null", as does a missing value or one that gives no
// text. Callers therefore always get text to parse.
std::string value_json(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return "null";
  std::unique_ptr<char, GFreeDeleter> text(jsc_value_to_json(value, 0));
  return text ? std::string(text.get()) : "null";
}

// WebKit may never complete an evaluation whose page is replaced by a new web
// process (a cross-site navigation): past this limit the caller gets an error,
// so every evaluation is answered exactly once.
constexpr guint kEvalLimitSeconds = 10;
constexpr const char* kEvalTimedOut = "Skript hat nicht rechtzeitig geantwortet.";

// Shared by the completion and the watchdog; whichever comes first answers.
struct EvalAnswer {
  EvalCallback done;
  bool answered = false;
  guint watchdog = 0;

  // The flag is set before `done` runs, so a nested or late call does nothing. A script done after
  // 3 seconds answers here and removes the timer; one that takes 12 has been answered with the
  // time-out at 10, and its completion changes nothing.
  void answer(Result<std::string> result) {
    if (answered) return;
    answered = true;
    if (watchdog) g_source_remove(std::exchange(watchdog, 0));
    if (done) done(std::move(result));
  }
};

// What an evaluation carries through WebKit's untyped data pointer. `async_function` picks the
// finish call, which must match the call that started the evaluation.
struct EvalJob {
  std::shared_ptr<EvalAnswer> answer;
  bool async_function = false;
};

// The caller passes the returned job to WebKit, and finish_eval deletes it. Without a callback
// nobody waits for an answer, so no timer is set.
EvalJob* start_eval_job(EvalCallback done, bool async_function) {
  auto answer = std::make_shared<EvalAnswer>();
  answer->done = std::move(done);
  if (answer->done) {
    answer->watchdog = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kEvalLimitSeconds,
        [](gpointer data) -> gboolean {
          auto& waiting = *static_cast<std::shared_ptr<EvalAnswer>*>(data);
          waiting->watchdog = 0;  // this source ends with the return below
          waiting->answer(fail(kEvalTimedOut));
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<EvalAnswer>(answer),
        [](gpointer data) { delete static_cast<std::shared_ptr<EvalAnswer>*>(data); });
  }
  return new EvalJob{std::move(answer), async_function};
}

// Completion of both kinds of evaluation. It runs even after the watchdog has answered, because
// the job and the result still have to be released.
void finish_eval(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalJob> job(static_cast<EvalJob*>(data));
  ErrorSlot error;
  auto* view = WEBKIT_WEB_VIEW(source);
  auto value = RefPtr<JSCValue>::adopt(
      job->async_function ? webkit_web_view_call_async_javascript_function_finish(view, result, error.out())
                          : webkit_web_view_evaluate_javascript_finish(view, result, error.out()));
  if (error) {
    job->answer->answer(fail(error.message()));
  } else {
    job->answer->answer(value_json(value.get()));
  }
}

// Only for navigation and new-window decisions, since the cast does not fit a response decision.
// The text belongs to the request and may be null.
const char* policy_uri(WebKitPolicyDecision* decision) {
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// A new-window request is never a new window: an allowed one loads in place.
void new_window_requested(GtkViewRecord& record, const char* uri) {
  const std::string url = uri ? uri : "";
  if (record.hooks.allow_new_window && record.hooks.allow_new_window(url) && !url.empty())
    webkit_web_view_load_uri(record.view.get(), url.c_str());
}

// TRUE tells WebKit the decision has been made here; FALSE leaves it to WebKit's default. A
// missing hook means FALSE for navigations and responses, while a new-window action is ignored
// here in each case.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& record = *static_cast<GtkViewRecord*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    const char* uri = policy_uri(decision);
    if (record.hooks.allow_navigation && !record.hooks.allow_navigation(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Frames, images and other parts of a page are not put to this hook; it judges only the
    // document of the view itself.
    if (!record.hooks.allow_main_response || !webkit_response_policy_decision_is_main_frame_main_resource(response))
      return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!record.hooks.allow_main_response(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Copied, because the hook and the load that follow come after the decision has been ignored.
    const std::string uri = policy_uri(decision) ? policy_uri(decision) : "";
    webkit_policy_decision_ignore(decision);
    new_window_requested(record, uri.c_str());
    return TRUE;
  }
  return FALSE;
}

// window.open goes straight here, without a NEW_WINDOW_ACTION decision.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& record = *static_cast<GtkViewRecord*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  new_window_requested(record, url.c_str());
  // Null means no new view was made; an allowed address is already loading in the present one.
  return nullptr;
}

// A crashed page comes back instead of leaving a blank view, a few times per view.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  constexpr int kMaxCrashReloads = 3;
  auto& record = *static_cast<GtkViewRecord*>(data);
  // An end asked for through the API is no crash. The count covers the view's whole life, so
  // crashes one to three reload the page and the fourth leaves it as it is.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || record.crash_reloads >= kMaxCrashReloads) return;
  ++record.crash_reloads;
  std::fprintf(stderr, "Tovel: Seite der Webansicht „%s“ abgestürzt; sie wird neu geladen.\n", record.label.c_str());
  webkit_web_view_reload(view);
}

// The native backstops of a remote page: what its own scripts reach past the
// page's guard is answered here, unseen.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      // A confirm answers as if the user had pressed Cancel.
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      // Yes to leaving: a page cannot hold back a navigation with its unload question.
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
    default:  // an alert is dismissed; a prompt left without text answers null
      break;
  }
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  // The page sees a chooser closed without a selection.
  webkit_file_chooser_request_cancel(request);
  return TRUE;
}

// Two forms because the signals differ: "print" and "show-notification" pass an extra object,
// "enter-fullscreen" does not. With the wrong form `data` would land in another parameter. TRUE
// stops WebKit's default action.
gboolean refuse_request(WebKitWebView*, gpointer, gpointer) { return TRUE; }
gboolean refuse_plain(WebKitWebView*, gpointer) { return TRUE; }

// Turns WebKit's load event into the shell's own and passes it to the page-load hook.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& record = *static_cast<GtkViewRecord*>(data);
  // Indexed by WebKit's enum, which counts started 0, redirected 1, committed 2 and finished 3;
  // the order of this list must stay the same.
  static constexpr LoadEvent kEvents[] = {LoadEvent::started, LoadEvent::redirected, LoadEvent::committed,
                                          LoadEvent::finished};
  const LoadEvent load = kEvents[static_cast<int>(event)];
  // A new document has none of the old one's subscriptions.
  if (load == LoadEvent::committed) record.listeners.clear();
  if (record.hooks.on_page_load) record.hooks.on_page_load(record.label, load);
}

}  // namespace

// Null for an unknown label. Callbacks that finish later must look the view up again, since it may
// have been closed meanwhile.
GtkViewRecord* GtkShell::view_record(std::string_view label) const {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second.get();
}

// Compares widget addresses one by one; null when the view is already closed or was never in the
// map.
GtkViewRecord* GtkShell::view_of(WebKitWebView* view) {
  for (auto& [label, record] : views_)
    if (record->view.get() == view) return record.get();
  return nullptr;
}

// Prepares scripts, settings and handlers first and starts the load last, so the first document
// already meets all of them. The record enters views_ only once the view is complete; an earlier
// failure leaves no trace in the shell. The label must be new among the views of all windows.
Result<void> GtkShell::add_web_view(std::string_view window_label, WebViewSpec spec, Point position, Size size) {
  auto* window = window_record(window_label);
  if (!window) return fail("Fenster „" + std::string(window_label) + "“ nicht gefunden.");
  if (views_.contains(spec.label)) return fail("Webansicht „" + spec.label + "“ gibt es schon.");

  auto record = std::make_unique<GtkViewRecord>();
  record->label = spec.label;
  record->window_label = std::string(window_label);
  record->hooks = std::move(spec.hooks);
  record->message_limit = std::move(spec.message_limit);
  record->shell = this;

  record->content = RefPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* content = record->content.get();
  // The null world is the page's own script world, so page scripts can reach the handler.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kIpcHandlerName, nullptr))
    return fail("Befehlsbrücke konnte nicht eingerichtet werden.");
  auto add_script = [content](const std::string& source) {
    auto script = UserScriptRef::adopt(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                              nullptr));
    webkit_user_content_manager_add_script(content, script.get());
  };
  // Scripts run in the order they are added: the command bridge first, then the view's label, then
  // the caller's own scripts, which can count on both.
  add_script(kIpcScript);
  // Names the view to the web-process extension (a page id would change with
  // every new web process). Fixed before any page script runs, so a page cannot
  // rename its view.
  {
    // The label goes in as JSON text, so quotes or backslashes in it cannot break the script.
    // Unlike the bridge, this script runs in the top frame only.
    const std::string source = std::string("Object.defineProperty(window, '") + kViewLabelGlobal + "', {value: " +
                               answer_json(Json(record->label)) +
                               ", writable: false, configurable: false, enumerable: false});";
    auto script = UserScriptRef::adopt(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                              nullptr));
    webkit_user_content_manager_add_script(content, script.get());
  }
  for (const auto& source : spec.init_scripts) add_script(source);

  auto settings = RefPtr<WebKitSettings>::adopt(webkit_settings_new());
  // Lets window.open reach the new-window hook, which refuses or redirects it.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  // The setting asks the opposite question, hence the negation: autoplay allowed means no gesture
  // required.
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), !spec.autoplay);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), config_.console_messages);

  // WebKit's default website policy lets only silent media start by itself; a
  // player page's video has sound. The policy can only be given at construction.
  auto policies = RefPtr<WebKitWebsitePolicies>::adopt(
      spec.autoplay ? webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr)
                    : webkit_website_policies_new());
  GObject* view = static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                                     "network-session", network_session_.get(),
                                                     "user-content-manager", content, "settings", settings.get(),
                                                     "website-policies", policies.get(), nullptr));
  // A new widget starts with a floating reference. The sink turns it into a real one, which the
  // record adopts; the overlay takes another when the view is added.
  record->view = RefPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
  if (spec.transparent) {
    // Alpha 0: whatever lies beneath the view shows through where the page paints nothing.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(record->view.get(), &clear);
  }

  // Stays valid after the move into views_, since only the unique_ptr moves and not the record.
  GtkViewRecord* raw = record.get();
  auto& signals = record->signals;
  // The part after the two colons selects the script message handler, so it has to equal
  // kIpcHandlerName; otherwise messages would never arrive here.
  signals.emplace_back(content, "script-message-with-reply-received::tovelIpc",
                       +[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) -> gboolean {
                         auto* r = static_cast<GtkViewRecord*>(data);
                         r->shell->on_ipc_message(*r, message, reply);
                         // TRUE announces that the reply will be answered, possibly later;
                         // PendingReply sees to that.
                         return TRUE;
                       },
                       raw);
  signals.emplace_back(record->view.get(), "decide-policy", on_decide_policy, raw);
  signals.emplace_back(record->view.get(), "create", on_create, raw);
  signals.emplace_back(record->view.get(), "load-changed", on_load_changed, raw);
  signals.emplace_back(record->view.get(), "web-process-terminated", on_web_process_terminated, raw);
  // Only remote pages lose dialogs, permissions, file choice, printing, notifications and
  // fullscreen; other views keep WebKit's default behaviour.
  if (spec.remote_page) {
    signals.emplace_back(record->view.get(), "script-dialog", on_script_dialog, raw);
    signals.emplace_back(record->view.get(), "permission-request", on_permission_request, raw);
    signals.emplace_back(record->view.get(), "run-file-chooser", on_file_chooser, raw);
    signals.emplace_back(record->view.get(), "print", refuse_request, raw);
    signals.emplace_back(record->view.get(), "show-notification", refuse_request, raw);
    signals.emplace_back(record->view.get(), "enter-fullscreen", refuse_plain, raw);
  }

  GtkWidget* widget = GTK_WIDGET(record->view.get());
  gtk_widget_set_halign(widget, GTK_ALIGN_FILL);
  gtk_widget_set_valign(widget, GTK_ALIGN_FILL);
  gtk_overlay_add_overlay(window->overlay, widget);
  // Must come before the first layout, because child_position finds the bounds through views_.
  views_.emplace(spec.label, std::move(record));
  place(*raw, position, size);
  webkit_web_view_load_uri(raw->view.get(), spec.url.c_str());
  return {};
}

// Turns physical into logical pixels by whole-number division: 801 x 600 at position 100, 50 and
// scale 2 becomes 400 x 300 at 50, 25. A view whose window is gone is left alone.
void GtkShell::place(GtkViewRecord& record, Point position, Size size) {
  auto* window = window_record(record.window_label);
  if (!window) return;
  GtkWidget* widget = GTK_WIDGET(record.view.get());
  const int scale = scale_of(*window);
  auto inner = inner_size(record.window_label);
  // A view at the origin counts as filling when its size is the default one or just the window's
  // present inner size. It then follows later window resizes without another call.
  record.fills_window = position == Point{} && (size == Size{} || (inner && size == *inner));
  record.bounds = {position.x / scale, position.y / scale, size.width / scale, size.height / scale};
  // Makes the overlay lay out again and so ask child_position for the new place.
  gtk_widget_queue_resize(widget);
}

// The overlay asks where each web view goes: filling views take its whole area.
bool GtkShell::child_position(GtkWidget* child, GdkRectangle* allocation) {
  for (auto& [label, record] : views_) {
    if (GTK_WIDGET(record->view.get()) != child) continue;
    if (record->fills_window) return false;
    *allocation = record->bounds;
    return true;
  }
  return false;
}

std::vector<std::string> GtkShell::web_view_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, record] : views_) out.push_back(label);
  return out;
}

bool GtkShell::has_web_view(std::string_view label) const { return view_record(label) != nullptr; }

// Physical pixels; the origin with a default size makes the view fill its window again.
Result<void> GtkShell::set_web_view_bounds(std::string_view label, Point position, Size size) {
  auto* record = view_record(label);
  if (!record) return fail(no_view(label));
  place(*record, position, size);
  return {};
}

Result<void> GtkShell::show_web_view(std::string_view label) {
  auto* record = view_record(label);
  if (!record) return fail(no_view(label));
  gtk_widget_set_visible(GTK_WIDGET(record->view.get()), TRUE);
  return {};
}

// Changes only the widget's visibility; the page, its subscriptions and its filter stay.
Result<void> GtkShell::hide_web_view(std::string_view label) {
  auto* record = view_record(label);
  if (!record) return fail(no_view(label));
  gtk_widget_set_visible(GTK_WIDGET(record->view.get()), FALSE);
  return {};
}

Result<void> GtkShell::focus_web_view(std::string_view label) {
  auto* record = view_record(label);
  if (!record) return fail(no_view(label));
  gtk_widget_grab_focus(GTK_WIDGET(record->view.get()));
  return {};
}

// Takes the view out of the map first, so lookups made during the rest of the teardown no longer
// find it. Filters, handlers and widget follow, and the record itself is released last.
Result<void> GtkShell::close_web_view(std::string_view label) {
  auto it = views_.find(label);
  if (it == views_.end()) return fail(no_view(label));
  std::shared_ptr<GtkViewRecord> record(std::move(it->second));
  views_.erase(it);
  // A message goes out only when the view had an entry.
  if (filters_.erase(record->label) > 0) publish_filters();
  // Comes before the widget is removed, so signals raised by the removal do not reach the record.
  record->signals.clear();
  if (auto* window = window_record(record->window_label))
    gtk_overlay_remove_overlay(window->overlay, GTK_WIDGET(record->view.get()));
  // One of the view's own hooks may be closing it: the record, its hooks and the
  // view stay alive until that callback has returned.
  post_main([record] {});
  return {};
}

// The copy gives WebKit the closing null that a string_view need not have. Success means only that
// the load was asked for.
Result<void> GtkShell::navigate(std::string_view label, std::string_view url) {
  auto* record = view_record(label);
  if (!record) return fail(no_view(label));
  webkit_web_view_load_uri(record->view.get(), std::string(url).c_str());
  return {};
}

Result<std::string> GtkShell::current_url(std::string_view label) const {
  auto* record = view_record(label);
  if (!record) return fail(no_view(label));
  const char* uri = webkit_web_view_get_uri(record->view.get());
  return std::string(uri ? uri : "");
}

// The result reaches `done` later as JSON text. For an unknown label the error is only returned
// and `done` is never called, so callers must check both ways. The length is passed along because
// `script` need not end in a null.
Result<void> GtkShell::evaluate(std::string_view label, std::string_view script, EvalCallback done) {
  auto* record = view_record(label);
  if (!record) return fail(no_view(label));
  webkit_web_view_evaluate_javascript(record->view.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, finish_eval, start_eval_job(std::move(done), false));
  return {};
}

// `body` is the body of a function and each member of `args` a parameter of it: {"x": 1} lets the
// body use x. WebKit waits for a returned promise before finish_eval runs.
Result<void> GtkShell::call_async(std::string_view label, std::string_view body, const Json& args,
                                  EvalCallback done) {
  auto* record = view_record(label);
  if (!record) return fail(no_view(label));
  // Parameters need names, so anything but an object counts as no arguments.
  GVariant* arguments = to_variant(args.is_object() ? args : Json::object());
  webkit_web_view_call_async_javascript_function(record->view.get(), body.data(), static_cast<gssize>(body.size()),
                                                 arguments, nullptr, nullptr, nullptr, finish_eval,
                                                 start_eval_job(std::move(done), true));
  return {};
}

// Any thread. The payload becomes text on the calling thread, and label and event are copied
// because the views may be gone when the job runs. Whether somebody listens is decided only on
// delivery.
void GtkShell::emit(std::string_view label, std::string_view event, Json payload) {
  post_main([this, label = std::string(label), event = std::string(event), text = answer_json(payload)] {
    deliver(label, event, text);
  });
}

// Main thread. Does nothing when the view has been closed or its present document has no
// subscription for the event, which spares a script call.
void GtkShell::deliver(const std::string& label, const std::string& event, const std::string& payload_json) {
  auto* record = view_record(label);
  if (!record) return;
  auto listening = record->listeners.find(event);
  if (listening == record->listeners.end() || listening->second.empty()) return;
  // The payload travels as JSON text in an argument, never spliced into the script.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  // The length -1 says that the script ends in a null. There is no callback, so no watchdog runs
  // either; finish_eval merely frees the job.
  webkit_web_view_call_async_javascript_function(record->view.get(), kDeliverBody, -1,
                                                 g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
                                                 finish_eval, start_eval_job(nullptr, true));
}

// Takes a page's message through size limit, strict parsing, form check and access rules before a
// command runs, and each refusal is answered at once. `respond` shares one PendingReply; should
// all its copies vanish without an answer, the page gets an error.
void GtkShell::on_ipc_message(GtkViewRecord& record, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(*this, reply, jsc_value_get_context(message));
  auto respond = [pending](CommandResult result) { pending->answer(std::move(result)); };
  Json request;
  std::map<std::string, std::string, std::less<>> unreadable;
  // A message that is not a string leaves `request` null, which the form check below refuses.
  if (jsc_value_is_string(message)) {
    std::unique_ptr<char, GFreeDeleter> text(jsc_value_to_string(message));
    const std::string_view raw = text ? std::string_view(text.get()) : std::string_view();
    // Counted in bytes and checked before parsing. A message exactly at the limit still passes.
    if (record.message_limit && raw.size() > record.message_limit->bytes) {
      respond(fail(record.message_limit->refusal));
      return;
    }
    // A key named twice would silently keep one of its values: an argument that
    // holds one is refused by the dispatcher with its argument error.
    if (auto strict = profile::read_strict_json(raw)) {
      request = std::move(*strict);
    } else if (const auto& path = strict.error().duplicate_path; path.size() >= 2 && path[0] == "args") {
      // The lenient parse answers a discarded value instead of throwing.
      request = Json::parse(raw, nullptr, false);
      unreadable.emplace(path[1], strict.error().text);
    }
  }
  if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) {
    respond(fail("Ungültige Anfrage."));
    return;
  }
  const std::string command = request["command"];
  // A missing "args" is the same as an empty object. A present one may have any type, so the
  // receivers check it.
  Json args = request.contains("args") ? request["args"] : Json::object();
  // Read anew for each message: after a navigation the rules judge the view by its present
  // address.
  const char* uri = webkit_web_view_get_uri(record.view.get());
  // The label is the one bound when the view was made; the page never names it.
  if (!context::access_allowed(config_.context->access_rules, command, record.label, uri ? uri : "")) {
    respond(fail("Befehl „" + command + "“ ist nicht freigegeben."));
    return;
  }
  // Subscriptions belong to the view's record, so they are handled here and never reach
  // command_handler. They still have to pass the access rules above.
  if (command == context::kListenCommand) return handle_listen(record, args, respond);
  if (command == context::kUnlistenCommand) return handle_unlisten(record, args, respond);
  bool handled = false;
  // An exception must not run on into WebKit's C code. If the handler had already answered before
  // it threw, PendingReply drops this second answer.
  try {
    handled = config_.command_handler &&
              config_.command_handler(CommandCall{command, std::move(args), record.label, respond, std::move(unreadable)});
  } catch (const std::exception& error) {
    respond(fail(std::string("Interner Fehler: ") + error.what()));
    return;
  }
  // Either there is no handler or it does not know the name.
  if (!handled) respond(fail("Befehl „" + command + "“ nicht gefunden."));
}

// Answers the id that the page must give back to unsubscribe. The first subscription of a view
// gets 1, the next 2, also when it is for another event.
void GtkShell::handle_listen(GtkViewRecord& record, const Json& args, std::function<void(CommandResult)> respond) {
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string() ||
      args["event"].get_ref<const std::string&>().empty())
    return respond(fail("Ungültiges Ereignis."));
  const std::int64_t id = record.next_listener++;
  record.listeners[args["event"].get<std::string>()].insert(id);
  respond(Json(id));
}

// Needs both event and id. An unknown pair is answered with null like a successful removal, so
// unsubscribing twice does no harm.
void GtkShell::handle_unlisten(GtkViewRecord& record, const Json& args, std::function<void(CommandResult)> respond) {
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || !args.contains("id") ||
      !args["id"].is_number_integer())
    return respond(fail("Ungültiges Ereignis."));
  auto it = record.listeners.find(args["event"].get<std::string>());
  if (it != record.listeners.end()) {
    it->second.erase(args["id"].get<std::int64_t>());
    // Keeps the map free of events nobody listens to.
    if (it->second.empty()) record.listeners.erase(it);
  }
  respond(Json(nullptr));
}

// Asks the hook of the view that began the download. A download without a known view, or a view
// without this hook, goes on undisturbed.
void GtkShell::on_download_started(WebKitDownload* download) {
  GtkViewRecord* record = view_of(webkit_download_get_web_view(download));
  if (!record || !record->hooks.allow_download) return;
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (!record->hooks.allow_download(uri ? uri : "")) webkit_download_cancel(download);
}

// Maps each label to its blocked and its exempt hosts, for instance 'main' to (['a.example'], []).
// New processes and running ones get the same form. The result is floating and taken over by the
// call that receives it.
GVariant* GtkShell::filter_table() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{s(asas)}"));
  for (const auto& [label, filter] : filters_)
    g_variant_builder_add(&builder, "{s(@as@as)}", label.c_str(), string_list(filter.blocked_hosts),
                          string_list(filter.exempt_hosts));
  return g_variant_builder_end(&builder);
}

// Sends the whole table instead of a change, so a closed view shows simply by its absence.
void GtkShell::publish_filters() {
  webkit_web_context_send_message_to_all_extensions(web_context_.get(),
                                                    webkit_user_message_new(kFilterMessage, filter_table()));
}

// With the extension the filter is stored and sent out at once; without it, rules are compiled and
// `done` waits for the compiler. An unknown label is only returned as an error, without a call of
// `done`.
Result<void> GtkShell::set_request_filter(std::string_view label, RequestFilter filter,
                                          std::function<void(Result<void>)> done) {
  auto* record = view_record(label);
  if (!record) return fail(no_view(label));
  if (!extension_loaded_) {
    install_content_rules(record->label, normalised(std::move(filter)), std::move(done));
    return {};
  }
  filters_[record->label] = normalised(std::move(filter));
  publish_filters();
  // Posted, so `done` never runs before this method has returned, just as on the slower way. It
  // tells that the table was sent, not that each process has applied it.
  if (done) post_main([done = std::move(done)] { done(Result<void>()); });
  return {};
}

namespace {

// Holds the label instead of the record, since the view may close while its rules are being
// compiled.
struct RulesJob {
  GtkShell* shell;
  std::string label;
  std::function<void(Result<void>)> done;
};

using ContentFilterRef = RefPtr<WebKitUserContentFilter, webkit_user_content_filter_ref, webkit_user_content_filter_unref>;

}  // namespace

// Without the extension, blocked requests are at least refused by WebKit's
// content blocker (they fail instead of answering empty).
void GtkShell::install_content_rules(const std::string& label, const RequestFilter& filter,
                                     std::function<void(Result<void>)> done) {
  // One store on disk serves all views and is opened on first use.
  if (!filter_store_) {
    const std::string folder = std::string(g_get_user_cache_dir()) + "/" + context::kIdentifier + "/content-filters";
    filter_store_ = RefPtr<WebKitUserContentFilterStore>::adopt(webkit_user_content_filter_store_new(folder.c_str()));
  }
  const std::string rules = content_blocker_rules(filter);
  // The bytes are a copy: compiling goes on after `rules` has left scope.
  auto bytes = RefPtr<GBytes, g_bytes_ref, g_bytes_unref>::adopt(g_bytes_new(rules.data(), rules.size()));
  webkit_user_content_filter_store_save(
      filter_store_.get(), ("view-" + label).c_str(), bytes.get(), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<RulesJob> job(static_cast<RulesJob*>(data));
        ErrorSlot error;
        auto compiled = ContentFilterRef::adopt(
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, error.out()));
        // Looked up again after the wait. If the view was closed in the meantime, `done` gets the
        // same error as for rules that did not compile.
        GtkViewRecord* record = job->shell->has_web_view(job->label) ? job->shell->view_by_label(job->label) : nullptr;
        if (!compiled || !record) {
          if (job->done) job->done(fail("Netzwerkfilter nicht verfügbar."));
          return;
        }
        webkit_user_content_manager_add_filter(record->content.get(), compiled.get());
        if (job->done) job->done(Result<void>());
      },
      new RulesJob{this, label, std::move(done)});
}

namespace {

// Carries path and callback to finish_snapshot, which owns and deletes it. `done` is called
// without a check, so it must be set.
struct SnapshotJob {
  std::string path;
  std::function<void(Result<void>)> done;
};

void finish_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotJob> job(static_cast<SnapshotJob*>(data));
  ErrorSlot error;
  auto texture = RefPtr<GdkTexture>::adopt(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  // WebKit's own message comes first; the general text covers a missing picture and a file that
  // cannot be written.
  if (error) return job->done(fail(error.message()));
  if (!texture || !gdk_texture_save_to_png(texture.get(), job->path.c_str()))
    return job->done(fail("Bildschirmfoto konnte nicht gespeichert werden."));
  job->done({});
}

}  // namespace

// Takes only the visible part of the page, not its full length. The file is written once WebKit
// delivers the picture, so wait for `done` before reading it; an unknown label is returned at once
// without that call.
Result<void> GtkShell::snapshot(std::string_view label, std::string path, std::function<void(Result<void>)> done) {
  auto* record = view_record(label);
  if (!record) return fail(no_view(label));
  webkit_web_view_get_snapshot(record->view.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, finish_snapshot, new SnapshotJob{std::move(path), std::move(done)});
  return {};
}

}  // namespace tovel::shell
