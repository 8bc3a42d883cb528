// Platform start-up: the one call `main` makes before anything touches a
// device. The simulated back end reads its settings from the environment;
// the board back end locks the process's memory. Main thread only.
#pragma once

// 0 when the program may go on; non-zero after one line on stderr saying
// why it must not start.
int platform_start();

// Where the line output goes, for the start line: "the cape's codec" on the
// board, the sinks on the simulated cape. Main thread.
const char *platform_outputDescription();
// Frames of line output lost because a sink fell behind, once the audio
// has stopped: 0 on the board, whose codec is the only sink. Main thread.
unsigned long long platform_lostFrames();
