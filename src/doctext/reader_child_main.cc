// The reader child for test programs, which cannot start themselves as one.
#include "doctext/reader_child.h"

int main(int argc, char** argv) {
  return orvane::doctext::ReaderChildMain(argc, argv);
}
