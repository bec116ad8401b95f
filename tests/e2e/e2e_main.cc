// The end-to-end test program: GTK needs a display, which xvfb-run provides.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests) && !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "No display: run the end-to-end tests under xvfb-run -a.\n");
    return 77;
  }
  return RUN_ALL_TESTS();
}
