/* kit_block.c: the guide's list of the kit (docs/host-guide.md, block
 * "kit"), compiled behind dib.h. A prototype or a version that differs
 * from the header fails the build. */
#include "dib.h"

#include "guide_kit.c"

int main(void) {
  return 0;
}
