// Saving fetched bytes into the user's Downloads folder under a safe, free file name.
#include "commands/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/paths.h"

namespace brindlex {

namespace {

// Unicode White_Space: GLib leaves out U+000B and U+0085.
bool is_space_char(gunichar c) { return g_unichar_isspace(c) || c == 0x0B || c == 0x85 || c == 0x3000; }

}  // namespace

bool is_blank(std::string_view s) {
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr))
    return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
  for (const char* p = s.data(); p < s.data() + s.size(); p = g_utf8_next_char(p))
    if (!is_space_char(g_utf8_get_char(p))) return false;
  return true;
}

namespace {

// Cuts s to at most max bytes without splitting a UTF-8 character.
std::string cut_utf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

struct SplitName {
  std::string stem;
  std::string ext_part;  // "" or ".ext"
};

SplitName split_name(const std::string& name, std::string_view fallback) {
  if (name == "." || name == "..") return {std::string(fallback), ""};
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// A name that fits the file system: the stem is shortened first so the extension survives.
std::string fitted(const std::string& stem, const std::string& suffix, const std::string& ext_part,
                   std::size_t limit) {
  if (stem.size() + suffix.size() + ext_part.size() <= limit) return stem + suffix + ext_part;
  if (ext_part.size() < limit / 2) return cut_utf8(stem, limit - suffix.size() - ext_part.size()) + suffix + ext_part;
  // an absurdly long extension: shorten the whole name instead
  return cut_utf8(stem + ext_part, limit - suffix.size()) + suffix;
}

// The length of the bidirectional control or mark at the start of s, 0 when there is none: U+061C
// (D8 9C), U+200E-U+200F (E2 80 8E-8F), U+202A-U+202E (E2 80 AA-AE), U+2066-U+2069 (E2 81 A6-A9).
std::size_t bidi_control_length(std::string_view s) {
  auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() >= 2 && byte(0) == 0xD8 && byte(1) == 0x9C) return 2;
  if (s.size() < 3 || byte(0) != 0xE2) return 0;
  unsigned char b1 = byte(1), b2 = byte(2);
  bool bidi = (b1 == 0x80 && ((b2 >= 0x8E && b2 <= 0x8F) || (b2 >= 0xAA && b2 <= 0xAE))) ||
              (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
  return bidi ? 3 : 0;
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || std::strchr(FORBIDDEN_FILE_NAME_CHARS, static_cast<char>(c))) {
      out += '_';
    } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      out += '_';  // C1 control character U+0080-U+009F
      ++i;
    } else if (std::size_t n = bidi_control_length(name.substr(i))) {
      out += '_';  // would show the name reordered ("exe.txt")
      i += n - 1;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Result<std::string> save_to_downloads(AppHandle& app, std::string_view file_name, std::string_view bytes,
                                      std::string_view fallback_word) {
  auto dir = app.download_dir();
  if (!dir) return fail(std::string(DOWNLOAD_DIR_ERROR) + dir.error());
  // A fresh account or a minimal install has no Downloads folder yet.
  if (auto made = platform_make_private_dir(*dir); !made) return fail(std::string(FILE_SAVE_ERROR) + made.error());

  std::string name = sanitize_file_name(file_name);
  if (is_blank(name)) name = std::string(fallback_word);
  long name_max = ::pathconf(dir->c_str(), _PC_NAME_MAX);
  std::size_t limit = name_max > 0 ? static_cast<std::size_t>(name_max) : 255;
  SplitName split = split_name(name, fallback_word);
  if (name.size() > limit) {
    name = fitted(split.stem, "", split.ext_part, limit);
    split = split_name(name, fallback_word);
  }

  for (int n = 0; n <= DOWNLOAD_SUFFIX_LIMIT; ++n) {
    std::string candidate = n == 0 ? name : fitted(split.stem, " (" + std::to_string(n) + ")", split.ext_part, limit);
    std::filesystem::path path = *dir / candidate;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) continue;  // a file or a folder (links followed) is there
    // Exclusive creation: a name taken since the check, or a dangling link, moves on to the next number.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(std::string(FILE_SAVE_ERROR) + std::strerror(errno));
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
      ssize_t w = ::write(fd, rest.data(), rest.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return fail(std::string(FILE_SAVE_ERROR) + std::strerror(err));
      }
      rest.remove_prefix(static_cast<std::size_t>(w));
    }
    if (::close(fd) != 0) {
      int err = errno;
      ::unlink(path.c_str());
      return fail(std::string(FILE_SAVE_ERROR) + std::strerror(err));
    }
    std::string text = path.string();
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
  }
  return fail(std::string(FILE_SAVE_ERROR) + "every numbered name up to " + std::to_string(DOWNLOAD_SUFFIX_LIMIT) +
              " is taken");
}

}  // namespace brindlex
