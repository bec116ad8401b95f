#pragma once
// The platform services a host is built with, in the manner of an environment handed to an
// engine: the host and its plugins reach the system only through these. Each pointer is
// owned elsewhere (the program entry, or a test) and outlives the host; a service a host is
// not given stays null and its users report it as unavailable.

namespace pelmora {

class RunLoop;
class BackgroundQueue;
class Clock;
class SandboxDirectories;
class UserDefaults;
class Application;
class FileManager;
class DeviceInfo;
class Reachability;
class WebViewFactory;
class Camera;
class ScannerScreen;
class SystemSound;
class PhotoLibrary;
class HttpClient;
class WebStorageCopier;

struct Platform {
  RunLoop* runLoop = nullptr;
  BackgroundQueue* backgroundQueue = nullptr;
  Clock* clock = nullptr;
  const SandboxDirectories* sandbox = nullptr;
  UserDefaults* userDefaults = nullptr;
  Application* application = nullptr;
  FileManager* fileManager = nullptr;
  DeviceInfo* deviceInfo = nullptr;
  Reachability* reachability = nullptr;
  WebViewFactory* webViewFactory = nullptr;
  Camera* camera = nullptr;
  ScannerScreen* scannerScreen = nullptr;
  SystemSound* systemSound = nullptr;
  PhotoLibrary* photoLibrary = nullptr;
  HttpClient* httpClient = nullptr;
  WebStorageCopier* webStorageCopier = nullptr;
};

}  // namespace pelmora
