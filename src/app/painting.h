#pragma once
// How the web process paints. WebKit paints with Skia on the GPU whenever it has GL; without a GPU
// that GL is Mesa's software rasterizer, which paints slower than Skia's own CPU painter and keeps
// the shaders it compiles for every kind of drawing (shadows, rounded corners, colour emoji) in the
// web process's memory. There the web process paints on the CPU instead.
#include <filesystem>

namespace brindlex {

// True when GL can only be the software rasterizer: no DRM render node in `dri_dir`, or Mesa told
// to render in software (`libgl_always_software`, the value of LIBGL_ALWAYS_SOFTWARE, or null).
bool software_gl_only(const std::filesystem::path& dri_dir, const char* libgl_always_software);

// Before the web process starts: asks for CPU painting when software_gl_only holds for this machine.
// A choice already in the environment (WEBKIT_SKIA_ENABLE_CPU_RENDERING) is kept.
void choose_painting();

inline constexpr const char* CPU_PAINTING_ENV = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

}  // namespace brindlex
