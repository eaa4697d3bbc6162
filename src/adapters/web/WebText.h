#pragma once
// The arguments of a call into the page's script, written as one JSON array (or object), so that
// lists of rows and texts cross in one call. Texts are UTF-8 and stay so; only what JSON must
// escape is escaped.

#include <cstdio>
#include <string>
#include <string_view>

namespace chirpel {

inline void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

class JsonObject;

class JsonArgs {
 public:
  JsonArgs& add(int value) { return raw(std::to_string(value)); }
  JsonArgs& add(bool value) { return raw(value ? "true" : "false"); }
  JsonArgs& add(std::string_view text) {
    std::string quoted;
    appendJsonString(quoted, text);
    return raw(quoted);
  }
  JsonArgs& add(const char* text) { return add(std::string_view(text)); }
  JsonArgs& add(const std::string& text) { return add(std::string_view(text)); }
  JsonArgs& addNull() { return raw("null"); }
  JsonArgs& addArray(const JsonArgs& array) { return raw(array.text()); }
  inline JsonArgs& addObject(const JsonObject& object);

  std::string text() const { return "[" + items_ + "]"; }

 private:
  JsonArgs& raw(std::string_view item) {
    if (!items_.empty()) items_ += ',';
    items_ += item;
    return *this;
  }
  std::string items_;
};

class JsonObject {
 public:
  JsonObject& add(std::string_view key, int value) { return raw(key, std::to_string(value)); }
  JsonObject& add(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
  JsonObject& add(std::string_view key, std::string_view text) {
    std::string quoted;
    appendJsonString(quoted, text);
    return raw(key, quoted);
  }
  JsonObject& add(std::string_view key, const char* text) {
    return add(key, std::string_view(text));
  }
  JsonObject& add(std::string_view key, const std::string& text) {
    return add(key, std::string_view(text));
  }
  JsonObject& addArray(std::string_view key, const JsonArgs& array) {
    return raw(key, array.text());
  }

  std::string text() const { return "{" + fields_ + "}"; }

 private:
  JsonObject& raw(std::string_view key, std::string_view value) {
    if (!fields_.empty()) fields_ += ',';
    appendJsonString(fields_, key);
    fields_ += ':';
    fields_ += value;
    return *this;
  }
  std::string fields_;
};

inline JsonArgs& JsonArgs::addObject(const JsonObject& object) {
  return raw(object.text());
}

}  // namespace chirpel
