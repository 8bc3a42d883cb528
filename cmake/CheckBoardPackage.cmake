# Checks the board's Debian package DEB (and its -dbgsym package DBGSYM):
# its files, the stripped and hardened program and its debug link, Depends
# against the program's NEEDED libraries and its glibc symbol versions, the
# conffile /etc/default/tarn against the program's options, the unit's
# fields, the maintainer scripts on removal and purge, and, where the tools
# are installed, systemd-analyze's exposure figure and lintian.
# cmake -DDEB=<.deb> -DDBGSYM=<.ddeb> -DREADELF=<readelf> -DEMULATOR=<runner;args>
#       -DSOURCE_DIR=<tree> -DWORK=<scratch folder> -P CheckBoardPackage.cmake
cmake_policy(VERSION 3.25)
foreach(path DEB DBGSYM WORK SOURCE_DIR)
  get_filename_component(${path} "${${path}}" ABSOLUTE)
endforeach()
set(firmware_dir /lib/firmware/tarn)
set(multiarch_dirs /lib/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf)
set(exposure_limit 25)  # systemd-analyze security, tenths: 2.5
set(failures "")
macro(fail text)
  list(APPEND failures "${text}")
  message(STATUS "FAIL ${text}")  # one line each, for the log
endmacro()
function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${e}")
  endif()
  set(${out} "${o}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run(ignored dpkg-deb -R ${DEB} ${WORK}/root)
set(root ${WORK}/root)

# Files: exactly these, the man page once its source exists, no firmware.
set(expected etc/default/tarn usr/bin/tarn usr/lib/systemd/system/tarn.service
    usr/share/doc/tarn/README.board usr/share/doc/tarn/changelog.gz usr/share/doc/tarn/copyright)
if(EXISTS ${SOURCE_DIR}/docs/man/tarn.1)
  list(APPEND expected usr/share/man/man1/tarn.1.gz)
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/etc/* ${root}/lib/*
     ${root}/usr/*)
list(SORT files)
list(SORT expected)
if(NOT files STREQUAL expected)
  fail("files ${files}, expected ${expected}")
endif()
foreach(gz changelog.gz tarn.1.gz)
  file(GLOB_RECURSE found ${root}/usr/share/*/${gz})
  foreach(f ${found})
    # gzip -9n: no flags (no name), no time stamp, maximum compression.
    file(READ ${f} head LIMIT 9 HEX)
    if(NOT head STREQUAL "1f8b08000000000002")
      fail("${gz}: not gzip -9n (header ${head})")
    endif()
  endforeach()
endforeach()
run(changelog gzip -dc ${root}/usr/share/doc/tarn/changelog.gz)
run(control cat ${root}/DEBIAN/control)
string(REGEX MATCH "\nVersion: ([^\n]*)" ignored "\n${control}")
set(version ${CMAKE_MATCH_1})
if(NOT changelog MATCHES "^tarn \\(${version}\\) [a-z]+; urgency=[a-z]+\n")
  fail("changelog.gz does not start with the entry of version ${version}")
endif()
string(REGEX MATCH "\nMaintainer: ([^\n]*)" ignored "\n${control}")
if(NOT changelog MATCHES "\n -- ${CMAKE_MATCH_1}  [A-Z][a-z][a-z], [0-9][0-9] ")
  fail("changelog.gz: the entry's maintainer is not the package's, ${CMAKE_MATCH_1}")
endif()

# The program: stripped, with a link to its debug file in the -dbgsym
# package, hardened.
set(program ${root}/usr/bin/tarn)
run(sections ${READELF} -SW ${program})
run(dynamic ${READELF} -dW ${program})
run(segments ${READELF} -lW ${program})
run(symbols ${READELF} --dyn-syms -W ${program})
if(sections MATCHES "\\.symtab|\\.debug_")
  fail("usr/bin/tarn is not stripped")
endif()
run(notes ${READELF} -nW ${program})
string(REGEX MATCH "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)" build_id "${notes}")
set(debug_name ${CMAKE_MATCH_2}.debug)
set(debug_file usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${debug_name})
run(link ${READELF} --string-dump=.gnu_debuglink ${program})
run(dbgsym_files dpkg-deb -c ${DBGSYM})
string(FIND "${link}" "${debug_name}" in_link)
string(FIND "${dbgsym_files}" "./${debug_file}\n" in_dbgsym)
if(NOT build_id OR in_link EQUAL -1 OR in_dbgsym EQUAL -1)
  fail("usr/bin/tarn: no debug link to ${debug_file} in ${DBGSYM}")
endif()
foreach(mark "FLAGS_1[^\n]*NOW" "FLAGS_1[^\n]*PIE")
  if(NOT dynamic MATCHES "${mark}")
    fail("usr/bin/tarn: no ${mark} (link with -z now, -pie)")
  endif()
endforeach()
if(NOT segments MATCHES "GNU_RELRO")
  fail("usr/bin/tarn: no RELRO segment")
endif()
if(NOT symbols MATCHES "__stack_chk_fail" OR NOT symbols MATCHES "__[a-z]+_chk@")
  fail("usr/bin/tarn: no stack protector or fortified calls")
endif()

# Depends names each package that holds a NEEDED library of the program,
# every one with a least version, and nothing else; libc6's least version is
# the newest glibc symbol version that the program uses.
string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" needed "${dynamic}")
set(packages "")
foreach(entry ${needed})
  string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" soname "${entry}")
  set(owner "")
  foreach(dir ${multiarch_dirs})
    execute_process(COMMAND dpkg-query -S ${dir}/${soname} OUTPUT_VARIABLE o ERROR_QUIET
                    RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND o MATCHES "^([^:, ]+):armhf: ")
      set(owner ${CMAKE_MATCH_1})
      break()
    endif()
  endforeach()
  if(owner)
    list(APPEND packages ${owner})
  else()
    fail("NEEDED ${soname}: no armhf package holds it (scripts/install-deps.sh installs them)")
  endif()
endforeach()
list(REMOVE_DUPLICATES packages)
list(SORT packages)
string(REGEX MATCH "\nDepends: ([^\n]*)" ignored "\n${control}")
set(depends "${CMAKE_MATCH_1}")
string(REPLACE ", " ";" clauses "${depends}")
set(named "")
foreach(clause ${clauses})
  if(NOT clause MATCHES "^([a-z0-9.+-]+) \\(>= ([^)]+)\\)$")
    fail("Depends: '${clause}' is not 'package (>= version)'")
    continue()
  endif()
  list(APPEND named ${CMAKE_MATCH_1})
  set(least_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
list(SORT named)
if(NOT named STREQUAL packages)
  fail("Depends: ${depends}; the NEEDED libraries come from ${packages}")
endif()
string(REGEX MATCHALL "@GLIBC_[0-9.]+" glibc "${symbols}")
set(newest 0)
foreach(v ${glibc})
  string(REPLACE "@GLIBC_" "" v ${v})
  if(v VERSION_GREATER newest)
    set(newest ${v})
  endif()
endforeach()
if(NOT least_libc6 VERSION_EQUAL newest)
  fail("Depends: libc6 (>= ${least_libc6}), but the program uses GLIBC_${newest}")
endif()
message(STATUS "Depends: ${depends} (NEEDED from ${packages}, GLIBC_${newest})")

# The conffile: listed, setting TARN_OPTS, and a comment line for every
# option of the program's --help, with its short form.
run(conffiles cat ${root}/DEBIAN/conffiles)
if(NOT conffiles STREQUAL "/etc/default/tarn\n")
  fail("conffiles: '${conffiles}', expected /etc/default/tarn alone")
endif()
file(READ ${root}/etc/default/tarn defaults)
if(NOT defaults MATCHES "\nTARN_OPTS=\"\"\n")
  fail("etc/default/tarn: no TARN_OPTS=\"\" line")
endif()
execute_process(COMMAND ${EMULATOR} ${program} --help OUTPUT_VARIABLE help ERROR_VARIABLE help_err
                RESULT_VARIABLE rc)
string(APPEND help "${help_err}")
string(REGEX MATCHALL "\n[ ]+--[a-z][a-z-]+( \\[-[A-Za-z]\\])?" options "\n${help}")
if(NOT rc EQUAL 0 OR NOT options)
  fail("tarn --help under ${EMULATOR}: status ${rc}, no options read")
endif()
foreach(option ${options})
  string(REGEX MATCH "--([a-z-]+)" ignored "${option}")
  set(long ${CMAKE_MATCH_1})
  # A group that took no part in a match keeps an older value: the short
  # form is read on its own.
  set(short "")
  if(option MATCHES "\\[-(.)\\]")
    set(short ${CMAKE_MATCH_1})
  endif()
  if(long MATCHES "^(help|version)$")
    continue()
  endif()
  set(line "--${long}")
  if(NOT short STREQUAL "")
    set(line "-${short}, --${long}")
  endif()
  if(NOT defaults MATCHES "\n#[ ]+${line}[ \n]")
    fail("etc/default/tarn: no comment line for ${line}")
  endif()
endforeach()

# The unit's fields.
file(READ ${root}/usr/lib/systemd/system/tarn.service unit)
foreach(field
    "EnvironmentFile=-/etc/default/tarn"
    "ExecStart=/usr/bin/tarn \\$TARN_OPTS"
    "WorkingDirectory=${firmware_dir}"
    "ConditionPathExists=${firmware_dir}/pru_rtaudio.bin"
    "Restart=on-failure"
    "StartLimitBurst=[1-9]"
    "KillSignal=SIGINT"
    "Documentation=[^\n]*file:/usr/share/doc/tarn/README.board"
    "DevicePolicy=closed"
    "DeviceAllow=char-uio rw"
    "DeviceAllow=/dev/i2c-2 rw"
    "DeviceAllow=/dev/mem rw"
    "CapabilityBoundingSet=[^\n]*CAP_SYS_RAWIO"
    "CapabilityBoundingSet=[^\n]*CAP_IPC_LOCK"
    "CapabilityBoundingSet=[^\n]*CAP_SYS_NICE")
  if(NOT unit MATCHES "\n${field}\n|\n${field} ")
    fail("tarn.service: no ${field}")
  endif()
endforeach()
# These would hide the devices, make /sys read-only or refuse SCHED_FIFO.
foreach(field PrivateDevices=yes ProtectKernelTunables=yes RestrictRealtime=yes User= DynamicUser=)
  if(unit MATCHES "\n${field}")
    fail("tarn.service: ${field} keeps tarn from the cape")
  endif()
endforeach()

# Maintainer scripts: the helper calls they make, through stand-ins that
# log them; where systemd runs, also the stop and the reload.
set(bin ${WORK}/bin)
file(MAKE_DIRECTORY ${bin})
foreach(tool deb-systemd-helper deb-systemd-invoke systemctl)
  file(WRITE ${bin}/${tool} "#!/bin/sh\necho \"${tool} $*\" >> ${WORK}/calls\n"
             "[ \"$1\" != --quiet ] || exit 1\n")
  file(CHMOD ${bin}/${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
set(stop "")
set(reload "")
if(EXISTS /run/systemd/system)
  set(stop "deb-systemd-invoke stop tarn.service\n")
  set(reload "systemctl --system daemon-reload\n")
endif()
set(script_cases
    "prerm|remove|${stop}deb-systemd-helper disable tarn.service\n"
    "prerm|upgrade|"
    "postrm|remove|${reload}deb-systemd-helper mask tarn.service\n"
    "postrm|purge|deb-systemd-helper purge tarn.service\ndeb-systemd-helper unmask tarn.service\n"
    "postinst|configure|deb-systemd-helper debian-installed tarn.service\ndeb-systemd-helper unmask tarn.service\ndeb-systemd-helper --quiet was-enabled tarn.service\ndeb-systemd-helper update-state tarn.service\n${reload}")
foreach(c IN LISTS script_cases)
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 script)
  list(GET c 1 action)
  list(LENGTH c n)
  set(want "")
  if(n GREATER 2)
    list(GET c 2 want)
  endif()
  file(REMOVE ${WORK}/calls)
  execute_process(COMMAND env PATH=${bin}:/usr/bin:/bin sh ${root}/DEBIAN/${script} ${action}
                  RESULT_VARIABLE rc)
  set(calls "")
  if(EXISTS ${WORK}/calls)
    file(READ ${WORK}/calls calls)
  endif()
  if(NOT rc EQUAL 0 OR NOT calls STREQUAL want)
    fail("${script} ${action}: status ${rc}, calls '${calls}', expected '${want}'")
  endif()
endforeach()

# The sandbox's exposure figure and lintian, where they are installed.
find_program(ANALYZE systemd-analyze)
if(ANALYZE)
  execute_process(COMMAND ${ANALYZE} security --offline=true --root=${root}
                          --threshold=${exposure_limit} tarn.service
                  OUTPUT_VARIABLE o ERROR_VARIABLE o RESULT_VARIABLE rc)
  string(REGEX MATCH "Overall exposure level for tarn.service: [0-9.]+ [A-Z]+" figure "${o}")
  message(STATUS "systemd-analyze security: ${figure}")
  if(NOT figure OR NOT rc EQUAL 0)
    fail("systemd-analyze security: '${figure}', above ${exposure_limit} tenths (status ${rc})")
  endif()
  # Every line of the unit parses here; only the program is not on this machine.
  execute_process(COMMAND ${ANALYZE} verify --man=no ${root}/usr/lib/systemd/system/tarn.service
                  OUTPUT_VARIABLE o ERROR_VARIABLE o RESULT_VARIABLE rc)
  string(REGEX REPLACE "[^\n]*Command /usr/bin/tarn is not executable[^\n]*\n?" "" o "${o}")
  if(NOT o STREQUAL "")
    fail("systemd-analyze verify: ${o}")
  endif()
else()
  message(STATUS "no systemd-analyze: the exposure figure is not checked")
endif()
find_program(LINTIAN lintian)
if(LINTIAN)
  execute_process(COMMAND ${LINTIAN} ${DEB} ${DBGSYM}
                  OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE rc)
  message(STATUS "lintian: ${o}")
  # Until docs/man/tarn.1 exists the program has no manual page.
  string(REGEX REPLACE "W: tarn: no-manual-page \\[usr/bin/tarn\\]\n" "" rest "${o}")
  if(EXISTS ${SOURCE_DIR}/docs/man/tarn.1)
    set(rest "${o}")
  endif()
  if(rest MATCHES "(^|\n)[EW]: " OR NOT rc EQUAL 0)
    fail("lintian: status ${rc}: ${o}${e}")
  endif()
else()
  message(STATUS "no lintian: the package is not linted")
endif()

if(failures)
  message(FATAL_ERROR "${DEB}: ${failures}")
endif()
message(STATUS "${DEB}: package checked")
