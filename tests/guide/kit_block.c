/* kit_block.c: the guide's list of the kit (docs/host-guide.md, block
 * "kit"), compiled behind dib.h. A prototype or a version that differs
 * from the header fails the build. The build compiles a copy of this file
 * as C++ too. */
#include "dib.h"

#include "guide_kit.h"

int main(void) { /* NOLINT(modernize-redundant-void-arg): C needs it */
  return 0;
}
