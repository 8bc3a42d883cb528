# The patch "wex", generated from its description at build time.
dunlin_add_patch(wex ${PROJECT_SOURCE_DIR}/patches/wex.dnp)
