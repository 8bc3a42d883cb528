/*
 * Looks patches up and prints them by walking the linked-in set from its first entry to its last,
 * so a listing keeps the set's own order.
 */
#include <cstdio>
#include <cstring>

#include "source/dunlin/DnPatch.h"

const DnPatch *dn_findPatch(const char *name) {
  for (int i = 0; i < dn_patchSetSize; i++) {
    if (std::strcmp(dn_patchSet[i]->name, name) == 0) return dn_patchSet[i];
  }
  return nullptr;
}

void dn_listPatches(FILE *stream) {
  for (int i = 0; i < dn_patchSetSize; i++) {
    const DnPatch *p = dn_patchSet[i];
    if (p->description[0] != '\0') {
      std::fprintf(stream, "%-12s %s\n", p->name, p->description);
    } else {
      std::fprintf(stream, "%s\n", p->name);
    }
  }
}
