/*
 * Writes a graded submission and a class manifest as JSON and reads them back. Each writer has a
 * reader that expects the same keys, so a key changed in one must change in the other. Strings
 * that may hold arbitrary bytes pass through text() on the way out and text_of() on the way in;
 * enums travel as their names and seeds as decimal strings. The parsers check the format number
 * before they read anything else, and report malformed input as std::runtime_error.
 */
#include "report/class_record.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "text/html.h"

namespace dbgrade {

namespace {

using Json = nlohmann::ordered_json;

// The formats of result.json and class.json. A record of another format is
// none: the submission is graded again rather than shown with parts lost.
constexpr int kRecordFormat = 2;
// Counted apart from the record's format, so either can change without making files of the other
// kind unreadable.
constexpr int kManifestFormat = 1;
// Serves twice: as the first value beyond ASCII, and as the marker bits (10xxxxxx) of a UTF-8 tail
// byte.
constexpr unsigned char kAsciiEnd = 0x80;
constexpr unsigned char kTwoBytes = 0xC0;  // the lead byte of a code point below U+0800
constexpr unsigned char kSixBits = 0x3F;
constexpr unsigned char kLatinLead = 0xC2;  // U+0080 to U+00FF: 0xC2 or 0xC3, then a tail
constexpr unsigned kShift = 6;

// A text as JSON: a string when it is plain UTF-8 text (html::readable
// leaves it as it is), else {"bytes": S} where each character of S is the
// byte of its code point.
Json text(std::string_view raw) {
  // The JSON library throws when it dumps a string that is not valid UTF-8, so other bytes cannot
  // go in as they are.
  if (html::readable(raw) == raw) return std::string(raw);
  std::string latin;
  latin.reserve(raw.size() * 2);
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < kAsciiEnd) {
      latin += ch;
    } else {
      // A byte from 0x80 up becomes two. For 0xE9 the top two bits give 0xC0 | 3 = 0xC3 and the
      // low six give 0x80 | 0x29 = 0xA9. This is why twice the size is reserved.
      latin += static_cast<char>(kTwoBytes | (c >> kShift));
      latin += static_cast<char>(kAsciiEnd | (c & kSixBits));
    }
  }
  return Json{{"bytes", latin}};
}

// The inverse of text(). A value that is neither a string nor an object with "bytes" makes at()
// throw, which the parsers turn into their own error.
std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  const std::string latin = value.at("bytes").get<std::string>();
  std::string raw;
  raw.reserve(latin.size());
  for (size_t i = 0; i < latin.size(); ++i) {
    const auto c = static_cast<unsigned char>(latin[i]);
    if (c < kAsciiEnd) {
      // Clearing the lowest bit lets one comparison accept both leads, 0xC2 and 0xC3.
      raw += latin[i];
    } else if ((c & ~1U) == kLatinLead && i + 1 < latin.size()) {
      // The lead's low two bits become the byte's top two: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9.
      // The ++i consumes the tail, so the loop does not meet it again.
      raw += static_cast<char>(((c & 3U) << kShift) |
                               (static_cast<unsigned char>(latin[++i]) & kSixBits));
    } else {
      throw std::runtime_error("a byte text holds a character above U+00FF");
    }
  }
  return raw;
}

// Finds the value by trying each name from 0 to `last`, so the enumerators must run from 0 without
// gaps and `last` must be the final one. An enumerator added after it would be written but refused
// on reading until the callers' `last` is changed.
template <typename Enum, typename Name>
Enum enum_of(const std::string& name, Enum last, Name name_of) {
  for (int v = 0; v <= static_cast<int>(last); ++v) {
    if (name_of(static_cast<Enum>(v)) == name) return static_cast<Enum>(v);
  }
  throw std::runtime_error("unknown name \"" + name + "\"");
}

Json run_json(const RunResult& r) {
  return {{"verdict", verdict_name(r.verdict)},
          {"points", r.points},
          {"signal", r.signal},
          {"exit_status", r.exit_status},
          {"timeout_seconds", r.timeout_seconds},
          {"cpu_seconds", r.cpu_seconds},
          {"error", text(r.error)},
          {"output", text(r.output)},
          {"errors", text(r.errors)},
          {"output_cut", r.output_cut},
          {"errors_cut", r.errors_cut},
          {"seconds", r.seconds},
          {"memory_fault", text(r.memory_fault)},
          {"memory_report", text(r.memory_report)}};
}

// Every key is required except the two memory ones: at() throws on a missing key or a wrong type,
// so a damaged run fails the whole record instead of reading as zeros.
RunResult run_of(const Json& j) {
  RunResult r;
  r.verdict = enum_of(j.at("verdict").get<std::string>(), Verdict::kError, verdict_name);
  r.points = j.at("points").get<int>();
  r.signal = j.at("signal").get<int>();
  r.exit_status = j.at("exit_status").get<int>();
  r.timeout_seconds = j.at("timeout_seconds").get<int>();
  r.cpu_seconds = j.at("cpu_seconds").get<int>();
  r.error = text_of(j.at("error"));
  r.output = text_of(j.at("output"));
  r.errors = text_of(j.at("errors"));
  r.output_cut = j.at("output_cut").get<bool>();
  r.errors_cut = j.at("errors_cut").get<bool>();
  r.seconds = j.at("seconds").get<double>();
  // Absent from a record written before memory faults were looked for.
  if (j.contains("memory_fault")) r.memory_fault = text_of(j.at("memory_fault"));
  if (j.contains("memory_report")) r.memory_report = text_of(j.at("memory_report"));
  return r;
}

Json explore_json(const ExploreResult& e) {
  // Made an array explicitly: a default Json is null, and an empty sequence would then be written
  // as null instead of [].
  Json sequence = Json::array();
  for (const std::string& call : e.sequence) sequence.push_back(text(call));
  // The seed as a string: JSON readers in JavaScript hold 53 bits of it.
  return {{"state", explore_state_name(e.state)},
          {"seed", std::to_string(e.seed)},
          {"calls", e.calls},
          {"sequences", e.sequences},
          {"replays", e.replays},
          {"reproduced", e.reproduced},
          {"seconds", e.seconds},
          {"summary", text(e.summary)},
          {"expected", text(e.expected)},
          {"got", text(e.got)},
          {"memory_fault", text(e.memory_fault)},
          {"sequence", sequence},
          {"counterexample", text(e.counterexample)},
          {"calls_json", text(e.calls_json)},
          {"error", text(e.error)}};
}

ExploreResult explore_of(const Json& j) {
  ExploreResult e;
  e.state =
      enum_of(j.at("state").get<std::string>(), ExploreResult::State::kDiffers, explore_state_name);
  // std::stoull throws a std::logic_error on text that is no number or exceeds the range;
  // parse_record catches it.
  e.seed = std::stoull(j.at("seed").get<std::string>());
  e.calls = j.at("calls").get<size_t>();
  e.sequences = j.at("sequences").get<size_t>();
  e.replays = j.at("replays").get<size_t>();
  e.reproduced = j.at("reproduced").get<size_t>();
  e.seconds = j.at("seconds").get<double>();
  e.summary = text_of(j.at("summary"));
  e.expected = text_of(j.at("expected"));
  e.got = text_of(j.at("got"));
  // Absent from a record written before memory faults were looked for.
  if (j.contains("memory_fault")) e.memory_fault = text_of(j.at("memory_fault"));
  for (const Json& call : j.at("sequence")) e.sequence.push_back(text_of(call));
  e.counterexample = text_of(j.at("counterexample"));
  e.calls_json = text_of(j.at("calls_json"));
  e.error = text_of(j.at("error"));
  return e;
}

// Null stands for no seed, which keeps it distinct from a seed of 0, written "0".
Json seed_json(const std::optional<uint64_t>& seed) {
  return seed ? Json(std::to_string(*seed)) : Json(nullptr);
}

std::optional<uint64_t> seed_of(const Json& j) {
  if (j.is_null()) return std::nullopt;
  return std::stoull(j.get<std::string>());
}

// A submission's origin, written only when it came from a download.
void put_origin(Json& doc, const Origin& o) {
  // An empty platform is what marks a missing origin. origin_of gives back a default Origin when
  // the key is absent, so both directions agree.
  if (o.platform.empty()) return;
  doc["origin"] = {{"platform", o.platform},
                   {"id", text(o.id)},
                   {"name", text(o.name)},
                   {"late", o.late},
                   {"attempt", text(o.attempt)}};
}

// Takes a whole record or one manifest entry, as put_origin does. Once "origin" is there, all five
// of its keys must be.
Origin origin_of(const Json& doc) {
  Origin o;
  if (!doc.contains("origin")) return o;
  const Json& j = doc.at("origin");
  o.platform = j.at("platform").get<std::string>();
  o.id = text_of(j.at("id"));
  o.name = text_of(j.at("name"));
  o.late = j.at("late").get<bool>();
  o.attempt = text_of(j.at("attempt"));
  return o;
}

// Indents by one tab a level. Keys come out in the order they were put in, because Json is the
// ordered kind.
std::string dump(const Json& doc) {
  return doc.dump(1, '\t') + "\n";
}

}  // namespace

std::string record_json(const std::vector<Scenario>& scenarios, const SubmissionResult& s) {
  Json doc;
  doc["format"] = kRecordFormat;
  doc["submission"] = text(s.name);
  doc["path"] = text(s.path);
  put_origin(doc, s.origin);
  doc["graded_at"] = s.mark.graded_at;
  doc["seconds"] = s.mark.seconds;
  // The options, sources, digest and version are stored without text(), so they must already be
  // valid UTF-8, or the dump at the end throws.
  doc["options"] = s.mark.options;
  doc["seed"] = seed_json(s.mark.seed);
  doc["sources"] = s.mark.sources;
  doc["sources_digest"] = s.sources_digest;
  doc["version"] = s.mark.version;
  doc["scenarios"] = Json::array();
  for (const Scenario& sc : scenarios) {
    doc["scenarios"].push_back(
        {{"number", sc.number}, {"label", text(sc.label)}, {"points", sc.points}});
  }
  doc["status"] = status_name(s.status);
  doc["total"] = s.total;
  doc["build_log"] = text(s.build_log);
  doc["source"] = text(s.source);
  // A run is written without its scenario's number; only its place in this array, which
  // parse_record keeps, can tie it to one.
  doc["runs"] = Json::array();
  for (const RunResult& r : s.runs) doc["runs"].push_back(run_json(r));
  doc["explore"] = explore_json(s.explore);
  return dump(doc);
}

// The parameter hides the helper text() inside this function. The record is returned only after
// every part has been read, so a failure never hands out a half-filled one.
Record parse_record(std::string_view text) {
  try {
    const Json doc = Json::parse(text);
    // This std::runtime_error matches neither handler below and reaches the caller with its
    // message unchanged, as do those from enum_of and text_of.
    if (doc.at("format").get<int>() != kRecordFormat) throw std::runtime_error("another format");
    Record record;
    SubmissionResult& s = record.result;
    s.name = text_of(doc.at("submission"));
    s.path = text_of(doc.at("path"));
    s.origin = origin_of(doc);
    s.mark.graded_at = doc.at("graded_at").get<std::string>();
    s.mark.seconds = doc.at("seconds").get<double>();
    s.mark.options = doc.at("options").get<std::string>();
    s.mark.seed = seed_of(doc.at("seed"));
    s.mark.sources = doc.at("sources").get<std::string>();
    s.sources_digest = doc.at("sources_digest").get<std::string>();
    s.mark.version = doc.at("version").get<std::string>();
    for (const Json& sc : doc.at("scenarios")) {
      record.scenarios.push_back(
          {sc.at("number").get<int>(), text_of(sc.at("label")), sc.at("points").get<int>()});
    }
    // The last enumerator is passed as the bound of the search, so it must be updated here if
    // Status grows.
    s.status = enum_of(doc.at("status").get<std::string>(), Status::kNotGraded, status_name);
    s.total = doc.at("total").get<int>();
    s.build_log = text_of(doc.at("build_log"));
    s.source = text_of(doc.at("source"));
    for (const Json& r : doc.at("runs")) s.runs.push_back(run_of(r));
    s.explore = explore_of(doc.at("explore"));
    return record;
  } catch (const nlohmann::json::exception& e) {
    // The library's exceptions derive from std::exception directly, not from std::logic_error, so
    // they need a handler of their own.
    throw std::runtime_error(std::string("not a record: ") + e.what());
  } catch (const std::logic_error& e) {  // std::stoull
    throw std::runtime_error(std::string("not a record: ") + e.what());
  }
}

std::string manifest_json(const Manifest& manifest) {
  Json doc;
  doc["format"] = kManifestFormat;
  doc["seed"] = seed_json(manifest.seed);
  // Unlike the seed, which is written as null when unset, an unset enforcement leaves its key out,
  // and parse_manifest then leaves the field unset too.
  if (manifest.enforcement) {
    const Enforcement& e = *manifest.enforcement;
    doc["enforcement"] = {
        {"sandbox", e.sandbox}, {"cgroup_version", e.cgroup_version}, {"own_uids", e.own_uids}};
  }
  doc["submissions"] = Json::array();
  for (const ClassEntry& e : manifest.entries) {
    Json entry = {{"submission", text(e.name)}, {"path", text(e.path)}};
    // The origin goes inside the submission's own entry, where parse_manifest looks for it with
    // origin_of(e).
    put_origin(entry, e.origin);
    doc["submissions"].push_back(entry);
  }
  return dump(doc);
}

Manifest parse_manifest(std::string_view text) {
  try {
    const Json doc = Json::parse(text);
    // Any other number is refused, newer or older, before the rest of the document is looked at.
    if (doc.at("format").get<int>() != kManifestFormat) {
      throw std::runtime_error("another format");
    }
    Manifest manifest;
    manifest.seed = seed_of(doc.at("seed"));
    if (doc.contains("enforcement")) {
      const Json& e = doc.at("enforcement");
      manifest.enforcement =
          Enforcement{e.at("sandbox").get<bool>(), e.at("cgroup_version").get<int>(),
                      e.at("own_uids").get<bool>()};
    }
    for (const Json& e : doc.at("submissions")) {
      manifest.entries.push_back(
          {text_of(e.at("submission")), text_of(e.at("path")), origin_of(e)});
    }
    return manifest;
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("not a class manifest: ") + e.what());
  } catch (const std::logic_error& e) {
    // Reached when the seed's text is not a number that fits 64 bits.
    throw std::runtime_error(std::string("not a class manifest: ") + e.what());
  }
}

}  // namespace dbgrade
