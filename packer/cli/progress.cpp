// Single-line, carriage-return-redrawn progress bar.
#include "packer/cli/progress.h"

#include <cstdio>
#include <string>

// Draws a progress bar that overwrites its own line on standard error. advance and finish change
// the byte count and leave the printing to draw. finish also ends the line and clears enabled_, so
// the destructor adds no second line break and later calls print nothing.
Progress::Progress(uint64_t total_bytes, bool enabled) : total_(total_bytes), enabled_(enabled) {
  draw();
}

Progress::~Progress() {
  // Leaves the terminal on a fresh line when compression ends by an error.
  if (enabled_) std::fputc('\n', stderr);
}

void Progress::advance(uint64_t bytes) {
  done_ += bytes;
  draw();
}

void Progress::finish() {
  done_ = total_;
  draw();
  if (enabled_) std::fputc('\n', stderr);
  enabled_ = false;
}

void Progress::draw() {
  if (!enabled_) return;
  // An empty input counts as complete, which avoids dividing by zero. With 1 MiB of 4 MiB done
  // this gives 250, shown as 25.0% and 10 of the 40 marks.
  const int permille =
      total_ == 0 ? 1000 : static_cast<int>(static_cast<double>(done_) * 1000.0 / total_);
  // Skips the redraw until the shown figure would change, so many small advances cost few writes.
  if (permille == shown_permille_) return;
  shown_permille_ = permille;
  constexpr int width = 40;
  // The bytes reported must not add up to more than total_, or filled could exceed width and make
  // the count of dots negative.
  const int filled = permille * width / 1000;
  const std::string bar = std::string(filled, '#') + std::string(width - filled, '.');
  std::fprintf(stderr, "\rqorvel-pack: compressing [%s] %5.1f%% of %.1f MiB", bar.c_str(),
               permille / 10.0, static_cast<double>(total_) / (1024.0 * 1024.0));
  std::fflush(stderr);
}
