# lib-cost-NAME: one library part on noise, for the instructions per frame of
# bench/library/cost.sh; built by every flavour, the cross build included
# (its counts are taken under qemu-arm). NAME none is the noise alone.
# Control forms run at their arguments; signal forms take the swept cut-off
# on input channel 1 and a constant Q.
# libcost_add(PART TEXT): writes TEXT as the patch libcostPART and builds
# lib-cost-PART, LibraryCost.cpp linked with it.
function(libcost_add part text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/bench/library/libcost${part}.dnp CONTENT "${text}")
  dunlin_add_patch(libcost${part} ${CMAKE_BINARY_DIR}/bench/library/libcost${part}.dnp)
  add_executable(lib-cost-${part} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/LibraryCost.cpp)
  target_link_libraries(lib-cost-${part} PRIVATE dunlin_libcost${part})
  set_target_properties(lib-cost-${part} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                   ${CMAKE_BINARY_DIR}/bench/library)
endfunction()


set(libcost_filter_control lowpass highpass bandpass notch)
set(libcost_filter_signal slowpass shighpass sbandpass snotch)
foreach(part none ${libcost_filter_control} ${libcost_filter_signal})
  set(text "# Cost of the library part ${part} on noise (bench/library/cost.sh).
patch libcost${part}
inputs 2
outputs 1
include filter.dnp
sig x in 0
sig cutoff in 1
sig output out
")
  if(part STREQUAL "none")
    string(APPEND text "sig mix add\nx -> mix -> output\ncutoff -> mix:1\n")
  elseif(part IN_LIST libcost_filter_control)
    string(APPEND text "instance f ${part} 1000 5\nsig mix add\nx -> f.in\nf.out -> mix\n")
    string(APPEND text "cutoff -> mix:1\nmix -> output\n")
  else()
    string(APPEND text "sig q const 5\ninstance f ${part}\nx -> f.in\ncutoff -> f.cutoff\n")
    string(APPEND text "q -> f.q\nf.out -> output\n")
  endif()
  libcost_add(${part} "${text}")
endforeach()

# The oscillators, envelopes and noise: each part's output added to the same
# sums as none's. Control forms run at their argument (440 Hz; the envelopes
# opened at load into an attack longer than the run, one vector computation
# a step); the oscillators' signal forms take the swept input as their
# frequency.
set(libcost_osc_control sine saw square)
set(libcost_osc_signal ssine ssaw ssquare)
set(libcost_other adsr ar white pink)
foreach(part ${libcost_osc_control} ${libcost_osc_signal} ${libcost_other})
  set(text "# Cost of the library part ${part} (bench/library/cost.sh).
patch libcost${part}
inputs 2
outputs 1
include osc.dnp
include env.dnp
include noise.dnp
sig x in 0
sig cutoff in 1
sig total add
sig output out
total -> output
")
  if(part IN_LIST libcost_osc_signal)
    string(APPEND text "instance f ${part}\ncutoff -> f.freq\nx -> total\nf.out -> total:1\n")
  else()
    if(part IN_LIST libcost_osc_control)
      string(APPEND text "instance f ${part} 440\n")
    elseif(part STREQUAL "adsr")
      string(APPEND text "instance f adsr 100000 10 0.5 10\n")
    elseif(part STREQUAL "ar")
      string(APPEND text "instance f ar 100000 10\n")
    else()
      string(APPEND text "instance f ${part} 1\n")
    endif()
    if(part STREQUAL "adsr" OR part STREQUAL "ar")
      string(APPEND text "ctl start loadbang\nctl open msg 1\nstart -> open -> f.gate\nload start\n")
    endif()
    string(APPEND text "sig mix add\nx -> mix\ncutoff -> mix:1\nmix -> total\nf.out -> total:1\n")
  endif()
  libcost_add(${part} "${text}")
endforeach()

# The sample player at a speed of 1.5 on a table of 48000 samples, started by
# a load bang: its output added to what none computes (one add more).
set(text "# Cost of the library part sampler (bench/library/cost.sh).
patch libcostsampler
inputs 2
outputs 1
table smp length 48000
include sampler.dnp
instance s sampler smp 1.5
ctl lb loadbang
lb -> s.play
sig x in 0
sig cutoff in 1
sig mix add
sig total add
sig output out
x -> mix -> total -> output
cutoff -> mix:1
s.out -> total:1
")
libcost_add(sampler "${text}")

# The delay lines, on the noise: the echo at 250 ms with feedback 0.5, the
# vdelay with the swept input times 0.001 as its time (0.25 to 4 ms, one
# product more), the four taps' mix; each output added to what none computes
# (one add more).
foreach(part echo vdelay taps4)
  set(text "# Cost of the library part ${part} (bench/library/cost.sh).
patch libcost${part}
inputs 2
outputs 1
include delay.dnp
sig x in 0
sig cutoff in 1
sig mix add
sig total add
sig output out
x -> mix -> total -> output
cutoff -> mix:1
")
  if(part STREQUAL "echo")
    string(APPEND text "instance f echo 48000 250 0.5\nx -> f.in\nf.out -> total:1\n")
  elseif(part STREQUAL "vdelay")
    string(APPEND text "instance f vdelay 480\nsig time mul 0.001\ncutoff -> time -> f.time\n")
    string(APPEND text "x -> f.in\nf.out -> total:1\n")
  else()
    string(APPEND text "instance f taps4 4800 0.1 1.23 7.5 25\nx -> f.in\nf.mix -> total:1\n")
  endif()
  libcost_add(${part} "${text}")
endforeach()
