#pragma once
// A Pictures folder made at test time, as a user's might look: a JPEG and a PNG at the top, a
// video and another picture in nested folders, a text file, a hidden thumbnail folder, a
// symbolic link to a picture outside and one to a folder outside, and a picture that cannot be
// read. Next to it, outside, a "secret" picture and folder that must never be served.

#include "fakes/temp_folder.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace pelmora::testing {

struct PicturesFolder {
  // Minimal but real file headers, so that a type sniffer would agree with the names.
  inline static const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + "jpeg body" + "\xFF\xD9";
  inline static const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "png body";
  inline static const std::string kVideo = std::string("\0\0\0\x18" "ftypmp42", 12) + "video body";
  inline static const std::string kSecret = std::string("\xFF\xD8\xFF", 3) + "secret outside the library";

  PicturesFolder() {
    namespace fs = std::filesystem;
    pictures = base.path() / "Pictures";
    outside = base.path() / "outside";
    fs::create_directories(pictures / "2024" / "holiday");
    fs::create_directories(pictures / ".thumbnails");
    fs::create_directories(outside / "folder");
    write(pictures / "beach.jpg", kJpeg);
    write(pictures / "logo.png", kPng);
    write(pictures / "2024" / "holiday" / "clip.mp4", kVideo);
    write(pictures / "2024" / "sunset.JPG", kJpeg + "other");
    write(pictures / "notes.txt", "not a picture");
    write(pictures / ".thumbnails" / "thumb.png", kPng);
    write(pictures / "unreadable.jpg", kJpeg + "locked");
    ::chmod((pictures / "unreadable.jpg").c_str(), 0);
    write(outside / "secret.jpg", kSecret);
    write(outside / "folder" / "inner.jpg", kSecret);
    fs::create_symlink(outside / "secret.jpg", pictures / "link.jpg");
    fs::create_symlink(outside / "folder", pictures / "linked-folder");
  }
  ~PicturesFolder() { ::chmod((pictures / "unreadable.jpg").c_str(), 0644); }

  static void write(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  TempFolder base{"pelmora-pictures"};
  std::filesystem::path pictures;
  std::filesystem::path outside;
};

}  // namespace pelmora::testing
