// The strict reader against the JSON library's own strict parse with a
// repeated-key check on top (the way banks were read before the reader had its
// own pass): both must accept the same texts, build the same values with the
// same number kinds, and refuse with the same reason and key path.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "profile/strict_json.hpp"

namespace tovel::profile {
namespace {

// The library's event parser building the value, stopping at a repeated key.
class ReferenceBuilder {
 public:
  // Keeps a reference and builds in place, so root must outlive the builder.
  explicit ReferenceBuilder(Json& root) : root_(root) {}
  bool null() { return place(Json(nullptr)); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return place(Json(value)); }
  bool string(std::string& value) { return place(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Called as soon as a name is read, before its colon. try_emplace adds a null member or reports
  // that the name exists, so a repeat is found even if the text breaks right after it, as in
  // {"a":1,"a" x.
  bool key(std::string& name) {
    auto& object = stack_.back()->get_ref<Json::object_t&>();
    auto [it, inserted] = object.try_emplace(name);
    if (!inserted) {
      // path_ leads to the open object and the repeated name goes last:
      // {"a":{"b":[{"c":1,"c":2}]}} gives a, b, [], c.
      duplicate = path_;
      duplicate.push_back(std::move(name));
      return false;
    }
    // The next value event fills this member.
    slot_ = &it->second;
    key_ = std::move(name);
    return true;
  }
  // Returning false makes sax_parse report failure instead of throwing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
  // Path of the repeated key, outermost step first. It stays empty when the text fails for another
  // reason, which is how reference_read tells the two refusals apart.
  std::vector<std::string> duplicate;

 private:
  // Stores the value as the root, as the next item of the open array or in the member named last,
  // and returns its address there, which open() needs to fill a container in place.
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
    // The root container adds no step, so path_ is one shorter than stack_ while a container is
    // open. An array item is written as [] without its index.
    if (!stack_.empty()) path_.push_back(stack_.back()->is_array() ? std::string("[]") : key_);
    // The stacked address stays good: the parent gets no new item until this container is closed,
    // so the parent's array cannot move it.
    stack_.push_back(put(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    // Closing the root finds no step to take back.
    if (!path_.empty()) {
      key_ = path_.back();
      path_.pop_back();
    }
    return true;
  }
  Json& root_;
  // Open containers, outermost first, as addresses inside root_.
  std::vector<Json*> stack_;
  // Set by key() before each member's value; arrays do not use it.
  Json* slot_ = nullptr;
  std::string key_;
  std::vector<std::string> path_;
};

// Answers the value, a repeated key with its path, or plain invalid JSON with an empty path, in
// the form the strict reader uses, so the two can be compared directly.
std::expected<Json, StrictJsonError> reference_read(std::string_view text) {
  Json root;
  ReferenceBuilder builder(root);
  bool parsed = false;
  try {
    // The final true refuses anything but whitespace after the value, so "1 2" fails.
    parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception&) {
    // An exception counts as a refusal, like a false answer.
    parsed = false;
  }
  if (parsed) return root;
  if (builder.duplicate.empty()) return std::unexpected(StrictJsonError{"kein gültiges JSON", {}});
  return std::unexpected(StrictJsonError{"doppelter Schlüssel „" + builder.duplicate.back() + "“", builder.duplicate});
}

// Equal values of equal kinds all the way down (1, 1.0 and -0 differ here).
bool same_value(const Json& a, const Json& b) {
  // Comes first because the library's own == holds for 1 and 1.0.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Equal sizes were checked above, so j cannot run past its end before i does.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i.key() != j.key() || !same_value(*i, *j)) return false;
    return true;
  }
  // 0.0 == -0.0 is true, so the sign is compared separately.
  if (a.is_number_float()) return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
  return a == b;
}

void expect_same_verdict(const std::string& text) {
  const auto ours = read_strict_json(text);
  const auto reference = reference_read(text);
  // Wraps the raw text as a JSON string for the failure message. Non-ASCII is escaped and invalid
  // UTF-8 replaced; without that, dump would throw on bytes such as 0xFF.
  const std::string shown = Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
  // Must stop here on a difference, as the branches below take the value or the error from both
  // results.
  ASSERT_EQ(ours.has_value(), reference.has_value()) << shown;
  if (ours) {
    EXPECT_TRUE(same_value(*ours, *reference)) << shown << " -> " << ours->dump() << " vs " << reference->dump();
  } else {
    EXPECT_EQ(ours.error().text, reference.error().text) << shown;
    EXPECT_EQ(ours.error().duplicate_path, reference.error().duplicate_path) << shown;
  }
}

TEST(StrictReader, SameVerdictAsTheLibraryOnHostileTexts) {
  // Texts with a NUL byte are given with their length, since a plain literal would end at that
  // byte.
  const std::vector<std::string> texts = {
      // Repeated keys at every depth, in and out of order, after errors or before them.
      R"({"a":1,"a":2})", R"({"b":1,"a":2,"b":3})", R"({"c":1,"a":2,"c":3})", R"({"a":{"b":[{"c":1,"c":2}]}})",
      R"([{"x":[1,{"y":{"z":0,"z":1}}]}])", R"({"a":1,"a")", R"({"a":1,"a" x)", R"({"a":1 x,"a":2})",
      R"({"":1,"":2})", R"({"a\u0000":1,"a":2})", R"({"\u00e4":1,"ä":2})", R"({"\/":1,"/":2})",
      R"({"k":{"a":1},"k":{"a":1}})", R"({"x":{"p":[[{"q":1,"q":1}]]}})",
      // Structure.
      "", " ", "{", "}", "[", "]", "[]", "{}", " [ ] ", "[,]", "[1,]", "[,1]", "{,}", R"({"a":1,})", R"({"a"})",
      R"({"a":})", R"({"a" 1})", R"({1:2})", "[1 2]", "[1]]", "{}}", "[]x", "1 2", "\"a\" \"b\"",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", std::string(5000, '[') + std::string(5000, ']'),
      std::string(5000, '[') + std::string(4999, ']'), std::string(3000, '[') + "{" + std::string(3000, ']'),
      // Whitespace, byte order mark, stray bytes.
      " \t\r\n{ \"a\" : [ 1 , 2 ] } \n", "\v{}", "\f{}", "{}\v", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF", "\xEF\xBB{}",
      " \xEF\xBB\xBF{}", "{}\xEF\xBB\xBF", std::string("{}\0", 3), std::string("\0{}", 3),
      std::string("{} \0 x", 6), std::string("[1\0]", 5), std::string("[1,\0]", 6), std::string("{\"a\"\0:1}", 9), "\xFF", "{\"a\":1}\xC3",
      // Literals.
      "true", "false", "null", "tru", "truex", "nul", "nulll", "True", "NULL", "[true,false,null]", "[truefalse]",
      // Numbers.
      "0", "-0", "-0.0", "0.0", "1", "-1", "01", "-01", "00", "1.", ".5", "-", "+1", "1e", "1e+", "1E5", "1e-5",
      "1.5e3", "1.5E+3", "2.5e-3", "0e0", "-0e0", "1e400", "-1e400", "1e-400", "4.9e-324", "2.4e-324",
      "1.7976931348623157e308", "1.7976931348623159e308", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", "9223372036854775807", "9223372036854775808",
      "99999999999999999999999", "-99999999999999999999999", "0.1", "0.30000000000000004", "123456789012345678901234567890e-10",
      "1x", "[1x]", "[0x10]", "[1,-]", "Infinity", "NaN", "-Infinity", "1.e5", "1e5.5", "[-0,0,-0.0]",
      // Strings: escapes, surrogates, control bytes.
      R"("")", R"("\"\\\/\b\f\n\r\t")", R"("\a")", R"("\x41")", R"("\u")", R"("\u12")", R"("\u12G4")", R"("\u00E4\u00e4")",
      R"("\u0000")", R"("\uD83D\uDE00")", R"("\uD83D")", R"("\uD83Dx")", R"("\uD83D\u0041")", R"("\uDE00")",
      R"("\uDBFF\uDFFF")", R"("\uD800\uDC00")", R"("\uDC00\uD800")", R"("\uD83D\uDE00\uDE00")", "\"a\\", "\"abc",
      std::string("\"a\0b\"", 5), "\"a\x01\"", "\"a\x1F\"", "\"a\x7F\"", "\"tab\there\"", "\"line\nbreak\"",
      // UTF-8: every boundary of well-formedness.
      "\"\xC2\x80\"", "\"\xC1\xBF\"", "\"\xC0\x80\"", "\"\xDF\xBF\"", "\"\xE0\xA0\x80\"", "\"\xE0\x9F\xBF\"",
      "\"\xED\x9F\xBF\"", "\"\xED\xA0\x80\"", "\"\xEF\xBF\xBF\"", "\"\xF0\x90\x80\x80\"", "\"\xF0\x8F\xBF\xBF\"",
      "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xFF\"", "\"\x80\"", "\"\xC3\"",
      "\"\xE2\x82\"", "\"\xE2\x82\xAC\"", "\"\xE2\x82\xAC", "\"\xE2\x28\xA1\"", "\"\xF0\x9F\x98\"", "\"\xF0\x9F\x98\x80\"",
      "\"a\\n\xC3\xA4\\u00e4\xFF\"", "{\"\xC3\xA4\":1,\"\xC3\xA4\":2}", "{\"\xFF\":1}",
      // Shapes banks have.
      R"({"profile_key":"guest","library":[{"id":"a:1","refs":{"aniworld":"x"}}],"progress":{"a:1:1:1":{"position":1.5}},"local_revision":3})",
  };
  for (const auto& text : texts) expect_same_verdict(text);
}

// Seeded mutations of a bank-shaped text: single bytes changed, dropped or
// doubled anywhere, so the reader meets broken text at every position.
TEST(StrictReader, SameVerdictOnMutatedBanks) {
  // Places edge values where edits can hit them: the largest unsigned and smallest signed 64-bit
  // integers, -0, an exponent, escapes next to raw UTF-8, and empty containers.
  const std::string seed =
      R"({"device_id":"d-1","events":[{"created_at":1700000000000,"data":{"audio":"de","position":611.25},)"
      R"("id":"ev-1","kind":"progress","key":"k\u00e41"}],"library":[{"genres":["Action","Abenteuer"],)"
      R"("id":"aniworld:t-1","mal_id":1000,"refs":{"aniwatch":"https://aw.example/t-1"},"title":"Tit\"el \u00e4 ä"}],)"
      R"("local_revision":18446744073709551615,"progress":{"a:1":{"completed":true,"duration":-0,"season":1e2}},)"
      R"("saved_at":-9223372036854775808,"settings":{"accent":"mint","x":null,"y":[[],{}]}})";
  expect_same_verdict(seed);
  // Replacement bytes: punctuation, parts of escapes, numbers and literals, and bytes that break
  // UTF-8. 0xC3 and 0xA4 are valid only as a pair, 0xFF not at all.
  const std::string bytes = "{}[]\",:\\u0aeE.-+ \n\xC3\xA4\xFF\x01tfn9";
  // A fixed seed, with plain remainders of the generator's output in place of a library
  // distribution, gives the same edits on every run and platform.
  std::mt19937 random(20240601);
  for (int round = 0; round < 20000; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(random() % 3);
    // Each edit works on the result of the one before; the check for empty text keeps the
    // remainder below from dividing by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = random() % text.size();
      switch (random() % 3) {
        // May draw the byte already there, which leaves the text unchanged.
        case 0: text[at] = bytes[random() % bytes.size()]; break;
        case 1: text.erase(at, 1); break;
        default: text.insert(at, 1, text[at]); break;
      }
    }
    expect_same_verdict(text);
    // A failed ASSERT leaves only expect_same_verdict, so without this the loop would go on
    // through the remaining rounds and could bury the first difference.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tovel::profile
