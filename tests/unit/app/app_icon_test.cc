#include "app_icon.h"
#include "package_files.h"

#include "fakes/test_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace pelmora {
namespace {

// The first bytes of a PNG of `width` x `height` pixels: the signature and the IHDR chunk.
std::string pngHeader(unsigned width, unsigned height) {
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (unsigned value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xff);
  }
  return bytes + std::string("\x08\x06\0\0\0", 5);
}

TEST(AppIcon, PngSizesAndSvgs) {
  auto png = identifyIcon("a.png", pngHeader(128, 128));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->kind, AppIcon::Kind::Png);
  EXPECT_EQ(png->width, 128);
  EXPECT_EQ(png->height, 128);
  std::string problem;
  EXPECT_EQ(hicolorPath(*png, "org.example.notes", problem), "hicolor/128x128/apps/org.example.notes.png");

  for (const char* svg : {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "<?xml version=\"1.0\"?>\n<!-- x -->\n<svg>\n</svg>"}) {
    auto icon = identifyIcon("a.svg", svg);
    ASSERT_TRUE(icon) << svg;
    EXPECT_EQ(icon->kind, AppIcon::Kind::Svg);
    EXPECT_EQ(hicolorPath(*icon, "org.example.notes", problem), "hicolor/scalable/apps/org.example.notes.svg");
  }
  for (const std::string& other : {std::string("GIF89a"), std::string("<svgx>"), pngHeader(0, 10), std::string()}) {
    EXPECT_FALSE(identifyIcon("x", other)) << other;
  }
}

TEST(AppIcon, PngsTheThemeHasNoFolderForAreRefused) {
  for (const auto& [width, height] : std::vector<std::pair<unsigned, unsigned>>{{100, 100}, {128, 64}, {1024, 1024}}) {
    auto icon = identifyIcon("res/icon.png", pngHeader(width, height));
    ASSERT_TRUE(icon);
    std::string problem;
    EXPECT_FALSE(hicolorPath(*icon, "org.example.notes", problem));
    EXPECT_NE(problem.find("the icon res/icon.png is " + std::to_string(width) + "x" + std::to_string(height)), std::string::npos)
        << problem;
  }
}

TEST(PackageFiles, ReadsOnlyRegularFilesBeneathThePackage) {
  testing::TemporaryPackage package;
  package.write("res/icon.svg", "<svg/>");
  package.write("big.png", std::string(2000, 'x'));
  std::filesystem::create_symlink(package.root / "res" / "icon.svg", package.root / "link.svg");
  std::filesystem::create_directory_symlink(package.root / "res", package.root / "linked");
  ::mkfifo((package.root / "fifo.png").c_str(), 0600);
  std::filesystem::create_directories(package.root / "folder.png");

  EXPECT_EQ(readPackageFile(package.root, "res/icon.svg", 100).bytes, "<svg/>");
  struct Case {
    const char* path;
    const char* problem;
  };
  for (const auto& c : std::vector<Case>{
           {"link.svg", "link.svg is a link, not a file of the app package"},
           {"linked/icon.svg", "linked/icon.svg: linked is not a folder of the app package (a link is not followed)"},
           {"res/icon.svg/x", "res/icon.svg/x: icon.svg is not a folder of the app package (a link is not followed)"},
           {"fifo.png", "fifo.png is not a regular file"},
           {"folder.png", "folder.png is not a regular file"},
           {"big.png", "big.png is larger than 1000 bytes"},
           {"../etc/passwd", "\"../etc/passwd\" is not a path inside the app package"},
           {"/etc/passwd", "\"/etc/passwd\" is not a path inside the app package"},
           {"res//icon.svg", "\"res//icon.svg\" is not a path inside the app package"},
           {"./res/icon.svg", "\"./res/icon.svg\" is not a path inside the app package"},
       }) {
    const PackageFileRead read = readPackageFile(package.root, c.path, 1000);
    EXPECT_TRUE(read.bytes.empty()) << c.path;
    EXPECT_EQ(read.problem, c.problem);
  }
  EXPECT_NE(readPackageFile(package.root, "missing.png", 1000).problem.find("cannot open missing.png"), std::string::npos);
}

TEST(AppIcon, ReadAppIconsKeepsTheGoodOnesAndSaysWhatIsWrongWithTheOthers) {
  testing::TemporaryPackage package;
  package.write("icon.svg", "<svg/>");
  package.write("notes.txt", "text");
  const AppIcons icons = readAppIcons(package.root, {"icon.svg", "notes.txt", "missing.png"});
  ASSERT_EQ(icons.icons.size(), 1u);
  EXPECT_EQ(icons.icons[0].src, "icon.svg");
  ASSERT_EQ(icons.problems.size(), 2u);
  EXPECT_EQ(icons.problems[0], "config.xml's icon notes.txt is neither a PNG nor an SVG file");
  EXPECT_NE(icons.problems[1].find("missing.png"), std::string::npos);
}

}  // namespace
}  // namespace pelmora
