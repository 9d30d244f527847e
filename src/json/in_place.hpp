#pragma once

// Reading a request body without copying its large strings (an uploaded image is tens of
// megabytes of base64): the parsed value points into the text instead.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace vistrelle::json {

// How a parsed value holds its strings.
enum class Strings {
  Copied,  // the value owns them
  // A string without escapes stays in the text and the value only points at it. Such a value is
  // only good for Read, and only while the text lives.
  Referenced,
};

// ParseFirst, with the strings held as asked.
std::optional<boost::json::value> ParseFirst(std::string_view text, Strings strings);

// A string field for large texts. Read from a value parsed with Strings::Referenced, it is a view
// into the parsed text when the JSON string has no escapes (the usual case), so the text is not
// copied; otherwise, or from a value that owns its strings, it holds its own decoded copy.
class InPlaceString {
 public:
  std::string_view View() const { return inText_ ? text_ : decoded_; }
  operator std::string_view() const { return View(); }
  // Whether View() points into the parsed text.
  bool InText() const { return inText_; }

 private:
  friend bool ReadJSON(const boost::json::value& j, InPlaceString& out);
  std::string_view text_;
  std::string decoded_;
  bool inText_ = false;
};
bool ReadJSON(const boost::json::value& j, InPlaceString& out);

}  // namespace vistrelle::json
