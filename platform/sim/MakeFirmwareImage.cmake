# Writes the stand-in PRU firmware image to OUT. The simulated PRU accepts an
# image that starts with this header line and fits its 8 KB instruction RAM.
file(WRITE ${OUT}
  "TARN-PRU-FIRMWARE 1\n"
  "rtaudio: double-buffered audio and matrix halves, control words 0-10\n"
  "word0 stop request, word1 current half, word2 frames per half, word9 matrix enable, "
  "word10 matrix channels\n")
