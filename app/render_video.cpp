#include "app/render_video.h"

#include <cmath>
#include <cstdio>

namespace qz {

VideoRate VideoRateFromFrameTime(double seconds) {
  constexpr int64_t kLimit = 65535;
  if (!(seconds > 0.0) || !std::isfinite(seconds)) return {};
  const double rate = 1.0 / seconds;
  if (rate > kLimit || rate < 1.0 / kLimit) return {};
  // Convergents of the continued fraction of the rate, kept while both terms fit.
  int64_t num0 = 0, num1 = 1, den0 = 1, den1 = 0;
  double rest = rate;
  for (int i = 0; i < 64; ++i) {
    const double whole = std::floor(rest);
    if (whole > kLimit) break;
    const int64_t a = static_cast<int64_t>(whole);
    const int64_t num2 = a * num1 + num0;
    const int64_t den2 = a * den1 + den0;
    if (num2 > kLimit || den2 > kLimit) break;
    num0 = num1, num1 = num2, den0 = den1, den1 = den2;
    const double fraction = rest - whole;
    if (std::fabs(static_cast<double>(num1) / static_cast<double>(den1) - rate) <= rate * 1e-12 || fraction < 1e-12)
      break;
    rest = 1.0 / fraction;
  }
  if (num1 <= 0 || den1 <= 0) return {};
  return {static_cast<int32_t>(num1), static_cast<int32_t>(den1)};
}

std::string VideoProgressLine(int64_t done, int64_t total, double elapsedSeconds) {
  constexpr int kBarWidth = 24;
  const double fps = elapsedSeconds > 0.0 ? static_cast<double>(done) / elapsedSeconds : 0.0;
  char text[160];
  if (total <= 0) {
    std::snprintf(text, sizeof text, "%lld frames  %.1f fps", static_cast<long long>(done), fps);
    return text;
  }
  const int64_t shown = done < 0 ? 0 : (done > total ? total : done);
  const int filled = static_cast<int>(shown * kBarWidth / total);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '-');
  std::snprintf(text, sizeof text, "[%s] %3d%%  %lld/%lld frames  %.1f fps", bar.c_str(),
                static_cast<int>(shown * 100 / total), static_cast<long long>(done),
                static_cast<long long>(total), fps);
  return text;
}

}  // namespace qz
