#include "downloads/commands.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "downloads/folders.hpp"
#include "downloads/job.hpp"
#include "downloads/metadata.hpp"
#include "downloads/request.hpp"
#include "downloads/state.hpp"

namespace tovel::downloads {
namespace {

constexpr std::size_t kMaxRunning = 2;
constexpr int kMaxListed = 1000;
// Prefix of a removed download folder waiting for its deletion; listing skips it.
constexpr std::string_view kRemovedPrefix = ".removed-";

Result<fs::path> profile_folder_of(const Json& profile) {
  auto root = downloads_root();
  if (!root) return fail(root.error());
  return profile_download_dir(*root, profile.get_ref<const std::string&>());
}

// Names in a folder in the file system's order, at most `limit` (unreadable entries count).
std::optional<std::vector<std::optional<std::string>>> list_names(const fs::path& folder, int limit) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
  if (!listing) return std::nullopt;
  std::vector<std::optional<std::string>> names;
  while (static_cast<int>(names.size()) < limit) {
    errno = 0;
    dirent* entry = ::readdir(listing.get());
    if (!entry) {
      if (errno == 0) break;
      names.emplace_back();
      continue;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(std::string(name));
  }
  return names;
}

// Blocking pool: deletes a removed folder one entry at a time, each under the
// storage lock, so a removal or a write waiting for the lock never waits for a
// whole large folder; then drops the profile folder's byte total so the next
// write measures it anew. The folder's own job is cancelled and writes nothing.
void delete_removed_folder(const std::shared_ptr<StorageLock>& storage, const fs::path& profile_folder,
                           const fs::path& removed) {
  std::vector<fs::path> entries;  // parents before their children; links are not followed
  std::error_code error;
  if (!is_link(removed) && fs::is_directory(fs::symlink_status(removed, error)))
    for (fs::recursive_directory_iterator it(removed, error), end; !error && it != end; it.increment(error))
      entries.push_back(it->path());
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    auto ledger = storage->lock();
    if (!ledger) return;
    std::error_code ignored;
    fs::remove(*entry, ignored);
  }
  auto ledger = storage->lock();
  if (!ledger) return;
  std::error_code ignored;
  fs::remove_all(removed, ignored);
  (*ledger)->folder_bytes.erase(profile_folder);
}

void schedule_deletion(Application& app, const DownloadState& state, const fs::path& profile_folder,
                       fs::path removed) {
  app.runtime().spawn_blocking([storage = state.storage, profile_folder, removed = std::move(removed)] {
    delete_removed_folder(storage, profile_folder, removed);
  });
}

struct Located {
  fs::path profile_folder;
  fs::path folder;
};

// The profile folder of `profile` and the download folder of `id` in it.
Result<Located> locate_download(const Invocation& call) {
  auto profile_folder = profile_folder_of(call.args.at("profile"));
  if (!profile_folder) return fail(profile_folder.error());
  auto folder = download_dir(*profile_folder, call.args.at("id").get_ref<const std::string&>());
  if (!folder) return fail(folder.error());
  return Located{std::move(*profile_folder), std::move(*folder)};
}

}  // namespace

CommandResult download_start(Application& app, const Invocation& call) {
  if (!from_main(call)) return fail(kNotAllowed);
  const Json& request = call.args.at("request");
  if (auto size = check_request_size(request); !size) return fail(size.error());
  if (!request.is_object() || !request.contains("profile") || !request["profile"].is_string())
    return fail("Profil fehlt.");
  auto profile_folder = profile_folder_of(request["profile"]);
  if (!profile_folder) return fail(profile_folder.error());
  auto checked = check_download_fields(request);
  if (!checked) return fail(checked.error());

  auto id = random_hex(16);
  if (!id) return fail(id.error());
  auto folder = download_dir(*profile_folder, *id);
  if (!folder) return fail(folder.error());
  auto cancel = std::make_shared<std::atomic<bool>>(false);

  auto& state = app.state<DownloadState>();
  DownloadJob job;
  {
    auto table = state.manager.lock();
    if (!table) return fail("Download gesperrt.");
    if ((*table)->active.size() >= kMaxRunning) return fail("Höchstens zwei gleichzeitige Downloads.");
    if (auto made = ensure_download_dir(*folder); !made) return fail(made.error());
    Item item;
    item.id = *id;
    item.anime = std::move(checked->anime);
    item.season = checked->season;
    item.episode = checked->episode;
    item.audio = checked->audio;
    item.status = kStatusDownloading;
    item.createdAt = now_ms();
    item.episodeTitle = checked->episode_title;
    if (auto written = write_metadata(*folder, item); !written) return fail(written.error());
    (*table)->active[download_key(*folder)] = cancel;
    job = DownloadJob{&app,
                      &state,
                      request["profile"].get<std::string>(),
                      std::move(item),
                      *profile_folder,
                      *folder,
                      download_key(*folder),
                      std::move(checked->source),
                      std::move(checked->referer),
                      checked->kind,
                      cancel,
                      state.storage};
  }
  Json answer = item_to_json(job.item);
  app.runtime().spawn([job = std::move(job)]() mutable { run_download_job(std::move(job)); });
  return answer;
}

CommandResult download_list(Application& app, const Invocation& call) {
  if (!from_main(call)) return fail(kNotAllowed);
  auto profile_folder = profile_folder_of(call.args.at("profile"));
  if (!profile_folder) return fail(profile_folder.error());
  auto& state = app.state<DownloadState>();
  auto table = state.manager.lock();
  if (!table) return fail("Download-Liste gesperrt.");
  auto names = list_names(*profile_folder, kMaxListed);
  if (!names) return fail("Download-Liste fehlt.");
  std::vector<Item> kept;
  for (const auto& name : *names) {
    if (!name) continue;
    if (name->starts_with(kRemovedPrefix)) {
      // Left behind when the process ended before its deletion ran.
      schedule_deletion(app, state, *profile_folder, *profile_folder / *name);
      continue;
    }
    if (!is_download_id(*name)) continue;
    auto folder = download_dir(*profile_folder, *name);
    if (!folder) return fail(folder.error());
    auto item = read_metadata(*folder);
    if (!item || item->id != *name) continue;
    if (item->status == kStatusDownloading && !(*table)->active.contains(download_key(*folder))) {
      item->status = kStatusError;
      item->error = "Download wurde unterbrochen.";
      if (auto written = write_metadata(*folder, *item); !written) return fail(written.error());
    }
    kept.push_back(std::move(*item));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Item& a, const Item& b) { return a.createdAt > b.createdAt; });
  Json answer = Json::array();
  for (const auto& item : kept) answer.push_back(item_to_json(item));
  return answer;
}

CommandResult download_open(Application& app, const Invocation& call) {
  if (!from_main(call)) return fail(kNotAllowed);
  auto located = locate_download(call);
  if (!located) return fail(located.error());
  const auto& id = call.args.at("id").get_ref<const std::string&>();
  auto item = read_metadata(located->folder);
  if (!item) return fail(item.error());
  if (item->status != kStatusReady || item->id != id) return fail("Download ist nicht vollständig.");
  auto table = app.state<DownloadState>().manager.lock();
  if (!table) return fail("Offline-Player gesperrt.");
  (*table)->server.reset();  // stops the server of whichever download it serves
  auto server = start_offline_server(located->folder);
  if (!server) return fail(server.error());
  Json answer = {{"url", server->url()}};
  auto title = item->anime.find("title");
  answer["title"] = item->anime.is_object() && title != item->anime.end() && title->is_string() ? *title : Json("Offline");
  (*table)->server.emplace(std::move(*server));
  return answer;
}

CommandResult download_remove(Application& app, const Invocation& call) {
  if (!from_main(call)) return fail(kNotAllowed);
  auto located = locate_download(call);
  if (!located) return fail(located.error());
  const auto& [profile_folder, folder] = *located;
  const auto& id = call.args.at("id").get_ref<const std::string&>();
  auto& state = app.state<DownloadState>();
  auto table = state.manager.lock();
  if (!table) return fail("Download gesperrt.");
  if (auto entry = (*table)->active.find(download_key(folder)); entry != (*table)->active.end()) entry->second->store(true);
  if ((*table)->server && (*table)->server->folder() == folder) (*table)->server.reset();
  {
    auto storage = state.storage->lock();
    if (!storage) return fail("Speicher gesperrt.");
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return Json(nullptr);
    // A large folder is deleted later, off the main thread; until then it stays
    // under a name that listing skips.
    auto suffix = random_hex(8);
    if (!suffix) return fail("Download nicht löschbar.");
    fs::path removed = profile_folder / (std::string(kRemovedPrefix) + id + "-" + *suffix);
    std::error_code error;
    fs::rename(folder, removed, error);
    if (error) return fail("Download nicht löschbar.");
    schedule_deletion(app, state, profile_folder, std::move(removed));
  }
  return Json(nullptr);
}

}  // namespace tovel::downloads
