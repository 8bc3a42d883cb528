// Platform start-up: the one call `main` makes before anything touches a
// device. The simulated back end reads its settings from the environment;
// the board back end locks the process's memory. Main thread only.
#pragma once

// 0 when the program may go on; non-zero after one line on stderr saying
// why it must not start.
int platform_start();
