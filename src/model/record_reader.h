#pragma once
// A field-table reader shared by every record that is read from JSON (object or array form).
#include <array>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "model/record_readers.h"
#include "model/result.h"

namespace brindlex::detail {

// Members the noting parser of the cached rows saw twice in one object are listed under this key. JSON
// text can spell the same key ("\u0000dup"): that parser drops such a key, and values from anywhere else
// (page arguments) are read with Duplicates::Unnoted, so the key is then skipped like any unknown key.
inline constexpr std::string_view DUPLICATE_MARKER{"\0dup", 4};

enum class Duplicates {
  Unnoted,  // the value was parsed without noting repeated keys
  Noted,    // the value comes from the noting parser: its marker lists the repeated keys
};

enum class ArrayMode {
  // Page arguments: missing trailing fields take their defaults; extra elements are refused.
  WithDefaults,
  // Cached rows: every member must be present; extra elements are trailing characters.
  AllMembers,
};

template <class R>
struct Field {
  std::string_view key;
  bool required;
  Status (*read)(const nlohmann::json& v, R& out);
};

template <class R, std::size_t N>
Result<R> read_record(const nlohmann::json& v, const std::array<Field<R>, N>& fields, std::string_view struct_name,
                      std::string_view array_desc, ArrayMode mode, Duplicates duplicates = Duplicates::Unnoted) {
  R out{};
  if (v.is_object()) {
    std::array<bool, N> seen{};
    auto dups = duplicates == Duplicates::Noted ? v.find(std::string(DUPLICATE_MARKER)) : v.end();
    if (dups != v.end() && dups->is_array()) {
      for (const auto& k : *dups) {
        if (!k.is_string()) continue;
        for (const auto& f : fields) {
          if (f.key == k.get_ref<const std::string&>()) return fail("duplicate field `" + std::string(f.key) + "`");
        }
      }
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key == key) {
          if (auto r = fields[i].read(*it, out); !r) return fail(std::move(r.error()));
          seen[i] = true;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !seen[i]) return fail("missing field `" + std::string(fields[i].key) + "`");
    }
    return out;
  }
  if (v.is_array()) {
    const std::size_t len = v.size();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= len) {
        if (mode == ArrayMode::AllMembers) {
          return fail("invalid length " + std::to_string(len) + ", expected " + std::string(array_desc));
        }
        for (std::size_t j = i; j < N; ++j) {
          if (fields[j].required) {
            return fail("invalid length " + std::to_string(j) + ", expected " + std::string(array_desc));
          }
        }
        return out;
      }
      if (auto r = fields[i].read(v[i], out); !r) return fail(std::move(r.error()));
    }
    if (len > N) {
      if (mode == ArrayMode::AllMembers) return fail(std::string("trailing characters"));
      return fail("invalid length " + std::to_string(len) + ", expected fewer elements in array");
    }
    return out;
  }
  return fail(invalid_type(v, std::string("struct ") + std::string(struct_name)));
}

// Unsigned integers of a member's own width (u16, u32, u64).
template <class T>
Result<T> read_unsigned_of(const nlohmann::json& v) {
  if constexpr (sizeof(T) == 2) return read_u16(v);
  else if constexpr (sizeof(T) == 4) return read_u32(v);
  else return read_u64(v);
}

// A field reader: reads one JSON value with Read and stores it into one member of the record.
template <auto Member, auto Read>
Status member_field(const nlohmann::json& v, auto& out) {
  auto r = Read(v);
  if (!r) return fail(std::move(r.error()));
  out.*Member = std::move(*r);
  return {};
}

template <auto Member>
Status text_field(const nlohmann::json& v, auto& out) { return member_field<Member, read_text>(v, out); }

template <auto Member>
Status optional_text_field(const nlohmann::json& v, auto& out) {
  return member_field<Member, read_optional_text>(v, out);
}

template <auto Member>
Status bool_field(const nlohmann::json& v, auto& out) { return member_field<Member, read_bool>(v, out); }

template <auto Member>
Status unsigned_field(const nlohmann::json& v, auto& out) {
  using T = std::remove_cvref_t<decltype(out.*Member)>;
  return member_field<Member, read_unsigned_of<T>>(v, out);
}

}  // namespace brindlex::detail
