#include "downloads/item.hpp"

#include <limits>
#include <set>
#include <vector>

namespace tovel::downloads {
namespace {

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::strict); }

// Parses while refusing an object that names one key twice, at any depth.
std::optional<Json> parse_unique_keys(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), watch, false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return value;
}

template <class Number>
bool read_unsigned(const Json& record, const char* key, Number& out) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_unsigned()) return false;
  auto value = it->get<std::uint64_t>();
  if (value > std::numeric_limits<Number>::max()) return false;
  out = static_cast<Number>(value);
  return true;
}

bool read_text(const Json& record, const char* key, std::string& out) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

Result<std::string> encode_item(const Item& item) {
  try {
    std::string out;
    out.reserve(128);
    out += "{\"id\":" + dump(item.id);
    out += ",\"anime\":" + dump(item.anime);
    out += ",\"season\":" + std::to_string(item.season);
    out += ",\"episode\":" + std::to_string(item.episode);
    out += ",\"audio\":" + dump(item.audio);
    out += ",\"status\":" + dump(item.status);
    out += ",\"progress\":" + std::to_string(item.progress);
    out += ",\"downloadedBytes\":" + std::to_string(item.downloadedBytes);
    out += ",\"totalBytes\":" + std::to_string(item.totalBytes);
    out += ",\"error\":" + dump(item.error);
    out += ",\"createdAt\":" + std::to_string(item.createdAt);
    if (item.episodeTitle) out += ",\"episodeTitle\":" + dump(*item.episodeTitle);
    out += '}';
    return out;
  } catch (const Json::exception&) {
    return fail("");
  }
}

std::optional<Item> decode_item(std::string_view text) {
  auto parsed = parse_unique_keys(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& record = *parsed;
  Item item;
  auto anime = record.find("anime");
  if (anime == record.end()) return std::nullopt;
  item.anime = *anime;
  bool ok = read_text(record, "id", item.id) && read_unsigned(record, "season", item.season) &&
            read_unsigned(record, "episode", item.episode) && read_text(record, "audio", item.audio) &&
            read_text(record, "status", item.status) && read_unsigned(record, "progress", item.progress) &&
            read_unsigned(record, "downloadedBytes", item.downloadedBytes) &&
            read_unsigned(record, "totalBytes", item.totalBytes) && read_text(record, "error", item.error) &&
            read_unsigned(record, "createdAt", item.createdAt);
  if (!ok) return std::nullopt;
  if (record.contains("episodeTitle")) {
    std::string title;
    if (!read_text(record, "episodeTitle", title)) return std::nullopt;
    item.episodeTitle = std::move(title);
  }
  return item;
}

Json item_to_json(const Item& item) {
  try {
    Json out = {{"id", item.id},
                {"anime", item.anime},
                {"season", item.season},
                {"episode", item.episode},
                {"audio", item.audio},
                {"status", item.status},
                {"progress", item.progress},
                {"downloadedBytes", item.downloadedBytes},
                {"totalBytes", item.totalBytes},
                {"error", item.error},
                {"createdAt", item.createdAt}};
    if (item.episodeTitle) out["episodeTitle"] = *item.episodeTitle;
    return out;
  } catch (const Json::exception&) {
    return nullptr;
  }
}

}  // namespace tovel::downloads
