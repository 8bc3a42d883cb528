# Read by cpack: dpkg-shlibdeps maps the program's NEEDED libraries to the
# armhf packages that hold them (installed through multiarch), not to the
# build machine's.
set(ENV{DEB_HOST_ARCH} armhf)
