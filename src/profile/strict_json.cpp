#include "profile/strict_json.hpp"

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace tovel::profile {
namespace {

// Builds the value in one pass, like the parser's own builder, and stops at the
// first repeated key.
class StrictBuilder {
 public:
  explicit StrictBuilder(Json& root) : root_(root) {}

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return place(Json(value)); }
  bool string(std::string& value) { return place(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  // The path of the first repeated key; empty while there is none.
  const std::vector<std::string>& duplicate_path() const { return duplicate_; }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    auto& object = stack_.back()->get_ref<Json::object_t&>();
    auto [it, inserted] = object.try_emplace(name);
    if (!inserted) {
      duplicate_ = path_;
      duplicate_.push_back(std::move(name));
      return false;
    }
    slot_ = &it->second;
    key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  Json* put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      auto& items = top.get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool place(Json value) {
    put(std::move(value));
    return true;
  }
  bool open(Json container) {
    if (!stack_.empty()) path_.push_back(stack_.back()->is_array() ? std::string("[]") : key_);
    stack_.push_back(put(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    if (!path_.empty()) {
      key_ = path_.back();
      path_.pop_back();
    }
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;  // the open containers; their addresses stay put while open
  Json* slot_ = nullptr;      // the member a value of the innermost object goes to
  std::string key_;           // the key of that member
  std::vector<std::string> path_;  // the keys of the open containers below the root
  std::vector<std::string> duplicate_;
};

}  // namespace

std::expected<Json, StrictJsonError> read_strict_json(std::string_view text) {
  Json root;
  StrictBuilder builder(root);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (parsed) return root;
  const auto& path = builder.duplicate_path();
  if (path.empty()) return std::unexpected(StrictJsonError{"kein gültiges JSON", {}});
  return std::unexpected(StrictJsonError{"doppelter Schlüssel „" + path.back() + "“", path});
}

std::optional<Json> parse_strict_json(std::string_view text) {
  auto read = read_strict_json(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace tovel::profile
