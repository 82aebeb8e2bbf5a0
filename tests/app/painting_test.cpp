// The web process paints on the CPU exactly when GL could only be Mesa's software rasterizer.
#include "app/painting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brindlex;

namespace {

// A stand-in for /dev/dri holding the given entries.
struct DriDir {
  fs::path path = fs::temp_directory_path() / ("bx-dri-" + std::to_string(::getpid()));
  explicit DriDir(const std::vector<std::string>& entries) {
    fs::create_directories(path);
    for (const auto& e : entries) std::ofstream(path / e).put('\0');
  }
  ~DriDir() { fs::remove_all(path); }
};

}  // namespace

TEST(Painting, SoftwareGlOnlyWithoutARenderNodeOrWhenMesaIsToldSo) {
  struct Case {
    std::vector<std::string> entries;
    const char* libgl_always_software;
    bool software;
  };
  const std::vector<Case> cases = {
      {{}, nullptr, true},                               // an empty /dev/dri
      {{"card0"}, nullptr, true},                        // a display card, but no render node
      {{"card0", "renderD128"}, nullptr, false},         // a GPU
      {{"renderD129"}, "", false},                       // set but empty: no say
      {{"renderD128"}, "0", false},
      {{"renderD128"}, "false", false},
      {{"renderD128"}, "1", true},                       // Mesa renders in software whatever the GPU
      {{"renderD128"}, "true", true},
  };
  for (const auto& c : cases) {
    DriDir dri(c.entries);
    SCOPED_TRACE(::testing::PrintToString(c.entries) + " LIBGL_ALWAYS_SOFTWARE=" +
                 (c.libgl_always_software ? c.libgl_always_software : "(unset)"));
    EXPECT_EQ(software_gl_only(dri.path, c.libgl_always_software), c.software);
  }
  EXPECT_TRUE(software_gl_only("/nonexistent/dri", nullptr));
}

TEST(Painting, AChoiceInTheEnvironmentIsKept) {
  const char* saved_cpu = std::getenv(CPU_PAINTING_ENV);
  const std::string saved = saved_cpu ? saved_cpu : "";
  const char* saved_sw = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  const std::string saved_sw_value = saved_sw ? saved_sw : "";
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);

  unsetenv(CPU_PAINTING_ENV);
  choose_painting();
  EXPECT_STREQ(std::getenv(CPU_PAINTING_ENV), "1");

  setenv(CPU_PAINTING_ENV, "0", 1);
  choose_painting();
  EXPECT_STREQ(std::getenv(CPU_PAINTING_ENV), "0");

  if (saved_cpu) setenv(CPU_PAINTING_ENV, saved.c_str(), 1); else unsetenv(CPU_PAINTING_ENV);
  if (saved_sw) setenv("LIBGL_ALWAYS_SOFTWARE", saved_sw_value.c_str(), 1); else unsetenv("LIBGL_ALWAYS_SOFTWARE");
}
