#pragma once
// Project serials: every BaseProject gets, when it is built, a number that no other project of
// this process had, and keeps it until it is destroyed. Work that outlives a frame (a question
// to the user, a worker's result) remembers the serial of the project it was started for and
// compares it later with the current project's: a new project built at the same address has
// another serial.
//
// Thread safety: any thread; a project's serial must be asked for while the project lives.

#include <cstdint>

class BaseProject;

// The project's serial; 0 for null.
uint64_t GetProjectSerial(const BaseProject* project);
