#pragma once
// Texts between the C++ halves and the page's script. The arguments of a call into the script,
// written as one JSON array (or object), so that lists of rows and texts cross in one call.
// nlohmann-json writes them, as it writes the tool's
// --json; a byte that is not UTF-8 crosses as U+FFFD rather than ending the page.

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace chirpel {

namespace webtext {
inline std::string written(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace webtext

// A text the page's script made for us (chirpelNewString), taken and freed; a null pointer is
// the script's "nothing".
inline std::optional<std::string> takeScriptText(char* text) {
  if (text == nullptr) return std::nullopt;
  std::string result(text);
  std::free(text);
  return result;
}

class JsonObject;

class JsonArgs {
 public:
  JsonArgs& add(int value) { return raw(value); }
  JsonArgs& add(bool value) { return raw(value); }
  JsonArgs& add(std::string_view text) { return raw(std::string(text)); }
  JsonArgs& add(const char* text) { return add(std::string_view(text)); }
  JsonArgs& add(const std::string& text) { return add(std::string_view(text)); }
  JsonArgs& addNull() { return raw(nullptr); }
  JsonArgs& addArray(const JsonArgs& array) { return raw(array.items_); }
  inline JsonArgs& addObject(const JsonObject& object);

  std::string text() const { return webtext::written(items_); }
  const nlohmann::json& value() const { return items_; }

 private:
  JsonArgs& raw(nlohmann::json item) {
    items_.push_back(std::move(item));
    return *this;
  }
  nlohmann::json items_ = nlohmann::json::array();
};

class JsonObject {
 public:
  JsonObject& add(std::string_view key, int value) { return raw(key, value); }
  JsonObject& add(std::string_view key, bool value) { return raw(key, value); }
  JsonObject& add(std::string_view key, std::string_view text) {
    return raw(key, std::string(text));
  }
  JsonObject& add(std::string_view key, const char* text) {
    return add(key, std::string_view(text));
  }
  JsonObject& add(std::string_view key, const std::string& text) {
    return add(key, std::string_view(text));
  }
  JsonObject& addArray(std::string_view key, const JsonArgs& array) {
    return raw(key, array.value());
  }

  std::string text() const { return webtext::written(fields_); }
  const nlohmann::json& value() const { return fields_; }

 private:
  JsonObject& raw(std::string_view key, nlohmann::json value) {
    fields_[std::string(key)] = std::move(value);
    return *this;
  }
  nlohmann::json fields_ = nlohmann::json::object();
};

inline JsonArgs& JsonArgs::addObject(const JsonObject& object) {
  return raw(object.value());
}

}  // namespace chirpel
