// The Frame Browser's analysis strip: how long one paint of the strip takes, at the width it
// has in the window, for a short clip and a long film, showing the whole file and zoomed in
// to a few dozen pictures; and what each poll while the index is built costs: analysing the
// entries into a table and handing the strip that table. Each paint first moves the current picture
// on by one, as a step does. Prints JSON: per case the median and p95 in milliseconds.
//   FrameStripBench [--paints=N]
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FrameStripView.h"
#include "KivFrameTable.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int StripWidth = 651;  // the window's strip at its designed size
constexpr int StripHeight = 36;

// A coded film's pattern: a key I picture every 250, P every third, B between; sizes that
// vary, a size spike every 1000 pictures.
kiv::TFrameTable FilmTable(int64_t ACount) {
  kiv::TFrameTable table;
  table.TimeBase = {1, 12800};
  table.FrameDuration = 512;
  table.Rows.resize(size_t(ACount));
  for (int64_t i = 0; i < ACount; ++i) {
    kiv::TFrameRow& row = table.Rows[size_t(i)];
    row.Number = i;
    row.Entry.PTS = row.Entry.DTS = i * 512;
    row.Entry.Duration = 512;
    row.Entry.IsKeyFrame = i % 250 == 0;
    row.Entry.PictureType = i % 250 == 0 ? AV_PICTURE_TYPE_I
                            : i % 3 == 0 ? AV_PICTURE_TYPE_P
                                         : AV_PICTURE_TYPE_B;
    row.Entry.Size = int32_t(row.Entry.IsKeyFrame ? 90000 : 4000 + (i * 7919) % 20000);
    if (i % 1000 == 999) row.Anomalies = kiv::faSizeSpike;
  }
  return table;
}

double Milliseconds(Clock::duration ADuration) {
  return std::chrono::duration<double, std::milli>(ADuration).count();
}

struct TFigures {
  double Median, P95;
};

TFigures Figures(std::vector<double> ATimes) {
  std::sort(ATimes.begin(), ATimes.end());
  const size_t p95 = size_t(std::max(0.0, std::ceil(0.95 * double(ATimes.size())) - 1));
  const size_t n = ATimes.size();
  const double median = n % 2 ? ATimes[n / 2] : (ATimes[n / 2 - 1] + ATimes[n / 2]) / 2;
  return {median, ATimes[p95]};
}

// Paints the strip APaints times, each after a step of the current picture.
TFigures PaintTimes(framebrowser::TFrameStripView& AView, int APaints) {
  QImage image(AView.size(), QImage::Format_RGB32);
  std::vector<double> times;
  times.reserve(size_t(APaints));
  int64_t current = AView.Current();
  for (int i = 0; i < APaints; ++i) {
    const Clock::time_point start = Clock::now();
    AView.SetCurrent(++current);
    QPainter painter(&image);
    AView.Draw(painter);
    painter.end();
    times.push_back(Milliseconds(Clock::now() - start));
  }
  return Figures(times);
}

TFigures AnalyseTimes(const kiv::TFrameTable& ATable, int ARuns) {
  std::vector<kiv::TFrameIndexEntry> entries;
  for (const kiv::TFrameRow& row : ATable.Rows) entries.push_back(row.Entry);
  std::vector<double> times;
  for (int i = 0; i < ARuns; ++i) {
    const Clock::time_point start = Clock::now();
    const kiv::TFrameTable table = kiv::AnalyseFrames(entries, ATable.TimeBase, 512);
    times.push_back(Milliseconds(Clock::now() - start));
    if (table.Rows.size() != entries.size()) std::abort();
  }
  return Figures(times);
}

TFigures SetTableTimes(framebrowser::TFrameStripView& AView, const kiv::TFrameTable& ATable,
                       int ARuns) {
  std::vector<double> times;
  for (int i = 0; i < ARuns; ++i) {
    kiv::TFrameTable copy = ATable;  // the window hands over a table it just made
    const Clock::time_point start = Clock::now();
    AView.SetTable(std::move(copy));
    times.push_back(Milliseconds(Clock::now() - start));
  }
  return Figures(times);
}

}  // namespace

int main(int argc, char* argv[]) {
  int paints = 1000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--paints=", 9) == 0 && std::atoi(argv[i] + 9) > 0) {
      paints = std::atoi(argv[i] + 9);
    } else {
      std::fprintf(stderr, "usage: FrameStripBench [--paints=N]\n");
      return 2;
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);

  std::string rows;
  for (const int64_t pictures : {int64_t(3000), int64_t(180000)}) {
    const kiv::TFrameTable table = FilmTable(pictures);
    framebrowser::TFrameStripView view(nullptr);
    view.resize(StripWidth, StripHeight);
    const TFigures setTable = SetTableTimes(view, table, 20);
    const TFigures analyse = AnalyseTimes(table, 20);
    for (const bool zoomed : {false, true}) {
      view.SetCurrent(pictures / 3);
      view.Zoom(zoomed ? 30 : -30);
      const TFigures paint = PaintTimes(view, paints);
      char row[400];
      std::snprintf(row, sizeof row,
                    "%s  {\"pictures\": %lld, \"zoom\": \"%s\", \"shown\": %lld, "
                    "\"paint_median_ms\": %.4f, \"paint_p95_ms\": %.4f, "
                    "\"set_table_median_ms\": %.4f, \"analyse_median_ms\": %.4f}",
                    rows.empty() ? "" : ",\n", (long long)pictures, zoomed ? "zoomed" : "whole",
                    (long long)view.Window().Count, paint.Median, paint.P95, setTable.Median,
                    analyse.Median);
      rows += row;
    }
  }
  std::printf("{\"width\": %d, \"height\": %d, \"paints\": %d, \"rows\": [\n%s\n]}\n", StripWidth,
              StripHeight, paints, rows.c_str());
  return 0;
}
