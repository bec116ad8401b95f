/*
 * Runs zint as a child process, turns its hexadecimal dump into a grid of modules and renders that
 * grid as a grey BGRA frame. corpusVariants() picks module sizes from labelSize(), which shares
 * its quiet zone and bar height with drawLabel(), so the size planned is the size drawn.
 * drawLabel() works backwards: it takes each pixel near the label through an inverted projective
 * map to a module, then blurs, adds noise and rounds to bytes. Bad formats, unknown variant names
 * and failed zint runs end in exceptions, while runProgram() itself reports failure through its
 * status.
 */
#include "fakes/zint_corpus.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <stdexcept>

// POSIX leaves it to the program to declare this; passing it on gives the child the same
// environment as the test.
extern char** environ;

namespace pelmora::testing {
namespace {

}  // namespace

// Reads both outputs together through poll(): a child that filled one pipe while the parent waited
// on the other would block for ever. `argv` must hold at least the program's name, which is looked
// up in PATH. If a pipe cannot be made, the run comes back with status -1 and empty outputs.
ProgramRun runProgram(const std::vector<std::string>& argv) {
  ProgramRun run;
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0) return run;
  if (::pipe(errPipe) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes to the pipes as its standard output and error; it has no use for the read
  // ends, which are closed in it.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  std::vector<char*> args;
  // posix_spawnp() wants non-const pointers but does not change the strings. They point into
  // `argv`, which outlives the call, and a null pointer must end the list.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The parent's write ends are closed by now. Were they still open, read() would not report the
  // end of the output after the child exits.
  if (spawned == 0) {
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) break;
      for (int i = 0; i < 2; ++i) {
        // A hang-up can arrive while data is still in the pipe, so it leads to a read like any
        // other event, and the pipe counts as finished when read() gives no more bytes.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(got));
        } else {
          // poll() skips entries with a negative descriptor, so the finished pipe no longer wakes
          // the loop. The descriptor itself is closed at the end, from outPipe or errPipe.
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    // Waiting also reaps the child. One that was killed by a signal has no exit status, and the
    // run keeps -1.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  return run;
}

namespace {

// zint's symbology numbers. The EAN and UPC codes go with their check digit, which zint checks.
int zintType(const std::string& format) {
  if (format == "QR_CODE") return 58;
  if (format == "DATA_MATRIX") return 71;
  if (format == "UPC_E") return 38;
  if (format == "UPC_A") return 35;
  // Both lengths share one number, so the text itself, 8 or 13 digits, has to tell zint which one
  // is meant.
  if (format == "EAN_8" || format == "EAN_13") return 14;
  if (format == "CODE_128") return 20;
  if (format == "CODE_39") return 8;
  if (format == "ITF") return 3;
  throw std::invalid_argument("no such format: " + format);
}

// Quiet zone in modules, across and along.
struct Margins {
  double x = 0, y = 0;
};
// The margin applies to each side, so it counts twice in the label's size.
Margins quietZone(const ZintSymbol& symbol, const std::string& format) {
  if (symbol.linear()) return {10, 5};
  if (format == "DATA_MATRIX") return {2, 2};
  return {4, 4};
}
// The bars of a linear code stand this many modules tall.
double barHeight(const ZintSymbol& symbol) { return std::max(50.0, 0.3 * symbol.width); }

struct Point {
  double x = 0, y = 0;
};

// The projective map that takes the unit square's corners (0,0) (1,0) (1,1) (0,1) to the
// quadrilateral `q`, as a 3 × 3 matrix row by row.
std::array<double, 9> squareToQuad(const std::array<Point, 4>& q) {
  // dx3 and dy3 tell how far the quadrilateral is from a parallelogram. When both are 0 the map is
  // affine and g and h stay 0, as for a label without keystone.
  const double dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x, dx3 = q[0].x - q[1].x + q[2].x - q[3].x;
  const double dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y, dy3 = q[0].y - q[1].y + q[2].y - q[3].y;
  double g = 0, h = 0;
  if (dx3 != 0 || dy3 != 0) {
    const double det = dx1 * dy2 - dx2 * dy1;
    // For the corners (1,0) (3,0) (4,2) (0,2), det is -8, g is 0 and h is -0.5. The matrix is then
    // 2 -1 1, 0 1 0, 0 -0.5 1, and (1,1) maps to (2,1) over 0.5, which is the corner (4,2).
    g = (dx3 * dy2 - dx2 * dy3) / det;
    h = (dx1 * dy3 - dx3 * dy1) / det;
  }
  return {q[1].x - q[0].x + g * q[1].x, q[3].x - q[0].x + h * q[3].x, q[0].x,
          q[1].y - q[0].y + g * q[1].y, q[3].y - q[0].y + h * q[3].y, q[0].y,
          g,                            h,                            1};
}

// The adjugate divided by the determinant, which must not be 0: the quadrilateral needs a real
// area.
std::array<double, 9> inverse(const std::array<double, 9>& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
          (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
          (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

// A two-dimensional gaussian splits into a horizontal and a vertical pass, which costs two short
// sums per pixel instead of a square one. `sigma` must be above 0, as the weights divide by it.
void gaussianBlur(std::vector<float>& plane, int width, int height, double sigma) {
  // Three sigmas each way hold nearly all the weight: a sigma of 1.6 gives a radius of 5 and 11
  // weights.
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<float> kernel(static_cast<std::size_t>(2 * radius + 1));
  float sum = 0;
  for (int k = -radius; k <= radius; ++k) {
    kernel[static_cast<std::size_t>(k + radius)] = static_cast<float>(std::exp(-(k * k) / (2 * sigma * sigma)));
    sum += kernel[static_cast<std::size_t>(k + radius)];
  }
  // With weights that add up to 1, an evenly grey area keeps its level.
  for (float& weight : kernel) weight /= sum;
  std::vector<float> pass(plane.size());
  // Positions outside the plane read the nearest edge pixel, so the frame's border does not
  // darken.
  auto at = [&](const std::vector<float>& from, int x, int y) {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return from[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float value = 0;
      for (int k = -radius; k <= radius; ++k) value += kernel[static_cast<std::size_t>(k + radius)] * at(plane, x + k, y);
      pass[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = value;
    }
  }
  // This pass reads the finished horizontal result and may therefore overwrite `plane` as it goes.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float value = 0;
      for (int k = -radius; k <= radius; ++k) value += kernel[static_cast<std::size_t>(k + radius)] * at(pass, x, y + k);
      plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = value;
    }
  }
}

}  // namespace

bool zintAvailable() { return runProgram({"zint", "--version"}).status == 0; }

ZintSymbol zintSymbol(const std::string& format, const std::string& text) {
  // An unknown format throws from zintType() before any process is started.
  const ProgramRun run = runProgram({"zint", "-b", std::to_string(zintType(format)), "--dump", "-d", text});
  if (run.status != 0 || run.out.empty()) {
    throw std::runtime_error("zint made no " + format + " symbol of \"" + text + "\" (status " +
                             std::to_string(run.status) + "): " + run.err);
  }
  // One line per row of modules; each hexadecimal digit holds four modules, the first one in its
  // highest bit. The last digit of a row may be padded with light modules.
  std::vector<std::vector<std::uint8_t>> rows;
  std::size_t start = 0;
  while (start < run.out.size()) {
    std::size_t end = run.out.find('\n', start);
    // The last line may lack its line break.
    if (end == std::string::npos) end = run.out.size();
    std::vector<std::uint8_t> row;
    for (std::size_t i = start; i < end; ++i) {
      const char c = run.out[i];
      int nibble = -1;
      if (c >= '0' && c <= '9') nibble = c - '0';
      if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
      // Anything but a digit or a capital A to F is skipped, and a line with no such character
      // yields no row.
      if (nibble < 0) continue;
      // "A" is 10, binary 1010, and gives the modules 1, 0, 1, 0.
      for (int bit = 3; bit >= 0; --bit) row.push_back(static_cast<std::uint8_t>((nibble >> bit) & 1));
    }
    if (!row.empty()) rows.push_back(std::move(row));
    start = end + 1;
  }
  // Every symbol has a dark module in its last column (a finder, a timing edge or a last bar).
  int width = 0;
  // The rightmost dark module of all rows sets the width and so cuts off the padding: a widest row
  // of "FE2" is 1111 1110 0010, with its last dark module at index 10, so the width is 11.
  for (const auto& row : rows) {
    for (int x = static_cast<int>(row.size()) - 1; x >= 0; --x) {
      if (row[static_cast<std::size_t>(x)]) {
        width = std::max(width, x + 1);
        break;
      }
    }
  }
  if (rows.empty() || width == 0) throw std::runtime_error("zint's dump of " + format + " holds no module");
  ZintSymbol symbol;
  symbol.width = width;
  symbol.height = static_cast<int>(rows.size());
  // Relies on each row holding at least `width` modules; a shorter one would be read past its end.
  for (const auto& row : rows) symbol.dark.insert(symbol.dark.end(), row.begin(), row.begin() + width);
  return symbol;
}

// A linear symbol 95 modules wide has bars of 50, since 0.3 × 95 is less, and its label is 115 ×
// 60. A 2D symbol of 25 × 25 with a margin of 4 gives 33 × 33.
LabelSize labelSize(const ZintSymbol& symbol, const std::string& format) {
  const Margins quiet = quietZone(symbol, format);
  const double rows = symbol.linear() ? barHeight(symbol) : symbol.height;
  return {symbol.width + 2 * quiet.x, rows + 2 * quiet.y};
}

CorpusFrame drawLabel(const ZintSymbol& symbol, const std::string& format, const LabelView& view, int width,
                      int height) {
  const Margins quiet = quietZone(symbol, format);
  const LabelSize label = labelSize(symbol, format);
  const double rows = symbol.linear() ? barHeight(symbol) : symbol.height;
  // The label's corners in the frame: scaled, narrowed at the top, turned about the centre.
  const double halfW = label.width * view.moduleSize / 2, halfH = label.height * view.moduleSize / 2;
  // A keystone of 0.3 leaves the top edge 0.7 of the bottom's width. At 1 the two top corners
  // would coincide and the map would have no inverse.
  const double top = 1 - view.keystone;
  std::array<Point, 4> corners = {Point{-halfW * top, -halfH}, Point{halfW * top, -halfH}, Point{halfW, halfH},
                                  Point{-halfW, halfH}};
  // As y grows downwards in the frame, a positive angle turns clockwise: at 90 degrees the top
  // left corner moves to the top right.
  const double angle = view.turn * M_PI / 180;
  double minX = width, minY = height, maxX = 0, maxY = 0;
  for (Point& corner : corners) {
    const Point turned{corner.x * std::cos(angle) - corner.y * std::sin(angle),
                       corner.x * std::sin(angle) + corner.y * std::cos(angle)};
    corner = Point{turned.x + width / 2.0, turned.y + height / 2.0};
    minX = std::min(minX, corner.x);
    maxX = std::max(maxX, corner.x);
    minY = std::min(minY, corner.y);
    maxY = std::max(maxY, corner.y);
  }
  // Frame point → unit square of the label.
  const std::array<double, 9> toLabel = inverse(squareToQuad(corners));

  // The whole frame starts as surround, so pixels outside the label's bounding box need no visit.
  std::vector<float> grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), view.surround);
  // The upper bounds are exclusive, hence the added 1. Clamping to the frame lets a label reach
  // past its edges.
  const int x0 = std::max(0, static_cast<int>(std::floor(minX))), x1 = std::min(width, static_cast<int>(std::ceil(maxX)) + 1);
  const int y0 = std::max(0, static_cast<int>(std::floor(minY))), y1 = std::min(height, static_cast<int>(std::ceil(maxY)) + 1);
  constexpr int kSamples = 3;  // per axis: edges come out smooth, as through a lens
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      float sum = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // The samples sit at 1/6, 1/2 and 5/6 of the pixel on each axis.
          const double px = x + (sx + 0.5) / kSamples, py = y + (sy + 0.5) / kSamples;
          // The division by w undoes the perspective; without keystone w is the same for the whole
          // label.
          const double w = toLabel[6] * px + toLabel[7] * py + toLabel[8];
          const double u = (toLabel[0] * px + toLabel[1] * py + toLabel[2]) / w;
          const double v = (toLabel[3] * px + toLabel[4] * py + toLabel[5]) / w;
          if (u < 0 || u >= 1 || v < 0 || v >= 1) {
            sum += view.surround;
            continue;
          }
          // Label units become modules counted from the symbol's own corner, so the quiet zone
          // falls below 0 or past the symbol and is drawn as paper. With a label of 33 and a
          // margin of 4, u = 0.5 gives 12.5, which is column 12.
          const double mx = u * label.width - quiet.x, my = v * label.height - quiet.y;
          bool dark = false;
          if (mx >= 0 && mx < symbol.width && my >= 0 && my < rows) {
            // A linear code has one stored row; its height in `my` decides just whether the sample
            // is on a bar or in the margin.
            dark = symbol.darkAt(static_cast<int>(mx), symbol.linear() ? 0 : static_cast<int>(my));
          }
          // A pixel with 3 of 9 samples on ink 25 and 6 on paper 230 comes out at about 162.
          sum += dark ? view.ink : view.paper;
        }
      }
      grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          sum / (kSamples * kSamples);
    }
  }
  // Blur comes before noise, as blurring afterwards would smooth the grain away.
  if (view.blur > 0) gaussianBlur(grey, width, height, view.blur);
  if (view.noise > 0) {
    // The seed fixes the sequence, but the standard leaves the normal distribution's algorithm to
    // the library, so another library may draw other grain from the same seed.
    std::mt19937 random(view.seed);
    std::normal_distribution<float> noise(0, static_cast<float>(view.noise));
    for (float& value : grey) value += noise(random);
  }

  CorpusFrame frame;
  frame.width = width;
  frame.height = height;
  frame.bgra.resize(grey.size() * 4);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    // Noise can push a level out of range: 290 is held at 255, where a bare cast would wrap to 34.
    const auto byte = static_cast<std::uint8_t>(std::clamp(std::lround(grey[i]), 0L, 255L));
    frame.bgra[i * 4] = frame.bgra[i * 4 + 1] = frame.bgra[i * 4 + 2] = byte;
    frame.bgra[i * 4 + 3] = 255;
  }
  return frame;
}

std::vector<CorpusVariant> corpusVariants(const ZintSymbol& symbol, const std::string& format) {
  const LabelSize label = labelSize(symbol, format);
  // These must match the frame size given to drawLabel(), whose defaults they equal. For a linear
  // label 115 modules wide, the sizes below are 2.5 for base and upright, 5 for large and about
  // 11.1 for fill.
  constexpr double kWidth = 1280, kHeight = 720;
  // At the usual distance a 2D label is 320 pixels across; a 1D code's modules are 2.5 pixels
  // wide, as far as the label fits the frame.
  const double base = symbol.linear() ? std::min(2.5, (kWidth - 40) / label.width) : 320 / label.width;
  // Held close: 600 pixels for a 2D label (nearly the centre square's 648), twice the size for
  // a 1D one, as far as it fits.
  const double large = symbol.linear() ? std::min(2 * base, (kWidth - 10) / label.width) : 600 / label.width;
  // Filling the frame: the label as wide (1D) or as tall (2D) as the frame, past the centre square.
  const double fill = symbol.linear() ? kWidth / label.width : kHeight / label.height;
  // Turned a quarter, the label's length must fit the frame's height.
  const double upright = std::min(base, (kHeight - 20) / std::max(label.width, label.height));
  std::vector<CorpusVariant> variants;
  // Each variant starts from the default view at its own module size and then changes one aspect,
  // so a failing scan points to that aspect.
  auto add = [&](const std::string& name, double moduleSize, auto&& adjust) {
    LabelView view;
    view.moduleSize = moduleSize;
    adjust(view);
    variants.push_back({name, view});
  };
  // The returned function captures the member pointer and the value by copy, so it stays valid
  // after this call.
  auto as = [](double LabelView::*field, double value) { return [=](LabelView& view) { view.*field = value; }; };
  auto greys = [](std::uint8_t ink, std::uint8_t paper) {
    return [=](LabelView& view) {
      view.ink = ink;
      view.paper = paper;
    };
  };
  auto noise = [](double sigma, unsigned seed) {
    return [=](LabelView& view) {
      view.noise = sigma;
      view.seed = seed;
    };
  };
  const auto plain = [](LabelView&) {};
  add("level", base, plain);
  add("small", base * 0.65, plain);
  add("large", large, plain);
  add("fill", fill, plain);
  add("turn90", upright, as(&LabelView::turn, 90));
  add("turn180", base, as(&LabelView::turn, 180));
  add("turn270", upright, as(&LabelView::turn, 270));
  add("tilt10", base, as(&LabelView::turn, 10));
  // The sigma grows with the module size, so the blur is 0.4 of a module for every symbol: 1 pixel
  // at 2.5 pixels per module.
  add("blur", base, as(&LabelView::blur, 0.4 * base));
  add("noise_low", base, noise(8, 11));
  add("noise_high", base, noise(20, 12));
  add("contrast_mid", base, greys(80, 180));
  add("contrast_low", base, greys(100, 160));
  // Ink is lighter than paper here, so the quiet zone turns dark too, while the surround keeps its
  // middle grey.
  add("inverted", base, greys(230, 25));
  add("perspective", base, as(&LabelView::keystone, 0.3));
  return variants;
}

// Builds the whole list to find one entry, which is cheap because nothing is drawn yet.
CorpusVariant corpusVariant(const ZintSymbol& symbol, const std::string& format, const std::string& name) {
  for (CorpusVariant& variant : corpusVariants(symbol, format)) {
    if (variant.name == name) return variant;
  }
  throw std::invalid_argument("no such variant: " + name);
}

// The list is built on the first call and lives to the program's end, so the reference may be
// kept. Some literals are split after an escape because a hexadecimal escape takes in every hex
// digit that follows: "\x9F" directly before an "e" would swallow the letter.
const std::vector<CorpusText>& zintCorpusTexts() {
  static const std::vector<CorpusText> texts = {
      {"QR_CODE", "https://pelmora.example/scan?q=1"},
      {"QR_CODE", "Gr\xC3\xBC\xC3\x9F" "e Stra\xC3\x9F" "e", true},  // ISO-8859-1 bytes, no ECI
      {"QR_CODE", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88",
       true},  // 日本語のテキスト in Kanji mode (Shift JIS)
      {"QR_CODE", "WIFI:S:Pelmora Guest;T:WPA;P:correct horse battery staple;;"},
      {"QR_CODE",
       "Pelmora scans what a person points it at: long texts make larger versions with smaller modules, 0123456789."},
      {"DATA_MATRIX", "Pelmora Data Matrix 2026"},
      {"DATA_MATRIX", "0123456789"},
      {"DATA_MATRIX", "LOT 2026-03-14 / SERIAL 000042 / PELMORA"},
      {"DATA_MATRIX", "DM-12"},
      {"UPC_E", "01234565"},
      {"UPC_E", "04252614"},
      {"UPC_E", "01234531"},
      {"UPC_A", "036000291452"},
      {"UPC_A", "012345678905"},
      {"UPC_A", "042100005264"},
      {"EAN_8", "96385074"},
      {"EAN_8", "12345670"},
      {"EAN_8", "55123457"},
      {"EAN_13", "4006381333931"},
      {"EAN_13", "5901234123457"},
      {"EAN_13", "9780201379624"},
      {"CODE_128", "PELMORA-128-code"},
      {"CODE_128", "PELMORA-0123456789-ABCDEFGHIJ-klmnopqrst"},  // 40 characters
      {"CODE_128", "Gr\xC3\xBC\xC3\x9F" "e Stra\xC3\x9F" "e", true},  // Latin-1 bytes
      {"CODE_128", "Order 2026/03 #42"},
      {"CODE_39", "PELMORA 39"},
      {"CODE_39", "PELMORA-CODE39-0123456789AB"},  // 27 characters
      {"CODE_39", "ABC-123"},
      {"ITF", "12345678901231"},
      {"ITF", "00012345678905"},
      {"ITF", "123456"},
  };
  return texts;
}

}  // namespace pelmora::testing
