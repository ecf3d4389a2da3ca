/*
 * Downloads one MP4 into one media file, trying again after retryable errors and keeping the
 * stored bytes when the server can continue from them. download_mp4 owns the loop and the Mp4State
 * that lives across attempts; mp4_attempt makes one request and either appends to the file or
 * starts it over. The file's length decides where a request begins, and the validator saved from a
 * full answer decides whether continuing is possible at all. check_continuation then compares a
 * partial answer with that state before a byte of it is written.
 */
#include "downloads/mp4_transfer.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "downloads/decimal.hpp"
#include "downloads/media_environment.hpp"
#include "downloads/media_retry.hpp"
#include "downloads/storage_budget.hpp"

namespace tovel::downloads {
namespace {

constexpr std::size_t kValidatorMaxBytes = 256;

// The value goes back to the server with a continuing request, so it has to be printable and of
// bounded length.
bool usable_validator(const std::optional<std::string>& value) {
  return value && !value->empty() && value->size() <= kValidatorMaxBytes && is_printable_header(*value);
}

struct Mp4State {
  MediaFile file;
  // Bytes already counted in the context before this file; progress is reported as base plus the
  // file's length.
  std::uint64_t base = 0;
  std::optional<std::string> validator;
  std::optional<std::uint64_t> total;
};

// Drops the stored bytes and sets the progress back to base. The validator stays as it is, because
// the full answer being read replaces it in mp4_attempt.
Result<void> restart_file(TransferContext& ctx, Mp4State& state) {
  if (!truncate_media_file(ctx, state.file)) return fail("Download-Cache nicht rücksetzbar.");
  if (!state.file.seek(0)) return fail("Download-Cache nicht lesbar.");
  state.total.reset();
  set_written(ctx, state.base);
  return {};
}

Result<void> mp4_attempt(const net::Url& address, const std::optional<net::Url>& referer, TransferContext& ctx,
                         Mp4State& state) {
  const auto& env = media_environment(ctx);
  if (auto budget = check_storage_budget(ctx, 0); !budget) return budget;
  auto length = state.file.length();
  if (!length) return fail("Download-Cache nicht lesbar.");
  // Without a validator nothing proves that stored bytes and new ones belong to the same version
  // of the file, so the attempt starts again from zero.
  if (*length > 0 && !state.validator) {
    if (!truncate_media_file(ctx, state.file)) return fail("Download-Cache nicht rücksetzbar.");
    state.total.reset();
    set_written(ctx, state.base);
    length = 0;
  }
  std::uint64_t offset = *length;
  if (!state.file.seek(offset)) return fail("Download-Cache nicht lesbar.");

  auto response = fetch_media_response(address, referer, offset,
                                        offset > 0 ? state.validator : std::optional<std::string>());
  if (!response) return fail(response.error());
  if (offset > 0 && response->status == 200) {
    // The server sends the whole file again: the validator no longer matched.
    if (auto restarted = restart_file(ctx, state); !restarted) return restarted;
    // From here the answer is handled like a first one: status 200 is required, total and
    // validator are taken anew, and the head is checked again.
    offset = 0;
  }
  if (!is_mp4_content_type(mp4_content_type(*response))) return fail("Quelle liefert keine unterstützte MP4-Datei.");
  if (offset > 0) {
    // The validator is present here: stored bytes without one were cut off above, which made the
    // offset 0.
    auto full = check_continuation(*response, offset, state.total, *state.validator, env.limits.mp4_bytes);
    if (!full) return fail(full.error());
    state.total = *full;
  } else {
    if (response->status != 200) return fail("Ungültige MP4-Antwort.");
    state.total = response->content_length;
    state.validator = choose_validator(*response);
  }
  // Refuses an announced size over the limit before any of the body is stored. Without a
  // Content-Length, total stays empty and expected_total becomes 0.
  if (state.total && *state.total > env.limits.mp4_bytes) return fail("Download-Speichergrenze erreicht.");
  ctx.expected_total = state.total.value_or(0);

  // Stored bytes passed the head check when they were first written, so a continued body goes
  // straight to the file.
  bool sniffed = offset > 0;
  std::string head;
  for (;;) {
    auto chunk = response->next_chunk();
    if (!chunk) return fail("Mediendatei unvollständig.");
    if (!*chunk) break;
    if (sniffed) {
      if (auto written = write_media_chunk(ctx, state.file, **chunk); !written) return written;
      continue;
    }
    // The first chunks may be tiny, so they are collected until there are enough bytes to look at;
    // nothing reaches the file before bytes 4 to 7 read "ftyp".
    head += **chunk;
    if (head.size() < kMediaSniffBytes) continue;
    if (head.compare(4, 4, "ftyp") != 0) return fail("Quelle ist keine unterstützte Mediendatei.");
    if (auto written = write_media_chunk(ctx, state.file, head); !written) return written;
    head.clear();
    sniffed = true;
  }
  const auto final_length = state.file.length();
  if (!final_length) return fail("Download-Cache nicht lesbar.");
  // A body that ended before the head check could run counts as incomplete. When the size is
  // known, the whole file must have it; when it is not, the end of the body is taken as the end of
  // the file.
  if (!sniffed || (state.total && *final_length != *state.total)) return fail("Mediendatei unvollständig.");
  if (!state.file.sync()) return fail("Mediendatei nicht speicherbar.");
  return {};
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = read_digits<std::uint64_t>(value.substr(0, dash));
  const auto last = read_digits<std::uint64_t>(value.substr(dash + 1, slash - dash - 1));
  const auto full = read_digits<std::uint64_t>(value.substr(slash + 1));
  if (!first || !last || !full) return std::nullopt;
  return ContentRange{*first, *last, *full};
}

std::string mp4_content_type(const MediaResponse& response) {
  const auto value = response.printable_header("content-type");
  if (!value) return {};
  // Without a ";" find gives npos, and substr then returns the whole value.
  return value->substr(0, value->find(';'));
}

bool is_mp4_content_type(std::string_view type) {
  static constexpr std::array<std::string_view, 3> kAccepted = {"application/octet-stream", "application/mp4",
                                                                "video/mp4"};
  return std::find(kAccepted.begin(), kAccepted.end(), type) != kAccepted.end();
}

std::optional<std::string> choose_validator(const MediaResponse& response) {
  const auto etag = response.header("etag");
  // A weak tag such as W/"abc" does not begin with a quote and falls through to Last-Modified. The
  // size test keeps a lone quote from counting as both ends.
  if (usable_validator(etag) && etag->size() >= 2 && etag->front() == '"' && etag->back() == '"') return etag;
  const auto modified = response.header("last-modified");
  if (usable_validator(modified)) return modified;
  return std::nullopt;
}

// With 1000 bytes stored of a 5000 byte file, the fitting answer is a 206 with "bytes
// 1000-4999/5000" and Content-Length 4000. A start other than the offset would leave a gap or an
// overlap in the file, and a full size other than the known total means a different file.
Result<std::uint64_t> check_continuation(const MediaResponse& response, std::uint64_t offset,
                                         std::optional<std::uint64_t> total, const std::string& validator,
                                         std::uint64_t size_limit) {
  const auto refuse = [] { return fail("Ungültige MP4-Fortsetzung."); };
  const auto range_text = response.header("content-range");
  const auto range = range_text ? parse_content_range(*range_text) : std::nullopt;
  if (!range || response.status != 206 || range->first != offset || range->full > size_limit ||
      range->first > range->last || range->last >= range->full || (total && range->full != *total))
    return refuse();
  if (!response.content_length || *response.content_length != range->last - range->first + 1) return refuse();
  // The leading quote tells which header the validator came from, since choose_validator accepts
  // an entity tag only in quotes. The 206 may leave the header out, but a differing printable
  // value is refused.
  const auto current = response.header(validator.starts_with('"') ? "etag" : "last-modified");
  if (current && is_printable_header(*current) && *current != validator) return refuse();
  return range->full;
}

Result<void> download_mp4(const net::Url& address, const std::optional<net::Url>& referer,
                          const std::filesystem::path& path, TransferContext& ctx) {
  auto file = new_media_file(path);
  if (!file) return fail(file.error());
  Mp4State state{std::move(*file), ctx.written, std::nullopt, std::nullopt};
  const auto& env = media_environment(ctx);
  for (unsigned n = 0;; ++n) {
    auto attempt = mp4_attempt(address, referer, ctx, state);
    if (attempt) {
      report_status(ctx, "");
      return {};
    }
    // kMediaAttempts counts the first try too: were it 3, n would run from 0 to 2 and the third
    // failure would be returned.
    if (!is_retryable_error(attempt.error()) || n + 1 >= kMediaAttempts) return attempt;
    // The sync comes before the length is read, so the reported progress covers flushed bytes.
    if (!state.file.sync()) return fail("Mediendatei nicht speicherbar.");
    const auto length = state.file.length();
    if (!length) return fail("Download-Cache nicht lesbar.");
    set_written(ctx, state.base + *length);  // what is safely on disk
    report_status(ctx, kResumingStatus);
    if (auto waited = wait_before_retry(*ctx.cancel, n, env); !waited) return waited;
  }
}

}  // namespace tovel::downloads
