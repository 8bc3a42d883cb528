# Compile and link flags of the board program: hardening as a Debian package
# is built, 64-bit file offsets (as off_t is on the 64-bit hosts that run the
# tests), and debug information for the -dbgsym package (the packaged
# program itself is stripped). -g changes no generated instruction.
add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat
                    -Wformat-security -D_FILE_OFFSET_BITS=64 -g)
add_link_options(-Wl,-z,relro -Wl,-z,now)
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
