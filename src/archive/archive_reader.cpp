#include "archive/archive_reader.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <array>
#include <istream>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "json/json.hpp"

namespace vistrelle::archive {

namespace {

using boost::json::string_view;
using boost::system::error_code;

constexpr std::string_view kNotOurs = "this is not an export of this program";
constexpr std::string_view kWrongForm = "archive.json does not follow the format";

std::string unsupportedVersion(int64_t version) {
  return fmt::format(
      "the export's format version {} is not supported (this program reads "
      "version {})",
      version, kArchiveVersion);
}

// The events of boost::json's parser for the document `{"format": ..., "version": ...,
// "tags": [{...}, ...], "illusts": [...], "books": [...]}`. Depth counts the open containers: the
// document is 1, a section's array 2, a record 3 and what lies inside a record more. A record's
// events build a JSON value on a value stack, read into its record when the record closes, so
// nothing larger than one record is held.
class ArchiveHandler {
 public:
  // Identifiers, names, hashes and addresses are short; a longer text is not an export's.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = 1 << 20;
  static constexpr std::size_t max_string_size = 1 << 20;

  explicit ArchiveHandler(const ArchiveVisitor& visit) : visit_(visit) {}

  // Why reading stopped, when the document's content (not its syntax) was the reason.
  const std::string& Failure() const { return failure_; }
  // Why a complete document is refused still: it did not name its format or version.
  std::string Unnamed() const {
    if (!(keysSeen_ & 1)) return std::string(kNotOurs);
    if (!(keysSeen_ & 2)) return unsupportedVersion(0);
    return {};
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code& ec) { return open(true, ec); }
  bool on_array_begin(error_code& ec) { return open(false, ec); }
  bool on_object_end(std::size_t n, error_code& ec) { return close(n, true, ec); }
  bool on_array_end(std::size_t n, error_code& ec) { return close(n, false, ec); }

  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (recording()) stack_.push_chars(s);
    if (depth_ == 1 || recordKey()) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code& ec) {
    if (recording()) stack_.push_key(s);
    if (recordKey()) {
      key_.append(s.data(), s.size());
      // A record's value is built as an object that keeps the last of two equal keys; the
      // document's own keys are refused twice, so are a record's.
      const bool repeated = !recordKeys_.insert(std::move(key_)).second;
      key_.clear();
      return !repeated || fail(kWrongForm, ec);
    }
    if (depth_ != 1) return true;
    key_.append(s.data(), s.size());
    topKey_ = std::move(key_);
    key_.clear();
    // A format's key given twice would leave its meaning to the reader.
    const auto known = std::find(kKeys.begin(), kKeys.end(), topKey_);
    if (known == kKeys.end()) return true;
    const size_t bit = 1u << (known - kKeys.begin());
    if (keysSeen_ & bit) return fail(kWrongForm, ec);
    keysSeen_ |= bit;
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    if (recording()) stack_.push_chars(s);
    if (depth_ == 1) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) {
    if (recording()) return stack_.push_string(s), true;
    if (depth_ != 1) return plain({}, {}, false, ec);
    text_.append(s.data(), s.size());
    const bool ok = plain(text_, {}, false, ec);
    text_.clear();
    return ok;
  }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(int64_t i, string_view, error_code& ec) {
    if (recording()) return stack_.push_int64(i), true;
    return plain({}, i, false, ec);
  }
  bool on_uint64(uint64_t u, string_view, error_code& ec) {
    if (recording()) return stack_.push_uint64(u), true;
    return plain({}, std::numeric_limits<int64_t>::max(), false, ec);  // beyond any version
  }
  bool on_double(double d, string_view, error_code& ec) {
    if (recording()) return stack_.push_double(d), true;
    return plain({}, {}, false, ec);
  }
  bool on_bool(bool b, error_code& ec) {
    if (recording()) return stack_.push_bool(b), true;
    return plain({}, {}, false, ec);
  }
  bool on_null(error_code& ec) {
    if (recording()) return stack_.push_null(), true;
    return plain({}, {}, true, ec);
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  enum class Section { None, Other, Tags, Illusts, Books };
  static constexpr std::array<std::string_view, 5> kKeys = {"format", "version", "tags", "illusts",
                                                            "books"};

  bool wanted() const {
    return (section_ == Section::Tags && visit_.tag) ||
           (section_ == Section::Illusts && visit_.illust) ||
           (section_ == Section::Books && visit_.book);
  }
  bool recording() const { return depth_ >= 3 && wanted(); }
  // A key of the record itself (not of a value inside it).
  bool recordKey() const { return depth_ == 3 && wanted(); }

  bool fail(std::string_view why, error_code& ec) {
    failure_ = why;
    ec = make_error_code(boost::system::errc::invalid_argument);
    return false;
  }

  bool open(bool object, error_code& ec) {
    if (depth_ == 0 && !object) return fail(kNotOurs, ec);
    if (depth_ == 1) {
      section_ = topKey_ == "tags"      ? Section::Tags
                 : topKey_ == "illusts" ? Section::Illusts
                 : topKey_ == "books"   ? Section::Books
                                        : Section::Other;
      if (topKey_ == "format") return fail(kNotOurs, ec);
      if (topKey_ == "version" || (section_ != Section::Other && object)) {
        return fail(kWrongForm, ec);
      }
    }
    if (depth_ == 2 && section_ != Section::Other && !object) return fail(kWrongForm, ec);
    ++depth_;
    if (depth_ == 3 && wanted()) {
      stack_.reset();
      recordKeys_.clear();
    }
    return true;
  }

  bool close(std::size_t n, bool object, error_code& ec) {
    if (recording()) object ? stack_.push_object(n) : stack_.push_array(n);
    const bool recordEnds = depth_ == 3 && wanted();
    --depth_;
    if (depth_ == 1) section_ = Section::None;
    if (!recordEnds) return true;
    const boost::json::value record = stack_.release();
    switch (section_) {
      case Section::Tags:
        return deliver<ExportedTag>(record, visit_.tag, ec);
      case Section::Illusts:
        return deliver<ExportedIllust>(record, visit_.illust, ec);
      case Section::Books:
        return deliver<ExportedBook>(record, visit_.book, ec);
      default:
        return true;
    }
  }

  template <class Record>
  bool deliver(const boost::json::value& value,
               const std::function<std::string(const Record&)>& callback, error_code& ec) {
    Record record;
    if (!json::Read(value, record)) return fail(kWrongForm, ec);
    const std::string refusal = callback(record);
    return refusal.empty() || fail(refusal, ec);
  }

  // A plain value outside a record: the format's name or version, a section that is not a list,
  // a record that is not an object, or the value of a key the format does not have (read over).
  bool plain(std::optional<std::string_view> text, std::optional<int64_t> number, bool null,
             error_code& ec) {
    if (depth_ == 0) return fail(kNotOurs, ec);
    if (depth_ == 2) return section_ == Section::Other || fail(kWrongForm, ec);
    if (depth_ > 2) return true;  // inside a record read over
    if (topKey_ == "format") {
      return text == kArchiveFormat || fail(kNotOurs, ec);
    }
    if (topKey_ == "version") {
      if (!number) return fail(kWrongForm, ec);
      return *number == kArchiveVersion || fail(unsupportedVersion(*number), ec);
    }
    if (topKey_ == "tags" || topKey_ == "illusts" || topKey_ == "books") {
      return null || fail(kWrongForm, ec);  // null is an empty list, as in every reply
    }
    return true;
  }

  const ArchiveVisitor& visit_;
  boost::json::value_stack stack_;
  int depth_ = 0;
  Section section_ = Section::None;
  std::string key_, topKey_, text_;
  std::unordered_set<std::string> recordKeys_;  // the keys of the record being read
  unsigned keysSeen_ = 0;  // the format's own keys, one bit each in kKeys' order
  std::string failure_;
};

bool onlyWhitespace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::expected<void, std::string> ReadArchiveJson(std::istream& in, const ArchiveVisitor& visit) {
  boost::json::basic_parser<ArchiveHandler> parser(boost::json::parse_options{}, visit);
  std::vector<char> buffer(64 * 1024);
  error_code ec;
  bool ended = false;  // the document is complete; only whitespace may follow
  while (!ec) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.bad()) return std::unexpected("archive.json cannot be read");
    const auto got = static_cast<size_t>(in.gcount());
    const bool more = !in.eof();
    std::string_view rest(buffer.data(), got);
    if (!ended) {
      rest.remove_prefix(parser.write_some(more, rest.data(), rest.size(), ec));
      ended = parser.done();
    }
    if (!ec && !onlyWhitespace(rest)) {
      return std::unexpected("archive.json is not valid JSON: extra data after the document");
    }
    if (!more) break;
  }
  if (!parser.handler().Failure().empty()) return std::unexpected(parser.handler().Failure());
  if (ec || !parser.done()) {
    return std::unexpected("archive.json is not valid JSON: " +
                           (ec ? ec.message() : std::string("incomplete")));
  }
  if (auto unnamed = parser.handler().Unnamed(); !unnamed.empty()) return std::unexpected(unnamed);
  return {};
}

}  // namespace vistrelle::archive
