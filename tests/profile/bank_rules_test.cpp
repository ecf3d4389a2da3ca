// The bank's validation at the limits that matter, the strict parse and the
// revision rule: pure functions, no files.
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/outside_hosts.hpp"
#include "profile/bank_rules.hpp"
#include "profile/cover_rule.hpp"
#include "profile/revision.hpp"
#include "profile/strict_json.hpp"

namespace tovel::profile {
namespace {

// Tests the rules a profile bank must pass before it is stored or used. A valid bank is built, one
// thing is changed, and the exact German message or a pass is expected. The same table runs twice,
// once over a bank in memory and once over its text, where a judge receives collection elements
// during the read and gives its verdict afterwards. Further tests cover profile keys, the refusal
// of repeated JSON keys, which revision may replace a stored one, and a cover table shared with
// the web interface.
const std::string kBackdrop =
    std::string("https://") + std::string(net::hosts::kMetahubImageHost) + "/background/medium/tt1234567/img";
// Ten digits after tt, while kBackdrop has seven. Both must pass; the table refuses backdrops with
// 6 and with 11.
const std::string kMetaUrl = std::string("https://") + std::string(net::hosts::kCinemetaHost) + "/meta/series/tt0123456789.json";

// A library entry that passes with its fields filled in, so a row that changes one field has only
// that fault. It also holds some less obvious allowed values: a line break in the description, an
// empty tag list and the same audio language twice. It doubles as the data of the library event in
// good_bank.
Json full_entry() {
  return Json{{"id", "aniworld:one-piece"},
              {"title", "One Piece"},
              {"cover", "https://img.example/c.jpg?format=webp"},
              {"backdrop", kBackdrop},
              {"artwork_source", {{"name", "Cinemeta / Metahub"}, {"url", kMetaUrl}}},
              {"description", "Zeile 1\nZeile 2"},
              {"refs", {{"aniworld", "one-piece"}, {"aniwatch_s12", "x-1"}, {"burningseries", "op"}}},
              {"media_type", "series"},
              {"mal_id", 21},
              {"anilist_id", 21},
              {"mal_ids", {{"1", 21}, {"2", 7}}},
              {"year", "1999"},
              {"genres", {"Action"}},
              {"tags", Json::array()},
              {"audio_available", {"de", "de"}}};
}

// good_bank files this under "aniworld:one-piece:1:3", which is anime_id, season 1 and episode 3
// joined by colons. Change those together if the fixture changes, since progress() looks the entry
// up by that key.
Json progress_entry() {
  return Json{{"anime_id", "aniworld:one-piece"}, {"season", 1}, {"episode", 3},  {"position", 12.5},
              {"duration", 1400},                 {"audio", "de"}, {"completed", false}, {"updated_at", 1700000000000}};
}

// Used as the bank's settings. Unknown names are refused here as well, so a new setting must be
// added to the rules before it can be added to this fixture.
Json full_settings() {
  return Json{{"audio", "auto"},       {"autoplay", true},     {"skipIntro", false},
              {"universalSearch", true}, {"surpriseRejected", {"one piece"}}, {"appearance", "system"},
              {"accent", "amber"},     {"diagnostics", true},  {"performance", "lite"}};
}

// Builds a new bank on each call, so what one row changes cannot reach the next. The events cover
// the three kinds library, settings and progress. The second one shows what is tolerated in an
// event: created_at may be the text "gestern" and data may be null. The first row of the table
// relies on this bank passing untouched.
Json good_bank() {
  return Json{{"profile_key", "guest"},
              {"device_id", "5b1c2f9e-0000-4000-8000-000000000000"},
              {"library", {full_entry()}},
              {"progress", {{"aniworld:one-piece:1:3", progress_entry()}}},
              {"settings", full_settings()},
              {"events",
               {{{"id", "e1"}, {"kind", "library"}, {"key", "aniworld:one-piece"}, {"created_at", 1}, {"data", full_entry()}},
                {{"id", "e2"}, {"kind", "settings"}, {"key", "preferences"}, {"created_at", "gestern"}, {"data", nullptr}},
                {{"id", "e3"}, {"kind", "progress"}, {"key", "k"}, {"created_at", 3}, {"data", progress_entry()}}}},
              {"quarantined", Json::array()},
              {"saved_at", 1700000000000},
              {"server_revision", 3},
              {"local_revision", 9},
              {"server_reset_pending", false}};
}

// One row: change edits a good bank in place, and expected is the full message. An empty text
// stands for a pass because the tests turn an absent failure into "" with value_or.
struct Case {
  const char* name;
  std::function<void(Json&)> change;
  std::string expected;  // empty: passes
};

// These three return references into the bank they are given, so a row's assignment changes the
// bank itself. They rely on the layout of good_bank. On a bank without these members, operator[]
// would add nulls instead of reporting the gap.
Json& entry(Json& bank) { return bank["library"][0]; }
Json& progress(Json& bank) { return bank["progress"]["aniworld:one-piece:1:3"]; }
Json& event(Json& bank, int i) { return bank["events"][i]; }

// Many rows come in pairs around a limit, such as 200 and 201 bytes for the device id or 512 and
// 513 rejected titles. The oversized library and journal are filled with empty objects and must
// still get the size message, so a size fault has to win over faults in the elements. When adding
// a row, change one thing only, or the expected message will depend on the order of the checks.
const Case kCases[] = {
    {"full bank passes", [](Json&) {}, ""},
    {"minimal bank passes",
     [](Json& b) {
       // Replaces the whole bank to show what may be left out: quarantined, the revisions,
       // saved_at and the reset flag. An empty device id passes too, and the three collections and
       // the settings may be empty, but the rows below show that library, events and settings may
       // not be missing.
       b = Json{{"profile_key", "guest"}, {"device_id", ""}, {"library", Json::array()},
                {"progress", Json::object()}, {"settings", Json::object()}, {"events", Json::array()}};
     },
     ""},
    // bank
    {"foreign bank key", [](Json& b) { b["extra"] = 1; }, "Bankdaten enthalten nicht freigegebene Felder."},
    {"bank not an object", [](Json& b) { b = Json::array(); }, "Bankdaten ungültig."},
    {"profile key differs by case", [](Json& b) { b["profile_key"] = "Guest"; }, "Bank gehört nicht zum angefragten Profil."},
    {"device id with line break", [](Json& b) { b["device_id"] = "a\nb"; }, "Bank gehört nicht zum angefragten Profil."},
    {"device id 201 bytes", [](Json& b) { b["device_id"] = std::string(201, 'd'); }, "Bank gehört nicht zum angefragten Profil."},
    {"device id 200 bytes", [](Json& b) { b["device_id"] = std::string(200, 'd'); }, ""},
    {"library missing", [](Json& b) { b.erase("library"); }, "Bibliothek ungültig."},
    {"library 20001 entries",
     [](Json& b) { b["library"] = Json(std::vector<Json>(20001, Json::object())); }, "Bibliothek zu groß."},
    {"library 20000 entries",
     [](Json& b) { b["library"] = Json(std::vector<Json>(20000, full_entry())); }, ""},
    {"progress 100001 members", [](Json& b) {
       for (int i = 0; i < 100001; ++i) b["progress"][std::to_string(i)] = nullptr; }, "Fortschritt zu groß."},
    {"progress an array", [](Json& b) { b["progress"] = Json::array(); }, "Fortschritt ungültig."},
    {"reset flag a number", [](Json& b) { b["server_reset_pending"] = 1; }, "Bank-Zustand ungültig."},
    {"revision fractional", [](Json& b) { b["local_revision"] = 1.5; }, "Bank-Version ungültig."},
    {"revision negative", [](Json& b) { b["server_revision"] = -1; }, "Bank-Version ungültig."},
    {"revision above 64 bits", [](Json& b) { b["saved_at"] = 1.8446744073709552e19; }, "Bank-Version ungültig."},
    {"revision largest 64-bit", [](Json& b) { b["local_revision"] = UINT64_MAX; }, ""},
    {"settings missing", [](Json& b) { b.erase("settings"); }, "Bankdaten ungültig."},
    {"events missing", [](Json& b) { b.erase("events"); }, "Bank-Journal ungültig."},
    {"quarantined null", [](Json& b) { b["quarantined"] = nullptr; }, "Bank-Journal ungültig."},
    // library entry
    {"entry foreign key", [](Json& b) { entry(b)["seasons"] = Json::array(); }, "Bankdaten enthalten nicht freigegebene Felder."},
    {"backdrop on another host",
     [](Json& b) { entry(b)["backdrop"] = "https://example.org/background/medium/tt1234567/img"; },
     "Bank-Hintergrund ist nicht freigegeben."},
    {"backdrop with 6 digits",
     [](Json& b) { entry(b)["backdrop"] = std::string("https://") + std::string(net::hosts::kMetahubImageHost) + "/background/medium/tt123456/img"; },
     "Bank-Hintergrund ist nicht freigegeben."},
    {"backdrop with 11 digits",
     [](Json& b) { entry(b)["backdrop"] = std::string("https://") + std::string(net::hosts::kMetahubImageHost) + "/background/medium/tt12345678901/img"; },
     "Bank-Hintergrund ist nicht freigegeben."},
    {"backdrop with port",
     [](Json& b) { entry(b)["backdrop"] = std::string("https://") + std::string(net::hosts::kMetahubImageHost) + ":443/background/medium/tt1234567/img"; },
     "Bank-Hintergrund ist nicht freigegeben."},
    {"artwork source extra key", [](Json& b) { entry(b)["artwork_source"]["x"] = 1; }, "Bankdaten enthalten nicht freigegebene Felder."},
    {"artwork source other name", [](Json& b) { entry(b)["artwork_source"]["name"] = "Metahub"; }, "Bank-Bildquelle ist nicht freigegeben."},
    {"artwork source film kind",
     [](Json& b) { entry(b)["artwork_source"]["url"] = std::string("https://") + std::string(net::hosts::kCinemetaHost) + "/meta/film/tt1234567.json"; },
     "Bank-Bildquelle ist nicht freigegeben."},
    {"artwork source movie", [](Json& b) {
       // The kinds movie here and series in kMetaUrl pass, while film in the row before is
       // refused.
       entry(b)["artwork_source"]["url"] = std::string("https://") + std::string(net::hosts::kCinemetaHost) + "/meta/movie/tt1234567.json"; }, ""},
    {"description 20000 bytes", [](Json& b) { entry(b)["description"] = std::string(20000, 'x'); }, ""},
    {"description 20001 bytes", [](Json& b) { entry(b)["description"] = std::string(20001, 'x'); }, "Bank-Metadaten ungültig."},
    {"year with tab", [](Json& b) { entry(b)["year"] = "19\t99"; }, "Bank-Metadaten ungültig."},
    {"media type tv", [](Json& b) { entry(b)["media_type"] = "tv"; }, "Bank-Metadaten ungültig."},
    {"33 genres", [](Json& b) { entry(b)["genres"] = Json(std::vector<std::string>(33, "g")); }, "Bank-Tags ungültig."},
    {"tag of 81 bytes", [](Json& b) { entry(b)["tags"] = {std::string(81, 't')}; }, "Bank-Tags ungültig."},
    {"mal id 0", [](Json& b) { entry(b)["mal_id"] = 0; }, "Bank-ID ungültig."},
    {"anilist id 1.5", [](Json& b) { entry(b)["anilist_id"] = 1.5; }, "Bank-ID ungültig."},
    {"mal ids name s2", [](Json& b) { entry(b)["mal_ids"] = {{"s2", 7}}; }, "Bank-IDs ungültig."},
    {"mal ids value 0", [](Json& b) { entry(b)["mal_ids"] = {{"2", 0}}; }, "Bank-IDs ungültig."},
    {"audio three elements", [](Json& b) { entry(b)["audio_available"] = {"de", "en", "de"}; }, "Bank-Ton ungültig."},
    {"empty id and title", [](Json& b) { entry(b)["id"] = ""; entry(b)["title"] = ""; }, ""},
    {"title 500 bytes in 250 characters", [](Json& b) {
       // 250 times the two-byte ä gives 500 bytes, exactly the limit.
       std::string title;
       for (int i = 0; i < 250; ++i) title += "\xC3\xA4";  // ä
       entry(b)["title"] = title; }, ""},
    {"title 501 bytes in fewer characters", [](Json& b) {
       // One ASCII byte plus 250 times two bytes gives 501. That is only 251 characters, so the
       // row fails only because the limit counts bytes.
       std::string title = "x";
       for (int i = 0; i < 250; ++i) title += "\xC3\xA4";
       entry(b)["title"] = title; }, "Bank-Mediendaten ungültig."},
    {"title with C1 control U+0085", [](Json& b) { entry(b)["title"] = "a\xC2\x85z"; }, "Bank-Mediendaten ungültig."},
    {"title with DEL", [](Json& b) { entry(b)["title"] = "a\x7Fz"; }, "Bank-Mediendaten ungültig."},
    {"title with U+00A0 passes", [](Json& b) { entry(b)["title"] = "a\xC2\xA0z"; }, ""},
    {"refs missing", [](Json& b) { entry(b).erase("refs"); }, "Bank-Quellen fehlen."},
    {"refs empty", [](Json& b) { entry(b)["refs"] = Json::object(); }, ""},
    {"101 refs", [](Json& b) {
       // The names run from aniwatch_s0 to aniwatch_s100 and have the allowed form of digits after
       // aniwatch_s, so the number of refs is the only fault.
       Json refs = Json::object();
       for (int i = 0; i < 101; ++i) refs["aniwatch_s" + std::to_string(i)] = "r";
       entry(b)["refs"] = refs; }, "Zu viele Quellen."},
    {"ref with question mark", [](Json& b) { entry(b)["refs"]["aniworld"] = "one?piece"; }, "Bank-Quellen sind nicht kanonisch."},
    {"ref aniwatch_s without digits", [](Json& b) { entry(b)["refs"]["aniwatch_s"] = "x"; }, "Bank-Quellen sind nicht kanonisch."},
    {"ref of unknown provider", [](Json& b) { entry(b)["refs"]["netflix"] = "x"; }, "Bank-Quellen sind nicht kanonisch."},
    {"ref of 1001 bytes", [](Json& b) { entry(b)["refs"]["filmo"] = std::string(1001, 'r'); }, "Bank-Quellen sind nicht kanonisch."},
    // cover rule
    {"cover empty", [](Json& b) { entry(b)["cover"] = ""; }, ""},
    {"cover any host png", [](Json& b) { entry(b)["cover"] = "https://any.example/p.png?format=png"; }, ""},
    {"cover plain http", [](Json& b) { entry(b)["cover"] = "http://any.example/p"; }, ""},
    {"cover two query members", [](Json& b) { entry(b)["cover"] = "https://a.example/p?format=png&x=1"; }, "Cover enthält nicht freigegebene Daten."},
    {"cover format gif", [](Json& b) { entry(b)["cover"] = "https://a.example/p?format=gif"; }, "Cover enthält nicht freigegebene Daten."},
    {"cover fragment", [](Json& b) { entry(b)["cover"] = "https://a.example/p#top"; }, "Cover enthält nicht freigegebene Daten."},
    {"cover user name", [](Json& b) { entry(b)["cover"] = "https://u@a.example/p"; }, "Cover enthält nicht freigegebene Daten."},
    {"cover ftp", [](Json& b) { entry(b)["cover"] = "ftp://a.example/p"; }, "Cover enthält nicht freigegebene Daten."},
    {"cover relative", [](Json& b) { entry(b)["cover"] = "/covers/p.jpg"; }, "Cover ungültig."},
    {"cover a number", [](Json& b) { entry(b)["cover"] = 5; }, "Cover ungültig."},
    {"cover 4001 bytes", [](Json& b) { entry(b)["cover"] = "https://a.example/" + std::string(3983, 'p'); }, "Cover zu groß."},
    // progress entry
    {"position -0", [](Json& b) { progress(b)["position"] = -0.0; }, ""},
    {"position -1", [](Json& b) { progress(b)["position"] = -1; }, "Bank-Fortschritt ungültig."},
    {"season 1.5", [](Json& b) { progress(b)["season"] = 1.5; }, "Bank-Fortschrittsdaten ungültig."},
    {"updated_at missing", [](Json& b) { progress(b).erase("updated_at"); }, "Bank-Fortschrittsdaten ungültig."},
    {"progress audio auto", [](Json& b) { progress(b)["audio"] = "auto"; }, "Bank-Ton ungültig."},
    {"completed missing", [](Json& b) { progress(b).erase("completed"); }, "Bank-Fortschritt ungültig."},
    {"progress foreign key", [](Json& b) { progress(b)["x"] = 1; }, "Bankdaten enthalten nicht freigegebene Felder."},
    // settings
    {"settings audio ja", [](Json& b) { b["settings"]["audio"] = "ja"; }, "Bank-Audiosprache ungültig."},
    {"513 rejected", [](Json& b) { b["settings"]["surpriseRejected"] = Json(std::vector<std::string>(513, "x")); }, "Bank-Auswahl ungültig."},
    {"512 rejected", [](Json& b) { b["settings"]["surpriseRejected"] = Json(std::vector<std::string>(512, "x")); }, ""},
    {"appearance dim", [](Json& b) { b["settings"]["appearance"] = "dim"; }, "Bank-Darstellung ungültig."},
    {"accent red", [](Json& b) { b["settings"]["accent"] = "red"; }, "Bank-Akzent ungültig."},
    {"performance max", [](Json& b) { b["settings"]["performance"] = "max"; }, "Bank-Leistungsmodus ungültig."},
    {"autoplay a text", [](Json& b) { b["settings"]["autoplay"] = "true"; }, "Bank-Einstellung ungültig."},
    {"settings server url", [](Json& b) { b["settings"]["serverUrl"] = ""; }, "Bankdaten enthalten nicht freigegebene Felder."},
    // events
    {"event kind Library", [](Json& b) { event(b, 0)["kind"] = "Library"; }, "Bank-Ereignisart ungültig."},
    {"event extra key", [](Json& b) { event(b, 1)["extra"] = 1; }, "Bankdaten enthalten nicht freigegebene Felder."},
    {"event key 501 bytes", [](Json& b) { event(b, 1)["key"] = std::string(501, 'k'); }, "Bank-Ereignis ungültig."},
    {"event data absent", [](Json& b) { event(b, 0).erase("data"); }, ""},
    {"event data checked by kind", [](Json& b) { event(b, 2)["data"]["audio"] = "auto"; }, "Bank-Ton ungültig."},
    {"settings event with library data", [](Json& b) { event(b, 1)["data"] = full_entry(); }, "Bankdaten enthalten nicht freigegebene Felder."},
    {"quarantined checked too", [](Json& b) { b["quarantined"] = {{{"id", "q"}, {"kind", "x"}, {"key", "k"}, {"created_at", 1}}}; },
     "Bank-Ereignisart ungültig."},
    {"100001 events", [](Json& b) { b["events"] = Json(std::vector<Json>(100001, Json::object())); }, "Bank-Journal zu groß."},
};

TEST(BankRules, ValidationTable) {
  for (const auto& c : kCases) {
    // Adds the row's name to failures inside this iteration; without it a mismatch would show only
    // two messages.
    SCOPED_TRACE(c.name);
    Json bank = good_bank();
    c.change(bank);
    // The requested key stays "guest", so rows about ownership change the key or device id inside
    // the bank instead.
    const auto failure = validate_bank(bank, "guest");
    EXPECT_EQ(failure.value_or(""), c.expected);
  }
}

// A stored bank is judged while it is read, its collections element by element
// (kept for a read, dropped when only the verdict counts): the same table gives
// the same verdicts.
TEST(BankRules, ValidationTableReadPieceByPiece) {
  // Runs the whole table once per mode: an element's faults must be found during the read even if
  // the element is not kept.
  for (const auto elements : {Elements::kept, Elements::dropped}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      Json bank = good_bank();
      c.change(bank);
      // Goes through text as a stored bank would. dump() throws on strings that are not UTF-8, so
      // rows must keep their strings valid; broken bytes are tested on the parser further down.
      const std::string text = bank.dump();
      // One judge per bank: it carries what it learned from the elements until verdict() is asked,
      // so reusing it would mix the findings of two rows.
      BankJudge judge;
      std::size_t handed_over = 0;
      // The reader calls this for elements of the collections named in kBankCollections. The calls
      // must all have happened before verdict(), which sees the remaining document and, in dropped
      // mode, can no longer look at the elements.
      const auto take = [&](std::string_view name, const Json& element) {
        ++handed_over;
        judge.element(name, element);
      };
      const auto read = read_strict_json(text, kBankCollections, take, elements);
      // Faulty banks are still well-formed JSON, so the read must succeed for each row; the
      // refusal has to come from the judge.
      ASSERT_TRUE(read);
      EXPECT_EQ(judge.verdict(*read, "guest").value_or(""), c.expected);
      // One row turns the bank into an array, and value() throws on anything but an object. A bank
      // without a library yields null here, which skips the checks below.
      const Json library = bank.is_object() ? bank.value("library", Json()) : Json();
      if (library.is_array() && !library.empty()) {
        // Proves that elements really passed through the callback. Otherwise the kept mode could
        // get its verdicts from the finished document alone.
        EXPECT_GT(handed_over, 0u);
      }
      // Handing elements over must not alter the result: in kept mode it equals an ordinary parse
      // of the same text.
      if (elements == Elements::kept) {
        EXPECT_EQ(*read, Json::parse(text));
      } else if (library.is_array()) {
        // Dropped elements leave null in their place. The is_array() test above also ensures the
        // key exists, which operator[] on a const Json requires. The library size rows must get
        // their messages in this mode as well.
        for (const Json& placeholder : (*read)["library"]) EXPECT_TRUE(placeholder.is_null());
      }
    }
  }
}

TEST(BankRules, ProfileKeys) {
  // The bare prefix "account:" counts as a key, with nothing required after the colon.
  for (const char* key : {"guest", "account:", "account:https%3A%2F%2Fx:1"}) EXPECT_TRUE(check_profile_key(key)) << key;
  // Keys are compared exactly, so a capital letter or a trailing space is refused, and so is a
  // control character. The last one is 8 bytes of prefix plus 993, which makes 1001 and is one too
  // many.
  for (const std::string& key : std::vector<std::string>{"", "Guest", "guest ", "account", "acc:x", "account:\x01", std::string("account:") + std::string(993, 'a')})
    EXPECT_FALSE(check_profile_key(key)) << key;
  EXPECT_TRUE(check_profile_key(std::string("account:") + std::string(992, 'a')));  // 1000 bytes

  Json bank = good_bank();
  // The requested key is judged before it is compared with the bank's, so "Guest" gets the message
  // for an invalid profile and not the one for a foreign bank.
  EXPECT_EQ(validate_bank(bank, "Guest").value_or(""), "Profil ungültig.");
  bank["profile_key"] = "account:";
  EXPECT_EQ(validate_bank(bank, "account:").value_or(""), "");
  // "account:x" is a valid key but not the bank's own, which gives the ownership message.
  EXPECT_EQ(validate_bank(bank, "account:x").value_or(""), "Bank gehört nicht zum angefragten Profil.");
}

TEST(StrictJson, RefusesRepeatedKeysAtAnyDepth) {
  EXPECT_TRUE(parse_strict_json(R"({"a":{"b":[{"c":1,"d":2}]},"e":-0,"f":1.5})"));
  // Repeating a key is refused even when both values are equal. An ordinary Json::parse would
  // accept this text, which is why the bank has its own reader.
  EXPECT_FALSE(parse_strict_json(R"({"a":1,"a":1})"));
  // The repetition sits in an object within an array within an object, so keys must be tracked per
  // object and not only at the top.
  EXPECT_FALSE(parse_strict_json(R"({"a":{"b":[{"c":1,"c":2}]}})"));
  // Text after the closing brace must fail the parse instead of being left unread.
  EXPECT_FALSE(parse_strict_json(R"({"a":1} x)"));
  EXPECT_FALSE(parse_strict_json(""));
  EXPECT_FALSE(parse_strict_json("{\"a\":\"\xFF\"}"));  // not UTF-8
  const auto value = parse_strict_json(R"({"z":[1,{"y":null}],"a":"\u00e4"})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"a":"ä","z":[1,{"y":null}]})");
  EXPECT_EQ(*value, Json::parse(R"({"z":[1,{"y":null}],"a":"\u00e4"})"));
}

TEST(Revision, HigherWinsAndEqualOnlyWithSameContent) {
  // The rows below are measured against a stored revision of 7.
  Json stored = good_bank();
  stored["local_revision"] = 7;
  struct Row {
    Json revision;  // null: key absent
    bool same_content;
    bool allowed;
  } rows[] = {
      {5, true, false}, {7, false, false}, {7, true, true}, {8, false, true}, {"8", true, false} /* taken as 0 */,
  };
  // 5 is refused even with the same content, 7 passes only with the same content, and 8 passes
  // with other content. The text "8" is no number, counts as 0 and therefore loses to 7.
  for (const auto& row : rows) {
    Json fresh = stored;
    if (row.revision.is_null()) fresh.erase("local_revision"); else fresh["local_revision"] = row.revision;
    // Changing the device id makes the content differ without touching the revision under test.
    if (!row.same_content) fresh["device_id"] = "other";
    EXPECT_EQ(revision_allows(stored, fresh), row.allowed) << row.revision.dump() << " " << row.same_content;
  }
  Json a = good_bank(), b = good_bank();
  // With no revision on either side the two rank as equal, so the content decides: identical banks
  // pass.
  a.erase("local_revision");
  b.erase("local_revision");
  EXPECT_TRUE(revision_allows(a, b));
  // saved_at counts as content, so a new save time alone is enough to refuse a bank of equal
  // revision.
  b["saved_at"] = 1;
  EXPECT_FALSE(revision_allows(a, b));
}

// The web interface's canonical bank form reads the same table: a cover it
// keeps must pass here, or every native write of that bank fails.
TEST(CoverRule, SharedTableWithTheCanonicalForm) {
  // The path starts at the source directory given by the build, so the test does not depend on the
  // directory it is run from.
  std::ifstream file(TOVEL_SOURCE_DIR "/tests/profile/bank_cover_cases.json");
  ASSERT_TRUE(file) << "tests/profile/bank_cover_cases.json";
  const Json table = Json::parse(file);
  // An empty table would let the loop run zero times and the test pass without checking a cover.
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& row : table.at("cases")) {
    // Binds to the string inside the table without a copy; get_ref throws if a row's cover is not
    // a string.
    const auto& cover = row.at("cover").get_ref<const std::string&>();
    // The bank refuses longer covers with a size message of its own: in the table above, 18 bytes
    // of address plus 3983 make 4001. Staying within 4000 keeps that limit from deciding the bank
    // check below.
    ASSERT_LE(cover.size(), 4000u);
    EXPECT_EQ(judge_cover(cover) == CoverVerdict::allowed, row.at("accepted").get<bool>()) << Json(cover).dump();
    Json bank = good_bank();
    entry(bank)["cover"] = cover;
    // The same answer is required from the cover rule alone and from a whole bank carrying that
    // cover, since the rest of the bank is valid.
    EXPECT_EQ(!validate_bank(bank, "guest").has_value(), row.at("accepted").get<bool>()) << Json(cover).dump();
  }
}

}  // namespace
}  // namespace tovel::profile
