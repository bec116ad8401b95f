#pragma once
// Choosing one file to open, for a service the page calls (photos.pick()).
//
// - Through the desktop's file chooser portal wherever it runs: GtkFileChooserNative uses it
//   inside Flatpak by itself, and outside when GTK_USE_PORTAL=1, which the program sets at start
//   when the portal is on the session bus and the user has not set it (preferFileChooserPortal).
// - Otherwise GTK's own chooser dialog, sized to the app's window (GTK would open it at its
//   saved or computed size, 1096x822 and more, which a phone's window cannot hold): on a narrow
//   window (a phone's) it covers the window and leaves the places sidebar and the size and type
//   columns out; on a wide one it keeps a margin to the window's edges. The settings GTK saves
//   for its choosers (size, place, columns) are put back, so other programs' choosers keep theirs.
//
// Main thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace pelmora {

struct FileChooserRequest {
  std::string title;
  std::string filterName;
  std::vector<std::string> mimeTypes;  // "image/*", ...
  std::string folder;                  // shown first; may be empty
};

// The path chosen, or none when the user cancelled.
using FileChooserCompletion = std::function<void(std::optional<std::string> path)>;

// Opens the chooser over `window` (may be null) and answers once, on the main thread.
void chooseFileToOpen(GtkWidget* window, const FileChooserRequest& request, FileChooserCompletion completion);

// Whether the chooser goes through the portal.
bool fileChoosersUsePortal();

// Call once at program start, before GTK is used: sets GTK_USE_PORTAL=1 when the user set
// nothing and the portal is running.
void preferFileChooserPortal();

// The size GTK's own chooser dialog gets over a window of `windowWidth` x `windowHeight`.
struct ChooserSize {
  int width = 0;
  int height = 0;
  bool compact = false;  // without the places sidebar
};
ChooserSize fileChooserSizeForWindow(int windowWidth, int windowHeight);

}  // namespace pelmora
