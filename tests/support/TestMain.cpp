// Test entry point: the tests run in a UTF-8 locale, as the programs do on Linux.
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
#if !defined(_WIN32)
  std::setlocale(LC_ALL, "C.UTF-8");
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
